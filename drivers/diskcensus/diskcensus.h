// diskcensus: the SAS disk inquiry driver (docs/diskcensus.md).
//
// consumes EFI_SCSI_IO_PROTOCOL (GetDeviceType, ExecuteScsiCommand);
// produces Driver Binding and Component Name 2 on its image handle, nothing
// per controller. It never takes a disk over: Start prints the disk's inquiry
// report on the console and answers EFI_UNSUPPORTED, so every connect prints
// it again. No Unload routine.
#pragma once

#include "uefi/protocol/scsi_io.h"
#include "uefi/uefi.h"

extern "C" EFI_STATUS EFIAPI diskcensusInitialize(EFI_HANDLE ImageHandle,
                                                  EFI_SYSTEM_TABLE* SystemTable);

EFI_STATUS EFIAPI diskcensusBindingSupported(EFI_DRIVER_BINDING_PROTOCOL* This,
                                             EFI_HANDLE Controller,
                                             EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI diskcensusBindingStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                         EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI diskcensusBindingStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                        UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer);
EFI_STATUS EFIAPI diskcensusGetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language,
                                          CHAR16** DriverName);
EFI_STATUS EFIAPI diskcensusGetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This,
                                              EFI_HANDLE Controller, EFI_HANDLE ChildHandle,
                                              const CHAR8* Language, CHAR16** ControllerName);

namespace diskcensus {

extern EFI_DRIVER_BINDING_PROTOCOL gBinding;
extern EFI_COMPONENT_NAME2_PROTOCOL gComponentName2;

// The vendor page and the standard inquiry data.
inline constexpr UINT8 kPageDC = 0xDC;
inline constexpr UINT32 kPageDCBytes = 290;
// The page's last field ends at byte 283: a shorter answer is no page.
inline constexpr UINT32 kPageDCNeeded = 284;
inline constexpr UINT32 kStandardStartBytes = 36;
inline constexpr UINT32 kStandardNameBytes = 256;
inline constexpr UINT32 kStandardNeeded = 36;
inline constexpr UINT8 kNameSenseBytes = 32;
// GetControllerName's buffer: 8 + 16 + 4 characters and the terminator.
inline constexpr UINTN kControllerNameChars = 29;

// ScsiInquiryPageDC: INQUIRY with EVPD for page 0xDC into Page (290 bytes).
// ScsiStandardInquiry: standard INQUIRY into Data (Bytes bytes), with a sense
// buffer when Sense is not NULL. The allocation length of each CDB is the
// buffer's size. A command fails (EFI_DEVICE_ERROR unless ExecuteScsiCommand
// itself failed) when its target or host-adapter status is not good, when
// fewer bytes came back than the fields need, or (page 0xDC) when the answer
// is not that page.
EFI_STATUS ScsiInquiryPageDC(EFI_SCSI_IO_PROTOCOL* ScsiIo, UINT8* Page);
EFI_STATUS ScsiStandardInquiry(EFI_SCSI_IO_PROTOCOL* ScsiIo, UINT8* Data, UINT32 Bytes,
                               UINT8* Sense, UINT8 SenseBytes);

// Prints the report of one disk (the page's fourteen lines, or the three
// standard lines when the page fails). EFI_SUCCESS when something was
// printed, else the standard inquiry's failure (nothing printed).
EFI_STATUS PrintInquiryReport(EFI_SCSI_IO_PROTOCOL* ScsiIo);

// The controller name from standard inquiry data (at least 36 bytes) into
// Name (kControllerNameChars, zeroed): the vendor, product and revision
// fields, each up to and including its first blank.
VOID BuildControllerName(const UINT8* Data, CHAR16* Name);

}  // namespace diskcensus
