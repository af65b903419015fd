// Nesting limit, large documents, running out of memory at every allocation.
#include <string>

#include "tests/markupcore/xml_test.h"

namespace {

constexpr char kDecl[] = "<?xml version=\"1.0\"?>";

// Levels elements nested in each other (names e1x, e2x...: no name is a
// prefix of another), the innermost holding Inner.
std::string Nested(UINTN Levels, const std::string& Inner = "t") {
  std::string Text = kDecl;
  for (UINTN I = 1; I <= Levels; ++I) Text += "<e" + std::to_string(I) + "x>";
  Text += Inner;
  for (UINTN I = Levels; I >= 1; --I) Text += "</e" + std::to_string(I) + "x>";
  return Text;
}

// A setup-style document: Components with Attributes, with line breaks and
// indentation between elements, and the odd comment.
std::string SetupDocument(UINTN Components) {
  std::string Text = std::string(kDecl) + "\n<SystemConfiguration Model=\"R1\">\n";
  for (UINTN I = 0; I < Components; ++I) {
    Text += "  <Component FQDD=\"NIC.Slot." + std::to_string(I) + "\">\n";
    if (I % 7 == 0) Text += "    <!-- slot " + std::to_string(I) + " -->\n";
    for (int A = 0; A < 3; ++A) {
      Text += "    <Attribute Name=\"Attr" + std::to_string(A) + "\">" + std::to_string(I * A) +
              "</Attribute>\n";
    }
    Text += "  </Component>\n";
  }
  Text += "</SystemConfiguration>\n";
  return Text;
}

UINTN Depth(const XML_NODE* Node) {
  UINTN Deepest = 0;
  for (; Node != nullptr; Node = Node->next) {
    UINTN Below = 1 + Depth(Node->child);
    if (Below > Deepest) Deepest = Below;
  }
  return Deepest;
}

// ---------------------------------------------------------------------------
// Depth: the root is level 1; kMaxDepth levels are accepted, one more is not.

struct DepthCase {
  UINTN Levels;
  bool Accepted;
};

class DepthLimit : public XmlTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(DepthLimit, AcceptsUpToTheLimit) {
  const DepthCase& C = GetParam();
  std::string Text = Nested(C.Levels);
  XML_NODE* Root = reinterpret_cast<XML_NODE*>(1);
  EFI_STATUS Status = Table.XML_ParseDoc(&Table, Text.c_str(), &Root);
  if (C.Accepted) {
    ASSERT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(Depth(Root), C.Levels);
    // The whole tree goes back to text and is freed.
    std::string Out = Serialise(Root);
    EXPECT_EQ(Out, Text);
    Table.XML_DumpNode(&Table, Root);
    Table.XML_FreeNode(&Table, Root);
  } else {
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Root, nullptr);
  }
  EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Limits, DepthLimit,
                         ::testing::Values(DepthCase{1, true}, DepthCase{255, true},
                                           DepthCase{256, true}, DepthCase{257, false},
                                           DepthCase{5000, false}),
                         [](const ::testing::TestParamInfo<DepthCase>& Info) {
                           return "Levels" + std::to_string(Info.param.Levels);
                         });

// A 257th level that cannot be cut (no close tag) makes no node: accepted.
TEST_F(XmlTest, UncuttableElementBelowTheLimitIsNoLevel) {
  std::string Text = Nested(256, "<deeper>no close tag");
  XML_NODE* Root = nullptr;
  ASSERT_EQ(Table.XML_ParseDoc(&Table, Text.c_str(), &Root), EFI_SUCCESS);
  EXPECT_EQ(Depth(Root), 256u);
  Table.XML_FreeNode(&Table, Root);
}

// The reference (no limit) agrees up to the limit.
TEST_F(XmlTest, DeepTreeMatchesTheReference) {
  std::string Text = Nested(255, "x <a/> y");
  EXPECT_EQ(Parse(Text.c_str(), false), xmlref::PrintTree(xmlref::ParseDoc(Text.c_str())));
}

// Deep documents through the cutting algorithm, which looks for each
// element's close tag anew at every level: the same tree as the reference,
// whatever the names share and wherever close tags of other levels stand.
struct DeepCase {
  const char* Label;
  std::string Text;
};

class DeepCutting : public XmlTest, public ::testing::WithParamInterface<DeepCase> {};

TEST_P(DeepCutting, GivesTheReferenceTree) {
  const DeepCase& C = GetParam();
  std::string Printed;
  ParseBothWays(C.Text.c_str(), false, markupcore::kMaxDepth, &Printed);
  EXPECT_EQ(Printed, xmlref::PrintTree(xmlref::ParseDoc(C.Text.c_str())));
  EXPECT_NE(Printed, "(none)");
}

std::string Repeated(const std::string& Piece, UINTN Count) {
  std::string Out;
  for (UINTN I = 0; I < Count; ++I) Out += Piece;
  return Out;
}

