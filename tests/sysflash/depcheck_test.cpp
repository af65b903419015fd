// sysflash's dependency check: whether the controller can run it, the
// "JRNLOG" exchange with the simulated controller, the refusal with its
// message box and key wait, the tool's own fallback against the journal
// inventory, and the failures that must not let a stale answer decide.
#include "tests/sysflash/depcheck_fixture.h"

namespace sysflashtest {
namespace {

using sim::AnswerForm;
using sim::CommandMatch;
using sim::Fault;
using sysflash::DependencyCheck;
using sysflash::IsVCCheckSupported;

// Two requirements inside <package>. The second display holds &amp;, so the refusal box shows the
// decoded "NIC & LOM".
const std::string kPackageEntries =
    "<package>\n"
    "<VerCompat type=\"req\" componentID=\"101\" display=\"CPLD\" min_version=\"1.1\" "
    "componentType=\"FRMW\"/>\n"
    "<VerCompat type=\"req\" componentID=\"102\" display=\"NIC &amp; LOM\" min_version=\"3.0\" "
    "componentType=\"FRMW\"/>\n"
    "</package>\n";
// One dependent entry inside <dependents>; where the last entry sits decides the refusal title
// below.
const std::string kDependentEntries =
    "<dependents>\n"
    "<VerCompat type=\"dep\" componentID=\"103\" display=\"PSU\" min_version=\"0.9\" "
    "componentType=\"FRMW\"/>\n"
    "</dependents>\n";

class DependencyCheckTest : public DepCheckTest {
 protected:
  // Defaults: save the answer, allow the fallback, type "BIOS"; the fixture supplies the manifest
  // path and the component id "159".
  EFI_STATUS Check(BOOLEAN Save = TRUE, BOOLEAN Fallback = TRUE, const CHAR16* Type = u"BIOS") {
    return DependencyCheck(PkgPath(), Type, Save, ComponentId, Fallback);
  }
  // Reads the key the operator left over, if any.
  void DrainKeys() {
    // Reads until no key is pending, so a key pushed for a run that never waited does not answer
    // the next run's wait.
    while (Sim.Console().In().PendingKeys() != 0) {
      EFI_INPUT_KEY Key;
      gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
    }
  }
};

// ---------------------------------------------------------------------------
// Whether the controller can check

TEST_F(DependencyCheckTest, ControllerThresholds) {
  // Type 10 prints the monolithic line and needs version 1.30 or higher; type 11 prints the
  // modular line and needs 2.20 or higher. Any other type has no Out, because only the
  // unknown-system line is printed.
  struct Case {
    UINT8 Type, Major, Minor;
    EFI_STATUS Status;
    const char* Out;
  };
  const std::string Mono = "I am running on Talon Monolithic system \n";
  const std::string Modular = "I am running Talon Modular system \n";
  const char* Can = "VC check can be performed\n";
  const char* Cannot = "VC check cannot be performed";
  // clang-format off
  const Case Cases[] = {
      {10, 1, 29,  EFI_UNSUPPORTED, Cannot},
      {10, 1, 30,  EFI_SUCCESS,     Can},
      {10, 1, 255, EFI_SUCCESS,     Can},
      {10, 2, 0,   EFI_SUCCESS,     Can},
      {10, 0, 99,  EFI_UNSUPPORTED, Cannot},
      {10, 1, 0x29, EFI_SUCCESS,    Can},     // 41: the minor is a plain number
      {11, 2, 19,  EFI_UNSUPPORTED, Cannot},
      {11, 2, 20,  EFI_SUCCESS,     Can},
      {11, 3, 0,   EFI_SUCCESS,     Can},
      {11, 1, 30,  EFI_UNSUPPORTED, Cannot},
      {12, 9, 99,  EFI_UNSUPPORTED, nullptr},
      {0,  9, 99,  EFI_UNSUPPORTED, nullptr},
      {255, 9, 99, EFI_UNSUPPORTED, nullptr},
  };
  // clang-format on
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << int(C.Type) << " " << int(C.Major) << "." << int(C.Minor));
    Controller->SetSystemType(C.Type);
    Controller->SetVersion(C.Major, C.Minor);
    ClearLogs();
    EXPECT_EQ(IsVCCheckSupported(), C.Status);
    // For an unknown type, C.Out is never used, so its null is never appended.
    std::string Expected = C.Type == 10   ? Mono + C.Out
                           : C.Type == 11 ? Modular + C.Out
                                          : std::string("Unknow system \n");
    EXPECT_EQ(Out(), Crlf(Expected));
    // The error stream holds only the library's start-up line, case after case.
    EXPECT_EQ(Err(), "\r\n IPMI Library initialized");
    // An unknown system is not asked for its version.
    EXPECT_EQ(Controller->Commands(CommandMatch::Version()).size(),
              C.Type == 10 || C.Type == 11 ? 1u : 0u);
  }
}

