// The controller's OEM commands through the simulated controller and without
// a transport: exact request bytes, the busy counter at each send and after
// every path, retries and status polls in virtual time, fixed replies, and
// every message text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sim/images.h"
#include "support/pool.h"
#include "tests/ctlaccess/ctlaccess_sim.h"

namespace {

using Bytes = std::vector<UINT8>;
using ctltest::Crlf;
using ctltest::kSecondNs;
using sim::CommandMatch;
using sim::Fault;

// The session handle every test stores; partition requests carry it.
constexpr UINT8 kH0 = 0x12;
// SetUp stores this handle pair at bytes 138 and 139 of the provisioning variable. Every partition
// request (command 0xA2) then carries it as request bytes 1 and 2, as RequestsAsSent and the polls
// of PartitionStatusPolls expect.
constexpr UINT8 kH1 = 0x34;

// A transport in front of the simulated controller that notes the busy
// counter at every call and can run test code just before a send.
struct SpyTransport {
  // The table the library reaches through gKWTP. UseController fills it with SpySend and
  // SpyStatus, so every send and status check the library makes passes through this struct.
  KWTP_PROTOCOL Protocol;
  // Where SpySend and SpyStatus forward. It must point at the current controller, so UseController
  // sets it again each time it rebuilds one.
  sim::Pylon* Target = nullptr;
  // Reads the busy counter (byte 1 of the volatile variable) at the moment of each send. It is
  // bound to the fixture's BusyCounter.
  std::function<UINT8()> ReadBusy;
  // Holds one entry per SpySend call, in order. For example, it reads {2} for an operation that
  // goes through the retrying sender, which raises the counter a second time, and {1} for the
  // rest.
  std::vector<UINT8> BusyAtSend;
  // Optional hook, run after the counter is recorded and before the command is forwarded.
  // ReleaseBusyFailure uses it to make the next variable write fail, and after the send that write
  // is the counter's release.
  std::function<void()> BeforeSend;
};
// Global because SpySend and SpyStatus are plain EFIAPI functions that ignore their protocol
// argument and so have no other way to find the spy. It is set only between IpmiTest's SetUp and
// TearDown.
SpyTransport* gSpy = nullptr;

// Records the counter and runs the hook, then passes every argument unchanged. The controller
// therefore logs and answers exactly what the library sent.
EFI_STATUS EFIAPI SpySend(KWTP_PROTOCOL*, UINT8 NetFn, UINT8 Lun, UINT8 Command, UINT8* Request,
                          UINT8 RequestSize, UINT8* Response, UINT8* ResponseSize) {
  gSpy->BusyAtSend.push_back(gSpy->ReadBusy());
  if (gSpy->BeforeSend) gSpy->BeforeSend();
  return gSpy->Target->SendIpmiCommand(NetFn, Lun, Command, Request, RequestSize, Response,
                                       ResponseSize);
}

// Status checks are not recorded by the spy. StatusCalls counts them from the controller's own log
// instead.
EFI_STATUS EFIAPI SpyStatus(KWTP_PROTOCOL*, UINT32* State) {
  return gSpy->Target->GetBmcStatus(State);
}

// Fixture for the command tests. Each test builds the controller with UseController, which
// installs the spy as the transport; tests that never call it run with gKWTP null and get the
// fixed replies.
class IpmiTest : public ctltest::CtlAccessTest {
 protected:
  // The base SetUp creates the provisioning variable first. That order matters because
  // SetSessionHandle writes with at() and would throw on a variable shorter than 140 bytes.
  void SetUp() override {
    ctltest::CtlAccessTest::SetUp();
    SetSessionHandle(kH0, kH1);
    gSpy = &Spy;
  }
  // gSpy is cleared before the base TearDown drops the controller, so no global keeps pointing at
  // this fixture's Spy.
  void TearDown() override {
    gSpy = nullptr;
    ctltest::CtlAccessTest::TearDown();
  }

  // The simulated controller, reached through the spy. It also has the
  // journal partition "JRNLOG" (dynamic partition 8: mask 0x01, 0x00),
  // detached, with the requests the journal commands read.
  sim::Pylon& UseController(sim::PylonConfig Config = {}) {
    sim::PartitionSpec Journal;
    Journal.Label = "JRNLOG";
    Journal.Dynamic = true;
    Journal.Index = 8;
    // The journal partition is appended, so a caller's own partitions keep their indices and
    // JRNLOG is present in every configuration.
    Config.Partitions.push_back(Journal);
    // StartController resets any earlier controller and points gKWTP at that controller's own
    // protocol. The spy's protocol replaces that pointer below.
    StartController(std::move(Config));
    // Find is dereferenced without a check because the partition was just added. Folder is a
    // filesystem path that the two files are written under.
    auto Folder = Controller->Find("JRNLOG")->Folder;
    // Each ofstream is a temporary, so its file is closed and flushed at the end of the statement,
    // before any command can read it.
    std::ofstream(Folder / "input.xml") << "<Request/>";
    std::ofstream(Folder / "package.xml") << "<Package/>";
    // Only the send and status entries matter to these tests, and both are the spy's.
    Spy.Protocol = {0, SpySend, SpyStatus};
    Spy.Target = Controller.get();
    // Captures this rather than a copy of the bytes, so each send reads the counter as it is
    // stored at that instant.
    Spy.ReadBusy = [this] { return BusyCounter(); };
    // This must follow StartController, which set gKWTP to the controller's protocol. The order
    // leaves the spy as the transport actually in effect.
    gKWTP = &Spy.Protocol;
    return *Controller;
  }
  // Every command the controller has logged since the last ClearLogs. Status checks are not
  // included: in TransportCheck, Sent() is empty while StatusCalls() is 1.
  std::vector<sim::Pylon::Exchange> Sent() { return Controller->Commands(CommandMatch::All()); }
  // Counts GetBmcStatus calls in the controller log. For example, GetJRNStatus makes 2: one check
  // by the operation and one by the retrying sender.
  size_t StatusCalls() {
    size_t Count = 0;
    for (const auto& E : Controller->Log()) Count += E.StatusCall ? 1 : 0;
    return Count;
  }
  // Empties the controller log, the spy's counter record and both console transcripts, so each
  // case of a loop starts clean. The controller may not exist yet, hence the null check.
  void ClearLogs() {
    if (Controller) Controller->ClearLog();
    Spy.BusyAtSend.clear();
    ClearConsole();
  }

