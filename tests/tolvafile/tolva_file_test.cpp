// The managed-storage file routines against the simulated access table and
// folder volumes: opening by label and path, sizes, reads, writes, deletes,
// renames, the traces, and a failure of every file call on the way.
#include "drivers/formbridge/tolvafile/tolva_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "norv_debug.h"
#include "sim/devices/tolva_access.h"
#include "sim/testing/machine_test.h"
#include "sim/testing/volume_helpers.h"
#include "sim/utf8.h"
#include "sim/volumes.h"
#include "support/print.h"

namespace {

using sim::FileCall;

// One captured trace: the level, the module name and the formatted text converted to UTF-8, so
// expectations can compare plain std::string values.
struct TraceLine {
  UINT32 Level;
  std::string Module;
  std::string Text;
};
// Shared by every test in the file because the hook is a bare function pointer with no context
// argument; SetUp and each table case clear it so lines from earlier calls are never counted.
std::vector<TraceLine> gTraces;

// Formats the caller's format and arguments into a 512-character buffer; UnicodeVSPrint takes the
// buffer size in bytes, so sizeof Text is passed rather than the element count.
VOID RecordTrace(UINT32 Level, const CHAR8* Module, const CHAR16* Format, va_list Args) {
  CHAR16 Text[512];
  UnicodeVSPrint(Text, sizeof Text, Format, Args);
  gTraces.push_back({Level, Module, sim::Utf8Of(std::u16string(Text))});
}

// Each test gets a fresh simulated machine with one folder volume labelled TOL001 and an installed
// access table that the Volumes object under test uses.
class TolvaFileTest : public WithScratchVolumes<SimMachineTest> {
 protected:
  // The base class runs first so the simulated machine and scratch folders exist before the volume
  // is added; the table is created after the volume it serves and is then handed to Files together
  // with the trace hook.
  void SetUp() override {
    WithScratchVolumes<SimMachineTest>::SetUp();
    gTraces.clear();
    Vol = AddFolder("TOL001", "tol001");
    Table = std::make_unique<sim::TolvaAccess>(Sim);
    Files.SetAccessTable(Table->Table());
    Files.SetTraceHook(RecordTrace);
  }
  // Checks that every test closed each file it opened, then detaches the hook and table from Files
  // before the table is destroyed, so Files is never left pointing at a freed table; the base
  // tears down last.
  void TearDown() override {
    EXPECT_EQ(Sim.Volumes().OpenFileCount(), 0u);
    Files.SetTraceHook(nullptr);
    Files.SetAccessTable(nullptr);
    Table.reset();
    WithScratchVolumes<SimMachineTest>::TearDown();
  }
  // The object under test; it keeps its own access table and trace hook, which other Volumes
  // instances do not share.
  tolva::Volumes Files;
  // Joins every captured line as "Module: Text" with nothing between lines, so expected strings
  // carry each line's own trailing newline.
  std::string TraceText() const {
    std::string All;
    for (const TraceLine& T : gTraces) All += T.Module + ": " + T.Text;
    return All;
  }
  // Reads in 64-byte pieces until fread returns 0; a failing read and the end of the file both
  // stop the loop the same way.
  std::string ReadAll(EFI_FILE_PROTOCOL* File) {
    std::string Out;
    char Buffer[64];
    for (;;) {
      UINTN N = Files.fread(Buffer, 1, sizeof Buffer, File);
      if (N == 0) return Out;
      Out.append(Buffer, N);
    }
  }

