// Driver-model boilerplate shared by the drivers: publishing the binding and
// name tables on the image handle, the unload hook, and letting go of every
// controller at unload.
#pragma once

#include "uefi/uefi.h"

// Sets Binding->ImageHandle and Binding->DriverBindingHandle to ImageHandle
// and installs Driver Binding (and Component Name 2 unless ComponentName2 is
// NULL) on the image handle in one call.
// EFI_INVALID_PARAMETER: ImageHandle or Binding is NULL.
// Otherwise the status of InstallMultipleProtocolInterfaces (nothing is
// installed when it fails).
EFI_STATUS InstallDriverModel(EFI_HANDLE ImageHandle, EFI_DRIVER_BINDING_PROTOCOL* Binding,
                              EFI_COMPONENT_NAME2_PROTOCOL* ComponentName2);

// Removes what InstallDriverModel installed, in one call.
// EFI_INVALID_PARAMETER: ImageHandle or Binding is NULL.
// Otherwise the status of UninstallMultipleProtocolInterfaces (nothing is
// removed when it fails, e.g. while a controller is still managed).
EFI_STATUS UninstallDriverModel(EFI_HANDLE ImageHandle, EFI_DRIVER_BINDING_PROTOCOL* Binding,
                                EFI_COMPONENT_NAME2_PROTOCOL* ComponentName2);

// GetDriverName's answer: a new zeroed pool block of BufferSize bytes, or of
// NameSize when that is larger, holding the NameSize bytes of Name (its NUL
// included). The caller of GetDriverName frees it.
// EFI_OUT_OF_RESOURCES: no memory (*DriverName untouched).
EFI_STATUS NewDriverName(const CHAR16* Name, UINTN NameSize, UINTN BufferSize, CHAR16** DriverName);

// GetControllerName's answer for a driver that names no controller:
// *ControllerName = NULL (when ControllerName is not NULL), EFI_UNSUPPORTED.
EFI_STATUS NoControllerName(CHAR16** ControllerName);

// Makes Unload the unload function of the image, through its Loaded Image.
// Errors: those of OpenProtocol (EFI_UNSUPPORTED when the handle has no
// Loaded Image, EFI_INVALID_PARAMETER for a NULL or unknown handle).
EFI_STATUS SetImageUnload(EFI_HANDLE ImageHandle, EFI_IMAGE_UNLOAD Unload);

// InstallDriverModel, then SetImageUnload. When the second step fails the
// first is undone and its status returned, so a failed entry leaves nothing
// installed.
EFI_STATUS InstallDriverImage(EFI_HANDLE ImageHandle, EFI_DRIVER_BINDING_PROTOCOL* Binding,
                              EFI_COMPONENT_NAME2_PROTOCOL* ComponentName2,
                              EFI_IMAGE_UNLOAD Unload);

// Asks every handle to let go of the driver: DisconnectController(Handle,
// DriverImageHandle, NULL) on each, all of them even after a failure.
// A handle the driver does not manage answers EFI_NOT_FOUND (firmware built on
// the reference core does) and one that went away meanwhile
// EFI_INVALID_PARAMETER: nothing to let go of there, so both are passed over.
// Returns the first other failure (a Stop that refused), else EFI_SUCCESS.
// Errors: also those of LocateHandleBuffer (e.g. EFI_OUT_OF_RESOURCES),
// returned before any disconnect.
EFI_STATUS DisconnectFromAllControllers(EFI_HANDLE DriverImageHandle);
