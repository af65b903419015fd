// The driver-model helpers and scoped owners on the simulated machine. A
// small driver image registered here uses them the way the real drivers do:
// its entry installs the binding and names and sets its unload function; its
// Supported and Start open the controller's protocol through OpenedProtocol;
// its Unload lets go of every controller and uninstalls.
#include "support/driver_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sim/events.h"
#include "sim/handles.h"
#include "sim/images.h"
#include "sim/pool.h"
#include "sim/testing/machine_test.h"
#include "support/record.h"
#include "support/scoped.h"

namespace {

// The protocol of the controllers the test driver manages.
struct TEST_WIDGET_PROTOCOL {
  UINT32 Revision;
};

constexpr EFI_GUID kWidgetGuid = {
    0x3C1F7E52, 0x8D04, 0x4B6A, {0x9E, 0x21, 0x5A, 0x77, 0xC0, 0x13, 0xB4, 0x6D}};

}  // namespace

// Ties TEST_WIDGET_PROTOCOL to kWidgetGuid, so the typed helpers used below (OpenedProtocol,
// LocateProtocol, HandleProtocol, OpenProtocol, Find) take the GUID from the type alone.
EFI_DECLARE_GUID_OF(TEST_WIDGET_PROTOCOL, kWidgetGuid);

namespace {

// ---------------------------------------------------------------------------
// The test driver

struct DriverCounters {
  int Started = 0;
  int Stopped = 0;
  int Unloaded = 0;
};
// The driver's functions get no context of their own, so they count into this global; WidgetEntry
// zeroes it on each load.
DriverCounters gCounters;

EFI_STATUS EFIAPI WidgetSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL*) {
  // Closed again when Widget leaves scope: Supported leaves nothing behind.
  OpenedProtocol<TEST_WIDGET_PROTOCOL> Widget;
  // Supported answers whatever the BY_DRIVER open answers, so a controller this driver already
  // manages gives EFI_ALREADY_STARTED, and a handle without a widget gives the open's failure.
  return Widget.Open(Controller, This->DriverBindingHandle);
}

EFI_STATUS EFIAPI WidgetStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                              EFI_DEVICE_PATH_PROTOCOL*) {
  OpenedProtocol<TEST_WIDGET_PROTOCOL> Widget;
  EFI_STATUS Status = Widget.Open(Controller, This->DriverBindingHandle);
  if (EFI_ERROR(Status)) return Status;
  // Started counts only successful opens, so a refused controller is not counted.
  ++gCounters.Started;
  // Keep stops the close at scope end; the open then lasts until WidgetStop closes it.
  Widget.Keep();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WidgetStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN,
                             EFI_HANDLE*) {
  ++gCounters.Stopped;
  // The close names the agent and controller the open in WidgetStart used, which is why a kept
  // open can be closed here; there are no children to stop.
  return gBS->CloseProtocol(Controller, &kWidgetGuid, This->DriverBindingHandle, Controller);
}

EFI_STATUS EFIAPI WidgetDriverName(EFI_COMPONENT_NAME2_PROTOCOL*, const CHAR8*,
                                   CHAR16** DriverName) {
  *DriverName = const_cast<CHAR16*>(u"Widget Driver");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WidgetControllerName(EFI_COMPONENT_NAME2_PROTOCOL*, EFI_HANDLE, EFI_HANDLE,
                                       const CHAR8*, CHAR16**) {
  return EFI_UNSUPPORTED;
}

constinit EFI_DRIVER_BINDING_PROTOCOL gWidgetBinding = {
    WidgetSupported, WidgetStart, WidgetStop, 0x10, nullptr, nullptr};
constinit EFI_COMPONENT_NAME2_PROTOCOL gWidgetName = {WidgetDriverName, WidgetControllerName, "en"};

EFI_STATUS EFIAPI WidgetUnload(EFI_HANDLE ImageHandle) {
  ++gCounters.Unloaded;
  // Controllers are let go before the binding is removed, so WidgetStop still runs through an
  // installed binding; if disconnecting fails the driver stays installed and the error is
  // returned.
  EFI_STATUS Status = DisconnectFromAllControllers(ImageHandle);
  if (EFI_ERROR(Status)) return Status;
  return UninstallDriverModel(ImageHandle, &gWidgetBinding, &gWidgetName);
}

EFI_STATUS EFIAPI WidgetEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  // Runs before the driver-model calls so the library has the system table they go through.
  InitializeLib(ImageHandle, SystemTable);
  gCounters = {};
  EFI_STATUS Status = InstallDriverModel(ImageHandle, &gWidgetBinding, &gWidgetName);
  if (EFI_ERROR(Status)) return Status;
  Status = SetImageUnload(ImageHandle, WidgetUnload);
  // Undoes the install, so a failed entry leaves neither protocol on the image, and returns
  // SetImageUnload's status, not the uninstall's.
  if (EFI_ERROR(Status)) UninstallDriverModel(ImageHandle, &gWidgetBinding, &gWidgetName);
  return Status;
}