// Names a, aa, aaa, ...: each open tag is found by prefix at every level.
std::string PrefixNames(UINTN Levels) {
  std::string Text = kDecl;
  for (UINTN I = 1; I <= Levels; ++I) Text += "<" + std::string(I, 'a') + ">";
  Text += "t";
  for (UINTN I = Levels; I >= 1; --I) Text += "</" + std::string(I, 'a') + ">";
  return Text;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, DeepCutting,
    ::testing::Values(
        DeepCase{"DistinctNames", Nested(markupcore::kMaxDepth)},
        DeepCase{"SameName",
                 std::string(kDecl) + Repeated("<a>", 200) + "t" + Repeated("</a>", 200)},
        DeepCase{"PrefixNames", PrefixNames(120)},
        DeepCase{"StrayCloseTagsInside", Nested(150, "x</e7x> <!--</e3x>--> </e150 x>y")},
        DeepCase{"SiblingsAtEveryLevel", Nested(100, Repeated("<e5x>s</e5x> \n", 30) + "<e1x/>")}),
    [](const ::testing::TestParamInfo<DeepCase>& Info) { return std::string(Info.param.Label); });

// ---------------------------------------------------------------------------
// Many siblings

TEST_F(XmlTest, FiveThousandSiblingsParseSerialiseAndFree) {
  std::string Body;
  for (int I = 0; I < 5000; ++I) Body += "<item n=\"" + std::to_string(I) + "\">v</item>";
  std::string Text = std::string(kDecl) + "<list>" + Body + "</list>";
  XML_NODE* Root = nullptr;
  ASSERT_EQ(Table.XML_ParseDoc(&Table, Text.c_str(), &Root), EFI_SUCCESS);
  UINTN Count = 0;
  XML_NODE* Last = nullptr;
  for (XML_NODE* N = Root->child; N != nullptr; N = N->next) {
    ++Count;
    Last = N;
  }
  EXPECT_EQ(Count, 5000u);
  ASSERT_NE(Last, nullptr);
  EXPECT_STREQ(Last->attributes->value, "4999");
  XML_NODE* First = nullptr;
  ASSERT_EQ(Table.XML_FindSiblingNode(&Table, Last, "item", &First), EFI_SUCCESS);
  EXPECT_EQ(First, Last);
  EXPECT_EQ(Serialise(Root), Text);
  Table.XML_FreeNode(&Table, Root);
  EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
}

// Indented documents accumulate the blanks and line breaks between siblings
// in front of the work text; a comment stays there too. This document holds
// 20,000 components in about 2.4 MB; how fast it parses is the benchmark's
// to measure (bench/markupcore_bench.cpp, BM_Markupcore_Parse_LargeIndented).
TEST_F(XmlTest, LargeIndentedDocumentParses) {
  std::string Text = SetupDocument(20000);
  XML_NODE* Root = nullptr;
  ASSERT_EQ(Table.XML_ParseDoc(&Table, Text.c_str(), &Root), EFI_SUCCESS);
  UINTN Count = 0;
  for (XML_NODE* N = Root->child; N != nullptr; N = N->next) ++Count;
  EXPECT_EQ(Count, 20000u);
  Table.XML_FreeNode(&Table, Root);
}

TEST_F(XmlTest, SetupDocumentMatchesTheReference) {
  std::string Text = SetupDocument(60);
  EXPECT_EQ(Parse(Text.c_str(), false), xmlref::PrintTree(xmlref::ParseDoc(Text.c_str())));
}

// ---------------------------------------------------------------------------
// The allocation sweep: fail allocation 1, 2, ... until the call succeeds.
// Each failure gives EFI_OUT_OF_RESOURCES, a NULL OUT argument and an empty
// pool.

class ParseSweep : public XmlTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ParseSweep, EveryFailedAllocationGivesNoTree) {
  const std::string& Text = GetParam();
  const std::string Expected = Parse(Text.data());
  ASSERT_NE(Expected, "(none)");
  for (UINT64 N = 1;; ++N) {
    ASSERT_LT(N, 100000u);
    Sim.Pool().FailAt(N);
    XML_NODE* Root = reinterpret_cast<XML_NODE*>(1);
    EFI_STATUS Status = Table.XML_ParseDoc(&Table, Text.data(), &Root);
    if (Status == EFI_SUCCESS) {
      Sim.Pool().FailAt(0);
      EXPECT_EQ(xmlref::PrintTree(Root), Expected);
      Table.XML_FreeNode(&Table, Root);
      EXPECT_GT(N, 1u);
      break;
    }
    ASSERT_EQ(Status, EFI_OUT_OF_RESOURCES) << "allocation " << N;
    ASSERT_EQ(Root, nullptr) << "allocation " << N;
    ASSERT_EQ(Sim.Pool().LiveCount(), 0u) << "allocation " << N;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ParseSweep,
    ::testing::Values(
        std::string(kDecl) + "<r a=\"1\" b=\"&amp;\">x <c d=\"2\">1</c> y<e/><f></f></r>",
        // Comments kept in front of the work text, and an element cut out of
        // it, use the leftover's own buffers.
        std::string(kDecl) + "<r><!--c--> <a>1</a> <b>2</b> <![CDATA[z]]> <c>3</c></r>",
        std::string(kDecl) + "<r><!-- <ab x=\"1\"> --><a>1</a><b>2</b></r>",
        // A name that repeats its first character uses a prefix table.
        std::string(kDecl) +
            "<r><![CDATA[<<<<<<<<<<<<<<<<<<<<]]><<<<<<<<<<<<<<<<<<<<x>t</<<<<<<<<<<<<<<<<<<<x></r>",
        Utf16(std::string(kDecl) + "<r><a x=\"1\">t</a></r>", true),
        Utf16(std::string(kDecl) + "<r><a x=\"1\">t</a></r>", false)));

}  // namespace