  // Folder volume TOL001, owned by the fixture's scratch volumes; Table is the simulated access
  // table built on the same simulated machine.
  sim::Volume* Vol = nullptr;
  std::unique_ptr<sim::TolvaAccess> Table;
};

// The table is found through the system table's configuration table and is the very object the
// simulation installed; once uninstalled the lookup answers EFI_NOT_FOUND and also resets the out
// pointer to null.
TEST_F(TolvaFileTest, FindsTheTableInTheConfigurationTable) {
  TOLVA_ACCESS_TABLE* Found = nullptr;
  ASSERT_EQ(tolva::FindAccessTable(gST, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Table->Table());
  Table->Uninstall();
  EXPECT_EQ(tolva::FindAccessTable(gST, &Found), EFI_NOT_FOUND);
  EXPECT_EQ(Found, nullptr);
  EXPECT_EQ(tolva::FindAccessTable(nullptr, &Found), EFI_INVALID_PARAMETER);
}

// Only the exact texts "r" and "w" are accepted; "w" maps to EFI_FILE_MODE_READ |
// EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE.
TEST_F(TolvaFileTest, OpenModesByExactText) {
  EXPECT_EQ(tolva::OpenModeOf("r"), EFI_FILE_MODE_READ);
  EXPECT_EQ(tolva::OpenModeOf("w"), 0x8000000000000003ULL);
  // Anything else, including other case, trailing space, a plus sign, the empty string and null,
  // maps to mode 0, which OpenFile then refuses.
  for (const char* Other : {"rw", "R", "W", "", "r ", "w+"}) {
    EXPECT_EQ(tolva::OpenModeOf(Other), 0u) << Other;
  }
  EXPECT_EQ(tolva::OpenModeOf(nullptr), 0u);
}

// What opening gives, by label, path and mode. Contents "" means the file is
// opened and empty; nullptr means it is not opened.
struct OpenCase {
  const char* Name;
  std::u16string Label;
  std::u16string Path;
  const char* Mode;
  // The status OpenFile must return for this case.
  EFI_STATUS Status;
  const char* Contents;
  const char* Trace;  // the one trace line expected, or nullptr for none
};

// Each case opens one label and path with one mode and checks the status, whether the volume was
// reached, the single trace line and, on success, what the file reads back.
TEST_F(TolvaFileTest, OpenTable) {
  const OpenCase Cases[] = {
      {"backslash", u"TOL001", u"Tools\\Map.txt", "r", EFI_SUCCESS, "vendor map", nullptr},
      {"slash", u"TOL001", u"Tools/Map.txt", "r", EFI_SUCCESS, "vendor map", nullptr},
      {"mixed and doubled", u"TOL001", u"\\Tools//Map.txt", "r", EFI_SUCCESS, "vendor map",
       nullptr},
      {"label case", u"tol001", u"Tools\\Map.txt", "r", EFI_SUCCESS, "vendor map", nullptr},
      {"unknown label", u"TOL999", u"Tools\\Map.txt", "r", EFI_NOT_FOUND, nullptr,
       "tolva_fopen: Couldn't get TOLVA FS! Not Found\n"},
      {"missing file read", u"TOL001", u"Tools\\Gone.txt", "r", EFI_NOT_FOUND, nullptr,
       "tolva_fopen: Error!  Couldn't open Gone.txt! Not Found\n"},
      {"missing folder read", u"TOL001", u"None\\Map.txt", "r", EFI_NOT_FOUND, nullptr,
       "tolva_fopen: Error!  Couldn't open None! Not Found\n"},
      {"missing file write", u"TOL001", u"Tools\\New.txt", "w", EFI_SUCCESS, "", nullptr},
      {"existing file write", u"TOL001", u"Tools\\Map.txt", "w", EFI_SUCCESS, "vendor map",
       nullptr},
      {"other mode", u"TOL001", u"Tools\\Map.txt", "a", EFI_INVALID_PARAMETER, nullptr,
       "tolva_fopen: Error!  Couldn't open Tools! Invalid Parameter\n"},
      {"above the root", u"TOL001", u"..\\Map.txt", "r", EFI_INVALID_PARAMETER, nullptr,
       "tolva_fopen: Error!  Couldn't open ..! Invalid Parameter\n"},
      // Outside text goes into the trace as an argument, never as its format.
      {"format in a name", u"TOL001", u"Tools\\%s%r%n.txt", "r", EFI_NOT_FOUND, nullptr,
       "tolva_fopen: Error!  Couldn't open %s%r%n.txt! Not Found\n"},
      {"file as a folder", u"TOL001", u"Tools\\Map.txt\\x", "r", EFI_NOT_FOUND, nullptr,
       "tolva_fopen: Error!  Couldn't open x! Not Found\n"},
  };
  // The cases run in one test against one volume, so each starts by restoring the file the
  // previous cases may have touched.
  for (const OpenCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    gTraces.clear();
    // Rewrites Map.txt before every case so each case starts with the same contents; the "existing
    // file write" case shows that opening with "w" keeps the old bytes rather than truncating.
    Vol->WriteFile("Tools/Map.txt", "vendor map");
    EFI_FILE_PROTOCOL* File = nullptr;
    BOOLEAN VolumeOpened = FALSE;
    EXPECT_EQ(Files.OpenFile(C.Label.c_str(), C.Path.c_str(), C.Mode, &File, &VolumeOpened),
              C.Status);
    // The volume counts as opened for every known label, even when the file open fails afterwards;
    // only the unknown label TOL999 stops before the volume is reached.
    EXPECT_EQ(VolumeOpened, C.Label != u"TOL999");
    // Exactly one expected line or none at all; any extra trace line makes this comparison fail.
    EXPECT_EQ(TraceText(), C.Trace == nullptr ? "" : C.Trace);
    // Every trace an open emits is at NORV_LOG_TRACE level.
    for (const TraceLine& T : gTraces) EXPECT_EQ(T.Level, NORV_LOG_TRACE);
    // Null Contents means the open must fail and leave the out pointer null; otherwise the file
    // must exist and read back exactly Contents.
    if (C.Contents == nullptr) {
      EXPECT_EQ(File, nullptr);
    } else {
      ASSERT_NE(File, nullptr);
      EXPECT_EQ(ReadAll(File), C.Contents);
      tolva::tolva_fclose(File);
    }
    // The NULL-answering form agrees.
    File = Files.tolva_fopen(C.Label.c_str(), C.Path.c_str(), C.Mode);
    EXPECT_EQ(File != nullptr, C.Contents != nullptr);
    tolva::tolva_fclose(File);
  }
}

// An empty path yields the volume's root; GetInfo on the handle must report the directory
// attribute.
TEST_F(TolvaFileTest, EmptyPathOpensTheRoot) {
  EFI_FILE_PROTOCOL* Root = Files.tolva_fopen(u"TOL001", u"", "r");
  ASSERT_NE(Root, nullptr);
  UINT8 Buffer[1024];
  UINTN Size = sizeof Buffer;
  ASSERT_EQ(Root->GetInfo(Root, &gEfiFileInfoGuid, &Size, Buffer), EFI_SUCCESS);
  EXPECT_NE(reinterpret_cast<EFI_FILE_INFO*>(Buffer)->Attribute & EFI_FILE_DIRECTORY, 0u);
  tolva::tolva_fclose(Root);
}

// File starts as a non-null value to show that a rejected call still resets the out pointer to
// null; each null argument is refused with EFI_INVALID_PARAMETER, and without a table the answer
// is EFI_NOT_READY.
TEST_F(TolvaFileTest, NullArgumentsAndNoTable) {
  EFI_FILE_PROTOCOL* File = reinterpret_cast<EFI_FILE_PROTOCOL*>(1);
  EXPECT_EQ(Files.OpenFile(nullptr, u"a", "r", &File), EFI_INVALID_PARAMETER);
  EXPECT_EQ(File, nullptr);
  EXPECT_EQ(Files.OpenFile(u"TOL001", nullptr, "r", &File), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Files.OpenFile(u"TOL001", u"a", nullptr, &File), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Files.OpenFile(u"TOL001", u"a", "r", nullptr), EFI_INVALID_PARAMETER);
  Files.SetAccessTable(nullptr);
  EXPECT_EQ(Files.OpenFile(u"TOL001", u"a", "r", &File), EFI_NOT_READY);
  // None of these calls reached the table: argument checks and the missing-table check come before
  // any volume lookup.
  EXPECT_TRUE(Table->Calls().empty());
}

// One open issues exactly one table call, passing the label unchanged, null for the reserved
// argument and TRUE for the flag.
TEST_F(TolvaFileTest, AsksTheTableWithNullReservedAndTrue) {
  tolva::tolva_fclose(Files.tolva_fopen(u"TOL001", u"", "r"));
  ASSERT_EQ(Table->Calls().size(), 1u);
  EXPECT_EQ(Table->Calls()[0].Label, "TOL001");
  EXPECT_TRUE(Table->Calls()[0].ReservedNull);
  EXPECT_EQ(Table->Calls()[0].Flag, TRUE);
}

// FailLabel arms an injected failure for one label only: the count is per label and the label is
// matched without regard to case. With TOL002 failing once at its second call and TOL001 from its
// third call on, the order below yields success, success, NO_MEDIA, success, success, then
// DEVICE_ERROR twice.
TEST_F(TolvaFileTest, PerLabelSwitchesCountOnlyTheirLabel) {
  ASSERT_NE(AddFolder("TOL002", "tol002"), nullptr);
  // Calls the table directly rather than through Files, so only the table's own counting is
  // exercised.
  auto Open = [&](const char16_t* Label) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Fs = nullptr;
    return Table->Table()->OpenTolvaVolume(Label, &Fs, nullptr, TRUE);
  };
  Table->FailLabel("tol002", 2, false, EFI_NO_MEDIA);
  Table->FailLabel("TOL001", 3, true, EFI_DEVICE_ERROR);
  EXPECT_EQ(Open(u"TOL002"), EFI_SUCCESS);
  EXPECT_EQ(Open(u"TOL001"), EFI_SUCCESS);
  EXPECT_EQ(Open(u"TOL002"), EFI_NO_MEDIA);  // its second call, once
  EXPECT_EQ(Open(u"TOL002"), EFI_SUCCESS);
  EXPECT_EQ(Open(u"TOL001"), EFI_SUCCESS);
  EXPECT_EQ(Open(u"TOL001"), EFI_DEVICE_ERROR);  // its third call and on
  EXPECT_EQ(Open(u"TOL001"), EFI_DEVICE_ERROR);
  // A count of 0 with EFI_SUCCESS removes the label's armed failure.
  Table->FailLabel("TOL001", 0, true, EFI_SUCCESS);
  EXPECT_EQ(Open(u"TOL001"), EFI_SUCCESS);
}

// With its log off the table answers and counts calls as before; nothing is
// logged until the log is back on.
TEST_F(TolvaFileTest, TableLogCanBeTurnedOff) {
  // Same direct call into the table as in the previous test.
  auto Open = [&](const char16_t* Label) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Fs = nullptr;
    return Table->Table()->OpenTolvaVolume(Label, &Fs, nullptr, TRUE);
  };
  // With logging off FailAt still counts calls, so the second call fails, and unknown or null
  // labels are still answered; only the call log stays empty.
  Table->KeepCalls(false);
  Table->FailAt(2, EFI_DEVICE_ERROR);
  EXPECT_EQ(Open(u"TOL001"), EFI_SUCCESS);
  EXPECT_EQ(Open(u"TOL001"), EFI_DEVICE_ERROR);
  EXPECT_EQ(Open(u"TOL404"), EFI_NOT_FOUND);
  EXPECT_EQ(Open(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Table->Calls().empty());
  // Logging back on records just calls made from now on.
  Table->KeepCalls(true);
  EXPECT_EQ(Open(u"TOL001"), EFI_SUCCESS);
  ASSERT_EQ(Table->Calls().size(), 1u);
  EXPECT_EQ(Table->Calls()[0].Label, "TOL001");
}

TEST_F(TolvaFileTest, WriteCreatesMissingFoldersAsFolders) {
  Vol->WriteFile("A/keep.txt", "x");
  EFI_FILE_PROTOCOL* File = Files.tolva_fopen(u"TOL001", u"A\\B/C\\D.ssib", "w");
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(tolva::WriteAndFlush(File, "data", 4), EFI_SUCCESS);
  tolva::tolva_fclose(File);
  // Directories are listed with a trailing slash so the expected list tells folders from files.
  std::vector<std::string> Seen;
  for (const sim::VolumeEntry& E : Vol->List()) {
    Seen.push_back(E.Path + (E.Directory ? "/" : ""));
  }
  EXPECT_EQ(Seen, (std::vector<std::string>{"A/", "A/B/", "A/B/C/", "A/B/C/D.ssib", "A/keep.txt"}));
  std::string Contents;
  ASSERT_TRUE(Vol->ReadFile("A/B/C/D.ssib", &Contents));
  EXPECT_EQ(Contents, "data");
}

// Sweeps N over the volume's Open calls: each run fails the Nth Open, and every failed run must
// close all it opened and remove any folders it created, leaving only A and A/keep.txt. The loop
// ends at the first N past the opens the path needs.
TEST_F(TolvaFileTest, FailedWriteOpenTakesBackWhatItCreated) {
  Vol->WriteFile("A/keep.txt", "x");
  // The third Open (B created) succeeds; the create of C fails.
  for (UINT64 N = 1;; ++N) {
    SCOPED_TRACE(N);
    // Clears the previous run's armed failure so that only the Nth Open of this run fails.
    Vol->Faults().Clear();
    Vol->Faults().FailAt(FileCall::Open, N, EFI_DEVICE_ERROR);
    EFI_FILE_PROTOCOL* File = nullptr;
    EFI_STATUS Status = Files.OpenFile(u"TOL001", u"A\\B\\C\\D.ssib", "w", &File);
    if (Status == EFI_SUCCESS) {
      tolva::tolva_fclose(File);
      break;
    }
    EXPECT_EQ(Status, EFI_DEVICE_ERROR);
    EXPECT_EQ(File, nullptr);
    EXPECT_EQ(Sim.Volumes().OpenFileCount(), 0u);
    std::vector<std::string> Seen;
    for (const sim::VolumeEntry& E : Vol->List()) Seen.push_back(E.Path);
    EXPECT_EQ(Seen, (std::vector<std::string>{"A", "A/keep.txt"}));
    // Bounds the sweep so a path that never succeeds stops the test instead of looping forever.
    ASSERT_LT(N, 20u);
  }
  std::string Contents;
  // After the first successful run the whole path exists.
  EXPECT_TRUE(Vol->ReadFile("A/B/C/D.ssib", &Contents));
}

// On a read-only volume the first folder create is refused, nothing is left on the volume, and the
// trace reports the write-protect status.
TEST_F(TolvaFileTest, WriteOnReadOnlyVolumeCreatesNothing) {
  sim::Volume* Ro = AddFolder("TOL002", "tol002", true);
  gTraces.clear();
  EXPECT_EQ(Files.tolva_fopen(u"TOL002", u"Tools\\Main.ssib", "w"), nullptr);
  EXPECT_TRUE(Ro->List().empty());
  EXPECT_EQ(TraceText(),
            "tolva_fopen: Error! Couldn't open Tools even w/ create! Write Protected\n");
}

// Each case arms one failure before the volume's files are reached: the table call, a table that
// succeeds but gives no file system (answered as EFI_NOT_FOUND), or the volume's OpenVolume.
TEST_F(TolvaFileTest, FailuresOfTheTableAndTheVolume) {
  struct Case {
    const char* Name;
    std::function<void()> Arm;
    EFI_STATUS Status;
    const char* Trace;
  };
  const Case Cases[] = {
      {"table fails", [&] { Table->FailAt(1, EFI_DEVICE_ERROR); }, EFI_DEVICE_ERROR,
       "tolva_fopen: Couldn't get TOLVA FS! Device Error\n"},
      {"table gives no file system", [&] { Table->GiveNullFileSystem(true); }, EFI_NOT_FOUND,
       "tolva_fopen: Couldn't get TOLVA FS! Not Found\n"},
      {"OpenVolume fails",
       [&] { Vol->Faults().FailAt(FileCall::OpenVolume, 1, EFI_MEDIA_CHANGED); }, EFI_MEDIA_CHANGED,
       "tolva_fopen: Error! Couldn't Open Volume Media changed\n"},
  };
  Vol->WriteFile("Tools/Map.txt", "m");
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    gTraces.clear();
    C.Arm();
    EFI_FILE_PROTOCOL* File = nullptr;
    EXPECT_EQ(Files.OpenFile(u"TOL001", u"Tools\\Map.txt", "r", &File), C.Status);
    EXPECT_EQ(File, nullptr);
    EXPECT_EQ(TraceText(), C.Trace);
    // Undoes every case's arming so the next case meets a working table and volume.
    Table->GiveNullFileSystem(false);
    Vol->Faults().Clear();
  }
}

