// The order of firmware version texts.
#include "apps/sysflash/sysflash.h"

namespace sysflash {
namespace {

bool IsDigit(CHAR16 C) {
  return C >= u'0' && C <= u'9';
}

// One dot-separated field of a version text: [Begin, End).
struct Field {
  const CHAR16* Begin;
  const CHAR16* End;

  UINTN Length() const { return UINTN(End - Begin); }
  bool IsNumber() const {
    if (Begin == End) return false;
    for (const CHAR16* P = Begin; P != End; ++P) {
      if (!IsDigit(*P)) return false;
    }
    return true;
  }
};

// The field starting at Text (up to the next '.' or the end).
Field FieldAt(const CHAR16* Text) {
  const CHAR16* End = Text;
  while (*End != 0 && *End != u'.') ++End;
  return {Text, End};
}

// Two runs of decimal digits by value, whatever their length: leading zeros
// are skipped, then the longer run is the larger number, then the digits
// decide.
INTN CompareNumbers(Field Left, Field Right) {
  while (Left.Length() > 1 && *Left.Begin == u'0') ++Left.Begin;
  while (Right.Length() > 1 && *Right.Begin == u'0') ++Right.Begin;
  if (Left.Length() != Right.Length()) return Left.Length() < Right.Length() ? -1 : 1;
  for (UINTN I = 0; I < Left.Length(); ++I) {
    if (Left.Begin[I] != Right.Begin[I]) return Left.Begin[I] < Right.Begin[I] ? -1 : 1;
  }
  return 0;
}

// Code unit by code unit; a field that is a prefix of the other orders first.
INTN CompareTexts(Field Left, Field Right) {
  UINTN Shared = Left.Length() < Right.Length() ? Left.Length() : Right.Length();
  for (UINTN I = 0; I < Shared; ++I) {
    if (Left.Begin[I] != Right.Begin[I]) return Left.Begin[I] < Right.Begin[I] ? -1 : 1;
  }
  if (Left.Length() == Right.Length()) return 0;
  return Left.Length() < Right.Length() ? -1 : 1;
}

}  // namespace

INTN CompareVersions(const CHAR16* Left, const CHAR16* Right) {
  const CHAR16* L = Left != nullptr ? Left : u"";
  const CHAR16* R = Right != nullptr ? Right : u"";
  for (;;) {
    if (*L == 0 || *R == 0) {
      // All shared fields are equal: the one with fields left orders after.
      if (*L == 0 && *R == 0) return 0;
      return *L == 0 ? -1 : 1;
    }
    Field A = FieldAt(L);
    Field B = FieldAt(R);
    INTN Order = A.IsNumber() && B.IsNumber() ? CompareNumbers(A, B) : CompareTexts(A, B);
    if (Order != 0) return Order;
    L = A.End;
    R = B.End;
    // Step over the separator; a trailing '.' leaves an empty field behind.
    if (*L == u'.') ++L;
    if (*R == u'.') ++R;
  }
}

}  // namespace sysflash
