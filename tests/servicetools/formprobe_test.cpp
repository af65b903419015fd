// formprobe through the shell against markupcore, devlocator and the
// simulated HII converter over one adapter and the system setup: the
// listing, the printed values and component documents, set mode's device
// selection, its test value sets and its write-back failures; and the
// identifier, node and renaming routines on their own.
#include "tools/formprobe/formprobe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "sim/devices/form_converter.h"
#include "sim/devices/nic_adapters.h"
#include "tests/servicetools/servicetools_fixture.h"

namespace servicetools {
namespace {

// Installed in SetUp on a new handle with &Token as its interface, then connected without
// recursion, before Boot builds any adapter.
constexpr EFI_GUID kControllerGuid = {
    0x5B0F3A61, 0x2C4D, 0x4E7A, {0x8B, 0x19, 0xD2, 0x44, 0x6E, 0x01, 0x9C, 0x3F}};

// OneOf fills in the allowed values and keeps the default Type. Text makes a string setting that
// can be marked read-only.
sim::HiiSettingSpec OneOf(std::string Name, std::vector<std::string> Values, std::string Value) {
  sim::HiiSettingSpec S;
  S.Name = std::move(Name);
  S.Values = std::move(Values);
  S.Value = std::move(Value);
  return S;
}
sim::HiiSettingSpec Text(std::string Name, std::string Value, bool ReadOnly = false) {
  sim::HiiSettingSpec S;
  S.Name = std::move(Name);
  S.Type = sim::HiiSettingType::String;
  S.Value = std::move(Value);
  S.ReadOnly = ReadOnly;
  return S;
}

class FormprobeTest : public ServiceToolsTest {
 public:
  // markupcore and devlocator are started before Boot builds the converter and adapters. The
  // folder volume VOL is added and the shell mappings refreshed, which Boot relies on when it
  // switches to fs0:.
  void SetUp() override {
    ServiceToolsTest::SetUp();
    ASSERT_EQ(LoadAndStart("markupcore.efi", &Markup), EFI_SUCCESS);
    ASSERT_EQ(LoadAndStart("devlocator.efi", &Locator), EFI_SUCCESS);
    EFI_HANDLE Controller = nullptr;
    ASSERT_EQ(Sim.Handles().InstallProtocol(&Controller, kControllerGuid, &Token), EFI_SUCCESS);
    ASSERT_EQ(gBS->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
    AddFolder("VOL", "vol");
    Sim.Shell().RefreshMappings();
  }
  void TearDown() override {
    // Adapters is released before Converter, the reverse of Boot's order, and the images are
    // unloaded in the reverse of their loading. A handle still null means SetUp stopped before
    // that image was loaded.
    Adapters.reset();
    Converter.reset();
    for (EFI_HANDLE* Image : {&Locator, &Markup}) {
      if (*Image != nullptr) {
        EXPECT_EQ(Sim.Images().UnloadImageByHandle(*Image), EFI_SUCCESS);
      }
    }
    ServiceToolsTest::TearDown();
  }

  // One adapter port and the system setup, with the converter over them.
  void Boot(sim::FormConverterConfig Config = {}) {
    // The converter is created before the adapters. MissingConverterMembersAreNotCalled resets
    // both before calling Boot again.
    Converter = std::make_unique<sim::FormConverter>(Sim, std::move(Config));
    sim::NicCardSpec Card;
    Card.Bus = 0x05;
    sim::NicFunctionSpec F;
    F.Fqdd = u"NIC.Embedded.1-1";
    F.Settings.DisplayTitle = "Tessel NX-5720 Port 1";
    // The adapter's three one-of settings all sit on the MBA Configuration Menu. The rest are
    // read-only strings, among them the MAC address and the Bus:Dev:Func text.
    F.Settings.Forms = {
        {"Main Configuration Page",
         {Text("Permanent MAC Address", "00:1F:3D:00:00:01", true),
          Text("Bus:Dev:Func", "05:03:00", true)}},
        {"Firmware Image Menu", {Text("MBA", "7.4.2", true)}},
        {"MBA Configuration Menu",
         {OneOf("Legacy Boot Protocol", {"PXE", "iSCSI", "None"}, "None"),
          OneOf("Link Speed", {"AutoNeg", "10Mbps Half", "100Mbps Full"}, "100Mbps Full"),
          OneOf("VLAN Mode", {"Enabled", "Disabled"}, "Disabled")}},
    };
    Card.Functions = {F};
    sim::SystemSetupSpec Setup;
    Setup.Settings.Forms = {
        {"MemSettings",
         {OneOf("MemTest", {"Enabled", "Disabled"}, "Disabled"),
          OneOf("MemOpMode", {"OptimizerMode", "SpareMode"}, "OptimizerMode")}},
    };
    sim::NicConfig Nic;
    Nic.Cards = {Card};
    Nic.SystemSetup = Setup;
    Adapters = std::make_unique<sim::NicAdapters>(Sim, std::move(Nic));
    ASSERT_TRUE(Adapters->Findings().empty());
    // Every later Run in the test starts from fs0:.
    ASSERT_EQ(Run("fs0:"), EFI_SUCCESS);
  }

  // FQDD -> index, from the listing.
  std::map<std::string, unsigned> Listing() {
    Run("formprobe.efi");
    std::map<std::string, unsigned> Devices;
    std::istringstream Lines(Out());
    std::string Line;
    while (std::getline(Lines, Line)) {
      unsigned Index = 0;
      char Fqdd[64] = {};
      // Only lines of the form "(+) <hex index> <name>" count. For example, "(+) 1A
      // NIC.Embedded.1-1" gives Devices["NIC.Embedded.1-1"] = 0x1A, and %63s leaves room in Fqdd
      // for the terminator.
      if (std::sscanf(Line.c_str(), "(+) %x %63s", &Index, Fqdd) == 2) Devices[Fqdd] = Index;
    }
    return Devices;
  }
  static std::string Hex(unsigned Value) {
    char Text[16];
    // Uppercase hex without a prefix, so 26 gives "1A".
    std::snprintf(Text, sizeof Text, "%X", Value);
    return Text;
  }
  // The devices set mode converted for, from the converter's log.
  std::vector<std::string> Converted() {
    std::vector<std::string> Devices;
    for (const std::string& Line : Converter->Log()) {
      // A line "NodeToHii NIC.Embedded.1-1: ..." yields the text between the 10-character prefix
      // and the first colon. A line without a colon yields the rest of the line.
      if (Line.rfind("NodeToHii ", 0) == 0) Devices.push_back(Line.substr(10, Line.find(':') - 10));
    }
    return Devices;
  }
  std::string Setting(const std::string& Fqdd, const std::string& Name) {
    Run("formprobe.efi " + Fqdd);
    std::string Xml = Out();
    // The value is the first <Value> after the matching <Name>, so only a name's first entry is
    // seen; 7 is the length of "<Value>". "(none)" means the name or its value was not found.
    size_t At = Xml.find("<Name>" + Name + "</Name>");
    if (At == std::string::npos) return "(none)";
    size_t Start = Xml.find("<Value>", At);
    size_t End = Xml.find("</Value>", Start);
    if (Start == std::string::npos || End == std::string::npos) return "(none)";
    return Xml.substr(Start + 7, End - Start - 7);
  }

  std::unique_ptr<sim::FormConverter> Converter;
  std::unique_ptr<sim::NicAdapters> Adapters;
  EFI_HANDLE Markup = nullptr;
  EFI_HANDLE Locator = nullptr;
  UINT32 Token = 0;
};

TEST_F(FormprobeTest, HelpEndsTheRun) {
  Boot();
  EXPECT_EQ(Run("formprobe.efi NIC.Embedded.1-1 -s -?"), EFI_SUCCESS);
  // rfind at position 0 matches only at the very start, so the help text must open the output. The
  // empty converter log shows -? ended the run before -s converted anything.
  EXPECT_EQ(Out().rfind("NORV Hii/Xml Converter Test Utility\n\nUsage: formprobe <Identifier>", 0),
            0u);
  EXPECT_NE(Out().find("to enable valuesformprobe -s"), std::string::npos);
  EXPECT_TRUE(Converter->Log().empty());
}

TEST_F(FormprobeTest, MissingServiceIsPrintedAndReturned) {
  Boot();
  // With the converter protocol withdrawn, the run returns the locate status and prints it as
  // text.
  ASSERT_EQ(Converter->SetConverter(false), EFI_SUCCESS);
  EXPECT_EQ(Run("formprobe.efi"), EFI_NOT_FOUND);
  EXPECT_EQ(Out(), "( ) Unable to locate HiiConverterProtocol: Not Found\n");
}

TEST_F(FormprobeTest, ListsTheDevicesWithForms) {
  Boot();
  std::map<std::string, unsigned> Devices = Listing();
  // The listing holds exactly two devices: the adapter port and the system setup.
  ASSERT_EQ(Devices.size(), 2u) << Out();
  EXPECT_TRUE(Devices.count("NIC.Embedded.1-1"));
  EXPECT_TRUE(Devices.count("BIOS.Setup.1"));
}

TEST_F(FormprobeTest, PrintsValuesByNameOrIndex) {
  Boot();
  unsigned Nic = Listing()["NIC.Embedded.1-1"];
  // The FQDD and the index taken from the listing must select the same device.
  for (const std::string& Id : {std::string("NIC.Embedded.1-1"), Hex(Nic)}) {
    SCOPED_TRACE(Id);
    Run("formprobe.efi " + Id);
    EXPECT_NE(Out().find("<ConfigDataEntry FQDD=\"NIC.Embedded.1-1\""), std::string::npos) << Out();
    EXPECT_NE(Out().find("100Mbps Full"), std::string::npos);
  }
  Run("formprobe.efi NIC.Embedded.1-1 -p");
  // With -p, the values a setting may take are printed too, not only its current one.
  EXPECT_NE(Out().find("10Mbps Half"), std::string::npos);  // a possible value only
}

TEST_F(FormprobeTest, ComponentDocuments) {
  Boot();
  // The walk goes on past the device: the status is that of the last handle.
  EXPECT_NE(Run("formprobe.efi NIC.Embedded.1-1 -f"), EFI_ABORTED);
  std::string Nic = Out();
  for (const char* Part :
       {"<DataXML><zynComponent xmlns:xsi=", "xsi:noNamespaceSchemaLocation=\"ZYNSchema.xsd\"",
        "<Inventory><MarketingName>Main Configuration Page</MarketingName>",
        "<WWN>00:1F:3D:00:00:01</WWN>",
        "<Identifier><PCIBus>05</PCIBus><PCIDevice>03</PCIDevice><PCIFunction>00</PCIFunction>"
        "</Identifier></Inventory><Configuration><ConfigData",
        // Renamed on the firmware image page, kept on the boot agent page.
        "<Name>MbaVer</Name>", "<Name>Link Speed</Name>"}) {
    EXPECT_NE(Nic.find(Part), std::string::npos) << Part << "\n" << Nic;
  }
  // The system setup document has no Inventory, only configuration. -pf likewise drops the
  // inventory from the adapter but keeps the component wrapper.
  Run("formprobe.efi BIOS.Setup.1 -f");
  EXPECT_EQ(Out().find("<Inventory>"), std::string::npos);
  EXPECT_NE(Out().find("<Configuration><ConfigData"), std::string::npos) << Out();
  Run("formprobe.efi NIC.Embedded.1-1 -pf");
  EXPECT_EQ(Out().find("<Inventory>"), std::string::npos);
  EXPECT_NE(Out().find("<zynComponent"), std::string::npos);
}

TEST_F(FormprobeTest, SetModeSelectsAtMostOneDevice) {
  Boot();
  std::map<std::string, unsigned> Devices = Listing();
  struct Case {
    std::string Arguments;
    std::vector<std::string> Converted;
    EFI_STATUS Status;
  };
  // Each row gives the arguments, the devices NodeToHii ran for and the run's status. A failed
  // selection must convert nothing.
  const Case Cases[] = {
      {"NIC.Embedded.1-1 -s", {"NIC.Embedded.1-1"}, EFI_SUCCESS},
      {Hex(Devices["BIOS.Setup.1"]) + " -s", {"BIOS.Setup.1"}, EFI_SUCCESS},
      {"0x" + Hex(Devices["NIC.Embedded.1-1"]) + " -s -e", {"NIC.Embedded.1-1"}, EFI_SUCCESS},
      // The name selects; its hexadecimal beginning (0xB) does not.
      {"BIOS.Setup.1 -s -e", {"BIOS.Setup.1"}, EFI_SUCCESS},
      // An option as identifier, a text that is only partly hexadecimal.
      {"-s", {}, EFI_NOT_FOUND},
      {"-e -s", {}, EFI_NOT_FOUND},
      {Hex(Devices["NIC.Embedded.1-1"]) + "z -s", {}, EFI_NOT_FOUND},
      {"FFFF -s", {}, EFI_NOT_FOUND},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Arguments);
    // The log is cleared for each row, so Converted shows only that run's conversions.
    Converter->ClearLog();
    EXPECT_EQ(Run("formprobe.efi " + C.Arguments), C.Status) << Out();
    EXPECT_EQ(Converted(), C.Converted);
  }
}

TEST_F(FormprobeTest, EnableAndDisableSets) {
  Boot();
  EXPECT_EQ(Run("formprobe.efi NIC.Embedded.1-1 -s -e"), EFI_SUCCESS);
  std::string Out1 = Out();
  // In the enable set, Link Speed moves from Boot's 100Mbps Full to AutoNeg.
  EXPECT_NE(Out1.find("Updating Node: 100Mbps Full -> AutoNeg:Updated to Node: AutoNeg \n"),
            std::string::npos)
      << Out1;
  // Rows the device has no setting for change nothing and are no error:
  // the three settings the adapter has are updated, the other 33 rows pass.
  EXPECT_EQ(Out1.find("ERROR"), std::string::npos) << Out1;
  size_t Updates = 0;
  // Each search starts one past the previous hit, so every occurrence is counted once.
  for (size_t At = Out1.find("Updating Node: "); At != std::string::npos;
       At = Out1.find("Updating Node: ", At + 1)) {
    ++Updates;
  }
  EXPECT_EQ(Updates, 3u);
  EXPECT_EQ(Setting("NIC.Embedded.1-1", "Link Speed"), "AutoNeg");
  EXPECT_EQ(Setting("NIC.Embedded.1-1", "Legacy Boot Protocol"), "PXE");
  // "-i" after "-e" cancels it: the disable set.
  EXPECT_EQ(Run("formprobe.efi NIC.Embedded.1-1 -s -e -i"), EFI_SUCCESS);
  // The disable set puts Link Speed on 10Mbps Half, which differs from Boot's value too.
  EXPECT_EQ(Setting("NIC.Embedded.1-1", "Link Speed"), "10Mbps Half");
  EXPECT_EQ(Run("formprobe.efi BIOS.Setup.1 -s -e"), EFI_SUCCESS);
  EXPECT_EQ(Setting("BIOS.Setup.1", "MemOpMode"), "SpareMode");
  // Without -e the system setup gets its disable set, which puts both memory settings back to
  // Boot's values.
  EXPECT_EQ(Run("formprobe.efi BIOS.Setup.1 -s"), EFI_SUCCESS);
  EXPECT_EQ(Setting("BIOS.Setup.1", "MemTest"), "Disabled");
  EXPECT_EQ(Setting("BIOS.Setup.1", "MemOpMode"), "OptimizerMode");
}

// The converted data is printed as text before the save; the save's status
// tree is printed, or SUCCESS when the converter returns none.
TEST_F(FormprobeTest, PrintsTheDataThenTheSaveResult) {
  struct Case {
    bool Quiet;
    const char* Shown;
    const char* Absent;
  };
  // Shown is searched only after the printed data, while Absent is searched in the whole output.
  const Case Cases[] = {
      {false, "<Status><StatusChange><Name>", "Configuration change SUCCESS"},
      {true, "Configuration change SUCCESS\n", "<Status"},
  };
  Boot();
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Quiet ? "quiet" : "status tree");
    Converter->SetQuietSave(C.Quiet);
    EXPECT_EQ(Run("formprobe.efi NIC.Embedded.1-1 -s -e"), EFI_SUCCESS);
    std::string Text = Out();
    // The converted data starts on a line with the FQDD and a colon, followed by name=value pairs
    // such as "Link Speed=AutoNeg".
    size_t Data = Text.find("\nNIC.Embedded.1-1: ");
    ASSERT_NE(Data, std::string::npos) << Text;
    EXPECT_NE(Text.find("Link Speed=AutoNeg", Data), std::string::npos) << Text;
    EXPECT_NE(Text.find(C.Shown, Data), std::string::npos) << Text;
    EXPECT_EQ(Text.find(C.Absent), std::string::npos) << Text;
    EXPECT_EQ(Setting("NIC.Embedded.1-1", "Link Speed"), "AutoNeg");
    // Each row ends with the disable set, taking Link Speed off AutoNeg, so the next row's enable
    // run has to change it again.
    EXPECT_EQ(Run("formprobe.efi NIC.Embedded.1-1 -s"), EFI_SUCCESS);
    EXPECT_EQ(Setting("NIC.Embedded.1-1", "Link Speed"), "10Mbps Half");
  }
}

