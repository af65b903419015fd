// The toolkit's printf family: the C conversions against the host's
// snprintf, wide strings as UTF-8, the wide forms, and console output
// through whatever ConOut and StdErr the system table names at the time.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/console.h"
#include "support/toolkit/stdio.h"
#include "tests/toolkit/toolkit_fixture.h"

namespace {

namespace tk = toolkit;

std::u16string Widen(const std::string& Text) {
  std::u16string Out;
  for (char C : Text) Out.push_back(char16_t(static_cast<unsigned char>(C)));
  return Out;
}

// The formats come from the tables.
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

// Formats with the host and with the toolkit (snprintf into every buffer
// size, sprintf, and swprintf with the format widened) and expects the same
// text and counts.
template <typename... Args>
void ExpectSameAsHost(const char* Format, Args... Values) {
  SCOPED_TRACE(std::string("format \"") + Format + "\"");
  int HostLength = std::snprintf(nullptr, 0, Format, Values...);
  ASSERT_GE(HostLength, 0);
  std::vector<char> HostText(size_t(HostLength) + 1);
  std::snprintf(HostText.data(), HostText.size(), Format, Values...);
  const std::string Expected(HostText.data(), size_t(HostLength));

  for (size_t Room = 0; Room <= Expected.size() + 1; ++Room) {
    SCOPED_TRACE("room for " + std::to_string(Room));
    std::vector<char> Buffer(Room + 1, '#');
    EXPECT_EQ(tk::snprintf(Room == 0 ? nullptr : Buffer.data(), Room, Format, Values...),
              HostLength);
    if (Room != 0) {
      EXPECT_EQ(std::string(Buffer.data()), Expected.substr(0, Room - 1));
    }
    EXPECT_EQ(Buffer[Room], '#') << "wrote past the buffer";
  }
  std::vector<char> Whole(Expected.size() + 2, '#');
  EXPECT_EQ(tk::sprintf(Whole.data(), Format, Values...), HostLength);
  EXPECT_EQ(tk::_scprintf(Format, Values...), HostLength);
  EXPECT_EQ(std::string(Whole.data()), Expected);

  const std::u16string WideFormat = Widen(Format);
  std::vector<char16_t> Wide(Expected.size() + 1, u'#');
  EXPECT_EQ(tk::swprintf(Wide.data(), Wide.size(), WideFormat.c_str(), Values...), HostLength);
  EXPECT_EQ(std::u16string(Wide.data()), Widen(Expected));
  EXPECT_EQ(tk::_scwprintf(WideFormat.c_str(), Values...), HostLength);
  // swprintf reports a text that does not fit, as C's does.
  if (!Expected.empty()) {
    EXPECT_EQ(tk::swprintf(Wide.data(), Expected.size(), WideFormat.c_str(), Values...), -1);
  }
}

TEST(ToolkitPrintVersusHost, Integers) {
  ExpectSameAsHost("%d|%i|%u|%d", 42, -42, 42u, 0);
  ExpectSameAsHost("%d|%d|%u|%x", INT_MIN, INT_MAX, UINT_MAX, UINT_MAX);
  ExpectSameAsHost("[%5d][%-5d][%05d][%+d][% d][%+05d][% 05d][%-+5d]", 42, 42, -42, 42, 42, 42, -42,
                   7);
  ExpectSameAsHost("%x|%X|%#x|%#X|%#x|%o|%#o|%#o|%#.0o|%#5o", 0xBEEFu, 0xBEEFu, 0xBEEFu, 0xBEEFu,
                   0u, 8u, 8u, 0u, 0u, 8u);
  ExpectSameAsHost("[%.0d][%.0x][%5.0d][%.3d][%8.3d][%-8.3d][%08.3d][%.3d]", 0, 0u, 0, 7, -7, 7, 7,
                   12345);
  ExpectSameAsHost("[%#08x][%#-8x][%#.4x][%+u][% u]", 0xABu, 0xABu, 0xABu, 5u, 5u);
  ExpectSameAsHost("%hhd|%hhu|%hhx|%hd|%hu|%hx", 300, 300, 511, 70000, 70000, 0x12345);
  ExpectSameAsHost("%ld|%lu|%lx|%lX", LONG_MIN, ULONG_MAX, 0xFEEDFACEUL, 1UL);
  ExpectSameAsHost("%lld|%llu|%llx|%llo", LLONG_MIN, ULLONG_MAX, 0x123456789ABCDEFULL, 8ULL);
  ExpectSameAsHost("%zu|%zx|%jd|%ju|%td", size_t(123456789012ULL), size_t(0xFF), intmax_t(-5),
                   uintmax_t(5), ptrdiff_t(-77));
  ExpectSameAsHost("[%*d][%-*d][%*d][%.*d][%.*d][%*.*d]", 6, 42, 6, 42, -6, 42, 4, 7, -1, 7, 7, 3,
                   5);
}

TEST(ToolkitPrintVersusHost, TextAndOthers) {
  ExpectSameAsHost("%s|%10s|%-10s|%.2s|%10.2s|%.*s|%.0s|%s", "text", "text", "text", "text", "text",
                   3, "text", "text", "");
  ExpectSameAsHost("%c|%5c|%-5c|%c", 'a', 'b', 'c', 0x41);
  ExpectSameAsHost("100%% sure|%5%|%-5%|");
  ExpectSameAsHost("%p|%20p|%-20p|", reinterpret_cast<void*>(0x1234),
                   reinterpret_cast<void*>(0xBEEF), reinterpret_cast<void*>(0x12345678ABCDULL));
  ExpectSameAsHost("%p", static_cast<void*>(nullptr));
  ExpectSameAsHost("no conversions at all");
  ExpectSameAsHost("");
  ExpectSameAsHost("cp -q %s:\\%s\\current\\%s %s", "fs3", "159", "BIOS.hdr", "ramfs:\\");
}

TEST(ToolkitPrint, StatusValuesWithPercentXShowTheLow32Bits) {
  char Text[64];
  // An EFI_STATUS is 64 bits; %X reads an unsigned int, its lower half.
  EXPECT_EQ(tk::snprintf(Text, sizeof(Text), "Status = 0x%X", EFI_NOT_FOUND), 12);
  EXPECT_STREQ(Text, "Status = 0xE");
  tk::snprintf(Text, sizeof(Text), "0x%X 0x%X 0x%x", EFI_SUCCESS, UINTN(0xFFFFFFFFB0000001ULL),
               EFI_DEVICE_ERROR);
  EXPECT_STREQ(Text, "0x0 0xB0000001 0x7");
  // A width takes nothing from the next argument.
  tk::snprintf(Text, sizeof(Text), "[%8X][%d]", EFI_ABORTED, 5);
  EXPECT_STREQ(Text, "[      15][5]");
  // All 64 bits with ll or z.
  tk::snprintf(Text, sizeof(Text), "0x%llX 0x%zX", EFI_NOT_FOUND, EFI_WARN_STALE_DATA);
  EXPECT_STREQ(Text, "0x800000000000000E 0x5");
}

TEST(ToolkitPrint, WideStringsAndCharactersAsUtf8) {
  struct Case {
    const char* Format;
    const char16_t* Text;
    const char* Expected;
  };
  const Case Cases[] = {
      {"%ls", u"wide", "wide"},
      {"[%6ls]", u"ab", "[    ab]"},
      {"[%-6ls]", u"ab", "[ab    ]"},
      {"[%6.1ls]", u"ab", "[     a]"},
      {"%S", u"na\u00EFve", "na\xC3\xAFve"},
      {"%ls", u"\u20AC", "\xE2\x82\xAC"},
      {"%ls", u"\U0001F600", "\xF0\x9F\x98\x80"},  // a surrogate pair
      {"%ls", u"a\xD800z", "a?z"},                 // a lone surrogate
      {"%.3ls", u"a\u00EFb", "a\xC3\xAF"},         // precision counts bytes
      {"%.2ls", u"a\u00EFb", "a"},                 // and does not cut a character
      {"[%5ls]", u"\u00EF", "[   \xC3\xAF]"},      // nor does the width count characters
      {"%ls", nullptr, "(null)"},
  };
  for (const Case& C : Cases) {
    char Text[64];
    int Count = tk::snprintf(Text, sizeof(Text), C.Format, C.Text);
    EXPECT_STREQ(Text, C.Expected) << C.Format;
    EXPECT_EQ(Count, int(std::string(C.Expected).size())) << C.Format;
  }
  char Text[64];
  tk::snprintf(Text, sizeof(Text), "%lc|%lc|%C|%3lc|", int(u'x'), int(u'\u00EF'), int(u'\u20AC'),
               int(u'y'));
  EXPECT_STREQ(Text, "x|\xC3\xAF|\xE2\x82\xAC|  y|");
  tk::snprintf(Text, sizeof(Text), "%s|%.3s", static_cast<const char*>(nullptr), "abcdef");
  EXPECT_STREQ(Text, "(null)|abc");
}

TEST(ToolkitPrint, WideFormsDecodeNarrowStrings) {
  char16_t Text[64];
  EXPECT_EQ(tk::swprintf(Text, 64, u"%s|%ls|%c|%lc|%S", "na\xC3\xAFve", u"wide", 'c',
                         int(u'\u20AC'), u"S"),
            16);
  EXPECT_EQ(std::u16string(Text), u"na\u00EFve|wide|c|\u20AC|S");
  // Precision and width count UTF-16 units; a pair is not cut.
  tk::swprintf(Text, 64, u"[%.2s][%4s][%.1s][%.2s]", "\xC3\xAFxy", "\xC3\xAF", "\xF0\x9F\x98\x80",
               "\xF0\x9F\x98\x80");
  EXPECT_EQ(std::u16string(Text), u"[\u00EFx][   \u00EF][][\U0001F600]");
  // A byte that is not UTF-8 stands for its Latin-1 character.
  tk::swprintf(Text, 64, u"%s", "\xFF\xC3(");
  EXPECT_EQ(std::u16string(Text), u"\u00FF\u00C3(");
  tk::swprintf(Text, 64, u"%d%%%X", -3, 0xABu);
  EXPECT_EQ(std::u16string(Text), u"-3%AB");
  EXPECT_EQ(tk::swprintf(nullptr, 0, u"x"), -1);
}

TEST(ToolkitPrint, ConversionsItDoesNotKnowArePrintedAsTheyStand) {
  char Text[64];
  EXPECT_EQ(tk::snprintf(Text, sizeof(Text), "%f %-5k %n %d", 5), 12);
  EXPECT_STREQ(Text, "%f %-5k %n 5");
  // A format cut inside a conversion.
  for (const char* Cut : {"abc%", "abc%-5", "abc%l", "abc%.*"}) {
    tk::snprintf(Text, sizeof(Text), Cut, 3);
    EXPECT_STREQ(Text, Cut);
  }
  // A count beyond INT_MAX is an error, as in C; the buffer still holds what fits.
  EXPECT_EQ(tk::snprintf(Text, 8, "%2147483647d%2147483647d", 1, 2), -1);
  EXPECT_STREQ(Text, "       ");
  EXPECT_EQ(tk::snprintf(Text, sizeof(Text), nullptr), -1);
}

// ---- The console -------------------------------------------------------------

class ConsolePrintTest : public ToolkitTest {};

TEST_F(ConsolePrintTest, LineFeedsBecomeCrLfAndUtf8BecomesUtf16) {
  EXPECT_EQ(tk::printf("one\ntwo\r\nthree %d\n", 3), 17);
  EXPECT_EQ(tk::printf("na\xC3\xAFve \xFF\n"), 9);
  EXPECT_EQ(tk::wprintf(u"wide %s %ls\n", "\xE2\x82\xAC", u"\u20AC"), 9);
  EXPECT_EQ(Sim.Console().Out().Text(),
            u"one\r\ntwo\r\nthree 3\r\nna\u00EFve \u00FF\r\nwide \u20AC \u20AC\r\n");
  EXPECT_EQ(ConsoleErr(), "");
  EXPECT_EQ(tk::fprintf(tk::stderr, "bad %s\n", "thing"), 10);
  EXPECT_EQ(tk::fwprintf(tk::stderr, u"%ls\n", u"wide"), 5);
  EXPECT_EQ(ConsoleErr(), "bad thing\r\nwide\r\n");
  ClearConsole();
  EXPECT_EQ(tk::puts("line"), 0);
  EXPECT_EQ(tk::putchar('!'), '!');
  // A NUL byte shows nothing and cuts nothing off.
  EXPECT_EQ(tk::printf("[%c]", 0), 3);
  // A character's bytes one call at a time.
  for (char C : std::string("\xE2\x82\xAC|\xC3\xAF\n")) tk::putchar(static_cast<unsigned char>(C));
  EXPECT_EQ(Sim.Console().Out().Text(), u"line\r\n![]\u20AC|\u00EF\r\n");
}

TEST_F(ConsolePrintTest, LongOutputArrivesWhole) {
  std::string Long;
  for (int I = 0; I < 40; ++I) Long += "line " + std::to_string(I) + " \xE2\x82\xAC\n";
  EXPECT_EQ(tk::printf("%s", Long.c_str()), int(Long.size()));
  std::string Expected;
  for (int I = 0; I < 40; ++I) Expected += "line " + std::to_string(I) + " \xE2\x82\xAC\r\n";
  EXPECT_EQ(ConsoleOut(), Expected);
  // A surrogate pair across the pieces the text goes out in.
  ClearConsole();
  std::u16string Wide(126, u'a');
  Wide += u"\U0001F600";
  tk::wprintf(u"%ls", Wide.c_str());
  EXPECT_EQ(Sim.Console().Out().Text(), Wide);
}

TEST_F(ConsolePrintTest, PrintfWritesToTheConOutOfTheMoment) {
  sim::TextOutput Capture("capture");
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Saved = gST->ConOut;
  tk::printf("before\n");
  gST->ConOut = Capture.Protocol();
  tk::printf("captured %d\n", 1);
  tk::fputs("and this\n", tk::stdout);
  tk::fprintf(tk::stderr, "error stays\n");
  gST->ConOut = Saved;
  tk::printf("after\n");
  EXPECT_EQ(Capture.Utf8(), "captured 1\r\nand this\r\n");
  EXPECT_EQ(ConsoleOut(), "before\r\nafter\r\n");
  EXPECT_EQ(ConsoleErr(), "error stays\r\n");

  // The same for standard error, and no console at all.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* SavedErr = gST->StdErr;
  gST->StdErr = Capture.Protocol();
  tk::fprintf(tk::stderr, "to the capture\n");
  gST->StdErr = nullptr;
  EXPECT_EQ(tk::fprintf(tk::stderr, "lost\n"), 5);
  gST->StdErr = SavedErr;
  EXPECT_EQ(Capture.Utf8(), "captured 1\r\nand this\r\nto the capture\r\n");
}

TEST_F(ConsolePrintTest, FprintfToAFile) {
  AddRam("RAM");
  Shell("map -r");
  tk::FILE* F = tk::fopen("fs0:\\out.xml", "w");
  ASSERT_NE(F, nullptr);
  EXPECT_EQ(tk::fprintf(F, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"), 39);
  EXPECT_EQ(tk::fprintf(F, "<Device componentID=\"%s\" n=\"%d\"/>\n", "159", -1), 35);
  EXPECT_EQ(tk::fwprintf(F, u"%ls %s\n", u"na\u00EFve", "x"), 8);
  EXPECT_EQ(tk::fclose(F), 0);
  std::string Contents;
  ASSERT_TRUE(Sim.Volumes().Find("RAM")->ReadFile("out.xml", &Contents));
  EXPECT_EQ(Contents,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Device componentID=\"159\" n=\"-1\"/>\n"
            "na\xC3\xAFve x\n");
  // A failing file makes the count negative.
  F = tk::fopen("fs0:\\fail.txt", "w");
  ASSERT_NE(F, nullptr);
  Sim.Volumes().Find("RAM")->Faults().FailAt(sim::FileCall::Write, 1, EFI_DEVICE_ERROR);
  std::string Big(5000, 'b');
  EXPECT_EQ(tk::fprintf(F, "%s", Big.c_str()), -1);
  EXPECT_EQ(tk::fclose(F), 0);
  EXPECT_EQ(tk::fprintf(nullptr, "x"), -1);
}

}  // namespace
