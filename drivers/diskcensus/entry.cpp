// diskcensus's entry point and Component Name 2.
#include "drivers/diskcensus/diskcensus.h"
#include "support/driver_model.h"
#include "support/efi_lib.h"
#include "support/pool.h"
#include "support/scoped.h"

namespace diskcensus {

constinit EFI_DRIVER_BINDING_PROTOCOL gBinding = {diskcensusBindingSupported,
                                                  diskcensusBindingStart,
                                                  diskcensusBindingStop,
                                                  0x10,
                                                  nullptr,
                                                  nullptr};

constinit EFI_COMPONENT_NAME2_PROTOCOL gComponentName2 = {diskcensusGetDriverName,
                                                          diskcensusGetControllerName, "en-US"};

namespace {

constexpr CHAR16 kDriverName[] = u"diskcensus Driver";
constexpr UINTN kDriverNameBufferSize = 52;  // bytes
static_assert(sizeof(kDriverName) <= kDriverNameBufferSize);

}  // namespace

}  // namespace diskcensus

// Installs the binding and Component Name 2 on the image handle; that
// status. The driver sets no Unload routine.
extern "C" EFI_STATUS EFIAPI diskcensusInitialize(EFI_HANDLE ImageHandle,
                                                  EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  return InstallDriverModel(ImageHandle, &diskcensus::gBinding, &diskcensus::gComponentName2);
}

// A new 52-byte pool buffer holding L"diskcensus Driver", whatever the
// language (the caller frees it). EFI_INVALID_PARAMETER: a NULL argument;
// EFI_OUT_OF_RESOURCES: no memory for it.
EFI_STATUS EFIAPI diskcensusGetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language,
                                          CHAR16** DriverName) {
  if (This == nullptr || Language == nullptr || DriverName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return NewDriverName(diskcensus::kDriverName, sizeof diskcensus::kDriverName,
                       diskcensus::kDriverNameBufferSize, DriverName);
}

// The disk's vendor, product and revision as a new pool string (the caller
// frees it); Language and ChildHandle are not looked at.
// EFI_INVALID_PARAMETER: ControllerName NULL. EFI_UNSUPPORTED: no SCSI I/O on
// Controller, or its standard inquiry fails. EFI_OUT_OF_RESOURCES: no memory.
EFI_STATUS EFIAPI diskcensusGetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This,
                                              EFI_HANDLE Controller, EFI_HANDLE ChildHandle,
                                              const CHAR8* Language, CHAR16** ControllerName) {
  (void)This;
  (void)ChildHandle;
  (void)Language;
  if (ControllerName == nullptr) return EFI_INVALID_PARAMETER;
  EFI_SCSI_IO_PROTOCOL* ScsiIo = nullptr;
  if (EFI_ERROR(HandleProtocol(Controller, &ScsiIo)) || ScsiIo == nullptr) return EFI_UNSUPPORTED;
  UINT8 Data[diskcensus::kStandardNameBytes] = {};
  UINT8 Sense[diskcensus::kNameSenseBytes] = {};
  if (EFI_ERROR(diskcensus::ScsiStandardInquiry(ScsiIo, Data, sizeof Data, Sense, sizeof Sense))) {
    return EFI_UNSUPPORTED;
  }
  CHAR16* Name = AllocateZeroArray<CHAR16>(diskcensus::kControllerNameChars);
  if (Name == nullptr) return EFI_OUT_OF_RESOURCES;
  diskcensus::BuildControllerName(Data, Name);
  *ControllerName = Name;
  return EFI_SUCCESS;
}
