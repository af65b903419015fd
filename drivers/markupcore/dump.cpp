// XML_DumpNode's format: a node chain printed on the console, four blanks of
// indent for each level below the node passed in.
#include "drivers/markupcore/markupcore.h"
#include "support/print.h"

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

const CHAR16* Indent(UINTN Level) {
  UINTN Width = Level < kIndentMax / 4 ? 4 * Level : kIndentMax;
  return kBlanks.Text + (kIndentMax - Width);
}

// Prints Node and its following siblings at Level; recurses only into
// children.
VOID DumpLevel(const XML_NODE* Node, UINTN Level) {
  const CHAR16* Here = Indent(Level);
  const CHAR16* Below = Indent(Level + 1);
  for (; Node != nullptr; Node = Node->next) {
    Print(u"%sName   : %a\n", Here, Node->name);
    if (Node->contents != nullptr && Node->contents[0] != '\0') {
      Print(u"%sContent: %a\n", Here, Node->contents);
    }
    if (Node->attributes != nullptr) {
      Print(u"%sAttributes:\n", Here);
      for (const XML_ATTRIBUTE* Attribute = Node->attributes; Attribute != nullptr;
           Attribute = Attribute->next) {
        Print(u"%sName   : %a\n", Below, Attribute->name);
        Print(u"%sValue  : %a\n", Below, Attribute->value);
      }
    }
    if (Node->child != nullptr) {
      Print(u"%sChildren:\n", Here);
      DumpLevel(Node->child, Level + 1);
    }
  }
}

}  // namespace

VOID DumpChain(const XML_NODE* Node) {
  DumpLevel(Node, 0);
}

}  // namespace markupcore
