// ZYN_COMPONENT_PROTOCOL of a fan or power supply: identity, the inventory
// document, SetInstance (nothing to apply) and VerifyInstance (a power
// supply's part-replacement and firmware-change checks against the stored
// document). The members work from the instance record alone; they never
// talk to the controller.
#include "drivers/chassiscensus/chassiscensus.h"
#include "drivers/formbridge/zyndoc/zyndoc.h"
#include "support/record.h"
#include "support/scoped.h"
#include "support/string.h"
#include "support/version.h"

namespace chassiscensus {
namespace {

using DocumentBuilder = EFI_STATUS (*)(NORV_XML_PROTOCOL*, const CHASSIS_KEY*, CHAR8**, UINTN*);

EFI_STATUS IdentifyAs(ZYN_COMPONENT_PROTOCOL* This, ZYN_COMPONENT_IDENTITY* Identity, UINT8 Kind,
                      UINT64 Class) {
  if (This == nullptr || Identity == nullptr) return EFI_INVALID_PARAMETER;
  CHASSIS_COMPONENT_RECORD* Record = RecordOfComponent(This);
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  Identity->Kind = ZYN_KIND_COMPONENT;
  if (Record->Key.Kind != Kind) return EFI_UNSUPPORTED;
  Identity->Class = Class;
  Identity->Tag = ZYN_IDENTITY_TAG;
  return EFI_SUCCESS;
}

EFI_STATUS GetInstanceWith(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                           ZYN_DATA_BLOCK* Result, DocumentBuilder Build) {
  if (This == nullptr || Param == nullptr || Result == nullptr ||
      Param->Revision != ZYN_COMPONENT_PROTOCOL_REVISION) {
    return EFI_INVALID_PARAMETER;
  }
  CHASSIS_COMPONENT_RECORD* Record = RecordOfComponent(This);
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  if (Param->Instance != ZYN_INSTANCE_CURRENT) return EFI_NOT_FOUND;

  Result->Kind = ZYN_BLOCK_TEXT;
  NORV_XML_PROTOCOL* Xml = nullptr;
  CHAR8* Text = nullptr;
  UINTN Length = 0;
  if (!EFI_ERROR(LocateProtocol(&Xml)) && !EFI_ERROR(Build(Xml, &Record->Key, &Text, &Length))) {
    if (!EFI_ERROR(zyndoc::TextToBlock(Text, Length, Result))) return EFI_SUCCESS;
    FreePool(Text);
  }
  // No document could be made (no XML service, no memory).
  Result->Size = 0;
  Result->Data = nullptr;
  return EFI_DEVICE_ERROR;
}

// True when the stored text differs from Live over the stored text's
// length (a stored text that is a prefix of the live one matches; an
// element without text matches anything).
bool StoredDiffers(const CHAR8* Stored, const CHAR8* Live) {
  if (Stored == nullptr) return false;
  return AsciiStrnCmp(Stored, Live != nullptr ? Live : "", AsciiStrLen(Stored)) != 0;
}

}  // namespace

CHASSIS_COMPONENT_RECORD* RecordOfComponent(ZYN_COMPONENT_PROTOCOL* This) {
  return RecordFrom<&CHASSIS_COMPONENT_RECORD::Component>(This, kRecordSignature);
}

VOID FillComponent(CHASSIS_COMPONENT_RECORD* Record) {
  const bool Fan = Record->Key.Kind == kKindFan;
  Record->Component.IdentifyInstance = Fan ? FanIdentifyInstance : PsuIdentifyInstance;
  Record->Component.GetInstance = Fan ? FanGetInstance : PsuGetInstance;
  Record->Component.SetInstance = ChassisSetInstance;
  Record->Component.VerifyInstance = Fan ? FanVerifyInstance : PsuVerifyInstance;
  Record->Component.Revision = ZYN_COMPONENT_PROTOCOL_REVISION;
}

// Kind 1 and, for a fan's record, class ZYN_CLASS_FAN and the tag.
// EFI_INVALID_PARAMETER: This (or not one of ours) or Identity NULL.
// EFI_UNSUPPORTED: the record is not a fan's (only Kind was written).
EFI_STATUS EFIAPI FanIdentifyInstance(ZYN_COMPONENT_PROTOCOL* This,
                                      ZYN_COMPONENT_IDENTITY* Identity) {
  return IdentifyAs(This, Identity, kKindFan, ZYN_CLASS_FAN);
}

// The same for a power supply (ZYN_CLASS_PSU).
EFI_STATUS EFIAPI PsuIdentifyInstance(ZYN_COMPONENT_PROTOCOL* This,
                                      ZYN_COMPONENT_IDENTITY* Identity) {
  return IdentifyAs(This, Identity, kKindPsu, ZYN_CLASS_PSU);
}

// The inventory document in Result ({1, length + 1, text}; the caller frees
// the text). EFI_INVALID_PARAMETER: a NULL argument or a revision other than
// 1; EFI_NOT_FOUND: an instance other than 0; EFI_DEVICE_ERROR: no document
// could be made (Result is {1, 0, NULL}).
EFI_STATUS EFIAPI FanGetInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                 ZYN_DATA_BLOCK* Result) {
  return GetInstanceWith(This, Param, Result, BuildFanDocument);
}

