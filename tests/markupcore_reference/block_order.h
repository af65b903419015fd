// The pool blocks of a parsed tree in the order the parser allocated them,
// each named by its place in the tree ("node 0.2", "name 0.2", "attr 0.2#1",
// "attr-name 0.2#1", "attr-value 0.2#1", "contents 0.2"; 0 is the root, 0.2
// its third child). Two parses that give the same list made the same tree
// blocks in the same order; scratch blocks freed during the parse are not
// listed. Host C++ for the tests and the fuzzers: it wraps the boot
// services' AllocatePool and FreePool for the one call.
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "drivers/markupcore/markupcore.h"
#include "support/efi_lib.h"

namespace xmlref {

struct BlockLog {
  struct Entry {
    VOID* Block;
    bool Live;
  };
  std::vector<Entry> Entries;
  std::unordered_map<VOID*, size_t> LiveAt;  // a live block's entry
  EFI_ALLOCATE_POOL Allocate = nullptr;
  EFI_FREE_POOL Free = nullptr;

  static BlockLog*& Current() {
    static BlockLog* Log = nullptr;
    return Log;
  }
  static EFI_STATUS EFIAPI Allocated(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
    BlockLog* Log = Current();
    EFI_STATUS Status = Log->Allocate(Type, Size, Buffer);
    if (!EFI_ERROR(Status)) {
      Log->LiveAt[*Buffer] = Log->Entries.size();
      Log->Entries.push_back({*Buffer, true});
    }
    return Status;
  }
  static EFI_STATUS EFIAPI Freed(VOID* Buffer) {
    BlockLog* Log = Current();
    auto It = Log->LiveAt.find(Buffer);
    if (It != Log->LiveAt.end()) {
      Log->Entries[It->second].Live = false;
      Log->LiveAt.erase(It);
    }
    return Log->Free(Buffer);
  }
};

inline void NameBlocks(const XML_NODE* Node, const std::string& Path,
                       std::map<const VOID*, std::string>& Roles) {
  for (int Index = 0; Node != nullptr; Node = Node->next, ++Index) {
    std::string Here = Path.empty() ? std::to_string(Index) : Path + "." + std::to_string(Index);
    Roles[Node] = "node " + Here;
    Roles[Node->name] = "name " + Here;
    if (Node->contents != nullptr) Roles[Node->contents] = "contents " + Here;
    int AttributeIndex = 0;
    for (const XML_ATTRIBUTE* A = Node->attributes; A != nullptr; A = A->next, ++AttributeIndex) {
      std::string Which = Here + "#" + std::to_string(AttributeIndex);
      Roles[A] = "attr " + Which;
      Roles[A->name] = "attr-name " + Which;
      Roles[A->value] = "attr-value " + Which;
    }
    NameBlocks(Node->child, Here, Roles);
  }
}

// Parses Text; *Root receives the tree (the caller frees it) and the answer
// is its blocks in allocation order. A live block the parse allocated that
// is not part of the tree is listed as "stray".
inline std::vector<std::string> ParseWithBlockOrder(const VOID* Text,
                                                    const markupcore::ParseOptions& Options,
                                                    XML_NODE** Root, markupcore::ParsePath* Path,
                                                    EFI_STATUS* Status) {
  BlockLog Log;
  Log.Allocate = gBS->AllocatePool;
  Log.Free = gBS->FreePool;
  BlockLog::Current() = &Log;
  gBS->AllocatePool = BlockLog::Allocated;
  gBS->FreePool = BlockLog::Freed;
  *Status = markupcore::ParseDocument(Text, Options, Root, Path);
  gBS->AllocatePool = Log.Allocate;
  gBS->FreePool = Log.Free;
  BlockLog::Current() = nullptr;

  std::map<const VOID*, std::string> Roles;
  NameBlocks(*Root, "", Roles);
  std::vector<std::string> Order;
  for (const auto& E : Log.Entries) {
    if (!E.Live) continue;
    auto It = Roles.find(E.Block);
    Order.push_back(It == Roles.end() ? "stray" : It->second);
  }
  return Order;
}

}  // namespace xmlref
