// Eight bytes at a time: the word reads and the zero-byte test that the
// memory routines and the parsers' byte searches share. Portable code: one
// plain load per word on the processors firmware runs on (little-endian),
// no vector instructions.
#pragma once

#include "uefi/base.h"

namespace words {

// An 8-byte word without alignment or aliasing assumptions.
typedef UINT64 __attribute__((may_alias, aligned(1))) Loose;

constexpr UINTN kSize = sizeof(UINT64);
constexpr UINT64 kOnes = 0x0101010101010101ULL;
constexpr UINT64 kHighs = 0x8080808080808080ULL;

// Eight bytes from At, in memory order from the lowest bit on.
inline UINT64 Load(const VOID* At) {
  return *static_cast<const Loose*>(At);
}

// A word with every byte Value: Word ^ Repeated(Value) has a zero byte
// wherever Word holds Value.
constexpr UINT64 Repeated(UINT8 Value) {
  return kOnes * Value;
}

// The high bit of each zero byte of Word, and maybe of bytes above the first
// zero byte (a borrow can carry into them), never below it: the lowest bit
// set marks the first zero byte.
inline UINT64 ZeroBytes(UINT64 Word) {
  return (Word - kOnes) & ~Word & kHighs;
}

// The index within a word of the byte whose high bit is the lowest set in
// Found (not zero).
inline UINTN FirstFlagged(UINT64 Found) {
  return UINTN(__builtin_ctzll(Found)) / 8;
}

}  // namespace words
