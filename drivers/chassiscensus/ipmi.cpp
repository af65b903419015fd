// The IPMI commands of the discovery: repository information, reservation,
// records in pieces, sensor readings, FRU data and the power-supply identity.
//
// Every command is sent straight through the transport (no busy counter).
// Replies are parsed with the 0 completion code IpmiSend puts in front, so
// reply byte N is IPMI reply data byte N. A reply shorter than the fields
// read from it is a failure, and every copy is bounded by the reply, by what
// was asked for and by the room left in the destination.
#include "drivers/chassiscensus/chassiscensus.h"
#include "support/memory.h"

namespace chassiscensus {
namespace {

// The largest room IpmiSend takes: the reply and the completion code in
// front must fit the 8-bit count.
constexpr UINT8 kMaxRoom = 254;

UINTN Min(UINTN A, UINTN B) {
  return A < B ? A : B;
}

UINT16 Le16(const UINT8* Bytes) {
  return UINT16(Bytes[0] | (UINT16(Bytes[1]) << 8));
}

// One Read FRU Data request of Count bytes at Offset into Destination,
// tried again after a time-out until kFruAttempts attempts were made.
// EFI_TIMEOUT: every attempt timed out. EFI_DEVICE_ERROR: a reply without
// its count byte. Other failures as IpmiSend.
EFI_STATUS ReadFruPiece(UINT8 FruId, UINT16 Offset, UINT8 Count, UINT8* Destination) {
  UINT8 Request[4] = {FruId, UINT8(Offset), UINT8(Offset >> 8), Count};
  UINT8 Reply[2 + 16 + 1];
  static_assert(kFruSerialLength <= 16 && kSdrPiece <= 16);
  EFI_STATUS Status = EFI_TIMEOUT;
  for (UINT32 Attempt = 0; Attempt < kFruAttempts; ++Attempt) {
    UINT8 Size = UINT8(Count + 2);  // the count byte and the data
    Status = IpmiSend(kNetFnStorage, kCmdReadFru, sizeof Request, Request, &Size, Reply);
    if (Status == EFI_TIMEOUT) continue;
    if (EFI_ERROR(Status)) return Status;
    if (Size < 2) return EFI_DEVICE_ERROR;
    // Reply byte 1 is the count the controller returned; the data follows.
    UINTN Copy = Min(Min(Reply[1], Count), UINTN(Size) - 2);
    CopyMem(Destination, Reply + 2, Copy);
    return EFI_SUCCESS;
  }
  return Status;
}

}  // namespace

EFI_STATUS IpmiSend(UINT8 NetFn, UINT8 Command, UINT8 RequestSize, UINT8* Request,
                    UINT8* ResponseSize, UINT8* Response) {
  if (gKwtp == nullptr || ResponseSize == nullptr || Response == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Room = *ResponseSize;
  if (Room > kMaxRoom) return EFI_INVALID_PARAMETER;
  UINT8 Size = Room;
  EFI_STATUS Status =
      gKwtp->SendIpmiCommand(gKwtp, NetFn, 0, Command, Request, RequestSize, Response, &Size);
  if (EFI_ERROR(Status)) {
    *ResponseSize = Size < Room ? Size : Room;
    return Status;
  }
  if (Size > Room) Size = Room;
  CopyMem(Response + 1, Response, Size);
  Response[0] = 0;
  *ResponseSize = UINT8(Size + 1);
  return Status;
}

EFI_STATUS GetSdrRepositoryInfo(UINT16* RecordCount) {
  if (RecordCount == nullptr) return EFI_INVALID_PARAMETER;
  UINT8 Reply[15 + 1];
  UINT8 Size = 15;
  EFI_STATUS Status = IpmiSend(kNetFnStorage, kCmdSdrInfo, 0, nullptr, &Size, Reply);
  if (EFI_ERROR(Status)) return Status;
  if (Size < 4) return EFI_DEVICE_ERROR;  // version, then the count
  *RecordCount = Le16(Reply + 2);
  return EFI_SUCCESS;
}

EFI_STATUS ReserveSdrRepository(UINT16* Reservation) {
  if (Reservation == nullptr) return EFI_INVALID_PARAMETER;
  UINT8 Reply[3 + 1];
  UINT8 Size = 3;
  EFI_STATUS Status = IpmiSend(kNetFnStorage, kCmdReserveSdr, 0, nullptr, &Size, Reply);
  if (EFI_ERROR(Status)) return Status;
  if (Size < 3) return EFI_DEVICE_ERROR;
  *Reservation = Le16(Reply + 1);
  return EFI_SUCCESS;
}

EFI_STATUS GetSensorReading(UINT8 Sensor, SENSOR_READING* Reading) {
  if (Reading == nullptr) return EFI_INVALID_PARAMETER;
  UINT8 Reply[5 + 1];
  UINT8 Size = 5;
  EFI_STATUS Status = IpmiSend(kNetFnSensor, kCmdSensorReading, 1, &Sensor, &Size, Reply);
  if (EFI_ERROR(Status)) return Status;
  if (Size < 3) return EFI_DEVICE_ERROR;
  Reading->Reading = Reply[1];
  Reading->Flags = Reply[2];
  return EFI_SUCCESS;
}

EFI_STATUS GetSdrRecord(UINT16* RecordId, UINT8* Length, UINT8* Buffer) {
  if (RecordId == nullptr || Length == nullptr || Buffer == nullptr || *RecordId == kLastRecordId) {
    return EFI_INVALID_PARAMETER;
  }
  UINT16 Reservation;
  EFI_STATUS Status = ReserveSdrRepository(&Reservation);
  if (EFI_ERROR(Status)) return Status;

  const UINT16 Id = *RecordId;
  const UINTN Bound = *Length;
  UINTN Offset = 0;
  // The first piece is always asked for (so *RecordId moves on even when
  // there is no room); later ones while the offset is below the room.
  do {
    UINT8 Request[6] = {UINT8(Reservation), UINT8(Reservation >> 8), UINT8(Id),
                        UINT8(Id >> 8),     UINT8(Offset),           kSdrPiece};
    UINT8 Reply[35 + 1];
    UINT8 Size = 35;
    Status = IpmiSend(kNetFnStorage, kCmdGetSdr, sizeof Request, Request, &Size, Reply);
    // The completion code and the next record id come before the data.
    if (EFI_ERROR(Status) || Size < 3) {
      *Length = UINT8(Offset);
      return EFI_DEVICE_ERROR;
    }
    *RecordId = Le16(Reply + 1);
    UINTN Data = UINTN(Size) - 3;
    UINTN Copy = Min(Min(Data, kSdrPiece), Bound - Offset);
    CopyMem(Buffer + Offset, Reply + 3, Copy);
    if (Data < kSdrPiece) {
      *Length = UINT8(Offset + Copy);
      return EFI_SUCCESS;
    }
    Offset += kSdrPiece;
  } while (Offset < Bound);
  *Length = UINT8(Bound);
  return EFI_SUCCESS;
}

EFI_STATUS ReadPsuFru(UINT8 FruId, UINT8* Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  // The serial: FRU bytes 50-63. Three time-outs leave it empty.
  ZeroMem(Buffer + kFruNameLength, kFruSerialLength);
  EFI_STATUS Status = ReadFruPiece(FruId, 0x32, kFruSerialLength, Buffer + kFruNameLength);
  if (EFI_ERROR(Status) && Status != EFI_TIMEOUT) return Status;

  // The name: FRU bytes 19-34, then 35-48, so Buffer[0-29] holds 19-48.
  ZeroMem(Buffer, kFruNameLength);
  Status = ReadFruPiece(FruId, 0x13, 16, Buffer);
  if (EFI_ERROR(Status)) return Status;
  return ReadFruPiece(FruId, 0x23, kFruNameLength - 16, Buffer + 16);
}

EFI_STATUS ReadPsuIdentity(UINT8 EntityInstance, UINT32* ComponentId, CHAR8* Firmware) {
  if (ComponentId == nullptr || Firmware == nullptr) return EFI_INVALID_PARAMETER;
  UINT8 Request[2] = {0x0A, EntityInstance};
  UINT8 Reply[24 + 1];
  UINT8 Size = 24;
  EFI_STATUS Status = IpmiSend(kNetFnOem, kCmdPsuIdentity, sizeof Request, Request, &Size, Reply);
  if (EFI_ERROR(Status)) return Status;
  // Bytes 7-10 the component id, 11-18 the firmware text.
  if (Size < 11 + kFirmwareLength) return EFI_DEVICE_ERROR;
  *ComponentId = UINT32(Reply[7]) | (UINT32(Reply[8]) << 8) | (UINT32(Reply[9]) << 16) |
                 (UINT32(Reply[10]) << 24);
  CopyMem(Firmware, Reply + 11, kFirmwareLength);
  Firmware[kFirmwareLength] = '\0';
  return EFI_SUCCESS;
}

}  // namespace chassiscensus
