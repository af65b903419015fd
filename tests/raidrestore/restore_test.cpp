// The restore engine on the simulated service: the exact commands of a
// wiping and of a preserving restore, what ends a restore and what does not,
// and the controller's state afterwards.
#include "tests/raidrestore/restore_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace raidconfig;
using Lines = std::vector<std::string>;

// Controller 0, where the stored document comes from: six disks, "System"
// (RAID 1 on disks 0-1), "Data" (secured RAID 5 on disks 2-4), disk 5 a
// global spare, a key. Controller 1, the same model, to restore onto: its own
// RAID 0 on disk 0, its own key, other settings; the disk in slot 3 replaced
// by a smaller one, and a seventh disk, foreign, in slot 6.
sim::RaidServiceConfig TwoControllers() {
  sim::RaidControllerState Source = RaidController(6);
  Source.Key = sim::RaidKeySpec{"Key-A", {'s', 'e', 'c', 'r', 'e', 't'}, RAID_KEY_MODE_LKM};
  sim::RaidVirtualDiskSpec System;
  System.Name = u"System";
  System.RaidLevel = 0x4;
  System.Disks = {0, 1};
  sim::RaidVirtualDiskSpec Data;
  Data.Name = u"Data";
  Data.RaidLevel = 0x40;
  Data.Disks = {2, 3, 4};
  Data.Secured = true;
  Source.VirtualDisks = {System, Data};
  Source.HotSpares = {{5, RAID_HOTSPARE_GLOBAL, {}}};

  sim::RaidControllerState Target = RaidController(7);
  Target.Adapter.Wwn = 0x5000A1B2C3D4E5FF;
  Target.Adapter.CopyBackMode = 0x80;
  Target.Adapter.Rates[0].Value = 60;
  Target.Disks[3].Size = 500000;
  Target.Disks[3].Serial = "REPLACED01";
  Target.Disks[6].State = RAID_STATE_FOREIGN;
  Target.Key = sim::RaidKeySpec{"Key-B", {'o', 't', 'h', 'e', 'r'}, RAID_KEY_MODE_LKM};
  sim::RaidVirtualDiskSpec Scratch;
  Scratch.Name = u"Scratch";
  Scratch.RaidLevel = 0x2;
  Scratch.Disks = {0};
  Target.VirtualDisks = {Scratch};
  sim::RaidServiceConfig C;
  C.Controllers = {Source, Target};
  return C;
}

// One controller: "System" (disks 0-1), "Data" (disks 2-4), disk 5 a spare
// dedicated to "Data", disk 6 one dedicated to both.
sim::RaidServiceConfig DedicatedSpares() {
  sim::RaidControllerState Ctl = RaidController(7);
  sim::RaidVirtualDiskSpec System;
  System.Name = u"System";
  System.RaidLevel = 0x4;
  System.Disks = {0, 1};
  sim::RaidVirtualDiskSpec Data;
  Data.Name = u"Data";
  Data.RaidLevel = 0x40;
  Data.Disks = {2, 3, 4};
  Ctl.VirtualDisks = {System, Data};
  Ctl.HotSpares = {{5, RAID_HOTSPARE_DEDICATED, {1}}, {6, RAID_HOTSPARE_DEDICATED, {0, 1}}};
  sim::RaidServiceConfig C;
  C.Controllers = {Ctl};
  return C;
}

class RaidRestoreEngineTest : public RaidRestoreTest {
 protected:
  // The target's reads and wipes before the settings and disks.
  static Lines Wipe() {
    return {"raid1 Get Adapter rev=2 -> 0x0 size=512",
            "raid1 Get Physical Disk rev=2 -> 0x0 size=3584", "raid1 Delete Adapter rev=2 -> 0x0",
            "raid1 Clear Adapter rev=2 -> 0x0", "raid1 SecureErase Adapter rev=2 -> 0x0"};
  }
  static std::string Name(const CHAR16* Text) {
    std::string Out;
    for (; Text != nullptr && *Text != 0; ++Text) Out += char(*Text);
    return Out;
  }
};

