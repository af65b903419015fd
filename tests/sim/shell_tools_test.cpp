// Shell tools, nshell.efi, the shell environment protocol and the driver
// commands of the simulated shell.
#include <cstring>

#include "shell_test_fixture.h"
#include "sim/device_paths.h"
#include "uefi/protocol/shell_environment.h"
#include "uefi/protocol/shell_interface.h"
#include "uefi/protocol/shell_parameters.h"

namespace {

// ---- argtool.efi: a shell tool that reports what the shell gave it ----------

struct ToolRun {
  EFI_HANDLE Image = nullptr;
  std::vector<std::u16string> Argv;     // shell parameters
  std::vector<std::u16string> OldArgv;  // shell interface
  std::vector<UINT32> ArgInfo;
  std::u16string LoadOptions;
  EFI_HANDLE DeviceHandle = nullptr;
  std::u16string FilePath;
};
std::vector<ToolRun> gRuns;

std::u16string Text(const CHAR16* S) {
  return S != nullptr ? std::u16string(S) : u"<null>";
}

std::string Ascii(const std::u16string& S) {
  std::string Out;
  for (char16_t C : S) Out.push_back(char(C));
  return Out;
}

// argtool N          main returns N (a 32-bit int, sign-extended as the
//                    toolkit's exit does)
// argtool efi:N      returns the error status N
// argtool exec LINE  runs LINE through the shell environment's Execute
// argtool system LINE  starts nshell.efi with "nshell.efi LINE", as system()
EFI_STATUS EFIAPI ArgToolEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* St) {
  EFI_BOOT_SERVICES* Bs = St->BootServices;
  ToolRun Run;
  Run.Image = ImageHandle;
  EFI_SHELL_PARAMETERS_PROTOCOL* Params = nullptr;
  EFI_SHELL_INTERFACE* Old = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  if (EFI_ERROR(Bs->HandleProtocol(ImageHandle, &gEfiShellParametersProtocolGuid,
                                   reinterpret_cast<VOID**>(&Params))) ||
      EFI_ERROR(Bs->HandleProtocol(ImageHandle, &gEfiShellInterfaceGuid,
                                   reinterpret_cast<VOID**>(&Old))) ||
      EFI_ERROR(Bs->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid,
                                   reinterpret_cast<VOID**>(&Loaded)))) {
    return EFI_UNSUPPORTED;
  }
  for (UINTN I = 0; I < Params->Argc; ++I) Run.Argv.push_back(Params->Argv[I]);
  for (UINTN I = 0; I < Old->Argc; ++I) {
    Run.OldArgv.push_back(Old->Argv[I]);
    Run.ArgInfo.push_back(Old->ArgInfo[I].Attributes);
  }
  Run.LoadOptions = Text(static_cast<const CHAR16*>(Loaded->LoadOptions));
  Run.DeviceHandle = Loaded->DeviceHandle;
  Run.FilePath = sim::dp::LastFileName(Loaded->FilePath);
  gRuns.push_back(Run);
  const char16_t Hello[] = u"argtool says hi\r\n";
  UINTN Size = sizeof(Hello) - sizeof(CHAR16);
  auto* Out = static_cast<EFI_FILE_PROTOCOL*>(Params->StdOut);
  Out->Write(Out, &Size, Hello);

  std::u16string What = Params->Argc > 1 ? Params->Argv[1] : u"0";
  if (What == u"exec" && Params->Argc > 2) {
    EFI_SHELL_ENVIRONMENT2* Env = nullptr;
    if (EFI_ERROR(Bs->LocateProtocol(&gEfiShellEnvironmentProtocolGuid, nullptr,
                                     reinterpret_cast<VOID**>(&Env)))) {
      return EFI_ABORTED;
    }
    return Env->Execute(ImageHandle, Params->Argv[2], FALSE);
  }
  if (What == u"system" && Params->Argc > 2) {
    sim::dp::Bytes Path = sim::dp::Join({sim::dp::FilePath(u"\\nshell.efi")});
    EFI_HANDLE Shell = nullptr;
    EFI_STATUS Status =
        Bs->LoadImage(FALSE, ImageHandle, sim::dp::AsPath(Path), nullptr, 0, &Shell);
    if (EFI_ERROR(Status)) return Status;
    static std::u16string Options;
    Options = u"nshell.efi " + std::u16string(Params->Argv[2]);
    EFI_LOADED_IMAGE_PROTOCOL* ShellImage = nullptr;
    Bs->HandleProtocol(Shell, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID**>(&ShellImage));
    ShellImage->LoadOptions = Options.data();
    ShellImage->LoadOptionsSize = UINT32((Options.size() + 1) * sizeof(CHAR16));
    return Bs->StartImage(Shell, nullptr, nullptr);
  }
  if (What.rfind(u"efi:", 0) == 0) {
    return EncodeError(std::stoul(Ascii(What.substr(4)), nullptr, 0));
  }
  INT32 MainResult = INT32(std::stoul(Ascii(What), nullptr, 0));
  return EFI_STATUS(INT64(MainResult));
}

