// sim::RaidService: the platform's RAID management service
// (RAID_MGMT_PROTOCOL, include/raid_mgmt.h) on simulated RAID controllers.
//
// Each controller is a handle with a PCI device path, RAID_MGMT_PROTOCOL and
// (unless switched off) the name interface under the second GUID. Behind
// them is a live configuration: the adapter, enclosures, physical disks,
// virtual disks, hot spares, the controller's security key and disks locked
// by another controller's key.
//
// Execute answers Get (every object of a type, or the ones its OIDs name)
// with 512-byte records in one pool block; the texts and arrays the records
// point to (Name, FQDD, firmware version, rate names, RAIDLevelParams, a
// disk's VDs, a virtual disk's PDs) are pool blocks of their own, as real
// firmware hands them out. GetKeyID answers the key id as an 8-bit text.
// Create, Delete, Clear, SecureErase, Change, Lock and Rekey change the
// state the way a controller does (see docs/raid-service.md for each rule:
// a disk in a virtual disk cannot be a hot spare, deleting a virtual disk
// frees its disks, a locked disk needs its key, ...). Other methods answer
// EFI_UNSUPPORTED.
//
// The ledger: every answer handed out must come back through the FreeBuffer
// of the interface that gave it, exactly once, with its record count (1 for
// a GetKeyID text). A NULL, unknown or second FreeBuffer, a wrong count, a
// hand-back through the other interface, a caller that wrote into the
// service's answer, or a call of the reserved member is a finding.
// FreeBuffer also takes back record arrays the caller built in pool memory
// (a copy of a record with its own Name and FQDD): it frees them with the
// texts and arrays they point to, as firmware does; a copy pointing into an
// answer still out, or at memory that is no pool block, is a finding. An answer
// of fewer than 512 bytes (a short-size fault) holds no whole record: the
// service takes it back itself unless it is handed back with a count of 0.
//
// Every Execute is logged with its command block's bytes, its OIDs and the
// bytes of its object (the test oracle). A failed Execute leaves the
// response as it was.
//
// Fault switches per controller and interface, matched by method and object
// type (either may be "any"), firing at the Nth matching call or from it:
// an error status (nothing else happens), a short Size (the records are
// built, Size says fewer bytes), a long Size (Size says more bytes than the
// records built; the block holds them, 0xFF past the records), NULL Data
// (Size stays as it was), or records whose counts stand while their array
// pointers are NULL.
//
// Build it after Boot and destroy it before Shutdown.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "include/raid_mgmt.h"
#include "sim/device_paths.h"

namespace sim {

class Machine;

// ---- What a controller holds ------------------------------------------------

struct RaidRateSpec {
  std::u16string Name;  // empty: an empty slot (NULL name)
  bool Editable = true;
  UINT8 Value = 0;  // 0 - 127
};

struct RaidAdapterSpec {
  std::optional<std::u16string> Name = u"Tessel RC-755 Integrated RAID Controller";
  std::u16string Fqdd = u"RAID.Integrated.1-1";
  UINT32 ObjVersion = 1;
  UINT64 Wwn = 0x5000A1B2C3D4E500;
  UINT16 VendorId = 0x1000, DeviceId = 0x005F, SubVendorId = 0x7E55, SubDeviceId = 0x1F4B;
  UINT8 Bus = 0x18, Device = 0, Function = 0;
  bool Embedded = true;
  UINT32 Index = 1;
  // RAID 0, 1, 5, 6, 10, 50, 60.
  UINT32 SupportedRaidLevels = 0x2 | 0x4 | 0x40 | 0x80 | 0x800 | 0x2000 | 0x4000;
  UINT32 SupportedProtocols = 0x30;  // SATA, SAS
  // Encryption, ZQM capable.
  UINT32 Attributes = RAID_ADAPTER_ATTR_ENCRYPTION | RAID_ADAPTER_ATTR_ZQM_CAPABLE;
  UINT32 MaxLds = 64, MaxPdsPerSpan = 32, MaxSpansPerLd = 8;
  std::optional<std::u16string> FirmwareVersion = u"25.5.9.0001";
  // One entry per set bit of SupportedRaidLevels, lowest bit first; empty:
  // the service's defaults for each level.
  std::vector<RAID_LEVEL_DESC> Levels;
  // Mode bytes as the record carries them (0x80 | value, 0: not present).
  UINT8 SecurityMode = 0, UncertifiedMode = 0x81, LoadBalanceMode = 0x80, LearnMode = 0,
        CheckConsistencyMode = 0x80, PatrolReadMode = 0xC8, CopyBackMode = 0x81;
  std::array<RaidRateSpec, RAID_RATE_COUNT> Rates = DefaultRates();
  UINT32 CapableSpeeds = 0x7;

