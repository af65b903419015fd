// Virtual time of the simulated machine, and the real-time clock derived from it.
//
// VirtualClock is one monotonic nanosecond counter that starts at 0 when the
// machine boots. Nothing in the simulation sleeps: Stall, timers and waits move
// this counter (through EventSystem::Advance, which also fires due timers).
//
// RealTimeClock answers GetTime/SetTime: a base calendar date plus the virtual
// time elapsed since that base was set. It can be frozen, so console output
// that prints the date stays stable in expected files.
#pragma once

#include <string>

#include "uefi/uefi.h"

namespace sim {

class VirtualClock {
 public:
  VirtualClock() = default;
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  // Nanoseconds since boot.
  UINT64 Now() const { return Now_; }
  // Moves time forward to Nanoseconds (never backwards; earlier values are
  // ignored). Fires nothing: EventSystem::Advance is the way to let time pass
  // with timers; this is its building block.
  void AdvanceTo(UINT64 Nanoseconds) {
    if (Nanoseconds > Now_) Now_ = Nanoseconds;
  }

  // The monotonic counter of GetNextMonotonicCount: the high 32 bits count
  // boots (resets), the low 32 bits increase with every read.
  UINT64 NextMonotonicCount();
  UINT32 NextHighMonotonicCount();

  // The services of the tables over them. EFI_INVALID_PARAMETER: a NULL
  // pointer.
  EFI_STATUS GetNextMonotonicCount(UINT64* Count);
  EFI_STATUS GetNextHighMonotonicCount(UINT32* HighCount);

  // The current machine's clock.
  static VirtualClock& Current();
  // Bs.GetNextMonotonicCount and Rt.GetNextHighMonotonicCount.
  void InstallServices(EFI_SYSTEM_TABLE& St, EFI_BOOT_SERVICES& Bs, EFI_RUNTIME_SERVICES& Rt);

 private:
  UINT64 Now_ = 0;
  UINT64 Monotonic_ = 0;
};

class RealTimeClock {
 public:
  // Starts at 2024-01-01 00:00:00, time zone unspecified, running.
  explicit RealTimeClock(VirtualClock& Clock);
  RealTimeClock(const RealTimeClock&) = delete;
  RealTimeClock& operator=(const RealTimeClock&) = delete;

  // The current time: the base plus the virtual time since it was set (or
  // the base alone while frozen).
  EFI_TIME Now() const;
  // Sets the current time. EFI_INVALID_PARAMETER: a field is out of range.
  EFI_STATUS Set(const EFI_TIME& Time);
  // A frozen clock keeps answering the same time while virtual time passes;
  // unfreezing continues from that time.
  void Freeze(bool Frozen);
  bool Frozen() const { return Frozen_; }
  // Fault switch: the next GetTime or SetTime answers Status.
  void FailNext(EFI_STATUS Status) { FailNext_ = Status; }

  // GetTime and SetTime of the runtime services table: a pending fault
  // switch answers first. EFI_INVALID_PARAMETER: Time NULL (or out of range
  // for SetTime). Capabilities is optional.
  EFI_STATUS GetTime(EFI_TIME* Time, EFI_TIME_CAPABILITIES* Capabilities);
  EFI_STATUS SetTime(EFI_TIME* Time);

  // The current machine's real-time clock.
  static RealTimeClock& Current();
  // Rt.GetTime, SetTime, GetWakeupTime, SetWakeupTime (no wake-up alarm:
  // EFI_UNSUPPORTED).
  void InstallServices(EFI_SYSTEM_TABLE& St, EFI_BOOT_SERVICES& Bs, EFI_RUNTIME_SERVICES& Rt);

  // True when every field of Time is in its range (and the day exists in
  // that month).
  static bool Valid(const EFI_TIME& Time);
  // "2024-01-01 00:00:00" (host display).
  static std::string Format(const EFI_TIME& Time);

 private:
  bool TakeFault(EFI_STATUS* Status);

  VirtualClock& Clock_;
  // Base time as seconds since 1900-01-01 00:00:00 plus nanoseconds, taken
  // at BaseAt_ (virtual time).
  UINT64 BaseSeconds_ = 0;
  UINT32 BaseNanosecond_ = 0;
  UINT64 BaseAt_ = 0;
  INT16 TimeZone_ = EFI_UNSPECIFIED_TIMEZONE;
  UINT8 Daylight_ = 0;
  bool Frozen_ = false;
  EFI_STATUS FailNext_ = EFI_SUCCESS;
};

}  // namespace sim
