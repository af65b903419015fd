// chassiscensus's entry point, Unload, Component Name 2 and its driver
// binding, which never starts: the driver's work is done at load.
#include "drivers/chassiscensus/chassiscensus.h"
#include "support/driver_model.h"
#include "support/scoped.h"
#include "support/string.h"

namespace chassiscensus {

constinit EFI_HANDLE gImageHandle = nullptr;
constinit KWTP_PROTOCOL* gKwtp = nullptr;

constinit EFI_DRIVER_BINDING_PROTOCOL gBinding = {chassiscensusBindingUnsupported,
                                                  chassiscensusBindingUnsupported,
                                                  chassiscensusBindingStopUnsupported,
                                                  kBindingVersion,
                                                  nullptr,
                                                  nullptr};

constinit EFI_COMPONENT_NAME2_PROTOCOL gComponentName2 = {chassiscensusGetDriverName,
                                                          chassiscensusGetControllerName, "en-US"};

namespace {

constexpr CHAR16 kDriverName[] = u"Norv chassiscensus Driver";
constexpr UINTN kDriverNameBufferSize = 60;  // bytes
static_assert(sizeof(kDriverName) <= kDriverNameBufferSize);

}  // namespace

// The driver binds to nothing: EFI_UNSUPPORTED (Supported and Start).
EFI_STATUS EFIAPI chassiscensusBindingUnsupported(EFI_DRIVER_BINDING_PROTOCOL* This,
                                                  EFI_HANDLE Controller,
                                                  EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  (void)This;
  (void)Controller;
  (void)RemainingDevicePath;
  return EFI_UNSUPPORTED;
}

// Stop: EFI_UNSUPPORTED.
EFI_STATUS EFIAPI chassiscensusBindingStopUnsupported(EFI_DRIVER_BINDING_PROTOCOL* This,
                                                      EFI_HANDLE Controller, UINTN NumberOfChildren,
                                                      EFI_HANDLE* ChildHandleBuffer) {
  (void)This;
  (void)Controller;
  (void)NumberOfChildren;
  (void)ChildHandleBuffer;
  return EFI_UNSUPPORTED;
}

// A new 60-byte pool buffer holding L"Norv chassiscensus Driver", whatever
// the language. EFI_INVALID_PARAMETER: a NULL argument;
// EFI_OUT_OF_RESOURCES: no memory for it.
EFI_STATUS EFIAPI chassiscensusGetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This,
                                             const CHAR8* Language, CHAR16** DriverName) {
  if (This == nullptr || Language == nullptr || DriverName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return NewDriverName(kDriverName, sizeof kDriverName, kDriverNameBufferSize, DriverName);
}

// A new pool copy of the instance's name when ControllerHandle is one of the
// driver's fans or power supplies. *ControllerName is NULL otherwise.
// EFI_INVALID_PARAMETER: ControllerName NULL; EFI_UNSUPPORTED: not an
// instance of the driver; EFI_OUT_OF_RESOURCES: no memory for the copy.
EFI_STATUS EFIAPI chassiscensusGetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This,
                                                 EFI_HANDLE ControllerHandle,
                                                 EFI_HANDLE ChildHandle, const CHAR8* Language,
                                                 CHAR16** ControllerName) {
  (void)This;
  (void)ChildHandle;
  (void)Language;
  if (ControllerName == nullptr) return EFI_INVALID_PARAMETER;
  *ControllerName = nullptr;
  CHASSIS_COMPONENT_RECORD* Record = nullptr;
  if (ControllerHandle == nullptr || EFI_ERROR(HandleProtocol(ControllerHandle, &Record)) ||
      Record->Signature != kRecordSignature) {
    return EFI_UNSUPPORTED;
  }
  CHAR16* Copy = StrDup(Record->Key.Name);
  if (Copy == nullptr) return EFI_OUT_OF_RESOURCES;
  *ControllerName = Copy;
  return EFI_SUCCESS;
}

// Takes every fan and power supply away (closing the driver's open and
// uninstalling its four interfaces, then freeing them), then, when
// ImageHandle is not NULL, the binding and name. An instance someone still
// holds keeps the driver loaded: that uninstall's status. Otherwise the
// status of uninstalling the binding and name (ImageHandle NULL: that of the
// instance search, EFI_NOT_FOUND when there were none).
EFI_STATUS EFIAPI chassiscensusUnload(EFI_HANDLE ImageHandle) {
  EFI_STATUS Status = RemoveAllInstances();
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return Status;
  if (ImageHandle == nullptr) return Status;
  return UninstallDriverModel(ImageHandle, &gBinding, &gComponentName2);
}

}  // namespace chassiscensus

using namespace chassiscensus;

// Installs the binding and name, locates the transport (without it the
// driver does not load: EFI_NOT_FOUND), discovers and publishes the fans
// and power supplies (whatever discovery's status), and sets Unload. A
// failure of the install, the locate or the Unload step is returned with
// everything undone.
extern "C" EFI_STATUS EFIAPI chassiscensusInitialize(EFI_HANDLE ImageHandle,
                                                     EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  // Host tests load the image many times in one process: start afresh.
  gImageHandle = ImageHandle;
  gKwtp = nullptr;
  gBinding = {chassiscensusBindingUnsupported,
              chassiscensusBindingUnsupported,
              chassiscensusBindingStopUnsupported,
              kBindingVersion,
              ImageHandle,
              ImageHandle};
  gComponentName2 = {chassiscensusGetDriverName, chassiscensusGetControllerName, "en-US"};

  EFI_STATUS Status = InstallDriverModel(ImageHandle, &gBinding, &gComponentName2);
  if (EFI_ERROR(Status)) return Status;
  Status = LocateProtocol(&gKwtp);
  if (EFI_ERROR(Status)) {
    UninstallDriverModel(ImageHandle, &gBinding, &gComponentName2);
    return Status;
  }
  EnumerateFansAndPsus();
  Status = SetImageUnload(ImageHandle, chassiscensusUnload);
  if (EFI_ERROR(Status)) {
    // No Unload could take the instances away later: take them now.
    RemoveAllInstances();
    UninstallDriverModel(ImageHandle, &gBinding, &gComponentName2);
    return Status;
  }
  return EFI_SUCCESS;
}