  static std::array<RaidRateSpec, RAID_RATE_COUNT> DefaultRates();
};

struct RaidEnclosureSpec {
  UINT32 DeviceId = 0x20;
  UINT8 SlotCount = 12;
  UINT8 Position = 0;
  UINT8 Port = 0;
  bool Multipath = false;
  UINT8 EmmCount = 1, FanCount = 2, PsuCount = 2, TempProbeCount = 1;
  std::string ServiceTag = "TSL0001", AssetTag = "", Revision = "2.10";
};

struct RaidDiskSpec {
  std::optional<size_t> Enclosure;  // index into the enclosures; none: a loose disk
  UINT8 Port = 0;
  UINT8 Slot = 0;
  UINT32 DeviceId = 0;              // 0: given by the service (its place)
  UINT64 Size = 1000000;            // MiB
  UINT64 State = RAID_STATE_READY;  // Ready, Failed, Foreign or Offline
  UINT64 Wwn = 0;                   // 0: derived from the place
  UINT32 Protocol = 0x20;           // SAS
  UINT8 Attributes = RAID_PD_ATTR_SMART | RAID_PD_ATTR_FDE;
  UINT32 CapableSpeeds = 0x7;
  std::string Vendor = "TESSEL  ", Model = "TS-HD1000", Revision = "A1B2", Serial;
  UINT32 Year = 2024;
  UINT16 Week = 12, Day = 3;
  // A disk another controller secured: it stays LOCKED until a Lock with a
  // key record carrying this pass phrase, or a SecureErase.
  std::optional<std::string> LockKeyId;
  std::vector<UINT8> LockPassphrase;
};

struct RaidVirtualDiskSpec {
  std::u16string Name;  // empty: "Virtual Disk <target id>"
  UINT32 RaidLevel = 0x4;
  std::vector<size_t> Disks;                     // indexes into the disks
  UINT64 Size = 0;                               // 0: all the disks give
  UINT32 StripeSize = 0x80;                      // 64 Kb
  UINT32 CachePolicy = 0x20000000 | 0x20 | 0x2;  // Cache I/O, Read Ahead, Write Back
  UINT32 AccessPolicy = 0x6;
  UINT32 DiskCachePolicy = 0x100;
  bool Secured = false;  // secured with the controller's key (needs one)
};

struct RaidHotSpareSpec {
  size_t Disk = 0;
  UINT8 Kind = RAID_HOTSPARE_GLOBAL;
  std::vector<size_t> VirtualDisks;  // indexes, for a dedicated spare
};

struct RaidKeySpec {
  std::string KeyId;
  std::vector<UINT8> Passphrase;
  UINT16 Mode = RAID_KEY_MODE_LKM;
};

// A fault switch of one controller.
struct RaidFaultSpec {
  // NullArrays: the records keep their counts (SupportedRAIDLevels, VDCount,
  // PDCount) but RAIDLevelParams, VDs and PDs are NULL. LongSize: a stale
  // count: Size says more bytes than the records built, and the data block
  // holds them, the bytes past the records 0xFF (no record of any type).
  enum class Kind { Status, ShortSize, NullData, NullArrays, LongSize };
  bool NameInterface = false;        // the second GUID's interface
  std::optional<UINT32> Command;     // none: any method
  std::optional<UINT32> ObjectType;  // none: any object type
  Kind What = Kind::Status;
  EFI_STATUS Status = EFI_DEVICE_ERROR;
  UINT32 Size = 511;  // ShortSize, LongSize: the Size reported
  UINT64 At = 1;      // the matching call it fires at (from 1)
  bool From = false;  // true: that call and every later one
};

struct RaidControllerState {
  RaidAdapterSpec Adapter;
  std::vector<RaidEnclosureSpec> Enclosures;
  std::vector<RaidDiskSpec> Disks;
  std::vector<RaidVirtualDiskSpec> VirtualDisks;  // created at build time
  std::vector<RaidHotSpareSpec> HotSpares;        // set at build time
  std::optional<RaidKeySpec> Key;
  std::vector<RaidFaultSpec> Faults;
  UINT8 PciDevice = 0;  // 0: 0x18 + the controller's place
  UINT8 PciFunction = 0;
  UINT32 Revision = RAID_COMMAND_REVISION_OBJECT;  // the table's Revision
  bool NameInterface = true;                       // install the second interface

  // Enclosures x disks each (slots 0..), all Ready, no virtual disk.
  static RaidControllerState Filled(size_t Enclosures, size_t DisksPerEnclosure);
};

struct RaidServiceConfig {
  std::vector<RaidControllerState> Controllers = {RaidControllerState{}};
};

class RaidService {
 public:
  static constexpr UINT32 kSignature = Signature32('r', 'm', 'g', 't');

