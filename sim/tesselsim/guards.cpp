/*
 * Installs and removes the runner's guards by swapping members of the booted machine's boot
 * services table for static thunks and restoring the saved originals in the destructor. The thunks
 * find their object through the static Current_, which the constructor sets, so one guard object
 * serves the whole process at a time. The pool thunks ask TakePoolFault whether the running
 * image's request must fail. The Stall and WaitForEvent thunks call the original and then
 * CheckTime, which throws TimeLimitReached past the limit.
 */
#include "sim/tesselsim/guards.h"

#include <utility>

#include "sim/clock.h"
#include "sim/images.h"
#include "sim/machine.h"
#include "sim/pool.h"

namespace tesselsim {

ServiceGuards::ServiceGuards(sim::Machine& M, std::vector<PoolFaultSpec> PoolFaults,
                             UINT64 TimeLimitNs)
    : M_(M), PoolFaults_(std::move(PoolFaults)), LimitNs_(TimeLimitNs) {
  Current_ = this;
  EFI_BOOT_SERVICES* Bs = M_.BootServices();
  if (!PoolFaults_.empty()) {
    // operator[] creates a zeroed counter for each named image so lookups find it; specs naming
    // the same image share one counter.
    for (const PoolFaultSpec& F : PoolFaults_) Counters_[F.Image];
    // std::exchange saves the original and installs the thunk in one step; without switches
    // allocations are not intercepted at all.
    AllocatePool_ = std::exchange(Bs->AllocatePool, AllocatePoolThunk);
    AllocatePages_ = std::exchange(Bs->AllocatePages, AllocatePagesThunk);
  }
  if (LimitNs_ != 0) {
    Stall_ = std::exchange(Bs->Stall, StallThunk);
    WaitForEvent_ = std::exchange(Bs->WaitForEvent, WaitForEventThunk);
  }
  // The table was just edited, so its CRCs must be recomputed.
  M_.RefreshTableCrcs();
}

ServiceGuards::~ServiceGuards() {
  EFI_BOOT_SERVICES* Bs = M_.BootServices();
  // Only the members that were replaced hold a saved pointer, so only they are put back.
  if (AllocatePool_ != nullptr) Bs->AllocatePool = AllocatePool_;
  if (AllocatePages_ != nullptr) Bs->AllocatePages = AllocatePages_;
  if (Stall_ != nullptr) Bs->Stall = Stall_;
  if (WaitForEvent_ != nullptr) Bs->WaitForEvent = WaitForEvent_;
  M_.RefreshTableCrcs();
  Current_ = nullptr;
}

Json ServiceGuards::PoolState() const {
  if (PoolFaults_.empty()) return Json();
  Json Out = Json::array();
  for (const PoolFaultSpec& F : PoolFaults_) {
    // at() finds the entry, since the constructor created a counter for every spec's image.
    const Counter& C = Counters_.at(F.Image);
    Json E = Json::object();
    E["image"] = F.Image;
    E["allocations"] = C.Requests;
    E["failed"] = C.Failed;
    Out.push_back(std::move(E));
  }
  return Out;
}

bool ServiceGuards::TakePoolFault() {
  // Requests made while no image is running, or by an image without switches, are not counted.
  EFI_HANDLE Image = M_.RunningImage();
  if (Image == nullptr) return false;
  auto It = Counters_.find(M_.Images().NameOf(Image));
  if (It == Counters_.end()) return false;
  // The count is raised before the test, so the first request is number 1.
  UINT64 Number = ++It->second.Requests;
  for (const PoolFaultSpec& F : PoolFaults_) {
    if (F.Image != It->first) continue;
    // The first spec naming the image decides: with From and N = 3, requests 1 and 2 pass and 3,
    // 4, ... fail; without From, only request 3 fails.
    if (F.From ? Number < F.N : Number != F.N) return false;
    It->second.Failed.push_back(Number);
    return true;
  }
  return false;
}

void ServiceGuards::CheckTime() {
  UINT64 Now = M_.Clock().Now();
  // Reaching the limit exactly does not throw; only a clock strictly past it does.
  if (Now > LimitNs_) throw TimeLimitReached{Now};
}

EFI_STATUS EFIAPI ServiceGuards::AllocatePoolThunk(EFI_MEMORY_TYPE Type, UINTN Size,
                                                   VOID** Buffer) {
  ServiceGuards* Self = Current_;
  // Requests the pool refuses for their parameters are not counted.
  if (Buffer != nullptr && sim::Pool::ValidType(Type) && Self->TakePoolFault()) {
    *Buffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  return Self->AllocatePool_(Type, Size, Buffer);
}

EFI_STATUS EFIAPI ServiceGuards::AllocatePagesThunk(EFI_ALLOCATE_TYPE Type,
                                                    EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                                    EFI_PHYSICAL_ADDRESS* Memory) {
  ServiceGuards* Self = Current_;
  // Requests with invalid parameters, zero pages or AllocateAddress go straight to the original
  // and are not counted; a switched request leaves *Memory untouched.
  if (Memory != nullptr && UINT32(Type) < MaxAllocateType && sim::Pool::ValidType(MemoryType) &&
      Pages != 0 && Type != AllocateAddress && Self->TakePoolFault()) {
    return EFI_OUT_OF_RESOURCES;
  }
  return Self->AllocatePages_(Type, MemoryType, Pages, Memory);
}

EFI_STATUS EFIAPI ServiceGuards::StallThunk(UINTN Microseconds) {
  ServiceGuards* Self = Current_;
  // The original runs first, so the virtual time spent in the stall is counted before the check,
  // and its status is returned only while within the limit.
  EFI_STATUS Status = Self->Stall_(Microseconds);
  Self->CheckTime();
  return Status;
}

EFI_STATUS EFIAPI ServiceGuards::WaitForEventThunk(UINTN NumberOfEvents, EFI_EVENT* Event,
                                                   UINTN* Index) {
  ServiceGuards* Self = Current_;
  EFI_STATUS Status = Self->WaitForEvent_(NumberOfEvents, Event, Index);
  Self->CheckTime();
  return Status;
}

}  // namespace tesselsim
