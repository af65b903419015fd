// ConnectController, DisconnectController and the uninstall rules, with small
// test drivers: a bus driver that makes children and leaf drivers that only
// hold their controller.
#include <memory>
#include <string>
#include <vector>

#include "sim/testing/machine_test.h"

namespace {

using sim::dp::Bytes;

// Checks the firmware's driver model on the simulated machine by publishing TestDriver bindings
// and creating controllers, then driving ConnectController, DisconnectController, uninstall,
// reinstall and exclusive opens. Each binding callback appends to the shared gLog, so a test can
// compare the exact order of Supported, Start and Stop calls. Holds reads the handle database's
// open records to tell whether a driver still holds a controller BY_DRIVER. Bus drivers install
// child handles in Start and remove them in Stop, so the tests check the children's lifetime along
// with the parent's.
constexpr EFI_GUID kBusGuid = {0xD1D1D1D1, 1, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
// Every child handle a bus driver makes carries this GUID, so a driver that consumes it binds only
// to those children.
constexpr EFI_GUID kChildGuid = {0xD1D1D1D1, 2, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
// Neither bus nor child drivers consume this GUID; it marks unrelated controllers, the tool handle
// and drivers that never match a bus controller.
constexpr EFI_GUID kOtherGuid = {0xD1D1D1D1, 3, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};

// Installed as the interface under the test GUIDs; tests compare its address, never its Value.
struct Dummy {
  UINT32 Value;
};

// Global because the binding callbacks are static and get only This; entries read
// "Name.Supported", "Name.Start" or "Name.Stop(N)", with N the child count Stop received.
std::vector<std::string> gLog;

// A test driver. A bus driver (Children > 0) consumes Consumes BY_DRIVER and
// makes that many child handles with kChildGuid and a device path, each
// opening the parent's protocol BY_CHILD_CONTROLLER; a leaf driver only holds
// Consumes.
struct TestDriver {
  EFI_DRIVER_BINDING_PROTOCOL Binding;  // first: This is the record
  std::string Name;
  const EFI_GUID* Consumes;
  int Children = 0;
  bool FailStart = false;
  bool FailStop = false;
  // The image the machine reports as running during Start; a test expects it to equal the driver's
  // own ImageHandle.
  EFI_HANDLE RunningInStart = nullptr;
  // Holds the path bytes and the interface installed on a child handle, so they must live until
  // the child is uninstalled; unique_ptr in Made keeps their addresses fixed when the vector
  // grows.
  struct Child {
    EFI_HANDLE Parent;
    EFI_HANDLE Handle = nullptr;
    Bytes Path;
    Dummy Interface{7};
  };
  // Children still installed, in creation order; Stop erases only those it managed to uninstall.
  std::vector<std::unique_ptr<Child>> Made;

  static TestDriver* From(EFI_DRIVER_BINDING_PROTOCOL* This) {
    return reinterpret_cast<TestDriver*>(This);
  }

  // Logs before probing, so a refused Supported still shows in gLog. It opens BY_DRIVER and closes
  // at once, and passes the open's error back as its answer, so a controller without the consumed
  // protocol, or one already held, is refused.
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL*) {
    TestDriver* D = From(This);
    gLog.push_back(D->Name + ".Supported");
    void* Interface;
    EFI_STATUS Status =
        gBS->OpenProtocol(Controller, D->Consumes, &Interface, This->DriverBindingHandle,
                          Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(Status)) return Status;
    gBS->CloseProtocol(Controller, D->Consumes, This->DriverBindingHandle, Controller);
    return EFI_SUCCESS;
  }

  // Unlike Supported, it keeps the BY_DRIVER open; that open record is what Holds finds and what
  // Stop(0) later closes.
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL*) {
    TestDriver* D = From(This);
    gLog.push_back(D->Name + ".Start");
    D->RunningInStart = sim::Machine::Current().RunningImage();
    void* Interface;
    EFI_STATUS Status =
        gBS->OpenProtocol(Controller, D->Consumes, &Interface, This->DriverBindingHandle,
                          Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(Status)) return Status;
    // Closes before failing, so a failed Start leaves no open behind and the next driver can still
    // take the controller.
    if (D->FailStart) {
      gBS->CloseProtocol(Controller, D->Consumes, This->DriverBindingHandle, Controller);
      return EFI_DEVICE_ERROR;
    }
    auto* ParentPath = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(
        sim::Machine::Current().Handles().Find(Controller, gEfiDevicePathProtocolGuid));
    for (int I = 0; I < D->Children; ++I) {
      auto C = std::make_unique<Child>();
      C->Parent = Controller;
      // Each child path is the parent's path plus a controller node numbered by Made's size, e.g.
      // the second child of Acpi(.., 1) gets node 1 after it.
      C->Path = sim::dp::Append(ParentPath, sim::dp::Controller(UINT32(D->Made.size())));
      EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&C->Handle, &kChildGuid, &C->Interface,
                                                       &gEfiDevicePathProtocolGuid,
                                                       sim::dp::AsPath(C->Path), nullptr),
                EFI_SUCCESS);
      // This open links the child to its parent; it is the link the firmware follows to pass
      // children to Stop, and Stop closes it before uninstalling the child.
      EXPECT_EQ(gBS->OpenProtocol(Controller, D->Consumes, &Interface, This->DriverBindingHandle,
                                  C->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
                EFI_SUCCESS);
      D->Made.push_back(std::move(C));
    }
    return EFI_SUCCESS;
  }

