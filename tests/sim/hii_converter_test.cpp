// The simulated HII converter over the settings of the simulated adapters
// and system setup: the trees HiiToNode builds, what NodeToHii converts and
// refuses, NodeSaveToHii writing the data, SetBIOSPassword, scripted
// failures and the log with secrets masked.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "norv_xml.h"
#include "sim/devices/form_converter.h"
#include "sim/devices/nic_adapters.h"
#include "sim/testing/driver_image_test.h"

namespace {

// Builds a spec whose value must be one of Values. Type stays at its default, and the trees show
// such settings as Type="OneOf", for example Link Speed and Wake On LAN.
sim::HiiSettingSpec OneOf(std::string Name, std::string Value, std::vector<std::string> Values) {
  sim::HiiSettingSpec S;
  S.Name = std::move(Name);
  S.Value = std::move(Value);
  S.Values = std::move(Values);
  return S;
}

// Builds a spec of a given type with bounds. String settings report the bounds as
// MinLength/MaxLength and numeric ones as Minimum/Maximum. The default Max of 0xFFFFFFFF is why
// the MAC address shows MaxLength 4294967295 in the possible tree.
sim::HiiSettingSpec Typed(std::string Name, sim::HiiSettingType Type, std::string Value,
                          UINT64 Min = 0, UINT64 Max = 0xFFFFFFFF) {
  sim::HiiSettingSpec S;
  S.Name = std::move(Name);
  S.Type = Type;
  S.Value = std::move(Value);
  S.Minimum = Min;
  S.Maximum = Max;
  return S;
}

class HiiConverterTest : public DriverImageTest {
 protected:
  // Starts the markup image, connects a controller and locates the XML protocol before any tree is
  // built. It then describes one card with one port form and one system setup form, and creates
  // the converter and adapters from the same Sim.
  void SetUp() override {
    DriverImageTest::SetUp();
    // Markup is kept so TearDown, or a test, can unload the image later.
    ASSERT_EQ(LoadAndStart("markupcore.efi", &Markup), EFI_SUCCESS);
    ASSERT_EQ(gBS->ConnectController(NewController(), nullptr, nullptr, FALSE), EFI_SUCCESS);
    // Xml serves Take and Parse, which render and read every tree the tests compare.
    ASSERT_EQ(gBS->LocateProtocol(const_cast<EFI_GUID*>(&gNorvXmlProtocolGuid), nullptr,
                                  reinterpret_cast<VOID**>(&Xml)),
              EFI_SUCCESS);

    sim::NicConfig Config;
    sim::NicCardSpec Card;
    sim::NicFunctionSpec F;
    F.Fqdd = u"NIC.Slot.1-1";
    F.Name = u"Tessel NX-2570 Port 1";
    sim::HiiFormSpec Main;
    Main.Title = "Main Configuration";
    // A read-only setting. Sending a different value is refused with code 2, while resending the
    // same value (NothingToDo) is neither converted nor refused.
    sim::HiiSettingSpec Mac =
        Typed("Permanent MAC Address", sim::HiiSettingType::String, "00:1F:3D:00:00:01");
    Mac.ReadOnly = true;
    Main.Settings.push_back(Mac);
    // A subtitle has no value. Both trees show it as ReadOnly="true" with only a Name, without
    // CommitIndex or ValueStruct.
    sim::HiiSettingSpec Heading = Typed("Boot", sim::HiiSettingType::Subtitle, "");
    Main.Settings.push_back(Heading);
    sim::HiiSettingSpec Speed = OneOf("Link Speed", "AutoNeg", {"AutoNeg", "1Gbps", "10Gbps"});
    // The suppressed value is marked Suppressed="true" only in the possible tree. Converting to it
    // is still accepted, as the last step of DataBelongsToItsDeviceAndIsUsedOnce shows.
    Speed.SuppressedValues = {"10Gbps"};
    // Appears as a MappingSource element in both trees, right after the Name.
    Speed.MappingSource = "HII";
    Main.Settings.push_back(Speed);
    Main.Settings.push_back(OneOf("Wake On LAN", "Enabled", {"Enabled", "Disabled"}));
    // Range 1..4094, so 4095 is refused as out of range.
    sim::HiiSettingSpec Vlan = Typed("VLAN ID", sim::HiiSettingType::Numeric, "1", 1, 4094);
    // The possible tree lists this as SuppressIf Name="Wake On LAN" with text Disabled. The
    // current tree marks VLAN ID suppressed once Wake On LAN is Disabled.
    Vlan.SuppressIf = "Wake On LAN";
    Main.Settings.push_back(Vlan);
    // A 16-character limit: "a-secret-far-too-long" (21 characters) is refused for length. The
    // trees show the value s3cret, but the log and status trees mask it as ********.
    Main.Settings.push_back(Typed("CHAP Secret:", sim::HiiSettingType::String, "s3cret", 0, 16));
    F.Settings.Forms = {Main};
    Card.Functions = {F};
    Config.Cards = {Card};

    sim::SystemSetupSpec Setup;
    sim::HiiFormSpec Bios;
    Bios.Title = "System BIOS Settings";
    Bios.Settings.push_back(OneOf("ProcVirtualization", "Enabled", {"Enabled", "Disabled"}));
    // A password that starts empty, so SetBIOSPassword can set it without an old password
    // (SetEmptyOne).
    Bios.Settings.push_back(Typed("SysPassword", sim::HiiSettingType::Password, "", 0, 32));
    // A password with a current value "old". Changing it needs a matching OldSetupPassword item,
    // and HiiToNode shows its value as an empty element.
    Bios.Settings.push_back(Typed("SetupPassword", sim::HiiSettingType::Password, "old", 0, 32));
    Setup.Settings.Forms = {Bios};
    Config.SystemSetup = Setup;

    Converter = std::make_unique<sim::FormConverter>(Sim);
    Adapters = std::make_unique<sim::NicAdapters>(Sim, std::move(Config));
    // Any findings would mean the adapter description itself was rejected, and every test would
    // then be meaningless.
    ASSERT_TRUE(Adapters->Findings().empty());
    // Port is the HII handle of the only port and is the device most calls target.
    Port = Adapters->PortAt(0).HiiHandle();
    Table = Converter->Table();
  }
  // Adapters and converter are released before the image is unloaded. Markup is null when a test
  // has already unloaded it (NeedsTheXmlService), so that case skips the second unload.
  void TearDown() override {
    Adapters.reset();
    Converter.reset();
    if (Markup != nullptr) {
      EXPECT_EQ(Sim.Images().UnloadImageByHandle(Markup), EFI_SUCCESS);
    }
    DriverImageTest::TearDown();
  }

