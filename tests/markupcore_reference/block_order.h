// The pool blocks of a parsed tree in the order the parser allocated them,
// each named by its place in the tree ("node 0.2", "name 0.2", "attr 0.2#1",
// "attr-name 0.2#1", "attr-value 0.2#1", "contents 0.2"; 0 is the root, 0.2
// its third child). Two parses that give the same list made the same tree
// blocks in the same order; scratch blocks freed during the parse are not
// listed. Host C++ for the tests and the fuzzers.
//
// The list is read from the simulated pool after the parse: the live pool
// blocks whose allocation number is above the pool's request count before
// it are the parse's blocks still held, oldest first. Nothing is hooked
// into the allocation path, so the parse runs at its own cost.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/markupcore/markupcore.h"
#include "sim/pool.h"
#include "support/efi_lib.h"

namespace xmlref {

// What a block is in a tree: its kind, the node's place in a preorder walk
// of the tree and, for the attribute kinds, the attribute's place in its
// node's list. Equal lists of roles of two trees of the same shape name the
// same places.
struct BlockRole {
  enum Kind : uint8_t { Node, Name, Contents, Attr, AttrName, AttrValue, Stray };
  Kind What = Stray;
  uint32_t NodeIndex = 0;
  uint32_t Attribute = 0;
  bool operator==(const BlockRole& Other) const {
    return What == Other.What && NodeIndex == Other.NodeIndex && Attribute == Other.Attribute;
  }
  bool operator!=(const BlockRole& Other) const { return !(*this == Other); }
};

// The roles of the pool blocks allocated after the pool had served Since
// requests and still live, in allocation order; a live block that is not
// part of the tree at Root is a Stray. *Paths (when given) receives the
// path of each node by its preorder index.
std::vector<BlockRole> TreeBlockRoles(const sim::Pool& Pool, UINT64 Since, const XML_NODE* Root,
                                      std::vector<std::string>* Paths = nullptr);

// The printed name of a role ("attr-name 0.2#1", "stray").
std::string RoleName(const BlockRole& Role, const std::vector<std::string>& Paths);

// Parses Text with the current machine's pool and answers the roles of the
// blocks it left (see TreeBlockRoles); *Root receives the tree (the caller
// frees it).
inline std::vector<BlockRole> ParseWithBlockRoles(const VOID* Text,
                                                  const markupcore::ParseOptions& Options,
                                                  XML_NODE** Root, markupcore::ParsePath* Path,
                                                  EFI_STATUS* Status,
                                                  std::vector<std::string>* Paths = nullptr) {
  sim::Pool& Pool = sim::Pool::Current();
  UINT64 Since = Pool.AllocationCount();
  *Status = markupcore::ParseDocument(Text, Options, Root, Path);
  return TreeBlockRoles(Pool, Since, *Root, Paths);
}

// Parses Text; *Root receives the tree (the caller frees it) and the answer
// is its blocks in allocation order. A live block the parse allocated that
// is not part of the tree is listed as "stray".
inline std::vector<std::string> ParseWithBlockOrder(const VOID* Text,
                                                    const markupcore::ParseOptions& Options,
                                                    XML_NODE** Root, markupcore::ParsePath* Path,
                                                    EFI_STATUS* Status) {
  std::vector<std::string> Paths;
  std::vector<std::string> Order;
  for (const BlockRole& Role : ParseWithBlockRoles(Text, Options, Root, Path, Status, &Paths)) {
    Order.push_back(RoleName(Role, Paths));
  }
  return Order;
}

}  // namespace xmlref