// With no transport, the system type cannot be read and counts as unknown.
TEST_F(DependencyCheckTest, WithoutATransportTheSystemIsUnknown) {
  RemoveController();
  EXPECT_EQ(IsVCCheckSupported(), EFI_UNSUPPORTED);
  EXPECT_TRUE(Printed("Unknow system \n"));
}

// A failing version read and a failing system-info read give the same WRAPPER_ERROR and the same
// message. The check without fallback then answers EFI_UNSUPPORTED and sends no journal command at
// all.
TEST_F(DependencyCheckTest, UnreadableTypeOrVersion) {
  for (bool VersionFails : {false, true}) {
    SCOPED_TRACE(VersionFails ? "version" : "system type");
    ClearLogs();
    Controller->ClearFaults();
    Controller->FailFrom(VersionFails ? CommandMatch::Version() : CommandMatch::SystemInfo(), 1,
                         Fault::CompletionCode(sim::ipmi::kCcInvalidCommand));
    EXPECT_EQ(IsVCCheckSupported(), WRAPPER_ERROR);
    EXPECT_TRUE(Printed("Cannot get the Pylon version in vclibrary\n"));
    // Without fallback any reason to skip the controller is "unsupported".
    ClearLogs();
    EXPECT_EQ(Check(TRUE, FALSE), EFI_UNSUPPORTED);
    EXPECT_TRUE(Printed("VC check cannot be performed\n"));
    EXPECT_TRUE(Controller->Commands(CommandMatch::Journal()).empty());
  }
}

// ---------------------------------------------------------------------------
// The controller's check

TEST_F(DependencyCheckTest, APassingCheckSavesTheAnswerForTheJournalRecord) {
  // Status 0 passes; the stray VerCompat checks that the answer is stored byte for byte, not
  // rebuilt.
  const std::string Passing = Answer("0", "<VerCompat type=\"x\" componentID=\"7\"/>\n");
  Controller->SetDependencyAnswer({AnswerForm::Plain, Passing});
  EXPECT_EQ(Check(), EFI_SUCCESS);
  // The controller got the manifest and the dependency command.
  ASSERT_EQ(Controller->JournalRequests().size(), 1u);
  // One request, the dependency sub-command, carrying the manifest unchanged.
  EXPECT_EQ(Controller->JournalRequests()[0].Sub, sim::ipmi::kJrnDependency);
  EXPECT_EQ(Controller->JournalRequests()[0].Document, Manifest("2.4.3"));
  // The answer lands on the RAM disk and in the package's depoutput folder, and is removed from
  // the exchange partition.
  EXPECT_EQ(RamFile("output.xml"), Passing);
  EXPECT_EQ(HostGet("TOL022/159/depoutput/output.xml"), Passing);
  EXPECT_EQ(ExchangeFile("output.xml"), "<absent>") << "taken off the partition";
  ExpectDetached();
  EXPECT_TRUE(Printed("VC check can be performed\n"));
  EXPECT_TRUE(Printed("QueryDependency, Status value (JRN3) = 0x0\n"));
  EXPECT_TRUE(Printed("Dependency check is success, update can proceed\n"));
  EXPECT_TRUE(Bar->MessageBoxes().empty());
  // The staging order: old targets go before each copy.
  const std::vector<std::string> Staging = {
      "del -q ramfs:\\output.xml",
      "del -q iram:\\package.xml",
      "cp -q frmw:\\159\\current\\Package.xml iram:\\package.xml",
      "del -q iram:\\output.xml",
      "cp -q iram:\\output.xml ramfs:",
      "mkdir frmw:\\159\\depoutput",
      "del -q frmw:\\159\\depoutput\\output.xml",
      "cp -q iram:\\output.xml frmw:\\159\\depoutput",
  };
  // Each search starts where the previous line was found, so the lines must appear in this order;
  // other commands may fall between them.
  auto Run = Commands();
  auto At = Run.begin();
  for (const std::string& Line : Staging) {
    At = std::find(At, Run.end(), Line);
    EXPECT_NE(At, Run.end()) << Line << " missing or out of order";
  }
  // The shell mappings are removed last, after every copy.
  EXPECT_EQ(Run.back(), "map -u");
}

