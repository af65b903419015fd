// The simulated controller's standard SDR, sensor and FRU commands, the
// power-supply identity command, and the chassis builder that fills their
// tables from a list of fans and power supplies.
#include "sim/devices/pylon_sensors.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

// Puts Text at Offset of Record as an ID string (type 8-bit ASCII, 0xC0) with
// its length code, growing the record to hold it.
void PutIdString(std::vector<UINT8>& Record, UINTN LengthAt, const std::string& Text,
                 INT32 LengthCode) {
  // The length code has five bits, so at most 31 bytes are stored; a 40-character text keeps its
  // first 31.
  UINTN Length = std::min<UINTN>(Text.size(), 0x1F);
  // A non-negative LengthCode overrides the stored length (masked to five bits) while still only
  // Length bytes are copied; -1 uses the true length, e.g. "FAN 1 RPM" gives 0xC0 | 9 = 0xC9.
  UINT8 Code = LengthCode >= 0 ? UINT8(LengthCode & 0x1F) : UINT8(Length);
  // Record must already hold index LengthAt, since it is written before the resize.
  Record[LengthAt] = UINT8(0xC0 | Code);
  // The record only grows: a longer existing record keeps its trailing bytes.
  Record.resize(std::max<UINTN>(Record.size(), LengthAt + 1 + Length));
  std::copy_n(Text.begin(), Length, Record.begin() + LengthAt + 1);
}

// Byte 4 of a record counts the bytes after its five-byte header.
void SetRecordLength(std::vector<UINT8>& Record) {
  // Requires at least five bytes; a body above 255 bytes would wrap.
  Record[4] = UINT8(Record.size() - 5);
}

}  // namespace

std::vector<UINT8> FullSensorRecord(UINT8 Sensor, UINT8 SensorType, UINT8 EntityId,
                                    UINT8 EntityInstance, const std::string& IdString,
                                    INT32 IdLengthCode) {
  // The zeroed record ends at the ID string offset, which PutIdString extends; bytes 0–1 stay zero
  // here because the Get SDR command stamps the record id.
  std::vector<UINT8> R(sdr::kFullIdString, 0);
  R[2] = 0x51;  // SDR version 1.5
  R[3] = sdr::kFullSensor;
  R[5] = 0x20;  // owner: the controller
  R[7] = Sensor;
  R[8] = EntityId;
  R[9] = EntityInstance;
  R[10] = 0x7F;  // initialisation: scanning, events, thresholds
  R[11] = 0x68;  // capabilities
  R[12] = SensorType;
  R[13] = 0x01;  // event/reading type: threshold
  R[20] = 0x00;  // units: unsigned
  R[21] = 0x12;  // RPM
  R[24] = 0x3C;  // M = 60
  PutIdString(R, sdr::kFullIdLength, IdString, IdLengthCode);
  SetRecordLength(R);
  return R;
}

std::vector<UINT8> CompactSensorRecord(UINT8 Sensor, UINT8 SensorType, UINT8 EntityId,
                                       UINT8 EntityInstance, const std::string& IdString) {
  // Sized one past the length byte's offset so PutIdString can write that byte before growing the
  // record; the same holds for the FRU locator below.
  std::vector<UINT8> R(sdr::kCompactIdLength + 1, 0);
  R[2] = 0x51;
  R[3] = sdr::kCompactSensor;
  R[5] = 0x20;
  R[7] = Sensor;
  R[8] = EntityId;
  R[9] = EntityInstance;
  R[10] = 0x67;
  R[11] = 0x40;
  R[12] = SensorType;
  R[13] = 0x6F;  // sensor-specific reading
  PutIdString(R, sdr::kCompactIdLength, IdString, -1);
  SetRecordLength(R);
  return R;
}

std::vector<UINT8> FruLocatorRecord(UINT8 FruId, UINT8 EntityId, UINT8 EntityInstance,
                                    const std::string& IdString) {
  std::vector<UINT8> R(sdr::kFruLocatorIdLength + 1, 0);
  R[2] = 0x51;
  R[3] = sdr::kFruLocator;
  R[5] = 0x20;   // device access address: the controller
  R[6] = FruId;  // logical FRU device id
  R[7] = 0x80;   // logical FRU device
  R[10] = 0x10;  // device type: FRU inventory
  R[12] = EntityId;
  R[13] = EntityInstance;
  PutIdString(R, sdr::kFruLocatorIdLength, IdString, -1);
  SetRecordLength(R);
  return R;
}

