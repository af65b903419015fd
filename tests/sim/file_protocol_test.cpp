// The File protocol of the simulated volumes, called through the EFI tables:
// open modes and paths, hostile paths, reads, writes and positions, folder
// reads, GetInfo/SetInfo, Delete, and the fault switches.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "sim/clock.h"
#include "volume_fixture.h"

namespace {

// Fixture for every test below. It fills the host folder "fs" in the scratch area, mounts it as
// the volume Fs, and keeps one root handle open for the test body.
class FileProtocolTest : public VolumeTest {
 protected:
  // Volume "fs": a.txt, ro.txt (no write permission), dir\b.txt, dir\sub\.
  void SetUp() override {
    VolumeTest::SetUp();
    HostPut("fs/a.txt", "alpha");
    // ro.txt is then given mode 0444 on the host. As a result, opening it for writing fails with
    // EFI_ACCESS_DENIED, and its record carries EFI_FILE_READ_ONLY.
    HostPut("fs/ro.txt", "locked");
    ::chmod((Scratch / "fs/ro.txt").c_str(), 0444);
    HostPut("fs/dir/b.txt", "bravo");
    // sub is left empty, so Delete succeeds on it, and listings show it as a folder of size 0.
    std::filesystem::create_directories(Scratch / "fs/dir/sub");
    Fs = AddFolder("fs", "fs");
    Root = OpenRoot(Fs);
    // A fatal failure here stops the test before its body runs, so no body ever works with a null
    // Root.
    ASSERT_NE(Root, nullptr);
  }
  void TearDown() override {
    // Root is skipped when a test has already closed it and reset it to nullptr, or when the
    // simulation was shut down. This keeps TearDown from calling through a handle that no longer
    // exists.
    if (Root != nullptr && Sim.Booted()) {
      EXPECT_EQ(Root->Close(Root), EFI_SUCCESS);
    }
    VolumeTest::TearDown();
  }

