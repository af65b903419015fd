// devlocator's entry point, Unload and Component Name 2.
#include "drivers/devlocator/devlocator.h"
#include "support/driver_model.h"
#include "support/scoped.h"

namespace devlocator {

constinit TableRecord* gTables = nullptr;

constinit EFI_DRIVER_BINDING_PROTOCOL gBinding = {devlocatorBindingSupported,
                                                  devlocatorBindingStart,
                                                  devlocatorBindingStop,
                                                  kBindingVersion,
                                                  nullptr,
                                                  nullptr};

constinit EFI_COMPONENT_NAME2_PROTOCOL gComponentName2 = {devlocatorGetDriverName,
                                                          devlocatorGetControllerName, "en-US"};

namespace {

constexpr CHAR16 kDriverName[] = u"devlocator Driver";

// True when one of the driver's tables is installed on some handle.
bool AnyTableInstalled() {
  HandleBuffer Handles;
  if (EFI_ERROR(HandleBuffer::Locate(ByProtocol, &gDeviceLocationProtocolGuid, Handles))) {
    return false;
  }
  for (EFI_HANDLE Handle : Handles) {
    VOID* Interface = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handle, &gDeviceLocationProtocolGuid, &Interface))) continue;
    if (RecordOfTable(static_cast<DEVICE_LOCATION_PROTOCOL*>(Interface)) != nullptr) return true;
  }
  return false;
}

// Asks every handle to let go of the driver. The first failure of a
// DisconnectController that had something to let go of, else EFI_SUCCESS;
// the search's own failure before any disconnect.
EFI_STATUS DisconnectEverywhere(EFI_HANDLE ImageHandle) {
  HandleBuffer Handles;
  EFI_STATUS Status = HandleBuffer::Locate(AllHandles, nullptr, Handles);
  if (EFI_ERROR(Status)) return Status;
  EFI_STATUS Failure = EFI_SUCCESS;
  for (EFI_HANDLE Handle : Handles) {
    Status = gBS->DisconnectController(Handle, ImageHandle, nullptr);
    // A handle the driver does not manage answers EFI_NOT_FOUND (OVMF does),
    // and one that went away meanwhile EFI_INVALID_PARAMETER: nothing to let
    // go of there.
    if (Status == EFI_NOT_FOUND || Status == EFI_INVALID_PARAMETER) continue;
    if (EFI_ERROR(Status) && !EFI_ERROR(Failure)) Failure = Status;
  }
  return Failure;
}

}  // namespace

// Returns a new zeroed 60-byte pool buffer holding L"devlocator Driver" for
// every language (the caller frees it). EFI_INVALID_PARAMETER: a NULL
// argument; EFI_OUT_OF_RESOURCES: no memory for the buffer.
EFI_STATUS EFIAPI devlocatorGetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language,
                                          CHAR16** DriverName) {
  if (This == nullptr || Language == nullptr || DriverName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16* Name = NewAnswer(kDriverName);
  if (Name == nullptr) return EFI_OUT_OF_RESOURCES;
  *DriverName = Name;
  return EFI_SUCCESS;
}

// The driver names no controller: *ControllerName = NULL, EFI_UNSUPPORTED.
EFI_STATUS EFIAPI devlocatorGetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This,
                                              EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                              const CHAR8* Language, CHAR16** ControllerName) {
  (void)This;
  (void)ControllerHandle;
  (void)ChildHandle;
  (void)Language;
  if (ControllerName != nullptr) *ControllerName = nullptr;
  return EFI_UNSUPPORTED;
}

// Lets go of every controller, then removes the driver. The driver stays
// loaded, with its binding and name installed, when it cannot let go: the
// status of the handle search or of a DisconnectController that failed, or
// EFI_ACCESS_DENIED when one of its tables is still installed afterwards.
// Otherwise the status of uninstalling the binding and name; on success every
// table Start allocated is freed.
EFI_STATUS EFIAPI devlocatorUnload(EFI_HANDLE ImageHandle) {
  EFI_STATUS Status = DisconnectEverywhere(ImageHandle);
  if (EFI_ERROR(Status)) return Status;
  if (AnyTableInstalled()) return EFI_ACCESS_DENIED;

  Status = UninstallDriverModel(ImageHandle, &gBinding, &gComponentName2);
  if (EFI_ERROR(Status)) return Status;
  // No table is installed any more: free them all.
  while (gTables != nullptr) {
    TableRecord* Next = gTables->Next;
    FreePool(gTables);
    gTables = Next;
  }
  return EFI_SUCCESS;
}

}  // namespace devlocator

using namespace devlocator;

// Installs the driver binding and Component Name 2 on the image handle and
// sets the image's Unload. A failure of either step is returned (and the
// first step undone when the second fails).
extern "C" EFI_STATUS EFIAPI devlocatorInitialize(EFI_HANDLE ImageHandle,
                                                  EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  // Host tests load the image many times in one process: start afresh.
  gTables = nullptr;
  gBinding = {devlocatorBindingSupported,
              devlocatorBindingStart,
              devlocatorBindingStop,
              kBindingVersion,
              ImageHandle,
              ImageHandle};
  gComponentName2 = {devlocatorGetDriverName, devlocatorGetControllerName, "en-US"};

  EFI_STATUS Status = InstallDriverModel(ImageHandle, &gBinding, &gComponentName2);
  if (EFI_ERROR(Status)) return Status;
  Status = SetImageUnload(ImageHandle, devlocatorUnload);
  if (EFI_ERROR(Status)) {
    UninstallDriverModel(ImageHandle, &gBinding, &gComponentName2);
    return Status;
  }
  return EFI_SUCCESS;
}