  // Protocol and Target are only meaningful once UseController has run.
  SpyTransport Spy{};
};

// The outputs the operations below write into.
struct Outputs {
  // 0xEE and '?' are sentinels. An output still holding one after a call was never written, which
  // is how the failure tests prove a failed send leaves outputs alone.
  UINT8 Code = 0xEE;
  UINT8 Static[2] = {0xEE, 0xEE};
  UINT8 Dynamic[2] = {0xEE, 0xEE};
  // Six characters with no terminator, always compared as std::string(Label, 6).
  CHAR8 Label[6] = {'?', '?', '?', '?', '?', '?'};
  CHAR8 State = '?';
  UINT8 Index[2] = {0xEE, 0xEE};
  UINT8 OpState = 0xEE;
  UINT8 Major = 0xEE;
  UINT8 Minor = 0xEE;
  UINT8 Type = 0xEE;
  JRN_COMMAND_DESCRIPTOR Descriptor = {JRN_UPDATE_RECORDS, 5, 10, 1, 10};
};

// Goes out as bytes 3 and 4 of the attach, detach and access-type requests.
const UINT8 kStaticMask[2] = {0x00, 0x40};  // TOL022
const UINT8 kNoMask[2] = {0, 0};
// Goes out as bytes 3 and 4 of the create request, ahead of the six label characters.
const UINT8 kSize1M[2] = {32, 0};

// One operation with what its frame prints.
struct Operation {
  const char* Name;
  // Runs the operation, writing into the given Outputs, and returns its status.
  std::function<EFI_STATUS(Outputs&)> Call;
  // A printf format with one %X, printed when raising the counter fails. The status is filled in
  // with Format.
  const char* SetBusyFailed;
  const char* StatusBefore;  // nullptr: prints none
  const char* ReleaseBusyFailed;
  // Decides the extra status check, the second announcement of state 2 in TransportCheck, and
  // which operations ReleaseBusyFailure skips.
  bool Retried;             // through the retrying sender
  const char* Echo = "";    // the request bytes a journal operation prints
  const char* Failed = "";  // what a journal operation prints for a failure
};

// What Op prints when it fails with Status after Before (the frame's
// message): the journal operations echo their request first and name
// themselves last.
std::string Around(const Operation& Op, const std::string& Before, UINT32 Status,
                   bool Echoed = true) {
  // Echoed is false only for SetBusy failures, which happen before a journal operation echoes its
  // request. Example: UpdateXMLRecords with Before "X" and Status 7 gives "0x1 \n0x1 \n0x0 \n0x0
  // \n0x0 \nX" followed by "UpdateXMLRecords failed Status = 0x7 \n".
  std::string Text = (Echoed ? Op.Echo : "") + Before;
  // The non-journal operations have an empty Failed, so nothing follows Before for them.
  if (*Op.Failed != 0) {
    // 100 bytes is well above the longest Failed text with an eight-digit status. snprintf would
    // truncate anything longer.
    char Line[100];
    std::snprintf(Line, sizeof Line, Op.Failed, Status);
    Text += Line;
  }
  return Text;
}

// A fresh list on each call. RequestsAsSent and FixedRepliesWithoutTransport pair it with their
// Cases by position: the first checks each name, the second only the count. Reordering therefore
// needs both arrays changed too.
std::vector<Operation> Operations() {
  // The n variants start with the newline most operations print before the message. GetJRNStatus's
  // release message also has a space before its final newline, so it is written out in its entry.
  const char* kSB = "SetBusy failed, Status = 0x%X\n";
  const char* kSBn = "\nSetBusy failed, Status = 0x%X\n";
  const char* kRB = "ReleaseBusy failed, Status = 0x%X\n";
  const char* kRBn = "\nReleaseBusy failed, Status = 0x%X\n";
  // The journal echoes are the five request bytes. For QueryCurrentRecords(0x01, 0x00) they are
  // sub-command 0xB, the two mask bytes and two zeros, matching its request in RequestsAsSent.
  return {
      {"GetJRNStatus", [](Outputs& O) { return GetJRNStatus(&O.Code); }, kSB,
       "BStatus Before GetJRNStatus: 0x%X \n", "\nReleaseBusy failed, Status = 0x%X \n", true},
      {"UpdateXMLRecords", [](Outputs&) { return UpdateXMLRecords(0x01, 0x00); }, kSBn, nullptr,
       kRBn, false, "0x1 \n0x1 \n0x0 \n0x0 \n0x0 \n", "UpdateXMLRecords failed Status = 0x%X \n"},
      {"QueryCurrentRecords", [](Outputs&) { return QueryCurrentRecords(0x01, 0x00); }, kSBn,
       nullptr, kRBn, false, "0xB \n0x1 \n0x0 \n0x0 \n0x0 \n",
       "QueryCurrentRecords failed Status = 0x%X \n"},
      {"QueryDependency", [](Outputs&) { return QueryDependency(0x01, 0x00); }, kSBn,
       "\nStatus Before QueryDependency: 0x%X \n", kRBn, false, "0xE \n0x1 \n0x0 \n0x0 \n0x0 \n",
       "QueryDependency failed Status = 0x%X \n"},
      {"GetTolvaPartitionIndexInfo",
       [](Outputs& O) { return GetTolvaPartitionIndexInfo(O.Static, O.Dynamic); }, kSB,
       "\nBStatus Before GetTolvaPartitionIndexInfo: 0x%X \n", kRBn, true},
      {"GetPartitionInfo",
       [](Outputs& O) { return GetPartitionInfo(TOLVA_STATIC_PARTITION, 6, O.Label, &O.State); },
       kSBn, "\nBStatus Before GetPartitionInfo: 0x%X \n", kRBn, true},
      {"AttachPartitions", [](Outputs&) { return AttachPartitions(kStaticMask, kNoMask); }, kSBn,
       "\nBStatus Before AttachPartitions: 0x%X \n", kRBn, false},
      {"DetachPartitions", [](Outputs&) { return DetachPartitions(kStaticMask, kNoMask); }, kSBn,
       "\nBStatus Before DetachPartitions: 0x%X \n", kRBn, false},
      {"CreateDynamicPartition",
       [](Outputs& O) { return CreateDynamicPartition(kSize1M, "SCRTCH", 0x40, O.Index); }, kSBn,
       "\nBStatus Before CreateDynamicPartition: 0x%X \n", kRBn, false},
      {"GetTolvaPartitionStatus",
       [](Outputs& O) { return GetTolvaPartitionStatus(TOLVA_ATTACH, &O.OpState); }, kSBn,
       "\nStatus Before GetTolvaPartitionStatus: 0x%X \n", kRBn, true},
      {"ChangePartitionAccessType",
       [](Outputs&) { return ChangePartitionAccessType(kStaticMask, kNoMask, 1); }, kSBn,
       "\nBStatus Before ChangePartitionAccessType: 0x%X \n", kRBn, false},
      {"GetPylonVersion", [](Outputs& O) { return GetPylonVersion(&O.Major, &O.Minor); }, kSB,
       nullptr, kRB, false},
      {"GetSystemType", [](Outputs& O) { return GetSystemType(&O.Type); }, kSB, nullptr, kRB,
       false},
  };
}

// Fills one one-argument format with Value. 200 bytes is more than any format here needs.
std::string Format(const char* Text, UINT32 Value) {
  char Buffer[200];
  std::snprintf(Buffer, sizeof Buffer, Text, Value);
  return Buffer;
}

// The request bytes of every operation, the busy counter while it is in
// flight (2 under the retrying sender, which raises it again) and after.
TEST_F(IpmiTest, RequestsAsSent) {
  struct Case {
    const char* Operation;
    UINT8 NetFn;
    UINT8 Command;
    Bytes Request;
    // The reply size the library offered, as the controller logged it.
    UINT8 Room;
    UINT8 Busy;
    // One status check per send path: the retrying sender adds a second to the operation's own.
    size_t StatusCalls;
  };
  // Request byte 0 is the sub-command, and partition requests continue with kH0, kH1. For example,
  // the create request is size bytes 32, 0, then "SCRTCH", then the 0x40 argument.
  const Case Cases[] = {
      {"GetJRNStatus", 0x30, 0xAA, {21, 0, 0}, 10, 2, 2},
      {"UpdateXMLRecords", 0x30, 0xAA, {1, 0x01, 0x00, 0, 0}, 10, 1, 1},
      {"QueryCurrentRecords", 0x30, 0xAA, {11, 0x01, 0x00, 0, 0}, 10, 1, 1},
      {"QueryDependency", 0x30, 0xAA, {14, 0x01, 0x00, 0, 0}, 10, 1, 1},
      {"GetTolvaPartitionIndexInfo", 0x30, 0xA2, {3, kH0, kH1, 0, 0}, 20, 2, 2},
      {"GetPartitionInfo", 0x30, 0xA2, {4, kH0, kH1, 0, 6, 0, 0}, 20, 2, 2},
      {"AttachPartitions", 0x30, 0xA2, {5, kH0, kH1, 0x00, 0x40, 0, 0, 0, 0, 0, 0}, 20, 1, 1},
      {"DetachPartitions", 0x30, 0xA2, {6, kH0, kH1, 0x00, 0x40, 0, 0, 0, 0, 0, 0}, 20, 1, 1},
      {"CreateDynamicPartition",
       0x30,
       0xA2,
       {7, kH0, kH1, 32, 0, 'S', 'C', 'R', 'T', 'C', 'H', 0x40},
       20,
       1,
       1},
      {"GetTolvaPartitionStatus", 0x30, 0xA2, {10, kH0, kH1, 5, 0, 0}, 20, 2, 2},
      {"ChangePartitionAccessType",
       0x30,
       0xA2,
       {11, kH0, kH1, 0x00, 0x40, 0, 0, 0, 0, 0, 0, 1, 0, 0},
       20,
       1,
       1},
      {"GetPylonVersion", 0x30, 0xBF, {0}, 4, 1, 1},
      {"GetSystemType", 0x06, 0x59, {0, 0xDD, 2, 0}, 12, 1, 1},
  };
  // One controller serves every case; ClearLogs inside the loop keeps each case's records apart.
  UseController();
  auto Ops = Operations();
  // Cases must list the operations in Operations() order, since they are matched by index.
  ASSERT_EQ(Ops.size(), std::size(Cases));
  for (size_t I = 0; I < Ops.size(); ++I) {
    const Case& C = Cases[I];
    SCOPED_TRACE(C.Operation);
    ASSERT_STREQ(Ops[I].Name, C.Operation);
    ClearLogs();
    Outputs O;
    EXPECT_EQ(Ops[I].Call(O), EFI_SUCCESS);
    auto Commands = Sent();
    // Exactly one command, because with the controller answering at once no operation retries or
    // polls.
    ASSERT_EQ(Commands.size(), 1u);
    EXPECT_EQ(Commands[0].NetFn, C.NetFn);
    EXPECT_EQ(Commands[0].Lun, 0);
    EXPECT_EQ(Commands[0].Command, C.Command);
    EXPECT_EQ(Commands[0].Request, C.Request);
    EXPECT_EQ(Commands[0].Room, C.Room);
    EXPECT_EQ(Spy.BusyAtSend, Bytes{C.Busy});
    EXPECT_EQ(StatusCalls(), C.StatusCalls);
    // After a success the counter is back to 0, whatever value it was raised to during the send.
    EXPECT_EQ(BusyCounter(), 0);
  }
}

// Operations on a configured controller write what it reports, and succeed silently with the
// counter restored.
TEST_F(IpmiTest, RepliesReadFromTheController) {
  sim::PylonConfig Config;
  Config.VersionMajor = 2;
  Config.VersionMinor = 7;
  Config.SystemType = 11;
  sim::PartitionSpec Floppy;
  Floppy.Label = "FLOPPY";
  Floppy.Dynamic = true;
  Floppy.Index = 1;  // byte 1, bit 1
  Floppy.State = sim::PartitionState::Attached;
  Config.Partitions.push_back(Floppy);
  UseController(Config);  // and JRNLOG, dynamic partition 8: byte 0, bit 0

  Outputs O;
  EXPECT_EQ(GetTolvaPartitionIndexInfo(O.Static, O.Dynamic), EFI_SUCCESS);
  // Index n below 8 is bit n of byte 1, and 8 to 15 are bit n-8 of byte 0. So 0x7F in byte 1 is
  // static partitions 0 to 6 (TOL022 at 6 is mask 0x00, 0x40), and dynamic 0x01, 0x02 is JRNLOG at
  // 8 plus FLOPPY at 1.
  EXPECT_EQ(Bytes(O.Static, O.Static + 2), (Bytes{0x00, 0x7F}));
  EXPECT_EQ(Bytes(O.Dynamic, O.Dynamic + 2), (Bytes{0x01, 0x02}));

  EXPECT_EQ(GetPartitionInfo(TOLVA_DYNAMIC_PARTITION, 1, O.Label, &O.State), EFI_SUCCESS);
  EXPECT_EQ(std::string(O.Label, 6), "FLOPPY");
  // States come back as characters: '1' for the attached FLOPPY and '2' for the detached JRNLOG.
  // TOL022 below also reads '2'.
  EXPECT_EQ(O.State, '1');
  EXPECT_EQ(GetPartitionInfo(TOLVA_DYNAMIC_PARTITION, 8, O.Label, &O.State), EFI_SUCCESS);
  EXPECT_EQ(std::string(O.Label, 6), "JRNLOG");
  EXPECT_EQ(O.State, '2');
  EXPECT_EQ(GetPartitionInfo(TOLVA_STATIC_PARTITION, 6, O.Label, &O.State), EFI_SUCCESS);
  EXPECT_EQ(std::string(O.Label, 6), "TOL022");
  EXPECT_EQ(O.State, '2');

  EXPECT_EQ(CreateDynamicPartition(kSize1M, "SCRTCH", 0x40, O.Index), EFI_SUCCESS);
  auto Created = Controller->Find("SCRTCH");
  ASSERT_TRUE(Created.has_value());
  // The index comes back low byte first; Index[0] | Index[1] << 8 rebuilds the number the
  // controller gave SCRTCH.
  EXPECT_EQ(O.Index[0] | O.Index[1] << 8, Created->Spec.Index);

  EXPECT_EQ(GetPylonVersion(&O.Major, &O.Minor), EFI_SUCCESS);
  EXPECT_EQ(O.Major, 2);
  EXPECT_EQ(O.Minor, 7);
  EXPECT_EQ(GetSystemType(&O.Type), EFI_SUCCESS);
  EXPECT_EQ(O.Type, 11);
  EXPECT_EQ(BusyCounter(), 0);
  EXPECT_EQ(Out(), "");
}

// Without a transport nothing is sent and every command succeeds with its
// fixed reply.
TEST_F(IpmiTest, FixedRepliesWithoutTransport) {
  // SetUp left gKWTP null and this test never builds a controller, so every call takes the
  // no-transport path.
  ASSERT_EQ(gKWTP, nullptr);
  struct Case {
    const char* Operation;
    std::function<void(const Outputs&)> Check;
    const char* Output;
  };
  const Case Cases[] = {
      {"GetJRNStatus", [](const Outputs& O) { EXPECT_EQ(O.Code, 1); }, ""},
      // The journal operations echo their request even when nothing is sent.
      {"UpdateXMLRecords", nullptr, "0x1 \n0x1 \n0x0 \n0x0 \n0x0 \n"},
      {"QueryCurrentRecords", nullptr, "0xB \n0x1 \n0x0 \n0x0 \n0x0 \n"},
      {"QueryDependency", nullptr, "0xE \n0x1 \n0x0 \n0x0 \n0x0 \n"},
      {"GetTolvaPartitionIndexInfo",
       [](const Outputs& O) {
         // Static partition 0 only.
         EXPECT_EQ(Bytes(O.Static, O.Static + 2), (Bytes{0x00, 0x01}));
         // Static mask {0x00, 0x01} means partition 0 only, under the byte layout shown in
         // RepliesReadFromTheController.
         EXPECT_EQ(Bytes(O.Dynamic, O.Dynamic + 2), (Bytes{0x00, 0x00}));
       },
       ""},
      {"GetPartitionInfo",
       [](const Outputs& O) {
         // Asked for static partition 6, the fixed reply still names JRNLOG in state '1'.
         EXPECT_EQ(std::string(O.Label, 6), "JRNLOG");
         EXPECT_EQ(O.State, '1');
       },
       ""},
      {"AttachPartitions", nullptr, ""},
      {"DetachPartitions", nullptr, ""},
      {"CreateDynamicPartition",
       [](const Outputs& O) {
         EXPECT_EQ(Bytes(O.Index, O.Index + 2), (Bytes{0, 0}));
       },
       ""},
      {"GetTolvaPartitionStatus", [](const Outputs& O) { EXPECT_EQ(O.OpState, 0); }, ""},
      {"ChangePartitionAccessType", nullptr, ""},
      {"GetPylonVersion",
       [](const Outputs& O) {
         // The version and system-type queries succeed without a transport but write nothing,
         // unlike the others, which fill in fixed values.
         EXPECT_EQ(O.Major, 0xEE);
         EXPECT_EQ(O.Minor, 0xEE);
       },
       ""},
      {"GetSystemType", [](const Outputs& O) { EXPECT_EQ(O.Type, 0xEE); }, ""},
  };
  auto Ops = Operations();
  ASSERT_EQ(Ops.size(), std::size(Cases));
  for (size_t I = 0; I < Ops.size(); ++I) {
    SCOPED_TRACE(Cases[I].Operation);
    ClearConsole();
    MarkSets();
    Outputs O;
    EXPECT_EQ(Ops[I].Call(O), EFI_SUCCESS);
    if (Cases[I].Check) Cases[I].Check(O);
    EXPECT_EQ(Out(), Crlf(Cases[I].Output));
    // The counter went up and down around the command.
    EXPECT_EQ(Sets().size(), 2u);
    // Two writes, up then down, leaving 0.
    EXPECT_EQ(BusyCounter(), 0);
  }
  // The session handle is part of the fixed replies.
  Outputs O;
  // Dynamic index 15 also yields JRNLOG, so the fixed label does not follow the partition asked
  // for in either case shown.
  EXPECT_EQ(GetPartitionInfo(TOLVA_DYNAMIC_PARTITION, 15, O.Label, &O.State), EFI_SUCCESS);
  EXPECT_EQ(std::string(O.Label, 6), "JRNLOG");
}

// SendIpmiCommandWithRetry makes one send plus up to Retries resends, Delay seconds apart.
// Time-outs and completion code 2 are retried. Code 0xC0, a device error without a reply and
// not-ready are reported at once. Example: a permanent time-out with 10 retries and delay 1 gives
// 11 sends over 10 s.
TEST_F(IpmiTest, RetryingSender) {
  struct Case {
    const char* Name;
    std::function<void(sim::Pylon&)> Arm;
    UINT32 Retries;
    UINT32 Delay;
    EFI_STATUS Status;
    size_t Sends;
    UINT64 Seconds;
    // 4 for a full reply, 1 when only a completion code came back, and 0 when nothing did.
    UINT8 ReplyLength;
    const char* Output;
  };
  const CommandMatch Version = CommandMatch::Version();
  const Case Cases[] = {
      {"answered at once", nullptr, 10, 1, EFI_SUCCESS, 1, 0, 4, ""},
      {"always times out", [&](sim::Pylon& P) { P.FailFrom(Version, 1, Fault::Timeout()); }, 10, 1,
       EFI_TIMEOUT, 11, 10, 0, ""},
      {"busy code twice", [&](sim::Pylon& P) { P.FailNext(Version, 2, Fault::CompletionCode(2)); },
       10, 3, EFI_SUCCESS, 3, 6, 4, ""},
      {"a time-out, then busy until the retries run out",
       [&](sim::Pylon& P) {
         // FailNext covers the first matching send only. FailFrom from send 2 onward then takes
         // over, so the fault changes between attempts.
         P.FailNext(Version, 1, Fault::Timeout());
         P.FailFrom(Version, 2, Fault::CompletionCode(2));
       },
       2, 1, EFI_DEVICE_ERROR, 3, 2, 1, ""},
      {"node busy is not retried",
       [&](sim::Pylon& P) { P.FailFrom(Version, 1, Fault::CompletionCode(0xC0)); }, 10, 1,
       EFI_DEVICE_ERROR, 1, 0, 1,
       "\nSendIpmiCommand error completion code: 0xC0\n\nSendIpmiCommand EFI Status: 0x7\n"},
      {"device error without reply",
       [&](sim::Pylon& P) { P.FailFrom(Version, 1, Fault::NoReply()); }, 10, 1, EFI_DEVICE_ERROR, 1,
       0, 0, "\nSendIpmiCommand error completion code: 0x0\n\nSendIpmiCommand EFI Status: 0x7\n"},
      {"not ready is not retried",
       [&](sim::Pylon& P) { P.FailFrom(Version, 1, Fault::NotReady()); }, 10, 1, EFI_NOT_READY, 1,
       0, 0, "\nSendIpmiCommand error completion code: 0x0\n\nSendIpmiCommand EFI Status: 0x6\n"},
      {"no retries allowed", [&](sim::Pylon& P) { P.FailFrom(Version, 1, Fault::Timeout()); }, 0, 1,
       EFI_TIMEOUT, 1, 0, 0, ""},
      {"transport check fails: nothing sent, nothing said",
       [&](sim::Pylon& P) { P.FailBmcStatusNext(1, EFI_NOT_READY); }, 10, 1, EFI_NOT_READY, 0, 0, 0,
       ""},
  };
  UseController();
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Faults persist across calls, so each case removes the previous case's faults before arming
    // its own.
    Controller->ClearFaults();
    if (C.Arm) C.Arm(*Controller);
    ClearLogs();
    // The reply buffer is four bytes, the room every send of the loop must show.
    UINT8 Request[1] = {0};
    UINT8 Reply[4] = {};
    UINT8 Length = sizeof(Reply);
    // The clock is virtual: retry delays advance it without real waiting, so elapsed time is
    // compared exactly.
    UINT64 Start = Now();
    EXPECT_EQ(
        SendIpmiCommandWithRetry(CMD_PYLON_VERSION, Request, 1, Reply, &Length, C.Retries, C.Delay),
        C.Status);
    EXPECT_EQ(Sent().size(), C.Sends);
    // For example, two busy codes retried with delay 3 wait 2 × 3 = 6 s.
    EXPECT_EQ(Now() - Start, C.Seconds * kSecondNs);
    EXPECT_EQ(Length, C.ReplyLength);
    EXPECT_EQ(Out(), Crlf(C.Output));
    // Every send had the caller's room and the counter raised once.
    for (const auto& E : Sent()) EXPECT_EQ(E.Room, 4);
    // C.Sends copies of 1: the counter reads 1 at every attempt.
    EXPECT_EQ(Spy.BusyAtSend, Bytes(C.Sends, 1));
    EXPECT_EQ(BusyCounter(), 0);
  }

