// chassiscensus: fans and power supplies as components, a UEFI boot-service
// driver that does all its work at load and never binds.
//
// consumes KWTP_PROTOCOL (at load; the driver does not load without it) and
// NORV_XML_PROTOCOL (when a document is built or read); produces, on a new
// handle per fan or power supply, the instance record (under
// chassiscensusInstanceGuid), ZYN_COMPONENT_PROTOCOL, a vendor device path
// and DEVICE_LOCATION_INSTANCE_PROTOCOL.
//
// At load the driver walks the controller's sensor data record repository
// over IPMI, keeps the fans whose sensors read as present and the power
// supplies that a FRU device locator names and whose FRU data and identity
// command answer, and publishes each. Instances never change afterwards;
// Unload takes them all away again and frees them.
#pragma once

#include "device_location.h"
#include "kwtp.h"
#include "norv_xml.h"
#include "uefi/uefi.h"
#include "zyn_component.h"

// The vendor GUID of the instances' device paths, and the protocol GUID the
// instance records are installed under.
inline constexpr EFI_GUID chassiscensusInstanceGuid = {
    0xE34EBF3A, 0x301B, 0x418E, {0x80, 0x15, 0x3D, 0x6C, 0x3A, 0x08, 0x85, 0x39}};

namespace chassiscensus {

// ---------------------------------------------------------------------------
// Records

constexpr UINT32 kRecordSignature = Signature32('S', 'Z', 'Y', 'N');
constexpr UINT32 kLocationSignature = Signature32('x', 'D', 'L', 'P');
constexpr UINT32 kBindingVersion = 0x10;

constexpr UINT8 kKindFan = 1;
constexpr UINT8 kKindPsu = 4;

// What identifies an instance: copied into its device path and its location
// record when it is published. It holds the addresses of the instance's
// texts, so no two instances have the same key.
struct CHASSIS_KEY {
  CHAR16* Name;  // fan: the name part of its ID string; power supply: the FRU name
  UINT64 Reserved1;
  UINT8 Kind;  // kKindFan or kKindPsu
  UINT8 KindPad[7];
  UINT8 Index;  // fan: the number in its ID string; power supply: its list position
  UINT8 IndexPad[3];
  UINT32 ComponentId;  // power supply: from the identity command; fan: 0
  CHAR8* Serial;       // power supply: 14 FRU bytes; fan: NULL
  CHAR8* Firmware;     // power supply: 8 bytes of the identity reply; fan: NULL
  UINT64 Reserved2;
};
static_assert(offsetof(CHASSIS_KEY, Kind) == 16);
static_assert(offsetof(CHASSIS_KEY, Index) == 24);
static_assert(offsetof(CHASSIS_KEY, ComponentId) == 28);
static_assert(offsetof(CHASSIS_KEY, Serial) == 32);
static_assert(offsetof(CHASSIS_KEY, Firmware) == 40);
static_assert(sizeof(CHASSIS_KEY) == 56);

// One fan or power supply; owns Name, Serial and Firmware.
struct CHASSIS_COMPONENT_RECORD {
  UINT32 Signature;  // kRecordSignature
  UINT32 SignaturePad;
  CHASSIS_KEY Key;
  ZYN_COMPONENT_PROTOCOL Component;
};
static_assert(offsetof(CHASSIS_COMPONENT_RECORD, Key) == 8);
static_assert(offsetof(CHASSIS_COMPONENT_RECORD, Component) == 64);

// The location instance published beside a record.
struct CHASSIS_LOCATION_RECORD {
  UINT32 Signature;  // kLocationSignature
  UINT32 SignaturePad;
  CHASSIS_KEY Key;
  DEVICE_LOCATION_INSTANCE_PROTOCOL Location;
};
static_assert(offsetof(CHASSIS_LOCATION_RECORD, Key) == 8);
static_assert(offsetof(CHASSIS_LOCATION_RECORD, Location) == 64);

// The instance device path: one hardware vendor node (the GUID above and the
// key) and the end node.
constexpr UINT16 kVendorNodeLength = 76;
#pragma pack(push, 1)
struct CHASSIS_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  UINT8 Key[sizeof(CHASSIS_KEY)];
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(offsetof(CHASSIS_DEVICE_PATH, Key) == 20);
static_assert(offsetof(CHASSIS_DEVICE_PATH, End) == kVendorNodeLength);
static_assert(sizeof(CHASSIS_DEVICE_PATH) == 80);

// The record whose Component is This, or NULL when This is NULL or not one
// of ours (its signature does not match).
CHASSIS_COMPONENT_RECORD* RecordOfComponent(ZYN_COMPONENT_PROTOCOL* This);
CHASSIS_LOCATION_RECORD* RecordOfLocation(DEVICE_LOCATION_PROTOCOL* This);

// ---------------------------------------------------------------------------
// Driver state (entry.cpp)

extern constinit EFI_HANDLE gImageHandle;
extern constinit KWTP_PROTOCOL* gKwtp;
extern constinit EFI_DRIVER_BINDING_PROTOCOL gBinding;
extern constinit EFI_COMPONENT_NAME2_PROTOCOL gComponentName2;

EFI_STATUS EFIAPI chassiscensusBindingUnsupported(EFI_DRIVER_BINDING_PROTOCOL* This,
                                                  EFI_HANDLE Controller,
                                                  EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI chassiscensusBindingStopUnsupported(EFI_DRIVER_BINDING_PROTOCOL* This,
                                                      EFI_HANDLE Controller, UINTN NumberOfChildren,
                                                      EFI_HANDLE* ChildHandleBuffer);
EFI_STATUS EFIAPI chassiscensusGetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This,
                                             const CHAR8* Language, CHAR16** DriverName);
EFI_STATUS EFIAPI chassiscensusGetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This,
                                                 EFI_HANDLE ControllerHandle,
                                                 EFI_HANDLE ChildHandle, const CHAR8* Language,
                                                 CHAR16** ControllerName);
