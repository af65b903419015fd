// Whether a block's text ends within the block, as the XML service reads it:
// 8-bit texts end at a zero byte, texts with a byte-order mark at a zero code
// unit counted from the mark.
#include <gtest/gtest.h>

#include <string>

#include "tests/uefi/exact_block.h"

namespace {

using zyn_test::ExactBlock;

// Building strings from ints lets cases include zero bytes and bytes of 0x80 and above.
std::string Bytes(std::initializer_list<int> Values) {
  std::string Out;
  for (int V : Values) Out += char(V);
  return Out;
}

// Size 5 includes the literal's NUL and size 4 leaves it out.
static_assert(ZynTextEndsWithin("<a/>", 5));
static_assert(!ZynTextEndsWithin("<a/>", 4));
// These 7 bytes are the mark, "<a", "/>" and a single zero byte, so no zero unit ends within the
// block.
static_assert(!ZynTextEndsWithin("\xFF\xFE<a/>", 7));
// A null pointer never holds a text.
static_assert(!ZynTextEndsWithin(nullptr, 1));

TEST(ZynBlockTextTest, TextEndsWithinTheBlock) {
  struct Case {
    const char* What;
    std::string Content;  // Size is its length
    bool Holds;
  };
  const Case Cases[] = {
      {"an 8-bit text and its NUL", Bytes({'<', 'a', '/', '>', 0}), true},
      {"an 8-bit text ended early, bytes after it", Bytes({'<', 'a', '/', '>', 0, 'x', 'y'}), true},
      {"the empty text", Bytes({0}), true},
      {"Size 0", "", false},
      {"no zero byte within Size", "<a/>", false},
      {"a lone FF: no mark", Bytes({0xFF, 0}), true},
      {"FF then a NUL then FE: no mark", Bytes({0xFF, 0, 0xFE}), true},
      {"FF FE with a zero unit right after it", Bytes({0xFF, 0xFE, 0, 0}), true},
      {"FE FF with a zero unit right after it", Bytes({0xFE, 0xFF, 0, 0}), true},
      {"FF FE UTF-16 text and a zero unit", Bytes({0xFF, 0xFE, '<', 0, 'a', 0, '>', 0, 0, 0}),
       true},
      {"FE FF UTF-16 text and a zero unit", Bytes({0xFE, 0xFF, 0, '<', 0, 'a', 0, '>', 0, 0}),
       true},
      {"a mark alone", Bytes({0xFF, 0xFE}), false},
      {"FF FE and one zero byte", Bytes({0xFF, 0xFE, 0}), false},
      {"FE FF and one zero byte", Bytes({0xFE, 0xFF, 0}), false},
      {"FF FE, 8-bit text, zero byte at an odd offset", Bytes({0xFF, 0xFE, '<', 'a', '>', 0}),
       false},
      {"FF FE, 8-bit text, zero byte at an even offset", Bytes({0xFF, 0xFE, '<', 'a', 0}), false},
      {"FE FF, 8-bit text, zero byte at an odd offset", Bytes({0xFE, 0xFF, '<', 'a', '>', 0}),
       false},
      {"FE FF, 8-bit text, zero byte at an even offset", Bytes({0xFE, 0xFF, '<', 'a', 0}), false},
      {"FF FE, two zero bytes at an odd offset", Bytes({0xFF, 0xFE, 'a', 0, 0, 'b'}), false},
      {"FF FE, two zero bytes at an odd offset, then a zero unit",
       Bytes({0xFF, 0xFE, 'a', 0, 0, 'b', 0, 0}), true},
      {"FF FE, the zero unit's second byte past Size", Bytes({0xFF, 0xFE, 'a', 0, 0}), false},
  };
  // ExactBlock allocates exactly Size bytes, so the address sanitizer reports any read beyond the
  // block.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    ExactBlock B(C.Content);
    EXPECT_EQ(ZynBlockHoldsText(B.Block), C.Holds);
  }
}

TEST(ZynBlockTextTest, NoDataHoldsNoText) {
  // A null Data holds no text, even when Size is 5.
  EXPECT_FALSE(ZynBlockHoldsText(ZYN_DATA_BLOCK{ZYN_BLOCK_TEXT, 5, nullptr}));
  EXPECT_FALSE(ZynBlockHoldsText(ZYN_DATA_BLOCK{0, 0, nullptr}));
}

TEST(ZynBlockTextTest, TheUnendedShapesAreRefused) {
  // Each unended shape built around the document must be refused.
  for (const auto& Text : zyn_test::UnendedTexts("<a>b</a>")) {
    SCOPED_TRACE(Text.What);
    ExactBlock B(Text.Content);
    EXPECT_FALSE(ZynBlockHoldsText(B.Block));
  }
}

}  // namespace