  // FailStop refuses before anything is closed, so all opens remain. NumberOfChildren 0 means
  // release the controller itself; otherwise only the listed children are destroyed.
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer) {
    TestDriver* D = From(This);
    gLog.push_back(D->Name + ".Stop(" + std::to_string(NumberOfChildren) + ")");
    if (D->FailStop) return EFI_DEVICE_ERROR;
    if (NumberOfChildren == 0) {
      return gBS->CloseProtocol(Controller, D->Consumes, This->DriverBindingHandle, Controller);
    }
    EFI_STATUS Result = EFI_SUCCESS;
    for (UINTN I = 0; I < NumberOfChildren; ++I) {
      // Handles in the buffer that this driver did not make are skipped without error.
      for (auto It = D->Made.begin(); It != D->Made.end(); ++It) {
        Child& C = **It;
        if (C.Handle != ChildHandleBuffer[I]) continue;
        gBS->CloseProtocol(Controller, D->Consumes, This->DriverBindingHandle, C.Handle);
        EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(
            C.Handle, &kChildGuid, &C.Interface, &gEfiDevicePathProtocolGuid,
            sim::dp::AsPath(C.Path), nullptr);
        // The uninstall failed, so the child still exists; reopening restores its link to the
        // parent and it stays in Made, while the other children are still processed.
        if (EFI_ERROR(Status)) {
          void* Interface;
          gBS->OpenProtocol(Controller, D->Consumes, &Interface, This->DriverBindingHandle,
                            C.Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
          Result = EFI_DEVICE_ERROR;
        } else {
          // erase invalidates It; the break right after keeps the loop from using it again.
          D->Made.erase(It);
        }
        break;
      }
    }
    return Result;
  }

  TestDriver(std::string DriverName, const EFI_GUID* Consumed, UINT32 Version, int ChildCount = 0)
      : Name(std::move(DriverName)), Consumes(Consumed), Children(ChildCount) {
    // ImageHandle and DriverBindingHandle stay null until Publish fills them; Version decides
    // which driver ConnectController tries first.
    Binding = {Supported, Start, Stop, Version, nullptr, nullptr};
  }
};

class DriverModelTest : public SimMachineTest {
 protected:
  void SetUp() override {
    SimMachineTest::SetUp();
    // gLog is global, so entries from an earlier test must not leak into this one.
    gLog.clear();
  }
  // Publishes D's binding on a handle of its own (also its image handle).
  EFI_HANDLE Publish(TestDriver& D) {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiDriverBindingProtocolGuid,
                                            EFI_NATIVE_INTERFACE, &D.Binding),
              EFI_SUCCESS);
    D.Binding.ImageHandle = Handle;
    D.Binding.DriverBindingHandle = Handle;
    return Handle;
  }
  // A controller with Guid and the device path Acpi(HID, Uid).
  EFI_HANDLE NewController(const EFI_GUID& Guid, UINT32 Uid) {
    // The handle keeps a pointer into these bytes, so Paths owns them for the fixture's lifetime.
    Paths.push_back(std::make_unique<Bytes>(sim::dp::Join({sim::dp::Acpi(0x0A0341D0, Uid)})));
    EFI_HANDLE Handle = nullptr;
    // Every controller gets the same interface, the fixture's Controller, which is why tests
    // compare interfaces with &Controller.
    EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&Handle, &Guid, &Controller,
                                                     &gEfiDevicePathProtocolGuid,
                                                     sim::dp::AsPath(*Paths.back()), nullptr),
              EFI_SUCCESS);
    return Handle;
  }
  // Only BY_DRIVER opens by D's binding handle count; BY_CHILD_CONTROLLER opens and other agents
  // are ignored.
  bool Holds(EFI_HANDLE Controller, const EFI_GUID& Guid, TestDriver& D) {
    for (auto& Open : Sim.Handles().Opens(Controller, Guid)) {
      if (Open.AgentHandle == D.Binding.DriverBindingHandle &&
          Open.Attributes == EFI_OPEN_PROTOCOL_BY_DRIVER) {
        return true;
      }
    }
    return false;
  }
  std::vector<std::unique_ptr<Bytes>> Paths;
  Dummy Controller{1};
};

