// SetInstance: command lists with the translation of stored disks to live
// disks and of virtual disks the list creates, the stop at the first failure
// with its partial log, the dispatch on New, and which of the caller's texts
// the member takes on each path.
#include <string>
#include <vector>

#include "tests/arraykeeper/arraykeeper_test.h"
#include "tests/uefi/exact_block.h"

namespace {

using namespace arraykeeper_test;
using Shape = sim::NewArgument::Shape;

constexpr UINT32 kFirstPlaceholder = 0x00100000;
constexpr UINT32 kSecondPlaceholder = 0x00200000;

std::string Method(const std::string& Name, const std::string& Inside) {
  return "<Method name=\"" + Name + "\">" + Inside + "</Method>";
}
std::string Oids(std::initializer_list<UINT32> Ids) {
  std::string Out;
  for (UINT32 Id : Ids) Out += "<OID>" + std::to_string(Id) + "</OID>";
  return Out;
}
std::string CreateVd(UINT32 TargetId, const std::string& Name, std::initializer_list<UINT32> Pds) {
  return Method("Create", "<ObjectType>Virtual Disk</ObjectType>" + Oids(Pds) +
                              "<Object><VD><ObjectType>Logical Disk</ObjectType><Name>" + Name +
                              "</Name><TargetID>" + std::to_string(TargetId) +
                              "</TargetID><RAIDLevel>RAID 1</RAIDLevel><StripeSize>64 Kb"
                              "</StripeSize></VD></Object>");
}
std::string DeleteVd(UINT32 Id) {
  return Method("Delete", "<ObjectType>Virtual Disk</ObjectType>" + Oids({Id}));
}
std::string DedicatedSpare(UINT32 Pd, UINT32 Vd) {
  return Method("Change", "<ObjectType>Physical Disk</ObjectType>" + Oids({Pd}) +
                              "<Object><PD><ObjectType>Physical Disk</ObjectType><Hotspare>"
                              "Dedicated</Hotspare><VD>" +
                              std::to_string(Vd) + "</VD></PD></Object>");
}
std::string List(const std::string& Methods) {
  return "<?xml version=\"1.0\"?><raidData>" + Methods + "</raidData>";
}

// The stored document's controller: one enclosure, disks in slots 0 - 7
// (ObjectIDs 0 - 7). The live controller: the same enclosure holding only
// slots First to End - 1 (by default 2 - 7, so its ObjectIDs are the stored
// ones minus 2 and slots 0 and 1 have no live disk).
sim::RaidControllerState Live(UINT8 First = 2, UINT8 End = 8) {
  sim::RaidControllerState C;
  C.Enclosures = {sim::RaidEnclosureSpec{}};
  for (UINT8 Slot = First; Slot < End; ++Slot) {
    sim::RaidDiskSpec D;
    D.Enclosure = 0;
    D.Slot = Slot;
    C.Disks.push_back(D);
  }
  return C;
}

std::string Fqdd(UINT32 Slot) {
  return "Disk.Bay." + std::to_string(Slot) + ":Enclosure.Internal.0-1:RAID.Integrated.1-1";
}
std::string Op(const std::string& Name, bool Ok, const std::string& Code,
               const std::string& Detail) {
  return "<Operation name=\"" + Name + "\"><Status>" + (Ok ? "Success" : "Fail") +
         "</Status><ErrorCode>" + Code + "</ErrorCode>" +
         (Detail.empty() ? "<Detail/>" : "<Detail>" + Detail + "</Detail>") + "</Operation>";
}
std::string Pd(UINT32 Id, const std::string& FqddText, const std::string& HotSpare = "") {
  return "<PD><ObjectId>" + std::to_string(Id) + "</ObjectId>" +
         (FqddText.empty() ? "" : "<FQDD>" + FqddText + "</FQDD>") +
         (HotSpare.empty() ? "" : "<HotSpare>" + HotSpare + "</HotSpare>") + "</PD>";
}
std::string Vd(UINT32 TargetHex, const std::string& Name, const std::string& Pds) {
  char Hex[16];
  snprintf(Hex, sizeof Hex, "%x", TargetHex);
  return std::string("<VD><TargetId>") + Hex + "</TargetId><Name>" + Name +
         "</Name><RaidLevel>RAID 1</RaidLevel><Cachecade>False</Cachecade><PDs>" + Pds +
         "</PDs></VD>";
}

// A pool copy of Text and its NUL: what the member takes over.
ZYN_DATA_BLOCK Pooled(const std::string& Text) {
  VOID* Copy = nullptr;
  EXPECT_EQ(gBS->AllocatePool(EfiBootServicesData, Text.size() + 1, &Copy), EFI_SUCCESS);
  std::memcpy(Copy, Text.c_str(), Text.size() + 1);
  return ZYN_DATA_BLOCK{ZYN_BLOCK_TEXT, UINT32(Text.size() + 1), Copy};
}
// Frees what a block still holds (a text the member did not take).
void Release(ZYN_DATA_BLOCK& Block) {
  if (Block.Data != nullptr) gBS->FreePool(Block.Data);
  Block = {0, 0, nullptr};
}

// Whether the member took a text it was given (freed it, the block left
// empty); a text not taken must still be in its block as it was.
bool Took(const ZYN_DATA_BLOCK& Now, const ZYN_DATA_BLOCK& Was, const std::string& Text) {
  if (Now.Data == nullptr && Now.Size == 0) return true;
  EXPECT_EQ(Now.Data, Was.Data);
  EXPECT_EQ(Now.Size, Was.Size);
  EXPECT_EQ(std::string(static_cast<const char*>(Now.Data)), Text);
  return false;
}

class SetTest : public ArraykeeperTest {
 protected:
  // Controller 0 is the live one, controller 1 gives the stored document.
  void StartPair() {
    sim::RaidServiceConfig Config;
    Config.Controllers = {Live(), sim::RaidControllerState::Filled(1, 8)};
    Start(Config);
    StoredDoc = Document(1);
    ASSERT_EQ(StoredDoc.rfind("<?xml", 0), 0u);
    Service->ClearCommands();
  }
  sim::MemberCall Apply(const std::string& ListText, const std::string& Mode = "Normal") {
    return Eng().Set(Service->Handle(0), sim::StoredArgument{false, StoredDoc, RunMode(Mode)},
                     sim::NewArgument{Shape::Pair, ListText, 0});
  }
  std::vector<std::string> Calls() {
    std::vector<std::string> Out;
    for (const auto& C : Service->Commands()) Out.push_back(sim::RaidService::Describe(C));
    return Out;
  }
  std::string StoredDoc;
};

TEST_F(SetTest, CommandListTranslatesStoredDisksAndNewVirtualDisks) {
  StartPair();
  auto Result = Apply(List(CreateVd(kFirstPlaceholder, "Mirror A", {2, 3}) +
                           CreateVd(kSecondPlaceholder, "Mirror B", {6, 7}) +
                           DedicatedSpare(4, kFirstPlaceholder)));
  EXPECT_EQ(Result.Status, EFI_SUCCESS);
  ASSERT_TRUE(Result.NewFirst.has_value());
  // Disks are logged as the live disks they became (live ids, their FQDDs).
  EXPECT_EQ(Result.NewFirst->Text,
            "<RaidConfig>" +
                Op("CREATE", true, "0", Vd(0, "Mirror A", Pd(0, Fqdd(2)) + Pd(1, Fqdd(3)))) +
                Op("CREATE", true, "0", Vd(4, "Mirror B", Pd(4, Fqdd(6)) + Pd(5, Fqdd(7)))) +
                Op("CHANGE", true, "0", Pd(2, Fqdd(4), "Dedicated")) + "</RaidConfig>");
  const auto& Vds = Service->VirtualDisks(0);
  ASSERT_EQ(Vds.size(), 2u);
  EXPECT_EQ(Vds[0].Pds, (std::vector<UINT32>{0, 1}));
  EXPECT_EQ(Vds[1].Pds, (std::vector<UINT32>{4, 5}));
  // The spare guards the first new virtual disk: its placeholder became the
  // live ObjectID.
  const auto& Spare = Service->Disks(0)[2];
  EXPECT_EQ(Spare.Hotspare, RAID_HOTSPARE_DEDICATED);
  EXPECT_EQ(Spare.DedicatedTo, std::vector<UINT32>{Vds[0].ObjectId});
  // Virtual-disk commands go with Revision 2; the others keep theirs.
  for (const std::string& Line : Calls()) {
    if (Line.find("Create Logical Disk") != std::string::npos) {
      EXPECT_NE(Line.find("rev=2 oids="), std::string::npos) << Line;
    }
  }
  EXPECT_TRUE(Result.TookStored);
  EXPECT_TRUE(Result.TookRunMode);
  EXPECT_TRUE(Result.TookNewDocument);
  EXPECT_EQ(Eng().Findings(), std::vector<std::string>{});
}

// A command that fails after earlier ones changed the controller: the list
// stops, the log holds every command run up to the failed one.
TEST_F(SetTest, FailedCommandReturnsThePartialLog) {
  StartPair();
  auto Result = Apply(List(CreateVd(kFirstPlaceholder, "Mirror A", {2, 3}) +
                           CreateVd(kSecondPlaceholder, "Overlap", {3, 4}) + DeleteVd(0)));
  EXPECT_EQ(Result.Status, EFI_ACCESS_DENIED);
  ASSERT_TRUE(Result.NewFirst.has_value());
  EXPECT_EQ(Result.NewFirst->Text,
            "<RaidConfig>" +
                Op("CREATE", true, "0", Vd(0, "Mirror A", Pd(0, Fqdd(2)) + Pd(1, Fqdd(3)))) +
                Op("CREATE", false, "f", Vd(1, "Overlap", Pd(1, Fqdd(3)) + Pd(2, Fqdd(4)))) +
                "</RaidConfig>");
  // The first virtual disk stays (no rollback); the Delete never ran.
  EXPECT_EQ(Service->VirtualDisks(0).size(), 1u);
  for (const std::string& Line : Calls()) EXPECT_EQ(Line.find("Delete"), std::string::npos) << Line;
}

// A stored disk with no live disk of its FQDD ends the list with
// EFI_NOT_FOUND, and the log shows the commands run and the one that could
// not be sent, its disks named by the FQDDs that were looked for.
TEST_F(SetTest, MissingLiveDiskReturnsThePartialLog) {
  StartPair();
  auto Result = Apply(List(CreateVd(kFirstPlaceholder, "Mirror A", {2, 3}) +
                           CreateVd(kSecondPlaceholder, "Gone", {0, 1}) + DeleteVd(0)));
  EXPECT_EQ(Result.Status, EFI_NOT_FOUND);
  ASSERT_TRUE(Result.NewFirst.has_value());
  EXPECT_EQ(Result.NewFirst->Text,
            "<RaidConfig>" +
                Op("CREATE", true, "0", Vd(0, "Mirror A", Pd(0, Fqdd(2)) + Pd(1, Fqdd(3)))) +
                Op("CREATE", false, "e", Vd(0, "Gone", Pd(0, Fqdd(0)) + Pd(1, Fqdd(1)))) +
                "</RaidConfig>");
  EXPECT_EQ(Service->VirtualDisks(0).size(), 1u);
  EXPECT_TRUE(Result.TookStored);
  EXPECT_TRUE(Result.TookNewDocument);
}

// A Create after which the controller does not report exactly one more
// virtual disk adds nothing to the map: a later reference keeps its
// placeholder (which the controller refuses).
TEST_F(SetTest, UnexpectedVirtualDiskCountLeavesTheMapAlone) {
  StartPair();
  sim::RaidFaultSpec F;
  F.Command = RAID_METHOD_GET;
  F.ObjectType = RAID_OBJECT_VD;
  F.What = sim::RaidFaultSpec::Kind::ShortSize;
  F.Size = 0;
  F.At = 2;  // the Get after the Create
  Service->AddFault(0, F);
  auto Result = Apply(
      List(CreateVd(kFirstPlaceholder, "Mirror A", {2, 3}) + DedicatedSpare(4, kFirstPlaceholder)));
  EXPECT_EQ(Result.Status, EFI_NOT_FOUND);
  ASSERT_TRUE(Result.NewFirst.has_value());
  EXPECT_EQ(Result.NewFirst->Text,
            "<RaidConfig>" +
                Op("CREATE", true, "0", Vd(0, "Mirror A", Pd(0, Fqdd(2)) + Pd(1, Fqdd(3)))) +
                Op("CHANGE", false, "e", Pd(2, Fqdd(4), "Dedicated")) + "</RaidConfig>");
  bool SentPlaceholder = false;
  for (const auto& C : Service->Commands()) {
    if (C.Method() == RAID_METHOD_CHANGE && C.Object.size() == sizeof(RAID_OBJECT_RECORD)) {
      SentPlaceholder = true;
    }
  }
  EXPECT_TRUE(SentPlaceholder);
  EXPECT_EQ(Service->Disks(0)[2].Hotspare, RAID_HOTSPARE_NONE);
}

// An OID that is no stored disk's ObjectID goes to the controller as it is.
TEST_F(SetTest, OidsOfNoStoredDiskAreSentUnchanged) {
  StartPair();
  auto Result = Apply(List(CreateVd(kFirstPlaceholder, "Live ids", {40, 41})));
  EXPECT_EQ(Result.Status, EFI_NOT_FOUND);
  ASSERT_FALSE(Service->Commands().empty());
  bool Sent = false;
  for (const auto& C : Service->Commands()) {
    if (C.Method() == RAID_METHOD_CREATE) {
      EXPECT_EQ(C.Oids, (std::vector<UINT32>{40, 41}));
      Sent = true;
    }
  }
  EXPECT_TRUE(Sent);
}

// A list that does not say what it means fails before anything is sent: an
// object that does not fit its method (a key in a Create of a virtual disk,
// which the service would take for a virtual-disk record and the log writer
// too), an id without a digit (read as 0 it would delete virtual disk 0), a
// name "Unknown" where a known one is needed (level 0, or a mode left as it
// was with Success).
TEST_F(SetTest, CommandsThatDoNotSayWhatTheyMeanAreRefused) {
  sim::RaidServiceConfig Config;
  sim::RaidControllerState Target = Live();
  sim::RaidVirtualDiskSpec Mirror;
  Mirror.RaidLevel = 0x4;
  Mirror.Disks = {0, 1};
  Target.VirtualDisks = {Mirror};
  Config.Controllers = {Target, sim::RaidControllerState::Filled(1, 8)};
  Start(Config);
  StoredDoc = Document(1);
  const std::string KeyInCreate =
      Method("Create", "<ObjectType>Virtual Disk</ObjectType>" + Oids({2, 3}) +
                           "<Object><Key><Mode>LKM</Mode><KeyID>Key-0001</KeyID></Key></Object>");
  const std::string LevelUnknown =
      Method("Create", "<ObjectType>Virtual Disk</ObjectType>" + Oids({2, 3}) +
                           "<Object><VD><ObjectType>Logical Disk</ObjectType><RAIDLevel>Unknown"
                           "</RAIDLevel></VD></Object>");
  const std::string CopyBackUnknown =
      Method("Change",
             "<ObjectType>Adapter</ObjectType><Object><Adapter><ObjectType>Adapter"
             "</ObjectType><CopyBackMode>Unknown</CopyBackMode></Adapter></Object>");
  struct Case {
    const char* Name;
    std::string Methods;
    EFI_STATUS Status;
  };
  const Case Cases[] = {
      {"a key in a Create of a virtual disk", KeyInCreate, EFI_INVALID_PARAMETER},
      {"OID one", Method("Delete", "<ObjectType>Virtual Disk</ObjectType><OID>one</OID>"),
       EFI_INVALID_PARAMETER},
      {"OID -1", Method("Delete", "<ObjectType>Virtual Disk</ObjectType><OID>-1</OID>"),
       EFI_INVALID_PARAMETER},
      {"RAIDLevel Unknown", LevelUnknown, EFI_NOT_FOUND},
      {"CopyBackMode Unknown", CopyBackUnknown, EFI_NOT_FOUND},
  };
  for (const Case& C : Cases) {
    Service->ClearCommands();
    auto Result = Apply(List(DeleteVd(7) + C.Methods));
    EXPECT_EQ(Result.Status, C.Status) << C.Name;
    EXPECT_TRUE(Service->Commands().empty()) << C.Name;
    EXPECT_FALSE(Result.NewFirst.has_value()) << C.Name;
    EXPECT_TRUE(Result.TookNewDocument) << C.Name;
    EXPECT_EQ(Service->VirtualDisks(0).size(), 1u) << C.Name;
    EXPECT_EQ(Eng().TakeFindings(), std::vector<std::string>{}) << C.Name;
  }
}

// Malformed answers during a list are errors: the disks of a translation, the
// virtual disks before a Create (the Create is not sent) and after it (the
// Create stays done); the list stops with its log.
TEST_F(SetTest, MalformedAnswersStopTheList) {
  using K = sim::RaidFaultSpec::Kind;
  struct Case {
    const char* Name;
    UINT32 Object;
    K Kind;
    UINT32 Size;
    UINT64 At;
    size_t Created;
  };
  const Case Cases[] = {
      {"the live disks of a translation", RAID_OBJECT_PD, K::ShortSize, 700, 1, 0},
      {"the virtual disks before the Create", RAID_OBJECT_VD, K::ShortSize, 100, 1, 0},
      {"the virtual disks after the Create", RAID_OBJECT_VD, K::LongSize, 1024, 2, 1},
  };
  for (const Case& C : Cases) {
    StartPair();
    sim::RaidFaultSpec F;
    F.Command = RAID_METHOD_GET;
    F.ObjectType = C.Object;
    F.What = C.Kind;
    F.Size = C.Size;
    F.At = C.At;
    Service->AddFault(0, F);
    auto Result = Apply(List(CreateVd(kFirstPlaceholder, "Mirror A", {2, 3}) + DeleteVd(0)));
    EXPECT_EQ(Result.Status, EFI_DEVICE_ERROR) << C.Name;
    ASSERT_TRUE(Result.NewFirst.has_value()) << C.Name;
    EXPECT_EQ(Result.NewFirst->Text.find("<Operation name=\"CREATE\"><Status>Fail</Status>"
                                         "<ErrorCode>7</ErrorCode>"),
              std::string("<RaidConfig>").size())
        << C.Name << ": " << Result.NewFirst->Text;
    EXPECT_EQ(Result.NewFirst->Text.find("DELETE"), std::string::npos) << C.Name;
    EXPECT_EQ(Service->VirtualDisks(0).size(), C.Created) << C.Name;
    EXPECT_EQ(Eng().TakeFindings(), std::vector<std::string>{}) << C.Name;
    TakeDown();
  }
}

// Which path New selects, and that nothing is sent where nothing should be.
TEST_F(SetTest, DispatchOnNew) {
  StartPair();
  const std::string Adapter = StoredDoc;
  struct Case {
    const char* Name;
    std::string Mode;
    sim::NewArgument New;
    EFI_STATUS Status;
    bool Sends;
  };
  const Case Cases[] = {
      {"size 16 is no list", "Normal", {Shape::Raw, List(DeleteVd(0)), 16}, EFI_SUCCESS, false},
      {"size 1", "Restore", {Shape::Raw, List(DeleteVd(0)), 1}, EFI_SUCCESS, false},
      {"a list without commands", "Normal", {Shape::Pair, Adapter, 0}, EFI_SUCCESS, false},
      {"a pair without a list",
       "Normal",
       {Shape::Pair, std::nullopt, 0},
       EFI_INVALID_PARAMETER,
       false},
      {"a list that does not parse",
       "Normal",
       {Shape::Pair, "<raidData><Method/>", 0},
       EFI_OUT_OF_RESOURCES,
       false},
      {"a list of other children", "Normal", {Shape::Pair, List("<Note/>"), 0}, EFI_SUCCESS, false},
      {"restore mode runs the list",
       "Restore",
       {Shape::Pair, List(DeleteVd(77)), 0},
       EFI_NOT_FOUND,
       true},
  };
  for (const Case& C : Cases) {
    Service->ClearCommands();
    auto Result = Eng().Set(Service->Handle(0),
                            sim::StoredArgument{false, StoredDoc, RunMode(C.Mode)}, C.New);
    EXPECT_EQ(Result.Status, C.Status) << C.Name;
    EXPECT_EQ(!Service->Commands().empty(), C.Sends) << C.Name;
    // A list run returns its log; one that runs nothing returns none.
    EXPECT_EQ(Result.NewFirst.has_value(), C.Sends) << C.Name;
  }
  EXPECT_EQ(Eng().Findings(), std::vector<std::string>{});
}

struct Taken {
  bool Stored, RunMode, List;
};

// The caller's texts on each path: the run-mode text is taken once the
// arguments are valid, the stored text and the list once they are parsed;
// nothing is freed twice and nothing leaks (the fixture checks the pool).
TEST_F(SetTest, OwnershipOfTheCallersTexts) {
  StartPair();
  const std::string Good = List(DeleteVd(77));
  struct Case {
    const char* Name;
    UINT32 Revision, Instance;
    std::optional<std::string> Stored, Mode;
    sim::NewArgument New;
    EFI_STATUS Status;
    Taken Took;
  };
  const std::string Normal = RunMode("Normal");
  const Case Cases[] = {
      {"revision 2",
       2,
       0,
       StoredDoc,
       Normal,
       {Shape::Pair, Good, 0},
       EFI_INVALID_PARAMETER,
       {false, false, false}},
      {"instance 1",
       1,
       1,
       StoredDoc,
       Normal,
       {Shape::Pair, Good, 0},
       EFI_NOT_FOUND,
       {false, false, false}},
      {"empty run mode",
       1,
       0,
       StoredDoc,
       std::string(),
       {Shape::Pair, Good, 0},
       EFI_OUT_OF_RESOURCES,
       {false, true, false}},
      {"run mode unreadable",
       1,
       0,
       StoredDoc,
       "<?xml version=\"1.0\"?><RunMode><Mode>x</Mode></RunMode>",
       {Shape::Pair, Good, 0},
       EFI_INVALID_PARAMETER,
       {false, true, false}},
      {"neither mode",
       1,
       0,
       StoredDoc,
       "<?xml version=\"1.0\"?><RunMode><StopOnError>True</StopOnError></RunMode>",
       {Shape::Pair, Good, 0},
       EFI_INVALID_PARAMETER,
       {false, true, false}},
      {"stored text unreadable",
       1,
       0,
       "<?xml version=\"1.0\"?><Other/>",
       Normal,
       {Shape::Pair, Good, 0},
       EFI_INVALID_PARAMETER,
       {true, true, false}},
      {"no stored text",
       1,
       0,
       std::nullopt,
       Normal,
       {Shape::Pair, Good, 0},
       EFI_NOT_FOUND,
       {false, true, true}},
      {"size 16",
       1,
       0,
       StoredDoc,
       Normal,
       {Shape::Raw, Good, 16},
       EFI_SUCCESS,
       {true, true, false}},
      {"list unreadable",
       1,
       0,
       StoredDoc,
       Normal,
       {Shape::Pair, "<raidData>", 0},
       EFI_OUT_OF_RESOURCES,
       {true, true, true}},
      {"list run",
       1,
       0,
       StoredDoc,
       Normal,
       {Shape::Pair, Good, 0},
       EFI_NOT_FOUND,
       {true, true, true}},
      {"adapter change without stored text",
       1,
       0,
       std::nullopt,
       Normal,
       {Shape::Empty, {}, 0},
       EFI_INVALID_PARAMETER,
       {false, true, false}},
      {"restore without stored text",
       1,
       0,
       std::nullopt,
       RunMode("Restore"),
       {Shape::Null, {}, 0},
       EFI_INVALID_PARAMETER,
       {false, true, false}},
  };
  for (const Case& C : Cases) {
    Eng().Options().Revision = C.Revision;
    std::optional<std::string> Mode = C.Mode;
    sim::StoredArgument Stored{false, C.Stored, Mode};
    auto Result = Eng().Set(Service->Handle(0), Stored, C.New, C.Instance);
    EXPECT_EQ(Result.Status, C.Status) << C.Name;
    EXPECT_EQ(Result.TookStored, C.Took.Stored) << C.Name;
    EXPECT_EQ(Result.TookRunMode, C.Took.RunMode) << C.Name;
    EXPECT_EQ(Result.TookNewDocument, C.Took.List) << C.Name;
    EXPECT_EQ(Eng().TakeFindings(), std::vector<std::string>{}) << C.Name;
  }
}

// A NULL Stored, a Stored without its pair, a NULL run-mode text.
TEST_F(SetTest, MissingRunModeBlockIsInvalid) {
  StartPair();
  ZYN_COMPONENT_PROTOCOL* Zyn = Component(0);
  ZYN_INSTANCE_PARAM Param{1, 0, 0};
  ZYN_DATA_BLOCK New{0, 0, nullptr};
  EXPECT_EQ(Zyn->SetInstance(Zyn, &Param, nullptr, &New), EFI_INVALID_PARAMETER);
  ZYN_DATA_BLOCK NoPair{1, 32, nullptr};
  EXPECT_EQ(Zyn->SetInstance(Zyn, &Param, &NoPair, &New), EFI_INVALID_PARAMETER);
  ZYN_DATA_PAIR Pair{};
  ZYN_DATA_BLOCK Stored{1, 32, &Pair};
  EXPECT_EQ(Zyn->SetInstance(Zyn, &Param, &Stored, &New), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Zyn->SetInstance(Zyn, nullptr, &Stored, &New), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Zyn->SetInstance(nullptr, &Param, &Stored, &New), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Service->Commands().empty());
}

// Stored as a bare text block (zynengine -restoretext's form) carries no
// pair: refused, the text stays the caller's, nothing reaches the controller.
// A text of 31 characters has the pair's Size (32) and is refused by its
// bytes, as the shorter and longer ones are by their Size.
TEST_F(SetTest, StoredTextBlockIsNoPair) {
  StartPair();
  for (const std::string& Text : {std::string("<raidData/>"), StoredDoc, std::string(30, 'x'),
                                  std::string(31, 'x'), std::string(32, 'x')}) {
    SCOPED_TRACE(Text.size());
    Service->ClearCommands();
    auto Result =
        Eng().Set(Service->Handle(0), sim::StoredArgument{false, Text, std::nullopt, true},
                  sim::NewArgument{Shape::Empty, std::nullopt, 0});
    EXPECT_EQ(Result.Status, EFI_INVALID_PARAMETER);
    EXPECT_FALSE(Result.TookStored);
    EXPECT_FALSE(Result.NewItself.has_value());
    EXPECT_TRUE(Service->Commands().empty());
    EXPECT_EQ(Eng().TakeFindings(), std::vector<std::string>{});
    auto Verify =
        Eng().Verify(Service->Handle(0), sim::StoredArgument{false, Text, std::nullopt, true},
                     sim::NewArgument{Shape::Empty, std::nullopt, 0});
    EXPECT_EQ(Verify.Status, EFI_INVALID_PARAMETER);
    EXPECT_EQ(Verify.ExtStatusOut, 0u);
    EXPECT_EQ(Eng().TakeFindings(), std::vector<std::string>{});
  }
}

// A run-mode, stored or command text that does not end within its block is
// refused as a missing one is: nothing past the block is read, the bad text
// stays the caller's and no command reaches the controller. VerifyInstance
// refuses such a stored document too.
TEST_F(SetTest, TextsThatDoNotEndInTheirBlockAreRefused) {
  StartPair();
  ZYN_COMPONENT_PROTOCOL* Zyn = Component(0);
  const std::string List = ::List(DeleteVd(0));
  enum class Where { RunMode, Stored, Commands };
  for (Where At : {Where::RunMode, Where::Stored, Where::Commands}) {
    const std::string& Around = At == Where::RunMode  ? RunMode("Restore")
                                : At == Where::Stored ? StoredDoc
                                                      : List;
    for (const auto& Text : zyn_test::UnendedTexts(Around)) {
      SCOPED_TRACE(std::to_string(int(At)) + ": " + Text.What);
      zyn_test::ExactBlock Bad(Text.Content);
      ZYN_DATA_PAIR Stored{Pooled(StoredDoc),
                           Pooled(RunMode(At == Where::Commands ? "Normal" : "Restore"))};
      ZYN_DATA_PAIR Commands{{0, 0, nullptr}, Pooled(List)};
      if (At == Where::RunMode) std::swap(Stored.Second, Bad.Block);
      if (At == Where::Stored) std::swap(Stored.First, Bad.Block);
      if (At == Where::Commands) std::swap(Commands.Second, Bad.Block);
      ZYN_DATA_BLOCK StoredBlock{1, sizeof(ZYN_DATA_PAIR), &Stored};
      ZYN_DATA_BLOCK New{0, 0, nullptr};
      ZYN_DATA_BLOCK NewPair{1, sizeof(ZYN_DATA_PAIR), &Commands};
      ZYN_INSTANCE_PARAM Param{1, 0, 0};
      EXPECT_EQ(
          Zyn->SetInstance(Zyn, &Param, &StoredBlock, At == Where::Commands ? &NewPair : &New),
          EFI_INVALID_PARAMETER);
      EXPECT_EQ(New.Data, nullptr);
      EXPECT_TRUE(Service->Commands().empty());
      // The bad block was swapped in: give the caller's pool texts back.
      std::swap(At == Where::RunMode  ? Stored.Second
                : At == Where::Stored ? Stored.First
                                      : Commands.Second,
                Bad.Block);
      EXPECT_EQ(Bad.Block.Data, Bad.Bytes.get()) << "the bad text stays the caller's";
      Release(Stored.First);
      Release(Stored.Second);
      Release(Commands.Second);
    }
  }
  for (const auto& Text : zyn_test::UnendedTexts(StoredDoc)) {
    SCOPED_TRACE(std::string("verify: ") + Text.What);
    zyn_test::ExactBlock Bad(Text.Content);
    zyn_test::ExactBlock Mode(RunMode("Normal") + std::string(1, '\0'));
    ZYN_DATA_PAIR Stored{Bad.Block, Mode.Block};
    ZYN_DATA_BLOCK StoredBlock{1, sizeof(ZYN_DATA_PAIR), &Stored};
    ZYN_INSTANCE_PARAM Param{1, 0, 0};
    UINT32 Ext = 0x1234;
    EXPECT_EQ(Zyn->VerifyInstance(Zyn, &Param, &StoredBlock, nullptr, &Ext), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Ext, 0u);
  }
}

// The live disk lookup: by exact FQDD, a copy the caller hands back alone.
TEST_F(SetTest, FindPdByFqdd) {
  StartPair();
  RAID_MGMT_PROTOCOL* Mgmt = Service->Protocol(0);
  std::u16string Wanted = u"Disk.Bay.4:Enclosure.Internal.0-1:RAID.Integrated.1-1";
  RAID_OBJECT_RECORD* Found = arraykeeper::FindPDByFQDD(Mgmt, nullptr, Wanted.c_str());
  ASSERT_NE(Found, nullptr);
  EXPECT_EQ(Found->ObjectID, 2u);
  EXPECT_EQ(std::u16string(Found->FQDD.Get()), Wanted);
  EXPECT_EQ(Found->Pd.VDs.Get(), nullptr);
  Mgmt->FreeBuffer(Mgmt, Found, 1);
  std::u16string Lower = u"disk.bay.4:Enclosure.Internal.0-1:RAID.Integrated.1-1";
  EXPECT_EQ(arraykeeper::FindPDByFQDD(Mgmt, nullptr, Lower.c_str()), nullptr);
  EXPECT_EQ(arraykeeper::FindPDByFQDD(Mgmt, nullptr, nullptr), nullptr);
  // A failed Get finds nothing.
  sim::RaidFaultSpec F;
  F.Command = RAID_METHOD_GET;
  F.ObjectType = RAID_OBJECT_PD;
  Service->AddFault(0, F);
  EXPECT_EQ(arraykeeper::FindPDByFQDD(Mgmt, nullptr, Wanted.c_str()), nullptr);
  EXPECT_EQ(Service->TakenBack().size(), 1u);
}

}  // namespace

