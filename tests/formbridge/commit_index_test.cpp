// The commit order of a restore: indexes from the dependency graph of the
// possible values, in any item order; passwords and unknown settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/formbridge/full_routines_test.h"

namespace formbridge_test {
namespace {

using namespace formbridge;

// Adds one helper that reads back, by setting name, the CommitIndex text that UpdateCommitIndexes
// left in a configuration tree.
class CommitIndexTest : public FullRoutinesTest {
 protected:
  // The CommitIndex text of every item of Tree, by setting name.
  std::map<std::string, std::string> Indexes(XML_NODE* Tree) {
    std::map<std::string, std::string> Out;
    Collect(Tree, Out);
    return Out;
  }

 private:
  // Walks each sibling list in a loop and recurses only into children. An item counts when its
  // first child holds text, and that text is used as the key whatever the child is called. Each
  // CommitIndex child overwrites the entry, so the last one wins. An empty CommitIndex reads as
  // "".
  void Collect(XML_NODE* N, std::map<std::string, std::string>& Out) {
    for (; N != nullptr; N = N->next) {
      if (NameIs(N, "ConfigItem") && N->child != nullptr && N->child->contents != nullptr) {
        for (XML_NODE* C = N->child; C != nullptr; C = C->next) {
          if (NameIs(C, "CommitIndex")) Out[N->child->contents] = C->contents ? C->contents : "";
        }
      }
      Collect(N->child, Out);
    }
  }
};

// A possible-values item: Name and its controlling settings.
std::string Possible(const std::string& Name, const std::vector<std::string>& ControlledBy = {}) {
  // Builds a possible-values item. Each controlling setting becomes a SuppressIf whose Name
  // attribute names it. The item carries no CommitIndex of its own.
  std::string S =
      "<ConfigItem><Name>" + Name + "</Name><ValueStruct><Value>v</Value></ValueStruct>";
  if (!ControlledBy.empty()) {
    S += "<Dependencies>";
    for (const std::string& C : ControlledBy) {
      S += "<SuppressIf Name=\"" + C + "\">Disabled</SuppressIf>";
    }
    S += "</Dependencies>";
  }
  return S + "</ConfigItem>";
}

// The default index 9 is never one the code writes, so any rewrite shows up in the result.
std::string Restored(const std::string& Name, const std::string& Commit = "9") {
  return "<ConfigItem><Name>" + Name + "</Name><CommitIndex>" + Commit +
         "</CommitIndex><ValueStruct><Value>v</Value></ValueStruct></ConfigItem>";
}

std::string Forms(const std::vector<std::string>& Items) {
  std::string S = "<ConfigData><Form>";
  for (const std::string& I : Items) S += I;
  return S + "</Form></ConfigData>";
}

// The expectations show the rule. A setting that another item names as its controller gets 2. A
// setting that controls such a setting gets 1, and deeper links stay at 1. Every other setting,
// including one absent from the possible values, gets 3.
TEST_F(CommitIndexTest, IndexesFollowTheDependencyGraphInAnyOrder) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* What;
    std::vector<std::string> Possible;
    Map Expected;
  } Cases[] = {
      {"A on B, B on D",
       {Possible("A", {"B"}), Possible("B", {"D"}), Possible("D"), Possible("E")},
       Map{{"A", "3"}, {"B", "2"}, {"D", "1"}, {"E", "3"}, {"Unknown", "3"}}},
      {"B named by two items",
       {Possible("A", {"B"}), Possible("C", {"B"}), Possible("B")},
       Map{{"A", "3"}, {"B", "2"}, {"C", "3"}, {"D", "3"}, {"E", "3"}, {"Unknown", "3"}}},
      {"chain A on B on C on D",
       {Possible("A", {"B"}), Possible("B", {"C"}), Possible("C", {"D"}), Possible("D")},
       Map{{"A", "3"}, {"B", "2"}, {"C", "1"}, {"D", "1"}, {"E", "3"}, {"Unknown", "3"}}},
      {"controlling setting unknown to the possible values",
       {Possible("A", {"Missing"}), Possible("B")},
       Map{{"A", "3"}, {"B", "3"}, {"D", "3"}, {"E", "3"}, {"Unknown", "3"}}},
      {"entry without an attribute is skipped",
       {"<ConfigItem><Name>A</Name><Dependencies><SuppressIf>Disabled</SuppressIf>"
        "<SuppressIf Name=\"B\">Disabled</SuppressIf></Dependencies></ConfigItem>",
        Possible("B")},
       Map{{"A", "3"}, {"B", "2"}, {"D", "3"}, {"E", "3"}, {"Unknown", "3"}}},
  };
  for (const Case& C : Cases) {
    std::vector<std::string> Order = C.Possible;
    // next_permutation visits every order only when it starts from the lowest one. With four items
    // that is 24 parses per case.
    std::sort(Order.begin(), Order.end());
    do {
      XML_NODE* PossibleTree = Parse(Forms(Order));
      // The configuration is parsed again for each order because UpdateCommitIndexes rewrites its
      // CommitIndex texts in place.
      XML_NODE* Config =
          Parse(Forms({Restored("A"), Restored("B"), Restored("C"), Restored("D"), Restored("E"),
                       Restored("Unknown"), Restored("SysPassword", "0")}));
      ASSERT_TRUE(PossibleTree != nullptr && Config != nullptr);
      ASSERT_EQ(UpdateCommitIndexes(Config, PossibleTree), EFI_SUCCESS) << C.What;
      Map Got = Indexes(Config);
      Map Want = C.Expected;
      Want["SysPassword"] = "0";  // passwords keep their index
      // C and D are always in the restored tree but are omitted by some cases; they then expect
      // the default 3.
      if (Want.count("C") == 0) Want["C"] = "3";
      if (Want.count("D") == 0) Want["D"] = "3";
      EXPECT_EQ(Got, Want) << C.What << " in order " << ::testing::PrintToString(Order);
      Free(PossibleTree);
      Free(Config);
    } while (std::next_permutation(Order.begin(), Order.end()));
  }
}