// With Save FALSE, no depoutput folder is made, yet the RAM disk still receives the controller's
// default answer.
TEST_F(DependencyCheckTest, WithoutSavingNothingIsKeptOnThePackageVolume) {
  EXPECT_EQ(Check(FALSE), EFI_SUCCESS);
  EXPECT_FALSE(HostHas("TOL022/159/depoutput"));
  EXPECT_FALSE(Ran("mkdir frmw:\\159\\depoutput"));
  EXPECT_EQ(RamFile("output.xml"), sim::PylonConfig::DefaultDependencyOutput());
  ExpectDetached();
}

// The detach completes two and a half seconds after it is sent. The six-second bound requires each
// of the three polls, for both detaches, to take at least a second.
TEST_F(DependencyCheckTest, ADetachThatCompletesOnTheThirdPollGoesOn) {
  Controller->SetDeferral(sim::Operation::Detach, {2 * kSecondNs + kSecondNs / 2});
  UINT64 Start = Now();
  EXPECT_EQ(Check(), EFI_SUCCESS);
  ExpectDetached();
  EXPECT_GE(Now() - Start, 6 * kSecondNs) << "two detaches, three polls each";
  EXPECT_FALSE(Printed("DetachPartitions failed"));
}

// The detach and every status poll time out, so the check gives up after the printed retry count
// and never sends the dependency command.
TEST_F(DependencyCheckTest, ADetachNeverConfirmed) {
  Controller->FailFrom(CommandMatch::Partition(sim::ipmi::kPartDetach), 1, Fault::Timeout());
  Controller->FailFrom(CommandMatch::Partition(sim::ipmi::kPartStatus), 1, Fault::Timeout());
  EXPECT_EQ(Check(), EFI_NO_RESPONSE);
  EXPECT_TRUE(Printed("DetachPartitions failed in DependencyCheck after 0xA retry\n"));
  EXPECT_TRUE(Controller->Commands(CommandMatch::Journal(sim::ipmi::kJrnDependency)).empty());
}

// How the check treats the controller's answers to its first detach.
TEST_F(DependencyCheckTest, DetachAnswers) {
  // Count is how many of the next detaches get Answer; MinSeconds is a lower bound on the
  // simulated time the check takes.
  struct Case {
    const char* Name;
    Fault Answer;
    UINT32 Count;
    EFI_STATUS Status;
    const char* Out;
    UINT64 MinSeconds;
  };
  // clang-format off
  const Case Cases[] = {
      {"not ready once: sent again a second later", Fault::NotReady(), 1, EFI_SUCCESS, "", 1},
      {"not ready twice: then polled",              Fault::NotReady(), 2, EFI_NO_RESPONSE,
       "DetachPartitions failed in DependencyCheck after 0xA retry\n", 11},
      {"a device error is polled; its volume never goes", Fault::CompletionCode(sim::ipmi::kCcInvalidData), 1,
       EFI_NOT_FOUND,
       "Number of FS Handle is unchanged in UnmountPartition() after DetachPartitions command. Status: 0xE\n", 1},
      {"a transport status ends the check",         Fault::WithStatus(EFI_ACCESS_DENIED), 1,
       EFI_ACCESS_DENIED, "Status after DetachPartitions: 0xF\n", 0},
  };
  // clang-format on
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Controller->ClearFaults();
    ClearLogs();
    // The check's first detach is the hand-over of the manifest.
    Controller->FailNext(CommandMatch::Partition(sim::ipmi::kPartDetach), C.Count, C.Answer);
    // Without this, the polls would see the detach finish and the check would go on.
    if (C.Status == EFI_NO_RESPONSE) {
      // The polls never see the detach finished.
      Controller->FailFrom(CommandMatch::Partition(sim::ipmi::kPartStatus), 1,
                           Fault::CompletionCode(sim::ipmi::kCcInvalidData));
    }
    UINT64 Start = Now();
    // The printed statuses 0xE and 0xF are the low codes of EFI_NOT_FOUND and EFI_ACCESS_DENIED.
    EXPECT_EQ(Check(), C.Status);
    EXPECT_TRUE(Printed(C.Out)) << Out();
    EXPECT_GE(Now() - Start, C.MinSeconds * kSecondNs);
    // The dependency command goes out only in the run that passes.
    EXPECT_EQ(Controller->Commands(CommandMatch::Journal(sim::ipmi::kJrnDependency)).size(),
              C.Status == EFI_SUCCESS ? 1u : 0u);
  }
}

