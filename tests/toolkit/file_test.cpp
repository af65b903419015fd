// Files of the toolkit's stdio on the simulated volumes: map names, relative
// paths, modes, reading, writing, positions, buffering, failures of the
// volume and of the pool.
#include <functional>
#include <string>
#include <vector>

#include "sim/pool.h"
#include "support/pool.h"
#include "support/scoped.h"
#include "support/toolkit/stdio.h"
#include "tests/toolkit/toolkit_fixture.h"

namespace {

namespace tk = toolkit;

// Two mapped volumes: "frmw" over the host folder as fs0 and "ramfs" over a RAM disk as fs1.
class FileTest : public ToolkitTest {
 protected:
  // "frmw" over a host folder (fs0) and "ramfs", a RAM disk (fs1), mapped
  // by the shell the way the library maps its volumes.
  void SetUp() override {
    ToolkitTest::SetUp();
    Frmw = AddFolder("TOL022", "frmw");
    Ram = AddRam("RAMDISK");
    // Removes the shell's existing mappings before adding the two names, so fs0 and fs1 are always
    // these volumes.
    Shell("map -r");
    Shell("map frmw fs0:");
    Shell("map ramfs fs1:");
    // Shell output is cleared so later console checks see only what a test writes.
    ClearConsole();
  }

  // The whole rest of a stream, read in small pieces.
  static std::string ReadRest(tk::FILE* F) {
    std::string Out;
    char Piece[7];
    for (;;) {
      UINTN Got = tk::fread(Piece, 1, sizeof(Piece), F);
      Out.append(Piece, Got);
      if (Got < sizeof(Piece)) return Out;
    }
  }
  // Opens in "rb", reads everything and requires fclose to return 0; a failed open returns a
  // marker text so the caller's comparison fails with a readable value.
  static std::string ReadFile(const char* Path) {
    tk::FILE* F = tk::fopen(Path, "rb");
    EXPECT_NE(F, nullptr) << Path;
    if (F == nullptr) return "<cannot open>";
    std::string Text = ReadRest(F);
    EXPECT_EQ(tk::fclose(F), 0);
    return Text;
  }
  // Reads the RAM disk directly, bypassing stdio, and returns a marker when the file is absent.
  std::string RamGet(const std::string& Path) {
    std::string Contents;
    return Ram->ReadFile(Path, &Contents) ? Contents : "<missing>";
  }

