// Fuzzer of arraykeeper over the RAID service's answers. The driver is
// loaded once and bound to a controller whose RAID_MGMT_PROTOCOL (and name
// interface) is this harness's own service: every Execute takes its answer
// from the input. The first byte picks the call: GetInstance, VerifyInstance,
// a restore (with its PreserveVD and StopOnError flags), a command list, the
// stored adapter settings applied again, the binding's Start, or the
// controller's name (its low three bits; bits 3 and 4 are the restore's
// flags, bits 3 to 5 the shape of VerifyInstance's arguments). The rest is
// the answer script, one answer per Execute:
// the records a healthy controller gives, a failed call, an empty answer,
// NULL Data with a Size, or records of any type (a copy of one of the
// controller's, its bytes patched, an adapter's firmware version a text of
// the input) with a Size of whole records or any other (short of the
// records or past them, the bytes past them all one value); GetKeyID gets a
// text of the input's bytes. When the script runs out, every later call
// gets the healthy answer.
//
// The records are copies of a simulated controller's answers (one
// enclosure, three disks, a mirror with a dedicated spare, a key; two RAID
// levels; every mode VerifyInstance compares present): their pointers
// always point at its texts and arrays, or at a firmware text of the input
// that lives until the input ends. Patches never change an object type or
// any other pointer, and a patched count (the adapter's RAID levels, a
// disk's virtual disks, a virtual disk's disks) drops its array, as a
// service with NULL arrays does: a record is malformed only in ways the
// driver can see.
//
// Built once for the process: the healthy controller's stored document, the
// stored document of its adapter alone, the command list and the run-mode
// text. VerifyInstance and the adapter settings applied again get the
// adapter's document: they read nothing else of a stored document, and
// parsing all of it was most of their time.
//
// Checked after every input: each answer came back exactly once through the
// interface that gave it, with the count the driver documents (the whole
// records its Size holds, 1 for a GetKeyID text), unwritten; a record array
// the driver built and handed back is a pool copy; the engine found no
// misuse of the texts it passed; the pool holds what it held before.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/arraykeeper/arraykeeper.h"
#include "fuzz/fuzz_machine.h"
#include "sim/devices/config_engine.h"
#include "sim/devices/raid_service.h"
#include "sim/handles.h"
#include "sim/images.h"
#include "sim/machine.h"
#include "sim/pool.h"
#include "support/efi_lib.h"
#include "support/pool.h"

namespace {

[[noreturn]] void Fail(const std::string& What) {
  std::fprintf(stderr, "raidanswer fuzz: %s\n", What.c_str());
  std::abort();
}

constexpr EFI_GUID kXmlDeviceGuid = {
    0x7A41C0D2, 0x95E3, 0x4B16, {0x8C, 0x2F, 0x60, 0x1D, 0xB4, 0x3E, 0x57, 0xA9}};

// Command-list placeholder of the virtual disk the list creates.
constexpr UINT32 kPlaceholder = 0x00100000;

// The answer script: the input after its first byte.
struct Script {
  const uint8_t* At = nullptr;
  const uint8_t* End = nullptr;
  bool Empty() const { return At == End; }
  uint8_t Byte() { return At < End ? *At++ : 0; }
  UINT32 Word() {
    const UINT32 Low = Byte();
    return Low | UINT32(Byte()) << 8;
  }
};

// One answer handed out and not yet back.
struct Handout {
  std::unique_ptr<uint8_t[]> Block;
  UINT32 Size = 0;
  UINT32 Count = 0;  // what FreeBuffer must be given
  bool Name = false;
  uint64_t Sum = 0;
};

// Eight bytes a step, and no coverage feedback: two callbacks on every byte
// of every answer, twice an answer, cost about 15% of the target's time and
// guided nothing.
__attribute__((noinline, no_sanitize("coverage"))) uint64_t Checksum(const uint8_t* Bytes,
                                                                     UINT32 Size) {
  uint64_t Sum = 0xCBF29CE484222325ull;
  UINT32 I = 0;
  for (; I + 8 <= Size; I += 8) {
    uint64_t Word;
    std::memcpy(&Word, Bytes + I, 8);
    Sum = (Sum ^ Word) * 0x100000001B3ull;
  }
  for (; I < Size; ++I) Sum = (Sum ^ Bytes[I]) * 0x100000001B3ull;
  return Sum;
}

struct Harness;
Harness* gHarness = nullptr;

struct Harness {
  sim::Machine Machine;
  std::unique_ptr<sim::DebugService> Debug;
  // The controller the records are copied from; its answers stay out for
  // good, so the texts and arrays they point to stay valid.
  std::unique_ptr<sim::RaidService> Source;
  std::vector<RAID_OBJECT_RECORD> Records;  // adapter, enclosure, disks, virtual disk
  std::string KeyId;
  RAID_MGMT_PROTOCOL Main{};
  RAID_MGMT_NAME_PROTOCOL NameTable{};
  EFI_HANDLE Controller = nullptr;
  std::unique_ptr<sim::ConfigEngine> Engine;
  std::string Stored;         // the component document of the healthy controller
  std::string AdapterStored;  // ... of its adapter alone (no enclosure, disk or VD)
  std::string Commands;       // a command list over its disks
  // Get answers for anything but the adapter are empty (building
  // AdapterStored).
  bool AdapterOnly = false;
  // Firmware texts of the current input's adapter records.
  std::vector<std::unique_ptr<CHAR16[]>> Texts;
  std::map<const VOID*, Handout> Out;
  Script Answers;
  int Token = 0;
  UINTN Baseline = 0;