TEST_F(RaidRestoreEngineTest, WipeRestoreRebuildsTheStoredConfigurationOnTheMappedDisks) {
  Start(TwoControllers());
  RAID_CONFIG* Stored = StoredFrom(0);
  ASSERT_NE(Stored, nullptr);
  ASSERT_EQ(RaidRestore(Protocol(1), Stored, 0, &Root), EFI_SUCCESS);

  // Stored disk 3 (1 TB) does not fit the 500 GB disk now in slot 3: the
  // second pass gives it the disk in slot 6, which the wipe made usable.
  Lines Expected = Wipe();
  Expected.insert(Expected.end(), {"raid1 Change Adapter rev=2 object=512 -> 0x0",
                                   "raid1 Create Logical Disk rev=2 oids=1,0 object=512 -> 0x0",
                                   "raid1 Create Logical Disk rev=2 oids=4,6,2 object=512 -> 0x0",
                                   "raid1 Change Physical Disk rev=2 oids=5 object=512 -> 0x0"});
  EXPECT_EQ(Ledger(), Expected);
  EXPECT_EQ(Operations(), (Lines{"GetLive:0", "GetLive:0", "Validate:0", "ResetConfig:0",
                                 "ClearForeignConfig:0", "RemoveCtrlKey:0", "ChangeAdapter:0",
                                 "CreateVD:0", "CreateVD:0", "ChangePD:0"}));

  const auto& Vds = Service->VirtualDisks(1);
  ASSERT_EQ(Vds.size(), 2u);
  EXPECT_EQ(Vds[0].Name, u"System");
  EXPECT_EQ(Vds[0].RaidLevel, 0x4u);
  EXPECT_EQ(Vds[1].Name, u"Data");
  EXPECT_EQ(Vds[1].Pds, (std::vector<UINT32>{4, 6, 2}));
  // The secured virtual disk comes back unsecured: the wipe removed the key.
  EXPECT_EQ(Vds[1].Attributes & RAID_VD_ATTR_FDE, 0u);
  EXPECT_FALSE(Service->Key(1).has_value());
  EXPECT_EQ(Service->Disks(1)[5].Hotspare, RAID_HOTSPARE_GLOBAL);
  EXPECT_EQ(Service->Adapter(1).CopyBackMode, 0x81);
  EXPECT_EQ(Service->Adapter(1).Rates[0].Value, 30);
  // The stored configuration is not changed.
  EXPECT_NE(Val(Stored->VDs[1].Vd.Attributes) & RAID_VD_ATTR_FDE, 0u);
  EXPECT_EQ(raidconfig::g_curPdArray, nullptr);
}

TEST_F(RaidRestoreEngineTest, PreservingRestoreChangesTheAdapterOnlyWhenSettingsDiffer) {
  struct Case {
    const char* What;
    void (*Edit)(RAID_OBJECT_RECORD&);
    bool Change;
  };
  const Case Cases[] = {
      {"same modes and rates", [](RAID_OBJECT_RECORD&) {}, false},
      {"only the editable bit of a rate",
       [](RAID_OBJECT_RECORD& A) { A.Adapter.Rates[1].EditableAndValue ^= 1; }, false},
      {"a rate found in another slot",
       [](RAID_OBJECT_RECORD& A) {
         RAID_RATE Slot = A.Adapter.Rates[0];
         A.Adapter.Rates[0] = A.Adapter.Rates[7];
         A.Adapter.Rates[7] = Slot;
       },
       false},
      {"the security mode is not compared",
       [](RAID_OBJECT_RECORD& A) { A.Adapter.SecurityMode = 0x81; }, false},
      {"a mode byte", [](RAID_OBJECT_RECORD& A) { A.Adapter.LearnMode = 0x81; }, true},
      {"a mode present on one side only", [](RAID_OBJECT_RECORD& A) { A.Adapter.CopyBackMode = 0; },
       true},
      {"a rate value",
       [](RAID_OBJECT_RECORD& A) { A.Adapter.Rates[2].EditableAndValue = RaidRateByte(true, 31); },
       true},
      {"a live rate missing from the document",
       [](RAID_OBJECT_RECORD& A) { A.Adapter.Rates[4].Name.Set(nullptr); }, true},
  };
  Start({{RaidController(4)}});
  for (const Case& C : Cases) {
    const std::string Text = Document(0, C.Edit);
    UINT32 Count = 0;
    ASSERT_EQ(Read(Text.substr(Text.find("?>") + 2), 1, &Count), EFI_SUCCESS) << C.What;
    ASSERT_EQ(RaidRestore(Protocol(0), Slots[0], RUN_MODE_PRESERVE_VD, &Root), EFI_SUCCESS)
        << C.What;
    Lines Expected = {"raid0 Get Adapter rev=2 -> 0x0 size=512",
                      "raid0 Get Physical Disk rev=2 -> 0x0 size=2048"};
    Lines Ops = {"GetLive:0", "GetLive:0", "Validate:0"};
    if (C.Change) {
      Expected.push_back("raid0 Change Adapter rev=2 object=512 -> 0x0");
      Ops.push_back("ChangeAdapter:0");
    }
    EXPECT_EQ(Ledger(), Expected) << C.What;
    EXPECT_EQ(Operations(), Ops) << C.What;
  }
}

