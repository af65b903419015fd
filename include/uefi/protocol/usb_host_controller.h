// The USB host controller protocols: the older USB Host Controller protocol
// (EFI_USB_HC_PROTOCOL) and the USB2 Host Controller protocol
// (EFI_USB2_HC_PROTOCOL). A host controller driver installs one or both on
// the controller's handle; the USB bus driver opens them BY_DRIVER, so a
// DisconnectController of the handle tears the USB devices down and a
// ConnectController enumerates them again.
#pragma once

#include "uefi/guid_of.h"
#include "uefi/tables.h"

// Installed for the older interface; a controller may carry this, gEfiUsb2HcProtocolGuid, or both,
// and the two record layouts differ.
inline constexpr EFI_GUID gEfiUsbHcProtocolGuid = {
    0xF5089266, 0x1AA0, 0x4953, {0x97, 0xD8, 0x56, 0x2F, 0x8A, 0x73, 0xB5, 0x19}};
inline constexpr EFI_GUID gEfiUsb2HcProtocolGuid = {
    0x3E745226, 0x9818, 0x45B6, {0xA2, 0xAC, 0xD7, 0xCD, 0x0E, 0x8B, 0xA2, 0xBC}};

// ---------------------------------------------------------------------------
// Shared records

// The setup packet of a control transfer.
struct EFI_USB_DEVICE_REQUEST {
  // Sent as the setup stage of a control transfer: bit 7 of RequestType is the direction (1 =
  // device to host), bits 5 and 6 the type and bits 0 to 4 the recipient; reading the device
  // descriptor is RequestType 0x80, Request 0x06, Value 0x0100.
  UINT8 RequestType;
  UINT8 Request;
  UINT16 Value;
  UINT16 Index;
  // Bytes of the data stage; it should agree with *DataLength and TransferDirection, with
  // EfiUsbNoData going with 0.
  UINT16 Length;
};
// Exactly the 8 bytes of a USB setup packet, with no padding.
static_assert(sizeof(EFI_USB_DEVICE_REQUEST) == 8);

// Direction of the data stage only; the setup stage always goes out to the device.
enum EFI_USB_DATA_DIRECTION : UINT32 { EfiUsbDataIn, EfiUsbDataOut, EfiUsbNoData };

// Read with GetState and changed with SetState; EfiUsbHcStateMaximum counts the states and is not
// itself a state.
enum EFI_USB_HC_STATE : UINT32 {
  EfiUsbHcStateHalt,
  EfiUsbHcStateOperational,
  EfiUsbHcStateSuspend,
  EfiUsbHcStateMaximum
};

// Reset attributes.
constexpr UINT16 EFI_USB_HC_RESET_GLOBAL = 0x0001;
constexpr UINT16 EFI_USB_HC_RESET_HOST_CONTROLLER = 0x0002;
constexpr UINT16 EFI_USB_HC_RESET_GLOBAL_WITH_DEBUG = 0x0004;
// Passed as the Attributes of Reset on either protocol.
constexpr UINT16 EFI_USB_HC_RESET_HOST_WITH_DEBUG = 0x0008;

struct EFI_USB_PORT_STATUS {
  // PortStatus holds the current port state bits and PortChangeStatus the matching change bits; a
  // change bit stays set until cleared with ClearRootHubPortFeature and the matching Change
  // feature.
  UINT16 PortStatus;
  UINT16 PortChangeStatus;
};
// Two UINT16 fields, 4 bytes.
static_assert(sizeof(EFI_USB_PORT_STATUS) == 4);

// Selectors for SetRootHubPortFeature and ClearRootHubPortFeature; the values are sparse (1, 2, 4,
// 8, 13, then 16 to 20), so they cannot index a small array.
enum EFI_USB_PORT_FEATURE : UINT32 {
  EfiUsbPortEnable = 1,
  EfiUsbPortSuspend = 2,
  EfiUsbPortReset = 4,
  EfiUsbPortPower = 8,
  EfiUsbPortOwner = 13,
  // The Change selectors from here on clear bits of PortChangeStatus.
  EfiUsbPortConnectChange = 16,
  EfiUsbPortEnableChange = 17,
  EfiUsbPortSuspendChange = 18,
  EfiUsbPortOverCurrentChange = 19,
  EfiUsbPortResetChange = 20
};

