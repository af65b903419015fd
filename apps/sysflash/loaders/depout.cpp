// loaddepout: the dependency-check answer read with expat.
#include "apps/sysflash/loaders/depout.h"

#include "apps/sysflash/loaders/xmlchunks.h"
#include "apps/sysflash/loaders/xmlstack.h"
#include "support/pool.h"
#include "support/string.h"
#include "support/toolkit/stdio.h"

namespace {

// Frees the five attribute texts before the entry itself, because they are reached through it. A
// NULL entry is ignored.
VOID FreeEntry(VerCompatEntry* Entry) {
  if (Entry == nullptr) return;
  FreePool(Entry->Type);
  FreePool(Entry->ComponentID);
  FreePool(Entry->Display);
  FreePool(Entry->MinVersion);
  FreePool(Entry->ComponentType);
  FreePool(Entry);
}

// Next is read before the node is freed, because the node cannot be read once it is gone. Each
// node's entry goes with it.
VOID FreeList(VerCompatList* Node) {
  while (Node != nullptr) {
    VerCompatList* Next = Node->Next;
    FreeEntry(Node->Entry);
    FreePool(Node);
    Node = Next;
  }
}

// Appends Entry at the tail. Returns the head, or NULL when the node could
// not be allocated ("DepUtil:Error Allocating Memory for the Varlist\n" on
// standard output; Head and Entry stay the caller's).
VerCompatList* AppendEntry(VerCompatList* Head, VerCompatEntry* Entry) {
  // The node is zeroed, so its Next is NULL and it can stand at the tail. Each append walks the
  // whole list, so n entries cost about n*n/2 steps.
  auto* Node = static_cast<VerCompatList*>(AllocateZeroPool(sizeof(VerCompatList)));
  if (Node == nullptr) {
    toolkit::printf("DepUtil:Error Allocating Memory for the Varlist\n");
    return nullptr;
  }
  Node->Entry = Entry;
  Node->Value = 1;
  if (Head == nullptr) return Node;
  VerCompatList* Tail = Head;
  while (Tail->Next != nullptr) Tail = Tail->Next;
  Tail->Next = Node;
  return Head;
}

constexpr INT32 kNone = -1;
constexpr AttributePick kPick = AttributePick::First;

// State shared by the three expat handlers through UserData. loaddepout keeps it on its stack for
// one parse.
struct DepLoad {
  XmlLoad Load;
  NameStack* Names;
  TextBuffer Text;
  DepOutput* Record;
  INT32 RootDepth;    // name-stack index of the versionCompatibilities, or kNone
  UINTN Packages;     // open package elements
  UINTN Dependents;   // open dependents elements
  INT32 StatusDepth;  // name-stack index of an open Status, or kNone
  bool StatusFailed;  // a Status did not read as 0
};

bool Is(const CHAR16* Name, const CHAR16* Expected) {
  return CompareNoCase(Name, Expected) == 0;
}

// The entry joins its list before its attributes are copied, so a failed copy leaves it owned by
// the record, and FreeDepOutput frees it. A VerCompat under package or dependents at any depth
// goes to DependencyList; one directly under versionCompatibilities goes to OtherList.
bool StartVerCompat(DepLoad* S, const CHAR16* const* Attributes) {
  auto* Entry = static_cast<VerCompatEntry*>(AllocateZeroPool(sizeof(VerCompatEntry)));
  if (Entry == nullptr) return false;
  bool InList = S->Packages != 0 || S->Dependents != 0;
  VerCompatList** List = InList ? &S->Record->DependencyList : &S->Record->OtherList;
  VerCompatList* Head = AppendEntry(*List, Entry);
  // The list did not take the entry, so it is freed here; the head is left as it was.
  if (Head == nullptr) {
    FreePool(Entry);
    return false;
  }
  *List = Head;
  // Overwritten by every VerCompat, so only the last one read decides it.
  S->Record->LastInPackage = S->Packages != 0 ? 1 : 0;
  return CopyAttribute(Attributes, u"type", kPick, &Entry->Type) &&
         CopyAttribute(Attributes, u"componentID", kPick, &Entry->ComponentID) &&
         CopyAttribute(Attributes, u"display", kPick, &Entry->Display) &&
         CopyAttribute(Attributes, u"min_version", kPick, &Entry->MinVersion) &&
         CopyAttribute(Attributes, u"componentType", kPick, &Entry->ComponentType);
}

// Reached only inside versionCompatibilities. Counting, rather than a flag, keeps nested package
// or dependents elements right: package inside package is 2, and one end leaves 1. Elements with
// other names are accepted and ignored.
bool HandleStart(DepLoad* S, const CHAR16* Name, const CHAR16* const* Attributes) {
  if (Is(Name, u"source")) {
    return CopyAttribute(Attributes, u"display", kPick, &S->Record->SourceDisplay) &&
           CopyAttribute(Attributes, u"version", kPick, &S->Record->SourceVersion);
  }
  if (Is(Name, u"package")) {
    ++S->Packages;
  } else if (Is(Name, u"dependents")) {
    ++S->Dependents;
  } else if (Is(Name, u"Status")) {
    // The name is already pushed, so Top is this Status's own index, which OnEnd compares against.
    S->StatusDepth = S->Names->Top;
  } else if (Is(Name, u"VerCompat")) {
    return StartVerCompat(S, Attributes);
  }
  return true;
}

// Once StopLoad has set Error, every later event is ignored. The name is pushed before anything
// else, so Top always indexes the element being handled.
void XMLCALL OnStart(void* UserData, const XML_Char* XmlName, const XML_Char** Attributes) {
  auto* S = static_cast<DepLoad*>(UserData);
  if (S->Load.Error) return;
  const CHAR16* Name = Wide(XmlName);
  ResetText(&S->Text);
  CHAR16* Copy = StrDup(Name);
  if (Copy == nullptr || PushStackItem(S->Names, Copy) < 0) {
    FreePool(Copy);
    StopLoad(&S->Load);
    return;
  }
  // A Status's verdict is its own text: an element inside it makes the
  // Status unreadable, which fails the check.
  if (S->StatusDepth != kNone) {
    S->StatusFailed = true;
    S->Record->Passed = 0;
    S->StatusDepth = kNone;
  }
  // Until versionCompatibilities opens, only the root is looked for. The root's own attributes
  // never reach HandleStart.
  if (S->RootDepth == kNone) {
    if (Is(Name, u"versionCompatibilities")) S->RootDepth = S->Names->Top;
    return;
  }
  if (!HandleStart(S, Name, Wide(Attributes))) StopLoad(&S->Load);
}

// Depth is taken before the pop, so it is this element's own index. With root at 0 and Status at
// 1, the Status end sees Depth 1, which equals StatusDepth.
void XMLCALL OnEnd(void* UserData, const XML_Char* XmlName) {
  auto* S = static_cast<DepLoad*>(UserData);
  if (S->Load.Error) return;
  INT32 Depth = S->Names->Top;
  if (Depth == S->StatusDepth) {
    // The whole text is judged here: expat hands it over in pieces.
    if (TrimmedTextIsBinaryZero(&S->Text) && !S->StatusFailed) {
      // StatusFailed is sticky: after a "1", a later "0" Status still leaves Passed at 0.
      S->Record->Passed = 1;
    } else {
      S->StatusFailed = true;
      S->Record->Passed = 0;
    }
    S->StatusDepth = kNone;
  }
  // Cleared so that the next element's text does not start with this one's.
  ResetText(&S->Text);
  if (Depth == S->RootDepth) {
    S->RootDepth = kNone;
  } else if (S->RootDepth != kNone) {
    const CHAR16* Name = Wide(XmlName);
    // The nonzero checks keep the unsigned counters from wrapping when an end tag's start was
    // never counted.
    if (Is(Name, u"package") && S->Packages != 0) {
      --S->Packages;
    } else if (Is(Name, u"dependents") && S->Dependents != 0) {
      --S->Dependents;
    }
  }
  // Popped last, because the depth comparisons above need this element still on the stack.
  PopStackItem(S->Names);
}

// expat may hand one text over in several pieces; they are joined here and judged only at the
// Status end.
void XMLCALL OnCharacters(void* UserData, const XML_Char* Chars, int Length) {
  auto* S = static_cast<DepLoad*>(UserData);
  if (!S->Load.Error && Length > 0) AppendText(&S->Text, Wide(Chars), UINTN(Length));
}

}  // namespace