TEST_F(RaidRestoreEngineTest, ControllerWithoutHiddenDisksIsNeverChanged) {
  for (UINT32 Flags : {0u, RUN_MODE_PRESERVE_VD}) {
    sim::RaidControllerState S = RaidController(4);
    S.Adapter.Attributes &= ~RAID_ADAPTER_ATTR_HIDES_PDS;
    S.Adapter.LearnMode = 0x81;  // differs from the stored document below
    sim::RaidVirtualDiskSpec Mirror;
    Mirror.Disks = {0, 1};
    S.VirtualDisks = {Mirror};
    Start({{S}});
    const std::string Text = Document(0, [](RAID_OBJECT_RECORD& A) { A.Adapter.LearnMode = 0x80; });
    UINT32 Count = 0;
    ASSERT_EQ(Read(Text.substr(Text.find("?>") + 2), 1, &Count), EFI_SUCCESS);
    ASSERT_EQ(RaidRestore(Protocol(0), Slots[0], Flags, &Root), EFI_SUCCESS) << Flags;
    for (const std::string& Line : Ledger()) {
      EXPECT_EQ(Line.find("Change Adapter"), std::string::npos) << Flags;
    }
    EXPECT_EQ(Service->Adapter(0).LearnMode, 0x81) << Flags;
    // Without the preserve flag the virtual disk was made again.
    EXPECT_EQ(Service->VirtualDisks(0).size(), 1u);
    raidconfig::FreeNode(Root);
    Root = nullptr;
    FreeSlots();
    Service.reset();
  }
}

TEST_F(RaidRestoreEngineTest, NoKeyNoKeyCommand) {
  sim::RaidControllerState S = RaidController(2);
  Start({{S}});
  RAID_CONFIG* Stored = StoredFrom(0);
  ASSERT_EQ(RaidRestore(Protocol(0), Stored, 0, &Root), EFI_SUCCESS);
  EXPECT_EQ(
      Ledger(),
      (Lines{"raid0 Get Adapter rev=2 -> 0x0 size=512",
             "raid0 Get Physical Disk rev=2 -> 0x0 size=1024", "raid0 Delete Adapter rev=2 -> 0x0",
             "raid0 Clear Adapter rev=2 -> 0x0", "raid0 Change Adapter rev=2 object=512 -> 0x0"}));
}

TEST_F(RaidRestoreEngineTest, OtherPciIdsFailValidationBeforeAnyChange) {
  sim::RaidServiceConfig C = TwoControllers();
  C.Controllers[1].Adapter.SubDeviceId = 0x1F4C;
  Start(C);
  RAID_CONFIG* Stored = StoredFrom(0);
  EXPECT_EQ(RaidRestore(Protocol(1), Stored, 0, &Root), EFI_UNSUPPORTED);
  EXPECT_EQ(Ledger(), (Lines{"raid1 Get Adapter rev=2 -> 0x0 size=512",
                             "raid1 Get Physical Disk rev=2 -> 0x0 size=3584"}));
  EXPECT_EQ(Operations(), (Lines{"GetLive:0", "GetLive:0", "Validate:3"}));
  EXPECT_EQ(Service->VirtualDisks(1).size(), 1u);
}

// A fault on the target and what the restore does with it.
struct FaultCase {
  const char* What;
  UINT32 Method;
  UINT32 Object;
  EFI_STATUS Status;
  UINT32 Flags;
  EFI_STATUS Expected;
  Lines Operations;
  sim::RaidFaultSpec::Kind Kind = sim::RaidFaultSpec::Kind::Status;
  UINT32 Size = 511;
};

