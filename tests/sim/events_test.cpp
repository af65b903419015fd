// Events, timers, TPL and virtual time on their own; the real-time clock
// that follows virtual time.
#include "sim/events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/testing/machine_test.h"

namespace sim {
namespace {

// Tests the EventSystem directly against a VirtualClock without a machine, then RealTimeClock and
// the monotonic counters, and lastly the same services through a booted machine's gBS and gRT.
// EventsTest owns a clock, an EventSystem built on it, and a Log. Notify functions get a Probe
// naming the fixture and a label, and append the current TPL and virtual time, so the order and
// level of notifications can be compared as one joined string. Table-driven tests build a fresh
// clock and EventSystem for each case, so one case's timers and findings cannot reach the next.
// Virtual time moves only through Stall, Advance and WaitForEvent.
constexpr UINT64 kMs = 1'000'000;
// SetTimer counts in 100 ns units, so 10 ms is 10 * 10'000 = 100'000 units; kMs converts the
// clock's nanoseconds to milliseconds.
constexpr UINT64 k100nsPerMs = 10'000;

// Context for LogTime in loops that build their own clock per case, where the fixture's Probe and
// Clock don't apply.
struct TimeLog {
  std::vector<std::string>* Fired;
  VirtualClock* Clock;
};

// Logs whole milliseconds, truncated; e.g. 12.4 ms would appear as "12".
VOID EFIAPI LogTime(EFI_EVENT Event, VOID* Context) {
  (void)Event;
  auto* L = static_cast<TimeLog*>(Context);
  L->Fired->push_back(std::to_string(L->Clock->Now() / kMs));
}

class EventsTest : public ::testing::Test {
 protected:
  // Declared before Events so that it is already built when Events is constructed from it.
  VirtualClock Clock;
  EventSystem Events{Clock};
  std::vector<std::string> Log;

  // What a notify function sees: who it is, where to write.
  struct Probe {
    EventsTest* Test;
    std::string Name;
    EFI_EVENT SignalOnCall = nullptr;  // for wait notifications that decide
    // Countdown for ReadyAfter: the number of checks still needed before the event signals itself.
    int CallsUntilReady = 0;
  };

  static VOID EFIAPI Record(EFI_EVENT Event, VOID* Context) {
    (void)Event;
    auto* P = static_cast<Probe*>(Context);
    // Logs the label with the TPL in force while the notification runs and the virtual time in ms,
    // e.g. "B at TPL_NOTIFY 0ms".
    P->Test->Log.push_back(P->Name + " at " + EventSystem::TplName(P->Test->Events.CurrentTpl()) +
                           " " + std::to_string(P->Test->Clock.Now() / kMs) + "ms");
  }

  // Logs only the time, for tests that care when a periodic timer fired.
  static VOID EFIAPI RecordTime(EFI_EVENT Event, VOID* Context) {
    (void)Event;
    auto* P = static_cast<Probe*>(Context);
    P->Test->Log.push_back(std::to_string(P->Test->Clock.Now() / kMs));
  }

  // A wait notification: the event becomes ready on the N-th check.
  static VOID EFIAPI ReadyAfter(EFI_EVENT Event, VOID* Context) {
    auto* P = static_cast<Probe*>(Context);
    P->Test->Log.push_back(P->Name + " checked");
    // With a count of 2, the first check leaves 1 and does not signal, and the second reaches 0
    // and signals; a count already at 0 or below signals on the first check.
    if (--P->CallsUntilReady <= 0) P->Test->Events.SignalEvent(Event);
  }

  // Closes the event from inside its own notification; the test expects the close to succeed and
  // the event never to fire again.
  static VOID EFIAPI CloseSelf(EFI_EVENT Event, VOID* Context) {
    auto* P = static_cast<Probe*>(Context);
    P->Test->Log.push_back(P->Name + " closes itself");
    EXPECT_EQ(P->Test->Events.CloseEvent(Event), EFI_SUCCESS);
  }

  // Substring match over all findings; it only reads them, so tests call TakeFindings afterwards.
  bool HasFinding(const std::string& Part) {
    std::vector<std::string> All = Events.Findings();
    return std::any_of(All.begin(), All.end(),
                       [&](const std::string& F) { return F.find(Part) != std::string::npos; });
  }

