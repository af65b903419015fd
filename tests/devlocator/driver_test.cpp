// devlocator.efi in the simulated machine: entry, binding, Stop and Start
// again, Component Name 2, and Unload (refused while the driver cannot let
// go, and leaving nothing in the pool when it succeeds).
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

// Another driver's table counts as well: Supported refuses every controller.
TEST_F(DriverTest, AnyTableMakesSupportedRefuse) {
  DEVICE_LOCATION_PROTOCOL Foreign = {};
  EFI_HANDLE Elsewhere = NewController();
  ASSERT_EQ(Sim.Handles().InstallProtocol(&Elsewhere, gDeviceLocationProtocolGuid, &Foreign),
            EFI_SUCCESS);
  EXPECT_EQ(Binding()->Supported(Binding(), Controller1, nullptr), EFI_ALREADY_STARTED);
  // Stop leaves a table that is not the driver's alone.
  EXPECT_EQ(Binding()->Stop(Binding(), Elsewhere, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(TableOn(Elsewhere), &Foreign);
  ASSERT_EQ(Sim.Handles().UninstallProtocol(Elsewhere, gDeviceLocationProtocolGuid, &Foreign),
            EFI_SUCCESS);
  EXPECT_EQ(Binding()->Supported(Binding(), Controller1, nullptr), EFI_SUCCESS);
}

TEST_F(DriverTest, StopThenConnectInstallsANewTable) {
  DEVICE_LOCATION_PROTOCOL* First = Connect();
  ASSERT_NE(First, nullptr);
  UINTN Blocks = Sim.Pool().LiveCount();

  ASSERT_EQ(gBS->DisconnectController(Controller1, Image, nullptr), EFI_SUCCESS);
  EXPECT_EQ(TableOn(Controller1), nullptr);
  // Stop keeps the table's memory: a caller may still hold the pointer.
  EXPECT_EQ(Sim.Pool().LiveCount(), Blocks);
  EXPECT_EQ(First->GetFqdd, devlocator::DlpGetFqdd);

  ASSERT_EQ(gBS->ConnectController(Controller2, nullptr, nullptr, FALSE), EFI_SUCCESS);
  DEVICE_LOCATION_PROTOCOL* Second = TableOn(Controller2);
  ASSERT_NE(Second, nullptr);
  EXPECT_NE(Second, First);
  // Unload frees both tables.
  EXPECT_EQ(Unload(), EFI_SUCCESS);
  EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
}

// Stop on a controller without the table succeeds and changes nothing.
TEST_F(DriverTest, StopWithoutTableSucceeds) {
  DEVICE_LOCATION_PROTOCOL* Dlp = Connect();
  UINTN Blocks = Sim.Pool().LiveCount();
  EXPECT_EQ(Binding()->Stop(Binding(), Controller2, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(TableOn(Controller1), Dlp);
  EXPECT_EQ(TableOn(Controller2), nullptr);
  EXPECT_EQ(Sim.Pool().LiveCount(), Blocks);
}

TEST_F(DriverTest, UnloadDisconnectsAndLeavesNothing) {
  ASSERT_NE(Connect(), nullptr);
  EXPECT_EQ(Unload(), EFI_SUCCESS);
  EXPECT_TRUE(Sim.Handles().HandlesWith(gDeviceLocationProtocolGuid).empty());
  EXPECT_TRUE(Sim.Handles().HandlesWith(gEfiDriverBindingProtocolGuid).empty());
  EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
}

// While someone holds the table so that it cannot be uninstalled, the
// disconnect fails and Unload keeps the driver loaded with everything in
// place; once let go, Unload succeeds.
TEST_F(DriverTest, UnloadRefusedWhileADisconnectFails) {
  DEVICE_LOCATION_PROTOCOL* Dlp = Connect();
  EFI_HANDLE Holder = NewController();
  EFI_HANDLE Child = NewController();
  VOID* Interface = nullptr;
  ASSERT_EQ(gBS->OpenProtocol(Controller1, &gDeviceLocationProtocolGuid, &Interface, Holder, Child,
                              EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
            EFI_SUCCESS);

  EFI_STATUS Status = Unload();
  EXPECT_TRUE(EFI_ERROR(Status));
  EXPECT_NE(Status, EFI_ACCESS_DENIED);  // the disconnect's own status
  EXPECT_EQ(TableOn(Controller1), Dlp);
  EXPECT_NE(Binding(), nullptr);
  EXPECT_NE(Name2(), nullptr);
  // Still managing the controller: a later disconnect can stop it.
  bool Managing = false;
  for (const auto& Open : Sim.Handles().Opens(Controller1, gDeviceLocationProtocolGuid)) {
    Managing |= Open.AgentHandle == Image && Open.Attributes == EFI_OPEN_PROTOCOL_BY_DRIVER;
  }
  EXPECT_TRUE(Managing);

  ASSERT_EQ(gBS->CloseProtocol(Controller1, &gDeviceLocationProtocolGuid, Holder, Child),
            EFI_SUCCESS);
  EXPECT_EQ(Unload(), EFI_SUCCESS);
  EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
}

// A table of the driver installed where the driver does not manage it is
// not reached by the disconnects: Unload answers EFI_ACCESS_DENIED.
TEST_F(DriverTest, UnloadRefusedWhileATableIsStillInstalled) {
  DEVICE_LOCATION_PROTOCOL* Dlp = Connect();
  ASSERT_EQ(gBS->DisconnectController(Controller1, Image, nullptr), EFI_SUCCESS);
  EFI_HANDLE Elsewhere = NewController();
  ASSERT_EQ(Sim.Handles().InstallProtocol(&Elsewhere, gDeviceLocationProtocolGuid, Dlp),
            EFI_SUCCESS);

  EXPECT_EQ(Unload(), EFI_ACCESS_DENIED);
  EXPECT_NE(Binding(), nullptr);

  ASSERT_EQ(Sim.Handles().UninstallProtocol(Elsewhere, gDeviceLocationProtocolGuid, Dlp),
            EFI_SUCCESS);
  EXPECT_EQ(Unload(), EFI_SUCCESS);
  EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
}

// The handle search of Unload without memory: its status, nothing undone.
TEST_F(DriverTest, UnloadWithoutMemoryStaysLoaded) {
  ASSERT_NE(Connect(), nullptr);
  Sim.Pool().FailAt(1);
  EXPECT_EQ(Unload(), EFI_OUT_OF_RESOURCES);
  EXPECT_NE(TableOn(Controller1), nullptr);
  EXPECT_NE(Binding(), nullptr);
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
