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
#include "support/efi_lib.h"
#include "support/memory.h"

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

// The dump's console output: characters gather in Chunk_ and go out through
// OutputString when it is full and at the end.
class DumpWriter {
 public:
  explicit DumpWriter(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console) : Console_(Console) {}
  DumpWriter(const DumpWriter&) = delete;
  DumpWriter& operator=(const DumpWriter&) = delete;
  ~DumpWriter() { Flush(); }

  // Text[0, Length), which holds no line feed.
  VOID Wide(const CHAR16* Text, UINTN Length) {
    if (Length == 0) return;
    Previous_ = Text[Length - 1];
    while (Length > 0) {
      if (Used_ == kChunk) Flush();
      UINTN Room = kChunk - Used_;
      UINTN Part = Length < Room ? Length : Room;
      CopyMem(Chunk_ + Used_, Text, Part * sizeof(CHAR16));
      Used_ += Part;
      Text += Part;
      Length -= Part;
    }
  }

  template <UINTN N>
  VOID Literal(const CHAR16 (&Text)[N]) {
    Wide(Text, LengthOf(Text));
  }

  VOID Indent(UINTN Level) {
    UINTN Width = IndentWidth(Level);
    Wide(kBlanks.Text, Width);
  }

  // A text of the tree, each byte widened as it stands.
  VOID Narrow(const CHAR8* Text) {
    if (Text == nullptr) {
      Literal(kNullText);
      return;
    }
    for (; *Text != '\0'; ++Text) Put(CHAR16(UINT8(*Text)));
  }

  VOID EndLine() { Put(u'\n'); }

  // Indent, label and text, then the line's end.
  VOID Line(UINTN Level, const CHAR16* Label, UINTN LabelLength, const CHAR8* Text) {
    Indent(Level);
    Wide(Label, LabelLength);
    Narrow(Text);
    EndLine();
  }

 private:
  static constexpr UINTN kChunk = 512;

  VOID Put(CHAR16 Char) {
    if (Char == u'\n' && Previous_ != u'\r') Append(u'\r');
    Append(Char);
    Previous_ = Char;
  }
  VOID Append(CHAR16 Char) {
    if (Used_ == kChunk) Flush();
    Chunk_[Used_++] = Char;
  }
  VOID Flush() {
    if (Used_ == 0) return;
    Chunk_[Used_] = 0;
    Used_ = 0;
    // A warning or an error from the device does not stop the rest of the
    // dump.
    Console_->OutputString(Console_, Chunk_);
  }

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console_;
  CHAR16 Chunk_[kChunk + 1];
  UINTN Used_ = 0;
  CHAR16 Previous_ = 0;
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
