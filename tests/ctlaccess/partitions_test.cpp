// Managed-storage partitions: the search by label, mounting, unmounting,
// dynamic partitions, access type, the wait for the file-system volumes
// (with its rounds against the real-time clock) and the USB reconnect.
#include <functional>

#include "tests/ctlaccess/storage_fixture.h"

namespace ctltest {
namespace {

using Bytes = std::vector<UINT8>;
using sim::Appearance;
using sim::CommandMatch;
using sim::Deferral;
using sim::Fault;
using sim::PartitionSpec;
using sim::PartitionState;
using sim::PylonConfig;

// Converts a case's millisecond figure into the units Now() counts in, so a TookMs of 1000 is
// compared as 1000 * 1000000.
constexpr UINT64 kMs = 1000000ull;

// Storage fixture with short ways to build partition tables, read back the partition requests the
// controller got, set the real-time clock, and take ownership of the names the code under test
// returns.
class PartitionTest : public StorageTest {
 protected:
  // The console output ends with Expected (line feeds as the console has them).
  void ExpectOutputEndsWith(const std::string& Expected) {
    // The ASSERT_GE stops the function before substr could get an offset past the text, which
    // would happen if the output were shorter than the expected tail.
    std::string Text = Out();
    std::string Tail = Crlf(Expected);
    ASSERT_GE(Text.size(), Tail.size()) << Text;
    EXPECT_EQ(Text.substr(Text.size() - Tail.size()), Tail) << Text;
  }
  // Ends one case of a table: no controller, no transport, default mappings.
  void ForgetController() {
    // Besides dropping the controller, this returns the shell names to their defaults, so a "map"
    // command from one case cannot leave a name that the next case's search would find.
    gKWTP = nullptr;
    Controller.reset();
    Sim.Shell().ResetMappings();
  }
  // The partition requests the controller got, in order.
  std::vector<Bytes> Requests() {
    // Only requests that CommandMatch::Partition() selects are kept, in the order the controller
    // logged them; each is the request's raw bytes.
    std::vector<Bytes> Out;
    for (const auto& E : Controller->Commands(CommandMatch::Partition())) Out.push_back(E.Request);
    return Out;
  }
  // Their sub-functions.
  std::vector<int> Subs() {
    // The first request byte is the sub-function (4 for info, 5 for attach, 6 for detach, as the
    // tables below use them); an empty request becomes -1 instead of being read out of range.
    std::vector<int> Out;
    for (const Bytes& R : Requests()) Out.push_back(R.empty() ? -1 : R[0]);
    return Out;
  }
  // Crlf turns the test's line feeds into the console's, so texts in the tables can be written
  // with plain "\n".
  bool Printed(const std::string& Text) { return Out().find(Crlf(Text)) != std::string::npos; }

  // Defaults give a static, detached partition; tables pass Dynamic or a State only where the case
  // is about them.
  static PartitionSpec Part(const std::string& Label, UINT8 Index, bool Dynamic = false,
                            PartitionState State = PartitionState::Detached) {
    PartitionSpec S;
    S.Label = Label;
    S.Index = Index;
    S.Dynamic = Dynamic;
    S.State = State;
    return S;
  }
  // The default table with changes (same label: replaced; else added).
  static PylonConfig With(std::vector<PartitionSpec> Changes) {
    // Every entry of the default table with the same label is overwritten; a label the default
    // table lacks is appended. For example, Part("TOL022", 6, false, Attached) replaces the
    // default TOL022 entry, while Part("AAA", 9) adds a tenth-index partition outside the table.
    PylonConfig C;
    for (const PartitionSpec& S : Changes) {
      bool Replaced = false;
      for (PartitionSpec& D : C.Partitions) {
        if (D.Label == S.Label) {
          D = S;
          Replaced = true;
        }
      }
      if (!Replaced) C.Partitions.push_back(S);
    }
    return C;
  }

  // Sets the real-time clock to 2024-01-01 00:MM:SS.
  void ClockAt(UINT8 Minute, UINT8 Second) {
    // The other fields stay zero from the brace initializer; only the minute and second change
    // between cases, which is all the wait's printout shows.
    EFI_TIME T = {};
    T.Year = 2024;
    T.Month = 1;
    T.Day = 1;
    T.Minute = Minute;
    T.Second = Second;
    T.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
    // ASSERT_EQ inside a void helper only ends this helper, so a failed Set lets the calling test
    // go on with the old clock.
    ASSERT_EQ(Sim.Rtc().Set(T), EFI_SUCCESS);
  }