TEST_F(RaidRestoreEngineTest, FailuresEndTheRestoreOnlyWhereTheyMust) {
  constexpr UINT32 Stop = RUN_MODE_STOP_ON_ERROR;
  const Lines Wiped = {
      "GetLive:0",      "GetLive:0", "Validate:0", "ResetConfig:0", "ClearForeignConfig:0",
      "RemoveCtrlKey:0"};
  auto After = [&](Lines More) {
    Lines All = Wiped;
    All.insert(All.end(), More.begin(), More.end());
    return All;
  };
  const FaultCase Cases[] = {
      {"adapter read fails",
       RAID_METHOD_GET,
       RAID_OBJECT_ADAPTER,
       EFI_DEVICE_ERROR,
       0,
       EFI_DEVICE_ERROR,
       {"GetLive:7"}},
      {"adapter answer without records",
       RAID_METHOD_GET,
       RAID_OBJECT_ADAPTER,
       0,
       0,
       EFI_NOT_FOUND,
       {"GetLive:0"},
       sim::RaidFaultSpec::Kind::ShortSize,
       0},
      // Malformed answers: errors, handed back, before any change.
      {"adapter answer shorter than a record",
       RAID_METHOD_GET,
       RAID_OBJECT_ADAPTER,
       0,
       0,
       EFI_DEVICE_ERROR,
       {"GetLive:7"},
       sim::RaidFaultSpec::Kind::ShortSize,
       511},
      {"adapter answer without data",
       RAID_METHOD_GET,
       RAID_OBJECT_ADAPTER,
       0,
       0,
       EFI_DEVICE_ERROR,
       {"GetLive:7"},
       sim::RaidFaultSpec::Kind::NullData},
      {"disk answer shorter than a record",
       RAID_METHOD_GET,
       RAID_OBJECT_PD,
       0,
       0,
       EFI_DEVICE_ERROR,
       {"GetLive:0", "GetLive:7"},
       sim::RaidFaultSpec::Kind::ShortSize,
       511},
      {"disk answer of records and a half",
       RAID_METHOD_GET,
       RAID_OBJECT_PD,
       0,
       0,
       EFI_DEVICE_ERROR,
       {"GetLive:0", "GetLive:7"},
       sim::RaidFaultSpec::Kind::ShortSize,
       1280},
      {"disk answer without data",
       RAID_METHOD_GET,
       RAID_OBJECT_PD,
       0,
       0,
       EFI_DEVICE_ERROR,
       {"GetLive:0", "GetLive:7"},
       sim::RaidFaultSpec::Kind::NullData},
      {"disk answer counting more records than it holds",
       RAID_METHOD_GET,
       RAID_OBJECT_PD,
       0,
       0,
       EFI_DEVICE_ERROR,
       {"GetLive:0", "GetLive:7"},
       sim::RaidFaultSpec::Kind::LongSize,
       4096},
      // A well-formed answer without records is no live disks.
      {"disk answer without records",
       RAID_METHOD_GET,
       RAID_OBJECT_PD,
       0,
       0,
       EFI_SUCCESS,
       {"GetLive:0", "GetLive:0", "Validate:0", "ResetConfig:0", "ClearForeignConfig:0",
        "RemoveCtrlKey:0", "ChangeAdapter:0", "CreateVD:9", "CreateVD:9"},
       sim::RaidFaultSpec::Kind::ShortSize,
       0},
      {"disk read fails",
       RAID_METHOD_GET,
       RAID_OBJECT_PD,
       EFI_DEVICE_ERROR,
       0,
       EFI_DEVICE_ERROR,
       {"GetLive:0", "GetLive:7"}},
      {"no live disks: nothing is mapped, no virtual disk can be made",
       RAID_METHOD_GET,
       RAID_OBJECT_PD,
       EFI_NOT_FOUND,
       0,
       EFI_SUCCESS,
       {"GetLive:0", "GetLive:e", "Validate:0", "ResetConfig:0", "ClearForeignConfig:0",
        "RemoveCtrlKey:0", "ChangeAdapter:0", "CreateVD:9", "CreateVD:9"}},
      {"reset fails",
       RAID_METHOD_DELETE,
       RAID_OBJECT_ADAPTER,
       EFI_DEVICE_ERROR,
       0,
       EFI_DEVICE_ERROR,
       {"GetLive:0", "GetLive:0", "Validate:0", "ResetConfig:7"}},
      // The foreign disk in slot 6 stays foreign: the controller refuses it.
      {"clearing answers nothing foreign, the restore goes on",
       RAID_METHOD_CLEAR,
       RAID_OBJECT_ADAPTER,
       EFI_NOT_FOUND,
       0,
       EFI_SUCCESS,
       {"GetLive:0", "GetLive:0", "Validate:0", "ResetConfig:0", "ClearForeignConfig:0",
        "RemoveCtrlKey:0", "ChangeAdapter:0", "CreateVD:0", "CreateVD:f", "ChangePD:0"}},
      {"clearing fails",
       RAID_METHOD_CLEAR,
       RAID_OBJECT_ADAPTER,
       EFI_DEVICE_ERROR,
       0,
       EFI_DEVICE_ERROR,
       {"GetLive:0", "GetLive:0", "Validate:0", "ResetConfig:0", "ClearForeignConfig:7"}},
      {"key removal fails",
       RAID_METHOD_SECURE_ERASE,
       RAID_OBJECT_ADAPTER,
       EFI_ACCESS_DENIED,
       0,
       EFI_ACCESS_DENIED,
       {"GetLive:0", "GetLive:0", "Validate:0", "ResetConfig:0", "ClearForeignConfig:0",
        "RemoveCtrlKey:f"}},
      {"adapter change fails, the restore goes on", RAID_METHOD_CHANGE, RAID_OBJECT_ADAPTER,
       EFI_WRITE_PROTECTED, 0, EFI_SUCCESS,
       After({"ChangeAdapter:8", "CreateVD:0", "CreateVD:0", "ChangePD:0"})},
      {"adapter change fails with stop on error", RAID_METHOD_CHANGE, RAID_OBJECT_ADAPTER,
       EFI_WRITE_PROTECTED, Stop, EFI_WRITE_PROTECTED, After({"ChangeAdapter:8"})},
      {"a virtual disk refused, the next is made", RAID_METHOD_CREATE, RAID_OBJECT_VD,
       EFI_VOLUME_FULL, Stop, EFI_SUCCESS,
       After({"ChangeAdapter:0", "CreateVD:b", "CreateVD:0", "ChangePD:0"})},
      {"hot spare refused", RAID_METHOD_CHANGE, RAID_OBJECT_PD, EFI_ACCESS_DENIED, 0, EFI_SUCCESS,
       After({"ChangeAdapter:0", "CreateVD:0", "CreateVD:0", "ChangePD:f"})},
      {"hot spare refused with stop on error", RAID_METHOD_CHANGE, RAID_OBJECT_PD,
       EFI_ACCESS_DENIED, Stop, EFI_ACCESS_DENIED,
       After({"ChangeAdapter:0", "CreateVD:0", "CreateVD:0", "ChangePD:f"})},
  };
  for (const FaultCase& C : Cases) {
    Start(TwoControllers());
    RAID_CONFIG* Stored = StoredFrom(0);
    sim::RaidFaultSpec F;
    F.Command = C.Method;
    F.ObjectType = C.Object;
    F.What = C.Kind;
    F.Status = C.Status;
    F.Size = C.Size;
    Service->AddFault(1, F);
    const size_t VirtualDisks = Service->VirtualDisks(1).size();
    EXPECT_EQ(RaidRestore(Protocol(1), Stored, C.Flags, &Root), C.Expected) << C.What;
    EXPECT_EQ(Operations(), C.Operations) << C.What;
    // A restore that ends at its reads changes nothing.
    if (C.Operations.size() <= 2) {
      EXPECT_EQ(Service->VirtualDisks(1).size(), VirtualDisks) << C.What;
      for (const std::string& Line : Ledger()) {
        EXPECT_NE(Line.find(" Get "), std::string::npos) << C.What << ": " << Line;
      }
    }
    EXPECT_EQ(Service->Outstanding(), Lines{}) << C.What;
    EXPECT_EQ(Service->Findings(), Lines{}) << C.What;
    EXPECT_EQ(raidconfig::g_curPdArray, nullptr) << C.What;
    raidconfig::FreeNode(Root);
    Root = nullptr;
    FreeSlots();
    Service.reset();
  }
}

