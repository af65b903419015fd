// XML_NodeToXML: exact texts, large trees, running out of memory.
#include <string>
#include <vector>

#include "tests/markupcore/xml_test.h"

namespace {

constexpr char kDecl[] = "<?xml version=\"1.0\"?>";

// Builds trees from pool blocks as the service's users do.
class TreeBuilder {
 public:
  explicit TreeBuilder(NORV_XML_PROTOCOL* Xml) : Xml_(Xml) {}

  // The node comes from the table's own XML_CreateXMLNode. Contents, when given, are a pool copy
  // like the tree's other strings. A null Contents leaves the field as the create call set it.
  XML_NODE* Node(const char* Name, const char* Contents = nullptr) {
    XML_NODE* N = nullptr;
    EXPECT_EQ(Xml_->XML_CreateXMLNode(Xml_, Name, &N), EFI_SUCCESS);
    if (Contents != nullptr) N->contents = Copy(Contents);
    return N;
  }
  // The block is one byte longer than the text, to hold the terminating zero. An empty text gives
  // a one-byte block holding only that zero.
  static CHAR8* Copy(const std::string& Text) {
    return static_cast<CHAR8*>(AllocateCopyPool(Text.size() + 1, Text.c_str()));
  }
  static void Attribute(XML_NODE* N, const char* Name, const char* Value) {
    // The attribute is zeroed, so its next link starts as null. It is added at the end of the
    // node's list, so attributes keep the order of the calls; AttributesInListOrder relies on
    // this.
    auto* A = static_cast<XML_ATTRIBUTE*>(AllocateZeroPool(sizeof(XML_ATTRIBUTE)));
    A->name = Copy(Name);
    A->value = Copy(Value);
    // Link walks to the last null next field, while Prev follows the last attribute so that the
    // new one's prev points back to it.
    XML_ATTRIBUTE** Link = &N->attributes;
    XML_ATTRIBUTE* Prev = nullptr;
    while (*Link != nullptr) {
      Prev = *Link;
      Link = &(*Link)->next;
    }
    A->prev = Prev;
    *Link = A;
  }
  // Works like Attribute but on the child chain, and also sets the parent link, so children are
  // written in the order they were added.
  static void AddChild(XML_NODE* Parent, XML_NODE* Child) {
    Child->parent = Parent;
    XML_NODE** Link = &Parent->child;
    XML_NODE* Prev = nullptr;
    while (*Link != nullptr) {
      Prev = *Link;
      Link = &(*Link)->next;
    }
    Child->prev = Prev;
    *Link = Child;
  }
  // Appends after the last node of First's chain, and the new node shares First's parent.
  static void AddSibling(XML_NODE* First, XML_NODE* Sibling) {
    XML_NODE* Last = First;
    while (Last->next != nullptr) Last = Last->next;
    Last->next = Sibling;
    Sibling->prev = Last;
    Sibling->parent = First->parent;
  }

