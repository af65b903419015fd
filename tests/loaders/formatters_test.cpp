// AllocSPrintf and AllocSWPrintf: the text, compared with the host's
// formatter where the formats overlap, in a block of exactly its size.
#include "apps/sysflash/loaders/formatters.h"

#include <cstdio>
#include <cwchar>
#include <string>

#include "support/pool.h"
#include "tests/loaders/loader_test.h"

namespace {

class FormattersTest : public LoaderTest {
 protected:
  // The size the pool recorded for Block.
  UINTN BlockSize(const VOID* Block) {
    for (const sim::Pool::BlockInfo& Info : Sim.Pool().LiveBlocks()) {
      if (Info.Address == Block) return Info.Size;
    }
    ADD_FAILURE() << "not a live pool block";
    return 0;
  }

  // Checks a narrow result against the host's snprintf of the same call.
  template <typename... A>
  void ExpectSameAsHost(const char* Format, A... Args) {
    char Host[4096];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int Length = std::snprintf(Host, sizeof(Host), Format, Args...);
#pragma GCC diagnostic pop
    ASSERT_GE(Length, 0);
    CHAR8* Text = AllocSPrintf(Format, Args...);
    ASSERT_NE(Text, nullptr) << Format;
    EXPECT_EQ(std::string(Text), std::string(Host)) << Format;
    EXPECT_EQ(BlockSize(Text), UINTN(Length) + 1) << Format;
    FreePool(Text);
  }

  // Checks a wide result against the host's swprintf (32-bit wchar_t) of
  // the same format with wide arguments.
  template <typename... A>
  void ExpectSameAsHostWide(const char16_t* Format, const wchar_t* HostFormat, A... Args) {
    wchar_t Host[4096];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int Length = std::swprintf(Host, 4096, HostFormat, Args...);
#pragma GCC diagnostic pop
    ASSERT_GE(Length, 0);
    CHAR16* Text = AllocSWPrintf(Format, Args...);
    ASSERT_NE(Text, nullptr);
    std::u16string Got(Text);
    std::u16string Want(Host, Host + Length);
    EXPECT_EQ(Got, Want) << Narrow(Format);
    EXPECT_EQ(BlockSize(Text), (UINTN(Length) + 1) * sizeof(CHAR16)) << Narrow(Format);
    FreePool(Text);
  }
};

TEST_F(FormattersTest, NarrowMatchesTheHost) {
  ExpectSameAsHost("cp -q %s %s", "a", "bb");
  ExpectSameAsHost("plain text");
  ExpectSameAsHost("");
  ExpectSameAsHost("%s\\current\\%s.hdr", "frmw:\\159", "bios");
  ExpectSameAsHost("[%5s|%-5s|%.2s]", "ab", "cd", "efgh");
  ExpectSameAsHost("%d %u %x %X %o %c %%", -12, 34u, 0xbeefu, 0xBEEFu, 8u, 'q');
  ExpectSameAsHost("%08.3d|%+d|% d|%#x", 7, 5, 6, 255u);
  ExpectSameAsHost("%lld %llu %zu", -1234567890123ll, 18446744073709551615ull, size_t(42));
  ExpectSameAsHost("%s", nullptr);  // both print "(null)"
  std::string Long(5000, 'L');
  // Beyond the host buffer above: compared by hand.
  CHAR8* Text = AllocSPrintf("del %s %s", Long.c_str(), Long.c_str());
  ASSERT_NE(Text, nullptr);
  EXPECT_EQ(std::string(Text), "del " + Long + " " + Long);
  EXPECT_EQ(BlockSize(Text), 4 + 5000 + 1 + 5000 + 1u);
  FreePool(Text);
}

TEST_F(FormattersTest, WideMatchesTheHost) {
  ExpectSameAsHostWide(u"", L"");
  ExpectSameAsHostWide(u"%d|%5d|%-4x|%%", L"%d|%5d|%-4x|%%", -3, 42, 0xabu);
  ExpectSameAsHostWide(u"narrow %s|%3s", L"narrow %s|%3s", "text", "a");  // %s: narrow
}

TEST_F(FormattersTest, WideStrings) {
  // %ls takes CHAR16 strings (the host's are 32-bit, so compared by hand).
  CHAR16* Text = AllocSWPrintf(u"cp -q %ls %ls", u"a", u"bb");
  ASSERT_NE(Text, nullptr);
  EXPECT_EQ(std::u16string(Text), u"cp -q a bb");
  EXPECT_EQ(BlockSize(Text), sizeof(u"cp -q a bb"));
  FreePool(Text);
  Text = AllocSWPrintf(u"%ls\\%-4ls|", u"\u00e9t\u00e9", u"\U0001F600");
  ASSERT_NE(Text, nullptr);
  EXPECT_EQ(std::u16string(Text), u"\u00e9t\u00e9\\\U0001F600  |");
  FreePool(Text);
}

TEST_F(FormattersTest, NullStringsAreMeasuredAsPrinted) {
  CHAR16* Text = AllocSWPrintf(u"cp %ls %ls", static_cast<const CHAR16*>(nullptr), u"b");
  ASSERT_NE(Text, nullptr);
  EXPECT_EQ(Narrow(Text), "cp (null) b");
  EXPECT_EQ(BlockSize(Text), sizeof("cp (null) b") * sizeof(CHAR16));
  FreePool(Text);
  CHAR8* Narrow8 = AllocSPrintf("[%s]", static_cast<const char*>(nullptr));
  ASSERT_NE(Narrow8, nullptr);
  EXPECT_EQ(std::string(Narrow8), "[(null)]");
  EXPECT_EQ(BlockSize(Narrow8), sizeof("[(null)]"));
  FreePool(Narrow8);
}

TEST_F(FormattersTest, LongWideTexts) {
  // Longer than any first guess: 100000 units.
  std::u16string Long(50000, u'w');
  CHAR16* Text = AllocSWPrintf(u"%ls%ls", Long.c_str(), Long.c_str());
  ASSERT_NE(Text, nullptr);
  EXPECT_EQ(std::u16string(Text), Long + Long);
  EXPECT_EQ(BlockSize(Text), 100001 * sizeof(CHAR16));
  FreePool(Text);
}

TEST_F(FormattersTest, NullFormatAndExhaustedPool) {
  EXPECT_EQ(AllocSPrintf(nullptr), nullptr);
  EXPECT_EQ(AllocSWPrintf(nullptr), nullptr);
  UINTN Before = Sim.Pool().LiveCount();
  // The measuring pass allocates nothing: the text's block is the only one.
  Sim.Pool().FailAt(1);
  EXPECT_EQ(AllocSWPrintf(u"copy %ls", std::u16string(600, u'x').c_str()), nullptr);
  Sim.Pool().FailAt(1);
  EXPECT_EQ(AllocSPrintf("cp %s", "a"), nullptr);
  EXPECT_EQ(Sim.Pool().LiveCount(), Before);
  UINT64 Start = Sim.Pool().AllocationCount();
  CHAR16* Text = AllocSWPrintf(u"copy %ls", std::u16string(600, u'x').c_str());
  ASSERT_NE(Text, nullptr);
  EXPECT_EQ(Sim.Pool().AllocationCount() - Start, 1u);
  FreePool(Text);
}

}  // namespace
