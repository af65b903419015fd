// RAID_MGMT_PROTOCOL: the platform's RAID management service, one instance
// on each RAID controller handle, and the records it exchanges.
//
// Everything a caller learns of a controller arrives as 512-byte object
// records in Execute's answers; everything it asks for leaves as a 40-byte
// command block that may point at one object record, key record or rekey
// record.
//
// Blocks are little-endian and byte-packed. Pointers are 64-bit addresses
// and may start at any offset (the FQDD at byte 20, the rate names at
// 428 + 9 n), so every pointer inside a record is a RAID_PTR read and written
// through Get/Set, which copy bytes and never form an unaligned pointer.
// The records' other multi-byte fields are read and written by value; a
// reference or pointer to one (EXPECT_EQ binds references) may be unaligned.
// Texts reached through pointers are UTF-16, zero-terminated; texts inside a
// record are 8-bit in a fixed-width field, zero-terminated only when shorter
// than the field, and disk identity fields may be blank-padded.
//
// Ownership: an answer at RAID_MGMT_RESPONSE.Data belongs to the service,
// with every text and array its records point to. A record array goes back
// through FreeBuffer with its record count (1 for an adapter answer,
// Size / 512 otherwise); a GetKeyID text goes back with a count of 1. A
// failed Execute returns nothing to hand back. A caller that keeps a record
// past FreeBuffer copies its 512 bytes and duplicates the texts it needs.
//
// The second interface (gRaidMgmtNameProtocolGuid) has the same table layout
// and is asked only for the controller name: Get on the Adapter, Revision 1.
#pragma once

#include "uefi/guid_of.h"
#include "uefi/tables.h"

inline constexpr EFI_GUID gRaidMgmtProtocolGuid = {
    0x06011235, 0xB2D7, 0x4E76, {0xAB, 0x1D, 0x93, 0x14, 0x9B, 0xFE, 0xAD, 0x25}};
inline constexpr EFI_GUID gRaidMgmtNameProtocolGuid = {
    0x06011235, 0xB2D7, 0x4E76, {0xAB, 0x1D, 0x93, 0x14, 0x9B, 0xFE, 0xAD, 0x36}};

// ---------------------------------------------------------------------------
// Codes

// ObjectType of commands and records.
constexpr UINT32 RAID_OBJECT_ADAPTER = 0;
constexpr UINT32 RAID_OBJECT_CONNECTOR = 1;
constexpr UINT32 RAID_OBJECT_ENCLOSURE = 2;
constexpr UINT32 RAID_OBJECT_PD = 3;  // physical disk
constexpr UINT32 RAID_OBJECT_VD = 4;  // virtual (logical) disk
constexpr UINT32 RAID_OBJECT_BATTERY = 5;

// Command (method) codes.
constexpr UINT32 RAID_METHOD_GET = 0x1;
constexpr UINT32 RAID_METHOD_DELETE = 0x2;
constexpr UINT32 RAID_METHOD_CREATE = 0x3;
constexpr UINT32 RAID_METHOD_CHANGE = 0x4;
constexpr UINT32 RAID_METHOD_IMPORT = 0x5;
constexpr UINT32 RAID_METHOD_CLEAR = 0x6;
constexpr UINT32 RAID_METHOD_CHECK = 0x7;
constexpr UINT32 RAID_METHOD_IDENTIFY = 0x8;
constexpr UINT32 RAID_METHOD_INIT = 0x9;
constexpr UINT32 RAID_METHOD_EXPORT_LOG = 0xA;
constexpr UINT32 RAID_METHOD_DISCARD_CACHE = 0xB;
constexpr UINT32 RAID_METHOD_LOCK = 0xC;
constexpr UINT32 RAID_METHOD_SECURE_ERASE = 0xD;
constexpr UINT32 RAID_METHOD_REKEY = 0xE;
constexpr UINT32 RAID_METHOD_GET_KEY_ID = 0xF;
constexpr UINT32 RAID_METHOD_GET_VALID_RAID_LEVELS = 0x101;
constexpr UINT32 RAID_METHOD_GET_AVAILABLE_PDS = 0x102;
constexpr UINT32 RAID_METHOD_GET_DHS_DISKS = 0x103;
constexpr UINT32 RAID_METHOD_GET_FOREIGN = 0x104;
constexpr UINT32 RAID_METHOD_GET_BOUNDS = 0x105;
constexpr UINT32 RAID_METHOD_SORT_PDS = 0x106;
constexpr UINT32 RAID_METHOD_GET_RECONFIG_CAPS = 0x107;

