// vaultlift.efi: the managed-storage upgrade report tool, loadable by file name.
#include "sim/images.h"
#include "uefi/uefi.h"

extern "C" EFI_STATUS EFIAPI vaultliftEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace {
sim::ImageRegistrar Registration("vaultlift.efi", vaultliftEntry, sim::ImageKind::Application);
}
