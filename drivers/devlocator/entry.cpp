// devlocator's entry point, Unload and Component Name 2.
#include "drivers/devlocator/devlocator.h"
#include "support/driver_model.h"

namespace devlocator {

constinit TablePublisher gPublisher = {&gDeviceLocationProtocolGuid, nullptr};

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

}  // namespace

// Returns a new zeroed 60-byte pool buffer holding L"devlocator Driver" for
// every language (the caller frees it). EFI_INVALID_PARAMETER: a NULL
// argument; EFI_OUT_OF_RESOURCES: no memory for the buffer.
EFI_STATUS EFIAPI devlocatorGetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language,
                                          CHAR16** DriverName) {
  if (This == nullptr || Language == nullptr || DriverName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return NewDriverName(kDriverName, sizeof kDriverName, kAnswerBufferSize, DriverName);
}

// The driver names no controller: *ControllerName = NULL, EFI_UNSUPPORTED.
EFI_STATUS EFIAPI devlocatorGetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This,
                                              EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                              const CHAR8* Language, CHAR16** ControllerName) {
  (void)This;
  (void)ControllerHandle;
  (void)ChildHandle;
  (void)Language;
  return NoControllerName(ControllerName);
}

// The publisher's Unload: TablePublisher::Unload in support/table_publisher.h
// says when the driver stays loaded and what it answers.
EFI_STATUS EFIAPI devlocatorUnload(EFI_HANDLE ImageHandle) {
  return gPublisher.Unload(ImageHandle, &gBinding, &gComponentName2);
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
  gPublisher.Reset();
  gBinding = {devlocatorBindingSupported,
              devlocatorBindingStart,
              devlocatorBindingStop,
              kBindingVersion,
              ImageHandle,
              ImageHandle};
  gComponentName2 = {devlocatorGetDriverName, devlocatorGetControllerName, "en-US"};

  return InstallDriverImage(ImageHandle, &gBinding, &gComponentName2, devlocatorUnload);
}
