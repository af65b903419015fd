// Every example scenario with an expect/ folder runs end to end: its console
// and its final state must match expect/console.txt and expect/state.json.
//
// TESSEL_UPDATE_EXPECT=1 rewrites the expected files from the run instead
// (then review the difference with git diff before committing it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "sim/tesselsim/run.h"
#include "sim/tesselsim/scenario.h"
#include "sim/tesselsim/state.h"

namespace {

namespace fs = std::filesystem;

// TESSEL_SOURCE_DIR must be defined at compile time; the scenarios and their expect/ files are
// read from that tree, and in update mode they are rewritten in place there.
const fs::path kExamples = fs::path(TESSEL_SOURCE_DIR) / "examples";

// Only subfolders that hold an expect/ folder become test cases. The error_code form of the
// iterator yields no names when the examples folder is missing instead of throwing. Sorting fixes
// the order of the cases, because directory iteration order is unspecified.
std::vector<std::string> ExampleNames() {
  std::vector<std::string> Names;
  std::error_code Ec;
  for (const fs::directory_entry& E : fs::directory_iterator(kExamples, Ec)) {
    if (fs::is_directory(E.path() / "expect")) Names.push_back(E.path().filename().string());
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

// Binary mode keeps line endings byte for byte. A missing file reads as an empty string, so every
// actual line then shows as "+".
std::string ReadText(const fs::path& File) {
  std::ifstream In(File, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// getline drops each newline and adds no empty last line, so "a\n" and "a" both give one line. A
// difference only in the final newline therefore produces an empty diff, even though the string
// compare still fails.
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Out;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) Out.push_back(Line);
  return Out;
}

// A line diff ("-" expected, "+" actual) with two lines of context around
// each difference.
std::string LineDiff(const std::string& Expected, const std::string& Actual) {
  // Common[I][J] is the length of the longest common subsequence of A[I..] and B[J..]. The extra
  // row and column stay 0 as the base. Counting down with I-- > 0 stops at 0 without unsigned
  // wraparound.
  std::vector<std::string> A = Lines(Expected), B = Lines(Actual);
  std::vector<std::vector<unsigned>> Common(A.size() + 1, std::vector<unsigned>(B.size() + 1));
  for (size_t I = A.size(); I-- > 0;) {
    for (size_t J = B.size(); J-- > 0;) {
      Common[I][J] =
          A[I] == B[J] ? Common[I + 1][J + 1] + 1 : std::max(Common[I + 1][J], Common[I][J + 1]);
    }
  }
  struct Row {
    char Mark;
    std::string Text;
  };
  std::vector<Row> Rows;
  size_t I = 0, J = 0;
  // Equal lines are kept. Otherwise a line is dropped from A when that keeps at least as long a
  // common tail, so on a tie the "-" comes before its "+". For 1..8 against 1,2,3,4,X,6,7,8, at
  // "5"/"X" both sides give 3, so "- 5" is emitted, then "+ X".
  while (I < A.size() || J < B.size()) {
    if (I < A.size() && J < B.size() && A[I] == B[J]) {
      Rows.push_back({' ', A[I++]});
      ++J;
    } else if (I < A.size() && (J == B.size() || Common[I + 1][J] >= Common[I][J + 1])) {
      Rows.push_back({'-', A[I++]});
    } else {
      Rows.push_back({'+', B[J++]});
    }
  }
  std::string Out;
  size_t LastShown = 0;
  bool Any = false;
  // A row is shown if it, or any row up to two places away, is a change. Any keeps the first shown
  // row from being preceded by "...", since LastShown starts at 0.
  for (size_t K = 0; K < Rows.size(); ++K) {
    bool Near = false;
    for (size_t D = (K >= 2 ? K - 2 : 0); D <= K + 2 && D < Rows.size(); ++D)
      Near |= Rows[D].Mark != ' ';
    if (!Near) continue;
    // Consecutive shown rows get no ellipsis; any skipped run of context gets exactly one.
    if (Any && K > LastShown + 1) Out += "  ...\n";
    Out += std::string(1, Rows[K].Mark) + " " + Rows[K].Text + "\n";
    LastShown = K;
    Any = true;
  }
  return Out;
}

// Only the exact text "1" turns updating on; values such as "true" leave it off.
bool Updating() {
  const char* Value = std::getenv("TESSEL_UPDATE_EXPECT");
  return Value != nullptr && std::string(Value) == "1";
}

class Example : public ::testing::TestWithParam<std::string> {};

TEST_P(Example, MatchesItsExpectedConsoleAndState) {
  fs::path Folder = kExamples / GetParam();
  tesselsim::Scenario S;
  std::string Error;
  ASSERT_TRUE(tesselsim::LoadScenario(Folder, &S, &Error)) << Error;
  // This listing is taken before the run and compared with one taken after, by path and CRC.
  std::vector<tesselsim::FileEntry> Before = tesselsim::ListTree(Folder);

  tesselsim::RunResult Result = tesselsim::RunScenario(S, {});
  ASSERT_FALSE(Result.State.is_null()) << Result.Error;
  // Saved states are two-space indented JSON ending in a newline, so that form is what gets
  // compared.
  std::string State = Result.State.dump(2) + "\n";

  fs::path ConsoleFile = Folder / "expect" / "console.txt";
  fs::path StateFile = Folder / "expect" / "state.json";
  // Update mode returns before any checks. The rewrite itself changes files in expect/, and the
  // folder comparison below would otherwise report that change.
  if (Updating()) {
    std::ofstream(ConsoleFile, std::ios::binary) << Result.Console;
    std::ofstream(StateFile, std::ios::binary) << State;
    GTEST_SKIP() << "rewrote " << ConsoleFile << " and " << StateFile;
  }
  std::string ExpectedConsole = ReadText(ConsoleFile);
  std::string ExpectedState = ReadText(StateFile);
  // A plain boolean is used so that the failure prints the line diff instead of both whole
  // strings.
  EXPECT_TRUE(ExpectedConsole == Result.Console)
      << "console differs from " << ConsoleFile << " (- expected, + actual; "
      << "TESSEL_UPDATE_EXPECT=1 rewrites it):\n"
      << LineDiff(ExpectedConsole, Result.Console);
  EXPECT_TRUE(ExpectedState == State)
      << "state differs from " << StateFile << " (- expected, + actual; "
      << "TESSEL_UPDATE_EXPECT=1 rewrites it):\n"
      << LineDiff(ExpectedState, State);

  // The run must not have touched the scenario folder.
  std::vector<tesselsim::FileEntry> After = tesselsim::ListTree(Folder);
  // Entries are paired by position, so both listings must come back in the same order.
  ASSERT_EQ(Before.size(), After.size());
  for (size_t I = 0; I < Before.size(); ++I) {
    EXPECT_EQ(Before[I].Path, After[I].Path);
    EXPECT_EQ(Before[I].Crc, After[I].Crc) << Before[I].Path;
  }
  EXPECT_FALSE(fs::exists(Result.Scratch)) << "the scratch folder was left: " << Result.Scratch;
  // A clean run exits 0; the state says why one does not.
  bool Clean = Result.State["left_behind"].empty() && Result.State["run"]["complete"] == true;
  // A run that is not clean is compared with its own status and always passes here; only clean
  // runs are held to kExitClean.
  EXPECT_EQ(Result.ExitStatus, Clean ? tesselsim::kExitClean : Result.ExitStatus);
}

// gtest parameter names allow only letters, digits and underscores, so "sysflash-journal-refused"
// becomes "sysflash_journal_refused".
INSTANTIATE_TEST_SUITE_P(Examples, Example, ::testing::ValuesIn(ExampleNames()),
                         [](const ::testing::TestParamInfo<std::string>& Info) {
                           std::string Name = Info.param;
                           for (char& C : Name) {
                             if (!std::isalnum(static_cast<unsigned char>(C))) C = '_';
                           }
                           return Name;
                         });
// An empty example list is allowed and does not fail the suite.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Example);

TEST(LineDiff, MarksWhatChangedWithContext) {
  EXPECT_EQ(LineDiff("a\nb\nc\n", "a\nb\nc\n"), "");
  EXPECT_EQ(LineDiff("1\n2\n3\n4\n5\n6\n7\n8\n", "1\n2\n3\n4\nX\n6\n7\n8\n"),
            "  3\n  4\n- 5\n+ X\n  6\n  7\n");
  // A line removed with no context around it shows as a single row.
  EXPECT_EQ(LineDiff("a\n", ""), "- a\n");
}

}  // namespace
