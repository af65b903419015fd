// The one-pass parse and its fallback: for every document the driver's
// parse gives the tree of the cutting algorithm (and of the reference
// parser), made of the same pool blocks in the same order, whichever
// algorithm took it; the documents the one-pass parse cannot prove it reads
// exactly go to the cutting algorithm.
#include <random>
#include <string>
#include <vector>

#include "tests/markupcore/xml_test.h"

namespace {

using markupcore::ParsePath;

// Doc puts this in front of every body. Rows that leave it out, such as NoDeclaration, expect the
// cutting algorithm.
constexpr char kDecl[] = "<?xml version=\"1.0\"?>";

// One table row: the document, the algorithm ParseBothWays must report, and the depth limit it is
// given. MaxDepth stays kMaxDepth unless a row sets it. Only rows at that default are also
// compared with the reference parser, which has no depth limit.
struct PathCase {
  const char* Name;
  std::string Text;
  ParsePath Path;
  UINTN MaxDepth = markupcore::kMaxDepth;
};

// kDecl decays to const char*, so this is the standard operator+ of a C string and a std::string:
// the declaration followed by Body unchanged.
std::string Doc(const std::string& Body) {
  return kDecl + Body;
}

// Levels elements e1x ... eNx nested in each other, Inner in the innermost:
// more names open at once than a small table of names has places.
std::string Chain(int Levels, const std::string& Inner) {
  // For Levels 2 and Inner "t" the body is <e1x><e2x>t</e2x></e1x>. Each name ends in x right
  // after its number, so no name is a prefix of another; Doc then adds the declaration in front.
  std::string Text;
  for (int I = 1; I <= Levels; ++I) Text += "<e" + std::to_string(I) + "x>";
  Text += Inner;
  for (int I = Levels; I >= 1; --I) Text += "</e" + std::to_string(I) + "x>";
  return Doc(Text);
}

// A function-local static, built on the first call and reused. AtTheDepthLimit and TooDeep hold
// the same three-level text (a, b, c) but expect different paths because their limits are 3 and 2.
// ManyNamesOpen and SameNameDeepAmongMany differ only in what the innermost element holds, where
// an inner e3x reuses a name that is already open.
const std::vector<PathCase>& PathTable() {
  static const std::vector<PathCase> Table = {
      // Shapes the one-pass parse takes.
      {"SetupShape",
       Doc("\n<S M=\"x\">\n  <C F=\"1\">\n    <!-- a -->\n    <G N=\"p\">\n      <A "
           "N=\"s\">on</A>\n"
           "      <A N=\"t\">7</A>\n    </G>\n  </C>\n</S>\n"),
       ParsePath::OnePass},
      {"CommentBeforeRoot", Doc("\n<!-- c -->\n<r>t</r>"), ParsePath::OnePass},
      {"TextAroundChildren", Doc("<r> x <a>1</a> yy <b>2</b>z</r>"), ParsePath::OnePass},
      {"ChildAtBothEnds", Doc("<r><a>1</a>mid<b>2</b></r>"), ParsePath::OnePass},
      {"OneCharacterAfterLastChild", Doc("<r>x <a>1</a>y</r>"), ParsePath::OnePass},
      {"TrimRunsIntoTheNextText", Doc("<r>\t<a>1</a> \t x<b>2</b>\t\t y</r>"), ParsePath::OnePass},
      {"SelfClosingDropsWhatStoodInFront", Doc("<r> text <!--c--> <a/> \t after </r>"),
       ParsePath::OnePass},
      {"CommentKeptAcrossCuts", Doc("<r><!--c--> <a>1</a> <b>2</b> end</r>"), ParsePath::OnePass},
      {"CommentAfterLastChild", Doc("<r><a>1</a> <!--c--></r>"), ParsePath::OnePass},
      {"SelfClosingInsideSameName", Doc("<a><a/>x</a>"), ParsePath::OnePass},
      {"PrefixNames", Doc("<r><ab>1</ab><a>2</a><abc/></r>"), ParsePath::OnePass},
      {"DroppedAttributeList", Doc("<r a='1' b=\"2\"><c d=\"x\" e>t</c></r>"), ParsePath::OnePass},
      {"TextAfterRoot", Doc("<r>t</r> trailing <x>"), ParsePath::OnePass},
      {"GtInText", Doc("<r>a > b<c>1</c></r>"), ParsePath::OnePass},
      {"LineBreakInName", Doc("<r><a\n>1</a\n></r>"), ParsePath::OnePass},
      {"AtTheDepthLimit", Doc("<a><b><c/></b></a>"), ParsePath::OnePass, 3},
      {"ManyNamesOpen", Chain(200, "t"), ParsePath::OnePass},
      {"ManyNamesOpenThenSiblingsOfOneName", Chain(150, "<e7y>1</e7y><e7y>2</e7y>"),
       ParsePath::OnePass},

      // Shapes that go to the cutting algorithm.
      {"Cdata", Doc("<r><![CDATA[x]]><a>1</a></r>"), ParsePath::Cutting},
      {"ProcessingInstruction", Doc("<r><a>1</a><?pi x?><b>2</b></r>"), ParsePath::Cutting},
      {"DoctypeBeforeRoot", Doc("<!DOCTYPE r><r>t</r>"), ParsePath::Cutting},
      {"CommentHoldingLt", Doc("<r><!-- <a> --><a>1</a></r>"), ParsePath::Cutting},
      {"SecondComment", Doc("<r><!--1--><a>1</a><!--2--></r>"), ParsePath::Cutting},
      {"CommentLosingItsGt", Doc("<r><a>1</a><!--c--><b>2</b><c>3</c></r>"), ParsePath::Cutting},
      {"CommentLosingItsGtLater", Doc("<r><!--c-->x<a>1</a><b>2</b></r>"), ParsePath::Cutting},
      {"UnterminatedComment", Doc("<r><!--c <a>1</a></r>"), ParsePath::Cutting},
      {"NestedSameName", Doc("<a><a>t</a></a>"), ParsePath::Cutting},
      {"SameNameDeeper", Doc("<a><b><a>t</a></b></a>"), ParsePath::Cutting},
      {"SameNameDeepAmongMany", Chain(150, "<e3x>t</e3x>"), ParsePath::Cutting},
      {"SameNameAmongManyAfterSiblings",
       Chain(150, "<e9y>1</e9y><e9y><e140x/><e77x>t</e77x></e9y>"), ParsePath::Cutting},
      {"StrayCloseTag", Doc("<r></b></r>"), ParsePath::Cutting},
      {"CloseTagWithBlank", Doc("<r><a>1</a ></r>"), ParsePath::Cutting},
      {"UnclosedElement", Doc("<r><a>1</r>"), ParsePath::Cutting},
      {"UnclosedRoot", Doc("<r>t"), ParsePath::Cutting},
      {"LtInsideTag", Doc("<r><a x=\"<\">1</a></r>"), ParsePath::Cutting},
      {"EmptyName", Doc("<r><>1</></r>"), ParsePath::Cutting},
      {"BlankLeftAtContentsEnd", Doc("<r><a>1</a>x\t \t</r>"), ParsePath::Cutting},
      {"NoDeclaration", "<r>t</r>", ParsePath::Cutting},
      {"TooDeep", Doc("<a><b><c/></b></a>"), ParsePath::Cutting, 2},
  };
  return Table;
}

class PathCases : public XmlTest, public ::testing::WithParamInterface<PathCase> {};

// Three parses of one row must all report the row's path: the 8-bit text without decoding, the
// same text with decoding, and the big-endian UTF-16 form (false gives the FE FF mark). Only the
// first parse hands back the printed tree.
TEST_P(PathCases, TakesItsPathAndGivesTheCuttingTree) {
  const PathCase& C = GetParam();
  std::string Printed;
  EXPECT_EQ(ParseBothWays(C.Text.c_str(), false, C.MaxDepth, &Printed), C.Path);
  // The reference has no depth limit, so its tree is only comparable for rows run at kMaxDepth;
  // TooDeep, at limit 2, is left out.
  if (C.MaxDepth == markupcore::kMaxDepth) {
    EXPECT_EQ(Printed, xmlref::PrintTree(xmlref::ParseDoc(C.Text.c_str())));
  }
  EXPECT_EQ(ParseBothWays(C.Text.c_str(), true, C.MaxDepth), C.Path);
  // A UTF-16 text is read as its 8-bit form, by the same algorithm.
  EXPECT_EQ(ParseBothWays(Utf16(C.Text, false).data(), false, C.MaxDepth), C.Path);
}

// The row names become the test names, so each must be unique and usable as a gtest name.
INSTANTIATE_TEST_SUITE_P(Documents, PathCases, ::testing::ValuesIn(PathTable()),
                         [](const ::testing::TestParamInfo<PathCase>& Info) {
                           return std::string(Info.param.Name);
                         });

// ---------------------------------------------------------------------------
// Generated documents: element trees with every separator the trims and
// cuts treat apart, comments, prefix names and now and then a shape the
// one-pass parse leaves to the cutting algorithm, and single-byte mutations.

class Generator {
 public:
  // With a fixed seed, every run produces the same documents, so a failing text can be reproduced.
  explicit Generator(unsigned Seed) : Random_(Seed) {}

