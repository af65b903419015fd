// The few C runtime symbols the compiler emits calls to in a freestanding
// image, over the word-at-a-time routines of support/memory.cpp (whose
// stores are volatile, so they never call back here). Built only into PE32+
// images; host builds use the host's.
#include "support/memory.h"
#include "uefi/base.h"

extern "C" {

void* memcpy(void* Destination, const void* Source, size_t Length) {
  CopyMem(Destination, Source, Length);
  return Destination;
}

void* memmove(void* Destination, const void* Source, size_t Length) {
  CopyMem(Destination, Source, Length);
  return Destination;
}

void* memset(void* Buffer, int Value, size_t Length) {
  SetMem(Buffer, Length, UINT8(Value));
  return Buffer;
}

int memcmp(const void* First, const void* Second, size_t Length) {
  return int(CompareMem(First, Second, Length));
}

int _fltused = 0;

}  // extern "C"
