// Freeing the trees the parser builds: every node, attribute record, name,
// value and text is its own pool block.
#include "drivers/markupcore/parser/parser.h"
#include "support/pool.h"

namespace markupcore {

VOID FreeAttributes(XML_ATTRIBUTE* Attribute) {
  while (Attribute != nullptr) {
    XML_ATTRIBUTE* Next = Attribute->next;
    FreePool(Attribute->name);
    FreePool(Attribute->value);
    FreePool(Attribute);
    Attribute = Next;
  }
}

// Frees without recursion, so a tree of any depth is safe: a node that still
// has children is rotated below its first child (the child's own siblings
// become the node's children), and a node without children is freed and the
// walk goes on with its next sibling. Every node is freed once; each
// rotation takes one node out of a child chain, so the cost is linear.
VOID FreeChain(XML_NODE* Node) {
  while (Node != nullptr) {
    XML_NODE* Child = Node->child;
    if (Child != nullptr) {
      Node->child = Child->next;
      Child->next = Node;
      Node = Child;
      continue;
    }
    XML_NODE* Next = Node->next;
    FreeAttributes(Node->attributes);
    FreePool(Node->name);
    FreePool(Node->contents);
    FreePool(Node);
    Node = Next;
  }
}

}  // namespace markupcore
