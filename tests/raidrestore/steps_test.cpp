// The restore steps on their own, with a disk map given: the members a
// virtual disk is created on, the hot spares marked, and the wipes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/raidrestore/restore_test.h"

namespace {

using namespace raidconfig;
using Lines = std::vector<std::string>;

// Ten Ready disks; the stored configuration of controller 0's own document
// after two virtual disks and two hot spares were described in it.
class RestoreStepsTest : public RaidRestoreTest {
 protected:
  void SetUp() override {
    RaidRestoreTest::SetUp();
    sim::RaidControllerState S = RaidController(10);
    S.Key = sim::RaidKeySpec{"Key-A", {'s', 'e', 'c', 'r', 'e', 't'}, RAID_KEY_MODE_LKM};
    sim::RaidVirtualDiskSpec Mirror;
    Mirror.Name = u"Mirror";
    Mirror.Disks = {0, 1};
    Mirror.Secured = true;
    sim::RaidVirtualDiskSpec Stripe;
    Stripe.Name = u"Stripe";
    Stripe.RaidLevel = 0x2;
    Stripe.Disks = {2};
    S.VirtualDisks = {Mirror, Stripe};
    S.HotSpares = {{3, RAID_HOTSPARE_GLOBAL, {}}, {4, RAID_HOTSPARE_GLOBAL, {}}};
    Start({{S}});
    Stored = StoredFrom(0);
    ASSERT_NE(Stored, nullptr);
    // Wipe the controller so the stored disks can be placed anew.
    ASSERT_EQ(ResetConfig(Protocol(0)), EFI_SUCCESS);
    ASSERT_EQ(DeleteKey(Protocol(0)), EFI_SUCCESS);
    EXPECT_EQ(Ledger(), (Lines{"raid0 Delete Adapter rev=2 -> 0x0",
                               "raid0 SecureErase Adapter rev=2 -> 0x0"}));
    RestoreLogInit(0, &Root);
    UINT32 One = 0;
    Adapter = Get(0, RAID_OBJECT_ADAPTER, &One);
    Service->ClearCommands();
  }
  void TearDown() override {
    if (Adapter != nullptr) Protocol(0)->FreeBuffer(Protocol(0), Adapter, 1);
    RaidRestoreTest::TearDown();
  }
  // The index of the stored disk with ObjectID Id.
  UINT32 StoredIndex(UINT32 Id) {
    for (UINT32 I = 0; I < Stored->PDCount; ++I) {
      if (Stored->PDs[I].ObjectID == Id) return I;
    }
    ADD_FAILURE() << "no stored disk " << Id;
    return 0;
  }
  // A map sending stored disk From[i] to live disk To[i].
  std::vector<UINT32> MapOf(std::vector<std::pair<UINT32, UINT32>> Pairs) {
    std::vector<UINT32> Map(Stored->PDCount, 0);
    for (auto [From, To] : Pairs) Map[StoredIndex(From)] = To + 1;
    return Map;
  }

