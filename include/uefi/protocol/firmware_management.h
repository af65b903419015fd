// Firmware Management protocol: a device's firmware images described,
// read, checked and written. One instance per device (or per firmware
// store); each instance reports one or more images by 1-based ImageIndex.
//
// GetImageInfo returns an array of EFI_FIRMWARE_IMAGE_DESCRIPTOR records.
// The records are DescriptorSize bytes apart, which may be larger than
// sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR) (a newer descriptor version adds
// fields at the end): callers step through the buffer by DescriptorSize,
// never by indexing an array of the structure.
#pragma once

#include "uefi/guid_of.h"
#include "uefi/tables.h"

inline constexpr EFI_GUID gEfiFirmwareManagementProtocolGuid = {
    0x86C77A67, 0x0B97, 0x4633, {0xA1, 0x87, 0x49, 0x10, 0x4D, 0x06, 0x85, 0xC7}};

// ---------------------------------------------------------------------------
// Image attributes (AttributesSupported / AttributesSetting)

constexpr UINT64 IMAGE_ATTRIBUTE_IMAGE_UPDATABLE = 0x0000000000000001ULL;
constexpr UINT64 IMAGE_ATTRIBUTE_RESET_REQUIRED = 0x0000000000000002ULL;
constexpr UINT64 IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED = 0x0000000000000004ULL;
constexpr UINT64 IMAGE_ATTRIBUTE_IN_USE = 0x0000000000000008ULL;
constexpr UINT64 IMAGE_ATTRIBUTE_UEFI_IMAGE = 0x0000000000000010ULL;
constexpr UINT64 IMAGE_ATTRIBUTE_DEPENDENCY = 0x0000000000000020ULL;

// Compatibilities
constexpr UINT64 IMAGE_COMPATIBILITY_CHECK_SUPPORTED = 0x0000000000000001ULL;

// CheckImage's ImageUpdatable answer (valid when CheckImage returns EFI_SUCCESS).
constexpr UINT32 IMAGE_UPDATABLE_VALID = 0x00000001;
constexpr UINT32 IMAGE_UPDATABLE_INVALID = 0x00000002;
constexpr UINT32 IMAGE_UPDATABLE_INVALID_TYPE = 0x00000004;
constexpr UINT32 IMAGE_UPDATABLE_INVALID_OLD = 0x00000008;
constexpr UINT32 IMAGE_UPDATABLE_VALID_WITH_VENDOR_CODE = 0x00000010;

// Package attributes (GetPackageInfo)
constexpr UINT64 PACKAGE_ATTRIBUTE_VERSION_UPDATABLE = 0x0000000000000001ULL;
constexpr UINT64 PACKAGE_ATTRIBUTE_RESET_REQUIRED = 0x0000000000000002ULL;
constexpr UINT64 PACKAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED = 0x0000000000000004ULL;

// LastAttemptStatus values
constexpr UINT32 LAST_ATTEMPT_STATUS_SUCCESS = 0x00000000;
constexpr UINT32 LAST_ATTEMPT_STATUS_ERROR_UNSUCCESSFUL = 0x00000001;
constexpr UINT32 LAST_ATTEMPT_STATUS_ERROR_INSUFFICIENT_RESOURCES = 0x00000002;
constexpr UINT32 LAST_ATTEMPT_STATUS_ERROR_INCORRECT_VERSION = 0x00000003;
constexpr UINT32 LAST_ATTEMPT_STATUS_ERROR_INVALID_FORMAT = 0x00000004;
constexpr UINT32 LAST_ATTEMPT_STATUS_ERROR_AUTH_ERROR = 0x00000005;
constexpr UINT32 LAST_ATTEMPT_STATUS_ERROR_PWR_EVT_AC = 0x00000006;
constexpr UINT32 LAST_ATTEMPT_STATUS_ERROR_PWR_EVT_BATT = 0x00000007;
constexpr UINT32 LAST_ATTEMPT_STATUS_ERROR_UNSATISFIED_DEPENDENCIES = 0x00000008;

// The descriptor version this header's structure describes. Version 1 ends
// at Compatibilities, version 2 adds LowestSupportedImageVersion, version 3
// adds LastAttemptVersion, LastAttemptStatus and HardwareInstance, version 4
// adds Dependencies.
constexpr UINT32 EFI_FIRMWARE_IMAGE_DESCRIPTOR_VERSION = 4;

// A dependency expression (opcodes); its length is found by walking it.
struct EFI_FIRMWARE_IMAGE_DEP {
  UINT8 Dependencies[1];
};