// Command block revisions callers send.
constexpr UINT32 RAID_COMMAND_REVISION_NAME = 1;    // controller-name query
constexpr UINT32 RAID_COMMAND_REVISION_OBJECT = 2;  // gets, adapter and VD commands
constexpr UINT32 RAID_COMMAND_REVISION_SECURE = 3;  // Lock and Rekey from a command list

// Record sizes.
constexpr UINT32 RAID_RECORD_SIZE = 512;
constexpr UINT32 RAID_RECORD_SHIFT = 9;

// Number of whole records in an answer of Size bytes (511 gives none).
constexpr UINT32 RaidRecordCount(UINT32 Size) {
  return Size >> RAID_RECORD_SHIFT;
}

// Adapter mode bytes (SecurityMode ... CopyBackMode): bit 7 says the setting
// is present, bits 0-6 hold its value; 0 is "not present".
constexpr UINT8 RAID_MODE_PRESENT = 0x80;
constexpr UINT8 RAID_MODE_VALUE_MASK = 0x7F;
constexpr bool RaidModePresent(UINT8 Mode) {
  return (Mode & RAID_MODE_PRESENT) != 0;
}
constexpr UINT8 RaidModeValue(UINT8 Mode) {
  return UINT8(Mode & RAID_MODE_VALUE_MASK);
}
constexpr UINT8 RaidModeByte(UINT8 Value) {
  return UINT8(RAID_MODE_PRESENT | (Value & 0x7F));
}

// PatrolReadMode: bits 2-3 the patrol-read value, bit 6 the
// CorrectUnconfiguredAreas flag, bit 7 present.
constexpr UINT8 RAID_PATROL_READ_VALUE_MASK = 0x0C;
constexpr UINT8 RAID_PATROL_READ_CORRECT_UNCONFIGURED = 0x40;
constexpr UINT8 RAID_PATROL_READ_DISABLED = 0;
constexpr UINT8 RAID_PATROL_READ_MANUAL = 4;
constexpr UINT8 RAID_PATROL_READ_AUTO = 8;

// Key-management modes (RAID_KEY_RECORD.SecurityMode and the adapter's
// SecurityMode value); ZQM Pending only in the adapter's mode byte.
constexpr UINT16 RAID_KEY_MODE_LKM = 1;
constexpr UINT16 RAID_KEY_MODE_ZQM = 2;
constexpr UINT8 RAID_SECURITY_MODE_ZQM_PENDING = 0x40;

// Adapter "Embedded and Index" word: bit 0 embedded, bits 1-31 the index.
constexpr UINT32 RAID_ADAPTER_EMBEDDED = 0x1;
constexpr UINT32 RaidAdapterIndex(UINT32 Word) {
  return Word >> 1;
}

// Adapter Attributes bits the service's state depends on.
constexpr UINT32 RAID_ADAPTER_ATTR_ENCRYPTION = 0x80;
constexpr UINT32 RAID_ADAPTER_ATTR_HAS_SECURITY_KEY = 0x100;
constexpr UINT32 RAID_ADAPTER_ATTR_ZQM_CAPABLE = 0x400;

// Enclosure "Multipath and Port" byte: bit 0 multipath, bits 1-7 the port.
constexpr UINT8 RAID_ENCLOSURE_MULTIPATH = 0x1;
constexpr UINT8 RaidEnclosurePort(UINT8 Byte) {
  return UINT8(Byte >> 1);
}

