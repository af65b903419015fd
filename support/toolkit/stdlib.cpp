/*
 * Provides C's heap and number-parsing calls on top of the pool allocator. Each malloc block is a
 * pool allocation with a 16-byte header in front that holds the requested size and a mark; realloc
 * and free find the header through HeaderOf and ignore any pointer whose mark is missing. Every
 * strto*, wcsto* and ato* call goes through ParseNumber, which reads a 64-bit magnitude and then
 * clamps it to the target type, setting Errno when the base is bad or the value is out of range.
 * getenv always answers NULL.
 */
#include "support/toolkit/stdlib.h"

#include "support/memory.h"
#include "support/pool.h"
#include "support/toolkit/stdio.h"

namespace toolkit {

namespace {

// In front of every malloc block: its size and a mark that it is one.
struct BlockHeader {
  // The size the caller asked for, not the pool total; realloc copies at most this many bytes.
  UINT64 Size;
  UINT64 Signature;
};
static_assert(sizeof(BlockHeader) == 16);
constexpr UINT64 kBlockSignature = 0x636F6C6C616D6B74ULL;  // "tkmalloc"

// Answers NULL when the mark is absent, as after free clears it.
BlockHeader* HeaderOf(VOID* Block) {
  auto* Header = reinterpret_cast<BlockHeader*>(static_cast<UINT8*>(Block) - sizeof(BlockHeader));
  return Header->Signature == kBlockSignature ? Header : nullptr;
}

template <typename T>
constexpr T MaxOf() {
  if constexpr (T(-1) > T(0)) {
    return T(~T(0));
  } else {
    // For a 32-bit signed T: (1 << 31) - 1 = 2147483647.
    return T((UINT64(1) << (8 * sizeof(T) - 1)) - 1);
  }
}

bool IsSpace(UINT32 C) {
  return C == ' ' || (C >= '\t' && C <= '\r');
}

// The value of a digit in bases up to 36, or 36 for a character that is
// not one.
UINT32 DigitValue(UINT32 C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'z') return C - 'a' + 10;
  if (C >= 'A' && C <= 'Z') return C - 'A' + 10;
  return 36;
}

// Parses as C's strto* family does and converts to T with its range.
template <typename T, typename C>
T ParseNumber(const C* Text, C** End, int Base) {
  if (End != nullptr) *End = const_cast<C*>(Text);
  if (Text == nullptr || Base < 0 || Base == 1 || Base > 36) {
    Errno = EFI_INVALID_PARAMETER;
    return 0;
  }
  const C* P = Text;
  while (IsSpace(UINT32(*P))) ++P;
  bool Negative = false;
  if (*P == '+' || *P == '-') {
    Negative = *P == '-';
    ++P;
  }
  // A prefix counts only when a hex digit follows: for "0xg", base 0 becomes 8, the '0' is parsed
  // and *End stops at the 'x'.
  bool HexPrefix = P[0] == '0' && (P[1] == 'x' || P[1] == 'X') && DigitValue(UINT32(P[2])) < 16;
  if (Base == 0) {
    Base = HexPrefix ? 16 : P[0] == '0' ? 8 : 10;
  }
  if (Base == 16 && HexPrefix) P += 2;
  UINT64 Magnitude = 0;
  bool Overflow = false;
  const C* First = P;
  for (UINT32 D; (D = DigitValue(UINT32(*P))) < UINT32(Base); ++P) {
    // The flag is set but digits are still consumed, so *End still lands after the whole number.
    if (Magnitude > (~UINT64(0) - D) / UINT32(Base)) Overflow = true;
    Magnitude = Magnitude * UINT32(Base) + D;
  }
  if (P == First) return 0;  // no digits: nothing taken
  if (End != nullptr) *End = const_cast<C*>(P);

  constexpr T Max = MaxOf<T>();
  if constexpr (T(-1) > T(0)) {
    if (Overflow || Magnitude > UINT64(Max)) {
      Errno = EFI_UNSUPPORTED;
      return Max;
    }
    T Value = T(Magnitude);
    // As in C, a negated unsigned value wraps: "-1" gives the type's maximum.
    return Negative ? T(T(0) - Value) : Value;
  } else {
    // The negative side holds one more: for a 32-bit long, "-2147483648" meets Limit and gives
    // -Max - 1 without negating an out-of-range value.
    UINT64 Limit = UINT64(Max) + (Negative ? 1 : 0);
    if (Overflow || Magnitude > Limit) {
      Errno = EFI_UNSUPPORTED;
      return Negative ? T(-Max - 1) : Max;
    }
    if (Negative) return Magnitude == Limit ? T(-Max - 1) : T(-T(Magnitude));
    return T(Magnitude);
  }
}

}  // namespace

