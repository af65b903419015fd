// Shared fixture of the devlocator tests: a machine with devlocator.efi
// loaded and controllers to connect it to, and simulated location instances
// built on demand (destroyed before the machine shuts down).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "drivers/devlocator/devlocator.h"
#include "sim/devices/location_instance.h"
#include "sim/testing/machine_test.h"

namespace devlocator_test {

// A protocol of the tests' own, so controllers are handles that stay.
inline constexpr EFI_GUID kTestDeviceGuid = {
    0x5C1D7A20, 0x3E4B, 0x4F61, {0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x40, 0x51}};

// PciRoot(0)/Pci(Device,Function).
inline sim::dp::Bytes PciPath(UINT8 Device, UINT8 Function = 0) {
  return sim::dp::Join({sim::dp::Acpi(0x0A0341D0, 0), sim::dp::Pci(Device, Function)});
}

class DevLocatorTest : public SimMachineTest {
 protected:
  void SetUp() override {
    SimMachineTest::SetUp();
    ASSERT_EQ(LoadAndStart("devlocator.efi", &Image), EFI_SUCCESS);
    Controller1 = NewController();
    Controller2 = NewController();
  }
  void TearDown() override {
    Instances.clear();
    if (Image != nullptr) {
      EXPECT_EQ(Sim.Images().UnloadImageByHandle(Image), EFI_SUCCESS);
    }
    SimMachineTest::TearDown();
  }

  EFI_HANDLE NewController() {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Sim.Handles().InstallProtocol(&Handle, kTestDeviceGuid, &DeviceToken), EFI_SUCCESS);
    return Handle;
  }
  sim::LocationInstance& AddInstance(sim::LocationInstanceConfig Config) {
    Instances.push_back(std::make_unique<sim::LocationInstance>(Sim, std::move(Config)));
    return *Instances.back();
  }
  DEVICE_LOCATION_PROTOCOL* TableOn(EFI_HANDLE Controller) {
    return Sim.Handles().Find<DEVICE_LOCATION_PROTOCOL>(Controller);
  }
  // Connects the first controller and answers the published table.
  DEVICE_LOCATION_PROTOCOL* Connect() {
    EXPECT_EQ(gBS->ConnectController(Controller1, nullptr, nullptr, FALSE), EFI_SUCCESS);
    return TableOn(Controller1);
  }
  EFI_DRIVER_BINDING_PROTOCOL* Binding() {
    return Sim.Handles().Find<EFI_DRIVER_BINDING_PROTOCOL>(Image);
  }
  EFI_COMPONENT_NAME2_PROTOCOL* Name2() {
    return Sim.Handles().Find<EFI_COMPONENT_NAME2_PROTOCOL>(Image);
  }
  EFI_STATUS Unload() {
    EFI_STATUS Status = Sim.Images().UnloadImageByHandle(Image);
    if (Status == EFI_SUCCESS) Image = nullptr;
    return Status;
  }
  // The size the pool gave the block at Address (0 when it is no live block).
  UINTN BlockSize(const VOID* Address) {
    for (const auto& Block : Sim.Pool().LiveBlocks()) {
      if (Block.Address == Address) return Block.Size;
    }
    return 0;
  }

  int DeviceToken = 0;
  EFI_HANDLE Image = nullptr;
  EFI_HANDLE Controller1 = nullptr;
  EFI_HANDLE Controller2 = nullptr;
  std::vector<std::unique_ptr<sim::LocationInstance>> Instances;
};

}  // namespace devlocator_test
