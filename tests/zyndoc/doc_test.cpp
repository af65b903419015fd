// The component and status document writers: exact texts, escaping, NULL
// arguments and every allocation failing in turn.
#include <string>
#include <vector>

#include "drivers/formbridge/documents.h"
#include "drivers/formbridge/routines.h"
#include "tests/zyndoc/zyndoc_test.h"

namespace {

using namespace zyndoc;
using formbridge::AdapterInventory;
using formbridge::AppendStatusChange;
using formbridge::kSlotUnknown;
using formbridge::kStatusRoot;
using formbridge::NewAdapterDocument;
using formbridge::NewPossibleValuesDocument;
using formbridge::NewSystemSetupDocument;
using formbridge::SettingName;
using formbridge::StatusToBlock;
using formbridge::SystemSetupInventory;

// The declaration that begins every text TextAndFree returns, and the one DocumentToText writes
// when it gets a NULL declaration; an empty declaration string writes none, as
// AnotherSchemaAndDeclarationForOtherPublishers shows.
const std::string kDecl = "<?xml version=\"1.0\"?>";
// Root opening tag as the component builders write it. Only the schema location comes from the
// caller, so NewComponentRoot with "Inventory.xsd" gives the same tag with that name in its place.
const std::string kRootOpen =
    "<zynComponent xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:noNamespaceSchemaLocation=\"ZYNSchema.xsd\">";
// Configuration tree parsed by the adapter and possible-values tests. The expected texts show it
// copied unchanged between <Configuration> and </Configuration>, so its FQDD and DisplayTitle
// never reach the Inventory part, which comes from AdapterInventory alone.
const std::string kConfigBody =
    "<ConfigDataEntry FQDD=\"NIC.Slot.2-1-1\"><Form><Title>Main</Title>"
    "<DisplayTitle>Tessel NX-5720</DisplayTitle><ConfigItem Type=\"Option\">"
    "<Name>WakeOnLan</Name><CommitIndex>2</CommitIndex><ValueStruct><Value>Enabled</Value>"
    "</ValueStruct></ConfigItem></Form></ConfigDataEntry>";

// Baseline each adapter case starts from; Info{} zeroes every field not set here. The ids are
// written as four lower-case hex digits (0x0572 gives "0572"), Bus as hex without padding (0x1A
// gives "1a"), and Device and Function in plain digits.
AdapterInventory SampleAdapter() {
  AdapterInventory Info{};
  Info.MarketingName = "Tessel NX-5720";
  Info.Wwn = "00:10:18:AA:BB:CC";
  Info.VendorId = 0x7E51;
  Info.DeviceId = 0x0572;
  Info.SubvendorId = 0x7E55;
  Info.SubdeviceId = 0x04F7;
  Info.Bus = 0x1A;
  Info.Device = 0;
  Info.Function = 1;
  Info.SlotType = kSlotUnknown;
  Info.SlotLength = kSlotUnknown;
  Info.DataBusWidth = kSlotUnknown;
  Info.FirmwareVersion = "21.80.16.92";
  return Info;
}

// Expected Inventory for SampleAdapter, in the order the writer uses; the three slot fields left
// at kSlotUnknown are each written as "2".
const std::string kAdapterInventory =
    "<Inventory><MarketingName>Tessel NX-5720</MarketingName>"
    "<WWN>00:10:18:AA:BB:CC</WWN><Identifier><PCIID><VendorID>7e51</VendorID>"
    "<DeviceID>0572</DeviceID><SubvendorID>7e55</SubvendorID><SubdeviceID>04f7</SubdeviceID>"
    "</PCIID><PCILocation><PCIBus>1a</PCIBus><PCIDevice>0</PCIDevice>"
    "<PCIFunction>1</PCIFunction><SlotType>2</SlotType><SlotLen>2</SlotLen>"
    "<DataBusWidth>2</DataBusWidth></PCILocation></Identifier>"
    "<Firmware Package=\"21.80.16.92\"/></Inventory>";

class DocTest : public ZynDocTest {
 protected:
  // Parses Config into a tree unless Config is empty, in which case NULL goes to the builder. On
  // success the tree is not freed here, so it leaves with Root through TextAndFree; on failure the
  // builder has not taken it and the helper frees it. "(fail)" makes any exact comparison fail
  // with a readable value.
  std::string Adapter(const AdapterInventory& Info, const std::string& Config = kConfigBody) {
    XML_NODE* Tree = Config.empty() ? nullptr : ParseTree(Config);
    XML_NODE* Root = nullptr;
    EFI_STATUS Status = NewAdapterDocument(Xml, &Info, Tree, &Root);
    if (EFI_ERROR(Status)) {
      if (Tree != nullptr) Xml->XML_FreeNode(Xml, Tree);
      return "(fail)";
    }
    // CheckLinks must report nothing for the built tree before it is written and freed.
    EXPECT_EQ(xmlref::CheckLinks(Root), "");
    return TextAndFree(Root);
  }
};

// The whole text for the sample: declaration, root tag, Inventory, then the parsed tree inside
// Configuration.
TEST_F(DocTest, AdapterDocumentIsExact) {
  EXPECT_EQ(Adapter(SampleAdapter()), kDecl + kRootOpen + kAdapterInventory + "<Configuration>" +
                                          kConfigBody + "</Configuration></zynComponent>");
}

// One field changed from the sample; the piece of text it must give.
struct InventoryCase {
  // Printed with the document when the expected piece is missing.
  const char* Label;
  // Captureless lambda applied to a fresh copy of SampleAdapter; an empty body checks the sample's
  // own formatting.
  void (*Change)(AdapterInventory&);
  // Searched for as a substring of the whole document, not compared with it.
  const char* Expected;
};

// A NULL string and an empty one are written differently: NULL gives the short form (<WWN/>,
// <Firmware/>), while an empty text gives open and close tags or Package="". The package is cut to
// 11 characters before escaping: "1234567890&<>" keeps "1234567890&", and only then is & written
// as &amp;, so the cut counts characters of the value, not of the written text.
const InventoryCase kInventoryCases[] = {
    {"vendor id four lower-case digits", [](AdapterInventory&) {}, "<VendorID>7e51</VendorID>"},
    {"device number 0 one digit", [](AdapterInventory&) {}, "<PCIDevice>0</PCIDevice>"},
    {"zero id keeps four digits", [](AdapterInventory& I) { I.SubdeviceId = 0; },
     "<SubdeviceID>0000</SubdeviceID>"},
    {"largest id", [](AdapterInventory& I) { I.VendorId = 0xFFFF; }, "<VendorID>ffff</VendorID>"},
    {"bus without leading zeros", [](AdapterInventory& I) { I.Bus = 0x03; }, "<PCIBus>3</PCIBus>"},
    {"largest bus", [](AdapterInventory& I) { I.Bus = 0xFF; }, "<PCIBus>ff</PCIBus>"},
    {"function 7", [](AdapterInventory& I) { I.Function = 7; }, "<PCIFunction>7</PCIFunction>"},
    {"slot from SMBIOS",
     [](AdapterInventory& I) {
       // Slot fields are written in hex without padding: 0xAB gives "ab", 0xD gives "d" and 4
       // gives "4".
       I.SlotType = 0xAB;
       I.SlotLength = 4;
       I.DataBusWidth = 0xD;
     },
     "<SlotType>ab</SlotType><SlotLen>4</SlotLen><DataBusWidth>d</DataBusWidth>"},
    {"14-character package cut to 11",
     [](AdapterInventory& I) { I.FirmwareVersion = "14.12.345.6789"; },
     "<Firmware Package=\"14.12.345.6\"/>"},
    {"11-character package whole", [](AdapterInventory& I) { I.FirmwareVersion = "14.12.345.6"; },
     "<Firmware Package=\"14.12.345.6\"/>"},
    {"short package whole", [](AdapterInventory& I) { I.FirmwareVersion = "7.1"; },
     "<Firmware Package=\"7.1\"/>"},
    {"empty package", [](AdapterInventory& I) { I.FirmwareVersion = ""; },
     "<Firmware Package=\"\"/>"},
    {"no package", [](AdapterInventory& I) { I.FirmwareVersion = nullptr; }, "<Firmware/>"},
    {"no MAC address or WWN: short form", [](AdapterInventory& I) { I.Wwn = nullptr; },
     "</MarketingName><WWN/><Identifier>"},
    {"empty WWN text", [](AdapterInventory& I) { I.Wwn = ""; }, "<WWN></WWN>"},
    {"no display title", [](AdapterInventory& I) { I.MarketingName = nullptr; },
     "<Inventory><MarketingName/><WWN>"},
    {"package cut before an escape",
     [](AdapterInventory& I) { I.FirmwareVersion = "1234567890&<>"; },
     "<Firmware Package=\"1234567890&amp;\"/>"},
};

TEST_F(DocTest, AdapterInventoryFields) {
  for (const InventoryCase& Case : kInventoryCases) {
    // A fresh copy per case, so one case's change never carries into the next.
    AdapterInventory Info = SampleAdapter();
    Case.Change(Info);
    std::string Text = Adapter(Info);
    // On failure the label and the whole text are printed, to show what was written instead.
    EXPECT_NE(Text.find(Case.Expected), std::string::npos) << Case.Label << "\n" << Text;
  }
}

// An empty Config makes Adapter pass a NULL tree, which gives <Configuration/> while the Inventory
// part stays the same.
TEST_F(DocTest, AdapterWithoutConfigurationTreeHasShortConfiguration) {
  EXPECT_EQ(Adapter(SampleAdapter(), ""),
            kDecl + kRootOpen + kAdapterInventory + "<Configuration/></zynComponent>");
}

TEST_F(DocTest, SystemSetupDocumentIsExact) {
  // The three strings become MarketingName, WWN and the Package attribute, in that order. This
  // package is longer than 11 characters and comes out whole, unlike an adapter's.
  SystemSetupInventory Info{"Tessel Forge 750", "7XK2Q93", "2.19.1 (build 2024-05-17)"};
  XML_NODE* Tree = ParseTree("<Form><Title>System BIOS</Title></Form>");
  XML_NODE* Root = nullptr;
  // ASSERT, because Root is used below and would be NULL after a failure.
  ASSERT_EQ(NewSystemSetupDocument(Xml, &Info, Tree, &Root), EFI_SUCCESS);
  EXPECT_EQ(xmlref::CheckLinks(Root), "");
  // Identifier holds a ComponentID where the adapter document has PCIID and PCILocation.
  EXPECT_EQ(TextAndFree(Root),
            kDecl + kRootOpen +
                "<Inventory><MarketingName>Tessel Forge 750</MarketingName><WWN>7XK2Q93</WWN>"
                "<Identifier><ComponentID>159</ComponentID></Identifier>"
                "<Firmware Package=\"2.19.1 (build 2024-05-17)\"/></Inventory>"
                "<Configuration><Form><Title>System BIOS</Title></Form></Configuration>"
                "</zynComponent>");
}

TEST_F(DocTest, PossibleValuesDocumentHasNoInventory) {
  XML_NODE* Tree = ParseTree(kConfigBody);
  XML_NODE* Root = nullptr;
  ASSERT_EQ(NewPossibleValuesDocument(Xml, Tree, &Root), EFI_SUCCESS);
  std::string Text = TextAndFree(Root);
  EXPECT_EQ(Text, kDecl + kRootOpen + "<Configuration>" + kConfigBody +
                      "</Configuration></zynComponent>");
  // The exact comparison already covers this; the two searches state the rule directly: no
  // Inventory or Identifier anywhere in this document.
  EXPECT_EQ(Text.find("Inventory"), std::string::npos);
  EXPECT_EQ(Text.find("Identifier"), std::string::npos);
}

// Builds a document from the single pieces, as another publisher would, then writes it with three
// different declarations.
TEST_F(DocTest, AnotherSchemaAndDeclarationForOtherPublishers) {
  XML_NODE* Root = nullptr;
  // Another schema name changes only the noNamespaceSchemaLocation attribute of the root.
  ASSERT_EQ(NewComponentRoot(Xml, "Inventory.xsd", &Root), EFI_SUCCESS);
  XML_NODE* Inventory = nullptr;
  ASSERT_EQ(AppendInventory(Xml, Root, "PWR SPLY,750W", "CN179721", &Inventory), EFI_SUCCESS);
  XML_NODE* Identifier = nullptr;
  ASSERT_EQ(AppendElement(Xml, Inventory, kIdentifier, nullptr, &Identifier), EFI_SUCCESS);
  // An empty text gives <ComponentID></ComponentID>, not the short form a NULL text gives.
  ASSERT_EQ(AppendElement(Xml, Identifier, "ComponentID", ""), EFI_SUCCESS);
  ASSERT_EQ(AppendFirmware(Xml, Inventory, "00.1D.7D"), EFI_SUCCESS);
  // The last argument limits the text to 3 characters: "abcdefgh" is written as "abc".
  ASSERT_EQ(AppendElement(Xml, Root, "Cut", "abcdefgh", nullptr, 3), EFI_SUCCESS);
  const std::string Body =
      "<zynComponent xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:noNamespaceSchemaLocation=\"Inventory.xsd\"><Inventory>"
      "<MarketingName>PWR SPLY,750W</MarketingName><WWN>CN179721</WWN>"
      "<Identifier><ComponentID></ComponentID></Identifier><Firmware Package=\"00.1D.7D\"/>"
      "</Inventory><Cut>abc</Cut></zynComponent>";
  // Declaration passed to DocumentToText and the text expected back: NULL uses kDecl, a given
  // declaration is written as it stands, and an empty one writes none.
  const struct {
    const CHAR8* Declaration;
    std::string Expected;
  } kCases[] = {
      {nullptr, kDecl + Body},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + Body},
      {"", Body},
  };
  for (const auto& Case : kCases) {
    CHAR8* Text = nullptr;
    UINTN Length = 0;
    // The same Root is written three times, so DocumentToText leaves the tree in place; it is
    // freed once, after the loop.
    ASSERT_EQ(DocumentToText(Xml, Root, Case.Declaration, &Text, &Length), EFI_SUCCESS);
    EXPECT_EQ(std::string(Text), Case.Expected);
    // Length counts the characters without the terminating NUL.
    EXPECT_EQ(Length, Case.Expected.size());
    // The text is a pool allocation of its own that the caller frees.
    FreePool(Text);
  }
  Xml->XML_FreeNode(Xml, Root);
}

