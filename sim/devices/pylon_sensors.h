// The chassis behind the simulated management controller: fans and power
// supplies as the controller's sensor data records (SDR), sensor readings,
// FRU areas and power-supply identities, in the byte layouts the standard
// IPMI storage and sensor commands and the power-supply OEM command carry.
//
// A ChassisSpec describes the parts; AddChassis appends what they need to a
// PylonConfig: for each fan a full sensor record (sensor type 0x04, its ID
// string) and a sensor reading; for each power supply a compact sensor
// record (sensor type 0x08, entity 0x0A and its instance), a FRU area and an
// identity reply; then one FRU device locator record per power supply. The
// locators come after every compact record, as a controller lists them.
//
// FRU area of a power supply (offsets in the FRU device, as firmware reads
// them): bytes 19-48 the name (30 bytes, blank-padded), bytes 50-63 the
// serial number (14 bytes, NUL-padded); 64 bytes in all.
// Identity reply (NetFn 0x30, command 0xB0, request 0x0A and the entity
// instance), data bytes after the completion code: 0-5 the reply header
// (0x0A, the instance, four zero bytes), 6-9 the component id (least
// significant byte first), 10-17 the firmware version text (NUL-padded);
// 23 bytes in all.
//
// The machine.json form ("chassis" of the "pylon" device kind) is in
// docs/scenarios.md.
#pragma once

#include <string>
#include <vector>

#include "sim/devices/pylon.h"

namespace sim {

namespace sdr {
constexpr UINT8 kFullSensor = 0x01;
constexpr UINT8 kCompactSensor = 0x02;
constexpr UINT8 kFruLocator = 0x11;
constexpr UINT8 kSensorTypeFan = 0x04;
constexpr UINT8 kSensorTypePowerSupply = 0x08;
constexpr UINT8 kEntityPowerSupply = 0x0A;
constexpr UINT8 kEntityFan = 0x1D;
// Where the fields are (byte 0 = the first byte of the record).
constexpr UINTN kFullIdLength = 47;  // type in bits 6-7, length in bits 0-4
constexpr UINTN kFullIdString = 48;
constexpr UINTN kCompactIdLength = 31;
constexpr UINTN kFruLocatorIdLength = 15;

constexpr UINTN kFruNameOffset = 19;
constexpr UINTN kFruNameLength = 30;
constexpr UINTN kFruSerialOffset = 50;
constexpr UINTN kFruSerialLength = 14;
constexpr UINTN kFruAreaSize = 64;
constexpr UINTN kIdentitySize = 23;
}  // namespace sdr

struct FanSpec {
  std::string IdString;  // the sensor's ID string, at most 31 bytes (the length code's 5 bits)
  UINT8 Sensor = 0;      // sensor number
  UINT8 Reading = 0x50;
  UINT8 Flags = 0xC0;  // bit 7 events, bit 6 scanning, bit 5 reading unavailable
};

struct PsuSpec {
  UINT8 Instance = 1;  // entity instance
  UINT8 FruId = 1;     // FRU device id
  std::string Name;    // the FRU name, blank-padded to 30 bytes
  std::string Serial;  // the FRU serial, at most 14 bytes
  UINT32 ComponentId = 0;
  std::string Firmware;  // at most 8 bytes
  bool Identity = true;  // the identity command knows the supply
  bool Locator = true;   // a FRU device locator record names it
};

struct ChassisSpec {
  std::vector<FanSpec> Fans;
  std::vector<PsuSpec> Psus;

  // Fans "FAN <n> RPM" (sensors 0x30, 0x31, ...) and power supplies with
  // instances and FRU ids 1, 2, ... ("PWR SPLY,750W,RDNT,<vendor>", serials
  // "CN17977D0AD00n", component id 31250 + n, firmware "00.1D.7D").
  static ChassisSpec Default(UINT32 FanCount, UINT32 PsuCount);
};

// Records in the IPMI layouts; bytes 0-1 (the record id) are left 0, the
// controller writes them. The ID string's length code is the string's
// length unless IdLengthCode is given (0 - 0x1F).
std::vector<UINT8> FullSensorRecord(UINT8 Sensor, UINT8 SensorType, UINT8 EntityId,
                                    UINT8 EntityInstance, const std::string& IdString,
                                    INT32 IdLengthCode = -1);
std::vector<UINT8> CompactSensorRecord(UINT8 Sensor, UINT8 SensorType, UINT8 EntityId,
                                       UINT8 EntityInstance, const std::string& IdString = "");
std::vector<UINT8> FruLocatorRecord(UINT8 FruId, UINT8 EntityId, UINT8 EntityInstance,
                                    const std::string& IdString = "");
std::vector<UINT8> PsuFruArea(const PsuSpec& Psu);
std::vector<UINT8> PsuIdentityReply(const PsuSpec& Psu);

// Appends the chassis to Config's records, readings, FRU areas and
// identities.
void AddChassis(PylonConfig& Config, const ChassisSpec& Chassis);

}  // namespace sim
