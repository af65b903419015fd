#include "support/file_info.h"

EFI_STATUS ReadFileInfo(EFI_FILE_PROTOCOL* File, PoolPtr<EFI_FILE_INFO>& Info, UINTN* BlockSize) {
  Info.Reset();
  if (BlockSize != nullptr) *BlockSize = 0;
  UINTN Size = 0;
  EFI_STATUS Status = File->GetInfo(File, &gEfiFileInfoGuid, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  if (Size < SIZE_OF_EFI_FILE_INFO) return EFI_DEVICE_ERROR;
  Info.Reset(static_cast<EFI_FILE_INFO*>(AllocateZeroPool(Size)));
  if (!Info) return EFI_OUT_OF_RESOURCES;
  const UINTN Block = Size;
  Status = File->GetInfo(File, &gEfiFileInfoGuid, &Size, Info.Get());
  if (EFI_ERROR(Status)) {
    Info.Reset();
    return Status;
  }
  if (BlockSize != nullptr) *BlockSize = Block;
  return EFI_SUCCESS;
}
