/*
 * The narrow and wide C string routines are thin wrappers over a few templates that serve both
 * character widths: Length, Compare, Copy, CopyN, Find, FindLast and FindString. Comparisons take
 * a fold function that turns each code unit into an unsigned value, so the case-insensitive forms
 * differ only by folding through tolower or towlower. The unbounded forms pass kUnbounded as the
 * count. Wide case mapping is handed to CharToUpper and CharToLower.
 */
#include "support/toolkit/string.h"

#include "support/string.h"

namespace toolkit {

namespace {

template <typename C>
UINTN Length(const C* String) {
  UINTN N = 0;
  while (String[N] != 0) ++N;
  return N;
}

// Compares up to Count characters as unsigned code units, folded by Fold.
template <typename C, typename F>
int Compare(const C* First, const C* Second, UINTN Count, F Fold) {
  using U = decltype(Fold(*First));
  // The loop ends on the first difference, at a shared terminator, or after Count units; a Count
  // of 0 answers 0 without reading either string.
  for (UINTN I = 0; I < Count; ++I) {
    U A = Fold(First[I]);
    U B = Fold(Second[I]);
    // U is UINT8 or CHAR16, and both fit in int, so the difference cannot overflow and keeps the
    // unsigned order: 0xFF against 0x01 gives 254.
    if (A != B) return int(A) - int(B);
    // A equals B here, so a zero means both strings ended together; stopping prevents reading past
    // either terminator.
    if (A == 0) return 0;
  }
  return 0;
}

UINT8 SameByte(char C) {
  return UINT8(C);
}
UINT8 LowerByte(char C) {
  // The byte is widened as unsigned first, so bytes above 0x7F reach tolower as 128 to 255 and
  // come back unchanged.
  return UINT8(tolower(UINT8(C)));
}
CHAR16 SameUnit(CHAR16 C) {
  return C;
}
CHAR16 LowerUnit(CHAR16 C) {
  return towlower(C);
}

template <typename C>
C* Copy(C* Destination, const C* Source) {
  UINTN I = 0;
  for (; Source[I] != 0; ++I) Destination[I] = Source[I];
  Destination[I] = 0;
  return Destination;
}

template <typename C>
C* CopyN(C* Destination, const C* Source, UINTN Count) {
  UINTN I = 0;
  for (; I < Count && Source[I] != 0; ++I) Destination[I] = Source[I];
  // The remaining room is filled with zeros; no terminator is written beyond Count.
  for (; I < Count; ++I) Destination[I] = 0;
  return Destination;
}

template <typename C>
C* Find(const C* String, C Char) {
  for (;; ++String) {
    // Char is tested before the terminator, so searching for 0 answers the terminator's address.
    if (*String == Char) return const_cast<C*>(String);
    if (*String == 0) return nullptr;
  }
}

template <typename C>
C* FindLast(const C* String, C Char) {
  const C* Found = nullptr;
  for (;; ++String) {
    // Each later match replaces the one before, and a match on the terminator counts too.
    if (*String == Char) Found = String;
    if (*String == 0) return const_cast<C*>(Found);
  }
}

template <typename C>
C* FindString(const C* String, const C* Needle) {
  // Each start position is tried in turn; a mismatch on String's terminator ends the inner loop.
  if (*Needle == 0) return const_cast<C*>(String);
  for (; *String != 0; ++String) {
    UINTN I = 0;
    while (Needle[I] != 0 && String[I] == Needle[I]) ++I;
    if (Needle[I] == 0) return const_cast<C*>(String);
  }
  return nullptr;
}

// This is the largest UINTN, so unbounded comparisons stop only at a difference or a terminator.
constexpr UINTN kUnbounded = ~UINTN(0);

}  // namespace

UINTN strlen(const char* String) {
  return Length(String);
}
int strcmp(const char* First, const char* Second) {
  return Compare(First, Second, kUnbounded, SameByte);
}
int strncmp(const char* First, const char* Second, UINTN Count) {
  return Compare(First, Second, Count, SameByte);
}
int _stricmp(const char* First, const char* Second) {
  return Compare(First, Second, kUnbounded, LowerByte);
}
char* strcpy(char* Destination, const char* Source) {
  return Copy(Destination, Source);
}
char* strncpy(char* Destination, const char* Source, UINTN Count) {
  return CopyN(Destination, Source, Count);
}
char* strcat(char* Destination, const char* Source) {
  Copy(Destination + Length(Destination), Source);
  return Destination;
}
char* strncat(char* Destination, const char* Source, UINTN Count) {
  char* End = Destination + Length(Destination);
  UINTN I = 0;
  for (; I < Count && Source[I] != 0; ++I) End[I] = Source[I];
  // The terminator is written even after Count characters, so Destination needs room for Count
  // plus one beyond its current length.
  End[I] = 0;
  return Destination;
}
char* strchr(const char* String, int Char) {
  // Char is cut to its low byte as a char, matching C's conversion of the argument.
  return Find(String, char(Char));
}
char* strrchr(const char* String, int Char) {
  return FindLast(String, char(Char));
}
char* strstr(const char* String, const char* Needle) {
  return FindString(String, Needle);
}

UINTN wcslen(const CHAR16* String) {
  return Length(String);
}
int wcscmp(const CHAR16* First, const CHAR16* Second) {
  return Compare(First, Second, kUnbounded, SameUnit);
}
int wcsncmp(const CHAR16* First, const CHAR16* Second, UINTN Count) {
  return Compare(First, Second, Count, SameUnit);
}
int _wcsicmp(const CHAR16* First, const CHAR16* Second) {
  return Compare(First, Second, kUnbounded, LowerUnit);
}
int _wcsnicmp(const CHAR16* First, const CHAR16* Second, UINTN Count) {
  return Compare(First, Second, Count, LowerUnit);
}
CHAR16* wcscpy(CHAR16* Destination, const CHAR16* Source) {
  return Copy(Destination, Source);
}
CHAR16* wcsncpy(CHAR16* Destination, const CHAR16* Source, UINTN Count) {
  return CopyN(Destination, Source, Count);
}
CHAR16* wcscat(CHAR16* Destination, const CHAR16* Source) {
  Copy(Destination + Length(Destination), Source);
  return Destination;
}
CHAR16* wcschr(const CHAR16* String, CHAR16 Char) {
  return Find(String, Char);
}
CHAR16* wcsrchr(const CHAR16* String, CHAR16 Char) {
  return FindLast(String, Char);
}
CHAR16* wcsstr(const CHAR16* String, const CHAR16* Needle) {
  return FindString(String, Needle);
}

int toupper(int Char) {
  return (Char >= 'a' && Char <= 'z') ? Char - 'a' + 'A' : Char;
}
int tolower(int Char) {
  return (Char >= 'A' && Char <= 'Z') ? Char - 'A' + 'a' : Char;
}
CHAR16 towupper(CHAR16 Char) {
  return CharToUpper(Char);
}
CHAR16 towlower(CHAR16 Char) {
  return CharToLower(Char);
}

}  // namespace toolkit