// A label whose volume was removed is unknown to the table, so the open answers EFI_NOT_FOUND and
// reports the volume as not opened.
TEST_F(TolvaFileTest, RemovedVolumeIsNoMedia) {
  AddFolder("TOL003", "tol003");
  ASSERT_EQ(Sim.Volumes().RemoveVolume("TOL003"), EFI_SUCCESS);
  EFI_FILE_PROTOCOL* File = nullptr;
  BOOLEAN Opened = TRUE;
  EXPECT_EQ(Files.OpenFile(u"TOL003", u"a", "r", &File, &Opened), EFI_NOT_FOUND);
  EXPECT_FALSE(Opened);
}

// Fails the Nth pool allocation of a write open that must create folder B: each failed run must
// answer EFI_OUT_OF_RESOURCES, return the pool to its earlier live count, close every file and
// leave the volume's two entries.
TEST_F(TolvaFileTest, EveryAllocationOfAnOpenFailingInTurn) {
  Vol->WriteFile("A/keep.txt", "x");
  for (UINT64 N = 1;; ++N) {
    SCOPED_TRACE(N);
    UINTN Before = Sim.Pool().LiveCount();
    Sim.Pool().FailAt(N);
    EFI_FILE_PROTOCOL* File = nullptr;
    EFI_STATUS Status = Files.OpenFile(u"TOL001", u"A\\B\\C.txt", "w", &File);
    // Turns allocation failure off right after the open, so the checks and the close below are not
    // affected by it.
    Sim.Pool().FailAt(0);
    if (Status == EFI_SUCCESS) {
      // The open that succeeds made the whole path, as one without a
      // fault does.
      ASSERT_NE(File, nullptr);
      tolva::tolva_fclose(File);
      std::vector<std::string> Paths;
      for (const sim::VolumeEntry& E : Vol->List()) Paths.push_back(E.Path);
      EXPECT_EQ(Paths, (std::vector<std::string>{"A", "A/B", "A/B/C.txt", "A/keep.txt"}));
      break;
    }
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(File, nullptr);
    EXPECT_EQ(Sim.Pool().LiveCount(), Before);
    EXPECT_EQ(Sim.Volumes().OpenFileCount(), 0u);
    EXPECT_EQ(Vol->List().size(), 2u);
    ASSERT_LT(N, 20u);
  }
}

