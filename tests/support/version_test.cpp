// The order of version texts: dot-separated fields, numbers by value, other
// fields as text; the UTF-16 and the 8-bit forms give the same order.
#include "support/version.h"

#include <gtest/gtest.h>

#include <string>

namespace {

int Sign(INTN Value) {
  return Value < 0 ? -1 : Value > 0 ? 1 : 0;
}

struct VersionCase {
  const char16_t* Left;
  const char16_t* Right;
  int Order;  // -1: Left before Right, 0 equal, 1 after
};

TEST(CompareVersionsTest, Table) {
  const VersionCase Cases[] = {
      {u"1.2.0", u"1.10.0", -1},  // numbers, not code units
      {u"1.10.0", u"1.2.0", 1},
      {u"2.4.3", u"2.4.3", 0},
      {u"1.02", u"1.2", 0},  // leading zeros
      {u"0", u"00", 0},
      {u"1.2", u"1.2.0", -1},  // fewer fields first when the rest is equal
      {u"1.2.0", u"1.2", 1},
      {u"1.2.1", u"1.10", -1},  // the first differing field decides
      {u"9.9.9", u"10", -1},
      {u"18446744073709551616.0", u"18446744073709551615.9", 1},  // beyond 64 bits
      {u"1.2.a", u"1.2.b", -1},  // text fields code unit by code unit
      {u"1.2.B", u"1.2.a", -1},  // case-sensitive
      {u"1.2.ab", u"1.2.a", 1},
      {u"A00", u"A01", -1},
      {u"1.2a", u"1.10", 1},  // a mixed field is text: '2' > '1'
      {u"1.x", u"1.2", 1},    // text against a number: as text
      {u"", u"", 0},
      {u"", u"0", -1},
      {nullptr, u"", 0},  // absent counts as empty
      {nullptr, nullptr, 0},
      {u"1..2", u"1.2", -1},  // an empty field is text, before "2"
      {u"1.2.", u"1.2", 0},   // a trailing separator adds nothing
      {u"00.1D.7D", u"00.1D.7E", -1},
      {u"00.2.0", u"00.10.0", -1},
  };
  for (const VersionCase& C : Cases) {
    auto Show = [](const char16_t* T) {
      std::string Out;
      if (T == nullptr) return std::string("(null)");
      for (; *T; ++T) Out += char(*T);
      return Out;
    };
    EXPECT_EQ(Sign(CompareVersions(C.Left, C.Right)), C.Order)
        << Show(C.Left) << " vs " << Show(C.Right);
    EXPECT_EQ(Sign(CompareVersions(C.Right, C.Left)), -C.Order)
        << Show(C.Right) << " vs " << Show(C.Left) << " (reversed)";
    std::string Left = Show(C.Left);
    std::string Right = Show(C.Right);
    const char* L = C.Left != nullptr ? Left.c_str() : nullptr;
    const char* R = C.Right != nullptr ? Right.c_str() : nullptr;
    EXPECT_EQ(Sign(AsciiCompareVersions(L, R)), C.Order) << Left << " vs " << Right << " (8-bit)";
    EXPECT_EQ(Sign(AsciiCompareVersions(R, L)), -C.Order) << Right << " vs " << Left << " (8-bit)";
  }
}

// 8-bit texts compare their bytes unsigned: a Latin-1 letter orders after
// every ASCII one.
TEST(CompareVersionsTest, HighBytesOrderAfterAscii) {
  EXPECT_LT(AsciiCompareVersions("1.z", "1.\xE9"), 0);
  EXPECT_GT(CompareVersions(u"1.\u00E9", u"1.z"), 0);
}

}  // namespace
