// Text and tree routines: case folding, the text before a character, version
// comparison and the exact searches (order, depth bound, long sibling chains).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/formbridge/routines_test.h"

namespace formbridge_test {
namespace {

using namespace formbridge;

class TextTreeTest : public RoutinesTest {};

TEST_F(TextTreeTest, StrcmpNoCaseFoldsOnlyLetters) {
  struct Case {
    const char* A;
    const char* B;
    int Sign;
  } Cases[] = {
      {"MappingSource", "MAPPINGSOURCE", 0},
      {"", "", 0},
      {"abc", "abd", -1},
      {"[", "{", -1},  // 32 apart like a letter pair, yet not letters
      {"@", "`", -1},
      {"abc", "ab", 1},
      {"ab", "ABC", -1},
      {"\xE9", "\xC9", 1},  // bytes above 127 do not fold and compare unsigned
  };
  for (const Case& C : Cases) {
    INTN R = strcmpNoCase(C.A, C.B);
    EXPECT_EQ((R > 0) - (R < 0), C.Sign) << C.A << " / " << C.B;
  }
  EXPECT_EQ(strcmpNoCase("a", "B"), INTN('A') - INTN('B'));
}

TEST_F(TextTreeTest, GetStringBeforeChar) {
  struct Case {
    const char* Text;
    char Ch;
    const char* Expected;  // NULL: no text
  } Cases[] = {
      {"Port.1", '.', "Port"}, {".lead", '.', ""},  {"none", '.', nullptr},
      {"", '.', nullptr},      {"a.b.c", '.', "a"}, {"x=y", '=', "x"},
  };
  for (const Case& C : Cases) {
    CHAR8* Got = GetStringBeforeChar(C.Text, C.Ch);
    if (C.Expected == nullptr) {
      EXPECT_EQ(Got, nullptr) << C.Text;
    } else {
      ASSERT_NE(Got, nullptr) << C.Text;
      EXPECT_STREQ(Got, C.Expected);
    }
    FreePool(Got);
  }
  Sim.Pool().FailAt(1);
  EXPECT_EQ(GetStringBeforeChar("a.b", '.'), nullptr);
  Sim.Pool().FailAt(0);
}

TEST_F(TextTreeTest, CompareVersionStrings) {
  const std::string Long32 = std::string(31, '0') + "5";  // the 32nd character starts a field
  struct Case {
    std::string A, B;
    INTN Expected;
  } Cases[] = {
      {"1.2", "1.2.0", 0},
      {"1.10", "1.9", 1},
      {"7.1", "7.1.2", -1},
      {"2.0a", "2.0", 0},
      {"x2", "1", -1},
      {"", "", 0},
      {"", "0.0", 0},
      {" 3.1", "3.1", 0},
      {"1.", "1", 0},
      {"18446744073709551615", "99999999999999999999", 0},  // too large reads as all ones
      {"18446744073709551614", "99999999999999999999", -1},
      {Long32, "0.5", 0},
      {Long32, "0.4", 1},
      {"1..2", "1.0.2", 0},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(CompareVersionStrings(C.A.c_str(), C.B.c_str()), C.Expected) << C.A << " / " << C.B;
    EXPECT_EQ(CompareVersionStrings(C.B.c_str(), C.A.c_str()), -C.Expected) << C.B << " / " << C.A;
  }
}

TEST_F(TextTreeTest, ExactSearchesMatchNameAndContentsExactly) {
  XML_NODE* Root =
      Parse("<Root><form>a</form><Group><Form/><Form>x</Form></Group><Form>y</Form></Root>");
  XML_NODE* Found = nullptr;
  ASSERT_EQ(FindNodeByExactName("Form", Root, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Root->child->next->child);  // depth first: the child subtree comes first
  Found = nullptr;
  ASSERT_EQ(FindNodeByNameAndContents("Form", "y", Root, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Root->child->next->next);
  ASSERT_EQ(FindNodeByNameAndContents("Form", "x", Root, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Root->child->next->child->next);  // passes over the one without contents

  XML_NODE* Untouched = Root;
  EXPECT_EQ(FindNodeByExactName("FORM", Root, &Untouched), EFI_NOT_FOUND);
  EXPECT_EQ(FindNodeByExactName("Missing", Root, &Untouched), EFI_NOT_FOUND);
  EXPECT_EQ(Untouched, Root);
  EXPECT_EQ(FindNodeByNameAndContents("Form", "X", Root, &Untouched), EFI_NOT_FOUND);
  EXPECT_EQ(Untouched, Root);

  EXPECT_EQ(FindNodeByExactName(nullptr, Root, &Found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FindNodeByExactName("Form", nullptr, &Found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FindNodeByNameAndContents(nullptr, "y", Root, &Found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FindNodeByNameAndContents("Form", nullptr, Root, &Found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FindNodeByNameAndContents("Form", "y", nullptr, &Found), EFI_INVALID_PARAMETER);
  Free(Root);
}

// A sibling chain far longer than any recursion could afford, and a chain of
// children deeper than the parser builds: the first is searched to its end,
// the second only to the depth bound.
TEST_F(TextTreeTest, LongSiblingChainsAndDeepTrees) {
  constexpr UINTN kSiblings = 200000;
  std::vector<XML_NODE> Nodes(kSiblings);
  std::string Item = "Item", Last = "Last", Text = "t";
  for (UINTN I = 0; I < kSiblings; ++I) {
    Nodes[I].name = Item.data();
    Nodes[I].next = I + 1 < kSiblings ? &Nodes[I + 1] : nullptr;
  }
  Nodes.back().name = Last.data();
  Nodes.back().contents = Text.data();
  XML_NODE* Found = nullptr;
  EXPECT_EQ(FindNodeByExactName("Last", &Nodes[0], &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &Nodes.back());
  EXPECT_EQ(FindNodeByNameAndContents("Last", "t", &Nodes[0], &Found), EFI_SUCCESS);
  EXPECT_EQ(FindNodeByName(&Nodes[0], "LAST", &Found), EFI_SUCCESS);

  std::vector<XML_NODE> Chain(kMaxTreeDepth + 2);
  for (UINTN I = 0; I < Chain.size(); ++I) {
    Chain[I].name = Item.data();
    Chain[I].child = I + 1 < Chain.size() ? &Chain[I + 1] : nullptr;
  }
  Chain[kMaxTreeDepth].name = Last.data();
  EXPECT_EQ(FindNodeByExactName("Last", &Chain[0], &Found), EFI_SUCCESS);
  Chain[kMaxTreeDepth].name = Item.data();
  Chain[kMaxTreeDepth + 1].name = Last.data();
  Found = nullptr;
  EXPECT_EQ(FindNodeByExactName("Last", &Chain[0], &Found), EFI_NOT_FOUND);
  EXPECT_EQ(FindNodeByName(&Chain[0], "Last", &Found), EFI_NOT_FOUND);
  EXPECT_EQ(Found, nullptr);
}

}  // namespace
}  // namespace formbridge_test