  // One Execute as firmware code made it.
  struct Command {
    size_t Controller = 0;
    bool NameInterface = false;
    bool NullBlock = false;  // Command was NULL
    std::array<UINT8, sizeof(RAID_MGMT_COMMAND)> Block{};
    std::vector<UINT32> Oids;
    std::vector<UINT8> Object;  // the object's bytes (512, 292 or 584), empty for NULL
    EFI_STATUS Status = EFI_SUCCESS;
    bool Injected = false;    // a fault switch answered or changed it
    UINT32 ResponseSize = 0;  // Size written on success
    bool NullData = false;    // success with Data NULL

    UINT32 Revision() const;
    UINT32 Method() const;
    UINT32 ObjectType() const;
    UINT32 OidCount() const;
  };

  // A live disk, virtual disk or enclosure as the state shows it.
  struct Disk {
    UINT32 ObjectId = 0;
    RaidDiskSpec Spec;
    UINT64 State = RAID_STATE_READY;
    UINT8 Hotspare = RAID_HOTSPARE_NONE;
    std::vector<UINT32> DedicatedTo;  // VD ObjectIDs, for a dedicated spare
    std::vector<UINT32> MemberOf;     // VD ObjectIDs using the disk
    UINT64 Used = 0;
    UINT32 SecureState = RAID_SECURE_STATE_UNKNOWN;
  };
  struct VirtualDisk {
    UINT32 ObjectId = 0;
    UINT32 TargetId = 0;
    std::u16string Name;
    UINT32 RaidLevel = 0;
    UINT32 Rlq = 0, Srl = 0;
    UINT64 Size = 0;
    UINT32 StripeSize = 0, CachePolicy = 0, AccessPolicy = 0, DiskCachePolicy = 0;
    UINT32 SpanDepth = 1, PdsPerSpan = 0;
    UINT32 Attributes = 0;
    UINT64 StartingLba = 0;
    std::vector<UINT32> Pds;
  };

  RaidService(Machine& Owner, RaidServiceConfig Config = {});
  ~RaidService();
  RaidService(const RaidService&) = delete;
  RaidService& operator=(const RaidService&) = delete;

  size_t Count() const { return Controllers_.size(); }
  EFI_HANDLE Handle(size_t Controller) const { return Controllers_[Controller]->Handle; }
  RAID_MGMT_PROTOCOL* Protocol(size_t Controller) { return &Controllers_[Controller]->Main.Table; }
  RAID_MGMT_NAME_PROTOCOL* NameProtocol(size_t Controller) {
    return &Controllers_[Controller]->Name.Table;
  }

  // ---- The live configuration ----------------------------------------------
  const RaidAdapterSpec& Adapter(size_t Controller) const {
    return Controllers_[Controller]->Adapter;
  }
  const std::vector<RaidEnclosureSpec>& Enclosures(size_t Controller) const {
    return Controllers_[Controller]->Enclosures;
  }
  const std::vector<Disk>& Disks(size_t Controller) const {
    return Controllers_[Controller]->Disks;
  }
  const std::vector<VirtualDisk>& VirtualDisks(size_t Controller) const {
    return Controllers_[Controller]->Vds;
  }
  const std::optional<RaidKeySpec>& Key(size_t Controller) const {
    return Controllers_[Controller]->Key;
  }

  // ---- The oracle ------------------------------------------------------------
  const std::vector<Command>& Commands() const { return Commands_; }
  void ClearCommands() { Commands_.clear(); }
  // "raid0 Create Logical Disk rev=2 oids=3,4 object=512 -> 0x0", with
  // " size=1536" for an answer and " (injected)" for a fault's doing.
  static std::string Describe(const Command& C);
  // Answers handed out and not yet handed back, one line each.
  std::vector<std::string> Outstanding() const;
  // Misuse seen so far (ledger, reserved member, build problems).
  const std::vector<std::string>& Findings() const { return Findings_; }
  std::vector<std::string> TakeFindings();
  // Record arrays the caller built itself (pool copies of records with their
  // own texts) that FreeBuffer took back, one line each.
  const std::vector<std::string>& TakenBack() const { return TakenBack_; }
  // Frees every answer still out (for tests that leave some on purpose).
  void ReleaseOutstanding();
  // One line per object of the live configuration, for reports.
  std::vector<std::string> DescribeState(size_t Controller) const;

  // ---- Host control ----------------------------------------------------------
  void AddFault(size_t Controller, RaidFaultSpec Fault);
  void ClearFaults(size_t Controller);

  static const char* MethodName(UINT32 Method);    // "Get", "0x999" style for unknown
  static const char* ObjectTypeName(UINT32 Type);  // "Adapter", ... "Logical Disk"