sim::ImageRegistrar Registration("argtool.efi", ArgToolEntry, sim::ImageKind::Application);

class ShellToolTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    gRuns.clear();
  }
};

struct StatusCase {
  const char* Line;
  EFI_STATUS Status;
  const char* LastError;
};

class ShellToolStatusTest : public ShellToolTest,
                            public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ShellToolStatusTest, ExitStatusIsTheImagesStatus) {
  EFI_STATUS Status;
  EXPECT_EQ(Run(GetParam().Line, &Status), "argtool says hi\r\n");
  EXPECT_EQ(Status, GetParam().Status);
  // "lasterror" keeps the status without its top bit, as the UEFI shell does.
  EXPECT_EQ(Shell().LastError(), GetParam().Status & ~kMaxBit);
  EXPECT_EQ(Run("echo %lasterror%"), std::string(GetParam().LastError) + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ShellToolStatusTest,
    ::testing::Values(StatusCase{"argtool 0", EFI_SUCCESS, "0x0"},
                      StatusCase{"argtool.efi 5", 5, "0x5"},
                      StatusCase{"ARGTOOL 0xB0000001", 0xFFFFFFFFB0000001ull, "0xB0000001"},
                      StatusCase{"argtool 0xFFFFFFFF", 0xFFFFFFFFFFFFFFFFull, "0xFFFFFFFF"},
                      StatusCase{"argtool efi:14", EFI_NOT_FOUND, "0xE"}));

TEST_F(ShellToolTest, ToolGetsItsArgumentsAndTheWholeCommandLine) {
  Run("set -v v substituted");
  EFI_STATUS Status;
  Run("argtool 0 \"quoted arg\" %v% ^\"esc", &Status);
  ASSERT_EQ(Status, EFI_SUCCESS);
  ASSERT_EQ(gRuns.size(), 1u);
  const ToolRun& R = gRuns[0];
  std::vector<std::u16string> Argv = {u"argtool", u"0", u"quoted arg", u"substituted", u"\"esc"};
  EXPECT_EQ(R.Argv, Argv);
  EXPECT_EQ(R.OldArgv, Argv);
  EXPECT_EQ(R.ArgInfo, (std::vector<UINT32>{ARG_NO_ATTRIB, ARG_NO_ATTRIB, ARG_IS_QUOTED,
                                            ARG_NO_ATTRIB, ARG_FIRST_CHAR_IS_ESC}));
  EXPECT_EQ(R.LoadOptions, u"argtool 0 \"quoted arg\" substituted ^\"esc");
  EXPECT_EQ(R.FilePath, u"\\argtool.efi");
  // The shell's protocols left with the image.
  EXPECT_FALSE(Sim.Handles().IsHandle(R.Image));
}

TEST_F(ShellToolTest, ToolFromAVolumeRunsFromItsFile) {
  sim::Volume* Disk = AddFolder("DISK", "disk");
  HostPut("disk/tools/argtool.efi", "argtool.efi");
  HostPut("disk/bogus.efi", "not an image");
  EFI_STATUS Status;
  Run("fs0:\\tools\\argtool 0", &Status);
  EXPECT_EQ(Status, EFI_SUCCESS);
  Run("fs0:");
  Run("cd tools");
  Run("argtool.efi 0", &Status);
  EXPECT_EQ(Status, EFI_SUCCESS);
  ASSERT_EQ(gRuns.size(), 2u);
  for (const ToolRun& R : gRuns) {
    EXPECT_EQ(R.DeviceHandle, Disk->Handle());
    EXPECT_EQ(R.FilePath, u"\\tools\\argtool.efi");
  }
  // A file that is no image: the line's error, as the UEFI Shell 2.2 prints it.
  EXPECT_EQ(Run("\\bogus.efi", &Status), "Command Error Status: Unsupported\r\n");
  EXPECT_EQ(Status, EFI_UNSUPPORTED);
  EXPECT_EQ(Shell().LastError(), 0x3u);
  // A path names a file; the registry is not asked.
  EXPECT_EQ(Run("fs0:\\argtool.efi 0", &Status),
            "'fs0:\\argtool.efi' is not recognized as an internal or external command, operable "
            "program, or script file.\r\n");
  EXPECT_EQ(Status, EFI_NOT_FOUND);
}

// A program name is looked for as the UEFI Shell 2.2 looks: as given, with
// ".nsh", with ".efi"; each in the current folder, then in the folders of
// the path (by default \\efi\\tools\\, \\efi\\boot\\ and the root of each
// volume), never beside the script that runs it.
TEST_F(ShellToolTest, ProgramsAreFoundInTheCurrentFolderThenOnThePath) {
  AddFolder("DISK", "disk");  // fs0
  AddFolder("MORE", "more");  // fs1
  HostPut("disk/which.nsh", "@echo fs0 root\r\n");
  HostPut("disk/efi/tools/which.nsh", "@echo fs0 tools\r\n");
  HostPut("disk/both.nsh", "@echo both.nsh\r\n");
  HostPut("disk/both.efi", "argtool.efi");
  HostPut("disk/progs/beside.nsh", "@besidetool\r\n");
  HostPut("disk/progs/besidetool.nsh", "@echo beside\r\n");
  HostPut("more/which.nsh", "@echo fs1 root\r\n");
  HostPut("more/sub/only.nsh", "@echo only\r\n");
  EXPECT_EQ(
      Shell().GetVariable(u"path"),
      u"FS0:\\efi\\tools\\;FS0:\\efi\\boot\\;FS0:\\;FS1:\\efi\\tools\\;FS1:\\efi\\boot\\;FS1:\\");
  struct Case {
    const char16_t* Cwd;
    const char* Line;
    const char* Printed;
  };
  const Case kCases[] = {
      {u"fs0:", "which", "fs0 root\r\n"},
      {u"fs1:", "which", "fs1 root\r\n"},
      {u"fs1:\\sub", "which", "fs0 tools\r\n"},
      // The script is found before the image.
      {u"fs0:", "both", "both.nsh\r\n"},
      {u"fs1:", "fs0:\\progs\\beside.nsh",
       "'besidetool' is not recognized as an internal or external command, operable program, or "
       "script file.\r\n"},
      // A relative name is looked for below each folder of the path too.
      {u"fs0:", "sub\\only", "only\r\n"},
  };
  for (const Case& C : kCases) {
    ASSERT_EQ(Shell().SetCurrentDirectory(C.Cwd), EFI_SUCCESS) << C.Line;
    EXPECT_EQ(Run(C.Line), C.Printed) << C.Line;
  }
  // A path set is looked in instead.
  ASSERT_EQ(Shell().SetVariable(u"path", u"fs1:\\"), EFI_SUCCESS);
  ASSERT_EQ(Shell().SetCurrentDirectory(u"fs1:\\sub"), EFI_SUCCESS);
  EXPECT_EQ(Run("which"), "fs1 root\r\n");
  EXPECT_EQ(Run("both"),
            "'both' is not recognized as an internal or external command, operable program, or "
            "script file.\r\n");
}

// A program that fails to load ends the script it is a line of, with the
// line number in the file, as the UEFI Shell 2.2 prints it; the script that
// ran that one goes on. Typed at the prompt, it is the command's error.
TEST_F(ShellToolTest, AProgramThatFailsToLoadEndsItsScript) {
  AddFolder("DISK", "disk");
  HostPut("disk/junk.efi", "not an image");
  HostPut("disk/inner.nsh", "# first line\r\n\r\necho inner\r\njunk\r\necho not reached\r\n");
  Run("fs0:");
  EFI_STATUS Status;
  EXPECT_EQ(Script("@echo -off\ninner.nsh\necho outer %lasterror%\n", &Status),
            "inner\r\nScript Error Status: Unsupported (line number 4)\r\nouter 0x3\r\n");
  EXPECT_EQ(Run("junk", &Status), "Command Error Status: Unsupported\r\n");
  EXPECT_EQ(Status, EFI_UNSUPPORTED);
  EXPECT_EQ(Shell().LastError(), 0x3u);
}

// Each line that cannot run ends the script it is in, as the UEFI Shell 2.2
// in OVMF showed: the script that ran it goes on with "lasterror" as it was
// before (a program that failed to load sets it), and ScriptStops names the
// script, the line, its text and the reason. The same line in the outermost
// script ends that one: the lines after it never run.
TEST_F(ShellToolTest, ALineThatCannotRunEndsItsScriptAndIsRecorded) {
  struct Case {
    const char* Name;
    const char* Line;     // line 3 of the script
    const char* Printed;  // what the line printed
    const char* Reason;
    EFI_STATUS Status;
    const char* LastError;  // the caller's "lasterror" after it (0x5 before)
  };
  const Case kCases[] = {
      {"MissingVolume", "fs7:", "'fs7:' is not a valid mapping.\r\n", "volume not mapped",
       EFI_INVALID_PARAMETER, "0x5"},
      {"MissingLabel", "goto nowhere",
       "No matching ':nowhere' for 'Goto' statement found. Line: 3\r\n"
       "Script Error Status: Aborted (line number 3)\r\n",
       "label not found", EFI_ABORTED, "0x5"},
      {"MalformedIf", "if a b then",
       "if: Invalid argument - 'if a b then'\r\nScript Error Status: Aborted (line number 3)\r\n",
       "syntax error", EFI_ABORTED, "0x5"},
      {"NotAnImage", "junk", "Script Error Status: Unsupported (line number 3)\r\n",
       "program did not load", EFI_UNSUPPORTED, "0x3"},
  };
  AddFolder("DISK", "disk");
  HostPut("disk/junk.efi", "not an image");
  HostPut("disk/five.nsh", "exit /b 5\r\n");
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    HostPut("disk/inner.nsh", std::string("@echo -off\r\n# the third line\r\n  ") + C.Line +
                                  "  # ends here\r\necho not reached\r\n");
    Shell().ClearCommandLog();
    EXPECT_EQ(Script("@echo -off\nfs0:\nfive.nsh\ninner.nsh\necho back %lasterror%\n"),
              std::string(C.Printed) + "back " + C.LastError + "\r\n");
    ASSERT_EQ(Shell().ScriptStops().size(), 1u);
    const sim::ScriptStop& Inner = Shell().ScriptStops()[0];
    EXPECT_EQ(Inner.Script, u"FS0:\\inner.nsh");
    EXPECT_EQ(Inner.Line, 3u);
    EXPECT_EQ(Ascii(Inner.Text), C.Line);
    EXPECT_EQ(Inner.Reason, C.Reason);
    EXPECT_EQ(Inner.Status, C.Status);
    EXPECT_FALSE(Inner.Outer);

    Shell().ClearCommandLog();
    EXPECT_EQ(Script(std::string("@echo -off\nfs0:\n") + C.Line + "\necho not reached\n"),
              C.Printed);
    ASSERT_EQ(Shell().ScriptStops().size(), 1u);
    const sim::ScriptStop& Outer = Shell().ScriptStops()[0];
    EXPECT_EQ(Outer.Script, u"startup.nsh");
    EXPECT_EQ(Outer.Line, 3u);
    EXPECT_EQ(Outer.Reason, C.Reason);
    EXPECT_TRUE(Outer.Outer);
  }
  // A line a tool runs while a script runs ends nothing.
  Shell().ClearCommandLog();
  EXPECT_EQ(Script("@echo -off\nargtool exec fs7:\necho after\n"),
            "argtool says hi\r\n'fs7:' is not a valid mapping.\r\nafter\r\n");
  EXPECT_TRUE(Shell().ScriptStops().empty());
  // exit and reset are a script's own ends.
  Script("@echo -off\nexit 3\necho not reached\n");
  Script("@echo -off\nreset -s\necho not reached\n");
  EXPECT_TRUE(Shell().ScriptStops().empty());
}

