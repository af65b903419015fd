// RunScenario on scenario folders written by the tests: what the description
// sets up, how a run ends, and the exit statuses.
#include "sim/tesselsim/run.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "norv_debug.h"
#include "norv_xml.h"
#include "sim/images.h"
#include "sim/tesselsim/scenario.h"
#include "sim/tesselsim/scenario_files.h"
#include "sim/tesselsim/state.h"
#include "support/efi_lib.h"

namespace {

namespace fs = std::filesystem;
using tesselsim::Json;

// A driver that keeps a pool block and cannot be unloaded.
EFI_STATUS EFIAPI LeakyEntry(EFI_HANDLE, EFI_SYSTEM_TABLE* SystemTable) {
  // The block is never freed and the pointer is dropped; the entry returns AllocatePool's status,
  // so the driver starts and its 24 bytes stay allocated to the end of the run.
  VOID* Block = nullptr;
  return SystemTable->BootServices->AllocatePool(EfiBootServicesData, 24, &Block);
}
// The registrar makes the entry point available under this file name, the name that machine.json's
// drivers and startup.nsh lines use.
sim::ImageRegistrar Leaky("run-test-leaky.efi", LeakyEntry, sim::ImageKind::Driver);

// A driver whose entry point fails.
EFI_STATUS EFIAPI FailingEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  // The runner names this status in its message as "Device Error".
  return EFI_DEVICE_ERROR;
}
sim::ImageRegistrar Failing("run-test-failing.efi", FailingEntry, sim::ImageKind::Driver);

// A driver that needs the XML service at load, as a full-mode formbridge
// does, after looking for the debug service it can do without and for a
// service the runner has no advice for.
EFI_STATUS EFIAPI NeedsXmlEntry(EFI_HANDLE, EFI_SYSTEM_TABLE* SystemTable) {
  // A GUID nothing publishes and the runner has no advice for; the runner prints it in its numeric
  // form.
  static constexpr EFI_GUID kUnknownGuid = {
      0x5A4C6E3B, 0x1D2F, 0x4E8A, {0x9B, 0x7C, 0x0D, 0x1E, 0x2F, 0x3A, 0x4B, 0x5C}};
  VOID* Found = nullptr;
  // Only the last lookup's status is returned: the first two results are ignored, yet the runner
  // lists them in its message when the entry fails with Not Found.
  SystemTable->BootServices->LocateProtocol(&gNorvDebugProtocolGuid, nullptr, &Found);
  SystemTable->BootServices->LocateProtocol(&kUnknownGuid, nullptr, &Found);
  return SystemTable->BootServices->LocateProtocol(&gNorvXmlProtocolGuid, nullptr, &Found);
}
sim::ImageRegistrar NeedsXml("run-test-needs-xml.efi", NeedsXmlEntry, sim::ImageKind::Driver);

// Each test gets a fresh temporary folder, Folder, as its scenario folder, made in SetUp and
// removed in TearDown.
class RunTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::string Template = (fs::temp_directory_path() / "tesselsim-run-XXXXXX").string();
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    Folder = Template;
    // Every scenario folder has a script; a test writes its own over this.
    Write("startup.nsh", "");
  }
  void TearDown() override { fs::remove_all(Folder); }

  void Write(const std::string& Path, const std::string& Text) {
    fs::create_directories((Folder / Path).parent_path());
    std::ofstream(Folder / Path, std::ios::binary) << Text;
  }
  // Loads the folder and runs it; the load must succeed.
  tesselsim::RunResult Run(tesselsim::RunOptions Options = {}) {
    tesselsim::Scenario S;
    std::string Error;
    EXPECT_TRUE(tesselsim::LoadScenario(Folder, &S, &Error)) << Error;
    return tesselsim::RunScenario(S, Options);
  }
  // Expects the load to fail and hands back the message for the test to match.
  std::string LoadError() {
    tesselsim::Scenario S;
    std::string Error;
    EXPECT_FALSE(tesselsim::LoadScenario(Folder, &S, &Error));
    return Error;
  }

  fs::path Folder;
};

