// The toolkit's start-up code: what runs between a shell tool's image entry
// point and its main.
//
// A tool defines main in its own namespace and an image entry that hands
// it to ToolkitMain:
//
//   namespace sysflash {
//   using namespace toolkit;
//   int main(int Argc, CHAR16** Argv) {
//     printf("%d arguments\n", Argc);
//     return 0;
//   }
//   }  // namespace sysflash
//
//   extern "C" EFI_STATUS EFIAPI SysflashEntry(EFI_HANDLE ImageHandle,
//                                              EFI_SYSTEM_TABLE* SystemTable) {
//     return toolkit::ToolkitMain(ImageHandle, SystemTable, sysflash::main);
//   }
//
// main returns an int; the image's exit status is that 32-bit value
// sign-extended to 64 bits: 0 is EFI_SUCCESS, an EFI_STATUS returned as int
// keeps its low 32 bits (EFI_NOT_FOUND becomes 0xE), and 0xB0000001 becomes
// 0xFFFFFFFFB0000001.
#pragma once

#include "uefi/uefi.h"

namespace toolkit {

using ToolMain = int (*)(int Argc, CHAR16** Argv);

// Keeps the image handle and the system table for the toolkit (and the
// support library's gST, gBS and gRT through InitializeLib). ToolkitMain
// calls it; calling it again is harmless.
void InitializeToolkit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Initialises the toolkit, builds the UTF-16 argument vector, calls Main,
// frees the vector and returns Main's result sign-extended to 64 bits. The
// arguments come from the Shell Parameters protocol on the image handle,
// else the older shell interface, else from the image's LoadOptions split
// as the shell splits a command line (blanks separate words, double quotes
// group and are dropped, '^' takes the next character as it is). Argv[Argc]
// is NULL; main may change the strings. Without any command line, Argv[0]
// is the image's file name (or "" when unknown).
// EFI_INVALID_PARAMETER: SystemTable or Main NULL. EFI_OUT_OF_RESOURCES: the
// vector could not be built (Main is not called).
EFI_STATUS ToolkitMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable, ToolMain Main);

}  // namespace toolkit
