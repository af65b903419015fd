// tracetune.efi: the debug level and target editor.
#include "sim/images.h"
#include "uefi/uefi.h"

extern "C" EFI_STATUS EFIAPI tracetuneEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace {
sim::ImageRegistrar Registration("tracetune.efi", tracetuneEntry, sim::ImageKind::Application);
}
