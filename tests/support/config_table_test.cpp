// FindConfigurationTable over system tables of the test's own: the first
// entry with the GUID and a table, entries without a table passed over, and
// no table at all for a missing system table, array or GUID.
#include <gtest/gtest.h>

#include <vector>

#include "support/efi_lib.h"

namespace {

constexpr EFI_GUID kWanted = {0x5B1E2C3D, 0x4A5F, 0x4B6C, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kOther = {0x5B1E2C3D, 0x4A5F, 0x4B6C, {1, 2, 3, 4, 5, 6, 7, 9}};

int gFirst = 1;
int gSecond = 2;

TEST(ConfigurationTable, FirstEntryWithTheGuidAndATable) {
  struct Case {
    const char* What;
    std::vector<EFI_CONFIGURATION_TABLE> Entries;
    const VOID* Expected;
  } const Cases[] = {
      {"no entries", {}, nullptr},
      {"another GUID only", {{kOther, &gFirst}}, nullptr},
      {"after another GUID", {{kOther, &gFirst}, {kWanted, &gSecond}}, &gSecond},
      {"the first of two", {{kWanted, &gFirst}, {kWanted, &gSecond}}, &gFirst},
      {"an entry without a table is passed over",
       {{kWanted, nullptr}, {kWanted, &gSecond}},
       &gSecond},
      {"only an entry without a table", {{kWanted, nullptr}}, nullptr},
  };
  for (const Case& C : Cases) {
    std::vector<EFI_CONFIGURATION_TABLE> Entries = C.Entries;
    EFI_SYSTEM_TABLE System{};
    System.NumberOfTableEntries = Entries.size();
    System.ConfigurationTable = Entries.empty() ? nullptr : Entries.data();
    EXPECT_EQ(FindConfigurationTable(&System, kWanted), C.Expected) << C.What;
  }
}

TEST(ConfigurationTable, NoSystemTableOrNoArray) {
  EXPECT_EQ(FindConfigurationTable(nullptr, kWanted), nullptr);
  // A count without an array is not read.
  EFI_SYSTEM_TABLE System{};
  System.NumberOfTableEntries = 3;
  EXPECT_EQ(FindConfigurationTable(&System, kWanted), nullptr);
}

}  // namespace
