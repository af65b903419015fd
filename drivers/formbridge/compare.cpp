// The document comparison behind VerifyInstance: one attribute of two
// documents, the configuration trees walked in step by position (marking a
// stored document, or listing the changes of a pending one in a status
// tree), and the status entries.
#include "drivers/formbridge/documents.h"
#include "drivers/formbridge/full_routines.h"
#include "support/print.h"
#include "support/string.h"

namespace formbridge {

namespace {

constexpr CHAR8 kModule[] = "VerifyInstance";

constexpr const CHAR8* kVirtualSettings[] = {"VirtMacAddr", "VirtIscsiMacAddr", "VirtFIPMacAddr",
                                             "VirtWWN", "VirtWWPN"};

BOOLEAN TextsDiffer(const CHAR8* A, const CHAR8* B) {
  return strcmpNoCase(A, B) != 0;
}

BOOLEAN BothNamed(const XML_NODE* D, const XML_NODE* L, const CHAR8* Name) {
  return NameIs(D, Name) && NameIs(L, Name);
}

// Whether a pair of items is left uncompared: walking both attribute lists
// in step, a pair of Type attributes both "Subtitle" or of ReadOnly
// attributes both "true".
BOOLEAN SkipPair(const XML_NODE* D, const XML_NODE* L) {
  const XML_ATTRIBUTE* A = D->attributes;
  const XML_ATTRIBUTE* B = L->attributes;
  for (; A != nullptr && B != nullptr; A = A->next, B = B->next) {
    if (A->name == nullptr || B->name == nullptr || A->value == nullptr || B->value == nullptr) {
      continue;
    }
    const BOOLEAN Type = strcmpNoCase(A->name, "Type") == 0 && strcmpNoCase(B->name, "Type") == 0;
    const BOOLEAN ReadOnly =
        strcmpNoCase(A->name, "ReadOnly") == 0 && strcmpNoCase(B->name, "ReadOnly") == 0;
    if (Type && strcmpNoCase(A->value, "Subtitle") == 0 &&
        strcmpNoCase(B->value, "Subtitle") == 0) {
      return TRUE;
    }
    if (ReadOnly && strcmpNoCase(A->value, "true") == 0 && strcmpNoCase(B->value, "true") == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

struct CompareWalk {
  CompareMode Mode;
  BOOLEAN* Changed;
  StatusTree* Status;
};

// Compares one pair of items, their children walked in step: a ValueStruct
// whose value differs marks the stored item's CommitIndex "1" (a virtual
// address "0", not counted) in stored mode, or adds a status entry in
// pending mode. FALSE: an item without a first child text, or a ValueStruct
// without a value, ends the comparison of this level (neither the children
// nor the following siblings are compared).
BOOLEAN CompareItems(XML_NODE* D, XML_NODE* L, CompareWalk& W) {
  if (D->child == nullptr || L->child == nullptr || D->child->contents == nullptr ||
      L->child->contents == nullptr) {
    return FALSE;
  }
  XML_NODE* Name = nullptr;
  XML_NODE* Commit = nullptr;
  for (XML_NODE *A = D->child, *B = L->child; A != nullptr && B != nullptr;
       A = A->next, B = B->next) {
    if (NameIs(A, kNameElement)) Name = A;
    if (NameIs(A, kCommitIndex)) Commit = A;
    if (!BothNamed(A, B, kValueStruct)) continue;
    if (A->child == nullptr || B->child == nullptr) return FALSE;
    const CHAR8* Was = A->child->contents;
    const CHAR8* Now = B->child->contents;
    if (Was == nullptr || Now == nullptr || !TextsDiffer(Was, Now)) continue;
    if (W.Mode == CompareMode::Stored) {
      if (IsVirtualIdentityAttribute(Name)) {
        Trace(NORV_LOG_TRACE, kModule, u"I/O Attribute %a to be skipped in PartReplacement\n",
              Name->contents);
        if (Commit != nullptr) SetContents(Commit, "0");
        continue;
      }
      if (Commit != nullptr) SetContents(Commit, "1");
      *W.Changed = TRUE;
    } else {
      addStatusNode(D->child->contents, D, L, 0, kConfigurationChangeDetected, W.Status);
      *W.Changed = TRUE;
    }
  }
  return TRUE;
}

VOID CompareLevel(XML_NODE* D, XML_NODE* L, CompareWalk& W, UINTN Depth) {
  for (; D != nullptr && L != nullptr; D = D->next, L = L->next) {
    if (D->name != nullptr && L->name != nullptr && BothNamed(D, L, kConfigItem) &&
        !SkipPair(D, L)) {
      if (!CompareItems(D, L, W)) return;
    }
    if (D->child != nullptr && L->child != nullptr && Depth < kMaxTreeDepth) {
      CompareLevel(D->child, L->child, W, Depth + 1);
    }
  }
}

}  // namespace

BOOLEAN IsVirtualIdentityAttribute(const XML_NODE* Node) {
  if (Node == nullptr || Node->contents == nullptr) return FALSE;
  for (const CHAR8* Name : kVirtualSettings) {
    if (strcmpNoCase(Node->contents, Name) == 0) return TRUE;
  }
  return FALSE;
}

EFI_STATUS compareAttribute(XML_NODE* Stored, XML_NODE* Live, const CHAR8* Name, BOOLEAN* Equal) {
  if (Name == nullptr || Equal == nullptr) return EFI_INVALID_PARAMETER;
  XML_NODE* FromStored = nullptr;
  EFI_STATUS Status = FindNodeByName(Stored, Name, &FromStored);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kModule, u"ERROR FindNodeByName(%a) for ZYN xml. Status: %r \n", Name,
          Status);
    return Status;
  }
  XML_NODE* FromLive = nullptr;
  Status = FindNodeByName(Live, Name, &FromLive);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kModule, u"ERROR FindNodeByName(%a) for plugin xml. Status: %r \n",
          Name, Status);
    return EFI_INVALID_PARAMETER;
  }
  if (FromStored->contents == nullptr || FromLive->contents == nullptr) {
    Trace(NORV_LOG_CRITICAL, kModule, u"ERROR in %a address contents\n", Name);
    return EFI_INVALID_PARAMETER;
  }
  Trace(NORV_LOG_CRITICAL, kModule, u"%a read from ZYN: %a \n", Name, FromStored->contents);
  Trace(NORV_LOG_CRITICAL, kModule, u"%a read from Hardware: %a \n", Name, FromLive->contents);
  *Equal = !TextsDiffer(FromStored->contents, FromLive->contents);
  Trace(NORV_LOG_CRITICAL, kModule, *Equal ? u"%a Matched.\n" : u"%a difference found.\n", Name);
  return EFI_SUCCESS;
}

