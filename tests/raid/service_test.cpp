// The simulated RAID management service: answers, command log, state rules,
// the ledger of answers handed out, fault switches, the name interface.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sim/devices/raid_service.h"
#include "sim/testing/machine_test.h"

namespace {

using sim::RaidService;

// 2 enclosures x 12 disks; disks 0-1 RAID 1, 2-4 RAID 5; disk 22 a global
// spare, disk 23 dedicated to the RAID 5; disk 21 locked by another key;
// disk 20 foreign; the controller holds a key.
sim::RaidServiceConfig Standard() {
  // Filled(2, 12) puts disks 0-11 in the first enclosure and disks 12-23 in the second.
  sim::RaidControllerState S = sim::RaidControllerState::Filled(2, 12);
  S.Disks[21].LockKeyId = "OtherKey";
  S.Disks[21].LockPassphrase = {'o', 't', 'h', 'e', 'r'};
  S.Disks[20].State = RAID_STATE_FOREIGN;
  // Disk 5 keeps only the SMART attribute. So later tests use it where a disk must lack
  // self-encryption: secure erase of disk 5 is unsupported, and a virtual disk on it cannot be
  // secured.
  S.Disks[5].Attributes = RAID_PD_ATTR_SMART;  // not self-encrypting
  // Key id, pass phrase bytes and security mode.
  S.Key = sim::RaidKeySpec{"Key-0001", {'s', 'e', 'c', 'r', 'e', 't'}, RAID_KEY_MODE_LKM};
  sim::RaidVirtualDiskSpec Mirror;
  Mirror.Name = u"System";
  Mirror.RaidLevel = 0x4;
  Mirror.Disks = {0, 1};
  sim::RaidVirtualDiskSpec Parity;
  Parity.RaidLevel = 0x40;
  Parity.Disks = {2, 3, 4};
  Parity.Secured = true;
  S.VirtualDisks = {Mirror, Parity};
  // Each spare is {disk, kind, guarded virtual disks by index}; disk 23 guards index 1, the RAID
  // 5.
  S.HotSpares = {{22, RAID_HOTSPARE_GLOBAL, {}}, {23, RAID_HOTSPARE_DEDICATED, {1}}};
  sim::RaidServiceConfig C;
  C.Controllers = {S};
  return C;
}

class RaidServiceTest : public SimMachineTest {
 protected:
  // Runs one command on controller 0's management interface.
  EFI_STATUS Run(RaidService& S, UINT32 Revision, UINT32 Method, UINT32 Type,
                 std::vector<UINT32> Oids = {}, VOID* Object = nullptr,
                 RAID_MGMT_RESPONSE* Out = nullptr) {
    RAID_MGMT_COMMAND Cmd{};
    Cmd.Revision = Revision;
    Cmd.Command = Method;
    Cmd.ObjectType = Type;
    Cmd.OidCount = UINT32(Oids.size());
    // An empty list is sent as NULL with a count of 0. Oids stays alive until Execute returns.
    Cmd.Oids = Oids.empty() ? nullptr : Oids.data();
    Cmd.Object = Object;
    RAID_MGMT_RESPONSE Local{};
    // Without Out, the answer goes to a local response and is handed back here, so the ledger
    // stays empty for callers that only want the status.
    RAID_MGMT_RESPONSE* R = Out != nullptr ? Out : &Local;
    EFI_STATUS Status = S.Protocol(0)->Execute(S.Protocol(0), &Cmd, R);
    if (Out == nullptr && !EFI_ERROR(Status) && R->Data != nullptr) {
      // A key id answer is a text, not records. Its Size of 9 would give a record count of 0, so
      // it is handed back with a count of 1.
      UINT32 Count = Method == RAID_METHOD_GET_KEY_ID ? 1 : RaidRecordCount(R->Size);
      S.Protocol(0)->FreeBuffer(S.Protocol(0), R->Data, Count);
    }
    return Status;
  }
  // Gets every object of a type as copies of the records (the answer is
  // handed back).
  std::vector<RAID_OBJECT_RECORD> Records(RaidService& S, UINT32 Type) {
    RAID_MGMT_RESPONSE R{};
    EXPECT_EQ(Run(S, 2, RAID_METHOD_GET, Type, {}, nullptr, &R), EFI_SUCCESS);
    std::vector<RAID_OBJECT_RECORD> Out;
    // A successful call may carry no data (the battery Get), which gives an empty vector.
    if (R.Data == nullptr) return Out;
    auto* Array = static_cast<RAID_OBJECT_RECORD*>(R.Data);
    // The copies keep the answer's pointer fields, which refer into blocks that are handed back on
    // the next line.
    Out.assign(Array, Array + RaidRecordCount(R.Size));
    S.Protocol(0)->FreeBuffer(S.Protocol(0), R.Data, RaidRecordCount(R.Size));
    return Out;
  }
  static std::string Text(const CHAR16* P) {
    std::string Out;
    // Each UTF-16 unit is narrowed to one char, which is enough for the ASCII texts compared here;
    // NULL gives "".
    for (; P != nullptr && *P != 0; ++P) Out += char(*P);
    return Out;
  }
};

TEST_F(RaidServiceTest, ControllerHandleCarriesBothInterfaces) {
  RaidService S(Sim, Standard());
  VOID* Main = nullptr;
  VOID* Name = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(S.Handle(0), const_cast<EFI_GUID*>(&gRaidMgmtProtocolGuid), &Main),
            EFI_SUCCESS);
  ASSERT_EQ(
      gBS->HandleProtocol(S.Handle(0), const_cast<EFI_GUID*>(&gRaidMgmtNameProtocolGuid), &Name),
      EFI_SUCCESS);
  EXPECT_EQ(Main, S.Protocol(0));
  EXPECT_EQ(Name, S.NameProtocol(0));
  EXPECT_EQ(S.Protocol(0)->Revision, 2u);
  EXPECT_EQ(S.Protocol(0)->Reserved(S.Protocol(0)), EFI_UNSUPPORTED);
  // The call to Reserved is itself recorded as a finding, hence the one finding.
  EXPECT_EQ(S.TakeFindings().size(), 1u);  // nobody calls the reserved member
}

