// The "pylon" and "debug" device kinds of machine.json: descriptions read
// into the devices' configurations (or refused naming the place), and the
// devices built on a machine with their state reports.
#include "sim/tesselsim/controller_devices.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sim/tesselsim/scenario_files.h"
#include "sim/testing/machine_test.h"
#include "sim/volumes.h"
#include "tests/scenarios/descriptions.h"

namespace tesselsim {
namespace {

// Each case names a description and gives nullptr or part of the refusal; "EveryKey" sets many
// keys at once, and each refusal names the key's place. A label must be 1 to 6 letters, digits,
// '_' or '-', which rules out any path, dot, slash, NUL or newline, and an index of 16 is out of
// range. A folder must lie inside the scenario folder, exist, be a folder and pass through no
// symbolic link. A journal file must be a regular file and no link.
const DescriptionCase kPylonCases[] = {
    {"Empty", "{}", nullptr},
    {"EveryKey", R"({
      "transport": true, "revision": "0x10000", "version": "2.20", "version_extra": "01 02",
      "system_type": 11, "system_info": [{"parameter": "0xC0", "set": 1, "hex": "AA"}],
      "partitions": [{"label": "TOL022", "state": "attached", "access": 0, "appear": {"after_polls": 2}},
                     {"label": "TOL003", "state": "absent"},
                     {"label": "JRNLOG", "index": 0, "dynamic": true, "size_kib": 1024, "type": "0x40"}],
      "appear": "usb_reconnect", "dynamic_capacity_kib": 4096,
      "deferred": {"attach": {"delay_ms": 3000, "answer": "timeout"},
                   "journal_query": {"delay_ms": 1500, "answer": "device_error", "code": 2, "fails": true}},
      "journal": {"query": {"form": "gzip", "document": "<RVMInventory/>"},
                  "dependency": {"form": "plain", "document": "<versionCompatibilities/>"},
                  "result": {"update": "0xCC"}, "busy_code": 2},
      "bond": {"state": 2, "pending_ms": 500}, "session": {"first_handle": "0x1234", "strict": true},
      "bmc_state": 2, "incomplete_after_timeout": true, "latency_us": 50, "timeout_ms": 5000,
      "faults": [{"command": "partition", "sub": 5, "kind": "timeout", "next": 2},
                 {"command": {"netfn": "0x30", "cmd": "0xBF"}, "kind": "completion_code", "code": "0xC0", "from": 3},
                 {"command": "any", "kind": "status", "status": "aborted", "next": 1, "executes": true}],
      "bmc_status_faults": [{"status": "device_error", "next": 1}],
      "sdr": ["01 00 51 01 00"], "sensors": {"0x30": {"reading": 80}},
      "fru": {"3": "00 11 22"}, "psu_identity": {"1": "00 00"}})",
     nullptr},