  std::string Joined() {
    std::string Out;
    for (const std::string& Line : Log) Out += (Out.empty() ? "" : ", ") + Line;
    return Out;
  }
};

TEST_F(EventsTest, TimersFireAtTheirVirtualTimes) {
  struct Case {
    const char* Name;
    EFI_TIMER_DELAY Type;
    // Trigger is in SetTimer's 100 ns units; CancelAfterStall is one-based, so 1 cancels right
    // after the first stall.
    UINT64 Trigger;  // 100 ns units
    std::vector<UINT64> StallsMs;
    UINT64 CancelAfterStall;  // index + 1, 0 = never
    const char* Fired;        // milliseconds of each notification
  };
  // The expected times show that due timers fire at their exact time inside a stall (12, 24, 36),
  // while a trigger of 0 or 1 unit waits for the next 10 ms step.
  const Case kCases[] = {
      {"relative 10 ms in three stalls", TimerRelative, 10 * k100nsPerMs, {5, 5, 5}, 0, "10"},
      {"relative within one long stall", TimerRelative, 10 * k100nsPerMs, {35}, 0, "10"},
      {"relative 0 fires at the next tick", TimerRelative, 0, {3, 20}, 0, "10"},
      {"periodic 10 ms", TimerPeriodic, 10 * k100nsPerMs, {35}, 0, "10, 20, 30"},
      {"periodic across several stalls",
       TimerPeriodic,
       12 * k100nsPerMs,
       {5, 5, 5, 20, 2},
       0,
       "12, 24, 36"},
      {"periodic 0 fires every tick", TimerPeriodic, 0, {25}, 0, "10, 20"},
      {"periodic shorter than a tick waits for the tick", TimerPeriodic, 1, {25}, 0, "10, 20"},
      {"cancelled before it is due", TimerRelative, 10 * k100nsPerMs, {5, 20}, 1, ""},
      {"periodic cancelled after two", TimerPeriodic, 10 * k100nsPerMs, {25, 50}, 1, "10, 20"},
      {"far future does not fire", TimerRelative, ~UINT64(0), {1000}, 0, ""},
  };
  for (const Case& C : kCases) {
    VirtualClock LocalClock;
    EventSystem LocalEvents(LocalClock);
    std::vector<std::string> Fired;
    TimeLog Ctx{&Fired, &LocalClock};
    EFI_EVENT Timer = nullptr;
    ASSERT_EQ(LocalEvents.CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LogTime, &Ctx,
                                      nullptr, &Timer),
              EFI_SUCCESS);
    ASSERT_EQ(LocalEvents.SetTimer(Timer, C.Type, C.Trigger), EFI_SUCCESS) << C.Name;
    for (size_t I = 0; I < C.StallsMs.size(); ++I) {
      // Stall takes microseconds, so each millisecond entry is multiplied by 1000.
      EXPECT_EQ(LocalEvents.Stall(C.StallsMs[I] * 1000), EFI_SUCCESS);
      if (C.CancelAfterStall == I + 1) {
        ASSERT_EQ(LocalEvents.SetTimer(Timer, TimerCancel, 0), EFI_SUCCESS);
      }
    }
    std::string Got;
    for (const std::string& F : Fired) Got += (Got.empty() ? "" : ", ") + F;
    EXPECT_EQ(Got, C.Fired) << C.Name;
    UINT64 Total = 0;
    for (UINT64 Ms : C.StallsMs) Total += Ms;
    // Timers firing inside a stall never change its length: the clock ends at exactly the sum of
    // the stalls.
    EXPECT_EQ(LocalClock.Now(), Total * kMs) << C.Name;
    EXPECT_EQ(LocalEvents.CloseEvent(Timer), EFI_SUCCESS);
  }
}

TEST_F(EventsTest, NotificationsRunHighestTplFirstWhenTheTplDrops) {
  Probe A{this, "A"}, B{this, "B"}, C{this, "C"};
  EFI_EVENT EA, EB, EC;
  ASSERT_EQ(Events.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &A, nullptr, &EA),
            EFI_SUCCESS);
  ASSERT_EQ(Events.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Record, &B, nullptr, &EB),
            EFI_SUCCESS);
  ASSERT_EQ(Events.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &C, nullptr, &EC),
            EFI_SUCCESS);

  // At TPL_HIGH_LEVEL no notification may run, so the signals below only queue.
  EFI_TPL Old = Events.RaiseTpl(TPL_HIGH_LEVEL);
  EXPECT_EQ(Old, TPL_APPLICATION);
  ASSERT_EQ(Events.SignalEvent(EA), EFI_SUCCESS);
  ASSERT_EQ(Events.SignalEvent(EB), EFI_SUCCESS);
  ASSERT_EQ(Events.SignalEvent(EC), EFI_SUCCESS);
  // An event already signalled and queued is not queued a second time, so A runs once.
  ASSERT_EQ(Events.SignalEvent(EA), EFI_SUCCESS);  // already signalled: runs once
  EXPECT_TRUE(Log.empty());
  // Lowering to TPL_CALLBACK runs only queued notifications above that level, and runs them at
  // their own level.
  Events.RestoreTpl(TPL_CALLBACK);  // only B is above the new level
  EXPECT_EQ(Joined(), "B at TPL_NOTIFY 0ms");
  EXPECT_EQ(Events.CurrentTpl(), TPL_CALLBACK);
  Events.RestoreTpl(Old);
  // At equal level, notifications run in the order they were signalled: A before C.
  EXPECT_EQ(Joined(), "B at TPL_NOTIFY 0ms, A at TPL_CALLBACK 0ms, C at TPL_CALLBACK 0ms");
  EXPECT_EQ(Events.CurrentTpl(), TPL_APPLICATION);

  // At TPL_APPLICATION a signal runs its notification at once.
  Log.clear();
  ASSERT_EQ(Events.SignalEvent(EC), EFI_SUCCESS);
  EXPECT_EQ(Joined(), "C at TPL_CALLBACK 0ms");

  for (EFI_EVENT E : {EA, EB, EC}) EXPECT_EQ(Events.CloseEvent(E), EFI_SUCCESS);
  // Every raise was matched by a restore and every event closed, so no misuse was recorded.
  EXPECT_TRUE(Events.Findings().empty());
}