// RAID_RATE "Editable and Value" byte: bit 0 editable, bits 1-7 the value.
constexpr UINT8 RAID_RATE_EDITABLE = 0x1;
constexpr UINT8 RaidRateValue(UINT8 Byte) {
  return UINT8(Byte >> 1);
}
constexpr UINT8 RaidRateByte(bool Editable, UINT8 Value) {
  return UINT8((Value << 1) | (Editable ? 1 : 0));
}
constexpr UINT32 RAID_RATE_COUNT = 8;

// Cache policy mask parts.
constexpr UINT32 RAID_CACHE_WRITE_MASK = 0x0000000F;
constexpr UINT32 RAID_CACHE_READ_MASK = 0x000000F0;
constexpr UINT32 RAID_CACHE_DISK_MASK = 0x00000F00;
constexpr UINT32 RAID_CACHE_IO_MASK = 0xF0000000;

// Disk EnclosureDeviceID of a disk in no enclosure.
constexpr UINT32 RAID_NO_ENCLOSURE = 0xFFFFFFFF;

// Disk and virtual disk State values.
constexpr UINT64 RAID_STATE_UNKNOWN = 0;
constexpr UINT64 RAID_STATE_ONLINE = 1;
constexpr UINT64 RAID_STATE_READY = 2;
constexpr UINT64 RAID_STATE_FAILED = 3;
constexpr UINT64 RAID_STATE_FOREIGN = 4;
constexpr UINT64 RAID_STATE_OFFLINE = 5;
constexpr UINT64 RAID_STATE_DEGRADED = 7;

// Disk Hotspare values.
constexpr UINT8 RAID_HOTSPARE_NONE = 0;
constexpr UINT8 RAID_HOTSPARE_DEDICATED = 1;
constexpr UINT8 RAID_HOTSPARE_GLOBAL = 2;

// Disk SecureState values.
constexpr UINT32 RAID_SECURE_STATE_UNKNOWN = 0x0;
constexpr UINT32 RAID_SECURE_STATE_SECURED = 0x1;
constexpr UINT32 RAID_SECURE_STATE_LOCKED = 0x2;
constexpr UINT32 RAID_SECURE_STATE_FOREIGN = 0x4;

// Disk Attributes bits.
constexpr UINT8 RAID_PD_ATTR_SMART = 0x1;
constexpr UINT8 RAID_PD_ATTR_SSD = 0x2;
constexpr UINT8 RAID_PD_ATTR_FDE = 0x4;  // self-encrypting: can be secured

// Virtual disk Attributes bits.
constexpr UINT32 RAID_VD_ATTR_FDE = 0x1;  // secured with the controller's key

// Key records.
constexpr UINT32 RAID_KEY_ID_SIZE = 256;
constexpr UINT32 RAID_PASSPHRASE_SIZE = 33;

// ---------------------------------------------------------------------------
// Unaligned pointers

// An 8-byte pointer field at any offset of a packed record. Get and Set copy
// the bytes; no T* to the field itself is ever formed.
template <typename T>
struct RAID_PTR {
  UINT8 Bytes[8];

  T* Get() const {
    T* Value;
    __builtin_memcpy(&Value, Bytes, sizeof(Value));
    return Value;
  }
  void Set(T* Value) { __builtin_memcpy(Bytes, &Value, sizeof(Value)); }
};
static_assert(sizeof(void*) == 8, "records carry 64-bit addresses");
static_assert(sizeof(RAID_PTR<CHAR16>) == 8 && alignof(RAID_PTR<CHAR16>) == 1);

// ---------------------------------------------------------------------------
// Records

#pragma pack(push, 1)

// The parameters of one RAID level.
struct RAID_LEVEL_DESC {
  UINT32 RAIDLevel;
  UINT32 MinDisks;
  UINT32 MaxDisks;
  UINT32 DefaultCachePolicy;
  UINT32 AvailableCachePolicy;
  UINT32 StripeSize;
  UINT32 AvailableStripeSize;
  UINT32 BoundsMask;
  UINT32 DefaultRLQ;
  UINT32 AvailableRLQ;
  UINT32 DefaultSRL;
  UINT32 AvailableSRL;
  UINT32 AvailableProtocols;
  UINT32 Attributes;
};

