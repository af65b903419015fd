// Fuzzer of chassiscensus's discovery on a simulated machine: the input is a
// controller's repository, FRU area, identity reply and sensor readings (and
// a short-reply switch). The driver must load whatever the controller says;
// every instance it publishes must answer its identity, its own location
// and its document (which the XML service reads back), a power supply's
// verify against that document must accept the document's shape; unload
// must take every instance away and leave the pool as it was.
//
// Input: byte 0 the record count (low 5 bits) and the short-reply length
// (high 3 bits, 0: none, else that many times 4 bytes for every Get SDR
// piece); then per record a length byte and that many bytes; then the FRU
// area (64 bytes, every FRU device), the identity reply (23 bytes, every
// instance) and one reading and one flags byte for every sensor number;
// what the input lacks is zero.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "drivers/chassiscensus/chassiscensus.h"
#include "fuzz/fuzz_machine.h"
#include "norv_xml.h"
#include "sim/devices/pylon.h"
#include "sim/handles.h"
#include "sim/images.h"
#include "sim/machine.h"
#include "sim/pool.h"
#include "support/efi_lib.h"
#include "support/pool.h"

namespace {

constexpr size_t kFruBytes = 64;
constexpr size_t kIdentityBytes = 23;
constexpr size_t kMaxRecords = 31;

constexpr EFI_GUID kDeviceGuid = {
    0x1C2D3E4F, 0x5A6B, 0x4C7D, {0x8E, 0x9F, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}};

struct Harness {
  sim::Machine Machine;
  std::unique_ptr<sim::Pylon> Controller;
  EFI_HANDLE Xml = nullptr;
  int Token = 0;
  UINTN Baseline = 0;

  Harness() {
    Machine.Boot();
    InitializeLib(nullptr, Machine.SystemTable());
    fuzzsim::PrepareForFuzzing(Machine);
    fuzzsim::StopLogs(Machine);
    // The XML service, so documents are built and read back.
    if (EFI_ERROR(Machine.Images().LoadImageByName("markupcore.efi", &Xml)) ||
        EFI_ERROR(Machine.Images().StartImageByHandle(Xml))) {
      std::abort();
    }
    EFI_HANDLE Device = nullptr;
    Machine.Handles().InstallProtocol(&Device, kDeviceGuid, &Token);
    gBS->ConnectController(Device, nullptr, nullptr, FALSE);
    // One controller for every input, its tables sized once: every FRU
    // device and every power supply answer the same bytes, every sensor
    // number has a reading. Each input only writes the bytes.
    sim::PylonConfig Config;
    Config.Partitions.clear();  // no managed storage: no scratch folders
    for (UINTN Id = 0; Id < 256; ++Id) {
      Config.Fru[UINT8(Id)].assign(kFruBytes, 0);
      Config.PsuIdentity[UINT8(Id)].assign(kIdentityBytes, 0);
      Config.Sensors[UINT8(Id)] = {};
    }
    Controller = std::make_unique<sim::Pylon>(Machine, std::move(Config));
    Controller->KeepLog(false);  // no check reads it
    // Room for the most records an input names, and their buffers: a count
    // that grows takes a record from Spare, one that shrinks gives it back,
    // so no input allocates host memory it keeps (which would have the
    // fuzzer run it again to look for a leak).
    Controller->StandardTables().Sdr.reserve(kMaxRecords);
    Spare.resize(kMaxRecords);
    for (std::vector<UINT8>& Record : Spare) Record.reserve(256);
    // Where each input's bytes go, found once (the tables keep their nodes).
    sim::PylonConfig& Tables = Controller->StandardTables();
    for (auto& [Id, Bytes] : Tables.Fru) Fru.push_back(Bytes.data());
    for (auto& [Id, Bytes] : Tables.PsuIdentity) Identity.push_back(Bytes.data());
    for (auto& [Id, Reading] : Tables.Sensors) Sensors.push_back(&Reading);
    Baseline = Machine.Pool().LiveCount();
  }

  // Sets the repository to Count records (the caller writes their bytes).
  void SetRecordCount(UINTN Count) {
    std::vector<std::vector<UINT8>>& Sdr = Controller->StandardTables().Sdr;
    while (Sdr.size() > Count) {
      Spare.push_back(std::move(Sdr.back()));
      Sdr.pop_back();
    }
    while (Sdr.size() < Count) {
      Sdr.push_back(std::move(Spare.back()));
      Spare.pop_back();
    }
  }

  std::vector<std::vector<UINT8>> Spare;
  std::vector<UINT8*> Fru;
  std::vector<UINT8*> Identity;
  std::vector<sim::SensorReading*> Sensors;
};

Harness& Get() {
  static Harness* H = new Harness();
  return *H;
}

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "chassis fuzz: %s\n", What);
  std::abort();
}

struct Reader {
  const uint8_t* Data;
  size_t Size;
  size_t At = 0;
  uint8_t Byte() { return At < Size ? Data[At++] : 0; }
  // N bytes into Out, zeros past the input's end.
  void Copy(UINT8* Out, size_t N) {
    size_t Have = std::min(N, Size - At);
    if (Have != 0) std::memcpy(Out, Data + At, Have);
    std::memset(Out + Have, 0, N - Have);
    At += Have;
  }
  void Bytes(std::vector<UINT8>& Out, size_t N) {
    Out.resize(N);
    Copy(Out.data(), N);
  }
};