// fread returns whole elements: 5 bytes asked as 2-byte elements give 2, though all 5 bytes land
// in the buffer.
TEST_F(TolvaFileTest, ReadsWholeElements) {
  Vol->WriteFile("five.bin", "12345");
  EFI_FILE_PROTOCOL* File = Files.tolva_fopen(u"TOL001", u"five.bin", "r");
  ASSERT_NE(File, nullptr);
  char Buffer[32] = {};
  EXPECT_EQ(Files.fread(Buffer, 2, 10, File), 2u);  // 5 bytes: two whole elements
  EXPECT_EQ(std::string(Buffer), "12345");
  EXPECT_EQ(Files.fread(Buffer, 2, 10, File), 0u);  // at the end
  // A zero element size, a size times count that overflows, a null buffer and a null file each
  // give 0.
  EXPECT_EQ(Files.fread(Buffer, 0, 10, File), 0u);
  EXPECT_EQ(Files.fread(Buffer, ~UINTN(0), 2, File), 0u);  // the product overflows
  EXPECT_EQ(Files.fread(nullptr, 1, 1, File), 0u);
  EXPECT_EQ(Files.fread(Buffer, 1, 1, nullptr), 0u);
  // Only the two real reads are checked: each traces its byte count at
  // NORV_LOG_RIDICULOUSLY_VERBOSE.
  ASSERT_GE(gTraces.size(), 2u);
  EXPECT_EQ(gTraces[0].Module, "fread");
  EXPECT_EQ(gTraces[0].Level, NORV_LOG_RIDICULOUSLY_VERBOSE);
  EXPECT_EQ(gTraces[0].Text, "fread read 5 bytes\n");
  EXPECT_EQ(gTraces[1].Text, "fread read 0 bytes\n");
  tolva::tolva_fclose(File);
}

