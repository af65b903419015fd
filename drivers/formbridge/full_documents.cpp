// Full mode's identity and documents: IdentifyInstance, GetInstance and the
// three document routines it dispatches to (system-setup current values,
// adapter current values with inventory, possible values for both), each a
// builder and its messages handed to one pipeline (DocumentText). The
// configuration trees come from the HII converter; every tree the converter
// returns and every document built here is freed before the routine
// returns, except the text handed out.
#include "drivers/formbridge/documents.h"
#include "drivers/formbridge/formbridge.h"
#include "drivers/formbridge/full_members.h"
#include "drivers/formbridge/full_routines.h"
#include "drivers/formbridge/zyndoc/zyndoc.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"
#include "uefi/protocol/firmware_management.h"

namespace formbridge {

namespace {

// Module tag passed to every Trace in this file, except in ReadMAC and DecodeMACAddress, which
// pass their own names.
constexpr CHAR8 kModule[] = "formbridge";

// ReadMAC's walk: the siblings from Node up to the first matching one are
// checked in order; then the children of the checked, non-matching ones are
// walked, the last sibling's first. The last match in this order wins.
BOOLEAN HoldsMac(const XML_NODE* Node) {
  // A node with NULL contents never matches; otherwise either label anywhere in the contents
  // counts.
  return Node->contents != nullptr &&
         (AsciiStrStr(Node->contents, "MAC:") != nullptr ||
          AsciiStrStr(Node->contents, "Default MAC Address:") != nullptr);
}

// Last is overwritten by every later match, so the walk order decides the winner. Example:
// siblings A, B (matches), C gives Count 1 and Last = B. A's children are then walked, and any
// match under A replaces B. C is never checked. Depth stops the recursion at kMaxTreeDepth.
VOID ReadMacLevel(XML_NODE* Node, const XML_NODE** Last, UINTN Depth) {
  UINTN Count = 0;
  XML_NODE* N = Node;
  for (; N != nullptr; N = N->next) {
    if (HoldsMac(N)) {
      *Last = N;
      break;
    }
    // Count covers only the siblings before the first match, or every sibling when none matches.
    ++Count;
  }
  // When Node itself matches, Count is 0 and no children are walked; the depth cap ends this level
  // the same way.
  if (Count == 0 || Depth >= kMaxTreeDepth) return;
  // The checked siblings are stored so their children can be walked from the last one back. If the
  // allocation fails, this level stops and keeps whatever Last already holds.
  PoolPtr<XML_NODE*> Checked(AllocateZeroArray<XML_NODE*>(Count));
  if (!Checked) return;
  UINTN I = 0;
  for (N = Node; I < Count; N = N->next) Checked.Get()[I++] = N;
  // The first sibling's subtree is walked last, so a match inside it beats matches under later
  // siblings.
  while (I > 0) {
    XML_NODE* C = Checked.Get()[--I]->child;
    if (C != nullptr) ReadMacLevel(C, Last, Depth + 1);
  }
}

// The adapter's firmware version as a new UTF-16 text.
EFI_STATUS FirmwareVersionOf(const nic_bios_convert* Record, CHAR16** Version) {
  // The version comes from the handle's Firmware Management GetPackageInfo, or from GetFWVersion's
  // search when the handle has no such protocol or the vendor is 0x8086.
  const ZYNC_PRIVATE_DATA& Pci = Record->ZYNCPrivateData;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL* Fmp = nullptr;
  EFI_STATUS Status = HandleProtocol(Record->Handle, &Fmp);
  PoolPtr<CHAR16> Text;
  // Vendor 0x8086 always takes this branch, even when the handle does carry Firmware Management.
  if (EFI_ERROR(Status) || Fmp == nullptr || Pci.VendorId == kVendor8086) {
    Trace(NORV_LOG_TRACE, kModule,
          u"ERROR retrieving FIRMWARE MGMT protocol FOR HANDLE %x. Status: %r \n",
          Low32(Record->Handle), Status);
    CHAR16* Found = nullptr;
    // A failed or empty search leaves Text empty, so the version becomes "N/A" below.
    if (!EFI_ERROR(GetFWVersion(Pci.SubdeviceId, Pci.SubvendorId, Pci.Bus, &Found)) &&
        Found != nullptr) {
      Trace(NORV_LOG_TRACE, kModule, u"Returned Package String=%s\n", Found);
      Text.Reset(Found);
    } else {
      FreePool(Found);
    }
  } else {
    UINT32 PackageVersion = 0;
    UINT32 NameMax = 0;
    UINT64 Supported = 0;
    UINT64 Setting = 0;
    CHAR16* Name = nullptr;
    // Name receives a pool text that Text then owns; the other outputs are only traced.
    Status = Fmp->GetPackageInfo(Fmp, &PackageVersion, &Name, &NameMax, &Supported, &Setting);
    if (EFI_ERROR(Status)) {
      Trace(NORV_LOG_TRACE, kModule, u"ERROR fwmgmt->GetPackageInfo. Status: %r \n", Status);
      // Only vendor 0x1077 goes on after a failed GetPackageInfo, ending with "N/A". Every other
      // vendor returns the failure.
      if (Pci.VendorId != kVendor1077) return Status;
      Trace(NORV_LOG_TRACE, kModule,
            u"CNA Qlogic Fix To collect Data from typical port which supports Firmware "
            u"Management Protocol\n");
    } else {
      Text.Reset(Name);
      if (TracesReach(NORV_LOG_RIDICULOUSLY_VERBOSE)) {
        Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kModule, u"Back from fwmgmt->GetPackageInfo: %r\n",
              Status);
        Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kModule, u"PackageVersion:           0x%x\n",
              PackageVersion);
        Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kModule, u"PackageVersionStr:        %s\n",
              Name != nullptr ? Name : u"");
        Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kModule, u"PackageVersionNameMaxLen: %d\n", NameMax);
        Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kModule, u"AttributeSupported:       0x%x\n",
              Low32(Supported));
        Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kModule, u"AttributeSettings:        0x%x\n",
              Low32(Setting));
      }
    }
  }
  // When neither source gave a text, "N/A" is used, so a successful return always hands out a
  // text.
  if (!Text) {
    Text.Reset(StrDup(u"N/A"));
    if (!Text) {
      Trace(NORV_LOG_CRITICAL, kModule, u"Could not allocate memory for PackageVersionStr\n");
      return EFI_OUT_OF_RESOURCES;
    }
  }
  // A leading "FFV" is cut by copying the rest; "FFV14.2" becomes "14.2".
  if (StrnCmp(Text.Get(), u"FFV", 3) == 0) {
    CHAR16* Cut = StrDup(Text.Get() + 3);
    if (Cut == nullptr) {
      Trace(NORV_LOG_CRITICAL, kModule, u"Could not allocate memory for PackageVersionStr\n");
      return EFI_OUT_OF_RESOURCES;
    }
    Text.Reset(Cut);
  }
  *Version = Text.Release();
  return EFI_SUCCESS;
}

