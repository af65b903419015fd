// The fan and power-supply inventory documents: the component document's
// root and inventory words, built as a tree and written by the XML service
// (which escapes & < > " in every value), after the declaration with the
// UTF-8 encoding.
//
// Fan:   zynComponent (schema "ZYNSchema.xsd") > Inventory > MarketingName,
//        Identifier > FanLocation (the index, upper-case hex).
// Power supply: zynComponent (schema "Inventory.xsd") > Inventory >
//        MarketingName (blanks trimmed at both ends), WWN (the serial),
//        Identifier > ComponentID (decimal, every digit; empty for 0),
//        Firmware Package (the firmware text).
#include "drivers/chassiscensus/chassiscensus.h"
#include "drivers/formbridge/component_doc.h"
#include "support/print.h"

namespace chassiscensus {
namespace {

constexpr CHAR8 kFanSchema[] = "ZYNSchema.xsd";
constexpr CHAR8 kPsuSchema[] = "Inventory.xsd";
constexpr CHAR8 kFanLocation[] = "FanLocation";
constexpr CHAR8 kComponentId[] = "ComponentID";

}  // namespace

VOID NarrowName(const CHAR16* Name, CHAR8* Out) {
  UINTN Length = 0;
  if (Name != nullptr) {
    for (; Length < kDocumentNameLength && Name[Length] != 0; ++Length) {
      Out[Length] = CHAR8(Name[Length] & 0xFF);
    }
  }
  Out[Length] = '\0';
}

CHAR8* TrimmedName(const CHAR16* Name, CHAR8* Out) {
  NarrowName(Name, Out);
  CHAR8* Trimmed = Out;
  while (*Trimmed == ' ') ++Trimmed;
  UINTN End = 0;
  while (Trimmed[End] != '\0') ++End;
  while (End > 0 && Trimmed[End - 1] == ' ') --End;
  Trimmed[End] = '\0';
  return Trimmed;
}

EFI_STATUS BuildFanDocument(NORV_XML_PROTOCOL* Xml, const CHASSIS_KEY* Key, CHAR8** Text,
                            UINTN* Length) {
  if (Xml == nullptr || Key == nullptr || Text == nullptr) return EFI_INVALID_PARAMETER;
  zyndoc::XmlTree Root(Xml);
  EFI_STATUS Status = zyndoc::NewComponentRoot(Xml, kFanSchema, Root.Receive());
  if (EFI_ERROR(Status)) return Status;
  XML_NODE* Inventory = nullptr;
  Status = zyndoc::AppendElement(Xml, Root.Get(), zyndoc::kInventory, nullptr, &Inventory);
  if (EFI_ERROR(Status)) return Status;

  CHAR8 Name[kDocumentNameLength + 1];
  NarrowName(Key->Name, Name);
  Status = zyndoc::AppendElement(Xml, Inventory, zyndoc::kMarketingName, Name);
  if (EFI_ERROR(Status)) return Status;
  XML_NODE* Identifier = nullptr;
  Status = zyndoc::AppendElement(Xml, Inventory, zyndoc::kIdentifier, nullptr, &Identifier);
  if (EFI_ERROR(Status)) return Status;
  CHAR8 Location[4];
  AsciiSPrint(Location, sizeof Location, "%X", UINT32(Key->Index));
  Status = zyndoc::AppendElement(Xml, Identifier, kFanLocation, Location);
  if (EFI_ERROR(Status)) return Status;
  return zyndoc::DocumentToText(Xml, Root.Get(), kDeclaration, Text, Length);
}

EFI_STATUS BuildPsuDocument(NORV_XML_PROTOCOL* Xml, const CHASSIS_KEY* Key, CHAR8** Text,
                            UINTN* Length) {
  if (Xml == nullptr || Key == nullptr || Text == nullptr) return EFI_INVALID_PARAMETER;
  CHAR8 Name[kDocumentNameLength + 1];
  const CHAR8* Trimmed = TrimmedName(Key->Name, Name);

  zyndoc::XmlTree Root(Xml);
  EFI_STATUS Status = zyndoc::NewComponentRoot(Xml, kPsuSchema, Root.Receive());
  if (EFI_ERROR(Status)) return Status;
  XML_NODE* Inventory = nullptr;
  Status = zyndoc::AppendInventory(Xml, Root.Get(), Trimmed,
                                   Key->Serial != nullptr ? Key->Serial : "", &Inventory);
  if (EFI_ERROR(Status)) return Status;
  XML_NODE* Identifier = nullptr;
  Status = zyndoc::AppendElement(Xml, Inventory, zyndoc::kIdentifier, nullptr, &Identifier);
  if (EFI_ERROR(Status)) return Status;
  CHAR8 Id[11] = "";  // every digit of a 32-bit value
  if (Key->ComponentId != 0) AsciiSPrint(Id, sizeof Id, "%u", Key->ComponentId);
  Status = zyndoc::AppendElement(Xml, Identifier, kComponentId, Id);
  if (EFI_ERROR(Status)) return Status;
  Status = zyndoc::AppendFirmware(Xml, Inventory, Key->Firmware != nullptr ? Key->Firmware : "");
  if (EFI_ERROR(Status)) return Status;
  return zyndoc::DocumentToText(Xml, Root.Get(), kDeclaration, Text, Length);
}

}  // namespace chassiscensus