  Harness() {
    gHarness = this;
    Machine.Boot();
    InitializeLib(nullptr, Machine.SystemTable());
    fuzzsim::PrepareForFuzzing(Machine);
    fuzzsim::StopLogs(Machine);
    Debug = fuzzsim::SilentDebugService(Machine);
    EFI_HANDLE Xml = nullptr;
    if (EFI_ERROR(Machine.Images().LoadImageByName("markupcore.efi", &Xml)) ||
        EFI_ERROR(Machine.Images().StartImageByHandle(Xml))) {
      Fail("no XML service");
    }
    EFI_HANDLE Device = nullptr;
    Machine.Handles().InstallProtocol(&Device, kXmlDeviceGuid, &Token);
    gBS->ConnectController(Device, nullptr, nullptr, FALSE);
    CopySource();

    Main = {Execute, Reserved, FreeBuffer, RAID_COMMAND_REVISION_OBJECT};
    NameTable = {ExecuteName, ReservedName, FreeName, RAID_COMMAND_REVISION_NAME};
    if (EFI_ERROR(gBS->InstallMultipleProtocolInterfaces(&Controller, &gRaidMgmtProtocolGuid, &Main,
                                                         &gRaidMgmtNameProtocolGuid, &NameTable,
                                                         static_cast<VOID*>(nullptr)))) {
      Fail("no controller handle");
    }
    EFI_HANDLE Image = nullptr;
    if (EFI_ERROR(Machine.Images().LoadImageByName("arraykeeper.efi", &Image)) ||
        EFI_ERROR(Machine.Images().StartImageByHandle(Image))) {
      Fail("the driver did not load");
    }
    Engine = std::make_unique<sim::ConfigEngine>(Machine);
    Bind();
    sim::EngineDocument Document = Engine->Get(Controller, 0);
    if (Document.Status != EFI_SUCCESS || !Document.Result) Fail("no stored document");
    Stored = Document.Result->Text;
    AdapterOnly = true;
    sim::EngineDocument Adapter = Engine->Get(Controller, 0);
    AdapterOnly = false;
    if (Adapter.Status != EFI_SUCCESS || !Adapter.Result) Fail("no stored adapter document");
    AdapterStored = Adapter.Result->Text;
    Commands = CommandList();
    CheckAnswersBack();
    fuzzsim::ForgetLogs(Machine);
    Baseline = Machine.Pool().LiveCount();
  }

