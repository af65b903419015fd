// The console: transcripts, cursor and mode bookkeeping, scripted keys and
// WaitForKey, on their own and through a booted machine's system table.
#include "sim/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/events.h"
#include "sim/testing/machine_test.h"

namespace sim {
namespace {

// Milliseconds are turned into virtual-clock units by this factor, so those units are nanoseconds.
constexpr UINT64 kMs = 1'000'000;

// The fixture uses a standalone console with its own clock and event system, without a machine.
// Members are built in declaration order: Events needs Clock, Con needs Events, and the protocol
// pointers need Con.
class ConsoleTest : public ::testing::Test {
 protected:
  VirtualClock Clock;
  EventSystem Events{Clock};
  Console Con{Events};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = Con.Out().Protocol();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Err = Con.Err().Protocol();
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* In = Con.In().Protocol();
};

TEST_F(ConsoleTest, EachStreamKeepsItsOwnTranscript) {
  // Each stream keeps its own transcript. An empty string adds nothing, and the surrogate pair for
  // U+1F600 becomes four UTF-8 bytes.
  ASSERT_EQ(Out->OutputString(Out, u"Hello\r\n"), EFI_SUCCESS);
  ASSERT_EQ(Err->OutputString(Err, u"oops"), EFI_SUCCESS);
  ASSERT_EQ(Out->OutputString(Out, u"caf\u00E9 \u20AC \U0001F600"), EFI_SUCCESS);
  ASSERT_EQ(Out->OutputString(Out, u""), EFI_SUCCESS);
  EXPECT_EQ(Con.Out().Text(), u"Hello\r\ncaf\u00E9 \u20AC \U0001F600");
  EXPECT_EQ(Con.OutUtf8(), "Hello\r\ncaf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
  EXPECT_EQ(Con.ErrUtf8(), "oops");

  // The lone high surrogate 0xD800 and the lone low surrogate 0xDC00 each become U+FFFD (EF BF BD
  // in UTF-8), while the letters around them stay.
  const CHAR16 Lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
  ASSERT_EQ(Err->OutputString(Err, Lone), EFI_SUCCESS);
  EXPECT_EQ(Con.ErrUtf8(),
            "oopsa\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");

  EXPECT_EQ(Out->OutputString(Out, nullptr), EFI_INVALID_PARAMETER);
  // FailNextOutput fails only the next call, whose text is not recorded, and the call after it
  // succeeds.
  Con.Out().FailNextOutput(EFI_DEVICE_ERROR);
  EXPECT_EQ(Out->OutputString(Out, u"lost"), EFI_DEVICE_ERROR);
  EXPECT_EQ(Out->OutputString(Out, u"!"), EFI_SUCCESS);
  EXPECT_EQ(Con.Out().Text().back(), u'!');
  EXPECT_EQ(Con.Out().Text().find(u"lost"), std::u16string::npos);

  Con.Out().ClearTranscript();
  EXPECT_TRUE(Con.Out().Text().empty());
}

TEST_F(ConsoleTest, OutputMovesTheCursorLikeAScreen) {
  struct Case {
    const char* Name;
    std::u16string Text;
    INT32 Column;
    INT32 Row;
  };
  // The cases run on mode 0's 80-by-25 grid. A CR returns to column 0. A lone LF moves down but
  // keeps the column, so "abc\nd" ends at column 4. Backspace stops at column 0, so 'c' leaves
  // column 1. The 81st character wraps to row 1, column 1. Thirty line feeds stop at row 24.
  const Case kCases[] = {
      {"plain", u"abc", 3, 0},
      {"CR LF", u"abc\r\nde", 2, 1},
      {"LF keeps the column", u"abc\nd", 4, 1},
      {"backspace", u"ab\b\b\bc", 1, 0},
      {"wraps at 80 columns", std::u16string(81, u'x'), 1, 1},
      {"stays on the last row", std::u16string(30, u'\n'), 0, 24},
  };
  for (const Case& C : kCases) {
    // Reset homes the cursor between cases, so each case starts at 0,0.
    ASSERT_EQ(Out->Reset(Out, FALSE), EFI_SUCCESS);
    ASSERT_EQ(Out->OutputString(Out, C.Text.c_str()), EFI_SUCCESS);
    EXPECT_EQ(Out->Mode->CursorColumn, C.Column) << C.Name;
    EXPECT_EQ(Out->Mode->CursorRow, C.Row) << C.Name;
  }
}

// A stream told not to keep its transcript still answers and moves its
// cursor; told again, it keeps what follows.
TEST_F(ConsoleTest, AStreamWithoutItsTranscriptStillMovesTheCursor) {
  ASSERT_EQ(Out->OutputString(Out, u"kept "), EFI_SUCCESS);
  Con.Out().KeepTranscript(false);
  ASSERT_EQ(Out->OutputString(Out, u"dropped\r\nab"), EFI_SUCCESS);
  // The text that was not kept still moved the cursor: "\r\n" went to row 1 and "ab" to column 2.
  EXPECT_EQ(Out->Mode->CursorColumn, 2);
  EXPECT_EQ(Out->Mode->CursorRow, 1);
  EXPECT_EQ(Out->OutputString(Out, nullptr), EFI_INVALID_PARAMETER);
  Con.Out().FailNextOutput(EFI_DEVICE_ERROR);
  EXPECT_EQ(Out->OutputString(Out, u"x"), EFI_DEVICE_ERROR);
  // Neither the text dropped while the transcript was off nor the failed output appears.
  EXPECT_EQ(Con.Out().Text(), u"kept ");

  Con.Out().KeepTranscript(true);
  ASSERT_EQ(Out->OutputString(Out, u"again"), EFI_SUCCESS);
  EXPECT_EQ(Con.Out().Text(), u"kept again");
  // Column 7 is 2 plus the five letters of "again", so cursor tracking carried on across the
  // untranscribed output.
  EXPECT_EQ(Out->Mode->CursorColumn, 7);
}

TEST_F(ConsoleTest, ModeAttributeAndCursorMembersCheckAndRecord) {
  UINTN Columns = 0, Rows = 0;
  struct Case {
    const char* Name;
    EFI_STATUS Got;
    EFI_STATUS Expected;
  };
  // Each call runs while the array is built, in initializer order, so later calls see the state
  // left by earlier ones. After SetMode 2, cursor 99,30 fits and column 100 or row 31 do not, so
  // that mode is 100 by 31. QueryMode 3 fails because MaxMode is 3.
  const Case kCases[] = {
      {"query mode 0", Out->QueryMode(Out, 0, &Columns, &Rows), EFI_SUCCESS},
      {"query mode 3", Out->QueryMode(Out, 3, &Columns, &Rows), EFI_UNSUPPORTED},
      {"query NULL", Out->QueryMode(Out, 0, nullptr, &Rows), EFI_INVALID_PARAMETER},
      {"set mode 2", Out->SetMode(Out, 2), EFI_SUCCESS},
      {"set mode 9", Out->SetMode(Out, 9), EFI_UNSUPPORTED},
      {"attribute", Out->SetAttribute(Out, EfiTextAttr(EFI_YELLOW, EFI_BLUE)), EFI_SUCCESS},
      {"attribute above 0x7F", Out->SetAttribute(Out, 0x80), EFI_UNSUPPORTED},
      {"cursor at the corner", Out->SetCursorPosition(Out, 99, 30), EFI_SUCCESS},
      {"cursor past the columns", Out->SetCursorPosition(Out, 100, 0), EFI_UNSUPPORTED},
      {"cursor past the rows", Out->SetCursorPosition(Out, 0, 31), EFI_UNSUPPORTED},
      {"hide the cursor", Out->EnableCursor(Out, FALSE), EFI_SUCCESS},
      {"test string", Out->TestString(Out, u"x"), EFI_SUCCESS},
      {"clear", Out->ClearScreen(Out), EFI_SUCCESS},
  };
  for (const Case& C : kCases) EXPECT_EQ(C.Got, C.Expected) << C.Name;
  EXPECT_EQ(Out->Mode->Mode, 2);
  EXPECT_EQ(Out->Mode->MaxMode, 3);
  // EfiTextAttr(EFI_YELLOW, EFI_BLUE) is 0x0E | 0x01 << 4 = 0x1E. The refused 0x80 left it
  // unchanged, and ClearScreen returned the cursor to 0,0.
  EXPECT_EQ(Out->Mode->Attribute, 0x1E);
  EXPECT_EQ(Out->Mode->CursorVisible, FALSE);
  EXPECT_EQ(Out->Mode->CursorColumn, 0);
  EXPECT_EQ(Out->Mode->CursorRow, 0);
  // The log has only calls that changed state. Queries, TestString and refused calls are absent.
  EXPECT_EQ(Con.Out().Log(),
            (std::vector<std::string>{"SetMode 2", "SetAttribute 0x1E", "SetCursorPosition 99,30",
                                      "EnableCursor off", "ClearScreen"}));
  EXPECT_TRUE(Con.Out().Text().empty()) << "members other than OutputString write no text";
  EXPECT_TRUE(Con.Err().Log().empty());
}

TEST_F(ConsoleTest, AProtocolTableNotFromTheConsoleIsRefused) {
  // The protocol table is copied out of the console into memory the console did not hand out.
  // OutputString refuses it, and a null This, with EFI_INVALID_PARAMETER and writes nothing.
  struct Fake {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
    UINT32 Signature;
  } Copy{*Out, 0};
  EXPECT_EQ(Copy.Protocol.OutputString(&Copy.Protocol, u"x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Out->OutputString(nullptr, u"x"), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Con.Out().Text().empty());
}

TEST_F(ConsoleTest, KeysAreReadInOrderAndEnterIsACarriageReturn) {
  // PushKeys turns '\n' into a carriage return. Resetting with extended verification still keeps
  // the scripted keys.
  Con.PushKeys(u"a\n");
  Con.In().PushKey({SCAN_ESC, CHAR_NULL});
  EXPECT_EQ(In->Reset(In, TRUE), EFI_SUCCESS);  // keys still to be typed stay
  struct Expect {
    UINT16 Scan;
    CHAR16 Char;
  };
  const Expect kKeys[] = {{SCAN_NULL, u'a'}, {SCAN_NULL, CHAR_CARRIAGE_RETURN}, {SCAN_ESC, 0}};
  for (const Expect& K : kKeys) {
    // The key is preset to 0xFFFF so each read is shown to write both fields.
    EFI_INPUT_KEY Key{0xFFFF, 0xFFFF};
    ASSERT_EQ(In->ReadKeyStroke(In, &Key), EFI_SUCCESS);
    EXPECT_EQ(Key.ScanCode, K.Scan);
    EXPECT_EQ(Key.UnicodeChar, K.Char);
  }
  EFI_INPUT_KEY Key;
  EXPECT_EQ(In->ReadKeyStroke(In, &Key), EFI_NOT_READY);
  EXPECT_EQ(In->ReadKeyStroke(In, nullptr), EFI_INVALID_PARAMETER);
  Con.PushKeys(u"z");
  // FailNextRead fails one read without consuming 'z', so the next read returns it.
  Con.In().FailNextRead(EFI_DEVICE_ERROR);
  EXPECT_EQ(In->ReadKeyStroke(In, &Key), EFI_DEVICE_ERROR);
  EXPECT_EQ(In->ReadKeyStroke(In, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'z');
}

TEST_F(ConsoleTest, WaitForKeyIsReadyWhileAKeyIsQueued) {
  struct Case {
    const char* Name;
    const char16_t* Now;  // typed at once, or nullptr
    UINT64 AtMs;          // typed later, 0 = never
    EFI_STATUS Expected;
    UINT64 EndMs;
  };
  // Each case starts on a fresh clock. A key scripted for 1500 ms makes WaitForEvent advance the
  // clock to exactly that time. With no key ever coming, the wait fails with EFI_DEVICE_ERROR,
  // leaves the clock at 0 and records one finding.
  const Case kCases[] = {
      {"a key is waiting", u"k", 0, EFI_SUCCESS, 0},
      {"a key comes later", nullptr, 1500, EFI_SUCCESS, 1500},
      {"no key will come", nullptr, 0, EFI_DEVICE_ERROR, 0},
  };
  for (const Case& C : kCases) {
    VirtualClock LocalClock;
    EventSystem LocalEvents(LocalClock);
    Console Local(LocalEvents);
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Input = Local.In().Protocol();
    ASSERT_NE(Input->WaitForKey, nullptr);
    if (C.Now != nullptr) Local.PushKeys(C.Now);
    if (C.AtMs != 0) Local.In().PushKeysAt(C.AtMs * kMs, u"k");
    // Index is preset to 9 so a success is shown to write 0.
    UINTN Index = 9;
    EXPECT_EQ(LocalEvents.WaitForEvent(1, &Input->WaitForKey, &Index), C.Expected) << C.Name;
    EXPECT_EQ(LocalClock.Now(), C.EndMs * kMs) << C.Name;
    if (C.Expected == EFI_SUCCESS) {
      EXPECT_EQ(Index, 0u);
      EFI_INPUT_KEY Key;
      ASSERT_EQ(Input->ReadKeyStroke(Input, &Key), EFI_SUCCESS) << C.Name;
      EXPECT_EQ(Key.UnicodeChar, u'k');
      // After the only key is read, the event reports not ready again.
      EXPECT_EQ(LocalEvents.CheckEvent(Input->WaitForKey), EFI_NOT_READY) << C.Name;
    } else {
      EXPECT_EQ(LocalEvents.TakeFindings().size(), 1u) << C.Name;
    }
    // The console's own event is not something firmware code left behind.
    EXPECT_EQ(LocalEvents.OpenEventCount(), 0u);
  }
}

// --- Through a booted machine ------------------------------------------------------

class ConsoleServicesTest : public SimMachineTest {};

TEST_F(ConsoleServicesTest, SystemTableStreamsAreInstalledOnConsoleHandles) {
  ASSERT_NE(gST->ConOut, nullptr);
  // StdErr is its own instance, so the error text can be told apart from ConOut's.
  ASSERT_NE(gST->StdErr, gST->ConOut);
  struct Case {
    EFI_HANDLE Handle;
    const EFI_GUID* Guid;
    VOID* Expected;
  };
  // Each console handle carries the same interface pointer the system table holds for that stream.
  const Case kCases[] = {
      {gST->ConsoleInHandle, &gEfiSimpleTextInProtocolGuid, gST->ConIn},
      {gST->ConsoleOutHandle, &gEfiSimpleTextOutProtocolGuid, gST->ConOut},
      {gST->StandardErrorHandle, &gEfiSimpleTextOutProtocolGuid, gST->StdErr},
  };
  for (const Case& C : kCases) {
    VOID* Interface = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(C.Handle, C.Guid, &Interface), EFI_SUCCESS);
    EXPECT_EQ(Interface, C.Expected);
  }
}

TEST_F(ConsoleServicesTest, TranscriptsFollowTheInstanceNotTheSystemTable) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Original = gST->ConOut;
  gST->ConOut->OutputString(gST->ConOut, u"to out\r\n");
  // Writing through StdErr's instance while it sits in ConOut lands in the error transcript. The
  // transcript belongs to the protocol instance, not to the system-table slot.
  gST->ConOut = gST->StdErr;  // code under test redirects its output
  gST->ConOut->OutputString(gST->ConOut, u"to err\r\n");
  gST->ConOut = Original;
  EXPECT_EQ(Sim.Console().OutUtf8(), "to out\r\n");
  EXPECT_EQ(Sim.Console().ErrUtf8(), "to err\r\n");
}

TEST_F(ConsoleServicesTest, WaitForEventOnWaitForKeyAdvancesToTheScriptedKeys) {
  // The keys arrive at 2000 ms. The wait advances the virtual clock to that time, the loop reads
  // until EFI_NOT_READY, and '\n' arrives as '\r'.
  Sim.Console().In().PushKeysAt(2'000 * kMs, u"yes\n");
  UINTN Index = 9;
  ASSERT_EQ(gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index), EFI_SUCCESS);
  EXPECT_EQ(Sim.Clock().Now(), 2'000 * kMs);
  std::u16string Typed;
  EFI_INPUT_KEY Key;
  while (gST->ConIn->ReadKeyStroke(gST->ConIn, &Key) == EFI_SUCCESS) Typed += Key.UnicodeChar;
  EXPECT_EQ(Typed, u"yes\r");
}

}  // namespace
}  // namespace sim