TEST_F(FormprobeTest, WriteBackFailures) {
  struct Case {
    sim::ConverterMember Member;
    const char* Error;
  };
  const Case Cases[] = {
      {sim::ConverterMember::NodeToHii, "ERROR: NodeToHii Device Error\n"},
      {sim::ConverterMember::NodeSaveToHii, "ERROR: NodeSaveToHii Device Error\n"},
  };
  Boot();
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Error);
    Converter->ClearFailures();
    // Only the named member fails, with EFI_DEVICE_ERROR. The run returns that status and prints
    // the member's name with it.
    Converter->Fail({C.Member, EFI_DEVICE_ERROR, std::nullopt, std::nullopt});
    EXPECT_EQ(Run("formprobe.efi NIC.Embedded.1-1 -s -e"), EFI_DEVICE_ERROR);
    std::string Text = Out();
    EXPECT_NE(Text.find(C.Error), std::string::npos) << Text;
    EXPECT_EQ(Text.find("SUCCESS"), std::string::npos);
    EXPECT_EQ(Text.find("<Status"), std::string::npos);
    // Failures are cleared before Setting reads the value back, and the value must still be Boot's
    // 100Mbps Full.
    Converter->ClearFailures();
    EXPECT_EQ(Setting("NIC.Embedded.1-1", "Link Speed"), "100Mbps Full");
  }
  // Nothing was saved after the failed conversion.
  bool Saved = false;
  // A NodeSaveToHii log line without "Device Error" would mean a save that went through.
  for (const std::string& Line : Converter->Log())
    Saved |= Line.rfind("NodeSaveToHii", 0) == 0 && Line.find("Device Error") == std::string::npos;
  EXPECT_FALSE(Saved);
}