// The script makes logs on RAM, the current volume, copies a.txt from fs0 into it, then switches
// to fs0 and deletes and copies there: five command lines in all.
TEST_F(RunTest, AppliesTheDescriptionAndReportsTheState) {
  Write("machine.json", R"({
    "firmware": {"vendor": "Test Vendor", "revision": 7},
    "rtc": {"start": "2030-06-01 12:00:00", "frozen": true},
    "variables": [{"name": "Mode", "guid": "global", "attributes": "BS", "text": "fast"}],
    "smbios": {"system": {"manufacturer": "M", "serial": "S"}},
    "volumes": {"DATA": {"folder": "data"}, "RAM": {"ramfs": true}},
    "shell": {"variables": {"greeting": "hello"}, "current_volume": "RAM"}})");
  Write("data/a.txt", "alpha");
  Write("data/old.txt", "old");
  Write("startup.nsh",
        "mkdir logs\ncp fs0:\\a.txt fs1:\\logs\\a.txt\nfs0:\ndel old.txt\ncp a.txt b.txt\n");

  std::string Streamed;
  tesselsim::RunOptions Options;
  // Console text reaches the callback as the run produces it; what it got must equal the Console
  // collected in the result.
  Options.Console = [&Streamed](const std::string& Text) { Streamed += Text; };
  tesselsim::RunResult R = Run(Options);
  ASSERT_FALSE(R.State.is_null()) << R.Error;
  EXPECT_EQ(R.ExitStatus, tesselsim::kExitClean) << R.State.dump(2);
  EXPECT_EQ(Streamed, R.Console);
  // The collected console holds no carriage return, although firmware output ends lines with
  // "\r\n".
  EXPECT_EQ(R.Console.find('\r'), std::string::npos);
  EXPECT_TRUE(R.Warnings.empty());

  EXPECT_EQ(R.State["run"]["ended_by"], "end of script");
  EXPECT_EQ(R.State["run"]["commands"], 5);
  const Json& Vars = R.State["variables"];
  ASSERT_EQ(Vars.size(), 1u);
  EXPECT_EQ(Vars[0]["name"], "Mode");
  EXPECT_EQ(Vars[0]["attributes"], "BS");
  EXPECT_EQ(Vars[0]["text"], "fast");
  bool Greeting = false;
  for (const Json& V : R.State["shell"]["variables"])
    Greeting |= V["name"] == "greeting" && V["value"] == "hello";
  EXPECT_TRUE(Greeting) << R.State["shell"].dump(2);
  // fs0 is DATA and fs1 RAM, the order the volumes are listed in machine.json, which the script's
  // fs0: and fs1: rely on.
  EXPECT_EQ(R.State["shell"]["map"][0]["volume"], "DATA");
  EXPECT_EQ(R.State["shell"]["map"][1]["volume"], "RAM");

  const Json& Volumes = R.State["volumes"];
  ASSERT_EQ(Volumes.size(), 2u);
  // DATA's changes are against the scenario's folder: b.txt added with the 5 bytes of "alpha", and
  // old.txt with its 3 bytes removed.
  EXPECT_EQ(Volumes[0]["changes"].dump(),
            R"([{"change":"added","path":"b.txt","size":5,"crc32":"d0e0396a"},)"
            R"({"change":"removed","path":"old.txt","size":3,"crc32":"3f5dd4e5"}])");
  EXPECT_EQ(Volumes[1]["kind"], "ramfs");
  // RAM started empty, so its files are what the script made; logs/a.txt has the size and CRC of
  // b.txt because both are copies of a.txt.
  EXPECT_EQ(Volumes[1]["files"].dump(),
            R"([{"path":"logs","folder":true},{"path":"logs/a.txt","size":5,"crc32":"d0e0396a"}])");
  EXPECT_TRUE(R.State["left_behind"].empty());
  // The scenario's own folder is as it was.
  std::ifstream Old(Folder / "data/old.txt");
  EXPECT_TRUE(Old.good());
  EXPECT_FALSE(fs::exists(Folder / "data/b.txt"));
  // Without KeepScratch the scratch folder holding the copies is removed when the run ends.
  EXPECT_FALSE(fs::exists(R.Scratch));
}

TEST_F(RunTest, FirmwareAndClockReachTheSystemTable) {
  // Nothing but the description and an empty script: the vendor and the
  // frozen clock are checked through the services a driver would use.
  Write("machine.json", R"({"firmware": {"vendor": "Test Vendor", "revision": 7},
                            "rtc": {"start": "2030-06-01 12:00:00", "frozen": true},
                            "drivers": ["run-test-clock.efi"]})");
  // Statics, because Probe::Entry is a plain function with no captures; it stores what it read,
  // and the test checks that after the run.
  static std::u16string Vendor;
  static UINT32 Revision;
  static EFI_TIME Time;
  struct Probe {
    static EFI_STATUS EFIAPI Entry(EFI_HANDLE, EFI_SYSTEM_TABLE* St) {
      Vendor = St->FirmwareVendor;
      Revision = St->FirmwareRevision;
      // The entry returns GetTime's status, so a failing clock would make the driver fail to
      // start.
      return St->RuntimeServices->GetTime(&Time, nullptr);
    }
  };
  // A function-local static registers once, the first time this line runs, which is before Run
  // loads the description naming the image.
  static sim::ImageRegistrar Clock("run-test-clock.efi", Probe::Entry, sim::ImageKind::Application);
  tesselsim::RunResult R = Run();
  ASSERT_FALSE(R.State.is_null()) << R.Error;
  EXPECT_EQ(R.State["run"]["ended_by"], "end of script");
  EXPECT_EQ(Vendor, u"Test Vendor");
  EXPECT_EQ(Revision, 7u);
  EXPECT_EQ(Time.Year, 2030);
  EXPECT_EQ(Time.Hour, 12);
  EXPECT_EQ(R.ExitStatus, tesselsim::kExitClean);
}

TEST_F(RunTest, ADriverThatCannotBeUnloadedLeavesItsMemoryBehind) {
  Write("machine.json", R"({"drivers": ["run-test-leaky.efi"]})");
  Write("startup.nsh", "echo done\n");
  tesselsim::RunResult R = Run();
  ASSERT_FALSE(R.State.is_null()) << R.Error;
  // The script ends normally, but the block still allocated gives a status of its own instead of
  // kExitClean.
  EXPECT_EQ(R.ExitStatus, tesselsim::kExitLeftBehind);
  ASSERT_EQ(R.State["images"].size(), 1u);
  EXPECT_EQ(R.State["images"][0]["name"], "run-test-leaky.efi");
  // The image could not be unloaded, and its entry in left_behind names it.
  EXPECT_EQ(R.State["images"][0]["unload"], "Unsupported");
  ASSERT_FALSE(R.State["left_behind"].empty());
  EXPECT_NE(R.State["left_behind"][0].get<std::string>().find("run-test-leaky.efi"),
            std::string::npos)
      << R.State["left_behind"].dump(2);
}

