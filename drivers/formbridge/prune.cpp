// Pruning of the HII converter's trees before they go into a component
// document: adapter setting names mapped (vendor-name mapping file or the
// attribute-name tables), items that cannot be named and suppressed
// duplicates removed, dependency entries added for vendor 0x14E4 adapters;
// suppressed values removed from the system setup's possible values.
#include "drivers/formbridge/documents.h"
#include "drivers/formbridge/full_routines.h"
#include "drivers/formbridge/zyndoc/zyndoc.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/string.h"

namespace formbridge {

namespace {

constexpr CHAR8 kModule[] = "BuildConfig";

BOOLEAN IsSuppressed(const XML_NODE* Node) {
  const CHAR8* Value = AttributeValue(Node, kSuppressedAttribute);
  return Value != nullptr && strcmpNoCase(Value, "true") == 0;
}

// The text a suppressed item is compared by with its next sibling: the first
// child's text, or the node's own when it has no child.
const CHAR8* LeadText(const XML_NODE* Item) {
  return Item->child != nullptr ? Item->child->contents : Item->contents;
}

BOOLEAN SameNoCase(const CHAR8* A, const CHAR8* B) {
  return A != nullptr && B != nullptr && strcmpNoCase(A, B) == 0;
}

// The state of one BuildConfig walk.
struct PruneWalk {
  const nic_bios_convert* Record;
  BOOLEAN FormSeen = FALSE;
  CHAR8* FormTitle = nullptr;           // own copy
  const CHAR8* PreviousName = nullptr;  // the Name text of the item treated before
  EFI_STATUS Status = EFI_SUCCESS;

  ~PruneWalk() { FreePool(FormTitle); }
  VOID Forget() { PreviousName = nullptr; }
};

// Maps the Name of an item mapped in HII with the vendor-name mapping file.
// Returns the item's Name node (the first one met), or NULL.
XML_NODE* MapMappedItem(XML_NODE* Item, PruneWalk& W) {
  XML_NODE* FirstName = nullptr;
  for (XML_NODE* N = Item->child; N != nullptr; N = N->child != nullptr ? N->child : N->next) {
    if (!NameIs(N, kNameElement)) continue;
    if (FirstName == nullptr) FirstName = N;
    if (N->contents == nullptr) continue;
    Trace(NORV_LOG_LUDICROUSLY_VERBOSE, kModule, u"CurrentNode->contents  before mapping is %a\n",
          N->contents);
    const CHAR8* Maker = mapNorvName(N->contents);
    if (Maker == nullptr) continue;
    Trace(NORV_LOG_LUDICROUSLY_VERBOSE, kModule, u"Mapping found for %a so breaking\n",
          N->contents);
    if (EFI_ERROR(SetContents(N, Maker))) {
      Trace(NORV_LOG_CRITICAL, kModule,
            u"Could not allocate memory for new CurrentNode->contents\n");
      W.Status = EFI_OUT_OF_RESOURCES;
    }
    return N;
  }
  return FirstName;
}

// Translates the Name of an item not mapped in HII with the attribute-name
// tables. *Translated tells whether a table knew it.
XML_NODE* TranslateUnmappedItem(XML_NODE* Item, PruneWalk& W, BOOLEAN* Translated) {
  *Translated = FALSE;
  XML_NODE* N = Item->child;
  while (N != nullptr && !NameIs(N, kNameElement)) {
    Trace(NORV_LOG_LUDICROUSLY_VERBOSE, kModule, u"CurrentNode->contents = %a\n",
          N->contents != nullptr ? N->contents : "");
    N = N->child;
  }
  if (N == nullptr || N->contents == nullptr) return N;
  const CHAR8* Result = nullptr;
  BOOLEAN Mapped = FALSE;
  EFI_STATUS Status = hiiToXR(N->contents, W.FormTitle, W.Record, &Result, &Mapped);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kModule, u"ERROR hiiToXR. Status:%x\n", Low32(Status));
    W.Status = Status;
    return N;
  }
  if (Result != N->contents && EFI_ERROR(SetContents(N, Result))) {
    Trace(NORV_LOG_CRITICAL, kModule, u"Could not allocate memory for new CurrentNode->contents\n");
    W.Status = EFI_OUT_OF_RESOURCES;
    return N;
  }
  *Translated = Mapped;
  return N;
}

