// Text and tree routines: the case-folding comparison behind every name and
// text match of formbridge that ignores case, the text before a character,
// the dotted-version comparison and the two exact tree searches.
//
// The searches visit a node, then its child subtree, then its following
// siblings. Siblings are walked in a loop and only children recurse, so a
// long sibling chain costs no stack; recursion stops kMaxTreeDepth levels
// below the start node (the XML parser builds nothing deeper).
#include "drivers/formbridge/routines.h"
#include "support/pool.h"
#include "support/string.h"

namespace formbridge {

namespace {

// Only 'a' to 'z' fold: a bracket and a brace, 32 apart like a letter pair,
// stay different.
UINT8 FoldAscii(CHAR8 C) {
  UINT8 U = static_cast<UINT8>(C);
  return (U >= 'a' && U <= 'z') ? static_cast<UINT8>(U - ('a' - 'A')) : U;
}

bool IsBlank(CHAR8 C) {
  return C == ' ' || C == '\t';
}

// The next field of a version text: at most 31 characters up to the next '.'
// or the end, read as a decimal number (leading blanks skipped, digits up to
// the first non-digit, 0 when there are none, all ones when too large).
// *Text moves past the field and past the '.' that ended it.
constexpr UINTN kVersionFieldChars = 31;

UINT64 NextVersionField(const CHAR8** Text) {
  const CHAR8* P = *Text;
  UINTN Taken = 0;
  while (Taken < kVersionFieldChars && P[Taken] != '\0' && P[Taken] != '.') ++Taken;
  const CHAR8* End = P + Taken;
  const CHAR8* Q = P;
  while (Q < End && IsBlank(*Q)) ++Q;
  UINT64 Value = 0;
  bool Overflow = false;
  for (; Q < End && *Q >= '0' && *Q <= '9'; ++Q) {
    UINT64 Digit = static_cast<UINT64>(*Q - '0');
    if (Value > (~UINT64(0) - Digit) / 10) Overflow = true;
    if (!Overflow) Value = Value * 10 + Digit;
  }
  if (Overflow) Value = ~UINT64(0);
  if (*End == '.') ++End;
  *Text = End;
  return Value;
}

bool SameText(const CHAR8* A, const CHAR8* B) {
  return A != nullptr && B != nullptr && AsciiStrCmp(A, B) == 0;
}

// The exact search over Node, its subtree and its following siblings; a node
// matches by name, and by contents too when Contents is given.
EFI_STATUS FindExact(const CHAR8* Name, const CHAR8* Contents, XML_NODE* Node, XML_NODE** Found,
                     UINTN Depth) {
  for (XML_NODE* N = Node; N != nullptr; N = N->next) {
    if (SameText(N->name, Name) && (Contents == nullptr || SameText(N->contents, Contents))) {
      *Found = N;
      return EFI_SUCCESS;
    }
    if (N->child != nullptr && Depth < kMaxTreeDepth &&
        FindExact(Name, Contents, N->child, Found, Depth + 1) == EFI_SUCCESS) {
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

}  // namespace

// Folds while comparing, so no copies are needed and no allocation can fail.
INTN strcmpNoCase(const CHAR8* a, const CHAR8* b) {
  for (UINTN I = 0;; ++I) {
    UINT8 A = FoldAscii(a[I]);
    UINT8 B = FoldAscii(b[I]);
    if (A != B || A == 0) return static_cast<INTN>(A) - static_cast<INTN>(B);
  }
}

CHAR8* GetStringBeforeChar(const CHAR8* text, CHAR8 ch) {
  if (text[0] == '\0') return nullptr;
  UINTN Length = 0;
  while (text[Length] != ch) {
    if (text[Length] == '\0') return nullptr;
    ++Length;
  }
  CHAR8* Copy = static_cast<CHAR8*>(AllocateZeroPool(Length + 1));
  if (Copy == nullptr) return nullptr;
  CopyMem(Copy, text, Length);
  return Copy;
}

INTN CompareVersionStrings(const CHAR8* a, const CHAR8* b) {
  for (;;) {
    UINT64 A = NextVersionField(&a);
    UINT64 B = NextVersionField(&b);
    if (A < B) return -1;
    if (A > B) return 1;
    if (*a == '\0' && *b == '\0') return 0;
  }
}

EFI_STATUS FindNodeByExactName(const CHAR8* name, XML_NODE* node, XML_NODE** found) {
  if (name == nullptr || node == nullptr || found == nullptr) return EFI_INVALID_PARAMETER;
  return FindExact(name, nullptr, node, found, 0);
}

EFI_STATUS FindNodeByNameAndContents(const CHAR8* name, const CHAR8* contents, XML_NODE* node,
                                     XML_NODE** found) {
  if (name == nullptr || contents == nullptr || node == nullptr || found == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FindExact(name, contents, node, found, 0);
}

}  // namespace formbridge