// Each description fails while the machine is set up: no state, the message in Error, and the
// scratch folder already removed.
TEST_F(RunTest, SetupFailuresStopTheRunWithStatus3) {
  struct Case {
    const char* Json;
    const char* Error;
  };
  const Case kCases[] = {
      {R"({"drivers": ["no-such-image.efi"]})",
       "drivers: no image is called \"no-such-image.efi\" (known: "},
      {R"({"drivers": ["run-test-failing.efi"]})",
       "drivers: run-test-failing.efi did not start (Device Error)"},
      // The services it cannot do without come first, in the order it
      // looked for them, each by name; then the optional ones.
      {R"({"drivers": {"load": ["markupcore.efi", "run-test-needs-xml.efi"], "connect_all": true}})",
       "drivers: run-test-needs-xml.efi did not start (Not Found); it looked for "
       "5A4C6E3B-1D2F-4E8A-9B7C-0D1E2F3A4B5C, which nothing had published; it looked for "
       "NORV_XML_PROTOCOL, which nothing had published (markupcore.efi publishes it when it is "
       "connected to a controller"},
      {R"({"drivers": ["run-test-needs-xml.efi"]})",
       "before the driver that needs it); it also looked for NORV_DEBUG_PROTOCOL, which it can "
       "do without (the \"debug\" device publishes it)"},
      {R"({"devices": {"converter": {}}, "drivers": ["formbridge.efi"]})",
       "drivers: formbridge.efi did not start (Not Found); it looked for NORV_XML_PROTOCOL, which "
       "nothing had published"},
      {R"({"drivers": ["jobvault.efi"]})",
       "drivers: jobvault.efi did not start (Not Found); it looked for TOLVA_ACCESS_TABLE in the "
       "configuration table, which nothing had installed (the \"tolva\" device installs it)"},
      {R"({"shell": {"current_volume": "fs7"}})", "shell.current_volume: \"fs7\" is not a volume"},
  };
  // Each case writes over machine.json; startup.nsh stays empty.
  for (const Case& C : kCases) {
    Write("machine.json", C.Json);
    tesselsim::RunResult R = Run();
    EXPECT_EQ(R.ExitStatus, tesselsim::kExitSetupFailed) << C.Json;
    EXPECT_TRUE(R.State.is_null()) << C.Json;
    EXPECT_NE(R.Error.find(C.Error), std::string::npos) << "error: " << R.Error;
    // Even a run that fails in setup removes its scratch folder.
    EXPECT_FALSE(fs::exists(R.Scratch));
  }
}

// Whether found before the boot or while the machine is set up, a problem of
// machine.json is told in one form: the file, the key path, the message.
TEST_F(RunTest, MachineJsonErrorsNameTheFileTheKeyPathAndTheProblem) {
  struct Case {
    const char* Json;
    const char* Error;  // after "<folder>/machine.json: "
  };
  const Case kCases[] = {
      {R"({"rtc": {"frozn": true}})", "rtc: unknown key \"frozn\" (did you mean \"frozen\"?)"},
      {R"({"devices": {"pylon": {"bogus": 1}}})", "devices.pylon: unknown key \"bogus\"; known"},
      {R"({"devices": {"progress_bar": []}})",
       "devices.progress_bar: expected an object, found a list []"},
      {R"({"devices": {"scsi": {"disks": [{"vendor": 12}]}}})",
       "devices.scsi.disks[0].vendor: expected a string, found a number 12"},
      // A reader that reads part of its value through another kind's reader.
      {R"({"devices": {"raid": {"controllers": [{"fmp": {"descriptors": "x"}}]}}})",
       "devices.raid.controllers[0].fmp.descriptors: expected a list, found a string \"x\""},
      {R"({"drivers": ["run-test-failing.efi"]})",
       "drivers: run-test-failing.efi did not start (Device Error)"},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Json);
    Write("machine.json", C.Json);
    tesselsim::Scenario S;
    std::string Error;
    // When the load succeeds, the message comes from RunScenario, so both stages are held to the
    // one form.
    if (tesselsim::LoadScenario(Folder, &S, &Error)) Error = tesselsim::RunScenario(S, {}).Error;
    // rfind from 0 requires the message to start with the path of machine.json, a colon and the
    // expected text.
    EXPECT_EQ(Error.rfind((Folder / "machine.json").string() + ": " + C.Error, 0), 0u) << Error;
  }
}

TEST_F(RunTest, LoadRefusesMissingFoldersAndBadFiles) {
  // A volume folder that does not exist is refused at load.
  Write("machine.json", R"({"volumes": {"FS0": {"folder": "nowhere"}}})");
  EXPECT_NE(LoadError().find("volumes.FS0: the folder \"nowhere\" does not exist"),
            std::string::npos);
  Write("machine.json", R"({"volumes": {"FS0": {}}, "bogus": true})");
  std::string Error = LoadError();
  EXPECT_NE(Error.find("machine.json: machine description: unknown key \"bogus\""),
            std::string::npos)
      << Error;
  tesselsim::Scenario S;
  // A folder that does not exist, then a file passed as the folder, are both refused by
  // LoadScenario itself.
  EXPECT_FALSE(tesselsim::LoadScenario(Folder / "missing", &S, &Error));
  EXPECT_NE(Error.find("missing: the scenario folder does not exist"), std::string::npos) << Error;
  EXPECT_FALSE(tesselsim::LoadScenario(Folder / "startup.nsh", &S, &Error));
  EXPECT_NE(Error.find("startup.nsh: not a folder"), std::string::npos) << Error;
}

TEST_F(RunTest, AFolderWithoutStartupNshIsRefusedNamingANearMiss) {
  struct Case {
    const char* Present;  // a file beside machine.json, or ""
    const char* Hint;     // what the message adds, or ""
  };
  const Case kCases[] = {
      {"", ""},
      {"Startup.nsh", "; found \"Startup.nsh\": rename it"},
      {"startup.nsh.txt", "; found \"startup.nsh.txt\": rename it"},
      {"statrup.nsh", "; found \"statrup.nsh\": rename it"},
      {"notes.txt", ""},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Present);
    // The folder is rebuilt per case so that only machine.json and the case's file are in it.
    fs::remove_all(Folder);
    fs::create_directory(Folder);
    Write("machine.json", "{}");
    if (*C.Present != '\0') Write(C.Present, "echo hello\n");
    // The whole message is compared: a near miss adds the rename hint, and an unrelated file such
    // as notes.txt adds nothing.
    std::string Error = LoadError();
    EXPECT_EQ(Error, (Folder / "startup.nsh").string() +
                         ": no such file (the script the machine runs; the name is startup.nsh, "
                         "in lower case)" +
                         C.Hint);
  }
}

