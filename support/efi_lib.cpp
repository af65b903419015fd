#include "support/efi_lib.h"

constinit EFI_SYSTEM_TABLE* gST = nullptr;
constinit EFI_BOOT_SERVICES* gBS = nullptr;
constinit EFI_RUNTIME_SERVICES* gRT = nullptr;

void InitializeLib(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  (void)ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
}
