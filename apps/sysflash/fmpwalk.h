// Steps the update flow and the post-update validation share: the run
// record's start and end, the component id, the "TOL022" mount and the walk
// of the firmware-management handles for the system-firmware image.
#pragma once

#include "apps/sysflash/flowsteps.h"
#include "apps/sysflash/sysflash.h"
#include "uefi/protocol/firmware_management.h"

namespace sysflash {

// The image type of the system firmware.
inline constexpr EFI_GUID kSystemFirmwareImageType = {
    0xB1FF281A, 0x918F, 0x4603, {0xB8, 0xD2, 0x12, 0x5E, 0x02, 0x29, 0x9D, 0x50}};

using flowsteps::ImageInfoHeader;
using flowsteps::kImageInfoRoom;

// The messages of the walk, which differ between the flows.
struct FmpWalkTexts {
  const CHAR8* LocateFailed;  // LocateHandleBuffer failed (error code 3058)
  const CHAR8* NoInterface;   // a handle without the interface (3058, next handle)
  const CHAR8* GetImageInfoFailed;
  BOOLEAN PrintPackageVersion;  // "Package Version (Int) ..." after each GetImageInfo
};

// The first descriptor of Info (Size bytes filled) whose ImageTypeId is the
// system firmware's, stepping DescriptorSize bytes at a time. NULL when none
// is, when DescriptorSize is 0 or too small to hold the type, or when a
// descriptor would lie beyond Size.
const EFI_FIRMWARE_IMAGE_DESCRIPTOR* FindSystemFirmwareDescriptor(const UINT8* Info, UINTN Size,
                                                                  const ImageInfoHeader& Header);

// Walks the firmware-management handles in order until one reports the
// system-firmware image: its handle and ImageIndex, and (VersionName not
// NULL) a pool copy of the descriptor's VersionName (NULL when it has none).
// EFI_SUCCESS with *Selected NULL: no handle does. LocateHandleBuffer's or GetImageInfo's
// error; EFI_OUT_OF_RESOURCES. The image-info block is allocated per handle.
EFI_STATUS FindSystemFirmwareHandle(const FmpWalkTexts& Texts, EFI_HANDLE* Selected,
                                    UINT8* ImageIndex, CHAR16** VersionName);

// Frees what gRun holds and clears it.
VOID ReleaseRun();

// gRun.UsedWrapper and gRun.ComponentId from gRun.Config. WRAPPER_ERROR
// after Missing when there is no plain component id; EFI_OUT_OF_RESOURCES
// after NoMemory.
EFI_STATUS TakeComponentId(const CHAR8* Missing, const CHAR8* NoMemory);

// Finds or mounts "TOL022" and keeps its file-system name in gRun.FsName
// (gRun.MountedHere when this run mounted it). A failed mount prints
// MountFailed (when not NULL) and answers WRAPPER_ERROR or, without
// MountFailureIsWrapperError, the mount's status; another error of the
// look-up prints OtherError, leaves ERR_TOLVA_MOUNT and answers it; a
// mount without a file-system name is a failure (WRAPPER_ERROR).
EFI_STATUS MountPackagePartition(const CHAR8* MountFailed, const CHAR8* OtherError,
                                 BOOLEAN MountFailureIsWrapperError);

}  // namespace sysflash
