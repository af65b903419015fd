// locprobe.efi: the device-location test application (tests/efi/locprobe),
// loadable by file name so a scenario can query devlocator.
#include "sim/images.h"
#include "uefi/uefi.h"

extern "C" EFI_STATUS EFIAPI locprobeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace {
sim::ImageRegistrar Registration("locprobe.efi", locprobeMain, sim::ImageKind::Application);
}