// A stale answer must never decide: every failure on the way to the
// controller's answer fails the check, with the partition detached again.
TEST_F(DependencyCheckTest, FailuresOnTheWayToTheAnswerFailTheCheck) {
  // Arrange changes the controller or the host scratch folder for one case; QuerySent tells
  // whether the dependency command was sent before the failure.
  struct Case {
    const char* Name;
    std::function<void(sim::Pylon&, const std::filesystem::path&)> Arrange;
    EFI_STATUS Status;
    const char* Out;
    bool QuerySent;
  };
  // Stale passes with status 0. A check that read the leftover file instead of a fresh answer
  // would wrongly succeed.
  const std::string Refusing = Answer("1", kPackageEntries);
  const std::string Stale = Answer("0", "");
  // clang-format off
  const Case Cases[] = {
      {"no answer left by the controller",
       [](sim::Pylon& P, const std::filesystem::path&) { P.SetDependencyAnswer({AnswerForm::None, ""}); },
       EFI_NOT_FOUND, "Unable to copy the dependency output from JRNLOG \n", true},
      {"the dependency command fails",
       [](sim::Pylon& P, const std::filesystem::path&) { P.SetJournalResult(sim::ipmi::kJrnDependency, sim::ipmi::kCcUnspecified); },
       EFI_DEVICE_ERROR, "QueryDependency, Status value (JRN3) = 0x", true},
      {"the manifest is missing",
       [](sim::Pylon&, const std::filesystem::path& S) { std::filesystem::remove(S / "TOL022/159/current/Package.xml"); },
       EFI_DEVICE_ERROR, "Unable to copy the package file to JRNLOG \n", false},
  };
  // clang-format on
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Restores the manifest, a refusing answer and a successful journal result, because an earlier
    // case's Arrange changed them.
    HostPut("TOL022/159/current/Package.xml", Manifest("2.4.3"));
    Controller->SetDependencyAnswer({AnswerForm::Plain, Refusing});
    Controller->SetJournalResult(sim::ipmi::kJrnDependency, 0);
    // An earlier run's passing answer on the RAM disk.
    Ramfs->WriteFile("output.xml", Stale);
    C.Arrange(*Controller, Scratch);
    ClearLogs();
    EXPECT_EQ(Check(), C.Status);
    EXPECT_TRUE(Printed(C.Out)) << Out();
    EXPECT_FALSE(Printed("Dependency check is success"));
    // The leftover file is deleted before the exchange, so it is gone even when the exchange
    // fails.
    EXPECT_EQ(RamFile("output.xml"), "<absent>") << "the stale copy goes first";
    EXPECT_FALSE(HostHas("TOL022/159/depoutput/output.xml"));
    EXPECT_EQ(Controller->Commands(CommandMatch::Journal(sim::ipmi::kJrnDependency)).size(),
              C.QuerySent ? 1u : 0u);
    ExpectDetached();
  }
}

// A truncated answer fails to parse and is not saved on the package volume.
TEST_F(DependencyCheckTest, AnUnreadableAnswer) {
  Controller->SetDependencyAnswer({AnswerForm::Plain, "<versionCompatibilities><Status>0"});
  EXPECT_EQ(Check(), WRAPPER_ERROR);
  EXPECT_TRUE(Printed("Error in parsing the output.xml file \n"));
  EXPECT_FALSE(HostHas("TOL022/159/depoutput/output.xml"));
}

