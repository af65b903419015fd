// Simple Text Output protocol.
#pragma once

#include "uefi/tables.h"

inline constexpr EFI_GUID gEfiSimpleTextOutProtocolGuid = {
    0x387477C2, 0x69C7, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// Read through the Mode pointer of the output protocol; the firmware updates it as the mode,
// attribute and cursor change.
struct SIMPLE_TEXT_OUTPUT_MODE {
  INT32 MaxMode;
  // Index of the current text mode, valid from 0 to MaxMode - 1, the same numbering QueryMode and
  // SetMode take as ModeNumber.
  INT32 Mode;
  // Current attribute, laid out as EfiTextAttr builds it.
  INT32 Attribute;
  INT32 CursorColumn;
  INT32 CursorRow;
  BOOLEAN CursorVisible;
};
// Five INT32 make 20 bytes; the BOOLEAN and padding round the record to 24.
static_assert(sizeof(SIMPLE_TEXT_OUTPUT_MODE) == 24);

// Attributes
constexpr UINTN EFI_BLACK = 0x00;
constexpr UINTN EFI_BLUE = 0x01;
constexpr UINTN EFI_GREEN = 0x02;
constexpr UINTN EFI_CYAN = 0x03;
constexpr UINTN EFI_RED = 0x04;
constexpr UINTN EFI_MAGENTA = 0x05;
constexpr UINTN EFI_BROWN = 0x06;
constexpr UINTN EFI_LIGHTGRAY = 0x07;
// Colours above 0x07 are the lower eight with bit 0x08 set: EFI_WHITE is EFI_LIGHTGRAY | 0x08 and
// EFI_YELLOW is EFI_BROWN | 0x08.
constexpr UINTN EFI_WHITE = 0x0F;
constexpr UINTN EFI_YELLOW = 0x0E;
constexpr UINTN EFI_BACKGROUND_BLACK = 0x00;
// Background constants are already shifted left by 4, so EFI_BACKGROUND_BLUE equals
// EfiTextAttr(EFI_BLACK, EFI_BLUE).
constexpr UINTN EFI_BACKGROUND_BLUE = 0x10;
// Puts Foreground in the low nibble and Background above it, e.g. EfiTextAttr(EFI_YELLOW,
// EFI_BLUE) = 0x0E | 0x10 = 0x1E. Pass the plain colour as Background: EFI_BACKGROUND_BLUE would
// be shifted a second time, to 0x100.
inline constexpr UINTN EfiTextAttr(UINTN Foreground, UINTN Background) {
  return Foreground | (Background << 4);
}

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

using EFI_TEXT_RESET = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                           BOOLEAN ExtendedVerification);
using EFI_TEXT_STRING = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                            const CHAR16* String);
using EFI_TEXT_TEST_STRING = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                                 const CHAR16* String);
using EFI_TEXT_QUERY_MODE = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                                UINTN ModeNumber, UINTN* Columns, UINTN* Rows);
using EFI_TEXT_SET_MODE = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                              UINTN ModeNumber);
using EFI_TEXT_SET_ATTRIBUTE = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                                   UINTN Attribute);
using EFI_TEXT_CLEAR_SCREEN = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This);
using EFI_TEXT_SET_CURSOR_POSITION = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                                         UINTN Column, UINTN Row);
using EFI_TEXT_ENABLE_CURSOR = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                                   BOOLEAN Visible);

// The system table's ConOut and StdErr point at records of this type; OutputString takes a
// NUL-terminated CHAR16 string.
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_TEXT_RESET Reset;
  EFI_TEXT_STRING OutputString;
  EFI_TEXT_TEST_STRING TestString;
  EFI_TEXT_QUERY_MODE QueryMode;
  EFI_TEXT_SET_MODE SetMode;
  EFI_TEXT_SET_ATTRIBUTE SetAttribute;
  EFI_TEXT_CLEAR_SCREEN ClearScreen;
  EFI_TEXT_SET_CURSOR_POSITION SetCursorPosition;
  EFI_TEXT_ENABLE_CURSOR EnableCursor;
  // Points at the mode record above; read it for the cursor position and current mode rather than
  // tracking them separately.
  SIMPLE_TEXT_OUTPUT_MODE* Mode;
};
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 0x08);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Mode) == 0x48);
// Nine function pointers and the Mode pointer: 10 × 8 = 0x50.
static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 0x50);
