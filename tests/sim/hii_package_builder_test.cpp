// The HII package builder: byte-exact packages, the string reader over
// every block type, and the malformations robustness tests ask for.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/hii/package_builder.h"

namespace {

using sim::hii::Bytes;

// Package-list GUID; the list test compares its raw 16 bytes with the first 16 bytes of the built
// list.
constexpr EFI_GUID kListGuid = {
    0x1D2C3B4A, 0x5E6F, 0x4071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
// Store GUID; in the expected opcode bytes below its fields appear little-endian, e.g. 0x09576E91
// as 91 6E 57 09.
constexpr EFI_GUID kStoreGuid = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// Copies Count bytes starting at At without checking bounds, so callers keep At + Count within
// B.size().
Bytes Slice(const Bytes& B, size_t At, size_t Count) {
  return Bytes(B.begin() + At, B.begin() + At + Count);
}

// Looks up Id across one whole string package; an empty optional means the reader found no text
// for that id.
std::optional<std::u16string> Text(const Bytes& Package, EFI_STRING_ID Id) {
  return sim::hii::FindString(Package.data(), Package.size(), Id);
}

// Layout traced: 12 header bytes, 34 zero bytes, then "en-US" and its NUL (6 bytes) give HdrSize
// 52. The 8 block bytes then give a total of 60.
TEST(HiiPackageBuilder, StringPackageBytesAreExact) {
  sim::hii::StringPackage S("en-US");
  // The first string added takes id 1.
  EXPECT_EQ(S.Add(u"AB"), 1);
  const Bytes P = S.Build();
  Bytes Want = {0x3C, 0x00, 0x00, 0x04,   // length 60, type strings
                0x34, 0x00, 0x00, 0x00,   // HdrSize 52
                0x34, 0x00, 0x00, 0x00};  // StringInfoOffset 52
  // Zero-fills the 32-byte language window and the 2 bytes that follow it, before the tag.
  Want.resize(Want.size() + 32 + 2);      // language window, language name
  for (char C : std::string("en-US")) Want.push_back(UINT8(C));
  Want.push_back(0);
  // A 0x14 block holding UCS-2 "AB" and a 16-bit NUL, then the single 0x00 END block.
  const Bytes Blocks = {0x14, 'A', 0, 'B', 0, 0, 0, 0x00};
  Want.insert(Want.end(), Blocks.begin(), Blocks.end());
  EXPECT_EQ(P, Want);
  EXPECT_EQ(sim::hii::LanguageOf(P.data(), P.size()), "en-US");
}

TEST(HiiPackageBuilder, FormPackageOpcodesAreExact) {
  sim::hii::FormPackage F;
  sim::hii::Question Q;
  Q.Prompt = 6;
  Q.Help = 7;
  Q.QuestionId = 0x1001;
  Q.VarStoreId = 2;
  Q.VarOffset = 0x1A;
  // Form and OneOf open scopes, and EndAll closes both, which accounts for the two trailing END
  // opcodes.
  F.Form(1, 3)
      .Text(4, 4, 5)
      .VarStore(kStoreGuid, 2, 0x40, "AB")
      .OneOf(Q, EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 1, 0)
      .Option(8, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_8, 1)
      .EndAll();
  // Every scope opened by the chain is closed by EndAll.
  EXPECT_EQ(F.OpenScopes(), 0);
  const Bytes P = F.Build();
  // Each opcode is its code byte, then a length byte whose top bit 0x80 marks a scope (0x86 is a
  // scoped 6-byte opcode). The varstore length 0x19 is 25: 2 + 16 GUID + 2 id + 2 size + "AB\0".
  const Bytes Want = {// form 1, title 3, scope
                      0x01, 0x86, 0x01, 0x00, 0x03, 0x00,
                      // text: prompt 4, help 4, text two 5
                      0x03, 0x08, 0x04, 0x00, 0x04, 0x00, 0x05, 0x00,
                      // buffer store id 2, 64 bytes, "AB"
                      0x24, 0x19, 0x91, 0x6E, 0x57, 0x09, 0x3F, 0x6D, 0xD2, 0x11, 0x8E, 0x39, 0x00,
                      0xA0, 0xC9, 0x69, 0x72, 0x3B, 0x02, 0x00, 0x40, 0x00, 'A', 'B', 0x00,
                      // one-of, scope: prompt 6, help 7, question 0x1001, store 2, offset 0x1A,
                      // question flags 0, flags 0x10, min 0, max 1, step 0
                      0x05, 0x91, 0x06, 0x00, 0x07, 0x00, 0x01, 0x10, 0x02, 0x00, 0x1A, 0x00, 0x00,
                      0x10, 0x00, 0x01, 0x00,
                      // option: text 8, default, 8-bit value 1
                      0x09, 0x07, 0x08, 0x00, 0x10, 0x00, 0x01,
                      // end of the one-of, end of the form
                      0x29, 0x02, 0x29, 0x02};
  // The package header is the opcode bytes plus 4, then type 0x02 in the fourth byte. Here that is
  // 67 + 4 = 71, which fits in the low byte.
  EXPECT_EQ(Slice(P, 0, 4), (Bytes{UINT8(Want.size() + 4), 0x00, 0x00, 0x02}));
  EXPECT_EQ(Slice(P, 4, P.size() - 4), Want);
}

TEST(HiiPackageBuilder, FormSetAndVariableStoreLayouts) {
  sim::hii::FormPackage F;
  F.FormSet(kStoreGuid, 0x11, 0x12)
      .VarStoreEfi(3, kStoreGuid, 7, 4, "W")
      .VarStoreNameValue(4, kStoreGuid);
  F.EndAll();
  const Bytes& O = F.Opcodes();
  ASSERT_EQ(O[0], EFI_IFR_FORM_SET_OP);
  // The form set is scoped, so its length byte carries 0x80.
  EXPECT_EQ(O[1], 0x80 | sizeof(EFI_IFR_FORM_SET));
  EXPECT_EQ(O[offsetof(EFI_IFR_FORM_SET, FormSetTitle)], 0x11);
  // Flags holds the class GUID count; FormSet writes one.
  EXPECT_EQ(O[offsetof(EFI_IFR_FORM_SET, Flags)], 1);  // one class GUID
  const size_t Efi = sizeof(EFI_IFR_FORM_SET);
  EXPECT_EQ(O[Efi], EFI_IFR_VARSTORE_EFI_OP);
  // Name[1] already counts one byte, so "W" and its NUL add one more. The opcode is not scoped.
  EXPECT_EQ(O[Efi + 1], sizeof(EFI_IFR_VARSTORE_EFI) + 1);
  EXPECT_EQ(O[Efi + offsetof(EFI_IFR_VARSTORE_EFI, VarStoreId)], 3);
  EXPECT_EQ(O[Efi + offsetof(EFI_IFR_VARSTORE_EFI, Attributes)], 7);
  EXPECT_EQ(O[Efi + offsetof(EFI_IFR_VARSTORE_EFI, Size)], 4);
  EXPECT_EQ(O[Efi + offsetof(EFI_IFR_VARSTORE_EFI, Name)], 'W');
  // The name-value store follows directly after the EFI store's 27 + 1 bytes.
  const size_t Nv = Efi + sizeof(EFI_IFR_VARSTORE_EFI) + 1;
  EXPECT_EQ(O[Nv], EFI_IFR_VARSTORE_NAME_VALUE_OP);
  // A name-value store carries no name, so its length is exactly the struct size.
  EXPECT_EQ(O[Nv + 1], sizeof(EFI_IFR_VARSTORE_NAME_VALUE));
  // Only the closing END of the form set's scope is checked.
  EXPECT_EQ(Slice(O, O.size() - 2, 2), (Bytes{0x29, 0x02}));
}

// The one-of carries min, max and step at the chosen width. With a 14-byte fixed part that gives
// 14 + 3×1 = 17, 14 + 3×2 = 20, 14 + 3×4 = 26 and 14 + 3×8 = 38.
TEST(HiiPackageBuilder, OneOfBoundsFollowTheWidth) {
  struct Case {
    UINT8 Flags;
    size_t Length;
  } Cases[] = {{EFI_IFR_NUMERIC_SIZE_1, 17},
               {EFI_IFR_NUMERIC_SIZE_2, 20},
               {EFI_IFR_NUMERIC_SIZE_4, 26},
               {EFI_IFR_NUMERIC_SIZE_8, 38}};
  for (const Case& C : Cases) {
    sim::hii::FormPackage F;
    // A default-constructed Question; only the width changes between cases.
    F.OneOf({}, C.Flags, 0, 1, 1);
    EXPECT_EQ(F.Opcodes().size(), C.Length) << int(C.Flags);
    EXPECT_EQ(F.Opcodes()[1], 0x80 | C.Length);
    EXPECT_EQ(F.Opcodes()[offsetof(EFI_IFR_ONE_OF, Flags)], C.Flags);
  }
}

// A list is a 16-byte GUID and 4-byte length (20 bytes), then the packages, then a 4-byte END
// package of type 0xDF.
TEST(HiiPackageBuilder, PackageListWrapsPackagesAndEnds) {
  const Bytes Strings = sim::hii::StringPackage("en-US").Build();
  const Bytes L = sim::hii::PackageList(kListGuid).Add(Strings).Build();
  ASSERT_EQ(L.size(), 20 + Strings.size() + 4);
  EXPECT_EQ(0, std::memcmp(L.data(), &kListGuid, 16));
  // Only the low length byte can be nonzero for a list this small.
  EXPECT_EQ(Slice(L, 16, 4), (Bytes{UINT8(L.size()), 0, 0, 0}));
  EXPECT_EQ(Slice(L, 20, Strings.size()), Strings);
  EXPECT_EQ(Slice(L, L.size() - 4, 4), (Bytes{0x04, 0x00, 0x00, 0xDF}));
  // The walk reports the string package alone, not the END package.
  const auto Spans = sim::hii::Packages(L.data(), L.size());
  ASSERT_EQ(Spans.size(), 1u);
  EXPECT_EQ(Spans[0].Type, EFI_HII_PACKAGE_STRINGS);
  EXPECT_EQ(Spans[0].Offset, 20u);
  EXPECT_EQ(Spans[0].Size, Strings.size());
}

TEST(HiiPackageBuilder, StringReaderKnowsEveryBlockType) {
  sim::hii::StringPackage S("fr-FR");
  // A font block takes no string id.
  S.Font(1, 19, 0, u"Tessel Sans");
  ASSERT_EQ(S.Add(u"one"), 1);
  ASSERT_EQ(S.AddFont(1, u"two"), 2);
  // Each multi-add returns its first id: 3, 4, 5 here, so the next call starts at 6.
  ASSERT_EQ(S.AddMany({u"three", u"", u"five"}), 3);
  ASSERT_EQ(S.AddManyFont(1, {u"six", u"seven"}), 6);
  ASSERT_EQ(S.AddScsu("eight"), 8);
  ASSERT_EQ(S.AddScsuFont(1, "nine"), 9);
  ASSERT_EQ(S.AddScsuMany({"ten", "eleven"}), 10);
  ASSERT_EQ(S.AddScsuManyFont(1, {"twelve"}), 12);
  // Skip returns the first skipped id and uses up ids 13 and 14.
  ASSERT_EQ(S.Skip(2), 13);  // 13 and 14 have no text
  // Extended blocks consume no ids, so Duplicate still gets 15.
  S.Ext1(0x77, {1, 2, 3});
  S.Ext4(0x78, {});
  ASSERT_EQ(S.Duplicate(1), 15);
  // Skip2(300) covers ids 16 through 315, which is why the next Add returns 316.
  ASSERT_EQ(S.Skip2(300), 16);
  ASSERT_EQ(S.Add(u"last"), 316);
  const Bytes P = S.Build();
  const struct {
    EFI_STRING_ID Id;
    std::optional<std::u16string> Want;
  } Cases[] = {{1, u"one"},         {2, u"two"},        {3, u"three"},       {4, u""},
               {5, u"five"},        {6, u"six"},        {7, u"seven"},       {8, u"eight"},
               {9, u"nine"},        {10, u"ten"},       {11, u"eleven"},     {12, u"twelve"},
               {13, std::nullopt},  {14, std::nullopt}, {15, u"one"},        {16, std::nullopt},
               {315, std::nullopt}, {316, u"last"},     {317, std::nullopt}, {0, std::nullopt}};
  // Id 0 and ids past the last string give no text.
  for (const auto& C : Cases) EXPECT_EQ(Text(P, C.Id), C.Want) << C.Id;
}

TEST(HiiPackageBuilder, MalformedPackagesAreWrittenAsAsked) {
  {  // header size and string offset as given; the tag still at 46
    sim::hii::StringPackage S("en-US");
    S.Add(u"x");
    // Both header fields are overridden, but the language tag still sits at 12 + 34 = 46, so
    // LanguageOf still finds it.
    S.SetHdrSize(10);
    S.SetStringInfoOffset(2);
    const Bytes P = S.Build();
    EXPECT_EQ(Slice(P, 4, 8), (Bytes{10, 0, 0, 0, 2, 0, 0, 0}));
    EXPECT_EQ(sim::hii::LanguageOf(P.data(), P.size()), "en-US");
    // Offset 2 points the block walk into the header bytes, and no string 1 is found there.
    EXPECT_EQ(Text(P, 1), std::nullopt);  // blocks inside the header
  }
  {  // an unterminated last text, no END block
    sim::hii::StringPackage S("en-US");
    S.Add(u"ok");
    S.AddUnterminated(u"cut");
    S.NoEnd();
    const Bytes P = S.Build();
    // The last 7 bytes are the block type and "cut" with no 16-bit NUL after them.
    EXPECT_EQ(Slice(P, P.size() - 7, 7), (Bytes{0x14, 'c', 0, 'u', 0, 't', 0}));
    EXPECT_EQ(Text(P, 1), u"ok");
    EXPECT_EQ(Text(P, 2), std::nullopt);
  }
  {  // an unknown block type ends the walk; a length beyond the bytes
    sim::hii::StringPackage S("en-US");
    // The unknown block type 0x7E stops the walk before "after" is reached.
    S.Raw({0x7E, 0x41});
    S.Add(u"after");
    S.SetLength(0xFFFF);
    const Bytes P = S.Build();
    EXPECT_EQ(Slice(P, 0, 4), (Bytes{0xFF, 0xFF, 0x00, 0x04}));
    EXPECT_EQ(Text(P, 1), std::nullopt);
  }
  {  // an extended block whose length is shorter than its header
    sim::hii::StringPackage S("en-US");
    // The explicit length of 2 is shorter than the extended block's own header, so the reader
    // stops there.
    S.Ext2(0x40, {}, UINT16(2));
    S.Add(u"after");
    EXPECT_EQ(Text(S.Build(), 1), std::nullopt);
  }
  {  // opcodes: a length byte beyond the bytes, a truncated last opcode
    sim::hii::FormPackage F;
    // Truncate(3) cuts the 8-byte text opcode to 5 bytes: 03 08 1 0 2.
    F.Op(EFI_IFR_TEXT_OP, {1, 0}, false, UINT8(0x7F)).Text(1, 2, 3).Truncate(3);
    EXPECT_EQ(F.Opcodes(), (Bytes{0x03, 0x7F, 1, 0, 0x03, 0x08, 1, 0, 2}));
    // Build writes the given length 2 instead of the real size.
    EXPECT_EQ(Slice(F.Build(UINT32(2)), 0, 4), (Bytes{0x02, 0x00, 0x00, 0x02}));
  }
  {  // a package of length 0 ends the package walk; a list length beyond its bytes
    const Bytes Zero = sim::hii::Package(EFI_HII_PACKAGE_FORMS, {1, 2}, UINT32(0));
    const Bytes Form = sim::hii::FormPackage().Text(1, 1, 1).Build();
    const Bytes L =
        sim::hii::PackageList(kListGuid).Add(Form).Add(Zero).Add(Form).Build(UINT32(0x1000), true);
    EXPECT_EQ(Slice(L, 16, 4), (Bytes{0x00, 0x10, 0x00, 0x00}));
    // The walk stops at the zero-length package, so only the first form package is counted.
    EXPECT_EQ(sim::hii::Packages(L.data(), L.size()).size(), 1u);
  }
  // The opcode length lives in 7 bits, at most 127. A 120-character name makes 23 + 120 = 143
  // bytes, so the builder throws.
  EXPECT_THROW(sim::hii::FormPackage().VarStore(kStoreGuid, 1, 1, std::string(120, 'N')),
               std::length_error);
}

}  // namespace
