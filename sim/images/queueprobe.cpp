// queueprobe.efi: the job queue, journal access and debug service test tool.
#include "sim/images.h"
#include "uefi/uefi.h"

extern "C" EFI_STATUS EFIAPI queueprobeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace {
sim::ImageRegistrar Registration("queueprobe.efi", queueprobeEntry, sim::ImageKind::Application);
}
