/*
 * Converts UTF-16 to UTF-8 one code point at a time. It joins surrogate pairs and writes 1 to 4
 * bytes depending on the code point's range.
 */
#include "sim/utf8.h"

namespace sim {

std::string Utf8Of(const std::u16string& Text) {
  std::string Out;
  for (size_t I = 0; I < Text.size(); ++I) {
    char32_t Code = Text[I];
    if (Code >= 0xD800 && Code < 0xDC00 && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 &&
        Text[I + 1] < 0xE000) {
      // A high surrogate followed by a low one becomes one code point: D83D DE00 gives 0x10000 +
      // (0x3D << 10) + 0x200 = 0x1F600, which is written as four bytes.
      Code = 0x10000 + ((Code - 0xD800) << 10) + (Text[I + 1] - 0xDC00);
      ++I;
    } else if (Code >= 0xD800 && Code < 0xE000) {
      // An unpaired surrogate of either kind is written as U+FFFD.
      Code = 0xFFFD;
    }
    if (Code < 0x80) {
      Out.push_back(char(Code));
    } else if (Code < 0x800) {
      Out.push_back(char(0xC0 | (Code >> 6)));
      Out.push_back(char(0x80 | (Code & 0x3F)));
    } else if (Code < 0x10000) {
      Out.push_back(char(0xE0 | (Code >> 12)));
      Out.push_back(char(0x80 | ((Code >> 6) & 0x3F)));
      Out.push_back(char(0x80 | (Code & 0x3F)));
    } else {
      Out.push_back(char(0xF0 | (Code >> 18)));
      Out.push_back(char(0x80 | ((Code >> 12) & 0x3F)));
      Out.push_back(char(0x80 | ((Code >> 6) & 0x3F)));
      Out.push_back(char(0x80 | (Code & 0x3F)));
    }
  }
  return Out;
}

}  // namespace sim
