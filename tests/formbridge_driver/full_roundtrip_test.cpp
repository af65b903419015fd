// Full mode against the simulated HII converter (sim/devices/form_converter.h)
// and the settings behind the simulated forms: a document read, changed and
// applied reaches the settings; the stored document then shows the change;
// a restore of the system setup writes the commit order and the service tag.
#include <gtest/gtest.h>

#include "sim/devices/calling_interface.h"
#include "sim/devices/config_engine.h"
#include "sim/smbios.h"
#include "tests/formbridge_driver/formbridge_driver_test.h"

namespace formbridge_test {
namespace {

// With the default, MappingSource is "NotMapped". Passing nullopt leaves MappingSource unset, as
// the system-setup settings in SetUp do.
sim::HiiSettingSpec OneOf(std::string Name, std::string Value, std::vector<std::string> Values,
                          std::optional<std::string> Mapping = std::string("NotMapped")) {
  sim::HiiSettingSpec S;
  S.Name = std::move(Name);
  S.Value = std::move(Value);
  S.Values = std::move(Values);
  S.MappingSource = std::move(Mapping);
  return S;
}

// Only the first match is replaced. A miss becomes a test failure naming the text, and the text is
// returned unchanged.
std::string Replace(std::string Text, const std::string& From, const std::string& To) {
  size_t At = Text.find(From);
  EXPECT_NE(At, std::string::npos) << From;
  if (At != std::string::npos) Text.replace(At, From.size(), To);
  return Text;
}

class RoundTripTest : public FormbridgeTest {
 protected:
  // One adapter carries two forms: a read-only MAC on the main page, and link speed and VLAN mode
  // on the MBA form. The system setup has BootSeqRetry suppressed by BootMode. The settings behind
  // these forms are what the tests read back after a change.
  void SetUp() override {
    FormbridgeTest::SetUp();
    sim::NicConfig Config;
    sim::NicCardSpec C = Card(0x14E4, 0x1639, u"NIC.Slot.1-1", 0x18);
    C.SubVendorId = formbridge::kPlatformVendorId;
    C.SubDeviceId = 0x0235;
    sim::HiiFormSpec Mba{"MBA Configuration Menu",
                         {OneOf("Link Speed", "AutoNeg", {"AutoNeg", "1Gbps", "10Gbps"}),
                          OneOf("VLAN Mode", "Enabled", {"Enabled", "Disabled"})}};
    sim::HiiSettingSpec Mac;
    Mac.Name = "Permanent MAC Address";
    Mac.Type = sim::HiiSettingType::String;
    Mac.Value = "00:10:18:AA:BB:CC";
    Mac.ReadOnly = true;
    Mac.MappingSource = "NotMapped";
    sim::HiiFormSpec Main{"Broadcom Main Configuration Page", {Mac}};
    C.Functions[0].Settings.Forms = {Main, Mba};
    Config.Cards = {C};
    sim::SystemSetupSpec Setup;
    sim::HiiSettingSpec A = OneOf("BootSeqRetry", "Enabled", {"Enabled", "Disabled"}, std::nullopt);
    A.SuppressIf = "BootMode";
    sim::HiiSettingSpec B = OneOf("BootMode", "Uefi", {"Uefi", "Bios"}, std::nullopt);
    Setup.Settings.Forms = {sim::HiiFormSpec{"System BIOS", {A, B}}};
    Config.SystemSetup = Setup;
    Boot(std::move(Config), true);
    Sim.Handles().ConnectAll();
    Engine = std::make_unique<sim::ConfigEngine>(Sim);
  }
  void TearDown() override {
    // The engine is dropped before the base teardown.
    Engine.reset();
    FormbridgeTest::TearDown();
  }
  EFI_HANDLE AdapterHandle() { return InterfaceHandle(0); }

