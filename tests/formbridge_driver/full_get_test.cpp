// Full mode's IdentifyInstance and GetInstance: the identity, the dispatch
// by class and instance, the exact documents of an adapter and of the
// system setup, and the inventory's edge cases.
#include <gtest/gtest.h>

#include <set>

#include "drivers/formbridge/full_members.h"
#include "sim/devices/debug_service.h"
#include "sim/testing/fault_sweep.h"
#include "sim/utf8.h"
#include "tests/formbridge_driver/full_mode_test.h"

namespace formbridge_test {
namespace {

// Declaration and opening root element that every expected document begins with; each test appends
// its body and the closing tag.
const std::string kRoot =
    "<?xml version=\"1.0\"?><zynComponent xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:noNamespaceSchemaLocation=\"ZYNSchema.xsd\">";

// An adapter's forms: the Broadcom main page (MAC addresses) and the MBA
// page (link speed twice, one item no table knows).
std::string AdapterForms(const std::string& Mac = "00:10:18:AA:BB:CC") {
  // Every item starts as NotMapped so the expected documents show the driver rewriting it; Mac
  // defaults to the address the expected inventory repeats as its WWN.
  return "<ConfigData><ConfigDataEntry FQDD=\"NIC.Slot.1-1\"><Form><Title>Broadcom Main "
         "Configuration Page</Title><DisplayTitle>Tessel NX-5720 Port 1</DisplayTitle>" +
         ItemText("Permanent MAC Address", Mac, "NotMapped") +
         ItemText("Virtual MAC Address", "00:00:00:00:00:00", "NotMapped") +
         "</Form><Form><Title>MBA Configuration Menu</Title>" +
         ItemText("Link Speed", "AutoNeg", "NotMapped") +
         ItemText("Link Speed", "AutoNeg", "NotMapped") +
         ItemText("Unknown Prompt", "x", "NotMapped") + "</Form></ConfigDataEntry></ConfigData>";
}

// The adapter reports kind 2, class NIC and its port's controller; the system setup reports kind
// 1, class BIOS and its own handle as controller.
TEST_F(FullModeTest, IdentifyInstance) {
  BootFull();
  struct Case {
    EFI_HANDLE Handle;
    UINT32 Kind;
    UINT64 Class;
    EFI_HANDLE Controller;
  } Cases[] = {
      {AdapterHandle(), 2, ZYN_CLASS_NIC, Adapters->PortAt(0).Controller()},
      {SetupHandle(), 1, ZYN_CLASS_BIOS, SetupHandle()},
  };
  for (const Case& C : Cases) {
    ZYN_COMPONENT_IDENTITY Identity{};
    ASSERT_EQ(Engine->Identify(C.Handle, &Identity), EFI_SUCCESS);
    // (Copies: the packed record's fields are not aligned for a reference.)
    const UINT32 Kind = Identity.Kind;
    const UINT64 Class = Identity.Class;
    const UINT64 Tag = Identity.Tag;
    const UINT64 Controller = Identity.Controller;
    EXPECT_EQ(Kind, C.Kind);
    EXPECT_EQ(Class, C.Class);
    EXPECT_EQ(Tag, ZYN_IDENTITY_TAG);
    // The identity holds the controller as a 64-bit value carrying the handle's pointer.
    EXPECT_EQ(Controller, reinterpret_cast<UINT64>(C.Controller));
    ZYN_COMPONENT_PROTOCOL* P = Engine->Protocol(C.Handle);
    EXPECT_EQ(P->IdentifyInstance(P, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(P->IdentifyInstance(nullptr, &Identity), EFI_INVALID_PARAMETER);
  }
  // Identifying never calls the HII converter, so its log stays empty.
  EXPECT_TRUE(Hii.Made.Log.empty());
}

TEST_F(FullModeTest, AdapterCurrentValuesDocument) {
  BootFull();
  // Becomes "14.0.20-abc" in the document: "FFV" is removed, then the rest is cut to 11
  // characters.
  AddPackageInfo(u"FFV14.0.20-abcdef");
  Hii.Default.Current = AdapterForms();
  sim::EngineDocument D = Engine->Get(AdapterHandle(), 0);
  ASSERT_EQ(D.Status, EFI_SUCCESS);
  // Instance 0 of an adapter names instance 2 as the next one.
  EXPECT_EQ(D.NextInstance, std::optional<UINT32>(2));
  ASSERT_TRUE(D.Result.has_value());
  EXPECT_EQ(D.Result->Kind, 1u);
  // Size counts the terminating NUL, so it is the text length plus one.
  EXPECT_EQ(D.Result->Size, D.Result->Text.size() + 1);
  // The second Link Speed and the item no table knows are absent, mapped names replace the HII
  // prompts, NotMapped becomes Plugin, and the slot fields keep the unknown value 2.
  EXPECT_EQ(D.Result->Text,
            kRoot +
                "<Inventory><MarketingName>Tessel NX-5720 Port 1</MarketingName>"
                "<WWN>00:10:18:AA:BB:CC</WWN><Identifier><PCIID><VendorID>14e4</VendorID>"
                "<DeviceID>1639</DeviceID><SubvendorID>1f3d</SubvendorID>"
                "<SubdeviceID>0235</SubdeviceID></PCIID><PCILocation><PCIBus>18</PCIBus>"
                "<PCIDevice>3</PCIDevice><PCIFunction>0</PCIFunction><SlotType>2</SlotType>"
                "<SlotLen>2</SlotLen><DataBusWidth>2</DataBusWidth></PCILocation></Identifier>"
                "<Firmware Package=\"14.0.20-abc\"/></Inventory><Configuration><ConfigData>"
                "<ConfigDataEntry FQDD=\"NIC.Slot.1-1\"><Form><Title>Broadcom Main Configuration "
                "Page</Title><DisplayTitle>Tessel NX-5720 Port 1</DisplayTitle>" +
                ItemText("MacAddr", "00:10:18:AA:BB:CC", "Plugin") +
                ItemText("VirtMacAddr", "00:00:00:00:00:00", "Plugin") +
                "</Form><Form><Title>MBA Configuration Menu</Title>" +
                ItemText("LnkSpeed", "AutoNeg", "Plugin") +
                "</Form></ConfigDataEntry></ConfigData></Configuration></zynComponent>");
  EXPECT_TRUE(Engine->Findings().empty()) << ::testing::PrintToString(Engine->Findings());
}

// The current-values document carries the inventory built from the SMBIOS tables; the
// possible-values document has no inventory and drops the suppressed value.
TEST_F(FullModeTest, SystemSetupDocuments) {
  BootFull();
  InstallSmbios();
  const std::string Setup =
      "<ConfigData><Form><Title>System BIOS</Title><ConfigItem><Name>BootMode</Name>"
      "<ValueStruct><Value>Uefi</Value></ValueStruct>"
      "<ValueStruct Suppressed=\"true\"><Value>Bios</Value></ValueStruct></ConfigItem>"
      "</Form></ConfigData>";
  Hii.Default.Current = Setup;
  Hii.Default.Possible = Setup;
  // Both documents the system setup answers, in instance order.
  std::vector<sim::EngineDocument> Docs = Engine->ReadDocuments(SetupHandle());
  ASSERT_EQ(Docs.size(), 2u);
  EXPECT_EQ(Docs[0].NextInstance, std::optional<UINT32>(2));
  EXPECT_EQ(Docs[0].Result->Text,
            kRoot +
                "<Inventory><MarketingName>Tessel RC-755</MarketingName><WWN>TS0042X</WWN>"
                "<Identifier><ComponentID>159</ComponentID></Identifier>"
                "<Firmware Package=\"2.4.1\"/></Inventory><Configuration>" +
                Setup + "</Configuration></zynComponent>");
  EXPECT_EQ(Docs[1].NextInstance, std::optional<UINT32>(ZYN_INSTANCE_NONE));
  EXPECT_EQ(Docs[1].Result->Text,
            kRoot +
                "<Configuration><ConfigData><Form><Title>System BIOS</Title><ConfigItem>"
                "<Name>BootMode</Name><ValueStruct><Value>Uefi</Value></ValueStruct>"
                "</ConfigItem></Form></ConfigData></Configuration></zynComponent>");
  EXPECT_TRUE(Engine->Findings().empty()) << ::testing::PrintToString(Engine->Findings());
}

// Unsupported instances leave NextInstance unwritten (nullopt); a document that cannot be built
// still writes the next instance, answering EFI_UNSUPPORTED for an adapter and
// EFI_INVALID_PARAMETER for the system setup's current values.
TEST_F(FullModeTest, GetInstanceDispatchAndFailures) {
  BootFull();
  InstallSmbios();
  Hii.Default.Current = AdapterForms();
  Hii.Default.Possible = AdapterForms();
  struct Case {
    const char* What;
    bool Adapter;
    UINT32 Instance;
    std::optional<std::string> Current;  // the converter's current tree
    EFI_STATUS HiiStatus;
    EFI_STATUS Status;
    std::optional<UINT32> Next;
  } Cases[] = {
      {"adapter instance 1", true, 1, AdapterForms(), EFI_SUCCESS, EFI_SUCCESS, 2},
      {"adapter instance 2", true, 2, AdapterForms(), EFI_SUCCESS, EFI_SUCCESS, ZYN_INSTANCE_NONE},
      {"adapter instance 3", true, 3, AdapterForms(), EFI_SUCCESS, EFI_UNSUPPORTED, std::nullopt},
      {"setup instance 7", false, 7, AdapterForms(), EFI_SUCCESS, EFI_UNSUPPORTED, std::nullopt},
      {"adapter without a Title", true, 0, "<ConfigData><Form/></ConfigData>", EFI_SUCCESS,
       EFI_UNSUPPORTED, 2},
      {"adapter without a current tree", true, 0, std::nullopt, EFI_SUCCESS, EFI_UNSUPPORTED, 2},
      {"converter fails (adapter)", true, 0, AdapterForms(), EFI_DEVICE_ERROR, EFI_UNSUPPORTED, 2},
      {"converter fails (setup)", false, 0, AdapterForms(), EFI_DEVICE_ERROR, EFI_INVALID_PARAMETER,
       2},
      {"converter fails (possible values)", false, 2, AdapterForms(), EFI_DEVICE_ERROR,
       EFI_UNSUPPORTED, ZYN_INSTANCE_NONE},
  };
  for (const Case& C : Cases) {
    // Each case replaces the converter's tree and status, so no case depends on the one before it.
    Hii.Default.Current = C.Current;
    Hii.Default.HiiToNodeStatus = C.HiiStatus;
    sim::EngineDocument D = Engine->Get(C.Adapter ? AdapterHandle() : SetupHandle(), C.Instance);
    EXPECT_EQ(D.Status, C.Status) << C.What;
    EXPECT_EQ(D.NextInstance, C.Next) << C.What;
    EXPECT_EQ(D.Result.has_value(), C.Status == EFI_SUCCESS) << C.What;
  }
  ZYN_COMPONENT_PROTOCOL* P = Engine->Protocol(AdapterHandle());
  ZYN_INSTANCE_PARAM Param{1, 0, 0};
  ZYN_DATA_BLOCK Result{};
  // A null parameter block or a null result is refused before any work.
  EXPECT_EQ(P->GetInstance(P, nullptr, &Result), EFI_INVALID_PARAMETER);
  EXPECT_EQ(P->GetInstance(P, &Param, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Engine->Findings().empty()) << ::testing::PrintToString(Engine->Findings());
}

// A current-values document that cannot be built traces the piece it
// stopped at: an element, an attribute, or a number text of the adapter's
// inventory (the bus, device and function numbers each with its own text).
TEST_F(FullModeTest, DocumentFailuresTraceThePieceThatFailed) {
  BootFull();
  InstallSmbios();
  sim::DebugServiceConfig Config;
  // The highest level lets every trace reach the records.
  Config.Level = NORV_LOG_THEYVE_GONE_TO_PLAID;
  Config.Targets.clear();
  sim::DebugService Debug(Sim, Config);
  // Routes the driver's traces to this service; it is reset to null at the end because Debug is
  // destroyed when the test returns.
  formbridge::gDebug = Debug.Protocol();
  NORV_XML_PROTOCOL* Xml = formbridge::gXml;
  const struct {
    const char* What;
    EFI_HANDLE Handle;
    std::set<std::string> Traced;
    std::set<std::string> NotTraced;
  } Cases[] = {
      {"adapter",
       AdapterHandle(),
       {"Error createNode \n", "Error addAttributeToNode \n", "TempNode->contents is NULL \n",
        "TempNode->contents is NULL for Bus \n", "TempNode->contents is NULL for device \n",
        "TempNode->contents is NULL for Function \n"},
       {}},
      {"system setup",
       SetupHandle(),
       {"Error createNode \n", "Error addAttributeToNode \n"},
       {"TempNode->contents is NULL \n", "TempNode->contents is NULL for Bus \n"}},
  };
  for (const auto& C : Cases) {
    formbridge::nic_bios_convert* Record =
        formbridge::BNC_ZYN_FROM_THIS(Engine->Protocol(C.Handle));
    ASSERT_NE(Record, nullptr);
    const std::string Forms = "<?xml version=\"1.0\"?>" + AdapterForms();
    // Cleared per case so the set below holds only this handle's traces.
    Debug.ClearRecords();
    // The tree is the call's on every path.
    XML_NODE* Tree = nullptr;
    XML_NODE* Document = nullptr;
    // Each run resets the pointers and parses a fresh tree, then builds the document, then renders
    // and frees it; the last argument gives the status and rendering expected of a run in which an
    // allocation fails.
    sim::SweepAgainstCleanRun(
        Sim.Pool(), sim::Allocations(Sim.Pool()),
        {[&] {
           Tree = nullptr;
           Document = nullptr;
           ASSERT_EQ(Xml->XML_ParseDoc(Xml, Forms.c_str(), &Tree), EFI_SUCCESS);
         },
         [&] {
           // The system setup uses the BIOS builder; the adapter uses the NIC builder with
           // firmware text "14.0.20".
           return C.Handle == SetupHandle()
                      ? formbridge::CreateInventoryXMLForBIOS(Tree, Record, &Document)
                      : formbridge::CreateInventoryXMLForNIC(Tree, u"14.0.20", Record, &Document);
         },
         [&] {
           if (Document == nullptr) return std::string("(none)");
           CHAR8* Text = nullptr;
           EXPECT_EQ(Xml->XML_NodeToXML(Xml, Document, &Text), EFI_SUCCESS);
           // A document that cannot be rendered is reported as "(unwritable)" instead of failing
           // the lambda.
           const std::string Out = Text != nullptr ? Text : "(unwritable)";
           if (Text != nullptr) FreePool(Text);
           Xml->XML_FreeNode(Xml, Document);
           return Out;
         }},
        {{EFI_OUT_OF_RESOURCES}, "(none)"});
    // A set counts each text once however many runs traced it, so the checks expect 1 or 0.
    std::set<std::string> Traced;
    for (const auto& R : Debug.Records()) Traced.insert(sim::Utf8Of(R.Text));
    for (const std::string& T : C.Traced) EXPECT_EQ(Traced.count(T), 1u) << C.What << ": " << T;
    for (const std::string& T : C.NotTraced) EXPECT_EQ(Traced.count(T), 0u) << C.What << ": " << T;
  }
  formbridge::gDebug = nullptr;
}

// Without a serial number the system setup's current document cannot be built, giving
// EFI_INVALID_PARAMETER as when the converter fails.
TEST_F(FullModeTest, SystemSetupWithoutSerialNumber) {
  BootFull();
  InstallSmbios(false);
  Hii.Default.Current = "<ConfigData><Form/></ConfigData>";
  EXPECT_EQ(Engine->Get(SetupHandle(), 0).Status, EFI_INVALID_PARAMETER);
}

// The firmware version: from the device's firmware-management table, from
// the vendor 0x1077 lookup, or "N/A"; "FFV" removed; cut to 11 characters.
TEST_F(FullModeTest, AdapterFirmwareVersion) {
  // Five cards; the package info added below is keyed by adapter index 0 to 4.
  BootFull({DefaultCard(), DefaultCard(0x14E4, 0x1639, u"NIC.Slot.2-1"),
            DefaultCard(0x8086, 0x1572, u"NIC.Slot.3-1"),
            DefaultCard(0x14E4, 0x1639, u"NIC.Slot.4-1"),
            DefaultCard(0x1077, 0x2532, u"FC.Slot.5-1")});
  Hii.Default.Current = AdapterForms();
  // Lower-case "ffv" is kept as it is, while "FFV" alone leaves an empty version; index 2
  // registers "FFV9.9" yet reports "N/A", as its vendor asks the lookup instead.
  AddPackageInfo(u"ffv1.2", 0);
  AddPackageInfo(u"FFV", 1);
  AddPackageInfo(u"FFV9.9", 2);
  AddPackageInfo(u"x", 3).Status = EFI_DEVICE_ERROR;
  AddPackageInfo(u"x", 4).Status = EFI_DEVICE_ERROR;
  struct Case {
    size_t Adapter;
    EFI_STATUS Status;
    const char* Firmware;
  } Cases[] = {
      {0, EFI_SUCCESS, "<Firmware Package=\"ffv1.2\"/>"},
      {1, EFI_SUCCESS, "<Firmware Package=\"\"/>"},
      {2, EFI_SUCCESS, "<Firmware Package=\"N/A\"/>"},  // vendor 0x8086 asks the lookup
      {3, EFI_UNSUPPORTED, nullptr},                    // GetPackageInfo fails
      {4, EFI_SUCCESS, "<Firmware Package=\"N/A\"/>"},  // vendor 0x1077 goes on
  };
  for (const Case& C : Cases) {
    sim::EngineDocument D = Engine->Get(AdapterHandle(C.Adapter), 0);
    EXPECT_EQ(D.Status, C.Status) << C.Adapter;
    // Only documents that were built are searched for the firmware element.
    if (C.Firmware != nullptr && D.Result) {
      EXPECT_NE(D.Result->Text.find(C.Firmware), std::string::npos) << D.Result->Text;
    }
  }
}

// An absent address yields the empty element <WWN/>, while a MAC text that fails to decode yields
// <WWN></WWN>, with empty contents written.
TEST_F(FullModeTest, AdapterWwnSources) {
  BootFull();
  const std::string Title =
      "<ConfigData><Form><Title>Port Configuration</Title><DisplayTitle>P</DisplayTitle>";
  struct Case {
    const char* What;
    std::string Current;
    const char* Wwn;
  } Cases[] = {
      {"no address at all", Title + ItemText("Blink", "1") + "</Form></ConfigData>", "<WWN/>"},
      {"Fibre Channel WWN",
       Title + "<ConfigItem><Name>WWN</Name><ValueStruct><Value>20:00:00:10</Value>"
               "</ValueStruct></ConfigItem></Form></ConfigData>",
       "<WWN>20:00:00:10</WWN>"},
      {"MAC text under the port form",
       Title + "<Text>Default MAC Address: 00:11:22:33:44:55</Text></Form></ConfigData>",
       "<WWN>00:11:22:33:44:55</WWN>"},
      {"MAC text that does not decode", Title + "<Text>MAC:00-11</Text></Form></ConfigData>",
       "<WWN></WWN>"},
  };
  for (const Case& C : Cases) {
    Hii.Default.Current = C.Current;
    sim::EngineDocument D = Engine->Get(AdapterHandle(), 0);
    ASSERT_EQ(D.Status, EFI_SUCCESS) << C.What;
    EXPECT_NE(D.Result->Text.find(C.Wwn), std::string::npos) << C.What << ": " << D.Result->Text;
  }
}

}  // namespace
}  // namespace formbridge_test

namespace formbridge_test {
namespace {

// ReadMAC's order: the siblings up to the first match, then the children of
// the siblings passed, the last one's first; the last match wins.
TEST_F(FullModeTest, ReadMacTakesTheLastMatchInItsOrder) {
  // Worked order for the third tree: siblings X and W do not match, so their children are read
  // from the last one back, V ("MAC: 2") then Q, and Q, matched last, wins.
  BootFull();
  NORV_XML_PROTOCOL* Xml = formbridge::gXml;
  ASSERT_NE(Xml, nullptr);
  struct Case {
    const char* Tree;
    const char* Expected;  // nullptr: none
  } Cases[] = {
      {"<R><X>x</X><Y>MAC: first</Y><Z>MAC: not reached</Z></R>", "MAC: first"},
      {"<R><X><Q>MAC: deep</Q></X><Y>MAC: y</Y></R>", "MAC: deep"},
      {"<R><X><Q>Default MAC Address: 1</Q></X><W><V>MAC: 2</V></W></R>", "Default MAC Address: 1"},
      {"<R><X>no address</X></R>", nullptr},
  };
  for (const Case& C : Cases) {
    XML_NODE* Root = nullptr;
    std::string Doc = std::string("<?xml version=\"1.0\"?>") + C.Tree;
    ASSERT_EQ(Xml->XML_ParseDoc(Xml, Doc.c_str(), &Root), EFI_SUCCESS);
    // The returned text is an allocation of its own, freed below before the tree is freed.
    CHAR8* Found = formbridge::ReadMAC(Root);
    EXPECT_EQ(Found != nullptr ? std::string(Found) : std::string("(none)"),
              C.Expected != nullptr ? C.Expected : "(none)")
        << C.Tree;
    FreePool(Found);
    Xml->XML_FreeNode(Xml, Root);
  }
  // The text after the first colon followed by a space is returned ("a: b: c" gives "b: c");
  // "MAC:00:10" has no such separator and is not found.
  struct Decode {
    const char* Text;
    EFI_STATUS Status;
    const char* Decoded;
  } Decodes[] = {
      {"Permanent MAC: 00:10:18:AA:BB:CC", EFI_SUCCESS, "00:10:18:AA:BB:CC"},
      {"MAC:00:10", EFI_NOT_FOUND, nullptr},
      {"a: b: c", EFI_SUCCESS, "b: c"},
  };
  for (const Decode& D : Decodes) {
    CHAR8* Out = nullptr;
    EXPECT_EQ(formbridge::DecodeMACAddress(D.Text, &Out), D.Status) << D.Text;
    if (D.Decoded != nullptr && Out != nullptr) {
      EXPECT_EQ(std::string(Out), D.Decoded);
    }
    FreePool(Out);
  }
  CHAR8* Out = nullptr;
  // A null text is refused with EFI_INVALID_PARAMETER.
  EXPECT_EQ(formbridge::DecodeMACAddress(nullptr, &Out), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace formbridge_test
