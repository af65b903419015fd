// The simulated shell's map table: fsN names in handle order, names given
// with "map", "map -d", "map -u" and "map -r" while volumes come and go, and
// the current directory.
#include "shell_test_fixture.h"

namespace {

// "fs0 fs1 frmw=fs1": the table as the host API gives it.
std::string Table(sim::Shell& Shell) {
  std::string Out;
  for (const sim::MapEntry& E : Shell.Mappings()) {
    if (!Out.empty()) Out += ' ';
    for (char16_t C : E.Name) Out.push_back(char(C));
    if (E.Alias) {
      Out += '=';
      for (char16_t C : E.FsName) Out.push_back(char(C));
    }
  }
  return Out;
}

class ShellMapTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    A = AddFolder("TOL001", "a");
    B = AddFolder("TOL022", "b");
    Ram = AddRam();
  }
  sim::Volume* A = nullptr;
  sim::Volume* B = nullptr;
  sim::Volume* Ram = nullptr;
};

TEST_F(ShellMapTest, DefaultNamesFollowHandleOrderAndTheListingShowsPaths) {
  EXPECT_EQ(Table(Shell()), "fs0 fs1 fs2");
  EXPECT_EQ(Shell().Resolve("fs1:"), B->Handle());
  Run("map frmw fs1:");
  EXPECT_EQ(Run("map"),
            "Mapping table\r\n"
            "      FS0: Alias(s):\r\n"
            "          PciRoot(0x0)/Pci(0x14,0x0)/USB(0x0,0x0)\r\n"
            "      FS1: Alias(s):frmw:\r\n"
            "          PciRoot(0x0)/Pci(0x14,0x0)/USB(0x1,0x0)\r\n"
            "      FS2: Alias(s):\r\n"
            "          "
            "PciRoot(0x0)/Pci(0x1F,0x0)/VenHw(3C9A6B1E-58D2-4F07-9B41-6E2D8017C53A,02000000)\r\n");
  // A name shows its volume's lines, under the table's title.
  EXPECT_EQ(Run("map FRMW:"),
            "Mapping table\r\n      FS1: Alias(s):frmw:\r\n"
            "          PciRoot(0x0)/Pci(0x14,0x0)/USB(0x1,0x0)\r\n");
  // Naming a volume shows its names afterwards.
  EXPECT_EQ(Run("map iram fs1:"),
            "Mapping table\r\n"
            "      FS1: Alias(s):frmw:;iram:\r\n"
            "          PciRoot(0x0)/Pci(0x14,0x0)/USB(0x1,0x0)\r\n");
}

struct MapCase {
  const char* Name;
  const char* Before;  // lines run first, ';' separated
  const char* Line;
  EFI_STATUS Status;
  const char* Printed;  // nullptr: not checked (the mapping table)
  const char* After;    // Table() afterwards
};

class ShellMapCaseTest : public ShellMapTest, public ::testing::WithParamInterface<MapCase> {};

