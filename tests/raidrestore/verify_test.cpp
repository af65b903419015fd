// VerifyInstance's comparison of the live adapter with the stored document:
// part replacement, changed settings, firmware lower or higher, the firmware
// comparison itself, and the arguments that stop it before any comparison.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pool.h"
#include "tests/raidrestore/restore_test.h"

namespace {

using namespace raidconfig;
using Lines = std::vector<std::string>;

// Each case is checked both ways round, so a reversed call must give the negated result. Fields
// end at '.' or '-' and compare as numbers: "1-10" against "1.9" finds 1 = 1, then 10 > 9, giving
// 1. A missing field counts as 0, so "1.2" equals "1.2.0". In the 32-digit case the first 31
// digits read as 1, and the 32nd, 2, opens the next field. That matches the second text's 1 and 2.
TEST(FirmwareVersionCompare, FieldByFieldAsNumbers) {
  struct Case {
    const char16_t* A;
    const char16_t* B;
    INTN Expected;
  };
  const Case Cases[] = {
      {u"1.2", u"1.2.0", 0},
      {u"1-10", u"1.9", 1},
      {u"12.9.3", u"12.10.1", -1},
      {u"12.10.1-0001", u"12.10.2-0001", -1},
      {u"12.10.2-0001", u"12.10.1-0001", 1},
      {u"25.5.9.0001", u"25.5.9.1", 0},
      {u"", u"", 0},
      {u"", u"0.0", 0},
      {u"1", u"", 1},
      {u" 7.1", u"7.1", 0},    // leading blanks of a field are skipped
      {u"7a.1", u"7.2", -1},   // digits up to the first other character
      {u"x.5", u"0.5", 0},     // a field without digits is 0
      {u"1..2", u"1.0.2", 0},  // an empty field is 0
      {u"99999999999999999999999.1", u"18446744073709551615.2", -1},  // beyond 64 bits: all ones
      // 32 digits are cut after 31 (the last starts the next field); 31 digits
      // and a "." are one field.
      {u"00000000000000000000000000000012", u"0000000000000000000000000000001.2", 0},
      {u"\u0131.2", u"1.2", 0},  // U+0131 is read by its low byte, '1'
  };
  for (const Case& C : Cases) {
    const CHAR16* A = reinterpret_cast<const CHAR16*>(C.A);
    const CHAR16* B = reinterpret_cast<const CHAR16*>(C.B);
    // Each UTF-16 unit is narrowed to a char for the failure message, which is enough to name the
    // ASCII cases.
    EXPECT_EQ(CompareFirmwareVersions(A, B), C.Expected)
        << std::string(C.A, C.A + std::char_traits<char16_t>::length(C.A));
    EXPECT_EQ(CompareFirmwareVersions(B, A), -C.Expected);
  }
}

// Store builds the stored block the way the engine hands it over. Text is a pool copy owned by the
// fixture; it is freed before each new Store and at teardown. This lets the tests check that
// verify leaves it allocated.
class RaidVerifyTest : public RaidRestoreTest {
 protected:
  void TearDown() override {
    if (Text != nullptr) FreePool(Text);
    RaidRestoreTest::TearDown();
  }
  // Stored as the engine passes it: the pair of the stored document (a pool
  // text of ours) and a run-mode document.
  void Store(const std::string& Document) {
    if (Text != nullptr) FreePool(Text);
    // The copy takes size + 1 bytes so the terminating NUL comes along, and the First entry's size
    // counts it.
    Text = static_cast<CHAR8*>(AllocateCopyPool(Document.size() + 1, Document.c_str()));
    // Resetting Pair and StoredBlock undoes what an earlier case edited, such as a null First.Data
    // or a block size of 16.
    Pair = {};
    Pair.First = {ZYN_BLOCK_TEXT, UINT32(Document.size() + 1), Text};
    // The run-mode document goes in Second; sizeof RunMode counts its NUL.
    Pair.Second = {ZYN_BLOCK_TEXT, sizeof RunMode, const_cast<char*>(RunMode)};
    StoredBlock = {0, sizeof Pair, &Pair};
  }
  EFI_STATUS Verify(UINT32* Flags, ZYN_DATA_BLOCK* New = nullptr) {
    return RaidVerify(Protocol(0), &Param, &StoredBlock, New, Flags);
  }

