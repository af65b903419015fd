// Open and flush against the volume: missing and unreadable files, the
// replacement of the job file, and a failure of every file call and every
// allocation on the way, with the invariant that the job file on the volume
// is always the old one or the complete new one.
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/jobvault/jobvault_test.h"

namespace {

using sim::FileCall;
using Lines = std::vector<std::string>;

class PersistTest : public JobVaultTest {
 protected:
  // The file an earlier flush left: two jobs and a marker.
  static constexpr const char* kOldFile =
      "SSIB_BLK_ID 1\r\n"
      "SSIB_BLK\r\n\tBLOCK_ID =  1\r\n\tREBOOT_REQUIRED =  0\r\n\tREBOOT_TYPE =  0\r\n"
      "\tTIMEOUT_VALUE =  300\r\n\tACCEPTABLE_RETURN_CODE =  0\r\n\tRETRY_COUNT =  1\r\n"
      "\tCOMMAND_LINE =  old1.efi\r\nSSIB_END\r\n"
      "SSIB_BLK\r\n\tBLOCK_ID =  2\r\n\tREBOOT_REQUIRED =  0\r\n\tREBOOT_TYPE =  0\r\n"
      "\tTIMEOUT_VALUE =  300\r\n\tACCEPTABLE_RETURN_CODE =  0\r\n\tRETRY_COUNT =  1\r\n"
      "\tCOMMAND_LINE =  old2.efi\r\nSSIB_END\r\n";

  // The new jobs of one open.
  void AddNewJobs() {
    ASSERT_EQ(Add(1, 10, "new1.efi"), EFI_SUCCESS);
    ASSERT_EQ(Add(3, 11, "new3.efi"), EFI_SUCCESS);
  }
  // What the flush writes: the new jobs, then the backlog (the old file).
  std::string NewFile() {
    return std::string(
               "SSIB_BLK\r\n\tBLOCK_ID =  10\r\n\tREBOOT_REQUIRED =  1\r\n\tREBOOT_TYPE =  0\r\n"
               "\tTIMEOUT_VALUE =  300\r\n\tACCEPTABLE_RETURN_CODE =  0\r\n\tRETRY_COUNT =  1\r\n"
               "\tCOMMAND_LINE =  new1.efi\r\nSSIB_END\r\n"
               "SSIB_BLK\r\n\tBLOCK_ID =  11\r\n\tREBOOT_REQUIRED =  1\r\n\tREBOOT_TYPE =  0\r\n"
               "\tTIMEOUT_VALUE =  300\r\n\tACCEPTABLE_RETURN_CODE =  0\r\n\tRETRY_COUNT =  1\r\n"
               "\tCOMMAND_LINE =  new3.efi\r\nSSIB_END\r\n") +
           kOldFile;
  }
  // The invariant after a flush that returned Status: the job file holds
  // the old queue or the complete new one (the new one after a success).
  // On a volume that refuses renames, a failed direct write of the job file
  // may instead leave the complete new queue under .new alone, with
  // EFI_ABORTED.
  void ExpectWholeJobFile(EFI_STATUS Status, bool RenamesRefused) {
    const std::string Main = FileText();
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ(Main, NewFile());
      return;
    }
    if (RenamesRefused && Main == "<none>") {
      EXPECT_EQ(Status, EFI_ABORTED);
      EXPECT_EQ(FileText("Tools/Main.ssib.new"), NewFile());
      return;
    }
    EXPECT_TRUE(Main == kOldFile || Main == NewFile()) << Main;
  }
  // The old job file alone, as before the flush of the next round.
  void StartAgainFromTheOldFile() {
    std::filesystem::remove_all(Vol->HostFolder() / "Tools");
    PutFile(kOldFile);
  }
  // Opens, reads the file back and flushes it unchanged: what the jobs are.
  Lines JobsOnVolume() {
    Vol->Faults().Clear();
    EXPECT_EQ(Open(), EFI_SUCCESS);
    Lines Jobs = Describe(5);
    EXPECT_EQ(Flush(), EFI_SUCCESS);
    return Jobs;
  }
};

TEST_F(PersistTest, MissingFileIsAnEmptyBacklogAndNoJobsLeaveNoFile) {
  ASSERT_EQ(Open(), EFI_SUCCESS);
  EXPECT_TRUE(Describe(5).empty());
  ASSERT_EQ(Flush(), EFI_SUCCESS);
  EXPECT_EQ(FileText(), "<none>");
  EXPECT_TRUE(Vol->List().empty());  // not even the folder
}

