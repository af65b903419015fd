// The few C runtime symbols the compiler emits calls to in a freestanding
// image. Built only into PE32+ images; host builds use the host's.
#include "uefi/base.h"

extern "C" {

void* memcpy(void* Destination, const void* Source, size_t Length) {
  auto* D = static_cast<volatile UINT8*>(Destination);
  const auto* S = static_cast<const UINT8*>(Source);
  while (Length-- != 0) *D++ = *S++;
  return Destination;
}

void* memmove(void* Destination, const void* Source, size_t Length) {
  auto* D = static_cast<volatile UINT8*>(Destination);
  const auto* S = static_cast<const UINT8*>(Source);
  if (D < S) {
    while (Length-- != 0) *D++ = *S++;
  } else {
    while (Length-- != 0) D[Length] = S[Length];
  }
  return Destination;
}

void* memset(void* Buffer, int Value, size_t Length) {
  auto* B = static_cast<volatile UINT8*>(Buffer);
  while (Length-- != 0) *B++ = UINT8(Value);
  return Buffer;
}

int memcmp(const void* First, const void* Second, size_t Length) {
  const auto* A = static_cast<const UINT8*>(First);
  const auto* B = static_cast<const UINT8*>(Second);
  for (size_t I = 0; I < Length; ++I) {
    if (A[I] != B[I]) return int(A[I]) - int(B[I]);
  }
  return 0;
}

int _fltused = 0;

}  // extern "C"