 private:
  struct Controller;
  struct MainRecord {
    RAID_MGMT_PROTOCOL Table;
    UINT32 Signature;
    Controller* Owner;
  };
  struct NameRecord {
    RAID_MGMT_NAME_PROTOCOL Table;
    UINT32 Signature;
    Controller* Owner;
  };
  struct Block {
    VOID* Address;
    UINTN Size;
  };
  struct Answer {
    VOID* Data = nullptr;
    UINT32 Count = 0;  // records the caller hands back with
    bool NameInterface = false;
    std::string What;           // "answer to command #3 (Get Enclosure)"
    std::vector<Block> Blocks;  // the data block first, then texts and arrays
    UINT32 Crc = 0;
  };
  struct FaultState {
    RaidFaultSpec Spec;
    UINT64 Seen = 0;
  };
  struct Controller {
    RaidService* Service = nullptr;
    size_t Number = 0;
    RaidAdapterSpec Adapter;
    std::vector<RaidEnclosureSpec> Enclosures;
    std::vector<Disk> Disks;
    std::vector<VirtualDisk> Vds;
    std::optional<RaidKeySpec> Key;
    UINT32 NextVdId = 0;
    std::vector<FaultState> Faults;
    UINT32 Revision = 0;
    bool InstallName = true;
    dp::Bytes Path;
    EFI_HANDLE Handle = nullptr;
    MainRecord Main{};
    NameRecord Name{};
    std::vector<Answer> Answers;  // out now
  };
  struct Thunks;
  friend struct Thunks;

  static Controller* From(RAID_MGMT_PROTOCOL* This);
  static Controller* From(RAID_MGMT_NAME_PROTOCOL* This);

  EFI_STATUS Execute(Controller& C, bool NameInterface, RAID_MGMT_COMMAND* Cmd,
                     RAID_MGMT_RESPONSE* Response);
  void FreeBuffer(Controller& C, bool NameInterface, VOID* Buffer, UINT32 Count);
  void Reserved(Controller& C, bool NameInterface);
  void TakeBackCopy(const std::string& Tag, VOID* Buffer, UINT32 Count);

  // The methods; each answers its status and, for a Get, the answer.
  EFI_STATUS Get(Controller& C, const RAID_MGMT_COMMAND& Cmd, Answer* Out);
  EFI_STATUS GetKeyId(Controller& C, Answer* Out);
  EFI_STATUS Create(Controller& C, const RAID_MGMT_COMMAND& Cmd);
  EFI_STATUS Delete(Controller& C, const RAID_MGMT_COMMAND& Cmd);
  EFI_STATUS Clear(Controller& C, const RAID_MGMT_COMMAND& Cmd);
  EFI_STATUS SecureErase(Controller& C, const RAID_MGMT_COMMAND& Cmd);
  EFI_STATUS Change(Controller& C, const RAID_MGMT_COMMAND& Cmd);
  EFI_STATUS Lock(Controller& C, const RAID_MGMT_COMMAND& Cmd);
  EFI_STATUS Rekey(Controller& C, const RAID_MGMT_COMMAND& Cmd);

  // The state rules behind Create and the hot-spare change (shared with the
  // build from a configuration).
  EFI_STATUS CreateVd(Controller& C, const std::vector<UINT32>& Pds, const RAID_OBJECT_RECORD* Rec,
                      const RaidVirtualDiskSpec* Spec, UINT32* NewId);
  EFI_STATUS SetHotspare(Controller& C, UINT32 Pd, UINT8 Kind, const std::vector<UINT32>& Vds);
  EFI_STATUS SecureVd(Controller& C, VirtualDisk& V);
  void DeleteVd(Controller& C, UINT32 Id);
  Disk* FindDisk(Controller& C, UINT32 Id);
  VirtualDisk* FindVd(Controller& C, UINT32 Id);

  // Answer building: records and the pool blocks they point to.
  bool Record(Controller& C, UINT32 Type, size_t Index, RAID_OBJECT_RECORD* R, Answer* A);
  VOID* Allocate(UINTN Size, Answer* A);
  bool Stale(Answer& A, UINT32 Built, UINT32 Claimed);
  CHAR16* Text(const std::u16string& Text, Answer* A);
  void FreeAnswer(Answer& A);
  UINT32 Checksum(const Answer& A) const;
  std::u16string DiskFqdd(const Controller& C, const Disk& D) const;
  std::u16string EnclosureFqdd(const Controller& C, size_t Index) const;

  void Note(std::string Line) { Findings_.push_back(std::move(Line)); }

  Machine& Owner_;
  std::vector<std::unique_ptr<Controller>> Controllers_;
  std::vector<Command> Commands_;
  std::vector<std::string> Findings_;
  std::vector<std::string> TakenBack_;
  // Answers handed back (address, what it was), to tell a second hand-back
  // from a pointer that never was an answer.
  std::vector<std::pair<VOID*, std::string>> Returned_;
};

}  // namespace sim