  // Without a transport nothing is sent.
  gKWTP = nullptr;
  // The spy's transport stays installed in Protocol, but with gKWTP null the library never reaches
  // it.
  ClearLogs();
  // The same buffer serves as request and reply. Only Length is checked: it becomes 0 with no
  // transport.
  UINT8 Reply[4] = {9, 9, 9, 9};
  UINT8 Length = 4;
  EXPECT_EQ(SendIpmiCommandWithRetry(CMD_PYLON_VERSION, Reply, 1, Reply, &Length, 10, 1),
            EFI_SUCCESS);
  EXPECT_EQ(Length, 0);
  // The log also records status checks, so an empty log means the transport was not even checked.
  EXPECT_TRUE(Controller->Log().empty());
  EXPECT_EQ(BusyCounter(), 0);
}

// A failed send: what each operation prints after the retrying sender (or
// its own single send) gave up.
TEST_F(IpmiTest, SendFailureMessages) {
  // In these messages EFI_TIMEOUT prints as 0x12, EFI_DEVICE_ERROR as 0x7, EFI_NOT_READY as 0x6,
  // EFI_ACCESS_DENIED as 0xF and EFI_UNSUPPORTED as 0x3, as the cases below pair them.
  const std::string kNoResponse12 = "\nSendIpmiCommand (no response) Status: 0x12\n";
  const std::string kCodeC0 = "\nSendIpmiCommand error completion code: 0xC0\n";
  const std::string kStatus7 = "\nSendIpmiCommand EFI Status: 0x7\n";
  struct Case {
    const char* Operation;
    INT32 Sub;  // -1: the version command
    Fault F;
    EFI_STATUS Status;
    size_t Sends;
    UINT64 Seconds;
    std::string Output;
  };
  // The Retried operations go through the sender with 10 retries 1 s apart: a time-out gives 11
  // sends in 10 s. The others send once, except the version query, which makes three attempts with
  // no wait.
  const Case Cases[] = {
      {"GetPartitionInfo", 4, Fault::Timeout(), EFI_TIMEOUT, 11, 10, kNoResponse12},
      // The sender reports the code it does not retry, then the operation.
      {"GetPartitionInfo", 4, Fault::CompletionCode(0xC0), EFI_DEVICE_ERROR, 1, 0,
       kCodeC0 + kStatus7 + kCodeC0 + kStatus7},
      {"GetTolvaPartitionIndexInfo", 3, Fault::Timeout(), EFI_TIMEOUT, 11, 10, kNoResponse12},
      {"GetTolvaPartitionStatus", 10, Fault::CompletionCode(0xCC), EFI_DEVICE_ERROR, 1, 0,
       "\nSendIpmiCommand error completion code: 0xCC\n" + kStatus7 +
           "\nSendIpmiCommand error completion code: 0xCC\n" + kStatus7},
      {"AttachPartitions", 5, Fault::CompletionCode(0xC0), EFI_DEVICE_ERROR, 1, 0,
       kCodeC0 + kStatus7},
      {"AttachPartitions", 5, Fault::Timeout(), EFI_TIMEOUT, 1, 0, kNoResponse12},
      {"AttachPartitions", 5, Fault::NotReady(), EFI_NOT_READY, 1, 0,
       "\nSendIpmiCommand (no response) Status: 0x6\n"},
      // The detach prints the completion code alone.
      {"DetachPartitions", 6, Fault::CompletionCode(0xC0), EFI_DEVICE_ERROR, 1, 0, kCodeC0},
      {"DetachPartitions", 6, Fault::NoReply(), EFI_DEVICE_ERROR, 1, 0,
       "\nSendIpmiCommand (no response) Status: 0x7\n"},
      {"CreateDynamicPartition", 7, Fault::NotReady(), EFI_NOT_READY, 1, 0,
       "\nSendIpmiCommand (no response) Status: 0x6\n"},
      {"ChangePartitionAccessType", 11, Fault::WithStatus(EFI_ACCESS_DENIED), EFI_ACCESS_DENIED, 1,
       0, "\nSendIpmiCommand (no response) Status: 0xF\n"},
      // No message of its own: the version query is silent.
      {"GetPylonVersion", -1, Fault::CompletionCode(0xC0), EFI_DEVICE_ERROR, 3, 0, ""},
  };
  UseController();
  auto Ops = Operations();
  for (const Case& C : Cases) {
    // The send count tells GetPartitionInfo's two cases apart; cases with equal counts share a
    // trace.
    SCOPED_TRACE(std::string(C.Operation) + " " + std::to_string(C.Sends));
    auto Op = std::find_if(Ops.begin(), Ops.end(),
                           [&](const Operation& O) { return std::string(O.Name) == C.Operation; });
    ASSERT_NE(Op, Ops.end());
    Controller->ClearFaults();
    // Sub is the partition sub-command, request byte 0. From send 1, every matching send fails
    // with C.F.
    Controller->FailFrom(C.Sub < 0 ? CommandMatch::Version() : CommandMatch::Partition(C.Sub), 1,
                         C.F);
    ClearLogs();
    UINT64 Start = Now();
    Outputs O;
    EXPECT_EQ(Op->Call(O), C.Status);
    EXPECT_EQ(Sent().size(), C.Sends);
    EXPECT_EQ(Now() - Start, C.Seconds * kSecondNs);
    EXPECT_EQ(Out(), Crlf(C.Output));
    EXPECT_EQ(BusyCounter(), 0);
    // A failed send leaves the outputs as they were.
    EXPECT_EQ(O.State, '?');
    EXPECT_EQ(O.Static[0], 0xEE);
    EXPECT_EQ(O.Index[0], 0xEE);
    EXPECT_EQ(O.Major, 0xEE);
  }
}

