// The journal record exchange: updates and queries through "JRNLOG", the
// answer forms (plain, gzip, empty with FactInv.xml, none), the inventory
// query document, in-library decompression and CopyFileContent.
#include <zlib.h>

#include <functional>

#include "tests/ctlaccess/storage_fixture.h"

namespace ctltest {
namespace {

using sim::AnswerForm;
using sim::CommandMatch;
using sim::Fault;
using sim::PartitionState;

constexpr UINT64 kMs = 1000000ull;

// The one request document used by Update and Query. Tests compare the document the controller
// received with it byte for byte, so any edit here shows up in every such expectation.
const std::string kRequest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<JRNRecords><Record id=\"1\"/></JRNRecords>\n";

// Each test gets the storage fixture plus a RAM disk. The helpers reach the RAM disk through
// "ramfs:\" paths, and they reach the journal partition's host folder directly.
class JournalTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // The RAM disk is added after the base setup, so it exists before any helper opens a "ramfs:\"
    // file.
    AddRamfs();
  }

  // Opens a file of the RAM disk through the toolkit.
  toolkit::FILE* Open(const std::string& Name, const char* Mode) {
    return toolkit::fopen(("ramfs:\\" + Name).c_str(), Mode);
  }
  // Returns the marker "<absent>" when the file does not exist, so expectations compare with that
  // string. A file whose text is literally "<absent>" would look the same.
  std::string RamFile(const std::string& Name) {
    std::string Text;
    return Ramfs->ReadFile(Name, &Text) ? Text : "<absent>";
  }
  // A file on the journal partition's storage, attached or not.
  std::string PartitionFile(const std::string& Name) {
    // Reads the partition's host folder rather than its volume, so the file can be checked while
    // the partition is detached.
    auto P = Controller->Find("JRNLOG");
    if (!P) return "<no partition>";
    std::ifstream In(P->Folder / Name, std::ios::binary);
    if (!In) return "<absent>";
    return std::string(std::istreambuf_iterator<char>(In), {});
  }
  void PutPartitionFile(const std::string& Name, const std::string& Text) {
    // Uses Find's result without checking it, so call this only once the partition exists, for
    // example after AddJournalPartition.
    std::ofstream(Controller->Find("JRNLOG")->Folder / Name, std::ios::binary) << Text;
  }
  // The journal partition exists, detached.
  void AddJournalPartition() {
    // Size 1024 KiB and type 0x40 match what an update creates by itself, as the first update test
    // checks.
    sim::PartitionSpec S;
    S.Label = "JRNLOG";
    S.Index = 0;
    S.Dynamic = true;
    S.Type = 0x40;
    S.SizeKiB = 1024;
    // ASSERT_TRUE inside a helper only returns from the helper, so the calling test goes on
    // running after a failure.
    ASSERT_TRUE(Controller->AddPartition(S));
  }