// Ids that are empty, dot names, or hold a blank, ';', '\\', ':', quotes or '*' are refused before
// any shell command or controller message. So are a manifest path with a blank and a null path.
TEST_F(DependencyCheckTest, NamesThatWouldChangeTheShellLinesAreRefused) {
  for (const char* Id : {"", ".", "..", "15 9", "1;del", "a\\b", "x:", "\"q\"", "1*"}) {
    SCOPED_TRACE(Id);
    ClearLogs();
    EXPECT_EQ(DependencyCheck(PkgPath(), u"BIOS", TRUE, Id, TRUE), EFI_INVALID_PARAMETER);
    EXPECT_TRUE(Commands().empty());
    EXPECT_TRUE(Controller->Log().empty());
  }
  EXPECT_EQ(DependencyCheck("frmw:\\159\\current\\Pack age.xml", u"BIOS", TRUE, ComponentId, TRUE),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(DependencyCheck(nullptr, u"BIOS", TRUE, ComponentId, TRUE), EFI_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------
// Refusals

TEST_F(DependencyCheckTest, ARefusalShowsTheDependenciesAndWaitsForAKey) {
  // Title is "<type>:<source version>", then "Update" when the last VerCompat sits inside
  // <package> and "Downgrade" otherwise. Text lists every entry in document order.
  struct Case {
    const char* Name;
    std::string Inner;
    std::string SourceVersion;
    const char16_t* Type;
    std::u16string Title;
    std::u16string Text;
  };
  // clang-format off
  const Case Cases[] = {
      {"last inside package", kDependentEntries + kPackageEntries, "2.4.3", u"BIOS",
       u"BIOS:2.4.3 Update Failed due to these dependencies",
       u"PSU      min version:0.9\nCPLD      min version:1.1\nNIC & LOM      min version:3.0\n"},
      {"last inside dependents", kPackageEntries + kDependentEntries, "1.0.0", u"BIOS",
       u"BIOS:1.0.0 Downgrade Failed due to these dependencies",
       u"CPLD      min version:1.1\nNIC & LOM      min version:3.0\nPSU      min version:0.9\n"},
      {"last outside both", kPackageEntries + "<VerCompat type=\"o\"/>\n", "3", u"BIOS",
       u"BIOS:3 Downgrade Failed due to these dependencies",
       u"CPLD      min version:1.1\nNIC & LOM      min version:3.0\n"},
      {"no dependencies", "", "2.4.3", u"BIOS",
       u"BIOS:2.4.3 Downgrade Failed due to these dependencies", u""},
      {"absent values", "<package><VerCompat type=\"x\"/></package>\n", "", nullptr,
       u": Update Failed due to these dependencies", u"      min version:\n"},
  };
  // clang-format on
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Document = Answer("1", C.Inner, C.SourceVersion);
    // Without a source version, the document drops the source element and the XML declaration, so
    // the title's version is empty.
    if (C.SourceVersion.empty()) {
      Document =
          "<versionCompatibilities>" + C.Inner + "<Status>1</Status></versionCompatibilities>";
    }
    Controller->SetDependencyAnswer({AnswerForm::Plain, Document});
    Bar->ClearCalls();
    ClearLogs();
    // The operator answers the box 42 seconds later.
    UINT64 KeyAt = Now() + 42 * kSecondNs;
    Sim.Console().In().PushKeysAt(KeyAt, u"\n");
    EXPECT_EQ(Check(TRUE, TRUE, reinterpret_cast<const CHAR16*>(C.Type)), WRAPPER_ERROR);
    EXPECT_TRUE(Printed("Dependency check has failed, update cannot proceed\n"));
    auto Boxes = Bar->MessageBoxes();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Title, C.Title);
    EXPECT_EQ(Boxes[0].Text, C.Text);
    EXPECT_EQ(Boxes[0].Prompt, std::u16string(u"Press any key to continue"));
    EXPECT_GE(Now(), KeyAt) << "the check waited for the key";
    EXPECT_EQ(Sim.Console().In().PendingKeys(), 0u) << "and read it";
    EXPECT_FALSE(HostHas("TOL022/159/depoutput/output.xml")) << "a refusal is not kept";
    ExpectDetached();
    EXPECT_EQ(Commands().back(), "map -u");
  }
}

// A refusal with no message-box service ends with EFI_NOT_FOUND instead of the usual refusal
// status.
TEST_F(DependencyCheckTest, ARefusalWithoutTheMessageBoxService) {
  Bar.reset();
  Controller->SetDependencyAnswer({AnswerForm::Plain, Answer("1", kPackageEntries)});
  EXPECT_EQ(Check(), EFI_NOT_FOUND);
  EXPECT_TRUE(Printed("Error accessing Progress bar Interface \t\n"));
}

// ---------------------------------------------------------------------------
// The tool's own check when the controller cannot run one

TEST_F(DependencyCheckTest, FallbackComparesTheInstalledVersionWithThePackage) {
  // Version 1.29 makes the controller's check unavailable, as the printed line confirms, so each
  // run takes the tool's own check. Only an upgrade, or nothing installed, on a manifest listing
  // exactly "0235" refuses. "235", "0236" and "0235" with blanks do not match, and a downgrade or
  // the same version proceeds even when listed.
  struct Case {
    const char* Name;
    std::string Inventory;
    std::string PackageVersion;
    std::vector<std::string> Systems;
    EFI_STATUS Status;
    const char* Scenario;
  };
  const std::string Empty =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RVMInventory>\n</RVMInventory>\n";
  // clang-format off
  const Case Cases[] = {
      {"upgrade 1.2.0 -> 1.10.0, system listed",  Inventory("1.2.0"),  "1.10.0", {"0235"},         WRAPPER_ERROR, "upgrade scenario\n"},
      {"upgrade, another system listed",          Inventory("1.2.0"),  "1.10.0", {"0236", "235"},  EFI_SUCCESS,   "upgrade scenario\n"},
      {"upgrade, no system listed",               Inventory("2.4.2"),  "2.4.3",  {},               EFI_SUCCESS,   "upgrade scenario\n"},
      {"same version, system listed",             Inventory("2.4.3"),  "2.4.3",  {"0235"},         EFI_SUCCESS,   "downgrade scenario which can proceed\n"},
      {"downgrade 1.10.0 -> 1.2.0, listed",       Inventory("1.10.0"), "1.2.0",  {"0235"},         EFI_SUCCESS,   "downgrade scenario which can proceed\n"},
      {"nothing installed, system listed",        Empty,               "1.0",    {"0235"},         WRAPPER_ERROR, "upgrade scenario\n"},
      {"blanks around the id: another id",       Inventory("1"),      "2",      {" 0235 "},       EFI_SUCCESS,   "upgrade scenario\n"},
      {"id and a blank: another id",             Inventory("1"),      "2",      {"0235 "},        EFI_SUCCESS,   "upgrade scenario\n"},
  };
  // clang-format on
  Controller->SetVersion(1, 29);
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    HostPut("TOL022/159/current/Package.xml", Manifest(C.PackageVersion, C.Systems));
    Controller->SetQueryAnswer({AnswerForm::Plain, C.Inventory});
    Bar->ClearCalls();
    ClearLogs();
    // For a refusal the box's key wait reads the "y"; otherwise DrainKeys removes it.
    Sim.Console().PushKeys(u"y");
    EXPECT_EQ(Check(), C.Status);
    EXPECT_TRUE(Printed("VC check cannot be performed\n"));
    // The same id is printed plain and padded to four digits.
    EXPECT_TRUE(Printed("systemId = 235 \n"));
    EXPECT_TRUE(Printed("System id = 0235 \n"));
    EXPECT_TRUE(Printed(C.Scenario));
    auto Boxes = Bar->MessageBoxes();
    if (C.Status == WRAPPER_ERROR) {
      ASSERT_EQ(Boxes.size(), 1u);
      EXPECT_EQ(Boxes[0].Title,
                u"BIOS:" + std::u16string(C.PackageVersion.begin(), C.PackageVersion.end()) +
                    u" Update Failed");
      EXPECT_EQ(Boxes[0].Text, std::u16string(u"Dependency check cannot be performed \nUpdate the "
                                              u"Pylon to version 1.3 or more to perform this "
                                              u"check"));
      EXPECT_EQ(Boxes[0].Prompt, std::u16string(u"Press any key to continue"));
      EXPECT_EQ(Sim.Console().In().PendingKeys(), 0u);
      EXPECT_TRUE(Printed("Dependency information is present, update cannot proceed\n"));
    } else {
      EXPECT_TRUE(Boxes.empty());
      EXPECT_TRUE(Printed("Dependency information is not present, update can proceed\n"));
      DrainKeys();
    }
    // The inventory came from the controller's journal; no dependency command.
    EXPECT_EQ(Controller->Commands(CommandMatch::Journal(sim::ipmi::kJrnQuery)).size(), 1u);
    EXPECT_TRUE(Controller->Commands(CommandMatch::Journal(sim::ipmi::kJrnDependency)).empty());
  }
}

