// What the restore and the verify trace at warning level and above (the
// debug service's threshold by default): the failures and the changes found,
// never the passing steps; and at every level, the texts of the driver's print
// routine.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sim/devices/debug_service.h"
#include "tests/raidrestore/restore_test.h"

namespace {

using namespace raidconfig;
using Lines = std::vector<std::string>;

class RaidTraceTest : public RaidRestoreTest {
 protected:
  void SetUp() override {
    RaidRestoreTest::SetUp();
    sim::DebugServiceConfig Config;
    // No output target is enabled; the tests read the lines back from the service's own records
    // instead.
    Config.Targets = {};
    Debug = std::make_unique<sim::DebugService>(Sim, Config);
    // The driver traces through gDebug, so this points it at the service just built.
    gDebug = Debug->Protocol();
  }
  void TearDown() override {
    // Cleared before the service is destroyed, so nothing traced during the base teardown reaches
    // a protocol that no longer exists.
    gDebug = nullptr;
    Debug.reset();
    RaidRestoreTest::TearDown();
  }
  std::unique_ptr<sim::DebugService> Debug;
};

// The stored adapter differs from the live one in its WWN, its copy-back mode and the value of
// rate 0. Verify therefore reports both a part replacement and a configuration change. It traces
// one line for each difference and nothing for the settings that match.
TEST_F(RaidTraceTest, VerifyTracesWhatChanged) {
  Start({{RaidController(1)}});
  const std::string Text = Document(0, [](RAID_OBJECT_RECORD& A) {
    A.Adapter.WWN = 7;
    A.Adapter.CopyBackMode = 0x80;
    A.Adapter.Rates[0].EditableAndValue = RaidRateByte(true, 50);
  });
  // The stored block carries a pair whose First is the document text. Its size counts the
  // terminating NUL, and Second stays empty.
  ZYN_DATA_PAIR Pair{};
  Pair.First = {ZYN_BLOCK_TEXT, UINT32(Text.size() + 1), const_cast<char*>(Text.c_str())};
  ZYN_DATA_BLOCK Stored{0, sizeof Pair, &Pair};
  ZYN_INSTANCE_PARAM Param{1, 0, 0};
  UINT32 Flags = 0;
  ASSERT_EQ(RaidVerify(Protocol(0), &Param, &Stored, nullptr, &Flags), EFI_SUCCESS);
  EXPECT_EQ(Flags, ZYN_PART_REPLACEMENT | ZYN_CONFIGURATION_CHANGE);
  EXPECT_EQ(Debug->PassedLines(),
            (Lines{"RAIDZYNVerify: Part Replacement detected",
                   "RAIDZYNVerify: Config change detected: copyBackMode changed",
                   "RAIDZYNVerify: Config change detected: Rebuild Rate changed"}));
}

// A mirror over both disks gives restore a virtual disk to create. The create command then fails
// with volume full, yet restore still returns success, and the failure shows only in the trace.
TEST_F(RaidTraceTest, RestoreTracesItsFailures) {
  sim::RaidControllerState S = RaidController(2);
  sim::RaidVirtualDiskSpec Mirror;
  Mirror.Disks = {0, 1};
  S.VirtualDisks = {Mirror};
  Start({{S}});
  // The same stored configuration serves both restores, so the edit below reaches the second one.
  RAID_CONFIG* Stored = StoredFrom(0);
  sim::RaidFaultSpec F;
  F.Command = RAID_METHOD_CREATE;
  F.Status = EFI_VOLUME_FULL;
  Service->AddFault(0, F);
  ASSERT_EQ(RaidRestore(Protocol(0), Stored, 0, &Root), EFI_SUCCESS);
  EXPECT_EQ(Debug->PassedLines(), Lines{"_CreateVD: Changes VDs returned error Volume Full"});
  // Forgets the first restore's lines so the second expectation sees only its own.
  Debug->ClearRecords();
  // Flipping bit 0 changes the ID whatever it was, so the stored PCI identity no longer matches
  // the live controller.
  Stored->Adapter->Adapter.SubdeviceID ^= 1;
  EXPECT_EQ(RaidRestore(Protocol(0), Stored, 0, &Root), EFI_UNSUPPORTED);
  // The trailing blank belongs to the driver's text and has to stay for the comparison to hold.
  EXPECT_EQ(Debug->PassedLines(), (Lines{"_ValidateRestore: PCI information does not match",
                                         "RaidRestore: _ValidateForRestore failed "}));
}

// A malformed answer is traced at critical level with what is wrong with
// it; numbers go through the driver's print routine, so "%x" is upper case.
TEST_F(RaidTraceTest, MalformedAnswersAreTraced) {
  Start({{RaidController(2)}});
  RAID_CONFIG* Stored = StoredFrom(0);
  sim::RaidFaultSpec F;
  F.Command = RAID_METHOD_GET;
  F.ObjectType = RAID_OBJECT_PD;
  // The answer claims 1536 bytes for two disks. The record past the real ones carries an object
  // type of all ones, so the check fails. Each caller then adds its own line as the error climbs
  // up to restore, innermost first.
  F.What = sim::RaidFaultSpec::Kind::LongSize;
  F.Size = 1536;
  Service->AddFault(0, F);
  EXPECT_EQ(RaidRestore(Protocol(0), Stored, 0, &Root), EFI_DEVICE_ERROR);
  EXPECT_EQ(Debug->PassedLines(),
            (Lines{"CheckAnswer: Record 2 of the answer is of object type FFFFFFFF, not 3",
                   "_GetCurrentConfig: Could not get current PD info",
                   "RaidRestore: Could not get current config info"}));
  Debug->ClearRecords();
  F.What = sim::RaidFaultSpec::Kind::ShortSize;
  // 700 bytes is not a multiple of the record size, so the answer splits into no whole number of
  // records.
  F.Size = 700;
  // Clearing first leaves the short-size fault as the only one on controller 0.
  Service->ClearFaults(0);
  Service->AddFault(0, F);
  EXPECT_EQ(RaidRestore(Protocol(0), Stored, 0, &Root), EFI_DEVICE_ERROR);
  EXPECT_EQ(Debug->PassedLines()[0],
            "CheckAnswer: Answer of 700 bytes holds no whole number of records");
}

// The trace-level texts with "%x" and a rate name ("%S"), as the driver's
// print routine writes them.
TEST_F(RaidTraceTest, HexadecimalIsUpperCaseAndRateNamesShow) {
  // At this level the trace texts pass too. The records are cleared after setup so that only
  // restore's lines remain.
  Debug->SetLevel(NORV_LOG_THEYVE_GONE_TO_PLAID);
  // Twelve disks: a PD count of 12 prints as C through "%x".
  Start({{RaidController(12)}});
  RAID_CONFIG* Stored = StoredFrom(0);
  Debug->ClearRecords();
  ASSERT_EQ(RaidRestore(Protocol(0), Stored, RUN_MODE_PRESERVE_VD, &Root), EFI_SUCCESS);
  const Lines Passed = Debug->PassedLines();
  // Tests membership only, so the position of a line among the many trace lines does not matter.
  auto Has = [&](const std::string& Line) {
    return std::find(Passed.begin(), Passed.end(), Line) != Passed.end();
  };
  EXPECT_TRUE(Has("RaidRestore: Rate[0].Name   = Rebuild Rate"));
  // The blank before the comma is part of the driver's format.
  EXPECT_TRUE(Has("_ValidateRestore: curPdCount = C, restorePdCount = C , restoreVdCount = 0"));
  Debug->ClearRecords();
  UINT32 Count = 0;
  // Read parses a document of three methods, and parseMethod traces each one's command number.
  // Entries 1 and 2 come out in upper case as B and F.
  ASSERT_EQ(Read("<raidData><Method name=\"Delete\"/><Method name=\"DiscardCache\"/>"
                 "<Method name=\"GetKeyID\"/></raidData>",
                 1, &Count),
            EFI_SUCCESS);
  // From here on this local hides the fixture's Read.
  const Lines Read = Debug->PassedLines();
  EXPECT_NE(std::find(Read.begin(), Read.end(), "parseMethod: Command[1] is B"), Read.end());
  EXPECT_NE(std::find(Read.begin(), Read.end(), "parseMethod: Command[2] is F"), Read.end());
}

}  // namespace
