// The runner's guards around a booted machine's services: the allocations of
// named images that fail (machine.json "pool") and the virtual time a whole
// run may take (machine.json "limits.time_ms").
//
// Both wrap members of the boot services table, outside the call trace
// (install them after InstallTrace, remove them before RemoveTrace):
//   - AllocatePool and AllocatePages count the requests with valid
//     parameters that the named image makes itself, and answer
//     EFI_OUT_OF_RESOURCES (with a NULL buffer) for the switched ones;
//   - Stall and WaitForEvent, once they return with the clock past the time
//     limit, throw TimeLimitReached. It unwinds through the firmware code
//     that made the call (a tool halting in an endless loop of stalls
//     included) up to the runner, which ends the run there.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sim/tesselsim/scenario.h"

namespace sim {
class Machine;
}

namespace tesselsim {

// Thrown by a guarded service once the run's time limit has passed.
struct TimeLimitReached {
  UINT64 AtNs = 0;  // the virtual time then
};

class ServiceGuards {
 public:
  // TimeLimitNs 0: no total limit. One machine is guarded at a time.
  ServiceGuards(sim::Machine& M, std::vector<PoolFaultSpec> PoolFaults, UINT64 TimeLimitNs);
  // Puts the members it replaced back.
  ~ServiceGuards();
  ServiceGuards(const ServiceGuards&) = delete;
  ServiceGuards& operator=(const ServiceGuards&) = delete;

  // The state report of the pool switches: per image, the allocations it
  // asked for and the numbers of those that failed. Null without switches.
  Json PoolState() const;

 private:
  struct Counter {
    UINT64 Requests = 0;
    std::vector<UINT64> Failed;
  };
  // Counts one request of the running image; true when it must fail.
  bool TakePoolFault();
  void CheckTime();

  static EFI_STATUS EFIAPI AllocatePoolThunk(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer);
  static EFI_STATUS EFIAPI AllocatePagesThunk(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                              UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory);
  static EFI_STATUS EFIAPI StallThunk(UINTN Microseconds);
  static EFI_STATUS EFIAPI WaitForEventThunk(UINTN NumberOfEvents, EFI_EVENT* Event, UINTN* Index);

  static inline ServiceGuards* Current_ = nullptr;
  sim::Machine& M_;
  std::vector<PoolFaultSpec> PoolFaults_;
  std::map<std::string, Counter> Counters_;  // by image name
  UINT64 LimitNs_;
  EFI_ALLOCATE_POOL AllocatePool_ = nullptr;
  EFI_ALLOCATE_PAGES AllocatePages_ = nullptr;
  EFI_STALL Stall_ = nullptr;
  EFI_WAIT_FOR_EVENT WaitForEvent_ = nullptr;
};

}  // namespace tesselsim
