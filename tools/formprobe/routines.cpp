// formprobe's routines: identifier parsing, node helpers, the test-value
// updates, the attribute-name renaming and the component documents (built
// with the component document writers the configuration converter uses).
#include "drivers/formbridge/zyndoc/zyndoc.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/string.h"
#include "tools/formprobe/formprobe.h"

namespace formprobe {

constinit NORV_XML_PROTOCOL* gXml = nullptr;

namespace {

// Run-wide rename state: set once a form has been seen, and a copy of the
// last form title seen after that.
constinit BOOLEAN gFormSeen = FALSE;
constinit CHAR8* gCurrentTitle = nullptr;

constexpr CHAR8 kUnknown[] = "Unknown";
constexpr CHAR8 kInvalidParameter[] = "Invalid Parameter";

BOOLEAN Equal(const CHAR8* A, const CHAR8* B) {
  return A != nullptr && B != nullptr && AsciiStrCmp(A, B) == 0;
}
BOOLEAN Named(const XML_NODE* Node, const CHAR8* Name) {
  return Node != nullptr && Equal(Node->name, Name);
}

INT32 HexDigit(CHAR16 C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  return -1;
}

// Where the digits of an identifier start.
const CHAR16* SkipPrefix(const CHAR16* Text) {
  while (*Text == u' ' || *Text == u'\t') ++Text;
  while (*Text == u'0') ++Text;
  if (*Text == u'x' || *Text == u'X') ++Text;
  return Text;
}

// The firmware image and boot agent pages keep short version names here.
constexpr PromptPair kVersionPairs[] = {
    {"Bootcode", "BootcodeVer"}, {"MBA", "MbaVer"},   {"iSCSI Boot", "BootIscsiVer"},
    {"IPMI", "IpmiVer"},         {"NCSI", "NcsiVer"}, {"UMP", "UmpVer"},
    {nullptr, nullptr},
};

const PromptPair* PairsForTitle(const CHAR8* Title) {
  if (Equal(Title, "Firmware Image Menu") || Equal(Title, "MBA Configuration Menu")) {
    return kVersionPairs;
  }
  // The configuration converter's tables for the main page, the iSCSI pages
  // and the secondary device; its device and port tables are not used here.
  if (Equal(Title, "Device Configuration") || Equal(Title, "Port Configuration")) return nullptr;
  return formbridge::XrPairTableFor(Title);
}

VOID RenameWalk(XML_NODE* Node) {
  for (; Node != nullptr; Node = Node->next) {
    if (Named(Node, "Form")) gFormSeen = TRUE;
    if (gFormSeen && Named(Node, "Title") && Node->contents != nullptr) {
      CHAR8* Copy = AsciiStrDup(Node->contents);
      if (Copy != nullptr) {
        if (gCurrentTitle != nullptr) FreePool(gCurrentTitle);
        gCurrentTitle = Copy;
      }
    }
    if (Named(Node, "Name") && Node->contents != nullptr) {
      const CHAR8* Answer = nullptr;
      if (!EFI_ERROR(MapConfigName(Node->contents, gCurrentTitle, &Answer)) &&
          Answer != Node->contents) {
        CHAR8* Copy = AsciiStrDup(Answer);
        if (Copy != nullptr) {
          FreePool(Node->contents);
          Node->contents = Copy;
        }
      }
    }
    RenameWalk(Node->child);
  }
}

// The value text of the node behind Found: the first following sibling
// with a first child that has contents gives that child's contents.
const CHAR8* ValueBehind(const XML_NODE* Found) {
  for (const XML_NODE* N = Found->next; N != nullptr; N = N->next) {
    if (N->child != nullptr && N->child->contents != nullptr) return N->child->contents;
  }
  return nullptr;
}

// Inventory > MarketingName, WWN, Identifier for an adapter's tree.
EFI_STATUS AppendProbeInventory(XML_NODE* Component, XML_NODE* Tree, XML_NODE* Entry) {
  const CHAR8* MarketingName = nullptr;
  for (XML_NODE* N = Entry; N != nullptr; N = N->child) {
    if (Named(N, "Title")) {
      MarketingName = N->contents;
      break;
    }
  }
  const CHAR8* Wwn = nullptr;
  XML_NODE* Found = nullptr;
  if (!EFI_ERROR(FindNodeByContents(Tree, "Permanent MAC Address", &Found))) {
    Wwn = ValueBehind(Found);
  }
  XML_NODE* Inventory = nullptr;
  EFI_STATUS Status = zyndoc::AppendInventory(gXml, Component, MarketingName,
                                              Wwn != nullptr ? Wwn : " ", &Inventory);
  if (EFI_ERROR(Status)) return Status;

  Found = nullptr;
  const CHAR8* Where = nullptr;
  if (!EFI_ERROR(FindNodeByContents(Tree, "Bus:Dev:Func", &Found))) Where = ValueBehind(Found);
  if (Where == nullptr) return zyndoc::AppendElement(gXml, Inventory, "Identifier", " ");
  XML_NODE* Identifier = nullptr;
  Status = zyndoc::AppendElement(gXml, Inventory, "Identifier", nullptr, &Identifier);
  if (EFI_ERROR(Status)) return Status;
  // Cut at the first two ':'; a missing part is empty.
  const CHAR8* Parts[3] = {Where, "", ""};
  UINTN Lengths[3] = {AsciiStrLen(Where), 0, 0};
  for (UINTN Part = 0; Part < 2; ++Part) {
    const CHAR8* Colon = Parts[Part];
    UINTN I = 0;
    while (I < Lengths[Part] && Colon[I] != ':') ++I;
    if (I == Lengths[Part]) break;
    Parts[Part + 1] = Colon + I + 1;
    Lengths[Part + 1] = Lengths[Part] - I - 1;
    Lengths[Part] = I;
  }
  const CHAR8* Names[3] = {"PCIBus", "PCIDevice", "PCIFunction"};
  for (UINTN I = 0; I < 3; ++I) {
    Status = zyndoc::AppendElement(gXml, Identifier, Names[I], Parts[I], nullptr, Lengths[I]);
    if (EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}

// DataXML > zynComponent, the component returned through *Component.
EFI_STATUS NewDataDocument(zyndoc::XmlTree& Document, XML_NODE** Component) {
  EFI_STATUS Status = NewProbeNode("DataXML", Document.Receive());
  if (EFI_ERROR(Status)) return Status;
  Status = zyndoc::NewComponentRoot(gXml, zyndoc::kComponentSchema, Component);
  if (EFI_ERROR(Status)) return Status;
  zyndoc::AppendChild(Document.Get(), *Component);
  return EFI_SUCCESS;
}

}  // namespace

UINT64 ParseHexIdentifier(const CHAR16* Text) {
  if (Text == nullptr) return 0;
  UINT64 Value = 0;
  for (const CHAR16* P = SkipPrefix(Text); HexDigit(*P) >= 0; ++P) {
    if (Value > (~UINT64(0) >> 4)) return ~UINT64(0);
    Value = (Value << 4) | UINT64(HexDigit(*P));
  }
  return Value;
}

BOOLEAN IsWholeHexIdentifier(const CHAR16* Text) {
  if (Text == nullptr) return FALSE;
  const CHAR16* P = Text;
  if (P[0] == u'0' && (P[1] == u'x' || P[1] == u'X')) P += 2;
  if (*P == 0) return FALSE;
  while (HexDigit(*P) >= 0) ++P;
  return *P == 0;
}

EFI_STATUS NewProbeNode(const CHAR8* Name, XML_NODE** Node) {
  return zyndoc::NewElement(gXml, Name, nullptr, Node);
}

EFI_STATUS FindNodeByContents(XML_NODE* Tree, const CHAR8* Text, XML_NODE** Found) {
  for (XML_NODE* N = Tree; N != nullptr; N = N->next) {
    if (Equal(N->contents, Text)) {
      *Found = N;
      return EFI_SUCCESS;
    }
    if (!EFI_ERROR(FindNodeByContents(N->child, Text, Found))) return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS UpdateNode(const CHAR8* Title, const CHAR8* Name, const CHAR8* Value, XML_NODE* Tree) {
  // ConfigData > ConfigDataEntry > Form (Title first) > ConfigItem (Name
  // first, the value in the first child behind it that holds a text). A
  // setting the tree does not have changes nothing: the test sets name
  // every setting any device of the kind may offer.
  XML_NODE* Form = Tree;
  while (Form != nullptr && !Named(Form, "Form")) Form = Form->child;
  for (; Form != nullptr; Form = Form->next) {
    if (!Named(Form, "Form") || Form->child == nullptr || !Equal(Form->child->contents, Title)) {
      continue;
    }
    for (XML_NODE* Item = Form->child->next; Item != nullptr; Item = Item->next) {
      if (Item->child == nullptr || !Equal(Item->child->contents, Name)) continue;
      XML_NODE* Holder = nullptr;
      for (XML_NODE* N = Item->child->next; N != nullptr && Holder == nullptr; N = N->next) {
        if (N->child != nullptr && N->child->contents != nullptr) Holder = N->child;
      }
      if (Holder == nullptr) continue;
      CHAR8* Copy = AsciiStrDup(Value);
      if (Copy == nullptr) return EFI_OUT_OF_RESOURCES;
      Print(u"Updating Node: %a -> %a:", Holder->contents, Copy);
      FreePool(Holder->contents);
      Holder->contents = Copy;
      Print(u"Updated to Node: %a \n", Holder->contents);
    }
  }
  return EFI_SUCCESS;
}

const CHAR8* LookupPromptMap(const CHAR8* Text, const PromptPair* Pairs) {
  if (Pairs == nullptr) return Text;
  for (const PromptPair* P = Pairs; P->HiiPrompt != nullptr; ++P) {
    if (Equal(P->HiiPrompt, Text)) return P->XrName;
  }
  return Text;
}

const CHAR8* MapPromptByTitle(const CHAR8* Text, const CHAR8* Title) {
  return LookupPromptMap(Text, PairsForTitle(Title));
}

EFI_STATUS MapConfigName(const CHAR8* Text, const CHAR8* Title, const CHAR8** Answer) {
  if (Text == nullptr || Answer == nullptr) return EFI_INVALID_PARAMETER;
  if (Title == nullptr) {
    *Answer = Text;
    return EFI_SUCCESS;
  }
  const CHAR8* Mapped = MapPromptByTitle(Text, Title);
  if (Equal(Mapped, kUnknown)) return EFI_NOT_FOUND;
  if (Equal(Mapped, kInvalidParameter)) return EFI_INVALID_PARAMETER;
  *Answer = Mapped;
  return EFI_SUCCESS;
}

EFI_STATUS RenameConfigNames(XML_NODE* Tree) {
  RenameWalk(Tree);
  return EFI_SUCCESS;
}

VOID ResetRenameState() {
  gFormSeen = FALSE;
  if (gCurrentTitle != nullptr) FreePool(gCurrentTitle);
  gCurrentTitle = nullptr;
}

EFI_STATUS BuildZynCurrentDocument(XML_NODE* Tree, XML_NODE** Document) {
  if (Tree == nullptr || Document == nullptr || gXml == nullptr) return EFI_INVALID_PARAMETER;
  zyndoc::XmlTree Built(gXml);
  XML_NODE* Component = nullptr;
  EFI_STATUS Status = NewDataDocument(Built, &Component);
  if (EFI_ERROR(Status)) return Status;
  XML_NODE* Entry = Tree;
  while (Entry != nullptr && !Named(Entry, "ConfigDataEntry")) Entry = Entry->child;
  // The system setup's document has no inventory; a tree without an entry
  // is taken as an adapter's.
  BOOLEAN SystemSetup = Entry != nullptr && Entry->attributes != nullptr &&
                        Entry->attributes->value != nullptr &&
                        AsciiStrStr(Entry->attributes->value, "BIOS") != nullptr;
  if (!SystemSetup) {
    Status = AppendProbeInventory(Component, Tree, Entry);
    if (EFI_ERROR(Status)) return Status;
  }
  RenameConfigNames(Tree);
  Status = zyndoc::AppendConfiguration(gXml, Component, Tree);
  if (EFI_ERROR(Status)) return Status;
  *Document = Built.Release();
  return EFI_SUCCESS;
}

EFI_STATUS BuildZynPossibleDocument(XML_NODE* Tree, XML_NODE** Document) {
  if (Tree == nullptr || Document == nullptr || gXml == nullptr) return EFI_INVALID_PARAMETER;
  zyndoc::XmlTree Built(gXml);
  XML_NODE* Component = nullptr;
  EFI_STATUS Status = NewDataDocument(Built, &Component);
  if (EFI_ERROR(Status)) return Status;
  RenameConfigNames(Tree);
  Status = zyndoc::AppendConfiguration(gXml, Component, Tree);
  if (EFI_ERROR(Status)) return Status;
  *Document = Built.Release();
  return EFI_SUCCESS;
}

}  // namespace formprobe
