// The serialiser: a tree back to one compact 8-bit text (no line breaks, no
// indentation), after the declaration <?xml version="1.0"?>.
//
// Two passes over the tree: the first adds up the size (with overflow
// checks), the second writes into one block of exactly that size. Names are
// written as they are; contents and attribute values escape & < > " so that
// the parser reads them back as they were. Both passes loop along siblings
// and recurse only into children.
#include "drivers/markupcore/markupcore.h"

namespace markupcore {
namespace {

constexpr CHAR8 kDeclaration[] = "<?xml version=\"1.0\"?>";
constexpr UINTN kDeclarationLength = sizeof(kDeclaration) - 1;
static_assert(kDeclarationLength == 21);

// The replacement of a byte that must be escaped, or NULL.
const CHAR8* EscapeOf(CHAR8 C) {
  // The four are below 64: one test on a mask passes every other byte.
  constexpr UINT64 kEscaped =
      UINT64(1) << '&' | UINT64(1) << '<' | UINT64(1) << '>' | UINT64(1) << '"';
  if (UINT8(C) >= 64 || ((kEscaped >> UINT8(C)) & 1) == 0) return nullptr;
  switch (C) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    default:
      return nullptr;
  }
}

UINTN Length(const CHAR8* Text) {
  UINTN N = 0;
  if (Text != nullptr) {
    while (Text[N] != '\0') ++N;
  }
  return N;
}

// Adds up sizes; remembers an overflow.
class Measure {
 public:
  VOID Add(UINTN Bytes) {
    if (!CheckedAdd(Total_, Bytes, &Total_)) Overflow_ = true;
  }
  VOID Add(const CHAR8*, UINTN Bytes) { Add(Bytes); }
  VOID Str(const CHAR8* Text) { Add(Length(Text)); }
  template <UINTN N>
  VOID Raw(const CHAR8 (&)[N]) {
    Add(N - 1);
  }
  VOID Escaped(const CHAR8* Text) {
    if (Text == nullptr) return;
    // Counted first, added once: a text is far shorter than the total can
    // hold, and its escapes at most six times as long.
    UINTN Bytes = 0;
    for (; *Text != '\0'; ++Text) {
      const CHAR8* Escape = EscapeOf(*Text);
      Bytes += Escape == nullptr ? 1 : Length(Escape);
    }
    Add(Bytes);
  }
  UINTN Total() const { return Total_; }
  bool Overflow() const { return Overflow_; }

 private:
  UINTN Total_ = 0;
  bool Overflow_ = false;
};

// Writes into a block the Measure pass sized.
class Writer {
 public:
  explicit Writer(CHAR8* Out) : Out_(Out) {}
  VOID Add(const CHAR8* Text, UINTN Bytes) {
    // Names and the markup between them are short: no call for them, and
    // no loop over their bytes either. Up to 16 bytes go as two copies of a
    // fixed size that overlap as needed (4 to 16) or byte by byte (below 4).
    if (Bytes >= 8 && Bytes <= 16) {
      __builtin_memcpy(Out_, Text, 8);
      __builtin_memcpy(Out_ + Bytes - 8, Text + Bytes - 8, 8);
    } else if (Bytes >= 4 && Bytes < 8) {
      __builtin_memcpy(Out_, Text, 4);
      __builtin_memcpy(Out_ + Bytes - 4, Text + Bytes - 4, 4);
    } else if (Bytes < 4) {
      for (UINTN I = 0; I < Bytes; ++I) Out_[I] = Text[I];
    } else {
      CopyMem(Out_, Text, Bytes);
    }
    Out_ += Bytes;
  }
  VOID Str(const CHAR8* Text) { Add(Text, Length(Text)); }
  template <UINTN N>
  VOID Raw(const CHAR8 (&Text)[N]) {
    // Markup of a known length: one copy of that size, no branch on it.
    __builtin_memcpy(Out_, Text, N - 1);
    Out_ += N - 1;
  }
  VOID Escaped(const CHAR8* Text) {
    if (Text == nullptr) return;
    for (; *Text != '\0'; ++Text) {
      const CHAR8* Escape = EscapeOf(*Text);
      if (Escape == nullptr) {
        *Out_++ = *Text;
      } else {
        Str(Escape);
      }
    }
  }
  CHAR8* End() const { return Out_; }

 private:
  CHAR8* Out_;
};

// nodeToText for Node and its following siblings, into Sink (a Measure or a
// Writer).
template <typename Sink>
VOID nodeToText(const XML_NODE* Node, Sink& Out) {
  for (; Node != nullptr; Node = Node->next) {
    const UINTN NameLength = Length(Node->name);
    Out.Raw("<");
    Out.Add(Node->name, NameLength);
    for (const XML_ATTRIBUTE* Attribute = Node->attributes; Attribute != nullptr;
         Attribute = Attribute->next) {
      Out.Raw(" ");
      Out.Str(Attribute->name);
      Out.Raw("=\"");
      Out.Escaped(Attribute->value);
      Out.Raw("\"");
    }
    if (Node->child != nullptr || Node->contents != nullptr) {
      Out.Raw(">");
      if (Node->child != nullptr) {
        // A node with children is written with its children only.
        nodeToText(Node->child, Out);
      } else {
        Out.Escaped(Node->contents);
      }
      Out.Raw("</");
      Out.Add(Node->name, NameLength);
      Out.Raw(">");
    } else {
      Out.Raw("/>");
    }
  }
}

}  // namespace

EFI_STATUS docToText(const XML_NODE* Node, CHAR8** Text) {
  *Text = nullptr;
  Measure Size;
  Size.Add(kDeclarationLength);
  nodeToText(Node, Size);
  Size.Add(1);  // terminator
  if (Size.Overflow()) return EFI_OUT_OF_RESOURCES;
  auto* Buffer = static_cast<CHAR8*>(AllocatePool(Size.Total()));
  if (Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  Writer Out(Buffer);
  Out.Add(kDeclaration, kDeclarationLength);
  nodeToText(Node, Out);
  *Out.End() = '\0';
  *Text = Buffer;
  return EFI_SUCCESS;
}

}  // namespace markupcore
