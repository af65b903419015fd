// The enum tables in both directions, base64 pass phrases, and the number
// and text conversions.
#include <cstring>
#include <string>

#include "tests/raidconfig/raidconfig_test.h"

namespace {

using namespace raidconfig;

// One lookup expectation, used in both directions by kByName and kByValue; Table or Name may be
// null, and then the lookup must still answer, with kUnknownValue or "Unknown".
struct NameCase {
  const RAID_ENUM_ENTRY* Table;
  const char* Name;
  UINT64 Value;
};

// Name -> value: exact, case-sensitive, first match.
const NameCase kByName[] = {
    {RAID_OBJECT_TYPE_NAMES, "Physical Disk", 3},
    {RAID_OBJECT_TYPE_NAMES, "physical disk", kUnknownValue},
    {RAID_OBJECT_TYPE_NAMES, "Logical Disk", 4},
    {RAID_OBJECT_TYPE_NAMES, "Virtual Disk", 4},
    {RAID_LEVEL_NAMES, "raid 5", kUnknownValue},
    {RAID_LEVEL_NAMES, "RAID 5c", 0x10000},
    {RAID_SRL_NAMES, "0", 0x1},
    {RAID_RLQ_NAMES, "Unknown", 0x0},
    {RAID_STRIPE_SIZE_NAMES, "16 Mb", 0x8000},
    {RAID_ADAPTER_ATTRIBUTE_NAMES, "Container Architecture", 0x200},
    {RAID_PATROL_READ_MODE_NAMES, "Auto", 8},
    {RAID_KEY_MODE_NAMES, "ZQM Pending", kUnknownValue},
    {RAID_SECURITY_MODE_NAMES, "ZQM Pending", 0x40},
    {RAID_METHOD_NAMES, "create", kUnknownValue},
    {RAID_METHOD_NAMES, "GetReconfigCaps", 0x107},
    {RAID_ACCESS_POLICY_NAMES, "Read/Write", 0x6},
    {nullptr, "Adapter", kUnknownValue},
    {RAID_BOOLEAN_NAMES, nullptr, kUnknownValue},
};

// Each row checks LookupEnumValue; a null Name is streamed as "(null)" so the failure message
// never streams a null char pointer.
TEST(RaidEnumTest, NamesGiveTheirValues) {
  for (const NameCase& C : kByName) {
    EXPECT_EQ(LookupEnumValue(C.Name, C.Table), C.Value) << (C.Name ? C.Name : "(null)");
  }
}

// Value -> name: the first row wins, a missing value is "Unknown".
const NameCase kByValue[] = {
    {RAID_OBJECT_TYPE_NAMES, "Logical Disk", 4},
    {RAID_SECURE_STATE_NAMES, "FOREIGN", 0x4},
    {RAID_SECURE_STATE_NAMES, "Unknown", 0x3},
    {RAID_LOAD_BALANCE_MODE_NAMES, "Auto", 0},
    {RAID_LOAD_BALANCE_MODE_NAMES, "None", 1},
    {RAID_LEARN_MODE_NAMES, "Disabled", 1},
    {RAID_SRL_NAMES, "Unknown", 0},
    {RAID_STATE_NAMES, "Degraded", 7},
    {RAID_METHOD_NAMES, "Rekey", 0xE},
    {RAID_CACHE_POLICY_NAMES, "Unknown", 0x40000000},
    {nullptr, "Unknown", 0},
};

// The failure message streams the numeric value, since a failed name lookup may be the thing under
// test.
TEST(RaidEnumTest, ValuesGiveTheirFirstName) {
  for (const NameCase& C : kByValue) {
    EXPECT_STREQ(LookupEnumName(C.Value, C.Table), C.Name) << C.Value;
  }
}

// Every name of every single-valued table reads back as the value it names
// when written (the round trip the documents rely on), except the second
// name of a shared value.
TEST(RaidEnumTest, EveryTableRoundTrips) {
  // The list is kept by hand; the size check below fails when a table is added or dropped without
  // the expected count changing with it.
  const RAID_ENUM_ENTRY* Tables[] = {RAID_BOOLEAN_NAMES,
                                     RAID_OBJECT_TYPE_NAMES,
                                     RAID_LEVEL_NAMES,
                                     RAID_PROTOCOL_NAMES,
                                     RAID_SECURE_STATE_NAMES,
                                     RAID_ADAPTER_ATTRIBUTE_NAMES,
                                     RAID_LEVEL_ATTRIBUTE_NAMES,
                                     RAID_VD_ATTRIBUTE_NAMES,
                                     RAID_PD_ATTRIBUTE_NAMES,
                                     RAID_SRL_NAMES,
                                     RAID_RLQ_NAMES,
                                     RAID_BOUND_NAMES,
                                     RAID_STRIPE_SIZE_NAMES,
                                     RAID_CACHE_POLICY_NAMES,
                                     RAID_WRITE_POLICY_NAMES,
                                     RAID_READ_POLICY_NAMES,
                                     RAID_DISK_POLICY_NAMES,
                                     RAID_CHECK_CONSISTENCY_MODE_NAMES,
                                     RAID_SECURITY_MODE_NAMES,
                                     RAID_KEY_MODE_NAMES,
                                     RAID_COPY_BACK_MODE_NAMES,
                                     RAID_UNCERTIFIED_MODE_NAMES,
                                     RAID_LOAD_BALANCE_MODE_NAMES,
                                     RAID_LEARN_MODE_NAMES,
                                     RAID_PATROL_READ_MODE_NAMES,
                                     RAID_SPEED_NAMES,
                                     RAID_STATE_NAMES,
                                     RAID_HOTSPARE_NAMES,
                                     RAID_ACCESS_POLICY_NAMES,
                                     RAID_METHOD_NAMES};
  EXPECT_EQ(sizeof Tables / sizeof Tables[0], 30u);
  for (const RAID_ENUM_ENTRY* Table : Tables) {
    // A table ends at its row whose Name is null; every table listed here needs that row or the
    // walk runs past its end.
    for (const RAID_ENUM_ENTRY* Row = Table; Row->Name != nullptr; ++Row) {
      // Value to name to value: a value with two names comes back as its first name, so only
      // values are compared; for example 4 gives "Logical Disk", which reads back as 4, and
      // "Virtual Disk" is never produced by the name lookup.
      EXPECT_EQ(LookupEnumValue(LookupEnumName(Row->Value, Table), Table), Row->Value) << Row->Name;
    }
  }
}

// One decode expectation: the input text, the status expected, and the bytes a success must
// produce.
struct Base64Case {
  const char* Text;
  EFI_STATUS Status;
  std::string Bytes;  // decoded bytes on success
};

// Padding is optional and a short padded group is padded up; a group left with one character
// carries six bits and fails, as in "QUJDQ=", where "Q=" follows the full group "QUJD".
const Base64Case kBase64[] = {
    {"", EFI_SUCCESS, ""},
    {"QQ==", EFI_SUCCESS, "A"},
    {"QUI=", EFI_SUCCESS, "AB"},
    {"QUJD", EFI_SUCCESS, "ABC"},
    {"QQ", EFI_SUCCESS, "A"},  // unpadded: read as if padded
    {"QUI", EFI_SUCCESS, "AB"},
    {"c2EagyO6ZUrhjF==", EFI_SUCCESS, "secret-key"},
    {"+/+/", EFI_SUCCESS, std::string("\xfb\xff\xbf", 3)},
    {"Q", EFI_INVALID_PARAMETER, ""},  // six bits are no byte
    {"QUJD=", EFI_INVALID_PARAMETER, ""},
    {"Q===", EFI_INVALID_PARAMETER, ""},
    {"=QUJ", EFI_INVALID_PARAMETER, ""},  // '=' only at the end
    {"QU=J", EFI_INVALID_PARAMETER, ""},
    {"QQ==QUJD", EFI_INVALID_PARAMETER, ""},
    {"QUJ D", EFI_INVALID_PARAMETER, ""},  // outside the alphabet
    {"QUJ-", EFI_INVALID_PARAMETER, ""},
    {"QUJ\xC3", EFI_INVALID_PARAMETER, ""},
    {"QQ=", EFI_SUCCESS, "A"},  // a short padded group: read as "QQ=="
    {"c2VjcmV0LWtleQ=", EFI_SUCCESS, "secret-key"},
    {"Q==", EFI_INVALID_PARAMETER, ""},  // padded: "Q===", six bits
    {"==", EFI_INVALID_PARAMETER, ""},
    {"QUJDQ=", EFI_INVALID_PARAMETER, ""},
};

TEST(RaidBase64Test, CasesDecodeOrFailWhole) {
  for (const Base64Case& C : kBase64) {
    // Out is filled with 0xEE so that a failed decode that wrote a byte is seen; Length starts at
    // 99 so a success must set it for the byte comparison to hold.
    UINT8 Out[16];
    std::memset(Out, 0xEE, sizeof Out);
    UINTN Length = 99;
    EXPECT_EQ(Base64Decode(C.Text, Out, sizeof Out, &Length), C.Status) << C.Text;
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(Out), Length), C.Bytes) << C.Text;
    } else {
      // Only the first byte is checked for the failure cases.
      EXPECT_EQ(Out[0], 0xEE) << C.Text;  // nothing written
    }
  }
}

