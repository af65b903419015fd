// The toolkit's standard input and output: files on the shell's volumes,
// the console streams and C-standard formatted output.
//
// Files are named as the shell names them: "frmw:\159\current\Package.xml",
// "ramfs:\input.xml", "fs0:\x", a path relative to the shell's current
// directory, or "\x" on the current volume; '/' counts as '\'. Map names are
// resolved by the shell (the older shell environment, or the UEFI Shell
// protocol), so names given with "map NAME fsN:" work.
//
// Modes: "r", "w", "a", "r+", "w+", "a+", each with or without 'b' (and 't'
// is accepted). There is no text mode: files are always binary, "\n" is
// written and read as the single byte it is. "w" creates the file or cuts it
// to 0 bytes, "a" writes every piece at the end of the file whatever the
// position. A directory cannot be opened.
//
// Writes are buffered (4 KiB) and reach the file at fflush, fclose, when
// the buffer fills, or before a read or a seek; a write larger than the
// buffer goes to the file at once. fflush also flushes the file itself.
// Reads are buffered too. fread and fwrite answer the number of whole
// elements done; a read that meets the end of the file sets the end-of-file
// flag, a failed call the error flag (clearerr, rewind and a successful
// fseek clear them). The file's status of the last failure is in Errno.
//
// stdout and stderr write to the system table's ConOut and StdErr as they
// are at the moment of each call (nothing is buffered, so a tool that swaps
// them captures exactly what it prints), with "\n" going out as "\r\n" and
// UTF-8 text converted to UTF-16 (a byte that is not part of a valid UTF-8
// sequence stands for its Latin-1 character; a sequence cut between two
// calls, as putchar of each byte cuts it, is completed by the next call). stdin reads keys from
// ConIn, without echo: Enter is "\n", other keys their UTF-8 bytes. fclose on the console streams
// does nothing.
//
// Formatted output (printf, fprintf, sprintf, snprintf and their v forms)
// follows C: %d %i %u %x %X %o %c %s %p %%, flags '-' '+' ' ' '0' '#', a
// width and a precision (digits or '*'), and the lengths hh, h, l, ll, z, j
// and t. The length decides how many bytes of the argument are read, as in
// C: without one an integer conversion reads an int. So an EFI_STATUS (or
// any UINTN) printed with %X shows its low 32 bits: the x64 calling
// conventions pass it in a 64-bit slot and %X reads the lower half, e.g.
// printf("0x%X", EFI_NOT_FOUND) prints "0xE". 'l' is the target's long: 64
// bits in host builds, 32 bits in the firmware images; use %llX or %zX for
// all 64 bits of a UINTN. %ls (or %S) prints a wide (CHAR16) string and %lc
// a wide character, as UTF-8. %p prints "0x" and lower-case hex digits, a
// NULL pointer "(nil)"; a NULL %s or %ls prints "(null)". Floating-point
// conversions and %n are not offered; a conversion that is not one of these
// is printed as it stands. The functions answer the number of bytes
// produced (snprintf: that the whole text needs), or a negative number when
// a file write failed or the count exceeds INT_MAX.
//
// The wide forms (wprintf, fwprintf, swprintf, vswprintf) take a CHAR16
// format and produce UTF-16: %s reads a narrow UTF-8 string, %ls a CHAR16
// one, %c a narrow character, %lc a CHAR16; widths and precisions count
// UTF-16 units. On a file they write UTF-8.
#pragma once

#include <stdarg.h>

#include "uefi/base.h"

struct EFI_FILE_PROTOCOL;

#ifndef EOF
#define EOF (-1)
#endif
#ifndef SEEK_SET
#define SEEK_SET 0
#endif
#ifndef SEEK_CUR
#define SEEK_CUR 1
#endif
#ifndef SEEK_END
#define SEEK_END 2
#endif