TEST_F(DocTest, ChildrenInBuildingOrderOrReversedAndLongTextsWhole) {
  XML_NODE* Root = nullptr;
  // NewElement makes a detached node; a NULL text later gives the short form, as <c/> and <a/>
  // show.
  ASSERT_EQ(NewElement(Xml, "r", nullptr, &Root), EFI_SUCCESS);
  const std::string Long(5000, 'x');
  for (const char* Name : {"a", "b", "c"}) {
    XML_NODE* Child = nullptr;
    // Only "b" gets a text, 5000 characters long, to show long texts are written whole when no
    // limit is given.
    ASSERT_EQ(NewElement(Xml, Name, Name[0] == 'b' ? Long.c_str() : nullptr, &Child), EFI_SUCCESS);
    // Each child goes in front of the earlier ones, so building a, b, c gives c, b, a.
    PrependChild(Root, Child);
  }
  // A limit of 0 cuts "0123" to nothing and writes <d></d>, neither <d/> nor the whole text.
  // AppendElement adds at the end, after the prepended children.
  ASSERT_EQ(AppendElement(Xml, Root, "d", "0123", nullptr, 0), EFI_SUCCESS);
  // A limit of 2 keeps "01".
  ASSERT_EQ(AppendElement(Xml, Root, "e", "0123", nullptr, 2), EFI_SUCCESS);
  EXPECT_EQ(xmlref::CheckLinks(Root), "");
  EXPECT_EQ(TextAndFree(Root), kDecl + "<r><c/><b>" + Long + "</b><a/><d></d><e>01</e></r>");
}