TEST_F(PersistTest, EmptyFileIsAnEmptyBacklog) {
  PutFile("");
  ASSERT_EQ(Open(), EFI_SUCCESS);
  EXPECT_TRUE(Describe(5).empty());
  ASSERT_EQ(Flush(), EFI_SUCCESS);
  EXPECT_EQ(FileText(), "<none>");  // no empty job file is left behind
}

TEST_F(PersistTest, FlushReplacesALongerOldFileExactly) {
  PutFile(std::string(kOldFile) + std::string(5000, '#') + "\r\n");
  ASSERT_EQ(Open(), EFI_SUCCESS);
  ASSERT_EQ(Ssib->PurgeQSSIB(Ssib, 5), EFI_SUCCESS);
  ASSERT_EQ(Add(2, 5, "only.efi"), EFI_SUCCESS);
  ASSERT_EQ(Flush(), EFI_SUCCESS);
  EXPECT_EQ(FileText(),
            "SSIB_BLK\r\n\tBLOCK_ID =  5\r\n\tREBOOT_REQUIRED =  1\r\n\tREBOOT_TYPE =  0\r\n"
            "\tTIMEOUT_VALUE =  300\r\n\tACCEPTABLE_RETURN_CODE =  0\r\n\tRETRY_COUNT =  1\r\n"
            "\tCOMMAND_LINE =  only.efi\r\nSSIB_END\r\n");
  std::vector<std::string> Names;
  for (const sim::VolumeEntry& E : Vol->List()) Names.push_back(E.Path);
  EXPECT_EQ(Names, (Lines{"Tools", "Tools/Main.ssib"}));
}

TEST_F(PersistTest, OtherLabelAndPathMadeWithTheirFolders) {
  AddFolder("TOL002", "tol002");
  ASSERT_EQ(Ssib->XOpenSSIB(Ssib, u"tol002", u"Jobs/Deep/Q.ssib"), EFI_SUCCESS);
  ASSERT_EQ(Add(4, 1, "a.efi"), EFI_SUCCESS);
  ASSERT_EQ(Ssib->XFlushSSIB(Ssib, u"tol002", u"Jobs\\Deep\\Q.ssib"), EFI_SUCCESS);
  EXPECT_TRUE(HostHas("tol002/Jobs/Deep/Q.ssib"));
  EXPECT_EQ(FileText(), "<none>");
}