  // Takes ownership of Text and releases it with toolkit::free, so each returned name is checked
  // once and never leaks; a null pointer reads as "<null>" so tables can expect it as a string.
  std::string Name(CHAR8* Text) {
    std::string S = Text != nullptr ? std::string(Text) : std::string("<null>");
    toolkit::free(Text);
    return S;
  }
};

// ---------------------------------------------------------------------------
// The wait for the file-system handles

TEST_F(PartitionTest, WaitForTheHandleCount) {
  // Each case is one call of the wait. When says when a volume added before the wait appears,
  // Polls is used only with Appearance::AfterPolls, and Usb and Frozen add a USB host and stop the
  // clock.
  struct Case {
    const char* Name;
    UINT8 StartSecond;
    Appearance When;  // of a volume added before the wait
    UINT32 Polls;
    bool Usb;
    bool Frozen;
    UINTN Expected;  // the count waited for
    EFI_STATUS Status;
    std::string Printed;
    UINT64 TookMs;
  };
  // Expected printout of one reconnect round: its start time, the round number N, how many
  // iterations ran before it ended, its finish time and the USB result.
  auto Round = [](int N, const char* Start, int Iterations, const char* Finish, bool Usb) {
    return std::string("+++ Start Time: ") + Start + "\n" +
           "number of Usb1&2 connect and disconnect times " + std::to_string(N) + " \n" +
           "Number of iteration: " + std::to_string(Iterations) + ", Finish time: " + Finish +
           " \n" + (Usb ? "USB connect success" : "USB connect failed") +
           " in CheckUpdateOfFileSysNumHandle \n";
  };
  // Each iteration costs one second, and a round adds 400 ms without a USB controller or 600 ms
  // with one, as ReconnectUsbControllers below takes. So "never" costs (30 + 0 + 59 + 0) * 1000 +
  // 4 * 600 = 91400 ms, and each frozen round costs 59 * 1000 + 600 = 59600.
  const Case kCases[] = {
      {"the count is there already", 0, Appearance::Immediately, 0, false, false, 1, EFI_SUCCESS,
       "+++ Start Time: 0m - 0s\nNumber of iteration: 1, Finish time: 0m - 0s \n", 1000},
      {"a volume that takes three polls", 0, Appearance::AfterPolls, 2, false, false, 1,
       EFI_SUCCESS, "+++ Start Time: 0m - 0s\nNumber of iteration: 3, Finish time: 0m - 2s \n",
       3000},
      {"no USB controller to reconnect: the first round's end is the end", 45,
       Appearance::AfterUsbReconnect, 0, false, false, 1, EFI_NOT_FOUND,
       Round(1, "0m - 45s", 30, "1m - 15s", false), 30400},
      {"the volume comes with the reconnect; the next round is at its deadline second", 0,
       Appearance::AfterUsbReconnect, 0, true, false, 1, EFI_SUCCESS,
       Round(1, "0m - 0s", 30, "0m - 30s", true) +
           "+++ Start Time: 0m - 30s\nNumber of iteration: 0, Finish time: 0m - 30s \n",
       30600},
      {"never: rounds end at the deadline second, at once or a minute on", 0,
       Appearance::AfterConnectAll, 0, true, false, 1, EFI_NO_MAPPING,
       Round(1, "0m - 0s", 30, "0m - 30s", true) + Round(2, "0m - 30s", 0, "0m - 30s", true) +
           Round(3, "0m - 30s", 59, "1m - 30s", true) + Round(4, "1m - 30s", 0, "1m - 30s", true),
       91400},
      {"a frozen clock: each round ends after 60 polls", 10, Appearance::AfterConnectAll, 0, true,
       true, 1, EFI_NO_MAPPING,
       Round(1, "0m - 10s", 59, "0m - 10s", true) + Round(2, "0m - 10s", 59, "0m - 10s", true) +
           Round(3, "0m - 10s", 59, "0m - 10s", true) + Round(4, "0m - 10s", 59, "0m - 10s", true),
       4 * 59600},
      {"no file system at all is a count of 0", 0, Appearance::AfterConnectAll, 0, false, false, 0,
       EFI_SUCCESS, "+++ Start Time: 0m - 0s\nNumber of iteration: 1, Finish time: 0m - 0s \n",
       1000},
  };
  // Every case restores the clock, the USB host and the volume at its end, so the cases can share
  // one fixture.
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    // Sets the start second the printout shows, e.g. 45 gives "0m - 45s" and a first round ending
    // at "1m - 15s".
    ClockAt(0, C.StartSecond);
    Sim.Rtc().Freeze(C.Frozen);
    sim::Volume* V = AddFolder("TOL022", C.When);
    // A volume that appears only after some polls is a separate "LATE" folder volume on the same
    // scratch folder, with the case's Polls count. The one AddFolder made is removed so that only
    // one volume can satisfy the count.
    if (C.When == Appearance::AfterPolls) {
      sim::VolumeSpec Spec = sim::VolumeSpec::Folder("LATE", Scratch / "TOL022");
      Sim.Volumes().RemoveVolume(V);
      Spec.When = Appearance::AfterPolls;
      Spec.Polls = C.Polls;
      V = Sim.Volumes().AddVolume(Spec);
    }
    if (C.Usb) AddUsb();
    ClearConsole();
    UINT64 Start = Now();
    // The count waited for is C.Expected; with 0 the wait succeeds at once even though no
    // file-system volume exists.
    EXPECT_EQ(CheckUpdateOfFileSysNumHandle(C.Expected), C.Status);
    EXPECT_EQ(Out(), Crlf(C.Printed));
    // Exact equality: the time checks each second the wait spends as well as each reconnect pause.
    EXPECT_EQ(Now() - Start, C.TookMs * kMs);
    Usb.reset();
    Sim.Volumes().RemoveVolume(V);
    Sim.Rtc().Freeze(false);
  }
}

TEST_F(PartitionTest, ARoundEndsWhenTheClockJumpsPastItsDeadline) {
  // The round starts at second 0, so its deadline second is 30.
  ClockAt(0, 0);
  AddFolder("LATE", Appearance::AfterConnectAll);
  AddUsb();
  // At 10 s the clock is set 40 seconds on: second 50 never shows 30.
  Sim.Events().ScheduleAt(Now() + 10500 * kMs, [this] { ClockAt(0, 50); });
  UINT64 Start = Now();
  EXPECT_EQ(CheckUpdateOfFileSysNumHandle(1), EFI_NO_MAPPING);
  std::string Text = Out();
  // Only the text before "USB connect" is compared, so the reconnect result line and the later
  // rounds stay unchecked.
  EXPECT_EQ(Text.substr(0, Text.find("USB connect")),
            Crlf("+++ Start Time: 0m - 0s\n"
                 "number of Usb1&2 connect and disconnect times 1 \n"
                 "Number of iteration: 11, Finish time: 0m - 50s \n"));
  // At least eleven one-second iterations ran before the round ended.
  EXPECT_GT(Now() - Start, 11000 * kMs);
}

TEST_F(PartitionTest, WaitWithoutAHandleBuffer) {
  // Makes the first pool allocation fail, which here is the handle buffer, so the count of 3 is
  // never reached.
  Sim.Pool().FailAt(1);
  EXPECT_EQ(CheckUpdateOfFileSysNumHandle(3), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Out(), Crlf("Memory Allocation failed in CheckUpdateOfFileSysNumHandle \n"));
}

TEST_F(PartitionTest, ReconnectUsbControllers) {
  struct Case {
    const char* Name;
    // Each spec is one host controller; Usb2 and Usb1 give its protocols and PciDevice tells two
    // controllers apart.
    std::vector<sim::UsbHostControllerSpec> Controllers;  // empty: no device at all
    UINT32 StopRefusals;
    EFI_STATUS Expected;
    UINT64 Reconnects;
    UINT64 TookMs;
  };
  // Reconnects double with the protocols on one controller (2 for one, 4 for both) and time grows
  // to 800 ms, while two controllers also give 4 reconnects but stay at 600 ms. One refusal to
  // stop leaves a single reconnect, two end with EFI_NOT_FOUND and none.
  const Case kCases[] = {
      {"none", {}, 0, EFI_NOT_FOUND, 0, 400},
      {"one USB 2 controller, two passes", {{.Usb2 = true}}, 0, EFI_SUCCESS, 2, 600},
      {"only an older controller", {{.Usb2 = false, .Usb1 = true}}, 0, EFI_SUCCESS, 2, 600},
      {"both protocols on one controller", {{.Usb2 = true, .Usb1 = true}}, 0, EFI_SUCCESS, 4, 800},
      {"two controllers",
       {{.Usb2 = true, .PciDevice = 0x14}, {.Usb2 = true, .PciDevice = 0x1A}},
       0,
       EFI_SUCCESS,
       4,
       600},
      {"a controller that will not stop in the first pass",
       {{.Usb2 = true}},
       1,
       EFI_SUCCESS,
       1,
       600},
      {"a controller that never stops", {{.Usb2 = true}}, 2, EFI_NOT_FOUND, 0, 600},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    // The "none" case adds no USB host at all, so Usb stays empty and its reconnect count reads 0.
    if (!C.Controllers.empty()) {
      sim::UsbHostConfig Config;
      Config.Controllers = C.Controllers;
      AddUsb(Config).StopRefuses(C.StopRefusals);
    }
    UINT64 Start = Now();
    EXPECT_EQ(ReconnectUsbControllers(), C.Expected);
    EXPECT_EQ(Usb ? Usb->Reconnects() : 0, C.Reconnects);
    EXPECT_EQ(Now() - Start, C.TookMs * kMs);
    Usb.reset();
  }
  // Reconnecting prints nothing in any case; the wait alone prints the USB result.
  EXPECT_EQ(Out(), "");
}

// ---------------------------------------------------------------------------
// The search

TEST_F(PartitionTest, SearchByLabel) {
  struct Case {
    const char* Name;
    std::vector<PartitionSpec> Changes;
    const char* Label;
    EFI_STATUS Expected;
    // MapName is the name the search returns and maps with "map <name> fs0:"; null where the
    // search must return no name.
    const char* MapName;  // on success
    std::vector<Bytes> Requests;
    Bytes StaticMask, DynamicMask;
  };
  // Sub-function 3 request; the cases send it first whenever a label is not one of the table's,
  // and never for a table label.
  const Bytes kBitmaps = {3, 0, 0, 0, 0};
  // The masks are two bytes: index 0 to 7 sets a bit of byte 1 and 8 to 15 a bit of byte 0. So
  // TOL022 at 6 gives {0, 0x40}, TOL009 at 9 gives {0x02, 0} and index 12 gives {0x10, 0}. A
  // dynamic candidate's info request carries 0x80 in byte 3.
  const Case kCases[] = {
      {"a table label, attached: mapped",
       {Part("TOL022", 6, false, PartitionState::Attached)},
       "TOL022",
       EFI_SUCCESS,
       "frmw",
       {{4, 0, 0, 0, 6, 0, 0}},
       {0, 0x40},
       {0, 0}},
      {"a table label, detached",
       {},
       "TOL001",
       EFI_NO_MAPPING,
       nullptr,
       {{4, 0, 0, 0, 0, 0, 0}},
       {0, 0x01},
       {0, 0}},
      {"a table label whose partition the controller calls otherwise",
       {Part("TOL003", 2, false, PartitionState::Absent), Part("OTHER", 2)},
       "TOL003",
       EFI_NO_MAPPING,
       nullptr,
       {{4, 0, 0, 0, 2, 0, 0}},
       {0, 0x04},
       {0, 0}},
      {"a table label without its partition",
       {Part("TOL004", 3, false, PartitionState::Absent)},
       "TOL004",
       EFI_NOT_FOUND,
       nullptr,
       {{4, 0, 0, 0, 3, 0, 0}},
       {0, 0x08},
       {0, 0}},
      {"a static partition outside the table",
       {Part("TOL009", 9)},
       "TOL009",
       EFI_NO_MAPPING,
       nullptr,
       {kBitmaps, {4, 0, 0, 0, 9, 0, 0}},
       {0x02, 0},
       {0, 0}},
      {"outside labels are compared",
       {Part("AAA", 9), Part("BBB", 10)},
       "BBB",
       EFI_NO_MAPPING,
       nullptr,
       {kBitmaps, {4, 0, 0, 0, 9, 0, 0}, {4, 0, 0, 0, 10, 0, 0}},
       {0x04, 0},
       {0, 0}},
      {"a dynamic partition at 0 (byte 1, bit 0)",
       {Part("JRNLOG", 0, true)},
       "JRNLOG",
       EFI_NO_MAPPING,
       nullptr,
       {kBitmaps, {4, 0, 0, 0x80, 0, 0, 0}},
       {0, 0},
       {0, 0x01}},
      {"a dynamic partition at 8 (byte 0, bit 0)",
       {Part("JRNLOG", 8, true)},
       "JRNLOG",
       EFI_NO_MAPPING,
       nullptr,
       {kBitmaps, {4, 0, 0, 0x80, 8, 0, 0}},
       {0, 0},
       {0x01, 0}},
      {"static before dynamic",
       {Part("SAME", 12), Part("SAME2", 1, true)},
       "SAME",
       EFI_NO_MAPPING,
       nullptr,
       {kBitmaps, {4, 0, 0, 0, 12, 0, 0}},
       {0x10, 0},
       {0, 0}},
      {"an attached outside label maps as itself",
       {Part("TOL009", 9, false, PartitionState::Attached)},
       "TOL009",
       EFI_SUCCESS,
       "TOL009",
       {kBitmaps, {4, 0, 0, 0, 9, 0, 0}},
       {0x02, 0},
       {0, 0}},
      {"a damaged partition",
       {Part("TOL005", 4, false, PartitionState::Damaged)},
       "TOL005",
       EFI_VOLUME_CORRUPTED,
       nullptr,
       {{4, 0, 0, 0, 4, 0, 0}},
       {0, 0x10},
       {0, 0}},
      {"nothing has the label", {}, "NOPE", EFI_NOT_FOUND, nullptr, {kBitmaps}, {0, 0}, {0, 0}},
      {"labels compare on 6 characters",
       {},
       "TOL0011",
       EFI_NO_MAPPING,
       nullptr,
       {{4, 0, 0, 0, 0, 0, 0}},
       {0, 0x01},
       {0, 0}},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    StartController(With(C.Changes));
    // ResetMappings must follow StartController, since the shell names only the volumes present at
    // that point.
    Sim.Shell().ResetMappings();  // the shell names the volumes there at boot
    // Only a single Damaged change also gets the state set on the running controller before the
    // search.
    if (C.Changes.size() == 1 && C.Changes[0].State == PartitionState::Damaged) {
      Controller->SetState(C.Changes[0].Label, PartitionState::Damaged);
    }
    // Both masks start with a byte that no case expects, so each expectation below holds only if
    // the search writes both bytes of both masks.
    gStaticPartitionMask[0] = gDynamicPartitionMask[1] = 0xEE;
    ClearLogs();
    // Found starts non-null, so the "<null>" expected for a failed search holds only if the search
    // itself clears the out-parameter.
    CHAR8* Found = reinterpret_cast<CHAR8*>(1);
    EXPECT_EQ(IsPartitionMounted(C.Label, &Found), C.Expected);
    EXPECT_EQ(Name(Found), C.MapName != nullptr ? C.MapName : "<null>");
    EXPECT_EQ(Requests(), C.Requests);
    EXPECT_EQ(Bytes(gStaticPartitionMask, gStaticPartitionMask + 2), C.StaticMask);
    EXPECT_EQ(Bytes(gDynamicPartitionMask, gDynamicPartitionMask + 2), C.DynamicMask);
    // A successful search maps its volume with exactly one shell command. A failed one prints
    // nothing and runs no command.
    if (C.Expected == EFI_SUCCESS) {
      EXPECT_EQ(Commands(), std::vector<std::string>{std::string("map ") + C.MapName + " fs0:"});
    } else {
      EXPECT_EQ(Out(), "");
      EXPECT_TRUE(Commands().empty());
    }
    ForgetController();
  }
}

TEST_F(PartitionTest, SearchFailuresArePrinted) {
  struct Case {
    const char* Name;
    std::vector<PartitionSpec> Changes;
    std::function<void(sim::Pylon&)> Arm;
    const char* Label;
    EFI_STATUS Expected;
    std::string Printed;  // the end of what was printed
  };
  // Each status printed is the code's own (0x7 here for completion code 0xC1). The texts are
  // compared only at the end of the output, after what the search printed before them.
  const Case kCases[] = {
      {"the table slot's info fails",
       {},
       [](sim::Pylon& P) {
         P.FailNext(CommandMatch::Partition(4), 1, Fault::CompletionCode(0xC1));
       },
       "TOL022",
       EFI_NOT_FOUND,
       "Status in GetPartitionInfo for static partitions: 0x7, partition: 0x6\n"},
      {"the bitmaps fail",
       {},
       [](sim::Pylon& P) {
         P.FailNext(CommandMatch::Partition(3), 1, Fault::CompletionCode(0xC1));
       },
       "JRNLOG",
       EFI_NOT_FOUND,
       "Status in GetTolvaPartitionIndexInfo for static partitions: 0x7, partition: 0x10\n"},
      {"a candidate's info fails: the next one is asked",
       {Part("AAA", 9), Part("BBB", 10)},
       [](sim::Pylon& P) {
         P.FailNext(CommandMatch::Partition(4), 1, Fault::CompletionCode(0xC1));
       },
       "BBB",
       EFI_NO_MAPPING,
       "Failed for these parameter: partitionType - 0x0, partitonIndex - 0x9.\n"},
      {"a dynamic candidate's info fails",
       {Part("JRNLOG", 3, true)},
       [](sim::Pylon& P) {
         P.FailNext(CommandMatch::Partition(4), 1, Fault::CompletionCode(0xC1));
       },
       "JRNLOG",
       EFI_NOT_FOUND,
       "Failed for these parameter: partitionType - 0x80, partitonIndex - 0x3.\n"},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    StartController(With(C.Changes));
    C.Arm(*Controller);
    ClearLogs();
    // A null out-parameter is accepted; the search then only answers a status.
    EXPECT_EQ(IsPartitionMounted(C.Label, nullptr), C.Expected);
    ExpectOutputEndsWith(C.Printed);
    gKWTP = nullptr;
    Controller.reset();
  }
}

TEST_F(PartitionTest, WithoutASessionHandleNothingIsAsked) {
  StartController();
  // With the session environment erased the search answers EFI_NOT_FOUND without sending a single
  // request to the controller.
  EraseEnv();
  ClearLogs();
  EXPECT_EQ(IsPartitionMounted("TOL022", nullptr), EFI_NOT_FOUND);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(PartitionTest, AnAttachedPartitionWithoutAVolumeIsTriedFiveTimes) {
  struct Case {
    const char* Name;
    Appearance When;
    EFI_STATUS Expected;
    std::vector<std::string> Commands;
    UINT64 TookMs;
  };
  // Each try runs "connect -r" and "map -u" and takes one second, so five failed tries take 5000
  // ms. A volume that appears at the first "connect -r" ends the search after one try with the
  // volume mapped.
  const Case kCases[] = {
      {"never",
       Appearance::AfterUsbReconnect,
       EFI_NO_MAPPING,
       {"connect -r", "map -u", "connect -r", "map -u", "connect -r", "map -u", "connect -r",
        "map -u", "connect -r", "map -u"},
       5000},
      {"at connect -r",
       Appearance::AfterConnectAll,
       EFI_SUCCESS,
       {"connect -r", "map -u", "map frmw fs0:"},
       1000},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    PylonConfig Config;
    Config.When = C.When;
    StartController(Config);
    // Bit 0x40 of byte 1 is index 6, TOL022's place in the static mask. The attach makes the
    // partition attached while its volume has not yet appeared.
    const UINT8 Mask[2] = {0, 0x40}, None[2] = {0, 0};
    ASSERT_EQ(AttachPartitions(Mask, None), EFI_SUCCESS);
    ClearLogs();
    UINT64 Start = Now();
    CHAR8* Found = nullptr;
    EXPECT_EQ(IsPartitionMounted("TOL022", &Found), C.Expected);
    EXPECT_EQ(Name(Found), C.Expected == EFI_SUCCESS ? "frmw" : "<null>");
    EXPECT_EQ(Commands(), C.Commands);
    EXPECT_EQ(Now() - Start, C.TookMs * kMs);
    ForgetController();
  }
}

TEST_F(PartitionTest, WithoutTheTransportOnlyTableLabelsAreFound) {
  struct Case {
    const char* Label;
    bool Volume;  // a volume with the label exists
    EFI_STATUS Expected;
    const char* MapName;
  };
  // No controller is started here. Table labels map to their fixed shell names when their volume
  // exists, other labels are never found even with a volume, and a table label without a volume
  // answers EFI_NO_MAPPING.
  const Case kCases[] = {
      {"TOL022", true, EFI_SUCCESS, "frmw"},      {"TOL001", true, EFI_SUCCESS, "pylon1"},
      {"JRNLOG", true, EFI_NOT_FOUND, nullptr},   {"TOL009", true, EFI_NOT_FOUND, nullptr},
      {"TOL003", false, EFI_NO_MAPPING, nullptr},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Label);
    sim::Volume* V = C.Volume ? AddFolder(C.Label) : nullptr;
    // The shell must learn about the new volume before the search can map it.
    Sim.Shell().RefreshMappings();
    CHAR8* Found = nullptr;
    EXPECT_EQ(IsPartitionMounted(C.Label, &Found), C.Expected);
    EXPECT_EQ(Name(Found), C.MapName != nullptr ? C.MapName : "<null>");
    if (V != nullptr) Sim.Volumes().RemoveVolume(V);
    Sim.Shell().ResetMappings();
  }
}

// ---------------------------------------------------------------------------
// Mount

TEST_F(PartitionTest, MountAttachesWaitsAndSetsReadWriteAccess) {
  StartController();
  ClearLogs();
  UINT64 Start = Now();
  CHAR8* Found = nullptr;
  EXPECT_EQ(MountPartition("TOL022", &Found), EFI_SUCCESS);
  EXPECT_EQ(Name(Found), "frmw");
  // Info, attach, info, access type with 1 in byte 11, info: the partition is looked up again
  // after each change.
  EXPECT_EQ(Requests(), (std::vector<Bytes>{{4, 0, 0, 0, 6, 0, 0},
                                            {5, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0},
                                            {4, 0, 0, 0, 6, 0, 0},
                                            {11, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 1, 0, 0},
                                            {4, 0, 0, 0, 6, 0, 0}}));
  // One wait after the attach, one after the access type: a second each.
  EXPECT_EQ(Now() - Start, 2000 * kMs);
  EXPECT_EQ(Mapped("frmw"), Sim.Volumes().Find("TOL022")->Handle());
  // Each wait is preceded by "map -u" and followed by mapping the volume as "frmw" again.
  EXPECT_EQ(Commands(),
            (std::vector<std::string>{"map -u", "map frmw fs0:", "map -u", "map frmw fs0:"}));
  EXPECT_TRUE(Printed("Number of iteration: 1, Finish time: 0m - 0s \n"));
}

TEST_F(PartitionTest, MountOfAnAttachedPartitionOnlySetsTheAccessType) {
  StartController(With({Part("TOL022", 6, false, PartitionState::Attached)}));
  ClearLogs();
  CHAR8* Found = nullptr;
  EXPECT_EQ(MountPartition("TOL022", &Found), EFI_SUCCESS);
  EXPECT_EQ(Name(Found), "frmw");
  // Already attached: no attach request (5) is sent, only the access type between the lookups.
  EXPECT_EQ(Subs(), (std::vector<int>{4, 4, 11, 4}));
}

TEST_F(PartitionTest, MountWhenTheAttachIsNotConfirmedAtOnce) {
  struct Case {
    const char* Name;
    Deferral Attach;
    std::function<void(sim::Pylon&)> Arm;
    EFI_STATUS Expected;
    std::vector<int> Subs;  // up to the end or the access type
    std::string Printed;    // "" when it succeeded
  };
  // Status polls (10) come about a second apart: an attach deferred 2500 ms is confirmed by the
  // third poll, one that fails after 1500 ms stops after two, and one never confirmed gives up
  // after ten, printing the retry count in hex.
  const Case kCases[] = {
      {"confirmed by the third status poll",
       {2500 * kMs, EFI_TIMEOUT, 0, false},
       nullptr,
       EFI_SUCCESS,
       {4, 5, 10, 10, 10, 4, 11, 4},
       ""},
      {"a reply lost: confirmed by the first status poll",
       {},
       [](sim::Pylon& P) {
         // Executes makes the controller carry out the attach though its reply is lost, so the
         // first status poll finds it done.
         Fault Lost = Fault::CompletionCode(0xC0);
         Lost.Executes = true;
         P.FailNext(CommandMatch::Partition(5), 1, Lost);
       },
       EFI_SUCCESS,
       {4, 5, 10, 4, 11, 4},
       ""},
      {"never confirmed",
       {100000 * kMs, EFI_TIMEOUT, 0, false},
       nullptr,
       EFI_NO_MAPPING,
       {4, 5, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10},
       "AttachPartitions failed  in MountPartition after 0xA retry\n"},
      {"failed at its end: the polling stops",
       {1500 * kMs, EFI_TIMEOUT, 0, true},
       nullptr,
       EFI_NO_MAPPING,
       {4, 5, 10, 10},
       "AttachPartitions failed  in MountPartition after 0x2 retry\n"},
      {"refused as not ready",
       {},
       [](sim::Pylon& P) { P.FailNext(CommandMatch::Partition(5), 1, Fault::NotReady()); },
       EFI_NOT_READY,
       {4, 5},
       "Status  in MountPartition after AttachPartitions: 0x6\n"},
      {"the access type fails",
       {},
       [](sim::Pylon& P) {
         // FailFrom makes every access-type request and every status poll fail from the first on,
         // so the mount ends in ChangeDriveAccess with both messages printed.
         P.FailFrom(CommandMatch::Partition(11), 1, Fault::CompletionCode(0xCC));
         P.FailFrom(CommandMatch::Partition(10), 1, Fault::CompletionCode(0xC1));
       },
       EFI_DEVICE_ERROR,
       {},
       "ChangePartitionAccessType failed status in ChangeDriveAccess 0x7 \n"
       "Failed to change access type, Status: 0x7\n"},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    PylonConfig Config;
    // Only a case whose Deferral answers other than EFI_SUCCESS installs it for the attach; the
    // others keep the controller's default attach.
    if (C.Attach.Answer != EFI_SUCCESS) Config.Deferrals[sim::Operation::Attach] = C.Attach;
    StartController(Config);
    if (C.Arm) C.Arm(*Controller);
    ClearLogs();
    CHAR8* Found = nullptr;
    EXPECT_EQ(MountPartition("TOL022", &Found), C.Expected);
    EXPECT_EQ(Name(Found), C.Expected == EFI_SUCCESS ? "frmw" : "<null>");
    // An empty Subs leaves the request order unchecked for that case.
    if (!C.Subs.empty()) {
      EXPECT_EQ(Subs(), C.Subs);
    }
    if (!C.Printed.empty()) {
      ExpectOutputEndsWith(C.Printed);
    }
    ForgetController();
  }
}

TEST_F(PartitionTest, MountOfADamagedPartitionIsRefused) {
  StartController();
  Controller->SetState("TOL022", PartitionState::Damaged);
  ClearLogs();
  EXPECT_EQ(MountPartition("TOL022", nullptr), EFI_VOLUME_CORRUPTED);
  // A damaged partition stops the mount right after the lookup: one info request, no attach, and
  // the lookup's status printed in hex.
  EXPECT_EQ(Out(), Crlf("Status after IsPartitionMounted: 0xA\n"));
  EXPECT_EQ(Subs(), std::vector<int>{4});
}

// TOL021 is mounted even when the file-system count does not change after
// its attach; any other label waits for its volume.
TEST_F(PartitionTest, Tol021AcceptsAnUnchangedHandleCount) {
  struct Case {
    const char* Label;
    EFI_STATUS Expected;
    const char* MapName;
    std::string Printed;
  };
  const Case kCases[] = {
      {"TOL021", EFI_SUCCESS, "drvstr", ""},
      {"TOL022", EFI_NO_MAPPING, nullptr,
       "Number of FS Handle is unchanged in MountPartition() after AttachPartitions command, "
       "before second UpdatePartitionTableMap(). Status: 0x11\n"},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Label);
    PylonConfig Config;
    Config.When = Appearance::AfterConnectAll;  // the volumes show at "connect -r" only
    StartController(Config);
    // The USB host lets the wait run its reconnect rounds before it gives up on an unchanged
    // count.
    AddUsb();
    ClearLogs();
    CHAR8* Found = nullptr;
    EXPECT_EQ(MountPartition(C.Label, &Found), C.Expected);
    EXPECT_EQ(Name(Found), C.MapName != nullptr ? C.MapName : "<null>");
    if (!C.Printed.empty()) {
      std::string Text = Out();
      std::string Tail = Crlf(C.Printed);
      // The min keeps substr in range when the output is shorter than the expected tail; the
      // comparison then fails instead of throwing.
      EXPECT_EQ(Text.substr(Text.size() - std::min(Text.size(), Tail.size())), Tail);
    }
    Usb.reset();
    ForgetController();
  }
}