// Outside texts may hold the characters of markup. The service writes & < >
// and " of values and texts as entities and its parser reads them back, so
// no value can add elements or attributes; plain values are written as they
// are.
TEST_F(DocTest, ValuesAreEscapedAndReadBackAsTheyWere) {
  // Each Value goes in both as MarketingName text and as the Package attribute, and Written is the
  // escaped form both must show. The apostrophe case shows ' is left as it is even inside the
  // double-quoted attribute, and "&amp;" becoming "&amp;amp;" shows that text which already looks
  // escaped is escaped again.
  const struct {
    const char* Value;
    const char* Written;
  } kCases[] = {
      {"Tessel(R) Ethernet 10G 2P LX-710", "Tessel(R) Ethernet 10G 2P LX-710"},
      {"a'b;c=d/e?f", "a'b;c=d/e?f"},
      {"R&D", "R&amp;D"},
      {"</MarketingName><WWN>x</WWN>", "&lt;/MarketingName&gt;&lt;WWN&gt;x&lt;/WWN&gt;"},
      {"\" injected=\"1", "&quot; injected=&quot;1"},
      {"&amp;", "&amp;amp;"},
      {"", ""},
  };
  for (const auto& Case : kCases) {
    XML_NODE* Root = nullptr;
    // A new root per case; TextAndFree frees it before the parse below.
    ASSERT_EQ(NewComponentRoot(Xml, kComponentSchema, &Root), EFI_SUCCESS);
    XML_NODE* Inventory = nullptr;
    // "w" is the WWN, checked below as Inventory's second child.
    ASSERT_EQ(AppendInventory(Xml, Root, Case.Value, "w", &Inventory), EFI_SUCCESS);
    ASSERT_EQ(AppendFirmware(Xml, Inventory, Case.Value), EFI_SUCCESS);
    std::string Text = TextAndFree(Root);
    const std::string Written = Case.Written;
    EXPECT_NE(Text.find("<MarketingName>" + Written + "</MarketingName>"), std::string::npos)
        << Case.Value << "\n"
        << Text;
    EXPECT_NE(Text.find("<Firmware Package=\"" + Written + "\"/>"), std::string::npos)
        << Case.Value << "\n"
        << Text;

    XML_NODE* Back = nullptr;
    // Parsing the written text must succeed; Back is the root, and its first child must be
    // Inventory.
    ASSERT_EQ(Xml->XML_ParseDoc(Xml, Text.c_str(), &Back), EFI_SUCCESS) << Text;
    const XML_NODE* Inv = Back->child;
    ASSERT_NE(Inv, nullptr);
    ASSERT_STREQ(Inv->name, "Inventory");
    // MarketingName is Inventory's first child and must read back exactly as the original value.
    EXPECT_STREQ(Inv->child->contents, Case.Value);
    EXPECT_STREQ(Inv->child->next->contents, "w");
    const XML_NODE* Firmware = Inv->child->next->next;
    ASSERT_NE(Firmware, nullptr);
    ASSERT_NE(Firmware->attributes, nullptr);
    // The Package attribute reads back as the value and is the only attribute, so a value holding
    // quotes added none.
    EXPECT_STREQ(Firmware->attributes->value, Case.Value);
    EXPECT_EQ(Firmware->attributes->next, nullptr);
    // Back comes from the parser and is freed here; Root was already freed by TextAndFree.
    Xml->XML_FreeNode(Xml, Back);
  }
}

