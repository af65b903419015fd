// HII: the database of package lists (forms, strings) that drivers register
// for their devices, the string service that reads texts out of them, the
// Config Access protocol a device's driver publishes for reading and writing
// its configuration strings, and the configuration routing that sends a
// configuration string to the driver whose device path it names.
//
// Only the members the system calls carry full types; the others are kept as
// opaque pointers so the tables have their standard layout. The package
// formats (string blocks, IFR) are in uefi/hii_packages.h.
#pragma once

#include "uefi/guid_of.h"
#include "uefi/hii_packages.h"
#include "uefi/tables.h"

inline constexpr EFI_GUID gEfiHiiDatabaseProtocolGuid = {
    0xEF9FC172, 0xA1B2, 0x4693, {0xB3, 0x27, 0x6D, 0x32, 0xFC, 0x41, 0x60, 0x42}};
inline constexpr EFI_GUID gEfiHiiConfigAccessProtocolGuid = {
    0x330D4706, 0xF2A0, 0x4E4F, {0xA3, 0x69, 0xB6, 0x6F, 0xA8, 0xD5, 0x43, 0x85}};
inline constexpr EFI_GUID gEfiHiiStringProtocolGuid = {
    0x0FD96974, 0x23AA, 0x4CDC, {0xB9, 0xCB, 0x98, 0xD1, 0x77, 0x50, 0x32, 0x2A}};
inline constexpr EFI_GUID gEfiHiiConfigRoutingProtocolGuid = {
    0x587E72D7, 0xCC50, 0x4F79, {0x82, 0x09, 0xCA, 0x29, 0x1F, 0xC1, 0xA1, 0x0F}};

using EFI_HII_HANDLE = VOID*;

// The header of a package list: its GUID and its whole length in bytes
// (header included); the packages follow, the last one of type END.
#pragma pack(push, 1)
struct EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  UINT32 PackageLength;
};
// A package header: a 24-bit length (header included) and an 8-bit type.
struct EFI_HII_PACKAGE_HEADER {
  UINT32 LengthAndType;  // bits 0-23 length, bits 24-31 type
};
#pragma pack(pop)
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20);
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4);

constexpr UINT8 EFI_HII_PACKAGE_TYPE_ALL = 0x00;
constexpr UINT8 EFI_HII_PACKAGE_FORMS = 0x02;
constexpr UINT8 EFI_HII_PACKAGE_STRINGS = 0x04;
constexpr UINT8 EFI_HII_PACKAGE_END = 0xDF;

struct EFI_HII_DATABASE_PROTOCOL;

using EFI_HII_DATABASE_NEW_PACK = EFI_STATUS(EFIAPI*)(
    const EFI_HII_DATABASE_PROTOCOL* This, const EFI_HII_PACKAGE_LIST_HEADER* PackageList,
    EFI_HANDLE DriverHandle, EFI_HII_HANDLE* Handle);
using EFI_HII_DATABASE_REMOVE_PACK = EFI_STATUS(EFIAPI*)(const EFI_HII_DATABASE_PROTOCOL* This,
                                                         EFI_HII_HANDLE Handle);
// The HII handles of the package lists holding a package of PackageType
// (EFI_HII_PACKAGE_TYPE_ALL: all lists); *HandleBufferLength in bytes.
// EFI_BUFFER_TOO_SMALL: *HandleBufferLength is the size needed.
using EFI_HII_DATABASE_LIST_PACKS = EFI_STATUS(EFIAPI*)(const EFI_HII_DATABASE_PROTOCOL* This,
                                                        UINT8 PackageType,
                                                        const EFI_GUID* PackageGuid,
                                                        UINTN* HandleBufferLength,
                                                        EFI_HII_HANDLE* Handle);
using EFI_HII_DATABASE_EXPORT_PACKS = EFI_STATUS(EFIAPI*)(const EFI_HII_DATABASE_PROTOCOL* This,
                                                          EFI_HII_HANDLE Handle, UINTN* BufferSize,
                                                          EFI_HII_PACKAGE_LIST_HEADER* Buffer);
// The driver handle the package list was registered with.
using EFI_HII_DATABASE_GET_PACK_HANDLE = EFI_STATUS(EFIAPI*)(const EFI_HII_DATABASE_PROTOCOL* This,
                                                             EFI_HII_HANDLE PackageListHandle,
                                                             EFI_HANDLE* DriverHandle);

