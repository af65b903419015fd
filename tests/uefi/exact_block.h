// Blocks of exactly the bytes a test gives, for the members' checks of a
// peer's text: Data is a heap array of Size bytes and nothing more, so a
// read past the block is a heap over-read the address sanitizer reports.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zyn_component.h"

namespace zyn_test {

struct ExactBlock {
  std::unique_ptr<char[]> Bytes;
  ZYN_DATA_BLOCK Block{};

  // Size is Content.size(): any NUL the text needs is part of Content.
  explicit ExactBlock(const std::string& Content)
      : Bytes(new char[Content.size() == 0 ? 1 : Content.size()]) {
    std::memcpy(Bytes.get(), Content.data(), Content.size());
    Block = ZYN_DATA_BLOCK{ZYN_BLOCK_TEXT, UINT32(Content.size()), Bytes.get()};
  }
};

// Texts that do not end within their block, built around an 8-bit
// document: a byte-order mark in front of a text ended by one zero byte
// (the zero at either parity, for both marks), and the document with no
// zero byte at all.
struct UnendedText {
  const char* What;
  std::string Content;
};

inline std::vector<UnendedText> UnendedTexts(const std::string& Document) {
  const std::string Nul(1, '\0');
  return {
      {"FF FE, one zero byte", "\xFF\xFE" + Document + Nul},
      {"FF FE, one zero byte a byte later", "\xFF\xFE" + Document + " " + Nul},
      {"FE FF, one zero byte", "\xFE\xFF" + Document + Nul},
      {"FE FF, one zero byte a byte later", "\xFE\xFF" + Document + " " + Nul},
      {"no zero byte", Document},
  };
}

}  // namespace zyn_test
