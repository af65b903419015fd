// scsiprobe: a test application for diskcensus in real firmware.
//
// For every handle with EFI_SCSI_IO_PROTOCOL, in handle order, it prints the
// device type and the name diskcensus's Component Name 2 gives the device
// ("scsiprobe: device 0 type 0 name TESSEL SX-9120 A100"). diskcensus's
// Component Name 2 is the one whose driver name is "diskcensus Driver". The
// last line is "scsiprobe: OK", or "scsiprobe: FAILED <step> <status>" and
// the image returns that status.
#include "support/efi_lib.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"
#include "uefi/protocol/scsi_io.h"

namespace scsiprobe {
namespace {

EFI_STATUS Failed(const CHAR16* Step, EFI_STATUS Status) {
  Print(u"scsiprobe: FAILED %s %r\n", Step, Status);
  return Status;
}

// diskcensus's Component Name 2, or NULL. The names other drivers give
// belong to them and are not freed; diskcensus's is a pool string the caller
// owns.
EFI_COMPONENT_NAME2_PROTOCOL* FindDiskcensusNames() {
  HandleBuffer Handles;
  if (EFI_ERROR(HandleBuffer::Locate(ByProtocol, &gEfiComponentName2ProtocolGuid, Handles))) {
    return nullptr;
  }
  for (EFI_HANDLE Handle : Handles) {
    EFI_COMPONENT_NAME2_PROTOCOL* Names = nullptr;
    if (EFI_ERROR(HandleProtocol(Handle, &Names)) || Names == nullptr) continue;
    CHAR16* Name = nullptr;
    if (EFI_ERROR(Names->GetDriverName(Names, "en-US", &Name)) || Name == nullptr) continue;
    if (StrCmp(Name, u"diskcensus Driver") == 0) {
      gBS->FreePool(Name);
      return Names;
    }
  }
  return nullptr;
}

EFI_STATUS Run() {
  EFI_COMPONENT_NAME2_PROTOCOL* Names = FindDiskcensusNames();
  if (Names == nullptr) return Failed(u"diskcensus-names", EFI_NOT_FOUND);
  HandleBuffer Devices;
  EFI_STATUS Status = HandleBuffer::Locate(ByProtocol, &gEfiScsiIoProtocolGuid, Devices);
  if (EFI_ERROR(Status)) return Failed(u"scsi-devices", Status);
  UINTN Index = 0;
  for (EFI_HANDLE Device : Devices) {
    EFI_SCSI_IO_PROTOCOL* ScsiIo = nullptr;
    UINT8 Type = 0xFF;
    if (!EFI_ERROR(HandleProtocol(Device, &ScsiIo)) && ScsiIo != nullptr) {
      ScsiIo->GetDeviceType(ScsiIo, &Type);
    }
    CHAR16* Name = nullptr;
    Status = Names->GetControllerName(Names, Device, nullptr, "en-US", &Name);
    if (EFI_ERROR(Status)) {
      Print(u"scsiprobe: device %u type %u no name (%r)\n", UINT32(Index), UINT32(Type), Status);
    } else {
      Print(u"scsiprobe: device %u type %u name %s\n", UINT32(Index), UINT32(Type), Name);
      gBS->FreePool(Name);
    }
    ++Index;
  }
  Print(u"scsiprobe: OK\n");
  return EFI_SUCCESS;
}

}  // namespace
}  // namespace scsiprobe

extern "C" EFI_STATUS EFIAPI scsiprobeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  return scsiprobe::Run();
}