TEST_F(RaidServiceTest, GetAnswersEveryObjectOfItsType) {
  RaidService S(Sim, Standard());
  EXPECT_EQ(Records(S, RAID_OBJECT_ADAPTER).size(), 1u);
  EXPECT_EQ(Records(S, RAID_OBJECT_ENCLOSURE).size(), 2u);
  std::vector<RAID_OBJECT_RECORD> Pds = Records(S, RAID_OBJECT_PD);
  ASSERT_EQ(Pds.size(), 24u);
  EXPECT_EQ(Records(S, RAID_OBJECT_VD).size(), 2u);
  EXPECT_TRUE(Records(S, RAID_OBJECT_BATTERY).empty());  // success, no data
  // The log holds each command block's bytes as sent.
  ASSERT_EQ(S.Commands().size(), 5u);
  const RaidService::Command& C = S.Commands()[2];
  EXPECT_EQ(C.Revision(), 2u);
  EXPECT_EQ(C.Method(), RAID_METHOD_GET);
  EXPECT_EQ(C.ObjectType(), RAID_OBJECT_PD);
  // The raw command block is logged next to the decoded fields; byte 8 of this disk Get is 3.
  EXPECT_EQ(C.Block[8], 3);
  // 24 disk records of 512 bytes each make 12288, as Describe prints.
  EXPECT_EQ(C.ResponseSize, 24u * 512);
  EXPECT_EQ(RaidService::Describe(C), "raid0 Get Physical Disk rev=2 -> 0x0 size=12288");
  EXPECT_TRUE(S.Findings().empty());
  // Every answer went back through Records, so none is outstanding.
  EXPECT_TRUE(S.Outstanding().empty());
}

TEST_F(RaidServiceTest, AdapterAnswerPointsAtOneLevelDescriptionPerSupportedLevel) {
  sim::RaidServiceConfig C;
  // Three levels are supported, so the adapter answer should point at three level descriptions.
  C.Controllers[0].Adapter.SupportedRaidLevels = 0x2 | 0x40 | 0x2000;
  RaidService S(Sim, C);
  RAID_MGMT_RESPONSE R{};
  ASSERT_EQ(Run(S, 2, RAID_METHOD_GET, RAID_OBJECT_ADAPTER, {}, nullptr, &R), EFI_SUCCESS);
  ASSERT_EQ(R.Size, 512u);
  const auto* A = static_cast<const RAID_OBJECT_RECORD*>(R.Data);
  const RAID_LEVEL_DESC* Levels = A->Adapter.RAIDLevelParams.Get();
  ASSERT_NE(Levels, nullptr);
  UINTN Bytes = 0;
  // The size of the block behind RAIDLevelParams comes from the pool's list of live blocks.
  for (const sim::Pool::BlockInfo& B : Sim.Pool().LiveBlocks()) {
    if (B.Address == Levels) Bytes = B.Size;
  }
  // 168 bytes for three descriptions means 56 bytes each: one description per supported level, and
  // no more.
  EXPECT_EQ(Bytes, 168u);
  EXPECT_EQ(Levels[0].RAIDLevel, 0x2u);
  EXPECT_EQ(Levels[1].RAIDLevel, 0x40u);
  EXPECT_EQ(Levels[2].RAIDLevel, 0x2000u);
  EXPECT_EQ(Text(A->Name.Get()), "Tessel RC-755 Integrated RAID Controller");
  EXPECT_EQ(Text(A->FQDD.Get()), "RAID.Integrated.1-1");
  EXPECT_EQ(Text(A->Adapter.Rates[0].Name.Get()), "Rebuild Rate");
  // Rate slot 7 has no name in the default configuration, so its name pointer comes back NULL.
  EXPECT_EQ(A->Adapter.Rates[7].Name.Get(), nullptr);
  EXPECT_EQ(A->Adapter.PatrolReadMode, 0xC8);
  S.Protocol(0)->FreeBuffer(S.Protocol(0), R.Data, 1);
  EXPECT_TRUE(S.Findings().empty());
}

TEST_F(RaidServiceTest, DiskRecordsNameTheirEnclosureOrNone) {
  sim::RaidServiceConfig C;
  // Disks 0 and 1 fill the single enclosure, and the loose disk is appended as index 2.
  C.Controllers[0] = sim::RaidControllerState::Filled(1, 2);
  sim::RaidDiskSpec Loose;
  Loose.Slot = 4;
  Loose.Port = 1;
  Loose.Model = "TS-SSD0480-LONGNAME";  // wider than the field
  C.Controllers[0].Disks.push_back(Loose);
  RaidService S(Sim, C);
  std::vector<RAID_OBJECT_RECORD> Pds = Records(S, RAID_OBJECT_PD);
  ASSERT_EQ(Pds.size(), 3u);
  EXPECT_EQ(UINT32(Pds[1].Pd.EnclosureDeviceID), 0x20u);
  // Disk 1 sits in slot 1 of the only enclosure, while the loose disk carries RAID_NO_ENCLOSURE.
  EXPECT_EQ(Pds[1].Pd.Slot, 1);
  EXPECT_EQ(UINT32(Pds[2].Pd.EnclosureDeviceID), RAID_NO_ENCLOSURE);
  // 16 bytes, no terminator.
  EXPECT_EQ(std::string(Pds[2].Pd.ModelName, 16), "TS-SSD0480-LONGN");
  // Shorter texts are padded with blanks to the field width.
  EXPECT_EQ(std::string(Pds[0].Pd.ManufactureName, 8), "TESSEL  ");
}

