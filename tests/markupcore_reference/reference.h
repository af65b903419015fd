// The reference (quadratic) markupcore parser: a plain string scanner kept as
// the oracle for the driver's linear parser. Host C++ only.
//
// Every step works on std::string copies: each search starts at the
// beginning of the current work text, and cutting an element rebuilds the
// work text by copying. It has no depth limit, decodes no entities and never
// runs out of memory, so the driver's parser is compared with it with decoding
// off and on inputs no deeper than its limit.
//
// The compact printed form (PrintTree) is shared by the tests and the fuzzers:
//   Node     := Name [ "(" Attr { " " Attr } ")" ] [ "=" Quoted ] [ "{" Node { " " Node } "}" ]
//   Attr     := Name "=" Quoted
// No "=" means NULL contents; `=""` is the empty text. Names are printed bare
// with \-escapes for the format's own characters ( ) { } = " \ blank and for
// control bytes; Quoted texts escape " and \ and control bytes (\n \r \t \xHH).
// A missing tree prints as "(none)"; a chain of roots is joined by " ; ".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "norv_xml.h"

namespace xmlref {

struct RefAttribute {
  std::string Name;
  std::string Value;
};

struct RefNode {
  std::string Name;
  std::optional<std::string> Contents;  // nullopt: NULL contents
  std::vector<RefAttribute> Attributes;
  std::vector<RefNode> Children;
};

// The reference parser's steps, exposed for the tests.
std::string trimSpaces(const std::string& Text);
std::optional<std::string> getNodeName(const std::string& Text);
std::optional<std::string> getNodeContents(const std::string& Text, const std::string& Name);
std::vector<RefAttribute> parseAttributes(const std::string& Text, const std::string& Name);
// Text is an 8-bit text ending in NUL or a UTF-16 text with a byte-order mark
// ending in a zero unit; the result is the 8-bit text the parser works on.
std::string unicodeToAscii(const void* Text);

// The whole parse: nullopt when the reference parser gives no tree.
std::optional<RefNode> ParseDoc(const void* Text);

// Nesting depth of a tree (a lone root is 1).
size_t Depth(const RefNode& Root);

// Printed forms.
std::string PrintTree(const std::optional<RefNode>& Root);
std::string PrintTree(const RefNode& Root);
// An XML_NODE chain (Node and its next siblings), or "(none)" for NULL.
std::string PrintTree(const XML_NODE* Node);

// True when the chain at Node is Want's tree alone: PrintTree gives the same
// text for both (no names or texts NULL in the chain). Want NULL stands for
// no tree.
bool SameTree(const RefNode* Want, const XML_NODE* Node);

// Checks the link invariants of a tree built by the service: every node of a
// level has the level's parent, prev mirrors next, a root has no parent,
// names are never NULL. "" when all hold, else a description of the first
// broken link.
std::string CheckLinks(const XML_NODE* Root);

}  // namespace xmlref