  // The tree as text (without the declaration), then freed.
  std::string Take(XML_NODE* Tree) {
    // Returns "(none)" for a null tree so a missing error tree can be compared as a string.
    if (Tree == nullptr) return "(none)";
    CHAR8* Text = nullptr;
    EXPECT_EQ(Xml->XML_NodeToXML(Xml, Tree, &Text), EFI_SUCCESS);
    std::string Out = Text != nullptr ? std::string(Text) : "";
    // Both the text and the tree are freed, so the caller gives up the tree and must take each one
    // at most once.
    FreePool(Text);
    Xml->XML_FreeNode(Xml, Tree);
    const std::string Declaration = "<?xml version=\"1.0\"?>";
    // rfind with position 0 is a prefix test, so the declaration is stripped only when the text
    // starts with it.
    if (Out.rfind(Declaration, 0) == 0) Out.erase(0, Declaration.size());
    return Out;
  }
  XML_NODE* Parse(const std::string& Text) {
    XML_NODE* Tree = nullptr;
    // A parse failure is recorded but not fatal, and the returned tree may then be null.
    EXPECT_EQ(Xml->XML_ParseDoc(Xml, ("<?xml version=\"1.0\"?>" + Text).c_str(), &Tree),
              EFI_SUCCESS);
    return Tree;
  }
  // A configuration of items {name, commit index, value}.
  static std::string ConfigOf(
      const std::vector<std::tuple<std::string, std::string, std::string>>& Items) {
    // Every item is typed OneOf, whatever the setting's real type, and VLAN ID still converts as
    // 7. The entry has no FQDD and the title "t" matches no form, yet the cases convert by Name.
    // Names and values are pasted unescaped, so they must not contain markup characters.
    std::string T = "<ConfigData><ConfigDataEntry><Form><Title>t</Title>";
    for (const auto& [Name, Index, Value] : Items) {
      T += "<ConfigItem Type=\"OneOf\"><Name>" + Name + "</Name><CommitIndex>" + Index +
           "</CommitIndex><ValueStruct><Value>" + Value + "</Value></ValueStruct></ConfigItem>";
    }
    return T + "</Form></ConfigDataEntry></ConfigData>";
  }
  std::string Setting(const std::string& Name) {
    // Find's result is dereferenced without a check, so Name must be a setting of the port.
    return Adapters->PortAt(0).Settings->Find(Name)->Value;
  }
  std::string LogText() {
    std::string Out;
    // Each line gets a trailing newline, which is why every expected log ends in "\n".
    for (const std::string& L : Converter->Log()) Out += L + "\n";
    return Out;
  }