  // The records of a controller with one enclosure of three disks, a mirror
  // of the first two with the third as its dedicated spare, and a key. It is
  // as small as the command list and "two of everything" allow (two RAID
  // levels, each with two of every choice): each level, choice or disk more
  // adds an element of the same shape to every document the driver reads or
  // writes for an input, and nothing the fuzzer could reach that two do not.
  void CopySource() {
    sim::RaidControllerState State = sim::RaidControllerState::Filled(1, 3);
    State.Adapter.SupportedRaidLevels = 0x2 | 0x4;  // RAID 0, RAID 1
    for (UINT32 Level : {0x2u, 0x4u}) {
      RAID_LEVEL_DESC D{};
      D.RAIDLevel = Level;
      D.MinDisks = Level == 0x4 ? 2 : 1;
      D.MaxDisks = Level == 0x4 ? 2 : 32;
      D.DefaultCachePolicy = 0x20000000 | 0x20 | 0x2;  // Cache I/O, Read Ahead, Write Back
      D.AvailableCachePolicy = 0x30000000 | 0x30 | 0x3 | 0x300;
      D.StripeSize = 0x80;            // 64 Kb
      D.AvailableStripeSize = 0x180;  // 64 Kb, 128 Kb
      D.DefaultRLQ = D.AvailableRLQ = 0x1;
      D.DefaultSRL = D.AvailableSRL = 0x1;
      D.AvailableProtocols = 0x30;  // SATA, SAS
      D.Attributes = 0x1 | 0x2;     // HDD, SSD
      State.Adapter.Levels.push_back(D);
    }
    // Every mode VerifyInstance compares present, so a live mode byte can
    // differ from the stored one.
    State.Adapter.LearnMode = 0x80;
    sim::RaidVirtualDiskSpec Mirror;
    Mirror.Disks = {0, 1};
    State.VirtualDisks = {Mirror};
    sim::RaidHotSpareSpec Spare;
    Spare.Disk = 2;
    Spare.Kind = RAID_HOTSPARE_DEDICATED;
    Spare.VirtualDisks = {0};
    State.HotSpares = {Spare};
    State.Key = sim::RaidKeySpec{"Tessel-Key-01", {1, 2, 3, 4}, RAID_KEY_MODE_LKM};
    sim::RaidServiceConfig Config;
    Config.Controllers = {State};
    Source = std::make_unique<sim::RaidService>(Machine, Config);
    RAID_MGMT_PROTOCOL* Service = Source->Protocol(0);
    for (UINT32 Type : {RAID_OBJECT_ADAPTER, RAID_OBJECT_ENCLOSURE, RAID_OBJECT_PD, RAID_OBJECT_VD,
                        UINT32(RAID_OBJECT_BATTERY + 1)}) {
      const bool Key = Type > RAID_OBJECT_BATTERY;
      RAID_MGMT_COMMAND Command{RAID_COMMAND_REVISION_OBJECT,
                                Key ? RAID_METHOD_GET_KEY_ID : RAID_METHOD_GET,
                                Key ? RAID_OBJECT_ADAPTER : Type,
                                0,
                                nullptr,
                                nullptr,
                                0};
      RAID_MGMT_RESPONSE Response{};
      if (EFI_ERROR(Service->Execute(Service, &Command, &Response)) || Response.Data == nullptr) {
        Fail("the source controller did not answer");
      }
      if (Key) {
        const char* Text = static_cast<const char*>(Response.Data);
        KeyId.assign(Text, strnlen(Text, Response.Size));
        continue;
      }
      const auto* Got = static_cast<const RAID_OBJECT_RECORD*>(Response.Data);
      Records.insert(Records.end(), Got, Got + RaidRecordCount(Response.Size));
    }
  }

