// DEVICE_LOCATION_PROTOCOL's members against simulated location instances:
// the walk over the instances, the fallback answers, the language GetFqdd
// passes on, the argument checks and the allocation sweeps.
#include <optional>
#include <string>

#include "sim/testing/fault_sweep.h"
#include "sim/utf8.h"
#include "tests/devlocator/devlocator_test.h"

namespace devlocator_test {
namespace {

// The devices the cases' instances answer for.
struct Device {
  UINT8 Pci;
  const char16_t* Name;
  const char16_t* Fqdd;
};
constexpr Device kNic = {0x1C, u"NIC in Slot 1 Port 1", u"NIC.Slot.1-1-1"};
constexpr Device kNicAgain = {0x1C, u"Second answer", u"NIC.Second.1"};
constexpr Device kFc = {0x1D, u"FC in Slot 2 Port 1", u"FC.Slot.2-1"};
constexpr Device kRaid = {0x03, u"RAID Controller in Slot 4", u"RAID.Slot.4-1"};

// An instance that answers for D alone.
sim::LocationInstanceConfig Serving(const Device& D) {
  sim::LocationInstanceConfig Config;
  Config.Devices.push_back({PciPath(D.Pci), D.Name, D.Fqdd});
  return Config;
}

struct InstanceSpec {
  std::vector<Device> Devices;
  bool AcceptNullLanguage = true;
  EFI_STATUS FailWith = EFI_SUCCESS;
  EFI_STATUS OpenFailure = EFI_SUCCESS;
};

// What one member answers: its status and, for a status that hands strings
// out, the strings (nullptr: the outputs are left as they were).
struct Answer {
  EFI_STATUS Status;
  const char16_t* Name;
  const char16_t* Fqdd;
};
constexpr Answer kFallback = {EFI_SUCCESS, u"SAS Integrated RAID", u"RAID.Integrated.1-1"};
constexpr Answer Of(const Device& D) {
  return {EFI_SUCCESS, D.Name, D.Fqdd};
}
constexpr Answer Untouched(EFI_STATUS Status) {
  return {Status, nullptr, nullptr};
}

struct WalkCase {
  const char* Label;
  std::vector<InstanceSpec> Instances;
  std::optional<UINT8> Asked;         // the PCI device asked about; unset: a NULL path
  const char* Language;               // what the caller passes; nullptr: NULL
  Answer Location;                    // GetLocation's answer
  std::vector<size_t> LocationCalls;  // GetLocation calls each instance got
  Answer Fqdd;                        // GetFqdd's answer (its Name is unused)
  std::vector<size_t> FqddCalls;
};

// One case per row.
// clang-format off
const WalkCase kWalkCases[] = {
    {"NoInstanceFallsBack", {}, 0x1C, "en-US", kFallback, {}, kFallback, {}},
    {"FirstUnsupportedSecondAnswers", {{{kRaid}}, {{kNic}}}, 0x1C, "en-US", Of(kNic), {1, 1},
     Of(kNic), {1, 1}},
    {"FirstAnswerEndsTheWalk", {{{kNic}}, {{kNicAgain}}}, 0x1C, "en-US", Of(kNic), {1, 0},
     Of(kNic), {1, 0}},
    {"FailingInstanceIsPassedOver", {{{kNic}, true, EFI_DEVICE_ERROR}, {{kNicAgain}}}, 0x1C,
     "en-US", Of(kNicAgain), {1, 1}, Of(kNicAgain), {1, 1}},
    {"NoneAnswersFallsBack", {{{kRaid}}, {{kFc}}}, 0x1C, "en-US", kFallback, {1, 1}, kFallback,
     {1, 1}},
    {"OpenFailureEndsTheWalk", {{{kRaid}, true, EFI_SUCCESS, EFI_ACCESS_DENIED}, {{kNic}}}, 0x1C,
     "en-US", Untouched(EFI_ACCESS_DENIED), {0, 0}, Untouched(EFI_ACCESS_DENIED), {0, 0}},
    {"OpenFailureAfterARefusal",
     {{{kRaid}}, {{kFc}, true, EFI_SUCCESS, EFI_UNSUPPORTED}, {{kNic}}}, 0x1C, "en-US",
     Untouched(EFI_UNSUPPORTED), {1, 0, 0}, Untouched(EFI_UNSUPPORTED), {1, 0, 0}},
    {"OpenFailureBehindAnAnswerIsNotReached",
     {{{kNic}}, {{kRaid}, true, EFI_SUCCESS, EFI_DEVICE_ERROR}}, 0x1C, "en-US", Of(kNic), {1, 0},
     Of(kNic), {1, 0}},
    // GetLocation passes the caller's NULL on; GetFqdd asks in "en-US".
    {"NullLanguageRefusedByTheInstance", {{{kNic}, false}}, 0x1C, nullptr, kFallback, {1},
     Of(kNic), {1}},
    {"NullLanguageAcceptedByTheInstance", {{{kNic}, true}}, 0x1C, nullptr, Of(kNic), {1},
     Of(kNic), {1}},
    {"NullLanguageRefusedThenAccepted", {{{kNic}, false}, {{kNicAgain}, true}}, 0x1C, nullptr,
     Of(kNicAgain), {1, 1}, Of(kNic), {1, 0}},
    {"OtherLanguage", {{{kNic}, false}}, 0x1C, "fr-FR", Of(kNic), {1}, Of(kNic), {1}},
    {"NullDevicePathRefusedByEveryInstance", {{{kNic}}, {{kRaid}}}, std::nullopt, "en-US",
     kFallback, {1, 1}, kFallback, {1, 1}},
    // A warning is no error: it ends the walk and comes back unchanged.
    {"WarningEndsTheWalkUnchanged", {{{kNic}, true, EFI_WARN_STALE_DATA}, {{kNicAgain}}}, 0x1C,
     "en-US", Untouched(EFI_WARN_STALE_DATA), {1, 0}, Untouched(EFI_WARN_STALE_DATA), {1, 0}},
};
// clang-format on

void PrintTo(const WalkCase& Case, std::ostream* Out) {
  *Out << Case.Label;
}

class WalkTest : public DevLocatorTest, public ::testing::WithParamInterface<WalkCase> {
 protected:
  void Build(const WalkCase& Case) {
    for (const InstanceSpec& Spec : Case.Instances) {
      sim::LocationInstanceConfig Config;
      for (const Device& D : Spec.Devices)
        Config.Devices.push_back({PciPath(D.Pci), D.Name, D.Fqdd});
      Config.AcceptNullLanguage = Spec.AcceptNullLanguage;
      sim::LocationInstance& Instance = AddInstance(std::move(Config));
      Instance.FailWith(Spec.FailWith);
      if (Spec.OpenFailure != EFI_SUCCESS) Instance.FailOpen(Spec.OpenFailure);
    }
  }
  // The calls of Member each instance got, and their languages.
  std::vector<size_t> CallCounts(sim::LocationInstance::Op Member,
                                 std::vector<std::optional<std::string>>* Languages) {
    std::vector<size_t> Counts;
    for (const auto& Instance : Instances) {
      size_t Count = 0;
      for (const auto& Call : Instance->Calls()) {
        if (Call.Member != Member) continue;
        ++Count;
        Languages->push_back(Call.Language);
      }
      Counts.push_back(Count);
      Instance->ClearCalls();
    }
    return Counts;
  }
};

CHAR16* const kSentinel = reinterpret_cast<CHAR16*>(0x99);

std::u16string Text(const CHAR16* String) {
  return String == nullptr ? u"(null)" : String;
}

TEST_P(WalkTest, AnswersOfBothMembers) {
  const WalkCase& Case = GetParam();
  Build(Case);
  DEVICE_LOCATION_PROTOCOL* Dlp = Connect();
  ASSERT_NE(Dlp, nullptr);
  sim::dp::Bytes Path = PciPath(Case.Asked.value_or(0));
  EFI_DEVICE_PATH_PROTOCOL* Asked = Case.Asked ? sim::dp::AsPath(Path) : nullptr;
  CHAR8* Language = const_cast<CHAR8*>(Case.Language);
  VOID* Reserved = nullptr;
  const UINTN Blocks = Sim.Pool().LiveCount();

  CHAR16* Name = kSentinel;
  CHAR16* Fqdd = kSentinel;
  EXPECT_EQ(Dlp->GetLocation(Dlp, Asked, Language, &Name, &Fqdd, &Reserved), Case.Location.Status);
  if (Case.Location.Name != nullptr) {
    EXPECT_EQ(Text(Name), Case.Location.Name);
    EXPECT_EQ(Text(Fqdd), Case.Location.Fqdd);
    FreePool(Name);
    FreePool(Fqdd);
  } else {
    EXPECT_EQ(Name, kSentinel);
    EXPECT_EQ(Fqdd, kSentinel);
  }
  EXPECT_EQ(Reserved, nullptr);
  std::vector<std::optional<std::string>> Languages;
  EXPECT_EQ(
      CallCounts(sim::LocationInstance::Op::GetLocation, &Languages),
      Case.LocationCalls.empty() ? std::vector<size_t>(Instances.size(), 0) : Case.LocationCalls);
  for (const auto& Passed : Languages) {
    EXPECT_EQ(Passed.has_value(), Case.Language != nullptr);
    if (Passed && Case.Language != nullptr) {
      EXPECT_EQ(*Passed, Case.Language);
    }
  }

  Fqdd = kSentinel;
  EXPECT_EQ(Dlp->GetFqdd(Dlp, Asked, Language, &Fqdd, &Reserved), Case.Fqdd.Status);
  if (Case.Fqdd.Fqdd != nullptr) {
    EXPECT_EQ(Text(Fqdd), Case.Fqdd.Fqdd);
    FreePool(Fqdd);
  } else {
    EXPECT_EQ(Fqdd, kSentinel);
  }
  Languages.clear();
  EXPECT_EQ(CallCounts(sim::LocationInstance::Op::GetFqdd, &Languages),
            Case.FqddCalls.empty() ? std::vector<size_t>(Instances.size(), 0) : Case.FqddCalls);
  // Whatever the caller gave, the instances are asked in "en-US".
  for (const auto& Passed : Languages) EXPECT_EQ(Passed, std::optional<std::string>("en-US"));
  EXPECT_EQ(Sim.Pool().LiveCount(), Blocks);
}

INSTANTIATE_TEST_SUITE_P(Cases, WalkTest, ::testing::ValuesIn(kWalkCases),
                         [](const auto& Info) { return std::string(Info.param.Label); });

using LocationTest = DevLocatorTest;

// Each fallback answer is a new 60-byte block; freeing one leaves the
// others as they are.
TEST_F(LocationTest, FallbackStringsAreFreshEveryCall) {
  DEVICE_LOCATION_PROTOCOL* Dlp = Connect();
  ASSERT_NE(Dlp, nullptr);
  CHAR16* Names[2] = {};
  CHAR16* Fqdds[3] = {};
  for (int I = 0; I < 2; ++I) {
    ASSERT_EQ(Dlp->GetLocation(Dlp, nullptr, nullptr, &Names[I], &Fqdds[I], nullptr), EFI_SUCCESS);
  }
  ASSERT_EQ(Dlp->GetFqdd(Dlp, nullptr, nullptr, &Fqdds[2], nullptr), EFI_SUCCESS);
  EXPECT_NE(Names[0], Names[1]);
  EXPECT_NE(Fqdds[0], Fqdds[1]);
  EXPECT_NE(Fqdds[1], Fqdds[2]);
  for (CHAR16* Block : {Names[0], Names[1], Fqdds[0], Fqdds[1], Fqdds[2]}) {
    EXPECT_EQ(BlockSize(Block), devlocator::kAnswerBufferSize);
  }
  FreePool(Names[0]);
  FreePool(Fqdds[0]);
  EXPECT_EQ(Text(Names[1]), u"SAS Integrated RAID");
  EXPECT_EQ(Text(Fqdds[1]), u"RAID.Integrated.1-1");
  EXPECT_EQ(Text(Fqdds[2]), u"RAID.Integrated.1-1");
  FreePool(Names[1]);
  FreePool(Fqdds[1]);
  FreePool(Fqdds[2]);
}

// A NULL Name or Fqdd, and a This that is not the driver's table (NULL, or
// a copy of it elsewhere), are refused before any instance is asked.
TEST_F(LocationTest, NullOutputsAndForeignTablesAreRefused) {
  sim::LocationInstance& Nic = AddInstance(Serving(kNic));
  DEVICE_LOCATION_PROTOCOL* Dlp = Connect();
  ASSERT_NE(Dlp, nullptr);
  struct {
    UINT8 Before[sizeof(devlocator::TableRecord)];
    DEVICE_LOCATION_PROTOCOL Table;
  } Copy{};
  Copy.Table = *Dlp;
  sim::dp::Bytes Path = PciPath(0x1C);
  CHAR16* Out = kSentinel;
  CHAR16* Name = kSentinel;
  EXPECT_EQ(Dlp->GetLocation(Dlp, sim::dp::AsPath(Path), nullptr, nullptr, &Out, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Dlp->GetLocation(Dlp, sim::dp::AsPath(Path), nullptr, &Out, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Dlp->GetFqdd(Dlp, sim::dp::AsPath(Path), nullptr, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
  for (DEVICE_LOCATION_PROTOCOL* This :
       {static_cast<DEVICE_LOCATION_PROTOCOL*>(nullptr), &Copy.Table}) {
    EXPECT_EQ(Dlp->GetLocation(This, sim::dp::AsPath(Path), nullptr, &Name, &Out, nullptr),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(Dlp->GetFqdd(This, sim::dp::AsPath(Path), nullptr, &Out, nullptr),
              EFI_INVALID_PARAMETER);
  }
  EXPECT_EQ(Out, kSentinel);
  EXPECT_EQ(Name, kSentinel);
  EXPECT_TRUE(Nic.Calls().empty());
}

// The instances are looked up afresh on every call.
TEST_F(LocationTest, InstancesAreReadAfreshEachCall) {
  DEVICE_LOCATION_PROTOCOL* Dlp = Connect();
  ASSERT_NE(Dlp, nullptr);
  sim::dp::Bytes Path = PciPath(0x1D);
  CHAR16* Fqdd = nullptr;
  ASSERT_EQ(Dlp->GetFqdd(Dlp, sim::dp::AsPath(Path), nullptr, &Fqdd, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Text(Fqdd), u"RAID.Integrated.1-1");
  FreePool(Fqdd);
  AddInstance(Serving(kFc));
  ASSERT_EQ(Dlp->GetFqdd(Dlp, sim::dp::AsPath(Path), nullptr, &Fqdd, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Text(Fqdd), u"FC.Slot.2-1");
  FreePool(Fqdd);
  Instances.clear();
  ASSERT_EQ(Dlp->GetFqdd(Dlp, sim::dp::AsPath(Path), nullptr, &Fqdd, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Text(Fqdd), u"RAID.Integrated.1-1");
  FreePool(Fqdd);
}

// The fallback without memory: EFI_OUT_OF_RESOURCES, NULL outputs and
// nothing left allocated, until the pool lets both blocks through.
TEST_F(LocationTest, FallbackAllocationSweep) {
  DEVICE_LOCATION_PROTOCOL* Dlp = Connect();
  ASSERT_NE(Dlp, nullptr);
  const UINTN Blocks = Sim.Pool().LiveCount();
  UINTN Failures = 0;
  for (UINTN N = 1;; ++N) {
    ASSERT_LT(N, 10u);
    Sim.Pool().FailAt(N);
    CHAR16* Name = kSentinel;
    CHAR16* Fqdd = kSentinel;
    EFI_STATUS Status = Dlp->GetLocation(Dlp, nullptr, nullptr, &Name, &Fqdd, nullptr);
    Sim.Pool().FailAt(0);
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ(Text(Name), u"SAS Integrated RAID");
      EXPECT_EQ(Text(Fqdd), u"RAID.Integrated.1-1");
      FreePool(Name);
      FreePool(Fqdd);
      break;
    }
    ++Failures;
    ASSERT_EQ(Status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Name, nullptr);
    EXPECT_EQ(Fqdd, nullptr);
    ASSERT_EQ(Sim.Pool().LiveCount(), Blocks);
  }
  EXPECT_GE(Failures, 2u);  // the FQDD's block, then the name's

  Sim.Pool().FailAt(1);
  CHAR16* Fqdd = kSentinel;
  EXPECT_EQ(Dlp->GetFqdd(Dlp, nullptr, nullptr, &Fqdd, nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Fqdd, nullptr);
  EXPECT_EQ(Sim.Pool().LiveCount(), Blocks);
}

// Both members under an allocation sweep, with and without an instance for
// the device: a failed allocation anywhere (the handle search, the
// instance's strings, the fallback's) gives the fault-free answer or
// EFI_OUT_OF_RESOURCES with NULL outputs, never the fallback in place of the
// instance's answer.
TEST_F(LocationTest, AllocationSweepsAgainstTheCleanAnswer) {
  struct Case {
    const char* Label;
    bool WithInstance;
    bool Location;  // GetLocation, else GetFqdd
  };
  const Case Cases[] = {{"instance, GetLocation", true, true},
                        {"instance, GetFqdd", true, false},
                        {"no instance, GetLocation", false, true},
                        {"no instance, GetFqdd", false, false}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    Instances.clear();
    if (C.WithInstance) AddInstance(Serving(kNic));
    DEVICE_LOCATION_PROTOCOL* Dlp = TableOn(Controller1);
    if (Dlp == nullptr) Dlp = Connect();
    ASSERT_NE(Dlp, nullptr);
    sim::dp::Bytes Path = PciPath(kNic.Pci);
    CHAR16* Name = nullptr;
    CHAR16* Fqdd = nullptr;
    auto Take = [](CHAR16* S) {
      if (S == nullptr) return std::string("(none)");
      if (S == kSentinel) return std::string("(untouched)");
      std::string Out = sim::Utf8Of(Text(S));
      FreePool(S);
      return Out;
    };
    const UINT64 Made = sim::SweepAgainstCleanRun(
        Sim.Pool(), sim::Allocations(Sim.Pool()),
        {[&] {
           Name = kSentinel;
           Fqdd = kSentinel;
         },
         [&] {
           if (!C.Location) {
             Name = nullptr;
             return Dlp->GetFqdd(Dlp, sim::dp::AsPath(Path), nullptr, &Fqdd, nullptr);
           }
           return Dlp->GetLocation(Dlp, sim::dp::AsPath(Path), nullptr, &Name, &Fqdd, nullptr);
         },
         [&] { return Take(Name) + " / " + Take(Fqdd); }},
        {{EFI_OUT_OF_RESOURCES}, "(none) / (none)"});
    EXPECT_GE(Made, C.WithInstance ? 2u : 1u);
  }
}

}  // namespace
}  // namespace devlocator_test
