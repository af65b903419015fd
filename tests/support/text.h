// Small helpers shared by the support tests: UTF-16 <-> UTF-8 for readable
// expectations and failure messages, and formatting into std strings.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "support/print.h"

namespace support_test {

// UTF-16 code units to UTF-8 (code units only; the tests use the BMP).
inline std::string Utf8(const std::u16string& Text) {
  std::string Out;
  for (char16_t C : Text) {
    if (C < 0x80) {
      Out += char(C);
    } else if (C < 0x800) {
      Out += char(0xC0 | (C >> 6));
      Out += char(0x80 | (C & 0x3F));
    } else {
      Out += char(0xE0 | (C >> 12));
      Out += char(0x80 | ((C >> 6) & 0x3F));
      Out += char(0x80 | (C & 0x3F));
    }
  }
  return Out;
}

inline std::string Utf8(const char16_t* Text) {
  return Text == nullptr ? std::string("(NULL)") : Utf8(std::u16string(Text));
}

// Widens each byte (Latin-1), as the support routines do.
inline std::u16string Widen(const std::string& Text) {
  std::u16string Out;
  for (char C : Text) Out += char16_t(static_cast<unsigned char>(C));
  return Out;
}

// UnicodeSPrint into a roomy buffer, as UTF-8.
inline std::string W(const char16_t* Format, ...) {
  std::vector<char16_t> Buffer(4096);
  va_list Args;
  va_start(Args, Format);
  UnicodeVSPrint(Buffer.data(), Buffer.size() * sizeof(char16_t), Format, Args);
  va_end(Args);
  return Utf8(Buffer.data());
}

// AsciiSPrint into a roomy buffer.
inline std::string A(const char* Format, ...) {
  std::vector<char> Buffer(4096);
  va_list Args;
  va_start(Args, Format);
  AsciiVSPrint(Buffer.data(), Buffer.size(), Format, Args);
  va_end(Args);
  return std::string(Buffer.data());
}

}  // namespace support_test
