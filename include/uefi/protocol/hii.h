// HII: the database of package lists (forms, strings) that drivers register
// for their devices, and the Config Access protocol a device's driver
// publishes for reading and writing its configuration strings.
//
// Only the members the system calls carry full types; the others are kept as
// opaque pointers so the tables have their standard layout.
#pragma once

#include "uefi/guid_of.h"
#include "uefi/tables.h"

inline constexpr EFI_GUID gEfiHiiDatabaseProtocolGuid = {
    0xEF9FC172, 0xA1B2, 0x4693, {0xB3, 0x27, 0x6D, 0x32, 0xFC, 0x41, 0x60, 0x42}};
inline constexpr EFI_GUID gEfiHiiConfigAccessProtocolGuid = {
    0x330D4706, 0xF2A0, 0x4E4F, {0xA3, 0x69, 0xB6, 0x6F, 0xA8, 0xD5, 0x43, 0x85}};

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

struct EFI_HII_CONFIG_ACCESS_PROTOCOL {
  EFI_HII_ACCESS_EXTRACT_CONFIG ExtractConfig;
  EFI_HII_ACCESS_ROUTE_CONFIG RouteConfig;
  VOID* Callback;
};
static_assert(sizeof(EFI_HII_CONFIG_ACCESS_PROTOCOL) == 24);

EFI_DECLARE_GUID_OF(EFI_HII_DATABASE_PROTOCOL, gEfiHiiDatabaseProtocolGuid);
EFI_DECLARE_GUID_OF(EFI_HII_CONFIG_ACCESS_PROTOCOL, gEfiHiiConfigAccessProtocolGuid);
