// Device location: a display name and an FQDD (the fully qualified device
// descriptor used in component documents) for a device named by its device
// path.
//
// DEVICE_LOCATION_INSTANCE_PROTOCOL is published once per device by the
// driver that knows the device; it answers EFI_UNSUPPORTED for a device path
// that is not its own. DEVICE_LOCATION_PROTOCOL is the single service callers
// ask: it asks every instance in turn and falls back to fixed answers when
// none answers, unless the search for instances or an instance ran out of
// memory (EFI_OUT_OF_RESOURCES then, nothing allocated).
//
// Name and Fqdd come back as new pool CHAR16 strings owned by the caller
// (FreePool). Language is an 8-bit language code: the table's
// SupportedLanguages word or "en-US". Reserved is passed on unchanged and
// written by no table of this system.
//
// Each instance checks its own arguments; an instance's error (including
// EFI_INVALID_PARAMETER for a NULL Language it does not accept) makes the
// service ask the next one. The service itself refuses a NULL Name or Fqdd
// with EFI_INVALID_PARAMETER, and its GetFqdd asks every instance in
// "en-US" whatever Language it was given.
#pragma once

#include "uefi/guid_of.h"
#include "uefi/tables.h"

inline constexpr EFI_GUID gDeviceLocationProtocolGuid = {
    0x2F597134, 0xA7CA, 0x4E46, {0x80, 0x55, 0x58, 0xAC, 0x82, 0xD6, 0xD1, 0xEE}};
inline constexpr EFI_GUID gDeviceLocationInstanceProtocolGuid = {
    0x8209569C, 0x0714, 0x435C, {0xAC, 0x28, 0x6D, 0x68, 0xE3, 0xC8, 0x1B, 0xDD}};

// The language every instance of this system answers in.
inline constexpr CHAR8 kDeviceLocationLanguage[] = "en-US";

struct DEVICE_LOCATION_PROTOCOL;

// The display name and FQDD of the device. EFI_SUCCESS with both strings set,
// or an error with nothing allocated.
using DEVICE_LOCATION_GET_LOCATION = EFI_STATUS(EFIAPI*)(DEVICE_LOCATION_PROTOCOL* This,
                                                         EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                                         CHAR8* Language, CHAR16** Name,
                                                         CHAR16** Fqdd, VOID** Reserved);

// The FQDD alone.
using DEVICE_LOCATION_GET_FQDD = EFI_STATUS(EFIAPI*)(DEVICE_LOCATION_PROTOCOL* This,
                                                     EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                                     CHAR8* Language, CHAR16** Fqdd,
                                                     VOID** Reserved);

// Both protocols share this table.
struct DEVICE_LOCATION_PROTOCOL {
  DEVICE_LOCATION_GET_LOCATION GetLocation;
  DEVICE_LOCATION_GET_FQDD GetFqdd;
  CHAR8* SupportedLanguages;
};
static_assert(offsetof(DEVICE_LOCATION_PROTOCOL, GetFqdd) == 8);
static_assert(offsetof(DEVICE_LOCATION_PROTOCOL, SupportedLanguages) == 16);
static_assert(sizeof(DEVICE_LOCATION_PROTOCOL) == 24);

// The per-device table has the same layout under its own GUID.
struct DEVICE_LOCATION_INSTANCE_PROTOCOL : DEVICE_LOCATION_PROTOCOL {};
static_assert(sizeof(DEVICE_LOCATION_INSTANCE_PROTOCOL) == 24);

EFI_DECLARE_GUID_OF(DEVICE_LOCATION_PROTOCOL, gDeviceLocationProtocolGuid);
EFI_DECLARE_GUID_OF(DEVICE_LOCATION_INSTANCE_PROTOCOL, gDeviceLocationInstanceProtocolGuid);
