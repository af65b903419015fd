// jobvault's open and flush end to end on a simulated machine: the job file
// on a RAM-disk volume reached through the simulated TOLVA_ACCESS_TABLE, the
// driver loaded through its real entry point. One iteration opens the file
// (reading every job into the backlog) and flushes it (writing every job to
// a new file and putting it in the old one's place), at 1,000, 10,000 and
// 100,000 jobs; the cost should grow linearly with the jobs. Beside the
// time, each row gives the File protocol calls and microseconds one job
// costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "drivers/jobvault/jobvault.h"
#include "sim/devices/tolva_access.h"
#include "sim/images.h"
#include "sim/machine.h"
#include "sim/volumes.h"
#include "support/efi_lib.h"

namespace {

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "jobvault bench: %s\n", What);
  std::abort();
}

struct Setup {
  sim::Machine Machine;
  std::unique_ptr<sim::TolvaAccess> Table;
  ZYN_SSIB_PROTOCOL* Ssib = nullptr;

  explicit Setup(int64_t Jobs) {
    Machine.Boot();
    InitializeLib(nullptr, Machine.SystemTable());
    if (Machine.Volumes().AddVolume(sim::VolumeSpec::RamDiskSpec("TOL001")) == nullptr) {
      Fail("volume");
    }
    Table = std::make_unique<sim::TolvaAccess>(Machine);
    EFI_HANDLE Image = nullptr;
    if (Machine.Images().LoadImageByName("jobvault.efi", &Image) != EFI_SUCCESS ||
        Machine.Images().StartImageByHandle(Image) != EFI_SUCCESS) {
      Fail("load");
    }
    EFI_HANDLE Controller = Machine.Volumes().Find("TOL001")->Handle();
    gBS->ConnectController(Controller, nullptr, nullptr, FALSE);
    if (EFI_ERROR(
            gBS->LocateProtocol(&gZynSsibProtocolGuid, nullptr, reinterpret_cast<VOID**>(&Ssib)))) {
      Fail("protocol");
    }
    // The job file: Jobs jobs over the four queues, as a flush writes it.
    if (Ssib->OpenSSIB(Ssib) != EFI_SUCCESS) Fail("open");
    for (int64_t I = 0; I < Jobs; ++I) {
      UINT64 Handle;
      std::string Command = "fs0:\\tools\\update.efi -p " + std::to_string(I);
      if (Ssib->AddToQSSIB(Ssib, UINT8(1 + I % 4), UINT16(I % 1000), 1, 0, 600, 0, 3,
                           Command.c_str(), &Handle) != EFI_SUCCESS) {
        Fail("add");
      }
    }
    if (Ssib->FlushSSIB(Ssib) != EFI_SUCCESS) Fail("flush");
  }
  ~Setup() {
    Table.reset();
    Machine.Shutdown();
  }
};

// File protocol calls on the job file's volume so far, every class counted.
UINT64 FileCalls(Setup& S) {
  const sim::VolumeFaults& Faults = S.Machine.Volumes().Find("TOL001")->Faults();
  UINT64 Total = 0;
  for (int Call = 0; Call < sim::kFileCallClasses; ++Call) {
    Total += Faults.Calls(static_cast<sim::FileCall>(Call));
  }
  return Total;
}

void BM_OpenAndFlush(benchmark::State& State) {
  Setup S(State.range(0));
  // The steady regime: one open and flush before the timing maps the
  // memory the pool hands out (the first open of a fresh machine faults it
  // in and costs about three times as much at 100,000 jobs).
  if (S.Ssib->OpenSSIB(S.Ssib) != EFI_SUCCESS || S.Ssib->FlushSSIB(S.Ssib) != EFI_SUCCESS) {
    Fail("warm-up");
  }
  const UINT64 CallsBefore = FileCalls(S);
  const auto Start = std::chrono::steady_clock::now();
  for (auto _ : State) {
    if (S.Ssib->OpenSSIB(S.Ssib) != EFI_SUCCESS) Fail("open");
    if (jobvault::gState.Queues[BACKLOG].Count != UINTN(State.range(0))) Fail("jobs lost");
    if (S.Ssib->FlushSSIB(S.Ssib) != EFI_SUCCESS) Fail("flush");
  }
  const std::chrono::duration<double, std::micro> Elapsed =
      std::chrono::steady_clock::now() - Start;
  const double Jobs = double(State.iterations()) * double(State.range(0));
  // What one job costs (open and flush together): File protocol calls on the
  // volume, and wall-clock microseconds.
  State.counters["file_calls_per_job"] = double(FileCalls(S) - CallsBefore) / Jobs;
  State.counters["us_per_job"] = Elapsed.count() / Jobs;
  State.SetItemsProcessed(State.iterations() * State.range(0));
  State.SetComplexityN(State.range(0));
}
BENCHMARK(BM_OpenAndFlush)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