// The transport check: a failing GetBmcStatus stops every operation before
// it sends, with the operation's own message; state 2 is announced and the
// command still goes out.
TEST_F(IpmiTest, TransportCheck) {
  UseController();
  for (const Operation& Op : Operations()) {
    SCOPED_TRACE(Op.Name);
    Controller->ClearFaults();
    // Every status check fails from the first, so an operation stops at its first check: one
    // status call and nothing sent.
    Controller->FailBmcStatusFrom(1, EFI_DEVICE_ERROR);
    ClearLogs();
    Outputs O;
    EXPECT_EQ(Op.Call(O), EFI_DEVICE_ERROR);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(StatusCalls(), 1u);
    // Example: UpdateXMLRecords has no StatusBefore, so it prints its echo followed by
    // "UpdateXMLRecords failed Status = 0x7 \n". GetPartitionInfo prints "\nBStatus Before
    // GetPartitionInfo: 0x7 \n".
    EXPECT_EQ(Out(), Crlf(Around(Op, Op.StatusBefore ? Format(Op.StatusBefore, 7) : "", 7)));
    EXPECT_EQ(BusyCounter(), 0);
  }

  // The announcement for KWTP_BMC_STATE_INCOMPLETE. It is printed but does not stop the command.
  const std::string kIncomplete =
      Crlf("\t A previous transaction did not complete, or too many soft failure were detected\n");
  for (const Operation& Op : Operations()) {
    SCOPED_TRACE(std::string(Op.Name) + " in state 2");
    sim::PylonConfig Config;
    Config.BmcState = KWTP_BMC_STATE_INCOMPLETE;
    // A fresh controller per case: UseController resets the previous one and reinstalls the spy.
    UseController(Config);
    ClearLogs();
    Outputs O;
    EXPECT_EQ(Op.Call(O), EFI_SUCCESS);
    EXPECT_EQ(Sent().size(), 1u);
    // Announced at each check: the retrying sender checks again.
    EXPECT_EQ(Out(), Crlf(Op.Echo) + kIncomplete + (Op.Retried ? kIncomplete : ""));
    EXPECT_EQ(BusyCounter(), 0);
  }
}

