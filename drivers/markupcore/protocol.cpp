// The nine members of NORV_XML_PROTOCOL.
#include "drivers/markupcore/markupcore.h"
#include "support/record.h"
#include "support/string.h"

namespace markupcore {
namespace {

// Exact name comparison: byte by byte, case-sensitive, whole name.
bool SameName(const CHAR8* Name, const CHAR8* Wanted) {
  return Name != nullptr && AsciiStrCmp(Name, Wanted) == 0;
}

// A table Start allocated: This is the Xml member of a TableRecord that
// carries the driver's signature. NULL or any other table is not.
bool IsOurs(const NORV_XML_PROTOCOL* This) {
  return RecordFrom<&TableRecord::Xml>(This, kTableSignature) != nullptr;
}

}  // namespace

VOID FillRecord(TableRecord* Record) {
  Record->Signature = kTableSignature;
  NORV_XML_PROTOCOL* Xml = &Record->Xml;
  Xml->Revision = NORV_XML_PROTOCOL_REVISION;
  Xml->XML_ParseDoc = XML_ParseDoc;
  Xml->XML_DumpNode = XML_DumpNode;
  Xml->XML_NodeToXML = XML_NodeToXML;
  Xml->XML_CreateXMLNode = XML_CreateXMLNode;
  Xml->XML_FreeNode = XML_FreeNode;
  Xml->XML_FreeAttribute = XML_FreeAttribute;
  Xml->XML_FindAttribute = XML_FindAttribute;
  Xml->XML_FindChildNode = XML_FindChildNode;
  Xml->XML_FindSiblingNode = XML_FindSiblingNode;
}

// EFI_SUCCESS: *Root holds a new tree. EFI_OUT_OF_RESOURCES: no tree (no
// memory, or a text that is not acceptable); *Root is NULL.
EFI_STATUS EFIAPI XML_ParseDoc(NORV_XML_PROTOCOL* This, const VOID* Text, XML_NODE** Root) {
  if (!IsOurs(This) || Text == nullptr || Root == nullptr) return EFI_INVALID_PARAMETER;
  return ParseDocument(Text, ParseOptions{}, Root);
}

// Prints Node and its following siblings. EFI_SUCCESS.
EFI_STATUS EFIAPI XML_DumpNode(NORV_XML_PROTOCOL* This, XML_NODE* Node) {
  if (!IsOurs(This) || Node == nullptr) return EFI_INVALID_PARAMETER;
  DumpChain(Node);
  return EFI_SUCCESS;
}

// EFI_SUCCESS: *Text holds the document. EFI_OUT_OF_RESOURCES: *Text is NULL.
EFI_STATUS EFIAPI XML_NodeToXML(NORV_XML_PROTOCOL* This, XML_NODE* Node, CHAR8** Text) {
  if (!IsOurs(This) || Node == nullptr || Text == nullptr) return EFI_INVALID_PARAMETER;
  return docToText(Node, Text);
}

// EFI_SUCCESS: *Node is a new zero-filled node named by a copy of Name.
// EFI_OUT_OF_RESOURCES: *Node is NULL and nothing is left allocated.
EFI_STATUS EFIAPI XML_CreateXMLNode(NORV_XML_PROTOCOL* This, const CHAR8* Name, XML_NODE** Node) {
  if (!IsOurs(This) || Name == nullptr || Node == nullptr) return EFI_INVALID_PARAMETER;
  *Node = nullptr;
  PoolPtr<XML_NODE> Created(static_cast<XML_NODE*>(AllocateZeroPool(sizeof(XML_NODE))));
  if (!Created) return EFI_OUT_OF_RESOURCES;
  Created->name = AsciiStrDup(Name);
  if (Created->name == nullptr) return EFI_OUT_OF_RESOURCES;
  *Node = Created.Release();
  return EFI_SUCCESS;
}

// Frees Node, its subtree and its following siblings; does not unlink Node.
EFI_STATUS EFIAPI XML_FreeNode(NORV_XML_PROTOCOL* This, XML_NODE* Node) {
  if (!IsOurs(This) || Node == nullptr) return EFI_INVALID_PARAMETER;
  FreeChain(Node);
  return EFI_SUCCESS;
}

// Frees Attribute and its following attributes; does not unlink Attribute.
EFI_STATUS EFIAPI XML_FreeAttribute(NORV_XML_PROTOCOL* This, XML_ATTRIBUTE* Attribute) {
  if (!IsOurs(This) || Attribute == nullptr) return EFI_INVALID_PARAMETER;
  FreeAttributes(Attribute);
  return EFI_SUCCESS;
}

// The first attribute of Node named Name. EFI_NOT_FOUND leaves *Attribute.
EFI_STATUS EFIAPI XML_FindAttribute(NORV_XML_PROTOCOL* This, XML_NODE* Node, const CHAR8* Name,
                                    XML_ATTRIBUTE** Attribute) {
  if (!IsOurs(This) || Node == nullptr || Name == nullptr || Attribute == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (XML_ATTRIBUTE* A = Node->attributes; A != nullptr; A = A->next) {
    if (SameName(A->name, Name)) {
      *Attribute = A;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Node itself, then down the first-child chain. EFI_NOT_FOUND leaves *Found.
EFI_STATUS EFIAPI XML_FindChildNode(NORV_XML_PROTOCOL* This, XML_NODE* Node, const CHAR8* Name,
                                    XML_NODE** Found) {
  if (!IsOurs(This) || Node == nullptr || Name == nullptr || Found == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (XML_NODE* N = Node; N != nullptr; N = N->child) {
    if (SameName(N->name, Name)) {
      *Found = N;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Node itself, its following siblings in order, then its preceding siblings,
// nearest first. EFI_NOT_FOUND leaves *Found.
EFI_STATUS EFIAPI XML_FindSiblingNode(NORV_XML_PROTOCOL* This, XML_NODE* Node, const CHAR8* Name,
                                      XML_NODE** Found) {
  if (!IsOurs(This) || Node == nullptr || Name == nullptr || Found == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (XML_NODE* N = Node; N != nullptr; N = N->next) {
    if (SameName(N->name, Name)) {
      *Found = N;
      return EFI_SUCCESS;
    }
  }
  for (XML_NODE* N = Node->prev; N != nullptr; N = N->prev) {
    if (SameName(N->name, Name)) {
      *Found = N;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

}  // namespace markupcore