// The MarketingName text: the DisplayTitle after the first Title on the
// first-child chain, or that Title's own text when nothing follows it.
EFI_STATUS MarketingNameOf(XML_NODE* Tree, const CHAR8** Name) {
  // Only first-child links are followed when looking for Title; siblings along the way are not
  // searched.
  XML_NODE* Title = Tree;
  while (Title != nullptr && !NameIs(Title, kTitle)) Title = Title->child;
  if (Title == nullptr) {
    Trace(NORV_LOG_CRITICAL, kModule, u"CNA: Fix for RSOD for checking null pointer\n");
    return EFI_NOT_FOUND;
  }
  // A Title with no following sibling gives its own contents, which may be NULL.
  // CreateInventoryXMLForNIC then leaves MarketingName NULL.
  if (Title->next == nullptr) {
    *Name = Title->contents;
    return EFI_SUCCESS;
  }
  // Only Title's following siblings are searched. If none is a DisplayTitle, the lookup fails even
  // though Title exists.
  for (XML_NODE* N = Title->next; N != nullptr; N = N->next) {
    if (NameIs(N, "DisplayTitle")) {
      *Name = N->contents;
      return EFI_SUCCESS;
    }
  }
  Trace(NORV_LOG_CRITICAL, kModule, u"Could not find DisplayTitle for marketing name\n");
  return EFI_NOT_FOUND;
}