TEST_F(RaidRestoreEngineTest, VirtualDisksThatCannotBeMadeAreLoggedAndSkipped) {
  struct Case {
    const char* What;
    void (*Edit)(RAID_CONFIG*);
    EFI_STATUS Expected;
    Lines Creates;     // Create commands sent
    Lines Operations;  // from the first CreateVD on
  };
  const Case Cases[] = {
      {"cachecade on a controller without it",
       [](RAID_CONFIG* S) { S->VDs[0].Vd.Attributes |= RAID_VD_ATTR_CACHECADE; },
       EFI_SUCCESS,
       {"raid1 Create Logical Disk rev=2 oids=4,6,2 object=512 -> 0x0"},
       {"CreateVD:3", "CreateVD:0", "ChangePD:0"}},
      // Live disk 0, left free, is the first to fit stored disk 3.
      {"a member no live disk fits",
       [](RAID_CONFIG* S) { S->PDs[0].Pd.Size = 9000000; },
       EFI_SUCCESS,
       {"raid1 Create Logical Disk rev=2 oids=4,0,2 object=512 -> 0x0"},
       {"CreateVD:9", "CreateVD:0", "ChangePD:0"}},
      {"a member that is no stored disk ends the restore",
       [](RAID_CONFIG* S) { S->VDs[1].Vd.PDs.Get()[1] = 99; },
       EFI_INVALID_PARAMETER,
       {"raid1 Create Logical Disk rev=2 oids=1,0 object=512 -> 0x0"},
       {"CreateVD:0"}},
  };
  for (const Case& C : Cases) {
    Start(TwoControllers());
    RAID_CONFIG* Stored = StoredFrom(0);
    C.Edit(Stored);
    EXPECT_EQ(RaidRestore(Protocol(1), Stored, 0, &Root), C.Expected) << C.What;
    Lines Creates;
    for (const std::string& Line : Ledger()) {
      if (Line.find("Create") != std::string::npos) Creates.push_back(Line);
    }
    EXPECT_EQ(Creates, C.Creates) << C.What;
    Lines Ops = Operations();
    Ops.erase(Ops.begin(), Ops.begin() + 7);
    EXPECT_EQ(Ops, C.Operations) << C.What;
    raidconfig::FreeNode(Root);
    Root = nullptr;
    FreeSlots();
    Service.reset();
  }
}

