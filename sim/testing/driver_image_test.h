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
#include "support/pool.h"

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

  // GetDriverName's contract: for every language a new pool block holding
  // Name (of BufferSize bytes, zeroed behind the name, when BufferSize is not
  // 0); a NULL This, Language or DriverName is EFI_INVALID_PARAMETER and a
  // failed allocation EFI_OUT_OF_RESOURCES, the out-argument untouched.
  void ExpectDriverName(const std::u16string& Name, UINTN BufferSize = 0) {
    EFI_COMPONENT_NAME2_PROTOCOL* N = Name2();
    ASSERT_NE(N, nullptr);
    CHAR16* English = nullptr;
    CHAR16* French = nullptr;
    ASSERT_EQ(N->GetDriverName(N, "en-US", &English), EFI_SUCCESS);
    ASSERT_EQ(N->GetDriverName(N, "fr-FR", &French), EFI_SUCCESS);
    EXPECT_EQ(std::u16string(English), Name);
    EXPECT_EQ(std::u16string(French), Name);
    EXPECT_NE(English, French);
    EXPECT_TRUE(Sim.Pool().IsLiveBlock(English));
    if (BufferSize != 0) {
      UINTN Size = 0;
      for (const auto& Block : Sim.Pool().LiveBlocks()) {
        if (Block.Address == English) Size = Block.Size;
      }
      EXPECT_EQ(Size, BufferSize);
      for (UINTN I = Name.size() + 1; I < BufferSize / sizeof(CHAR16); ++I) {
        EXPECT_EQ(English[I], 0) << I;
      }
    }
    FreePool(English);
    FreePool(French);

    CHAR16* Out = reinterpret_cast<CHAR16*>(0x99);
    EXPECT_EQ(N->GetDriverName(nullptr, "en-US", &Out), EFI_INVALID_PARAMETER);
    EXPECT_EQ(N->GetDriverName(N, nullptr, &Out), EFI_INVALID_PARAMETER);
    EXPECT_EQ(N->GetDriverName(N, "en-US", nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Out, reinterpret_cast<CHAR16*>(0x99));

    Sim.Pool().FailAt(1);
    EXPECT_EQ(N->GetDriverName(N, "en-US", &Out), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Out, reinterpret_cast<CHAR16*>(0x99));
  }

  // GetControllerName of a driver that names no controller.
  void ExpectNoControllerName(EFI_HANDLE Controller) {
    EFI_COMPONENT_NAME2_PROTOCOL* N = Name2();
    ASSERT_NE(N, nullptr);
    CHAR16* Out = reinterpret_cast<CHAR16*>(0x99);
    EXPECT_EQ(N->GetControllerName(N, Controller, nullptr, "en-US", &Out), EFI_UNSUPPORTED);
    EXPECT_EQ(Out, nullptr);
  }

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
