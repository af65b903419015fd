// Everything of our UEFI definitions in one include.
#pragma once

#include "uefi/base.h"
#include "uefi/device_path.h"
#include "uefi/guid_of.h"
#include "uefi/protocol/component_name2.h"
#include "uefi/protocol/driver_binding.h"
#include "uefi/protocol/loaded_image.h"
#include "uefi/protocol/simple_file_system.h"
#include "uefi/protocol/simple_text_in.h"
#include "uefi/protocol/simple_text_out.h"
#include "uefi/protocol/unicode_collation.h"
#include "uefi/tables.h"

// Each declaration pairs a protocol type from the headers included above with its GUID variable,
// one type per line; the ZYN headers declare their own protocols the same way.
EFI_DECLARE_GUID_OF(EFI_LOADED_IMAGE_PROTOCOL, gEfiLoadedImageProtocolGuid);
EFI_DECLARE_GUID_OF(EFI_DEVICE_PATH_PROTOCOL, gEfiDevicePathProtocolGuid);
EFI_DECLARE_GUID_OF(EFI_DRIVER_BINDING_PROTOCOL, gEfiDriverBindingProtocolGuid);
EFI_DECLARE_GUID_OF(EFI_COMPONENT_NAME2_PROTOCOL, gEfiComponentName2ProtocolGuid);
EFI_DECLARE_GUID_OF(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, gEfiSimpleTextInProtocolGuid);
EFI_DECLARE_GUID_OF(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, gEfiSimpleTextOutProtocolGuid);
EFI_DECLARE_GUID_OF(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, gEfiSimpleFileSystemProtocolGuid);
// The collation type is paired with gEfiUnicodeCollation2ProtocolGuid, so whatever this pairing
// yields for that type is that GUID.
EFI_DECLARE_GUID_OF(EFI_UNICODE_COLLATION_PROTOCOL, gEfiUnicodeCollation2ProtocolGuid);
