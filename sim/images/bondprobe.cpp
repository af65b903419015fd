// bondprobe.efi: the bond query tool, loadable by file name.
#include "sim/images.h"
#include "uefi/uefi.h"

extern "C" EFI_STATUS EFIAPI bondprobeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace {
sim::ImageRegistrar Registration("bondprobe.efi", bondprobeEntry, sim::ImageKind::Application);
}
