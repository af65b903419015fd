// sysflash's options, its dispatch and the exit statuses the shell sees.
#include <string>
#include <vector>

#include "tests/ctlaccess/shared_options_test.h"
#include "tests/sysflash/sysflash_fixture.h"

// Where sysflash differs from arrayflash: "/s" skips the dependency check.
const std::vector<ctltest::OptionCase> ctltest::kToolOptionCases = {
    {"SkipAfterPath", {u"/u", u"doc.xml", u"/s"}, EFI_SUCCESS, true, false, false, true},
    {"RepeatedThenNewFlag",
     {u"/u", u"doc.xml", u"/u", u"/s"},
     EFI_SUCCESS,
     true,
     false,
     false,
     true},
    {"OptionBeforePath", {u"/u", u"/s", u"doc.xml"}, EFI_SUCCESS, true, false, false, true},
    {"PathLikeOption", {u"/s:\\doc.xml", u"x"}, EFI_SUCCESS, false, false, false, true},
};

// The parser the shared rows run through.
const ctltest::OptionParser ctltest::kToolParser = {u"sysflash.efi", sysflash::ParseCommandLine,
                                                    &sysflash::gOptions, sysflash::ResetOptions};

namespace sysflashtest {
namespace {

// The tool started by the shell, as the update framework starts it.
class CommandLineTest : public SysflashTest {};

TEST_F(CommandLineTest, ExitStatusesAndMessages) {
  ExpectShellRuns(ctltest::SharedShellRuns("sysflash.efi"));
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
  for (const ctltest::RejectedImageRun& C : ctltest::kRejectedImageRuns) {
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
