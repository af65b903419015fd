// Every allocation of every writer failing in turn: each failure answers
// EFI_OUT_OF_RESOURCES, leaves the pool as it was, writes no OUT argument and
// leaves the caller's tree (and the configuration tree handed in) unchanged.
#include <string>
#include <utility>
#include <vector>

#include "drivers/formbridge/documents.h"
#include "tests/zyndoc/zyndoc_test.h"

namespace {

using namespace zyndoc;
using formbridge::AdapterInventory;
using formbridge::AppendStatusChange;
using formbridge::NewAdapterDocument;
using formbridge::NewPossibleValuesDocument;
using formbridge::NewSystemSetupDocument;
using formbridge::StatusToBlock;
using formbridge::SystemSetupInventory;

// The configuration tree every builder takes: a Form whose first child is Title and whose second
// is the ConfigItem, which StatusChangesAndStatusText reaches as Tree->child->next.
const std::string kConfig =
    "<Form><Title>Main</Title><ConfigItem Type=\"Option\"><Name>WakeOnLan</Name>"
    "<ValueStruct><Value>Enabled</Value></ValueStruct></ConfigItem></Form>";

class SweepTest : public ZynDocTest {
 protected:
  void SetUp() override {
    ZynDocTest::SetUp();
    // Each test starts with a fresh tree and its text, which is the reference CheckTreeUntouched
    // compares against.
    Tree = ParseTree(kConfig);
    TreeText = Text(Tree);
  }
  void TearDown() override {
    // Tree is null once a successful build has handed it to a document, so the tree is freed here
    // only while it is still the fixture's.
    if (Tree != nullptr) Xml->XML_FreeNode(Xml, Tree);
    ZynDocTest::TearDown();
  }
  // The configuration tree is still the caller's, whole and unlinked.
  void CheckTreeUntouched() {
    // A failed build that linked the tree into a half-made document and did not unlink it would
    // leave parent or a sibling set.
    EXPECT_EQ(Tree->parent, nullptr);
    EXPECT_EQ(Tree->prev, nullptr);
    EXPECT_EQ(Tree->next, nullptr);
    EXPECT_EQ(Text(Tree), TreeText);
  }
  // Runs a document builder through the sweep; on its success the tree
  // belongs to the document, whose text must equal the unswept one.
  template <typename Build>
  void SweepDocument(Build&& Builder) {
    XML_NODE* Root = nullptr;
    // An unswept run gives the expected text. Freeing that document frees the tree inside it, so a
    // new tree is parsed for the sweep.
    ASSERT_EQ(Builder(&Root), EFI_SUCCESS);
    const std::string Expected = Text(Root);
    Xml->XML_FreeNode(Xml, Root);  // with the tree
    Tree = ParseTree(kConfig);
    Root = nullptr;
    // Every failing allocation must leave Root null and the configuration tree exactly as parsed.
    UINT64 Failed = Sweep([&] { return Builder(&Root); },
                          [&] {
                            EXPECT_EQ(Root, nullptr);
                            CheckTreeUntouched();
                          });
    // At least five allocations must fail in turn; a builder that allocated nothing would make the
    // sweep prove nothing.
    EXPECT_GE(Failed, 5u);
    ASSERT_NE(Root, nullptr);
    // The successful build now owns the tree, and clearing Tree keeps TearDown from freeing it a
    // second time.
    Tree = nullptr;
    EXPECT_EQ(Text(Root), Expected);
    // CheckLinks answers an empty string when the parent, child and sibling links agree.
    EXPECT_EQ(xmlref::CheckLinks(Root), "");
    Xml->XML_FreeNode(Xml, Root);
  }