TEST_F(RaidRestoreEngineTest, MissingArgumentsSendNothing) {
  Start(TwoControllers());
  RAID_CONFIG* Stored = StoredFrom(0);
  RAID_CONFIG Empty{};
  EXPECT_EQ(RaidRestore(nullptr, Stored, 0, &Root), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RaidRestore(Protocol(1), nullptr, 0, &Root), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RaidRestore(Protocol(1), &Empty, 0, &Root), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ledger(), Lines{});
  EXPECT_EQ(Root, nullptr);
  // Without a log the restore runs the same.
  EXPECT_EQ(RaidRestore(Protocol(1), Stored, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Ledger().size(), 9u);
}

// A log as text, for the messages.
std::string LogText(XML_NODE* Root) {
  if (Root == nullptr) return "(no log)";
  CHAR8* Text = raidconfig::NodeToText(Root);
  if (Text == nullptr) return "(not serialised)";
  std::string Out(Text);
  FreePool(Text);
  return Out;
}

// Whether the log Got is Clean with nodes (and their subtrees) or
// attributes left out, the rest in order and unchanged: what a log comes
// back as when some of its nodes could not be made. No log at all is the
// shortest such form.
bool WithinLog(const XML_NODE* Got, const XML_NODE* Clean) {
  auto Same = [](const CHAR8* A, const CHAR8* B) {
    return std::string(A != nullptr ? A : "(null)") == std::string(B != nullptr ? B : "(null)");
  };
  if (Got == nullptr) return true;
  if (Clean == nullptr || !Same(Got->name, Clean->name) || !Same(Got->contents, Clean->contents)) {
    return false;
  }
  const XML_ATTRIBUTE* A = Clean->attributes;
  for (const XML_ATTRIBUTE* G = Got->attributes; G != nullptr; G = G->next, A = A->next) {
    while (A != nullptr && !(Same(G->name, A->name) && Same(G->value, A->value))) A = A->next;
    if (A == nullptr) return false;
  }
  const XML_NODE* C = Clean->child;
  for (const XML_NODE* G = Got->child; G != nullptr; G = G->next, C = C->next) {
    while (C != nullptr && !WithinLog(G, C)) C = C->next;
    if (C == nullptr) return false;
  }
  return true;
}

// Every allocation of a restore fails in turn. A restore that still
// succeeds sends what the fault-free one sends, and its log is the
// fault-free log or that log lacking nodes that could not be made (a log
// node never fails the operation it records). One that fails answers
// EFI_OUT_OF_RESOURCES. None leaves a block or a service buffer behind.
TEST_F(RaidRestoreEngineTest, NoMemoryAnywhereLeavesNothingBehind) {
  struct Case {
    const char* What;
    sim::RaidServiceConfig (*Config)();
    size_t Target;
    UINT32 Flags;
  };
  // The dedicated spares add the id map, the Gets of the virtual disks
  // around each Create and the spare's copy. Without stop-on-error a failed
  // adapter or spare change would be logged and passed over; the simulated
  // controller's changes need no memory, so the rule holds there too.
  const Case Cases[] = {
      {"two controllers, stop on error", TwoControllers, 1, RUN_MODE_STOP_ON_ERROR},
      {"dedicated spares, stop on error", DedicatedSpares, 0, RUN_MODE_STOP_ON_ERROR},
      {"dedicated spares", DedicatedSpares, 0, 0}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    Start(C.Config());
    RAID_CONFIG* Stored = StoredFrom(0);
    // The fault-free restore onto what a restore left (the first one also
    // removes the controller's key): what every restore that succeeds
    // sends and logs.
    ASSERT_EQ(RaidRestore(Protocol(C.Target), Stored, C.Flags, &Root), EFI_SUCCESS);
    Service->ClearCommands();
    ASSERT_EQ(RaidRestore(Protocol(C.Target), Stored, C.Flags, &Root), EFI_SUCCESS);
    const Lines CleanSent = Ledger();
    XML_NODE* CleanLog = Root;
    Root = nullptr;
    ASSERT_NE(CleanLog, nullptr);
    // The N-th allocation of the restore fails, until a restore makes fewer.
    for (UINT64 N = 1;; ++N) {
      const UINTN Before = Sim.Pool().LiveCount();
      const UINT64 Requests = Sim.Pool().AllocationCount();
      Sim.Pool().FailAt(N);
      const EFI_STATUS Status = RaidRestore(Protocol(C.Target), Stored, C.Flags, &Root);
      Sim.Pool().FailAt(0);
      const bool Fired = Sim.Pool().AllocationCount() - Requests >= N;
      if (Status == EFI_SUCCESS) {
        EXPECT_EQ(Ledger(), CleanSent) << N;
        EXPECT_TRUE(WithinLog(Root, CleanLog)) << N << ": " << LogText(Root);
      } else {
        EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES) << N;
      }
      raidconfig::FreeNode(Root);
      Root = nullptr;
      Service->ClearCommands();
      ASSERT_EQ(Service->Outstanding(), Lines{}) << N;
      ASSERT_EQ(Service->Findings(), Lines{}) << N;
      ASSERT_EQ(Sim.Pool().LiveCount(), Before) << N;
      if (!Fired) break;
      ASSERT_LT(N, 20000u);
    }
    raidconfig::FreeNode(CleanLog);
    FreeSlots();
    Service.reset();
  }
}

}  // namespace
namespace {

// The whole log of a restore in which one virtual disk cannot be made: the
// disks are named by the live disks' FQDDs.
TEST_F(RaidRestoreEngineTest, ResultLogOfARestoreWithASkippedVirtualDisk) {
  Start(TwoControllers());
  RAID_CONFIG* Stored = StoredFrom(0);
  Stored->VDs[0].Vd.Attributes |= RAID_VD_ATTR_CACHECADE;
  ASSERT_EQ(RaidRestore(Protocol(1), Stored, RUN_MODE_STOP_ON_ERROR, &Root), EFI_SUCCESS);
  CHAR8* Text = raidconfig::NodeToText(Root);
  ASSERT_NE(Text, nullptr);
  const std::string Log(Text);
  FreePool(Text);
  EXPECT_EQ(
      Log.substr(Log.find("<RaidRestore>")),
      "<RaidRestore><Options><PreserveVD>False</PreserveVD><StopOnError>True</StopOnError></"
      "Options>"
      "<Operation "
      "name=\"GetLive\"><Status>Success</Status><ErrorCode>0</ErrorCode><Detail><Object>Adapter</"
      "Object></Detail></Operation>"
      "<Operation "
      "name=\"GetLive\"><Status>Success</Status><ErrorCode>0</"
      "ErrorCode><Detail><Object>PhysicalDisk</Object></Detail></Operation>"
      "<Operation "
      "name=\"Validate\"><Status>Success</Status><ErrorCode>0</"
      "ErrorCode><Detail><AdapterFwVer>25.5.9.0001</AdapterFwVer><RestoreVDs>2</"
      "RestoreVDs><AvailablePDs>7</AvailablePDs><UsablePDs>6</UsablePDs></Detail></Operation>"
      "<Operation "
      "name=\"ResetConfig\"><Status>Success</Status><ErrorCode>0</ErrorCode><Detail/></Operation>"
      "<Operation "
      "name=\"ClearForeignConfig\"><Status>Success</Status><ErrorCode>0</ErrorCode><Detail/></"
      "Operation>"
      "<Operation "
      "name=\"RemoveCtrlKey\"><Status>Success</Status><ErrorCode>0</ErrorCode><Detail/></Operation>"
      "<Operation "
      "name=\"ChangeAdapter\"><Status>Success</Status><ErrorCode>0</"
      "ErrorCode><Detail><Adapter><ucMode>Allow</ucMode><lbMode>Auto</"
      "lbMode><autoLearnMode>Unknown</autoLearnMode><ccMode>Normal</ccMode><patrolReadMode>Auto</"
      "patrolReadMode><CorrectUnconfiguredAreas>True</CorrectUnconfiguredAreas><copyBack>On</"
      "copyBack><Rates><name>Rebuild Rate</name><value>30</value><name>BGI "
      "Rate</name><value>30</value><name>Check Consistency "
      "Rate</name><value>30</value><name>Reconstruction Rate</name><value>30</value><name>Patrol "
      "Read "
      "Rate</name><value>30</value><name></name><value>0</value><name></name><value>0</"
      "value><name></name><value>0</value></Rates></Adapter></Detail></Operation>"
      "<Operation "
      "name=\"CreateVD\"><Status>Fail</Status><ErrorCode>3</ErrorCode><Detail><VD><Name>System</"
      "Name><RaidLevel>RAID "
      "1</RaidLevel><Cachecade>True</Cachecade><PDs/></VD></Detail></Operation>"
      "<Operation "
      "name=\"CreateVD\"><Status>Success</Status><ErrorCode>0</ErrorCode><Detail><VD><TargetId>4</"
      "TargetId><Name>Data</Name><RaidLevel>RAID "
      "5</RaidLevel><Cachecade>False</Cachecade><PDs><PD><ObjectId>4</"
      "ObjectId><FQDD>Disk.Bay.4:Enclosure.Internal.0-1:RAID.Integrated.1-1</FQDD></"
      "PD><PD><ObjectId>6</ObjectId><FQDD>Disk.Bay.6:Enclosure.Internal.0-1:RAID.Integrated.1-1</"
      "FQDD></PD><PD><ObjectId>2</"
      "ObjectId><FQDD>Disk.Bay.2:Enclosure.Internal.0-1:RAID.Integrated.1-1</FQDD></PD></PDs></"
      "VD></Detail></Operation>"
      "<Operation "
      "name=\"ChangePD\"><Status>Success</Status><ErrorCode>0</ErrorCode><Detail><PD><ObjectId>5</"
      "ObjectId><FQDD>Disk.Bay.5:Enclosure.Internal.0-1:RAID.Integrated.1-1</"
      "FQDD><HotSpare>Global</HotSpare></PD></Detail></Operation></RaidRestore>");
}

std::vector<UINT32> Sorted(std::vector<UINT32> Ids) {
  std::sort(Ids.begin(), Ids.end());
  return Ids;
}

// The virtual disks the stored disk 6 guards.
std::vector<UINT32> SpareVds(const RAID_CONFIG* Stored) {
  const RAID_PD_FIELDS& Pd = Stored->PDs[6].Pd;
  return {Pd.VDs.Get(), Pd.VDs.Get() + Pd.VDCount};
}

// A dedicated spare names its virtual disks by ObjectID; the wipe makes the
// controller give the disks made again new ones, and the spare must follow.
TEST_F(RaidRestoreEngineTest, DedicatedSparesProtectTheVirtualDisksMadeAgain) {
  struct Case {
    const char* What;
    UINT32 Flags;
    bool DataRefused;  // the controller refuses the Create of "Data"
    Lines Operations;
  };
  const Lines Wiped = {
      "GetLive:0",      "GetLive:0", "Validate:0", "ResetConfig:0", "ClearForeignConfig:0",
      "ChangeAdapter:0"};
  auto After = [&](Lines Rest) {
    Lines Out = Wiped;
    Out.insert(Out.end(), Rest.begin(), Rest.end());
    return Out;
  };
  const Case Cases[] = {
      {"wiping restore", 0, false, After({"CreateVD:0", "CreateVD:0", "ChangePD:0", "ChangePD:0"})},
      {"the Create of a guarded disk refused", 0, true,
       After({"CreateVD:0", "CreateVD:b", "ChangePD:e", "ChangePD:e"})},
      {"preserving restore", RUN_MODE_PRESERVE_VD, false,
       Lines{"GetLive:0", "GetLive:0", "Validate:0"}},
  };
  for (const Case& C : Cases) {
    Start(DedicatedSpares());
    RAID_CONFIG* Stored = StoredFrom(0);
    ASSERT_NE(Stored, nullptr) << C.What;
    const std::vector<UINT32> StoredIds = {Stored->VDs[0].ObjectID, Stored->VDs[1].ObjectID};
    const auto OldVds = Service->VirtualDisks(0);
    const std::vector<UINT32> StoredSpareVds = SpareVds(Stored);
    EXPECT_EQ(Sorted(StoredSpareVds), Sorted(StoredIds)) << C.What;
    if (C.DataRefused) {
      sim::RaidFaultSpec F;
      F.Command = RAID_METHOD_CREATE;
      F.ObjectType = RAID_OBJECT_VD;
      F.Status = EFI_VOLUME_FULL;
      F.At = 2;
      Service->AddFault(0, F);
    }
    EXPECT_EQ(RaidRestore(Protocol(0), Stored, C.Flags, &Root), EFI_SUCCESS) << C.What;
    EXPECT_EQ(Operations(), C.Operations) << C.What;

    const auto& Vds = Service->VirtualDisks(0);
    const auto& Disks = Service->Disks(0);
    if (C.Flags == RUN_MODE_PRESERVE_VD) {
      // Nothing made again: the same disks, the spares as they were.
      ASSERT_EQ(Vds.size(), OldVds.size()) << C.What;
      for (size_t V = 0; V < Vds.size(); ++V) EXPECT_EQ(Vds[V].ObjectId, OldVds[V].ObjectId);
      EXPECT_EQ(Disks[5].DedicatedTo, (std::vector<UINT32>{StoredIds[1]})) << C.What;
      EXPECT_EQ(Sorted(Disks[6].DedicatedTo), Sorted(StoredIds)) << C.What;
    } else if (!C.DataRefused) {
      ASSERT_EQ(Vds.size(), 2u) << C.What;
      EXPECT_EQ(Vds[1].Name, u"Data");
      EXPECT_NE(Vds[1].ObjectId, StoredIds[1]) << "the controller gave a new id";
      EXPECT_EQ(Disks[5].Hotspare, RAID_HOTSPARE_DEDICATED);
      EXPECT_EQ(Disks[5].DedicatedTo, (std::vector<UINT32>{Vds[1].ObjectId}));
      EXPECT_EQ(Disks[6].Hotspare, RAID_HOTSPARE_DEDICATED);
      EXPECT_EQ(Sorted(Disks[6].DedicatedTo), Sorted({Vds[0].ObjectId, Vds[1].ObjectId}));
    } else {
      // "Data" is missing: its spares go with its stored id and the
      // controller refuses them.
      ASSERT_EQ(Vds.size(), 1u) << C.What;
      EXPECT_EQ(Disks[5].Hotspare, RAID_HOTSPARE_NONE);
      EXPECT_EQ(Disks[6].Hotspare, RAID_HOTSPARE_NONE);
    }
    // The stored configuration still names the stored ids.
    EXPECT_EQ(SpareVds(Stored), StoredSpareVds) << C.What;
    EXPECT_EQ(Service->Outstanding(), Lines{}) << C.What;
    EXPECT_EQ(Service->Findings(), Lines{}) << C.What;
    raidconfig::FreeNode(Root);
    Root = nullptr;
    FreeSlots();
    Service.reset();
  }
}

}  // namespace
