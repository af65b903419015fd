// The job-queue test runs of "queueprobe ssib": fixed sequences of opens,
// adds, removals, purges and flushes, chosen by the test number. They leave
// the job file behind for inspection and check nothing beyond printing the
// failing statuses of the calls a test reports.
#include "support/print.h"
#include "tools/queueprobe/queueprobe.h"

namespace queueprobe {

namespace {

// This is the number of jobs each loop adds and the size of Session's handle array. Sweep's fixed
// indices run up to 57 and down to kLoopJobs-25, so they stay inside the array only while this is
// at least 58.
constexpr UINTN kLoopJobs = 100;

// A job file other than the default one.
struct JobFile {
  // Label and Path are passed only to the X open and X flush members.
  const CHAR16* Label;
  const CHAR16* Path;
};
// kAlt is used by tests 21 to 27 and 41 to 46. kAlt2 is used by tests 31 to 37, except 35.
constexpr JobFile kAlt = {u"TOL001", u"Tools/AltMain.ssib"};
constexpr JobFile kAlt2 = {u"TOL002", u"talonprov.ssib"};

// Passed only with X2 adds.
constexpr const CHAR8* kJobId = "00000001";

// Put passes these fields to the add members in declaration order. kA0 is all zero.
struct Attributes {
  UINT8 RebootType;
  UINT8 RebootRequired;
  UINT16 TimeoutValue;
  UINT64 AcceptableReturnCode;
  UINT16 RetryCount;
};
constexpr Attributes kA0 = {0, 0, 0, 0, 0};
constexpr Attributes kA5 = {2, 1, 3, 4, 5};
constexpr Attributes kRebootOnly = {0, 1, 0, 0, 0};
// LOOPn: these attributes, block n and one optional attribute flag chosen
// by n mod 5.
constexpr Attributes kLoop = {1, 2, 3, 4, 5};

// Each command text carries its double quotes into the queue.
constexpr const CHAR8* kHelloWorld = "\"echo HelloWorld\"";
constexpr const CHAR8* kGoodbyeWorld = "\"echo GoodbyeWorld\"";
constexpr const CHAR8* kHelloAgainCap = "\"echo Hello Again\"";
constexpr const CHAR8* kHelloAgain = "\"echo Hello again\"";
constexpr const CHAR8* kHelloTest3 = "\"echo Hello Test3\"";
constexpr const CHAR8* kHello = "\"echo Hello\"";
constexpr const CHAR8* kRebootNeeded = "\"echo Reboot Needed\"";
constexpr const CHAR8* kArrayUpdate = "\"arrayflash.efi /u frmw:\\12436\\12436.xml out.xml\"";
constexpr const CHAR8* kArrayQuery = "\"arrayflash.efi /q frmw:\\12436\\12436.xml out.xml\"";
constexpr const CHAR8* kResetCheck =
    "\"zynexecute check action=reset direction=from db=c target=all\"";

// Which add member a test uses.
enum class Add { Plain, X, X2 };

// One run against the queue: its calls, with the failing status printed
// for the calls the test reports.
class Session {
 public:
  // Reported decides whether failing Open, Flush, Put and Remove calls print their status. The
  // tests that add 100 jobs pass false.
  Session(ZYN_SSIB_PROTOCOL* Protocol, bool Reported) : P_(Protocol), Reported_(Reported) {}

