// The toolkit's general utilities: memory from the UEFI pool, number
// parsing, and running shell command lines.
//
// There is no exit(): a tool returns from main, and the start-up code
// (support/toolkit/startup.h) makes main's int the image's exit status.
#pragma once

#include "uefi/base.h"

namespace toolkit {

// Boot-services pool memory with a 16-byte size header in front, so realloc
// knows how much to keep. malloc(0) answers a distinct block; NULL when the
// pool is exhausted or the size overflows. Blocks are not zeroed (calloc
// zeroes). free(NULL) does nothing; a pointer that did not come from malloc,
// calloc or realloc (or was freed already) is left alone.
VOID* malloc(UINTN Size);
VOID* calloc(UINTN Count, UINTN Size);
// A NULL Block is malloc(Size); a Size of 0 frees Block and answers NULL.
// When the new block cannot be had, NULL is answered and Block stays valid.
VOID* realloc(VOID* Block, UINTN Size);
void free(VOID* Block);

// C number parsing: leading white space, an optional sign, then digits of
// Base (2 to 36; 0 takes "0x" as hexadecimal, a leading 0 as octal, else
// decimal; 16 accepts a "0x" prefix). *End (optional) receives the first
// character not taken, Text itself when there were no digits. A value out of
// range saturates (LONG_MAX, LONG_MIN, ULONG_MAX, ...) and sets Errno to
// EFI_UNSUPPORTED; a bad base answers 0 with Errno EFI_INVALID_PARAMETER.
// The unsigned forms negate a value with a '-' sign, as C does. 'long' is the
// target's: 64 bits in host builds, 32 bits in the firmware images.
long strtol(const char* Text, char** End, int Base);
unsigned long strtoul(const char* Text, char** End, int Base);
long long strtoll(const char* Text, char** End, int Base);
unsigned long long strtoull(const char* Text, char** End, int Base);
long wcstol(const CHAR16* Text, CHAR16** End, int Base);
unsigned long wcstoul(const CHAR16* Text, CHAR16** End, int Base);
// strtol(Text, NULL, 10) as an int.
int atoi(const char* Text);
long atol(const char* Text);
int _wtoi(const CHAR16* Text);

// The tools keep no process environment: always NULL (shell variables are
// read through the shell).
char* getenv(const char* Name);

// Runs a shell command line in a child shell: loads the shell image named by
// the shell variable "SHELL" (else "nshell.efi") and starts it with
// "<image file name> <command line>" as its LoadOptions, as a shell passes a
// command line to an image it starts; a SHELL value may carry options for
// the shell after the file name ("fs0:\efi\shell.efi -nostartup"), which go
// between the image name and the command line. The image is looked for where
// the shell path leads (a map name, or relative to the current directory);
// a bare file name is also looked for in the folder of the running tool's
// image, then by the bare file-path node "\<name>". Answers 0 when the command succeeded, the
// command's status as an int (its low 32 bits; -1 when those are 0) when it failed, and -1 with
// Errno set when no shell image could be started. A NULL command answers 1 when a shell environment
// is there to run commands, else 0. The narrow command line is UTF-8.
int system(const char* Command);
int _wsystem(const CHAR16* Command);

}  // namespace toolkit
