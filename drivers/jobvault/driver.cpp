// Driver binding: the one ZYN_SSIB_PROTOCOL table goes on the first
// controller the driver is started for.
#include "drivers/jobvault/jobvault.h"
#include "support/scoped.h"

namespace jobvault {

// EFI_ALREADY_STARTED when a ZYN_SSIB_PROTOCOL instance exists anywhere,
// else EFI_SUCCESS for every controller (the controller is not looked at).
EFI_STATUS EFIAPI jobvaultBindingSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                           EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  (void)This;
  (void)Controller;
  (void)RemainingDevicePath;
  ZYN_SSIB_PROTOCOL* Existing = nullptr;
  if (!EFI_ERROR(LocateProtocol(&Existing))) return EFI_ALREADY_STARTED;
  return EFI_SUCCESS;
}

// Installs a new table on Controller. EFI_OUT_OF_RESOURCES: no memory for
// the table; otherwise the status of the install (the table is freed when it
// fails).
EFI_STATUS EFIAPI jobvaultBindingStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                       EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  (void)This;
  (void)RemainingDevicePath;
  if (gState.Table != nullptr) return EFI_ALREADY_STARTED;
  PoolPtr<ZYN_SSIB_PROTOCOL> Table(
      static_cast<ZYN_SSIB_PROTOCOL*>(AllocateZeroPool(sizeof(ZYN_SSIB_PROTOCOL))));
  if (!Table) return EFI_OUT_OF_RESOURCES;
  FillTable(Table.Get());
  EFI_HANDLE Handle = Controller;
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &Handle, &gZynSsibProtocolGuid, Table.Get(), static_cast<VOID*>(nullptr));
  if (EFI_ERROR(Status)) return Status;
  // Installed: from here on the table lives until Unload uninstalls it.
  gState.TableHandle = Handle;
  gState.Table = Table.Release();
  return EFI_SUCCESS;
}

// The table stays for the life of the driver: EFI_UNSUPPORTED.
EFI_STATUS EFIAPI jobvaultBindingStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                      UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer) {
  (void)This;
  (void)Controller;
  (void)NumberOfChildren;
  (void)ChildHandleBuffer;
  return EFI_UNSUPPORTED;
}

}  // namespace jobvault
