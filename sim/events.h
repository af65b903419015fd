// Events, timers and task priority levels of the simulated machine.
//
// One current TPL and a queue of signalled notify events: a notification runs
// when the TPL drops below its level (RestoreTPL, and the restores inside the
// pool services), at its own TPL, highest level first and in signal order
// within a level. Timers live in virtual time: Advance (and Stall, which calls
// it) moves the clock from one due timer to the next, signalling each, so a
// periodic timer fires once per period however far time jumps.
//
// WaitForEvent never spins: when none of its events is signalled it advances
// the clock to the next due timer or host alarm and checks again. When nothing
// is armed at all, nothing can ever signal the events (the program would hang
// on real firmware): the wait answers EFI_DEVICE_ERROR and records a finding.
// A wait that lets more than WaitLimit of virtual time pass (one hour by
// default: a periodic timer keeps firing, but never for these events) ends
// the same way.
//
// Events are host records; their addresses are never reused while the
// machine lives, so a stale handle is recognised (EFI_INVALID_PARAMETER).
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uefi/uefi.h"

namespace sim {

class VirtualClock;

// Event groups the firmware itself signals.
inline constexpr EFI_GUID kExitBootServicesGroup = {
    0x27ABF055, 0xB1B8, 0x4C26, {0x80, 0x48, 0x74, 0x8F, 0x37, 0xBA, 0xA2, 0xDF}};
inline constexpr EFI_GUID kVirtualAddressChangeGroup = {
    0x13FA7698, 0xC831, 0x49C7, {0x87, 0xEA, 0x8F, 0x43, 0xFC, 0xC2, 0x51, 0x96}};

class EventSystem {
 public:
  // A timer with TriggerTime 0 fires at the next tick of the timer interrupt.
  static constexpr UINT64 kTickNs = 10'000'000;  // 10 ms

  explicit EventSystem(VirtualClock& Clock);
  ~EventSystem();
  EventSystem(const EventSystem&) = delete;
  EventSystem& operator=(const EventSystem&) = delete;

  // --- Services (also reached through the tables) -------------------------

  EFI_TPL RaiseTpl(EFI_TPL NewTpl);
  void RestoreTpl(EFI_TPL OldTpl);
  EFI_TPL CurrentTpl() const { return Tpl_; }