struct EFI_HII_DATABASE_PROTOCOL {
  EFI_HII_DATABASE_NEW_PACK NewPackageList;
  EFI_HII_DATABASE_REMOVE_PACK RemovePackageList;
  VOID* UpdatePackageList;
  EFI_HII_DATABASE_LIST_PACKS ListPackageLists;
  EFI_HII_DATABASE_EXPORT_PACKS ExportPackageLists;
  VOID* RegisterPackageNotify;
  VOID* UnregisterPackageNotify;
  VOID* FindKeyboards;
  VOID* GetKeyboardLayout;
  VOID* SetKeyboardLayout;
  EFI_HII_DATABASE_GET_PACK_HANDLE GetPackageListHandle;
};
static_assert(offsetof(EFI_HII_DATABASE_PROTOCOL, ListPackageLists) == 24);
static_assert(offsetof(EFI_HII_DATABASE_PROTOCOL, GetPackageListHandle) == 80);

struct EFI_HII_CONFIG_ACCESS_PROTOCOL;

using EFI_HII_ACCESS_EXTRACT_CONFIG =
    EFI_STATUS(EFIAPI*)(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Request,
                        CHAR16** Progress, CHAR16** Results);
using EFI_HII_ACCESS_ROUTE_CONFIG = EFI_STATUS(EFIAPI*)(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                                        const CHAR16* Configuration,
                                                        CHAR16** Progress);
using EFI_BROWSER_ACTION = UINTN;
using EFI_BROWSER_ACTION_REQUEST = UINTN;
using EFI_HII_ACCESS_FORM_CALLBACK = EFI_STATUS(EFIAPI*)(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                                         EFI_BROWSER_ACTION Action,
                                                         EFI_QUESTION_ID QuestionId, UINT8 Type,
                                                         EFI_IFR_TYPE_VALUE* Value,
                                                         EFI_BROWSER_ACTION_REQUEST* ActionRequest);

// ExtractConfig: Request (a <ConfigRequest>, or NULL for everything the
// driver keeps) answered by a new pool <ConfigResp> in *Results that the
// caller frees; *Progress points at the first character not understood.
// RouteConfig: Configuration (a <ConfigResp>) written to the driver's
// stores; *Progress likewise.
struct EFI_HII_CONFIG_ACCESS_PROTOCOL {
  EFI_HII_ACCESS_EXTRACT_CONFIG ExtractConfig;
  EFI_HII_ACCESS_ROUTE_CONFIG RouteConfig;
  EFI_HII_ACCESS_FORM_CALLBACK Callback;
};
static_assert(sizeof(EFI_HII_CONFIG_ACCESS_PROTOCOL) == 24);

// ---- String service -----------------------------------------------------------
struct EFI_FONT_INFO {
  EFI_HII_FONT_STYLE FontStyle;
  UINT16 FontSize;
  CHAR16 FontName[1];
};

struct EFI_HII_STRING_PROTOCOL;

using EFI_HII_NEW_STRING = EFI_STATUS(EFIAPI*)(const EFI_HII_STRING_PROTOCOL* This,
                                               EFI_HII_HANDLE PackageList, EFI_STRING_ID* StringId,
                                               const CHAR8* Language, const CHAR16* LanguageName,
                                               const CHAR16* String,
                                               const EFI_FONT_INFO* StringFontInfo);
// The text of StringId in Language, copied into String with its NUL;
// *StringSize in bytes. EFI_BUFFER_TOO_SMALL: *StringSize is the size
// needed. EFI_NOT_FOUND: no such id (or the id has no text); EFI_INVALID_
// LANGUAGE: the list has no string package of Language; EFI_INVALID_
// PARAMETER: an unknown PackageList, NULL Language or StringSize, or NULL
// String with a non-zero size.
using EFI_HII_GET_STRING = EFI_STATUS(EFIAPI*)(const EFI_HII_STRING_PROTOCOL* This,
                                               const CHAR8* Language, EFI_HII_HANDLE PackageList,
                                               EFI_STRING_ID StringId, CHAR16* String,
                                               UINTN* StringSize, EFI_FONT_INFO** StringFontInfo);
using EFI_HII_SET_STRING = EFI_STATUS(EFIAPI*)(const EFI_HII_STRING_PROTOCOL* This,
                                               EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                               const CHAR8* Language, const CHAR16* String,
                                               const EFI_FONT_INFO* StringFontInfo);
