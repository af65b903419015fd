// Shared fixture of the arraykeeper driver tests: a machine with the
// simulated RAID management service, markupcore (the XML service) and
// arraykeeper.efi loaded through its real entry and connected. TearDown
// unloads both, then checks that the service got every answer back exactly
// once and saw no misuse; the machine's leak check sees the rest.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "drivers/arraykeeper/arraykeeper.h"
#include "sim/devices/config_engine.h"
#include "sim/devices/debug_service.h"
#include "sim/devices/raid_service.h"
#include "sim/testing/machine_test.h"
#include "support/pool.h"

namespace arraykeeper_test {

// A protocol of the tests' own, so markupcore has a controller to bind.
inline constexpr EFI_GUID kXmlDeviceGuid = {
    0x5B2D7E11, 0x3C84, 0x4F0A, {0x8E, 0x63, 0x21, 0x9A, 0x4D, 0x70, 0xC5, 0x18}};

// The run-mode text of a normal run and of a restore.
inline std::string RunMode(const std::string& Mode, const std::string& More = "") {
  return "<?xml version=\"1.0\"?><RunMode><Mode>" + Mode + "</Mode>" + More + "</RunMode>";
}

class ArraykeeperTest : public SimMachineTest {
 protected:
  void SetUp() override {
    SimMachineTest::SetUp();
    raidconfig::gXml = nullptr;
    raidconfig::gDebug = nullptr;
    ASSERT_EQ(LoadAndStart("markupcore.efi", &XmlImage), EFI_SUCCESS);
    EFI_HANDLE Device = nullptr;
    ASSERT_EQ(Sim.Handles().InstallProtocol(&Device, kXmlDeviceGuid, &DeviceToken), EFI_SUCCESS);
    ASSERT_EQ(gBS->ConnectController(Device, nullptr, nullptr, FALSE), EFI_SUCCESS);
  }
  void TearDown() override {
    Engine.reset();
    if (Image != nullptr) {
      EXPECT_EQ(Unload(), EFI_SUCCESS);
    }
    if (Service) {
      EXPECT_EQ(Service->Outstanding(), std::vector<std::string>{});
      EXPECT_EQ(Service->Findings(), std::vector<std::string>{});
      Service->ReleaseOutstanding();
      Service.reset();
    }
    if (XmlImage != nullptr) {
      EXPECT_EQ(Sim.Images().UnloadImageByHandle(XmlImage), EFI_SUCCESS);
    }
    Debug.reset();
    // The library's service pointers outlive the machine otherwise.
    raidconfig::gXml = nullptr;
    raidconfig::gDebug = nullptr;
    SimMachineTest::TearDown();
  }

  // The service with Config, the driver loaded and every controller connected.
  void Start(sim::RaidServiceConfig Config = {}) {
    Service = std::make_unique<sim::RaidService>(Sim, std::move(Config));
    ASSERT_EQ(LoadAndStart("arraykeeper.efi", &Image), EFI_SUCCESS);
    for (size_t I = 0; I < Service->Count(); ++I) {
      gBS->ConnectController(Service->Handle(I), nullptr, nullptr, FALSE);
    }
  }
  void Start(sim::RaidControllerState Controller) {
    sim::RaidServiceConfig Config;
    Config.Controllers = {std::move(Controller)};
    Start(std::move(Config));
  }
  // Forgets the engine, unloads the driver and removes the service (after
  // checking it got every answer back), so a test can Start afresh.
  void TakeDown() {
    Engine.reset();
    EXPECT_EQ(Unload(), EFI_SUCCESS);
    ExpectAnswersBack();
    Service.reset();
  }
  EFI_STATUS Unload() {
    EFI_STATUS Status = Sim.Images().UnloadImageByHandle(Image);
    if (Status == EFI_SUCCESS) Image = nullptr;
    return Status;
  }
  // The debug service (before Start, so the driver finds it).
  void StartDebug() {
    sim::DebugServiceConfig Config;
    Config.Targets = {};
    Debug = std::make_unique<sim::DebugService>(Sim, Config);
    Debug->SetLevel(NORV_LOG_THEYVE_GONE_TO_PLAID);
  }
  sim::ConfigEngine& Eng() {
    if (!Engine) Engine = std::make_unique<sim::ConfigEngine>(Sim);
    return *Engine;
  }

  // Runs Call with the N-th allocation request from now failing (none for N
  // 0); answers whether the call reached that request. The allocation
  // sweeps run it for N = 1, 2, ... until it answers false.
  template <typename Fn>
  bool WithFailingAllocation(UINT64 N, Fn&& Call) {
    const UINT64 Start = Sim.Pool().AllocationCount();
    Sim.Pool().FailAt(N);
    Call();
    Sim.Pool().FailAt(0);
    return N != 0 && Sim.Pool().AllocationCount() - Start >= N;
  }
  // The service got every answer back and saw no misuse.
  void ExpectAnswersBack() {
    EXPECT_EQ(Service->Outstanding(), std::vector<std::string>{});
    EXPECT_EQ(Service->Findings(), std::vector<std::string>{});
  }

  ZYN_COMPONENT_PROTOCOL* Component(size_t Controller = 0) {
    return Sim.Handles().Find<ZYN_COMPONENT_PROTOCOL>(Service->Handle(Controller));
  }
  std::vector<EFI_HANDLE> Instances() {
    return Sim.Handles().HandlesWith(gZynComponentProtocolGuid);
  }
  std::string Console() const { return const_cast<sim::Machine&>(Sim).Console().OutUtf8(); }

  // GetInstance of instance 0 as text ("(status)" on failure).
  std::string Document(size_t Controller = 0) {
    ZYN_COMPONENT_PROTOCOL* Zyn = Component(Controller);
    if (Zyn == nullptr) return "(no instance)";
    ZYN_INSTANCE_PARAM Param{1, 0, 0};
    ZYN_DATA_BLOCK Data{0, 0, nullptr};
    EFI_STATUS Status = Zyn->GetInstance(Zyn, &Param, &Data);
    if (EFI_ERROR(Status)) return "(" + std::to_string(Status & 0xFF) + ")";
    std::string Text(static_cast<const char*>(Data.Data));
    EXPECT_EQ(Data.Size, Text.size() + 1);
    EXPECT_EQ(Data.Kind, 1u);
    FreePool(Data.Data);
    return Text;
  }

  EFI_HANDLE Image = nullptr;
  EFI_HANDLE XmlImage = nullptr;
  UINT8 DeviceToken = 0;
  std::unique_ptr<sim::RaidService> Service;
  std::unique_ptr<sim::DebugService> Debug;
  std::unique_ptr<sim::ConfigEngine> Engine;
};

}  // namespace arraykeeper_test