EFI_STATUS EFIAPI chassiscensusUnload(EFI_HANDLE ImageHandle);

// ---------------------------------------------------------------------------
// IPMI commands (ipmi.cpp). Every reply is checked against the size its
// fields need before anything is taken from it.

constexpr UINT8 kNetFnSensor = 0x04;
constexpr UINT8 kNetFnStorage = 0x0A;
constexpr UINT8 kNetFnOem = 0x30;
constexpr UINT8 kCmdSensorReading = 0x2D;
constexpr UINT8 kCmdReadFru = 0x11;
constexpr UINT8 kCmdSdrInfo = 0x20;
constexpr UINT8 kCmdReserveSdr = 0x22;
constexpr UINT8 kCmdGetSdr = 0x23;
constexpr UINT8 kCmdPsuIdentity = 0xB0;

constexpr UINT8 kSdrPiece = 16;  // bytes asked for per Get SDR request
constexpr UINT16 kLastRecordId = 0xFFFF;
constexpr UINTN kFruBufferSize = 44;  // name (0-29) and serial (30-43)
constexpr UINTN kFruNameLength = 30;
constexpr UINTN kFruSerialLength = 14;
constexpr UINTN kFirmwareLength = 8;
constexpr UINT32 kFruAttempts = 3;  // attempts of a FRU read that times out

// Sends one request with LUN 0. ResponseSize is the room the transport may
// fill; Response has one byte more. On success the reply is moved one byte
// up behind a 0 completion code and *ResponseSize counts that byte too (a
// transport that reports more than the room is taken at the room).
// EFI_INVALID_PARAMETER: no transport, ResponseSize or Response NULL, or a
// room of 255. A transport error is returned unchanged.
EFI_STATUS IpmiSend(UINT8 NetFn, UINT8 Command, UINT8 RequestSize, UINT8* Request,
                    UINT8* ResponseSize, UINT8* Response);

// The record count of the repository. EFI_DEVICE_ERROR: a reply too short
// to hold it; otherwise IpmiSend's statuses.
EFI_STATUS GetSdrRepositoryInfo(UINT16* RecordCount);
// A reservation id. Statuses as GetSdrRepositoryInfo.
EFI_STATUS ReserveSdrRepository(UINT16* Reservation);

