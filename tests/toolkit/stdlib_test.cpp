// The toolkit's memory routines over the pool, its number parsing against
// the host's, and its string routines.
#include "support/toolkit/stdlib.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/pool.h"
#include "support/toolkit/stdio.h"
#include "support/toolkit/string.h"
#include "tests/toolkit/toolkit_fixture.h"

namespace {

namespace tk = toolkit;

// The fixture initialises the toolkit on the simulated machine, so these tests can read the pool's
// live-block count and make an allocation fail with FailAt.
class MemoryTest : public ToolkitTest {};

// Live is read first, so every later count check compares with what set-up left behind rather than
// with zero.
TEST_F(MemoryTest, MallocReallocFreeKeepContentsAndLeaveNothing) {
  const UINTN Live = Sim.Pool().LiveCount();
  auto* P = static_cast<char*>(tk::malloc(10));
  ASSERT_NE(P, nullptr);
  std::memcpy(P, "0123456789", 10);
  // Growing from 10 to 4000 bytes must carry the first 10 bytes into the new block. Only those 10
  // are compared, because the rest of the block was never written.
  P = static_cast<char*>(tk::realloc(P, 4000));
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(std::string(P, 10), "0123456789");
  // Shrinking to 4 bytes keeps the first four, "0123", which the next check reads.
  P = static_cast<char*>(tk::realloc(P, 4));
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(std::string(P, 4), "0123");
  // A realloc the pool cannot serve leaves the block as it was.
  Sim.Pool().FailAt(1);
  // The pool refuses this allocation, so realloc returns null and P must still hold its old
  // contents. The next line checks that.
  EXPECT_EQ(tk::realloc(P, 100), nullptr);
  EXPECT_EQ(std::string(P, 4), "0123");
  // After a size-0 realloc, P is released and must not be used again. The live count back at Live
  // confirms the block went back to the pool.
  EXPECT_EQ(tk::realloc(P, 0), nullptr);  // frees it
  EXPECT_EQ(Sim.Pool().LiveCount(), Live);

  // With a null pointer, realloc allocates like malloc.
  void* Fresh = tk::realloc(nullptr, 8);
  ASSERT_NE(Fresh, nullptr);
  tk::free(Fresh);
  tk::free(Fresh);  // a second free finds no mark and does nothing
  tk::free(nullptr);
  alignas(16) UINT8 NotFromMalloc[32] = {};
  // This pointer is 16 bytes into a zeroed stack array and was never allocated. The live count
  // afterwards shows free released nothing.
  tk::free(NotFromMalloc + 16);
  EXPECT_EQ(Sim.Pool().LiveCount(), Live);

  // Each zero-byte malloc gives its own non-null pointer, so both must be freed before the counts
  // are checked again.
  void* A = tk::malloc(0);
  void* B = tk::malloc(0);
  EXPECT_NE(A, nullptr);
  EXPECT_NE(A, B);
  tk::free(A);
  tk::free(B);

  auto* Z = static_cast<UINT8*>(tk::calloc(100, 3));
  ASSERT_NE(Z, nullptr);
  // Every one of the 100 × 3 bytes must be zero. ASSERT stops at the first nonzero byte and
  // reports its index.
  for (int I = 0; I < 300; ++I) ASSERT_EQ(Z[I], 0) << I;
  tk::free(Z);
  // The product overflows: with a 64-bit UINTN, (2^63 − 1) × 3 would wrap to 2^63 − 3. calloc must
  // return null instead of a block of the wrapped size.
  EXPECT_EQ(tk::calloc(~UINTN(0) / 2, 3), nullptr);
  // A request four bytes short of the UINTN maximum must give null and leave the live count as it
  // was.
  EXPECT_EQ(tk::malloc(~UINTN(0) - 4), nullptr);
  Sim.Pool().FailAt(1);
  EXPECT_EQ(tk::malloc(1), nullptr);
  EXPECT_EQ(Sim.Pool().LiveCount(), Live);
}

// The counts here are absolute, so set-up must leave no pool block live. One malloc is exactly one
// pool block.
TEST_F(MemoryTest, BlocksAreThePools) {
  void* P = tk::malloc(24);
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(Sim.Pool().LiveCount(), 1u);
  tk::free(P);
  EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
  EXPECT_EQ(tk::getenv("PATH"), nullptr);
}

// ---- Numbers ---------------------------------------------------------------

struct NumberCase {
  // The text goes unchanged to both the host's parser and the toolkit's.
  const char* Text;
  // Passed through as is, including the invalid bases 1, 37 and −1.
  int Base;
};

// Expected values come from the host library, not from this table. For example, "0xg" in base 0
// parses as 0, ending at the 'x'. For strtoull, "-18446744073709551615" negates to 1.
constexpr NumberCase kNumbers[] = {
    {"0", 10},
    {"  42", 10},
    {"\t\n-17xyz", 10},
    {"+8", 10},
    {"0x1F", 16},
    {"0X1f", 0},
    {"1f", 16},
    {"0x", 16},
    {"0xg", 0},
    {"017", 0},
    {"09", 0},
    {"0", 0},
    {"zz", 36},
    {"Zz", 36},
    {"101012", 2},
    {"777", 8},
    {"", 10},
    {"   ", 10},
    {"-", 10},
    {"+-1", 10},
    {"abc", 10},
    {"12 34", 10},
    {"-0x10", 0},
    {"- 5", 10},
    {"9223372036854775807", 10},
    {"9223372036854775808", 10},
    {"-9223372036854775808", 10},
    {"-9223372036854775809", 10},
    {"18446744073709551615", 10},
    {"18446744073709551616", 10},
    {"99999999999999999999999999", 10},
    {"-1", 10},
    {"-18446744073709551615", 10},
    {"0xFFFFFFFFFFFFFFFFF", 16},
    {"5", 1},
    {"5", 37},
    {"5", -1},
};

// For each case, both parsers run on the same text and base. Their values, end offsets and error
// reports must agree: ERANGE maps to EFI_UNSUPPORTED, EINVAL to EFI_INVALID_PARAMETER, and
// anything else to EFI_SUCCESS.
template <typename T, typename Host, typename Ours>
void ExpectSameParse(const char* Name, Host HostParse, Ours OurParse) {
  for (const NumberCase& C : kNumbers) {
    SCOPED_TRACE(std::string(Name) + "(\"" + C.Text + "\", " + std::to_string(C.Base) + ")");
    // errno is cleared because the host sets it only on error, and a stale value would put a good
    // case in the wrong branch.
    errno = 0;
    char* HostEnd = nullptr;
    T Expected = HostParse(C.Text, &HostEnd, C.Base);
    int HostErrno = errno;
    // tk::Errno is reset for the same reason before the toolkit's call.
    tk::Errno = EFI_SUCCESS;
    char* OurEnd = nullptr;
    T Got = OurParse(C.Text, &OurEnd, C.Base);
    EXPECT_EQ(Got, Expected);
    // The host leaves the end alone for a bad base; ours points at the text.
    EXPECT_EQ(OurEnd - C.Text, HostErrno == EINVAL ? 0 : HostEnd - C.Text);
    if (HostErrno == ERANGE) {
      EXPECT_EQ(tk::Errno, EFI_UNSUPPORTED);
    } else if (HostErrno == EINVAL) {
      EXPECT_EQ(tk::Errno, EFI_INVALID_PARAMETER);
    } else {
      EXPECT_EQ(tk::Errno, EFI_SUCCESS);
    }
  }
}

TEST(ToolkitNumbers, SameAsTheHost) {
  // Each width runs the full table. atoi below takes only base-10 cases, since it has no base
  // argument.
  ExpectSameParse<long>("strtol", std::strtol, tk::strtol);
  ExpectSameParse<unsigned long>("strtoul", std::strtoul, tk::strtoul);
  ExpectSameParse<long long>("strtoll", std::strtoll, tk::strtoll);
  ExpectSameParse<unsigned long long>("strtoull", std::strtoull, tk::strtoull);
  for (const NumberCase& C : kNumbers) {
    if (C.Base != 10) continue;
    EXPECT_EQ(tk::atoi(C.Text), std::atoi(C.Text)) << C.Text;
  }
}

TEST(ToolkitNumbers, WideFormsMatchTheNarrowOnes) {
  for (const NumberCase& C : kNumbers) {
    std::u16string Wide;
    // Every byte in the table is ASCII, so widening each char to one code unit gives the same
    // text.
    for (const char* P = C.Text; *P != 0; ++P) Wide.push_back(char16_t(*P));
    char* NarrowEnd = nullptr;
    CHAR16* WideEnd = nullptr;
    EXPECT_EQ(tk::wcstol(Wide.c_str(), &WideEnd, C.Base), tk::strtol(C.Text, &NarrowEnd, C.Base))
        << C.Text;
    EXPECT_EQ(WideEnd - Wide.c_str(), NarrowEnd - C.Text) << C.Text;
    EXPECT_EQ(tk::wcstoul(Wide.c_str(), nullptr, C.Base), tk::strtoul(C.Text, nullptr, C.Base))
        << C.Text;
    if (C.Base == 10) {
      EXPECT_EQ(tk::_wtoi(Wide.c_str()), tk::atoi(C.Text)) << C.Text;
    }
  }
  // A null text must give 0.
  EXPECT_EQ(tk::strtol(nullptr, nullptr, 10), 0);
}

// ---- Strings ---------------------------------------------------------------

int Sign(int Value) {
  // Only the sign of a comparison is defined, so results are reduced to −1, 0 or 1 before
  // comparing.
  return (Value > 0) - (Value < 0);
}

TEST(ToolkitStrings, NarrowSameAsTheHost) {
  // Bytes above 0x7F test that comparisons treat chars as unsigned, as the host does: "\xFF" sorts
  // after "a".
  const char* Texts[] = {"", "a", "abc", "abd", "ab", "ABC", "\xFF", "\x01", "abc\xE9"};
  for (const char* A : Texts) {
    EXPECT_EQ(tk::strlen(A), std::strlen(A)) << A;
    for (const char* B : Texts) {
      EXPECT_EQ(Sign(tk::strcmp(A, B)), Sign(std::strcmp(A, B))) << A << " " << B;
      // N of 0 must compare equal. N of 10 runs past both ends, so the comparison must stop at the
      // terminators.
      for (UINTN N : {0u, 1u, 2u, 3u, 10u}) {
        EXPECT_EQ(Sign(tk::strncmp(A, B, N)), Sign(std::strncmp(A, B, N))) << A << " " << B;
      }
      // An empty B must return A itself.
      EXPECT_EQ(tk::strstr(A, B), std::strstr(A, B)) << A << " " << B;
    }
    // C of 0 must find the terminator. 0xFF must match the "\xFF" byte, as the host's conversion
    // to char does.
    for (int C : {int('a'), int('b'), int('c'), 0, 0xFF, int('z')}) {
      EXPECT_EQ(tk::strchr(A, C), std::strchr(A, C)) << A << " " << C;
      EXPECT_EQ(tk::strrchr(A, C), std::strrchr(A, C)) << A << " " << C;
    }
  }
  // −1 (EOF) through 255 is the whole domain of the host's toupper and tolower.
  for (int C = -1; C < 256; ++C) {
    EXPECT_EQ(tk::toupper(C), std::toupper(C)) << C;
    EXPECT_EQ(tk::tolower(C), std::tolower(C)) << C;
  }
  EXPECT_EQ(tk::_stricmp("MaP -D", "map -d"), 0);
  EXPECT_LT(tk::_stricmp("abc", "ABD"), 0);
}

TEST(ToolkitStrings, CopiesAndJoins) {
  char Buffer[16];
  // Pre-filling with '#' shows exactly which bytes each call wrote. strncat appends only "frmw"
  // and then a NUL.
  std::memset(Buffer, '#', sizeof(Buffer));
  EXPECT_EQ(tk::strcpy(Buffer, "map"), Buffer);
  EXPECT_EQ(tk::strcat(Buffer, " -d "), Buffer);
  EXPECT_EQ(tk::strncat(Buffer, "frmwxyz", 4), Buffer);
  EXPECT_STREQ(Buffer, "map -d frmw");
  std::memset(Buffer, '#', sizeof(Buffer));
  tk::strncpy(Buffer, "ab", 5);  // pads with NULs
  // Six bytes are checked: "ab", three NULs to reach n = 5, then the untouched '#'.
  EXPECT_EQ(std::string(Buffer, 6), std::string("ab\0\0\0#", 6));
  std::memset(Buffer, '#', sizeof(Buffer));
  tk::strncpy(Buffer, "abcdef", 3);  // not terminated
  EXPECT_EQ(std::string(Buffer, 4), std::string("abc#", 4));

  CHAR16 Wide[16];
  EXPECT_EQ(tk::wcscpy(Wide, u"fs0:"), Wide);
  EXPECT_EQ(tk::wcscat(Wide, u"\\x"), Wide);
  EXPECT_EQ(std::u16string(Wide), u"fs0:\\x");
  EXPECT_EQ(tk::wcslen(Wide), 6u);
  // Two units are copied, then zero units up to the count of 4.
  tk::wcsncpy(Wide, u"ab", 4);
  EXPECT_EQ(std::u16string(Wide, 4), std::u16string(u"ab\0\0", 4));
}

TEST(ToolkitStrings, WideSearchesAndCaseFolding) {
  const CHAR16* Text = u"Package.xml.XML";
  EXPECT_EQ(tk::wcschr(Text, u'.'), Text + 7);
  EXPECT_EQ(tk::wcsrchr(Text, u'.'), Text + 11);
  EXPECT_EQ(tk::wcschr(Text, u'z'), nullptr);
  EXPECT_EQ(tk::wcschr(Text, 0), Text + 15);
  EXPECT_EQ(tk::wcsstr(Text, u"xml"), Text + 8);
  EXPECT_EQ(tk::wcsstr(Text, u""), Text);
  EXPECT_EQ(tk::wcsstr(Text, u"json"), nullptr);
  EXPECT_EQ(tk::wcscmp(u"abc", u"abc"), 0);
  EXPECT_LT(tk::wcscmp(u"abc", u"abd"), 0);
  EXPECT_GT(tk::wcscmp(u"\u00E9", u"z"), 0);  // code units, unsigned
  EXPECT_EQ(tk::wcsncmp(u"abcX", u"abcY", 3), 0);
  // Folding covers Latin-1 letters as well as ASCII.
  EXPECT_EQ(tk::_wcsicmp(u"SoftwareComponent", u"softwarecomponent"), 0);
  EXPECT_EQ(tk::_wcsicmp(u"\u00C9T\u00C9", u"\u00E9t\u00E9"), 0);
  EXPECT_NE(tk::_wcsicmp(u"abc", u"abcd"), 0);
  EXPECT_EQ(tk::_wcsnicmp(u"ABCx", u"abcy", 3), 0);
  EXPECT_EQ(tk::towupper(u'a'), u'A');
  EXPECT_EQ(tk::towupper(u'\u00FF'), u'\u0178');
  EXPECT_EQ(tk::towlower(u'\u00C0'), u'\u00E0');
  EXPECT_EQ(tk::towlower(u'\u0416'), u'\u0416');  // outside Latin-1: as it is
  EXPECT_EQ(tk::towupper(u'7'), u'7');
}

}  // namespace