// ---------------------------------------------------------------------------
// Unmount

TEST_F(PartitionTest, UnmountDeletesTheMapNameDetachesAndWaits) {
  StartController(With({Part("TOL022", 6, false, PartitionState::Attached)}));
  ClearLogs();
  UINT64 Start = Now();
  EXPECT_EQ(UnmountPartition("TOL022"), EFI_SUCCESS);
  // Info, then the detach with the partition's bit 0x40; no access-type request is sent on the way
  // out.
  EXPECT_EQ(Requests(),
            (std::vector<Bytes>{{4, 0, 0, 0, 6, 0, 0}, {6, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0}}));
  // The search first maps the volume, then its name is deleted before the detach, and "map -u"
  // follows the one-second wait.
  EXPECT_EQ(Commands(), (std::vector<std::string>{"map frmw fs0:", "map -d frmw:", "map -u"}));
  EXPECT_EQ(Sim.Volumes().Find("TOL022"), nullptr);
  EXPECT_EQ(Controller->Find("TOL022")->Spec.State, PartitionState::Detached);
  EXPECT_EQ(Now() - Start, 1000 * kMs);
}

TEST_F(PartitionTest, UnmountOfADetachedPartitionSendsNoDetach) {
  StartController();
  ClearLogs();
  EXPECT_EQ(UnmountPartition("TOL022"), EFI_NO_MAPPING);
  EXPECT_EQ(Subs(), std::vector<int>{4});
  EXPECT_EQ(Out(), "");
}