TEST_F(ShellToolTest, ToolRunsCommandLinesThroughTheEnvironment) {
  AddFolder("TOL022", "frmw");
  Shell().ClearCommandLog();
  EFI_STATUS Status;
  EXPECT_EQ(Run("argtool exec \"map -d fs0:\"", &Status), "argtool says hi\r\n");
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_FALSE(Shell().Resolve("fs0:").has_value());
  EXPECT_EQ(Run("argtool exec nosuch", &Status),
            "argtool says hi\r\n'nosuch' is not recognized as an internal or external command, "
            "operable program, or script file.\r\n");
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  std::vector<std::u16string> Log = {u"argtool exec \"map -d fs0:\"", u"map -d fs0:",
                                     u"argtool exec nosuch", u"nosuch"};
  EXPECT_EQ(Shell().CommandLog(), Log);
}

// ---- nshell.efi --------------------------------------------------------------

struct NShellCase {
  const char16_t* Options;
  EFI_STATUS Status;
  const char* Printed;
};

class ShellImageTest : public ShellToolTest, public ::testing::WithParamInterface<NShellCase> {};

TEST_P(ShellImageTest, RunsItsLoadOptionsInTheMachinesShell) {
  AddFolder("TOL022", "frmw");
  Run("map frmw fs0:");
  Sim.Console().Out().ClearTranscript();
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Sim.Images().LoadImageByName("nshell.efi", &Image), EFI_SUCCESS);
  ASSERT_EQ(Sim.Images().SetLoadOptions(Image, GetParam().Options), EFI_SUCCESS);
  EXPECT_EQ(Sim.Images().StartImageByHandle(Image), GetParam().Status);
  EXPECT_EQ(Sim.Console().OutUtf8(), GetParam().Printed);
  EXPECT_EQ(Sim.Images().FindLoaded("nshell.efi"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ShellImageTest,
    ::testing::Values(NShellCase{u"nshell.efi map -d frmw:", EFI_SUCCESS, ""},
                      NShellCase{u"map -d frmw:", EFI_SUCCESS, ""},
                      NShellCase{u"nshell map -d nosuch", EFI_INVALID_PARAMETER,
                                 "map: Cannot find mapped device - 'nosuch'\r\n"},
                      NShellCase{u"fs0:\\efi\\NSHELL.EFI echo \"a  b\"", EFI_SUCCESS, "a  b\r\n"},
                      NShellCase{u"nshell.efi", EFI_SUCCESS, ""}, NShellCase{u"", EFI_SUCCESS, ""},
                      NShellCase{u"nshell.efi exit 3", 3, ""},
                      NShellCase{u"nshell.efi argtool 0xB0000001", 0xFFFFFFFFB0000001ull,
                                 "argtool says hi\r\n"},
                      NShellCase{u"nshell.efi cp -q frmw:\\none.txt frmw:\\x.txt", EFI_NOT_FOUND,
                                 "cp: File not found - 'frmw:\\none.txt'\r\n"}));

TEST_F(ShellToolTest, SystemFromAToolAndExitInsideItDoNotEndTheScript) {
  AddFolder("TOL022", "frmw");
  EFI_STATUS Status;
  EXPECT_EQ(Script("@echo -off\n"
                   "argtool system \"map -d fs0:\"\n"
                   "echo mapped %lasterror%\n"
                   "argtool system \"exit 4\"\n"
                   "echo after %lasterror%\n",
                   &Status),
            "argtool says hi\r\nmapped 0x0\r\nargtool says hi\r\nafter 0x4\r\n");
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_FALSE(Shell().Resolve("fs0").has_value());
}

// ---- The shell environment protocol ------------------------------------------

TEST_F(ShellToolTest, EnvironmentProtocolThroughTheBootServices) {
  sim::Volume* A = AddFolder("TOL001", "a");
  sim::Volume* B = AddFolder("TOL022", "b");
  Run("map -r");

  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiShellEnvironmentProtocolGuid, nullptr, &Count,
                                    &Handles),
            EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  EXPECT_EQ(Handles[0], Shell().Handle());
  EFI_SHELL_ENVIRONMENT2* Env = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Handles[0], &gEfiShellEnvironmentProtocolGuid,
                                reinterpret_cast<VOID**>(&Env)),
            EFI_SUCCESS);
  gBS->FreePool(Handles);
  // The environment-2 test a tool makes.
  EXPECT_EQ(std::memcmp(&Env->SESGuid, &gEfiShellEnvironment2ExtGuid, sizeof(EFI_GUID)), 0);
  EXPECT_GE(Env->MajorVersion, 1u);

  CHAR16 SetLine[] = u"set -v color blue";
  EXPECT_EQ(Env->Execute(Shell().Handle(), SetLine, FALSE), EFI_SUCCESS);
  CHAR16 Name[] = u"color";
  CHAR16* Value = Env->GetEnv(Name);
  ASSERT_NE(Value, nullptr);
  EXPECT_EQ(std::u16string(Value), u"blue");
  EXPECT_EQ(Env->GetEnv(Name), Value);  // the same string while unchanged
  CHAR16 Again[] = u"set -v color red";
  EXPECT_EQ(Env->Execute(Shell().Handle(), Again, FALSE), EFI_SUCCESS);
  CHAR16* Newer = Env->GetEnv(Name);
  EXPECT_EQ(std::u16string(Newer), u"red");
  EXPECT_EQ(std::u16string(Value), u"blue");  // what a caller holds stays readable
  CHAR16 Missing[] = u"nosuch";
  EXPECT_EQ(Env->GetEnv(Missing), nullptr);
  EXPECT_EQ(Env->GetEnv(nullptr), nullptr);
  CHAR16 Bad[] = u"nosuch";
  EXPECT_EQ(Env->Execute(nullptr, Bad, FALSE), EFI_NOT_FOUND);
  CHAR16 LastError[] = u"lasterror";
  EXPECT_EQ(std::u16string(Env->GetEnv(LastError)), u"0xE");
  EXPECT_EQ(Env->Execute(nullptr, nullptr, FALSE), EFI_INVALID_PARAMETER);

  // GetFsName: the fsN name of a volume's path (or of a file below it), a
  // pool string the caller frees.
  for (auto [Volume, Expected] : {std::pair{A, u"fs0"}, std::pair{B, u"fs1"}}) {
    CHAR16* Fs = Env->GetFsName(Volume->DevicePath(), FALSE);
    ASSERT_NE(Fs, nullptr);
    EXPECT_EQ(std::u16string(Fs), Expected);
    gBS->FreePool(Fs);
  }
  sim::dp::Bytes FilePath = sim::dp::Append(B->DevicePath(), sim::dp::FilePath(u"\\x.efi"));
  CHAR16* Fs = Env->GetFsName(sim::dp::AsPath(FilePath), TRUE);
  ASSERT_NE(Fs, nullptr);
  EXPECT_EQ(std::u16string(Fs), u"fs1");
  gBS->FreePool(Fs);
  sim::Volume* Late = AddFolder("LATE", "late");  // not mapped yet
  EXPECT_EQ(Env->GetFsName(Late->DevicePath(), FALSE), nullptr);
  sim::dp::Bytes Elsewhere = sim::dp::Join({sim::dp::Pci(9, 9)});
  EXPECT_EQ(Env->GetFsName(sim::dp::AsPath(Elsewhere), FALSE), nullptr);
  EXPECT_EQ(Env->GetFsName(nullptr, FALSE), nullptr);

  // CurDir and the members the simulation does not offer.
  EXPECT_EQ(Env->CurDir(nullptr), nullptr);
  Run("fs1:");
  CHAR16* Dir = Env->CurDir(nullptr);
  ASSERT_NE(Dir, nullptr);
  EXPECT_EQ(std::u16string(Dir), u"fs1:\\");
  gBS->FreePool(Dir);
  EXPECT_EQ(Env->BatchIsActive(), FALSE);
  EXPECT_EQ(Env->IsRootShell(), TRUE);
  EXPECT_EQ(Env->FileMetaArg(Name, nullptr), EFI_UNSUPPORTED);
  CHAR16 UnknownMap[] = u"nosuch:\\x";
  EXPECT_EQ(Env->NameToPath(UnknownMap), nullptr);
  EXPECT_EQ(Env->HandleEnumerator.Init(), EFI_UNSUPPORTED);
}

