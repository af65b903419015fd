// formbridge's driver binding: Supported, Start and Stop in full and XR mode.
#include "drivers/formbridge/formbridge.h"
#include "support/pool.h"
#include "support/scoped.h"
#include "support/string.h"

namespace formbridge {

namespace {

constexpr CHAR8 kModule[] = "bindingStart";

BOOLEAN Contains(const CHAR16* Text, const CHAR16* Word) {
  return StrStr(Text, Word) != nullptr;
}

// The FQDD the location service gives for DevicePath (asked in the
// service's own SupportedLanguages word), copied into the caller's
// PoolPtr; the name and FQDD the service returned are freed.
EFI_STATUS FqddOf(EFI_DEVICE_PATH_PROTOCOL* DevicePath, PoolPtr<CHAR16>& Fqdd) {
  DEVICE_LOCATION_PROTOCOL* Location = nullptr;
  EFI_STATUS Status = LocateProtocol(&Location);
  if (EFI_ERROR(Status)) return Status;
  CHAR16* Name = nullptr;
  CHAR16* Found = nullptr;
  Status = Location->GetLocation(Location, DevicePath, Location->SupportedLanguages, &Name, &Found,
                                 nullptr);
  if (EFI_ERROR(Status)) return Status;
  FreePool(Name);
  Fqdd.Reset(Found);
  return Found != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Supported's first step in both modes: the interface is on Controller, or
// a record of ours was started for it (its instance sits on another handle).
BOOLEAN AlreadyStarted(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller) {
  EFI_STATUS Status = OpenProtocol<ZYN_COMPONENT_PROTOCOL>(
      Controller, nullptr, This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  return !EFI_ERROR(Status) || FindRecord(Controller) != nullptr;
}

EFI_STATUS SupportedFull(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller) {
  EFI_DEVICE_PATH_PROTOCOL* Path = DevicePathOf(Controller);
  if (Path == nullptr) return EFI_UNSUPPORTED;
  HII_CONVERTER_PROTOCOL* Converter = nullptr;
  if (EFI_ERROR(LocateProtocol(&Converter))) return EFI_UNSUPPORTED;

  EFI_STATUS Status = OpenProtocol<EFI_HII_CONFIG_ACCESS_PROTOCOL>(
      Controller, nullptr, This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  if (EFI_ERROR(Status)) {
    EFI_DEVICE_PATH_PROTOCOL* Walk = Path;
    EFI_HANDLE Access = nullptr;
    if (EFI_ERROR(gBS->LocateDevicePath(&gEfiHiiConfigAccessProtocolGuid, &Walk, &Access))) {
      return EFI_UNSUPPORTED;
    }
    Path = DevicePathOf(Access);
    if (Path == nullptr) return EFI_UNSUPPORTED;
  }

  DEVICE_LOCATION_PROTOCOL* Location = nullptr;
  EFI_HII_DATABASE_PROTOCOL* HiiDatabase = nullptr;
  if (EFI_ERROR(LocateProtocol(&Location)) || EFI_ERROR(LocateProtocol(&HiiDatabase))) {
    return EFI_UNSUPPORTED;
  }
  if (DevicePathToHiiHandle(HiiDatabase, Path) == nullptr) return EFI_UNSUPPORTED;

  Path = DevicePathOf(Controller);
  if (Path == nullptr) return EFI_UNSUPPORTED;
  PoolPtr<CHAR16> Fqdd;
  if (EFI_ERROR(FqddOf(Path, Fqdd))) return EFI_UNSUPPORTED;
  if (Contains(Fqdd.Get(), u"BIOS.") || Contains(Fqdd.Get(), u"NIC.") ||
      Contains(Fqdd.Get(), u"FC.")) {
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS SupportedXr(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller) {
  EFI_DEVICE_PATH_PROTOCOL* Path = DevicePathOf(Controller);
  if (Path == nullptr) return EFI_UNSUPPORTED;

  EFI_HANDLE Access = nullptr;
  EFI_STATUS Status = OpenProtocol<EFI_HII_CONFIG_ACCESS_PROTOCOL>(
      Controller, nullptr, This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  if (EFI_ERROR(Status)) {
    // The location is asked for the part of the path past the handle found.
    if (EFI_ERROR(gBS->LocateDevicePath(&gEfiHiiConfigAccessProtocolGuid, &Path, &Access))) {
      return EFI_UNSUPPORTED;
    }
  }

  PoolPtr<CHAR16> Fqdd;
  if (EFI_ERROR(FqddOf(Path, Fqdd))) return EFI_UNSUPPORTED;
  const BOOLEAN FibreChannel = Contains(Fqdd.Get(), u"FC.");
  if (!Contains(Fqdd.Get(), u"NIC.") && !FibreChannel) return EFI_UNSUPPORTED;

  if (Access != nullptr) {
    Path = DevicePathOf(Access);
    if (Path == nullptr) return EFI_UNSUPPORTED;
  }
  if (FibreChannel) return EFI_SUCCESS;
  return IsIntelOrBroadcomNic(This, Path) ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// The record's slot fields from the SMBIOS tables: by bus and device, else
// by the slot number in the FQDD; what is not found stays "unknown".
VOID FindSlot(nic_bios_convert* Record) {
  ZYNC_PRIVATE_DATA& Pci = Record->ZYNCPrivateData;
  Pci.SlotType = kSlotUnknown;
  Pci.SlotLen = kSlotUnknown;
  Pci.SlotDataBusWidth = kSlotUnknown;
  UINT8 Type = kSlotUnknown;
  UINT8 Length = kSlotUnknown;
  UINT8 Width = kSlotUnknown;
  InitSlotSmbiosTable();
  UINT16 SlotId = 0;
  EFI_STATUS Status =
      GetSlotDataByBusDevFn(Pci.Bus, Pci.Device, 0, &SlotId, &Type, &Length, &Width);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kModule,
          u"ERROR Unable to retrieve slot location using Bus and Device Numbers, Status: %r\n",
          Status);
    SlotId = 0;
    Status = GetSlotIdFromFqdd(Record->Controller, &SlotId);
    if (EFI_ERROR(Status)) {
      Trace(NORV_LOG_CRITICAL, kModule, u"ERROR in getting SlotID from Devicepath: %r\n", Status);
    } else {
      Status = GetSlotDataBySlotId(SlotId, &Type, &Length, &Width);
      if (EFI_ERROR(Status)) {
        Trace(NORV_LOG_CRITICAL, kModule,
              u"ERROR Unable to retrieve slot location using SlotID, Status: %r\n", Status);
      }
    }
  }
  Pci.SlotType = Type;
  Pci.SlotLen = Length;
  Pci.SlotDataBusWidth = Width;
  ResetSlotSmbiosTable();
}

VOID FillIdentity(nic_bios_convert* Record, UINT32 Kind, UINT64 Class, BOOLEAN FullMode) {
  Record->Signature = kNicBiosConvertSignature;
  Record->Kind = Kind;
  Record->Class = Class;
  Record->Tag = ZYN_IDENTITY_TAG;
  if (FullMode) {
    Record->ComponentProtocol = {IdentifyInstance, GetInstance, SetInstance, VerifyInstance,
                                 ZYN_COMPONENT_PROTOCOL_REVISION};
  } else {
    Record->ComponentProtocol = {XR_IdentifyInstance, XR_GetInstance, XR_SetInstance,
                                 XR_VerifyInstance, ZYN_COMPONENT_PROTOCOL_REVISION};
  }
}

// Installs the record's interface on its Handle and keeps it in the list.
// On failure the record is forgotten again; the caller closes its open and
// frees it.
EFI_STATUS Publish(nic_bios_convert* Record) {
  EFI_STATUS Status = RememberRecord(Record);
  if (EFI_ERROR(Status)) return Status;
  EFI_HANDLE Handle = Record->Handle;
  Status = gBS->InstallMultipleProtocolInterfaces(
      &Handle, &gZynComponentProtocolGuid, &Record->ComponentProtocol, static_cast<VOID*>(nullptr));
  if (EFI_ERROR(Status)) ForgetRecord(Record);
  return Status;
}

}  // namespace

EFI_STATUS EFIAPI bindingSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  (void)RemainingDevicePath;
  if (This == nullptr || Controller == nullptr) return EFI_INVALID_PARAMETER;
  if (AlreadyStarted(This, Controller)) return EFI_ALREADY_STARTED;
  return IsFullMode() ? SupportedFull(This, Controller) : SupportedXr(This, Controller);
}

EFI_STATUS EFIAPI bindingStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  (void)RemainingDevicePath;
  if (This == nullptr || Controller == nullptr) return EFI_INVALID_PARAMETER;
  const BOOLEAN FullMode = IsFullMode();

  PoolPtr<nic_bios_convert> Record(AllocateZeroArray<nic_bios_convert>(1));
  if (!Record) return EFI_OUT_OF_RESOURCES;
  Record->DevicePath = DevicePathOf(Controller);
  if (Record->DevicePath == nullptr) return EFI_UNSUPPORTED;
  Record->Controller = Controller;

  EFI_DEVICE_PATH_PROTOCOL* Walk = Record->DevicePath;
  EFI_HANDLE PciHandle = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(&gEfiPciIoProtocolGuid, &Walk, &PciHandle))) {
    // No PCI function on the path: the system setup (full mode only).
    if (!FullMode) return EFI_SUCCESS;
    Record->Handle = Controller;
    FillIdentity(Record.Get(), kKindBios, ZYN_CLASS_BIOS, TRUE);
    EFI_STATUS Status = Publish(Record.Get());
    if (!EFI_ERROR(Status)) Record.Release();
    return Status;
  }

  ZYNC_PRIVATE_DATA& Pci = Record->ZYNCPrivateData;
  EFI_STATUS Status =
      GetPciIds(This, PciHandle, &Pci.VendorId, &Pci.DeviceId, &Pci.SubvendorId, &Pci.SubdeviceId);
  if (EFI_ERROR(Status)) return Status;
  if (!IsAcceptedVendor(Pci.VendorId)) return EFI_UNSUPPORTED;
  Pci.DeviceId = SubstituteDeviceId(Pci.VendorId, Pci.DeviceId);

  if (FullMode) {
    Status = GetPciLocation(This, PciHandle, &Pci.Bus, &Pci.Device, &Pci.Function);
    if (EFI_ERROR(Status)) return Status;
    FindSlot(Record.Get());
  }

  // HII Config Access on the controller, or on the handle along its path;
  // from here on every failure closes the open.
  OpenedProtocol<EFI_HII_CONFIG_ACCESS_PROTOCOL> Access;
  Status = Access.Open(Controller, This->DriverBindingHandle);
  if (!EFI_ERROR(Status)) {
    Record->Handle = Controller;
  } else {
    EFI_DEVICE_PATH_PROTOCOL* Path = DevicePathOf(Controller);
    if (Path == nullptr) return EFI_UNSUPPORTED;
    EFI_HANDLE Other = nullptr;
    Status = gBS->LocateDevicePath(&gEfiHiiConfigAccessProtocolGuid, &Path, &Other);
    if (EFI_ERROR(Status)) return Status;
    if (EFI_ERROR(Access.Open(Other, This->DriverBindingHandle))) return EFI_UNSUPPORTED;
    Record->DevicePath = DevicePathOf(Other);
    if (Record->DevicePath == nullptr) return EFI_UNSUPPORTED;
    Record->Handle = Other;
  }
  Record->ConfigAccess = Access.Get();
  FillIdentity(Record.Get(), kKindAdapter, ZYN_CLASS_NIC, FullMode);
  Status = Publish(Record.Get());
  if (EFI_ERROR(Status)) return Status;
  Access.Keep();
  Record.Release();
  return EFI_SUCCESS;
}

// Removes the instance started for Controller (or installed on it) from the
// handle it sits on, closes the open its Start made and frees its record.
// Without one: the HII Config Access open on Controller is closed and the
// failure of finding the interface there is returned.
EFI_STATUS EFIAPI bindingStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                              UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer) {
  (void)NumberOfChildren;
  (void)ChildHandleBuffer;
  nic_bios_convert* Record = FindRecord(Controller);
  if (Record != nullptr) return RemoveRecord(Record);
  ZYN_COMPONENT_PROTOCOL* Interface = nullptr;
  EFI_STATUS Status = HandleProtocol(Controller, &Interface);
  if (This != nullptr) {
    gBS->CloseProtocol(Controller, &gEfiHiiConfigAccessProtocolGuid, This->DriverBindingHandle,
                       Controller);
  }
  return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
}

}  // namespace formbridge
