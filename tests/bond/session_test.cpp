// The managed-storage session: begin and end with and without a
// controller, the keep-alive on virtual time and its interplay with the busy
// counter, and the guards that keep the timer from outliving its record or
// its image.
#include <gtest/gtest.h>

#include <optional>

#include "tests/bond/bond_fixture.h"

namespace bondtest {
namespace {

struct BeginCase {
  const char* Name;
  bool Transport;
  UINT16 Timeout;
  std::optional<sim::Fault> Fault;
  bool CheckFails;
  EFI_STATUS Status;
  std::vector<UINT8> Handle;
  bool Timer;
  std::string Printed;
};

TEST_F(BondTest, BeginStoresTheHandleAndStartsTheTimerOnlyWithATimeOut) {
  const BeginCase Cases[] = {
      {"no transport, 255", false, 255, {}, false, EFI_SUCCESS, {0x12, 0x34}, true, ""},
      {"no transport, 0", false, 0, {}, false, EFI_SUCCESS, {0x12, 0x34}, false, ""},
      {"controller, 255", true, 255, {}, false, EFI_SUCCESS, {0x01, 0x01}, true, ""},
      {"controller, 0", true, 0, {}, false, EFI_SUCCESS, {0x01, 0x01}, false, ""},
      {"reply without the handle",
       true,
       255,
       sim::Fault::ShortReply(1),
       false,
       EFI_DEVICE_ERROR,
       {0, 0},
       false,
       "\nSendIpmiCommand (no response) Status: 0x7\n"},
      {"time-out",
       true,
       255,
       sim::Fault::Timeout(),
       false,
       EFI_TIMEOUT,
       {0, 0},
       false,
       "\nSendIpmiCommand (no response) Status: 0x12\n"},
      {"completion code",
       true,
       255,
       sim::Fault::CompletionCode(0xC1),
       false,
       EFI_DEVICE_ERROR,
       {0, 0},
       false,
       "\nSendIpmiCommand error completion code: 0xC1\n\nSendIpmiCommand EFI Status: 0x7\n"},
      {"transport check fails",
       true,
       255,
       {},
       true,
       EFI_DEVICE_ERROR,
       {0, 0},
       false,
       "\nStatus Before BeginTolvaSession: 0x7 \n"},
  };
  for (const BeginCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    SetSessionHandle(0, 0);
    if (C.Transport) {
      StartBond();
      if (C.Fault) Controller->FailNext(sim::CommandMatch::Partition(0), 1, *C.Fault);
      if (C.CheckFails) Controller->FailBmcStatusNext(1, EFI_DEVICE_ERROR);
    }
    ClearConsole();
    EXPECT_EQ(BeginTolvaSession(C.Timeout), C.Status);
    EXPECT_EQ(Handle(), C.Handle);
    EXPECT_EQ(Out(), Crlf(C.Printed));
    EXPECT_EQ(BusyCounter(), 0);
    EXPECT_EQ(Sim.Events().ArmedTimerCount(), C.Timer ? 1u : 0u);
    EXPECT_EQ(gKeepAliveEvent != nullptr, C.Timer);
    EXPECT_EQ(RecordedTimer(), reinterpret_cast<UINTN>(gKeepAliveEvent));
    if (C.Transport && !C.CheckFails) {
      auto Begins = Controller->Commands(sim::CommandMatch::Partition(0));
      ASSERT_EQ(Begins.size(), 1u);
      EXPECT_EQ(Begins[0].Request, (std::vector<UINT8>{0, 0, UINT8(C.Timeout), 0, 0, 0}));
      EXPECT_EQ(Begins[0].Room, 20);
    }
    CloseKeepAliveTimer();
    EXPECT_EQ(RecordedTimer(), 0u);
    Controller.reset();
    gKWTP = nullptr;
  }
}

TEST_F(BondTest, KeepAliveEveryFiveSecondsStaysOffTheTransportWhileBusy) {
  StartBond();
  ASSERT_EQ(BeginDefaultTolvaSession(), EFI_SUCCESS);
  const UINT64 Begun = Now();
  // The notify function reads variables: it runs at TPL_CALLBACK.
  auto Timers = Sim.Events().DescribeArmedTimers();
  ASSERT_EQ(Timers.size(), 1u);
  EXPECT_NE(Timers[0].find("TPL_CALLBACK"), std::string::npos) << Timers[0];

  gBS->Stall(12 * 1000000);
  auto Sent = KeepAlives();
  ASSERT_EQ(Sent.size(), 2u);
  EXPECT_EQ(Sent[0].AtNs, Begun + 5 * kSecondNs);
  EXPECT_EQ(Sent[1].AtNs, Begun + 10 * kSecondNs);
  EXPECT_EQ(Sent[0].Request, (std::vector<UINT8>{2, 0x01, 0x01, 0, 0}));

  // A command of the main flow holds the counter: the ticks at 15 and 20 s
  // send nothing and print nothing.
  SetBusyCounter(1);
  ClearConsole();
  gBS->Stall(10 * 1000000);
  EXPECT_EQ(KeepAlives().size(), 2u);
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(ResetTolvaSessionWatchDog(), EFI_ACCESS_DENIED);
  EXPECT_EQ(BusyCounter(), 1);

  SetBusyCounter(0);
  gBS->Stall(5 * 1000000);
  Sent = KeepAlives();
  ASSERT_EQ(Sent.size(), 3u);
  EXPECT_EQ(Sent[2].AtNs, Begun + 25 * kSecondNs);
  EXPECT_TRUE(Controller->SessionOpen());

  ASSERT_EQ(EndTolvaSession(), EFI_SUCCESS);
  EXPECT_EQ(Sim.Events().ArmedTimerCount(), 0u);
  EXPECT_EQ(Sim.Events().OpenEventCount(), 0u);
  EXPECT_EQ(gKeepAliveEvent, nullptr);
  EXPECT_EQ(RecordedTimer(), 0u);
  EXPECT_EQ(Handle(), (std::vector<UINT8>{0, 0}));
  EXPECT_FALSE(Controller->SessionOpen());
  auto Ends = Controller->Commands(sim::CommandMatch::Partition(1));
  ASSERT_EQ(Ends.size(), 1u);
  EXPECT_EQ(Ends[0].Request, (std::vector<UINT8>{1, 0x01, 0x01, 0, 0}));
  // Nothing fires any more.
  gBS->Stall(20 * 1000000);
  EXPECT_EQ(KeepAlives().size(), 3u);
}

TEST_F(BondTest, KeepAliveWithoutTransportSendsNothing) {
  ASSERT_EQ(BeginDefaultTolvaSession(), EFI_SUCCESS);
  EXPECT_EQ(Handle(), (std::vector<UINT8>{0x12, 0x34}));
  gBS->Stall(11 * 1000000);
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(ResetTolvaSessionWatchDog(), EFI_SUCCESS);
  ASSERT_EQ(EndTolvaSession(), EFI_SUCCESS);
  EXPECT_EQ(Handle(), (std::vector<UINT8>{0, 0}));
  EXPECT_EQ(Sim.Events().ArmedTimerCount(), 0u);
}

TEST_F(BondTest, KeepAliveFailuresArePrintedAndIgnored) {
  StartBond();
  ASSERT_EQ(BeginDefaultTolvaSession(), EFI_SUCCESS);
  Controller->FailNext(sim::CommandMatch::Partition(2), 1, sim::Fault::CompletionCode(0xCC));
  Controller->FailFrom(sim::CommandMatch::Partition(2), 2, sim::Fault::Timeout());
  ClearConsole();
  gBS->Stall(10 * 1000000);
  EXPECT_EQ(Out(), Crlf("ResetTolvaSessionWatchDog SendIpmiCommand error code: 0xCC\n"
                        "ResetTolvaSessionWatchDog SendIpmiCommand Status: 0x12\n"));
  Controller->ClearFaults();
  ASSERT_EQ(EndTolvaSession(), EFI_SUCCESS);
}

// Without its record the keep-alive cannot tell whether the transport is
// free: it sends nothing and answers the read's status.
TEST_F(BondTest, KeepAliveWithoutItsRecordSendsNothing) {
  StartBond();
  SetSessionHandle(0x01, 0x01);
  EraseVolatile();
  ClearConsole();
  EXPECT_EQ(ResetTolvaSessionWatchDog(), EFI_NOT_FOUND);
  EXPECT_EQ(KeepAlives().size(), 0u);
  EXPECT_EQ(Out(), Crlf("Getting PROVISIONING_ENV_VOLATILE_VAR failed E\n"
                        "\nCheckBusy failed, Status = 0xE\n"));
}

// The timer runs only while its record holds it: a record that cannot be
// read starts none, one that cannot be written back closes it again.
TEST_F(BondTest, TimerNeverStartsWhenItCannotBeRecorded) {
  StartBond();
  struct Case {
    const char* Name;
    std::function<void()> AfterBegin;
    std::string Printed;
  };
  const Case Cases[] = {
      {"record gone", [this] { EraseVolatile(); },
       "\nGetting PROVISIONING_ENV_VOLATILE_VAR failed E\n"},
      {"record read-only",
       [this] {
         Sim.Variables().Put(kProvisioningEnvVolatileVarName, gProvisioningEnvVolatileVarGuid,
                             kProvisioningEnvVolatileVarAttributes, VolatileBytes(), true);
       },
       "\nSetting PROVISIONING_ENV_VOLATILE_VAR failed 8\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TransportSpy Spy(Controller->Protocol(), [&](UINT8 Command, const UINT8* Request) {
      if (Command == CMD_TOLVA_PARTITION && Request[0] == TOLVA_BEGIN_SESSION) C.AfterBegin();
    });
    ClearConsole();
    EXPECT_NE(BeginDefaultTolvaSession(), EFI_SUCCESS);
    EXPECT_NE(Out().find(Crlf(C.Printed)), std::string::npos) << Out();
    EXPECT_EQ(gKeepAliveEvent, nullptr);
    EXPECT_EQ(Sim.Events().ArmedTimerCount(), 0u);
    EXPECT_EQ(Sim.Events().OpenEventCount(), 0u);
    // The handle was stored: the session exists, only without keep-alive.
    EXPECT_EQ(Handle(), (std::vector<UINT8>{0x01, UINT8(0x01 + (&C - Cases))}));
    PutVolatile(std::vector<UINT8>(40, 0));
  }
}

// A timer recorded by another image was closed by that image on its way
// out: the end clears it from the record and closes only its own.
TEST_F(BondTest, EndClosesOnlyThisImagesTimer) {
  StartBond();
  SetSessionHandle(0x01, 0x01);
  auto Bytes = VolatileBytes();
  Bytes[8] = 0x78;
  Bytes[9] = 0x56;
  PutVolatile(Bytes);
  ASSERT_EQ(EndTolvaSession(), EFI_SUCCESS);
  EXPECT_EQ(RecordedTimer(), 0u);
  // TearDown's leak check fails on a CloseEvent of an unknown event.
}

// When the end cannot close the timer (its transport check fails first),
// the tool's way out does.
TEST_F(BondTest, TimerLeftByAFailedEndIsClosedAtExit) {
  StartBond();
  ASSERT_EQ(BeginDefaultTolvaSession(), EFI_SUCCESS);
  Controller->FailBmcStatusNext(1, EFI_DEVICE_ERROR);
  ClearConsole();
  EXPECT_EQ(EndTolvaSession(), EFI_DEVICE_ERROR);
  EXPECT_EQ(Out(), Crlf("\nBStatus Before EndTolvaSession: 0x7 \n"));
  EXPECT_EQ(Sim.Events().ArmedTimerCount(), 1u);
  CloseKeepAliveTimer();
  EXPECT_EQ(Sim.Events().ArmedTimerCount(), 0u);
  EXPECT_EQ(RecordedTimer(), 0u);
  CloseKeepAliveTimer();  // harmless a second time
}

// Created at TPL_NOTIFY, the keep-alive's variable calls are misuse the
// machine reports; at TPL_CALLBACK they are not.
TEST_F(BondTest, KeepAliveAboveCallbackIsReportedAsMisuse) {
  StartBond();
  SetSessionHandle(0x01, 0x01);
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(CreateTimerEvent(&Event, SessionWatchDogNotify, nullptr, TimerPeriodic,
                             kKeepAlivePeriod, TPL_NOTIFY),
            EFI_SUCCESS);
  gBS->Stall(5 * 1000000);
  CloseTimerEvent(&Event);
  EXPECT_EQ(Event, nullptr);
  auto Findings = Sim.Variables().TakeFindings();
  ASSERT_FALSE(Findings.empty());
  EXPECT_EQ(Findings[0],
            "GetVariable(PROVISIONING_ENV_VOLATILE_VAR) called at TPL_NOTIFY, above TPL_CALLBACK "
            "(variable services are callable only up to TPL_CALLBACK)");
}

TEST_F(BondTest, CreateTimerEventClosesTheEventWhenSetTimerFails) {
  EFI_EVENT Event = reinterpret_cast<EFI_EVENT>(1);
  EXPECT_EQ(
      CreateTimerEvent(&Event, SessionWatchDogNotify, nullptr, EFI_TIMER_DELAY(7), 1, TPL_CALLBACK),
      EFI_INVALID_PARAMETER);
  EXPECT_EQ(Event, nullptr);
  EXPECT_EQ(Sim.Events().OpenEventCount(), 0u);
  // Without a notify function the event is a plain timer.
  ASSERT_EQ(CreateTimerEvent(&Event, nullptr, nullptr, TimerRelative, 10, TPL_CALLBACK),
            EFI_SUCCESS);
  UINTN Index = 0;
  EXPECT_EQ(gBS->WaitForEvent(1, &Event, &Index), EFI_SUCCESS);
  CloseTimerEvent(&Event);
  CloseTimerEvent(&Event);
  EXPECT_EQ(Sim.Events().OpenEventCount(), 0u);
}

}  // namespace
}  // namespace bondtest