  RAID_CONFIG* Stored = nullptr;
  RAID_OBJECT_RECORD* Adapter = nullptr;
};

TEST_F(RestoreStepsTest, VirtualDisksAreCreatedOnTheMappedDisksWithoutTheirKey) {
  // The mirror's members map to live disks 5 and 9, the stripe's to 7.
  std::vector<UINT32> Map = MapOf({{0, 9}, {1, 5}, {2, 7}});
  ASSERT_EQ(CreateOrChangeVDs(Protocol(0), Adapter, Stored, 0, Map.data(), &Root), EFI_SUCCESS);
  const auto& Commands = Service->Commands();
  ASSERT_EQ(Commands.size(), 2u);
  EXPECT_EQ(sim::RaidService::Describe(Commands[0]),
            "raid0 Create Logical Disk rev=2 oids=5,9 object=512 -> 0x0");
  EXPECT_EQ(sim::RaidService::Describe(Commands[1]),
            "raid0 Create Logical Disk rev=2 oids=7 object=512 -> 0x0");
  // The record sent for the secured mirror lacks FDE; the stored one keeps it.
  RAID_OBJECT_RECORD Sent;
  std::memcpy(&Sent, Commands[0].Object.data(), sizeof Sent);
  EXPECT_EQ(Val(Sent.Vd.Attributes) & RAID_VD_ATTR_FDE, 0u);
  EXPECT_NE(Val(Stored->VDs[0].Vd.Attributes) & RAID_VD_ATTR_FDE, 0u);
  EXPECT_EQ(Operations(), (Lines{"CreateVD:0", "CreateVD:0"}));
}

TEST_F(RestoreStepsTest, NothingIsCreatedWhenVirtualDisksArePreserved) {
  std::vector<UINT32> Map = MapOf({{0, 9}, {1, 5}, {2, 7}});
  ASSERT_EQ(
      CreateOrChangeVDs(Protocol(0), Adapter, Stored, RUN_MODE_PRESERVE_VD, Map.data(), &Root),
      EFI_SUCCESS);
  EXPECT_EQ(Ledger(), Lines{});
  EXPECT_EQ(Operations(), Lines{});
  // Without a map every member is unmapped: both fail without a command.
  ASSERT_EQ(CreateOrChangeVDs(Protocol(0), Adapter, Stored, 0, nullptr, &Root), EFI_SUCCESS);
  EXPECT_EQ(Ledger(), Lines{});
  EXPECT_EQ(Operations(), (Lines{"CreateVD:9", "CreateVD:9"}));
}

TEST_F(RestoreStepsTest, HotSparesGoToTheirMappedDisksAndAFailureStopsOnlyWhenAsked) {
  std::vector<UINT32> Map = MapOf({{3, 7}, {4, 8}});
  ASSERT_EQ(ChangePDs(Protocol(0), Stored, Map.data(), 0, &Root), EFI_SUCCESS);
  EXPECT_EQ(Ledger(), (Lines{"raid0 Change Physical Disk rev=2 oids=7 object=512 -> 0x0",
                             "raid0 Change Physical Disk rev=2 oids=8 object=512 -> 0x0"}));
  EXPECT_EQ(Service->Disks(0)[7].Hotspare, RAID_HOTSPARE_GLOBAL);

  // The first change refused: the second is still tried, unless stop on error.
  for (UINT32 Flags : {0u, RUN_MODE_STOP_ON_ERROR}) {
    sim::RaidFaultSpec F;
    F.Command = RAID_METHOD_CHANGE;
    F.ObjectType = RAID_OBJECT_PD;
    F.Status = EFI_DEVICE_ERROR;
    Service->AddFault(0, F);
    RestoreLogInit(Flags, &Root);
    const EFI_STATUS Status = ChangePDs(Protocol(0), Stored, Map.data(), Flags, &Root);
    const Lines Sent = Ledger();
    if (Flags == 0) {
      EXPECT_EQ(Status, EFI_SUCCESS);
      EXPECT_EQ(Sent.size(), 2u);
      EXPECT_EQ(Operations(), (Lines{"ChangePD:7", "ChangePD:0"}));
    } else {
      EXPECT_EQ(Status, EFI_DEVICE_ERROR);
      EXPECT_EQ(Sent.size(), 1u);
      EXPECT_EQ(Operations(), (Lines{"ChangePD:7"}));
    }
    Service->ClearFaults(0);
  }
  // Unmapped spares, or no map, send nothing.
  std::vector<UINT32> None(Stored->PDCount, 0);
  EXPECT_EQ(ChangePDs(Protocol(0), Stored, None.data(), 0, &Root), EFI_SUCCESS);
  EXPECT_EQ(ChangePDs(Protocol(0), Stored, nullptr, 0, &Root), EFI_SUCCESS);
  // Without a service or a stored configuration nothing is tried.
  EXPECT_EQ(ChangePDs(nullptr, Stored, Map.data(), 0, &Root), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ChangePDs(Protocol(0), nullptr, Map.data(), 0, &Root), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ledger(), Lines{});
}

TEST_F(RestoreStepsTest, WipesAndAdapterChangeAnswerTheCommandsStatus) {
  struct Case {
    const char* What;
    EFI_STATUS (*Step)(RAID_MGMT_PROTOCOL*);
    UINT32 Method;
    const char* Line;
  };
  const Case Cases[] = {
      {"reset", ResetConfig, RAID_METHOD_DELETE, "raid0 Delete Adapter rev=2"},
      {"clear foreign", ClearForeign, RAID_METHOD_CLEAR, "raid0 Clear Adapter rev=2"},
      {"delete key", DeleteKey, RAID_METHOD_SECURE_ERASE, "raid0 SecureErase Adapter rev=2"},
  };
  for (const Case& C : Cases) {
    sim::RaidFaultSpec F;
    F.Command = C.Method;
    F.Status = EFI_DEVICE_ERROR;
    Service->AddFault(0, F);
    EXPECT_EQ(C.Step(Protocol(0)), EFI_DEVICE_ERROR) << C.What;
    EXPECT_EQ(Ledger(), Lines{std::string(C.Line) + " -> 0x8000000000000007 (injected)"}) << C.What;
    Service->ClearFaults(0);
    EXPECT_EQ(C.Step(nullptr), EFI_INVALID_PARAMETER) << C.What;
  }
  // The adapter change logs itself only with a log.
  EXPECT_EQ(ChangeAdapter(Protocol(0), Stored, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Operations(), Lines{});
  EXPECT_EQ(ChangeAdapter(Protocol(0), Stored, &Root), EFI_SUCCESS);
  EXPECT_EQ(Operations(), Lines{"ChangeAdapter:0"});
  EXPECT_EQ(Ledger(), (Lines{"raid0 Change Adapter rev=2 object=512 -> 0x0",
                             "raid0 Change Adapter rev=2 object=512 -> 0x0"}));
  RAID_CONFIG Empty{};
  EXPECT_EQ(ChangeAdapter(Protocol(0), &Empty, &Root), EFI_INVALID_PARAMETER);
}

}  // namespace
