// TablePublisher, the driver model of a driver that publishes one protocol
// table system-wide, tested once here through a small driver image of the
// test's own: Supported refuses once any instance exists, Start installs a
// table on the first controller and manages it, Stop uninstalls and keeps
// the memory, Unload lets go of every controller (or refuses) and frees
// every table. markupcore and devlocator publish their tables through it.
#include "support/table_publisher.h"

#include <gtest/gtest.h>

#include "sim/handles.h"
#include "sim/images.h"
#include "sim/pool.h"
#include "sim/testing/driver_image_test.h"
#include "support/driver_model.h"
#include "support/pool.h"

namespace {

// The published protocol.
struct TEST_SHELF_PROTOCOL {
  UINT32 Revision;
};

constexpr EFI_GUID kShelfGuid = {
    0x6E2D41A7, 0x0B9C, 0x4F35, {0x8A, 0x1E, 0x47, 0xD0, 0x29, 0xC3, 0x5B, 0x86}};

// One table Start allocated, as the drivers lay theirs out.
struct ShelfRecord {
  PublishedTable Link;
  UINT32 Signature;
  TEST_SHELF_PROTOCOL Shelf;
};

constinit TablePublisher gShelves = {&kShelfGuid, nullptr};

EFI_STATUS EFIAPI ShelfSupported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE,
                                 EFI_DEVICE_PATH_PROTOCOL*) {
  return gShelves.Supported();
}

EFI_STATUS EFIAPI ShelfStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                             EFI_DEVICE_PATH_PROTOCOL*) {
  PoolPtr<ShelfRecord> Record(static_cast<ShelfRecord*>(AllocateZeroPool(sizeof(ShelfRecord))));
  if (!Record) return EFI_OUT_OF_RESOURCES;
  Record->Shelf.Revision = 1;
  Record->Link.Interface = &Record->Shelf;
  EFI_STATUS Status = gShelves.Start(This->DriverBindingHandle, Controller, &Record->Link);
  if (EFI_ERROR(Status)) return Status;
  Record.Release();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShelfStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN,
                            EFI_HANDLE*) {
  return gShelves.Stop(This->DriverBindingHandle, Controller);
}

constinit EFI_DRIVER_BINDING_PROTOCOL gShelfBinding = {ShelfSupported, ShelfStart, ShelfStop,
                                                       0x10,           nullptr,    nullptr};

EFI_STATUS EFIAPI ShelfUnload(EFI_HANDLE ImageHandle) {
  return gShelves.Unload(ImageHandle, &gShelfBinding, nullptr);
}

EFI_STATUS EFIAPI ShelfEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  gShelves.Reset();
  return InstallDriverImage(ImageHandle, &gShelfBinding, nullptr, ShelfUnload);
}

sim::ImageRegistrar gShelfRegistrar("supportshelf.efi", ShelfEntry, sim::ImageKind::Driver);