// ---- load, connect, drivers, dh ---------------------------------------------

// "#11" as "0B" (Width 2), " B" (Width -2, as drivers shows it) or "0000000B".
std::string HexNumber(const std::string& HandleName, int Width) {
  unsigned long N = std::stoul(HandleName.substr(1));
  char Buf[32];
  std::snprintf(Buf, sizeof(Buf), Width == 2 ? "%02lX" : Width == -2 ? "%2lX" : "%08lX", N);
  return Buf;
}

constexpr const char* kDriversHeader =
    "            T   D\r\n"
    "D           Y C I\r\n"
    "R           P F A\r\n"
    "V  VERSION  E G G #D #C DRIVER NAME                         IMAGE NAME\r\n"
    "== ======== = = = == == =================================== ==========\r\n";

TEST_F(ShellToolTest, LoadConnectsTheDriverAndDriversListsIt) {
  EFI_STATUS Status;
  std::string Printed = Run("load markupcore.efi", &Status);
  ASSERT_EQ(Status, EFI_SUCCESS);
  EFI_HANDLE Image = Sim.Images().FindLoaded("markupcore.efi");
  ASSERT_NE(Image, nullptr);
  std::string Number = Sim.Handles().HandleName(Image);
  EXPECT_EQ(Printed,
            "Image '\\markupcore.efi' loaded at " + HexNumber(Number, 8) + " - Success\r\n");
  EXPECT_EQ(Run("drivers", &Status),
            std::string(kDriversHeader) + HexNumber(Number, -2) +
                " 0000000A D - -  1  - markupcore Driver                   \\markupcore.efi\r\n");
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Run("load markupcore.efi", &Status),
            "load: Image '\\markupcore.efi' could not be loaded - Access Denied\r\n");
  EXPECT_EQ(Status, EFI_ACCESS_DENIED);
  EXPECT_EQ(Sim.Images().UnloadImageByHandle(Image), EFI_SUCCESS);
}

