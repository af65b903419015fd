#include "support/memory.h"

VOID CopyMem(VOID* Destination, const VOID* Source, UINTN Length) {
  auto* D = static_cast<volatile UINT8*>(Destination);
  const auto* S = static_cast<const UINT8*>(Source);
  if (D == S || Length == 0) return;
  if (D < S || D >= S + Length) {
    for (UINTN I = 0; I < Length; ++I) D[I] = S[I];
  } else {
    for (UINTN I = Length; I > 0; --I) D[I - 1] = S[I - 1];
  }
}

VOID SetMem(VOID* Buffer, UINTN Length, UINT8 Value) {
  auto* B = static_cast<volatile UINT8*>(Buffer);
  for (UINTN I = 0; I < Length; ++I) B[I] = Value;
}

VOID ZeroMem(VOID* Buffer, UINTN Length) {
  SetMem(Buffer, Length, 0);
}

INTN CompareMem(const VOID* First, const VOID* Second, UINTN Length) {
  const auto* A = static_cast<const UINT8*>(First);
  const auto* B = static_cast<const UINT8*>(Second);
  for (UINTN I = 0; I < Length; ++I) {
    if (A[I] != B[I]) return INTN(A[I]) - INTN(B[I]);
  }
  return 0;
}
