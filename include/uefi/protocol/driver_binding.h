// Driver Binding protocol.
#pragma once

#include "uefi/tables.h"

// Identifies the Driver Binding protocol and gives its table layout. Supported, Start and Stop
// each take a controller handle. Supported and Start also get the remaining device path. Stop gets
// a count and buffer of child handles. The asserts pin every offset to the 64-bit layout, so a
// reordered or resized field fails the build.
inline constexpr EFI_GUID gEfiDriverBindingProtocolGuid = {
    0x18A031AB, 0xB443, 0x4D1A, {0xA5, 0xC0, 0x0C, 0x09, 0x26, 0x1E, 0x9F, 0x71}};

struct EFI_DRIVER_BINDING_PROTOCOL;

using EFI_DRIVER_BINDING_SUPPORTED =
    EFI_STATUS(EFIAPI*)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                        EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
using EFI_DRIVER_BINDING_START = EFI_STATUS(EFIAPI*)(EFI_DRIVER_BINDING_PROTOCOL* This,
                                                     EFI_HANDLE ControllerHandle,
                                                     EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
using EFI_DRIVER_BINDING_STOP = EFI_STATUS(EFIAPI*)(EFI_DRIVER_BINDING_PROTOCOL* This,
                                                    EFI_HANDLE ControllerHandle,
                                                    UINTN NumberOfChildren,
                                                    EFI_HANDLE* ChildHandleBuffer);

struct EFI_DRIVER_BINDING_PROTOCOL {
  EFI_DRIVER_BINDING_SUPPORTED Supported;
  EFI_DRIVER_BINDING_START Start;
  EFI_DRIVER_BINDING_STOP Stop;
  // Version is 4 bytes, so 4 padding bytes follow it: 0x18 + 4 = 0x1C rounds up to the
  // 8-byte-aligned ImageHandle at 0x20.
  UINT32 Version;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
};
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, Version) == 0x18);
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, ImageHandle) == 0x20);
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, DriverBindingHandle) == 0x28);
// The last 8-byte handle at 0x28 ends the struct at 0x30.
static_assert(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == 0x30);