TEST_F(ShellToolTest, UnloadByNumberOrNameAsksUnlessToldNotTo) {
  EFI_STATUS Status;
  ASSERT_EQ(Shell().Execute("load markupcore.efi"), EFI_SUCCESS);
  EFI_HANDLE Image = Sim.Images().FindLoaded("markupcore.efi");
  ASSERT_NE(Image, nullptr);
  const std::string Number = HexNumber(Sim.Handles().HandleName(Image), 2);
  struct Case {
    const char* Line;
    const char* Printed;
    EFI_STATUS Expected;
  };
  const Case kCases[] = {
      {"unload", "unload: Too few arguments\r\n", EFI_INVALID_PARAMETER},
      {"unload -n 1 2", "unload: Too many arguments\r\n", EFI_INVALID_PARAMETER},
      {"unload -x 1", "unload: Unknown flag - '-x'\r\n", EFI_INVALID_PARAMETER},
      {"unload -n FFFF", "unload: Handle - 'FFFF' not found\r\n", EFI_INVALID_PARAMETER},
      {"unload -n nothing.efi", "unload: Handle - 'nothing.efi' not found\r\n",
       EFI_INVALID_PARAMETER},
  };
  for (const Case& C : kCases) {
    EXPECT_EQ(Run(C.Line, &Status), C.Printed) << C.Line;
    EXPECT_EQ(Status, C.Expected) << C.Line;
  }
  // Asked: keys other than y and n are echoed and passed over; n keeps the
  // image.
  Sim.Console().In().PushKeys(u"qn");
  EXPECT_EQ(Run("unload markupcore", &Status),
            "Unload - Handle [" + Number + "].  [y/n]?\r\nqn\r\n");
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_TRUE(Sim.Images().IsImage(Image));
  Sim.Console().In().PushKeys(u"Y");
  EXPECT_EQ(Run("unload -v " + Number, &Status),
            "Image " + Number + ": markupcore.efi\r\nUnload - Handle [" + Number +
                "].  [y/n]?\r\nY\r\nUnload - Handle [" + Number + "] Result Success.\r\n");
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_FALSE(Sim.Images().IsImage(Image));
}

