// The SPrint family against the host snprintf, for the conversions both
// share. Our %a is the host's %s; sizes line up because our 'l' means 64
// bits and the host's long is 64 bits here.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/print.h"
#include "tests/support/text.h"

namespace {

using support_test::Utf8;
using support_test::Widen;

// Our format with %a turned into the host's %s.
std::string HostFormat(const char* Format) {
  std::string Out(Format);
  for (size_t I = 0; I < Out.size(); ++I) {
    if (Out[I] != '%') continue;
    size_t J = I + 1;
    while (J < Out.size() && std::string("-0+ #*.0123456789lL").find(Out[J]) != std::string::npos) {
      ++J;
    }
    if (J < Out.size() && Out[J] == 'a') Out[J] = 's';
    I = J;
  }
  return Out;
}

// The formats come from the test tables, some without arguments.
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

// Formats with the host, AsciiSPrint and UnicodeSPrint (format widened) and
// expects the same text and length; then again into every smaller buffer,
// where both cut the output the same way (our count is what was stored).
template <typename... Args>
void ExpectSameAsHost(const char* Format, Args... Values) {
  SCOPED_TRACE(std::string("format \"") + Format + "\"");
  const std::string Host = HostFormat(Format);
  int HostLength = std::snprintf(nullptr, 0, Host.c_str(), Values...);
  ASSERT_GE(HostLength, 0);
  std::vector<char> HostText(size_t(HostLength) + 1);
  std::snprintf(HostText.data(), HostText.size(), Host.c_str(), Values...);
  const std::string Expected(HostText.data(), size_t(HostLength));

  const std::u16string WideFormat = Widen(Format);
  for (size_t Room = 0; Room <= Expected.size() + 1; ++Room) {
    SCOPED_TRACE("room for " + std::to_string(Room) + " characters");
    const size_t Stored = Room == 0 ? 0 : std::min(Room - 1, Expected.size());
    const std::string Cut = Expected.substr(0, Stored);

    std::vector<char> Narrow(Room + 1, '#');
    UINTN NarrowCount = AsciiSPrint(Narrow.data(), Room, Format, Values...);
    EXPECT_EQ(NarrowCount, Stored);
    if (Room != 0) {
      EXPECT_EQ(std::string(Narrow.data()), Cut);
    }
    EXPECT_EQ(Narrow[Room], '#') << "wrote past the buffer";

    std::vector<char16_t> Wide(Room + 1, u'#');
    UINTN WideCount =
        UnicodeSPrint(Wide.data(), Room * sizeof(char16_t), WideFormat.c_str(), Values...);
    EXPECT_EQ(WideCount, Stored);
    if (Room != 0) {
      EXPECT_EQ(Utf8(Wide.data()), Cut);
    }
    EXPECT_EQ(Wide[Room], u'#') << "wrote past the buffer";
  }
}

TEST(PrintVersusHost, WidthAndJustification) {
  ExpectSameAsHost("%-8x|%5d", 0xBEEFu, -12);
  ExpectSameAsHost("[%8d][%-8d][%08d][%-08d]", 42, 42, 42, 42);
  ExpectSameAsHost("[%05d][%05d][%+05d][% 05d]", -42, 0, 7, 7);
  ExpectSameAsHost("[%1d][%0d][%3u]", 12345, 7, 123456u);
}

TEST(PrintVersusHost, SignedAndUnsigned32Bit) {
  ExpectSameAsHost("%d %i %u", 0, INT_MIN, UINT_MAX);
  ExpectSameAsHost("%d %d %u %x %X", INT_MAX, -1, 0u, 0xDEADBEEFu, 0xabcdefu);
  // Without 'l' the value is a 32-bit int: -1 as unsigned hex is 8 digits.
  ExpectSameAsHost("%x|%u", -1, -1);
  ExpectSameAsHost("%+d|% d|%+d|% i", 5, 5, -5, 0);
}

TEST(PrintVersusHost, SixtyFourBit) {
  ExpectSameAsHost("%ld|%lu|%lx|%lX", LONG_MIN, ULONG_MAX, 0x123456789ABCDEFul, 0xFEDCBA98ul);
  ExpectSameAsHost("%ld|%ld|%20ld|%-20lu|", LONG_MAX, 0l, -1l, 1ul << 63);
  ExpectSameAsHost("%020lx|%.18lX", 0xABCul, 0xABCul);
}

TEST(PrintVersusHost, Precision) {
  ExpectSameAsHost("[%.5d][%.0d][%.0d][%8.3x][%-8.3X]", 42, 0, 3, 0xa, 0xb);
  ExpectSameAsHost("[%.3d][%.3d][%+.2d][%.1u]", -7, 12345, 3, 0u);
  ExpectSameAsHost("[%08.3d][%-8.5d]", 12, -12);  // '0' ignored with a precision
  ExpectSameAsHost("[%.40d]", 1);
}

TEST(PrintVersusHost, StarWidthAndPrecision) {
  ExpectSameAsHost("[%*d][%-*d][%*d]", 6, 7, 6, 7, -6, 7);  // negative: left-justify
  ExpectSameAsHost("[%.*d][%.*d][%*.*x]", 4, 9, -1, 9, 6, 3, 0xf);
  ExpectSameAsHost("[%*a][%.*a]", 5, "ab", 2, "abcdef");
}

TEST(PrintVersusHost, NarrowStringsAndCharacters) {
  ExpectSameAsHost("[%a][%10a][%-10a][%.3a][%5.2a][%.0a]", "hi", "hi", "hi", "hello", "hello", "x");
  ExpectSameAsHost("[%a][%a]", "", "with spaces and %% signs");
  ExpectSameAsHost("%c%c%5c|%-3c|", 'a', 'b', 'c', 'd');
}

TEST(PrintVersusHost, LiteralsAndPercent) {
  ExpectSameAsHost("100%% sure");
  ExpectSameAsHost("%%d %%%d", 3);
  ExpectSameAsHost("");
  ExpectSameAsHost("no conversions\tat all\n");
}

}  // namespace
