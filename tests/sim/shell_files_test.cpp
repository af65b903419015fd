// The simulated shell's file commands on host-folder volumes and a RAM disk:
// cp, del/rm, mkdir, ls and type.
#include "shell_test_fixture.h"
#include "sim/clock.h"
#include "sim/shell_impl.h"

namespace {

class ShellFilesTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    Sim.Rtc().Freeze(true);
    HostPut("src/a.txt", "alpha");
    HostPut("src/b.log", "beta");
    HostPut("src/noext", "plain");
    HostPut("src/dir1/c.txt", "gamma");
    HostPut("src/dir1/sub/d.txt", "delta");
    Src = AddFolder("SRC", "src");  // fs0
    Ram = AddRam();                 // fs1
    Run("map ramfs fs1:");
  }

  // "path=contents" of every file and "path/" of every folder of a volume.
  static std::string Tree(sim::Volume* V) {
    std::string Out;
    for (const sim::VolumeEntry& E : V->List()) {
      if (!Out.empty()) Out += ' ';
      if (E.Directory) {
        Out += E.Path + "/";
      } else {
        std::string Contents;
        V->ReadFile(E.Path, &Contents);
        Out += E.Path + "=" + Contents;
      }
    }
    return Out;
  }

  sim::Volume* Src = nullptr;
  sim::Volume* Ram = nullptr;
};

constexpr const char* kSource =
    "a.txt=alpha b.log=beta dir1/ dir1/c.txt=gamma dir1/sub/ dir1/sub/d.txt=delta noext=plain";

struct FileCase {
  const char* Name;
  const char* Line;
  EFI_STATUS Status;
  const char* Printed;
  const char* SrcAfter;  // nullptr: unchanged
  const char* RamAfter;
};