// With the provisioning variable erased, GetTolvaHandle fails with 0xE. The first three operations
// stop with EFI_NOT_FOUND; the other four print the same message and still send, with handle bytes
// 0, 0.
TEST_F(IpmiTest, WithoutSessionHandle) {
  struct Case {
    const char* Operation;
    const char* Message;
    bool Sends;  // with handle bytes 0, 0
  };
  const Case Cases[] = {
      {"GetTolvaPartitionIndexInfo", "GetTolvaHandle failed, Status = 0xE\n", false},
      {"GetPartitionInfo", "\nGetTolvaHandle failed, Status = 0xE\n", false},
      {"AttachPartitions", "\nGetTolvaHandle failed, Status = 0xE\n", false},
      {"DetachPartitions", "\nGetTolvaHandle failed, Status = 0xE\n", true},
      {"CreateDynamicPartition", "\nGetTolvaHandle failed, Status = 0xE\n", true},
      {"GetTolvaPartitionStatus", "\nGetTolvaHandle failed, Status = 0xE\n", true},
      {"ChangePartitionAccessType", "\nGetTolvaHandle failed, Status = 0xE\n", true},
  };
  UseController();
  // Erased once: the reads in the loop do not recreate it, since every case reports the same read
  // failure.
  EraseEnv();
  auto Ops = Operations();
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Operation);
    auto Op = std::find_if(Ops.begin(), Ops.end(),
                           [&](const Operation& O) { return std::string(O.Name) == C.Operation; });
    ASSERT_NE(Op, Ops.end());
    ClearLogs();
    Outputs O;
    EFI_STATUS Status = Op->Call(O);
    // The variable read reports on the error console, without a final newline.
    EXPECT_EQ(Err(), Crlf("\nGetting PROVISIONING_ENV_VAR failed E"));
    // Only the start is compared, because the operations that send may print more after the
    // message.
    EXPECT_EQ(Out().substr(0, Crlf(C.Message).size()), Crlf(C.Message));
    auto Commands = Sent();
    if (C.Sends) {
      ASSERT_EQ(Commands.size(), 1u);
      // The handle bytes sit at request positions 1 and 2 and are 0 when the handle could not be
      // read.
      EXPECT_EQ(Commands[0].Request[1], 0);
      EXPECT_EQ(Commands[0].Request[2], 0);
    } else {
      EXPECT_TRUE(Commands.empty());
      // No status check either: these operations stop before touching the transport.
      EXPECT_EQ(StatusCalls(), 0u);
      EXPECT_EQ(Status, EFI_NOT_FOUND);
      EXPECT_EQ(Out(), Crlf(C.Message));
    }
    EXPECT_EQ(BusyCounter(), 0);
  }
}

