// The simulated controller's chassis: records in the IPMI layouts the
// firmware parses, the FRU areas and identity replies at their offsets, the
// order a chassis is listed in, and the short-reply fault switch.
#include "sim/devices/pylon_sensors.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/testing/machine_test.h"

namespace sim {
namespace {

using Bytes = std::vector<UINT8>;

// A full sensor record is a 48-byte fixed part followed by the id string. Byte 4 counts the bytes
// after the 5-byte header: 57 - 5 = 52.
TEST(PylonSensorsTest, RecordLayouts) {
  Bytes Fan = FullSensorRecord(0x30, sdr::kSensorTypeFan, sdr::kEntityFan, 2, "FAN 1 RPM");
  ASSERT_EQ(Fan.size(), 48u + 9u);
  EXPECT_EQ(Fan[3], sdr::kFullSensor);
  EXPECT_EQ(Fan[4], Fan.size() - 5) << "bytes after the header";
  EXPECT_EQ(Fan[7], 0x30);
  EXPECT_EQ(Fan[8], sdr::kEntityFan);
  EXPECT_EQ(Fan[9], 2);
  EXPECT_EQ(Fan[12], sdr::kSensorTypeFan);
  // The type/length byte has its top two bits set, and its low bits carry the string length, here
  // 9.
  EXPECT_EQ(Fan[47], 0xC0 | 9);
  EXPECT_EQ(std::string(Fan.begin() + 48, Fan.end()), "FAN 1 RPM");
  // A length code of its own: the string stays as it is.
  Bytes Odd = FullSensorRecord(0x30, 4, 0x1D, 1, "FAN", 0x1F);
  // An explicit length code is written as given: 0x1F goes in while the string stays 3 bytes, so
  // the record is 48 + 3 rather than 48 + 31.
  EXPECT_EQ(Odd[47], 0xC0 | 0x1F);
  EXPECT_EQ(Odd.size(), 48u + 3u);

  // The compact record keeps entity, instance and sensor type at the same offsets (8, 9, 12) as
  // the full record.
  Bytes Compact =
      CompactSensorRecord(0x60, sdr::kSensorTypePowerSupply, sdr::kEntityPowerSupply, 3);
  EXPECT_EQ(Compact[3], sdr::kCompactSensor);
  EXPECT_EQ(Compact[8], sdr::kEntityPowerSupply);
  EXPECT_EQ(Compact[9], 3);
  EXPECT_EQ(Compact[12], sdr::kSensorTypePowerSupply);

  // The locator puts the device number at byte 6, entity and instance at 12 and 13, and the id
  // string from byte 16.
  Bytes Locator = FruLocatorRecord(7, sdr::kEntityPowerSupply, 3, "PS3");
  EXPECT_EQ(Locator[3], sdr::kFruLocator);
  EXPECT_EQ(Locator[6], 7);
  EXPECT_EQ(Locator[12], sdr::kEntityPowerSupply);
  EXPECT_EQ(Locator[13], 3);
  EXPECT_EQ(std::string(Locator.begin() + 16, Locator.end()), "PS3");
}

TEST(PylonSensorsTest, FruAreaAndIdentity) {
  PsuSpec Psu{4, 9, "PSU 1100W", "CN0123456789AB", 0x01020304, "00.1D.7D"};
  // The FRU area is a fixed 64 bytes. The model is space-padded to 30 bytes at 19..48 ("PSU 1100W"
  // plus 21 spaces), byte 49 is zero, and the 14-byte serial fills 50..63.
  Bytes Area = PsuFruArea(Psu);
  ASSERT_EQ(Area.size(), 64u);
  EXPECT_EQ(std::string(Area.begin() + 19, Area.begin() + 49), "PSU 1100W" + std::string(21, ' '));
  EXPECT_EQ(Area[49], 0);
  EXPECT_EQ(std::string(Area.begin() + 50, Area.begin() + 64), "CN0123456789AB");

  // The identity reply is 23 bytes. The 32-bit field is stored low byte first, so 0x01020304
  // becomes 4, 3, 2, 1 at offsets 6..9, and the 8-character string follows at 10..17.
  Bytes Reply = PsuIdentityReply(Psu);
  ASSERT_EQ(Reply.size(), 23u);
  EXPECT_EQ(Reply[0], 0x0A);
  EXPECT_EQ(Reply[1], 4);
  EXPECT_EQ(Bytes(Reply.begin() + 6, Reply.begin() + 10), (Bytes{4, 3, 2, 1}));
  EXPECT_EQ(std::string(Reply.begin() + 10, Reply.begin() + 18), "00.1D.7D");
}

// AddChassis lists every fan's full record, then every supply's compact record, then one locator
// per supply that keeps Locator. With two fans, two supplies and the first locator off: 2 + 2 + 1
// = 5 records.
TEST(PylonSensorsTest, ChassisOrder) {
  ChassisSpec Chassis = ChassisSpec::Default(2, 2);
  Chassis.Psus[1].Identity = false;
  Chassis.Psus[0].Locator = false;
  PylonConfig Config;
  AddChassis(Config, Chassis);
  ASSERT_EQ(Config.Sdr.size(), 5u);
  EXPECT_EQ(Config.Sdr[0][3], sdr::kFullSensor);
  EXPECT_EQ(Config.Sdr[1][3], sdr::kFullSensor);
  EXPECT_EQ(Config.Sdr[2][3], sdr::kCompactSensor);
  EXPECT_EQ(Config.Sdr[3][3], sdr::kCompactSensor);
  EXPECT_EQ(Config.Sdr[4][3], sdr::kFruLocator);
  EXPECT_EQ(Config.Sdr[4][13], 2) << "only the second supply has a locator";
  EXPECT_EQ(Config.Sensors.size(), 2u);
  EXPECT_EQ(Config.Fru.size(), 2u);
  // Identity was switched off for the second supply, so only one identity reply is registered.
  EXPECT_EQ(Config.PsuIdentity.size(), 1u);
  // Default numbers the names and serials of the chassis parts itself.
  EXPECT_EQ(Chassis.Fans[1].IdString, "FAN 2 RPM");
  EXPECT_EQ(Chassis.Psus[1].Serial, "CN17977D0AD002");
}

class PylonShortReplyTest : public SimMachineTest {
 protected:
  // The controller is destroyed before the base fixture tears the machine down, because it was
  // built on Sim.
  void TearDown() override {
    Controller.reset();
    SimMachineTest::TearDown();
  }
  // The reply buffer holds 41 bytes with a room of 40. On return, Size is the stored reply length,
  // and only that many bytes are copied to *Reply.
  EFI_STATUS Send(UINT8 NetFn, UINT8 Command, Bytes Request, Bytes* Reply) {
    Bytes Buffer(41, 0xEE);
    UINT8 Size = 40;
    KWTP_PROTOCOL* Kwtp = Controller->Protocol();
    EFI_STATUS Status = Kwtp->SendIpmiCommand(Kwtp, NetFn, 0, Command, Request.data(),
                                              UINT8(Request.size()), Buffer.data(), &Size);
    Reply->assign(Buffer.begin(), Buffer.begin() + Size);
    return Status;
  }
  std::unique_ptr<Pylon> Controller;
};

// A short reply is still carried out (the reservation moves on) and cut to
// its length; an error reply is not changed.
TEST_F(PylonShortReplyTest, CutsASuccessfulReply) {
  PylonConfig Config;
  AddChassis(Config, ChassisSpec::Default(1, 0));
  Controller = std::make_unique<Pylon>(Sim, Config);
  // A short reply still lets the command run, so the reservation number moves on: the cut reply
  // keeps 1 byte, and the next reservation is 2.
  Controller->FailNext(CommandMatch::ReserveSdr(), 1, Fault::ShortReply(1));
  Bytes Reply;
  ASSERT_EQ(Send(ipmi::kNetFnStorage, ipmi::kCmdReserveSdr, {}, &Reply), EFI_SUCCESS);
  EXPECT_EQ(Reply, Bytes{1});
  ASSERT_EQ(Send(ipmi::kNetFnStorage, ipmi::kCmdReserveSdr, {}, &Reply), EFI_SUCCESS);
  EXPECT_EQ(Reply, (Bytes{2, 0})) << "the first reservation was made";
  EXPECT_TRUE(Controller->Log()[0].Injected);
  EXPECT_NE(Controller->Log()[0].Note.find("cut to 1"), std::string::npos);

  // The count of 2 covers both readings. The first names sensor 0x77, which is not configured, so
  // its one-byte error reply stays as it is; the second succeeds and is cut to zero bytes.
  Controller->FailNext(CommandMatch::SensorReading(), 2, Fault::ShortReply(0));
  EXPECT_EQ(Send(ipmi::kNetFnSensor, ipmi::kCmdSensorReading, {0x77}, &Reply), EFI_DEVICE_ERROR);
  EXPECT_EQ(Reply, Bytes{ipmi::kCcNotPresent});
  ASSERT_EQ(Send(ipmi::kNetFnSensor, ipmi::kCmdSensorReading, {0x30}, &Reply), EFI_SUCCESS);
  EXPECT_TRUE(Reply.empty());
}

}  // namespace
}  // namespace sim