  sim::Volume* Frmw = nullptr;
  sim::Volume* Ram = nullptr;
};

// The same file is reached by its map name, by a differently cased spelling with '/' separators,
// and by fs0.
TEST_F(FileTest, OpensByMapNameOnAFolderAndOnTheRamDisk) {
  HostPut("frmw/159/current/Package.xml", "<SoftwareComponent/>\n");
  EXPECT_EQ(ReadFile("frmw:\\159\\current\\Package.xml"), "<SoftwareComponent/>\n");
  // Map names and file names in any case; '/' as '\'; fsN names too.
  EXPECT_EQ(ReadFile("FRMW:/159/CURRENT/package.XML"), "<SoftwareComponent/>\n");
  EXPECT_EQ(ReadFile("fs0:\\159\\current\\Package.xml"), "<SoftwareComponent/>\n");

  // Written through the wide-character open on the RAM disk; fputs is expected to return 0 on
  // success.
  tk::FILE* Out = tk::_wfopen(u"ramfs:\\input.xml", u"wb");
  ASSERT_NE(Out, nullptr);
  EXPECT_EQ(tk::fputs("<JRNQueries>\n", Out), 0);
  EXPECT_EQ(tk::fclose(Out), 0);
  EXPECT_EQ(RamGet("input.xml"), "<JRNQueries>\n");
  // File names on the RAM disk also match without regard to case.
  EXPECT_EQ(ReadFile("fs1:\\INPUT.xml"), "<JRNQueries>\n");
}

// After "fs0:" and "cd 159" a relative path starts in 159, ".." climbs, a leading backslash means
// the current volume's root and "frmw:" with no backslash means that volume's current folder.
TEST_F(FileTest, RelativePathsFollowTheShellsCurrentDirectory) {
  HostPut("frmw/159/current/Package.xml", "pkg");
  HostPut("frmw/top.txt", "top");
  Shell("fs0:");
  Shell("cd 159");
  EXPECT_EQ(ReadFile("current\\Package.xml"), "pkg");
  EXPECT_EQ(ReadFile(".\\current\\..\\current\\Package.xml"), "pkg");
  EXPECT_EQ(ReadFile("..\\top.txt"), "top");
  EXPECT_EQ(ReadFile("\\top.txt"), "top");                 // the root of the current volume
  EXPECT_EQ(ReadFile("frmw:current/Package.xml"), "pkg");  // that volume's current folder
  // A relative write lands in the current folder.
  tk::FILE* F = tk::fopen("new.txt", "w");
  ASSERT_NE(F, nullptr);
  EXPECT_EQ(tk::fclose(F), 0);
  // The relative create lands in 159, the current folder.
  EXPECT_TRUE(HostHas("frmw/159/new.txt"));
  // Another volume's current folder is its root until changed.
  Shell("fs1:");
  F = tk::fopen("rel.txt", "w");
  ASSERT_NE(F, nullptr);
  EXPECT_EQ(tk::fclose(F), 0);
  EXPECT_EQ(RamGet("rel.txt"), "");
}

struct OpenFailure {
  const char* Path;
  const char* Mode;
  // The value tk::Errno must hold after the failed open.
  EFI_STATUS Errno;
};

class FileOpenFailureTest : public FileTest, public ::testing::WithParamInterface<OpenFailure> {};

// Every case must return null, set tk::Errno to the case's status, and leave both existing files
// unchanged; Errno is reset first so a value left from an earlier call cannot pass.
TEST_P(FileOpenFailureTest, AnswersNullWithTheReason) {
  HostPut("frmw/159/current/Package.xml", "pkg");
  HostPut("ro/locked.txt", "locked");
  // Adds a read-only volume and remaps, so fs2 and the map name "ro" exist only in this test.
  AddFolder("RO", "ro", /*ReadOnly=*/true);
  Shell("map -r");
  Shell("map frmw fs0:");
  Shell("map ro fs2:");
  tk::Errno = EFI_SUCCESS;
  EXPECT_EQ(tk::fopen(GetParam().Path, GetParam().Mode), nullptr);
  EXPECT_EQ(tk::Errno, GetParam().Errno);
  EXPECT_EQ(HostGet("frmw/159/current/Package.xml"), "pkg");
  EXPECT_EQ(HostGet("ro/locked.txt"), "locked");
}

// "r+b" does not create a missing file; "w" creates no missing folders; a relative path fails with
// no current directory set; folders cannot be opened as files; '*' in a name and malformed modes
// are invalid; write and append on the read-only volume answer EFI_WRITE_PROTECTED.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileOpenFailureTest,
    ::testing::Values(OpenFailure{"frmw:\\none.xml", "r", EFI_NOT_FOUND},
                      OpenFailure{"frmw:\\none.xml", "r+b", EFI_NOT_FOUND},
                      OpenFailure{"frmw:\\nodir\\x.xml", "w", EFI_NOT_FOUND},
                      OpenFailure{"nosuch:\\x.xml", "r", EFI_NOT_FOUND},
                      OpenFailure{"relative.xml", "w", EFI_NOT_FOUND},  // no current directory
                      OpenFailure{"frmw:\\159", "r", EFI_ACCESS_DENIED},
                      OpenFailure{"frmw:\\159\\current", "w", EFI_ACCESS_DENIED},
                      OpenFailure{"frmw:\\a*b.txt", "w", EFI_INVALID_PARAMETER},
                      OpenFailure{"frmw:\\159\\current\\Package.xml", "", EFI_INVALID_PARAMETER},
                      OpenFailure{"frmw:\\159\\current\\Package.xml", "x", EFI_INVALID_PARAMETER},
                      OpenFailure{"frmw:\\159\\current\\Package.xml", "rw", EFI_INVALID_PARAMETER},
                      OpenFailure{"frmw:\\159\\current\\Package.xml", "r+q", EFI_INVALID_PARAMETER},
                      OpenFailure{"", "r", EFI_INVALID_PARAMETER},
                      OpenFailure{nullptr, "r", EFI_INVALID_PARAMETER},
                      OpenFailure{"frmw:\\x.txt", nullptr, EFI_INVALID_PARAMETER},
                      OpenFailure{"ro:\\locked.txt", "w", EFI_WRITE_PROTECTED},
                      OpenFailure{"ro:\\locked.txt", "a", EFI_WRITE_PROTECTED}));

// Each mode on a file holding "hello": what the stream allows and what the
// file holds afterwards.
struct ModeCase {
  const char* Mode;
  std::function<void(tk::FILE*)> Use;
  const char* After;
};

class FileModeTest : public FileTest, public ::testing::WithParamInterface<ModeCase> {};

// Each mode is applied to the same five-byte file "hello".
TEST_P(FileModeTest, ModeDecidesReadingWritingAndWhere) {
  HostPut("frmw/f.txt", "hello");
  tk::FILE* F = tk::fopen("frmw:\\f.txt", GetParam().Mode);
  ASSERT_NE(F, nullptr);
  GetParam().Use(F);
  EXPECT_EQ(tk::fclose(F), 0);
  EXPECT_EQ(HostGet("frmw/f.txt"), GetParam().After);
}