TEST_F(ShellToolTest, LoadWithoutConnectThenConnectAll) {
  AddFolder("DISK", "disk");
  HostPut("disk/markupcore.efi", "markupcore.efi");
  EFI_STATUS Status;
  Run("fs0:");
  std::string Printed = Run("load -nc markupcore.efi", &Status);
  ASSERT_EQ(Status, EFI_SUCCESS);
  EFI_HANDLE Image = Sim.Images().FindLoaded("markupcore.efi");
  ASSERT_NE(Image, nullptr);
  std::string Number = Sim.Handles().HandleName(Image);
  EXPECT_EQ(Printed,
            "Image 'FS0:\\markupcore.efi' loaded at " + HexNumber(Number, 8) + " - Success\r\n");
  std::string Line =
      " 0000000A ? - -  -  - markupcore Driver                   \\markupcore.efi\r\n";
  EXPECT_EQ(Run("drivers"), std::string(kDriversHeader) + HexNumber(Number, -2) + Line);

  // connect -r names each handle a driver started on.
  Printed = Run("connect -r", &Status);
  EXPECT_EQ(Status, EFI_SUCCESS);
  ASSERT_EQ(Printed.rfind("Connect - Handle [", 0), 0u) << Printed;
  EXPECT_NE(Printed.find("] Result Success.\r\n"), std::string::npos) << Printed;
  Line = " 0000000A D - -  1  - markupcore Driver                   \\markupcore.efi\r\n";
  EXPECT_EQ(Run("drivers"), std::string(kDriversHeader) + HexNumber(Number, -2) + Line);

  EXPECT_EQ(Run("drivers markupcore", &Status), "drivers: Too many arguments\r\n");
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Sim.Images().UnloadImageByHandle(Image), EFI_SUCCESS);
}

