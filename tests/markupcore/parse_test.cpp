// The parser's results, quirks included, checked against the printed form of
// the expected tree and against the reference (quadratic) parser.
#include <string>
#include <vector>

#include "tests/markupcore/xml_test.h"

namespace {

// Most rows add this through Doc; rows that test its absence or a variant write their text out in
// full.
constexpr char kDecl[] = "<?xml version=\"1.0\"?>";

// One row: a name, the input text and the tree printed by xmlref::PrintTree. A printed node is its
// name, its attributes in parentheses, ="contents" when contents is not NULL, then its children in
// braces. For example, r(a="1")="x y"{b="1"} is r with attribute a, contents x y and child b.
// Quotes, blanks and control characters inside are escaped with a backslash.
struct Case {
  const char* Name;
  std::string Text;
  const char* Expected;  // printed tree, "(none)" for no tree
};

// Doc("") is the declaration alone, and the DeclarationAlone row expects no tree from it.
std::string Doc(const std::string& Body) {
  return kDecl + Body;
}

// Built once, on the first call. Self-closing and empty elements differ only in contents: <a/>
// prints as a (NULL contents), <a></a> as a="" (empty contents).
const std::vector<Case>& Cases() {
  static const std::vector<Case> Table = {
      // The declaration and what follows it.
      {"DeclarationAlone", Doc(""), "(none)"},
      {"LeadingBlank", " " + Doc("<r/>"), "(none)"},
      {"Utf8ByteOrderMark", "\xEF\xBB\xBF" + Doc("<r/>"), "(none)"},
      {"NoDeclaration", "<r>t</r>", "(none)"},
      {"DeclarationWithoutGt", "<?xml version", "(none)"},
      {"ShortestDeclaration", "<?xml><r>t</r>", "r=\"t\""},
      {"Empty", "", "(none)"},
      {"TextWithoutElement", Doc("hello"), "(none)"},
      {"OpenTagWithoutGt", Doc("<r"), "(none)"},

      // Attributes.
      {"TwoAttributesInOrder", Doc("<a x=\"1\" y=\"2\">t</a>"), "a(x=\"1\" y=\"2\")=\"t\""},
      {"BlankBeforeGt", Doc("<a x=\"1\" y=\"2\" >t</a>"), "a(x=\"1\" y=\"2\")=\"t\""},
      {"BlankBeforeSlashGt", Doc("<r><a x=\"1\" y=\"2\" /></r>"), "r=\"\"{a(x=\"1\" y=\"2\")}"},
      {"SelfClosingWithAttributes", Doc("<r><a x=\"1\" y=\"2\"/></r>"),
       "r=\"\"{a(x=\"1\" y=\"2\")}"},
      {"SingleQuotedDropsList", Doc("<a y=\"0\" x='1'>t</a>"), "a=\"t\""},
      {"WordWithoutEqualsDropsList", Doc("<a x=\"1\" y=\"2\" z>t</a>"), "a=\"t\""},
      {"GtInsideValueDropsList", Doc("<r a=\"x>y\">t</r>"), "r=\"y\\\">t\""},
      {"BlankBeforeEqualsStaysInName", Doc("<r a =\"1\"/>"), "r(a\\ =\"1\")"},
      {"NoBlankBetweenAttributes", Doc("<r a=\"1\"b=\"2\"/>"), "r(a=\"1\" b=\"2\")"},
      {"ShortAttributeText", Doc("<r x>t</r>"), "r=\"t\""},
      {"SlashThenAttribute", Doc("<r/ a=\"1\">"), "r(a=\"1\")"},
      {"OnlyBlanksTabsSlashes", Doc("<r> \t / \t/>"), "r"},
      {"EqualsWithoutQuotes", Doc("<r a=1>t</r>"), "r=\"t\""},
      {"QuoteSearchRunsPastBlank", Doc("<r a=1 b=\"2\">t</r>"), "r(a=\"2\")=\"t\""},
      {"EmptyAttributeName", Doc("<r =\"1\"/>"), "r(=\"1\")"},
      {"UnclosedValueDropsList", Doc("<r a=\"1>t</r>"), "r=\"t\""},

      // Contents.
      {"SelfClosingHasNullContents", Doc("<r><a/></r>"), "r=\"\"{a}"},
      {"EmptyElementHasEmptyContents", Doc("<r><a></a></r>"), "r=\"\"{a=\"\"}"},
      {"RootSelfClosing", Doc("<r/>"), "r"},
      {"RootWithoutCloseTag", Doc("<r>t"), "r"},
      {"TextAroundChildWithBlanks", Doc("<r a=\"1\">x <b>1</b> y</r>"),
       "r(a=\"1\")=\"x y\"{b=\"1\"}"},
      {"TextAroundChildWithoutBlanks", Doc("<r>x<b>1</b>y</r>"), "r=\"\"{b=\"1\"}"},
      {"TwoCharactersAroundChild", Doc("<r>tt<a>1</a>uu</r>"), "r=\"tuu\"{a=\"1\"}"},
      {"TrimKeepsTabBehindBlankBehindTab", Doc("<r>\t \tx\t \t</r>"), "r=\"\\tx\\t\""},
      {"TrimKeepsLineBreaks", Doc("<r>\n  <a>1</a>\n  <b>2</b>\n</r>"),
       "r=\"\\n \\n\"{a=\"1\" b=\"2\"}"},
      {"LineBreaksAroundSelfClosing", Doc("<r>\n<a/>\n</r>"), "r=\"\\n\"{a}"},
      {"NestedSameNameEndsAtFirstClose", Doc("<a><a>t</a></a>"), "a=\"<a>t\""},
      {"PrefixMatchOfLongerName", Doc("<r><ab>1</ab><a>2</a></r>"), "r=\"\"{ab=\"1\" a=\"2\"}"},
      {"Grandchildren", Doc("<r><a><b><c>1</c></b></a></r>"), "r=\"\"{a=\"\"{b=\"\"{c=\"1\"}}}"},

      // Names.
      {"LineBreakAfterNameEndsLevel", Doc("<r><a\nx=\"1\">t</a><b>2</b></r>"),
       "r=\"<a\\nx=\\\"1\\\">t</a><b>2</b>\""},
      {"LineBreakAfterRootName", Doc("<a\nx=\"1\">t</a>"), "a\\nx\\=\\\"1\\\""},
      {"TabDoesNotEndName", Doc("<r><a\tx=\"1\">t</a></r>"), "r=\"<a\\tx=\\\"1\\\">t</a>\""},
      {"StrayCloseTagEndsLevel", Doc("<r></b></r>"), "r=\"</b>\""},
      {"PrefixedNameIsPlainName", Doc("<r><ns:a>1</ns:a></r>"), "r=\"\"{ns:a=\"1\"}"},

      // Comments, CDATA and processing instructions.
      {"CommentBeforeSelfClosingIsDropped", Doc("<r><!--c--><b/></r>"), "r=\"\"{b}"},
      {"CommentAfterElementStays", Doc("<r><b/><!--c--></r>"), "r=\"<!--c-->\"{b}"},
      {"CommentHoldingLongerOpenTag", Doc("<r><!-- <ab> --><a>1</a></r>"),
       "r=\"<!--\"{a=\"--><a>1\"}"},
      {"ProcessingInstructionEndsLevel", Doc("<r><b>1</b><?pi x?><c>2</c></r>"),
       "r=\"<?pi x?><c>2</c>\"{b=\"1\"}"},
      {"SecondCommentEndsLevel", Doc("<r><b>1</b><!--one--><!--two--><c>2</c></r>"),
       "r=\"<!--one--><!--two--><c>2</c>\"{b=\"1\"}"},
      {"CdataThenCommentSkipped", Doc("<r><![CDATA[x]]><!--c--><a>1</a></r>"),
       "r=\"<![CDATA[x]]><!--c--\"{a=\"1\"}"},
      {"CommentThenCdataNotSkipped", Doc("<r><!--c--><![CDATA[x]]><a>1</a></r>"),
       "r=\"<!--c--><![CDATA[x]]><a>1</a>\""},
      {"UnterminatedComment", Doc("<r><!--c<a>1</a></r>"), "r=\"<!--c<a>1</a>\""},
      {"CommentBeforeRoot", Doc("<!--c--><r>t</r>"), "r=\"t\""},
      {"CommentLosesGtThenLaterCommentEnds",
       Doc("<r><b>1</b><!--one--><c>2</c><!--two--><d>3</d></r>"),
       "r=\"<!--one--<!--two--\"{b=\"1\" c=\"2\" d=\"3\"}"},

      // Markup that the quirks leave in front of the work text, and searches
      // that run across its end.
      {"OpenTagInCommentThenNoCommentEnd", Doc("<r><!-- <ab x=\"1\"> --><a>1</a><b>2</b></r>"),
       "r=\"<!--<b>2</b>\"{a(b\\ x=\"1\")=\"--><a>1\"}"},
      {"CommentAndCdataKeptInFront",
       Doc("<r><!--c--> <a>1</a> <b>2</b> <![CDATA[z]]> <c>3</c></r>"),
       "r=\"<!--c--> <![CDATA[z]]> <c>3</c>\"{a=\"1\" b=\"2\"}"},
      {"ElementCutFromComment", Doc("<r><!--<a>1</a>--> <a>2</a> tail</r>"),
       "r=\"<!---> tail\"{a=\"1\" a=\"2\"}"},
      {"CommentKeptBeforeNestedChild", Doc("<r><!--x--> <b><c>1</c></b> <d/> e</r>"),
       "r=\" e\"{b=\"\"{c=\"1\"} d}"},
      {"CloseTagOneByteShortOfTheEnd", Doc("<r><a>1</a></r"), "r"},
      {"CloseTagEndsTheText", Doc("<r><!--c--> <a>1</a> <b>2</b></r>"),
       "r=\"<!--c-->\"{a=\"1\" b=\"2\"}"},
      {"CloseTagLongerThanTheRangeLeft", Doc("<r><!--<long>1</long>--> <long>2</lo</r>"),
       "r=\"<!---> <long>2</lo\"{long=\"1\"}"},
      {"LongNameRepeatingLt",
       Doc("<r><![CDATA[<<<<<<<<<<<<<<<<<<<<]]><<<<<<<<<<<<<<<<<<<<x>t</<<<<<<<<<<<<<<<<<<<x></r>"),
       "r=\"<![CDATA[<<<<<<<<<<<<<<<<<<<<]]\"{<<<<<<<<<<<<<<<<<<<x=\"t\"}"},

      // Hostile shapes.
      {"OnlyLt", Doc("<"), "(none)"},
      {"EmptyName", Doc("<>t</>"), "=\"t\""},
      {"CloseTagBeforeOpenTagGt", Doc("<a </a> >x"), "a"},
      {"ManyLt", Doc("<r><<<<<</r>"), "r=\"<<<<<\""},

      // Close tags: only a "</" whose text up to the next '>' is the name
      // closes; a slash or blank in that text, a missing '>', or a close tag
      // before the open tag's '>' does not.
      {"CloseTagHoldingSlash", Doc("<r><a>1</a/>2</a></r>"), "r=\"\"{a=\"2\"{}}"},
      {"CloseTagHoldingBlank", Doc("<r><a>1</a >2</a></r>"), "r=\"\"{a=\"1</a >2\"}"},
      {"CloseTagWithoutGtAtEnd", Doc("<r><a>1</a"), "r"},
      {"CloseTagNameHoldingLt", Doc("<r><a<b>1</a<b></r>"), "r=\"\"{a<b=\"1\"}"},
      {"CloseTagInsideOpenTag", Doc("<r><a x=\"</a>\">1</a></r>"), "r=\"<a x=\\\"</a>\\\">1</a>\""},
      // A close tag kept in front of the work text (whole, or running on
      // into the rest of the document) still comes first.
      {"CloseTagKeptInFront", Doc("<r><!--</b>--> <a>1</a> <b>2</b></r>"),
       "r=\"<!--</b>--> <b>2</b>\"{a=\"1\"}"},
      {"CloseTagRunningOnFromTheFront", Doc("<r><!--</bX<b>1</b>>--> <b>2</b></r>"),
       "r=\"<!--</b>--> <b>2</b>\"{b=\"1\"}"},
      {"CloseTagsOfOtherNamesCrossed", Doc("<r><a>x</b></a><b>y</a></b></r>"),
       "r=\"\"{a=\"x</b>\" b=\"y</a>\"}"},
  };
  return Table;
}

class ParseCases : public XmlTest, public ::testing::WithParamInterface<Case> {};

// The reference is checked first, with a label in the failure message, so a wrong row can be told
// apart from a driver difference. Then the driver is checked with and without entity decoding.
TEST_P(ParseCases, GivesTheExpectedTree) {
  const Case& C = GetParam();
  EXPECT_EQ(xmlref::PrintTree(xmlref::ParseDoc(C.Text.c_str())), C.Expected) << "reference";
  EXPECT_EQ(Parse(C.Text.c_str(), /*Decode=*/false), C.Expected);
  // None of these texts holds an entity: decoding changes nothing.
  EXPECT_EQ(Parse(C.Text.c_str(), /*Decode=*/true), C.Expected);
}

// The checks live in ParseBothWays itself, and its returned path is ignored here. It runs on the
// plain text, with decoding, and on the little-endian UTF-16 form.
TEST_P(ParseCases, OnePassAndCuttingGiveTheSameBlocks) {
  const Case& C = GetParam();
  ParseBothWays(C.Text.c_str());
  ParseBothWays(C.Text.c_str(), /*Decode=*/true);
  ParseBothWays(Utf16(C.Text, true).data());
}

TEST_P(ParseCases, Utf16GivesTheSameTree) {
  const Case& C = GetParam();
  // true writes the FF FE mark and false writes FE FF, as the failure labels show.
  for (bool Little : {true, false}) {
    std::string Wide = Utf16(C.Text, Little);
    EXPECT_EQ(Parse(Wide.data(), false), C.Expected) << (Little ? "FF FE" : "FE FF");
  }
}

INSTANTIATE_TEST_SUITE_P(Quirks, ParseCases, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& Info) {
                           return std::string(Info.param.Name);
                         });