// A converter table without a member: a mode that needs it ends with
// EFI_UNSUPPORTED and its message, never a call through NULL; nothing is
// converted or saved.
TEST_F(FormprobeTest, MissingConverterMembersAreNotCalled) {
  struct Case {
    sim::ConverterMember Missing;
    const char* Line;
    EFI_STATUS Status;
    const char* Printed;
  };
  const Case Cases[] = {
      {sim::ConverterMember::HiiToNode, "formprobe.efi", EFI_UNSUPPORTED,
       "( ) Unable to locate HiiConverterProtocol: Unsupported\n"},
      {sim::ConverterMember::HiiToNode, "formprobe.efi NIC.Embedded.1-1 -s -e", EFI_UNSUPPORTED,
       "( ) Unable to locate HiiConverterProtocol: Unsupported\n"},
      {sim::ConverterMember::NodeToHii, "formprobe.efi NIC.Embedded.1-1 -s -e", EFI_UNSUPPORTED,
       "ERROR: NodeToHii Unsupported\n"},
      {sim::ConverterMember::NodeSaveToHii, "formprobe.efi NIC.Embedded.1-1 -s -e", EFI_UNSUPPORTED,
       "ERROR: NodeSaveToHii Unsupported\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Line);
    sim::FormConverterConfig Config;
    // Missing takes that member out of the converter's table. Each row boots afresh and resets
    // Adapters and Converter at its end, so the next Boot starts clean.
    Config.Missing = {C.Missing};
    Boot(Config);
    EXPECT_EQ(Run(C.Line), C.Status);
    EXPECT_NE(Out().find(C.Printed), std::string::npos) << Out();
    for (const std::string& Line : Converter->Log()) {
      // rfind at position 0 returns 0 only for a line starting with HiiToNode, so every logged
      // call must be a read.
      EXPECT_NE(Line.rfind("HiiToNode", 0), std::string::npos) << "only trees are read: " << Line;
    }
    // No converted data may be left pending with the converter.
    EXPECT_EQ(Converter->PendingData(), 0u);
    Adapters.reset();
    Converter.reset();
  }
  // Listing and printing need only HiiToNode.
  sim::FormConverterConfig Config;
  Config.Missing = {sim::ConverterMember::NodeToHii, sim::ConverterMember::NodeSaveToHii};
  Boot(Config);
  EXPECT_EQ(Listing().size(), 2u);
}

// The routines on their own.

TEST(FormprobeRoutines, ParseHexIdentifier) {
  struct Case {
    const char16_t* Text;
    UINT64 Value;
    bool Whole;
  };
  // Parsing reads the hexadecimal start of the text, as 0xB from BIOS.Setup.1. Whole is true only
  // for a text that is all hex, with or without 0x, and false for one that merely begins with hex,
  // has no digits or carries leading spaces. Seventeen digits stop at the all-ones value instead
  // of wrapping.
  const Case Cases[] = {
      {u"C7", 0xC7, true},
      {u"0xc7", 0xC7, true},
      {u"  00X1f", 0x1F, false},
      {u"BIOS.Setup.1", 0xB, false},
      {u"-p", 0, false},
      {u"", 0, false},
      {u"0x", 0, false},
      {u"00", 0, true},
      {u"FFFFFFFFFFFFFFFF", ~UINT64(0), true},
      {u"123456789ABCDEF01", ~UINT64(0), true},
  };
  for (const Case& C : Cases) {
    // The routines take a non-const CHAR16 pointer, so the literal is cast; char16_t and CHAR16
    // are both 16-bit units.
    CHAR16* Text = const_cast<CHAR16*>(reinterpret_cast<const CHAR16*>(C.Text));
    EXPECT_EQ(formprobe::ParseHexIdentifier(Text), C.Value);
    EXPECT_EQ(formprobe::IsWholeHexIdentifier(Text) != FALSE, C.Whole);
  }
  // A null pointer parses as 0.
  EXPECT_EQ(formprobe::ParseHexIdentifier(nullptr), 0u);
}

TEST(FormprobeRoutines, NameLookups) {
  struct Case {
    const char* Text;
    const char* Title;
    const char* Answer;
  };
  // Renaming depends on the form title. MBA becomes MbaVer only under Firmware Image Menu, and UMP
  // becomes UmpVer under MBA Configuration Menu. Any other name, or a null title, passes the text
  // through unchanged.
  const Case Cases[] = {
      {"MBA", "Firmware Image Menu", "MbaVer"},
      {"UMP", "MBA Configuration Menu", "UmpVer"},
      {"Link Speed", "MBA Configuration Menu", "Link Speed"},
      {"MBA", "Device Configuration", "MBA"},
      {"MBA", nullptr, "MBA"},
  };
  for (const Case& C : Cases) {
    const CHAR8* Answer = nullptr;
    EXPECT_EQ(formprobe::MapConfigName(C.Text, C.Title, &Answer), EFI_SUCCESS);
    EXPECT_STREQ(Answer, C.Answer);
  }
  const CHAR8* Answer = nullptr;
  // A null name fails with EFI_INVALID_PARAMETER instead of returning an answer.
  EXPECT_EQ(formprobe::MapConfigName(nullptr, "MBA Configuration Menu", &Answer),
            EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace servicetools
