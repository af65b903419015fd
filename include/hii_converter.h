// The outside HII converter and the switch that selects the configuration
// converter's full mode. Both belong to components outside the system:
//
// CONVERTER_FULL_MODE_PROTOCOL is known only by its GUID; its presence alone
// selects full mode and nothing of it is called.
//
// HII_CONVERTER_PROTOCOL turns a device's HII forms into configuration trees
// and back. Its members are those its callers use; until they are described
// here the table is opaque and only its presence is tested.
#pragma once

#include "uefi/guid_of.h"
#include "uefi/tables.h"

inline constexpr EFI_GUID gConverterFullModeProtocolGuid = {
    0x06BE8B64, 0x4D02, 0x4FB7, {0xA0, 0xAB, 0xE6, 0x30, 0xB9, 0xDB, 0x5F, 0x94}};
inline constexpr EFI_GUID gHiiConverterProtocolGuid = {
    0x9BDF2D92, 0x3E7A, 0x43E1, {0xA7, 0xE9, 0x31, 0x61, 0xD0, 0x4F, 0xD5, 0x2C}};

struct CONVERTER_FULL_MODE_PROTOCOL {
  UINT64 Reserved;
};

struct HII_CONVERTER_PROTOCOL {
  UINT64 Revision;
};

EFI_DECLARE_GUID_OF(CONVERTER_FULL_MODE_PROTOCOL, gConverterFullModeProtocolGuid);
EFI_DECLARE_GUID_OF(HII_CONVERTER_PROTOCOL, gHiiConverterProtocolGuid);