    {"UnknownKey", R"({"partitons": []})", "unknown key \"partitons\""},
    {"BadVersion", R"({"version": "1"})", "version: \"1\" is not MAJOR.MINOR"},
    {"LabelTooLong", R"({"partitions": [{"label": "TOOLONG1", "index": 9}]})",
     "partitions[0].label: a label is 1 - 6 letters, digits, '_' or '-'"},
    // A label names the partition's copy in the scratch folder: never a path.
    {"LabelAbsolutePath", R"({"partitions": [{"label": "/tmp", "index": 9, "folder": "real"}]})",
     "partitions[0].label: a label is 1 - 6 letters, digits, '_' or '-', found \"/tmp\""},
    {"LabelParent", R"({"partitions": [{"label": "..", "index": 9, "folder": "real"}]})",
     "partitions[0].label: a label is"},
    {"LabelDot", R"({"partitions": [{"label": ".", "index": 9}]})",
     "partitions[0].label: a label is"},
    {"LabelEmpty", R"({"partitions": [{"label": "", "index": 9}]})",
     "partitions[0].label: a label is"},
    {"LabelSlash", R"({"partitions": [{"label": "a/b", "index": 9}]})",
     "partitions[0].label: a label is"},
    {"LabelBackslash", R"({"partitions": [{"label": "a\\b", "index": 9}]})",
     "partitions[0].label: a label is"},
    {"LabelNul", R"({"partitions": [{"label": "a\u0000b", "index": 9}]})",
     "partitions[0].label: a label is"},
    {"LabelNewline", R"({"partitions": [{"label": "a\nb", "index": 9}]})",
     "partitions[0].label: a label is"},
    {"NewPartitionWithoutIndex", R"({"partitions": [{"label": "NEW"}]})",
     "partitions[0]: a new partition needs \"index\""},
    {"IndexTooLarge", R"({"partitions": [{"label": "NEW", "index": 16}]})",
     "partitions[0].index: 16 is out of range"},
    {"UnknownState", R"({"partitions": [{"label": "TOL001", "state": "mounted"}]})",
     "partitions[0].state: \"mounted\" is not one of attached, detached, damaged, absent"},
    {"FolderOutside", R"({"partitions": [{"label": "TOL001", "folder": "../x"}]})",
     "partitions[0].folder: \"../x\" must be a path inside the scenario folder"},
    {"FolderMissing", R"({"partitions": [{"label": "TOL001", "folder": "nowhere"}]})",
     "partitions[0].folder: \"nowhere\" does not exist in the scenario folder"},
    {"FolderAbsolute", R"({"partitions": [{"label": "TOL001", "folder": "/etc"}]})",
     "partitions[0].folder: \"/etc\" must be a path inside the scenario folder"},
    {"FolderIsALink", R"({"partitions": [{"label": "TOL001", "folder": "dirlink"}]})",
     "partitions[0].folder: \"dirlink\" is a symbolic link; the runner follows none"},
    {"FolderThroughALink", R"({"partitions": [{"label": "TOL001", "folder": "dirlink/sub"}]})",
     "partitions[0].folder: \"dirlink\" is a symbolic link"},
    {"FolderIsAFile", R"({"partitions": [{"label": "TOL001", "folder": "real/a.txt"}]})",
     "partitions[0].folder: \"real/a.txt\" is a file, not a folder"},
    {"JournalFileIsALink", R"({"journal": {"query": {"file": "filelink"}}})",
     "journal.query.file: \"filelink\" is a symbolic link"},
    {"JournalFileIsAFolder", R"({"journal": {"query": {"file": "real"}}})",
     "journal.query.file: \"real\" is a folder, not a regular file"},
    {"JournalFileIsAPipe", R"({"journal": {"query": {"file": "pipe"}}})",
     "journal.query.file: \"pipe\" is a device, a pipe or a socket, not a regular file"},
    {"JournalFileTooLarge", R"({"journal": {"query": {"file": "big"}}})",
     "journal.query.file: \"big\" is larger than 16 MiB"},
    {"JournalFile", R"({"journal": {"query": {"file": "real/a.txt"}}})", nullptr},
    {"UnknownOperation", R"({"deferred": {"mount": {"delay_ms": 1}}})",
     "deferred.mount: unknown operation"},
    {"BadAnswerForm", R"({"journal": {"query": {"form": "zip"}}})",
     "journal.query.form: \"zip\" is not one of"},
    {"DocumentAndFile", R"({"journal": {"query": {"document": "a", "file": "b"}}})",
     "journal.query: give \"document\" or \"file\", not both"},
    {"FaultWithoutKind", R"({"faults": [{"command": "bond", "next": 1}]})",
     "faults[0]: needs \"kind\""},
    {"FaultNextAndFrom",
     R"({"faults": [{"command": "bond", "kind": "timeout", "next": 1, "from": 2}]})",
     "faults[0]: give exactly one of \"next\" and \"from\""},
    {"FaultZeroCount", R"({"faults": [{"command": "bond", "kind": "timeout", "next": 0}]})",
     "faults[0].next: must be at least 1"},
    {"FaultCodeZero",
     R"({"faults": [{"command": "bond", "kind": "completion_code", "code": 0, "next": 1}]})",
     "a completion_code fault needs a non-zero \"code\""},
    {"FaultAnyWithSub",
     R"({"faults": [{"command": "any", "sub": 1, "kind": "timeout", "next": 1}]})",
     "faults[0].sub: \"any\" takes no sub-function"},
    {"BadStatusName", R"({"bmc_status_faults": [{"status": "on_fire", "next": 1}]})",
     "bmc_status_faults[0].status: \"on_fire\" is not one of"},
    {"SessionHandleZero", R"({"session": {"first_handle": 0}})",
     "session.first_handle: 0 is not a handle"},
    {"BondStateTooLarge", R"({"bond": {"state": 3}})", "bond.state: 3 is out of range"},
    {"BadSdrHex", R"({"sdr": ["0g"]})", "sdr[0]: bad hex"},
};