TEST_F(RaidServiceTest, CreateUsesTheNamedDisksAndDeleteFreesThem) {
  RaidService S(Sim, Standard());
  RAID_OBJECT_RECORD Vd{};
  Vd.ObjectType = RAID_OBJECT_VD;
  Vd.Vd.RAIDLevel = 0x2;  // RAID 0
  Vd.Vd.TargetID = 9;     // the controller gives the target id
  static const CHAR16 Name[] = u"Scratch";
  Vd.Name.Set(const_cast<CHAR16*>(Name));
  ASSERT_EQ(Run(S, 2, RAID_METHOD_CREATE, RAID_OBJECT_VD, {6, 7}, &Vd), EFI_SUCCESS);
  ASSERT_EQ(S.VirtualDisks(0).size(), 3u);
  const RaidService::VirtualDisk& New = S.VirtualDisks(0).back();
  // Targets 0 and 1 belong to the two standard virtual disks, so the new one gets 2 whatever
  // TargetID the record asked for.
  EXPECT_EQ(New.TargetId, 2u);
  // RAID 0 adds up its members: two disks each using 1000000 give 2000000, and each disk is left
  // with no free space.
  EXPECT_EQ(New.Size, 2000000u);
  EXPECT_EQ(New.Pds, (std::vector<UINT32>{6, 7}));
  EXPECT_EQ(New.Name, u"Scratch");
  EXPECT_EQ(S.Disks(0)[6].State, RAID_STATE_ONLINE);
  // The command's object was logged as its 512 bytes.
  ASSERT_EQ(S.Commands().back().Object.size(), 512u);
  // Byte 68 of the logged record is the low byte of Vd.RAIDLevel, 0x2 as sent.
  EXPECT_EQ(S.Commands().back().Object[68], 0x2);
  EXPECT_EQ(S.Commands().back().Oids, (std::vector<UINT32>{6, 7}));

  RAID_MGMT_RESPONSE R{};
  ASSERT_EQ(Run(S, 2, RAID_METHOD_GET, RAID_OBJECT_PD, {6}, nullptr, &R), EFI_SUCCESS);
  ASSERT_EQ(R.Size, 512u);
  const auto* Pd = static_cast<const RAID_OBJECT_RECORD*>(R.Data);
  ASSERT_EQ(Pd->Pd.VDCount, 1);
  // Through its VDs pointer, the disk record lists the object ids of the virtual disks the disk
  // belongs to.
  EXPECT_EQ(Pd->Pd.VDs.Get()[0], New.ObjectId);
  EXPECT_EQ(UINT64(Pd->Pd.UsedSize), 1000000u);
  EXPECT_EQ(UINT64(Pd->Pd.FreeSize), 0u);
  S.Protocol(0)->FreeBuffer(S.Protocol(0), R.Data, 1);

  UINT32 Id = New.ObjectId;
  // Deleting puts the members back to Ready with no memberships; a second delete of the same id
  // finds nothing.
  ASSERT_EQ(Run(S, 2, RAID_METHOD_DELETE, RAID_OBJECT_VD, {Id}), EFI_SUCCESS);
  EXPECT_EQ(S.VirtualDisks(0).size(), 2u);
  EXPECT_EQ(S.Disks(0)[6].State, RAID_STATE_READY);
  EXPECT_TRUE(S.Disks(0)[6].MemberOf.empty());
  EXPECT_EQ(Run(S, 2, RAID_METHOD_DELETE, RAID_OBJECT_VD, {Id}), EFI_NOT_FOUND);
}

// What a controller refuses, each from the standard configuration.
TEST_F(RaidServiceTest, StateRulesRefuseWhatAControllerRefuses) {
  struct Case {
    const char* What;
    UINT32 Method;
    UINT32 Type;
    std::vector<UINT32> Oids;
    UINT32 Level;  // Create: the level; Change PD: the Hotspare value
    EFI_STATUS Expected;
  };
  // Rec is zeroed, so the dedicated-spare case sends a VDCount of 0, and 3 is no hot-spare kind.
  const Case Cases[] = {
      {"RAID 1 on three disks",
       RAID_METHOD_CREATE,
       RAID_OBJECT_VD,
       {6, 7, 8},
       0x4,
       EFI_INVALID_PARAMETER},
      {"a level the adapter lacks",
       RAID_METHOD_CREATE,
       RAID_OBJECT_VD,
       {6, 7},
       0x8,
       EFI_UNSUPPORTED},
      {"a disk all in a mirror",
       RAID_METHOD_CREATE,
       RAID_OBJECT_VD,
       {0, 6},
       0x2,
       EFI_ACCESS_DENIED},
      {"a hot spare as member",
       RAID_METHOD_CREATE,
       RAID_OBJECT_VD,
       {22, 6},
       0x4,
       EFI_ACCESS_DENIED},
      {"a locked disk as member",
       RAID_METHOD_CREATE,
       RAID_OBJECT_VD,
       {21, 6},
       0x4,
       EFI_SECURITY_VIOLATION},
      {"a foreign disk as member",
       RAID_METHOD_CREATE,
       RAID_OBJECT_VD,
       {20, 6},
       0x4,
       EFI_ACCESS_DENIED},
      {"the same disk twice",
       RAID_METHOD_CREATE,
       RAID_OBJECT_VD,
       {6, 6},
       0x4,
       EFI_INVALID_PARAMETER},
      {"a disk that does not exist",
       RAID_METHOD_CREATE,
       RAID_OBJECT_VD,
       {6, 99},
       0x4,
       EFI_NOT_FOUND},
      {"a member disk as hot spare",
       RAID_METHOD_CHANGE,
       RAID_OBJECT_PD,
       {0},
       RAID_HOTSPARE_GLOBAL,
       EFI_ACCESS_DENIED},
      {"a locked disk as hot spare",
       RAID_METHOD_CHANGE,
       RAID_OBJECT_PD,
       {21},
       RAID_HOTSPARE_GLOBAL,
       EFI_SECURITY_VIOLATION},
      {"a dedicated spare without a virtual disk",
       RAID_METHOD_CHANGE,
       RAID_OBJECT_PD,
       {6},
       RAID_HOTSPARE_DEDICATED,
       EFI_INVALID_PARAMETER},
      {"an unknown hot-spare kind",
       RAID_METHOD_CHANGE,
       RAID_OBJECT_PD,
       {6},
       3,
       EFI_INVALID_PARAMETER},
  };
  for (const Case& C : Cases) {
    // A fresh service for each case, so each case starts from the standard state.
    RaidService S(Sim, Standard());
    RAID_OBJECT_RECORD Rec{};
    Rec.ObjectType = C.Type;
    if (C.Method == RAID_METHOD_CREATE) {
      Rec.Vd.RAIDLevel = C.Level;
    } else {
      Rec.Pd.Hotspare = UINT8(C.Level);
    }
    // The snapshot checks that a refusal leaves every disk's state and spare role as they were,
    // with the virtual-disk count still 2.
    std::vector<RaidService::Disk> Before = S.Disks(0);
    EXPECT_EQ(Run(S, 2, C.Method, C.Type, C.Oids, &Rec), C.Expected) << C.What;
    EXPECT_EQ(S.VirtualDisks(0).size(), 2u) << C.What;
    for (size_t I = 0; I < Before.size(); ++I) {
      EXPECT_EQ(S.Disks(0)[I].State, Before[I].State) << C.What << " disk " << I;
      EXPECT_EQ(S.Disks(0)[I].Hotspare, Before[I].Hotspare) << C.What << " disk " << I;
    }
  }
}

TEST_F(RaidServiceTest, ResetClearsVirtualDisksAndSpares) {
  RaidService S(Sim, Standard());
  // Delete on the adapter removes every virtual disk and every spare role, so no disk stays
  // Online.
  ASSERT_EQ(Run(S, 2, RAID_METHOD_DELETE, RAID_OBJECT_ADAPTER), EFI_SUCCESS);
  EXPECT_TRUE(S.VirtualDisks(0).empty());
  for (const RaidService::Disk& D : S.Disks(0)) {
    EXPECT_EQ(D.Hotspare, RAID_HOTSPARE_NONE);
    EXPECT_NE(D.State, RAID_STATE_ONLINE);
  }
  // The locked disk stays locked; Clear takes only the unlocked foreign one.
  ASSERT_EQ(Run(S, 2, RAID_METHOD_CLEAR, RAID_OBJECT_ADAPTER), EFI_SUCCESS);
  EXPECT_EQ(S.Disks(0)[20].State, RAID_STATE_READY);
  EXPECT_EQ(S.Disks(0)[21].State, RAID_STATE_FOREIGN);
  EXPECT_EQ(S.Disks(0)[21].SecureState, RAID_SECURE_STATE_LOCKED);
}

