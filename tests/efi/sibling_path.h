// Test-only probes: the device path of a file beside the probe's own image,
// for LoadImage of the driver under test.
#pragma once

#include "support/efi_lib.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/string.h"
#include "uefi/protocol/loaded_image.h"

namespace efiprobe {

// The size of Path without its end node.
inline UINTN PathSize(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  UINTN Size = 0;
  const auto* Node = reinterpret_cast<const UINT8*>(Path);
  while (Node[Size] != END_DEVICE_PATH_TYPE) {
    UINTN Length = UINTN(Node[Size + 2] | (Node[Size + 3] << 8));
    if (Length < 4) break;
    Size += Length;
  }
  return Size;
}

// The device path of FileName on the volume the probe was loaded from.
inline EFI_STATUS SiblingPath(EFI_HANDLE ImageHandle, const CHAR16* FileName,
                              PoolPtr<EFI_DEVICE_PATH_PROTOCOL>& Out) {
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid,
                                          reinterpret_cast<VOID**>(&Loaded));
  if (EFI_ERROR(Status)) return Status;
  // The simulated shell starts a registered image without a volume: the
  // file name alone then names the driver.
  EFI_DEVICE_PATH_PROTOCOL* Volume = nullptr;
  UINTN Prefix = 0;
  if (Loaded->DeviceHandle != nullptr &&
      !EFI_ERROR(gBS->HandleProtocol(Loaded->DeviceHandle, &gEfiDevicePathProtocolGuid,
                                     reinterpret_cast<VOID**>(&Volume)))) {
    Prefix = PathSize(Volume);
  }
  UINTN NameSize = StrSize(FileName);
  UINTN NodeSize = 4 + NameSize;
  auto* Path = static_cast<UINT8*>(AllocateZeroPool(Prefix + NodeSize + 4));
  if (Path == nullptr) return EFI_OUT_OF_RESOURCES;
  CopyMem(Path, Volume, Prefix);
  UINT8* Node = Path + Prefix;
  Node[0] = MEDIA_DEVICE_PATH;
  Node[1] = MEDIA_FILEPATH_DP;
  Node[2] = UINT8(NodeSize);
  Node[3] = UINT8(NodeSize >> 8);
  CopyMem(Node + 4, FileName, NameSize);
  UINT8* End = Node + NodeSize;
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = 4;
  Out.Reset(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path));
  return EFI_SUCCESS;
}

}  // namespace efiprobe