namespace toolkit {

// An open stream (opaque).
struct FILE;

extern FILE* const stdin;
extern FILE* const stdout;
extern FILE* const stderr;

// The status of the last call that failed (EFI_NOT_FOUND for a file that
// does not exist, EFI_INVALID_PARAMETER for a bad mode, the volume's own
// status for a failed read or write, ...). Calls that succeed leave it.
extern EFI_STATUS Errno;

// Opens a file; NULL on failure (Errno says why): EFI_INVALID_PARAMETER
// (NULL or empty path, unknown mode), EFI_NOT_FOUND (no such file with "r"
// or "r+", unknown map name, no current directory for a relative path),
// EFI_ACCESS_DENIED (a directory), EFI_UNSUPPORTED (no shell),
// EFI_OUT_OF_RESOURCES, or the status of the volume's Open. The narrow path
// is UTF-8.
FILE* fopen(const char* Path, const char* Mode);
FILE* _wfopen(const CHAR16* Path, const CHAR16* Mode);
// Flushes, closes and frees the stream; 0, or EOF when the flush failed
// (the stream is closed and freed anyway).
int fclose(FILE* Stream);
// Writes what is buffered and flushes the file; 0, or EOF on failure. A NULL
// stream does nothing (open files are not listed anywhere) and answers 0.
int fflush(FILE* Stream);

UINTN fread(VOID* Buffer, UINTN Size, UINTN Count, FILE* Stream);
UINTN fwrite(const VOID* Buffer, UINTN Size, UINTN Count, FILE* Stream);
// Positions are 64-bit on every target. 0, or -1 (EFI_INVALID_PARAMETER for
// a position before the start or a bad origin, EFI_UNSUPPORTED on a
// console stream, or the volume's status).
int fseek(FILE* Stream, INTN Offset, int Origin);
// The position, or -1.
INTN ftell(FILE* Stream);
void rewind(FILE* Stream);
int feof(FILE* Stream);
int ferror(FILE* Stream);
void clearerr(FILE* Stream);

// One byte as an unsigned char, or EOF.
int fgetc(FILE* Stream);
int getc(FILE* Stream);
// Reads up to Count - 1 bytes, stopping after a "\n", and terminates them.
// NULL when nothing was read (end of file or error).
char* fgets(char* Buffer, int Count, FILE* Stream);
// The byte written, or EOF.
int fputc(int Char, FILE* Stream);
int putc(int Char, FILE* Stream);
int putchar(int Char);
// 0, or EOF.
int fputs(const char* Text, FILE* Stream);
// Text and "\n" to stdout.
int puts(const char* Text);

// Deletes a file (or an empty directory): 0, or -1 with Errno set
// (EFI_ACCESS_DENIED when the volume would not delete it).
int remove(const char* Path);

// Opens Path (as the shell resolves it: map name, current directory) as a
// file of its volume, for services that take open EFI files. Mode and
// Attributes as the volume's Open takes them (EFI_FILE_MODE_*, EFI_FILE_*);
// *File is closed by the caller. EFI_INVALID_PARAMETER for NULL or an empty
// path; EFI_NOT_FOUND for a path the shell does not resolve; EFI_UNSUPPORTED
// without a shell; else the volume's answer.
EFI_STATUS OpenEfiFile(const CHAR16* Path, UINT64 Mode, UINT64 Attributes,
                       ::EFI_FILE_PROTOCOL** File);
// Opens, with Mode, the folder that holds what Path names (resolved as
// OpenEfiFile resolves it) and gives the last name of the path as a pool
// copy the caller frees: "fs0:\dir\x.gz" opens "\dir" of fs0 and gives
// "x.gz"; "." and ".." are taken first. *Folder is closed by the caller.
// EFI_INVALID_PARAMETER also for a path that names a volume's root; else as
// OpenEfiFile; EFI_OUT_OF_RESOURCES.
EFI_STATUS OpenEfiParent(const CHAR16* Path, UINT64 Mode, ::EFI_FILE_PROTOCOL** Folder,
                         CHAR16** Name);
// *Same is TRUE when First and Second name the same file or folder: the
// same volume and the same path on it, "." and ".." taken, the trailing
// dots and blanks of each name dropped and the names compared without
// regard to case, as the volumes' FAT file systems take them ("a.txt",
// ".\A.TXT", "a.txt . " and "fs0:\a.txt" in fs0's root). Short 8.3 names
// are not resolved: only the volume knows them.
// FALSE (and EFI_SUCCESS) otherwise. A name the shell does not resolve
// gives OpenEfiFile's status, *Same FALSE.
EFI_STATUS SameEfiPath(const CHAR16* First, const CHAR16* Second, BOOLEAN* Same);
int _wremove(const CHAR16* Path);

int printf(const char* Format, ...);
int fprintf(FILE* Stream, const char* Format, ...);
int vprintf(const char* Format, va_list Args);
int vfprintf(FILE* Stream, const char* Format, va_list Args);
// Into Buffer with no bound (the caller sizes it).
int sprintf(char* Buffer, const char* Format, ...);
int vsprintf(char* Buffer, const char* Format, va_list Args);
// At most Size - 1 bytes and a terminator (nothing stored for Size 0);
// answers the length of the whole text.
int snprintf(char* Buffer, UINTN Size, const char* Format, ...);
int vsnprintf(char* Buffer, UINTN Size, const char* Format, va_list Args);

int wprintf(const CHAR16* Format, ...);
int vwprintf(const CHAR16* Format, va_list Args);
int fwprintf(FILE* Stream, const CHAR16* Format, ...);
int vfwprintf(FILE* Stream, const CHAR16* Format, va_list Args);
// At most Count - 1 units and a terminator; answers the length, or -1 when
// the text did not fit (as C's swprintf).
int swprintf(CHAR16* Buffer, UINTN Count, const CHAR16* Format, ...);
int vswprintf(CHAR16* Buffer, UINTN Count, const CHAR16* Format, va_list Args);
// The length of the text the format makes, without storing it (bytes for
// the narrow forms, UTF-16 units for the wide ones), or -1 for a NULL format
// or a length over INT_MAX: a measuring pass, as Microsoft's C library
// offers under these names.
int _scprintf(const char* Format, ...);
int _vscprintf(const char* Format, va_list Args);
int _scwprintf(const CHAR16* Format, ...);
int _vscwprintf(const CHAR16* Format, va_list Args);

}  // namespace toolkit