// The pass-phrase field holds 33 bytes: 44 characters of 33 bytes fit, one
// more group does not, and nothing is written then.
TEST(RaidBase64Test, OutputCapacityIsKept) {
  // 44 characters are 11 groups of four, each giving 3 bytes, so 33 bytes; the extra "QQ==" group
  // gives one more byte, 34.
  const std::string Fits(44, 'A');         // 33 bytes
  const std::string Over = Fits + "QQ==";  // 34 bytes
  // The field is one byte larger than the capacity passed; the 0x5A sentinel at index
  // RAID_PASSPHRASE_SIZE shows any write past that capacity.
  UINT8 Field[RAID_PASSPHRASE_SIZE + 1] = {};
  Field[RAID_PASSPHRASE_SIZE] = 0x5A;
  UINTN Length = 0;
  EXPECT_EQ(Base64Decode(Fits.c_str(), Field, RAID_PASSPHRASE_SIZE, &Length), EFI_SUCCESS);
  EXPECT_EQ(Length, 33u);
  // Refilled with 0x11 so that the too-small decode can be seen to write nothing.
  std::memset(Field, 0x11, RAID_PASSPHRASE_SIZE);
  EXPECT_EQ(Base64Decode(Over.c_str(), Field, RAID_PASSPHRASE_SIZE, &Length), EFI_BUFFER_TOO_SMALL);
  // On EFI_BUFFER_TOO_SMALL, Length reports the size that would be needed, 34.
  EXPECT_EQ(Length, 34u);
  EXPECT_EQ(Field[0], 0x11);
  EXPECT_EQ(Field[RAID_PASSPHRASE_SIZE], 0x5A);
  // A null text, a null output or a null length pointer each fails with EFI_INVALID_PARAMETER.
  EXPECT_EQ(Base64Decode(nullptr, Field, 1, &Length), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Base64Decode("QQ==", nullptr, 1, &Length), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Base64Decode("QQ==", Field, 1, nullptr), EFI_INVALID_PARAMETER);
}