// Separators at the end of a path name no part of their own, as when the file
// is opened: the job file is the same, and the names the flush writes beside
// it are beside it (not inside a folder made of its name).
TEST_F(PersistTest, PathEndingInSeparatorsNamesTheSameFile) {
  struct Case {
    const char* Name;
    std::u16string Path;
    bool OldFile;
  };
  const Case Cases[] = {
      {"backslash, no old file", u"Tools\\Main.ssib\\", false},
      {"backslash, old file", u"Tools\\Main.ssib\\", true},
      {"slashes, old file", u"Tools/Main.ssib//", true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    if (C.OldFile) PutFile(kOldFile);
    ASSERT_EQ(Ssib->XOpenSSIB(Ssib, u"TOL001", C.Path.c_str()), EFI_SUCCESS);
    EXPECT_EQ(Describe(5).size(), C.OldFile ? 3u : 0u);
    AddNewJobs();
    ASSERT_EQ(Ssib->XFlushSSIB(Ssib, u"TOL001", C.Path.c_str()), EFI_SUCCESS);
    // Without an old file the backlog is empty: the new jobs alone.
    const std::string Jobs = NewFile().substr(0, NewFile().size() - std::strlen(kOldFile));
    EXPECT_EQ(FileText(), C.OldFile ? NewFile() : Jobs);
    std::vector<std::string> Names;
    for (const sim::VolumeEntry& E : Vol->List()) Names.push_back(E.Path);
    EXPECT_EQ(Names, (Lines{"Tools", "Tools/Main.ssib"}));
    ASSERT_EQ(Ssib->XOpenSSIB(Ssib, u"TOL001", C.Path.c_str()), EFI_SUCCESS);
    for (UINT8 Q = 1; Q <= 5; ++Q) ASSERT_EQ(Ssib->PurgeQSSIB(Ssib, Q), EFI_SUCCESS);
    ASSERT_EQ(Ssib->XFlushSSIB(Ssib, u"TOL001", C.Path.c_str()), EFI_SUCCESS);
    EXPECT_EQ(FileText(), "<none>");
  }
}

// Only a missing file, on a volume that opened, is "no file": any other
// failure fails the open, so the next flush cannot overwrite a file that was
// never (completely) read.
TEST_F(PersistTest, OpenFailsOnAnythingButAMissingFile) {
  PutFile(std::string(kOldFile) + std::string(3000, '\n'));
  struct Case {
    const char* Name;
    std::function<void()> Arm;
    EFI_STATUS Status;
  };
  const Case Cases[] = {
      {"unknown label", [&] { Table->FailAt(1, EFI_NOT_FOUND); }, EFI_NOT_FOUND},
      {"table fails", [&] { Table->FailAt(1, EFI_DEVICE_ERROR); }, EFI_DEVICE_ERROR},
      {"OpenVolume fails", [&] { Vol->Faults().FailAt(FileCall::OpenVolume, 1, EFI_NO_MEDIA); },
       EFI_NO_MEDIA},
      {"folder open fails", [&] { Vol->Faults().FailAt(FileCall::Open, 1, EFI_DEVICE_ERROR); },
       EFI_DEVICE_ERROR},
      {"file open fails", [&] { Vol->Faults().FailAt(FileCall::Open, 2, EFI_ACCESS_DENIED); },
       EFI_ACCESS_DENIED},
      {"size fails", [&] { Vol->Faults().FailAt(FileCall::GetInfo, 1, EFI_DEVICE_ERROR); },
       EFI_DEVICE_ERROR},
      {"first read fails", [&] { Vol->Faults().FailAt(FileCall::Read, 1, EFI_DEVICE_ERROR); },
       EFI_DEVICE_ERROR},
      {"a later read fails", [&] { Vol->Faults().FailAt(FileCall::Read, 3, EFI_DEVICE_ERROR); },
       EFI_DEVICE_ERROR},
      {"allocation fails", [&] { Sim.Pool().FailFrom(1); }, EFI_OUT_OF_RESOURCES},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    C.Arm();
    EXPECT_EQ(Open(), C.Status);
    Sim.Pool().FailFrom(0);
    Vol->Faults().Clear();
    Table->FailAt(0, EFI_SUCCESS);
    EXPECT_FALSE(jobvault::gState.FileOpened);
    EXPECT_EQ(TotalRecords(), 0u);
    EXPECT_EQ(Flush(), EFI_DEVICE_ERROR);  // closed: the file cannot be overwritten
    EXPECT_EQ(Sim.Volumes().OpenFileCount(), 0u);
  }
  EXPECT_EQ(FileText(), std::string(kOldFile) + std::string(3000, '\n'));
}

// A flush that stopped after deleting the old file left the complete new
// content under .new: the open reads it, and the next flush puts the job
// file back in its place.
TEST_F(PersistTest, OpenReadsACompleteNewFileLeftBehind) {
  PutFile(kOldFile, "Tools/Main.ssib.new");
  PutFile("partial garbage", "Tools/Main.ssib.tmp");
  ASSERT_EQ(Open(), EFI_SUCCESS);
  EXPECT_EQ(Describe(5).size(), 3u);
  ASSERT_EQ(Flush(), EFI_SUCCESS);
  EXPECT_EQ(FileText(), kOldFile);
  EXPECT_EQ(FileText("Tools/Main.ssib.new"), "<none>");
}

// With the job file present, a .new beside it is stale and never read.
TEST_F(PersistTest, StaleNewFileBesideTheJobFileIsIgnoredAndRemoved) {
  PutFile(kOldFile);
  PutFile("SSIB_BLK_ID 99\r\n", "Tools/Main.ssib.new");
  ASSERT_EQ(Open(), EFI_SUCCESS);
  EXPECT_EQ(Describe(5).size(), 3u);
  AddNewJobs();
  ASSERT_EQ(Flush(), EFI_SUCCESS);
  EXPECT_EQ(FileText(), NewFile());
  EXPECT_EQ(FileText("Tools/Main.ssib.new"), "<none>");
}

TEST_F(PersistTest, FailedWriteKeepsTheBacklogAndEndsClosed) {
  PutFile(kOldFile);
  ASSERT_EQ(Open(), EFI_SUCCESS);
  AddNewJobs();
  // The first record goes; the full rewrite fails in its second record.
  Vol->Faults().FailAt(FileCall::Write, 2, EFI_DEVICE_ERROR);
  EXPECT_EQ(Flush(), EFI_ABORTED);
  EXPECT_FALSE(jobvault::gState.FileOpened);
  EXPECT_EQ(TotalRecords(), 0u);
  EXPECT_EQ(FileText(), kOldFile);  // the backlog alone, which is the old file
  EXPECT_EQ(FileText("Tools/Main.ssib.tmp"), "<none>");
}

TEST_F(PersistTest, WriteFailingEveryTimeKeepsTheOldFile) {
  PutFile(kOldFile);
  ASSERT_EQ(Open(), EFI_SUCCESS);
  AddNewJobs();
  Vol->Faults().FailFrom(FileCall::Write, 1, EFI_VOLUME_FULL);
  EXPECT_EQ(Flush(), EFI_ABORTED);
  EXPECT_EQ(FileText(), kOldFile);
  Vol->Faults().Clear();
}

TEST_F(PersistTest, DeleteOfTheOldFileFailingKeepsIt) {
  PutFile(kOldFile);
  ASSERT_EQ(Open(), EFI_SUCCESS);
  AddNewJobs();
  Vol->Faults().FailFrom(FileCall::Delete, 1, EFI_WARN_DELETE_FAILURE);
  EXPECT_EQ(Flush(), EFI_OUT_OF_RESOURCES);
  Vol->Faults().Clear();
  EXPECT_EQ(FileText(), kOldFile);
  EXPECT_FALSE(jobvault::gState.FileOpened);
  EXPECT_TRUE(
      Traced("jobvault|8000000|XOutput_SSIB_PriQ returns error because unlink was not "
             "able to delete Main.ssib."));
}

// The job file (or the volume) cannot be opened for the flush, whichever
// open it is: EFI_OUT_OF_RESOURCES with the warning, the old file kept.
TEST_F(PersistTest, FlushThatCannotOpenTheJobFileSaysSo) {
  struct Case {
    const char* Name;
    bool WithJobs;
    UINT64 FailingVolumeOpen;  // which of the flush's OpenTolvaVolume calls fails
  };
  const Case Cases[] = {
      {"no jobs: the look for the old file", false, 1},
      {"jobs: the temporary file", true, 1},
      {"jobs: the look for the old file", true, 2},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    PutFile(kOldFile);
    ASSERT_EQ(Open(), EFI_SUCCESS);
    if (C.WithJobs) {
      AddNewJobs();
    } else {
      ASSERT_EQ(Ssib->PurgeQSSIB(Ssib, 5), EFI_SUCCESS);
    }
    Debug->ClearRecords();
    Table->FailAt(C.FailingVolumeOpen, EFI_DEVICE_ERROR);
    EXPECT_EQ(Flush(), EFI_OUT_OF_RESOURCES);
    Table->FailAt(0, EFI_SUCCESS);
    EXPECT_TRUE(Traced("jobvault|8000000|XOutput_SSIB_PriQ receives ERROR from tolva_fopen."));
    EXPECT_FALSE(jobvault::gState.FileOpened);
    EXPECT_EQ(TotalRecords(), 0u);
    EXPECT_EQ(FileText(), kOldFile);
    EXPECT_EQ(FileText("Tools/Main.ssib.tmp"), "<none>");
    EXPECT_EQ(Sim.Volumes().OpenFileCount(), 0u);
  }
}

// A volume whose file-system driver refuses every rename still gets its
// queue written, with or without an old file (and with the copy a stopped
// flush left under .new), flush after flush; nothing is left beside it.
TEST_F(PersistTest, VolumeThatRefusesRenamesGetsItsQueueWritten) {
  struct Case {
    const char* Name;
    const char* Main;  // nullptr: no job file
    const char* New;   // nullptr: no .new
  };
  const Case Cases[] = {
      {"old file", kOldFile, nullptr},
      {"no old file", nullptr, nullptr},
      {"a stopped flush's .new", nullptr, kOldFile},
  };
  const std::string Jobs = NewFile().substr(0, NewFile().size() - std::strlen(kOldFile));
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Vol->Faults().RefuseRenames(EFI_ACCESS_DENIED);
    if (C.Main != nullptr) PutFile(C.Main);
    if (C.New != nullptr) PutFile(C.New, "Tools/Main.ssib.new");
    ASSERT_EQ(Open(), EFI_SUCCESS);
    AddNewJobs();
    ASSERT_EQ(Flush(), EFI_SUCCESS);
    const bool Old = C.Main != nullptr || C.New != nullptr;
    EXPECT_EQ(FileText(), Old ? NewFile() : Jobs);
    std::vector<std::string> Names;
    for (const sim::VolumeEntry& E : Vol->List()) Names.push_back(E.Path);
    EXPECT_EQ(Names, (Lines{"Tools", "Tools/Main.ssib"}));
    // The next boot's jobs join them.
    ASSERT_EQ(Open(), EFI_SUCCESS);
    ASSERT_EQ(Add(2, 12, "next.efi"), EFI_SUCCESS);
    ASSERT_EQ(Flush(), EFI_SUCCESS);
    const std::string Next =
        "SSIB_BLK\r\n\tBLOCK_ID =  12\r\n\tREBOOT_REQUIRED =  1\r\n\tREBOOT_TYPE =  0\r\n"
        "\tTIMEOUT_VALUE =  300\r\n\tACCEPTABLE_RETURN_CODE =  0\r\n\tRETRY_COUNT =  1\r\n"
        "\tCOMMAND_LINE =  next.efi\r\nSSIB_END\r\n";
    EXPECT_EQ(FileText(), Next + (Old ? NewFile() : Jobs));
    Vol->Faults().Clear();
    std::filesystem::remove_all(Vol->HostFolder() / "Tools");
  }
}

