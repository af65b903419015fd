// tolvaprobe: a test-only driver for real firmware that publishes
// TOLVA_ACCESS_TABLE in the configuration table, so jobvault can load in
// QEMU + OVMF. Its OpenTolvaVolume answers the label "TOL001" (compared
// without regard to case) with the Simple File System of the volume the
// driver itself was loaded from, and EFI_NOT_FOUND for any other label.
#include "support/efi_lib.h"
#include "support/print.h"
#include "support/string.h"
#include "tolva_access.h"

namespace {

constinit EFI_HANDLE gVolume = nullptr;
constinit TOLVA_ACCESS_TABLE gTable = {};

EFI_STATUS EFIAPI OpenTolvaVolume(const CHAR16* Label, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL** FileSystem,
                                  VOID* Reserved, BOOLEAN Flag) {
  (void)Reserved;
  (void)Flag;
  if (Label == nullptr || FileSystem == nullptr) return EFI_INVALID_PARAMETER;
  *FileSystem = nullptr;
  if (StriCmp(Label, u"TOL001") != 0) return EFI_NOT_FOUND;
  return gBS->HandleProtocol(gVolume, &gEfiSimpleFileSystemProtocolGuid,
                             reinterpret_cast<VOID**>(FileSystem));
}

}  // namespace

extern "C" EFI_STATUS EFIAPI tolvaprobeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid,
                                          reinterpret_cast<VOID**>(&Loaded));
  if (EFI_ERROR(Status)) return Status;
  gVolume = Loaded->DeviceHandle;
  gTable.OpenTolvaVolume = OpenTolvaVolume;
  Status = gBS->InstallConfigurationTable(&gTolvaAccessTableGuid, &gTable);
  Print(u"tolvaprobe: TOL001 is the boot volume - %r\n", Status);
  return Status;
}
