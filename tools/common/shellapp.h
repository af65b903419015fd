// The shell side of the service test tools: the argument vector the shell
// gave the image, the shell's page breaks and the handle numbers it shows.
#pragma once

#include "uefi/uefi.h"

namespace toolshell {

// The image's argument vector, from the Shell Parameters protocol on the
// image handle, else from the older shell interface. The strings stay the
// shell's. EFI_UNSUPPORTED when neither protocol is there (the image was not
// started by a shell); EFI_INVALID_PARAMETER for NULL outputs.
EFI_STATUS GetArguments(EFI_HANDLE ImageHandle, UINTN* Argc, CHAR16*** Argv);

// Turns on the shell's page breaks (the older environment's or the UEFI
// Shell protocol's); nothing without a shell.
VOID EnablePageBreak();

// A number given on the command line: decimal digits, or with Hex
// hexadecimal digits of either case after an optional "0x" or "0X"; at least
// one digit, nothing else (no blank, no sign) and a value that fits in 32
// bits. EFI_INVALID_PARAMETER otherwise, *Value then untouched.
EFI_STATUS ParseUint32(const CHAR16* Text, BOOLEAN Hex, UINT32* Value);

// The number the shell shows for Handle: its 1-based place among all
// handles of the handle database, as the shell numbers them; 0 when the
// handle is not found.
UINTN HandleNumber(EFI_HANDLE Handle);

}  // namespace toolshell
