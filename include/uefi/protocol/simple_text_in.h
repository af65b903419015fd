// Simple Text Input protocol.
#pragma once

#include "uefi/tables.h"

inline constexpr EFI_GUID gEfiSimpleTextInProtocolGuid = {
    0x387477C1, 0x69C7, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// ReadKeyStroke fills one of these per key: a special key gives its SCAN_ code with UnicodeChar
// CHAR_NULL, a printable key gives SCAN_NULL and the character.
struct EFI_INPUT_KEY {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
};
static_assert(sizeof(EFI_INPUT_KEY) == 4);

// Scan codes
constexpr UINT16 SCAN_NULL = 0x00;
constexpr UINT16 SCAN_UP = 0x01;
constexpr UINT16 SCAN_DOWN = 0x02;
constexpr UINT16 SCAN_RIGHT = 0x03;
constexpr UINT16 SCAN_LEFT = 0x04;
// Escape has no character of its own, so it arrives as a scan code rather than in UnicodeChar.
constexpr UINT16 SCAN_ESC = 0x17;
constexpr CHAR16 CHAR_NULL = 0x0000;
constexpr CHAR16 CHAR_BACKSPACE = 0x0008;
constexpr CHAR16 CHAR_TAB = 0x0009;
constexpr CHAR16 CHAR_LINEFEED = 0x000A;
constexpr CHAR16 CHAR_CARRIAGE_RETURN = 0x000D;

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;

using EFI_INPUT_RESET = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This,
                                            BOOLEAN ExtendedVerification);
using EFI_INPUT_READ_KEY = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This,
                                               EFI_INPUT_KEY* Key);

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  EFI_INPUT_RESET Reset;
  EFI_INPUT_READ_KEY ReadKeyStroke;
  // An event that is signalled while a key is waiting; pass it to WaitForEvent before
  // ReadKeyStroke instead of polling, since ReadKeyStroke returns EFI_NOT_READY when no key is
  // there.
  EFI_EVENT WaitForKey;
};
// Three 8-byte members.
static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL) == 0x18);