  // Runs a query with kRequest; the output stream's text in *Output.
  UINT16 Query(std::string* Output) {
    Ramfs->WriteFile("request.xml", kRequest);
    toolkit::FILE* In = Open("request.xml", "rb");
    toolkit::FILE* Out = Open("answer.xml", "wb");
    // EXPECT rather than ASSERT, so the library call still runs with a null handle and its result
    // is checked too.
    EXPECT_NE(In, nullptr);
    EXPECT_NE(Out, nullptr);
    UINT16 Result = JRN_Query_Current_Records(In, Out);
    // Both streams are closed before RamFile reads answer.xml, so anything written through Out is
    // on the RAM disk by then.
    toolkit::fclose(In);
    toolkit::fclose(Out);
    *Output = RamFile("answer.xml");
    return Result;
  }
  UINT16 Update() {
    Ramfs->WriteFile("request.xml", kRequest);
    toolkit::FILE* In = Open("request.xml", "rb");
    EXPECT_NE(In, nullptr);
    UINT16 Result = JRN_Update_Current_Records(In);
    toolkit::fclose(In);
    return Result;
  }
  // Out() holds console text with CRLF line ends, so the expected text goes through Crlf before
  // the search. This is a substring match, so other lines may surround it.
  bool Printed(const std::string& Text) { return Out().find(Crlf(Text)) != std::string::npos; }
  // Drops the controller and the shell's names for a table's next case; the
  // RAM disk keeps its name.
  void NextCase() {
    // The global and the controller are dropped together, so the next case's StartController
    // begins from none.
    gKWTP = nullptr;
    Controller.reset();
    // ResetMappings drops every shell name, including the RAM disk's, so the map command puts back
    // the RAM disk's name. The "map iram" name does not come back.
    Sim.Shell().ResetMappings();
    Sim.Shell().Execute(u"map ramfs " + Sim.Shell().FsNameOf(Ramfs->Handle()) + u":");
    // These are the files that the query and inventory tests write. Removing them stops a later
    // case's RamFile check from seeing an earlier case's file.
    for (const char* Name : {"inventory.xml", "Input.xml", "OutputJRN.xml"}) {
      toolkit::remove((std::string("ramfs:\\") + Name).c_str());
    }
  }
  // The partition ends the exchange detached, its volume gone and "iram"
  // unmapped.
  void ExpectDetached() {
    // ASSERT first, so the dereferences below never run on an empty optional.
    ASSERT_TRUE(Controller->Find("JRNLOG").has_value());
    EXPECT_EQ(Controller->Find("JRNLOG")->Spec.State, PartitionState::Detached);
    EXPECT_EQ(Sim.Volumes().Find("JRNLOG"), nullptr);
    EXPECT_EQ(Mapped("iram"), nullptr);
  }
};

// ---------------------------------------------------------------------------
// Updates

TEST_F(JournalTest, AnUpdateHandsTheRequestToTheControllerAndLeavesThePartitionDetached) {
  StartController();
  // ClearLogs makes Commands() and Out() show only the exchange under test.
  ClearLogs();
  EXPECT_EQ(Update(), 0);
  ASSERT_EQ(Controller->JournalRequests().size(), 1u);
  // Sub 1 marks an update; the queries below expect 11.
  EXPECT_EQ(Controller->JournalRequests()[0].Sub, 1);
  EXPECT_EQ(Controller->JournalRequests()[0].Document, kRequest);
  ExpectDetached();
  EXPECT_EQ(PartitionFile("input.xml"), kRequest) << "the request stays for the controller";
  EXPECT_EQ(Controller->Find("JRNLOG")->Spec.SizeKiB, 1024u);
  EXPECT_EQ(Controller->Find("JRNLOG")->Spec.Type, 0x40);
  auto Journal = Controller->Commands(CommandMatch::Journal(1));
  ASSERT_EQ(Journal.size(), 1u);
  // The exact bytes of the journal command; any change in how the library builds it fails here.
  EXPECT_EQ(Journal[0].Request, (std::vector<UINT8>{1, 0, 1, 0, 0}));
  std::vector<std::string> Run = Commands();
  // "map iram fs1:" must appear exactly twice: once for the mount and once for its check.
  EXPECT_EQ(std::count(Run.begin(), Run.end(), "map iram fs1:"), 2) << "mount, then its check";
  // The run must end with a full unmap, and the iram name must have been deleted at some point.
  EXPECT_EQ(Run.back(), "map -u");
  EXPECT_NE(std::find(Run.begin(), Run.end(), "map -d iram:"), Run.end());
}

TEST_F(JournalTest, AnUpdateReusesThePartition) {
  StartController();
  // The partition exists before the update and holds a stale request, so the update has to
  // overwrite it instead of creating a partition.
  AddJournalPartition();
  PutPartitionFile("input.xml", "old");
  ClearLogs();
  EXPECT_EQ(Update(), 0);
  // An empty list of Partition(7) commands means the library sent no create.
  EXPECT_TRUE(Controller->Commands(CommandMatch::Partition(7)).empty()) << "nothing created";
  EXPECT_EQ(Controller->JournalRequests().back().Document, kRequest);
}