  sim::Volume* Fs = nullptr;
  // A test that closes this handle itself must set it to nullptr, or TearDown closes it a second
  // time.
  EFI_FILE_PROTOCOL* Root = nullptr;
};

// Each row opens a path from the root with a mode and create attributes, and expects one status.
// The mode rows show that create needs read and write with it, and write needs read.
TEST_F(FileProtocolTest, OpenModesPathsAndStatuses) {
  // 256 characters, one more than the 255 a single name may hold.
  const std::u16string Long(256, u'x');
  struct Case {
    const char* Name;
    std::u16string Path;
    UINT64 Mode;
    UINT64 Attributes;
    EFI_STATUS Expected;
  } Cases[] = {
      {"read", u"a.txt", kRead, 0, EFI_SUCCESS},
      {"read/write", u"a.txt", kReadWrite, 0, EFI_SUCCESS},
      {"create of an existing file opens it", u"a.txt", kCreate, 0, EFI_SUCCESS},
      {"write alone", u"a.txt", EFI_FILE_MODE_WRITE, 0, EFI_INVALID_PARAMETER},
      {"create alone", u"a.txt", EFI_FILE_MODE_CREATE, 0, EFI_INVALID_PARAMETER},
      {"read/create", u"a.txt", kRead | EFI_FILE_MODE_CREATE, 0, EFI_INVALID_PARAMETER},
      {"no mode", u"a.txt", 0, 0, EFI_INVALID_PARAMETER},
      {"unknown mode bit", u"a.txt", kRead | 4, 0, EFI_INVALID_PARAMETER},
      {"create with a bad attribute", u"new.txt", kCreate, 0x40, EFI_INVALID_PARAMETER},
      {"missing file", u"none.txt", kRead, 0, EFI_NOT_FOUND},
      {"create under a missing folder", u"none\\new.txt", kCreate, 0, EFI_NOT_FOUND},
      {"read-only file for writing", u"ro.txt", kReadWrite, 0, EFI_ACCESS_DENIED},
      {"read-only file for reading", u"ro.txt", kRead, 0, EFI_SUCCESS},
      {"upper case", u"A.TXT", kRead, 0, EFI_SUCCESS},
      {"upper-case folder", u"DIR\\B.Txt", kRead, 0, EFI_SUCCESS},
      {"trailing dot dropped", u"a.txt.", kRead, 0, EFI_SUCCESS},
      {"dot parts", u"dir\\.\\sub\\..\\b.txt", kRead, 0, EFI_SUCCESS},
      {"dot-dot back to the root", u"dir\\..\\a.txt", kRead, 0, EFI_SUCCESS},
      {"doubled separators inside", u"dir\\\\b.txt", kRead, 0, EFI_SUCCESS},
      {"trailing separator", u"dir\\", kRead, 0, EFI_SUCCESS},
      {"empty path", u"", kRead, 0, EFI_INVALID_PARAMETER},
      {"dot-dot above the root", u"..", kRead, 0, EFI_INVALID_PARAMETER},
      {"dot-dot above the root, then a name", u"\\..\\a.txt", kRead, 0, EFI_INVALID_PARAMETER},
      {"a name inside a file", u"a.txt\\x", kRead, 0, EFI_NOT_FOUND},
      {"host separator", u"dir/b.txt", kRead, 0, EFI_INVALID_PARAMETER},
      {"absolute host path", u"/etc/passwd", kRead, 0, EFI_INVALID_PARAMETER},
      {"drive letter", u"C:\\a.txt", kRead, 0, EFI_INVALID_PARAMETER},
      {"wildcard", u"*.txt", kRead, 0, EFI_INVALID_PARAMETER},
      {"control character", u"a\x01.txt", kCreate, 0, EFI_INVALID_PARAMETER},
      {"only dots", u"...", kRead, 0, EFI_INVALID_PARAMETER},
      {"name of 256 characters", Long, kCreate, 0, EFI_INVALID_PARAMETER},
      {"unpaired surrogate", u"a\xD800.txt", kCreate, 0, EFI_INVALID_PARAMETER},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EFI_FILE_PROTOCOL* F = nullptr;
    EXPECT_EQ(Root->Open(Root, &F, C.Path.c_str(), C.Mode, C.Attributes), C.Expected);
    // A handle must come back exactly when the status is EFI_SUCCESS, so a refused open must leave
    // F null.
    EXPECT_EQ(F != nullptr, C.Expected == EFI_SUCCESS);
    // Each opened handle is closed at once, so every row starts from the same set of open handles.
    if (F != nullptr) {
      EXPECT_EQ(F->Close(F), EFI_SUCCESS);
    }
  }
  EFI_FILE_PROTOCOL* F = nullptr;
  EXPECT_EQ(Root->Open(Root, &F, nullptr, kRead, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Root->Open(Root, nullptr, u"a.txt", kRead, 0), EFI_INVALID_PARAMETER);
  // None of the refused creates, the bad-attribute row on new.txt included, left a file on the
  // host.
  EXPECT_FALSE(HostHas("fs/new.txt"));
}

// The path walk of OVMF's FAT driver, as measured there (tests/efi/pathprobe):
// each path opened from the root (attributes: a folder's for the rows marked
// so) and the name of what it opened, with a.txt, dir\b.txt and dir\sub\.
TEST_F(FileProtocolTest, PathsWalkAsTheFatDriverDoes) {
  // Passed as the create attribute where a trailing '\' must name a folder. With attribute 0, such
  // a path is refused or not found, as the rows show.
  constexpr UINT64 kDirectory = EFI_FILE_DIRECTORY;
  struct Case {
    std::u16string Path;
    UINT64 Mode;
    UINT64 Attributes;
    EFI_STATUS Expected;
    std::u16string Opened;  // "" for the root
  } Cases[] = {
      // ".." above the root, wherever it comes.
      {u"..", kRead, 0, EFI_INVALID_PARAMETER, u""},
      {u"\\..\\dir", kRead, 0, EFI_INVALID_PARAMETER, u""},
      {u"dir\\..\\..", kRead, 0, EFI_INVALID_PARAMETER, u""},
      {u"..\\new", kCreate, 0, EFI_INVALID_PARAMETER, u""},
      // A missing part with more after it is not found before what follows
      // is looked at; a bad name is refused where it comes.
      {u"none\\..\\..", kRead, 0, EFI_NOT_FOUND, u""},
      {u"none\\x*", kRead, 0, EFI_NOT_FOUND, u""},
      {u"x*\\none", kRead, 0, EFI_INVALID_PARAMETER, u""},
      {u"..\\x*", kRead, 0, EFI_INVALID_PARAMETER, u""},
      {u"dir\\...", kRead, 0, EFI_INVALID_PARAMETER, u""},
      // A trailing '\': a folder, or a folder to be made.
      {u"dir\\", kRead, 0, EFI_SUCCESS, u"dir"},
      {u"dir\\sub\\\\", kRead, 0, EFI_SUCCESS, u"sub"},
      {u"dir\\.\\", kRead, 0, EFI_SUCCESS, u"dir"},
      {u"dir\\none\\", kRead, 0, EFI_INVALID_PARAMETER, u""},
      {u"dir\\none\\\\", kRead, 0, EFI_INVALID_PARAMETER, u""},
      {u"dir\\none\\", kRead, kDirectory, EFI_NOT_FOUND, u""},
      {u"dir\\new\\", kCreate, 0, EFI_INVALID_PARAMETER, u""},
      {u"dir\\b.txt\\", kRead, 0, EFI_NOT_FOUND, u""},
      {u"dir\\b.txt\\", kCreate, 0, EFI_NOT_FOUND, u""},
      // "." and ".." after a file: the file, its folder.
      {u"dir\\b.txt\\.", kRead, 0, EFI_SUCCESS, u"b.txt"},
      {u"dir\\b.txt\\..", kRead, 0, EFI_SUCCESS, u"dir"},
      {u"dir\\b.txt\\..\\sub", kRead, 0, EFI_SUCCESS, u"sub"},
      {u"dir\\b.txt\\x", kRead, 0, EFI_NOT_FOUND, u""},
      {u"dir\\b.txt\\x\\y", kRead, 0, EFI_NOT_FOUND, u""},
      {u"dir\\b.txt\\new", kCreate, 0, EFI_NOT_FOUND, u""},
      // A doubled separator right after the leading one ends the path at the
      // root; inside a path it is one separator.
      {u"\\\\dir\\\\sub", kRead, 0, EFI_SUCCESS, u""},
      {u"\\\\none", kRead, 0, EFI_SUCCESS, u""},
      {u"\\\\new", kCreate, 0, EFI_SUCCESS, u""},
      {u"dir\\\\sub", kRead, 0, EFI_SUCCESS, u"sub"},
      {u"dir\\\\none", kRead, 0, EFI_NOT_FOUND, u""},
      // The root, the empty path.
      {u"\\", kRead, 0, EFI_SUCCESS, u""},
      {u"\\.", kRead, 0, EFI_SUCCESS, u""},
      {u"", kRead, 0, EFI_INVALID_PARAMETER, u""},
  };
  // ASSERT stops at the first wrong status, since the rest of the loop reads the name of what was
  // opened.
  for (const Case& C : Cases) {
    // The path's UTF-16 units are narrowed one by one into the trace. The paths here are ASCII, so
    // they print as written.
    SCOPED_TRACE(std::string(C.Path.begin(), C.Path.end()) + (C.Mode == kCreate ? " create" : ""));
    EFI_FILE_PROTOCOL* F = nullptr;
    ASSERT_EQ(Open(Root, C.Path, C.Mode, &F, C.Attributes), C.Expected);
    // A refused row has no handle and so no name to compare.
    if (F == nullptr) continue;
    std::u16string Name;
    // The record's name for the root is empty, which is why "" in Opened stands for the root.
    FileInfo(F, &Name);
    EXPECT_EQ(Name, C.Opened);
    EXPECT_EQ(F->Close(F), EFI_SUCCESS);
  }
  // A trailing '\' makes a folder when a folder is asked for.
  EFI_FILE_PROTOCOL* F = nullptr;
  // The same path that was refused above with attribute 0 now makes a folder, because the folder
  // attribute is given.
  ASSERT_EQ(Open(Root, u"dir\\new\\", kCreate, &F, kDirectory), EFI_SUCCESS);
  EXPECT_EQ(F->Close(F), EFI_SUCCESS);
  EXPECT_TRUE(std::filesystem::is_directory(Scratch / "fs/dir/new"));
  // "\\\\new" with kCreate succeeded above by opening the root itself, so no top-level "new" may
  // exist.
  EXPECT_FALSE(HostHas("fs/new"));
}

// The FAT driver's path bound, as measured in OVMF: "X:" + the full path +
// NUL within 260 characters, the path counted as written after the full path
// of the handle it is opened from (the root for a leading '\'), and a name
// of at most 255 characters. Each row is the last length that passes (a
// missing name: EFI_NOT_FOUND) and the first that is refused.
TEST_F(FileProtocolTest, PathsBeyondTheFatBoundAreRefused) {
  // Handles on pp and pp\sub have full paths "\pp" (3 characters) and "\pp\sub" (7), and these
  // count toward the 260-character bound.
  std::filesystem::create_directories(Scratch / "fs/pp/sub");
  EFI_FILE_PROTOCOL* Pp;
  ASSERT_EQ(Open(Root, u"pp", kRead, &Pp), EFI_SUCCESS);
  EFI_FILE_PROTOCOL* Sub;
  ASSERT_EQ(Open(Pp, u"sub", kRead, &Sub), EFI_SUCCESS);
  struct Case {
    EFI_FILE_PROTOCOL* From;
    const char16_t* Prefix;
    const char16_t* Suffix;
    // The longest run of 'n' that still reaches the missing-name check, giving EFI_NOT_FOUND. One
    // more character must give EFI_INVALID_PARAMETER.
    size_t LastPassing;
  } Cases[] = {
      {Root, u"", u"", 255},  // the name's own bound
      {Root, u"\\", u"", 255},      {Root, u"\\pp\\", u"", 253},       {Root, u"pp\\", u"", 253},
      {Root, u"pp\\", u"...", 250}, {Root, u"pp\\..\\pp\\", u"", 247}, {Pp, u"", u"", 253},
      {Pp, u".\\", u"", 251},       {Pp, u"..\\pp\\", u"", 247},       {Pp, u"\\pp\\", u"", 253},
      {Pp, u"\\", u"", 255},        {Pp, u"sub\\", u"", 249},          {Sub, u"", u"", 249},
      {Sub, u"..\\", u"", 246},
  };
  // Worked rows: from Root, "\pp\" gives 2 for "X:" + 4 + 253 + 1 for NUL = 260. From Pp, ".\"
  // gives 2 + 3 for "\pp" + 1 separator + 2 + 251 + 1 = 260, so "." is counted as written even
  // though it goes nowhere. From Pp, "\" is capped by the 255-character name bound, not by 260.
  for (const Case& C : Cases) {
    // Both sides of each bound are tried: the last length that passes and the first that is
    // refused.
    for (size_t Length : {C.LastPassing, C.LastPassing + 1}) {
      const std::u16string Path =
          std::u16string(C.Prefix) + std::u16string(Length, u'n') + C.Suffix;
      // Only the prefix and the length go into the trace, since the run of 'n' would swamp it.
      SCOPED_TRACE(std::string(Path.begin(), Path.begin() + std::u16string(C.Prefix).size()) + " " +
                   std::to_string(Length));
      EFI_FILE_PROTOCOL* F = nullptr;
      // None of these names exists on the host. So a path within the bound walks to a missing name
      // and gets EFI_NOT_FOUND, while one past the bound gets EFI_INVALID_PARAMETER.
      EXPECT_EQ(Open(C.From, Path, kRead, &F),
                Length == C.LastPassing ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER);
    }
  }

  // Creates and renames through SetInfo (a path from the folder holding the
  // file) have the same bound.
  struct Named {
    EFI_FILE_PROTOCOL* From;
    const char16_t* Prefix;
    size_t LastPassing;
  } Creates[] = {{Root, u"\\pp\\", 253}, {Pp, u"", 253}, {Sub, u"", 249}},
    Renames[] = {{Pp, u"", 253}, {Pp, u"\\pp\\", 253}, {Pp, u"sub\\", 249}};
  // Creates really make the name, so a passing length gives EFI_SUCCESS rather than EFI_NOT_FOUND.
  for (const Named& C : Creates) {
    for (size_t Length : {C.LastPassing, C.LastPassing + 1}) {
      SCOPED_TRACE("create " + std::to_string(Length));
      EFI_FILE_PROTOCOL* F = nullptr;
      const std::u16string Path = C.Prefix + std::u16string(Length, u'n');
      ASSERT_EQ(Open(C.From, Path, kCreate, &F),
                Length == C.LastPassing ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
      if (F != nullptr) {
        // Delete removes the new file and closes F, so the next length and the next row start with
        // pp holding only sub.
        EXPECT_EQ(F->Delete(F), EFI_SUCCESS);
      }
    }
  }
  // The one file every Renames row renames. Its bound is counted from its own folder, pp: "sub\"
  // from Pp gives 2 + 3 + 1 + 4 + 249 + 1 = 260.
  HostPut("fs/pp/r.txt", "r");
  for (const Named& C : Renames) {
    for (size_t Length : {C.LastPassing, C.LastPassing + 1}) {
      SCOPED_TRACE("rename " + std::to_string(Length));
      EFI_FILE_PROTOCOL* F = nullptr;
      ASSERT_EQ(Open(Pp, u"r.txt", kReadWrite, &F), EFI_SUCCESS);
      // The record keeps F's current header and carries only the new name, so a rename is the sole
      // change asked for.
      std::vector<UINT8> Record =
          FileInfoRecord(FileInfo(F), C.Prefix + std::u16string(Length, u'n'));
      const bool Passes = Length == C.LastPassing;
      EXPECT_EQ(F->SetInfo(F, &gEfiFileInfoGuid, Record.size(), Record.data()),
                Passes ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
      if (Passes) {
        // A passing rename is undone with an absolute path. This puts r.txt back in pp for the
        // next length and makes the HostHas check below hold in both branches.
        Record = FileInfoRecord(FileInfo(F), u"\\pp\\r.txt");
        EXPECT_EQ(F->SetInfo(F, &gEfiFileInfoGuid, Record.size(), Record.data()), EFI_SUCCESS);
      }
      EXPECT_EQ(F->Close(F), EFI_SUCCESS);
      // After a refused rename, the host file must still sit where it was.
      EXPECT_TRUE(HostHas("fs/pp/r.txt"));
    }
  }
  EXPECT_EQ(Sub->Close(Sub), EFI_SUCCESS);
  EXPECT_EQ(Pp->Close(Pp), EFI_SUCCESS);
}

// A folder mounted with ReadOnly set. Reads work, but opening for writing, creating, writing,
// flushing, renaming and changing the file-system record give EFI_WRITE_PROTECTED; Delete only
// warns.
TEST_F(FileProtocolTest, ReadOnlyVolumeRefusesWrites) {
  HostPut("ro/file.txt", "data");
  sim::Volume* V = AddFolder("rovol", "ro", /*ReadOnly=*/true);
  EFI_FILE_PROTOCOL* R = OpenRoot(V);
  struct Case {
    const char* Name;
    std::u16string Path;
    UINT64 Mode;
    EFI_STATUS Expected;
  } Cases[] = {
      {"read", u"file.txt", kRead, EFI_SUCCESS},
      {"read/write", u"file.txt", kReadWrite, EFI_WRITE_PROTECTED},
      {"create", u"new.txt", kCreate, EFI_WRITE_PROTECTED},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EFI_FILE_PROTOCOL* F = nullptr;
    EXPECT_EQ(Open(R, C.Path, C.Mode, &F), C.Expected);
    // Only the read row returns a handle. The refused rows return none, so there is nothing to
    // close for them.
    if (F != nullptr) F->Close(F);
  }
  EFI_FILE_PROTOCOL* F;
  ASSERT_EQ(Open(R, u"file.txt", kRead, &F), EFI_SUCCESS);
  // F was opened for reading, yet the answer is EFI_WRITE_PROTECTED, not the EFI_ACCESS_DENIED
  // that a read handle on a writable volume gets in ReadWriteAndPosition.
  EXPECT_EQ(WriteText(F, "x"), EFI_WRITE_PROTECTED);
  EXPECT_EQ(F->Flush(F), EFI_WRITE_PROTECTED);
  EFI_FILE_INFO Header = FileInfo(F);
  std::vector<UINT8> Record = FileInfoRecord(Header, u"other.txt");
  EXPECT_EQ(F->SetInfo(F, &gEfiFileInfoGuid, Record.size(), Record.data()), EFI_WRITE_PROTECTED);
  EXPECT_EQ(F->Delete(F), EFI_WARN_DELETE_FAILURE);  // closes F
  std::vector<UINT8> Fsi = Info(R, gEfiFileSystemInfoGuid);
  // EFI_FILE_SYSTEM_INFO begins with the UINT64 Size, so the ReadOnly flag sits at byte 8.
  EXPECT_EQ(Fsi[8], TRUE);  // ReadOnly
  // Even the unchanged record, sent back as it was read, is refused.
  EXPECT_EQ(R->SetInfo(R, &gEfiFileSystemInfoGuid, Fsi.size(), Fsi.data()), EFI_WRITE_PROTECTED);
  // The host file keeps its contents, and the refused create left no file.
  EXPECT_EQ(HostGet("ro/file.txt"), "data");
  EXPECT_FALSE(HostHas("ro/new.txt"));
  EXPECT_EQ(R->Close(R), EFI_SUCCESS);
}

TEST_F(FileProtocolTest, NamesIgnoreCaseAndCreatedNamesKeepTheirs) {
  EFI_FILE_PROTOCOL* F;
  // The host file takes the case exactly as given in the path, not as folded.
  ASSERT_EQ(Open(Root, u"dir\\MixedCase.Txt", kCreate, &F), EFI_SUCCESS);
  EXPECT_EQ(WriteText(F, "one"), EFI_SUCCESS);
  EXPECT_EQ(F->Close(F), EFI_SUCCESS);
  EXPECT_EQ(HostGet("fs/dir/MixedCase.Txt"), "one");

  // Creating it again in another case opens the same file.
  ASSERT_EQ(Open(Root, u"DIR\\MIXEDCASE.TXT", kCreate, &F), EFI_SUCCESS);
  // The record reports the stored host name, not the spelling that was used to open it.
  std::u16string Name;
  FileInfo(F, &Name);
  EXPECT_EQ(Name, u"MixedCase.Txt");
  EXPECT_EQ(ReadAll(F), "one");
  EXPECT_EQ(F->Close(F), EFI_SUCCESS);
  // Only non-folders are counted, which leaves sub out. A count of two shows the second create
  // opened the existing file rather than adding one.
  size_t Count = 0;
  for (auto& E : std::filesystem::directory_iterator(Scratch / "fs/dir"))
    Count += !E.is_directory();
  EXPECT_EQ(Count, 2u);  // b.txt and MixedCase.Txt

  // Latin-1 letters fold too; the host name is UTF-8.
  ASSERT_EQ(Open(Root, u"\u00E9t\u00E9.txt", kCreate, &F), EFI_SUCCESS);
  EXPECT_EQ(F->Close(F), EFI_SUCCESS);
  // The host name holds each é as its UTF-8 bytes.
  EXPECT_TRUE(HostHas("fs/\xC3\xA9t\xC3\xA9.txt"));
  // "ÉTÉ.TXT" finds "été.txt", so Latin-1 capitals match their lower-case forms.
  ASSERT_EQ(Open(Root, u"\u00C9T\u00C9.TXT", kRead, &F), EFI_SUCCESS);
  EXPECT_EQ(F->Close(F), EFI_SUCCESS);
}

// A host folder may hold names that differ only in case. The exact name
// wins; otherwise the visible entry with the least host name among those
// that fold to the name asked for (a link or a name FAT cannot hold is not
// one).
TEST_F(FileProtocolTest, FoldedNamesPickTheLeastVisibleHostName) {
  HostPut("fs/many/b.txt", "lower");
  HostPut("fs/many/b.TXT", "mixed");
  HostPut("fs/many/C.txt", "upper c");
  HostPut("fs/many/c.txt", "lower c");
  HostPut("fs/many/d.txt.", "untrimmed");  // not a FAT name: never visible
  HostPut("fs/many/d.txT", "d");
  // B.TXT is a symlink to b.txt. It folds to the names asked for below, but is never chosen.
  ASSERT_EQ(::symlink("b.txt", (Scratch / "fs/many/B.TXT").c_str()), 0);
  struct Case {
    const char16_t* Path;
    const char* Text;
  } Cases[] = {
      {u"many\\b.txt", "lower"},    // exact
      {u"many\\b.TXT", "mixed"},    // exact
      {u"many\\B.txt", "mixed"},    // "B.TXT" is a link: "b.TXT" < "b.txt"
      {u"many\\c.TXT", "upper c"},  // "C.txt" < "c.txt"
      {u"many\\D.TXT", "d"},
  };
  // Worked row "many\B.txt": there is no exact match. b.txt, b.TXT and the link B.TXT all fold
  // alike, and the link drops out. b.TXT is least because 'T' (0x54) sorts before 't' (0x74), so
  // "mixed" is read. For "D.TXT", only d.txT is visible.
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Text));
    EFI_FILE_PROTOCOL* F;
    ASSERT_EQ(Open(Root, C.Path, kRead, &F), EFI_SUCCESS);
    EXPECT_EQ(ReadAll(F), C.Text);
    EXPECT_EQ(F->Close(F), EFI_SUCCESS);
  }
  EFI_FILE_PROTOCOL* F;
  // No visible entry folds to e.txt, and no short name matches it.
  EXPECT_EQ(Open(Root, u"many\\e.txt", kRead, &F), EFI_NOT_FOUND);
}

// A long name opens by its 8.3 short name too, the tails given in the
// order the folder lists its entries, after the names that fit 8.3; past
// ~4 the name's CRC-32 makes the short name.
TEST_F(FileProtocolTest, ShortNamesOpenLongNames) {
  // Each file's content is its own path. Reading a handle therefore shows which host file a short
  // name reached.
  for (const char* Name : {"longinputname.txt", "longinputother.txt", "My Document.html", "a+b.txt",
                           "taken/LONGIN~1.TXT", "taken/longinputname.txt", "hash/longname1.txt",
                           "hash/longname2.txt", "hash/longname3.txt", "hash/longname4.txt",
                           "hash/longname5.txt", "longfoldername/inner.txt"}) {
    HostPut(std::string("fs/") + Name, Name);
  }
  struct Case {
    const char16_t* Path;
    const char* Opened;  // nullptr: not found
  } Cases[] = {
      {u"LONGIN~1.TXT", "longinputname.txt"},
      {u"longin~2.txt.", "longinputother.txt"},
      {u"LONGIN~3.TXT", nullptr},
      {u"MYDOCU~1.HTM", "My Document.html"},
      {u"A_B~1.TXT", "a+b.txt"},
      {u"taken\\LONGIN~1.TXT", "taken/LONGIN~1.TXT"},
      {u"taken\\LONGIN~2.TXT", "taken/longinputname.txt"},
      {u"hash\\LONGNA~4.TXT", "hash/longname4.txt"},
      {u"hash\\LO357B~1.TXT", "hash/longname5.txt"},
      {u"hash\\LONGNA~5.TXT", nullptr},
      {u"LONGFO~1\\inner.txt", "longfoldername/inner.txt"},
  };
  // In the top folder, LONGIN~1 and ~2 follow listing order, where "longinputname" sorts before
  // "longinputother" ('n' before 'o'). In taken, "LONGIN~1.TXT" is itself an 8.3 name and keeps
  // ~1, pushing longinputname.txt to ~2. In hash, the first four long names take ~1 to ~4 and the
  // fifth gets a CRC-based name, so LONGNA~5 matches nothing.
  for (const Case& C : Cases) {
    // Other rows show that short names fold case and drop a trailing dot ("longin~2.txt."),
    // replace '+' with '_', drop the space, and cut the extension to three letters.
    SCOPED_TRACE(std::string(C.Path, C.Path + std::char_traits<char16_t>::length(C.Path)));
    EFI_FILE_PROTOCOL* F;
    // The status is read before F, because a not-found row has no handle.
    EFI_STATUS Status = Open(Root, C.Path, kRead, &F);
    if (C.Opened == nullptr) {
      EXPECT_EQ(Status, EFI_NOT_FOUND);
      continue;
    }
    ASSERT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(ReadAll(F), C.Opened);
    EXPECT_EQ(F->Close(F), EFI_SUCCESS);
  }
  // The record gives the long name.
  EFI_FILE_PROTOCOL* F;
  ASSERT_EQ(Open(Root, u"LONGIN~1.TXT", kRead, &F), EFI_SUCCESS);
  std::u16string Name;
  FileInfo(F, &Name);
  // GetInfo gives the long name even when the file was opened through its short name.
  EXPECT_EQ(Name, u"longinputname.txt");
  EXPECT_EQ(F->Close(F), EFI_SUCCESS);
}

// A folder lists its entries by folded name, then by host name: a name
// before the longer names it begins, Latin-1 letters folded as the lookup
// folds them (y with diaeresis past every other letter).
TEST_F(FileProtocolTest, FoldersListByFoldedNameThenHostName) {
  // The literal is split after "\xC3\x89" to end the hex escape. Otherwise the 'a' would be taken
  // as one more hex digit of it.
  for (const char* Name : {"\xC3\xBF.txt", "b", "Ab", "ab", "a", "B.txt", "\xC3\xA9",
                           "\xC3\x89"
                           "a",
                           "_x", "aB"}) {
    HostPut(std::string("fs/order/") + Name, "x");
  }
  EFI_FILE_PROTOCOL* Dir;
  ASSERT_EQ(Open(Root, u"order", kRead, &Dir), EFI_SUCCESS);
  // Worked order: "_x" follows every letter because names compare in upper case, and '_' (0x5F)
  // lies above 'Z' (0x5A). Ab, aB and ab fold equal and fall back to host-name bytes ('A' < 'a',
  // 'B' < 'b'). b precedes B.txt, which it begins. é precedes Éa, whose folded form is longer and
  // begins with it.
  EXPECT_EQ(ReadNames(Dir),
            (std::vector<std::u16string>{u".", u"..", u"a", u"Ab", u"aB", u"ab", u"b", u"B.txt",
                                         u"_x", u"\u00E9", u"\u00C9a", u"\u00FF.txt"}));
  EXPECT_EQ(Dir->Close(Dir), EFI_SUCCESS);
}

TEST_F(FileProtocolTest, OpensAreRelativeToTheHandle) {
  EFI_FILE_PROTOCOL* Dir;
  // Every relative path in the table starts from this handle on "dir".
  ASSERT_EQ(Open(Root, u"dir", kRead, &Dir), EFI_SUCCESS);
  struct Case {
    std::u16string Path;
    EFI_STATUS Expected;
    const char* Contents;
  } Cases[] = {
      {u"b.txt", EFI_SUCCESS, "bravo"},   {u"..\\a.txt", EFI_SUCCESS, "alpha"},
      {u"\\a.txt", EFI_SUCCESS, "alpha"}, {u"sub\\..\\b.txt", EFI_SUCCESS, "bravo"},
      {u"a.txt", EFI_NOT_FOUND, nullptr}, {u"..\\..\\a.txt", EFI_INVALID_PARAMETER, nullptr},
  };
  // From dir, "a.txt" is missing, and both "..\a.txt" and "\a.txt" reach the root's file.
  // "..\..\a.txt" climbs above the root and is refused.
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Path.begin(), C.Path.end()));
    EFI_FILE_PROTOCOL* F;
    ASSERT_EQ(Open(Dir, C.Path, kRead, &F), C.Expected);
    // Refused rows leave no handle, so there is nothing to read or close.
    if (F == nullptr) continue;
    EXPECT_EQ(ReadAll(F), C.Contents);
    EXPECT_EQ(F->Close(F), EFI_SUCCESS);
  }
  // From a file: no names inside it, but ".", ".." (its folder) and '\'
  // work; the empty path is refused.
  EFI_FILE_PROTOCOL* File;
  ASSERT_EQ(Open(Dir, u"b.txt", kRead, &File), EFI_SUCCESS);
  EFI_FILE_PROTOCOL* F;
  EXPECT_EQ(Open(File, u"x", kRead, &F), EFI_NOT_FOUND);
  EXPECT_EQ(Open(File, u"", kRead, &F), EFI_INVALID_PARAMETER);
  // "." from a file handle opens that same file, read here from its start.
  ASSERT_EQ(Open(File, u".", kRead, &F), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(F), "bravo");
  EXPECT_EQ(F->Close(F), EFI_SUCCESS);
  // ".." from b.txt is its folder, dir, so b.txt is reached again.
  ASSERT_EQ(Open(File, u"..\\b.txt", kRead, &F), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(F), "bravo");
  EXPECT_EQ(F->Close(F), EFI_SUCCESS);
  // A leading '\' restarts at the volume root, even from a file handle.
  ASSERT_EQ(Open(File, u"\\dir\\sub", kRead, &F), EFI_SUCCESS);
  EXPECT_EQ(F->Close(F), EFI_SUCCESS);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  EXPECT_EQ(Dir->Close(Dir), EFI_SUCCESS);
}

