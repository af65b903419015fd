// Driver binding: the one NORV_XML_PROTOCOL table goes on the first
// controller the driver is started for (support/table_publisher.h).
#include "drivers/markupcore/markupcore.h"

namespace markupcore {

// EFI_ALREADY_STARTED when a NORV_XML_PROTOCOL instance exists anywhere,
// else EFI_SUCCESS for every controller (the controller is not looked at).
EFI_STATUS EFIAPI XmlBindingSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  (void)This;
  (void)Controller;
  (void)RemainingDevicePath;
  return gPublisher.Supported();
}

// Installs a new table on Controller. EFI_OUT_OF_RESOURCES: no memory for
// the table; otherwise the status of the install (or of the open that
// follows it); nothing is left installed or allocated on failure.
EFI_STATUS EFIAPI XmlBindingStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  (void)RemainingDevicePath;
  PoolPtr<TableRecord> Record(static_cast<TableRecord*>(AllocateZeroPool(sizeof(TableRecord))));
  if (!Record) return EFI_OUT_OF_RESOURCES;
  FillRecord(Record.Get());
  Record->Link.Interface = &Record->Xml;
  EFI_STATUS Status = gPublisher.Start(This->DriverBindingHandle, Controller, &Record->Link);
  if (EFI_ERROR(Status)) return Status;
  Record.Release();
  return EFI_SUCCESS;
}

// Uninstalls the driver's table from Controller; its memory stays (callers
// may still hold the pointer). EFI_SUCCESS also when no table of this driver
// is there (another driver's instance is left alone); otherwise the status of
// the uninstall, after which the driver still manages the controller.
EFI_STATUS EFIAPI XmlBindingStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                 UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer) {
  (void)NumberOfChildren;
  (void)ChildHandleBuffer;
  return gPublisher.Stop(This->DriverBindingHandle, Controller);
}

}  // namespace markupcore
