/*
 * Registers a driver on its image handle and takes it down again. InstallDriverModel puts Driver
 * Binding, and Component Name 2 when given, on the handle in one call, and UninstallDriverModel
 * removes the same set. InstallDriverImage adds the Loaded Image's Unload hook and undoes the
 * install when the hook cannot be set. NewDriverName and NoControllerName build the name
 * callbacks' answers. DisconnectFromAllControllers walks every handle at unload so the binding can
 * be removed afterwards.
 */
#include "support/driver_model.h"

#include "support/efi_lib.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/scoped.h"

EFI_STATUS InstallDriverModel(EFI_HANDLE ImageHandle, EFI_DRIVER_BINDING_PROTOCOL* Binding,
                              EFI_COMPONENT_NAME2_PROTOCOL* ComponentName2) {
  // Checked before anything is written into Binding, so a rejected call leaves Binding as it was.
  if (ImageHandle == nullptr || Binding == nullptr) return EFI_INVALID_PARAMETER;
  Binding->ImageHandle = ImageHandle;
  Binding->DriverBindingHandle = ImageHandle;
  // A copy, because InstallMultipleProtocolInterfaces takes the handle by address, which leaves
  // ImageHandle itself untouched.
  EFI_HANDLE Handle = ImageHandle;
  // The list ends with a NULL pointer; the variadic part is read as pointers.
  if (ComponentName2 == nullptr) {
    return gBS->InstallMultipleProtocolInterfaces(&Handle, &gEfiDriverBindingProtocolGuid, Binding,
                                                  static_cast<VOID*>(nullptr));
  }
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &gEfiDriverBindingProtocolGuid, Binding,
                                                &gEfiComponentName2ProtocolGuid, ComponentName2,
                                                static_cast<VOID*>(nullptr));
}

EFI_STATUS UninstallDriverModel(EFI_HANDLE ImageHandle, EFI_DRIVER_BINDING_PROTOCOL* Binding,
                                EFI_COMPONENT_NAME2_PROTOCOL* ComponentName2) {
  if (ImageHandle == nullptr || Binding == nullptr) return EFI_INVALID_PARAMETER;
  if (ComponentName2 == nullptr) {
    return gBS->UninstallMultipleProtocolInterfaces(ImageHandle, &gEfiDriverBindingProtocolGuid,
                                                    Binding, static_cast<VOID*>(nullptr));
  }
  return gBS->UninstallMultipleProtocolInterfaces(ImageHandle, &gEfiDriverBindingProtocolGuid,
                                                  Binding, &gEfiComponentName2ProtocolGuid,
                                                  ComponentName2, static_cast<VOID*>(nullptr));
}

EFI_STATUS NewDriverName(const CHAR16* Name, UINTN NameSize, UINTN BufferSize,
                         CHAR16** DriverName) {
  // Sized to the larger of the two so the copy of NameSize bytes always fits; any zeroed tail past
  // it reads as NUL.
  auto* Copy =
      static_cast<CHAR16*>(AllocateZeroPool(BufferSize > NameSize ? BufferSize : NameSize));
  if (Copy == nullptr) return EFI_OUT_OF_RESOURCES;
  CopyMem(Copy, Name, NameSize);
  *DriverName = Copy;
  return EFI_SUCCESS;
}

EFI_STATUS NoControllerName(CHAR16** ControllerName) {
  if (ControllerName != nullptr) *ControllerName = nullptr;
  return EFI_UNSUPPORTED;
}

EFI_STATUS SetImageUnload(EFI_HANDLE ImageHandle, EFI_IMAGE_UNLOAD Unload) {
  EFI_LOADED_IMAGE_PROTOCOL* LoadedImage = nullptr;
  // GET_PROTOCOL: a plain look-up that needs no CloseProtocol.
  EFI_STATUS Status =
      OpenProtocol(ImageHandle, &LoadedImage, ImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) return Status;
  LoadedImage->Unload = Unload;
  return EFI_SUCCESS;
}

EFI_STATUS InstallDriverImage(EFI_HANDLE ImageHandle, EFI_DRIVER_BINDING_PROTOCOL* Binding,
                              EFI_COMPONENT_NAME2_PROTOCOL* ComponentName2,
                              EFI_IMAGE_UNLOAD Unload) {
  EFI_STATUS Status = InstallDriverModel(ImageHandle, Binding, ComponentName2);
  if (EFI_ERROR(Status)) return Status;
  Status = SetImageUnload(ImageHandle, Unload);
  // The uninstall's own status is dropped; the caller sees why SetImageUnload failed.
  if (EFI_ERROR(Status)) UninstallDriverModel(ImageHandle, Binding, ComponentName2);
  return Status;
}

EFI_STATUS DisconnectFromAllControllers(EFI_HANDLE DriverImageHandle) {
  HandleBuffer Handles;
  EFI_STATUS Status = HandleBuffer::Locate(AllHandles, nullptr, Handles);
  if (EFI_ERROR(Status)) return Status;
  EFI_STATUS Failure = EFI_SUCCESS;
  for (EFI_HANDLE Handle : Handles) {
    Status = gBS->DisconnectController(Handle, DriverImageHandle, nullptr);
    // Skipped statuses are not failures, so a driver that manages only some handles still gets
    // EFI_SUCCESS.
    if (Status == EFI_NOT_FOUND || Status == EFI_INVALID_PARAMETER) continue;
    // Only the first real failure is kept; the loop goes on so every remaining handle still gets
    // its disconnect.
    if (EFI_ERROR(Status) && !EFI_ERROR(Failure)) Failure = Status;
  }
  return Failure;
}