// ---------------------------------------------------------------------------
// Status document

const std::string kPending =
    "<Form><ConfigItem Type=\"Option\" ReadOnly=\"false\"><Name>WakeOnLan</Name>"
    "<ValueStruct><Value>Disabled</Value></ValueStruct></ConfigItem>"
    "<ConfigItem><Name>Speed</Name><ValueStruct><Value>10G</Value></ValueStruct></ConfigItem>"
    "</Form>";
// Pending and Live hold the same two items with different values (Disabled and 10G against Enabled
// and 1G), so each item differs between them; only the first item carries attributes.
const std::string kLive =
    "<Form><ConfigItem Type=\"Option\" ReadOnly=\"false\"><Name>WakeOnLan</Name>"
    "<ValueStruct><Value>Enabled</Value></ValueStruct></ConfigItem>"
    "<ConfigItem><Name>Speed</Name><ValueStruct><Value>1G</Value></ValueStruct></ConfigItem>"
    "</Form>";

// Fixture with both trees parsed before each test and freed after it; the status tree each test
// builds is freed by the test itself.
class StatusTest : public DocTest {
 protected:
  void SetUp() override {
    DocTest::SetUp();
    Pending = ParseTree(kPending);
    Live = ParseTree(kLive);
  }
  void TearDown() override {
    // Freed here although AppendStatusChange used their items, which the tests' own frees of the
    // status tree bear out: the status tree holds copies.
    Xml->XML_FreeNode(Xml, Pending);
    Xml->XML_FreeNode(Xml, Live);
    DocTest::TearDown();
  }
  // The block's text; frees it.
  static std::string TakeBlock(ZYN_DATA_BLOCK& Block) {
    // Status texts are handed out as text blocks.
    EXPECT_EQ(Block.Kind, ZYN_BLOCK_TEXT);
    std::string Text(static_cast<const char*>(Block.Data));
    // Size counts the NUL: a 100-character text gives Size 101.
    EXPECT_EQ(Block.Size, Text.size() + 1);
    FreePool(Block.Data);
    // Cleared so the block no longer points at the freed text.
    Block = {};
    return Text;
  }
  // Parsed from kPending in SetUp and owned by the fixture.
  XML_NODE* Pending = nullptr;
  XML_NODE* Live = nullptr;
};