std::vector<UINT8> PsuFruArea(const PsuSpec& Psu) {
  std::vector<UINT8> Area(sdr::kFruAreaSize, 0);
  Area[0] = 0x01;  // common header: format version 1
  // The name field is space-padded and truncated to its length; the serial is only truncated, so
  // unused serial bytes stay zero.
  std::fill_n(Area.begin() + sdr::kFruNameOffset, sdr::kFruNameLength, UINT8(' '));
  std::copy_n(Psu.Name.begin(), std::min<UINTN>(Psu.Name.size(), sdr::kFruNameLength),
              Area.begin() + sdr::kFruNameOffset);
  std::copy_n(Psu.Serial.begin(), std::min<UINTN>(Psu.Serial.size(), sdr::kFruSerialLength),
              Area.begin() + sdr::kFruSerialOffset);
  return Area;
}

std::vector<UINT8> PsuIdentityReply(const PsuSpec& Psu) {
  std::vector<UINT8> Reply(sdr::kIdentitySize, 0);
  Reply[0] = sdr::kEntityPowerSupply;
  Reply[1] = Psu.Instance;
  // ComponentId goes little-endian into bytes 6–9: 31251 (0x7A13) gives 13 7A 00 00; bytes 2–5
  // stay zero.
  for (UINTN I = 0; I < 4; ++I) Reply[6 + I] = UINT8(Psu.ComponentId >> (8 * I));
  // Up to eight firmware bytes from byte 10; "00.1D.7D" fills all eight.
  std::copy_n(Psu.Firmware.begin(), std::min<UINTN>(Psu.Firmware.size(), 8), Reply.begin() + 10);
  return Reply;
}

ChassisSpec ChassisSpec::Default(UINT32 FanCount, UINT32 PsuCount) {
  ChassisSpec C;
  for (UINT32 I = 0; I < FanCount; ++I) {
    FanSpec F;
    // Fan I = 0 gets "FAN 1 RPM", sensor 0x30 and reading 0x40; each later fan steps all three by
    // one.
    F.IdString = "FAN " + std::to_string(I + 1) + " RPM";
    F.Sensor = UINT8(0x30 + I);
    F.Reading = UINT8(0x40 + I);
    C.Fans.push_back(F);
  }
  for (UINT32 I = 0; I < PsuCount; ++I) {
    PsuSpec P;
    P.Instance = UINT8(I + 1);
    P.FruId = UINT8(I + 1);
    P.Name = "PWR SPLY,750W,RDNT,TESSEL";
    char Serial[16];
    // The modulo keeps the suffix at three digits, so the serial is 14 characters and fits the
    // 16-byte buffer; the first supply gets suffix "001".
    std::snprintf(Serial, sizeof Serial, "CN17977D0AD%03u", unsigned(I + 1) % 1000);
    P.Serial = Serial;
    // The first supply gets component id 31251, the next 31252.
    P.ComponentId = 31250 + I + 1;
    P.Firmware = "00.1D.7D";
    C.Psus.push_back(P);
  }
  return C;
}

void AddChassis(PylonConfig& Config, const ChassisSpec& Chassis) {
  // Fan entity instances count from 1 in list order, independent of the sensor numbers.
  UINT8 Entity = 1;
  for (const FanSpec& F : Chassis.Fans) {
    Config.Sdr.push_back(
        FullSensorRecord(F.Sensor, sdr::kSensorTypeFan, sdr::kEntityFan, Entity++, F.IdString));
    // Readings are keyed by sensor number, so a later fan with the same number replaces the
    // earlier entry; the states byte starts at zero.
    Config.Sensors[F.Sensor] = {F.Reading, F.Flags, 0};
  }
  // Power-supply status sensors are numbered from 0x60 in list order, e.g. the second supply gets
  // 0x61.
  UINT8 Sensor = 0x60;
  for (const PsuSpec& P : Chassis.Psus) {
    Config.Sdr.push_back(CompactSensorRecord(Sensor++, sdr::kSensorTypePowerSupply,
                                             sdr::kEntityPowerSupply, P.Instance,
                                             "PS" + std::to_string(P.Instance) + " Status"));
    Config.Fru[P.FruId] = PsuFruArea(P);
    // Identity replies exist only for supplies that ask for them, keyed by instance, while FRU
    // areas are keyed by FruId.
    if (P.Identity) Config.PsuIdentity[P.Instance] = PsuIdentityReply(P);
  }
  // Locators come after every sensor record, so the SDR order is fans, supply sensors, then
  // locators, and record ids follow that order.
  for (const PsuSpec& P : Chassis.Psus) {
    if (!P.Locator) continue;
    Config.Sdr.push_back(FruLocatorRecord(P.FruId, sdr::kEntityPowerSupply, P.Instance,
                                          "PS" + std::to_string(P.Instance)));
  }
}

// ---------------------------------------------------------------------------
// The commands

Pylon::Reply Pylon::DoSensor(UINT8 Command, const std::vector<UINT8>& Request) {
  if (Command != ipmi::kCmdSensorReading) return Cc(ipmi::kCcInvalidCommand, "unknown command");
  if (Request.empty()) return Cc(ipmi::kCcLengthInvalid);
  auto It = Config_.Sensors.find(Request[0]);
  if (It == Config_.Sensors.end()) return Cc(ipmi::kCcNotPresent, "no such sensor");
  Reply R;
  // The reply is the reading, the flags and the states byte, in that order.
  R.Data = {It->second.Reading, It->second.Flags, It->second.States};
  return R;
}