struct EFI_FIRMWARE_IMAGE_DESCRIPTOR {
  UINT8 ImageIndex;  // 1-based; the index SetImage/CheckImage/GetImage take
  EFI_GUID ImageTypeId;
  UINT64 ImageId;
  CHAR16* ImageIdName;
  UINT32 Version;
  CHAR16* VersionName;
  UINTN Size;
  UINT64 AttributesSupported;
  UINT64 AttributesSetting;
  UINT64 Compatibilities;
  // version 2
  UINT32 LowestSupportedImageVersion;
  // version 3
  UINT32 LastAttemptVersion;
  UINT32 LastAttemptStatus;
  UINT64 HardwareInstance;
  // version 4
  EFI_FIRMWARE_IMAGE_DEP* Dependencies;
};
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageIndex) == 0);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageTypeId) == 4);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageId) == 24);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageIdName) == 32);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, Version) == 40);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, VersionName) == 48);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, Size) == 56);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, AttributesSupported) == 64);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, AttributesSetting) == 72);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, Compatibilities) == 80);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LowestSupportedImageVersion) == 88);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LastAttemptVersion) == 92);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LastAttemptStatus) == 96);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, HardwareInstance) == 104);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, Dependencies) == 112);
static_assert(sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR) == 120);

struct EFI_FIRMWARE_MANAGEMENT_PROTOCOL;

// SetImage's progress callback: Completion is 1..100 (percent). A status
// other than EFI_SUCCESS asks nothing of the device; it keeps going.
using EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS = EFI_STATUS(EFIAPI*)(UINTN Completion);

// Fills ImageInfo with DescriptorCount records DescriptorSize bytes apart.
// EFI_BUFFER_TOO_SMALL: *ImageInfoSize was too small; it now holds the size
// needed. EFI_INVALID_PARAMETER: a NULL pointer where one is needed.
// EFI_DEVICE_ERROR: the device could not be read.
using EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE_INFO = EFI_STATUS(EFIAPI*)(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINTN* ImageInfoSize,
    EFI_FIRMWARE_IMAGE_DESCRIPTOR* ImageInfo, UINT32* DescriptorVersion, UINT8* DescriptorCount,
    UINTN* DescriptorSize, UINT32* PackageVersion, CHAR16** PackageVersionName);

// Copies the image at ImageIndex. EFI_BUFFER_TOO_SMALL with the size needed
// in *ImageSize; EFI_INVALID_PARAMETER: no such index; EFI_UNSUPPORTED.
using EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE = EFI_STATUS(EFIAPI*)(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINT8 ImageIndex, VOID* Image, UINTN* ImageSize);

// Writes Image as the new firmware at ImageIndex. AbortReason (optional,
// pool-allocated by the device, freed by the caller) explains a refusal.
// EFI_ABORTED, EFI_INVALID_PARAMETER, EFI_UNSUPPORTED,
// EFI_SECURITY_VIOLATION, EFI_DEVICE_ERROR on failure.
using EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_IMAGE = EFI_STATUS(EFIAPI*)(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINT8 ImageIndex, const VOID* Image, UINTN ImageSize,
    const VOID* VendorCode, EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress,
    CHAR16** AbortReason);

// Says whether Image could be written at ImageIndex: on EFI_SUCCESS,
// *ImageUpdatable holds IMAGE_UPDATABLE_* bits. EFI_INVALID_PARAMETER,
// EFI_UNSUPPORTED, EFI_SECURITY_VIOLATION on failure.
using EFI_FIRMWARE_MANAGEMENT_PROTOCOL_CHECK_IMAGE =
    EFI_STATUS(EFIAPI*)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINT8 ImageIndex, const VOID* Image,
                        UINTN ImageSize, UINT32* ImageUpdatable);

// The package version and its name (pool-allocated, freed by the caller).
using EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_PACKAGE_INFO = EFI_STATUS(EFIAPI*)(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINT32* PackageVersion, CHAR16** PackageVersionName,
    UINT32* PackageVersionNameMaxLen, UINT64* AttributesSupported, UINT64* AttributesSetting);

// Sets the package version and name.
using EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_PACKAGE_INFO = EFI_STATUS(EFIAPI*)(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, const VOID* Image, UINTN ImageSize,
    const VOID* VendorCode, UINT32 PackageVersion, const CHAR16* PackageVersionName);

struct EFI_FIRMWARE_MANAGEMENT_PROTOCOL {
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE_INFO GetImageInfo;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE GetImage;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_IMAGE SetImage;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_CHECK_IMAGE CheckImage;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_PACKAGE_INFO GetPackageInfo;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_PACKAGE_INFO SetPackageInfo;
};
static_assert(offsetof(EFI_FIRMWARE_MANAGEMENT_PROTOCOL, GetImage) == 0x08);
static_assert(offsetof(EFI_FIRMWARE_MANAGEMENT_PROTOCOL, SetImage) == 0x10);
static_assert(offsetof(EFI_FIRMWARE_MANAGEMENT_PROTOCOL, CheckImage) == 0x18);
static_assert(offsetof(EFI_FIRMWARE_MANAGEMENT_PROTOCOL, GetPackageInfo) == 0x20);
static_assert(offsetof(EFI_FIRMWARE_MANAGEMENT_PROTOCOL, SetPackageInfo) == 0x28);
static_assert(sizeof(EFI_FIRMWARE_MANAGEMENT_PROTOCOL) == 0x30);

EFI_DECLARE_GUID_OF(EFI_FIRMWARE_MANAGEMENT_PROTOCOL, gEfiFirmwareManagementProtocolGuid);
