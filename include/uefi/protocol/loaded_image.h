// Loaded Image protocol.
#pragma once

#include "uefi/tables.h"

inline constexpr EFI_GUID gEfiLoadedImageProtocolGuid = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// Revision value for this layout; Revision is the first member, a 4-byte field at offset 0.
constexpr UINT32 EFI_LOADED_IMAGE_PROTOCOL_REVISION = 0x1000;

// Member order and types mirror the layout the firmware hands out, so nothing may be added,
// removed or reordered; the static_asserts below pin the 64-bit offsets.
struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  // Source location of the image
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
  // Holds its eight-byte slot; dropping it would move LoadOptionsSize from 0x30 to 0x28 and fail
  // the asserts below.
  VOID* Reserved;
  // Image's load options
  UINT32 LoadOptionsSize;
  // Points at LoadOptionsSize bytes; the 4-byte size is padded out to 8, so this pointer starts at
  // 0x38.
  VOID* LoadOptions;
  // Location where the image was loaded
  VOID* ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_IMAGE_UNLOAD Unload;
};
// Offsets assume 8-byte pointers and handles: the 4-byte Revision is followed by 4 bytes of
// padding, so ParentHandle lands at 0x08.
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ParentHandle) == 0x08);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, SystemTable) == 0x10);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 0x20);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 0x30);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 0x38);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 0x48);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 0x50);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 0x58);
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 0x60);
