/*
 * Pool memory through the boot services: every block is EfiBootServicesData, the zero and copy
 * variants fill a block only when one was had, and FreePool ignores NULL.
 */
#include "support/pool.h"

VOID* AllocatePool(UINTN Size) {
  VOID* Buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &Buffer))) return nullptr;
  return Buffer;
}

VOID* AllocateZeroPool(UINTN Size) {
  VOID* Buffer = AllocatePool(Size);
  if (Buffer != nullptr) ZeroMem(Buffer, Size);
  return Buffer;
}

VOID* AllocateCopyPool(UINTN Size, const VOID* Source) {
  VOID* Buffer = AllocatePool(Size);
  if (Buffer != nullptr) CopyMem(Buffer, Source, Size);
  return Buffer;
}

VOID FreePool(VOID* Buffer) {
  if (Buffer != nullptr) gBS->FreePool(Buffer);
}