TEST_F(RaidServiceTest, DeletingTheGuardedDiskEndsADedicatedSpare) {
  RaidService S(Sim, Standard());
  ASSERT_EQ(S.Disks(0)[23].Hotspare, RAID_HOTSPARE_DEDICATED);
  UINT32 Guarded = S.VirtualDisks(0)[1].ObjectId;
  RAID_MGMT_RESPONSE R{};
  // Disk 23 is the dedicated spare that guards virtual disk 1.
  ASSERT_EQ(Run(S, 2, RAID_METHOD_GET, RAID_OBJECT_PD, {23}, nullptr, &R), EFI_SUCCESS);
  const auto* Pd = static_cast<const RAID_OBJECT_RECORD*>(R.Data);
  ASSERT_EQ(Pd->Pd.VDCount, 1);  // a dedicated spare lists what it guards
  EXPECT_EQ(Pd->Pd.VDs.Get()[0], Guarded);
  EXPECT_EQ(Pd->Pd.Hotspare, RAID_HOTSPARE_DEDICATED);
  S.Protocol(0)->FreeBuffer(S.Protocol(0), R.Data, 1);
  // Not while the disk is secured with the key.
  EXPECT_EQ(Run(S, 2, RAID_METHOD_SECURE_ERASE, RAID_OBJECT_ADAPTER), EFI_ACCESS_DENIED);
  // Deleting the virtual disk that a dedicated spare guards ends that spare role. With the secured
  // disk gone, secure erase of the adapter succeeds and drops both the key and its attribute.
  ASSERT_EQ(Run(S, 2, RAID_METHOD_DELETE, RAID_OBJECT_VD, {Guarded}), EFI_SUCCESS);
  EXPECT_EQ(S.Disks(0)[23].Hotspare, RAID_HOTSPARE_NONE);
  ASSERT_EQ(Run(S, 2, RAID_METHOD_SECURE_ERASE, RAID_OBJECT_ADAPTER), EFI_SUCCESS);
  EXPECT_FALSE(S.Key(0).has_value());
  EXPECT_EQ(S.Adapter(0).Attributes & RAID_ADAPTER_ATTR_HAS_SECURITY_KEY, 0u);
}

TEST_F(RaidServiceTest, LockedDiskNeedsItsOwnPassPhrase) {
  RaidService S(Sim, Standard());
  RAID_KEY_RECORD Wrong{};
  std::memcpy(Wrong.Passphrase, "secret", 6);
  RAID_KEY_RECORD Right{};
  std::memcpy(Right.Passphrase, "other", 5);
  // The controller's own pass phrase does not open a disk locked by another key.
  EXPECT_EQ(Run(S, 3, RAID_METHOD_LOCK, RAID_OBJECT_PD, {21}, &Wrong), EFI_SECURITY_VIOLATION);
  // Revision 2 is refused even with the right pass phrase, and the disk stays locked.
  EXPECT_EQ(Run(S, 2, RAID_METHOD_LOCK, RAID_OBJECT_PD, {21}, &Right), EFI_INVALID_PARAMETER)
      << "Lock takes command revision 3";
  EXPECT_EQ(S.Disks(0)[21].SecureState, RAID_SECURE_STATE_LOCKED);
  ASSERT_EQ(Run(S, 3, RAID_METHOD_LOCK, RAID_OBJECT_PD, {21}, &Right), EFI_SUCCESS);
  EXPECT_EQ(S.Disks(0)[21].SecureState, RAID_SECURE_STATE_SECURED);
  EXPECT_EQ(S.Disks(0)[21].State, RAID_STATE_READY);
  // For Lock, the log keeps the key record's size, not a 512-byte object record.
  EXPECT_EQ(S.Commands().back().Object.size(), sizeof(RAID_KEY_RECORD));
}

TEST_F(RaidServiceTest, SecureEraseFreesALockedDiskWithoutTheKey) {
  RaidService S(Sim, Standard());
  // Disk 0 is a mirror member and disk 5 cannot encrypt; the locked disk 21 is then erased without
  // its pass phrase.
  EXPECT_EQ(Run(S, 2, RAID_METHOD_SECURE_ERASE, RAID_OBJECT_PD, {0}), EFI_ACCESS_DENIED);
  EXPECT_EQ(Run(S, 2, RAID_METHOD_SECURE_ERASE, RAID_OBJECT_PD, {5}), EFI_UNSUPPORTED);
  ASSERT_EQ(Run(S, 2, RAID_METHOD_SECURE_ERASE, RAID_OBJECT_PD, {21}), EFI_SUCCESS);
  EXPECT_EQ(S.Disks(0)[21].SecureState, RAID_SECURE_STATE_UNKNOWN);
  EXPECT_EQ(S.Disks(0)[21].State, RAID_STATE_READY);
}

