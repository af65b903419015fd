// The configuration table and the SMBIOS builder that installs into it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/config_table.h"
#include "sim/events.h"
#include "sim/smbios.h"
#include "sim/testing/machine_test.h"

namespace sim {
namespace {

// Two GUIDs that differ in their first field and last byte serve as distinct table keys.
constexpr EFI_GUID kA = {0xA, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr EFI_GUID kB = {0xB, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};

TEST(ConfigTablesTest, AddReplaceDeleteKeepTheSystemTableInStep) {
  EFI_SYSTEM_TABLE St{};
  EFI_BOOT_SERVICES Bs{};
  EFI_RUNTIME_SERVICES Rt{};
  ConfigTables Config;
  // InstallServices ties Config to this system table, so every Install must show up in
  // St.NumberOfTableEntries and St.ConfigurationTable.
  Config.InstallServices(St, Bs, Rt);
  int TableA1 = 0, TableA2 = 0, TableB = 0;
  struct Case {
    const char* Name;
    const EFI_GUID* Guid;
    VOID* Table;
    EFI_STATUS Expected;
    std::vector<std::pair<EFI_GUID, VOID*>> After;
  };
  // The cases run in sequence on one table, and After lists the entries in slot order. Replacing A
  // keeps A's slot ahead of B. Deleting A moves B down to slot 0. A second delete gives
  // EFI_NOT_FOUND and a NULL GUID gives EFI_INVALID_PARAMETER, and both leave the entries as they
  // were.
  const Case kCases[] = {
      {"add A", &kA, &TableA1, EFI_SUCCESS, {{kA, &TableA1}}},
      {"add B", &kB, &TableB, EFI_SUCCESS, {{kA, &TableA1}, {kB, &TableB}}},
      {"replace A", &kA, &TableA2, EFI_SUCCESS, {{kA, &TableA2}, {kB, &TableB}}},
      {"delete A", &kA, nullptr, EFI_SUCCESS, {{kB, &TableB}}},
      {"delete A again", &kA, nullptr, EFI_NOT_FOUND, {{kB, &TableB}}},
      {"NULL GUID", nullptr, &TableA1, EFI_INVALID_PARAMETER, {{kB, &TableB}}},
      {"delete B", &kB, nullptr, EFI_SUCCESS, {}},
  };
  for (const Case& C : kCases) {
    EXPECT_EQ(Config.Install(C.Guid, C.Table), C.Expected) << C.Name;
    // This is ASSERT rather than EXPECT so the index loop below never reads past the entries when
    // the count is wrong.
    ASSERT_EQ(St.NumberOfTableEntries, C.After.size()) << C.Name;
    for (size_t I = 0; I < C.After.size(); ++I) {
      EXPECT_TRUE(St.ConfigurationTable[I].VendorGuid == C.After[I].first) << C.Name;
      EXPECT_EQ(St.ConfigurationTable[I].VendorTable, C.After[I].second) << C.Name;
    }
  }
  // Once the last entry is deleted, the system table's array pointer is null rather than pointing
  // at an empty array.
  EXPECT_EQ(St.ConfigurationTable, nullptr);
}

// CountNotify counts how many times the event fired, through the int passed as its context.
VOID EFIAPI CountNotify(EFI_EVENT Event, VOID* Context) {
  (void)Event;
  ++*static_cast<int*>(Context);
}

TEST(ConfigTablesTest, ChangesSignalTheGroupOfTheTableGuid) {
  VirtualClock Clock;
  EventSystem Events(Clock);
  ConfigTables Config(&Events);
  int Heard = 0;
  EFI_EVENT Listener;
  // The listener joins the event group named by kA. Installing under kB must not signal it. Adding
  // and deleting kA each signal once, making 2, and the failed delete adds nothing.
  ASSERT_EQ(
      Events.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &Heard, &kA, &Listener),
      EFI_SUCCESS);
  int Table = 0;
  ASSERT_EQ(Config.Install(&kB, &Table), EFI_SUCCESS);
  EXPECT_EQ(Heard, 0);
  ASSERT_EQ(Config.Install(&kA, &Table), EFI_SUCCESS);
  ASSERT_EQ(Config.Install(&kA, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Heard, 2);
  EXPECT_EQ(Config.Install(&kA, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Heard, 2);
  EXPECT_EQ(Events.CloseEvent(Listener), EFI_SUCCESS);
}

// InstallOwned keeps the shared_ptr alive as long as its entry. Once the test drops its own
// references, replacing kA releases the first owner and deleting kA releases the second, which the
// weak_ptrs observe.
TEST(ConfigTablesTest, OwnedMemoryLivesAsLongAsItsEntry) {
  ConfigTables Config;
  auto First = std::make_shared<int>(1);
  auto Second = std::make_shared<int>(2);
  std::weak_ptr<int> FirstAlive = First, SecondAlive = Second;
  ASSERT_EQ(Config.InstallOwned(kA, First.get(), First), EFI_SUCCESS);
  ASSERT_EQ(Config.InstallOwned(kA, Second.get(), Second), EFI_SUCCESS);
  First.reset();
  Second.reset();
  EXPECT_TRUE(FirstAlive.expired()) << "replaced: its memory goes";
  EXPECT_FALSE(SecondAlive.expired());
  EXPECT_EQ(Config.Find(kA), SecondAlive.lock().get());
  ASSERT_EQ(Config.Install(&kA, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(SecondAlive.expired());
}

// --- SMBIOS -----------------------------------------------------------------------------

struct ParsedStructure {
  UINT8 Type;
  UINT8 Length;
  UINT16 Handle;
  // Formatted points at the structure's type byte, so offsets such as Formatted[4] count from the
  // start of its header.
  const UINT8* Formatted;
  std::vector<std::string> Strings;
};

// Walks a structure table the way a consumer does.
std::vector<ParsedStructure> Walk(const UINT8* Table, UINTN Length) {
  std::vector<ParsedStructure> Out;
  UINTN At = 0;
  // Each structure needs a 4-byte header inside Length: type, length, and a little-endian 16-bit
  // handle. A partial header ends the walk.
  while (At + 4 <= Length) {
    ParsedStructure S{
        Table[At], Table[At + 1], UINT16(Table[At + 2] | (Table[At + 3] << 8)), Table + At, {}};
    // The strings start right after the formatted area of S.Length bytes. Each string is
    // NUL-terminated, and the set ends with one more NUL.
    UINTN P = At + S.Length;
    while (P < Length && Table[P] != 0) {
      std::string Text(reinterpret_cast<const char*>(Table + P));
      S.Strings.push_back(Text);
      P += Text.size() + 1;
    }
    // A structure without strings ends in two NULs. A structure with strings ends in one NUL past
    // the last string's terminator. For example, type 0x81 with length 4 and no strings takes 4 +
    // 2 = 6 bytes.
    P += S.Strings.empty() ? 2 : 1;
    Out.push_back(S);
    At = P;
    // The walk stops at the end-of-table structure even if bytes remain within Length.
    if (S.Type == SmbiosBuilder::kEndOfTable) break;
  }
  return Out;
}

// Sum is an 8-bit wrapping sum, so a checksummed area is valid when it comes to zero.
UINT8 Sum(const UINT8* Bytes, UINTN Length) {
  UINT8 Total = 0;
  for (UINTN I = 0; I < Length; ++I) Total = UINT8(Total + Bytes[I]);
  return Total;
}

class SmbiosTest : public SimMachineTest {};

TEST_F(SmbiosTest, InstalledTableHasValidEntryPointBelow4GiB) {
  // The two constructor arguments reappear in the entry point at bytes 6 and 7, as checked below.
  SmbiosBuilder Builder(2, 8);
  Builder.AddBiosInformation("Tessel", "1.0", "01/02/2025");
  SmbiosBuilder::SystemInformation Info;
  Info.Manufacturer = "Tessel Labs";
  Info.ProductName = "Simulated Board";
  Info.SerialNumber = "SN-0042";
  Info.Uuid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  Info.Family = "Virtual";
  UINT16 SystemHandle = Builder.AddSystemInformation(Info);
  Builder.AddOem(0x80, {0xAA, 0xBB, 1}, {"oem string"});
  // The structure gets the explicit handle 0x200, so the end-of-table added by the builder takes
  // 0x201.
  Builder.Add(0x81, {}, {}, 0x200);
  ASSERT_EQ(Builder.Install(Sim.Config()), EFI_SUCCESS);

  // Found the way firmware code finds it: through the system table.
  const UINT8* Entry = nullptr;
  // The loop scans every entry, and the last one matching the SMBIOS GUID wins.
  for (UINTN I = 0; I < gST->NumberOfTableEntries; ++I) {
    if (gST->ConfigurationTable[I].VendorGuid == gEfiSmbiosTableGuid) {
      Entry = static_cast<const UINT8*>(gST->ConfigurationTable[I].VendorTable);
    }
  }
  ASSERT_NE(Entry, nullptr);
  // Installing changes the system table, so its CRC32 must be recomputed. The check zeroes the CRC
  // field in a copy and compares the CRC of the copy.
  EFI_SYSTEM_TABLE Copy = *gST;
  Copy.Hdr.CRC32 = 0;
  EXPECT_EQ(Machine::Crc32(&Copy, sizeof Copy), gST->Hdr.CRC32) << "the system table CRC follows";
  // The entry point must lie below 4 GiB and be 16-byte aligned.
  EXPECT_LT(uintptr_t(Entry), 0x100000000ULL);
  EXPECT_EQ(uintptr_t(Entry) % 16, 0u);
  EXPECT_EQ(std::memcmp(Entry, "_SM_", 4), 0);
  // Entry[5] is the entry point's length, 0x1F, and the whole length sums to zero. The part at
  // 0x10 also has its own 0x0F-byte sum of zero.
  EXPECT_EQ(Entry[5], 0x1F);
  EXPECT_EQ(Sum(Entry, Entry[5]), 0) << "entry point checksum";
  EXPECT_EQ(std::memcmp(Entry + 0x10, "_DMI_", 5), 0);
  EXPECT_EQ(Sum(Entry + 0x10, 0x0F), 0) << "intermediate checksum";
  EXPECT_EQ(Entry[6], 2);
  EXPECT_EQ(Entry[7], 8);
  EXPECT_EQ(Entry[0x1E], 0x28);

  UINT16 TableLength;
  UINT32 TableAddress;
  UINT16 Count;
  UINT16 MaxStructure;
  // The fields are read at 0x16 (table length), 0x18 (32-bit table address), 0x1C (structure
  // count) and 0x08 (largest structure size), using memcpy because they are unaligned.
  std::memcpy(&TableLength, Entry + 0x16, 2);
  std::memcpy(&TableAddress, Entry + 0x18, 4);
  std::memcpy(&Count, Entry + 0x1C, 2);
  std::memcpy(&MaxStructure, Entry + 0x08, 2);
  ASSERT_NE(TableAddress, 0u);
  std::vector<ParsedStructure> All =
      Walk(reinterpret_cast<const UINT8*>(uintptr_t(TableAddress)), TableLength);
  ASSERT_EQ(All.size(), 5u);
  EXPECT_EQ(Count, 5u);

  // There are five structures in insertion order, closed by end-of-table type 127. kLengths holds
  // their formatted lengths only.
  const UINT8 kTypes[] = {0, 1, 0x80, 0x81, 127};
  const UINT8 kLengths[] = {0x18, 0x1B, 7, 4, 4};
  UINTN Largest = 0;
  for (size_t I = 0; I < All.size(); ++I) {
    EXPECT_EQ(All[I].Type, kTypes[I]) << I;
    EXPECT_EQ(All[I].Length, kLengths[I]) << I;
  }
  // The largest structure is type 1 with its strings and terminator.
  Largest = 0x1B + std::string("Tessel Labs").size() + 1 + std::string("Simulated Board").size() +
            1 + std::string("SN-0042").size() + 1 + std::string("Virtual").size() + 1 + 1;
  EXPECT_EQ(MaxStructure, Largest);

  const ParsedStructure& System = All[1];
  EXPECT_EQ(System.Handle, SystemHandle);
  EXPECT_EQ(System.Strings,
            (std::vector<std::string>{"Tessel Labs", "Simulated Board", "SN-0042", "Virtual"}));
  // String fields hold 1-based indexes into this structure's strings, with 0 meaning none. Version
  // and SKU were never set, so Family becomes index 4.
  EXPECT_EQ(System.Formatted[4], 1);  // manufacturer
  EXPECT_EQ(System.Formatted[5], 2);  // product
  EXPECT_EQ(System.Formatted[6], 0);  // version: none
  EXPECT_EQ(System.Formatted[7], 3);  // serial
  // Time-low 0x01020304 is stored least-significant byte first, so offset 8 holds 0x04.
  EXPECT_EQ(System.Formatted[8], 0x04) << "UUID time-low is little-endian";
  EXPECT_EQ(System.Formatted[0x19], 0);  // SKU: none
  EXPECT_EQ(System.Formatted[0x1A], 4);  // family
  EXPECT_EQ(All[2].Strings, (std::vector<std::string>{"oem string"}));
  EXPECT_EQ(All[2].Formatted[4], 0xAA);
  EXPECT_EQ(All[3].Handle, 0x200);
  EXPECT_EQ(All[4].Handle, 0x201) << "the end of table takes the next free handle";
}

TEST_F(SmbiosTest, ReinstallingReplacesTheTable) {
  SmbiosBuilder First;
  First.AddOem(0x90, {1}, {});
  ASSERT_EQ(First.Install(Sim.Config()), EFI_SUCCESS);
  SmbiosBuilder Second;
  // The second builder has no structures. Installing it replaces the first table under the same
  // GUID, leaving one entry whose table holds only the end-of-table.
  ASSERT_EQ(Second.Install(Sim.Config()), EFI_SUCCESS);
  EXPECT_EQ(Sim.Config().Count(), 1u);
  const auto* Entry = static_cast<const UINT8*>(Sim.Config().Find(gEfiSmbiosTableGuid));
  ASSERT_NE(Entry, nullptr);
  UINT16 Count;
  std::memcpy(&Count, Entry + 0x1C, 2);
  EXPECT_EQ(Count, 1u) << "only the end of table";
}

TEST(SmbiosBuilderTest, RawStructuresAreKeptAsGiven) {
  SmbiosBuilder Builder(2, 4);
  // AddRaw copies the bytes as given, so BuildTable keeps the length of 2 even though it is
  // shorter than the 4-byte header.
  Builder.AddRaw({0x85, 0x02, 0x00, 0x00});  // a length below the header: hostile
  // The 300-byte formatted area cannot be described by a one-byte length.
  Builder.Add(0x86, std::vector<UINT8>(300, 0x5A), {"s"});
  std::vector<UINT8> Table = Builder.BuildTable();
  ASSERT_GE(Table.size(), 4u + 255u);
  EXPECT_EQ(Table[0], 0x85);
  EXPECT_EQ(Table[1], 0x02);
  // The raw structure takes exactly its four bytes, so the 0x86 structure's length byte is
  // Table[5], cut to 255.
  EXPECT_EQ(Table[5], 255) << "the formatted area is cut to what a length byte can say";
  // BuildEntryPoint takes the table and the address directly. The address reads back unchanged at
  // 0x18, and all kEntryPointLength bytes sum to zero.
  std::vector<UINT8> Entry = Builder.BuildEntryPoint(Table, 0x12345678);
  ASSERT_EQ(Entry.size(), SmbiosBuilder::kEntryPointLength);
  EXPECT_EQ(Sum(Entry.data(), Entry.size()), 0);
  EXPECT_EQ(Entry[0x1E], 0x24);
  UINT32 Address;
  std::memcpy(&Address, &Entry[0x18], 4);
  EXPECT_EQ(Address, 0x12345678u);
}

}  // namespace
}  // namespace sim