// Scenario folders the runner refuses before it boots anything (tesselsim
// exits 3 with the message): files it reads that are no regular files of
// bounded size, links on the way to a volume's folder, labels that are no
// plain names, machine.json nested too deeply.
TEST_F(RunTest, RefusesUnsafeScenarioFolders) {
  struct Case {
    const char* Name;
    // Build gets the fixture so it can call Write and reach Folder.
    std::function<void(RunTest&)> Build;
    const char* Error;
  };
  const Case kCases[] = {
      {"MachineJsonIsALink",
       [](RunTest& T) {
         T.Write("real.json", "{}");
         // The link target is relative, so it resolves to real.json beside the link; even a link
         // to a regular file is refused.
         fs::create_symlink("real.json", T.Folder / "machine.json");
       },
       "machine.json: is a symbolic link"},
      {"MachineJsonIsALinkToADevice",
       [](RunTest& T) { fs::create_symlink("/dev/zero", T.Folder / "machine.json"); },
       "machine.json: is a symbolic link"},
      {"MachineJsonIsAFolder", [](RunTest& T) { fs::create_directory(T.Folder / "machine.json"); },
       "machine.json: is a folder, not a regular file"},
      {"MachineJsonIsAPipe",
       [](RunTest& T) { ASSERT_EQ(mkfifo((T.Folder / "machine.json").c_str(), 0600), 0); },
       "machine.json: is a device, a pipe or a socket, not a regular file"},
      {"MachineJsonTooLarge",
       [](RunTest& T) {
         T.Write("machine.json", "{}");
         // One byte past kMaxInputFileBytes; resize_file pads with zero bytes, so the size alone
         // is what is refused.
         fs::resize_file(T.Folder / "machine.json", tesselsim::kMaxInputFileBytes + 1);
       },
       "machine.json: is larger than 16 MiB"},
      {"MachineJsonNestedTooDeeply",
       [](RunTest& T) {
         T.Write("machine.json",
                 "{\"rtc\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
       },
       "machine.json: objects and lists nest deeper than 64 levels at line 1, column 72"},
      {"StartupIsALinkToADevice",
       [](RunTest& T) { fs::create_symlink("/dev/zero", T.Folder / "startup.nsh"); },
       "startup.nsh: is a symbolic link"},
      {"StartupIsAFolder", [](RunTest& T) { fs::create_directory(T.Folder / "startup.nsh"); },
       "startup.nsh: is a folder, not a regular file"},
      {"StartupIsAPipe",
       [](RunTest& T) { ASSERT_EQ(mkfifo((T.Folder / "startup.nsh").c_str(), 0600), 0); },
       "startup.nsh: is a device, a pipe or a socket, not a regular file"},
      {"VolumeFolderIsALink",
       [](RunTest& T) {
         T.Write("machine.json", R"({"volumes": {"FS0": {"folder": "data"}}})");
         // The link points data at a host folder outside the scenario; the link itself is what the
         // runner refuses.
         fs::create_directory_symlink("/etc", T.Folder / "data");
       },
       "volumes.FS0: the folder \"data\" is a symbolic link; the runner follows none"},
      {"VolumeFolderBehindALink",
       [](RunTest& T) {
         T.Write("real/sub/f.txt", "f");
         T.Write("machine.json", R"({"volumes": {"FS0": {"folder": "link/sub"}}})");
         // The link is a folder on the way to link/sub, and the message names it, not sub.
         fs::create_directory_symlink("real", T.Folder / "link");
       },
       "volumes.FS0: the folder \"link\" is a symbolic link"},
      {"VolumeFolderIsAFile",
       [](RunTest& T) {
         T.Write("data", "");
         T.Write("machine.json", R"({"volumes": {"FS0": {"folder": "data"}}})");
       },
       "volumes.FS0: the folder \"data\" is a file, not a folder"},
      {"SubFolderThatIsNoLabel", [](RunTest& T) { T.Write("my disk/f.txt", "f"); },
       "the sub-folder \"my disk\" would be a volume, and a label is 1 - 32 letters"},
      {"SubFoldersWithOneLabel",
       [](RunTest& T) {
         T.Write("disk/f.txt", "f");
         // Where the host tells case apart these are two folders, and they would map to the same
         // label.
         T.Write("DISK/f.txt", "f");
       },
       "the sub-folders \"DISK\" and \"disk\" would be volumes with the same label"},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    fs::remove_all(Folder);
    fs::create_directory(Folder);
    C.Build(*this);
    // Cases that made no startup.nsh get an empty one, so the load gets as far as the problem the
    // case built.
    if (tesselsim::KindOf(Folder / "startup.nsh") == tesselsim::EntryKind::Missing)
      Write("startup.nsh", "");
    std::string Error = LoadError();
    EXPECT_NE(Error.find(C.Error), std::string::npos) << "message: " << Error;
  }
}

TEST_F(RunTest, APartitionLabelThatIsAPathIsRefusedAndNothingIsWrittenThere) {
  // The label would name a host folder outside the scratch folder.
  fs::path Outside = Folder / "outside";
  fs::create_directory(Outside);
  Write("part/f.txt", "f");
  // The label is the absolute path of Outside, spliced between the two raw strings.
  Write("machine.json", R"({"volumes": {}, "devices": {"pylon": {"partitions": [
      {"label": ")" + Outside.string() +
                            R"(", "index": 9, "folder": "part"}]}}})");
  tesselsim::RunResult R = Run();
  EXPECT_EQ(R.ExitStatus, tesselsim::kExitSetupFailed);
  EXPECT_NE(R.Error.find("devices.pylon.partitions[0].label: a label is 1 - 6 letters, digits, "
                         "'_' or '-', found \""),
            std::string::npos)
      << R.Error;
  // Nothing was written into Outside, and the scratch folder is gone.
  EXPECT_TRUE(fs::is_empty(Outside));
  EXPECT_FALSE(fs::exists(R.Scratch));
}

