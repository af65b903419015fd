// Print, AsciiPrint and ErrorPrint through the simulated console, and the
// routines that allocate from the pool (PoolPrint, the string copies).
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "sim/console.h"
#include "sim/pool.h"
#include "sim/testing/machine_test.h"
#include "support/print.h"
#include "support/string.h"
#include "tests/support/text.h"

namespace {

using support_test::Utf8;

class ConsolePrintTest : public SimMachineTest {};

TEST_F(ConsolePrintTest, LineFeedsReachTheConsoleAsCrLf) {
  // The count is what was formatted; the added carriage returns are not in it.
  EXPECT_EQ(Print(u"one\ntwo\r\nthree %d\n\n", 3), 18u);
  // The \r\n already in the format passes through unchanged while each bare \n gains a CR, so 18
  // characters are formatted and 21 reach the console.
  EXPECT_EQ(Sim.Console().OutUtf8(), "one\r\ntwo\r\nthree 3\r\n\r\n");
  EXPECT_EQ(Sim.Console().ErrUtf8(), "");
}

TEST_F(ConsolePrintTest, AsciiPrintWidensToTheConsole) {
  // %r prints the status by name: 17 is "status", "=", the nine characters of "Not Found" and the
  // line feed.
  EXPECT_EQ(AsciiPrint("%a=%r\n", "status", EFI_NOT_FOUND), 17u);
  EXPECT_EQ(Sim.Console().OutUtf8(), "status=Not Found\r\n");
}

TEST_F(ConsolePrintTest, ErrorPrintGoesToStandardError) {
  // "bad thing\n" is ten characters; the CR added on the way to standard error is not counted.
  EXPECT_EQ(ErrorPrint(u"bad %s\n", u"thing"), 10u);
  EXPECT_EQ(Sim.Console().ErrUtf8(), "bad thing\r\n");
  EXPECT_EQ(Sim.Console().OutUtf8(), "");
}

TEST_F(ConsolePrintTest, LongOutputArrivesWhole) {
  // Several chunks' worth, with line ends falling on and around chunk edges
  // (a chunk holds 128 characters).
  std::string Expected;
  std::u16string Format;
  // The zeros make line feeds in a row, and 255 and 300 each need more than one chunk alone.
  const size_t Lengths[] = {126, 127, 128, 0, 0, 255, 1, 60, 300};
  for (size_t I = 0; I < std::size(Lengths); ++I) {
    std::string Text(Lengths[I], char('a' + I));
    Format += support_test::Widen(Text) + u"\n";
    Expected += Text + "\r\n";
  }
  UINTN Count = Print(Format.c_str());
  EXPECT_EQ(Sim.Console().OutUtf8(), Expected);
  // Each of the nine lines gained exactly one CR, so the formatted count is the console text less
  // nine.
  EXPECT_EQ(Count, Expected.size() - std::size(Lengths));  // without the added CRs
}

TEST_F(ConsolePrintTest, SwappedConOutIsHonoured) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Saved = gST->ConOut;
  // The output landing on the error stream shows that Print and AsciiPrint read gST->ConOut at
  // each call rather than keeping an earlier pointer.
  gST->ConOut = Sim.Console().Err().Protocol();
  Print(u"to the other stream\n");
  AsciiPrint("and %a\n", "again");
  gST->ConOut = Saved;
  Print(u"back\n");
  EXPECT_EQ(Sim.Console().ErrUtf8(), "to the other stream\r\nand again\r\n");
  EXPECT_EQ(Sim.Console().OutUtf8(), "back\r\n");
}

TEST_F(ConsolePrintTest, NoConsolePrintsNothing) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Saved = gST->ConOut;
  gST->ConOut = nullptr;
  // With no ConOut nothing is written, and the count is zero rather than the five formatted
  // characters.
  EXPECT_EQ(Print(u"lost\n"), 0u);
  gST->ConOut = Saved;
  EXPECT_EQ(Sim.Console().OutUtf8(), "");
}

TEST_F(ConsolePrintTest, FailingChunkDoesNotStopTheRest) {
  Sim.Console().Out().FailNextOutput(EFI_DEVICE_ERROR);
  std::u16string First(128, u'x');  // exactly one chunk, which the console refuses
  Print((First + u"tail\n").c_str());
  // Only the refused 128-character chunk is lost; the tail in the next chunk still arrives.
  EXPECT_EQ(Sim.Console().OutUtf8(), "tail\r\n");
}

TEST_F(ConsolePrintTest, EmbeddedNulCharacterIsSkipped) {
  // The NUL from %c is counted among the four formatted characters but never sent to the console.
  EXPECT_EQ(Print(u"a%cb\n", 0), 4u);
  EXPECT_EQ(Sim.Console().OutUtf8(), "ab\r\n");
}