TEST_F(EventsTest, TplMisuseIsReportedAndIgnored) {
  struct Case {
    const char* Name;
    EFI_TPL Start;
    bool Raise;
    EFI_TPL Target;
    const char* Finding;
  };
  const Case kCases[] = {
      {"raise downwards", TPL_NOTIFY, true, TPL_CALLBACK,
       "RaiseTPL from TPL_NOTIFY down to TPL_CALLBACK"},
      {"raise above high level", TPL_APPLICATION, true, 32, "above TPL_HIGH_LEVEL"},
      {"restore upwards", TPL_CALLBACK, false, TPL_NOTIFY,
       "RestoreTPL from TPL_CALLBACK up to TPL_NOTIFY"},
  };
  for (const Case& C : kCases) {
    VirtualClock LocalClock;
    EventSystem Local(LocalClock);
    // Local starts at TPL_APPLICATION; this raise puts it at the case's Start level, which each
    // misuse must leave unchanged.
    Local.RaiseTpl(C.Start);
    if (C.Raise) {
      // A refused raise still returns the current level, as a valid raise returns the old one.
      EXPECT_EQ(Local.RaiseTpl(C.Target), C.Start) << C.Name;
    } else {
      Local.RestoreTpl(C.Target);
    }
    EXPECT_EQ(Local.CurrentTpl(), C.Start) << C.Name;
    std::vector<std::string> Findings = Local.TakeFindings();
    ASSERT_EQ(Findings.size(), 1u) << C.Name;
    EXPECT_NE(Findings[0].find(C.Finding), std::string::npos) << Findings[0];
  }
}

TEST_F(EventsTest, CreateEventChecksTypeTplAndFunction) {
  static const EFI_GUID kGroup = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  struct Case {
    const char* Name;
    UINT32 Type;
    EFI_TPL Tpl;
    bool WithNotify;
    bool WithGroup;
    bool NullOut;
    EFI_STATUS Expected;
  };
  const Case kCases[] = {
      {"plain", 0, 0, false, false, false, EFI_SUCCESS},
      {"timer", EVT_TIMER, 0, false, false, false, EFI_SUCCESS},
      {"timer with signal notify", EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, false, false,
       EFI_SUCCESS},
      {"wait at notify level", EVT_NOTIFY_WAIT, TPL_NOTIFY, true, false, false, EFI_SUCCESS},
      {"group member", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, true, false, EFI_SUCCESS},
      {"exit boot services", EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, true, false, false,
       EFI_SUCCESS},
      {"exit boot services with a group", EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, true, true,
       false, EFI_INVALID_PARAMETER},
      {"wait and signal at once", EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, false,
       false, EFI_INVALID_PARAMETER},
      {"unknown bit", 0x00000001, 0, false, false, false, EFI_INVALID_PARAMETER},
      {"all bits", 0xFFFFFFFF, TPL_CALLBACK, true, false, false, EFI_INVALID_PARAMETER},
      {"signal without function", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, false, false,
       EFI_INVALID_PARAMETER},
      {"notify at application level", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, false, false,
       EFI_INVALID_PARAMETER},
      {"notify at high level", EVT_NOTIFY_WAIT, TPL_HIGH_LEVEL, true, false, false,
       EFI_INVALID_PARAMETER},
      {"notify above high level", EVT_NOTIFY_SIGNAL, 100, true, false, false,
       EFI_INVALID_PARAMETER},
      {"NULL event", 0, 0, false, false, true, EFI_INVALID_PARAMETER},
  };
  Probe P{this, "p"};
  for (const Case& C : kCases) {
    EFI_EVENT Event = nullptr;
    EFI_STATUS Status =
        Events.CreateEvent(C.Type, C.Tpl, C.WithNotify ? Record : nullptr, &P,
                           C.WithGroup ? &kGroup : nullptr, C.NullOut ? nullptr : &Event);
    EXPECT_EQ(Status, C.Expected) << C.Name;
    if (Status == EFI_SUCCESS) {
      EXPECT_TRUE(Events.IsEvent(Event));
      EXPECT_EQ(Events.CloseEvent(Event), EFI_SUCCESS);
    }
  }
  // Each event that was created was closed, so nothing remains open.
  EXPECT_EQ(Events.OpenEventCount(), 0u);
}

TEST_F(EventsTest, SignallingAGroupMemberSignalsTheWholeGroup) {
  static const EFI_GUID kGroup = {0xAAAA, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
  static const EFI_GUID kOther = {0xBBBB, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
  Probe A{this, "A"}, B{this, "B"}, O{this, "other"}, X{this, "exit"};
  EFI_EVENT EA, EB, EO, EX;
  ASSERT_EQ(Events.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &A, &kGroup, &EA),
            EFI_SUCCESS);
  ASSERT_EQ(Events.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Record, &B, &kGroup, &EB),
            EFI_SUCCESS);
  ASSERT_EQ(Events.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &O, &kOther, &EO),
            EFI_SUCCESS);
  ASSERT_EQ(
      Events.CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, Record, &X, nullptr, &EX),
      EFI_SUCCESS);

  ASSERT_EQ(Events.SignalEvent(EA), EFI_SUCCESS);
  // Signalling A signals the whole group; B runs first because TPL_NOTIFY is higher, and the other
  // group's event stays quiet.
  EXPECT_EQ(Joined(), "B at TPL_NOTIFY 0ms, A at TPL_CALLBACK 0ms");
  Log.clear();
  // The exit-boot-services event is placed in this group and ran neither when the other groups
  // were signalled nor before this call.
  Events.SignalGroup(kExitBootServicesGroup);
  EXPECT_EQ(Joined(), "exit at TPL_CALLBACK 0ms");

  for (EFI_EVENT E : {EA, EB, EO, EX}) EXPECT_EQ(Events.CloseEvent(E), EFI_SUCCESS);
}