EFI_STATUS addStatusNode(const CHAR8* Name, const XML_NODE* Previous, const XML_NODE* Current,
                         UINT32 Code, const CHAR8* Description, StatusTree* Status) {
  constexpr CHAR8 kName[] = "addStatusNode";
  if (Status == nullptr || gXml == nullptr) return EFI_INVALID_PARAMETER;
  Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kName, u"Entering addStatusNode routine");
  Trace(NORV_LOG_TRACE, kName, u"name = %a\n", Name != nullptr ? Name : "");
  Trace(NORV_LOG_TRACE, kName, u"description = %a\n", Description != nullptr ? Description : "");
  // The entry is built under a root of its own and then moved behind the
  // last entry, so appending never walks the entries already there.
  XML_NODE* Holder = nullptr;
  EFI_STATUS Result = AppendStatusChange(gXml, &Holder, Name, Previous, Current, Code, Description);
  if (EFI_ERROR(Result)) return Result;
  XML_NODE* Change = Holder->child;
  Holder->child = nullptr;
  if (Status->Root == nullptr) {
    Holder->child = Change;
    Status->Root = Holder;
  } else {
    if (Status->Last == nullptr) {
      Status->Last = Status->Root->child;
      while (Status->Last != nullptr && Status->Last->next != nullptr) {
        Status->Last = Status->Last->next;
      }
    }
    releaseNode(Holder);
    if (Status->Last == nullptr) {
      Status->Root->child = Change;
      Change->parent = Status->Root;
      Status->Last = Change;
      return EFI_SUCCESS;
    }
    Change->parent = Status->Root;
    Change->prev = Status->Last;
    Status->Last->next = Change;
  }
  Status->Last = Change;
  return EFI_SUCCESS;
}

EFI_STATUS compareConfig(XML_NODE* Document, XML_NODE* Live, CompareMode Mode, BOOLEAN* Changed,
                         StatusTree* Status) {
  if (Changed == nullptr || (Mode == CompareMode::Pending && Status == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Document == nullptr || Live == nullptr) {
    Trace(NORV_LOG_CRITICAL, kModule, u"Error is getting ZYN/Current Instance\n");
    return EFI_SUCCESS;
  }
  CompareWalk W{Mode, Changed, Status};
  CompareLevel(Document, Live, W, 0);
  return EFI_SUCCESS;
}

}  // namespace formbridge
