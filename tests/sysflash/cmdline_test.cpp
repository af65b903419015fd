// sysflash's options, its dispatch and the exit statuses the shell sees.
#include <string>
#include <vector>

#include "tests/sysflash/sysflash_fixture.h"

namespace sysflashtest {
namespace {

struct ParseCase {
  const char* Name;
  std::vector<std::u16string> Args;  // after the program name
  EFI_STATUS Expected;
  bool Update, Force, Post, Skip;
};

const ParseCase kParseCases[] = {
    {"UpperCase", {u"/U", u"doc.xml"}, EFI_SUCCESS, true, false, false, false},
    {"LowerCase", {u"/u", u"doc.xml"}, EFI_SUCCESS, true, false, false, false},
    {"DashIsNoOption", {u"-u", u"doc.xml"}, EFI_SUCCESS, false, false, false, false},
    {"OnlyTwoCharactersCount", {u"/uXYZ", u"doc.xml"}, EFI_SUCCESS, true, false, false, false},
    {"SkipAfterPath", {u"/u", u"doc.xml", u"/s"}, EFI_SUCCESS, true, false, false, true},
    {"Repeated", {u"/u", u"doc.xml", u"/u"}, EFI_INVALID_PARAMETER, true, false, false, false},
    {"RepeatedThenNewFlag",
     {u"/u", u"doc.xml", u"/u", u"/s"},
     EFI_SUCCESS,
     true,
     false,
     false,
     true},
    {"UpdateThenForce", {u"/u", u"doc.xml", u"/r"}, EFI_SUCCESS, true, true, false, false},
    {"ForceThenUpdate",
     {u"/r", u"doc.xml", u"/u"},
     EFI_INVALID_PARAMETER,
     true,
     true,
     false,
     false},
    {"PostUpdate", {u"/q", u"doc.xml"}, EFI_SUCCESS, false, false, true, false},
    {"BothUpdateAndPost", {u"/u", u"doc.xml", u"/q"}, EFI_SUCCESS, true, false, true, false},
    {"OptionBeforePath", {u"/u", u"/s", u"doc.xml"}, EFI_SUCCESS, true, false, false, true},
    {"UnknownLetter", {u"/x", u"doc.xml"}, EFI_SUCCESS, false, false, false, false},
    {"SlashAlone", {u"/", u"u"}, EFI_SUCCESS, false, false, false, false},
    {"EmptyArguments", {u"", u""}, EFI_SUCCESS, false, false, false, false},
    // U+0175's low byte is 'u': still no option.
    {"WideLetter", {u"/\u0175", u"doc.xml"}, EFI_SUCCESS, false, false, false, false},
    {"PathLikeOption", {u"/s:\\doc.xml", u"x"}, EFI_SUCCESS, false, false, false, true},
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, SetsFlagsAndResult) {
  const ParseCase& C = GetParam();
  ctltest::ArgVector Args(u"sysflash.efi", C.Args);
  sysflash::ResetOptions();
  EXPECT_EQ(sysflash::ParseCommandLine(Args.Argc(), Args.Argv()), C.Expected);
  EXPECT_EQ(bool(sysflash::gOptions.Update), C.Update);
  EXPECT_EQ(bool(sysflash::gOptions.Force), C.Force);
  EXPECT_EQ(bool(sysflash::gOptions.PostUpdate), C.Post);
  EXPECT_EQ(bool(sysflash::gOptions.SkipDepCheck), C.Skip);
  sysflash::ResetOptions();
}

INSTANTIATE_TEST_SUITE_P(Options, ParseTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The tool started by the shell, as the update framework starts it.
class CommandLineTest : public SysflashTest {};

TEST_F(CommandLineTest, ExitStatusesAndMessages) {
  ExpectShellRuns({
      {"sysflash.efi /u", "Invalid Arguments!!!! \n", 0xFFFFFFFFB0000001ull},
      {"sysflash.efi", "\nInvalid Arguments!!!! \n", 0xFFFFFFFFB0000001ull},
      {"sysflash.efi /q", "\nInvalid Arguments!!!! \n", 0xFFFFFFFFB0000001ull},
      {"sysflash.efi -u doc.xml", "\nInvalid Arguments!!!! \n", 0xFFFFFFFFB0000001ull},
      {"sysflash.efi /u doc.xml /u", "Error in parsing command line \n", 0xFFFFFFFFB0000001ull},
      {"sysflash.efi /r doc.xml /u", "Error in parsing command line \n", 0xFFFFFFFFB0000001ull},
      // "/s" stands where the path is: the document does not load.
      {"sysflash.efi /u /s doc.xml", "Error in parsing the InputXmlFile \n", 0xFFFFFFFFB0000001ull},
  });
}

TEST_F(CommandLineTest, UpdateWithoutTransportRunsTheFlow) {
  // Without a transport the library still starts; the flow then cannot
  // mount "TOL022".
  std::u16string Doc = PutDoc(InputDoc{});
  ClearConsole();
  EFI_STATUS Status = Sim.Shell().Execute(u"sysflash.efi /u " + Doc + u" /s");
  EXPECT_NE(Out().find("gKWTP not found"), std::string::npos) << Out();
  EXPECT_NE(Out().find(Crlf("Mount partition of frmw failed in sysflash\n")), std::string::npos)
      << Out();
  EXPECT_EQ(Status, 0xFFFFFFFFB0000001ull);
}

TEST_F(CommandLineTest, TheShellSeesTheLow32BitsOfAFlowStatus) {
  // A CheckImage rejection without "/r" ends the update with EFI_ABORTED,
  // which leaves the tool as 0x15; with "/r" the image is set.
  struct Case {
    std::u16string Options;
    EFI_STATUS Exit;
    size_t Flashes;
  };
  const std::vector<Case> Cases = {{u"/u", 0x15, 0}, {u"/r", EFI_SUCCESS, 1}};
  for (const Case& C : Cases) {
    StartWithPackage();
    Stage("159", "1.2.0");
    sim::FmpConfig Config;
    Config.Instances[0].CheckDefault = {EFI_SUCCESS, IMAGE_UPDATABLE_INVALID};
    AddFmp(Config);
    std::u16string Doc = PutDoc(InputDoc{});
    ClearConsole();
    EXPECT_EQ(Sim.Shell().Execute(u"sysflash.efi " + C.Options + u" " + Doc + u" /s"), C.Exit)
        << Out();
    EXPECT_NE(Out().find(Crlf("Check Image Failed\n")), std::string::npos) << Out();
    EXPECT_EQ(Fmp->Flashes().size(), C.Flashes);
    ForgetPackage();
  }
}

}  // namespace
}  // namespace sysflashtest