TEST_F(RaidServiceTest, KeyLifecycle) {
  sim::RaidServiceConfig C = Standard();
  // With no key and an unsecured RAID 5, the key can be set from scratch.
  C.Controllers[0].Key.reset();
  C.Controllers[0].VirtualDisks[1].Secured = false;
  RaidService S(Sim, C);
  EXPECT_EQ(Run(S, 2, RAID_METHOD_GET_KEY_ID, RAID_OBJECT_ADAPTER), EFI_NOT_FOUND);
  RAID_KEY_RECORD Key{};
  std::memcpy(Key.KeyID, "Key-0002", 8);
  std::memcpy(Key.Passphrase, "first", 5);
  Key.SecurityMode = RAID_KEY_MODE_LKM;
  ASSERT_EQ(Run(S, 3, RAID_METHOD_LOCK, RAID_OBJECT_ADAPTER, {}, &Key), EFI_SUCCESS);
  // The security mode is stored as a mode byte, with 0x80 marking it present.
  EXPECT_EQ(S.Adapter(0).SecurityMode, 0x81);
  EXPECT_EQ(Run(S, 3, RAID_METHOD_LOCK, RAID_OBJECT_ADAPTER, {}, &Key), EFI_ALREADY_STARTED);

  RAID_MGMT_RESPONSE R{};
  ASSERT_EQ(Run(S, 2, RAID_METHOD_GET_KEY_ID, RAID_OBJECT_ADAPTER, {}, nullptr, &R), EFI_SUCCESS);
  // 9 = the 8 characters of Key-0002 plus the terminator.
  EXPECT_EQ(R.Size, 9u);
  EXPECT_STREQ(static_cast<const char*>(R.Data), "Key-0002");
  S.Protocol(0)->FreeBuffer(S.Protocol(0), R.Data, 1);

  RAID_REKEY_RECORD Rekey{};
  std::memcpy(Rekey.New.KeyID, "Key-0003", 8);
  std::memcpy(Rekey.New.Passphrase, "second", 6);
  Rekey.New.SecurityMode = RAID_KEY_MODE_LKM;
  std::memcpy(Rekey.Old.Passphrase, "wrong", 5);
  // A wrong old pass phrase refuses the Rekey; the right one switches the key id.
  EXPECT_EQ(Run(S, 3, RAID_METHOD_REKEY, RAID_OBJECT_ADAPTER, {}, &Rekey), EFI_SECURITY_VIOLATION);
  std::memcpy(Rekey.Old.Passphrase, "first", 5);
  ASSERT_EQ(Run(S, 3, RAID_METHOD_REKEY, RAID_OBJECT_ADAPTER, {}, &Rekey), EFI_SUCCESS);
  EXPECT_EQ(S.Key(0)->KeyId, "Key-0003");
  EXPECT_EQ(S.Commands().back().Object.size(), sizeof(RAID_REKEY_RECORD));

  // A virtual disk on a disk that cannot encrypt cannot be secured.
  RAID_OBJECT_RECORD Vd{};
  Vd.ObjectType = RAID_OBJECT_VD;
  Vd.Vd.RAIDLevel = 0x4;
  // Disk 5 cannot encrypt, so the mirror on disks 5 and 6 cannot be secured. The RAID 5 on
  // self-encrypting disks can be, and gains the FDE attribute.
  ASSERT_EQ(Run(S, 2, RAID_METHOD_CREATE, RAID_OBJECT_VD, {5, 6}, &Vd), EFI_SUCCESS);
  UINT32 Id = S.VirtualDisks(0).back().ObjectId;
  EXPECT_EQ(Run(S, 3, RAID_METHOD_LOCK, RAID_OBJECT_VD, {Id}), EFI_UNSUPPORTED);
  UINT32 Parity = S.VirtualDisks(0)[1].ObjectId;
  ASSERT_EQ(Run(S, 3, RAID_METHOD_LOCK, RAID_OBJECT_VD, {Parity}), EFI_SUCCESS);
  EXPECT_NE(S.VirtualDisks(0)[1].Attributes & RAID_VD_ATTR_FDE, 0u);
}

TEST_F(RaidServiceTest, ChangeAdapterTakesPresentModesAndEditableRates) {
  RaidService S(Sim, Standard());
  std::vector<RAID_OBJECT_RECORD> A = Records(S, RAID_OBJECT_ADAPTER);
  ASSERT_EQ(A.size(), 1u);
  RAID_OBJECT_RECORD Rec = A[0];  // its pointers are stale: give our own
  static const CHAR16 Rebuild[] = u"Rebuild Rate";
  static const CHAR16 Patrol[] = u"Patrol Read Rate";
  // Every pointer field is cleared first, so only Rates[0] names a rate in the first Change.
  for (RAID_RATE& R : Rec.Adapter.Rates) R.Name.Set(nullptr);
  Rec.Name.Set(nullptr);
  Rec.FQDD.Set(nullptr);
  Rec.Adapter.FirmwareVersion.Set(nullptr);
  Rec.Adapter.RAIDLevelParams.Set(nullptr);
  Rec.Adapter.Rates[0].Name.Set(const_cast<CHAR16*>(Rebuild));
  Rec.Adapter.Rates[0].EditableAndValue = RaidRateByte(true, 60);
  Rec.Adapter.CopyBackMode = 0x80;       // present, value 0
  Rec.Adapter.CheckConsistencyMode = 0;  // absent: left alone
  Rec.Adapter.LearnMode = 0x82;
  ASSERT_EQ(Run(S, 2, RAID_METHOD_CHANGE, RAID_OBJECT_ADAPTER, {}, &Rec), EFI_SUCCESS);
  EXPECT_EQ(S.Adapter(0).Rates[0].Value, 60);
  EXPECT_EQ(S.Adapter(0).CopyBackMode, 0x80);
  // The absent mode keeps the standard value 0x80.
  EXPECT_EQ(S.Adapter(0).CheckConsistencyMode, 0x80);
  EXPECT_EQ(S.Adapter(0).LearnMode, 0x82);
  // A fixed rate refuses a new value, and nothing of the command is taken.
  Rec.Adapter.Rates[4].Name.Set(const_cast<CHAR16*>(Patrol));
  Rec.Adapter.Rates[4].EditableAndValue = RaidRateByte(true, 90);
  Rec.Adapter.Rates[0].EditableAndValue = RaidRateByte(true, 10);
  EXPECT_EQ(Run(S, 2, RAID_METHOD_CHANGE, RAID_OBJECT_ADAPTER, {}, &Rec), EFI_WRITE_PROTECTED);
  EXPECT_EQ(S.Adapter(0).Rates[0].Value, 60);
}

TEST_F(RaidServiceTest, DedicatedSpareGuardsTheVirtualDisksItsRecordLists) {
  RaidService S(Sim, Standard());
  UINT32 Mirror = S.VirtualDisks(0)[0].ObjectId;
  UINT32 Vds[] = {Mirror};
  RAID_OBJECT_RECORD Pd{};
  Pd.ObjectType = RAID_OBJECT_PD;
  Pd.Pd.Hotspare = RAID_HOTSPARE_DEDICATED;
  Pd.Pd.VDCount = 1;
  // VDs points at a local array of object ids, and VDCount gives its length.
  Pd.Pd.VDs.Set(Vds);
  ASSERT_EQ(Run(S, 2, RAID_METHOD_CHANGE, RAID_OBJECT_PD, {8}, &Pd), EFI_SUCCESS);
  EXPECT_EQ(S.Disks(0)[8].Hotspare, RAID_HOTSPARE_DEDICATED);
  EXPECT_EQ(S.Disks(0)[8].DedicatedTo, (std::vector<UINT32>{Mirror}));
  Vds[0] = 0x00100001;  // a placeholder id no live disk has
  // An id that matches no virtual disk refuses the Change for disk 9.
  EXPECT_EQ(Run(S, 2, RAID_METHOD_CHANGE, RAID_OBJECT_PD, {9}, &Pd), EFI_NOT_FOUND);
  Pd.Pd.Hotspare = RAID_HOTSPARE_NONE;
  ASSERT_EQ(Run(S, 2, RAID_METHOD_CHANGE, RAID_OBJECT_PD, {8}, &Pd), EFI_SUCCESS);
  EXPECT_EQ(S.Disks(0)[8].Hotspare, RAID_HOTSPARE_NONE);
}

