// DEVICE_LOCATION_INSTANCE_PROTOCOL of the fans and power supplies: display
// names and FQDDs, the device-path check (node type, length and GUID before
// the key), argument checks, allocation failures, and the answers through
// devlocator's DEVICE_LOCATION_PROTOCOL.
#include <cstring>
#include <functional>
#include <memory>

#include "sim/device_paths.h"
#include "tests/chassiscensus/chassis_test.h"

namespace chassis_test {
namespace {

using namespace chassiscensus;

class LocationTest : public ChassisTest {
 protected:
  // Asks the instance on Handle about Path; "name|fqdd" or "(status)".
  std::string Ask(EFI_HANDLE Handle, EFI_DEVICE_PATH_PROTOCOL* AskPath, bool WantFqdd = true) {
    // Location comes from the ChassisTest fixture and gives this instance's
    // DEVICE_LOCATION_PROTOCOL, so each call goes straight to one instance rather than through
    // devlocator.
    DEVICE_LOCATION_PROTOCOL* Loc = Location(Handle);
    CHAR16* Name = nullptr;
    CHAR16* Fqdd = nullptr;
    // Reserved starts as a non-null marker; the check after the call shows GetLocation leaves that
    // out-parameter untouched, on success and on error alike.
    VOID* Reserved = reinterpret_cast<VOID*>(0x1234);
    // With WantFqdd false a null Fqdd pointer is passed, so the call has to succeed with the name
    // alone.
    EFI_STATUS Status = Loc->GetLocation(Loc, AskPath, const_cast<CHAR8*>("en-US"), &Name,
                                         WantFqdd ? &Fqdd : nullptr, &Reserved);
    EXPECT_EQ(Reserved, reinterpret_cast<VOID*>(0x1234));
    // On error both outputs must still be null, and only the low byte of the status is kept, so a
    // refusal reads as "(" plus that byte plus ")".
    if (EFI_ERROR(Status)) {
      EXPECT_EQ(Name, nullptr);
      EXPECT_EQ(Fqdd, nullptr);
      return "(" + std::to_string(Status & 0xFF) + ")";
    }
    // Fqdd is only read when it was asked for; otherwise "-" marks its absence, so the compared
    // string still has two parts.
    std::string Out = Narrow(Name) + "|" + (WantFqdd ? Narrow(Fqdd) : "-");
    FreePool(Name);
    FreePool(Fqdd);
    return Out;
  }
};

// The low byte of EFI_UNSUPPORTED, in the same form Ask reports errors, so refusals can be
// compared as strings.
constexpr UINT8 kUnsupported = EFI_UNSUPPORTED & 0xFF;

TEST_F(LocationTest, NamesAndFqdds) {
  sim::PylonConfig Config;
  // Fans numbered 3, 16, 17 and 0x1A; power supplies at list positions 0 and 15.
  const char* Fans[] = {"FAN 3 RPM", "FAN 16 RPM", "FAN 17 RPM", "FAN MOD 1A RPM", "FAN 0"};
  // Fan sensor numbers start at 0x30 and go up by one per fan, and each gets its own reading entry
  // under the same number.
  UINT8 Sensor = 0x30;
  for (const char* Id : Fans) {
    Config.Sdr.push_back(sim::FullSensorRecord(Sensor, 4, 0x1D, 1, Id));
    Config.Sensors[Sensor++] = {0x50, 0xC0, 0};
  }
  for (UINT8 I = 1; I <= 16; ++I) {
    Config.Sdr.push_back(sim::CompactSensorRecord(0x60, 8, 0x0A, I));
    Config.Fru[I] = sim::PsuFruArea({I, I, "PSU", "S", 1, "1"});
    Config.PsuIdentity[I] = sim::PsuIdentityReply({I, I, "", "", 1, "1"});
  }
  // Locator records for FRU 1 and FRU 16 only; the expected list holds just those two supplies.
  Config.Sdr.push_back(sim::FruLocatorRecord(1, 0x0A, 1));
  Config.Sdr.push_back(sim::FruLocatorRecord(16, 0x0A, 16));
  StartController(Config);
  ASSERT_EQ(Load(), EFI_SUCCESS);
  const auto Handles = Instances();
  // Expected answers in Instances() order, five fans and then two supplies; for example "FAN 16
  // RPM" keeps 16 in its name while its FQDD carries 10, the same number in hex, and supply 16
  // shows as slot 10.
  const std::vector<std::string> Expected = {
      "Fan 3|Fan.Embedded.3",          "Fan 16|Fan.Embedded.10", "Fan Module 11|Fan.Embedded.11",
      "Fan Module 1a|Fan.Embedded.1a", "Fan 0|Fan.Embedded.0",   "PSU Slot 1|PSU.Slot.1",
      "PSU Slot 10|PSU.Slot.10",
  };
  // A count mismatch would make the indexed comparisons below meaningless, so it stops the test.
  ASSERT_EQ(Handles.size(), Expected.size());
  for (UINTN I = 0; I < Handles.size(); ++I) {
    EXPECT_EQ(Ask(Handles[I], Path(Handles[I])), Expected[I]);
    // Without Fqdd: the name alone.
    EXPECT_EQ(Ask(Handles[I], Path(Handles[I]), false),
              Expected[I].substr(0, Expected[I].find('|')) + "|-");
  }
  // The name in a 30-byte block, the FQDD in a 32-byte one.
  DEVICE_LOCATION_PROTOCOL* Loc = Location(Handles[2]);
  CHAR16* Name = nullptr;
  CHAR16* Fqdd = nullptr;
  ASSERT_EQ(
      Loc->GetLocation(Loc, Path(Handles[2]), const_cast<CHAR8*>("en-US"), &Name, &Fqdd, nullptr),
      EFI_SUCCESS);
  // Sizes are looked up by address among the simulated pool's live blocks, so a size left at 0
  // means the pointer was not a live block.
  UINTN NameSize = 0, FqddSize = 0;
  for (const auto& Block : Sim.Pool().LiveBlocks()) {
    if (Block.Address == Name) NameSize = Block.Size;
    if (Block.Address == Fqdd) FqddSize = Block.Size;
  }
  EXPECT_EQ(NameSize, 30u);
  // 32 bytes is "Fan.Embedded.11": 15 UTF-16 characters plus the terminator, two bytes each.
  EXPECT_EQ(FqddSize, 32u);
  FreePool(Name);
  FreePool(Fqdd);
  // Another instance's path, and any other device's, are not this one's.
  EXPECT_EQ(Ask(Handles[0], Path(Handles[1])), "(" + std::to_string(kUnsupported) + ")");
  // A PCI path built from simulated nodes, which belongs to no chassis instance.
  sim::dp::Bytes Pci = sim::dp::Join({sim::dp::PciRoot(), sim::dp::Pci(3, 0)});
  EXPECT_EQ(Ask(Handles[0], sim::dp::AsPath(Pci)), "(" + std::to_string(kUnsupported) + ")");
}

// The first node is examined (type, subtype, length, GUID) before the key
// behind it is read.
TEST_F(LocationTest, DevicePathChecks) {
  StartChassis(sim::ChassisSpec::Default(1, 0));
  ASSERT_EQ(Load(), EFI_SUCCESS);
  EFI_HANDLE Handle = Instances().at(0);
  const auto* Own = reinterpret_cast<const UINT8*>(Path(Handle));
  // The instance's own first node is 0x4C (76) bytes long, as the length cases below show, and
  // with the 4-byte end node that makes these 80 bytes; byte 44 (20 + 24) lies in the key after
  // the 20-byte header and GUID.
  const Bytes Good(Own, Own + 80);
  const std::string Fan = "Fan 1|Fan.Embedded.1";
  const std::string Refused = "(" + std::to_string(kUnsupported) + ")";
  struct Case {
    const char* What;
    std::function<void(Bytes&)> Change;
    std::string Expected;
  };
  const Case Cases[] = {
      {"its own path, copied", [](Bytes&) {}, Fan},
      {"the type's top bit is ignored", [](Bytes& P) { P[0] |= 0x80; }, Fan},
      {"another type", [](Bytes& P) { P[0] = 0x02; }, Refused},
      {"another subtype", [](Bytes& P) { P[1] = 0x01; }, Refused},
      {"a longer node", [](Bytes& P) { P[2] = 0x4D; }, Refused},
      {"a node of 0x14C bytes", [](Bytes& P) { P[3] = 0x01; }, Refused},
      {"another GUID", [](Bytes& P) { P[4] ^= 0x01; }, Refused},
      {"another key", [](Bytes& P) { P[20 + 24] ^= 0x01; }, Refused},
      // A bare vendor node of 20 bytes and the end: nothing behind it is read.
      {"a short vendor node",
       [](Bytes& P) {
         // Only 24 bytes stay: the 4-byte header and 16-byte GUID, then an end node, so the key
         // that would follow is absent and reading it would run past the heap copy.
         P.resize(24);
         P[2] = 20;
         // Type 0x7F and subtype 0xFF form the UEFI end-of-entire-path node, with length 4.
         P[20] = 0x7F;
         P[21] = 0xFF;
         P[22] = 4;
         P[23] = 0;
       },
       Refused},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    // Each case starts from a fresh copy of the good bytes, so changes never carry over from one
    // case to the next.
    Bytes P = Good;
    C.Change(P);
    // An exact-size heap copy, so a read past it is a real error.
    std::unique_ptr<UINT8[]> Copy(new UINT8[P.size()]);
    std::memcpy(Copy.get(), P.data(), P.size());
    EXPECT_EQ(Ask(Handle, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Copy.get())), C.Expected);
  }
}

TEST_F(LocationTest, ArgumentsAndGetFqdd) {
  StartChassis(sim::ChassisSpec::Default(1, 1));
  ASSERT_EQ(Load(), EFI_SUCCESS);
  for (EFI_HANDLE Handle : Instances()) {
    DEVICE_LOCATION_PROTOCOL* Loc = Location(Handle);
    EFI_DEVICE_PATH_PROTOCOL* P = Path(Handle);
    CHAR8* En = const_cast<CHAR8*>("en-US");
    CHAR16* Name = nullptr;
    CHAR16* Fqdd = nullptr;
    // Each null among This, path, language and Name is refused, while a null Reserved is accepted
    // in the success calls.
    EXPECT_EQ(Loc->GetLocation(nullptr, P, En, &Name, &Fqdd, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Loc->GetLocation(Loc, nullptr, En, &Name, &Fqdd, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Loc->GetLocation(Loc, P, nullptr, &Name, &Fqdd, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Loc->GetLocation(Loc, P, En, nullptr, &Fqdd, nullptr), EFI_INVALID_PARAMETER);
    // None of the refused calls wrote into Name or Fqdd.
    EXPECT_EQ(Name, nullptr);
    EXPECT_EQ(Fqdd, nullptr);
    // Any language is taken.
    ASSERT_EQ(Loc->GetLocation(Loc, P, const_cast<CHAR8*>("fr-FR"), &Name, &Fqdd, nullptr),
              EFI_SUCCESS);
    FreePool(Name);
    FreePool(Fqdd);
    // Reset, so the check after GetFqdd shows it wrote nothing.
    Fqdd = nullptr;
    // The instances do not offer GetFqdd: it answers EFI_UNSUPPORTED even for the instance's own
    // path.
    EXPECT_EQ(Loc->GetFqdd(Loc, P, En, &Fqdd, nullptr), EFI_UNSUPPORTED);
    EXPECT_EQ(Fqdd, nullptr);
  }
}

TEST_F(LocationTest, AllocationFailures) {
  StartChassis(sim::ChassisSpec::Default(1, 1));
  ASSERT_EQ(Load(), EFI_SUCCESS);
  for (EFI_HANDLE Handle : Instances()) {
    DEVICE_LOCATION_PROTOCOL* Loc = Location(Handle);
    // The live-block count before the calls; a failed call must leave it the same, so whatever was
    // already allocated has to be released.
    const UINTN Live = Sim.Pool().LiveCount();
    // Fails first the first and then the second pool allocation the call makes; in both cases
    // neither output is set.
    for (UINT64 N : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "allocation " << N);
      Sim.Pool().FailAt(N);
      CHAR16* Name = nullptr;
      CHAR16* Fqdd = nullptr;
      EXPECT_EQ(
          Loc->GetLocation(Loc, Path(Handle), const_cast<CHAR8*>("en-US"), &Name, &Fqdd, nullptr),
          EFI_OUT_OF_RESOURCES);
      // FailAt(0) before the checks, so only the call above sees the injected failure.
      Sim.Pool().FailAt(0);
      EXPECT_EQ(Name, nullptr);
      EXPECT_EQ(Fqdd, nullptr);
      EXPECT_EQ(Sim.Pool().LiveCount(), Live);
    }
  }
}

// devlocator asks every instance in turn: the fan's and the power supply's
// paths get their own answers, any other path the fallback.
TEST_F(LocationTest, AnswersThroughDevlocator) {
  StartChassis(sim::ChassisSpec::Default(2, 1));
  ASSERT_EQ(Load(), EFI_SUCCESS);
  EFI_HANDLE Locator = nullptr;
  ASSERT_EQ(LoadAndStart("devlocator.efi", &Locator), EFI_SUCCESS);
  EFI_HANDLE Device = nullptr;
  // A device handle carrying only the test GUID; connecting it lets devlocator install its
  // DEVICE_LOCATION_PROTOCOL there, which the lookup below requires.
  ASSERT_EQ(Sim.Handles().InstallProtocol(&Device, kTestDeviceGuid, &DeviceToken), EFI_SUCCESS);
  ASSERT_EQ(gBS->ConnectController(Device, nullptr, nullptr, FALSE), EFI_SUCCESS);
  auto* Service = Sim.Handles().Find<DEVICE_LOCATION_PROTOCOL>(Device);
  ASSERT_NE(Service, nullptr);

  auto AskService = [&](EFI_DEVICE_PATH_PROTOCOL* P) {
    CHAR16* Name = nullptr;
    CHAR16* Fqdd = nullptr;
    VOID* Reserved = nullptr;
    EFI_STATUS Status =
        Service->GetLocation(Service, P, const_cast<CHAR8*>("en-US"), &Name, &Fqdd, &Reserved);
    // Every error collapses to one string, since only the answers are compared here.
    if (EFI_ERROR(Status)) return std::string("(error)");
    std::string Out = Narrow(Name) + "|" + Narrow(Fqdd);
    FreePool(Name);
    FreePool(Fqdd);
    return Out;
  };
  const auto Handles = Instances();
  // Default(2, 1) gives two fan instances and then one power supply, in that order.
  EXPECT_EQ(AskService(Path(Handles[0])), "Fan 1|Fan.Embedded.1");
  EXPECT_EQ(AskService(Path(Handles[1])), "Fan 2|Fan.Embedded.2");
  EXPECT_EQ(AskService(Path(Handles[2])), "PSU Slot 1|PSU.Slot.1");
  sim::dp::Bytes Pci = sim::dp::Join({sim::dp::PciRoot(), sim::dp::Pci(3, 0)});
  // A path no instance claims gets devlocator's fallback answer instead of an error.
  EXPECT_EQ(AskService(sim::dp::AsPath(Pci)), "SAS Integrated RAID|RAID.Integrated.1-1");
  // Unloading devlocator has to succeed while the chassis instances it asked are still loaded.
  ASSERT_EQ(Sim.Images().UnloadImageByHandle(Locator), EFI_SUCCESS);
}

}  // namespace
}  // namespace chassis_test