TEST_F(EventsTest, WaitForEventAdvancesTheClockToWhatCanSignal) {
  struct Case {
    const char* Name;
    // Relative times in ms; 0 creates the timer but never arms it, so it can only be signalled
    // from outside.
    std::vector<UINT64> RelativeMs;  // one timer event each; 0 = never armed
    // An absolute time in ms at which a host callback signals event 0.
    UINT64 AlarmMs;                  // a host alarm that signals event 0; 0 = none
    EFI_STATUS Expected;
    UINTN Index;
    UINT64 EndMs;
    const char* Finding;
  };
  const Case kCases[] = {
      {"one timer", {50}, 0, EFI_SUCCESS, 0, 50, nullptr},
      {"the earlier of two", {80, 30}, 0, EFI_SUCCESS, 1, 30, nullptr},
      {"an alarm signals it", {0}, 1500, EFI_SUCCESS, 0, 1500, nullptr},
      {"nothing can signal", {0, 0}, 0, EFI_DEVICE_ERROR, 99, 0, "nothing can signal"},
  };
  for (const Case& C : kCases) {
    VirtualClock LocalClock;
    EventSystem Local(LocalClock);
    std::vector<EFI_EVENT> List;
    for (UINT64 Ms : C.RelativeMs) {
      EFI_EVENT E = nullptr;
      ASSERT_EQ(Local.CreateEvent(EVT_TIMER, 0, nullptr, nullptr, nullptr, &E), EFI_SUCCESS);
      if (Ms != 0) {
        ASSERT_EQ(Local.SetTimer(E, TimerRelative, Ms * k100nsPerMs), EFI_SUCCESS);
      }
      List.push_back(E);
    }
    if (C.AlarmMs != 0) {
      // The lambda captures Local and List by reference; both live until the end of this loop
      // pass, after the wait.
      Local.ScheduleAt(C.AlarmMs * kMs, [&] { Local.SignalEvent(List[0]); });
    }
    UINTN Index = 99;
    // WaitForEvent jumps the clock to the earliest due timer or alarm; when none exists it fails
    // at once, leaving Index at 99 and the clock at 0.
    EXPECT_EQ(Local.WaitForEvent(List.size(), List.data(), &Index), C.Expected) << C.Name;
    EXPECT_EQ(Index, C.Index) << C.Name;
    EXPECT_EQ(LocalClock.Now(), C.EndMs * kMs) << C.Name;
    std::vector<std::string> Findings = Local.TakeFindings();
    if (C.Finding == nullptr) {
      EXPECT_TRUE(Findings.empty()) << C.Name;
    } else {
      ASSERT_EQ(Findings.size(), 1u) << C.Name;
      EXPECT_NE(Findings[0].find(C.Finding), std::string::npos) << Findings[0];
    }
    // The signalled state was consumed by the wait.
    if (C.Expected == EFI_SUCCESS) {
      // A successful wait clears the signal it returns, so a check right after finds the event not
      // ready.
      EXPECT_EQ(Local.CheckEvent(List[C.Index]), EFI_NOT_READY);
    }
    for (EFI_EVENT E : List) EXPECT_EQ(Local.CloseEvent(E), EFI_SUCCESS);
  }
}

TEST_F(EventsTest, WaitForEventRefusesBadCallsAndGivesUpOnEndlessTimers) {
  Probe P{this, "tick"};
  EFI_EVENT Wait, Signal, Ticker;
  ASSERT_EQ(Events.CreateEvent(0, 0, nullptr, nullptr, nullptr, &Wait), EFI_SUCCESS);
  ASSERT_EQ(Events.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &P, nullptr, &Signal),
            EFI_SUCCESS);
  ASSERT_EQ(Events.CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordTime, &P, nullptr,
                               &Ticker),
            EFI_SUCCESS);
  UINTN Index = 99;
  EFI_EVENT Pair[] = {Wait, Signal};
  // Refused in turn: zero events, a null event array, and a null Index.
  EXPECT_EQ(Events.WaitForEvent(0, Pair, &Index), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Events.WaitForEvent(1, nullptr, &Index), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Events.WaitForEvent(1, Pair, nullptr), EFI_INVALID_PARAMETER);
  // Signal is a notify-signal event, which may not be waited on; Index is set to 1 to point at it.
  EXPECT_EQ(Events.WaitForEvent(2, Pair, &Index), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Index, 1u) << "the notify-signal event is named";
  // A pointer to a local variable stands in for an event, and WaitForEvent must refuse it.
  EFI_EVENT Bogus[] = {reinterpret_cast<EFI_EVENT>(&Index)};
  EXPECT_EQ(Events.WaitForEvent(1, Bogus, &Index), EFI_INVALID_PARAMETER);

  EFI_TPL Old = Events.RaiseTpl(TPL_CALLBACK);
  // Waiting is allowed only at TPL_APPLICATION, so at TPL_CALLBACK it is unsupported.
  EXPECT_EQ(Events.WaitForEvent(1, &Wait, &Index), EFI_UNSUPPORTED);
  Events.RestoreTpl(Old);

  // A periodic timer keeps firing but never signals Wait: the wait ends at
  // its limit instead of looping for ever.
  Events.SetWaitLimit(100 * kMs);
  ASSERT_EQ(Events.SetTimer(Ticker, TimerPeriodic, 30 * k100nsPerMs), EFI_SUCCESS);
  EXPECT_EQ(Events.WaitForEvent(1, &Wait, &Index), EFI_DEVICE_ERROR);
  EXPECT_EQ(Clock.Now(), 100 * kMs);
  EXPECT_EQ(Joined(), "30, 60, 90");
  EXPECT_TRUE(HasFinding("not signalled after 100.000 ms"));
  Events.TakeFindings();
  for (EFI_EVENT E : {Wait, Signal, Ticker}) EXPECT_EQ(Events.CloseEvent(E), EFI_SUCCESS);
}