EFI_STATUS EFIAPI PsuGetInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                 ZYN_DATA_BLOCK* Result) {
  return GetInstanceWith(This, Param, Result, BuildPsuDocument);
}

// Nothing of a fan or power supply can be set: EFI_UNSUPPORTED.
// EFI_INVALID_PARAMETER: This, Param or Stored NULL, or a revision other
// than 1; EFI_NOT_FOUND: an instance other than 0.
EFI_STATUS EFIAPI ChassisSetInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                     ZYN_DATA_BLOCK* Stored, ZYN_DATA_BLOCK* New) {
  (void)New;
  if (This == nullptr || Param == nullptr || Stored == nullptr ||
      Param->Revision != ZYN_COMPONENT_PROTOCOL_REVISION) {
    return EFI_INVALID_PARAMETER;
  }
  if (Param->Instance != ZYN_INSTANCE_CURRENT) return EFI_NOT_FOUND;
  return EFI_UNSUPPORTED;
}

// A fan has nothing to compare: EFI_SUCCESS with *ExtStatus untouched.
// EFI_INVALID_PARAMETER: This, Param, Stored or ExtStatus NULL.
EFI_STATUS EFIAPI FanVerifyInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                    ZYN_DATA_BLOCK* Stored, ZYN_DATA_BLOCK* New,
                                    UINT32* ExtStatus) {
  (void)New;
  if (This == nullptr || Param == nullptr || Stored == nullptr || ExtStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// Compares the power supply with the stored document (Stored->First) in a
// normal run: its name or serial differing sets ZYN_PART_REPLACEMENT; when
// the name matches, the firmware text against the stored Firmware Package,
// field by field, sets ZYN_PLUGGED_FIRMWARE_LOWER or _HIGHER. *ExtStatus is
// set to 0 first; none of the caller's texts is freed.
// EFI_INVALID_PARAMETER: This, Param, Stored or ExtStatus NULL; Stored
//   without a pair; New carrying a size and data; no stored document, or
//   one that does not parse (one starting with a byte-order mark included)
//   or lacks Inventory's MarketingName, WWN, the element after it and
//   Firmware with an attribute (found by position).
// EFI_UNSUPPORTED: the run mode is not "<Mode>Normal".
// EFI_NOT_READY: no XML service to read the stored document.
EFI_STATUS EFIAPI PsuVerifyInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                    ZYN_DATA_BLOCK* Stored, ZYN_DATA_BLOCK* New,
                                    UINT32* ExtStatus) {
  if (This == nullptr || Param == nullptr || Stored == nullptr || ExtStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CHASSIS_COMPONENT_RECORD* Record = RecordOfComponent(This);
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  *ExtStatus = 0;

  const ZYN_DATA_PAIR* Pair = ZynBlockPair(Stored);
  if (Pair == nullptr) return EFI_INVALID_PARAMETER;
  // A run-mode text that does not end within its block reads as none.
  const auto* RunMode =
      ZynBlockHoldsText(Pair->Second) ? static_cast<const CHAR8*>(Pair->Second.Data) : nullptr;
  if (RunMode == nullptr || AsciiStrStr(RunMode, kZynRunModeNormal) == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (New != nullptr && New->Size != 0 && New->Data != nullptr) return EFI_INVALID_PARAMETER;
  if (!ZynBlockHoldsText(Pair->First)) return EFI_INVALID_PARAMETER;
  const VOID* Document = Pair->First.Data;
  // The stored document is 8-bit text. The XML service reads a text that
  // starts with a byte-order mark as UTF-16, up to a zero code unit that an
  // 8-bit text need not have: such a document does not parse here.
  const auto* Start = static_cast<const UINT8*>(Document);
  if (Start[0] != 0 &&
      ((Start[0] == 0xFF && Start[1] == 0xFE) || (Start[0] == 0xFE && Start[1] == 0xFF))) {
    return EFI_INVALID_PARAMETER;
  }

  NORV_XML_PROTOCOL* Xml = nullptr;
  if (EFI_ERROR(LocateProtocol(&Xml))) return EFI_NOT_READY;
  zyndoc::XmlTree Tree(Xml);
  if (EFI_ERROR(Xml->XML_ParseDoc(Xml, Document, Tree.Receive())) || !Tree) {
    return EFI_INVALID_PARAMETER;
  }
  // Inventory, MarketingName, WWN, Identifier, Firmware: by position.
  const XML_NODE* Inventory = Tree->child;
  const XML_NODE* Marketing = Inventory != nullptr ? Inventory->child : nullptr;
  const XML_NODE* Wwn = Marketing != nullptr ? Marketing->next : nullptr;
  const XML_NODE* Identifier = Wwn != nullptr ? Wwn->next : nullptr;
  const XML_NODE* Firmware = Identifier != nullptr ? Identifier->next : nullptr;
  if (Firmware == nullptr || Firmware->attributes == nullptr) return EFI_INVALID_PARAMETER;

  // The live texts as the document writes them. A stored document written
  // before the texts took the document's form holds their raw bytes; it
  // matches too, so it does not read as a part replacement.
  CHAR8 Name[kDocumentNameSize];
  CHAR8 RawName[kDocumentNameLength + 1];
  CHAR8 Serial[kDocumentSerialSize];
  CHAR8 LiveFirmware[kDocumentFirmwareSize];
  DocumentText(Record->Key.Serial, kFruSerialLength, Serial);
  DocumentText(Record->Key.Firmware, kFirmwareLength, LiveFirmware);
  UINT32 Flags = 0;
  const bool NameDiffers =
      StoredDiffers(Marketing->contents, TrimmedName(Record->Key.Name, Name)) &&
      StoredDiffers(Marketing->contents, TrimmedRawName(Record->Key.Name, RawName));
  const bool SerialDiffers =
      StoredDiffers(Wwn->contents, Serial) && StoredDiffers(Wwn->contents, Record->Key.Serial);
  if (NameDiffers || SerialDiffers) Flags |= ZYN_PART_REPLACEMENT;
  const XML_ATTRIBUTE* Package = Firmware->attributes;
  if (!NameDiffers && AsciiStrCmp(Package->name, zyndoc::kPackageAttribute) == 0) {
    INTN Order = AsciiCompareVersions(LiveFirmware, Package->value);
    if (Order < 0) Flags |= ZYN_PLUGGED_FIRMWARE_LOWER;
    if (Order > 0) Flags |= ZYN_PLUGGED_FIRMWARE_HIGHER;
  }
  *ExtStatus |= Flags;
  return EFI_SUCCESS;
}

}  // namespace chassiscensus
