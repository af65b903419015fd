// The simulated shell: command lines, substitution, variables, lasterror and
// scripts.
#include <cstring>

#include "shell_test_fixture.h"
#include "sim/shell_impl.h"

namespace {

std::string Utf8(const std::u16string& Text) {
  std::string Out;
  for (char16_t C : Text) Out.push_back(C < 0x80 ? char(C) : '?');
  return Out;
}

// ---- Words and substitution ------------------------------------------------

// Words as the shell splits a line: blanks separate, quotes group and go,
// '^' takes the next character. One vector serves every line, as the shell
// reuses it, so words left from a longer line must not show through.
TEST(ShellWordsTest, SplitsQuotesAndEscapesIntoAReusedVector) {
  constexpr UINT32 kQuoted = ARG_IS_QUOTED;
  constexpr UINT32 kPartly = ARG_PARTIALLY_QUOTED;
  constexpr UINT32 kFirstHalf = ARG_PARTIALLY_QUOTED | ARG_FIRST_HALF_QUOTED;
  constexpr UINT32 kEscaped = ARG_FIRST_CHAR_IS_ESC;
  struct Case {
    const char16_t* Line;
    std::vector<std::pair<std::u16string, UINT32>> Words;
  } Cases[] = {
      {u"  copy-a-long-name.efi\tfs0:\\x  -q ",
       {{u"copy-a-long-name.efi", 0}, {u"fs0:\\x", 0}, {u"-q", 0}}},
      {u"echo \"two words\" a\"b c\"d \"x\"y",
       {{u"echo", 0}, {u"two words", kQuoted}, {u"ab cd", kPartly}, {u"xy", kFirstHalf}}},
      {u"^\"quoted^\" a^ b ^", {{u"\"quoted\"", kEscaped}, {u"a b", 0}, {u"^", 0}}},
      {u"\"\" \"^\"\"", {{u"", kQuoted}, {u"\"", kQuoted}}},
      {u"\"open quote to the end", {{u"open quote to the end", kQuoted}}},
      {u"x", {{u"x", 0}}},
      {u" \t ", {}},
  };
  std::vector<sim::Word> Words;
  for (const Case& C : Cases) {
    SCOPED_TRACE(Utf8(C.Line));
    sim::SplitWords(C.Line, &Words);
    std::vector<std::pair<std::u16string, UINT32>> Got;
    for (const sim::Word& W : Words) Got.emplace_back(W.Text, W.Attributes);
    EXPECT_EQ(Got, C.Words);
    EXPECT_EQ(sim::SplitWords(C.Line).size(), C.Words.size());
  }
}

struct EchoCase {
  const char* Line;
  const char* Printed;
};

class ShellEchoTest : public ShellTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(ShellEchoTest, PrintsTheLineAfterSubstitution) {
  ASSERT_EQ(Shell().SetVariable(u"who", u"world"), EFI_SUCCESS);
  ASSERT_EQ(Shell().SetVariable(u"Path1", u"fs0:\\a b", true), EFI_SUCCESS);
  EFI_STATUS Status;
  EXPECT_EQ(Run(GetParam().Line, &Status), GetParam().Printed);
  EXPECT_EQ(Status, EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ShellEchoTest,
    ::testing::Values(EchoCase{"echo hello world", "hello world\r\n"},
                      EchoCase{"echo   spaced    out  ", "spaced out\r\n"},
                      EchoCase{"echo \"two  blanks\" kept", "two  blanks kept\r\n"},
                      EchoCase{"echo hello %who%", "hello world\r\n"},
                      EchoCase{"echo [%WHO%]-%who%", "[]-world\r\n"},  // names are case-sensitive
                      EchoCase{"echo [%Path1%]",
                               "[fs0:\\a b]\r\n"},                  // value split into words again
                      EchoCase{"echo [%nosuch%]", "[]\r\n"},        // unknown: empty
                      EchoCase{"echo 100% sure", "100% sure\r\n"},  // lone percent stays
                      EchoCase{"echo ^%who^% ^\"q^\"", "%who% \"q\"\r\n"},  // escapes
                      EchoCase{"echo kept # dropped", "kept\r\n"},
                      EchoCase{"echo %lasterror%", "0x0\r\n"}, EchoCase{"@echo quiet", "quiet\r\n"},
                      EchoCase{"ECHO Upper", "Upper\r\n"}, EchoCase{"echo", "Echo is on.\r\n"},
                      EchoCase{"echo trailing^", "trailing^\r\n"},
                      EchoCase{"echo %% %a b% %", "%% %a b% %\r\n"}, EchoCase{"echo \"\"", "\r\n"},
                      // Words that are no flags, as the UEFI Shell 2.2 printed them.
                      EchoCase{"echo a -5 b", "a -5 b\r\n"}, EchoCase{"echo a/u b", "a/u b\r\n"},
                      EchoCase{"echo +5 -12 -0x1F -0x", "+5 -12 -0x1F -0x\r\n"},
                      EchoCase{"echo -9999999999999999999999", "-9999999999999999999999\r\n"},
                      EchoCase{"echo \"a /u b\"", "a /u b\r\n"}, EchoCase{"echo a -on", ""},
                      EchoCase{"   ", ""}, EchoCase{"# only a comment", ""}));

// A word starting with '-', '/' or '+' is a flag of echo, as the UEFI Shell
// 2.2 in OVMF printed it: any but -on/-off is refused, nothing is echoed.
TEST_F(ShellTest, EchoRefusesUnknownFlagsAnywhere) {
  // A signed number is a word; "-1]", "-abc" (hex without "0x") and a
  // number after '/' are flags.
  for (const char* Flag :
       {"/u", "-", "+x", "/ON", "-1]", "+1]", "-abc", "-1a", "-1.5", "-0xg", "/5", "--"}) {
    SCOPED_TRACE(Flag);
    EFI_STATUS Status;
    EXPECT_EQ(Run(std::string("echo a ") + Flag + " b", &Status),
              std::string("echo: Unknown flag - '") + Flag + "'\r\n");
    EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
  }
}

TEST_F(ShellTest, UnknownCommandIsNotFoundWithTheShellsMessage) {
  EFI_STATUS Status;
  EXPECT_EQ(Run("frobnicate now", &Status),
            "'frobnicate' is not recognized as an internal or external command, operable program, "
            "or script file.\r\n");
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  // Built-in results are kept without the error bit, as SHELL_STATUS values.
  EXPECT_EQ(Shell().LastError(), 0xEu);
  EXPECT_EQ(Run("echo %lasterror%"), "0xE\r\n");
  EXPECT_EQ(Shell().LastError(), 0xEu);
}

// echo and set leave lasterror as it was, failing or not; every other
// command sets it.
TEST_F(ShellTest, EchoAndSetLeaveLasterrorAlone) {
  Run("frobnicate");
  for (const char* Line : {"echo hello", "echo", "set -v a 1", "set a", "set nosuch",
                           "set -d nosuch", "set -v a two words", "set -d a"}) {
    Run(Line);
    EXPECT_EQ(Shell().LastError(), 0xEu) << Line;
  }
  EFI_STATUS Status;
  Run("map -x", &Status);
  EXPECT_EQ(Shell().LastError(), 0x2u);
  // A line whose quote is not closed runs nothing and changes nothing; '#'
  // starts a comment inside quotes too, which leaves the quote open.
  EXPECT_EQ(Run("echo \"a # b\"", &Status), "");
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Shell().LastError(), 0x2u);
  Run("type nosuch:\\x");
  EXPECT_EQ(Run("ls \"unclosed"), "");
  EXPECT_EQ(Shell().LastError(), 0xEu);
}

TEST_F(ShellTest, VeryLongLineAndValue) {
  // Compared without printing: a failure would flood the log.
  std::string Long(100000, 'x');
  EXPECT_TRUE(Run("echo " + Long) == Long + "\r\n");
  std::string Value(10000, 'v');
  EXPECT_EQ(Run("set -v big " + Value), "");
  EXPECT_TRUE(Run("echo %big%%big%") == Value + Value + "\r\n");
  // More than a variable may hold (32 KiB of name and data).
  EFI_STATUS Status;
  EXPECT_EQ(Run("set -v huge " + Long, &Status), "set: Cannot set 'huge' - Out of Resources\r\n");
  EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
}

TEST_F(ShellTest, ALineEndsAtItsFirstNul) {
  // Command lines are CHAR16 texts: what follows a NUL is never seen, so a
  // folder named with a NUL in it cannot be made.
  using namespace std::string_literals;
  EXPECT_EQ(Run("echo a\0b"s), "a\r\n");
  EXPECT_EQ(Script("echo c\0d\necho e\n"s), "Shell> echo c\r\nc\r\nShell> echo e\r\ne\r\n");
}

TEST_F(ShellTest, CommandLogKeepsEveryLineAsGivenNestedOnesToo) {
  Shell().ClearCommandLog();
  Shell().Execute(std::string("echo %lasterror%"));
  Shell().RunScript("@echo -off\n# note\nset -v x 1\necho %x%\n");
  std::vector<std::u16string> Expected = {u"echo %lasterror%", u"echo -off", u"set -v x 1",
                                          u"echo %x%"};
  EXPECT_EQ(Shell().CommandLog(), Expected);
}

// ---- Variables ---------------------------------------------------------------

TEST_F(ShellTest, SetKeepsNonVolatileAndVolatileVariablesAsUefiVariables) {
  EXPECT_EQ(Run("set name \"value with blanks\""), "");
  EXPECT_EQ(Run("set -v temp 42"), "");
  auto Nv = Sim.Variables().Find(u"name", sim::kShellVariableGuid);
  ASSERT_TRUE(Nv.has_value());
  EXPECT_EQ(Nv->Attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  auto V = Sim.Variables().Find(u"temp", sim::kShellVariableGuid);
  ASSERT_TRUE(V.has_value());
  EXPECT_EQ(V->Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(Shell().GetVariable(u"name"), u"value with blanks");
  EXPECT_EQ(Run("set"), "    name = value with blanks\r\n    temp = 42\r\n");
  EXPECT_EQ(Run("set temp"), "    temp = 42\r\n");

  // Setting again in another kind replaces the variable.
  EXPECT_EQ(Run("set -v name other"), "");
  EXPECT_EQ(Sim.Variables().Find(u"name", sim::kShellVariableGuid)->Attributes,
            EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(Run("set"), "    name = other\r\n    temp = 42\r\n");
  // Several words need quotes.
  EFI_STATUS Status;
  EXPECT_EQ(Run("set name two words", &Status), "set: Too many arguments.\r\n");
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
}

// Names are case-sensitive: one name in two cases is two variables.
TEST_F(ShellTest, VariableNamesAreCaseSensitive) {
  Run("set bond_status up");
  Run("set BOND_STATUS down");
  EXPECT_EQ(Run("echo [%bond_status%] [%BOND_STATUS%] [%Bond_Status%]"), "[up] [down] []\r\n");
  EXPECT_EQ(Run("set -d BOND_STATUS"), "");
  EXPECT_EQ(Shell().GetVariable(u"bond_status"), u"up");
  EXPECT_FALSE(Shell().GetVariable(u"BOND_STATUS").has_value());
  EXPECT_EQ(Run("set Bond_Status"), "set: Environment Variable 'Bond_Status' not defined.\r\n");
}

TEST_F(ShellTest, VolatileVariablesDoNotSurviveAReset) {
  Run("set keep yes");
  Run("set -v lose yes");
  EFI_STATUS Status;
  EXPECT_EQ(Script("@echo -off\nreset\necho not reached\n", &Status),
            "Reset with <null string> (0 bytes)\r\n");
  EXPECT_EQ(Status, EFI_SUCCESS);
  ASSERT_TRUE(Shell().ResetRequest().has_value());
  EXPECT_EQ(*Shell().ResetRequest(), sim::ResetKind::Cold);
  EXPECT_EQ(Shell().GetVariable(u"keep"), u"yes");
  EXPECT_FALSE(Shell().GetVariable(u"lose").has_value());
}

struct SetErrorCase {
  const char* Line;
  EFI_STATUS Status;
  const char* Printed;
};

class ShellSetErrorTest : public ShellTest, public ::testing::WithParamInterface<SetErrorCase> {};

TEST_P(ShellSetErrorTest, RefusesWithStatusAndMessage) {
  Run("set present 1");
  EFI_STATUS Status;
  EXPECT_EQ(Run(GetParam().Line, &Status), GetParam().Printed);
  EXPECT_EQ(Status, GetParam().Status);
  EXPECT_EQ(Shell().GetVariable(u"present"), u"1");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ShellSetErrorTest,
    ::testing::Values(
        SetErrorCase{"set -d missing", EFI_INVALID_PARAMETER,
                     "set: Environment Variable 'missing' could not be deleted.\r\n"},
        SetErrorCase{"set missing", EFI_NOT_FOUND,
                     "set: Environment Variable 'missing' not defined.\r\n"},
        SetErrorCase{"set -d", EFI_INVALID_PARAMETER, "set: Too few arguments\r\n"},
        SetErrorCase{"set -d a b", EFI_INVALID_PARAMETER, "set: Too many arguments\r\n"},
        SetErrorCase{"set -x a b", EFI_INVALID_PARAMETER, "set: Unknown flag - '-x'\r\n"},
        SetErrorCase{"set lasterror 5", EFI_ACCESS_DENIED,
                     "set: Cannot set 'lasterror' - Access Denied\r\n"},
        SetErrorCase{"set \"a%b\" 5", EFI_INVALID_PARAMETER,
                     "set: Cannot set 'a%b' - Invalid Parameter\r\n"},
        // An empty value deletes: a missing variable cannot be set so.
        SetErrorCase{"set -v missing \"\"", EFI_NOT_FOUND, "set: Unable to set missing\r\n"}));

// Names may hold blanks, as in the UEFI Shell 2.2: set, %name% and set -d
// take them; an unknown name with a blank stays as written.
TEST_F(ShellTest, VariableNamesWithBlanks) {
  EXPECT_EQ(Run("set -v \"my var\" \"spaced name\""), "");
  EXPECT_EQ(Run("echo [%my var%] [%nothere%]"), "[spaced name] []\r\n");
  EXPECT_EQ(Run("set -v \"my var\""), "  my var = spaced name\r\n");
  EXPECT_EQ(Run("set -v \"my var\" \"\""), "");
  EXPECT_FALSE(Shell().GetVariable(u"my var").has_value());
  Run("set \"my var\" again");
  EXPECT_EQ(Run("set -d \"my var\""), "");
  EXPECT_EQ(Run("echo [%my var%] 50% and 60%"), "[%my var%] 50% and 60%\r\n");
}

TEST_F(ShellTest, SetDeleteRemovesTheVariable) {
  Run("set gone 1");
  EFI_STATUS Status;
  EXPECT_EQ(Run("set -d gone", &Status), "");
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_FALSE(Shell().GetVariable(u"gone").has_value());
}

TEST_F(ShellTest, AFullVariableStoreIsReported) {
  Sim.Variables().FailNextSet(EFI_OUT_OF_RESOURCES);
  EFI_STATUS Status;
  EXPECT_EQ(Run("set big 1", &Status), "set: Cannot set 'big' - Out of Resources\r\n");
  EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Shell().LastError(), 0u);  // set leaves lasterror alone
}

// ---- Scripts -------------------------------------------------------------------

struct ScriptCase {
  const char* Name;
  const char* Text;
  const char* Printed;
  EFI_STATUS Status;
};

class ShellScriptTest : public ShellTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ShellScriptTest, RunsLineByLine) {
  EFI_STATUS Status;
  EXPECT_EQ(Script(GetParam().Text, &Status), GetParam().Printed);
  EXPECT_EQ(Status, GetParam().Status);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ShellScriptTest,
    ::testing::Values(
        ScriptCase{"EchoesLinesWithThePrompt", "echo one\r\n@echo two\r\n# note\r\n",
                   "Shell> echo one\r\none\r\ntwo\r\n", EFI_SUCCESS},
        ScriptCase{"EchoOffHidesLaterLines", "echo -off\necho a\necho -on\necho b\n",
                   "Shell> echo -off\r\na\r\nShell> echo b\r\nb\r\n", EFI_SUCCESS},
        ScriptCase{"RunsOnAfterAFailure", "@echo -off\nnosuch\necho after %lasterror%\n",
                   "'nosuch' is not recognized as an internal or external command, operable "
                   "program, or script file.\r\nafter 0xE\r\n",
                   EFI_SUCCESS},
        ScriptCase{"ReturnsTheLastCommandsStatus", "@echo -off\necho a\nset -d nosuch\n",
                   "a\r\nset: Environment Variable 'nosuch' could not be deleted.\r\n",
                   EFI_INVALID_PARAMETER},
        ScriptCase{"StopsAtExit", "@echo -off\necho a\nexit 3\necho b\n", "a\r\n", 3},
        ScriptCase{"ExitWithoutCode", "@echo -off\nexit\necho b\n", "", EFI_SUCCESS},
        ScriptCase{"ChecksLasterror",
                   "@echo -off\nmkdir\nif not %lasterror% == 0x0 then\n  echo failed "
                   "%lasterror%\n  exit 1\nendif\necho fine\n",
                   "mkdir: Too few arguments\r\nfailed 0x2\r\n", 1},
        // The echoed line: comment gone, arguments in, indentation kept; if
        // and endif lines echoed, the lines of a branch not taken not.
        // An if not taken goes on after its else or past its endif, neither
        // echoed; a branch that ran echoes the else ending it and the endif.
        ScriptCase{"EchoedLines",
                   "if a == b then\n  echo no\nendif\nif a == a then\n  echo yes\nelse\n  echo "
                   "no\nendif\nif a == b then\n  echo no\nelse\n  echo other\nendif\n  echo last "
                   "# comment\n",
                   "Shell> if a == b then\r\nShell> if a == a then\r\nShell>   echo yes\r\nyes\r\n"
                   "Shell> else\r\nShell> endif\r\nShell> if a == b then\r\nShell>   echo "
                   "other\r\nother\r\nShell> endif\r\nShell>   echo last \r\nlast\r\n",
                   EFI_SUCCESS},
        ScriptCase{"IfElse",
                   "@echo -off\nset -v a x\nif %a% == y then\necho yes\nelse\necho no\nendif\n"
                   "if /i %a% == X then\necho same\nendif\n",
                   "no\r\nsame\r\n", EFI_SUCCESS},
        ScriptCase{"NestedIfInASkippedBranch",
                   "@echo -off\nif a == b then\nif c == c then\necho inner\nendif\necho "
                   "skipped\nelse\necho taken\nendif\n",
                   "taken\r\n", EFI_SUCCESS},
        ScriptCase{"Goto", "@echo -off\ngoto skip\necho skipped\n:skip\necho landed\n",
                   "landed\r\n", EFI_SUCCESS},
        ScriptCase{"GotoUnknownLabelStops", "@echo -off\ngoto nowhere\necho after\n",
                   "No matching ':nowhere' for 'Goto' statement found. Line: 2\r\n"
                   "Script Error Status: Aborted (line number 2)\r\n",
                   EFI_ABORTED},
        ScriptCase{"BadIfStops", "@echo -off\nif a b then\necho after\n",
                   "if: Invalid argument - 'if a b then'\r\n"
                   "Script Error Status: Aborted (line number 2)\r\n",
                   EFI_ABORTED},
        // "/i" comes before "not"; after it, the UEFI Shell 2.2 takes "/i" for
        // a value and ends the script. Its status stays the last command's.
        ScriptCase{"NotBeforeSlashIEndsTheScript",
                   "@echo -off\nset -d nosuch\nif not /i a == B then\necho in\nendif\necho after\n",
                   "set: Environment Variable 'nosuch' could not be deleted.\r\nSyntax after "
                   "==\r\nBinary operator not found first in 'a'\r\nScript Error Status: "
                   "Aborted (line number 3)\r\n",
                   EFI_INVALID_PARAMETER},
        ScriptCase{"NotBeforeSlashIExistEndsTheScript",
                   "@echo -off\nif not /i exist x then\nendif\necho after\n",
                   "Binary operator not found first in 'exist'\r\nScript Error Status: Aborted "
                   "(line number 2)\r\n",
                   EFI_SUCCESS},
        // A goto into the then-branch of an if that did not run: that
        // branch's else goes on past its endif, as in the UEFI Shell 2.2.
        ScriptCase{"GotoIntoAThenBranchSkipsItsElse",
                   "goto in\nif a == b then\n:in\n  echo in\nelse\n  echo else\nendif\n"
                   "goto deeper\nif a == a then\n  if a == b then\n:deeper\n  else\n    echo "
                   "else2\n  endif\n  echo tail\nelse\n  echo else3\nendif\n",
                   "Shell> goto in\r\nShell>   echo in\r\nin\r\nShell> else\r\nShell> "
                   "endif\r\nShell> goto deeper\r\nShell>   else\r\nShell>   endif\r\n"
                   "Shell>   echo tail\r\ntail\r\nShell> else\r\nShell> endif\r\n",
                   EFI_SUCCESS},
        ScriptCase{"UnknownVolumeStops", "@echo -off\nfs9:\necho after\n",
                   "'fs9:' is not a valid mapping.\r\n", EFI_INVALID_PARAMETER},
        ScriptCase{"ByteOrderMarkAndNoFinalNewline", "\xEF\xBB\xBF@echo bom", "bom\r\n",
                   EFI_SUCCESS}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// "if A == B" as the UEFI Shell 2.2 in OVMF answered it: numbers (decimal,
// "0x" hex, other hex digits, a leading '-') by value, other texts case and
// all unless "/i".
struct IfCase {
  const char* Condition;
  bool Taken;
};

class ShellIfTest : public ShellTest, public ::testing::WithParamInterface<IfCase> {};

TEST_P(ShellIfTest, ComparesAsTheShellDoes) {
  EXPECT_EQ(Script(std::string("@echo -off\nif ") + GetParam().Condition +
                   " then\necho T\nelse\necho F\nendif\n"),
            GetParam().Taken ? "T\r\n" : "F\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, ShellIfTest,
    ::testing::Values(
        IfCase{"0x0 == 0", true}, IfCase{"0xE == 14", true}, IfCase{"05 == 5", true},
        IfCase{"0X10 == 16", true}, IfCase{"10 == 0x10", false}, IfCase{"abc == 0xABC", true},
        IfCase{"abc == 2748", true}, IfCase{"1a == 26", true}, IfCase{"abc == Abc", true},
        IfCase{"0x == 0", true}, IfCase{"00 == 0", true}, IfCase{"-1 == -1", true},
        IfCase{"-a == -10", true}, IfCase{"-1 == 0xFFFFFFFFFFFFFFFF", true},
        IfCase{"18446744073709551615 == -1", true}, IfCase{"5 == -5", false},
        IfCase{"-0 == 0", true}, IfCase{"\"0\" == 0", true},
        // Beyond 64 bits, or not a number at all: the texts.
        IfCase{"ffffffffffffffffff == -1", false}, IfCase{"0x10000000000000000 == 0", false},
        IfCase{"- == 0", false}, IfCase{"--1 == 1", false}, IfCase{"+5 == 5", false},
        IfCase{"0xg == 0xG", false}, IfCase{"g == G", false}, IfCase{"x1 == X1", false},
        IfCase{"done == DONE", false}, IfCase{"\"\" == 0", false}, IfCase{"x == x", true},
        IfCase{"\"a b\" == \"a b\"", true}, IfCase{"/i done == DONE", true},
        IfCase{"/i g == G", true}, IfCase{"/i 0x0 == 0", true}, IfCase{"not 0x0 == 0", false},
        IfCase{"/i not a == B", true}, IfCase{"/i not a == A", false},
        IfCase{"%lasterror% == 0", true}));

TEST_F(ShellTest, ScriptFromAHostFileGetsItsNameAsArgumentZero) {
  HostPut("host.nsh", "@echo -off\r\necho %0\r\n");
  Sim.Console().Out().ClearTranscript();
  EXPECT_EQ(Shell().RunScriptFile((Scratch / "host.nsh").string()), EFI_SUCCESS);
  EXPECT_EQ(Sim.Console().OutUtf8(), "host.nsh\r\n");
  EXPECT_EQ(Shell().RunScriptFile((Scratch / "missing.nsh").string()), EFI_NOT_FOUND);
}

TEST_F(ShellTest, ScriptOnAVolumeRunsWithArgumentsAndExitSlashBReturnsToTheCaller) {
  AddFolder("DISK", "disk");
  HostPut("disk/inner.nsh", "@echo -off\r\necho inner %1 %2\r\nexit /b 7\r\necho not here\r\n");
  EFI_STATUS Status;
  EXPECT_EQ(Script("@echo -off\nfs0:\ninner.nsh one \"two 2\"\necho back %lasterror%\n", &Status),
            "inner one two 2\r\nback 0x7\r\n");
  EXPECT_EQ(Status, EFI_SUCCESS);
  // Without /b the exit ends the calling script as well.
  HostPut("disk/stop.nsh", "exit 2\r\n");
  EXPECT_EQ(Script("@echo -off\nfs0:\\stop\necho not here\n", &Status), "");
  EXPECT_EQ(Status, 2u);
}

TEST_F(ShellTest, ResetShutdownEndsTheScriptAndCallsTheHandler) {
  std::vector<sim::ResetKind> Seen;
  Shell().SetResetHandler([&Seen](sim::ResetKind Kind) { Seen.push_back(Kind); });
  Run("set -v stays 1");
  EXPECT_EQ(Script("@echo -off\necho before\nreset -s\necho after\n"),
            "before\r\nReset with <null string> (0 bytes)\r\n");
  EXPECT_EQ(Seen, std::vector<sim::ResetKind>{sim::ResetKind::Shutdown});
  EXPECT_EQ(Shell().ResetRequest(), sim::ResetKind::Shutdown);
  // A shutdown ends the machine; it does not simulate the reset itself.
  EXPECT_EQ(Shell().GetVariable(u"stays"), u"1");
  Shell().ClearResetRequest();
  Run("reset -w");
  EXPECT_EQ(Shell().ResetRequest(), sim::ResetKind::Warm);
  EXPECT_FALSE(Shell().GetVariable(u"stays").has_value());
}

TEST_F(ShellTest, ScriptsNestedTooDeeplyAreRefused) {
  AddFolder("DISK", "disk");
  HostPut("disk/self.nsh", "@self.nsh\r\n");
  EFI_STATUS Status;
  std::string Printed = Script("@fs0:\n@self.nsh\n@echo -off\necho %lasterror%\n", &Status);
  EXPECT_NE(Printed.find("nested too deeply"), std::string::npos) << Printed;
  // The refused call's status is what every caller's "lasterror" shows.
  EXPECT_EQ(Printed.substr(Printed.size() - 6), "0x15\r\n");
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Shell().LastError(), EFI_ABORTED & ~kMaxBit);
}

TEST_F(ShellTest, TheCommandLimitEndsALoopAndRefusesEveryLaterLine) {
  // Each loop turns: "echo" and "goto" (the label line is no command).
  Shell().SetCommandLimit(7);
  EFI_STATUS Status;
  std::string Printed = Script(":top\n@echo turn\ngoto top\n", &Status);
  EXPECT_TRUE(Shell().CommandLimitReached());
  EXPECT_EQ(Shell().CommandLog().size(), 7u);
  // The refused eighth line ("goto top") is not echoed either.
  EXPECT_EQ(Printed,
            "turn\r\nShell> goto top\r\nturn\r\nShell> goto top\r\nturn\r\nShell> goto "
            "top\r\nturn\r\n");
  // A tool's command line, or the next script, is refused unrun.
  EXPECT_EQ(Run("echo late", &Status), "");
  EXPECT_EQ(Status, EFI_ABORTED);
  EXPECT_EQ(Shell().CommandLog().size(), 7u);

  Shell().SetCommandLimit(0);  // no limit
  EXPECT_FALSE(Shell().CommandLimitReached());
  EXPECT_EQ(Run("echo again"), "again\r\n");
}

TEST_F(ShellTest, VariablesListedByTheHostApi) {
  Run("set a 1");
  Run("set -v b 2");
  std::vector<std::string> Seen;
  for (const auto& V : Shell().Variables()) {
    Seen.push_back(Utf8(V.Name) + "=" + Utf8(V.Value) + (V.Volatile ? " v" : ""));
  }
  EXPECT_EQ(Seen, (std::vector<std::string>{"a=1", "b=2 v"}));
  EXPECT_EQ(Shell().GetVariable(u"lasterror"), u"0x0");
  EXPECT_EQ(Shell().SetVariable(u"b", u""), EFI_SUCCESS);  // empty deletes
  EXPECT_FALSE(Shell().GetVariable(u"b").has_value());
}

}  // namespace