  // Create a virtual disk on the first two disks, make the third its
  // dedicated spare by the placeholder, delete the mirror.
  std::string CommandList() const {
    std::vector<UINT32> Disks;
    UINT32 Mirror = 0;
    for (const RAID_OBJECT_RECORD& R : Records) {
      if (R.ObjectType == RAID_OBJECT_PD) Disks.push_back(R.ObjectID);
      if (R.ObjectType == RAID_OBJECT_VD) Mirror = R.ObjectID;
    }
    auto Oid = [](UINT32 Id) { return "<OID>" + std::to_string(Id) + "</OID>"; };
    return "<?xml version=\"1.0\"?><raidData><Method name=\"Create\"><ObjectType>Virtual Disk"
           "</ObjectType>" +
           Oid(Disks[0]) + Oid(Disks[1]) +
           "<Object><VD><ObjectType>Logical Disk</ObjectType><Name>New</Name><TargetID>" +
           std::to_string(kPlaceholder) +
           "</TargetID><RAIDLevel>RAID 1</RAIDLevel><StripeSize>64 Kb</StripeSize></VD>"
           "</Object></Method><Method name=\"Change\"><ObjectType>Physical Disk</ObjectType>" +
           Oid(Disks[2]) +
           "<Object><PD><ObjectType>Physical Disk</ObjectType><Hotspare>Dedicated</Hotspare>"
           "<VD>" +
           std::to_string(kPlaceholder) +
           "</VD></PD></Object></Method><Method name=\"Delete\"><ObjectType>Virtual Disk"
           "</ObjectType>" +
           Oid(Mirror) + "</Method></raidData>";
  }

  // Connects the controller with the healthy answers (a Start that failed,
  // or bound without a component, is undone first).
  void Bind() {
    const Script Saved = Answers;
    Answers = {};
    gBS->DisconnectController(Controller, nullptr, nullptr);
    gBS->ConnectController(Controller, nullptr, nullptr, FALSE);
    Answers = Saved;
    if (Component() == nullptr) Fail("the healthy controller was not bound");
  }
  ZYN_COMPONENT_PROTOCOL* Component() {
    return Machine.Handles().Find<ZYN_COMPONENT_PROTOCOL>(Controller);
  }

  void CheckAnswersBack() {
    if (!Out.empty()) {
      Fail("an answer of " + std::to_string(Out.begin()->second.Size) +
           " bytes was not handed back");
    }
    const std::vector<std::string> Findings = Engine->TakeFindings();
    if (!Findings.empty()) Fail("the engine found: " + Findings.front());
  }

  // ---- The service ---------------------------------------------------------

  // Records of Type among the copies.
  std::vector<const RAID_OBJECT_RECORD*> OfType(UINT32 Type) const {
    std::vector<const RAID_OBJECT_RECORD*> Found;
    for (const RAID_OBJECT_RECORD& R : Records) {
      if (R.ObjectType == Type) Found.push_back(&R);
    }
    return Found;
  }

  // A copy of Source with the script's patches; the object type, the
  // pointers and the arrays whose counts changed are put right again.
  RAID_OBJECT_RECORD Patched(const RAID_OBJECT_RECORD& Source) {
    RAID_OBJECT_RECORD R = Source;
    auto* Bytes = reinterpret_cast<uint8_t*>(&R);
    const uint8_t Head = Answers.Byte();
    for (uint8_t Patches = Head % 4; Patches > 0; --Patches) {
      const UINT32 Offset = Answers.Word() % sizeof R;
      Bytes[Offset] = Answers.Byte();
    }
    R.ObjectType = Source.ObjectType;
    R.Name = Source.Name;
    R.FQDD = Source.FQDD;
    switch (Source.ObjectType) {
      case RAID_OBJECT_ADAPTER:
        R.Adapter.FirmwareVersion = Source.Adapter.FirmwareVersion;
        // Bit 2: a firmware version text follows.
        if ((Head & 0x04) != 0) R.Adapter.FirmwareVersion.Set(FirmwareText());
        R.Adapter.RAIDLevelParams = Source.Adapter.RAIDLevelParams;
        for (UINT32 I = 0; I < RAID_RATE_COUNT; ++I) {
          R.Adapter.Rates[I].Name = Source.Adapter.Rates[I].Name;
        }
        if (R.Adapter.SupportedRAIDLevels != Source.Adapter.SupportedRAIDLevels) {
          R.Adapter.RAIDLevelParams.Set(nullptr);
        }
        break;
      case RAID_OBJECT_PD:
        R.Pd.VDs = Source.Pd.VDs;
        if (R.Pd.VDCount != Source.Pd.VDCount) R.Pd.VDs.Set(nullptr);
        break;
      case RAID_OBJECT_VD:
        R.Vd.PDs = Source.Vd.PDs;
        if (R.Vd.PDCount != Source.Vd.PDCount) R.Vd.PDs.Set(nullptr);
        break;
      default:
        break;
    }
    return R;
  }

