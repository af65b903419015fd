// jobvault's entry point, Unload and Component Name 2.
#include "drivers/formbridge/tolvafile/tolva_file.h"
#include "drivers/jobvault/jobvault.h"
#include "support/driver_model.h"
#include "support/scoped.h"

namespace jobvault {

constinit DriverState gState = {};

constinit EFI_DRIVER_BINDING_PROTOCOL gBinding = {
    jobvaultBindingSupported, jobvaultBindingStart, jobvaultBindingStop, 0x10, nullptr, nullptr};
constinit EFI_COMPONENT_NAME2_PROTOCOL gComponentName2 = {jobvaultGetDriverName,
                                                          jobvaultGetControllerName, "en-US"};

namespace {

constexpr CHAR16 kDriverName[] = u"Norv jobvault Driver";
constexpr UINTN kDriverNameBytes = 60;
static_assert(sizeof(kDriverName) <= kDriverNameBytes);

}  // namespace

// A new 60-byte pool block holding "Norv jobvault Driver" for every
// language (the caller frees it). EFI_INVALID_PARAMETER: DriverName NULL;
// EFI_OUT_OF_RESOURCES: no memory.
EFI_STATUS EFIAPI jobvaultGetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language,
                                        CHAR16** DriverName) {
  (void)This;
  (void)Language;
  if (DriverName == nullptr) return EFI_INVALID_PARAMETER;
  return NewDriverName(kDriverName, sizeof kDriverName, kDriverNameBytes, DriverName);
}

// The driver names no controller: *ControllerName = NULL, EFI_UNSUPPORTED.
EFI_STATUS EFIAPI jobvaultGetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This,
                                            EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                            const CHAR8* Language, CHAR16** ControllerName) {
  (void)This;
  (void)ControllerHandle;
  (void)ChildHandle;
  (void)Language;
  return NoControllerName(ControllerName);
}

// Removes the protocol, then the driver.
// EFI_ACCESS_DENIED: a job file is open with jobs not yet flushed (they
// would be lost); nothing changes. Otherwise the status of the uninstall of
// the table (the table stays intact and installed when it fails), or of the
// binding and name. The table is cleared and freed once it is uninstalled.
EFI_STATUS EFIAPI jobvaultUnload(EFI_HANDLE ImageHandle) {
  if (gState.FileOpened && AnyRecords()) return EFI_ACCESS_DENIED;
  if (gState.Table != nullptr) {
    EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(
        gState.TableHandle, &gZynSsibProtocolGuid, gState.Table, static_cast<VOID*>(nullptr));
    if (EFI_ERROR(Status)) return Status;
    // A caller that kept the pointer finds no members.
    ZeroMem(gState.Table, sizeof(ZYN_SSIB_PROTOCOL));
    FreePool(gState.Table);
    gState.Table = nullptr;
    gBS->DisconnectController(gState.TableHandle, ImageHandle, nullptr);
    gState.TableHandle = nullptr;
  }
  EFI_STATUS Status = UninstallDriverModel(ImageHandle, &gBinding, &gComponentName2);
  if (EFI_ERROR(Status)) return Status;
  Free_SSIB_PriQ_Buffers();
  gState.FileOpened = FALSE;
  gState.Files.SetTraceHook(nullptr);
  gState.Files.SetAccessTable(nullptr);
  return EFI_SUCCESS;
}

}  // namespace jobvault

using namespace jobvault;

// Finds TOLVA_ACCESS_TABLE first (EFI_NOT_FOUND: the driver does not load,
// and nothing is left installed), then installs the driver binding and
// Component Name 2 on the image handle and sets the image's Unload.
extern "C" EFI_STATUS EFIAPI jobvaultInitialize(EFI_HANDLE ImageHandle,
                                                EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  // Host tests load the image many times in one process: start afresh.
  gState = {};
  gState.ImageHandle = ImageHandle;
  TOLVA_ACCESS_TABLE* Access = nullptr;
  EFI_STATUS Status = tolva::FindAccessTable(SystemTable, &Access);
  if (EFI_ERROR(Status)) return EFI_NOT_FOUND;
  gBinding = {jobvaultBindingSupported,
              jobvaultBindingStart,
              jobvaultBindingStop,
              0x10,
              ImageHandle,
              ImageHandle};
  gComponentName2 = {jobvaultGetDriverName, jobvaultGetControllerName, "en-US"};
  Status = InstallDriverImage(ImageHandle, &gBinding, &gComponentName2, jobvaultUnload);
  if (EFI_ERROR(Status)) return Status;
  gState.Files.SetAccessTable(Access);
  gState.Files.SetTraceHook(TraceFileRoutine);
  return EFI_SUCCESS;
}
