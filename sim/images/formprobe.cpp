// formprobe.efi: the HII converter test tool.
#include "sim/images.h"
#include "uefi/uefi.h"

extern "C" EFI_STATUS EFIAPI formprobeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace {
sim::ImageRegistrar Registration("formprobe.efi", formprobeEntry, sim::ImageKind::Application);
}
