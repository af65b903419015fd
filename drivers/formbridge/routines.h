// formbridge_routines: the routines the formbridge driver and its members
// share: the vendor-name mapping file, the attribute-name lookups of an
// adapter's forms (over the attrnames tables), the SMBIOS slot and inventory
// reader, text and tree routines and the node-building helpers.
//
// consumes TOLVA_ACCESS_TABLE (through tolvafile, for the mapping file),
// DEVICE_LOCATION_PROTOCOL (slot number from the FQDD), the SMBIOS entry
// point of the configuration table, NORV_XML_PROTOCOL (node helpers) and
// NORV_DEBUG_PROTOCOL (traces); produces nothing.
//
// Driver-wide state: the driver sets gDebug and gXml at its entry (and clears
// them at unload), owns nameMappingArray (readTableIntoMemory loads it,
// freeNameMappingArray frees it); findPredecessorNode is left by
// FindNodeByName. Every trace goes through gDebug when it is set and is
// silent otherwise; outside text only ever reaches a trace as an argument of
// one of the driver's own formats.
#pragma once

#include <stdarg.h>

#include "device_location.h"
#include "drivers/formbridge/attrnames/attrnames.h"
#include "drivers/formbridge/tolvafile/tolva_file.h"
#include "norv_debug.h"
#include "norv_xml.h"
#include "uefi/uefi.h"
#include "zyn_component.h"

