// zyndoc: the pieces of the component documents that
// ZYN_COMPONENT_PROTOCOL members hand to the configuration engine, and the
// block form of every text a member returns.
//
// consumes NORV_XML_PROTOCOL (the caller passes the instance it located);
// produces nothing (a library linked into every component publisher).
//
// Documents are built as XML_NODE trees and turned into text by the XML
// service's XML_NodeToXML: "<?xml version=\"1.0\"?>" then the root, no line
// breaks, attributes in the order added, an element with neither text nor
// children in its short form. Texts go into the tree as they are; the service
// writes &, <, > and " of contents and attribute values as &amp; &lt; &gt;
// &quot; (and its parser reads them back), so plain values come out byte for
// byte and no value can break the document's structure.
//
// The pieces (root, inventory, firmware, configuration) are public so that
// every publisher builds its own variant from the same parts: formbridge's
// adapter and system-setup documents (drivers/formbridge/documents.h),
// chassiscensus's fan and power-supply documents and arraykeeper's RAID
// documents are such variants.
//
// Ownership: every node, attribute and text in a tree is its own pool block,
// so XML_FreeNode frees a whole tree. Every function below that fails leaves
// nothing allocated and nothing linked into the caller's tree, and writes its
// OUT arguments only on success unless it says otherwise. Texts returned in
// blocks are new pool memory owned by the caller (FreePool).
#pragma once

#include "norv_xml.h"
#include "uefi/uefi.h"
#include "zyn_component.h"

namespace zyndoc {

// ---------------------------------------------------------------------------
// Words of the documents

inline constexpr CHAR8 kXmlDeclaration[] = "<?xml version=\"1.0\"?>";
inline constexpr CHAR8 kComponentRoot[] = "zynComponent";
inline constexpr CHAR8 kXsiNamespaceAttribute[] = "xmlns:xsi";
inline constexpr CHAR8 kXsiNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr CHAR8 kSchemaLocationAttribute[] = "xsi:noNamespaceSchemaLocation";
inline constexpr CHAR8 kComponentSchema[] = "ZYNSchema.xsd";

inline constexpr CHAR8 kInventory[] = "Inventory";
inline constexpr CHAR8 kMarketingName[] = "MarketingName";
inline constexpr CHAR8 kWwn[] = "WWN";
inline constexpr CHAR8 kIdentifier[] = "Identifier";
inline constexpr CHAR8 kFirmware[] = "Firmware";
inline constexpr CHAR8 kPackageAttribute[] = "Package";
inline constexpr CHAR8 kConfiguration[] = "Configuration";

// No cut.
constexpr UINTN kWholeText = ~UINTN(0);

// ---------------------------------------------------------------------------
// A tree owned in a scope

// Owns one XML_NODE tree (a node without following siblings, or a chain);
// frees it with the service's XML_FreeNode when it leaves scope unless
// released. Move-only.
class XmlTree {
 public:
  XmlTree() = default;
  explicit XmlTree(NORV_XML_PROTOCOL* Xml, XML_NODE* Root = nullptr) : Xml_(Xml), Root_(Root) {}
  XmlTree(const XmlTree&) = delete;
  XmlTree& operator=(const XmlTree&) = delete;
  XmlTree(XmlTree&& Other) : Xml_(Other.Xml_), Root_(Other.Release()) {}
  XmlTree& operator=(XmlTree&& Other) {
    if (this != &Other) {
      Reset();
      Xml_ = Other.Xml_;
      Root_ = Other.Release();
    }
    return *this;
  }
  ~XmlTree() { Reset(); }

  XML_NODE* Get() const { return Root_; }
  XML_NODE* operator->() const { return Root_; }
  explicit operator bool() const { return Root_ != nullptr; }

  // Hands the tree to the caller; this owner forgets it.
  XML_NODE* Release() {
    XML_NODE* Root = Root_;
    Root_ = nullptr;
    return Root;
  }
  // Frees what is held (and its following siblings) and holds Root.
  VOID Reset(XML_NODE* Root = nullptr) {
    if (Root_ != nullptr) Xml_->XML_FreeNode(Xml_, Root_);
    Root_ = Root;
  }
  // For OUT parameters: frees what is held and gives the address to fill.
  XML_NODE** Receive() {
    Reset();
    return &Root_;
  }

