// NORV_XML_PROTOCOL: the system's XML service. Parses XML texts into trees of
// XML_NODE records, writes trees back as text, prints them, and finds nodes and
// attributes by exact name. One instance exists system-wide.
//
// Ownership: trees, nodes and texts returned by the service belong to the
// caller. Free trees and nodes with XML_FreeNode (which also frees the node's
// following siblings) and texts with FreePool. Every node, attribute record and
// text in a tree is a separate pool allocation.
#pragma once

#include "uefi/guid_of.h"
#include "uefi/tables.h"

inline constexpr EFI_GUID gNorvXmlProtocolGuid = {
    0x4BB0D497, 0x5FAA, 0x426E, {0xB4, 0x1D, 0xB9, 0x05, 0xF9, 0xA6, 0x9C, 0x64}};

struct XML_ATTRIBUTE {
  CHAR8* name;
  CHAR8* value;
  XML_ATTRIBUTE* next;
  XML_ATTRIBUTE* prev;
};
static_assert(sizeof(XML_ATTRIBUTE) == 32);

struct XML_NODE {
  CHAR8* name;                // element name, NUL-terminated
  CHAR8* contents;            // the element's text, or NULL
  XML_ATTRIBUTE* attributes;  // first attribute, or NULL
  XML_NODE* parent;           // enclosing element; NULL for a root
  XML_NODE* child;            // first child; further children follow its next chain
  XML_NODE* next;             // next sibling
  XML_NODE* prev;             // previous sibling
};
static_assert(offsetof(XML_NODE, contents) == 8);
static_assert(offsetof(XML_NODE, attributes) == 16);
static_assert(offsetof(XML_NODE, parent) == 24);
static_assert(offsetof(XML_NODE, child) == 32);
static_assert(offsetof(XML_NODE, next) == 40);
static_assert(offsetof(XML_NODE, prev) == 48);
static_assert(sizeof(XML_NODE) == 56);

struct NORV_XML_PROTOCOL;

// Text is a NUL-terminated 8-bit text, or a UTF-16 text that begins with a
// byte-order mark and ends with a zero code unit.
// EFI_SUCCESS: *Root holds the new tree.
// EFI_OUT_OF_RESOURCES: no tree (no memory, or the text is not acceptable); *Root is NULL.
using NORV_XML_PARSE_DOC = EFI_STATUS(EFIAPI*)(NORV_XML_PROTOCOL* This, const VOID* Text,
                                               XML_NODE** Root);
// Prints Node and its following siblings on the console.
using NORV_XML_DUMP_NODE = EFI_STATUS(EFIAPI*)(NORV_XML_PROTOCOL* This, XML_NODE* Node);
// EFI_SUCCESS: *Text holds the document (declaration, Node, its subtree and
// following siblings). EFI_OUT_OF_RESOURCES: *Text is NULL.
using NORV_XML_NODE_TO_XML = EFI_STATUS(EFIAPI*)(NORV_XML_PROTOCOL* This, XML_NODE* Node,
                                                 CHAR8** Text);
// A new zero-filled node named by a copy of Name.
using NORV_XML_CREATE_XML_NODE = EFI_STATUS(EFIAPI*)(NORV_XML_PROTOCOL* This, const CHAR8* Name,
                                                     XML_NODE** Node);
// Frees Node, its subtree and its following siblings (does not unlink Node).
using NORV_XML_FREE_NODE = EFI_STATUS(EFIAPI*)(NORV_XML_PROTOCOL* This, XML_NODE* Node);
// Frees Attribute and its following attributes (does not unlink Attribute).
using NORV_XML_FREE_ATTRIBUTE = EFI_STATUS(EFIAPI*)(NORV_XML_PROTOCOL* This,
                                                    XML_ATTRIBUTE* Attribute);
// EFI_NOT_FOUND leaves the OUT argument unchanged in the three lookups.
using NORV_XML_FIND_ATTRIBUTE = EFI_STATUS(EFIAPI*)(NORV_XML_PROTOCOL* This, XML_NODE* Node,
                                                    const CHAR8* Name, XML_ATTRIBUTE** Attribute);
using NORV_XML_FIND_CHILD_NODE = EFI_STATUS(EFIAPI*)(NORV_XML_PROTOCOL* This, XML_NODE* Node,
                                                     const CHAR8* Name, XML_NODE** Found);
using NORV_XML_FIND_SIBLING_NODE = EFI_STATUS(EFIAPI*)(NORV_XML_PROTOCOL* This, XML_NODE* Node,
                                                       const CHAR8* Name, XML_NODE** Found);

constexpr UINT32 NORV_XML_PROTOCOL_REVISION = 1;

struct NORV_XML_PROTOCOL {
  UINT32 Revision;
  NORV_XML_PARSE_DOC XML_ParseDoc;
  NORV_XML_DUMP_NODE XML_DumpNode;
  NORV_XML_NODE_TO_XML XML_NodeToXML;
  NORV_XML_CREATE_XML_NODE XML_CreateXMLNode;
  NORV_XML_FREE_NODE XML_FreeNode;
  NORV_XML_FREE_ATTRIBUTE XML_FreeAttribute;
  NORV_XML_FIND_ATTRIBUTE XML_FindAttribute;
  NORV_XML_FIND_CHILD_NODE XML_FindChildNode;
  NORV_XML_FIND_SIBLING_NODE XML_FindSiblingNode;
};
static_assert(offsetof(NORV_XML_PROTOCOL, XML_ParseDoc) == 8);
static_assert(offsetof(NORV_XML_PROTOCOL, XML_FindSiblingNode) == 72);
static_assert(sizeof(NORV_XML_PROTOCOL) == 80);

EFI_DECLARE_GUID_OF(NORV_XML_PROTOCOL, gNorvXmlProtocolGuid);
