// The firmware environment of the running image: system table, boot services
// and runtime services. Every image's entry point calls InitializeLib first.
#pragma once

#include "uefi/uefi.h"

extern EFI_SYSTEM_TABLE* gST;
extern EFI_BOOT_SERVICES* gBS;
extern EFI_RUNTIME_SERVICES* gRT;

// Keeps the tables of SystemTable for the support routines.
void InitializeLib(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// The VendorTable of SystemTable's first configuration-table entry that has
// Guid and a table; NULL when none has (or SystemTable or its array is NULL).
VOID* FindConfigurationTable(const EFI_SYSTEM_TABLE* SystemTable, const EFI_GUID& Guid);