TEST_F(ShellToolTest, LoadRefusals) {
  AddFolder("DISK", "disk");
  HostPut("disk/junk.efi", "junk");
  EFI_STATUS Status;
  EXPECT_EQ(Run("load nothere.efi", &Status), "load: File not found - 'nothere.efi'\r\n");
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  // Each refusal of the UEFI Shell 2.2's load is 0x7.
  // A file in a volume's root is named with its fsN name, in upper case.
  EXPECT_EQ(Run("load fs0:\\junk.efi", &Status), "Image 'FS0:\\junk.efi' is not an image.\r\n");
  EXPECT_EQ(Status, EFI_DEVICE_ERROR);
  // An application is not run, and does not stay loaded.
  EXPECT_EQ(Run("load locprobe.efi", &Status), "Image '\\locprobe.efi' is not a driver.\r\n");
  EXPECT_EQ(Status, EFI_DEVICE_ERROR);
  EXPECT_EQ(Sim.Images().FindLoaded("locprobe.efi"), nullptr);
  // A driver whose entry point fails (chassiscensus finds no controller).
  EXPECT_EQ(Run("load chassiscensus.efi", &Status),
            "Image '\\chassiscensus.efi' error in StartImage: Not Found\r\n");
  EXPECT_EQ(Status, EFI_DEVICE_ERROR);
  EXPECT_EQ(Shell().LastError(), 0x7u);
  EXPECT_EQ(Run("load", &Status), "load: Too few arguments\r\n");
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
}