// Treats one item: a suppressed item that repeats its next sibling is
// removed first; then its Name is mapped (items mapped in HII) or translated
// (the others), a suppressed item that repeats the name before it counts as
// untranslated, and an untranslated item is removed while a translated one
// gets MappingSource "Plugin". Returns FALSE when the item was removed
// (*Link then holds what followed it).
BOOLEAN TreatItem(XML_NODE** Link, PruneWalk& W) {
  XML_NODE* Item = *Link;
  if (IsSuppressed(Item)) {
    Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kModule, u"currentSuppressedNode->value = %a\n",
          AttributeValue(Item, kSuppressedAttribute));
    if (Item->next != nullptr && SameNoCase(LeadText(Item), LeadText(Item->next))) {
      RemoveAt(Link);
      W.Forget();
      Item = *Link;
    }
  }

  const BOOLEAN Mapped = IsMappedInHII(Item);
  BOOLEAN Translated = FALSE;
  XML_NODE* Name = Mapped ? MapMappedItem(Item, W) : TranslateUnmappedItem(Item, W, &Translated);
  if (EFI_ERROR(W.Status)) return TRUE;

  const CHAR8* NameText = Name != nullptr ? Name->contents : nullptr;
  if (NameText != nullptr && SameNoCase(W.PreviousName, NameText) && IsSuppressed(Item)) {
    Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kModule, u"currentSuppressedNode->value = %a\n",
          AttributeValue(Item, kSuppressedAttribute));
    Translated = FALSE;
  }
  W.PreviousName = NameText;

  if (Mapped) return TRUE;
  if (Translated) {
    for (XML_NODE* C = Item->child; C != nullptr; C = C->next) {
      if (!NameIs(C, kMappingSource)) continue;
      if (EFI_ERROR(SetContents(C, kPlugin))) {
        Trace(NORV_LOG_CRITICAL, kModule, u"Could not allocate memory for string - Plugin\n");
        W.Status = EFI_OUT_OF_RESOURCES;
      }
      break;
    }
    return TRUE;
  }
  RemoveAt(Link);
  W.Forget();
  return FALSE;
}

VOID PruneLevel(XML_NODE** First, PruneWalk& W, UINTN Depth) {
  XML_NODE** Link = First;
  while (*Link != nullptr && !EFI_ERROR(W.Status)) {
    XML_NODE* N = *Link;
    if (NameIs(N, kForm)) {
      W.Forget();
      W.FormSeen = TRUE;
    } else if (W.FormSeen && NameIs(N, kTitle)) {
      CHAR8* Copy = N->contents != nullptr ? AsciiStrDup(N->contents) : nullptr;
      if (N->contents != nullptr && Copy == nullptr) {
        W.Status = EFI_OUT_OF_RESOURCES;
        return;
      }
      FreePool(W.FormTitle);
      W.FormTitle = Copy;
    } else if (NameIs(N, kConfigItem)) {
      if (!TreatItem(Link, W)) continue;  // removed: *Link is what followed
      N = *Link;
      if (EFI_ERROR(W.Status)) return;
    }
    if (N->child != nullptr && Depth < kMaxTreeDepth) PruneLevel(&N->child, W, Depth + 1);
    Link = &N->next;
  }
}

VOID PruneBiosLevel(XML_NODE* Node, UINTN Depth) {
  for (XML_NODE* N = Node; N != nullptr; N = N->next) {
    if (NameIs(N, kConfigItem)) {
      XML_NODE** Link = &N->child;
      while (*Link != nullptr) {
        if (IsSuppressed(*Link)) {
          Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, "BuildConfigBios",
                u"currentSuppressedNode->value = %a\n",
                AttributeValue(*Link, kSuppressedAttribute));
          RemoveAt(Link);
        } else {
          Link = &(*Link)->next;
        }
      }
    }
    if (N->child != nullptr && Depth < kMaxTreeDepth) PruneBiosLevel(N->child, Depth + 1);
  }
}

// Appends Dependencies > SuppressIf Name=Controlling "Disabled" after the
// last sibling of Node. On failure nothing is linked.
EFI_STATUS AppendDependency(XML_NODE* Node, const CHAR8* Controlling) {
  XML_NODE* Dependencies = nullptr;
  EFI_STATUS Status = createNode(kDependencies, &Dependencies);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, "AddDependenciesForNIC", u"ERROR createNode. Status:%x\n",
          Low32(Status));
    return Status;
  }
  XML_NODE* SuppressIf = nullptr;
  Status = createNode(kSuppressIf, &SuppressIf);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, "AddDependenciesForNIC", u"ERROR createNode. Status:%x\n",
          Low32(Status));
    releaseNode(Dependencies);
    return Status;
  }
  Dependencies->child = SuppressIf;
  SuppressIf->parent = Dependencies;
  if (EFI_ERROR(SetContents(SuppressIf, "Disabled"))) {
    Trace(NORV_LOG_CRITICAL, "AddDependenciesForNIC",
          u"ERROR Unable to allocate space. Status:%x\n",
          static_cast<UINT32>(EFI_OUT_OF_RESOURCES));
    releaseNode(Dependencies);
    return EFI_OUT_OF_RESOURCES;
  }
  Status = addAttributeToNode(kNameElement, Controlling, SuppressIf);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, "AddDependenciesForNIC", u"ERROR addAttributeToNode. Status:%x\n",
          Low32(Status));
    releaseNode(Dependencies);
    return Status;
  }
  XML_NODE* Last = Node;
  while (Last->next != nullptr) Last = Last->next;
  Last->next = Dependencies;
  Dependencies->prev = Last;
  Dependencies->parent = Last->parent;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS BuildConfig(XML_NODE* Tree, const nic_bios_convert* Record) {
  if (Tree == nullptr || Record == nullptr) return EFI_INVALID_PARAMETER;
  PruneWalk W;
  W.Record = Record;
  // The caller's root is walked through but never removed: its own level
  // and its children are pruned by link.
  // (A title at the root comes before any form, so it is not tracked.)
  if (NameIs(Tree, kForm)) W.FormSeen = TRUE;
  if (Tree->child != nullptr) PruneLevel(&Tree->child, W, 1);
  if (!EFI_ERROR(W.Status) && Tree->next != nullptr) PruneLevel(&Tree->next, W, 0);
  return W.Status;
}