// One of the adapter's eight rate settings.
struct RAID_RATE {
  RAID_PTR<CHAR16> Name;  // NULL: empty entry
  UINT8 EditableAndValue;
};

// Bytes 64-511 of an adapter record (ObjectType 0).
struct RAID_ADAPTER_FIELDS {
  UINT64 WWN;
  UINT16 SubdeviceID;
  UINT16 SubvendorID;
  UINT16 DeviceID;
  UINT16 VendorID;
  UINT8 Bus;
  UINT8 Device;
  UINT8 Function;
  UINT8 Reserved83;
  UINT32 EmbeddedAndIndex;
  UINT32 SupportedRAIDLevels;  // one RAIDLevelParams entry per set bit
  UINT32 SupportedDiskProtocols;
  UINT32 Attributes;
  UINT32 MaxLDs;
  UINT32 MaxPDsPerSpan;
  UINT32 MaxSpansPerLD;
  RAID_PTR<CHAR16> FirmwareVersion;
  RAID_PTR<RAID_LEVEL_DESC> RAIDLevelParams;
  UINT8 Reserved128[293];
  UINT8 SecurityMode;
  UINT8 UncertifiedMode;
  UINT8 LoadBalanceMode;
  UINT8 LearnMode;
  UINT8 CheckConsistencyMode;
  UINT8 PatrolReadMode;
  UINT8 CopyBackMode;
  RAID_RATE Rates[RAID_RATE_COUNT];
  UINT32 CapableSpeeds;
  UINT8 Reserved504[8];
};

// Bytes 64-511 of an enclosure record (ObjectType 2).
struct RAID_ENCLOSURE_FIELDS {
  UINT32 DeviceID;
  UINT8 SlotCount;
  UINT8 PDCount;  // disks a document lists inside the enclosure
  UINT8 Position;
  UINT8 MultipathAndPort;
  UINT8 EMMCount;
  UINT8 FanCount;
  UINT8 PSUCount;
  UINT8 TempProbeCount;
  CHAR8 ServiceTag[10];
  CHAR8 AssetTag[10];
  CHAR8 Revision[4];
  UINT8 Reserved100[412];
};

// Bytes 64-511 of a physical disk record (ObjectType 3).
struct RAID_PD_FIELDS {
  UINT32 DeviceID;
  UINT32 EnclosureObjectID;
  UINT32 EnclosureDeviceID;  // RAID_NO_ENCLOSURE: in no enclosure
  UINT64 Size;
  UINT64 FreeSize;
  UINT64 UsedSize;
  UINT64 State;
  UINT64 WWN;
  UINT32 Protocol;
  UINT8 Port;
  UINT8 Slot;
  UINT8 Hotspare;
  UINT8 Attributes;
  UINT32 CapableSpeeds;
  UINT32 SecureState;
  CHAR8 ManufactureName[8];
  CHAR8 ModelName[16];
  CHAR8 Revision[4];
  CHAR8 SerialNumber[20];
  UINT32 ManufactureYear;
  UINT16 ManufactureWeek;
  UINT16 ManufactureDay;
  UINT8 Reserved188[315];
  UINT8 VDCount;
  RAID_PTR<UINT32> VDs;  // VDCount ObjectIDs of the virtual disks using the disk
};

// Bytes 64-511 of a virtual disk record (ObjectType 4).
struct RAID_VD_FIELDS {
  UINT32 TargetID;
  UINT32 RAIDLevel;
  UINT32 RLQ;
  UINT64 Size;
  UINT64 State;
  UINT32 StripeSize;
  UINT32 CurrentCachePolicy;
  UINT32 AccessPolicy;
  UINT32 DiskCachePolicy;
  UINT32 SpanDepth;
  UINT32 SRL;
  UINT32 PDsPerSpan;
  UINT64 StartingLba;
  RAID_LEVEL_DESC RAIDLevelDesc;
  UINT32 Attributes;
  UINT8 Reserved188[312];
  UINT32 PDCount;
  RAID_PTR<UINT32> PDs;  // PDCount ObjectIDs of the member disks
};