TEST_F(ShellToolTest, ConnectAndDisconnectByHandleNumber) {
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(LoadAndStart("markupcore.efi", &Image), EFI_SUCCESS);
  // A controller for the driver: a handle with a device path.
  sim::dp::Bytes Path = sim::dp::Join({sim::dp::Pci(3, 0)});
  EFI_HANDLE Controller = nullptr;
  ASSERT_EQ(
      Sim.Handles().InstallProtocol(&Controller, gEfiDevicePathProtocolGuid, sim::dp::AsPath(Path)),
      EFI_SUCCESS);
  std::string N = HexNumber(Sim.Handles().HandleName(Controller), 2);
  std::string Hex = N;
  EFI_STATUS Status;
  EXPECT_EQ(Run("connect " + Hex, &Status), "Connect - Handle [" + N + "] Result Success.\r\n");
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Run("disconnect " + Hex, &Status),
            "Disconnect - Handle [" + N + "] Result Success.\r\n");
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Run("connect 0xFFFF", &Status), "connect: Invalid handle - '0xFFFF'\r\n");
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Run("disconnect zz", &Status), "disconnect: Invalid handle - 'zz'\r\n");
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
  ASSERT_EQ(Sim.Handles().UninstallProtocol(Controller, gEfiDevicePathProtocolGuid,
                                            sim::dp::AsPath(Path)),
            EFI_SUCCESS);
  EXPECT_EQ(Sim.Images().UnloadImageByHandle(Image), EFI_SUCCESS);
}

TEST_F(ShellToolTest, DhNamesTheProtocolsOfAHandle) {
  std::string N = HexNumber(Sim.Handles().HandleName(Shell().Handle()), 2);
  EXPECT_EQ(Run("dh " + N), N + ": ShellEnvironment2 \r\n");
  std::string All = Run("dh");
  EXPECT_EQ(All.rfind("Handle dump\r\n", 0), 0u);
  EXPECT_NE(All.find("LoadedImage"), std::string::npos) << All;
}

}  // namespace
