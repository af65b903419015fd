// zyndoc: the pieces of the component documents and the text blocks.
//
// Every builder makes its piece detached, under a scoped owner, and links it
// into the caller's tree as its very last step, so a failure at any point
// frees the piece and leaves the caller's tree as it was.
#include "drivers/formbridge/zyndoc/zyndoc.h"

#include "support/pool.h"
#include "support/string.h"

namespace zyndoc {
namespace {

// Digits of a 64-bit number in hexadecimal, and a terminator.
constexpr UINTN kHexBufferLength = 17;

// A pool copy of at most MaxLength characters of Text, terminated; NULL when
// out of memory.
CHAR8* CopyText(const CHAR8* Text, UINTN MaxLength) {
  // Reads no further than MaxLength characters, so Text need not be terminated within them:
  // "abcdef" with MaxLength 3 gives a 4-byte copy holding abc.
  UINTN Length = 0;
  while (Length < MaxLength && Text[Length] != '\0') ++Length;
  auto* Copy = static_cast<CHAR8*>(AllocatePool(Length + 1));
  if (Copy == nullptr) return nullptr;
  CopyMem(Copy, Text, Length);
  Copy[Length] = '\0';
  return Copy;
}

// Value in lower-case hexadecimal, at least MinDigits digits (1 to 16).
VOID FormatHex(UINT64 Value, UINTN MinDigits, CHAR8 (&Out)[kHexBufferLength]) {
  constexpr CHAR8 kDigits[] = "0123456789abcdef";
  // MinDigits is clamped to 1..16 so padding cannot overrun Reversed. Digits are made lowest first
  // and copied back reversed: 0xA with 4 gives 000a, and 0x12345 with 2 gives 12345.
  if (MinDigits < 1) MinDigits = 1;
  if (MinDigits > kHexBufferLength - 1) MinDigits = kHexBufferLength - 1;
  CHAR8 Reversed[kHexBufferLength - 1];
  UINTN Count = 0;
  do {
    Reversed[Count++] = kDigits[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  while (Count < MinDigits) Reversed[Count++] = '0';
  for (UINTN I = 0; I < Count; ++I) Out[I] = Reversed[Count - 1 - I];
  Out[Count] = '\0';
}

// Status, after recording Piece and What in Fault when Status is an error
// and Fault holds nothing yet.
EFI_STATUS Noted(EFI_STATUS Status, BuildFault* Fault, const CHAR8* Piece, BuildFault::Part What) {
  // Only the first error is kept. Inner builders fail and note before their callers do, so the
  // record names the innermost piece that failed.
  if (EFI_ERROR(Status) && Fault != nullptr && Fault->Piece == nullptr) {
    Fault->Piece = Piece;
    Fault->What = What;
  }
  return Status;
}

}  // namespace

EFI_STATUS NewElement(NORV_XML_PROTOCOL* Xml, const CHAR8* Name, const CHAR8* Text, XML_NODE** Node,
                      UINTN MaxLength, BuildFault* Fault) {
  if (Xml == nullptr || Name == nullptr || Node == nullptr) return EFI_INVALID_PARAMETER;
  *Node = nullptr;
  // Element owns the new node until it is handed out, so a failed text copy frees the node and
  // *Node stays NULL.
  XmlTree Element(Xml);
  EFI_STATUS Status = Xml->XML_CreateXMLNode(Xml, Name, Element.Receive());
  // A service that reports success but hands back no node counts as out of memory.
  if (!EFI_ERROR(Status) && Element.Get() == nullptr) Status = EFI_OUT_OF_RESOURCES;
  if (EFI_ERROR(Status)) return Noted(Status, Fault, Name, BuildFault::Part::Element);
  if (Text != nullptr) {
    Element->contents = CopyText(Text, MaxLength);
    if (Element->contents == nullptr) {
      return Noted(EFI_OUT_OF_RESOURCES, Fault, Name, BuildFault::Part::Text);
    }
  }
  *Node = Element.Release();
  return EFI_SUCCESS;
}

// Child may head a chain of siblings: the whole chain goes after Parent's last child, and every
// node in it gets Parent as its parent. Finding the last child walks the list, so each append
// costs time linear in the number of children.
VOID AppendChild(XML_NODE* Parent, XML_NODE* Child) {
  XML_NODE* Last = Parent->child;
  while (Last != nullptr && Last->next != nullptr) Last = Last->next;
  if (Last == nullptr) {
    Parent->child = Child;
  } else {
    Last->next = Child;
  }
  Child->prev = Last;
  for (XML_NODE* Node = Child; Node != nullptr; Node = Node->next) Node->parent = Parent;
}

// Child's own next link is overwritten and only Child gets Parent as its parent, so Child must be
// a single node here, unlike in AppendChild.
VOID PrependChild(XML_NODE* Parent, XML_NODE* Child) {
  Child->parent = Parent;
  Child->prev = nullptr;
  Child->next = Parent->child;
  if (Parent->child != nullptr) Parent->child->prev = Child;
  Parent->child = Child;
}

// On failure Parent is left untouched and *Child is not written. Child may be NULL when the caller
// does not need the new node.
EFI_STATUS AppendElement(NORV_XML_PROTOCOL* Xml, XML_NODE* Parent, const CHAR8* Name,
                         const CHAR8* Text, XML_NODE** Child, UINTN MaxLength, BuildFault* Fault) {
  if (Parent == nullptr) return EFI_INVALID_PARAMETER;
  XML_NODE* Element = nullptr;
  EFI_STATUS Status = NewElement(Xml, Name, Text, &Element, MaxLength, Fault);
  if (EFI_ERROR(Status)) return Status;
  AppendChild(Parent, Element);
  if (Child != nullptr) *Child = Element;
  return EFI_SUCCESS;
}

EFI_STATUS AppendHexElement(NORV_XML_PROTOCOL* Xml, XML_NODE* Parent, const CHAR8* Name,
                            UINT64 Value, UINTN MinDigits, XML_NODE** Child, BuildFault* Fault) {
  CHAR8 Digits[kHexBufferLength];
  FormatHex(Value, MinDigits, Digits);
  // The digits are terminated and at most 16 characters long, so they are passed with kWholeText.
  return AppendElement(Xml, Parent, Name, Digits, Child, kWholeText, Fault);
}

EFI_STATUS AddAttribute(XML_NODE* Node, const CHAR8* Name, const CHAR8* Value, UINTN MaxLength,
                        BuildFault* Fault) {
  if (Node == nullptr || Name == nullptr || Value == nullptr) return EFI_INVALID_PARAMETER;
  // The name and value copies are made only when the record was allocated. If any of the three
  // fails, the scoped owners free what was allocated and Node's list stays as it was.
  PoolPtr<XML_ATTRIBUTE> Attribute(AllocateZeroArray<XML_ATTRIBUTE>(1));
  PoolPtr<CHAR8> NameCopy;
  PoolPtr<CHAR8> ValueCopy;
  if (Attribute) {
    NameCopy.Reset(CopyText(Name, kWholeText));
    ValueCopy.Reset(CopyText(Value, MaxLength));
  }
  if (!Attribute || !NameCopy || !ValueCopy) {
    return Noted(EFI_OUT_OF_RESOURCES, Fault, Name, BuildFault::Part::Attribute);
  }
  Attribute->name = NameCopy.Release();
  Attribute->value = ValueCopy.Release();
  // Appending at the end keeps attributes in the order they were added; next is already NULL in
  // the zeroed record.
  XML_ATTRIBUTE* Last = Node->attributes;
  while (Last != nullptr && Last->next != nullptr) Last = Last->next;
  Attribute->prev = Last;
  if (Last == nullptr) {
    Node->attributes = Attribute.Release();
  } else {
    Last->next = Attribute.Release();
  }
  return EFI_SUCCESS;
}

// Recurses once per level of the subtree: trees come from the XML service,
// whose parser refuses documents nested deeper than its limit, or from the
// publisher's own builders.
EFI_STATUS CopyTree(NORV_XML_PROTOCOL* Xml, const XML_NODE* Node, XML_NODE** Copy) {
  if (Xml == nullptr || Node == nullptr || Copy == nullptr) return EFI_INVALID_PARAMETER;
  *Copy = nullptr;
  // Tree owns the copy while it is built, so an attribute or child that fails to copy frees
  // everything copied so far, and *Copy stays NULL.
  XmlTree Tree(Xml);
  EFI_STATUS Status = NewElement(Xml, Node->name, Node->contents, Tree.Receive());
  if (EFI_ERROR(Status)) return Status;
  for (const XML_ATTRIBUTE* Attribute = Node->attributes; Attribute != nullptr;
       Attribute = Attribute->next) {
    Status = AddAttribute(Tree.Get(), Attribute->name, Attribute->value);
    if (EFI_ERROR(Status)) return Status;
  }
  for (const XML_NODE* Child = Node->child; Child != nullptr; Child = Child->next) {
    XML_NODE* ChildCopy = nullptr;
    Status = CopyTree(Xml, Child, &ChildCopy);
    if (EFI_ERROR(Status)) return Status;
    // Each child is attached only after its own copy is complete, so the partial tree is always
    // well formed.
    AppendChild(Tree.Get(), ChildCopy);
  }
  *Copy = Tree.Release();
  return EFI_SUCCESS;
}

// The root element carries the namespace attribute and then the caller's schema location. *Root is
// written only after all three pieces are made.
EFI_STATUS NewComponentRoot(NORV_XML_PROTOCOL* Xml, const CHAR8* SchemaLocation, XML_NODE** Root,
                            BuildFault* Fault) {
  if (SchemaLocation == nullptr || Root == nullptr) return EFI_INVALID_PARAMETER;
  XmlTree Tree(Xml);
  EFI_STATUS Status = NewElement(Xml, kComponentRoot, nullptr, Tree.Receive(), kWholeText, Fault);
  if (EFI_ERROR(Status)) return Status;
  Status = AddAttribute(Tree.Get(), kXsiNamespaceAttribute, kXsiNamespace, kWholeText, Fault);
  if (EFI_ERROR(Status)) return Status;
  Status = AddAttribute(Tree.Get(), kSchemaLocationAttribute, SchemaLocation, kWholeText, Fault);
  if (EFI_ERROR(Status)) return Status;
  *Root = Tree.Release();
  return EFI_SUCCESS;
}

// The inventory element and its two children are built detached, and Root gains them only after
// both children succeed. A NULL MarketingName or Wwn gives an empty child element.
EFI_STATUS AppendInventory(NORV_XML_PROTOCOL* Xml, XML_NODE* Root, const CHAR8* MarketingName,
                           const CHAR8* Wwn, XML_NODE** Inventory, BuildFault* Fault) {
  if (Root == nullptr) return EFI_INVALID_PARAMETER;
  XmlTree Tree(Xml);
  EFI_STATUS Status = NewElement(Xml, kInventory, nullptr, Tree.Receive(), kWholeText, Fault);
  if (EFI_ERROR(Status)) return Status;
  Status =
      AppendElement(Xml, Tree.Get(), kMarketingName, MarketingName, nullptr, kWholeText, Fault);
  if (EFI_ERROR(Status)) return Status;
  Status = AppendElement(Xml, Tree.Get(), kWwn, Wwn, nullptr, kWholeText, Fault);
  if (EFI_ERROR(Status)) return Status;
  XML_NODE* Element = Tree.Release();
  AppendChild(Root, Element);
  if (Inventory != nullptr) *Inventory = Element;
  return EFI_SUCCESS;
}

// A NULL Version gives a firmware element without the package attribute; MaxLength limits the
// copied value.
EFI_STATUS AppendFirmware(NORV_XML_PROTOCOL* Xml, XML_NODE* Parent, const CHAR8* Version,
                          UINTN MaxLength, BuildFault* Fault) {
  if (Parent == nullptr) return EFI_INVALID_PARAMETER;
  XmlTree Tree(Xml);
  EFI_STATUS Status = NewElement(Xml, kFirmware, nullptr, Tree.Receive(), kWholeText, Fault);
  if (EFI_ERROR(Status)) return Status;
  if (Version != nullptr) {
    Status = AddAttribute(Tree.Get(), kPackageAttribute, Version, MaxLength, Fault);
    if (EFI_ERROR(Status)) return Status;
  }
  AppendChild(Parent, Tree.Release());
  return EFI_SUCCESS;
}

EFI_STATUS AppendConfiguration(NORV_XML_PROTOCOL* Xml, XML_NODE* Root, XML_NODE* Tree,
                               XML_NODE** Configuration, BuildFault* Fault) {
  if (Xml == nullptr || Root == nullptr) return EFI_INVALID_PARAMETER;
  XML_NODE* Element = nullptr;
  // On this failure nothing is linked, and Tree still belongs to the caller.
  EFI_STATUS Status = NewElement(Xml, kConfiguration, nullptr, &Element, kWholeText, Fault);
  if (EFI_ERROR(Status)) return Status;
  // From here nothing fails: the tree changes hands only together with the
  // element that holds it.
  if (Tree != nullptr) AppendChild(Element, Tree);
  AppendChild(Root, Element);
  if (Configuration != nullptr) *Configuration = Element;
  return EFI_SUCCESS;
}

// Without a Declaration the service's text is returned as it is. Otherwise a leading service
// declaration, if present, is dropped and Declaration is put in front: a 30-character Declaration,
// a 100-character text and a matched 20-character prefix give 30 + 80 = 110 characters. *Length
// leaves out the terminator, and the caller frees *Text.
EFI_STATUS DocumentToText(NORV_XML_PROTOCOL* Xml, XML_NODE* Root, const CHAR8* Declaration,
                          CHAR8** Text, UINTN* Length) {
  if (Xml == nullptr || Root == nullptr || Text == nullptr) return EFI_INVALID_PARAMETER;
  *Text = nullptr;
  PoolPtr<CHAR8> Full;
  EFI_STATUS Status = Xml->XML_NodeToXML(Xml, Root, Full.Receive());
  if (EFI_ERROR(Status)) return Status;
  // A successful call that hands back no text counts as out of memory.
  if (!Full) return EFI_OUT_OF_RESOURCES;
  UINTN FullLength = AsciiStrLen(Full.Get());
  if (Declaration == nullptr) {
    if (Length != nullptr) *Length = FullLength;
    *Text = Full.Release();
    return EFI_SUCCESS;
  }
  constexpr UINTN kServiceDeclarationLength = sizeof(kXmlDeclaration) - 1;
  UINTN Skip = 0;
  if (AsciiStrnCmp(Full.Get(), kXmlDeclaration, kServiceDeclarationLength) == 0) {
    Skip = kServiceDeclarationLength;
  }
  UINTN DeclarationLength = AsciiStrLen(Declaration);
  UINTN NewLength = DeclarationLength + (FullLength - Skip);
  auto* Out = static_cast<CHAR8*>(AllocatePool(NewLength + 1));
  if (Out == nullptr) return EFI_OUT_OF_RESOURCES;
  CopyMem(Out, Declaration, DeclarationLength);
  // The + 1 copies the terminator as well.
  CopyMem(Out + DeclarationLength, Full.Get() + Skip, FullLength - Skip + 1);
  if (Length != nullptr) *Length = NewLength;
  *Text = Out;
  return EFI_SUCCESS;
}

// The block takes Text itself rather than a copy, and its Size counts the terminator. Lengths of
// 0xFFFFFFFF and above are refused because Length + 1 would not fit in 32 bits.
EFI_STATUS TextToBlock(CHAR8* Text, UINTN Length, ZYN_DATA_BLOCK* Block) {
  if (Text == nullptr || Block == nullptr || Length >= 0xFFFFFFFFu) return EFI_INVALID_PARAMETER;
  Block->Kind = ZYN_BLOCK_TEXT;
  Block->Size = UINT32(Length + 1);
  Block->Data = Text;
  return EFI_SUCCESS;
}

// The text is released only once the block holds it, so on any failure it is freed and *Result is
// not written.
EFI_STATUS DocumentToBlock(NORV_XML_PROTOCOL* Xml, XML_NODE* Root, ZYN_DATA_BLOCK* Result) {
  if (Result == nullptr) return EFI_INVALID_PARAMETER;
  PoolPtr<CHAR8> Text;
  UINTN Length = 0;
  EFI_STATUS Status = DocumentToText(Xml, Root, nullptr, Text.Receive(), &Length);
  if (EFI_ERROR(Status)) return Status;
  // After a successful DocumentToText the only way TextToBlock can fail is the length limit, and
  // that is reported as out of resources.
  if (EFI_ERROR(TextToBlock(Text.Get(), Length, Result))) return EFI_OUT_OF_RESOURCES;
  Text.Release();
  return EFI_SUCCESS;
}

}  // namespace zyndoc