// One object. The head is common; bytes 64-511 depend on ObjectType
// (connector and battery records carry only the head).
struct RAID_OBJECT_RECORD {
  UINT32 ObjectType;
  UINT32 ObjectID;
  RAID_PTR<CHAR16> Name;
  UINT32 ObjVersion;  // 0: FQDD and identity fields count as absent
  RAID_PTR<CHAR16> FQDD;
  UINT8 Reserved28[36];
  union {
    RAID_ADAPTER_FIELDS Adapter;
    RAID_ENCLOSURE_FIELDS Enclosure;
    RAID_PD_FIELDS Pd;
    RAID_VD_FIELDS Vd;
    UINT8 Body[448];
  };
};

// The object of a key, Lock or SecureErase-style command.
struct RAID_KEY_RECORD {
  CHAR8 KeyID[RAID_KEY_ID_SIZE];           // zero-terminated when shorter than 256
  UINT8 Passphrase[RAID_PASSPHRASE_SIZE];  // raw bytes, zero-filled after the end
  UINT16 SecurityMode;                     // RAID_KEY_MODE_*
  UINT8 Reserved291;
};

// The object of a Rekey command: the new key, then the old one (of which
// only the pass phrase is filled).
struct RAID_REKEY_RECORD {
  RAID_KEY_RECORD New;
  RAID_KEY_RECORD Old;
};

#pragma pack(pop)

// The command block. Bytes 32-39 are zero in every block callers build.
struct RAID_MGMT_COMMAND {
  UINT32 Revision;    // RAID_COMMAND_REVISION_* (0 to 3)
  UINT32 Command;     // RAID_METHOD_*
  UINT32 ObjectType;  // RAID_OBJECT_*
  UINT32 OidCount;
  UINT32* Oids;  // OidCount object ids, or NULL
  VOID* Object;  // RAID_OBJECT_RECORD, RAID_KEY_RECORD, RAID_REKEY_RECORD or NULL
  UINT64 Reserved;
};

// The response block Execute fills.
struct RAID_MGMT_RESPONSE {
  UINT32 Size;  // bytes at Data; records: a multiple of 512
  UINT8 Reserved4[12];
  VOID* Data;  // record array, GetKeyID's 8-bit text, or NULL
  UINT64 Reserved24;
};

// The in-memory configuration of one controller, allocated zero-filled.
// Arrays are one pool block of consecutive records each.
struct RAID_CONFIG {
  RAID_OBJECT_RECORD* Adapter;  // NULL when none was read
  UINT32 EnclosureCount;
  RAID_OBJECT_RECORD* Enclosures;
  UINT32 PDCount;
  RAID_OBJECT_RECORD* PDs;
  UINT32 VDCount;
  RAID_OBJECT_RECORD* VDs;
  // Only KeyID is used; the live read stores GetKeyID's text here, so this
  // may point at a bare zero-terminated key-id text.
  RAID_KEY_RECORD* Key;
  UINT32 CommandCount;
  RAID_MGMT_COMMAND* Commands;  // the parsed command list, in document order
};

// ---------------------------------------------------------------------------
// Layout checks

#define RAID_RECORD_OFFSET(Member) __builtin_offsetof(RAID_OBJECT_RECORD, Member)

static_assert(sizeof(RAID_LEVEL_DESC) == 56);
static_assert(offsetof(RAID_LEVEL_DESC, StripeSize) == 20);
static_assert(offsetof(RAID_LEVEL_DESC, DefaultRLQ) == 32);
static_assert(offsetof(RAID_LEVEL_DESC, Attributes) == 52);
static_assert(sizeof(RAID_RATE) == 9);

static_assert(sizeof(RAID_ADAPTER_FIELDS) == 448);
static_assert(sizeof(RAID_ENCLOSURE_FIELDS) == 448);
static_assert(sizeof(RAID_PD_FIELDS) == 448);
static_assert(sizeof(RAID_VD_FIELDS) == 448);
static_assert(sizeof(RAID_OBJECT_RECORD) == RAID_RECORD_SIZE);