TEST_F(JournalTest, AFailedUpdateReturnsTheLow16BitsAndLeavesThePartitionDetached) {
  StartController();
  // The command fails and so does every status poll after it.
  Controller->FailFrom(CommandMatch::Journal(1), 1, Fault::CompletionCode(0xCC));
  // The status polls fail from the first one on, so the library cannot recover and must report the
  // failure.
  Controller->FailFrom(CommandMatch::Journal(21), 1, Fault::CompletionCode(0xC0));
  ClearLogs();
  // Expected 7, both as the return value and in the printed line below.
  EXPECT_EQ(Update(), 7);
  EXPECT_TRUE(Printed("JRN_Update_Current_Records, failed Status value (JRN1) = 0x7\n"));
  ExpectDetached();
}

TEST_F(JournalTest, WithoutTheTransportTheJournalPartitionIsNotFound) {
  // Without StartController there is no transport, so the partition lookup fails before anything
  // is copied.
  ClearLogs();
  EXPECT_EQ(Update(), 0xE);
  // The whole console output is compared, so any extra line printed on this path fails the test.
  EXPECT_EQ(Out(), Crlf("Status after IsPartitionMounted: 0xE\n"
                        "Mount partition failed in CreateAndAttachDynamicPartition\n"));
  std::string Output;
  ClearLogs();
  EXPECT_EQ(Query(&Output), 0xE);
  EXPECT_TRUE(Printed("PrepareJRNLibFunc status in JRN_Query_Current_Records: 0xE\n"));
}

TEST_F(JournalTest, ARequestThatCannotBeWrittenStillEndsDetached) {
  StartController();
  AddJournalPartition();
  // A partition too small for the request.
  sim::PartitionSpec S = Controller->Find("JRNLOG")->Spec;
  S.SizeKiB = 8;
  ASSERT_TRUE(Controller->AddPartition(S));
  Ramfs->WriteFile("request.xml", std::string(64 * 1024, 'x'));
  ClearLogs();
  toolkit::FILE* In = Open("request.xml", "rb");
  EXPECT_EQ(JRN_Update_Current_Records(In), 7);
  toolkit::fclose(In);
  EXPECT_TRUE(Printed("Copy from ramfs: to JRNLOG: failed, Status = 0x7\n"));
  // The copy failed, so no journal request may reach the controller, and the partition must still
  // end detached.
  EXPECT_TRUE(Controller->JournalRequests().empty()) << "no update was sent";
  ExpectDetached();
}

TEST_F(JournalTest, WhenThePartitionFileCannotBeOpenedTheShellCopiesTheRequest) {
  StartController();
  Ramfs->WriteFile("input.xml", kRequest);
  UINT64 Start = Now();
  // The partition's volume appears with the attach, four seconds in. The
  // library removes two old answers (two opens), then opens the request
  // file: that open fails.
  Sim.Events().ScheduleAt(Start + 4500 * kMs, [this] {
    sim::Volume* V = Sim.Volumes().Find("JRNLOG");
    ASSERT_NE(V, nullptr);
    V->Faults().FailAt(sim::FileCall::Open, 3, EFI_ACCESS_DENIED);
  });
  ClearLogs();
  toolkit::FILE* In = Open("input.xml", "rb");
  // Streaming Out() on failure shows what the library printed.
  EXPECT_EQ(JRN_Update_Current_Records(In), 0) << Out();
  toolkit::fclose(In);
  std::vector<std::string> Run = Commands();
  // After the open fails, the request goes over with a shell cp, and the configuration file is
  // copied the same way.
  EXPECT_NE(std::find(Run.begin(), Run.end(), "cp -q ramfs:\\input.xml iram:\\input.xml"),
            Run.end());
  EXPECT_NE(
      std::find(Run.begin(), Run.end(), "cp -q pylon1:\\Tools\\iuconfig.xml iram:\\iuconfig.xml"),
      Run.end());
  ASSERT_EQ(Controller->JournalRequests().size(), 1u);
  // The fallback copy still delivers the same request document to the controller.
  EXPECT_EQ(Controller->JournalRequests()[0].Document, kRequest);
}

