// system() and _wsystem(): command lines run by a child shell image.
#include <string>
#include <vector>

#include "sim/device_paths.h"
#include "sim/images.h"
#include "support/toolkit/stdio.h"
#include "support/toolkit/stdlib.h"
#include "tests/toolkit/toolkit_fixture.h"

namespace {

namespace tk = toolkit;

// ---- probeshell.efi: a shell image that tells what it was started with ------

struct ProbeRun {
  // Holds the units up to the first zero, plus the "<unterminated>" marker when the last unit
  // within the size is not zero.
  std::u16string LoadOptions;
  EFI_HANDLE DeviceHandle = nullptr;
  std::u16string FilePath;
};
// One entry is added each time the probe image runs, so a test can tell from its size whether
// system() started it.
std::vector<ProbeRun> gProbeRuns;
// The probe's return status, set by a test to see how system() turns it into an int.
EFI_STATUS gProbeStatus = EFI_SUCCESS;

// A probe that fails to get its loaded-image protocol returns EFI_UNSUPPORTED without recording a
// run.
EFI_STATUS EFIAPI ProbeShellEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* St) {
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  if (EFI_ERROR(St->BootServices->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid,
                                                 reinterpret_cast<VOID**>(&Loaded)))) {
    return EFI_UNSUPPORTED;
  }
  ProbeRun Run;
  const auto* Options = static_cast<const CHAR16*>(Loaded->LoadOptions);
  // An odd byte size rounds down: a size of 9 gives 4 units.
  UINT32 Units = Loaded->LoadOptionsSize / sizeof(CHAR16);
  for (UINT32 I = 0; Options != nullptr && I < Units && Options[I] != 0; ++I) {
    Run.LoadOptions.push_back(Options[I]);
  }
  // The size counts the terminator.
  if (Units == 0 || Options[Units - 1] != 0) Run.LoadOptions += u"<unterminated>";
  Run.DeviceHandle = Loaded->DeviceHandle;
  Run.FilePath = sim::dp::LastFileName(Loaded->FilePath);
  gProbeRuns.push_back(Run);
  return gProbeStatus;
}

// Registering the name lets a SHELL value of "probeshell.efi" load this entry.
sim::ImageRegistrar Registration("probeshell.efi", ProbeShellEntry, sim::ImageKind::Application);

class SystemTest : public ToolkitTest {
 protected:
  // Set-up maps the folder volume to fs0: and the RAM disk to fs1:, then clears the console so the
  // map commands' output is not in later checks.
  void SetUp() override {
    ToolkitTest::SetUp();
    gProbeRuns.clear();
    gProbeStatus = EFI_SUCCESS;
    Frmw = AddFolder("TOL022", "frmw");
    Ram = AddRam("RAMDISK");
    Shell("map -r");
    Shell("map frmw fs0:");
    Shell("map ramfs fs1:");
    ClearConsole();
  }

  sim::Volume* Frmw = nullptr;
  sim::Volume* Ram = nullptr;
};

TEST_F(SystemTest, RunsCopiesAndDeletionsThroughNshell) {
  HostPut("frmw/159/current/BIOS.hdr", "image bytes");
  Sim.Shell().ClearCommandLog();
  EXPECT_EQ(tk::system("cp -q frmw:\\159\\current\\BIOS.hdr ramfs:\\"), 0);
  std::string Copied;
  EXPECT_TRUE(Ram->ReadFile("BIOS.hdr", &Copied));
  EXPECT_EQ(Copied, "image bytes");
  EXPECT_EQ(tk::_wsystem(u"del ramfs:\\BIOS.hdr"), 0);
  EXPECT_FALSE(Ram->ReadFile("BIOS.hdr", &Copied));
  // nshell.efi got its own name first, then the command line; it dropped
  // its name and ran the rest.
  EXPECT_EQ(Sim.Shell().CommandLog(),
            (std::vector<std::u16string>{u"cp -q frmw:\\159\\current\\BIOS.hdr ramfs:\\",
                                         u"del ramfs:\\BIOS.hdr"}));
  EXPECT_EQ(Sim.Images().FindLoaded("nshell.efi"), nullptr);
}

