// The name stack, the text buffer, CompareNoCase and the attribute look-ups.
#include "apps/sysflash/loaders/xmlstack.h"

#include <string>
#include <vector>

#include "support/pool.h"
#include "support/string.h"
#include "tests/loaders/loader_test.h"

namespace {

// Adds nothing to LoaderTest; the tests below reach the simulated pool through Sim, and
// Sim.Pool().FailAt makes a chosen later allocation fail.
class XmlStackTest : public LoaderTest {};

// Push returns the slot it filled, and Pop returns the new Top. Get returns nullptr for any index
// outside 0..Top, so a stack holding "a" and "b" answers only for 0 and 1.
TEST_F(XmlStackTest, StackPushesGetsAndPops) {
  NameStack* Stack = CreateNameStack(kNameStackElements);
  ASSERT_NE(Stack, nullptr);
  EXPECT_EQ(Stack->Kind, kNameStackElements);
  EXPECT_EQ(Stack->Capacity, 250u);
  EXPECT_EQ(Stack->Top, -1);
  // On the empty stack, Top is -1, and Pop reports -1 without going lower.
  EXPECT_EQ(PopStackItem(Stack), -1);  // empty
  EXPECT_EQ(GetStackItem(Stack, 0), nullptr);
  EXPECT_EQ(PushStackItem(Stack, StrDup(u"a")), 0);
  EXPECT_EQ(PushStackItem(Stack, StrDup(u"b")), 1);
  EXPECT_EQ(Narrow(GetStackItem(Stack, 0)), "a");
  EXPECT_EQ(Narrow(GetStackItem(Stack, 1)), "b");
  // Index 2 lies above Top, which is 1, and -1 lies below slot 0; both give nullptr instead of
  // reading the array.
  EXPECT_EQ(GetStackItem(Stack, 2), nullptr);
  EXPECT_EQ(GetStackItem(Stack, -1), nullptr);
  // Top drops from 1 to 0, so slot 1 can no longer be read even though the array still has room
  // for it.
  EXPECT_EQ(PopStackItem(Stack), 0);
  EXPECT_EQ(GetStackItem(Stack, 1), nullptr);
  // An empty slot on top stops popping; freeing the stack still frees the
  // items below it.
  EXPECT_EQ(PushStackItem(Stack, nullptr), 1);
  EXPECT_EQ(PopStackItem(Stack), -1);
  // Top is still 1, so this -1 is a refused pop, not the empty-stack answer.
  EXPECT_EQ(Stack->Top, 1);
  FreeNameStack(Stack);
  // A null stack is accepted here and the call returns without crashing.
  FreeNameStack(nullptr);
}

// The stack starts with 250 slots. The push of index 250, the 251st item, finds every slot full
// and grows the capacity to 500. The push of index 500 grows it again, to 750.
TEST_F(XmlStackTest, StackGrowsBy250) {
  NameStack* Stack = CreateNameStack(kNameStackFiles);
  ASSERT_NE(Stack, nullptr);
  for (int I = 0; I < 251; ++I) ASSERT_EQ(PushStackItem(Stack, StrDup(u"x")), I);
  EXPECT_EQ(Stack->Capacity, 500u);
  for (int I = 251; I < 501; ++I) ASSERT_EQ(PushStackItem(Stack, StrDup(u"x")), I);
  EXPECT_EQ(Stack->Capacity, 750u);
  FreeNameStack(Stack);
}

// When growing fails, Push returns -1, leaves Top and Capacity as they were and does not take the
// item. The same pointer can then be pushed once memory is available.
TEST_F(XmlStackTest, FailedGrowthKeepsTheStackAndTheItem) {
  NameStack* Stack = CreateNameStack(kNameStackElements);
  ASSERT_NE(Stack, nullptr);
  for (int I = 0; I < 250; ++I) ASSERT_EQ(PushStackItem(Stack, StrDup(u"x")), I);
  CHAR16* Item = StrDup(u"y");
  // The allocation that fails here is the one that would enlarge the full 250-slot array.
  Sim.Pool().FailAt(1);
  EXPECT_EQ(PushStackItem(Stack, Item), -1);
  // Neither field moved, so the 250 items already pushed stay in place.
  EXPECT_EQ(Stack->Top, 249);
  EXPECT_EQ(Stack->Capacity, 250u);
  EXPECT_EQ(PushStackItem(Stack, Item), 250);  // the caller still had it
  FreeNameStack(Stack);
}

// Failing the first allocation, or the second, makes CreateNameStack return nullptr for the
// element stack.
TEST_F(XmlStackTest, CreationFailures) {
  for (UINT64 N = 1; N <= 2; ++N) {
    Sim.Pool().FailAt(N);
    EXPECT_EQ(CreateNameStack(kNameStackElements), nullptr) << N;
  }
}

// Seventy pieces of 1000 characters give 70000 characters. Capacity must exceed Length so there is
// room for the NUL at index 70000.
TEST_F(XmlStackTest, TextGrowsPastSixtyFourKilocharacters) {
  TextBuffer Text = {};
  std::u16string Piece(1000, u'z');
  Piece[0] = u'a';
  for (int I = 0; I < 70; ++I) AppendText(&Text, Piece.data(), Piece.size());
  ASSERT_NE(Text.Text, nullptr);
  EXPECT_EQ(Text.Length, 70000u);
  EXPECT_GT(Text.Capacity, Text.Length);
  EXPECT_EQ(Text.Text[70000], 0);
  // The last piece starts at 69 * 1000 = 69000. Its leading 'a' is there only if every piece was
  // appended whole and in order.
  EXPECT_EQ(Text.Text[69000], u'a');
  EXPECT_FALSE(Text.Dropped);
  // After reset the buffer holds no storage and no length, ready for the next text.
  ResetText(&Text);
  EXPECT_EQ(Text.Text, nullptr);
  EXPECT_EQ(Text.Length, 0u);
}

// The first append allocates kTextBufferFirstSize characters, even for three characters.
TEST_F(XmlStackTest, TextStartsWithThirtyCharacters) {
  TextBuffer Text = {};
  AppendText(&Text, u"abc", 3);
  EXPECT_EQ(Text.Capacity, kTextBufferFirstSize);
  EXPECT_EQ(Narrow(Text.Text), "abc");
  // A zero-length append leaves the length unchanged.
  AppendText(&Text, u"", 0);
  EXPECT_EQ(Text.Length, 3u);
  ResetText(&Text);
}

// The 40-character piece does not fit in the first buffer, so the failed growth prints the
// message, sets Dropped and keeps "0". While Dropped is set, both tests answer false, even though
// "0" alone would pass both. ResetText clears the flag.
TEST_F(XmlStackTest, ADroppedPieceIsReportedAndRemembered) {
  TextBuffer Text = {};
  AppendText(&Text, u"0", 1);
  std::u16string Long(40, u'0');
  Sim.Pool().FailAt(1);
  AppendText(&Text, Long.data(), Long.size());
  EXPECT_EQ(Err(), "Memory allocation failed\n");
  EXPECT_TRUE(Text.Dropped);
  EXPECT_EQ(Narrow(Text.Text), "0");
  EXPECT_FALSE(TrimmedTextIsBinaryZero(&Text));
  EXPECT_FALSE(TextEquals(&Text, u"0"));
  ResetText(&Text);
  EXPECT_FALSE(Text.Dropped);
}

struct TextCase {
  const char16_t* Text;  // nullptr: no text collected
  // The string passed to TextEquals.
  const char16_t* Expected;
  bool Equal;       // TextEquals: the whole text, white space included
  bool BinaryZero;  // TrimmedTextIsBinaryZero: surrounding white space ignored
};

TEST_F(XmlStackTest, TextsEqualExactlyAndStatusesIgnoreSurroundingWhiteSpace) {
  const TextCase Cases[] = {
      {u"04d2", u"04d2", true, false},
      {u"04d2 ", u"04d2", false, false},  // a trailing blank makes another id
      {u" 04d2", u"04d2", false, false},
      {u" \t\r\n04d2\n ", u"04d2", false, false},
      {u"04d2\n", u"04d2", false, false},
      {u"04d2 ", u"04d2 ", true, false},
      {u"04D2", u"04d2", false, false},
      {u"04d2x", u"04d2", false, false},
      {u"04d", u"04d2", false, false},
      {nullptr, u"", true, false},
      {u"   ", u"", false, false},
      {u"0", u"0", true, true},
      {u"\n000\n", u"x", false, true},
      {u"01", u"x", false, false},
      {u"0 0", u"x", false, false},
      {u"\u00a00", u"x", false, false},  // no-break space is not XML white space
      {nullptr, u"x", false, false},
  };
  // Each case starts from an empty buffer. A nullptr Text skips AppendText, so that buffer equals
  // "" but not "x". TextEquals against nullptr is false in every case.
  for (const TextCase& Case : Cases) {
    TextBuffer Text = {};
    if (Case.Text != nullptr) {
      std::u16string T(Case.Text);
      AppendText(&Text, T.data(), T.size());
    }
    EXPECT_EQ(TextEquals(&Text, Case.Expected), Case.Equal) << Narrow(Case.Text);
    EXPECT_EQ(TrimmedTextIsBinaryZero(&Text), Case.BinaryZero) << Narrow(Case.Text);
    EXPECT_FALSE(TextEquals(&Text, nullptr));
    ResetText(&Text);
  }
}

// Sign is the expected sign of CompareNoCase(First, Second).
struct CompareCase {
  const char16_t* First;
  const char16_t* Second;
  int Sign;  // -1, 0, 1
};

// CompareNoCase returns a difference, not a fixed -1, 0 or 1, so the table compares signs only.
int Sign(INTN Value) {
  return Value < 0 ? -1 : Value > 0 ? 1 : 0;
}

// A nullptr sorts before any string, even another nullptr. Characters that are not letters, such
// as '[' and '{', are compared as they stand.
TEST_F(XmlStackTest, CompareNoCaseFoldsLetters) {
  const CompareCase Cases[] = {
      {u"Wrapper", u"wrapper", 0},
      {u"WRAPPER", u"Wrapper", 0},
      {u"versionSystemID", u"VERSIONSYSTEMID", 0},
      {u"\u00c9t\u00e9", u"\u00e9T\u00c9", 0},  // Latin-1 letters fold too
      {u"a", u"b", -1},
      {u"B", u"a", 1},
      {u"abc", u"ab", 1},
      {u"", u"", 0},
      {u"", u"a", -1},
      {u"a_", u"A_", 0},
      {u"[", u"{", -1},  // not letters: compared as they are
      {nullptr, u"", -1},
      {u"", nullptr, 1},
      {nullptr, nullptr, -1},
  };
  for (const CompareCase& Case : Cases) {
    EXPECT_EQ(Sign(CompareNoCase(Case.First, Case.Second)), Case.Sign)
        << Narrow(Case.First) << " vs " << Narrow(Case.Second);
  }
  // The difference of the first differing folded characters.
  EXPECT_EQ(CompareNoCase(u"Ab", u"aD"), INTN(u'b') - INTN(u'd'));
}

// The attribute array alternates name and value and ends with nullptr. Names match without regard
// to case: First takes the value after "name", giving "first", and Last the value after "NAME",
// giving "second".
TEST_F(XmlStackTest, AttributeLookups) {
  const CHAR16* Attributes[] = {u"name", u"first", u"Other", u"o", u"NAME", u"second", nullptr};
  EXPECT_EQ(Narrow(FindAttribute(Attributes, u"Name", AttributePick::First)), "first");
  EXPECT_EQ(Narrow(FindAttribute(Attributes, u"Name", AttributePick::Last)), "second");
  EXPECT_EQ(FindAttribute(Attributes, u"absent", AttributePick::First), nullptr);
  EXPECT_EQ(FindAttribute(nullptr, u"name", AttributePick::First), nullptr);

  // An absent attribute counts as success and leaves Field alone. A failed copy returns FALSE and
  // also leaves "old". A successful copy puts a pool copy of "o" into Field.
  CHAR16* Field = StrDup(u"old");
  EXPECT_TRUE(CopyAttribute(Attributes, u"absent", AttributePick::First, &Field));
  EXPECT_EQ(Narrow(Field), "old");
  Sim.Pool().FailAt(1);
  EXPECT_FALSE(CopyAttribute(Attributes, u"other", AttributePick::First, &Field));
  EXPECT_EQ(Narrow(Field), "old");
  EXPECT_TRUE(CopyAttribute(Attributes, u"other", AttributePick::First, &Field));
  EXPECT_EQ(Narrow(Field), "o");
  FreePool(Field);
}

}  // namespace
