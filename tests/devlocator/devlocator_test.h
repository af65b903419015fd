// Shared fixture of the devlocator tests: a machine with devlocator.efi
// loaded and controllers to connect it to, and simulated location instances
// built on demand (destroyed before the machine shuts down).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "drivers/devlocator/devlocator.h"
#include "sim/devices/location_instance.h"
#include "sim/testing/driver_image_test.h"

namespace devlocator_test {

// PciRoot(0)/Pci(Device,Function).
inline sim::dp::Bytes PciPath(UINT8 Device, UINT8 Function = 0) {
  return sim::dp::Join({sim::dp::PciRoot(), sim::dp::Pci(Device, Function)});
}

class DevLocatorTest : public DriverImageTest {
 protected:
  void SetUp() override {
    DriverImageTest::SetUp();
    ASSERT_EQ(LoadDriver("devlocator.efi"), EFI_SUCCESS);
    Controller1 = NewController();
    Controller2 = NewController();
  }
  void TearDown() override {
    Instances.clear();
    DriverImageTest::TearDown();
  }

  sim::LocationInstance& AddInstance(sim::LocationInstanceConfig Config) {
    Instances.push_back(std::make_unique<sim::LocationInstance>(Sim, std::move(Config)));
    return *Instances.back();
  }
  DEVICE_LOCATION_PROTOCOL* TableOn(EFI_HANDLE Controller) {
    return On<DEVICE_LOCATION_PROTOCOL>(Controller);
  }
  // Connects the first controller and answers the published table.
  DEVICE_LOCATION_PROTOCOL* Connect() {
    EXPECT_EQ(gBS->ConnectController(Controller1, nullptr, nullptr, FALSE), EFI_SUCCESS);
    return TableOn(Controller1);
  }
  // The size the pool gave the block at Address (0 when it is no live block).
  UINTN BlockSize(const VOID* Address) {
    for (const auto& Block : Sim.Pool().LiveBlocks()) {
      if (Block.Address == Address) return Block.Size;
    }
    return 0;
  }

  EFI_HANDLE Controller1 = nullptr;
  EFI_HANDLE Controller2 = nullptr;
  std::vector<std::unique_ptr<sim::LocationInstance>> Instances;
};

}  // namespace devlocator_test
