// Support routines of the RAID configuration library that need no object
// record: traces, the XML service located on first use, base64 pass phrases,
// number and text conversions, and the release of secrets.
//
// consumes NORV_XML_PROTOCOL (located on first use unless set beforehand) and
// NORV_DEBUG_PROTOCOL (set by the driver at entry; without it nothing is
// traced).
#pragma once

#include "norv_debug.h"
#include "norv_xml.h"
#include "uefi/uefi.h"

namespace raidconfig {

// ---------------------------------------------------------------------------
// Driver-wide services

// The debug service, or NULL: every trace of the library is then skipped.
extern constinit NORV_DEBUG_PROTOCOL* gDebug;
// The XML service; NULL until the first routine that needs it locates it.
extern constinit NORV_XML_PROTOCOL* gXml;

// gXml, locating NORV_XML_PROTOCOL first when it is NULL; NULL when the
// service cannot be found.
NORV_XML_PROTOCOL* XmlService();

// The trace level of everything but the critical messages, and theirs.
constexpr UINT32 kTrace = NORV_LOG_TRACE;
constexpr UINT32 kCritical = NORV_LOG_CRITICAL;

// Traces Format with its arguments at Level under Module. The text is
// formatted here with the driver's print routine (DriverVSPrint: "%x" writes
// upper-case digits, "%S" is a wide string) and handed on as the argument of
// "%s", so no text from a document or a controller ever acts as a format.
// Pass phrases are never handed to it.
VOID Trace(UINT32 Level, const CHAR8* Module, const CHAR16* Format, ...);

// Prints Format on the console with the same print routine (DriverVPrint),
// whether or not a debug service is present; answers the characters
// formatted.
UINTN PrintConsole(const CHAR16* Format, ...);

// ---------------------------------------------------------------------------
// Base64 (RFC 4648, standard alphabet, '=' padding)

// Decodes Text into Out, which holds Capacity bytes; *Length receives the
// number of bytes the text decodes to. A text whose length is not a multiple
// of four is read as if padded with '=' ("QQ" and "QQ=" as "QQ=="). Nothing
// is written to Out unless the whole text is valid and fits.
// EFI_INVALID_PARAMETER: an argument is NULL; a character outside the
//   alphabet; '=' anywhere but in the last one or two places of the padded
//   last group; a length of 4n + 1 (six bits are no byte).
// EFI_BUFFER_TOO_SMALL: the decoded bytes exceed Capacity (*Length holds how
//   many they are).
EFI_STATUS Base64Decode(const CHAR8* Text, UINT8* Out, UINTN Capacity, UINTN* Length);

// ---------------------------------------------------------------------------
// Numbers and texts

// Hexadecimal text to number: leading blanks, then leading '0's, then one
// 'x' or 'X' are skipped; digits 0-9 a-f A-F are taken up to the first other
// character. NULL gives 0; a value wider than 64 bits gives all ones.
UINT64 xtoi(const CHAR8* Text);

// How a document's texts are read. A stored document (one cacheToXML wrote,
// kept by the engine) reads as written: a number without a digit is 0 and
// "Unknown", the writer's name for a value without one, reads back. A
// command list goes to the controller, so it says everything it means: a
// number without a digit fails (EFI_INVALID_PARAMETER) and "Unknown" fails
// a row that needs a known name (EFI_NOT_FOUND).
enum class Reading { Stored, Command };

// The same reading, checked: *Value receives the number.
// EFI_INVALID_PARAMETER: Value NULL, the number exceeds Max (a value wider
// than 64 bits exceeds every Max), or, read as a command, the text holds no
// digit where one is read (after the blanks; a leading '0' counts).
EFI_STATUS ReadHex(const CHAR8* Text, UINT64 Max, UINT64* Value, Reading Rule = Reading::Stored);

// Decimal text to number: leading spaces are skipped, digits are taken up
// to the first other character; no digit (or a NULL Text) gives 0.
// EFI_INVALID_PARAMETER: Value NULL, the number exceeds Max (never cut to
// the field's low bytes), or, read as a command, no digit is taken ("one",
// "-1", an empty element).
EFI_STATUS ReadDecimal(const CHAR8* Text, UINT64 Max, UINT64* Value,
                       Reading Rule = Reading::Stored);

// Characters NumberToText may write for any radix, the terminator included.
constexpr UINTN kNumberTextSize = 65;

// Writes Value in Radix (2 to 36; digits 0-9 then capital letters) at the
// start of Buffer (kNumberTextSize characters), zero-terminated, every digit;
// answers Buffer. NULL for a NULL Buffer or a radix outside 2 to 36.
CHAR8* NumberToText(UINT64 Value, CHAR8* Buffer, UINT32 Radix);

// The value of the highest set bit of Value (0x80 for 0xC5); 0 for 0.
UINT32 HighestBit(UINT32 Value);

// True for space, tab, line feed, vertical tab, form feed and carriage return.
BOOLEAN IsBlank(CHAR8 Char);

// A new pool copy of Text (zero-terminated); NULL for a NULL Text or when
// out of memory.
CHAR16* WideDuplicate(const CHAR16* Text);

// The difference of the first differing code units, 0 when equal (NULL
// orders before every text).
INTN WideCompare(const CHAR16* A, const CHAR16* B);

// A new UTF-16 text of one code unit per byte of Text; bytes 0x80-0xFF are
// zero-extended (0x00E9 for 0xE9, Latin-1). NULL when out of memory.
CHAR16* NarrowToWide(const CHAR8* Text);

// The 8-bit form of a UTF-16 text: the low byte of each code unit, up to
// the first unit whose low byte is zero. A new pool text, NULL when out of
// memory; a NULL Text gives NULL.
CHAR8* WideToNarrow(const CHAR16* Text);

// ---------------------------------------------------------------------------
// Secrets

// Zeroes Size bytes of Buffer before freeing it, so no pass phrase stays in
// free pool memory; NULL is ignored.
VOID WipeAndFree(VOID* Buffer, UINTN Size);

// Zeroes a zero-terminated text before freeing it (a command-list document
// holding pass phrases); NULL is ignored.
VOID WipeAndFreeText(CHAR8* Text);

// ---------------------------------------------------------------------------
// The XML layer: each routine locates the service first and does nothing
// (answers NULL) without it.

// A new element named Name; NULL for a NULL Name or out of memory.
XML_NODE* NewNode(const CHAR8* Name);
// A new element whose contents are a copy of Contents; NULL when either is
// NULL or out of memory (nothing left behind).
XML_NODE* NewNodeWithText(const CHAR8* Name, const CHAR8* Contents);
// The tree (Node and its following siblings) as text with the declaration;
// NULL when out of memory.
CHAR8* NodeToText(XML_NODE* Node);
// Frees Node, its subtree and its following siblings; nothing for NULL.
VOID FreeNode(XML_NODE* Node);

}  // namespace raidconfig