  // CreateEvent/CreateEventEx. EFI_INVALID_PARAMETER: Event NULL, unknown or
  // conflicting type bits, a notify type without a function or with a TPL
  // outside (TPL_APPLICATION, TPL_HIGH_LEVEL), or a group given with an
  // exit-boot-services / address-change type.
  EFI_STATUS CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                         const VOID* NotifyContext, const EFI_GUID* EventGroup, EFI_EVENT* Event);
  // CreateEvent of the boot services table: no group.
  EFI_STATUS CreateEventWithoutGroup(UINT32 Type, EFI_TPL NotifyTpl,
                                     EFI_EVENT_NOTIFY NotifyFunction, VOID* NotifyContext,
                                     EFI_EVENT* Event);
  // SetTimer: TriggerTime in 100 ns units. EFI_INVALID_PARAMETER: not a
  // timer event, or Type unknown.
  EFI_STATUS SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
  // SignalEvent: signals the event, or every event of its group.
  EFI_STATUS SignalEvent(EFI_EVENT Event);
  // CheckEvent. EFI_SUCCESS (and the event is no longer signalled),
  // EFI_NOT_READY, EFI_INVALID_PARAMETER: unknown or a notify-signal event.
  EFI_STATUS CheckEvent(EFI_EVENT Event);
  // WaitForEvent. EFI_INVALID_PARAMETER: no events, NULL arrays, or
  // Events[*Index] is unknown or a notify-signal event; EFI_UNSUPPORTED: the
  // TPL is not TPL_APPLICATION; EFI_DEVICE_ERROR (with a finding): nothing
  // can ever signal the events.
  EFI_STATUS WaitForEvent(UINTN NumberOfEvents, EFI_EVENT* Events, UINTN* Index);
  // CloseEvent: cancels its timer and drops a queued notification.
  // EFI_INVALID_PARAMETER: unknown (a second close also adds a finding).
  EFI_STATUS CloseEvent(EFI_EVENT Event);
  // Stall: lets Microseconds of virtual time pass, firing due timers.
  EFI_STATUS Stall(UINTN Microseconds);
  // SetWatchdogTimer: recorded; the simulated watchdog never resets the
  // machine. EFI_INVALID_PARAMETER: a code of the firmware's own range
  // (0 - 0xFFFF) with a non-zero timeout.
  EFI_STATUS SetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                              CHAR16* WatchdogData);

  // --- Host API -------------------------------------------------------------

  // Lets Nanoseconds pass: the clock steps to each due timer and alarm in
  // order, signals it, and runs notifications above the current TPL.
  void Advance(UINT64 Nanoseconds);
  // Runs Action when virtual time reaches At (absolute nanoseconds since
  // boot); an alarm counts as something that can end a WaitForEvent. Returns
  // an id for CancelAlarm.
  UINT64 ScheduleAt(UINT64 At, std::function<void()> Action);
  void CancelAlarm(UINT64 Id);
  // Signals every event of Group (SignalEvent of a member does the same).
  void SignalGroup(const EFI_GUID& Group);
  // Creates an event that belongs to the machine (a device's, the console's
  // WaitForKey): never listed among what firmware code left behind.
  EFI_STATUS CreateMachineEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                const VOID* NotifyContext, EFI_EVENT* Event);
  // Runs the notifications queued above the current TPL (what a TPL drop does).
  void DispatchPending();

  bool IsEvent(EFI_EVENT Event) const;
  // Open events created by firmware code.
  UINTN OpenEventCount() const;
  // Armed timers of events created by firmware code.
  UINTN ArmedTimerCount() const;
  // One line per armed timer of firmware code: "timer event #4 (notify at
  // TPL_CALLBACK) armed periodic 10 ms, next at 30 ms".
  std::vector<std::string> DescribeArmedTimers() const;
  // One line per open event of firmware code, armed or not.
  std::vector<std::string> DescribeOpenEvents() const;
  // Misuse found so far: TPL raised downwards, waits that would hang, double
  // closes.
  std::vector<std::string> Findings() const { return Findings_; }
  std::vector<std::string> TakeFindings();
  // Virtual time a single WaitForEvent may let pass before it gives up.
  void SetWaitLimit(UINT64 Nanoseconds) { WaitLimit_ = Nanoseconds; }
  UINT64 WaitLimit() const { return WaitLimit_; }
  // The last SetWatchdogTimer timeout in seconds (0: disabled).
  UINTN WatchdogTimeout() const { return WatchdogTimeout_; }

  // The current machine's event system (what the services tables reach).
  static EventSystem& Current();
  // Bs.RaiseTPL, RestoreTPL, CreateEvent, CreateEventEx, SetTimer,
  // WaitForEvent, SignalEvent, CloseEvent, CheckEvent, Stall, SetWatchdogTimer.
  void InstallServices(EFI_SYSTEM_TABLE& St, EFI_BOOT_SERVICES& Bs, EFI_RUNTIME_SERVICES& Rt);

  static const char* TplName(EFI_TPL Tpl);

 private:
  struct Event;
  struct Alarm {
    UINT64 Id;
    UINT64 At;
    std::function<void()> Action;
  };
  Event* Find(EFI_EVENT Handle) const;
  EFI_STATUS Create(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                    const VOID* NotifyContext, const EFI_GUID* EventGroup, bool Machine,
                    EFI_EVENT* Out);
  void SignalOne(Event* E);
  void Queue(Event* E);
  void DispatchAbove(EFI_TPL Tpl);
  // The earliest due time of an armed timer or alarm, or false.
  bool NextDue(UINT64* At) const;
  // Fires everything due at exactly the current time.
  void FireDue();
  std::string Describe(const Event* E) const;
  void AddFinding(std::string Line);

  VirtualClock& Clock_;
  EFI_TPL Tpl_ = TPL_APPLICATION;
  std::map<EFI_EVENT, std::unique_ptr<Event>> Events_;
  // The last kClosedKept closed events stay allocated, so their addresses are
  // not handed out again soon and a second close is recognised; older ones
  // are released (a machine that runs for hours closes millions).
  static constexpr size_t kClosedKept = 4096;
  std::deque<std::unique_ptr<Event>> Closed_;
  std::vector<Event*> Queue_;  // signalled notify events, in signal order
  std::vector<Alarm> Alarms_;
  UINT64 NextEventNumber_ = 1;
  UINT64 NextArmSequence_ = 1;
  UINT64 NextAlarmId_ = 1;
  UINT64 WaitLimit_ = 3600ULL * 1'000'000'000ULL;
  UINTN WatchdogTimeout_ = 0;
  std::vector<std::string> Findings_;
};

}  // namespace sim
