// ZYN_SSIB_PROTOCOL's members: the open and closed states, the checks of
// each member, handles and ids, the job texts the file can hold, and the
// traces.
#include <cstring>
#include <functional>
#include <string>

#include "tests/jobvault/jobvault_test.h"

namespace {

using ProtocolTest = JobVaultTest;

// Reads the installed table as raw bytes at fixed offsets, so a change in the layout of
// ZYN_SSIB_PROTOCOL fails here even when the named members still agree: the revision must sit at
// byte 48 and the X2AddToQSSIB pointer at byte 76.
TEST_F(ProtocolTest, TableLayoutAndRevision) {
  EXPECT_EQ(Ssib->Revision, 4u);
  const auto* Bytes = reinterpret_cast<const UINT8*>(Ssib);
  UINT32 Revision;
  // memcpy rather than a pointer cast, so the read needs no alignment at that offset.
  std::memcpy(&Revision, Bytes + 48, sizeof Revision);
  EXPECT_EQ(Revision, 4u);
  VOID* X2;
  std::memcpy(&X2, Bytes + 76, sizeof X2);
  EXPECT_EQ(X2, reinterpret_cast<VOID*>(Ssib->X2AddToQSSIB));
}

// Each member while closed and while open: the status it gives.
TEST_F(ProtocolTest, StateTable) {
  // One member call with the status it must give before the open and after it; the same rows run
  // twice against one table.
  struct Row {
    const char* Name;
    std::function<EFI_STATUS()> Call;
    EFI_STATUS Closed;
    EFI_STATUS Opened;
  };
  // Captured by reference by the add rows, which write their handle here.
  UINT64 Handle = 0;
  const Row Rows[] = {
      {"GetSSIB", [&] { return Ssib->GetSSIB(Ssib, 1); }, EFI_DEVICE_ERROR, EFI_UNSUPPORTED},
      {"GetSSIB 6", [&] { return Ssib->GetSSIB(Ssib, 6); }, EFI_INVALID_PARAMETER,
       EFI_INVALID_PARAMETER},
      {"AddToQSSIB 1", [&] { return Add(1, 7, "a.efi", &Handle); }, EFI_DEVICE_ERROR, EFI_SUCCESS},
      {"AddToQSSIB 0", [&] { return Add(0, 7, "a.efi", &Handle); }, EFI_DEVICE_ERROR,
       EFI_INVALID_PARAMETER},
      {"AddToQSSIB 5", [&] { return Add(5, 7, "a.efi", &Handle); }, EFI_INVALID_PARAMETER,
       EFI_INVALID_PARAMETER},
      {"RmvFrQSSIB unknown", [&] { return Ssib->RmvFrQSSIB(Ssib, SsibJobHandle(2, 9)); },
       EFI_DEVICE_ERROR, EFI_INVALID_PARAMETER},
      {"PurgeQSSIB 5", [&] { return Ssib->PurgeQSSIB(Ssib, 5); }, EFI_DEVICE_ERROR, EFI_SUCCESS},
      {"PurgeQSSIB 0", [&] { return Ssib->PurgeQSSIB(Ssib, 0); }, EFI_DEVICE_ERROR, EFI_SUCCESS},
      {"PurgeQSSIB 6", [&] { return Ssib->PurgeQSSIB(Ssib, 6); }, EFI_INVALID_PARAMETER,
       EFI_INVALID_PARAMETER},
  };
  // Closed first: a queue number out of range (6 for get and purge, 5 for an add) gives
  // EFI_INVALID_PARAMETER even while closed, but queue 0 for an add gives EFI_DEVICE_ERROR closed
  // and EFI_INVALID_PARAMETER open, so that check comes after the closed check.
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Call(), R.Closed);
  }
  // None of the rows made a record while closed.
  EXPECT_EQ(TotalRecords(), 0u);
  EXPECT_EQ(Flush(), EFI_DEVICE_ERROR);
  ASSERT_EQ(Open(), EFI_SUCCESS);
  EXPECT_EQ(Open(), EFI_DEVICE_ERROR);  // a second open keeps the first
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name);
    // Open: the add to queue 1 succeeds, purge accepts queues 0 and 5, GetSSIB answers
    // EFI_UNSUPPORTED, and a handle never issued is EFI_INVALID_PARAMETER.
    EXPECT_EQ(R.Call(), R.Opened);
  }
  // Exactly one job, from the row adding to queue 1; the row for queue 0 added nothing.
  EXPECT_EQ(Describe(1).size(), 1u);
  // The flush ends the open: the flag clears, every record goes, and the members answer as closed
  // again.
  EXPECT_EQ(Flush(), EFI_SUCCESS);
  EXPECT_FALSE(jobvault::gState.FileOpened);
  EXPECT_EQ(TotalRecords(), 0u);
  EXPECT_EQ(Ssib->GetSSIB(Ssib, 1), EFI_DEVICE_ERROR);
}