// The scenario folder is built with each kind of entry the cases name: a folder with a file, links
// to both, a pipe, and a file one byte over kMaxInputFileBytes. The process ID keeps parallel runs
// apart.
TEST(ControllerDevicesTest, PylonDescriptions) {
  std::filesystem::path Scenario =
      std::filesystem::temp_directory_path() / ("pylon-scenario-" + std::to_string(getpid()));
  // "sub" gives the "dirlink/sub" case an existing folder reached through the link.
  std::filesystem::create_directories(Scenario / "real" / "sub");
  std::ofstream(Scenario / "real" / "a.txt") << "a";
  // Link targets are relative, so they resolve against the scenario folder where the links live.
  std::filesystem::create_directory_symlink("real", Scenario / "dirlink");
  std::filesystem::create_symlink("real/a.txt", Scenario / "filelink");
  // A FIFO lets the pipe case be refused by its file type; opening one for reading would wait for
  // a writer.
  ASSERT_EQ(mkfifo((Scenario / "pipe").c_str(), 0600), 0);
  std::ofstream(Scenario / "big").close();
  // resize_file extends an empty file with a hole, so the size check sees the length without the
  // bytes being written.
  std::filesystem::resize_file(Scenario / "big", kMaxInputFileBytes + 1);  // sparse
  ExpectDescriptions(kPylonCases, [&](const Json& Value, std::string* Error) {
    sim::PylonConfig Config;
    // Each case reads into a fresh configuration; its copy folder sits inside the scenario folder.
    return ReadPylonConfig(Value, Scenario, Scenario / "copy", &Config, Error);
  });
  // remove_all deletes the links themselves, not what they point at.
  std::filesystem::remove_all(Scenario);
}