// A tree without a Form element is refused on either side, as is a null tree.
TEST_F(CommitIndexTest, MissingFormsAndEmptyIndexes) {
  XML_NODE* NoForm = Parse("<ConfigData>" + Restored("A") + "</ConfigData>");
  XML_NODE* Possible =
      Parse(Forms({::formbridge_test::Possible("A", {"B"}), ::formbridge_test::Possible("B")}));
  XML_NODE* Config =
      Parse(Forms({Restored("B"), "<ConfigItem><Name>A</Name><CommitIndex/></ConfigItem>",
                   "<ConfigItem><Name>E</Name></ConfigItem>"}));
  EXPECT_EQ(UpdateCommitIndexes(NoForm, Possible), EFI_INVALID_PARAMETER);
  EXPECT_EQ(UpdateCommitIndexes(Config, NoForm), EFI_INVALID_PARAMETER);
  EXPECT_EQ(UpdateCommitIndexes(nullptr, Possible), EFI_INVALID_PARAMETER);
  EXPECT_EQ(UpdateCommitIndexes(Config, nullptr), EFI_INVALID_PARAMETER);
  // The refused call must leave the tree untouched.
  EXPECT_EQ(Body(NoForm), "<ConfigData>" + Restored("A") + "</ConfigData>");
  EXPECT_EQ(UpdateCommitIndexes(Config, Possible), EFI_SUCCESS);
  // Only an existing CommitIndex text is rewritten: B becomes 2. A's empty element stays empty,
  // and E gains no CommitIndex.
  EXPECT_EQ(Body(Config),
            Forms({Restored("B", "2"), "<ConfigItem><Name>A</Name><CommitIndex/></ConfigItem>",
                   "<ConfigItem><Name>E</Name></ConfigItem>"}));
  Free(NoForm);
  Free(Possible);
  Free(Config);
}

// The match is exact and case-sensitive against four names; a longer name, an empty string and
// null all answer false.
TEST_F(CommitIndexTest, PasswordSettings) {
  for (const char* Name : {"SysPassword", "SetupPassword", "OldSysPassword", "OldSetupPassword"}) {
    EXPECT_TRUE(IsPasswordSetting(Name)) << Name;
  }
  for (const char* Name : {"syspassword", "SysPassword2", ""})
    EXPECT_FALSE(IsPasswordSetting(Name));
  EXPECT_FALSE(IsPasswordSetting(nullptr));
}

}  // namespace
}  // namespace formbridge_test