  VOID Open(const JobFile* File = nullptr) {
    if (File == nullptr) {
      Check(u"OpenSSIB", P_->OpenSSIB(P_));
    } else {
      Check(u"XOpenSSIB", P_->XOpenSSIB(P_, File->Label, File->Path));
    }
  }
  VOID Flush(const JobFile* File = nullptr) {
    if (File == nullptr) {
      Check(u"FlushSSIB", P_->FlushSSIB(P_));
    } else {
      Check(u"XFlushSSIB", P_->XFlushSSIB(P_, File->Label, File->Path));
    }
  }
  // Handle stays 0 if the member does not write it. Plain ignores Flags and JobId, and X ignores
  // JobId.
  UINT64 Put(Add Member, UINT8 Queue, UINT16 Block, const Attributes& A, UINT8 Flags,
             const CHAR8* JobId, const CHAR8* Text) {
    UINT64 Handle = 0;
    switch (Member) {
      case Add::Plain:
        Check(u"AddToQSSIB",
              P_->AddToQSSIB(P_, Queue, Block, A.RebootType, A.RebootRequired, A.TimeoutValue,
                             A.AcceptableReturnCode, A.RetryCount, Text, &Handle));
        break;
      case Add::X:
        Check(u"XAddToQSSIB",
              P_->XAddToQSSIB(P_, Queue, Block, A.RebootType, A.RebootRequired, A.TimeoutValue,
                              A.AcceptableReturnCode, A.RetryCount, Flags, Text, &Handle));
        break;
      case Add::X2:
        Check(u"X2AddToQSSIB",
              P_->X2AddToQSSIB(P_, Queue, Block, A.RebootType, A.RebootRequired, A.TimeoutValue,
                               A.AcceptableReturnCode, A.RetryCount, JobId, Flags, Text, &Handle));
        break;
    }
    return Handle;
  }
  VOID Remove(UINT64 Handle) { Check(u"RmvFrQSSIB", P_->RmvFrQSSIB(P_, Handle)); }
  VOID Purge(UINT8 Queue) { P_->PurgeQSSIB(P_, Queue); }

  // The looped adds into H[0..99].
  VOID LoopPlain(const CHAR8* Text) {
    // Every job goes to queue 1, block 5, with RetryCount equal to its index, so job 42 has retry
    // count 42.
    for (UINTN N = 0; N < kLoopJobs; ++N) {
      Attributes A = kA0;
      A.RetryCount = UINT16(N);
      H_[N] = Put(Add::Plain, 1, 5, A, 0, nullptr, Text);
    }
  }
  VOID LoopAttributes(Add Member, UINT8 ExtraFlags) {
    for (UINTN N = 0; N < kLoopJobs; ++N) {
      // Flags cycle through five single bits by index. N=7 gives 7 mod 5 = 2, so 1<<2 = 0x04, with
      // ExtraFlags or-ed into every job. The block number is N itself.
      UINT8 Flags = UINT8((1u << (N % 5)) | ExtraFlags);
      H_[N] = Put(Member, 1, UINT16(N), kLoop, Flags, Member == Add::X2 ? kJobId : nullptr, kHello);
    }
  }
  // Removes 75 of the looped jobs: from the start, the end and the middle.
  VOID Sweep() {
    // K from 0 to 24 removes H[0..24], H[99..75] and H[33..57], which are three disjoint ranges. A
    // loop call must fill H_ first, or the removals are made with handle 0.
    for (UINTN K = 0; K < 25; ++K) {
      Remove(H_[K]);
      Remove(H_[kLoopJobs - 1 - K]);
      Remove(H_[K + 33]);
    }
  }

 private:
  // Uses Print, not Trace, so a failure shows even without -v.
  VOID Check(const CHAR16* Member, EFI_STATUS Status) {
    if (Reported_ && EFI_ERROR(Status)) Print(u"%s returns status = %X", Member, UINT32(Status));
  }

