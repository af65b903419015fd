// DriverImageTest: SimMachineTest for a driver image under test.
//
//   class DriverTest : public DriverImageTest {
//     void SetUp() override {
//       DriverImageTest::SetUp();
//       ASSERT_EQ(LoadDriver("markupcore.efi"), EFI_SUCCESS);
//     }
//   };
//
// Controllers are handles carrying a protocol of the fixture's own, so they
// stay until the machine goes. TearDown unloads the image when a test left
// it loaded, and fails the test when that unload fails.
#pragma once

#include <string>

#include "sim/testing/machine_test.h"

class DriverImageTest : public SimMachineTest {
 protected:
  // The protocol that makes a handle a controller.
  static constexpr EFI_GUID kTestDeviceGuid = {
      0x2F3E1C4A, 0x6B7D, 0x4E8F, {0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7, 0x08}};

  void TearDown() override {
    if (Image != nullptr) {
      EXPECT_EQ(Sim.Images().UnloadImageByHandle(Image), EFI_SUCCESS);
    }
    SimMachineTest::TearDown();
  }

  // Loads and starts FileName as Image: the entry's status.
  EFI_STATUS LoadDriver(const std::string& FileName) { return LoadAndStart(FileName, &Image); }

  // A new controller handle.
  EFI_HANDLE NewController() {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Sim.Handles().InstallProtocol(&Handle, kTestDeviceGuid, &DeviceToken), EFI_SUCCESS);
    return Handle;
  }

  // The interface T on Handle, or NULL.
  template <typename T>
  T* On(EFI_HANDLE Handle) {
    return Sim.Handles().Find<T>(Handle);
  }
  EFI_DRIVER_BINDING_PROTOCOL* Binding() { return On<EFI_DRIVER_BINDING_PROTOCOL>(Image); }
  EFI_COMPONENT_NAME2_PROTOCOL* Name2() { return On<EFI_COMPONENT_NAME2_PROTOCOL>(Image); }

  // Unloads Image; it is forgotten when the unload succeeds.
  EFI_STATUS Unload() {
    EFI_STATUS Status = Sim.Images().UnloadImageByHandle(Image);
    if (Status == EFI_SUCCESS) Image = nullptr;
    return Status;
  }

  EFI_HANDLE Image = nullptr;

 private:
  int DeviceToken = 0;
};
