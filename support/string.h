// Narrow (CHAR8) and wide (CHAR16) string routines.
//
// Narrow strings hold one byte per character (ASCII, with bytes above 0x7F
// read as Latin-1 when widened); wide strings hold UTF-16 code units. Lengths
// count characters without the terminator, sizes count bytes with it.
//
// NULL: the length and size routines answer 0 for NULL, the comparisons order
// NULL before every string (two NULLs are equal), the searches and the
// duplicating routines answer NULL, the number parsers answer 0, and every
// routine returning EFI_STATUS answers EFI_INVALID_PARAMETER.
#pragma once

#include "support/pool.h"
#include "uefi/base.h"

// The largest UINTN; the number parsers saturate at it.
inline constexpr UINTN MAX_UINTN = ~UINTN(0);

// ---------------------------------------------------------------------------
// Length and size

UINTN AsciiStrLen(const CHAR8* String);
UINTN StrLen(const CHAR16* String);
// Bytes of the string including its terminator (0 for NULL).
UINTN AsciiStrSize(const CHAR8* String);
UINTN StrSize(const CHAR16* String);

// ---------------------------------------------------------------------------
// Comparison: 0 when equal, otherwise the difference of the first differing
// characters (narrow characters compare as unsigned bytes).

INTN AsciiStrCmp(const CHAR8* First, const CHAR8* Second);
INTN StrCmp(const CHAR16* First, const CHAR16* Second);
// Compares at most Length characters.
INTN AsciiStrnCmp(const CHAR8* First, const CHAR8* Second, UINTN Length);
INTN StrnCmp(const CHAR16* First, const CHAR16* Second, UINTN Length);
// Case-insensitive: compares the lower-case forms (AsciiCharToLower for
// narrow strings, CharToLower for wide ones).
INTN AsciiStriCmp(const CHAR8* First, const CHAR8* Second);
INTN StriCmp(const CHAR16* First, const CHAR16* Second);

// The first occurrence of SearchString in String; String itself when
// SearchString is empty; NULL when absent.
const CHAR8* AsciiStrStr(const CHAR8* String, const CHAR8* SearchString);
const CHAR16* StrStr(const CHAR16* String, const CHAR16* SearchString);

// ---------------------------------------------------------------------------
// Case

// Narrow: folds the ASCII letters only.
CHAR8 AsciiCharToUpper(CHAR8 Char);
CHAR8 AsciiCharToLower(CHAR8 Char);
// Wide: folds the ASCII and Latin-1 letters (U+00FF and U+0178 pair up too);
// any other character is returned as it is.
CHAR16 CharToUpper(CHAR16 Char);
CHAR16 CharToLower(CHAR16 Char);

// ---------------------------------------------------------------------------
// Bounded copies. DestMax counts characters of Destination, terminator
// included. Source and Destination must not overlap.

// Copies Source with its terminator.
// EFI_INVALID_PARAMETER: Destination or Source is NULL.
// EFI_BUFFER_TOO_SMALL: StrLen(Source) + 1 > DestMax; Destination then holds
//   the empty string (when DestMax allows one character).
EFI_STATUS AsciiStrCpyS(CHAR8* Destination, UINTN DestMax, const CHAR8* Source);
EFI_STATUS StrCpyS(CHAR16* Destination, UINTN DestMax, const CHAR16* Source);
// Appends Source to the string in Destination.
// EFI_INVALID_PARAMETER: Destination or Source is NULL, or Destination holds
//   no terminator within DestMax characters.
// EFI_BUFFER_TOO_SMALL: the joined string and its terminator exceed DestMax;
//   Destination is left as it was.
EFI_STATUS AsciiStrCatS(CHAR8* Destination, UINTN DestMax, const CHAR8* Source);
EFI_STATUS StrCatS(CHAR16* Destination, UINTN DestMax, const CHAR16* Source);

// Pool copies; NULL for a NULL String or when the pool is exhausted.
CHAR8* AsciiStrDup(const CHAR8* String);
CHAR16* StrDup(const CHAR16* String);

// ---------------------------------------------------------------------------
// Numbers. The parsers skip leading blanks (spaces and tabs), take digits up
// to the first character that is not one, and answer 0 when there is none.
// The hex parsers accept a "0x"/"0X" prefix (taken only when a hex digit
// follows it). A value above MAX_UINTN saturates: the result is MAX_UINTN.

UINTN AsciiStrDecimalToUintn(const CHAR8* String);
UINTN AsciiStrHexToUintn(const CHAR8* String);
UINTN StrDecimalToUintn(const CHAR16* String);
UINTN StrHexToUintn(const CHAR16* String);

// Checked forms. *Data receives the value (MAX_UINTN on overflow); the
// optional *EndPointer receives the first character not taken (String itself
// when there are no digits, in which case *Data is 0 and the status success).
// EFI_INVALID_PARAMETER: String or Data is NULL.
// EFI_UNSUPPORTED: the value does not fit in a UINTN.
EFI_STATUS AsciiStrDecimalToUintnS(const CHAR8* String, const CHAR8** EndPointer, UINTN* Data);
EFI_STATUS AsciiStrHexToUintnS(const CHAR8* String, const CHAR8** EndPointer, UINTN* Data);
EFI_STATUS StrDecimalToUintnS(const CHAR16* String, const CHAR16** EndPointer, UINTN* Data);
EFI_STATUS StrHexToUintnS(const CHAR16* String, const CHAR16** EndPointer, UINTN* Data);

// ---------------------------------------------------------------------------
// Narrow <-> wide. DestCount counts characters of Dest, terminator included.

// Widens each byte (Latin-1).
// EFI_INVALID_PARAMETER: Source or Dest is NULL.
// EFI_BUFFER_TOO_SMALL: AsciiStrLen(Source) + 1 > DestCount; Dest then holds
//   the empty string (when DestCount allows one character).
EFI_STATUS AsciiStrToUnicodeStr(const CHAR8* Source, CHAR16* Dest, UINTN DestCount);
// Narrows each character; a character above U+00FF becomes '?'.
// Statuses as AsciiStrToUnicodeStr.
EFI_STATUS UnicodeStrToAsciiStr(const CHAR16* Source, CHAR8* Dest, UINTN DestCount);
// Pool copies converted the same way; NULL for NULL or when out of memory.
CHAR16* AsciiToUnicodeDup(const CHAR8* String);
CHAR8* UnicodeToAsciiDup(const CHAR16* String);