TEST_F(SystemTest, AFailedCommandGivesItsStatusAsANonZeroInt) {
  ClearConsole();
  // EFI_NOT_FOUND: its low 32 bits.
  EXPECT_EQ(tk::system("cp -q frmw:\\none.txt ramfs:\\x.txt"), 14);
  EXPECT_EQ(ConsoleOut(), "cp: File not found - 'frmw:\\none.txt'\r\n");
  EXPECT_NE(tk::system("map -d nosuch"), 0);
  // What the command did stays done: the map name is gone for the tool too.
  EXPECT_EQ(tk::system("map -d frmw:"), 0);
  // The mapping removed by the command is gone for fopen too.
  EXPECT_EQ(tk::fopen("frmw:\\x.txt", "w"), nullptr);
  EXPECT_EQ(tk::Errno, EFI_NOT_FOUND);
  EXPECT_EQ(tk::system(""), 0);
  EXPECT_EQ(tk::system(nullptr), 1);  // a shell is there
}

// The child's options are the image's file name, then SHELL's options, then the command line, with
// extra spaces dropped. For example, " fs0:\\tools\\ProbeShell.efi  -nostartup -exit " with `del
// "x y"` gives `ProbeShell.efi -nostartup -exit del "x y"`.
TEST_F(SystemTest, TheShellVariableNamesTheImageAndItsOptions) {
  HostPut("frmw/tools/probeshell.efi", "probeshell.efi");
  Shell("set -v SHELL probeshell.efi");
  EXPECT_EQ(tk::system("cp a b"), 0);
  ASSERT_EQ(
      Sim.Shell().SetVariable(u"SHELL", u" fs0:\\tools\\ProbeShell.efi  -nostartup -exit ", true),
      EFI_SUCCESS);
  EXPECT_EQ(tk::_wsystem(u"del \"x y\""), 0);
  // Relative to the current directory.
  Shell("fs0:");
  Shell("cd tools");
  Shell("set -v SHELL probeshell.efi");
  EXPECT_EQ(tk::system("echo"), 0);
  ASSERT_EQ(gProbeRuns.size(), 3u);
  EXPECT_EQ(gProbeRuns[0].LoadOptions, u"probeshell.efi cp a b");
  EXPECT_EQ(gProbeRuns[0].FilePath, u"\\probeshell.efi");
  EXPECT_EQ(gProbeRuns[1].LoadOptions, u"ProbeShell.efi -nostartup -exit del \"x y\"");
  EXPECT_EQ(gProbeRuns[1].DeviceHandle, Frmw->Handle());
  EXPECT_EQ(gProbeRuns[1].FilePath, u"\\tools\\ProbeShell.efi");
  EXPECT_EQ(gProbeRuns[2].LoadOptions, u"probeshell.efi echo");
  EXPECT_EQ(gProbeRuns[2].DeviceHandle, Frmw->Handle());
  EXPECT_EQ(gProbeRuns[2].FilePath, u"\\tools\\probeshell.efi");
}

// The cases show the rule: the result is the status's low 32 bits as an int. A nonzero status
// whose low 32 bits are all zero gives −1.
TEST_F(SystemTest, ResultIsZeroOnlyForSuccess) {
  Shell("set -v SHELL probeshell.efi");
  struct Case {
    EFI_STATUS Status;
    int Result;
  };
  const Case Cases[] = {{EFI_SUCCESS, 0},
                        {EFI_NOT_FOUND, 14},
                        {EFI_WARN_DELETE_FAILURE, 2},
                        {0xFFFFFFFFB0000001ULL, int(0xB0000001u)},
                        {EFI_STATUS(-1), -1},
                        {kMaxBit, -1},  // low 32 bits all zero: still a failure
                        {0x100000000ULL, -1}};
  for (const Case& C : Cases) {
    gProbeStatus = C.Status;
    EXPECT_EQ(tk::system("x"), C.Result) << std::hex << C.Status;
  }
}

