// Full mode's VerifyInstance: an adapter compared, through its current-values
// document, with a stored document (part replacement, firmware change,
// configuration change) or with a pending document (whether it can be
// applied, and a status text of the settings it would change).
//
// Ownership of the stored text: once the stored comparison has parsed it,
// the member owns Stored.First whatever it returns: it frees the text and
// leaves the block empty, or, when the configuration changed and the
// comparison got as far as marking it, puts the stored document with its
// changed settings marked in its place (also when a later check fails).
// The one exception is a marked copy that cannot be made: the member then
// answers EFI_OUT_OF_RESOURCES and leaves the caller's text where it was,
// so the stored document is never lost. A text that does not end within its
// block is never parsed and stays the caller's.
#include "drivers/formbridge/documents.h"
#include "drivers/formbridge/full_members.h"
#include "drivers/formbridge/full_routines.h"
#include "drivers/formbridge/zyndoc/zyndoc.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/string.h"

namespace formbridge {

namespace {

constexpr CHAR8 kModule[] = "VerifyInstance";

// The live document of the adapter, parsed.
EFI_STATUS LiveTree(const nic_bios_convert* Record, zyndoc::XmlTree* Live) {
  CHAR8* Text = nullptr;
  EFI_STATUS Status = GetCurrentValuesForNIC(Record, &Text);
  if (EFI_ERROR(Status) || Text == nullptr) {
    Trace(NORV_LOG_CRITICAL, kModule, u"ERROR GetCurrentValuesForNIC. Status: %r \n", Status);
    FreePool(Text);
    return EFI_INVALID_PARAMETER;
  }
  XML_NODE* Root = nullptr;
  Status = gXml->XML_ParseDoc(gXml, Text, &Root);
  FreePool(Text);
  if (EFI_ERROR(Status) || Root == nullptr) {
    Trace(NORV_LOG_CRITICAL, kModule, u"ERROR Parsing Plugin. Status: %r \n", Status);
    if (Root != nullptr) gXml->XML_FreeNode(gXml, Root);
    return EFI_INVALID_PARAMETER;
  }
  Live->Reset(Root);
  return EFI_SUCCESS;
}

EFI_STATUS ParseText(const VOID* Text, zyndoc::XmlTree* Tree) {
  XML_NODE* Root = nullptr;
  EFI_STATUS Status = gXml->XML_ParseDoc(gXml, Text, &Root);
  if (EFI_ERROR(Status) || Root == nullptr) {
    Trace(NORV_LOG_CRITICAL, kModule, u"ERROR Parsing ZYN Instance. Status: %r \n", Status);
    if (Root != nullptr) gXml->XML_FreeNode(gXml, Root);
    return EFI_INVALID_PARAMETER;
  }
  Tree->Reset(Root);
  return EFI_SUCCESS;
}

// The first attribute value of the first Firmware node (its Package).
EFI_STATUS PackageOf(XML_NODE* Tree, const CHAR8** Package) {
  XML_NODE* Firmware = nullptr;
  EFI_STATUS Status = FindNodeByName(Tree, zyndoc::kFirmware, &Firmware);
  if (EFI_ERROR(Status)) return Status;
  *Package = Firmware->attributes != nullptr ? Firmware->attributes->value : nullptr;
  return EFI_SUCCESS;
}

// The major number of a version: the text before its first '.', read as a
// decimal number after leading blanks up to the first non-digit; 0 without
// a '.'.
INT64 MajorOf(const CHAR8* Version) {
  const CHAR8* Dot = Version;
  while (*Dot != '\0' && *Dot != '.') ++Dot;
  if (*Dot != '.') return 0;
  const CHAR8* P = Version;
  while (P < Dot && (*P == ' ' || *P == '\t')) ++P;
  INT64 Value = 0;
  for (; P < Dot && *P >= '0' && *P <= '9'; ++P) {
    if (Value < 100000000000LL) Value = Value * 10 + (*P - '0');
  }
  return Value;
}

EFI_STATUS Returning(EFI_STATUS Status) {
  Trace(NORV_LOG_TRACE, kModule, u"returning with status = %x\n", Low32(Status));
  return Status;
}

// The part's vendor and device id. EFI_ABORTED: another part (flagged
// ZYN_PART_REPLACEMENT); EFI_INVALID_PARAMETER: an id that cannot be
// compared.
EFI_STATUS CompareIds(XML_NODE* Stored, XML_NODE* Live, UINT32* pExtStatus) {
  const struct {
    const CHAR8* Name;
    const CHAR16* Difference;
  } kIdentity[] = {{"VendorID", u"Vendor ID difference found.\n"},
                   {"DeviceID", u"Device ID difference found.\n"}};
  for (const auto& Id : kIdentity) {
    BOOLEAN Equal = FALSE;
    EFI_STATUS Status = compareAttribute(Stored, Live, Id.Name, &Equal);
    if (EFI_ERROR(Status)) {
      Trace(NORV_LOG_CRITICAL, kModule, u"ERROR Comparing Attribute Status: %r \n", Status);
      return EFI_INVALID_PARAMETER;
    }
    if (!Equal) {
      Trace(NORV_LOG_CRITICAL, kModule, Id.Difference);
      *pExtStatus |= ZYN_PART_REPLACEMENT;
      return EFI_ABORTED;
    }
  }
  return EFI_SUCCESS;
}

// Whether the stored document's ConfigDataEntry has an FQDD naming an
// embedded part (one on the mother board).
BOOLEAN IsEmbedded(XML_NODE* Stored) {
  XML_NODE* Entry = nullptr;
  if (EFI_ERROR(FindNodeByName(Stored, "ConfigDataEntry", &Entry))) return FALSE;
  for (XML_ATTRIBUTE* A = Entry->attributes; A != nullptr; A = A->next) {
    if (A->name != nullptr && AsciiStrCmp(A->name, "FQDD") == 0) {
      return A->value != nullptr && AsciiStrStr(A->value, "Embedded") != nullptr;
    }
  }
  return FALSE;
}

// The MAC address (WWN): another one flags ZYN_PART_REPLACEMENT, and for an
// embedded part ZYN_MOTHER_BOARD_REPLACEMENT too.
// EFI_INVALID_PARAMETER: a document without an address.
EFI_STATUS CompareMacAddress(XML_NODE* Stored, XML_NODE* Live, UINT32* pExtStatus) {
  const BOOLEAN Embedded = IsEmbedded(Stored);
  XML_NODE* StoredWwn = nullptr;
  XML_NODE* LiveWwn = nullptr;
  EFI_STATUS Status = FindNodeByName(Stored, zyndoc::kWwn, &StoredWwn);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kModule, u"ERROR FindNodeByName(WWN) for ZYN xml. Status: %r \n",
          Status);
    return EFI_INVALID_PARAMETER;
  }
  Status = FindNodeByName(Live, zyndoc::kWwn, &LiveWwn);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kModule, u"ERROR FindNodeByName(WWN) for plugin xml. Status: %r \n",
          Status);
    return EFI_INVALID_PARAMETER;
  }
  if (StoredWwn->contents == nullptr || LiveWwn->contents == nullptr) {
    Trace(NORV_LOG_CRITICAL, kModule, u"ERROR in MAC address contents\n");
    return EFI_INVALID_PARAMETER;
  }
  if (strcmpNoCase(StoredWwn->contents, LiveWwn->contents) != 0) {
    Trace(NORV_LOG_CRITICAL, kModule, u"MAC Address difference found.\n");
    *pExtStatus |= ZYN_PART_REPLACEMENT;
    if (Embedded) {
      Trace(NORV_LOG_CRITICAL, kModule, u"ZYN_MOTHER_BOARD_REPLACEMENT.\n");
      *pExtStatus |= ZYN_MOTHER_BOARD_REPLACEMENT;
    }
  }
  return EFI_SUCCESS;
}