// Transfer results (bit mask).
constexpr UINT32 EFI_USB_NOERROR = 0x0000;
// Bit mask: one transfer can report several, e.g. EFI_USB_ERR_STALL | EFI_USB_ERR_CRC = 0x22, so
// test bits with & instead of comparing with ==; EFI_USB_NOERROR means no bit set.
constexpr UINT32 EFI_USB_ERR_NOTEXECUTE = 0x0001;
constexpr UINT32 EFI_USB_ERR_STALL = 0x0002;
constexpr UINT32 EFI_USB_ERR_BUFFER = 0x0004;
constexpr UINT32 EFI_USB_ERR_BABBLE = 0x0008;
constexpr UINT32 EFI_USB_ERR_NAK = 0x0010;
constexpr UINT32 EFI_USB_ERR_CRC = 0x0020;
constexpr UINT32 EFI_USB_ERR_TIMEOUT = 0x0040;
constexpr UINT32 EFI_USB_ERR_BITSTUFF = 0x0080;
constexpr UINT32 EFI_USB_ERR_SYSTEM = 0x0100;

// Upper bound for DataBuffersNumber of the USB2 bulk transfer, whose Data points at that many
// buffer pointers.
constexpr UINTN EFI_USB_MAX_BULK_BUFFER_NUM = 10;
// Bounds for DataBuffersNumber of the USB2 isochronous transfers.
constexpr UINTN EFI_USB_MAX_ISO_BUFFER_NUM = 7;
constexpr UINTN EFI_USB_MAX_ISO_BUFFER_NUM1 = 2;

// Device speeds of the USB2 protocol.
constexpr UINT8 EFI_USB_SPEED_FULL = 0;
// The order is not by speed: full is 0 and low is 1, so compare with == rather than < or >. The
// older protocol passes only the IsSlowDevice flag instead.
constexpr UINT8 EFI_USB_SPEED_LOW = 1;
constexpr UINT8 EFI_USB_SPEED_HIGH = 2;
constexpr UINT8 EFI_USB_SPEED_SUPER = 3;

using EFI_ASYNC_USB_TRANSFER_CALLBACK = EFI_STATUS(EFIAPI*)(VOID* Data, UINTN DataLength,
                                                            VOID* Context, UINT32 Status);

// ---------------------------------------------------------------------------
// EFI_USB_HC_PROTOCOL

struct EFI_USB_HC_PROTOCOL;

using EFI_USB_HC_PROTOCOL_RESET = EFI_STATUS(EFIAPI*)(EFI_USB_HC_PROTOCOL* This, UINT16 Attributes);
using EFI_USB_HC_PROTOCOL_GET_STATE = EFI_STATUS(EFIAPI*)(EFI_USB_HC_PROTOCOL* This,
                                                          EFI_USB_HC_STATE* State);
using EFI_USB_HC_PROTOCOL_SET_STATE = EFI_STATUS(EFIAPI*)(EFI_USB_HC_PROTOCOL* This,
                                                          EFI_USB_HC_STATE State);
using EFI_USB_HC_PROTOCOL_CONTROL_TRANSFER = EFI_STATUS(EFIAPI*)(
    EFI_USB_HC_PROTOCOL* This, UINT8 DeviceAddress, BOOLEAN IsSlowDevice, UINT8 MaximumPacketLength,
    EFI_USB_DEVICE_REQUEST* Request, EFI_USB_DATA_DIRECTION TransferDirection, VOID* Data,
    UINTN* DataLength, UINTN TimeOut, UINT32* TransferResult);
