// The outside HII converter and the switch that selects the configuration
// converter's full mode. Both belong to components outside the system:
//
// CONVERTER_FULL_MODE_PROTOCOL is known only by its GUID; its presence alone
// selects full mode and nothing of it is called.
//
// HII_CONVERTER_PROTOCOL turns a device's HII forms into configuration trees
// and back. The device is named by the handle that carries its HII Config
// Access. Trees are XML_NODE trees (norv_xml.h) in the vocabulary of the
// component documents (Form, Title, DisplayTitle, ConfigItem, Name,
// ValueStruct, CommitIndex, MappingSource, Dependencies, ...).
//
// Ownership: every tree a member returns belongs to the caller, who frees it
// with XML_FreeNode of NORV_XML_PROTOCOL. The converted data NodeToHii
// returns stays the converter's: the caller only passes it on to
// NodeSaveToHii and never frees it. The configuration trees the caller
// passes in stay the caller's; the converter does not keep them.
//
// Members follow the UEFI calling convention and take the table as This.
// The slots at 24, 32 and 48 are members of the converter that this system
// does not call; they are kept as opaque pointers so the offsets hold.
#pragma once

#include "norv_xml.h"
#include "uefi/guid_of.h"
#include "uefi/tables.h"

inline constexpr EFI_GUID gConverterFullModeProtocolGuid = {
    0x06BE8B64, 0x4D02, 0x4FB7, {0xA0, 0xAB, 0xE6, 0x30, 0xB9, 0xDB, 0x5F, 0x94}};
inline constexpr EFI_GUID gHiiConverterProtocolGuid = {
    0x9BDF2D92, 0x3E7A, 0x43E1, {0xA7, 0xE9, 0x31, 0x61, 0xD0, 0x4F, 0xD5, 0x2C}};

struct CONVERTER_FULL_MODE_PROTOCOL {
  UINT64 Reserved;
};

struct HII_CONVERTER_PROTOCOL;

// The device's forms as two trees: *Possible the settings with every value
// they can take (and their Dependencies), *Current the settings with their
// present values. Either OUT pointer may be NULL when that tree is not
// wanted. On an error neither tree is returned.
using HII_CONVERTER_HII_TO_NODE = EFI_STATUS(EFIAPI*)(HII_CONVERTER_PROTOCOL* This,
                                                      EFI_HANDLE DeviceHandle, XML_NODE** Possible,
                                                      XML_NODE** Current);

// Turns the configuration tree Config (a ConfigData subtree of a component
// document, setting names as HII prompts) into converted data for
// NodeSaveToHii. *ConvertedData is NULL when nothing needs converting.
// Settings the converter refuses (unknown name, read-only, a value the
// setting cannot take) are left out of the data and described in
// *ErrorTree (root Status, one StatusChange each); *ErrorTree is NULL when
// none was refused. EFI_NOT_FOUND: some settings were refused, the rest
// converted; EFI_DEVICE_ERROR: nothing could be converted.
using HII_CONVERTER_NODE_TO_HII = EFI_STATUS(EFIAPI*)(HII_CONVERTER_PROTOCOL* This,
                                                      EFI_HANDLE DeviceHandle, XML_NODE* Config,
                                                      VOID** ConvertedData, XML_NODE** ErrorTree);

// Writes converted data into the device's HII configuration and describes
// each setting written in *StatusTree (root Status). The data is consumed.
using HII_CONVERTER_NODE_SAVE_TO_HII = EFI_STATUS(EFIAPI*)(HII_CONVERTER_PROTOCOL* This,
                                                           EFI_HANDLE DeviceHandle,
                                                           VOID* ConvertedData,
                                                           XML_NODE** StatusTree);

// Sets the system and setup passwords that Config carries (settings named
// SysPassword and SetupPassword, checked against OldSysPassword and
// OldSetupPassword when the password is already set). *ErrorTree (root
// Status) describes each password refused, NULL when none was.
using HII_CONVERTER_SET_BIOS_PASSWORD = EFI_STATUS(EFIAPI*)(HII_CONVERTER_PROTOCOL* This,
                                                            XML_NODE* Config, XML_NODE** ErrorTree);

struct HII_CONVERTER_PROTOCOL {
  UINT64 Revision;
  HII_CONVERTER_HII_TO_NODE HiiToNode;
  HII_CONVERTER_NODE_TO_HII NodeToHii;
  VOID* Reserved24;
  VOID* Reserved32;
  HII_CONVERTER_NODE_SAVE_TO_HII NodeSaveToHii;
  VOID* Reserved48;
  HII_CONVERTER_SET_BIOS_PASSWORD SetBIOSPassword;
};
static_assert(offsetof(HII_CONVERTER_PROTOCOL, Revision) == 0);
static_assert(offsetof(HII_CONVERTER_PROTOCOL, HiiToNode) == 8);
static_assert(offsetof(HII_CONVERTER_PROTOCOL, NodeToHii) == 16);
static_assert(offsetof(HII_CONVERTER_PROTOCOL, Reserved24) == 24);
static_assert(offsetof(HII_CONVERTER_PROTOCOL, Reserved32) == 32);
static_assert(offsetof(HII_CONVERTER_PROTOCOL, NodeSaveToHii) == 40);
static_assert(offsetof(HII_CONVERTER_PROTOCOL, Reserved48) == 48);
static_assert(offsetof(HII_CONVERTER_PROTOCOL, SetBIOSPassword) == 56);
static_assert(sizeof(HII_CONVERTER_PROTOCOL) == 64);

EFI_DECLARE_GUID_OF(CONVERTER_FULL_MODE_PROTOCOL, gConverterFullModeProtocolGuid);
EFI_DECLARE_GUID_OF(HII_CONVERTER_PROTOCOL, gHiiConverterProtocolGuid);
