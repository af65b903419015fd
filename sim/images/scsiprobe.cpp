// scsiprobe.efi: the diskcensus test application (tests/efi/scsiprobe),
// loadable by file name so a scenario runs what OVMF runs.
#include "sim/images.h"
#include "uefi/uefi.h"

extern "C" EFI_STATUS EFIAPI scsiprobeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace {
sim::ImageRegistrar Registration("scsiprobe.efi", scsiprobeMain, sim::ImageKind::Application);
}
