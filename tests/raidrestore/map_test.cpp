// The disk map of the restore: the first pass by place, the second pass onto
// free disks that fit, and the PCI check in front of them.
#include <gtest/gtest.h>

#include <vector>

#include "drivers/arraykeeper/restore.h"
#include "support/pool.h"
#include "tests/raidrestore/restore_test.h"

namespace {

using namespace raidconfig;

// Sizes are in MiB, so one TB is 1,000,000; the two protocol values only need to differ, so the
// protocol case can fail.
constexpr UINT64 kTB = 1000000;  // MiB
constexpr UINT32 kSas = 0x20, kSata = 0x10;

// Aggregate order is Id, Enclosure, Slot, Port, Size, Attributes, Protocol, SecureState, so {7, 0,
// 9, 0, 4 * kTB} is disk 7 at enclosure 0, slot 9, port 0, with 4 TB; omitted fields keep the
// defaults: port 0, 1 TB, no attributes, SAS, secure state 0.
struct Disk {
  UINT32 Id;
  UINT32 Enclosure;
  UINT8 Slot;
  UINT8 Port = 0;
  UINT64 Size = kTB;
  UINT8 Attributes = 0;
  UINT32 Protocol = kSas;
  UINT32 SecureState = 0;
};

RAID_OBJECT_RECORD DiskRecord(const Disk& D) {
  // The record is zeroed first, so every field that Disk does not set reads as 0.
  RAID_OBJECT_RECORD R{};
  R.ObjectType = RAID_OBJECT_PD;
  R.ObjectID = D.Id;
  R.Pd.EnclosureObjectID = D.Enclosure;
  R.Pd.Slot = D.Slot;
  R.Pd.Port = D.Port;
  R.Pd.Size = D.Size;
  R.Pd.Attributes = D.Attributes;
  R.Pd.Protocol = D.Protocol;
  R.Pd.SecureState = D.SecureState;
  return R;
}

// The map of Stored onto Live: per stored disk the live ObjectID, or -1.
std::vector<int> Map(const std::vector<Disk>& Live, const std::vector<Disk>& Stored) {
  std::vector<RAID_OBJECT_RECORD> L, S;
  for (const Disk& D : Live) L.push_back(DiskRecord(D));
  for (const Disk& D : Stored) S.push_back(DiskRecord(D));
  RAID_CONFIG C{};
  C.PDCount = UINT32(S.size());
  C.PDs = S.data();
  // Each entry starts at 0, which means no live disk; MapPDsRestoreToCurrent fills only the stored
  // disks it maps.
  std::vector<UINT32> Entries(S.size(), 0);
  EXPECT_EQ(MapPDsRestoreToCurrent(L.data(), UINT32(L.size()), &C, Entries.data()), EFI_SUCCESS);
  std::vector<int> Out;
  // An entry holds the live ObjectID plus one, so that ObjectID 0 is distinct from no map: entry 9
  // gives 8, entry 1 gives 0, and entry 0 gives -1.
  for (UINT32 E : Entries) Out.push_back(E == 0 ? -1 : int(E - 1));
  return Out;
}

// Both are attribute bits stored in Disk.Attributes.
constexpr UINT8 SSD = RAID_PD_ATTR_SSD, FDE = RAID_PD_ATTR_FDE;

TEST(RestoreDiskMap, FirstPassByPlaceThenFreeDisksThatFit) {
  struct Case {
    const char* What;
    std::vector<Disk> Live, Stored;
    std::vector<int> Expected;
  };
  const Case Cases[] = {
      {"the disk at the same place wins over a larger free disk earlier in the array",
       {{7, 0, 9, 0, 4 * kTB}, {8, 1, 3, 0, kTB}},
       {{0, 1, 3, 0, kTB}},
       {8}},
      {"ObjectID 0 is mapped (entry 1)", {{0, 1, 3}}, {{5, 1, 3}}, {0}},
      {"the place needs enclosure, slot and port",
       {{1, 1, 3, 1}, {2, 2, 3}, {3, 1, 4}},
       {{0, 1, 3, 0}},
       {1}},
      {"a stored FDE disk never maps to a disk without FDE",
       {{1, 1, 3, 0, kTB}, {2, 1, 4, 0, kTB}},
       {{0, 1, 3, 0, kTB, FDE}},
       {-1}},
      {"a stored non-FDE disk may map to an FDE disk", {{1, 1, 3, 0, kTB, FDE}}, {{0, 1, 3}}, {1}},
      {"a stored FDE disk finds an FDE disk in the free pass",
       {{1, 1, 3, 0, kTB}, {2, 1, 4, 0, kTB, FDE}},
       {{0, 1, 3, 0, kTB, FDE}},
       {2}},
      {"a stored SSD never maps to a live HDD of any size",
       {{1, 1, 3, 0, 8 * kTB}, {2, 1, 4, 0, 9 * kTB}},
       {{0, 1, 3, 0, kTB, SSD}},
       {-1}},
      {"a 2 TB stored disk never maps to a 1 TB live disk",
       {{1, 1, 3, 0, kTB}},
       {{0, 1, 3, 0, 2 * kTB}},
       {-1}},
      {"the protocol must be the same", {{1, 1, 3, 0, kTB, 0, kSata}}, {{0, 1, 3}}, {-1}},
      {"two disks failing the place pass get two different free disks",
       {{10, 2, 0}, {11, 2, 1}, {12, 2, 2}},
       {{0, 1, 0}, {1, 1, 1}},
       {10, 11}},
      {"the free pass skips a disk the place pass took",
       {{10, 1, 1}, {11, 1, 5}},
       {{0, 1, 9}, {1, 1, 1}},
       {11, 10}},
      {"more stored disks than live ones stay unmapped",
       {{10, 1, 0}},
       {{0, 1, 0}, {1, 1, 1}},
       {10, -1}},
      {"a foreign live disk is mapped like any other",
       {{4, 1, 3, 0, kTB, 0, kSas, 4}},
       {{0, 1, 3}},
       {4}},
  };
  // Each case builds fresh record arrays, so no mapping carries over between cases, and the
  // message names the failing case.
  for (const Case& C : Cases) EXPECT_EQ(Map(C.Live, C.Stored), C.Expected) << C.What;
}

TEST(RestoreDiskMap, PlacePassDoesNotLookAtEarlierEntries) {
  // Two stored disks at the same place both take the live disk there.
  EXPECT_EQ(Map({{4, 1, 3}}, {{0, 1, 3}, {1, 1, 3}}), (std::vector<int>{4, 4}));
}

class RestoreValidateTest : public RaidRestoreTest {};

TEST_F(RestoreValidateTest, AnyOfTheFourPciIdsDifferingRefusesWithoutMap) {
  struct Case {
    const char* What;
    void (*Edit)(RAID_ADAPTER_FIELDS&);
  };
  const Case Cases[] = {
      {"DeviceID", [](RAID_ADAPTER_FIELDS& F) { F.DeviceID ^= 1; }},
      {"SubdeviceID", [](RAID_ADAPTER_FIELDS& F) { F.SubdeviceID ^= 1; }},
      {"VendorID", [](RAID_ADAPTER_FIELDS& F) { F.VendorID ^= 1; }},
      {"SubvendorID", [](RAID_ADAPTER_FIELDS& F) { F.SubvendorID ^= 1; }},
  };
  // Both records start zeroed and Stored is recopied from Live in each case, so only the one field
  // the case flips differs.
  RAID_OBJECT_RECORD Live{}, Stored{};
  RAID_OBJECT_RECORD Pd = DiskRecord({0, 1, 0});
  RAID_CONFIG C{};
  C.Adapter = &Stored;
  C.PDs = &Pd;
  C.PDCount = 1;
  for (const Case& K : Cases) {
    Stored.Adapter = Live.Adapter;
    K.Edit(Stored.Adapter);
    // This is a non-null value, so the test can tell that the refusal writes nullptr instead of
    // leaving Map as it was.
    UINT32* Map = reinterpret_cast<UINT32*>(1);
    EXPECT_EQ(ValidateRestore(&Live, &Pd, 1, &C, &Map), EFI_UNSUPPORTED) << K.What;
    EXPECT_EQ(Map, nullptr) << K.What;
  }
}

TEST_F(RestoreValidateTest, MapOnlyWithLiveAndStoredDisks) {
  RAID_OBJECT_RECORD Live{}, Stored{};
  RAID_OBJECT_RECORD Pd = DiskRecord({3, 1, 0});
  RAID_CONFIG C{};
  C.Adapter = &Stored;
  UINT32* Map = nullptr;
  // No stored disks, then no live disks: no map.
  EXPECT_EQ(ValidateRestore(&Live, &Pd, 1, &C, &Map), EFI_SUCCESS);
  EXPECT_EQ(Map, nullptr);
  C.PDs = &Pd;
  C.PDCount = 1;
  EXPECT_EQ(ValidateRestore(&Live, nullptr, 0, &C, &Map), EFI_SUCCESS);
  EXPECT_EQ(Map, nullptr);
  ASSERT_EQ(ValidateRestore(&Live, &Pd, 1, &C, &Map), EFI_SUCCESS);
  ASSERT_NE(Map, nullptr);
  // Stored disk 3 sits at the same place as live disk 3, so its entry is 3 + 1.
  EXPECT_EQ(Map[0], 4u);
  // The map comes from the pool and belongs to the caller, who must free it.
  FreePool(Map);
  // No memory for the map.
  Sim.Pool().FailAt(1);
  EXPECT_EQ(ValidateRestore(&Live, &Pd, 1, &C, &Map), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Map, nullptr);
}

}  // namespace