TEST_F(FileProtocolTest, HostilePathsStayInsideTheVolume) {
  HostPut("outside/secret.txt", "secret");
  const std::string Out = (Scratch / "outside").string();
  ASSERT_EQ(::symlink((Out + "/secret.txt").c_str(), (Scratch / "fs/link.txt").c_str()), 0);
  ASSERT_EQ(::symlink(Out.c_str(), (Scratch / "fs/dirlink").c_str()), 0);
  ASSERT_EQ(::symlink("../../outside", (Scratch / "fs/dir/up").c_str()), 0);
  // A named pipe: neither a regular file nor a folder, and never opened.
  ASSERT_EQ(::mkfifo((Scratch / "fs/fifo").c_str(), 0644), 0);
  // A host name that is not valid UTF-8, so it has no UTF-16 form to list.
  HostPut(std::string("fs/bad\xFF"
                      "name.txt"),
          "invalid UTF-8");
  HostPut("fs/trailing.", "a name FAT cannot hold");

  struct Case {
    std::u16string Path;
    UINT64 Mode;
    EFI_STATUS Expected;
  } Cases[] = {
      {u"link.txt", kRead, EFI_NOT_FOUND},
      {u"link.txt", kCreate, EFI_ACCESS_DENIED},  // never written through
      {u"dirlink\\secret.txt", kRead, EFI_NOT_FOUND},
      {u"dirlink\\new.txt", kCreate, EFI_NOT_FOUND},
      {u"dir\\up\\secret.txt", kRead, EFI_NOT_FOUND},
      {u"fifo", kRead, EFI_NOT_FOUND},
      {u"..\\outside\\secret.txt", kRead, EFI_INVALID_PARAMETER},
      {u"dir\\..\\..\\outside\\secret.txt", kRead, EFI_INVALID_PARAMETER},
      {u"\\..\\..\\outside", kCreate, EFI_INVALID_PARAMETER},
      {u"trailing", kRead, EFI_NOT_FOUND},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Path.begin(), C.Path.end()));
    EFI_FILE_PROTOCOL* F;
    EXPECT_EQ(Open(Root, C.Path, C.Mode, &F), C.Expected);
    if (F != nullptr) F->Close(F);
  }
  // The outside file is unchanged, and no create reached the outside folder.
  EXPECT_EQ(HostGet("outside/secret.txt"), "secret");
  EXPECT_FALSE(HostHas("outside/new.txt"));

  // None of them is listed.
  EXPECT_EQ(ReadNames(Root), (std::vector<std::u16string>{u"a.txt", u"dir", u"ro.txt"}));
  EFI_FILE_PROTOCOL* Dir;
  ASSERT_EQ(Open(Root, u"dir", kReadWrite, &Dir), EFI_SUCCESS);
  // dir's listing hides the up link, like the root's listing hides the other hostile entries.
  EXPECT_EQ(ReadNames(Dir), (std::vector<std::u16string>{u".", u"..", u"b.txt", u"sub"}));

  // A rename cannot leave the volume either.
  EFI_FILE_PROTOCOL* B;
  ASSERT_EQ(Open(Dir, u"b.txt", kReadWrite, &B), EFI_SUCCESS);
  EFI_FILE_INFO Header = FileInfo(B);
  // Each target would leave the volume: above the root by a relative or an absolute path, through
  // the up link, or by a host path with '/'.
  for (const char16_t* Name :
       {u"..\\..\\escaped.txt", u"\\..\\escaped.txt", u"up\\escaped.txt", u"/tmp/escaped.txt"}) {
    std::vector<UINT8> Record = FileInfoRecord(Header, Name);
    // Only refusal is required here, not a particular status.
    EXPECT_NE(B->SetInfo(B, &gEfiFileInfoGuid, Record.size(), Record.data()), EFI_SUCCESS);
  }
  // b.txt kept its name, place and contents through all the refused renames.
  EXPECT_EQ(HostGet("fs/dir/b.txt"), "bravo");
  EXPECT_EQ(B->Close(B), EFI_SUCCESS);

  // A folder swapped for a link after it was opened is not followed.
  std::filesystem::rename(Scratch / "fs/dir", Scratch / "moved");
  // fs/dir is now a link to the outside folder. Dir was opened on the real folder, which now lives
  // at "moved".
  ASSERT_EQ(::symlink(Out.c_str(), (Scratch / "fs/dir").c_str()), 0);
  EFI_FILE_PROTOCOL* F;
  // Opens from Dir do not follow the link that now stands at its path. Both the read and the
  // create come back EFI_NOT_FOUND, and nothing is written outside.
  EXPECT_EQ(Open(Dir, u"secret.txt", kRead, &F), EFI_NOT_FOUND);
  EXPECT_EQ(Open(Dir, u"new.txt", kCreate, &F), EFI_NOT_FOUND);
  EXPECT_FALSE(HostHas("outside/new.txt"));
  EXPECT_EQ(Dir->Close(Dir), EFI_SUCCESS);

  // A folder holding only a link is not empty: Delete leaves both.
  std::filesystem::remove(Scratch / "fs/dir");
  // holder contains only the link, which listings hide.
  std::filesystem::create_directories(Scratch / "fs/holder");
  ASSERT_EQ(::symlink(Out.c_str(), (Scratch / "fs/holder/l").c_str()), 0);
  ASSERT_EQ(Open(Root, u"holder", kReadWrite, &F), EFI_SUCCESS);
  EXPECT_EQ(ReadNames(F), (std::vector<std::u16string>{u".", u".."}));
  // The hidden link still makes holder non-empty. Delete therefore warns, keeps both the folder
  // and the link, and closes F.
  EXPECT_EQ(F->Delete(F), EFI_WARN_DELETE_FAILURE);
  EXPECT_TRUE(HostHas("fs/holder/l"));
  // Deleting the folder did not reach the file the link points to.
  EXPECT_EQ(HostGet("outside/secret.txt"), "secret");
}

