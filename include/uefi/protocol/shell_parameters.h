// The UEFI Shell Parameters protocol: installed by the shell on a shell
// application's image handle while it runs.
#pragma once

#include "uefi/guid_of.h"
#include "uefi/tables.h"

inline constexpr EFI_GUID gEfiShellParametersProtocolGuid = {
    0x752F3136, 0x4E16, 0x4FDC, {0xA2, 0x2A, 0xE5, 0xF4, 0x68, 0x12, 0xF4, 0xCA}};

// An open file of the UEFI Shell protocol's file functions.
using SHELL_FILE_HANDLE = VOID*;

struct EFI_SHELL_PARAMETERS_PROTOCOL {
  CHAR16** Argv;  // Argc strings, Argv[0] the command as typed
  UINTN Argc;
  SHELL_FILE_HANDLE StdIn;
  SHELL_FILE_HANDLE StdOut;
  SHELL_FILE_HANDLE StdErr;
};
static_assert(offsetof(EFI_SHELL_PARAMETERS_PROTOCOL, Argc) == 0x08);
static_assert(offsetof(EFI_SHELL_PARAMETERS_PROTOCOL, StdErr) == 0x20);
static_assert(sizeof(EFI_SHELL_PARAMETERS_PROTOCOL) == 0x28);

EFI_DECLARE_GUID_OF(EFI_SHELL_PARAMETERS_PROTOCOL, gEfiShellParametersProtocolGuid);