struct SENSOR_READING {
  UINT8 Reading;
  UINT8 Flags;  // bit 7 event messages, bit 6 scanning, bit 5 reading unavailable
};
// Statuses as GetSdrRepositoryInfo.
EFI_STATUS GetSensorReading(UINT8 Sensor, SENSOR_READING* Reading);

// Reads the record *RecordId (0: the first) into Buffer in pieces of 16
// bytes, at most *Length bytes; *Length receives the bytes read and
// *RecordId the next record's id.
// EFI_INVALID_PARAMETER: a NULL argument or *RecordId 0xFFFF.
// EFI_DEVICE_ERROR: a piece failed or its reply was shorter than its
// header; *Length holds the bytes read before it. A failed reservation:
// its status.
EFI_STATUS GetSdrRecord(UINT16* RecordId, UINT8* Length, UINT8* Buffer);

// Reads a power supply's FRU name (FRU bytes 19-48 into Buffer[0-29]) and
// serial (FRU bytes 50-63 into Buffer[30-43]); Buffer holds kFruBufferSize
// bytes. A read that times out is tried kFruAttempts times in all. A serial
// that times out every time stays zero. EFI_TIMEOUT: the name timed out;
// another failing read ends with its status (EFI_DEVICE_ERROR for a reply
// shorter than its header).
EFI_STATUS ReadPsuFru(UINT8 FruId, UINT8* Buffer);

// The power supply's component id and firmware text (kFirmwareLength bytes
// and a terminator) from the identity command. EFI_DEVICE_ERROR: a reply
// too short to hold both.
EFI_STATUS ReadPsuIdentity(UINT8 EntityInstance, UINT32* ComponentId, CHAR8* Firmware);

// ---------------------------------------------------------------------------
// Discovery (discovery.cpp)

// A fan's name and number from its ID string (Length bytes at Text; at most
// 16 are looked at). *NameLength receives the length of the name part.
VOID ParseFanIdString(const UINT8* Text, UINTN Length, UINTN* NameLength, UINT8* Index);

// Walks the repository and publishes every fan and power supply found.
// EFI_SUCCESS; EFI_OUT_OF_RESOURCES: an instance could not be made
// (discovery stopped; those published stay); the repository information's
// failure.
EFI_STATUS EnumerateFansAndPsus();

// Publishes one instance; on success the record (and its texts) belong to
// the handle. EFI_OUT_OF_RESOURCES; the install's failure (nothing is left
// allocated or installed).
EFI_STATUS PublishInstance(CHASSIS_COMPONENT_RECORD* Record);

// Takes every instance away and frees it. An instance that cannot be
// uninstalled (someone holds it) stays and its status is returned; the
// others are still removed. The search's failure (EFI_NOT_FOUND: there is
// no instance) is returned as it is.
EFI_STATUS RemoveAllInstances();

// Frees a record with its texts (NULL is ignored).
VOID FreeRecord(CHASSIS_COMPONENT_RECORD* Record);

// ---------------------------------------------------------------------------
// Component members (component.cpp)

VOID FillComponent(CHASSIS_COMPONENT_RECORD* Record);

EFI_STATUS EFIAPI FanIdentifyInstance(ZYN_COMPONENT_PROTOCOL* This,
                                      ZYN_COMPONENT_IDENTITY* Identity);
EFI_STATUS EFIAPI PsuIdentifyInstance(ZYN_COMPONENT_PROTOCOL* This,
                                      ZYN_COMPONENT_IDENTITY* Identity);
EFI_STATUS EFIAPI FanGetInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                 ZYN_DATA_BLOCK* Result);
EFI_STATUS EFIAPI PsuGetInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                 ZYN_DATA_BLOCK* Result);
EFI_STATUS EFIAPI ChassisSetInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                     ZYN_DATA_BLOCK* Stored, ZYN_DATA_BLOCK* New);
EFI_STATUS EFIAPI FanVerifyInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                    ZYN_DATA_BLOCK* Stored, ZYN_DATA_BLOCK* New, UINT32* ExtStatus);
EFI_STATUS EFIAPI PsuVerifyInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                    ZYN_DATA_BLOCK* Stored, ZYN_DATA_BLOCK* New, UINT32* ExtStatus);