TEST_F(RaidServiceTest, UnsupportedMethodsAndBadBlocks) {
  RaidService S(Sim, Standard());
  EXPECT_EQ(Run(S, 2, RAID_METHOD_IMPORT, RAID_OBJECT_ADAPTER), EFI_UNSUPPORTED);
  EXPECT_EQ(Run(S, 4, RAID_METHOD_GET, RAID_OBJECT_ADAPTER), EFI_UNSUPPORTED);
  EXPECT_EQ(Run(S, 2, RAID_METHOD_GET, 9), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Run(S, 2, RAID_METHOD_GET, RAID_OBJECT_PD, {99}), EFI_NOT_FOUND);
  RAID_MGMT_COMMAND Cmd{};
  Cmd.Revision = 2;
  Cmd.Command = RAID_METHOD_GET;
  Cmd.ObjectType = RAID_OBJECT_PD;
  Cmd.OidCount = 2;  // and no list
  RAID_MGMT_RESPONSE R{};
  EXPECT_EQ(S.Protocol(0)->Execute(S.Protocol(0), &Cmd, &R), EFI_INVALID_PARAMETER);
  EXPECT_EQ(S.Protocol(0)->Execute(S.Protocol(0), nullptr, &R), EFI_INVALID_PARAMETER);
  EXPECT_EQ(S.Protocol(0)->Execute(S.Protocol(0), &Cmd, nullptr), EFI_INVALID_PARAMETER);
  // Entries 0-3 are the four Run calls above. Entry 4 is the count without a list and entry 5 is
  // the NULL command; both give EFI_INVALID_PARAMETER, 0x8000000000000002 in the UEFI error
  // encoding.
  EXPECT_EQ(RaidService::Describe(S.Commands()[4]),
            "raid0 Get Physical Disk rev=2 oids=NULL -> 0x8000000000000002");
  EXPECT_EQ(RaidService::Describe(S.Commands()[5]), "raid0 (no command) -> 0x8000000000000002");
}

// ---- The ledger -------------------------------------------------------------

TEST_F(RaidServiceTest, LedgerCatchesEveryWrongHandBack) {
  RaidService S(Sim, Standard());
  RAID_MGMT_PROTOCOL* P = S.Protocol(0);
  // Three answers: 2 enclosure records, 24 disk records and 1 adapter record, from commands #0, #1
  // and #2.
  RAID_MGMT_RESPONSE Enc{}, Pds{}, Adapter{};
  ASSERT_EQ(Run(S, 2, RAID_METHOD_GET, RAID_OBJECT_ENCLOSURE, {}, nullptr, &Enc), EFI_SUCCESS);
  ASSERT_EQ(Run(S, 2, RAID_METHOD_GET, RAID_OBJECT_PD, {}, nullptr, &Pds), EFI_SUCCESS);
  ASSERT_EQ(Run(S, 2, RAID_METHOD_GET, RAID_OBJECT_ADAPTER, {}, nullptr, &Adapter), EFI_SUCCESS);
  EXPECT_EQ(S.Outstanding().size(), 3u);

  P->FreeBuffer(P, Enc.Data, 2);
  EXPECT_TRUE(S.Findings().empty());
  P->FreeBuffer(P, Enc.Data, 2);  // a second time
  P->FreeBuffer(P, Pds.Data, 1);  // short count
  P->FreeBuffer(P, nullptr, 0);
  int Local = 0;
  P->FreeBuffer(P, &Local, 1);  // never an answer
  // A caller that trims a model name in the service's record.
  static_cast<RAID_OBJECT_RECORD*>(Adapter.Data)->Adapter.Bus = 0x77;
  S.NameProtocol(0)->FreeBuffer(S.NameProtocol(0), Adapter.Data, 1);  // the other interface
  std::vector<std::string> F = S.TakeFindings();
  // There is one finding per wrong hand-back, in call order. The adapter answer gives two: one for
  // the wrong interface and one for the changed byte.
  ASSERT_EQ(F.size(), 6u);
  EXPECT_NE(F[0].find("handed back a second time"), std::string::npos) << F[0];
  EXPECT_NE(F[1].find("holds 24 record(s)"), std::string::npos) << F[1];
  EXPECT_NE(F[2].find("NULL is no answer"), std::string::npos) << F[2];
  EXPECT_NE(F[3].find("not an answer of this controller"), std::string::npos) << F[3];
  EXPECT_NE(F[4].find("came from the management interface"), std::string::npos) << F[4];
  EXPECT_NE(F[5].find("the caller wrote into the answer to command #2"), std::string::npos) << F[5];
  // Even the wrongly handed-back answers leave the ledger.
  EXPECT_TRUE(S.Outstanding().empty());
}

// A caller's own pool copy of a disk record, with its own texts and no VDs
// list, goes back through FreeBuffer with a count of 1; one still pointing
// into the service's answer is refused.
TEST_F(RaidServiceTest, FreeBufferTakesBackACallerBuiltCopy) {
  RaidService S(Sim, Standard());
  RAID_MGMT_PROTOCOL* P = S.Protocol(0);
  RAID_MGMT_RESPONSE R{};
  ASSERT_EQ(Run(S, 2, RAID_METHOD_GET, RAID_OBJECT_PD, {}, nullptr, &R), EFI_SUCCESS);
  const auto* Pds = static_cast<const RAID_OBJECT_RECORD*>(R.Data);
  // Builds a pool copy of disk record 3 with no VDs list. With OwnTexts, Name and FQDD are copied
  // into blocks of their own; otherwise they still point into the service's answer.
  auto Copy = [&](bool OwnTexts) {
    RAID_OBJECT_RECORD* C = nullptr;
    EXPECT_EQ(gBS->AllocatePool(EfiBootServicesData, sizeof(*C), reinterpret_cast<VOID**>(&C)),
              EFI_SUCCESS);
    std::memcpy(C, &Pds[3], sizeof(*C));
    C->Pd.VDs.Set(nullptr);
    if (OwnTexts) {
      for (auto* Field : {&C->Name, &C->FQDD}) {
        const CHAR16* Text = Field->Get();
        UINTN Bytes =
            (std::char_traits<char16_t>::length(reinterpret_cast<const char16_t*>(Text)) + 1) * 2;
        VOID* Own = nullptr;
        EXPECT_EQ(gBS->AllocatePool(EfiBootServicesData, Bytes, &Own), EFI_SUCCESS);
        std::memcpy(Own, Text, Bytes);
        Field->Set(static_cast<CHAR16*>(Own));
      }
    }
    return C;
  };
  UINTN Before = Sim.Pool().LiveCount();
  P->FreeBuffer(P, Copy(true), 1);
  // Before was counted ahead of Copy's three allocations, so an equal count means the record and
  // both text blocks were freed.
  EXPECT_EQ(Sim.Pool().LiveCount(), Before);
  EXPECT_EQ(S.TakenBack().size(), 1u);
  EXPECT_TRUE(S.Findings().empty());

  RAID_OBJECT_RECORD* Shared = Copy(false);
  P->FreeBuffer(P, Shared, 1);
  std::vector<std::string> F = S.TakeFindings();
  ASSERT_EQ(F.size(), 2u);  // its Name and its FQDD
  EXPECT_NE(F[0].find("record 0 points into the answer to command #0"), std::string::npos) << F[0];
  // The real answer goes back with its full count of 24 records, and it leaves no finding.
  P->FreeBuffer(P, R.Data, RaidRecordCount(R.Size));
  EXPECT_TRUE(S.Findings().empty());
}

