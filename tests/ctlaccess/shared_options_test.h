// The command lines both update tools answer alike: their shared options
// "/u", "/r" and "/q" through the shared option parsing. Each tool's test
// program includes this header once and defines kToolParser (its own
// parser) and kToolOptionCases, the rows where the tools differ ("/s" is
// sysflash's alone), which run in the suite Options; the shared rows run in
// the suite Shared.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/sysflash/updateflow/updateflow.h"
#include "tests/ctlaccess/package_fixture.h"

namespace ctltest {

struct OptionCase {
  const char* Name;
  std::vector<std::u16string> Args;  // after the program name
  EFI_STATUS Expected;
  bool Update, Force, Post, Skip;
};

inline const OptionCase kSharedOptionCases[] = {
    {"Update", {u"/u", u"doc.xml"}, EFI_SUCCESS, true, false, false, false},
    {"UpperCase", {u"/U", u"doc.xml"}, EFI_SUCCESS, true, false, false, false},
    {"Force", {u"/r", u"doc.xml"}, EFI_SUCCESS, true, true, false, false},
    {"PostUpdate", {u"/q", u"doc.xml"}, EFI_SUCCESS, false, false, true, false},
    {"PostUpdateWithAnExtraArgument",
     {u"/q", u"doc.xml", u"x"},
     EFI_SUCCESS,
     false,
     false,
     true,
     false},
    {"BothUpdateAndPost", {u"/u", u"doc.xml", u"/q"}, EFI_SUCCESS, true, false, true, false},
    {"Repeated", {u"/u", u"doc.xml", u"/u"}, EFI_INVALID_PARAMETER, true, false, false, false},
    {"UpdateThenForce", {u"/u", u"doc.xml", u"/r"}, EFI_SUCCESS, true, true, false, false},
    {"ForceThenUpdate",
     {u"/r", u"doc.xml", u"/u"},
     EFI_INVALID_PARAMETER,
     true,
     true,
     false,
     false},
    {"DashIsNoOption", {u"-u", u"doc.xml"}, EFI_SUCCESS, false, false, false, false},
    {"OnlyTwoCharactersCount", {u"/uXYZ", u"doc.xml"}, EFI_SUCCESS, true, false, false, false},
    {"OnlyTwoCharactersCountForPostUpdate",
     {u"/qXYZ", u"doc.xml", u"x"},
     EFI_SUCCESS,
     false,
     false,
     true,
     false},
    {"UnknownLetter", {u"/x", u"doc.xml"}, EFI_SUCCESS, false, false, false, false},
    {"SlashAlone", {u"/", u"u"}, EFI_SUCCESS, false, false, false, false},
    {"EmptyArguments", {u"", u""}, EFI_SUCCESS, false, false, false, false},
    // U+0175's low byte is 'u': still no option.
    {"WideLetter", {u"/\u0175", u"doc.xml"}, EFI_SUCCESS, false, false, false, false},
};

// A tool's parser, the options it sets and the call that clears them.
struct OptionParser {
  const char16_t* Program;
  EFI_STATUS (*Parse)(int Argc, CHAR16** Argv);
  const updateflow::OptionFlags* Flags;
  VOID (*Reset)();
};

// Each tool's test program defines these two: its parser and its own rows.
extern const OptionParser kToolParser;
extern const std::vector<OptionCase> kToolOptionCases;

// The test name of a row.
inline std::string OptionCaseName(const ::testing::TestParamInfo<OptionCase>& Info) {
  return Info.param.Name;
}

class OptionParseTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionParseTest, SetsFlagsAndResult) {
  const OptionCase& C = GetParam();
  const OptionParser& Tool = kToolParser;
  ArgVector Args(Tool.Program, C.Args);
  Tool.Reset();
  EXPECT_EQ(Tool.Parse(Args.Argc(), Args.Argv()), C.Expected);
  EXPECT_EQ(bool(Tool.Flags->Update), C.Update);
  EXPECT_EQ(bool(Tool.Flags->Force), C.Force);
  EXPECT_EQ(bool(Tool.Flags->PostUpdate), C.Post);
  EXPECT_EQ(bool(Tool.Flags->SkipDepCheck), C.Skip);
  Tool.Reset();
}

INSTANTIATE_TEST_SUITE_P(Shared, OptionParseTest, ::testing::ValuesIn(kSharedOptionCases),
                         OptionCaseName);
INSTANTIATE_TEST_SUITE_P(Options, OptionParseTest, ::testing::ValuesIn(kToolOptionCases),
                         OptionCaseName);

// WRAPPER_ERROR as a tool's int exit, as the shell sees it.
inline constexpr EFI_STATUS kFailedExit = 0xFFFFFFFFB0000001ull;

// The command lines both tools, started by the shell, refuse or pass on
// alike (after the program name Program), with what they print and the
// exit status the shell sees.
inline std::vector<ShellRun> SharedShellRuns(const std::string& Program) {
  struct Row {
    const char* Arguments;
    const char* Printed;
  };
  static constexpr Row kRows[] = {
      {" /u", "Invalid Arguments!!!! \n"},
      {"", "\nInvalid Arguments!!!! \n"},
      {" /q", "\nInvalid Arguments!!!! \n"},
      {" -u doc.xml", "\nInvalid Arguments!!!! \n"},
      {" /s doc.xml", "\nInvalid Arguments!!!! \n"},
      {" /u doc.xml /u", "Error in parsing command line \n"},
      {" /r doc.xml /u", "Error in parsing command line \n"},
      {" /u doc.xml /s", "Error in parsing the InputXmlFile \n"},
      // "/s" stands where the path is: the document does not load.
      {" /u /s doc.xml", "Error in parsing the InputXmlFile \n"},
  };
  std::vector<ShellRun> Runs;
  for (const Row& R : kRows) Runs.push_back({Program + R.Arguments, R.Printed, kFailedExit});
  return Runs;
}

// A run of either tool on an image CheckImage rejects: without "/r" the
// update ends with EFI_ABORTED, which the shell sees as 0x15; with "/r" the
// image is set all the same.
struct RejectedImageRun {
  std::u16string Options;
  EFI_STATUS Exit;
  size_t Flashes;
};
inline const RejectedImageRun kRejectedImageRuns[] = {{u"/u", 0x15, 0}, {u"/r", EFI_SUCCESS, 1}};

}  // namespace ctltest
