// The conversions the host has no counterpart for (%r, %g, %s, %p, ','),
// NULL arguments, unknown conversions and how output is cut to the buffer.
#include "support/print.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "tests/support/text.h"
#include "uefi/uefi.h"

namespace {

using support_test::A;
using support_test::Utf8;
using support_test::W;

// One row pairs a status code with the text %r must print for it.
struct StatusCase {
  EFI_STATUS Status;
  const char* Text;
};

// Codes without a name print as "Error" or "Warning" followed by the whole status in hex.
// EncodeError(29) sets the top bit, giving 0x8000000000000000 + 0x1D. EncodeWarning(8) leaves the
// top bit clear, so it prints as 0x8 with no padding.
constexpr StatusCase kStatusCases[] = {
    {EFI_SUCCESS, "Success"},
    {EFI_LOAD_ERROR, "Load Error"},
    {EFI_INVALID_PARAMETER, "Invalid Parameter"},
    {EFI_UNSUPPORTED, "Unsupported"},
    {EFI_BAD_BUFFER_SIZE, "Bad Buffer Size"},
    {EFI_BUFFER_TOO_SMALL, "Buffer Too Small"},
    {EFI_NOT_READY, "Not Ready"},
    {EFI_DEVICE_ERROR, "Device Error"},
    {EFI_WRITE_PROTECTED, "Write Protected"},
    {EFI_OUT_OF_RESOURCES, "Out of Resources"},
    {EFI_VOLUME_CORRUPTED, "Volume Corrupt"},
    {EFI_VOLUME_FULL, "Volume Full"},
    {EFI_NO_MEDIA, "No Media"},
    {EFI_MEDIA_CHANGED, "Media changed"},
    {EFI_NOT_FOUND, "Not Found"},
    {EFI_ACCESS_DENIED, "Access Denied"},
    {EFI_NO_RESPONSE, "No Response"},
    {EFI_NO_MAPPING, "No mapping"},
    {EFI_TIMEOUT, "Time out"},
    {EFI_NOT_STARTED, "Not started"},
    {EFI_ALREADY_STARTED, "Already started"},
    {EFI_ABORTED, "Aborted"},
    {EFI_ICMP_ERROR, "ICMP Error"},
    {EFI_TFTP_ERROR, "TFTP Error"},
    {EFI_PROTOCOL_ERROR, "Protocol Error"},
    {EFI_INCOMPATIBLE_VERSION, "Incompatible Version"},
    {EFI_SECURITY_VIOLATION, "Security Violation"},
    {EFI_CRC_ERROR, "CRC Error"},
    {EFI_END_OF_MEDIA, "End of Media"},
    {EFI_END_OF_FILE, "End of File"},
    {EFI_INVALID_LANGUAGE, "Invalid Language"},
    {EFI_COMPROMISED_DATA, "Compromised Data"},
    {EFI_IP_ADDRESS_CONFLICT, "IP Address Conflict"},
    {EFI_HTTP_ERROR, "HTTP Error"},
    {EFI_WARN_UNKNOWN_GLYPH, "Warning Unknown Glyph"},
    {EFI_WARN_DELETE_FAILURE, "Warning Delete Failure"},
    {EFI_WARN_WRITE_FAILURE, "Warning Write Failure"},
    {EFI_WARN_BUFFER_TOO_SMALL, "Warning Buffer Too Small"},
    {EFI_WARN_STALE_DATA, "Warning Stale Data"},
    {EFI_WARN_FILE_SYSTEM, "Warning File System"},
    {EFI_WARN_RESET_REQUIRED, "Warning Reset Required"},
    // Codes without a name: the word and the whole status in hex.
    {EncodeError(29), "Error 0x800000000000001D"},
    {EncodeError(100), "Error 0x8000000000000064"},
    {EncodeError(0), "Error 0x8000000000000000"},
    {~UINTN(0), "Error 0xFFFFFFFFFFFFFFFF"},
    {EncodeWarning(8), "Warning 0x8"},
    {EncodeWarning(0x7FFFFFFFFFFFFFFF), "Warning 0x7FFFFFFFFFFFFFFF"},
};

// Each code is printed through the wide and the narrow formatter. StatusToString is expected to
// return nullptr exactly for the rows printed in hex, and the name otherwise.
TEST(PrintStatus, EveryCodeInWideAndNarrowFormats) {
  for (const StatusCase& Case : kStatusCases) {
    SCOPED_TRACE(Case.Text);
    EXPECT_EQ(W(u"%r", Case.Status), Case.Text);
    EXPECT_EQ(A("%r", Case.Status), Case.Text);
    const CHAR16* Name = StatusToString(Case.Status);
    // rfind(prefix, 0) == 0 tests whether the text starts with that prefix.
    if (std::string(Case.Text).rfind("Error 0x", 0) == 0 ||
        std::string(Case.Text).rfind("Warning 0x", 0) == 0) {
      EXPECT_EQ(Name, nullptr);
    } else {
      EXPECT_EQ(Utf8(Name), Case.Text);
    }
  }
}

// "Success" is 7 characters, so width 12 adds 5 spaces before it, and precision 3 keeps "Suc".
TEST(PrintStatus, WidthAndPrecisionApplyToTheName) {
  EXPECT_EQ(W(u"[%12r]", EFI_SUCCESS), "[     Success]");
  EXPECT_EQ(W(u"[%-12r]", EFI_NOT_FOUND), "[Not Found   ]");
  EXPECT_EQ(W(u"[%.3r]", EFI_SUCCESS), "[Suc]");
  // The hex text is 25 characters, longer than width 18, so it is printed whole with no padding.
  EXPECT_EQ(A("[%-18r]", EncodeError(99)), "[Error 0x8000000000000063]");
}

const EFI_GUID kZeroGuid = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
// Every field set to all ones checks that each hex digit comes out upper-case.
const EFI_GUID kAllOnesGuid = {
    0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

// Each row: the text our routines produced, and the text expected.
struct Row {
  // Each entry is built while the table is initialised, so every call runs before any comparison.
  std::string Produced;
  std::string Expected;
};

TEST(PrintConversions, EfiOnlyConversionsTable) {
  // All of these characters are below U+0100, so the narrow output can hold each one as a single
  // Latin-1 byte.
  const CHAR16 Wide[] = u"wide text";
  const CHAR16 Latin1[] = u"gr\u00FC\u00DF";
  // U+263A lies above U+00FF, so narrow output replaces it with '?', while wide output keeps it.
  const CHAR16 Beyond[] = u"smile \u263A";
  const Row Rows[] = {
      // GUIDs: the registry form, upper-case.
      {W(u"%g", &gEfiGlobalVariableGuid), "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
      {A("%g", &gEfiLoadedImageProtocolGuid), "5B1B31A1-9562-11D2-8E3F-00A0C969723B"},
      {W(u"%g", &kZeroGuid), "00000000-0000-0000-0000-000000000000"},
      {W(u"%g", &kAllOnesGuid), "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"},
      {W(u"[%40g]", &kZeroGuid), "[    00000000-0000-0000-0000-000000000000]"},
      {W(u"%g", static_cast<const EFI_GUID*>(nullptr)), "<null guid>"},
      // Wide strings in both formats; narrow output keeps Latin-1 bytes.
      {W(u"[%s][%-11s][%11s][%.4s]", Wide, Wide, Wide, Wide),
       "[wide text][wide text  ][  wide text][wide]"},
      {A("%s", Wide), "wide text"},
      {W(u"%s", Latin1), "gr\u00FC\u00DF"},
      {A("%s", Latin1), "gr\xFC\xDF"},
      {A("%s", Beyond), "smile ?"},
      {W(u"%s", Beyond), "smile \u263A"},
      {W(u"%c", 0x263A), "\u263A"},
      {A("%c", 0x263A), "?"},
      {A("%c", '\xE9'), "\xE9"},  // a signed CHAR8 is its byte
      {W(u"%c", '\xE9'), "\u00E9"},
      // Narrow strings widen as Latin-1.
      {W(u"%a", "caf\xE9"), "caf\u00E9"},
      // NULL strings.
      {W(u"[%s][%a]", static_cast<const CHAR16*>(nullptr), static_cast<const CHAR8*>(nullptr)),
       "[<null string>][<null string>]"},
      {A("[%s][%a]", static_cast<const CHAR16*>(nullptr), static_cast<const CHAR8*>(nullptr)),
       "[<null string>][<null string>]"},
      {W(u"[%.6a]", static_cast<const CHAR8*>(nullptr)), "[<null ]"},
      // Pointers: 16 upper-case hex digits, no prefix.
      {W(u"%p", reinterpret_cast<void*>(0x12ABu)), "00000000000012AB"},
      {A("%p", static_cast<void*>(nullptr)), "0000000000000000"},
      {W(u"[%20p]", reinterpret_cast<void*>(~UINTN(0))), "[    FFFFFFFFFFFFFFFF]"},
      {W(u"[%-18p]", reinterpret_cast<void*>(1)), "[0000000000000001  ]"},
      // Thousands separators for decimal only.
      {W(u"%,d", 1234567), "1,234,567"},
      {W(u"%,d|%,d|%,d|%,d", 0, 999, 1000, -1234), "0|999|1,000|-1,234"},
      {W(u"%,u", 4294967295u), "4,294,967,295"},
      {W(u"%,ld", LONG_MIN), "-9,223,372,036,854,775,808"},
      {W(u"%,lu", ULONG_MAX), "18,446,744,073,709,551,615"},
      {W(u"%,x|%,X", 0x123456, 0xABCDEF), "123456|ABCDEF"},
      {W(u"[%,10d][%-,10d]", 12345, 12345), "[    12,345][12,345    ]"},
      {W(u"[%,.5d]", 12), "[00,012]"},
      {W(u"[%0,8d]", 1234), "[0001,234]"},
      // 'L' is 'l'.
      {W(u"%Lx|%LX|%Ld", 0x1122334455667788ULL, 0xAABBCCDDEEFF0011ULL, -5LL),
       "1122334455667788|AABBCCDDEEFF0011|-5"},
      // Without 'l' a 64-bit argument is read as its low 32 bits.
      {W(u"%x", 0x1122334455667788ULL), "55667788"},
      // '*' widths beyond the text.
      {W(u"[%*s]", 4, u"ab"), "[  ab]"},
      {W(u"[%-*s]", 4, u"ab"), "[ab  ]"},
      {W(u"[%*s]", -4, u"ab"), "[ab  ]"},
  };
  for (const Row& R : Rows) EXPECT_EQ(R.Produced, R.Expected);
}

// An unknown conversion is printed with its whole specification, including flags, width, precision
// and 'l'. A lone trailing '%' or an unfinished one also stays as written. The %% conversion
// ignores width and flags: "%5%" prints just "%".
TEST(PrintConversions, UnknownConversionsStandAsWritten) {
  const Row Rows[] = {
      {W(u"%q"), "%q"},
      {W(u"[%5q]"), "[%5q]"},
      {W(u"[%-08.3lq]"), "[%-08.3lq]"},
      {W(u"%y%d", 4), "%y4"},
      {W(u"ends with %"), "ends with %"},
      {W(u"ends with %-"), "ends with %-"},
      {W(u"ends with %l"), "ends with %l"},
      {A("%k|%a", "x"), "%k|x"},
      {A("%5%|%-%"), "%|%"},
  };
  for (const Row& R : Rows) EXPECT_EQ(R.Produced, R.Expected);
}

// The driver dialect: "%x" in upper case like "%X", "%S" a wide string like
// "%s"; everything else as the standard wide formats.
std::string D(const char16_t* Format, ...) {
  // The buffer size is passed in bytes, as for UnicodeSPrint. The returned count is not used,
  // because the text is read up to its terminator.
  std::vector<char16_t> Buffer(256);
  va_list Args;
  va_start(Args, Format);
  DriverVSPrint(Buffer.data(), Buffer.size() * sizeof(char16_t), Format, Args);
  va_end(Args);
  return Utf8(Buffer.data());
}

// "%04x" pads with zeros and prints in upper case: 0x5f becomes "005F".
TEST(PrintConversions, DriverDialect) {
  const Row Rows[] = {
      {D(u"%x|%X|%04x", 0x7e55u, 0xbu, 0x5fu), "7E55|B|005F"},
      {D(u"%lx", UINT64(0xabcdef0123)), "ABCDEF0123"},
      {D(u"[%S]", u"Rebuild Rate"), "[Rebuild Rate]"},
      {D(u"[%-6S]", u"ab"), "[ab    ]"},
      {D(u"%S", static_cast<const CHAR16*>(nullptr)), "<null string>"},
      {D(u"%d %u %a %r", -3, 4u, "n", EFI_NOT_FOUND), "-3 4 n Not Found"},
      // The standard formats keep "%x" lower case and "%S" as written.
      {W(u"%x|%S", 0xbu), "b|%S"},
  };
  for (const Row& R : Rows) EXPECT_EQ(R.Produced, R.Expected);
}

// In buffers, '\n' is kept as it is and is not expanded to "\r\n".
TEST(PrintConversions, LineFeedsAreNotTranslatedInBuffers) {
  EXPECT_EQ(W(u"a\nb\r\nc"), "a\nb\r\nc");
  EXPECT_EQ(A("a\nb\n"), "a\nb\n");
}

// Only the first character is checked: it must be the terminator, and the returned count must be
// 0.
TEST(PrintConversions, NullFormatProducesAnEmptyString) {
  CHAR16 Wide[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(UnicodeSPrint(Wide, sizeof(Wide), nullptr), 0u);
  EXPECT_EQ(Wide[0], 0);
  CHAR8 Narrow[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(AsciiSPrint(Narrow, sizeof(Narrow), nullptr), 0u);
  EXPECT_EQ(Narrow[0], 0);
}

// Both names refer to the same function. The count, 3, excludes the terminator.
TEST(PrintConversions, SPrintIsUnicodeSPrint) {
  EXPECT_EQ(&SPrint, &UnicodeSPrint);
  CHAR16 Buffer[16];
  EXPECT_EQ(SPrint(Buffer, sizeof(Buffer), u"%d-%a", 7, "x"), 3u);
  EXPECT_EQ(Utf8(Buffer), "7-x");
}

// A wide buffer of BufferSize bytes holds BufferSize / 2 characters, the
// terminator among them; the bytes past them are never written.
struct CutCase {
  // The size is given in bytes. An odd byte is left over and never written.
  UINTN BufferSize;
  // The number of characters stored, not counting the terminator.
  UINTN Count;
  const char* Text;  // nullptr: buffer untouched
};

// Sizes are rounded down to whole characters. For example, 5 bytes hold 2 characters, so the
// output is "H" plus the terminator. With 0 or 1 bytes there is no room even for the terminator,
// so nothing is written. 24 and 25 bytes both give 12 characters: 11 of text plus the terminator.
TEST(PrintTruncation, WideBufferSizesInBytes) {
  constexpr CutCase kCases[] = {
      {0, 0, nullptr},
      {1, 0, nullptr},
      {2, 0, ""},
      {3, 0, ""},
      {4, 1, "H"},
      {5, 1, "H"},
      {6, 2, "He"},
      {7, 2, "He"},
      {24, 11, "Hello, worl"},
      {25, 11, "Hello, worl"},
      {26, 12, "Hello, world"},
      {27, 12, "Hello, world"},
      {1000, 12, "Hello, world"},
  };
  for (const CutCase& Case : kCases) {
    SCOPED_TRACE("BufferSize " + std::to_string(Case.BufferSize));
    // The 8 extra bytes hold 0xEE sentinels past the stated size.
    std::vector<UINT8> Bytes(Case.BufferSize + 8, 0xEE);
    auto* Buffer = reinterpret_cast<CHAR16*>(Bytes.data());
    UINTN Count = UnicodeSPrint(Buffer, Case.BufferSize, u"Hello, %a", "world");
    EXPECT_EQ(Count, Case.Count);
    UINTN Written = 0;
    if (Case.Text != nullptr) {
      EXPECT_EQ(Utf8(Buffer), Case.Text);
      // The text and its terminator take (Count + 1) * 2 bytes. For example, Count 11 uses 24
      // bytes, and every byte from there on must still be 0xEE.
      Written = (Count + 1) * sizeof(CHAR16);
    }
    for (UINTN I = Written; I < Bytes.size(); ++I) ASSERT_EQ(Bytes[I], 0xEE) << "byte " << I;
  }
}

// Here the size counts characters: 13 fits all 12 characters plus the terminator, and 1 fits only
// the terminator.
TEST(PrintTruncation, NarrowBufferSizes) {
  constexpr CutCase kCases[] = {
      {0, 0, nullptr},
      {1, 0, ""},
      {2, 1, "H"},
      {3, 2, "He"},
      {12, 11, "Hello, worl"},
      {13, 12, "Hello, world"},
      {64, 12, "Hello, world"},
  };
  for (const CutCase& Case : kCases) {
    SCOPED_TRACE("BufferSize " + std::to_string(Case.BufferSize));
    std::vector<CHAR8> Buffer(Case.BufferSize + 8, '#');
    // In the narrow formatter too, %s takes a CHAR16 string, matching the %s rows in the
    // conversion table.
    UINTN Count = AsciiSPrint(Buffer.data(), Case.BufferSize, "Hello, %s", u"world");
    EXPECT_EQ(Count, Case.Count);
    UINTN Written = 0;
    if (Case.Text != nullptr) {
      EXPECT_EQ(std::string(Buffer.data()), Case.Text);
      Written = Count + 1;
    }
    for (UINTN I = Written; I < Buffer.size(); ++I) ASSERT_EQ(Buffer[I], '#') << "char " << I;
  }
}

// A null buffer gives a count of 0 even though a size is given.
TEST(PrintTruncation, NullBufferIsLeftAlone) {
  EXPECT_EQ(UnicodeSPrint(nullptr, 100, u"%d", 12345), 0u);
  EXPECT_EQ(AsciiSPrint(nullptr, 100, "%d", 12345), 0u);
}

TEST(PrintTruncation, HugeWidthIsCutNotOverrun) {
  CHAR16 Wide[8];
  // Padding is cut at the buffer's 7 characters plus the terminator, so the digit itself, which
  // comes last when right-justified, is never stored.
  EXPECT_EQ(UnicodeSPrint(Wide, sizeof(Wide), u"%100000d", 5), 7u);
  EXPECT_EQ(Utf8(Wide), "       ");
  CHAR8 Narrow[8];
  // The width is larger than any 64-bit value. The output is still the left-justified '5' followed
  // by spaces until the buffer is full, and the '|' never fits.
  EXPECT_EQ(AsciiSPrint(Narrow, sizeof(Narrow), "%-99999999999999999999d|", 5), 7u);
  EXPECT_EQ(std::string(Narrow), "5      ");
}

}  // namespace