VOID FreeDepOutput(DepOutput* Record) {
  if (Record == nullptr) return;
  FreeList(Record->DependencyList);
  FreeList(Record->OtherList);
  FreePool(Record->SourceDisplay);
  FreePool(Record->SourceVersion);
  FreePool(Record);
}

// Both depths are set to kNone explicitly, because the zero from {} is a valid stack index (the
// root's).
DepOutput* loaddepout(const CHAR8* Path) {
  DepLoad S = {};
  S.RootDepth = kNone;
  S.StatusDepth = kNone;
  S.Names = CreateNameStack(kNameStackElements);
  S.Record = static_cast<DepOutput*>(AllocateZeroPool(sizeof(DepOutput)));
  if (S.Names == nullptr || S.Record == nullptr) {
    FreeNameStack(S.Names);
    FreePool(S.Record);
    return nullptr;
  }
  toolkit::printf("outxml in loaddepout %s\n", Path);
  S.Load = {OnStart, OnEnd, OnCharacters, &S, "Unable to open Dependency output file\n",
            nullptr, FALSE};
  INTN Result = ParseIUConfigFile(Path, &S.Load);
  // The name stack and text are released whatever the parse gave. On failure the partly built
  // record, with its lists, goes too.
  FreeNameStack(S.Names);
  ResetText(&S.Text);
  if (Result != 0) {
    FreeDepOutput(S.Record);
    return nullptr;
  }
  return S.Record;
}
