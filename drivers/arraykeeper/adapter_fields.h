// The Adapter element's own children (those after the object header every
// element opens with): one table that the element writer (elements_write.cpp)
// and the element reader (elements_read.cpp) both walk, so what is written
// and what is read back cannot drift apart.
//
// The writer walks the rows in order: the row order is the document order of
// the children it writes. It skips the rows the document writer fills after
// them (cacheToXML: the enclosures with their disks, the loose disks, the
// virtual disks, the key id). The reader takes the row whose Name is the
// child's; names are unique (checked below), so the order changes nothing it
// reads.
#pragma once

#include "drivers/arraykeeper/raid_enums.h"
#include "raid_mgmt.h"

namespace raidconfig {

// How a child counts for its element's status: a Field child's result
// becomes the status, a Direct child (a lookup or copy) changes it only when
// it fails, an Unknown child (a name no row has) leaves it. So an element must
// open with a Field child.
enum class ChildKind : UINT8 { Field, Direct, Unknown };

// How a row's child is written and read.
enum class AdapterForm : UINT8 {
  // Every hexadecimal digit of the field's width, upper case; read up to the
  // field's largest value.
  Hex,
  // Every decimal digit; read up to the field's largest value.
  Decimal,
  // A UTF-16 text by its low bytes (NULL: no text); read into a new UTF-16
  // text (no contents: NULL).
  Text,
  // One Child per set bit, lowest first, named in Table; read as the OR of
  // the known names of the children named Child or AlternateChild.
  Mask,
  // The Mask of the supported levels: refused once the level list is read,
  // which has one entry per level of the mask.
  LevelMask,
  // Written when the mode byte is present (bit 7): the name of its Bits.
  // Read: the name's value stored in the byte.
  Mode,
  // Written when the mode byte is present: one child per named value its
  // Bits are made of. Read: each child's value ORed into the byte.
  OrMode,
  // "True" when the mode byte is present with Bits set. Read: sets Bits,
  // whatever the text.
  Flag,
  // The four ids, Embedded and Index (AddPciId); read by position.
  PciId,
  // One RAIDLevelDesc per supported level.
  LevelList,
  // One Rate per entry with a name; read into the next of the eight entries.
  Rates,
  // The nested objects and the key id: read into the configuration, written
  // by the document writer.
  Enclosure,
  Disk,
  VirtualDisk,
  KeyId,
};

// Who writes a row's child.
enum class AdapterWriter : UINT8 {
  Element,   // addAdapterToXML, in row order
  Document,  // cacheToXML, after the adapter's own children
};

// The name of the PCI identity element (also the Inventory's).
inline constexpr CHAR8 kPciIdElement[] = "PCIID";

// One child of the Adapter element.
struct AdapterField {
  const CHAR8* Name;
  AdapterForm Form;
  ChildKind Kind = ChildKind::Field;
  AdapterWriter Writer = AdapterWriter::Element;
  // The field in RAID_ADAPTER_FIELDS of the Hex, Decimal, Text, mask, mode
  // and flag forms (the other forms know their fields).
  UINT16 Offset = 0;
  UINT8 Width = 0;
  const RAID_ENUM_ENTRY* Table = nullptr;  // names of masks and modes
  const CHAR8* Child = nullptr;            // a mask's children
  const CHAR8* AlternateChild = nullptr;   // also read as a mask's child
  UINT8 Bits = 0;                          // the bits of a mode byte a mode or flag row writes
};

// The rows in document order.
inline constexpr AdapterField kAdapterFields[] = {
    {.Name = "WWN",
     .Form = AdapterForm::Hex,
     .Offset = offsetof(RAID_ADAPTER_FIELDS, WWN),
     .Width = sizeof(RAID_ADAPTER_FIELDS::WWN)},
    {.Name = kPciIdElement, .Form = AdapterForm::PciId},
    {.Name = "SupportedRAIDLevels",
     .Form = AdapterForm::LevelMask,
     .Offset = offsetof(RAID_ADAPTER_FIELDS, SupportedRAIDLevels),
     .Width = sizeof(RAID_ADAPTER_FIELDS::SupportedRAIDLevels),
     .Table = RAID_LEVEL_NAMES,
     .Child = "RaidLevel",
     .AlternateChild = "RAIDLevel"},
    {.Name = "SupportedDiskProtocols",
     .Form = AdapterForm::Mask,
     .Offset = offsetof(RAID_ADAPTER_FIELDS, SupportedDiskProtocols),
     .Width = sizeof(RAID_ADAPTER_FIELDS::SupportedDiskProtocols),
     .Table = RAID_PROTOCOL_NAMES,
     .Child = "Protocol"},
    {.Name = "Attributes",
     .Form = AdapterForm::Mask,
     .Offset = offsetof(RAID_ADAPTER_FIELDS, Attributes),
     .Width = sizeof(RAID_ADAPTER_FIELDS::Attributes),
     .Table = RAID_ADAPTER_ATTRIBUTE_NAMES,
     .Child = "Attrib"},
    {.Name = "MaxLDs",
     .Form = AdapterForm::Decimal,
     .Offset = offsetof(RAID_ADAPTER_FIELDS, MaxLDs),
     .Width = sizeof(RAID_ADAPTER_FIELDS::MaxLDs)},
    {.Name = "MaxPDsPerSpan",
     .Form = AdapterForm::Decimal,
     .Offset = offsetof(RAID_ADAPTER_FIELDS, MaxPDsPerSpan),
     .Width = sizeof(RAID_ADAPTER_FIELDS::MaxPDsPerSpan)},
    {.Name = "MaxSpansPerLD",
     .Form = AdapterForm::Decimal,
     .Offset = offsetof(RAID_ADAPTER_FIELDS, MaxSpansPerLD),
     .Width = sizeof(RAID_ADAPTER_FIELDS::MaxSpansPerLD)},
    {.Name = "FirmwareVersion",
     .Form = AdapterForm::Text,
     .Offset = offsetof(RAID_ADAPTER_FIELDS, FirmwareVersion),
     .Width = sizeof(RAID_ADAPTER_FIELDS::FirmwareVersion)},
    {.Name = "RAIDLevelParams", .Form = AdapterForm::LevelList},
    // The security mode is read by ORing its children: a value without a
    // name of its own is written as the named values it is made of.
    {.Name = "SecurityMode",
     .Form = AdapterForm::OrMode,
     .Offset = offsetof(RAID_ADAPTER_FIELDS, SecurityMode),
     .Width = sizeof(RAID_ADAPTER_FIELDS::SecurityMode),
     .Table = RAID_SECURITY_MODE_NAMES,
     .Bits = RAID_MODE_VALUE_MASK},
    {.Name = "CheckConsistencyMode",
     .Form = AdapterForm::Mode,
     .Offset = offsetof(RAID_ADAPTER_FIELDS, CheckConsistencyMode),
     .Width = sizeof(RAID_ADAPTER_FIELDS::CheckConsistencyMode),
     .Table = RAID_CHECK_CONSISTENCY_MODE_NAMES,
     .Bits = RAID_MODE_VALUE_MASK},
    {.Name = "LearnMode",
     .Form = AdapterForm::Mode,
     .Offset = offsetof(RAID_ADAPTER_FIELDS, LearnMode),
     .Width = sizeof(RAID_ADAPTER_FIELDS::LearnMode),
     .Table = RAID_LEARN_MODE_NAMES,
     .Bits = RAID_MODE_VALUE_MASK},
    {.Name = "LoadBalanceMode",
     .Form = AdapterForm::Mode,
     .Offset = offsetof(RAID_ADAPTER_FIELDS, LoadBalanceMode),
     .Width = sizeof(RAID_ADAPTER_FIELDS::LoadBalanceMode),
     .Table = RAID_LOAD_BALANCE_MODE_NAMES,
     .Bits = RAID_MODE_VALUE_MASK},
    {.Name = "UncertifiedMode",
     .Form = AdapterForm::Mode,
     .Offset = offsetof(RAID_ADAPTER_FIELDS, UncertifiedMode),
     .Width = sizeof(RAID_ADAPTER_FIELDS::UncertifiedMode),
     .Table = RAID_UNCERTIFIED_MODE_NAMES,
     .Bits = RAID_MODE_VALUE_MASK},
    {.Name = "CopyBackMode",
     .Form = AdapterForm::Mode,
     .Offset = offsetof(RAID_ADAPTER_FIELDS, CopyBackMode),
     .Width = sizeof(RAID_ADAPTER_FIELDS::CopyBackMode),
     .Table = RAID_COPY_BACK_MODE_NAMES,
     .Bits = RAID_MODE_VALUE_MASK},
    {.Name = "CorrectUnconfiguredAreas",
     .Form = AdapterForm::Flag,
     .Kind = ChildKind::Direct,
     .Offset = offsetof(RAID_ADAPTER_FIELDS, PatrolReadMode),
     .Width = sizeof(RAID_ADAPTER_FIELDS::PatrolReadMode),
     .Bits = RAID_PATROL_READ_CORRECT_UNCONFIGURED},
    {.Name = "PatrolReadMode",
     .Form = AdapterForm::OrMode,
     .Offset = offsetof(RAID_ADAPTER_FIELDS, PatrolReadMode),
     .Width = sizeof(RAID_ADAPTER_FIELDS::PatrolReadMode),
     .Table = RAID_PATROL_READ_MODE_NAMES,
     .Bits = RAID_PATROL_READ_VALUE_MASK},
    {.Name = "Rate", .Form = AdapterForm::Rates},
    {.Name = "CapableSpeeds",
     .Form = AdapterForm::Mask,
     .Offset = offsetof(RAID_ADAPTER_FIELDS, CapableSpeeds),
     .Width = sizeof(RAID_ADAPTER_FIELDS::CapableSpeeds),
     .Table = RAID_SPEED_NAMES,
     .Child = "Speed"},
    {.Name = "Enclosure", .Form = AdapterForm::Enclosure, .Writer = AdapterWriter::Document},
    {.Name = "PD", .Form = AdapterForm::Disk, .Writer = AdapterWriter::Document},
    {.Name = "VD", .Form = AdapterForm::VirtualDisk, .Writer = AdapterWriter::Document},
    {.Name = "Keyid",
     .Form = AdapterForm::KeyId,
     .Kind = ChildKind::Direct,
     .Writer = AdapterWriter::Document},
};

// The row of the child named Name; NULL when no row has it (or Name is NULL).
inline const AdapterField* FindAdapterField(const CHAR8* Name) {
  if (Name == nullptr) return nullptr;
  for (const AdapterField& Row : kAdapterFields) {
    if (detail::SameName(Row.Name, Name)) return &Row;
  }
  return nullptr;
}

namespace detail {

// The field of Row inside Fields, as bytes: the record is packed, so a
// field is copied, never read through a pointer of its own type.
inline const UINT8* FieldBytes(const RAID_ADAPTER_FIELDS& Fields, const AdapterField& Row) {
  return reinterpret_cast<const UINT8*>(&Fields) + Row.Offset;
}
inline UINT8* FieldBytes(RAID_ADAPTER_FIELDS& Fields, const AdapterField& Row) {
  return reinterpret_cast<UINT8*>(&Fields) + Row.Offset;
}
template <typename T>
UINT64 LoadAs(const UINT8* At) {
  T Value;
  __builtin_memcpy(&Value, At, sizeof Value);
  return Value;
}
template <typename T>
VOID StoreAs(UINT8* At, UINT64 Value) {
  const T Cut = T(Value);
  __builtin_memcpy(At, &Cut, sizeof Cut);
}

}  // namespace detail

// The number in a Hex, Decimal or mask row's field.
inline UINT64 LoadAdapterField(const RAID_ADAPTER_FIELDS& Fields, const AdapterField& Row) {
  const UINT8* At = detail::FieldBytes(Fields, Row);
  switch (Row.Width) {
    case 1:
      return *At;
    case 2:
      return detail::LoadAs<UINT16>(At);
    case 4:
      return detail::LoadAs<UINT32>(At);
    default:
      return detail::LoadAs<UINT64>(At);
  }
}

// Value cut to the width of a Hex, Decimal or mask row's field, stored there.
inline VOID StoreAdapterField(RAID_ADAPTER_FIELDS& Fields, const AdapterField& Row, UINT64 Value) {
  UINT8* At = detail::FieldBytes(Fields, Row);
  switch (Row.Width) {
    case 1:
      *At = UINT8(Value);
      break;
    case 2:
      detail::StoreAs<UINT16>(At, Value);
      break;
    case 4:
      detail::StoreAs<UINT32>(At, Value);
      break;
    default:
      detail::StoreAs<UINT64>(At, Value);
      break;
  }
}

// The byte of a mode or flag row.
inline UINT8& AdapterModeByte(RAID_ADAPTER_FIELDS& Fields, const AdapterField& Row) {
  return *detail::FieldBytes(Fields, Row);
}
inline UINT8 AdapterModeByte(const RAID_ADAPTER_FIELDS& Fields, const AdapterField& Row) {
  return *detail::FieldBytes(Fields, Row);
}

// The text of a Text row (RAID_PTR is byte-aligned, so it is one at any
// offset).
inline RAID_PTR<CHAR16>& AdapterTextField(RAID_ADAPTER_FIELDS& Fields, const AdapterField& Row) {
  return *reinterpret_cast<RAID_PTR<CHAR16>*>(detail::FieldBytes(Fields, Row));
}
inline const RAID_PTR<CHAR16>& AdapterTextField(const RAID_ADAPTER_FIELDS& Fields,
                                                const AdapterField& Row) {
  return *reinterpret_cast<const RAID_PTR<CHAR16>*>(detail::FieldBytes(Fields, Row));
}

namespace detail {

// Rows the table must keep: unique names, none of the object header's (the
// reader matches those first), fields inside the record in a width their
// form reads, the names a mask writes, nested objects left to the document
// writer.
constexpr bool AdapterRowsHold() {
  constexpr const CHAR8* kHeader[] = {"ObjectType", "ObjectID", "Name", "ObjVersion", "FQDD"};
  const UINTN Count = sizeof kAdapterFields / sizeof kAdapterFields[0];
  for (UINTN I = 0; I < Count; ++I) {
    const AdapterField& Row = kAdapterFields[I];
    for (UINTN J = I + 1; J < Count; ++J) {
      if (SameName(Row.Name, kAdapterFields[J].Name)) return false;
    }
    for (const CHAR8* Header : kHeader) {
      if (SameName(Row.Name, Header)) return false;
    }
    if (UINTN(Row.Offset) + Row.Width > sizeof(RAID_ADAPTER_FIELDS)) return false;
    switch (Row.Form) {
      case AdapterForm::Hex:
      case AdapterForm::Decimal:
        if (Row.Width != 1 && Row.Width != 2 && Row.Width != 4 && Row.Width != 8) return false;
        break;
      case AdapterForm::Text:
        if (Row.Width != sizeof(RAID_PTR<CHAR16>)) return false;
        break;
      case AdapterForm::Mask:
      case AdapterForm::LevelMask:
        if (Row.Width != 4 || Row.Table == nullptr || Row.Child == nullptr) return false;
        break;
      case AdapterForm::Mode:
      case AdapterForm::OrMode:
        if (Row.Table == nullptr) return false;
        [[fallthrough]];
      case AdapterForm::Flag:
        if (Row.Width != 1 || Row.Bits == 0) return false;
        break;
      case AdapterForm::Enclosure:
      case AdapterForm::Disk:
      case AdapterForm::VirtualDisk:
      case AdapterForm::KeyId:
        if (Row.Writer != AdapterWriter::Document) return false;
        break;
      default:
        break;
    }
  }
  return true;
}
static_assert(AdapterRowsHold());

}  // namespace detail

}  // namespace raidconfig