class PoolPrintTest : public SimMachineTest {};

TEST_F(PoolPrintTest, ExactSizeStringsFromThePool) {
  PoolPtr<CHAR16> Wide(PoolPrint(u"%a-%d-%r", "x", -5, EFI_SUCCESS));
  ASSERT_TRUE(Wide);
  EXPECT_EQ(Utf8(Wide.Get()), "x--5-Success");
  // StrSize counts the terminator: twelve characters plus the NUL make 13 CHAR16.
  EXPECT_EQ(StrSize(Wide.Get()), 13 * sizeof(CHAR16));

  PoolPtr<CHAR8> Narrow(AsciiPoolPrint("%s|%5d|%g", u"wide", 42, &gEfiGlobalVariableGuid));
  ASSERT_TRUE(Narrow);
  // In the ASCII dialect %s takes a wide string, %5d pads 42 to five places and %g prints the GUID
  // that the pointer addresses.
  EXPECT_STREQ(Narrow.Get(), "wide|   42|8BE4DF61-93CA-11D2-AA0D-00E098032B8C");

  PoolPtr<CHAR16> Empty(PoolPrint(u""));
  ASSERT_TRUE(Empty);
  EXPECT_EQ(Empty[0], 0);
}

TEST_F(PoolPrintTest, LongOutputIsNotCut) {
  PoolPtr<CHAR16> Text(PoolPrint(u"%5000d|%a", 7, "end"));
  ASSERT_TRUE(Text);
  // A width of 5000 gives 4999 spaces and the 7, then "|end" adds four: 5004.
  EXPECT_EQ(StrLen(Text.Get()), 5004u);
  EXPECT_EQ(Utf8(Text.Get() + 4995), "    7|end");
}

TEST_F(PoolPrintTest, OutOfMemoryAnswersNull) {
  Sim.Pool().FailAt(1);
  // FailAt(1) is set again before AsciiPoolPrint, so each call meets its own failing allocation.
  EXPECT_EQ(PoolPrint(u"%d", 1), nullptr);
  Sim.Pool().FailAt(1);
  EXPECT_EQ(AsciiPoolPrint("%d", 1), nullptr);
  // A failed pool print leaves no block behind.
  EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
}

TEST_F(PoolPrintTest, StringCopies) {
  PoolPtr<CHAR8> Narrow(AsciiStrDup("caf\xE9"));
  ASSERT_TRUE(Narrow);
  EXPECT_STREQ(Narrow.Get(), "caf\xE9");
  PoolPtr<CHAR16> Wide(StrDup(u"w\u263A"));
  ASSERT_TRUE(Wide);
  EXPECT_EQ(Utf8(Wide.Get()), "w\u263A");
  PoolPtr<CHAR16> Widened(AsciiToUnicodeDup("caf\xE9"));
  ASSERT_TRUE(Widened);
  EXPECT_EQ(Utf8(Widened.Get()), "caf\u00E9");
  // U+00E9 fits in a byte and is kept as 0xE9; U+263A does not and becomes '?'.
  PoolPtr<CHAR8> Narrowed(UnicodeToAsciiDup(u"\u00E9\u263A"));
  ASSERT_TRUE(Narrowed);
  EXPECT_STREQ(Narrowed.Get(), "\xE9?");
  PoolPtr<CHAR16> EmptyCopy(StrDup(u""));
  ASSERT_TRUE(EmptyCopy);
  EXPECT_EQ(EmptyCopy[0], 0);
}

TEST_F(PoolPrintTest, StringCopiesOfNullAndOutOfMemory) {
  UINT64 Before = Sim.Pool().AllocationCount();
  EXPECT_EQ(AsciiStrDup(nullptr), nullptr);
  EXPECT_EQ(StrDup(nullptr), nullptr);
  EXPECT_EQ(AsciiToUnicodeDup(nullptr), nullptr);
  EXPECT_EQ(UnicodeToAsciiDup(nullptr), nullptr);
  // Each copy answers NULL for NULL input before asking the pool for anything.
  EXPECT_EQ(Sim.Pool().AllocationCount(), Before);  // NULL costs no allocation

  Sim.Pool().FailFrom(1);
  EXPECT_EQ(AsciiStrDup("a"), nullptr);
  EXPECT_EQ(StrDup(u"a"), nullptr);
  EXPECT_EQ(AsciiToUnicodeDup("a"), nullptr);
  EXPECT_EQ(UnicodeToAsciiDup(u"a"), nullptr);
  // FailFrom(0) ends the failures before the leak check, so nothing the four failed copies started
  // is left live.
  Sim.Pool().FailFrom(0);
  EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
}

}  // namespace