TEST_F(FileProtocolTest, ReadWriteAndPosition) {
  EFI_FILE_PROTOCOL* F;
  ASSERT_EQ(Open(Root, u"new.bin", kCreate, &F), EFI_SUCCESS);
  // Writing advances the position by the bytes written, 5 here.
  EXPECT_EQ(WriteText(F, "hello"), EFI_SUCCESS);
  UINT64 Pos = 0;
  EXPECT_EQ(F->GetPosition(F, &Pos), EFI_SUCCESS);
  EXPECT_EQ(Pos, 5u);
  EXPECT_EQ(F->SetPosition(F, 0), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(F), "hello");
  // Writing past the end fills the gap with zeros.
  EXPECT_EQ(F->SetPosition(F, 8), EFI_SUCCESS);
  // Position 8 lies three bytes past the end at 5. Bytes 5, 6 and 7 become zero, and the file
  // grows to 9 bytes.
  EXPECT_EQ(WriteText(F, "!"), EFI_SUCCESS);
  EXPECT_EQ(HostGet("fs/new.bin"), std::string("hello\0\0\0!", 9));
  // The end of file, and reads at and past it.
  EXPECT_EQ(F->SetPosition(F, ~UINT64(0)), EFI_SUCCESS);
  // SetPosition with all bits set moves to the end of file, 9 here.
  EXPECT_EQ(F->GetPosition(F, &Pos), EFI_SUCCESS);
  EXPECT_EQ(Pos, 9u);
  char Byte;
  UINTN Size = 1;
  // A read at the end succeeds and returns 0 bytes.
  EXPECT_EQ(F->Read(F, &Size, &Byte), EFI_SUCCESS);
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(F->SetPosition(F, 10), EFI_SUCCESS);
  Size = 1;
  // SetPosition(10) past the end was accepted, but a read from there fails with EFI_DEVICE_ERROR.
  EXPECT_EQ(F->Read(F, &Size, &Byte), EFI_DEVICE_ERROR);
  EXPECT_EQ(F->Read(F, nullptr, &Byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(F->GetPosition(F, nullptr), EFI_INVALID_PARAMETER);
  // Back to 0, so the null-buffer read below is refused for its buffer, not for its position.
  EXPECT_EQ(F->SetPosition(F, 0), EFI_SUCCESS);
  Size = 1;
  EXPECT_EQ(F->Read(F, &Size, nullptr), EFI_INVALID_PARAMETER);
  Size = 0;
  // A zero-length write with no buffer succeeds. A null size pointer does not.
  EXPECT_EQ(F->Write(F, &Size, nullptr), EFI_SUCCESS);
  EXPECT_EQ(F->Write(F, nullptr, "x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(F->Flush(F), EFI_SUCCESS);
  EXPECT_EQ(F->Close(F), EFI_SUCCESS);

  // A handle opened for reading cannot write or flush.
  ASSERT_EQ(Open(Root, u"a.txt", kRead, &F), EFI_SUCCESS);
  // A read-only handle gets EFI_ACCESS_DENIED for both Write and Flush, and a.txt is untouched.
  EXPECT_EQ(WriteText(F, "x"), EFI_ACCESS_DENIED);
  EXPECT_EQ(F->Flush(F), EFI_ACCESS_DENIED);
  EXPECT_EQ(F->Close(F), EFI_SUCCESS);
  EXPECT_EQ(HostGet("fs/a.txt"), "alpha");

  // Folders: no writes, no byte positions.
  EXPECT_EQ(WriteText(Root, "x"), EFI_UNSUPPORTED);
  // Folders have no byte positions. Only SetPosition(0), which restarts the listing, is accepted,
  // and Flush is a no-op that succeeds.
  EXPECT_EQ(Root->GetPosition(Root, &Pos), EFI_UNSUPPORTED);
  EXPECT_EQ(Root->SetPosition(Root, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(Root->SetPosition(Root, 0), EFI_SUCCESS);
  EXPECT_EQ(Root->Flush(Root), EFI_SUCCESS);
}

TEST_F(FileProtocolTest, FolderReadsGiveOneRecordPerEntryWithTheSizeProbe) {
  EFI_FILE_PROTOCOL* Dir;
  ASSERT_EQ(Open(Root, u"dir", kRead, &Dir), EFI_SUCCESS);
  // The probe: a buffer one byte short gets the size, the position stays.
  UINTN Size = 0;
  // Size 0 with no buffer gets EFI_BUFFER_TOO_SMALL, along with the size the next record needs.
  ASSERT_EQ(Dir->Read(Dir, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  // "." is one character plus its terminator: 2 UTF-16 units of 2 bytes after the fixed header.
  EXPECT_EQ(Size, SIZE_OF_EFI_FILE_INFO + 2 * 2);  // "."
  std::vector<UINT8> Record(Size - 1);
  UINTN Short = Record.size();
  // A buffer one byte short is too small as well, and Short is raised to the full size needed.
  EXPECT_EQ(Dir->Read(Dir, &Short, Record.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Short, Size);
  Size = 0;
  // The failed reads did not move the listing: "." is still next.
  EXPECT_EQ(Dir->Read(Dir, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, SIZE_OF_EFI_FILE_INFO + 2 * 2);  // still "."
  Size = 4;
  // A nonzero size that is still too small, with no buffer, gets EFI_BUFFER_TOO_SMALL rather than
  // EFI_INVALID_PARAMETER.
  EXPECT_EQ(Dir->Read(Dir, &Size, nullptr), EFI_BUFFER_TOO_SMALL);

  std::vector<std::u16string> Names = ReadNames(Dir);
  EXPECT_EQ(Names, (std::vector<std::u16string>{u".", u"..", u"b.txt", u"sub"}));
  Size = 100;
  EXPECT_EQ(Dir->Read(Dir, &Size, nullptr), EFI_SUCCESS);  // at the end: size 0
  EXPECT_EQ(Size, 0u);
  // SetPosition(0) restarts the listing, which gives the same names again.
  EXPECT_EQ(Dir->SetPosition(Dir, 0), EFI_SUCCESS);
  EXPECT_EQ(ReadNames(Dir), Names);

  // The records: size, physical size, attributes.
  EXPECT_EQ(Dir->SetPosition(Dir, 0), EFI_SUCCESS);
  struct Expect {
    std::u16string Name;
    UINT64 FileSize, PhysicalSize, Attribute;
  } Expected[] = {
      {u".", 0, 0, EFI_FILE_DIRECTORY},
      {u"..", 0, 0, EFI_FILE_DIRECTORY},
      {u"b.txt", 5, 4096, EFI_FILE_ARCHIVE},
      {u"sub", 0, 0, EFI_FILE_DIRECTORY},
  };
  // b.txt's 5 bytes fill one 4096-byte block, so its PhysicalSize is 4096. Folders report 0 for
  // both sizes.
  for (const Expect& E : Expected) {
    std::vector<UINT8> Buffer(512);
    Size = Buffer.size();
    ASSERT_EQ(Dir->Read(Dir, &Size, Buffer.data()), EFI_SUCCESS);
    EFI_FILE_INFO Info;
    std::memcpy(&Info, Buffer.data(), SIZE_OF_EFI_FILE_INFO);
    // The record's Size field equals the byte count Read returned: header plus name.
    EXPECT_EQ(Info.Size, Size);
    EXPECT_EQ(NameAt(Buffer, SIZE_OF_EFI_FILE_INFO), E.Name);
    EXPECT_EQ(Info.FileSize, E.FileSize);
    EXPECT_EQ(Info.PhysicalSize, E.PhysicalSize);
    EXPECT_EQ(Info.Attribute, E.Attribute);
  }
  EXPECT_EQ(Dir->Close(Dir), EFI_SUCCESS);

  // The root lists no "." or ".."; a read-only host file says so.
  EXPECT_EQ(ReadNames(Root), (std::vector<std::u16string>{u"a.txt", u"dir", u"ro.txt"}));
  EFI_FILE_PROTOCOL* Ro;
  ASSERT_EQ(Open(Root, u"ro.txt", kRead, &Ro), EFI_SUCCESS);
  // The 0444 mode from SetUp appears as EFI_FILE_READ_ONLY, next to the archive bit that files
  // carry.
  EXPECT_EQ(FileInfo(Ro).Attribute, EFI_FILE_ARCHIVE | EFI_FILE_READ_ONLY);
  EXPECT_EQ(Ro->Close(Ro), EFI_SUCCESS);
}

// A folder handle's Reads go through one listing made by its first Read
// (and again after SetPosition(0)), as a FAT folder is read entry by entry:
// an entry deleted before its turn is passed over, without skipping or
// repeating another; one made meanwhile comes after the listed ones; each
// record is the entry as it is at its turn.
TEST_F(FileProtocolTest, FolderReadsKeepTheirPlaceWhileTheFolderChanges) {
  // Five files, listed a to e after "." and "..".
  for (const char* Name : {"a", "b", "c", "d", "e"}) HostPut(std::string("fs/list/") + Name, "x");
  EFI_FILE_PROTOCOL* Dir;
  ASSERT_EQ(Open(Root, u"list", kRead, &Dir), EFI_SUCCESS);
  // Next reads one record into a fresh 512-byte buffer. It returns "<end>" when Read gives 0
  // bytes, and copies the header out when asked.
  auto Next = [&](EFI_FILE_INFO* Info = nullptr) {
    std::vector<UINT8> Buffer(512);
    UINTN Size = Buffer.size();
    EXPECT_EQ(Dir->Read(Dir, &Size, Buffer.data()), EFI_SUCCESS);
    if (Size == 0) return std::u16string(u"<end>");
    if (Info != nullptr) std::memcpy(Info, Buffer.data(), SIZE_OF_EFI_FILE_INFO);
    return NameAt(Buffer, SIZE_OF_EFI_FILE_INFO);
  };
  EXPECT_EQ(Next(), u".");
  EXPECT_EQ(Next(), u"..");
  EXPECT_EQ(Next(), u"a");
  EXPECT_EQ(Next(), u"b");
  // Deleted on the host and through a handle, made on the host and through
  // Open, and grown.
  std::filesystem::remove(Scratch / "fs/list/a");
  EFI_FILE_PROTOCOL* F;
  // c is deleted through a handle before its turn comes. Delete also closes F.
  ASSERT_EQ(Open(Root, u"list\\c", kReadWrite, &F), EFI_SUCCESS);
  EXPECT_EQ(F->Delete(F), EFI_SUCCESS);
  // "0new" sorts before every letter, yet it must come after the listed names, since it appeared
  // after the listing was made.
  HostPut("fs/list/0new", "x");
  ASSERT_EQ(Open(Root, u"list\\zz", kCreate, &F), EFI_SUCCESS);
  EXPECT_EQ(F->Close(F), EFI_SUCCESS);
  // e grows from 1 byte to 5 while it waits in the listing.
  HostPut("fs/list/e", "grown");
  // a was already read and c is gone. Neither leaves a gap or a repeat: d comes right after b.
  EXPECT_EQ(Next(), u"d");
  EFI_FILE_INFO Info{};
  EXPECT_EQ(Next(&Info), u"e");
  // e's record is taken at its turn, so it shows the new size, not the size it had when listed.
  EXPECT_EQ(Info.FileSize, 5u);
  EXPECT_EQ(Next(), u"0new");
  EXPECT_EQ(Next(), u"zz");
  EXPECT_EQ(Next(), u"<end>");
  // Made after the end was reached: the next Read gives it.
  HostPut("fs/list/late", "x");
  // Once the end was reached, a Read still finds the entry made afterwards.
  EXPECT_EQ(Next(), u"late");
  EXPECT_EQ(Next(), u"<end>");
  // Back at 0: one listing in name order again.
  EXPECT_EQ(Dir->SetPosition(Dir, 0), EFI_SUCCESS);
  // A fresh listing in name order: 0new first, with a and c gone.
  EXPECT_EQ(ReadNames(Dir),
            (std::vector<std::u16string>{u".", u"..", u"0new", u"b", u"d", u"e", u"late", u"zz"}));
  EXPECT_EQ(Dir->Close(Dir), EFI_SUCCESS);
}

TEST_F(FileProtocolTest, GetInfoRecords) {
  // EFI_TIME fields in order: Year, Month, Day, Hour, Minute, Second, Pad1, Nanosecond, TimeZone,
  // Daylight, Pad2.
  EFI_TIME When{2031, 5, 6, 7, 8, 9, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
  ASSERT_EQ(Sim.Rtc().Set(When), EFI_SUCCESS);
  // With the clock frozen, the create and the write stamp exactly this time, so the field checks
  // below can be exact.
  Sim.Rtc().Freeze(true);
  EFI_FILE_PROTOCOL* F;
  ASSERT_EQ(Open(Root, u"dir\\Made.txt", kCreate, &F), EFI_SUCCESS);
  EXPECT_EQ(WriteText(F, std::string(5000, 'm')), EFI_SUCCESS);
  std::u16string Name;
  EFI_FILE_INFO Made = FileInfo(F, &Name);
  EXPECT_EQ(Name, u"Made.txt");
  // "Made.txt" is 8 characters plus a terminator: 9 units, 18 bytes after the header.
  EXPECT_EQ(Made.Size, SIZE_OF_EFI_FILE_INFO + 9 * 2);
  EXPECT_EQ(Made.FileSize, 5000u);
  // 5000 bytes need two 4096-byte blocks: 8192.
  EXPECT_EQ(Made.PhysicalSize, 8192u);
  EXPECT_EQ(Made.Attribute, EFI_FILE_ARCHIVE);
  EXPECT_EQ(Made.ModificationTime.Year, 2031);
  EXPECT_EQ(Made.ModificationTime.Month, 5);
  EXPECT_EQ(Made.ModificationTime.Day, 6);
  EXPECT_EQ(Made.ModificationTime.Hour, 7);
  EXPECT_EQ(Made.ModificationTime.Minute, 8);
  EXPECT_EQ(Made.ModificationTime.Second, 9);
  EXPECT_EQ(Made.CreateTime.Year, 2031);

  // File system information and the label, from any handle.
  std::vector<UINT8> Fsi = Info(F, gEfiFileSystemInfoGuid);
  EFI_FILE_SYSTEM_INFO Head;
  std::memcpy(&Head, Fsi.data(), SIZE_OF_EFI_FILE_SYSTEM_INFO);
  // The label "fs" plus its terminator is 3 units.
  EXPECT_EQ(Head.Size, SIZE_OF_EFI_FILE_SYSTEM_INFO + 3 * 2);
  EXPECT_EQ(Head.ReadOnly, FALSE);
  EXPECT_EQ(Head.BlockSize, 4096u);
  EXPECT_EQ(Head.VolumeSize, Fs->VolumeSize());
  // Free space is the volume size less the bytes in use, and used bytes count whole blocks, as
  // DeleteClosesTheHandleAndWarnsWhenItCannot shows with 2 * 4096.
  EXPECT_EQ(Head.FreeSpace, Head.VolumeSize - Fs->UsedBytes());
  EXPECT_EQ(NameAt(Fsi, SIZE_OF_EFI_FILE_SYSTEM_INFO), u"fs");
  // The label record is just the name with its terminator: 3 units, 6 bytes.
  std::vector<UINT8> Label = Info(Root, gEfiFileSystemVolumeLabelInfoIdGuid);
  EXPECT_EQ(NameAt(Label, 0), u"fs");
  EXPECT_EQ(Label.size(), 3u * 2);

  // Statuses.
  UINTN Size = 1000;
  // Size 1000 is enough for the record, so a null buffer is refused outright instead of getting
  // EFI_BUFFER_TOO_SMALL.
  EXPECT_EQ(F->GetInfo(F, &gEfiFileInfoGuid, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(F->GetInfo(F, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(F->GetInfo(F, &gEfiFileInfoGuid, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // An info GUID the volume does not know is unsupported for both GetInfo and SetInfo.
  EXPECT_EQ(F->GetInfo(F, &gEfiDevicePathProtocolGuid, &Size, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(F->SetInfo(F, &gEfiDevicePathProtocolGuid, Size, "x"), EFI_UNSUPPORTED);
  EXPECT_EQ(F->Close(F), EFI_SUCCESS);

  // The root's record has an empty name and the folder bit.
  Made = FileInfo(Root, &Name);
  // The root's record has an empty name.
  EXPECT_EQ(Name, u"");
  EXPECT_EQ(Made.Attribute, EFI_FILE_DIRECTORY);
}

TEST_F(FileProtocolTest, SetInfoRenamesResizesAndChangesAttributes) {
  struct Case {
    const char* Name;
    const char* HostFile;  // opened (relative to the volume, '/')
    bool Writable;
    std::u16string NewName;  // empty: keep
    INT64 NewSize;           // -1: keep
    UINT64 SetAttributes, ClearAttributes;
    EFI_STATUS Expected;
    const char* HostAfter;  // a file that exists afterwards
    const char* Gone;       // a file that no longer exists, or nullptr
  } Cases[] = {
      {"rename", "a.txt", true, u"renamed.txt", -1, 0, 0, EFI_SUCCESS, "renamed.txt", "a.txt"},
      {"case-only rename", "a.txt", true, u"A.TXT", -1, 0, 0, EFI_SUCCESS, "A.TXT", "a.txt"},
      {"move into a folder", "a.txt", true, u"dir\\sub\\a2.txt", -1, 0, 0, EFI_SUCCESS,
       "dir/sub/a2.txt", "a.txt"},
      {"move by absolute path", "dir/b.txt", true, u"\\b-top.txt", -1, 0, 0, EFI_SUCCESS,
       "b-top.txt", "dir/b.txt"},
      {"rename onto another file", "a.txt", true, u"RO.TXT", -1, 0, 0, EFI_ACCESS_DENIED, "a.txt",
       nullptr},
      {"folder into itself", "dir", true, u"dir\\sub\\dir", -1, 0, 0, EFI_ACCESS_DENIED, "dir",
       nullptr},
      {"rename a folder", "dir", true, u"folder", -1, 0, 0, EFI_SUCCESS, "folder/b.txt", "dir"},
      {"into a missing folder", "a.txt", true, u"none\\a.txt", -1, 0, 0, EFI_NOT_FOUND, "a.txt",
       nullptr},
      {"bad name", "a.txt", true, u"a?.txt", -1, 0, 0, EFI_INVALID_PARAMETER, "a.txt", nullptr},
      {"to dot-dot", "a.txt", true, u"..", -1, 0, 0, EFI_ACCESS_DENIED, "a.txt", nullptr},
      {"truncate", "a.txt", true, u"", 2, 0, 0, EFI_SUCCESS, "a.txt", nullptr},
      {"extend", "a.txt", true, u"", 8, 0, 0, EFI_SUCCESS, "a.txt", nullptr},
      {"resize a folder", "dir", true, u"", 10, 0, 0, EFI_ACCESS_DENIED, "dir", nullptr},
      {"set the folder bit", "a.txt", true, u"", -1, EFI_FILE_DIRECTORY, 0, EFI_ACCESS_DENIED,
       "a.txt", nullptr},
      {"clear the folder bit", "dir", true, u"", -1, 0, EFI_FILE_DIRECTORY, EFI_ACCESS_DENIED,
       "dir", nullptr},
      {"bad attribute", "a.txt", true, u"", -1, 0x80, 0, EFI_INVALID_PARAMETER, "a.txt", nullptr},
      {"hidden and system", "a.txt", true, u"", -1, EFI_FILE_HIDDEN | EFI_FILE_SYSTEM, 0,
       EFI_SUCCESS, "a.txt", nullptr},
      {"read-only handle: attributes", "a.txt", false, u"", -1, EFI_FILE_READ_ONLY, 0, EFI_SUCCESS,
       "a.txt", nullptr},
      {"read-only handle: rename", "a.txt", false, u"x.txt", -1, 0, 0, EFI_ACCESS_DENIED, "a.txt",
       nullptr},
      {"read-only handle: size", "a.txt", false, u"", 1, 0, 0, EFI_ACCESS_DENIED, "a.txt", nullptr},
      {"read-only file: rename", "ro.txt", false, u"x.txt", -1, 0, 0, EFI_ACCESS_DENIED, "ro.txt",
       nullptr},
      {"read-only file: clear the bit", "ro.txt", false, u"", -1, 0, EFI_FILE_READ_ONLY,
       EFI_SUCCESS, "ro.txt", nullptr},
  };
  // Each row builds and mounts "case" from scratch and removes it at the end. A rename or resize
  // in one row therefore cannot carry into the next.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A fresh volume per case.
    std::filesystem::remove_all(Scratch / "case");
    HostPut("case/a.txt", "alpha");
    HostPut("case/ro.txt", "locked");
    ::chmod((Scratch / "case/ro.txt").c_str(), 0444);
    HostPut("case/dir/b.txt", "bravo");
    std::filesystem::create_directories(Scratch / "case/dir/sub");
    sim::Volume* V = AddFolder("case", "case");
    ASSERT_NE(V, nullptr);
    EFI_FILE_PROTOCOL* R = OpenRoot(V);
    std::string Path = C.HostFile;
    // HostFile uses '/', while paths passed to Open use '\'.
    std::replace(Path.begin(), Path.end(), '/', '\\');
    EFI_FILE_PROTOCOL* F;
    ASSERT_EQ(
        Open(R, std::u16string(Path.begin(), Path.end()), C.Writable ? kReadWrite : kRead, &F),
        EFI_SUCCESS);
    std::u16string OldName;
    EFI_FILE_INFO Header = FileInfo(F, &OldName);
    // Only size and attributes change. Every other header field goes back as FileInfo gave it.
    if (C.NewSize >= 0) Header.FileSize = UINT64(C.NewSize);
    Header.Attribute = (Header.Attribute | C.SetAttributes) & ~C.ClearAttributes;
    // An empty NewName reuses the current name, so such a row asks for no rename.
    std::vector<UINT8> Record = FileInfoRecord(Header, C.NewName.empty() ? OldName : C.NewName);
    EXPECT_EQ(F->SetInfo(F, &gEfiFileInfoGuid, Record.size(), Record.data()), C.Expected);
    EXPECT_TRUE(HostHas("case/" + std::string(C.HostAfter)));
    if (C.Gone != nullptr) {
      // Case-only renames leave a name that differs only in case.
      bool Found = false;
      // The top folder is compared by exact file name, so a case-only rename to "A.TXT" must leave
      // no entry named exactly "a.txt".
      for (auto& E : std::filesystem::directory_iterator(Scratch / "case")) {
        Found = Found || E.path().filename() == C.Gone;
      }
      // A Gone path with '/' lies below the top folder, where the scan cannot see it, so HostHas
      // decides.
      if (std::string(C.Gone).find('/') != std::string::npos)
        Found = HostHas("case/" + std::string(C.Gone));
      EXPECT_FALSE(Found);
    }
    if (C.Expected == EFI_SUCCESS) {
      std::u16string NameAfter;
      EFI_FILE_INFO After = FileInfo(F, &NameAfter);
      if (C.NewSize >= 0) {
        EXPECT_EQ(After.FileSize, UINT64(C.NewSize));
        // Only a.txt rows set a size. Truncating to 2 leaves "al"; extending to 8 leaves "alpha"
        // plus three zero bytes.
        EXPECT_EQ(HostGet("case/a.txt"), std::string("alpha\0\0\0", 8).substr(0, C.NewSize));
      }
      // The attributes asked for are stored exactly, including a set or cleared read-only bit.
      EXPECT_EQ(After.Attribute, Header.Attribute);
      if (!C.NewName.empty()) {
        // The record names only the last part. For "dir\sub\a2.txt" that is "a2.txt"; with no '\',
        // npos + 1 wraps to 0 and the whole name is kept.
        std::u16string Last = C.NewName.substr(C.NewName.find_last_of(u'\\') + 1);
        EXPECT_EQ(NameAfter, Last);
      }
      // The handle still reads its file after a rename.
      if (!(Header.Attribute & EFI_FILE_DIRECTORY)) {
        // After a rename the handle still reaches its file's data.
        EXPECT_EQ(F->SetPosition(F, 0), EFI_SUCCESS);
        EXPECT_FALSE(ReadAll(F).empty() && C.NewSize != 0);
      }
    }
    EXPECT_EQ(F->Close(F), EFI_SUCCESS);
    EXPECT_EQ(R->Close(R), EFI_SUCCESS);
    // Removing the volume lets the next row add "case" again.
    EXPECT_EQ(Sim.Volumes().RemoveVolume(V), EFI_SUCCESS);
  }
}

TEST_F(FileProtocolTest, SetInfoStatusesAndEffects) {
  EFI_FILE_PROTOCOL* F;
  ASSERT_EQ(Open(Root, u"a.txt", kReadWrite, &F), EFI_SUCCESS);
  std::u16string Name;
  EFI_FILE_INFO Header = FileInfo(F, &Name);
  // An unchanged record, reused below with one flaw at a time.
  std::vector<UINT8> Record = FileInfoRecord(Header, Name);
  // Sizes: smaller than the record, a record that claims more than given,
  // no terminator.
  EXPECT_EQ(F->SetInfo(F, &gEfiFileInfoGuid, SIZE_OF_EFI_FILE_INFO, Record.data()),
            EFI_BAD_BUFFER_SIZE);
  // The record's own Size field still claims the full length, 2 bytes more than is passed.
  EXPECT_EQ(F->SetInfo(F, &gEfiFileInfoGuid, Record.size() - 2, Record.data()),
            EFI_BAD_BUFFER_SIZE);
  std::vector<UINT8> NoEnd = Record;
  // This overwrites the first byte of the last UTF-16 unit, the terminator, so the name no longer
  // ends within the record.
  NoEnd[NoEnd.size() - 2] = 'x';
  EXPECT_EQ(F->SetInfo(F, &gEfiFileInfoGuid, NoEnd.size(), NoEnd.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(F->SetInfo(F, &gEfiFileInfoGuid, Record.size(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(F->SetInfo(F, nullptr, Record.size(), Record.data()), EFI_INVALID_PARAMETER);

  // The read-only bit: a later open for writing is refused, until cleared.
  Header.Attribute |= EFI_FILE_READ_ONLY;
  Record = FileInfoRecord(Header, Name);
  // The bit can be set through a read/write handle, and F can still clear it again below.
  EXPECT_EQ(F->SetInfo(F, &gEfiFileInfoGuid, Record.size(), Record.data()), EFI_SUCCESS);
  EFI_FILE_PROTOCOL* G;
  // While the bit is set, a new open for writing is refused.
  EXPECT_EQ(Open(Root, u"a.txt", kReadWrite, &G), EFI_ACCESS_DENIED);
  // a.txt is the volume's first entry in name order, and it now shows the read-only bit beside
  // archive.
  EXPECT_EQ(Fs->List()[0].Attributes, EFI_FILE_READ_ONLY | EFI_FILE_ARCHIVE);
  Header.Attribute &= ~EFI_FILE_READ_ONLY;
  Record = FileInfoRecord(Header, Name);
  EXPECT_EQ(F->SetInfo(F, &gEfiFileInfoGuid, Record.size(), Record.data()), EFI_SUCCESS);
  ASSERT_EQ(Open(Root, u"a.txt", kReadWrite, &G), EFI_SUCCESS);
  EXPECT_EQ(G->Close(G), EFI_SUCCESS);

  // The modification time; an invalid one is refused.
  Header.ModificationTime = {2001, 2, 3, 4, 5, 6, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
  Record = FileInfoRecord(Header, Name);
  // A valid modification time is stored, and GetInfo returns it as set.
  EXPECT_EQ(F->SetInfo(F, &gEfiFileInfoGuid, Record.size(), Record.data()), EFI_SUCCESS);
  EXPECT_EQ(FileInfo(F).ModificationTime.Year, 2001);
  EXPECT_EQ(FileInfo(F).ModificationTime.Second, 6);
  // Month 13 makes the time invalid, so the record is refused.
  Header.ModificationTime.Month = 13;
  Record = FileInfoRecord(Header, Name);
  EXPECT_EQ(F->SetInfo(F, &gEfiFileInfoGuid, Record.size(), Record.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(F->Close(F), EFI_SUCCESS);

  // The root cannot be renamed; the volume label can change.
  Header = FileInfo(Root);
  // The root keeps its empty name; any other name is refused.
  Record = FileInfoRecord(Header, u"newroot");
  EXPECT_EQ(Root->SetInfo(Root, &gEfiFileInfoGuid, Record.size(), Record.data()),
            EFI_ACCESS_DENIED);
  // Room for "DATA1" plus a terminator: 6 units. The zero fill supplies the terminator and every
  // unset header field.
  std::vector<UINT8> Fsi(SIZE_OF_EFI_FILE_SYSTEM_INFO + 6 * 2, 0);
  UINT64 FsiSize = Fsi.size();
  // The UINT64 Size field leads the record.
  std::memcpy(Fsi.data(), &FsiSize, 8);
  // 10 bytes copy the 5 units of "DATA1", leaving the zero terminator in place.
  std::memcpy(Fsi.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO, u"DATA1", 10);
  // The passed size is 2 bytes short of what the record's Size claims.
  EXPECT_EQ(Root->SetInfo(Root, &gEfiFileSystemInfoGuid, Fsi.size() - 2, Fsi.data()),
            EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Root->SetInfo(Root, &gEfiFileSystemInfoGuid, Fsi.size(), Fsi.data()), EFI_SUCCESS);
  EXPECT_EQ(Fs->Label(), "DATA1");
  // The volume is found by its new label, written here in lower case.
  EXPECT_EQ(Sim.Volumes().Find("data1"), Fs);
  // sizeof counts the terminator: 6 units, 12 bytes.
  const char16_t Label[] = u"Data\u00E9";
  EXPECT_EQ(Root->SetInfo(Root, &gEfiFileSystemVolumeLabelInfoIdGuid, sizeof Label, Label),
            EFI_SUCCESS);
  // The label is kept on the host side as UTF-8.
  EXPECT_EQ(Fs->Label(), "Data\xC3\xA9");
  EXPECT_EQ(NameAt(Info(Root, gEfiFileSystemVolumeLabelInfoIdGuid), 0), u"Data\u00E9");
  EXPECT_EQ(Root->SetInfo(Root, &gEfiFileSystemVolumeLabelInfoIdGuid, 4, u"ab"),
            EFI_INVALID_PARAMETER);  // no terminator within the size
}

TEST_F(FileProtocolTest, DeleteClosesTheHandleAndWarnsWhenItCannot) {
  struct Case {
    const char* Name;
    std::u16string Path;
    UINT64 Mode;
    EFI_STATUS Expected;
    const char* HostPath;
    bool ExistsAfter;
  } Cases[] = {
      {"file", u"a.txt", kReadWrite, EFI_SUCCESS, "fs/a.txt", false},
      {"folder that is not empty", u"dir", kReadWrite, EFI_WARN_DELETE_FAILURE, "fs/dir", true},
      {"empty folder", u"dir\\sub", kReadWrite, EFI_SUCCESS, "fs/dir/sub", false},
      {"read-only file", u"ro.txt", kRead, EFI_WARN_DELETE_FAILURE, "fs/ro.txt", true},
      {"opened for reading", u"dir\\b.txt", kRead, EFI_WARN_DELETE_FAILURE, "fs/dir/b.txt", true},
      {"the root", u"\\", kReadWrite, EFI_WARN_DELETE_FAILURE, "fs", true},
  };
  // Every Delete closes its handle, whether it deletes or warns.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EFI_FILE_PROTOCOL* F;
    // The root row opens "\", a second root handle beside the fixture's own.
    ASSERT_EQ(Open(Root, C.Path, C.Mode, &F), EFI_SUCCESS);
    EXPECT_EQ(F->Delete(F), C.Expected);
    EXPECT_EQ(HostHas(C.HostPath), C.ExistsAfter);
  }
  EXPECT_EQ(Sim.Volumes().OpenFileCount(), 1u);  // the root of the fixture
  UINT64 Used = Fs->UsedBytes();
  // a.txt and sub are gone. ro.txt and dir\b.txt each hold one 4096-byte block.
  EXPECT_EQ(Used, 2u * 4096);  // ro.txt and dir\b.txt

  // Another handle on a deleted file answers EFI_DEVICE_ERROR; a new file
  // of the same name is a different file.
  EFI_FILE_PROTOCOL *One, *Two;
  // One creates gone.txt, and Two opens the same file under a different case.
  ASSERT_EQ(Open(Root, u"gone.txt", kCreate, &One), EFI_SUCCESS);
  ASSERT_EQ(Open(Root, u"GONE.TXT", kReadWrite, &Two), EFI_SUCCESS);
  // One byte is enough to make the file take a block.
  EXPECT_EQ(WriteText(Two, "x"), EFI_SUCCESS);
  EXPECT_EQ(One->Delete(One), EFI_SUCCESS);
  // Two's file was deleted through One, so Two can no longer write.
  EXPECT_EQ(WriteText(Two, "y"), EFI_DEVICE_ERROR);
  // Delete through Two warns, and still closes Two.
  EXPECT_EQ(Two->Delete(Two), EFI_WARN_DELETE_FAILURE);
  // The deleted file's block was given back.
  EXPECT_EQ(Fs->UsedBytes(), Used);
  EXPECT_EQ(Open(Root, u"gone.txt", kCreate, &One), EFI_SUCCESS);
  // The create makes a new, empty file rather than reviving the old one.
  EXPECT_EQ(ReadAll(One), "");
  EXPECT_EQ(One->Close(One), EFI_SUCCESS);
}

TEST_F(FileProtocolTest, FaultSwitchesPerCallClass) {
  struct Case {
    const char* Name;
    sim::FileCall Call;
    EFI_STATUS Injected;
  } Cases[] = {
      {"open volume", sim::FileCall::OpenVolume, EFI_MEDIA_CHANGED},
      {"open", sim::FileCall::Open, EFI_DEVICE_ERROR},
      {"read", sim::FileCall::Read, EFI_DEVICE_ERROR},
      {"write", sim::FileCall::Write, EFI_VOLUME_CORRUPTED},
      {"flush", sim::FileCall::Flush, EFI_DEVICE_ERROR},
      {"delete", sim::FileCall::Delete, EFI_WARN_DELETE_FAILURE},
      {"get info", sim::FileCall::GetInfo, EFI_NO_MEDIA},
      {"set info", sim::FileCall::SetInfo, EFI_DEVICE_ERROR},
  };
  // One call of the class; Prepared is a file opened for writing.
  auto Call = [&](sim::FileCall Class, EFI_FILE_PROTOCOL* Prepared) -> EFI_STATUS {
    char Buffer[8];
    UINTN Size = sizeof Buffer;
    EFI_FILE_PROTOCOL* F = nullptr;
    EFI_STATUS Status = EFI_UNSUPPORTED;
    switch (Class) {
      // OpenVolume gives a new root handle, which is closed at once.
      case sim::FileCall::OpenVolume: {
        EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Sfs = Fs->FileSystem();
        Status = Sfs->OpenVolume(Sfs, &F);
        if (Status == EFI_SUCCESS) F->Close(F);
        return Status;
      }
      case sim::FileCall::Open:
        Status = Open(Root, u"a.txt", kRead, &F);
        if (Status == EFI_SUCCESS) F->Close(F);
        return Status;
      case sim::FileCall::Read:
        Prepared->SetPosition(Prepared, 0);
        return Prepared->Read(Prepared, &Size, Buffer);
      case sim::FileCall::Write:
        return Prepared->Write(Prepared, &Size, "abcdefgh");
      case sim::FileCall::Flush:
        return Prepared->Flush(Prepared);
      case sim::FileCall::Delete:
        // Each Delete call first creates victim.txt, so there is always something to delete.
        EXPECT_EQ(Open(Root, u"victim.txt", kCreate, &F), EFI_SUCCESS);
        return F->Delete(F);
      case sim::FileCall::GetInfo:
        Size = 0;
        // The size probe normally ends in EFI_BUFFER_TOO_SMALL, which counts as success here. An
        // injected status comes back unchanged.
        Status = Prepared->GetInfo(Prepared, &gEfiFileInfoGuid, &Size, nullptr);
        return Status == EFI_BUFFER_TOO_SMALL ? EFI_SUCCESS : Status;
      case sim::FileCall::SetInfo: {
        EFI_FILE_INFO Header = FileInfo(Prepared);
        // The record renames target.txt to its own name, so a successful call changes nothing on
        // the host.
        std::vector<UINT8> Record = FileInfoRecord(Header, u"target.txt");
        return Prepared->SetInfo(Prepared, &gEfiFileInfoGuid, Record.size(), Record.data());
      }
    }
    return Status;
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EFI_FILE_PROTOCOL* Prepared;
    // target.txt is created by the first row and reopened by later ones.
    ASSERT_EQ(Open(Root, u"target.txt", kCreate, &Prepared), EFI_SUCCESS);
    UINT64 Before = Fs->Faults().Calls(C.Call);
    // Counting from now, the second call of this class fails with Injected. The first and third
    // succeed.
    Fs->Faults().FailAt(C.Call, 2, C.Injected);
    EXPECT_EQ(Call(C.Call, Prepared), EFI_SUCCESS);
    EXPECT_EQ(Call(C.Call, Prepared), C.Injected);
    EXPECT_EQ(Call(C.Call, Prepared), EFI_SUCCESS);
    // Failed calls are counted too: three calls, three more.
    EXPECT_EQ(Fs->Faults().Calls(C.Call), Before + 3);
    // From the next call on, every call of the class fails.
    Fs->Faults().FailFrom(C.Call, 1, C.Injected);
    EXPECT_EQ(Call(C.Call, Prepared), C.Injected);
    EXPECT_EQ(Call(C.Call, Prepared), C.Injected);
    // Count 0 with EFI_SUCCESS ends the injection.
    Fs->Faults().FailFrom(C.Call, 0, EFI_SUCCESS);
    EXPECT_EQ(Call(C.Call, Prepared), EFI_SUCCESS);
    EXPECT_EQ(Prepared->Close(Prepared), EFI_SUCCESS);
  }
  // Every handle of the cases was closed, the failed deletes' too.
  EXPECT_EQ(Sim.Volumes().OpenFileCount(), 1u);
}

TEST_F(FileProtocolTest, RefusedRenamesAndAttributesSetByTheHost) {
  HostPut("fs/keep.txt", "k");
  // Sets attributes on a host file from outside the protocol. It returns false for a name that
  // does not exist.
  ASSERT_TRUE(Fs->SetAttributes("keep.txt", EFI_FILE_HIDDEN | EFI_FILE_SYSTEM));
  EXPECT_FALSE(Fs->SetAttributes("none.txt", EFI_FILE_HIDDEN));
  EFI_FILE_PROTOCOL* F;
  ASSERT_EQ(Open(Root, u"keep.txt", kReadWrite, &F), EFI_SUCCESS);
  std::u16string Name;
  EFI_FILE_INFO Header = FileInfo(F, &Name);
  EXPECT_EQ(Header.Attribute, UINT64(EFI_FILE_HIDDEN | EFI_FILE_SYSTEM));

  // Renames through SetInfo now fail with this status, until it is set back to EFI_SUCCESS.
  Fs->Faults().RefuseRenames(EFI_ACCESS_DENIED);
  std::vector<UINT8> Record = FileInfoRecord(Header, u"moved.txt");
  const UINT64 Before = Fs->Faults().Calls(sim::FileCall::SetInfo);
  EXPECT_EQ(F->SetInfo(F, &gEfiFileInfoGuid, Record.size(), Record.data()), EFI_ACCESS_DENIED);
  // The refused rename still counts as one SetInfo call.
  EXPECT_EQ(Fs->Faults().Calls(sim::FileCall::SetInfo), Before + 1);
  EXPECT_TRUE(HostHas("fs/keep.txt"));
  EXPECT_FALSE(HostHas("fs/moved.txt"));
  // Other changes still work while renames are refused.
  Header.Attribute = EFI_FILE_ARCHIVE;
  // Same name, new attributes: not a rename, so it passes.
  Record = FileInfoRecord(Header, Name);
  EXPECT_EQ(F->SetInfo(F, &gEfiFileInfoGuid, Record.size(), Record.data()), EFI_SUCCESS);
  // The attribute becomes exactly EFI_FILE_ARCHIVE, with hidden and system cleared.
  EXPECT_EQ(FileInfo(F, &Name).Attribute, UINT64(EFI_FILE_ARCHIVE));
  // Lifts the refusal.
  Fs->Faults().RefuseRenames(EFI_SUCCESS);
  Record = FileInfoRecord(Header, u"moved.txt");
  EXPECT_EQ(F->SetInfo(F, &gEfiFileInfoGuid, Record.size(), Record.data()), EFI_SUCCESS);
  EXPECT_TRUE(HostHas("fs/moved.txt"));
  EXPECT_EQ(F->Close(F), EFI_SUCCESS);
}

TEST_F(FileProtocolTest, ShortWritesAndAFullVolume) {
  EFI_FILE_PROTOCOL* F;
  ASSERT_EQ(Open(Root, u"big.bin", kCreate, &F), EFI_SUCCESS);
  // The second write stops after 3 bytes, as on a volume that filled up.
  Fs->Faults().ShortWriteAt(2, 3);
  // The first write is whole: 5 bytes.
  EXPECT_EQ(WriteText(F, "12345"), EFI_SUCCESS);
  UINTN Size = 5;
  // The second write keeps 3 of its 5 bytes ("678"). It reports those 3 in Size and returns
  // EFI_VOLUME_FULL.
  EXPECT_EQ(F->Write(F, &Size, "67890"), EFI_VOLUME_FULL);
  EXPECT_EQ(Size, 3u);
  // The third write is whole, giving "12345678ab", 10 bytes, with the position at 10.
  EXPECT_EQ(WriteText(F, "ab"), EFI_SUCCESS);
  EXPECT_EQ(HostGet("fs/big.bin"), "12345678ab");

  // Room for one more block: the file grows to the end of its first block
  // plus that one.
  Fs->SetFreeSpace(4096 + 100);
  // Free space counts whole blocks only: 4196 rounds down to 4096.
  EXPECT_EQ(Fs->FreeBytes(), 4096u);
  std::string Chunk(10000, 'z');
  Size = Chunk.size();
  EXPECT_EQ(F->Write(F, &Size, Chunk.data()), EFI_VOLUME_FULL);
  // The file owns one block, bytes 0 to 4095, and one more block lets it reach 8192. Writing from
  // position 10, 8192 - 10 = 8182 of the 10000 bytes fit.
  EXPECT_EQ(Size, 8192u - 10);
  EXPECT_EQ(Fs->FreeBytes(), 0u);
  Size = 1;
  EXPECT_EQ(F->Write(F, &Size, "z"), EFI_VOLUME_FULL);
  // No room is left: nothing is written, and Size becomes 0.
  EXPECT_EQ(Size, 0u);
  std::vector<UINT8> Fsi = Info(F, gEfiFileSystemInfoGuid);
  EFI_FILE_SYSTEM_INFO Head;
  std::memcpy(&Head, Fsi.data(), SIZE_OF_EFI_FILE_SYSTEM_INFO);
  EXPECT_EQ(Head.FreeSpace, 0u);
  // Growing by SetInfo needs room too; shrinking gives it back.
  std::u16string Name;
  EFI_FILE_INFO Header = FileInfo(F, &Name);
  // The short write left the file at 8192 bytes.
  EXPECT_EQ(Header.FileSize, 8192u);
  Header.FileSize = 9000;
  std::vector<UINT8> Record = FileInfoRecord(Header, Name);
  // 9000 bytes would need a third block.
  EXPECT_EQ(F->SetInfo(F, &gEfiFileInfoGuid, Record.size(), Record.data()), EFI_VOLUME_FULL);
  Header.FileSize = 100;
  Record = FileInfoRecord(Header, Name);
  // Shrinking to 100 bytes keeps one block and frees the other, so 4096 bytes are free again.
  EXPECT_EQ(F->SetInfo(F, &gEfiFileInfoGuid, Record.size(), Record.data()), EFI_SUCCESS);
  EXPECT_EQ(Fs->FreeBytes(), 4096u);
  EXPECT_EQ(F->Close(F), EFI_SUCCESS);
}

TEST_F(FileProtocolTest, ForeignAndClosedHandlesAreRefused) {
  // A copy of a table is not a handle: refused without touching memory
  // beyond the table.
  EFI_FILE_PROTOCOL Copy = *Root;
  UINT64 Position;
  // The copy holds the same function pointers, but its address is not a handle the volume gave
  // out, so the calls are refused.
  EXPECT_EQ(Copy.GetPosition(&Copy, &Position), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Copy.Close(&Copy), EFI_INVALID_PARAMETER);
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL FsCopy = *Fs->FileSystem();
  EFI_FILE_PROTOCOL* Other = nullptr;
  EXPECT_EQ(FsCopy.OpenVolume(&FsCopy, &Other), EFI_INVALID_PARAMETER);
  // The real This with a null result pointer is refused too.
  EXPECT_EQ(FsCopy.OpenVolume(Fs->FileSystem(), nullptr), EFI_INVALID_PARAMETER);
  // The refused OpenVolume returned no handle.
  EXPECT_EQ(Other, nullptr);

  // A closed handle is refused and noticed.
  EFI_FILE_PROTOCOL* F;
  ASSERT_EQ(Open(Root, u"a.txt", kRead, &F), EFI_SUCCESS);
  EXPECT_EQ(F->Close(F), EFI_SUCCESS);
  UINTN Size = 1;
  char Byte;
  // A call through a closed handle is refused and recorded for the shutdown report.
  EXPECT_EQ(F->Read(F, &Size, &Byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(F->Close(F), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Root->Close(Root), EFI_SUCCESS);
  // Cleared so TearDown does not close the root a second time.
  Root = nullptr;
  // Shuts the simulation down and returns its report. The two calls through the closed handle
  // appear as findings, in the order they were made.
  sim::LeakReport Report = ShutdownNow();
  ASSERT_EQ(Report.Findings.size(), 2u) << Report.Text();
  EXPECT_EQ(Report.Findings[0], "File Read called through a closed file handle");
  EXPECT_EQ(Report.Findings[1], "File Close called through a closed file handle");
}

}  // namespace
