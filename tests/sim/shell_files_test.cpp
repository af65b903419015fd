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

// A command line typed at the prompt (not a script), with the keys typed
// for its questions.
struct FileCase {
  const char* Name;
  const char* Line;
  EFI_STATUS Status;
  const char* Printed;
  const char* SrcAfter;  // nullptr: unchanged
  const char* RamAfter;
  const char16_t* Keys = nullptr;
};

class ShellFileCaseTest : public ShellFilesTest, public ::testing::WithParamInterface<FileCase> {
 protected:
  void Check(const FileCase& C, const char* Unchanged) {
    if (C.Keys != nullptr) Sim.Console().In().PushKeys(C.Keys);
    EFI_STATUS Status;
    EXPECT_EQ(Run(C.Line, &Status), C.Printed);
    EXPECT_EQ(Status, C.Status);
    EXPECT_EQ(Tree(Src), C.SrcAfter != nullptr ? C.SrcAfter : Unchanged);
    EXPECT_EQ(Tree(Ram), C.RamAfter);
    EXPECT_EQ(Sim.Console().In().PendingKeys(), 0u);
  }
};

TEST_P(ShellFileCaseTest, Works) {
  Check(GetParam(), kSource);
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
        // "*.*" matches the names that hold a dot, "*" every name.
        FileCase{"StarDotStarTakesNamesWithADot", "cp -q fs0:\\*.* ramfs:", EFI_SUCCESS,
                 "- [ok]\r\n", nullptr, "a.txt=alpha b.log=beta"},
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
        FileCase{"StarDotStarLeavesAFolderWithoutADot", "cp -q -r fs0:\\dir1\\*.* ramfs:",
                 EFI_SUCCESS, "- [ok]\r\n", nullptr, "c.txt=gamma"},
        FileCase{"ContentsRecursive", "cp -q -r fs0:\\dir1\\* ramfs:", EFI_SUCCESS, "- [ok]\r\n",
                 nullptr, "c.txt=gamma sub/ sub/d.txt=delta"},
        // An existing folder named with backslashes takes the folder itself.
        FileCase{"FolderIntoAFolderNamedWithBackslashes", "cp -q -r fs0:\\dir1\\ ramfs:\\",
                 EFI_SUCCESS, "- [ok]\r\n", nullptr,
                 "dir1/ dir1/c.txt=gamma dir1/sub/ dir1/sub/d.txt=delta"},
        FileCase{"FolderToAMissingFolderNamedWithABackslash",
                 "cp -q -r fs0:\\dir1\\ ramfs:\\NewDocs\\", EFI_INVALID_PARAMETER,
                 "cp: 'ramfs:\\NewDocs\\' is not a directory.\r\n", nullptr, ""},
        FileCase{"FolderOntoItsOwnParent", "cp -q -r fs0:\\dir1\\sub fs0:\\dir1",
                 EFI_INVALID_PARAMETER, "cp: The destination is a parent of the source.\r\n",
                 nullptr, ""},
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
        // One match is one file, which may take a new name; several need a folder.
        FileCase{"WildcardOfOneFileToANewName", "cp -q fs0:\\*.txt ramfs:\\new.txt", EFI_SUCCESS,
                 "- [ok]\r\n", nullptr, "new.txt=alpha"},
        FileCase{"WildcardOfSeveralToANewName", "cp -q fs0:\\*.* ramfs:\\new.txt",
                 EFI_INVALID_PARAMETER, "cp: 'ramfs:\\new.txt' is not a directory.\r\n", nullptr,
                 ""},
        FileCase{"OntoItself", "cp -q fs0:\\a.txt fs0:\\A.TXT", EFI_INVALID_PARAMETER,
                 "cp: The source and destination are the same.\r\n", nullptr, ""},
        FileCase{"MissingDestinationFolder", "cp -q fs0:\\a.txt ramfs:\\nodir\\", EFI_DEVICE_ERROR,
                 "cp: The specified path does not exist - 'ramfs:\\nodir\\'\r\n", nullptr, ""},
        FileCase{"MissingFolderOfTheNewName", "cp -q fs0:\\a.txt ramfs:\\nodir\\a.txt",
                 EFI_DEVICE_ERROR,
                 "cp: The specified path does not exist - 'ramfs:\\nodir\\a.txt'\r\n", nullptr, ""},
        FileCase{"IntoItself", "cp -q -r fs0:\\dir1 fs0:\\dir1\\sub", EFI_INVALID_PARAMETER,
                 "cp: The source and destination are the same.\r\n", nullptr, ""},
        FileCase{"TooFew", "cp -q", EFI_INVALID_PARAMETER, "cp: Too few arguments\r\n", nullptr,
                 ""},
        // One name copies into the current folder: there is none yet.
        FileCase{"OneNameWithoutACurrentFolder", "cp -q fs0:\\a.txt", EFI_INVALID_PARAMETER,
                 "cp: Current directory not specified.\r\n", nullptr, ""},
        FileCase{"UnknownFlag", "cp -y a b", EFI_INVALID_PARAMETER, "cp: Unknown flag - '-y'\r\n",
                 nullptr, ""},
        // Typed at the prompt: each file and folder is named, one in a
        // volume's root by its fsN name in upper case, the destination as
        // typed until it exists.
        FileCase{"NotQuietOutsideAScript", "cp fs0:\\a.txt ramfs:", EFI_SUCCESS,
                 "Copying FS0:\\a.txt -> ramfs:\\a.txt\r\n- [ok]\r\n", nullptr, "a.txt=alpha"},
        FileCase{"NotQuietFolder", "cp -r fs0:\\dir1 ramfs:", EFI_SUCCESS,
                 "Copying FS0:\\dir1 -> ramfs:\\dir1\r\n"
                 "Copying FS0:\\dir1\\c.txt -> ramfs:\\dir1\\c.txt\r\n"
                 "Copying FS0:\\dir1\\sub -> ramfs:\\dir1\\sub\r\n"
                 "Copying FS0:\\dir1\\sub\\d.txt -> ramfs:\\dir1\\sub\\d.txt\r\n- [ok]\r\n",
                 nullptr, "dir1/ dir1/c.txt=gamma dir1/sub/ dir1/sub/d.txt=delta"},
        FileCase{"NotQuietDeeperFile", "cp FS0:\\DIR1\\C.TXT ramfs:\\x.txt", EFI_SUCCESS,
                 "Copying FS0:\\dir1\\c.txt -> ramfs:\\x.txt\r\n- [ok]\r\n", nullptr,
                 "x.txt=gamma"},
        // An existing destination is asked about: n leaves it (the copy still
        // succeeds), y replaces it, c ends the copy (EFI_ABORTED); other keys
        // are echoed and passed over.
        FileCase{"OverwriteAnsweredNo", "cp fs0:\\a.txt fs0:\\b.log", EFI_SUCCESS,
                 "Copying FS0:\\a.txt -> FS0:\\b.log\r\nDestination file already exists.  "
                 "Overwrite? Yes, No, All, Cancel xN\r\n- [ok]\r\n",
                 nullptr, "", u"xN"},
        FileCase{"OverwriteAnsweredYes", "cp fs0:\\a.txt fs0:\\b.log", EFI_SUCCESS,
                 "Copying FS0:\\a.txt -> FS0:\\b.log\r\nDestination file already exists.  "
                 "Overwrite? Yes, No, All, Cancel y\r\n- [ok]\r\n",
                 "a.txt=alpha b.log=alpha dir1/ dir1/c.txt=gamma dir1/sub/ dir1/sub/d.txt=delta "
                 "noext=plain",
                 "", u"y"},
        FileCase{"OverwriteCancelled", "cp fs0:\\a.txt fs0:\\b.log", EFI_ABORTED,
                 "Copying FS0:\\a.txt -> FS0:\\b.log\r\nDestination file already exists.  "
                 "Overwrite? Yes, No, All, Cancel c\r\n",
                 nullptr, "", u"c"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

INSTANTIATE_TEST_SUITE_P(
    Delete, ShellFileCaseTest,
    ::testing::Values(
        FileCase{"File", "del -q fs0:\\a.txt", EFI_SUCCESS, "",
                 "b.log=beta dir1/ dir1/c.txt=gamma dir1/sub/ dir1/sub/d.txt=delta noext=plain",
                 ""},
        FileCase{"FolderWithContents", "rm -q fs0:\\dir1", EFI_SUCCESS, "",
                 "a.txt=alpha b.log=beta noext=plain", ""},
        // A file in a volume's root is named with its fsN name in upper case,
        // a deeper one with the volume as typed.
        FileCase{"FileNotQuiet", "del fs0:\\a.txt", EFI_SUCCESS,
                 "Deleting 'FS0:\\a.txt'\r\nDelete successful.\r\n",
                 "b.log=beta dir1/ dir1/c.txt=gamma dir1/sub/ dir1/sub/d.txt=delta noext=plain",
                 ""},
        FileCase{"DeeperFileNotQuiet", "del fs0:\\DIR1\\C.TXT", EFI_SUCCESS,
                 "Deleting 'fs0:\\dir1\\c.txt'\r\nDelete successful.\r\n",
                 "a.txt=alpha b.log=beta dir1/ dir1/sub/ dir1/sub/d.txt=delta noext=plain", ""},
        // A folder that holds anything is asked about first, each one below
        // it too, named by its path on the volume.
        FileCase{"FolderAnsweredYes", "rm fs0:\\dir1", EFI_SUCCESS,
                 "Remove Subtree 'FS0:\\dir1' [y/n]?y\r\n"
                 "Deleting '\\dir1\\c.txt'\r\nDelete successful.\r\n"
                 "Remove Subtree '\\dir1\\sub' [y/n]?xY\r\n"
                 "Deleting '\\dir1\\sub\\d.txt'\r\nDelete successful.\r\n"
                 "Deleting '\\dir1\\sub'\r\nDelete successful.\r\n"
                 "Deleting 'FS0:\\dir1'\r\nDelete successful.\r\n",
                 "a.txt=alpha b.log=beta noext=plain", "", u"yxY"},
        FileCase{"FolderAnsweredNo", "rm fs0:\\dir1", EFI_ABORTED,
                 "Remove Subtree 'FS0:\\dir1' [y/n]?n\r\n", nullptr, "", u"n"},
        FileCase{"InnerFolderAnsweredNo", "rm fs0:\\dir1", EFI_ABORTED,
                 "Remove Subtree 'FS0:\\dir1' [y/n]?y\r\n"
                 "Deleting '\\dir1\\c.txt'\r\nDelete successful.\r\n"
                 "Remove Subtree '\\dir1\\sub' [y/n]?n\r\n",
                 "a.txt=alpha b.log=beta dir1/ dir1/sub/ dir1/sub/d.txt=delta noext=plain", "",
                 u"yn"},
        // Several names are deleted in the order of the names printed.
        FileCase{"SeveralInNameOrder", "del fs0:\\noext fs0:\\a.txt", EFI_SUCCESS,
                 "Deleting 'FS0:\\a.txt'\r\nDelete successful.\r\n"
                 "Deleting 'FS0:\\noext'\r\nDelete successful.\r\n",
                 "b.log=beta dir1/ dir1/c.txt=gamma dir1/sub/ dir1/sub/d.txt=delta", ""},
        // A name inside a folder deleted before it went with the folder and
        // counts as deleted, as in the UEFI Shell 2.2.
        FileCase{"AFileAndItsFolder", "del -q fs0:\\dir1\\c.txt fs0:\\dir1", EFI_SUCCESS, "",
                 "a.txt=alpha b.log=beta noext=plain", ""},
        FileCase{"AFolderAndAFileOfIt", "del fs0:\\dir1 fs0:\\dir1\\sub\\d.txt", EFI_SUCCESS,
                 "Remove Subtree 'FS0:\\dir1' [y/n]?y\r\n"
                 "Deleting '\\dir1\\c.txt'\r\nDelete successful.\r\n"
                 "Remove Subtree '\\dir1\\sub' [y/n]?y\r\n"
                 "Deleting '\\dir1\\sub\\d.txt'\r\nDelete successful.\r\n"
                 "Deleting '\\dir1\\sub'\r\nDelete successful.\r\n"
                 "Deleting 'FS0:\\dir1'\r\nDelete successful.\r\n"
                 "Deleting 'fs0:\\dir1\\sub\\d.txt'\r\nDelete successful.\r\n",
                 "a.txt=alpha b.log=beta noext=plain", "", u"yy"},
        FileCase{"StarDotStarTakesNamesWithADot", "del -q fs0:\\*.*", EFI_SUCCESS, "",
                 "dir1/ dir1/c.txt=gamma dir1/sub/ dir1/sub/d.txt=delta noext=plain", ""},
        FileCase{"StarTakesEveryName", "del -q fs0:\\*", EFI_SUCCESS, "", "", ""},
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
        FileCase{"Root", "del -q fs0:\\", EFI_INVALID_PARAMETER,
                 "Delete error.  Invalid target 'fs0:\\'\r\n", nullptr, ""},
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

// A file whose path is beyond the FAT length bound is found through its
// folder's listing, then fails to open: the destination stays, empty, as in
// the UEFI Shell 2.2.
TEST_F(ShellFilesTest, SourceBeyondThePathBoundLeavesAnEmptyDestination) {
  const std::string Deep(250, 'd');
  HostPut("src/" + Deep + "/f2345678.txt", "deep");
  ASSERT_TRUE(Ram->WriteFile("old.txt", "older"));
  EFI_STATUS Status;
  EXPECT_EQ(Run("cp -q fs0:\\" + Deep + "\\f2345678.txt ramfs:\\old.txt", &Status),
            "cp: The source file 'fs0:\\" + Deep + "\\f2345678.txt' failed to open with read.\r\n");
  EXPECT_EQ(Status, EFI_ACCESS_DENIED);
  EXPECT_EQ(Shell().LastError(), 0xFu);
  EXPECT_EQ(Tree(Ram), "old.txt=");
  // A name the folder does not list is still not found.
  EXPECT_EQ(Run("cp -q fs0:\\" + Deep + "\\f2345679.txt ramfs:", &Status),
            "cp: File not found - 'fs0:\\" + Deep + "\\f2345679.txt'\r\n");
  EXPECT_EQ(Status, EFI_NOT_FOUND);
}

// "if exist" finds such a file as cp does; del of a folder holding one
// keeps the whole tree and prints nothing (0x2), del of the file itself
// cannot open it (0xF), as in the UEFI Shell 2.2.
TEST_F(ShellFilesTest, EntriesBeyondThePathBoundForIfExistAndDel) {
  const std::string Deep(250, 'd');
  HostPut("src/keep/" + Deep + "/f2345678.txt", "deep");
  HostPut("src/keep/side.txt", "side");
  EXPECT_EQ(Script("@echo -off\nif exist fs0:\\keep\\" + Deep +
                   "\\f2345678.txt then\necho T\nendif\nif exist fs0:\\keep\\" + Deep +
                   "\\f2345679.txt then\necho F\nendif\n"),
            "T\r\n");
  EFI_STATUS Status;
  EXPECT_EQ(Run("del -q fs0:\\keep", &Status), "");
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Shell().LastError(), 0x2u);
  EXPECT_TRUE(HostHas("src/keep/side.txt"));
  EXPECT_TRUE(HostHas("src/keep/" + Deep + "/f2345678.txt"));
  EXPECT_EQ(Run("del -q fs0:\\keep\\" + Deep + "\\f2345678.txt", &Status),
            "Delete error.  Couldn't open file: Invalid Parameter\r\n");
  EXPECT_EQ(Shell().LastError(), 0xFu);
  EXPECT_TRUE(HostHas("src/keep/" + Deep + "/f2345678.txt"));
}

// "NAME:file" starts at the volume's root for the path commands, as in the
// UEFI Shell 2.2; cd takes it from the volume's current folder.
TEST_F(ShellFilesTest, AVolumeNameWithoutABackslashStartsAtTheRoot) {
  Run("fs0:");
  Run("cd dir1");
  EFI_STATUS Status;
  EXPECT_EQ(Run("type fs0:a.txt"), "alpha\r\n");
  EXPECT_EQ(Run("type fs0:c.txt", &Status), "type: Cannot open file - 'fs0:c.txt'\r\n");
  EXPECT_EQ(Run("ls fs0:c.txt", &Status), "ls: File Not Found - 'fs0:'\r\n");
  EXPECT_EQ(Run("ls fs0:none\\c.txt", &Status), "ls: File Not Found - 'fs0:none\\'\r\n");
  EXPECT_EQ(Script("@echo -off\nif exist fs0:a.txt then\necho T\nendif\nif exist fs0:c.txt "
                   "then\necho F\nendif\n"),
            "T\r\n");
  Run("cp -q fs0:a.txt fs0:copy.txt", &Status);
  EXPECT_EQ(Status, EFI_SUCCESS);
  Run("mkdir fs0:made", &Status);
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_TRUE(HostHas("src/copy.txt"));
  EXPECT_TRUE(HostHas("src/made"));
  Run("del -q fs0:copy.txt fs0:made", &Status);
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_FALSE(HostHas("src/copy.txt"));
  EXPECT_EQ(Run("cd fs0:sub"), "");
  EXPECT_EQ(Shell().CurrentDirectory(), u"fs0:\\dir1\\sub");
  // A set in a name is a wildcard: "[a].txt" finds a.txt.
  EXPECT_EQ(Run("type fs0:\\[a].txt"), "alpha\r\n");
}

TEST_F(ShellFilesTest, WriteFailuresAreReportedWithTheirStatus) {
  sim::VolumeSpec Spec = sim::VolumeSpec::RamDiskSpec("RO");
  Spec.ReadOnly = true;
  ASSERT_NE(Sim.Volumes().AddVolume(Spec), nullptr);
  Run("map -u");  // fs2
  EFI_STATUS Status;
  // A file that cannot be made is the UEFI Shell 2.2's access error.
  EXPECT_EQ(Run("cp -q fs0:\\a.txt fs2:", &Status),
            "cp: The destination file 'fs2:\\a.txt' failed to open with create.\r\n");
  EXPECT_EQ(Status, EFI_ACCESS_DENIED);
  EXPECT_EQ(Shell().LastError(), 0xFu);

  Ram->SetFreeSpace(0);
  EXPECT_EQ(Run("cp -q fs0:\\a.txt ramfs:", &Status),
            "cp: Cannot copy 'FS0:\\a.txt' to 'ramfs:\\a.txt' - Volume Full\r\n");
  EXPECT_EQ(Status, EFI_VOLUME_FULL);

  Src->Faults().FailAt(sim::FileCall::Delete, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Run("del -q fs0:\\a.txt", &Status), "Delete error: Device Error\r\n");
  EXPECT_EQ(Status, EFI_ACCESS_DENIED);
}

// "if exist" with wildcards in any name of the path, as the UEFI Shell 2.2
// in OVMF answered them: "." and ".." count in the last name.
struct ExistCase {
  const char* Path;
  bool Exists;
};

class ShellIfExistTest : public ShellFilesTest, public ::testing::WithParamInterface<ExistCase> {};

TEST_P(ShellIfExistTest, MatchesAsTheShellDoes) {
  Run("mkdir fs0:\\empty");
  Run("fs0:");
  EXPECT_EQ(Script(std::string("@echo -off\nif exist ") + GetParam().Path +
                   " then\necho T\nelse\necho F\nendif\n"),
            GetParam().Exists ? "T\r\n" : "F\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ShellIfExistTest,
    ::testing::Values(ExistCase{"fs0:\\dir1\\*.txt", true}, ExistCase{"dir1\\*.txt", true},
                      ExistCase{"a*", true}, ExistCase{"?.txt", true}, ExistCase{"??.txt", false},
                      ExistCase{"*", true}, ExistCase{"empty\\*", true},
                      ExistCase{"empty\\*.*", true}, ExistCase{"empty\\*.txt", false},
                      ExistCase{"z*", false}, ExistCase{"fs0:\\z*", false},
                      ExistCase{"DIR1\\C.TXT", true}, ExistCase{"dir1\\", true},
                      ExistCase{"dir1\\s?b", true}, ExistCase{"dir1\\*\\d.txt", true},
                      ExistCase{"*\\sub\\d.*", true}, ExistCase{"a.txt\\*", false},
                      ExistCase{"*\\*\\c.txt", false}, ExistCase{"nosuch:\\*", false},
                      ExistCase{"ramfs:\\*", false}));

// A volume whose Open answers success without a handle opened nothing: each
// command fails as for a file it cannot open (and sets "lasterror") instead
// of using the missing handle.
struct HandlelessOpenCase {
  const char* Name;
  const char* Line;
  EFI_STATUS Status;
  const char* LastLine;  // the last line the command printed
};

class ShellHandlelessOpenTest : public ShellFilesTest,
                                public ::testing::WithParamInterface<HandlelessOpenCase> {};

TEST_P(ShellHandlelessOpenTest, FailsTheCommand) {
  HostPut("src/run.nsh", "echo ran\n");
  HostPut("src/tool.efi", "not read");
  ASSERT_TRUE(Ram->WriteFile("x.txt", "ex"));
  const std::string SrcBefore = Tree(Src);
  Src->Faults().FailFrom(sim::FileCall::Open, 1, EFI_SUCCESS);
  EFI_STATUS Status;
  std::string Printed = Run(GetParam().Line, &Status);
  const size_t Start = Printed.rfind("\r\n", Printed.size() < 3 ? 0 : Printed.size() - 3);
  EXPECT_EQ(Printed.substr(Start == std::string::npos ? 0 : Start + 2), GetParam().LastLine);
  EXPECT_EQ(Status, GetParam().Status);
  EXPECT_EQ(Shell().LastError(), GetParam().Status & ~kMaxBit);
  Src->Faults().Clear();
  EXPECT_EQ(Tree(Src), SrcBefore);
  EXPECT_EQ(Tree(Ram), "x.txt=ex");
  EXPECT_EQ(Shell().CurrentDirectory(), u"");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ShellHandlelessOpenTest,
    ::testing::Values(HandlelessOpenCase{"Type", "type fs0:\\a.txt", EFI_NOT_FOUND,
                                         "type: Cannot open file - 'fs0:\\a.txt'\r\n"},
                      HandlelessOpenCase{"Copy", "cp -q fs0:\\a.txt ramfs:", EFI_NOT_FOUND,
                                         "cp: File not found - 'fs0:\\a.txt'\r\n"},
                      HandlelessOpenCase{
                          "CopyInto", "cp -q ramfs:\\x.txt fs0:\\dir1", EFI_ACCESS_DENIED,
                          "cp: The destination file 'fs0:\\dir1' failed to open with create.\r\n"},
                      HandlelessOpenCase{"Del", "del -q fs0:\\a.txt", EFI_NOT_FOUND,
                                         "rm: File not found - 'fs0:\\a.txt'\r\n"},
                      HandlelessOpenCase{"Mkdir", "mkdir fs0:\\new", EFI_ACCESS_DENIED,
                                         "Directory 'fs0:\\new' unable to create.\r\n"},
                      HandlelessOpenCase{"Cd", "cd fs0:\\dir1", EFI_NOT_FOUND,
                                         "cd: 'fs0:\\dir1' is not a directory.\r\n"},
                      HandlelessOpenCase{"Load", "load fs0:\\tool.efi", EFI_NOT_FOUND,
                                         "load: File not found - 'fs0:\\tool.efi'\r\n"},
                      HandlelessOpenCase{"LsRecursive", "ls -r fs0:\\", EFI_DEVICE_ERROR,
                                         "ls: Cannot read 'FS0:\\dir1' - Device Error\r\n"},
                      HandlelessOpenCase{"Script", "fs0:\\run.nsh", EFI_DEVICE_ERROR, ""}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A source that cannot be found is not found; one that cannot be examined
// or read when it is copied is a failure with the File protocol's status,
// not a file passed over: nothing is copied and no "- [ok]" follows. One
// that cannot be opened then fails as in the UEFI Shell 2.2, which has made
// the destination first: it stays, empty.
struct ReadFailure {
  const char* Name;
  sim::FileCall Call;
  int Nth;  // which call of that kind fails
  const char* Printed;
  EFI_STATUS Status;
  const char* RamAfter = "";
};

class ShellCopyReadFailureTest : public ShellFilesTest,
                                 public ::testing::WithParamInterface<ReadFailure> {};

TEST_P(ShellCopyReadFailureTest, IsReported) {
  Src->Faults().FailAt(GetParam().Call, GetParam().Nth, EFI_DEVICE_ERROR);
  EFI_STATUS Status;
  EXPECT_EQ(Run("cp -q fs0:\\a.txt ramfs:", &Status), GetParam().Printed);
  EXPECT_EQ(Status, GetParam().Status);
  EXPECT_EQ(Shell().LastError(), GetParam().Status & ~kMaxBit);
  EXPECT_EQ(Tree(Ram), GetParam().RamAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Source, ShellCopyReadFailureTest,
    ::testing::Values(
        // The first look (one Open, two GetInfo) finds the source; the copy
        // opens, examines and reads it again.
        ReadFailure{"FirstLook", sim::FileCall::Open, 1, "cp: File not found - 'fs0:\\a.txt'\r\n",
                    EFI_NOT_FOUND},
        ReadFailure{"Open", sim::FileCall::Open, 2,
                    "cp: The source file 'fs0:\\a.txt' failed to open with read.\r\n",
                    EFI_ACCESS_DENIED, "a.txt="},
        ReadFailure{"GetInfo", sim::FileCall::GetInfo, 3,
                    "cp: Cannot read 'FS0:\\a.txt' - Device Error\r\n", EFI_DEVICE_ERROR},
        ReadFailure{"Read", sim::FileCall::Read, 1,
                    "cp: Cannot read 'FS0:\\a.txt' - Device Error\r\n", EFI_DEVICE_ERROR}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// "*.*" in a package folder: the files with a dot in their names go, a
// folder without one stays, as the UEFI Shell 2.2 matches it.
TEST_F(ShellFilesTest, StarDotStarInAPackageFolder) {
  HostPut("frmw/159/current/new.hdr", "new image");
  HostPut("frmw/159/current/Package.xml", "<new/>");
  HostPut("frmw/159/previous/old.hdr", "old image");
  HostPut("frmw/159/previous/Package.xml", "<old/>");
  HostPut("frmw/159/previous/extra/notes.txt", "notes");
  HostPut("frmw/159/previous/extra.d/notes.txt", "more notes");
  sim::Volume* Frmw = AddFolder("TOL022", "frmw");
  Run("map -u");
  Run("map frmw fs2:");
  EFI_STATUS Status;
  EXPECT_EQ(Run("del -q frmw:\\159\\current\\*.*", &Status), "");
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Run("cp -q -r frmw:\\159\\previous\\*.* frmw:\\159\\current", &Status), "- [ok]\r\n");
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Tree(Frmw),
            "159/ 159/current/ 159/current/extra.d/ 159/current/extra.d/notes.txt=more notes "
            "159/current/old.hdr=old image 159/current/Package.xml=<old/> 159/previous/ "
            "159/previous/extra/ 159/previous/extra/notes.txt=notes 159/previous/extra.d/ "
            "159/previous/extra.d/notes.txt=more notes 159/previous/old.hdr=old image "
            "159/previous/Package.xml=<old/>");
}

// With one name, cp copies into the current folder.
TEST_F(ShellFilesTest, OneNameCopiesIntoTheCurrentFolder) {
  Run("ramfs:");
  EFI_STATUS Status;
  EXPECT_EQ(Run("cp -q fs0:\\dir1\\c.txt", &Status), "- [ok]\r\n");
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Tree(Ram), "c.txt=gamma");
  EXPECT_EQ(Run("cp -q c.txt", &Status), "cp: The source and destination are the same.\r\n");
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
  Run("mkdir sub");
  EXPECT_EQ(Run("cp -q -r sub", &Status), "cp: The destination is a parent of the source.\r\n");
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
}

// Copying onto a folder that exists asks about the folder, then about each
// name in it that exists; "All" answers the rest of its own folder only.
TEST_F(ShellFilesTest, OverwritingAFolderAsksForItAndWhatItHolds) {
  ASSERT_EQ(Run("cp -q -r fs0:\\dir1 ramfs:"), "- [ok]\r\n");
  ASSERT_TRUE(Ram->WriteFile("dir1/c.txt", "old"));
  ASSERT_TRUE(Ram->WriteFile("dir1/sub/d.txt", "old"));
  const std::string Ask = "Destination file already exists.  Overwrite? Yes, No, All, Cancel ";
  const std::string Dir = "Copying FS0:\\dir1 -> ramfs:\\dir1\r\n" + Ask;
  const std::string C = "Copying FS0:\\dir1\\c.txt -> ramfs:\\dir1\\c.txt\r\n";
  const std::string Sub = "Copying FS0:\\dir1\\sub -> ramfs:\\dir1\\sub\r\n";
  const std::string D = "Copying FS0:\\dir1\\sub\\d.txt -> ramfs:\\dir1\\sub\\d.txt\r\n";
  EFI_STATUS Status;
  // n: the folder is passed over with all it holds.
  Sim.Console().In().PushKeys(u"n");
  EXPECT_EQ(Run("cp -r fs0:\\dir1 ramfs:", &Status), Dir + "n\r\n- [ok]\r\n");
  EXPECT_EQ(Status, EFI_SUCCESS);
  // y: each name inside is asked about; an "All" there answers the rest of
  // that folder, not the folders above.
  Sim.Console().In().PushKeys(
      u"yn"
      u"y"
      u"a");
  EXPECT_EQ(Run("cp -r fs0:\\dir1 ramfs:", &Status),
            Dir + "y\r\n" + C + Ask + "n\r\n" + Sub + Ask + "y\r\n" + D + Ask + "a\r\n- [ok]\r\n");
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Tree(Ram), "dir1/ dir1/c.txt=old dir1/sub/ dir1/sub/d.txt=delta");
  // All at the top answers everything below it.
  Sim.Console().In().PushKeys(u"a");
  EXPECT_EQ(Run("cp -r fs0:\\dir1 ramfs:", &Status), Dir + "a\r\n" + C + Sub + D + "- [ok]\r\n");
  EXPECT_EQ(Tree(Ram), "dir1/ dir1/c.txt=gamma dir1/sub/ dir1/sub/d.txt=delta");
  // Cancel ends the copy where it is, with EFI_ABORTED.
  ASSERT_TRUE(Ram->WriteFile("dir1/c.txt", "old"));
  Sim.Console().In().PushKeys(u"yc");
  EXPECT_EQ(Run("cp -r fs0:\\dir1 ramfs:", &Status), Dir + "y\r\n" + C + Ask + "c\r\n");
  EXPECT_EQ(Status, EFI_ABORTED);
  EXPECT_EQ(Shell().LastError(), 0x15u);
  EXPECT_EQ(Tree(Ram), "dir1/ dir1/c.txt=old dir1/sub/ dir1/sub/d.txt=delta");
}

// A prompt waits for its key as the real shell does, letting virtual time
// pass (a key typed later is taken then); with none by the key wait limit
// the command gives up with EFI_ABORTED and changes nothing.
TEST_F(ShellFilesTest, APromptWaitsForItsKey) {
  Shell().SetKeyWaitLimit(10'000'000'000ULL);  // 10 s
  const UINT64 Start = Sim.Clock().Now();
  Sim.Console().In().PushKeysAt(Start + 3'000'000'000ULL, u"n");
  EFI_STATUS Status;
  EXPECT_EQ(Run("rm fs0:\\dir1", &Status), "Remove Subtree 'FS0:\\dir1' [y/n]?n\r\n");
  EXPECT_EQ(Status, EFI_ABORTED);
  EXPECT_EQ(Sim.Clock().Now(), Start + 3'000'000'000ULL);
  EXPECT_EQ(Run("rm fs0:\\dir1", &Status), "Remove Subtree 'FS0:\\dir1' [y/n]?");
  EXPECT_EQ(Status, EFI_ABORTED);
  EXPECT_GE(Sim.Clock().Now(), Start + 13'000'000'000ULL);
  EXPECT_EQ(Run("cp fs0:\\a.txt fs0:\\b.log", &Status),
            "Copying FS0:\\a.txt -> FS0:\\b.log\r\nDestination file already exists.  Overwrite? "
            "Yes, No, All, Cancel ");
  EXPECT_EQ(Status, EFI_ABORTED);
  EXPECT_EQ(Tree(Src), kSource);
  // The waits leave nothing behind: the timer they use is the machine's.
  EXPECT_TRUE(Sim.Events().Findings().empty());
}

// In a script nothing is copied with a question, but a folder to delete is
// still asked about; "no" ends that script (not the one that ran it).
TEST_F(ShellFilesTest, InAScriptDelAsksAndNoEndsTheScript) {
  HostPut("src/ask.nsh", "# asks\r\ndel fs0:\\dir1\r\necho not reached\r\n");
  Run("map -r");
  Sim.Console().In().PushKeys(u"n");
  EXPECT_EQ(Script("@echo -off\ncp fs0:\\a.txt fs0:\\b.log\nfs0:\\ask.nsh\necho %lasterror%\n"),
            "- [ok]\r\nRemove Subtree 'FS0:\\dir1' [y/n]?n\r\n"
            "Script Error Status: Aborted (line number 2)\r\n0x15\r\n");
  std::string Contents;
  ASSERT_TRUE(Src->ReadFile("b.log", &Contents));
  EXPECT_EQ(Contents, "alpha");
  EXPECT_TRUE(HostHas("src/dir1/c.txt"));
  ASSERT_EQ(Shell().ScriptStops().size(), 1u);
  EXPECT_EQ(Shell().ScriptStops()[0].Script, u"fs0:\\ask.nsh");
  EXPECT_EQ(Shell().ScriptStops()[0].Text, u"del fs0:\\dir1");
  EXPECT_EQ(Shell().ScriptStops()[0].Reason, "command aborted");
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

// "ls -r" lists each sub-folder after its parent; only folders where
// something matches are listed.
TEST_F(ShellFilesTest, LsRecursiveListsEachFolderAfterItsParent) {
  Run("cp -q -r fs0:\\dir1 ramfs:");
  Run("cp -q fs0:\\a.txt ramfs:");
  const std::string Root =
      "Directory of: ramfs:\\\r\n"
      "01/01/2024  00:00                   5  a.txt\r\n"
      "01/01/2024  00:00 <DIR>             0  dir1\r\n"
      "          1 File(s)           5 bytes\r\n"
      "          1 Dir(s)\r\n";
  const std::string Sub =
      "01/01/2024  00:00 <DIR>             0  .\r\n"
      "01/01/2024  00:00 <DIR>             0  ..\r\n"
      "01/01/2024  00:00                   5  d.txt\r\n"
      "          1 File(s)           5 bytes\r\n"
      "          2 Dir(s)\r\n";
  // Below a volume's root the folders are named as the shell names what it
  // found: by the fsN name in the root, then by the folder above.
  EFI_STATUS Status;
  EXPECT_EQ(Run("ls -r ramfs:", &Status), Root +
                                              "Directory of: FS1:\\dir1\\\r\n"
                                              "01/01/2024  00:00 <DIR>             0  .\r\n"
                                              "01/01/2024  00:00 <DIR>             0  ..\r\n"
                                              "01/01/2024  00:00                   5  c.txt\r\n"
                                              "01/01/2024  00:00 <DIR>             0  sub\r\n"
                                              "          1 File(s)           5 bytes\r\n"
                                              "          3 Dir(s)\r\n"
                                              "Directory of: FS1:\\dir1\\sub\\\r\n" +
                                              Sub);
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Run("ls -r ramfs:\\dir1\\*.txt"),
            "Directory of: ramfs:\\dir1\\\r\n"
            "01/01/2024  00:00                   5  c.txt\r\n"
            "          1 File(s)           5 bytes\r\n"
            "          0 Dir(s)\r\n"
            "Directory of: ramfs:\\dir1\\sub\\\r\n"
            "01/01/2024  00:00                   5  d.txt\r\n"
            "          1 File(s)           5 bytes\r\n"
            "          0 Dir(s)\r\n");
  EXPECT_EQ(Run("ls -r ramfs:\\dir1\\*.xml", &Status), "ls: File Not Found - 'ramfs:\\dir1\\'\r\n");
  EXPECT_EQ(Status, EFI_NOT_FOUND);
}

// ls shows the read-only attribute in a column of its own.
TEST_F(ShellFilesTest, LsShowsTheReadOnlyColumn) {
  ASSERT_TRUE(Src->SetAttributes("a.txt", EFI_FILE_READ_ONLY));
  ASSERT_TRUE(Src->SetAttributes("dir1", EFI_FILE_READ_ONLY));
  const std::string Listed = Run("ls fs0:\\");
  EXPECT_NE(Listed.find("       r           5  a.txt\r\n"), std::string::npos) << Listed;
  EXPECT_NE(Listed.find(" <DIR> r           0  dir1\r\n"), std::string::npos) << Listed;
  EXPECT_NE(Listed.find("                   4  b.log\r\n"), std::string::npos) << Listed;
}

// Read-only files and folders: cp and del refuse them as the UEFI Shell 2.2
// does.
class ShellReadOnlyTest : public ShellFileCaseTest {
 protected:
  void SetUp() override {
    ShellFileCaseTest::SetUp();
    ASSERT_TRUE(Src->SetAttributes("a.txt", EFI_FILE_READ_ONLY));
    ASSERT_TRUE(Src->SetAttributes("dir1", EFI_FILE_READ_ONLY));
    ASSERT_TRUE(Src->SetAttributes("dir1/sub/d.txt", EFI_FILE_READ_ONLY));
    ASSERT_TRUE(Ram->WriteFile("d.txt", "ram"));
  }
};

TEST_P(ShellReadOnlyTest, Works) {
  Check(GetParam(), kSource);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellReadOnlyTest,
    ::testing::Values(
        FileCase{"CopyOntoAReadOnlyFile", "cp fs0:\\b.log fs0:\\a.txt", EFI_ACCESS_DENIED,
                 "cp: The destination is read-only.\r\n", nullptr, "d.txt=ram"},
        FileCase{"CopyIntoAReadOnlyFolder", "cp -q fs0:\\b.log fs0:\\dir1", EFI_ACCESS_DENIED,
                 "cp: The destination is read-only.\r\n", nullptr, "d.txt=ram"},
        FileCase{
            "CopyOverAReadOnlyFileOfAFolder", "cp -q ramfs:\\d.txt fs0:\\dir1\\sub",
            EFI_ACCESS_DENIED,
            "cp: The destination file 'fs0:\\dir1\\sub\\d.txt' failed to open with create.\r\n",
            nullptr, "d.txt=ram"},
        // A read-only file ends the command; a read-only folder is refused
        // and the next name is deleted all the same (the status is the last
        // name's).
        FileCase{"DeleteAReadOnlyFile", "del fs0:\\a.txt", EFI_ACCESS_DENIED,
                 "Delete error.  Couldn't open file: Access Denied\r\n", nullptr, "d.txt=ram"},
        FileCase{"AReadOnlyFileStopsTheRest", "del -q fs0:\\noext fs0:\\a.txt", EFI_ACCESS_DENIED,
                 "Delete error.  Couldn't open file: Access Denied\r\n", nullptr, "d.txt=ram"},
        FileCase{"AReadOnlyFolderDoesNot", "del -q fs0:\\dir1 fs0:\\noext", EFI_SUCCESS,
                 "rm: 'FS0:\\dir1' is read-only\r\n",
                 "a.txt=alpha b.log=beta dir1/ dir1/c.txt=gamma dir1/sub/ dir1/sub/d.txt=delta",
                 "d.txt=ram"},
        // A read-only file below a named folder ends its deletion silently.
        FileCase{"AFolderHoldingAReadOnlyFile", "del -q fs0:\\dir1\\sub", EFI_ACCESS_DENIED, "",
                 nullptr, "d.txt=ram"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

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
    ::testing::Values(
        MatchCase{u"*.txt", u"a.TXT", true}, MatchCase{u"*.TXT", u"a.txt.bak", false},
        MatchCase{u"a?c", u"abc", true}, MatchCase{u"a?c", u"ac", false},
        MatchCase{u"?", u"", false}, MatchCase{u"*", u"", true}, MatchCase{u"", u"", true},
        MatchCase{u"", u"a", false}, MatchCase{u"**", u"x", true},
        MatchCase{u"*a*b", u"xaxb", true}, MatchCase{u"*a*b", u"xaxbx", false},
        MatchCase{u"ab*cd", u"abXcdYcd", true}, MatchCase{u"ab*cd", u"abXcdY", false},
        MatchCase{u"*x", u"abc", false}, MatchCase{u"a*", u"A", true},
        // "*.*" wants a dot somewhere, as the UEFI Shell 2.2 matches it.
        MatchCase{u"*.*", u"noext", false}, MatchCase{u"*.*", u"a.txt", true},
        MatchCase{u"*.*", u".", true}, MatchCase{u"*.*", u"sub.d", true},
        MatchCase{u"*.*", u"name.", true}, MatchCase{u"*.", u"name", false},
        // Many stars against a long name that fails only at its end: no
        // exponential search.
        MatchCase{u"*a*a*a*a*a*a*b", kLongName, false},
        MatchCase{u"*a*a*a*a*a*a*", kLongName, true},
        MatchCase{u"*a*a*a*a*a*a*a", kLongName + u"a", true},
        // "[...]": one character of a set or range, case ignored;
        // '!' and '^' are characters; "[]" and an open '[' match
        // nothing.
        MatchCase{u"[ab].txt", u"B.txt", true}, MatchCase{u"[ab].txt", u"c.txt", false},
        MatchCase{u"[b-c].*", u"c.log", true}, MatchCase{u"[a-c]*", u"B2.txt", true},
        MatchCase{u"[b-c].*", u"d.txt", false}, MatchCase{u"[1].txt", u"1.txt", true},
        MatchCase{u"[1].txt", u"[1].txt", false}, MatchCase{u"[!a].txt", u"a.txt", true},
        MatchCase{u"[a-].txt", u"-.txt", true}, MatchCase{u"[ab", u"a", false},
        MatchCase{u"*[]*", u"a", false}, MatchCase{u"*[x]", u"axbx", true}));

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
