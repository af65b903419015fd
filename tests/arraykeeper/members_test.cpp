// IdentifyInstance and GetInstance: the live configuration as the component
// document, the optional parts, the arguments.
#include <string>

#include "tests/arraykeeper/arraykeeper_test.h"

namespace {

using namespace arraykeeper_test;

using MembersTest = ArraykeeperTest;

// One enclosure of two disks, a mirror on them, a loose disk, a key.
sim::RaidControllerState Small() {
  sim::RaidControllerState C = sim::RaidControllerState::Filled(1, 2);
  sim::RaidDiskSpec Loose;
  Loose.Slot = 7;
  Loose.Serial = "LOOSE01";
  C.Disks.push_back(Loose);
  sim::RaidVirtualDiskSpec Mirror;
  Mirror.Name = u"System";
  Mirror.RaidLevel = 0x4;
  Mirror.Disks = {0, 1};
  C.VirtualDisks = {Mirror};
  C.Key = sim::RaidKeySpec{"Key-0001", {'s', 'e', 'c'}, RAID_KEY_MODE_LKM};
  return C;
}

size_t CountOf(const std::string& Text, const std::string& Word) {
  size_t N = 0;
  for (size_t At = Text.find(Word); At != std::string::npos; At = Text.find(Word, At + 1)) ++N;
  return N;
}

TEST_F(MembersTest, IdentifyWritesKindClassAndTag) {
  Start(sim::RaidControllerState{});
  ZYN_COMPONENT_PROTOCOL* Zyn = Component();
  ZYN_COMPONENT_IDENTITY Identity{};
  Identity.Controller = 0x1234;
  ASSERT_EQ(Zyn->IdentifyInstance(Zyn, &Identity), EFI_SUCCESS);
  EXPECT_EQ(Identity.Kind, 1u);
  EXPECT_EQ(UINT64(Identity.Class), 0xDC00000004ull);
  EXPECT_EQ(UINT64(Identity.Tag), 0xEDCC0002ull);
  EXPECT_EQ(UINT64(Identity.Controller), 0x1234ull);
  EXPECT_EQ(Zyn->IdentifyInstance(Zyn, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Zyn->IdentifyInstance(nullptr, &Identity), EFI_INVALID_PARAMETER);
}

TEST_F(MembersTest, GetInstanceWritesTheLiveConfiguration) {
  Start(Small());
  Service->ClearCommands();
  const std::string Doc = Document();
  EXPECT_EQ(Doc.rfind("<?xml version=\"1.0\"?><zynComponent", 0), 0u);
  EXPECT_EQ(CountOf(Doc, "<Enclosure><ObjectType>"), 1u);
  EXPECT_EQ(CountOf(Doc, "<PD><ObjectType>"), 3u);
  EXPECT_EQ(CountOf(Doc, "<VD><ObjectType>"), 1u);
  EXPECT_NE(Doc.find("<Keyid>Key-0001</Keyid>"), std::string::npos);
  EXPECT_NE(Doc.find("System"), std::string::npos);
  // Adapter, enclosures, disks, virtual disks, key id: in that order.
  std::vector<std::string> Calls;
  for (const auto& C : Service->Commands()) Calls.push_back(sim::RaidService::Describe(C));
  ASSERT_EQ(Calls.size(), 5u);
  EXPECT_EQ(Calls[0].rfind("raid0 Get Adapter rev=2 -> 0x0", 0), 0u) << Calls[0];
  EXPECT_EQ(Calls[1].rfind("raid0 Get Enclosure rev=2 -> 0x0", 0), 0u) << Calls[1];
  EXPECT_EQ(Calls[2].rfind("raid0 Get Physical Disk rev=2 -> 0x0", 0), 0u) << Calls[2];
  EXPECT_EQ(Calls[3].rfind("raid0 Get Logical Disk rev=2 -> 0x0", 0), 0u) << Calls[3];
  EXPECT_EQ(Calls[4].rfind("raid0 GetKeyID Adapter rev=2 -> 0x0", 0), 0u) << Calls[4];
  // Each call reads afresh: the same document again.
  EXPECT_EQ(Document(), Doc);
}

struct PartFault {
  const char* Name;
  UINT32 ObjectType;
  sim::RaidFaultSpec::Kind Kind;
  UINT32 Size;
  size_t Enclosures, Pds, Vds;
  bool Key;
};

class PartFaultTest : public ArraykeeperTest, public ::testing::WithParamInterface<PartFault> {};

sim::RaidFaultSpec GetFault(UINT32 ObjectType, sim::RaidFaultSpec::Kind Kind, UINT32 Size) {
  sim::RaidFaultSpec F;
  F.Command = ObjectType == 0xFF ? RAID_METHOD_GET_KEY_ID : RAID_METHOD_GET;
  if (ObjectType != 0xFF) F.ObjectType = ObjectType;
  F.What = Kind;
  F.Size = Size;
  F.From = true;
  return F;
}

// Enclosures, disks, virtual disks and the key are optional: a failed Get or
// a well-formed answer of fewer records leaves that part out and the
// document is still written.
TEST_P(PartFaultTest, OptionalPartsAreLeftOut) {
  const PartFault& P = GetParam();
  sim::RaidControllerState C = Small();
  C.Faults = {GetFault(P.ObjectType, P.Kind, P.Size)};
  Start(C);
  const std::string Doc = Document();
  EXPECT_EQ(CountOf(Doc, "<Enclosure><ObjectType>"), P.Enclosures);
  EXPECT_EQ(CountOf(Doc, "<PD><ObjectType>"), P.Pds);
  EXPECT_EQ(CountOf(Doc, "<VD><ObjectType>"), P.Vds);
  EXPECT_EQ(Doc.find("<Keyid>") != std::string::npos, P.Key);
}

using K = sim::RaidFaultSpec::Kind;
INSTANTIATE_TEST_SUITE_P(
    Parts, PartFaultTest,
    ::testing::Values(PartFault{"EnclosureFails", RAID_OBJECT_ENCLOSURE, K::Status, 0, 0, 3, 1,
                                true},
                      PartFault{"PdsFail", RAID_OBJECT_PD, K::Status, 0, 1, 0, 1, true},
                      PartFault{"VdsFail", RAID_OBJECT_VD, K::Status, 0, 1, 3, 0, true},
                      PartFault{"PdsSizeZero", RAID_OBJECT_PD, K::ShortSize, 0, 1, 0, 1, true},
                      PartFault{"PdsOneRecord", RAID_OBJECT_PD, K::ShortSize, 512, 1, 1, 1, true},
                      PartFault{"KeyFails", 0xFF, K::Status, 0, 1, 3, 1, false}),
    [](const ::testing::TestParamInfo<PartFault>& Info) { return std::string(Info.param.Name); });

struct MalformedPart {
  const char* Name;
  UINT32 ObjectType;
  sim::RaidFaultSpec::Kind Kind;
  UINT32 Size;
};

class MalformedPartTest : public ArraykeeperTest,
                          public ::testing::WithParamInterface<MalformedPart> {};

// A malformed answer of an optional part is no "none": the read fails with
// EFI_DEVICE_ERROR and no document (one without the disks would be stored
// and restored as a controller without them); every answer goes back.
TEST_P(MalformedPartTest, MalformedAnswerFailsTheRead) {
  const MalformedPart& P = GetParam();
  sim::RaidControllerState C = Small();
  C.Faults = {GetFault(P.ObjectType, P.Kind, P.Size)};
  Start(C);
  ZYN_COMPONENT_PROTOCOL* Zyn = Component();
  ZYN_INSTANCE_PARAM Param{1, 0, 0};
  ZYN_DATA_BLOCK Data{0, 0, nullptr};
  EXPECT_EQ(Zyn->GetInstance(Zyn, &Param, &Data), EFI_DEVICE_ERROR);
  EXPECT_EQ(Data.Data, nullptr);
  EXPECT_EQ(Data.Size, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, MalformedPartTest,
    ::testing::Values(MalformedPart{"EnclosuresShort", RAID_OBJECT_ENCLOSURE, K::ShortSize, 100},
                      MalformedPart{"PdsShort511", RAID_OBJECT_PD, K::ShortSize, 511},
                      MalformedPart{"PdsOneAndAHalf", RAID_OBJECT_PD, K::ShortSize, 768},
                      MalformedPart{"PdsStaleCount", RAID_OBJECT_PD, K::LongSize, 2048},
                      MalformedPart{"VdsNullData", RAID_OBJECT_VD, K::NullData, 0}),
    [](const ::testing::TestParamInfo<MalformedPart>& Info) {
      return std::string(Info.param.Name);
    });

struct AdapterAnswer {
  const char* Name;
  sim::RaidFaultSpec::Kind Kind;
  UINT32 Size;
  EFI_STATUS Status;
};

class AdapterAnswerTest : public ArraykeeperTest,
                          public ::testing::WithParamInterface<AdapterAnswer> {};

// Without an adapter record there is no document: EFI_NOT_FOUND for a
// well-formed answer without records, EFI_DEVICE_ERROR for a malformed one,
// and a failed call's own status.
TEST_P(AdapterAnswerTest, NoAdapterRecordNoDocument) {
  Start(Small());
  sim::RaidFaultSpec F;
  F.Command = RAID_METHOD_GET;
  F.ObjectType = RAID_OBJECT_ADAPTER;
  F.What = GetParam().Kind;
  F.Size = GetParam().Size;
  F.Status = EFI_ACCESS_DENIED;
  Service->AddFault(0, F);
  Service->ClearCommands();
  ZYN_COMPONENT_PROTOCOL* Zyn = Component();
  ZYN_INSTANCE_PARAM Param{1, 0, 0};
  ZYN_DATA_BLOCK Data{0, 0, nullptr};
  EXPECT_EQ(Zyn->GetInstance(Zyn, &Param, &Data), GetParam().Status);
  EXPECT_EQ(Data.Data, nullptr);
  EXPECT_EQ(Data.Size, 0u);
  // Nothing more is asked without an adapter.
  EXPECT_EQ(Service->Commands().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AdapterAnswerTest,
    ::testing::Values(AdapterAnswer{"Failed", K::Status, 0, EFI_ACCESS_DENIED},
                      AdapterAnswer{"Short511", K::ShortSize, 511, EFI_DEVICE_ERROR},
                      AdapterAnswer{"Short1", K::ShortSize, 1, EFI_DEVICE_ERROR},
                      AdapterAnswer{"Size0", K::ShortSize, 0, EFI_NOT_FOUND},
                      AdapterAnswer{"NullData", K::NullData, 0, EFI_DEVICE_ERROR},
                      AdapterAnswer{"StaleCount", K::LongSize, 1024, EFI_DEVICE_ERROR}),
    [](const ::testing::TestParamInfo<AdapterAnswer>& Info) {
      return std::string(Info.param.Name);
    });

// The allocation sweep over GetInstance: fail allocation 1, 2, ... until the
// call runs without reaching the failing one. Every failure answers
// EFI_OUT_OF_RESOURCES with no document, also in a Get of an optional part
// (enclosures, disks, virtual disks, the key id): a document without the
// part would be stored as the controller's. Every answer goes back and the
// pool holds nothing more than the document returned.
TEST_F(MembersTest, GetInstanceAllocationSweep) {
  Start(Small());
  const std::string Full = Document();
  ZYN_COMPONENT_PROTOCOL* Zyn = Component();
  for (UINT64 N = 1;; ++N) {
    SCOPED_TRACE("allocation " + std::to_string(N));
    ASSERT_LT(N, 100000u);
    const UINTN Before = Sim.Pool().LiveCount();
    ZYN_INSTANCE_PARAM Param{1, 0, 0};
    ZYN_DATA_BLOCK Data{0, 0, nullptr};
    EFI_STATUS Status = EFI_SUCCESS;
    const bool Failed =
        WithFailingAllocation(N, [&] { Status = Zyn->GetInstance(Zyn, &Param, &Data); });
    ExpectAnswersBack();
    std::string Text;
    if (Status == EFI_SUCCESS) {
      ASSERT_NE(Data.Data, nullptr);
      Text = static_cast<const char*>(Data.Data);
      EXPECT_EQ(Data.Size, Text.size() + 1);
      EXPECT_EQ(Text, Full);
      FreePool(Data.Data);
    } else {
      EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
      EXPECT_EQ(Data.Data, nullptr);
      EXPECT_EQ(Data.Size, 0u);
    }
    EXPECT_EQ(Sim.Pool().LiveCount(), Before);
    if (!Failed) {
      EXPECT_EQ(Status, EFI_SUCCESS);
      EXPECT_EQ(Text, Full);
      EXPECT_GT(N, 1u);
      break;
    }
  }
}

TEST_F(MembersTest, GetInstanceArguments) {
  Start(Small());
  ZYN_COMPONENT_PROTOCOL* Zyn = Component();
  ZYN_DATA_BLOCK Data{0, 0, nullptr};
  struct Case {
    UINT32 Revision, Instance;
    EFI_STATUS Status;
  };
  for (const Case& C : {Case{2, 0, EFI_INVALID_PARAMETER}, Case{0, 0, EFI_INVALID_PARAMETER},
                        Case{1, 1, EFI_NOT_FOUND}, Case{1, 2, EFI_NOT_FOUND}}) {
    Service->ClearCommands();
    ZYN_INSTANCE_PARAM Param{C.Revision, C.Instance, 0};
    EXPECT_EQ(Zyn->GetInstance(Zyn, &Param, &Data), C.Status) << C.Revision << " " << C.Instance;
    EXPECT_EQ(Data.Data, nullptr);
    // Refused without touching the controller.
    EXPECT_TRUE(Service->Commands().empty());
  }
  ZYN_INSTANCE_PARAM Param{1, 0, 0};
  EXPECT_EQ(Zyn->GetInstance(nullptr, &Param, &Data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Zyn->GetInstance(Zyn, nullptr, &Data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Zyn->GetInstance(Zyn, &Param, nullptr), EFI_INVALID_PARAMETER);
  // A table that is not one of ours (in a record without the signature).
  arraykeeper::RAID_ZYN_PRIVATE Foreign{};
  Foreign.RaidMgmt = Service->Protocol(0);
  Foreign.Component = *Zyn;
  EXPECT_EQ(Zyn->GetInstance(&Foreign.Component, &Param, &Data), EFI_INVALID_PARAMETER);
}

TEST_F(MembersTest, TheEngineReadsTheDocumentWithoutFindings) {
  Start(Small());
  auto Survey = Eng().SurveyAll();
  ASSERT_EQ(Survey.size(), 1u);
  ASSERT_FALSE(Survey[0].Documents.empty());
  EXPECT_EQ(Survey[0].Documents[0].Status, EFI_SUCCESS);
  EXPECT_EQ(Eng().Findings(), std::vector<std::string>{});
}

}  // namespace
