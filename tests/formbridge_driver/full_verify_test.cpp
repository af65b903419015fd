// Full mode's VerifyInstance: the stored comparison (part, motherboard,
// firmware and configuration changes, the stored text taken or replaced on
// every answer once parsed), the pending check (compatibility and the
// status text), the argument shapes, and the stored text never lost when
// the marked copy cannot be made.
#include <gtest/gtest.h>

#include "tests/formbridge_driver/full_mode_test.h"
#include "tests/uefi/exact_block.h"

namespace formbridge_test {
namespace {

// Returns a copy of Text with only the first occurrence of From replaced by To. If From is absent,
// it records a non-fatal failure naming the pattern and returns the text unchanged, so a case
// whose pattern no longer appears in Live is reported rather than quietly testing the live
// document.
std::string Replace(std::string Text, const std::string& From, const std::string& To) {
  size_t At = Text.find(From);
  EXPECT_NE(At, std::string::npos) << From;
  if (At != std::string::npos) Text.replace(At, From.size(), To);
  return Text;
}

// Every test here starts with two adapters and the first adapter's live document in Live. Each
// case is Live with a few Replace edits, so it differs from what the engine reads only by those
// edits.
class VerifyTest : public FullModeTest {
 protected:
  // Two adapters (firmware 14.0.10 and 15.1) with the same forms; the live
  // document of each read once.
  void SetUp() override {
    // The base fixture's setup runs first, before booting and registering package versions on top
    // of it.
    FullModeTest::SetUp();
    // Adapter index 0 is the default card. Index 1 is a second card with its own FQDD.
    BootFull({DefaultCard(), DefaultCard(0x14E4, 0x1639, u"NIC.Slot.2-1")});
    // Index 0 reports 14.0.10 and index 1 reports 15.1. PendingCheck compares pending majors
    // against 14 on adapter 0 and against 15 on adapter 1.
    AddPackageInfo(u"14.0.10", 0);
    AddPackageInfo(u"15.1", 1);
    // An MBA form, a main page with the virtual MAC address, and a port form
    // whose MAC text gives the WWN.
    Hii.Default.Current =
        "<ConfigData><ConfigDataEntry FQDD=\"NIC.Slot.1-1\"><Form><Title>MBA Configuration "
        "Menu</Title><DisplayTitle>Tessel NX-5720 Port 1</DisplayTitle>" +
        ItemText("Link Speed", "AutoNeg", "NotMapped") +
        ItemText("VLAN Mode", "Enabled", "NotMapped") +
        "</Form><Form><Title>Broadcom Main Configuration Page</Title>" +
        ItemText("Virtual MAC Address", "00:00:00:00:00:01", "NotMapped") +
        "</Form></ConfigDataEntry><Form><Title>Port Configuration</Title>"
        "<Text>MAC: 00:10:18:AA:BB:CC</Text></Form></ConfigData>";
    // Read after the forms are set, so Live holds them as the engine renders them: the WWN taken
    // from the port form's MAC text, the Firmware Package of adapter 0 and the items' commit
    // indexes.
    Live = Engine->Get(AdapterHandle(), 0).Result->Text;
  }

  // Puts a non-NULL Stored with the document in First, no run-mode text and an empty New, which
  // selects the stored comparison. The handle defaults to adapter 0.
  sim::MemberCall Stored(const std::string& Document, EFI_HANDLE Handle = nullptr) {
    return Engine->Verify(Handle != nullptr ? Handle : AdapterHandle(),
                          sim::StoredArgument{false, Document, std::nullopt},
                          sim::NewArgument{sim::NewArgument::Shape::Empty, std::nullopt, 0});
  }
  // Leaves Stored with no texts and passes New as a pair carrying the document, which selects the
  // pending check.
  sim::MemberCall Pending(const std::string& Document, EFI_HANDLE Handle = nullptr) {
    return Engine->Verify(Handle != nullptr ? Handle : AdapterHandle(),
                          sim::StoredArgument{false, std::nullopt, std::nullopt},
                          sim::NewArgument{sim::NewArgument::Shape::Pair, Document, 0});
  }