using EFI_USB_HC_PROTOCOL_BULK_TRANSFER =
    EFI_STATUS(EFIAPI*)(EFI_USB_HC_PROTOCOL* This, UINT8 DeviceAddress, UINT8 EndPointAddress,
                        UINT8 MaximumPacketLength, VOID* Data, UINTN* DataLength, UINT8* DataToggle,
                        UINTN TimeOut, UINT32* TransferResult);
using EFI_USB_HC_PROTOCOL_ASYNC_INTERRUPT_TRANSFER = EFI_STATUS(EFIAPI*)(
    EFI_USB_HC_PROTOCOL* This, UINT8 DeviceAddress, UINT8 EndPointAddress, BOOLEAN IsSlowDevice,
    UINT8 MaximumPacketLength, BOOLEAN IsNewTransfer, UINT8* DataToggle, UINTN PollingInterval,
    UINTN DataLength, EFI_ASYNC_USB_TRANSFER_CALLBACK CallBackFunction, VOID* Context);
using EFI_USB_HC_PROTOCOL_SYNC_INTERRUPT_TRANSFER = EFI_STATUS(EFIAPI*)(
    EFI_USB_HC_PROTOCOL* This, UINT8 DeviceAddress, UINT8 EndPointAddress, BOOLEAN IsSlowDevice,
    UINT8 MaximumPacketLength, VOID* Data, UINTN* DataLength, UINT8* DataToggle, UINTN TimeOut,
    UINT32* TransferResult);
using EFI_USB_HC_PROTOCOL_ISOCHRONOUS_TRANSFER = EFI_STATUS(EFIAPI*)(
    EFI_USB_HC_PROTOCOL* This, UINT8 DeviceAddress, UINT8 EndPointAddress,
    UINT8 MaximumPacketLength, VOID* Data, UINTN DataLength, UINT32* TransferResult);
using EFI_USB_HC_PROTOCOL_ASYNC_ISOCHRONOUS_TRANSFER =
    EFI_STATUS(EFIAPI*)(EFI_USB_HC_PROTOCOL* This, UINT8 DeviceAddress, UINT8 EndPointAddress,
                        UINT8 MaximumPacketLength, VOID* Data, UINTN DataLength,
                        EFI_ASYNC_USB_TRANSFER_CALLBACK IsochronousCallBack, VOID* Context);
using EFI_USB_HC_PROTOCOL_GET_ROOTHUB_PORT_NUMBER = EFI_STATUS(EFIAPI*)(EFI_USB_HC_PROTOCOL* This,
                                                                        UINT8* PortNumber);
using EFI_USB_HC_PROTOCOL_GET_ROOTHUB_PORT_STATUS = EFI_STATUS(EFIAPI*)(
    EFI_USB_HC_PROTOCOL* This, UINT8 PortNumber, EFI_USB_PORT_STATUS* PortStatus);
using EFI_USB_HC_PROTOCOL_SET_ROOTHUB_PORT_FEATURE = EFI_STATUS(EFIAPI*)(
    EFI_USB_HC_PROTOCOL* This, UINT8 PortNumber, EFI_USB_PORT_FEATURE PortFeature);
using EFI_USB_HC_PROTOCOL_CLEAR_ROOTHUB_PORT_FEATURE = EFI_STATUS(EFIAPI*)(
    EFI_USB_HC_PROTOCOL* This, UINT8 PortNumber, EFI_USB_PORT_FEATURE PortFeature);

