// packprobe.efi: the compression test tool.
#include "sim/images.h"
#include "uefi/uefi.h"

// C linkage lets the registration below name the tool's entry point.
extern "C" EFI_STATUS EFIAPI packprobeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace {
// As an application, StartImage unloads it once its entry point returns.
sim::ImageRegistrar Registration("packprobe.efi", packprobeEntry, sim::ImageKind::Application);
}
