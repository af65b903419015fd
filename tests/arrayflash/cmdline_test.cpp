// arrayflash's options, its dispatch and the exit statuses the shell sees.
#include <string>
#include <vector>

#include "tests/arrayflash/arrayflash_fixture.h"
#include "tests/ctlaccess/shared_options_test.h"

// Where arrayflash differs from sysflash: "/s" is no option of this tool,
// ignored wherever it stands.
const std::vector<ctltest::OptionCase> ctltest::kToolOptionCases = {
    {"SkipIgnored", {u"/u", u"doc.xml", u"/s"}, EFI_SUCCESS, true, false, false, false},
    {"SkipAlone", {u"/s", u"doc.xml"}, EFI_SUCCESS, false, false, false, false},
    {"RepeatedThenSkipStillFails",
     {u"/u", u"doc.xml", u"/u", u"/s"},
     EFI_INVALID_PARAMETER,
     true,
     false,
     false,
     false},
};

// The parser the shared rows run through.
const ctltest::OptionParser ctltest::kToolParser = {
    u"arrayflash.efi", arrayflash::ParseRAIDCommandLine, &arrayflash::gOptions,
    arrayflash::ResetOptions};

namespace arrayflashtest {
namespace {

// The tool started by the shell, as the update framework starts it.
class CommandLineTest : public ArrayflashTest {};

TEST_F(CommandLineTest, ExitStatusesAndMessages) {
  ExpectShellRuns(ctltest::SharedShellRuns("arrayflash.efi"));
  ExpectShellRuns({
      // The check wants one more argument than the update.
      {"arrayflash.efi /q doc.xml", "\nInvalid Arguments!!!! \n", ctltest::kFailedExit},
      {"arrayflash.efi /q doc.xml x", "Error in parsing the InputXmlFile in RAIDPostUpdate() \n",
       ctltest::kFailedExit},
  });
}

TEST_F(CommandLineTest, TheShellSeesTheLow32BitsOfAControllersStatus) {
  for (const ctltest::RejectedImageRun& C : ctltest::kRejectedImageRuns) {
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
