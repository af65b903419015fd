// sysflash's journal record: the Records document byte for byte (values
// escaped, plain values unchanged), the version compatibilities of the
// controller's answer, the journal failure that is only recorded, and the
// halt after an internal error of the check made while the record is
// written.
#include "tests/sysflash/depcheck_fixture.h"

namespace sysflashtest {
namespace {

using sim::AnswerForm;
using sim::CommandMatch;
using sysflash::AppendEscaped;
using sysflash::AppendText;
using sysflash::BIOSJRNUpdate;
using sysflash::createdepinput;
using sysflash::TextBuffer;

// The fixed prefix of every recorded document. Each expected record below is kHead, then
// Device(...), then an optional versionCompatibilities block, then kTail.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Records>\n";
// Closes the Device element with a leading space and then closes Records. No newline follows
// </Records>, so the expected bytes end exactly there.
const std::string kTail = " </Device>\n</Records>";

// Builds the Device opening tag and its Application child. Display appears three times: the device
// display, componentType and the application display. Version appears once. componentID 159 is the
// same number as in the TOL022/159 host paths used below.
std::string Device(const std::string& Display, const std::string& Version) {
  return "<Device componentID=\"159\" display=\"" + Display +
         "\" impactsTPMmeasurements=\"TRUE\" AgentID=\"2\">\n <Application componentType=\"" +
         Display + "\" version=\"" + Version + "\" display=\"" + Display + "\" />\n";
}

// Holds two VerCompat entries at the root and a third inside package. kTwoBlock keeps only the two
// root entries, so the package entry and the CPLD display attribute never reach the record.
const std::string kTwoAtRoot =
    "<VerCompat type=\"req\" componentID=\"101\" display=\"CPLD\" min_version=\"1.1\" "
    "componentType=\"FRMW\"/>\n"
    "<package><VerCompat type=\"pkg\" componentID=\"9\" min_version=\"9\"/></package>\n"
    "<VerCompat type=\"dep\" componentID=\"102\" min_version=\"3.0\" componentType=\"NIC\"/>\n";
// The form the root entries take in the record: element verCompat, attribute Type instead of type,
// and a fixed order of Type, componentType, componentID, min_version.
const std::string kTwoBlock =
    "<versionCompatibilities>\n"
    "<verCompat Type=\"req\" componentType=\"FRMW\" componentID=\"101\" min_version=\"1.1\" />\n"
    "<verCompat Type=\"dep\" componentType=\"NIC\" componentID=\"102\" min_version=\"3.0\" />\n"
    "</versionCompatibilities>\n";

// Counts calls to the halt hook. The halt tests reset it to 0 before they run.
int gHaltStalls = 0;
// Returns FALSE on calls 1 to 4 and TRUE on the fifth, when the counter reaches 5. The halt test
// checks that exactly five calls happened.
BOOLEAN PowerPulledAfterFiveSeconds() {
  return ++gHaltStalls >= 5;
}

class JournalRecordTest : public DepCheckTest {
 protected:
  // Places an answer where the record code looks for a saved one. RecordsDocument expects the
  // depoutput directory to be gone after each run.
  void SaveAnswer(const std::string& Document) {
    HostPut("TOL022/159/depoutput/output.xml", Document);
  }
  // The document the controller's journal received last.
  std::string Handed() {
    // Walks the requests newest first, so a test with several runs sees the last document. Only
    // kJrnUpdate requests count.
    for (auto It = Controller->JournalRequests().rbegin();
         It != Controller->JournalRequests().rend(); ++It) {
      if (It->Sub == sim::ipmi::kJrnUpdate) return It->Document;
    }
    return "<none>";
  }
  UINT32 ErrorCode() {
    // Starts at all ones so that an out value that is never filled cannot pass for 0.
    UINT32 Code = 0xFFFFFFFF;
    EXPECT_EQ(GetProvisioningErrorCode(&Code), EFI_SUCCESS);
    return Code;
  }
};

TEST_F(JournalRecordTest, RecordsDocument) {
  struct Case {
    const char* Name;
    const char16_t* Display;
    std::string ManifestVersionAttribute;  // as written in the manifest
    std::string Saved;                     // the saved answer ("": none)
    std::string Fresh;                     // the controller's answer ("": the default)
    // With 1.29 the run prints that the version check failed and adds no entries. With 1.30 a
    // fresh check is made.
    UINT8 Minor;                           // controller 1.<Minor>: 29 cannot check
    std::string Expected;
    const char* Printed;
  };
  // The answer holds values that are already escaped. The expected record shows them escaped once
  // more than their parsed form, so they appear unchanged.
  const std::string Escaping = Answer("0",
                                      "<VerCompat type=\"a&amp;b\" componentID=\"&quot;1&quot;\" "
                                      "min_version=\"&lt;2&gt;\" componentType=\"T\"/>\n");
  // clang-format off
  const Case Cases[] = {
      {"no saved answer, the controller's answer has no other entries", u"BIOS", "2.4.3", "", "", 30,
       kHead + Device("BIOS", "2.4.3") + kTail, "Dependency check is success, update can proceed\n"},
      {"no saved answer, the controller cannot check", u"BIOS", "2.4.3", "", "", 29,
       kHead + Device("BIOS", "2.4.3") + kTail,
       "Dependency information cannot be put in InputXml as Pylon version check has failed\n"},
      {"a saved answer with two entries at its root", u"BIOS", "2.4.3", Answer("0", kTwoAtRoot), "", 30,
       kHead + Device("BIOS", "2.4.3") + kTwoBlock + kTail, "outxml in loaddepout ramfs:\\output.xml\n"},
      {"a fresh answer with two entries at its root", u"BIOS", "2.4.3", "", Answer("0", kTwoAtRoot), 30,
       kHead + Device("BIOS", "2.4.3") + kTwoBlock + kTail, "VC check can be performed\n"},
      {"values with markup characters are escaped", u"A&B \"x\" <y>", "1.0&amp;&quot;2&quot;&lt;&gt;",
       Escaping, "", 30,
       kHead + Device("A&amp;B &quot;x&quot; &lt;y&gt;", "1.0&amp;&quot;2&quot;&lt;&gt;") +
           "<versionCompatibilities>\n<verCompat Type=\"a&amp;b\" componentType=\"T\" "
           "componentID=\"&quot;1&quot;\" min_version=\"&lt;2&gt;\" />\n</versionCompatibilities>\n" + kTail,
       ""},
      {"plain values beyond ASCII stay as they are", u"BIOS \u00e9\u4e2d", "2.4.3-rc1_x", "", "", 30,
       kHead + Device("BIOS \xc3\xa9\xe4\xb8\xad", "2.4.3-rc1_x") + kTail, ""},
      {"absent display name and entry values", nullptr, "2.4.3", Answer("0", "<VerCompat type=\"t\"/>\n"), "", 30,
       kHead + Device("(null)", "2.4.3") +
           "<versionCompatibilities>\n<verCompat Type=\"t\" componentType=\"(null)\" "
           "componentID=\"(null)\" min_version=\"(null)\" />\n</versionCompatibilities>\n" + kTail,
       ""},
      {"a saved answer without other entries", u"BIOS", "2.4.3",
       Answer("0", "<package><VerCompat type=\"p\"/></package>\n"), "", 30,
       kHead + Device("BIOS", "2.4.3") + kTail, ""},
  };
  // clang-format on
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The manifest template carries the placeholder VERSION. Its 7 characters are replaced by the
    // raw attribute text, which may itself contain entities.
    std::string ManifestText = Manifest("VERSION");
    ManifestText.replace(ManifestText.find("VERSION"), 7, C.ManifestVersionAttribute);
    HostPut("TOL022/159/current/Package.xml", ManifestText);
    Controller->SetVersion(1, C.Minor);
    // An empty Fresh selects the simulator's default answer, which the first case shows adds no
    // entries.
    Controller->SetDependencyAnswer(
        {AnswerForm::Plain,
         C.Fresh.empty() ? sim::PylonConfig::DefaultDependencyOutput() : C.Fresh});
    // The saved answer is written before ClearLogs, so only the update's own output is checked.
    if (!C.Saved.empty()) SaveAnswer(C.Saved);
    ClearLogs();
    // A null Display reaches the record as "(null)" in all three Display positions.
    EXPECT_EQ(BIOSJRNUpdate(reinterpret_cast<const CHAR16*>(C.Display), "frmw"), EFI_SUCCESS);
    // The RAM disk's input.xml and the journal request must hold the same bytes.
    EXPECT_EQ(RamFile("input.xml"), C.Expected);
    EXPECT_EQ(Handed(), C.Expected) << "the journal got the same bytes";
    EXPECT_TRUE(Printed(C.Printed)) << Out();
    // A saved answer is used once; a fresh check saves nothing.
    EXPECT_FALSE(HostHas("TOL022/159/depoutput"));
    EXPECT_EQ(ErrorCode(), 0u);
  }
}

TEST_F(JournalRecordTest, AFailedJournalUpdateIsRecordedButTheUpdateStands) {
  // Only the journal's kJrnUpdate request fails. The update still returns EFI_SUCCESS.
  Controller->SetJournalResult(sim::ipmi::kJrnUpdate, sim::ipmi::kCcUnspecified);
  EXPECT_EQ(BIOSJRNUpdate(u"BIOS", "frmw"), EFI_SUCCESS);
  EXPECT_TRUE(Printed("Error in JRN_Update_Current_Records() \n"));
  EXPECT_EQ(ErrorCode(), ERR_JRN_RECORD_UPDATE);
  // An earlier failure's code stays.
  ASSERT_EQ(ForceProvisioningErrorCode(50), EFI_SUCCESS);
  ClearLogs();
  EXPECT_EQ(BIOSJRNUpdate(u"BIOS", "frmw"), EFI_SUCCESS);
  EXPECT_TRUE(Printed("Error in JRN_Update_Current_Records() \n"));
  EXPECT_EQ(ErrorCode(), 50u);
}

TEST_F(JournalRecordTest, WithoutAManifestNothingIsRecorded) {
  // Without the manifest the run ends with WRAPPER_ERROR before any journal request is sent.
  std::filesystem::remove(Scratch / "TOL022/159/current/Package.xml");
  EXPECT_EQ(BIOSJRNUpdate(u"BIOS", "frmw"), WRAPPER_ERROR);
  EXPECT_TRUE(Printed("Error in getting the interface swcomponent in BIOSPostUpdate() \n"));
  EXPECT_TRUE(Controller->JournalRequests().empty());
}

TEST_F(JournalRecordTest, AnUnreadableSavedAnswerIsKeptAndLeftOut) {
  // A truncated document. Parsing fails, the record is written without a block, and the file stays
  // on the host.
  SaveAnswer("<versionCompatibilities><VerCompat");
  EXPECT_EQ(BIOSJRNUpdate(u"BIOS", "frmw"), EFI_SUCCESS);
  EXPECT_TRUE(Printed("Error in parsing the output.xml file \n"));
  EXPECT_EQ(Handed(), kHead + Device("BIOS", "2.4.3") + kTail);
  EXPECT_TRUE(HostHas("TOL022/159/depoutput/output.xml")) << "deleted only once loaded";
}

TEST_F(JournalRecordTest, AStaleRamDiskCopyIsNeverUsed) {
  // An earlier run left an answer on the RAM disk; this run saved none and
  // the controller cannot check.
  Ramfs->WriteFile("output.xml", Answer("0", kTwoAtRoot));
  // Minor 29 means no fresh check is made. The stale output.xml must add nothing, so the record
  // has no block.
  Controller->SetVersion(1, 29);
  EXPECT_EQ(BIOSJRNUpdate(u"BIOS", "frmw"), EFI_SUCCESS);
  EXPECT_EQ(Handed(), kHead + Device("BIOS", "2.4.3") + kTail);
}

// The halt after an internal error of the check: the machine stalls until
// the operator cuts the power, which the test's hook does after five
// seconds.
TEST_F(JournalRecordTest, AnInternalErrorOfTheCheckHaltsUntilThePowerCycle) {
  // The controller gives no answer at all, which createdepinput treats as an internal error.
  Controller->SetDependencyAnswer({AnswerForm::None, ""});
  gHaltStalls = 0;
  sysflash::gPowerCycleHaltHook = PowerPulledAfterFiveSeconds;
  // One Enter key for the message box to take. The pending-key check below proves the box waited
  // for it.
  Sim.Console().PushKeys(u"\n");
  TextBuffer Document = {};
  // The buffer already holds text, so the test can show that the failed check appends nothing.
  ASSERT_EQ(AppendText(&Document, "<Records>\n"), EFI_SUCCESS);
  UINT64 Start = Now();
  EXPECT_EQ(createdepinput(&Document, PkgPath(), nullptr, ComponentId), EFI_ABORTED);
  EXPECT_EQ(gHaltStalls, 5);
  auto Boxes = Bar->MessageBoxes();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_FALSE(Boxes[0].Title.has_value());
  EXPECT_EQ(Boxes[0].Text,
            std::u16string(u"An internal error occurred. Please perform an A/C power cycle"));
  EXPECT_FALSE(Boxes[0].Prompt.has_value());
  EXPECT_EQ(Sim.Console().In().PendingKeys(), 0u) << "the box waited for its key";
  // Five hook calls take at least five seconds of simulated time, and all of them come after the
  // box appeared.
  EXPECT_GE(Now() - Start, 5 * kSecondNs);
  EXPECT_GE(Now() - Boxes[0].AtNs, 5 * kSecondNs) << "the stalls follow the box";
  EXPECT_EQ(std::string(Document.Text), "<Records>\n") << "nothing added";
  FreePool(Document.Text);
}

TEST_F(JournalRecordTest, AnInternalErrorWithoutTheMessageBoxService) {
  // With the message box service gone, the check stops with EFI_NOT_FOUND before the halt. The
  // buffer is never allocated.
  Bar.reset();
  Controller->SetDependencyAnswer({AnswerForm::None, ""});
  gHaltStalls = 0;
  sysflash::gPowerCycleHaltHook = PowerPulledAfterFiveSeconds;
  TextBuffer Document = {};
  EXPECT_EQ(createdepinput(&Document, PkgPath(), nullptr, ComponentId), EFI_NOT_FOUND);
  EXPECT_EQ(gHaltStalls, 0) << "no halt";
  EXPECT_TRUE(Printed("Error accessing Progress bar Interface \t\n"));
  EXPECT_EQ(Document.Text, nullptr);
}

TEST_F(JournalRecordTest, AppendingUnderAnAllocationSweep) {
  // Fails the Nth allocation of each escaped append and raises N until an append succeeds. Every
  // failed attempt must leave the buffer as it was.
  for (UINTN N = 1;; ++N) {
    TextBuffer Buffer = {};
    ASSERT_EQ(AppendText(&Buffer, "<a x=\""), EFI_SUCCESS);
    std::string Before = Buffer.Text;
    Sim.Pool().FailAt(N);
    std::string Long(300, 'v');
    // The four markup characters grow into 19 bytes: &amp; (5), &lt; (4), &gt; (4) and &quot; (6).
    // These follow 300 plain characters.
    EFI_STATUS Status = AppendEscaped(&Buffer, (Long + "&<>\"").c_str());
    Sim.Pool().FailAt(0);
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ(std::string(Buffer.Text), Before + Long + "&amp;&lt;&gt;&quot;");
      EXPECT_EQ(Buffer.Length, AsciiStrLen(Buffer.Text));
      FreePool(Buffer.Text);
      break;
    }
    ASSERT_EQ(Status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(std::string(Buffer.Text), Before) << "left as it was";
    FreePool(Buffer.Text);
    // The append may not need ten or more allocations.
    ASSERT_LT(N, 10u);
  }
  TextBuffer Empty = {};
  // A null value is written as the text "(null)". A null plain text and an empty escaped value
  // both add nothing.
  EXPECT_EQ(AppendEscaped(&Empty, nullptr), EFI_SUCCESS);
  EXPECT_EQ(std::string(Empty.Text), "(null)");
  EXPECT_EQ(AppendText(&Empty, nullptr), EFI_SUCCESS);
  EXPECT_EQ(AppendEscaped(&Empty, ""), EFI_SUCCESS);
  EXPECT_EQ(std::string(Empty.Text), "(null)");
  FreePool(Empty.Text);
}

}  // namespace
}  // namespace sysflashtest

