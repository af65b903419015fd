// raidconfig: the RAID configuration documents of arraykeeper: the enum
// tables (raid_enums.h), the support routines (raid_support.h), the element
// readers and writers of adapter, enclosure, disk and virtual disk, the
// document reader (stored configurations and command lists) and the writer
// of the component document's raidData.
//
// consumes NORV_XML_PROTOCOL (raid_support.h); produces nothing (a library
// of the arraykeeper driver).
//
// Reading. A document text becomes RAID_CONFIG records (include/raid_mgmt.h):
// ParseXMLBlob takes the component form (zynComponent > [Inventory]
// Configuration > raidData) or the bare form (root raidData). Each Adapter
// element fills one configuration slot; each Method element becomes one
// RAID_MGMT_COMMAND of the slot being filled. Everything the reader makes
// belongs to the slot's RAID_CONFIG and is released with FreeRaidConfig.
//
// Writing. cacheToXML writes one configuration as the component document:
// zynComponent > Inventory, Configuration > raidData > Adapter > (adapter's
// fields, Enclosure > (its disks), loose disks, virtual disks, Keyid).
// Numbers are written with every digit and read back as the same numbers;
// texts go into the tree as they are and the XML service's serialiser
// escapes them.
//
// Failures. Every routine either succeeds whole or answers an error: a
// number above its field's maximum, an unknown object type of a method, a
// pass phrase that is not clean base64 or does not fit its field, a Method
// that cannot be read, elements left past the slots' capacity, a 256th disk
// in an enclosure all fail the document; the writer never returns part of a
// document. Secrets (key records, pass-phrase texts) are zeroed before they
// are freed and are never traced.
#pragma once

#include "drivers/arraykeeper/raid_enums.h"
#include "drivers/arraykeeper/raid_support.h"
#include "raid_mgmt.h"
#include "support/scoped.h"

