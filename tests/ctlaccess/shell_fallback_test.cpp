// The library's shell calls on each kind of shell: the older shell
// environment, only the UEFI Shell protocol (as a UEFI Shell 2.x publishes
// it), and neither. On both shells every call gives the same statuses, map
// names, command lines and messages; without a shell the calls fail as they
// always did.
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "sim/device_paths.h"
#include "tests/ctlaccess/storage_fixture.h"

namespace ctltest {
namespace {

using sim::ShellServices;

// What a step of a case left behind, compared whole.
struct Outcome {
  std::optional<EFI_STATUS> Status;   // the call's status, where it has one
  std::string Name;                   // the map name buffer, where the call fills one
  std::vector<std::string> Commands;  // command lines the shell ran
  std::string Printed;                // what reached the console
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const Outcome& O) {
  Out << "{status ";
  if (O.Status) {
    Out << "0x" << std::hex << *O.Status << std::dec;
  } else {
    Out << "-";
  }
  Out << ", name \"" << O.Name << "\", commands [";
  for (const std::string& C : O.Commands) Out << "\"" << C << "\" ";
  return Out << "], printed \"" << O.Printed << "\"}";
}

class ShellFallbackTest : public StorageTest {
 public:
  // For the cases' steps.
  using StorageTest::AddFolder;
  using StorageTest::Mapped;
  using StorageTest::Sim;

 protected:
  // A tool's start-up on a shell that publishes Services, with the tool's
  // image handle (the firmware image here).
  void StartOn(ShellServices Services) {
    Sim.Shell().SetServices(Services);
    ResetLibraryShell();
    ClearConsole();
    InitializeVolumeLib(Sim.Images().FirmwareImage(), Sim.SystemTable());
    InitStatus = InitShellEnvironment2(Sim.Images().FirmwareImage(), Sim.SystemTable());
    InitPrinted = Out();
    ClearConsole();
    ClearCommands();
  }
  static void ResetLibraryShell() {
    gShellEnvironment = nullptr;
    gShellEnvironment2 = nullptr;
    gShellEnvironment2Handle = nullptr;
    gShellEnvironment2Found = FALSE;
    gUefiShell = nullptr;
    gUefiShellImage = nullptr;
  }
  // Runs Step and collects what it did.
  template <typename Fn>
  Outcome Run(Fn&& Step) {
    ClearConsole();
    ClearCommands();
    Outcome O;
    Step(O);
    O.Commands = Commands();
    O.Printed = Out();
    return O;
  }

