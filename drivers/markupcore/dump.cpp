// XML_DumpNode's format: a node chain printed on the console, four blanks of
// indent for each level below the node passed in.
//
// The lines are not formatted one Print call each: a deep tree's lines are
// mostly indent, and Print takes every character of it through its
// formatter one by one. The dump writes its lines into a chunk of its own
// (the indent copied in as one piece) and hands the chunk to OutputString
// when it is full and at the end. The console receives exactly the text
// Print would send: each "\n" not already preceded by "\r" goes out as
// "\r\n" (a name or value holding line breaks included), the bytes of
// names, values and contents are widened one to one (Latin-1), and a NULL
// text shows as "<null string>".
#include "drivers/markupcore/markupcore.h"
#include "support/console_sink.h"
#include "support/efi_lib.h"

namespace markupcore {
namespace {

// Indents come from one constant row of blanks: four per level, enough for
// every level a parsed tree can have (a tree built by hand that is deeper
// keeps the deepest indent).
constexpr UINTN kIndentMax = 4 * (kMaxDepth + 1);

struct BlankRow {
  CHAR16 Text[kIndentMax + 1];
};

constexpr BlankRow MakeBlankRow() {
  BlankRow Row{};
  for (UINTN I = 0; I < kIndentMax; ++I) Row.Text[I] = u' ';
  Row.Text[kIndentMax] = u'\0';
  return Row;
}

constexpr BlankRow kBlanks = MakeBlankRow();

UINTN IndentWidth(UINTN Level) {
  return Level < kIndentMax / 4 ? 4 * Level : kIndentMax;
}

template <UINTN N>
constexpr UINTN LengthOf(const CHAR16 (&)[N]) {
  return N - 1;
}

constexpr CHAR16 kNameLabel[] = u"Name   : ";
constexpr CHAR16 kContentLabel[] = u"Content: ";
constexpr CHAR16 kValueLabel[] = u"Value  : ";
constexpr CHAR16 kAttributesLine[] = u"Attributes:";
constexpr CHAR16 kChildrenLine[] = u"Children:";
constexpr CHAR16 kNullText[] = u"<null string>";

// The dump's console output, in chunks of 512 characters.
class DumpWriter {
 public:
  explicit DumpWriter(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console) : Out_(Console) {}
  DumpWriter(const DumpWriter&) = delete;
  DumpWriter& operator=(const DumpWriter&) = delete;
  ~DumpWriter() { Out_.Finish(); }

  template <UINTN N>
  VOID Literal(const CHAR16 (&Text)[N]) {
    Out_.PutRun(Text, LengthOf(Text));
  }

  VOID Indent(UINTN Level) { Out_.PutRun(kBlanks.Text, IndentWidth(Level)); }

  // A text of the tree, each byte widened as it stands.
  VOID Narrow(const CHAR8* Text) {
    if (Text == nullptr) {
      Literal(kNullText);
      return;
    }
    for (; *Text != '\0'; ++Text) Out_.Put(CHAR16(UINT8(*Text)));
  }

  VOID EndLine() { Out_.Put(u'\n'); }

  // Indent, label and text, then the line's end.
  VOID Line(UINTN Level, const CHAR16* Label, UINTN LabelLength, const CHAR8* Text) {
    Indent(Level);
    Out_.PutRun(Label, LabelLength);
    Narrow(Text);
    EndLine();
  }

 private:
  ConsoleSink<512> Out_;
};

// Prints Node and its following siblings at Level; recurses only into
// children.
VOID DumpLevel(DumpWriter& Out, const XML_NODE* Node, UINTN Level) {
  for (; Node != nullptr; Node = Node->next) {
    Out.Line(Level, kNameLabel, LengthOf(kNameLabel), Node->name);
    if (Node->contents != nullptr && Node->contents[0] != '\0') {
      Out.Line(Level, kContentLabel, LengthOf(kContentLabel), Node->contents);
    }
    if (Node->attributes != nullptr) {
      Out.Indent(Level);
      Out.Literal(kAttributesLine);
      Out.EndLine();
      for (const XML_ATTRIBUTE* Attribute = Node->attributes; Attribute != nullptr;
           Attribute = Attribute->next) {
        Out.Line(Level + 1, kNameLabel, LengthOf(kNameLabel), Attribute->name);
        Out.Line(Level + 1, kValueLabel, LengthOf(kValueLabel), Attribute->value);
      }
    }
    if (Node->child != nullptr) {
      Out.Indent(Level);
      Out.Literal(kChildrenLine);
      Out.EndLine();
      DumpLevel(Out, Node->child, Level + 1);
    }
  }
}

}  // namespace

VOID DumpChain(const XML_NODE* Node) {
  // The console the system table names now (nothing is printed without one).
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console = gST != nullptr ? gST->ConOut : nullptr;
  if (Console == nullptr) return;
  DumpWriter Out(Console);
  DumpLevel(Out, Node, 0);
}

}  // namespace markupcore