namespace raidconfig {

// ---------------------------------------------------------------------------
// Command objects

// What a parsed command's Object block holds.
enum class CommandObjectKind : UINT32 {
  Record = 1,  // a RAID_OBJECT_RECORD, owning its texts and OID list
  Key = 2,     // a RAID_KEY_RECORD (secret)
  Rekey = 3,   // a RAID_REKEY_RECORD (secret)
};

// Every Object of a command in RAID_CONFIG.Commands is one of these blocks:
// the record the service reads comes first, the kind follows it, so
// FreeRaidConfig releases each object as what it is (texts of a record,
// wiping of a key) whatever the command's Revision became.
struct RAID_COMMAND_OBJECT {
  union {
    RAID_OBJECT_RECORD Record;
    RAID_KEY_RECORD Key;
    RAID_REKEY_RECORD Rekey;
  };
  CommandObjectKind Kind;
};
static_assert(__builtin_offsetof(RAID_COMMAND_OBJECT, Kind) == sizeof(RAID_REKEY_RECORD));

// A new zero-filled command object of Kind; NULL when out of memory.
RAID_COMMAND_OBJECT* NewCommandObject(CommandObjectKind Kind);
// Releases a command object: a record's texts and OID list, then the block;
// a key's bytes are zeroed first. NULL is ignored.
VOID FreeCommandObject(VOID* Object);

// ---------------------------------------------------------------------------
// Records and configurations

// Adapter Attributes bits the restore looks at (besides raid_mgmt.h's).
constexpr UINT32 RAID_ADAPTER_ATTR_HIDES_PDS = 0x40;  // a RAID controller (not a plain SAS one)
constexpr UINT32 RAID_ADAPTER_ATTR_CACHECADE_CAPABLE = 0x2000;
// Virtual disk Attributes bit of a cachecade (SSD cache) virtual disk.
constexpr UINT32 RAID_VD_ATTR_CACHECADE = 0x80;

// Frees every text and array Record points to (Name, FQDD, and by type the
// firmware version, level parameters and rate names, or the OID list) and
// leaves those fields NULL; the record itself stays.
VOID ReleaseRecordContents(RAID_OBJECT_RECORD* Record);

// Releases Count records of an array the library built, their texts and the
// array. The first argument is not used.
// EFI_INVALID_PARAMETER: Records NULL.
EFI_STATUS OfflineFree(VOID* Service, RAID_OBJECT_RECORD* Records, UINT32 Count);

// FreeRaidConfig's mask bits.
constexpr UINT32 kFreeAdapter = 0x1;
constexpr UINT32 kFreeEnclosures = 0x2;
constexpr UINT32 kFreeKey = 0x4;  // zeroed, then freed: only a key record the library made
constexpr UINT32 kFreeCommands = 0x8;
constexpr UINT32 kFreeVds = 0x10;
constexpr UINT32 kFreePds = 0x40;
constexpr UINT32 kFreeAll = 0xFFFFFFFF;

// Releases the parts of Config that Mask selects and leaves their pointers
// NULL and counts 0, so nothing released can be reached again. The
// RAID_CONFIG block itself stays the caller's. NULL Config is ignored.
VOID FreeRaidConfig(RAID_CONFIG* Config, UINT32 Mask);

// Releases a configuration ParseXMLBlob made: everything it holds
// (FreeRaidConfig, kFreeAll), then the block. NULL is ignored.
VOID ReleaseConfig(RAID_CONFIG* Config);

// A configuration owned in a scope, released with ReleaseConfig; its
// Receive() is the slot ParseXMLBlob fills.
using OwnedConfig = Owned<RAID_CONFIG, &ReleaseConfig>;

// A new zero-filled key record holding the key id at Text: the bytes up to
// the first zero within Size, at most 255, then a terminating zero.
// EFI_INVALID_PARAMETER: Text or Key NULL. EFI_BAD_BUFFER_SIZE: the id has
// more than 255 bytes. EFI_OUT_OF_RESOURCES.
EFI_STATUS NewKeyRecord(const CHAR8* Text, UINTN Size, RAID_KEY_RECORD** Key);

// ---------------------------------------------------------------------------
// Element readers (each zero-fills its record first)

// Reads an Adapter element into a new record stored as Config->Adapter;
// nested Enclosure, PD, VD and Keyid children fill Config's arrays and key.
// On failure Config->Adapter is NULL again; records already appended to the
// arrays stay for the caller.
// EFI_INVALID_PARAMETER: NULL argument, wrong object type, a first child
//   that sets no field, a number above its field, a duplicate level list or
//   a SupportedRAIDLevels after it, a PCIID of fewer than six children, a
//   key id over 255 bytes, a 256th disk in an enclosure or virtual disk of a
//   disk.
// EFI_NOT_FOUND: an unknown name where the name must be known.
// EFI_OUT_OF_RESOURCES: no memory, or a level list without supported levels.
EFI_STATUS parseAdapter(XML_NODE* Adapter, RAID_CONFIG* Config);
// An Enclosure element into Record; its nested PD children go to Config.
EFI_STATUS parseEnclosure(XML_NODE* Enclosure, RAID_OBJECT_RECORD* Record, RAID_CONFIG* Config);
// A PD element into Record.
EFI_STATUS parsePD(XML_NODE* Pd, RAID_OBJECT_RECORD* Record);
// A VD element into Record.
EFI_STATUS parseVD(XML_NODE* Vd, RAID_OBJECT_RECORD* Record);

// ---------------------------------------------------------------------------
// Document reader

// Reads a document text into the configuration slots: *Count holds the
// capacity of Slots on entry and the number of Adapter elements read on
// return (0 after any failure). NULL slots are filled with new zero-filled
// configurations; what the slots hold afterwards (also after a failure) is
// the caller's to release with FreeRaidConfig. Text stays the caller's; the
// pass phrases in the parsed tree are zeroed before the tree is freed.
// EFI_INVALID_PARAMETER: NULL argument, Count 0, a root that is neither
//   zynComponent nor raidData or a component form without its raidData, or
//   a failure of an element (the element's status).
// EFI_UNSUPPORTED: raidData without children.
// EFI_BUFFER_TOO_SMALL: an Adapter or Method element is left after the last
//   slot is filled.
// EFI_NOT_FOUND: no XML service. EFI_OUT_OF_RESOURCES.
EFI_STATUS ParseXMLBlob(const CHAR8* Text, RAID_CONFIG** Slots, UINT32* Count);
// The component form from its root.
EFI_STATUS ParseZYNComponent(XML_NODE* Root, RAID_CONFIG** Slots, UINT32* Count);
// A raidData element; the adapters read get Bus, Device and Function.
EFI_STATUS ParseRAIDData(XML_NODE* RaidData, RAID_CONFIG** Slots, UINT32* Count, UINT8 Bus,
                         UINT8 Device, UINT8 Function);
// Appends the command of one Method element to Config; on failure nothing
// is appended and nothing it made is left.
// EFI_INVALID_PARAMETER: NULL argument, no or an unknown method name, an
//   unknown object type, an OID above 32 bits, an Object without a known
//   first child, a failure of its key.
EFI_STATUS parseMethod(XML_NODE* Method, RAID_CONFIG* Config);
// A key record (KeyRecord given) or rekey record (RekeyRecord given) from a
// Key element. On failure the record made is zeroed, freed and the OUT
// argument left NULL.
// EFI_INVALID_PARAMETER: NULL arguments, no children, a pass phrase of the
//   other kind of method, a second Mode, a key id over 255 bytes, a pass
//   phrase that is not clean base64.
// EFI_BUFFER_TOO_SMALL: a pass phrase longer than 33 bytes.
// EFI_NOT_FOUND: an unknown Mode name. EFI_OUT_OF_RESOURCES.
EFI_STATUS GetKeyFromXML(XML_NODE* Key, RAID_KEY_RECORD** KeyRecord,
                         RAID_REKEY_RECORD** RekeyRecord);

// ---------------------------------------------------------------------------
// Element writers (each appends its element as Parent's last child)

// EFI_INVALID_PARAMETER: NULL argument. EFI_OUT_OF_RESOURCES: an element or
// text could not be made (what was made stays in Parent's tree, which the
// caller frees as a whole).
EFI_STATUS addAdapterToXML(const RAID_OBJECT_RECORD* Record, XML_NODE* Parent, XML_NODE** Element);
EFI_STATUS addEnclosureToXML(const RAID_OBJECT_RECORD* Record, XML_NODE* Parent,
                             XML_NODE** Element);
EFI_STATUS addPDToXML(const RAID_OBJECT_RECORD* Record, XML_NODE* Parent);
EFI_STATUS addLDsToXML(const RAID_OBJECT_RECORD* Record, XML_NODE* Parent);

// ---------------------------------------------------------------------------
// Document writer

// Writes Config as the component document into *Text (new pool memory, the
// caller's). The configuration is not changed.
// EFI_INVALID_PARAMETER: Config or Text NULL. EFI_NOT_FOUND: no XML service.
// EFI_OUT_OF_RESOURCES: any element, text or the serialisation failed; no
//   text is returned then (*Text NULL).
EFI_STATUS cacheToXML(const RAID_CONFIG* Config, CHAR8** Text);

}  // namespace raidconfig
