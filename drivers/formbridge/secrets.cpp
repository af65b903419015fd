// Small tree edits shared by the full-mode passes, and the masking of
// secret settings (CHAP passwords, setup passwords, secrets) in everything
// that reaches the console or a trace. The documents handed back to the
// configuration engine are never masked: masking works on a copy.
#include "drivers/formbridge/full_routines.h"
#include "support/pool.h"
#include "support/string.h"

namespace formbridge {

namespace {

constexpr const CHAR8* kSecretSuffixes[] = {"ChapPwd", "Password", "Secret"};

BOOLEAN EndsWithNoCase(const CHAR8* Text, const CHAR8* Suffix) {
  UINTN T = AsciiStrLen(Text);
  UINTN S = AsciiStrLen(Suffix);
  return T >= S && strcmpNoCase(Text + (T - S), Suffix) == 0;
}

VOID MaskText(XML_NODE* Node) {
  if (Node->contents == nullptr) return;
  // Same length or longer: the old text may be shorter than the mask.
  SetContents(Node, kMaskedValue);
}

// Masks every text in Node's subtree (Node's following siblings are not
// visited) except the Name of a ConfigItem.
VOID MaskSubtree(XML_NODE* Node, UINTN Depth) {
  MaskText(Node);
  if (Depth >= kMaxTreeDepth) return;
  for (XML_NODE* C = Node->child; C != nullptr; C = C->next) MaskSubtree(C, Depth + 1);
}

// The setting name of a ConfigItem: the text of its child named Name.
const CHAR8* ItemName(const XML_NODE* Item) {
  for (const XML_NODE* C = Item->child; C != nullptr; C = C->next) {
    if (NameIs(C, kNameElement)) return C->contents;
  }
  return nullptr;
}

VOID MaskLevel(XML_NODE* Node, UINTN Depth) {
  for (XML_NODE* N = Node; N != nullptr; N = N->next) {
    if (NameIs(N, kConfigItem)) {
      const CHAR8* Name = ItemName(N);
      if (Name != nullptr && IsSecretName(Name)) {
        for (XML_NODE* C = N->child; C != nullptr; C = C->next) {
          if (!NameIs(C, kNameElement)) MaskSubtree(C, Depth + 1);
        }
        continue;
      }
    } else if (N->name != nullptr && IsSecretName(N->name)) {
      MaskSubtree(N, Depth);
      continue;
    }
    if (N->child != nullptr && Depth < kMaxTreeDepth) MaskLevel(N->child, Depth + 1);
  }
}

// A masked copy of Tree and its following siblings, or NULL.
XML_NODE* MaskedCopy(XML_NODE* Tree) {
  XML_NODE* Copy = nullptr;
  if (EFI_ERROR(copyNodeTree(Tree, &Copy))) {
    if (Copy != nullptr) releaseNode(Copy);
    return nullptr;
  }
  MaskSecrets(Copy);
  return Copy;
}

}  // namespace

const CHAR8* AttributeValue(const XML_NODE* Node, const CHAR8* Name) {
  if (Node == nullptr) return nullptr;
  for (const XML_ATTRIBUTE* A = Node->attributes; A != nullptr; A = A->next) {
    if (A->name != nullptr && strcmpNoCase(A->name, Name) == 0) return A->value;
  }
  return nullptr;
}

BOOLEAN NameIs(const XML_NODE* Node, const CHAR8* Name) {
  return Node != nullptr && Node->name != nullptr && strcmpNoCase(Node->name, Name) == 0;
}

EFI_STATUS SetContents(XML_NODE* Node, const CHAR8* Text) {
  CHAR8* Copy = AsciiStrDup(Text);
  if (Copy == nullptr) return EFI_OUT_OF_RESOURCES;
  FreePool(Node->contents);
  Node->contents = Copy;
  return EFI_SUCCESS;
}

VOID RemoveAt(XML_NODE** Link) {
  XML_NODE* Node = *Link;
  if (Node == nullptr) return;
  *Link = Node->next;
  if (Node->next != nullptr) Node->next->prev = Node->prev;
  Node->next = nullptr;
  Node->prev = nullptr;
  releaseNode(Node);
}

BOOLEAN IsSecretName(const CHAR8* Name) {
  if (Name == nullptr) return FALSE;
  for (const CHAR8* Suffix : kSecretSuffixes) {
    if (EndsWithNoCase(Name, Suffix)) return TRUE;
  }
  return FALSE;
}

VOID MaskSecrets(XML_NODE* Tree) {
  if (Tree != nullptr) MaskLevel(Tree, 0);
}

VOID DumpMasked(XML_NODE* Tree) {
  if (gDebug == nullptr || gXml == nullptr || Tree == nullptr) return;
  XML_NODE* Copy = MaskedCopy(Tree);
  if (Copy == nullptr) return;
  gXml->XML_DumpNode(gXml, Copy);
  releaseNode(Copy);
}

VOID TraceMasked(UINT32 Level, const CHAR8* Module, const CHAR16* Format, XML_NODE* Tree) {
  if (gDebug == nullptr || gXml == nullptr || Tree == nullptr) return;
  XML_NODE* Copy = MaskedCopy(Tree);
  if (Copy == nullptr) return;
  CHAR8* Text = nullptr;
  if (!EFI_ERROR(gXml->XML_NodeToXML(gXml, Copy, &Text)) && Text != nullptr) {
    Trace(Level, Module, Format, Text);
    FreePool(Text);
  }
  releaseNode(Copy);
}

}  // namespace formbridge
