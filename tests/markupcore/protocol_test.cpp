// The nine members: argument checks, lookups, freeing, creating, dumping.
#include <functional>
#include <string>
#include <vector>

#include "tests/markupcore/xml_test.h"

namespace {

// kLookupDoc and the dump test's text both start with this.
constexpr char kDecl[] = "<?xml version=\"1.0\"?>";

// A tree to look things up in:
//   r(a="1" a="2" Name="3"){ c1{ g1{ h } g2 } c2 c3 c2 }
const std::string kLookupDoc = std::string(kDecl) +
                               "<r a=\"1\" a=\"2\" Name=\"3\"><c1><g1><h/></g1><g2/></c1>"
                               "<c2/><c3/><c2/></r>";

// Fixture whose Root is kLookupDoc parsed in SetUp, so every test starts with the tree drawn
// above.
class MemberTest : public XmlTest {
 protected:
  void SetUp() override {
    XmlTest::SetUp();
    // An ASSERT failing in SetUp skips the test body, and Root then stays NULL.
    ASSERT_EQ(Table.XML_ParseDoc(&Table, kLookupDoc.c_str(), &Root), EFI_SUCCESS);
  }
  void TearDown() override {
    // Tests that free Root themselves set it to NULL, so it is not freed twice.
    if (Root != nullptr) Table.XML_FreeNode(&Table, Root);
    XmlTest::TearDown();
  }
  // Follows next Index times from the first child. Index must stay below the number of root
  // children: 0 to 3 here, for c1, c2, c3 and the second c2.
  XML_NODE* Child(UINTN Index) {
    XML_NODE* N = Root->child;
    while (Index-- > 0) N = N->next;
    return N;
  }
  XML_NODE* Root = nullptr;
};

// Every NULL pointer argument, and a This that is not one of the driver's
// tables (NULL, or a copy of the table outside its record):
// EFI_INVALID_PARAMETER, nothing changed.
TEST_F(MemberTest, NullArgumentsAndForeignTablesAreRefused) {
  // Every call goes through the real table's function pointers; only the This argument passed in
  // varies.
  NORV_XML_PROTOCOL* T = &Table;
  // The same members in another driver's memory: no signature in front.
  struct {
    UINT8 Before[sizeof(markupcore::TableRecord)];
    NORV_XML_PROTOCOL Xml;
  } Copy{};
  Copy.Xml = Table;
  NORV_XML_PROTOCOL* Foreign = &Copy.Xml;
  // Non-null values that are never dereferenced: if a refused call wrote an OUT argument, the
  // value would no longer match.
  XML_NODE* Sentinel = reinterpret_cast<XML_NODE*>(0x5A5A);
  XML_NODE* OutNode = Sentinel;
  XML_ATTRIBUTE* OutAttribute = reinterpret_cast<XML_ATTRIBUTE*>(0x5A5A);
  CHAR8* OutText = reinterpret_cast<CHAR8*>(0x5A5A);
  const char* Text = kLookupDoc.c_str();
  struct Call {
    const char* Name;
    std::function<EFI_STATUS()> Run;
  };
  // 36 calls over the nine members. Each member gets one call with This NULL, one with the foreign
  // copy, and one for each pointer argument set to NULL. The lambdas capture by reference, so Root
  // and the OUT variables are read when each call runs.
  std::vector<Call> Calls = {
      {"ParseDoc This", [&] { return T->XML_ParseDoc(nullptr, Text, &OutNode); }},
      {"ParseDoc foreign This", [&] { return T->XML_ParseDoc(Foreign, Text, &OutNode); }},
      {"ParseDoc Text", [&] { return T->XML_ParseDoc(T, nullptr, &OutNode); }},
      {"ParseDoc Root", [&] { return T->XML_ParseDoc(T, Text, nullptr); }},
      {"DumpNode This", [&] { return T->XML_DumpNode(nullptr, Root); }},
      {"DumpNode foreign This", [&] { return T->XML_DumpNode(Foreign, Root); }},
      {"DumpNode Node", [&] { return T->XML_DumpNode(T, nullptr); }},
      {"NodeToXML This", [&] { return T->XML_NodeToXML(nullptr, Root, &OutText); }},
      {"NodeToXML foreign This", [&] { return T->XML_NodeToXML(Foreign, Root, &OutText); }},
      {"NodeToXML Node", [&] { return T->XML_NodeToXML(T, nullptr, &OutText); }},
      {"NodeToXML Text", [&] { return T->XML_NodeToXML(T, Root, nullptr); }},
      {"CreateXMLNode This", [&] { return T->XML_CreateXMLNode(nullptr, "a", &OutNode); }},
      {"CreateXMLNode foreign This", [&] { return T->XML_CreateXMLNode(Foreign, "a", &OutNode); }},
      {"CreateXMLNode Name", [&] { return T->XML_CreateXMLNode(T, nullptr, &OutNode); }},
      {"CreateXMLNode Node", [&] { return T->XML_CreateXMLNode(T, "a", nullptr); }},
      {"FreeNode This", [&] { return T->XML_FreeNode(nullptr, Root); }},
      {"FreeNode foreign This", [&] { return T->XML_FreeNode(Foreign, Root); }},
      {"FreeNode Node", [&] { return T->XML_FreeNode(T, nullptr); }},
      {"FreeAttribute This", [&] { return T->XML_FreeAttribute(nullptr, Root->attributes); }},
      {"FreeAttribute foreign This",
       [&] { return T->XML_FreeAttribute(Foreign, Root->attributes); }},
      {"FreeAttribute Attribute", [&] { return T->XML_FreeAttribute(T, nullptr); }},
      {"FindAttribute This",
       [&] { return T->XML_FindAttribute(nullptr, Root, "a", &OutAttribute); }},
      {"FindAttribute foreign This",
       [&] { return T->XML_FindAttribute(Foreign, Root, "a", &OutAttribute); }},
      {"FindAttribute Node", [&] { return T->XML_FindAttribute(T, nullptr, "a", &OutAttribute); }},
      {"FindAttribute Name", [&] { return T->XML_FindAttribute(T, Root, nullptr, &OutAttribute); }},
      {"FindAttribute Out", [&] { return T->XML_FindAttribute(T, Root, "a", nullptr); }},
      {"FindChildNode This", [&] { return T->XML_FindChildNode(nullptr, Root, "r", &OutNode); }},
      {"FindChildNode foreign This",
       [&] { return T->XML_FindChildNode(Foreign, Root, "r", &OutNode); }},
      {"FindChildNode Node", [&] { return T->XML_FindChildNode(T, nullptr, "r", &OutNode); }},
      {"FindChildNode Name", [&] { return T->XML_FindChildNode(T, Root, nullptr, &OutNode); }},
      {"FindChildNode Out", [&] { return T->XML_FindChildNode(T, Root, "r", nullptr); }},
      {"FindSiblingNode This",
       [&] { return T->XML_FindSiblingNode(nullptr, Root, "r", &OutNode); }},
      {"FindSiblingNode foreign This",
       [&] { return T->XML_FindSiblingNode(Foreign, Root, "r", &OutNode); }},
      {"FindSiblingNode Node", [&] { return T->XML_FindSiblingNode(T, nullptr, "r", &OutNode); }},
      {"FindSiblingNode Name", [&] { return T->XML_FindSiblingNode(T, Root, nullptr, &OutNode); }},
      {"FindSiblingNode Out", [&] { return T->XML_FindSiblingNode(T, Root, "r", nullptr); }},
  };
  // Printed before the calls, so a refused call that changed the tree would show as a different
  // print.
  const std::string Before = xmlref::PrintTree(Root);
  for (const Call& C : Calls) {
    // All cases share the same three OUT variables, so the sentinel checks after each call also
    // catch a write left by an earlier one.
    EXPECT_EQ(C.Run(), EFI_INVALID_PARAMETER) << C.Name;
    EXPECT_EQ(OutNode, Sentinel) << C.Name;
    EXPECT_EQ(OutAttribute, reinterpret_cast<XML_ATTRIBUTE*>(0x5A5A)) << C.Name;
    EXPECT_EQ(OutText, reinterpret_cast<CHAR8*>(0x5A5A)) << C.Name;
  }
  EXPECT_EQ(xmlref::PrintTree(Root), Before);
  // No refused DumpNode printed anything.
  EXPECT_EQ(Sim.Console().OutUtf8(), "");
}

// ---------------------------------------------------------------------------
// Lookups. NOT_FOUND leaves the OUT argument unchanged.

struct LookupCase {
  // A lookup row: which member to call, the starting node, the wanted name and the expected
  // result.
  const char* Name;
  int Member;  // 0 FindAttribute, 1 FindChildNode, 2 FindSiblingNode
  int From;    // -1 the root, else the index of a root child
  const char* Wanted;
  // Expected: the printed found node or attribute value, or "" for NOT_FOUND.
  const char* Found;
  // -2, the default, skips the identity check; -1 expects Root itself; 0 to 3 expects a root child
  // by index, which tells the two c2 nodes apart.
  int FoundChild = -2;  // for sibling lookups: the index of the node found
};

class Lookups : public MemberTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(Lookups, FindTheFirstExactMatch) {
  const LookupCase& C = GetParam();
  // Children are indexed as in Child.
  XML_NODE* From = C.From < 0 ? Root : Child(UINTN(C.From));
  // An odd non-null value: a NOT_FOUND result must leave it in place.
  void* Sentinel = reinterpret_cast<void*>(0x77);
  EFI_STATUS Status;
  std::string Got;
  if (C.Member == 0) {
    XML_ATTRIBUTE* Out = static_cast<XML_ATTRIBUTE*>(Sentinel);
    Status = Table.XML_FindAttribute(&Table, From, C.Wanted, &Out);
    if (Status == EFI_SUCCESS) {
      Got = Out->value;
    } else {
      EXPECT_EQ(Out, Sentinel);
    }
  } else {
    XML_NODE* Out = static_cast<XML_NODE*>(Sentinel);
    // Member 1 calls FindChildNode; any other value calls FindSiblingNode.
    Status = C.Member == 1 ? Table.XML_FindChildNode(&Table, From, C.Wanted, &Out)
                           : Table.XML_FindSiblingNode(&Table, From, C.Wanted, &Out);
    if (Status == EFI_SUCCESS) {
      Got = Out->name;
      // Names alone cannot tell the two c2 nodes apart, so the found pointer is compared too.
      if (C.FoundChild >= -1) {
        EXPECT_EQ(Out, C.FoundChild < 0 ? Root : Child(UINTN(C.FoundChild)));
      }
    } else {
      EXPECT_EQ(Out, Sentinel);
    }
  }
  // An empty Found marks NOT_FOUND, so no row can expect an empty value or name; ChildEmptyName
  // expects not found.
  if (std::string(C.Found).empty()) {
    EXPECT_EQ(Status, EFI_NOT_FOUND);
  } else {
    EXPECT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(Got, C.Found);
  }
}

// The results trace the search order on r{c1{g1{h} g2} c2 c3 c2}. FindChildNode checks the start
// node, then goes down through first children only (r, c1, g1, h), so c2 and g2 are never reached.
// FindSiblingNode checks the start node, then the following siblings, then the earlier ones: from
// c3, the c2 at index 3 is found before the one at index 1; from the second c2, c1 is reached
// going back. Attribute names must match whole and by case, and the first in list order wins.
INSTANTIATE_TEST_SUITE_P(
    Members, Lookups,
    ::testing::Values(LookupCase{"AttributeFirstOfTwo", 0, -1, "a", "1"},
                      LookupCase{"AttributeCaseSensitive", 0, -1, "name", ""},
                      LookupCase{"AttributeExactCase", 0, -1, "Name", "3"},
                      LookupCase{"AttributePrefixIsNoMatch", 0, -1, "Nam", ""},
                      LookupCase{"AttributeLongerIsNoMatch", 0, -1, "Names", ""},
                      LookupCase{"AttributeOnNodeWithout", 0, 0, "a", ""},
                      LookupCase{"ChildFindsNodeItself", 1, -1, "r", "r", -1},
                      LookupCase{"ChildFollowsFirstChildren", 1, -1, "h", "h"},
                      LookupCase{"ChildSkipsSecondChild", 1, -1, "c2", ""},
                      LookupCase{"ChildSkipsLaterGrandchild", 1, -1, "g2", ""},
                      LookupCase{"ChildEmptyName", 1, -1, "", ""},
                      LookupCase{"SiblingItselfFirst", 2, 1, "c2", "c2", 1},
                      LookupCase{"SiblingForward", 2, 0, "c2", "c2", 1},
                      LookupCase{"SiblingBackFromLast", 2, 3, "c1", "c1", 0},
                      LookupCase{"SiblingBackNearestFirst", 2, 3, "c2", "c2", 3},
                      LookupCase{"SiblingNearestBefore", 2, 2, "c2", "c2", 3},
                      LookupCase{"SiblingNeverChildren", 2, 0, "g1", ""},
                      LookupCase{"SiblingOfRootIsItself", 2, -1, "r", "r", -1}),
    [](const ::testing::TestParamInfo<LookupCase>& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------
// Freeing

TEST_F(MemberTest, FreeNodeOnFirstChildFreesTheWholeLevel) {
  // The first child, c1, whose level also holds c2, c3 and c2.
  XML_NODE* First = Root->child;
  Root->child = nullptr;  // cut it out, as a caller must
  // Freeing the first node of a level frees it and every following sibling with their subtrees.
  EXPECT_EQ(Table.XML_FreeNode(&Table, First), EFI_SUCCESS);
  // Only the root's own attributes and empty contents remain, and no children braces are printed.
  EXPECT_EQ(xmlref::PrintTree(Root), "r(a=\"1\" a=\"2\" Name=\"3\")=\"\"");
  Table.XML_FreeNode(&Table, Root);
  // So TearDown does not free Root a second time.
  Root = nullptr;
  EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
}

TEST_F(MemberTest, FreeAttributeFreesTheRestOfTheList) {
  // a="2", whose list goes on to Name="3".
  XML_ATTRIBUTE* Second = Root->attributes->next;
  // Detached first, so Root's list ends at a="1" and holds no pointer into freed blocks.
  Root->attributes->next = nullptr;
  EXPECT_EQ(Table.XML_FreeAttribute(&Table, Second), EFI_SUCCESS);
  // The first nine characters cover the name and the attribute list, so contents and children are
  // not compared.
  EXPECT_EQ(xmlref::PrintTree(Root).substr(0, 9), "r(a=\"1\")=");
}

// A tree built by hand far deeper than any parsed tree is freed without
// running out of stack.
TEST_F(XmlTest, FreeNodeHandlesAVeryDeepTree) {
  XML_NODE* Top = nullptr;
  ASSERT_EQ(Table.XML_CreateXMLNode(&Table, "n", &Top), EFI_SUCCESS);
  XML_NODE* Bottom = Top;
  // 200,000 more nodes, each the only child of the one before, linked by parent and child alone.
  // The result is a single chain 200,001 levels deep with no siblings.
  for (int I = 0; I < 200000; ++I) {
    XML_NODE* N = nullptr;
    ASSERT_EQ(Table.XML_CreateXMLNode(&Table, "n", &N), EFI_SUCCESS);
    N->parent = Bottom;
    Bottom->child = N;
    Bottom = N;
  }
  EXPECT_EQ(Table.XML_FreeNode(&Table, Top), EFI_SUCCESS);
  // Every node and name block has gone back to the pool.
  EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
}

// ---------------------------------------------------------------------------
// CreateXMLNode

TEST_F(XmlTest, CreateXmlNodeCopiesTheName) {
  // A writable array: changing it after the call shows that the node holds its own copy of the
  // name.
  char Name[] = "Component";
  XML_NODE* Node = nullptr;
  ASSERT_EQ(Table.XML_CreateXMLNode(&Table, Name, &Node), EFI_SUCCESS);
  Name[0] = 'X';
  EXPECT_STREQ(Node->name, "Component");
  EXPECT_EQ(Node->contents, nullptr);
  EXPECT_EQ(Node->attributes, nullptr);
  EXPECT_EQ(Node->parent, nullptr);
  EXPECT_EQ(Node->child, nullptr);
  EXPECT_EQ(Node->next, nullptr);
  EXPECT_EQ(Node->prev, nullptr);
  // Serialise writes the declaration in front, and the NULL contents give the self-closing form.
  EXPECT_EQ(Serialise(Node), "<?xml version=\"1.0\"?><Component/>");
  Table.XML_FreeNode(&Table, Node);
}

TEST_F(XmlTest, CreateXmlNodeSweep) {
  // Fails allocation N for N = 1, 2, ... until a run has no failed allocation.
  for (UINT64 N = 1;; ++N) {
    // Bounds the loop if the call never succeeds.
    ASSERT_LT(N, 100u);
    Sim.Pool().FailAt(N);
    // A non-null start value, so a failed call must set it back to NULL.
    XML_NODE* Node = reinterpret_cast<XML_NODE*>(1);
    EFI_STATUS Status = Table.XML_CreateXMLNode(&Table, "name", &Node);
    if (Status == EFI_SUCCESS) {
      Sim.Pool().FailAt(0);
      EXPECT_STREQ(Node->name, "name");
      Table.XML_FreeNode(&Table, Node);
      // CreateXMLNode allocates twice, so runs with N = 1 and N = 2 each fail one of those
      // allocations. N = 3 lies past the last allocation, so the first success comes at 3.
      EXPECT_EQ(N, 3u);  // the node and its name
      break;
    }
    ASSERT_EQ(Status, EFI_OUT_OF_RESOURCES);
    ASSERT_EQ(Node, nullptr);
    // Nothing stays allocated after a failure.
    ASSERT_EQ(Sim.Pool().LiveCount(), 0u);
  }
}

// ---------------------------------------------------------------------------
// Dump

TEST_F(XmlTest, DumpPrintsTheChainInTheDumpFormat) {
  std::string Text =
      std::string(kDecl) + "<r a=\"1\" b=\"2\">x <c>1</c> y<d></d><e k=\"v\"><f>2</f></e></r>";
  XML_NODE* Root = nullptr;
  ASSERT_EQ(Table.XML_ParseDoc(&Table, Text.c_str(), &Root), EFI_SUCCESS);
  // r keeps "x": the blank and "y" in front of d and e were dropped with them.
  EXPECT_EQ(Table.XML_DumpNode(&Table, Root), EFI_SUCCESS);
  // Each level is indented four more spaces and each line ends in \r\n. Attributes and children
  // get their own headings. d has empty contents and so gets no Content line.
  EXPECT_EQ(Sim.Console().OutUtf8(),
            "Name   : r\r\n"
            "Content: x\r\n"
            "Attributes:\r\n"
            "    Name   : a\r\n"
            "    Value  : 1\r\n"
            "    Name   : b\r\n"
            "    Value  : 2\r\n"
            "Children:\r\n"
            "    Name   : c\r\n"
            "    Content: 1\r\n"
            "    Name   : d\r\n"
            "    Name   : e\r\n"
            "    Attributes:\r\n"
            "        Name   : k\r\n"
            "        Value  : v\r\n"
            "    Children:\r\n"
            "        Name   : f\r\n"
            "        Content: 2\r\n");
  // A node passed in is printed with an empty indent, with its following
  // siblings; a node with empty contents gets no Content line.
  Sim.Console().Out().ClearTranscript();
  // Root->child is c, so this starts at d and also prints e, its following sibling, but never r or
  // c.
  EXPECT_EQ(Table.XML_DumpNode(&Table, Root->child->next), EFI_SUCCESS);
  EXPECT_EQ(Sim.Console().OutUtf8(),
            "Name   : d\r\n"
            "Name   : e\r\n"
            "Attributes:\r\n"
            "    Name   : k\r\n"
            "    Value  : v\r\n"
            "Children:\r\n"
            "    Name   : f\r\n"
            "    Content: 2\r\n");
  // Freed here because this test does not use MemberTest, whose TearDown frees its own Root.
  Table.XML_FreeNode(&Table, Root);
}

}  // namespace