// Max is the largest value the target field can hold; the reader checks against it.
struct NumberCase {
  const char* Text;
  UINT64 Max;
  EFI_STATUS Status;
  UINT64 Value;
};

// Leading spaces are skipped and reading stops at the first non-digit; no digits or a null text
// read as 0 with success. A value above Max, or one overflowing 64 bits, fails instead of being
// cut down. A tab is not skipped, so "\t7" reads no digits and gives 0.
const NumberCase kDecimal[] = {
    {" 42abc", 0xFF, EFI_SUCCESS, 42},
    {"abc", 0xFF, EFI_SUCCESS, 0},
    {nullptr, 0xFF, EFI_SUCCESS, 0},
    {"255", 0xFF, EFI_SUCCESS, 255},
    {"256", 0xFF, EFI_INVALID_PARAMETER, 0},  // never cut to the low byte
    {"4294967295", 0xFFFFFFFF, EFI_SUCCESS, 0xFFFFFFFF},
    {"4294967296", 0xFFFFFFFF, EFI_INVALID_PARAMETER, 0},
    {"18446744073709551615", ~UINT64(0), EFI_SUCCESS, ~UINT64(0)},
    {"18446744073709551616", ~UINT64(0), EFI_INVALID_PARAMETER, 0},
    {"99999999999999999999999", 0xFF, EFI_INVALID_PARAMETER, 0},
    {"\t7", 0xFF, EFI_SUCCESS, 0},  // only spaces are skipped
};

TEST(RaidNumberTest, DecimalChecksTheFieldsMaximum) {
  for (const NumberCase& C : kDecimal) {
    // Value starts at 12345 so that a success which leaves Value untouched fails the check.
    UINT64 Value = 12345;
    EXPECT_EQ(ReadDecimal(C.Text, C.Max, &Value), C.Status) << (C.Text ? C.Text : "(null)");
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(Value, C.Value) << C.Text;
    }
  }
}