// A failed Read gives 0 elements and two traces, the error with its status and then the usual byte
// count of 0.
TEST_F(TolvaFileTest, FailedReadReadsNothing) {
  Vol->WriteFile("five.bin", "12345");
  EFI_FILE_PROTOCOL* File = Files.tolva_fopen(u"TOL001", u"five.bin", "r");
  ASSERT_NE(File, nullptr);
  Vol->Faults().FailAt(FileCall::Read, 1, EFI_DEVICE_ERROR);
  char Buffer[16];
  EXPECT_EQ(Files.fread(Buffer, 1, sizeof Buffer, File), 0u);
  EXPECT_EQ(TraceText(), "fread: Error reading file Device Error\nfread: fread read 0 bytes\n");
  tolva::tolva_fclose(File);
}

// getSize answers 0 for every failure, while GetFileSize returns the status and still zeroes the
// size, preset to 7 here to show that.
TEST_F(TolvaFileTest, Sizes) {
  Vol->WriteFile("five.bin", "12345");
  EXPECT_EQ(Files.getSize(nullptr), 0u);
  UINT64 Size = 7;
  EXPECT_EQ(Files.GetFileSize(nullptr, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Size, 0u);
  EFI_FILE_PROTOCOL* File = Files.tolva_fopen(u"TOL001", u"five.bin", "r");
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(Files.getSize(File), 5u);
  ASSERT_EQ(Files.GetFileSize(File, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 5u);
  // A size that cannot be read is a failure, not an empty file.
  Vol->Faults().FailAt(FileCall::GetInfo, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Files.GetFileSize(File, &Size), EFI_DEVICE_ERROR);
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(TraceText(), "getSize: Error getting file size Device Error\n");
  Vol->Faults().FailAt(FileCall::GetInfo, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Files.getSize(File), 0u);
  // A record without memory is a failure as well, but not a GetInfo's: no
  // trace.
  gTraces.clear();
  Sim.Pool().FailAt(1);
  EXPECT_EQ(Files.GetFileSize(File, &Size), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(TraceText(), "");
  tolva::tolva_fclose(File);
}

// A file whose information record needs more than the first 1024 bytes: the
// size is asked again with the size GetInfo reports.
struct BigInfoFile {
  // The protocol is the first member, so the This pointer handed to GetInfo can be cast back to
  // the whole BigInfoFile.
  EFI_FILE_PROTOCOL Protocol{};
  UINTN Calls = 0;
  // Answers only file-info requests; for any buffer under 2000 bytes it reports the needed size
  // with EFI_BUFFER_TOO_SMALL, otherwise it fills the record.
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* Type, UINTN* BufferSize,
                                   VOID* Buffer) {
    auto* Self = reinterpret_cast<BigInfoFile*>(This);
    ++Self->Calls;
    if (*Type != gEfiFileInfoGuid) return EFI_UNSUPPORTED;
    constexpr UINTN kNeeded = 2000;
    if (*BufferSize < kNeeded) {
      *BufferSize = kNeeded;
      return EFI_BUFFER_TOO_SMALL;
    }
    auto* Info = static_cast<EFI_FILE_INFO*>(Buffer);
    Info->Size = kNeeded;
    Info->FileSize = 1234567;
    return EFI_SUCCESS;
  }
};

// GetFileSize must retry with the reported 2000 bytes: two GetInfo calls, and the size from the
// second.
TEST_F(TolvaFileTest, SizeAskedAgainWithTheSizeGetInfoWants) {
  BigInfoFile File;
  File.Protocol.GetInfo = BigInfoFile::GetInfo;
  UINT64 Size = 0;
  EXPECT_EQ(Files.GetFileSize(&File.Protocol, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 1234567u);
  EXPECT_EQ(File.Calls, 2u);
}

// Each write is checked by what the file holds at the end: "abcdef", nothing from the failed
// Write, "gh" despite the failed Flush, one byte "i" from the short write, and "kl" despite the
// failed Flush, giving "abcdefghikl".
TEST_F(TolvaFileTest, WritesAreCheckedAndFlushed) {
  EFI_FILE_PROTOCOL* File = Files.tolva_fopen(u"TOL001", u"out.txt", "w");
  ASSERT_NE(File, nullptr);
  // Three elements of 2 bytes, so the count 3 comes back.
  EXPECT_EQ(tolva::tolva_fwrite("abcdef", 2, 3, File), 3u);
  Vol->Faults().FailAt(FileCall::Write, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(tolva::WriteAndFlush(File, "x", 1), EFI_DEVICE_ERROR);
  Vol->Faults().FailAt(FileCall::Flush, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(tolva::WriteAndFlush(File, "gh", 2), EFI_DEVICE_ERROR);
  // Lets the first Write store 1 byte of the 2, which WriteAndFlush reports as EFI_VOLUME_FULL.
  Vol->Faults().ShortWriteAt(1, 1);
  EXPECT_EQ(tolva::WriteAndFlush(File, "ij", 2), EFI_VOLUME_FULL);
  Vol->Faults().FailAt(FileCall::Flush, 1, EFI_DEVICE_ERROR);
  // tolva_fwrite reports 0 when the Flush fails although the bytes were written.
  EXPECT_EQ(tolva::tolva_fwrite("kl", 1, 2, File), 0u);
  Vol->Faults().FailAt(FileCall::Write, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(tolva::tolva_fwrite("mn", 1, 2, File), 0u);
  EXPECT_EQ(tolva::WriteAndFlush(nullptr, "x", 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(tolva::WriteAndFlush(File, nullptr, 1), EFI_INVALID_PARAMETER);
  // A null buffer is refused only when a length is given; length 0 succeeds.
  EXPECT_EQ(tolva::WriteAndFlush(File, nullptr, 0), EFI_SUCCESS);
  tolva::tolva_fclose(File);
  std::string Contents;
  ASSERT_TRUE(Vol->ReadFile("out.txt", &Contents));
  EXPECT_EQ(Contents, "abcdefghikl");
}

// Rename of an open file: a taken name is EFI_ACCESS_DENIED, an empty name invalid, and a failure
// of either GetInfo or SetInfo returns that status; the later successful rename keeps the file's
// contents under the new name.
TEST_F(TolvaFileTest, UnlinkAndRename) {
  Vol->WriteFile("Tools/a.tmp", "new");
  Vol->WriteFile("Tools/b.txt", "other");
  EFI_FILE_PROTOCOL* File = Files.tolva_fopen(u"TOL001", u"Tools\\a.tmp", "w");
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(tolva::Rename(File, u"b.txt"), EFI_ACCESS_DENIED);  // taken
  EXPECT_EQ(tolva::Rename(File, u""), EFI_INVALID_PARAMETER);
  Vol->Faults().FailAt(FileCall::SetInfo, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(tolva::Rename(File, u"Main.ssib"), EFI_DEVICE_ERROR);
  Vol->Faults().FailAt(FileCall::GetInfo, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(tolva::Rename(File, u"Main.ssib"), EFI_DEVICE_ERROR);
  EXPECT_EQ(tolva::Rename(File, u"Main.ssib"), EFI_SUCCESS);
  tolva::tolva_fclose(File);
  std::string Contents;
  ASSERT_TRUE(Vol->ReadFile("Tools/Main.ssib", &Contents));
  EXPECT_EQ(Contents, "new");
  EXPECT_FALSE(Vol->ReadFile("Tools/a.tmp", &Contents));

  File = Files.tolva_fopen(u"TOL001", u"Tools\\b.txt", "w");
  ASSERT_NE(File, nullptr);
  // A delete that warns is returned as that warning and the file stays, yet the handle is closed,
  // which TearDown's open-file count confirms.
  Vol->Faults().FailAt(FileCall::Delete, 1, EFI_WARN_DELETE_FAILURE);
  EXPECT_EQ(tolva::unlink(File), EFI_WARN_DELETE_FAILURE);  // closed all the same
  EXPECT_TRUE(Vol->ReadFile("Tools/b.txt", &Contents));
  File = Files.tolva_fopen(u"TOL001", u"Tools\\b.txt", "w");
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(tolva::unlink(File), EFI_SUCCESS);
  EXPECT_FALSE(Vol->ReadFile("Tools/b.txt", &Contents));
  EXPECT_EQ(tolva::unlink(nullptr), EFI_INVALID_PARAMETER);
}

// With the hook removed, a failing open still fails but records nothing.
TEST_F(TolvaFileTest, NoTraceHookTracesNothing) {
  Files.SetTraceHook(nullptr);
  EXPECT_EQ(Files.tolva_fopen(u"TOL999", u"x", "r"), nullptr);
  EXPECT_TRUE(gTraces.empty());
}

// Each including driver owns its Volumes: one driver's table and hook are
// not another's (formbridge without traces beside jobvault with them).
TEST_F(TolvaFileTest, EachOwnerKeepsItsOwnTableAndHook) {
  // A second Volumes starts with no table, so it answers EFI_NOT_READY; given the same table it
  // opens files but, lacking a hook, traces nothing.
  tolva::Volumes Other;
  EFI_FILE_PROTOCOL* File = nullptr;
  EXPECT_EQ(Other.OpenFile(u"TOL001", u"", "r", &File), EFI_NOT_READY);
  Other.SetAccessTable(Table->Table());
  EXPECT_EQ(Other.tolva_fopen(u"TOL999", u"x", "r"), nullptr);
  EXPECT_TRUE(gTraces.empty());  // Other has no hook
  EXPECT_EQ(Files.tolva_fopen(u"TOL999", u"x", "r"), nullptr);
  EXPECT_EQ(gTraces.size(), 1u);  // this one traces
  // Clearing Other's table leaves Files' table in place.
  Other.SetAccessTable(nullptr);
  EXPECT_EQ(Files.AccessTable(), Table->Table());
}

}  // namespace
