// The toolkit's string routines: the C names the update tools call, for
// narrow (char) and wide (CHAR16) strings.
//
// They behave as the C library's do: arguments must be valid strings (NULL
// is a caller bug, as in C), lengths count characters without the
// terminator, and the copies do not check room (the caller sizes the
// destination). Narrow characters compare as unsigned bytes, wide ones as
// UTF-16 code units. For memory blocks use CopyMem, SetMem and CompareMem
// (support/memory.h).
//
// Case: toupper/tolower fold the ASCII letters only (the C locale);
// towupper/towlower and _wcsicmp also fold the Latin-1 letters (as
// CharToUpper and CharToLower of support/string.h do).
#pragma once

#include "uefi/base.h"

namespace toolkit {

UINTN strlen(const char* String);
int strcmp(const char* First, const char* Second);
int strncmp(const char* First, const char* Second, UINTN Count);
// Case-insensitive (ASCII letters).
int _stricmp(const char* First, const char* Second);
char* strcpy(char* Destination, const char* Source);
// Copies at most Count characters; pads with NULs up to Count, and leaves
// Destination unterminated when Source has Count characters or more.
char* strncpy(char* Destination, const char* Source, UINTN Count);
char* strcat(char* Destination, const char* Source);
// Appends at most Count characters of Source, then a terminator.
char* strncat(char* Destination, const char* Source, UINTN Count);
// The first (strchr) or last (strrchr) Char in String; the terminator can
// be searched for. NULL when absent.
char* strchr(const char* String, int Char);
char* strrchr(const char* String, int Char);
// The first occurrence of Needle; String itself for an empty Needle.
char* strstr(const char* String, const char* Needle);

UINTN wcslen(const CHAR16* String);
int wcscmp(const CHAR16* First, const CHAR16* Second);
int wcsncmp(const CHAR16* First, const CHAR16* Second, UINTN Count);
// Case-insensitive: compares the towlower forms.
int _wcsicmp(const CHAR16* First, const CHAR16* Second);
int _wcsnicmp(const CHAR16* First, const CHAR16* Second, UINTN Count);
CHAR16* wcscpy(CHAR16* Destination, const CHAR16* Source);
CHAR16* wcsncpy(CHAR16* Destination, const CHAR16* Source, UINTN Count);
CHAR16* wcscat(CHAR16* Destination, const CHAR16* Source);
CHAR16* wcschr(const CHAR16* String, CHAR16 Char);
CHAR16* wcsrchr(const CHAR16* String, CHAR16 Char);
CHAR16* wcsstr(const CHAR16* String, const CHAR16* Needle);

int toupper(int Char);
int tolower(int Char);
CHAR16 towupper(CHAR16 Char);
CHAR16 towlower(CHAR16 Char);

}  // namespace toolkit
