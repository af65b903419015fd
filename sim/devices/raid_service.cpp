// The simulated RAID management service: a live configuration per controller,
// answers in pool memory, a ledger of what is out, a log of every command.
#include "sim/devices/raid_service.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/device_paths.h"
#include "sim/handles.h"
#include "sim/hex.h"
#include "sim/machine.h"
#include "sim/pool.h"
#include "sim/utf8.h"

namespace sim {

namespace {

// Execute refuses an OidCount above this with EFI_INVALID_PARAMETER and logs OIDs only up to this
// count, so an oversized count never drives a copy.
constexpr UINT32 kMaxOids = 4096;      // more is a caller's bug
// Caps how many UTF-16 units are read from a name the caller points to (virtual-disk and rate
// names). Reading stops at 256 even when no terminator is found.
constexpr size_t kMaxNameChars = 256;  // of a text the caller points to

// Registry of the live services. From compares protocol pointers against the tables listed here
// instead of casting them, so a pointer to a destroyed service's table finds nothing.
std::vector<RaidService*>& Live() {
  static std::vector<RaidService*> Devices;
  return Devices;
}

// An ASCII text as UTF-16 (the service's own names and numbers).
std::u16string Utf16Of(const std::string& Text) {
  // Each char is widened unchanged, which gives the right UTF-16 only for ASCII text such as the
  // service's labels and decimal numbers.
  return std::u16string(Text.begin(), Text.end());
}

// Wipes a copy of a key record (pass phrases) before it goes out of scope.
void SecureZero(void* Address, size_t Size) {
  // The stores go through a volatile pointer so the compiler cannot drop them as dead writes to a
  // copy that is about to go out of scope.
  volatile UINT8* P = static_cast<volatile UINT8*>(Address);
  for (size_t I = 0; I < Size; ++I) P[I] = 0;
}

std::string Pointer(const void* P) {
  char Buffer[24];
  std::snprintf(Buffer, sizeof(Buffer), "%p", P);
  return Buffer;
}

// A fixed-width 8-bit field: zero-terminated only when the text is shorter.
template <size_t N>
void Field(CHAR8 (&Out)[N], const std::string& Text) {
  // Zeroes the field first, then copies at most N bytes. "ABC" in an 8-byte field leaves five
  // NULs; a 10-byte text keeps its first 8 bytes and no terminator.
  std::memset(Out, 0, N);
  std::memcpy(Out, Text.data(), std::min(N, Text.size()));
}

// Bits of a mask, lowest first.
std::vector<UINT32> Bits(UINT32 Mask) {
  std::vector<UINT32> Out;
  // Walks all 32 bits, ending when the shifted bit falls off the top and becomes 0. A mask of 0x44
  // gives {0x4, 0x40}.
  for (UINT32 Bit = 1; Bit != 0; Bit <<= 1) {
    if ((Mask & Bit) != 0) Out.push_back(Bit);
  }
  return Out;
}

// The service's default parameters of one RAID level.
RAID_LEVEL_DESC DefaultLevel(UINT32 Level) {
  // Every level starts at 1 to 32 disks and the cases tighten that. RAID 10, 50 and 60 also allow
  // up to 256 disks and set BoundsMask 0x2. The cache, stripe, RLQ, SRL and attribute values below
  // are the same for every level.
  RAID_LEVEL_DESC D{};
  D.RAIDLevel = Level;
  D.MinDisks = 1;
  D.MaxDisks = 32;
  switch (Level) {
    case 0x4:  // RAID 1
      D.MinDisks = 2;
      D.MaxDisks = 2;
      break;
    case 0x40:  // RAID 5
      D.MinDisks = 3;
      break;
    case 0x80:  // RAID 6
      D.MinDisks = 4;
      break;
    case 0x800:  // RAID 10
      D.MinDisks = 4;
      D.MaxDisks = 256;
      D.BoundsMask = 0x2;
      break;
    case 0x2000:  // RAID 50
      D.MinDisks = 6;
      D.MaxDisks = 256;
      D.BoundsMask = 0x2;
      break;
    case 0x4000:  // RAID 60
      D.MinDisks = 8;
      D.MaxDisks = 256;
      D.BoundsMask = 0x2;
      break;
    default:
      break;
  }
  D.DefaultCachePolicy = 0x20000000 | 0x20 | 0x2;
  D.AvailableCachePolicy = 0x30000000 | 0x70 | 0x7 | 0x700;
  D.StripeSize = 0x80;
  D.AvailableStripeSize = 0xFF80;
  D.DefaultRLQ = 0x1;
  D.AvailableRLQ = 0x1;
  D.DefaultSRL = 0x1;
  D.AvailableSRL = 0x1;
  D.AvailableProtocols = 0x30;
  D.Attributes = 0x1 | 0x2;
  return D;
}

// Data disks of a level over N disks in Spans spans (0: the level does not
// fit that many disks).
UINT64 DataDisks(UINT32 Level, UINT32 N, UINT32 Spans) {
  // Counts the disks holding data. RAID 5 over 4 disks gives 3, RAID 6 over 5 gives 3, RAID 10
  // over 6 gives 3, and RAID 10 over an odd count gives 0.
  switch (Level) {
    case 0x4:
      return N == 2 ? 1 : 0;
    case 0x40:
      return N >= 3 ? N - 1 : 0;
    case 0x80:
      return N >= 4 ? N - 2 : 0;
    case 0x800:
      return N >= 4 && N % 2 == 0 ? N / 2 : 0;
    case 0x2000:
    // Each span gives up Parity disks and must keep at least two data disks. RAID 50 on 6 disks in
    // 2 spans has 3 disks per span, and 3 >= 1 + 2, so 6 - 2 = 4 data disks. In 3 spans each span
    // has only 2 disks, which gives 0.
    case 0x4000: {
      UINT32 Parity = Level == 0x2000 ? 1 : 2;
      if (Spans < 2 || N % Spans != 0 || N / Spans < Parity + 2) return 0;
      return UINT64(N - Spans * Parity);
    }
    default:
      // Any other level, RAID 0 included, uses every disk for data.
      return N;
  }
}

// The pass phrase field as the record carries it.
std::array<UINT8, RAID_PASSPHRASE_SIZE> Phrase(const std::vector<UINT8>& Bytes) {
  // Zero-pads or truncates to the record's field size, so phrases compare as the fixed field would
  // hold them. Trailing NULs make no difference, and bytes past the field are ignored.
  std::array<UINT8, RAID_PASSPHRASE_SIZE> Out{};
  std::memcpy(Out.data(), Bytes.data(), std::min<size_t>(Bytes.size(), Out.size()));
  return Out;
}

RaidKeySpec KeyOf(const RAID_KEY_RECORD& K) {
  RaidKeySpec Out;
  size_t Length = 0;
  while (Length < RAID_KEY_ID_SIZE && K.KeyID[Length] != 0) ++Length;
  Out.KeyId.assign(K.KeyID, Length);
  size_t End = RAID_PASSPHRASE_SIZE;
  while (End > 0 && K.Passphrase[End - 1] == 0) --End;
  Out.Passphrase.assign(K.Passphrase, K.Passphrase + End);
  Out.Mode = K.SecurityMode;
  return Out;
}

// A key record's own checks: a known mode the adapter can do, a pass phrase,
// and an id for a local key.
EFI_STATUS CheckKey(const RaidAdapterSpec& A, const RaidKeySpec& K) {
  // The order of the checks decides the status: an unknown mode is EFI_INVALID_PARAMETER before
  // the adapter's ZQM capability is looked at.
  if (K.Mode != RAID_KEY_MODE_LKM && K.Mode != RAID_KEY_MODE_ZQM) return EFI_INVALID_PARAMETER;
  if (K.Mode == RAID_KEY_MODE_ZQM && (A.Attributes & RAID_ADAPTER_ATTR_ZQM_CAPABLE) == 0) {
    return EFI_UNSUPPORTED;
  }
  if (K.Passphrase.empty()) return EFI_INVALID_PARAMETER;
  if (K.Mode == RAID_KEY_MODE_LKM && K.KeyId.empty()) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

// The bytes of a command's object: a rekey record for Rekey, a key record
// for Lock, an object record otherwise.
size_t ObjectSize(UINT32 Method) {
  // Execute copies this many bytes from Command->Object into the log, so the size has to follow
  // the method the caller used.
  if (Method == RAID_METHOD_REKEY) return sizeof(RAID_REKEY_RECORD);
  if (Method == RAID_METHOD_LOCK) return sizeof(RAID_KEY_RECORD);
  return sizeof(RAID_OBJECT_RECORD);
}

}  // namespace

// ---- Specs ----------------------------------------------------------------------

std::array<RaidRateSpec, RAID_RATE_COUNT> RaidAdapterSpec::DefaultRates() {
  // One entry per rate slot, in slot order. Only the patrol read rate is fixed, so Change refuses
  // a new value for it with EFI_WRITE_PROTECTED.
  return {RaidRateSpec{u"Rebuild Rate", true, 30}, RaidRateSpec{u"BGI Rate", true, 30},
          RaidRateSpec{u"Check Consistency Rate", true, 30},
          RaidRateSpec{u"Reconstruction Rate", true, 30},
          RaidRateSpec{u"Patrol Read Rate", false, 30}};
}

// Enclosures get device ids 0x20, 0x21, ... and tags "TSL0001", "TSL0002", .... Disks are listed
// enclosure by enclosure, slot 0 upward: Filled(2, 4) gives 8 disks, and disk 5 is enclosure 1,
// slot 1. An enclosure reports at least one slot even with no disks.
RaidControllerState RaidControllerState::Filled(size_t Enclosures, size_t DisksPerEnclosure) {
  RaidControllerState S;
  for (size_t E = 0; E < Enclosures; ++E) {
    RaidEnclosureSpec Enc;
    Enc.DeviceId = UINT32(0x20 + E);
    Enc.SlotCount = UINT8(std::max<size_t>(DisksPerEnclosure, 1));
    Enc.Position = UINT8(E);
    Enc.Port = UINT8(E);
    char Tag[32];
    std::snprintf(Tag, sizeof(Tag), "TSL%04zu", E + 1);
    Enc.ServiceTag = Tag;
    S.Enclosures.push_back(Enc);
    for (size_t D = 0; D < DisksPerEnclosure; ++D) {
      RaidDiskSpec Disk;
      Disk.Enclosure = E;
      Disk.Port = UINT8(E);
      Disk.Slot = UINT8(D);
      S.Disks.push_back(Disk);
    }
  }
  return S;
}

// ---- The EFIAPI table members ----------------------------------------------------

struct RaidService::Thunks {
  // Each entry point finds its controller through From and forwards the call with a flag saying
  // whether the main or the name interface was used. The reserved member always answers
  // EFI_UNSUPPORTED after logging.
  static EFI_STATUS EFIAPI Execute(RAID_MGMT_PROTOCOL* This, RAID_MGMT_COMMAND* Command,
                                   RAID_MGMT_RESPONSE* Response) {
    Controller* C = From(This);
    return C == nullptr ? EFI_INVALID_PARAMETER : C->Service->Execute(*C, false, Command, Response);
  }
  static EFI_STATUS EFIAPI Reserved(RAID_MGMT_PROTOCOL* This) {
    Controller* C = From(This);
    if (C != nullptr) C->Service->Reserved(*C, false);
    return EFI_UNSUPPORTED;
  }
  // FreeBuffer has no status to return, so any problem it sees becomes a note.
  static VOID EFIAPI FreeBuffer(RAID_MGMT_PROTOCOL* This, VOID* Buffer, UINT32 Count) {
    Controller* C = From(This);
    if (C != nullptr) C->Service->FreeBuffer(*C, false, Buffer, Count);
  }
  static EFI_STATUS EFIAPI NameExecute(RAID_MGMT_NAME_PROTOCOL* This, RAID_MGMT_COMMAND* Command,
                                       RAID_MGMT_RESPONSE* Response) {
    Controller* C = From(This);
    return C == nullptr ? EFI_INVALID_PARAMETER : C->Service->Execute(*C, true, Command, Response);
  }
  static EFI_STATUS EFIAPI NameReserved(RAID_MGMT_NAME_PROTOCOL* This) {
    Controller* C = From(This);
    if (C != nullptr) C->Service->Reserved(*C, true);
    return EFI_UNSUPPORTED;
  }
  static VOID EFIAPI NameFreeBuffer(RAID_MGMT_NAME_PROTOCOL* This, VOID* Buffer, UINT32 Count) {
    Controller* C = From(This);
    if (C != nullptr) C->Service->FreeBuffer(*C, true, Buffer, Count);
  }
};

// The pointer is compared with each live controller's table rather than read through. A table
// whose signature the destructor cleared also gives null.
RaidService::Controller* RaidService::From(RAID_MGMT_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  for (RaidService* S : Live()) {
    for (auto& C : S->Controllers_) {
      if (&C->Main.Table == This) return C->Main.Signature == kSignature ? C.get() : nullptr;
    }
  }
  return nullptr;
}

RaidService::Controller* RaidService::From(RAID_MGMT_NAME_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  for (RaidService* S : Live()) {
    for (auto& C : S->Controllers_) {
      if (&C->Name.Table == This) return C->Name.Signature == kSignature ? C.get() : nullptr;
    }
  }
  return nullptr;
}

// ---- Build and tear down ---------------------------------------------------------

RaidService::RaidService(Machine& Owner, RaidServiceConfig Config) : Owner_(Owner) {
  // Registered before anything is installed, so From finds these tables as soon as a caller can
  // reach them.
  Live().push_back(this);
  for (size_t N = 0; N < Config.Controllers.size(); ++N) {
    RaidControllerState& S = Config.Controllers[N];
    auto C = std::make_unique<Controller>();
    C->Service = this;
    C->Number = N;
    C->Adapter = S.Adapter;
    C->Enclosures = S.Enclosures;
    C->Key = S.Key;
    C->Revision = S.Revision;
    C->InstallName = S.NameInterface;
    for (const RaidFaultSpec& F : S.Faults) C->Faults.push_back({F, 0});
    std::string Tag = "raid" + std::to_string(N);
    // A configured key sets the adapter's has-key attribute and its mode byte, just as a Lock on
    // the adapter does at run time.
    if (C->Key) {
      C->Adapter.Attributes |= RAID_ADAPTER_ATTR_HAS_SECURITY_KEY;
      C->Adapter.SecurityMode = RaidModeByte(UINT8(C->Key->Mode));
    }
    for (size_t I = 0; I < S.Disks.size(); ++I) {
      Disk D;
      // Physical disk object ids are the disks' positions in the spec list.
      D.ObjectId = UINT32(I);
      D.Spec = S.Disks[I];
      // A disk that names a missing enclosure is noted and becomes a direct-attached disk rather
      // than stopping the build.
      if (D.Spec.Enclosure && *D.Spec.Enclosure >= C->Enclosures.size()) {
        Note(Tag + ": disk " + std::to_string(I) + " names enclosure " +
             std::to_string(*D.Spec.Enclosure) + ", which does not exist");
        D.Spec.Enclosure.reset();
      }
      if (D.Spec.DeviceId == 0) D.Spec.DeviceId = UINT32(I);
      // The default WWN is built from the controller and disk numbers: controller 1, disk 3 gives
      // 0x5000C50000000000 | 1 << 24 | 4 = 0x5000C50001000004.
      if (D.Spec.Wwn == 0) D.Spec.Wwn = 0x5000C50000000000ull | (UINT64(N) << 24) | (I + 1);
      // The default serial for controller 1, disk 3 is "TS01000003".
      if (D.Spec.Serial.empty()) {
        char Serial[48];
        std::snprintf(Serial, sizeof(Serial), "TS%02zu%06zu", N, I);
        D.Spec.Serial = Serial;
      }
      D.State = D.Spec.State;
      // A disk with a lock key id starts Locked and Foreign whatever state the spec gave. Lock
      // with its pass phrase, or SecureErase, frees it.
      if (D.Spec.LockKeyId) {
        D.SecureState = RAID_SECURE_STATE_LOCKED;
        D.State = RAID_STATE_FOREIGN;
      }
      C->Disks.push_back(std::move(D));
    }
    // The controller is added before its virtual disks are built. Ctl stays valid because moving
    // the unique_ptr does not move its target.
    Controller& Ctl = *C;
    Controllers_.push_back(std::move(C));
    // Virtual disks and hot spares go through the same rules as commands.
    std::vector<UINT32> VdIds;
    for (size_t V = 0; V < S.VirtualDisks.size(); ++V) {
      const RaidVirtualDiskSpec& Spec = S.VirtualDisks[V];
      std::vector<UINT32> Pds;
      for (size_t Index : Spec.Disks) Pds.push_back(UINT32(Index));
      UINT32 Id = 0;
      // Spec virtual disks go through CreateVd without a record, so they meet the same level,
      // disk-count and capacity checks as a Create command. A secured one is then passed to
      // SecureVd, which needs the controller key.
      EFI_STATUS Status = CreateVd(Ctl, Pds, nullptr, &Spec, &Id);
      if (!EFI_ERROR(Status) && Spec.Secured) Status = SecureVd(Ctl, *FindVd(Ctl, Id));
      if (EFI_ERROR(Status)) {
        Note(Tag + ": virtual disk " + std::to_string(V) + " cannot be built: " + Hex(Status));
        // A virtual disk that cannot be built is noted, and its slot still gets an entry,
        // 0xFFFFFFFF. That keeps the indices of later entries lined up with the spec list for the
        // hot spares.
        Id = 0xFFFFFFFF;
      }
      VdIds.push_back(Id);
    }
    for (const RaidHotSpareSpec& H : S.HotSpares) {
      std::vector<UINT32> Vds;
      // Hot spares name virtual disks by their index in the spec. An index past the list is passed
      // on as 0xFFFFFFFF.
      for (size_t V : H.VirtualDisks) Vds.push_back(V < VdIds.size() ? VdIds[V] : 0xFFFFFFFF);
      EFI_STATUS Status = SetHotspare(Ctl, UINT32(H.Disk), H.Kind, Vds);
      if (EFI_ERROR(Status)) {
        Note(Tag + ": hot spare disk " + std::to_string(H.Disk) + " cannot be set: " + Hex(Status));
      }
    }
    // Both tables report the same revision and point back to this controller. The name table is
    // filled even when it is not installed.
    Ctl.Main.Table.Execute = Thunks::Execute;
    Ctl.Main.Table.Reserved = Thunks::Reserved;
    Ctl.Main.Table.FreeBuffer = Thunks::FreeBuffer;
    Ctl.Main.Table.Revision = Ctl.Revision;
    Ctl.Main.Signature = kSignature;
    Ctl.Main.Owner = &Ctl;
    Ctl.Name.Table.Execute = Thunks::NameExecute;
    Ctl.Name.Table.Reserved = Thunks::NameReserved;
    Ctl.Name.Table.FreeBuffer = Thunks::NameFreeBuffer;
    Ctl.Name.Table.Revision = Ctl.Revision;
    Ctl.Name.Signature = kSignature;
    Ctl.Name.Owner = &Ctl;
    // An unset (zero) device number becomes 0x18 plus the controller's index.
    UINT8 Device = S.PciDevice != 0 ? S.PciDevice : UINT8(0x18 + N);
    Ctl.Path = dp::Join({dp::PciRoot(), dp::Pci(Device, S.PciFunction)});
    std::vector<std::pair<const EFI_GUID*, void*>> Pairs = {
        {&gEfiDevicePathProtocolGuid, dp::AsPath(Ctl.Path)},
        {&gRaidMgmtProtocolGuid, &Ctl.Main.Table}};
    if (Ctl.InstallName) Pairs.push_back({&gRaidMgmtNameProtocolGuid, &Ctl.Name.Table});
    // A refused install leaves Handle null, which the destructor checks before uninstalling.
    if (EFI_ERROR(Owner_.Handles().InstallMultipleProtocolInterfaces(&Ctl.Handle, Pairs))) {
      Note(Tag + ": the machine refused the install");
      Ctl.Handle = nullptr;
    }
  }
}

RaidService::~RaidService() {
  for (auto& C : Controllers_) {
    // Handles and pool memory are touched only while the machine is booted. The signatures are
    // cleared and the registry entry is removed either way.
    if (Owner_.Booted()) {
      if (C->Handle != nullptr) {
        std::vector<std::pair<const EFI_GUID*, void*>> Pairs = {
            {&gEfiDevicePathProtocolGuid, dp::AsPath(C->Path)},
            {&gRaidMgmtProtocolGuid, &C->Main.Table}};
        if (C->InstallName) Pairs.push_back({&gRaidMgmtNameProtocolGuid, &C->Name.Table});
        Owner_.Handles().UninstallMultipleProtocolInterfaces(C->Handle, Pairs);
      }
      // Answers without a whole record are the service's to take back; the
      // others stay in the pool, where the machine's leak report shows them.
      for (Answer& A : C->Answers) {
        // Answers whose reported size held no whole record (Count 0) are freed here. Answers with
        // records stay allocated.
        if (A.Count == 0) FreeAnswer(A);
      }
    }
    C->Main.Signature = 0;
    C->Name.Signature = 0;
  }
  auto& Devices = Live();
  // Once removed from the registry, this service's tables are no longer found by From.
  Devices.erase(std::remove(Devices.begin(), Devices.end(), this), Devices.end());
}

void RaidService::AddFault(size_t Controller, RaidFaultSpec Fault) {
  // A new switch starts with Seen at 0, so its At counts matching calls from now on.
  Controllers_[Controller]->Faults.push_back({Fault, 0});
}

void RaidService::ClearFaults(size_t Controller) {
  Controllers_[Controller]->Faults.clear();
}

// Hands over the findings and leaves the list empty.
std::vector<std::string> RaidService::TakeFindings() {
  std::vector<std::string> Out;
  Out.swap(Findings_);
  return Out;
}

// One line for each answer still out, with the record count that FreeBuffer expects for it.
std::vector<std::string> RaidService::Outstanding() const {
  std::vector<std::string> Out;
  for (const auto& C : Controllers_) {
    for (const Answer& A : C->Answers) {
      if (A.Count == 0) continue;
      Out.push_back("raid" + std::to_string(C->Number) + ": " + A.What + ", " +
                    std::to_string(A.Count) + " record(s), not handed back");
    }
  }
  return Out;
}

// Frees every block of every answer, with or without records, and forgets them. A later FreeBuffer
// of one of those addresses is no longer recognized as an answer.
void RaidService::ReleaseOutstanding() {
  for (auto& C : Controllers_) {
    for (Answer& A : C->Answers) FreeAnswer(A);
    C->Answers.clear();
  }
}

// ---- Names for the log -----------------------------------------------------------

const char* RaidService::MethodName(UINT32 Method) {
  switch (Method) {
    case RAID_METHOD_GET:
      return "Get";
    case RAID_METHOD_DELETE:
      return "Delete";
    case RAID_METHOD_CREATE:
      return "Create";
    case RAID_METHOD_CHANGE:
      return "Change";
    case RAID_METHOD_IMPORT:
      return "Import";
    case RAID_METHOD_CLEAR:
      return "Clear";
    case RAID_METHOD_CHECK:
      return "Check";
    case RAID_METHOD_IDENTIFY:
      return "Identify";
    case RAID_METHOD_INIT:
      return "Init";
    case RAID_METHOD_EXPORT_LOG:
      return "ExportLog";
    case RAID_METHOD_DISCARD_CACHE:
      return "DiscardCache";
    case RAID_METHOD_LOCK:
      return "Lock";
    case RAID_METHOD_SECURE_ERASE:
      return "SecureErase";
    case RAID_METHOD_REKEY:
      return "Rekey";
    case RAID_METHOD_GET_KEY_ID:
      return "GetKeyID";
    case RAID_METHOD_GET_VALID_RAID_LEVELS:
      return "GetValidRAIDLevels";
    case RAID_METHOD_GET_AVAILABLE_PDS:
      return "GetAvailablePhysicalDisks";
    case RAID_METHOD_GET_DHS_DISKS:
      return "GetDHSDisks";
    case RAID_METHOD_GET_FOREIGN:
      return "GetForeign";
    case RAID_METHOD_GET_BOUNDS:
      return "GetBounds";
    case RAID_METHOD_SORT_PDS:
      return "SortPDs";
    case RAID_METHOD_GET_RECONFIG_CAPS:
      return "GetReconfigCaps";
    default:
      return nullptr;
  }
}

const char* RaidService::ObjectTypeName(UINT32 Type) {
  switch (Type) {
    case RAID_OBJECT_ADAPTER:
      return "Adapter";
    case RAID_OBJECT_CONNECTOR:
      return "Connector";
    case RAID_OBJECT_ENCLOSURE:
      return "Enclosure";
    case RAID_OBJECT_PD:
      return "Physical Disk";
    case RAID_OBJECT_VD:
      return "Logical Disk";
    case RAID_OBJECT_BATTERY:
      return "Battery";
    default:
      return nullptr;
  }
}

namespace {
// The block as logged (its bytes are not aligned for the structure).
RAID_MGMT_COMMAND BlockOf(const std::array<UINT8, sizeof(RAID_MGMT_COMMAND)>& Bytes) {
  // The block is copied out because the stored bytes carry no alignment guarantee for the
  // structure.
  RAID_MGMT_COMMAND Cmd;
  std::memcpy(&Cmd, Bytes.data(), sizeof(Cmd));
  return Cmd;
}
}  // namespace

UINT32 RaidService::Command::Revision() const {
  return BlockOf(Block).Revision;
}
UINT32 RaidService::Command::Method() const {
  return BlockOf(Block).Command;
}
UINT32 RaidService::Command::ObjectType() const {
  return BlockOf(Block).ObjectType;
}
UINT32 RaidService::Command::OidCount() const {
  return BlockOf(Block).OidCount;
}

// A ".name" tag marks the name interface, and unknown methods and types are shown in hex.
// "oids=NULL" means a non-zero count whose list was not logged, because it was null or longer than
// kMaxOids.
std::string RaidService::Describe(const Command& C) {
  std::string Line = "raid" + std::to_string(C.Controller) + (C.NameInterface ? ".name " : " ");
  if (C.NullBlock) {
    Line += "(no command)";
  } else {
    const char* Method = MethodName(C.Method());
    const char* Type = ObjectTypeName(C.ObjectType());
    Line += Method != nullptr ? std::string(Method) : "method " + Hex(C.Method());
    Line += " ";
    Line += Type != nullptr ? std::string(Type) : "type " + Hex(C.ObjectType());
    Line += " rev=" + std::to_string(C.Revision());
    if (C.OidCount() != 0) {
      Line += " oids=";
      if (C.Oids.empty()) Line += "NULL";
      for (size_t I = 0; I < C.Oids.size(); ++I) {
        Line += (I == 0 ? "" : ",") + std::to_string(C.Oids[I]);
      }
    }
    if (!C.Object.empty()) Line += " object=" + std::to_string(C.Object.size());
  }
  Line += " -> " + Hex(C.Status);
  // Sizes are logged only for successful calls that had a command block.
  if (!EFI_ERROR(C.Status) && !C.NullBlock) {
    if (C.NullData) {
      Line += " data=NULL size=" + std::to_string(C.ResponseSize);
    } else if (C.ResponseSize != 0) {
      Line += " size=" + std::to_string(C.ResponseSize);
    }
  }
  if (C.Injected) Line += " (injected)";
  return Line;
}

// ---- Execute and FreeBuffer -------------------------------------------------------

void RaidService::Reserved(Controller& C, bool NameInterface) {
  Note("raid" + std::to_string(C.Number) + (NameInterface ? ".name" : "") +
       ": the reserved second member was called");
}

EFI_STATUS RaidService::Execute(Controller& C, bool NameInterface, RAID_MGMT_COMMAND* Cmd,
                                RAID_MGMT_RESPONSE* Response) {
  // The command is logged before anything is checked, so refused and faulted calls also appear in
  // Commands_. Finish writes the final status into that entry by index.
  Command Log;
  Log.Controller = C.Number;
  Log.NameInterface = NameInterface;
  Log.NullBlock = Cmd == nullptr;
  if (Cmd != nullptr) {
    std::memcpy(Log.Block.data(), Cmd, sizeof(*Cmd));
    // OIDs are copied for the log only when the pointer is set and the count is within kMaxOids.
    if (Cmd->Oids != nullptr && Cmd->OidCount <= kMaxOids) {
      Log.Oids.assign(Cmd->Oids, Cmd->Oids + Cmd->OidCount);
    }
    // The object is copied for the log with the size its method implies.
    if (Cmd->Object != nullptr) {
      const UINT8* Bytes = static_cast<const UINT8*>(Cmd->Object);
      Log.Object.assign(Bytes, Bytes + ObjectSize(Cmd->Command));
    }
  }
  size_t Index = Commands_.size();
  Commands_.push_back(std::move(Log));
  auto Finish = [&](EFI_STATUS Status) {
    Commands_[Index].Status = Status;
    return Status;
  };

  // The fault switch this call matches and fires, if any.
  FaultState* Fired = nullptr;
  // Every switch that matches the interface, method and type counts the call, even after an
  // earlier switch has fired. Only the first switch that is due fires. With At 3, a switch fires
  // on the third matching call, or, with From set, on every call from the third on.
  if (Cmd != nullptr) {
    for (FaultState& F : C.Faults) {
      if (F.Spec.NameInterface != NameInterface) continue;
      if (F.Spec.Command && *F.Spec.Command != Cmd->Command) continue;
      if (F.Spec.ObjectType && *F.Spec.ObjectType != Cmd->ObjectType) continue;
      ++F.Seen;
      if (Fired == nullptr && (F.Seen == F.Spec.At || (F.Spec.From && F.Seen >= F.Spec.At))) {
        Fired = &F;
      }
    }
  }
  // A status fault answers before the null and revision checks, so it fires even on a call with no
  // response block.
  if (Fired != nullptr && Fired->Spec.What == RaidFaultSpec::Kind::Status) {
    Commands_[Index].Injected = true;
    return Finish(Fired->Spec.Status);
  }
  if (Cmd == nullptr || Response == nullptr) return Finish(EFI_INVALID_PARAMETER);
  // Revisions above RAID_COMMAND_REVISION_SECURE are unknown. Lock and Rekey also need at least
  // that revision.
  if (Cmd->Revision > RAID_COMMAND_REVISION_SECURE) return Finish(EFI_UNSUPPORTED);
  if (Cmd->OidCount != 0 && (Cmd->Oids == nullptr || Cmd->OidCount > kMaxOids)) {
    return Finish(EFI_INVALID_PARAMETER);
  }

  Answer A;
  A.NameInterface = NameInterface;
  const char* Method = MethodName(Cmd->Command);
  const char* Type = ObjectTypeName(Cmd->ObjectType);
  // This text names the answer in later notes, for example "answer to command #4 (Get Physical
  // Disk)".
  A.What = "answer to command #" + std::to_string(Index) + " (" +
           (Method != nullptr ? Method : Hex(Cmd->Command)) + " " +
           (Type != nullptr ? Type : Hex(Cmd->ObjectType)) + ")";
  bool IsText = false;
  EFI_STATUS Status = EFI_UNSUPPORTED;
  // The name interface serves only Get on the adapter; anything else answers EFI_UNSUPPORTED.
  if (NameInterface) {
    // The name interface answers the adapter and nothing else.
    if (Cmd->Command == RAID_METHOD_GET && Cmd->ObjectType == RAID_OBJECT_ADAPTER) {
      Status = Get(C, *Cmd, &A);
    }
  } else {
    switch (Cmd->Command) {
      case RAID_METHOD_GET:
        Status = Get(C, *Cmd, &A);
        break;
      case RAID_METHOD_GET_KEY_ID:
        Status = Cmd->ObjectType == RAID_OBJECT_ADAPTER ? GetKeyId(C, &A) : EFI_UNSUPPORTED;
        // GetKeyID answers with text rather than records, which changes how Size and the hand-back
        // count are worked out below.
        IsText = true;
        break;
      case RAID_METHOD_CREATE:
        Status = Create(C, *Cmd);
        break;
      case RAID_METHOD_DELETE:
        Status = Delete(C, *Cmd);
        break;
      case RAID_METHOD_CLEAR:
        Status = Clear(C, *Cmd);
        break;
      case RAID_METHOD_SECURE_ERASE:
        Status = SecureErase(C, *Cmd);
        break;
      case RAID_METHOD_CHANGE:
        Status = Change(C, *Cmd);
        break;
      case RAID_METHOD_LOCK:
        Status = Lock(C, *Cmd);
        break;
      case RAID_METHOD_REKEY:
        Status = Rekey(C, *Cmd);
        break;
      default:
        Status = EFI_UNSUPPORTED;
        break;
    }
  }
  // On failure the partly built answer is freed and the response block is left as the caller had
  // it.
  if (EFI_ERROR(Status)) {
    FreeAnswer(A);
    return Finish(Status);
  }

  UINT32 Size = 0;
  // A record answer is Count * RAID_RECORD_SIZE bytes. A text answer is its allocation including
  // the NUL: key id "K1" gives 3.
  if (A.Data != nullptr) Size = IsText ? UINT32(A.Blocks[0].Size) : A.Count * RAID_RECORD_SIZE;
  bool NullData = false;
  if (Fired != nullptr) {
    Commands_[Index].Injected = true;
    // ShortSize reports fewer bytes than were built. The block itself is unchanged.
    if (Fired->Spec.What == RaidFaultSpec::Kind::ShortSize) {
      Size = Fired->Spec.Size;
    } else if (Fired->Spec.What == RaidFaultSpec::Kind::LongSize) {
      // For records, LongSize grows the block through Stale so that the claimed bytes exist, and
      // answers EFI_OUT_OF_RESOURCES if that fails. A text answer just reports the larger size.
      if (!IsText && Fired->Spec.Size > Size && !Stale(A, Size, Fired->Spec.Size)) {
        FreeAnswer(A);
        return Finish(EFI_OUT_OF_RESOURCES);
      }
      Size = Fired->Spec.Size;
    } else if (Fired->Spec.What == RaidFaultSpec::Kind::NullData) {
      // The call succeeds with Size set and Data null, and the built answer is freed.
      NullData = true;
    } else if (A.Data != nullptr && !IsText) {
      // The arrays stay allocated (they go with the answer); only the
      // records stop pointing at them.
      auto* Records = static_cast<RAID_OBJECT_RECORD*>(A.Data);
      // Adapter records lose their level table, disks their virtual-disk list and virtual disks
      // their member list. The counts stay as built.
      for (UINT32 I = 0; I < A.Count; ++I) {
        if (Records[I].ObjectType == RAID_OBJECT_ADAPTER) {
          Records[I].Adapter.RAIDLevelParams.Set(nullptr);
        } else if (Records[I].ObjectType == RAID_OBJECT_PD) {
          Records[I].Pd.VDs.Set(nullptr);
        } else if (Records[I].ObjectType == RAID_OBJECT_VD) {
          Records[I].Vd.PDs.Set(nullptr);
        }
      }
    }
  }
  // The response is zeroed first, so only Size and Data carry values.
  std::memset(Response, 0, sizeof(*Response));
  Response->Size = Size;
  // With no data, as from a Create, a Get that matched nothing, a connector or battery Get, or a
  // NullData fault, nothing is recorded as out.
  if (NullData || A.Data == nullptr) {
    FreeAnswer(A);
    Commands_[Index].NullData = NullData;
  } else {
    Response->Data = A.Data;
    // The caller hands records back by the count Size gives; a text as one.
    A.Count = IsText ? 1 : RaidRecordCount(Size);
    // The checksum is taken at hand-out so that FreeBuffer can tell whether the caller wrote into
    // any block of the answer.
    A.Crc = Checksum(A);
    // Every controller's list is searched, since the reused address may have belonged to another
    // controller's answer.
    for (auto& Other : Controllers_) {
      for (auto It = Other->Answers.begin(); It != Other->Answers.end();) {
        // A block of an answer with no whole record that the pool reused.
        It = It->Count == 0 && It->Data == A.Data ? Other->Answers.erase(It) : It + 1;
      }
    }
    // The address is also dropped from Returned_, so handing back the new answer is not taken for
    // a second hand-back.
    Returned_.erase(std::remove_if(Returned_.begin(), Returned_.end(),
                                   [&](const auto& R) { return R.first == A.Data; }),
                    Returned_.end());
    C.Answers.push_back(std::move(A));
  }
  Commands_[Index].ResponseSize = Size;
  return Finish(EFI_SUCCESS);
}

// A known answer is removed and freed even when the interface, the count or the contents are
// wrong; those only raise notes. Unknown live pool blocks go to TakeBackCopy. Other addresses are
// looked up in Returned_ to tell a second hand-back from a pointer this controller never gave out.
void RaidService::FreeBuffer(Controller& C, bool NameInterface, VOID* Buffer, UINT32 Count) {
  std::string Tag = "raid" + std::to_string(C.Number) + (NameInterface ? ".name" : "") +
                    " FreeBuffer(" + (Buffer == nullptr ? "NULL" : Pointer(Buffer)) + ", " +
                    std::to_string(Count) + ")";
  if (Buffer == nullptr) {
    Note(Tag + ": NULL is no answer");
    return;
  }
  auto It = std::find_if(C.Answers.begin(), C.Answers.end(),
                         [&](const Answer& A) { return A.Data == Buffer; });
  if (It == C.Answers.end()) {
    if (Owner_.Pool().IsLiveBlock(Buffer)) {
      TakeBackCopy(Tag, Buffer, Count);
      return;
    }
    auto Back = std::find_if(Returned_.begin(), Returned_.end(),
                             [&](const auto& R) { return R.first == Buffer; });
    if (Back != Returned_.end()) {
      Note(Tag + ": handed back a second time (" + Back->second + ")");
    } else {
      Note(Tag + ": not an answer of this controller");
    }
    return;
  }
  Answer A = std::move(*It);
  C.Answers.erase(It);
  if (A.NameInterface != NameInterface) {
    Note(Tag + ": the " + A.What + " came from the " +
         (A.NameInterface ? "name interface" : "management interface"));
  }
  // Count must equal A.Count. For a ShortSize answer that is the count RaidRecordCount gave for
  // the reported size, not the number of records built.
  if (Count != A.Count) {
    Note(Tag + ": the " + A.What + " holds " + std::to_string(A.Count) + " record(s)");
  }
  if (Checksum(A) != A.Crc) {
    Note(Tag + ": the caller wrote into the " + A.What);
  }
  // The address is kept with its description so that a second FreeBuffer of it can name the
  // answer.
  Returned_.emplace_back(A.Data, A.What);
  FreeAnswer(A);
}

// A caller may hand back a record array it built itself from pool memory
// (a copy of one of our records with its own texts): FreeBuffer frees it as
// firmware does, the records' texts and arrays with it. Each of those must
// be a pool block of its own and no part of an answer still out.
void RaidService::TakeBackCopy(const std::string& Tag, VOID* Buffer, UINT32 Count) {
  // The block size comes from the pool's live list. It stays 0 when the address is not found
  // there, and the check below then refuses.
  UINTN Size = 0;
  for (const Pool::BlockInfo& B : Owner_.Pool().LiveBlocks()) {
    if (B.Address == Buffer) Size = B.Size;
  }
  // Handing back 2 records needs a block of at least 2 * sizeof(RAID_OBJECT_RECORD) bytes. A
  // smaller block, or a Count of 0, is noted and nothing is freed.
  if (Count == 0 || Size < UINTN(Count) * sizeof(RAID_OBJECT_RECORD)) {
    Note(Tag + ": a pool block of " + std::to_string(Size) + " bytes is not " +
         std::to_string(Count) + " record(s)");
    return;
  }
  // Finds the answer, of any controller, that owns a block starting exactly at P.
  auto InAnswer = [&](const VOID* P) -> const Answer* {
    for (const auto& Ctl : Controllers_) {
      for (const Answer& A : Ctl->Answers) {
        for (const Block& B : A.Blocks) {
          if (B.Address == P) return &A;
        }
      }
    }
    return nullptr;
  };
  std::vector<VOID*> Parts;
  auto* Records = static_cast<RAID_OBJECT_RECORD*>(Buffer);
  for (UINT32 I = 0; I < Count; ++I) {
    RAID_OBJECT_RECORD& R = Records[I];
    // Every record contributes its name and FQDD. An adapter adds its firmware version, level
    // table and rate names; a disk adds its virtual-disk list; a virtual disk adds its disk list.
    std::vector<VOID*> Pointers = {R.Name.Get(), R.FQDD.Get()};
    if (R.ObjectType == RAID_OBJECT_ADAPTER) {
      Pointers.push_back(R.Adapter.FirmwareVersion.Get());
      Pointers.push_back(R.Adapter.RAIDLevelParams.Get());
      for (const RAID_RATE& Rate : R.Adapter.Rates) Pointers.push_back(Rate.Name.Get());
    } else if (R.ObjectType == RAID_OBJECT_PD) {
      Pointers.push_back(R.Pd.VDs.Get());
    } else if (R.ObjectType == RAID_OBJECT_VD) {
      Pointers.push_back(R.Vd.PDs.Get());
    }
    for (VOID* P : Pointers) {
      // A pointer shared by several records is freed once. A pointer into an outstanding answer,
      // or one to no pool block, is noted and left alone, while the rest of the copy is still
      // freed.
      if (P == nullptr || std::find(Parts.begin(), Parts.end(), P) != Parts.end()) continue;
      if (const Answer* A = InAnswer(P)) {
        Note(Tag + ": record " + std::to_string(I) + " points into the " + A->What);
      } else if (!Owner_.Pool().IsLiveBlock(P)) {
        Note(Tag + ": record " + std::to_string(I) + " points at " + Pointer(P) +
             ", no pool block");
      } else {
        Parts.push_back(P);
      }
    }
  }
  // The parts are freed before the array that pointed to them, and the hand-back is recorded in
  // TakenBack_.
  for (VOID* P : Parts) Owner_.BootServices()->FreePool(P);
  Owner_.BootServices()->FreePool(Buffer);
  TakenBack_.push_back(Tag + ": took back " + std::to_string(Count) + " caller-built record(s)");
}

// ---- Answers ----------------------------------------------------------------------

VOID* RaidService::Allocate(UINTN Size, Answer* A) {
  // Every block is zeroed and listed in the answer, so FreeAnswer and Checksum cover it. Null on
  // allocation failure, which the callers turn into EFI_OUT_OF_RESOURCES.
  VOID* P = nullptr;
  if (EFI_ERROR(Owner_.BootServices()->AllocatePool(EfiBootServicesData, Size, &P))) {
    return nullptr;
  }
  std::memset(P, 0, Size);
  A->Blocks.push_back({P, Size});
  return P;
}

// A stale record count: the data block grows to Claimed bytes, the bytes
// past the Built ones 0xFF, as a controller leaves a buffer it counted more
// records into than it filled. False when out of memory.
bool RaidService::Stale(Answer& A, UINT32 Built, UINT32 Claimed) {
  VOID* Grown = nullptr;
  if (EFI_ERROR(Owner_.BootServices()->AllocatePool(EfiBootServicesData, Claimed, &Grown))) {
    return false;
  }
  // The built bytes are copied over the 0xFF fill. With Built at two records' bytes and Claimed at
  // three, the third record is all 0xFF.
  std::memset(Grown, 0xFF, Claimed);
  if (A.Data != nullptr) {
    std::memcpy(Grown, A.Data, Built);
    Owner_.BootServices()->FreePool(A.Data);
    // Blocks[0] is the data block, since Get allocates the record array first. With no data, the
    // grown block is inserted first so that this still holds.
    A.Blocks[0] = {Grown, Claimed};
  } else {
    A.Blocks.insert(A.Blocks.begin(), Block{Grown, Claimed});
  }
  A.Data = Grown;
  return true;
}

CHAR16* RaidService::Text(const std::u16string& Text, Answer* A) {
  // The size includes the terminator: u"Rebuild Rate" (12 units) takes 26 bytes.
  UINTN Size = (Text.size() + 1) * sizeof(CHAR16);
  auto* P = static_cast<CHAR16*>(Allocate(Size, A));
  if (P != nullptr) std::memcpy(P, Text.c_str(), Size);
  return P;
}

// Every block is freed and Data cleared; Count and What are kept.
void RaidService::FreeAnswer(Answer& A) {
  for (const Block& B : A.Blocks) Owner_.BootServices()->FreePool(B.Address);
  A.Blocks.clear();
  A.Data = nullptr;
}

UINT32 RaidService::Checksum(const Answer& A) const {
  UINT32 Crc = 0;
  // Each block contributes its CRC-32 plus its size through XOR, so a change in a block's contents
  // or in the block list changes the sum. The XOR makes the order of the blocks irrelevant.
  for (const Block& B : A.Blocks) Crc ^= Machine::Crc32(B.Address, B.Size) + UINT32(B.Size);
  return Crc;
}

// Index 0 gives "Enclosure.Internal.0-1:" followed by the adapter's FQDD.
std::u16string RaidService::EnclosureFqdd(const Controller& C, size_t Index) const {
  return u"Enclosure.Internal.0-" + Utf16Of(std::to_string(Index + 1)) + u":" + C.Adapter.Fqdd;
}

// Slot 3 in enclosure 0 gives "Disk.Bay.3:Enclosure.Internal.0-1:" plus the adapter FQDD. A direct
// disk in slot 3 on port 1 gives "Disk.Direct.3-1:" plus the adapter FQDD.
std::u16string RaidService::DiskFqdd(const Controller& C, const Disk& D) const {
  if (D.Spec.Enclosure) {
    return u"Disk.Bay." + Utf16Of(std::to_string(D.Spec.Slot)) + u":" +
           EnclosureFqdd(C, *D.Spec.Enclosure);
  }
  return u"Disk.Direct." + Utf16Of(std::to_string(D.Spec.Slot)) + u"-" +
         Utf16Of(std::to_string(D.Spec.Port)) + u":" + C.Adapter.Fqdd;
}

// Fills one zeroed record and allocates its texts and arrays into A. It returns false on an
// allocation failure or an unknown type; Get turns that into EFI_OUT_OF_RESOURCES, and Execute
// frees the partial answer.
bool RaidService::Record(Controller& C, UINT32 Type, size_t Index, RAID_OBJECT_RECORD* R,
                         Answer* A) {
  std::memset(R, 0, sizeof(*R));
  R->ObjectType = Type;
  R->ObjVersion = C.Adapter.ObjVersion;
  // The name is optional, while the FQDD is always written.
  auto Texts = [&](const std::optional<std::u16string>& Name, const std::u16string& Fqdd) {
    if (Name) {
      CHAR16* P = Text(*Name, A);
      if (P == nullptr) return false;
      R->Name.Set(P);
    }
    CHAR16* F = Text(Fqdd, A);
    if (F == nullptr) return false;
    R->FQDD.Set(F);
    return true;
  };
  switch (Type) {
    case RAID_OBJECT_ADAPTER: {
      const RaidAdapterSpec& S = C.Adapter;
      RAID_ADAPTER_FIELDS& F = R->Adapter;
      R->ObjectID = 0;
      if (!Texts(S.Name, S.Fqdd)) return false;
      F.WWN = S.Wwn;
      F.SubdeviceID = S.SubDeviceId;
      F.SubvendorID = S.SubVendorId;
      F.DeviceID = S.DeviceId;
      F.VendorID = S.VendorId;
      F.Bus = S.Bus;
      F.Device = S.Device;
      F.Function = S.Function;
      // The index is shifted up one bit, with RAID_ADAPTER_EMBEDDED or-ed in for an embedded
      // adapter.
      F.EmbeddedAndIndex = (S.Index << 1) | (S.Embedded ? RAID_ADAPTER_EMBEDDED : 0);
      F.SupportedRAIDLevels = S.SupportedRaidLevels;
      F.SupportedDiskProtocols = S.SupportedProtocols;
      F.Attributes = S.Attributes;
      F.MaxLDs = S.MaxLds;
      F.MaxPDsPerSpan = S.MaxPdsPerSpan;
      F.MaxSpansPerLD = S.MaxSpansPerLd;
      if (S.FirmwareVersion) {
        CHAR16* P = Text(*S.FirmwareVersion, A);
        if (P == nullptr) return false;
        F.FirmwareVersion.Set(P);
      }
      // One descriptor per supported level bit, lowest first, and S.Levels[I] replaces the default
      // for the I-th set bit. With mask 0x44 and one custom entry, RAID 1 gets the custom entry
      // and RAID 5 gets DefaultLevel.
      std::vector<UINT32> Levels = Bits(S.SupportedRaidLevels);
      if (!Levels.empty()) {
        auto* D =
            static_cast<RAID_LEVEL_DESC*>(Allocate(Levels.size() * sizeof(RAID_LEVEL_DESC), A));
        if (D == nullptr) return false;
        for (size_t I = 0; I < Levels.size(); ++I) {
          D[I] = I < S.Levels.size() ? S.Levels[I] : DefaultLevel(Levels[I]);
        }
        F.RAIDLevelParams.Set(D);
      }
      F.SecurityMode = S.SecurityMode;
      F.UncertifiedMode = S.UncertifiedMode;
      F.LoadBalanceMode = S.LoadBalanceMode;
      F.LearnMode = S.LearnMode;
      F.CheckConsistencyMode = S.CheckConsistencyMode;
      F.PatrolReadMode = S.PatrolReadMode;
      F.CopyBackMode = S.CopyBackMode;
      for (size_t I = 0; I < RAID_RATE_COUNT; ++I) {
        const RaidRateSpec& Rate = S.Rates[I];
        // A slot with no name stays zero in the record, and Change skips such slots too.
        if (Rate.Name.empty()) continue;
        CHAR16* P = Text(Rate.Name, A);
        if (P == nullptr) return false;
        F.Rates[I].Name.Set(P);
        F.Rates[I].EditableAndValue = RaidRateByte(Rate.Editable, Rate.Value);
      }
      F.CapableSpeeds = S.CapableSpeeds;
      return true;
    }
    case RAID_OBJECT_ENCLOSURE: {
      const RaidEnclosureSpec& S = C.Enclosures[Index];
      RAID_ENCLOSURE_FIELDS& F = R->Enclosure;
      R->ObjectID = UINT32(Index);
      // Enclosure index 0 is called "Backplane 1".
      if (!Texts(u"Backplane " + Utf16Of(std::to_string(Index + 1)), EnclosureFqdd(C, Index))) {
        return false;
      }
      F.DeviceID = S.DeviceId;
      F.SlotCount = S.SlotCount;
      F.Position = S.Position;
      F.MultipathAndPort = UINT8((S.Port << 1) | (S.Multipath ? RAID_ENCLOSURE_MULTIPATH : 0));
      F.EMMCount = S.EmmCount;
      F.FanCount = S.FanCount;
      F.PSUCount = S.PsuCount;
      F.TempProbeCount = S.TempProbeCount;
      Field(F.ServiceTag, S.ServiceTag);
      Field(F.AssetTag, S.AssetTag);
      Field(F.Revision, S.Revision);
      return true;
    }
    case RAID_OBJECT_PD: {
      const Disk& D = C.Disks[Index];
      RAID_PD_FIELDS& F = R->Pd;
      R->ObjectID = D.ObjectId;
      // Enclosure 0, slot 4 gives "Physical Disk 0:0:4"; a direct disk in slot 4 gives "Physical
      // Disk 0:-:4".
      std::u16string Name = u"Physical Disk 0:" +
                            Utf16Of(D.Spec.Enclosure ? std::to_string(*D.Spec.Enclosure) : "-") +
                            u":" + Utf16Of(std::to_string(D.Spec.Slot));
      if (!Texts(Name, DiskFqdd(C, D))) return false;
      F.DeviceID = D.Spec.DeviceId;
      // A direct disk reports 0xFFFFFFFF as its enclosure object and RAID_NO_ENCLOSURE as the
      // enclosure's device id.
      F.EnclosureObjectID = D.Spec.Enclosure ? UINT32(*D.Spec.Enclosure) : 0xFFFFFFFF;
      F.EnclosureDeviceID =
          D.Spec.Enclosure ? C.Enclosures[*D.Spec.Enclosure].DeviceId : RAID_NO_ENCLOSURE;
      F.Size = D.Spec.Size;
      F.UsedSize = D.Used;
      // CreateVd keeps Used at or below Size, because each share is at most the smallest free
      // space among the chosen disks.
      F.FreeSize = D.Spec.Size - D.Used;
      F.State = D.State;
      F.WWN = D.Spec.Wwn;
      F.Protocol = D.Spec.Protocol;
      F.Port = D.Spec.Port;
      F.Slot = D.Spec.Slot;
      F.Hotspare = D.Hotspare;
      F.Attributes = D.Spec.Attributes;
      F.CapableSpeeds = D.Spec.CapableSpeeds;
      F.SecureState = D.SecureState;
      Field(F.ManufactureName, D.Spec.Vendor);
      Field(F.ModelName, D.Spec.Model);
      Field(F.Revision, D.Spec.Revision);
      Field(F.SerialNumber, D.Spec.Serial);
      F.ManufactureYear = D.Spec.Year;
      F.ManufactureWeek = D.Spec.Week;
      F.ManufactureDay = D.Spec.Day;
      // A dedicated spare lists the virtual disks it guards; any other disk lists those it belongs
      // to. The list is cut at 255 entries to fit the one-byte VDCount.
      const std::vector<UINT32>& Vds =
          D.Hotspare == RAID_HOTSPARE_DEDICATED ? D.DedicatedTo : D.MemberOf;
      if (!Vds.empty()) {
        size_t N = std::min<size_t>(Vds.size(), 255);
        auto* P = static_cast<UINT32*>(Allocate(N * sizeof(UINT32), A));
        if (P == nullptr) return false;
        std::memcpy(P, Vds.data(), N * sizeof(UINT32));
        F.VDCount = UINT8(N);
        F.VDs.Set(P);
      }
      return true;
    }
    case RAID_OBJECT_VD: {
      const VirtualDisk& V = C.Vds[Index];
      RAID_VD_FIELDS& F = R->Vd;
      R->ObjectID = V.ObjectId;
      if (!Texts(V.Name,
                 u"Disk.Virtual." + Utf16Of(std::to_string(V.TargetId)) + u":" + C.Adapter.Fqdd)) {
        return false;
      }
      F.TargetID = V.TargetId;
      F.RAIDLevel = V.RaidLevel;
      F.RLQ = V.Rlq;
      F.Size = V.Size;
      // Online unless any member is missing or not Online, which makes it Degraded. The state is
      // worked out at each Get and never stored.
      F.State = RAID_STATE_ONLINE;
      for (UINT32 Pd : V.Pds) {
        const Disk* D = nullptr;
        for (const Disk& X : C.Disks) {
          if (X.ObjectId == Pd) D = &X;
        }
        if (D == nullptr || D->State != RAID_STATE_ONLINE) F.State = RAID_STATE_DEGRADED;
      }
      F.StripeSize = V.StripeSize;
      F.CurrentCachePolicy = V.CachePolicy;
      F.AccessPolicy = V.AccessPolicy;
      F.DiskCachePolicy = V.DiskCachePolicy;
      F.SpanDepth = V.SpanDepth;
      F.SRL = V.Srl;
      F.PDsPerSpan = V.PdsPerSpan;
      F.StartingLba = V.StartingLba;
      // The descriptor comes from the adapter's custom list when the entry's bit position is this
      // level, otherwise from DefaultLevel.
      F.RAIDLevelDesc = DefaultLevel(V.RaidLevel);
      std::vector<UINT32> Levels = Bits(C.Adapter.SupportedRaidLevels);
      for (size_t I = 0; I < Levels.size() && I < C.Adapter.Levels.size(); ++I) {
        if (Levels[I] == V.RaidLevel) F.RAIDLevelDesc = C.Adapter.Levels[I];
      }
      F.Attributes = V.Attributes;
      if (!V.Pds.empty()) {
        auto* P = static_cast<UINT32*>(Allocate(V.Pds.size() * sizeof(UINT32), A));
        if (P == nullptr) return false;
        std::memcpy(P, V.Pds.data(), V.Pds.size() * sizeof(UINT32));
        F.PDCount = UINT32(V.Pds.size());
        F.PDs.Set(P);
      }
      return true;
    }
    default:
      return false;
  }
}

// Total is how many objects of the type exist. Connectors and batteries answer success with no
// data, and unknown types answer EFI_INVALID_PARAMETER.
EFI_STATUS RaidService::Get(Controller& C, const RAID_MGMT_COMMAND& Cmd, Answer* Out) {
  std::vector<size_t> Which;
  size_t Total = 0;
  switch (Cmd.ObjectType) {
    case RAID_OBJECT_ADAPTER:
      Total = 1;
      break;
    case RAID_OBJECT_ENCLOSURE:
      Total = C.Enclosures.size();
      break;
    case RAID_OBJECT_PD:
      Total = C.Disks.size();
      break;
    case RAID_OBJECT_VD:
      Total = C.Vds.size();
      break;
    case RAID_OBJECT_CONNECTOR:
    case RAID_OBJECT_BATTERY:
      return EFI_SUCCESS;  // none: no data
    default:
      return EFI_INVALID_PARAMETER;
  }
  // Without OIDs every object is returned, and the adapter ignores OIDs. OIDs pick disks and
  // virtual disks by object id and enclosures by index, in the order given; repeats give repeated
  // records, and one unknown OID fails the whole Get with EFI_NOT_FOUND.
  if (Cmd.OidCount == 0 || Cmd.ObjectType == RAID_OBJECT_ADAPTER) {
    for (size_t I = 0; I < Total; ++I) Which.push_back(I);
  } else {
    for (UINT32 I = 0; I < Cmd.OidCount; ++I) {
      UINT32 Oid = Cmd.Oids[I];
      bool Found = false;
      for (size_t J = 0; J < Total && !Found; ++J) {
        UINT32 Id = Cmd.ObjectType == RAID_OBJECT_PD   ? C.Disks[J].ObjectId
                    : Cmd.ObjectType == RAID_OBJECT_VD ? C.Vds[J].ObjectId
                                                       : UINT32(J);
        if (Id == Oid) {
          Which.push_back(J);
          Found = true;
        }
      }
      if (!Found) return EFI_NOT_FOUND;
    }
  }
  // Selecting nothing, such as asking for virtual disks when there are none, is success with no
  // data.
  if (Which.empty()) return EFI_SUCCESS;
  auto* Records =
      static_cast<RAID_OBJECT_RECORD*>(Allocate(Which.size() * sizeof(RAID_OBJECT_RECORD), Out));
  if (Records == nullptr) return EFI_OUT_OF_RESOURCES;
  // Data and Count are set before any record is filled, so a failure partway still leaves every
  // block listed for FreeAnswer.
  Out->Data = Records;
  Out->Count = UINT32(Which.size());
  for (size_t I = 0; I < Which.size(); ++I) {
    if (!Record(C, Cmd.ObjectType, Which[I], &Records[I], Out)) return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// The key id is returned as NUL-terminated 8-bit text, and no key answers EFI_NOT_FOUND. Count
// stays 0 here; Execute sets it to 1 for texts.
EFI_STATUS RaidService::GetKeyId(Controller& C, Answer* Out) {
  if (!C.Key) return EFI_NOT_FOUND;
  auto* P = static_cast<CHAR8*>(Allocate(C.Key->KeyId.size() + 1, Out));
  if (P == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memcpy(P, C.Key->KeyId.c_str(), C.Key->KeyId.size() + 1);
  Out->Data = P;
  return EFI_SUCCESS;
}

// ---- State rules ------------------------------------------------------------------

RaidService::Disk* RaidService::FindDisk(Controller& C, UINT32 Id) {
  for (Disk& D : C.Disks) {
    if (D.ObjectId == Id) return &D;
  }
  return nullptr;
}

RaidService::VirtualDisk* RaidService::FindVd(Controller& C, UINT32 Id) {
  for (VirtualDisk& V : C.Vds) {
    if (V.ObjectId == Id) return &V;
  }
  return nullptr;
}

// Serves both the Create command (Rec) and the initial configuration (Spec), with Rec used
// whenever it is given. The checks run in order: disks given, MaxLds, supported level, disk count,
// level fit, each disk, capacity, encryption. Nothing in the controller changes until all have
// passed.
EFI_STATUS RaidService::CreateVd(Controller& C, const std::vector<UINT32>& Pds,
                                 const RAID_OBJECT_RECORD* Rec, const RaidVirtualDiskSpec* Spec,
                                 UINT32* NewId) {
  VirtualDisk V;
  UINT32 Spans = 0;
  if (Rec != nullptr) {
    const RAID_VD_FIELDS& F = Rec->Vd;
    V.RaidLevel = F.RAIDLevel;
    V.Rlq = F.RLQ;
    V.Srl = F.SRL;
    V.Size = F.Size;
    V.StripeSize = F.StripeSize;
    V.CachePolicy = F.CurrentCachePolicy;
    V.AccessPolicy = F.AccessPolicy;
    V.DiskCachePolicy = F.DiskCachePolicy;
    V.Attributes = F.Attributes;
    // SpanDepth from a record matters only for RAID 50 and 60, where it is raised to at least 2.
    // From a Spec it starts at 0, so those levels get 2.
    Spans = F.SpanDepth;
    if (const CHAR16* Name = Rec->Name.Get()) {
      for (size_t I = 0; I < kMaxNameChars && Name[I] != 0; ++I) V.Name += char16_t(Name[I]);
    }
  } else {
    V.RaidLevel = Spec->RaidLevel;
    V.Size = Spec->Size;
    V.StripeSize = Spec->StripeSize;
    V.CachePolicy = Spec->CachePolicy;
    V.AccessPolicy = Spec->AccessPolicy;
    V.DiskCachePolicy = Spec->DiskCachePolicy;
    V.Name = Spec->Name;
  }
  if (Pds.empty()) return EFI_INVALID_PARAMETER;
  if (C.Vds.size() >= C.Adapter.MaxLds) return EFI_OUT_OF_RESOURCES;
  // The level: one the adapter supports, with its disk-count bounds.
  std::vector<UINT32> Levels = Bits(C.Adapter.SupportedRaidLevels);
  auto Level = std::find(Levels.begin(), Levels.end(), V.RaidLevel);
  if (Level == Levels.end()) return EFI_UNSUPPORTED;
  size_t LevelIndex = size_t(Level - Levels.begin());
  // The descriptor is the adapter's custom one at the level's bit position, otherwise the
  // defaults. Its MinDisks and MaxDisks bound the disk count.
  RAID_LEVEL_DESC Desc = LevelIndex < C.Adapter.Levels.size() ? C.Adapter.Levels[LevelIndex]
                                                              : DefaultLevel(V.RaidLevel);
  UINT32 N = UINT32(Pds.size());
  if (N < Desc.MinDisks || N > Desc.MaxDisks) return EFI_INVALID_PARAMETER;
  if (V.RaidLevel == 0x2000 || V.RaidLevel == 0x4000) {
    if (Spans < 2) Spans = 2;
  } else if (V.RaidLevel == 0x800) {
    // RAID 10 uses two disks per span, so 6 disks give 3 spans.
    Spans = N / 2;
  } else {
    Spans = 1;
  }
  UINT64 Data = DataDisks(V.RaidLevel, N, Spans);
  if (Data == 0) return EFI_INVALID_PARAMETER;
  // The disks: each once, present, unused or with room, not a spare, not
  // locked; all self-encrypting for a secured disk.
  UINT64 Smallest = ~UINT64(0);
  for (size_t I = 0; I < Pds.size(); ++I) {
    if (std::count(Pds.begin(), Pds.end(), Pds[I]) != 1) return EFI_INVALID_PARAMETER;
    Disk* D = FindDisk(C, Pds[I]);
    if (D == nullptr) return EFI_NOT_FOUND;
    if (D->SecureState == RAID_SECURE_STATE_LOCKED) return EFI_SECURITY_VIOLATION;
    if (D->Hotspare != RAID_HOTSPARE_NONE) return EFI_ACCESS_DENIED;
    // Disks must be Ready or Online. An Online disk already in a virtual disk may join another
    // while it still has free space.
    if (D->State != RAID_STATE_READY && D->State != RAID_STATE_ONLINE) return EFI_ACCESS_DENIED;
    if (D->Used >= D->Spec.Size) return EFI_ACCESS_DENIED;  // all of it in other virtual disks
    Smallest = std::min(Smallest, D->Spec.Size - D->Used);
  }
  if (Smallest == 0) return EFI_VOLUME_FULL;
  // RAID 5 on three disks with 1000, 800 and 1000 bytes free gives Data 2 and Capacity 1600. A
  // size of 0 takes all 1600, and a request for 1700 answers EFI_VOLUME_FULL.
  UINT64 Capacity = Data * Smallest;
  if (V.Size == 0) V.Size = Capacity;
  if (V.Size > Capacity) return EFI_VOLUME_FULL;
  if ((V.Attributes & RAID_VD_ATTR_FDE) != 0) {
    if (!C.Key) return EFI_SECURITY_VIOLATION;
    for (UINT32 Pd : Pds) {
      if ((FindDisk(C, Pd)->Spec.Attributes & RAID_PD_ATTR_FDE) == 0) return EFI_UNSUPPORTED;
    }
  }
  // Each member's share is the size divided by the data disks, rounded up: 1000 over 3 data disks
  // is 334 per disk.
  UINT64 Share = (V.Size + Data - 1) / Data;
  // The lowest free target id; object ids are never reused.
  UINT32 Target = 0;
  // With targets 0 and 2 in use, the new virtual disk gets target 1.
  while (std::any_of(C.Vds.begin(), C.Vds.end(),
                     [&](const VirtualDisk& X) { return X.TargetId == Target; })) {
    ++Target;
  }
  V.ObjectId = C.NextVdId++;
  V.TargetId = Target;
  V.SpanDepth = Spans;
  V.PdsPerSpan = N / Spans;
  V.Pds = Pds;
  // For every existing virtual disk that shares a disk with this one, StartingLba moves to at
  // least that disk's StartingLba plus its Size divided by this disk's Data. The largest value
  // wins.
  for (const VirtualDisk& X : C.Vds) {
    for (UINT32 Pd : Pds) {
      if (std::count(X.Pds.begin(), X.Pds.end(), Pd) != 0) {
        V.StartingLba = std::max(V.StartingLba, X.StartingLba + X.Size / Data);
      }
    }
  }
  // A nameless virtual disk is named after its target: target 1 gives "Virtual Disk 1".
  if (V.Name.empty()) V.Name = u"Virtual Disk " + Utf16Of(std::to_string(Target));
  // The members become Online and are charged their share, and an FDE virtual disk marks them
  // Secured.
  for (UINT32 Pd : Pds) {
    Disk* D = FindDisk(C, Pd);
    D->State = RAID_STATE_ONLINE;
    D->Used += Share;
    D->MemberOf.push_back(V.ObjectId);
    if ((V.Attributes & RAID_VD_ATTR_FDE) != 0) D->SecureState = RAID_SECURE_STATE_SECURED;
  }
  *NewId = V.ObjectId;
  C.Vds.push_back(std::move(V));
  return EFI_SUCCESS;
}

// Unknown ids are ignored. Each member's Used drops by the share, recomputed from the level, disk
// count and span depth and floored at 0. A disk left in no virtual disk goes back to 0 used and
// from Online to Ready, and a dedicated spare that guarded only this one stops being a spare.
void RaidService::DeleteVd(Controller& C, UINT32 Id) {
  auto It = std::find_if(C.Vds.begin(), C.Vds.end(),
                         [&](const VirtualDisk& V) { return V.ObjectId == Id; });
  if (It == C.Vds.end()) return;
  UINT64 Data = DataDisks(It->RaidLevel, UINT32(It->Pds.size()), It->SpanDepth);
  UINT64 Share = Data == 0 ? 0 : (It->Size + Data - 1) / Data;
  for (Disk& D : C.Disks) {
    auto Member = std::find(D.MemberOf.begin(), D.MemberOf.end(), Id);
    if (Member != D.MemberOf.end()) {
      D.MemberOf.erase(Member);
      D.Used = D.Used > Share ? D.Used - Share : 0;
      if (D.MemberOf.empty()) {
        D.Used = 0;
        if (D.State == RAID_STATE_ONLINE) D.State = RAID_STATE_READY;
      }
    }
    auto Guard = std::find(D.DedicatedTo.begin(), D.DedicatedTo.end(), Id);
    if (Guard != D.DedicatedTo.end()) {
      D.DedicatedTo.erase(Guard);
      if (D.DedicatedTo.empty() && D.Hotspare == RAID_HOTSPARE_DEDICATED) {
        D.Hotspare = RAID_HOTSPARE_NONE;
      }
    }
  }
  C.Vds.erase(It);
}

EFI_STATUS RaidService::SetHotspare(Controller& C, UINT32 Pd, UINT8 Kind,
                                    const std::vector<UINT32>& Vds) {
  Disk* D = FindDisk(C, Pd);
  if (D == nullptr) return EFI_NOT_FOUND;
  // Values above RAID_HOTSPARE_GLOBAL are refused. RAID_HOTSPARE_NONE clears the role without
  // further checks.
  if (Kind > RAID_HOTSPARE_GLOBAL) return EFI_INVALID_PARAMETER;
  if (Kind == RAID_HOTSPARE_NONE) {
    D->Hotspare = RAID_HOTSPARE_NONE;
    D->DedicatedTo.clear();
    return EFI_SUCCESS;
  }
  // Only a Ready disk that is in no virtual disk and not locked can become a spare.
  if (!D->MemberOf.empty()) return EFI_ACCESS_DENIED;
  if (D->SecureState == RAID_SECURE_STATE_LOCKED) return EFI_SECURITY_VIOLATION;
  if (D->State != RAID_STATE_READY) return EFI_ACCESS_DENIED;
  std::vector<UINT32> Guarded;
  // A dedicated spare needs at least one existing virtual disk, and duplicates are dropped. A
  // global spare keeps no list, whatever Vds held.
  if (Kind == RAID_HOTSPARE_DEDICATED) {
    if (Vds.empty()) return EFI_INVALID_PARAMETER;
    for (UINT32 Id : Vds) {
      if (FindVd(C, Id) == nullptr) return EFI_NOT_FOUND;
      if (std::find(Guarded.begin(), Guarded.end(), Id) == Guarded.end()) Guarded.push_back(Id);
    }
  }
  D->Hotspare = Kind;
  D->DedicatedTo = std::move(Guarded);
  return EFI_SUCCESS;
}

// Needs the controller key and every member self-encrypting, and all checks finish before anything
// changes. On success the FDE attribute is set and each member is Secured.
EFI_STATUS RaidService::SecureVd(Controller& C, VirtualDisk& V) {
  if (!C.Key) return EFI_SECURITY_VIOLATION;
  for (UINT32 Pd : V.Pds) {
    Disk* D = FindDisk(C, Pd);
    if (D == nullptr || (D->Spec.Attributes & RAID_PD_ATTR_FDE) == 0) return EFI_UNSUPPORTED;
  }
  V.Attributes |= RAID_VD_ATTR_FDE;
  for (UINT32 Pd : V.Pds) FindDisk(C, Pd)->SecureState = RAID_SECURE_STATE_SECURED;
  return EFI_SUCCESS;
}

// Create: a virtual disk on the disks the OIDs name, described by the
// virtual-disk record the command carries.
EFI_STATUS RaidService::Create(Controller& C, const RAID_MGMT_COMMAND& Cmd) {
  if (Cmd.ObjectType != RAID_OBJECT_VD) return EFI_UNSUPPORTED;
  // Create needs both the virtual-disk record and the member OIDs.
  if (Cmd.Object == nullptr || Cmd.OidCount == 0) return EFI_INVALID_PARAMETER;
  RAID_OBJECT_RECORD Rec;
  // The record's name pointer still points into caller memory; CreateVd reads it up to
  // kMaxNameChars units.
  std::memcpy(&Rec, Cmd.Object, sizeof(Rec));
  if (Rec.ObjectType != RAID_OBJECT_VD) return EFI_INVALID_PARAMETER;
  std::vector<UINT32> Pds(Cmd.Oids, Cmd.Oids + Cmd.OidCount);
  UINT32 Id = 0;
  return CreateVd(C, Pds, &Rec, nullptr, &Id);
}

// Delete: the adapter resets its whole configuration (virtual disks and hot
// spares); virtual disks named by OIDs go one by one.
EFI_STATUS RaidService::Delete(Controller& C, const RAID_MGMT_COMMAND& Cmd) {
  // Virtual disks are deleted from the front until none are left, so DeleteVd updates the disks
  // each time. Then every spare role is dropped.
  if (Cmd.ObjectType == RAID_OBJECT_ADAPTER) {
    while (!C.Vds.empty()) DeleteVd(C, C.Vds.front().ObjectId);
    for (Disk& D : C.Disks) {
      D.Hotspare = RAID_HOTSPARE_NONE;
      D.DedicatedTo.clear();
    }
    return EFI_SUCCESS;
  }
  if (Cmd.ObjectType != RAID_OBJECT_VD) return EFI_UNSUPPORTED;
  if (Cmd.OidCount == 0) return EFI_INVALID_PARAMETER;
  for (UINT32 I = 0; I < Cmd.OidCount; ++I) {
    // All OIDs are checked first, so one bad OID changes nothing. Repeated OIDs are harmless
    // because DeleteVd ignores ids already gone.
    if (FindVd(C, Cmd.Oids[I]) == nullptr) return EFI_NOT_FOUND;
  }
  for (UINT32 I = 0; I < Cmd.OidCount; ++I) DeleteVd(C, Cmd.Oids[I]);
  return EFI_SUCCESS;
}

// Clear: the foreign configuration goes; foreign disks that are not locked
// become Ready.
EFI_STATUS RaidService::Clear(Controller& C, const RAID_MGMT_COMMAND& Cmd) {
  if (Cmd.ObjectType != RAID_OBJECT_ADAPTER) return EFI_UNSUPPORTED;
  for (Disk& D : C.Disks) {
    // Locked foreign disks stay Foreign until they are unlocked with Lock or erased.
    if (D.State == RAID_STATE_FOREIGN && D.SecureState != RAID_SECURE_STATE_LOCKED) {
      D.State = RAID_STATE_READY;
    }
  }
  return EFI_SUCCESS;
}

// SecureErase: on the adapter it deletes the controller's key (refused while
// a secured virtual disk needs it); on disks it erases them cryptographically,
// which also frees a locked disk without its key.
EFI_STATUS RaidService::SecureErase(Controller& C, const RAID_MGMT_COMMAND& Cmd) {
  if (Cmd.ObjectType == RAID_OBJECT_ADAPTER) {
    if (!C.Key) return EFI_NOT_FOUND;
    // Any FDE virtual disk blocks deleting the key. The key, the has-key attribute and the mode
    // byte are removed together.
    for (const VirtualDisk& V : C.Vds) {
      if ((V.Attributes & RAID_VD_ATTR_FDE) != 0) return EFI_ACCESS_DENIED;
    }
    C.Key.reset();
    C.Adapter.Attributes &= ~RAID_ADAPTER_ATTR_HAS_SECURITY_KEY;
    C.Adapter.SecurityMode = 0;
    return EFI_SUCCESS;
  }
  if (Cmd.ObjectType != RAID_OBJECT_PD) return EFI_UNSUPPORTED;
  if (Cmd.OidCount == 0) return EFI_INVALID_PARAMETER;
  // All disks are checked before any is erased. An erased disk loses its lock and secure state
  // and, if it was Foreign, becomes Ready.
  for (UINT32 I = 0; I < Cmd.OidCount; ++I) {
    Disk* D = FindDisk(C, Cmd.Oids[I]);
    if (D == nullptr) return EFI_NOT_FOUND;
    if ((D->Spec.Attributes & RAID_PD_ATTR_FDE) == 0) return EFI_UNSUPPORTED;
    if (!D->MemberOf.empty() || D->Hotspare != RAID_HOTSPARE_NONE) return EFI_ACCESS_DENIED;
  }
  for (UINT32 I = 0; I < Cmd.OidCount; ++I) {
    Disk* D = FindDisk(C, Cmd.Oids[I]);
    D->SecureState = RAID_SECURE_STATE_UNKNOWN;
    D->Spec.LockKeyId.reset();
    D->Spec.LockPassphrase.clear();
    if (D->State == RAID_STATE_FOREIGN) D->State = RAID_STATE_READY;
  }
  return EFI_SUCCESS;
}

// Change: adapter settings (present modes and editable rates), a disk's
// hot-spare role, or a virtual disk's policies.
EFI_STATUS RaidService::Change(Controller& C, const RAID_MGMT_COMMAND& Cmd) {
  if (Cmd.Object == nullptr) return EFI_INVALID_PARAMETER;
  RAID_OBJECT_RECORD Rec;
  std::memcpy(&Rec, Cmd.Object, sizeof(Rec));
  if (Rec.ObjectType != Cmd.ObjectType) return EFI_INVALID_PARAMETER;
  switch (Cmd.ObjectType) {
    case RAID_OBJECT_ADAPTER: {
      RaidAdapterSpec& A = C.Adapter;
      const RAID_ADAPTER_FIELDS& F = Rec.Adapter;
      // Rates first: a change of a rate the controller fixes refuses the
      // whole command.
      std::array<UINT8, RAID_RATE_COUNT> Values{};
      // Rates are matched by name within the same slot, and a slot whose given name is missing or
      // different keeps its value. Values are staged first, so one refused rate changes none.
      // Rebuild Rate from 30 to 50 is accepted; for the fixed Patrol Read Rate, giving 30 passes
      // and 40 answers EFI_WRITE_PROTECTED.
      for (size_t I = 0; I < RAID_RATE_COUNT; ++I) {
        Values[I] = A.Rates[I].Value;
        const CHAR16* Name = F.Rates[I].Name.Get();
        if (Name == nullptr || A.Rates[I].Name.empty()) continue;
        std::u16string Given;
        for (size_t J = 0; J < kMaxNameChars && Name[J] != 0; ++J) Given += char16_t(Name[J]);
        if (Given != A.Rates[I].Name) continue;
        UINT8 Value = RaidRateValue(F.Rates[I].EditableAndValue);
        if (Value != A.Rates[I].Value && !A.Rates[I].Editable) return EFI_WRITE_PROTECTED;
        Values[I] = Value;
      }
      for (size_t I = 0; I < RAID_RATE_COUNT; ++I) A.Rates[I].Value = Values[I];
      // A mode byte is taken only when RaidModePresent says the caller set it; the others keep
      // their live value. SecurityMode cannot be changed here.
      auto Mode = [](UINT8& Live, UINT8 Given) {
        if (RaidModePresent(Given)) Live = Given;
      };
      Mode(A.UncertifiedMode, F.UncertifiedMode);
      Mode(A.LoadBalanceMode, F.LoadBalanceMode);
      Mode(A.LearnMode, F.LearnMode);
      Mode(A.CheckConsistencyMode, F.CheckConsistencyMode);
      Mode(A.PatrolReadMode, F.PatrolReadMode);
      Mode(A.CopyBackMode, F.CopyBackMode);
      return EFI_SUCCESS;
    }
    case RAID_OBJECT_PD: {
      if (Cmd.OidCount == 0) return EFI_INVALID_PARAMETER;
      std::vector<UINT32> Vds;
      // The virtual-disk list is read with the record's VDCount. The OIDs are set in turn, and a
      // failing one ends the command with its status while the disks before it keep their new
      // role.
      if (const UINT32* List = Rec.Pd.VDs.Get()) Vds.assign(List, List + Rec.Pd.VDCount);
      for (UINT32 I = 0; I < Cmd.OidCount; ++I) {
        EFI_STATUS Status = SetHotspare(C, Cmd.Oids[I], Rec.Pd.Hotspare, Vds);
        if (EFI_ERROR(Status)) return Status;
      }
      return EFI_SUCCESS;
    }
    case RAID_OBJECT_VD: {
      if (Cmd.OidCount == 0) return EFI_INVALID_PARAMETER;
      for (UINT32 I = 0; I < Cmd.OidCount; ++I) {
        if (FindVd(C, Cmd.Oids[I]) == nullptr) return EFI_NOT_FOUND;
      }
      // Only the three policies change; the record's other fields are ignored.
      for (UINT32 I = 0; I < Cmd.OidCount; ++I) {
        VirtualDisk* V = FindVd(C, Cmd.Oids[I]);
        V->CachePolicy = Rec.Vd.CurrentCachePolicy;
        V->AccessPolicy = Rec.Vd.AccessPolicy;
        V->DiskCachePolicy = Rec.Vd.DiskCachePolicy;
      }
      return EFI_SUCCESS;
    }
    default:
      return EFI_UNSUPPORTED;
  }
}

// Lock: with a key record on the adapter it sets the controller's key; on
// virtual disks it secures them with that key; with a key record on locked
// disks it unlocks them when the pass phrase is theirs.
EFI_STATUS RaidService::Lock(Controller& C, const RAID_MGMT_COMMAND& Cmd) {
  // The key record is copied out and the stack copy wiped before any check below can return.
  if (Cmd.Revision < RAID_COMMAND_REVISION_SECURE) return EFI_INVALID_PARAMETER;
  std::optional<RaidKeySpec> Given;
  if (Cmd.Object != nullptr) {
    RAID_KEY_RECORD K;
    std::memcpy(&K, Cmd.Object, sizeof(K));
    Given = KeyOf(K);
    SecureZero(&K, sizeof(K));
  }
  switch (Cmd.ObjectType) {
    case RAID_OBJECT_ADAPTER: {
      if (!Given) return EFI_INVALID_PARAMETER;
      // Setting a key needs the encryption attribute, and a second key answers EFI_ALREADY_STARTED
      // because Rekey is the way to replace one.
      if ((C.Adapter.Attributes & RAID_ADAPTER_ATTR_ENCRYPTION) == 0) return EFI_UNSUPPORTED;
      if (C.Key) return EFI_ALREADY_STARTED;
      EFI_STATUS Status = CheckKey(C.Adapter, *Given);
      if (EFI_ERROR(Status)) return Status;
      C.Key = std::move(*Given);
      C.Adapter.Attributes |= RAID_ADAPTER_ATTR_HAS_SECURITY_KEY;
      C.Adapter.SecurityMode = RaidModeByte(UINT8(C.Key->Mode));
      return EFI_SUCCESS;
    }
    case RAID_OBJECT_VD: {
      if (Cmd.OidCount == 0) return EFI_INVALID_PARAMETER;
      for (UINT32 I = 0; I < Cmd.OidCount; ++I) {
        if (FindVd(C, Cmd.Oids[I]) == nullptr) return EFI_NOT_FOUND;
      }
      for (UINT32 I = 0; I < Cmd.OidCount; ++I) {
        // A virtual disk that fails SecureVd ends the command, and the ones before it stay
        // secured.
        EFI_STATUS Status = SecureVd(C, *FindVd(C, Cmd.Oids[I]));
        if (EFI_ERROR(Status)) return Status;
      }
      return EFI_SUCCESS;
    }
    case RAID_OBJECT_PD: {
      if (!Given || Cmd.OidCount == 0) return EFI_INVALID_PARAMETER;
      for (UINT32 I = 0; I < Cmd.OidCount; ++I) {
        Disk* D = FindDisk(C, Cmd.Oids[I]);
        if (D == nullptr) return EFI_NOT_FOUND;
        // Every disk is checked before any is unlocked, and only the pass phrase is compared, not
        // the key id. Unlocked disks become Secured and Ready and forget their lock key.
        if (D->SecureState != RAID_SECURE_STATE_LOCKED) return EFI_INVALID_PARAMETER;
        if (Phrase(D->Spec.LockPassphrase) != Phrase(Given->Passphrase)) {
          return EFI_SECURITY_VIOLATION;
        }
      }
      for (UINT32 I = 0; I < Cmd.OidCount; ++I) {
        Disk* D = FindDisk(C, Cmd.Oids[I]);
        D->SecureState = RAID_SECURE_STATE_SECURED;
        D->State = RAID_STATE_READY;
        D->Spec.LockKeyId.reset();
        D->Spec.LockPassphrase.clear();
      }
      return EFI_SUCCESS;
    }
    default:
      return EFI_UNSUPPORTED;
  }
}

// Rekey: the controller's key is replaced when the old pass phrase is right.
EFI_STATUS RaidService::Rekey(Controller& C, const RAID_MGMT_COMMAND& Cmd) {
  if (Cmd.Revision < RAID_COMMAND_REVISION_SECURE) return EFI_INVALID_PARAMETER;
  if (Cmd.ObjectType != RAID_OBJECT_ADAPTER) return EFI_UNSUPPORTED;
  if (Cmd.Object == nullptr) return EFI_INVALID_PARAMETER;
  RAID_REKEY_RECORD R;
  std::memcpy(&R, Cmd.Object, sizeof(R));
  RaidKeySpec New = KeyOf(R.New);
  RaidKeySpec Old = KeyOf(R.Old);
  SecureZero(&R, sizeof(R));
  // The old pass phrase must match the current key and the new key must pass CheckKey. The has-key
  // attribute stays set; only the mode byte follows the new key.
  if (!C.Key) return EFI_NOT_FOUND;
  if (Phrase(Old.Passphrase) != Phrase(C.Key->Passphrase)) return EFI_SECURITY_VIOLATION;
  EFI_STATUS Status = CheckKey(C.Adapter, New);
  if (EFI_ERROR(Status)) return Status;
  C.Key = std::move(New);
  C.Adapter.SecurityMode = RaidModeByte(UINT8(C.Key->Mode));
  return EFI_SUCCESS;
}

// ---- Reports ----------------------------------------------------------------------

std::vector<std::string> RaidService::DescribeState(size_t Number) const {
  // Writes one line for the adapter and one for the rates, then the enclosures, disks and virtual
  // disks in list order. Each line is cut to 511 characters by the buffer.
  const Controller& C = *Controllers_[Number];
  std::vector<std::string> Out;
  char Line[512];
  const RaidAdapterSpec& A = C.Adapter;
  // The key id is shown in quotes, or "none" without a key. The mode bytes follow in the order
  // security, uncertified, load balance, learn, check consistency, patrol read, copy back.
  std::snprintf(Line, sizeof(Line),
                "adapter %s key=%s modes=%02X,%02X,%02X,%02X,%02X,%02X,%02X attributes=0x%X",
                Utf8Of(A.Fqdd).c_str(), C.Key ? ("\"" + C.Key->KeyId + "\"").c_str() : "none",
                A.SecurityMode, A.UncertifiedMode, A.LoadBalanceMode, A.LearnMode,
                A.CheckConsistencyMode, A.PatrolReadMode, A.CopyBackMode, A.Attributes);
  Out.push_back(Line);
  std::string Rates = "rates";
  for (const RaidRateSpec& R : A.Rates) {
    if (!R.Name.empty()) Rates += " " + Utf8Of(R.Name) + "=" + std::to_string(R.Value);
  }
  Out.push_back(Rates);
  for (size_t E = 0; E < C.Enclosures.size(); ++E) {
    std::snprintf(Line, sizeof(Line), "enclosure %zu device=0x%X slots=%u %s", E,
                  C.Enclosures[E].DeviceId, C.Enclosures[E].SlotCount,
                  Utf8Of(EnclosureFqdd(C, E)).c_str());
    Out.push_back(Line);
  }
  auto List = [](const std::vector<UINT32>& Ids) {
    std::string S;
    for (UINT32 Id : Ids) S += (S.empty() ? "" : ",") + std::to_string(Id);
    return S.empty() ? std::string("-") : S;
  };
  auto StateName = [](UINT64 State) {
    switch (State) {
      case RAID_STATE_ONLINE:
        return "Online";
      case RAID_STATE_READY:
        return "Ready";
      case RAID_STATE_FAILED:
        return "Failed";
      case RAID_STATE_FOREIGN:
        return "Foreign";
      case RAID_STATE_OFFLINE:
        return "Offline";
      case RAID_STATE_DEGRADED:
        return "Degraded";
      default:
        return "Unknown";
    }
  };
  for (const Disk& D : C.Disks) {
    // A dedicated spare shows its guarded ids after a colon, as in "spare=dedicated:1,3". Empty id
    // lists print as "-".
    const char* Spare = D.Hotspare == RAID_HOTSPARE_GLOBAL      ? "global"
                        : D.Hotspare == RAID_HOTSPARE_DEDICATED ? "dedicated"
                                                                : "no";
    const char* Secure = D.SecureState == RAID_SECURE_STATE_LOCKED    ? "locked"
                         : D.SecureState == RAID_SECURE_STATE_SECURED ? "secured"
                                                                      : "no";
    std::snprintf(Line, sizeof(Line), "pd %u %s %s used=%llu spare=%s%s%s secure=%s vds=%s",
                  D.ObjectId, Utf8Of(DiskFqdd(C, D)).c_str(), StateName(D.State),
                  static_cast<unsigned long long>(D.Used), Spare, D.DedicatedTo.empty() ? "" : ":",
                  D.DedicatedTo.empty() ? "" : List(D.DedicatedTo).c_str(), Secure,
                  List(D.MemberOf).c_str());
    Out.push_back(Line);
  }
  for (const VirtualDisk& V : C.Vds) {
    std::snprintf(Line, sizeof(Line),
                  "vd %u target=%u \"%s\" level=0x%X size=%llu spans=%u pds=%s secured=%s",
                  V.ObjectId, V.TargetId, Utf8Of(V.Name).c_str(), V.RaidLevel,
                  static_cast<unsigned long long>(V.Size), V.SpanDepth, List(V.Pds).c_str(),
                  (V.Attributes & RAID_VD_ATTR_FDE) != 0 ? "yes" : "no");
    Out.push_back(Line);
  }
  return Out;
}

}  // namespace sim