// SendJrnCommand sends the journal command, then polls sub-command 21 (GetJRNStatus) after a
// time-out or device error. With the descriptor used here, the polls are at most 10, 1 s apart.
// Other failures are printed and returned without polling.
TEST_F(IpmiTest, JournalStatusPolls) {
  struct Case {
    const char* Name;
    std::function<void(sim::Pylon&)> Arm;
    EFI_STATUS Status;
    size_t StatusQueries;
    UINT64 Seconds;
    std::string Output;  // after the five request bytes
  };
  const std::string kPollC0 =
      "\nSendIpmiCommand error completion code: 0xC0\n\nSendIpmiCommand EFI Status: 0x7\n";
  std::string TenFailedPolls;
  // Each failed poll prints the 0xC0 block twice: once from the retrying sender and once from
  // GetJRNStatus.
  for (int I = 0; I < 10; ++I) TenFailedPolls += kPollC0 + kPollC0;
  const Case Cases[] = {
      {"accepted at once", nullptr, EFI_SUCCESS, 0, 0, ""},
      {"done at the third poll",
       [](sim::Pylon& P) {
         // Done at 2.5 s. Polls at 1 and 2 s find it busy (four blocks printed) and the poll at 3
         // s finds it done.
         P.SetDeferral(sim::Operation::JournalUpdate, {2 * kSecondNs + kSecondNs / 2});
       },
       EFI_SUCCESS, 3, 3, kPollC0 + kPollC0 + kPollC0 + kPollC0},
      {"every poll gets an error code",
       [](sim::Pylon& P) {
         // The send times out, so polling starts, and every poll answers 0xC0: ten polls over 10
         // s, then the failure message with 0xA.
         P.FailNext(CommandMatch::Journal(1), 1, Fault::Timeout());
         P.FailFrom(CommandMatch::Journal(21), 1, Fault::CompletionCode(0xC0));
       },
       EFI_DEVICE_ERROR, 10, 10,
       TenFailedPolls + "Command failed after 0xA retry for Command 0x1\n"},
      {"the first poll gets no reply",
       [](sim::Pylon& P) {
         // Poll time-outs are retried inside GetJRNStatus's sender: 11 status sends over 1 s of
         // wait plus 10 s of resends. The loop then gives up after that first poll.
         P.FailNext(CommandMatch::Journal(1), 1, Fault::Timeout());
         P.FailFrom(CommandMatch::Journal(21), 1, Fault::Timeout());
       },
       EFI_TIMEOUT, 11, 1 + 10,
       "\nSendIpmiCommand (no response) Status: 0x12\n"
       "TOLVA failed after 0x1 retry for Command 0x1\n"},
      {"a device error is polled too",
       [](sim::Pylon& P) { P.FailNext(CommandMatch::Journal(1), 1, Fault::NoReply()); },
       EFI_SUCCESS, 1, 1, ""},
      {"other failures are reported and not polled",
       [](sim::Pylon& P) { P.FailNext(CommandMatch::Journal(1), 1, Fault::NotReady()); },
       EFI_NOT_READY, 0, 0, "\nSendIpmiCommand (no response) Status: 0x6\n"},
  };
  UseController();
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Controller->ClearFaults();
    // Each case starts with the journal update done at once and succeeding, whatever the previous
    // case set.
    Controller->SetDeferral(sim::Operation::JournalUpdate, {0, EFI_SUCCESS});
    if (C.Arm) C.Arm(*Controller);
    ClearLogs();
    UINT64 Start = Now();
    JRN_COMMAND_DESCRIPTOR Descriptor = {JRN_UPDATE_RECORDS, 5, 10, 1, 10};
    EXPECT_EQ(SendJrnCommand(&Descriptor, 0x01, 0x00), C.Status);
    EXPECT_EQ(Controller->Commands(CommandMatch::Journal(21)).size(), C.StatusQueries);
    // The journal command itself is never resent; only the status is polled.
    EXPECT_EQ(Controller->Commands(CommandMatch::Journal(1)).size(), 1u);
    EXPECT_EQ(Now() - Start, C.Seconds * kSecondNs);
    EXPECT_EQ(Out(), Crlf("0x1 \n0x1 \n0x0 \n0x0 \n0x0 \n" + C.Output));
    EXPECT_EQ(BusyCounter(), 0);
  }
}

TEST_F(IpmiTest, JournalDescriptorAndOperations) {
  UseController();
  // The transport leaves the reply length in the descriptor; the poll
  // values are the descriptor's.
  JRN_COMMAND_DESCRIPTOR Descriptor = {JRN_QUERY_RECORDS, 5, 10, 2, 3};
  // The query times out and every poll answers 0xC0.
  Controller->FailNext(CommandMatch::Journal(11), 1, Fault::Timeout());
  Controller->FailFrom(CommandMatch::Journal(21), 1, Fault::CompletionCode(0xC0));
  UINT64 Start = Now();
  EXPECT_EQ(SendJrnCommand(&Descriptor, 0, 0), EFI_DEVICE_ERROR);
  // ReplyRoom is written back by the transport: 0, because the time-out left no reply.
  EXPECT_EQ(Descriptor.ReplyRoom, 0);
  EXPECT_EQ(Now() - Start, 6 * kSecondNs);
  // 0x3 is the poll count and 0xB the query's sub-command 11.
  EXPECT_NE(Out().find(Crlf("Command failed after 0x3 retry for Command 0xB\n")),
            std::string::npos);

  // The operations name themselves when they fail.
  struct Case {
    std::function<EFI_STATUS()> Call;
    UINT8 Sub;
    const char* Message;
  };
  const Case Cases[] = {
      {[] { return UpdateXMLRecords(1, 2); }, 1, "UpdateXMLRecords failed Status = 0xF \n"},
      {[] { return QueryCurrentRecords(1, 2); }, 11, "QueryCurrentRecords failed Status = 0xF \n"},
      {[] { return QueryDependency(1, 2); }, 14, "QueryDependency failed Status = 0xF \n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Message);
    Controller->ClearFaults();
    Controller->FailNext(CommandMatch::Journal(C.Sub), 1, Fault::WithStatus(EFI_ACCESS_DENIED));
    ClearLogs();
    EXPECT_EQ(C.Call(), EFI_ACCESS_DENIED);
    // Example: Sub 14 gives "0xE \n0x1 \n0x2 \n0x0 \n0x0 \n", the sub-command followed by the
    // masks 1 and 2 and two zeros.
    std::string Request = Format("0x%X \n", C.Sub) + "0x1 \n0x2 \n0x0 \n0x0 \n";
    // EFI_ACCESS_DENIED is neither a time-out nor a device error, so it is printed and not polled.
    // The operation then names itself with 0xF.
    EXPECT_EQ(Out(), Crlf(Request + "\nSendIpmiCommand (no response) Status: 0xF\n" + C.Message));
    auto Commands = Controller->Commands(CommandMatch::Journal(C.Sub));
    ASSERT_EQ(Commands.size(), 1u);
    // The room these operations offer is 10, as in the test's own descriptor.
    EXPECT_EQ(Commands[0].Room, 10);
    EXPECT_EQ(BusyCounter(), 0);
  }
}

// FailAt(N) fails the N-th allocation: 1 is the command buffer and 2 the response buffer, as the
// messages name them.
TEST_F(IpmiTest, JournalOutOfMemory) {
  UseController();
  struct Case {
    UINT64 FailAt;
    const char* Message;
  };
  const Case Cases[] = {
      {1, "\nMemory allocation failed for command data in SendJrnCommand \n "},
      {2, "\nMemory allocation failed for response data in SendJrnCommand \n "},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Message);
    ClearLogs();
    // The count is compared afterwards, so an allocation made before the failing one must be freed
    // again.
    size_t Live = Sim.Pool().LiveCount();
    Sim.Pool().FailAt(C.FailAt);
    JRN_COMMAND_DESCRIPTOR Descriptor = {JRN_UPDATE_RECORDS, 5, 10, 1, 10};
    EXPECT_EQ(SendJrnCommand(&Descriptor, 0, 0), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Out(), Crlf(C.Message));
    // Both allocations come before any transport use and before the echo, so the log and output
    // show only the message.
    EXPECT_TRUE(Controller->Log().empty());
    EXPECT_EQ(Sim.Pool().LiveCount(), Live);
    EXPECT_EQ(BusyCounter(), 0);
  }
}