TEST_F(ProtocolTest, NullThisOrForeignTable) {
  // A byte-for-byte copy holds the same function pointers, so refusing it shows the members
  // compare This with the installed table itself, not with its contents.
  ZYN_SSIB_PROTOCOL Copy;
  std::memcpy(&Copy, Ssib, sizeof Copy);
  UINT64 Handle = 0;
  for (ZYN_SSIB_PROTOCOL* This : {static_cast<ZYN_SSIB_PROTOCOL*>(nullptr), &Copy}) {
    EXPECT_EQ(Ssib->OpenSSIB(This), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Ssib->XOpenSSIB(This, u"TOL001", u"a"), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Ssib->GetSSIB(This, 1), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Ssib->AddToQSSIB(This, 1, 1, 0, 0, 0, 0, 0, "x", &Handle), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Ssib->RmvFrQSSIB(This, SsibJobHandle(1, 0)), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Ssib->PurgeQSSIB(This, 1), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Ssib->FlushSSIB(This), EFI_INVALID_PARAMETER);
  }
  // Neither the null This nor the copy opened the driver.
  EXPECT_FALSE(jobvault::gState.FileOpened);
}

TEST_F(ProtocolTest, ConsecutiveIdsAndHandles) {
  ASSERT_EQ(Open(), EFI_SUCCESS);
  UINT64 First = 0, Second = 0, Third = 0;
  ASSERT_EQ(Add(2, 10, "first.efi", &First), EFI_SUCCESS);
  ASSERT_EQ(Add(2, 11, "second.efi", &Second), EFI_SUCCESS);
  ASSERT_EQ(Add(3, 12, "third.efi", &Third), EFI_SUCCESS);
  // A handle holds the queue in its low byte, a fixed byte above it and the id from bit 16: queue
  // 2 id 0 is 0xDC02, id 1 adds 0x10000 for 0x1DC02, and queue 3 id 2 is 0x2DC03, so ids count
  // across all queues.
  EXPECT_EQ(First, 0x00000DC02u);
  EXPECT_EQ(Second, 0x1DC02u);
  EXPECT_EQ(Third, 0x2DC03u);
  // The handle names queue and id: the wrong queue does not find it.
  EXPECT_EQ(Ssib->RmvFrQSSIB(Ssib, SsibJobHandle(3, 0)), EFI_INVALID_PARAMETER);
  // Removing the first job leaves the second with its id 1: ids are neither reused nor renumbered.
  ASSERT_EQ(Ssib->RmvFrQSSIB(Ssib, First), EFI_SUCCESS);
  EXPECT_EQ(Describe(2),
            (std::vector<std::string>{
                "J id=1 blk=11 f=0x1f rr=1 rt=0 to=300 arc=0 rc=1 job=- cmd=second.efi"}));
  EXPECT_EQ(Ssib->RmvFrQSSIB(Ssib, First), EFI_INVALID_PARAMETER);  // gone already
  // Bits 32-63 are ignored.
  EXPECT_EQ(Ssib->RmvFrQSSIB(Ssib, Third | 0xFFFF'FFFF'0000'0000ULL), EFI_SUCCESS);
}

TEST_F(ProtocolTest, MalformedHandlesAreRefused) {
  ASSERT_EQ(Open(), EFI_SUCCESS);
  UINT64 Handle = 0;
  ASSERT_EQ(Add(1, 10, "a.efi", &Handle), EFI_SUCCESS);
  // Each breaks one part of a real handle: bits 8-15 cleared or set to 0xDD, the queue byte set to
  // 5 or 0, id 0 in queue 4 where no job is, all zeros and all ones.
  const UINT64 Bad[] = {Handle & ~0xFF00ULL,
                        (Handle & ~0xFF00ULL) | 0xDD00,
                        (Handle & ~0xFFULL) | 5,
                        Handle & ~0xFFULL,
                        SsibJobHandle(4, 0),
                        0,
                        ~0ULL};
  // Printed in hex so a failing handle shows its bytes.
  for (UINT64 H : Bad) EXPECT_EQ(Ssib->RmvFrQSSIB(Ssib, H), EFI_INVALID_PARAMETER) << std::hex << H;
  // After all the refusals the one real job is still in queue 1.
  EXPECT_EQ(Describe(1).size(), 1u);
}

// Flags: XAddToQSSIB never takes a job id; X2AddToQSSIB needs one with 0x20.
TEST_F(ProtocolTest, FlagsAndJobIds) {
  ASSERT_EQ(Open(), EFI_SUCCESS);
  UINT64 Handle = 0;
  // XAddToQSSIB given 0x3F stores 0x1F, as the list below shows: the 0x20 bit is dropped, since
  // this member takes no job id.
  ASSERT_EQ(Ssib->XAddToQSSIB(Ssib, 1, 3, 2, 1, 60, 5, 2, 0x3F, "x.efi", &Handle), EFI_SUCCESS);
  // With a job id, 0x24 is kept as given and the job id stored.
  ASSERT_EQ(Ssib->X2AddToQSSIB(Ssib, 1, 4, 2, 1, 60, 5, 2, "JID_7", 0x24, "y.efi", &Handle),
            EFI_SUCCESS);
  // Flags 0 without a job id is accepted, and the zero timeout and counts are stored as given.
  ASSERT_EQ(Ssib->X2AddToQSSIB(Ssib, 1, 5, 0, 0, 0, 0, 0, nullptr, 0x00, "z.efi", &Handle),
            EFI_SUCCESS);
  // The 0x20 bit without a job id is refused.
  EXPECT_EQ(Ssib->X2AddToQSSIB(Ssib, 1, 6, 0, 0, 0, 0, 0, nullptr, 0x20, "w.efi", &Handle),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Describe(1), (std::vector<std::string>{
                             "J id=0 blk=3 f=0x1f rr=1 rt=2 to=60 arc=5 rc=2 job=- cmd=x.efi",
                             "J id=1 blk=4 f=0x24 rr=1 rt=2 to=60 arc=5 rc=2 job=JID_7 cmd=y.efi",
                             "J id=2 blk=5 f=0x00 rr=0 rt=0 to=0 arc=0 rc=0 job=- cmd=z.efi"}));
}

// Job texts must fit one line of the file: hostile texts are refused with
// EFI_INVALID_PARAMETER and change nothing (no record, no id used).
TEST_F(ProtocolTest, JobTextsTheFileCannotHoldAreRefused) {
  ASSERT_EQ(Open(), EFI_SUCCESS);
  // Each limit is tested on both sides: 140 command characters and 146 job-id characters fit, one
  // more does not.
  const std::string Fits140(140, 'c');
  const std::string Long141(141, 'c');
  const std::string Fits146(146, 'j');
  const std::string Long147(147, 'j');
  struct Case {
    const char* Name;
    std::string Command;
    const char* JobId;  // nullptr: no job id
    UINT16 BlockId;
    EFI_STATUS Status;
  };
  const Case Cases[] = {
      {"plain", "fs0:\\tool.efi -x 1", nullptr, 1, EFI_SUCCESS},
      {"140 characters", Fits140, nullptr, 1, EFI_SUCCESS},
      {"141 characters", Long141, nullptr, 1, EFI_INVALID_PARAMETER},
      {"job id 146", "a.efi", Fits146.c_str(), 1, EFI_SUCCESS},
      {"job id 147", "a.efi", Long147.c_str(), 1, EFI_INVALID_PARAMETER},
      {"line feed injects a job", "a.efi\nSSIB_BLK\n\tBLOCK_ID =  9\n\tCOMMAND_LINE =  evil.efi",
       nullptr, 1, EFI_INVALID_PARAMETER},
      {"carriage return", "a.efi\r", nullptr, 1, EFI_INVALID_PARAMETER},
      {"tab", "a.efi\tb", nullptr, 1, EFI_INVALID_PARAMETER},
      {"byte above 0x7E", "caf\xc3\xa9.efi", nullptr, 1, EFI_INVALID_PARAMETER},
      {"DEL", "a\x7f", nullptr, 1, EFI_INVALID_PARAMETER},
      {"line feed in a job id", "a.efi", "J\nSSIB_END", 1, EFI_INVALID_PARAMETER},
      {"empty command line", "", nullptr, 1, EFI_INVALID_PARAMETER},
      {"blanks only", "   ", nullptr, 1, EFI_INVALID_PARAMETER},
      {"no block number", "a.efi", nullptr, 0xFFFF, EFI_INVALID_PARAMETER},
      {"format text is only text", "%s%n%a%r", nullptr, 1, EFI_SUCCESS},
  };
  // NextId advances only on an accepted add, so the expected handles prove a refused add used no
  // id: after "141 characters" is refused, "job id 146" still gets id 2.
  UINT16 NextId = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const size_t Before = Describe(2).size();
    // A sentinel: a refused add must leave the handle as it was.
    UINT64 Handle = 0xAAAA;
    // Cases with a job id go through X2AddToQSSIB with 0x3F, the others through XAddToQSSIB with
    // 0x1F.
    EFI_STATUS Status =
        C.JobId == nullptr
            ? Ssib->XAddToQSSIB(Ssib, 2, C.BlockId, 0, 0, 0, 0, 0, 0x1F, C.Command.c_str(), &Handle)
            : Ssib->X2AddToQSSIB(Ssib, 2, C.BlockId, 0, 0, 0, 0, 0, C.JobId, 0x3F,
                                 C.Command.c_str(), &Handle);
    EXPECT_EQ(Status, C.Status);
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ(Handle, SsibJobHandle(2, NextId++));
      EXPECT_EQ(Describe(2).size(), Before + 1);
    } else {
      EXPECT_EQ(Handle, 0xAAAAu);
      EXPECT_EQ(Describe(2).size(), Before);
    }
  }
  // What was accepted comes back whole from the file.
  const std::vector<std::string> Added = Describe(2);
  // Writes queue 2 to the file; the open that follows reads it back, and Describe(5) lists what it
  // read, in the order the jobs were added.
  ASSERT_EQ(Flush(), EFI_SUCCESS);
  ASSERT_EQ(Open(), EFI_SUCCESS);
  std::vector<std::string> Back = Describe(5);
  ASSERT_EQ(Back.size(), Added.size());
  for (size_t I = 0; I < Added.size(); ++I) {
    // Read back: id 0 and the job id without its 0x20 flag.
    std::string Expected = Added[I];
    // Replaces from the first "id=" of the line, the record id before blk=, up to the next blank
    // with "id=0".
    Expected.replace(Expected.find("id="),
                     Expected.find(' ', Expected.find("id=")) - Expected.find("id="), "id=0");
    const size_t F = Expected.find("f=0x3f");
    // Only the job-id cases carry f=0x3f; 6 is the length of that text.
    if (F != std::string::npos) Expected.replace(F, 6, "f=0x1f");
    EXPECT_EQ(Back[I], Expected);
  }
}

