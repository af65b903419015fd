// Fault sweeps by the rule every failure path is held to. The swept call
// runs once without a fault; its answer (the status and a text of all the
// call left that a caller can see) is the reference, and the faultable
// calls it made (allocations, file calls of one class) are counted. Then it
// runs once with each of those calls failing in turn:
//   - an answer with the reference's status must leave the reference's
//     whole result (a failure the call recovered from changes nothing),
//     unless the sweep says no failure may be recovered from;
//   - any other answer must carry a status documented for that failure,
//     and leave what a failure documents (when the sweep says what);
//   - the pool holds what it held before the run (Observe frees what the
//     call gave).
// Only Call runs with the fault armed: Arrange (a fresh input) and Observe
// (the result as text) run without one.
//
//   CHAR16* Name = nullptr;
//   sim::SweepAgainstCleanRun(Sim.Pool(), sim::Allocations(Sim.Pool()),
//       {[&] { Name = nullptr; },
//        [&] { return GetName(Handle, &Name); },
//        [&] {
//          std::string Text = Name != nullptr ? sim::Utf8Of(Name) : "(none)";
//          if (Name != nullptr) FreePool(Name);
//          return Text;
//        }},
//       {{EFI_OUT_OF_RESOURCES}, "(none)"});
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/pool.h"
#include "sim/volumes.h"

namespace sim {

// The steps of one run.
struct SweepSteps {
  std::function<void()> Arrange;         // a fresh input (may be empty)
  std::function<EFI_STATUS()> Call;      // the call swept
  std::function<std::string()> Observe;  // all it left that a caller sees
};

// What a run whose faultable call failed may answer.
struct SweepFailure {
  std::vector<EFI_STATUS> Statuses = {EFI_OUT_OF_RESOURCES};
  std::optional<std::string> Result;  // what a failed run leaves, when fixed
  // false: no failure may be recovered from, every run answers a status of
  // Statuses (what a call promises when it cannot tell a failure from "not
  // there", say).
  bool Recovers = true;
};

// One kind of faultable call: how many were made so far, and the switch
// that fails the N-th from now (0 disarms it).
struct FaultSwitch {
  std::string What;
  std::function<UINT64()> Count;
  std::function<void(UINT64)> FailAt;
};

inline FaultSwitch Allocations(Pool& P) {
  return {"allocation", [&P] { return P.AllocationCount(); }, [&P](UINT64 N) { P.FailAt(N); }};
}

// Calls of class Call on a volume, failing with Status.
inline FaultSwitch FileCalls(VolumeFaults& Faults, FileCall Call, EFI_STATUS Status,
                             const std::string& What) {
  return {What, [&Faults, Call] { return Faults.Calls(Call); },
          [&Faults, Call, Status](UINT64 N) {
            if (N != 0) {
              Faults.FailAt(Call, N, Status);
            } else {
              Faults.Clear();
            }
          }};
}

// Answers the number of faultable calls of the clean run; a clean run that
// makes none fails the test (the sweep would prove nothing).
inline UINT64 SweepAgainstCleanRun(Pool& P, const FaultSwitch& Switch, const SweepSteps& Steps,
                                   const SweepFailure& Failure = {}) {
  struct Answer {
    EFI_STATUS Status;
    std::string Result;
  };
  UINT64 Made = 0;
  const UINTN Live = P.LiveCount();
  auto Run = [&](UINT64 N) {
    if (Steps.Arrange) Steps.Arrange();
    const UINT64 Start = Switch.Count();
    if (N != 0) Switch.FailAt(N);
    const EFI_STATUS Status = Steps.Call();
    Switch.FailAt(0);
    Made = Switch.Count() - Start;
    return Answer{Status, Steps.Observe()};
  };
  const Answer Clean = Run(0);
  const UINT64 Total = Made;
  EXPECT_EQ(P.LiveCount(), Live) << "the clean run left blocks behind";
  EXPECT_GT(Total, 0u) << "the clean run makes no " << Switch.What;
  for (UINT64 N = 1; N <= Total; ++N) {
    SCOPED_TRACE(Switch.What + " " + std::to_string(N) + " of " + std::to_string(Total) + " fails");
    const Answer Got = Run(N);
    EXPECT_EQ(P.LiveCount(), Live);
    if (Failure.Recovers && Got.Status == Clean.Status) {
      EXPECT_EQ(Got.Result, Clean.Result) << "the clean run's status with another result";
      continue;
    }
    bool Documented = false;
    for (EFI_STATUS S : Failure.Statuses) Documented = Documented || Got.Status == S;
    std::ostringstream Status;
    Status << "0x" << std::hex << Got.Status;
    EXPECT_TRUE(Documented) << "status " << Status.str() << " is no failure it documents";
    if (Failure.Result) {
      EXPECT_EQ(Got.Result, *Failure.Result);
    }
  }
  return Total;
}

}  // namespace sim