// The configuration: the stored tree's changed settings marked, and
// ZYN_CONFIGURATION_CHANGE flagged when a difference counts. Answers
// whether one did.
BOOLEAN CompareConfiguration(XML_NODE* Stored, XML_NODE* Live, UINT32* pExtStatus) {
  BOOLEAN Changed = FALSE;
  compareConfig(Stored, Live, CompareMode::Stored, &Changed, nullptr);
  if (Changed) {
    Trace(NORV_LOG_CRITICAL, kModule, u"Configuration Mis-Match found.\n");
    *pExtStatus |= ZYN_CONFIGURATION_CHANGE;
  } else {
    Trace(NORV_LOG_CRITICAL, kModule, u"Configuration between Card and database Matching.\n");
  }
  return Changed;
}

// The firmware flags: the stored package version against the live one.
// EFI_INVALID_PARAMETER: a document without Firmware.
EFI_STATUS CompareFirmware(XML_NODE* Stored, XML_NODE* Live, UINT32* pExtStatus) {
  const CHAR8* StoredPackage = nullptr;
  const CHAR8* LivePackage = nullptr;
  EFI_STATUS Status = PackageOf(Stored, &StoredPackage);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kModule, u"Firmware status response from ZYN: %r \n", Status);
    return EFI_INVALID_PARAMETER;
  }
  Status = PackageOf(Live, &LivePackage);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kModule, u"Firmware status response for plug-in: %r \n", Status);
    return EFI_INVALID_PARAMETER;
  }
  if (StoredPackage != nullptr && LivePackage != nullptr) {
    INTN Order = CompareVersionStrings(StoredPackage, LivePackage);
    if (Order < 0) {
      Trace(NORV_LOG_CRITICAL, kModule, u"Plugged in card Firmware version is Higher.\n");
      *pExtStatus |= ZYN_PLUGGED_FIRMWARE_HIGHER;
    } else if (Order > 0) {
      Trace(NORV_LOG_CRITICAL, kModule, u"Plugged in card Firmware version is Lower.\n");
      *pExtStatus |= ZYN_PLUGGED_FIRMWARE_LOWER;
    }
  }
  Trace(NORV_LOG_CRITICAL, kModule, u"*pExtStatus Status: %x \n", *pExtStatus);
  return EFI_SUCCESS;
}