static_assert(RAID_RECORD_OFFSET(ObjectID) == 4);
static_assert(RAID_RECORD_OFFSET(Name) == 8);
static_assert(RAID_RECORD_OFFSET(ObjVersion) == 16);
static_assert(RAID_RECORD_OFFSET(FQDD) == 20);
static_assert(RAID_RECORD_OFFSET(Body) == 64);

static_assert(RAID_RECORD_OFFSET(Adapter.WWN) == 64);
static_assert(RAID_RECORD_OFFSET(Adapter.SubdeviceID) == 72);
static_assert(RAID_RECORD_OFFSET(Adapter.SubvendorID) == 74);
static_assert(RAID_RECORD_OFFSET(Adapter.DeviceID) == 76);
static_assert(RAID_RECORD_OFFSET(Adapter.VendorID) == 78);
static_assert(RAID_RECORD_OFFSET(Adapter.Bus) == 80);
static_assert(RAID_RECORD_OFFSET(Adapter.Function) == 82);
static_assert(RAID_RECORD_OFFSET(Adapter.EmbeddedAndIndex) == 84);
static_assert(RAID_RECORD_OFFSET(Adapter.SupportedRAIDLevels) == 88);
static_assert(RAID_RECORD_OFFSET(Adapter.SupportedDiskProtocols) == 92);
static_assert(RAID_RECORD_OFFSET(Adapter.Attributes) == 96);
static_assert(RAID_RECORD_OFFSET(Adapter.MaxLDs) == 100);
static_assert(RAID_RECORD_OFFSET(Adapter.MaxPDsPerSpan) == 104);
static_assert(RAID_RECORD_OFFSET(Adapter.MaxSpansPerLD) == 108);
static_assert(RAID_RECORD_OFFSET(Adapter.FirmwareVersion) == 112);
static_assert(RAID_RECORD_OFFSET(Adapter.RAIDLevelParams) == 120);
static_assert(RAID_RECORD_OFFSET(Adapter.SecurityMode) == 421);
static_assert(RAID_RECORD_OFFSET(Adapter.UncertifiedMode) == 422);
static_assert(RAID_RECORD_OFFSET(Adapter.LoadBalanceMode) == 423);
static_assert(RAID_RECORD_OFFSET(Adapter.LearnMode) == 424);
static_assert(RAID_RECORD_OFFSET(Adapter.CheckConsistencyMode) == 425);
static_assert(RAID_RECORD_OFFSET(Adapter.PatrolReadMode) == 426);
static_assert(RAID_RECORD_OFFSET(Adapter.CopyBackMode) == 427);
static_assert(RAID_RECORD_OFFSET(Adapter.Rates) == 428);
static_assert(RAID_RECORD_OFFSET(Adapter.Rates[1]) == 437);
static_assert(RAID_RECORD_OFFSET(Adapter.Rates[7]) == 491);
static_assert(RAID_RECORD_OFFSET(Adapter.CapableSpeeds) == 500);

static_assert(RAID_RECORD_OFFSET(Enclosure.DeviceID) == 64);
static_assert(RAID_RECORD_OFFSET(Enclosure.SlotCount) == 68);
static_assert(RAID_RECORD_OFFSET(Enclosure.PDCount) == 69);
static_assert(RAID_RECORD_OFFSET(Enclosure.Position) == 70);
static_assert(RAID_RECORD_OFFSET(Enclosure.MultipathAndPort) == 71);
static_assert(RAID_RECORD_OFFSET(Enclosure.EMMCount) == 72);
static_assert(RAID_RECORD_OFFSET(Enclosure.TempProbeCount) == 75);
static_assert(RAID_RECORD_OFFSET(Enclosure.ServiceTag) == 76);
static_assert(RAID_RECORD_OFFSET(Enclosure.AssetTag) == 86);
static_assert(RAID_RECORD_OFFSET(Enclosure.Revision) == 96);