// The older interface: each transfer call names the device by address and packet size, marks
// low-speed devices with IsSlowDevice, and reports per-transfer errors as EFI_USB_ERR_ bits
// through TransferResult.
struct EFI_USB_HC_PROTOCOL {
  EFI_USB_HC_PROTOCOL_RESET Reset;
  EFI_USB_HC_PROTOCOL_GET_STATE GetState;
  EFI_USB_HC_PROTOCOL_SET_STATE SetState;
  EFI_USB_HC_PROTOCOL_CONTROL_TRANSFER ControlTransfer;
  // DataToggle works both ways: it gives the toggle to start with and comes back holding the one
  // for the next transfer, so keep it per endpoint between calls.
  EFI_USB_HC_PROTOCOL_BULK_TRANSFER BulkTransfer;
  // With IsNewTransfer TRUE it starts polling the endpoint every PollingInterval and calls
  // CallBackFunction with each report, its length, Context and the result bits; with FALSE it
  // stops polling that endpoint.
  EFI_USB_HC_PROTOCOL_ASYNC_INTERRUPT_TRANSFER AsyncInterruptTransfer;
  EFI_USB_HC_PROTOCOL_SYNC_INTERRUPT_TRANSFER SyncInterruptTransfer;
  EFI_USB_HC_PROTOCOL_ISOCHRONOUS_TRANSFER IsochronousTransfer;
  EFI_USB_HC_PROTOCOL_ASYNC_ISOCHRONOUS_TRANSFER AsyncIsochronousTransfer;
  // Only the older protocol has a call for the port count; the USB2 protocol reports it through
  // GetCapability.
  EFI_USB_HC_PROTOCOL_GET_ROOTHUB_PORT_NUMBER GetRootHubPortNumber;
  EFI_USB_HC_PROTOCOL_GET_ROOTHUB_PORT_STATUS GetRootHubPortStatus;
  EFI_USB_HC_PROTOCOL_SET_ROOTHUB_PORT_FEATURE SetRootHubPortFeature;
  EFI_USB_HC_PROTOCOL_CLEAR_ROOTHUB_PORT_FEATURE ClearRootHubPortFeature;
  // Interface revision, stored after the thirteen function pointers.
  UINT16 MajorRevision;
  UINT16 MinorRevision;
};
static_assert(offsetof(EFI_USB_HC_PROTOCOL, GetState) == 0x08);
static_assert(offsetof(EFI_USB_HC_PROTOCOL, ControlTransfer) == 0x18);
static_assert(offsetof(EFI_USB_HC_PROTOCOL, GetRootHubPortNumber) == 0x48);
static_assert(offsetof(EFI_USB_HC_PROTOCOL, ClearRootHubPortFeature) == 0x60);
static_assert(offsetof(EFI_USB_HC_PROTOCOL, MajorRevision) == 0x68);
static_assert(offsetof(EFI_USB_HC_PROTOCOL, MinorRevision) == 0x6A);
// Thirteen pointers end at 0x68, the two UINT16 fields add 4, and 8-byte alignment rounds 0x6C up
// to 0x70.
static_assert(sizeof(EFI_USB_HC_PROTOCOL) == 0x70);

// ---------------------------------------------------------------------------
// EFI_USB2_HC_PROTOCOL

struct EFI_USB2_HC_PROTOCOL;

// The hub that translates for a low- or full-speed device behind a
// high-speed hub.
struct EFI_USB2_HC_TRANSACTION_TRANSLATOR {
  // Both fields reach the controller through the Translator pointer that each USB2 transfer call
  // takes.
  UINT8 TranslatorHubAddress;
  // Port of that hub to which the device is attached.
  UINT8 TranslatorPortNumber;
};
static_assert(sizeof(EFI_USB2_HC_TRANSACTION_TRANSLATOR) == 2);

using EFI_USB2_HC_PROTOCOL_GET_CAPABILITY = EFI_STATUS(EFIAPI*)(EFI_USB2_HC_PROTOCOL* This,
                                                                UINT8* MaxSpeed, UINT8* PortNumber,
                                                                UINT8* Is64BitCapable);
using EFI_USB2_HC_PROTOCOL_RESET = EFI_STATUS(EFIAPI*)(EFI_USB2_HC_PROTOCOL* This,
                                                       UINT16 Attributes);
using EFI_USB2_HC_PROTOCOL_GET_STATE = EFI_STATUS(EFIAPI*)(EFI_USB2_HC_PROTOCOL* This,
                                                           EFI_USB_HC_STATE* State);