  XML_NODE* Tree = nullptr;
  std::string TreeText;
};

TEST_F(SweepTest, AdapterDocument) {
  AdapterInventory Info{};
  Info.MarketingName = "NIC";
  Info.Wwn = "00:11:22:33:44:55";
  Info.VendorId = 0x5A5A;
  Info.FirmwareVersion = "22.5.7.123456";
  SweepDocument([&](XML_NODE** Root) { return NewAdapterDocument(Xml, &Info, Tree, Root); });
}

TEST_F(SweepTest, SystemSetupDocument) {
  SystemSetupInventory Info{"Server", "SN1", "1.2.3"};
  SweepDocument([&](XML_NODE** Root) { return NewSystemSetupDocument(Xml, &Info, Tree, Root); });
}

TEST_F(SweepTest, PossibleValuesDocument) {
  SweepDocument([&](XML_NODE** Root) { return NewPossibleValuesDocument(Xml, Tree, Root); });
}

// Each failing allocation names the piece it stopped: the pieces, in the
// order the failures meet them, are the document's elements, their texts
// and their attributes in document order, each once.
TEST_F(SweepTest, FaultsNameThePieceThatCouldNotBeMade) {
  using Part = BuildFault::Part;
  const auto E = [](const char* Piece) {
    return std::make_pair(std::string(Piece), Part::Element);
  };
  const auto T = [](const char* Piece) { return std::make_pair(std::string(Piece), Part::Text); };
  const auto A = [](const char* Piece) {
    return std::make_pair(std::string(Piece), Part::Attribute);
  };
  // Pieces shared by the adapter and system setup documents: the root and its two attributes, then
  // Inventory with MarketingName and WWN (each an element and then its text), then Identifier.
  const std::vector<std::pair<std::string, Part>> kHead = {
      E("zynComponent"), A("xmlns:xsi"),     A("xsi:noNamespaceSchemaLocation"),
      E("Inventory"),    E("MarketingName"), T("MarketingName"),
      E("WWN"),          T("WWN"),           E("Identifier")};
  std::vector<std::pair<std::string, Part>> Adapter = kHead;
  Adapter.push_back(E("PCIID"));
  // Each PCI id is met as its element, then its text, in the listed order.
  for (const char* Id : {"VendorID", "DeviceID", "SubvendorID", "SubdeviceID"}) {
    Adapter.insert(Adapter.end(), {E(Id), T(Id)});
  }
  Adapter.push_back(E("PCILocation"));
  for (const char* Number :
       {"PCIBus", "PCIDevice", "PCIFunction", "SlotType", "SlotLen", "DataBusWidth"}) {
    Adapter.insert(Adapter.end(), {E(Number), T(Number)});
  }
  Adapter.insert(Adapter.end(), {E("Firmware"), A("Package"), E("Configuration")});
  std::vector<std::pair<std::string, Part>> Setup = kHead;
  Setup.insert(Setup.end(), {E("ComponentID"), T("ComponentID"), E("Firmware"), A("Package"),
                             E("Configuration")});
  // The possible-values document has no Inventory: after the root and its attributes it holds only
  // Configuration.
  const std::vector<std::pair<std::string, Part>> Possible = {
      E("zynComponent"), A("xmlns:xsi"), A("xsi:noNamespaceSchemaLocation"), E("Configuration")};

  AdapterInventory Adapted{};
  Adapted.MarketingName = "NIC";
  Adapted.Wwn = "00:11:22:33:44:55";
  Adapted.FirmwareVersion = "22.5.7";
  SystemSetupInventory Described{"Server", "SN1", "1.2.3"};
  const struct {
    const char* Label;
    std::function<EFI_STATUS(XML_NODE**, BuildFault*)> Build;
    // Held by reference; the vectors named here live until the test ends, longer than kCases.
    const std::vector<std::pair<std::string, Part>>& Pieces;
  } kCases[] = {
      {"adapter",
       [&](XML_NODE** Root, BuildFault* F) {
         return NewAdapterDocument(Xml, &Adapted, Tree, Root, F);
       },
       Adapter},
      {"system setup",
       [&](XML_NODE** Root, BuildFault* F) {
         return NewSystemSetupDocument(Xml, &Described, Tree, Root, F);
       },
       Setup},
      {"possible values",
       [&](XML_NODE** Root, BuildFault* F) {
         return NewPossibleValuesDocument(Xml, Tree, Root, F);
       },
       Possible},
  };
  for (const auto& Case : kCases) {
    XML_NODE* Root = nullptr;
    std::vector<std::pair<std::string, Part>> Met;
    Sweep(
        [&] {
          // A fresh BuildFault for each call, so a piece left over from an earlier failure cannot
          // show up as this call's.
          BuildFault Fault;
          EFI_STATUS Status = Case.Build(&Root, &Fault);
          if (EFI_ERROR(Status)) {
            EXPECT_NE(Fault.Piece, nullptr) << Case.Label;
            // The EXPECT above has already reported a failure without a piece, so nothing is
            // recorded.
            if (Fault.Piece == nullptr) return Status;
            auto Piece = std::make_pair(std::string(Fault.Piece), Fault.What);
            // Several allocations of one piece can fail in turn. Only a change of piece is
            // recorded, so two failures that both name ("xmlns:xsi", Attribute) add one entry.
            if (Met.empty() || Met.back() != Piece) Met.push_back(Piece);
          } else {
            EXPECT_EQ(Fault.Piece, nullptr) << Case.Label;
          }
          return Status;
        },
        [&] { CheckTreeUntouched(); });
    // The comparison checks order as well as content, so a piece met out of document order fails
    // it.
    EXPECT_EQ(Met, Case.Pieces) << Case.Label;
    ASSERT_NE(Root, nullptr);
    // The document owns the tree, so freeing it frees the tree too, and the next case needs a new
    // parse.
    Xml->XML_FreeNode(Xml, Root);  // with the tree
    Tree = ParseTree(kConfig);
  }
}

TEST_F(SweepTest, PiecesLeaveTheCallersTreeAsItWas) {
  XML_NODE* Root = nullptr;
  // The base tree: a root with one Inventory child, whose text Before every failed call must keep.
  ASSERT_EQ(NewComponentRoot(Xml, kComponentSchema, &Root), EFI_SUCCESS);
  XML_NODE* Inventory = nullptr;
  ASSERT_EQ(AppendInventory(Xml, Root, "m", "w", &Inventory), EFI_SUCCESS);
  const std::string Before = Text(Root);
  const struct {
    const char* Label;
    std::function<EFI_STATUS()> Call;
  } kCases[] = {
      {"AppendInventory", [&] { return AppendInventory(Xml, Root, "m2", nullptr); }},
      {"AppendFirmware", [&] { return AppendFirmware(Xml, Inventory, "1.2.3.4.5.6", 3); }},
      {"AppendElement", [&] { return AppendElement(Xml, Inventory, "E", "text"); }},
      {"AppendHexElement", [&] { return AppendHexElement(Xml, Inventory, "H", 0xBEEF, 8); }},
      {"AddAttribute", [&] { return AddAttribute(Inventory, "a", "v"); }},
      {"AppendConfiguration", [&] { return AppendConfiguration(Xml, Root, nullptr); }},
  };
  for (const auto& Case : kCases) {
    // The fault-free call on a copy gives the tree the swept one must give.
    XML_NODE* Original = Root;
    XML_NODE* Copy = nullptr;
    ASSERT_EQ(CopyTree(Xml, Original, &Copy), EFI_SUCCESS);
    Root = Copy;
    // Inventory is re-pointed after each swap because the lambdas capture it by reference and must
    // act on the current tree.
    Inventory = Root->child;
    ASSERT_EQ(Case.Call(), EFI_SUCCESS) << Case.Label;
    const std::string After = Text(Root);
    Xml->XML_FreeNode(Xml, Root);
    Root = Original;
    Inventory = Root->child;
    // This copy is taken before the sweep changes Root, so the next case again starts from Before.
    ASSERT_EQ(CopyTree(Xml, Root, &Copy), EFI_SUCCESS);
    // Every failed call must leave Root's text exactly Before.
    Sweep(Case.Call, [&] { EXPECT_EQ(Text(Root), Before) << Case.Label; });
    // The piece was added once, by the successful call, as without a fault.
    EXPECT_NE(Text(Root), Before) << Case.Label;
    EXPECT_EQ(Text(Root), After) << Case.Label;
    Xml->XML_FreeNode(Xml, Root);
    Root = Copy;
    Inventory = Root->child;
  }
  // Frees the last unused copy.
  Xml->XML_FreeNode(Xml, Root);
}

TEST_F(SweepTest, CopyTree) {
  XML_NODE* Copy = nullptr;
  // Each failure must leave Copy null. Success must come only after more than ten allocations have
  // failed in turn.
  UINT64 Failed =
      Sweep([&] { return CopyTree(Xml, Tree, &Copy); }, [&] { EXPECT_EQ(Copy, nullptr); });
  EXPECT_GT(Failed, 10u);
  EXPECT_EQ(Text(Copy), TreeText);
  EXPECT_EQ(xmlref::CheckLinks(Copy), "");
  Xml->XML_FreeNode(Xml, Copy);
}

TEST_F(SweepTest, StatusChangesAndStatusText) {
  const XML_NODE* Item = Tree->child->next;
  // The fault-free results the swept calls must give.
  XML_NODE* Status = nullptr;
  // With Status null the first call creates the root; the second call appends to it.
  ASSERT_EQ(AppendStatusChange(Xml, &Status, "WakeOnLan", Item, Item, 0), EFI_SUCCESS);
  const std::string CleanOne = Text(Status);
  ASSERT_EQ(AppendStatusChange(Xml, &Status, "WakeOnLan", Item, Item, 5), EFI_SUCCESS);
  const std::string CleanTwo = Text(Status);
  ZYN_DATA_BLOCK Block{};
  ASSERT_EQ(StatusToBlock(Xml, Status, &Block), EFI_SUCCESS);
  const std::string CleanBlock(static_cast<char*>(Block.Data), Block.Size);
  FreePool(Block.Data);
  Block = {};
  Xml->XML_FreeNode(Xml, Status);
  Status = nullptr;
  // The first entry creates the root; a failure leaves none.
  Sweep([&] { return AppendStatusChange(Xml, &Status, "WakeOnLan", Item, Item, 0); },
        [&] { EXPECT_EQ(Status, nullptr); });
  ASSERT_NE(Status, nullptr);
  const std::string One = Text(Status);
  EXPECT_EQ(One, CleanOne);
  // A second entry: a failure keeps the first.
  Sweep([&] { return AppendStatusChange(Xml, &Status, "WakeOnLan", Item, Item, 5); },
        [&] { EXPECT_EQ(Text(Status), One); });
  EXPECT_EQ(Text(Status), CleanTwo);
  Sweep([&] { return StatusToBlock(Xml, Status, &Block); },
        [&] { EXPECT_EQ(Block.Data, nullptr); });
  ASSERT_NE(Block.Data, nullptr);
  // rfind(..., 0) == 0 checks a prefix: the block's text starts with the Status root and its first
  // StatusChange.
  EXPECT_EQ(std::string(static_cast<char*>(Block.Data)).rfind("<Status><StatusChange>", 0), 0u);
  EXPECT_EQ(std::string(static_cast<char*>(Block.Data), Block.Size), CleanBlock);
  FreePool(Block.Data);
  Xml->XML_FreeNode(Xml, Status);
}

TEST_F(SweepTest, TextsAndBlocks) {
  // Passed explicitly, whereas the fixture's Text passes nullptr and so uses the service's
  // declaration.
  const char* Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  // The fault-free results the swept calls must give.
  CHAR8* Out = nullptr;
  ASSERT_EQ(DocumentToText(Xml, Tree, Declaration, &Out), EFI_SUCCESS);
  const std::string CleanText = Out;
  FreePool(Out);
  Out = nullptr;
  ZYN_DATA_BLOCK Block{};
  ASSERT_EQ(DocumentToBlock(Xml, Tree, &Block), EFI_SUCCESS);
  const std::string CleanBlock(static_cast<char*>(Block.Data), Block.Size);
  FreePool(Block.Data);
  Block = {};
  // A failure must write nothing to Out, and a failed DocumentToBlock below must leave Block.Data
  // null.
  Sweep([&] { return DocumentToText(Xml, Tree, Declaration, &Out); },
        [&] { EXPECT_EQ(Out, nullptr); });
  ASSERT_NE(Out, nullptr);
  EXPECT_EQ(std::string(Out), CleanText);
  FreePool(Out);
  Sweep([&] { return DocumentToBlock(Xml, Tree, &Block); },
        [&] { EXPECT_EQ(Block.Data, nullptr); });
  ASSERT_NE(Block.Data, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(Block.Data), Block.Size), CleanBlock);
  FreePool(Block.Data);
}

}  // namespace