 private:
  NORV_XML_PROTOCOL* Xml_;
};

// One row of the table: Build makes the tree and returns its root, which the test frees after
// comparing.
struct SerialiseCase {
  const char* Name;
  XML_NODE* (*Build)(TreeBuilder&);
  const char* Expected;  // after the declaration
};

// Built once on first call. The captureless lambdas convert to the Build function pointers.
const std::vector<SerialiseCase>& SerialiseTable() {
  static const std::vector<SerialiseCase> Table = {
      {"LoneNodeSelfCloses", [](TreeBuilder& B) { return B.Node("a"); }, "<a/>"},
      {"AttributeAndChild",
       [](TreeBuilder& B) {
         XML_NODE* A = B.Node("a");
         TreeBuilder::Attribute(A, "x", "1");
         TreeBuilder::AddChild(A, B.Node("b", "t"));
         return A;
       },
       "<a x=\"1\"><b>t</b></a>"},
      {"ChildWinsOverContents",
       [](TreeBuilder& B) {
         XML_NODE* A = B.Node("a", "ignored");
         TreeBuilder::AddChild(A, B.Node("b"));
         return A;
       },
       "<a><b/></a>"},
      {"EmptyContents", [](TreeBuilder& B) { return B.Node("a", ""); }, "<a></a>"},
      {"SiblingsAtTopLevel",
       [](TreeBuilder& B) {
         XML_NODE* A = B.Node("a", "1");
         TreeBuilder::AddSibling(A, B.Node("b"));
         TreeBuilder::AddSibling(A, B.Node("c", "3"));
         return A;
       },
       "<a>1</a><b/><c>3</c>"},
      {"AttributesInListOrder",
       [](TreeBuilder& B) {
         XML_NODE* A = B.Node("a");
         TreeBuilder::Attribute(A, "z", "1");
         TreeBuilder::Attribute(A, "y", "");
         TreeBuilder::Attribute(A, "x", "3");
         return A;
       },
       "<a z=\"1\" y=\"\" x=\"3\"/>"},
      {"NamesAreNotEscaped", [](TreeBuilder& B) { return B.Node("a&b", "x&y"); },
       "<a&b>x&amp;y</a&b>"},
      {"ValuesAndContentsEscaped",
       [](TreeBuilder& B) {
         XML_NODE* A = B.Node("a", "<\"&'>");
         TreeBuilder::Attribute(A, "v", "<\"&'>");
         return A;
       },
       "<a v=\"&lt;&quot;&amp;'&gt;\">&lt;&quot;&amp;'&gt;</a>"},
      {"NestedLevels",
       [](TreeBuilder& B) {
         XML_NODE* R = B.Node("r");
         XML_NODE* C = B.Node("c");
         TreeBuilder::AddChild(R, C);
         TreeBuilder::AddChild(C, B.Node("d", "1"));
         TreeBuilder::AddChild(C, B.Node("e", "2"));
         TreeBuilder::AddChild(R, B.Node("f"));
         return R;
       },
       "<r><c><d>1</d><e>2</e></c><f/></r>"},
  };
  return Table;
}

// Each row of SerialiseTable runs as its own test case, with the row's Name as the test name.
class SerialiseCases : public XmlTest, public ::testing::WithParamInterface<SerialiseCase> {};

TEST_P(SerialiseCases, WritesTheExactText) {
  TreeBuilder B(&Table);
  XML_NODE* Root = GetParam().Build(B);
  EXPECT_EQ(Serialise(Root), std::string(kDecl) + GetParam().Expected);
  Table.XML_FreeNode(&Table, Root);
}

INSTANTIATE_TEST_SUITE_P(Serialiser, SerialiseCases, ::testing::ValuesIn(SerialiseTable()),
                         [](const ::testing::TestParamInfo<SerialiseCase>& Info) {
                           return std::string(Info.param.Name);
                         });

TEST_F(XmlTest, DeclarationIsTwentyOneCharacters) {
  EXPECT_EQ(std::string(kDecl).size(), 21u);
}

TEST_F(XmlTest, TreeOverFourKilobytesIsWrittenWhole) {
  TreeBuilder B(&Table);
  XML_NODE* Root = B.Node("list");
  std::string Expected = std::string(kDecl) + "<list>";
  const std::string Long(1000, 'x');
  for (int I = 0; I < 20; ++I) {
    XML_NODE* Item = B.Node("item", Long.c_str());
    TreeBuilder::Attribute(Item, "n", std::to_string(I).c_str());
    TreeBuilder::AddChild(Root, Item);
    Expected += "<item n=\"" + std::to_string(I) + "\">" + Long + "</item>";
  }
  Expected += "</list>";
  ASSERT_GT(Expected.size(), 4096u * 4);
  std::string Text = Serialise(Root);
  // The size is compared first, so that a text cut short shows up as a length mismatch.
  EXPECT_EQ(Text.size(), Expected.size());
  EXPECT_EQ(Text, Expected);
  Table.XML_FreeNode(&Table, Root);
}

// Names are copied in pieces whose size depends on their length (short
// ones byte by byte, then two overlapping fixed-size copies, long ones in
// one copy): every length across those bounds is written exactly, as the
// first and the last child.
TEST_F(XmlTest, NamesOfEveryShortLengthAreWrittenExactly) {
  // Lengths 1 to 24 give the names "a", "ab", … up to 24 letters ending in 'x'. Each name is used
  // as the element name, the attribute name, the attribute value and both children's names.
  for (UINTN Length = 1; Length <= 24; ++Length) {
    SCOPED_TRACE(Length);
    std::string Name;
    for (UINTN I = 0; I < Length; ++I) Name += char('a' + I);
    TreeBuilder B(&Table);
    XML_NODE* Root = B.Node(Name.c_str());
    TreeBuilder::Attribute(Root, Name.c_str(), Name.c_str());
    TreeBuilder::AddChild(Root, B.Node(Name.c_str(), "1"));
    TreeBuilder::AddChild(Root, B.Node(Name.c_str()));
    const std::string Open = "<" + Name;
    EXPECT_EQ(Serialise(Root), std::string(kDecl) + Open + " " + Name + "=\"" + Name + "\">" +
                                   Open + ">1</" + Name + ">" + Open + "/></" + Name + ">");
    Table.XML_FreeNode(&Table, Root);
  }
}

// Parsing the text of a parsed tree gives the same tree when the document
// has no quirks in it.
TEST_F(XmlTest, ParsedTreeWritesBackToTheSameTree) {
  // The entities in the f element are stored decoded, so an exact match also shows that the
  // serialiser escapes < and > back into them.
  std::string Text =
      std::string(kDecl) + "<r a=\"1\"><c n=\"x\"><d>1</d><e/></c><f>&lt;t&gt;</f><g></g></r>";
  XML_NODE* Root = nullptr;
  ASSERT_EQ(Table.XML_ParseDoc(&Table, Text.c_str(), &Root), EFI_SUCCESS);
  std::string Out = Serialise(Root);
  EXPECT_EQ(Out, Text);
  // Parsing the written text again must give the same printed tree as the first parse.
  EXPECT_EQ(Parse(Out.c_str()), xmlref::PrintTree(Root));
  Table.XML_FreeNode(&Table, Root);
}

TEST_F(XmlTest, NodeToXmlSweep) {
  XML_NODE* Root = nullptr;
  std::string Text = std::string(kDecl) + "<r a=\"1\"><c>1</c><d/></r>";
  ASSERT_EQ(Table.XML_ParseDoc(&Table, Text.c_str(), &Root), EFI_SUCCESS);
  UINTN Baseline = Sim.Pool().LiveCount();
  // Each pass moves the pool's failure point N one further, until a call succeeds. The bound of
  // 1000 passes stops the loop if no call ever succeeds.
  for (UINT64 N = 1;; ++N) {
    ASSERT_LT(N, 1000u);
    Sim.Pool().FailAt(N);
    // The non-null starting value shows that a failing call sets Out to null itself.
    CHAR8* Out = reinterpret_cast<CHAR8*>(1);
    EFI_STATUS Status = Table.XML_NodeToXML(&Table, Root, &Out);
    if (Status == EFI_SUCCESS) {
      // Failures are switched off before the text is compared and freed.
      Sim.Pool().FailAt(0);
      EXPECT_EQ(std::string(Out), Text);
      FreePool(Out);
      break;
    }
    ASSERT_EQ(Status, EFI_OUT_OF_RESOURCES);
    ASSERT_EQ(Out, nullptr);
    // After every failed call, the number of live pool blocks equals the count before the sweep.
    ASSERT_EQ(Sim.Pool().LiveCount(), Baseline);
  }
  // The tree is never changed.
  EXPECT_EQ(xmlref::PrintTree(Root), "r(a=\"1\")=\"\"{c=\"1\" d}");
  Table.XML_FreeNode(&Table, Root);
}

}  // namespace
