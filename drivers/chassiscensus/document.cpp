// The fan and power-supply inventory documents: the component document's
// root and inventory words, built as a tree and written by the XML service
// (which escapes & < > " in every value), after the declaration with the
// UTF-8 encoding. Every text from the controller goes in in the document's
// form (chassiscensus.h), so the document is UTF-8 that XML 1.0 allows.
//
// Fan:   zynComponent (schema "ZYNSchema.xsd") > Inventory > MarketingName,
//        Identifier > FanLocation (the index, upper-case hex).
// Power supply: zynComponent (schema "Inventory.xsd") > Inventory >
//        MarketingName (blanks trimmed at both ends), WWN (the serial),
//        Identifier > ComponentID (decimal, every digit; empty for 0),
//        Firmware Package (the firmware text).
#include "drivers/chassiscensus/chassiscensus.h"
#include "drivers/formbridge/zyndoc/zyndoc.h"
#include "support/print.h"

namespace chassiscensus {
namespace {

constexpr CHAR8 kFanSchema[] = "ZYNSchema.xsd";
constexpr CHAR8 kPsuSchema[] = "Inventory.xsd";
constexpr CHAR8 kFanLocation[] = "FanLocation";
constexpr CHAR8 kComponentId[] = "ComponentID";

// Writes one byte of a controller text in the document's form at Out;
// answers the bytes written (1 or 2).
UINTN PutDocumentByte(UINT8 Byte, CHAR8* Out) {
  if (Byte < 0x20) {
    *Out = '?';
    return 1;
  }
  if (Byte < 0x80) {
    *Out = CHAR8(Byte);
    return 1;
  }
  Out[0] = CHAR8(0xC0 | (Byte >> 6));
  Out[1] = CHAR8(0x80 | (Byte & 0x3F));
  return 2;
}

// Cuts the blanks at both ends of Text; answers where it starts now.
CHAR8* TrimBlanks(CHAR8* Text) {
  while (*Text == ' ') ++Text;
  UINTN End = 0;
  while (Text[End] != '\0') ++End;
  while (End > 0 && Text[End - 1] == ' ') --End;
  Text[End] = '\0';
  return Text;
}

}  // namespace

VOID DocumentName(const CHAR16* Name, CHAR8* Out) {
  UINTN Written = 0;
  if (Name != nullptr) {
    for (UINTN I = 0; I < kDocumentNameLength && Name[I] != 0; ++I) {
      Written += PutDocumentByte(UINT8(Name[I] & 0xFF), Out + Written);
    }
  }
  Out[Written] = '\0';
}

VOID DocumentText(const CHAR8* Text, UINTN MaxLength, CHAR8* Out) {
  UINTN Written = 0;
  if (Text != nullptr) {
    for (UINTN I = 0; I < MaxLength && Text[I] != 0; ++I) {
      Written += PutDocumentByte(UINT8(Text[I]), Out + Written);
    }
  }
  Out[Written] = '\0';
}

CHAR8* TrimmedName(const CHAR16* Name, CHAR8* Out) {
  DocumentName(Name, Out);
  return TrimBlanks(Out);
}

CHAR8* TrimmedRawName(const CHAR16* Name, CHAR8* Out) {
  UINTN Length = 0;
  if (Name != nullptr) {
    for (; Length < kDocumentNameLength && Name[Length] != 0; ++Length) {
      Out[Length] = CHAR8(Name[Length] & 0xFF);
    }
  }
  Out[Length] = '\0';
  return TrimBlanks(Out);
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

  CHAR8 Name[kDocumentNameSize];
  DocumentName(Key->Name, Name);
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
  CHAR8 Name[kDocumentNameSize];
  const CHAR8* Trimmed = TrimmedName(Key->Name, Name);
  CHAR8 Serial[kDocumentSerialSize];
  DocumentText(Key->Serial, kFruSerialLength, Serial);
  CHAR8 Firmware[kDocumentFirmwareSize];
  DocumentText(Key->Firmware, kFirmwareLength, Firmware);

  zyndoc::XmlTree Root(Xml);
  EFI_STATUS Status = zyndoc::NewComponentRoot(Xml, kPsuSchema, Root.Receive());
  if (EFI_ERROR(Status)) return Status;
  XML_NODE* Inventory = nullptr;
  Status = zyndoc::AppendInventory(Xml, Root.Get(), Trimmed, Serial, &Inventory);
  if (EFI_ERROR(Status)) return Status;
  XML_NODE* Identifier = nullptr;
  Status = zyndoc::AppendElement(Xml, Inventory, zyndoc::kIdentifier, nullptr, &Identifier);
  if (EFI_ERROR(Status)) return Status;
  CHAR8 Id[11] = "";  // every digit of a 32-bit value
  if (Key->ComponentId != 0) AsciiSPrint(Id, sizeof Id, "%u", Key->ComponentId);
  Status = zyndoc::AppendElement(Xml, Identifier, kComponentId, Id);
  if (EFI_ERROR(Status)) return Status;
  Status = zyndoc::AppendFirmware(Xml, Inventory, Firmware);
  if (EFI_ERROR(Status)) return Status;
  return zyndoc::DocumentToText(Xml, Root.Get(), kDeclaration, Text, Length);
}

}  // namespace chassiscensus