  // A text of up to 63 of the input's code units (two bytes each, after a
  // length byte), kept until the input ends.
  CHAR16* FirmwareText() {
    const uint8_t Length = Answers.Byte() % 64;
    std::unique_ptr<CHAR16[]> Text(new CHAR16[Length + 1]);
    for (uint8_t I = 0; I < Length; ++I) Text[I] = CHAR16(Answers.Word());
    Text[Length] = 0;
    Texts.push_back(std::move(Text));
    return Texts.back().get();
  }

  // Hands out Bytes (Size of them, or NULL Data) as the answer.
  VOID Answer(std::vector<uint8_t> Bytes, UINT32 Size, bool NullData, UINT32 Count, bool Name,
              RAID_MGMT_RESPONSE* Response) {
    Response->Size = Size;
    Response->Data = nullptr;
    if (NullData) return;
    Handout H;
    H.Block.reset(new uint8_t[Size]);
    Bytes.resize(Size);
    if (Size != 0) std::memcpy(H.Block.get(), Bytes.data(), Size);
    H.Size = Size;
    H.Count = Count;
    H.Name = Name;
    H.Sum = Checksum(H.Block.get(), Size);
    Response->Data = H.Block.get();
    Out.emplace(Response->Data, std::move(H));
  }

  EFI_STATUS Run(RAID_MGMT_COMMAND* Command, RAID_MGMT_RESPONSE* Response, bool Name) {
    if (Command == nullptr || Response == nullptr) Fail("Execute without a command or response");
    const bool IsKeyId = Command->Command == RAID_METHOD_GET_KEY_ID;
    const bool Get = Command->Command == RAID_METHOD_GET;
    // A failed call leaves nothing to take: what it leaves in Response must
    // never be read.
    const RAID_MGMT_RESPONSE Poisoned{0xFFFFFFFF, {}, reinterpret_cast<VOID*>(0x10), 0};
    const uint8_t Mode = Answers.Empty() ? 0 : Answers.Byte();
    switch (Mode % 8) {
      case 2: {
        constexpr EFI_STATUS kFailures[] = {EFI_DEVICE_ERROR, EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES,
                                            EFI_UNSUPPORTED, EFI_INVALID_PARAMETER};
        *Response = Poisoned;
        return kFailures[(Mode >> 3) % 5];
      }
      case 3:
        Answer({}, 0, true, 0, Name, Response);
        return EFI_SUCCESS;
      case 4:
        Answer({}, Answers.Word(), true, 0, Name, Response);
        return EFI_SUCCESS;
      case 5:
      case 6:
      case 7:
        if (IsKeyId) {
          std::vector<uint8_t> Text;
          for (uint8_t Length = Answers.Byte() % 48; Length > 0; --Length) {
            Text.push_back(Answers.Byte());
          }
          const UINT32 Size = UINT32(Text.size());
          Answer(std::move(Text), Size, false, 1, Name, Response);
        } else {
          Built(Command->ObjectType, Name, Response);
        }
        return EFI_SUCCESS;
      default:
        break;
    }
    // The healthy controller.
    if (IsKeyId) {
      std::vector<uint8_t> Text(KeyId.begin(), KeyId.end());
      Text.push_back(0);
      const UINT32 Size = UINT32(Text.size());
      Answer(std::move(Text), Size, false, 1, Name, Response);
    } else if (Get && AdapterOnly && Command->ObjectType != RAID_OBJECT_ADAPTER) {
      Answer({}, 0, true, 0, Name, Response);
    } else if (Get) {
      std::vector<uint8_t> Bytes;
      for (const RAID_OBJECT_RECORD* R : OfType(Command->ObjectType)) {
        const auto* From = reinterpret_cast<const uint8_t*>(R);
        Bytes.insert(Bytes.end(), From, From + sizeof *R);
      }
      const UINT32 Size = UINT32(Bytes.size());
      Answer(std::move(Bytes), Size, Size == 0, RaidRecordCount(Size), Name, Response);
    } else {
      Answer({}, 0, true, 0, Name, Response);
    }
    return EFI_SUCCESS;
  }