// ---------------------------------------------------------------------------
// UTF-16

TEST_F(XmlTest, Utf16KeepsOnlyTheLowByteOfEachUnit) {
  // U+0472 and U+0441 are 'r' and 'A' with a high byte: the high byte goes.
  std::string Text = Doc("<r>A</r>");
  // Both byte orders must drop the same 0x04 high byte.
  for (bool Little : {true, false}) {
    EXPECT_EQ(Parse(Utf16(Text, Little, 0x04).data(), false), "r=\"A\"");
  }
}

TEST_F(XmlTest, Utf16EndsAtAZeroLowByte) {
  // A unit whose low byte is zero (U+0100) ends the 8-bit text there.
  std::string Text = "\xFF\xFE";
  for (char C : Doc("<r>ab")) {
    Text += C;
    Text += '\0';
  }
  // The explicit length of 2 is needed: as a C string, "\x00\x01" ends at its first byte and would
  // add nothing.
  Text += std::string("\x00\x01", 2);  // U+0100
  for (char C : std::string("cd</r>")) {
    Text += C;
    Text += '\0';
  }
  // A zero unit ends the UTF-16 text.
  Text += std::string(2, '\0');
  EXPECT_EQ(Parse(Text.data()), "r");
  // The reference reads UTF-16 the same way and agrees.
  EXPECT_EQ(xmlref::PrintTree(xmlref::ParseDoc(Text.data())), "r");
}

TEST_F(XmlTest, Utf16MarkAloneGivesNoTree) {
  // The length 4 keeps the embedded zeros. After the mark the text is empty, so there is no
  // declaration and no tree.
  EXPECT_EQ(Parse(std::string("\xFF\xFE\0\0", 4).data()), "(none)");
  EXPECT_EQ(Parse(std::string("\xFE\xFF\0\0", 4).data()), "(none)");
}

TEST_F(XmlTest, ParseLeavesTheTextUnchanged) {
  // Parse uses its default here, which decodes: &amp; in the attribute and &lt; in b's contents
  // come back as & and <, and r's contents are trimmed to x y.
  std::string Text = Doc("<r a=\"&amp;\"> x <b>&lt;1</b> y </r>");
  std::string Copy = Text;
  EXPECT_EQ(Parse(Text.c_str()), "r(a=\"&\")=\"x y\"{b=\"<1\"}");
  // The input must read exactly as before, so decoded values cannot have been written into it.
  EXPECT_EQ(Text, Copy);
}

}  // namespace
