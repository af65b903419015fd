// devlocator.efi in the simulated machine: entry, the one table and its
// members, Component Name 2, and a reload. The publisher's own story (Stop,
// Unload and its refusals) is tested once, in
// tests/support/table_publisher_test.cpp.
#include <string>

#include "tests/devlocator/devlocator_test.h"

namespace devlocator_test {
namespace {

using DriverTest = DevLocatorTest;

TEST_F(DriverTest, EntryInstallsBindingNameAndUnload) {
  EFI_DRIVER_BINDING_PROTOCOL* B = Binding();
  ASSERT_NE(B, nullptr);
  EXPECT_EQ(B->Version, 0x0Au);
  EXPECT_EQ(B->ImageHandle, Image);
  EXPECT_EQ(B->DriverBindingHandle, Image);
  ASSERT_NE(Name2(), nullptr);
  EXPECT_STREQ(Name2()->SupportedLanguages, "en-US");
  auto* Loaded = Sim.Handles().Find<EFI_LOADED_IMAGE_PROTOCOL>(Image);
  ASSERT_NE(Loaded, nullptr);
  EXPECT_NE(Loaded->Unload, nullptr);
  // Nothing is published until a controller is connected.
  EXPECT_TRUE(Sim.Handles().HandlesWith(gDeviceLocationProtocolGuid).empty());
}

// Two controllers give one table; Supported refuses the second.
TEST_F(DriverTest, OneTableOnTheFirstControllerOnly) {
  DEVICE_LOCATION_PROTOCOL* Dlp = Connect();
  ASSERT_NE(Dlp, nullptr);
  EXPECT_EQ(Dlp->GetLocation, devlocator::DlpGetLocation);
  EXPECT_EQ(Dlp->GetFqdd, devlocator::DlpGetFqdd);
  EXPECT_EQ(Dlp->SupportedLanguages, nullptr);

  EXPECT_EQ(Binding()->Supported(Binding(), Controller2, nullptr), EFI_ALREADY_STARTED);
  EXPECT_EQ(gBS->ConnectController(Controller2, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  EXPECT_EQ(TableOn(Controller2), nullptr);
  EXPECT_EQ(Sim.Handles().HandlesWith(gDeviceLocationProtocolGuid).size(), 1u);
}

TEST_F(DriverTest, StartWithoutMemoryInstallsNothing) {
  Sim.Pool().FailAt(1);
  EXPECT_EQ(Binding()->Start(Binding(), Controller1, nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(TableOn(Controller1), nullptr);
  EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
}

// ---------------------------------------------------------------------------
// Component Name 2

TEST_F(DriverTest, DriverNameForEveryLanguageInANewBuffer) {
  ExpectDriverName(u"devlocator Driver", 60);
}

TEST_F(DriverTest, NoControllerName) {
  ExpectNoControllerName(Controller1);
}

// Loading the image again runs the entry afresh (its globals start over).
TEST_F(DriverTest, ReloadAfterUnloadStartsAfresh) {
  ASSERT_NE(Connect(), nullptr);
  ASSERT_EQ(Unload(), EFI_SUCCESS);
  ASSERT_EQ(LoadAndStart("devlocator.efi", &Image), EFI_SUCCESS);
  EXPECT_EQ(Binding()->ImageHandle, Image);
  ASSERT_EQ(gBS->ConnectController(Controller2, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_NE(TableOn(Controller2), nullptr);
}

}  // namespace
}  // namespace devlocator_test