  std::unique_ptr<sim::ConfigEngine> Engine;
};

// Reads the adapter's document, switches Link Speed from AutoNeg to 1Gbps, and checks three
// things: the pending verification names the change, the apply reaches the simulated setting, and
// verifying the kept old document reports a configuration change.
TEST_F(RoundTripTest, AppliedChangeReachesTheSettingsAndShowsInVerify) {
  const std::string Before = Engine->Get(AdapterHandle(), 0).Result->Text;
  // The setting defined as "Link Speed" in the form spec is expected under the name LnkSpeed with
  // a Plugin mapping.
  ASSERT_NE(Before.find("<Name>LnkSpeed</Name><MappingSource>Plugin</MappingSource>"),
            std::string::npos)
      << Before;
  const std::string Speed = "<Value>AutoNeg</Value>";
  // Replace changes only the first AutoNeg value in the document.
  const std::string Changed = Replace(Before, Speed, "<Value>1Gbps</Value>");

  sim::MemberCall Pending = Engine->VerifyPending(AdapterHandle(), Changed);
  EXPECT_EQ(Pending.Status, EFI_SUCCESS);
  ASSERT_TRUE(Pending.NewFirst.has_value());
  // The first status change of the pending report must be the LnkSpeed one; a rfind at position 0
  // tests for that prefix.
  EXPECT_EQ(Pending.NewFirst->Text.rfind("<Status><StatusChange><Name>LnkSpeed</Name>", 0), 0u)
      << Pending.NewFirst->Text;

  sim::MemberCall Applied = Engine->Apply(AdapterHandle(), Changed);
  EXPECT_EQ(Applied.Status, EFI_SUCCESS);
  // The change is checked on the simulated setting itself, found by its form-spec name.
  EXPECT_EQ(Adapters->PortAt(0).Settings->Find("Link Speed")->Value, "1Gbps");
  ASSERT_TRUE(Applied.NewFirst.has_value());
  EXPECT_EQ(Applied.NewFirst->Text.rfind("<Status>", 0), 0u);

  // The document kept from before now differs from the adapter.
  Engine->Keep(AdapterHandle(), Before);
  // The pre-change document is kept as the stored one, so after the apply it no longer matches the
  // adapter.
  sim::MemberCall Stored = Engine->VerifyStored(AdapterHandle());
  EXPECT_EQ(Stored.Status, EFI_SUCCESS);
  // The change flag is tested by masking, so other bits in ExtStatusOut do not matter.
  EXPECT_EQ(Stored.ExtStatusOut & ZYN_CONFIGURATION_CHANGE, ZYN_CONFIGURATION_CHANGE);
  ASSERT_TRUE(Stored.StoredFirst.has_value());
  EXPECT_NE(Stored.StoredFirst->Text.find("<CommitIndex>1</CommitIndex><ValueStruct"),
            std::string::npos);
  // Any finding the engine recorded fails the test, and the findings are printed.
  EXPECT_TRUE(Engine->Findings().empty()) << ::testing::PrintToString(Engine->Findings());
}

// The SMBIOS serial number is TSL0001 while the run mode asks for TSL0042. The expected tag
// TSL0042 therefore shows that the written tag comes from the run mode. Switching BootMode from
// Uefi to Bios in the stored document checks that the restore also applies the settings.
TEST_F(RoundTripTest, RestoreOfSystemSetupWithServiceTag) {
  sim::CallingInterface Calling(Sim);
  sim::SmbiosBuilder Smbios;
  Smbios.AddBiosInformation("Tessel", "2.4.1", "01/02/2026");
  sim::SmbiosBuilder::SystemInformation Info;
  Info.ProductName = "Tessel RC-755";
  Info.SerialNumber = "TSL0001";
  Smbios.AddSystemInformation(Info);
  ASSERT_EQ(Smbios.Install(Sim.Config()), EFI_SUCCESS);
  EFI_HANDLE Setup = Adapters->SystemSetupHandle();
  std::string Stored = Engine->Get(Setup, 0).Result->Text;
  Stored = Replace(Stored, "<Value>Uefi</Value>", "<Value>Bios</Value>");
  Engine->Options().RunMode = sim::ZynRunModeText(true, true, "TSL0042");
  Engine->Keep(Setup, Stored);
  sim::MemberCall R = Engine->Restore(Setup);
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(Adapters->SystemSetupSettings()->Find("BootMode")->Value, "Bios");
  EXPECT_EQ(Calling.ServiceTag(), "TSL0042");
  // Exactly one command reaches the simulated calling interface during the restore.
  ASSERT_EQ(Calling.Commands().size(), 1u);
  EXPECT_TRUE(Engine->Findings().empty()) << ::testing::PrintToString(Engine->Findings());
}

}  // namespace
}  // namespace formbridge_test