// Expected entry for the first item: the item passed first (from Pending) goes under
// PreviousSettings, the one passed second (from Live) under NewSettings, each copied alone without
// its Form. Code 0 is written "0", and with no description given the default text is written.
const std::string kFirstChange =
    "<StatusChange><Name>WakeOnLan</Name><PreviousSettings>"
    "<ConfigItem Type=\"Option\" ReadOnly=\"false\"><Name>WakeOnLan</Name>"
    "<ValueStruct><Value>Disabled</Value></ValueStruct></ConfigItem></PreviousSettings>"
    "<NewSettings><ConfigItem Type=\"Option\" ReadOnly=\"false\"><Name>WakeOnLan</Name>"
    "<ValueStruct><Value>Enabled</Value></ValueStruct></ConfigItem></NewSettings>"
    "<StatusCode>0</StatusCode><StatusDescription>Configuration change detected."
    "</StatusDescription></StatusChange>";

TEST_F(StatusTest, StatusTextStartsWithStatusAndCopiesItemsAlone) {
  XML_NODE* Status = nullptr;
  // First ConfigItem of the pending Form.
  const XML_NODE* Item = Pending->child;
  ASSERT_STREQ(SettingName(Item), "WakeOnLan");
  // Status starts NULL, and the call creates the Status root and puts the entry in it.
  ASSERT_EQ(AppendStatusChange(Xml, &Status, SettingName(Item), Item, Live->child, 0), EFI_SUCCESS);
  ZYN_DATA_BLOCK Block{};
  ASSERT_EQ(StatusToBlock(Xml, Status, &Block), EFI_SUCCESS);
  // The status text has no XML declaration and begins directly with <Status>.
  EXPECT_EQ(TakeBlock(Block), "<Status>" + kFirstChange + "</Status>");
  // Checked after StatusToBlock, so writing the block left the tree's links intact.
  EXPECT_EQ(xmlref::CheckLinks(Status), "");
  Xml->XML_FreeNode(Xml, Status);
}

