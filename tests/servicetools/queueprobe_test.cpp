// queueprobe through the shell: its command line (which service, which
// test, which refusal) and each run's calls and messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "tests/servicetools/servicetools_fixture.h"

namespace servicetools {
namespace {

using Setup = std::function<void(ServiceToolsTest&)>;

// One command line with the status it must return, the texts Out() must hold in order (checked
// through InOrder), and how many calls the job queue recorded. When Silent is set, Out() must be
// empty and Printed is not looked at.
struct LineCase {
  const char* Line;
  EFI_STATUS Status;
  std::vector<std::string> Printed;  // each must appear, in this order
  // Compared with Queue->Calls.size() after the run. The list is cleared before each line, so this
  // counts only that line's calls.
  size_t QueueCalls;                 // calls the job queue got
  bool Silent = false;               // nothing printed at all
};

// Adds to the shared fixture a way to install the three services together and an ordered substring
// check over the captured output.
class QueueprobeTest : public ServiceToolsTest {
 public:
  // Installs the job queue, the journal service and the debug service, so the plain listing
  // reports one node of each. Cases that need a service missing, doubled or built from a config
  // install their own set instead.
  void AllServices() {
    AddQueue();
    AddJrn();
    AddDebug();
  }
  // Whether the texts appear in Out() in this order.
  ::testing::AssertionResult InOrder(const std::vector<std::string>& Texts) {
    // Out() is read once so that every search runs over the same text.
    std::string Text = Out();
    // Position in Text where the next search starts.
    size_t At = 0;
    for (const std::string& T : Texts) {
      size_t Found = Text.find(T, At);
      if (Found == std::string::npos) {
        // The failure carries the missing text and the whole output, so a failing case shows what
        // was printed.
        return ::testing::AssertionFailure() << "missing \"" << T << "\" in:\n" << Text;
      }
      // Moving past the end of the match makes a later text start after the earlier one ends. For
      // example, {"ab", "b"} against "ab" fails, because the search for "b" starts at 2.
      At = Found + T.size();
    }
    // An empty list passes at once.
    return ::testing::AssertionSuccess();
  }
};

// The lines run in turn against the same services. Only the queue's call list is cleared between
// lines, so any other service state one line leaves is seen by the next.
TEST_F(QueueprobeTest, CommandLines) {
  // A few lines show the rules. A bare command word without a test is refused silently, and the
  // reason is printed only under -v. "ssib TEST=6" makes 3 queue calls while "SSIB test=6" makes
  // none. A usage request such as test=10 makes no queue calls.
  const LineCase Cases[] = {
      {"queueprobe.efi",
       EFI_SUCCESS,
       {"Found 1 ZYN Ssib nodes\nZYN Ssib Handles: ", "Found 1 JRN Protocol nodes\n",
        "Norv JRN Access Handles: ", "Found 1 Debug Protocol nodes\n",
        "Norv Debug Protocol Handles: "},
       0},
      {"queueprobe.efi -v",
       EFI_SUCCESS,
       {"ListMgmtHandles: Entering GetSsibHandles: \n", "Found 1 ZYN Ssib nodes\n",
        "queueprobeMain: Back from ShellCloseHandleEnumerator: \n"},
       0},
      {"queueprobe.efi -b -v",
       EFI_SUCCESS,
       {"ListMgmtHandles: Back from GetDbgHandles: Success\n"},
       0},
      {"queueprobe.efi hello", EFI_SUCCESS, {}, 0, true},
      {"queueprobe.efi ssib", EFI_INVALID_PARAMETER, {}, 0, true},
      {"queueprobe.efi -v ssib", EFI_INVALID_PARAMETER, {"Not enough parameters!\n"}, 0},
      // Option prefixes ignore case; the command word must be exact to be
      // selected.
      {"queueprobe.efi ssib TEST=6", EFI_SUCCESS, {}, 3, true},
      {"queueprobe.efi SSIB test=6", EFI_SUCCESS, {}, 0, true},
      {"queueprobe.efi ssib foo test=6", EFI_SUCCESS, {}, 3, true},
      {"queueprobe.efi -b ssib job=6", EFI_SUCCESS, {}, 3, true},
      {"queueprobe.efi -v ssib test=6 value=12",
       EFI_SUCCESS,
       {"GetSsibHandles: Entering LibLocateHandle: \n",
        "GetSsibHandles: Back from LibLocateHandle: Success\n",
        "GetSsibProtocolFromHandle: Back from BS->HandleProtocol: Success\n",
        "REVISION           = 4\n", "Command            = 0x70000001  (ssib)\n",
        "Test ID             = 6\n", "Value               = 12\n",
        "sendjobvaultCommand: Entering jobvault Session with version 4: \n",
        "sendjobvaultCommand: Back from jobvault Session: Success\n", "Start Time is ",
        "End Time is   ", "queueprobeMain: Entering ShellCloseHandleEnumerator: \n"},
       3},
      {"queueprobe.efi ssib test=10",
       EFI_SUCCESS,
       {"queueprobe ssib test usage:\n", "  test=41-46:  jobs tests\n"},
       0},
      // The first word after the switches runs, whatever command word came
      // last, and gets its own service.
      {"queueprobe.efi jrn ssib test=8", EFI_SUCCESS, {"Unimplemented.\n"}, 0},
      {"queueprobe.efi -v jrn test=2 hexvalue=1F",
       EFI_SUCCESS,
       {"Command            = 0x70000002  (jrn)\n", "Test ID            = 2\n",
        "Value              = 31\n",
        "sendJRNWriteInventory: Entering JRN Access Session with version 2: \n"},
       0},
      {"queueprobe.efi jrn query=events", EFI_SUCCESS, {"Query Events\n"}, 0},
      {"queueprobe.efi jrn QUERY=inventory", EFI_SUCCESS, {"Query Inventory\n"}, 0},
      // An unknown query word sets the flags and leaves test 0: nothing runs.
      {"queueprobe.efi jrn query=logs", EFI_SUCCESS, {"Unknown query option=logs.\n"}, 0},
      {"queueprobe.efi jrn test=0",
       EFI_SUCCESS,
       {"queueprobe jrn test usage:\n", "  test=22:  JRN RetrieveInventoryLogV1 \n"},
       0},
      {"queueprobe.efi dbg test=0",
       EFI_SUCCESS,
       {"queueprobe dbg test usage:\n", "  test=3:  SetLevel \n"},
       0},
      {"queueprobe.efi dbg test=1",
       EFI_SUCCESS,
       {"DebugProtocol says level = 0x8000000 or 134217728\n"},
       0},
      {"queueprobe.efi dbg test=3 hexvalue=800000",
       EFI_SUCCESS,
       {"Debug level = 0x800000 or 8388608\n"},
       0},
      {"queueprobe.efi dbg test=3 value=2048", EFI_SUCCESS, {"Debug level = 0x800 or 2048\n"}, 0},
      {"queueprobe.efi dbg test=7", EFI_SUCCESS, {"Unimplemented.\n"}, 0},
      {"queueprobe.efi -?",
       EFI_SUCCESS,
       {"ZYN Interface Application for ZYN SSIB Version 4\n\n",
        "                          ssib  Test ZYNssib (ssib test=10 for more info)\n",
        "                     hexvalue=  queueprobe Input Value number\n",
        "      events inventory \n", "   ***testid value is an unsigned 32-bit integer\n"},
       0},
  };
  // Added once before the loop, so "dbg test=1" reports the level that was set before the later
  // test=3 lines change it.
  AllServices();
  for (const LineCase& C : Cases) {
    SCOPED_TRACE(C.Line);
    // Cleared before each run so that QueueCalls counts only this line.
    Queue->Calls.clear();
    EXPECT_EQ(Run(C.Line), C.Status);
    // Silent lines must print nothing at all, which is stricter than an empty Printed list (that
    // list always passes InOrder).
    if (C.Silent) {
      EXPECT_EQ(Out(), "");
    } else {
      EXPECT_TRUE(InOrder(C.Printed));
    }
    EXPECT_EQ(Queue->Calls.size(), C.QueueCalls);
  }
}

// Checks the debug service's own state rather than the output alone. The level is stored, the
// sample record is logged, and a refused level leaves the stored level as it was.
TEST_F(QueueprobeTest, DebugRunsReachTheService) {
  AllServices();
  EXPECT_EQ(Run("queueprobe.efi dbg test=3 hexvalue=800000"), EFI_SUCCESS);
  // hexvalue is read as hex, so "800000" gives 0x00800000.
  EXPECT_EQ(Debug->Level(), 0x00800000u);
  EXPECT_EQ(Run("queueprobe.efi dbg test=2"), EFI_SUCCESS);
  // ASSERT stops the test before Records()[0] is read from an empty list.
  ASSERT_EQ(Debug->Records().size(), 1u);
  EXPECT_EQ(Debug->Records()[0].Level, NORV_LOG_WARNING);
  EXPECT_EQ(Debug->Records()[0].Module, "sendDebugCommand");
  EXPECT_EQ(Debug->Records()[0].Text, u"Sample output");
  // A refused level is traced and the run still succeeds.
  Debug->FailNext(sim::DebugService::Op::SetLogLevel, EFI_DEVICE_ERROR);
  // FailNext makes only the next SetLogLevel call fail with EFI_DEVICE_ERROR. The -v trace prints
  // 7, that status's error number, and the tool still returns success.
  EXPECT_EQ(Run("queueprobe.efi -v dbg test=3 value=1"), EFI_SUCCESS);
  EXPECT_TRUE(InOrder({"PrintError: Status = 7 \n", "Back from Norv Debug Session: Success\n"}));
  // When the set fails, the success line giving the new level is not printed.
  EXPECT_EQ(Out().find("Debug level ="), std::string::npos);
  // The level is still the one the first run set, so the refused call changed nothing.
  EXPECT_EQ(Debug->Level(), 0x00800000u);
}

// A number option whose text is not wholly a 32-bit number is refused with
// the usage text; nothing runs (the text would otherwise have given another
// test or value: "hexvalue=zzzz" was 0, 23 digits the top value).
TEST_F(QueueprobeTest, NumbersThatAreNotWholeAreRefused) {
  // One set of options after "-v dbg", whether the tool refuses it, and the level test 3 must
  // leave when it does not.
  struct Case {
    const char* Options;
    bool Refused;
    UINT32 Level;  // the level test 3 set (when not refused)
  };
  // The bounds are exact. 4294967295 (2^32-1) and hexvalue=ffffffff are accepted, while one more,
  // 4294967296 or hexvalue=100000000, is refused. A 0x prefix is accepted only with digits after
  // it. Signs, trailing letters and empty text are refused, and test= and job= are checked the
  // same way as value=.
  const Case Cases[] = {
      {"test=3 value=", true, 0},
      {"test=3 value=-5", true, 0},
      {"test=3 value=+5", true, 0},
      {"test=3 value=12abc", true, 0},
      {"test=3 value=4294967296", true, 0},
      {"test=3 value=99999999999999999999999", true, 0},
      {"test=3 hexvalue=zzzz", true, 0},
      {"test=3 hexvalue=", true, 0},
      {"test=3 hexvalue=0x", true, 0},
      {"test=3 hexvalue=100000000", true, 0},
      {"test=3x value=5", true, 0},
      {"test= value=5", true, 0},
      {"job=-3 value=5", true, 0},
      {"test=99999999999999999999999 value=5", true, 0},
      {"test=3 value=4294967295", false, 0xFFFFFFFF},
      {"test=3 hexvalue=ffffffff", false, 0xFFFFFFFF},
      {"test=3 hexvalue=0x800", false, 0x800},
      {"job=3 value=0", false, 0},
  };
  AllServices();
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Options);
    // Each case starts from 0x123, so a refused case that still reads 0x123 shows SetLogLevel was
    // never reached.
    Debug->SetLevel(0x123);
    // -v is given so that the refusal prints its usage text and the closing trace.
    EFI_STATUS Status = Run(std::string("queueprobe.efi -v dbg ") + C.Options);
    if (C.Refused) {
      EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
      // The closing enumerator trace after the usage text shows the tool still closes its handle
      // enumerator when it refuses.
      EXPECT_TRUE(
          InOrder({"Invalid parameter ", "ZYN Interface Application for ZYN SSIB Version 4\n\n",
                   "   ***testid value is an unsigned 32-bit integer\n",
                   "queueprobeMain: Back from ShellCloseHandleEnumerator: \n"}));
      EXPECT_EQ(Out().find("Norv Debug Session"), std::string::npos);
      EXPECT_EQ(Debug->Level(), 0x123u);
    } else {
      EXPECT_EQ(Status, EFI_SUCCESS);
      // "job=3 value=0" sets level 0, showing job= selects the test just as test= does.
      EXPECT_EQ(Debug->Level(), C.Level);
    }
  }
}