TEST_F(RaidServiceTest, AnswersNotHandedBackAreListed) {
  RaidService S(Sim, Standard());
  RAID_MGMT_RESPONSE R{};
  ASSERT_EQ(Run(S, 2, RAID_METHOD_GET, RAID_OBJECT_VD, {}, nullptr, &R), EFI_SUCCESS);
  std::vector<std::string> Out = S.Outstanding();
  ASSERT_EQ(Out.size(), 1u);
  // Command #0 is the first Get on this fresh service, and the two standard virtual disks give 2
  // records.
  EXPECT_EQ(Out[0], "raid0: answer to command #0 (Get Logical Disk), 2 record(s), not handed back");
  S.ReleaseOutstanding();
}

// ---- Faults -----------------------------------------------------------------

TEST_F(RaidServiceTest, FaultSwitchesChangeTheAnswerTheyMatch) {
  RaidService S(Sim, Standard());
  sim::RaidFaultSpec Status;
  Status.Command = RAID_METHOD_GET;
  Status.ObjectType = RAID_OBJECT_ENCLOSURE;
  Status.Status = EFI_DEVICE_ERROR;
  // At = 2 changes only the second matching enclosure Get.
  Status.At = 2;
  S.AddFault(0, Status);
  sim::RaidFaultSpec Short;
  // No method is given, and this fault still changes the adapter Get below.
  Short.ObjectType = RAID_OBJECT_ADAPTER;
  Short.What = sim::RaidFaultSpec::Kind::ShortSize;
  Short.Size = 511;
  S.AddFault(0, Short);
  sim::RaidFaultSpec Null;
  Null.Command = RAID_METHOD_GET;
  Null.ObjectType = RAID_OBJECT_PD;
  Null.What = sim::RaidFaultSpec::Kind::NullData;
  // From = true makes every matching disk Get, from the first on, return NULL data.
  Null.From = true;
  S.AddFault(0, Null);

  EXPECT_EQ(Records(S, RAID_OBJECT_ENCLOSURE).size(), 2u);  // the first passes
  RAID_MGMT_RESPONSE R;
  // The 0x5A pattern shows whether the failed call wrote to the response.
  std::memset(&R, 0x5A, sizeof(R));
  EXPECT_EQ(Run(S, 2, RAID_METHOD_GET, RAID_OBJECT_ENCLOSURE, {}, nullptr, &R), EFI_DEVICE_ERROR);
  EXPECT_EQ(R.Size, 0x5A5A5A5Au) << "a failed call leaves the response alone";

  ASSERT_EQ(Run(S, 2, RAID_METHOD_GET, RAID_OBJECT_ADAPTER, {}, nullptr, &R), EFI_SUCCESS);
  EXPECT_EQ(R.Size, 511u);
  EXPECT_NE(R.Data, nullptr);
  EXPECT_TRUE(S.Outstanding().empty()) << "no whole record: the service takes it back";

  for (int I = 0; I < 2; ++I) {
    ASSERT_EQ(Run(S, 2, RAID_METHOD_GET, RAID_OBJECT_PD, {}, nullptr, &R), EFI_SUCCESS);
    EXPECT_EQ(R.Data, nullptr);
    // The size still claims 24 records, though Data is NULL.
    EXPECT_EQ(R.Size, 24u * 512);
  }
  // Entry 0 is the passing enclosure Get; 0x8000000000000007 is EFI_DEVICE_ERROR in the UEFI
  // encoding.
  EXPECT_EQ(RaidService::Describe(S.Commands()[1]),
            "raid0 Get Enclosure rev=2 -> 0x8000000000000007 (injected)");
  EXPECT_EQ(RaidService::Describe(S.Commands()[2]),
            "raid0 Get Adapter rev=2 -> 0x0 size=511 (injected)");
  EXPECT_EQ(RaidService::Describe(S.Commands()[3]),
            "raid0 Get Physical Disk rev=2 -> 0x0 data=NULL size=12288 (injected)");
  EXPECT_TRUE(S.Findings().empty());
}

TEST_F(RaidServiceTest, NullArraysFaultKeepsTheCounts) {
  RaidService S(Sim, Standard());
  sim::RaidFaultSpec F;
  F.What = sim::RaidFaultSpec::Kind::NullArrays;
  F.From = true;
  S.AddFault(0, F);
  RAID_MGMT_RESPONSE R{};
  ASSERT_EQ(Run(S, 2, RAID_METHOD_GET, RAID_OBJECT_ADAPTER, {}, nullptr, &R), EFI_SUCCESS);
  const auto* A = static_cast<const RAID_OBJECT_RECORD*>(R.Data);
  // The level mask stays set while the level-description pointer is NULL. Likewise, the virtual
  // disks keep a PDCount of 2 with a NULL PDs pointer.
  EXPECT_NE(UINT32(A->Adapter.SupportedRAIDLevels), 0u);
  EXPECT_EQ(A->Adapter.RAIDLevelParams.Get(), nullptr);
  S.Protocol(0)->FreeBuffer(S.Protocol(0), R.Data, 1);
  ASSERT_EQ(Run(S, 2, RAID_METHOD_GET, RAID_OBJECT_VD, {}, nullptr, &R), EFI_SUCCESS);
  const auto* V = static_cast<const RAID_OBJECT_RECORD*>(R.Data);
  EXPECT_EQ(UINT32(V[0].Vd.PDCount), 2u);
  EXPECT_EQ(V[0].Vd.PDs.Get(), nullptr);
  S.Protocol(0)->FreeBuffer(S.Protocol(0), R.Data, 2);
  EXPECT_TRUE(S.Findings().empty());
}

