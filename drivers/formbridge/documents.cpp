// formbridge's documents: the adapter, system-setup and possible-values
// documents and the status documents, from zyndoc's pieces. Each builds its
// document detached, under a scoped owner, and hands it out as its very last
// step, so a failure at any point frees what was built.
#include "drivers/formbridge/documents.h"

#include "support/pool.h"
#include "support/string.h"

namespace formbridge {

using zyndoc::AppendChild;
using zyndoc::AppendConfiguration;
using zyndoc::AppendElement;
using zyndoc::AppendFirmware;
using zyndoc::AppendHexElement;
using zyndoc::AppendInventory;
using zyndoc::BuildFault;
using zyndoc::CopyTree;
using zyndoc::DocumentToText;
using zyndoc::kComponentSchema;
using zyndoc::kIdentifier;
using zyndoc::kWholeText;
using zyndoc::NewComponentRoot;
using zyndoc::NewElement;
using zyndoc::TextToBlock;
using zyndoc::XmlTree;

namespace {

// Appends Name holding Value as "%04x" to Parent.
EFI_STATUS AppendId(NORV_XML_PROTOCOL* Xml, XML_NODE* Parent, const CHAR8* Name, UINT32 Value,
                    BuildFault* Fault) {
  // Width 4 pads to four hex digits, so a value of 0x1a is written "001a".
  return AppendHexElement(Xml, Parent, Name, Value, 4, nullptr, Fault);
}

// Appends Name holding Value as "%x" to Parent.
EFI_STATUS AppendNumber(NORV_XML_PROTOCOL* Xml, XML_NODE* Parent, const CHAR8* Name, UINT32 Value,
                        BuildFault* Fault) {
  // Width 1 writes only as many hex digits as the value needs, so 0x1a is written "1a" and 0 is
  // written "0".
  return AppendHexElement(Xml, Parent, Name, Value, 1, nullptr, Fault);
}

// Identifier > PCIID and PCILocation of an adapter, detached.
EFI_STATUS NewAdapterIdentifier(NORV_XML_PROTOCOL* Xml, const AdapterInventory* Info,
                                XML_NODE** Identifier, BuildFault* Fault) {
  // Tree owns the Identifier element and everything appended under it, so each early return below
  // frees the partial subtree; Release hands it out only after the last append.
  XmlTree Tree(Xml);
  EFI_STATUS Status = NewElement(Xml, kIdentifier, nullptr, Tree.Receive(), kWholeText, Fault);
  if (EFI_ERROR(Status)) return Status;
  XML_NODE* PciId = nullptr;
  // PciId and Location are plain pointers into Tree and are freed with it, so they need no owner
  // of their own.
  Status = AppendElement(Xml, Tree.Get(), "PCIID", nullptr, &PciId, kWholeText, Fault);
  if (EFI_ERROR(Status)) return Status;
  const struct {
    const CHAR8* Name;
    UINT16 Value;
  } kIds[] = {{"VendorID", Info->VendorId},
              {"DeviceID", Info->DeviceId},
              {"SubvendorID", Info->SubvendorId},
              {"SubdeviceID", Info->SubdeviceId}};
  // The ids are appended in table order, which sets their order in the document; the first failure
  // stops the loop and Tree frees what was made.
  for (const auto& Id : kIds) {
    Status = AppendId(Xml, PciId, Id.Name, Id.Value, Fault);
    if (EFI_ERROR(Status)) return Status;
  }
  XML_NODE* Location = nullptr;
  Status = AppendElement(Xml, Tree.Get(), "PCILocation", nullptr, &Location, kWholeText, Fault);
  if (EFI_ERROR(Status)) return Status;
  const struct {
    const CHAR8* Name;
    UINT32 Value;
  } kNumbers[] = {{"PCIBus", Info->Bus},           {"PCIDevice", Info->Device},
                  {"PCIFunction", Info->Function}, {"SlotType", Info->SlotType},
                  {"SlotLen", Info->SlotLength},   {"DataBusWidth", Info->DataBusWidth}};
  // As with the ids, the table order is the document order, and any failure discards the whole
  // Identifier.
  for (const auto& Number : kNumbers) {
    Status = AppendNumber(Xml, Location, Number.Name, Number.Value, Fault);
    if (EFI_ERROR(Status)) return Status;
  }
  *Identifier = Tree.Release();
  return EFI_SUCCESS;
}

// The part of a component document shared by its variants: the root and an
// Inventory with MarketingName and WWN.
EFI_STATUS NewInventoryDocument(NORV_XML_PROTOCOL* Xml, const CHAR8* MarketingName,
                                const CHAR8* Wwn, XmlTree& Root, XML_NODE** Inventory,
                                BuildFault* Fault) {
  // The root goes into the caller's owner, so if the Inventory append fails, the caller's XmlTree
  // frees the root. Inventory is a borrowed pointer into that tree.
  EFI_STATUS Status = NewComponentRoot(Xml, kComponentSchema, Root.Receive(), Fault);
  if (EFI_ERROR(Status)) return Status;
  return AppendInventory(Xml, Root.Get(), MarketingName, Wwn, Inventory, Fault);
}

}  // namespace

EFI_STATUS NewAdapterDocument(NORV_XML_PROTOCOL* Xml, const AdapterInventory* Info, XML_NODE* Tree,
                              XML_NODE** Root, BuildFault* Fault) {
  if (Xml == nullptr || Info == nullptr || Root == nullptr) return EFI_INVALID_PARAMETER;
  // Document owns the root for the whole build and gives it up only at the end, so every early
  // return frees the partial document.
  XmlTree Document(Xml);
  XML_NODE* Inventory = nullptr;
  EFI_STATUS Status =
      NewInventoryDocument(Xml, Info->MarketingName, Info->Wwn, Document, &Inventory, Fault);
  if (EFI_ERROR(Status)) return Status;
  XML_NODE* Identifier = nullptr;
  // The Identifier is built detached and frees itself if it fails; it joins the document only at
  // the next line.
  Status = NewAdapterIdentifier(Xml, Info, &Identifier, Fault);
  if (EFI_ERROR(Status)) return Status;
  // From here on the Identifier belongs to Document and is freed with it if a later step fails.
  AppendChild(Inventory, Identifier);
  // The adapter's firmware version is cut to kAdapterPackageLength (11) characters, while the
  // system setup passes kWholeText.
  Status = AppendFirmware(Xml, Inventory, Info->FirmwareVersion, kAdapterPackageLength, Fault);
  if (EFI_ERROR(Status)) return Status;
  // Attaching Tree is the last step that can fail, so once it succeeds nothing else can fail and
  // Tree belongs to the returned document.
  Status = AppendConfiguration(Xml, Document.Get(), Tree, nullptr, Fault);
  if (EFI_ERROR(Status)) return Status;
  *Root = Document.Release();
  return EFI_SUCCESS;
}

EFI_STATUS NewSystemSetupDocument(NORV_XML_PROTOCOL* Xml, const SystemSetupInventory* Info,
                                  XML_NODE* Tree, XML_NODE** Root, BuildFault* Fault) {
  if (Xml == nullptr || Info == nullptr || Root == nullptr) return EFI_INVALID_PARAMETER;
  XmlTree Document(Xml);
  XML_NODE* Inventory = nullptr;
  EFI_STATUS Status =
      NewInventoryDocument(Xml, Info->ProductName, Info->SerialNumber, Document, &Inventory, Fault);
  if (EFI_ERROR(Status)) return Status;
  XML_NODE* Identifier = nullptr;
  // The system setup's Identifier holds only a ComponentID instead of the adapter's PCIID and
  // PCILocation.
  Status = AppendElement(Xml, Inventory, kIdentifier, nullptr, &Identifier, kWholeText, Fault);
  if (EFI_ERROR(Status)) return Status;
  Status = AppendElement(Xml, Identifier, "ComponentID", kSystemSetupComponentId, nullptr,
                         kWholeText, Fault);
  if (EFI_ERROR(Status)) return Status;
  Status = AppendFirmware(Xml, Inventory, Info->BiosVersion, kWholeText, Fault);
  if (EFI_ERROR(Status)) return Status;
  Status = AppendConfiguration(Xml, Document.Get(), Tree, nullptr, Fault);
  if (EFI_ERROR(Status)) return Status;
  *Root = Document.Release();
  return EFI_SUCCESS;
}

EFI_STATUS NewPossibleValuesDocument(NORV_XML_PROTOCOL* Xml, XML_NODE* Tree, XML_NODE** Root,
                                     BuildFault* Fault) {
  if (Xml == nullptr || Root == nullptr) return EFI_INVALID_PARAMETER;
  XmlTree Document(Xml);
  // This document has no Inventory: the root is followed directly by the Configuration.
  EFI_STATUS Status = NewComponentRoot(Xml, kComponentSchema, Document.Receive(), Fault);
  if (EFI_ERROR(Status)) return Status;
  Status = AppendConfiguration(Xml, Document.Get(), Tree, nullptr, Fault);
  if (EFI_ERROR(Status)) return Status;
  *Root = Document.Release();
  return EFI_SUCCESS;
}

EFI_STATUS AppendStatusChange(NORV_XML_PROTOCOL* Xml, XML_NODE** Status, const CHAR8* Name,
                              const XML_NODE* Previous, const XML_NODE* Current, UINT32 Code,
                              const CHAR8* Description) {
  if (Xml == nullptr || Status == nullptr || Previous == nullptr || Current == nullptr ||
      Description == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The entry is built detached under Change, so a failure at any step frees it and never leaves a
  // half-made entry in *Status.
  XmlTree Change(Xml);
  EFI_STATUS Result = NewElement(Xml, kStatusChange, nullptr, Change.Receive());
  if (EFI_ERROR(Result)) return Result;
  Result = AppendElement(Xml, Change.Get(), "Name", Name);
  if (EFI_ERROR(Result)) return Result;
  const struct {
    const CHAR8* Name;
    const XML_NODE* Item;
  } kSettings[] = {{"PreviousSettings", Previous}, {"NewSettings", Current}};
  // Each setting gets a holder element plus a deep copy of the item; Previous and Current stay the
  // caller's and are not linked in.
  for (const auto& Setting : kSettings) {
    XML_NODE* Holder = nullptr;
    Result = AppendElement(Xml, Change.Get(), Setting.Name, nullptr, &Holder);
    if (EFI_ERROR(Result)) return Result;
    XML_NODE* Copy = nullptr;
    Result = CopyTree(Xml, Setting.Item, &Copy);
    if (EFI_ERROR(Result)) return Result;
    AppendChild(Holder, Copy);
  }
  Result = AppendHexElement(Xml, Change.Get(), "StatusCode", Code, 1);
  if (EFI_ERROR(Result)) return Result;
  Result = AppendElement(Xml, Change.Get(), "StatusDescription", Description);
  if (EFI_ERROR(Result)) return Result;
  // The Status root is created only after the entry is complete, and nothing after it can fail, so
  // a newly created root is never left empty by a failure.
  if (*Status == nullptr) {
    XML_NODE* Root = nullptr;
    Result = NewElement(Xml, kStatusRoot, nullptr, &Root);
    if (EFI_ERROR(Result)) return Result;
    *Status = Root;
  }
  // Release moves the finished entry to the end of *Status's children, after any earlier entries.
  AppendChild(*Status, Change.Release());
  return EFI_SUCCESS;
}

const CHAR8* SettingName(const XML_NODE* Item) {
  // A missing item or a childless item gives NULL, not an empty string.
  if (Item == nullptr || Item->child == nullptr) return nullptr;
  return Item->child->contents;
}

EFI_STATUS StatusToBlock(NORV_XML_PROTOCOL* Xml, XML_NODE* Status, ZYN_DATA_BLOCK* Block) {
  if (Block == nullptr) return EFI_INVALID_PARAMETER;
  // Full owns the serialised text and frees it on every return; only the copy made below outlives
  // the call.
  PoolPtr<CHAR8> Full;
  UINTN FullLength = 0;
  EFI_STATUS Result = DocumentToText(Xml, Status, nullptr, Full.Receive(), &FullLength);
  if (EFI_ERROR(Result)) return Result;
  // The search skips anything before the first "<Status>", so the declaration is dropped. An empty
  // root serialises as "<Status/>", which does not match and yields EFI_NOT_FOUND.
  const CHAR8* Start = AsciiStrStr(Full.Get(), "<Status>");
  if (Start == nullptr) return EFI_NOT_FOUND;
  // Length counts the characters from the tag to the end of the text: for FullLength 60 and the
  // tag at offset 22, Length is 38.
  UINTN Length = FullLength - UINTN(Start - Full.Get());
  // Length + 1 bytes are copied, so the terminator after the last character comes along with the
  // text.
  PoolPtr<CHAR8> Text(static_cast<CHAR8*>(AllocateCopyPool(Length + 1, Start)));
  if (!Text) return EFI_OUT_OF_RESOURCES;
  // Any TextToBlock failure is reported as EFI_OUT_OF_RESOURCES, and Text is then freed by its
  // owner.
  if (EFI_ERROR(TextToBlock(Text.Get(), Length, Block))) return EFI_OUT_OF_RESOURCES;
  // Text is let go without being freed only once the block has been filled from it.
  Text.Release();
  return EFI_SUCCESS;
}

}  // namespace formbridge
