// The "chassis" key of the "pylon" device kind, the sensor-command fault
// names and the short-reply fault: descriptions read into the controller's
// records, readings, FRU areas and identities, or refused naming the key.
#include <gtest/gtest.h>

#include <string>

#include "sim/devices/pylon_sensors.h"
#include "sim/tesselsim/controller_devices.h"
#include "tests/scenarios/descriptions.h"

namespace tesselsim {
namespace {

// Each case names a description and gives either nullptr, for one that must be read, or part of
// the error it must be refused with. The refusals show the limits: 17 fans or 17 supplies are too
// many. The name "PWR SPLY,750W,RDNT,TESSEL,LONGER" has 32 bytes against 30, the serial
// "CN0123456789ABC" 15 against 14, and the firmware "00.1D.7D.1" 10 against 8. A "length" is
// accepted only on a short_reply fault.
const DescriptionCase kCases[] = {
    {"Counts", R"({"chassis": {"fans": 3, "psus": 2}})", nullptr},
    {"Lists", R"({"chassis": {"fans": [{"id": "FAN MOD 1A RPM", "sensor": "0x40", "reading": 0},
                                        {"flags": "0xE0"}],
                               "psus": [{"instance": 3, "fru_id": 7, "name": "PSU & <1>",
                                         "serial": "SN1", "component_id": 4294967295,
                                         "firmware": "A01", "identity": false, "locator": true}]}})",
     nullptr},
    {"ShortReplyFault",
     R"({"faults": [{"command": "get_sdr", "kind": "short_reply", "length": 2, "from": 1},
                    {"command": "read_fru", "kind": "timeout", "next": 3},
                    {"command": "sensor_reading", "kind": "no_reply", "next": 1},
                    {"command": "psu_identity", "kind": "completion_code", "code": "0xCB", "next": 1},
                    {"command": "sdr_info", "kind": "timeout", "next": 1},
                    {"command": "reserve_sdr", "kind": "timeout", "next": 1}]})",
     nullptr},
    {"UnknownChassisKey", R"({"chassis": {"fan": 1}})", "chassis: unknown key \"fan\""},
    {"UnknownFanKey", R"({"chassis": {"fans": [{"name": "FAN 1"}]}})",
     "chassis.fans[0]: unknown key \"name\""},
    {"TooManyFans", R"({"chassis": {"fans": 17}})", "chassis.fans: 17 is out of range"},
    {"TooManyPsus",
     R"({"chassis": {"psus": [{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}]}})",
     "chassis.psus: at most 16 entries"},
    {"IdTooLong", R"({"chassis": {"fans": [{"id": "FAN 1 RPM AND MUCH MORE THAN THIRTY-ONE"}]}})",
     "chassis.fans[0].id: an ID string has at most 31 bytes"},
    {"NameTooLong", R"({"chassis": {"psus": [{"name": "PWR SPLY,750W,RDNT,TESSEL,LONGER"}]}})",
     "chassis.psus[0].name: a FRU name has at most 30 bytes"},
    {"SerialTooLong", R"({"chassis": {"psus": [{"serial": "CN0123456789ABC"}]}})",
     "chassis.psus[0].serial: a serial has at most 14 bytes"},
    {"FirmwareTooLong", R"({"chassis": {"psus": [{"firmware": "00.1D.7D.1"}]}})",
     "chassis.psus[0].firmware: a firmware text has at most 8 bytes"},
    {"LengthOnAnotherFault",
     R"({"faults": [{"command": "get_sdr", "kind": "timeout", "length": 2, "next": 1}]})",
     "faults[0].length: only a short_reply takes it"},
};

// Every case goes through the same reader with the same folder arguments, since none of them names
// a file.
TEST(ChassisConfigTest, Descriptions) {
  ExpectDescriptions(kCases, [](const Json& Value, std::string* Error) {
    sim::PylonConfig Config;
    return ReadPylonConfig(Value, ".", "copy", &Config, Error);
  });
}

// Counts alone give the same records, FRU areas and identities as the default chassis of 3 fans
// and 2 supplies, with three sensor entries for the three fans.
TEST(ChassisConfigTest, CountsGiveTheDefaultChassis) {
  sim::PylonConfig Config;
  std::string Error;
  ASSERT_TRUE(ReadPylonConfig(Json::parse(kCases[0].Json), ".", "copy", &Config, &Error)) << Error;
  sim::PylonConfig Expected;
  sim::AddChassis(Expected, sim::ChassisSpec::Default(3, 2));
  EXPECT_EQ(Config.Sdr, Expected.Sdr);
  EXPECT_EQ(Config.Fru, Expected.Fru);
  EXPECT_EQ(Config.PsuIdentity, Expected.PsuIdentity);
  ASSERT_EQ(Config.Sensors.size(), 3u);
  EXPECT_EQ(Config.Sensors[0x31].Reading, Expected.Sensors[0x31].Reading);
}

// Fan entries edit the defaults in order. The first takes sensor 0x40 with reading 0; the second
// changes only the flags of its default sensor.
TEST(ChassisConfigTest, ListEntriesChangeTheDefaults) {
  sim::PylonConfig Config;
  std::string Error;
  ASSERT_TRUE(ReadPylonConfig(Json::parse(kCases[1].Json), ".", "copy", &Config, &Error)) << Error;
  // Two fans, one power supply: two full records, the compact record and
  // the locator.
  ASSERT_EQ(Config.Sdr.size(), 4u);
  // Byte 7 of the first fan's record carries the sensor number given in the list.
  EXPECT_EQ(Config.Sdr[0][7], 0x40);
  EXPECT_EQ(Config.Sensors[0x40].Reading, 0);
  EXPECT_EQ(Config.Sensors[0x31].Flags, 0xE0) << "the second fan keeps its default sensor";
  // The FRU area lands under the given fru_id 7 and matches the one built from the same fields.
  // The "&" and "<" in the name are kept as given.
  sim::PsuSpec Psu{3, 7, "PSU & <1>", "SN1", 0xFFFFFFFF, "A01"};
  EXPECT_EQ(Config.Fru[7], sim::PsuFruArea(Psu));
  EXPECT_TRUE(Config.PsuIdentity.empty()) << "identity: false";
  // The fourth record is the FRU locator. Byte 6 holds the fru_id 7 and byte 13 holds the instance
  // 3.
  EXPECT_EQ(Config.Sdr[3][3], sim::sdr::kFruLocator);
  EXPECT_EQ(Config.Sdr[3][6], 7);
  EXPECT_EQ(Config.Sdr[3][13], 3);
}

// Raw records follow the chassis's; raw FRU areas replace its own.
TEST(ChassisConfigTest, RawKeysAfterTheChassis) {
  sim::PylonConfig Config;
  std::string Error;
  ASSERT_TRUE(ReadPylonConfig(
      Json::parse(R"({"chassis": {"psus": 1}, "sdr": ["00 00 51 C0 00"], "fru": {"1": "AA"}})"),
      ".", "copy", &Config, &Error))
      << Error;
  // The chassis with one supply contributes two records, so the raw record lands at index 2.
  ASSERT_EQ(Config.Sdr.size(), 3u);
  EXPECT_EQ(Config.Sdr[2], (std::vector<UINT8>{0, 0, 0x51, 0xC0, 0}));
  // The raw area under "1" is exactly the one byte given.
  EXPECT_EQ(Config.Fru[1], std::vector<UINT8>{0xAA});
}

}  // namespace
}  // namespace tesselsim
