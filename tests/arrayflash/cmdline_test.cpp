// arrayflash's options, its dispatch and the exit statuses the shell sees.
#include <string>
#include <vector>

#include "tests/arrayflash/arrayflash_fixture.h"

namespace arrayflashtest {
namespace {

struct ParseCase {
  const char* Name;
  std::vector<std::u16string> Args;  // after the program name
  EFI_STATUS Expected;
  bool Update, Force, Post;
};

const ParseCase kParseCases[] = {
    {"Update", {u"/u", u"doc.xml"}, EFI_SUCCESS, true, false, false},
    {"UpperCase", {u"/U", u"doc.xml"}, EFI_SUCCESS, true, false, false},
    {"Force", {u"/r", u"doc.xml"}, EFI_SUCCESS, true, true, false},
    {"PostUpdate", {u"/q", u"doc.xml", u"x"}, EFI_SUCCESS, false, false, true},
    // "/s" is no option of this tool: ignored wherever it stands.
    {"SkipIgnored", {u"/u", u"doc.xml", u"/s"}, EFI_SUCCESS, true, false, false},
    {"SkipAlone", {u"/s", u"doc.xml"}, EFI_SUCCESS, false, false, false},
    {"RepeatedThenSkipStillFails",
     {u"/u", u"doc.xml", u"/u", u"/s"},
     EFI_INVALID_PARAMETER,
     true,
     false,
     false},
    {"Repeated", {u"/u", u"doc.xml", u"/u"}, EFI_INVALID_PARAMETER, true, false, false},
    {"UpdateThenForce", {u"/u", u"doc.xml", u"/r"}, EFI_SUCCESS, true, true, false},
    {"ForceThenUpdate", {u"/r", u"doc.xml", u"/u"}, EFI_INVALID_PARAMETER, true, true, false},
    {"DashIsNoOption", {u"-u", u"doc.xml"}, EFI_SUCCESS, false, false, false},
    {"OnlyTwoCharactersCount", {u"/qXYZ", u"doc.xml", u"x"}, EFI_SUCCESS, false, false, true},
    {"WideLetter", {u"/\u0175", u"doc.xml"}, EFI_SUCCESS, false, false, false},
    {"EmptyArguments", {u"", u""}, EFI_SUCCESS, false, false, false},
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, SetsFlagsAndResult) {
  const ParseCase& C = GetParam();
  ctltest::ArgVector Args(u"arrayflash.efi", C.Args);
  arrayflash::ResetOptions();
  EXPECT_EQ(arrayflash::ParseRAIDCommandLine(Args.Argc(), Args.Argv()), C.Expected);
  EXPECT_EQ(bool(arrayflash::gOptions.Update), C.Update);
  EXPECT_EQ(bool(arrayflash::gOptions.Force), C.Force);
  EXPECT_EQ(bool(arrayflash::gOptions.PostUpdate), C.Post);
  arrayflash::ResetOptions();
}

INSTANTIATE_TEST_SUITE_P(Options, ParseTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The tool started by the shell, as the update framework starts it.
class CommandLineTest : public ArrayflashTest {};

TEST_F(CommandLineTest, ExitStatusesAndMessages) {
  ExpectShellRuns({
      {"arrayflash.efi /u", "Invalid Arguments!!!! \n", 0xFFFFFFFFB0000001ull},
      {"arrayflash.efi", "\nInvalid Arguments!!!! \n", 0xFFFFFFFFB0000001ull},
      // The check wants one more argument than the update.
      {"arrayflash.efi /q doc.xml", "\nInvalid Arguments!!!! \n", 0xFFFFFFFFB0000001ull},
      {"arrayflash.efi /q doc.xml x", "Error in parsing the InputXmlFile in RAIDPostUpdate() \n",
       0xFFFFFFFFB0000001ull},
      {"arrayflash.efi /s doc.xml", "\nInvalid Arguments!!!! \n", 0xFFFFFFFFB0000001ull},
      {"arrayflash.efi /u doc.xml /u", "Error in parsing command line \n", 0xFFFFFFFFB0000001ull},
      {"arrayflash.efi /u doc.xml /s", "Error in parsing the InputXmlFile \n",
       0xFFFFFFFFB0000001ull},
  });
}

TEST_F(CommandLineTest, TheShellSeesTheLow32BitsOfAControllersStatus) {
  // A CheckImage rejection without "/r" ends the controller's update with
  // EFI_ABORTED (0x15 for the shell); with "/r" the image is written.
  struct Case {
    std::u16string Options;
    EFI_STATUS Exit;
    size_t Flashes;
  };
  const std::vector<Case> Cases = {{u"/u", 0x15, 0}, {u"/r", EFI_SUCCESS, 1}};
  for (const Case& C : Cases) {
    StartWithPackage();
    Stage("1.0.1");
    sim::RaidControllerSpec Spec = RaidSpec();
    Spec.Fmp.CheckDefault = {EFI_SUCCESS, IMAGE_UPDATABLE_INVALID};
    AddRaid({Spec});
    std::u16string Doc = PutDoc(InputDoc{});
    ClearConsole();
    EXPECT_EQ(Sim.Shell().Execute(u"arrayflash.efi " + C.Options + u" " + Doc + u" /s"), C.Exit)
        << Out();
    EXPECT_TRUE(Printed("Check Image Failed\nImgValidCheck = 2\n")) << Out();
    EXPECT_EQ(Raid->Fmp().Flashes().size(), C.Flashes);
    ForgetPackage();
  }
}

TEST_F(CommandLineTest, TheCheckRunsWithItsExtraArgument) {
  StartWithPackage();
  Stage("2.0.0");
  AddRaid({RaidSpec(1, u"1.0.0")});
  std::u16string Doc = PutDoc(InputDoc{});
  ClearConsole();
  EXPECT_EQ(Sim.Shell().Execute(u"arrayflash.efi /q " + Doc + u" unused"), 0xFFFFFFFFB0000001ull)
      << Out();
  EXPECT_TRUE(Printed("Rollback not supported \n")) << Out();
}

}  // namespace
}  // namespace arrayflashtest