  // Each text is the declaration, sometimes a line break and a comment before the root, one root
  // element, and sometimes a trailing line break. About a quarter of the texts then get one byte
  // erased or inserted anywhere, declaration included.
  std::string Document() {
    std::string Text = kDecl;
    if (Chance(30)) Text += "\n";
    if (Chance(10)) Text += "<!-- head -->\n";
    Element(Text, 1);
    if (Chance(20)) Text += "\n";
    if (Chance(25)) Mutate(Text);
    return Text;
  }

 private:
  // True for Percent of the 100 possible remainders, so Chance(25) holds about one time in four.
  bool Chance(unsigned Percent) { return Random_() % 100 < Percent; }
  // The array reference lets N be deduced, so each table's size comes from its initialiser.
  template <typename T, size_t N>
  const T& Pick(const T (&Items)[N]) {
    return Items[Random_() % N];
  }

  // The root is Depth 1, and from Depth 4 on the child count is zero, so a tree has at most four
  // element levels. Otherwise an element is self-closing a quarter of the time, written as "/>" or
  // " />".
  void Element(std::string& Text, int Depth) {
    static const char* const kNames[] = {"a", "ab", "b", "Attribute", "G"};
    // The two empty entries make "no attributes" the likeliest pick. Single quotes, an entity in a
    // value and a stray " /" inside the open tag give the attribute shapes the parse cases treat
    // differently.
    static const char* const kAttributes[] = {
        "", "", " N=\"v\"", " N=\"v\" M=\"w\"", " N='v'", " N=\"a&amp;b\"", " /"};
    std::string Name = Pick(kNames);
    Text += "<" + Name + Pick(kAttributes);
    if (Depth > 4 || Chance(25)) {
      Text += Chance(50) ? "/>" : " />";
      return;
    }
    Text += ">";
    // Zero to three children while Depth is at most 3.
    int Children = Depth > 3 ? 0 : int(Random_() % 4);
    // A separator right after the open tag and after each child puts text in front of, between and
    // behind the children, where the trims act.
    Separator(Text);
    for (int I = 0; I < Children; ++I) {
      if (Chance(8)) Text += "<!--c-->";
      if (Chance(5)) Rare(Text);
      Element(Text, Depth + 1);
      Separator(Text);
    }
    Text += "</" + Name + ">";
  }

