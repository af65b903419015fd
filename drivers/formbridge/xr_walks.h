// The bounded walks over HII package lists, form packages and string
// packages (declared in xr.h). Every read is checked against the length of
// the container it lies in before it is made.
#pragma once

#include "drivers/formbridge/xr.h"

namespace formbridge {

namespace xr_detail {

inline UINT16 ReadU16(const UINT8* P) {
  return static_cast<UINT16>(P[0] | (P[1] << 8));
}
inline UINT32 ReadU32(const UINT8* P) {
  return static_cast<UINT32>(P[0]) | (static_cast<UINT32>(P[1]) << 8) |
         (static_cast<UINT32>(P[2]) << 16) | (static_cast<UINT32>(P[3]) << 24);
}

// Offset just past the NUL of the 8-bit text at Bytes[From, Length), or 0
// when the text is not terminated inside.
inline UINTN EndOfAsciiText(const UINT8* Bytes, UINTN From, UINTN Length) {
  for (UINTN I = From; I < Length; ++I) {
    if (Bytes[I] == 0) return I + 1;
  }
  return 0;
}

// The number of UCS-2 characters of the text at Bytes[From, Length) before
// its NUL character, or ~0 when the text is not terminated inside.
inline UINTN Ucs2TextChars(const UINT8* Bytes, UINTN From, UINTN Length) {
  UINTN Chars = 0;
  for (UINTN I = From; I < Length && Length - I >= 2; I += 2, ++Chars) {
    if (Bytes[I] == 0 && Bytes[I + 1] == 0) return Chars;
  }
  return ~UINTN(0);
}

}  // namespace xr_detail

inline UINT8 PackageType(const Package& P) {
  return P.Bytes[3];
}

template <typename F>
VOID ForEachPackage(const PackageList& List, F&& Visit) {
  UINTN Offset = kPackageListHeaderSize;
  while (Offset < List.Length && List.Length - Offset >= sizeof(EFI_HII_PACKAGE_HEADER)) {
    const UINTN Length = xr_detail::ReadU32(List.Bytes + Offset) & 0x00FFFFFF;
    if (Length < sizeof(EFI_HII_PACKAGE_HEADER) || Length > List.Length - Offset) return;
    if (!Visit(Package{List.Bytes + Offset, Length})) return;
    Offset += Length;
  }
}

inline UINT16 IfrOpcode::U16(UINTN Offset) const {
  return Offset + 2 <= Length ? xr_detail::ReadU16(Bytes + Offset) : 0;
}

template <typename F>
VOID ForEachOpcode(const Package& Form, F&& Visit) {
  UINTN Offset = sizeof(EFI_HII_PACKAGE_HEADER);
  while (Offset < Form.Length && Form.Length - Offset >= sizeof(EFI_IFR_OP_HEADER)) {
    const UINTN Length = Form.Bytes[Offset + 1] & EFI_IFR_LENGTH_MASK;
    if (Length < sizeof(EFI_IFR_OP_HEADER) || Length > Form.Length - Offset) return;
    if (!Visit(IfrOpcode{Form.Bytes + Offset, Length})) return;
    Offset += Length;
  }
}

template <typename F>
VOID ForEachStringBlock(const Package& Strings, F&& Visit) {
  using namespace xr_detail;
  const UINT8* B = Strings.Bytes;
  const UINTN Length = Strings.Length;
  if (Length < sizeof(EFI_HII_STRING_PACKAGE_HDR)) return;
  const UINTN HdrSize = ReadU32(B + offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize));
  UINTN Pos = ReadU32(B + offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset));
  if (HdrSize < sizeof(EFI_HII_STRING_PACKAGE_HDR) || HdrSize > Length || Pos < HdrSize) return;

  // Visits Count UCS-2 texts from Pos on; FALSE to stop the walk.
  auto Ucs2Texts = [&](UINT8 Type, UINTN Count) -> bool {
    for (UINTN N = 0; N < Count; ++N) {
      const UINTN Chars = Ucs2TextChars(B, Pos, Length);
      if (Chars == ~UINTN(0)) return false;
      if (!Visit(StringBlock{Type, B + Pos, Chars})) return false;
      Pos += (Chars + 1) * 2;
    }
    return true;
  };
  auto AsciiTexts = [&](UINT8 Type, UINTN Count) -> bool {
    for (UINTN N = 0; N < Count; ++N) {
      const UINTN End = EndOfAsciiText(B, Pos, Length);
      if (End == 0) return false;
      Pos = End;
    }
    return Visit(StringBlock{Type, nullptr, 0});
  };
  // Steps over a block of Size bytes; FALSE when it runs past the package.
  auto Fixed = [&](UINT8 Type, UINTN Size) -> bool {
    if (Size > Length - Pos) return false;
    Pos += Size;
    return Visit(StringBlock{Type, nullptr, 0});
  };
  auto Has = [&](UINTN Bytes) { return Length - Pos >= Bytes; };

  while (Pos < Length) {
    const UINT8 Type = B[Pos];
    bool Go = false;
    switch (Type) {
      case EFI_HII_SIBT_END:
        return;
      case EFI_HII_SIBT_STRING_SCSU:
        Pos += 1;
        Go = AsciiTexts(Type, 1);
        break;
      case EFI_HII_SIBT_STRING_SCSU_FONT:
        if (!Has(2)) return;
        Pos += 2;
        Go = AsciiTexts(Type, 1);
        break;
      case EFI_HII_SIBT_STRINGS_SCSU:
        if (!Has(3)) return;
        Pos += 3;
        Go = AsciiTexts(Type, ReadU16(B + Pos - 2));
        break;
      case EFI_HII_SIBT_STRINGS_SCSU_FONT:
        if (!Has(4)) return;
        Pos += 4;
        Go = AsciiTexts(Type, ReadU16(B + Pos - 2));
        break;
      case EFI_HII_SIBT_STRING_UCS2:
        Pos += 1;
        Go = Ucs2Texts(Type, 1);
        break;
      case EFI_HII_SIBT_STRING_UCS2_FONT:
        if (!Has(2)) return;
        Pos += 2;
        Go = Ucs2Texts(Type, 1);
        break;
      case EFI_HII_SIBT_STRINGS_UCS2:
        if (!Has(3)) return;
        Pos += 3;
        Go = Ucs2Texts(Type, ReadU16(B + Pos - 2));
        break;
      case EFI_HII_SIBT_STRINGS_UCS2_FONT:
        if (!Has(4)) return;
        Pos += 4;
        Go = Ucs2Texts(Type, ReadU16(B + Pos - 2));
        break;
      case EFI_HII_SIBT_DUPLICATE:
      case EFI_HII_SIBT_SKIP2:
        Go = Fixed(Type, 3);
        break;
      case EFI_HII_SIBT_SKIP1:
        Go = Fixed(Type, 2);
        break;
      case EFI_HII_SIBT_EXT1:
        Go = Has(3) && B[Pos + 2] >= 3 && Fixed(Type, B[Pos + 2]);
        break;
      case EFI_HII_SIBT_EXT2:
        Go = Has(4) && ReadU16(B + Pos + 2) >= 4 && Fixed(Type, ReadU16(B + Pos + 2));
        break;
      case EFI_HII_SIBT_EXT4:
        Go = Has(6) && ReadU32(B + Pos + 2) >= 6 && Fixed(Type, ReadU32(B + Pos + 2));
        break;
      default:
        return;  // an unknown block: its size is not known
    }
    if (!Go) return;
  }
}

}  // namespace formbridge
