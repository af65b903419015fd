// The reference (quadratic) markupcore parser, step by step (see reference.h).
//
// Where the parser's steps leave a case open (one that cannot happen in the
// documents it serves, or one that would read memory it should not), the
// choice made here is marked "Gap:" and the driver's parser makes the same
// choice.
#include "tests/markupcore_reference/reference.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace xmlref {

namespace {
constexpr size_t npos = std::string::npos;
}

// Removes, at both ends of Text[*Begin, *End), a run of blanks, then a run
// of tabs, then a run of blanks again. Line breaks are never removed.
void trimBounds(std::string_view Text, size_t* Begin, size_t* End) {
  size_t B = *Begin;
  size_t E = *End;
  while (B < E && Text[B] == ' ') ++B;
  while (B < E && Text[B] == '\t') ++B;
  while (B < E && Text[B] == ' ') ++B;
  while (E > B && Text[E - 1] == ' ') --E;
  while (E > B && Text[E - 1] == '\t') --E;
  while (E > B && Text[E - 1] == ' ') --E;
  *Begin = B;
  *End = E;
}

// trimBounds on the whole text.
std::string trimSpaces(const std::string& Text) {
  size_t Begin = 0;
  size_t End = Text.size();
  trimBounds(Text, &Begin, &End);
  return Text.substr(Begin, End - Begin);
}

std::string unicodeToAscii(const void* Text) {
  const auto* Bytes = static_cast<const unsigned char*>(Text);
  bool Little = Bytes[0] == 0xFF && Bytes[1] == 0xFE;
  bool Big = Bytes[0] == 0xFE && Bytes[1] == 0xFF;
  if (!Little && !Big) return std::string(reinterpret_cast<const char*>(Bytes));
  // Count the code units after the mark up to a zero unit, then keep the
  // low-order byte of each one.
  size_t Units = 0;
  while (Bytes[2 + 2 * Units] != 0 || Bytes[3 + 2 * Units] != 0) ++Units;
  std::string Copy(Units, '\0');
  for (size_t I = 0; I < Units; ++I) Copy[I] = char(Bytes[2 + 2 * I + (Little ? 0 : 1)]);
  // The copy is used as an 8-bit text: it ends at its first zero byte.
  return std::string(Copy.c_str());
}

std::optional<std::string> getNodeName(const std::string& Text) {
  size_t Lt = Text.find('<');
  if (Lt == npos) return std::nullopt;
  if (Text.compare(Lt + 1, 3, "![C") == 0) {
    size_t End = Text.find("]]>", Lt);
    if (End == npos) return std::nullopt;
    Lt = Text.find('<', End);
    if (Lt == npos) return std::nullopt;
  }
  if (Text.compare(Lt + 1, 3, "!--") == 0) {
    size_t End = Text.find("-->", Lt);
    if (End == npos) return std::nullopt;
    Lt = Text.find('<', End);
    if (Lt == npos) return std::nullopt;
  }
  size_t Start = Lt + 1;
  size_t Gt = Text.find('>', Start);
  if (Gt == npos) return std::nullopt;
  size_t End = Gt;
  size_t Slash = Text.find('/', Start);
  if (Slash < End) End = Slash;
  size_t Blank = Text.find(' ', Start);
  if (Blank < End) End = Blank;
  return Text.substr(Start, End - Start);
}

namespace {

// The steps below look for the open tag once and share it; a close tag is
// looked for only where its place decides the result. Texts are trimmed
// and cut in place: the parser's steps stay as they are, without a copy for
// each of them.

// Text.find(Head + Name + Tail), a plain search as the standard library's
// find is: the pattern is built in a buffer kept from call to call and
// each position is compared byte by byte, without a memcmp call (under the
// fuzzer every memcmp is also fed to its comparison tables, and this search
// makes one for every tag it passes) and without coverage feedback of its
// own (like the standard library's functions, see
// fuzz/template_coverage_ignore.txt).
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
size_t
findTag(const std::string& Text, const char* Head, const std::string& Name, const char* Tail) {
  static std::string Pattern;
  Pattern.assign(Head);
  Pattern += Name;
  Pattern += Tail;
  size_t Length = Pattern.size();
  if (Length > Text.size()) return npos;
  const char* Bytes = Text.data();
  const char* Want = Pattern.data();
  size_t Last = Text.size() - Length;
  for (size_t At = 0; At <= Last; ++At) {
    if (Bytes[At] != Want[0]) continue;
    size_t I = 1;
    while (I < Length && Bytes[At + I] == Want[I]) ++I;
    if (I == Length) return At;
  }
  return npos;
}

// trimSpaces(Text.substr(Begin, End - Begin)).
std::string trimmedCopy(const std::string& Text, size_t Begin, size_t End) {
  trimBounds(Text, &Begin, &End);
  return Text.substr(Begin, End - Begin);
}

// Text = trimSpaces(Text).
void trimInPlace(std::string& Text) {
  size_t Begin = 0;
  size_t End = Text.size();
  trimBounds(Text, &Begin, &End);
  Text.erase(End);
  Text.erase(0, Begin);
}

std::optional<std::string> contentsAt(const std::string& Text, size_t Open,
                                      const std::string& Name) {
  if (Open == npos) return std::nullopt;
  // Gap: an open tag without any '>' after it has no contents.
  size_t Gt = Text.find('>', Open + 1 + Name.size());
  if (Gt == npos) return std::nullopt;
  if (Text[Gt - 1] == '/') return std::nullopt;
  size_t Close = findTag(Text, "</", Name, ">");
  if (Close == npos) return std::nullopt;
  // Gap: a close tag that comes before the open tag's '>' gives no contents.
  if (Close < Gt + 1) return std::nullopt;
  return trimmedCopy(Text, Gt + 1, Close);
}

std::vector<RefAttribute> attributesAt(const std::string& Text, size_t Open,
                                       const std::string& Name) {
  if (Open == npos) return {};
  size_t From = Open + 1 + Name.size();
  // Gap: an open tag without any '>' after it has no attributes.
  size_t Gt = Text.find('>', From);
  if (Gt == npos) return {};
  // Rest is the unread part of the attribute text, [Begin, End).
  std::string_view Rest(Text.data() + From, Gt - From);
  if (Rest.size() < 3) return {};
  std::vector<RefAttribute> List;
  for (;;) {
    size_t Begin = 0;
    size_t End = Rest.size();
    trimBounds(Rest, &Begin, &End);
    Rest = Rest.substr(Begin, End - Begin);
    if (Rest.empty()) return List;
    if (Rest[0] == '/') {
      Rest = Rest.substr(1);
      if (Rest.empty()) return List;
      continue;
    }
    size_t Equals = Rest.find('=');
    if (Equals == npos) return {};
    size_t Quote = Rest.find('"', Equals + 1);
    if (Quote == npos) return {};
    size_t EndQuote = Rest.find('"', Quote + 1);
    if (EndQuote == npos) return {};
    RefAttribute Attribute;
    Attribute.Name = std::string(Rest.substr(0, Equals));
    Attribute.Value = std::string(Rest.substr(Quote + 1, EndQuote - Quote - 1));
    List.push_back(std::move(Attribute));
    Rest = Rest.substr(EndQuote + 1);
    if (Rest.empty()) return List;
  }
}

}  // namespace

