// Unicode Collation protocol (the "2" variant with RFC 4646 languages, and the
// original one with ISO 639-2 languages; both share the layout).
#pragma once

#include "uefi/tables.h"

// Both protocols are found by their own GUID but share EFI_UNICODE_COLLATION_PROTOCOL; only the
// form of SupportedLanguages differs.
inline constexpr EFI_GUID gEfiUnicodeCollation2ProtocolGuid = {
    0xA4C751FC, 0x23AE, 0x4C3E, {0x92, 0xE9, 0x49, 0x64, 0xCF, 0x63, 0xF3, 0x49}};
inline constexpr EFI_GUID gEfiUnicodeCollationProtocolGuid = {
    0x1D85CD7F, 0xF43D, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

struct EFI_UNICODE_COLLATION_PROTOCOL;

using EFI_UNICODE_COLLATION_STRICOLL = INTN(EFIAPI*)(EFI_UNICODE_COLLATION_PROTOCOL* This,
                                                     const CHAR16* Str1, const CHAR16* Str2);
using EFI_UNICODE_COLLATION_METAIMATCH = BOOLEAN(EFIAPI*)(EFI_UNICODE_COLLATION_PROTOCOL* This,
                                                          const CHAR16* String,
                                                          const CHAR16* Pattern);
using EFI_UNICODE_COLLATION_STRLWR = VOID(EFIAPI*)(EFI_UNICODE_COLLATION_PROTOCOL* This,
                                                   CHAR16* Str);
using EFI_UNICODE_COLLATION_STRUPR = VOID(EFIAPI*)(EFI_UNICODE_COLLATION_PROTOCOL* This,
                                                   CHAR16* Str);
using EFI_UNICODE_COLLATION_FATTOSTR = VOID(EFIAPI*)(EFI_UNICODE_COLLATION_PROTOCOL* This,
                                                     UINTN FatSize, const CHAR8* Fat,
                                                     CHAR16* String);
using EFI_UNICODE_COLLATION_STRTOFAT = BOOLEAN(EFIAPI*)(EFI_UNICODE_COLLATION_PROTOCOL* This,
                                                        const CHAR16* String, UINTN FatSize,
                                                        CHAR8* Fat);

struct EFI_UNICODE_COLLATION_PROTOCOL {
  // Compares without regard to case and returns 0 for equal, a negative value when Str1 sorts
  // first and a positive one otherwise.
  EFI_UNICODE_COLLATION_STRICOLL StriColl;
  // Returns TRUE when String matches Pattern, ignoring case; Pattern may hold the wildcards * and
  // ? and [ ] character sets.
  EFI_UNICODE_COLLATION_METAIMATCH MetaiMatch;
  // StrLwr and StrUpr convert in place, so Str must be writable.
  EFI_UNICODE_COLLATION_STRLWR StrLwr;
  EFI_UNICODE_COLLATION_STRUPR StrUpr;
  // Turns FatSize bytes of an 8-bit FAT name into CHAR16; String needs room for FatSize characters
  // plus NUL.
  EFI_UNICODE_COLLATION_FATTOSTR FatToStr;
  // Writes at most FatSize bytes into Fat and returns TRUE when some character had to be replaced
  // because it has no FAT form.
  EFI_UNICODE_COLLATION_STRTOFAT StrToFat;
  // For the original protocol the codes are three letters each with no separator; for the 2
  // variant entries are separated by ';'.
  const CHAR8* SupportedLanguages;
};
// Six function pointers and one string pointer: 7 × 8 = 0x38.
static_assert(sizeof(EFI_UNICODE_COLLATION_PROTOCOL) == 0x38);