// The trace of a current-values document piece that could not be made: an
// attribute, a number text of the inventory (bus, device and function have
// their own), or an element.
const CHAR16* PieceFailure(const zyndoc::BuildFault& Fault) {
  using Part = zyndoc::BuildFault::Part;
  // Attribute faults are checked first. Element faults, text faults without a piece, and the
  // MarketingName and WWN texts all trace as a node creation failure.
  if (Fault.What == Part::Attribute) return u"Error addAttributeToNode \n";
  if (Fault.What != Part::Text || Fault.Piece == nullptr ||
      AsciiStrCmp(Fault.Piece, zyndoc::kMarketingName) == 0 ||
      AsciiStrCmp(Fault.Piece, zyndoc::kWwn) == 0) {
    return u"Error createNode \n";
  }
  const struct {
    const CHAR8* Element;
    const CHAR16* Trace;
  } kLocation[] = {{"PCIBus", u"TempNode->contents is NULL for Bus \n"},
                   {"PCIDevice", u"TempNode->contents is NULL for device \n"},
                   {"PCIFunction", u"TempNode->contents is NULL for Function \n"}};
  // The bus, device and function texts each get their own message; any other number text gets the
  // generic one.
  for (const auto& L : kLocation) {
    if (AsciiStrCmp(Fault.Piece, L.Element) == 0) return L.Trace;
  }
  return u"TempNode->contents is NULL \n";
}

// The adapter's MAC address or WWN as the forms show it; *Wwn NULL when
// none is found, "" when a MAC text does not decode.
EFI_STATUS WwnOf(XML_NODE* Tree, PoolPtr<CHAR8>& Wwn, BOOLEAN* Empty) {
  *Empty = FALSE;
  XML_NODE* Found = nullptr;
  // The lookup order is MacAddr, then Permanent MAC Address, then WWN. The first node found
  // supplies its Value child.
  if (EFI_ERROR(FindNodeByName(Tree, "MacAddr", &Found)) &&
      EFI_ERROR(FindNodeByName(Tree, "Permanent MAC Address", &Found))) {
    Trace(NORV_LOG_TRACE, kModule, u"WWN Support for FC card\n");
    // This lookup's status is ignored; only Found decides what follows.
    FindNodeByName(Tree, "WWN", &Found);
  }
  if (Found != nullptr) {
    XML_NODE* Value = nullptr;
    // A found node without a Value child, or with NULL contents, still succeeds and leaves Wwn
    // empty.
    if (EFI_ERROR(FindNodeByName(Found, "Value", &Value))) {
      Trace(NORV_LOG_TRACE, kModule, u"Error FindNodeByName MAC Value \n");
    } else if (Value->contents != nullptr) {
      Wwn.Reset(AsciiStrDup(Value->contents));
      if (!Wwn) return EFI_OUT_OF_RESOURCES;
    }
    return EFI_SUCCESS;
  }
  // With none of the three names present, the address is taken from Port Configuration's subtree
  // by ReadMAC and DecodeMACAddress.
  XML_NODE* Port = nullptr;
  if (EFI_ERROR(FindNodeByName(Tree, "Port Configuration", &Port))) {
    Trace(NORV_LOG_TRACE, kModule, u"Error FindNodeByName Port Config \n");
    return EFI_SUCCESS;
  }
  PoolPtr<CHAR8> Mac(ReadMAC(Port));
  if (!Mac) {
    Trace(NORV_LOG_TRACE, kModule, u"Did not find decoded mac address\n");
    return EFI_SUCCESS;
  }
  CHAR8* Decoded = nullptr;
  EFI_STATUS Status = DecodeMACAddress(Mac.Get(), &Decoded);
  // Any decode failure, either a missing separator or a failed copy, sets *Empty so the inventory
  // shows "" instead of no text.
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_TRACE, kModule, u"Error DecodeMacAddress, Status %r \n", Status);
    *Empty = TRUE;
    return EFI_SUCCESS;
  }
  Wwn.Reset(Decoded);
  return EFI_SUCCESS;
}

// What a document routine traces when a step fails: the converter's call
// and the builder, each given the status's low 32 bits; the document's text,
// given the status itself when TextTakesStatus, else its low 32 bits.
struct DocumentMessages {
  const CHAR16* Trees;
  const CHAR16* Build;
  const CHAR16* Text;
  // When this is TRUE, the Text message is formatted with %r and the full status.
  BOOLEAN TextTakesStatus;
};

// The two current-values documents' converter and builder failures.
constexpr CHAR16 kCurrentTreesFailure[] = u"formbridge: ERROR HiiConverter->HiiToNode. Status:%x\n";
constexpr CHAR16 kCurrentBuildFailure[] =
    u"formbridge: ERROR CreateInventoryXMLForNIC,massaging Hii for inventory failed. Status:%x\n";

