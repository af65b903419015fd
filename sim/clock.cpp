/*
 * Simulates the firmware clock services. VirtualClock hands out the monotonic counts, and
 * RealTimeClock turns the virtual clock's nanosecond reading into calendar time. It adds the
 * virtual time elapsed since BaseAt_ to a stored base of whole seconds since 1900 plus a
 * nanosecond remainder. Set and Freeze move that base, so later readings carry on from it. A
 * pending FailNext_ status is answered once by the next GetTime or SetTime, then cleared.
 */
#include "sim/clock.h"

#include <cstdio>

#include "sim/machine.h"
#include "sim/thunk.h"

namespace sim {
namespace {

constexpr UINT64 kSecond = 1'000'000'000ULL;
constexpr UINT64 kSecondsPerDay = 86'400ULL;

bool Leap(UINT32 Year) {
  return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
}

UINT32 DaysInMonth(UINT32 Year, UINT32 Month) {
  static const UINT8 kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Month must lie in 1..12, or kDays is indexed out of range. A year divisible by 100 but not by
  // 400 is not a leap year, so February 1900 has 28 days and February 2000 has 29.
  return Month == 2 && Leap(Year) ? 29 : kDays[Month - 1];
}

// Days from 1900-01-01 to Year-Month-Day (proleptic Gregorian, Year >= 1900).
UINT64 DaysSince1900(UINT32 Year, UINT32 Month, UINT32 Day) {
  UINT64 Days = 0;
  for (UINT32 Y = 1900; Y < Year; ++Y) Days += Leap(Y) ? 366 : 365;
  for (UINT32 M = 1; M < Month; ++M) Days += DaysInMonth(Year, M);
  // Day counts from 1, so the first day of 1900 gives 0. For example, 1900-03-01 gives 31 + 28 + 1
  // - 1 = 59.
  return Days + Day - 1;
}

UINT64 ToSeconds(const EFI_TIME& Time) {
  return DaysSince1900(Time.Year, Time.Month, Time.Day) * kSecondsPerDay +
         UINT64(Time.Hour) * 3600 + UINT64(Time.Minute) * 60 + Time.Second;
}

EFI_TIME FromSeconds(UINT64 Seconds, UINT32 Nanosecond) {
  EFI_TIME Time{};
  UINT64 Days = Seconds / kSecondsPerDay;
  UINT64 Rest = Seconds % kSecondsPerDay;
  UINT32 Year = 1900;
  // Whole years and then whole months are taken off the day count, and what is left is the 0-based
  // day. Tracing 59 days: no full year fits, January takes 31 and February takes 28, leaving 0,
  // which gives March, day 1.
  while (Days >= (Leap(Year) ? 366u : 365u)) {
    Days -= Leap(Year) ? 366 : 365;
    ++Year;
  }
  UINT32 Month = 1;
  while (Days >= DaysInMonth(Year, Month)) {
    Days -= DaysInMonth(Year, Month);
    ++Month;
  }
  Time.Year = UINT16(Year);
  Time.Month = UINT8(Month);
  Time.Day = UINT8(Days + 1);
  Time.Hour = UINT8(Rest / 3600);
  Time.Minute = UINT8(Rest / 60 % 60);
  Time.Second = UINT8(Rest % 60);
  Time.Nanosecond = Nanosecond;
  return Time;
}

}  // namespace

// --- VirtualClock ------------------------------------------------------------

UINT64 VirtualClock::NextMonotonicCount() {
  // The post-increment answers the current count and then advances it, so the first call answers
  // the starting value.
  return Monotonic_++;
}

UINT32 VirtualClock::NextHighMonotonicCount() {
  // The low half is cleared and the high half is raised by one. For example, 0x1_00000005 becomes
  // 0x2_00000000 and the call answers 2.
  Monotonic_ = (Monotonic_ & ~0xFFFFFFFFULL) + (1ULL << 32);
  return UINT32(Monotonic_ >> 32);
}

EFI_STATUS VirtualClock::GetNextMonotonicCount(UINT64* Count) {
  if (Count == nullptr) return EFI_INVALID_PARAMETER;
  *Count = NextMonotonicCount();
  return EFI_SUCCESS;
}

EFI_STATUS VirtualClock::GetNextHighMonotonicCount(UINT32* HighCount) {
  if (HighCount == nullptr) return EFI_INVALID_PARAMETER;
  *HighCount = NextHighMonotonicCount();
  return EFI_SUCCESS;
}

VirtualClock& VirtualClock::Current() {
  return Machine::Current().Clock();
}

void VirtualClock::InstallServices(EFI_SYSTEM_TABLE& St, EFI_BOOT_SERVICES& Bs,
                                   EFI_RUNTIME_SERVICES& Rt) {
  (void)St;
  Bs.GetNextMonotonicCount = Forward<&VirtualClock::GetNextMonotonicCount>;
  Rt.GetNextHighMonotonicCount = Forward<&VirtualClock::GetNextHighMonotonicCount>;
}

// --- RealTimeClock -------------------------------------------------------------

RealTimeClock::RealTimeClock(VirtualClock& Clock) : Clock_(Clock) {
  EFI_TIME Start{};
  Start.Year = 2024;
  Start.Month = 1;
  Start.Day = 1;
  Start.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  BaseSeconds_ = ToSeconds(Start);
  // The virtual reading is taken at construction, so Now starts from the fixed start time above
  // and adds only the time elapsed since then.
  BaseAt_ = Clock_.Now();
}

bool RealTimeClock::Valid(const EFI_TIME& Time) {
  if (Time.Year < 1900 || Time.Year > 9999) return false;
  if (Time.Month < 1 || Time.Month > 12) return false;
  if (Time.Day < 1 || Time.Day > DaysInMonth(Time.Year, Time.Month)) return false;
  if (Time.Hour > 23 || Time.Minute > 59 || Time.Second > 59) return false;
  if (Time.Nanosecond > 999'999'999) return false;
  // TimeZone must be a minute offset within ±1440 or unspecified, and Daylight may carry only the
  // two defined flags.
  if (Time.TimeZone != EFI_UNSPECIFIED_TIMEZONE &&
      (Time.TimeZone < -1440 || Time.TimeZone > 1440)) {
    return false;
  }
  return (Time.Daylight & ~(EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT)) == 0;
}

std::string RealTimeClock::Format(const EFI_TIME& Time) {
  char Text[40];
  std::snprintf(Text, sizeof Text, "%04u-%02u-%02u %02u:%02u:%02u", Time.Year, Time.Month, Time.Day,
                Time.Hour, Time.Minute, Time.Second);
  return Text;
}

EFI_TIME RealTimeClock::Now() const {
  // While frozen, no elapsed time is added, so every call repeats the same instant. Example: base
  // 10 s, 0 ns, and 1.5e9 ns elapsed give 11 s and 500000000 ns.
  UINT64 Ns = BaseNanosecond_ + (Frozen_ ? 0 : Clock_.Now() - BaseAt_);
  EFI_TIME Time = FromSeconds(BaseSeconds_ + Ns / kSecond, UINT32(Ns % kSecond));
  Time.TimeZone = TimeZone_;
  Time.Daylight = Daylight_;
  return Time;
}

EFI_STATUS RealTimeClock::Set(const EFI_TIME& Time) {
  if (!Valid(Time)) return EFI_INVALID_PARAMETER;
  BaseSeconds_ = ToSeconds(Time);
  BaseNanosecond_ = Time.Nanosecond;
  BaseAt_ = Clock_.Now();
  TimeZone_ = Time.TimeZone;
  Daylight_ = Time.Daylight;
  return EFI_SUCCESS;
}

void RealTimeClock::Freeze(bool Frozen) {
  if (Frozen == Frozen_) return;
  if (Frozen) {
    // Freezing folds the elapsed time into the base, so the frozen reading equals the last running
    // one. Unfreezing only moves BaseAt_, so time resumes from that reading without a jump.
    UINT64 Ns = BaseNanosecond_ + (Clock_.Now() - BaseAt_);
    BaseSeconds_ += Ns / kSecond;
    BaseNanosecond_ = UINT32(Ns % kSecond);
  }
  BaseAt_ = Clock_.Now();
  Frozen_ = Frozen;
}

bool RealTimeClock::TakeFault(EFI_STATUS* Status) {
  if (FailNext_ == EFI_SUCCESS) return false;
  *Status = FailNext_;
  FailNext_ = EFI_SUCCESS;
  return true;
}

EFI_STATUS RealTimeClock::GetTime(EFI_TIME* Time, EFI_TIME_CAPABILITIES* Capabilities) {
  if (Time == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status;
  // The fault is taken only after the NULL check, so a NULL Time answers EFI_INVALID_PARAMETER and
  // leaves the fault pending.
  if (TakeFault(&Status)) return Status;
  *Time = Now();
  if (Capabilities != nullptr) {
    Capabilities->Resolution = 1;         // counts per second, as a PC clock
    Capabilities->Accuracy = 50'000'000;  // 50 ppm
    Capabilities->SetsToZero = FALSE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS RealTimeClock::SetTime(EFI_TIME* Time) {
  if (Time == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status;
  if (TakeFault(&Status)) return Status;
  // An invalid time is refused by Set with EFI_INVALID_PARAMETER, and the clock is left unchanged.
  return Set(*Time);
}

RealTimeClock& RealTimeClock::Current() {
  return Machine::Current().Rtc();
}

void RealTimeClock::InstallServices(EFI_SYSTEM_TABLE& St, EFI_BOOT_SERVICES& Bs,
                                    EFI_RUNTIME_SERVICES& Rt) {
  (void)St;
  (void)Bs;
  Rt.GetTime = Forward<&RealTimeClock::GetTime>;
  Rt.SetTime = Forward<&RealTimeClock::SetTime>;
  // The simulated clock has no wake-up alarm.
  Stub(Rt.GetWakeupTime);
  Stub(Rt.SetWakeupTime);
}

}  // namespace sim
