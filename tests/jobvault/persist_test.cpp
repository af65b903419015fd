// Open and flush against the volume: missing and unreadable files, the
// replacement of the job file, and a failure of every file call and every
// allocation on the way, with the invariant that the job file on the volume
// is always the old one or the complete new one.
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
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

  // A .new an earlier flush left beside the job file: stale, never to be
  // read while the job file is there.
  static constexpr const char* kStaleFile =
      "SSIB_BLK_ID 99\r\n"
      "SSIB_BLK\r\n\tBLOCK_ID =  99\r\n\tCOMMAND_LINE =  stale.efi\r\nSSIB_END\r\n";
  // The jobs of kOldFile as the open reads them.
  static Lines OldJobs() {
    return {"M 1", "J id=0 blk=1 f=0x1f rr=0 rt=0 to=300 arc=0 rc=1 job=- cmd=old1.efi",
            "J id=0 blk=2 f=0x1f rr=0 rt=0 to=300 arc=0 rc=1 job=- cmd=old2.efi"};
  }
  static bool HasStaleJob(const Lines& Jobs) {
    for (const std::string& J : Jobs) {
      if (J == "M 99" || J.find("stale.efi") != std::string::npos) return true;
    }
    return false;
  }

  // Where a flush sweep starts: the old job file, maybe a stale .new beside
  // it, and the open's queues with the new jobs added or all emptied.
  struct FlushStart {
    const char* Name;
    bool StaleNew;
    bool Jobs;
    bool StaleTmp;  // a .tmp a stopped flush left
  };
  static constexpr FlushStart kFlushStarts[] = {
      {"new jobs", false, true, false},
      {"a stale .new, no jobs", true, false, false},
      {"a stale .new, new jobs", true, true, false},
      {"a stopped flush's .tmp, new jobs", false, true, true},
  };
  void Prepare(const FlushStart& Start) {
    std::filesystem::remove_all(Vol->HostFolder() / "Tools");
    PutFile(kOldFile);
    if (Start.StaleNew) PutFile(kStaleFile, "Tools/Main.ssib.new");
    if (Start.StaleTmp) PutFile("partial garbage", "Tools/Main.ssib.tmp");
    ASSERT_EQ(Open(), EFI_SUCCESS);
    ASSERT_EQ(Describe(5), OldJobs());
    if (Start.Jobs) {
      AddNewJobs();
    } else {
      for (UINT8 Q = 1; Q <= 5; ++Q) ASSERT_EQ(Ssib->PurgeQSSIB(Ssib, Q), EFI_SUCCESS);
    }
  }
  // Every file and folder of the volume with its content ("/" for a folder).
  std::map<std::string, std::string> Snapshot() {
    std::map<std::string, std::string> Out;
    for (const sim::VolumeEntry& E : Vol->List())
      Out[E.Path] = E.Directory ? "/" : FileText(E.Path);
    return Out;
  }
  // What a flush from Start leaves when nothing fails, and what the next
  // open then reads.
  struct FlushResult {
    std::map<std::string, std::string> Volume;
    Lines Jobs;
  };
  FlushResult FaultFreeFlush(const FlushStart& Start, bool RefuseRenames) {
    FlushResult R;
    Prepare(Start);
    if (RefuseRenames) Vol->Faults().RefuseRenames(EFI_ACCESS_DENIED);
    EXPECT_EQ(Flush(), EFI_SUCCESS);
    Vol->Faults().Clear();
    R.Volume = Snapshot();
    R.Jobs = JobsOnVolume();
    return R;
  }
  // The rule after a flush from Start that returned Status: on success the
  // volume and the jobs read back are the fault-free run's (a .tmp or .new
  // whose delete failed may stay beside the job file, holding the same
  // content, never read); on a failure the status is Documented and the job
  // file holds the old queue, or, on a volume that refuses renames, the new
  // queue is complete under .new alone with EFI_ABORTED. Never a stale job.
  void ExpectFlushResult(EFI_STATUS Status, EFI_STATUS Documented, const FlushResult& FaultFree,
                         bool RefuseRenames) {
    std::map<std::string, std::string> Volume = Snapshot();
    const Lines Jobs = JobsOnVolume();
    EXPECT_FALSE(HasStaleJob(Jobs));
    if (Status == EFI_SUCCESS) {
      for (const char* Copy : {"Tools/Main.ssib.tmp", "Tools/Main.ssib.new"}) {
        const auto Left = Volume.find(Copy);
        if (Left == Volume.end() || FaultFree.Volume.count(Copy) != 0) continue;
        EXPECT_EQ(Left->second, FileText()) << Copy << " left beside the job file";
        Volume.erase(Left);
      }
      EXPECT_EQ(Volume, FaultFree.Volume);
      EXPECT_EQ(Jobs, FaultFree.Jobs);
      return;
    }
    if (RefuseRenames && Status == EFI_ABORTED && Volume.count("Tools/Main.ssib") == 0) {
      EXPECT_EQ(Volume["Tools/Main.ssib.new"], FaultFree.Volume.at("Tools/Main.ssib"));
      EXPECT_EQ(Jobs, FaultFree.Jobs);
      return;
    }
    EXPECT_EQ(Status, Documented);
    EXPECT_EQ(Volume["Tools/Main.ssib"], kOldFile);
    EXPECT_EQ(Jobs, OldJobs());
  }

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

