// The commit order of a restore. The possible-values tree says, for each
// setting, which settings control it (Dependencies > SuppressIf and the
// like, the controlling setting's name in the entry's first attribute). A
// setting that controls a controlling setting is committed first ("1"), one
// that controls another setting next ("2"), every other one last ("3").
//
// The index of a setting depends only on the dependency graph, never on the
// order of the items: every dependency entry of every item is looked at, and
// the settings controlling a controlling setting are gathered once per
// controlling setting. Names are kept in an open-addressing table (exact,
// case-sensitive comparison), so the pass is linear in the size of the trees.
#include "drivers/formbridge/full_routines.h"
#include "support/pool.h"
#include "support/string.h"

namespace formbridge {

namespace {

constexpr CHAR8 kModule[] = "UpdateCommitIndexes";

constexpr const CHAR8* kPasswordSettings[] = {"SysPassword", "SetupPassword", "OldSysPassword",
                                              "OldSetupPassword"};

BOOLEAN Exact(const XML_NODE* Node, const CHAR8* Name) {
  return Node != nullptr && Node->name != nullptr && AsciiStrCmp(Node->name, Name) == 0;
}

struct NameEntry {
  const CHAR8* Name;  // the text of Node (in the possible-values tree)
  XML_NODE* Node;     // the first Name node with this text
  INT32 Index;        // 0: not a controlling setting
  BOOLEAN Expanded;   // its own controlling settings were given 1
};

class NameTable {
 public:
  ~NameTable() { FreePool(Slots_); }

  BOOLEAN Allocate(UINTN Count) {
    UINTN Capacity = 16;
    while (Capacity < Count * 2) Capacity *= 2;
    Slots_ = AllocateZeroArray<NameEntry>(Capacity);
    Mask_ = Capacity - 1;
    return Slots_ != nullptr;
  }

  // The entry of Name, or NULL.
  NameEntry* Find(const CHAR8* Name) const {
    for (UINTN I = Hash(Name) & Mask_;; I = (I + 1) & Mask_) {
      NameEntry& E = Slots_[I];
      if (E.Name == nullptr) return nullptr;
      if (AsciiStrCmp(E.Name, Name) == 0) return &E;
    }
  }

  // Adds Name for Node unless it is there (the first node wins).
  VOID Add(const CHAR8* Name, XML_NODE* Node) {
    for (UINTN I = Hash(Name) & Mask_;; I = (I + 1) & Mask_) {
      NameEntry& E = Slots_[I];
      if (E.Name == nullptr) {
        E.Name = Name;
        E.Node = Node;
        return;
      }
      if (AsciiStrCmp(E.Name, Name) == 0) return;
    }
  }

 private:
  static UINTN Hash(const CHAR8* Name) {
    UINT64 H = 0xCBF29CE484222325ull;
    for (const CHAR8* P = Name; *P != '\0'; ++P) {
      H ^= static_cast<UINT8>(*P);
      H *= 0x100000001B3ull;
    }
    return static_cast<UINTN>(H);
  }

