// The word-at-a-time memory routines against byte-by-byte results: every
// length up to a few words at every alignment, overlapping copies in both
// directions, and byte searches that must not look past their range.
#include "support/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/string.h"

namespace {

// Lengths run from 0 up to and including this value, so every remainder left after the whole
// words, from none to seven bytes, is exercised.
constexpr UINTN kMaxLength = 41;  // five words and a tail
// Offsets 0 to 7 put a buffer's start at each position within an 8-byte word, for source and
// destination alike.
constexpr UINTN kAlignments = 8;

// Each byte is Seed plus 37 times its index, wrapped by the UINT8 cast. The source and destination
// use different seeds, so a copy that does nothing or takes the wrong bytes shows up as a
// mismatch.
std::vector<UINT8> Pattern(UINTN Size, UINT8 Seed) {
  std::vector<UINT8> Out(Size);
  for (UINTN I = 0; I < Size; ++I) Out[I] = UINT8(Seed + I * 37);
  return Out;
}

// The tests only check the sign of CompareMem, so any magnitude it returns is accepted.
int Sign(INTN Value) {
  return Value < 0 ? -1 : Value > 0 ? 1 : 0;
}

TEST(MemoryTest, CopyAndSetMatchTheBytesAtEveryAlignment) {
  for (UINTN From = 0; From < kAlignments; ++From) {
    for (UINTN To = 0; To < kAlignments; ++To) {
      for (UINTN Length = 0; Length <= kMaxLength; ++Length) {
        SCOPED_TRACE(testing::Message() << From << " -> " << To << ", " << Length << " bytes");
        // The 16 spare bytes cover the largest offset (7) plus kMaxLength. Because the whole
        // vectors are compared, a write outside [To, To + Length) also fails the test.
        const std::vector<UINT8> Source = Pattern(kMaxLength + 16, 1);
        std::vector<UINT8> Got = Pattern(kMaxLength + 16, 101);
        std::vector<UINT8> Want = Got;
        CopyMem(Got.data() + To, Source.data() + From, Length);
        std::memcpy(Want.data() + To, Source.data() + From, Length);
        EXPECT_EQ(Got, Want);
        // SetMem takes the length before the fill value, the reverse of memset. Each step runs on
        // what the previous step left, so the three checks build on one another.
        SetMem(Got.data() + To, Length, 0xA5);
        std::memset(Want.data() + To, 0xA5, Length);
        EXPECT_EQ(Got, Want);
        ZeroMem(Got.data() + To, Length);
        std::memset(Want.data() + To, 0, Length);
        EXPECT_EQ(Got, Want);
      }
    }
  }
}

TEST(MemoryTest, OverlappingCopiesInBothDirections) {
  // Shifts 1 to 17 give overlaps shorter than a word, exactly one and two words, and more than two
  // words.
  for (UINTN Shift = 1; Shift <= 17; ++Shift) {
    for (UINTN Length = 0; Length <= kMaxLength; ++Length) {
      SCOPED_TRACE(testing::Message() << "shift " << Shift << ", " << Length << " bytes");
      // The 24 spare bytes hold the largest shift (17) plus kMaxLength.
      std::vector<UINT8> Up = Pattern(kMaxLength + 24, 7);
      std::vector<UINT8> WantUp = Up;
      // Here the destination lies above the source, so a plain forward copy would overwrite source
      // bytes before reading them. memmove gives the expected result.
      CopyMem(Up.data() + Shift, Up.data(), Length);
      std::memmove(WantUp.data() + Shift, WantUp.data(), Length);
      EXPECT_EQ(Up, WantUp);
      std::vector<UINT8> Down = Pattern(kMaxLength + 24, 9);
      std::vector<UINT8> WantDown = Down;
      // Here the destination lies below the source, the opposite direction of overlap.
      CopyMem(Down.data(), Down.data() + Shift, Length);
      std::memmove(WantDown.data(), WantDown.data() + Shift, Length);
      EXPECT_EQ(Down, WantDown);
    }
  }
}

// Length starts at 1 because each case needs at least one position At at which to place a
// difference.
TEST(MemoryTest, CompareFindsTheFirstDifferenceInAnyByte) {
  for (UINTN Length = 1; Length <= kMaxLength; ++Length) {
    for (UINTN At = 0; At < Length; ++At) {
      SCOPED_TRACE(testing::Message() << Length << " bytes, difference at " << At);
      std::vector<UINT8> A = Pattern(Length, 3);
      std::vector<UINT8> B = A;
      EXPECT_EQ(CompareMem(A.data(), B.data(), Length), 0);
      B[At] = UINT8(A[At] + 1);
      // At At+1, A is made greater than B, while at At it is smaller. A result driven by this
      // later byte would therefore have the opposite sign. Example: with A[At]=10, B[At] becomes
      // 11, so A must compare below B.
      if (At + 1 < Length) A[At + 1] = UINT8(B[At + 1] + 1);  // a later difference does not count
      EXPECT_EQ(Sign(CompareMem(A.data(), B.data(), Length)), -1);
      EXPECT_EQ(Sign(CompareMem(B.data(), A.data(), Length)), 1);
      // The first At bytes are still equal. At At = 0 this compares zero bytes, which must give 0.
      EXPECT_EQ(CompareMem(A.data(), B.data(), At), 0);
    }
  }
}

TEST(MemoryTest, ScanFindsTheFirstByteWithinItsRangeOnly) {
  // Every byte value, in every position; 0x80 and 0x00 next to the wanted
  // byte catch a wrong word test.
  for (UINTN Offset = 0; Offset < kAlignments; ++Offset) {
    for (UINTN Length = 0; Length <= kMaxLength; ++Length) {
      // The 0x80 filler lies outside the range. The range itself alternates 0x00 and 0x81, so the
      // wanted byte never appears in it.
      std::vector<UINT8> Bytes(Offset + Length + 8, 0x80);
      for (UINTN I = 0; I < Length; ++I) Bytes[Offset + I] = UINT8(I % 2 == 0 ? 0x00 : 0x81);
      // This byte lies inside the vector but one past Length, so a scan that reads beyond its
      // range returns it instead of nullptr.
      Bytes[Offset + Length] = '<';  // just past the range: never found
      const UINT8* Start = Bytes.data() + Offset;
      EXPECT_EQ(ScanMem8(Start, Length, '<'), nullptr) << Length;
      for (UINTN At = 0; At < Length; ++At) {
        std::vector<UINT8> With = Bytes;
        With[Offset + At] = '<';
        // A second '<' three bytes later checks that the first match is returned, not a later one.
        if (At + 3 < Length) With[Offset + At + 3] = '<';
        EXPECT_EQ(ScanMem8(With.data() + Offset, Length, '<'), With.data() + Offset + At)
            << Offset << " " << Length << " " << At;
      }
    }
  }
  // The bytes run from 255 down to 0, so each value occurs exactly once, at index 255 - Value. For
  // example, value 0 is the last byte and value 255 the first.
  for (UINTN Value = 0; Value < 256; ++Value) {
    std::vector<UINT8> Bytes(256);
    for (UINTN I = 0; I < 256; ++I) Bytes[I] = UINT8(255 - I);
    EXPECT_EQ(ScanMem8(Bytes.data(), Bytes.size(), UINT8(Value)), Bytes.data() + 255 - Value);
  }
}

// A null pointer yields length 0.
TEST(MemoryTest, TextLengthsAtEveryAlignment) {
  EXPECT_EQ(AsciiStrLen(nullptr), 0u);
  for (UINTN Offset = 0; Offset < kAlignments; ++Offset) {
    for (UINTN Length = 0; Length <= kMaxLength; ++Length) {
      // The vector is exactly Offset + Length + 1 long, so the terminator is its last element. The
      // 0x81 bytes have the high bit set, like the filler.
      std::vector<CHAR8> Text(Offset + Length + 1, '\x80');
      for (UINTN I = 0; I < Length; ++I) Text[Offset + I] = CHAR8(I % 2 == 0 ? 'a' : '\x81');
      Text[Offset + Length] = '\0';
      EXPECT_EQ(AsciiStrLen(Text.data() + Offset), Length) << Offset << " " << Length;
    }
  }
}

}  // namespace