TEST_F(RunTest, LinksInAVolumeStayLinksFirmwareCannotOpenAndPipesAreLeftOut) {
  Write("host.txt", "host");
  Write("FS0/a.txt", "a");
  // An absolute link from the volume to a file outside it.
  fs::create_symlink(Folder / "host.txt", Folder / "FS0" / "link.txt");
  ASSERT_EQ(mkfifo((Folder / "FS0" / "pipe").c_str(), 0600), 0);
  Write("startup.nsh", "fs0:\ntype link.txt\ntype pipe\ntype a.txt\n");
  tesselsim::RunOptions Options;
  Options.KeepScratch = true;
  // KeepScratch leaves the copies for the checks below; the test removes them itself.
  tesselsim::RunResult R = Run(Options);
  ASSERT_FALSE(R.State.is_null()) << R.Error;
  EXPECT_TRUE(fs::is_symlink(R.Scratch / "FS0" / "link.txt"));
  // symlink_status does not follow links, so this checks that no entry named pipe was copied at
  // all.
  EXPECT_FALSE(fs::exists(fs::symlink_status(R.Scratch / "FS0" / "pipe")));
  fs::remove_all(R.Scratch);
  // type link.txt printed nothing of the host file's text.
  EXPECT_EQ(R.Console.find("host"), std::string::npos) << R.Console;
  EXPECT_NE(R.Console.find("a"), std::string::npos) << R.Console;
  // Neither the link nor the left-out pipe counts as a change on FS0.
  EXPECT_TRUE(R.State["volumes"][0]["changes"].empty()) << R.State["volumes"].dump(2);
  EXPECT_EQ(R.ExitStatus, tesselsim::kExitClean);
}

// A script that loops without waiting never reaches a virtual time limit:
// the command limit ends it (exit status 4).
TEST_F(RunTest, TheCommandLimitEndsAScriptThatLoops) {
  struct Case {
    const char* Name;
    const char* Script;
    const char* Limits;
    int Status;
    const char* EndedBy;
    int Commands;
  };
  // Three lines under a limit of three still end the script cleanly.
  const Case kCases[] = {
      {"UnknownCommandsInALoop", ":top\nfoo\ngoto top\n", R"({"commands": 50})",
       tesselsim::kExitCommandLimit, "command limit", 50},
      {"GotoAlone", ":top\ngoto top\n", R"({"commands": 9})", tesselsim::kExitCommandLimit,
       "command limit", 9},
      {"IfInALoop", ":top\nif a == a then\nendif\ngoto top\n", R"({"commands": 9, "time_ms": 100})",
       tesselsim::kExitCommandLimit, "command limit", 9},
      {"ExactlyTheLimit", "echo 1\necho 2\necho 3\n", R"({"commands": 3})", tesselsim::kExitClean,
       "end of script", 3},
  };
  // Each case sets only limits in machine.json; IfInALoop also sets time_ms, and its loop still
  // ends on the command limit.
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    Write("machine.json", std::string(R"({"limits": )") + C.Limits + "}");
    Write("startup.nsh", C.Script);
    tesselsim::RunResult R = Run();
    ASSERT_FALSE(R.State.is_null()) << R.Error;
    EXPECT_EQ(R.ExitStatus, C.Status);
    // ended_by names the limit that ended the run, or end of script.
    EXPECT_EQ(R.State["run"]["ended_by"], C.EndedBy);
    EXPECT_EQ(R.State["run"]["commands"], C.Commands);
    // complete is true exactly when the run ended cleanly.
    EXPECT_EQ(R.State["run"]["complete"], C.Status == tesselsim::kExitClean);
    if (C.Status == tesselsim::kExitCommandLimit) {
      // The message gives the count the run stopped at.
      EXPECT_EQ(R.Error, "the script was stopped after " + std::to_string(C.Commands) +
                             " command lines, limits.commands (a loop that never ends?)");
    }
    EXPECT_FALSE(fs::exists(R.Scratch));
  }
}