static_assert(RAID_RECORD_OFFSET(Pd.DeviceID) == 64);
static_assert(RAID_RECORD_OFFSET(Pd.EnclosureObjectID) == 68);
static_assert(RAID_RECORD_OFFSET(Pd.EnclosureDeviceID) == 72);
static_assert(RAID_RECORD_OFFSET(Pd.Size) == 76);
static_assert(RAID_RECORD_OFFSET(Pd.FreeSize) == 84);
static_assert(RAID_RECORD_OFFSET(Pd.UsedSize) == 92);
static_assert(RAID_RECORD_OFFSET(Pd.State) == 100);
static_assert(RAID_RECORD_OFFSET(Pd.WWN) == 108);
static_assert(RAID_RECORD_OFFSET(Pd.Protocol) == 116);
static_assert(RAID_RECORD_OFFSET(Pd.Port) == 120);
static_assert(RAID_RECORD_OFFSET(Pd.Slot) == 121);
static_assert(RAID_RECORD_OFFSET(Pd.Hotspare) == 122);
static_assert(RAID_RECORD_OFFSET(Pd.Attributes) == 123);
static_assert(RAID_RECORD_OFFSET(Pd.CapableSpeeds) == 124);
static_assert(RAID_RECORD_OFFSET(Pd.SecureState) == 128);
static_assert(RAID_RECORD_OFFSET(Pd.ManufactureName) == 132);
static_assert(RAID_RECORD_OFFSET(Pd.ModelName) == 140);
static_assert(RAID_RECORD_OFFSET(Pd.Revision) == 156);
static_assert(RAID_RECORD_OFFSET(Pd.SerialNumber) == 160);
static_assert(RAID_RECORD_OFFSET(Pd.ManufactureYear) == 180);
static_assert(RAID_RECORD_OFFSET(Pd.ManufactureWeek) == 184);
static_assert(RAID_RECORD_OFFSET(Pd.ManufactureDay) == 186);
static_assert(RAID_RECORD_OFFSET(Pd.VDCount) == 503);
static_assert(RAID_RECORD_OFFSET(Pd.VDs) == 504);

static_assert(RAID_RECORD_OFFSET(Vd.TargetID) == 64);
static_assert(RAID_RECORD_OFFSET(Vd.RAIDLevel) == 68);
static_assert(RAID_RECORD_OFFSET(Vd.RLQ) == 72);
static_assert(RAID_RECORD_OFFSET(Vd.Size) == 76);
static_assert(RAID_RECORD_OFFSET(Vd.State) == 84);
static_assert(RAID_RECORD_OFFSET(Vd.StripeSize) == 92);
static_assert(RAID_RECORD_OFFSET(Vd.CurrentCachePolicy) == 96);
static_assert(RAID_RECORD_OFFSET(Vd.AccessPolicy) == 100);
static_assert(RAID_RECORD_OFFSET(Vd.DiskCachePolicy) == 104);
static_assert(RAID_RECORD_OFFSET(Vd.SpanDepth) == 108);
static_assert(RAID_RECORD_OFFSET(Vd.SRL) == 112);
static_assert(RAID_RECORD_OFFSET(Vd.PDsPerSpan) == 116);
static_assert(RAID_RECORD_OFFSET(Vd.StartingLba) == 120);
static_assert(RAID_RECORD_OFFSET(Vd.RAIDLevelDesc) == 128);
static_assert(RAID_RECORD_OFFSET(Vd.Attributes) == 184);
static_assert(RAID_RECORD_OFFSET(Vd.PDCount) == 500);
static_assert(RAID_RECORD_OFFSET(Vd.PDs) == 504);

static_assert(sizeof(RAID_KEY_RECORD) == 292);
static_assert(offsetof(RAID_KEY_RECORD, Passphrase) == 256);
static_assert(offsetof(RAID_KEY_RECORD, SecurityMode) == 289);
static_assert(sizeof(RAID_REKEY_RECORD) == 584);
static_assert(offsetof(RAID_REKEY_RECORD, Old) == 292);
static_assert(offsetof(RAID_REKEY_RECORD, Old) + offsetof(RAID_KEY_RECORD, Passphrase) == 548);