std::optional<std::string> getNodeContents(const std::string& Text, const std::string& Name) {
  return contentsAt(Text, findTag(Text, "<", Name, ""), Name);
}

std::vector<RefAttribute> parseAttributes(const std::string& Text, const std::string& Name) {
  return attributesAt(Text, findTag(Text, "<", Name, ""), Name);
}

namespace {

struct CutResult {
  bool Cut = false;
  std::optional<std::string> Contents;
};

// Cuts the element whose open tag is at Open (the first "<" + Name): the
// work text becomes the text before it without its last character, then
// the text after it when that is at least two characters long, trimmed.
CutResult cutNode(std::string& Work, size_t Open, const std::string& Name) {
  if (Open == npos) return {};
  // Gap: an open tag without any '>' after it cannot be cut.
  size_t Gt = Work.find('>', Open + 1 + Name.size());
  if (Gt == npos) return {};
  if (Work[Gt - 1] == '/') {
    Work.erase(0, Gt + 1);
    return {true, std::nullopt};
  }
  size_t Close = findTag(Work, "</", Name, ">");
  if (Close != npos && Close > Gt) {
    CutResult Result{true, trimmedCopy(Work, Gt + 1, Close)};
    size_t BeforeLength = Open > 0 ? Open - 1 : 0;
    size_t AfterFrom = Close + Name.size() + 3;
    if (Work.size() - AfterFrom < 2) {
      Work.erase(BeforeLength);
    } else {
      Work.erase(BeforeLength, AfterFrom - BeforeLength);
    }
    trimInPlace(Work);
    return Result;
  }
  return {};
}

void parseChildren(std::string& Work, RefNode& Parent) {
  if (Work.empty()) return;
  while (!Work.empty()) {
    std::optional<std::string> Name = getNodeName(Work);
    if (!Name) break;
    size_t Open = findTag(Work, "<", *Name, "");
    std::vector<RefAttribute> Attributes = attributesAt(Work, Open, *Name);
    CutResult Cut = cutNode(Work, Open, *Name);
    if (!Cut.Cut) break;
    RefNode Node;
    Node.Name = std::move(*Name);
    Node.Attributes = std::move(Attributes);
    Node.Contents = std::move(Cut.Contents);
    if (Node.Contents) parseChildren(*Node.Contents, Node);
    Parent.Children.push_back(std::move(Node));
  }
}

}  // namespace

std::optional<RefNode> ParseDoc(const void* Text) {
  std::string Ascii = unicodeToAscii(Text);
  if (Ascii.compare(0, 5, "<?xml") != 0) return std::nullopt;
  size_t Gt = Ascii.find('>');
  if (Gt == npos) return std::nullopt;
  // The work text from the declaration's '>' on.
  std::string& Rest = Ascii;
  Rest.erase(0, Gt);
  std::optional<std::string> Name = getNodeName(Rest);
  if (!Name) return std::nullopt;
  RefNode Root;
  size_t Open = findTag(Rest, "<", *Name, "");
  Root.Contents = contentsAt(Rest, Open, *Name);
  Root.Attributes = attributesAt(Rest, Open, *Name);
  Root.Name = std::move(*Name);
  if (Root.Contents) parseChildren(*Root.Contents, Root);
  return Root;
}

size_t Depth(const RefNode& Root) {
  size_t Deepest = 0;
  for (const RefNode& Child : Root.Children) Deepest = std::max(Deepest, Depth(Child));
  return Deepest + 1;
}

}  // namespace xmlref