// Services that cannot be used end the tool before any test runs: their
// traces stay, and the status says why.
struct RefusalCase {
  const char* Name;
  // Installs this case's services on the fixture. An empty lambda leaves the service absent.
  Setup Prepare;
  const char* Line;
  EFI_STATUS Status;
  const char* Trace;
};

// Each case runs twice, with -v and without it, and Prepare builds the services afresh before each
// run.
TEST_F(QueueprobeTest, ServiceRefusals) {
  // An absent service and two journal instances both end with EFI_LOAD_ERROR. A version-1 journal
  // table gives EFI_UNSUPPORTED, and a table with a NULL write member gives EFI_NOT_FOUND.
  const RefusalCase Cases[] = {
      {"no job queue", [](ServiceToolsTest&) {}, "queueprobe.efi -v ssib test=6", EFI_LOAD_ERROR,
       "More than 1 ZYN SSIB protocol!\n"},
      {"two journal services",
       [](ServiceToolsTest& T) {
         T.AddJrn();
         // Two journal instances make the lookup find more than one.
         T.AddSecondJrn();
       },
       "queueprobe.efi -v jrn test=4", EFI_LOAD_ERROR, "More than 1 JRN Access protocol!\n"},
      {"no debug service", [](ServiceToolsTest&) {}, "queueprobe.efi -v dbg test=1", EFI_LOAD_ERROR,
       "More than 1 Norv Debug protocol!\n"},
      {"obsolete journal table",
       [](ServiceToolsTest& T) {
         sim::JrnAccessConfig C;
         // Version 1 is refused as obsolete, with the value printed.
         C.Version = 1;
         T.AddJrn(C);
       },
       "queueprobe.efi -v jrn test=4", EFI_UNSUPPORTED,
       "Call succeeded but version is OBSOLETE!  (value=1).\n"},
      {"journal table without its write member",
       [](ServiceToolsTest& T) {
         sim::JrnAccessConfig C;
         // The table is installed but its write member is NULL, which the tool checks when it
         // finds the service.
         C.NullWriteMember = true;
         T.AddJrn(C);
       },
       "queueprobe.efi -v jrn test=4", EFI_NOT_FOUND, "Call succeeded but protocol is NULL!\n"},
  };
  for (const RefusalCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    C.Prepare(*this);
    EXPECT_EQ(Run(C.Line), C.Status);
    // The trace must come before the closing enumerator trace, so the tool still closes the
    // enumerator after refusing.
    EXPECT_TRUE(InOrder({C.Trace, "queueprobeMain: Back from ShellCloseHandleEnumerator: \n"}));
    // Jrn is set only when Prepare added a journal. Its empty call list shows no member was called
    // before the refusal.
    if (Jrn) {
      EXPECT_TRUE(Jrn->Calls().empty());
    }
    // Both journal pointers are reset so that the second Prepare starts with no journal instance.
    Jrn.reset();
    Jrn2.reset();
    // Without -v the refusal is silent.
    std::string Quiet = C.Line;
    // Every Line holds " -v", so find does not return npos here. For example, "queueprobe.efi -v
    // jrn test=4" becomes "queueprobe.efi jrn test=4".
    Quiet.erase(Quiet.find(" -v"), 3);
    C.Prepare(*this);
    EXPECT_EQ(Run(Quiet), C.Status);
    EXPECT_EQ(Out(), "");
    // Nothing is left installed for the next case.
    Jrn.reset();
    Jrn2.reset();
  }
}