namespace formbridge {

// ---------------------------------------------------------------------------
// Driver-wide state

// The debug service, or NULL (silent).
extern constinit NORV_DEBUG_PROTOCOL* gDebug;
// This image's managed-storage file access (the driver sets its access table
// at entry; no trace hook: formbridge traces nothing from these routines).
extern constinit tolva::Volumes gFiles;
// The XML protocol the node helpers create and free nodes with (full mode).
extern constinit NORV_XML_PROTOCOL* gXml;

// Formats Format with the arguments and hands the text to gDebug->Log as the
// argument of "%s", with Module; nothing when gDebug is NULL. Format is
// always one of the driver's own texts.
VOID Trace(UINT32 Level, const CHAR8* Module, const CHAR16* Format, ...);
VOID TraceV(UINT32 Level, const CHAR8* Module, const CHAR16* Format, va_list Args);
// Whether the debug service is present and lets messages of Level through
// (its level is Level or lower): for traces worth their cost only then.
BOOLEAN TracesReach(UINT32 Level);

// ---------------------------------------------------------------------------
// Controller record (one per installed interface)

inline constexpr UINTN kNicBiosConvertSignature = 0x634E4272;  // "rBNc" in the low bytes
inline constexpr UINT32 kKindBios = 1;
inline constexpr UINT32 kKindAdapter = 2;

#pragma pack(push, 1)

// The adapter's PCI data (zero for the system setup).
struct ZYNC_PRIVATE_DATA {
  UINT16 VendorId;
  UINT16 DeviceId;  // after the device-id substitutions
  UINT16 SubvendorId;
  UINT16 SubdeviceId;
  UINT8 Bus;
  UINT8 Device;
  UINT8 Function;
  UINT8 SlotType;  // SMBIOS slot data; 2 ("unknown") until found in full mode
  UINT8 SlotLen;
  UINT8 SlotDataBusWidth;
};
static_assert(sizeof(ZYNC_PRIVATE_DATA) == 14);

struct nic_bios_convert {
  UINTN Signature;                       // kNicBiosConvertSignature
  UINT32 Kind;                           // kKindBios or kKindAdapter
  UINT64 Class;                          // ZYN_CLASS_BIOS or ZYN_CLASS_NIC
  UINT64 Tag;                            // ZYN_IDENTITY_TAG
  EFI_HANDLE Handle;                     // carries HII Config Access and the interface
  EFI_HANDLE Controller;                 // the controller Start was given
  VOID* ConfigAccess;                    // EFI_HII_CONFIG_ACCESS_PROTOCOL of Handle (adapters)
  EFI_DEVICE_PATH_PROTOCOL* DevicePath;  // of Handle
  ZYNC_PRIVATE_DATA ZYNCPrivateData;
  ZYN_COMPONENT_PROTOCOL ComponentProtocol;
};

#pragma pack(pop)

static_assert(offsetof(nic_bios_convert, Kind) == 8);
static_assert(offsetof(nic_bios_convert, Class) == 12);
static_assert(offsetof(nic_bios_convert, Handle) == 28);
static_assert(offsetof(nic_bios_convert, ZYNCPrivateData) == 60);
static_assert(offsetof(nic_bios_convert, ComponentProtocol) == 74);

// ---------------------------------------------------------------------------
// Vendor-name mapping file ("Tools\MappingSpecErrata.txt" on "TOL001")

inline constexpr CHAR16 kMappingVolume[] = u"TOL001";
inline constexpr CHAR16 kMappingPath[] = u"Tools\\MappingSpecErrata.txt";
// Characters of a line that are used; a longer line is cut after them, the
// next character is dropped and the rest is read as a further line.
inline constexpr UINTN kMappingLineChars = 511;
// The most entries (and vendor names of one entry) the record's counts hold.
inline constexpr UINTN kMappingMaxCount = 0x7FFF;

struct NAME_MAPPING_ENTRY {
  INT16 vendorCount;
  CHAR8* norvName;        // maker name, own pool text
  CHAR8** vendorStrName;  // vendorCount own pool texts, in list order
};

// One pool block: the header, then entryCount entry pointers (entries points
// right behind the header).
struct NAME_MAPPING_ARRAY {
  INT16 entryCount;
  NAME_MAPPING_ENTRY** entries;
};

// The driver's mapping, or NULL. Lookups return pointers into it.
extern constinit NAME_MAPPING_ARRAY* nameMappingArray;
// Left by FindNodeByName: the node from which its match was entered.
extern constinit XML_NODE* findPredecessorNode;

// Loads the mapping file into nameMappingArray (which must be NULL).
// EFI_NOT_FOUND: the file cannot be opened or nothing could be read.
// EFI_OUT_OF_RESOURCES: no memory (no mapping is left).
// EFI_BAD_BUFFER_SIZE: more entries than the record holds (no mapping).
EFI_STATUS readTableIntoMemory();
// A new array of count zero-filled entries; NULL for a negative count or
// when out of memory.
NAME_MAPPING_ARRAY* newNameMappingArray(INT16 count);
// Frees the array, its entries and their texts; NULL is ignored.
VOID freeNameMappingArray(NAME_MAPPING_ARRAY* array);
// The maker name of the first entry listing vendorName (exact), or NULL.
const CHAR8* mapNorvName(const CHAR8* vendorName);
// The contents of the first node of tree found (FindNodeByName) for the
// vendor names of the entry named norvName, tried in list order; or NULL.
CHAR8* mapVendorName(const CHAR8* norvName, XML_NODE* tree);
// Depth-first search for a node whose contents, or else name, equal text
// without regard to case. EFI_SUCCESS with *found set; EFI_NOT_FOUND (found
// untouched). Leaves findPredecessorNode as described above.
EFI_STATUS FindNodeByName(XML_NODE* node, const CHAR8* text, XML_NODE** found);
// FALSE when the item has a MappingSource child with contents, else TRUE.
BOOLEAN IsMappedInHII(XML_NODE* configItem);

// ---------------------------------------------------------------------------
// Attribute-name lookups of a form (the tables and the supported-adapter
// list: attrnames/attrnames.h). Traced through gDebug.

// The attribute name for hiiStr (getXRString), or the prompt for name
// (getHiiString), in the table of the form titled formTitle; the input itself
// when no table or pair matches, NULL for a NULL input. isMapped (optional)
// is set TRUE only when the answer differs from the input.
const CHAR8* getXRString(const CHAR8* hiiStr, const CHAR8* formTitle, BOOLEAN* isMapped);
const CHAR8* getHiiString(const CHAR8* name, const CHAR8* formTitle, BOOLEAN* isMapped);
// EFI_INVALID_PARAMETER: hiiStr (name) or record NULL. Otherwise EFI_SUCCESS
// with *result the attribute name (prompt) or the input itself.
EFI_STATUS hiiToXR(const CHAR8* hiiStr, const CHAR8* formTitle, const nic_bios_convert* record,
                   const CHAR8** result, BOOLEAN* isMapped);
EFI_STATUS XRToHii(const CHAR8* name, const CHAR8* formTitle, const nic_bios_convert* record,
                   const CHAR8** result, BOOLEAN* isMapped);

// ---------------------------------------------------------------------------
// SMBIOS slot and inventory data

inline constexpr UINT16 kSmbiosFirstHandle = 0xFFFF;  // a walk position: the first structure
inline constexpr UINT8 kSlotUnknown = 2;              // slot type/length/width default
inline constexpr UINTN kSlotByBusBuffer = 1080;
inline constexpr UINTN kSlotByIdBuffer = 1024;

EFI_STATUS InitSlotSmbiosTable();
VOID ResetSlotSmbiosTable();
EFI_STATUS InitInventorySmbiosTable();
VOID ResetInventorySmbiosTable();
// String N of the structure at *position (inventory set's table bounds), or
// NULL; when the string set ends first, *position moves to the next
// structure.
CHAR8* GetSmbiosString(UINT8** position, UINT16 N);
// Inventory set. *handle 0xFFFF stands for the first structure; on return it
// names the next structure (0xFFFF after the last, or when not found).
EFI_STATUS GetSmbiosStructureByHandle(UINT16* handle, UINT8** structure, UINT16* length);
// Inventory set. The arrays are the caller's to free.
EFI_STATUS GetSmbiosStructuresByType(UINT8 type, UINT8*** pointers, UINT16** lengths,
                                     UINT16* count);
// Slot set. Copies the structure named *handle into buffer (*length on entry
// is the buffer's size, at most that much is copied; on return the
// structure's length) and moves *handle on as GetSmbiosStructureByHandle.
EFI_STATUS CopySmbiosStructureByHandle(UINT16* handle, UINT8* buffer, UINT16* length);
EFI_STATUS GetSlotDataByBusDevFn(UINT8 bus, UINT8 device, UINT8 function, UINT16* slotId,
                                 UINT8* slotType, UINT8* slotLength, UINT8* dataBusWidth);
EFI_STATUS GetSlotDataBySlotId(UINT16 slotId, UINT8* slotType, UINT8* slotLength,
                               UINT8* dataBusWidth);
// The slot number from the controller's FQDD (all digits after its last '.').
// EFI_INVALID_PARAMETER: controller or slotId NULL. EFI_UNSUPPORTED: no device
// path, no location protocol or no location. EFI_NOT_FOUND: no slot or
// mezzanine word, or no digits (slotId untouched).
EFI_STATUS GetSlotIdFromFqdd(EFI_HANDLE controller, UINT16* slotId);

// ---------------------------------------------------------------------------
// Text and tree routines

// Levels below the node a search or copy starts at that are visited: the
// XML parser builds no deeper tree. Siblings are walked in a loop, so their
// number is not bounded.
inline constexpr UINTN kMaxTreeDepth = 256;

// 0 when equal folding only 'a'-'z'; else the difference of the first
// differing (upper-cased) bytes.
INTN strcmpNoCase(const CHAR8* a, const CHAR8* b);
// A new pool text of the characters before the first ch, or NULL.
CHAR8* GetStringBeforeChar(const CHAR8* text, CHAR8 ch);
// -1, 0 or 1 comparing dotted decimal version texts field by field.
INTN CompareVersionStrings(const CHAR8* a, const CHAR8* b);
EFI_STATUS FindNodeByExactName(const CHAR8* name, XML_NODE* node, XML_NODE** found);
EFI_STATUS FindNodeByNameAndContents(const CHAR8* name, const CHAR8* contents, XML_NODE* node,
                                     XML_NODE** found);

// ---------------------------------------------------------------------------
// Node-building helpers (through gXml)

EFI_STATUS createNode(const CHAR8* Name, XML_NODE** Node);
EFI_STATUS createNodeWithContents(const CHAR8* Name, const CHAR8* Text, XML_NODE** Node);
XML_ATTRIBUTE* createAttribute(const CHAR8* Name, const CHAR8* Value);
EFI_STATUS addAttributeToNode(const CHAR8* Name, const CHAR8* Value, XML_NODE* Node);
EFI_STATUS releaseNode(XML_NODE* Node);
EFI_STATUS copyNodeTree(XML_NODE* Node, XML_NODE** Copy);

}  // namespace formbridge