// The list's languages as one ASCII text, tags separated by ';'.
using EFI_HII_GET_LANGUAGES = EFI_STATUS(EFIAPI*)(const EFI_HII_STRING_PROTOCOL* This,
                                                  EFI_HII_HANDLE PackageList, CHAR8* Languages,
                                                  UINTN* LanguagesSize);
using EFI_HII_GET_2ND_LANGUAGES = EFI_STATUS(EFIAPI*)(const EFI_HII_STRING_PROTOCOL* This,
                                                      EFI_HII_HANDLE PackageList,
                                                      const CHAR8* PrimaryLanguage,
                                                      CHAR8* SecondaryLanguages,
                                                      UINTN* SecondaryLanguagesSize);

struct EFI_HII_STRING_PROTOCOL {
  EFI_HII_NEW_STRING NewString;
  EFI_HII_GET_STRING GetString;
  EFI_HII_SET_STRING SetString;
  EFI_HII_GET_LANGUAGES GetLanguages;
  EFI_HII_GET_2ND_LANGUAGES GetSecondaryLanguages;
};
static_assert(offsetof(EFI_HII_STRING_PROTOCOL, GetString) == 8);
static_assert(sizeof(EFI_HII_STRING_PROTOCOL) == 40);

// ---- Configuration routing --------------------------------------------------
struct EFI_HII_CONFIG_ROUTING_PROTOCOL;

// Request: one or more <ConfigRequest>s; each goes to the Config Access of
// the driver handle whose device path its &PATH= names (the handle a
// package list holding the GUID/NAME store was registered for). *Results:
// the joined responses, new pool memory the caller frees.
using EFI_HII_ROUTING_EXTRACT_CONFIG =
    EFI_STATUS(EFIAPI*)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* Request,
                        CHAR16** Progress, CHAR16** Results);
using EFI_HII_ROUTING_EXPORT_CONFIG =
    EFI_STATUS(EFIAPI*)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, CHAR16** Results);
using EFI_HII_ROUTING_ROUTE_CONFIG = EFI_STATUS(EFIAPI*)(
    const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* Configuration, CHAR16** Progress);
// Block: ConfigRequest's OFFSET/WIDTH pairs filled from a byte block.
using EFI_HII_BLOCK_TO_CONFIG = EFI_STATUS(EFIAPI*)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                                                    const CHAR16* ConfigRequest, const UINT8* Block,
                                                    UINTN BlockSize, CHAR16** Config,
                                                    CHAR16** Progress);
// ConfigResp's OFFSET/WIDTH/VALUE triples written into a byte block.
using EFI_HII_CONFIG_TO_BLOCK = EFI_STATUS(EFIAPI*)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                                                    const CHAR16* ConfigResp, UINT8* Block,
                                                    UINTN* BlockSize, CHAR16** Progress);
using EFI_HII_GET_ALT_CFG = EFI_STATUS(EFIAPI*)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                                                const CHAR16* ConfigResp, const EFI_GUID* Guid,
                                                const CHAR16* Name,
                                                const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                                const UINT16* AltCfgId, CHAR16** AltCfgResp);

struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  EFI_HII_ROUTING_EXTRACT_CONFIG ExtractConfig;
  EFI_HII_ROUTING_EXPORT_CONFIG ExportConfig;
  EFI_HII_ROUTING_ROUTE_CONFIG RouteConfig;
  EFI_HII_BLOCK_TO_CONFIG BlockToConfig;
  EFI_HII_CONFIG_TO_BLOCK ConfigToBlock;
  EFI_HII_GET_ALT_CFG GetAltConfig;
};
static_assert(offsetof(EFI_HII_CONFIG_ROUTING_PROTOCOL, RouteConfig) == 16);
static_assert(offsetof(EFI_HII_CONFIG_ROUTING_PROTOCOL, GetAltConfig) == 40);
static_assert(sizeof(EFI_HII_CONFIG_ROUTING_PROTOCOL) == 48);

EFI_DECLARE_GUID_OF(EFI_HII_DATABASE_PROTOCOL, gEfiHiiDatabaseProtocolGuid);
EFI_DECLARE_GUID_OF(EFI_HII_CONFIG_ACCESS_PROTOCOL, gEfiHiiConfigAccessProtocolGuid);
EFI_DECLARE_GUID_OF(EFI_HII_STRING_PROTOCOL, gEfiHiiStringProtocolGuid);
EFI_DECLARE_GUID_OF(EFI_HII_CONFIG_ROUTING_PROTOCOL, gEfiHiiConfigRoutingProtocolGuid);