TEST_F(PartitionTest, UnmountWhenTheDetachIsNotConfirmedAtOnce) {
  struct Case {
    const char* Name;
    std::function<void(sim::Pylon&)> Arm;
    EFI_STATUS Expected;
    std::vector<int> Subs;
    std::string Printed;  // the end of the output ("" when it succeeded)
    // Only a lower bound on the time, since the waits in some cases depend on reconnect rounds.
    UINT64 AtLeastMs;
  };
  // A detach deferred 1500 ms needs two status polls. One never confirmed gives up after ten with
  // EFI_NO_RESPONSE. One refused as not ready is sent again, and a second refusal leads to one
  // status query and then the file-system wait, which without a USB host ends with EFI_NOT_FOUND.
  const Case kCases[] = {
      {"confirmed by a status poll",
       [](sim::Pylon& P) {
         P.SetDeferral(sim::Operation::Detach, {1500 * kMs, EFI_TIMEOUT, 0, false});
       },
       EFI_SUCCESS,
       {4, 6, 10, 10},
       "",
       3000},
      {"never confirmed",
       [](sim::Pylon& P) {
         P.SetDeferral(sim::Operation::Detach, {100000 * kMs, EFI_TIMEOUT, 0, false});
       },
       EFI_NO_RESPONSE,
       {4, 6, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10},
       "DetachPartitions failed  in UnmountPartition after 0xA retry\n",
       10000},
      {"not ready once: detached after four seconds",
       [](sim::Pylon& P) { P.FailNext(CommandMatch::Partition(6), 1, Fault::NotReady()); },
       EFI_SUCCESS,
       {4, 6, 6},
       "",
       5000},
      {"not ready twice: one status query, then the wait",
       [](sim::Pylon& P) { P.FailNext(CommandMatch::Partition(6), 2, Fault::NotReady()); },
       EFI_NOT_FOUND,
       {4, 6, 6, 10},
       "USB connect failed in CheckUpdateOfFileSysNumHandle \n"
       "Number of FS Handle is unchanged in UnmountPartition() after DetachPartitions command. "
       "Status: 0xE\n",
       38000},
      {"not ready twice and the status query fails",
       [](sim::Pylon& P) {
         P.FailNext(CommandMatch::Partition(6), 2, Fault::NotReady());
         P.FailNext(CommandMatch::Partition(10), 1, Fault::CompletionCode(0xC1));
       },
       EFI_DEVICE_ERROR,
       {4, 6, 6, 10},
       "Detach command failed after second timeout, Status = 0x7\n",
       8000},
      {"refused",
       [](sim::Pylon& P) {
         // A refusal with a plain status ends the unmount at once with that status printed; no
         // status poll follows.
         P.FailNext(CommandMatch::Partition(6), 1, Fault::WithStatus(EFI_ACCESS_DENIED));
       },
       EFI_ACCESS_DENIED,
       {4, 6},
       "Status after DetachPartitions: 0xF\n",
       0},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    StartController(With({Part("TOL022", 6, false, PartitionState::Attached)}));
    C.Arm(*Controller);
    ClearLogs();
    UINT64 Start = Now();
    EXPECT_EQ(UnmountPartition("TOL022"), C.Expected);
    EXPECT_EQ(Subs(), C.Subs);
    if (!C.Printed.empty()) {
      ExpectOutputEndsWith(C.Printed);
    }
    EXPECT_GE(Now() - Start, C.AtLeastMs * kMs);
    ForgetController();
  }
}