TEST_F(StatusTest, EntriesFollowInTheOrderFoundWithTheirCodes) {
  XML_NODE* Status = nullptr;
  const XML_NODE* Second = Pending->child->next;
  ASSERT_EQ(AppendStatusChange(Xml, &Status, "WakeOnLan", Pending->child, Live->child, 0),
            EFI_SUCCESS);
  // Kept to show that the second call appends under the same root instead of replacing it.
  XML_NODE* First = Status;
  // Code 0x1A is written in hex as "1a", and the given description replaces the default one.
  ASSERT_EQ(AppendStatusChange(Xml, &Status, SettingName(Second), Second, Live->child->next, 0x1A,
                               "Value out of range."),
            EFI_SUCCESS);
  EXPECT_EQ(Status, First);
  ZYN_DATA_BLOCK Block{};
  ASSERT_EQ(StatusToBlock(Xml, Status, &Block), EFI_SUCCESS);
  EXPECT_EQ(TakeBlock(Block),
            "<Status>" + kFirstChange +
                "<StatusChange><Name>Speed</Name><PreviousSettings><ConfigItem><Name>Speed</Name>"
                "<ValueStruct><Value>10G</Value></ValueStruct></ConfigItem></PreviousSettings>"
                "<NewSettings><ConfigItem><Name>Speed</Name><ValueStruct><Value>1G</Value>"
                "</ValueStruct></ConfigItem></NewSettings><StatusCode>1a</StatusCode>"
                "<StatusDescription>Value out of range.</StatusDescription></StatusChange>"
                "</Status>");
  Xml->XML_FreeNode(Xml, Status);
}

TEST_F(StatusTest, StatusWithoutEntriesHasNoStatusText) {
  XML_NODE* Status = nullptr;
  ASSERT_EQ(NewElement(Xml, kStatusRoot, nullptr, &Status), EFI_SUCCESS);
  // Kind 7, Size 9 and Data pointing at the block itself are marks that any write would change.
  ZYN_DATA_BLOCK Block{7, 9, &Block};
  // A Status root with no entries has no text to give and returns EFI_NOT_FOUND.
  EXPECT_EQ(StatusToBlock(Xml, Status, &Block), EFI_NOT_FOUND);
  // The block keeps its marks, so the refusal wrote nothing into it.
  EXPECT_EQ(Block.Kind, 7u);
  EXPECT_EQ(Block.Data, &Block);
  Xml->XML_FreeNode(Xml, Status);
}