  // Records picked and patched by the script, with the Size it gives.
  VOID Built(UINT32 Type, bool Name, RAID_MGMT_RESPONSE* Response) {
    std::vector<const RAID_OBJECT_RECORD*> Same = OfType(Type);
    std::vector<uint8_t> Bytes;
    for (uint8_t Count = Answers.Byte() % 5; Count > 0; --Count) {
      const uint8_t Pick = Answers.Byte();
      const RAID_OBJECT_RECORD& From = (Pick & 0x80) != 0 || Same.empty()
                                           ? Records[(Pick & 0x7F) % Records.size()]
                                           : *Same[Pick % Same.size()];
      const RAID_OBJECT_RECORD R = Patched(From);
      const auto* P = reinterpret_cast<const uint8_t*>(&R);
      Bytes.insert(Bytes.end(), P, P + sizeof R);
    }
    const uint8_t SizeMode = Answers.Byte();
    UINT32 Size = UINT32(Bytes.size());
    if (SizeMode % 4 == 3) {
      Size = Answers.Word() * (SizeMode & 0x80 ? 4u : 1u);
      Bytes.resize(std::max<size_t>(Bytes.size(), Size), Answers.Byte());
    }
    Answer(std::move(Bytes), Size, false, RaidRecordCount(Size), Name, Response);
  }

  VOID Back(VOID* Buffer, UINT32 Count, bool Name) {
    if (Buffer == nullptr) Fail("FreeBuffer of NULL");
    auto It = Out.find(Buffer);
    if (It == Out.end()) {
      // A record the driver built: a pool copy with its own texts.
      if (Name || Count != 1 || !Machine.Pool().IsLiveBlock(Buffer)) {
        Fail("FreeBuffer of something that is no answer and no pool copy");
      }
      auto* Copy = static_cast<RAID_OBJECT_RECORD*>(Buffer);
      for (CHAR16* Text : {Copy->Name.Get(), Copy->FQDD.Get()}) {
        if (Text == nullptr) continue;
        if (!Machine.Pool().IsLiveBlock(Text)) Fail("a pool copy with a text of the service's");
        FreePool(Text);
      }
      if (Copy->ObjectType == RAID_OBJECT_PD && Copy->Pd.VDs.Get() != nullptr) {
        Fail("a pool copy with a disk's VD list");
      }
      FreePool(Copy);
      return;
    }
    const Handout& H = It->second;
    if (H.Name != Name) Fail("an answer handed back through the other interface");
    if (Count != H.Count) {
      Fail("an answer of " + std::to_string(H.Size) + " bytes handed back with count " +
           std::to_string(Count));
    }
    if (Checksum(H.Block.get(), H.Size) != H.Sum) Fail("the driver wrote into an answer");
    Out.erase(It);
  }

