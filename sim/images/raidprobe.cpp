// raidprobe.efi: the arraykeeper test application (tests/efi/raidprobe),
// loadable by file name so the host tests run what OVMF runs.
#include "sim/images.h"
#include "uefi/uefi.h"

extern "C" EFI_STATUS EFIAPI raidprobeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace {
sim::ImageRegistrar Registration("raidprobe.efi", raidprobeMain, sim::ImageKind::Application);
}
