// The older EFI shell interface: installed by the shell on a shell
// application's image handle while it runs, with its arguments and standard
// files.
#pragma once

#include "uefi/guid_of.h"
#include "uefi/protocol/loaded_image.h"
#include "uefi/protocol/simple_file_system.h"
#include "uefi/tables.h"

inline constexpr EFI_GUID gEfiShellInterfaceGuid = {
    0x47C7B223, 0xC42A, 0x11D2, {0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// How an argument was written on the command line.
struct EFI_SHELL_ARG_INFO {
  UINT32 Attributes;
};
constexpr UINT32 ARG_NO_ATTRIB = 0x0;
constexpr UINT32 ARG_IS_QUOTED = 0x1;
constexpr UINT32 ARG_PARTIALLY_QUOTED = 0x2;
constexpr UINT32 ARG_FIRST_HALF_QUOTED = 0x4;
constexpr UINT32 ARG_FIRST_CHAR_IS_ESC = 0x8;

struct EFI_SHELL_INTERFACE {
  EFI_HANDLE ImageHandle;
  EFI_LOADED_IMAGE_PROTOCOL* Info;
  CHAR16** Argv;  // Argc strings, Argv[0] the command as typed
  UINTN Argc;
  CHAR16** RedirArgv;  // redirection arguments
  UINTN RedirArgc;
  EFI_FILE_PROTOCOL* StdIn;
  EFI_FILE_PROTOCOL* StdOut;
  EFI_FILE_PROTOCOL* StdErr;
  EFI_SHELL_ARG_INFO* ArgInfo;  // Argc entries
  BOOLEAN EchoOn;
};
static_assert(offsetof(EFI_SHELL_INTERFACE, Argv) == 0x10);
static_assert(offsetof(EFI_SHELL_INTERFACE, Argc) == 0x18);
static_assert(offsetof(EFI_SHELL_INTERFACE, StdIn) == 0x30);
static_assert(offsetof(EFI_SHELL_INTERFACE, ArgInfo) == 0x48);
static_assert(offsetof(EFI_SHELL_INTERFACE, EchoOn) == 0x50);
static_assert(sizeof(EFI_SHELL_INTERFACE) == 0x58);

EFI_DECLARE_GUID_OF(EFI_SHELL_INTERFACE, gEfiShellInterfaceGuid);