VOID* malloc(UINTN Size) {
  UINTN Total;
  // When Size + 16 would wrap UINTN, the call answers NULL instead of allocating too little.
  if (!CheckedAdd(Size, sizeof(BlockHeader), &Total)) return nullptr;
  auto* Header = static_cast<BlockHeader*>(AllocatePool(Total));
  if (Header == nullptr) return nullptr;
  Header->Size = Size;
  Header->Signature = kBlockSignature;
  return Header + 1;
}

VOID* calloc(UINTN Count, UINTN Size) {
  UINTN Bytes;
  // An overflowing Count * Size answers NULL rather than a short block.
  if (!CheckedMul(Count, Size, &Bytes)) return nullptr;
  VOID* Block = malloc(Bytes);
  if (Block != nullptr) ZeroMem(Block, Bytes);
  return Block;
}

VOID* realloc(VOID* Block, UINTN Size) {
  if (Block == nullptr) return malloc(Size);
  BlockHeader* Header = HeaderOf(Block);
  if (Header == nullptr) return nullptr;
  if (Size == 0) {
    free(Block);
    return nullptr;
  }
  // The block always moves: shrinking 100 bytes to 40 copies 40 bytes, then frees the old block.
  VOID* Moved = malloc(Size);
  if (Moved == nullptr) return nullptr;
  CopyMem(Moved, Block, Header->Size < Size ? Header->Size : Size);
  free(Block);
  return Moved;
}

void free(VOID* Block) {
  if (Block == nullptr) return;
  BlockHeader* Header = HeaderOf(Block);
  if (Header == nullptr) return;
  Header->Signature = 0;  // a second free finds no mark
  FreePool(Header);
}

long strtol(const char* Text, char** End, int Base) {
  return ParseNumber<long>(Text, End, Base);
}
unsigned long strtoul(const char* Text, char** End, int Base) {
  return ParseNumber<unsigned long>(Text, End, Base);
}
long long strtoll(const char* Text, char** End, int Base) {
  return ParseNumber<long long>(Text, End, Base);
}
unsigned long long strtoull(const char* Text, char** End, int Base) {
  return ParseNumber<unsigned long long>(Text, End, Base);
}
long wcstol(const CHAR16* Text, CHAR16** End, int Base) {
  return ParseNumber<long>(Text, End, Base);
}
unsigned long wcstoul(const CHAR16* Text, CHAR16** End, int Base) {
  return ParseNumber<unsigned long>(Text, End, Base);
}
int atoi(const char* Text) {
  // The long result is narrowed to int as it stands, with no clamping to int's range.
  return int(ParseNumber<long>(Text, static_cast<char**>(nullptr), 10));
}
long atol(const char* Text) {
  return ParseNumber<long>(Text, static_cast<char**>(nullptr), 10);
}
int _wtoi(const CHAR16* Text) {
  return int(ParseNumber<long>(Text, static_cast<CHAR16**>(nullptr), 10));
}

char* getenv(const char* Name) {
  (void)Name;
  return nullptr;
}

}  // namespace toolkit