  // Adapter 0's live document, read once in SetUp.
  std::string Live;
};

// Each row gives the expected status, the flags word, whether the stored text was taken, and the
// text put back, if any.
TEST_F(VerifyTest, StoredComparison) {
  // The WWN as Live renders it from the port form's MAC. Other changes only its last byte, so the
  // rows read as a part swapped on the same adapter type.
  const std::string Mac = "<WWN>00:10:18:AA:BB:CC</WWN>";
  const std::string Other = "<WWN>00:10:18:AA:BB:DD</WWN>";
  // Swapping this FQDD for an Embedded one makes a MAC change also report a motherboard
  // replacement. The rows expect this only for the capitalised spelling.
  const std::string Fqdd = "FQDD=\"NIC.Slot.1-1\"";
  // Text up to LnkSpeed's value at commit index 3. Appending X changes the value to AutoNegX. The
  // marked copy expected back carries commit index 1 on that item.
  const std::string Speed =
      "<Name>LnkSpeed</Name><MappingSource>Plugin</MappingSource>"
      "<CommitIndex>3</CommitIndex><ValueStruct><Value>AutoNeg";
  struct Case {
    const char* What;
    std::string Document;
    EFI_STATUS Status;
    UINT32 Flags;
    bool Took;                        // the stored text was taken
    std::optional<std::string> Back;  // the text put back in Stored.First
  } Cases[] = {
      {"equal", Live, EFI_SUCCESS, 0, true, std::nullopt},
      {"MAC differs", Replace(Live, Mac, Other), EFI_SUCCESS, ZYN_PART_REPLACEMENT, true,
       std::nullopt},
      {"MAC differs on an embedded adapter",
       Replace(Replace(Live, Mac, Other), Fqdd, "FQDD=\"NIC.Embedded.1-1\""), EFI_SUCCESS,
       ZYN_PART_REPLACEMENT | ZYN_MOTHER_BOARD_REPLACEMENT, true, std::nullopt},
      {"MAC differs, 'embedded' in lower case",
       Replace(Replace(Live, Mac, Other), Fqdd, "FQDD=\"NIC.embedded.1-1\""), EFI_SUCCESS,
       ZYN_PART_REPLACEMENT, true, std::nullopt},
      {"only the virtual MAC differs", Replace(Live, "00:00:00:00:00:01", "00:00:00:00:00:02"),
       EFI_SUCCESS, 0, true, std::nullopt},
      {"a setting differs", Replace(Live, Speed, Speed + "X"), EFI_SUCCESS,
       ZYN_CONFIGURATION_CHANGE, true,
       Replace(Replace(Live, Speed, Speed + "X"),
               "<CommitIndex>3</CommitIndex><ValueStruct><Value>AutoNegX",
               "<CommitIndex>1</CommitIndex><ValueStruct><Value>AutoNegX")},
      {"stored firmware 14.0.2 (lower, compared as numbers)",
       Replace(Live, "Package=\"14.0.10\"", "Package=\"14.0.2\""), EFI_SUCCESS,
       ZYN_PLUGGED_FIRMWARE_HIGHER, true, std::nullopt},
      {"stored firmware 14.0.20 (higher)",
       Replace(Live, "Package=\"14.0.10\"", "Package=\"14.0.20\""), EFI_SUCCESS,
       ZYN_PLUGGED_FIRMWARE_LOWER, true, std::nullopt},
      {"stored firmware without Package",
       Replace(Live, "<Firmware Package=\"14.0.10\"/>", "<Firmware/>"), EFI_SUCCESS, 0, true,
       std::nullopt},
      // Once parsed, the stored text is taken whatever the answer.
      {"vendor differs: part replaced, nothing else compared",
       Replace(Replace(Live, "<VendorID>14e4", "<VendorID>8086"), Speed, Speed + "X"), EFI_ABORTED,
       ZYN_PART_REPLACEMENT, true, std::nullopt},
      {"device differs", Replace(Live, "<DeviceID>1639", "<DeviceID>1640"), EFI_ABORTED,
       ZYN_PART_REPLACEMENT, true, std::nullopt},
      {"no WWN in the stored document", Replace(Live, Mac, ""), EFI_INVALID_PARAMETER, 0, true,
       std::nullopt},
      {"no Firmware in the stored document; earlier flags stay",
       Replace(Replace(Live, "<Firmware Package=\"14.0.10\"/>", ""), Mac, Other),
       EFI_INVALID_PARAMETER, ZYN_PART_REPLACEMENT, true, std::nullopt},
      {"a setting differs, no Firmware: the marked document with the error",
       Replace(Replace(Live, "<Firmware Package=\"14.0.10\"/>", ""), Speed, Speed + "X"),
       EFI_INVALID_PARAMETER, ZYN_CONFIGURATION_CHANGE, true,
       Replace(Replace(Replace(Live, "<Firmware Package=\"14.0.10\"/>", ""), Speed, Speed + "X"),
               "<CommitIndex>3</CommitIndex><ValueStruct><Value>AutoNegX",
               "<CommitIndex>1</CommitIndex><ValueStruct><Value>AutoNegX")},
      {"not a document", "<zynComponent", EFI_INVALID_PARAMETER, 0, true, std::nullopt},
  };
  // Every row uses the same fixture, so the engine carries state from one call to the next; the
  // Findings check at the end covers all of them.
  for (const Case& C : Cases) {
    sim::MemberCall R = Stored(C.Document);
    EXPECT_EQ(R.Status, C.Status) << C.What;
    EXPECT_EQ(R.ExtStatusOut, C.Flags) << C.What;
    EXPECT_EQ(R.TookStored, C.Took) << C.What;
    // A text is expected back only where a setting changed. In the no-Firmware row it comes back
    // even with the error.
    EXPECT_EQ(R.StoredFirst.has_value(), C.Back.has_value()) << C.What;
    if (R.StoredFirst && C.Back) {
      EXPECT_EQ(R.StoredFirst->Text, *C.Back) << C.What;
      // Size counts the terminating NUL, so a 10-character text gives 11.
      EXPECT_EQ(R.StoredFirst->Size, C.Back->size() + 1) << C.What;
    }
  }
  // No live document: the stored text is taken too.
  Hii.Default.HiiToNodeStatus = EFI_DEVICE_ERROR;
  // With the node conversion failing there is no live document to compare against. The stored text
  // is still taken, and nothing is put back.
  sim::MemberCall R = Stored(Live);
  EXPECT_EQ(R.Status, EFI_INVALID_PARAMETER);
  EXPECT_TRUE(R.TookStored);
  EXPECT_FALSE(R.StoredFirst.has_value());
  // Across every row above, the engine saw no misuse of texts or sizes.
  EXPECT_TRUE(Engine->Findings().empty()) << ::testing::PrintToString(Engine->Findings());
}

// The Carry policy seeds the caller's word with ZYN_PART_REPLACEMENT before the call. Equal
// documents add no flag, so the word still holding the seed shows that the member ORs into the
// word and does not overwrite it.
TEST_F(VerifyTest, FlagsAreOredIntoTheCallersWord) {
  Engine->Options().ExtStatus = sim::ExtStatusPolicy::Carry;
  Engine->Options().ExtStatusSeed = ZYN_PART_REPLACEMENT;
  sim::MemberCall R = Stored(Live);
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.ExtStatusOut, ZYN_PART_REPLACEMENT);
}

TEST_F(VerifyTest, PendingCheck) {
  const std::string Speed =
      "<Name>LnkSpeed</Name><MappingSource>Plugin</MappingSource>"
      "<CommitIndex>3</CommitIndex><ValueStruct><Value>AutoNeg";
  // Only the major number is compared. On adapter 0 (major 14), pending 13 gives EFI_ABORTED. On
  // adapter 1 (major 15), 13 gives EFI_DEVICE_ERROR and 14 gives EFI_ABORTED. A higher major is
  // accepted.
  const std::string Package = "Package=\"14.0.10\"";
  struct Case {
    const char* What;
    size_t Adapter;
    std::string Document;
    EFI_STATUS Status;
    // Whether New.First comes back holding a status text. The rows expect one only when a setting
    // differs and a package was compared.
    bool StatusText;
  } Cases[] = {
      {"same document", 0, Live, EFI_SUCCESS, false},
      {"a setting differs", 0, Replace(Live, Speed, Speed + "X"), EFI_SUCCESS, true},
      {"pending major 13 against 14", 0, Replace(Live, Package, "Package=\"13.9\""), EFI_ABORTED,
       false},
      {"pending major 13 against 15", 1, Replace(Live, Package, "Package=\"13.9\""),
       EFI_DEVICE_ERROR, false},
      {"pending major 14 against 15", 1, Replace(Live, Package, "Package=\"14.9\""), EFI_ABORTED,
       false},
      {"pending major higher", 0,
       Replace(Replace(Live, Package, "Package=\"20.1\""), Speed, Speed + "X"), EFI_SUCCESS, true},
      {"pending without Package: nothing compared", 0,
       Replace(Replace(Live, "<Firmware Package=\"14.0.10\"/>", "<Firmware/>"), Speed, Speed + "X"),
       EFI_SUCCESS, false},
      {"vendor differs", 0, Replace(Live, "<VendorID>14e4", "<VendorID>8086"), EFI_DEVICE_ERROR,
       false},
      {"subvendor differs", 0, Replace(Live, "<SubvendorID>1f3d", "<SubvendorID>1028"), EFI_ABORTED,
       false},
      {"no Firmware", 0, Replace(Live, "<Firmware Package=\"14.0.10\"/>", ""),
       EFI_INVALID_PARAMETER, false},
      {"not a document", 0, "<zynComponent", EFI_INVALID_PARAMETER, false},
  };
  // AdapterHandle(C.Adapter) picks which package version the pending major is checked against.
  for (const Case& C : Cases) {
    sim::MemberCall R = Pending(C.Document, AdapterHandle(C.Adapter));
    EXPECT_EQ(R.Status, C.Status) << C.What;
    // The warm-reset request is set on every answer, refusals included.
    EXPECT_EQ(R.ExtStatusOut, ZYN_REQUEST_WARM_RESET) << C.What;
    EXPECT_EQ(R.NewFirst.has_value(), C.StatusText) << C.What;
    // The pending check takes neither the caller's pending document nor the stored one.
    EXPECT_FALSE(R.TookNewDocument) << C.What;
    EXPECT_FALSE(R.TookStored) << C.What;
  }
  // Covers every pending row, refused ones included.
  EXPECT_TRUE(Engine->Findings().empty()) << ::testing::PrintToString(Engine->Findings());
}

// The expected status text puts the pending item (10G) under PreviousSettings and the live item
// (AutoNeg) under NewSettings, with status code 0.
TEST_F(VerifyTest, PendingStatusText) {
  const std::string Before =
      "<ConfigItem><Name>LnkSpeed</Name><MappingSource>Plugin</MappingSource>"
      "<CommitIndex>3</CommitIndex><ValueStruct><Value>";
  sim::MemberCall R = Pending(Replace(Live, Before + "AutoNeg", Before + "10G"));
  ASSERT_EQ(R.Status, EFI_SUCCESS);
  ASSERT_TRUE(R.NewFirst.has_value());
  const std::string Item = "</Value></ValueStruct></ConfigItem>";
  EXPECT_EQ(R.NewFirst->Text,
            "<Status><StatusChange><Name>LnkSpeed</Name><PreviousSettings>" + Before + "10G" +
                Item + "</PreviousSettings><NewSettings>" + Before + "AutoNeg" + Item +
                "</NewSettings><StatusCode>0</StatusCode><StatusDescription>Configuration "
                "change detected.</StatusDescription></StatusChange></Status>");
  // The block size is the text length plus its NUL.
  EXPECT_EQ(R.NewFirst->Size, R.NewFirst->Text.size() + 1);
}

TEST_F(VerifyTest, RunModeClassAndArgumentShapes) {
  using Shape = sim::NewArgument::Shape;
  // The WWN shortened to 00, so a normal comparison flags a part replacement. A row expecting 0
  // therefore shows that nothing was compared.
  const std::string Changed = Replace(Live, "<WWN>00:10:18:AA:BB:CC", "<WWN>00");
  const std::string Restore = sim::ZynRunModeText(true);
  // A blank after the Mode tag is enough to stop the run mode from matching Restore, so the
  // comparison runs.
  const std::string Spaced = Replace(Restore, "<Mode>Restore", "<Mode> Restore");
  struct Case {
    const char* What;
    EFI_HANDLE Handle;
    sim::StoredArgument Stored;
    sim::NewArgument New;
    EFI_STATUS Status;
    UINT32 Flags;
  } Cases[] = {
      {"restore run mode: nothing compared",
       AdapterHandle(),
       {false, Changed, Restore},
       {Shape::Empty, std::nullopt, 0},
       EFI_SUCCESS,
       0},
      {"a blank before Restore is not a restore",
       AdapterHandle(),
       {false, Changed, Spaced},
       {Shape::Empty, std::nullopt, 0},
       EFI_SUCCESS,
       ZYN_PART_REPLACEMENT},
      {"system setup: nothing compared",
       SetupHandle(),
       {false, Changed, std::nullopt},
       {Shape::Empty, std::nullopt, 0},
       EFI_SUCCESS,
       0},
      {"New of size 16 with data: no check",
       AdapterHandle(),
       {false, Changed, std::nullopt},
       {Shape::Raw, Changed, 16},
       EFI_SUCCESS,
       0},
      {"New of size 0 with data: no check",
       AdapterHandle(),
       {false, Changed, std::nullopt},
       {Shape::Raw, Changed, 0},
       EFI_SUCCESS,
       0},
      {"NULL Stored",
       AdapterHandle(),
       {true, std::nullopt, std::nullopt},
       {Shape::Empty, std::nullopt, 0},
       EFI_INVALID_PARAMETER,
       0},
      {"empty Stored.First",
       AdapterHandle(),
       {false, std::nullopt, std::nullopt},
       {Shape::Empty, std::nullopt, 0},
       EFI_INVALID_PARAMETER,
       0},
      {"pending pair without a document",
       AdapterHandle(),
       {false, Changed, std::nullopt},
       {Shape::Pair, std::nullopt, 0},
       EFI_INVALID_PARAMETER,
       ZYN_REQUEST_WARM_RESET},
      {"empty run mode: a normal comparison",
       AdapterHandle(),
       {false, Changed, ""},
       {Shape::Empty, std::nullopt, 0},
       EFI_SUCCESS,
       ZYN_PART_REPLACEMENT},
  };
  for (const Case& C : Cases) {
    sim::MemberCall R = Engine->Verify(C.Handle, C.Stored, C.New);
    EXPECT_EQ(R.Status, C.Status) << C.What;
    EXPECT_EQ(R.ExtStatusOut, C.Flags) << C.What;
  }

  // Blocks the engine does not make: a Stored pair pointer of NULL, a New
  // of pair size without data, a NULL word.
  ZYN_COMPONENT_PROTOCOL* P = Engine->Protocol(AdapterHandle());
  // The second field of each ZYN_DATA_BLOCK below is 32, used as the pair size in the shape rows.
  ZYN_INSTANCE_PARAM Param{1, 0, 0};
  // Pair size with no pair behind it: refused before anything is read.
  ZYN_DATA_BLOCK Stored{1, 32, nullptr};
  ZYN_DATA_BLOCK New{};
  UINT32 Flags = 0;
  EXPECT_EQ(P->VerifyInstance(P, &Param, &Stored, &New, &Flags), EFI_INVALID_PARAMETER);
  ZYN_DATA_PAIR Pair{};
  // Stored now points at a pair with both texts empty. Only New or the word is wrong in the next
  // two calls.
  Stored.Data = &Pair;
  // New of pair size without data.
  ZYN_DATA_BLOCK PairSizeNoData{1, 32, nullptr};
  EXPECT_EQ(P->VerifyInstance(P, &Param, &Stored, &PairSizeNoData, &Flags), EFI_INVALID_PARAMETER);
  // A NULL word is refused even though the other arguments are valid.
  EXPECT_EQ(P->VerifyInstance(P, &Param, &Stored, &New, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(P->VerifyInstance(nullptr, &Param, &Stored, &New, &Flags), EFI_INVALID_PARAMETER);
  // The four refusals leave the caller's word as it was.
  EXPECT_EQ(Flags, 0u);
  // No run-mode text: neither a restore nor anything else, a plain comparison
  // that takes the stored text.
  Pair.First.Data = AllocateCopyPool(Live.size() + 1, Live.c_str());
  Pair.First.Size = static_cast<UINT32>(Live.size() + 1);
  EXPECT_EQ(P->VerifyInstance(P, &Param, &Stored, &New, &Flags), EFI_SUCCESS);
  // Success with no setting changed takes the text and leaves the block empty: no data and size 0.
  EXPECT_EQ(Pair.First.Data, nullptr);
  EXPECT_EQ(Pair.First.Size, 0u);
}

// A stored or pending text that does not end within its block is refused as
// a missing one is, and nothing past the block is read; a run-mode text that
// does not end within its block reads as none: a plain comparison.
TEST_F(VerifyTest, TextsThatDoNotEndInTheirBlock) {
  // Same part-change edit as above. A plain comparison therefore answers ZYN_PART_REPLACEMENT.
  const std::string Changed = Replace(Live, "<WWN>00:10:18:AA:BB:CC", "<WWN>00");
  ZYN_COMPONENT_PROTOCOL* P = Engine->Protocol(AdapterHandle());
  ZYN_INSTANCE_PARAM Param{1, 0, 0};
  // Appended to texts that must end within their block. The UnendedTexts contents are taken as
  // given.
  const std::string Nul(1, '\0');
  zyn_test::ExactBlock Restore(sim::ZynRunModeText(true) + Nul);
  for (const auto& Text : zyn_test::UnendedTexts(Changed)) {
    SCOPED_TRACE(Text.What);
    zyn_test::ExactBlock Bad(Text.Content);
    ZYN_DATA_PAIR StoredPair{Bad.Block, {}};
    ZYN_DATA_BLOCK Stored{1, 32, &StoredPair};
    UINT32 Flags = 0;
    // New is NULL here, so only the stored text is examined.
    EXPECT_EQ(P->VerifyInstance(P, &Param, &Stored, nullptr, &Flags), EFI_INVALID_PARAMETER);
    // The refusal leaves First pointing at the caller's bytes: the stored text stays the caller's,
    // not freed.
    EXPECT_EQ(StoredPair.First.Data, Bad.Bytes.get()) << "the stored text stays the caller's";
    EXPECT_EQ(Flags, 0u);

    // A valid stored text, so only the unended pending text in the pair's second block can cause
    // the refusal.
    zyn_test::ExactBlock Good(Changed + Nul);
    ZYN_DATA_PAIR PendingStored{Good.Block, {}};
    ZYN_DATA_BLOCK WithPending{1, 32, &PendingStored};
    ZYN_DATA_PAIR Pending{{}, Bad.Block};
    ZYN_DATA_BLOCK New{1, 32, &Pending};
    EXPECT_EQ(P->VerifyInstance(P, &Param, &WithPending, &New, &Flags), EFI_INVALID_PARAMETER);
    // The refused pending check still requests a warm reset.
    EXPECT_EQ(Flags, ZYN_REQUEST_WARM_RESET);
    // No status text comes back with the error.
    EXPECT_EQ(Pending.First.Data, nullptr);
  }
  for (const auto& Text : zyn_test::UnendedTexts(sim::ZynRunModeText(true))) {
    SCOPED_TRACE(std::string("run mode: ") + Text.What);
    zyn_test::ExactBlock Bad(Text.Content);
    // The stored text is pool memory, as in a normal call.
    ZYN_DATA_PAIR Pair{
        {1, UINT32(Changed.size() + 1), AllocateCopyPool(Changed.size() + 1, Changed.c_str())},
        Bad.Block};
    ZYN_DATA_BLOCK Stored{1, 32, &Pair};
    UINT32 Flags = 0;
    // An unended run-mode text reads as none. The stored comparison runs and reports the changed
    // WWN.
    EXPECT_EQ(P->VerifyInstance(P, &Param, &Stored, nullptr, &Flags), EFI_SUCCESS);
    EXPECT_EQ(Flags, ZYN_PART_REPLACEMENT);
    FreePool(Pair.First.Data);
  }
  // The same restore text ended within its block is read: nothing compared.
  ZYN_DATA_PAIR Pair{{1, UINT32(Changed.size() + 1), const_cast<char*>(Changed.c_str())},
                     Restore.Block};
  // Same stored text, now with the ended restore block as the run-mode text.
  ZYN_DATA_BLOCK Stored{1, 32, &Pair};
  UINT32 Flags = 0;
  EXPECT_EQ(P->VerifyInstance(P, &Param, &Stored, nullptr, &Flags), EFI_SUCCESS);
  // Read as a restore, so nothing is compared and no flag is set.
  EXPECT_EQ(Flags, 0u);
}

// Every allocation failing in turn: only a marked copy that cannot be made
// leaves the caller's text where it was (EFI_OUT_OF_RESOURCES); on every
// other answer the text is freed and the block is empty or holds a text of
// the member's. Nothing leaks and nothing is freed twice.
TEST_F(VerifyTest, StoredTextIsNeverLost) {
  // The first LnkSpeed value. Making it AutoNegX turns a successful answer into the marked copy
  // with commit index 1.
  const std::string Speed = "<Value>AutoNeg";
  const std::string Document = Replace(Live, Speed, Speed + "X");
  ZYN_COMPONENT_PROTOCOL* P = Engine->Protocol(AdapterHandle());
  bool Kept = false;
  // Each round fails one more allocation. The loop ends at the first round in which the call never
  // reaches its N-th allocation.
  for (UINT64 N = 1;; ++N) {
    ASSERT_LT(N, 5000u);
    // A fresh pool copy each round, since the member may have freed the previous one.
    CHAR8* Text = static_cast<CHAR8*>(AllocateCopyPool(Document.size() + 1, Document.c_str()));
    ASSERT_NE(Text, nullptr);
    ZYN_DATA_PAIR Pair{{1, static_cast<UINT32>(Document.size() + 1), Text}, {}};
    ZYN_DATA_BLOCK Stored{1, 32, &Pair};
    ZYN_INSTANCE_PARAM Param{1, 0, 0};
    UINT32 Flags = 0;
    const UINT64 Before = Sim.Pool().AllocationCount();
    Sim.Pool().FailAt(N);
    EFI_STATUS Status = P->VerifyInstance(P, &Param, &Stored, nullptr, &Flags);
    Sim.Pool().FailAt(0);
    // True when the call made at least N allocations since Before. For example, a call making 3
    // allocations with N = 5 sees nothing fail.
    const bool Failed = Sim.Pool().AllocationCount() - Before >= N;
    // Only this answer leaves the caller's text in place, untouched and with its size. The test
    // frees it itself.
    if (Status == EFI_OUT_OF_RESOURCES) {
      Kept = true;
      ASSERT_EQ(Pair.First.Data, Text) << N;
      EXPECT_EQ(Pair.First.Size, Document.size() + 1) << N;
      EXPECT_EQ(std::string(Text), Document) << N;
      FreePool(Text);
      continue;
    }
    // On any other answer the caller's text has been freed.
    EXPECT_FALSE(Sim.Pool().IsLiveBlock(Text)) << N;
    // Whatever is left in First is a live pool block sized as its text plus NUL, or an empty block
    // of size 0.
    if (Pair.First.Data != nullptr) {
      EXPECT_TRUE(Sim.Pool().IsLiveBlock(Pair.First.Data)) << N;
      EXPECT_EQ(Pair.First.Size, AsciiStrLen(static_cast<CHAR8*>(Pair.First.Data)) + 1) << N;
    } else {
      EXPECT_EQ(Pair.First.Size, 0u) << N;
    }
    // Nothing failed, so the round must end with the marked copy and the configuration flag.
    if (!Failed) {
      // Nothing failed: the marked document.
      ASSERT_EQ(Status, EFI_SUCCESS);
      ASSERT_NE(Pair.First.Data, nullptr);
      EXPECT_NE(std::string(static_cast<CHAR8*>(Pair.First.Data)).find("<CommitIndex>1"),
                std::string::npos);
      EXPECT_EQ(Flags, ZYN_CONFIGURATION_CHANGE);
      FreePool(Pair.First.Data);
      break;
    }
    // A text handed back with an error still belongs to the caller, who must free it.
    if (Pair.First.Data != nullptr) FreePool(Pair.First.Data);
  }
  // At least one round must have hit the marked copy's allocation and kept the caller's text.
  EXPECT_TRUE(Kept) << "no allocation of the marked copy failed";
}

}  // namespace
}  // namespace formbridge_test