  static constexpr char RunMode[] = "<RunMode><Mode>Restore</Mode></RunMode>";
  CHAR8* Text = nullptr;
  ZYN_DATA_PAIR Pair{};
  ZYN_DATA_BLOCK StoredBlock{};
  ZYN_INSTANCE_PARAM Param{1, 0, 0};
};

// Set takes a non-const pointer, but the literal itself stays in read-only storage.
CHAR16* W(const char16_t* Text) {
  return const_cast<CHAR16*>(reinterpret_cast<const CHAR16*>(Text));
}

// Each case starts a live controller, takes its document, edits the stored adapter and expects
// exactly the listed flags. Since the document comes from the same controller, an unedited case
// gives 0.
TEST_F(RaidVerifyTest, FlagsOfTheLiveAdapterAgainstTheStoredOne) {
  using Live = void (*)(sim::RaidAdapterSpec&);
  using Edit = void (*)(RAID_OBJECT_RECORD&);
  struct Case {
    const char* What;
    Live Setup;   // the live controller
    Edit Stored;  // the stored document's adapter
    UINT32 Expected;
  };
  // Leaves the live controller as RaidController builds it.
  const Live Same = [](sim::RaidAdapterSpec&) {};
  const Case Cases[] = {
      {"same controller, same settings", Same, [](RAID_OBJECT_RECORD&) {}, 0},
      {"another controller (WWN) with the same settings", Same,
       [](RAID_OBJECT_RECORD& A) { A.Adapter.WWN ^= 0xFF; }, ZYN_PART_REPLACEMENT},
      {"check consistency mode", Same,
       [](RAID_OBJECT_RECORD& A) { A.Adapter.CheckConsistencyMode = 0x81; },
       ZYN_CONFIGURATION_CHANGE},
      {"copy-back 0x80 stored, 0x81 live", Same,
       [](RAID_OBJECT_RECORD& A) { A.Adapter.CopyBackMode = 0x80; }, ZYN_CONFIGURATION_CHANGE},
      {"copy-back absent in the document", Same,
       [](RAID_OBJECT_RECORD& A) { A.Adapter.CopyBackMode = 0; }, 0},
      {"learn mode absent on the controller", Same,
       [](RAID_OBJECT_RECORD& A) { A.Adapter.LearnMode = 0x81; }, 0},
      {"load balance mode", Same, [](RAID_OBJECT_RECORD& A) { A.Adapter.LoadBalanceMode = 0x81; },
       ZYN_CONFIGURATION_CHANGE},
      {"patrol read 0x88 stored, 0xC8 live: only CorrectUnconfiguredAreas", Same,
       [](RAID_OBJECT_RECORD& A) { A.Adapter.PatrolReadMode = 0x88; }, 0},
      {"patrol read value", Same, [](RAID_OBJECT_RECORD& A) { A.Adapter.PatrolReadMode = 0xC4; },
       ZYN_CONFIGURATION_CHANGE},
      {"the security mode is not compared", Same,
       [](RAID_OBJECT_RECORD& A) { A.Adapter.SecurityMode = 0x82; }, 0},
      {"a rate of the same slot and name, 60 stored, 30 live", Same,
       [](RAID_OBJECT_RECORD& A) { A.Adapter.Rates[2].EditableAndValue = RaidRateByte(true, 60); },
       ZYN_CONFIGURATION_CHANGE},
      {"the same rate in another slot", Same,
       [](RAID_OBJECT_RECORD& A) {
         // Slots 2 and 3 swap, so each now carries the other's name. The 60 now in slot 2 differs
         // from the live 30, yet gives no flag, because a rate is compared only where slot and
         // name both match.
         RAID_RATE Slot = A.Adapter.Rates[2];
         A.Adapter.Rates[2] = A.Adapter.Rates[3];
         A.Adapter.Rates[3] = Slot;
         A.Adapter.Rates[2].EditableAndValue = RaidRateByte(true, 60);
       },
       0},
      {"a replaced controller with other settings", Same,
       [](RAID_OBJECT_RECORD& A) {
         // The new WWN gives the part replacement and the uncertified mode gives the configuration
         // change; both bits are set together.
         A.Adapter.WWN = 1;
         A.Adapter.UncertifiedMode = 0x80;
       },
       ZYN_PART_REPLACEMENT | ZYN_CONFIGURATION_CHANGE},
      // Firmware: the live 12.10.2-0001 against the stored one.
      {"same length, live higher",
       [](sim::RaidAdapterSpec& A) { A.FirmwareVersion = u"12.10.2-0001"; },
       [](RAID_OBJECT_RECORD& A) { A.Adapter.FirmwareVersion.Set(W(u"12.10.1-0001")); },
       ZYN_PLUGGED_FIRMWARE_HIGHER},
      {"same length, live lower",
       [](sim::RaidAdapterSpec& A) { A.FirmwareVersion = u"12.10.2-0001"; },
       [](RAID_OBJECT_RECORD& A) { A.Adapter.FirmwareVersion.Set(W(u"12.10.3-0001")); },
       ZYN_PLUGGED_FIRMWARE_LOWER},
      {"lengths differ, the numbers decide",
       [](sim::RaidAdapterSpec& A) { A.FirmwareVersion = u"12.10.1"; },
       [](RAID_OBJECT_RECORD& A) { A.Adapter.FirmwareVersion.Set(W(u"12.9.3")); },
       ZYN_PLUGGED_FIRMWARE_HIGHER},
      {"majors differ: no firmware flag",
       [](sim::RaidAdapterSpec& A) { A.FirmwareVersion = u"12.0.1"; },
       [](RAID_OBJECT_RECORD& A) { A.Adapter.FirmwareVersion.Set(W(u"11.2.0")); }, 0},
      {"same length, the numbers decide over the text",
       [](sim::RaidAdapterSpec& A) { A.FirmwareVersion = u"12.9.31"; },
       [](RAID_OBJECT_RECORD& A) { A.Adapter.FirmwareVersion.Set(W(u"12.10.1")); },
       ZYN_PLUGGED_FIRMWARE_LOWER},
      {"same length and numbers, the text decides",
       [](sim::RaidAdapterSpec& A) { A.FirmwareVersion = u"12.10.1b"; },
       [](RAID_OBJECT_RECORD& A) { A.Adapter.FirmwareVersion.Set(W(u"12.10.1a")); },
       ZYN_PLUGGED_FIRMWARE_HIGHER},
      {"equal numbers of other lengths",
       [](sim::RaidAdapterSpec& A) { A.FirmwareVersion = u"12.10.1"; },
       [](RAID_OBJECT_RECORD& A) { A.Adapter.FirmwareVersion.Set(W(u"12.10.1.0")); }, 0},
      {"another vendor: no firmware flag",
       [](sim::RaidAdapterSpec& A) { A.FirmwareVersion = u"12.10.2"; },
       [](RAID_OBJECT_RECORD& A) {
         // With the subvendor ID changed, the firmware is not compared even though 12.10.2 is
         // above 12.10.1. Nothing else is flagged either.
         A.Adapter.FirmwareVersion.Set(W(u"12.10.1"));
         A.Adapter.SubvendorID ^= 1;
       },
       0},
      {"no live firmware version", [](sim::RaidAdapterSpec& A) { A.FirmwareVersion.reset(); },
       [](RAID_OBJECT_RECORD& A) { A.Adapter.FirmwareVersion.Set(W(u"12.10.1")); }, 0},
  };
  // Each case gets its own service, built by Start and dropped at the end of the iteration.
  for (const Case& C : Cases) {
    sim::RaidControllerState S = RaidController(2);
    C.Setup(S.Adapter);
    Start({{S}});
    Store(Document(0, C.Stored));
    // Any bits left over from 0xFFFF would show that verify did not write its result.
    UINT32 Flags = 0xFFFF;
    EXPECT_EQ(Verify(&Flags), EFI_SUCCESS) << C.What;
    EXPECT_EQ(Flags, C.Expected) << C.What;
    // Whatever the case, verify asks the controller once, for its adapter record of 512 bytes.
    EXPECT_EQ(Ledger(), Lines{"raid0 Get Adapter rev=2 -> 0x0 size=512"}) << C.What;
    // The caller's texts stay the caller's.
    EXPECT_TRUE(Sim.Pool().IsLiveBlock(Text)) << C.What;
    // Dropped here so that the next iteration's Start builds a fresh service.
    Service.reset();
  }
}

// Three settings differ, but only the uncertified and load-balance changes print on the console;
// the copy-back change prints no console line. The texts keep the driver's spacing: a blank before
// the colon, one after "changed", and CR LF at the end.
TEST_F(RaidVerifyTest, ThreeModesAreReportedOnTheConsole) {
  Start({{RaidController(1)}});
  Store(Document(0, [](RAID_OBJECT_RECORD& A) {
    A.Adapter.UncertifiedMode = 0x80;
    A.Adapter.LoadBalanceMode = 0x81;
    A.Adapter.CopyBackMode = 0x80;
  }));
  UINT32 Flags = 0;
  ASSERT_EQ(Verify(&Flags), EFI_SUCCESS);
  EXPECT_EQ(Flags, ZYN_CONFIGURATION_CHANGE);
  EXPECT_EQ(Sim.Console().OutUtf8(),
            "RAIDZYNVerify:Config change detected : Uncertified Mode changed \r\n"
            "RAIDZYNVerify:Config change detected : Load Balance Mode changed \r\n");
}

// Every case here ends before the adapter is compared. The stored WWN of 1 differs from the live
// one, so a comparison that ran would set the part-replacement flag; the zero flags show that none
// did.
TEST_F(RaidVerifyTest, ArgumentsAndAnswersThatStopBeforeAnyComparison) {
  struct Case {
    const char* What;
    EFI_STATUS Expected;
    size_t Calls;  // Execute calls
  };
  Start({{RaidController(1)}});
  const std::string Document = this->Document(0, [](RAID_OBJECT_RECORD& A) { A.Adapter.WWN = 1; });
  // Store before each call undoes the previous case's edits. Calls counts the controller commands
  // in the ledger, and the pool text must stay allocated whatever the outcome.
  auto Check = [&](const Case& C, auto&& Call) {
    Store(Document);
    UINT32 Flags = 0xFFFF;
    EXPECT_EQ(Call(&Flags), C.Expected) << C.What;
    EXPECT_EQ(Flags, 0u) << C.What;
    EXPECT_EQ(Ledger().size(), C.Calls) << C.What;
    EXPECT_TRUE(Sim.Pool().IsLiveBlock(Text)) << C.What;
  };
  Check({"no Param", EFI_INVALID_PARAMETER, 0},
        [&](UINT32* F) { return RaidVerify(Protocol(0), nullptr, &StoredBlock, nullptr, F); });
  Check({"no Stored", EFI_INVALID_PARAMETER, 0},
        [&](UINT32* F) { return RaidVerify(Protocol(0), &Param, nullptr, nullptr, F); });
  Check({"no service", EFI_INVALID_PARAMETER, 0},
        [&](UINT32* F) { return RaidVerify(nullptr, &Param, &StoredBlock, nullptr, F); });
  Check({"Stored without a pair", EFI_INVALID_PARAMETER, 0}, [&](UINT32* F) {
    // A block size other than that of a pair means the block holds no pair.
    StoredBlock.Size = 16;
    return Verify(F);
  });
  Check({"no stored text", EFI_INVALID_PARAMETER, 0}, [&](UINT32* F) {
    Pair.First.Data = nullptr;
    return Verify(F);
  });
  // A non-empty New that is not a pair counts as a pending document: the result is success, with
  // no flags and no command.
  Check({"a pending block of 16 bytes", EFI_SUCCESS, 0}, [&](UINT32* F) {
    ZYN_DATA_BLOCK New{0, 16, nullptr};
    return Verify(F, &New);
  });
  ZYN_DATA_PAIR Pending{};
  // A New of a pair's size is read as a pair, and one whose Second is empty is refused.
  Check({"a pending pair without its document", EFI_INVALID_PARAMETER, 0}, [&](UINT32* F) {
    ZYN_DATA_BLOCK New{0, sizeof Pending, &Pending};
    return Verify(F, &New);
  });
  // Pending keeps this Second after the case; the empty New further down still points at it.
  Check({"a pending pair with its document", EFI_SUCCESS, 0}, [&](UINT32* F) {
    Pending.Second = {ZYN_BLOCK_TEXT, sizeof RunMode, const_cast<char*>(RunMode)};
    ZYN_DATA_BLOCK New{0, sizeof Pending, &Pending};
    return Verify(F, &New);
  });
  // The unparsable text is a literal. The IsLiveBlock check still looks at the fixture's pool
  // text, which Store has just made.
  Check({"a stored text that does not parse", EFI_ABORTED, 0}, [&](UINT32* F) {
    Pair.First.Data = const_cast<char*>("<raidData><Adapter>");
    return Verify(F);
  });
  // The document parses but holds no adapter.
  Check({"a stored document without an adapter", EFI_ABORTED, 0}, [&](UINT32* F) {
    Pair.First.Data = const_cast<char*>("<zynComponent><Configuration/></zynComponent>");
    return Verify(F);
  });
  struct FaultCase {
    const char* What;
    sim::RaidFaultSpec::Kind Kind;
    UINT32 Size;
    EFI_STATUS Expected;
  };
  using K = sim::RaidFaultSpec::Kind;
  // Each fault alters the answer to the single Get Adapter command, which is why every case counts
  // one call. A zero-sized answer finds nothing. 511 bytes falls short of a 512-byte record. 1024
  // counts a second record that the answer lacks.
  for (const FaultCase& F :
       {FaultCase{"Get Adapter fails", K::Status, 0, EFI_DEVICE_ERROR},
        FaultCase{"an adapter answer without records", K::ShortSize, 0, EFI_NOT_FOUND},
        FaultCase{"an adapter answer shorter than a record", K::ShortSize, 511, EFI_DEVICE_ERROR},
        FaultCase{"an adapter answer without data", K::NullData, 0, EFI_DEVICE_ERROR},
        FaultCase{"an adapter answer counting a record it lacks", K::LongSize, 1024,
                  EFI_DEVICE_ERROR}}) {
    sim::RaidFaultSpec Fault;
    Fault.Command = RAID_METHOD_GET;
    Fault.What = F.Kind;
    Fault.Size = F.Size;
    Service->AddFault(0, Fault);
    Check({F.What, F.Expected, 1}, [&](UINT32* Flags) { return Verify(Flags); });
    // Clearing leaves the next case with only its own fault.
    Service->ClearFaults(0);
  }
  // A NULL ExtStatus is refused too; and an empty New is no pending document.
  Store(Document);
  EXPECT_EQ(Verify(nullptr), EFI_INVALID_PARAMETER);
  // A size of 0 makes New no pending document even with a data pointer, so the full comparison
  // runs and finds the other WWN.
  ZYN_DATA_BLOCK Empty{0, 0, &Pending};
  UINT32 Flags = 0;
  EXPECT_EQ(Verify(&Flags, &Empty), EFI_SUCCESS);
  EXPECT_EQ(Flags, ZYN_PART_REPLACEMENT);
}

// Verify runs again and again, failing its N-th pool allocation for N = 1, 2, and so on. After
// each run, no command may be outstanding and the count of live blocks must be back where it was.
// A failed run must end with EFI_ABORTED or EFI_OUT_OF_RESOURCES and zero flags; a successful one
// must still find the copy-back difference.
TEST_F(RaidVerifyTest, NoMemoryAnywhereLeavesNothingBehind) {
  Start({{RaidController(2)}});
  Store(Document(0, [](RAID_OBJECT_RECORD& A) { A.Adapter.CopyBackMode = 0x80; }));
  // The N-th allocation of the call fails, until a call makes fewer.
  for (UINT64 N = 1;; ++N) {
    // Before includes the fixture's Text, which outlives the call.
    const UINTN Before = Sim.Pool().LiveCount();
    const UINT64 Requests = Sim.Pool().AllocationCount();
    Sim.Pool().FailAt(N);
    UINT32 Flags = 0xFFFF;
    const EFI_STATUS Status = Verify(&Flags);
    // Failing is switched off at once so the checks below allocate normally.
    Sim.Pool().FailAt(0);
    Service->ClearCommands();
    ASSERT_EQ(Service->Outstanding(), Lines{}) << N;
    ASSERT_EQ(Sim.Pool().LiveCount(), Before) << N;
    // The document cannot be read, or the controller cannot answer.
    if (EFI_ERROR(Status)) {
      EXPECT_TRUE(Status == EFI_ABORTED || Status == EFI_OUT_OF_RESOURCES) << N;
      EXPECT_EQ(Flags, 0u) << N;
      continue;
    }
    EXPECT_EQ(Flags, ZYN_CONFIGURATION_CHANGE) << N;
    // A call that made fewer than N allocations never met the failure, so every allocation point
    // has been tried. With 5 allocations, N = 6 runs clean, and 5 < 6 ends the loop.
    if (Sim.Pool().AllocationCount() - Requests < N) break;
    // Bounds the loop should a call keep making more allocations.
    ASSERT_LT(N, 20000u);
  }
}

}  // namespace