// The name is what LoadWidgetDriver loads by.
sim::ImageRegistrar gWidgetRegistrar("supportwidget.efi", WidgetEntry, sim::ImageKind::Driver);

// ---------------------------------------------------------------------------

class DriverModelTest : public SimMachineTest {
 protected:
  // A controller carrying a widget, made by the machine.
  EFI_HANDLE AddWidget() {
    EFI_HANDLE Controller = nullptr;
    // Each widget sits behind a unique_ptr, so the protocol address installed on the handle
    // survives the vector growing.
    Widgets_.push_back(std::make_unique<TEST_WIDGET_PROTOCOL>());
    // A null Controller asks InstallProtocol for a new handle.
    EXPECT_EQ(Sim.Handles().InstallProtocol(&Controller, kWidgetGuid, Widgets_.back().get()),
              EFI_SUCCESS);
    Controllers_.push_back(Controller);
    return Controller;
  }
  void RemoveWidgets() {
    for (size_t I = 0; I < Controllers_.size(); ++I) {
      // Controllers_[I] is paired with Widgets_[I] by index, the order AddWidget pushed them.
      EXPECT_EQ(Sim.Handles().UninstallProtocol(Controllers_[I], kWidgetGuid, Widgets_[I].get()),
                EFI_SUCCESS);
    }
    Controllers_.clear();
  }
  EFI_HANDLE LoadWidgetDriver() {
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(Sim.Images().LoadImageByName("supportwidget.efi", &Image), EFI_SUCCESS);
    // Starting the image runs WidgetEntry.
    EXPECT_EQ(Sim.Images().StartImageByHandle(Image), EFI_SUCCESS);
    return Image;
  }
  UINTN DriverOpens(EFI_HANDLE Controller) {
    UINTN Count = 0;
    for (const auto& Entry : Sim.Handles().Opens(Controller, kWidgetGuid)) {
      // Only BY_DRIVER opens are counted, so test-protocol opens do not change the count.
      if (Entry.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) ++Count;
    }
    return Count;
  }

  std::vector<std::unique_ptr<TEST_WIDGET_PROTOCOL>> Widgets_;
  std::vector<EFI_HANDLE> Controllers_;
};

TEST_F(DriverModelTest, EntryPublishesBindingNameAndUnload) {
  EFI_HANDLE Image = LoadWidgetDriver();
  EXPECT_EQ(Sim.Handles().Find<EFI_DRIVER_BINDING_PROTOCOL>(Image), &gWidgetBinding);
  EXPECT_EQ(Sim.Handles().Find<EFI_COMPONENT_NAME2_PROTOCOL>(Image), &gWidgetName);
  EXPECT_EQ(gWidgetBinding.ImageHandle, Image);
  EXPECT_EQ(gWidgetBinding.DriverBindingHandle, Image);
  auto* Loaded = Sim.Handles().Find<EFI_LOADED_IMAGE_PROTOCOL>(Image);
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Loaded->Unload, &WidgetUnload);

  EXPECT_EQ(Sim.Images().UnloadImageByHandle(Image), EFI_SUCCESS);
  EXPECT_EQ(gCounters.Unloaded, 1);
  // After unloading, the image's handle no longer exists in the handle database.
  EXPECT_FALSE(Sim.Handles().IsHandle(Image));
}