// ---------------------------------------------------------------------------
// Documents (document.cpp)

// The declaration the fan and power-supply documents begin with.
inline constexpr CHAR8 kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// At most this many characters of a name go into a document.
constexpr UINTN kDocumentNameLength = 29;

// The inventory document of a fan or power supply as a new pool text.
// EFI_INVALID_PARAMETER: a NULL argument; EFI_OUT_OF_RESOURCES.
EFI_STATUS BuildFanDocument(NORV_XML_PROTOCOL* Xml, const CHASSIS_KEY* Key, CHAR8** Text,
                            UINTN* Length);
EFI_STATUS BuildPsuDocument(NORV_XML_PROTOCOL* Xml, const CHASSIS_KEY* Key, CHAR8** Text,
                            UINTN* Length);

// The texts a document carries come from the controller's records as bytes
// (Latin-1). A document that declares UTF-8 must hold UTF-8 that XML 1.0
// allows, so each text goes in in the document's form: bytes 0x20-0x7F as
// they are, 0x80-0xFF as their two-byte UTF-8 sequences, and the control
// bytes below 0x20, which XML 1.0 does not allow, as '?'. A text of plain
// characters stays byte for byte the same. At most two bytes a character:
constexpr UINTN kDocumentNameSize = 2 * kDocumentNameLength + 1;
constexpr UINTN kDocumentSerialSize = 2 * kFruSerialLength + 1;
constexpr UINTN kDocumentFirmwareSize = 2 * kFirmwareLength + 1;

// Name (the low byte of each character) in the document's form, at most
// kDocumentNameLength characters, into Out (kDocumentNameSize bytes).
VOID DocumentName(const CHAR16* Name, CHAR8* Out);

// Text (NUL-terminated, NULL as empty) in the document's form, at most
// MaxLength bytes of it, into Out (2 x MaxLength + 1 bytes).
VOID DocumentText(const CHAR8* Text, UINTN MaxLength, CHAR8* Out);

// The power supply's FRU name is blank-padded: DocumentName into Out, then
// the blanks at both ends cut. Returns where the name starts inside Out. The
// document and the verify both use it, so a supply agrees with its own
// document whatever padding or bytes its FRU name carries.
CHAR8* TrimmedName(const CHAR16* Name, CHAR8* Out);

// The trimmed name as documents written before the document's form carried
// it: the low byte of each character as it is, into Out (kDocumentNameLength
// + 1 bytes). The verify accepts a stored document that holds it.
CHAR8* TrimmedRawName(const CHAR16* Name, CHAR8* Out);

// ---------------------------------------------------------------------------
// Location members (location.cpp)

VOID FillLocation(CHASSIS_LOCATION_RECORD* Location, const CHASSIS_KEY* Key);

EFI_STATUS EFIAPI FanGetLocation(DEVICE_LOCATION_PROTOCOL* This,
                                 EFI_DEVICE_PATH_PROTOCOL* DevicePath, CHAR8* Language,
                                 CHAR16** Name, CHAR16** Fqdd, VOID** Reserved);
EFI_STATUS EFIAPI PsuGetLocation(DEVICE_LOCATION_PROTOCOL* This,
                                 EFI_DEVICE_PATH_PROTOCOL* DevicePath, CHAR8* Language,
                                 CHAR16** Name, CHAR16** Fqdd, VOID** Reserved);
EFI_STATUS EFIAPI ChassisGetFqdd(DEVICE_LOCATION_PROTOCOL* This,
                                 EFI_DEVICE_PATH_PROTOCOL* DevicePath, CHAR8* Language,
                                 CHAR16** Fqdd, VOID** Reserved);

}  // namespace chassiscensus

// The instance record itself is installed under the instance GUID.
EFI_DECLARE_GUID_OF(chassiscensus::CHASSIS_COMPONENT_RECORD, chassiscensusInstanceGuid);

extern "C" EFI_STATUS EFIAPI chassiscensusInitialize(EFI_HANDLE ImageHandle,
                                                     EFI_SYSTEM_TABLE* SystemTable);