// The pipeline of the three document routines: the converter's trees of
// Record (EFI_INVALID_PARAMETER without the converter), the possible-values
// tree or the current-values one handed to Build, which owns it from then
// on and answers the document (Build(Tree, &Document)), then the document's
// text in *Text. Every tree and the document are freed before it returns.
template <typename Builder>
EFI_STATUS DocumentText(const nic_bios_convert* Record, BOOLEAN PossibleTree, Builder Build,
                        const DocumentMessages& Messages, CHAR8** Text) {
  // The converter is checked here because TreesOf calls through it without checking.
  if (Record == nullptr || Text == nullptr || gDriver.Converter == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  zyndoc::XmlTree Tree(gXml);
  // Only one tree is asked for; TreesOf frees the other one.
  EFI_STATUS Status = TreesOf(Record, kModule, Messages.Trees, PossibleTree ? &Tree : nullptr,
                              PossibleTree ? nullptr : &Tree);
  if (EFI_ERROR(Status)) return Status;
  // A successful call that still yields no tree is treated as invalid input.
  if (!Tree) return EFI_INVALID_PARAMETER;
  XML_NODE* Document = nullptr;
  // The tree is released before Build because Build owns it from here on, even when it fails. The
  // inventory builders free it on their own error paths.
  Status = Build(Tree.Release(), &Document);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kModule, Messages.Build, Low32(Status));
    return Status;
  }
  // Owned frees the document after the text attempt, whether or not DocumentToText succeeded.
  zyndoc::XmlTree Owned(gXml, Document);
  Status = zyndoc::DocumentToText(gXml, Document, nullptr, Text);
  if (EFI_ERROR(Status)) {
    if (Messages.TextTakesStatus) {
      Trace(NORV_LOG_CRITICAL, kModule, Messages.Text, Status);
    } else {
      Trace(NORV_LOG_CRITICAL, kModule, Messages.Text, Low32(Status));
    }
  }
  return Status;
}

}  // namespace

// Both trees are wrapped at once, so both are freed on error. A tree the caller did not ask for is
// freed on success too; only the ones moved out survive.
EFI_STATUS TreesOf(const nic_bios_convert* Record, const CHAR8* Module, const CHAR16* ErrorFormat,
                   zyndoc::XmlTree* Possible, zyndoc::XmlTree* Current) {
  HII_CONVERTER_PROTOCOL* Converter = gDriver.Converter;
  // A converter without HiiToNode answers EFI_UNSUPPORTED before anything is requested.
  if (Converter->HiiToNode == nullptr) return EFI_UNSUPPORTED;
  XML_NODE* P = nullptr;
  XML_NODE* C = nullptr;
  EFI_STATUS Status = Converter->HiiToNode(Converter, Record->Handle, &P, &C);
  zyndoc::XmlTree OwnedP(gXml, P);
  zyndoc::XmlTree OwnedC(gXml, C);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, Module, ErrorFormat, Low32(Status));
    return Status;
  }
  if (Possible != nullptr) *Possible = static_cast<zyndoc::XmlTree&&>(OwnedP);
  if (Current != nullptr) *Current = static_cast<zyndoc::XmlTree&&>(OwnedC);
  return EFI_SUCCESS;
}

// Returns a new ASCII copy of the winning node's contents, or NULL; the caller frees it.
CHAR8* ReadMAC(XML_NODE* Node) {
  if (Node == nullptr) return nullptr;
  const XML_NODE* Last = nullptr;
  ReadMacLevel(Node, &Last, 0);
  if (Last == nullptr) return nullptr;
  Trace(NORV_LOG_TRACE, "ReadMAC", u"String found %a \n", Last->contents);
  return AsciiStrDup(Last->contents);
}

EFI_STATUS DecodeMACAddress(const CHAR8* Text, CHAR8** Decoded) {
  if (Text == nullptr || Decoded == nullptr) return EFI_INVALID_PARAMETER;
  // The first ": " (colon then space) is used. In "MAC: 00:11:22:33:44:55" the address's own
  // colons have no space after them, so the result is "00:11:22:33:44:55".
  const CHAR8* Separator = AsciiStrStr(Text, ": ");
  if (Separator == nullptr) return EFI_NOT_FOUND;
  *Decoded = AsciiStrDup(Separator + 2);
  if (*Decoded == nullptr) return EFI_OUT_OF_RESOURCES;
  Trace(NORV_LOG_TRACE, "DecodeMACAddress", u"Returning with DecodedMac %a \n", *Decoded);
  return EFI_SUCCESS;
}

