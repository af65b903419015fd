// Entity decoding in contents and attribute values, and escaping in the
// serialiser, so that texts survive a round trip.
#include <string>
#include <vector>

#include "tests/markupcore/xml_test.h"

namespace {

// Every parsed document starts with this declaration.
constexpr char kDecl[] = "<?xml version=\"1.0\"?>";

// In is the raw text and Out the text after one decoding pass.
struct DecodeCase {
  const char* Name;
  std::string In;
  std::string Out;
};

// The named entities and valid character references become UTF-8; for example, &#x20AC; gives the
// three bytes E2 82 AC. Zero, values above 0x10FFFF, surrogates, a missing ';', missing or bad
// digits, a capital X and unknown names are left untouched. Decoding is a single pass, so
// "&amp;lt;" ends as "&lt;".
const std::vector<DecodeCase>& DecodeTable() {
  static const std::vector<DecodeCase> Table = {
      {"Plain", "plain text", "plain text"},
      {"Empty", "", ""},
      {"FiveNamed", "&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
      {"Decimal", "&#65;&#0066;", "AB"},
      {"Hex", "&#x43;&#x4a;&#x4A;", "CJJ"},
      {"TwoByteUtf8", "&#233;", "\xC3\xA9"},
      {"ThreeByteUtf8", "&#x20AC;", "\xE2\x82\xAC"},
      {"FourByteUtf8", "&#x1F600;", "\xF0\x9F\x98\x80"},
      {"Largest", "&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"DecodedOnce", "&amp;lt;", "&lt;"},
      {"Zero", "&#0;", "&#0;"},
      {"AboveUnicode", "&#x110000;", "&#x110000;"},
      {"HugeDecimal", "&#99999999999999999999;", "&#99999999999999999999;"},
      {"Surrogate", "&#xD800;&#57343;", "&#xD800;&#57343;"},
      {"NoSemicolon", "&#65 &amp", "&#65 &amp"},
      {"NoDigits", "&#;&#x;", "&#;&#x;"},
      {"BadDigit", "&#12a;&#xG1;", "&#12a;&#xG1;"},
      {"CapitalX", "&#X41;", "&#X41;"},
      {"UnknownName", "&nbsp;&AMP;", "&nbsp;&AMP;"},
      {"LoneAmpersand", "a & b &", "a & b &"},
      {"AtTheEnd", "x&lt;", "x<"},
      {"CutShort", "&lt", "&lt"},
  };
  // The table is built once, on the first call.
  return Table;
}

class DecodeCases : public XmlTest, public ::testing::WithParamInterface<DecodeCase> {};

// Decoding shortens the text in place, for example "&amp;" from five bytes to one. The check reads
// c_str(), so DecodeEntities must put a NUL at the new length, or the old tail would still show.
TEST_P(DecodeCases, DecodesInPlace) {
  const DecodeCase& C = GetParam();
  std::string Buffer = C.In + '\0';
  // The length is in bytes: the nine-byte "&#x1F600;" returns 4.
  UINTN Length = markupcore::DecodeEntities(Buffer.data(), C.In.size());
  EXPECT_EQ(std::string(Buffer.c_str()), C.Out);
  EXPECT_EQ(Length, C.Out.size());
}

// The same input serves as an attribute value and as element contents, and both must decode to the
// same Out.
TEST_P(DecodeCases, DecodesContentsAndValues) {
  const DecodeCase& C = GetParam();
  std::string Text = std::string(kDecl) + "<r><a v=\"" + C.In + "\">" + C.In + "</a></r>";
  XML_NODE* Root = nullptr;
  ASSERT_EQ(Table.XML_ParseDoc(&Table, Text.c_str(), &Root), EFI_SUCCESS);
  ASSERT_NE(Root->child, nullptr);
  EXPECT_EQ(std::string(Root->child->contents), C.Out);
  ASSERT_NE(Root->child->attributes, nullptr);
  EXPECT_EQ(std::string(Root->child->attributes->value), C.Out);
  Table.XML_FreeNode(&Table, Root);
}

// Each instance is named after its case's Name.
INSTANTIATE_TEST_SUITE_P(Entities, DecodeCases, ::testing::ValuesIn(DecodeTable()),
                         [](const ::testing::TestParamInfo<DecodeCase>& Info) {
                           return std::string(Info.param.Name);
                         });

// Body follows kDecl. Expected is Parse's compact form: name="contents", attributes in
// parentheses, children in braces.
struct TreeCase {
  const char* Name;
  std::string Body;
  const char* Expected;
};

class EncodedMarkup : public XmlTest, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(EncodedMarkup, StaysText) {
  const TreeCase& C = GetParam();
  EXPECT_EQ(Parse((kDecl + C.Body).c_str()), C.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Entities, EncodedMarkup,
    ::testing::Values(
        // Contents are decoded after the children were cut from them.
        TreeCase{"EncodedElementIsNoChild", "<r>&lt;b&gt;1&lt;/b&gt;</r>", "r=\"<b>1</b>\""},
        TreeCase{"ChildContentsDecodedLast", "<r><b>&lt;c/&gt;</b></r>", "r=\"\"{b=\"<c/>\"}"},
        TreeCase{"LeftoverDecoded", "<r>a &amp; <b>1</b> &lt;c</r>", "r=\"a & <c\"{b=\"1\"}"},
        // Names are never decoded.
        TreeCase{"ElementName", "<a&amp;b/>", "a&amp;b"},
        TreeCase{"AttributeName", "<r x&amp;=\"&amp;\"/>", "r(x&amp;=\"&\")"},
        // An encoded quote does not end a value.
        TreeCase{"QuoteInValue", "<r v=\"say &quot;hi&quot;\"/>", "r(v=\"say \\\"hi\\\"\")"}),
    [](const ::testing::TestParamInfo<TreeCase>& Info) { return std::string(Info.param.Name); });

// A tree whose texts hold every character that needs escaping reads back as
// it was after a round trip.
TEST_F(XmlTest, EscapedTextsSurviveARoundTrip) {
  // Hostile holds each of < > & " ' and text that already looks like entity references.
  const std::string Hostile = "a<b>&c\"d'e &amp; &#65;";
  XML_NODE* Root = nullptr;
  // The tree is built from pool memory so that XML_FreeNode can release it like a parsed one.
  ASSERT_EQ(Table.XML_CreateXMLNode(&Table, "r", &Root), EFI_SUCCESS);
  XML_NODE* Child = nullptr;
  ASSERT_EQ(Table.XML_CreateXMLNode(&Table, "c", &Child), EFI_SUCCESS);
  Root->child = Child;
  Child->parent = Root;
  Child->contents = static_cast<CHAR8*>(AllocateCopyPool(Hostile.size() + 1, Hostile.c_str()));
  auto* Attribute = static_cast<XML_ATTRIBUTE*>(AllocateZeroPool(sizeof(XML_ATTRIBUTE)));
  Attribute->name = static_cast<CHAR8*>(AllocateCopyPool(2, "v"));
  Attribute->value = static_cast<CHAR8*>(AllocateCopyPool(Hostile.size() + 1, Hostile.c_str()));
  Child->attributes = Attribute;

  // The serialiser escapes <, >, & and " but leaves ' as it is. The existing "&amp;" becomes
  // "&amp;amp;", so one decoding pass on reading gives Hostile back.
  std::string Text = Serialise(Root);
  EXPECT_EQ(Text,
            "<?xml version=\"1.0\"?><r><c v=\"a&lt;b&gt;&amp;c&quot;d'e &amp;amp; &amp;#65;\">"
            "a&lt;b&gt;&amp;c&quot;d'e &amp;amp; &amp;#65;</c></r>");
  XML_NODE* Again = nullptr;
  ASSERT_EQ(Table.XML_ParseDoc(&Table, Text.c_str(), &Again), EFI_SUCCESS);
  ASSERT_NE(Again->child, nullptr);
  EXPECT_EQ(std::string(Again->child->contents), Hostile);
  EXPECT_EQ(std::string(Again->child->attributes->value), Hostile);
  Table.XML_FreeNode(&Table, Again);
  // Each tree is freed on its own; the reparsed tree shares no memory with the hand-built one.
  Table.XML_FreeNode(&Table, Root);
}

}  // namespace
