// Driver binding: the one DEVICE_LOCATION_PROTOCOL table goes on the first
// controller the driver is started for.
//
// Start also opens the table it installed BY_DRIVER on the controller: that
// open is what tells the driver model that devlocator manages the
// controller, so DisconnectController (and with it Unload) reaches Stop.
#include "drivers/devlocator/devlocator.h"

namespace devlocator {

TableRecord* RecordOfTable(const DEVICE_LOCATION_PROTOCOL* Table) {
  for (TableRecord* Record = gTables; Record != nullptr; Record = Record->Next) {
    if (&Record->Table == Table && Record->Signature == kTableSignature) return Record;
  }
  return nullptr;
}

// EFI_ALREADY_STARTED when a DEVICE_LOCATION_PROTOCOL instance exists
// anywhere, else EFI_SUCCESS for every controller (the controller is not
// looked at).
EFI_STATUS EFIAPI devlocatorBindingSupported(EFI_DRIVER_BINDING_PROTOCOL* This,
                                             EFI_HANDLE Controller,
                                             EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  (void)This;
  (void)Controller;
  (void)RemainingDevicePath;
  VOID* Existing = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&gDeviceLocationProtocolGuid, nullptr, &Existing))) {
    return EFI_ALREADY_STARTED;
  }
  return EFI_SUCCESS;
}

// Installs a new table (DlpGetLocation, DlpGetFqdd, no languages) on
// Controller. EFI_OUT_OF_RESOURCES: no memory for the table; otherwise the
// status of the install (or of the open that follows it); nothing is left
// installed or allocated on failure.
EFI_STATUS EFIAPI devlocatorBindingStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                         EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  (void)RemainingDevicePath;
  PoolPtr<TableRecord> Record(static_cast<TableRecord*>(AllocateZeroPool(sizeof(TableRecord))));
  if (!Record) return EFI_OUT_OF_RESOURCES;
  Record->Signature = kTableSignature;
  Record->Controller = Controller;
  Record->Table.GetLocation = DlpGetLocation;
  Record->Table.GetFqdd = DlpGetFqdd;
  Record->Table.SupportedLanguages = nullptr;

  EFI_HANDLE Handle = Controller;
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &Handle, &gDeviceLocationProtocolGuid, &Record->Table, static_cast<VOID*>(nullptr));
  if (EFI_ERROR(Status)) return Status;
  VOID* Opened = nullptr;
  Status = gBS->OpenProtocol(Controller, &gDeviceLocationProtocolGuid, &Opened,
                             This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    gBS->UninstallMultipleProtocolInterfaces(Controller, &gDeviceLocationProtocolGuid,
                                             &Record->Table, static_cast<VOID*>(nullptr));
    return Status;
  }
  // Installed: from here on the table lives until Unload frees it.
  Record->Next = gTables;
  gTables = Record.Release();
  return EFI_SUCCESS;
}

// Uninstalls the driver's table from Controller; its memory stays (callers
// may still hold the pointer). EFI_SUCCESS also when the controller carries
// no table of this driver (another driver's instance is left alone);
// otherwise the status of the uninstall, after which the driver still
// manages the controller.
EFI_STATUS EFIAPI devlocatorBindingStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                        UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer) {
  (void)NumberOfChildren;
  (void)ChildHandleBuffer;
  VOID* Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Controller, &gDeviceLocationProtocolGuid, &Interface))) {
    return EFI_SUCCESS;
  }
  auto* Table = static_cast<DEVICE_LOCATION_PROTOCOL*>(Interface);
  if (RecordOfTable(Table) == nullptr) return EFI_SUCCESS;

  gBS->CloseProtocol(Controller, &gDeviceLocationProtocolGuid, This->DriverBindingHandle,
                     Controller);
  EFI_STATUS Status =
      gBS->UninstallProtocolInterface(Controller, &gDeviceLocationProtocolGuid, Table);
  if (EFI_ERROR(Status)) {
    // Still installed (someone holds it): keep managing the controller.
    VOID* Opened = nullptr;
    gBS->OpenProtocol(Controller, &gDeviceLocationProtocolGuid, &Opened, This->DriverBindingHandle,
                      Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  }
  return Status;
}

}  // namespace devlocator