class ShellFileCaseTest : public ShellFilesTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ShellFileCaseTest, Works) {
  EFI_STATUS Status;
  EXPECT_EQ(Run(GetParam().Line, &Status), GetParam().Printed);
  EXPECT_EQ(Status, GetParam().Status);
  EXPECT_EQ(Tree(Src), GetParam().SrcAfter != nullptr ? GetParam().SrcAfter : kSource);
  EXPECT_EQ(Tree(Ram), GetParam().RamAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Copy, ShellFileCaseTest,
    ::testing::Values(
        FileCase{"ToVolumeRoot", "cp -q fs0:\\a.txt ramfs:", EFI_SUCCESS, "- [ok]\r\n", nullptr,
                 "a.txt=alpha"},
        FileCase{"ToVolumeRootWithBackslash", "cp -q fs0:\\a.txt ramfs:\\", EFI_SUCCESS,
                 "- [ok]\r\n", nullptr, "a.txt=alpha"},
        FileCase{"ToNewName", "cp -q fs0:\\a.txt ramfs:\\copy.txt", EFI_SUCCESS, "- [ok]\r\n",
                 nullptr, "copy.txt=alpha"},
        // "*.*" matches every name, the folder too: without -r nothing is copied.
        FileCase{"StarDotStarMatchesFoldersToo", "cp -q fs0:\\*.* ramfs:", EFI_INVALID_PARAMETER,
                 "cp: Copying a directory requires -r.\r\n", nullptr, ""},
        FileCase{"StarMatchesEveryName", "cp -q -r fs0:\\* fs1:", EFI_SUCCESS, "- [ok]\r\n",
                 nullptr,
                 "a.txt=alpha b.log=beta dir1/ dir1/c.txt=gamma dir1/sub/ dir1/sub/d.txt=delta "
                 "noext=plain"},
        FileCase{"KeepsTheSourcesSpelling", "cp -q fs0:\\A.TXT ramfs:", EFI_SUCCESS, "- [ok]\r\n",
                 nullptr, "a.txt=alpha"},
        FileCase{"Pattern", "cp -q FS0:\\*.TXT ramfs:", EFI_SUCCESS, "- [ok]\r\n", nullptr,
                 "a.txt=alpha"},
        FileCase{"FolderRecursive", "cp -q -r fs0:\\dir1 ramfs:", EFI_SUCCESS, "- [ok]\r\n",
                 nullptr, "dir1/ dir1/c.txt=gamma dir1/sub/ dir1/sub/d.txt=delta"},
        FileCase{"FolderToNewName", "cp -r -q fs0:\\dir1 ramfs:\\copy", EFI_INVALID_PARAMETER,
                 "cp: 'ramfs:\\copy' is not a directory.\r\n", nullptr, ""},
        FileCase{"ContentsRecursive", "cp -q -r fs0:\\dir1\\*.* ramfs:", EFI_SUCCESS, "- [ok]\r\n",
                 nullptr, "c.txt=gamma sub/ sub/d.txt=delta"},
        FileCase{"TwoSourcesIntoAFolder", "cp -q fs0:\\a.txt fs0:\\noext ramfs:", EFI_SUCCESS,
                 "- [ok]\r\n", nullptr, "a.txt=alpha noext=plain"},
        FileCase{"Overwrites", "cp -q fs0:\\a.txt fs0:\\B.LOG", EFI_SUCCESS, "- [ok]\r\n",
                 "a.txt=alpha b.log=alpha dir1/ dir1/c.txt=gamma dir1/sub/ dir1/sub/d.txt=delta "
                 "noext=plain",
                 ""},
        FileCase{"FolderWithoutR", "cp -q fs0:\\dir1 ramfs:", EFI_INVALID_PARAMETER,
                 "cp: Copying a directory requires -r.\r\n", nullptr, ""},
        FileCase{"MissingSource", "cp -q fs0:\\missing.txt ramfs:", EFI_NOT_FOUND,
                 "cp: File not found - 'fs0:\\missing.txt'\r\n", nullptr, ""},
        FileCase{"PatternMatchingNothing", "cp -q fs0:\\*.xml ramfs:", EFI_NOT_FOUND,
                 "cp: File not found - 'fs0:\\*.xml'\r\n", nullptr, ""},
        FileCase{"UnknownVolume", "cp -q fs0:\\a.txt nosuch:", EFI_ACCESS_DENIED,
                 "cp: The destination file 'nosuch:' failed to open with create.\r\n", nullptr, ""},
        FileCase{"WildcardToAFile", "cp -q fs0:\\*.txt ramfs:\\new.txt", EFI_INVALID_PARAMETER,
                 "cp: 'ramfs:\\new.txt' is not a directory.\r\n", nullptr, ""},
        FileCase{"OntoItself", "cp -q fs0:\\a.txt fs0:\\A.TXT", EFI_INVALID_PARAMETER,
                 "cp: The source and destination are the same.\r\n", nullptr, ""},
        FileCase{"MissingDestinationFolder", "cp -q fs0:\\a.txt ramfs:\\nodir\\", EFI_DEVICE_ERROR,
                 "cp: The specified path does not exist - 'ramfs:\\nodir\\'\r\n", nullptr, ""},
        FileCase{"MissingFolderOfTheNewName", "cp -q fs0:\\a.txt ramfs:\\nodir\\a.txt",
                 EFI_DEVICE_ERROR,
                 "cp: The specified path does not exist - 'ramfs:\\nodir\\a.txt'\r\n", nullptr, ""},
        FileCase{"IntoItself", "cp -q -r fs0:\\dir1 fs0:\\dir1\\sub", EFI_INVALID_PARAMETER,
                 "cp: The source and destination are the same.\r\n", nullptr, ""},
        FileCase{"TooFew", "cp -q fs0:\\a.txt", EFI_INVALID_PARAMETER, "cp: Too few arguments\r\n",
                 nullptr, ""},
        FileCase{"UnknownFlag", "cp -y a b", EFI_INVALID_PARAMETER, "cp: Unknown flag - '-y'\r\n",
                 nullptr, ""},
        FileCase{"NotQuietOutsideAScript", "cp fs0:\\a.txt ramfs:", EFI_SUCCESS,
                 "Copying fs0:\\a.txt -> ramfs:\\a.txt\r\n- [ok]\r\n", nullptr, "a.txt=alpha"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

INSTANTIATE_TEST_SUITE_P(
    Delete, ShellFileCaseTest,
    ::testing::Values(
        FileCase{"File", "del -q fs0:\\a.txt", EFI_SUCCESS, "",
                 "b.log=beta dir1/ dir1/c.txt=gamma dir1/sub/ dir1/sub/d.txt=delta noext=plain",
                 ""},
        FileCase{"FolderWithContents", "rm fs0:\\dir1", EFI_SUCCESS,
                 "Deleting 'fs0:\\dir1'\r\nDelete successful.\r\n",
                 "a.txt=alpha b.log=beta noext=plain", ""},
        FileCase{"StarDotStarTakesFoldersToo", "del -q fs0:\\*.*", EFI_SUCCESS, "", "", ""},
        FileCase{"Pattern", "del -q fs0:\\dir1\\*.txt", EFI_SUCCESS, "",
                 "a.txt=alpha b.log=beta dir1/ dir1/sub/ dir1/sub/d.txt=delta noext=plain", ""},
        FileCase{"Several", "del -q fs0:\\a.txt fs0:\\noext", EFI_SUCCESS, "",
                 "b.log=beta dir1/ dir1/c.txt=gamma dir1/sub/ dir1/sub/d.txt=delta", ""},
        FileCase{"Missing", "del -q fs0:\\missing", EFI_NOT_FOUND,
                 "rm: File not found - 'fs0:\\missing'\r\n", nullptr, ""},
        // Every name is checked first: nothing is deleted.
        FileCase{"MissingAmongOthers", "del -q fs0:\\a.txt fs0:\\missing fs0:\\noext",
                 EFI_NOT_FOUND, "rm: File not found - 'fs0:\\missing'\r\n", nullptr, ""},
        FileCase{"UnknownVolume", "del -q nosuch:\\a.txt", EFI_NOT_FOUND,
                 "rm: File not found - 'nosuch:\\a.txt'\r\n", nullptr, ""},
        FileCase{"Root", "del -q fs0:\\", EFI_ACCESS_DENIED,
                 "rm: Cannot delete the root of a volume - 'fs0:\\'\r\n", nullptr, ""},
        FileCase{"NothingNamed", "rm -q", EFI_INVALID_PARAMETER, "rm: Too few arguments\r\n",
                 nullptr, ""}),
    [](const auto& Info) { return std::string(Info.param.Name); });

INSTANTIATE_TEST_SUITE_P(
    Mkdir, ShellFileCaseTest,
    ::testing::Values(FileCase{"SeveralAndNested", "mkdir ramfs:\\a ramfs:\\b\\c\\d", EFI_SUCCESS,
                               "", nullptr, "a/ b/ b/c/ b/c/d/"},
                      FileCase{"Exists", "mkdir fs0:\\dir1", EFI_INVALID_PARAMETER,
                               "Directory 'fs0:\\dir1' already exists.\r\n", nullptr, ""},
                      FileCase{"FileInTheWay", "mkdir fs0:\\a.txt\\x", EFI_ACCESS_DENIED,
                               "Directory 'fs0:\\a.txt\\x' unable to create.\r\n", nullptr, ""},
                      FileCase{"UnknownVolume", "mkdir nosuch:\\x", EFI_ACCESS_DENIED,
                               "Directory 'nosuch:\\x' unable to create.\r\n", nullptr, ""},
                      FileCase{"NoArgument", "mkdir", EFI_INVALID_PARAMETER,
                               "mkdir: Too few arguments\r\n", nullptr, ""}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(ShellFilesTest, RelativePathsUseTheCurrentDirectory) {
  Run("fs0:");
  Run("cd dir1");
  EFI_STATUS Status;
  Run("cp -q c.txt ..\\copied.txt", &Status);
  EXPECT_EQ(Status, EFI_SUCCESS);
  Run("cp -q sub\\d.txt \\", &Status);
  EXPECT_EQ(Status, EFI_SUCCESS);
  std::string Contents;
  EXPECT_TRUE(Src->ReadFile("copied.txt", &Contents));
  EXPECT_EQ(Contents, "gamma");
  EXPECT_TRUE(Src->ReadFile("d.txt", &Contents));
  EXPECT_EQ(Contents, "delta");
  Run("mkdir new/deeper", &Status);
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_TRUE(HostHas("src/dir1/new/deeper"));
}

TEST_F(ShellFilesTest, CopyingOverALongerFileLeavesOnlyTheNewContents) {
  ASSERT_TRUE(Ram->WriteFile("a.txt", "a much longer text"));
  EFI_STATUS Status;
  Run("cp -q fs0:\\a.txt ramfs:", &Status);
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Tree(Ram), "a.txt=alpha");
}

TEST_F(ShellFilesTest, InAScriptCopyPrintsOnlyTheResult) {
  EXPECT_EQ(Script("@echo -off\ncp fs0:\\a.txt fs0:\\b.log ramfs:\ncp -q fs0:\\a.txt ramfs:\\q\n"),
            "- [ok]\r\n- [ok]\r\n");
}

TEST_F(ShellFilesTest, WriteFailuresAreReportedWithTheirStatus) {
  sim::VolumeSpec Spec = sim::VolumeSpec::RamDiskSpec("RO");
  Spec.ReadOnly = true;
  ASSERT_NE(Sim.Volumes().AddVolume(Spec), nullptr);
  Run("map -u");  // fs2
  EFI_STATUS Status;
  EXPECT_EQ(Run("cp -q fs0:\\a.txt fs2:", &Status),
            "cp: Cannot copy 'fs0:\\a.txt' to 'fs2:\\a.txt' - Write Protected\r\n");
  EXPECT_EQ(Status, EFI_WRITE_PROTECTED);
  EXPECT_EQ(Shell().LastError(), 0x8u);

  Ram->SetFreeSpace(0);
  EXPECT_EQ(Run("cp -q fs0:\\a.txt ramfs:", &Status),
            "cp: Cannot copy 'fs0:\\a.txt' to 'ramfs:\\a.txt' - Volume Full\r\n");
  EXPECT_EQ(Status, EFI_VOLUME_FULL);

  Src->Faults().FailAt(sim::FileCall::Delete, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Run("del -q fs0:\\a.txt", &Status),
            "rm: Cannot delete 'fs0:\\a.txt' - Device Error\r\n");
  EXPECT_EQ(Status, EFI_DEVICE_ERROR);
}

// A source that cannot be opened, examined or read is a failure with the File
// protocol's status, not a file passed over: nothing is copied and no
// "- [ok]" follows.
struct ReadFailure {
  const char* Name;
  sim::FileCall Call;
  int Nth;  // which call of that kind fails
  const char* Printed;
};

class ShellCopyReadFailureTest : public ShellFilesTest,
                                 public ::testing::WithParamInterface<ReadFailure> {};

TEST_P(ShellCopyReadFailureTest, IsReported) {
  Src->Faults().FailAt(GetParam().Call, GetParam().Nth, EFI_DEVICE_ERROR);
  EFI_STATUS Status;
  EXPECT_EQ(Run("cp -q fs0:\\a.txt ramfs:", &Status), GetParam().Printed);
  EXPECT_EQ(Status, EFI_DEVICE_ERROR);
  EXPECT_EQ(Shell().LastError(), 0x7u);
  EXPECT_EQ(Tree(Ram), "");
}

INSTANTIATE_TEST_SUITE_P(Source, ShellCopyReadFailureTest,
                         ::testing::Values(
                             // The first look (one Open, two GetInfo) finds the source; the second
                             // one, at every source before copying, fails.
                             ReadFailure{"OpenWhenChecked", sim::FileCall::Open, 2,
                                         "cp: Cannot open 'fs0:\\a.txt' - Device Error\r\n"},
                             ReadFailure{"GetInfoWhenChecked", sim::FileCall::GetInfo, 3,
                                         "cp: Cannot open 'fs0:\\a.txt' - Device Error\r\n"},
                             ReadFailure{"Read", sim::FileCall::Read, 1,
                                         "cp: Cannot read 'fs0:\\a.txt' - Device Error\r\n"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The rollback of the update tools: empty "current", copy "previous" into it,
// drop "previous".
TEST_F(ShellFilesTest, RollbackSequence) {
  HostPut("frmw/159/current/new.hdr", "new image");
  HostPut("frmw/159/current/Package.xml", "<new/>");
  HostPut("frmw/159/previous/old.hdr", "old image");
  HostPut("frmw/159/previous/Package.xml", "<old/>");
  HostPut("frmw/159/previous/extra/notes.txt", "notes");
  sim::Volume* Frmw = AddFolder("TOL022", "frmw");
  Run("map -u");
  Run("map frmw fs2:");
  EFI_STATUS Status;
  EXPECT_EQ(Run("del -q frmw:\\159\\current\\*.*", &Status), "");
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Run("cp -q -r frmw:\\159\\previous\\*.* frmw:\\159\\current", &Status), "- [ok]\r\n");
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Run("del -q frmw:\\159\\previous", &Status), "");
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Tree(Frmw),
            "159/ 159/current/ 159/current/extra/ 159/current/extra/notes.txt=notes "
            "159/current/old.hdr=old image 159/current/Package.xml=<old/>");
}

TEST_F(ShellFilesTest, LsListsWithTimesSizesAndTotals) {
  Run("cp -q -r fs0:\\dir1 ramfs:");
  Run("cp -q fs0:\\a.txt ramfs:");
  EXPECT_EQ(Run("ls ramfs:"),
            "Directory of: ramfs:\\\r\n"
            "01/01/2024  00:00                   5  a.txt\r\n"
            "01/01/2024  00:00 <DIR>             0  dir1\r\n"
            "          1 File(s)           5 bytes\r\n"
            "          1 Dir(s)\r\n");
  // Below the root the folder's "." and ".." come first.
  EXPECT_EQ(Run("ls ramfs:\\dir1"),
            "Directory of: ramfs:\\dir1\\\r\n"
            "01/01/2024  00:00 <DIR>             0  .\r\n"
            "01/01/2024  00:00 <DIR>             0  ..\r\n"
            "01/01/2024  00:00                   5  c.txt\r\n"
            "01/01/2024  00:00 <DIR>             0  sub\r\n"
            "          1 File(s)           5 bytes\r\n"
            "          3 Dir(s)\r\n");
  EXPECT_EQ(Run("ls ramfs:\\dir1\\*.txt"),
            "Directory of: ramfs:\\dir1\\\r\n"
            "01/01/2024  00:00                   5  c.txt\r\n"
            "          1 File(s)           5 bytes\r\n"
            "          0 Dir(s)\r\n");
  EFI_STATUS Status;
  // The folder searched is named.
  EXPECT_EQ(Run("ls ramfs:\\nothere", &Status), "ls: File Not Found - 'ramfs:\\'\r\n");
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  EXPECT_EQ(Run("ls ramfs:\\*.xml", &Status), "ls: File Not Found - 'ramfs:\\'\r\n");
  EXPECT_EQ(Status, EFI_NOT_FOUND);
}

// ---- Wildcards ----------------------------------------------------------------

struct MatchCase {
  const char16_t* Pattern;
  std::u16string Name;
  bool Matches;
};

class WildcardTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(WildcardTest, Matches) {
  EXPECT_EQ(sim::WildcardMatch(GetParam().Pattern, GetParam().Name), GetParam().Matches);
}

const std::u16string kLongName(120, u'a');

INSTANTIATE_TEST_SUITE_P(
    Cases, WildcardTest,
    ::testing::Values(MatchCase{u"*.txt", u"a.TXT", true}, MatchCase{u"*.TXT", u"a.txt.bak", false},
                      MatchCase{u"a?c", u"abc", true}, MatchCase{u"a?c", u"ac", false},
                      MatchCase{u"?", u"", false}, MatchCase{u"*", u"", true},
                      MatchCase{u"", u"", true}, MatchCase{u"", u"a", false},
                      MatchCase{u"**", u"x", true}, MatchCase{u"*a*b", u"xaxb", true},
                      MatchCase{u"*a*b", u"xaxbx", false}, MatchCase{u"ab*cd", u"abXcdYcd", true},
                      MatchCase{u"ab*cd", u"abXcdY", false}, MatchCase{u"*x", u"abc", false},
                      MatchCase{u"a*", u"A", true},
                      MatchCase{u"*.*", u"noext",
                                true},  // every name, as the older EFI shell matches
                      // Many stars against a long name that fails only at its end: no
                      // exponential search.
                      MatchCase{u"*a*a*a*a*a*a*b", kLongName, false},
                      MatchCase{u"*a*a*a*a*a*a*", kLongName, true},
                      MatchCase{u"*a*a*a*a*a*a*a", kLongName + u"a", true}));

TEST_F(ShellFilesTest, LsWithManyStarsOnALongNameEndsAndAnswers) {
  HostPut("src/" + std::string(120, 'a'), "x");
  Run("map -r");
  EFI_STATUS Status;
  EXPECT_EQ(Run("ls fs0:\\*a*a*a*a*a*a*b", &Status), "ls: File Not Found - 'fs0:\\'\r\n");
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  EXPECT_NE(Run("ls fs0:\\*a*a*a*a*a*a*", &Status).find(std::string(120, 'a')), std::string::npos);
  EXPECT_EQ(Status, EFI_SUCCESS);
}

TEST_F(ShellFilesTest, TypePrintsTextAsItIs) {
  HostPut("src/wide.txt", std::string("\xFF\xFEh\0i\0\n\0", 8));
  Run("map -r");
  EFI_STATUS Status;
  EXPECT_EQ(Run("type fs0:\\a.txt fs0:\\wide.txt", &Status), "alpha\r\nhi\n\r\n");
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Run("type fs0:\\none.txt", &Status), "type: Cannot open file - 'fs0:\\none.txt'\r\n");
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  EXPECT_EQ(Run("type fs0:\\dir1", &Status), "type: 'fs0:\\dir1' is a directory\r\n");
  EXPECT_EQ(Status, EFI_NOT_FOUND);
}

}  // namespace