// A write on a read-only stream returns 0, sets the error flag and Errno to EFI_ACCESS_DENIED.
void ExpectCannotWrite(tk::FILE* F) {
  EXPECT_EQ(tk::fwrite("X", 1, 1, F), 0u);
  EXPECT_EQ(tk::ferror(F), 1);
  EXPECT_EQ(tk::Errno, EFI_ACCESS_DENIED);
}
// The same for a read on a write-only stream; the error flag is then cleared so later writes are
// not judged by it.
void ExpectCannotRead(tk::FILE* F) {
  char Byte;
  EXPECT_EQ(tk::fread(&Byte, 1, 1, F), 0u);
  EXPECT_EQ(tk::ferror(F), 1);
  EXPECT_EQ(tk::Errno, EFI_ACCESS_DENIED);
  tk::clearerr(F);
}
// Reads one character at a time until fgetc returns EOF.
std::string ReadAll(tk::FILE* F) {
  std::string Out;
  for (int C; (C = tk::fgetc(F)) != EOF;) Out.push_back(char(C));
  return Out;
}

// In "rb+" a write at the start moves the position, so reading goes on at "ello". In "a" the seek
// to 0 has no effect on writing and ftell gives 8, that is 5 + 2 + 1. In "a+" reading starts at 0
// and the write goes to the end.
INSTANTIATE_TEST_SUITE_P(
    Modes, FileModeTest,
    ::testing::Values(ModeCase{"r",
                               [](tk::FILE* F) {
                                 EXPECT_EQ(ReadAll(F), "hello");
                                 ExpectCannotWrite(F);
                               },
                               "hello"},
                      ModeCase{"rb+",
                               [](tk::FILE* F) {
                                 EXPECT_EQ(tk::fputc('J', F), 'J');
                                 EXPECT_EQ(ReadAll(F), "ello");
                               },
                               "Jello"},
                      ModeCase{"w",
                               [](tk::FILE* F) {
                                 ExpectCannotRead(F);
                                 EXPECT_EQ(tk::fputs("abc", F), 0);
                               },
                               "abc"},
                      ModeCase{"w+b",
                               [](tk::FILE* F) {
                                 EXPECT_EQ(tk::fputs("abc", F), 0);
                                 tk::rewind(F);
                                 EXPECT_EQ(ReadAll(F), "abc");
                               },
                               "abc"},
                      ModeCase{"wb", [](tk::FILE*) {}, ""},
                      ModeCase{"a",
                               [](tk::FILE* F) {
                                 ExpectCannotRead(F);
                                 EXPECT_EQ(tk::fputs("XY", F), 0);
                                 // Appending ignores the position.
                                 EXPECT_EQ(tk::fseek(F, 0, SEEK_SET), 0);
                                 EXPECT_EQ(tk::fputs("Z", F), 0);
                                 EXPECT_EQ(tk::ftell(F), 8);
                               },
                               "helloXYZ"},
                      ModeCase{"a+",
                               [](tk::FILE* F) {
                                 EXPECT_EQ(ReadAll(F), "hello");
                                 EXPECT_EQ(tk::fputc('!', F), '!');
                                 EXPECT_EQ(tk::fseek(F, 0, SEEK_SET), 0);
                                 EXPECT_EQ(ReadAll(F), "hello!");
                               },
                               "hello!"},
                      ModeCase{"rt", [](tk::FILE* F) { EXPECT_EQ(ReadAll(F), "hello"); },
                               "hello"}));

// Each of the creating modes makes a new file on the RAM disk; "w" and "w+" give new-w.bin and
// new-plus-w.bin, since Mode[1] is the terminating zero for single-letter modes.
TEST_F(FileTest, CreatesWithWriteAndAppendAndKeepsBytesAsTheyAre) {
  for (const char* Mode : {"w", "a", "w+", "a+"}) {
    std::string Path =
        std::string("ramfs:\\new-") + (Mode[1] == '+' ? "plus-" : "") + Mode[0] + ".bin";
    tk::FILE* F = tk::fopen(Path.c_str(), Mode);
    ASSERT_NE(F, nullptr) << Mode;
    // The 13 bytes include CR LF, a zero byte and 0xFF; they must come back unchanged even in
    // modes without 'b'.
    const char Bytes[] = "line\r\nnext\n\0\xFF";
    EXPECT_EQ(tk::fwrite(Bytes, 1, sizeof(Bytes) - 1, F), sizeof(Bytes) - 1);
    EXPECT_EQ(tk::fclose(F), 0);
    EXPECT_EQ(ReadFile(Path.c_str()), std::string(Bytes, sizeof(Bytes) - 1)) << Mode;
  }
}