TEST_F(EventsTest, CheckEventRunsTheWaitNotificationAndConsumesTheSignal) {
  Probe P{this, "w"};
  P.CallsUntilReady = 2;
  EFI_EVENT E, S;
  ASSERT_EQ(Events.CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, ReadyAfter, &P, nullptr, &E),
            EFI_SUCCESS);
  ASSERT_EQ(Events.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &P, nullptr, &S),
            EFI_SUCCESS);
  // Each check runs ReadyAfter: the first leaves one check to go, the second signals E and the
  // check consumes it.
  EXPECT_EQ(Events.CheckEvent(E), EFI_NOT_READY);
  EXPECT_EQ(Events.CheckEvent(E), EFI_SUCCESS);
  EXPECT_EQ(Joined(), "w checked, w checked");
  // Checking a notify-signal event is refused, as for WaitForEvent.
  EXPECT_EQ(Events.CheckEvent(S), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Events.CheckEvent(nullptr), EFI_INVALID_PARAMETER);

  // Raised to the notification's level, the check cannot run it.
  Log.clear();
  P.CallsUntilReady = 1;
  EFI_TPL Old = Events.RaiseTpl(TPL_CALLBACK);
  // At TPL_CALLBACK the wait notification, which runs at that level, is queued rather than run, so
  // the event is still not ready and nothing is logged.
  EXPECT_EQ(Events.CheckEvent(E), EFI_NOT_READY);
  EXPECT_TRUE(Log.empty());
  Events.RestoreTpl(Old);
  // Restoring the TPL runs the queued check, which signals E, so the next CheckEvent succeeds.
  EXPECT_EQ(Joined(), "w checked");
  EXPECT_EQ(Events.CheckEvent(E), EFI_SUCCESS) << "signalled by the deferred notification";
  for (EFI_EVENT Ev : {E, S}) EXPECT_EQ(Events.CloseEvent(Ev), EFI_SUCCESS);
}