  NameEntry* Slots_ = nullptr;
  UINTN Mask_ = 0;
};

// The lowest non-zero index wins.
VOID GiveIndex(NameEntry* E, INT32 Index) {
  if (E->Index == 0 || E->Index > Index) E->Index = Index;
}

// Visits every node of Node's subtree and following siblings in document
// order (siblings in a loop, children by recursion).
template <typename Visit>
VOID Walk(XML_NODE* Node, Visit&& V, UINTN Depth = 0) {
  for (XML_NODE* N = Node; N != nullptr; N = N->next) {
    V(N);
    if (N->child != nullptr && Depth < kMaxTreeDepth) Walk(N->child, V, Depth + 1);
  }
}

// The entries of the first Dependencies node from Node on, or NULL.
XML_NODE* DependencyEntries(XML_NODE* Node) {
  XML_NODE* Dependencies = nullptr;
  if (EFI_ERROR(FindNodeByExactName(kDependencies, Node, &Dependencies))) return nullptr;
  return Dependencies->child;
}

const CHAR8* ControllingName(const XML_NODE* Entry) {
  return Entry->attributes != nullptr ? Entry->attributes->value : nullptr;
}

}  // namespace

BOOLEAN IsPasswordSetting(const CHAR8* Name) {
  if (Name == nullptr) return FALSE;
  for (const CHAR8* P : kPasswordSettings) {
    if (AsciiStrCmp(Name, P) == 0) return TRUE;
  }
  return FALSE;
}

VOID setCommitIndexValue(INT32 Index, XML_NODE* Node) {
  XML_NODE* Commit = nullptr;
  if (Node == nullptr || EFI_ERROR(FindNodeByExactName(kCommitIndex, Node, &Commit))) return;
  if (Commit->contents == nullptr) return;
  SetContents(Commit, Index == 1 ? "1" : Index == 2 ? "2" : "3");
}

EFI_STATUS UpdateCommitIndexes(XML_NODE* Configuration, XML_NODE* PossibleValues) {
  if (Configuration == nullptr || PossibleValues == nullptr) return EFI_INVALID_PARAMETER;
  XML_NODE* ConfigForm = nullptr;
  XML_NODE* PossibleForm = nullptr;
  if (EFI_ERROR(FindNodeByExactName(kForm, Configuration, &ConfigForm)) ||
      EFI_ERROR(FindNodeByExactName(kForm, PossibleValues, &PossibleForm))) {
    Trace(NORV_LOG_CRITICAL, kModule, u"No Form found\n");
    return EFI_INVALID_PARAMETER;
  }

  // Every setting name the possible-values tree knows.
  UINTN Names = 0;
  Walk(PossibleValues, [&](XML_NODE* N) {
    if (Exact(N, kNameElement) && N->contents != nullptr) ++Names;
  });
  NameTable Table;
  if (!Table.Allocate(Names)) return EFI_OUT_OF_RESOURCES;
  Walk(PossibleValues, [&](XML_NODE* N) {
    if (Exact(N, kNameElement) && N->contents != nullptr) Table.Add(N->contents, N);
  });

  // Every controlling setting gets 2; the settings controlling it get 1.
  Walk(PossibleValues, [&](XML_NODE* Item) {
    if (!Exact(Item, kConfigItem) || Item->child == nullptr || Item->child->contents == nullptr) {
      return;
    }
    for (XML_NODE* E = DependencyEntries(Item->child); E != nullptr; E = E->next) {
      const CHAR8* X = ControllingName(E);
      if (X == nullptr) continue;  // an entry without a first attribute value
      NameEntry* Controlling = Table.Find(X);
      if (Controlling == nullptr) continue;
      GiveIndex(Controlling, 2);
      if (Controlling->Expanded) continue;
      Controlling->Expanded = TRUE;
      for (XML_NODE* E2 = DependencyEntries(Controlling->Node); E2 != nullptr; E2 = E2->next) {
        const CHAR8* Y = ControllingName(E2);
        if (Y == nullptr) continue;
        NameEntry* First = Table.Find(Y);
        if (First != nullptr) GiveIndex(First, 1);
      }
    }
  });

  // Every item of the configuration's forms.
  auto Write = [&](XML_NODE* Item) {
    if (!Exact(Item, kConfigItem) || Item->child == nullptr) return;
    const CHAR8* T = Item->child->contents;
    if (T == nullptr || IsPasswordSetting(T)) return;
    const NameEntry* E = Table.Find(T);
    setCommitIndexValue(E != nullptr ? E->Index : 3, Item->child);
  };
  for (XML_NODE* Form = ConfigForm; Form != nullptr; Form = Form->next) {
    Write(Form);
    if (Form->child != nullptr) Walk(Form->child, Write);
  }
  return EFI_SUCCESS;
}

}  // namespace formbridge