TEST_P(ShellMapCaseTest, ChangesTheTable) {
  std::string Before = GetParam().Before;
  size_t Start = 0;
  while (Start < Before.size()) {
    size_t End = Before.find(';', Start);
    if (End == std::string::npos) End = Before.size();
    EFI_STATUS Status;
    Run(Before.substr(Start, End - Start), &Status);
    ASSERT_EQ(Status, EFI_SUCCESS) << Before.substr(Start, End - Start);
    Start = End + 1;
  }
  EFI_STATUS Status;
  std::string Printed = Run(GetParam().Line, &Status);
  if (GetParam().Printed != nullptr) {
    EXPECT_EQ(Printed, GetParam().Printed);
  }
  EXPECT_EQ(Status, GetParam().Status);
  EXPECT_EQ(Table(Shell()), GetParam().After);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ShellMapCaseTest,
    ::testing::Values(
        MapCase{"AliasWithColon", "", "map frmw fs1:", EFI_SUCCESS, nullptr,
                "fs0 fs1 fs2 frmw=fs1"},
        MapCase{"TargetWithoutColon", "", "map frmw fs1", EFI_INVALID_PARAMETER,
                "map: Invalid argument - 'fs1'\r\n", "fs0 fs1 fs2"},
        MapCase{"NameWithColon", "", "map iram: FS2:", EFI_SUCCESS, nullptr,
                "fs0 fs1 fs2 iram=fs2"},
        MapCase{"AliasOfAnAlias", "map frmw fs1:", "map drv frmw:", EFI_SUCCESS, nullptr,
                "fs0 fs1 fs2 frmw=fs1 drv=fs1"},
        MapCase{"AliasMovesToAnotherVolume", "map frmw fs1:", "map frmw fs0:", EFI_SUCCESS, nullptr,
                "fs0 fs1 fs2 frmw=fs0"},
        MapCase{"SameAliasAgain", "map frmw fs1:", "map frmw fs1:", EFI_SUCCESS, nullptr,
                "fs0 fs1 fs2 frmw=fs1"},
        MapCase{"UnknownTarget", "", "map iram fs9:", EFI_INVALID_PARAMETER,
                "map: Invalid argument - 'fs9:'\r\n", "fs0 fs1 fs2"},
        MapCase{"BadName", "", "map bad\\name fs0:", EFI_INVALID_PARAMETER,
                "map: Invalid argument - 'bad\\name'\r\n", "fs0 fs1 fs2"},
        MapCase{"AnotherVolumesFsName", "", "map fs0 fs1:", EFI_INVALID_PARAMETER,
                "map: Invalid argument - 'fs0'\r\n", "fs0 fs1 fs2"},
        // The UEFI Shell 2.2 finds no mapping by the bare name and keeps it.
        MapCase{"DeleteWithoutColon", "map frmw fs1:", "map -d frmw", EFI_INVALID_PARAMETER,
                "map: Cannot find mapped device - 'frmw'\r\n", "fs0 fs1 fs2 frmw=fs1"},
        MapCase{"DeleteWithColonAnyCase", "map frmw fs1:", "map -d FRMW:", EFI_SUCCESS, "",
                "fs0 fs1 fs2"},
        MapCase{"DeleteAnFsName", "map frmw fs1:", "map -d fs1:", EFI_SUCCESS, "", "fs0 fs2 frmw="},
        MapCase{"DeleteUnknown", "", "map -d nosuch", EFI_INVALID_PARAMETER,
                "map: Cannot find mapped device - 'nosuch'\r\n", "fs0 fs1 fs2"},
        MapCase{"DeleteWithoutName", "", "map -d", EFI_INVALID_PARAMETER,
                "map: Too few arguments\r\n", "fs0 fs1 fs2"},
        MapCase{"TooManyArguments", "", "map a b c", EFI_INVALID_PARAMETER,
                "map: Too many arguments\r\n", "fs0 fs1 fs2"},
        MapCase{"UnknownFlag", "", "map -z", EFI_INVALID_PARAMETER, "map: Unknown flag - '-z'\r\n",
                "fs0 fs1 fs2"},
        // Not a failure for the UEFI Shell 2.2 (0x0).
        MapCase{"ShowUnknown", "", "map nosuch", EFI_SUCCESS,
                "Mapping table\r\nmap: Cannot find mapped device - 'nosuch'\r\n", "fs0 fs1 fs2"},
        MapCase{"ResetDropsAliases", "map frmw fs1:;map -d fs0:", "map -r", EFI_SUCCESS, "",
                "fs0 fs1 fs2"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(ShellMapTest, UpdateNamesNewVolumesAndDropsVanishedOnes) {
  Run("map frmw fs1:");
  // A volume added later is not in the table until "map -u".
  sim::Volume* C = AddFolder("JRNLOG", "c");
  EXPECT_EQ(Table(Shell()), "fs0 fs1 fs2 frmw=fs1");
  EXPECT_FALSE(Shell().Resolve("fs3:").has_value());
  Run("map -u");
  EXPECT_EQ(Table(Shell()), "fs0 fs1 fs2 fs3 frmw=fs1");
  EXPECT_EQ(Shell().Resolve("fs3"), C->Handle());

  // The volume behind fs1 and frmw goes: both names go at the next update,
  // the other names stay as they were.
  EXPECT_EQ(Sim.Volumes().RemoveVolume(B), EFI_SUCCESS);
  EXPECT_EQ(Table(Shell()), "fs0 fs1 fs2 fs3 frmw=fs1");
  Run("map -u");
  EXPECT_EQ(Table(Shell()), "fs0 fs2 fs3");
  EXPECT_FALSE(Shell().Resolve("frmw:").has_value());

  // A new volume gets the next number, not the free one.
  sim::Volume* D = AddFolder("TOL022", "d");
  Run("map -u");
  EXPECT_EQ(Table(Shell()), "fs0 fs2 fs3 fs4");
  EXPECT_EQ(Shell().Resolve("fs4:"), D->Handle());

  // "map -r" numbers them again in handle order.
  Run("map -r");
  EXPECT_EQ(Table(Shell()), "fs0 fs1 fs2 fs3");
  EXPECT_EQ(Shell().Resolve("fs0:"), A->Handle());
  EXPECT_EQ(Shell().Resolve("fs3:"), D->Handle());
}

TEST_F(ShellMapTest, AVolumeWaitingForConnectAppearsWithConnectAndIsNamedByUpdate) {
  sim::Volume* Late = AddFolder("LATE", "late", sim::Appearance::AfterConnectAll);
  EXPECT_FALSE(Late->Present());
  Run("connect -r");
  ASSERT_TRUE(Late->Present());
  EXPECT_EQ(Table(Shell()), "fs0 fs1 fs2");
  Run("map -u");
  EXPECT_EQ(Shell().Resolve("fs3:"), Late->Handle());
}

TEST_F(ShellMapTest, ResolveTakesAnyFormOfAName) {
  Run("map frmw fs1:");
  EXPECT_EQ(Shell().Resolve("frmw"), B->Handle());
  EXPECT_EQ(Shell().Resolve(u"FRMW:\\dir\\file.txt"), B->Handle());
  EXPECT_EQ(Shell().Resolve("FS2:"), Ram->Handle());
  EXPECT_FALSE(Shell().Resolve("").has_value());
  EXPECT_FALSE(Shell().Resolve(":").has_value());
  EXPECT_FALSE(Shell().Resolve("nosuch:").has_value());
  EXPECT_EQ(Shell().FsNameOf(B->Handle()), u"fs1");
}

TEST_F(ShellMapTest, CurrentDirectoryPerVolume) {
  HostPut("a/tools/x.txt", "x");
  EXPECT_EQ(Shell().CurrentDirectory(), u"");
  EXPECT_EQ(Run("cd"), "No current directory\r\n");
  EFI_STATUS Status;
  Run("fs0:", &Status);
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Run("cd tools"), "");
  EXPECT_EQ(Shell().CurrentDirectory(), u"fs0:\\tools");
  Run("fs1:");
  EXPECT_EQ(Shell().CurrentDirectory(), u"fs1:\\");
  // Each volume keeps its own folder.
  Run("fs0:");
  EXPECT_EQ(Run("cd"), "FS0:\\tools\r\n");
  EXPECT_EQ(Run("cd .."), "");
  EXPECT_EQ(Shell().CurrentDirectory(), u"fs0:\\");
  EXPECT_EQ(Run("cd nowhere", &Status), "cd: 'FS0:\\nowhere' is not a directory.\r\n");
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  EXPECT_EQ(Run("fs7:", &Status), "'fs7:' is not a valid mapping.\r\n");
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
  // Through an alias, which the script prompt then shows.
  Run("map frmw fs1:");
  Run("frmw:");
  EXPECT_EQ(Shell().CurrentDirectory(), u"frmw:\\");
  EXPECT_EQ(Script("echo hi\n"), "frmw:\\> echo hi\r\nhi\r\n");
  EXPECT_EQ(Shell().SetCurrentDirectory(u"fs0:\\tools"), EFI_SUCCESS);
  EXPECT_EQ(Script("echo hi\n"), "FS0:\\tools\\> echo hi\r\nhi\r\n");
  // cd stays on the current volume.
  EFI_STATUS CdStatus;
  EXPECT_EQ(Run("cd fs1:\\", &CdStatus), "cd: No mapping found.\r\n");
  EXPECT_EQ(CdStatus, EFI_SUCCESS);
  EXPECT_EQ(Shell().CurrentDirectory(), u"fs0:\\tools");
  // The current volume goes away: there is no current directory any more.
  EXPECT_EQ(Sim.Volumes().RemoveVolume(A), EFI_SUCCESS);
  Run("map -u");
  EXPECT_EQ(Shell().CurrentDirectory(), u"");
}

}  // namespace
