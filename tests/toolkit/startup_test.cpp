// The start-up code: a small tool built on ToolkitMain, run from the shell
// and loaded directly, with its argument vector and its exit status.
#include "support/toolkit/startup.h"

#include <string>
#include <vector>

#include "sim/images.h"
#include "sim/pool.h"
#include "support/toolkit/stdio.h"
#include "support/toolkit/stdlib.h"
#include "tests/toolkit/toolkit_fixture.h"
#include "uefi/protocol/shell_interface.h"

namespace {

namespace tk = toolkit;

// ---- tkargs.efi: a tool that keeps its arguments and returns gResult --------

std::vector<std::vector<std::u16string>> gArgvSeen;
int gResult = 0;
int gMainCalls = 0;

// A tool's main lives in its own namespace. (A tool says "using namespace
// toolkit;"; this test program also sees the host's printf, so it names the
// toolkit's.)
namespace tkargs {

int main(int Argc, CHAR16** Argv) {
  ++gMainCalls;
  std::vector<std::u16string> Seen;
  for (int I = 0; I < Argc; ++I) Seen.push_back(Argv[I]);
  EXPECT_EQ(Argv[Argc], nullptr);
  gArgvSeen.push_back(Seen);
  // The strings are the tool's to change.
  if (Argc > 0 && Argv[0][0] != 0) Argv[0][0] = u'#';
  toolkit::printf("%d arguments\n", Argc);
  return gResult;
}

}  // namespace tkargs

extern "C" EFI_STATUS EFIAPI TkArgsEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  return toolkit::ToolkitMain(ImageHandle, SystemTable, tkargs::main);
}

sim::ImageRegistrar Registration("tkargs.efi", TkArgsEntry, sim::ImageKind::Application);

// ---- tknest.efi: a tool that runs tkargs through system(), twice ----------

std::vector<int> gNestedResults;

namespace tknest {

int main(int, CHAR16**) {
  gNestedResults.push_back(toolkit::system("tkargs nested"));
  // The image handle system() loads its child under is this tool's again.
  gNestedResults.push_back(toolkit::system("tkargs again"));
  return 0;
}

}  // namespace tknest

extern "C" EFI_STATUS EFIAPI TkNestEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  return toolkit::ToolkitMain(ImageHandle, SystemTable, tknest::main);
}

sim::ImageRegistrar NestRegistration("tknest.efi", TkNestEntry, sim::ImageKind::Application);

class StartupTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    gArgvSeen.clear();
    gResult = 0;
    gMainCalls = 0;
  }
  using Args = std::vector<std::u16string>;
};

TEST_F(StartupTest, ArgumentsFromTheShell) {
  EXPECT_EQ(Sim.Shell().Execute("tkargs a \"b c\" ^\"d \"\""), EFI_SUCCESS);
  ASSERT_EQ(gArgvSeen.size(), 1u);
  EXPECT_EQ(gArgvSeen[0], (Args{u"tkargs", u"a", u"b c", u"\"d", u""}));
  EXPECT_EQ(ConsoleOut(), "5 arguments\r\n");
}

struct ExitCase {
  int MainResult;
  EFI_STATUS Status;
  const char* LastError;
};

class StartupExitTest : public StartupTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(StartupExitTest, MainsIntIsTheExitStatusSignExtended) {
  gResult = GetParam().MainResult;
  EXPECT_EQ(Sim.Shell().Execute("tkargs"), GetParam().Status);
  EXPECT_EQ(Sim.Shell().Execute("echo %lasterror%"), EFI_SUCCESS);
  EXPECT_EQ(ConsoleOut(), "1 arguments\r\n" + std::string(GetParam().LastError) + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Results, StartupExitTest,
                         ::testing::Values(ExitCase{0, EFI_SUCCESS, "0x0"}, ExitCase{5, 5, "0x5"},
                                           ExitCase{int(0xB0000001u), 0xFFFFFFFFB0000001ULL,
                                                    "0xB0000001"},
                                           ExitCase{-1, 0xFFFFFFFFFFFFFFFFULL, "0xFFFFFFFF"},
                                           // An EFI_STATUS returned as int keeps its low 32 bits.
                                           ExitCase{int(UINT32(EFI_NOT_FOUND)), 0xE, "0xE"},
                                           ExitCase{int(UINT32(EFI_ABORTED)), 0x15, "0x15"}));

TEST_F(StartupTest, ArgumentsFromTheLoadOptionsWithoutAShell) {
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Sim.Images().LoadImageByName("tkargs.efi", &Image, u"  tkargs  x\t\"y z\"^\" "),
            EFI_SUCCESS);
  gResult = 3;
  EXPECT_EQ(Sim.Images().StartImageByHandle(Image), 3u);
  // No command line at all: the image's file name alone.
  ASSERT_EQ(Sim.Images().LoadImageByName("tkargs.efi", &Image), EFI_SUCCESS);
  EXPECT_EQ(Sim.Images().StartImageByHandle(Image), 3u);
  ASSERT_EQ(gArgvSeen.size(), 2u);
  EXPECT_EQ(gArgvSeen[0], (Args{u"tkargs", u"x", u"y z\""}));
  EXPECT_EQ(gArgvSeen[1], (Args{u"tkargs.efi"}));
}

TEST_F(StartupTest, ArgumentsFromTheOlderShellInterface) {
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Sim.Images().LoadImageByName("tkargs.efi", &Image, u"ignored options"), EFI_SUCCESS);
  std::u16string A = u"tool", B = u"only";
  CHAR16* Argv[] = {A.data(), B.data(), nullptr};
  EFI_SHELL_INTERFACE Interface{};
  Interface.ImageHandle = Image;
  Interface.Argv = Argv;
  Interface.Argc = 2;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Image, &gEfiShellInterfaceGuid, EFI_NATIVE_INTERFACE,
                                          &Interface),
            EFI_SUCCESS);
  EXPECT_EQ(Sim.Images().StartImageByHandle(Image), EFI_SUCCESS);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Image, &gEfiShellInterfaceGuid, &Interface),
            EFI_SUCCESS);
  ASSERT_EQ(gArgvSeen.size(), 1u);
  EXPECT_EQ(gArgvSeen[0], (Args{u"tool", u"only"}));
  EXPECT_EQ(A, u"tool");  // main changed its copy
}

TEST_F(StartupTest, AToolStartedFromAToolLeavesTheOuterOneWorking) {
  gNestedResults.clear();
  gResult = 7;
  EXPECT_EQ(Sim.Shell().Execute("tknest"), EFI_SUCCESS);
  EXPECT_EQ(gNestedResults, (std::vector<int>{7, 7}));
  ASSERT_EQ(gArgvSeen.size(), 2u);
  EXPECT_EQ(gArgvSeen[0], (Args{u"tkargs", u"nested"}));
  EXPECT_EQ(gArgvSeen[1], (Args{u"tkargs", u"again"}));
}

TEST_F(StartupTest, NoVectorNoMain) {
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Sim.Images().LoadImageByName("tkargs.efi", &Image, u"tkargs a b"), EFI_SUCCESS);
  Sim.Pool().FailAt(1);
  EXPECT_EQ(Sim.Images().StartImageByHandle(Image), EFI_OUT_OF_RESOURCES);
  Sim.Pool().FailAt(0);
  EXPECT_EQ(gMainCalls, 0);
  EXPECT_EQ(tk::ToolkitMain(nullptr, nullptr, tkargs::main), EFI_INVALID_PARAMETER);
  EXPECT_EQ(tk::ToolkitMain(nullptr, Sim.SystemTable(), nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