// A line the shell cannot run ends startup.nsh there: the run is not
// complete, run.stopped names the line and tesselsim ends with a status of
// its own. A script startup.nsh ran that ends so is listed as well, and
// startup.nsh goes on as the real shell's does.
TEST_F(RunTest, AScriptTheShellStoppedIsNotComplete) {
  // Only FS0 exists, so fs1: on the script's first line cannot be mapped.
  Write("machine.json", R"({"volumes": {"FS0": {}}})");
  Write("FS0/inner.nsh", "echo inner\ngoto nowhere\necho not reached\n");
  Write("startup.nsh", "fs1:\necho two\necho three\n");
  tesselsim::RunResult R = Run();
  ASSERT_FALSE(R.State.is_null()) << R.Error;
  EXPECT_EQ(R.ExitStatus, tesselsim::kExitScriptStopped);
  const Json& Ran = R.State["run"];
  EXPECT_EQ(Ran["ended_by"], "script error");
  EXPECT_FALSE(Ran["complete"].get<bool>());
  // Only the line that stopped the script is counted.
  EXPECT_EQ(Ran["commands"], 1);
  // stopped lists each script the shell stopped, with the line's number and text, the reason and
  // the status.
  EXPECT_EQ(Ran["stopped"], Json::parse(R"([{"script": "startup.nsh", "line": 1, "text": "fs1:",
      "reason": "volume not mapped", "status": "Invalid Parameter"}])"));
  EXPECT_EQ(R.Error,
            "the shell stopped startup.nsh at line 1 (fs1:): volume not mapped; the lines after "
            "it did not run");
  EXPECT_EQ(R.Console.find("two"), std::string::npos) << R.Console;
  // FormatState renders each stopped entry as one line, ending in the status after "->".
  EXPECT_NE(tesselsim::FormatState(R.State).find(
                "stopped: startup.nsh at line 1 (fs1:): volume not mapped -> Invalid "
                "Parameter\n"),
            std::string::npos);

  Write("startup.nsh", "fs0:\ninner.nsh\necho after\n");
  // R is reused; machine.json and FS0 stay as written above.
  R = Run();
  ASSERT_FALSE(R.State.is_null()) << R.Error;
  EXPECT_EQ(R.ExitStatus, tesselsim::kExitClean) << R.Error;
  EXPECT_EQ(R.State["run"]["ended_by"], "end of script");
  EXPECT_TRUE(R.State["run"]["complete"].get<bool>());
  // inner.nsh stopped at its goto, its path given as the shell saw it, yet startup.nsh went on and
  // the run is complete and clean.
  EXPECT_EQ(R.State["run"]["stopped"],
            Json::parse(R"([{"script": "FS0:\\inner.nsh", "line": 2, "text": "goto nowhere",
                "reason": "label not found", "status": "Aborted"}])"));
  EXPECT_NE(R.Console.find("after\n"), std::string::npos) << R.Console;

  // A run no script of which was stopped has no "stopped".
  Write("startup.nsh", "fs0:\necho fine\n");
  R = Run();
  EXPECT_EQ(R.ExitStatus, tesselsim::kExitClean) << R.Error;
  EXPECT_FALSE(R.State["run"].contains("stopped"));
}

TEST_F(RunTest, WithoutAVolumesKeyEverySubFolderButExpectIsAVolume) {
  Write("zeta/z.txt", "z");
  Write("alpha/a.txt", "a");
  Write("expect/console.txt", "");
  Write(".hidden/h.txt", "");
  tesselsim::Scenario S;
  std::string Error;
  ASSERT_TRUE(tesselsim::LoadScenario(Folder, &S, &Error)) << Error;
  // Only alpha and zeta: expect and the hidden folder are not volumes, and the labels come sorted,
  // not in the order they were written.
  ASSERT_EQ(S.Volumes.size(), 2u);
  EXPECT_EQ(S.Volumes[0].Label, "alpha");
  EXPECT_EQ(S.Volumes[1].Label, "zeta");
}

