// diskcensus's driver binding: it looks at every SCSI disk and takes none.
#include "drivers/diskcensus/diskcensus.h"
#include "support/scoped.h"

// A disk (peripheral type 0) with SCSI I/O: EFI_SUCCESS; any other device
// EFI_UNSUPPORTED; no SCSI I/O: HandleProtocol's status.
EFI_STATUS EFIAPI diskcensusBindingSupported(EFI_DRIVER_BINDING_PROTOCOL* This,
                                             EFI_HANDLE Controller,
                                             EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  (void)This;
  (void)RemainingDevicePath;
  EFI_SCSI_IO_PROTOCOL* ScsiIo = nullptr;
  EFI_STATUS Status = HandleProtocol(Controller, &ScsiIo);
  if (EFI_ERROR(Status)) return Status;
  UINT8 Type = 0xFF;
  if (ScsiIo == nullptr || EFI_ERROR(ScsiIo->GetDeviceType(ScsiIo, &Type))) return EFI_UNSUPPORTED;
  return Type == EFI_SCSI_IO_TYPE_DISK ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// Prints the disk's inquiry report and answers EFI_UNSUPPORTED: the driver
// never manages a disk, so nothing is opened BY_DRIVER and nothing is left
// behind. No SCSI I/O, or both inquiries failing: that status, nothing
// printed.
EFI_STATUS EFIAPI diskcensusBindingStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                         EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  (void)This;
  (void)RemainingDevicePath;
  EFI_SCSI_IO_PROTOCOL* ScsiIo = nullptr;
  EFI_STATUS Status = HandleProtocol(Controller, &ScsiIo);
  if (EFI_ERROR(Status)) return Status;
  if (ScsiIo == nullptr) return EFI_UNSUPPORTED;
  Status = diskcensus::PrintInquiryReport(ScsiIo);
  if (EFI_ERROR(Status)) return Status;
  return EFI_UNSUPPORTED;
}

// Closes SCSI I/O as opened by the binding's handle on Controller (Start
// never keeps it open, so there is normally nothing to close); EFI_SUCCESS.
EFI_STATUS EFIAPI diskcensusBindingStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                        UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer) {
  (void)NumberOfChildren;
  (void)ChildHandleBuffer;
  if (This != nullptr) {
    gBS->CloseProtocol(Controller, &gEfiScsiIoProtocolGuid, This->DriverBindingHandle, Controller);
  }
  return EFI_SUCCESS;
}
