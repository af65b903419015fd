// markupcore's XML parser: a text in, an XML_NODE tree out, and the
// routines that free such trees. The markupcore driver's XML_ParseDoc and
// XML_FreeNode run on it, and so does formbridge's reader of stored XR
// documents, which has no XML service to call (XR mode).
//
// consumes nothing; produces nothing (a library). Every node, attribute
// record and text of a tree is its own pool block: FreeChain frees a tree
// that ParseDocument built, or that a caller built node by node the same way.
#pragma once

#include "norv_xml.h"
#include "uefi/uefi.h"

namespace markupcore {

// ---------------------------------------------------------------------------
// Parser (parse.cpp, entities.cpp)

// Deepest element level the parser accepts; the root is level 1. A document
// that would give a node at level kMaxDepth + 1 gives no tree, so an outside
// document cannot make the parser (or the code walking its tree) run out of
// firmware stack.
constexpr UINTN kMaxDepth = 256;

struct ParseOptions {
  // Decode the predefined entities and character references in contents and
  // attribute values. Only the tests and fuzzers turn it off, to compare the
  // parser with the reference (quadratic) parser, which decodes nothing.
  bool DecodeEntities = true;
  UINTN MaxDepth = kMaxDepth;
  // Run the cutting algorithm at once, without trying the one-pass parse
  // first. Only the tests, fuzzers and benchmarks set it, to compare the two.
  bool CuttingOnly = false;
  // A text that starts with a UTF-16 byte-order mark is read as UTF-16.
  // Off: it is read as 8-bit text (and so has no leading declaration).
  bool ByteOrderMark = true;
  // One CDATA section and then one comment in front of an element are
  // passed over. Off: the element name is taken right after the first '<'
  // (a comment's "!--" becomes a name, and a comment inside an element ends
  // the scan of its level).
  bool SkipMarkupBeforeElement = true;
};

// Which algorithm gave the result of a parse: the one-pass parse over the
// text, or the cutting algorithm (what the one-pass parse falls back to for a
// document it cannot prove it reads exactly as the cutting algorithm does).
enum class ParsePath { OnePass, Cutting };

// parseDoc. EFI_SUCCESS: *Root holds the new tree. EFI_OUT_OF_RESOURCES: no
// tree (out of memory, no leading declaration, no element, or nested deeper
// than Options.MaxDepth); *Root is NULL and nothing is left allocated. When
// Path is not NULL it receives the algorithm that gave the result.
EFI_STATUS ParseDocument(const VOID* Text, const ParseOptions& Options, XML_NODE** Root,
                         ParsePath* Path = nullptr);

// Decodes &amp; &lt; &gt; &quot; &apos; and &#N; / &#xH; (as UTF-8) in place
// in Text[0, Length) and terminates the result; answers its length. A
// reference that is incomplete or invalid (bad digits, zero, a surrogate,
// above U+10FFFF, no ';') is kept as it stands. The result is never longer.
UINTN DecodeEntities(CHAR8* Text, UINTN Length);

// ---------------------------------------------------------------------------
// Freeing trees (free.cpp)

// Frees Node's chain with every subtree, attribute and text.
VOID FreeChain(XML_NODE* Node);
// Frees Attribute's chain with names and values.
VOID FreeAttributes(XML_ATTRIBUTE* Attribute);

}  // namespace markupcore
