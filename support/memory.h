// Memory routines that need no firmware service. They work a word (8 bytes)
// at a time where the length allows, in portable code (no vector
// instructions), and read nothing outside the bytes they are given, except
// AsciiStrLenWords (below).
#pragma once

#include "uefi/base.h"

VOID CopyMem(VOID* Destination, const VOID* Source, UINTN Length);  // overlapping is fine
VOID SetMem(VOID* Buffer, UINTN Length, UINT8 Value);
VOID ZeroMem(VOID* Buffer, UINTN Length);
INTN CompareMem(const VOID* First, const VOID* Second, UINTN Length);
// The first byte Value in Buffer[0, Length), or NULL.
const VOID* ScanMem8(const VOID* Buffer, UINTN Length, UINT8 Value);
// The length of a NUL-terminated text, 0 for NULL (AsciiStrLen uses it). Reads aligned
// words, so it may read up to seven bytes after the terminator, never beyond
// the aligned word that holds it (never into another page).
UINTN AsciiStrLenWords(const CHAR8* String);

// Overflow-checked size arithmetic for lengths that come from outside.
inline bool CheckedAdd(UINTN A, UINTN B, UINTN* Sum) {
  return !__builtin_add_overflow(A, B, Sum);
}
inline bool CheckedMul(UINTN A, UINTN B, UINTN* Product) {
  return !__builtin_mul_overflow(A, B, Product);
}
