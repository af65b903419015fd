/*
 * Keeps the image's system, boot-services and runtime-services tables in globals that the support
 * routines read, and searches the configuration table by GUID.
 */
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

VOID* FindConfigurationTable(const EFI_SYSTEM_TABLE* SystemTable, const EFI_GUID& Guid) {
  if (SystemTable == nullptr || SystemTable->ConfigurationTable == nullptr) return nullptr;
  for (UINTN I = 0; I < SystemTable->NumberOfTableEntries; ++I) {
    const EFI_CONFIGURATION_TABLE& Entry = SystemTable->ConfigurationTable[I];
    // A matching entry with a NULL table is passed over and the scan goes on.
    if (Entry.VendorGuid == Guid && Entry.VendorTable != nullptr) return Entry.VendorTable;
  }
  return nullptr;
}
