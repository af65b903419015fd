// arrayflash.efi: the RAID-controller firmware update tool, loadable by file name.
#include "sim/images.h"
#include "uefi/uefi.h"

extern "C" EFI_STATUS EFIAPI arrayflashEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace {
sim::ImageRegistrar Registration("arrayflash.efi", arrayflashEntry, sim::ImageKind::Application);
}
