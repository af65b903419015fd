// What the restore and the verify trace at warning level and above (the
// debug service's threshold by default): the failures and the changes found,
// never the passing steps.
#include <gtest/gtest.h>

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
    Config.Targets = {};
    Debug = std::make_unique<sim::DebugService>(Sim, Config);
    gDebug = Debug->Protocol();
  }
  void TearDown() override {
    gDebug = nullptr;
    Debug.reset();
    RaidRestoreTest::TearDown();
  }
  std::unique_ptr<sim::DebugService> Debug;
};

TEST_F(RaidTraceTest, VerifyTracesWhatChanged) {
  Start({{RaidController(1)}});
  const std::string Text = Document(0, [](RAID_OBJECT_RECORD& A) {
    A.Adapter.WWN = 7;
    A.Adapter.CopyBackMode = 0x80;
    A.Adapter.Rates[0].EditableAndValue = RaidRateByte(true, 50);
  });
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

TEST_F(RaidTraceTest, RestoreTracesItsFailures) {
  sim::RaidControllerState S = RaidController(2);
  sim::RaidVirtualDiskSpec Mirror;
  Mirror.Disks = {0, 1};
  S.VirtualDisks = {Mirror};
  Start({{S}});
  RAID_CONFIG* Stored = StoredFrom(0);
  sim::RaidFaultSpec F;
  F.Command = RAID_METHOD_CREATE;
  F.Status = EFI_VOLUME_FULL;
  Service->AddFault(0, F);
  ASSERT_EQ(RaidRestore(Protocol(0), Stored, 0, &Root), EFI_SUCCESS);
  EXPECT_EQ(Debug->PassedLines(), Lines{"_CreateVD: Changes VDs returned error Volume Full"});
  Debug->ClearRecords();
  Stored->Adapter->Adapter.SubdeviceID ^= 1;
  EXPECT_EQ(RaidRestore(Protocol(0), Stored, 0, &Root), EFI_UNSUPPORTED);
  EXPECT_EQ(Debug->PassedLines(), (Lines{"_ValidateRestore: PCI information does not match",
                                         "RaidRestore: _ValidateForRestore failed "}));
}

}  // namespace
