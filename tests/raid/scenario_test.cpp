// The "raid_mgmt" device kind of machine.json: what it reads, what it
// refuses, and the state report of a configured service.
#include <gtest/gtest.h>

#include <string>

#include "sim/tesselsim/raid_service_devices.h"
#include "sim/testing/machine_test.h"

namespace {

using tesselsim::Json;

// One controller with two filled enclosures of 12 disks and one listed disk with no enclosure. It
// also has three virtual disks, two spares, a locked disk and a foreign disk. Of the two faults,
// the first hits the first enclosure Get and the second hits every disk Get from the second on.
constexpr const char* kTwoShelves = R"({ "controllers": [ {
  "name": "Tessel RC-755 Front", "fqdd": "RAID.Slot.3-1",
  "fill": { "enclosures": 2, "disks_per_enclosure": 12 },
  "raid_levels": ["RAID 0", "RAID 1", "RAID 5", "RAID 10"],
  "modes": { "patrol_read": "0xC8", "copy_back": "0x80" },
  "rates": [ { "name": "Rebuild Rate", "value": 40 }, null, { "name": "BGI Rate", "editable": false, "value": 10 } ],
  "disks": [ { "enclosure": null, "slot": 0, "port": 2, "ssd": true, "model": "TS-SSD0480" } ],
  "locked_disks": [ { "disk": 21, "key_id": "Elsewhere", "passphrase": "other" } ],
  "foreign_disks": [ 20 ],
  "key": { "key_id": "Key-0001", "passphrase": "secret" },
  "virtual_disks": [
    { "name": "System", "level": "RAID 1", "disks": [0, 1] },
    { "level": "RAID 5", "disks": [2, 3, 4], "secured": true },
    { "level": "RAID 10", "disks": [12, 13, 14, 15], "size": 1000 } ],
  "hot_spares": [ { "disk": 22 }, { "disk": 23, "kind": "dedicated", "virtual_disks": [1] } ],
  "faults": [ { "method": "Get", "object": "enclosure", "kind": "short_size", "size": 511, "at": 1 },
              { "method": "Get", "object": "pd", "kind": "long_size", "size": 2048, "from": 2 } ]
} ] })";

TEST(RaidServiceConfig, ReadsAControllerWithItsConfiguration) {
  sim::RaidServiceConfig C;
  std::string Error;
  ASSERT_TRUE(tesselsim::ReadRaidServiceConfig(Json::parse(kTwoShelves), &C, &Error)) << Error;
  ASSERT_EQ(C.Controllers.size(), 1u);
  const sim::RaidControllerState& S = C.Controllers[0];
  EXPECT_EQ(S.Enclosures.size(), 2u);
  // 25 = 2 x 12 filled disks plus the listed one, which comes last as index 24 and has no
  // enclosure.
  EXPECT_EQ(S.Disks.size(), 25u);
  EXPECT_FALSE(S.Disks[24].Enclosure.has_value());
  // Each of the four level names sets one bit of the mask.
  EXPECT_EQ(S.Adapter.SupportedRaidLevels, 0x2u | 0x4 | 0x40 | 0x800);
  // The mode given as the text "0xC8" is read as that byte.
  EXPECT_EQ(S.Adapter.PatrolReadMode, 0xC8);
  EXPECT_EQ(S.Adapter.Rates[0].Value, 40);
  // A null entry in "rates" leaves that rate slot without a name.
  EXPECT_TRUE(S.Adapter.Rates[1].Name.empty());
  EXPECT_FALSE(S.Adapter.Rates[2].Editable);
  EXPECT_EQ(S.Disks[21].LockKeyId, "Elsewhere");
  EXPECT_EQ(S.Disks[20].State, RAID_STATE_FOREIGN);
  EXPECT_EQ(S.VirtualDisks.size(), 3u);
  EXPECT_EQ(S.HotSpares[1].Kind, RAID_HOTSPARE_DEDICATED);
  ASSERT_EQ(S.Faults.size(), 2u);
  EXPECT_EQ(S.Faults[0].What, sim::RaidFaultSpec::Kind::ShortSize);
  EXPECT_EQ(*S.Faults[0].ObjectType, RAID_OBJECT_ENCLOSURE);
  EXPECT_EQ(S.Faults[1].What, sim::RaidFaultSpec::Kind::LongSize);
  EXPECT_EQ(S.Faults[1].Size, 2048u);
  EXPECT_TRUE(S.Faults[1].From);
}

// Each bad document must be refused with a message naming the path of the offending key. The check
// is a substring search, so the message may say more.
TEST(RaidServiceConfig, RefusesWhatCannotBeBuiltNamingTheKey) {
  struct Case {
    const char* Text;
    const char* Error;
  };
  // In the last case the empty first controller already holds the PCI device and function that the
  // second one names.
  const Case Cases[] = {
      {R"({"controlers": []})", "controlers"},
      {R"({"controllers": [{"disks": [{"enclosure": 0}]}]})",
       "controllers[0].disks[0].enclosure: no enclosure 0"},
      {R"({"controllers": [{"fill": {"enclosures": 1}, "virtual_disks": [{"level": "RAID 5", "disks": [0, 1, 99]}]}]})",
       "controllers[0].virtual_disks[0].disks[2]: no disk 99"},
      {R"({"controllers": [{"virtual_disks": [{"level": "raid 5", "disks": []}]}]})",
       "controllers[0].virtual_disks[0].level: \"raid 5\" is not a RAID level"},
      {R"({"controllers": [{"key": {"key_id": "K"}}]})",
       "controllers[0].key: a key needs a pass phrase"},
      {R"({"controllers": [{"key": {"passphrase": "0123456789abcdef0123456789abcdefX"}}]})",
       "controllers[0].key.passphrase: at most 32 characters"},
      {R"({"controllers": [{"faults": [{"method": "Fetch"}]}]})",
       "controllers[0].faults[0].method: \"Fetch\" is not a method"},
      {R"({"controllers": [{"faults": [{"at": 1, "from": 2}]}]})",
       "controllers[0].faults[0]: give \"at\" or \"from\", not both"},
      {R"({"controllers": [{}, {"pci_device": 24}]})",
       "controllers[1]: another controller has that PCI device and function"},
  };
  for (const Case& C : Cases) {
    sim::RaidServiceConfig Out;
    std::string Error;
    EXPECT_FALSE(tesselsim::ReadRaidServiceConfig(Json::parse(C.Text), &Out, &Error)) << C.Text;
    EXPECT_NE(Error.find(C.Error), std::string::npos) << C.Text << "\n  gave: " << Error;
  }
}

