// Driver binding: the one DEVICE_LOCATION_PROTOCOL table goes on the first
// controller the driver is started for (support/table_publisher.h).
#include "drivers/devlocator/devlocator.h"

namespace devlocator {

// EFI_ALREADY_STARTED when a DEVICE_LOCATION_PROTOCOL instance exists
// anywhere, else EFI_SUCCESS for every controller (the controller is not
// looked at).
EFI_STATUS EFIAPI devlocatorBindingSupported(EFI_DRIVER_BINDING_PROTOCOL* This,
                                             EFI_HANDLE Controller,
                                             EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  (void)This;
  (void)Controller;
  (void)RemainingDevicePath;
  return gPublisher.Supported();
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
  Record->Link.Interface = &Record->Table;
  Record->Table.GetLocation = DlpGetLocation;
  Record->Table.GetFqdd = DlpGetFqdd;
  Record->Table.SupportedLanguages = nullptr;
  EFI_STATUS Status = gPublisher.Start(This->DriverBindingHandle, Controller, &Record->Link);
  if (EFI_ERROR(Status)) return Status;
  Record.Release();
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
  return gPublisher.Stop(This->DriverBindingHandle, Controller);
}

}  // namespace devlocator
