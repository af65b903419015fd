// formbridge's life: the entry's needs, connect, disconnect and unload with
// nothing left behind, and Start failures that close what they opened.
#include "tests/formbridge_driver/formbridge_driver_test.h"

namespace formbridge_test {
namespace {

using sim::NicHiiPlace;

// Full mode binds all four functions and the system setup; XR mode the
// three functions whose HII Config Access is on the controller.
sim::NicConfig Mixed() {
  sim::NicConfig Config;
  sim::NicCardSpec Dual = Card(0x8086, 0x1572, u"NIC.Slot.1-1");
  sim::NicFunctionSpec Second = Dual.Functions[0];
  Second.Function = 1;
  Second.Fqdd = u"NIC.Slot.1-2";
  Dual.Functions.push_back(Second);
  Config.Cards = {Dual, Card(0x1077, 0x2532, u"FC.Slot.2-1"),
                  Card(0x14E4, 0x16AE, u"NIC.Integrated.1-1", 3, NicHiiPlace::Parent)};
  Config.SystemSetup = sim::SystemSetupSpec{};
  return Config;
}

size_t Interfaces(sim::Machine& Sim) {
  return Sim.Handles().HandlesWith(gZynComponentProtocolGuid).size();
}

class LifecycleTest : public FormbridgeTest, public ::testing::WithParamInterface<bool> {};

// Disconnecting every controller removes the adapters' instances (the
// system setup's stays: no Stop is ever called for it); unload removes it
// and leaves no open, no protocol and no pool block (the fixture checks).
TEST_P(LifecycleTest, ConnectDisconnectUnload) {
  const bool Full = GetParam();
  Boot(Mixed(), Full);
  Sim.Handles().ConnectAll();
  EXPECT_EQ(Interfaces(Sim), Full ? 5u : 3u);
  for (const auto& P : Adapters->Ports()) {
    gBS->DisconnectController(P->Controller(), Image, nullptr);
    gBS->DisconnectController(P->PciHandle, Image, nullptr);
  }
  EXPECT_EQ(Interfaces(Sim), Full ? 1u : 0u);
  EXPECT_EQ(OpensOfDriver(), 0u);
  Sim.Handles().ConnectAll();  // bound again
  EXPECT_EQ(Interfaces(Sim), Full ? 5u : 3u);
  ASSERT_EQ(Unload(), EFI_SUCCESS);
  EXPECT_EQ(Interfaces(Sim), 0u);
  EXPECT_EQ(OpensOfDriver(), 0u);
}

INSTANTIATE_TEST_SUITE_P(FullAndXr, LifecycleTest, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "Full" : "Xr"; });

// formbridge (no traces) and jobvault (traces) share the managed-storage
// routines, each with its own table and hook.
TEST_F(FormbridgeTest, LoadsBesideJobvault) {
  Boot(Mixed(), true);
  EFI_HANDLE Jobs = nullptr;
  ASSERT_EQ(LoadAndStart("jobvault.efi", &Jobs), EFI_SUCCESS);
  EXPECT_EQ(formbridge::gFiles.AccessTable(), Access->Table());
  Sim.Handles().ConnectAll();
  EXPECT_EQ(Interfaces(Sim), 5u);
  EXPECT_EQ(Sim.Images().UnloadImageByHandle(Jobs), EFI_SUCCESS);
  EXPECT_EQ(formbridge::gFiles.AccessTable(), Access->Table());
}

TEST_F(FormbridgeTest, EntryNeedsTheAccessTable) {
  Access->Uninstall();
  Converter = std::make_unique<sim::FormConverter>(Sim, sim::FormConverterConfig{true, true});
  EXPECT_EQ(LoadDriver("formbridge.efi"), EFI_NOT_FOUND);
  EXPECT_EQ(Sim.Images().FindLoaded("formbridge.efi"), nullptr);
  Image = nullptr;
}

TEST_F(FormbridgeTest, FullModeEntryNeedsTheXmlProtocol) {
  ASSERT_EQ(Sim.Images().UnloadImageByHandle(Markup), EFI_SUCCESS);
  Markup = nullptr;
  Converter = std::make_unique<sim::FormConverter>(Sim, sim::FormConverterConfig{true, true});
  EXPECT_EQ(LoadDriver("formbridge.efi"), EFI_NOT_FOUND);
  EXPECT_EQ(Sim.Images().FindLoaded("formbridge.efi"), nullptr);
  Image = nullptr;
  // The same machine in XR mode loads.
  Converter->SetFullMode(false);
  EXPECT_EQ(LoadDriver("formbridge.efi"), EFI_SUCCESS);
}

// An install that fails after HII Config Access was opened closes it and
// frees the record.
TEST_F(FormbridgeTest, FailedInstallClosesTheOpen) {
  sim::NicConfig Config;
  Config.Cards = {Card(0x8086, 0x1572, u"NIC.Slot.7-1", 3, NicHiiPlace::Parent)};
  Boot(Config, true);
  const sim::NicAdapters::Port& P = Adapters->PortAt(0);
  ZYN_COMPONENT_PROTOCOL Squatter{};
  EFI_HANDLE Function = P.PciHandle;
  ASSERT_EQ(Sim.Handles().InstallProtocol(&Function, gZynComponentProtocolGuid, &Squatter),
            EFI_SUCCESS);
  RunAs(Image, [&] {
    EXPECT_EQ(Binding()->Supported(Binding(), P.ChildHandle, nullptr), EFI_SUCCESS);
    EXPECT_NE(Binding()->Start(Binding(), P.ChildHandle, nullptr), EFI_SUCCESS);
  });
  EXPECT_EQ(OpensOfDriver(), 0u);
  EXPECT_EQ(On<ZYN_COMPONENT_PROTOCOL>(P.ChildHandle), nullptr);
  EXPECT_EQ(Sim.Handles().UninstallProtocol(Function, gZynComponentProtocolGuid, &Squatter),
            EFI_SUCCESS);
}

// Every allocation of Supported and Start failing in turn: whatever fails
// leaves no open and no record; a Start that succeeds is stopped again.
TEST_F(FormbridgeTest, EveryAllocationFailingInTurnLeavesNothingOpen) {
  sim::NicConfig Config;
  Config.Cards = {Card(0x8086, 0x1572, u"NIC.Slot.7-1", 3, NicHiiPlace::Parent),
                  Card(0x14E4, 0x1663, u"NIC.Slot.1-1")};
  Config.SystemSetup = sim::SystemSetupSpec{};
  Boot(Config, true);
  std::vector<EFI_HANDLE> Controllers = {Adapters->PortAt(0).ChildHandle,
                                         Adapters->PortAt(1).PciHandle,
                                         Adapters->SystemSetupHandle()};
  // What a started controller holds: the driver's opens, the interfaces
  // installed, the records.
  auto Held = [&] {
    return std::to_string(OpensOfDriver()) + " opens, " + std::to_string(Interfaces(Sim)) +
           " interfaces, " + std::to_string(formbridge::gDriver.RecordCount) + " records";
  };
  for (EFI_HANDLE Controller : Controllers) {
    std::string Clean;
    RunAs(Image, [&] {
      ASSERT_EQ(Binding()->Supported(Binding(), Controller, nullptr), EFI_SUCCESS);
      ASSERT_EQ(Binding()->Start(Binding(), Controller, nullptr), EFI_SUCCESS);
      Clean = Held();
      EXPECT_EQ(Binding()->Stop(Binding(), Controller, 0, nullptr), EFI_SUCCESS);
    });
    bool Started = false;
    for (UINT64 N = 1; N < 64 && !Started; ++N) {
      RunAs(Image, [&] {
        Sim.Pool().FailAt(N);
        EFI_STATUS Status = Binding()->Supported(Binding(), Controller, nullptr);
        if (!EFI_ERROR(Status)) Status = Binding()->Start(Binding(), Controller, nullptr);
        Sim.Pool().FailAt(0);
        Started = !EFI_ERROR(Status);
        if (Started) {
          // A start that succeeds holds what the fault-free one held.
          EXPECT_EQ(Held(), Clean) << N;
          EXPECT_EQ(Binding()->Stop(Binding(), Controller, 0, nullptr), EFI_SUCCESS);
        } else {
          EXPECT_TRUE(Status == EFI_OUT_OF_RESOURCES || Status == EFI_UNSUPPORTED)
              << N << ": 0x" << std::hex << Status;
        }
      });
      EXPECT_EQ(OpensOfDriver(), 0u) << N;
      EXPECT_EQ(Interfaces(Sim), 0u) << N;
      EXPECT_EQ(formbridge::gDriver.RecordCount, 0u) << N;
    }
    EXPECT_TRUE(Started);
  }
}

// Stop of a controller the driver never started: the HandleProtocol
// failure, nothing else touched.
TEST_F(FormbridgeTest, StopOfAnUnknownController) {
  Boot(sim::NicConfig{}, false);
  EFI_HANDLE Other = NewController();
  EXPECT_EQ(Binding()->Stop(Binding(), Other, 0, nullptr), EFI_UNSUPPORTED);
}

}  // namespace
}  // namespace formbridge_test