EFI_STATUS CreateInventoryXMLForNIC(XML_NODE* Tree, const CHAR16* Version,
                                    const nic_bios_convert* Record, XML_NODE** Document) {
  // A tree given with a bad argument is still freed, which keeps DocumentText's rule that Build
  // owns the tree.
  if (Tree == nullptr || Version == nullptr || Record == nullptr || Document == nullptr) {
    if (Tree != nullptr) releaseNode(Tree);
    return EFI_INVALID_PARAMETER;
  }
  // Owned frees the tree on every early return. It is released only after NewAdapterDocument
  // succeeds with Tree passed in.
  zyndoc::XmlTree Owned(gXml, Tree);
  const CHAR8* MarketingName = nullptr;
  EFI_STATUS Status = MarketingNameOf(Tree, &MarketingName);
  if (EFI_ERROR(Status)) return Status;
  // The name is copied so it does not depend on Tree, which BuildConfig and NewAdapterDocument
  // receive next.
  PoolPtr<CHAR8> MarketingCopy;
  if (MarketingName != nullptr) {
    MarketingCopy.Reset(AsciiStrDup(MarketingName));
    if (!MarketingCopy) return EFI_OUT_OF_RESOURCES;
  }
  PoolPtr<CHAR8> Wwn;
  BOOLEAN EmptyWwn = FALSE;
  Status = WwnOf(Tree, Wwn, &EmptyWwn);
  if (EFI_ERROR(Status)) return Status;
  // The firmware version is converted to ASCII for the inventory; a failed conversion is traced
  // with the generic text message.
  PoolPtr<CHAR8> Package(UnicodeToAsciiDup(Version));
  if (!Package) {
    Trace(NORV_LOG_CRITICAL, kModule, u"TempNode->contents is NULL \n");
    return EFI_OUT_OF_RESOURCES;
  }

  const ZYNC_PRIVATE_DATA& Pci = Record->ZYNCPrivateData;
  Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kModule, u"Bus %x Device %x Function %x Slot %x %x %x\n",
        Pci.Bus, Pci.Device, Pci.Function, Pci.SlotType, Pci.SlotLen, Pci.SlotDataBusWidth);

  // BuildConfig runs on the tree before the inventory document is built around it.
  Status = BuildConfig(Tree, Record);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kModule, u"Error GetConfigData \n");
    return Status;
  }
  AdapterInventory Info{};
  Info.MarketingName = MarketingCopy.Get();
  // A MAC text that would not decode gives ""; no address found leaves the field NULL.
  Info.Wwn = EmptyWwn ? "" : Wwn.Get();
  Info.VendorId = Pci.VendorId;
  Info.DeviceId = Pci.DeviceId;
  Info.SubvendorId = Pci.SubvendorId;
  Info.SubdeviceId = Pci.SubdeviceId;
  Info.Bus = Pci.Bus;
  Info.Device = Pci.Device;
  Info.Function = Pci.Function;
  Info.SlotType = Pci.SlotType;
  Info.SlotLength = Pci.SlotLen;
  Info.DataBusWidth = Pci.SlotDataBusWidth;
  Info.FirmwareVersion = Package.Get();
  XML_NODE* Root = nullptr;
  zyndoc::BuildFault Fault;
  Status = NewAdapterDocument(gXml, &Info, Tree, &Root, &Fault);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kModule, PieceFailure(Fault));
    return Status;
  }
  Owned.Release();
  *Document = Root;
  return EFI_SUCCESS;
}

