// LoadIUConfig: the input document read with expat into IUConfig records.
#include "apps/sysflash/loaders/iuconfig.h"

#include "apps/sysflash/loaders/xmlchunks.h"
#include "support/pool.h"
#include "support/string.h"
#include "support/toolkit/stdio.h"

// ---- Lists and records ---------------------------------------------------------

Varlist* AppendVarList(Varlist* Head, VOID* Record, UINT16 Type) {
  // The node is zeroed, so Next is NULL at the tail. On NULL the caller still owns Record. Each
  // append walks to the tail.
  auto* Node = static_cast<Varlist*>(AllocateZeroPool(sizeof(Varlist)));
  if (Node == nullptr) {
    toolkit::printf("Error Allocating Memory for the Varlist\n");
    return nullptr;
  }
  Node->Record = Record;
  Node->Type = Type;
  if (Head == nullptr) return Node;
  Varlist* Tail = Head;
  while (Tail->Next != nullptr) Tail = Tail->Next;
  Tail->Next = Node;
  return Head;
}

// Type picks the matching free routine. Any type not listed is freed as a single pool block. Next
// is read before the node goes.
VOID FreeVarList(Varlist* Head) {
  while (Head != nullptr) {
    Varlist* Next = Head->Next;
    switch (Head->Type) {
      case kVarDevice:
        FreeDevice(static_cast<Device*>(Head->Record));
        break;
      case kVarPciInfo:
        FreePCIInfo(static_cast<PCIInfo*>(Head->Record));
        break;
      case kVarWrapper:
        FreeWrapper(static_cast<Wrapper*>(Head->Record));
        break;
      case kVarApplication:
        FreeApplication(static_cast<Application*>(Head->Record));
        break;
      case kVarFmpInfo:
        FreeFmpInfo(static_cast<FmpInfo*>(Head->Record));
        break;
      default:  // kVarText
        FreePool(Head->Record);
        break;
    }
    FreePool(Head);
    Head = Next;
  }
}

VOID FreePCIInfo(PCIInfo* Record) {
  if (Record == nullptr) return;
  FreePool(Record->DeviceID);
  FreePool(Record->VendorID);
  FreePool(Record->SubVendorID);
  FreePool(Record->SubDeviceID);
  FreePool(Record);
}

VOID FreeFmpInfo(FmpInfo* Record) {
  if (Record == nullptr) return;
  FreePool(Record->VendorCode);
  FreePool(Record->VendorCodeType);
  FreePool(Record->FileExtension);
  FreePool(Record);
}

VOID FreeApplication(Application* Record) {
  if (Record == nullptr) return;
  FreeNameStack(Record->Files);
  FreePool(Record->Name);
  FreePool(Record->Partition);
  FreePool(Record->Volume);
  FreePool(Record->Path);
  FreePool(Record);
}

// A Device owns its two info lists and its Application, so freeing it frees them too.
VOID FreeDevice(Device* Record) {
  if (Record == nullptr) return;
  FreePool(Record->ComponentId);
  FreePool(Record->FieldService);
  FreeVarList(Record->PciInfos);
  FreeVarList(Record->FmpInfos);
  FreeApplication(Record->Application);
  FreePool(Record);
}

// A Wrapper owns its Devices list, and through it every Device.
VOID FreeWrapper(Wrapper* Record) {
  if (Record == nullptr) return;
  FreeVarList(Record->Devices);
  FreePool(Record->InventorySupported);
  FreePool(Record->InventorySource);
  FreePool(Record->UpdateSupported);
  FreePool(Record->UpdateRollback);
  FreePool(Record->ValidationNeeded);
  FreePool(Record->Name);
  FreePool(Record->FilePathName);
  FreePool(Record->DigitalSignature);
  FreePool(Record->Timeout);
  FreePool(Record);
}

VOID FreeIUConfig(IUConfig* Config) {
  if (Config == nullptr) return;
  FreeVarList(Config->Wrappers);
  FreePool(Config);
}

// ---- The load ------------------------------------------------------------------