Pylon::Reply Pylon::DoStorage(UINT8 Command, const std::vector<UINT8>& Request) {
  Reply R;
  const auto& Sdr = Config_.Sdr;
  switch (Command) {
    case ipmi::kCmdSdrInfo: {
      // The count is cut to 16 bits and sent low byte first.
      UINT16 Count = UINT16(Sdr.size());
      // SDR version 1.5, count, free space, two time stamps, operations.
      R.Data = {0x51, UINT8(Count), UINT8(Count >> 8), 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
      return R;
    }
    case ipmi::kCmdReserveSdr:
      // If the counter wraps to zero it restarts at 1, so 0 is never handed out as a reservation.
      if (++Reservation_ == 0) Reservation_ = 1;
      R.Data = {UINT8(Reservation_), UINT8(Reservation_ >> 8)};
      return R;
    case ipmi::kCmdGetSdr: {
      if (Request.size() < 6) return Cc(ipmi::kCcLengthInvalid);
      UINT16 Reservation = UINT16(Request[0] | (Request[1] << 8));
      UINT16 Id = UINT16(Request[2] | (Request[3] << 8));
      UINT8 Offset = Request[4];
      UINT8 Count = Request[5];
      // Record ids count from 1; id 0 asks for the first record.
      UINTN Index = Id == 0 ? 0 : UINTN(Id) - 1;
      if (Sdr.empty() || Index >= Sdr.size()) return Cc(ipmi::kCcNotPresent, "no such record");
      // Only partial reads (non-zero offset) must carry the current reservation; a read from
      // offset 0 needs none.
      if (Offset != 0 && Reservation != Reservation_) {
        return Cc(ipmi::kCcReservationCancelled, "reservation not current");
      }
      // A copy, so stamping the id leaves the stored record unchanged.
      std::vector<UINT8> Record = Sdr[Index];
      if (Record.size() >= 2) {
        // The id comes from the list position: the third record reads as id 3 whatever its stored
        // bytes say.
        Record[0] = UINT8(Index + 1);
        Record[1] = UINT8((Index + 1) >> 8);
      }
      // An offset equal to the record size is allowed and returns no data bytes.
      if (Offset > Record.size()) return Cc(0xC9, "offset beyond the record");
      UINTN N = std::min<UINTN>(Count, Record.size() - Offset);
      // The next id is that of the following record, or 0xFFFF after the last: with three records,
      // reading id 3 gives 0xFFFF.
      UINT16 Next = Index + 1 < Sdr.size() ? UINT16(Index + 2) : UINT16(0xFFFF);
      R.Data = {UINT8(Next), UINT8(Next >> 8)};
      R.Data.insert(R.Data.end(), Record.begin() + Offset, Record.begin() + Offset + N);
      return R;
    }
    case ipmi::kCmdReadFru: {
      if (Request.size() < 4) return Cc(ipmi::kCcLengthInvalid);
      auto It = Config_.Fru.find(Request[0]);
      if (It == Config_.Fru.end()) return Cc(ipmi::kCcNotPresent, "no such FRU device");
      // The offset is 16 bits, low byte first.
      UINTN Offset = UINTN(Request[1] | (Request[2] << 8));
      const auto& Area = It->second;
      // An offset at or past the end yields zero bytes; otherwise the count is clipped, e.g.
      // offset 60 of a 64-byte area with count 16 returns 4 bytes.
      UINTN N = Offset < Area.size() ? std::min<UINTN>(Request[3], Area.size() - Offset) : 0;
      // The count byte, then the data (sized once: an insert behind a
      // one-byte vector trips g++'s -O2 bounds warning).
      R.Data.assign(1 + N, UINT8(N));
      std::copy_n(Area.begin() + Offset, N, R.Data.begin() + 1);
      return R;
    }
  }
  return Cc(ipmi::kCcInvalidCommand, "unknown command");
}

Pylon::Reply Pylon::DoPsuIdentity(const std::vector<UINT8>& Request) {
  if (Request.size() < 2) return Cc(ipmi::kCcLengthInvalid);
  // Byte 0 must name the power-supply entity and byte 1 selects the instance whose prepared reply
  // is returned as stored.
  if (Request[0] != sdr::kEntityPowerSupply) return Cc(ipmi::kCcInvalidData, "not a power supply");
  auto It = Config_.PsuIdentity.find(Request[1]);
  if (It == Config_.PsuIdentity.end()) return Cc(ipmi::kCcNotPresent, "no such power supply");
  Reply R;
  R.Data = It->second;
  return R;
}

}  // namespace sim