TEST_F(JournalTest, WithoutARequestThePartitionsRequestIsDeleted) {
  StartController();
  AddJournalPartition();
  PutPartitionFile("input.xml", "old");
  ClearLogs();
  // A null request makes prepare delete the partition's old input.xml instead of writing one.
  EXPECT_EQ(PrepareJRNLibFunc(nullptr, 1), EFI_SUCCESS);
  EXPECT_EQ(PartitionFile("input.xml"), "<absent>");
  std::vector<std::string> Run = Commands();
  EXPECT_NE(std::find(Run.begin(), Run.end(), "del iram:\\input.xml"), Run.end());
  ExpectDetached();
  // Ending an update (second argument 0) with no stream succeeds.
  EXPECT_EQ(EndJRNLibFunc(nullptr, 0), EFI_SUCCESS) << "an update has nothing to take back";
  // The second argument is compared with the 1024 KiB partition: 1 fits, 64 does not.
  EXPECT_EQ(PrepareJRNLibFunc(nullptr, 64), EFI_INVALID_PARAMETER) << "64 MiB do not fit";
}

TEST_F(JournalTest, PrepareRemovesTheAnswersOfAnEarlierExchange) {
  StartController();
  AddJournalPartition();
  PutPartitionFile("output.xml", "stale");
  PutPartitionFile("output.xml.gz", "stale");
  PutPartitionFile("FactInv.xml", "factory");
  ClearLogs();
  // The comma operator writes r.xml first and then opens it.
  toolkit::FILE* In = (Ramfs->WriteFile("r.xml", kRequest), Open("r.xml", "rb"));
  EXPECT_EQ(PrepareJRNLibFunc(In, 1), EFI_SUCCESS);
  toolkit::fclose(In);
  // Prepare removes both earlier answer forms but keeps FactInv.xml, and writes the new request.
  EXPECT_EQ(PartitionFile("output.xml"), "<absent>");
  EXPECT_EQ(PartitionFile("output.xml.gz"), "<absent>");
  EXPECT_EQ(PartitionFile("FactInv.xml"), "factory");
  EXPECT_EQ(PartitionFile("input.xml"), kRequest);
}

TEST_F(JournalTest, PrepareWhenTheDetachIsNeverConfirmed) {
  StartController();
  // The detach is deferred by 1,000,000 ms and then times out, so every retry fails within the
  // test's simulated time.
  Controller->SetDeferral(sim::Operation::Detach, {1000000 * kMs, EFI_TIMEOUT, 0, false});
  ClearLogs();
  // Expected 0x10 after 0xA retries, and no request sent.
  EXPECT_EQ(Update(), 0x10);
  EXPECT_TRUE(Printed("DetachPartitions failed in PrepareJRNLibFunc after 0xA retry\n"));
  EXPECT_TRUE(Controller->JournalRequests().empty());
}

TEST_F(JournalTest, PrepareRetriesADetachThatWasNotReady) {
  StartController();
  // Only the first detach fails, with not ready.
  Controller->FailNext(CommandMatch::Partition(6), 1, Fault::NotReady());
  ClearLogs();
  EXPECT_EQ(Update(), 0);
  ExpectDetached();
  auto Detaches = Controller->Commands(CommandMatch::Partition(6));
  ASSERT_EQ(Detaches.size(), 2u);
  // The retry comes exactly 1000 ms after the first detach, in the simulated clock.
  EXPECT_EQ(Detaches[1].AtNs - Detaches[0].AtNs, 1000 * kMs);
  // The retried detach carries the same fixed bytes the library always sends.
  EXPECT_EQ(Detaches[1].Request, (std::vector<UINT8>{6, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}));
}

// ---------------------------------------------------------------------------
// Queries

