// sim::LocationInstance, the outside drivers' location table the devlocator
// tests build on: its answers and argument checks, its fault switches, the
// open filter it puts in front of the boot services, and its own
// allocations.
#include <optional>
#include <string>

#include "tests/devlocator/devlocator_test.h"

namespace devlocator_test {
namespace {

using Op = sim::LocationInstance::Op;

// Runs a LocationInstance on a bare machine with no devlocator loaded, so its own behaviour is
// tested alone. Make gives it two devices, PCI device 0x1C and 0x03 on function 0, and sets
// whether a null language is accepted.
class InstanceTest : public SimMachineTest {
 protected:
  void TearDown() override {
    // The instance is destroyed before the machine because it owns a handle and may have replaced
    // boot services, which its destruction gives back.
    Instance.reset();
    SimMachineTest::TearDown();
  }
  DEVICE_LOCATION_INSTANCE_PROTOCOL* Make(bool AcceptNullLanguage = true) {
    sim::LocationInstanceConfig Config;
    Config.Devices.push_back({PciPath(0x1C), u"NIC in Slot 1 Port 1", u"NIC.Slot.1-1-1"});
    Config.Devices.push_back({PciPath(0x03), u"RAID Controller in Slot 4", u"RAID.Slot.4-1"});
    Config.AcceptNullLanguage = AcceptNullLanguage;
    // emplace destroys any earlier instance first, so a second Make never leaves two instances
    // alive.
    Instance.emplace(Sim, std::move(Config));
    return Instance->Table();
  }
  std::optional<sim::LocationInstance> Instance;
};

// A non-null pointer that is never allocated or freed. Finding it unchanged after a call proves
// the out-parameter was not written.
CHAR16* const kSentinel = reinterpret_cast<CHAR16*>(0x99);

// Only an exact path matches: function 1 of device 0x1C is unsupported. The language is not
// checked beyond null, so "xx" succeeds even with null refused, while a null language is refused
// only when AcceptNull is off.
TEST_F(InstanceTest, AnswersForItsOwnPathsOnly) {
  struct Case {
    const char* Label;
    std::optional<UINT8> Pci;  // unset: a NULL path
    const char* Language;
    bool AcceptNull;
    bool NullName;
    EFI_STATUS Status;
    const char16_t* Fqdd;  // the answer, or nullptr
    UINT8 Function = 0;    // the PCI function asked about
  };
  const Case kCases[] = {
      {"Own", 0x1C, "en-US", true, false, EFI_SUCCESS, u"NIC.Slot.1-1-1"},
      {"SecondOwn", 0x03, "en-US", true, false, EFI_SUCCESS, u"RAID.Slot.4-1"},
      {"OtherPath", 0x1D, "en-US", true, false, EFI_UNSUPPORTED, nullptr},
      {"OtherFunction", 0x1C, "en-US", true, false, EFI_UNSUPPORTED, nullptr, 1},
      {"NullPath", std::nullopt, "en-US", true, false, EFI_INVALID_PARAMETER, nullptr},
      {"NullLanguageAccepted", 0x1C, nullptr, true, false, EFI_SUCCESS, u"NIC.Slot.1-1-1"},
      {"NullLanguageRefused", 0x1C, nullptr, false, false, EFI_INVALID_PARAMETER, nullptr},
      {"AnyLanguage", 0x1C, "xx", false, false, EFI_SUCCESS, u"NIC.Slot.1-1-1"},
      {"NullName", 0x1C, "en-US", true, true, EFI_INVALID_PARAMETER, nullptr},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Label);
    DEVICE_LOCATION_INSTANCE_PROTOCOL* Table = Make(C.AcceptNull);
    // A path is built even for the null case, but Asked is null then.
    sim::dp::Bytes Path = PciPath(C.Pci.value_or(0), C.Function);
    EFI_DEVICE_PATH_PROTOCOL* Asked = C.Pci ? sim::dp::AsPath(Path) : nullptr;
    CHAR8* Language = const_cast<CHAR8*>(C.Language);
    CHAR16* Name = kSentinel;
    CHAR16* Fqdd = kSentinel;
    EXPECT_EQ(
        Table->GetLocation(Table, Asked, Language, C.NullName ? nullptr : &Name, &Fqdd, nullptr),
        C.Status);
    // On success both outputs are new pool blocks the caller must free. On failure neither is
    // written.
    if (C.Fqdd != nullptr) {
      EXPECT_EQ(std::u16string(Fqdd), C.Fqdd);
      FreePool(Name);
      FreePool(Fqdd);
    } else {
      EXPECT_EQ(Name, kSentinel);
      EXPECT_EQ(Fqdd, kSentinel);
    }
    // Re-arms the sentinel so GetFqdd can be checked for the same status as GetLocation. The
    // NullName cases pass a null out-pointer here too.
    Fqdd = kSentinel;
    EXPECT_EQ(Table->GetFqdd(Table, Asked, Language, C.NullName ? nullptr : &Fqdd, nullptr),
              C.Status);
    if (Fqdd != kSentinel) FreePool(Fqdd);
    // The instance logs each call. Two per case shows the first is GetLocation, and the language
    // is recorded only when one was passed.
    ASSERT_EQ(Instance->Calls().size(), 2u);
    EXPECT_EQ(Instance->Calls()[0].Member, Op::GetLocation);
    EXPECT_EQ(Instance->Calls()[0].Language.has_value(), C.Language != nullptr);
    // No block survives the case, so the instance allocates only what it hands back.
    EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
    // A fresh instance per case keeps the call log at two entries.
    Instance.reset();
  }
}

// FailNext fails one call of a member and then lets calls through. FailWith fails every call until
// it is given EFI_SUCCESS. The log therefore holds five entries: the injected EFI_NOT_READY, a
// success, two EFI_DEVICE_ERROR failures and a final success. Only injected failures carry the
// "(injected)" mark.
TEST_F(InstanceTest, FaultSwitches) {
  DEVICE_LOCATION_INSTANCE_PROTOCOL* Table = Make();
  sim::dp::Bytes Path = PciPath(0x1C);
  CHAR16* Fqdd = nullptr;
  Instance->FailNext(Op::GetFqdd, EFI_NOT_READY);
  EXPECT_EQ(Table->GetFqdd(Table, sim::dp::AsPath(Path), nullptr, &Fqdd, nullptr), EFI_NOT_READY);
  ASSERT_EQ(Table->GetFqdd(Table, sim::dp::AsPath(Path), nullptr, &Fqdd, nullptr), EFI_SUCCESS);
  FreePool(Fqdd);
  Instance->FailWith(EFI_DEVICE_ERROR);
  for (int I = 0; I < 2; ++I) {
    EXPECT_EQ(Table->GetFqdd(Table, sim::dp::AsPath(Path), nullptr, &Fqdd, nullptr),
              EFI_DEVICE_ERROR);
  }
  Instance->FailWith(EFI_SUCCESS);
  ASSERT_EQ(Table->GetFqdd(Table, sim::dp::AsPath(Path), nullptr, &Fqdd, nullptr), EFI_SUCCESS);
  FreePool(Fqdd);
  std::vector<std::string> Described;
  for (const auto& Call : Instance->Calls())
    Described.push_back(sim::LocationInstance::Describe(Call));
  EXPECT_EQ(Described[0],
            "GetFqdd PciRoot(0x0)/Pci(0x1C,0x0) language=NULL -> 0x8000000000000006 (injected)");
  EXPECT_EQ(Described[1], "GetFqdd PciRoot(0x0)/Pci(0x1C,0x0) language=NULL -> 0x0");
  EXPECT_EQ(Described.size(), 5u);
}

// The open filter: the instance's handle refuses its table to HandleProtocol
// and OpenProtocol (other protocols and handles are untouched), and the
// machine's own services come back when no instance refuses any more.
TEST_F(InstanceTest, OpenFailureAndTheServicesRestored) {
  // The machine's own HandleProtocol and OpenProtocol are saved, so the test can see FailOpen swap
  // in a filter and later put these exact pointers back.
  DEVICE_LOCATION_INSTANCE_PROTOCOL* Table = Make();
  EFI_HANDLE_PROTOCOL OwnHandleProtocol = gBS->HandleProtocol;
  EFI_OPEN_PROTOCOL OwnOpenProtocol = gBS->OpenProtocol;
  Instance->FailOpen(EFI_ACCESS_DENIED);
  EXPECT_NE(gBS->HandleProtocol, OwnHandleProtocol);

  VOID* Interface = reinterpret_cast<VOID*>(0x99);
  EXPECT_EQ(
      gBS->HandleProtocol(Instance->Handle(), &gDeviceLocationInstanceProtocolGuid, &Interface),
      EFI_ACCESS_DENIED);
  // The interface started as 0x99, so null here shows the refusal clears it.
  EXPECT_EQ(Interface, nullptr);
  EXPECT_EQ(gBS->OpenProtocol(Instance->Handle(), &gDeviceLocationInstanceProtocolGuid, &Interface,
                              Sim.Handles().CoreHandle(), nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_ACCESS_DENIED);
  // Still listed by the handle search.
  EXPECT_EQ(Sim.Handles().HandlesWith(gDeviceLocationInstanceProtocolGuid).size(), 1u);
  // Another instance's handle answers.
  sim::LocationInstance Other(Sim, {});
  ASSERT_EQ(gBS->HandleProtocol(Other.Handle(), &gDeviceLocationInstanceProtocolGuid, &Interface),
            EFI_SUCCESS);
  EXPECT_EQ(Interface, Other.Table());

  // The services come back as soon as no instance refuses, even though Other is still alive.
  Instance->FailOpen(EFI_SUCCESS);
  EXPECT_EQ(gBS->HandleProtocol, OwnHandleProtocol);
  EXPECT_EQ(gBS->OpenProtocol, OwnOpenProtocol);
  ASSERT_EQ(
      gBS->HandleProtocol(Instance->Handle(), &gDeviceLocationInstanceProtocolGuid, &Interface),
      EFI_SUCCESS);
  EXPECT_EQ(Interface, Table);

  // Destroying a refusing instance also gives the services back.
  Instance->FailOpen(EFI_NOT_FOUND);
  Instance.reset();
  EXPECT_EQ(gBS->HandleProtocol, OwnHandleProtocol);
}

// The instance's own allocations: the name and FQDD both, or neither.
TEST_F(InstanceTest, AllocationSweep) {
  DEVICE_LOCATION_INSTANCE_PROTOCOL* Table = Make();
  sim::dp::Bytes Path = PciPath(0x1C);
  for (UINTN N = 1;; ++N) {
    ASSERT_LT(N, 5u);
    Sim.Pool().FailAt(N);
    CHAR16* Name = kSentinel;
    CHAR16* Fqdd = kSentinel;
    EFI_STATUS Status =
        Table->GetLocation(Table, sim::dp::AsPath(Path), nullptr, &Name, &Fqdd, nullptr);
    // FailAt(0) is called before the checks and frees, as this test uses it to stop the failure
    // carrying into those frees or the next round.
    Sim.Pool().FailAt(0);
    if (Status == EFI_SUCCESS) {
      FreePool(Name);
      FreePool(Fqdd);
      break;
    }
    ASSERT_EQ(Status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Name, kSentinel);
    EXPECT_EQ(Fqdd, kSentinel);
    ASSERT_EQ(Sim.Pool().LiveCount(), 0u);
  }
}

}  // namespace
}  // namespace devlocator_test