  EFI_HANDLE Markup = nullptr;
  NORV_XML_PROTOCOL* Xml = nullptr;
  std::unique_ptr<sim::FormConverter> Converter;
  std::unique_ptr<sim::NicAdapters> Adapters;
  EFI_HANDLE Port = nullptr;
  HII_CONVERTER_PROTOCOL* Table = nullptr;
};

// Without earlier changes, every current value is the spec's value and every CommitIndex is 0.
TEST_F(HiiConverterTest, TreesOfAnAdapter) {
  XML_NODE* Possible = nullptr;
  XML_NODE* Current = nullptr;
  ASSERT_EQ(Table->HiiToNode(Table, Port, &Possible, &Current), EFI_SUCCESS);
  // Shared opening of both trees. The FQDD and DisplayTitle come from the function spec, and the
  // Title comes from the form.
  const std::string Head =
      "<ConfigData><ConfigDataEntry FQDD=\"NIC.Slot.1-1\"><Form><Title>Main Configuration</Title>"
      "<DisplayTitle>Tessel NX-2570 Port 1</DisplayTitle>";
  EXPECT_EQ(Take(Current),
            Head +
                "<ConfigItem Type=\"String\" ReadOnly=\"true\" Suppressed=\"false\">"
                "<Name>Permanent MAC Address</Name><CommitIndex>0</CommitIndex>"
                "<ValueStruct Suppressed=\"false\"><Value>00:1F:3D:00:00:01</Value></ValueStruct>"
                "</ConfigItem>"
                "<ConfigItem Type=\"Subtitle\" ReadOnly=\"true\" Suppressed=\"false\">"
                "<Name>Boot</Name></ConfigItem>"
                "<ConfigItem Type=\"OneOf\" ReadOnly=\"false\" Suppressed=\"false\">"
                "<Name>Link Speed</Name><MappingSource>HII</MappingSource>"
                "<CommitIndex>0</CommitIndex>"
                "<ValueStruct Suppressed=\"false\"><Value>AutoNeg</Value></ValueStruct>"
                "</ConfigItem>"
                "<ConfigItem Type=\"OneOf\" ReadOnly=\"false\" Suppressed=\"false\">"
                "<Name>Wake On LAN</Name><CommitIndex>0</CommitIndex>"
                "<ValueStruct Suppressed=\"false\"><Value>Enabled</Value></ValueStruct>"
                "</ConfigItem>"
                "<ConfigItem Type=\"Numeric\" ReadOnly=\"false\" Suppressed=\"false\">"
                "<Name>VLAN ID</Name><CommitIndex>0</CommitIndex>"
                "<ValueStruct Suppressed=\"false\"><Value>1</Value></ValueStruct></ConfigItem>"
                "<ConfigItem Type=\"String\" ReadOnly=\"false\" Suppressed=\"false\">"
                "<Name>CHAP Secret:</Name><CommitIndex>0</CommitIndex>"
                "<ValueStruct Suppressed=\"false\"><Value>s3cret</Value></ValueStruct>"
                "</ConfigItem></Form></ConfigDataEntry></ConfigData>");
  // The possible tree carries no CommitIndex. Each allowed OneOf value gets its own ValueStruct,
  // and string and numeric settings show their bounds instead of values.
  EXPECT_EQ(Take(Possible),
            Head +
                "<ConfigItem Type=\"String\" ReadOnly=\"true\" Suppressed=\"false\">"
                "<Name>Permanent MAC Address</Name><ValueStruct Suppressed=\"false\">"
                "<MinLength>0</MinLength><MaxLength>4294967295</MaxLength></ValueStruct>"
                "</ConfigItem>"
                "<ConfigItem Type=\"Subtitle\" ReadOnly=\"true\" Suppressed=\"false\">"
                "<Name>Boot</Name></ConfigItem>"
                "<ConfigItem Type=\"OneOf\" ReadOnly=\"false\" Suppressed=\"false\">"
                "<Name>Link Speed</Name><MappingSource>HII</MappingSource>"
                "<ValueStruct Suppressed=\"false\"><Value>AutoNeg</Value></ValueStruct>"
                "<ValueStruct Suppressed=\"false\"><Value>1Gbps</Value></ValueStruct>"
                "<ValueStruct Suppressed=\"true\"><Value>10Gbps</Value></ValueStruct>"
                "</ConfigItem>"
                "<ConfigItem Type=\"OneOf\" ReadOnly=\"false\" Suppressed=\"false\">"
                "<Name>Wake On LAN</Name>"
                "<ValueStruct Suppressed=\"false\"><Value>Enabled</Value></ValueStruct>"
                "<ValueStruct Suppressed=\"false\"><Value>Disabled</Value></ValueStruct>"
                "</ConfigItem>"
                "<ConfigItem Type=\"Numeric\" ReadOnly=\"false\" Suppressed=\"false\">"
                "<Name>VLAN ID</Name><ValueStruct Suppressed=\"false\"><Minimum>1</Minimum>"
                "<Maximum>4094</Maximum></ValueStruct><Dependencies>"
                "<SuppressIf Name=\"Wake On LAN\">Disabled</SuppressIf></Dependencies>"
                "</ConfigItem>"
                "<ConfigItem Type=\"String\" ReadOnly=\"false\" Suppressed=\"false\">"
                "<Name>CHAP Secret:</Name><ValueStruct Suppressed=\"false\">"
                "<MinLength>0</MinLength><MaxLength>16</MaxLength></ValueStruct>"
                "</ConfigItem></Form></ConfigDataEntry></ConfigData>");

  // The setting a SuppressIf names decides the suppression; a password's
  // value never shows; a single tree can be asked for.
  Adapters->PortAt(0).Settings->Find("Wake On LAN")->Value = "Disabled";
  // A null possible pointer asks for the current tree alone.
  ASSERT_EQ(Table->HiiToNode(Table, Port, nullptr, &Current), EFI_SUCCESS);
  EXPECT_NE(Take(Current).find("<ConfigItem Type=\"Numeric\" ReadOnly=\"false\" "
                               "Suppressed=\"true\"><Name>VLAN ID</Name>"),
            std::string::npos);
  // The system setup handle reaches the BIOS form. SetupPassword's value "old" is rendered as an
  // empty <Value/>.
  ASSERT_EQ(Table->HiiToNode(Table, Adapters->SystemSetupHandle(), nullptr, &Current), EFI_SUCCESS);
  EXPECT_NE(Take(Current).find("<Name>SetupPassword</Name><CommitIndex>0</CommitIndex>"
                               "<ValueStruct Suppressed=\"false\"><Value/></ValueStruct>"),
            std::string::npos);

  // Asking for neither tree is invalid.
  EXPECT_EQ(Table->HiiToNode(Table, Port, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // The 0x99 sentinel shows that the failing call writes null back. The image handle belongs to no
  // settings device, so the call reports EFI_NOT_FOUND.
  Possible = reinterpret_cast<XML_NODE*>(0x99);
  EXPECT_EQ(Table->HiiToNode(Table, Markup, &Possible, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Possible, nullptr);
}

// The cases run in order on one device, and each depends on what the previous saves left.
// OneChange moves Link Speed to 1Gbps; Wake On LAN already equals Enabled, so only one item
// converts. NothingToDo then finds Link Speed already 1Gbps, so it produces no data. CommitOrder
// applies items by commit index 1, 2, 3, so its status starts with Wake On LAN. UnknownOnly still
// converts and saves Link Speed even though Turbo is refused.
TEST_F(HiiConverterTest, ConvertAndSave) {
  struct Case {
    const char* Name;
    std::vector<std::tuple<std::string, std::string, std::string>> Items;
    EFI_STATUS Status;
    const char* Errors;  // the error tree, "(none)" without
    const char* Log;     // the NodeToHii lines
    const char* Saved;   // the status tree of NodeSaveToHii, nullptr: no data
  };
  const Case kCases[] = {
      {"OneChange",
       {{"Link Speed", "3", "1Gbps"}, {"Wake On LAN", "3", "Enabled"}},
       EFI_SUCCESS,
       "(none)",
       "NodeToHii NIC.Slot.1-1: 1 converted, 0 refused -> Success\n"
       "  convert Link Speed = 1Gbps (commit 3)\n",
       "<Status><StatusChange><Name>Link Speed</Name><PreviousSettings><Value>AutoNeg</Value>"
       "</PreviousSettings><NewSettings><Value>1Gbps</Value></NewSettings><StatusCode>0"
       "</StatusCode><StatusDescription>Configuration applied.</StatusDescription>"
       "</StatusChange></Status>"},
      {"NothingToDo",
       {{"Link Speed", "3", "1Gbps"}, {"Permanent MAC Address", "3", "00:1F:3D:00:00:01"}},
       EFI_SUCCESS,
       "(none)",
       "NodeToHii NIC.Slot.1-1: 0 converted, 0 refused -> Success\n",
       nullptr},
      {"CommitOrder",
       {{"Link Speed", "3", "AutoNeg"}, {"Wake On LAN", "1", "Disabled"}, {"VLAN ID", "2", "7"}},
       EFI_SUCCESS,
       "(none)",
       "NodeToHii NIC.Slot.1-1: 3 converted, 0 refused -> Success\n"
       "  convert Wake On LAN = Disabled (commit 1)\n"
       "  convert VLAN ID = 7 (commit 2)\n"
       "  convert Link Speed = AutoNeg (commit 3)\n",
       "<Status><StatusChange><Name>Wake On LAN</Name>"},
      {"UnknownOnly",
       {{"Link Speed", "3", "1Gbps"}, {"Turbo", "3", "On"}},
       EFI_NOT_FOUND,
       "<Status><StatusChange><Name>Turbo</Name><Value>On</Value><StatusCode>1</StatusCode>"
       "<StatusDescription>Setting not found.</StatusDescription></StatusChange></Status>",
       "NodeToHii NIC.Slot.1-1: 1 converted, 1 refused -> Not Found\n"
       "  convert Link Speed = 1Gbps (commit 3)\n"
       "  refuse Turbo: Setting not found.\n",
       "<Status><StatusChange><Name>Link Speed</Name>"},
      {"ReadOnlyAndBadValues",
       {{"Permanent MAC Address", "3", "00:00:00:00:00:02"},
        {"Link Speed", "3", "5Gbps"},
        {"VLAN ID", "3", "4095"},
        {"CHAP Secret:", "3", "a-secret-far-too-long"},
        {"Turbo", "3", "On"}},
       EFI_ABORTED,
       "<Status><StatusChange><Name>Permanent MAC Address</Name><Value>00:00:00:00:00:02</Value>"
       "<StatusCode>2</StatusCode><StatusDescription>Setting is read-only.</StatusDescription>"
       "</StatusChange><StatusChange><Name>Link Speed</Name><Value>5Gbps</Value><StatusCode>3"
       "</StatusCode><StatusDescription>Value not accepted: not one of the setting's values."
       "</StatusDescription></StatusChange><StatusChange><Name>VLAN ID</Name><Value>4095</Value>"
       "<StatusCode>3</StatusCode><StatusDescription>Value not accepted: out of range."
       "</StatusDescription></StatusChange><StatusChange><Name>CHAP Secret:</Name><Value>********"
       "</Value><StatusCode>3</StatusCode><StatusDescription>Value not accepted: length out of "
       "range.</StatusDescription></StatusChange><StatusChange><Name>Turbo</Name><Value>On"
       "</Value><StatusCode>1</StatusCode><StatusDescription>Setting not found."
       "</StatusDescription></StatusChange></Status>",
       "NodeToHii NIC.Slot.1-1: 0 converted, 5 refused -> Aborted\n"
       "  refuse Permanent MAC Address: Setting is read-only.\n"
       "  refuse Link Speed: Value not accepted: not one of the setting's values.\n"
       "  refuse VLAN ID: Value not accepted: out of range.\n"
       "  refuse CHAP Secret:: Value not accepted: length out of range.\n"
       "  refuse Turbo: Setting not found.\n",
       nullptr},
      {"Secret",
       {{"CHAP Secret:", "3", "n3w"}},
       EFI_SUCCESS,
       "(none)",
       "NodeToHii NIC.Slot.1-1: 1 converted, 0 refused -> Success\n"
       "  convert CHAP Secret: = ******** (commit 3)\n",
       "<Status><StatusChange><Name>CHAP Secret:</Name><PreviousSettings><Value>********</Value>"
       "</PreviousSettings><NewSettings><Value>********</Value></NewSettings>"},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    // Cleared per case so Log covers only this case's NodeToHii, not the earlier saves.
    Converter->ClearLog();
    XML_NODE* Config = Parse(ConfigOf(C.Items));
    // Sentinels show that NodeToHii writes null when it has no data or no errors.
    VOID* Data = reinterpret_cast<VOID*>(0x99);
    XML_NODE* Errors = reinterpret_cast<XML_NODE*>(0x99);
    EXPECT_EQ(Table->NodeToHii(Table, Port, Config, &Data, &Errors), C.Status);
    // The configuration tree is freed before Data is saved, and the save still works.
    Xml->XML_FreeNode(Xml, Config);
    EXPECT_EQ(Take(Errors), C.Errors);
    EXPECT_EQ(LogText(), C.Log);
    if (C.Saved == nullptr) {
      EXPECT_EQ(Data, nullptr);
      continue;
    }
    ASSERT_NE(Data, nullptr);
    // One unsaved block after a conversion, and none once NodeSaveToHii consumes it.
    EXPECT_EQ(Converter->PendingData(), 1u);
    XML_NODE* Status = nullptr;
    EXPECT_EQ(Table->NodeSaveToHii(Table, Port, Data, &Status), EFI_SUCCESS);
    // A prefix match, so Saved may give only the start of the status tree, as CommitOrder and
    // UnknownOnly do.
    EXPECT_EQ(Take(Status).rfind(C.Saved, 0), 0u);
    EXPECT_EQ(Converter->PendingData(), 0u);
  }
  // 1Gbps comes from UnknownOnly's save, Disabled and 7 from CommitOrder, and n3w from Secret.
  // ReadOnlyAndBadValues changed nothing.
  EXPECT_EQ(Setting("Link Speed"), "1Gbps");
  EXPECT_EQ(Setting("Wake On LAN"), "Disabled");
  EXPECT_EQ(Setting("VLAN ID"), "7");
  EXPECT_EQ(Setting("CHAP Secret:"), "n3w");
  EXPECT_EQ(LogText().find("n3w"), std::string::npos);
  EXPECT_EQ(LogText().find("s3cret"), std::string::npos);
}

// Only the newest conversion's data can be saved, only on the device it came from, and only once.
TEST_F(HiiConverterTest, DataBelongsToItsDeviceAndIsUsedOnce) {
  auto Convert = [&](const char* Value) {
    XML_NODE* Config = Parse(ConfigOf({{"Link Speed", "3", Value}}));
    VOID* Data = nullptr;
    XML_NODE* Errors = nullptr;
    EXPECT_EQ(Table->NodeToHii(Table, Port, Config, &Data, &Errors), EFI_SUCCESS);
    Xml->XML_FreeNode(Xml, Config);
    return Data;
  };
  VOID* First = Convert("1Gbps");
  VOID* Second = Convert("AutoNeg");
  // AutoNeg is still the device's value because First was never saved.
  EXPECT_EQ(Second, nullptr) << "nothing differs from the device";
  // The second conversion discarded First even though it produced nothing itself.
  EXPECT_EQ(Converter->PendingData(), 0u) << "the next conversion drops unsaved data";
  XML_NODE* Status = reinterpret_cast<XML_NODE*>(0x99);
  // First is no longer known, so saving it fails and Status is nulled.
  EXPECT_EQ(Table->NodeSaveToHii(Table, Port, First, &Status), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Status, nullptr);

  VOID* Data = Convert("1Gbps");
  // Data from the port is refused on the system setup handle. The refusal does not consume it,
  // because the next save on Port succeeds.
  EXPECT_EQ(Table->NodeSaveToHii(Table, Adapters->SystemSetupHandle(), Data, &Status),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Table->NodeSaveToHii(Table, Port, Data, &Status), EFI_SUCCESS);
  Xml->XML_FreeNode(Xml, Status);
  // Saved data cannot be saved a second time.
  EXPECT_EQ(Table->NodeSaveToHii(Table, Port, Data, &Status), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Setting("Link Speed"), "1Gbps");
  // Data never saved goes with the converter.
  EXPECT_NE(Convert("10Gbps"), nullptr);
  EXPECT_EQ(Converter->PendingData(), 1u);
}

// SetBIOSPassword takes no handle and acts on the system setup settings. The cases share state, so
// SysPassword stays "first" after SetEmptyOne.
TEST_F(HiiConverterTest, Passwords) {
  struct Case {
    const char* Name;
    std::string Config;
    EFI_STATUS Status;
    const char* Errors;
    const char* Sys;  // the settings afterwards
    const char* SetupPw;
  };
  // Items carry no Type attribute and sit directly under ConfigData, without an entry or form.
  auto Pw = [](const char* Name, const char* Index, const char* Value) {
    return std::string("<ConfigItem><Name>") + Name + "</Name><CommitIndex>" + Index +
           "</CommitIndex><ValueStruct><Value>" + Value + "</Value></ValueStruct></ConfigItem>";
  };
  auto Doc = [](const std::string& Items) { return "<ConfigData>" + Items + "</ConfigData>"; };
  const Case kCases[] = {
      {"NotAsked", Doc(Pw("SysPassword", "0", "a") + Pw("SetupPassword", "0", "b")), EFI_NOT_FOUND,
       "(none)", "", "old"},
      {"SetEmptyOne", Doc(Pw("SysPassword", "1", "first")), EFI_SUCCESS, "(none)", "first", "old"},
      {"OldWrong", Doc(Pw("SetupPassword", "1", "new") + Pw("OldSetupPassword", "0", "nope")),
       EFI_ACCESS_DENIED,
       "<Status><StatusChange><Name>SetupPassword</Name><StatusCode>4</StatusCode>"
       "<StatusDescription>Old password does not match.</StatusDescription></StatusChange>"
       "</Status>",
       "first", "old"},
      {"OldRight", Doc(Pw("SetupPassword", "1", "new") + Pw("OldSetupPassword", "0", "old")),
       EFI_SUCCESS, "(none)", "first", "new"},
  };
  // Kept across cases so the checks see the accumulated values.
  sim::HiiSettings* Setup = Adapters->SystemSetupSettings();
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    XML_NODE* Config = Parse(C.Config);
    XML_NODE* Errors = reinterpret_cast<XML_NODE*>(0x99);
    EXPECT_EQ(Table->SetBIOSPassword(Table, Config, &Errors), C.Status);
    Xml->XML_FreeNode(Xml, Config);
    EXPECT_EQ(Take(Errors), C.Errors);
    EXPECT_EQ(Setup->Find("SysPassword")->Value, C.Sys);
    EXPECT_EQ(Setup->Find("SetupPassword")->Value, C.SetupPw);
  }
  // ">old<" is bracketed so only an element holding the old password matches, not the word inside
  // other log text.
  for (const char* Secret : {"first", "new", "nope", ">old<"}) {
    EXPECT_EQ(LogText().find(Secret), std::string::npos) << Secret;
  }
  // Entry 1 is SysPassword, the second setting of the BIOS form after ProcVirtualization. Its
  // value is reported masked.
  EXPECT_EQ(Setup->Report()[1], (std::pair<std::string, std::string>("SysPassword", "********")));
}

TEST_F(HiiConverterTest, ScriptedFailures) {
  // Fails HiiToNode with a device error for NIC.Slot.1-1 only, and for one call.
  Converter->Fail({sim::ConverterMember::HiiToNode, EFI_DEVICE_ERROR, "NIC.Slot.1-1", 1});
  // With no device and no count, every NodeToHii call fails, on any device.
  Converter->Fail({sim::ConverterMember::NodeToHii, EFI_ABORTED, std::nullopt, std::nullopt});
  XML_NODE* Current = nullptr;
  // The scripted failure names another FQDD, so system setup (BIOS.Setup.1 in the log) is not
  // affected.
  EXPECT_EQ(Table->HiiToNode(Table, Adapters->SystemSetupHandle(), nullptr, &Current), EFI_SUCCESS)
      << "another device";
  Take(Current);
  EXPECT_EQ(Table->HiiToNode(Table, Port, nullptr, &Current), EFI_DEVICE_ERROR);
  // A failing call writes null to its output.
  EXPECT_EQ(Current, nullptr);
  // The count of 1 is used up, so the same request now succeeds.
  EXPECT_EQ(Table->HiiToNode(Table, Port, nullptr, &Current), EFI_SUCCESS) << "once only";
  Take(Current);
  for (int I = 0; I < 2; ++I) {
    XML_NODE* Config = Parse(ConfigOf({{"Link Speed", "3", "1Gbps"}}));
    VOID* Data = nullptr;
    XML_NODE* Errors = nullptr;
    EXPECT_EQ(Table->NodeToHii(Table, Port, Config, &Data, &Errors), EFI_ABORTED);
    // A scripted failure returns neither data nor an error tree, and the setting stays AutoNeg.
    EXPECT_EQ(Data, nullptr);
    EXPECT_EQ(Errors, nullptr);
    Xml->XML_FreeNode(Xml, Config);
  }
  EXPECT_EQ(Setting("Link Speed"), "AutoNeg");
  // Both NodeToHii failures appear as one line counting the calls.
  EXPECT_EQ(LogText(),
            "HiiToNode BIOS.Setup.1: Success\n"
            "HiiToNode NIC.Slot.1-1: Device Error (scripted)\n"
            "HiiToNode NIC.Slot.1-1: Success\n"
            "NodeToHii NIC.Slot.1-1: scripted -> Aborted (2 calls)\n");
}

TEST_F(HiiConverterTest, NeedsTheXmlService) {
  // Markup is nulled so TearDown does not unload the image a second time.
  ASSERT_EQ(Sim.Images().UnloadImageByHandle(Markup), EFI_SUCCESS);
  Markup = nullptr;
  XML_NODE* Current = nullptr;
  // Without the XML service, HiiToNode reports EFI_NOT_READY and writes null.
  EXPECT_EQ(Table->HiiToNode(Table, Port, nullptr, &Current), EFI_NOT_READY);
  EXPECT_EQ(Current, nullptr);
}

}  // namespace