TEST_F(DriverModelTest, UnloadDisconnectsEveryManagedController) {
  EFI_HANDLE First = AddWidget();
  EFI_HANDLE Second = AddWidget();
  EFI_HANDLE Image = LoadWidgetDriver();
  // ConnectAll starts the driver on both controllers, one BY_DRIVER open each.
  ASSERT_EQ(Sim.Handles().ConnectAll(), EFI_SUCCESS);
  EXPECT_EQ(gCounters.Started, 2);
  EXPECT_EQ(DriverOpens(First), 1u);
  EXPECT_EQ(DriverOpens(Second), 1u);

  EXPECT_EQ(Sim.Images().UnloadImageByHandle(Image), EFI_SUCCESS);
  // Unload reaches WidgetStop once for each started controller before removing the binding.
  EXPECT_EQ(gCounters.Stopped, 2);
  EXPECT_EQ(DriverOpens(First), 0u);
  EXPECT_EQ(DriverOpens(Second), 0u);
  RemoveWidgets();
}

TEST_F(DriverModelTest, SupportedLeavesNothingOpen) {
  EFI_HANDLE Controller = AddWidget();
  EFI_HANDLE Image = LoadWidgetDriver();
  {
    sim::ImageManager::Scope Running(Image);
    EXPECT_EQ(gWidgetBinding.Supported(&gWidgetBinding, Controller, nullptr), EFI_SUCCESS);
  }
  // No open of any attribute is left on the controller after Supported returns.
  EXPECT_TRUE(Sim.Handles().Opens(Controller, kWidgetGuid).empty());
  EXPECT_EQ(Sim.Images().UnloadImageByHandle(Image), EFI_SUCCESS);
  RemoveWidgets();
}

TEST_F(DriverModelTest, DisconnectStopsAtAFailedHandleSearch) {
  EFI_HANDLE Controller = AddWidget();
  EFI_HANDLE Image = LoadWidgetDriver();
  ASSERT_EQ(Sim.Handles().ConnectAll(), EFI_SUCCESS);
  // The handle buffer cannot be allocated: nothing is disconnected.
  Sim.Pool().FailAt(1);
  // The failed handle search makes the call return before any WidgetStop; the second call has
  // memory and stops the one controller.
  EXPECT_EQ(DisconnectFromAllControllers(Image), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(gCounters.Stopped, 0);
  EXPECT_EQ(DriverOpens(Controller), 1u);
  EXPECT_EQ(DisconnectFromAllControllers(Image), EFI_SUCCESS);
  EXPECT_EQ(gCounters.Stopped, 1);
  EXPECT_EQ(Sim.Images().UnloadImageByHandle(Image), EFI_SUCCESS);
  RemoveWidgets();
}

// InstallDriverModel / UninstallDriverModel on a handle the test made.
class DriverModelCallsTest : public DriverModelTest {
 protected:
  void SetUp() override {
    DriverModelTest::SetUp();
    // Handle_ is a plain controller handle carrying a widget and no loaded image.
    Handle_ = AddWidget();
  }
  void TearDown() override {
    RemoveWidgets();
    DriverModelTest::TearDown();
  }
  // Supports nothing: a failed uninstall reconnects the handle, and this
  // binding must not start on the handle's own widget then.
  static EFI_STATUS EFIAPI NothingSupported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE,
                                            EFI_DEVICE_PATH_PROTOCOL*) {
    return EFI_UNSUPPORTED;
  }
  EFI_HANDLE Handle_ = nullptr;
  EFI_DRIVER_BINDING_PROTOCOL Binding_ = {NothingSupported, WidgetStart, WidgetStop, 1,
                                          nullptr,          nullptr};
  EFI_COMPONENT_NAME2_PROTOCOL Name_ = {WidgetDriverName, WidgetControllerName, "en"};
};