static_assert(sizeof(RAID_MGMT_COMMAND) == 40);
static_assert(offsetof(RAID_MGMT_COMMAND, Command) == 4);
static_assert(offsetof(RAID_MGMT_COMMAND, ObjectType) == 8);
static_assert(offsetof(RAID_MGMT_COMMAND, OidCount) == 12);
static_assert(offsetof(RAID_MGMT_COMMAND, Oids) == 16);
static_assert(offsetof(RAID_MGMT_COMMAND, Object) == 24);
static_assert(offsetof(RAID_MGMT_COMMAND, Reserved) == 32);
static_assert(sizeof(RAID_MGMT_RESPONSE) == 32);
static_assert(offsetof(RAID_MGMT_RESPONSE, Data) == 16);

// ---------------------------------------------------------------------------
// The interface tables

struct RAID_MGMT_PROTOCOL;

// Runs one command and fills Response. A failing status leaves nothing to
// take from Response and nothing to hand back.
using RAID_MGMT_EXECUTE = EFI_STATUS(EFIAPI*)(RAID_MGMT_PROTOCOL* This, RAID_MGMT_COMMAND* Command,
                                              RAID_MGMT_RESPONSE* Response);
// The service's own member; callers never use it.
using RAID_MGMT_RESERVED = EFI_STATUS(EFIAPI*)(RAID_MGMT_PROTOCOL* This);
// Hands back an answer received at Response.Data: Count records (1 for an
// adapter answer and for a GetKeyID text, Size / 512 otherwise).
using RAID_MGMT_FREE_BUFFER = VOID(EFIAPI*)(RAID_MGMT_PROTOCOL* This, VOID* Buffer, UINT32 Count);

struct RAID_MGMT_PROTOCOL {
  RAID_MGMT_EXECUTE Execute;
  RAID_MGMT_RESERVED Reserved;
  RAID_MGMT_FREE_BUFFER FreeBuffer;
  UINT32 Revision;  // the service's interface revision
};
static_assert(offsetof(RAID_MGMT_PROTOCOL, Execute) == 0);
static_assert(offsetof(RAID_MGMT_PROTOCOL, FreeBuffer) == 16);
static_assert(offsetof(RAID_MGMT_PROTOCOL, Revision) == 24);

// The interface under the second GUID: the same table shape, asked only for
// the controller name (Execute with Revision 1, Get, Adapter); its answer, a
// record array, goes back through its own FreeBuffer with a count of 1.
struct RAID_MGMT_NAME_PROTOCOL;
using RAID_MGMT_NAME_EXECUTE = EFI_STATUS(EFIAPI*)(RAID_MGMT_NAME_PROTOCOL* This,
                                                   RAID_MGMT_COMMAND* Command,
                                                   RAID_MGMT_RESPONSE* Response);
using RAID_MGMT_NAME_RESERVED = EFI_STATUS(EFIAPI*)(RAID_MGMT_NAME_PROTOCOL* This);
using RAID_MGMT_NAME_FREE_BUFFER = VOID(EFIAPI*)(RAID_MGMT_NAME_PROTOCOL* This, VOID* Buffer,
                                                 UINT32 Count);

struct RAID_MGMT_NAME_PROTOCOL {
  RAID_MGMT_NAME_EXECUTE Execute;
  RAID_MGMT_NAME_RESERVED Reserved;
  RAID_MGMT_NAME_FREE_BUFFER FreeBuffer;
  UINT32 Revision;
};
static_assert(sizeof(RAID_MGMT_NAME_PROTOCOL) == sizeof(RAID_MGMT_PROTOCOL));

EFI_DECLARE_GUID_OF(RAID_MGMT_PROTOCOL, gRaidMgmtProtocolGuid);
EFI_DECLARE_GUID_OF(RAID_MGMT_NAME_PROTOCOL, gRaidMgmtNameProtocolGuid);