TEST(RaidNumberTest, HexadecimalReading) {
  // Leading spaces are skipped, and both 0x and 0X prefixes are accepted with digits in either
  // case.
  EXPECT_EQ(xtoi("  0x00FF"), 255u);
  EXPECT_EQ(xtoi("0XaBc"), 0xABCu);
  EXPECT_EQ(xtoi(nullptr), 0u);
  // Seventeen significant hex digits exceed 64 bits; xtoi answers all ones, while ReadHex rejects
  // the same text below.
  EXPECT_EQ(xtoi("12345678901234567"), ~UINT64(0));  // 17 digits
  EXPECT_EQ(xtoi("00000000000000000001"), 1u);       // leading zeros do not count
  UINT64 Value = 0;
  // ReadHex bounds the value by Max: "10000" is 0x10000, one above 0xFFFF, so it fails.
  EXPECT_EQ(ReadHex("FFFF", 0xFFFF, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0xFFFFu);
  EXPECT_EQ(ReadHex("10000", 0xFFFF, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadHex("12345678901234567", ~UINT64(0), &Value), EFI_INVALID_PARAMETER);
}

TEST(RaidNumberTest, NumberToTextWritesEveryDigit) {
  // The base-2 case needs kNumberTextSize to hold 64 digits and the terminator.
  CHAR8 Buffer[kNumberTextSize];
  EXPECT_STREQ(NumberToText(0, Buffer, 10), "0");
  EXPECT_STREQ(NumberToText(4096, Buffer, 10), "4096");
  EXPECT_STREQ(NumberToText(0xFFFFFFFF, Buffer, 10), "4294967295");
  EXPECT_STREQ(NumberToText(~UINT64(0), Buffer, 10), "18446744073709551615");
  EXPECT_STREQ(NumberToText(0xBEEF, Buffer, 16), "BEEF");
  EXPECT_STREQ(NumberToText(~UINT64(0), Buffer, 2), std::string(64, '1').c_str());
  // Bases 1 and 37 give nullptr, and so does a null buffer.
  EXPECT_EQ(NumberToText(1, Buffer, 1), nullptr);
  EXPECT_EQ(NumberToText(1, Buffer, 37), nullptr);
  EXPECT_EQ(NumberToText(1, nullptr, 10), nullptr);
}

TEST(RaidNumberTest, SmallHelpers) {
  // Only the top set bit is kept: 0xC5 is binary 1100 0101, so the result is 0x80; zero gives
  // zero.
  EXPECT_EQ(HighestBit(0xC5), 0x80u);
  EXPECT_EQ(HighestBit(0), 0u);
  EXPECT_EQ(HighestBit(0x80000001), 0x80000000u);
  // All six C whitespace characters count as blank; the terminator does not.
  for (char C : std::string(" \t\n\v\f\r")) EXPECT_TRUE(IsBlank(C));
  EXPECT_FALSE(IsBlank('x'));
  EXPECT_FALSE(IsBlank('\0'));
}

// Fixture for the text helpers, whose results are released with FreePool.
class RaidTextTest : public RaidConfigTest {};

// Bytes 0x80-0xFF become the code units 0x0080-0x00FF (Latin-1), never
// 0xFF80-0xFFFF; the 8-bit form keeps each unit's low byte.
TEST_F(RaidTextTest, WideTextsZeroExtend) {
  // The bytes 0xE9 and 0xFF would become 0xFFE9 and 0xFFFF if a signed char were sign-extended;
  // the checks below require 0x00E9 and 0x00FF.
  CHAR16* Wide = NarrowToWide("A\xE9\xFF");
  ASSERT_NE(Wide, nullptr);
  EXPECT_EQ(Wide[0], u'A');
  EXPECT_EQ(Wide[1], 0x00E9);
  EXPECT_EQ(Wide[2], 0x00FF);
  EXPECT_EQ(Wide[3], 0);
  // Narrowing keeps each unit's low byte, so the round trip gives back the original bytes.
  CHAR8* Narrow = WideToNarrow(Wide);
  ASSERT_NE(Narrow, nullptr);
  EXPECT_STREQ(Narrow, "A\xE9\xFF");
  CHAR16* Copy = WideDuplicate(Wide);
  EXPECT_EQ(WideCompare(Copy, Wide), 0);
  // The copy is longer than u"A" and shares its first unit, so it compares greater.
  EXPECT_GT(WideCompare(Copy, u"A"), 0);
  FreePool(Copy);
  FreePool(Narrow);
  FreePool(Wide);
  // A null input gives null from all three helpers.
  EXPECT_EQ(NarrowToWide(nullptr), nullptr);
  EXPECT_EQ(WideToNarrow(nullptr), nullptr);
  EXPECT_EQ(WideDuplicate(nullptr), nullptr);
}

}  // namespace

namespace {

using namespace raidconfig;

// Fixture for the key, command and configuration records and their release.
class RaidRecordTest : public RaidConfigTest {};

// A key id is copied within the size it comes with, at most 255 bytes, and
// terminated (a GetKeyID answer need not end inside its buffer).
TEST_F(RaidRecordTest, KeyIdsAreBoundedAndTerminated) {
  RAID_KEY_RECORD* Key = nullptr;
  // At most Size bytes are copied: 13 bytes of "Tessel-Key-01XXXX" give "Tessel-Key-01".
  ASSERT_EQ(NewKeyRecord("Tessel-Key-01XXXX", 13, &Key), EFI_SUCCESS);
  EXPECT_STREQ(Key->KeyID, "Tessel-Key-01");
  WipeAndFree(Key, sizeof *Key);
  const std::string Long(255, 'k');
  // A 255-byte id fits with its terminator at index 255; a Size of 4096 is larger than the text,
  // so the copy stops at the text's own terminator.
  ASSERT_EQ(NewKeyRecord(Long.c_str(), 4096, &Key), EFI_SUCCESS);
  EXPECT_EQ(std::string(Key->KeyID), Long);
  EXPECT_EQ(Key->KeyID[255], '\0');
  WipeAndFree(Key, sizeof *Key);
  Key = nullptr;
  const std::string TooLong(256, 'k');
  // 256 bytes before any terminator exceed the record; the call fails and leaves Key null.
  EXPECT_EQ(NewKeyRecord(TooLong.c_str(), 4096, &Key), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Key, nullptr);
  // The same text with Size 255 is cut at 255 bytes, so it fits.
  EXPECT_EQ(NewKeyRecord(TooLong.c_str(), 255, &Key), EFI_SUCCESS);  // within its size
  WipeAndFree(Key, sizeof *Key);
  EXPECT_EQ(NewKeyRecord(nullptr, 1, &Key), EFI_INVALID_PARAMETER);
}

// Releases free what records own and leave nothing to free twice.
TEST_F(RaidRecordTest, ReleasesLeaveNothingBehind) {
  // A null buffer fails; a buffer with a count of 0 still succeeds.
  EXPECT_EQ(OfflineFree(nullptr, nullptr, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(OfflineFree(nullptr, AllocateZeroArray<RAID_OBJECT_RECORD>(2), 0), EFI_SUCCESS);
  RAID_CONFIG Config{};
  // An empty configuration and a null pointer are both accepted.
  FreeRaidConfig(&Config, kFreeAll);
  FreeRaidConfig(nullptr, kFreeAll);
  // One command owning an object with a name and a disk-id list, plus an OID array, and a key:
  // kFreeAll must release each of them.
  Config.CommandCount = 1;
  Config.Commands = AllocateZeroArray<RAID_MGMT_COMMAND>(1);
  RAID_COMMAND_OBJECT* Object = NewCommandObject(CommandObjectKind::Record);
  Object->Record.ObjectType = RAID_OBJECT_VD;
  Object->Record.Name.Set(AsciiToUnicodeDup("Virtual Disk 0"));
  UINT32* Ids = AllocateZeroArray<UINT32>(2);
  Object->Record.Vd.PDs.Set(Ids);
  Object->Record.Vd.PDCount = 2;
  Config.Commands[0].Object = Object;
  Config.Commands[0].Oids = AllocateZeroArray<UINT32>(1);
  Config.Commands[0].OidCount = 1;
  Config.Key = static_cast<RAID_KEY_RECORD*>(AllocateZeroPool(sizeof(RAID_KEY_RECORD)));
  // The release resets Commands, CommandCount and Key, which is why the second call below has
  // nothing left to free.
  FreeRaidConfig(&Config, kFreeAll);
  EXPECT_EQ(Config.Commands, nullptr);
  EXPECT_EQ(Config.CommandCount, 0u);
  EXPECT_EQ(Config.Key, nullptr);
  FreeRaidConfig(&Config, kFreeAll);  // again: nothing left to free
}

}  // namespace
