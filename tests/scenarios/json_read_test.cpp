// The runner's printable-text reader: printable ASCII within a length, as
// bytes or widened to UTF-16, refused naming the place.
#include "sim/tesselsim/json_read.h"

#include <gtest/gtest.h>

namespace tesselsim {
namespace {

TEST(JsonReadTest, PrintableText) {
  struct Case {
    const char* Name;
    Json Value;
    size_t Max;
    const char* Error;  // nullptr: accepted as it is
  };
  const Case kCases[] = {
      {"Plain", "TSL-7 Q2", 8, nullptr},
      {"EveryPrintable", " ~", 2, nullptr},
      {"Empty", "", 0, nullptr},
      {"Unlimited", std::string(300, 'x'), std::string::npos, nullptr},
      {"TooLong", "TESSELIOX", 8, "at most 8 characters"},
      {"Control", "A\tB", 8, "printable ASCII only"},
      {"Delete", "A\x7F", 8, "printable ASCII only"},
      // A character beyond ASCII is named as such, not counted as bytes.
      {"Utf8", "\xC3\xA9\xC3\xA9\xC3\xA9", 4, "printable ASCII only"},
      {"NotAString", 7, 8, "expected a string"},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    std::string Error;
    std::string Narrow;
    std::u16string Wide;
    const bool Read = json::Reading("value", &Error, [&] {
      Narrow = json::Printable(C.Value, "disks[0].vendor", C.Max);
      Wide = json::Printable16(C.Value, "disks[0].vendor", C.Max);
    });
    if (C.Error == nullptr) {
      ASSERT_TRUE(Read) << Error;
      EXPECT_EQ(Narrow, C.Value.get<std::string>());
      EXPECT_EQ(Wide, std::u16string(Narrow.begin(), Narrow.end()));
    } else {
      ASSERT_FALSE(Read);
      EXPECT_EQ(Error.rfind("disks[0].vendor: ", 0), 0u) << Error;
      EXPECT_NE(Error.find(C.Error), std::string::npos) << Error;
    }
  }
}

}  // namespace
}  // namespace tesselsim