TEST_F(RunTest, EverythingTheRunMakesIsInsideTheScratchFolder) {
  // The RAM disk's and the controller's partitions' folders too: a probe
  // lists the temporary folder while the machine runs.
  static std::vector<std::string> Seen;
  // Statics because the probe's entry is a plain function; Seen collects the paths under Temp,
  // relative to it.
  static fs::path Temp;
  struct Probe {
    static EFI_STATUS EFIAPI Entry(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
      // Listed from inside the run, when the RAM disk's and the partition's folders exist.
      for (const auto& E : fs::recursive_directory_iterator(Temp))
        Seen.push_back(fs::relative(E.path(), Temp).string());
      return EFI_SUCCESS;
    }
  };
  static sim::ImageRegistrar Registered("run-test-temp-probe.efi", Probe::Entry,
                                        sim::ImageKind::Application);
  Temp = Folder / "temp";
  fs::create_directory(Temp);
  // TMPDIR is restored, or unset if it was unset, before any assertion can return early, so later
  // tests see it unchanged.
  const char* Saved = std::getenv("TMPDIR");
  std::string Restore = Saved != nullptr ? Saved : "";
  setenv("TMPDIR", Temp.c_str(), 1);
  Write("machine.json", R"({"volumes": {"RAM": {"ramfs": true}}, "devices": {"pylon": {}},
                            "drivers": ["run-test-temp-probe.efi"]})");
  tesselsim::RunResult R = Run();
  if (Saved != nullptr) {
    setenv("TMPDIR", Restore.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  ASSERT_FALSE(R.State.is_null()) << R.Error;
  // The scratch folder is made directly in TMPDIR.
  EXPECT_EQ(R.Scratch.parent_path(), Temp);
  bool RamDisk = false, Partition = false;
  for (const std::string& Path : Seen) {
    // Every path the probe saw starts with the scratch folder's name, so the run made nothing else
    // in Temp.
    EXPECT_EQ(Path.rfind(R.Scratch.filename().string(), 0), 0u) << Path;
    // The RAM disk and the pylon partition keep their folders under .machine inside the scratch
    // folder.
    RamDisk |= Path.find("/.machine/tessel-ramfs-") != std::string::npos;
    Partition |= Path.find("/.machine/tessel-pylon-") != std::string::npos;
  }
  EXPECT_TRUE(RamDisk && Partition) << testing::PrintToString(Seen);
  // After the run the scratch folder is gone, leaving Temp empty.
  EXPECT_TRUE(fs::is_empty(Temp));
}

TEST_F(RunTest, KeepScratchKeepsTheCopies) {
  // FS0 has no folder key, so its files come from the FS0 sub-folder of the scenario.
  Write("machine.json", R"({"volumes": {"FS0": {}}})");
  Write("FS0/f.txt", "f");
  tesselsim::RunOptions Options;
  Options.KeepScratch = true;
  tesselsim::RunResult R = Run(Options);
  ASSERT_FALSE(R.State.is_null()) << R.Error;
  // The copy of FS0 made for the run stays under Scratch; the test removes it itself.
  EXPECT_TRUE(fs::exists(R.Scratch / "FS0" / "f.txt"));
  fs::remove_all(R.Scratch);
}

// A tool that halts as the update tool does when only a power cycle helps:
// it prints, then stalls one second at a time for ever.
EFI_STATUS EFIAPI HaltingEntry(EFI_HANDLE, EFI_SYSTEM_TABLE* St) {
  St->ConOut->OutputString(St->ConOut, const_cast<CHAR16*>(u"halting\r\n"));
  for (;;) St->BootServices->Stall(1000000);
}
sim::ImageRegistrar Halting("run-test-halt.efi", HaltingEntry, sim::ImageKind::Application);

// A tool that allocates three blocks and frees them, printing each status.
EFI_STATUS EFIAPI AllocatingEntry(EFI_HANDLE, EFI_SYSTEM_TABLE* St) {
  for (int I = 0; I < 3; ++I) {
    VOID* Block = nullptr;
    EFI_STATUS Status = St->BootServices->AllocatePool(EfiBootServicesData, 16, &Block);
    // One '+' per allocation that succeeds and one '-' per failure, so the console shows which of
    // the three failed.
    St->ConOut->OutputString(St->ConOut, const_cast<CHAR16*>(EFI_ERROR(Status) ? u"-" : u"+"));
    if (!EFI_ERROR(Status)) St->BootServices->FreePool(Block);
  }
  St->ConOut->OutputString(St->ConOut, const_cast<CHAR16*>(u"\r\n"));
  return EFI_SUCCESS;
}
sim::ImageRegistrar Allocating("run-test-alloc.efi", AllocatingEntry, sim::ImageKind::Application);

TEST_F(RunTest, TheTimeLimitStopsAToolStallingForEver) {
  Write("machine.json", R"({"limits": {"time_ms": 5000}})");
  Write("startup.nsh", "echo before\nrun-test-halt.efi\necho never\n");
  tesselsim::RunResult R = Run();
  ASSERT_FALSE(R.State.is_null()) << R.Error;
  EXPECT_EQ(R.ExitStatus, tesselsim::kExitIncomplete);
  EXPECT_EQ(R.State["run"]["ended_by"], "time limit");
  EXPECT_FALSE(R.State["run"]["complete"].get<bool>());
  // The console up to the stop; the script's next line never ran.
  EXPECT_NE(R.Console.find("before\n"), std::string::npos) << R.Console;
  EXPECT_NE(R.Console.find("halting\n"), std::string::npos) << R.Console;
  EXPECT_EQ(R.Console.find("never"), std::string::npos) << R.Console;
  EXPECT_NE(R.Error.find("stopped at 6000 ms of virtual time, more than limits.time_ms 5000"),
            std::string::npos)
      << R.Error;
  // echo before and the halting line are counted; the line after them never ran.
  EXPECT_EQ(R.State["run"]["commands"], 2);
}

TEST_F(RunTest, WithoutALimitAHaltEndsAfterADayOfVirtualTime) {
  Write("startup.nsh", "run-test-halt.efi\n");
  tesselsim::RunResult R = Run();
  ASSERT_FALSE(R.State.is_null()) << R.Error;
  EXPECT_EQ(R.ExitStatus, tesselsim::kExitIncomplete);
  // Without limits.time_ms the run still ends, at the default, with the same status as under a set
  // limit.
  EXPECT_NE(R.Error.find("the default limit of 24 hours"), std::string::npos) << R.Error;
}

// A question of the shell with no key left waits as the real shell does:
// the time limit ends the run there, with or without limits.time_ms; a key
// from machine.json answers it.
TEST_F(RunTest, AQuestionWithNoKeyLeftWaitsForTheTimeLimit) {
  Write("FS0/full/x.txt", "x");
  // del on a folder that holds a file asks before removing the subtree; with no key to read, the
  // shell waits.
  Write("startup.nsh", "fs0:\ndel full\necho never\n");
  struct Case {
    const char* Json;
    const char* Error;
  };
  const Case kCases[] = {
      {R"({"volumes": {"FS0": {}}, "limits": {"time_ms": 5000}})", "more than limits.time_ms 5000"},
      {R"({"volumes": {"FS0": {}}})", "more than the default limit of 24 hours"},
  };
  for (const Case& C : kCases) {
    Write("machine.json", C.Json);
    tesselsim::RunResult R = Run();
    ASSERT_FALSE(R.State.is_null()) << R.Error;
    EXPECT_EQ(R.ExitStatus, tesselsim::kExitIncomplete) << C.Json;
    EXPECT_EQ(R.State["run"]["ended_by"], "time limit") << C.Json;
    EXPECT_NE(R.Error.find(C.Error), std::string::npos) << R.Error;
    EXPECT_NE(R.Console.find("Remove Subtree 'FS0:\\full' [y/n]?"), std::string::npos) << R.Console;
    EXPECT_EQ(R.Console.find("never"), std::string::npos) << R.Console;
    EXPECT_TRUE(fs::exists(Folder / "FS0/full/x.txt"));
  }
  // Each run copies FS0 afresh, so this third run again finds full holding x.txt; the key from
  // machine.json answers y, and the line after runs.
  Write("machine.json", R"({"volumes": {"FS0": {}}, "keys": ["y"]})");
  tesselsim::RunResult R = Run();
  EXPECT_EQ(R.ExitStatus, tesselsim::kExitClean) << R.Error << R.Console;
  // The answer is echoed after the prompt, then each file deleted is named.
  EXPECT_NE(R.Console.find("[y/n]?y\nDeleting '\\full\\x.txt'\n"), std::string::npos) << R.Console;
  EXPECT_NE(R.Console.find("never\n"), std::string::npos) << R.Console;
}

TEST_F(RunTest, CommandLinesAreListedWithTheirStatuses) {
  // Three statuses: echo succeeds, an unknown command is Not Found, and mkdir with no name is
  // Invalid Parameter.
  Write("startup.nsh", "echo a\nfrobnicate\nmkdir\n");
  tesselsim::RunResult R = Run();
  ASSERT_FALSE(R.State.is_null()) << R.Error;
  EXPECT_EQ(R.State["run"]["command_lines"].dump(),
            R"([{"line":"echo a","status":"Success"},)"
            R"({"line":"frobnicate","status":"Not Found"},)"
            R"({"line":"mkdir","status":"Invalid Parameter"}])");
}

TEST_F(RunTest, PoolFaultsFailTheNamedImagesAllocations) {
  Write("machine.json", R"({"pool": {"faults": [{"image": "run-test-alloc.efi", "at": 2}]}})");
  Write("startup.nsh", "run-test-alloc.efi\nrun-test-alloc.efi\n");
  tesselsim::RunResult R = Run();
  ASSERT_FALSE(R.State.is_null()) << R.Error;
  EXPECT_EQ(R.ExitStatus, tesselsim::kExitClean) << R.State.dump(2);
  // Counted over the run: the second allocation of the first run fails.
  EXPECT_NE(R.Console.find("+-+\n"), std::string::npos) << R.Console;
  EXPECT_NE(R.Console.find("+++\n"), std::string::npos) << R.Console;
  // pool lists each faulted image with its allocations over the run, 6 for two runs of three, and
  // the failed ones by number.
  EXPECT_EQ(R.State["pool"].dump(),
            R"([{"image":"run-test-alloc.efi","allocations":6,"failed":[2]}])");
}

TEST_F(RunTest, VolumeFaultsReachTheFilesTheShellWrites) {
  // fs0, fs1 and fs2 are SRC, FULL and BAD, in the order listed. FULL holds 4 KiB, so the
  // 5000-byte big.txt does not fit though the 5-byte a.txt does; BAD's first Write fails with
  // device_error, and its second, for b.txt, succeeds.
  Write("machine.json", R"({"volumes": {
    "SRC": {"attributes": {"a.txt": "hidden|system|archive"}},
    "FULL": {"ramfs": true, "size_kib": 4},
    "BAD": {"folder": "bad", "faults": [{"call": "Write", "at": 1, "status": "device_error"}],
            "refuse_renames": true}}})");
  Write("SRC/a.txt", "alpha");
  Write("SRC/big.txt", std::string(5000, 'b'));
  Write("bad/keep.txt", "k");
  Write("startup.nsh",
        "cp fs0:\\a.txt fs1:\\a.txt\ncp fs0:\\big.txt fs1:\\big.txt\n"
        "cp fs0:\\a.txt fs2:\\a.txt\ncp fs0:\\a.txt fs2:\\b.txt\n");
  tesselsim::RunResult R = Run();
  ASSERT_FALSE(R.State.is_null()) << R.Error;
  const Json& Lines = R.State["run"]["command_lines"];
  ASSERT_EQ(Lines.size(), 4u);
  EXPECT_EQ(Lines[0]["status"], "Success");
  EXPECT_EQ(Lines[1]["status"], "Volume Full") << R.Console;
  EXPECT_EQ(Lines[2]["status"], "Device Error") << R.Console;
  EXPECT_EQ(Lines[3]["status"], "Success") << R.Console;
}