namespace {

using namespace arraykeeper_test;

class SetDispatchTest : public ArraykeeperTest {};

// New empty in restore mode: the restore runs on the stored document and
// its RaidRestore log comes back in New itself; in normal mode the stored
// adapter settings are sent again, with no log.
TEST_F(SetDispatchTest, EmptyNewRestoresOrChangesTheAdapter) {
  Start(sim::RaidControllerState::Filled(1, 4));
  const std::string Stored = Document();
  Service->ClearCommands();
  auto Restore =
      Eng().Set(Service->Handle(0), sim::StoredArgument{false, Stored, RunMode("Restore")},
                sim::NewArgument{Shape::Empty, std::nullopt, 0});
  EXPECT_EQ(Restore.Status, EFI_SUCCESS);
  ASSERT_TRUE(Restore.NewItself.has_value());
  EXPECT_EQ(Restore.NewItself->Text.rfind("<RaidRestore><Options><PreserveVD>True</PreserveVD>", 0),
            0u)
      << Restore.NewItself->Text;
  EXPECT_TRUE(Restore.TookStored);
  EXPECT_TRUE(Restore.TookRunMode);

  Service->ClearCommands();
  auto Change = Eng().Set(Service->Handle(0), sim::StoredArgument{false, Stored, RunMode("Normal")},
                          sim::NewArgument{Shape::Null, std::nullopt, 0});
  EXPECT_EQ(Change.Status, EFI_SUCCESS);
  EXPECT_FALSE(Change.NewItself.has_value());
  ASSERT_EQ(Service->Commands().size(), 1u);
  EXPECT_EQ(sim::RaidService::Describe(Service->Commands()[0])
                .rfind("raid0 Change Adapter rev=2 object=512 -> 0x0", 0),
            0u);
  EXPECT_EQ(Eng().Findings(), std::vector<std::string>{});
}

}  // namespace

