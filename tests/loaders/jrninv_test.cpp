// LoadJrnInvInfo, FreeJrnInvInfo and JrnInstalledVersion on journal
// inventories.
#include "apps/sysflash/loaders/jrninv.h"

#include <string>
#include <vector>

#include "support/pool.h"
#include "tests/loaders/loader_test.h"

namespace {

// The fixture's Load writes Text to ramfs:\inventory.xml through Put and passes that path to
// LoadJrnInvInfo. Each call overwrites the same file, so a test sees only its latest document. The
// temporary path string returned by Put lives until the end of the full expression, which covers
// the load.
class JrnInvTest : public LoaderTest {
 protected:
  JrnInvRoot* Load(const std::string& Text) {
    return LoadJrnInvInfo(Put("inventory.xml", Text).c_str());
  }
};

// "display:stamp:version" per record, newest first.
std::vector<std::string> Listed(const JrnInvRoot* Root) {
  // Records are read by following Next from the head of Root->List. The output order is therefore
  // the order the loader linked the records in.
  std::vector<std::string> Out;
  for (JrnInvList* Node = Root->List; Node != nullptr; Node = Node->Next) {
    // A non-record node fails the test here, but the cast below still runs.
    EXPECT_EQ(Node->Type, kJrnInvRecord);
    auto* R = static_cast<JrnInvInfo*>(Node->Record);
    // Narrow prints a null field as "<null>", so a missing display or stamp shows that way. A
    // version the loader left empty shows as nothing after the last colon.
    Out.push_back(Narrow(R->Display) + ":" + Narrow(R->TimeStamp) + ":" + Narrow(R->Version));
  }
  return Out;
}

// The three devices are in document order January, March, February, so sorting is needed to get
// newest first. Only the first Application carries componentType and display; the expected output
// uses only its version.
constexpr char kInventory[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<RVMInventory schemaVersion="1.0">
  <Device display="BIOS" TimeStamp="2024-01-01T10:00:00">
    <Application componentType="BIOS" version="1.0.0" display="BIOS"/>
  </Device>
  <Device display="BIOS" TimeStamp="2024-03-01T10:00:00">
    <Application version="3.0.0"/>
  </Device>
  <Device display="BIOS" TimeStamp="2024-02-01T10:00:00">
    <Application version="2.0.0"/>
  </Device>
</RVMInventory>
)";

TEST_F(JrnInvTest, ListsNewestFirst) {
  JrnInvRoot* Root = Load(kInventory);
  ASSERT_NE(Root, nullptr) << Err();
  // Newest first by TimeStamp gives March, February, January, whatever the order in the file.
  EXPECT_EQ(Listed(Root), (std::vector<std::string>{"BIOS:2024-03-01T10:00:00:3.0.0",
                                                    "BIOS:2024-02-01T10:00:00:2.0.0",
                                                    "BIOS:2024-01-01T10:00:00:1.0.0"}));
  // The installed version is the version of the head record, here the March device's "3.0.0".
  EXPECT_EQ(Narrow(JrnInstalledVersion(Root)), "3.0.0");
  FreeJrnInvInfo(Root);
}

// Devices is markup placed inside a bare RVMInventory root. Expected is what Listed should return,
// and Installed is the expected JrnInstalledVersion text.
struct OrderCase {
  const char* Name;
  const char* Devices;
  std::vector<std::string> Expected;
  const char* Installed;
};

TEST_F(JrnInvTest, OrderAndScoping) {
  // Stamps compare character by character: "10" against "9" compares '1' with '9', so "9" counts
  // as newer. A device with no TimeStamp sorts after every stamped one. A nested Device adds no
  // record of its own and passes its Application version to the outer device. The installed
  // version follows the head record even when its version is empty.
  const OrderCase Cases[] = {
      {"equal stamps keep document order",
       "<Device display='a' TimeStamp='2'/><Device display='b' TimeStamp='2'/>"
       "<Device display='c' TimeStamp='3'/>",
       {"c:3:", "a:2:", "b:2:"},
       ""},
      {"stamps compare code unit by code unit",
       "<Device display='a' TimeStamp='10'/><Device display='b' TimeStamp='9'/>",
       {"b:9:", "a:10:"},
       ""},
      {"devices without a stamp come last, in document order",
       "<Device display='x'/><Device display='a' TimeStamp='1'/><Device display='y'/>"
       "<Device display='b' TimeStamp='2'/>",
       {"b:2:", "a:1:", "x:<null>:", "y:<null>:"},
       ""},
      {"a device without a version has an empty one",
       "<Device display='a' TimeStamp='5'/><Device display='b' TimeStamp='4'>"
       "<Application version='4.0'/></Device>",
       {"a:5:", "b:4:4.0"},
       ""},
      {"a later application replaces the version",
       "<Device TimeStamp='1'><Application version='1'/><Application version='2'/>"
       "<Application/></Device>",
       {"<null>:1:2"},
       "2"},
      {"names ignore case",
       "<DEVICE DISPLAY='d' timestamp='7'><application VERSION='7.1'/></DEVICE>",
       {"d:7:7.1"},
       "7.1"},
      {"an application outside a device is ignored",
       "<Application version='9'/><Device TimeStamp='1'/>",
       {"<null>:1:"},
       ""},
      {"a device inside a device is part of it",
       "<Device display='out' TimeStamp='1'><Device display='in' TimeStamp='9'>"
       "<Application version='5'/></Device></Device>",
       {"out:1:5"},
       "5"},
      {"no device", "<Other/>", {}, ""},
  };
  for (const OrderCase& Case : Cases) {
    // No XML declaration is given, so each case also checks that the loader accepts a bare root.
    JrnInvRoot* Root = Load(std::string("<RVMInventory>") + Case.Devices + "</RVMInventory>");
    ASSERT_NE(Root, nullptr) << Case.Name << ": " << Err();
    EXPECT_EQ(Listed(Root), Case.Expected) << Case.Name;
    EXPECT_EQ(Narrow(JrnInstalledVersion(Root)), Case.Installed) << Case.Name;
    // Each root is freed before the next case loads over the same file.
    FreeJrnInvInfo(Root);
  }
}

// Only Device elements inside the rvminventory element count, and that name is matched without
// regard to case. Devices before and after it, under a different root, are skipped.
TEST_F(JrnInvTest, OnlyTheInventoryCounts) {
  JrnInvRoot* Root = Load(
      "<Answer><Device display='before' TimeStamp='1'/><rvminventory>"
      "<Device display='in' TimeStamp='2'/></rvminventory>"
      "<Device display='after' TimeStamp='3'/></Answer>");
  ASSERT_NE(Root, nullptr) << Err();
  EXPECT_EQ(Listed(Root), std::vector<std::string>{"in:2:"});
  FreeJrnInvInfo(Root);
}

// JrnInstalledVersion gives an empty string, not null, both for a null root and for a root with an
// empty list. Narrow would show null as "<null>".
TEST_F(JrnInvTest, InstalledVersionIsNeverNull) {
  EXPECT_EQ(Narrow(JrnInstalledVersion(nullptr)), "");
  JrnInvRoot* Root = Load("<RVMInventory/>");
  ASSERT_NE(Root, nullptr);
  // An inventory with no devices still loads a root; only its list is null.
  EXPECT_EQ(Root->List, nullptr);
  EXPECT_EQ(Narrow(JrnInstalledVersion(Root)), "");
  FreeJrnInvInfo(Root);
}

TEST_F(JrnInvTest, FreeKnowsPlainStrings) {
  // The root is built by hand: its single node is kJrnInvText, with a 4-byte zeroed pool block as
  // Record. JrnInstalledVersion must then give "" rather than read the block as a record, and
  // FreeJrnInvInfo is handed a text node to release.
  auto* Root = static_cast<JrnInvRoot*>(AllocateZeroPool(sizeof(JrnInvRoot)));
  auto* Node = static_cast<JrnInvList*>(AllocateZeroPool(sizeof(JrnInvList)));
  Node->Type = kJrnInvText;
  Node->Record = AllocateZeroPool(4);
  Root->List = Node;
  EXPECT_EQ(Narrow(JrnInstalledVersion(Root)), "");
  FreeJrnInvInfo(Root);
}

TEST_F(JrnInvTest, FailuresReturnNothing) {
  // Three failure paths each return null with their own message on standard error: a missing file,
  // an unterminated document and a failing read.
  EXPECT_EQ(LoadJrnInvInfo("ramfs:\\none.xml"), nullptr);
  EXPECT_EQ(Err(), "Unable to open JRN Inventory file\n");
  // The console is cleared between steps so each Err check sees only that step's message.
  ClearConsole();
  EXPECT_EQ(Load("<RVMInventory><Device>"), nullptr);
  EXPECT_EQ(Err(), "Error parsing the xml file \n");
  ClearConsole();
  std::string Path = Put("inventory.xml", kInventory);
  // The first Read call on the simulated file fails with EFI_DEVICE_ERROR, so the file opens but
  // its contents never arrive.
  Ram->Faults().FailAt(sim::FileCall::Read, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(LoadJrnInvInfo(Path.c_str()), nullptr);
  EXPECT_EQ(Err(), "Error while reading from the file \n");
}

TEST_F(JrnInvTest, EveryAllocationFailureLeavesNothing) {
  std::string Path = Put("inventory.xml", kInventory);
  bool SawNodeMessage = false;
  // In every surviving run the loader must have built all three records (see the Check below).
  // Every run must also give back all the pool it took.
  SweepAllocations<JrnInvRoot>(
      [&] {
        ClearConsole();
        JrnInvRoot* Root = LoadJrnInvInfo(Path.c_str());
        // The |= keeps the flag set once any run prints this message. The message goes to standard
        // output, not standard error.
        SawNodeMessage |= Out() == "JRNUtil:Error Allocating Memory for the Varlist\n";
        return Root;
      },
      [&](JrnInvRoot* Root) {
        // Nothing in an inventory load is optional: a load that survives is
        // whole.
        EXPECT_EQ(Listed(Root).size(), 3u);
      },
      FreeJrnInvInfo);
  // This proves the sweep reached the allocation of a list node and that its failure was reported.
  EXPECT_TRUE(SawNodeMessage);
}

}  // namespace
