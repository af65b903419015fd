// Node-building helpers: nodes with a text, attributes in the order they are
// added, freeing and deep copies, all through the XML protocol the driver
// located (gXml), so that XML_FreeNode can free everything they store.
//
// Only child, next and the attribute list's next are linked; parent and prev
// of what the helpers create stay NULL (the serialiser does not need them).
#include "drivers/formbridge/routines.h"
#include "support/pool.h"
#include "support/string.h"

namespace formbridge {

namespace {

CHAR8* CopyText(const CHAR8* Text) {
  return AsciiStrDup(Text);
}

// Copies Node, its subtree (up to kMaxTreeDepth levels below it) and its
// following siblings into *Copy. The siblings are copied in a loop, so the
// copy links each new sibling behind the previous one.
EFI_STATUS CopyLevel(XML_NODE* Node, XML_NODE** Copy, UINTN Depth) {
  XML_NODE** Link = Copy;
  for (XML_NODE* N = Node; N != nullptr; N = N->next) {
    XML_NODE* New = nullptr;
    EFI_STATUS Status = N->contents != nullptr ? createNodeWithContents(N->name, N->contents, &New)
                                               : createNode(N->name, &New);
    if (EFI_ERROR(Status)) return Status;
    *Link = New;
    for (XML_ATTRIBUTE* A = N->attributes; A != nullptr; A = A->next) {
      Status = addAttributeToNode(A->name, A->value, New);
      if (EFI_ERROR(Status)) return Status;
    }
    if (N->child != nullptr) {
      if (Depth >= kMaxTreeDepth) return EFI_OUT_OF_RESOURCES;
      Status = CopyLevel(N->child, &New->child, Depth + 1);
      if (EFI_ERROR(Status)) return Status;
    }
    Link = &New->next;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS createNode(const CHAR8* Name, XML_NODE** Node) {
  if (Name == nullptr || Node == nullptr) return EFI_INVALID_PARAMETER;
  if (gXml == nullptr) return EFI_NOT_READY;
  XML_NODE* New = nullptr;
  EFI_STATUS Status = gXml->XML_CreateXMLNode(gXml, Name, &New);
  if (EFI_ERROR(Status) || New == nullptr) {
    Trace(NORV_LOG_CRITICAL, "createNode", u"Error XML_CreateXMLNode \n");
    return EFI_ERROR(Status) ? Status : EFI_OUT_OF_RESOURCES;
  }
  New->attributes = nullptr;
  New->child = nullptr;
  New->next = nullptr;
  *Node = New;
  return EFI_SUCCESS;
}

EFI_STATUS createNodeWithContents(const CHAR8* Name, const CHAR8* Text, XML_NODE** Node) {
  if (Name == nullptr || Text == nullptr || Node == nullptr) return EFI_INVALID_PARAMETER;
  XML_NODE* New = nullptr;
  EFI_STATUS Status = createNode(Name, &New);
  if (EFI_ERROR(Status)) return Status;
  New->contents = CopyText(Text);
  if (New->contents == nullptr) {
    gXml->XML_FreeNode(gXml, New);
    return EFI_OUT_OF_RESOURCES;
  }
  *Node = New;
  return EFI_SUCCESS;
}

XML_ATTRIBUTE* createAttribute(const CHAR8* Name, const CHAR8* Value) {
  if (Name == nullptr || Value == nullptr) return nullptr;
  PoolPtr<XML_ATTRIBUTE> Attribute(AllocateZeroArray<XML_ATTRIBUTE>(1));
  if (!Attribute) return nullptr;
  PoolPtr<CHAR8> NameCopy(CopyText(Name));
  PoolPtr<CHAR8> ValueCopy(CopyText(Value));
  if (!NameCopy || !ValueCopy) return nullptr;
  Attribute->name = NameCopy.Release();
  Attribute->value = ValueCopy.Release();
  return Attribute.Release();
}

EFI_STATUS addAttributeToNode(const CHAR8* Name, const CHAR8* Value, XML_NODE* Node) {
  if (Name == nullptr || Value == nullptr || Node == nullptr) return EFI_INVALID_PARAMETER;
  XML_ATTRIBUTE* New = createAttribute(Name, Value);
  if (New == nullptr) return EFI_OUT_OF_RESOURCES;
  XML_ATTRIBUTE** Link = &Node->attributes;
  while (*Link != nullptr) Link = &(*Link)->next;
  *Link = New;
  return EFI_SUCCESS;
}

EFI_STATUS releaseNode(XML_NODE* Node) {
  if (Node == nullptr) return EFI_INVALID_PARAMETER;
  if (gXml == nullptr) return EFI_NOT_READY;
  return gXml->XML_FreeNode(gXml, Node);
}

// What was copied before a failure stays linked under *Copy for the caller
// to free.
EFI_STATUS copyNodeTree(XML_NODE* Node, XML_NODE** Copy) {
  if (Node == nullptr) return EFI_NOT_FOUND;
  if (Copy == nullptr) return EFI_INVALID_PARAMETER;
  *Copy = nullptr;
  return CopyLevel(Node, Copy, 0);
}

}  // namespace formbridge