class TablePublisherTest : public DriverImageTest {
 protected:
  void SetUp() override {
    DriverImageTest::SetUp();
    ASSERT_EQ(LoadDriver("supportshelf.efi"), EFI_SUCCESS);
    Controller1 = NewController();
    Controller2 = NewController();
  }
  TEST_SHELF_PROTOCOL* ShelfOn(EFI_HANDLE Controller) {
    return static_cast<TEST_SHELF_PROTOCOL*>(Sim.Handles().Find(Controller, kShelfGuid));
  }
  TEST_SHELF_PROTOCOL* Connect(EFI_HANDLE Controller) {
    EXPECT_EQ(gBS->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
    return ShelfOn(Controller);
  }
  bool Manages(EFI_HANDLE Controller) {
    for (const auto& Open : Sim.Handles().Opens(Controller, kShelfGuid)) {
      if (Open.AgentHandle == Image && Open.Attributes == EFI_OPEN_PROTOCOL_BY_DRIVER) return true;
    }
    return false;
  }

  EFI_HANDLE Controller1 = nullptr;
  EFI_HANDLE Controller2 = nullptr;
};

// Two controllers give one table, on the first; the driver manages it.
TEST_F(TablePublisherTest, OneTableOnTheFirstControllerOnly) {
  TEST_SHELF_PROTOCOL* Shelf = Connect(Controller1);
  ASSERT_NE(Shelf, nullptr);
  EXPECT_TRUE(Manages(Controller1));
  EXPECT_EQ(gShelves.RecordOf(Shelf)->Controller, Controller1);

  EXPECT_EQ(Binding()->Supported(Binding(), Controller2, nullptr), EFI_ALREADY_STARTED);
  EXPECT_EQ(gBS->ConnectController(Controller2, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  EXPECT_EQ(ShelfOn(Controller2), nullptr);
  EXPECT_EQ(Sim.Handles().HandlesWith(kShelfGuid).size(), 1u);
}

// Another driver's table counts as well: Supported refuses every controller,
// and Stop leaves that table alone.
TEST_F(TablePublisherTest, AnyInstanceMakesSupportedRefuse) {
  TEST_SHELF_PROTOCOL Foreign = {7};
  EFI_HANDLE Elsewhere = NewController();
  ASSERT_EQ(Sim.Handles().InstallProtocol(&Elsewhere, kShelfGuid, &Foreign), EFI_SUCCESS);
  EXPECT_EQ(Binding()->Supported(Binding(), Controller1, nullptr), EFI_ALREADY_STARTED);
  EXPECT_EQ(gShelves.RecordOf(&Foreign), nullptr);
  EXPECT_EQ(Binding()->Stop(Binding(), Elsewhere, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(ShelfOn(Elsewhere), &Foreign);
  ASSERT_EQ(Sim.Handles().UninstallProtocol(Elsewhere, kShelfGuid, &Foreign), EFI_SUCCESS);
  EXPECT_EQ(Binding()->Supported(Binding(), Controller1, nullptr), EFI_SUCCESS);
}

// Stop uninstalls the table but keeps its memory (a caller may still hold
// the pointer); the next Start makes a new one; Unload frees both.
TEST_F(TablePublisherTest, StopKeepsTheTableAndUnloadFreesEveryOne) {
  TEST_SHELF_PROTOCOL* First = Connect(Controller1);
  ASSERT_NE(First, nullptr);
  const UINTN Blocks = Sim.Pool().LiveCount();

  ASSERT_EQ(gBS->DisconnectController(Controller1, Image, nullptr), EFI_SUCCESS);
  EXPECT_EQ(ShelfOn(Controller1), nullptr);
  EXPECT_FALSE(Manages(Controller1));
  EXPECT_EQ(Sim.Pool().LiveCount(), Blocks);
  EXPECT_EQ(First->Revision, 1u);

  TEST_SHELF_PROTOCOL* Second = Connect(Controller2);
  ASSERT_NE(Second, nullptr);
  EXPECT_NE(Second, First);
  EXPECT_EQ(Unload(), EFI_SUCCESS);
  EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
  EXPECT_TRUE(Sim.Handles().HandlesWith(kShelfGuid).empty());
  EXPECT_TRUE(Sim.Handles().HandlesWith(gEfiDriverBindingProtocolGuid).empty());
}

// Stop on a controller without the driver's table succeeds and changes
// nothing.
TEST_F(TablePublisherTest, StopWithoutTableSucceeds) {
  TEST_SHELF_PROTOCOL* Shelf = Connect(Controller1);
  const UINTN Blocks = Sim.Pool().LiveCount();
  EXPECT_EQ(Binding()->Stop(Binding(), Controller2, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(ShelfOn(Controller1), Shelf);
  EXPECT_EQ(Sim.Pool().LiveCount(), Blocks);
}

// A Start whose install fails (the controller carries the protocol already)
// leaves the record the caller's and nothing installed.
TEST_F(TablePublisherTest, FailedStartLeavesTheRecordTheCallers) {
  TEST_SHELF_PROTOCOL Present = {3};
  ASSERT_EQ(Sim.Handles().InstallProtocol(&Controller2, kShelfGuid, &Present), EFI_SUCCESS);
  ShelfRecord Record{};
  Record.Link.Interface = &Record.Shelf;
  EXPECT_TRUE(EFI_ERROR(gShelves.Start(Image, Controller2, &Record.Link)));
  EXPECT_EQ(gShelves.RecordOf(&Record.Shelf), nullptr);
  EXPECT_EQ(ShelfOn(Controller2), &Present);
  ASSERT_EQ(Sim.Handles().UninstallProtocol(Controller2, kShelfGuid, &Present), EFI_SUCCESS);
}

// While someone holds the table so that it cannot be uninstalled, the
// disconnect fails and Unload keeps the driver loaded with everything in
// place and the controller still managed; once let go, Unload succeeds.
TEST_F(TablePublisherTest, UnloadRefusedWhileADisconnectFails) {
  TEST_SHELF_PROTOCOL* Shelf = Connect(Controller1);
  EFI_HANDLE Holder = NewController();
  EFI_HANDLE Child = NewController();
  VOID* Interface = nullptr;
  ASSERT_EQ(gBS->OpenProtocol(Controller1, &kShelfGuid, &Interface, Holder, Child,
                              EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
            EFI_SUCCESS);

  EFI_STATUS Status = Unload();
  EXPECT_TRUE(EFI_ERROR(Status));
  EXPECT_NE(Status, EFI_ACCESS_DENIED);  // the disconnect's own status
  EXPECT_EQ(ShelfOn(Controller1), Shelf);
  EXPECT_NE(Binding(), nullptr);
  EXPECT_TRUE(Manages(Controller1));

  ASSERT_EQ(gBS->CloseProtocol(Controller1, &kShelfGuid, Holder, Child), EFI_SUCCESS);
  EXPECT_EQ(Unload(), EFI_SUCCESS);
  EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
}

// A table of the driver installed where the driver does not manage it is
// not reached by the disconnects: Unload answers EFI_ACCESS_DENIED.
TEST_F(TablePublisherTest, UnloadRefusedWhileATableIsStillInstalled) {
  TEST_SHELF_PROTOCOL* Shelf = Connect(Controller1);
  ASSERT_EQ(gBS->DisconnectController(Controller1, Image, nullptr), EFI_SUCCESS);
  EFI_HANDLE Elsewhere = NewController();
  ASSERT_EQ(Sim.Handles().InstallProtocol(&Elsewhere, kShelfGuid, Shelf), EFI_SUCCESS);

  EXPECT_EQ(Unload(), EFI_ACCESS_DENIED);
  EXPECT_NE(Binding(), nullptr);

  ASSERT_EQ(Sim.Handles().UninstallProtocol(Elsewhere, kShelfGuid, Shelf), EFI_SUCCESS);
  EXPECT_EQ(Unload(), EFI_SUCCESS);
  EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
}

// The handle search of Unload without memory: its status, nothing undone.
TEST_F(TablePublisherTest, UnloadWithoutMemoryStaysLoaded) {
  ASSERT_NE(Connect(Controller1), nullptr);
  Sim.Pool().FailAt(1);
  EXPECT_EQ(Unload(), EFI_OUT_OF_RESOURCES);
  EXPECT_NE(ShelfOn(Controller1), nullptr);
  EXPECT_NE(Binding(), nullptr);
}

}  // namespace