// Stored mode: the stored document against the device's live one (part,
// MAC address, configuration, firmware), flags into *pExtStatus; what
// becomes of StoredFirst is told at the head of this file.
EFI_STATUS VerifyStored(const nic_bios_convert* Record, ZYN_DATA_BLOCK* StoredFirst,
                        UINT32* pExtStatus) {
  if (!ZynBlockHoldsText(*StoredFirst)) return EFI_INVALID_PARAMETER;
  zyndoc::XmlTree Stored(gXml);
  zyndoc::XmlTree Live(gXml);
  PoolPtr<CHAR8> Marked;
  UINTN Length = 0;
  EFI_STATUS Status = ParseText(StoredFirst->Data, &Stored);
  if (!EFI_ERROR(Status)) Status = LiveTree(Record, &Live);
  if (!EFI_ERROR(Status)) Status = CompareIds(Stored.Get(), Live.Get(), pExtStatus);
  if (!EFI_ERROR(Status)) Status = CompareMacAddress(Stored.Get(), Live.Get(), pExtStatus);
  if (!EFI_ERROR(Status) && CompareConfiguration(Stored.Get(), Live.Get(), pExtStatus)) {
    if (EFI_ERROR(zyndoc::DocumentToText(gXml, Stored.Get(), nullptr, Marked.Receive(), &Length)) ||
        Length >= 0xFFFFFFFFu) {
      Trace(NORV_LOG_CRITICAL, kModule,
            u"ERROR:Node to XML Processing for Part Replacement Failed \n");
      // Without its marked copy the stored document would be lost: the
      // caller keeps its text.
      return EFI_OUT_OF_RESOURCES;
    }
  }
  if (!EFI_ERROR(Status)) Status = CompareFirmware(Stored.Get(), Live.Get(), pExtStatus);

  // The parsed text is the member's now: freed, and the block left empty or
  // holding the marked copy.
  FreePool(StoredFirst->Data);
  StoredFirst->Size = Marked ? static_cast<UINT32>(Length + 1) : 0;
  StoredFirst->Data = Marked.Release();
  return Status;
}