  static EFI_STATUS EFIAPI Execute(RAID_MGMT_PROTOCOL*, RAID_MGMT_COMMAND* Command,
                                   RAID_MGMT_RESPONSE* Response) {
    return gHarness->Run(Command, Response, false);
  }
  static EFI_STATUS EFIAPI ExecuteName(RAID_MGMT_NAME_PROTOCOL*, RAID_MGMT_COMMAND* Command,
                                       RAID_MGMT_RESPONSE* Response) {
    return gHarness->Run(Command, Response, true);
  }
  static EFI_STATUS EFIAPI Reserved(RAID_MGMT_PROTOCOL*) { Fail("the reserved member"); }
  static EFI_STATUS EFIAPI ReservedName(RAID_MGMT_NAME_PROTOCOL*) { Fail("the reserved member"); }
  static VOID EFIAPI FreeBuffer(RAID_MGMT_PROTOCOL*, VOID* Buffer, UINT32 Count) {
    gHarness->Back(Buffer, Count, false);
  }
  static VOID EFIAPI FreeName(RAID_MGMT_NAME_PROTOCOL*, VOID* Buffer, UINT32 Count) {
    gHarness->Back(Buffer, Count, true);
  }
};

Harness& Get() {
  static Harness* H = new Harness();
  return *H;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Harness& H = Get();
  if (Size == 0) return 0;
  const uint8_t Call = Data[0];
  H.Answers = {Data + 1, Data + Size};
  const EFI_HANDLE Controller = H.Controller;
  sim::ConfigEngine& Engine = *H.Engine;
  static const std::string kNormal = sim::ZynRunModeText(false);
  const sim::StoredArgument Normal{false, H.Stored, kNormal};
  const sim::StoredArgument AdapterNormal{false, H.AdapterStored, kNormal};
  const sim::NewArgument Empty{sim::NewArgument::Shape::Empty, std::nullopt, 0};
  switch (Call & 7) {
    case 0: {
      sim::EngineDocument Document = Engine.Get(Controller, 0);
      if ((Document.Status == EFI_SUCCESS) != Document.Result.has_value()) {
        Fail("GetInstance: a document without success, or success without one");
      }
      break;
    }
    case 1: {
      // The arguments: the stored adapter and nothing pending, a pending
      // document, a pending pair without one, a New too short for a pair,
      // no stored document, the stored document as a bare text, no Stored.
      sim::StoredArgument Stored = AdapterNormal;
      sim::NewArgument New = Empty;
      switch ((Call >> 3) & 7) {
        case 1:
          New = {sim::NewArgument::Shape::Pair, H.Commands, 0};
          break;
        case 2:
          New = {sim::NewArgument::Shape::Pair, std::nullopt, 0};
          break;
        case 3:
          New = {sim::NewArgument::Shape::Raw, H.Commands, 16};
          break;
        case 4:
          Stored.Document.reset();
          break;
        case 5:
          Stored = {false, H.AdapterStored, std::nullopt, true};
          break;
        case 6:
          Stored.Null = true;
          break;
        default:
          break;
      }
      sim::MemberCall Result = Engine.Verify(Controller, Stored, New);
      if (Result.Status != EFI_SUCCESS && Result.ExtStatusOut != 0) {
        Fail("VerifyInstance: flags with an error");
      }
      if (Result.TookStored || Result.TookRunMode || Result.TookNewDocument) {
        Fail("VerifyInstance took a text");
      }
      break;
    }
    case 2:
    case 7: {
      const sim::StoredArgument Restore{
          false, H.Stored,
          sim::ZynRunModeText(true, false, "", (Call & 0x10) != 0, (Call & 0x08) != 0)};
      Engine.Set(Controller, Restore, Empty);
      break;
    }
    case 3:
      Engine.Set(Controller, Normal,
                 sim::NewArgument{sim::NewArgument::Shape::Pair, H.Commands, 0});
      break;
    case 4:
      Engine.Set(Controller, AdapterNormal, Empty);
      break;
    case 5:
      gBS->DisconnectController(Controller, nullptr, nullptr);
      gBS->ConnectController(Controller, nullptr, nullptr, FALSE);
      H.Answers = {};
      H.Bind();
      break;
    case 6: {
      CHAR16* Name = nullptr;
      arraykeeper::gComponentName2.GetControllerName(&arraykeeper::gComponentName2, Controller,
                                                     nullptr, "en-US", &Name);
      // The name is kept until Stop: let it go.
      H.Answers = {};
      H.Bind();
      break;
    }
    default:
      break;
  }
  H.Answers = {};
  H.CheckAnswersBack();
  H.Texts.clear();
  fuzzsim::ForgetLogs(H.Machine);
  fuzzsim::CheckPool(H.Machine, H.Baseline, "raidanswer");
  return 0;
}
