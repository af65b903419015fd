/*
 * Implements the binding callbacks of a driver that publishes one protocol table. Supported turns
 * every controller away once any instance of Protocol can be located. Start installs a record's
 * table on the controller, opens it BY_DRIVER, and only then links the record into Tables. Stop
 * closes and uninstalls the table but keeps its record. Unload disconnects the image, refuses
 * while RecordOf still recognizes an installed interface, then removes the binding and name and
 * frees the whole list.
 */
#include "support/table_publisher.h"

#include "support/driver_model.h"
#include "support/efi_lib.h"
#include "support/pool.h"
#include "support/scoped.h"

EFI_STATUS TablePublisher::Supported() const {
  VOID* Existing = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(Protocol, nullptr, &Existing))) return EFI_ALREADY_STARTED;
  return EFI_SUCCESS;
}

EFI_STATUS TablePublisher::Start(EFI_HANDLE DriverBindingHandle, EFI_HANDLE Controller,
                                 PublishedTable* Record) {
  EFI_HANDLE Handle = Controller;
  // Handle is a copy because InstallMultipleProtocolInterfaces takes the handle by pointer;
  // Controller stays the handle used for the open and the record.
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(&Handle, Protocol, Record->Interface,
                                                             static_cast<VOID*>(nullptr));
  if (EFI_ERROR(Status)) return Status;
  VOID* Opened = nullptr;
  Status = gBS->OpenProtocol(Controller, Protocol, &Opened, DriverBindingHandle, Controller,
                             EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    // The install is undone, so a failed Start links nothing and Record stays the caller's.
    gBS->UninstallMultipleProtocolInterfaces(Controller, Protocol, Record->Interface,
                                             static_cast<VOID*>(nullptr));
    return Status;
  }
  // Installed: from here on the record lives until Unload frees it.
  Record->Controller = Controller;
  Record->Next = Tables;
  Tables = Record;
  return EFI_SUCCESS;
}

EFI_STATUS TablePublisher::Stop(EFI_HANDLE DriverBindingHandle, EFI_HANDLE Controller) {
  VOID* Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Controller, Protocol, &Interface))) return EFI_SUCCESS;
  if (RecordOf(Interface) == nullptr) return EFI_SUCCESS;

  // The BY_DRIVER open taken by Start is closed before the uninstall; if the uninstall fails, it
  // is taken again below.
  gBS->CloseProtocol(Controller, Protocol, DriverBindingHandle, Controller);
  EFI_STATUS Status = gBS->UninstallProtocolInterface(Controller, Protocol, Interface);
  if (EFI_ERROR(Status)) {
    // Still installed (someone holds it): keep managing the controller.
    VOID* Opened = nullptr;
    gBS->OpenProtocol(Controller, Protocol, &Opened, DriverBindingHandle, Controller,
                      EFI_OPEN_PROTOCOL_BY_DRIVER);
  }
  return Status;
}

PublishedTable* TablePublisher::RecordOf(const VOID* Interface) const {
  for (PublishedTable* Record = Tables; Record != nullptr; Record = Record->Next) {
    if (Record->Interface == Interface) return Record;
  }
  return nullptr;
}

bool TablePublisher::AnyInstalled() const {
  HandleBuffer Handles;
  if (EFI_ERROR(HandleBuffer::Locate(ByProtocol, Protocol, Handles))) return false;
  for (EFI_HANDLE Handle : Handles) {
    VOID* Interface = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handle, Protocol, &Interface))) continue;
    if (RecordOf(Interface) != nullptr) return true;
  }
  return false;
}

EFI_STATUS TablePublisher::Unload(EFI_HANDLE ImageHandle, EFI_DRIVER_BINDING_PROTOCOL* Binding,
                                  EFI_COMPONENT_NAME2_PROTOCOL* ComponentName2) {
  EFI_STATUS Status = DisconnectFromAllControllers(ImageHandle);
  if (EFI_ERROR(Status)) return Status;
  // Checked after disconnecting: a table whose uninstall failed in Stop is still installed and
  // still linked, so no record may be freed yet.
  if (AnyInstalled()) return EFI_ACCESS_DENIED;

  Status = UninstallDriverModel(ImageHandle, Binding, ComponentName2);
  if (EFI_ERROR(Status)) return Status;
  // No table is installed any more: free them all.
  while (Tables != nullptr) {
    PublishedTable* Next = Tables->Next;
    FreePool(Tables);
    Tables = Next;
  }
  return EFI_SUCCESS;
}
