// Discovery at load: the repository walk, fan names and numbers from the
// sensors' ID strings, power supplies from the FRU device locators, and
// publishing (and taking away) the instances.
#include "drivers/chassiscensus/chassiscensus.h"
#include "support/pool.h"
#include "support/scoped.h"
#include "support/string.h"

namespace chassiscensus {
namespace {

// Sensor data record layouts (byte 0 = the record's first byte).
constexpr UINT8 kFullSensor = 0x01;
constexpr UINT8 kCompactSensor = 0x02;
constexpr UINT8 kFruLocator = 0x11;
constexpr UINT8 kSensorTypeFan = 0x04;
constexpr UINT8 kSensorTypePowerSupply = 0x08;
constexpr UINT8 kEntityPowerSupply = 0x0A;

constexpr UINTN kRecordType = 3;
constexpr UINTN kFullSensorNumber = 7;
constexpr UINTN kSensorType = 12;
constexpr UINTN kFullIdLength = 47;
constexpr UINTN kFullIdString = 48;
constexpr UINTN kCompactEntityId = 8;
constexpr UINTN kCompactEntityInstance = 9;
constexpr UINTN kLocatorFruId = 6;
constexpr UINTN kLocatorEntityId = 12;
constexpr UINTN kLocatorEntityInstance = 13;

constexpr UINT8 kRecordRoom = 255;
// The longest ID string looked at.
constexpr UINTN kIdStringMax = 16;
// Power-supply entity instances kept from compact records; later ones are
// passed over.
constexpr UINTN kPsuListSize = 16;

// Sensor reading flags.
constexpr UINT8 kReadingUnavailable = 0x20;
constexpr UINT8 kScanningAndEvents = 0xC0;

bool IsBlank(UINT8 C) {
  return C == ' ';
}
bool IsDigit(UINT8 C) {
  return C >= '0' && C <= '9';
}
INT32 HexValue(UINT8 C) {
  if (IsDigit(C)) return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// The decimal number at Text[At, End): blanks skipped, digits up to the
// first other character; 0 when there is none. The low 8 bits are kept.
UINT8 DecimalAt(const UINT8* Text, UINTN At, UINTN End) {
  while (At < End && IsBlank(Text[At])) ++At;
  UINT32 Value = 0;
  for (; At < End && IsDigit(Text[At]); ++At) Value = Value * 10 + UINT32(Text[At] - '0');
  return UINT8(Value);
}

// The hexadecimal number at Text[At, End): blanks and zeros skipped, an
// optional 'x' or 'X', then hex digits of either case. The low 8 bits.
UINT8 HexAt(const UINT8* Text, UINTN At, UINTN End) {
  while (At < End && (IsBlank(Text[At]) || Text[At] == '0')) ++At;
  if (At < End && (Text[At] == 'x' || Text[At] == 'X')) ++At;
  UINT32 Value = 0;
  for (; At < End && HexValue(Text[At]) >= 0; ++At) Value = Value * 16 + UINT32(HexValue(Text[At]));
  return UINT8(Value);
}

bool ContainsMod(const UINT8* Text, UINTN Length) {
  for (UINTN I = 0; I + 3 <= Length; ++I) {
    if (Text[I] == 'M' && Text[I + 1] == 'O' && Text[I + 2] == 'D') return true;
  }
  return false;
}

// A new zeroed record of Kind with Name (Length characters of Text, widened).
CHASSIS_COMPONENT_RECORD* NewRecord(UINT8 Kind, UINT8 Index, const UINT8* Text, UINTN Length) {
  PoolPtr<CHASSIS_COMPONENT_RECORD> Record(
      static_cast<CHASSIS_COMPONENT_RECORD*>(AllocateZeroPool(sizeof(CHASSIS_COMPONENT_RECORD))));
  if (!Record) return nullptr;
  CHAR16* Name = AllocateZeroArray<CHAR16>(Length + 1);
  if (Name == nullptr) return nullptr;
  for (UINTN I = 0; I < Length; ++I) Name[I] = CHAR16(Text[I]);
  Record->Signature = kRecordSignature;
  Record->Key.Name = Name;
  Record->Key.Kind = Kind;
  Record->Key.Index = Index;
  return Record.Release();
}

// A fan sensor record: its reading decides whether the fan is there.
// EFI_OUT_OF_RESOURCES stops the discovery; anything else passes the fan
// over.
EFI_STATUS TakeFan(const UINT8* Record, UINT8 Length) {
  SENSOR_READING Reading;
  if (EFI_ERROR(GetSensorReading(Record[kFullSensorNumber], &Reading))) return EFI_SUCCESS;
  if ((Reading.Flags & kReadingUnavailable) != 0 ||
      (Reading.Flags & kScanningAndEvents) != kScanningAndEvents || Reading.Reading == 0) {
    return EFI_SUCCESS;
  }
  // The length code's five bits, at most 16, and never past what was read.
  UINTN IdLength = Record[kFullIdLength] & 0x1F;
  if (IdLength > kIdStringMax) IdLength = kIdStringMax;
  UINTN Available = Length > kFullIdString ? Length - kFullIdString : 0;
  if (IdLength > Available) IdLength = Available;

  UINTN NameLength;
  UINT8 Index;
  ParseFanIdString(Record + kFullIdString, IdLength, &NameLength, &Index);
  CHASSIS_COMPONENT_RECORD* Fan = NewRecord(kKindFan, Index, Record + kFullIdString, NameLength);
  if (Fan == nullptr) return EFI_OUT_OF_RESOURCES;
  return PublishInstance(Fan);
}

// A power supply named by a FRU device locator, at Index of the list.
// EFI_OUT_OF_RESOURCES stops the discovery; a failing FRU read or identity
// command, or an empty name, passes the supply over.
EFI_STATUS TakePsu(UINT8 FruId, UINT8 EntityInstance, UINT8 Index) {
  UINT8 Fru[kFruBufferSize];
  if (EFI_ERROR(ReadPsuFru(FruId, Fru)) || Fru[0] == 0) return EFI_SUCCESS;
  UINT32 ComponentId;
  CHAR8 Firmware[kFirmwareLength + 1];
  if (EFI_ERROR(ReadPsuIdentity(EntityInstance, &ComponentId, Firmware))) return EFI_SUCCESS;

  // The name ends at its first NUL, if it has one.
  UINTN NameLength = 0;
  while (NameLength < kFruNameLength && Fru[NameLength] != 0) ++NameLength;
  PoolPtr<CHASSIS_COMPONENT_RECORD> Psu(NewRecord(kKindPsu, Index, Fru, NameLength));
  if (!Psu) return EFI_OUT_OF_RESOURCES;
  Psu->Key.ComponentId = ComponentId;
  Psu->Key.Serial = static_cast<CHAR8*>(AllocateZeroPool(kFruSerialLength + 1));
  Psu->Key.Firmware = static_cast<CHAR8*>(AllocateCopyPool(sizeof Firmware, Firmware));
  if (Psu->Key.Serial == nullptr || Psu->Key.Firmware == nullptr) {
    FreeRecord(Psu.Release());
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Psu->Key.Serial, Fru + kFruNameLength, kFruSerialLength);
  return PublishInstance(Psu.Release());
}

}  // namespace

VOID ParseFanIdString(const UINT8* Text, UINTN Length, UINTN* NameLength, UINT8* Index) {
  if (Length > kIdStringMax) Length = kIdStringMax;
  const bool Module = ContainsMod(Text, Length);
  // Where the blanks are: the name ends at the second (a module fan: the
  // third); the number stands between the first and the second (a module
  // fan: the second and the third).
  UINTN Blanks[3] = {Length, Length, Length};
  UINTN Seen = 0;
  for (UINTN I = 0; I < Length && Seen < 3; ++I) {
    if (IsBlank(Text[I])) Blanks[Seen++] = I;
  }
  *NameLength = Module ? Blanks[2] : Blanks[1];
  UINTN From = Module ? Blanks[1] : Blanks[0];
  UINTN To = Module ? Blanks[2] : Blanks[1];
  UINT8 Number = 0;
  for (UINTN At = From; At < To && Number == 0; ++At) {
    Number = Module ? HexAt(Text, At, Length) : DecimalAt(Text, At, Length);
  }
  *Index = Number;
}

EFI_STATUS EnumerateFansAndPsus() {
  UINT16 Count;
  EFI_STATUS Status = GetSdrRepositoryInfo(&Count);
  if (EFI_ERROR(Status)) return Status;

  UINT8 PsuList[kPsuListSize];
  UINTN PsuCount = 0;
  UINT16 RecordId = 0;
  for (UINTN Visited = 0; RecordId != kLastRecordId && Visited < Count; ++Visited) {
    UINT8 Record[kRecordRoom];
    ZeroMem(Record, sizeof Record);
    UINT8 Length = kRecordRoom;
    if (EFI_ERROR(GetSdrRecord(&RecordId, &Length, Record))) continue;

    Status = EFI_SUCCESS;
    switch (Record[kRecordType]) {
      case kFullSensor:
        if (Record[kSensorType] == kSensorTypeFan) Status = TakeFan(Record, Length);
        break;
      case kCompactSensor:
        if (Record[kSensorType] == kSensorTypePowerSupply &&
            Record[kCompactEntityId] == kEntityPowerSupply && PsuCount < kPsuListSize) {
          PsuList[PsuCount++] = Record[kCompactEntityInstance];
        }
        break;
      case kFruLocator:
        if (Record[kLocatorEntityId] != kEntityPowerSupply) break;
        // Every list position with this instance is a power supply of its own.
        for (UINTN J = 0; J < PsuCount && !EFI_ERROR(Status); ++J) {
          if (PsuList[J] != Record[kLocatorEntityInstance]) continue;
          Status = TakePsu(Record[kLocatorFruId], Record[kLocatorEntityInstance], UINT8(J));
        }
        break;
      default:
        break;
    }
    if (Status == EFI_OUT_OF_RESOURCES) return Status;
  }
  return EFI_SUCCESS;
}

VOID FreeRecord(CHASSIS_COMPONENT_RECORD* Record) {
  if (Record == nullptr) return;
  FreePool(Record->Key.Name);
  FreePool(Record->Key.Serial);
  FreePool(Record->Key.Firmware);
  FreePool(Record);
}

namespace {

// Opens the instance record BY_DRIVER for the driver, so no other driver
// takes the handle.
VOID HoldInstance(EFI_HANDLE Handle) {
  CHASSIS_COMPONENT_RECORD* Opened = nullptr;
  OpenProtocol(Handle, &Opened, gImageHandle, Handle, EFI_OPEN_PROTOCOL_BY_DRIVER);
}

}  // namespace

EFI_STATUS PublishInstance(CHASSIS_COMPONENT_RECORD* Record) {
  PoolPtr<CHASSIS_COMPONENT_RECORD> Owned(Record);
  FillComponent(Record);

  PoolPtr<CHASSIS_DEVICE_PATH> Path(
      static_cast<CHASSIS_DEVICE_PATH*>(AllocateZeroPool(sizeof(CHASSIS_DEVICE_PATH))));
  PoolPtr<CHASSIS_LOCATION_RECORD> Location(
      static_cast<CHASSIS_LOCATION_RECORD*>(AllocateZeroPool(sizeof(CHASSIS_LOCATION_RECORD))));
  if (!Path || !Location) {
    FreeRecord(Owned.Release());
    return EFI_OUT_OF_RESOURCES;
  }
  Path->Vendor.Header = {HARDWARE_DEVICE_PATH,
                         HW_VENDOR_DP,
                         {UINT8(kVendorNodeLength), UINT8(kVendorNodeLength >> 8)}};
  Path->Vendor.Guid = chassiscensusInstanceGuid;
  CopyMem(Path->Key, &Record->Key, sizeof(CHASSIS_KEY));
  Path->End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  FillLocation(Location.Get(), &Record->Key);

  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &Handle, &chassiscensusInstanceGuid, Record, &gZynComponentProtocolGuid, &Record->Component,
      &gEfiDevicePathProtocolGuid, Path.Get(), &gDeviceLocationInstanceProtocolGuid,
      &Location->Location, static_cast<VOID*>(nullptr));
  if (EFI_ERROR(Status)) {
    FreeRecord(Owned.Release());
    return Status;
  }
  // Installed: the handle holds the record, path and location from here on.
  Owned.Release();
  Path.Release();
  Location.Release();
  // Held by the driver, so no other driver takes the handle; Unload closes it.
  HoldInstance(Handle);
  return EFI_SUCCESS;
}

namespace {

// Takes one instance away: the driver's open closed, the four interfaces
// uninstalled in one call, then everything freed. EFI_SUCCESS also for a
// handle whose record is not the driver's (left alone). The uninstall's
// failure: the instance stays as it was.
EFI_STATUS RemoveInstance(EFI_HANDLE Handle) {
  CHASSIS_COMPONENT_RECORD* Record = nullptr;
  if (EFI_ERROR(HandleProtocol(Handle, &Record)) || Record->Signature != kRecordSignature) {
    return EFI_SUCCESS;
  }
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  DEVICE_LOCATION_INSTANCE_PROTOCOL* LocationInterface = nullptr;
  HandleProtocol(Handle, &Path);
  HandleProtocol(Handle, &LocationInterface);
  CHASSIS_LOCATION_RECORD* Location = RecordOfLocation(LocationInterface);

  gBS->CloseProtocol(Handle, &chassiscensusInstanceGuid, gImageHandle, Handle);
  EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(
      Handle, &chassiscensusInstanceGuid, Record, &gZynComponentProtocolGuid, &Record->Component,
      &gEfiDevicePathProtocolGuid, Path, &gDeviceLocationInstanceProtocolGuid, LocationInterface,
      static_cast<VOID*>(nullptr));
  if (EFI_ERROR(Status)) {
    HoldInstance(Handle);
    return Status;
  }
  FreePool(Path);
  FreePool(Location);
  FreeRecord(Record);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS RemoveAllInstances() {
  HandleBuffer Handles;
  EFI_STATUS Search = HandleBuffer::Locate(ByProtocol, &chassiscensusInstanceGuid, Handles);
  if (EFI_ERROR(Search)) return Search;
  EFI_STATUS Failure = EFI_SUCCESS;
  for (EFI_HANDLE Handle : Handles) {
    EFI_STATUS Status = RemoveInstance(Handle);
    if (EFI_ERROR(Status) && !EFI_ERROR(Failure)) Failure = Status;
  }
  return Failure;
}

}  // namespace chassiscensus