// A table without a member a run needs: the run reports it as the member
// failing with EFI_UNSUPPORTED (or the service is refused when it lacks a
// member the tool checks when finding it); nothing is called through NULL.
TEST_F(QueueprobeTest, MissingMembersAreNotCalled) {
  struct Case {
    const char* Name;
    std::function<void(ServiceToolsTest&)> Prepare;
    const char* Line;
    EFI_STATUS Status;
    const char* Printed;
  };
  // Shadows the fixture's Jrn member, which is why the loop writes this->Jrn. It returns a Prepare
  // that installs a journal table lacking the one member named.
  auto Jrn = [](sim::JrnOp Missing) {
    return [Missing](ServiceToolsTest& T) {
      sim::JrnAccessConfig C;
      C.Missing = {Missing};
      T.AddJrn(C);
    };
  };
  // Returns a Prepare that installs a debug table lacking the one member named.
  auto Dbg = [](sim::DebugMember Missing) {
    return [Missing](ServiceToolsTest& T) {
      sim::DebugServiceConfig C;
      C.Missing = {Missing};
      T.AddDebug(C);
    };
  };
  // A member used only by the run shows as status 3, EFI_UNSUPPORTED's error number, and the run
  // still succeeds. The journal list write and the debug log and level-read members are checked
  // when the service is found, so their absence is refused with EFI_NOT_FOUND.
  const Case Cases[] = {
      {"journal queue write", Jrn(sim::JrnOp::WriteQueue), "queueprobe.efi jrn test=14",
       EFI_SUCCESS, "WriteToInventoryLogFromQV1 returns status = 3"},
      {"journal event log", Jrn(sim::JrnOp::RetrieveEvents), "queueprobe.efi jrn query=events",
       EFI_SUCCESS, "Query Events\nRetrieveEventLogV1 returns status = 3"},
      {"journal inventory log", Jrn(sim::JrnOp::RetrieveInventory), "queueprobe.efi jrn test=22",
       EFI_SUCCESS, "Query Inventory\nRetrieveInventoryLogV1 returns status = 3"},
      {"journal list write", Jrn(sim::JrnOp::WriteList), "queueprobe.efi -v jrn test=4",
       EFI_NOT_FOUND, "Call succeeded but protocol is NULL!\n"},
      {"debug level set", Dbg(sim::DebugMember::SetLogLevel),
       "queueprobe.efi -v dbg test=3 value=1", EFI_SUCCESS, "PrintError: Status = 3 \n"},
      {"debug log", Dbg(sim::DebugMember::Log), "queueprobe.efi -v dbg test=2", EFI_NOT_FOUND,
       "Call succeeded but protocol is NULL!\n"},
      {"debug level read", Dbg(sim::DebugMember::GetLogLevel), "queueprobe.efi -v dbg test=1",
       EFI_NOT_FOUND, "Call succeeded but protocol is NULL!\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    C.Prepare(*this);
    EXPECT_EQ(Run(C.Line), C.Status);
    EXPECT_NE(Out().find(C.Printed), std::string::npos) << Out();
    // this-> reaches the fixture member past the local lambda of the same name.
    if (this->Jrn) {
      EXPECT_TRUE(this->Jrn->Calls().empty());
    }
    if (Debug) {
      // The level still equals NORV_LOG_WARNING and no record exists, so no call changed the debug
      // service.
      EXPECT_EQ(Debug->Level(), UINT32(NORV_LOG_WARNING));
      EXPECT_TRUE(Debug->Records().empty());
    }
    // Reset after each case so that the next Prepare installs the only instance.
    this->Jrn.reset();
    Debug.reset();
  }
}

// A version-1 journal is still counted in the listing, but its handle line reports it as too old.
// With only a journal added, the queue and debug counts are 0.
TEST_F(QueueprobeTest, ListingSkipsUnusableInstances) {
  sim::JrnAccessConfig Old;
  Old.Version = 1;
  AddJrn(Old);
  EXPECT_EQ(Run("queueprobe.efi -v"), EFI_SUCCESS);
  EXPECT_TRUE(InOrder({"Found 0 ZYN Ssib nodes\n", "Found 1 JRN Protocol nodes\n",
                       "Norv JRN Access Handles: Call succeeded but JRN Access Protocol version "
                       "is too old! (version=1)\n\n",
                       "Found 0 Debug Protocol nodes\n"}));
}

// ---- Job queue runs ---------------------------------------------------------

std::vector<std::string> RunSsib(QueueprobeTest& T, int Test) {
  // Clears the record first so that the returned copy holds only this run's calls. The EXPECT
  // marks the calling test failed without stopping it.
  T.Queue->Calls.clear();
  EXPECT_EQ(T.Run("queueprobe.efi ssib test=" + std::to_string(Test)), EFI_SUCCESS);
  return T.Queue->Calls;
}

// compare(0, Prefix.size(), Prefix) == 0 is a starts-with test. A call shorter than the prefix
// compares unequal and is not counted.
size_t Count(const std::vector<std::string>& Calls, const std::string& Prefix) {
  return size_t(std::count_if(Calls.begin(), Calls.end(), [&](const std::string& C) {
    return C.compare(0, Prefix.size(), Prefix) == 0;
  }));
}

// Test 0 and test 41 make the same four adds, one remove and one further add, through the plain
// and the extended members. Each sequence is compared whole, order included.
TEST_F(QueueprobeTest, JobQueueTestZeroSequence) {
  AddQueue();
  EXPECT_EQ(RunSsib(*this, 0),
            (std::vector<std::string>{"Open", "Add 1 5 0/0/0/0/0 \"echo HelloWorld\"",
                                      "Add 1 5 0/0/0/0/0 \"echo GoodbyeWorld\"", "Rmv 0x1DC01",
                                      "Add 1 5 0/0/0/0/0 \"echo Hello Again\"",
                                      "Add 2 5 0/0/0/0/0 \"echo Reboot Needed\"", "Flush"}));
  EXPECT_EQ(RunSsib(*this, 41),
            (std::vector<std::string>{"XOpen TOL001 Tools/AltMain.ssib",
                                      "X2Add 1 5 0/0/0/0/0 00000001 0x20 \"echo HelloWorld\"",
                                      "X2Add 1 5 0/0/0/0/0 00000001 0x20 \"echo GoodbyeWorld\"",
                                      "Rmv 0x6DC01",
                                      "X2Add 1 5 0/0/0/0/0 00000001 0x20 \"echo Hello Again\"",
                                      "X2Add 2 5 2/1/3/4/5 00000001 0x1F \"echo Reboot Needed\"",
                                      "XFlush TOL001 Tools/AltMain.ssib"}));
}

struct SsibCase {
  int Test;
  const char* Open;   // the first call
  const char* Flush;  // the last call
  // Compared with the sum of "Add ", "XAdd " and "X2Add " calls.
  size_t Adds;        // calls of any add member
  size_t Removes;
  // Each must appear somewhere among the calls, in any order.
  std::vector<std::string> Also;  // calls that must be among them
};

// The cases share one queue, but RunSsib clears its record, so each case sees only its own calls.
TEST_F(QueueprobeTest, JobQueueTests) {
  const SsibCase Cases[] = {
      {1, "Open", "Flush", 101, 0, {"Add 1 5 0/0/0/0/99 \"echo Hello\""}},
      {2, "Open", "Flush", 101, 75, {"Add 1 5 0/0/0/0/0 \"echo Hello again\""}},
      {3, "Open", "Flush", 101, 0, {"Purge 1", "Add 1 5 0/0/0/0/7 \"echo Hello Test3\""}},
      {4, "Open", "Flush", 0, 0, {}},
      {5,
       "Open",
       "Flush",
       3,
       0,
       {"Add 1 13 0/1/0/0/0 \"arrayflash.efi /u frmw:\\12436\\12436.xml out.xml\"",
        "Add 2 9 0/1/0/0/0 \"zynexecute check action=reset direction=from db=c target=all\""}},
      {6, "Open", "Flush", 1, 0, {"Add 1 5 0/0/0/0/0 \"echo HelloWorld\""}},
      {7, "Open", "Flush", 0, 0, {"Purge 5"}},
      {11, "Open", "Flush", 4, 1, {"XAdd 2 5 2/1/3/4/5 0x1F \"echo Reboot Needed\""}},
      {12,
       "Open",
       "Flush",
       101,
       0,
       {"XAdd 1 0 1/2/3/4/5 0x1 \"echo Hello\"", "XAdd 1 4 1/2/3/4/5 0x10 \"echo Hello\"",
        "XAdd 1 99 1/2/3/4/5 0x10 \"echo Hello\""}},
      {13, "Open", "Flush", 101, 75, {}},
      {16, "Open", "Flush", 1, 0, {"XAdd 1 25 0/0/0/0/0 0x0 \"echo HelloWorld\""}},
      {21, "XOpen TOL001 Tools/AltMain.ssib", "XFlush TOL001 Tools/AltMain.ssib", 4, 1, {}},
      {23, "XOpen TOL001 Tools/AltMain.ssib", "XFlush TOL001 Tools/AltMain.ssib", 101, 75, {}},
      {24, "XOpen TOL001 Tools/AltMain.ssib", "XFlush TOL001 Tools/AltMain.ssib", 0, 0, {}},
      {27,
       "XOpen TOL001 Tools/AltMain.ssib",
       "XFlush TOL001 Tools/AltMain.ssib",
       0,
       0,
       {"Purge 5"}},
      {32, "XOpen TOL002 talonprov.ssib", "XFlush TOL002 talonprov.ssib", 101, 0, {}},
      {36, "XOpen TOL002 talonprov.ssib", "XFlush TOL002 talonprov.ssib", 1, 0, {}},
      {35, "Open", "Flush", 0, 0, {}},
      {42,
       "XOpen TOL001 Tools/AltMain.ssib",
       "XFlush TOL001 Tools/AltMain.ssib",
       100,
       0,
       {"X2Add 1 3 1/2/3/4/5 00000001 0x28 \"echo Hello\""}},
      {43, "XOpen TOL001 Tools/AltMain.ssib", "XFlush TOL001 Tools/AltMain.ssib", 100, 75, {}},
      {46,
       "XOpen TOL001 Tools/AltMain.ssib",
       "XFlush TOL001 Tools/AltMain.ssib",
       1,
       0,
       {"X2Add 1 25 0/0/0/0/0 00000001 0x20 \"echo HelloWorld\""}},
      {99, "Open", "Flush", 0, 0, {}},
  };
  AddQueue();
  for (const SsibCase& C : Cases) {
    SCOPED_TRACE(C.Test);
    std::vector<std::string> Calls = RunSsib(*this, C.Test);
    // ASSERT, since front() and back() on an empty vector would be undefined.
    ASSERT_FALSE(Calls.empty());
    EXPECT_EQ(Calls.front(), C.Open);
    EXPECT_EQ(Calls.back(), C.Flush);
    // The prefixes end in a space, so "Add " does not also count "XAdd " or "X2Add " calls, and
    // the three counts add up without overlap.
    EXPECT_EQ(Count(Calls, "Add ") + Count(Calls, "XAdd ") + Count(Calls, "X2Add "), C.Adds);
    EXPECT_EQ(Count(Calls, "Rmv "), C.Removes);
    for (const std::string& Call : C.Also) {
      EXPECT_NE(std::find(Calls.begin(), Calls.end(), Call), Calls.end()) << Call;
    }
  }
}

// The removal sweep takes H[k], H[99-k] and H[k+33] for k = 0 to 24: the
// jobs H[25] to H[32] and H[58] to H[74] stay.
TEST_F(QueueprobeTest, RemovalSweepLeavesTheMiddleBands) {
  // The sweep is traced from its ends. k=0 removes H[0], H[99] and H[33]; k=24 removes H[24],
  // H[75] and H[57]. That makes three runs of 25 (0-24, 33-57, 75-99) and leaves 25-32 and 58-74.
  AddQueue();
  std::vector<std::string> Calls = RunSsib(*this, 2);
  std::set<UINT64> Removed;
  for (const std::string& C : Calls) {
    // rfind at position 0 is a starts-with test. stoull with base 16 reads a handle such as
    // "0x1DC01", including its 0x prefix.
    if (C.rfind("Rmv ", 0) == 0) Removed.insert(std::stoull(C.substr(4), nullptr, 16));
  }
  // 75 distinct handles also shows that no job was removed twice.
  ASSERT_EQ(Removed.size(), 75u);
  std::vector<int> Kept;
  for (int N = 0; N < 100; ++N) {
    // The recording queue numbers the looped adds 1 to 100 in queue 1.
    if (Removed.count(SsibJobHandle(1, UINT16(N + 1))) == 0) Kept.push_back(N);
  }
  std::vector<int> Expected;
  for (int N = 25; N <= 32; ++N) Expected.push_back(N);
  for (int N = 58; N <= 74; ++N) Expected.push_back(N);
  EXPECT_EQ(Kept, Expected);
}

TEST_F(QueueprobeTest, ReportedFailuresArePrinted) {
  AddQueue();
  // Every queue call now returns EFI_DEVICE_ERROR.
  Queue->Answer = EFI_DEVICE_ERROR;
  EXPECT_EQ(Run("queueprobe.efi ssib test=6"), EFI_SUCCESS);
  // Each failing call prints its status as 7 with no newline between messages, and the tool's own
  // status is still success.
  EXPECT_EQ(Out(),
            "OpenSSIB returns status = 7AddToQSSIB returns status = 7FlushSSIB returns status = 7");
  // Tests that report nothing stay silent.
  EXPECT_EQ(Run("queueprobe.efi ssib test=7"), EFI_SUCCESS);
  // Test 7's calls fail too, but it prints nothing.
  EXPECT_EQ(Out(), "");
}

// ---- Journal runs -----------------------------------------------------------

struct JrnCase {
  int Test;
  // Compared with Inventory().size() after the run. Tests 9 and 19 write 8 devices and mark one
  // removed, leaving 7.
  size_t Kept;  // devices the service keeps
  std::string Call;
  std::vector<std::string> Lines;  // inventory lines that must be kept
};

// R1 is reused with an application suffix for test 6. The service is not reset between cases, and
// each case's counts are read right after its own write.
TEST_F(QueueprobeTest, JournalInventories) {
  const std::string Bios = "component 159 \"Tessel System BIOS\" BIOS: BIOS 0.2.0";
  const std::string R1 =
      "pci 1E3A:0073 sub 1E3A:1F51 at 06:00.0 \"Tessel RC-755 Controller\": FRMW 6.0.1-0039";
  const JrnCase Cases[] = {
      {2, 1, "WriteToInventoryLogV1: 1 devices, 0 removed: Success", {Bios}},
      {3, 1, "WriteToInventoryLogV1: 1 devices, 0 removed: Success", {R1}},
      {4, 8, "WriteToInventoryLogV1: 8 devices, 0 removed: Success", {Bios, R1}},
      {5,
       9,
       "WriteToInventoryLogV1: 9 devices, 0 removed: Success",
       {"pci 1E3A:0079 sub 1E3A:1F51 at 08:00.0 \"Tessel RC-760 Controller\": FRMW 6.1.0-0084"}},
      {6,
       9,
       "WriteToInventoryLogV1: 9 devices, 0 removed: Success",
       {R1 + ", APP 5.0.1-0024",
        "pci 1E3A:0079 sub 1E3A:1F51 at 08:00.0 \"Tessel RC-760 Controller\": no applications"}},
      {7,
       9,
       "WriteToInventoryLogV1: 9 devices, 0 removed: Success",
       {"pci 1E3A:0073 sub 1E3A:1F51 at 06:00.0 \"Tessel RC-755 Controller\": no applications"}},
      {9,
       7,
       "WriteToInventoryLogV1: 8 devices, 1 removed: Success",
       {"component 25227 \"Tessel SX-9120 Disk\" at \"CtrlId 0 DeviceId 1\": FRMW S206"}},
      {14,
       8,
       "WriteToInventoryLogFromQV1: 8 devices, 0 removed: Success",
       {"component 13313 \"Tessel NX-5720 Adapter\" at \"BComFam\": FRMW 1.34"}},
      {19, 7, "WriteToInventoryLogFromQV1: 8 devices, 1 removed: Success", {Bios}},
  };
  AddJrn();
  for (const JrnCase& C : Cases) {
    SCOPED_TRACE(C.Test);
    EXPECT_EQ(Run("queueprobe.efi jrn test=" + std::to_string(C.Test)), EFI_SUCCESS);
    // A write that succeeds prints nothing.
    EXPECT_EQ(Out(), "");
    ASSERT_FALSE(Jrn->Calls().empty());
    // The last recorded call names the write member, the device count, the removed count and the
    // status.
    EXPECT_EQ(Jrn->Calls().back(), C.Call);
    EXPECT_EQ(Jrn->Inventory().size(), C.Kept);
    for (const std::string& Line : C.Lines) {
      EXPECT_NE(std::find(Jrn->Inventory().begin(), Jrn->Inventory().end(), Line),
                Jrn->Inventory().end())
          << Line;
    }
  }
  // The disk marked removed is the first disk.
  EXPECT_EQ(std::count_if(
                Jrn->Inventory().begin(), Jrn->Inventory().end(),
                [](const std::string& L) { return L.find("DeviceId 0\"") != std::string::npos; }),
            0);
}

// Write tests 1 and 11 pass a NULL list and an empty one. Status 2 is EFI_INVALID_PARAMETER's
// error number.
TEST_F(QueueprobeTest, JournalRefusalsAndQueries) {
  AddJrn();
  // A NULL list and an empty one are refused by the service; the run prints
  // the status and still succeeds.
  EXPECT_EQ(Run("queueprobe.efi jrn test=1"), EFI_SUCCESS);
  EXPECT_EQ(Out(), "WriteToInventoryLogV1 returns status = 2");
  EXPECT_EQ(Run("queueprobe.efi jrn test=11"), EFI_SUCCESS);
  EXPECT_EQ(Out(), "WriteToInventoryLogV1 returns status = 2");
  EXPECT_TRUE(Jrn->Inventory().empty());
  // The failure prints as 12, the hex of EFI_TIMEOUT's error number 18.
  Jrn->Fail(sim::JrnAccess::Op::RetrieveEvents, EFI_TIMEOUT);
  EXPECT_EQ(Run("queueprobe.efi jrn query=events"), EFI_SUCCESS);
  EXPECT_EQ(Out(), "Query Events\nRetrieveEventLogV1 returns status = 12");
  EXPECT_EQ(Run("queueprobe.efi jrn test=22"), EFI_SUCCESS);
  EXPECT_EQ(Out(), "Query Inventory\n");
  // The inventory query reached the service once, recorded as "inventory: 0".
  EXPECT_EQ(Jrn->Retrieved(), (std::vector<std::string>{"inventory: 0"}));
  // The query option with a write test's number runs nothing.
  EXPECT_EQ(Run("queueprobe.efi jrn test=4 query=logs"), EFI_SUCCESS);
  EXPECT_EQ(Out(), "Unknown query option=logs.\n");
  // Test 4 would write an inventory, so the empty inventory shows the unknown query word stopped
  // it.
  EXPECT_TRUE(Jrn->Inventory().empty());
}

}  // namespace
}  // namespace servicetools