TEST_F(DriverModelCallsTest, WithoutComponentName) {
  EXPECT_EQ(InstallDriverModel(Handle_, &Binding_, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Sim.Handles().Find<EFI_DRIVER_BINDING_PROTOCOL>(Handle_), &Binding_);
  EXPECT_EQ(Sim.Handles().Find<EFI_COMPONENT_NAME2_PROTOCOL>(Handle_), nullptr);
  // With no name protocol only the binding is installed, and both of its handles are filled with
  // Handle_.
  EXPECT_EQ(Binding_.ImageHandle, Handle_);
  EXPECT_EQ(Binding_.DriverBindingHandle, Handle_);
  EXPECT_EQ(UninstallDriverModel(Handle_, &Binding_, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Sim.Handles().Find<EFI_DRIVER_BINDING_PROTOCOL>(Handle_), nullptr);
}

TEST_F(DriverModelCallsTest, SecondInstallFailsAndAddsNothing) {
  ASSERT_EQ(InstallDriverModel(Handle_, &Binding_, nullptr), EFI_SUCCESS);
  // The binding is already there, so the pair is refused as a whole and the name is not added
  // either.
  EXPECT_TRUE(EFI_ERROR(InstallDriverModel(Handle_, &Binding_, &Name_)));
  EXPECT_EQ(Sim.Handles().Find<EFI_COMPONENT_NAME2_PROTOCOL>(Handle_), nullptr);
  // Uninstalling a pair of which one is missing removes nothing.
  EXPECT_TRUE(EFI_ERROR(UninstallDriverModel(Handle_, &Binding_, &Name_)));
  EXPECT_EQ(Sim.Handles().Find<EFI_DRIVER_BINDING_PROTOCOL>(Handle_), &Binding_);
  EXPECT_EQ(UninstallDriverModel(Handle_, &Binding_, nullptr), EFI_SUCCESS);
}

TEST_F(DriverModelCallsTest, NullArgumentsAreInvalid) {
  EXPECT_EQ(InstallDriverModel(nullptr, &Binding_, &Name_), EFI_INVALID_PARAMETER);
  EXPECT_EQ(InstallDriverModel(Handle_, nullptr, &Name_), EFI_INVALID_PARAMETER);
  EXPECT_EQ(UninstallDriverModel(nullptr, &Binding_, &Name_), EFI_INVALID_PARAMETER);
  EXPECT_EQ(UninstallDriverModel(Handle_, nullptr, &Name_), EFI_INVALID_PARAMETER);
  // Rejected arguments leave the binding untouched.
  EXPECT_EQ(Binding_.ImageHandle, nullptr);
}

TEST_F(DriverModelCallsTest, SetImageUnloadNeedsLoadedImage) {
  // Handle_ has no loaded image for the unload function to go into, while a null handle is an
  // invalid parameter.
  EXPECT_EQ(SetImageUnload(Handle_, WidgetUnload), EFI_UNSUPPORTED);
  EXPECT_EQ(SetImageUnload(nullptr, WidgetUnload), EFI_INVALID_PARAMETER);
}

TEST_F(DriverModelCallsTest, SetImageUnloadOnAHandleWithLoadedImage) {
  EFI_LOADED_IMAGE_PROTOCOL Loaded{};
  Loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  // The handle database holds a pointer to this stack object, so it is uninstalled again before
  // the test returns.
  ASSERT_EQ(Sim.Handles().InstallProtocol(&Handle_, gEfiLoadedImageProtocolGuid, &Loaded),
            EFI_SUCCESS);
  EXPECT_EQ(SetImageUnload(Handle_, WidgetUnload), EFI_SUCCESS);
  EXPECT_EQ(Loaded.Unload, &WidgetUnload);
  // A null function is accepted and clears Unload.
  EXPECT_EQ(SetImageUnload(Handle_, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Loaded.Unload, nullptr);
  EXPECT_EQ(Sim.Handles().UninstallProtocol(Handle_, gEfiLoadedImageProtocolGuid, &Loaded),
            EFI_SUCCESS);
}

// ---------------------------------------------------------------------------
// The scoped owners

class ScopedTest : public DriverModelTest {};

TEST_F(ScopedTest, HandleBufferOwnsTheLocatedHandles) {
  EFI_HANDLE First = AddWidget();
  EFI_HANDLE Second = AddWidget();
  UINTN LiveBefore = Sim.Pool().LiveCount();
  {
    HandleBuffer Handles;
    ASSERT_EQ(HandleBuffer::Locate(ByProtocol, &kWidgetGuid, Handles), EFI_SUCCESS);
    ASSERT_EQ(Handles.Count(), 2u);
    EXPECT_EQ(Handles[0], First);
    EXPECT_EQ(Handles[1], Second);
    // One pool block holds the whole array of located handles.
    EXPECT_EQ(Sim.Pool().LiveCount(), LiveBefore + 1);

    // Moving hands the buffer over; the moved-from owner is empty.
    HandleBuffer Moved(static_cast<HandleBuffer&&>(Handles));
    EXPECT_EQ(Handles.Count(), 0u);
    std::vector<EFI_HANDLE> Seen(Moved.begin(), Moved.end());
    EXPECT_EQ(Seen, (std::vector<EFI_HANDLE>{First, Second}));

    // A new search replaces (and frees) what the owner held.
    ASSERT_EQ(HandleBuffer::Locate(AllHandles, nullptr, Moved), EFI_SUCCESS);
    // A search over all handles also returns the machine's own handles, not just the two widgets.
    EXPECT_EQ(Moved.Count(), Sim.Handles().AllHandles().size());
    EXPECT_EQ(Sim.Pool().LiveCount(), LiveBefore + 1);
  }
  // Leaving the scope frees the one block still held.
  EXPECT_EQ(Sim.Pool().LiveCount(), LiveBefore);
  RemoveWidgets();
}

TEST_F(ScopedTest, HandleBufferFailureLeavesItEmpty) {
  HandleBuffer Handles;
  // With no widget yet the search finds nothing and the owner stays empty.
  EXPECT_EQ(HandleBuffer::Locate(ByProtocol, &kWidgetGuid, Handles), EFI_NOT_FOUND);
  EXPECT_EQ(Handles.Count(), 0u);
  EXPECT_EQ(Handles.begin(), Handles.end());
  AddWidget();
  Sim.Pool().FailAt(1);
  // The failed allocation leaves the owner empty, not holding a stale buffer.
  EXPECT_EQ(HandleBuffer::Locate(ByProtocol, &kWidgetGuid, Handles), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Handles.Count(), 0u);
  RemoveWidgets();
}

TEST_F(ScopedTest, OpenedProtocolClosesUnlessKept) {
  EFI_HANDLE Controller = AddWidget();
  EFI_HANDLE Agent = LoadWidgetDriver();
  {
    OpenedProtocol<TEST_WIDGET_PROTOCOL> Widget;
    ASSERT_EQ(Widget.Open(Controller, Agent), EFI_SUCCESS);
    EXPECT_EQ(Widget.Get(), Widgets_[0].get());
    EXPECT_EQ(DriverOpens(Controller), 1u);
    // The same agent opening it again BY_DRIVER is refused, and that refusal
    // must not close the first open.
    OpenedProtocol<TEST_WIDGET_PROTOCOL> Again;
    EXPECT_EQ(Again.Open(Controller, Agent), EFI_ALREADY_STARTED);
    EXPECT_FALSE(Again);
  }
  // Leaving the scope closed the first open, and the refused second one closed nothing.
  EXPECT_EQ(DriverOpens(Controller), 0u);
  {
    OpenedProtocol<TEST_WIDGET_PROTOCOL> Widget;
    ASSERT_EQ(Widget.Open(Controller, Agent), EFI_SUCCESS);
    // Keep hands back the interface and drops the obligation to close, so the open outlives the
    // scope.
    EXPECT_EQ(Widget.Keep(), Widgets_[0].get());
  }
  EXPECT_EQ(DriverOpens(Controller), 1u);
  // A kept open is closed by hand with the same agent and controller.
  EXPECT_EQ(gBS->CloseProtocol(Controller, &kWidgetGuid, Agent, Controller), EFI_SUCCESS);
  EXPECT_EQ(Sim.Images().UnloadImageByHandle(Agent), EFI_SUCCESS);
  RemoveWidgets();
}

TEST_F(ScopedTest, OpenedProtocolOnAHandleWithoutIt) {
  EFI_HANDLE Agent = LoadWidgetDriver();
  OpenedProtocol<TEST_WIDGET_PROTOCOL> Widget;
  // The console's handle carries no widget.
  EXPECT_EQ(Widget.Open(Sim.Console().OutHandle(), Agent), EFI_UNSUPPORTED);
  EXPECT_EQ(Widget.Get(), nullptr);
  Widget.Close();  // nothing held: nothing to close
  EXPECT_EQ(Sim.Images().UnloadImageByHandle(Agent), EFI_SUCCESS);
}

TEST_F(ScopedTest, TplGuardRestoresThePreviousLevel) {
  EFI_TPL Before = Sim.Events().CurrentTpl();
  {
    TplGuard Guard(TPL_NOTIFY);
    EXPECT_EQ(Guard.OldTpl(), Before);
    EXPECT_EQ(Sim.Events().CurrentTpl(), TPL_NOTIFY);
    {
      TplGuard Inner(TPL_HIGH_LEVEL);
      // The inner guard records TPL_NOTIFY, so leaving it returns there and not to the level
      // before the outer guard.
      EXPECT_EQ(Inner.OldTpl(), TPL_NOTIFY);
      EXPECT_EQ(Sim.Events().CurrentTpl(), TPL_HIGH_LEVEL);
    }
    EXPECT_EQ(Sim.Events().CurrentTpl(), TPL_NOTIFY);
  }
  EXPECT_EQ(Sim.Events().CurrentTpl(), Before);
}

TEST_F(ScopedTest, LocateProtocolByType) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = nullptr;
  EXPECT_EQ(LocateProtocol(&Out), EFI_SUCCESS);
  EXPECT_NE(Out, nullptr);

  // A non-null start value shows the failing call writes NULL rather than leaving the old value.
  TEST_WIDGET_PROTOCOL* Widget = reinterpret_cast<TEST_WIDGET_PROTOCOL*>(UINTN(1));
  EXPECT_EQ(LocateProtocol(&Widget), EFI_NOT_FOUND);
  EXPECT_EQ(Widget, nullptr);
  AddWidget();
  EXPECT_EQ(LocateProtocol(&Widget), EFI_SUCCESS);
  EXPECT_EQ(Widget, Widgets_[0].get());
  // A null out-pointer is rejected.
  EXPECT_EQ(LocateProtocol<TEST_WIDGET_PROTOCOL>(nullptr), EFI_INVALID_PARAMETER);
  RemoveWidgets();
}

TEST_F(ScopedTest, HandleAndOpenProtocolByType) {
  EFI_HANDLE Controller = AddWidget();
  EFI_HANDLE Agent = LoadWidgetDriver();
  TEST_WIDGET_PROTOCOL* Widget = nullptr;
  EXPECT_EQ(HandleProtocol(Controller, &Widget), EFI_SUCCESS);
  EXPECT_EQ(Widget, Widgets_[0].get());
  EXPECT_EQ(HandleProtocol(Sim.Console().OutHandle(), &Widget), EFI_UNSUPPORTED);
  // A failed lookup also writes NULL into the out-pointer.
  EXPECT_EQ(Widget, nullptr);
  EXPECT_EQ(HandleProtocol<TEST_WIDGET_PROTOCOL>(Controller, nullptr), EFI_INVALID_PARAMETER);

  EXPECT_EQ(OpenProtocol(Controller, &Widget, Agent, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  EXPECT_EQ(Widget, Widgets_[0].get());
  EXPECT_EQ(DriverOpens(Controller), 1u);
  // TEST_PROTOCOL takes no interface pointer and succeeds beside the BY_DRIVER open already held.
  EXPECT_EQ(OpenProtocol<TEST_WIDGET_PROTOCOL>(Controller, nullptr, Agent, Controller,
                                               EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_SUCCESS);
  // The same agent cannot open the widget BY_DRIVER a second time.
  EXPECT_EQ(OpenProtocol(Controller, &Widget, Agent, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(gBS->CloseProtocol(Controller, &kWidgetGuid, Agent, Controller), EFI_SUCCESS);
  EXPECT_EQ(Sim.Images().UnloadImageByHandle(Agent), EFI_SUCCESS);
  RemoveWidgets();
}

// Used as the release function below, it counts how often Owned gives its resource back.
VOID CountFree(int* Value) {
  ++*Value;
}

TEST_F(ScopedTest, OwnedGivesItsResourceBackOnce) {
  UINTN LiveBefore = Sim.Pool().LiveCount();
  {
    PoolPtr<UINT8> Block(static_cast<UINT8*>(AllocatePool(8)));
    ASSERT_TRUE(Block);
    EXPECT_EQ(Sim.Pool().LiveCount(), LiveBefore + 1);
    PoolPtr<UINT8> Moved(static_cast<PoolPtr<UINT8>&&>(Block));
    EXPECT_FALSE(Block);
    // Receive gives back what was held before the call fills it.
    *Moved.Receive() = static_cast<UINT8*>(AllocatePool(4));
    // Receive freed the 8-byte block before the new 4-byte one was stored, so the count stays one
    // above.
    EXPECT_EQ(Sim.Pool().LiveCount(), LiveBefore + 1);
    // Release gives the pointer out and forgets it, so the block must be freed by hand.
    UINT8* Kept = Moved.Release();
    EXPECT_FALSE(Moved);
    FreePool(Kept);
  }
  EXPECT_EQ(Sim.Pool().LiveCount(), LiveBefore);

  int Frees = 0;
  {
    Owned<int, &CountFree> Value(&Frees);
    Value.Reset(&Frees);  // the same resource again is not given back
  }
  // Owned releases once when it goes out of scope, and Reset to the same pointer did not release
  // in between.
  EXPECT_EQ(Frees, 1);
}

struct TEST_RECORD {
  UINT32 Signature;
  UINT32 Pad;
  UINT64 Other;
  // Widget sits after the signature, padding and another field, so RecordFrom has to step back a
  // non-zero offset to reach Signature.
  TEST_WIDGET_PROTOCOL Widget;
};

TEST_F(ScopedTest, RecordFromChecksTheSignature) {
  constexpr UINT32 kSignature = Signature32('t', 'r', 'e', 'c');
  TEST_RECORD Record{kSignature, 0, 0, {1}};
  EXPECT_EQ(RecordFrom<&TEST_RECORD::Widget>(&Record.Widget, kSignature), &Record);
  // A wrong signature gives NULL even though the record is really there.
  EXPECT_EQ(RecordFrom<&TEST_RECORD::Widget>(&Record.Widget, kSignature + 1), nullptr);
  EXPECT_EQ(RecordFrom<&TEST_RECORD::Widget>(nullptr, kSignature), nullptr);
  // A table not embedded in a record of ours, at an odd address.
  alignas(8) UINT8 Foreign[sizeof(TEST_RECORD) + 1] = {};
  auto* Loose =
      reinterpret_cast<TEST_WIDGET_PROTOCOL*>(Foreign + 1 + offsetof(TEST_RECORD, Widget));
  // The zeroed bytes carry no signature either, and the extra byte puts the supposed record at an
  // address no TEST_RECORD can have; RecordFrom answers NULL.
  EXPECT_EQ(RecordFrom<&TEST_RECORD::Widget>(Loose, kSignature), nullptr);
}

}  // namespace
