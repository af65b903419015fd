// shellprobe: the controller access library's shell calls on the shell it
// runs in. Prints which shell protocol the start-up found, each volume's
// label, the names the UEFI Shell gives it and the library's file-system
// name, the statuses of command lines run through ExecuteShellEnv2Command,
// UpdatePartitionTableMap and MapVolumeLabel of the first volume's label.
// Ends with "shellprobe: OK" and status 0, or a failure line and status 1.
#include "lib/ctlaccess/volume_map.h"
#include "support/efi_lib.h"
#include "support/pool.h"
#include "support/scoped.h"
#include "support/toolkit/startup.h"
#include "support/toolkit/stdio.h"

namespace shellprobe {

using namespace toolkit;

namespace {

constinit EFI_HANDLE gProbeImage = nullptr;

int Fail(const char* What) {
  printf("shellprobe: %s failed\n", What);
  return 1;
}

}  // namespace

int main(int, CHAR16**) {
  InitializeVolumeLib(gProbeImage, gST);
  EFI_STATUS Status = InitShellEnvironment2(gProbeImage, gST);
  printf("shellprobe: start-up 0x%X, older environment %d, UEFI Shell %d\n", UINT32(Status),
         gShellEnvironment2Found ? 1 : 0, gUefiShell != nullptr ? 1 : 0);

  HandleBuffer Volumes;
  if (EFI_ERROR(HandleBuffer::Locate(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, Volumes))) {
    return Fail("finding volumes");
  }
  CHAR16 FirstLabel[kVolumeLabelChars] = {};
  for (EFI_HANDLE Handle : Volumes) {
    VOID* Path = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, &Path))) continue;
    auto* Volume = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path);
    CHAR16 Label[kVolumeLabelChars] = {};
    GetVolumeLabel(Volume, Label);
    const CHAR16* Names = nullptr;
    if (gUefiShell != nullptr) {
      EFI_DEVICE_PATH_PROTOCOL* Rest = Volume;
      Names = gUefiShell->GetMapFromDevicePath(&Rest);
    }
    PoolPtr<CHAR16> FsName(GetVolumeFsName(Volume));
    printf("shellprobe: volume [%ls], the shell's names [%ls], file-system name [%ls]\n", Label,
           Names != nullptr ? Names : u"(none)", FsName ? FsName.Get() : u"(none)");
    if (FirstLabel[0] == 0) {
      for (UINTN I = 0; I < kVolumeLabelChars; ++I) FirstLabel[I] = Label[I];
    }
  }

  printf("shellprobe: map -u 0x%X\n", UINT32(ExecuteShellEnv2Command(u"map -u")));
  printf("shellprobe: echo 0x%X\n", UINT32(ExecuteShellEnv2Command(u"echo shellprobe-echo")));
  printf("shellprobe: map -d nosuch: 0x%X\n", UINT32(ExecuteShellEnv2Command(u"map -d nosuch:")));
  UpdatePartitionTableMap();
  printf("shellprobe: UpdatePartitionTableMap done\n");

  CHAR16 MapName[20] = {};
  MapVolumeLabel(FirstLabel, MapName, 20);
  printf("shellprobe: MapVolumeLabel [%ls] gave [%ls]\n", FirstLabel, MapName);
  printf("shellprobe: OK\n");
  return 0;
}

}  // namespace shellprobe

extern "C" EFI_STATUS EFIAPI ShellProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  shellprobe::gProbeImage = ImageHandle;
  return toolkit::ToolkitMain(ImageHandle, SystemTable, shellprobe::main);
}