// The "EveryKey" description is read into fields: numbers converted, times in nanoseconds, and
// partitions merged with the defaults.
TEST(ControllerDevicesTest, PylonDescriptionFields) {
  sim::PylonConfig Config;
  std::string Error;
  ASSERT_TRUE(ReadPylonConfig(Json::parse(kPylonCases[1].Json), ".", "copy", &Config, &Error))
      << Error;
  // "2.20" splits at the dot into 2 and 20.
  EXPECT_EQ(Config.VersionMajor, 2);
  EXPECT_EQ(Config.VersionMinor, 20);
  EXPECT_EQ(Config.SystemType, 11);
  // System-info entries are keyed by parameter and set.
  EXPECT_EQ((Config.SystemInfo[{0xC0, 1}]), std::vector<UINT8>{0xAA});
  // TOL022 and TOL003 update default entries in place; TOL003 is marked absent, not removed. Only
  // JRNLOG is new and goes last, at position 7, though its index is 0.
  ASSERT_EQ(Config.Partitions.size(), 8u) << "seven defaults and JRNLOG; TOL003 stays as absent";
  const sim::PartitionSpec& Tol022 = Config.Partitions[6];
  EXPECT_EQ(Tol022.Label, "TOL022");
  EXPECT_EQ(Tol022.Index, 6) << "kept from the default";
  EXPECT_EQ(Tol022.State, sim::PartitionState::Attached);
  EXPECT_EQ(Tol022.Access, 0);
  ASSERT_TRUE(Tol022.When.has_value());
  EXPECT_EQ(*Tol022.When, sim::Appearance::AfterPolls);
  EXPECT_EQ(Tol022.Polls, 2u);
  EXPECT_EQ(Config.Partitions[2].State, sim::PartitionState::Absent);
  EXPECT_TRUE(Config.Partitions[7].Dynamic);
  EXPECT_EQ(Config.Partitions[7].Type, 0x40);
  EXPECT_EQ(Config.When, sim::Appearance::AfterUsbReconnect);
  // delay_ms 3000 becomes 3 000 000 000 ns. pending_ms 500, latency_us 50 and timeout_ms 5000
  // below convert the same way.
  EXPECT_EQ(Config.Deferrals[sim::Operation::Attach].DelayNs, 3'000'000'000u);
  EXPECT_EQ(Config.Deferrals[sim::Operation::Attach].Answer, EFI_TIMEOUT);
  // The journal query's "code" and "fails" go to Code and FailsAtEnd.
  EXPECT_EQ(Config.Deferrals[sim::Operation::JournalQuery].Code, 2);
  EXPECT_TRUE(Config.Deferrals[sim::Operation::JournalQuery].FailsAtEnd);
  EXPECT_EQ(Config.QueryAnswer.Form, sim::AnswerForm::Gzip);
  EXPECT_EQ(Config.QueryAnswer.Document, "<RVMInventory/>");
  // The "update" entry of "result" goes under kJrnUpdate.
  EXPECT_EQ(Config.JournalResult[sim::ipmi::kJrnUpdate], 0xCC);
  EXPECT_EQ(Config.BondPendingNs, 500'000'000u);
  EXPECT_EQ(Config.FirstSessionHandle, 0x1234);
  EXPECT_TRUE(Config.StrictSessionHandle);
  EXPECT_EQ(Config.LatencyNs, 50'000u);
  EXPECT_EQ(Config.TimeoutNs, 5'000'000'000u);
  EXPECT_EQ(Config.Sensors[0x30].Reading, 80);
  EXPECT_EQ(Config.Fru[3], (std::vector<UINT8>{0x00, 0x11, 0x22}));
}

// Levels go by name or number. Targets go by name, with either a boolean or an object of enabled
// and args. Args of 255 characters are one over the limit, and the refusals name the target.
const DescriptionCase kDebugCases[] = {
    {"Empty", "{}", nullptr},
    {"EveryKey",
     R"({"install": true, "version": "0x20000", "level": "trace",
         "targets": {"Console": false, "Serial": {"enabled": true, "args": "COM1"}}})",
     nullptr},
    {"LevelAsNumber", R"({"level": "0x800000"})", nullptr},
    {"UnknownLevel", R"({"level": "loud"})", "level: \"loud\" is not one of"},
    {"UnknownTarget", R"({"targets": {"Printer": true}})", "targets.Printer: unknown target"},
    {"TargetKeyTypo", R"({"targets": {"File": {"enable": true}}})",
     "targets.File: unknown key \"enable\""},
    {"ArgsTooLong", R"({"targets": {"File": {"args": ")" + std::string(255, 'a') + R"("}}})",
     "targets.File.args: at most 254 characters"},
};

// Beyond the table, "EveryKey" is read into fields: "trace" becomes NORV_LOG_TRACE and the hex
// version a number. Console is disabled and Serial is enabled with its args.
TEST(ControllerDevicesTest, DebugDescriptions) {
  ExpectDescriptions(kDebugCases, [](const Json& Value, std::string* Error) {
    sim::DebugServiceConfig Config;
    return ReadDebugConfig(Value, &Config, Error);
  });
  sim::DebugServiceConfig Config;
  std::string Error;
  ASSERT_TRUE(ReadDebugConfig(Json::parse(kDebugCases[1].Json), &Config, &Error));
  EXPECT_EQ(Config.Level, NORV_LOG_TRACE);
  EXPECT_EQ(Config.Version, 0x20000u);
  EXPECT_FALSE(Config.Targets[NORV_DEBUG_TARGET_CONSOLE].Enabled);
  EXPECT_TRUE(Config.Targets[NORV_DEBUG_TARGET_SERIAL].Enabled);
  EXPECT_EQ(Config.Targets[NORV_DEBUG_TARGET_SERIAL].Args, "COM1");
}

// Fixture over a simulated machine, Sim, on which the devices are built.
class ControllerDeviceSetupTest : public SimMachineTest {};

// Builds both devices from descriptions on a real folder layout. The pylon partition works on a
// copy of the scenario's firmware folder inside the scratch folder, and the debug service logs at
// level always. Each device installs its protocol and a state reporter.
TEST_F(ControllerDeviceSetupTest, BuildsTheDevicesAndReportsThem) {
  std::filesystem::path Base =
      std::filesystem::temp_directory_path() / ("pylon-setup-" + std::to_string(getpid()));
  std::filesystem::path Scenario = Base / "scenario";
  std::filesystem::path Scratch = Base / "scratch";
  std::filesystem::create_directories(Scenario / "firmware");
  std::filesystem::create_directories(Scratch);
  { std::ofstream(Scenario / "firmware" / "Package.xml") << "<Package/>"; }
  { std::ofstream(Base / "host.txt") << "host"; }
  // The link points at a file outside the scenario folder; the copy keeps it as a link and the
  // volume does not follow it.
  std::filesystem::create_symlink(Base / "host.txt", Scenario / "firmware" / "host.txt");
  {
    // Setup lives in this block so that it is destroyed before the folders are removed below.
    DeviceSetup Setup(Sim, Scenario, Scratch);
    std::string Error;
    // TOL022 is a default partition; "folder" fills it from the scenario's firmware folder.
    ASSERT_TRUE(SetupPylon(Setup,
                           Json::parse(R"({"partitions": [{"label": "TOL022", "state": "attached",
                                                          "folder": "firmware"}],
                                          "bond": {"state": 0}})"),
                           &Error))
        << Error;
    ASSERT_TRUE(SetupDebug(Setup, Json::parse(R"({"level": "always"})"), &Error)) << Error;

    // Both devices installed their protocols, which the boot services now find.
    KWTP_PROTOCOL* Kwtp = nullptr;
    ASSERT_EQ(gBS->LocateProtocol(&gKwtpProtocolGuid, nullptr, reinterpret_cast<VOID**>(&Kwtp)),
              EFI_SUCCESS);
    NORV_DEBUG_PROTOCOL* Debug = nullptr;
    ASSERT_EQ(
        gBS->LocateProtocol(&gNorvDebugProtocolGuid, nullptr, reinterpret_cast<VOID**>(&Debug)),
        EFI_SUCCESS);
    // A probe line at level always passes the "always" threshold and shows up in the debug report
    // as "probe: hello 1".
    Debug->Log(NORV_LOG_ALWAYS, "probe", u"hello %d", 1);

    // The partition works on a copy; what the host writes never reaches the
    // scenario folder.
    sim::Volume* V = Sim.Volumes().Find("TOL022");
    ASSERT_NE(V, nullptr);
    std::string Text;
    EXPECT_TRUE(V->ReadFile("Package.xml", &Text));
    // Writes go to the copy under the scratch folder.
    EXPECT_TRUE(V->WriteFile("new.txt", "x"));
    EXPECT_FALSE(std::filesystem::exists(Scenario / "firmware" / "new.txt"));
    // A link is copied as a link, which the volume does not show.
    EXPECT_TRUE(std::filesystem::is_symlink(Scratch / ".pylon" / "TOL022" / "host.txt"));
    // The host file exists, yet the volume refuses to read it through the link.
    EXPECT_FALSE(V->ReadFile("host.txt", &Text));

    // Reporters come in setup order, pylon then debug; the second member of each entry builds that
    // device's report.
    ASSERT_EQ(Setup.Reporters().size(), 2u);
    Json Pylon = Setup.Reporters()[0].second();
    // The report lists TOL022 at position 6 as a static partition, with the index kept from the
    // default.
    EXPECT_EQ(Pylon["partitions"][6],
              Json::parse(R"({"label": "TOL022", "kind": "static", "index": 6,
                                                     "state": "attached"})"));
    // Bond state 0 as described, with no reports yet.
    EXPECT_EQ(Pylon["bond"], Json::parse(R"({"state": 0, "reports": []})"));
    EXPECT_EQ(Pylon["session"]["open"], false);
    Json Debugs = Setup.Reporters()[1].second();
    // "always" shows as level 4294967295, all 32 bits set. Only Console is enabled, as by default,
    // and the log holds the probe line with "%d" filled in.
    EXPECT_EQ(Debugs, Json::parse(R"({"level": 4294967295, "enabled_targets": ["Console"],
                                      "log": ["probe: hello 1"]})"));
    // Release takes the devices down, and the partition's volume is gone afterwards.
    Setup.Release();
    EXPECT_EQ(Sim.Volumes().Find("TOL022"), nullptr);
  }
  std::filesystem::remove_all(Base);
}

// A description with an unknown fault kind is refused with an error naming faults[0].kind. Nothing
// is built, so the protocol stays absent.
TEST_F(ControllerDeviceSetupTest, RefusesABadDescriptionBeforeBuilding) {
  // Folders "." suffice, since the description is refused before any file is used.
  DeviceSetup Setup(Sim, ".", ".");
  std::string Error;
  EXPECT_FALSE(SetupPylon(
      Setup, Json::parse(R"({"faults": [{"command": "bond", "kind": "x", "next": 1}]})"), &Error));
  EXPECT_NE(Error.find("faults[0].kind"), std::string::npos) << Error;
  VOID* Interface = nullptr;
  EXPECT_EQ(gBS->LocateProtocol(&gKwtpProtocolGuid, nullptr, &Interface), EFI_NOT_FOUND);
}

}  // namespace
}  // namespace tesselsim
