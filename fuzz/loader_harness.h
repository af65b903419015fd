// The harness the document loaders' fuzzers share: one simulated machine,
// booted once, with a RAM disk kept in memory mapped as "ramfs:" in its
// shell. Each input
// is written there and loaded twice: as it is, then with one pool
// allocation failing (which one follows from the input), so the failure
// paths are fuzzed too. Whatever the outcome, the loader's result must be
// whole (every list and text walkable) and the pool must end as it began.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_machine.h"
#include "sim/console.h"
#include "sim/machine.h"
#include "sim/pool.h"
#include "sim/shell.h"
#include "sim/volumes.h"
#include "support/efi_lib.h"

namespace loaderfuzz {

[[noreturn]] inline void Fail(const char* What) {
  std::fprintf(stderr, "loader fuzz: %s\n", What);
  std::abort();
}

struct Harness {
  sim::Machine Machine;
  sim::Volume* Ram = nullptr;
  UINTN Baseline = 0;

  Harness() {
    Machine.Boot();
    InitializeLib(nullptr, Machine.SystemTable());
    fuzzsim::PrepareForFuzzing(Machine);
    std::string Error;
    Ram = Machine.Volumes().AddVolume(sim::VolumeSpec::MemoryDiskSpec("ramfs"), &Error);
    if (Ram == nullptr || Machine.Shell().Execute("map ramfs fs0:") != EFI_SUCCESS) {
      std::fprintf(stderr, "loader fuzz: no RAM disk: %s\n", Error.c_str());
      std::abort();
    }
    Baseline = Machine.Pool().LiveCount();
  }
};

inline Harness& Get() {
  static Harness* H = new Harness();
  return *H;
}

// Walks a UTF-16 text (NULL is fine), so a dangling or unterminated one is
// seen by the sanitizer.
inline UINTN Touch(const CHAR16* Text) {
  UINTN Length = 0;
  if (Text != nullptr) {
    while (Text[Length] != 0) ++Length;
  }
  return Length;
}

// Writes the input to ramfs:\Name, then runs Load (which loads and checks
// and frees) once cleanly and once with the N-th allocation failing.
template <typename LoadFn>
void Run(const uint8_t* Data, size_t Size, const char* Name, LoadFn&& Load) {
  Harness& H = Get();
  if (!H.Ram->WriteFile(Name, std::string(reinterpret_cast<const char*>(Data), Size))) {
    Fail("cannot write the input");
  }
  const std::string Path = std::string("ramfs:\\") + Name;
  UINT64 Start = H.Machine.Pool().AllocationCount();
  Load(Path.c_str());
  fuzzsim::CheckPool(H.Machine, H.Baseline, "loader fuzz");
  UINT64 Allocations = H.Machine.Pool().AllocationCount() - Start;
  if (Allocations != 0) {
    UINT64 Hash = 1469598103934665603ull;
    for (size_t I = 0; I < Size; ++I) Hash = (Hash ^ Data[I]) * 1099511628211ull;
    H.Machine.Pool().FailAt(1 + Hash % Allocations);
    Load(Path.c_str());
    H.Machine.Pool().FailAt(0);
    fuzzsim::CheckPool(H.Machine, H.Baseline, "loader fuzz, after a failure");
  }
  fuzzsim::ForgetLogs(H.Machine);
  // The closed file handles the volumes keep (so a call through one is
  // noticed while the input runs) go with the input: it ends holding the
  // host blocks it began with, and libFuzzer has no reason to scan the heap
  // for leaks after it.
  H.Machine.Volumes().ForgetClosedHandles();
}

}  // namespace loaderfuzz
