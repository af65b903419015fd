// The document comparison: configuration trees walked in step by position in
// both modes, the skip rules, virtual addresses, the status entries and the
// attribute comparison.
#include <gtest/gtest.h>

#include "tests/formbridge/full_routines_test.h"

namespace formbridge_test {
namespace {

using namespace formbridge;

// Adds nothing to the shared fixture.
class CompareTest : public FullRoutinesTest {};

// Attrs is pasted straight after the element name, so it must begin with a space. The default
// index 3 makes the rewrites to 1 or 0 visible.
std::string Item(const std::string& Name, const std::string& Value, const std::string& Attrs = "",
                 const std::string& Commit = "3") {
  return "<ConfigItem" + Attrs + "><Name>" + Name + "</Name><CommitIndex>" + Commit +
         "</CommitIndex><ValueStruct><Value>" + Value + "</Value></ValueStruct></ConfigItem>";
}

std::string Form(const std::string& Items) {
  return "<Configuration><Form>" + Items + "</Form></Configuration>";
}

// Each case gives the stored tree, the live tree, whether a change is reported, and the stored
// tree as it must look afterwards.
TEST_F(CompareTest, StoredModeMarksChangedSettings) {
  struct Case {
    const char* What;
    std::string Stored;
    std::string Live;
    bool Changed;
    std::string Marked;
  } Cases[] = {
      {"equal", Form(Item("A", "1") + Item("B", "x")), Form(Item("A", "1") + Item("B", "x")), false,
       Form(Item("A", "1") + Item("B", "x"))},
      {"values differ only in case", Form(Item("A", "on")), Form(Item("A", "ON")), false,
       Form(Item("A", "on"))},
      {"second item differs", Form(Item("A", "1") + Item("B", "x")),
       Form(Item("A", "1") + Item("B", "y")), true, Form(Item("A", "1") + Item("B", "x", "", "1"))},
      {"virtual address only: marked 0, no change", Form(Item("VirtMacAddr", "00:11")),
       Form(Item("VirtMacAddr", "00:22")), false, Form(Item("VirtMacAddr", "00:11", "", "0"))},
      {"read-only on both sides: not compared", Form(Item("A", "1", " ReadOnly=\"true\"")),
       Form(Item("A", "2", " ReadOnly=\"true\"")), false,
       Form(Item("A", "1", " ReadOnly=\"true\""))},
      {"read-only on one side: compared", Form(Item("A", "1", " ReadOnly=\"true\"")),
       Form(Item("A", "2", " ReadOnly=\"false\"")), true,
       Form(Item("A", "1", " ReadOnly=\"true\"", "1"))},
      {"subtitle on both sides: not compared", Form(Item("A", "1", " Type=\"Subtitle\"")),
       Form(Item("A", "2", " Type=\"Subtitle\"")), false,
       Form(Item("A", "1", " Type=\"Subtitle\""))},
      {"one item more in the live form: compared by position",
       Form(Item("A", "1") + Item("B", "2")),
       Form(Item("X", "1") + Item("A", "1") + Item("B", "2")), true,
       Form(Item("A", "1") + Item("B", "2", "", "1"))},
      {"item without a first-child text ends the level",
       Form("<ConfigItem><Name/></ConfigItem>" + Item("B", "1")),
       Form("<ConfigItem><Name/></ConfigItem>" + Item("B", "2")), false,
       Form("<ConfigItem><Name/></ConfigItem>" + Item("B", "1"))},
  };
  // Items are paired by position, not by name. In the "one item more" case, stored A meets live X,
  // and both hold 1, so they are equal. Stored B then meets live A, 2 against 1, and B is marked
  // 1.
  for (const Case& C : Cases) {
    XML_NODE* Stored = Parse(C.Stored);
    XML_NODE* Live = Parse(C.Live);
    ASSERT_TRUE(Stored != nullptr && Live != nullptr) << C.What;
    BOOLEAN Changed = FALSE;
    // Stored mode needs no status tree.
    EXPECT_EQ(compareConfig(Stored, Live, CompareMode::Stored, &Changed, nullptr), EFI_SUCCESS);
    EXPECT_EQ(Changed != FALSE, C.Changed) << C.What;
    EXPECT_EQ(Body(Stored), C.Marked) << C.What;
    Free(Stored);
    Free(Live);
  }
}

// In pending mode, each differing item becomes a StatusChange entry holding copies of both items,
// its name, code 0 and a fixed description.
TEST_F(CompareTest, PendingModeListsChangesInAStatusTree) {
  XML_NODE* Pending = Parse(Form(Item("A", "1") + Item("B", "x") + Item("C", "p")));
  XML_NODE* Live = Parse(Form(Item("A", "1") + Item("B", "y") + Item("C", "q")));
  ASSERT_TRUE(Pending != nullptr && Live != nullptr);
  BOOLEAN Changed = FALSE;
  StatusTree Status;
  EXPECT_EQ(compareConfig(Pending, Live, CompareMode::Pending, &Changed, &Status), EFI_SUCCESS);
  EXPECT_TRUE(Changed);
  ASSERT_NE(Status.Root, nullptr);
  // The copies keep the items' own CommitIndex 3, which confirms that pending mode does not
  // rewrite indexes.
  auto Change = [](const std::string& Name, const std::string& Was, const std::string& Now) {
    return "<StatusChange><Name>" + Name + "</Name><PreviousSettings>" + Item(Name, Was) +
           "</PreviousSettings><NewSettings>" + Item(Name, Now) +
           "</NewSettings><StatusCode>0</StatusCode><StatusDescription>Configuration change "
           "detected.</StatusDescription></StatusChange>";
  };
  EXPECT_EQ(Body(Status.Root),
            "<Status>" + Change("B", "x", "y") + Change("C", "p", "q") + "</Status>");
  // The pending document is not marked.
  EXPECT_EQ(Body(Pending), Form(Item("A", "1") + Item("B", "x") + Item("C", "p")));
  Free(Status.Root);
  Free(Pending);
  Free(Live);
}

// Only the last of 5000 siblings differs, so the walk must cover the whole list. A sibling walk
// that recursed once per item would reach 5000 levels here.
TEST_F(CompareTest, LongFormsCompareWithoutDeepRecursion) {
  std::string A;
  std::string B;
  for (int I = 0; I < 5000; ++I) {
    A += Item("S" + std::to_string(I), "1");
    B += Item("S" + std::to_string(I), I == 4999 ? "2" : "1");
  }
  XML_NODE* Stored = Parse(Form(A));
  XML_NODE* Live = Parse(Form(B));
  ASSERT_TRUE(Stored != nullptr && Live != nullptr);
  BOOLEAN Changed = FALSE;
  StatusTree Status;
  EXPECT_EQ(compareConfig(Stored, Live, CompareMode::Pending, &Changed, &Status), EFI_SUCCESS);
  EXPECT_TRUE(Changed);
  Free(Status.Root);
  Free(Stored);
  Free(Live);
}

// A null tree on either side answers success and leaves Changed as it was. A null Changed is
// refused, and so is pending mode without a status tree.
TEST_F(CompareTest, NullTreesAndArguments) {
  BOOLEAN Changed = FALSE;
  XML_NODE* Tree = Parse(Form(Item("A", "1")));
  EXPECT_EQ(compareConfig(nullptr, Tree, CompareMode::Stored, &Changed, nullptr), EFI_SUCCESS);
  EXPECT_EQ(compareConfig(Tree, nullptr, CompareMode::Stored, &Changed, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Changed);
  EXPECT_EQ(compareConfig(Tree, Tree, CompareMode::Stored, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(compareConfig(Tree, Tree, CompareMode::Pending, &Changed, nullptr),
            EFI_INVALID_PARAMETER);
  Free(Tree);
}

// The child is looked up by a case-insensitive name, and its texts compare case-insensitively.
// "deviceid" finds DeviceID, and 1639 against 1640 is unequal. A child missing from the stored
// side gives EFI_NOT_FOUND; one missing from the live side, or an empty one, gives
// EFI_INVALID_PARAMETER.
TEST_F(CompareTest, CompareAttribute) {
  XML_NODE* Stored = Parse("<I><VendorID>14e4</VendorID><DeviceID>1639</DeviceID><Empty/></I>");
  XML_NODE* Live = Parse("<I><VendorID>14E4</VendorID><DeviceID>1640</DeviceID><Empty/></I>");
  XML_NODE* Short = Parse("<I><DeviceID>1640</DeviceID></I>");
  struct Case {
    XML_NODE* Stored;
    XML_NODE* Live;
    const char* Name;
    EFI_STATUS Status;
    bool Equal;
  } Cases[] = {
      {Stored, Live, "VendorID", EFI_SUCCESS, true},
      {Stored, Live, "deviceid", EFI_SUCCESS, false},
      {Short, Live, "VendorID", EFI_NOT_FOUND, false},
      {Stored, Short, "VendorID", EFI_INVALID_PARAMETER, false},
      {Stored, Live, "Empty", EFI_INVALID_PARAMETER, false},
  };
  for (const Case& C : Cases) {
    BOOLEAN Equal = FALSE;
    EXPECT_EQ(compareAttribute(C.Stored, C.Live, C.Name, &Equal), C.Status) << C.Name;
    // Equal is checked only on success, since an error answer leaves no defined result.
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(Equal != FALSE, C.Equal) << C.Name;
    }
  }
  Free(Stored);
  Free(Live);
  Free(Short);
}

// The node's contents are matched case-insensitively against the virtual identity names. MacAddr,
// a node without text, and null all answer false.
TEST_F(CompareTest, VirtualIdentityAttributes) {
  XML_NODE* Tree = Parse(
      "<L><N>VirtMacAddr</N><N>virtiscsimacaddr</N><N>VirtFIPMacAddr</N><N>VirtWWN</N>"
      "<N>VirtWWPN</N><N>MacAddr</N><N/></L>");
  ASSERT_NE(Tree, nullptr);
  std::vector<bool> Got;
  for (XML_NODE* N = Tree->child; N != nullptr; N = N->next) {
    Got.push_back(IsVirtualIdentityAttribute(N) != FALSE);
  }
  EXPECT_EQ(Got, (std::vector<bool>{true, true, true, true, true, false, false}));
  EXPECT_FALSE(IsVirtualIdentityAttribute(nullptr));
  Free(Tree);
}

}  // namespace
}  // namespace formbridge_test
