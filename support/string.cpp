/*
 * Implements the narrow and wide string routines on shared templates that take the character type
 * as a parameter: length and size, exact, bounded and case-folded comparison, search, bounded copy
 * and append, pool duplicates, decimal and hex parsing, and Latin-1 conversion between the widths.
 * Each exported function is a thin wrapper that picks a template and, where needed, a base or a
 * per-character conversion. Parse feeds both the saturating and the checked number readers. Every
 * write into a caller buffer is first measured with BoundedLength, so it stays within DestMax
 * characters, terminator included.
 */
#include "support/string.h"

#include "support/memory.h"

namespace {

// The code of a character as an unsigned value: narrow characters are bytes.
inline UINT32 Code(CHAR8 C) {
  // Narrow characters go through UINT8, so bytes above 0x7F compare as 128..255 and not as
  // negative values when CHAR8 is signed.
  return UINT8(C);
}
inline UINT32 Code(CHAR16 C) {
  return C;
}

inline CHAR8 ToLower(CHAR8 C) {
  return AsciiCharToLower(C);
}
inline CHAR16 ToLower(CHAR16 C) {
  return CharToLower(C);
}

template <typename C>
UINTN Length(const C* String) {
  if (String == nullptr) return 0;
  UINTN Count = 0;
  while (String[Count] != 0) ++Count;
  return Count;
}

// Length of String if its terminator lies within Max characters, else Max.
template <typename C>
UINTN BoundedLength(const C* String, UINTN Max) {
  UINTN Count = 0;
  while (Count < Max && String[Count] != 0) ++Count;
  return Count;
}

template <typename C>
UINTN Size(const C* String) {
  if (String == nullptr) return 0;
  return (Length(String) + 1) * sizeof(C);
}

// Orders NULL before any string; answers true with *Result set when either is.
template <typename C>
bool CompareNull(const C* First, const C* Second, INTN* Result) {
  // Both NULL gives 0, a NULL First gives -1 and a NULL Second gives 1; only two non-NULL strings
  // reach the character loop.
  if (First != nullptr && Second != nullptr) return false;
  *Result = (First == nullptr ? 0 : 1) - (Second == nullptr ? 0 : 1);
  return true;
}

template <typename C, bool kFold>
INTN Compare(const C* First, const C* Second, UINTN Limit) {
  INTN Result;
  if (CompareNull(First, Second, &Result)) return Result;
  for (UINTN I = 0; I < Limit; ++I) {
    // With folding, each side is lowered before the codes are compared, so "ABC" and "abc" are
    // equal; 'B' against 'a' gives 'b' - 'a' = 1.
    UINT32 A = kFold ? Code(ToLower(First[I])) : Code(First[I]);
    UINT32 B = kFold ? Code(ToLower(Second[I])) : Code(Second[I]);
    if (A != B) return INTN(A) - INTN(B);
    // A equals B at this point, so a zero means both strings ended together; the unbounded forms
    // pass MAX_UINTN as Limit and rely on this stop.
    if (A == 0) break;
  }
  return 0;
}

template <typename C>
const C* Find(const C* String, const C* Search) {
  if (String == nullptr || Search == nullptr) return nullptr;
  // An empty Search matches at the start of String, even when String is empty.
  if (*Search == 0) return String;
  for (; *String != 0; ++String) {
    UINTN I = 0;
    while (Search[I] != 0 && String[I] == Search[I]) ++I;
    // The inner loop stops at the first mismatch, and String's terminator is itself a mismatch
    // against a nonzero Search character, so reaching Search's terminator means a full match here.
    if (Search[I] == 0) return String;
  }
  return nullptr;
}

template <typename C>
EFI_STATUS CopyBounded(C* Destination, UINTN DestMax, const C* Source) {
  if (Destination == nullptr || Source == nullptr) return EFI_INVALID_PARAMETER;
  UINTN Len = BoundedLength(Source, DestMax);
  // Len reaches DestMax when no terminator lies within DestMax characters, leaving no place for
  // one: "abc" fails with DestMax 3 and fits with 4. The destination is emptied rather than left
  // with its old contents.
  if (Len == DestMax) {
    if (DestMax != 0) Destination[0] = 0;
    return EFI_BUFFER_TOO_SMALL;
  }
  for (UINTN I = 0; I < Len; ++I) Destination[I] = Source[I];
  Destination[Len] = 0;
  return EFI_SUCCESS;
}

template <typename C>
EFI_STATUS AppendBounded(C* Destination, UINTN DestMax, const C* Source) {
  if (Destination == nullptr || Source == nullptr) return EFI_INVALID_PARAMETER;
  UINTN Used = BoundedLength(Destination, DestMax);
  // A destination with no terminator within DestMax is rejected as invalid, not as too small.
  if (Used == DestMax) return EFI_INVALID_PARAMETER;
  UINTN Room = DestMax - Used;  // at least 1: the terminator's place
  UINTN Len = BoundedLength(Source, Room);
  // Destination "ab" with DestMax 5 leaves Room 3: "xy" fits (Len 2), while "xyz" gives Len 3 and
  // fails with Destination unchanged.
  if (Len == Room) return EFI_BUFFER_TOO_SMALL;
  for (UINTN I = 0; I < Len; ++I) Destination[Used + I] = Source[I];
  Destination[Used + Len] = 0;
  return EFI_SUCCESS;
}

template <typename C>
C* Duplicate(const C* String) {
  if (String == nullptr) return nullptr;
  // Size counts the terminator, so the pool copy is terminated too.
  return static_cast<C*>(AllocateCopyPool(Size(String), String));
}

// Digit value in Base (10 or 16), or -1.
inline INTN DigitValue(UINT32 C, UINTN Base) {
  if (C >= '0' && C <= '9') return INTN(C - '0');
  if (Base == 16) {
    if (C >= 'a' && C <= 'f') return INTN(C - 'a' + 10);
    if (C >= 'A' && C <= 'F') return INTN(C - 'A' + 10);
  }
  return -1;
}

struct ParseResult {
  UINTN Value;
  UINTN End;  // index of the first character not taken
  bool Overflow;
};

template <typename C>
ParseResult Parse(const C* String, UINTN Base) {
  ParseResult R = {0, 0, false};
  if (String == nullptr) return R;
  UINTN I = 0;
  while (String[I] == ' ' || String[I] == '\t') ++I;
  // The "0x" prefix is skipped only when a hex digit follows it, so "0xg" reads as 0 with End 1,
  // just after the '0'.
  if (Base == 16 && String[I] == '0' && (String[I + 1] == 'x' || String[I + 1] == 'X') &&
      DigitValue(Code(String[I + 2]), 16) >= 0) {
    I += 2;
  }
  UINTN Start = I;
  for (INTN D; (D = DigitValue(Code(String[I]), Base)) >= 0; ++I) {
    if (R.Overflow) continue;  // keep taking digits so End lands after them
    UINTN Next;
    // Value * Base + D is checked in two steps; after the first overflow the value is pinned at
    // MAX_UINTN.
    if (!CheckedMul(R.Value, Base, &Next) || !CheckedAdd(Next, UINTN(D), &Next)) {
      R.Overflow = true;
      R.Value = MAX_UINTN;
    } else {
      R.Value = Next;
    }
  }
  // End is 0 when no digit was taken, even after leading blanks, so a caller's end pointer then
  // points at String itself: "  12" gives End 4, "  z" gives End 0.
  R.End = I == Start ? 0 : I;
  return R;
}

template <typename C>
UINTN ParseSaturating(const C* String, UINTN Base) {
  // Overflow yields MAX_UINTN and a string with no digits yields 0, so these readers cannot tell
  // "0" from text that is not a number.
  return Parse(String, Base).Value;
}

template <typename C>
EFI_STATUS ParseChecked(const C* String, const C** EndPointer, UINTN* Data, UINTN Base) {
  if (String == nullptr || Data == nullptr) return EFI_INVALID_PARAMETER;
  ParseResult R = Parse(String, Base);
  *Data = R.Value;
  if (EndPointer != nullptr) *EndPointer = String + R.End;
  // Data and EndPointer are written even on overflow: Data then holds MAX_UINTN and EndPointer
  // lies after the last digit.
  return R.Overflow ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

inline CHAR16 Widen(CHAR8 C) {
  return CHAR16(UINT8(C));
}
inline CHAR8 Narrow(CHAR16 C) {
  // Code points up to U+00FF keep their low byte (Latin-1); any code point above it becomes '?'.
  return C > 0xFF ? '?' : CHAR8(UINT8(C));
}

template <typename From, typename To, To (*kConvert)(From)>
EFI_STATUS Convert(const From* Source, To* Dest, UINTN DestCount) {
  if (Source == nullptr || Dest == nullptr) return EFI_INVALID_PARAMETER;
  UINTN Len = BoundedLength(Source, DestCount);
  // The same rule as the bounded copy, with DestCount counted in characters and not bytes.
  if (Len == DestCount) {
    if (DestCount != 0) Dest[0] = 0;
    return EFI_BUFFER_TOO_SMALL;
  }
  for (UINTN I = 0; I < Len; ++I) Dest[I] = kConvert(Source[I]);
  Dest[Len] = 0;
  return EFI_SUCCESS;
}

template <typename From, typename To, To (*kConvert)(From)>
To* ConvertDup(const From* String) {
  if (String == nullptr) return nullptr;
  // Count includes the terminator, so the buffer always fits the conversion and Convert's status
  // needs no check.
  UINTN Count = Length(String) + 1;
  To* Copy = AllocateZeroArray<To>(Count);
  if (Copy == nullptr) return nullptr;
  Convert<From, To, kConvert>(String, Copy, Count);
  return Copy;
}

}  // namespace

UINTN AsciiStrLen(const CHAR8* String) {
  return AsciiStrLenWords(String);
}
UINTN StrLen(const CHAR16* String) {
  return Length(String);
}
UINTN AsciiStrSize(const CHAR8* String) {
  return Size(String);
}
UINTN StrSize(const CHAR16* String) {
  return Size(String);
}

INTN AsciiStrCmp(const CHAR8* First, const CHAR8* Second) {
  return Compare<CHAR8, false>(First, Second, MAX_UINTN);
}
INTN StrCmp(const CHAR16* First, const CHAR16* Second) {
  return Compare<CHAR16, false>(First, Second, MAX_UINTN);
}
INTN AsciiStrnCmp(const CHAR8* First, const CHAR8* Second, UINTN Length) {
  return Compare<CHAR8, false>(First, Second, Length);
}
INTN StrnCmp(const CHAR16* First, const CHAR16* Second, UINTN Length) {
  return Compare<CHAR16, false>(First, Second, Length);
}
INTN AsciiStriCmp(const CHAR8* First, const CHAR8* Second) {
  return Compare<CHAR8, true>(First, Second, MAX_UINTN);
}
INTN StriCmp(const CHAR16* First, const CHAR16* Second) {
  return Compare<CHAR16, true>(First, Second, MAX_UINTN);
}

const CHAR8* AsciiStrStr(const CHAR8* String, const CHAR8* SearchString) {
  return Find(String, SearchString);
}
const CHAR16* StrStr(const CHAR16* String, const CHAR16* SearchString) {
  return Find(String, SearchString);
}

CHAR8 AsciiCharToUpper(CHAR8 Char) {
  // Only ASCII letters change; bytes above 0x7F pass through unchanged.
  return (Char >= 'a' && Char <= 'z') ? CHAR8(Char - ('a' - 'A')) : Char;
}
CHAR8 AsciiCharToLower(CHAR8 Char) {
  return (Char >= 'A' && Char <= 'Z') ? CHAR8(Char + ('a' - 'A')) : Char;
}

CHAR16 CharToUpper(CHAR16 Char) {
  if (Char >= u'a' && Char <= u'z') return CHAR16(Char - 0x20);
  // Latin-1 small letters; U+00F7 is the division sign.
  if (Char >= 0xE0 && Char <= 0xFE && Char != 0xF7) return CHAR16(Char - 0x20);
  if (Char == 0xFF) return 0x178;  // y with diaeresis: its capital lies outside Latin-1
  return Char;
}
CHAR16 CharToLower(CHAR16 Char) {
  if (Char >= u'A' && Char <= u'Z') return CHAR16(Char + 0x20);
  // Latin-1 capital letters; U+00D7 is the multiplication sign.
  if (Char >= 0xC0 && Char <= 0xDE && Char != 0xD7) return CHAR16(Char + 0x20);
  // This is the inverse of CharToUpper's mapping of U+00FF, so that letter survives an
  // upper-then-lower round trip.
  if (Char == 0x178) return 0xFF;
  return Char;
}

EFI_STATUS AsciiStrCpyS(CHAR8* Destination, UINTN DestMax, const CHAR8* Source) {
  return CopyBounded(Destination, DestMax, Source);
}
EFI_STATUS StrCpyS(CHAR16* Destination, UINTN DestMax, const CHAR16* Source) {
  return CopyBounded(Destination, DestMax, Source);
}
EFI_STATUS AsciiStrCatS(CHAR8* Destination, UINTN DestMax, const CHAR8* Source) {
  return AppendBounded(Destination, DestMax, Source);
}
EFI_STATUS StrCatS(CHAR16* Destination, UINTN DestMax, const CHAR16* Source) {
  return AppendBounded(Destination, DestMax, Source);
}

CHAR8* AsciiStrDup(const CHAR8* String) {
  return Duplicate(String);
}
CHAR16* StrDup(const CHAR16* String) {
  return Duplicate(String);
}

UINTN AsciiStrDecimalToUintn(const CHAR8* String) {
  return ParseSaturating(String, 10);
}
UINTN AsciiStrHexToUintn(const CHAR8* String) {
  return ParseSaturating(String, 16);
}
UINTN StrDecimalToUintn(const CHAR16* String) {
  return ParseSaturating(String, 10);
}
UINTN StrHexToUintn(const CHAR16* String) {
  return ParseSaturating(String, 16);
}

EFI_STATUS AsciiStrDecimalToUintnS(const CHAR8* String, const CHAR8** EndPointer, UINTN* Data) {
  return ParseChecked(String, EndPointer, Data, 10);
}
EFI_STATUS AsciiStrHexToUintnS(const CHAR8* String, const CHAR8** EndPointer, UINTN* Data) {
  return ParseChecked(String, EndPointer, Data, 16);
}
EFI_STATUS StrDecimalToUintnS(const CHAR16* String, const CHAR16** EndPointer, UINTN* Data) {
  return ParseChecked(String, EndPointer, Data, 10);
}
EFI_STATUS StrHexToUintnS(const CHAR16* String, const CHAR16** EndPointer, UINTN* Data) {
  return ParseChecked(String, EndPointer, Data, 16);
}

EFI_STATUS AsciiStrToUnicodeStr(const CHAR8* Source, CHAR16* Dest, UINTN DestCount) {
  return Convert<CHAR8, CHAR16, Widen>(Source, Dest, DestCount);
}
EFI_STATUS UnicodeStrToAsciiStr(const CHAR16* Source, CHAR8* Dest, UINTN DestCount) {
  return Convert<CHAR16, CHAR8, Narrow>(Source, Dest, DestCount);
}
CHAR16* AsciiToUnicodeDup(const CHAR8* String) {
  return ConvertDup<CHAR8, CHAR16, Widen>(String);
}
CHAR8* UnicodeToAsciiDup(const CHAR16* String) {
  return ConvertDup<CHAR16, CHAR8, Narrow>(String);
}