EFI_STATUS CreateInventoryXMLForBIOS(XML_NODE* Tree, const nic_bios_convert* Record,
                                     XML_NODE** Document) {
  if (Tree == nullptr || Record == nullptr || Document == nullptr) {
    if (Tree != nullptr) releaseNode(Tree);
    return EFI_INVALID_PARAMETER;
  }
  zyndoc::XmlTree Owned(gXml, Tree);
  // Every exit after the table loads successfully calls ResetInventorySmbiosTable.
  EFI_STATUS Status = InitInventorySmbiosTable();
  if (EFI_ERROR(Status)) return Status;
  // The first structure of Type whose string numbered by byte Offset exists.
  auto StringOfType = [](UINT8 Type, UINT8 Offset, const CHAR8** Text) -> EFI_STATUS {
    UINT8** Pointers = nullptr;
    UINT16* Lengths = nullptr;
    UINT16 Count = 0;
    EFI_STATUS Result = GetSmbiosStructuresByType(Type, &Pointers, &Lengths, &Count);
    if (EFI_ERROR(Result)) return Result;
    // The loop stops at the first structure that yields a string. A structure is skipped unless
    // both its header length byte S[1] and its recorded length exceed Offset; for Offset 7, S[1]
    // must be at least 8.
    for (UINT16 I = 0; I < Count && *Text == nullptr; ++I) {
      UINT8* S = Pointers[I];
      if (S[1] <= Offset || Lengths[I] <= Offset) continue;
      UINT8* Position = S;
      *Text = GetSmbiosString(&Position, S[Offset]);
    }
    FreePool(Pointers);
    FreePool(Lengths);
    return EFI_SUCCESS;
  };
  const CHAR8* BiosVersion = nullptr;
  const CHAR8* Serial = nullptr;
  const CHAR8* Product = nullptr;
  // The lookups run in order, and the first failed lookup skips the remaining ones.
  Status = StringOfType(0, 5, &BiosVersion);
  if (!EFI_ERROR(Status)) Status = StringOfType(1, 7, &Serial);
  if (!EFI_ERROR(Status)) Status = StringOfType(1, 5, &Product);
  if (EFI_ERROR(Status)) {
    ResetInventorySmbiosTable();
    return Status;
  }
  // A lookup can succeed without finding a string; any missing string fails the whole document.
  if (BiosVersion == nullptr || Serial == nullptr || Product == nullptr) {
    Trace(NORV_LOG_CRITICAL, kModule, u"Error createNode \n");
    ResetInventorySmbiosTable();
    return EFI_INVALID_PARAMETER;
  }
  SystemSetupInventory Info{Product, Serial, BiosVersion};
  XML_NODE* Root = nullptr;
  zyndoc::BuildFault Fault;
  Status = NewSystemSetupDocument(gXml, &Info, Tree, &Root, &Fault);
  // The table is reset before the status is checked, so both the success and failure paths release
  // it.
  ResetInventorySmbiosTable();
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kModule,
          Fault.What == zyndoc::BuildFault::Part::Attribute ? u"Error addAttributeToNode \n"
                                                            : u"Error createNode \n");
    return Status;
  }
  Owned.Release();
  *Document = Root;
  return EFI_SUCCESS;
}

EFI_STATUS GetPossibleValuesForHIIDevices(const nic_bios_convert* Record, CHAR8** Text) {
  const DocumentMessages kMessages = {
      u"ERROR HiiConverter->HiiToNode. Status:%x\n",
      u"ERROR CreateInventoryXMLForNIC,massaging Hii for inventory failed. Status:%x\n",
      u"Error XML_NodeToXML \n", FALSE};
  // TRUE selects the possible-values tree for CreatePossibleXMLFromHii.
  return DocumentText(
      Record, TRUE,
      [Record](XML_NODE* Tree, XML_NODE** Document) {
        return CreatePossibleXMLFromHii(Tree, Record, Document);
      },
      kMessages, Text);
}

EFI_STATUS GetCurrentValuesForBIOS(const nic_bios_convert* Record, CHAR8** Text) {
  const DocumentMessages kMessages = {
      kCurrentTreesFailure, kCurrentBuildFailure,
      u"formbridge: ERROR XMLProtocol->XML_NodeToXML conversion of Node to XML failed. "
      u"Status:%x\n",
      FALSE};
  // FALSE selects the current-values tree for the system-setup inventory.
  return DocumentText(
      Record, FALSE,
      [Record](XML_NODE* Tree, XML_NODE** Document) {
        return CreateInventoryXMLForBIOS(Tree, Record, Document);
      },
      kMessages, Text);
}