namespace sysflashtest {
namespace {

// Every allocation of a record run can fail: the run answers and gives back
// everything it took (a sweep until a run needs no failed allocation).
TEST_F(JournalRecordTest, RecordUnderAnAllocationSweep) {
  // The first run takes the library's one-time allocations, so they do not shift the counting in
  // the sweep.
  BIOSJRNUpdate(u"BIOS", "frmw");  // the library's one-time state
  // A failure that makes the saved answer look absent sends the record
  // through a fresh check; should that fail, the halt must not hang the test.
  sysflash::gPowerCycleHaltHook = []() -> BOOLEAN { return TRUE; };
  const std::string Saved = Answer("0", kTwoAtRoot);
  for (UINTN N = 1;; ++N) {
    SCOPED_TRACE(testing::Message() << "allocation " << N);
    // Written again on every pass, because a run that loads the saved answer deletes it.
    SaveAnswer(Saved);
    // Each run, failed or not, must return the pool to this many live allocations.
    UINTN Live = Sim.Pool().LiveCount();
    Sim.Pool().FailAt(N);
    UINT64 Before = Sim.Pool().AllocationCount();
    EFI_STATUS Status = BIOSJRNUpdate(u"BIOS", "frmw");
    // If the run made fewer than N allocations, the Nth failure never fired. That run is then
    // whole, and its record is checked in full.
    bool Fired = Sim.Pool().AllocationCount() - Before >= N;
    Sim.Pool().FailAt(0);
    EXPECT_EQ(Sim.Pool().LiveCount(), Live);
    if (!Fired) {
      EXPECT_EQ(Status, EFI_SUCCESS);
      EXPECT_EQ(Handed(), kHead + Device("BIOS", "2.4.3") + kTwoBlock + kTail);
      break;
    }
    // A failed allocation may still end in success, or in EFI_OUT_OF_RESOURCES, or in
    // WRAPPER_ERROR.
    EXPECT_TRUE(Status == EFI_SUCCESS || Status == EFI_OUT_OF_RESOURCES || Status == WRAPPER_ERROR)
        << Status;
    // Bounds the sweep, so a run whose allocation count keeps growing stops the test.
    ASSERT_LT(N, 5000u);
  }
}

}  // namespace
}  // namespace sysflashtest