// The last rename failing (refused, or without memory for its record) after
// the old file is gone: the job file is written directly from the queues
// and the copy under .new goes.
TEST_F(PersistTest, FailedLastRenameWritesTheJobFileDirectly) {
  PutFile(kOldFile);
  ASSERT_EQ(Open(), EFI_SUCCESS);
  AddNewJobs();
  Vol->Faults().FailAt(FileCall::SetInfo, 2, EFI_ACCESS_DENIED);
  ASSERT_EQ(Flush(), EFI_SUCCESS);
  EXPECT_EQ(Vol->Faults().Calls(FileCall::SetInfo), 2u);
  EXPECT_EQ(FileText(), NewFile());
  EXPECT_EQ(FileText("Tools/Main.ssib.new"), "<none>");
  EXPECT_EQ(FileText("Tools/Main.ssib.tmp"), "<none>");
  EXPECT_TRUE(Traced(
      "jobvault|8000000|XOutput_SSIB_PriQ could not rename Tools\\Main.ssib.new: Access Denied."));
}

// Only when the direct write fails too do the jobs stay under .new, complete,
// for the next open.
TEST_F(PersistTest, FailedLastRenameAndDirectWriteLeaveTheJobsUnderNew) {
  // The Writes one copy of the new content takes.
  PutFile(kOldFile);
  ASSERT_EQ(Open(), EFI_SUCCESS);
  AddNewJobs();
  const UINT64 Start = Vol->Faults().Calls(FileCall::Write);
  ASSERT_EQ(Flush(), EFI_SUCCESS);
  const UINT64 Writes = Vol->Faults().Calls(FileCall::Write) - Start;

  PutFile(kOldFile);
  ASSERT_EQ(Open(), EFI_SUCCESS);
  AddNewJobs();
  Vol->Faults().RefuseRenames(EFI_ACCESS_DENIED);
  // The writes of .tmp and of .new go through; the job file's first fails.
  Vol->Faults().FailAt(FileCall::Write, 2 * Writes + 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Flush(), EFI_ABORTED);
  Vol->Faults().Clear();
  EXPECT_EQ(FileText(), "<none>");
  EXPECT_EQ(FileText("Tools/Main.ssib.new"), NewFile());
  EXPECT_EQ(Sim.Volumes().OpenFileCount(), 0u);
  ASSERT_EQ(Open(), EFI_SUCCESS);
  EXPECT_EQ(Describe(5).size(), 5u);
  ASSERT_EQ(Flush(), EFI_SUCCESS);
  EXPECT_EQ(FileText(), NewFile());
  EXPECT_EQ(FileText("Tools/Main.ssib.new"), "<none>");
}

