// What the fuzzers' simulated machines share: the pool set for fuzzing and
// the check after each input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "sim/console.h"
#include "sim/devices/debug_service.h"
#include "sim/machine.h"
#include "sim/pool.h"
#include "sim/shell.h"
#include "sim/variables.h"

namespace fuzzsim {

// Sets a booted machine's pool for fuzzing: fills of large blocks sampled,
// small blocks in recycled host memory, and no quarantine. Under the
// sanitizer a freed small block is poisoned and waits at the back of its
// size class's free list, a freed large one goes straight back to the host
// allocator, whose own quarantine reports a later access: either way a read
// or write after free is reported as it happens (the pool's quarantine would
// see only a write, and only when the block left it), and so is an access
// to a small block's header or guard; a double free is still a finding.
// Recycled memory also spares each small block a host allocation (and the
// stack the sanitizer records for it).
inline void PrepareForFuzzing(sim::Machine& Machine) {
  Machine.Pool().SetFillChecks(sim::Pool::FillChecks::Sampled);
  Machine.Pool().SetHostMemory(sim::Pool::HostMemory::Recycled);
  Machine.Pool().SetQuarantine(0, 0);
}

// Aborts when the pool holds another number of blocks than Baseline or has
// findings (bad or double frees, a damaged guard or header).
inline void CheckPool(sim::Machine& Machine, UINTN Baseline, const char* Who) {
  sim::Pool& Pool = Machine.Pool();
  if (!Pool.Findings().empty()) {
    std::fprintf(stderr, "%s: the pool found: %s\n", Who, Pool.Findings().front().c_str());
    std::abort();
  }
  if (Pool.LiveCount() != Baseline) {
    std::fprintf(stderr, "%s: %zu pool blocks left (%zu before)\n", Who, size_t(Pool.LiveCount()),
                 size_t(Baseline));
    std::abort();
  }
}

// Stops the logs no fuzzer reads: the console transcripts and the variable
// writes (the cursor and the variables themselves still follow every call).
inline void StopLogs(sim::Machine& Machine) {
  Machine.Console().Out().KeepTranscript(false);
  Machine.Console().Err().KeepTranscript(false);
  Machine.Variables().KeepSetLog(false);
}

// Forgets what the machine logs as it runs (the console transcripts, the
// variable writes, the shell's command lines), so a machine that serves
// every input does not grow.
inline void ForgetLogs(sim::Machine& Machine) {
  Machine.Console().Out().ClearTranscript();
  Machine.Console().Err().ClearTranscript();
  Machine.Variables().ClearSetLog();
  Machine.Shell().ClearCommandLog();
}

// A debug service that takes every trace at every level and sends it
// nowhere: the traces' formatting runs on each input, nothing is printed
// and no record is kept (no fuzzer reads one).
inline std::unique_ptr<sim::DebugService> SilentDebugService(sim::Machine& Machine) {
  sim::DebugServiceConfig Config;
  Config.Level = NORV_LOG_THEYVE_GONE_TO_PLAID;
  Config.Targets.clear();
  auto Service = std::make_unique<sim::DebugService>(Machine, Config);
  Service->KeepRecords(false);
  return Service;
}

}  // namespace fuzzsim
