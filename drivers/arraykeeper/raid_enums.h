// The names of the enumerated values and bit-mask bits of the RAID object
// records and commands, as the RAID configuration documents spell them.
//
// Every table is a constexpr array of {name, value} rows ended by a row
// whose Name is NULL. Lookups walk the rows from the top and take the first
// match, so the row order is part of each table: where two names share a
// value (object type 4, "Logical Disk" and "Virtual Disk") the first one is
// the name written; where a value has no row, the name written is "Unknown".
// Names compare byte for byte, case-sensitive ("raid 5" is not a level).
//
// Tables whose values are single bits serve both single values and masks: a
// mask is written one child element per set bit and read back by ORing the
// children's values.
#pragma once

#include "uefi/base.h"

namespace raidconfig {

struct RAID_ENUM_ENTRY {
  const CHAR8* Name;  // NULL ends the table
  UINT64 Value;
};

// The value of a name no table knows; callers cut it to their field's width.
constexpr UINT64 kUnknownValue = ~UINT64(0);
// The name of a value no table knows.
inline constexpr CHAR8 kUnknownName[] = "Unknown";

// Adapter Embedded, rate Editable, enclosure Multipath.
inline constexpr RAID_ENUM_ENTRY RAID_BOOLEAN_NAMES[] = {{"true", 1}, {"false", 0}, {nullptr, 0}};

// ObjectType of records and commands.
inline constexpr RAID_ENUM_ENTRY RAID_OBJECT_TYPE_NAMES[] = {
    {"Adapter", 0},      {"Connector", 1}, {"Enclosure", 2},    {"Physical Disk", 3},
    {"Logical Disk", 4}, {"Battery", 5},   {"Virtual Disk", 4}, {nullptr, 0}};

// Adapter SupportedRAIDLevels, level descriptor RAIDLevel, virtual disk RAIDLevel.
inline constexpr RAID_ENUM_ENTRY RAID_LEVEL_NAMES[] = {
    {"Volume", 0x1},      {"RAID 0", 0x2},     {"RAID 1", 0x4},     {"RAID 2", 0x8},
    {"RAID 3", 0x10},     {"RAID 4", 0x20},    {"RAID 5", 0x40},    {"RAID 6", 0x80},
    {"RAID 7", 0x100},    {"RAID 8", 0x200},   {"RAID 9", 0x400},   {"RAID 10", 0x800},
    {"RAID 30", 0x1000},  {"RAID 50", 0x2000}, {"RAID 60", 0x4000}, {"RAID 1c", 0x8000},
    {"RAID 5c", 0x10000}, {nullptr, 0}};

// Adapter SupportedDiskProtocols, descriptor AvailableProtocols, disk Protocol.
inline constexpr RAID_ENUM_ENTRY RAID_PROTOCOL_NAMES[] = {
    {"Unknown", 0x0}, {"SCSI", 0x1},  {"PATA", 0x2}, {"Fibre", 0x4},
    {"USB", 0x8},     {"SATA", 0x10}, {"SAS", 0x20}, {nullptr, 0}};

// Disk SecureState.
inline constexpr RAID_ENUM_ENTRY RAID_SECURE_STATE_NAMES[] = {
    {"Unknown", 0x0}, {"FOREIGN", 0x4}, {"SECURED", 0x1}, {"LOCKED", 0x2}, {nullptr, 0}};

// Adapter Attributes.
inline constexpr RAID_ENUM_ENTRY RAID_ADAPTER_ATTRIBUTE_NAMES[] = {
    {"SAS SATA HDD Mix", 0x1},
    {"SSD HDD Mix", 0x2},
    {"SAS SATA SSD Mix", 0x8},
    {"Foreign Config Ignore", 0x10},
    {"Bootable", 0x20},
    {"Hides PDs", 0x40},
    {"Encryption", 0x80},
    {"Has Security Key", 0x100},
    {"ZQM Capable", 0x400},
    {"Container Architecture", 0x200},
    {"CacheCade Capable", 0x2000},
    {nullptr, 0}};

// Level descriptor Attributes.
inline constexpr RAID_ENUM_ENTRY RAID_LEVEL_ATTRIBUTE_NAMES[] = {
    {"HDD", 0x1},           {"SSD", 0x2},      {"FDE", 0x4},
    {"EEDP", 0x8},          {"HDD SSD", 0x10}, {"SAS SATA HDD", 0x20},
    {"SAS SATA SSD", 0x40}, {"Mix All", 0x80}, {nullptr, 0}};

// Virtual disk Attributes.
inline constexpr RAID_ENUM_ENTRY RAID_VD_ATTRIBUTE_NAMES[] = {
    {"FDE", 0x1},   {"EEDP", 0x2}, {"SSD", 0x4},        {"HDD", 0x8},
    {"SATA", 0x10}, {"SAS", 0x20}, {"CacheCade", 0x80}, {nullptr, 0}};

// Disk Attributes.
inline constexpr RAID_ENUM_ENTRY RAID_PD_ATTRIBUTE_NAMES[] = {{"SMART", 0x1},        {"SSD", 0x2},
                                                              {"FDE", 0x4},          {"EEDP", 0x10},
                                                              {"ALTA Bridge", 0x20}, {nullptr, 0}};

// Secondary RAID level and RAID level qualifier: two tables with the same
// rows (the name "0" stands for the value 1; 0 is "Unknown").
inline constexpr RAID_ENUM_ENTRY RAID_SRL_NAMES[] = {{"0", 0x1}, {"1", 0x2},       {"2", 0x4},
                                                     {"3", 0x8}, {"Unknown", 0x0}, {nullptr, 0}};
inline constexpr RAID_ENUM_ENTRY RAID_RLQ_NAMES[] = {{"0", 0x1}, {"1", 0x2},       {"2", 0x4},
                                                     {"3", 0x8}, {"Unknown", 0x0}, {nullptr, 0}};

// Level descriptor BoundsMask.
inline constexpr RAID_ENUM_ENTRY RAID_BOUND_NAMES[] = {
    {"Full Disk Only", 0x1}, {"Even Span Length", 0x2}, {nullptr, 0}};

// Default and available stripe sizes, virtual disk StripeSize.
inline constexpr RAID_ENUM_ENTRY RAID_STRIPE_SIZE_NAMES[] = {
    {"Default", 0x0},  {"512 b", 0x1},    {"1 Kb", 0x2},   {"2 Kb", 0x4},    {"4 Kb", 0x8},
    {"8 Kb", 0x10},    {"16 Kb", 0x20},   {"32 Kb", 0x40}, {"64 Kb", 0x80},  {"128 Kb", 0x100},
    {"256 Kb", 0x200}, {"512 Kb", 0x400}, {"1 Mb", 0x800}, {"2 Mb", 0x1000}, {"4 Mb", 0x2000},
    {"8 Mb", 0x4000},  {"16 Mb", 0x8000}, {nullptr, 0}};

// The four parts of a cache policy mask: bits 28-31, 0-3, 4-7 and 8-11.
inline constexpr RAID_ENUM_ENTRY RAID_CACHE_POLICY_NAMES[] = {
    {"Direct I/O", 0x10000000}, {"Cache I/O", 0x20000000}, {nullptr, 0}};
inline constexpr RAID_ENUM_ENTRY RAID_WRITE_POLICY_NAMES[] = {
    {"Write Through", 0x1}, {"Write Back", 0x2}, {"Force Write Back", 0x4}, {nullptr, 0}};
inline constexpr RAID_ENUM_ENTRY RAID_READ_POLICY_NAMES[] = {
    {"No Read Ahead", 0x10}, {"Read Ahead", 0x20}, {"Adaptive Read Ahead", 0x40}, {nullptr, 0}};
// Also the virtual disk's DiskCachePolicy.
inline constexpr RAID_ENUM_ENTRY RAID_DISK_POLICY_NAMES[] = {
    {"Default", 0x100}, {"Enabled", 0x200}, {"Disabled", 0x400}, {nullptr, 0}};

// The value bits of the adapter's mode bytes, and the key record's mode.
inline constexpr RAID_ENUM_ENTRY RAID_CHECK_CONSISTENCY_MODE_NAMES[] = {
    {"Normal", 0}, {"Stop On Error", 1}, {nullptr, 0}};
inline constexpr RAID_ENUM_ENTRY RAID_SECURITY_MODE_NAMES[] = {
    {"LKM", 1}, {"ZQM", 2}, {"ZQM Pending", 0x40}, {nullptr, 0}};
inline constexpr RAID_ENUM_ENTRY RAID_KEY_MODE_NAMES[] = {{"LKM", 1}, {"ZQM", 2}, {nullptr, 0}};
inline constexpr RAID_ENUM_ENTRY RAID_COPY_BACK_MODE_NAMES[] = {
    {"Off", 0}, {"On", 1}, {"SMART", 2}, {"On w/ SMART", 3}, {nullptr, 0}};
inline constexpr RAID_ENUM_ENTRY RAID_UNCERTIFIED_MODE_NAMES[] = {
    {"Block", 0}, {"Allow", 1}, {"Warn", 2}, {nullptr, 0}};
inline constexpr RAID_ENUM_ENTRY RAID_LOAD_BALANCE_MODE_NAMES[] = {
    {"None", 1}, {"Auto", 0}, {nullptr, 0}};
inline constexpr RAID_ENUM_ENTRY RAID_LEARN_MODE_NAMES[] = {
    {"Disabled", 1}, {"Auto", 0}, {"Warn", 2}, {nullptr, 0}};
inline constexpr RAID_ENUM_ENTRY RAID_PATROL_READ_MODE_NAMES[] = {
    {"Disabled", 0}, {"Manual", 4}, {"Auto", 8}, {nullptr, 0}};

// Adapter and disk CapableSpeeds.
inline constexpr RAID_ENUM_ENTRY RAID_SPEED_NAMES[] = {
    {"1.5 Gbs", 0x1}, {"3 Gbs", 0x2}, {"6 Gbs", 0x4}, {nullptr, 0}};

// Disk and virtual disk State.
inline constexpr RAID_ENUM_ENTRY RAID_STATE_NAMES[] = {
    {"Unknown", 0}, {"Online", 1},  {"Ready", 2},   {"Degraded", 7},
    {"Failed", 3},  {"Foreign", 4}, {"Offline", 5}, {nullptr, 0}};

// Disk Hotspare.
inline constexpr RAID_ENUM_ENTRY RAID_HOTSPARE_NAMES[] = {
    {"Not Hotspare", 0}, {"Dedicated", 1}, {"Global", 2}, {nullptr, 0}};

// Virtual disk AccessPolicy.
inline constexpr RAID_ENUM_ENTRY RAID_ACCESS_POLICY_NAMES[] = {
    {"No Access", 0x1}, {"Read Only", 0x2}, {"Read/Write", 0x6}, {nullptr, 0}};

// The name attribute of a Method element: the command's method code.
inline constexpr RAID_ENUM_ENTRY RAID_METHOD_NAMES[] = {{"Get", 0x1},
                                                        {"Delete", 0x2},
                                                        {"Create", 0x3},
                                                        {"Change", 0x4},
                                                        {"Import", 0x5},
                                                        {"Clear", 0x6},
                                                        {"Check", 0x7},
                                                        {"Identify", 0x8},
                                                        {"Init", 0x9},
                                                        {"ExportLog", 0xA},
                                                        {"DiscardCache", 0xB},
                                                        {"Lock", 0xC},
                                                        {"SecureErase", 0xD},
                                                        {"Rekey", 0xE},
                                                        {"GetKeyID", 0xF},
                                                        {"GetValidRAIDLevels", 0x101},
                                                        {"GetAvailablePhysicalDisks", 0x102},
                                                        {"GetDHSDisks", 0x103},
                                                        {"GetForeign", 0x104},
                                                        {"GetBounds", 0x105},
                                                        {"SortPDs", 0x106},
                                                        {"GetReconfigCaps", 0x107},
                                                        {nullptr, 0}};

namespace detail {
constexpr bool SameName(const CHAR8* A, const CHAR8* B) {
  for (;; ++A, ++B) {
    if (*A != *B) return false;
    if (*A == '\0') return true;
  }
}
}  // namespace detail

// The value of the first row named Name; kUnknownValue for a NULL Name or
// table, an empty table or no match.
constexpr UINT64 LookupEnumValue(const CHAR8* Name, const RAID_ENUM_ENTRY* Table) {
  if (Name == nullptr || Table == nullptr) return kUnknownValue;
  for (; Table->Name != nullptr; ++Table) {
    if (detail::SameName(Table->Name, Name)) return Table->Value;
  }
  return kUnknownValue;
}

// The name of the first row holding Value (the table's own text);
// kUnknownName for a NULL or empty table or no match.
constexpr const CHAR8* LookupEnumName(UINT64 Value, const RAID_ENUM_ENTRY* Table) {
  if (Table == nullptr) return kUnknownName;
  for (; Table->Name != nullptr; ++Table) {
    if (Table->Value == Value) return Table->Name;
  }
  return kUnknownName;
}

// Both directions hold at compile time for the cases the documents rely on.
static_assert(LookupEnumValue("Physical Disk", RAID_OBJECT_TYPE_NAMES) == 3);
static_assert(LookupEnumValue("physical disk", RAID_OBJECT_TYPE_NAMES) == kUnknownValue);
static_assert(LookupEnumValue("Virtual Disk", RAID_OBJECT_TYPE_NAMES) == 4);
static_assert(detail::SameName(LookupEnumName(4, RAID_OBJECT_TYPE_NAMES), "Logical Disk"));
static_assert(detail::SameName(LookupEnumName(0x3, RAID_SECURE_STATE_NAMES), "Unknown"));
static_assert(detail::SameName(LookupEnumName(0, RAID_LOAD_BALANCE_MODE_NAMES), "Auto"));
static_assert(LookupEnumValue("0", RAID_SRL_NAMES) == 1);
static_assert(LookupEnumValue("GetReconfigCaps", RAID_METHOD_NAMES) == 0x107);

}  // namespace raidconfig
