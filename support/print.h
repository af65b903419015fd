// Formatted output: to the console, to caller buffers and to pool strings.
//
// Wide (CHAR16) and narrow (CHAR8) formats take the same conversions:
//   %s  wide string (const CHAR16*)        %a  narrow string (const CHAR8*)
//   %c  character (CHAR16 or CHAR8)         %%  a literal '%'
//   %d %i  signed decimal   %u  unsigned decimal   %x %X  lower/upper hex
//   %p  pointer as 16 upper-case hex digits (no prefix)
//   %g  GUID (const EFI_GUID*) as 8BE4DF61-93CA-11D2-AA0D-00E098032B8C
//   %r  EFI_STATUS as its name ("Success", "Not Found", "Warning Stale Data");
//       a code without a name prints as "Error 0x<hex>" or "Warning 0x<hex>"
//       with the full status in upper-case hex, e.g. "Error 0x8000000000000064".
// Integer size: without 'l' the integer conversions take a 32-bit int
// (sign-extended for %d/%i); with 'l' or 'L' they take 64 bits (%ld, %lx...).
// Flags, before the width: '-' left-justify, '0' zero pad (numbers without
// a precision), ',' thousands separators for %d/%i/%u, '+' and ' ' sign for
// %d/%i. Width as digits or '*' (an int argument; negative means
// left-justify). Precision ".N" or ".*": most characters for %s/%a/%r/%g,
// least digits for numbers.
// A NULL %s/%a prints "<null string>", a NULL %g "<null guid>". A conversion
// that is not one of these is printed as it stands, flags and all.
//
// Narrow output stores characters above U+00FF as '?'; narrow input widens
// each byte (Latin-1).
#pragma once

#include <stdarg.h>

#include "uefi/base.h"

// To gST->ConOut (whatever it points to at the time of the call), in chunks
// through OutputString; a "\n" not already preceded by "\r" goes out as
// "\r\n". Answers the number of characters formatted (added carriage returns
// not counted); 0 without a console.
UINTN Print(const CHAR16* Format, ...);
UINTN VPrint(const CHAR16* Format, va_list Args);
// The same to gST->StdErr.
UINTN ErrorPrint(const CHAR16* Format, ...);
// A narrow format to gST->ConOut.
UINTN AsciiPrint(const CHAR8* Format, ...);

// Into Buffer of BufferSize bytes. The output is cut to the buffer and always
// terminated when the buffer has room for one character (a wide buffer of
// fewer than 2 bytes, or a NULL one, is left untouched). Answers the number
// of characters stored, terminator not counted. Line feeds are not translated.
UINTN UnicodeSPrint(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, ...);
UINTN UnicodeVSPrint(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, va_list Args);
UINTN AsciiSPrint(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, ...);
UINTN AsciiVSPrint(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, va_list Args);
// The driver dialect of the wide formats: the conversions above, except that
// "%x" writes upper-case digits as "%X" does and "%S" takes a wide string as
// "%s" does (the print routine some drivers' documents and traces follow).
// To the console as VPrint, into a buffer as UnicodeVSPrint.
UINTN DriverVPrint(const CHAR16* Format, va_list Args);
UINTN DriverVSPrint(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, va_list Args);
// SPrint is UnicodeSPrint.
inline constexpr auto& SPrint = UnicodeSPrint;

// The whole output in a new pool string (free it with FreePool); NULL when
// the pool is exhausted.
CHAR16* PoolPrint(const CHAR16* Format, ...);
CHAR8* AsciiPoolPrint(const CHAR8* Format, ...);

// The low 32 bits of a status, number or handle: what "%x" without 'l'
// takes, here and in the toolkit's printf.
constexpr UINT32 Low32(UINT64 Value) {
  return static_cast<UINT32>(Value);
}
inline UINT32 Low32(const VOID* Handle) {
  return static_cast<UINT32>(reinterpret_cast<UINTN>(Handle));
}

// The name %r prints for Status ("Success", "Buffer Too Small", ...); NULL for
// a code without a name.
const CHAR16* StatusToString(EFI_STATUS Status);