namespace {

// With a repeated attribute, the value read last ends up in the field.
constexpr AttributePick kPick = AttributePick::Last;  // a repeated attribute replaces

struct IuLoad {
  XmlLoad Load;
  NameStack* Names;
  TextBuffer Text;
  IUConfig* Root;
  // The Wrapper, Device and Application being read, each with the index of
  // its element on the name stack: an element of the same kind nested inside
  // is ignored, and each ends with its own end tag. The Wrapper and the
  // Device are owned here until they are appended; the Application belongs
  // to its Device from the start.
  Wrapper* CurrentWrapper;
  // Each depth is the name-stack index of its element, set right after the push. OnEnd compares
  // Top against it.
  INT32 WrapperDepth;
  Device* CurrentDevice;
  INT32 DeviceDepth;
  Application* CurrentApplication;
  INT32 ApplicationDepth;
};

// Compares without regard to case, after converting the expat name with Wide.
bool Is(const XML_Char* Name, const CHAR16* Expected) {
  return CompareNoCase(Wide(Name), Expected) == 0;
}

// Copies each named attribute into its field; false when a copy failed.
template <UINTN N>
bool CopyAttributes(const CHAR16* const* Attributes, const CHAR16* const (&Names)[N],
                    CHAR16** const (&Fields)[N]) {
  // Stops at the first failed copy. Earlier copies stay in their fields and are freed with the
  // record that owns them.
  for (UINTN I = 0; I < N; ++I) {
    if (!CopyAttribute(Attributes, Names[I], kPick, Fields[I])) return false;
  }
  return true;
}

// CurrentWrapper is set before the copies, so a failed copy leaves W where LoadIUConfig's
// FreeWrapper finds it.
bool StartWrapper(IuLoad* S, const CHAR16* const* Attributes) {
  auto* W = static_cast<Wrapper*>(AllocateZeroPool(sizeof(Wrapper)));
  if (W == nullptr) return false;
  S->CurrentWrapper = W;
  S->WrapperDepth = S->Names->Top;
  if (!CopyAttributes(Attributes, {u"name", u"filePathName", u"digitalSignature", u"timeout"},
                      {&W->Name, &W->FilePathName, &W->DigitalSignature, &W->Timeout})) {
    return false;
  }
  const CHAR16* Native = FindAttribute(Attributes, u"nativeRollback", kPick);
  // Only "TRUE", in any case, gives 1. An absent value, "yes" or "1" gives 0.
  W->NativeRollback = Native != nullptr && CompareNoCase(Native, u"TRUE") == 0 ? 1 : 0;
  return true;
}

// CurrentDevice is set first, for the same reason as in StartWrapper: a failed copy still leaves
// it reachable for freeing.
bool StartDevice(IuLoad* S, const CHAR16* const* Attributes) {
  auto* D = static_cast<Device*>(AllocateZeroPool(sizeof(Device)));
  if (D == nullptr) return false;
  S->CurrentDevice = D;
  S->DeviceDepth = S->Names->Top;
  return CopyAttributes(Attributes, {u"componentId", u"fieldService"},
                        {&D->ComponentId, &D->FieldService});
}

// The record joins the Device's list before its attributes are copied, so a failed copy is freed
// with the Device. Only a failed append frees P here.
bool StartPciInfo(IuLoad* S, const CHAR16* const* Attributes) {
  auto* P = static_cast<PCIInfo*>(AllocateZeroPool(sizeof(PCIInfo)));
  if (P == nullptr) return false;
  Varlist* Head = AppendVarList(S->CurrentDevice->PciInfos, P, kVarPciInfo);
  if (Head == nullptr) {
    FreePool(P);
    return false;
  }
  S->CurrentDevice->PciInfos = Head;
  return CopyAttributes(Attributes, {u"deviceID", u"vendorID", u"subVendorID", u"subDeviceID"},
                        {&P->DeviceID, &P->VendorID, &P->SubVendorID, &P->SubDeviceID});
}

bool StartFmpInfo(IuLoad* S, const CHAR16* const* Attributes) {
  auto* F = static_cast<FmpInfo*>(AllocateZeroPool(sizeof(FmpInfo)));
  if (F == nullptr) return false;
  Varlist* Head = AppendVarList(S->CurrentDevice->FmpInfos, F, kVarFmpInfo);
  if (Head == nullptr) {
    FreePool(F);
    return false;
  }
  S->CurrentDevice->FmpInfos = Head;
  return CopyAttributes(Attributes, {u"vendorcode", u"vendorcodetype", u"FileExtension"},
                        {&F->VendorCode, &F->VendorCodeType, &F->FileExtension});
}

// The Files stack is made before the old Application is replaced, so a failure here leaves the
// Device as it was.
bool StartApplication(IuLoad* S, const CHAR16* const* Attributes) {
  auto* A = static_cast<Application*>(AllocateZeroPool(sizeof(Application)));
  if (A == nullptr) return false;
  A->Files = CreateNameStack(kNameStackFiles);
  if (A->Files == nullptr) {
    FreePool(A);
    return false;
  }
  // A later Application of the same Device replaces the earlier one.
  FreeApplication(S->CurrentDevice->Application);
  S->CurrentDevice->Application = A;
  S->CurrentApplication = A;
  S->ApplicationDepth = S->Names->Top;
  return CopyAttributes(Attributes, {u"name", u"partition", u"volume", u"path"},
                        {&A->Name, &A->Partition, &A->Volume, &A->Path});
}

// A file without a name pushes NULL, so each file element still takes a slot. A push that fails,
// for example on a full stack, stops the load.
bool StartFile(IuLoad* S, const CHAR16* const* Attributes) {
  const CHAR16* Name = FindAttribute(Attributes, u"name", AttributePick::First);
  CHAR16* Copy = nullptr;
  if (Name != nullptr) {
    Copy = StrDup(Name);
    if (Copy == nullptr) return false;
  }
  if (PushStackItem(S->CurrentApplication->Files, Copy) < 0) {
    FreePool(Copy);
    return false;
  }
  return true;
}

// An element inside a Wrapper; false when an allocation failed.
bool HandleElement(IuLoad* S, const XML_Char* Name, const CHAR16* const* Attributes) {
  // A Device inside an open Device is accepted, but no record is made for it.
  if (Is(Name, u"Device")) {
    return S->CurrentDevice != nullptr || StartDevice(S, Attributes);
  }
  // Inventory and update fill fields of the enclosing Wrapper, whether or not a Device is open.
  if (Is(Name, u"Inventory")) {
    return CopyAttributes(
        Attributes, {u"supported", u"source"},
        {&S->CurrentWrapper->InventorySupported, &S->CurrentWrapper->InventorySource});
  }
  if (Is(Name, u"update")) {
    return CopyAttributes(Attributes, {u"supported", u"rollback", u"validationNeeded"},
                          {&S->CurrentWrapper->UpdateSupported, &S->CurrentWrapper->UpdateRollback,
                           &S->CurrentWrapper->ValidationNeeded});
  }
  // The rest belongs to a Device (file: to an Application).
  if (S->CurrentDevice == nullptr) return true;
  if (Is(Name, u"PCIInfo")) return StartPciInfo(S, Attributes);
  if (Is(Name, u"FmpInfo")) return StartFmpInfo(S, Attributes);
  if (Is(Name, u"Application")) return StartApplication(S, Attributes);
  // A file counts only while its Application is open. After the Application's end tag, later file
  // elements are ignored.
  if (Is(Name, u"file") && S->CurrentApplication != nullptr) return StartFile(S, Attributes);
  return true;
}

void XMLCALL OnStart(void* UserData, const XML_Char* Name, const XML_Char** Attributes) {
  auto* S = static_cast<IuLoad*>(UserData);
  // expat may still call the end handler of an empty element whose start
  // stopped the load.
  if (S->Load.Error) return;
  // The input document keeps no element text.
  ResetText(&S->Text);
  // The name is pushed before dispatch, so the Start routines read Top as the element's own index.
  CHAR16* Copy = StrDup(Wide(Name));
  if (Copy == nullptr || PushStackItem(S->Names, Copy) < 0) {
    FreePool(Copy);
    StopLoad(&S->Load);
    return;
  }
  bool Done;
  if (S->CurrentWrapper == nullptr) {
    // Outside any Wrapper, every element but Wrapper is skipped; only a failed StartWrapper stops
    // the load.
    Done = !Is(Name, u"Wrapper") || StartWrapper(S, Wide(Attributes));
  } else if (Is(Name, u"Wrapper")) {
    Done = true;  // a Wrapper inside a Wrapper is not one
  } else {
    Done = HandleElement(S, Name, Wide(Attributes));
  }
  if (!Done) StopLoad(&S->Load);
}

// Depth is read before the pop. With Wrapper at 0, Device at 1 and Application at 2, the end tags
// close each record in that order, from 2 down to 0.
void XMLCALL OnEnd(void* UserData, const XML_Char* /*Name*/) {
  auto* S = static_cast<IuLoad*>(UserData);
  if (S->Load.Error) return;
  ResetText(&S->Text);
  INT32 Depth = S->Names->Top;
  if (S->CurrentApplication != nullptr && Depth == S->ApplicationDepth) {
    S->CurrentApplication = nullptr;
  }
  if (S->CurrentDevice != nullptr && Depth == S->DeviceDepth) {
    // Appending hands the Device to its Wrapper. Until then LoadIUConfig still frees it on
    // failure.
    Varlist* Head = AppendVarList(S->CurrentWrapper->Devices, S->CurrentDevice, kVarDevice);
    if (Head == nullptr) {
      StopLoad(&S->Load);  // the Device is freed with the load's leftovers
      return;
    }
    S->CurrentWrapper->Devices = Head;
    S->CurrentDevice = nullptr;
    // Cleared with the Device, so no pointer into an appended record is left open.
    S->CurrentApplication = nullptr;
  } else if (S->CurrentWrapper != nullptr && Depth == S->WrapperDepth) {
    Varlist* Head = AppendVarList(S->Root->Wrappers, S->CurrentWrapper, kVarWrapper);
    if (Head == nullptr) {
      StopLoad(&S->Load);
      return;
    }
    S->Root->Wrappers = Head;
    S->CurrentWrapper = nullptr;
  }
  // Popped last, because the depth checks above need this element on the stack.
  PopStackItem(S->Names);
}

// Text is gathered but never used: each start and end tag clears it.
void XMLCALL OnCharacters(void* UserData, const XML_Char* Chars, int Length) {
  auto* S = static_cast<IuLoad*>(UserData);
  if (!S->Load.Error && Length > 0) AppendText(&S->Text, Wide(Chars), UINTN(Length));
}

}  // namespace

// Builds the IUConfig from the document at Path. Returns NULL on any failure, with everything
// built so far freed.
IUConfig* LoadIUConfig(const CHAR8* Path) {
  IuLoad S = {};
  S.Names = CreateNameStack(kNameStackElements);
  S.Root = static_cast<IUConfig*>(AllocateZeroPool(sizeof(IUConfig)));
  if (S.Names == nullptr || S.Root == nullptr) {
    toolkit::fprintf(toolkit::stderr, "Error allocating memory for IUConfig\n");
    FreeNameStack(S.Names);
    FreePool(S.Root);
    return nullptr;
  }
  S.Load = {OnStart, OnEnd, OnCharacters, &S, "Unable to open iuconfig file\n", nullptr, FALSE};
  INTN Result = ParseIUConfigFile(Path, &S.Load);

  // What a failed load leaves: the records not appended yet, the open
  // element names, the text.
  FreeDevice(S.CurrentDevice);
  FreeWrapper(S.CurrentWrapper);
  FreeNameStack(S.Names);
  ResetText(&S.Text);
  // Wrappers already appended are freed through the root.
  if (Result != 0) {
    FreeIUConfig(S.Root);
    return nullptr;
  }
  return S.Root;
}