EFI_STATUS GetCurrentValuesForNIC(const nic_bios_convert* Record, CHAR8** Text) {
  if (Record == nullptr || Text == nullptr) return EFI_INVALID_PARAMETER;
  // The version comes first: without it the converter is not asked.
  PoolPtr<CHAR16> Version;
  // On failure Version's PoolPtr frees whatever was received, and the converter is never called.
  EFI_STATUS Status = FirmwareVersionOf(Record, Version.Receive());
  if (EFI_ERROR(Status)) return Status;
  const DocumentMessages kMessages = {kCurrentTreesFailure, kCurrentBuildFailure,
                                      u"Error XML_NodeToXML, Status:%r\n", TRUE};
  return DocumentText(
      Record, FALSE,
      [Record, &Version](XML_NODE* Tree, XML_NODE** Document) -> EFI_STATUS {
        EFI_STATUS Built = CreateInventoryXMLForNIC(Tree, Version.Get(), Record, Document);
        if (EFI_ERROR(Built)) return Built;
        // Duplicate nodes are removed only from a document that was built successfully.
        deleteDuplicateNode(*Document);
        Version.Reset();  // not needed for the text
        return EFI_SUCCESS;
      },
      kMessages, Text);
}

// Copies the record's identity; the controller handle is passed as a 64-bit integer.
EFI_STATUS EFIAPI IdentifyInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_COMPONENT_IDENTITY* Identity) {
  nic_bios_convert* Record = BNC_ZYN_FROM_THIS(This);
  if (Record == nullptr || Identity == nullptr) return EFI_INVALID_PARAMETER;
  Trace(NORV_LOG_TRACE, kModule, u"formbridge: Entering \n");
  Identity->Kind = Record->Kind;
  Identity->Class = Record->Class;
  Identity->Tag = Record->Tag;
  Identity->Controller = reinterpret_cast<UINT64>(Record->Controller);
  Trace(NORV_LOG_TRACE, kModule, u"formbridge: Exiting \n");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                              ZYN_DATA_BLOCK* Result) {
  nic_bios_convert* Record = BNC_ZYN_FROM_THIS(This);
  if (Record == nullptr || Param == nullptr || Result == nullptr) return EFI_INVALID_PARAMETER;
  Trace(NORV_LOG_TRACE, kModule, u"formbridge: Controller Handle: %x\n", Low32(Record->Handle));
  Trace(NORV_LOG_TRACE, kModule, u"formbridge: Controller Type: %x\n", Low32(Record->Class));

  using Routine = EFI_STATUS (*)(const nic_bios_convert*, CHAR8**);
  Routine Build = nullptr;
  EFI_STATUS Failure = EFI_UNSUPPORTED;
  // Two instance values both request the current-values document.
  const BOOLEAN Current =
      Param->Instance == ZYN_INSTANCE_CURRENT || Param->Instance == ZYN_INSTANCE_CURRENT_ALT;
  const BOOLEAN Possible = Param->Instance == ZYN_INSTANCE_POSSIBLE;
  // System setup's current values fail with EFI_INVALID_PARAMETER. The adapter's current values
  // and the possible values of either class fail with EFI_UNSUPPORTED. Any other class or instance
  // returns before NextInstance is touched.
  if (Record->Class == ZYN_CLASS_BIOS && Current) {
    Build = GetCurrentValuesForBIOS;
    Failure = EFI_INVALID_PARAMETER;
  } else if (Record->Class == ZYN_CLASS_NIC && Current) {
    Build = GetCurrentValuesForNIC;
  } else if ((Record->Class == ZYN_CLASS_BIOS || Record->Class == ZYN_CLASS_NIC) && Possible) {
    Build = GetPossibleValuesForHIIDevices;
  }
  if (Build == nullptr) return EFI_UNSUPPORTED;
  // NextInstance is set before the full-mode check, so the caller learns the next document even
  // when this one fails: current leads to possible, and possible leads to none.
  Param->NextInstance = Current ? ZYN_INSTANCE_POSSIBLE : ZYN_INSTANCE_NONE;
  // Without the XML service or the converter no document can be built: the
  // routine's failure status.
  if (EFI_ERROR(FullModeReferences())) return Failure;

  PoolPtr<CHAR8> Text;
  EFI_STATUS Status = Build(Record, Text.Receive());
  // The routine's own status is replaced by the routine's failure status, and an empty text counts
  // as a failure.
  if (EFI_ERROR(Status) || !Text) return Failure;
  // The length excludes the terminator. Result keeps the text, so on success it is released rather
  // than freed.
  if (EFI_ERROR(zyndoc::TextToBlock(Text.Get(), AsciiStrLen(Text.Get()), Result))) {
    return Failure;
  }
  Text.Release();
  return EFI_SUCCESS;
}

}  // namespace formbridge
