// The block order of a parsed tree (see block_order.h). Harness code: built
// without the fuzzers' coverage feedback.
#include "tests/markupcore_reference/block_order.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace xmlref {

namespace {

// Notes the role of every block of the chain at Node, in the order the
// roles were always assigned (a block named twice keeps the later role),
// and the path ("0.2") of each node by its preorder index.
void CollectRoles(const XML_NODE* Node, const std::string* ParentPath,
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

}  // namespace

std::vector<BlockRole> TreeBlockRoles(const sim::Pool& Pool, UINT64 Since, const XML_NODE* Root,
                                      std::vector<std::string>* Paths) {
  std::vector<std::pair<const VOID*, BlockRole>> Roles;
  uint32_t Next = 0;
  CollectRoles(Root, nullptr, Roles, Paths, Next);
  // By address; among equal addresses (a block named twice) the role
  // assigned later comes later, and the lookup below takes the last.
  std::less<const VOID*> Before;
  std::vector<uint32_t> ByAddress(Roles.size());
  for (uint32_t I = 0; I < ByAddress.size(); ++I) ByAddress[I] = I;
  std::sort(ByAddress.begin(), ByAddress.end(), [&](uint32_t A, uint32_t B) {
    return Roles[A].first != Roles[B].first ? Before(Roles[A].first, Roles[B].first) : A < B;
  });
  std::vector<BlockRole> Order;
  for (const sim::Pool::BlockInfo& B : Pool.LiveBlocks()) {
    if (B.Number <= Since || B.Pages) continue;
    auto It =
        std::upper_bound(ByAddress.begin(), ByAddress.end(), B.Address,
                         [&](const VOID* A, uint32_t R) { return Before(A, Roles[R].first); });
    if (It == ByAddress.begin() || Roles[*std::prev(It)].first != B.Address) {
      Order.push_back(BlockRole{});
    } else {
      Order.push_back(Roles[*std::prev(It)].second);
    }
  }
  return Order;
}

std::string RoleName(const BlockRole& Role, const std::vector<std::string>& Paths) {
  static const char* const kKinds[] = {"node ", "name ",      "contents ",
                                       "attr ", "attr-name ", "attr-value "};
  if (Role.What == BlockRole::Stray) return "stray";
  std::string Out = kKinds[Role.What] + Paths[Role.NodeIndex];
  if (Role.What >= BlockRole::Attr) Out += "#" + std::to_string(Role.Attribute);
  return Out;
}

}  // namespace xmlref