namespace {

using namespace arraykeeper_test;

// The allocation sweeps over SetInstance and VerifyInstance: fail allocation
// 1, 2, ... (the driver's, the XML service's and the controller's answers
// alike) until the call runs without reaching the failing one. Whatever
// fails, the service gets every answer back and sees no misuse, the caller's
// texts are either still the caller's, untouched, or taken (freed, block
// emptied) in the order the member reads them, and once the caller frees
// what it holds the pool holds what it held before the call.
class SetSweepTest : public ArraykeeperTest {
 protected:
  // What one call of a sweep gave: its status, whether it reached the
  // failing allocation, the log text it returned ("" for none).
  struct Round {
    EFI_STATUS Status = EFI_SUCCESS;
    bool Failed = false;
    std::string Log;
  };

  // The sweep of a call that changes the controller: each round on a fresh
  // one built from Config. Call(N) makes the call with allocation N failing
  // (none in round 0, which gives the expected log and controller state)
  // and checks what holds whatever failed; Judge(Round, Expected state)
  // checks a round that failed. The first round after 0 that does not reach
  // its failing allocation ends the sweep and gives what round 0 gave.
  template <typename CallFn, typename JudgeFn>
  void SweepFreshControllers(const sim::RaidServiceConfig& Config, CallFn&& Call, JudgeFn&& Judge) {
    std::string ExpectedLog;
    std::vector<std::string> ExpectedState;
    for (UINT64 N = 0;; ++N) {
      SCOPED_TRACE("allocation " + std::to_string(N));
      ASSERT_LT(N, 100000u);
      Start(Config);
      Service->ClearCommands();
      const Round R = Call(N);
      ExpectAnswersBack();
      if (N == 0) {
        ASSERT_EQ(R.Status, EFI_SUCCESS);
        ExpectedLog = R.Log;
        ExpectedState = Service->DescribeState(0);
      } else if (!R.Failed) {
        EXPECT_EQ(R.Status, EFI_SUCCESS);
        EXPECT_EQ(R.Log, ExpectedLog);
        EXPECT_EQ(Service->DescribeState(0), ExpectedState);
        EXPECT_GT(N, 1u);
      } else {
        Judge(R, ExpectedState);
      }
      TakeDown();
      if (N != 0 && !R.Failed) break;
    }
  }