TEST_F(EventsTest, ClosingCancelsTimersAndDropsNotificationsAndIsReportedTwice) {
  Probe A{this, "A"}, Self{this, "self"};
  EFI_EVENT Queued, Timer, Closer;
  ASSERT_EQ(Events.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &A, nullptr, &Queued),
            EFI_SUCCESS);
  ASSERT_EQ(
      Events.CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &A, nullptr, &Timer),
      EFI_SUCCESS);
  ASSERT_EQ(Events.CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CloseSelf, &Self, nullptr,
                               &Closer),
            EFI_SUCCESS);
  ASSERT_EQ(Events.SetTimer(Timer, TimerPeriodic, 10 * k100nsPerMs), EFI_SUCCESS);
  ASSERT_EQ(Events.SetTimer(Closer, TimerPeriodic, 5 * k100nsPerMs), EFI_SUCCESS);
  // Both armed timers are open events; Queued is neither armed nor counted here.
  EXPECT_EQ(Events.ArmedTimerCount(), 2u);
  std::vector<std::string> Armed = Events.DescribeArmedTimers();
  ASSERT_EQ(Armed.size(), 2u);
  // Events are numbered in creation order, so Timer, created second, is #2; a periodic timer set
  // at time 0 is next due one period later.
  EXPECT_EQ(Armed[0],
            "timer event #2 (timer, notify-signal at TPL_CALLBACK) armed periodic 10.000 ms, "
            "next at 10.000 ms");

  EFI_TPL Old = Events.RaiseTpl(TPL_NOTIFY);
  ASSERT_EQ(Events.SignalEvent(Queued), EFI_SUCCESS);
  // Closing while the notification is still queued drops it, so A never runs after the restore.
  ASSERT_EQ(Events.CloseEvent(Queued), EFI_SUCCESS);
  ASSERT_EQ(Events.CloseEvent(Timer), EFI_SUCCESS);
  Events.RestoreTpl(Old);
  EXPECT_TRUE(Log.empty()) << Joined();

  // Closer is due every 5 ms, but it closes itself at 5 ms, so it fires once in 30 ms.
  Events.Advance(30 * kMs);  // the closer fires once and closes itself
  EXPECT_EQ(Joined(), "self closes itself");
  EXPECT_EQ(Events.ArmedTimerCount(), 0u);
  EXPECT_EQ(Events.OpenEventCount(), 0u);

  // A closed event is refused by every service, and the finding still names it by its old number.
  EXPECT_EQ(Events.CloseEvent(Timer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Events.SignalEvent(Timer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Events.SetTimer(Timer, TimerRelative, 1), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(HasFinding("CloseEvent of event #2, already closed"));
  Events.TakeFindings();
}

TEST_F(EventsTest, SetTimerRefusesNonTimersAndUnknownTypes) {
  EFI_EVENT Plain, Timer;
  ASSERT_EQ(Events.CreateEvent(0, 0, nullptr, nullptr, nullptr, &Plain), EFI_SUCCESS);
  ASSERT_EQ(Events.CreateEvent(EVT_TIMER, 0, nullptr, nullptr, nullptr, &Timer), EFI_SUCCESS);
  EXPECT_EQ(Events.SetTimer(Plain, TimerRelative, 10), EFI_INVALID_PARAMETER);
  // Only TimerCancel, TimerPeriodic and TimerRelative are valid delay types; 3 is beyond them.
  EXPECT_EQ(Events.SetTimer(Timer, EFI_TIMER_DELAY(3), 10), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Events.SetTimer(nullptr, TimerRelative, 10), EFI_INVALID_PARAMETER);
  // Cancelling a timer that was never armed succeeds.
  EXPECT_EQ(Events.SetTimer(Timer, TimerCancel, 0), EFI_SUCCESS);
  for (EFI_EVENT E : {Plain, Timer}) EXPECT_EQ(Events.CloseEvent(E), EFI_SUCCESS);
}

TEST_F(EventsTest, MachineEventsAndAlarmsAreNotFirmwareLeftovers) {
  EFI_EVENT Mine;
  ASSERT_EQ(Events.CreateMachineEvent(EVT_TIMER, 0, nullptr, nullptr, &Mine), EFI_SUCCESS);
  ASSERT_EQ(Events.SetTimer(Mine, TimerPeriodic, 10 * k100nsPerMs), EFI_SUCCESS);
  int Fired = 0;
  UINT64 Id = Events.ScheduleAt(5 * kMs, [&] { ++Fired; });
  Events.ScheduleAt(7 * kMs, [&] { ++Fired; });
  Events.CancelAlarm(Id);
  // Machine events and host alarms are left out of the open, armed and described counts, so a leak
  // report never blames the firmware for them.
  EXPECT_EQ(Events.ArmedTimerCount(), 0u);
  EXPECT_EQ(Events.OpenEventCount(), 0u);
  EXPECT_TRUE(Events.DescribeArmedTimers().empty());
  Events.Advance(10 * kMs);
  // The alarm at 5 ms was cancelled; only the 7 ms one ran.
  EXPECT_EQ(Fired, 1);
  // The machine's timer, due at 10 ms, was still signalled by Advance.
  EXPECT_EQ(Events.CheckEvent(Mine), EFI_SUCCESS);
  EXPECT_EQ(Events.CloseEvent(Mine), EFI_SUCCESS);
}

TEST_F(EventsTest, StallSaturatesInsteadOfWrapping) {
  Events.Advance(5 * kMs);
  // 5 ms plus the largest stall would overflow, so the clock stops at the largest UINT64 rather
  // than wrapping to a small time.
  EXPECT_EQ(Events.Stall(~UINTN(0)), EFI_SUCCESS);
  EXPECT_EQ(Clock.Now(), ~UINT64(0));
  EXPECT_EQ(Events.Stall(10), EFI_SUCCESS);
  EXPECT_EQ(Clock.Now(), ~UINT64(0));
}

TEST_F(EventsTest, WatchdogRefusesTheFirmwareCodesWhenArmed) {
  // A timeout of 0 disarms the watchdog, so any code is accepted.
  EXPECT_EQ(Events.SetWatchdogTimer(0, 0, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Events.SetWatchdogTimer(300, 0x10000, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Events.WatchdogTimeout(), 300u);
  // A code of 0xFFFF or below is refused while a timeout is set, and the refused call leaves the
  // earlier timeout in place.
  EXPECT_EQ(Events.SetWatchdogTimer(300, 0xFFFF, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Events.WatchdogTimeout(), 300u);
}

// --- The real-time clock ---------------------------------------------------------

EFI_TIME MakeTime(UINT16 Year, UINT8 Month, UINT8 Day, UINT8 Hour = 0, UINT8 Minute = 0,
                  UINT8 Second = 0) {
  // Zero-filled first, so Nanosecond and Daylight are 0 unless a test sets them.
  EFI_TIME T{};
  T.Year = Year;
  T.Month = Month;
  T.Day = Day;
  T.Hour = Hour;
  T.Minute = Minute;
  T.Second = Second;
  T.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return T;
}

TEST_F(EventsTest, RealTimeClockFollowsVirtualTimeUnlessFrozen) {
  RealTimeClock Rtc(Clock);
  // With the virtual clock at 0, the real-time clock reads 2024-01-01 00:00:00.
  EXPECT_EQ(RealTimeClock::Format(Rtc.Now()), "2024-01-01 00:00:00");
  Events.Stall(90'500'000);  // 90.5 s
  EXPECT_EQ(RealTimeClock::Format(Rtc.Now()), "2024-01-01 00:01:30");
  // The 0.5 s left over from 90.5 s shows up as 500'000'000 ns, below the whole seconds that
  // Format prints.
  EXPECT_EQ(Rtc.Now().Nanosecond, 500'000'000u);

  // Set moves the reading; later stalls count on from the new value, so one second crosses the
  // year end.
  ASSERT_EQ(Rtc.Set(MakeTime(2023, 12, 31, 23, 59, 59)), EFI_SUCCESS);
  Events.Stall(1'000'000);
  EXPECT_EQ(RealTimeClock::Format(Rtc.Now()), "2024-01-01 00:00:00");
  ASSERT_EQ(Rtc.Set(MakeTime(2024, 2, 28, 23, 59, 59)), EFI_SUCCESS);
  Events.Stall(1'000'000);
  // 2024 is a leap year, so one second after Feb 28 23:59:59 is Feb 29.
  EXPECT_EQ(RealTimeClock::Format(Rtc.Now()), "2024-02-29 00:00:00");

  Rtc.Freeze(true);
  // An hour passes while frozen and the reading does not move; after unfreezing, the 61 s count
  // from the frozen value with no jump of an hour.
  Events.Stall(3'600'000'000ULL);
  EXPECT_EQ(RealTimeClock::Format(Rtc.Now()), "2024-02-29 00:00:00");
  Rtc.Freeze(false);
  Events.Stall(61'000'000);
  EXPECT_EQ(RealTimeClock::Format(Rtc.Now()), "2024-02-29 00:01:01");
}

TEST_F(EventsTest, RealTimeClockRefusesImpossibleTimes) {
  struct Case {
    const char* Name;
    EFI_TIME Time;
    bool Valid;
  };
  EFI_TIME Zoned = MakeTime(2024, 5, 1);
  // -480 minutes is within the allowed ±1440 range; 1441 below is just outside it.
  Zoned.TimeZone = -480;
  Zoned.Daylight = EFI_TIME_ADJUST_DAYLIGHT;
  EFI_TIME BadZone = MakeTime(2024, 5, 1);
  BadZone.TimeZone = 1441;
  EFI_TIME BadNanos = MakeTime(2024, 5, 1);
  BadNanos.Nanosecond = 1'000'000'000;
  EFI_TIME BadDaylight = MakeTime(2024, 5, 1);
  // 0x04 is outside the defined daylight flags, so Set refuses it.
  BadDaylight.Daylight = 0x04;
  const Case kCases[] = {
      {"leap day", MakeTime(2024, 2, 29), true},
      {"first year", MakeTime(1900, 1, 1), true},
      {"last second", MakeTime(9999, 12, 31, 23, 59, 59), true},
      {"zone and daylight", Zoned, true},
      {"not a leap year", MakeTime(2023, 2, 29), false},
      {"1900 is not a leap year", MakeTime(1900, 2, 29), false},
      {"April 31", MakeTime(2024, 4, 31), false},
      {"month 13", MakeTime(2024, 13, 1), false},
      {"month 0", MakeTime(2024, 0, 1), false},
      {"day 0", MakeTime(2024, 1, 0), false},
      {"before 1900", MakeTime(1899, 12, 31), false},
      {"after 9999", MakeTime(10000, 1, 1), false},
      {"hour 24", MakeTime(2024, 1, 1, 24), false},
      {"minute 60", MakeTime(2024, 1, 1, 0, 60), false},
      {"second 60", MakeTime(2024, 1, 1, 0, 0, 60), false},
      {"zone past a day", BadZone, false},
      {"a billion nanoseconds", BadNanos, false},
      {"unknown daylight bit", BadDaylight, false},
  };
  RealTimeClock Rtc(Clock);
  for (const Case& C : kCases) {
    // A valid Set is read back at once, with no stall in between, so the formatted time, zone and
    // daylight must all match.
    EXPECT_EQ(Rtc.Set(C.Time), C.Valid ? EFI_SUCCESS : EFI_INVALID_PARAMETER) << C.Name;
    if (C.Valid) {
      EFI_TIME Now = Rtc.Now();
      EXPECT_EQ(RealTimeClock::Format(Now), RealTimeClock::Format(C.Time)) << C.Name;
      EXPECT_EQ(Now.TimeZone, C.Time.TimeZone) << C.Name;
      EXPECT_EQ(Now.Daylight, C.Time.Daylight) << C.Name;
    }
  }
}

TEST_F(EventsTest, MonotonicCountGrowsAndItsHighPartCarries) {
  // Each call returns the count and then increments it; the first is 0.
  EXPECT_EQ(Clock.NextMonotonicCount(), 0u);
  EXPECT_EQ(Clock.NextMonotonicCount(), 1u);
  // The high call bumps the upper 32 bits to 1 and clears the low part, so the next count is 1 <<
  // 32.
  EXPECT_EQ(Clock.NextHighMonotonicCount(), 1u);
  EXPECT_EQ(Clock.NextMonotonicCount(), 1ULL << 32);
}

// --- Through a booted machine ------------------------------------------------------

VOID EFIAPI CountCalls(EFI_EVENT Event, VOID* Context) {
  (void)Event;
  // Context is the test's int counter; each notification adds one.
  ++*static_cast<int*>(Context);
}

class EventServicesTest : public SimMachineTest {};

// Period 10 ms over a 45 ms stall fires at 10, 20, 30 and 40 ms: 4 calls.
TEST_F(EventServicesTest, StallFiresTimersCreatedThroughBootServices) {
  int Calls = 0;
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(
      gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountCalls, &Calls, &Timer),
      EFI_SUCCESS);
  ASSERT_EQ(gBS->SetTimer(Timer, TimerPeriodic, 10 * k100nsPerMs), EFI_SUCCESS);
  ASSERT_EQ(gBS->Stall(45'000), EFI_SUCCESS);
  EXPECT_EQ(Calls, 4);
  EXPECT_EQ(Sim.Clock().Now(), 45 * kMs);
  EXPECT_EQ(gBS->CloseEvent(Timer), EFI_SUCCESS);
  // The second close is refused and yields one finding, which TakeFindings collects.
  EXPECT_EQ(gBS->CloseEvent(Timer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Sim.Events().TakeFindings().size(), 1u);

  static const EFI_GUID kGroup = {0x77, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  EFI_EVENT Member = nullptr;
  ASSERT_EQ(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CountCalls, &Calls, &kGroup, &Member),
            EFI_SUCCESS);
  // At TPL_APPLICATION the group member's notification runs during SignalEvent, making 5 calls.
  ASSERT_EQ(gBS->SignalEvent(Member), EFI_SUCCESS);
  EXPECT_EQ(Calls, 5);
  EXPECT_EQ(gBS->CloseEvent(Member), EFI_SUCCESS);
}

TEST_F(EventServicesTest, WaitForEventAdvancesVirtualTime) {
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer), EFI_SUCCESS);
  ASSERT_EQ(gBS->SetTimer(Timer, TimerRelative, 3'000 * k100nsPerMs), EFI_SUCCESS);
  UINTN Index = 9;
  // The wait jumps virtual time straight to the timer's 3000 ms.
  ASSERT_EQ(gBS->WaitForEvent(1, &Timer, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  EXPECT_EQ(Sim.Clock().Now(), 3'000 * kMs);
  EFI_TIME Now;
  ASSERT_EQ(gRT->GetTime(&Now, nullptr), EFI_SUCCESS);
  // The real-time clock follows the 3 s of virtual time from its 2024-01-01 start.
  EXPECT_EQ(RealTimeClock::Format(Now), "2024-01-01 00:00:03");
  EXPECT_EQ(gBS->CloseEvent(Timer), EFI_SUCCESS);
}

TEST_F(EventServicesTest, TimeServicesCheckTheirParameters) {
  EFI_TIME_CAPABILITIES Caps;
  EFI_TIME T;
  EXPECT_EQ(gRT->GetTime(nullptr, &Caps), EFI_INVALID_PARAMETER);
  ASSERT_EQ(gRT->GetTime(&T, &Caps), EFI_SUCCESS);
  EXPECT_EQ(Caps.Resolution, 1u);
  T.Year = 2030;
  ASSERT_EQ(gRT->SetTime(&T), EFI_SUCCESS);
  EXPECT_EQ(Sim.Rtc().Now().Year, 2030);
  T.Month = 13;
  EXPECT_EQ(gRT->SetTime(&T), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gRT->SetTime(nullptr), EFI_INVALID_PARAMETER);
  // FailNext makes only the next time call fail with the given status.
  Sim.Rtc().FailNext(EFI_DEVICE_ERROR);
  EXPECT_EQ(gRT->GetTime(&T, nullptr), EFI_DEVICE_ERROR);
  BOOLEAN Enabled, Pending;
  EXPECT_EQ(gRT->GetWakeupTime(&Enabled, &Pending, &T), EFI_UNSUPPORTED);
  UINT64 Count = 0;
  ASSERT_EQ(gBS->GetNextMonotonicCount(&Count), EFI_SUCCESS);
  EXPECT_EQ(gBS->GetNextMonotonicCount(nullptr), EFI_INVALID_PARAMETER);
  UINT32 High = 0;
  ASSERT_EQ(gRT->GetNextHighMonotonicCount(&High), EFI_SUCCESS);
  // No high count was taken before, so the upper part goes from 0 to 1.
  EXPECT_EQ(High, 1u);
}

TEST_F(EventServicesTest, LeakReportListsArmedTimersAndWaitsThatWouldHang) {
  EFI_EVENT Ticker = nullptr, Never = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Ticker), EFI_SUCCESS);
  ASSERT_EQ(gBS->SetTimer(Ticker, TimerPeriodic, 50 * k100nsPerMs), EFI_SUCCESS);
  ASSERT_EQ(gBS->CreateEvent(0, 0, nullptr, nullptr, &Never), EFI_SUCCESS);
  // The 50 ms ticker keeps firing but never signals Never, so the wait gives up at 200 ms.
  Sim.Events().SetWaitLimit(200 * kMs);
  UINTN Index;
  EXPECT_EQ(gBS->WaitForEvent(1, &Never, &Index), EFI_DEVICE_ERROR);
  EXPECT_EQ(gBS->CloseEvent(Never), EFI_SUCCESS);
  // Never was closed, yet its hung wait is still reported; Ticker is still armed at shutdown, due
  // next at 200 + 50 = 250 ms.
  LeakReport Report = ShutdownNow();
  EXPECT_EQ(Report.Findings,
            (std::vector<std::string>{
                "timer event #2 (timer) armed periodic 50.000 ms, next at 250.000 ms",
                "WaitForEvent on event #3 not signalled after 200.000 ms of timers firing: it "
                "would hang"}));
}

}  // namespace
}  // namespace sim
