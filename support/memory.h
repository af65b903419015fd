// Memory routines that need no firmware service.
#pragma once

#include "uefi/base.h"

VOID CopyMem(VOID* Destination, const VOID* Source, UINTN Length);  // overlapping is fine
VOID SetMem(VOID* Buffer, UINTN Length, UINT8 Value);
VOID ZeroMem(VOID* Buffer, UINTN Length);
INTN CompareMem(const VOID* First, const VOID* Second, UINTN Length);

// Overflow-checked size arithmetic for lengths that come from outside.
inline bool CheckedAdd(UINTN A, UINTN B, UINTN* Sum) {
  return !__builtin_add_overflow(A, B, Sum);
}
inline bool CheckedMul(UINTN A, UINTN B, UINTN* Product) {
  return !__builtin_mul_overflow(A, B, Product);
}