TEST_F(JournalTest, QueryAnswerForms) {
  const std::string kDocument = sim::PylonConfig::DefaultInventory();
  struct Case {
    const char* Name;
    AnswerForm Form;
    UINT16 Expected;
    const char* Output;                // the output stream ("" when it gets nothing)
    const char* Inventory;             // "ramfs:\inventory.xml" afterwards
    std::vector<std::string> Printed;  // lines that must have been printed
  };
  // Plain is found only after the gzip name fails to open (status E). Gzip leaves the output
  // stream empty but still fills inventory.xml. EmptyWithFactInv copies FactInv into both. None
  // returns 0xE and leaves no inventory.
  const Case kCases[] = {
      {"plain",
       AnswerForm::Plain,
       0,
       kDocument.c_str(),
       kDocument.c_str(),
       {"Unable to Open file output.xml.gz in volume JRNLOG, Status = E\n"}},
      {"gzip", AnswerForm::Gzip, 0, "", kDocument.c_str(), {}},
      {"empty with FactInv",
       AnswerForm::EmptyWithFactInv,
       0,
       kDocument.c_str(),
       kDocument.c_str(),
       {}},
      {"none",
       AnswerForm::None,
       0xE,
       "",
       "<absent>",
       {"Unable to open Output/FactInv file\n",
        "EndJRNLibFunc status in nJRN_Query_Current_Records: 0xE\n"}},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    StartController();
    Controller->SetQueryAnswer({C.Form, kDocument});
    // A stale inventory is written first, so each case shows the file was replaced or removed,
    // never kept.
    Ramfs->WriteFile("inventory.xml", "stale");
    ClearLogs();
    std::string Output;
    EXPECT_EQ(Query(&Output), C.Expected);
    EXPECT_EQ(Output, C.Output);
    EXPECT_EQ(RamFile("inventory.xml"), C.Inventory);
    EXPECT_EQ(RamFile("output.xml"), "<absent>") << "the unpacked answer is not left behind";
    for (const std::string& Line : C.Printed) EXPECT_TRUE(Printed(Line)) << Line;
    ASSERT_EQ(Controller->JournalRequests().size(), 1u);
    // Sub 11 marks a query.
    EXPECT_EQ(Controller->JournalRequests()[0].Sub, 11);
    EXPECT_EQ(Controller->JournalRequests()[0].Document, kRequest);
    ExpectDetached();
    // Unlike an update, a query deletes the request from the partition when it ends.
    EXPECT_EQ(PartitionFile("input.xml"), "<absent>") << "the request is deleted";
    EXPECT_EQ(PartitionFile("output.xml.gz"), "<absent>");
    // Every iteration calls StartController, so NextCase must drop the previous controller first.
    NextCase();
  }
}

TEST_F(JournalTest, AnEmptyFactInvIsNoAnswer) {
  StartController();
  // The FactInv form with an empty document counts as no answer: the test expects 0xE and nothing
  // in the output stream.
  Controller->SetQueryAnswer({AnswerForm::EmptyWithFactInv, ""});
  ClearLogs();
  std::string Output;
  EXPECT_EQ(Query(&Output), 0xE);
  EXPECT_EQ(Output, "");
}

TEST_F(JournalTest, ACompressedAnswerOver16MiBIsRefused) {
  StartController();
  // One byte over 16 MiB makes the library refuse to decompress, printing status 0x4 and leaving
  // no files behind.
  Controller->SetQueryAnswer({AnswerForm::Gzip, std::string(16 * 1024 * 1024 + 1, 'a')});
  ClearLogs();
  std::string Output;
  EXPECT_EQ(Query(&Output), 0xE);
  EXPECT_TRUE(Printed("Unable to uncompress the gz Output file, Uncompress Status: 0x4\n"));
  EXPECT_EQ(RamFile("inventory.xml"), "<absent>");
  EXPECT_EQ(RamFile("output.xml"), "<absent>");
}

