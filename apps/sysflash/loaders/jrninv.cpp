// LoadJrnInvInfo: the controller journal's inventory read with expat.
#include "apps/sysflash/loaders/jrninv.h"

#include "apps/sysflash/loaders/xmlchunks.h"
#include "apps/sysflash/loaders/xmlstack.h"
#include "support/pool.h"
#include "support/string.h"
#include "support/toolkit/stdio.h"

namespace {

VOID FreeRecord(JrnInvInfo* Record) {
  if (Record == nullptr) return;
  FreePool(Record->Version);
  FreePool(Record->Display);
  FreePool(Record->TimeStamp);
  FreePool(Record);
}

// True when stamp A orders before stamp B (is older). A missing stamp is
// older than every stamp, and not older than another missing one.
bool OrdersBefore(const CHAR16* A, const CHAR16* B) {
  if (B == nullptr) return false;
  if (A == nullptr) return true;
  return StrCmp(A, B) < 0;
}

// Inserts Record before the first record whose stamp orders before its own
// (after the records with equal stamps). Returns the new head, or NULL when
// the node could not be allocated ("JRNUtil:Error Allocating Memory for the
// Varlist\n" on standard output; Head and Record stay the caller's).
JrnInvList* InsertByTimeStamp(JrnInvList* Head, JrnInvInfo* Record) {
  auto* Node = static_cast<JrnInvList*>(AllocateZeroPool(sizeof(JrnInvList)));
  if (Node == nullptr) {
    toolkit::printf("JRNUtil:Error Allocating Memory for the Varlist\n");
    return nullptr;
  }
  Node->Record = Record;
  Node->Type = kJrnInvRecord;
  JrnInvList** Link = &Head;
  while (*Link != nullptr &&
         !OrdersBefore(static_cast<JrnInvInfo*>((*Link)->Record)->TimeStamp, Record->TimeStamp)) {
    Link = &(*Link)->Next;
  }
  Node->Next = *Link;
  *Link = Node;
  return Head;
}

constexpr INT32 kNone = -1;
constexpr AttributePick kPick = AttributePick::First;

struct JrnLoad {
  XmlLoad Load;
  NameStack* Names;
  JrnInvRoot* Root;
  INT32 RootDepth;      // name-stack index of the RVMInventory, or kNone
  JrnInvInfo* Current;  // the Device being read (owned until inserted)
  INT32 CurrentDepth;
};

bool Is(const CHAR16* Name, const CHAR16* Expected) {
  return CompareNoCase(Name, Expected) == 0;
}

bool StartDevice(JrnLoad* S, const CHAR16* const* Attributes) {
  auto* Record = static_cast<JrnInvInfo*>(AllocateZeroPool(sizeof(JrnInvInfo)));
  if (Record == nullptr) return false;
  S->Current = Record;
  S->CurrentDepth = S->Names->Top;
  return CopyAttribute(Attributes, u"display", kPick, &Record->Display) &&
         CopyAttribute(Attributes, u"TimeStamp", kPick, &Record->TimeStamp);
}

void XMLCALL OnStart(void* UserData, const XML_Char* XmlName, const XML_Char** XmlAttributes) {
  auto* S = static_cast<JrnLoad*>(UserData);
  if (S->Load.Error) return;
  const CHAR16* Name = Wide(XmlName);
  const CHAR16* const* Attributes = Wide(XmlAttributes);
  CHAR16* Copy = StrDup(Name);
  if (Copy == nullptr || PushStackItem(S->Names, Copy) < 0) {
    FreePool(Copy);
    StopLoad(&S->Load);
    return;
  }
  if (S->RootDepth == kNone) {
    if (Is(Name, u"RVMInventory")) S->RootDepth = S->Names->Top;
    return;
  }
  bool Done = true;
  if (Is(Name, u"Device")) {
    // A Device inside a Device is not one.
    if (S->Current == nullptr) Done = StartDevice(S, Attributes);
  } else if (Is(Name, u"Application") && S->Current != nullptr) {
    Done = CopyAttribute(Attributes, u"version", kPick, &S->Current->Version);
  }
  if (!Done) StopLoad(&S->Load);
}

void XMLCALL OnEnd(void* UserData, const XML_Char* /*Name*/) {
  auto* S = static_cast<JrnLoad*>(UserData);
  if (S->Load.Error) return;
  INT32 Depth = S->Names->Top;
  if (S->Current != nullptr && Depth == S->CurrentDepth) {
    if (S->Current->Version == nullptr) {
      S->Current->Version = StrDup(u"");
      if (S->Current->Version == nullptr) {
        StopLoad(&S->Load);
        return;
      }
    }
    JrnInvList* Head = InsertByTimeStamp(S->Root->List, S->Current);
    if (Head == nullptr) {
      StopLoad(&S->Load);
      return;
    }
    S->Root->List = Head;
    S->Current = nullptr;
  } else if (Depth == S->RootDepth) {
    S->RootDepth = kNone;
  }
  PopStackItem(S->Names);
}

}  // namespace

VOID FreeJrnInvInfo(JrnInvRoot* Root) {
  if (Root == nullptr) return;
  JrnInvList* Node = Root->List;
  while (Node != nullptr) {
    JrnInvList* Next = Node->Next;
    if (Node->Type == kJrnInvRecord) {
      FreeRecord(static_cast<JrnInvInfo*>(Node->Record));
    } else {
      FreePool(Node->Record);
    }
    FreePool(Node);
    Node = Next;
  }
  FreePool(Root);
}

JrnInvRoot* LoadJrnInvInfo(const CHAR8* Path) {
  JrnLoad S = {};
  S.RootDepth = kNone;
  S.CurrentDepth = kNone;
  S.Names = CreateNameStack(kNameStackElements);
  S.Root = static_cast<JrnInvRoot*>(AllocateZeroPool(sizeof(JrnInvRoot)));
  if (S.Names == nullptr || S.Root == nullptr) {
    toolkit::fprintf(toolkit::stderr, "Error allocating memory for JrnInvInfo\n");
    FreeNameStack(S.Names);
    FreePool(S.Root);
    return nullptr;
  }
  // The inventory keeps no element text: no character handler.
  S.Load = {OnStart, OnEnd, nullptr, &S, "Unable to open JRN Inventory file\n", nullptr, FALSE};
  INTN Result = ParseIUConfigFile(Path, &S.Load);
  FreeRecord(S.Current);
  FreeNameStack(S.Names);
  if (Result != 0) {
    FreeJrnInvInfo(S.Root);
    return nullptr;
  }
  return S.Root;
}

const CHAR16* JrnInstalledVersion(const JrnInvRoot* Root) {
  if (Root == nullptr || Root->List == nullptr || Root->List->Type != kJrnInvRecord) return u"";
  const auto* Record = static_cast<const JrnInvInfo*>(Root->List->Record);
  return Record->Version != nullptr ? Record->Version : u"";
}