TEST_F(RunTest, AVolumeAttributeOnAMissingFileStopsTheRun) {
  // none.txt is absent from SRC, so the attributes cannot be applied, and setup stops.
  Write("machine.json", R"({"volumes": {"SRC": {"attributes": {"none.txt": "hidden"}}}})");
  Write("SRC/a.txt", "a");
  tesselsim::RunResult R = Run();
  EXPECT_EQ(R.ExitStatus, tesselsim::kExitSetupFailed);
  EXPECT_NE(R.Error.find("volumes.SRC.attributes: \"none.txt\" is no file or folder"),
            std::string::npos)
      << R.Error;
}

// A volume folder holding two names that differ only in case cannot be a
// FAT volume: the run stops before it starts, naming both and the folder.
TEST_F(RunTest, AVolumeFolderWithNamesDifferingOnlyInCaseStopsTheRun) {
  Write("machine.json", R"({"volumes": {"SRC": {}}})");
  Write("SRC/sub/a.txt", "a");
  Write("SRC/sub/A.TXT", "A");
  tesselsim::RunResult R = Run();
  EXPECT_EQ(R.ExitStatus, tesselsim::kExitSetupFailed);
  EXPECT_TRUE(R.State.is_null());
  // The message names the folder where the clash is, SRC/sub, with both names sorted.
  EXPECT_NE(R.Error.find("volumes.SRC: the folder " + (Folder / "SRC" / "sub").string() +
                         " holds \"A.TXT\" and \"a.txt\", names that differ only in case"),
            std::string::npos)
      << R.Error;
  // The check comes before the machine is set up: no state and no scratch folder are left.
  EXPECT_FALSE(fs::exists(R.Scratch));
}

TEST(NormaliseLineEnds, TurnsCrLfIntoLf) {
  // Only a run of CRs ending in LF is dropped: "b\r\r\n" becomes "b\n", while "c\rd" and a lone
  // "\r" keep their CR.
  EXPECT_EQ(tesselsim::NormaliseLineEnds("a\r\nb\r\r\nc\rd\n"), "a\nb\nc\rd\n");
  EXPECT_EQ(tesselsim::NormaliseLineEnds("\r"), "\r");
}

}  // namespace
