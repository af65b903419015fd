// LoadPkgXml: the package manifest read with expat into a swComponent.
#include "apps/sysflash/loaders/pkgxml.h"

#include "apps/sysflash/loaders/xmlchunks.h"
#include "apps/sysflash/loaders/xmlstack.h"
#include "support/pool.h"
#include "support/string.h"
#include "support/toolkit/stdio.h"

VOID FreePkgXml(swComponent* Record) {
  if (Record == nullptr) return;
  FreePool(Record->Name);
  FreePool(Record->VendorVersion);
  FreePool(Record->ComponentTypeValue);
  FreePool(Record->InstallFileName);
  FreePool(Record->Description);
  FreePool(Record);
}

namespace {

constexpr AttributePick kPick = AttributePick::First;  // the first of a name counts
constexpr INT32 kNone = -1;

struct PkgLoad {
  XmlLoad Load;
  NameStack* Names;
  TextBuffer Text;
  swComponent* Record;
  const CHAR16* SystemId;  // NULL for a plain load
  INT32 ComponentDepth;    // name-stack index of the SoftwareComponent, or kNone
  INT32 SystemIdDepth;     // name-stack index of an open versionSystemID, or kNone
};

bool Is(const CHAR16* Name, const CHAR16* Expected) {
  return CompareNoCase(Name, Expected) == 0;
}

// Ends the text collected since the last tag. Inside SoftwareComponent, a
// text whose element's parent is Name or description becomes Name or
// Description (a later one replaces an earlier one). False when the copy
// could not be allocated.
bool Flush(PkgLoad* S) {
  bool Done = true;
  if (S->ComponentDepth != kNone && S->Text.Length > 0) {
    const CHAR16* Parent = GetStackItem(S->Names, S->Names->Top - 1);
    CHAR16** Field = nullptr;
    if (Is(Parent, u"Name")) {
      Field = &S->Record->Name;
    } else if (Is(Parent, u"description")) {
      Field = &S->Record->Description;
    }
    if (Field != nullptr) {
      CHAR16* Copy = StrDup(S->Text.Text);
      if (Copy == nullptr) {
        Done = false;
      } else {
        FreePool(*Field);
        *Field = Copy;
      }
    }
  }
  ResetText(&S->Text);
  return Done;
}

bool HandleElement(PkgLoad* S, const CHAR16* Name, const CHAR16* const* Attributes) {
  if (Is(Name, u"SoftwareComponent")) {
    return CopyAttribute(Attributes, u"vendorVersion", kPick, &S->Record->VendorVersion);
  }
  if (Is(Name, u"ComponentType")) {
    return CopyAttribute(Attributes, u"value", kPick, &S->Record->ComponentTypeValue);
  }
  if (Is(Name, u"InstallInstruction")) {
    return CopyAttribute(Attributes, u"fileName", kPick, &S->Record->InstallFileName);
  }
  if (Is(Name, u"versionSystemID")) S->SystemIdDepth = S->Names->Top;
  return true;
}

void XMLCALL OnStart(void* UserData, const XML_Char* XmlName, const XML_Char** Attributes) {
  auto* S = static_cast<PkgLoad*>(UserData);
  if (S->Load.Error) return;
  const CHAR16* Name = Wide(XmlName);
  CHAR16* Copy = StrDup(Name);
  if (Copy == nullptr || !Flush(S) || PushStackItem(S->Names, Copy) < 0) {
    FreePool(Copy);
    StopLoad(&S->Load);
    return;
  }
  // The id is the text of the versionSystemID itself: an element inside it
  // makes it no id.
  S->SystemIdDepth = kNone;
  if (S->ComponentDepth == kNone && Is(Name, u"SoftwareComponent")) {
    S->ComponentDepth = S->Names->Top;
  }
  if (S->ComponentDepth != kNone && !HandleElement(S, Name, Wide(Attributes))) {
    StopLoad(&S->Load);
  }
}

void XMLCALL OnEnd(void* UserData, const XML_Char* /*Name*/) {
  auto* S = static_cast<PkgLoad*>(UserData);
  if (S->Load.Error) return;
  INT32 Depth = S->Names->Top;
  // expat splits a text at line ends and at the edges of the pieces it is
  // fed, so the id is compared only here, with the whole text. The
  // comparison is exact: white space around the id makes it another id.
  if (S->SystemIdDepth == Depth) {
    if (S->SystemId != nullptr && TextEquals(&S->Text, S->SystemId)) {
      S->Record->SystemListed = 1;
    }
    S->SystemIdDepth = kNone;
  }
  if (!Flush(S)) {
    StopLoad(&S->Load);
    return;
  }
  if (Depth == S->ComponentDepth) S->ComponentDepth = kNone;
  PopStackItem(S->Names);
}

void XMLCALL OnCharacters(void* UserData, const XML_Char* Chars, int Length) {
  auto* S = static_cast<PkgLoad*>(UserData);
  if (!S->Load.Error && Length > 0) AppendText(&S->Text, Wide(Chars), UINTN(Length));
}

swComponent* Load(const CHAR8* Path, const CHAR16* SystemId) {
  PkgLoad S = {};
  S.SystemId = SystemId;
  S.ComponentDepth = kNone;
  S.SystemIdDepth = kNone;
  S.Names = CreateNameStack(kNameStackElements);
  S.Record = static_cast<swComponent*>(AllocateZeroPool(sizeof(swComponent)));
  if (S.Names == nullptr || S.Record == nullptr) {
    toolkit::fprintf(toolkit::stderr, "Error allocating memory for swComponent\n");
    FreeNameStack(S.Names);
    FreePool(S.Record);
    return nullptr;
  }
  S.Load = {OnStart, OnEnd, OnCharacters, &S, "Unable to open iuconfig file\n", nullptr, FALSE};
  INTN Result = ParseIUConfigFile(Path, &S.Load);
  FreeNameStack(S.Names);
  ResetText(&S.Text);
  if (Result != 0) {
    FreePkgXml(S.Record);
    return nullptr;
  }
  return S.Record;
}

}  // namespace

swComponent* LoadPkgXml(const CHAR8* Path) {
  return Load(Path, nullptr);
}

swComponent* LoadPkgXmlForSystem(const CHAR8* Path, const CHAR16* SystemId) {
  // The load keeps its own copy of the id.
  PoolPtr<CHAR16> Id(StrDup(SystemId));
  if (!Id) {
    toolkit::printf("\nError allocating memory in for system in pkgxmlparser.. \n");
    return nullptr;
  }
  return Load(Path, Id.Get());
}
