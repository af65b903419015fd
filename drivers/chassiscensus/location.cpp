// DEVICE_LOCATION_INSTANCE_PROTOCOL of a fan or power supply: the display
// name and FQDD of the device whose path is the instance's own.
//
//   fan, index up to 16: "Fan %d"         FQDD "Fan.Embedded.%x"
//   fan, index above 16: "Fan Module %x"  FQDD "Fan.Embedded.%x"
//   power supply:        "PSU Slot %x"    FQDD "PSU.Slot.%x"  (index + 1)
#include "drivers/chassiscensus/chassiscensus.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/record.h"

namespace chassiscensus {
namespace {

constinit CHAR8 gLocationLanguage[] = "en-US";

constexpr UINTN kNameBufferSize = 30;  // bytes
constexpr UINTN kFqddBufferSize = 32;
constexpr UINT8 kLastPlainFan = 16;

// True when Path's first node is the instance's vendor node: hardware type
// (the top bit of the type byte ignored), vendor subtype, the node's length,
// the instance GUID, and then the key. Nothing behind the header is read
// before the header says the node is long enough.
bool IsInstancePath(const EFI_DEVICE_PATH_PROTOCOL* Path, const CHASSIS_KEY* Key) {
  if ((Path->Type & 0x7F) != HARDWARE_DEVICE_PATH || Path->SubType != HW_VENDOR_DP) return false;
  UINT16 Length = UINT16(Path->Length[0] | (Path->Length[1] << 8));
  if (Length != kVendorNodeLength) return false;
  const auto* Node = reinterpret_cast<const CHASSIS_DEVICE_PATH*>(Path);
  if (CompareMem(&Node->Vendor.Guid, &chassiscensusInstanceGuid, sizeof(EFI_GUID)) != 0) {
    return false;
  }
  return CompareMem(Node->Key, Key, sizeof(CHASSIS_KEY)) == 0;
}

// The shared body of both GetLocation members; the kind decides the texts.
EFI_STATUS GetLocationOf(DEVICE_LOCATION_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                         CHAR8* Language, CHAR16** Name, CHAR16** Fqdd, bool Fan) {
  if (This == nullptr || DevicePath == nullptr || Language == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CHASSIS_LOCATION_RECORD* Record = RecordOfLocation(This);
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  if (!IsInstancePath(DevicePath, &Record->Key)) return EFI_UNSUPPORTED;

  PoolPtr<CHAR16> NameText(static_cast<CHAR16*>(AllocateZeroPool(kNameBufferSize)));
  if (!NameText) return EFI_OUT_OF_RESOURCES;
  PoolPtr<CHAR16> FqddText;
  if (Fqdd != nullptr) {
    FqddText.Reset(static_cast<CHAR16*>(AllocateZeroPool(kFqddBufferSize)));
    if (!FqddText) return EFI_OUT_OF_RESOURCES;
  }
  const UINT32 Index = Record->Key.Index;
  if (Fan) {
    UnicodeSPrint(NameText.Get(), kNameBufferSize,
                  Index <= kLastPlainFan ? u"Fan %d" : u"Fan Module %x", Index);
    if (FqddText) UnicodeSPrint(FqddText.Get(), kFqddBufferSize, u"Fan.Embedded.%x", Index);
  } else {
    UnicodeSPrint(NameText.Get(), kNameBufferSize, u"PSU Slot %x", Index + 1);
    if (FqddText) UnicodeSPrint(FqddText.Get(), kFqddBufferSize, u"PSU.Slot.%x", Index + 1);
  }
  *Name = NameText.Release();
  if (Fqdd != nullptr) *Fqdd = FqddText.Release();
  return EFI_SUCCESS;
}

}  // namespace

CHASSIS_LOCATION_RECORD* RecordOfLocation(DEVICE_LOCATION_PROTOCOL* This) {
  // The instance table has the shared layout under its own type.
  return RecordFrom<&CHASSIS_LOCATION_RECORD::Location>(
      static_cast<DEVICE_LOCATION_INSTANCE_PROTOCOL*>(This), kLocationSignature);
}

VOID FillLocation(CHASSIS_LOCATION_RECORD* Location, const CHASSIS_KEY* Key) {
  Location->Signature = kLocationSignature;
  CopyMem(&Location->Key, Key, sizeof(CHASSIS_KEY));
  Location->Location.GetLocation = Key->Kind == kKindFan ? FanGetLocation : PsuGetLocation;
  Location->Location.GetFqdd = ChassisGetFqdd;
  Location->Location.SupportedLanguages = gLocationLanguage;
}

// The fan's display name in *Name and, when Fqdd is not NULL, its FQDD in
// *Fqdd (new pool texts, the caller's). Language is not otherwise looked at;
// Reserved is not touched.
// EFI_INVALID_PARAMETER: This (or not one of ours), DevicePath, Language or
//   Name NULL.
// EFI_UNSUPPORTED: DevicePath is not this instance's.
// EFI_OUT_OF_RESOURCES: nothing is returned.
EFI_STATUS EFIAPI FanGetLocation(DEVICE_LOCATION_PROTOCOL* This,
                                 EFI_DEVICE_PATH_PROTOCOL* DevicePath, CHAR8* Language,
                                 CHAR16** Name, CHAR16** Fqdd, VOID** Reserved) {
  (void)Reserved;
  return GetLocationOf(This, DevicePath, Language, Name, Fqdd, /*Fan=*/true);
}

// The same for a power supply.
EFI_STATUS EFIAPI PsuGetLocation(DEVICE_LOCATION_PROTOCOL* This,
                                 EFI_DEVICE_PATH_PROTOCOL* DevicePath, CHAR8* Language,
                                 CHAR16** Name, CHAR16** Fqdd, VOID** Reserved) {
  (void)Reserved;
  return GetLocationOf(This, DevicePath, Language, Name, Fqdd, /*Fan=*/false);
}

// The instances answer FQDD questions only together with the name:
// EFI_UNSUPPORTED.
EFI_STATUS EFIAPI ChassisGetFqdd(DEVICE_LOCATION_PROTOCOL* This,
                                 EFI_DEVICE_PATH_PROTOCOL* DevicePath, CHAR8* Language,
                                 CHAR16** Fqdd, VOID** Reserved) {
  (void)This;
  (void)DevicePath;
  (void)Language;
  (void)Fqdd;
  (void)Reserved;
  return EFI_UNSUPPORTED;
}

}  // namespace chassiscensus