// ---------------------------------------------------------------------------
// Dynamic partitions and access type

TEST_F(PartitionTest, CreateAndAttachADynamicPartition) {
  struct Case {
    const char* Name;
    std::vector<PartitionSpec> Changes;
    std::function<void(sim::Pylon&)> Arm;
    UINT16 SizeKiB;
    BOOLEAN Mount;
    EFI_STATUS Expected;
    const char* MapName;
    std::vector<int> Subs;
    std::string Printed;  // the end of the output, or ""
  };
  // Sub-function 3 precedes each lookup (4). A missing JRNLOG is created (7) and looked up again;
  // an existing one is not. Attach (5) and access type (11) follow only when Mount is TRUE.
  const Case kCases[] = {
      {"created, attached, mapped",
       {},
       nullptr,
       1024,
       TRUE,
       EFI_SUCCESS,
       "iram",
       {3, 7, 3, 4, 5, 3, 4, 11, 3, 4},
       ""},
      {"created, not mounted", {}, nullptr, 2048, FALSE, EFI_SUCCESS, "<null>", {3, 7, 3, 4}, ""},
      {"exists: nothing is created",
       {Part("JRNLOG", 0, true)},
       nullptr,
       1024,
       TRUE,
       EFI_SUCCESS,
       "iram",
       {3, 4, 3, 4, 5, 3, 4, 11, 3, 4},
       ""},
      {"exists, not to be mounted",
       {Part("JRNLOG", 0, true)},
       nullptr,
       1024,
       FALSE,
       EFI_SUCCESS,
       "<null>",
       {3, 4},
       "Partition is not allowed to be mapped, Currrent Status: 0x11\n"},
      {"not ready once: created after four seconds",
       {},
       [](sim::Pylon& P) { P.FailNext(CommandMatch::Partition(7), 1, Fault::NotReady()); },
       1024,
       FALSE,
       EFI_SUCCESS,
       "<null>",
       {3, 7, 7, 3, 4},
       ""},
      {"not ready twice: not created",
       {},
       [](sim::Pylon& P) { P.FailNext(CommandMatch::Partition(7), 2, Fault::NotReady()); },
       1024,
       TRUE,
       EFI_NOT_FOUND,
       "<null>",
       {3, 7, 7},
       "CreateDynamicPartition failed in CreateAndAttachDynamicPartition after 0x1 retry\n"},
      {"no room: the polls cannot make it exist",
       {},
       [](sim::Pylon& P) {
         // FailFrom makes every create fail, so the partition never exists and the status polls
         // cannot find it.
         P.FailFrom(CommandMatch::Partition(7), 1, Fault::CompletionCode(0xC4));
       },
       1024,
       FALSE,
       EFI_NOT_FOUND,
       "<null>",
       {},
       ""},
      {"no room, to be mounted",
       {},
       [](sim::Pylon& P) {
         P.FailFrom(CommandMatch::Partition(7), 1, Fault::CompletionCode(0xC4));
       },
       1024,
       TRUE,
       EFI_NOT_FOUND,
       "<null>",
       {},
       "Status after IsPartitionMounted: 0xE\nMount partition failed in "
       "CreateAndAttachDynamicPartition\n"},
      {"the create is never confirmed",
       {},
       [](sim::Pylon& P) {
         P.SetDeferral(sim::Operation::Create, {1000000 * kMs, EFI_TIMEOUT, 0, false});
       },
       1024,
       TRUE,
       EFI_NOT_FOUND,
       "<null>",
       {},
       "CreateDynamicPartition failed in CreateAndAttachDynamicPartition after 0xA retry\n"},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    StartController(With(C.Changes));
    if (C.Arm) C.Arm(*Controller);
    ClearLogs();
    CHAR8* Found = nullptr;
    // The size in KiB, the label, the 0x40 byte placed last in the create request, whether to
    // mount, and where the map name goes.
    EXPECT_EQ(CreateAndAttachDynamicPartition(C.SizeKiB, "JRNLOG", 0x40, C.Mount, &Found),
              C.Expected);
    EXPECT_EQ(Name(Found), C.MapName);
    if (!C.Subs.empty()) {
      EXPECT_EQ(Subs(), C.Subs);
    }
    // Each create request carries the size in 32 KiB units, low byte first, at bytes 3 and 4, then
    // the six label characters, then 0x40. For example 1024 KiB gives 32 units, bytes {32, 0}.
    for (const Bytes& R : Requests()) {
      if (R[0] != 7) continue;
      UINT16 Units = UINT16(C.SizeKiB / 32);
      EXPECT_EQ(R, (Bytes{7, 0, 0, UINT8(Units & 0xFF), UINT8(Units >> 8), 'J', 'R', 'N', 'L', 'O',
                          'G', 0x40}));
    }
    // After a success the controller holds JRNLOG as a dynamic partition, attached exactly when
    // Mount asked for it.
    if (C.Expected == EFI_SUCCESS) {
      ASSERT_TRUE(Controller->Find("JRNLOG").has_value());
      EXPECT_TRUE(Controller->Find("JRNLOG")->Spec.Dynamic);
      EXPECT_EQ(Controller->Find("JRNLOG")->Spec.State,
                C.Mount ? PartitionState::Attached : PartitionState::Detached);
    }
    if (!C.Printed.empty()) {
      ExpectOutputEndsWith(C.Printed);
    }
    ForgetController();
  }
}

