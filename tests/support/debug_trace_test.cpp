// DebugTraceV: the service's Log gets "%s" and the formatted text, never a
// text from outside as its format; the text is cut to the room; a missing
// service or Log member is silence.
#include "support/debug_trace.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/text.h"

namespace {

using support_test::Utf8;

struct Logged {
  UINT32 Level = 0;
  std::string Module;
  std::string Format;
  std::string Text;
  int Calls = 0;
};
Logged gLogged;

EFI_STATUS EFIAPI Log(UINT32 Level, const CHAR8* Module, const CHAR16* Format, ...) {
  gLogged.Level = Level;
  gLogged.Module = reinterpret_cast<const char*>(Module);
  gLogged.Format = Utf8(reinterpret_cast<const char16_t*>(Format));
  // An EFIAPI (Microsoft x64) variadic function reads its own kind of list.
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Format);
  gLogged.Text = Utf8(reinterpret_cast<const char16_t*>(__builtin_va_arg(Args, const CHAR16*)));
  __builtin_ms_va_end(Args);
  ++gLogged.Calls;
  return EFI_SUCCESS;
}

template <UINTN kChars, TraceFormatter Formatter = &UnicodeVSPrint>
VOID Trace(NORV_DEBUG_PROTOCOL* Debug, const CHAR16* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  DebugTraceV<kChars, Formatter>(Debug, NORV_LOG_WARNING, "probe", Format, Args);
  va_end(Args);
}

class DebugTraceTest : public ::testing::Test {
 protected:
  void SetUp() override { gLogged = {}; }
  NORV_DEBUG_PROTOCOL Debug{1, nullptr, nullptr, nullptr, nullptr, &Log};
};

TEST_F(DebugTraceTest, OutsideTextIsAnArgumentNeverTheFormat) {
  Trace<64>(&Debug, u"name %a: %x\n", "%s%s%n", 0xBEEFu);
  EXPECT_EQ(gLogged.Calls, 1);
  EXPECT_EQ(gLogged.Level, NORV_LOG_WARNING);
  EXPECT_EQ(gLogged.Module, "probe");
  EXPECT_EQ(gLogged.Format, "%s");
  EXPECT_EQ(gLogged.Text, "name %s%s%n: beef\n");
}

TEST_F(DebugTraceTest, TheTextIsCutToItsRoomAndTheDialectIsTheCallers) {
  Trace<8>(&Debug, u"%a", "0123456789");
  EXPECT_EQ(gLogged.Text, "0123456");
  Trace<16, &DriverVSPrint>(&Debug, u"%x %S", 0xBEEFu, u"w");
  EXPECT_EQ(gLogged.Text, "BEEF w");
}

TEST_F(DebugTraceTest, NoServiceOrNoLogIsSilence) {
  Trace<16>(nullptr, u"x");
  Debug.Log = nullptr;
  Trace<16>(&Debug, u"x");
  EXPECT_EQ(gLogged.Calls, 0);
}

}  // namespace