// A stale count: Size says more records than were built; the block holds
// them, the records past the built ones are 0xFF bytes (no record of any
// type), and the ledger wants the count Size gives. An answer without
// records gets a block of its own.
TEST_F(RaidServiceTest, LongSizeFaultClaimsRecordsItLacks) {
  RaidService S(Sim, Standard());
  sim::RaidFaultSpec F;
  F.Command = RAID_METHOD_GET;
  F.What = sim::RaidFaultSpec::Kind::LongSize;
  // 2048 bytes claims four records; the standard controller has two enclosures, so records 2 and 3
  // are filler.
  F.Size = 4 * 512;
  F.From = true;
  S.AddFault(0, F);
  RAID_MGMT_RESPONSE R{};
  ASSERT_EQ(Run(S, 2, RAID_METHOD_GET, RAID_OBJECT_ENCLOSURE, {}, nullptr, &R), EFI_SUCCESS);
  ASSERT_EQ(R.Size, 4u * 512);
  const auto* Records = static_cast<const RAID_OBJECT_RECORD*>(R.Data);
  EXPECT_EQ(Records[1].ObjectType, RAID_OBJECT_ENCLOSURE);
  EXPECT_EQ(Records[2].ObjectType, 0xFFFFFFFFu);
  EXPECT_EQ(Records[3].ObjectType, 0xFFFFFFFFu);
  S.Protocol(0)->FreeBuffer(S.Protocol(0), R.Data, 4);
  // No connectors are built, yet the answer still claims four records, in a block of its own.
  ASSERT_EQ(Run(S, 2, RAID_METHOD_GET, RAID_OBJECT_CONNECTOR, {}, nullptr, &R), EFI_SUCCESS);
  ASSERT_NE(R.Data, nullptr);
  EXPECT_EQ(R.Size, 4u * 512);
  EXPECT_EQ(static_cast<const RAID_OBJECT_RECORD*>(R.Data)[0].ObjectType, 0xFFFFFFFFu);
  S.Protocol(0)->FreeBuffer(S.Protocol(0), R.Data, 4);
  EXPECT_EQ(RaidService::Describe(S.Commands()[0]),
            "raid0 Get Enclosure rev=2 -> 0x0 size=2048 (injected)");
  EXPECT_TRUE(S.Outstanding().empty());
  EXPECT_TRUE(S.Findings().empty());
}

TEST_F(RaidServiceTest, AllocationFailuresAnswerOutOfResourcesAndLeaveNothing) {
  RaidService S(Sim, Standard());
  UINTN Before = Sim.Pool().LiveCount();
  // Each pass makes allocation N fail and runs the disk Get again, raising N until a pass
  // succeeds.
  for (UINT64 N = 1;; ++N) {
    Sim.Pool().FailAt(N);
    RAID_MGMT_RESPONSE R{};
    EFI_STATUS Status = Run(S, 2, RAID_METHOD_GET, RAID_OBJECT_PD, {}, nullptr, &R);
    if (Status == EFI_SUCCESS) {
      S.Protocol(0)->FreeBuffer(S.Protocol(0), R.Data, RaidRecordCount(R.Size));
      Sim.Pool().FailAt(0);
      break;
    }
    ASSERT_EQ(Status, EFI_OUT_OF_RESOURCES) << N;
    // A failed Get must free whatever it had already allocated.
    ASSERT_EQ(Sim.Pool().LiveCount(), Before) << N;
  }
  EXPECT_TRUE(S.Findings().empty());
}

// ---- The name interface -----------------------------------------------------

TEST_F(RaidServiceTest, NameInterfaceAnswersTheAdapterOnly) {
  sim::RaidServiceConfig C = Standard();
  C.Controllers.push_back(sim::RaidControllerState{});
  // Controller 1 has no adapter name, so its record comes back with a NULL Name pointer.
  C.Controllers[1].Adapter.Name.reset();
  C.Controllers[1].Adapter.Fqdd = u"RAID.Slot.2-1";
  RaidService S(Sim, C);
  for (size_t N = 0; N < 2; ++N) {
    RAID_MGMT_NAME_PROTOCOL* P = S.NameProtocol(N);
    RAID_MGMT_COMMAND Cmd{};
    // Commands on the name interface use revision 1.
    Cmd.Revision = 1;
    Cmd.Command = RAID_METHOD_GET;
    Cmd.ObjectType = RAID_OBJECT_ADAPTER;
    RAID_MGMT_RESPONSE R{};
    ASSERT_EQ(P->Execute(P, &Cmd, &R), EFI_SUCCESS);
    ASSERT_EQ(R.Size, 512u);
    const CHAR16* Name = static_cast<RAID_OBJECT_RECORD*>(R.Data)->Name.Get();
    EXPECT_EQ(Text(Name), N == 0 ? "Tessel RC-755 Integrated RAID Controller" : "");
    EXPECT_EQ(Name == nullptr, N == 1);
    P->FreeBuffer(P, R.Data, 1);
    Cmd.ObjectType = RAID_OBJECT_PD;
    EXPECT_EQ(P->Execute(P, &Cmd, &R), EFI_UNSUPPORTED);
  }
  // The name interface's commands are logged under raid0.name.
  EXPECT_EQ(RaidService::Describe(S.Commands()[0]), "raid0.name Get Adapter rev=1 -> 0x0 size=512");
  EXPECT_TRUE(S.Findings().empty());
}

TEST_F(RaidServiceTest, ConfigurationThatBreaksTheRulesIsAFinding) {
  sim::RaidServiceConfig C = Standard();
  // Disk 0 is a member of the mirror, so it cannot also be a spare.
  C.Controllers[0].HotSpares.push_back({0, RAID_HOTSPARE_GLOBAL, {}});  // a mirror member
  sim::RaidVirtualDiskSpec Bad;
  Bad.RaidLevel = 0x4;
  Bad.Disks = {21, 6};  // locked
  C.Controllers[0].VirtualDisks.push_back(Bad);
  RaidService S(Sim, C);
  std::vector<std::string> F = S.TakeFindings();
  ASSERT_EQ(F.size(), 2u);
  // A bad configuration is not refused outright: each entry that fails becomes a finding with its
  // status. The virtual disk on locked disk 21 gives 0x1A (EFI_SECURITY_VIOLATION), and the spare
  // gives 0xF (EFI_ACCESS_DENIED). The virtual disk is reported before the spare here.
  EXPECT_EQ(F[0], "raid0: virtual disk 2 cannot be built: 0x800000000000001A");
  EXPECT_EQ(F[1], "raid0: hot spare disk 0 cannot be set: 0x800000000000000F");
}

}  // namespace