// Writes 10000 bytes as 5000 two-byte elements and then 5 more, so the file is larger than the
// stream buffer; every position below is checked against a byte of Big, where byte i is 'a' + i %
// 26.
TEST_F(FileTest, ReadsWritesSeeksAndTellsAcrossTheBuffer) {
  // More than the stream's buffer, written in one piece and in small ones.
  std::string Big;
  for (int I = 0; I < 10000; ++I) Big.push_back(char('a' + I % 26));
  tk::FILE* F = tk::fopen("frmw:\\data.bin", "w+b");
  ASSERT_NE(F, nullptr);
  EXPECT_EQ(tk::fwrite(Big.data(), 2, Big.size() / 2, F), Big.size() / 2);
  EXPECT_EQ(tk::fwrite("12345", 1, 5, F), 5u);
  EXPECT_EQ(tk::ftell(F), 10005);

  // 5 before the end is 10000, so three bytes read "123" and the position is 10003.
  EXPECT_EQ(tk::fseek(F, -5, SEEK_END), 0);
  char Tail[8] = {};
  EXPECT_EQ(tk::fread(Tail, 1, 3, F), 3u);
  EXPECT_STREQ(Tail, "123");
  EXPECT_EQ(tk::feof(F), 0);
  EXPECT_EQ(tk::ftell(F), 10003);
  // 10 elements of 2 bytes from the last 2 bytes: one whole element.
  char Pairs[20];
  EXPECT_EQ(tk::fread(Pairs, 2, 10, F), 1u);
  EXPECT_EQ(tk::feof(F), 1);
  EXPECT_EQ(tk::ferror(F), 0);
  EXPECT_EQ(tk::fgetc(F), EOF);

  // A seek clears the end-of-file flag; SEEK_CUR counts from the reading.
  EXPECT_EQ(tk::fseek(F, 26, SEEK_SET), 0);
  EXPECT_EQ(tk::feof(F), 0);
  EXPECT_EQ(tk::fgetc(F), 'a');
  EXPECT_EQ(tk::fseek(F, 2, SEEK_CUR), 0);
  EXPECT_EQ(tk::fgetc(F), 'd');
  EXPECT_EQ(tk::ftell(F), 30);
  // A position before the start is refused and changes nothing.
  EXPECT_EQ(tk::fseek(F, -31, SEEK_CUR), -1);
  EXPECT_EQ(tk::Errno, EFI_INVALID_PARAMETER);
  EXPECT_EQ(tk::fseek(F, -10006, SEEK_END), -1);
  EXPECT_EQ(tk::fseek(F, 0, 7), -1);
  EXPECT_EQ(tk::ftell(F), 30);
  EXPECT_EQ(tk::fgetc(F), 'e');

  // Reading the whole file back, straight and through the buffer.
  tk::rewind(F);
  std::string Back(10005, '\0');
  EXPECT_EQ(tk::fread(Back.data(), 1, Back.size(), F), Back.size());
  EXPECT_EQ(Back, Big + "12345");
  tk::rewind(F);
  EXPECT_EQ(ReadRest(F), Big + "12345");

  // Writing after reading, and past the end (the gap reads as zeros).
  EXPECT_EQ(tk::fseek(F, 1, SEEK_SET), 0);
  EXPECT_EQ(tk::fgetc(F), 'b');
  EXPECT_EQ(tk::fputc('#', F), '#');
  EXPECT_EQ(tk::fseek(F, 10007, SEEK_SET), 0);
  EXPECT_EQ(tk::fputs("END", F), 0);
  EXPECT_EQ(tk::fclose(F), 0);
  std::string Expected = Big + "12345";
  Expected[2] = '#';
  Expected += std::string(2, '\0') + "END";
  EXPECT_EQ(HostGet("frmw/data.bin"), Expected);
}

// With an 8-byte buffer fgets keeps at most 7 characters: "second line\r\n" splits into "second "
// and "line\r\n", and "last" comes back without a newline before end-of-file.
TEST_F(FileTest, LinesWithFgetsAndFputs) {
  HostPut("frmw/lines.txt", "first\nsecond line\r\nlast");
  tk::FILE* F = tk::fopen("frmw:\\lines.txt", "r");
  ASSERT_NE(F, nullptr);
  char Line[8];
  std::vector<std::string> Got;
  while (tk::fgets(Line, sizeof(Line), F) != nullptr) Got.push_back(Line);
  EXPECT_EQ(Got, (std::vector<std::string>{"first\n", "second ", "line\r\n", "last"}));
  EXPECT_EQ(tk::feof(F), 1);
  // A buffer size of 0 yields null.
  EXPECT_EQ(tk::fgets(Line, 0, F), nullptr);
  EXPECT_EQ(tk::fclose(F), 0);
}

