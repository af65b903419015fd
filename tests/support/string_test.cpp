// String routines without a machine: lengths, comparisons (against the host
// libc where it has the same routine), case, searches, bounded copies,
// number parsing and narrow/wide conversion.
#include "support/string.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/text.h"

namespace {

using support_test::Utf8;
using support_test::Widen;

// This overload takes the INTN results of the routines under test.
int Sign(INTN Value) {
  return Value < 0 ? -1 : Value > 0 ? 1 : 0;
}
// This overload takes the int results of the host libc.
int Sign(int Value) {
  return Value < 0 ? -1 : Value > 0 ? 1 : 0;
}

// StrSize counts bytes, 2 per character, terminator included. For example, "a" gives 4.
TEST(StringLength, LengthAndSizeIncludingNull) {
  const char* Cases[] = {"", "a", "hello world", "\xFF\x80"};
  for (const char* Case : Cases) {
    std::u16string Wide = Widen(Case);
    UINTN Len = std::strlen(Case);
    EXPECT_EQ(AsciiStrLen(Case), Len);
    EXPECT_EQ(AsciiStrSize(Case), Len + 1);
    EXPECT_EQ(StrLen(Wide.c_str()), Len);
    EXPECT_EQ(StrSize(Wide.c_str()), 2 * (Len + 1));
  }
  // A null string gives 0 for both length and size, not 1 for a terminator.
  EXPECT_EQ(AsciiStrLen(nullptr), 0u);
  EXPECT_EQ(AsciiStrSize(nullptr), 0u);
  EXPECT_EQ(StrLen(nullptr), 0u);
  EXPECT_EQ(StrSize(nullptr), 0u);
}

struct ComparePair {
  const char* First;
  const char* Second;
};

// Pairs for every comparison: equal, prefix, case, bytes above 0x7F (which
// compare unsigned, as the host's strcmp does).
constexpr ComparePair kComparePairs[] = {
    {"", ""},       {"", "a"},       {"a", ""},          {"abc", "abc"},     {"abc", "abd"},
    {"abd", "abc"}, {"abc", "abcd"}, {"ABC", "abc"},     {"Hello", "hELLO"}, {"a_", "aA"},
    {"[", "a"},     {"\x80", "a"},   {"a\xFF", "a\x01"}, {"zeta", "Alpha"},  {"same", "SAMe!"},
};

// Only signs are compared. N runs from 0 to 6, past the end of the longest string (5 characters).
// N = 0 must always compare equal.
TEST(StringCompare, SameSignAsHost) {
  for (const ComparePair& P : kComparePairs) {
    SCOPED_TRACE(std::string(P.First) + " vs " + P.Second);
    std::u16string A = Widen(P.First), B = Widen(P.Second);
    int Host = Sign(std::strcmp(P.First, P.Second));
    EXPECT_EQ(Sign(AsciiStrCmp(P.First, P.Second)), Host);
    EXPECT_EQ(Sign(StrCmp(A.c_str(), B.c_str())), Host);
    // The pairs {"a_", "aA"} and {"[", "a"} show which way the folding goes. '_' (0x5F) is above
    // 'A' (0x41) but below 'a' (0x61), so folding to lower case flips the sign of the first pair.
    // The same folding keeps '[' (0x5B) below 'a'.
    int HostFold = Sign(strcasecmp(P.First, P.Second));
    EXPECT_EQ(Sign(AsciiStriCmp(P.First, P.Second)), HostFold);
    EXPECT_EQ(Sign(StriCmp(A.c_str(), B.c_str())), HostFold);
    for (size_t N = 0; N <= 6; ++N) {
      int HostN = Sign(std::strncmp(P.First, P.Second, N));
      EXPECT_EQ(Sign(AsciiStrnCmp(P.First, P.Second, N)), HostN) << "N=" << N;
      EXPECT_EQ(Sign(StrnCmp(A.c_str(), B.c_str(), N)), HostN) << "N=" << N;
    }
  }
}

// A null string compares below any string, even the empty one, and two nulls compare equal, for
// all three comparison routines.
TEST(StringCompare, NullSortsFirst) {
  EXPECT_EQ(AsciiStrCmp(nullptr, nullptr), 0);
  EXPECT_LT(AsciiStrCmp(nullptr, ""), 0);
  EXPECT_GT(AsciiStrCmp("", nullptr), 0);
  EXPECT_LT(StrCmp(nullptr, u""), 0);
  EXPECT_LT(AsciiStriCmp(nullptr, "a"), 0);
  EXPECT_GT(StriCmp(u"a", nullptr), 0);
  EXPECT_LT(AsciiStrnCmp(nullptr, "a", 1), 0);
  EXPECT_EQ(StrnCmp(nullptr, nullptr, 5), 0);
}

// U+0178 and U+00FF form a case pair even though U+0178 lies outside Latin-1.
TEST(StringCompare, WideCaseFoldingCoversLatin1) {
  EXPECT_EQ(StriCmp(u"\u00C4\u00D6\u00DC stra\u00DFe", u"\u00E4\u00F6\u00FC STRA\u00DFE"), 0);
  EXPECT_EQ(StriCmp(u"\u00C0\u00DE", u"\u00E0\u00FE"), 0);
  EXPECT_EQ(StriCmp(u"\u0178", u"\u00FF"), 0);
  EXPECT_NE(StriCmp(u"\u00D7", u"\u00F7"), 0);  // multiplication vs division sign
  EXPECT_NE(StriCmp(u"\u00DF", u"SS"), 0);      // no multi-character folding
  EXPECT_NE(StriCmp(u"\u0100", u"\u0101"), 0);  // beyond Latin-1: not folded
  // Narrow strings fold ASCII only: a Latin-1 byte stays as it is.
  EXPECT_NE(AsciiStriCmp("\xC4", "\xE4"), 0);
}

struct CaseRow {
  CHAR16 Char;
  CHAR16 Upper;
  CHAR16 Lower;
};

// Upper-casing 0xFF gives 0x178. 0xDF, 0xB5, 0xD7 and 0xF7 map to themselves in both directions.
// Nothing is folded from 0x100 upward.
TEST(StringCase, CharacterTable) {
  constexpr CaseRow kRows[] = {
      {u'a', u'A', u'a'}, {u'Z', u'Z', u'z'},    {u'0', u'0', u'0'},  {u'@', u'@', u'@'},
      {u'[', u'[', u'['}, {u'`', u'`', u'`'},    {u'{', u'{', u'{'},  {0xC0, 0xC0, 0xE0},
      {0xE0, 0xC0, 0xE0}, {0xDE, 0xDE, 0xFE},    {0xFE, 0xDE, 0xFE},  {0xD7, 0xD7, 0xD7},
      {0xF7, 0xF7, 0xF7}, {0xDF, 0xDF, 0xDF},    {0xFF, 0x178, 0xFF}, {0x178, 0x178, 0xFF},
      {0xB5, 0xB5, 0xB5}, {0x100, 0x100, 0x100}, {0, 0, 0},           {0xFFFF, 0xFFFF, 0xFFFF},
  };
  for (const CaseRow& R : kRows) {
    SCOPED_TRACE(int(R.Char));
    EXPECT_EQ(CharToUpper(R.Char), R.Upper);
    EXPECT_EQ(CharToLower(R.Char), R.Lower);
  }
  // Narrow characters change only for ASCII letters, by 32 (for example 'a', 97, becomes 'A', 65).
  // Every byte above 0x7F stays as it is.
  for (int C = 0; C < 256; ++C) {
    CHAR8 Narrow = CHAR8(C);
    CHAR8 Upper = (C >= 'a' && C <= 'z') ? CHAR8(C - 32) : Narrow;
    CHAR8 Lower = (C >= 'A' && C <= 'Z') ? CHAR8(C + 32) : Narrow;
    EXPECT_EQ(AsciiCharToUpper(Narrow), Upper) << C;
    EXPECT_EQ(AsciiCharToLower(Narrow), Lower) << C;
  }
}

struct FindRow {
  const char* String;
  const char* Search;
  // This is an offset into String, where the match must begin.
  int Offset;  // -1: not found
};

// An empty search string matches at offset 0, even in an empty string. In "aaab" the search for
// "aab" fails at offset 0 after a partial match and must succeed at offset 1.
TEST(StringSearch, FirstOccurrence) {
  constexpr FindRow kRows[] = {
      {"hello", "ll", 2}, {"hello", "", 0},      {"", "", 0},          {"", "a", -1},
      {"aaab", "aab", 1}, {"abc", "abcd", -1},   {"abcabc", "cab", 2}, {"abc", "c", 2},
      {"abc", "C", -1},   {"x\xFFy", "\xFF", 1},
  };
  for (const FindRow& R : kRows) {
    SCOPED_TRACE(std::string(R.String) + " / " + R.Search);
    const CHAR8* Narrow = AsciiStrStr(R.String, R.Search);
    std::u16string S = Widen(R.String), Q = Widen(R.Search);
    const CHAR16* Wide = StrStr(S.c_str(), Q.c_str());
    if (R.Offset < 0) {
      EXPECT_EQ(Narrow, nullptr);
      EXPECT_EQ(Wide, nullptr);
    } else {
      // The result must point into the string that was searched, not into a copy.
      EXPECT_EQ(Narrow, R.String + R.Offset);
      EXPECT_EQ(Wide, S.c_str() + R.Offset);
    }
  }
  // If either argument is null, the search returns nullptr.
  EXPECT_EQ(AsciiStrStr(nullptr, "a"), nullptr);
  EXPECT_EQ(AsciiStrStr("a", nullptr), nullptr);
  EXPECT_EQ(StrStr(nullptr, u""), nullptr);
}

// Bounded copies: the same rows for the narrow and wide forms.
struct CopyRow {
  // nullptr means the buffer holds only '#' filler, with no terminator.
  const char* Initial;  // Destination before (nullptr: uninitialised)
  // This counts characters, terminator included.
  UINTN DestMax;
  const char* Source;
  EFI_STATUS Status;
  // nullptr means the whole buffer must be unchanged.
  const char* After;  // Destination after (nullptr: untouched)
};

// The buffer has 4 extra '#' characters past DestMax, so stray writes can be detected. Bytes go
// through unsigned char, so high bytes widen to 0x80 to 0xFF.
template <typename C>
std::vector<C> Filled(const char* Initial, UINTN DestMax) {
  std::vector<C> Buffer(DestMax + 4, C('#'));
  if (Initial != nullptr) {
    for (UINTN I = 0; Initial[I] != 0; ++I) Buffer[I] = C(static_cast<unsigned char>(Initial[I]));
    Buffer[std::strlen(Initial)] = 0;
  }
  return Buffer;
}

// Reads up to the first zero. If there is none, the filler is included.
template <typename C>
std::string Text(const std::vector<C>& Buffer) {
  std::string Out;
  for (C Ch : Buffer) {
    if (Ch == 0) break;
    Out += char(Ch);
  }
  return Out;
}

template <typename C>
void CheckCopy(const CopyRow& R, bool Append) {
  std::vector<C> Dest = Filled<C>(R.Initial, R.DestMax);
  const std::vector<C> Before = Dest;
  std::basic_string<C> Source;
  // Each byte becomes one character, as in Filled.
  for (const char* P = R.Source; *P != 0; ++P) Source += C(static_cast<unsigned char>(*P));
  EFI_STATUS Status;
  if constexpr (sizeof(C) == 1) {
    Status = Append ? AsciiStrCatS(Dest.data(), R.DestMax, Source.c_str())
                    : AsciiStrCpyS(Dest.data(), R.DestMax, Source.c_str());
  } else {
    Status = Append ? StrCatS(Dest.data(), R.DestMax, Source.c_str())
                    : StrCpyS(Dest.data(), R.DestMax, Source.c_str());
  }
  EXPECT_EQ(Status, R.Status);
  if (R.After == nullptr) {
    EXPECT_EQ(Dest, Before);
  } else {
    EXPECT_EQ(Text(Dest), R.After);
  }
  // Nothing beyond DestMax is ever written.
  for (UINTN I = R.DestMax; I < Dest.size(); ++I) EXPECT_EQ(Dest[I], Before[I]) << I;
}

// A copy needs the source's length plus one: "hello" needs 6. When it does not fit, the
// destination is emptied, except when DestMax is 0, where nothing is written at all.
TEST(StringCopy, CopyFitsExactlyOrNot) {
  constexpr CopyRow kRows[] = {
      {nullptr, 6, "hello", EFI_SUCCESS, "hello"},      // exactly fits
      {nullptr, 5, "hello", EFI_BUFFER_TOO_SMALL, ""},  // one short: emptied
      {nullptr, 1, "", EFI_SUCCESS, ""},
      {nullptr, 1, "a", EFI_BUFFER_TOO_SMALL, ""},
      {nullptr, 0, "", EFI_BUFFER_TOO_SMALL, nullptr},  // no room at all
      {"old text", 9, "new", EFI_SUCCESS, "new"},
  };
  for (const CopyRow& R : kRows) {
    SCOPED_TRACE(std::string(R.Source) + " into " + std::to_string(R.DestMax));
    CheckCopy<CHAR8>(R, false);
    CheckCopy<CHAR16>(R, false);
  }
}

// Appending needs the existing length plus the source length plus one: 3 + 3 + 1 = 7. When it does
// not fit, the destination stays unchanged, unlike a copy. "abc" with DestMax 3 has its terminator
// outside the range, so the call is invalid.
TEST(StringCopy, AppendFitsExactlyOrNot) {
  constexpr CopyRow kRows[] = {
      {"abc", 7, "def", EFI_SUCCESS, "abcdef"},          // exactly fits
      {"abc", 6, "def", EFI_BUFFER_TOO_SMALL, nullptr},  // one short: unchanged
      {"", 4, "abc", EFI_SUCCESS, "abc"},
      {"abc", 4, "", EFI_SUCCESS, "abc"},
      {"abc", 4, "d", EFI_BUFFER_TOO_SMALL, nullptr},
      {"abc", 3, "", EFI_INVALID_PARAMETER, nullptr},     // no terminator within DestMax
      {nullptr, 5, "x", EFI_INVALID_PARAMETER, nullptr},  // unterminated destination
      {"", 0, "", EFI_INVALID_PARAMETER, nullptr},
  };
  for (const CopyRow& R : kRows) {
    SCOPED_TRACE(std::string(R.Initial ? R.Initial : "####") + " + " + R.Source + " in " +
                 std::to_string(R.DestMax));
    CheckCopy<CHAR8>(R, true);
    CheckCopy<CHAR16>(R, true);
  }
}

// Besides returning EFI_INVALID_PARAMETER, the calls must leave both buffers as they were.
TEST(StringCopy, NullArgumentsAreInvalid) {
  CHAR8 Narrow[4] = "ab";
  CHAR16 Wide[4] = u"ab";
  EXPECT_EQ(AsciiStrCpyS(nullptr, 4, "a"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AsciiStrCpyS(Narrow, 4, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StrCpyS(nullptr, 4, u"a"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StrCpyS(Wide, 4, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AsciiStrCatS(nullptr, 4, "a"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AsciiStrCatS(Narrow, 4, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StrCatS(nullptr, 4, u"a"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StrCatS(Wide, 4, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_STREQ(Narrow, "ab");
  EXPECT_EQ(Utf8(Wide), "ab");
}

struct NumberRow {
  const char* Text;
  UINTN Base;
  UINTN Value;
  EFI_STATUS Status;  // of the checked form
  // This is measured from the start of Text and includes any skipped leading blanks.
  UINTN End;          // offset the checked form stops at
};

// Spaces and tabs are skipped, but '\n' is not, and no sign is accepted. On overflow the value is
// MAX_UINTN and End lies after all the digits: 20 for the 20-digit rows, 23 before the 'x'. In
// hex, "0x" is consumed only when a digit follows it: "0xg" stops after the '0'. Leading zeros
// never overflow, as the 38-character row shows.
constexpr NumberRow kNumberRows[] = {
    {"42", 10, 42, EFI_SUCCESS, 2},
    {"  42abc", 10, 42, EFI_SUCCESS, 4},
    {"\t \t7 8", 10, 7, EFI_SUCCESS, 4},
    {"007", 10, 7, EFI_SUCCESS, 3},
    {"", 10, 0, EFI_SUCCESS, 0},
    {"   ", 10, 0, EFI_SUCCESS, 0},
    {"abc", 10, 0, EFI_SUCCESS, 0},
    {"-5", 10, 0, EFI_SUCCESS, 0},
    {"+5", 10, 0, EFI_SUCCESS, 0},
    {"\n5", 10, 0, EFI_SUCCESS, 0},
    {"0x10", 10, 0, EFI_SUCCESS, 1},
    {"18446744073709551615", 10, MAX_UINTN, EFI_SUCCESS, 20},
    {"18446744073709551616", 10, MAX_UINTN, EFI_UNSUPPORTED, 20},
    {"18446744073709551620", 10, MAX_UINTN, EFI_UNSUPPORTED, 20},
    {"99999999999999999999999x", 10, MAX_UINTN, EFI_UNSUPPORTED, 23},
    {"0x1F", 16, 31, EFI_SUCCESS, 4},
    {"0X1f", 16, 31, EFI_SUCCESS, 4},
    {" 1fZ", 16, 31, EFI_SUCCESS, 3},
    {"DeadBeef", 16, 0xDEADBEEF, EFI_SUCCESS, 8},
    {"0xg", 16, 0, EFI_SUCCESS, 1},
    {"  0x", 16, 0, EFI_SUCCESS, 3},
    {"x1", 16, 0, EFI_SUCCESS, 0},
    {"0x0x1", 16, 0, EFI_SUCCESS, 3},
    {"FFFFFFFFFFFFFFFF", 16, MAX_UINTN, EFI_SUCCESS, 16},
    {"0x00000000000000000000FFFFFFFFFFFFFFFF", 16, MAX_UINTN, EFI_SUCCESS, 38},
    {"10000000000000000", 16, MAX_UINTN, EFI_UNSUPPORTED, 17},
    {"0x1FFFFFFFFFFFFFFFF", 16, MAX_UINTN, EFI_UNSUPPORTED, 19},
};

// The forms without status return the same values, MAX_UINTN included on overflow.
TEST(StringNumbers, ParseNarrowAndWide) {
  for (const NumberRow& R : kNumberRows) {
    SCOPED_TRACE(std::string("\"") + R.Text + "\" base " + std::to_string(R.Base));
    std::u16string Wide = Widen(R.Text);
    bool Hex = R.Base == 16;
    EXPECT_EQ(Hex ? AsciiStrHexToUintn(R.Text) : AsciiStrDecimalToUintn(R.Text), R.Value);
    EXPECT_EQ(Hex ? StrHexToUintn(Wide.c_str()) : StrDecimalToUintn(Wide.c_str()), R.Value);

    // Value starts at 12345 so the test can confirm it is written. Even input with no digits must
    // store 0.
    UINTN Value = 12345;
    const CHAR8* NarrowEnd = nullptr;
    EFI_STATUS Status = Hex ? AsciiStrHexToUintnS(R.Text, &NarrowEnd, &Value)
                            : AsciiStrDecimalToUintnS(R.Text, &NarrowEnd, &Value);
    EXPECT_EQ(Status, R.Status);
    EXPECT_EQ(Value, R.Value);
    EXPECT_EQ(NarrowEnd, R.Text + R.End);

    Value = 12345;
    const CHAR16* WideEnd = nullptr;
    Status = Hex ? StrHexToUintnS(Wide.c_str(), &WideEnd, &Value)
                 : StrDecimalToUintnS(Wide.c_str(), &WideEnd, &Value);
    EXPECT_EQ(Status, R.Status);
    EXPECT_EQ(Value, R.Value);
    EXPECT_EQ(WideEnd, Wide.c_str() + R.End);

    // The end pointer is optional.
    EXPECT_EQ(Hex ? StrHexToUintnS(Wide.c_str(), nullptr, &Value)
                  : StrDecimalToUintnS(Wide.c_str(), nullptr, &Value),
              R.Status);
  }
}

// Value stays 1, so the failing calls do not write their output.
TEST(StringNumbers, NullArguments) {
  UINTN Value = 1;
  EXPECT_EQ(AsciiStrDecimalToUintn(nullptr), 0u);
  EXPECT_EQ(StrHexToUintn(nullptr), 0u);
  EXPECT_EQ(StrDecimalToUintnS(nullptr, nullptr, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StrHexToUintnS(u"1", nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AsciiStrHexToUintnS(nullptr, nullptr, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AsciiStrDecimalToUintnS("1", nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Value, 1u);
}

// Sizes count characters: "caf\xE9!" is 5 characters plus the terminator, exactly 6. When it does
// not fit, the result is an empty string.
TEST(StringConvert, WidenAndNarrowBounded) {
  CHAR16 Wide[6];
  EXPECT_EQ(AsciiStrToUnicodeStr("caf\xE9!", Wide, 6), EFI_SUCCESS);  // exactly fits
  EXPECT_EQ(Utf8(Wide), "caf\u00E9!");
  EXPECT_EQ(AsciiStrToUnicodeStr("caf\xE9!!", Wide, 6), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Wide[0], 0);
  EXPECT_EQ(AsciiStrToUnicodeStr("", Wide, 1), EFI_SUCCESS);
  EXPECT_EQ(AsciiStrToUnicodeStr("", Wide, 0), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(AsciiStrToUnicodeStr(nullptr, Wide, 6), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AsciiStrToUnicodeStr("a", nullptr, 6), EFI_INVALID_PARAMETER);

  CHAR8 Narrow[5];
  // U+00E9 becomes the byte 0xE9, while U+263A and U+FFFF become '?'. "hello" needs 6 characters,
  // one more than the buffer holds.
  EXPECT_EQ(UnicodeStrToAsciiStr(u"\u00E9\u263Ax\uFFFF", Narrow, 5), EFI_SUCCESS);
  EXPECT_EQ(std::string(Narrow), "\xE9?x?");
  EXPECT_EQ(UnicodeStrToAsciiStr(u"hello", Narrow, 5), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Narrow[0], 0);
  EXPECT_EQ(UnicodeStrToAsciiStr(nullptr, Narrow, 5), EFI_INVALID_PARAMETER);
  EXPECT_EQ(UnicodeStrToAsciiStr(u"a", nullptr, 5), EFI_INVALID_PARAMETER);
}

}  // namespace
