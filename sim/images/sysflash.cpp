// sysflash.efi: the system-firmware update tool, loadable by file name.
#include "sim/images.h"
#include "uefi/uefi.h"

extern "C" EFI_STATUS EFIAPI sysflashEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace {
sim::ImageRegistrar Registration("sysflash.efi", sysflashEntry, sim::ImageKind::Application);
}