// fputs data stays in the stream buffer until fflush; a Flush call is counted only when there is
// new data, and fclose writes and flushes what remains.
TEST_F(FileTest, WritesAreBufferedUntilFlushOrClose) {
  tk::FILE* F = tk::fopen("frmw:\\out.txt", "w");
  ASSERT_NE(F, nullptr);
  EXPECT_EQ(tk::fputs("pending", F), 0);
  // Flushes made so far, so later counts are measured from here.
  UINT64 Flushes = Frmw->Faults().Calls(sim::FileCall::Flush);
  EXPECT_EQ(HostGet("frmw/out.txt"), "");
  EXPECT_EQ(tk::fflush(F), 0);
  EXPECT_EQ(HostGet("frmw/out.txt"), "pending");
  EXPECT_EQ(Frmw->Faults().Calls(sim::FileCall::Flush), Flushes + 1);
  EXPECT_EQ(tk::fflush(F), 0);  // nothing new: the file is not flushed again
  EXPECT_EQ(Frmw->Faults().Calls(sim::FileCall::Flush), Flushes + 1);
  EXPECT_EQ(tk::fputs(" more", F), 0);
  EXPECT_EQ(tk::fclose(F), 0);
  EXPECT_EQ(HostGet("frmw/out.txt"), "pending more");
  EXPECT_EQ(Frmw->Faults().Calls(sim::FileCall::Flush), Flushes + 2);
  EXPECT_EQ(tk::fflush(nullptr), 0);
}

// Opening with "w" truncates at once; the second open shows that when the volume refuses to change
// the size, the file is deleted and created again, still ending empty.
TEST_F(FileTest, WriteTruncatesAnExistingFile) {
  HostPut("frmw/old.txt", "old contents that are long");
  tk::FILE* F = tk::fopen("frmw:\\old.txt", "w");
  ASSERT_NE(F, nullptr);
  EXPECT_EQ(HostGet("frmw/old.txt"), "");
  EXPECT_EQ(tk::fputs("new", F), 0);
  EXPECT_EQ(tk::fclose(F), 0);
  EXPECT_EQ(HostGet("frmw/old.txt"), "new");
  // A volume that will not change the size: the file is deleted and made
  // again.
  Frmw->Faults().FailAt(sim::FileCall::SetInfo, 1, EFI_UNSUPPORTED);
  F = tk::fopen("frmw:\\old.txt", "w");
  ASSERT_NE(F, nullptr);
  EXPECT_EQ(HostGet("frmw/old.txt"), "");
  EXPECT_EQ(tk::fclose(F), 0);
}

// remove deletes a file once; a second attempt answers -1 with EFI_NOT_FOUND.
TEST_F(FileTest, RemoveDeletesFiles) {
  HostPut("frmw/gone.txt", "x");
  HostPut("frmw/dir/inside.txt", "x");
  EXPECT_EQ(tk::remove("frmw:\\gone.txt"), 0);
  EXPECT_FALSE(HostHas("frmw/gone.txt"));
  EXPECT_EQ(tk::remove("frmw:\\gone.txt"), -1);
  EXPECT_EQ(tk::Errno, EFI_NOT_FOUND);
  // A folder that is not empty stays.
  EXPECT_EQ(tk::_wremove(u"frmw:\\dir"), -1);
  EXPECT_EQ(tk::Errno, EFI_ACCESS_DENIED);
  EXPECT_TRUE(HostHas("frmw/dir/inside.txt"));
  EXPECT_EQ(tk::_wremove(u"frmw:\\dir\\inside.txt"), 0);
  // Once emptied, the folder can be removed as well.
  EXPECT_EQ(tk::_wremove(u"frmw:\\dir"), 0);
  EXPECT_FALSE(HostHas("frmw/dir"));
  EXPECT_EQ(tk::remove(nullptr), -1);
}

// ---- Failures of the volume ------------------------------------------------