TEST_F(PartitionTest, TheCreateSizeCountsThirtyTwoKilobyteUnits) {
  // Integer division drops a remainder: 1000 KiB gives 31 units and 32 KiB gives 1. 65504 KiB
  // gives 2047, sent as bytes 0xFF and 0x07.
  for (UINT16 SizeKiB : {UINT16(1024), UINT16(2048), UINT16(1000), UINT16(32), UINT16(65504)}) {
    SCOPED_TRACE(SizeKiB);
    PylonConfig Config;
    // A capacity of 1024 * 1024 KiB is larger than every listed size.
    Config.DynamicCapacityKiB = 1024 * 1024;
    StartController(Config);
    ClearLogs();
    // The status is not checked here; only the one create request each size sends is checked.
    CreateAndAttachDynamicPartition(SizeKiB, "SIZED", 0x40, FALSE, nullptr);
    auto Creates = Controller->Commands(CommandMatch::Partition(7));
    ASSERT_EQ(Creates.size(), 1u);
    UINT16 Units = UINT16(SizeKiB / 32);
    EXPECT_EQ(Creates[0].Request[3], Units & 0xFF);
    EXPECT_EQ(Creates[0].Request[4], Units >> 8);
    // The label occupies bytes 5 to 10, so the five-letter "SIZED" leaves byte 10 for a NUL.
    EXPECT_EQ(Creates[0].Request[10], 0) << "a short label is padded with NULs";
    gKWTP = nullptr;
    Controller.reset();
  }
}