  ZYN_SSIB_PROTOCOL* P_;
  bool Reported_;
  // Stays zero until LoopPlain or LoopAttributes fills it.
  UINT64 H_[kLoopJobs] = {};
};

// Tests 0, 11, 21/31 and 41: two adds, one removed, one more, and a job
// for the second queue.
VOID TwoAddsOneRemoved(ZYN_SSIB_PROTOCOL* P, Add Member, const JobFile* File) {
  // For the Plain test the first job is removed; for X and X2 the second one is.
  Session S(P, true);
  S.Open(File);
  const CHAR8* JobId = Member == Add::X2 ? kJobId : nullptr;
  // X2 adds carry the job-id flag together with kJobId. X adds carry flag 0 and no id.
  UINT8 Flags = Member == Add::X2 ? SSIB_FLAG_JOB_ID : 0;
  UINT64 H1 = S.Put(Member, 1, 5, kA0, Flags, JobId, kHelloWorld);
  UINT64 H2 = S.Put(Member, 1, 5, kA0, Flags, JobId, kGoodbyeWorld);
  S.Remove(Member == Add::Plain ? H1 : H2);
  S.Put(Member, 1, 5, kA0, Flags, JobId, kHelloAgainCap);
  if (Member == Add::Plain) {
    S.Put(Add::Plain, 2, 5, kA0, 0, nullptr, kRebootNeeded);
  } else {
    // The queue-2 job uses zero attributes for the Plain test. The X and X2 tests give it kA5 with
    // the all-attributes flag.
    S.Put(Member, 2, 5, kA5, SSIB_FLAG_ALL_ATTRIBUTES, JobId, kRebootNeeded);
  }
  S.Flush(File);
}

// Tests 12, 13, 22/32 and 23/33: the attribute loop and a job for the
// second queue, with or without the removal sweep.
VOID AttributeLoop(ZYN_SSIB_PROTOCOL* P, const JobFile* File, bool Sweep) {
  Session S(P, false);
  S.Open(File);
  // The 100 jobs use X adds, while the queue-2 job after them is a plain add.
  S.LoopAttributes(Add::X, 0);
  S.Put(Add::Plain, 2, 5, kA0, 0, nullptr, kRebootNeeded);
  if (Sweep) S.Sweep();
  S.Flush(File);
}

// Tests 26/36 and 46: one job on an alternative file.
VOID OneJob(ZYN_SSIB_PROTOCOL* P, Add Member, const JobFile* File) {
  Session S(P, true);
  S.Open(File);
  if (Member == Add::X2) {
    // Block 25, on whichever file Open was given.
    S.Put(Add::X2, 1, 25, kA0, SSIB_FLAG_JOB_ID, kJobId, kHelloWorld);
  } else {
    S.Put(Add::X, 1, 25, kA0, 0, nullptr, kHelloWorld);
  }
  S.Flush(File);
}

VOID PrintSsibHelp() {
  Print(u"queueprobe ssib test usage:\n");
  Print(u"  test=0:  AddToQ 2 items, RmvFrQ 1 item, AddToQ 1 item\n");
  Print(u"  test=1:  AddToQ 100 items q 2 AddToQ 1 item q 3\n");
  Print(u"  test=2:  AddToQ 100 items q 2 RmvFrQ test begin/middle/end 25 times\n");
  Print(u"  test=3:  AddToQ 100 items q 2 AddToQ 1 item q 3, PurgeQ q 2\n");
  Print(u"  test=4:  Open/Flush only\n");
  Print(u"  test=5:  Actual XR commands used to uprev KORA 6\n");
  Print(u"  test=6:  AddToQ 1 item on q 2\n");
  Print(u"  test=7:  Open, PurgeQ BACKLOG queue\n");
  Print(u"  test=10:  This help only\n");
  Print(u"  test=11:  XAddToQ 2 items, RmvFrQ 1 item, XAddToQ 1 item\n");
  Print(u"  test=12:  XAddToQ 100 items q 2 XAddToQ 1 item q 3\n");
  Print(u"  test=13:  XAddToQ 100 items q 2 RmvFrQ test begin/middle/end 25 times\n");
  Print(u"  test=16:  XAddToQ 1 item on q 2\n");
  Print(u"  test=21-27:  XOpen/XClose tests \n");
  Print(u"  test=31-37:  TOL002 XOpen XClose tests\n");
  Print(u"  test=41-46:  jobs tests\n");
}

VOID RunTest(ZYN_SSIB_PROTOCOL* P, UINT32 TestId) {
  // Tests 31 to 37 are tests 21 to 27 on the second alternative file.
  const JobFile* Alt = &kAlt;
  UINT32 Test = TestId;
  // 33 becomes test 23 on kAlt2, so it runs the attribute loop with the sweep. 35 is kept as 35
  // and falls to the default case.
  if (TestId >= 31 && TestId <= 37 && TestId != 35) {
    Alt = &kAlt2;
    Test = TestId - 10;
  }
  // A test number with no case here, such as 4, 25, 35 or 44, takes the default branch and only
  // opens and flushes the default file.
  switch (Test) {
    case 0:
      TwoAddsOneRemoved(P, Add::Plain, nullptr);
      return;
    case 1:
    case 2:
    case 3: {
      Session S(P, false);
      S.Open();
      // Test 1 adds kHello, test 2 adds kHelloAgain and test 3 adds kHelloTest3, each 100 times
      // into queue 1.
      S.LoopPlain(Test == 1 ? kHello : Test == 2 ? kHelloAgain : kHelloTest3);
      S.Put(Add::Plain, 2, 5, kA0, 0, nullptr, kRebootNeeded);
      if (Test == 2) S.Sweep();
      // Purges queue 1, which holds the 100 looped jobs, leaving the queue-2 job added above.
      if (Test == 3) S.Purge(1);
      S.Flush();
      return;
    }
    case 5: {
      Session S(P, true);
      S.Open();
      // Two jobs go to queue 1, block 13, and one to queue 2, block 9. The update job and the
      // reset-check job carry only the reboot-required attribute.
      S.Put(Add::Plain, 1, 13, kRebootOnly, 0, nullptr, kArrayUpdate);
      S.Put(Add::Plain, 1, 13, kA0, 0, nullptr, kArrayQuery);
      S.Put(Add::Plain, 2, 9, kRebootOnly, 0, nullptr, kResetCheck);
      S.Flush();
      return;
    }
    case 6: {
      Session S(P, true);
      S.Open();
      S.Put(Add::Plain, 1, 5, kA0, 0, nullptr, kHelloWorld);
      S.Flush();
      return;
    }
    case 7: {
      Session S(P, false);
      S.Open();
      S.Purge(BACKLOG);
      S.Flush();
      return;
    }
    case 10:
      PrintSsibHelp();
      return;
    case 11:
      TwoAddsOneRemoved(P, Add::X, nullptr);
      return;
    case 12:
    case 13:
      AttributeLoop(P, nullptr, Test == 13);
      return;
    case 16: {
      Session S(P, true);
      S.Open();
      S.Put(Add::X, 1, 25, kA0, 0, nullptr, kHelloWorld);
      S.Flush();
      return;
    }
    case 21:
      TwoAddsOneRemoved(P, Add::X, Alt);
      return;
    case 22:
    case 23:
      AttributeLoop(P, Alt, Test == 23);
      return;
    case 24: {
      Session S(P, false);
      S.Open(Alt);
      S.Flush(Alt);
      return;
    }
    case 26:
      OneJob(P, Add::X, Alt);
      return;
    case 27: {
      Session S(P, true);
      S.Open(Alt);
      S.Purge(BACKLOG);
      S.Flush(Alt);
      return;
    }
    // Tests 41 to 46 always use kAlt; the remapping above never touches them.
    case 41:
      TwoAddsOneRemoved(P, Add::X2, &kAlt);
      return;
    case 42:
    case 43: {
      Session S(P, false);
      S.Open(&kAlt);
      S.LoopAttributes(Add::X2, SSIB_FLAG_JOB_ID);
      if (Test == 43) S.Sweep();
      S.Flush(&kAlt);
      return;
    }
    case 46:
      OneJob(P, Add::X2, &kAlt);
      return;
    default: {
      Session S(P, false);
      S.Open();
      S.Flush();
      return;
    }
  }
}

}  // namespace

EFI_STATUS sendjobvaultCommand(ZYN_SSIB_PROTOCOL* Protocol, UINT32 TestId) {
  // Protocol must be non-null, since its Revision is read before the run; FindService ensures this
  // for the ssib command.
  Trace(u"%a: Entering jobvault Session with version %d: \n", "sendjobvaultCommand",
        Protocol->Revision);
  // The start and end times bracket only RunTest.
  EFI_TIME Start = Now();
  RunTest(Protocol, TestId);
  EFI_TIME End = Now();
  Trace(u"%a: Back from jobvault Session: %r\n", "sendjobvaultCommand", EFI_SUCCESS);
  TraceTimes(Start, End);
  // The result is always success, whatever the calls returned. Failures show only through a
  // reported Session's prints.
  return EFI_SUCCESS;
}

}  // namespace queueprobe
