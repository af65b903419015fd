// The driver: binding with its console lines, the models bound without an
// instance, one instance per controller, Stop and unload leaving nothing
// open, the names.
#include <string>

#include "tests/arraykeeper/arraykeeper_test.h"

namespace {

using namespace arraykeeper_test;

sim::RaidControllerState WithIds(UINT16 Vendor, UINT16 Device, UINT16 SubVendor, UINT16 SubDevice) {
  sim::RaidControllerState C;
  C.Adapter.VendorId = Vendor;
  C.Adapter.DeviceId = Device;
  C.Adapter.SubVendorId = SubVendor;
  C.Adapter.SubDeviceId = SubDevice;
  return C;
}

// How many agents hold RAID_MGMT_PROTOCOL open on Handle.
UINTN Openers(EFI_HANDLE Handle) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Info = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Handle, const_cast<EFI_GUID*>(&gRaidMgmtProtocolGuid),
                                             &Info, &Count))) {
    return 0;
  }
  FreePool(Info);
  return Count;
}

using DriverTest = ArraykeeperTest;

TEST_F(DriverTest, BindsEachControllerWithOneInstanceAndPrintsTheAdapterIds) {
  sim::RaidServiceConfig Config;
  Config.Controllers = {sim::RaidControllerState::Filled(1, 2), sim::RaidControllerState{}};
  Start(Config);
  EXPECT_EQ(Instances().size(), 2u);
  EXPECT_NE(Component(0), nullptr);
  EXPECT_NE(Component(1), nullptr);
  EXPECT_EQ(Component(0)->Revision, 1u);
  EXPECT_EQ(
      Console(),
      "Entered Binding start\r\nAbout to do get AdapterAdapter VendorID : 1000\r\n"
      "Adapter DeviceID : 5F\r\nAdapter SubVendorID : 7E55\r\nAdapter SubDeviceID : 1F4B\r\n"
      "Entered Binding start\r\nAbout to do get AdapterAdapter VendorID : 1000\r\n"
      "Adapter DeviceID : 5F\r\nAdapter SubVendorID : 7E55\r\nAdapter SubDeviceID : 1F4B\r\n");
  // A second Supported for a bound controller.
  EFI_DRIVER_BINDING_PROTOCOL* Binding = Sim.Handles().Find<EFI_DRIVER_BINDING_PROTOCOL>(Image);
  ASSERT_NE(Binding, nullptr);
  EXPECT_EQ(Binding->Supported(Binding, Service->Handle(0), nullptr), EFI_ALREADY_STARTED);
  EFI_HANDLE Plain = nullptr;
  UINT8 Token = 0;
  ASSERT_EQ(Sim.Handles().InstallProtocol(&Plain, kXmlDeviceGuid, &Token), EFI_SUCCESS);
  EXPECT_EQ(Binding->Supported(Binding, Plain, nullptr), EFI_UNSUPPORTED);
}

struct ModelCase {
  const char* Name;
  UINT16 Vendor, Device, SubVendor, SubDevice;
  const char* Message;  // nullptr: bound with an instance
};