TEST_F(PartitionTest, WithoutTheTransportTheJournalPartitionIsNeverFound) {
  ClearLogs();
  UINT64 Start = Now();
  CHAR8* Found = nullptr;
  EXPECT_EQ(CreateAndAttachDynamicPartition(1024, "JRNLOG", 0x40, TRUE, &Found), EFI_NOT_FOUND);
  EXPECT_EQ(Name(Found), "<null>");
  // Without a controller the journal partition cannot exist, so the mount after the create fails
  // with the search's status printed.
  EXPECT_EQ(Out(), Crlf("Status after IsPartitionMounted: 0xE\n"
                        "Mount partition failed in CreateAndAttachDynamicPartition\n"));
  EXPECT_EQ(Now() - Start, 4000 * kMs) << "the pause after the create";
}

TEST_F(PartitionTest, ChangeDriveAccess) {
  StartController(With({Part("TOL022", 6, false, PartitionState::Attached)}));
  ClearLogs();
  EXPECT_EQ(ChangeDriveAccess("TOL022", 0), EFI_SUCCESS);
  // Access 0 goes in byte 11, where a mount sends 1; the controller then records access 0 for the
  // partition.
  EXPECT_EQ(Requests().back(), (Bytes{11, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Controller->Find("TOL022")->Spec.Access, 0);

  ClearLogs();
  // TOL021 is detached, so only its lookup is sent and no access-type request follows.
  EXPECT_EQ(ChangeDriveAccess("TOL021", 1), EFI_NO_MAPPING) << "not attached";
  EXPECT_EQ(Subs(), std::vector<int>{4});
}

}  // namespace
}  // namespace ctltest

