// Full mode's SetInstance: a component document applied through the HII
// converter. The setting names of its configuration are mapped back to the
// HII prompts (SetConfigData), a restore gets its commit order and, for the
// system setup, its service tag first; the converter turns the
// configuration into HII data, sets the setup passwords when asked and
// saves the data; its status trees come back as one status text.
//
// The document text stays the caller's. Every tree the converter returns is
// freed here; the converted data is the converter's and only passes from
// NodeToHii to NodeSaveToHii. Error and status trees reach the console only
// with their secrets masked; the status text returned is unchanged.
#include "drivers/formbridge/documents.h"
#include "drivers/formbridge/full_members.h"
#include "drivers/formbridge/full_routines.h"
#include "drivers/formbridge/zyndoc/zyndoc.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/string.h"

namespace formbridge {

namespace {

constexpr CHAR8 kModule[] = "SetInstance";

// One SetConfigData walk: the form title, and the device's current-values
// tree, asked from the converter once for the whole walk.
struct ConfigWalk {
  const nic_bios_convert* Record;
  BOOLEAN FormSeen = FALSE;
  CHAR8* FormTitle = nullptr;
  zyndoc::XmlTree Current;
  BOOLEAN CurrentAsked = FALSE;

  explicit ConfigWalk(const nic_bios_convert* R) : Record(R), Current(gXml) {}
  ~ConfigWalk() { FreePool(FormTitle); }
};

EFI_STATUS CurrentTreeOf(ConfigWalk& W, XML_NODE** Tree) {
  *Tree = nullptr;
  HII_CONVERTER_PROTOCOL* Converter = gDriver.Converter;
  if (Converter == nullptr) return EFI_SUCCESS;
  if (Converter->HiiToNode == nullptr) return EFI_UNSUPPORTED;
  if (!W.CurrentAsked) {
    XML_NODE* Possible = nullptr;
    XML_NODE* Current = nullptr;
    EFI_STATUS Status = Converter->HiiToNode(Converter, W.Record->Handle, &Possible, &Current);
    zyndoc::XmlTree OwnedPossible(gXml, Possible);
    W.Current.Reset(Current);
    if (EFI_ERROR(Status)) {
      Trace(NORV_LOG_CRITICAL, "SetConfigData", u"ERROR HiiConverter->HiiToNode. Status:%x\n",
            Low32(Status));
      W.Current.Reset();
      return Status;
    }
    W.CurrentAsked = TRUE;
  }
  *Tree = W.Current.Get();
  return EFI_SUCCESS;
}

EFI_STATUS MapName(XML_NODE* Name, ConfigWalk& W) {
  constexpr CHAR8 kName[] = "SetConfigData";
  const CHAR8* Result = nullptr;
  BOOLEAN Translated = FALSE;
  if (Name->contents != nullptr) {
    EFI_STATUS Status = XRToHii(Name->contents, W.FormTitle, W.Record, &Result, &Translated);
    if (EFI_ERROR(Status)) {
      Trace(NORV_LOG_CRITICAL, kName, u"ERROR XRToHii. Status:%x\n", Low32(Status));
      return Status;
    }
    if (Result != Name->contents && EFI_ERROR(SetContents(Name, Result))) {
      Trace(NORV_LOG_CRITICAL, kName, u"Could not allocate memory for Name contents\n");
      return EFI_OUT_OF_RESOURCES;
    }
  }
  XML_NODE* Current = nullptr;
  EFI_STATUS Status = CurrentTreeOf(W, &Current);
  if (EFI_ERROR(Status)) return Status;
  if (Current != nullptr && Name->contents != nullptr) {
    Trace(NORV_LOG_LUDICROUSLY_VERBOSE, kName, u"tempNode->contents  before mapping is %a\n",
          Name->contents);
    const CHAR8* Vendor = mapVendorName(Name->contents, Current);
    if (Vendor != nullptr) {
      Trace(NORV_LOG_LUDICROUSLY_VERBOSE, kName, u"Fetched Vendor Name is %a\n", Vendor);
      if (EFI_ERROR(SetContents(Name, Vendor))) {
        Trace(NORV_LOG_CRITICAL, kName, u"Could not allocate enough memory for Vendorname:%a\n",
              Vendor);
        return EFI_OUT_OF_RESOURCES;
      }
      Trace(NORV_LOG_LUDICROUSLY_VERBOSE, kName, u"tempNode->contents after mapping is %a\n",
            Name->contents);
      Trace(NORV_LOG_LUDICROUSLY_VERBOSE, kName, u"Mapping found for %a\n", Name->contents);
    }
  }
  if (Translated) {
    for (XML_NODE* N = Name; N != nullptr; N = N->next) {
      if (!NameIs(N, kMappingSource)) continue;
      if (EFI_ERROR(SetContents(N, kPlugin))) {
        Trace(NORV_LOG_CRITICAL, kName, u"Could not allocate memory for string - Plugin\n");
        return EFI_OUT_OF_RESOURCES;
      }
      break;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS ConfigLevel(XML_NODE* Node, ConfigWalk& W, UINTN Depth) {
  for (XML_NODE* N = Node; N != nullptr; N = N->next) {
    if (N->name == nullptr) return EFI_SUCCESS;
    if (NameIs(N, kForm)) {
      W.FormSeen = TRUE;
    } else if (W.FormSeen && NameIs(N, kTitle)) {
      CHAR8* Copy = N->contents != nullptr ? AsciiStrDup(N->contents) : nullptr;
      if (N->contents != nullptr && Copy == nullptr) return EFI_OUT_OF_RESOURCES;
      FreePool(W.FormTitle);
      W.FormTitle = Copy;
    } else if (NameIs(N, kNameElement)) {
      EFI_STATUS Status = MapName(N, W);
      if (EFI_ERROR(Status)) return Status;
    }
    if (N->child != nullptr && Depth < kMaxTreeDepth) {
      EFI_STATUS Status = ConfigLevel(N->child, W, Depth + 1);
      if (EFI_ERROR(Status)) {
        Trace(NORV_LOG_TRACE, "SetConfigData", u"ERROR: SetConfig Failed. Status:%x\n",
              Low32(Status));
        return Status;
      }
    }
  }
  return EFI_SUCCESS;
}

// Whether the Name node with text Setting has a CommitIndex reading as a
// non-zero decimal number.
BOOLEAN PasswordRequested(XML_NODE* Configuration, const CHAR8* Setting) {
  XML_NODE* Name = nullptr;
  if (EFI_ERROR(FindNodeByNameAndContents(kNameElement, Setting, Configuration, &Name))) {
    return FALSE;
  }
  XML_NODE* Commit = nullptr;
  if (EFI_ERROR(FindNodeByExactName(kCommitIndex, Name, &Commit)) || Commit->contents == nullptr) {
    return FALSE;
  }
  return AsciiStrDecimalToUintn(Commit->contents) != 0;
}

// Adds a converter report to the one being gathered: the entries under
// Later's root follow those under Report's root (Report becomes Later when
// it holds nothing yet), and Later's root is freed. So the status text names
// every setting any of NodeToHii, SetBIOSPassword and NodeSaveToHii
// reported, in that order.
VOID AppendReport(zyndoc::XmlTree& Report, zyndoc::XmlTree& Later) {
  if (!Later) return;
  if (!Report) {
    Report = static_cast<zyndoc::XmlTree&&>(Later);
    return;
  }
  XML_NODE* Entries = Later->child;
  Later->child = nullptr;
  if (Entries != nullptr) zyndoc::AppendChild(Report.Get(), Entries);
  Later.Reset();
}

}  // namespace

EFI_STATUS SetConfigData(XML_NODE* Node, const nic_bios_convert* Record) {
  Trace(NORV_LOG_LUDICROUSLY_VERBOSE, "SetConfigData", u"Entering SetConfigData");
  if (Node == nullptr || Record == nullptr) return EFI_INVALID_PARAMETER;
  ConfigWalk W(Record);
  return ConfigLevel(Node, W, 0);
}

namespace {

// What the stored run-mode text asks of a SetInstance.
struct RunMode {
  BOOLEAN Restore = FALSE;     // a restore: commit order from the device, service tag first
  BOOLEAN ServiceTag = FALSE;  // the system setup's service tag is set from the stored pair
};

// The run mode in the stored pair's second block, traced; a text that does
// not end within its block reads as none.
RunMode ReadRunMode(const ZYN_DATA_PAIR* StoredPair) {
  const CHAR8* Text = ZynBlockHoldsText(StoredPair->Second)
                          ? static_cast<const CHAR8*>(StoredPair->Second.Data)
                          : nullptr;
  RunMode Mode;
  Mode.Restore = Text != nullptr && AsciiStrStr(Text, kZynRunModeRestore) != nullptr;
  if (Mode.Restore) Trace(NORV_LOG_TRACE, kModule, u"Found RestoreMode in Runmode XML\n");
  Trace(NORV_LOG_TRACE, kModule, u"Checking SetServiceTag in Runmode XML for MOBO \n");
  Mode.ServiceTag = Text != nullptr && AsciiStrStr(Text, kZynRunModeSetServiceTag) != nullptr;
  Trace(NORV_LOG_TRACE, kModule,
        Mode.ServiceTag ? u"Found SetServiceTag as True in Runmode XML\n"
                        : u"Found SetServiceTag as False in Runmode XML\n");
  return Mode;
}

// The document to apply and the block its status text goes to: with New
// empty, the stored document and New; with a pair in New, the pending
// document in its second block and its first block.
// EFI_DEVICE_ERROR: a stored text that does not end within its block.
// EFI_ABORTED: such a pending text. EFI_INVALID_PARAMETER: New is neither.
EFI_STATUS ChooseDocument(const ZYN_DATA_PAIR* StoredPair, ZYN_DATA_BLOCK* New, const CHAR8** Text,
                          ZYN_DATA_BLOCK** StatusBlock) {
  if (ZynBlockIsEmpty(New)) {
    if (!ZynBlockHoldsText(StoredPair->First)) return EFI_DEVICE_ERROR;
    *Text = static_cast<const CHAR8*>(StoredPair->First.Data);
    *StatusBlock = New;
    return EFI_SUCCESS;
  }
  if (ZynBlockHasPair(New)) {
    auto* NewPair = static_cast<ZYN_DATA_PAIR*>(New->Data);
    if (!ZynBlockHoldsText(NewPair->Second)) return EFI_ABORTED;
    *Text = static_cast<const CHAR8*>(NewPair->Second.Data);
    *StatusBlock = &NewPair->First;
    return EFI_SUCCESS;
  }
  Trace(NORV_LOG_CRITICAL, kModule, u"NULL Value obtained while reading database root \n");
  return EFI_INVALID_PARAMETER;
}

// Parses Text into Document and maps the setting names of its ConfigData
// back to the device's prompts (SetConfigData); *Configuration is that node.
// EFI_ABORTED: the text does not parse, has no ConfigData or does not map.
// EFI_INVALID_PARAMETER: the parse gave no tree.
EFI_STATUS ReadConfiguration(const nic_bios_convert* Record, const CHAR8* Text,
                             zyndoc::XmlTree& Document, XML_NODE** Configuration) {
  XML_NODE* Root = nullptr;
  EFI_STATUS Status = gXml->XML_ParseDoc(gXml, Text, &Root);
  Document.Reset(Root);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kModule, u"Parse doc failed to parse \n");
    return EFI_ABORTED;
  }
  if (!Document) {
    Trace(NORV_LOG_CRITICAL, kModule, u"NULL Value obtained while reading database root \n");
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(FindNodeByName(Document.Get(), "ConfigData", Configuration))) {
    Trace(NORV_LOG_CRITICAL, kModule, u"Error: ConfigData - Node Not found \n");
    return EFI_ABORTED;
  }
  if (EFI_ERROR(SetConfigData(*Configuration, Record))) {
    Trace(NORV_LOG_CRITICAL, kModule, u"Error: SetonfigData - Failed \n");
    return EFI_ABORTED;
  }
  return EFI_SUCCESS;
}

// A restore's commit order: each setting's CommitIndex from the device's
// possible-values tree. Errors: HiiToNode's, UpdateCommitIndexes'.
EFI_STATUS OrderForRestore(const nic_bios_convert* Record, XML_NODE* Configuration) {
  zyndoc::XmlTree Possible(gXml);
  EFI_STATUS Status =
      TreesOf(Record, kModule, u"ERROR HiiConverter->HiiToNode. Status:%x\n", &Possible, nullptr);
  if (EFI_ERROR(Status)) return Status;
  Status = UpdateCommitIndexes(Configuration, Possible.Get());
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kModule, u"ERROR UpdateCommitIndexes. Status:%x\n", Low32(Status));
  }
  return Status;
}

// SetBIOSPassword for Configuration; its errors, masked on the console,
// join Report after the settings NodeToHii refused. Answers its status.
EFI_STATUS SetPasswords(HII_CONVERTER_PROTOCOL* Converter, XML_NODE* Configuration,
                        zyndoc::XmlTree& Report) {
  XML_NODE* RawPasswordErrors = nullptr;
  const EFI_STATUS Status =
      Converter->SetBIOSPassword(Converter, Configuration, &RawPasswordErrors);
  zyndoc::XmlTree PasswordErrors(gXml, RawPasswordErrors);
  Trace(NORV_LOG_TRACE, kModule, u"HiiConverter->SetBIOSPassword = %r\n", Status);
  if (PasswordErrors) DumpMasked(PasswordErrors.Get());
  AppendReport(Report, PasswordErrors);
  return Status;
}

// The gathered report, masked on the console and, when the caller gave a
// block, as the status text in StatusBlock (a failure there is traced only).
VOID WriteReport(XML_NODE* Report, ZYN_DATA_BLOCK* StatusBlock) {
  DumpMasked(Report);
  if (StatusBlock == nullptr) return;
  EFI_STATUS Made = StatusToBlock(gXml, Report, StatusBlock);
  if (Made == EFI_NOT_FOUND) {
    Trace(NORV_LOG_CRITICAL, kModule, u"ERROR: Unable to locate <Status>; ErrNode Failure \n");
  } else if (EFI_ERROR(Made)) {
    Trace(NORV_LOG_CRITICAL, kModule, u"ERROR: Unable to generate ErrNode data %r\n", Made);
  }
}

// Applies Configuration to the device: NodeToHii, the setup passwords when
// a system setup document asks for them, NodeSaveToHii; every setting the
// converter reported goes into the status text.
// EFI_UNSUPPORTED: passwords asked and no SetBIOSPassword. EFI_DEVICE_ERROR:
// NodeToHii failed so (or it and SetBIOSPassword both did). EFI_ABORTED: a
// partial change (settings refused, or passwords not set). Otherwise
// NodeSaveToHii's error, a password failure without data to save, or
// EFI_SUCCESS.
EFI_STATUS ApplyConfiguration(HII_CONVERTER_PROTOCOL* Converter, const nic_bios_convert* Record,
                              XML_NODE* Configuration, ZYN_DATA_BLOCK* StatusBlock) {
  const BOOLEAN Passwords =
      Record->Class == ZYN_CLASS_BIOS && (PasswordRequested(Configuration, "SysPassword") ||
                                          PasswordRequested(Configuration, "SetupPassword"));
  if (Passwords && Converter->SetBIOSPassword == nullptr) return EFI_UNSUPPORTED;

  VOID* Data = nullptr;
  XML_NODE* RawErrors = nullptr;
  const EFI_STATUS N =
      Converter->NodeToHii(Converter, Record->Handle, Configuration, &Data, &RawErrors);
  zyndoc::XmlTree Report(gXml, RawErrors);
  Trace(NORV_LOG_TRACE, kModule, u"Node to Hii Data = %r\n", N);
  if (Report) DumpMasked(Report.Get());

  EFI_STATUS P = EFI_SUCCESS;
  if (Passwords) {
    P = SetPasswords(Converter, Configuration, Report);
    if (N == EFI_DEVICE_ERROR && P == EFI_DEVICE_ERROR) {
      Trace(NORV_LOG_CRITICAL, kModule, u"NodetoHii AND SetBIOSPassword complete failed! %r \n", N);
      return EFI_DEVICE_ERROR;
    }
  }

  Trace(NORV_LOG_TRACE, kModule, u"Node to Hii Data = %r\n", N);
  EFI_STATUS Remembered = EFI_SUCCESS;
  if (EFI_ERROR(N)) {
    Trace(NORV_LOG_CRITICAL, kModule, u"NodetoHii returned with Error Status = %r \n", N);
    if (N == EFI_DEVICE_ERROR) return N;
    Remembered = N;
  } else if (Data == nullptr) {
    return Passwords ? P : EFI_SUCCESS;
  }

  XML_NODE* RawSaved = nullptr;
  const EFI_STATUS S = Converter->NodeSaveToHii(Converter, Record->Handle, Data, &RawSaved);
  zyndoc::XmlTree Saved(gXml, RawSaved);
  AppendReport(Report, Saved);
  if (Report) WriteReport(Report.Get(), StatusBlock);

  if (EFI_ERROR(S)) {
    Trace(NORV_LOG_CRITICAL, kModule, u"ERROR: Node Save to Hii Returned Error Status = %r\n", S);
    return S;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  // Passwords that were not set make the change partial also when NodeToHii
  // refused some settings: that refusal alone would answer success.
  if (Passwords && EFI_ERROR(P)) {
    Trace(NORV_LOG_CRITICAL, kModule, u"Unable to set BIOS passwords SetPasswordStatus = %r\n", P);
    Result = EFI_ABORTED;
  }
  if (Remembered == EFI_ABORTED || Result == EFI_ABORTED) {
    Trace(NORV_LOG_CRITICAL, kModule,
          u"Configuration Change partially Success nodetoHiiStatus = %r\n", Remembered);
    return EFI_ABORTED;
  }
  Trace(NORV_LOG_TRACE, kModule, u"Configuration Change =%r\n", Result);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI SetInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                              ZYN_DATA_BLOCK* Stored, ZYN_DATA_BLOCK* New) {
  Trace(NORV_LOG_CRITICAL, kModule, u"Set Instance\n");
  nic_bios_convert* Record = BNC_ZYN_FROM_THIS(This);
  if (Record == nullptr || Param == nullptr || Stored == nullptr || Stored->Data == nullptr ||
      (ZynBlockHasPair(New) && New->Data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = FullModeReferences();
  if (EFI_ERROR(Status)) return Status;
  HII_CONVERTER_PROTOCOL* Converter = gDriver.Converter;
  // A converter table without the members this call needs cannot apply
  // (SetBIOSPassword is needed only when a password is to be set).
  if (Converter->HiiToNode == nullptr || Converter->NodeToHii == nullptr ||
      Converter->NodeSaveToHii == nullptr) {
    return EFI_UNSUPPORTED;
  }

  auto* StoredPair = static_cast<ZYN_DATA_PAIR*>(Stored->Data);
  const RunMode Mode = ReadRunMode(StoredPair);
  Trace(NORV_LOG_TRACE, kModule, u"formbridge: Controller Handle: %x\n", Low32(Record->Handle));
  Trace(NORV_LOG_TRACE, kModule, u"formbridge: Controller Type: %x\n", Low32(Record->Class));

  if (Mode.ServiceTag && Mode.Restore && Record->Class == ZYN_CLASS_BIOS) {
    Trace(NORV_LOG_TRACE, kModule, u"Calling RestoreSetServiceTag  Routine\n");
    Status = RestoreSetServiceTag(&StoredPair->Second);
    Trace(NORV_LOG_TRACE, kModule, u"Leaving RestoreSetServiceTag with Status=%d\n", Low32(Status));
    if (EFI_ERROR(Status)) {
      Trace(NORV_LOG_TRACE, kModule, u"RestoreSetServiceTag Failed with Status=%d\n",
            Low32(Status));
      return EFI_ABORTED;
    }
  }

  const CHAR8* Text = nullptr;
  ZYN_DATA_BLOCK* StatusBlock = nullptr;
  Status = ChooseDocument(StoredPair, New, &Text, &StatusBlock);
  if (EFI_ERROR(Status)) return Status;
  zyndoc::XmlTree Document(gXml);
  XML_NODE* Configuration = nullptr;
  Status = ReadConfiguration(Record, Text, Document, &Configuration);
  if (EFI_ERROR(Status)) return Status;
  if (Mode.Restore) {
    Status = OrderForRestore(Record, Configuration);
    if (EFI_ERROR(Status)) return Status;
  }
  return ApplyConfiguration(Converter, Record, Configuration, StatusBlock);
}

}  // namespace formbridge
