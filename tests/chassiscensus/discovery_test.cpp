// Discovery at load, through the driver's real entry against the simulated
// controller: which fans and power supplies become instances, their names,
// numbers and identities, the repository walk's bounds, controller faults at
// every command, and every allocation failing in turn. Each test ends with
// the driver unloaded and nothing left in the pool.
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "tests/chassiscensus/chassis_test.h"

namespace chassis_test {
namespace {

using namespace chassiscensus;

class DiscoveryTest : public ChassisTest {};

// A full fan sensor record with this ID string, sensor Sensor.
Bytes FanRecord(UINT8 Sensor, const std::string& Id, INT32 LengthCode = -1) {
  return sim::FullSensorRecord(Sensor, sim::sdr::kSensorTypeFan, sim::sdr::kEntityFan, 1, Id,
                               LengthCode);
}
Bytes PsuSensor(UINT8 Instance) {
  return sim::CompactSensorRecord(0x60, sim::sdr::kSensorTypePowerSupply,
                                  sim::sdr::kEntityPowerSupply, Instance);
}
Bytes Locator(UINT8 FruId, UINT8 Instance, UINT8 Entity = sim::sdr::kEntityPowerSupply) {
  return sim::FruLocatorRecord(FruId, Entity, Instance);
}
// A record of no interest (a compact temperature sensor).
Bytes Filler() {
  return sim::CompactSensorRecord(0x01, 0x01, 0x03, 1);
}

// The fan name and number rules, on the ID string alone.
TEST(FanIdStringTest, Table) {
  struct Case {
    std::string Id;
    std::string Name;
    UINT8 Index;
  };
  const Case Cases[] = {
      {"FAN MOD 1A RPM", "FAN MOD 1A", 0x1A},  // "MOD": up to the third blank, hex
      {"FAN 3 RPM", "FAN 3", 3},               // up to the second blank, decimal
      {"FAN 3", "FAN 3", 3},                   // fewer blanks: the whole string
      {"FAN A3 RPM", "FAN A3", 3},             // the first position giving a number
      {"FAN 12 RPM", "FAN 12", 12},
      {"FAN 300 RPM", "FAN 300", 44},  // the low 8 bits
      {"FAN", "FAN", 0},
      {"", "", 0},
      {"FAN  7 RPM", "FAN ", 7},  // blanks are skipped before the number
      {"FAN MOD 0x1f RPM", "FAN MOD 0x1f", 0x1F},
      {"FAN MOD 0X2B", "FAN MOD 0X2B", 0x2B},
      {"FAN MOD 00 RPM", "FAN MOD 00", 0},
      {"FAN MOD", "FAN MOD", 0},  // no second blank: no number
      {"MODULE FAN 2 X", "MODULE FAN 2", 2},
      {"SYSTEM BOARD FAN 4", "SYSTEM BOARD", 0},
      {"FAN 9 MOD 7 RPM", "FAN 9 MOD", 0xD},  // "MOD" anywhere: the module rule; D is a digit
      {"FAN 12345678901234", "FAN 123456789012", 0x14},  // 16 bytes looked at: 123456789012
      {"FAN 5\x01 RPM", "FAN 5\x01", 5},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Id);
    UINTN NameLength = 99;
    UINT8 Index = 99;
    ParseFanIdString(reinterpret_cast<const UINT8*>(C.Id.data()), C.Id.size(), &NameLength, &Index);
    EXPECT_EQ(C.Id.substr(0, NameLength), C.Name);
    EXPECT_EQ(Index, C.Index);
  }
}

TEST_F(DiscoveryTest, DefaultChassis) {
  StartChassis(sim::ChassisSpec::Default(3, 2));
  ASSERT_EQ(Load(), EFI_SUCCESS);
  const std::vector<Part> Expected = {
      Fan("FAN 1", 1),
      Fan("FAN 2", 2),
      Fan("FAN 3", 3),
      Psu(std::string(kPsuName) + "     ", 0, 31251, "CN17977D0AD001", "00.1D.7D"),
      Psu(std::string(kPsuName) + "     ", 1, 31252, "CN17977D0AD002", "00.1D.7D"),
  };
  EXPECT_EQ(Census(), Expected);
  // The commands, in order, for the first record and the first power supply.
  const auto& Log = Controller->Log();
  ASSERT_GE(Log.size(), 3u);
  EXPECT_EQ(Log[0].Command, 0x20);
  EXPECT_EQ(Log[0].Room, 15);
  EXPECT_EQ(Log[1].Command, 0x22);
  EXPECT_EQ(Log[1].Room, 3);
  EXPECT_EQ(Log[2].Command, 0x23);
  const auto Identity = Controller->Commands(sim::CommandMatch::PsuIdentity());
  ASSERT_EQ(Identity.size(), 2u);
  EXPECT_EQ(Identity[0].Request, (Bytes{0x0A, 1}));
  EXPECT_EQ(Identity[0].Room, 24);
  EXPECT_EQ(Controller->Commands(sim::CommandMatch::SensorReading())[0].Request, Bytes{0x30});
}

TEST_F(DiscoveryTest, WithoutTransportTheDriverDoesNotLoad) {
  sim::PylonConfig Config;
  Config.Transport = false;
  StartController(Config);
  EXPECT_EQ(Load(), EFI_NOT_FOUND);
  Image = nullptr;  // unloaded by the machine: its entry failed
  EXPECT_TRUE(Instances().empty());
  EXPECT_TRUE(Sim.Handles().HandlesWith(gEfiDriverBindingProtocolGuid).empty());
  EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
}

TEST_F(DiscoveryTest, EmptyRepository) {
  StartController();
  ASSERT_EQ(Load(), EFI_SUCCESS);
  EXPECT_TRUE(Instances().empty());
  // Count 0 ends the walk before any reservation.
  EXPECT_EQ(Controller->Log().size(), 1u);
}

// 300 records (a count above 255, least significant byte first): the fan in
// the last one is found.
TEST_F(DiscoveryTest, RepositoryOf300RecordsIsWalkedToItsEnd) {
  std::vector<Bytes> Records(299, Filler());
  Records.push_back(FanRecord(0x30, "FAN 7 RPM"));
  sim::PylonConfig Config;
  Config.Sdr = Records;
  Config.Sensors[0x30] = {0x50, 0xC0, 0};
  StartController(Config);
  ASSERT_EQ(Load(), EFI_SUCCESS);
  EXPECT_EQ(Census(), std::vector<Part>{Fan("FAN 7", 7)});
  EXPECT_EQ(Controller->Commands(sim::CommandMatch::ReserveSdr()).size(), 300u);
}

// A controller that keeps naming the same next record: the walk ends after
// the count's number of visits.
TEST_F(DiscoveryTest, WalkIsBoundedByTheCount) {
  StartRecords({Filler(), Filler(), Filler()});
  // Every record read fails at its first piece: the id never moves on.
  Controller->FailFrom(sim::CommandMatch::GetSdr(), 1, sim::Fault::CompletionCode(0xCB));
  ASSERT_EQ(Load(), EFI_SUCCESS);
  EXPECT_TRUE(Instances().empty());
  const auto Reads = Controller->Commands(sim::CommandMatch::GetSdr());
  ASSERT_EQ(Reads.size(), 3u);
  for (const auto& R : Reads) EXPECT_EQ(R.Request[2], 0) << "the same record each time";
}

// Whether a fan sensor counts as a present fan.
TEST_F(DiscoveryTest, FanPresence) {
  struct Case {
    const char* What;
    std::optional<sim::SensorReading> Reading;
    bool Present;
  };
  const Case Cases[] = {
      {"scanning, events, reading", sim::SensorReading{0x50, 0xC0, 0}, true},
      {"reading 0", sim::SensorReading{0, 0xC0, 0}, false},
      {"reading unavailable", sim::SensorReading{0x50, 0xE0, 0}, false},
      {"no scanning", sim::SensorReading{0x50, 0x80, 0}, false},
      {"no events", sim::SensorReading{0x50, 0x40, 0}, false},
      {"other bits do not matter", sim::SensorReading{0x01, 0xDF, 0}, true},
      {"no such sensor", std::nullopt, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    sim::PylonConfig Config;
    Config.Sdr = {FanRecord(0x30, "FAN 1 RPM")};
    if (C.Reading) Config.Sensors[0x30] = *C.Reading;
    StartController(Config);
    ASSERT_EQ(Load(), EFI_SUCCESS);
    EXPECT_EQ(Instances().size(), C.Present ? 1u : 0u);
    ASSERT_EQ(Unload(), EFI_SUCCESS);
    EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
  }
}

// Only full records of sensor type 0x04 are fans; only compact records of
// type 0x08 and entity 0x0A enter the list; only locators of entity 0x0A
// are power supplies.
TEST_F(DiscoveryTest, RecordKindsAndTypes) {
  sim::PylonConfig Config;
  Config.Sdr = {
      sim::FullSensorRecord(0x30, 0x01, 0x1D, 1, "TEMP 1 C"),      // a temperature
      sim::CompactSensorRecord(0x31, 0x04, 0x1D, 1, "FAN 2 RPM"),  // a compact fan record
      sim::CompactSensorRecord(0x60, 0x08, 0x0B, 2),               // type 8, another entity
      sim::CompactSensorRecord(0x61, 0x07, 0x0A, 3),               // entity 0x0A, another type
      PsuSensor(4),
      Locator(2, 2),
      Locator(3, 3),
      Locator(4, 4, 0x0B),  // the list's instance, another entity
      Locator(4, 4),
  };
  Config.Sensors[0x30] = Config.Sensors[0x31] = {0x50, 0xC0, 0};
  for (UINT8 Id : {2, 3, 4}) {
    Config.Fru[Id] = sim::PsuFruArea({Id, Id, "PSU " + std::to_string(Id), "S", 0, ""});
    Config.PsuIdentity[Id] = sim::PsuIdentityReply({Id, Id, "", "", Id, "F"});
  }
  StartController(Config);
  ASSERT_EQ(Load(), EFI_SUCCESS);
  const std::vector<Part> Expected = {
      Psu("PSU 4" + std::string(25, ' '), 0, 4, "S", "F"),
  };
  EXPECT_EQ(Census(), Expected);
  EXPECT_EQ(Controller->Commands(sim::CommandMatch::ReadFru()).size(), 3u)
      << "one power supply's FRU read";
}

// Repository orders and the list of power-supply instances.
TEST_F(DiscoveryTest, PowerSupplyList) {
  struct Case {
    const char* What;
    std::vector<Bytes> Records;
    std::vector<UINT8> Indexes;  // of the instances, in order
  };
  std::vector<Bytes> Seventeen;
  for (UINT8 I = 1; I <= 17; ++I) Seventeen.push_back(PsuSensor(I));
  Seventeen.push_back(Locator(17, 17));  // the 17th instance is not in the list
  Seventeen.push_back(Locator(16, 16));
  const Case Cases[] = {
      {"a locator before the sensor records matches nothing", {Locator(1, 1), PsuSensor(1)}, {}},
      {"two sensor records with one instance: two instances",
       {PsuSensor(1), PsuSensor(1), Locator(1, 1)},
       {0, 1}},
      {"the index is the list position", {PsuSensor(2), PsuSensor(1), Locator(1, 1)}, {1}},
      {"two locators of one instance", {PsuSensor(1), Locator(1, 1), Locator(1, 1)}, {0, 0}},
      {"the list holds 16", Seventeen, {15}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    sim::PylonConfig Config;
    Config.Sdr = C.Records;
    for (UINT8 Id = 1; Id <= 17; ++Id) {
      Config.Fru[Id] = sim::PsuFruArea({Id, Id, "PSU", "S", 0, ""});
      Config.PsuIdentity[Id] = sim::PsuIdentityReply({Id, Id, "", "", 0, ""});
    }
    StartController(Config);
    ASSERT_EQ(Load(), EFI_SUCCESS);
    std::vector<UINT8> Indexes;
    for (const Part& P : Census()) Indexes.push_back(P.Index);
    EXPECT_EQ(Indexes, C.Indexes);
    ASSERT_EQ(Unload(), EFI_SUCCESS);
    EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
  }
}

// A fan's ID string is its own: nothing of an earlier record is read; the
// length code is taken at most 16 and never past the record's end.
TEST_F(DiscoveryTest, FanIdStrings) {
  Bytes Short = FanRecord(0x33, "FAN 4 RPM", 20);  // says 20 bytes, holds 9
  Bytes Cut = FanRecord(0x34, "FAN 9", 31);        // says 31 at the end of the record
  sim::PylonConfig Config;
  Config.Sdr = {FanRecord(0x30, "FAN 12 RPM"), FanRecord(0x31, "FAN 3"),
                FanRecord(0x32, "FAN 5 RPM EXTRA PADDING", 31), Short, Cut};
  for (UINT8 S = 0x30; S <= 0x34; ++S) Config.Sensors[S] = {0x50, 0xC0, 0};
  StartController(Config);
  ASSERT_EQ(Load(), EFI_SUCCESS);
  const std::vector<Part> Expected = {
      Fan("FAN 12", 12), Fan("FAN 3", 3), Fan("FAN 5", 5), Fan("FAN 4", 4), Fan("FAN 9", 9),
  };
  EXPECT_EQ(Census(), Expected);
}

// Power supplies: the name read with its retries, the serial dropped after
// three time-outs, the identity command's failures dropping the supply.
TEST_F(DiscoveryTest, PowerSupplyFaults) {
  using Arm = std::function<void(sim::Pylon&)>;
  struct Case {
    const char* What;
    Arm Faults;
    std::vector<Part> Expected;
  };
  const std::string Name = std::string(kPsuName) + "     ";
  const Part First = Psu(Name, 0, 31251, "CN17977D0AD001", "00.1D.7D");
  const Part Second = Psu(Name, 1, 31252, "CN17977D0AD002", "00.1D.7D");
  const auto Fru = sim::CommandMatch::ReadFru();
  const auto Identity = sim::CommandMatch::PsuIdentity();
  const Case Cases[] = {
      {"clean", [](sim::Pylon&) {}, {First, Second}},
      {"serial times out three times",
       [&](sim::Pylon& P) { P.FailNext(Fru, 3, sim::Fault::Timeout()); },
       {Psu(Name, 0, 31251, "", "00.1D.7D"), Second}},
      // The first supply's serial passes; its name then times out three times.
      {"name times out three times",
       [&](sim::Pylon& P) {
         P.FailNext(Fru, 1, sim::Fault::ShortReply(255));  // the serial, as it is
         P.FailNext(Fru, 4, sim::Fault::Timeout());        // the name's three attempts
       },
       {Second}},
      {"identity answers an error",
       [&](sim::Pylon& P) { P.FailNext(Identity, 1, sim::Fault::CompletionCode(0xCB)); },
       {Second}},
      {"identity times out",
       [&](sim::Pylon& P) { P.FailNext(Identity, 1, sim::Fault::Timeout()); },
       {Second}},
      {"identity cut before the firmware's end",
       [&](sim::Pylon& P) { P.FailNext(Identity, 1, sim::Fault::ShortReply(17)); },
       {Second}},
      {"serial cut short",
       [&](sim::Pylon& P) { P.FailNext(Fru, 1, sim::Fault::ShortReply(3)); },
       {Psu(Name, 0, 31251, "CN", "00.1D.7D"), Second}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    StartChassis(sim::ChassisSpec::Default(0, 2));
    C.Faults(*Controller);
    ASSERT_EQ(Load(), EFI_SUCCESS);
    EXPECT_EQ(Census(), C.Expected);
    ASSERT_EQ(Unload(), EFI_SUCCESS);
    EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
  }
}

// Controller faults at each command of the default chassis (two fans, two
// power supplies): what is published, and nothing left after unload.
TEST_F(DiscoveryTest, ControllerFaults) {
  using Arm = std::function<void(sim::Pylon&)>;
  // The Nth matching call alone fails with F.
  auto Only = [](sim::CommandMatch M, UINT32 N, sim::Fault F) -> Arm {
    return [=](sim::Pylon& P) {
      if (N > 1) P.FailNext(M, N - 1, sim::Fault::ShortReply(255));  // as they are
      P.FailNext(M, N, F);
    };
  };
  auto From = [](sim::CommandMatch M, UINT64 N, sim::Fault F) -> Arm {
    return [=](sim::Pylon& P) { P.FailFrom(M, N, F); };
  };
  const std::string Name = std::string(kPsuName) + "     ";
  const Part F1 = Fan("FAN 1", 1), F2 = Fan("FAN 2", 2);
  const Part P0 = Psu(Name, 0, 31251, "CN17977D0AD001", "00.1D.7D");
  const Part P1 = Psu(Name, 1, 31252, "CN17977D0AD002", "00.1D.7D");
  struct Case {
    const char* What;
    Arm Faults;
    std::vector<Part> Expected;
  };
  using M = sim::CommandMatch;
  using F = sim::Fault;
  const Case Cases[] = {
      {"repository information times out", Only(M::SdrInfo(), 1, F::Timeout()), {}},
      {"repository information: completion code",
       Only(M::SdrInfo(), 1, F::CompletionCode(0xC1)),
       {}},
      {"repository information without the count", Only(M::SdrInfo(), 1, F::ShortReply(2)), {}},
      // A failed first read keeps the record id: the walk's last visit is lost.
      {"first reservation times out", Only(M::ReserveSdr(), 1, F::Timeout()), {F1, F2, P0}},
      {"first reservation cut short", Only(M::ReserveSdr(), 1, F::ShortReply(1)), {F1, F2, P0}},
      {"first piece without reply", Only(M::GetSdr(), 1, F::NoReply()), {F1, F2, P0}},
      // A later piece fails: the record id moved on, that record is lost.
      {"second piece of the first record fails",
       Only(M::GetSdr(), 2, F::CompletionCode(0xC5)),
       {F2, P0, P1}},
      {"every piece holds only its header", From(M::GetSdr(), 1, F::ShortReply(2)), {}},
      {"every piece shorter than its header", From(M::GetSdr(), 1, F::ShortReply(1)), {}},
      {"every piece of 7 bytes", From(M::GetSdr(), 1, F::ShortReply(9)), {}},
      {"first sensor answers an error",
       Only(M::SensorReading(), 1, F::CompletionCode(0xCB)),
       {F2, P0, P1}},
      {"first sensor reading cut short",
       Only(M::SensorReading(), 1, F::ShortReply(1)),
       {F2, P0, P1}},
      {"every FRU read times out", From(M::ReadFru(), 1, F::Timeout()), {F1, F2}},
      {"every identity cut short", From(M::PsuIdentity(), 1, F::ShortReply(10)), {F1, F2}},
      {"second identity answers an error",
       Only(M::PsuIdentity(), 2, F::CompletionCode(0xFF)),
       {F1, F2, P0}},
      {"everything times out", From(M::All(), 1, F::Timeout()), {}},
      {"everything from the 12th command times out", From(M::All(), 12, F::Timeout()), {F1}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    StartChassis(sim::ChassisSpec::Default(2, 2));
    C.Faults(*Controller);
    ASSERT_EQ(Load(), EFI_SUCCESS);
    EXPECT_EQ(Census(), C.Expected);
    ASSERT_EQ(Unload(), EFI_SUCCESS);
    EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
    EXPECT_TRUE(Controller->Findings().empty());
  }
}

// Every allocation of the load failing in turn: the load still succeeds,
// discovery stops at the failure with what it published before, and unload
// leaves the pool empty.
TEST_F(DiscoveryTest, EveryAllocationOfTheLoadFailingInTurn) {
  StartChassis(sim::ChassisSpec::Default(2, 2));
  ASSERT_EQ(Load(), EFI_SUCCESS);
  const std::vector<Part> Full = Census();
  ASSERT_EQ(Full.size(), 4u);
  ASSERT_EQ(Unload(), EFI_SUCCESS);
  for (UINT64 N = 1;; ++N) {
    SCOPED_TRACE(testing::Message() << "allocation " << N);
    const UINT64 Before = Sim.Pool().AllocationCount();
    Sim.Pool().FailAt(N);
    ASSERT_EQ(Load(), EFI_SUCCESS);
    const bool Fired = Sim.Pool().AllocationCount() - Before >= N;
    Sim.Pool().FailAt(0);
    ASSERT_TRUE(Fired || N > 1) << "the load allocates nothing";
    const std::vector<Part> Got = Census();
    ASSERT_LE(Got.size(), Full.size());
    EXPECT_TRUE(std::equal(Got.begin(), Got.end(), Full.begin()));
    if (Fired) {
      EXPECT_LT(Got.size(), Full.size());
    }
    ASSERT_EQ(Unload(), EFI_SUCCESS);
    ASSERT_EQ(Sim.Pool().LiveCount(), 0u);
    if (!Fired) {
      EXPECT_EQ(Got, Full);
      break;
    }
  }
}

// The instance handle: its four interfaces, the driver's open, and a device
// path of its own even when two fans have the same name and number.
TEST_F(DiscoveryTest, InstanceHandlesAndDevicePaths) {
  sim::PylonConfig Config;
  Config.Sdr = {FanRecord(0x30, "FAN 1 RPM"), FanRecord(0x31, "FAN 1 RPM")};
  Config.Sensors[0x30] = Config.Sensors[0x31] = {0x50, 0xC0, 0};
  StartController(Config);
  ASSERT_EQ(Load(), EFI_SUCCESS);
  const auto Handles = Instances();
  ASSERT_EQ(Handles.size(), 2u);
  EXPECT_EQ(Census(), (std::vector<Part>{Fan("FAN 1", 1), Fan("FAN 1", 1)}));
  std::vector<Bytes> Paths;
  for (EFI_HANDLE Handle : Handles) {
    auto* Rec = Record(Handle);
    ASSERT_NE(Rec, nullptr);
    EXPECT_EQ(Rec->Signature, Signature32('S', 'Z', 'Y', 'N'));
    EXPECT_EQ(Rec->SignaturePad, 0u);
    EXPECT_EQ(Component(Handle), &Rec->Component);
    EXPECT_EQ(Rec->Component.Revision, 1u);
    auto* Loc = Location(Handle);
    ASSERT_NE(Loc, nullptr);
    EXPECT_STREQ(Loc->SupportedLanguages, "en-US");
    auto* LocRec = reinterpret_cast<const CHASSIS_LOCATION_RECORD*>(
        reinterpret_cast<const UINT8*>(Loc) - offsetof(CHASSIS_LOCATION_RECORD, Location));
    EXPECT_EQ(LocRec->Signature, Signature32('x', 'D', 'L', 'P'));
    EXPECT_EQ(std::memcmp(&LocRec->Key, &Rec->Key, sizeof(CHASSIS_KEY)), 0);

    const auto* P = reinterpret_cast<const UINT8*>(Path(Handle));
    ASSERT_NE(P, nullptr);
    Bytes Bytes80(P, P + 80);
    EXPECT_EQ(Bytes(P, P + 4), (Bytes{0x01, 0x04, 0x4C, 0x00}));
    EXPECT_EQ(std::memcmp(P + 4, &chassiscensusInstanceGuid, 16), 0);
    EXPECT_EQ(std::memcmp(P + 20, &Rec->Key, 56), 0);
    EXPECT_EQ(Bytes(P + 76, P + 80), (Bytes{0x7F, 0xFF, 0x04, 0x00}));
    Paths.push_back(Bytes80);

    // Held by the driver.
    const auto Opens = Sim.Handles().Opens(Handle, chassiscensusInstanceGuid);
    ASSERT_EQ(Opens.size(), 1u);
    EXPECT_EQ(Opens[0].AgentHandle, Image);
    EXPECT_EQ(Opens[0].Attributes, EFI_OPEN_PROTOCOL_BY_DRIVER);
  }
  EXPECT_NE(Paths[0], Paths[1]);
}

}  // namespace
}  // namespace chassis_test
