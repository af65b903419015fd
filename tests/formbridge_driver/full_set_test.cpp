// Full mode's SetInstance: the status matrix over the converter's answers,
// passwords, the name mapping handed to the converter, the commit order of a
// restore, the status text, the argument shapes, and the service tag of a
// system-setup restore.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/devices/debug_service.h"
#include "sim/utf8.h"
#include "tests/formbridge_driver/full_mode_test.h"
#include "tests/uefi/exact_block.h"

namespace formbridge_test {
namespace {

using Shape = sim::NewArgument::Shape;

// The system-setup forms, used both as the converter's trees for any handle and, through
// SetupDocument, as the applied configuration. COMMIT marks where the password's commit index
// goes.
const std::string kSetupForms =
    "<ConfigData><Form><Title>System BIOS</Title>"
    "<ConfigItem><Name>BootMode</Name><CommitIndex>3</CommitIndex><ValueStruct><Value>Uefi</Value>"
    "</ValueStruct></ConfigItem>"
    "<ConfigItem><Name>SysPassword</Name><CommitIndex>COMMIT</CommitIndex><ValueStruct>"
    "<Value>pa55</Value></ValueStruct></ConfigItem></Form></ConfigData>";

// Replaces the six-character COMMIT placeholder with PasswordCommit and wraps the forms with the
// declaration, zynComponent and Configuration. For example, SetupDocument("1") gives SysPassword a
// commit index of 1.
std::string SetupDocument(const std::string& PasswordCommit) {
  std::string Forms = kSetupForms;
  Forms.replace(Forms.find("COMMIT"), 6, PasswordCommit);
  return "<?xml version=\"1.0\"?><zynComponent><Configuration>" + Forms +
         "</Configuration></zynComponent>";
}

class SetTest : public FullModeTest {
 protected:
  void SetUp() override {
    FullModeTest::SetUp();
    BootFull();
    // Default answers every handle that is not scripted, so the adapter handle also returns these
    // forms unless a test overrides them.
    Hii.Default.Current = kSetupForms;
    Hii.Default.Possible = kSetupForms;
  }
  // The vendor-name mapping: maker name BootProtoChoice for the vendor's
  // "Vendor Boot Protocol" (freed by the driver's unload).
  void UseVendorMapping() {
    using namespace formbridge;
    // Writes the driver's global mapping array with one entry mapping one vendor name. The
    // driver's unload frees it, so no test frees it itself.
    nameMappingArray = newNameMappingArray(1);
    ASSERT_NE(nameMappingArray, nullptr);
    NAME_MAPPING_ENTRY* E = nameMappingArray->entries[0];
    E->norvName = AsciiStrDup("BootProtoChoice");
    E->vendorCount = 1;
    E->vendorStrName = AllocateZeroArray<CHAR8*>(1);
    E->vendorStrName[0] = AsciiStrDup("Vendor Boot Protocol");
  }
  sim::MemberCall Apply(EFI_HANDLE Handle, const std::string& Document,
                        std::optional<std::string> RunMode = std::nullopt) {
    // Stored is passed with no document and an optional run mode, and New as a pair holding
    // Document. The first field of StoredArgument is false here, while DocumentsAndArgumentShapes
    // sets it to true for its NULL Stored case.
    return Engine->Set(Handle, sim::StoredArgument{false, std::nullopt, RunMode},
                       sim::NewArgument{Shape::Pair, Document, 0});
  }
};

// Each case scripts the converter, applies the setup document with its password commit, and checks
// the returned status, the converter calls, and the status text. For example, NodeToHii answering
// EFI_NOT_FOUND with an error tree still saves and returns success, with the refusal listed before
// the save entry. EFI_ABORTED also saves but is returned as is. A device error stops before any
// save.
TEST_F(SetTest, StatusMatrix) {
  const std::string Errors =
      "<Status><StatusChange><Name>BootMode</Name><StatusCode>1</StatusCode></StatusChange>"
      "</Status>";
  const std::string SaveEntry =
      "<StatusChange><Name>Saved</Name><StatusCode>0</StatusCode></StatusChange>";
  const std::string ErrorEntry =
      "<StatusChange><Name>BootMode</Name><StatusCode>1</StatusCode></StatusChange>";
  const std::string PasswordEntry = "<StatusChange><Name>SysPassword</Name></StatusChange>";
  struct Case {
    const char* What;
    // "2" also leads to SetBIOSPassword in the password-refused case, so "0" is the only value
    // these cases use to mean no password.
    const char* PasswordCommit;  // "1": the password is to be set
    EFI_STATUS N;
    bool Data;
    bool WithErrors;
    EFI_STATUS P;
    EFI_STATUS S;
    EFI_STATUS Expected;
    // The converter's member names expected in order, leaving out HiiToNode.
    std::vector<std::string> Calls;
    std::optional<std::string> StatusText;
  } Cases[] = {
      {"all well",
       "0",
       EFI_SUCCESS,
       true,
       false,
       EFI_SUCCESS,
       EFI_SUCCESS,
       EFI_SUCCESS,
       {"NodeToHii", "NodeSaveToHii"},
       "<Status>" + SaveEntry + "</Status>"},
      {"nothing to convert",
       "0",
       EFI_SUCCESS,
       false,
       false,
       EFI_SUCCESS,
       EFI_SUCCESS,
       EFI_SUCCESS,
       {"NodeToHii"},
       std::nullopt},
      {"NodeToHii device error: nothing saved",
       "0",
       EFI_DEVICE_ERROR,
       true,
       true,
       EFI_SUCCESS,
       EFI_SUCCESS,
       EFI_DEVICE_ERROR,
       {"NodeToHii"},
       std::nullopt},
      {"NodeToHii refuses some settings",
       "0",
       EFI_NOT_FOUND,
       true,
       true,
       EFI_SUCCESS,
       EFI_SUCCESS,
       EFI_SUCCESS,
       {"NodeToHii", "NodeSaveToHii"},
       "<Status>" + ErrorEntry + SaveEntry + "</Status>"},
      {"NodeToHii aborted: the rest saved",
       "0",
       EFI_ABORTED,
       true,
       false,
       EFI_SUCCESS,
       EFI_SUCCESS,
       EFI_ABORTED,
       {"NodeToHii", "NodeSaveToHii"},
       "<Status>" + SaveEntry + "</Status>"},
      {"save fails: its status, with the status text",
       "0",
       EFI_SUCCESS,
       true,
       false,
       EFI_SUCCESS,
       EFI_DEVICE_ERROR,
       EFI_DEVICE_ERROR,
       {"NodeToHii", "NodeSaveToHii"},
       "<Status>" + SaveEntry + "</Status>"},
      {"password set",
       "1",
       EFI_SUCCESS,
       true,
       false,
       EFI_SUCCESS,
       EFI_SUCCESS,
       EFI_SUCCESS,
       {"NodeToHii", "SetBIOSPassword", "NodeSaveToHii"},
       "<Status>" + SaveEntry + "</Status>"},
      {"password refused",
       "2",
       EFI_SUCCESS,
       true,
       false,
       EFI_ACCESS_DENIED,
       EFI_SUCCESS,
       EFI_ABORTED,
       {"NodeToHii", "SetBIOSPassword", "NodeSaveToHii"},
       "<Status>" + SaveEntry + "</Status>"},
      {"both fail with device errors",
       "1",
       EFI_DEVICE_ERROR,
       true,
       true,
       EFI_DEVICE_ERROR,
       EFI_SUCCESS,
       EFI_DEVICE_ERROR,
       {"NodeToHii", "SetBIOSPassword"},
       std::nullopt},
      {"NodeToHii device error, password set",
       "1",
       EFI_DEVICE_ERROR,
       true,
       false,
       EFI_SUCCESS,
       EFI_SUCCESS,
       EFI_DEVICE_ERROR,
       {"NodeToHii", "SetBIOSPassword"},
       std::nullopt},
      {"password only, nothing to convert",
       "1",
       EFI_SUCCESS,
       false,
       false,
       EFI_NOT_FOUND,
       EFI_SUCCESS,
       EFI_NOT_FOUND,
       {"NodeToHii", "SetBIOSPassword"},
       std::nullopt},
      // NodeToHii's refusals stay named beside the password errors: the
      // success answered is not a failure hidden.
      {"password errors beside a refused setting",
       "1",
       EFI_NOT_FOUND,
       true,
       true,
       EFI_SUCCESS,
       EFI_SUCCESS,
       EFI_SUCCESS,
       {"NodeToHii", "SetBIOSPassword", "NodeSaveToHii"},
       "<Status>" + ErrorEntry + PasswordEntry + SaveEntry + "</Status>"},
      // Passwords not set are a partial change, whatever NodeToHii refused.
      {"password errors, password refused",
       "1",
       EFI_NOT_FOUND,
       true,
       true,
       EFI_ACCESS_DENIED,
       EFI_SUCCESS,
       EFI_ABORTED,
       {"NodeToHii", "SetBIOSPassword", "NodeSaveToHii"},
       "<Status>" + ErrorEntry + PasswordEntry + SaveEntry + "</Status>"},
      {"password errors, nothing else reported",
       "1",
       EFI_SUCCESS,
       true,
       false,
       EFI_ACCESS_DENIED,
       EFI_SUCCESS,
       EFI_ABORTED,
       {"NodeToHii", "SetBIOSPassword", "NodeSaveToHii"},
       "<Status>" + PasswordEntry + SaveEntry + "</Status>"},
  };
  // Every scripted field is set anew in each case, so nothing carries over from the previous case.
  for (const Case& C : Cases) {
    Hii.NodeToHiiStatus = C.N;
    Hii.NodeToHiiData = C.Data;
    Hii.NodeToHiiErrors = C.WithErrors ? std::optional<std::string>(Errors) : std::nullopt;
    Hii.PasswordStatus = C.P;
    // The password error tree is scripted only for cases whose description contains "password
    // errors", which ties the error tree to the case label.
    Hii.PasswordErrors = std::string(C.What).find("password errors") != std::string::npos
                             ? std::optional<std::string>("<Status>" + PasswordEntry + "</Status>")
                             : std::nullopt;
    Hii.SaveStatus = C.S;
    // Clears the call log and the recorded configurations before each case.
    Hii.Made = {};
    sim::MemberCall R = Apply(SetupHandle(), SetupDocument(C.PasswordCommit));
    EXPECT_EQ(R.Status, C.Expected) << C.What;
    std::vector<std::string> Calls = Hii.Made.Log;
    // HiiToNode calls are removed because only the conversion, password and save calls are being
    // compared.
    Calls.erase(std::remove(Calls.begin(), Calls.end(), "HiiToNode"), Calls.end());
    EXPECT_EQ(Calls, C.Calls) << C.What;
    // The status text is expected exactly when the case names one. In every case without text,
    // NodeSaveToHii is absent from the expected calls.
    EXPECT_EQ(R.NewFirst.has_value(), C.StatusText.has_value()) << C.What;
    if (R.NewFirst && C.StatusText) {
      EXPECT_EQ(R.NewFirst->Text, *C.StatusText) << C.What;
    }
    // No case hands the driver's status text back through the new document.
    EXPECT_FALSE(R.TookNewDocument) << C.What;
  }
  EXPECT_TRUE(Engine->Findings().empty()) << ::testing::PrintToString(Engine->Findings());
}

// A converter without SetBIOSPassword applies every configuration that sets
// no password; one that would set a password is refused before anything is
// converted.
TEST_F(SetTest, SetBiosPasswordIsNeededOnlyForAPassword) {
  // This nulls the member in the installed table itself, through Protocol(), for every case that
  // follows.
  Hii.Protocol()->SetBIOSPassword = nullptr;
  struct Case {
    const char* What;
    const char* PasswordCommit;
    EFI_STATUS Status;
    std::vector<std::string> Calls;
  } Cases[] = {
      {"no password to set", "0", EFI_SUCCESS, {"NodeToHii", "NodeSaveToHii"}},
      {"a password to set", "1", EFI_UNSUPPORTED, {}},
  };
  for (const Case& C : Cases) {
    Hii.Made = {};
    sim::MemberCall R = Apply(SetupHandle(), SetupDocument(C.PasswordCommit));
    EXPECT_EQ(R.Status, C.Status) << C.What;
    std::vector<std::string> Calls = Hii.Made.Log;
    // HiiToNode calls are removed here for the same reason as in the status matrix.
    Calls.erase(std::remove(Calls.begin(), Calls.end(), "HiiToNode"), Calls.end());
    EXPECT_EQ(Calls, C.Calls) << C.What;
  }
  EXPECT_TRUE(Engine->Findings().empty()) << ::testing::PrintToString(Engine->Findings());
}

TEST_F(SetTest, AdapterNamesGoBackToPromptsAndPasswordsAreSystemSetupOnly) {
  // The document below uses the maker names LnkSpeed and BootProtoChoice. The converter is
  // expected to receive the prompts Link Speed and Vendor Boot Protocol instead.
  UseVendorMapping();
  // The current values carry the prompts the maker names map back to. Vendor Boot Protocol has no
  // mapping source here, and Link Speed is marked NotMapped.
  Hii.Default.Current =
      FormText("MBA Configuration Menu", ItemText("Vendor Boot Protocol", "PXE") +
                                             ItemText("Link Speed", "AutoNeg", "NotMapped"));
  const std::string Document =
      "<?xml version=\"1.0\"?><zynComponent><Configuration><ConfigData><Form><Title>MBA "
      "Configuration Menu</Title>" +
      ItemText("LnkSpeed", "10G", "Plugin") + ItemText("BootProtoChoice", "PXE") +
      ItemText("SysPassword", "x", nullptr, "1") +
      "</Form></ConfigData></Configuration></zynComponent>";
  sim::DebugServiceConfig Config;
  // The level is used as it is named, with no targets, so the tracing goes only to the recorded
  // records.
  Config.Level = NORV_LOG_THEYVE_GONE_TO_PLAID;
  Config.Targets.clear();
  sim::DebugService Debug(Sim, Config);
  // The driver's global debug pointer is set just for the call and cleared right after, so the
  // driver never keeps a pointer to the local service once it goes out of scope.
  formbridge::gDebug = Debug.Protocol();
  sim::MemberCall R = Apply(AdapterHandle(), Document);
  formbridge::gDebug = nullptr;
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  // The vendor name found for a maker name is traced.
  std::string Mapping;
  for (const auto& Record : Debug.Records()) {
    const std::string Text = sim::Utf8Of(Record.Text);
    // "apping" matches both "Mapping" and "mapping" in the SetConfigData records.
    if (Record.Module == "SetConfigData" && Text.find("apping") != std::string::npos) {
      Mapping += Text;
    }
  }
  EXPECT_NE(Mapping.find("tempNode->contents after mapping is Vendor Boot Protocol\n"
                         "Mapping found for Vendor Boot Protocol\n"),
            std::string::npos)
      << Mapping;
  ASSERT_EQ(Hii.Made.Configs.size(), 1u);
  // Names go back to prompts while values, mapping sources and commit indices pass through
  // unchanged. The password item on the adapter stays inside the ordinary configuration.
  EXPECT_EQ(Hii.Made.Configs[0],
            "<ConfigData><Form><Title>MBA Configuration Menu</Title>" +
                ItemText("Link Speed", "10G", "Plugin") + ItemText("Vendor Boot Protocol", "PXE") +
                ItemText("SysPassword", "x", nullptr, "1") + "</Form></ConfigData>");
  // On an adapter handle the password item never reaches SetBIOSPassword.
  EXPECT_TRUE(Hii.Made.PasswordConfigs.empty());
  // The converter's current-values tree is asked once for the whole walk.
  EXPECT_EQ(std::count(Hii.Made.Log.begin(), Hii.Made.Log.end(), "HiiToNode"), 1);
}

// The possible tree makes A suppressed by B, and B suppressed by D. The restore overwrites the
// stored commit indices of 9 with D=1, B=2 and A=3, so an item is committed before the items it
// controls. SetupPassword keeps its 0.
TEST_F(SetTest, RestoreWritesTheCommitOrder) {
  Hii.Default.Possible =
      "<ConfigData><Form><Title>System BIOS</Title>"
      "<ConfigItem><Name>A</Name><Dependencies><SuppressIf Name=\"B\">Disabled</SuppressIf>"
      "</Dependencies></ConfigItem>"
      "<ConfigItem><Name>B</Name><Dependencies><SuppressIf Name=\"D\">Disabled</SuppressIf>"
      "</Dependencies></ConfigItem><ConfigItem><Name>D</Name></ConfigItem></Form></ConfigData>";
  const std::string Stored =
      "<?xml version=\"1.0\"?><zynComponent><Configuration><ConfigData><Form>" +
      ItemText("A", "1", nullptr, "9") + ItemText("B", "1", nullptr, "9") +
      ItemText("D", "1", nullptr, "9") + ItemText("SetupPassword", "s", nullptr, "0") +
      "</Form></ConfigData></Configuration></zynComponent>";
  // A restore: the stored document comes with the run mode from ZynRunModeText(true), and New is
  // given empty.
  sim::MemberCall R =
      Engine->Set(SetupHandle(), sim::StoredArgument{false, Stored, sim::ZynRunModeText(true)},
                  sim::NewArgument{Shape::Empty, std::nullopt, 0});
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  ASSERT_EQ(Hii.Made.Configs.size(), 1u);
  EXPECT_EQ(Hii.Made.Configs[0],
            "<ConfigData><Form>" + ItemText("A", "1", nullptr, "3") +
                ItemText("B", "1", nullptr, "2") + ItemText("D", "1", nullptr, "1") +
                ItemText("SetupPassword", "s", nullptr, "0") + "</Form></ConfigData>");
  // The status text comes back in New itself, the stored text stays the
  // caller's.
  ASSERT_TRUE(R.NewItself.has_value());
  EXPECT_EQ(R.NewItself->Text.rfind("<Status>", 0), 0u);
  // The driver does not take over the stored argument's text.
  EXPECT_FALSE(R.TookStored);
  EXPECT_TRUE(Engine->Findings().empty()) << ::testing::PrintToString(Engine->Findings());
}

// Each case feeds one malformed or edge-case argument through the engine and checks the status.
// Then SetInstance is called directly with raw blocks the engine does not build.
TEST_F(SetTest, DocumentsAndArgumentShapes) {
  struct Case {
    const char* What;
    sim::StoredArgument Stored;
    sim::NewArgument New;
    EFI_STATUS Status;
  } Cases[] = {
      {"no ConfigData",
       {false, std::nullopt, std::nullopt},
       {Shape::Pair, std::string("<?xml version=\"1.0\"?><zynComponent/>"), 0},
       EFI_ABORTED},
      {"not a document",
       {false, std::nullopt, std::nullopt},
       {Shape::Pair, std::string("<zynComponent"), 0},
       EFI_ABORTED},
      {"pair without a document",
       {false, std::nullopt, std::nullopt},
       {Shape::Pair, std::nullopt, 0},
       EFI_ABORTED},
      {"New of size 16 with data",
       {false, std::nullopt, std::nullopt},
       {Shape::Raw, SetupDocument("0"), 16},
       EFI_INVALID_PARAMETER},
      {"restore without a stored document",
       {false, std::nullopt, std::nullopt},
       {Shape::Empty, std::nullopt, 0},
       EFI_DEVICE_ERROR},
      {"NULL Stored",
       {true, std::nullopt, std::nullopt},
       {Shape::Pair, SetupDocument("0"), 0},
       EFI_INVALID_PARAMETER},
      {"restore with New NULL: no status block",
       {false, SetupDocument("0"), std::nullopt},
       {Shape::Null, std::nullopt, 0},
       EFI_SUCCESS},
  };
  for (const Case& C : Cases) {
    sim::MemberCall R = Engine->Set(SetupHandle(), C.Stored, C.New);
    EXPECT_EQ(R.Status, C.Status) << C.What;
  }
  // Raw calls follow: Param null, then a New block with a size but no data, and finally a Stored
  // block whose data is null.
  ZYN_COMPONENT_PROTOCOL* P = Engine->Protocol(SetupHandle());
  ZYN_INSTANCE_PARAM Param{1, 0, 0};
  ZYN_DATA_PAIR Pair{};
  ZYN_DATA_BLOCK Stored{1, 32, &Pair};
  ZYN_DATA_BLOCK PairSizeNoData{1, 40, nullptr};
  EXPECT_EQ(P->SetInstance(P, nullptr, &Stored, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(P->SetInstance(P, &Param, &Stored, &PairSizeNoData), EFI_INVALID_PARAMETER);
  // Only the data pointer changes, so this last call isolates a null Stored data with New null.
  Stored.Data = nullptr;
  EXPECT_EQ(P->SetInstance(P, &Param, &Stored, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Engine->Findings().empty()) << ::testing::PrintToString(Engine->Findings());
}

// A stored or new document that does not end within its block is refused as
// a missing one is, and nothing past the block is read; a run-mode text that
// does not end within its block reads as none, as an empty one does.
TEST_F(SetTest, TextsThatDoNotEndInTheirBlock) {
  // Each unended form of the document is placed in an exactly sized block, first as the stored
  // text of a restore and then as the new text. The expected statuses match the ones
  // DocumentsAndArgumentShapes gets for a missing document.
  const std::string Document = SetupDocument("0");
  const std::string Nul(1, '\0');
  ZYN_COMPONENT_PROTOCOL* P = Engine->Protocol(SetupHandle());
  ZYN_INSTANCE_PARAM Param{1, 0, 0};
  // The baseline status, with an empty run-mode text. The unended run-mode cases must reach this
  // same status.
  const EFI_STATUS Normal =
      Engine->Set(SetupHandle(), {false, std::nullopt, std::string()}, {Shape::Pair, Document, 0})
          .Status;
  ASSERT_EQ(Normal, EFI_SUCCESS);
  for (const auto& Text : zyn_test::UnendedTexts(Document)) {
    SCOPED_TRACE(Text.What);
    zyn_test::ExactBlock Bad(Text.Content);
    zyn_test::ExactBlock Good(Document + Nul);
    zyn_test::ExactBlock Restore(sim::ZynRunModeText(true) + Nul);
    ZYN_DATA_PAIR StoredPair{Bad.Block, Restore.Block};
    ZYN_DATA_BLOCK Stored{1, 32, &StoredPair};
    ZYN_DATA_BLOCK Empty{0, 0, nullptr};
    // This matches "restore without a stored document", which also returns EFI_DEVICE_ERROR.
    EXPECT_EQ(P->SetInstance(P, &Param, &Stored, &Empty), EFI_DEVICE_ERROR);
    // No status block is handed back on this refusal.
    EXPECT_EQ(Empty.Data, nullptr);

    ZYN_DATA_PAIR NewPair{{}, Bad.Block};
    ZYN_DATA_BLOCK New{1, 32, &NewPair};
    // The stored text is made good, so only New's text is unended.
    StoredPair.First = Good.Block;
    // This matches "pair without a document", which also returns EFI_ABORTED.
    EXPECT_EQ(P->SetInstance(P, &Param, &Stored, &New), EFI_ABORTED);
    EXPECT_EQ(NewPair.First.Data, nullptr);
  }
  for (const auto& Text : zyn_test::UnendedTexts(sim::ZynRunModeText(true))) {
    SCOPED_TRACE(std::string("run mode: ") + Text.What);
    zyn_test::ExactBlock Bad(Text.Content);
    zyn_test::ExactBlock Good(Document + Nul);
    ZYN_DATA_PAIR StoredPair{{}, Bad.Block};
    ZYN_DATA_BLOCK Stored{1, 32, &StoredPair};
    ZYN_DATA_PAIR NewPair{{}, Good.Block};
    ZYN_DATA_BLOCK New{1, 32, &NewPair};
    // An unended run mode must behave like the empty run mode of the baseline.
    EXPECT_EQ(P->SetInstance(P, &Param, &Stored, &New), Normal);
    // Frees the status text the driver may have handed back in New.
    if (NewPair.First.Data != nullptr) FreePool(NewPair.First.Data);
  }
}

// The converter refuses a setting and reports its previous value. That value must stay in the
// returned status text but appear neither on the console nor in any debug record, while the
// setting's name still shows on the console.
TEST_F(SetTest, SecretsStayInTheStatusTextButNotOnTheConsole) {
  Hii.NodeToHiiStatus = EFI_NOT_FOUND;
  Hii.NodeToHiiErrors =
      "<Status><StatusChange><Name>TgtChapPwd</Name><PreviousSettings><ConfigItem>"
      "<Name>TgtChapPwd</Name><ValueStruct><Value>hunter2</Value></ValueStruct></ConfigItem>"
      "</PreviousSettings></StatusChange></Status>";
  sim::DebugServiceConfig Config;
  Config.Level = NORV_LOG_THEYVE_GONE_TO_PLAID;
  Config.Targets.clear();
  sim::DebugService Debug(Sim, Config);
  formbridge::gDebug = Debug.Protocol();
  // The transcript is cleared so only output from this call is searched.
  Sim.Console().Out().ClearTranscript();
  sim::MemberCall R = Apply(SetupHandle(), SetupDocument("0"));
  formbridge::gDebug = nullptr;
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  ASSERT_TRUE(R.NewFirst.has_value());
  EXPECT_NE(R.NewFirst->Text.find("hunter2"), std::string::npos);
  const std::string Console = Sim.Console().Out().Utf8();
  EXPECT_NE(Console.find("TgtChapPwd"), std::string::npos) << Console;
  EXPECT_EQ(Console.find("hunter2"), std::string::npos) << Console;
  for (const auto& Record : Debug.Records()) {
    EXPECT_EQ(sim::Utf8Of(Record.Text).find("hunter2"), std::string::npos);
  }
}

// The service tag of a system-setup restore.
class ServiceTagTest : public SetTest {
 protected:
  // The recording calling interface is installed on top of the SetTest setup. The fixture's
  // TearDown removes it again.
  void SetUp() override {
    SetTest::SetUp();
    ASSERT_EQ(Calling.Install(Sim), EFI_SUCCESS);
  }
  // Copies RunMode with its terminating NUL into pool memory and passes a block sized to include
  // that NUL straight to RestoreSetServiceTag. The copy is freed after the call.
  EFI_STATUS Send(const std::string& RunMode) {
    CHAR8* Text = static_cast<CHAR8*>(AllocateCopyPool(RunMode.size() + 1, RunMode.c_str()));
    ZYN_DATA_BLOCK Block{1, static_cast<UINT32>(RunMode.size() + 1), Text};
    EFI_STATUS Status = formbridge::RestoreSetServiceTag(&Block);
    FreePool(Text);
    return Status;
  }
  // Bios is placed inside the Bios element as given. Root lets a case misspell the root element.
  static std::string RunMode(const std::string& Bios, const char* Root = "RunMode") {
    return std::string("<?xml version=\"1.0\"?><") + Root +
           "><Mode>Restore</Mode><SetServiceTag>True</SetServiceTag><Bios>" + Bios + "</Bios></" +
           Root + ">";
  }
};

// Packs up to four characters with the first one in the lowest byte, stopping at a NUL. For
// example, "AB" gives 0x4241 and "EFG" gives 0x474645, with the high bytes left zero.
UINT32 Word(const char* Four) {
  UINT32 W = 0;
  for (int I = 0; I < 4 && Four[I] != '\0'; ++I) W |= UINT32(UINT8(Four[I])) << (8 * I);
  return W;
}

// In these cases the tag sits in the second child of Bios, whatever the first child's name. The
// first four characters go in cbARG1 and the next three in cbARG2, so "ABCDEFGHIJ" sends only
// ABCDEFG. A result of 5 still succeeds, while 0xFFFFFFFD fails with EFI_ABORTED.
TEST_F(ServiceTagTest, CommandBuffers) {
  struct Case {
    const char* What;
    std::string RunMode;
    EFI_STATUS CallStatus;
    UINT32 Result;
    EFI_STATUS Status;
    std::optional<std::pair<UINT32, UINT32>> Args;  // nullopt: nothing sent
  } Cases[] = {
      {"seven characters", RunMode("<SetServiceTag>True</SetServiceTag><Tag>ABCDEFG</Tag>"),
       EFI_SUCCESS, 0, EFI_SUCCESS, std::make_pair(Word("ABCD"), Word("EFG"))},
      {"two characters", RunMode("<A/><Tag>AB</Tag>"), EFI_SUCCESS, 0, EFI_SUCCESS,
       std::make_pair(Word("AB"), 0u)},
      {"ten characters: seven sent", RunMode("<A/><Tag>ABCDEFGHIJ</Tag>"), EFI_SUCCESS, 0,
       EFI_SUCCESS, std::make_pair(Word("ABCD"), Word("EFG"))},
      {"result 5 counts as success", RunMode("<A/><Tag>ABCDEFG</Tag>"), EFI_SUCCESS, 5, EFI_SUCCESS,
       std::make_pair(Word("ABCD"), Word("EFG"))},
      {"result -3", RunMode("<A/><Tag>ABCDEFG</Tag>"), EFI_SUCCESS, 0xFFFFFFFDu, EFI_ABORTED,
       std::make_pair(Word("ABCD"), Word("EFG"))},
      {"command fails", RunMode("<A/><Tag>ABCDEFG</Tag>"), EFI_DEVICE_ERROR, 0, EFI_ABORTED,
       std::make_pair(Word("ABCD"), Word("EFG"))},
      {"Bios with one child", RunMode("<SetServiceTag>True</SetServiceTag>"), EFI_SUCCESS, 0,
       EFI_ABORTED, std::nullopt},
      {"Bios without children", RunMode(""), EFI_SUCCESS, 0, EFI_ABORTED, std::nullopt},
      {"tag element without text", RunMode("<A/><Tag/>"), EFI_SUCCESS, 0, EFI_ABORTED,
       std::nullopt},
      {"tag element with an empty text", RunMode("<A/><Tag></Tag>"), EFI_SUCCESS, 0, EFI_ABORTED,
       std::nullopt},
      {"root in lower case", RunMode("<A/><Tag>ABCDEFG</Tag>", "runmode"), EFI_SUCCESS, 0,
       EFI_INVALID_PARAMETER, std::nullopt},
      {"no Bios", "<?xml version=\"1.0\"?><RunMode><Mode>Restore</Mode></RunMode>", EFI_SUCCESS, 0,
       EFI_ABORTED, std::nullopt},
      {"root without children", "<?xml version=\"1.0\"?><RunMode/>", EFI_SUCCESS, 0,
       EFI_INVALID_PARAMETER, std::nullopt},
  };
  for (const Case& C : Cases) {
    Calling.Status = C.CallStatus;
    Calling.Result = C.Result;
    Calling.Sent.clear();
    EXPECT_EQ(Send(C.RunMode), C.Status) << C.What;
    // A failing ASSERT stops the test; the checks below it run only when one buffer was sent.
    ASSERT_EQ(Calling.Sent.size(), C.Args ? 1u : 0u) << C.What;
    if (!C.Args) continue;
    const NORV_CALLING_INTERFACE_BUFFER& B = Calling.Sent[0];
    // The command, function and the unused arguments are fixed. cbRES1 is 0 because Sent holds the
    // buffer as the driver sent it, before the scripted result was written back.
    EXPECT_EQ(B.cbCommand, 11) << C.What;
    EXPECT_EQ(B.cbFunction, 3) << C.What;
    EXPECT_EQ(B.cbARG1, C.Args->first) << C.What;
    EXPECT_EQ(B.cbARG2, C.Args->second) << C.What;
    EXPECT_EQ(B.cbARG3, 0u) << C.What;
    EXPECT_EQ(B.cbARG4, 0u) << C.What;
    EXPECT_EQ(B.cbRES1, 0u) << C.What;
  }
  // A null block and an all-empty block are both refused before anything is parsed.
  EXPECT_EQ(formbridge::RestoreSetServiceTag(nullptr), EFI_INVALID_PARAMETER);
  ZYN_DATA_BLOCK Empty{};
  EXPECT_EQ(formbridge::RestoreSetServiceTag(&Empty), EFI_INVALID_PARAMETER);
  // After this, the fixture's TearDown finds Handle_ null and its Uninstall returns success.
  ASSERT_EQ(Calling.Uninstall(Sim), EFI_SUCCESS);
  // Without the calling interface, the tag cannot be sent and EFI_NOT_FOUND is returned.
  EXPECT_EQ(Send(RunMode("<A/><Tag>ABCDEFG</Tag>")), EFI_NOT_FOUND);
}

TEST_F(ServiceTagTest, SetServiceTagArg) {
  UINT32 Arg = 0x12345678;
  // The four characters are packed with the first one in the lowest byte, the same as Word.
  EXPECT_EQ(formbridge::SetServiceTagARG(&Arg, "WXYZ"), EFI_SUCCESS);
  EXPECT_EQ(Arg, Word("WXYZ"));
  EXPECT_EQ(formbridge::SetServiceTagARG(nullptr, "WXYZ"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(formbridge::SetServiceTagARG(&Arg, nullptr), EFI_INVALID_PARAMETER);
  // Neither refused call changes Arg.
  EXPECT_EQ(Arg, Word("WXYZ"));
}

// The tag is sent before any conversion: a refused or empty tag fails with EFI_ABORTED and the
// converter is never called. Without the tag flag, or outside restore mode, nothing is sent and
// the configuration is applied.
TEST_F(ServiceTagTest, RestoreOfSystemSetupSendsTheTagFirst) {
  const std::string Stored = SetupDocument("0");
  struct Case {
    const char* What;
    EFI_HANDLE Handle;
    std::string RunMode;
    EFI_STATUS CallStatus;
    EFI_STATUS Status;
    size_t Sent;
    bool ConverterCalled;
  } Cases[] = {
      {"tag written", SetupHandle(), sim::ZynRunModeText(true, true, "ABCDEFG"), EFI_SUCCESS,
       EFI_SUCCESS, 1, true},
      {"tag refused: nothing applied", SetupHandle(), sim::ZynRunModeText(true, true, "ABCDEFG"),
       EFI_DEVICE_ERROR, EFI_ABORTED, 1, false},
      {"empty tag: nothing sent, nothing applied", SetupHandle(),
       sim::ZynRunModeText(true, true, ""), EFI_SUCCESS, EFI_ABORTED, 0, false},
      {"not asked for", SetupHandle(), sim::ZynRunModeText(true, false, "ABCDEFG"), EFI_SUCCESS,
       EFI_SUCCESS, 0, true},
      {"normal run mode", SetupHandle(), sim::ZynRunModeText(false, true, "ABCDEFG"), EFI_SUCCESS,
       EFI_SUCCESS, 0, true},
  };
  for (const Case& C : Cases) {
    Calling.Status = C.CallStatus;
    Calling.Sent.clear();
    // The log is cleared so ConverterCalled reflects only this case, counting HiiToNode calls too.
    Hii.Made = {};
    sim::MemberCall R = Engine->Set(C.Handle, sim::StoredArgument{false, Stored, C.RunMode},
                                    sim::NewArgument{Shape::Empty, std::nullopt, 0});
    EXPECT_EQ(R.Status, C.Status) << C.What;
    EXPECT_EQ(Calling.Sent.size(), C.Sent) << C.What;
    // Any converter call at all, HiiToNode included, counts as the converter having been called.
    EXPECT_EQ(!Hii.Made.Log.empty(), C.ConverterCalled) << C.What;
  }
}

}  // namespace
}  // namespace formbridge_test
