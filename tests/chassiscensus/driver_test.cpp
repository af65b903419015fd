// chassiscensus.efi as a driver: the tables its entry installs (a binding
// that never starts, Component Name 2), the controller names of its
// instances, and Unload, which takes every instance away and frees it, or
// keeps the driver loaded while someone holds an instance.
#include "tests/chassiscensus/chassis_test.h"

namespace chassis_test {
namespace {

using namespace chassiscensus;

class DriverTest : public ChassisTest {
 protected:
  EFI_DRIVER_BINDING_PROTOCOL* Binding() {
    return Sim.Handles().Find<EFI_DRIVER_BINDING_PROTOCOL>(Image);
  }
  EFI_COMPONENT_NAME2_PROTOCOL* Name2() {
    return Sim.Handles().Find<EFI_COMPONENT_NAME2_PROTOCOL>(Image);
  }
};

TEST_F(DriverTest, EntryInstallsABindingThatNeverStarts) {
  StartChassis(sim::ChassisSpec::Default(1, 1));
  ASSERT_EQ(Load(), EFI_SUCCESS);
  EFI_DRIVER_BINDING_PROTOCOL* B = Binding();
  ASSERT_NE(B, nullptr);
  EXPECT_EQ(B->ImageHandle, Image);
  EXPECT_EQ(B->DriverBindingHandle, Image);
  EFI_HANDLE Handle = Instances().at(0);
  EXPECT_EQ(B->Supported(B, Handle, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(B->Start(B, Handle, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(B->Stop(B, Handle, 0, nullptr), EFI_UNSUPPORTED);
  // Connecting everything starts nothing and changes nothing.
  Sim.Handles().ConnectAll();
  EXPECT_EQ(Instances().size(), 2u);
  auto* Loaded = Sim.Handles().Find<EFI_LOADED_IMAGE_PROTOCOL>(Image);
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Loaded->Unload, chassiscensusUnload);
}

TEST_F(DriverTest, ComponentNames) {
  StartChassis(sim::ChassisSpec::Default(1, 1));
  ASSERT_EQ(Load(), EFI_SUCCESS);
  EFI_COMPONENT_NAME2_PROTOCOL* N = Name2();
  ASSERT_NE(N, nullptr);
  EXPECT_STREQ(N->SupportedLanguages, "en-US");

  CHAR16* Name = nullptr;
  ASSERT_EQ(N->GetDriverName(N, "fr-FR", &Name), EFI_SUCCESS);
  EXPECT_EQ(Narrow(Name), "Norv chassiscensus Driver");
  UINTN Size = 0;
  for (const auto& Block : Sim.Pool().LiveBlocks()) {
    if (Block.Address == Name) Size = Block.Size;
  }
  EXPECT_EQ(Size, 60u);
  FreePool(Name);
  EXPECT_EQ(N->GetDriverName(N, "en-US", nullptr), EFI_INVALID_PARAMETER);

  const auto Handles = Instances();
  const char* Expected[] = {"FAN 1", "PWR SPLY,750W,RDNT,TESSEL     "};
  for (UINTN I = 0; I < Handles.size(); ++I) {
    Name = reinterpret_cast<CHAR16*>(1);
    ASSERT_EQ(N->GetControllerName(N, Handles[I], nullptr, "en-US", &Name), EFI_SUCCESS);
    EXPECT_EQ(Narrow(Name), Expected[I]);
    EXPECT_NE(Name, Record(Handles[I])->Key.Name) << "a copy";
    FreePool(Name);
  }
  // A handle that is no instance: NULL and EFI_UNSUPPORTED.
  Name = reinterpret_cast<CHAR16*>(1);
  EXPECT_EQ(N->GetControllerName(N, Image, nullptr, "en-US", &Name), EFI_UNSUPPORTED);
  EXPECT_EQ(Name, nullptr);
  EXPECT_EQ(N->GetControllerName(N, Handles[0], nullptr, "en-US", nullptr), EFI_INVALID_PARAMETER);
  // No memory for the copy.
  Sim.Pool().FailAt(1);
  Name = reinterpret_cast<CHAR16*>(1);
  EXPECT_EQ(N->GetControllerName(N, Handles[0], nullptr, "en-US", &Name), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Name, nullptr);
}

TEST_F(DriverTest, UnloadTakesEverythingAway) {
  StartChassis(sim::ChassisSpec::Default(3, 2));
  ASSERT_EQ(Load(), EFI_SUCCESS);
  ASSERT_EQ(Instances().size(), 5u);
  ASSERT_GT(Sim.Pool().LiveCount(), 0u);
  ASSERT_EQ(Unload(), EFI_SUCCESS);
  EXPECT_TRUE(Instances().empty());
  EXPECT_TRUE(Sim.Handles().HandlesWith(gZynComponentProtocolGuid).empty());
  EXPECT_TRUE(Sim.Handles().HandlesWith(gDeviceLocationInstanceProtocolGuid).empty());
  EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
  // Loaded again, it finds the same parts.
  ASSERT_EQ(Load(), EFI_SUCCESS);
  EXPECT_EQ(Instances().size(), 5u);
}

// An instance someone holds cannot be uninstalled: Unload says so and the
// driver stays, with that instance still published and held by it; the
// other instances are gone. Once let go, Unload succeeds.
TEST_F(DriverTest, UnloadRefusedWhileAnInstanceIsHeld) {
  StartChassis(sim::ChassisSpec::Default(2, 0));
  ASSERT_EQ(Load(), EFI_SUCCESS);
  const auto Handles = Instances();
  ASSERT_EQ(Handles.size(), 2u);
  EFI_HANDLE Agent = nullptr;
  int Token = 0;
  ASSERT_EQ(Sim.Handles().InstallProtocol(&Agent, kTestDeviceGuid, &Token), EFI_SUCCESS);
  VOID* Interface = nullptr;
  ASSERT_EQ(gBS->OpenProtocol(Handles[1], &gZynComponentProtocolGuid, &Interface, Agent, Handles[1],
                              EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);

  // UninstallMultipleProtocolInterfaces answers EFI_INVALID_PARAMETER when
  // one of the interfaces stays.
  EXPECT_EQ(Unload(), EFI_INVALID_PARAMETER);
  ASSERT_NE(Image, nullptr);
  EXPECT_EQ(Instances(), std::vector<EFI_HANDLE>{Handles[1]});
  EXPECT_EQ(Census(), std::vector<Part>{Fan("FAN 2", 2)});
  const auto Opens = Sim.Handles().Opens(Handles[1], chassiscensusInstanceGuid);
  ASSERT_EQ(Opens.size(), 1u);
  EXPECT_EQ(Opens[0].AgentHandle, Image);
  ASSERT_NE(Sim.Handles().Find<EFI_DRIVER_BINDING_PROTOCOL>(Image), nullptr);

  ASSERT_EQ(gBS->CloseProtocol(Handles[1], &gZynComponentProtocolGuid, Agent, Handles[1]),
            EFI_SUCCESS);
  EXPECT_EQ(Unload(), EFI_SUCCESS);
  EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
}

// An image without Loaded Image gets no Unload: the entry takes its
// instances away again and fails.
TEST_F(DriverTest, EntryWithoutLoadedImageUndoesEverything) {
  StartChassis(sim::ChassisSpec::Default(1, 1));
  EFI_HANDLE Fake = nullptr;
  int Token = 0;
  ASSERT_EQ(Sim.Handles().InstallProtocol(&Fake, kTestDeviceGuid, &Token), EFI_SUCCESS);
  EXPECT_EQ(chassiscensusInitialize(Fake, Sim.SystemTable()), EFI_UNSUPPORTED);
  EXPECT_TRUE(Instances().empty());
  EXPECT_EQ(Sim.Handles().Find<EFI_DRIVER_BINDING_PROTOCOL>(Fake), nullptr);
  EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
  // Unload with no image handle and no instance: the search's status.
  EXPECT_EQ(chassiscensusUnload(nullptr), EFI_NOT_FOUND);
}

}  // namespace
}  // namespace chassis_test
