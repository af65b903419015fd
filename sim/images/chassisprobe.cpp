// chassisprobe.efi: the chassiscensus test application (tests/efi/chassisprobe),
// loadable by file name so the host tests run what OVMF runs.
#include "sim/images.h"
#include "uefi/uefi.h"

extern "C" EFI_STATUS EFIAPI chassisprobeMain(EFI_HANDLE ImageHandle,
                                              EFI_SYSTEM_TABLE* SystemTable);

namespace {
sim::ImageRegistrar Registration("chassisprobe.efi", chassisprobeMain, sim::ImageKind::Application);
}
