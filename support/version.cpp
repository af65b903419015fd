// The order of firmware version texts, for UTF-16 and 8-bit texts alike.
#include "support/version.h"

namespace {

// The code unit of either width, unsigned.
inline UINT32 Unit(CHAR16 C) {
  return C;
}
inline UINT32 Unit(CHAR8 C) {
  return UINT8(C);
}

template <typename Char>
bool IsDigit(Char C) {
  return Unit(C) >= '0' && Unit(C) <= '9';
}

// One dot-separated field of a version text: [Begin, End).
template <typename Char>
struct Field {
  const Char* Begin;
  const Char* End;

  UINTN Length() const { return UINTN(End - Begin); }
  bool IsNumber() const {
    if (Begin == End) return false;
    for (const Char* P = Begin; P != End; ++P) {
      if (!IsDigit(*P)) return false;
    }
    return true;
  }
};

// The field starting at Text (up to the next '.' or the end).
template <typename Char>
Field<Char> FieldAt(const Char* Text) {
  const Char* End = Text;
  while (Unit(*End) != 0 && Unit(*End) != '.') ++End;
  return {Text, End};
}

// Two runs of decimal digits by value, whatever their length: leading zeros
// are skipped, then the longer run is the larger number, then the digits
// decide.
template <typename Char>
INTN CompareNumbers(Field<Char> Left, Field<Char> Right) {
  while (Left.Length() > 1 && Unit(*Left.Begin) == '0') ++Left.Begin;
  while (Right.Length() > 1 && Unit(*Right.Begin) == '0') ++Right.Begin;
  if (Left.Length() != Right.Length()) return Left.Length() < Right.Length() ? -1 : 1;
  for (UINTN I = 0; I < Left.Length(); ++I) {
    if (Left.Begin[I] != Right.Begin[I]) return Unit(Left.Begin[I]) < Unit(Right.Begin[I]) ? -1 : 1;
  }
  return 0;
}

// Code unit by code unit; a field that is a prefix of the other orders first.
template <typename Char>
INTN CompareTexts(Field<Char> Left, Field<Char> Right) {
  UINTN Shared = Left.Length() < Right.Length() ? Left.Length() : Right.Length();
  for (UINTN I = 0; I < Shared; ++I) {
    if (Left.Begin[I] != Right.Begin[I]) return Unit(Left.Begin[I]) < Unit(Right.Begin[I]) ? -1 : 1;
  }
  if (Left.Length() == Right.Length()) return 0;
  return Left.Length() < Right.Length() ? -1 : 1;
}

template <typename Char>
INTN Compare(const Char* Left, const Char* Right) {
  static constexpr Char kEmpty[1] = {0};
  const Char* L = Left != nullptr ? Left : kEmpty;
  const Char* R = Right != nullptr ? Right : kEmpty;
  for (;;) {
    if (Unit(*L) == 0 || Unit(*R) == 0) {
      // All shared fields are equal: the one with fields left orders after.
      if (Unit(*L) == 0 && Unit(*R) == 0) return 0;
      return Unit(*L) == 0 ? -1 : 1;
    }
    Field<Char> A = FieldAt(L);
    Field<Char> B = FieldAt(R);
    INTN Order = A.IsNumber() && B.IsNumber() ? CompareNumbers(A, B) : CompareTexts(A, B);
    if (Order != 0) return Order;
    L = A.End;
    R = B.End;
    // Step over the separator; a trailing '.' leaves an empty field behind.
    if (Unit(*L) == '.') ++L;
    if (Unit(*R) == '.') ++R;
  }
}

}  // namespace

INTN CompareVersions(const CHAR16* Left, const CHAR16* Right) {
  return Compare(Left, Right);
}

INTN AsciiCompareVersions(const CHAR8* Left, const CHAR8* Right) {
  return Compare(Left, Right);
}