TEST_F(StatusTest, SettingNameOfItemsWithoutName) {
  // One item without a Name child and one whose Name has no text.
  XML_NODE* Empty = ParseTree("<ConfigItem/>");
  XML_NODE* NoText = ParseTree("<ConfigItem><Name/></ConfigItem>");
  // SettingName gives NULL in all three cases, not an empty string.
  EXPECT_EQ(SettingName(nullptr), nullptr);
  EXPECT_EQ(SettingName(Empty), nullptr);
  EXPECT_EQ(SettingName(NoText), nullptr);
  XML_NODE* Status = nullptr;
  // A NULL name is accepted and written as <Name/>; the items are copied as they are.
  ASSERT_EQ(AppendStatusChange(Xml, &Status, SettingName(NoText), NoText, Empty, 0), EFI_SUCCESS);
  std::string Text = TextAndFree(Status);
  EXPECT_NE(Text.find("<StatusChange><Name/><PreviousSettings><ConfigItem><Name/></ConfigItem>"),
            std::string::npos)
      << Text;
  Xml->XML_FreeNode(Xml, Empty);
  Xml->XML_FreeNode(Xml, NoText);
}

// ---------------------------------------------------------------------------
// Blocks and arguments

TEST_F(DocTest, DocumentBlockHoldsTheTextWithItsTerminator) {
  XML_NODE* Root = nullptr;
  // A NULL configuration tree is accepted and written as <Configuration/>.
  ASSERT_EQ(NewPossibleValuesDocument(Xml, nullptr, &Root), EFI_SUCCESS);
  ZYN_DATA_BLOCK Block{};
  // Unlike StatusToBlock, DocumentToBlock writes the declaration first.
  ASSERT_EQ(DocumentToBlock(Xml, Root, &Block), EFI_SUCCESS);
  const std::string Expected = kDecl + kRootOpen + "<Configuration/></zynComponent>";
  EXPECT_EQ(Block.Kind, ZYN_BLOCK_TEXT);
  // Size counts the NUL after the text.
  EXPECT_EQ(Block.Size, Expected.size() + 1);
  EXPECT_EQ(std::string(static_cast<const char*>(Block.Data)), Expected);
  FreePool(Block.Data);
  Xml->XML_FreeNode(Xml, Root);
}

TEST_F(DocTest, TextToBlockRefusesWhatItCannotHold) {
  // The text "x" with its NUL.
  CHAR8 Text[] = "x";
  ZYN_DATA_BLOCK Block{5, 6, nullptr};
  // 0xFFFFFFFF is refused because Size is the length plus one, and 0xFFFFFFFF plus one does not
  // fit in 32 bits; 0xFFFFFFFE below is the largest length taken.
  EXPECT_EQ(TextToBlock(Text, UINTN(0xFFFFFFFFu), &Block), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TextToBlock(nullptr, 0, &Block), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TextToBlock(Text, 1, nullptr), EFI_INVALID_PARAMETER);
  // After the three refusals Kind and Size still hold their marks 5 and 6.
  EXPECT_EQ(Block.Kind, 5u);
  EXPECT_EQ(Block.Size, 6u);
  ASSERT_EQ(TextToBlock(Text, UINTN(0xFFFFFFFEu), &Block), EFI_SUCCESS);
  // Length 0xFFFFFFFE plus the NUL gives Size 0xFFFFFFFF.
  EXPECT_EQ(Block.Size, 0xFFFFFFFFu);
  EXPECT_EQ(Block.Kind, ZYN_BLOCK_TEXT);
}

