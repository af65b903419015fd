// Status codes and GUIDs of the UEFI definitions: EFI_ERROR tells errors from
// warnings and success, and GUIDs compare by all sixteen bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "uefi/uefi.h"

namespace {

// These are all the named errors plus EncodeError at 0, at an unnamed 29, and at its maximum, to
// cover the ends of the range.
constexpr EFI_STATUS kErrors[] = {
    EFI_LOAD_ERROR,
    EFI_INVALID_PARAMETER,
    EFI_UNSUPPORTED,
    EFI_BAD_BUFFER_SIZE,
    EFI_BUFFER_TOO_SMALL,
    EFI_NOT_READY,
    EFI_DEVICE_ERROR,
    EFI_WRITE_PROTECTED,
    EFI_OUT_OF_RESOURCES,
    EFI_VOLUME_CORRUPTED,
    EFI_VOLUME_FULL,
    EFI_NO_MEDIA,
    EFI_MEDIA_CHANGED,
    EFI_NOT_FOUND,
    EFI_ACCESS_DENIED,
    EFI_NO_RESPONSE,
    EFI_NO_MAPPING,
    EFI_TIMEOUT,
    EFI_NOT_STARTED,
    EFI_ALREADY_STARTED,
    EFI_ABORTED,
    EFI_ICMP_ERROR,
    EFI_TFTP_ERROR,
    EFI_PROTOCOL_ERROR,
    EFI_INCOMPATIBLE_VERSION,
    EFI_SECURITY_VIOLATION,
    EFI_CRC_ERROR,
    EFI_END_OF_MEDIA,
    EFI_END_OF_FILE,
    EFI_INVALID_LANGUAGE,
    EFI_COMPROMISED_DATA,
    EFI_IP_ADDRESS_CONFLICT,
    EFI_HTTP_ERROR,
    // Codes without a name and the extremes of the error range.
    EncodeError(0),
    EncodeError(29),
    EncodeError(0x7FFFFFFFFFFFFFFF),
};

// Success, the named warnings and EncodeWarning at 8 and at its maximum, none of which may test as
// an error.
constexpr EFI_STATUS kNotErrors[] = {
    EFI_SUCCESS,
    EFI_WARN_UNKNOWN_GLYPH,
    EFI_WARN_DELETE_FAILURE,
    EFI_WARN_WRITE_FAILURE,
    EFI_WARN_BUFFER_TOO_SMALL,
    EFI_WARN_STALE_DATA,
    EFI_WARN_FILE_SYSTEM,
    EFI_WARN_RESET_REQUIRED,
    EncodeWarning(8),
    EncodeWarning(0x7FFFFFFFFFFFFFFF),
};

TEST(EfiStatus, ErrorBitSetOnEveryErrorCode) {
  for (EFI_STATUS Status : kErrors) {
    EXPECT_TRUE(EFI_ERROR(Status)) << std::hex << Status;
    EXPECT_EQ(Status & kMaxBit, kMaxBit) << std::hex << Status;
    // Clearing the top bit and putting it back with EFIERR must give back the same code.
    EXPECT_EQ(EFIERR(Status & ~kMaxBit), Status);
  }
}

TEST(EfiStatus, WarningsAndSuccessAreNotErrors) {
  for (EFI_STATUS Status : kNotErrors) EXPECT_FALSE(EFI_ERROR(Status)) << std::hex << Status;
}

// A duplicate value would let one code pass for another, so every pair in each table must differ.
TEST(EfiStatus, CodesAreDistinct) {
  for (size_t I = 0; I < std::size(kErrors); ++I) {
    for (size_t J = I + 1; J < std::size(kErrors); ++J) EXPECT_NE(kErrors[I], kErrors[J]);
  }
  for (size_t I = 0; I < std::size(kNotErrors); ++I) {
    for (size_t J = I + 1; J < std::size(kNotErrors); ++J) EXPECT_NE(kNotErrors[I], kNotErrors[J]);
  }
}

TEST(EfiGuid, EqualOnlyWhenEveryByteMatches) {
  const EFI_GUID Base = gEfiGlobalVariableGuid;
  EXPECT_TRUE(Base == gEfiGlobalVariableGuid);
  EXPECT_FALSE(Base != gEfiGlobalVariableGuid);
  // Flip each of the sixteen bytes in turn: every one of them counts.
  for (size_t I = 0; I < sizeof(EFI_GUID); ++I) {
    EFI_GUID Other = Base;
    // XOR with 0x01 changes exactly one bit of byte I, so equality must look at all sixteen bytes.
    reinterpret_cast<UINT8*>(&Other)[I] ^= 0x01;
    EXPECT_FALSE(Other == Base) << "byte " << I;
    EXPECT_TRUE(Other != Base) << "byte " << I;
  }
}

TEST(EfiGuid, ProtocolGuidsDifferFromEachOther) {
  // Each GUID must equal itself and differ from every other one in the list.
  const EFI_GUID* Guids[] = {
      &gEfiLoadedImageProtocolGuid,
      &gEfiDevicePathProtocolGuid,
      &gEfiLoadedImageDevicePathProtocolGuid,
      &gEfiDriverBindingProtocolGuid,
      &gEfiComponentName2ProtocolGuid,
      &gEfiComponentNameProtocolGuid,
      &gEfiSimpleTextInProtocolGuid,
      &gEfiSimpleTextOutProtocolGuid,
      &gEfiSimpleFileSystemProtocolGuid,
      &gEfiUnicodeCollation2ProtocolGuid,
      &gEfiUnicodeCollationProtocolGuid,
      &gEfiGlobalVariableGuid,
      &gEfiSmbiosTableGuid,
      &gEfiSmbios3TableGuid,
  };
  for (size_t I = 0; I < std::size(Guids); ++I) {
    EXPECT_TRUE(*Guids[I] == *Guids[I]);
    for (size_t J = I + 1; J < std::size(Guids); ++J) {
      EXPECT_FALSE(*Guids[I] == *Guids[J]) << I << " vs " << J;
    }
  }
}

TEST(EfiGuid, KnownLayout) {
  // The first three fields are little-endian integers, the last eight bytes
  // are stored as written.
  constexpr UINT8 kBytes[16] = {0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11,
                                0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C};
  EXPECT_EQ(std::memcmp(&gEfiGlobalVariableGuid, kBytes, sizeof(kBytes)), 0);
  // kGuidOf maps a protocol type to its GUID in a constant expression.
  static_assert(kGuidOf<EFI_DRIVER_BINDING_PROTOCOL> == gEfiDriverBindingProtocolGuid);
  // The address check shows that kGuidOf names the global GUID object itself.
  static_assert(&kGuidOf<EFI_LOADED_IMAGE_PROTOCOL> == &gEfiLoadedImageProtocolGuid);
}

}  // namespace