TEST_F(JournalTest, QueryWhenTheAttachAfterTheAnswerFails) {
  struct Case {
    const char* Name;
    std::function<void(sim::Pylon&)> Arm;
    UINT16 Expected;
    std::string Printed;
  };
  // Partition(5) is the attach and Partition(10) the status poll. Failing from the second attach
  // leaves the attach before the answer working. A time-out and a not-ready reach different
  // messages, and the expected strings must match the library's output character for character.
  const Case kCases[] = {
      {"time-out and failing status polls",
       [](sim::Pylon& P) {
         P.FailFrom(CommandMatch::Partition(5), 2, Fault::Timeout());
         P.FailFrom(CommandMatch::Partition(10), 1, Fault::CompletionCode(0xC1));
       },
       0x11,
       "AttachPartition has not completed sucessfully in EndJRNLibFunc even after 0xA retry\n"},
      {"not ready twice and failing status polls",
       [](sim::Pylon& P) {
         P.FailFrom(CommandMatch::Partition(5), 2, Fault::NotReady());
         P.FailFrom(CommandMatch::Partition(10), 1, Fault::CompletionCode(0xC1));
       },
       0x11, "AttachPartition has not completed sucessfully even after 0xA retry\n"},
      {"a confirmed attach whose volume never shows",
       [](sim::Pylon& P) { P.FailFrom(CommandMatch::Partition(5), 2, Fault::Timeout()); }, 0xE,
       "Number of FS Handle is unchanged in EndJRNLibFunc() after AttachPartitions command. "
       "Status: 0xE\n"},
      {"refused",
       [](sim::Pylon& P) {
         // An outright refusal skips the retries; the test expects 0xF.
         P.FailFrom(CommandMatch::Partition(5), 2, Fault::WithStatus(EFI_ACCESS_DENIED));
       },
       0xF, "Status after AttachPartitions: 0xF\n"},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    StartController();
    C.Arm(*Controller);
    ClearLogs();
    std::string Output;
    EXPECT_EQ(Query(&Output), C.Expected);
    EXPECT_TRUE(Printed(C.Printed)) << Out();
    NextCase();
  }
}

TEST_F(JournalTest, QueryWhenTheLastDetachFails) {
  struct Case {
    const char* Name;
    std::function<void(sim::Pylon&)> Arm;
    UINT16 Expected;
    std::string Printed;
  };
  // Failing from the second Partition(6) hits the detach that ends the query. The one during
  // prepare still succeeds.
  const Case kCases[] = {
      {"time-out and failing status polls",
       [](sim::Pylon& P) {
         P.FailFrom(CommandMatch::Partition(6), 2, Fault::Timeout());
         P.FailFrom(CommandMatch::Partition(10), 1, Fault::CompletionCode(0xC1));
       },
       0x10, "DetachPartitions failed in EndJRNLibFunc after 0xA retry\n"},
      {"a confirmed detach whose volume stays",
       [](sim::Pylon& P) { P.FailFrom(CommandMatch::Partition(6), 2, Fault::Timeout()); }, 0xE,
       "Number of FS Handle is unchanged in EndJRNLibFunc() after DetachPartitions command. "
       "Status: 0xE\n"},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    StartController();
    C.Arm(*Controller);
    ClearLogs();
    std::string Output;
    EXPECT_EQ(Query(&Output), C.Expected);
    EXPECT_TRUE(Printed(C.Printed)) << Out();
    // The answer was read before the final detach failed, so the output stream still holds the
    // full inventory.
    EXPECT_EQ(Output, sim::PylonConfig::DefaultInventory()) << "the answer was taken before";
    NextCase();
  }
}

// ---------------------------------------------------------------------------
// The inventory query

TEST_F(JournalTest, QueryJRNInventoryWritesTheQueryDocumentWithTheIdEscaped) {
  struct Case {
    const char* Id;
    const char* InDocument;
  };
  // The ampersand, angle brackets and double quotes are escaped; an empty id gives an empty
  // attribute value.
  const Case kCases[] = {
      {"159", "159"},
      {"a&b<\"c\">", "a&amp;b&lt;&quot;c&quot;&gt;"},
      {"", ""},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Id);
    StartController();
    ClearLogs();
    EXPECT_EQ(QueryJRNInventory(C.Id), 0u);
    std::string Expected = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
                           "<JRNQueries>\n" + "<JRNQuery>\n/RVMInventory/Device[@componentID=\"" +
                           C.InDocument + "\"]\n</JRNQuery>\n" + "</JRNQueries>\n";
    // The query document is left on the RAM disk as Input.xml, and the controller receives exactly
    // that document.
    EXPECT_EQ(RamFile("Input.xml"), Expected);
    ASSERT_EQ(Controller->JournalRequests().size(), 1u);
    EXPECT_EQ(Controller->JournalRequests()[0].Document, Expected);
    // The answer lands both in OutputJRN.xml and in inventory.xml.
    EXPECT_EQ(RamFile("OutputJRN.xml"), sim::PylonConfig::DefaultInventory());
    EXPECT_EQ(RamFile("inventory.xml"), sim::PylonConfig::DefaultInventory());
    NextCase();
  }
}

