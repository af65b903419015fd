// markupcore's entry point, Unload and Component Name 2.
#include "drivers/markupcore/markupcore.h"
#include "support/driver_model.h"
#include "support/scoped.h"

namespace markupcore {

constinit EFI_HANDLE gImageHandle = nullptr;
constinit TableRecord* gTables = nullptr;

constinit EFI_DRIVER_BINDING_PROTOCOL gBinding = {
    XmlBindingSupported, XmlBindingStart, XmlBindingStop, kBindingVersion, nullptr, nullptr};

constinit EFI_COMPONENT_NAME2_PROTOCOL gComponentName2 = {
    markupcoreGetDriverName, markupcoreGetControllerName, "en-US"};

namespace {

constexpr CHAR16 kDriverName[] = u"markupcore Driver";

// True when one of the driver's tables is installed on some handle.
bool AnyTableInstalled() {
  HandleBuffer Handles;
  if (EFI_ERROR(HandleBuffer::Locate(ByProtocol, &gNorvXmlProtocolGuid, Handles))) return false;
  for (EFI_HANDLE Handle : Handles) {
    VOID* Interface = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handle, &gNorvXmlProtocolGuid, &Interface))) continue;
    if (RecordOfTable(static_cast<NORV_XML_PROTOCOL*>(Interface)) != nullptr) return true;
  }
  return false;
}

}  // namespace

// Returns a new pool copy of L"markupcore Driver" for every language (the
// caller frees it). EFI_INVALID_PARAMETER: a NULL argument;
// EFI_OUT_OF_RESOURCES: no memory for the copy.
EFI_STATUS EFIAPI markupcoreGetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This,
                                          const CHAR8* Language, CHAR16** DriverName) {
  if (This == nullptr || Language == nullptr || DriverName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto* Name = static_cast<CHAR16*>(AllocateCopyPool(sizeof(kDriverName), kDriverName));
  if (Name == nullptr) return EFI_OUT_OF_RESOURCES;
  *DriverName = Name;
  return EFI_SUCCESS;
}

// The driver names no controller: *ControllerName = NULL, EFI_UNSUPPORTED.
EFI_STATUS EFIAPI markupcoreGetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This,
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
// loaded, with its binding and name installed, when it cannot let go:
// the status of a DisconnectController that failed, or EFI_ACCESS_DENIED when
// one of its tables is still installed afterwards. Otherwise the status of
// uninstalling the binding and name; on success every table Start allocated
// is freed.
EFI_STATUS EFIAPI markupcoreUnload(EFI_HANDLE ImageHandle) {
  HandleBuffer Handles;
  EFI_STATUS Status = HandleBuffer::Locate(AllHandles, nullptr, Handles);
  if (EFI_ERROR(Status)) return Status;
  EFI_STATUS Failure = EFI_SUCCESS;
  for (EFI_HANDLE Handle : Handles) {
    Status = gBS->DisconnectController(Handle, ImageHandle, nullptr);
    // Nothing to let go of: a handle the driver does not manage answers
    // EFI_NOT_FOUND (firmware built on the reference core does), and a handle
    // that went away meanwhile EFI_INVALID_PARAMETER.
    if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND && Status != EFI_INVALID_PARAMETER &&
        !EFI_ERROR(Failure)) {
      Failure = Status;
    }
  }
  Handles.Reset();
  if (EFI_ERROR(Failure)) return Failure;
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

}  // namespace markupcore

using namespace markupcore;

// Installs the driver binding and Component Name 2 on the image handle and
// sets the image's Unload. A failure of either step is returned (and the
// first step undone when the second fails).
extern "C" EFI_STATUS EFIAPI markupcoreInitialize(EFI_HANDLE ImageHandle,
                                                  EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  // Host tests load the image many times in one process: start afresh.
  gImageHandle = ImageHandle;
  gTables = nullptr;
  gBinding = {XmlBindingSupported, XmlBindingStart, XmlBindingStop, kBindingVersion, ImageHandle,
              ImageHandle};
  gComponentName2 = {markupcoreGetDriverName, markupcoreGetControllerName, "en-US"};

  EFI_STATUS Status = InstallDriverModel(ImageHandle, &gBinding, &gComponentName2);
  if (EFI_ERROR(Status)) return Status;
  Status = SetImageUnload(ImageHandle, markupcoreUnload);
  if (EFI_ERROR(Status)) {
    UninstallDriverModel(ImageHandle, &gBinding, &gComponentName2);
    return Status;
  }
  return EFI_SUCCESS;
}