void CheckInstance(EFI_HANDLE Handle, NORV_XML_PROTOCOL* Xml) {
  VOID* Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gZynComponentProtocolGuid, &Interface))) {
    Fail("an instance without its component");
  }
  auto* Zyn = static_cast<ZYN_COMPONENT_PROTOCOL*>(Interface);
  ZYN_COMPONENT_IDENTITY Identity{};
  if (Zyn->IdentifyInstance(Zyn, &Identity) != EFI_SUCCESS) Fail("IdentifyInstance");

  VOID* Path = nullptr;
  VOID* Location = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, &Path)) ||
      EFI_ERROR(gBS->HandleProtocol(Handle, &gDeviceLocationInstanceProtocolGuid, &Location))) {
    Fail("an instance without its path or location");
  }
  auto* Loc = static_cast<DEVICE_LOCATION_PROTOCOL*>(Location);
  CHAR16* Name = nullptr;
  CHAR16* Fqdd = nullptr;
  if (Loc->GetLocation(Loc, static_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path), Loc->SupportedLanguages,
                       &Name, &Fqdd, nullptr) != EFI_SUCCESS) {
    Fail("GetLocation of its own path");
  }
  FreePool(Name);
  FreePool(Fqdd);

  ZYN_INSTANCE_PARAM Param = {1, 0, 0};
  ZYN_DATA_BLOCK Result = {0, 0, nullptr};
  if (Zyn->GetInstance(Zyn, &Param, &Result) != EFI_SUCCESS) Fail("GetInstance");
  XML_NODE* Root = nullptr;
  if (Xml->XML_ParseDoc(Xml, Result.Data, &Root) != EFI_SUCCESS)
    Fail("its document does not parse");
  Xml->XML_FreeNode(Xml, Root);
  if (Identity.Class == ZYN_CLASS_PSU) {
    CHAR8 RunMode[] = "<Mode>Normal";
    ZYN_DATA_PAIR Pair = {{1, Result.Size, Result.Data}, {1, sizeof RunMode, RunMode}};
    ZYN_DATA_BLOCK Stored = {1, sizeof Pair, &Pair};
    UINT32 Flags = 0;
    if (Zyn->VerifyInstance(Zyn, &Param, &Stored, nullptr, &Flags) != EFI_SUCCESS) {
      Fail("VerifyInstance refuses its own document");
    }
    if ((Flags & (ZYN_PLUGGED_FIRMWARE_LOWER | ZYN_PLUGGED_FIRMWARE_HIGHER)) != 0) {
      Fail("its own firmware compares unequal");
    }
  }
  FreePool(Result.Data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Harness& H = Get();
  Reader In{Data, Size};
  sim::PylonConfig& Tables = H.Controller->StandardTables();
  uint8_t First = In.Byte();
  UINTN Records = First & 0x1F;
  UINT8 Short = UINT8((First >> 5) * 4);
  H.SetRecordCount(Records);
  for (std::vector<UINT8>& Record : Tables.Sdr) In.Bytes(Record, In.Byte());
  UINT8 Fru[kFruBytes];
  In.Copy(Fru, kFruBytes);
  UINT8 Identity[kIdentityBytes];
  In.Copy(Identity, kIdentityBytes);
  for (UINT8* Bytes : H.Fru) std::memcpy(Bytes, Fru, kFruBytes);
  for (UINT8* Bytes : H.Identity) std::memcpy(Bytes, Identity, kIdentityBytes);
  UINT8 Readings[2 * 256];
  In.Copy(Readings, sizeof Readings);
  const UINT8* Reading = Readings;
  for (sim::SensorReading* Value : H.Sensors) {
    Value->Reading = Reading[0];
    Value->Flags = Reading[1];
    Value->States = 0;
    Reading += 2;
  }
  H.Controller->ClearFaults();
  if (Short != 0) {
    H.Controller->FailFrom(sim::CommandMatch::GetSdr(), 1, sim::Fault::ShortReply(Short));
  }

  EFI_HANDLE Image = nullptr;
  if (H.Machine.Images().LoadImageByName("chassiscensus.efi", &Image) != EFI_SUCCESS ||
      H.Machine.Images().StartImageByHandle(Image) != EFI_SUCCESS) {
    Fail("the driver did not load");
  }
  VOID* Xml = nullptr;
  gBS->LocateProtocol(&gNorvXmlProtocolGuid, nullptr, &Xml);
  for (EFI_HANDLE Handle : H.Machine.Handles().HandlesWith(chassiscensusInstanceGuid)) {
    CheckInstance(Handle, static_cast<NORV_XML_PROTOCOL*>(Xml));
  }
  if (H.Machine.Images().UnloadImageByHandle(Image) != EFI_SUCCESS) Fail("unload");
  if (!H.Machine.Handles().HandlesWith(chassiscensusInstanceGuid).empty()) {
    Fail("an instance is left after unload");
  }
  fuzzsim::CheckPool(H.Machine, H.Baseline, "chassis fuzz");
  fuzzsim::ForgetLogs(H.Machine);
  return 0;
}