// The create and access-type commands poll the operation status after a
// time-out or device error.
TEST_F(IpmiTest, PartitionStatusPolls) {
  struct Case {
    const char* Name;
    bool Create;  // else the access type
    std::function<void(sim::Pylon&)> Arm;
    EFI_STATUS Status;
    size_t Polls;
    UINT64 Seconds;
    bool IndexWritten;
    std::string Output;
  };
  std::string TenFailedQueries;
  // Twenty blocks, because each of ten failing status queries is reported twice.
  for (int I = 0; I < 20; ++I) {
    TenFailedQueries +=
        "\nSendIpmiCommand error completion code: 0xC1\n\nSendIpmiCommand EFI Status: 0x7\n";
  }
  const Case Cases[] = {
      {"create done at the third poll", true,
       [](sim::Pylon& P) {
         // Done at 2.5 s: polls at 1 and 2 s see it pending and the poll at 3 s succeeds.
         P.SetDeferral(sim::Operation::Create, {2 * kSecondNs + kSecondNs / 2});
       },
       EFI_SUCCESS, 3, 3, true, ""},
      {"create never done", true,
       [](sim::Pylon& P) { P.SetDeferral(sim::Operation::Create, {60 * kSecondNs}); },
       EFI_DEVICE_ERROR, 10, 10, true, ""},
      {"create fails at its end", true,
       [](sim::Pylon& P) {
         // The create ends at 1.5 s with EFI_TIMEOUT. The status still polls ten times and the
         // call ends in EFI_DEVICE_ERROR.
         P.SetDeferral(sim::Operation::Create, {kSecondNs + kSecondNs / 2, EFI_TIMEOUT, 0, true});
       },
       EFI_DEVICE_ERROR, 10, 10, true, ""},
      {"create, status queries fail", true,
       [](sim::Pylon& P) {
         // The create times out, which starts polling, and every status query answers 0xC1.
         P.FailNext(CommandMatch::Partition(7), 1, Fault::Timeout());
         P.FailFrom(CommandMatch::Partition(10), 1, Fault::CompletionCode(0xC1));
       },
       EFI_DEVICE_ERROR, 10, 10, true, TenFailedQueries},
      {"create not ready: not polled", true,
       [](sim::Pylon& P) { P.FailNext(CommandMatch::Partition(7), 1, Fault::NotReady()); },
       EFI_NOT_READY, 0, 0, false, "\nSendIpmiCommand (no response) Status: 0x6\n"},
      {"access type done at the first poll", false,
       [](sim::Pylon& P) { P.FailNext(CommandMatch::Partition(11), 1, Fault::Timeout()); },
       EFI_SUCCESS, 1, 1, false, ""},
      {"access type unsupported: not polled", false,
       [](sim::Pylon& P) {
         // Only a time-out or device error starts polling; EFI_UNSUPPORTED is printed and
         // returned.
         P.FailNext(CommandMatch::Partition(11), 1, Fault::WithStatus(EFI_UNSUPPORTED));
       },
       EFI_UNSUPPORTED, 0, 0, false, "\nSendIpmiCommand (no response) Status: 0x3\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A fresh controller per case, so no fault or deferral carries over.
    UseController();
    if (C.Arm) C.Arm(*Controller);
    ClearLogs();
    UINT64 Start = Now();
    UINT8 Index[2] = {0xEE, 0xEE};
    EFI_STATUS Status = C.Create ? CreateDynamicPartition(kSize1M, "SCRTCH", 0x40, Index)
                                 : ChangePartitionAccessType(kStaticMask, kNoMask, 1);
    EXPECT_EQ(Status, C.Status);
    auto Polls = Controller->Commands(CommandMatch::Partition(10));
    EXPECT_EQ(Polls.size(), C.Polls);
    for (const auto& Poll : Polls) {
      // Each poll names the operation it asks about by its sub-command: 7 for the create and 11
      // for the access type.
      EXPECT_EQ(Poll.Request, (Bytes{10, kH0, kH1, UINT8(C.Create ? 7 : 11), 0, 0}));
    }
    EXPECT_EQ(Now() - Start, C.Seconds * kSecondNs);
    // The index comes from the create's own reply (none after a time-out).
    if (C.Create) {
      EXPECT_EQ(Index[0] != 0xEE, C.IndexWritten);
    }
    EXPECT_EQ(Out(), Crlf(C.Output));
    EXPECT_EQ(BusyCounter(), 0);
    gKWTP = nullptr;
    Controller.reset();
  }
}

// GetPylonVersion and GetSystemType each make up to three attempts with no delay, printing
// nothing. A reply too short to hold the value, as WithStatus(EFI_SUCCESS) and the short parameter
// give, counts as a failed attempt and ends in EFI_DEVICE_ERROR.
TEST_F(IpmiTest, VersionAndSystemTypeAttempts) {
  struct Case {
    const char* Name;
    bool Version;
    std::function<void(sim::Pylon&)> Arm;
    EFI_STATUS Status;
    size_t Sends;
    bool Stored;
  };
  const CommandMatch V = CommandMatch::Version();
  const CommandMatch S = CommandMatch::SystemInfo();
  const Case Cases[] = {
      {"version, two time-outs", true, [&](sim::Pylon& P) { P.FailNext(V, 2, Fault::Timeout()); },
       EFI_SUCCESS, 3, true},
      {"version, three time-outs", true, [&](sim::Pylon& P) { P.FailNext(V, 3, Fault::Timeout()); },
       EFI_TIMEOUT, 3, false},
      {"version, empty reply", true,
       [&](sim::Pylon& P) { P.FailFrom(V, 1, Fault::WithStatus(EFI_SUCCESS)); }, EFI_DEVICE_ERROR,
       3, false},
      {"version, empty reply once", true,
       [&](sim::Pylon& P) { P.FailNext(V, 1, Fault::WithStatus(EFI_SUCCESS)); }, EFI_SUCCESS, 2,
       true},
      {"system type, busy code", false,
       [&](sim::Pylon& P) { P.FailNext(S, 1, Fault::CompletionCode(2)); }, EFI_SUCCESS, 2, true},
      {"system type, short parameter", false,
       [&](sim::Pylon& P) { P.FailFrom(S, 1, Fault::WithStatus(EFI_SUCCESS)); }, EFI_DEVICE_ERROR,
       3, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    UseController();
    C.Arm(*Controller);
    ClearLogs();
    UINT64 Start = Now();
    Outputs O;
    EXPECT_EQ(C.Version ? GetPylonVersion(&O.Major, &O.Minor) : GetSystemType(&O.Type), C.Status);
    EXPECT_EQ(Sent().size(), C.Sends);
    EXPECT_EQ(Now(), Start);  // no delay between attempts
    if (C.Version) {
      // 1 and 30 are the simulated controller's default version, and 10 its default system type.
      EXPECT_EQ(O.Major, C.Stored ? 1 : 0xEE);
      EXPECT_EQ(O.Minor, C.Stored ? 30 : 0xEE);
    } else {
      EXPECT_EQ(O.Type, C.Stored ? 10 : 0xEE);
    }
    EXPECT_EQ(Out(), "");
    EXPECT_EQ(BusyCounter(), 0);
    gKWTP = nullptr;
    Controller.reset();
  }

  // A system-info parameter too short to hold the type.
  sim::PylonConfig Short;
  // 0xDD, 2 is the parameter GetSystemType asks for (request {0, 0xDD, 2, 0}). Three bytes are too
  // few to hold the type.
  Short.SystemInfo[{0xDD, 2}] = {1, 2, 3};
  UseController(Short);
  Outputs O;
  EXPECT_EQ(GetSystemType(&O.Type), EFI_DEVICE_ERROR);
  EXPECT_EQ(O.Type, 0xEE);
  EXPECT_EQ(Sent().size(), 3u);
}

// Either of the first two allocations failing returns EFI_OUT_OF_RESOURCES before any variable
// write. So no Set is logged, nothing is sent and nothing is printed.
TEST_F(IpmiTest, VersionQueriesOutOfMemoryLeaveTheCounterAlone) {
  UseController();
  for (UINT64 N : {1, 2}) {
    for (bool Version : {true, false}) {
      SCOPED_TRACE(std::to_string(N) + (Version ? " version" : " system type"));
      ClearLogs();
      MarkSets();
      Sim.Pool().FailAt(N);
      Outputs O;
      EXPECT_EQ(Version ? GetPylonVersion(&O.Major, &O.Minor) : GetSystemType(&O.Type),
                EFI_OUT_OF_RESOURCES);
      EXPECT_TRUE(Sets().empty());
      EXPECT_TRUE(Controller->Log().empty());
      EXPECT_EQ(Out(), "");
    }
  }
}

// SetBusy failing stops every operation before anything else.
TEST_F(IpmiTest, SetBusyFailure) {
  UseController();
  for (const Operation& Op : Operations()) {
    SCOPED_TRACE(Op.Name);
    // Without the volatile variable the counter cannot be raised. Every operation returns
    // EFI_NOT_FOUND (0xE) before reaching the controller, not even checking its status.
    EraseVolatile();
    ClearLogs();
    Outputs O;
    EXPECT_EQ(Op.Call(O), EFI_NOT_FOUND);
    EXPECT_TRUE(Controller->Log().empty());
    // The journal operations do not echo, because SetBusy fails first, but they still name
    // themselves with 0xE.
    EXPECT_EQ(Out(), Crlf(Around(Op,
                                 "Getting PROVISIONING_ENV_VOLATILE_VAR failed E\n" +
                                     Format(Op.SetBusyFailed, 0xE),
                                 0xE, /*Echoed=*/false)));
    // The failed SetBusy does not create the variable.
    EXPECT_TRUE(VolatileBytes().empty());
  }
}

// ReleaseBusy failing after a successful command makes the command fail,
// and leaves the counter raised.
TEST_F(IpmiTest, ReleaseBusyFailure) {
  for (const Operation& Op : Operations()) {
    if (Op.Retried) continue;  // their first release is the sender's (below)
    SCOPED_TRACE(Op.Name);
    UseController();
    // A zeroed 40-byte volatile variable, the size start-up creates.
    PutVolatile(std::vector<UINT8>(40, 0));
    ClearLogs();
    // The raise happened before the send, so the next write is the release, and it fails with
    // EFI_DEVICE_ERROR (printed as 7).
    Spy.BeforeSend = [this] { Sim.Variables().FailNextSet(EFI_DEVICE_ERROR); };
    Outputs O;
    EXPECT_EQ(Op.Call(O), EFI_DEVICE_ERROR);
    Spy.BeforeSend = nullptr;
    // The command itself went through.
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Out(), Crlf(Around(Op,
                                 "Setting PROVISIONING_ENV_VOLATILE_VAR failed 7\n" +
                                     Format(Op.ReleaseBusyFailed, 7),
                                 7)));
    // Left at 1: the raise succeeded and the release did not.
    EXPECT_EQ(BusyCounter(), 1);
  }

  // The retrying sender's own release.
  PutVolatile(std::vector<UINT8>(40, 0));
  ClearLogs();
  Spy.BeforeSend = [this] { Sim.Variables().FailNextSet(EFI_DEVICE_ERROR); };
  UINT8 Request[1] = {0};
  UINT8 Reply[4] = {};
  UINT8 Length = 4;
  EXPECT_EQ(SendIpmiCommandWithRetry(CMD_PYLON_VERSION, Request, 1, Reply, &Length, 10, 1),
            EFI_DEVICE_ERROR);
  Spy.BeforeSend = nullptr;
  // The reply arrived in full; only the release failed, and it alone sets the status.
  EXPECT_EQ(Length, 4);
  EXPECT_EQ(Out(), Crlf("Setting PROVISIONING_ENV_VOLATILE_VAR failed 7\n"
                        "ReleaseBusy failed, Status = 0x7\n"));
  EXPECT_EQ(BusyCounter(), 1);
}

// Whatever fails (here every send times out, so the retries and polls all
// run), a command leaves the counter where it found it.
TEST_F(IpmiTest, CounterAfterEveryFailure) {
  UseController();
  // Every send from the first times out, so each operation runs its full retries and polls before
  // failing.
  Controller->FailFrom(CommandMatch::All(), 1, Fault::Timeout());
  for (const Operation& Op : Operations()) {
    SCOPED_TRACE(Op.Name);
    // A nonzero starting value shows the operation restores the counter, not just resets it to 0.
    SetBusyCounter(3);  // another command of the boot in flight
    Outputs O;
    EXPECT_NE(Op.Call(O), EFI_SUCCESS);
    EXPECT_EQ(BusyCounter(), 3);
  }
}

}  // namespace

