#include "support/file_info.h"

namespace {

// Reads after the probe while the record keeps growing between them.
constexpr UINTN kFileInfoReads = 3;

}  // namespace

EFI_STATUS ReadFileInfo(EFI_FILE_PROTOCOL* File, PoolPtr<EFI_FILE_INFO>& Info, UINTN* BlockSize,
                        BOOLEAN* NoMemory) {
  Info.Reset();
  if (BlockSize != nullptr) *BlockSize = 0;
  if (NoMemory != nullptr) *NoMemory = FALSE;
  UINTN Size = 0;
  EFI_STATUS Status = File->GetInfo(File, &gEfiFileInfoGuid, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  if (Size < SIZE_OF_EFI_FILE_INFO) return EFI_DEVICE_ERROR;
  for (UINTN Read = 0; Read < kFileInfoReads; ++Read) {
    Info.Reset(static_cast<EFI_FILE_INFO*>(AllocateZeroPool(Size)));
    if (!Info) {
      if (NoMemory != nullptr) *NoMemory = TRUE;
      return EFI_OUT_OF_RESOURCES;
    }
    const UINTN Block = Size;
    Status = File->GetInfo(File, &gEfiFileInfoGuid, &Size, Info.Get());
    if (!EFI_ERROR(Status)) {
      if (BlockSize != nullptr) *BlockSize = Block;
      return EFI_SUCCESS;
    }
    // A record that grew since it was measured (a longer name) is read
    // again at its new size; a volume that asks for no more than it had is
    // not believed.
    if (Status != EFI_BUFFER_TOO_SMALL || Size <= Block) break;
  }
  Info.Reset();
  return Status;
}
