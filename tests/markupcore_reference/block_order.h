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

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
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

namespace detail {

// Notes the role of every block of the chain at Node, in the order the
// roles were always assigned (a block named twice keeps the later role),
// and the path ("0.2") of each node by its preorder index.
inline void CollectRoles(const XML_NODE* Node, const std::string* ParentPath,
                         std::vector<std::pair<const VOID*, BlockRole>>& Roles,
                         std::vector<std::string>* Paths, uint32_t& Next) {
  for (int Index = 0; Node != nullptr; Node = Node->next, ++Index) {
    uint32_t Here = Next++;
    if (Paths != nullptr) {
      Paths->push_back(ParentPath == nullptr ? std::to_string(Index)
                                             : *ParentPath + "." + std::to_string(Index));
    }
    Roles.push_back({Node, {BlockRole::Node, Here, 0}});
    Roles.push_back({Node->name, {BlockRole::Name, Here, 0}});
    if (Node->contents != nullptr)
      Roles.push_back({Node->contents, {BlockRole::Contents, Here, 0}});
    uint32_t AttributeIndex = 0;
    for (const XML_ATTRIBUTE* A = Node->attributes; A != nullptr; A = A->next, ++AttributeIndex) {
      Roles.push_back({A, {BlockRole::Attr, Here, AttributeIndex}});
      Roles.push_back({A->name, {BlockRole::AttrName, Here, AttributeIndex}});
      Roles.push_back({A->value, {BlockRole::AttrValue, Here, AttributeIndex}});
    }
    // The path of this node is copied: Paths may move as it grows.
    std::string Path = Paths != nullptr ? (*Paths)[Here] : std::string();
    CollectRoles(Node->child, Paths != nullptr ? &Path : nullptr, Roles, Paths, Next);
  }
}

}  // namespace detail

// The roles of the pool blocks allocated after the pool had served Since
// requests and still live, in allocation order; a live block that is not
// part of the tree at Root is a Stray. *Paths (when given) receives the
// path of each node by its preorder index.
inline std::vector<BlockRole> TreeBlockRoles(const sim::Pool& Pool, UINT64 Since,
                                             const XML_NODE* Root,
                                             std::vector<std::string>* Paths = nullptr) {
  std::vector<std::pair<const VOID*, BlockRole>> Roles;
  uint32_t Next = 0;
  detail::CollectRoles(Root, nullptr, Roles, Paths, Next);
  std::stable_sort(Roles.begin(), Roles.end(),
                   [](const auto& A, const auto& B) { return A.first < B.first; });
  std::vector<BlockRole> Order;
  for (const sim::Pool::BlockInfo& B : Pool.LiveBlocks()) {
    if (B.Number <= Since || B.Pages) continue;
    // The last of equal addresses: the role assigned last.
    auto It = std::upper_bound(Roles.begin(), Roles.end(), B.Address,
                               [](const VOID* A, const auto& R) { return A < R.first; });
    if (It == Roles.begin() || std::prev(It)->first != B.Address) {
      Order.push_back(BlockRole{});
    } else {
      Order.push_back(std::prev(It)->second);
    }
  }
  return Order;
}

// The printed name of a role ("attr-name 0.2#1", "stray").
inline std::string RoleName(const BlockRole& Role, const std::vector<std::string>& Paths) {
  static const char* const kKinds[] = {"node ", "name ",      "contents ",
                                       "attr ", "attr-name ", "attr-value "};
  if (Role.What == BlockRole::Stray) return "stray";
  std::string Out = kKinds[Role.What] + Paths[Role.NodeIndex];
  if (Role.What >= BlockRole::Attr) Out += "#" + std::to_string(Role.Attribute);
  return Out;
}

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
