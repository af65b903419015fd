// The bond command (issue and query), the journal event document and the
// shell-command runner.
#include <gtest/gtest.h>

#include <functional>

#include "tests/bond/bond_fixture.h"

namespace bondtest {
namespace {

// One row of the bond command table: which call to make, whether a controller is started, the
// fault to arm, then the status, state byte, sent flag, bond send count and console text the row
// expects.
struct BondCase {
  const char* Name;
  bool Issue;  // IssueBond(0); else CheckForBond
  // False skips StartBond, so no controller runs; those rows expect nothing sent and State left as
  // seeded.
  bool Transport;
  std::function<void(BondTest&)> Setup;
  EFI_STATUS Status;
  // Rows whose call never reaches the controller expect this seed back unchanged.
  UINT8 State;  // starts at 2
  bool Sent;
  // A timeout row expects 11 sends, which the loop checks as ten one-second gaps of virtual time.
  size_t Sends;
  std::string Printed;
};

TEST_F(BondTest, BondCommandCases) {
  using sim::CommandMatch;
  using sim::Fault;
  // Setup for rows that arm no fault.
  auto None = [](BondTest&) {};
  const BondCase Cases[] = {
      {"issue, bonded", true, true, None, EFI_SUCCESS, 0, true, 1, ""},
      {"issue, controller never answers", true, true,
       [](BondTest& T) { T.Controller->FailFrom(CommandMatch::Bond(), 1, Fault::Timeout()); },
       EFI_TIMEOUT, 1, true, 11, "SendIpmiCommand (no response) Status: 0x12\n"},
      {"issue, completion code", true, true,
       [](BondTest& T) {
         // The expected State of 0xC1 shows that the completion code itself comes back through the
         // state out-parameter.
         T.Controller->FailNext(CommandMatch::Bond(), 1, Fault::CompletionCode(0xC1));
       },
       EFI_DEVICE_ERROR, 0xC1, true, 1,
       "SendIpmiCommand error completion code: 0xC1\nSendIpmiCommand EFI Status: 0x7\n"},
      {"issue, answer without the state byte", true, true,
       [](BondTest& T) { T.Controller->FailNext(CommandMatch::Bond(), 1, Fault::ShortReply(0)); },
       EFI_DEVICE_ERROR, 1, true, 1, "SendIpmiCommand (no response) Status: 0x7\n"},
      {"issue, no transport", true, false, None, EFI_SUCCESS, 2, false, 0, ""},
      {"issue, transport check fails", true, true,
       [](BondTest& T) { T.Controller->FailBmcStatusNext(1, EFI_DEVICE_ERROR); }, EFI_DEVICE_ERROR,
       2, false, 0, "BStatus Before IssueBond: 0x7\n"},
      {"issue, busy counter cannot be raised", true, true, [](BondTest& T) { T.EraseVolatile(); },
       EFI_NOT_FOUND, 2, false, 0,
       "Getting PROVISIONING_ENV_VOLATILE_VAR failed E\nSetBusy failed, Status = 0xE\n"},
      {"query, not bonded", false, true, None, EFI_SUCCESS, 1, true, 1, ""},
      {"query, no reply", false, true,
       [](BondTest& T) { T.Controller->FailFrom(CommandMatch::Bond(), 1, Fault::Timeout()); },
       EFI_TIMEOUT, 2, true, 11, "SendIpmiCommand (no response) Status: 0x12\n"},
      {"query, command unsupported", false, true,
       [](BondTest& T) {
         // A status-only fault: the query returns that status and leaves State at its seed of 2.
         T.Controller->FailNext(CommandMatch::Bond(), 1, Fault::WithStatus(EFI_UNSUPPORTED));
       },
       EFI_UNSUPPORTED, 2, true, 1, "SendIpmiCommand (no response) Status: 0x3\n"},
      {"query, no transport", false, false, None, EFI_SUCCESS, 2, false, 0, ""},
      {"query, transport check fails", false, true,
       [](BondTest& T) { T.Controller->FailBmcStatusNext(1, EFI_NOT_READY); }, EFI_NOT_READY, 2,
       false, 0, "BStatus Before CheckForBond: 0x6\n"},
  };
  for (const BondCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Each row resets the volatile variable to 40 zero bytes, so nothing an earlier row wrote
    // carries over.
    PutVolatile(std::vector<UINT8>(40, 0));
    if (C.Transport) StartBond();
    C.Setup(*this);
    ClearConsole();
    // Virtual time before the call; the difference afterwards measures the retry spacing.
    const UINT64 Before = Now();
    UINT8 State = 2;
    // Sent starts TRUE so that rows expecting false prove IssueBond cleared it.
    BOOLEAN Sent = TRUE;
    if (C.Issue) {
      EXPECT_EQ(IssueBond(TOLVA_VALIDATION_SUCCESS, &State, &Sent), C.Status);
      EXPECT_EQ(bool(Sent), C.Sent);
    } else {
      EXPECT_EQ(CheckForBond(&State), C.Status);
    }
    EXPECT_EQ(State, C.State);
    EXPECT_EQ(Out(), Crlf(C.Printed));
    if (C.Transport) {
      auto Sends = BondCommands();
      EXPECT_EQ(Sends.size(), C.Sends);
      if (!Sends.empty()) {
        // Issue requests carry two bytes and queries one; only the first send's bytes are checked,
        // and retries are only counted.
        const std::vector<UINT8> Request =
            C.Issue ? std::vector<UINT8>{1, 0} : std::vector<UINT8>{0};
        EXPECT_EQ(Sends[0].Request, Request);
        EXPECT_EQ(Sends[0].Room, 20);
      }
      // The retries are a second apart, on virtual time.
      if (C.Sends > 1) {
        // For example, 11 sends must take exactly 10 × kSecondNs, with no other waits.
        EXPECT_EQ(Now() - Before, (C.Sends - 1) * kSecondNs);
      }
      // Only the row that erased the volatile variable expects 0xEE; every other row expects the
      // counter back at 0 after the call.
      EXPECT_EQ(BusyCounter(), C.Status == EFI_NOT_FOUND ? 0xEE : 0);
    }
    // Dropping the controller and clearing gKWTP lets the next row, including the no-transport
    // rows, start without a transport.
    Controller.reset();
    gKWTP = nullptr;
  }
}

// The event element is formatted into a buffer made for it: a message of any
// length is written whole.
TEST_F(BondTest, JournalEventOfAnyLengthIsWrittenWhole) {
  StartBond();
  // Lengths 0, 29, 300 and 9000 cover the empty message and ones far longer than a small fixed
  // buffer.
  const std::string Messages[] = {"", "Pylon Sprig Upgrade - Success", std::string(300, 'x'),
                                  std::string(9000, 'm')};
  for (const std::string& Message : Messages) {
    SCOPED_TRACE(Message.size());
    size_t Before = Events().size();
    EXPECT_EQ(RecordEventInJrn(reinterpret_cast<const CHAR8*>(Message.c_str()), 2), EFI_SUCCESS);
    ASSERT_EQ(Events().size(), Before + 1);
    // The message must appear verbatim between "<Message> \n" and " \n</Message>", with severity
    // 2.
    EXPECT_EQ(Events().back(), EventDocument(Message, 2));
  }
  // Each event ran inside its own session, ended afterwards.
  EXPECT_EQ(Controller->Commands(sim::CommandMatch::Partition(0)).size(), 4u);
  // Four messages give four of each, one pair per event.
  EXPECT_EQ(Controller->Commands(sim::CommandMatch::Partition(1)).size(), 4u);
  EXPECT_FALSE(Controller->SessionOpen());
  // No timer may stay armed once the last session has ended.
  EXPECT_EQ(Sim.Events().ArmedTimerCount(), 0u);
}

// A tick while the journal update is in flight (its status polls hold the
// busy counter) sends nothing; the ticks before and after keep the session.
TEST_F(BondTest, KeepAliveStaysQuietDuringTheJournalUpdate) {
  StartBond();
  // Holds the journal update back for eight seconds of virtual time, so its status polls last long
  // enough for a keep-alive tick to fall among them.
  Controller->SetDeferral(sim::Operation::JournalUpdate, {8 * kSecondNs, EFI_TIMEOUT});
  ASSERT_EQ(RecordEventInJrn(reinterpret_cast<const CHAR8*>("Pylon Sprig Upgrade - Failed"), 1),
            EFI_SUCCESS);
  auto Updates = Controller->Commands(sim::CommandMatch::Journal(1));
  // Journal(1) is the update and Journal(21) its polls; the quiet window runs from the update's
  // send to the last poll.
  auto Polls = Controller->Commands(sim::CommandMatch::Journal(21));
  ASSERT_EQ(Updates.size(), 1u);
  ASSERT_FALSE(Polls.empty());
  const UINT64 From = Updates[0].AtNs;
  const UINT64 To = Polls.back().AtNs;
  ASSERT_GE(To - From, 5 * kSecondNs);  // at least one tick fell inside
  for (const auto& K : KeepAlives()) {
    // Every keep-alive must fall outside the window, whose ends are both inclusive.
    EXPECT_FALSE(K.AtNs >= From && K.AtNs <= To) << K.AtNs;
  }
  // The held-back update still ends with the event recorded at severity 1.
  EXPECT_EQ(Events().back(), EventDocument("Pylon Sprig Upgrade - Failed", 1));
}

// No StartBond here, so no controller or transport exists.
TEST_F(BondTest, JournalEventFailuresAreReported) {
  // No transport: the session begins (fixed handle), the journal exchange
  // finds no partition, and the session still ends.
  EXPECT_NE(RecordEventInJrn(reinterpret_cast<const CHAR8*>("m"), 1), EFI_SUCCESS);
  // The error is searched for rather than compared, because other lines may be printed around it.
  EXPECT_NE(Err().find(Crlf("Error in JRN_Update_Current_Records()\n")), std::string::npos);
  // Bytes 138 and 139 of the environment variable must read 0, 0.
  EXPECT_EQ(Handle(), (std::vector<UINT8>{0, 0}));
  EXPECT_EQ(Sim.Events().ArmedTimerCount(), 0u);

  // No RAM disk: the document cannot be written.
  ClearConsole();
  // Unmapping ramfs leaves no place to write input.xml.
  ASSERT_EQ(Sim.Shell().Execute(u"map -d ramfs:"), EFI_SUCCESS);
  EXPECT_EQ(RecordEventInJrn(reinterpret_cast<const CHAR8*>("m"), 1), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Err(), Crlf("Error in opening input.xml File in ramfs for event update \n"));
}

TEST_F(BondTest, ShellCommandRunnerOnEachShell) {
  struct Case {
    sim::ShellServices Services;
    EFI_STATUS Status;
    std::string Printed;
    bool Set;
  };
  // Both shells with services run the command and set BOND_STATUS; with None the runner returns
  // EFI_ABORTED, prints status E and sets nothing.
  const Case Cases[] = {
      {sim::ShellServices::Environment, EFI_SUCCESS,
       "About to execute the following command set -v BOND_STATUS TRUE\n"
       "Executed command - Status = 0\n",
       true},
      {sim::ShellServices::UefiShell, EFI_SUCCESS,
       "About to execute the following command set -v BOND_STATUS TRUE\n"
       "Executed command - Status = 0\n",
       true},
      {sim::ShellServices::None, EFI_ABORTED,
       "Aborting the execution of the SHELL Command set -v BOND_STATUS TRUE, Status = E\n", false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(int(C.Services));
    // Deleting BOND_STATUS first means the Set check sees only this row's run.
    Sim.Shell().DeleteVariable(u"BOND_STATUS");
    Sim.Shell().SetServices(C.Services);
    ClearConsole();
    EXPECT_EQ(ExecuteShellCommand(Sim.Images().FirmwareImage(), u"set -v BOND_STATUS TRUE", FALSE),
              C.Status);
    EXPECT_EQ(Out(), Crlf(C.Printed));
    EXPECT_EQ(BondStatus(), C.Set ? "TRUE" : "<unset>");
  }
  // Environment services are put back, as the first row uses them.
  Sim.Shell().SetServices(sim::ShellServices::Environment);
}

}  // namespace
}  // namespace bondtest