  EFI_STATUS InitStatus = EFI_SUCCESS;
  std::string InitPrinted;
};

const char* NameOf(ShellServices S) {
  switch (S) {
    case ShellServices::Environment:
      return "older shell environment";
    case ShellServices::UefiShell:
      return "UEFI Shell protocol";
    case ShellServices::None:
      return "no shell";
  }
  return "?";
}

TEST_F(ShellFallbackTest, StartUpFindsEitherShellAndSaysSoOnlyWithoutOne) {
  StartOn(ShellServices::Environment);
  EXPECT_EQ(InitStatus, EFI_SUCCESS);
  EXPECT_EQ(InitPrinted, "");
  EXPECT_TRUE(gShellEnvironment2Found);
  EXPECT_NE(gShellEnvironment, nullptr);
  EXPECT_EQ(gUefiShell, nullptr) << "the older environment is used where it is";

  StartOn(ShellServices::UefiShell);
  EXPECT_EQ(InitStatus, EFI_SUCCESS);
  EXPECT_EQ(InitPrinted, "");
  EXPECT_FALSE(gShellEnvironment2Found);
  EXPECT_EQ(gShellEnvironment, nullptr);
  ASSERT_NE(gUefiShell, nullptr);
  EXPECT_EQ(gUefiShell->MajorVersion, 2u);
  EXPECT_EQ(gUefiShellImage, Sim.Images().FirmwareImage());

  StartOn(ShellServices::None);
  EXPECT_EQ(InitStatus, EFI_NOT_FOUND);
  EXPECT_EQ(InitPrinted,
            "\r\nInitializeVolumeLib failed\r\n"
            "Initialization of shell environment 2 failed, Status: \r\n");
  EXPECT_EQ(gUefiShell, nullptr);
  EXPECT_FALSE(gShellEnvironment2Found);
}

// One library call, run on each kind of shell on a machine of its own: the
// same outcome is expected on both shells.
struct Case {
  const char* Name;
  void (*Prepare)(ShellFallbackTest&);  // volumes and map names before the start-up (or null)
  void (*Call)(ShellFallbackTest&, Outcome&);
  Outcome OnShell;    // the older environment and the UEFI Shell protocol alike
  Outcome OnNothing;  // no shell protocol at all
};

std::string AllRowsSkipped() {
  std::string Text;
  for (const VOLUME_MAP_ENTRY& Row : VOLUME_MAP_TABLE) {
    Text += "Did not map, wrong partition name: " + Narrow(Row.VolumeLabel) + "\r\n";
  }
  return Text;
}

const std::vector<Case>& Cases() {
  static const Outcome kAborted{
      EFI_ABORTED, "", {}, "Shell Environment 2 was not properly initialized.\r\n"};
  static const std::vector<Case> kCases = {
      {"Execute: a command that succeeds",
       nullptr,
       [](ShellFallbackTest&, Outcome& O) {
         O.Status = ExecuteShellEnv2Command(u"set -v jrn yes");
       },
       {EFI_SUCCESS, "", {"set -v jrn yes"}, ""},
       kAborted},
      {"Execute: the command's own failure comes back",
       nullptr,
       [](ShellFallbackTest&, Outcome& O) { O.Status = ExecuteShellEnv2Command(u"map -d nosuch"); },
       {EFI_INVALID_PARAMETER,
        "",
        {"map -d nosuch"},
        "map: Cannot find mapped device - 'nosuch'\r\n"},
       kAborted},
      {"Execute: an unknown command",
       nullptr,
       [](ShellFallbackTest&, Outcome& O) { O.Status = ExecuteShellEnv2Command(u"frobnicate"); },
       {EFI_NOT_FOUND,
        "",
        {"frobnicate"},
        "'frobnicate' is not recognized as an internal or external command, operable program, or "
        "script file.\r\n"},
       kAborted},
      {"Execute: no command line",
       nullptr,
       [](ShellFallbackTest&, Outcome& O) { O.Status = ExecuteShellEnv2Command(nullptr); },
       {EFI_INVALID_PARAMETER, "", {}, ""},
       kAborted},
      {"map -u through Execute, out of sight",
       [](ShellFallbackTest& T) {
         T.AddFolder("TOL001");
         T.Sim.Shell().RefreshMappings();
       },
       [](ShellFallbackTest& T, Outcome& O) {
         sim::Volume* New = T.AddFolder("TOL002");
         UpdatePartitionTableMap();
         O.Name = Narrow(T.Sim.Shell().FsNameOf(New->Handle()));
       },
       {std::nullopt, "fs1", {"map -u"}, ""},
       {std::nullopt, "", {}, "\r\n Error in Partition Table Update\r\n"}},
      {"connect -r through Execute",
       nullptr,
       [](ShellFallbackTest&, Outcome& O) { O.Status = ExecuteShellEnv2Command(u"connect -r"); },
       {EFI_SUCCESS, "", {"connect -r"}, ""},
       kAborted},
      {"a label with a row gets the table's name",
       [](ShellFallbackTest& T) {
         T.AddFolder("TOL001");
         T.AddFolder("JRNLOG");
         T.Sim.Shell().RefreshMappings();
       },
       [](ShellFallbackTest&, Outcome& O) {
         CHAR16 Name[20] = {};
         MapVolumeLabel(u"JRNLOG", Name, 20);
         O.Name = Narrow(Name);
       },
       {std::nullopt,
        "iram",
        {"map iram fs1:"},
        "Did not map, wrong partition name: TOL001\r\n"
        "Did not map, wrong partition name: TOL002\r\n"
        "Did not map, wrong partition name: TOL021\r\n"
        "Did not map, wrong partition name: TOL022\r\n"
        "Did not map, wrong partition name: OSDVOL\r\n"
        "Did not map, wrong partition name: OEMDRV\r\n"
        "Mapping table\r\n"
        "      FS1: Alias(s):iram:\r\n"
        "          PciRoot(0x0)/Pci(0x14,0x0)/USB(0x1,0x0)\r\n"},
       {std::nullopt, "", {}, "Drive name not found, Status = 0xE\r\n"}},
      {"a volume that already has other names",
       [](ShellFallbackTest& T) {
         sim::Volume* V = T.AddFolder("TOL022");
         T.Sim.Shell().RefreshMappings();
         T.Sim.Shell().Execute(u"map old " + T.Sim.Shell().FsNameOf(V->Handle()) + u":");
       },
       [](ShellFallbackTest&, Outcome& O) {
         CHAR16 Name[20] = {};
         MapVolumeLabel(u"TOL022", Name, 20);
         O.Name = Narrow(Name);
       },
       {std::nullopt,
        "frmw",
        {"map frmw fs0:"},
        "Did not map, wrong partition name: TOL001\r\n"
        "Did not map, wrong partition name: TOL002\r\n"
        "Did not map, wrong partition name: TOL021\r\n"
        "Mapping table\r\n"
        "      FS0: Alias(s):old:;frmw:\r\n"
        "          PciRoot(0x0)/Pci(0x14,0x0)/USB(0x0,0x0)\r\n"},
       {std::nullopt, "", {}, "Drive name not found, Status = 0xE\r\n"}},
      {"a label that cannot be a map name gives the file-system name",
       [](ShellFallbackTest& T) {
         T.AddFolder("TOL001");
         T.AddFolder("TOL 03");
         T.Sim.Shell().RefreshMappings();
       },
       [](ShellFallbackTest&, Outcome& O) {
         CHAR16 Name[20] = {};
         MapVolumeLabel(u"TOL 03", Name, 20);
         O.Name = Narrow(Name);
       },
       {std::nullopt,
        "fs1",
        {"map TOL 03 fs1:"},
        AllRowsSkipped() + "map: Too many arguments\r\n" +
            "Could not map TOL 03: to fs1. trying to return FSName = fs1.\r\n"},
       {std::nullopt, "", {}, "Drive name not found, Status = 0xE\r\n"}},
      {"a volume the shell has not mapped yet has no name",
       [](ShellFallbackTest& T) {
         T.AddFolder("TOL001");
         T.Sim.Shell().RefreshMappings();
       },
       [](ShellFallbackTest& T, Outcome& O) {
         T.AddFolder("JRNLOG");  // appears after the table was built
         CHAR16 Name[20] = u"old";
         MapVolumeLabel(u"JRNLOG", Name, 20);
         O.Name = Narrow(Name);
       },
       {std::nullopt, "old", {}, "Drive name not found, Status = 0xE\r\n"},
       {std::nullopt, "old", {}, "Drive name not found, Status = 0xE\r\n"}},
      {"a name longer than the room is not set",
       [](ShellFallbackTest& T) {
         T.AddFolder("TOL022");
         T.Sim.Shell().RefreshMappings();
       },
       [](ShellFallbackTest&, Outcome& O) {
         CHAR16 Name[4] = u"old";
         MapVolumeLabel(u"TOL022", Name, 4);
         O.Name = Narrow(Name);
       },
       {std::nullopt,
        "old",
        {"map frmw fs0:"},
        "Did not map, wrong partition name: TOL001\r\n"
        "Did not map, wrong partition name: TOL002\r\n"
        "Did not map, wrong partition name: TOL021\r\n"
        "Mapping table\r\n"
        "      FS0: Alias(s):frmw:\r\n"
        "          PciRoot(0x0)/Pci(0x14,0x0)/USB(0x0,0x0)\r\n"},
       {std::nullopt, "old", {}, "Drive name not found, Status = 0xE\r\n"}},
  };

  return kCases;
}

class ShellFallbackCaseTest
    : public ShellFallbackTest,
      public ::testing::WithParamInterface<std::tuple<size_t, ShellServices>> {};

TEST_P(ShellFallbackCaseTest, SameAnswersOnBothShells) {
  const Case& C = Cases()[std::get<0>(GetParam())];
  ShellServices Shell = std::get<1>(GetParam());
  SCOPED_TRACE(std::string(C.Name) + " on " + NameOf(Shell));
  if (C.Prepare != nullptr) C.Prepare(*this);
  StartOn(Shell);
  Outcome Got = Run([&](Outcome& O) { C.Call(*this, O); });
  EXPECT_EQ(Got, Shell == ShellServices::None ? C.OnNothing : C.OnShell);
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<size_t, ShellServices>>& Info) {
  static const char* const kShellNames[] = {"Environment", "UefiShell", "None"};
  return "Case" + std::to_string(std::get<0>(Info.param)) + "_" +
         kShellNames[int(std::get<1>(Info.param))];
}

INSTANTIATE_TEST_SUITE_P(EachShell, ShellFallbackCaseTest,
                         ::testing::Combine(::testing::Range<size_t>(0, Cases().size()),
                                            ::testing::Values(ShellServices::Environment,
                                                              ShellServices::UefiShell,
                                                              ShellServices::None)),
                         CaseName);

// The UEFI Shell protocol's Execute refuses to run without a parent image:
// the library hands that status on, never a command's.
TEST_F(ShellFallbackTest, ExecuteFailuresOfTheUefiShellComeBackAsTheyAre) {
  StartOn(ShellServices::UefiShell);
  gUefiShellImage = nullptr;
  EXPECT_EQ(ExecuteShellEnv2Command(u"set -v jrn yes"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Sim.Shell().GetVariable(u"jrn"), std::nullopt);
  gUefiShellImage = Sim.Shell().Handle();
  EXPECT_EQ(ExecuteShellEnv2Command(u"set -v jrn yes"), EFI_INVALID_PARAMETER)
      << "the shell's own handle is no image";
  EXPECT_EQ(Commands(), std::vector<std::string>{});
  EXPECT_EQ(Out(), "");
  UpdatePartitionTableMap();
  EXPECT_EQ(Out(), "\r\n Error in Partition Table Update\r\n");
}

// The partition search through the whole chain on each shell: an attached
// partition whose volume appears at "connect -r" is mapped as "frmw" after
// one round, with the same requests, command lines, messages and time on
// both shells; without a shell it is never mapped.
TEST_F(ShellFallbackTest, ThePartitionSearchMapsTheSameOnBothShells) {
  struct Result {
    EFI_STATUS Status;
    Outcome What;
    UINT64 TookMs;
    size_t Requests;
    bool Mapped;
  };
  auto Search = [&](ShellServices Shell) {
    StartOn(Shell);
    sim::PylonConfig Config;
    Config.When = sim::Appearance::AfterConnectAll;
    StartController(Config);
    const UINT8 Mask[2] = {0, 0x40}, NoMask[2] = {0, 0};
    EXPECT_EQ(AttachPartitions(Mask, NoMask), EFI_SUCCESS);
    Controller->ClearLog();
    UINT64 Start = Now();
    Result R{};
    R.What = Run([&](Outcome& O) {
      CHAR8* Found = nullptr;
      R.Status = IsPartitionMounted("TOL022", &Found);
      O.Name = Found != nullptr ? Found : "<null>";
      toolkit::free(Found);
    });
    // Each run's partition is a new USB device on the machine: its port in
    // the "map" listing is not the shell's doing.
    R.What.Printed =
        std::regex_replace(R.What.Printed, std::regex(R"(USB\(0x[0-9A-F]+,)"), "USB(N,");
    R.TookMs = (Now() - Start) / 1000000ull;
    R.Requests = Controller->Commands(sim::CommandMatch::Partition()).size();
    R.Mapped = Mapped("frmw") != nullptr;
    gKWTP = nullptr;
    Controller.reset();
    Sim.Shell().SetServices(ShellServices::Environment);
    Sim.Shell().ResetMappings();
    return R;
  };
  Result Older = Search(ShellServices::Environment);
  EXPECT_EQ(Older.Status, EFI_SUCCESS);
  EXPECT_EQ(Older.What.Name, "frmw");
  EXPECT_EQ(Older.What.Commands,
            (std::vector<std::string>{"connect -r", "map -u", "map frmw fs0:"}));
  EXPECT_EQ(Older.TookMs, 1000u);
  EXPECT_TRUE(Older.Mapped);

  Result Uefi = Search(ShellServices::UefiShell);
  EXPECT_EQ(Uefi.Status, Older.Status);
  EXPECT_EQ(Uefi.What, Older.What);
  EXPECT_EQ(Uefi.TookMs, Older.TookMs);
  EXPECT_EQ(Uefi.Requests, Older.Requests);
  EXPECT_TRUE(Uefi.Mapped);

  Result Nothing = Search(ShellServices::None);
  EXPECT_EQ(Nothing.Status, EFI_NO_MAPPING);
  EXPECT_EQ(Nothing.What.Name, "<null>");
  EXPECT_EQ(Nothing.What.Commands, std::vector<std::string>{});
  EXPECT_EQ(Nothing.TookMs, 5000u) << "five tries, a second after each";
  EXPECT_FALSE(Nothing.Mapped);
}

// A UEFI Shell protocol installed by a test, answering what the test says.
struct FakeUefiShell {
  static inline const CHAR16* MapAnswer = nullptr;
  static inline EFI_STATUS ExecuteStatus = EFI_SUCCESS;
  static inline EFI_STATUS CommandStatus = EFI_SUCCESS;
  // What the last Execute was given.
  static inline EFI_HANDLE Parent = nullptr;
  static inline std::u16string Line;
  static inline bool HadEnvironment = false;
  static inline const EFI_DEVICE_PATH_PROTOCOL* AskedPath = nullptr;

  static EFI_STATUS EFIAPI Execute(EFI_HANDLE* ParentImageHandle, CHAR16* CommandLine,
                                   CHAR16** Environment, EFI_STATUS* StatusCode) {
    Parent = ParentImageHandle != nullptr ? *ParentImageHandle : nullptr;
    Line = CommandLine != nullptr ? CommandLine : u"(null)";
    HadEnvironment = Environment != nullptr;
    if (StatusCode != nullptr) *StatusCode = CommandStatus;
    return ExecuteStatus;
  }
  static const CHAR16* EFIAPI GetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL** DevicePath) {
    AskedPath = DevicePath != nullptr ? *DevicePath : nullptr;
    return MapAnswer;
  }

  // system() asks for the SHELL variable: none set.
  static const CHAR16* EFIAPI GetEnv(const CHAR16*) { return nullptr; }
  static const CHAR16* EFIAPI GetCurDir(const CHAR16*) { return nullptr; }

  FakeUefiShell() {
    Table.Execute = Execute;
    Table.GetEnv = GetEnv;
    Table.GetCurDir = GetCurDir;
    Table.GetMapFromDevicePath = GetMapFromDevicePath;
    Table.MajorVersion = 2;
    Table.MinorVersion = 2;
  }
  EFI_SHELL_PROTOCOL Table{};
  EFI_HANDLE Handle = nullptr;
};

class FakeUefiShellTest : public ShellFallbackTest {
 protected:
  void SetUp() override {
    ShellFallbackTest::SetUp();
    Sim.Shell().SetServices(ShellServices::None);
    ASSERT_EQ(Sim.Handles().InstallProtocol(&Fake.Handle, gEfiShellProtocolGuid, &Fake.Table),
              EFI_SUCCESS);
    ResetLibraryShell();
    InitializeVolumeLib(Sim.Images().FirmwareImage(), Sim.SystemTable());
    ASSERT_EQ(InitShellEnvironment2(Sim.Images().FirmwareImage(), Sim.SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(gUefiShell, &Fake.Table);
  }
  void TearDown() override {
    Sim.Handles().UninstallProtocol(Fake.Handle, gEfiShellProtocolGuid, &Fake.Table);
    ShellFallbackTest::TearDown();
  }
  FakeUefiShell Fake;
};

// The names a UEFI Shell gives a volume, "FS3:" among them or not, and
// hostile answers: the fsN name is taken in lower case without its colon,
// else the first name; no name at all is "Drive name not found".
TEST_F(FakeUefiShellTest, TheFileSystemNameIsTakenFromTheShellsNames) {
  sim::Volume* V = AddFolder("TOL022");
  struct Case {
    const char16_t* Answer;
    const char* Command;  // the map command run ("": none)
    const char* Name;     // the buffer afterwards (the machine's shell knows only fs0)
  };
  const Case kCases[] = {
      {u"FS3:", "map frmw fs3:", "fs3"},
      {u"fs12:;frmw:", "map frmw fs12:", "fs12"},
      {u"old:;FS2:", "map frmw fs2:", "fs2"},
      {u"HD0a1:;BLK1:", "map frmw HD0a1:", "HD0a1"},
      {u"FS0", "map frmw fs0:", "frmw"},  // the machine's shell has fs0: the map succeeds
      {u";;Fs1:;", "map frmw fs1:", "fs1"},
      {u"fs:;FSx1:", "map frmw fs:", "fs"},
      {u"", "", "old"},
      {u";", "", "old"},
      {u":;:", "", "old"},
      {nullptr, "", "old"},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Answer != nullptr ? Narrow(C.Answer) : "NULL");
    FakeUefiShell::MapAnswer = C.Answer;
    FakeUefiShell::AskedPath = nullptr;
    ClearCommands();
    ClearConsole();
    CHAR16 Name[20] = u"old";
    MapVolumeLabel(u"TOL022", Name, 20);
    EXPECT_EQ(FakeUefiShell::AskedPath,
              Sim.Handles().Find(V->Handle(), gEfiDevicePathProtocolGuid));
    std::vector<std::string> Expected;
    if (*C.Command != 0) Expected.push_back(C.Command);
    EXPECT_EQ(Commands(), Expected);
    EXPECT_EQ(Narrow(Name), C.Name);
    if (*C.Command == 0) {
      EXPECT_EQ(Out(), "Drive name not found, Status = 0xE\r\n");
    }
  }
}

// Execute's own failure comes back as it is; otherwise the command's status
// (StatusCode), a tool's sign-extended exit status included. The shell is
// given the tool's image handle, the line as it is and no environment.
TEST_F(FakeUefiShellTest, ExecuteAnswersTheCommandsStatusOrItsOwnFailure) {
  struct Case {
    EFI_STATUS Execute;
    EFI_STATUS Command;
    EFI_STATUS Expected;
  };
  const Case kCases[] = {
      {EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS},
      {EFI_SUCCESS, EFI_NOT_FOUND, EFI_NOT_FOUND},
      {EFI_SUCCESS, EFI_STATUS(0xFFFFFFFFB0000001ULL), EFI_STATUS(0xFFFFFFFFB0000001ULL)},
      {EFI_INVALID_PARAMETER, EFI_SUCCESS, EFI_INVALID_PARAMETER},
      {EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << C.Execute << " " << C.Command);
    FakeUefiShell::ExecuteStatus = C.Execute;
    FakeUefiShell::CommandStatus = C.Command;
    FakeUefiShell::Parent = nullptr;
    EXPECT_EQ(ExecuteShellEnv2Command(u"connect -r"), C.Expected);
    EXPECT_EQ(FakeUefiShell::Parent, Sim.Images().FirmwareImage());
    EXPECT_EQ(Narrow(FakeUefiShell::Line), "connect -r");
    EXPECT_FALSE(FakeUefiShell::HadEnvironment);
  }
  FakeUefiShell::Line.clear();
  EXPECT_EQ(ExecuteShellEnv2Command(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FakeUefiShell::Line, u"") << "not passed on";
  EXPECT_EQ(Out(), "");
  FakeUefiShell::ExecuteStatus = EFI_SUCCESS;
  FakeUefiShell::CommandStatus = EFI_SUCCESS;
}

// The simulated UEFI Shell protocol as a UEFI Shell 2.x answers: every name
// of a volume whose device path matches exactly, the fsN name first; the
// path then points at its end node. Execute puts the command's status into
// StatusCode and refuses a parent that is no image.
TEST_F(ShellFallbackTest, TheSimulatedUefiShellAnswersAsA2xShell) {
  sim::Volume* A = AddFolder("TOL001");
  sim::Volume* B = AddFolder("TOL022");
  Sim.Shell().SetServices(ShellServices::UefiShell);
  EFI_SHELL_PROTOCOL* Shell = nullptr;
  ASSERT_EQ(gBS->LocateProtocol(&gEfiShellProtocolGuid, nullptr, reinterpret_cast<VOID**>(&Shell)),
            EFI_SUCCESS);
  VOID* Old = nullptr;
  EXPECT_EQ(gBS->LocateProtocol(&gEfiShellEnvironmentProtocolGuid, nullptr, &Old), EFI_NOT_FOUND);
  EXPECT_EQ(Shell->MajorVersion, 2u);

  EFI_HANDLE Image = Sim.Images().FirmwareImage();
  EFI_STATUS Code = EFI_ABORTED;
  EXPECT_EQ(Shell->Execute(&Image, const_cast<CHAR16*>(u"map frmw fs1:"), nullptr, &Code),
            EFI_SUCCESS);
  EXPECT_EQ(Code, EFI_SUCCESS);
  EXPECT_EQ(Shell->Execute(&Image, const_cast<CHAR16*>(u"map -d nosuch"), nullptr, &Code),
            EFI_SUCCESS);
  EXPECT_EQ(Code, EFI_INVALID_PARAMETER);
  EFI_HANDLE NoImage = A->Handle();
  CHAR16* Environment[] = {nullptr};
  EXPECT_EQ(Shell->Execute(nullptr, const_cast<CHAR16*>(u"map -u"), nullptr, &Code),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Shell->Execute(&NoImage, const_cast<CHAR16*>(u"map -u"), nullptr, &Code),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Shell->Execute(&Image, nullptr, nullptr, &Code), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Shell->Execute(&Image, const_cast<CHAR16*>(u"map -u"), Environment, &Code),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Shell->Execute(&Image, const_cast<CHAR16*>(u"map -u"), nullptr, nullptr), EFI_SUCCESS)
      << "StatusCode is optional";

  auto* PathA = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(
      Sim.Handles().Find(A->Handle(), gEfiDevicePathProtocolGuid));
  auto* PathB = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(
      Sim.Handles().Find(B->Handle(), gEfiDevicePathProtocolGuid));
  EFI_DEVICE_PATH_PROTOCOL* At = PathA;
  EXPECT_EQ(std::u16string(Shell->GetMapFromDevicePath(&At)), u"FS0:");
  EXPECT_EQ(At->Type, END_DEVICE_PATH_TYPE);
  At = PathB;
  EXPECT_EQ(std::u16string(Shell->GetMapFromDevicePath(&At)), u"FS1:;frmw:");

  // A longer path (a file on the volume) names no mapping; neither does NULL.
  sim::dp::Bytes File = sim::dp::Append(PathB, sim::dp::FilePath(u"\\x.txt"));
  At = sim::dp::AsPath(File);
  EXPECT_EQ(Shell->GetMapFromDevicePath(&At), nullptr);
  EXPECT_EQ(At, sim::dp::AsPath(File)) << "left as it was";
  At = nullptr;
  EXPECT_EQ(Shell->GetMapFromDevicePath(&At), nullptr);
  EXPECT_EQ(Shell->GetMapFromDevicePath(nullptr), nullptr);
}

}  // namespace
}  // namespace ctltest
