// Volume map names and shell commands: the shell environment found at
// start-up, Execute, volume labels, mapping a label to its fixed name,
// finding a file on a labelled volume, deleting a map name and refreshing
// the map table out of sight.
#include <optional>

#include "tests/ctlaccess/storage_fixture.h"

namespace ctltest {
namespace {

// Builds the start of what MapVolumeLabel prints for a label that matches table row Count. It
// makes one "Did not map" line for each earlier VOLUME_MAP_TABLE row, in table order and ending in
// CRLF. For example, SkippedRows(6) gives the six lines printed before the JRNLOG row matches. The
// cases for labels that have no row pass 13.
class VolumeMapTest : public StorageTest {
 protected:
  // The "Did not map" lines of the table rows before row Count.
  static std::string SkippedRows(size_t Count) {
    std::string Text;
    for (size_t I = 0; I < Count; ++I) {
      Text +=
          "Did not map, wrong partition name: " + Narrow(VOLUME_MAP_TABLE[I].VolumeLabel) + "\r\n";
    }
    return Text;
  }
};

// An environment table installed by a test, with its own signature and
// version.
struct FakeEnvironment {
  // Value-initialised, so every field a case does not set is zero. Each case fills only SESGuid
  // and MajorVersion.
  EFI_SHELL_ENVIRONMENT2 Table{};
  // Set by InstallProtocol. The case then compares it with gShellEnvironment2Handle to see whether
  // the fake instance was the one taken.
  EFI_HANDLE Handle = nullptr;
};

// SetUp has already run StartShellSupport, so the globals must point at the simulated shell.
// Execute returns the command's own status rather than a status of its own. Each line it runs
// lands in the shell's command log in order.
TEST_F(VolumeMapTest, ExecuteRunsCommandLinesInTheShellFoundAtStartUp) {
  EXPECT_TRUE(gShellEnvironment2Found);
  EXPECT_EQ(gShellEnvironment2Handle, Sim.Shell().Handle());
  EXPECT_NE(gShellEnvironment, nullptr);
  // Drops whatever start-up logged, so the log holds only the two lines this test runs.
  ClearCommands();
  EXPECT_EQ(ExecuteShellEnv2Command(u"set -v jrn yes"), EFI_SUCCESS);
  EXPECT_EQ(Sim.Shell().GetVariable(u"jrn"), std::optional<std::u16string>(u"yes"));
  EXPECT_EQ(ExecuteShellEnv2Command(u"map -d nosuch"), EFI_INVALID_PARAMETER)
      << "the command's own status";
  EXPECT_EQ(Commands(), (std::vector<std::string>{"set -v jrn yes", "map -d nosuch"}));
}

TEST_F(VolumeMapTest, WithoutAShellTheStartUpSaysSoAndExecuteAborts) {
  // With the shell's services gone, both start-up routines run again and find nothing. Each one
  // prints its own failure line, and the environment's line has nothing after "Status: ".
  Sim.Shell().RemoveServices();
  InitializeVolumeLib(nullptr, Sim.SystemTable());
  EXPECT_EQ(InitShellEnvironment2(nullptr, Sim.SystemTable()), EFI_NOT_FOUND);
  EXPECT_EQ(Out(),
            "\r\nInitializeVolumeLib failed\r\n"
            "Initialization of shell environment 2 failed, Status: \r\n");
  EXPECT_FALSE(gShellEnvironment2Found);
  EXPECT_EQ(gShellEnvironment, nullptr);
  ClearConsole();
  // With the found flag still FALSE, Execute prints its own complaint and gives EFI_ABORTED
  // instead of running the line.
  EXPECT_EQ(ExecuteShellEnv2Command(u"map -u"), EFI_ABORTED);
  EXPECT_EQ(Out(), "Shell Environment 2 was not properly initialized.\r\n");
  // Puts the shell's services back before TearDown clears the globals.
  Sim.Shell().InstallServices();
}

// The fake table goes onto its own handle before the shell's instance. Start-up takes the first
// instance whose SESGuid is the Env2 ext GUID and whose major version is non-zero. It passes over
// the others and fails with EFI_NOT_FOUND when none qualifies.
TEST_F(VolumeMapTest, InstancesWithoutTheEnvironment2SignatureOrVersionArePassedOver) {
  struct Case {
    const char* Name;
    bool WrongSignature;
    UINT32 Major;
    bool WithShell;  // the shell's own instance after the fake one
    EFI_STATUS Expected;
  };
  const Case kCases[] = {
      {"wrong signature, then the shell", true, 1, true, EFI_SUCCESS},
      {"version 0, then the shell", false, 0, true, EFI_SUCCESS},
      {"only a wrong signature", true, 1, false, EFI_NOT_FOUND},
      {"only version 0", false, 0, false, EFI_NOT_FOUND},
      {"a good instance before the shell", false, 2, true, EFI_SUCCESS},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    // Removing the shell first puts the fake instance ahead of the shell's own, which the
    // WithShell cases rely on.
    Sim.Shell().RemoveServices();
    FakeEnvironment Fake;
    // A wrong signature is shown by storing the plain environment GUID where the Env2 ext GUID
    // belongs.
    Fake.Table.SESGuid =
        C.WrongSignature ? gEfiShellEnvironmentProtocolGuid : gEfiShellEnvironment2ExtGuid;
    Fake.Table.MajorVersion = C.Major;
    ASSERT_EQ(
        Sim.Handles().InstallProtocol(&Fake.Handle, gEfiShellEnvironmentProtocolGuid, &Fake.Table),
        EFI_SUCCESS);
    if (C.WithShell) Sim.Shell().InstallServices();
    ClearConsole();
    EXPECT_EQ(InitShellEnvironment2(nullptr, Sim.SystemTable()), C.Expected);
    // Mirrors the acceptance rule. The last case (right GUID, version 2, shell after it) expects
    // the fake handle, so the first acceptable instance wins over the shell.
    bool Accepted = !C.WrongSignature && C.Major != 0;
    if (C.Expected == EFI_SUCCESS) {
      EXPECT_EQ(Out(), "");
      EXPECT_EQ(gShellEnvironment2Handle, Accepted ? Fake.Handle : Sim.Shell().Handle());
    } else {
      // On failure nothing is chosen, so only the found flag is checked, not the handle.
      EXPECT_EQ(Out(), "Initialization of shell environment 2 failed, Status: \r\n");
      EXPECT_FALSE(gShellEnvironment2Found);
    }
    // Leaves only the shell's instance installed, as SetUp had it, for the next case and for
    // TearDown.
    Sim.Handles().UninstallProtocol(Fake.Handle, gEfiShellEnvironmentProtocolGuid, &Fake.Table);
    Sim.Shell().InstallServices();
  }
}

// MapVolumeLabel finds the volume whose label matches Wanted and picks a map name: the table's
// fixed name for a matching row, otherwise the label itself. It runs "map <name> fsN:" and falls
// back to the file-system name when the map fails. Room counts characters including the
// terminator: with Room 4, "frmw" is still mapped but not written back. With Room 3 not even "fs1"
// fits, so nothing runs.
TEST_F(VolumeMapTest, MapVolumeLabelGivesTheTableNameOrTheLabelOrTheFileSystemName) {
  struct Case {
    const char* Name;
    std::vector<std::string> Volumes;  // labels, in handle order after ramfs (fs0)
    const char16_t* Wanted;
    UINTN Room;
    bool NoShellImage;     // system() cannot start a shell
    const char* Expected;  // the buffer afterwards ("old": untouched)
    std::vector<std::string> Commands;
    std::string Printed;  // what the library printed (before the shell's listing)
    size_t MappedVolume;  // index in Volumes the map name leads to (SIZE_MAX: none)
  };
  // Marks cases in which no map name should lead to any volume.
  const size_t kNone = SIZE_MAX;
  const Case kCases[] = {
      {"journal partition",
       {"JRNLOG"},
       u"JRNLOG",
       20,
       false,
       "iram",
       {"map iram fs1:"},
       SkippedRows(6),
       0},
      {"firmware partition",
       {"TOL001", "TOL022"},
       u"TOL022",
       20,
       false,
       "frmw",
       {"map frmw fs2:"},
       SkippedRows(3),
       1},
      {"a label without a row maps as itself",
       {"TOL003"},
       u"TOL003",
       20,
       false,
       "TOL003",
       {"map TOL003 fs1:"},
       SkippedRows(13),
       0},
      {"a label without a row that cannot be a map name",
       {"TOL+03"},
       u"TOL+03",
       20,
       false,
       "fs1",
       {"map TOL+03 fs1:"},
       SkippedRows(13) + "map: Invalid argument - 'TOL+03'\r\n" +
           "Could not map TOL+03: to fs1. trying to return FSName = fs1.\r\n",
       kNone},
      {"a table name when no shell can run the map command",
       {"JRNLOG"},
       u"JRNLOG",
       20,
       true,
       "fs1",
       {},
       SkippedRows(6) + "Could not map iram: to fs1. trying to return FSName = fs1.\r\n",
       kNone},
      {"room of 4 leaves frmw out",
       {"TOL022"},
       u"TOL022",
       4,
       false,
       "old",
       {"map frmw fs1:"},
       SkippedRows(3),
       0},
      {"room of 6 leaves a 6-character label out",
       {"TOL003"},
       u"TOL003",
       6,
       false,
       "old",
       {"map TOL003 fs1:"},
       SkippedRows(13),
       0},
      {"room for no file-system name: nothing is run",
       {"TOL022"},
       u"TOL022",
       3,
       false,
       "old",
       {},
       "",
       kNone},
      {"two volumes with the label: the first is mapped",
       {"TOL022", "TOL022x"},
       u"TOL022",
       20,
       false,
       "frmw",
       {"map frmw fs1:"},
       SkippedRows(3),
       0},
      {"labels compare on 6 characters",
       {"JRNLOGX"},
       u"JRNLOG",
       20,
       false,
       "iram",
       {"map iram fs1:"},
       SkippedRows(6),
       0},
      {"EFI_EMU covers EFI_EM...",
       {"EFI_EMX"},
       u"EFI_EMX",
       20,
       false,
       "iram",
       {"map iram fs1:"},
       SkippedRows(8),
       0},
      {"no volume with the label", {"TOL001"}, u"JRNLOG", 20, false, "old", {}, "", kNone},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    // Each case starts with no volumes. The clean-up at the end of the loop restores this, and it
    // keeps the fsN numbering fixed: ramfs is fs0 and the case's volumes follow from fs1.
    ASSERT_TRUE(Sim.Volumes().Volumes().empty());
    AddRamfs();
    std::vector<sim::Volume*> Added;
    for (const std::string& Label : C.Volumes) Added.push_back(AddFolder(Label));
    // Gives the new folders their fsN names before MapVolumeLabel asks for them.
    Sim.Shell().RefreshMappings();
    // With SHELL naming an image that does not exist, system() cannot run the map command. No line
    // is logged and the file-system name is returned instead.
    if (C.NoShellImage) Sim.Shell().SetVariable(u"SHELL", u"missing.efi");
    ClearConsole();
    ClearCommands();

    // The buffer starts as "old", so cases that expect "old" prove the function wrote nothing.
    CHAR16 Name[20] = u"old";
    MapVolumeLabel(C.Wanted, Name, C.Room);
    EXPECT_EQ(Narrow(Name), C.Expected);
    EXPECT_EQ(Commands(), C.Commands);
    // Only the start is compared, because the shell's own listing can follow the library's lines.
    EXPECT_EQ(Out().substr(0, C.Printed.size()), C.Printed) << Out();
    if (C.MappedVolume != kNone && C.Commands.size() == 1) {
      // Takes the word between "map " and the next space. For example, "map frmw fs2:" gives
      // substr(4, 8 - 4) = "frmw".
      std::string MapName = C.Commands[0].substr(4, C.Commands[0].find(' ', 4) - 4);
      EXPECT_EQ(Mapped(MapName), Added[C.MappedVolume]->Handle());
    }

    // Undoes every change the case made (SHELL, volumes, ramfs, mappings, scratch folders), so the
    // next case starts from the same machine.
    Sim.Shell().DeleteVariable(u"SHELL");
    for (sim::Volume* V : Added) Sim.Volumes().RemoveVolume(V);
    Sim.Volumes().RemoveVolume(Ramfs);
    Sim.Shell().ResetMappings();
    for (const std::string& Label : C.Volumes) std::filesystem::remove_all(Scratch / Label);
  }
}

// With no file systems at all, locating handles fails, and the message and the untouched buffer
// show the function stopped there.
TEST_F(VolumeMapTest, MapVolumeLabelWithoutFileSystemsOrShellNames) {
  CHAR16 Name[20] = u"old";
  MapVolumeLabel(u"JRNLOG", Name, 20);
  EXPECT_EQ(Out(), "Could not Locate Handle Buffer, Status = 0xE\r\n");
  EXPECT_EQ(Narrow(Name), "old");

  AddFolder("JRNLOG");
  // With the environment pointer cleared there is no way to ask a volume's file-system name, so
  // the second call stops at the drive-name lookup.
  gShellEnvironment = nullptr;  // no GetFsName to ask
  ClearConsole();
  MapVolumeLabel(u"JRNLOG", Name, 20);
  EXPECT_EQ(Out(), "Drive name not found, Status = 0xE\r\n");
  EXPECT_EQ(Narrow(Name), "old");
}

// GetVolumeLabel copies at most 19 characters of the label. On every failure it writes an empty
// string, and it leaves no file open on the volume.
TEST_F(VolumeMapTest, GetVolumeLabelReadsAtMost19CharactersAndClosesTheRoot) {
  struct Case {
    const char* Name;
    std::string Label;
    sim::FileCall Fail;  // with FailStatus
    EFI_STATUS FailStatus;
    EFI_STATUS Expected;
    std::string ExpectedLabel;
    std::string Printed;
  };
  const std::string kLong50(50, 'L');
  const Case kCases[] = {
      {"short", "JRNLOG", sim::FileCall::Flush, EFI_SUCCESS, EFI_SUCCESS, "JRNLOG", ""},
      {"19 characters", "ABCDEFGHIJKLMNOPQRS", sim::FileCall::Flush, EFI_SUCCESS, EFI_SUCCESS,
       "ABCDEFGHIJKLMNOPQRS", ""},
      {"cut to 19", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", sim::FileCall::Flush, EFI_SUCCESS, EFI_SUCCESS,
       "ABCDEFGHIJKLMNOPQRS", ""},
      {"too long for the information buffer", kLong50, sim::FileCall::Flush, EFI_SUCCESS,
       EFI_BUFFER_TOO_SMALL, "", "\r\nCould not get volume info, Status = 0x5\r\n"},
      {"the volume does not open", "JRNLOG", sim::FileCall::OpenVolume, EFI_DEVICE_ERROR,
       EFI_DEVICE_ERROR, "", "\r\nEFI_VOLUME_CORRUPTED, Status = 0x7\r\n"},
      {"no information", "JRNLOG", sim::FileCall::GetInfo, EFI_MEDIA_CHANGED, EFI_MEDIA_CHANGED, "",
       "\r\nCould not get volume info, Status = 0xD\r\n"},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    sim::Volume* V = AddFolder(C.Label);
    ASSERT_NE(V, nullptr);
    // Cases with FailStatus EFI_SUCCESS inject no fault; their Flush entry is only a filler.
    if (C.FailStatus != EFI_SUCCESS) V->Faults().FailAt(C.Fail, 1, C.FailStatus);
    ClearConsole();
    CHAR16 Label[kVolumeLabelChars];
    // Filling with '#' means an expected empty label proves the function wrote its own terminator.
    for (CHAR16& Ch : Label) Ch = u'#';
    EXPECT_EQ(GetVolumeLabel(V->DevicePath(), Label), C.Expected);
    EXPECT_EQ(Narrow(Label), C.ExpectedLabel);
    EXPECT_EQ(Out(), C.Printed);
    // The root is closed on the failing paths as well as the successful ones.
    EXPECT_TRUE(V->OpenFiles().empty());
    Sim.Volumes().RemoveVolume(V);
  }

  // A path that leads to no file system.
  auto Path = sim::dp::Join({sim::dp::PciRoot(), sim::dp::Pci(0x1C, 3)});
  // The buffer holds text beforehand, so the expected empty result shows the failure path clears
  // it.
  CHAR16 Label[kVolumeLabelChars] = u"stale";
  ClearConsole();
  EXPECT_EQ(GetVolumeLabel(sim::dp::AsPath(Path), Label), EFI_NOT_FOUND);
  EXPECT_EQ(Narrow(Label), "");
  EXPECT_EQ(Out(), "\r\nLibDevicePathToInterface failed, Status = 0xE\r\n");
}

// FileExistsOnVolume needs the whole label, compared case by case with case mattering. A longer
// label that shares the start is reported as a length mismatch and skipped. A same-length label is
// skipped silently, and a volume that fails to open is reported and skipped.
TEST_F(VolumeMapTest, FileExistsOnVolumeLooksOnTheVolumeWithTheWholeLabel) {
  struct Case {
    const char* Name;
    std::vector<std::string> Volumes;  // labels; each holds "output.xml.gz" unless "-" ends it
    int Broken;                        // index of a volume whose OpenVolume fails, or -1
    const char16_t* Label;
    EFI_STATUS Expected;
    std::string Printed;
  };
  const Case kCases[] = {
      {"present", {"JRNLOG"}, -1, u"JRNLOG", EFI_SUCCESS, ""},
      {"absent",
       {"JRNLOG-"},
       -1,
       u"JRNLOG",
       EFI_NOT_FOUND,
       "Unable to Open file output.xml.gz in volume JRNLOG, Status = E\r\n"},
      {"a longer label is passed over",
       {"JRNLOGX", "JRNLOG"},
       -1,
       u"JRNLOG",
       EFI_SUCCESS,
       "Mismatch in Volume Info and VolLabel len\r\n"},
      {"same length, other label: passed over silently",
       {"TOL022", "JRNLOG"},
       -1,
       u"JRNLOG",
       EFI_SUCCESS,
       ""},
      {"a volume that does not open is passed over",
       {"JRNLOG", "JRNLOG2"},
       0,
       u"JRNLOG2",
       EFI_SUCCESS,
       "Error Opening Volume\r\n"},
      {"no volume with the label", {"TOL001"}, -1, u"JRNLOG", EFI_NOT_FOUND, ""},
      {"case matters", {"jrnlog"}, -1, u"JRNLOG", EFI_NOT_FOUND, ""},
      {"no label", {"JRNLOG"}, -1, nullptr, EFI_NOT_FOUND, ""},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    std::vector<sim::Volume*> Added;
    for (std::string Label : C.Volumes) {
      // A trailing '-' marks a volume made without the file and is not part of its label.
      bool Empty = Label.back() == '-';
      if (Empty) Label.pop_back();
      sim::Volume* V = AddFolder(Label);
      if (!Empty) V->WriteFile("output.xml.gz", "gz");
      Added.push_back(V);
    }
    // Only the first OpenVolume on that volume fails, so the search must move on to the next
    // volume.
    if (C.Broken >= 0)
      Added[C.Broken]->Faults().FailAt(sim::FileCall::OpenVolume, 1, EFI_DEVICE_ERROR);
    ClearConsole();
    EXPECT_EQ(FileExistsOnVolume(C.Label, u"output.xml.gz"), C.Expected);
    EXPECT_EQ(Out(), C.Printed);
    for (sim::Volume* V : Added) {
      // The search leaves no file open on any volume it looked at.
      EXPECT_TRUE(V->OpenFiles().empty());
      Sim.Volumes().RemoveVolume(V);
    }
    // Emptying Scratch keeps files from leaking between cases. Otherwise the JRNLOG folder from
    // "present" would still hold output.xml.gz when "absent" reuses it.
    std::filesystem::remove_all(Scratch);
    std::filesystem::create_directories(Scratch);
  }

  // After the loop no volume is left, so locating the file-system protocol fails before any label
  // is compared.
  ClearConsole();
  EXPECT_EQ(FileExistsOnVolume(u"JRNLOG", u"output.xml"), EFI_NOT_FOUND);
  EXPECT_EQ(Out(), "Error locating file system protocol = 0xE\r\n");
}

// DeletePartitionMap runs "map -d <name>:" through the shell. When the name is already gone, the
// shell's complaint is followed by the library's own failure line.
TEST_F(VolumeMapTest, DeletePartitionMapRunsMapDashD) {
  AddRamfs();
  sim::Volume* J = AddFolder("JRNLOG");
  Sim.Shell().RefreshMappings();
  // Zeroed with room 20, so "iram" fits and the map name is set up before the deletes.
  CHAR16 Name[20] = {};
  MapVolumeLabel(u"JRNLOG", Name, 20);
  ASSERT_EQ(Mapped("iram"), J->Handle());
  ClearCommands();
  ClearConsole();

  DeletePartitionMap("iram");
  EXPECT_EQ(Commands(), std::vector<std::string>{"map -d iram:"});
  EXPECT_EQ(Mapped("iram"), nullptr);
  EXPECT_EQ(Out(), "");

  DeletePartitionMap("iram");
  EXPECT_EQ(Out(),
            "map: Cannot find mapped device - 'iram:'\r\n"
            "\r\nDeletePartitionMap failed.\r\n");
}

TEST_F(VolumeMapTest, UpdatePartitionTableMapRefreshesTheTableOutOfSight) {
  AddRamfs();
  sim::Volume* Late = AddFolder("TOL022");
  Sim.Shell().RefreshMappings();
  // The volume that existed before loses its mapping, and a volume added afterwards has no name
  // until the table is refreshed.
  Sim.Shell().Execute(u"map -d " + Sim.Shell().FsNameOf(Late->Handle()) + u":");
  Sim.Shell().ResetMappings();
  ClearConsole();
  ClearCommands();
  sim::Volume* New = AddFolder("TOL001");

  // Runs "map -u" with the console captured, so the refreshed table is not printed.
  UpdatePartitionTableMap();
  EXPECT_EQ(Commands(), std::vector<std::string>{"map -u"});
  EXPECT_FALSE(Sim.Shell().FsNameOf(New->Handle()).empty());
  EXPECT_EQ(Out(), "") << "the command's listing is captured and dropped";
  // The captured console is swapped back, so ConOut is the simulated console's own protocol again.
  EXPECT_EQ(Sim.SystemTable()->ConOut, Sim.Console().Out().Protocol());

  // Without the shell environment the failure is printed once the console
  // is back (the "not initialized" line went into the capture).
  gShellEnvironment2Found = FALSE;
  UpdatePartitionTableMap();
  EXPECT_EQ(Out(), "\r\n Error in Partition Table Update\r\n");
}

}  // namespace
}  // namespace ctltest
