/*
 * Implements the event, timer, TPL and stall services over host-side Event records keyed by their
 * own address, plus a list of host alarms. Signalling sets an event's flag and, for notify-signal
 * events, appends it to Queue_; DispatchAbove then drains that queue, so each path that signals
 * (SignalEvent, SignalGroup, FireDue, CheckEvent) calls it right after. Time moves only through
 * Advance, which alternates between NextDue, to find the next instant, and FireDue, to fire
 * everything due at that instant. WaitForEvent combines CheckEvent and Advance. Misuse is recorded
 * as text lines in Findings_, which TakeFindings hands over.
 */
#include "sim/events.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "sim/clock.h"
#include "sim/handles.h"
#include "sim/machine.h"
#include "sim/thunk.h"

namespace sim {
namespace {

// Formats nanoseconds as whole milliseconds with three truncated decimals: 12,345,678 ns gives
// "12.345 ms", and the sub-microsecond remainder is dropped rather than rounded.
std::string Milliseconds(UINT64 Ns) {
  char Text[48];
  std::snprintf(Text, sizeof Text, "%" PRIu64 ".%03" PRIu64 " ms", Ns / 1'000'000,
                (Ns / 1000) % 1000);
  return Text;
}

// Clamps to the largest UINT64 on overflow, so a huge delay or limit becomes an unreachable time
// instead of wrapping to one in the past.
UINT64 SaturatingAdd(UINT64 A, UINT64 B) {
  UINT64 Sum;
  return __builtin_add_overflow(A, B, &Sum) ? ~UINT64(0) : Sum;
}

UINT64 SaturatingMul(UINT64 A, UINT64 B) {
  UINT64 Product;
  return __builtin_mul_overflow(A, B, &Product) ? ~UINT64(0) : Product;
}

// The type combinations firmware accepts.
bool ValidType(UINT32 Type) {
  // Only these exact bit patterns pass, so Create rejects any other mix, such as both notify bits
  // together or a timer combined with the exit-boot-services bit.
  switch (Type) {
    case 0:
    case EVT_TIMER:
    case EVT_NOTIFY_WAIT:
    case EVT_NOTIFY_SIGNAL:
    case EVT_TIMER | EVT_NOTIFY_WAIT:
    case EVT_TIMER | EVT_NOTIFY_SIGNAL:
    case EVT_SIGNAL_EXIT_BOOT_SERVICES:
    case EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE:
    case EVT_RUNTIME:
    case EVT_RUNTIME | EVT_NOTIFY_SIGNAL:
    case EVT_RUNTIME | EVT_TIMER:
    case EVT_RUNTIME | EVT_TIMER | EVT_NOTIFY_SIGNAL:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Host record behind an EFI_EVENT, whose handle is this struct's address. Signalled, Queued and
// Armed are independent flags: a timer can be armed again while its earlier signal is still
// queued.
struct EventSystem::Event {
  UINT64 Number;  // creation order, the "#n" of reports
  UINT32 Type;
  EFI_TPL NotifyTpl;
  EFI_EVENT_NOTIFY Notify;
  VOID* Context;
  bool HasGroup = false;
  EFI_GUID Group{};
  // Set for events made by CreateMachineEvent; the counts and reports below leave these out.
  bool Machine = false;
  bool Signalled = false;
  // True while the event sits in Queue_; it keeps Queue from adding the event twice.
  bool Queued = false;
  bool Armed = false;
  // Absolute virtual time in nanoseconds of the next firing; it is meaningful only while Armed.
  UINT64 Due = 0;
  UINT64 Period = 0;       // 0: relative (one shot)
  UINT64 ArmSequence = 0;  // orders timers due at the same time
};

EventSystem::EventSystem(VirtualClock& Clock) : Clock_(Clock) {}

EventSystem::~EventSystem() = default;

const char* EventSystem::TplName(EFI_TPL Tpl) {
  switch (Tpl) {
    case TPL_APPLICATION:
      return "TPL_APPLICATION";
    case TPL_CALLBACK:
      return "TPL_CALLBACK";
    case TPL_NOTIFY:
      return "TPL_NOTIFY";
    case TPL_HIGH_LEVEL:
      return "TPL_HIGH_LEVEL";
    default:
      return "an unnamed TPL";
  }
}

void EventSystem::AddFinding(std::string Line) {
  Findings_.push_back(std::move(Line));
}

// The swap leaves Findings_ empty, so each finding is handed over only once.
std::vector<std::string> EventSystem::TakeFindings() {
  std::vector<std::string> Out;
  Out.swap(Findings_);
  return Out;
}

// Returns null for a handle that was never created or is already closed, because closed records
// live in Closed_, not in Events_.
EventSystem::Event* EventSystem::Find(EFI_EVENT Handle) const {
  auto It = Events_.find(Handle);
  return It == Events_.end() ? nullptr : It->second.get();
}

bool EventSystem::IsEvent(EFI_EVENT Event) const {
  return Find(Event) != nullptr;
}

// --- TPL -------------------------------------------------------------------------

EFI_TPL EventSystem::RaiseTpl(EFI_TPL NewTpl) {
  // An out-of-range or downward raise only records a finding and leaves the TPL unchanged; the
  // caller still gets the current TPL back.
  EFI_TPL Old = Tpl_;
  if (NewTpl > TPL_HIGH_LEVEL) {
    AddFinding("RaiseTPL to " + std::to_string(NewTpl) + ", above TPL_HIGH_LEVEL");
  } else if (NewTpl < Old) {
    AddFinding(std::string("RaiseTPL from ") + TplName(Old) + " down to " + TplName(NewTpl));
  } else {
    Tpl_ = NewTpl;
  }
  return Old;
}

void EventSystem::RestoreTpl(EFI_TPL OldTpl) {
  // Restoring to a higher TPL is refused in the same way. A valid restore lowers the TPL and then
  // runs each notification queued above the new level, which is where deferred notifications
  // actually run.
  if (OldTpl > Tpl_) {
    AddFinding(std::string("RestoreTPL from ") + TplName(Tpl_) + " up to " + TplName(OldTpl));
    return;
  }
  Tpl_ = OldTpl;
  DispatchAbove(OldTpl);
}

void EventSystem::DispatchPending() {
  DispatchAbove(Tpl_);
}

// Runs queued notifications whose TPL is above Floor, highest first, each at
// its own TPL; leaves the TPL at Floor.
void EventSystem::DispatchAbove(EFI_TPL Floor) {
  // Most calls (every pool service restores its TPL) find nothing queued.
  while (!Queue_.empty()) {
    // Picks the highest NotifyTpl above Floor. The strict > keeps the earliest queued entry among
    // equals, so a queue [A at CALLBACK, B at NOTIFY, C at CALLBACK] with Floor TPL_APPLICATION
    // runs B, then A, then C.
    auto Next = Queue_.end();
    for (auto It = Queue_.begin(); It != Queue_.end(); ++It) {
      if ((*It)->NotifyTpl > Floor &&
          (Next == Queue_.end() || (*It)->NotifyTpl > (*Next)->NotifyTpl)) {
        Next = It;
      }
    }
    // Only entries at or below Floor remain, and they stay queued for a later drop of the TPL.
    if (Next == Queue_.end()) break;
    Event* E = *Next;
    Queue_.erase(Next);
    E->Queued = false;
    // A notify-signal event is no longer signalled once its notification
    // runs; a wait event stays signalled until CheckEvent or WaitForEvent.
    if ((E->Type & EVT_NOTIFY_SIGNAL) != 0) E->Signalled = false;
    EFI_EVENT_NOTIFY Notify = E->Notify;
    VOID* Context = E->Context;
    // After each notification the TPL returns to Floor and the queue is scanned again, so anything
    // the notification itself signalled is also picked up in this loop.
    Tpl_ = E->NotifyTpl;
    // The notification may close this event or any other; nothing of E is
    // used after the call.
    Notify(static_cast<EFI_EVENT>(E), Context);
    Tpl_ = Floor;
  }
  Tpl_ = Floor;
}

// --- Events ----------------------------------------------------------------------

EFI_STATUS EventSystem::Create(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                               const VOID* NotifyContext, const EFI_GUID* EventGroup, bool Machine,
                               EFI_EVENT* Out) {
  // Validation happens before allocation, so a rejected call leaves no record and uses up no event
  // number.
  if (Out == nullptr || !ValidType(Type)) return EFI_INVALID_PARAMETER;
  const EFI_GUID* Group = EventGroup;
  // These two types are placed in the firmware's fixed groups, so SignalGroup on those GUIDs
  // reaches them; a group supplied by the caller is rejected.
  if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    if (EventGroup != nullptr) return EFI_INVALID_PARAMETER;
    Group = Type == EVT_SIGNAL_EXIT_BOOT_SERVICES ? &kExitBootServicesGroup
                                                  : &kVirtualAddressChangeGroup;
  }
  if ((Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0) {
    if (NotifyFunction == nullptr) return EFI_INVALID_PARAMETER;
    // The notify TPL must lie strictly between TPL_APPLICATION and TPL_HIGH_LEVEL. For an event
    // without notify bits, the TPL and function are stored without any check.
    if (NotifyTpl <= TPL_APPLICATION || NotifyTpl >= TPL_HIGH_LEVEL) return EFI_INVALID_PARAMETER;
  }
  auto E = std::make_unique<Event>();
  E->Number = NextEventNumber_++;
  E->Type = Type;
  E->NotifyTpl = NotifyTpl;
  E->Notify = NotifyFunction;
  E->Context = const_cast<VOID*>(NotifyContext);
  E->Machine = Machine;
  if (Group != nullptr) {
    E->HasGroup = true;
    E->Group = *Group;
  }
  // The record's address becomes the handle, so Find is a plain map lookup.
  EFI_EVENT Handle = E.get();
  Events_[Handle] = std::move(E);
  *Out = Handle;
  return EFI_SUCCESS;
}

EFI_STATUS EventSystem::CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                    const VOID* NotifyContext, const EFI_GUID* EventGroup,
                                    EFI_EVENT* Event) {
  return Create(Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, false, Event);
}

EFI_STATUS EventSystem::CreateMachineEvent(UINT32 Type, EFI_TPL NotifyTpl,
                                           EFI_EVENT_NOTIFY NotifyFunction,
                                           const VOID* NotifyContext, EFI_EVENT* Event) {
  return Create(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, true, Event);
}

void EventSystem::Queue(Event* E) {
  if (E->Queued) return;
  E->Queued = true;
  Queue_.push_back(E);
}

void EventSystem::SignalOne(Event* E) {
  // Signalling an event that is already signalled does nothing, so its notification is queued at
  // most once per cycle. The flag clears when the notification is dispatched or when CheckEvent
  // consumes the signal.
  if (E->Signalled) return;
  E->Signalled = true;
  if ((E->Type & EVT_NOTIFY_SIGNAL) != 0) Queue(E);
}

void EventSystem::SignalGroup(const EFI_GUID& Group) {
  std::vector<Event*> Members;
  for (auto& [Handle, E] : Events_) {
    if (E->HasGroup && E->Group == Group) Members.push_back(E.get());
  }
  // Events_ is ordered by address, so the members are sorted by creation number to give a
  // deterministic signal order.
  std::sort(Members.begin(), Members.end(),
            [](const Event* A, const Event* B) { return A->Number < B->Number; });
  for (Event* E : Members) SignalOne(E);
  DispatchAbove(Tpl_);
}

EFI_STATUS EventSystem::SignalEvent(EFI_EVENT Event) {
  struct Event* E = Find(Event);
  if (E == nullptr) return EFI_INVALID_PARAMETER;
  // Signalling any member of a group signals every member, including this one.
  if (E->HasGroup) {
    SignalGroup(E->Group);
  } else {
    SignalOne(E);
    DispatchAbove(Tpl_);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EventSystem::CheckEvent(EFI_EVENT Event) {
  struct Event* E = Find(Event);
  if (E == nullptr || (E->Type & EVT_NOTIFY_SIGNAL) != 0) return EFI_INVALID_PARAMETER;
  if (!E->Signalled && (E->Type & EVT_NOTIFY_WAIT) != 0) {
    // The wait notification decides whether the event is ready (a console
    // signals its WaitForKey there when a key is queued).
    Queue(E);
    // If the TPL is at or above the event's notify level, the notification stays queued and the
    // event reports EFI_NOT_READY.
    DispatchAbove(Tpl_);
    E = Find(Event);
    if (E == nullptr) return EFI_NOT_READY;  // the notification closed it
  }
  if (!E->Signalled) return EFI_NOT_READY;
  // The signal is consumed here: another CheckEvent returns EFI_NOT_READY until the event is
  // signalled again.
  E->Signalled = false;
  return EFI_SUCCESS;
}

EFI_STATUS EventSystem::WaitForEvent(UINTN NumberOfEvents, EFI_EVENT* Events, UINTN* Index) {
  if (NumberOfEvents == 0 || Events == nullptr || Index == nullptr) return EFI_INVALID_PARAMETER;
  if (Tpl_ != TPL_APPLICATION) return EFI_UNSUPPORTED;
  UINT64 Start = Clock_.Now();
  // Example: a wait that starts at 5 ms with the default one-hour limit gives up once the next due
  // time lies beyond 3,600,005 ms.
  UINT64 Deadline = SaturatingAdd(Start, WaitLimit_);
  for (;;) {
    for (UINTN I = 0; I < NumberOfEvents; ++I) {
      // Events are checked in index order each round, and the first result other than
      // EFI_NOT_READY ends the wait, so an unknown or notify-signal handle ends it with
      // EFI_INVALID_PARAMETER and that handle's index.
      EFI_STATUS Status = CheckEvent(Events[I]);
      if (Status != EFI_NOT_READY) {
        *Index = I;
        return Status;
      }
    }
    std::string Which;
    // Names at most the first eight events; a handle that is not an event shows as #0.
    for (UINTN I = 0; I < NumberOfEvents && I < 8; ++I) {
      const Event* E = Find(Events[I]);
      Which += (I == 0 ? "#" : ", #") + std::to_string(E != nullptr ? E->Number : 0);
    }
    UINT64 At;
    // NextDue also counts machine events and host alarms, so this branch is taken only when no
    // timer or alarm is pending anywhere.
    if (!NextDue(&At)) {
      AddFinding("WaitForEvent on event " + Which +
                 " that nothing can signal (no timer armed, nothing scheduled): it would hang");
      return EFI_DEVICE_ERROR;
    }
    if (At > Deadline) {
      // The clock has not passed Deadline, since earlier rounds advanced only to due times at or
      // below it. This step fires everything due up to the deadline.
      Advance(Deadline - Clock_.Now());
      AddFinding("WaitForEvent on event " + Which + " not signalled after " +
                 Milliseconds(WaitLimit_) + " of timers firing: it would hang");
      return EFI_DEVICE_ERROR;
    }
    // Jumps straight to the next due time, which fires the timer or alarm and runs its
    // notifications, then checks every event again.
    Advance(At - Clock_.Now());
  }
}

EFI_STATUS EventSystem::CloseEvent(EFI_EVENT Event) {
  auto It = Events_.find(Event);
  if (It == Events_.end()) {
    // An unknown handle is searched for among recently closed records only to report a double
    // close; both cases return EFI_INVALID_PARAMETER.
    for (const auto& E : Closed_) {
      if (E.get() == Event) {
        AddFinding("CloseEvent of event #" + std::to_string(E->Number) + ", already closed");
        break;
      }
    }
    return EFI_INVALID_PARAMETER;
  }
  struct Event* E = It->second.get();
  // Removing the event from Queue_ means DispatchAbove can no longer call the notification of a
  // closed event. Alarms are not touched.
  Queue_.erase(std::remove(Queue_.begin(), Queue_.end(), E), Queue_.end());
  E->Queued = false;
  E->Armed = false;
  // The record moves to Closed_ rather than being freed, so its address is not reused; once there
  // are more than kClosedKept records, the oldest one is released.
  Closed_.push_back(std::move(It->second));
  Events_.erase(It);
  if (Closed_.size() > kClosedKept) Closed_.pop_front();
  return EFI_SUCCESS;
}

// --- Timers and virtual time ---------------------------------------------------

EFI_STATUS EventSystem::SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  struct Event* E = Find(Event);
  if (E == nullptr || (E->Type & EVT_TIMER) == 0) return EFI_INVALID_PARAMETER;
  // Delay types above TimerRelative are rejected.
  if (UINT32(Type) > TimerRelative) return EFI_INVALID_PARAMETER;
  if (Type == TimerCancel) {
    // Cancelling leaves Signalled and any queued notification unchanged.
    E->Armed = false;
    return EFI_SUCCESS;
  }
  UINT64 Now = Clock_.Now();
  // TriggerTime is in 100 ns units: 50,000 gives 5,000,000 ns, which is 5 ms.
  UINT64 Ns = SaturatingMul(TriggerTime, 100);
  if (Type == TimerRelative) {
    // 0 means the next tick of the timer interrupt.
    E->Due = Ns == 0 ? SaturatingMul(Now / kTickNs + 1, kTickNs) : SaturatingAdd(Now, Ns);
    E->Period = 0;
  } else {
    // A timer interrupt cannot fire a timer more than once per tick.
    E->Period = std::max(Ns, kTickNs);
    E->Due = SaturatingAdd(Now, E->Period);
  }
  E->Armed = true;
  // A fresh sequence number places a re-armed timer behind other timers already due at the same
  // time.
  E->ArmSequence = NextArmSequence_++;
  return EFI_SUCCESS;
}

UINT64 EventSystem::ScheduleAt(UINT64 At, std::function<void()> Action) {
  UINT64 Id = NextAlarmId_++;
  // A past time is clamped to now, so NextDue never reports a time behind the clock and the
  // subtraction in WaitForEvent cannot wrap.
  Alarms_.push_back({Id, std::max(At, Clock_.Now()), std::move(Action)});
  return Id;
}

// An id that is unknown or has already run is ignored.
void EventSystem::CancelAlarm(UINT64 Id) {
  Alarms_.erase(
      std::remove_if(Alarms_.begin(), Alarms_.end(), [Id](const Alarm& A) { return A.Id == Id; }),
      Alarms_.end());
}

// Scans every armed event, machine events included, and every pending alarm for the minimum time;
// *At is written only when something is found.
bool EventSystem::NextDue(UINT64* At) const {
  bool Found = false;
  for (const auto& [Handle, E] : Events_) {
    if (E->Armed && (!Found || E->Due < *At)) {
      *At = E->Due;
      Found = true;
    }
  }
  for (const Alarm& A : Alarms_) {
    if (!Found || A.At < *At) {
      *At = A.At;
      Found = true;
    }
  }
  return Found;
}

void EventSystem::FireDue() {
  UINT64 Now = Clock_.Now();
  for (;;) {
    // The earliest armed timer (by due time, then arming order) ...
    Event* Timer = nullptr;
    for (auto& [Handle, E] : Events_) {
      // Only timers due at or before Now count; Advance sets the clock exactly to the next due
      // time before calling this.
      if (!E->Armed || E->Due > Now) continue;
      if (Timer == nullptr || E->Due < Timer->Due ||
          (E->Due == Timer->Due && E->ArmSequence < Timer->ArmSequence)) {
        Timer = E.get();
      }
    }
    // ... or the earliest alarm; a timer goes first on a tie.
    auto AlarmIt = Alarms_.end();
    for (auto It = Alarms_.begin(); It != Alarms_.end(); ++It) {
      if (It->At <= Now && (AlarmIt == Alarms_.end() || It->At < AlarmIt->At)) AlarmIt = It;
    }
    if (Timer != nullptr && (AlarmIt == Alarms_.end() || Timer->Due <= AlarmIt->At)) {
      // The timer is rescheduled before it is signalled, so a notification that calls SetTimer or
      // CloseEvent sees the new state. Because Period is at least kTickNs, the new Due is later
      // than Now and the timer does not fire again in this loop.
      if (Timer->Period != 0) {
        Timer->Due = SaturatingAdd(Timer->Due, Timer->Period);
        Timer->ArmSequence = NextArmSequence_++;
      } else {
        Timer->Armed = false;
      }
      if (Timer->HasGroup) {
        SignalGroup(Timer->Group);
      } else {
        SignalOne(Timer);
        DispatchAbove(Tpl_);
      }
    } else if (AlarmIt != Alarms_.end()) {
      // The action is moved out and its entry erased before it runs, because the action may
      // schedule or cancel alarms and so change Alarms_.
      std::function<void()> Action = std::move(AlarmIt->Action);
      Alarms_.erase(AlarmIt);
      Action();
      DispatchAbove(Tpl_);
    } else {
      return;
    }
  }
}

void EventSystem::Advance(UINT64 Nanoseconds) {
  UINT64 Target = SaturatingAdd(Clock_.Now(), Nanoseconds);
  UINT64 At;
  // Example: with a 10 ms periodic timer armed at 0, Advance(35 ms) stops the clock at 10, 20 and
  // 30 ms, firing once at each, and then sets it to 35 ms.
  while (NextDue(&At) && At <= Target) {
    Clock_.AdvanceTo(At);
    FireDue();
  }
  Clock_.AdvanceTo(Target);
}

EFI_STATUS EventSystem::Stall(UINTN Microseconds) {
  // Microseconds are converted to nanoseconds, saturating on overflow.
  Advance(SaturatingMul(Microseconds, 1000));
  return EFI_SUCCESS;
}

EFI_STATUS EventSystem::SetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                         CHAR16* WatchdogData) {
  (void)DataSize;
  (void)WatchdogData;
  // Codes up to 0xFFFF are rejected only when Timeout is non-zero; a Timeout of 0 is always
  // accepted. DataSize and WatchdogData are ignored.
  if (Timeout != 0 && WatchdogCode <= 0xFFFF) return EFI_INVALID_PARAMETER;
  WatchdogTimeout_ = Timeout;
  return EFI_SUCCESS;
}

// --- Reports ---------------------------------------------------------------------

std::string EventSystem::Describe(const Event* E) const {
  // Example: "event #4 (timer, notify-signal at TPL_CALLBACK) armed periodic 10.000 ms, next at
  // 30.000 ms".
  std::string Line = "event #" + std::to_string(E->Number);
  std::vector<std::string> Kinds;
  if ((E->Type & EVT_TIMER) != 0) Kinds.push_back("timer");
  if ((E->Type & EVT_NOTIFY_SIGNAL) != 0) {
    Kinds.push_back(std::string("notify-signal at ") + TplName(E->NotifyTpl));
  } else if ((E->Type & EVT_NOTIFY_WAIT) != 0) {
    Kinds.push_back(std::string("notify-wait at ") + TplName(E->NotifyTpl));
  }
  if (E->HasGroup) Kinds.push_back("in a group");
  if (!Kinds.empty()) {
    Line += " (";
    for (size_t I = 0; I < Kinds.size(); ++I) Line += (I == 0 ? "" : ", ") + Kinds[I];
    Line += ")";
  }
  if (E->Armed) {
    Line += E->Period != 0 ? " armed periodic " + Milliseconds(E->Period) : " armed";
    Line += ", next at " + Milliseconds(E->Due);
  }
  return Line;
}

UINTN EventSystem::OpenEventCount() const {
  // Machine events are excluded, so only events created by firmware code are counted.
  return std::count_if(Events_.begin(), Events_.end(),
                       [](const auto& Entry) { return !Entry.second->Machine; });
}

UINTN EventSystem::ArmedTimerCount() const {
  return std::count_if(Events_.begin(), Events_.end(), [](const auto& Entry) {
    return !Entry.second->Machine && Entry.second->Armed;
  });
}

std::vector<std::string> EventSystem::DescribeArmedTimers() const {
  std::vector<const Event*> List;
  for (const auto& [Handle, E] : Events_) {
    if (!E->Machine && E->Armed) List.push_back(E.get());
  }
  // Sorted by creation number so that report order does not depend on addresses.
  std::sort(List.begin(), List.end(),
            [](const Event* A, const Event* B) { return A->Number < B->Number; });
  std::vector<std::string> Out;
  for (const Event* E : List) Out.push_back("timer " + Describe(E));
  return Out;
}

std::vector<std::string> EventSystem::DescribeOpenEvents() const {
  std::vector<const Event*> List;
  for (const auto& [Handle, E] : Events_) {
    if (!E->Machine) List.push_back(E.get());
  }
  std::sort(List.begin(), List.end(),
            [](const Event* A, const Event* B) { return A->Number < B->Number; });
  std::vector<std::string> Out;
  for (const Event* E : List) Out.push_back(Describe(E) + " not closed");
  return Out;
}

// --- The boot services -------------------------------------------------------------

EventSystem& EventSystem::Current() {
  // Uses the event system of Machine::Current, so the table entries act on whichever machine is
  // current.
  return Machine::Current().Events();
}

EFI_STATUS EventSystem::CreateEventWithoutGroup(UINT32 Type, EFI_TPL NotifyTpl,
                                                EFI_EVENT_NOTIFY NotifyFunction,
                                                VOID* NotifyContext, EFI_EVENT* Event) {
  // Passes no group, so the table's CreateEvent never joins a group chosen by the caller;
  // exit-boot-services and address-change types still get their fixed groups in Create.
  return CreateEvent(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
}

void EventSystem::InstallServices(EFI_SYSTEM_TABLE& St, EFI_BOOT_SERVICES& Bs,
                                  EFI_RUNTIME_SERVICES& Rt) {
  (void)St;
  (void)Rt;
  // Each boot-services entry is a Forward instantiation bound to the member it names; St and Rt
  // are left unchanged.
  Bs.RaiseTPL = Forward<&EventSystem::RaiseTpl>;
  Bs.RestoreTPL = Forward<&EventSystem::RestoreTpl>;
  Bs.CreateEvent = Forward<&EventSystem::CreateEventWithoutGroup>;
  Bs.CreateEventEx = Forward<&EventSystem::CreateEvent>;
  Bs.SetTimer = Forward<&EventSystem::SetTimer>;
  Bs.WaitForEvent = Forward<&EventSystem::WaitForEvent>;
  Bs.SignalEvent = Forward<&EventSystem::SignalEvent>;
  // The machine's: the handle database forgets the event's notifications.
  Bs.CloseEvent = Forward<&Machine::CloseEvent>;
  Bs.CheckEvent = Forward<&EventSystem::CheckEvent>;
  Bs.Stall = Forward<&EventSystem::Stall>;
  Bs.SetWatchdogTimer = Forward<&EventSystem::SetWatchdogTimer>;
}

}  // namespace sim