using EFI_USB2_HC_PROTOCOL_SET_STATE = EFI_STATUS(EFIAPI*)(EFI_USB2_HC_PROTOCOL* This,
                                                           EFI_USB_HC_STATE State);
using EFI_USB2_HC_PROTOCOL_CONTROL_TRANSFER = EFI_STATUS(EFIAPI*)(
    EFI_USB2_HC_PROTOCOL* This, UINT8 DeviceAddress, UINT8 DeviceSpeed, UINTN MaximumPacketLength,
    EFI_USB_DEVICE_REQUEST* Request, EFI_USB_DATA_DIRECTION TransferDirection, VOID* Data,
    UINTN* DataLength, UINTN TimeOut, EFI_USB2_HC_TRANSACTION_TRANSLATOR* Translator,
    UINT32* TransferResult);
using EFI_USB2_HC_PROTOCOL_BULK_TRANSFER =
    EFI_STATUS(EFIAPI*)(EFI_USB2_HC_PROTOCOL* This, UINT8 DeviceAddress, UINT8 EndPointAddress,
                        UINT8 DeviceSpeed, UINTN MaximumPacketLength, UINT8 DataBuffersNumber,
                        VOID** Data, UINTN* DataLength, UINT8* DataToggle, UINTN TimeOut,
                        EFI_USB2_HC_TRANSACTION_TRANSLATOR* Translator, UINT32* TransferResult);
using EFI_USB2_HC_PROTOCOL_ASYNC_INTERRUPT_TRANSFER = EFI_STATUS(EFIAPI*)(
    EFI_USB2_HC_PROTOCOL* This, UINT8 DeviceAddress, UINT8 EndPointAddress, UINT8 DeviceSpeed,
    UINTN MaximumPacketLength, BOOLEAN IsNewTransfer, UINT8* DataToggle, UINTN PollingInterval,
    UINTN DataLength, EFI_USB2_HC_TRANSACTION_TRANSLATOR* Translator,
    EFI_ASYNC_USB_TRANSFER_CALLBACK CallBackFunction, VOID* Context);
using EFI_USB2_HC_PROTOCOL_SYNC_INTERRUPT_TRANSFER = EFI_STATUS(EFIAPI*)(
    EFI_USB2_HC_PROTOCOL* This, UINT8 DeviceAddress, UINT8 EndPointAddress, UINT8 DeviceSpeed,
    UINTN MaximumPacketLength, VOID* Data, UINTN* DataLength, UINT8* DataToggle, UINTN TimeOut,
    EFI_USB2_HC_TRANSACTION_TRANSLATOR* Translator, UINT32* TransferResult);
using EFI_USB2_HC_PROTOCOL_ISOCHRONOUS_TRANSFER = EFI_STATUS(EFIAPI*)(
    EFI_USB2_HC_PROTOCOL* This, UINT8 DeviceAddress, UINT8 EndPointAddress, UINT8 DeviceSpeed,
    UINTN MaximumPacketLength, UINT8 DataBuffersNumber, VOID** Data, UINTN DataLength,
    EFI_USB2_HC_TRANSACTION_TRANSLATOR* Translator, UINT32* TransferResult);
using EFI_USB2_HC_PROTOCOL_ASYNC_ISOCHRONOUS_TRANSFER = EFI_STATUS(EFIAPI*)(
    EFI_USB2_HC_PROTOCOL* This, UINT8 DeviceAddress, UINT8 EndPointAddress, UINT8 DeviceSpeed,
    UINTN MaximumPacketLength, UINT8 DataBuffersNumber, VOID** Data, UINTN DataLength,
    EFI_USB2_HC_TRANSACTION_TRANSLATOR* Translator,
    EFI_ASYNC_USB_TRANSFER_CALLBACK IsochronousCallBack, VOID* Context);
using EFI_USB2_HC_PROTOCOL_GET_ROOTHUB_PORT_STATUS = EFI_STATUS(EFIAPI*)(
    EFI_USB2_HC_PROTOCOL* This, UINT8 PortNumber, EFI_USB_PORT_STATUS* PortStatus);