// Every call of every file-call class failing in turn during a flush, on a
// volume that renames and on one that refuses every rename. After every
// flush the job file itself holds the old queue or the complete new one; a
// flush that reports success wrote the new one. The one exception is the
// volume that refuses renames when the direct write of the job file fails
// after the old one was deleted: then the flush says EFI_ABORTED and the
// complete new queue is under .new, where the next open reads it.
TEST_F(PersistTest, EveryFileCallOfAFlushFailingInTurn) {
  struct Class {
    FileCall Call;
    EFI_STATUS Status;
  };
  const Class Classes[] = {
      {FileCall::OpenVolume, EFI_DEVICE_ERROR}, {FileCall::Open, EFI_DEVICE_ERROR},
      {FileCall::Write, EFI_DEVICE_ERROR},      {FileCall::Write, EFI_VOLUME_FULL},
      {FileCall::Flush, EFI_DEVICE_ERROR},      {FileCall::Delete, EFI_WARN_DELETE_FAILURE},
      {FileCall::GetInfo, EFI_DEVICE_ERROR},    {FileCall::SetInfo, EFI_ACCESS_DENIED},
      {FileCall::Read, EFI_DEVICE_ERROR},
  };
  const Lines OldJobs = {"M 1",
                         "J id=0 blk=1 f=0x1f rr=0 rt=0 to=300 arc=0 rc=1 job=- cmd=old1.efi",
                         "J id=0 blk=2 f=0x1f rr=0 rt=0 to=300 arc=0 rc=1 job=- cmd=old2.efi"};
  for (const bool RefuseRenames : {false, true}) {
    for (const Class& C : Classes) {
      for (UINT64 N = 1;; ++N) {
        SCOPED_TRACE(testing::Message() << (RefuseRenames ? "renames refused, " : "") << "class "
                                        << int(C.Call) << " call " << N);
        PutFile(kOldFile);
        ASSERT_EQ(Open(), EFI_SUCCESS);
        AddNewJobs();
        const UINT64 Before = Vol->Faults().Calls(C.Call);
        if (RefuseRenames) Vol->Faults().RefuseRenames(EFI_ACCESS_DENIED);
        Vol->Faults().FailAt(C.Call, N, C.Status);
        const EFI_STATUS Status = Flush();
        const bool Fired = Vol->Faults().Calls(C.Call) - Before >= N;
        Vol->Faults().Clear();
        EXPECT_FALSE(jobvault::gState.FileOpened);
        EXPECT_EQ(TotalRecords(), 0u);
        EXPECT_EQ(Sim.Volumes().OpenFileCount(), 0u);
        ExpectWholeJobFile(Status, RefuseRenames);
        // Whatever happened, the next open finds every old job.
        Lines Jobs = JobsOnVolume();
        ASSERT_GE(Jobs.size(), 3u);
        EXPECT_EQ(Lines(Jobs.end() - 3, Jobs.end()), OldJobs);
        ASSERT_EQ(Flush(), EFI_DEVICE_ERROR);
        StartAgainFromTheOldFile();
        if (!Fired) break;
        ASSERT_LT(N, 200u);
      }
    }
  }
}