TEST_F(JournalTest, QueryJRNInventoryFailures) {
  StartController();
  Controller->SetQueryAnswer({AnswerForm::None, ""});
  ClearLogs();
  EXPECT_EQ(QueryJRNInventory("159"), WRAPPER_ERROR);
  // The expected text keeps the library's double space and trailing space.
  EXPECT_TRUE(Printed("error in  JRN_Query_Current_Records() \n"));

  // With the RAM disk gone, the inventory query cannot create its input file, and that message is
  // the only output.
  Sim.Volumes().RemoveVolume(Ramfs);
  ClearLogs();
  EXPECT_EQ(QueryJRNInventory("159"), WRAPPER_ERROR);
  EXPECT_EQ(Out(), Crlf("Error in opening the InputJRN Xml File \n"));
}

// ---------------------------------------------------------------------------
// UncompressGzFile and CopyFileContent

std::string Gzip(const std::string& Text) {
  z_stream S = {};
  // Adding 16 to windowBits 15 makes zlib write a gzip header and trailer instead of a zlib
  // wrapper.
  deflateInit2(&S, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // The buffer is at least deflateBound, so the single Z_FINISH call below can write the whole
  // stream.
  std::string Out(deflateBound(&S, uLong(Text.size())) + 32, '\0');
  S.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Text.data()));
  S.avail_in = uInt(Text.size());
  S.next_out = reinterpret_cast<Bytef*>(Out.data());
  S.avail_out = uInt(Out.size());
  deflate(&S, Z_FINISH);
  // total_out trims the buffer to the bytes deflate actually produced.
  Out.resize(S.total_out);
  deflateEnd(&S);
  return Out;
}

TEST_F(JournalTest, UncompressGzFile) {
  struct Case {
    const char* Name;
    std::string Source;  // the file's bytes ("" with Missing: no file)
    bool Missing;
    const char16_t* Destination;
    int Expected;
    const char* Written;  // ramfs:\output.xml afterwards
  };
  const std::string kText = "<RVMInventory/>\n";
  std::string Corrupt = Gzip(kText);
  // A gzip trailer is the CRC-32 followed by the length, four bytes each, so size-8 to size-5 is
  // the CRC and size-5 is its last byte.
  Corrupt[Corrupt.size() - 5] ^= 0x55;  // the CRC
  // The function returns int, so EFI statuses are truncated to 32 bits for the comparison. The
  // output file is always output.xml in the destination, with or without a trailing separator.
  const Case kCases[] = {
      {"a gzip file", Gzip(kText), false, u"ramfs:\\", 0, "<RVMInventory/>\n"},
      {"a destination without its separator", Gzip(kText), false, u"ramfs:", 0,
       "<RVMInventory/>\n"},
      {"an empty payload", Gzip(""), false, u"ramfs:\\", 0, ""},
      {"a damaged file", Corrupt, false, u"ramfs:\\", int(UINT32(EFI_COMPROMISED_DATA)),
       "<absent>"},
      {"not gzip", kText, false, u"ramfs:\\", int(UINT32(EFI_COMPROMISED_DATA)), "<absent>"},
      {"no file", "", true, u"ramfs:\\", int(UINT32(EFI_NOT_FOUND)), "<absent>"},
      {"nowhere to write", Gzip(kText), false, u"nosuch:\\", int(UINT32(EFI_NOT_FOUND)),
       "<absent>"},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    if (!C.Missing) Ramfs->WriteFile("answer.gz", C.Source);
    EXPECT_EQ(UncompressGzFile(u"ramfs:\\answer.gz", C.Destination), C.Expected);
    EXPECT_EQ(RamFile("output.xml"), C.Written);
    toolkit::remove("ramfs:\\answer.gz");
    toolkit::remove("ramfs:\\output.xml");
  }
  // Every case, failing or not, must have closed its files.
  EXPECT_TRUE(Ramfs->OpenFiles().empty());
}