EFI_STATUS BuildConfigBios(XML_NODE* Tree, const nic_bios_convert* Record) {
  if (Tree == nullptr || Record == nullptr) return EFI_INVALID_PARAMETER;
  PruneBiosLevel(Tree, 0);
  return EFI_SUCCESS;
}

EFI_STATUS AddDependenciesForNIC(XML_NODE* Tree, const nic_bios_convert* Record) {
  if (Tree == nullptr || Record == nullptr) return EFI_INVALID_PARAMETER;
  const ZYNC_PRIVATE_DATA& Pci = Record->ZYNCPrivateData;
  if (Record->Class == ZYN_CLASS_BIOS || Pci.VendorId != 0x14E4) return EFI_SUCCESS;
  struct Pair {
    const CHAR8* Dependent;
    const CHAR8* Controlling;
    BOOLEAN Wanted;
  } Pairs[] = {
      {"WakeOnLanLnkSpeed", "WakeOnLan", TRUE},
      {"VLanId", "VLanMode", Pci.DeviceId != 0x1662},
  };
  EFI_STATUS Status = EFI_SUCCESS;
  for (const Pair& P : Pairs) {
    if (!P.Wanted) continue;
    XML_NODE* Found = nullptr;
    Status = FindNodeByName(Tree, P.Dependent, &Found);
    if (EFI_ERROR(Status)) {
      Trace(NORV_LOG_CRITICAL, "AddDependenciesForNIC",
            u"Error FindNodeByName for VLanMode. Status: %r \n", Status);
      continue;
    }
    EFI_STATUS Added = AppendDependency(Found, P.Controlling);
    if (EFI_ERROR(Added)) return Added;
  }
  return Status;
}

VOID deleteDuplicateNode(XML_NODE* Document) {
  constexpr CHAR8 kName[] = "deleteDuplicateNode";
  if (Document == nullptr) return;
  Trace(NORV_LOG_TRACE, kName, u"Entering \n");
  findPredecessorNode = nullptr;
  XML_NODE* Found = nullptr;
  if (EFI_ERROR(FindNodeByName(Document, "LnkSpeed", &Found))) {
    Trace(NORV_LOG_TRACE, kName, u"Error FindConfigNodeByName Status\n");
    return;
  }
  XML_NODE* Item = findPredecessorNode;
  if (Item == nullptr) return;
  if (Item->next == nullptr) {
    Trace(NORV_LOG_TRACE, kName, u"ConfigNode->next is NULL\n");
    return;
  }
  XML_NODE* Next = Item->next;
  if (Item->child != nullptr && Next->child != nullptr &&
      SameNoCase(Item->child->contents, Next->child->contents)) {
    Trace(NORV_LOG_TRACE, kName, u"Matched\n");
    RemoveAt(&Item->next);
  }
  Trace(NORV_LOG_TRACE, kName, u"Exiting\n");
}

EFI_STATUS CreatePossibleXMLFromHii(XML_NODE* Tree, const nic_bios_convert* Record,
                                    XML_NODE** Document) {
  constexpr CHAR8 kName[] = "CreatePossibleXMLFromHii";
  if (Tree == nullptr || Record == nullptr || Document == nullptr || gXml == nullptr) {
    if (Tree != nullptr && gXml != nullptr) releaseNode(Tree);
    return EFI_INVALID_PARAMETER;
  }
  zyndoc::XmlTree Owned(gXml, Tree);
  EFI_STATUS Status = EFI_SUCCESS;
  if (Record->Class == ZYN_CLASS_NIC) {
    Status = BuildConfig(Tree, Record);
  } else if (Record->Class == ZYN_CLASS_BIOS) {
    Status = BuildConfigBios(Tree, Record);
  }
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kName, u"ERROR GetPossibleConfigData. Status:%x\n", Low32(Status));
    return Status;
  }
  XML_NODE* Root = nullptr;
  zyndoc::BuildFault Fault;
  Status = NewPossibleValuesDocument(gXml, Tree, &Root, &Fault);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kName,
          Fault.What == zyndoc::BuildFault::Part::Attribute
              ? u"ERROR addAttributeToNode. Status:%x\n"
              : u"ERROR createNode. Status:%x\n",
          Low32(Status));
    return Status;
  }
  Owned.Release();
  Status = AddDependenciesForNIC(Tree, Record);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kName, u"ERROR AddDependenciesIfNeeded. Status:%x\n", Low32(Status));
  }
  *Document = Root;
  return EFI_SUCCESS;
}

}  // namespace formbridge