namespace {

// The library's start-up as a tool runs it first.
class StartUpTest : public ctltest::CtlAccessTest {
 protected:
  // Runs the library's initialisation with the simulated firmware image and system table.
  EFI_STATUS Start() { return InitializeIPMILib(Sim.Images().FirmwareImage(), Sim.SystemTable()); }
};

TEST_F(StartUpTest, FirstToolOfABootWithoutTransport) {
  EraseEnv();
  EraseVolatile();
  gStaticPartitionMask[1] = 0x40;
  // Set nonzero to show that start-up clears both masks.
  gDynamicPartitionMask[0] = 0x01;
  // A non-null value left behind, which start-up must replace with its own lookup.
  gKWTP = reinterpret_cast<KWTP_PROTOCOL*>(0x1234);  // left from an earlier image

  EXPECT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(gKWTP, nullptr);
  EXPECT_EQ(gStaticPartitionMask[1], 0);
  EXPECT_EQ(gDynamicPartitionMask[0], 0);
  EXPECT_EQ(Out(), Crlf("gKWTP not found, Status value (1) = 0xE\n"
                        "\nGetting PROVISIONING_ENV_VOLATILE_VAR failed E\n"));
  EXPECT_EQ(Err(), Crlf("\nGetting PROVISIONING_ENV_VAR failed E"));
  // With both variables erased, start-up creates them again: the provisioning one 396 bytes long
  // and the volatile one 40 zero bytes.
  EXPECT_EQ(EnvBytes().size(), 396u);
  EXPECT_EQ(VolatileBytes(), std::vector<UINT8>(40, 0));

  // The tool then runs its flow on the fixed replies.
  ClearConsole();
  CHAR8 Label[6];
  CHAR8 State = '?';
  EXPECT_EQ(GetPartitionInfo(TOLVA_STATIC_PARTITION, 0, Label, &State), EFI_SUCCESS);
  // The no-transport fixed reply for static partition 0 is state '1', printed silently.
  EXPECT_EQ(State, '1');
  EXPECT_EQ(Out(), "");
}

TEST_F(StartUpTest, LaterToolWithTransport) {
  StartController();
  // Cleared so that start-up has to find the controller's transport itself.
  gKWTP = nullptr;
  SetBusyCounter(2);  // an earlier tool of the boot ended inside a command
  auto Env = EnvBytes();
  auto Volatile = VolatileBytes();

  EXPECT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(gKWTP, Controller->Protocol());
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(Err(), "");
  EXPECT_EQ(EnvBytes(), Env);
  EXPECT_EQ(VolatileBytes(), Volatile);
  // A counter already raised by an earlier tool is kept as found, and neither variable is
  // rewritten.
  EXPECT_EQ(BusyCounter(), 2);
}

// Variables that cannot be written are reported; the tool goes on.
TEST_F(StartUpTest, VariablesThatCannotBeWritten) {
  EraseEnv();
  EraseVolatile();
  // No room for new variables: both creations fail with 9 (EFI_OUT_OF_RESOURCES), yet start-up
  // still returns EFI_SUCCESS.
  Sim.Variables().SetCapacity(0, 0, sim::VariableStore::kDefaultMaxVariableBytes);
  EXPECT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(Out(), Crlf("gKWTP not found, Status value (1) = 0xE\n"
                        "\nSetting PROVISIONING_ENV_VAR failed 9 \n"
                        "\nError in initialization of Provisioning Environment Variable\n"
                        "\nGetting PROVISIONING_ENV_VOLATILE_VAR failed E\n"
                        "\nSetting PROVISIONING_ENV_VOLATILE_VAR failed 9"
                        "\nError in initialization of Provisioning Environment Volatile "
                        "Variable\n"));
  EXPECT_EQ(Err(), Crlf("\nGetting PROVISIONING_ENV_VAR failed E"
                        "\nSetting PROVISIONING_ENV_VAR failed 9"));
  // Without the volatile record every command fails at SetBusy.
  ClearConsole();
  UINT8 Major = 0;
  UINT8 Minor = 0;
  // The volatile variable was never created, so SetBusy fails with EFI_NOT_FOUND before anything
  // is sent.
  EXPECT_EQ(GetPylonVersion(&Major, &Minor), EFI_NOT_FOUND);
  EXPECT_EQ(Out(), Crlf("Getting PROVISIONING_ENV_VOLATILE_VAR failed E\n"
                        "SetBusy failed, Status = 0xE\n"));
}

}  // namespace
