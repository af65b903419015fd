// Memory routines, a word (8 bytes) at a time where the length allows.
//
// Words are read and written through words::Loose, an 8-byte type without
// alignment or aliasing assumptions: one plain load or store on the
// processors firmware runs on, no vector instructions. The stores are
// volatile so the compiler does not turn these loops back into calls of
// memcpy or memset, which the PE32+ images implement with these routines.
#include "support/memory.h"

#include "support/words.h"

namespace {

constexpr UINTN kWord = words::kSize;

inline UINT64 LoadWord(const UINT8* At) {
  return words::Load(At);
}
inline VOID StoreWord(UINT8* At, UINT64 Word) {
  *reinterpret_cast<volatile words::Loose*>(At) = Word;
}
// Whether some byte of Word is zero.
inline bool HasZeroByte(UINT64 Word) {
  return words::ZeroBytes(Word) != 0;
}

}  // namespace

VOID CopyMem(VOID* Destination, const VOID* Source, UINTN Length) {
  auto* D = static_cast<UINT8*>(Destination);
  const auto* S = static_cast<const UINT8*>(Source);
  auto* Bytes = static_cast<volatile UINT8*>(Destination);
  if (D == S || Length == 0) return;
  if (D < S || D >= S + Length) {
    // Forwards: a word is read before the store that may overlap its source,
    // and every later read lies beyond what was stored (D is below S).
    UINTN I = 0;
    for (; Length - I >= kWord; I += kWord) StoreWord(D + I, LoadWord(S + I));
    for (; I < Length; ++I) Bytes[I] = S[I];
  } else {
    // Backwards, for a destination inside the source.
    UINTN I = Length;
    for (; I >= kWord; I -= kWord) StoreWord(D + I - kWord, LoadWord(S + I - kWord));
    for (; I > 0; --I) Bytes[I - 1] = S[I - 1];
  }
}

VOID SetMem(VOID* Buffer, UINTN Length, UINT8 Value) {
  auto* B = static_cast<UINT8*>(Buffer);
  auto* Bytes = static_cast<volatile UINT8*>(Buffer);
  const UINT64 Word = words::Repeated(Value);
  UINTN I = 0;
  for (; Length - I >= kWord; I += kWord) StoreWord(B + I, Word);
  for (; I < Length; ++I) Bytes[I] = Value;
}

VOID ZeroMem(VOID* Buffer, UINTN Length) {
  SetMem(Buffer, Length, 0);
}

INTN CompareMem(const VOID* First, const VOID* Second, UINTN Length) {
  const auto* A = static_cast<const UINT8*>(First);
  const auto* B = static_cast<const UINT8*>(Second);
  UINTN I = 0;
  while (Length - I >= kWord && LoadWord(A + I) == LoadWord(B + I)) I += kWord;
  for (; I < Length; ++I) {
    if (A[I] != B[I]) return INTN(A[I]) - INTN(B[I]);
  }
  return 0;
}

const VOID* ScanMem8(const VOID* Buffer, UINTN Length, UINT8 Value) {
  const auto* B = static_cast<const UINT8*>(Buffer);
  const UINT64 Pattern = words::Repeated(Value);
  UINTN I = 0;
  // A word holds Value when some byte of Word ^ Pattern is zero; the byte
  // loop below then finds which.
  while (Length - I >= kWord && !HasZeroByte(LoadWord(B + I) ^ Pattern)) I += kWord;
  for (; I < Length; ++I) {
    if (B[I] == Value) return B + I;
  }
  return nullptr;
}

// Aligned words never cross a page, so reading the whole word that holds
// the terminator is safe in firmware; address sanitising would see the bytes
// after it, which the result never depends on.
__attribute__((no_sanitize("address"))) UINTN AsciiStrLenWords(const CHAR8* String) {
  if (String == nullptr) return 0;
  const CHAR8* P = String;
  while ((reinterpret_cast<UINTN>(P) & (kWord - 1)) != 0) {
    if (*P == '\0') return UINTN(P - String);
    ++P;
  }
  while (!HasZeroByte(*reinterpret_cast<const UINT64 __attribute__((may_alias))*>(P))) P += kWord;
  while (*P != '\0') ++P;
  return UINTN(P - String);
}
