// vaultlift and bondprobe run through the shell as the environment's
// scripts run them: the bond wait, the journal event, the error code and
// BOND_STATUS.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "apps/vaultlift/vaultlift.h"
#include "tests/bond/bond_fixture.h"

namespace bondtest {
namespace {

using sim::CommandMatch;
using sim::Fault;

using vaultlift::kBondWaitRounds;
// Used as the controller's pending time, it is long enough that every round of any bounded bond
// wait in these tests still sees the bond pending.
constexpr UINT64 kForever = 1000000 * kSecondNs;

// One vaultlift run. Validation is the text put into TOLVA_VALIDATION_STATUS, and nullopt leaves
// it deleted. ControllerState and PendingNs go to StartBond. Setup runs after the controller
// exists and before the run. BondSends counts the bond commands. Value and Code are the expected
// BOND_STATUS and error code, and Printed is text that must appear on the console.
struct VaultCase {
  const char* Name;
  std::optional<std::u16string> Validation;
  bool Transport;
  UINT8 ControllerState;
  UINT64 PendingNs;
  std::function<void(BondTest&)> Setup;
  std::vector<UINT8> Reports;  // what the controller was told, in order
  size_t BondSends;
  std::string Value;
  UINT32 Code;
  std::string Printed;
};

TEST_F(BondTest, VaultliftFlows) {
  auto None = [](BondTest&) {};
  // One report of 0 per round: a SUCCESS validation is told as 0 in every round of a wait that
  // never leaves pending.
  const std::vector<UINT8> Pending(kBondWaitRounds, 0);
  // Reports follow the validation text: SUCCESS gives 0, WARNINGS gives 1, and anything else gives
  // 2, including lower-case or absent text. A bonded run expects Code 0 and every failure expects
  // 50. An empty Reports skips that comparison.
  const VaultCase Cases[] = {
      {"SUCCESS, bonded",
       u"SUCCESS",
       true,
       1,
       0,
       None,
       {0},
       1,
       "TRUE",
       0,
       "TOLVA Upgrade Success \n"},
      {"WARNINGS, bonded",
       u"WARNINGS",
       true,
       1,
       0,
       None,
       {1},
       1,
       "TRUE",
       0,
       "TOLVA Upgrade Success \n"},
      {"lower-case success counts as failed",
       u"success",
       true,
       1,
       0,
       None,
       {2},
       1,
       "FALSE",
       50,
       "TOLVA Upgrade Failed \n"},
      {"no validation status",
       std::nullopt,
       true,
       1,
       0,
       None,
       {2},
       1,
       "FALSE",
       50,
       "TOLVA Upgrade Failed \n"},
      {"pending, then bonded",
       u"SUCCESS",
       true,
       1,
       kSecondNs / 2,
       None,
       {0, 0},
       2,
       "TRUE",
       0,
       "TOLVA Upgrade Success \n"},
      {"bond never reached", u"SUCCESS", true, 1, kForever, None, Pending, kBondWaitRounds, "FALSE",
       50, "Bond state still pending after 120 rounds \nTOLVA Upgrade Failed \n"},
      {"controller times out",
       u"SUCCESS",
       true,
       1,
       0,
       [](BondTest& T) { T.Controller->FailFrom(CommandMatch::Bond(), 1, Fault::Timeout()); },
       {},
       11,
       "FALSE",
       50,
       "SendIpmiCommand (no response) Status: 0x12\nTOLVA Upgrade Failed \n"},
      {"no transport",
       u"SUCCESS",
       false,
       1,
       0,
       None,
       {},
       0,
       "FALSE",
       50,
       "TOLVA Upgrade Failed \n"},
      {"an earlier error code is replaced",
       u"SUCCESS",
       true,
       1,
       0,
       [](BondTest& T) {
         // The first bond command fails with 0xC1's sibling code 0xD5, and the record's bytes
         // 16–17 hold 3056 (0x0BF0, low byte first) before the run. The expected Code of 50 shows
         // that the run overwrites an error code left in the record.
         T.Controller->FailNext(CommandMatch::Bond(), 1, Fault::CompletionCode(0xD5));
         std::vector<UINT8> Bytes(40, 0);
         Bytes[16] = 0xF0;  // 3056
         Bytes[17] = 0x0B;
         T.PutVolatile(Bytes);
       },
       {},
       1,
       "FALSE",
       50,
       "TOLVA Upgrade Failed \n"},
  };
  // Each case starts from a 40-byte zeroed volatile record and with both shell variables deleted,
  // so nothing from the previous case's run is read back.
  for (const VaultCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    PutVolatile(std::vector<UINT8>(40, 0));
    Sim.Shell().DeleteVariable(u"TOLVA_VALIDATION_STATUS");
    Sim.Shell().DeleteVariable(u"BOND_STATUS");
    if (C.Validation) SetValidation(*C.Validation);
    if (C.Transport) StartBond(C.ControllerState, C.PendingNs);
    // Setup runs after StartBond so it can arm faults on Controller. Transport-less cases pass
    // None, which never touches the null Controller.
    C.Setup(*this);
    ClearConsole();
    // The shell reports EFI_SUCCESS for failed upgrades too; the outcome is judged only by
    // BOND_STATUS, the error code and the printed text.
    EXPECT_EQ(Sim.Shell().Execute(u"vaultlift.efi"), EFI_SUCCESS);
    EXPECT_TRUE(Printed(C.Printed)) << Out();
    // A failure's lines are each told at most once.
    for (const char* Line : {"completion code", "EFI Status", "(no response)"}) {
      // find and rfind agree only when the text occurs once or not at all (both npos).
      EXPECT_EQ(Out().find(Line), Out().rfind(Line)) << Line << "\n" << Out();
    }
    EXPECT_EQ(BondStatus(), C.Value);
    EXPECT_EQ(ErrorCode(), C.Code);
    // Bonded picks the expected event title and the number passed with it to EventDocument: 2 for
    // success, 1 for failure.
    const bool Bonded = C.Value == "TRUE";
    if (C.Transport) {
      EXPECT_EQ(BondCommands().size(), C.BondSends);
      if (!C.Reports.empty()) {
        EXPECT_EQ(Controller->BondReports(), C.Reports);
      }
      // The event, inside a session that ended.
      ASSERT_EQ(Events().size(), 1u);
      EXPECT_EQ(Events()[0], EventDocument(Bonded ? "Pylon Sprig Upgrade - Success"
                                                  : "Pylon Sprig Upgrade - Failed",
                                           Bonded ? 2 : 1));
      EXPECT_FALSE(Controller->SessionOpen());
    } else {
      // The failure event is attempted and its failure printed.
      EXPECT_NE(Err().find(Crlf("JRN \"TOLVA Upgrade - Failed\" event update failed \n")),
                std::string::npos)
          << Err();
    }
    // Whether the session ended normally or not, no keep-alive timer may be armed or open once the
    // image has returned.
    EXPECT_EQ(Sim.Events().ArmedTimerCount(), 0u);
    EXPECT_EQ(Sim.Events().OpenEventCount(), 0u);
    // Dropping the controller and clearing gKWTP keeps the next case from reaching a freed
    // transport through the global.
    Controller.reset();
    gKWTP = nullptr;
  }
}

// The bond wait is bounded and paced: one round a second.
TEST_F(BondTest, BondWaitIsBoundedOnVirtualTime) {
  // State 1 with kForever: every bond query answers pending.
  StartBond(1, kForever);
  const UINT64 Before = Now();
  EXPECT_EQ(vaultlift::WaitForBond(TOLVA_VALIDATION_SUCCESS, 5), BOND_STATE_NOT_BONDED);
  // Five rounds one second apart take four seconds: sends at 0, 1, 2, 3 and 4 s after Before, with
  // no pause after the last round.
  EXPECT_EQ(Now() - Before, 4 * kSecondNs);
  auto Sends = BondCommands();
  ASSERT_EQ(Sends.size(), 5u);
  for (size_t I = 0; I < Sends.size(); ++I) EXPECT_EQ(Sends[I].AtNs - Before, I * kSecondNs);
  EXPECT_EQ(Out(), Crlf("Bond state still pending after 5 rounds \n"));
}

TEST_F(BondTest, VaultliftEndsItsTimerWhenTheSessionEndFails) {
  StartBond(1);
  SetValidation(u"SUCCESS");
  // From the journal update on, every transport check fails: the session's
  // end cannot run, the exit closes the timer.
  TransportSpy Spy(Controller->Protocol(), [this](UINT8 Command, const UINT8* Request) {
    // Once the spied command with request byte 1 is seen, every later status check fails, so
    // EndTolvaSession's check refuses.
    if (Command == 0xAA && Request[0] == 1) Controller->FailBmcStatusFrom(1, EFI_DEVICE_ERROR);
  });
  EXPECT_EQ(Sim.Shell().Execute(u"vaultlift.efi"), EFI_SUCCESS);
  // The refused end is printed, yet no timer survives: the image's exit closed it. BOND_STATUS
  // stays TRUE because the failure comes after the result was published.
  EXPECT_TRUE(Printed("\nBStatus Before EndTolvaSession: 0x7 \n")) << Out();
  EXPECT_EQ(Sim.Events().ArmedTimerCount(), 0u);
  EXPECT_EQ(Sim.Events().OpenEventCount(), 0u);
  EXPECT_EQ(RecordedTimer(), 0u);
  EXPECT_EQ(BondStatus(), "TRUE");
}

TEST_F(BondTest, VaultliftWithoutAShellCannotPublish) {
  StartBond(1);
  // With no shell services the image cannot run its set command. StartImage returns kWrapperExit,
  // the abort names Status E, and the last error line is the BOND message.
  Sim.Shell().SetServices(sim::ShellServices::None);
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Sim.Images().LoadImageByName("vaultlift.efi", &Image), EFI_SUCCESS);
  EXPECT_EQ(Sim.Images().StartImageByHandle(Image), kWrapperExit);
  EXPECT_TRUE(
      Printed("Aborting the execution of the SHELL Command set -v BOND_STATUS FALSE, "
              "Status = E\n"))
      << Out();
  // A suffix comparison: the error text must be the very end of the error output.
  EXPECT_EQ(Err().substr(Err().size() - Crlf("error in setting BOND env variable \n").size()),
            Crlf("error in setting BOND env variable \n"));
  // Shell services are put back to Environment before the test ends.
  Sim.Shell().SetServices(sim::ShellServices::Environment);
}

// One bondprobe run: State is the controller's bond state, Value the expected BOND_STATUS, and
// Printed text that must appear.
struct ProbeCase {
  const char* Name;
  bool Transport;
  UINT8 State;
  std::function<void(BondTest&)> Setup;
  std::string Value;
  std::string Printed;
};

// States 0, 1 and 2 map to TRUE, FALSE and UNKNOWN. Any failure, or no transport, gives UNKNOWN
// and prints BondStatus 2 unless a reply carried a completion code.
TEST_F(BondTest, BondprobeFlows) {
  auto None = [](BondTest&) {};
  const ProbeCase Cases[] = {
      {"bonded", true, 0, None, "TRUE",
       "CheckForBond() result - Status = 0 BondStatus = 0 \n"
       "\n BondAttributeValue = TRUE ShellCmd = set -v BOND_STATUS TRUE"},
      {"not bonded", true, 1, None, "FALSE",
       "CheckForBond() result - Status = 0 BondStatus = 1 \n"
       "\n BondAttributeValue = FALSE ShellCmd = set -v BOND_STATUS FALSE"},
      {"pending", true, 2, None, "UNKNOWN",
       "CheckForBond() result - Status = 0 BondStatus = 2 \n"
       "\n BondAttributeValue = UNKNOWN ShellCmd = set -v BOND_STATUS UNKNOWN"},
      {"unsupported, whatever the state", true, 0,
       [](BondTest& T) {
         // Status is printed as 3, the low byte of EFI_UNSUPPORTED, and the bond state 0 is
         // ignored.
         T.Controller->FailNext(CommandMatch::Bond(), 1, Fault::WithStatus(EFI_UNSUPPORTED));
       },
       "UNKNOWN", "CheckForBond() result - Status = 3 BondStatus = 2 \n"},
      {"no transport", false, 0, None, "UNKNOWN",
       "CheckForBond() result - Status = 0 BondStatus = 2 \n"},
      // An error reply's code and status are each told once, then the result.
      {"error reply", true, 0,
       [](BondTest& T) {
         // The completion code itself is printed as the BondStatus (c1), next to status 7
         // (EFI_DEVICE_ERROR).
         T.Controller->FailNext(CommandMatch::Bond(), 1, Fault::CompletionCode(0xC1));
       },
       "UNKNOWN",
       "SendIpmiCommand error completion code: 0xC1\nSendIpmiCommand EFI Status: 0x7\n"
       "CheckForBond() result - Status = 7 BondStatus = c1 \n"},
  };
  // Each case deletes BOND_STATUS first, so Value is what this run wrote; then it drops the
  // controller and gKWTP as VaultliftFlows does.
  for (const ProbeCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Sim.Shell().DeleteVariable(u"BOND_STATUS");
    if (C.Transport) StartBond(C.State);
    C.Setup(*this);
    ClearConsole();
    EXPECT_EQ(Sim.Shell().Execute(u"bondprobe.efi"), EFI_SUCCESS);
    EXPECT_TRUE(Printed(C.Printed)) << Out();
    // A failure's lines are each told at most once.
    for (const char* Line : {"completion code", "EFI Status", "(no response)"}) {
      EXPECT_EQ(Out().find(Line), Out().rfind(Line)) << Line << "\n" << Out();
    }
    EXPECT_EQ(BondStatus(), C.Value);
    Controller.reset();
    gKWTP = nullptr;
  }
}

}  // namespace
}  // namespace bondtest