class ModelTest : public ArraykeeperTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(ModelTest, SkippedModelsAreBoundWithoutAnInstance) {
  const ModelCase& C = GetParam();
  Start(WithIds(C.Vendor, C.Device, C.SubVendor, C.SubDevice));
  const std::string Out = Console();
  if (C.Message != nullptr) {
    EXPECT_EQ(Instances().size(), 0u);
    EXPECT_NE(Out.find(C.Message), std::string::npos) << Out;
    // The service stays open by the driver, so no other driver takes it.
    EXPECT_EQ(Openers(Service->Handle(0)), 1u);
  } else {
    EXPECT_EQ(Instances().size(), 1u);
    EXPECT_EQ(Out.find("Found KORA"), std::string::npos) << Out;
  }
  // Unload lets go of the controller either way.
  EXPECT_EQ(Unload(), EFI_SUCCESS);
  EXPECT_EQ(Openers(Service->Handle(0)), 0u);
  EXPECT_EQ(Instances().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, ModelTest,
    ::testing::Values(
        ModelCase{"Q3", 0x7E55, 0x0016, 0x7E55, 0x1F24,
                  "Found KORA Q3 Adapter (based on SAS Qr Adapter / Integrated\r\n"},
        ModelCase{"Q3OtherSub", 0x7E55, 0x0016, 0x7E55, 0x1F25, nullptr},
        ModelCase{"Q3OtherVendor", 0x1000, 0x0016, 0x7E55, 0x1F24, nullptr},
        ModelCase{"Q1First", 0x8086, 0x3A25, 0x7E55, 0x02A5, "Found KORA Q1 Adapter\r\n"},
        ModelCase{"Q1Last", 0x8086, 0x3B25, 0x7E55, 0x02F1, "Found KORA Q1 Adapter\r\n"},
        ModelCase{"Q1Middle", 0x8086, 0x3B24, 0x7E55, 0x028C, "Found KORA Q1 Adapter\r\n"},
        ModelCase{"Q1OtherSubDevice", 0x8086, 0x3B24, 0x7E55, 0x0290, nullptr},
        ModelCase{"Q1OtherSubVendor", 0x8086, 0x3B24, 0x1000, 0x02A5, nullptr},
        ModelCase{"Q1OtherDevice", 0x8086, 0x3B26, 0x7E55, 0x02A5, nullptr}),
    [](const ::testing::TestParamInfo<ModelCase>& Info) { return std::string(Info.param.Name); });

struct AdapterFaultCase {
  const char* Name;
  sim::RaidFaultSpec::Kind Kind;
  UINT32 Size;
};

class AdapterFaultTest : public ArraykeeperTest,
                         public ::testing::WithParamInterface<AdapterFaultCase> {};

// An adapter answer that fails, holds no record or is malformed binds
// nothing.
TEST_P(AdapterFaultTest, NoAdapterRecordIsNotBound) {
  sim::RaidControllerState C;
  sim::RaidFaultSpec F;
  F.Command = RAID_METHOD_GET;
  F.ObjectType = RAID_OBJECT_ADAPTER;
  F.What = GetParam().Kind;
  F.Size = GetParam().Size;
  C.Faults = {F};
  Start(C);
  EXPECT_EQ(Instances().size(), 0u);
  EXPECT_NE(Console().find("Adapter didnt return any data"), std::string::npos);
  EXPECT_EQ(Console().find("Adapter VendorID"), std::string::npos);
  EXPECT_EQ(Openers(Service->Handle(0)), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AdapterFaultTest,
    ::testing::Values(AdapterFaultCase{"Failed", sim::RaidFaultSpec::Kind::Status, 0},
                      AdapterFaultCase{"Short511", sim::RaidFaultSpec::Kind::ShortSize, 511},
                      AdapterFaultCase{"Size0", sim::RaidFaultSpec::Kind::ShortSize, 0},
                      AdapterFaultCase{"NullData", sim::RaidFaultSpec::Kind::NullData, 0},
                      AdapterFaultCase{"StaleCount", sim::RaidFaultSpec::Kind::LongSize, 1024}),
    [](const ::testing::TestParamInfo<AdapterFaultCase>& Info) {
      return std::string(Info.param.Name);
    });

// The allocation sweep over Start: connect the controller with allocation
// N failing, for N = 1, 2, ... until Start runs without reaching it. A Start
// that fails leaves the controller as it found it (no instance, the service
// not held); one that binds binds whole. Every answer goes back, and once the
// controller is let go the pool is as before.
TEST_F(DriverTest, StartAllocationSweep) {
  Start(sim::RaidControllerState{});
  const EFI_HANDLE Controller = Service->Handle(0);
  ASSERT_EQ(gBS->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  for (UINT64 N = 1;; ++N) {
    SCOPED_TRACE("allocation " + std::to_string(N));
    ASSERT_LT(N, 1000u);
    const UINTN Before = Sim.Pool().LiveCount();
    const bool Failed = WithFailingAllocation(
        N, [&] { gBS->ConnectController(Controller, nullptr, nullptr, FALSE); });
    ExpectAnswersBack();
    const bool Bound = Component(0) != nullptr;
    EXPECT_EQ(Openers(Controller), Bound ? 1u : 0u);
    if (Bound) {
      EXPECT_EQ(Component(0)->Revision, 1u);
      EXPECT_EQ(gBS->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
    }
    EXPECT_EQ(Sim.Pool().LiveCount(), Before);
    if (!Failed) {
      EXPECT_TRUE(Bound);
      EXPECT_GT(N, 1u);
      break;
    }
  }
}

TEST_F(DriverTest, StopRemovesTheInstanceAndClosesTheService) {
  Start(sim::RaidControllerState{});
  ASSERT_EQ(Instances().size(), 1u);
  EXPECT_EQ(Openers(Service->Handle(0)), 1u);
  EXPECT_EQ(gBS->DisconnectController(Service->Handle(0), Image, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Instances().size(), 0u);
  EXPECT_EQ(Openers(Service->Handle(0)), 0u);
  // Connected again: a new instance.
  gBS->ConnectController(Service->Handle(0), nullptr, nullptr, FALSE);
  EXPECT_EQ(Instances().size(), 1u);
}

// A Stop on a controller bound without an instance closes the service: the
// controller is free for another driver.
TEST_F(DriverTest, StopOfASkippedModelClosesTheService) {
  Start(WithIds(0x8086, 0x3A25, 0x7E55, 0x02A6));
  ASSERT_EQ(Openers(Service->Handle(0)), 1u);
  EXPECT_EQ(gBS->DisconnectController(Service->Handle(0), Image, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Openers(Service->Handle(0)), 0u);
}

// An instance someone holds open cannot be removed: the unload refuses and
// the driver stays whole (binding and instance), so nothing dangles.
TEST_F(DriverTest, UnloadRefusedWhileAnInstanceIsHeld) {
  Start(sim::RaidControllerState{});
  EFI_HANDLE Holder = nullptr;
  UINT8 Token = 0;
  ASSERT_EQ(Sim.Handles().InstallProtocol(&Holder, kXmlDeviceGuid, &Token), EFI_SUCCESS);
  VOID* Held = nullptr;
  ASSERT_EQ(gBS->OpenProtocol(Service->Handle(0), const_cast<EFI_GUID*>(&gZynComponentProtocolGuid),
                              &Held, Holder, Service->Handle(0), EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  EXPECT_TRUE(EFI_ERROR(Sim.Images().UnloadImageByHandle(Image)));
  EXPECT_EQ(Instances().size(), 1u);
  EXPECT_NE(Sim.Handles().Find<EFI_DRIVER_BINDING_PROTOCOL>(Image), nullptr);
  ASSERT_EQ(
      gBS->CloseProtocol(Service->Handle(0), const_cast<EFI_GUID*>(&gZynComponentProtocolGuid),
                         Holder, Service->Handle(0)),
      EFI_SUCCESS);
  EXPECT_EQ(Unload(), EFI_SUCCESS);
  EXPECT_EQ(Instances().size(), 0u);
  EXPECT_EQ(Openers(Service->Handle(0)), 0u);
}

TEST_F(DriverTest, DriverNameIsANewBufferEachCall) {
  Start(sim::RaidControllerState{});
  auto* Names = Sim.Handles().Find<EFI_COMPONENT_NAME2_PROTOCOL>(Image);
  ASSERT_NE(Names, nullptr);
  EXPECT_STREQ(Names->SupportedLanguages, "en-US");
  CHAR16* First = nullptr;
  CHAR16* Second = nullptr;
  ASSERT_EQ(Names->GetDriverName(Names, "en-US", &First), EFI_SUCCESS);
  ASSERT_EQ(Names->GetDriverName(Names, "xx", &Second), EFI_SUCCESS);
  EXPECT_NE(First, Second);
  EXPECT_EQ(std::u16string(First), u"Norv arraykeeperMgmt Driver");
  EXPECT_EQ(std::u16string(Second), u"Norv arraykeeperMgmt Driver");
  FreePool(First);
  FreePool(Second);
  EXPECT_EQ(Names->GetDriverName(Names, nullptr, &First), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Names->GetDriverName(nullptr, "en-US", &First), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Names->GetDriverName(Names, "en-US", nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(DriverTest, ControllerNameComesFromTheNameInterface) {
  sim::RaidServiceConfig Config;
  sim::RaidControllerState NoName;
  NoName.NameInterface = false;
  sim::RaidControllerState Short;
  sim::RaidFaultSpec F;
  F.NameInterface = true;
  F.What = sim::RaidFaultSpec::Kind::ShortSize;
  F.Size = 100;
  Short.Faults = {F};
  Config.Controllers = {sim::RaidControllerState{}, NoName, Short};
  Start(Config);
  auto* Names = Sim.Handles().Find<EFI_COMPONENT_NAME2_PROTOCOL>(Image);
  ASSERT_NE(Names, nullptr);
  CHAR16* Name = nullptr;
  ASSERT_EQ(Names->GetControllerName(Names, Service->Handle(0), nullptr, "en-US", &Name),
            EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"Tessel RC-755 Integrated RAID Controller");
  // Asked twice: the same text, and the service got both answers back.
  ASSERT_EQ(Names->GetControllerName(Names, Service->Handle(0), nullptr, "fr", &Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"Tessel RC-755 Integrated RAID Controller");
  EXPECT_EQ(Names->GetControllerName(Names, Service->Handle(0), Service->Handle(1), "en-US", &Name),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Names->GetControllerName(Names, Service->Handle(1), nullptr, "en-US", &Name),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Names->GetControllerName(Names, Service->Handle(2), nullptr, "en-US", &Name),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Names->GetControllerName(Names, nullptr, nullptr, "en-US", &Name),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Names->GetControllerName(Names, Service->Handle(0), nullptr, nullptr, &Name),
            EFI_INVALID_PARAMETER);
}

// Each controller keeps its own name while it is bound: a caller holding one
// controller's name still holds it after asking for another's, and the name
// goes when its controller is stopped. A controller the driver does not
// manage has no name from it.
TEST_F(DriverTest, ControllerNamesLiveWithTheirControllers) {
  sim::RaidControllerState First;
  First.Adapter.Name = u"Tessel RC-755 Slot 1";
  sim::RaidControllerState Second;
  Second.Adapter.Name = u"Tessel RC-755 Slot 2";
  sim::RaidControllerState Skipped = WithIds(0x8086, 0x3A25, 0x7E55, 0x02A6);
  Skipped.Adapter.Name = u"Tessel RC-210";
  sim::RaidServiceConfig Config;
  Config.Controllers = {First, Second, Skipped, sim::RaidControllerState{}};
  Service = std::make_unique<sim::RaidService>(Sim, std::move(Config));
  ASSERT_EQ(LoadAndStart("arraykeeper.efi", &Image), EFI_SUCCESS);
  for (size_t I = 0; I < 3; ++I)
    gBS->ConnectController(Service->Handle(I), nullptr, nullptr, FALSE);
  auto* Names = Sim.Handles().Find<EFI_COMPONENT_NAME2_PROTOCOL>(Image);
  ASSERT_NE(Names, nullptr);
  CHAR16* Name[3] = {};
  for (size_t I = 0; I < 3; ++I) {
    ASSERT_EQ(Names->GetControllerName(Names, Service->Handle(I), nullptr, "en-US", &Name[I]),
              EFI_SUCCESS)
        << I;
  }
  EXPECT_TRUE(Sim.Pool().IsLiveBlock(Name[0]));
  EXPECT_EQ(std::u16string(Name[0]), u"Tessel RC-755 Slot 1");
  EXPECT_EQ(std::u16string(Name[1]), u"Tessel RC-755 Slot 2");
  EXPECT_EQ(std::u16string(Name[2]), u"Tessel RC-210");
  // Asked again: the same text; the name interface is not asked again.
  Service->ClearCommands();
  CHAR16* Again = nullptr;
  ASSERT_EQ(Names->GetControllerName(Names, Service->Handle(0), nullptr, "en-US", &Again),
            EFI_SUCCESS);
  EXPECT_EQ(Again, Name[0]);
  EXPECT_TRUE(Service->Commands().empty());
  // Not connected: not this driver's controller.
  EXPECT_EQ(Names->GetControllerName(Names, Service->Handle(3), nullptr, "en-US", &Again),
            EFI_UNSUPPORTED);
  // Stopped: its name goes, the others stay.
  EXPECT_EQ(gBS->DisconnectController(Service->Handle(0), Image, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gBS->DisconnectController(Service->Handle(2), Image, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Sim.Pool().IsLiveBlock(Name[0]));
  EXPECT_FALSE(Sim.Pool().IsLiveBlock(Name[2]));
  EXPECT_TRUE(Sim.Pool().IsLiveBlock(Name[1]));
  EXPECT_EQ(std::u16string(Name[1]), u"Tessel RC-755 Slot 2");
  EXPECT_EQ(Names->GetControllerName(Names, Service->Handle(0), nullptr, "en-US", &Again),
            EFI_UNSUPPORTED);
}

}  // namespace