TEST_F(PersistTest, EveryAllocationOfAFlushFailingInTurn) {
  for (const bool RefuseRenames : {false, true}) {
    for (UINT64 N = 1;; ++N) {
      SCOPED_TRACE(testing::Message()
                   << (RefuseRenames ? "renames refused, " : "") << "allocation " << N);
      PutFile(kOldFile);
      ASSERT_EQ(Open(), EFI_SUCCESS);
      AddNewJobs();
      if (RefuseRenames) Vol->Faults().RefuseRenames(EFI_ACCESS_DENIED);
      const UINT64 Requests = Sim.Pool().AllocationCount();
      Sim.Pool().FailAt(N);
      const EFI_STATUS Status = Flush();
      const bool Fired = Sim.Pool().AllocationCount() - Requests >= N;
      Sim.Pool().FailAt(0);
      Vol->Faults().Clear();
      EXPECT_EQ(TotalRecords(), 0u);
      EXPECT_EQ(Sim.Volumes().OpenFileCount(), 0u);
      ExpectWholeJobFile(Status, RefuseRenames);
      StartAgainFromTheOldFile();
      if (!Fired) break;
      ASSERT_LT(N, 300u);
    }
  }
}

TEST_F(PersistTest, EveryAllocationOfAnOpenFailingInTurn) {
  PutFile(kOldFile);
  for (UINT64 N = 1;; ++N) {
    SCOPED_TRACE(N);
    const UINTN Live = Sim.Pool().LiveCount();
    Sim.Pool().FailAt(N);
    const EFI_STATUS Status = Open();
    Sim.Pool().FailAt(0);
    if (Status == EFI_SUCCESS) break;
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(TotalRecords(), 0u);
    EXPECT_EQ(Sim.Pool().LiveCount(), Live);
    ASSERT_LT(N, 100u);
  }
  EXPECT_EQ(Describe(5).size(), 3u);
}

}  // namespace