using EFI_USB2_HC_PROTOCOL_SET_ROOTHUB_PORT_FEATURE = EFI_STATUS(EFIAPI*)(
    EFI_USB2_HC_PROTOCOL* This, UINT8 PortNumber, EFI_USB_PORT_FEATURE PortFeature);
using EFI_USB2_HC_PROTOCOL_CLEAR_ROOTHUB_PORT_FEATURE = EFI_STATUS(EFIAPI*)(
    EFI_USB2_HC_PROTOCOL* This, UINT8 PortNumber, EFI_USB_PORT_FEATURE PortFeature);

struct EFI_USB2_HC_PROTOCOL {
  // Reports MaxSpeed as one of the EFI_USB_SPEED_ values, the root hub port count, and whether the
  // controller can reach memory above 4 GiB.
  EFI_USB2_HC_PROTOCOL_GET_CAPABILITY GetCapability;
  EFI_USB2_HC_PROTOCOL_RESET Reset;
  EFI_USB2_HC_PROTOCOL_GET_STATE GetState;
  EFI_USB2_HC_PROTOCOL_SET_STATE SetState;
  // Unlike the older form it takes DeviceSpeed, a UINTN packet size and a Translator.
  EFI_USB2_HC_PROTOCOL_CONTROL_TRANSFER ControlTransfer;
  // Data is an array of DataBuffersNumber buffer pointers, at most EFI_USB_MAX_BULK_BUFFER_NUM.
  EFI_USB2_HC_PROTOCOL_BULK_TRANSFER BulkTransfer;
  // Same start and stop rule as the older form: IsNewTransfer TRUE begins periodic polling with
  // callbacks, FALSE ends it.
  EFI_USB2_HC_PROTOCOL_ASYNC_INTERRUPT_TRANSFER AsyncInterruptTransfer;
  EFI_USB2_HC_PROTOCOL_SYNC_INTERRUPT_TRANSFER SyncInterruptTransfer;
  EFI_USB2_HC_PROTOCOL_ISOCHRONOUS_TRANSFER IsochronousTransfer;
  EFI_USB2_HC_PROTOCOL_ASYNC_ISOCHRONOUS_TRANSFER AsyncIsochronousTransfer;
  EFI_USB2_HC_PROTOCOL_GET_ROOTHUB_PORT_STATUS GetRootHubPortStatus;
  EFI_USB2_HC_PROTOCOL_SET_ROOTHUB_PORT_FEATURE SetRootHubPortFeature;
  EFI_USB2_HC_PROTOCOL_CLEAR_ROOTHUB_PORT_FEATURE ClearRootHubPortFeature;
  UINT16 MajorRevision;
  UINT16 MinorRevision;
};
static_assert(offsetof(EFI_USB2_HC_PROTOCOL, Reset) == 0x08);
static_assert(offsetof(EFI_USB2_HC_PROTOCOL, ControlTransfer) == 0x20);
static_assert(offsetof(EFI_USB2_HC_PROTOCOL, GetRootHubPortStatus) == 0x50);
static_assert(offsetof(EFI_USB2_HC_PROTOCOL, ClearRootHubPortFeature) == 0x60);
static_assert(offsetof(EFI_USB2_HC_PROTOCOL, MajorRevision) == 0x68);
static_assert(offsetof(EFI_USB2_HC_PROTOCOL, MinorRevision) == 0x6A);
// Also thirteen pointers and 0x70 bytes, but GetCapability comes first, so Reset sits at 0x08 here
// and at 0x00 in the older record; calling through the wrong type reaches the wrong member.
static_assert(sizeof(EFI_USB2_HC_PROTOCOL) == 0x70);

EFI_DECLARE_GUID_OF(EFI_USB_HC_PROTOCOL, gEfiUsbHcProtocolGuid);
EFI_DECLARE_GUID_OF(EFI_USB2_HC_PROTOCOL, gEfiUsb2HcProtocolGuid);