EFI_STATUS VerifyPending(const nic_bios_convert* Record, ZYN_DATA_PAIR* New, UINT32* pExtStatus) {
  *pExtStatus |= ZYN_REQUEST_WARM_RESET;
  Trace(NORV_LOG_CRITICAL, kModule,
        u"Its a Kobal card so enabling Reset flag ZYN_REQUEST_WARM_RESET with status:%x \n",
        *pExtStatus);
  Trace(NORV_LOG_TRACE, kModule,
        u"Its a Kobal card so enabling Reset flag ZYN_REQUEST_WARM_RESET with status:%x \n",
        *pExtStatus);
  if (!ZynBlockHoldsText(New->Second)) return EFI_INVALID_PARAMETER;
  zyndoc::XmlTree Pending(gXml);
  if (EFI_ERROR(ParseText(New->Second.Data, &Pending))) return EFI_INVALID_PARAMETER;
  zyndoc::XmlTree Live(gXml);
  EFI_STATUS Status = LiveTree(Record, &Live);
  if (EFI_ERROR(Status)) return Status;

  const struct {
    const CHAR8* Name;
    EFI_STATUS Difference;
  } kIdentity[] = {
      {"VendorID", EFI_DEVICE_ERROR}, {"DeviceID", EFI_DEVICE_ERROR}, {"SubvendorID", EFI_ABORTED}};
  for (const auto& Id : kIdentity) {
    BOOLEAN Equal = FALSE;
    Status = compareAttribute(Pending.Get(), Live.Get(), Id.Name, &Equal);
    if (EFI_ERROR(Status)) {
      Trace(NORV_LOG_CRITICAL, kModule, u"ERROR Comparing Attribute Status: %r \n", Status);
      return EFI_INVALID_PARAMETER;
    }
    if (!Equal) return Id.Difference;
  }

  const CHAR8* PendingPackage = nullptr;
  const CHAR8* LivePackage = nullptr;
  if (EFI_ERROR(PackageOf(Pending.Get(), &PendingPackage)) ||
      EFI_ERROR(PackageOf(Live.Get(), &LivePackage))) {
    return EFI_INVALID_PARAMETER;
  }
  if (PendingPackage == nullptr || LivePackage == nullptr) return EFI_SUCCESS;
  const INT64 Difference = MajorOf(PendingPackage) - MajorOf(LivePackage);
  if (Difference < -1) {
    Trace(NORV_LOG_CRITICAL, kModule, u"Plugged-in card Not Compatible.\n");
    return EFI_DEVICE_ERROR;
  }
  if (Difference == -1) {
    Trace(NORV_LOG_CRITICAL, kModule, u"Pending database Firmware version is Lower by 1.\n");
    return EFI_ABORTED;
  }
  Trace(NORV_LOG_CRITICAL, kModule, u"Pending Database Firmware version is Same or Higher.\n");

  BOOLEAN Changed = FALSE;
  StatusTree Changes;
  compareConfig(Pending.Get(), Live.Get(), CompareMode::Pending, &Changed, &Changes);
  zyndoc::XmlTree Owned(gXml, Changes.Root);
  if (Changes.Root != nullptr) DumpMasked(Changes.Root);
  Trace(NORV_LOG_CRITICAL, kModule,
        Changed ? u"Configuration Mis-Match found.\n"
                : u"Configuration between Card and database Matching.\n");
  if (!Owned) return EFI_SUCCESS;
  if (EFI_ERROR(StatusToBlock(gXml, Owned.Get(), &New->First))) {
    Trace(NORV_LOG_CRITICAL, kModule, u"ERROR:Node to XML Processing Failed \n");
    return EFI_ABORTED;
  }
  TraceMasked(NORV_LOG_RIDICULOUSLY_VERBOSE, kModule, u"Status Data = %a\n", Owned.Get());
  Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kModule, u"Status Length = %x\n", New->First.Size);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI VerifyInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                 ZYN_DATA_BLOCK* Stored, ZYN_DATA_BLOCK* New, UINT32* pExtStatus) {
  (void)Param;
  nic_bios_convert* Record = BNC_ZYN_FROM_THIS(This);
  if (Record == nullptr || Stored == nullptr || Stored->Data == nullptr || pExtStatus == nullptr ||
      (ZynBlockHasPair(New) && New->Data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = FullModeReferences();
  if (EFI_ERROR(Status)) return Status;
  Trace(NORV_LOG_LUDICROUSLY_VERBOSE, kModule, u"Entering VerifyInstance routine");

  auto* StoredPair = static_cast<ZYN_DATA_PAIR*>(Stored->Data);
  // A run-mode text that does not end within its block reads as none.
  const CHAR8* RunMode = ZynBlockHoldsText(StoredPair->Second)
                             ? static_cast<const CHAR8*>(StoredPair->Second.Data)
                             : nullptr;
  if (RunMode != nullptr && AsciiStrStr(RunMode, kZynRunModeRestore) != nullptr) {
    return EFI_SUCCESS;
  }
  if (Record->Class != ZYN_CLASS_NIC) return Returning(EFI_SUCCESS);

  if (ZynBlockIsEmpty(New)) {
    return Returning(VerifyStored(Record, &StoredPair->First, pExtStatus));
  }
  if (!ZynBlockHasPair(New)) return EFI_SUCCESS;
  return Returning(VerifyPending(Record, static_cast<ZYN_DATA_PAIR*>(New->Data), pExtStatus));
}

}  // namespace formbridge