// When the SHELL image cannot be found or its map name is unknown, system() returns −1 and sets
// Errno to EFI_NOT_FOUND.
TEST_F(SystemTest, NoShellImageToStart) {
  Shell("set -v SHELL nosuch.efi");
  tk::Errno = EFI_SUCCESS;
  EXPECT_EQ(tk::system("echo"), -1);
  EXPECT_EQ(tk::Errno, EFI_NOT_FOUND);
  Shell("set -v SHELL nosuch:\\nshell.efi");  // an unknown map name
  EXPECT_EQ(tk::system("echo"), -1);
}

// A firmware whose shell is built in, as OVMF's: no shell image file loads.
EFI_STATUS EFIAPI NoImageFile(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*, VOID*, UINTN,
                              EFI_HANDLE* Image) {
  // This stands in for LoadImage: every load fails with EFI_NOT_FOUND and the returned handle is
  // set to null.
  if (Image != nullptr) *Image = nullptr;
  return EFI_NOT_FOUND;
}

// With the UEFI shell's services and no loadable image, the line runs in the shell itself. The
// later echo succeeds, so the final Errno can only come from the fopen.
TEST_F(SystemTest, WithoutAShellImageTheUefiShellRunsTheLine) {
  Sim.Shell().SetServices(sim::ShellServices::UefiShell);
  // LoadImage is saved so the boot services table can be put back at the end of the test.
  EFI_IMAGE_LOAD Saved = Sim.SystemTable()->BootServices->LoadImage;
  Sim.SystemTable()->BootServices->LoadImage = NoImageFile;
  tk::Errno = EFI_SUCCESS;
  // Its effect stays for the tool: the name is gone, the copy is there.
  EXPECT_EQ(tk::system("cp -q frmw:\\none.txt ramfs:\\x.txt"), 14);
  EXPECT_EQ(tk::system("map -d frmw:"), 0);
  EXPECT_EQ(tk::fopen("frmw:\\x.txt", "w"), nullptr);
  EXPECT_EQ(tk::system("echo"), 0);
  EXPECT_EQ(tk::Errno, EFI_NOT_FOUND) << "from the fopen only";
  // A "SHELL" that names an image is not passed over.
  Shell("set -v SHELL probeshell.efi");
  tk::Errno = EFI_SUCCESS;
  EXPECT_EQ(tk::system("echo"), -1);
  EXPECT_EQ(tk::Errno, EFI_NOT_FOUND);
  EXPECT_TRUE(gProbeRuns.empty());
  Sim.SystemTable()->BootServices->LoadImage = Saved;
}

// Each pass makes the Nth allocation fail, for N = 1, 2 and so on, until a run reaches the probe.
// Every failed pass must return −1 and leave the live count unchanged. The sweep gives up after 50
// passes.
TEST_F(SystemTest, AllocationSweep) {
  Shell("set -v SHELL probeshell.efi");
  const UINTN Live = Sim.Pool().LiveCount();
  for (UINT64 N = 1;; ++N) {
    Sim.Pool().FailAt(N);
    gProbeRuns.clear();
    int Result = tk::system("cp a b");
    if (!gProbeRuns.empty()) {
      Sim.Pool().FailAt(0);
      EXPECT_EQ(Result, 0);
      break;
    }
    EXPECT_EQ(Result, -1) << N;
    ASSERT_EQ(Sim.Pool().LiveCount(), Live) << N;
    ASSERT_LT(N, 50u);
  }
  EXPECT_EQ(Sim.Pool().LiveCount(), Live);
}

}  // namespace