// Each call passes NULL where a needed pointer goes and must return EFI_INVALID_PARAMETER, leave
// every output as it was and allocate nothing.
TEST_F(DocTest, NullArgumentsChangeNothing) {
  XML_NODE* Node = nullptr;
  ASSERT_EQ(NewElement(Xml, "n", nullptr, &Node), EFI_SUCCESS);
  AdapterInventory Adapter = SampleAdapter();
  SystemSetupInventory Setup{"p", "s", "b"};
  XML_NODE* Out = nullptr;
  CHAR8* OutText = nullptr;
  ZYN_DATA_BLOCK Block{};
  const struct {
    const char* Label;
    // The lambdas capture the outputs by reference, so the loop can check them after each call.
    // Passing NULL as the description is refused although leaving it out gives the default text,
    // and for NewPossibleValuesDocument only the NULL Root is refused, since a NULL tree is
    // accepted.
    std::function<EFI_STATUS()> Call;
  } kCases[] = {
      {"NewElement Xml", [&] { return NewElement(nullptr, "n", nullptr, &Out); }},
      {"NewElement Name", [&] { return NewElement(Xml, nullptr, nullptr, &Out); }},
      {"NewElement Node", [&] { return NewElement(Xml, "n", nullptr, nullptr); }},
      {"AppendElement Parent", [&] { return AppendElement(Xml, nullptr, "n", nullptr); }},
      {"AppendElement Xml", [&] { return AppendElement(nullptr, Node, "n", nullptr); }},
      {"AppendHexElement Name", [&] { return AppendHexElement(Xml, Node, nullptr, 1, 1); }},
      {"AddAttribute Node", [&] { return AddAttribute(nullptr, "a", "v"); }},
      {"AddAttribute Name", [&] { return AddAttribute(Node, nullptr, "v"); }},
      {"AddAttribute Value", [&] { return AddAttribute(Node, "a", nullptr); }},
      {"CopyTree Node", [&] { return CopyTree(Xml, nullptr, &Out); }},
      {"CopyTree Copy", [&] { return CopyTree(Xml, Node, nullptr); }},
      {"NewComponentRoot schema", [&] { return NewComponentRoot(Xml, nullptr, &Out); }},
      {"NewComponentRoot Root", [&] { return NewComponentRoot(Xml, kComponentSchema, nullptr); }},
      {"AppendInventory Root", [&] { return AppendInventory(Xml, nullptr, "m", "w"); }},
      {"AppendFirmware Parent", [&] { return AppendFirmware(Xml, nullptr, "1"); }},
      {"AppendConfiguration Root", [&] { return AppendConfiguration(Xml, nullptr, nullptr); }},
      {"AppendConfiguration Xml", [&] { return AppendConfiguration(nullptr, Node, nullptr); }},
      {"NewAdapterDocument Info", [&] { return NewAdapterDocument(Xml, nullptr, nullptr, &Out); }},
      {"NewAdapterDocument Root",
       [&] { return NewAdapterDocument(Xml, &Adapter, nullptr, nullptr); }},
      {"NewAdapterDocument Xml",
       [&] { return NewAdapterDocument(nullptr, &Adapter, nullptr, &Out); }},
      {"NewSystemSetupDocument Info",
       [&] { return NewSystemSetupDocument(Xml, nullptr, nullptr, &Out); }},
      {"NewSystemSetupDocument Root",
       [&] { return NewSystemSetupDocument(Xml, &Setup, nullptr, nullptr); }},
      {"NewPossibleValuesDocument Root",
       [&] { return NewPossibleValuesDocument(Xml, nullptr, nullptr); }},
      {"AppendStatusChange Status",
       [&] { return AppendStatusChange(Xml, nullptr, "n", Node, Node, 0); }},
      {"AppendStatusChange Previous",
       [&] { return AppendStatusChange(Xml, &Out, "n", nullptr, Node, 0); }},
      {"AppendStatusChange Current",
       [&] { return AppendStatusChange(Xml, &Out, "n", Node, nullptr, 0); }},
      {"AppendStatusChange Description",
       [&] { return AppendStatusChange(Xml, &Out, "n", Node, Node, 0, nullptr); }},
      {"DocumentToText Root", [&] { return DocumentToText(Xml, nullptr, nullptr, &OutText); }},
      {"DocumentToText Text", [&] { return DocumentToText(Xml, Node, nullptr, nullptr); }},
      {"DocumentToBlock Result", [&] { return DocumentToBlock(Xml, Node, nullptr); }},
      {"DocumentToBlock Root", [&] { return DocumentToBlock(Xml, nullptr, &Block); }},
      {"StatusToBlock Block", [&] { return StatusToBlock(Xml, Node, nullptr); }},
  };
  // Count of live pool blocks before the calls; each refused call must leave it the same, so
  // nothing it allocated stays behind.
  const UINTN Before = Sim.Pool().LiveCount();
  for (const auto& Case : kCases) {
    EXPECT_EQ(Case.Call(), EFI_INVALID_PARAMETER) << Case.Label;
    EXPECT_EQ(Out, nullptr) << Case.Label;
    EXPECT_EQ(OutText, nullptr) << Case.Label;
    EXPECT_EQ(Block.Data, nullptr) << Case.Label;
    EXPECT_EQ(Sim.Pool().LiveCount(), Before) << Case.Label;
  }
  // Node, passed to the attribute, append and status calls, is still a bare <n/>, so the refused
  // calls changed nothing in it.
  EXPECT_EQ(Text(Node), kDecl + "<n/>");
  Xml->XML_FreeNode(Xml, Node);
}

}  // namespace
