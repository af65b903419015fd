// Component Name 2 protocol (RFC 4646 language codes such as "en-US").
#pragma once

#include "uefi/tables.h"

// Identifies the Component Name 2 protocol and its older form, and gives their shared table: two
// entry points return a driver's name, or a controller's (or child's) name, as CHAR16 text in a
// requested language. One struct serves both protocols through the alias below.
inline constexpr EFI_GUID gEfiComponentName2ProtocolGuid = {
    0x6A7A5CFF, 0xE8D9, 0x4F70, {0xBA, 0xDA, 0x75, 0xAB, 0x30, 0x25, 0xCE, 0x14}};
// The older Component Name protocol (ISO 639-2 codes such as "eng"), same layout.
inline constexpr EFI_GUID gEfiComponentNameProtocolGuid = {
    0x107A772C, 0xD5E1, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

struct EFI_COMPONENT_NAME2_PROTOCOL;

using EFI_COMPONENT_NAME2_GET_DRIVER_NAME = EFI_STATUS(EFIAPI*)(EFI_COMPONENT_NAME2_PROTOCOL* This,
                                                                const CHAR8* Language,
                                                                CHAR16** DriverName);
using EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME =
    EFI_STATUS(EFIAPI*)(EFI_COMPONENT_NAME2_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                        EFI_HANDLE ChildHandle, const CHAR8* Language, CHAR16** ControllerName);

struct EFI_COMPONENT_NAME2_PROTOCOL {
  EFI_COMPONENT_NAME2_GET_DRIVER_NAME GetDriverName;
  EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME GetControllerName;
  // Lists the Language values a caller may pass, in the code format of whichever GUID the table
  // was found under.
  const CHAR8* SupportedLanguages;
};
// Three 8-byte pointers on a 64-bit target make 0x18.
static_assert(sizeof(EFI_COMPONENT_NAME2_PROTOCOL) == 0x18);

using EFI_COMPONENT_NAME_PROTOCOL = EFI_COMPONENT_NAME2_PROTOCOL;