namespace ctltest {
namespace {

// Any allocation of a search that maps its volume may fail: the search
// tries the mapping again, falls back on the file-system name, or gives no
// name, and leaves nothing behind.
TEST_F(PartitionTest, SearchUnderAnAllocationSweep) {
  // The clean run counts how many allocations a search that maps its volume makes, so the loop can
  // fail each one in turn.
  AddFolder("TOL022");
  Sim.Shell().RefreshMappings();
  UINTN Before = Sim.Pool().LiveCount();
  UINT64 Start = Sim.Pool().AllocationCount();
  CHAR8* Found = nullptr;
  ASSERT_EQ(IsPartitionMounted("TOL022", &Found), EFI_SUCCESS);
  EXPECT_EQ(Name(Found), "frmw");
  UINT64 Allocations = Sim.Pool().AllocationCount() - Start;
  ASSERT_GT(Allocations, 0u);
  for (UINT64 N = 1; N <= Allocations; ++N) {
    SCOPED_TRACE(N);
    // Deleting the name the previous run mapped makes every run map the volume again, so each run
    // takes the same allocation path as the clean one.
    Sim.Shell().Execute(u"map -d frmw:");
    // FailAt(N) makes the Nth allocation from here fail; FailAt(0) then disarms it so cleanup and
    // Name's free run normally.
    Sim.Pool().FailAt(N);
    Found = nullptr;
    EFI_STATUS Status = IsPartitionMounted("TOL022", &Found);
    Sim.Pool().FailAt(0);
    // A failing allocation either still yields a name ("frmw", or "fs0" when the "map" could not
    // run) or ends in EFI_NO_MAPPING with no name; no other status is accepted.
    if (Status == EFI_SUCCESS) {
      // A "map" that could not run leaves the file-system name.
      std::string Mapped = Name(Found);
      EXPECT_TRUE(Mapped == "frmw" || Mapped == "fs0") << Mapped;
    } else {
      EXPECT_EQ(Status, EFI_NO_MAPPING);
      EXPECT_EQ(Found, nullptr);
    }
    // Whatever the outcome, every allocation the search made has been released.
    EXPECT_EQ(Sim.Pool().LiveCount(), Before);
  }
}

}  // namespace
}  // namespace ctltest
