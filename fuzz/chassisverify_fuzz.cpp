// Fuzzer of chassiscensus's VerifyInstance over stored documents: the
// driver is loaded once over a controller with one fan and one power
// supply; each input is the stored document of the power supply (up to its
// first NUL), the run-mode document after that NUL ("<Mode>Normal" when
// there is none). The member must answer one of its statuses, set only its
// flags (never "lower" and "higher" together), free nothing of the
// caller's and leave the pool as it was. The fan's member must accept
// anything.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "drivers/chassiscensus/chassiscensus.h"
#include "fuzz/fuzz_machine.h"
#include "norv_xml.h"
#include "sim/devices/pylon.h"
#include "sim/devices/pylon_sensors.h"
#include "sim/handles.h"
#include "sim/images.h"
#include "sim/machine.h"
#include "sim/pool.h"
#include "support/efi_lib.h"
#include "support/pool.h"

namespace {

constexpr EFI_GUID kDeviceGuid = {
    0x2D3E4F50, 0x6B7C, 0x4D8E, {0x9F, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06}};

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "chassisverify fuzz: %s\n", What);
  std::abort();
}

struct Harness {
  sim::Machine Machine;
  std::unique_ptr<sim::Pylon> Controller;
  ZYN_COMPONENT_PROTOCOL* Psu = nullptr;
  ZYN_COMPONENT_PROTOCOL* Fan = nullptr;
  int Token = 0;
  UINTN Baseline = 0;

  Harness() {
    Machine.Boot();
    InitializeLib(nullptr, Machine.SystemTable());
    fuzzsim::PrepareForFuzzing(Machine);
    EFI_HANDLE Xml = nullptr;
    if (EFI_ERROR(Machine.Images().LoadImageByName("markupcore.efi", &Xml)) ||
        EFI_ERROR(Machine.Images().StartImageByHandle(Xml))) {
      Fail("no XML service");
    }
    EFI_HANDLE Device = nullptr;
    Machine.Handles().InstallProtocol(&Device, kDeviceGuid, &Token);
    gBS->ConnectController(Device, nullptr, nullptr, FALSE);

    sim::PylonConfig Config;
    Config.Partitions.clear();
    sim::AddChassis(Config, sim::ChassisSpec::Default(1, 1));
    Controller = std::make_unique<sim::Pylon>(Machine, Config);
    EFI_HANDLE Image = nullptr;
    if (EFI_ERROR(Machine.Images().LoadImageByName("chassiscensus.efi", &Image)) ||
        EFI_ERROR(Machine.Images().StartImageByHandle(Image))) {
      Fail("the driver did not load");
    }
    for (EFI_HANDLE Handle : Machine.Handles().HandlesWith(chassiscensusInstanceGuid)) {
      auto* Zyn = Machine.Handles().Find<ZYN_COMPONENT_PROTOCOL>(Handle);
      ZYN_COMPONENT_IDENTITY Identity{};
      if (Zyn == nullptr || Zyn->IdentifyInstance(Zyn, &Identity) != EFI_SUCCESS) {
        Fail("an instance without identity");
      }
      (Identity.Class == ZYN_CLASS_PSU ? Psu : Fan) = Zyn;
    }
    if (Psu == nullptr || Fan == nullptr) Fail("no fan or power supply");
    Baseline = Machine.Pool().LiveCount();
  }
};

Harness& Get() {
  static Harness* H = new Harness();
  return *H;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Harness& H = Get();
  const std::string Input(reinterpret_cast<const char*>(Data), Size);
  const size_t Nul = Input.find('\0');
  std::string Document = Input.substr(0, Nul);
  std::string Mode = Nul == std::string::npos ? "<Mode>Normal" : Input.substr(Nul + 1);
  Mode = Mode.substr(0, Mode.find('\0'));
  const std::string DocumentCopy = Document;
  const std::string ModeCopy = Mode;

  ZYN_DATA_PAIR Pair = {{1, UINT32(Document.size() + 1), Document.data()},
                        {1, UINT32(Mode.size() + 1), Mode.data()}};
  ZYN_DATA_BLOCK Stored = {1, sizeof Pair, &Pair};
  ZYN_INSTANCE_PARAM Param = {1, 0, 0};
  UINT32 Flags = 0xFFFFFFFF;
  EFI_STATUS Status = H.Psu->VerifyInstance(H.Psu, &Param, &Stored, nullptr, &Flags);
  if (Status != EFI_SUCCESS && Status != EFI_INVALID_PARAMETER && Status != EFI_UNSUPPORTED) {
    Fail("an undocumented status");
  }
  if (Status == EFI_SUCCESS) {
    if ((Flags &
         ~(ZYN_PART_REPLACEMENT | ZYN_PLUGGED_FIRMWARE_LOWER | ZYN_PLUGGED_FIRMWARE_HIGHER)) != 0) {
      Fail("a flag it does not set");
    }
    if ((Flags & ZYN_PLUGGED_FIRMWARE_LOWER) != 0 && (Flags & ZYN_PLUGGED_FIRMWARE_HIGHER) != 0) {
      Fail("lower and higher");
    }
  }
  if (Document != DocumentCopy || Mode != ModeCopy) Fail("the caller's texts changed");
  UINT32 FanFlags = 0;
  if (H.Fan->VerifyInstance(H.Fan, &Param, &Stored, nullptr, &FanFlags) != EFI_SUCCESS ||
      FanFlags != 0) {
    Fail("the fan refused");
  }
  fuzzsim::CheckPool(H.Machine, H.Baseline, "chassisverify fuzz");
  fuzzsim::ForgetLogs(H.Machine);
  return 0;
}