  void Separator(std::string& Text) {
    // Blanks, tabs and line breaks in several orders, one- and two-character texts, and an entity.
    // "\n" appears twice, so it is picked twice as often as the others.
    static const char* const kTexts[] = {"",   " ",  "\n",    "\n  ",  "\t",     " \t ",
                                         "x",  "xy", " z ",   "\t\tq", "q \t",   "&lt;",
                                         "e ", "\n", "\n\n ", "  ",    " \t \t", "ab"};
    Text += Pick(kTexts);
  }

  void Rare(std::string& Text) {
    // Compare the Cdata, ProcessingInstruction, StrayCloseTag and CommentHoldingLt rows, which
    // expect the cutting algorithm. A plain comment can also become a second comment in its
    // element, and "<a" is an open tag without '>'.
    static const char* const kShapes[] = {"<![CDATA[c]]>", "<?p?>",    "</ab>",
                                          "<!--<a>-->",    "<!--c-->", "<a"};
    Text += Pick(kShapes);
  }

  void Mutate(std::string& Text) {
    // The text always starts with kDecl, so size() is never zero and the modulo is defined.
    size_t At = Random_() % Text.size();
    static const char kBytes[] = {'<', '>', '/', ' ', '\t', '!', '-', '"'};
    if (Chance(50)) {
      Text.erase(At, 1);
    } else {
      Text.insert(At, 1, Pick(kBytes));
    }
  }

  // The C++ standard fixes mt19937's output for a given seed, so the documents are the same with
  // every library.
  std::mt19937 Random_;
};

TEST_F(XmlTest, GeneratedDocumentsGiveTheSameTreesBothWays) {
  Generator Make(25);
  // Index 0 counts documents that took the one-pass parse, index 1 those that took the cutting
  // algorithm.
  int Taken[2] = {0, 0};
  for (int I = 0; I < 1500; ++I) {
    std::string Text = Make.Document();
    std::string Printed;
    ParsePath Path = ParseBothWays(Text.c_str(), false, markupcore::kMaxDepth, &Printed);
    ++Taken[Path == ParsePath::OnePass ? 0 : 1];
    // HasFailure also sees non-fatal failures recorded during ParseBothWays. The loop therefore
    // stops at the first document that caused any failure and prints that text.
    ASSERT_EQ(Printed, xmlref::PrintTree(xmlref::ParseDoc(Text.c_str()))) << Text;
    if (HasFailure()) {
      ADD_FAILURE() << Text;
      return;
    }
  }
  // The generator reaches both algorithms.
  EXPECT_GT(Taken[0], 0);
  // Both counts above zero show that this seed exercises each algorithm; a generator change that
  // reached only one would fail here.
  EXPECT_GT(Taken[1], 0);
}

}  // namespace