 private:
  NORV_XML_PROTOCOL* Xml_ = nullptr;
  XML_NODE* Root_ = nullptr;
};

// ---------------------------------------------------------------------------
// Where a builder stopped

// The piece a failing builder could not make, for the publisher's own trace.
// The builders below that take an optional BuildFault fill it (when it is
// still empty) where a piece fails: an element's node (the service's
// XML_CreateXMLNode failed), its text or an attribute (no memory). Argument
// errors leave it as it was.
struct BuildFault {
  enum class Part : UINT8 { Element, Text, Attribute };
  const CHAR8* Piece = nullptr;  // the element's or attribute's name; NULL: nothing recorded
  Part What = Part::Element;
};

// ---------------------------------------------------------------------------
// Elements and attributes

// A new element named Name whose text is a copy of at most MaxLength
// characters of Text (NULL Text: no text, so it is written in short form;
// "" gives an empty text, written as an open and a close tag).
// EFI_INVALID_PARAMETER: Xml, Name or Node is NULL.
// EFI_OUT_OF_RESOURCES: no memory; *Node is NULL.
EFI_STATUS NewElement(NORV_XML_PROTOCOL* Xml, const CHAR8* Name, const CHAR8* Text, XML_NODE** Node,
                      UINTN MaxLength = kWholeText, BuildFault* Fault = nullptr);

// Links Child and its following siblings (parent and prev set) after
// Parent's last child. Child must not be in a tree already.
VOID AppendChild(XML_NODE* Parent, XML_NODE* Child);

// Links the single node Child (its next must be NULL) in front of Parent's
// first child: for writers whose document order is the reverse of their
// building order.
VOID PrependChild(XML_NODE* Parent, XML_NODE* Child);

// NewElement, then AppendChild to Parent. Child (optional) receives the new
// element. Statuses as NewElement (also EFI_INVALID_PARAMETER for a NULL
// Parent); on failure Parent is unchanged.
EFI_STATUS AppendElement(NORV_XML_PROTOCOL* Xml, XML_NODE* Parent, const CHAR8* Name,
                         const CHAR8* Text, XML_NODE** Child = nullptr,
                         UINTN MaxLength = kWholeText, BuildFault* Fault = nullptr);

// An element whose text is Value in lower-case hexadecimal with at least
// MinDigits digits ("%04x" with 4, "%x" with 1). Statuses as AppendElement.
EFI_STATUS AppendHexElement(NORV_XML_PROTOCOL* Xml, XML_NODE* Parent, const CHAR8* Name,
                            UINT64 Value, UINTN MinDigits, XML_NODE** Child = nullptr,
                            BuildFault* Fault = nullptr);

// Adds the attribute Name with a copy of at most MaxLength characters of
// Value after Node's last attribute.
// EFI_INVALID_PARAMETER: Node, Name or Value is NULL.
// EFI_OUT_OF_RESOURCES: no memory; Node is unchanged.
EFI_STATUS AddAttribute(XML_NODE* Node, const CHAR8* Name, const CHAR8* Value,
                        UINTN MaxLength = kWholeText, BuildFault* Fault = nullptr);

// A deep copy of Node with its attributes and subtree, without its following
// siblings; the copy is a root (parent, next and prev NULL).
// EFI_INVALID_PARAMETER: Xml, Node or Copy is NULL.
// EFI_OUT_OF_RESOURCES: no memory; *Copy is NULL and nothing is left.
EFI_STATUS CopyTree(NORV_XML_PROTOCOL* Xml, const XML_NODE* Node, XML_NODE** Copy);

// ---------------------------------------------------------------------------
// Component document pieces

// The root zynComponent with xmlns:xsi (the XML Schema instance namespace)
// and xsi:noNamespaceSchemaLocation = SchemaLocation, in that order.
// Statuses as NewElement (SchemaLocation NULL: EFI_INVALID_PARAMETER).
EFI_STATUS NewComponentRoot(NORV_XML_PROTOCOL* Xml, const CHAR8* SchemaLocation, XML_NODE** Root,
                            BuildFault* Fault = nullptr);

// Appends Inventory to Root with its first children MarketingName (text
// MarketingName; NULL: short form) and WWN (text Wwn; NULL: short form).
// Inventory (optional) receives the element for the publisher's further
// children (Identifier, Firmware). Statuses as AppendElement.
EFI_STATUS AppendInventory(NORV_XML_PROTOCOL* Xml, XML_NODE* Root, const CHAR8* MarketingName,
                           const CHAR8* Wwn, XML_NODE** Inventory = nullptr,
                           BuildFault* Fault = nullptr);

// Appends Firmware, without text, to Parent; its one attribute Package holds
// at most MaxLength characters of Version (NULL Version: no attribute, so
// the element is written "<Firmware/>"). Statuses as AppendElement.
EFI_STATUS AppendFirmware(NORV_XML_PROTOCOL* Xml, XML_NODE* Parent, const CHAR8* Version,
                          UINTN MaxLength = kWholeText, BuildFault* Fault = nullptr);

// Appends Configuration to Root and links Tree (a node and its following
// siblings, or NULL for an empty Configuration) under it. On success Tree
// belongs to the document; on failure it stays the caller's, unlinked.
// Configuration (optional) receives the new element.
// EFI_INVALID_PARAMETER: Xml or Root is NULL. EFI_OUT_OF_RESOURCES.
EFI_STATUS AppendConfiguration(NORV_XML_PROTOCOL* Xml, XML_NODE* Root, XML_NODE* Tree,
                               XML_NODE** Configuration = nullptr, BuildFault* Fault = nullptr);

// ---------------------------------------------------------------------------
// Texts and blocks

// Serialises Root (and its following siblings) with XML_NodeToXML. With
// Declaration NULL the text keeps the service's declaration; otherwise the
// declaration is replaced by Declaration ("" for none). *Text is new pool
// memory; Length (optional) receives its length without the NUL.
// EFI_INVALID_PARAMETER: Xml, Root or Text is NULL.
// EFI_OUT_OF_RESOURCES: no text; *Text is NULL.
EFI_STATUS DocumentToText(NORV_XML_PROTOCOL* Xml, XML_NODE* Root, const CHAR8* Declaration,
                          CHAR8** Text, UINTN* Length = nullptr);

// Writes Text into Block as {ZYN_BLOCK_TEXT, length + 1, Text}: the block
// form of every text a member returns. Text then belongs to whoever gets
// Block. EFI_INVALID_PARAMETER: Block or Text NULL, or the length does not
// fit the block's 32-bit Size (Block unchanged).
EFI_STATUS TextToBlock(CHAR8* Text, UINTN Length, ZYN_DATA_BLOCK* Block);

// A GetInstance result: Root serialised with the declaration into Result.
// Result is written only on success. Statuses as DocumentToText (also
// EFI_OUT_OF_RESOURCES for a text too long for a block).
EFI_STATUS DocumentToBlock(NORV_XML_PROTOCOL* Xml, XML_NODE* Root, ZYN_DATA_BLOCK* Result);

}  // namespace zyndoc
