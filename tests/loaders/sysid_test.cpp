// GetSystemId and the SMBIOS reader on tables the simulated machine
// publishes, well-formed and not.
#include "apps/sysflash/loaders/sysid.h"

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "sim/smbios.h"
#include "support/pool.h"
#include "tests/loaders/loader_test.h"

namespace {

// InstallRaw puts the entry point at the start of the mapped memory and the table 32 bytes in. The
// entry point must fit in those bytes, which the assertion below checks.
constexpr UINTN kTableOffset = 32;

class SysIdTest : public LoaderTest {
 protected:
  // GetSystemId gets a null first argument and the global system table.
  EFI_STATUS Read(UINT16* Id) { return GetSystemId(nullptr, gST, Id); }

  // Installs Table (bytes as given) with a 2.1 entry point for it, which
  // Patch may change (its checksums are not what is tested).
  void InstallRaw(const std::vector<UINT8>& Table,
                  const std::function<void(std::vector<UINT8>&)>& Patch = {}, UINT16 Count = 0) {
    // The table's address is stored in the entry point as 32 bits, which is why it lives in mapped
    // low memory.
    std::shared_ptr<sim::LowMemory> Memory = sim::LowMemory::Map(kTableOffset + Table.size());
    ASSERT_NE(Memory, nullptr);
    UINT8* Base = Memory->Data();
    // An empty table copies nothing, which keeps a possibly null data() pointer away from memcpy.
    if (!Table.empty()) std::memcpy(Base + kTableOffset, Table.data(), Table.size());
    sim::SmbiosBuilder Builder;
    std::vector<UINT8> Entry =
        Builder.BuildEntryPoint(Table, UINT32(uintptr_t(Base + kTableOffset)));
    Entry[0x1C] = UINT8(Count);  // structures to walk at most
    Entry[0x1D] = UINT8(Count >> 8);
    // Patch runs after the count is written, so it may override any byte, length or count
    // included. Nothing recomputes checksums afterwards.
    if (Patch) Patch(Entry);
    // A longer entry point would overlap the table copied at kTableOffset.
    ASSERT_LE(Entry.size(), kTableOffset);
    std::memcpy(Base, Entry.data(), Entry.size());
    // The mapping is handed over together with the table pointer, so the memory stays mapped while
    // the table is installed.
    ASSERT_EQ(Sim.Config().InstallOwned(gEfiSmbiosTableGuid, Base, std::move(Memory)), EFI_SUCCESS);
  }
};

// A structure: header, formatted bytes after it, string set.
std::vector<UINT8> Structure(UINT8 Type, UINT16 Handle, std::vector<UINT8> Formatted,
                             std::vector<UINT8> Strings = {0, 0}) {
  // Byte 1 is the formatted length: 4 header bytes plus Formatted. The handle is stored low byte
  // first. The default string set {0, 0} is the empty set's double NUL. For example,
  // Structure(0xD0, 1, kIdArea) is 4 + 6 + 2 = 12 bytes.
  std::vector<UINT8> S = {Type, UINT8(4 + Formatted.size()), UINT8(Handle), UINT8(Handle >> 8)};
  S.insert(S.end(), Formatted.begin(), Formatted.end());
  S.insert(S.end(), Strings.begin(), Strings.end());
  return S;
}

std::vector<UINT8> Join(std::initializer_list<std::vector<UINT8>> Parts) {
  std::vector<UINT8> Out;
  for (const auto& P : Parts) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

// These bytes follow the 4-byte header, so offsets 8 and 9 hold 0x35 and 0x02. Read low byte
// first, that is the word 0x235.
const std::vector<UINT8> kIdArea = {0x01, 0x02, 0x03, 0x04, 0x35, 0x02};  // offsets 4 to 9

TEST_F(SysIdTest, ReadsTheWordAtOffsetEightOfTheFirstType208) {
  sim::SmbiosBuilder Smbios;
  Smbios.AddBiosInformation("Tessel", "1.0", "01/02/2025");
  sim::SmbiosBuilder::SystemInformation System;
  System.Manufacturer = "Tessel Labs";
  System.ProductName = "Board";
  Smbios.AddSystemInformation(System);
  Smbios.AddOem(0xD0, kIdArea, {"vendor string"});
  // The second type 208 would give 0x9999. Only the first is read, and the structures before it,
  // strings included, are walked past.
  Smbios.AddOem(0xD0, {0, 0, 0, 0, 0x99, 0x99}, {});
  ASSERT_EQ(Smbios.Install(Sim.Config()), EFI_SUCCESS);
  UINT16 Id = 0;
  ASSERT_EQ(Read(&Id), EFI_SUCCESS);
  EXPECT_EQ(Id, 0x235);
}

TEST_F(SysIdTest, NoTableOrNoStructure) {
  UINT16 Id = 0x1111;
  // The value 0x1111 shows which failures leave the caller's Id untouched.
  EXPECT_EQ(Read(&Id), kSmbiosNoTable);  // no SMBIOS table at all
  // Only the 3.x entry point: the reader does not know it.
  static UINT8 Smbios3[24] = {'_', 'S', 'M', '3', '_'};
  ASSERT_EQ(Sim.Config().Install(&gEfiSmbios3TableGuid, Smbios3), EFI_SUCCESS);
  EXPECT_EQ(Read(&Id), kSmbiosNoTable);
  sim::SmbiosBuilder Smbios;
  Smbios.AddBiosInformation("Tessel", "1.0", "01/02/2025");
  Smbios.AddOem(0xD1, kIdArea, {});
  ASSERT_EQ(Smbios.Install(Sim.Config()), EFI_SUCCESS);
  EXPECT_EQ(Read(&Id), kSmbiosNoStructure);
  EXPECT_EQ(Id, 0x1111);
  // A null Id or a null system table is rejected before any table is looked at.
  EXPECT_EQ(GetSystemId(nullptr, gST, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetSystemId(nullptr, nullptr, &Id), EFI_INVALID_PARAMETER);
}

TEST_F(SysIdTest, AShortType208FromTheBuilder) {
  // The machine's own table with a type 208 whose formatted area stops at
  // offset 8: the id's second byte is the string set's first NUL, which is
  // not read.
  sim::SmbiosBuilder Smbios;
  Smbios.AddBiosInformation("Tessel", "1.0", "01/02/2025");
  Smbios.AddRaw({0xD0, 0x09, 0x10, 0x00, 0x01, 0x02, 0x03, 0x04, 0x35, 0x00, 0x00});
  Smbios.AddOem(0xD0, kIdArea, {});
  ASSERT_EQ(Smbios.Install(Sim.Config()), EFI_SUCCESS);
  UINT16 Id = 0;
  // The reader stops at the first type 208 and reports no structure when it is too short, without
  // moving on to the good one after it.
  EXPECT_EQ(Read(&Id), kSmbiosNoStructure);
  EXPECT_EQ(Id, 0);
}

// Count goes into the entry point's structure count at bytes 0x1C and 0x1D, and Id is the value
// expected after Read.
struct TableCase {
  const char* Name;
  std::vector<UINT8> Table;
  UINT16 Count;
  EFI_STATUS Status;
  UINT16 Id;
};

TEST_F(SysIdTest, MalformedTables) {
  const std::vector<UINT8> Good = Structure(0xD0, 1, kIdArea);
  const std::vector<UINT8> Bios = Structure(0, 0, {1, 2, 3}, {'a', 0, 0});
  // A formatted length of 2 is below the 4-byte header, and 0x40 runs past a 10-byte table; either
  // ends the walk. A count of 2 stops before the third structure. A 208 found before a broken
  // structure still succeeds.
  const TableCase Cases[] = {
      {"well formed", Join({Bios, Good}), 2, EFI_SUCCESS, 0x235},
      {"a type 208 one byte short of the id", Structure(0xD0, 1, {1, 2, 3, 4, 0x35}), 1,
       kSmbiosNoStructure, 0},
      {"a type 208 with only its header", Structure(0xD0, 1, {}), 1, kSmbiosNoStructure, 0},
      {"a short 208 first, a good one after", Join({Structure(0xD0, 1, {1}), Good}), 2,
       kSmbiosNoStructure, 0},
      {"a formatted length below the header ends the walk",
       Join({{0x01, 0x02, 0x00, 0x00, 0x00, 0x00}, Good}), 2, kSmbiosNoStructure, 0},
      {"a formatted length beyond the table",
       {0xD0, 0x40, 0x01, 0x00, 1, 2, 3, 4, 0x35, 2},
       1,
       kSmbiosNoStructure,
       0},
      {"a missing double NUL ends the table", Join({Bios, {0xD0, 10, 1, 0}, kIdArea, {'x', 0}}), 2,
       kSmbiosNoStructure, 0},
      {"the string set runs to the end of the table", Join({Bios, {0x02, 4, 2, 0, 'a', 'b', 'c'}}),
       3, kSmbiosNoStructure, 0},
      {"a 208 before an unterminated structure is found",
       Join({Good, {0x02, 4, 2, 0, 'a', 'b', 'c'}}), 2, EFI_SUCCESS, 0x235},
      {"the count stops the walk first", Join({Bios, Bios, Good}), 2, kSmbiosNoStructure, 0},
      {"a header cut by the table's end", Join({Bios, {0xD0, 10}}), 2, kSmbiosNoStructure, 0},
      {"an empty table", {}, 1, kSmbiosNoStructure, 0},
      {"strings in a 208", Structure(0xD0, 1, kIdArea, {'s', '1', 0, 's', '2', 0, 0}), 1,
       EFI_SUCCESS, 0x235},
  };
  for (const TableCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    InstallRaw(Case.Table, {}, Case.Count);
    UINT16 Id = 0;
    EXPECT_EQ(Read(&Id), Case.Status);
    // Every failing case leaves Id at 0, so a failed read writes nothing.
    EXPECT_EQ(Id, Case.Id);
  }
}

TEST_F(SysIdTest, TheTableLengthBoundsTheWalk) {
  std::vector<UINT8> Table = Join({Structure(0, 0, {1, 2, 3}), Structure(0xD0, 1, kIdArea)});
  // The two structures are 9 and 12 bytes. A table length of 20 cuts off the 208's final NUL, so
  // it cannot be measured and the walk finds nothing.
  UINT16 Shorter = UINT16(Table.size() - 1);
  InstallRaw(
      Table,
      [&](std::vector<UINT8>& Entry) {
        Entry[0x16] = UINT8(Shorter);
        Entry[0x17] = UINT8(Shorter >> 8);
      },
      2);
  UINT16 Id = 0;
  EXPECT_EQ(Read(&Id), kSmbiosNoStructure);
}

struct EntryCase {
  const char* Name;
  UINTN Offset;
  UINT8 Value;
};

TEST_F(SysIdTest, BadEntryPoints) {
  // Bytes 0 and 3 are in the anchor. The length byte at 5 must reach past the count at 0x1C and
  // 0x1D, so 0x1D or 0 is refused while 0x1E passes.
  const EntryCase Cases[] = {
      {"anchor", 0, 'X'},
      {"anchor's last byte", 3, '-'},
      {"length byte below the table fields", 5, 0x1D},
      {"length byte zero", 5, 0},
  };
  for (const EntryCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    InstallRaw(
        Structure(0xD0, 1, kIdArea),
        [&](std::vector<UINT8>& Entry) { Entry[Case.Offset] = Case.Value; }, 1);
    UINT16 Id = 0;
    EXPECT_EQ(Read(&Id), kSmbiosNoStructure);
  }
  // A short length byte that still covers the table fields is accepted.
  InstallRaw(
      Structure(0xD0, 1, kIdArea), [](std::vector<UINT8>& Entry) { Entry[5] = 0x1E; }, 1);
  UINT16 Id = 0;
  EXPECT_EQ(Read(&Id), EFI_SUCCESS);
  EXPECT_EQ(Id, 0x235);
}

TEST_F(SysIdTest, ThePoolRunningOut) {
  InstallRaw(Structure(0xD0, 1, kIdArea), {}, 1);
  UINT16 Id = 0;
  // FailAt counts allocations from this call, and each failure hits only one allocation: the third
  // read succeeds without a reset.
  Sim.Pool().FailAt(1);  // the entry point's copy
  EXPECT_EQ(Read(&Id), EFI_OUT_OF_RESOURCES);
  Sim.Pool().FailAt(2);  // the structure's copy
  // A failed copy of the structure reports EFI_BUFFER_TOO_SMALL and leaves Id unwritten.
  EXPECT_EQ(Read(&Id), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Id, 0);
  EXPECT_EQ(Read(&Id), EFI_SUCCESS);
}

TEST_F(SysIdTest, FindWalksOnFromAPosition) {
  std::vector<UINT8> First = Structure(0xD0, 7, kIdArea);
  std::vector<UINT8> Second = Structure(0xD0, 9, {0, 0, 0, 0, 0x10, 0x20}, {'z', 0, 0});
  InstallRaw(Join({Structure(1, 3, {1}), First, Second}), {}, 3);
  SmbiosReader Reader;
  ASSERT_EQ(InitSmbiosTable(nullptr, gST, &Reader), EFI_SUCCESS);
  UINT8* Found = nullptr;
  UINTN Length = 0;
  // kSmbiosFromStart starts the search at the table's first structure.
  UINT16 Position = kSmbiosFromStart;
  ASSERT_EQ(FindSmbiosStructure(&Reader, 0xD0, kSmbiosAnyHandle, &Found, &Length, &Position),
            EFI_SUCCESS);
  EXPECT_EQ(Length, First.size());
  EXPECT_EQ(std::vector<UINT8>(Found, Found + Length), First);
  // The leading type 1 structure is 4 + 1 + 2 = 7 bytes. Position is therefore the offset just
  // past First, where Second begins.
  EXPECT_EQ(Position, 7u + First.size());
  // Each found structure is a pool copy that the caller frees.
  FreePool(Found);
  // On from there.
  ASSERT_EQ(FindSmbiosStructure(&Reader, 0xD0, kSmbiosAnyHandle, &Found, &Length, &Position),
            EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINT8>(Found, Found + Length), Second);
  FreePool(Found);
  ASSERT_EQ(FindSmbiosStructure(&Reader, 0xD0, kSmbiosAnyHandle, &Found, &Length, &Position),
            kSmbiosNoStructure);
  EXPECT_EQ(Found, nullptr);
  // When nothing more is found, Found is nulled and Position goes back to kSmbiosFromStart.
  EXPECT_EQ(Position, kSmbiosFromStart);
  // By handle, from the start whatever the position.
  Position = 100;
  // A search by handle starts from the table's start and ignores Position's value of 100.
  ASSERT_EQ(FindSmbiosStructure(&Reader, 0xD0, 9, &Found, &Length, &Position), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINT8>(Found, Found + Length), Second);
  FreePool(Found);
  EXPECT_EQ(FindSmbiosStructure(&Reader, 0xD0, 8, &Found, &Length, &Position), kSmbiosNoStructure);
}

struct LengthCase {
  std::vector<UINT8> Bytes;
  UINTN Available;
  UINTN Length;
};

TEST_F(SysIdTest, StructureLengths) {
  // A length counts the formatted area plus the string set through its double NUL, all within
  // Available. For example, {1, 5, ...} is 5 formatted bytes plus "ab", NUL, "c", NUL, NUL, which
  // gives 11. Any case that cannot be measured gives 0.
  const LengthCase Cases[] = {
      {{1, 4, 0, 0, 0, 0}, 6, 6},
      {{1, 4, 0, 0, 'a', 0, 0}, 7, 7},
      {{1, 5, 0, 0, 0, 'a', 'b', 0, 'c', 0, 0}, 11, 11},
      {{1, 4, 0, 0, 'a', 0, 0}, 6, 0},  // the double NUL lies beyond
      {{1, 3, 0, 0, 0, 0}, 6, 0},       // formatted length below the header
      {{1, 8, 0, 0, 0, 0}, 6, 0},       // formatted area beyond
      {{1, 4, 0}, 3, 0},                // no whole header
      {{1, 4, 0, 0}, 4, 0},             // no string set
  };
  for (const LengthCase& Case : Cases) {
    EXPECT_EQ(GetSmbiosStructureLength(Case.Bytes.data(), Case.Available), Case.Length);
  }
}

}  // namespace
