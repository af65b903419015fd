// The simulated management controller through KWTP_PROTOCOL: exact request
// and reply bytes, fault switches, partitions as real volumes, deferred
// completion in virtual time, the journal's answer files, sessions and bond.
#include "sim/devices/pylon.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/testing/machine_test.h"
#include "sim/volumes.h"
#include "support/pool.h"

namespace sim {
namespace {

using Bytes = std::vector<UINT8>;
// Nanoseconds per second on the virtual clock. gBS->Stall takes microseconds, so 3 * kSecond
// matches Stall(3'000'000).
constexpr UINT64 kSecond = 1'000'000'000ULL;

// Copies at most six characters and zero-fills the rest, so "THIRD" becomes five letters plus one
// zero byte.
Bytes Label6(const char* Text) {
  Bytes Out(6, 0);
  for (int I = 0; I < 6 && Text[I] != 0; ++I) Out[I] = UINT8(Text[I]);
  return Out;
}

// Joins the pieces in the order given.
Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes& P : Parts) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

// Partition requests as the controller access library builds them.
Bytes Attach(UINT8 S0, UINT8 S1, UINT8 D0, UINT8 D1) {
  // Sub-function 5. As the tests use it, byte 4 is the low byte of the static-partition mask and
  // byte 8 the low byte of the dynamic mask: Attach(0, 0x40, 0, 0) names static index 6 (TOL022),
  // 0x41 names indices 0 and 6, and Attach(0, 0, 0, 1) names dynamic index 0.
  return {5, 0, 0, S0, S1, 0, 0, D0, D1, 0, 0};
}
Bytes Detach(UINT8 S0, UINT8 S1, UINT8 D0, UINT8 D1) {
  // The same mask layout as Attach, with sub-function 6.
  return {6, 0, 0, S0, S1, 0, 0, D0, D1, 0, 0};
}
// Sub-function 10 asks for the state of the last operation of the given sub-function; the reply's
// third byte is 2 while it runs and 0 once it is done.
Bytes Status(UINT8 Sub) {
  return {10, 0, 0, Sub, 0, 0};
}
// Sub-function 4. The type is 0 for a static slot and 0x80 for a dynamic one, followed by the slot
// index.
Bytes Info(UINT8 Type, UINT8 Index) {
  return {4, 0, 0, Type, Index, 0, 0};
}
// Sub-function 7 with size field 32, label and type 0x40. The lifecycle test shows that this size
// gives a 1024 KiB partition.
Bytes CreateJrnlog() {
  return Cat({{7, 0, 0, 32, 0}, Label6("JRNLOG"), {0x40}});
}

// Returns the whole file as bytes, or an empty string when it cannot be read.
std::string ReadHostFile(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

// "<cannot open>" cannot equal any expected content, so a missing or unreadable file fails the
// comparison.
std::string Gunzip(const std::filesystem::path& Path) {
  gzFile File = gzopen(Path.string().c_str(), "rb");
  if (File == nullptr) return "<cannot open>";
  std::string Out;
  char Buffer[256];
  int N;
  while ((N = gzread(File, Buffer, sizeof Buffer)) > 0) Out.append(Buffer, N);
  gzclose(File);
  return Out;
}

class PylonTest : public SimMachineTest {
 protected:
  // Kwtp is reset first, so it stays null when the controller installs no transport and
  // LocateProtocol fails.
  void Start(PylonConfig Config = {}) {
    Controller = std::make_unique<Pylon>(Sim, std::move(Config));
    Kwtp = nullptr;
    gBS->LocateProtocol(&gKwtpProtocolGuid, nullptr, reinterpret_cast<VOID**>(&Kwtp));
  }
  // The controller goes before the base teardown, because it holds volumes and handles in Sim.
  void TearDown() override {
    Controller.reset();
    SimMachineTest::TearDown();
  }

  // One request; *Reply gets the bytes the transport stored.
  EFI_STATUS Send(UINT8 NetFn, UINT8 Command, Bytes Request, Bytes* Reply = nullptr,
                  UINT8 Room = 20) {
    // One guard byte beyond Room, set to 0xEE, catches any write past the room the caller allowed.
    Bytes Buffer(Room + 1, 0xEE);
    UINT8 Size = Room;
    EFI_STATUS Status = Kwtp->SendIpmiCommand(Kwtp, NetFn, 0, Command, Request.data(),
                                              UINT8(Request.size()), Buffer.data(), &Size);
    EXPECT_EQ(Buffer[Room], 0xEE) << "wrote past the room";
    // After the call, Size is the reply length the transport stored.
    if (Reply != nullptr) Reply->assign(Buffer.begin(), Buffer.begin() + Size);
    return Status;
  }
  EFI_STATUS Partition(Bytes Request, Bytes* Reply = nullptr) {
    return Send(ipmi::kNetFnOem, ipmi::kCmdPartition, std::move(Request), Reply);
  }
  EFI_STATUS Journal(Bytes Request, Bytes* Reply = nullptr) {
    // Journal replies get a room of 10 bytes.
    return Send(ipmi::kNetFnOem, ipmi::kCmdJournal, std::move(Request), Reply, 10);
  }
  UINT8 OperationStatus(UINT8 Sub) {
    Bytes Reply;
    EXPECT_EQ(Partition(Status(Sub), &Reply), EFI_SUCCESS);
    // 0xEE stands for a malformed reply, so it never matches a real state.
    return Reply.size() == 3 ? Reply[2] : 0xEE;
  }
  UINT8 InfoState(UINT8 Type, UINT8 Index) {
    Bytes Reply;
    EXPECT_EQ(Partition(Info(Type, Index), &Reply), EFI_SUCCESS);
    // An info reply is 11 bytes, and the low two bits of byte 10 hold the state. The tests read 1
    // as attached, 2 as detached, 3 as damaged and 0 as an empty slot.
    return Reply.size() == 11 ? UINT8(Reply[10] & 3) : 0xEE;
  }
  // Simple File System handles now: a poll, as firmware code counts them.
  UINTN FileSystems() {
    // LocateHandleBuffer fails when no handle carries the protocol, which counts as zero.
    UINTN Count = 0;
    EFI_HANDLE* Handles = nullptr;
    if (gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count,
                                &Handles) != EFI_SUCCESS) {
      return 0;
    }
    FreePool(Handles);
    return Count;
  }
  bool VolumePresent(const std::string& Label) {
    Volume* V = Sim.Volumes().Find(Label);
    return V != nullptr && V->Present();
  }
  // Creates JRNLOG, attaches it, stages Files on it through the volume and
  // detaches it again: what the library does before a journal command.
  Volume* StageOnJrnlog(const std::vector<std::pair<std::string, std::string>>& Files) {
    // Assumes no dynamic partition exists yet, so that JRNLOG lands at dynamic index 0, the slot
    // that Attach(0, 0, 0, 1) names. The files go through the host volume into the partition's
    // folder, and the detach is needed because journal commands refuse a partition the host holds.
    Bytes Reply;
    EXPECT_EQ(Partition(CreateJrnlog(), &Reply), EFI_SUCCESS);
    EXPECT_EQ(Partition(Attach(0, 0, 0, 1)), EFI_SUCCESS);
    Volume* V = Sim.Volumes().Find("JRNLOG");
    EXPECT_NE(V, nullptr);
    if (V == nullptr) return nullptr;
    for (const auto& [Name, Text] : Files) EXPECT_TRUE(V->WriteFile(Name, Text));
    EXPECT_EQ(Partition(Detach(0, 0, 0, 1)), EFI_SUCCESS);
    return V;
  }
  // Dereferences Find's result, so JRNLOG must exist when this is called.
  std::filesystem::path JrnlogFolder() { return Controller->Find("JRNLOG")->Folder; }

  std::unique_ptr<Pylon> Controller;
  KWTP_PROTOCOL* Kwtp = nullptr;
};

TEST_F(PylonTest, TransportInstalledOnlyWhenAsked) {
  Start();
  ASSERT_NE(Kwtp, nullptr);
  EXPECT_EQ(Kwtp->Revision, 0x00010000u);
  // The transport's handle also carries a device path.
  EXPECT_NE(Sim.Handles().Find(Controller->Handle(), gEfiDevicePathProtocolGuid), nullptr);

  // Destroying the controller uninstalls the transport.
  Controller.reset();
  VOID* Interface = nullptr;
  EXPECT_EQ(gBS->LocateProtocol(&gKwtpProtocolGuid, nullptr, &Interface), EFI_NOT_FOUND);

  // With Transport off there is no protocol and no handle.
  PylonConfig None;
  None.Transport = false;
  Start(None);
  EXPECT_EQ(Kwtp, nullptr);
  EXPECT_EQ(Controller->Handle(), nullptr);
}

// Each case is one request with its own room. The last log entry must echo the request, room,
// status and reply and must not be marked injected. Errors come back as EFI_DEVICE_ERROR with a
// one-byte completion code, or with no bytes when the room is 0.
TEST_F(PylonTest, RepliesByteForByte) {
  Start();
  struct Case {
    const char* Name;
    UINT8 NetFn;
    UINT8 Command;
    Bytes Request;
    UINT8 Room;
    EFI_STATUS Status;
    Bytes Reply;
  };
  // The info reply for static index 6 carries this six-byte label.
  const Bytes TOL022 = Label6("TOL022");
  const Case kCases[] = {
      {"version", 0x30, 0xBF, {1}, 4, EFI_SUCCESS, {1, 30, 0, 0}},
      {"version cut to the room", 0x30, 0xBF, {1}, 1, EFI_SUCCESS, {1}},
      {"system type",
       0x06,
       0x59,
       {0, 0xDD, 2, 0},
       12,
       EFI_SUCCESS,
       {0x11, 2, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0}},
      {"system info revision only", 0x06, 0x59, {0x80, 0xDD, 2, 0}, 12, EFI_SUCCESS, {0x11}},
      {"system info unknown parameter", 0x06, 0x59, {0, 0x01, 0, 0}, 12, EFI_DEVICE_ERROR, {0x80}},
      {"system info short", 0x06, 0x59, {0, 0xDD}, 12, EFI_DEVICE_ERROR, {0xC7}},
      {"bitmaps", 0x30, 0xA2, {3, 0, 0, 0, 0}, 20, EFI_SUCCESS, {0, 0, 0x00, 0x7F, 0, 0, 0, 0}},
      {"bitmaps echo the handle",
       0x30,
       0xA2,
       {3, 0x12, 0x34, 0, 0},
       20,
       EFI_SUCCESS,
       {0x12, 0x34, 0x00, 0x7F, 0, 0, 0, 0}},
      {"info TOL022", 0x30, 0xA2, Info(0, 6), 20, EFI_SUCCESS, Cat({{0, 0, 0, 6}, TOL022, {0x12}})},
      {"info empty static slot",
       0x30,
       0xA2,
       Info(0, 9),
       20,
       EFI_SUCCESS,
       {0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0}},
      {"info empty dynamic slot",
       0x30,
       0xA2,
       Info(0x80, 0),
       20,
       EFI_SUCCESS,
       {0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"info of an unknown type", 0x30, 0xA2, Info(0x40, 0), 20, EFI_DEVICE_ERROR, {0xCC}},
      {"info index 16", 0x30, 0xA2, Info(0, 16), 20, EFI_DEVICE_ERROR, {0xCC}},
      {"info short", 0x30, 0xA2, {4, 0, 0, 0}, 20, EFI_DEVICE_ERROR, {0xC7}},
      {"status never run", 0x30, 0xA2, Status(5), 20, EFI_SUCCESS, {0, 0, 0}},
      {"empty partition request", 0x30, 0xA2, {}, 20, EFI_DEVICE_ERROR, {0xC7}},
      {"unknown partition sub-function", 0x30, 0xA2, {99, 0, 0}, 20, EFI_DEVICE_ERROR, {0xCC}},
      {"attach names nothing", 0x30, 0xA2, Attach(0, 0, 0, 0), 20, EFI_DEVICE_ERROR, {0xCC}},
      {"attach names a missing partition",
       0x30,
       0xA2,
       Attach(0x01, 0, 0, 0),
       20,
       EFI_DEVICE_ERROR,
       {0xCC}},
      {"detach of a detached partition",
       0x30,
       0xA2,
       Detach(0, 0x40, 0, 0),
       20,
       EFI_SUCCESS,
       {0, 0, 0, 0}},
      {"create without a size",
       0x30,
       0xA2,
       Cat({{7, 0, 0, 0, 0}, Label6("JRNLOG"), {0x40}}),
       20,
       EFI_DEVICE_ERROR,
       {0xCC}},
      {"create of a static label",
       0x30,
       0xA2,
       Cat({{7, 0, 0, 32, 0}, Label6("TOL001"), {0x40}}),
       20,
       EFI_DEVICE_ERROR,
       {0xCC}},
      {"access type out of range",
       0x30,
       0xA2,
       {11, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 2, 0, 0},
       20,
       EFI_DEVICE_ERROR,
       {0xCC}},
      {"begin session", 0x30, 0xA2, {0, 0, 0xFF, 0, 0, 0}, 20, EFI_SUCCESS, {1, 1, 0, 0, 0}},
      {"keep-alive", 0x30, 0xA2, {2, 1, 1, 0, 0}, 20, EFI_SUCCESS, {1, 1, 0, 0}},
      {"end session", 0x30, 0xA2, {1, 1, 1, 0, 0}, 20, EFI_SUCCESS, {1, 1, 0, 0}},
      {"bond query", 0x30, 0xA9, {0}, 20, EFI_SUCCESS, {1}},
      {"bond validation out of range", 0x30, 0xA9, {1, 3}, 20, EFI_DEVICE_ERROR, {0xCC}},
      {"bond unknown sub-function", 0x30, 0xA9, {9}, 20, EFI_DEVICE_ERROR, {0xCC}},
      {"journal status", 0x30, 0xAA, {21, 0, 0}, 10, EFI_SUCCESS, {0}},
      {"journal update without a partition",
       0x30,
       0xAA,
       {1, 0, 1, 0, 0},
       10,
       EFI_DEVICE_ERROR,
       {0xCC}},
      {"journal unknown sub-function", 0x30, 0xAA, {2, 0, 1, 0, 0}, 10, EFI_DEVICE_ERROR, {0xCC}},
      {"unknown OEM command", 0x30, 0x01, {}, 20, EFI_DEVICE_ERROR, {0xC1}},
      {"unknown network function", 0x2C, 0x01, {}, 20, EFI_DEVICE_ERROR, {0xC1}},
      {"error with no room", 0x30, 0x01, {}, 0, EFI_DEVICE_ERROR, {}},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    Bytes Reply;
    EXPECT_EQ(Send(C.NetFn, C.Command, C.Request, &Reply, C.Room), C.Status);
    EXPECT_EQ(Reply, C.Reply);
    // The last log entry is the exchange just sent.
    const Pylon::Exchange& E = Controller->Log().back();
    EXPECT_EQ(E.NetFn, C.NetFn);
    EXPECT_EQ(E.Command, C.Command);
    EXPECT_EQ(E.Request, C.Request);
    EXPECT_EQ(E.Room, C.Room);
    EXPECT_EQ(E.Status, C.Status);
    EXPECT_EQ(E.Response, C.Reply);
    EXPECT_FALSE(E.Injected);
  }
}

TEST_F(PylonTest, OtherLunsAreRefused) {
  Start();
  UINT8 Reply[4];
  UINT8 Size = sizeof Reply;
  UINT8 Request[] = {1};
  // A non-zero LUN is answered with a one-byte error code, whatever the command is.
  EXPECT_EQ(Kwtp->SendIpmiCommand(Kwtp, 0x30, 2, 0xBF, Request, 1, Reply, &Size), EFI_DEVICE_ERROR);
  EXPECT_EQ(Size, 1);
  EXPECT_EQ(Reply[0], 0xC1);
}

TEST_F(PylonTest, RefusesBadParameters) {
  Start();
  UINT8 Request[] = {1};
  UINT8 Reply[4];
  UINT8 Size = 4;
  // A null Size, a null reply buffer with room, or a null request with a non-zero length is
  // refused before anything is sent.
  EXPECT_EQ(Kwtp->SendIpmiCommand(Kwtp, 0x30, 0, 0xBF, Request, 1, Reply, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Kwtp->SendIpmiCommand(Kwtp, 0x30, 0, 0xBF, Request, 1, nullptr, &Size),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Kwtp->SendIpmiCommand(Kwtp, 0x30, 0, 0xBF, nullptr, 1, Reply, &Size),
            EFI_INVALID_PARAMETER);
  Size = 0;
  // Null buffers are accepted when both lengths are zero.
  EXPECT_EQ(Kwtp->SendIpmiCommand(Kwtp, 0x30, 0, 0xBF, nullptr, 0, nullptr, &Size), EFI_SUCCESS)
      << "no request bytes and no room is a valid exchange";
  EXPECT_EQ(Kwtp->GetBmcStatus(Kwtp, nullptr), EFI_INVALID_PARAMETER);
  KWTP_PROTOCOL Stranger = *Kwtp;  // a table the controller never installed
  Size = 4;
  // The copy has the same functions but another This, so both calls are refused.
  EXPECT_EQ(Stranger.SendIpmiCommand(&Stranger, 0x30, 0, 0xBF, Request, 1, Reply, &Size),
            EFI_INVALID_PARAMETER);
  UINT32 State;
  EXPECT_EQ(Stranger.GetBmcStatus(&Stranger, &State), EFI_INVALID_PARAMETER);
}

// Each case arms switches on a fresh controller, then sends version requests. Every entry of
// Expected is the outcome of one request, and only non-"S" outcomes may be marked injected.
TEST_F(PylonTest, FaultSwitches) {
  struct Case {
    const char* Name;
    std::function<void(Pylon&)> Arm;
    // One letter per version request: S success, T time-out, N not ready,
    // R no reply, A aborted, or the completion code as two hex digits.
    std::vector<std::string> Expected;
  };
  const Case kCases[] = {
      {"time-out for the next 2",
       [](Pylon& P) { P.FailNext(CommandMatch::Version(), 2, Fault::Timeout()); },
       {"T", "T", "S", "S"}},
      {"busy code 2 once",
       [](Pylon& P) { P.FailNext(CommandMatch::Version(), 1, Fault::CompletionCode(2)); },
       {"02", "S"}},
      {"node busy 0xC0 from the 2nd on",
       [](Pylon& P) { P.FailFrom(CommandMatch::Version(), 2, Fault::CompletionCode(0xC0)); },
       {"S", "C0", "C0", "C0"}},
      {"not ready",
       [](Pylon& P) { P.FailNext(CommandMatch::Version(), 1, Fault::NotReady()); },
       {"N", "S"}},
      {"no reply",
       [](Pylon& P) { P.FailNext(CommandMatch::All(), 2, Fault::NoReply()); },
       {"R", "R", "S"}},
      {"any status",
       [](Pylon& P) { P.FailFrom(CommandMatch::All(), 3, Fault::WithStatus(EFI_ABORTED)); },
       {"S", "S", "A", "A"}},
      {"another command does not count",
       [](Pylon& P) { P.FailNext(CommandMatch::Bond(), 1, Fault::Timeout()); },
       {"S", "S"}},
      {"first switch wins, both count",
       [](Pylon& P) {
         // Every matching switch uses up one of its count. The first request hits the Version
         // switch (T) and also takes one from All, so the second gets All's last N, and the third
         // succeeds.
         P.FailNext(CommandMatch::Version(), 1, Fault::Timeout());
         P.FailNext(CommandMatch::All(), 2, Fault::NotReady());
       },
       {"T", "N", "S"}},
      {"cleared",
       [](Pylon& P) {
         P.FailFrom(CommandMatch::All(), 1, Fault::Timeout());
         P.ClearFaults();
       },
       {"S"}},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    // A new controller per case, because switches and counts persist.
    Start();
    C.Arm(*Controller);
    for (const std::string& Want : C.Expected) {
      Bytes Reply;
      EFI_STATUS S = Send(0x30, 0xBF, {1}, &Reply, 4);
      // Maps status and reply to one code. An error reply of one byte becomes its completion code
      // as two upper-case hex digits, so 2 becomes "02" and 0xC0 becomes "C0".
      std::string Got = S == EFI_SUCCESS && Reply == Bytes{1, 30, 0, 0} ? "S"
                        : S == EFI_TIMEOUT && Reply.empty()             ? "T"
                        : S == EFI_NOT_READY && Reply.empty()           ? "N"
                        : S == EFI_DEVICE_ERROR && Reply.empty()        ? "R"
                        : S == EFI_ABORTED && Reply.empty()             ? "A"
                        : S == EFI_DEVICE_ERROR && Reply.size() == 1
                            ? (std::stringstream() << std::uppercase << std::hex
                                                   << (Reply[0] < 16 ? "0" : "") << int(Reply[0]))
                                  .str()
                            : "?";
      EXPECT_EQ(Got, Want);
      EXPECT_EQ(Controller->Log().back().Injected, Want != "S");
    }
    // Released here so that the next case's Start builds a fresh controller.
    Controller.reset();
  }
}

TEST_F(PylonTest, ASwitchForOneSubFunctionLeavesTheOthers) {
  Start();
  // The match is on partition sub-function 5 (attach) only, so the bitmap query passes through
  // without using up the switch.
  Controller->FailNext(CommandMatch::Partition(5), 1, Fault::Timeout());
  EXPECT_EQ(Partition({3, 0, 0, 0, 0}), EFI_SUCCESS);
  // The injected time-out stands in for the command, so nothing is attached until the retry.
  EXPECT_EQ(Partition(Attach(0, 0x40, 0, 0)), EFI_TIMEOUT);
  EXPECT_FALSE(VolumePresent("TOL022")) << "the injected answer replaced the command";
  EXPECT_EQ(Partition(Attach(0, 0x40, 0, 0)), EFI_SUCCESS);
  EXPECT_TRUE(VolumePresent("TOL022"));
}

TEST_F(PylonTest, AFaultCanStillCarryTheCommandOut) {
  Start();
  Fault LostReply = Fault::Timeout();
  // With Executes set, the command runs and only its reply is replaced by the fault.
  LostReply.Executes = true;
  Controller->FailNext(CommandMatch::Partition(5), 1, LostReply);
  EXPECT_EQ(Partition(Attach(0, 0x40, 0, 0)), EFI_TIMEOUT);
  EXPECT_TRUE(VolumePresent("TOL022")) << "the attach happened, only its reply was lost";
  EXPECT_EQ(InfoState(0, 6), 1);
}

TEST_F(PylonTest, BmcStatus) {
  PylonConfig Config;
  // With this set, the first status read after a transfer time-out reports state 2. The step after
  // it shows the state returning to 0.
  Config.IncompleteAfterTimeout = true;
  Start(Config);
  struct Step {
    const char* Name;
    std::function<void(Pylon&)> Before;
    EFI_STATUS Status;
    UINT32 State;  // the state read back (0xAAAA: untouched)
  };
  const Step kSteps[] = {
      {"normal", nullptr, EFI_SUCCESS, 0},
      {"set to 2", [](Pylon& P) { P.SetBmcState(2); }, EFI_SUCCESS, 2},
      {"failing once", [](Pylon& P) { P.FailBmcStatusNext(1, EFI_DEVICE_ERROR); }, EFI_DEVICE_ERROR,
       0xAAAA},
      {"back", [](Pylon& P) { P.SetBmcState(0); }, EFI_SUCCESS, 0},
      {"after a time-out",
       [this](Pylon& P) {
         P.FailNext(CommandMatch::All(), 1, Fault::Timeout());
         // The time-out happens just before the status read of this step.
         Send(0x30, 0xBF, {1});
       },
       EFI_SUCCESS, 2},
      {"once only", nullptr, EFI_SUCCESS, 0},
      {"failing from the 2nd on", [](Pylon& P) { P.FailBmcStatusFrom(2, EFI_NOT_READY); },
       EFI_SUCCESS, 0},
      {"2nd", nullptr, EFI_NOT_READY, 0xAAAA},
      {"3rd", nullptr, EFI_NOT_READY, 0xAAAA},
  };
  for (const Step& S : kSteps) {
    SCOPED_TRACE(S.Name);
    if (S.Before) S.Before(*Controller);
    // The sentinel shows whether a failing call left the output untouched.
    UINT32 State = 0xAAAA;
    EXPECT_EQ(Kwtp->GetBmcStatus(Kwtp, &State), S.Status);
    EXPECT_EQ(State, S.State);
    // Status reads are logged as exchanges, flagged StatusCall.
    EXPECT_TRUE(Controller->Log().back().StatusCall);
  }
}

TEST_F(PylonTest, AttachAddsTheVolumeAndDetachRemovesIt) {
  Start();
  UINTN Before = FileSystems();
  EXPECT_FALSE(VolumePresent("TOL022"));
  Bytes Reply;
  // Attach adds one Simple File System handle. The volume's host folder is the partition's folder,
  // and the info query logs a note that names the label.
  ASSERT_EQ(Partition(Attach(0, 0x40, 0, 0), &Reply), EFI_SUCCESS);
  EXPECT_EQ(Reply, (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(FileSystems(), Before + 1);
  ASSERT_TRUE(VolumePresent("TOL022"));
  EXPECT_EQ(Sim.Volumes().Find("TOL022")->HostFolder(), Controller->Find("TOL022")->Folder);
  EXPECT_EQ(InfoState(0, 6), 1);
  EXPECT_EQ(Controller->Log().back().Note, "info TOL022");

  // What the host writes is on the partition's storage after a detach.
  ASSERT_TRUE(Sim.Volumes().Find("TOL022")->WriteFile("a.txt", "kept"));
  ASSERT_EQ(Partition(Detach(0, 0x40, 0, 0)), EFI_SUCCESS);
  EXPECT_EQ(FileSystems(), Before);
  EXPECT_EQ(Sim.Volumes().Find("TOL022"), nullptr);
  EXPECT_EQ(InfoState(0, 6), 2);
  EXPECT_EQ(ReadHostFile(Controller->Find("TOL022")->Folder / "a.txt"), "kept");

  // Two at once, then both away.
  ASSERT_EQ(Partition(Attach(0, 0x41, 0, 0)), EFI_SUCCESS);
  EXPECT_TRUE(VolumePresent("TOL001"));
  EXPECT_TRUE(VolumePresent("TOL022"));
  ASSERT_EQ(Partition(Detach(0, 0x41, 0, 0)), EFI_SUCCESS);
  EXPECT_EQ(FileSystems(), Before);
}

// Attach sets the controller's state at once, while the host's view depends on When. AfterPolls
// with Polls 2 lets two handle counts see nothing and the third see the volume; the other modes
// stay hidden for three counts until their nudge.
TEST_F(PylonTest, AttachedVolumesAppearAsConfigured) {
  struct Case {
    const char* Name;
    Appearance When;
    UINT32 Polls;
    std::function<void()> Nudge;  // what makes it appear
    UINTN CountsBefore;           // polls that still see nothing
  };
  const Case kCases[] = {
      {"after polls", Appearance::AfterPolls, 2, nullptr, 2},
      {"after a USB reconnect", Appearance::AfterUsbReconnect, 0,
       [this] { Sim.Volumes().NoteUsbReconnect(); }, 3},
      {"after connect -r", Appearance::AfterConnectAll, 0,
       [this] { Sim.Volumes().NoteConnectAll(); }, 3},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    PylonConfig Config;
    Config.When = C.When;
    Config.Polls = C.Polls;
    Start(Config);
    UINTN Before = FileSystems();
    ASSERT_EQ(Partition(Attach(0, 0x40, 0, 0)), EFI_SUCCESS);
    EXPECT_EQ(InfoState(0, 6), 1) << "the controller has attached it; the host has not seen it";
    // Each FileSystems call is itself one poll.
    for (UINTN I = 0; I < C.CountsBefore; ++I) EXPECT_EQ(FileSystems(), Before) << "poll " << I;
    if (C.Nudge) C.Nudge();
    EXPECT_EQ(FileSystems(), Before + 1);
    ASSERT_EQ(Partition(Detach(0, 0x40, 0, 0)), EFI_SUCCESS);
    Controller.reset();
  }
}

// A volume detached before its reconnect must not show up when the reconnect comes later.
TEST_F(PylonTest, DetachBeforeTheVolumeAppearedWithdrawsIt) {
  PylonConfig Config;
  Config.When = Appearance::AfterUsbReconnect;
  Start(Config);
  ASSERT_EQ(Partition(Attach(0, 0x40, 0, 0)), EFI_SUCCESS);
  ASSERT_EQ(Partition(Detach(0, 0x40, 0, 0)), EFI_SUCCESS);
  UINTN Before = FileSystems();
  Sim.Volumes().NoteUsbReconnect();
  EXPECT_EQ(FileSystems(), Before);
}

TEST_F(PylonTest, DamagedPartitionIsReportedAndNotAttached) {
  Start();
  // A damaged partition reports state 3, and an attach of it (mask 0x10, index 4) is refused with
  // a one-byte code and creates no volume.
  ASSERT_TRUE(Controller->SetState("TOL005", PartitionState::Damaged));
  EXPECT_EQ(InfoState(0, 4), 3);
  Bytes Reply;
  EXPECT_EQ(Partition(Attach(0, 0x10, 0, 0), &Reply), EFI_DEVICE_ERROR);
  EXPECT_EQ(Reply, Bytes{0xD5});
  EXPECT_FALSE(VolumePresent("TOL005"));
}

// The static bitmap is high byte then low byte at reply bytes 2-3. The default is 0x00, 0x7F
// (indices 0-6); TOL003 absent clears bit 2 (0x7B), and index 9 sets bit 1 of the high byte
// (0x02).
TEST_F(PylonTest, PartitionsFromTheDescription) {
  std::filesystem::path Folder =
      std::filesystem::temp_directory_path() / ("pylon-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(Folder);
  { std::ofstream(Folder / "readme.txt") << "firmware"; }
  // TOL001 exists before the controller starts. The controller takes it as the attached partition
  // and, on reset, leaves it where it found it.
  ASSERT_NE(Sim.Volumes().AddVolume(VolumeSpec::RamDiskSpec("TOL001")), nullptr);

  PylonConfig Config;
  PartitionSpec Attached;
  Attached.Label = "TOL021";
  Attached.Index = 5;
  Attached.State = PartitionState::Attached;
  Attached.HostFolder = Folder;
  PartitionSpec Gone;
  Gone.Label = "TOL003";
  Gone.State = PartitionState::Absent;
  PartitionSpec Extra;
  Extra.Label = "EXTRA1";
  Extra.Index = 9;
  Config.Partitions.push_back(Attached);
  Config.Partitions.push_back(Gone);
  Config.Partitions.push_back(Extra);
  Start(Config);
  // The description raised no findings.
  EXPECT_TRUE(Controller->Findings().empty());

  Bytes Reply;
  ASSERT_EQ(Partition({3, 0, 0, 0, 0}, &Reply), EFI_SUCCESS);
  EXPECT_EQ(Reply, (Bytes{0, 0, 0x02, 0x7B, 0, 0, 0, 0})) << "TOL003 gone, index 9 added";
  EXPECT_EQ(InfoState(0, 0), 1) << "the existing TOL001 volume is the attached partition";
  EXPECT_EQ(InfoState(0, 5), 1);
  std::string Text;
  ASSERT_TRUE(VolumePresent("TOL021"));
  EXPECT_TRUE(Sim.Volumes().Find("TOL021")->ReadFile("readme.txt", &Text));
  EXPECT_EQ(Text, "firmware");

  Controller.reset();
  EXPECT_FALSE(VolumePresent("TOL021")) << "the controller takes away the volumes it added";
  EXPECT_TRUE(VolumePresent("TOL001")) << "and leaves the one it found";
  // The temporary folder is removed after the controller has let go of it.
  std::filesystem::remove_all(Folder);
}

TEST_F(PylonTest, AccessTypeEnumeratesTheVolumeAgain) {
  PylonConfig Config;
  for (PartitionSpec& S : Config.Partitions) {
    // Access 0 attaches TOL022 read-only.
    if (S.Label == "TOL022") S.Access = 0;
  }
  Start(Config);
  ASSERT_EQ(Partition(Attach(0, 0x40, 0, 0)), EFI_SUCCESS);
  ASSERT_TRUE(VolumePresent("TOL022"));
  EXPECT_TRUE(Sim.Volumes().Find("TOL022")->ReadOnly());
  Bytes Reply;
  // Sub-function 11 uses the same mask bytes as attach and takes the access type at byte 11. Value
  // 1 enumerates the volume again as writable, while 2 is out of range.
  ASSERT_EQ(Partition({11, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 1, 0, 0}, &Reply), EFI_SUCCESS);
  EXPECT_EQ(Reply, (Bytes{0, 0, 0, 0}));
  ASSERT_TRUE(VolumePresent("TOL022"));
  EXPECT_FALSE(Sim.Volumes().Find("TOL022")->ReadOnly());
  ASSERT_EQ(Partition(Info(0, 6), &Reply), EFI_SUCCESS);
  // Byte 10 now reads 0x11, with state 1 in its low two bits.
  EXPECT_EQ(Reply[10], 0x11);
}

// A Deferral gives the duration, the immediate answer (time-out when not given), an optional
// completion code and whether it fails at the end. While the attach runs, its status is 2, the
// slot reads detached, a detach gets EFI_NOT_READY and queries are served. Exactly 3 s after the
// start it finishes with status 0, or with 1 and no volume when it fails.
TEST_F(PylonTest, DeferredOperationsCompleteInVirtualTime) {
  struct Case {
    const char* Name;
    Deferral D;
    EFI_STATUS Answer;
    Bytes AnswerBytes;
    bool Appears;
    UINT8 FinalState;
  };
  const Case kCases[] = {
      {"time-out, then done", {3 * kSecond}, EFI_TIMEOUT, {}, true, 0},
      {"accepted at once", {3 * kSecond, EFI_SUCCESS}, EFI_SUCCESS, {0, 0, 0, 0}, true, 0},
      {"busy code while running",
       {3 * kSecond, EFI_DEVICE_ERROR, 2},
       EFI_DEVICE_ERROR,
       {2},
       true,
       0},
      {"fails at the end", {3 * kSecond, EFI_TIMEOUT, 0, true}, EFI_TIMEOUT, {}, false, 1},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    Start();
    Controller->SetDeferral(Operation::Attach, C.D);
    UINT64 T0 = Sim.Clock().Now();
    Bytes Reply;
    EXPECT_EQ(Partition(Attach(0, 0x40, 0, 0), &Reply), C.Answer);
    EXPECT_EQ(Reply, C.AnswerBytes);
    EXPECT_EQ(OperationStatus(5), 2);
    EXPECT_EQ(InfoState(0, 6), 2);
    EXPECT_EQ(Partition(Detach(0, 0x40, 0, 0)), EFI_NOT_READY) << "busy";
    EXPECT_EQ(Partition({3, 0, 0, 0, 0}), EFI_SUCCESS) << "queries are served meanwhile";
    // One microsecond short of completion.
    gBS->Stall(2'999'999);
    EXPECT_EQ(OperationStatus(5), 2);
    EXPECT_FALSE(VolumePresent("TOL022"));
    gBS->Stall(1);
    // The finishing microsecond brings the clock to exactly 3 s after T0.
    EXPECT_EQ(Sim.Clock().Now() - T0, 3 * kSecond);
    EXPECT_EQ(OperationStatus(5), C.FinalState);
    EXPECT_EQ(VolumePresent("TOL022"), C.Appears);
    EXPECT_EQ(InfoState(0, 6), C.Appears ? 1 : 2);
    // Released so that each case starts with no deferral.
    Controller.reset();
  }
}

TEST_F(PylonTest, WaitingForTheVolumeReachesTheDeferredAttach) {
  // A library-style wait: poll the handle count with one-second stalls.
  Start();
  // Takes 5.5 s. The loop stalls 1 s per poll: after 5 stalls the clock is at 5 s and the volume
  // is still missing; the 6th stall reaches 6 s, so Polls ends at 6.
  Controller->SetDeferral(Operation::Attach, {5 * kSecond + 500'000'000});
  UINTN Before = FileSystems();
  ASSERT_EQ(Partition(Attach(0, 0x40, 0, 0)), EFI_TIMEOUT);
  int Polls = 0;
  while (FileSystems() == Before && Polls < 30) {
    gBS->Stall(1'000'000);
    ++Polls;
  }
  EXPECT_EQ(Polls, 6);
}

// Dynamic capacity is 2048 KiB. JRNLOG takes 1024 and SECOND takes the rest, so THIRD is refused
// even at size 1. Delete (sub-function 8) carries the dynamic mask at bytes 7-8.
TEST_F(PylonTest, DynamicPartitionLifecycle) {
  PylonConfig Config;
  Config.DynamicCapacityKiB = 2048;
  Start(Config);
  Bytes Reply;
  ASSERT_EQ(Partition(CreateJrnlog(), &Reply), EFI_SUCCESS);
  EXPECT_EQ(Reply, (Bytes{0, 0, 0, 0})) << "index 0";
  ASSERT_EQ(Partition({3, 0, 0, 0, 0}, &Reply), EFI_SUCCESS);
  // The dynamic bitmap at bytes 6-7 shows only index 0 in use.
  EXPECT_EQ(Reply, (Bytes{0, 0, 0x00, 0x7F, 0, 0, 0x00, 0x01}));
  ASSERT_EQ(Partition(Info(0x80, 0), &Reply), EFI_SUCCESS);
  EXPECT_EQ(Reply, Cat({{0, 0, 0x80, 0}, Label6("JRNLOG"), {0x12}}));
  EXPECT_EQ(Controller->Find("JRNLOG")->Spec.SizeKiB, 1024u);
  EXPECT_EQ(Controller->Find("JRNLOG")->Spec.Type, 0x40);

  EXPECT_EQ(Partition(CreateJrnlog(), &Reply), EFI_DEVICE_ERROR);
  EXPECT_EQ(Reply, Bytes{0xCC}) << "the label exists";
  ASSERT_EQ(Partition(Cat({{7, 0, 0, 32, 0}, Label6("SECOND"), {0x40}}), &Reply), EFI_SUCCESS);
  // SECOND gets the next free dynamic index, 1.
  EXPECT_EQ(Reply, (Bytes{0, 0, 1, 0}));
  EXPECT_EQ(Partition(Cat({{7, 0, 0, 1, 0}, Label6("THIRD"), {0x40}}), &Reply), EFI_DEVICE_ERROR);
  EXPECT_EQ(Reply, Bytes{0xC4}) << "no room left";

  ASSERT_EQ(Partition(Attach(0, 0, 0, 1)), EFI_SUCCESS);
  ASSERT_TRUE(VolumePresent("JRNLOG"));
  // 1024 KiB is 1024 * 1024 bytes.
  EXPECT_EQ(Sim.Volumes().Find("JRNLOG")->VolumeSize(), 1024u * 1024u);
  EXPECT_EQ(Partition({8, 0, 0, 0, 0, 0, 0, 0, 1}, &Reply), EFI_DEVICE_ERROR);
  EXPECT_EQ(Reply, Bytes{0xD5}) << "attached partitions are not deleted";
  ASSERT_EQ(Partition(Detach(0, 0, 0, 1)), EFI_SUCCESS);
  // The folder is taken before the delete, because Find no longer finds JRNLOG afterwards.
  std::filesystem::path Folder = JrnlogFolder();
  // After the detach the delete succeeds, removes the folder and empties the slot, so its state
  // reads 0.
  ASSERT_EQ(Partition({8, 0, 0, 0, 0, 0, 0, 0, 1}), EFI_SUCCESS);
  EXPECT_FALSE(Controller->Find("JRNLOG").has_value());
  EXPECT_FALSE(std::filesystem::exists(Folder));
  ASSERT_EQ(Partition(Info(0x80, 0), &Reply), EFI_SUCCESS);
  EXPECT_EQ(Reply[10], 0);
}

TEST_F(PylonTest, DeferredCreateReportsRunningThenDone) {
  Start();
  // With no code given, the immediate EFI_DEVICE_ERROR carries no reply bytes. The partition
  // exists only once the 2 s have passed, and then it is detached (state 2).
  Controller->SetDeferral(Operation::Create, {2 * kSecond, EFI_DEVICE_ERROR});
  Bytes Reply;
  EXPECT_EQ(Partition(CreateJrnlog(), &Reply), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Reply.empty());
  EXPECT_EQ(OperationStatus(7), 2);
  EXPECT_FALSE(Controller->Find("JRNLOG").has_value());
  gBS->Stall(2'000'000);
  EXPECT_EQ(OperationStatus(7), 0);
  EXPECT_EQ(InfoState(0x80, 0), 2);
}

// Each answer form writes its own files into the JRNLOG folder: gzip writes output.xml.gz, the
// factory-inventory form an empty output.xml beside FactInv.xml, and None nothing. The staged
// stale output.xml.gz must be gone in every form.
TEST_F(PylonTest, JournalAnswersInEachForm) {
  const std::string Query = "<JRNQueries><JRNQuery>/RVMInventory</JRNQuery></JRNQueries>";
  const std::string Doc = "<RVMInventory><Device componentID=\"159\"/></RVMInventory>";
  struct Case {
    const char* Name;
    AnswerForm Form;
    std::vector<std::pair<std::string, std::string>> Files;  // name, content ("gz:" decompressed)
  };
  const Case kCases[] = {
      {"plain", AnswerForm::Plain, {{"output.xml", Doc}}},
      {"gzip", AnswerForm::Gzip, {{"output.xml.gz", "gz:" + Doc}}},
      {"empty with the factory inventory",
       AnswerForm::EmptyWithFactInv,
       {{"output.xml", ""}, {"FactInv.xml", Doc}}},
      {"no answer", AnswerForm::None, {}},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    Start();
    Controller->SetQueryAnswer({C.Form, Doc});
    // A stale answer of an earlier exchange is replaced.
    StageOnJrnlog({{"input.xml", Query}, {"output.xml.gz", "stale"}});
    Bytes Reply;
    // A query (sub-function 11) succeeds with no reply bytes and records the sub-function and the
    // input document.
    ASSERT_EQ(Journal({11, 0, 1, 0, 0}, &Reply), EFI_SUCCESS);
    EXPECT_TRUE(Reply.empty());
    ASSERT_EQ(Controller->JournalRequests().size(), 1u);
    EXPECT_EQ(Controller->JournalRequests()[0].Sub, 11);
    EXPECT_EQ(Controller->JournalRequests()[0].Document, Query);

    std::vector<std::pair<std::string, std::string>> Found;
    // Every file but input.xml. Gzip files are decompressed and marked "gz:", then both lists are
    // sorted, because directory order is not fixed.
    for (const auto& Entry : std::filesystem::directory_iterator(JrnlogFolder())) {
      std::string Name = Entry.path().filename().string();
      if (Name == "input.xml") continue;
      Found.emplace_back(Name, Name.size() > 3 && Name.substr(Name.size() - 3) == ".gz"
                                   ? "gz:" + Gunzip(Entry.path())
                                   : ReadHostFile(Entry.path()));
    }
    std::sort(Found.begin(), Found.end());
    auto Want = C.Files;
    std::sort(Want.begin(), Want.end());
    EXPECT_EQ(Found, Want);

    // The host sees the answer once it attaches the partition again.
    ASSERT_EQ(Partition(Attach(0, 0, 0, 1)), EFI_SUCCESS);
    std::string Text;
    // The volume finds output.xml under the upper-case name, so only the forms that write
    // output.xml can be read.
    EXPECT_EQ(Sim.Volumes().Find("JRNLOG")->ReadFile("OUTPUT.XML", &Text),
              C.Form == AnswerForm::Plain || C.Form == AnswerForm::EmptyWithFactInv);
    ASSERT_EQ(Partition(Detach(0, 0, 0, 1)), EFI_SUCCESS);
    Controller.reset();
  }
}

TEST_F(PylonTest, JournalCommandsNeedTheDetachedPartitionAndTheRequest) {
  Start();
  Bytes Reply;
  ASSERT_EQ(Partition(CreateJrnlog()), EFI_SUCCESS);
  // The partition is detached but holds no input.xml.
  EXPECT_EQ(Journal({1, 0, 1, 0, 0}, &Reply), EFI_DEVICE_ERROR);
  EXPECT_EQ(Reply, Bytes{0xCB}) << "no input.xml";
  // A link is no file of the partition: the host file behind it stays unread.
  std::filesystem::path Host =
      JrnlogFolder().parent_path() / ("pylon-test-host-" + std::to_string(getpid()) + ".xml");
  std::ofstream(Host) << "<Host/>";
  // A link named input.xml that points outside the folder is refused just like a missing file.
  std::filesystem::create_symlink(Host, JrnlogFolder() / "input.xml");
  EXPECT_EQ(Journal({1, 0, 1, 0, 0}, &Reply), EFI_DEVICE_ERROR);
  EXPECT_EQ(Reply, Bytes{0xCB}) << "a link to input.xml";
  std::filesystem::remove(JrnlogFolder() / "input.xml");
  std::filesystem::remove(Host);
  // Mask 2 names dynamic index 1, where no partition was created.
  EXPECT_EQ(Journal({1, 0, 2, 0, 0}, &Reply), EFI_DEVICE_ERROR);
  EXPECT_EQ(Reply, Bytes{0xCC}) << "mask names no partition";
  ASSERT_EQ(Partition(Attach(0, 0, 0, 1)), EFI_SUCCESS);
  // The request file's name is matched regardless of case, but the journal command is refused
  // while the host holds the partition.
  ASSERT_TRUE(Sim.Volumes().Find("JRNLOG")->WriteFile("Input.XML", "<Records/>"));
  EXPECT_EQ(Journal({1, 0, 1, 0, 0}, &Reply), EFI_DEVICE_ERROR);
  EXPECT_EQ(Reply, Bytes{0xD5}) << "the host holds the partition";
  ASSERT_EQ(Partition(Detach(0, 0, 0, 1)), EFI_SUCCESS);
  EXPECT_EQ(Journal({1, 0, 1, 0, 0}, &Reply), EFI_SUCCESS);
  ASSERT_EQ(Controller->JournalRequests().size(), 1u);
  EXPECT_EQ(Controller->JournalRequests()[0].Document, "<Records/>");
  // The controller leaves the request file in place and writes no answer for an update.
  EXPECT_TRUE(std::filesystem::exists(JrnlogFolder() / "Input.XML")) << "the request stays";
  EXPECT_FALSE(std::filesystem::exists(JrnlogFolder() / "output.xml")) << "an update has no answer";
}

TEST_F(PylonTest, DependencyCheckReadsThePackageAndAnswersPlain) {
  Start();
  const std::string Answer = "<versionCompatibilities><Status>1</Status></versionCompatibilities>";
  Controller->SetDependencyAnswer({AnswerForm::Plain, Answer});
  // The dependency check (sub-function 14) reads package.xml, not input.xml, and answers in the
  // plain form.
  StageOnJrnlog({{"package.xml", "<SoftwareComponent/>"}});
  ASSERT_EQ(Journal({14, 0, 1, 0, 0}), EFI_SUCCESS);
  EXPECT_EQ(Controller->JournalRequests().back().Document, "<SoftwareComponent/>");
  EXPECT_EQ(ReadHostFile(JrnlogFolder() / "output.xml"), Answer);
}

TEST_F(PylonTest, QueryResponderSeesTheRequest) {
  Start();
  // The responder gets the text of input.xml and builds the answer from it.
  Controller->SetQueryResponder([](const std::string& Request) {
    return JournalAnswer{AnswerForm::Plain, "<answer>" + Request + "</answer>"};
  });
  StageOnJrnlog({{"input.xml", "q"}});
  ASSERT_EQ(Journal({11, 0, 1, 0, 0}), EFI_SUCCESS);
  EXPECT_EQ(ReadHostFile(JrnlogFolder() / "output.xml"), "<answer>q</answer>");
}

TEST_F(PylonTest, JournalResultsAndDeferredJournal) {
  Start();
  StageOnJrnlog({{"input.xml", "<Records/>"}});
  Bytes Reply;
  // The result code makes update requests fail with 0xCC, and the status query then repeats that
  // code.
  Controller->SetJournalResult(1, 0xCC);
  EXPECT_EQ(Journal({1, 0, 1, 0, 0}, &Reply), EFI_DEVICE_ERROR);
  EXPECT_EQ(Reply, Bytes{0xCC});
  EXPECT_EQ(Journal({21, 0, 0}, &Reply), EFI_DEVICE_ERROR);
  EXPECT_EQ(Reply, Bytes{0xCC}) << "the status reports the failed command";

  Controller->SetJournalResult(1, 0);
  // A deferred update answers with a time-out. While it runs, the status query and a second
  // journal command get 0xC0, and an attach of the partition gets EFI_NOT_READY. After 3 s the
  // status is 0.
  Controller->SetDeferral(Operation::JournalUpdate, {3 * kSecond});
  EXPECT_EQ(Journal({1, 0, 1, 0, 0}, &Reply), EFI_TIMEOUT);
  EXPECT_TRUE(Reply.empty());
  EXPECT_EQ(Journal({21, 0, 0}, &Reply), EFI_DEVICE_ERROR);
  EXPECT_EQ(Reply, Bytes{0xC0}) << "still running";
  EXPECT_EQ(Journal({1, 0, 1, 0, 0}, &Reply), EFI_DEVICE_ERROR);
  EXPECT_EQ(Reply, Bytes{0xC0}) << "one journal command at a time";
  EXPECT_EQ(Partition(Attach(0, 0, 0, 1)), EFI_NOT_READY) << "the controller holds the partition";
  gBS->Stall(3'000'000);
  EXPECT_EQ(Journal({21, 0, 0}, &Reply), EFI_SUCCESS);
  EXPECT_EQ(Reply, Bytes{0});

  // A deferral that fails at the end leaves the status reporting 0xFF.
  Controller->SetDeferral(Operation::JournalUpdate, {2 * kSecond, EFI_TIMEOUT, 0, true});
  EXPECT_EQ(Journal({1, 0, 1, 0, 0}), EFI_TIMEOUT);
  gBS->Stall(2'000'000);
  EXPECT_EQ(Journal({21, 0, 0}, &Reply), EFI_DEVICE_ERROR);
  EXPECT_EQ(Reply, Bytes{0xFF});
}

// The status tells the outcome of the last journal command: a command the
// controller refused (itself, or by a fault switch's completion code) was
// not carried out, and the status fails with its code until one is.
TEST_F(PylonTest, TheJournalStatusReportsARefusalUntilACommandIsCarriedOut) {
  // The update is carried out while its reply is replaced with 0xC1, so the status afterwards
  // shows success.
  Fault CarriedOut = Fault::CompletionCode(0xC1);
  CarriedOut.Executes = true;
  struct Step {
    Bytes Request;
    EFI_STATUS Status;
    Bytes Reply;
  };
  const Bytes kUpdate = {1, 0, 1, 0, 0};
  const Bytes kQuery = {11, 0, 1, 0, 0};
  const Bytes kStatus = {21, 0, 0};
  struct Case {
    const char* Name;
    std::function<void(Pylon&)> Arm;
    std::vector<Step> Steps;
    size_t Updates;  // update requests the controller took
  };
  // The cases show that the status repeats a refusal's code until an update is carried out. A
  // successful query resets it, a lost request (time-out) is no refusal, and neither is a failed
  // status query.
  const Case kCases[] = {
      {"refused once by a switch",
       [](Pylon& P) { P.FailNext(CommandMatch::Journal(1), 1, Fault::CompletionCode(0xC1)); },
       {{kUpdate, EFI_DEVICE_ERROR, {0xC1}},
        {kStatus, EFI_DEVICE_ERROR, {0xC1}},
        {kStatus, EFI_DEVICE_ERROR, {0xC1}},
        {kUpdate, EFI_SUCCESS, {}},
        {kStatus, EFI_SUCCESS, {0}}},
       1},
      {"refused for good by a switch",
       [](Pylon& P) { P.FailFrom(CommandMatch::Journal(1), 1, Fault::CompletionCode(0xC1)); },
       {{kUpdate, EFI_DEVICE_ERROR, {0xC1}},
        {kQuery, EFI_SUCCESS, {}},
        {kStatus, EFI_SUCCESS, {0}},
        {kUpdate, EFI_DEVICE_ERROR, {0xC1}},
        {kStatus, EFI_DEVICE_ERROR, {0xC1}}},
       0},
      {"carried out, only the reply replaced",
       [&](Pylon& P) { P.FailNext(CommandMatch::Journal(1), 1, CarriedOut); },
       {{kUpdate, EFI_DEVICE_ERROR, {0xC1}}, {kStatus, EFI_SUCCESS, {0}}},
       1},
      {"refused by the controller itself",
       [](Pylon&) {},
       {{{1, 0, 2, 0, 0}, EFI_DEVICE_ERROR, {0xCC}}, {kStatus, EFI_DEVICE_ERROR, {0xCC}}},
       0},
      {"a lost request is no refusal",
       [](Pylon& P) { P.FailNext(CommandMatch::Journal(1), 1, Fault::Timeout()); },
       {{kUpdate, EFI_TIMEOUT, {}}, {kStatus, EFI_SUCCESS, {0}}},
       0},
      {"a failed status query is no refusal",
       [](Pylon& P) { P.FailNext(CommandMatch::Journal(21), 1, Fault::CompletionCode(0xC1)); },
       {{kStatus, EFI_DEVICE_ERROR, {0xC1}}, {kStatus, EFI_SUCCESS, {0}}},
       0},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    Start();
    // Each case starts from a staged JRNLOG with input.xml present.
    StageOnJrnlog({{"input.xml", "<Records/>"}});
    C.Arm(*Controller);
    for (size_t I = 0; I < C.Steps.size(); ++I) {
      SCOPED_TRACE("step " + std::to_string(I));
      Bytes Reply;
      EXPECT_EQ(Journal(C.Steps[I].Request, &Reply), C.Steps[I].Status);
      EXPECT_EQ(Reply, C.Steps[I].Reply);
    }
    size_t Updates = 0;
    // Only updates the controller took are recorded; refused and lost ones are not.
    for (const Pylon::JournalRequest& R : Controller->JournalRequests()) Updates += R.Sub == 1;
    EXPECT_EQ(Updates, C.Updates);
    Controller.reset();
  }
}

TEST_F(PylonTest, SessionsExpireWithoutKeepAlive) {
  Start();
  Bytes Reply;
  // Begin-session carries the time-out in seconds at byte 2. The reply holds the handle high byte
  // first at bytes 0-1, here 0x0101, and later requests carry it at bytes 1-2.
  ASSERT_EQ(Partition({0, 0, 10, 0, 0, 0}, &Reply), EFI_SUCCESS);
  EXPECT_EQ(Reply, (Bytes{1, 1, 0, 0, 0}));
  EXPECT_TRUE(Controller->SessionOpen());
  EXPECT_EQ(Controller->SessionTimeoutSeconds(), 10);
  // One keep-alive every 5 s stays inside the 10 s time-out, so the session survives 20 s.
  for (int I = 0; I < 4; ++I) {
    gBS->Stall(5'000'000);
    ASSERT_EQ(Partition({2, 1, 1, 0, 0}), EFI_SUCCESS);
  }
  EXPECT_TRUE(Controller->SessionOpen());
  EXPECT_EQ(Controller->KeepAlives(), 4u);
  // 10 s plus 1 µs after the last keep-alive is past the time-out.
  gBS->Stall(10'000'001);
  EXPECT_FALSE(Controller->SessionOpen());
  // Without strict handles, even the expired session's handle is accepted.
  ASSERT_EQ(Partition({3, 1, 1, 0, 0}), EFI_SUCCESS) << "any handle is accepted by default";
  EXPECT_EQ(Controller->ExpiredSessions(), 1u);

  // A time-out of 0 gives a session that never expires, and its handle is the next one, 0x0102.
  ASSERT_EQ(Partition({0, 0, 0, 0, 0, 0}, &Reply), EFI_SUCCESS);
  EXPECT_EQ(Reply, (Bytes{1, 2, 0, 0, 0})) << "a new handle";
  gBS->Stall(100'000'000);
  EXPECT_TRUE(Controller->SessionOpen()) << "time-out 0 never expires";
  ASSERT_EQ(Partition({1, 1, 2, 0, 0}), EFI_SUCCESS);
  EXPECT_FALSE(Controller->SessionOpen());
}

// With strict handles, a request is accepted only with the open session's handle. Before any
// session there is none, so a query is refused.
TEST_F(PylonTest, StrictHandlesRefuseOtherSessions) {
  PylonConfig Config;
  Config.StrictSessionHandle = true;
  Config.FirstSessionHandle = 0x1234;
  Start(Config);
  Bytes Reply;
  EXPECT_EQ(Partition({3, 0, 0, 0, 0}, &Reply), EFI_DEVICE_ERROR);
  EXPECT_EQ(Reply, Bytes{0xCC});
  ASSERT_EQ(Partition({0, 0, 0, 0, 0, 0}, &Reply), EFI_SUCCESS);
  EXPECT_EQ(Reply, (Bytes{0x12, 0x34, 0, 0, 0}));
  EXPECT_EQ(Partition({3, 0x12, 0x34, 0, 0}), EFI_SUCCESS);
  EXPECT_EQ(Partition({3, 0x12, 0x35, 0, 0}), EFI_DEVICE_ERROR);
}

// Query (sub-function 0) reports 1 (not bonded), 2 (pending) or 0 (bonded). A report (sub-function
// 1) of 0 or 1 bonds and 2 does not, once BondPendingNs has passed. A repeated identical report
// keeps the running wait.
TEST_F(PylonTest, BondReports) {
  PylonConfig Config;
  Config.BondPendingNs = 4 * kSecond;
  Start(Config);
  struct Step {
    Bytes Request;
    UINT64 StallUs;  // before the request
    UINT8 State;
  };
  const Step kSteps[] = {
      {{0}, 0, 1},     // not bonded before any report
      {{1, 0}, 0, 2},  // success: pending
      {{0}, 3'999'999, 2},
      {{0}, 1, 0},     // bonded
      {{1, 2}, 0, 2},  // neither: pending, then not bonded
      {{0}, 4'000'000, 1},
      {{1, 1}, 0, 2},  // success with warnings bonds too
      {{0}, 4'000'000, 0},
      {{1, 2}, 0, 2},          // a new report starts a new wait ...
      {{1, 2}, 2'000'000, 2},  // ... the same report again does not
      {{1, 2}, 2'000'000, 1},  // settled 4 s after the first
      {{1, 2}, 0, 1},          // and stays settled
  };
  for (const Step& S : kSteps) {
    // StallUs is in microseconds, run before the request.
    if (S.StallUs) gBS->Stall(S.StallUs);
    Bytes Reply;
    ASSERT_EQ(Send(0x30, 0xA9, S.Request, &Reply), EFI_SUCCESS);
    EXPECT_EQ(Reply, Bytes{S.State});
  }
  // Every report is recorded, repeats included; queries are not.
  EXPECT_EQ(Controller->BondReports(), (Bytes{0, 2, 1, 2, 2, 2, 2}));
}

// The standard IPMI storage and sensor commands serve the configured records, readings and FRU
// bytes. Record ids count from 1 in the order of Config.Sdr.
TEST_F(PylonTest, StandardSdrSensorAndFruCommands) {
  PylonConfig Config;
  Bytes Fan(64, 0);
  Fan[3] = 0x01;
  Fan[7] = 0x30;
  Fan[12] = 0x04;
  Bytes Psu(20, 0);
  Psu[3] = 0x02;
  Config.Sdr = {Fan, Psu};
  Config.Sensors[0x30] = {0x55, 0xC0, 0};
  Bytes Fru(64);
  for (UINTN I = 0; I < Fru.size(); ++I) Fru[I] = UINT8(I);
  Config.Fru[3] = Fru;
  Config.PsuIdentity[1] = Bytes(23, 0x11);
  Start(Config);

  Bytes Reply;
  ASSERT_EQ(Send(0x0A, 0x20, {}, &Reply, 14), EFI_SUCCESS);
  // The repository info reply gives the record count 2 low byte first at bytes 1-2.
  EXPECT_EQ(Bytes(Reply.begin(), Reply.begin() + 3), (Bytes{0x51, 2, 0}));
  ASSERT_EQ(Send(0x0A, 0x22, {}, &Reply, 2), EFI_SUCCESS);
  Bytes Reservation = Reply;
  EXPECT_EQ(Reservation, (Bytes{1, 0}));

  // Record 0 (the first) in pieces of 16, the id written into bytes 0-1.
  ASSERT_EQ(Send(0x0A, 0x23, {1, 0, 0, 0, 0, 16}, &Reply, 34), EFI_SUCCESS);
  ASSERT_EQ(Reply.size(), 18u);
  EXPECT_EQ(Reply[0], 2) << "next record id";
  EXPECT_EQ(Reply[2], 1) << "this record's id";
  EXPECT_EQ(Reply[2 + 3], 0x01);
  // The Fan record is 64 bytes, so a read at offset 56 gets only the last 8.
  ASSERT_EQ(Send(0x0A, 0x23, {1, 0, 1, 0, 48, 16}, &Reply, 34), EFI_SUCCESS);
  EXPECT_EQ(Reply.size(), 18u);
  ASSERT_EQ(Send(0x0A, 0x23, {1, 0, 1, 0, 56, 16}, &Reply, 34), EFI_SUCCESS);
  EXPECT_EQ(Reply.size(), 2u + 8u) << "the record ends";
  // Reservation 9 is not the current one.
  EXPECT_EQ(Send(0x0A, 0x23, {9, 0, 1, 0, 16, 16}, &Reply, 34), EFI_DEVICE_ERROR);
  EXPECT_EQ(Reply, Bytes{0xC5}) << "a stale reservation";
  // The last record reports 0xFFFF as its next id.
  ASSERT_EQ(Send(0x0A, 0x23, {1, 0, 2, 0, 0, 16}, &Reply, 34), EFI_SUCCESS);
  EXPECT_EQ(Reply[0], 0xFF);
  EXPECT_EQ(Reply[1], 0xFF) << "the last record";
  // No record has id 3.
  EXPECT_EQ(Send(0x0A, 0x23, {1, 0, 3, 0, 0, 16}, &Reply, 34), EFI_DEVICE_ERROR);
  EXPECT_EQ(Reply, Bytes{0xCB});

  ASSERT_EQ(Send(0x04, 0x2D, {0x30}, &Reply, 4), EFI_SUCCESS);
  EXPECT_EQ(Reply, (Bytes{0x55, 0xC0, 0}));
  // Sensor 0x31 is not configured.
  EXPECT_EQ(Send(0x04, 0x2D, {0x31}, &Reply, 4), EFI_DEVICE_ERROR);

  // Read FRU takes the device, the offset low byte first (0x32 = 50) and a count. The reply is the
  // count read followed by the data, and since Fru[I] = I, the first byte read is 0x32.
  ASSERT_EQ(Send(0x0A, 0x11, {3, 0x32, 0, 14}, &Reply, 16), EFI_SUCCESS);
  ASSERT_EQ(Reply.size(), 15u);
  EXPECT_EQ(Reply[0], 14);
  EXPECT_EQ(Reply[1], 0x32);
  ASSERT_EQ(Send(0x0A, 0x11, {3, 60, 0, 14}, &Reply, 16), EFI_SUCCESS);
  // Offset 60 of a 64-byte area leaves 4 bytes: the count byte plus 4 makes 5.
  EXPECT_EQ(Reply.size(), 5u) << "four bytes are left";
  EXPECT_EQ(Send(0x0A, 0x11, {4, 0, 0, 14}, &Reply, 16), EFI_DEVICE_ERROR);

  // The OEM request returns the identity reply of the supply given by the second byte; supply 2
  // has none.
  ASSERT_EQ(Send(0x30, 0xB0, {0x0A, 1}, &Reply, 24), EFI_SUCCESS);
  EXPECT_EQ(Reply, Bytes(23, 0x11));
  EXPECT_EQ(Send(0x30, 0xB0, {0x0A, 2}, &Reply, 24), EFI_DEVICE_ERROR);
}

// A timer notification that talks to the controller while a request is in
// flight: what the busy counter of the callers exists to prevent.
VOID EFIAPI Interrupting(EFI_EVENT, VOID* Context) {
  // Sends a keep-alive from inside a TPL_NOTIFY callback.
  auto* Kwtp = static_cast<KWTP_PROTOCOL*>(Context);
  UINT8 Request[] = {2, 0, 0, 0, 0};
  UINT8 Reply[20];
  UINT8 Size = sizeof Reply;
  Kwtp->SendIpmiCommand(Kwtp, 0x30, 0, 0xA2, Request, sizeof Request, Reply, &Size);
}

// A piece of a record that starts or ends inside its first two bytes
// carries just those bytes of the id; a record shorter than an id keeps its
// byte.
TEST_F(PylonTest, SdrPiecesAroundTheId) {
  // Records shorter than two bytes keep their own bytes. In longer ones, bytes 0-1 are replaced by
  // the id low byte first: record 2 at offset 1 gives the id's high byte 0, then 0xB2. A count
  // past the end stops at the record's end.
  PylonConfig Config;
  Config.Sdr = {Bytes{0xA0, 0xA1, 0xA2}, Bytes{0xB0, 0xB1, 0xB2, 0xB3}, Bytes{0x7E}};
  Start(Config);
  struct Case {
    UINT8 Id;
    UINT8 Offset;
    UINT8 Count;
    Bytes Expected;  // the next id, then the piece
  };
  const Case kCases[] = {
      {2, 0, 1, {3, 0, 2}},
      {2, 1, 2, {3, 0, 0, 0xB2}},
      {2, 2, 2, {3, 0, 0xB2, 0xB3}},
      {2, 0, 0, {3, 0}},
      {2, 0, 9, {3, 0, 2, 0, 0xB2, 0xB3}},
      {1, 1, 1, {2, 0, 0}},
      {3, 0, 4, {0xFF, 0xFF, 0x7E}},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(testing::Message() << "record " << int(C.Id) << ", offset " << int(C.Offset)
                                    << ", count " << int(C.Count));
    Bytes Reply;
    // A fresh reservation for each case.
    ASSERT_EQ(Send(0x0A, 0x22, {}, &Reply, 2), EFI_SUCCESS);
    Bytes Request = {Reply[0], Reply[1], C.Id, 0, C.Offset, C.Count};
    ASSERT_EQ(Send(0x0A, 0x23, Request, &Reply, 34), EFI_SUCCESS);
    EXPECT_EQ(Reply, C.Expected);
  }
}

TEST_F(PylonTest, ReentrantRequestIsAFinding) {
  PylonConfig Config;
  Config.LatencyNs = 20'000'000;  // 20 ms on the wire
  Start(Config);
  EFI_EVENT Timer;
  ASSERT_EQ(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Interrupting, Kwtp, &Timer),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->SetTimer(Timer, TimerRelative, 100'000), EFI_SUCCESS);  // 10 ms
  // The timer fires 10 ms into the 20 ms exchange. The nested request is refused with
  // EFI_DEVICE_ERROR and a finding, the outer one succeeds, and the clock ends at 20 ms, so the
  // refused request adds no time.
  EXPECT_EQ(Send(0x30, 0xBF, {1}), EFI_SUCCESS);
  ASSERT_EQ(Controller->Findings().size(), 1u);
  EXPECT_NE(Controller->Findings()[0].find("re-entrant"), std::string::npos);
  EXPECT_EQ(Controller->Log().size(), 2u);
  EXPECT_EQ(Controller->Log()[1].Status, EFI_DEVICE_ERROR);
  EXPECT_EQ(Sim.Clock().Now(), 20'000'000u);
  gBS->CloseEvent(Timer);
}

TEST_F(PylonTest, TimeOutsTakeVirtualTime) {
  PylonConfig Config;
  Config.TimeoutNs = 5 * kSecond;
  Config.LatencyNs = 1'000'000;
  Start(Config);
  // A time-out costs TimeoutNs of virtual time instead of the latency; the next, successful
  // request costs the latency.
  Controller->FailNext(CommandMatch::All(), 1, Fault::Timeout());
  EXPECT_EQ(Send(0x30, 0xBF, {1}), EFI_TIMEOUT);
  EXPECT_EQ(Sim.Clock().Now(), 5 * kSecond);
  EXPECT_EQ(Send(0x30, 0xBF, {1}), EFI_SUCCESS);
  EXPECT_EQ(Sim.Clock().Now(), 5 * kSecond + 1'000'000);
}

// With the log off the controller answers and counts as before: replies,
// reply cuts, fault switches, findings and time all behave the same; only
// the log stays empty, and fills again once it is back on.
TEST_F(PylonTest, LogCanBeTurnedOff) {
  PylonConfig Config;
  Config.LatencyNs = 20'000'000;
  Start(Config);
  Controller->KeepLog(false);
  Controller->FailNext(CommandMatch::Version(), 1, Fault::Timeout());
  // Counting from the third version request, replies are cut to one byte. The second request falls
  // between the two switches and comes back whole.
  Controller->FailFrom(CommandMatch::Version(), 3, Fault::ShortReply(1));
  Bytes Reply;
  EXPECT_EQ(Send(0x30, 0xBF, {1}, &Reply, 4), EFI_TIMEOUT);
  EXPECT_EQ(Send(0x30, 0xBF, {1}, &Reply, 4), EFI_SUCCESS);
  EXPECT_EQ(Reply, (Bytes{1, 30, 0, 0}));
  EXPECT_EQ(Send(0x30, 0xBF, {1}, &Reply, 2), EFI_SUCCESS);
  EXPECT_EQ(Reply, (Bytes{1})) << "the switch cuts the reply to one byte";
  // With a room of 0 even the cut reply stores nothing.
  EXPECT_EQ(Send(0x30, 0xBF, {1}, &Reply, 0), EFI_SUCCESS);
  EXPECT_TRUE(Reply.empty()) << "no room";
  UINT32 State = 7;
  EXPECT_EQ(Kwtp->GetBmcStatus(Kwtp, &State), EFI_SUCCESS);
  EXPECT_EQ(Kwtp->GetBmcStatus(Kwtp, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Kwtp->SendIpmiCommand(Kwtp, 0x30, 0, 0xBF, nullptr, 1, nullptr, nullptr),
            EFI_INVALID_PARAMETER);

  EFI_EVENT Timer;
  ASSERT_EQ(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Interrupting, Kwtp, &Timer),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->SetTimer(Timer, TimerRelative, 100'000), EFI_SUCCESS);
  EXPECT_EQ(Send(0x30, 0xBF, {1}), EFI_SUCCESS);
  gBS->CloseEvent(Timer);
  // The nested request is still detected and recorded as a finding.
  EXPECT_EQ(Controller->Findings().size(), 1u) << "misuse is still a finding";
  EXPECT_TRUE(Controller->Log().empty());

  Controller->KeepLog(true);
  EXPECT_EQ(Send(0x30, 0xBF, {1}, &Reply, 4), EFI_SUCCESS);
  ASSERT_EQ(Controller->Log().size(), 1u);
  // The third-from switch still cuts the reply while the log is back on.
  EXPECT_EQ(Controller->Log()[0].Response, (Bytes{1})) << "the switch is still on";
}

TEST_F(PylonTest, CommandsFiltersTheLog) {
  Start();
  Send(0x30, 0xBF, {1});
  Partition({3, 0, 0, 0, 0});
  Partition(Status(5));
  UINT32 State;
  Kwtp->GetBmcStatus(Kwtp, &State);
  // Commands filters the logged requests by match. Partition() takes both partition requests and
  // Partition(10) only the status query, while All leaves out the status read that Log keeps.
  EXPECT_EQ(Controller->Commands(CommandMatch::Partition()).size(), 2u);
  EXPECT_EQ(Controller->Commands(CommandMatch::Partition(10)).size(), 1u);
  EXPECT_EQ(Controller->Commands(CommandMatch::All()).size(), 3u);
  EXPECT_EQ(Controller->Log().size(), 4u);
}

}  // namespace
}  // namespace sim