// Both fallback failures end in WRAPPER_ERROR without a message box; the query failure is cleared
// before the manifest case.
TEST_F(DependencyCheckTest, FallbackFailures) {
  Controller->SetVersion(1, 29);
  // The inventory query fails.
  Controller->SetJournalResult(sim::ipmi::kJrnQuery, sim::ipmi::kCcUnspecified);
  EXPECT_EQ(Check(), WRAPPER_ERROR);
  EXPECT_TRUE(Printed("Error in getting inventory in PackageDepCheck\n"));
  EXPECT_TRUE(Bar->MessageBoxes().empty());
  // A manifest that cannot be read.
  Controller->SetJournalResult(sim::ipmi::kJrnQuery, 0);
  std::filesystem::remove(Scratch / "TOL022/159/current/Package.xml");
  ClearLogs();
  EXPECT_EQ(Check(), WRAPPER_ERROR);
  EXPECT_TRUE(Printed("Error in getting the interface swcomponent vclibrary \n"));
  // Without fallback the tool's own check does not run.
  ClearLogs();
  EXPECT_EQ(Check(TRUE, FALSE), EFI_UNSUPPORTED);
  EXPECT_TRUE(Controller->Commands(CommandMatch::Journal()).empty());
}

TEST_F(DependencyCheckTest, FallbackWithoutASystemId) {
  // A machine whose SMBIOS table has no type 208 structure.
  ASSERT_EQ(Sim.Config().Install(&gEfiSmbiosTableGuid, nullptr), EFI_SUCCESS);
  Controller->SetVersion(1, 29);
  // With no system id the fallback stops before any box is shown.
  EXPECT_EQ(Check(), WRAPPER_ERROR);
  EXPECT_TRUE(PrintedErr("error in GetSystemId() \n"));
  EXPECT_TRUE(Bar->MessageBoxes().empty());
}