class RaidServiceSetupTest : public SimMachineTest {};

TEST_F(RaidServiceSetupTest, StateReportShowsTheLiveConfigurationAndTheCommands) {
  tesselsim::DeviceSetup Setup(Sim, {}, {});
  std::string Error;
  ASSERT_TRUE(tesselsim::SetupRaidService(Setup, Json::parse(kTwoShelves), &Error)) << Error;
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  // The search finds exactly one management interface, the one of the single configured
  // controller.
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&gRaidMgmtProtocolGuid),
                                    nullptr, &Count, &Handles),
            EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  RAID_MGMT_PROTOCOL* P = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Handles[0], const_cast<EFI_GUID*>(&gRaidMgmtProtocolGuid),
                                reinterpret_cast<VOID**>(&P)),
            EFI_SUCCESS);
  // Only the handle array is freed; P stays the interface installed on the handle.
  gBS->FreePool(Handles);
  RAID_MGMT_COMMAND Cmd{};
  Cmd.Revision = 2;
  Cmd.Command = RAID_METHOD_GET;
  Cmd.ObjectType = RAID_OBJECT_ENCLOSURE;
  RAID_MGMT_RESPONSE R{};
  ASSERT_EQ(P->Execute(P, &Cmd, &R), EFI_SUCCESS);
  // The configured short_size fault has "at": 1, so it changes this first enclosure Get.
  EXPECT_EQ(R.Size, 511u);  // the configured fault
  Cmd.ObjectType = RAID_OBJECT_VD;
  // The virtual-disk answer (three records, size 1536 in the log below) stays with the caller. It
  // is the one answer the report counts as outstanding.
  ASSERT_EQ(P->Execute(P, &Cmd, &R), EFI_SUCCESS);  // not handed back

  ASSERT_EQ(Setup.Reporters().size(), 1u);
  EXPECT_EQ(Setup.Reporters()[0].first, "raid_mgmt");
  // The reporter is a callable that builds the state report at the time of the call.
  Json State = Setup.Reporters()[0].second();
  const Json& Lines = State["controllers"][0]["configuration"];
  EXPECT_EQ(Lines[0],
            "adapter RAID.Slot.3-1 key=\"Key-0001\" modes=81,81,80,00,80,C8,80 attributes=0x580");
  EXPECT_EQ(Lines[1], "rates Rebuild Rate=40 BGI Rate=10");
  // Disk n is on Lines[4 + n], so disk 21 is Lines[25] and disk 24 is Lines[28]. The first virtual
  // disk follows the 25 disk lines, at Lines[29].
  EXPECT_EQ(Lines[4],
            "pd 0 Disk.Bay.0:Enclosure.Internal.0-1:RAID.Slot.3-1 Online used=1000000 spare=no "
            "secure=no vds=0");
  // Disk 21 is bay 9 of the second enclosure: 21 = 12 + 9.
  EXPECT_EQ(Lines[25],
            "pd 21 Disk.Bay.9:Enclosure.Internal.0-2:RAID.Slot.3-1 Foreign used=0 spare=no "
            "secure=locked vds=-");
  EXPECT_EQ(Lines[27],
            "pd 23 Disk.Bay.11:Enclosure.Internal.0-2:RAID.Slot.3-1 Ready used=0 "
            "spare=dedicated:1 secure=no vds=-");
  // The disk without an enclosure is named by its port alone.
  EXPECT_EQ(Lines[28], "pd 24 Disk.Direct.0-2:RAID.Slot.3-1 Ready used=0 spare=no secure=no vds=-");
  // Lines[31] = 29 + 2 is the third virtual disk. Being unnamed, it gets "Virtual Disk 2", and
  // RAID 10 on four disks reports two spans.
  EXPECT_EQ(
      Lines[31],
      "vd 2 target=2 \"Virtual Disk 2\" level=0x800 size=1000 spans=2 pds=12,13,14,15 secured=no");
  // Each Execute call leaves one log line, and an answer changed by a fault is marked (injected).
  EXPECT_EQ(State["commands"],
            Json::parse(R"J(["raid0 Get Enclosure rev=2 -> 0x0 size=511 (injected)",
                            "raid0 Get Logical Disk rev=2 -> 0x0 size=1536"])J"));
  EXPECT_EQ(State["outstanding"].size(), 1u);
  Setup.Release();  // leaves the VD answer in the pool, as a leak
  sim::LeakReport Report = ShutdownNow();
  EXPECT_FALSE(Report.Clean());
}

}  // namespace