  // The log text a block holds ("" for none), which starts with Root; the
  // block is freed.
  static std::string TakeLog(ZYN_DATA_BLOCK& Block, const std::string& Root) {
    std::string Log;
    if (Block.Data != nullptr) {
      Log = static_cast<const char*>(Block.Data);
      EXPECT_EQ(Block.Size, Log.size() + 1);
      EXPECT_EQ(Log.rfind("<" + Root, 0), 0u) << Log;
    }
    Release(Block);
    return Log;
  }
};

// A command list that translates stored disks, creates a virtual disk and
// names it by its placeholder, so every answer, copy and log piece of the
// path is made. A list not taken sent nothing, and a log comes back only
// with a taken list. The call answers EFI_OUT_OF_RESOURCES, or EFI_NOT_FOUND
// when the disk lookup's Get failed (a failed Get finds no disk,
// FindPDByFQDD's rule: the log ends with that command's failure), or
// EFI_SUCCESS with the controller changed as without a failure when only a
// piece of the log could not be made.
TEST_F(SetSweepTest, CommandList) {
  // Stored: disks in slots 0 - 3 (ObjectIDs 0 - 3); live: slots 1 - 3, so
  // the stored disk n is the live disk n - 1.
  sim::RaidServiceConfig Config;
  Config.Controllers = {Live(1, 4), sim::RaidControllerState::Filled(1, 4)};
  Start(Config);
  const std::string StoredDoc = Document(1);
  TakeDown();
  const std::string Commands =
      List(CreateVd(kFirstPlaceholder, "Mirror A", {1, 2}) + DedicatedSpare(3, kFirstPlaceholder));
  const std::string Mode = RunMode("Normal");
  auto Call = [&](UINT64 N) {
    ZYN_COMPONENT_PROTOCOL* Zyn = Component(0);
    const UINTN Before = Sim.Pool().LiveCount();
    ZYN_DATA_PAIR Stored{Pooled(StoredDoc), Pooled(Mode)};
    ZYN_DATA_PAIR Pair{{0, 0, nullptr}, Pooled(Commands)};
    const ZYN_DATA_PAIR Given[] = {Stored, Pair};
    ZYN_DATA_BLOCK StoredBlock{1, sizeof Stored, &Stored};
    ZYN_DATA_BLOCK New{1, sizeof Pair, &Pair};
    ZYN_INSTANCE_PARAM Param{1, 0, 0};
    Round R;
    R.Failed = WithFailingAllocation(
        N, [&] { R.Status = Zyn->SetInstance(Zyn, &Param, &StoredBlock, &New); });
    EXPECT_TRUE(Took(Stored.Second, Given[0].Second, Mode));
    const bool TookStored = Took(Stored.First, Given[0].First, StoredDoc);
    const bool TookList = Took(Pair.Second, Given[1].Second, Commands);
    EXPECT_TRUE(!TookList || TookStored);
    if (!TookList) {
      EXPECT_TRUE(Service->Commands().empty());
      EXPECT_EQ(Pair.First.Data, nullptr);
    }
    R.Log = TakeLog(Pair.First, "RaidConfig");
    Release(Stored.First);
    Release(Stored.Second);
    Release(Pair.Second);
    EXPECT_EQ(Sim.Pool().LiveCount(), Before);
    return R;
  };
  SweepFreshControllers(Config, Call, [&](const Round& R, const std::vector<std::string>& State) {
    if (R.Status == EFI_SUCCESS) {
      EXPECT_EQ(Service->DescribeState(0), State);
    } else if (R.Status == EFI_NOT_FOUND) {
      const size_t At = R.Log.rfind("<Operation");
      ASSERT_NE(At, std::string::npos) << R.Log;
      EXPECT_NE(R.Log.find("<Status>Fail</Status><ErrorCode>e</ErrorCode>", At), std::string::npos)
          << R.Log;
    } else {
      EXPECT_EQ(R.Status, EFI_OUT_OF_RESOURCES);
    }
  });
}

// A restore (New empty, the controller's virtual disks not kept) of a
// mirror, its dedicated spare and a key: it wipes, changes the adapter,
// creates the virtual disk with the Gets around it and marks the spare. The
// run-mode text is always taken; a stored text not taken sent nothing; the
// log comes back in New itself. The call answers EFI_OUT_OF_RESOURCES or,
// when only a step the restore logs and goes on after (a virtual disk, the
// spare, a log piece) failed, EFI_SUCCESS.
TEST_F(SetSweepTest, Restore) {
  sim::RaidControllerState C = sim::RaidControllerState::Filled(1, 4);
  C.Adapter.Attributes |= raidconfig::RAID_ADAPTER_ATTR_HIDES_PDS;
  sim::RaidVirtualDiskSpec Mirror;
  Mirror.Disks = {0, 1};
  C.VirtualDisks = {Mirror};
  C.HotSpares = {sim::RaidHotSpareSpec{2, RAID_HOTSPARE_DEDICATED, {0}}};
  C.Key = sim::RaidKeySpec{"Key-0001", {'s', 'e', 'c'}, RAID_KEY_MODE_LKM};
  sim::RaidServiceConfig Config;
  Config.Controllers = {C};
  Start(Config);
  const std::string StoredDoc = Document();
  TakeDown();
  const std::string Mode = RunMode("Restore", "<Raid><PreserveVD>False</PreserveVD></Raid>");
  auto Call = [&](UINT64 N) {
    ZYN_COMPONENT_PROTOCOL* Zyn = Component();
    const UINTN Before = Sim.Pool().LiveCount();
    ZYN_DATA_PAIR Stored{Pooled(StoredDoc), Pooled(Mode)};
    const ZYN_DATA_PAIR Given = Stored;
    ZYN_DATA_BLOCK StoredBlock{1, sizeof Stored, &Stored};
    ZYN_DATA_BLOCK New{0, 0, nullptr};
    ZYN_INSTANCE_PARAM Param{1, 0, 0};
    Round R;
    R.Failed = WithFailingAllocation(
        N, [&] { R.Status = Zyn->SetInstance(Zyn, &Param, &StoredBlock, &New); });
    EXPECT_TRUE(Took(Stored.Second, Given.Second, Mode));
    if (!Took(Stored.First, Given.First, StoredDoc)) {
      EXPECT_TRUE(Service->Commands().empty());
    }
    R.Log = TakeLog(New, "RaidRestore");
    Release(Stored.First);
    Release(Stored.Second);
    EXPECT_EQ(Sim.Pool().LiveCount(), Before);
    return R;
  };
  SweepFreshControllers(Config, Call, [](const Round& R, const std::vector<std::string>&) {
    EXPECT_TRUE(R.Status == EFI_SUCCESS || R.Status == EFI_OUT_OF_RESOURCES) << R.Status;
  });
}

// VerifyInstance takes nothing of the caller's on any path; a failure
// answers EFI_OUT_OF_RESOURCES, or EFI_ABORTED when the stored text could not
// be read (the verify's status for a stored document it cannot parse), with
// no flags.
TEST_F(SetSweepTest, Verify) {
  Start(sim::RaidControllerState::Filled(1, 2));
  const std::string Stored = Document();
  ZYN_COMPONENT_PROTOCOL* Zyn = Component();
  const std::string Mode = RunMode("Normal");
  UINT32 Expected = 0;
  for (UINT64 N = 0;; ++N) {
    SCOPED_TRACE("allocation " + std::to_string(N));
    ASSERT_LT(N, 100000u);
    const UINTN Before = Sim.Pool().LiveCount();
    ZYN_DATA_PAIR Pair{Pooled(Stored), Pooled(Mode)};
    const ZYN_DATA_PAIR Given = Pair;
    ZYN_DATA_BLOCK StoredBlock{1, sizeof Pair, &Pair};
    ZYN_INSTANCE_PARAM Param{1, 0, 0};
    UINT32 Ext = 0x5A5A;
    EFI_STATUS Status = EFI_SUCCESS;
    const bool Failed = WithFailingAllocation(
        N, [&] { Status = Zyn->VerifyInstance(Zyn, &Param, &StoredBlock, nullptr, &Ext); });
    EXPECT_FALSE(Took(Pair.First, Given.First, Stored));
    EXPECT_FALSE(Took(Pair.Second, Given.Second, Mode));
    ExpectAnswersBack();
    Release(Pair.First);
    Release(Pair.Second);
    EXPECT_EQ(Sim.Pool().LiveCount(), Before);
    if (N == 0) {
      ASSERT_EQ(Status, EFI_SUCCESS);
      Expected = Ext;
    } else if (!Failed) {
      EXPECT_EQ(Status, EFI_SUCCESS);
      EXPECT_EQ(Ext, Expected);
      break;
    } else {
      EXPECT_TRUE(Status == EFI_OUT_OF_RESOURCES || Status == EFI_ABORTED) << Status;
      EXPECT_EQ(Ext, 0u);
    }
  }
}

}  // namespace
