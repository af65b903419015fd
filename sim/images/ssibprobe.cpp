// ssibprobe.efi: the test application that drives the job queue's protocol
// from a scenario script (tests/efi/ssibprobe/main.cpp).
#include "sim/images.h"
#include "uefi/uefi.h"

extern "C" EFI_STATUS EFIAPI ssibprobeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace {
sim::ImageRegistrar Registration("ssibprobe.efi", ssibprobeMain, sim::ImageKind::Application);
}