TEST_F(JournalTest, UncompressGzFileUnderAnAllocationSweep) {
  const std::string kText(5000, 'i');
  Ramfs->WriteFile("answer.gz", Gzip(kText));
  UINTN Before = Sim.Pool().LiveCount();
  // FailAt(N) fails the Nth allocation. The loop raises N until the call succeeds, and the bound
  // of 200 keeps a function that never succeeds from looping forever.
  for (UINT64 N = 1;; ++N) {
    SCOPED_TRACE(N);
    ASSERT_LT(N, 200u);
    Sim.Pool().FailAt(N);
    int Result = UncompressGzFile(u"ramfs:\\answer.gz", u"ramfs:\\");
    // Failure injection is switched off before the checks, so RamFile and LiveCount are not
    // affected by it.
    Sim.Pool().FailAt(0);
    // An unchanged live count after each try, failing or not, means nothing allocated was left
    // behind.
    EXPECT_EQ(Sim.Pool().LiveCount(), Before);
    if (Result == 0) {
      EXPECT_EQ(RamFile("output.xml"), kText);
      break;
    }
    EXPECT_EQ(RamFile("output.xml"), "<absent>");
  }
  EXPECT_TRUE(Ramfs->OpenFiles().empty());
}

TEST_F(JournalTest, CopyFileContent) {
  struct Case {
    const char* Name;
    std::string Source;
    INTN SourceAt;  // where the source stands before the copy
    std::string Destination;
    INTN DestinationAt;
    EFI_STATUS Expected;
    std::string Result;
  };
  // The source is copied from its start whatever its position. The destination is written from its
  // own position, overwriting: "abcd" at 1 with "XY" gives "aXYd", and at 4 gives "abcdXY".
  const Case kCases[] = {
      {"into an empty file", "answer", 0, "", 0, EFI_SUCCESS, "answer"},
      {"the whole source, wherever it stands", "answer", 3, "", 0, EFI_SUCCESS, "answer"},
      {"at the destination's position", "XY", 0, "abcd", 1, EFI_SUCCESS, "aXYd"},
      {"at the destination's end", "XY", 0, "abcd", 4, EFI_SUCCESS, "abcdXY"},
      {"an empty source", "", 0, "abcd", 2, EFI_SUCCESS, "abcd"},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    Ramfs->WriteFile("src", C.Source);
    Ramfs->WriteFile("dst", C.Destination);
    toolkit::FILE* Src = Open("src", "rb");
    toolkit::FILE* Dst = Open("dst", "r+b");
    ASSERT_NE(Src, nullptr);
    ASSERT_NE(Dst, nullptr);
    toolkit::fseek(Src, C.SourceAt, SEEK_SET);
    toolkit::fseek(Dst, C.DestinationAt, SEEK_SET);
    EXPECT_EQ(CopyFileContent(Src, Dst), C.Expected);
    // The file is read before fclose, so CopyFileContent must have flushed the destination itself.
    EXPECT_EQ(RamFile("dst"), C.Result) << "flushed, not yet closed";
    toolkit::fclose(Src);
    toolkit::fclose(Dst);
  }

  toolkit::FILE* Src = (Ramfs->WriteFile("src", "abc"), Open("src", "rb"));
  EXPECT_EQ(CopyFileContent(nullptr, Src), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CopyFileContent(Src, nullptr), EFI_INVALID_PARAMETER);
  // stdout as the source is refused because its size cannot be measured.
  EXPECT_EQ(CopyFileContent(toolkit::stdout, Src), EFI_UNSUPPORTED)
      << "a console cannot be measured";

  toolkit::FILE* Dst = Open("dst", "wb");
  // Failing the first allocation makes the copy return EFI_BAD_BUFFER_SIZE.
  Sim.Pool().FailAt(1);
  EXPECT_EQ(CopyFileContent(Src, Dst), EFI_BAD_BUFFER_SIZE);

  // A failed read returns WRAPPER_ERROR and prints the message checked below; ClearConsole leaves
  // only that message in Out().
  Ramfs->Faults().FailAt(sim::FileCall::Read, 1, EFI_DEVICE_ERROR);
  ClearConsole();
  EXPECT_EQ(CopyFileContent(Src, Dst), WRAPPER_ERROR);
  EXPECT_EQ(Out(), Crlf("Error reading the file content \n"));
  toolkit::fclose(Src);
  toolkit::fclose(Dst);
}

}  // namespace
}  // namespace ctltest
