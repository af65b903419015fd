// The writer on the simulated RAID management service's own answers (as the
// live read hands them over: the service's record arrays and its key-id
// text), and the written document read back against the service's state.
// Every answer goes back through FreeBuffer with its count (the service's
// ledger checks it).
#include <string>
#include <vector>

#include "sim/devices/raid_service.h"
#include "tests/raidconfig/raidconfig_test.h"

namespace {

using namespace raidconfig;

// 2 enclosures x 12 disks, a loose disk, RAID 1 and RAID 5, two hot
// spares, a key; the adapter's name holds characters the XML escapes.
sim::RaidServiceConfig Scenario() {
  sim::RaidControllerState S = sim::RaidControllerState::Filled(2, 12);
  S.Adapter.Name = u"Tessel RC-755 <Integrated> & \u00e9";
  sim::RaidDiskSpec Loose;
  Loose.Slot = 30;
  S.Disks.push_back(Loose);
  S.Key = sim::RaidKeySpec{"Tessel-Key-0001", {'s', 'e', 'c', 'r', 'e', 't'}, RAID_KEY_MODE_LKM};
  sim::RaidVirtualDiskSpec Mirror;
  Mirror.Name = u"System";
  Mirror.RaidLevel = 0x4;
  Mirror.Disks = {0, 1};
  sim::RaidVirtualDiskSpec Parity;
  Parity.RaidLevel = 0x40;
  Parity.Disks = {2, 3, 14};
  S.VirtualDisks = {Mirror, Parity};
  S.HotSpares = {{22, RAID_HOTSPARE_GLOBAL, {}}, {23, RAID_HOTSPARE_DEDICATED, {1}}};
  sim::RaidServiceConfig C;
  C.Controllers = {S};
  return C;
}

class RaidServiceDocTest : public RaidConfigTest {
 protected:
  // Get of one object type: the service's array and its record count.
  RAID_OBJECT_RECORD* Get(sim::RaidService& S, UINT32 Type, UINT32* Count) {
    RAID_MGMT_COMMAND Cmd{};
    Cmd.Revision = RAID_COMMAND_REVISION_OBJECT;
    Cmd.Command = RAID_METHOD_GET;
    Cmd.ObjectType = Type;
    RAID_MGMT_RESPONSE R{};
    *Count = 0;
    if (EFI_ERROR(S.Protocol(0)->Execute(S.Protocol(0), &Cmd, &R)) || R.Data == nullptr) {
      return nullptr;
    }
    *Count = RaidRecordCount(R.Size);
    return static_cast<RAID_OBJECT_RECORD*>(R.Data);
  }
  // The live configuration of controller 0 as the live read gathers it.
  void Gather(sim::RaidService& S, RAID_CONFIG* C) {
    UINT32 One = 0;
    C->Adapter = Get(S, RAID_OBJECT_ADAPTER, &One);
    C->Enclosures = Get(S, RAID_OBJECT_ENCLOSURE, &C->EnclosureCount);
    C->PDs = Get(S, RAID_OBJECT_PD, &C->PDCount);
    C->VDs = Get(S, RAID_OBJECT_VD, &C->VDCount);
    RAID_MGMT_COMMAND Cmd{};
    Cmd.Revision = RAID_COMMAND_REVISION_OBJECT;
    Cmd.Command = RAID_METHOD_GET_KEY_ID;
    RAID_MGMT_RESPONSE R{};
    KeyText = nullptr;
    if (!EFI_ERROR(S.Protocol(0)->Execute(S.Protocol(0), &Cmd, &R))) KeyText = R.Data;
    // The key id is copied within the answer's size into a record of ours.
    if (KeyText != nullptr) {
      ASSERT_EQ(NewKeyRecord(static_cast<CHAR8*>(KeyText), R.Size, &C->Key), EFI_SUCCESS);
    }
  }
  // Hands every answer back with its count.
  void HandBack(sim::RaidService& S, RAID_CONFIG* C) {
    RAID_MGMT_PROTOCOL* P = S.Protocol(0);
    if (C->Adapter != nullptr) P->FreeBuffer(P, C->Adapter, 1);
    if (C->Enclosures != nullptr) P->FreeBuffer(P, C->Enclosures, C->EnclosureCount);
    if (C->PDs != nullptr) P->FreeBuffer(P, C->PDs, C->PDCount);
    if (C->VDs != nullptr) P->FreeBuffer(P, C->VDs, C->VDCount);
    if (KeyText != nullptr) P->FreeBuffer(P, KeyText, 1);
    WipeAndFree(C->Key, sizeof(RAID_KEY_RECORD));
    *C = RAID_CONFIG{};
  }
  VOID* KeyText = nullptr;
};

TEST_F(RaidServiceDocTest, LiveConfigurationWrittenAndReadBack) {
  sim::RaidService Service(Sim, Scenario());
  RAID_CONFIG Live{};
  Gather(Service, &Live);
  ASSERT_NE(Live.Adapter, nullptr);
  // A copy of the disks' model fields: the writer must not touch them.
  std::vector<std::string> Models;
  for (UINT32 I = 0; I < Live.PDCount; ++I) Models.emplace_back(Live.PDs[I].Pd.ModelName, 16);
  const std::string Doc = Write(&Live);
  for (UINT32 I = 0; I < Live.PDCount; ++I) {
    EXPECT_EQ(std::string(Live.PDs[I].Pd.ModelName, 16), Models[I]);
  }
  ASSERT_NE(Doc, "(fail)");
  EXPECT_NE(Doc.find("<Name>Tessel RC-755 &lt;Integrated&gt; &amp; \xE9</Name>"),
            std::string::npos);
  EXPECT_NE(Doc.find("<Keyid>Tessel-Key-0001</Keyid></Adapter>"), std::string::npos);

  UINT32 Count = 0;
  ASSERT_EQ(Read(Doc.substr(std::string("<?xml version=\"1.0\"?>").size()), 1, &Count),
            EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  const RAID_CONFIG* Back = Slots[0];
  EXPECT_EQ(Back->EnclosureCount, Live.EnclosureCount);
  ASSERT_EQ(Back->PDCount, Live.PDCount);
  ASSERT_EQ(Back->VDCount, Live.VDCount);
  EXPECT_EQ(StrCmp(Back->Adapter->Name.Get(), Live.Adapter->Name.Get()), 0);
  EXPECT_EQ(Val(Back->Adapter->Adapter.WWN), Val(Live.Adapter->Adapter.WWN));
  EXPECT_EQ(Val(Back->Adapter->Adapter.Bus), Val(Live.Adapter->Adapter.Bus));
  EXPECT_EQ(Val(Back->Adapter->Adapter.SupportedRAIDLevels),
            Val(Live.Adapter->Adapter.SupportedRAIDLevels));
  // Disks come back enclosure by enclosure, then the loose one: the
  // service lists them in that order too.
  for (UINT32 I = 0; I < Live.PDCount; ++I) {
    EXPECT_EQ(Back->PDs[I].ObjectID, Live.PDs[I].ObjectID) << I;
    EXPECT_EQ(Val(Back->PDs[I].Pd.EnclosureDeviceID), Val(Live.PDs[I].Pd.EnclosureDeviceID)) << I;
    EXPECT_EQ(Val(Back->PDs[I].Pd.Size), Val(Live.PDs[I].Pd.Size)) << I;
    EXPECT_EQ(Val(Back->PDs[I].Pd.Hotspare), Val(Live.PDs[I].Pd.Hotspare)) << I;
    EXPECT_EQ(Val(Back->PDs[I].Pd.State), Val(Live.PDs[I].Pd.State)) << I;
  }
  for (UINT32 I = 0; I < Live.VDCount; ++I) {
    EXPECT_EQ(Back->VDs[I].ObjectID, Live.VDs[I].ObjectID);
    EXPECT_EQ(Val(Back->VDs[I].Vd.RAIDLevel), Val(Live.VDs[I].Vd.RAIDLevel));
    ASSERT_EQ(Val(Back->VDs[I].Vd.PDCount), Val(Live.VDs[I].Vd.PDCount));
  }
  EXPECT_STREQ(Back->Key->KeyID, "Tessel-Key-0001");
  HandBack(Service, &Live);
  EXPECT_TRUE(Service.Outstanding().empty());
  EXPECT_TRUE(Service.Findings().empty());
}

// Records whose counts stand while their arrays are NULL are written
// without those arrays.
TEST_F(RaidServiceDocTest, NullArraysAreSkipped) {
  sim::RaidService Service(Sim, Scenario());
  sim::RaidFaultSpec Fault;
  Fault.What = sim::RaidFaultSpec::Kind::NullArrays;
  Fault.From = true;
  Service.AddFault(0, Fault);
  RAID_CONFIG Live{};
  Gather(Service, &Live);
  const std::string Doc = Write(&Live);
  ASSERT_NE(Doc, "(fail)");
  EXPECT_NE(Doc.find("<RAIDLevelParams/>"), std::string::npos);
  // No disk lists a virtual disk: every <VD> opens a virtual disk element.
  size_t Opened = 0, Elements = 0;
  for (size_t At = Doc.find("<VD>"); At != std::string::npos; At = Doc.find("<VD>", At + 1)) {
    ++Opened;
    if (Doc.compare(At, 16, "<VD><ObjectType>") == 0) ++Elements;
  }
  EXPECT_EQ(Opened, Elements);
  EXPECT_EQ(Elements, Live.VDCount);
  HandBack(Service, &Live);
  EXPECT_TRUE(Service.Findings().empty());
}

}  // namespace