TEST_F(ProtocolTest, NullPointersChangeNothing) {
  ASSERT_EQ(Open(), EFI_SUCCESS);
  // Each add is refused for a null handle pointer, and the one below for a null command line.
  EXPECT_EQ(Ssib->AddToQSSIB(Ssib, 1, 1, 0, 0, 0, 0, 0, "a.efi", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ssib->XAddToQSSIB(Ssib, 1, 1, 0, 0, 0, 0, 0, 0, "a.efi", nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ssib->X2AddToQSSIB(Ssib, 1, 1, 0, 0, 0, 0, 0, "j", 0x20, "a.efi", nullptr),
            EFI_INVALID_PARAMETER);
  UINT64 Handle = 0;
  EXPECT_EQ(Ssib->AddToQSSIB(Ssib, 1, 1, 0, 0, 0, 0, 0, nullptr, &Handle), EFI_INVALID_PARAMETER);
  // Counter still 0: no refused add used an id.
  EXPECT_EQ(TotalRecords(), 0u);
  EXPECT_EQ(jobvault::gState.RecordCounter, 0u);
  // The label is null, but the open state is checked first, so the answer is EFI_DEVICE_ERROR.
  EXPECT_EQ(Ssib->XOpenSSIB(Ssib, nullptr, u"a"), EFI_DEVICE_ERROR);  // open already
  // A null path is refused without ending the open, as the flag below shows.
  EXPECT_EQ(Ssib->XFlushSSIB(Ssib, u"TOL001", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(jobvault::gState.FileOpened);
}

// After 65535 adds every later job gets id 0xFFFF; a handle with that id
// removes the earliest of them. (The removal looks at the first 65535
// positions of a queue, so the later jobs go to a queue of their own.)
TEST_F(ProtocolTest, IdsSaturateAt0xFFFF) {
  Debug.reset();  // no record of 65,000 adds' traces
  ASSERT_EQ(Open(), EFI_SUCCESS);
  UINT64 Handle = 0;
  // 65535 adds to queue 1 use ids 0 through 0xFFFE.
  for (UINT32 I = 0; I < 65535; ++I) ASSERT_EQ(Add(1, 1, "a.efi", &Handle), EFI_SUCCESS);
  EXPECT_EQ(Handle, SsibJobHandle(1, 0xFFFE));
  // The next add gets 0xFFFF, and so does the one after it: the id stops there instead of wrapping
  // to 0.
  ASSERT_EQ(Add(2, 2, "b.efi", &Handle), EFI_SUCCESS);
  EXPECT_EQ(Handle, SsibJobHandle(2, 0xFFFF));
  ASSERT_EQ(Add(2, 3, "c.efi", &Handle), EFI_SUCCESS);
  EXPECT_EQ(Handle, SsibJobHandle(2, 0xFFFF));
  // This is c.efi's handle, but b.efi holds the same one, so the earliest, b.efi, goes and c.efi
  // stays.
  ASSERT_EQ(Ssib->RmvFrQSSIB(Ssib, Handle), EFI_SUCCESS);
  EXPECT_EQ(Describe(2),
            (std::vector<std::string>{
                "J id=65535 blk=3 f=0x1f rr=1 rt=0 to=300 arc=0 rc=1 job=- cmd=c.efi"}));
  // Empties queue 1 of its 65535 records.
  ASSERT_EQ(Ssib->PurgeQSSIB(Ssib, 1), EFI_SUCCESS);
}

TEST_F(ProtocolTest, EveryAllocationOfAnAddFailingInTurn) {
  ASSERT_EQ(Open(), EFI_SUCCESS);
  // Fails the Nth allocation of one add, N from 1 up, until an add needs no more than N-1
  // allocations and succeeds; at most nine failing rounds are allowed.
  for (UINT64 N = 1;; ++N) {
    SCOPED_TRACE(N);
    const UINTN Live = Sim.Pool().LiveCount();
    Sim.Pool().FailAt(N);
    UINT64 Handle = 0;
    EFI_STATUS Status =
        Ssib->X2AddToQSSIB(Ssib, 1, 1, 0, 0, 0, 0, 0, "JID", 0x3F, "a.efi", &Handle);
    Sim.Pool().FailAt(0);
    if (Status == EFI_SUCCESS) {
      // What the add without a failure gives.
      EXPECT_EQ(Handle, SsibJobHandle(1, 0));
      break;
    }
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
    // The handle was zeroed before the call, so 0 shows a failing add wrote nothing.
    EXPECT_EQ(Handle, 0u);
    // Every allocation made before the failing one was freed again.
    EXPECT_EQ(Sim.Pool().LiveCount(), Live);
    EXPECT_EQ(TotalRecords(), 0u);
    // Failed adds use no id: the add that finally succeeds still gets id 0.
    EXPECT_EQ(jobvault::gState.RecordCounter, 0u);
    ASSERT_LT(N, 10u);
  }
  // In memory the 0x20 flag and the job id stay as given.
  EXPECT_EQ(Describe(1), (std::vector<std::string>{
                             "J id=0 blk=1 f=0x3f rr=0 rt=0 to=0 arc=0 rc=0 job=JID cmd=a.efi"}));
  EXPECT_EQ(jobvault::gState.RecordCounter, 1u);
}

TEST_F(ProtocolTest, Traces) {
  ASSERT_EQ(Add(1, 1, "a.efi"), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Traces().empty());  // the debug protocol is looked up at open
  ASSERT_EQ(Open(), EFI_SUCCESS);
  // A command holding "%s" checks that traces print it as text; the expected line below shows it
  // unchanged.
  ASSERT_EQ(Add(3, 42, "fs0:\\%s.efi"), EFI_SUCCESS);
  ASSERT_EQ(Flush(), EFI_SUCCESS);
  EXPECT_EQ(Ssib->GetSSIB(Ssib, 1), EFI_DEVICE_ERROR);
  // The expected lines cover the open treating the missing Tools folder as no file, the add, the
  // flush and its write, and GetSSIB after the flush reporting FileOpened clear.
  for (const char* Line : {
           "jobvault|800800|SMZYNXOpen entered.",
           "jobvault|800400|  XRead_SSIB_Files entered",
           "tolva_fopen|800000|Error!  Couldn't open Tools! Not Found\n",
           "jobvault|800100|    XRead_SSIB_Files error tolva_fopen of Tools\\Main.ssib: file does "
           "not exist--not a problem.",
           "jobvault|800800|SSZYNX2AddToQ entered.",
           "jobvault|800040|      Insert_PriQ entered.",
           "jobvault|800004|      Insert_PriQ appended item on queue 3 BLK 42",
           "jobvault|800100|   SSZYNXAddToQ added item on queue 3 BLK 42 CMD fs0:\\%s.efi.",
           "jobvault|800800|SSZYNXFlush entered.",
           "jobvault|800400|  XOutput_SSIB_PriQ entered.",
           "jobvault|800040|      XOutput_SSIB_PriQ is about to "
           "tolva_fopen(TOL001:Tools\\Main.ssib).",
           "jobvault|800400|  Write_SSIB_List entered",
           "jobvault|800400|  Free_SSIB_PriQ_Buffers entered.",
           "jobvault|800800|SSZYNGet entered.",
           "jobvault|8000000|SMZYNGet returns error because FileOpened is clear.",
       }) {
    // Streaming the line names the one that is missing.
    EXPECT_TRUE(Traced(Line)) << Line;
  }
}

TEST_F(ProtocolTest, NoDebugServiceTracesNothingAndWorks) {
  // The debug service is gone before the open, so nothing can be traced; the open, add and flush
  // must still succeed and the job file be written.
  Debug.reset();
  ASSERT_EQ(Open(), EFI_SUCCESS);
  ASSERT_EQ(Add(1, 1, "a.efi"), EFI_SUCCESS);
  EXPECT_EQ(Flush(), EFI_SUCCESS);
  EXPECT_NE(FileText(), "<none>");
}

}  // namespace