// A flush with no jobs beside a stale .new that does not open (a device
// error, not "not found"): the flush fails and the job file stays, so the
// next open reads the job file, never the stale jobs.
TEST_F(PersistTest, EmptyFlushBesideAStaleNewThatDoesNotOpenKeepsTheJobFile) {
  Prepare({"a stale .new, no jobs", true, false, false});
  // The flush's Opens: the folder and the job file (is it there?), then the
  // folder and the stale .new.
  Vol->Faults().FailAt(FileCall::Open, 4, EFI_DEVICE_ERROR);
  EXPECT_EQ(Flush(), EFI_OUT_OF_RESOURCES);
  Vol->Faults().Clear();
  EXPECT_FALSE(jobvault::gState.FileOpened);
  EXPECT_EQ(FileText(), kOldFile);
  EXPECT_EQ(FileText("Tools/Main.ssib.new"), kStaleFile);
  EXPECT_EQ(JobsOnVolume(), OldJobs());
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
// volume that renames and on one that refuses every rename, from each start
// (new jobs; an empty queue or new jobs beside a stale .new): see
// ExpectFlushResult. The job file itself holds the old queue or the complete
// new one; a flush that reports success left what the fault-free run
// leaves; no job of a stale .new is ever read back.
// A failing call, and what a flush that fails for it answers: a file that
// cannot be opened or deleted is EFI_OUT_OF_RESOURCES, a write or flush of
// the content EFI_ABORTED (and always a failure); a refused rename and a
// failed read never fail a flush (EFI_SUCCESS here).
struct FileFault {
  FileCall Call;
  EFI_STATUS Status;
  EFI_STATUS FlushStatus;
  bool FlushFails;
};
constexpr FileFault kFileFaults[] = {
    {FileCall::OpenVolume, EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES, false},
    {FileCall::Open, EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES, false},
    {FileCall::Write, EFI_DEVICE_ERROR, EFI_ABORTED, true},
    {FileCall::Write, EFI_VOLUME_FULL, EFI_ABORTED, true},
    {FileCall::Flush, EFI_DEVICE_ERROR, EFI_ABORTED, true},
    {FileCall::Delete, EFI_WARN_DELETE_FAILURE, EFI_OUT_OF_RESOURCES, false},
    {FileCall::GetInfo, EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES, false},
    {FileCall::SetInfo, EFI_ACCESS_DENIED, EFI_SUCCESS, false},
    {FileCall::Read, EFI_DEVICE_ERROR, EFI_SUCCESS, false},
};

TEST_F(PersistTest, EveryFileCallOfAFlushFailingInTurn) {
  for (const FlushStart& Start : kFlushStarts) {
    for (const bool RefuseRenames : {false, true}) {
      const FlushResult FaultFree = FaultFreeFlush(Start, RefuseRenames);
      for (const FileFault& C : kFileFaults) {
        for (UINT64 N = 1;; ++N) {
          SCOPED_TRACE(testing::Message()
                       << Start.Name << (RefuseRenames ? ", renames refused" : "") << ", class "
                       << int(C.Call) << " call " << N);
          Prepare(Start);
          const UINT64 Before = Vol->Faults().Calls(C.Call);
          if (RefuseRenames) Vol->Faults().RefuseRenames(EFI_ACCESS_DENIED);
          Vol->Faults().FailAt(C.Call, N, C.Status);
          const EFI_STATUS Status = Flush();
          const bool Fired = Vol->Faults().Calls(C.Call) - Before >= N;
          Vol->Faults().Clear();
          EXPECT_FALSE(jobvault::gState.FileOpened);
          EXPECT_EQ(TotalRecords(), 0u);
          EXPECT_EQ(Sim.Volumes().OpenFileCount(), 0u);
          if (Fired && C.FlushFails) {
            EXPECT_NE(Status, EFI_SUCCESS);
          }
          ExpectFlushResult(Status, C.FlushStatus, FaultFree, RefuseRenames);
          ASSERT_EQ(Flush(), EFI_DEVICE_ERROR);
          if (!Fired) break;
          ASSERT_LT(N, 200u);
        }
      }
    }
  }
}

TEST_F(PersistTest, EveryAllocationOfAFlushFailingInTurn) {
  for (const FlushStart& Start : kFlushStarts) {
    for (const bool RefuseRenames : {false, true}) {
      const FlushResult FaultFree = FaultFreeFlush(Start, RefuseRenames);
      for (UINT64 N = 1;; ++N) {
        SCOPED_TRACE(testing::Message() << Start.Name << (RefuseRenames ? ", renames refused" : "")
                                        << ", allocation " << N);
        Prepare(Start);
        if (RefuseRenames) Vol->Faults().RefuseRenames(EFI_ACCESS_DENIED);
        const UINT64 Requests = Sim.Pool().AllocationCount();
        Sim.Pool().FailAt(N);
        const EFI_STATUS Status = Flush();
        const bool Fired = Sim.Pool().AllocationCount() - Requests >= N;
        Sim.Pool().FailAt(0);
        Vol->Faults().Clear();
        EXPECT_EQ(TotalRecords(), 0u);
        EXPECT_EQ(Sim.Volumes().OpenFileCount(), 0u);
        ExpectFlushResult(Status, EFI_OUT_OF_RESOURCES, FaultFree, RefuseRenames);
        if (!Fired) break;
        ASSERT_LT(N, 300u);
      }
    }
  }
}

// Where an open sweep starts: the volume's job file and .new.
struct OpenStart {
  const char* Name;
  const char* Main;  // nullptr: none
  const char* New;   // nullptr: none
};

// Every call of every file-call class failing in turn during an open: the
// open answers the failing call's status with every queue empty and the
// driver closed, or succeeds with exactly the jobs the fault-free open reads
// (a .new only when the job file is missing, a stale one never).
TEST_F(PersistTest, EveryFileCallOfAnOpenFailingInTurn) {
  const OpenStart Starts[] = {
      {"job file", kOldFile, nullptr},
      {"job file and a stale .new", kOldFile, kStaleFile},
      {"a stopped flush's .new alone", nullptr, kOldFile},
  };
  for (const OpenStart& Start : Starts) {
    auto PutStart = [&] {
      std::filesystem::remove_all(Vol->HostFolder() / "Tools");
      if (Start.Main != nullptr) PutFile(Start.Main);
      if (Start.New != nullptr) PutFile(Start.New, "Tools/Main.ssib.new");
    };
    PutStart();
    for (const FileFault& C : kFileFaults) {
      for (UINT64 N = 1;; ++N) {
        SCOPED_TRACE(testing::Message()
                     << Start.Name << ", class " << int(C.Call) << " call " << N);
        const UINT64 Before = Vol->Faults().Calls(C.Call);
        Vol->Faults().FailAt(C.Call, N, C.Status);
        const EFI_STATUS Status = Open();
        const bool Fired = Vol->Faults().Calls(C.Call) - Before >= N;
        Vol->Faults().Clear();
        EXPECT_EQ(Sim.Volumes().OpenFileCount(), 0u);
        if (Status == EFI_SUCCESS) {
          EXPECT_EQ(Describe(5), OldJobs());
          ASSERT_EQ(Flush(), EFI_SUCCESS);
          PutStart();
        } else {
          EXPECT_EQ(Status, C.Status);
          EXPECT_FALSE(jobvault::gState.FileOpened);
          EXPECT_EQ(TotalRecords(), 0u);
        }
        if (!Fired) break;
        ASSERT_LT(N, 100u);
      }
    }
  }
}

TEST_F(PersistTest, EveryAllocationOfAnOpenFailingInTurn) {
  for (const bool StaleNew : {false, true}) {
    PutFile(kOldFile);
    if (StaleNew) PutFile(kStaleFile, "Tools/Main.ssib.new");
    for (UINT64 N = 1;; ++N) {
      SCOPED_TRACE(testing::Message() << (StaleNew ? "a stale .new, " : "") << "allocation " << N);
      const UINTN Live = Sim.Pool().LiveCount();
      Sim.Pool().FailAt(N);
      const EFI_STATUS Status = Open();
      Sim.Pool().FailAt(0);
      if (Status == EFI_SUCCESS) break;
      EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
      EXPECT_FALSE(jobvault::gState.FileOpened);
      EXPECT_EQ(TotalRecords(), 0u);
      EXPECT_EQ(Sim.Pool().LiveCount(), Live);
      ASSERT_LT(N, 100u);
    }
    EXPECT_EQ(Describe(5), OldJobs());
    ASSERT_EQ(Flush(), EFI_SUCCESS);
    std::filesystem::remove_all(Vol->HostFolder() / "Tools");
  }
}

}  // namespace
