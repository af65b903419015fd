// The machine formbridge's fuzzers share: booted once per process, with a
// silent debug service behind formbridge's debug protocol. Each input ends
// with Finish: the debug records dropped, the pool checked against what it
// held after boot, the machine's logs forgotten.
#pragma once

#include <memory>

#include "drivers/formbridge/xr.h"
#include "fuzz/fuzz_machine.h"
#include "sim/devices/debug_service.h"
#include "sim/machine.h"
#include "support/efi_lib.h"

namespace fuzzsim {

struct FormbridgeMachine {
  sim::Machine Machine;
  std::unique_ptr<sim::DebugService> Debug;
  UINTN Baseline = 0;

  FormbridgeMachine() {
    Machine.Boot();
    InitializeLib(nullptr, Machine.SystemTable());
    Debug = SilentDebugService(Machine);
    formbridge::gDebug = Debug->Protocol();
    PrepareForFuzzing(Machine);
    Baseline = Machine.Pool().LiveCount();
  }

  void Finish(const char* Fuzzer) {
    Debug->ClearRecords();
    CheckPool(Machine, Baseline, Fuzzer);
    ForgetLogs(Machine);
  }
};

inline FormbridgeMachine& Formbridge() {
  static FormbridgeMachine* M = new FormbridgeMachine();
  return *M;
}

}  // namespace fuzzsim