// With no transport the fallback still refuses; it never lets the update proceed.
TEST_F(DependencyCheckTest, WithoutATransportTheFallbackCannotReachTheJournal) {
  RemoveController();
  EXPECT_EQ(Check(), WRAPPER_ERROR);
  EXPECT_TRUE(Printed("Unknow system \n"));
  EXPECT_TRUE(Printed("VC check cannot be performed\n"));
  EXPECT_TRUE(Printed("Dependency information is present, update cannot proceed\n"));
}

}  // namespace
}  // namespace sysflashtest

namespace sysflashtest {
namespace {

// Every allocation of a check can fail: the check fails (never with
// success: the controller refuses, and so would the fallback) and gives back
// everything it took, until a run needs no failed allocation and refuses as
// the controller said.
class CheckSweepTest : public DependencyCheckTest {
 protected:
  // Run N makes the N-th allocation fail; N grows until a run makes fewer than N allocations. That
  // run had no failure and must refuse with the controller's title. Each run gets a key for the
  // box and must give back every block it took.
  void Sweep() {
    HostPut("TOL022/159/current/Package.xml", Manifest("2.4.3", {"0235"}));
    Controller->SetDependencyAnswer({sim::AnswerForm::Plain, Answer("1", kPackageEntries)});
    for (UINTN N = 1;; ++N) {
      SCOPED_TRACE(testing::Message() << "allocation " << N);
      Sim.Console().PushKeys(u"\n");
      UINTN Live = Sim.Pool().LiveCount();
      Sim.Pool().FailAt(N);
      UINT64 Before = Sim.Pool().AllocationCount();
      EFI_STATUS Status = DependencyCheck(PkgPath(), u"BIOS", TRUE, ComponentId, TRUE);
      // At least N allocations mean the injected failure happened in this run.
      bool Fired = Sim.Pool().AllocationCount() - Before >= N;
      // Injection is switched off before DrainKeys and the checks, so they cannot hit a failure.
      Sim.Pool().FailAt(0);
      DrainKeys();
      EXPECT_NE(Status, EFI_SUCCESS) << "a refusal never turns into a pass";
      EXPECT_EQ(Sim.Pool().LiveCount(), Live);
      EXPECT_FALSE(HostHas("TOL022/159/depoutput/output.xml"));
      if (!Fired) {
        EXPECT_EQ(Status, WRAPPER_ERROR);
        EXPECT_EQ(Bar->MessageBoxes().back().Title,
                  std::u16string(u"BIOS:2.4.3 Update Failed due to these dependencies"));
        break;
      }
      // Stops the loop if failures never stop firing.
      ASSERT_LT(N, 1000u);
    }
  }
};

TEST_F(CheckSweepTest, EveryAllocation) {
  Sweep();
}

}  // namespace
}  // namespace sysflashtest
