// Driver binding: the one NORV_XML_PROTOCOL table goes on the first
// controller the driver is started for.
//
// Start also opens the table it installed BY_DRIVER on the controller: that
// open is what tells the driver model that markupcore manages the
// controller, so DisconnectController (and with it Unload) reaches Stop.
#include "drivers/markupcore/markupcore.h"

namespace markupcore {

TableRecord* RecordOfTable(const NORV_XML_PROTOCOL* Xml) {
  for (TableRecord* Record = gTables; Record != nullptr; Record = Record->Next) {
    if (&Record->Xml == Xml) return Record;
  }
  return nullptr;
}

// EFI_ALREADY_STARTED when a NORV_XML_PROTOCOL instance exists anywhere,
// else EFI_SUCCESS for every controller (the controller is not looked at).
EFI_STATUS EFIAPI XmlBindingSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  (void)This;
  (void)Controller;
  (void)RemainingDevicePath;
  VOID* Existing = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&gNorvXmlProtocolGuid, nullptr, &Existing))) {
    return EFI_ALREADY_STARTED;
  }
  return EFI_SUCCESS;
}

// Installs a new table on Controller. EFI_OUT_OF_RESOURCES: no memory for
// the table; otherwise the status of the install (or of the open that
// follows it); nothing is left installed or allocated on failure.
EFI_STATUS EFIAPI XmlBindingStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  (void)RemainingDevicePath;
  PoolPtr<TableRecord> Record(static_cast<TableRecord*>(AllocateZeroPool(sizeof(TableRecord))));
  if (!Record) return EFI_OUT_OF_RESOURCES;
  Record->Signature = kTableSignature;
  Record->Controller = Controller;
  FillTable(&Record->Xml);

  EFI_HANDLE Handle = Controller;
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &Handle, &gNorvXmlProtocolGuid, &Record->Xml, static_cast<VOID*>(nullptr));
  if (EFI_ERROR(Status)) return Status;
  VOID* Opened = nullptr;
  Status = gBS->OpenProtocol(Controller, &gNorvXmlProtocolGuid, &Opened,
                             This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    gBS->UninstallMultipleProtocolInterfaces(Controller, &gNorvXmlProtocolGuid, &Record->Xml,
                                             static_cast<VOID*>(nullptr));
    return Status;
  }
  // Installed: from here on the table lives until Unload frees it.
  Record->Next = gTables;
  gTables = Record.Release();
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
  VOID* Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Controller, &gNorvXmlProtocolGuid, &Interface))) {
    return EFI_SUCCESS;
  }
  auto* Xml = static_cast<NORV_XML_PROTOCOL*>(Interface);
  if (RecordOfTable(Xml) == nullptr) return EFI_SUCCESS;

  gBS->CloseProtocol(Controller, &gNorvXmlProtocolGuid, This->DriverBindingHandle, Controller);
  EFI_STATUS Status = gBS->UninstallProtocolInterface(Controller, &gNorvXmlProtocolGuid, Xml);
  if (EFI_ERROR(Status)) {
    // Still installed (someone holds it): keep managing the controller.
    VOID* Opened = nullptr;
    gBS->OpenProtocol(Controller, &gNorvXmlProtocolGuid, &Opened, This->DriverBindingHandle,
                      Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  }
  return Status;
}

}  // namespace markupcore
