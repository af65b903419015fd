// The records exchanged with the RAID management service: record counts from
// sizes, mode bytes, the shared patrol-read byte, loose disks, and pointers
// at unaligned offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "include/raid_mgmt.h"

namespace {

TEST(RaidRecords, RecordCountIsSizeOverFiveTwelve) {
  struct Case {
    UINT32 Size;
    UINT32 Records;
  };
  for (const Case& C : {Case{0, 0}, Case{511, 0}, Case{512, 1}, Case{1023, 1}, Case{1536, 3},
                        Case{0xFFFFFFFF, 0x7FFFFF}}) {
    EXPECT_EQ(RaidRecordCount(C.Size), C.Records) << C.Size;
  }
}

TEST(RaidRecords, ModeByteZeroIsAbsentAndEightyIsValueZero) {
  EXPECT_FALSE(RaidModePresent(0x00));
  EXPECT_TRUE(RaidModePresent(0x80));
  EXPECT_EQ(RaidModeValue(0x80), 0);
  EXPECT_EQ(RaidModeByte(0), 0x80);
  EXPECT_EQ(RaidModeByte(2), 0x82);
  EXPECT_EQ(RaidModeValue(0x83), 3);
}

TEST(RaidRecords, PatrolReadC8IsAutoWithCorrectUnconfiguredAreas) {
  constexpr UINT8 Byte = 0xC8;
  EXPECT_TRUE(RaidModePresent(Byte));
  EXPECT_EQ(Byte & RAID_PATROL_READ_VALUE_MASK, RAID_PATROL_READ_AUTO);
  EXPECT_NE(Byte & RAID_PATROL_READ_CORRECT_UNCONFIGURED, 0);
  // 0x88 differs only in the flag: the same patrol-read value.
  EXPECT_EQ(0x88 & RAID_PATROL_READ_VALUE_MASK, Byte & RAID_PATROL_READ_VALUE_MASK);
}

TEST(RaidRecords, PackedWordsSplitAsTheirBitsSay) {
  EXPECT_EQ(RaidRateValue(RaidRateByte(true, 127)), 127);
  EXPECT_EQ(RaidRateByte(true, 30), 61);
  EXPECT_EQ(RaidRateByte(false, 30) & RAID_RATE_EDITABLE, 0);
  EXPECT_EQ(RaidAdapterIndex(0x7), 3u);
  EXPECT_EQ(RaidEnclosurePort(0x0B), 5);
}

TEST(RaidRecords, LooseDiskCarriesAllOnesAsEnclosureDeviceId) {
  RAID_OBJECT_RECORD R{};
  R.ObjectType = RAID_OBJECT_PD;
  R.Pd.EnclosureDeviceID = RAID_NO_ENCLOSURE;
  UINT8 Bytes[512];
  std::memcpy(Bytes, &R, sizeof(R));
  EXPECT_EQ(Bytes[72], 0xFF);
  EXPECT_EQ(Bytes[75], 0xFF);
  EXPECT_EQ(Bytes[71], 0x00);
  EXPECT_EQ(Bytes[76], 0x00);
}

// The FQDD at byte 20 and the rate names at 428 + 9 n sit at unaligned
// addresses even in an aligned record; a record copied to an odd address
// reads them back the same.
TEST(RaidRecords, PointersAtUnalignedOffsetsReadAndWriteThroughBytes) {
  std::vector<UINT8> Storage(sizeof(RAID_OBJECT_RECORD) + 1);
  auto* R = reinterpret_cast<RAID_OBJECT_RECORD*>(Storage.data() + 1);  // odd address
  static const CHAR16 Fqdd[] = u"RAID.Integrated.1-1";
  static const CHAR16 Rates[RAID_RATE_COUNT][8] = {u"R0", u"R1", u"R2", u"R3",
                                                   u"R4", u"R5", u"R6", u"R7"};
  R->FQDD.Set(const_cast<CHAR16*>(Fqdd));
  for (UINT32 I = 0; I < RAID_RATE_COUNT; ++I) {
    R->Adapter.Rates[I].Name.Set(const_cast<CHAR16*>(Rates[I]));
    R->Adapter.Rates[I].EditableAndValue = RaidRateByte(true, UINT8(I));
  }
  const UINT8* Base = Storage.data() + 1;
  auto At = [&](size_t Offset) {
    UINT64 Value;
    std::memcpy(&Value, Base + Offset, sizeof(Value));
    return Value;
  };
  EXPECT_EQ(At(20), reinterpret_cast<UINT64>(Fqdd));
  for (UINT32 I = 0; I < RAID_RATE_COUNT; ++I) {
    EXPECT_EQ(At(428 + 9 * I), reinterpret_cast<UINT64>(Rates[I])) << I;
    EXPECT_EQ(Base[436 + 9 * I], RaidRateByte(true, UINT8(I))) << I;
    EXPECT_EQ(R->Adapter.Rates[I].Name.Get(), Rates[I]);
  }
  EXPECT_EQ(R->FQDD.Get(), Fqdd);
  // The neighbours of the FQDD pointer are untouched.
  EXPECT_EQ(R->ObjVersion, 0u);
  EXPECT_EQ(Base[28], 0);
}

TEST(RaidRecords, KeyRecordsPlaceThePassPhrases) {
  RAID_REKEY_RECORD R{};
  R.Old.Passphrase[0] = 0xAB;
  R.New.SecurityMode = RAID_KEY_MODE_ZQM;
  UINT8 Bytes[sizeof(R)];
  std::memcpy(Bytes, &R, sizeof(R));
  EXPECT_EQ(Bytes[548], 0xAB);
  EXPECT_EQ(Bytes[289], 2);
  EXPECT_EQ(Bytes[290], 0);
}

}  // namespace