TEST_F(DriverModelTest, HighestVersionIsOfferedFirstUnlessAListSaysOtherwise) {
  // Versions are published out of order (0x10, 0x30, 0x20), so High going first shows that Version
  // decides the order, not the order of publishing.
  TestDriver Low("Low", &kBusGuid, 0x10), High("High", &kBusGuid, 0x30),
      Mid("Mid", &kBusGuid, 0x20);
  Publish(Low);
  Publish(High);
  EFI_HANDLE MidHandle = Publish(Mid);
  EFI_HANDLE First = NewController(kBusGuid, 1);
  ASSERT_EQ(gBS->ConnectController(First, nullptr, nullptr, FALSE), EFI_SUCCESS);
  ASSERT_GE(gLog.size(), 2u);
  EXPECT_EQ(gLog[0], "High.Supported");
  EXPECT_EQ(gLog[1], "High.Start");
  EXPECT_TRUE(Holds(First, kBusGuid, High));
  EXPECT_EQ(High.RunningInStart, High.Binding.ImageHandle);

  // A DriverImageHandle list goes first.
  EFI_HANDLE Second = NewController(kBusGuid, 2);
  // The list is null-terminated and names Mid, so Mid is asked before High, whose version is
  // higher.
  EFI_HANDLE List[] = {MidHandle, nullptr};
  gLog.clear();
  ASSERT_EQ(gBS->ConnectController(Second, List, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(gLog[0], "Mid.Supported");
  EXPECT_TRUE(Holds(Second, kBusGuid, Mid));

  // Connecting again starts nothing new.
  EXPECT_EQ(gBS->ConnectController(Second, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  EXPECT_EQ(gBS->DisconnectController(First, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gBS->DisconnectController(Second, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Holds(First, kBusGuid, High));
}

TEST_F(DriverModelTest, NotFoundWhenNoDriverStarts) {
  EFI_HANDLE Controller = NewController(kOtherGuid, 1);
  EXPECT_EQ(gBS->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  TestDriver Leaf("Leaf", &kBusGuid, 1);
  Publish(Leaf);
  // Leaf consumes kBusGuid, which this controller lacks, so only its Supported runs.
  EXPECT_EQ(gBS->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(gLog, std::vector<std::string>{"Leaf.Supported"});
  // A driver that fails to start is asked once.
  TestDriver Failing("Failing", &kOtherGuid, 2);
  // Failing has version 2 and is asked before Leaf; after its Start fails it is not asked again
  // during the same connect.
  Failing.FailStart = true;
  Publish(Failing);
  gLog.clear();
  EXPECT_EQ(gBS->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(gLog,
            (std::vector<std::string>{"Failing.Supported", "Failing.Start", "Leaf.Supported"}));
  // Nothing manages it: disconnecting is fine.
  EXPECT_EQ(gBS->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
}

TEST_F(DriverModelTest, RecursiveConnectReachesTheChildren) {
  TestDriver Bus("Bus", &kBusGuid, 1, 2), Leaf("Leaf", &kChildGuid, 1);
  Publish(Bus);
  Publish(Leaf);
  EFI_HANDLE Root = NewController(kBusGuid, 1);
  // Non-recursive: the bus makes its children, but no driver is connected to them.
  ASSERT_EQ(gBS->ConnectController(Root, nullptr, nullptr, FALSE), EFI_SUCCESS);
  ASSERT_EQ(Bus.Made.size(), 2u);
  EXPECT_FALSE(Holds(Bus.Made[0]->Handle, kChildGuid, Leaf));
  EXPECT_EQ(gBS->DisconnectController(Root, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Bus.Made.empty());

  ASSERT_EQ(gBS->ConnectController(Root, nullptr, nullptr, TRUE), EFI_SUCCESS);
  ASSERT_EQ(Bus.Made.size(), 2u);
  EXPECT_TRUE(Holds(Bus.Made[0]->Handle, kChildGuid, Leaf));
  EXPECT_TRUE(Holds(Bus.Made[1]->Handle, kChildGuid, Leaf));
  // The children's device paths extend the parent's.
  EFI_DEVICE_PATH_PROTOCOL* Path = sim::dp::AsPath(Bus.Made[1]->Path);
  EFI_HANDLE Found = nullptr;
  // The child's full path matches the child itself exactly, so LocateDevicePath returns the child
  // and not the parent.
  ASSERT_EQ(gBS->LocateDevicePath(&kChildGuid, &Path, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Bus.Made[1]->Handle);

  // Children are stopped before their parent; the leaf lets go of each
  // child first because the bus uninstalls the child's protocol.
  gLog.clear();
  ASSERT_EQ(gBS->DisconnectController(Root, nullptr, nullptr), EFI_SUCCESS);
  // Bus.Stop(2) is logged when Stop is entered; each Leaf.Stop(0) follows from inside it, when
  // uninstalling a child takes that child from Leaf.
  EXPECT_EQ(gLog, (std::vector<std::string>{"Bus.Stop(2)", "Leaf.Stop(0)", "Leaf.Stop(0)",
                                            "Bus.Stop(0)"}));
  EXPECT_FALSE(Holds(Root, kBusGuid, Bus));
}

TEST_F(DriverModelTest, ConnectAllConnectsEveryLevel) {
  TestDriver Bus("Bus", &kBusGuid, 1, 1), Mid("Mid", &kChildGuid, 1);
  Publish(Bus);
  Publish(Mid);
  EFI_HANDLE Root = NewController(kBusGuid, 1);
  ASSERT_EQ(Sim.Handles().ConnectAll(), EFI_SUCCESS);
  ASSERT_EQ(Bus.Made.size(), 1u);
  EXPECT_TRUE(Holds(Root, kBusGuid, Bus));
  EXPECT_TRUE(Holds(Bus.Made[0]->Handle, kChildGuid, Mid));
  // Every level is already started, so the second pass finds nothing new to start.
  EXPECT_EQ(Sim.Handles().ConnectAll(), EFI_NOT_FOUND);  // nothing more to start
  EXPECT_EQ(gBS->DisconnectController(Root, nullptr, nullptr), EFI_SUCCESS);
}

TEST_F(DriverModelTest, DisconnectOneChildOrOneDriver) {
  TestDriver Bus("Bus", &kBusGuid, 1, 2);
  EFI_HANDLE BusHandle = Publish(Bus);
  TestDriver Idle("Idle", &kOtherGuid, 1);
  EFI_HANDLE IdleHandle = Publish(Idle);
  EFI_HANDLE Root = NewController(kBusGuid, 1);
  EFI_HANDLE Unrelated = NewController(kOtherGuid, 2);
  ASSERT_EQ(gBS->ConnectController(Root, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EFI_HANDLE First = Bus.Made[0]->Handle, Second = Bus.Made[1]->Handle;

  // The cases share state and run in order: "one child" must remove First before "the last child"
  // removes Second, and only then does Stop(0) release the bus.
  struct Case {
    const char* Name;
    EFI_HANDLE Driver;
    EFI_HANDLE Child;
    EFI_STATUS Status;
    std::vector<std::string> Log;
  } Cases[] = {
      {"a driver not managing it", IdleHandle, nullptr, EFI_NOT_FOUND, {}},
      {"a handle that is not a child", nullptr, Unrelated, EFI_INVALID_PARAMETER, {}},
      {"a driver that is not a handle",
       static_cast<EFI_HANDLE>(&Bus),
       nullptr,
       EFI_INVALID_PARAMETER,
       {}},
      {"one child", BusHandle, First, EFI_SUCCESS, {"Bus.Stop(1)"}},
      {"the last child, then the bus",
       nullptr,
       Second,
       EFI_SUCCESS,
       {"Bus.Stop(1)", "Bus.Stop(0)"}},
  };
  for (const Case& C : Cases) {
    gLog.clear();
    EXPECT_EQ(gBS->DisconnectController(Root, C.Driver, C.Child), C.Status) << C.Name;
    EXPECT_EQ(gLog, C.Log) << C.Name;
  }
  EXPECT_TRUE(Bus.Made.empty());
  EXPECT_FALSE(Holds(Root, kBusGuid, Bus));
  // Both of the child's protocols were uninstalled, so the handle itself is gone.
  EXPECT_FALSE(Sim.Handles().IsHandle(First));
}

TEST_F(DriverModelTest, UninstallStopsTheDriverUsingTheInterface) {
  TestDriver Leaf("Leaf", &kBusGuid, 1);
  Publish(Leaf);
  EFI_HANDLE Root = NewController(kBusGuid, 1);
  ASSERT_EQ(gBS->ConnectController(Root, nullptr, nullptr, FALSE), EFI_SUCCESS);

  // A driver that will not stop keeps the interface installed.
  Leaf.FailStop = true;
  gLog.clear();
  // Uninstall first asks Leaf to stop; since Stop refuses, the interface and Leaf's open both
  // stay.
  EXPECT_EQ(gBS->UninstallProtocolInterface(Root, &kBusGuid, &Controller), EFI_ACCESS_DENIED);
  EXPECT_EQ(gLog.front(), "Leaf.Stop(0)");
  EXPECT_TRUE(Holds(Root, kBusGuid, Leaf));
  EXPECT_EQ(gBS->DisconnectController(Root, nullptr, nullptr), EFI_DEVICE_ERROR);

  Leaf.FailStop = false;
  gLog.clear();
  // With Stop allowed, Leaf is stopped and the interface is removed from Root.
  ASSERT_EQ(gBS->UninstallProtocolInterface(Root, &kBusGuid, &Controller), EFI_SUCCESS);
  EXPECT_EQ(gLog, std::vector<std::string>{"Leaf.Stop(0)"});
  EXPECT_EQ(Sim.Handles().Find(Root, kBusGuid), nullptr);
}

TEST_F(DriverModelTest, ReinstallRestartsTheDriver) {
  TestDriver Leaf("Leaf", &kBusGuid, 1);
  Publish(Leaf);
  EFI_HANDLE Root = NewController(kBusGuid, 1);
  ASSERT_EQ(gBS->ConnectController(Root, nullptr, nullptr, FALSE), EFI_SUCCESS);
  Dummy Replacement{2};
  gLog.clear();
  // Reinstall stops the driver, swaps the interface, then connects again: Stop, Supported, Start.
  ASSERT_EQ(gBS->ReinstallProtocolInterface(Root, &kBusGuid, &Controller, &Replacement),
            EFI_SUCCESS);
  EXPECT_EQ(gLog, (std::vector<std::string>{"Leaf.Stop(0)", "Leaf.Supported", "Leaf.Start"}));
  EXPECT_TRUE(Holds(Root, kBusGuid, Leaf));
  Leaf.FailStop = true;
  // A refused Stop leaves Replacement installed, as the next check shows.
  EXPECT_EQ(gBS->ReinstallProtocolInterface(Root, &kBusGuid, &Replacement, &Controller),
            EFI_ACCESS_DENIED);
  EXPECT_EQ(Sim.Handles().Find(Root, kBusGuid), &Replacement);
  Leaf.FailStop = false;
  EXPECT_EQ(gBS->DisconnectController(Root, nullptr, nullptr), EFI_SUCCESS);
}

TEST_F(DriverModelTest, ExclusiveOpenTakesTheControllerFromItsDriver) {
  TestDriver Leaf("Leaf", &kBusGuid, 1);
  Publish(Leaf);
  EFI_HANDLE Root = NewController(kBusGuid, 1);
  EFI_HANDLE Tool = NewController(kOtherGuid, 2);
  ASSERT_EQ(gBS->ConnectController(Root, nullptr, nullptr, FALSE), EFI_SUCCESS);
  void* Interface = nullptr;
  gLog.clear();
  // Tool is a plain controller used as the agent; the exclusive open first stops Leaf, then hands
  // out the interface.
  ASSERT_EQ(
      gBS->OpenProtocol(Root, &kBusGuid, &Interface, Tool, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE),
      EFI_SUCCESS);
  EXPECT_EQ(Interface, &Controller);
  EXPECT_EQ(gLog, std::vector<std::string>{"Leaf.Stop(0)"});
  EXPECT_FALSE(Holds(Root, kBusGuid, Leaf));
  // While the exclusive open lasts no driver gets the controller.
  EXPECT_EQ(gBS->ConnectController(Root, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  ASSERT_EQ(gBS->CloseProtocol(Root, &kBusGuid, Tool, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gBS->ConnectController(Root, nullptr, nullptr, FALSE), EFI_SUCCESS);

  // A driver that will not stop keeps it.
  Leaf.FailStop = true;
  // With Stop refused, Leaf keeps the controller and the exclusive open fails.
  EXPECT_EQ(
      gBS->OpenProtocol(Root, &kBusGuid, &Interface, Tool, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE),
      EFI_ACCESS_DENIED);
  Leaf.FailStop = false;
  EXPECT_EQ(gBS->DisconnectController(Root, nullptr, nullptr), EFI_SUCCESS);
}

}  // namespace
