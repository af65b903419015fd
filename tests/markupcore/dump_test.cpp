// XML_DumpNode's console text at depth and for texts that hold line breaks,
// high bytes or NULL: exact transcripts, and the same text as printing each
// line with Print in the dump format.
#include <deque>
#include <string>

#include "support/print.h"
#include "tests/markupcore/xml_test.h"

namespace {

constexpr char kDecl[] = "<?xml version=\"1.0\"?>";

// A hand-built tree: nodes and attributes live in deques (stable addresses)
// and are linked as the parser links them; nothing is in the pool.
struct HandTree {
  std::deque<XML_NODE> Nodes;
  std::deque<XML_ATTRIBUTE> Attributes;

  XML_NODE* Add(XML_NODE* Parent, const char* Name, const char* Contents = nullptr) {
    XML_NODE& Node = Nodes.emplace_back();
    Node.name = const_cast<CHAR8*>(Name);
    Node.contents = const_cast<CHAR8*>(Contents);
    Node.parent = Parent;
    if (Parent != nullptr) {
      XML_NODE** Link = &Parent->child;
      XML_NODE* Prev = nullptr;
      while (*Link != nullptr) {
        Prev = *Link;
        Link = &(*Link)->next;
      }
      *Link = &Node;
      Node.prev = Prev;
    }
    return &Node;
  }
  void Attribute(XML_NODE* Node, const char* Name, const char* Value) {
    XML_ATTRIBUTE& A = Attributes.emplace_back();
    A.name = const_cast<CHAR8*>(Name);
    A.value = const_cast<CHAR8*>(Value);
    XML_ATTRIBUTE** Link = &Node->attributes;
    XML_ATTRIBUTE* Prev = nullptr;
    while (*Link != nullptr) {
      Prev = *Link;
      Link = &(*Link)->next;
    }
    *Link = &A;
    A.prev = Prev;
  }
  // A chain of Levels nodes, each the only child of the one before; the
  // innermost holds Contents.
  XML_NODE* Chain(UINTN Levels, const char* Contents) {
    XML_NODE* Root = nullptr;
    XML_NODE* Parent = nullptr;
    for (UINTN I = 0; I < Levels; ++I) {
      Parent = Add(Parent, "n", I + 1 == Levels ? Contents : "");
      if (Root == nullptr) Root = Parent;
    }
    return Root;
  }
};

// The dump format stated as one Print per line.
void PrintPerLine(const XML_NODE* Node, UINTN Level) {
  std::u16string Here(4 * std::min<UINTN>(Level, markupcore::kMaxDepth + 1), u' ');
  std::u16string Below(4 * std::min<UINTN>(Level + 1, markupcore::kMaxDepth + 1), u' ');
  for (; Node != nullptr; Node = Node->next) {
    Print(u"%sName   : %a\n", Here.c_str(), Node->name);
    if (Node->contents != nullptr && Node->contents[0] != '\0') {
      Print(u"%sContent: %a\n", Here.c_str(), Node->contents);
    }
    if (Node->attributes != nullptr) {
      Print(u"%sAttributes:\n", Here.c_str());
      for (const XML_ATTRIBUTE* A = Node->attributes; A != nullptr; A = A->next) {
        Print(u"%sName   : %a\n", Below.c_str(), A->name);
        Print(u"%sValue  : %a\n", Below.c_str(), A->value);
      }
    }
    if (Node->child != nullptr) {
      Print(u"%sChildren:\n", Here.c_str());
      PrintPerLine(Node->child, Level + 1);
    }
  }
}

class DumpTest : public XmlTest {
 protected:
  // The console text of XML_DumpNode on Node.
  std::u16string Dump(XML_NODE* Node) {
    Sim.Console().Out().ClearTranscript();
    EXPECT_EQ(Table.XML_DumpNode(&Table, Node), EFI_SUCCESS);
    std::u16string Text = Sim.Console().Out().Text();
    Sim.Console().Out().ClearTranscript();
    return Text;
  }
  std::u16string PrintedPerLine(const XML_NODE* Node) {
    Sim.Console().Out().ClearTranscript();
    PrintPerLine(Node, 0);
    std::u16string Text = Sim.Console().Out().Text();
    Sim.Console().Out().ClearTranscript();
    return Text;
  }
};

std::u16string Blanks(UINTN Count) {
  return std::u16string(Count, u' ');
}

std::u16string Wide(const std::string& Text) {
  return std::u16string(Text.begin(), Text.end());
}

// ---------------------------------------------------------------------------
// Depth: a parsed chain of Levels elements (e1x ... eNx, the innermost
// holding "t") prints each level four blanks further in, up to the deepest
// level the parser accepts.

class DumpDepth : public DumpTest, public ::testing::WithParamInterface<UINTN> {};

TEST_P(DumpDepth, EachLevelFourBlanksFurtherIn) {
  const UINTN Levels = GetParam();
  std::string Text = kDecl;
  for (UINTN I = 1; I <= Levels; ++I) Text += "<e" + std::to_string(I) + "x>";
  Text += "t";
  for (UINTN I = Levels; I >= 1; --I) Text += "</e" + std::to_string(I) + "x>";
  XML_NODE* Root = nullptr;
  ASSERT_EQ(Table.XML_ParseDoc(&Table, Text.c_str(), &Root), EFI_SUCCESS);

  std::u16string Expected;
  for (UINTN Level = 0; Level < Levels; ++Level) {
    Expected += Blanks(4 * Level) + u"Name   : e" + Wide(std::to_string(Level + 1)) + u"x\r\n";
    Expected += Blanks(4 * Level) + (Level + 1 == Levels ? u"Content: t\r\n" : u"Children:\r\n");
  }
  EXPECT_EQ(Dump(Root), Expected);
  Table.XML_FreeNode(&Table, Root);
}

INSTANTIATE_TEST_SUITE_P(Dump, DumpDepth, ::testing::Values(1, 2, 3, 129, markupcore::kMaxDepth));

TEST_F(DumpTest, AttributesOfADeepNodeAreOneLevelFurtherIn) {
  HandTree Tree;
  XML_NODE* Root = Tree.Chain(200, "deep");
  XML_NODE* Deepest = Root;
  while (Deepest->child != nullptr) Deepest = Deepest->child;
  Tree.Attribute(Deepest, "k", "v");
  Tree.Add(Deepest, "leaf");

  std::u16string Tail = Blanks(4 * 199) + u"Name   : n\r\n" + Blanks(4 * 199) +
                        u"Content: deep\r\n" + Blanks(4 * 199) + u"Attributes:\r\n" +
                        Blanks(4 * 200) + u"Name   : k\r\n" + Blanks(4 * 200) + u"Value  : v\r\n" +
                        Blanks(4 * 199) + u"Children:\r\n" + Blanks(4 * 200) + u"Name   : leaf\r\n";
  std::u16string Out = Dump(Root);
  ASSERT_GE(Out.size(), Tail.size());
  EXPECT_EQ(Out.substr(Out.size() - Tail.size()), Tail);
}

// A hand-built tree deeper than the parser's limit keeps the deepest indent.
TEST_F(DumpTest, IndentStopsGrowingBelowTheDeepestParsedLevel) {
  HandTree Tree;
  const UINTN Levels = markupcore::kMaxDepth + 40;
  XML_NODE* Root = Tree.Chain(Levels, "end");
  std::u16string Expected;
  for (UINTN Level = 0; Level < Levels; ++Level) {
    UINTN Indent = 4 * std::min<UINTN>(Level, markupcore::kMaxDepth + 1);
    Expected += Blanks(Indent) + u"Name   : n\r\n";
    Expected += Blanks(Indent) + (Level + 1 == Levels ? u"Content: end\r\n" : u"Children:\r\n");
  }
  EXPECT_EQ(Dump(Root), Expected);
}

// ---------------------------------------------------------------------------
// Texts: a line feed gets its carriage return unless one precedes it, bytes
// are widened one to one, NULL shows as "<null string>".

struct TextCase {
  const char* Label;
  const char* Name;
  const char* Contents;
  const char* Value;
  const char16_t* Expected;
};

class DumpTexts : public DumpTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(DumpTexts, PrintsTheTextAsPrintWould) {
  const TextCase& C = GetParam();
  HandTree Tree;
  XML_NODE* Root = Tree.Add(nullptr, C.Name, C.Contents);
  Tree.Attribute(Root, "a", C.Value);
  std::u16string Out = Dump(Root);
  EXPECT_EQ(Out, std::u16string(C.Expected));
  EXPECT_EQ(Out, PrintedPerLine(Root));
}

INSTANTIATE_TEST_SUITE_P(
    Dump, DumpTexts,
    ::testing::Values(
        TextCase{"plain", "r", "x", "1",
                 u"Name   : r\r\nContent: x\r\nAttributes:\r\n    Name   : a\r\n"
                 u"    Value  : 1\r\n"},
        TextCase{"line_feeds", "a\nb", "c\r\nd\n", "\r",
                 u"Name   : a\r\nb\r\nContent: c\r\nd\r\n\r\nAttributes:\r\n    Name   : a\r\n"
                 u"    Value  : \r\n"},
        TextCase{"high_bytes", "\xC4\xFF", "\x80", "\x7F\xA0",
                 u"Name   : \u00C4\u00FF\r\nContent: \u0080\r\nAttributes:\r\n"
                 u"    Name   : a\r\n    Value  : \u007F\u00A0\r\n"},
        TextCase{"null_texts", nullptr, nullptr, nullptr,
                 u"Name   : <null string>\r\nAttributes:\r\n    Name   : a\r\n"
                 u"    Value  : <null string>\r\n"}),
    [](const ::testing::TestParamInfo<TextCase>& Info) { return std::string(Info.param.Label); });

// Long texts with line breaks everywhere, at depth: the text goes out in
// pieces, and a carriage return at the end of one piece still counts for a
// line feed at the start of the next.
TEST_F(DumpTest, LongTextsAtDepthMatchOnePrintPerLine) {
  HandTree Tree;
  std::deque<std::string> Texts;
  XML_NODE* Root = Tree.Chain(60, "");
  XML_NODE* Node = Root;
  for (UINTN Level = 0; Node != nullptr; ++Level, Node = Node->child) {
    std::string& Text = Texts.emplace_back();
    for (UINTN I = 0; I < 40 + 37 * Level; ++I) {
      Text += char('a' + I % 26);
      if (I % (3 + Level % 11) == 0) Text += (I + Level) % 3 == 0 ? "\r" : "\n";
    }
    Node->contents = Text.data();
    if (Level % 5 == 0) Tree.Attribute(Node, Text.c_str() + Level % 7, Text.c_str());
    if (Level % 9 == 0) Tree.Add(Node, "\r\n\r");
  }
  std::u16string Out = Dump(Root);
  EXPECT_GT(Out.size(), 50000u);
  EXPECT_EQ(Out, PrintedPerLine(Root));
}

TEST_F(DumpTest, ANodeInsideATreePrintsItsFollowingSiblingsAtTheTop) {
  std::string Text = std::string(kDecl) + "<r><a><b>1</b></a><c k=\"v\"/><d>2</d></r>";
  XML_NODE* Root = nullptr;
  ASSERT_EQ(Table.XML_ParseDoc(&Table, Text.c_str(), &Root), EFI_SUCCESS);
  EXPECT_EQ(Dump(Root->child->next),
            u"Name   : c\r\nAttributes:\r\n    Name   : k\r\n    Value  : v\r\n"
            u"Name   : d\r\nContent: 2\r\n");
  EXPECT_EQ(Dump(Root), PrintedPerLine(Root));
  Table.XML_FreeNode(&Table, Root);
}

}  // namespace