TEST_F(FileTest, AFailedWriteShowsAtCloseWhenBuffered) {
  // The write goes into the stream buffer, so fwrite reports 3; the armed Write failure surfaces
  // only when fclose writes the buffer, returning EOF with EFI_DEVICE_ERROR and leaving the file
  // empty.
  tk::FILE* F = tk::fopen("frmw:\\w.txt", "w");
  ASSERT_NE(F, nullptr);
  Frmw->Faults().FailAt(sim::FileCall::Write, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(tk::fwrite("abc", 1, 3, F), 3u);  // in the buffer
  tk::Errno = EFI_SUCCESS;
  EXPECT_EQ(tk::fclose(F), EOF);
  EXPECT_EQ(tk::Errno, EFI_DEVICE_ERROR);
  EXPECT_EQ(HostGet("frmw/w.txt"), "");
}

TEST_F(FileTest, AShortWriteMakesFwriteShort) {
  // The first Write stores only 1000 of the 6000 bytes; with 4-byte elements that is 250 whole
  // elements, the error flag is set with EFI_VOLUME_FULL, and fclose then has nothing left to
  // write.
  tk::FILE* F = tk::fopen("ramfs:\\big.bin", "wb");
  ASSERT_NE(F, nullptr);
  std::string Big(6000, 'z');
  Ram->Faults().ShortWriteAt(1, 1000);
  EXPECT_EQ(tk::fwrite(Big.data(), 4, 1500, F), 250u);
  EXPECT_EQ(tk::ferror(F), 1);
  EXPECT_EQ(tk::Errno, EFI_VOLUME_FULL);
  EXPECT_EQ(tk::fclose(F), 0);
  EXPECT_EQ(RamGet("big.bin"), std::string(1000, 'z'));
}

TEST_F(FileTest, AFullVolumeFailsTheFlush) {
  // Only the Flush fails, so fflush returns EOF and sets the error, yet the Write has already put
  // "data" in the file.
  tk::FILE* F = tk::fopen("frmw:\\full.txt", "w");
  ASSERT_NE(F, nullptr);
  Frmw->Faults().FailAt(sim::FileCall::Flush, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(tk::fputs("data", F), 0);
  EXPECT_EQ(tk::fflush(F), EOF);
  EXPECT_EQ(tk::ferror(F), 1);
  EXPECT_EQ(tk::Errno, EFI_DEVICE_ERROR);
  EXPECT_EQ(tk::fclose(F), 0);
  EXPECT_EQ(HostGet("frmw/full.txt"), "data");
}

// A failed read sets the error flag but not end-of-file; after clearerr the next read gets all
// four bytes, so the failed one consumed nothing.
TEST_F(FileTest, AFailedReadSetsTheErrorNotTheEnd) {
  HostPut("frmw/r.txt", "text");
  tk::FILE* F = tk::fopen("frmw:\\r.txt", "r");
  ASSERT_NE(F, nullptr);
  Frmw->Faults().FailAt(sim::FileCall::Read, 1, EFI_DEVICE_ERROR);
  char Buffer[4];
  EXPECT_EQ(tk::fread(Buffer, 1, 4, F), 0u);
  EXPECT_EQ(tk::ferror(F), 1);
  EXPECT_EQ(tk::feof(F), 0);
  EXPECT_EQ(tk::Errno, EFI_DEVICE_ERROR);
  tk::clearerr(F);
  EXPECT_EQ(tk::fread(Buffer, 1, 4, F), 4u);
  EXPECT_EQ(tk::fclose(F), 0);
}

struct VolumeFault {
  sim::FileCall Call;
  EFI_STATUS Status;
};

class FileOpenFaultTest : public FileTest, public ::testing::WithParamInterface<VolumeFault> {};

// The first OpenVolume, Open or GetInfo of a write open fails: fopen returns null with that
// status, nothing stays open, and the existing file keeps its contents, so no truncation happens
// before these steps succeed.
TEST_P(FileOpenFaultTest, AFailingStepOfTheOpenLeavesNothingOpen) {
  HostPut("frmw/keep.txt", "keep");
  Frmw->Faults().FailAt(GetParam().Call, 1, GetParam().Status);
  EXPECT_EQ(tk::fopen("frmw:\\keep.txt", "w"), nullptr);
  EXPECT_EQ(tk::Errno, GetParam().Status);
  EXPECT_EQ(Sim.Volumes().OpenFileCount(), 0u);
  EXPECT_EQ(HostGet("frmw/keep.txt"), "keep");
}

INSTANTIATE_TEST_SUITE_P(Calls, FileOpenFaultTest,
                         ::testing::Values(VolumeFault{sim::FileCall::OpenVolume, EFI_NO_MEDIA},
                                           VolumeFault{sim::FileCall::Open, EFI_DEVICE_ERROR},
                                           VolumeFault{sim::FileCall::GetInfo, EFI_DEVICE_ERROR}));

// ---- The pool --------------------------------------------------------------

TEST_F(FileTest, AllocationSweepOfOpenAndClose) {
  // A relative name is used so the shell's current-directory lookup is part of the open; each run
  // fails the Nth allocation and must leave the pool's live count, the open files and the file's
  // contents as they were.
  HostPut("frmw/159/keep.txt", "keep");
  Shell("fs0:");
  Shell("cd 159");
  const UINTN Live = Sim.Pool().LiveCount();
  for (UINT64 N = 1;; ++N) {
    Sim.Pool().FailAt(N);
    tk::Errno = EFI_SUCCESS;
    tk::FILE* F = tk::fopen("keep.txt", "w");
    if (F != nullptr) {
      Sim.Pool().FailAt(0);
      EXPECT_EQ(tk::fclose(F), 0);
      break;
    }
    // The shell cannot say why it has no answer: a path it could not
    // allocate is "not found".
    EXPECT_TRUE(tk::Errno == EFI_OUT_OF_RESOURCES || tk::Errno == EFI_NOT_FOUND) << N;
    ASSERT_EQ(Sim.Pool().LiveCount(), Live) << N;
    ASSERT_EQ(Sim.Volumes().OpenFileCount(), 0u) << N;
    ASSERT_EQ(HostGet("frmw/159/keep.txt"), "keep") << N;
    ASSERT_LT(N, 50u);
  }
  // The successful "w" open truncated keep.txt, and closing released every allocation.
  EXPECT_EQ(HostGet("frmw/159/keep.txt"), "");
  EXPECT_EQ(Sim.Pool().LiveCount(), Live);
}

// A file the open creates is taken away again when a later step of the open
// fails: a failed fopen leaves no empty file behind.
TEST_F(FileTest, AllocationSweepOfCreateLeavesNoFileBehind) {
  // Same sweep for a file that does not exist yet: no failed run may leave the new file on the
  // volume.
  const UINTN Live = Sim.Pool().LiveCount();
  for (UINT64 N = 1;; ++N) {
    Sim.Pool().FailAt(N);
    tk::Errno = EFI_SUCCESS;
    tk::FILE* F = tk::fopen("frmw:\\new.txt", "w");
    if (F != nullptr) {
      Sim.Pool().FailAt(0);
      EXPECT_EQ(tk::fclose(F), 0);
      break;
    }
    EXPECT_TRUE(tk::Errno == EFI_OUT_OF_RESOURCES || tk::Errno == EFI_NOT_FOUND) << N;
    ASSERT_FALSE(HostHas("frmw/new.txt")) << N;
    ASSERT_EQ(Sim.Pool().LiveCount(), Live) << N;
    ASSERT_EQ(Sim.Volumes().OpenFileCount(), 0u) << N;
    ASSERT_LT(N, 50u);
  }
  EXPECT_EQ(HostGet("frmw/new.txt"), "");
}

// ---- Streams that are not files --------------------------------------------

TEST_F(FileTest, ConsoleStreamsRefuseWhatTheyCannotDo) {
  // Console streams cannot seek or tell and refuse reads from stdout and writes to stdin; fclose
  // on stdout returns 0 and the stream still works, with "\n" written to the console as "\r\n".
  EXPECT_EQ(tk::fseek(tk::stdout, 0, SEEK_SET), -1);
  EXPECT_EQ(tk::Errno, EFI_UNSUPPORTED);
  EXPECT_EQ(tk::ftell(tk::stderr), -1);
  char Byte;
  EXPECT_EQ(tk::fread(&Byte, 1, 1, tk::stdout), 0u);
  EXPECT_EQ(tk::fwrite("x", 1, 1, tk::stdin), 0u);
  EXPECT_EQ(tk::fclose(tk::stdout), 0);  // nothing to close
  EXPECT_EQ(tk::fputs("still open\n", tk::stdout), 0);
  EXPECT_EQ(ConsoleOut(), "still open\r\n");
  // Clears the error flags the refused calls set, so later tests start with clean console streams.
  tk::clearerr(tk::stdout);
  tk::clearerr(tk::stdin);
  EXPECT_EQ(tk::fclose(nullptr), EOF);
  EXPECT_EQ(tk::fread(&Byte, 1, 1, nullptr), 0u);
}

TEST_F(FileTest, StdinReadsTypedKeys) {
  // Keys arrive as UTF-16 and are read back as UTF-8, so U+00EF becomes the two bytes C3 AF.
  Sim.Console().PushKeys(u"yes\nna\u00EFve\n");
  char Line[32];
  ASSERT_NE(tk::fgets(Line, sizeof(Line), tk::stdin), nullptr);
  EXPECT_STREQ(Line, "yes\n");
  ASSERT_NE(tk::fgets(Line, sizeof(Line), tk::stdin), nullptr);
  EXPECT_STREQ(Line, "na\xC3\xAFve\n");
  // Keys typed later are waited for (virtual time runs on to them).
  Sim.Console().In().PushKeysAt(5'000'000'000ULL, u"y");
  EXPECT_EQ(tk::fgetc(tk::stdin), 'y');
  // Without a console input there is nothing to read.
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Saved = gST->ConIn;
  gST->ConIn = nullptr;
  EXPECT_EQ(tk::fgetc(tk::stdin), EOF);
  EXPECT_EQ(tk::feof(tk::stdin), 1);
  gST->ConIn = Saved;
  tk::clearerr(tk::stdin);
}

}  // namespace

namespace {

// The same file under other spellings, and the folder that holds a name.
class EfiPathTest : public FileTest {};

// Compared with a.txt in fs0's root: case, map name or fsN, "." and ".." parts, including through
// a folder that does not exist, and trailing dots and spaces do not matter; a longer name, a path
// through the file, another volume or an unknown map name do. Same starts as TRUE to show that a
// differing or failed comparison clears it.
TEST_F(EfiPathTest, SameEfiPathTakesSpellingsAndCase) {
  HostPut("frmw/a.txt", "a");
  Shell("fs0:");
  struct Case {
    const char16_t* Other;
    EFI_STATUS Status;
    bool Same;
  };
  const Case Cases[] = {
      {u"a.txt", EFI_SUCCESS, true},        {u"A.TXT", EFI_SUCCESS, true},
      {u".\\a.txt", EFI_SUCCESS, true},     {u"fs0:\\a.txt", EFI_SUCCESS, true},
      {u"FRMW:/A.txt", EFI_SUCCESS, true},  {u"nofolder\\..\\.\\a.txt", EFI_SUCCESS, true},
      {u"a.txt.", EFI_SUCCESS, true},       {u"A.TXT . .", EFI_SUCCESS, true},
      {u".\\a.txt ", EFI_SUCCESS, true},    {u"a.txt.x", EFI_SUCCESS, false},
      {u"b.txt", EFI_SUCCESS, false},       {u"a.txt\\b", EFI_SUCCESS, false},
      {u"fs1:\\a.txt", EFI_SUCCESS, false}, {u"nosuch:\\a.txt", EFI_NOT_FOUND, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Other, C.Other + std::char_traits<char16_t>::length(C.Other)));
    BOOLEAN Same = TRUE;
    EXPECT_EQ(tk::SameEfiPath(u"a.txt", reinterpret_cast<const CHAR16*>(C.Other), &Same), C.Status);
    EXPECT_EQ(Same != FALSE, C.Same);
  }
}

// OpenEfiParent opens the folder that holds the final name and returns that name in pool memory;
// only the folder must exist, not the final name. A path with no final name, one that climbs above
// the root, or a missing folder or map fails with both outputs left empty.
TEST_F(EfiPathTest, OpenEfiParentOpensTheHoldingFolder) {
  HostPut("frmw/159/current/Package.xml", "pkg");
  Shell("fs0:");
  struct Case {
    const char16_t* Path;
    EFI_STATUS Status;
    const char16_t* Folder;  // the folder's own name ("" for the root)
    const char16_t* Name;
  };
  const Case Cases[] = {
      {u"fs0:\\159\\current\\Package.xml", EFI_SUCCESS, u"current", u"Package.xml"},
      {u"159\\current\\new.xml", EFI_SUCCESS, u"current", u"new.xml"},
      {u"159\\current\\..\\x.gz", EFI_SUCCESS, u"159", u"x.gz"},
      {u"x.gz", EFI_SUCCESS, u"", u"x.gz"},
      {u"fs0:\\159", EFI_SUCCESS, u"", u"159"},
      {u"fs0:\\", EFI_INVALID_PARAMETER, nullptr, nullptr},
      {u"159\\..\\..", EFI_INVALID_PARAMETER, nullptr, nullptr},
      {u"fs0:\\nofolder\\x.gz", EFI_NOT_FOUND, nullptr, nullptr},
      {u"nosuch:\\x.gz", EFI_NOT_FOUND, nullptr, nullptr},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Path, C.Path + std::char_traits<char16_t>::length(C.Path)));
    FileHandle Folder;
    CHAR16* Name = nullptr;
    EXPECT_EQ(tk::OpenEfiParent(reinterpret_cast<const CHAR16*>(C.Path),
                                EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, Folder.Receive(), &Name),
              C.Status);
    // Takes ownership of the returned name so it is freed on every path out of the loop body.
    PoolPtr<CHAR16> NameOwner(Name);
    if (C.Status != EFI_SUCCESS) {
      EXPECT_FALSE(Folder);
      EXPECT_EQ(Name, nullptr);
      continue;
    }
    ASSERT_TRUE(Folder);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(Name)), C.Name);
    // 512 bytes is used as the buffer for the folder's information record.
    UINTN Size = 512;
    std::vector<UINT8> Info(Size);
    ASSERT_EQ(Folder->GetInfo(Folder.Get(), &gEfiFileInfoGuid, &Size, Info.data()), EFI_SUCCESS);
    const auto* Record = reinterpret_cast<const EFI_FILE_INFO*>(Info.data());
    std::u16string Own(reinterpret_cast<const char16_t*>(Record->FileName));
    // The root reports its own name as a single backslash, which the table writes as the empty
    // string.
    EXPECT_EQ(Own == u"\\" ? u"" : Own, C.Folder);
    EXPECT_NE(Record->Attribute & EFI_FILE_DIRECTORY, 0u);
  }
}

}  // namespace
