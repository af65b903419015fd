// A volume backed by a host folder, listed and emptied through the
// simulated shell and read through the File protocol, with 1,000 to 20,000
// files in one folder: "ls" of one file of the folder, "del -q" of the whole
// folder, and one pass of folder Reads over every entry. Each should grow
// linearly with the files (a folder Read serves its entries from one
// listing of the handle, not from a listing of its own).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/console.h"
#include "sim/machine.h"
#include "sim/shell.h"
#include "sim/volumes.h"
#include "support/efi_lib.h"

namespace {

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "volumes bench: %s\n", What);
  std::abort();
}

std::string FileName(int64_t I) {
  char Name[32];
  std::snprintf(Name, sizeof Name, "f%06lld.txt", static_cast<long long>(I));
  return Name;
}

// Files host files f000000.txt ... in Folder (made when missing).
void Fill(const std::filesystem::path& Folder, int64_t Files) {
  std::filesystem::create_directories(Folder);
  for (int64_t I = 0; I < Files; ++I) {
    int Fd = ::open((Folder / FileName(I)).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (Fd < 0 || ::write(Fd, "x", 1) != 1) Fail("host file");
    ::close(Fd);
  }
}

// A machine with one host-folder volume (fs0:) whose folder "many" holds
// Files files, the shell's current directory on it.
struct Setup {
  std::filesystem::path Scratch;
  sim::Machine Machine;

  explicit Setup(int64_t Files) {
    char Template[] = "/tmp/volumes_bench.XXXXXX";
    if (::mkdtemp(Template) == nullptr) Fail("scratch");
    Scratch = Template;
    Fill(Scratch / "many", Files);
    Machine.Boot();
    InitializeLib(nullptr, Machine.SystemTable());
    if (Machine.Volumes().AddVolume(sim::VolumeSpec::Folder("BENCH", Scratch)) == nullptr) {
      Fail("volume");
    }
    Run("fs0:");
  }
  ~Setup() {
    Machine.Shutdown();
    std::filesystem::remove_all(Scratch);
  }
  void Run(const char* Line) {
    if (Machine.Shell().Execute(std::string(Line)) != EFI_SUCCESS) Fail(Line);
    Machine.Console().Out().ClearTranscript();
  }
};

void BM_ListOneFile(benchmark::State& State) {
  Setup S(State.range(0));
  const std::string Line = "ls many\\" + FileName(State.range(0) / 2);
  for (auto _ : State) S.Run(Line.c_str());
  State.SetComplexityN(State.range(0));
}

void BM_DeleteFolder(benchmark::State& State) {
  Setup S(State.range(0));
  for (auto _ : State) {
    State.PauseTiming();
    Fill(S.Scratch / "many", State.range(0));
    State.ResumeTiming();
    S.Run("del -q many");
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
  State.SetComplexityN(State.range(0));
}

// One pass of Reads over the folder through a handle opened once.
void BM_ReadFolder(benchmark::State& State) {
  Setup S(State.range(0));
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Fs = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(S.Machine.Volumes().Find("BENCH")->Handle(),
                                    const_cast<EFI_GUID*>(&gEfiSimpleFileSystemProtocolGuid),
                                    reinterpret_cast<VOID**>(&Fs)))) {
    Fail("file system");
  }
  EFI_FILE_PROTOCOL* Root = nullptr;
  EFI_FILE_PROTOCOL* Dir = nullptr;
  if (Fs->OpenVolume(Fs, &Root) != EFI_SUCCESS ||
      Root->Open(Root, &Dir, const_cast<CHAR16*>(u"many"), EFI_FILE_MODE_READ, 0) != EFI_SUCCESS) {
    Fail("open");
  }
  std::vector<UINT8> Buffer(SIZE_OF_EFI_FILE_INFO + 512);
  for (auto _ : State) {
    if (Dir->SetPosition(Dir, 0) != EFI_SUCCESS) Fail("rewind");
    int64_t Entries = 0;
    for (;;) {
      UINTN Size = Buffer.size();
      if (Dir->Read(Dir, &Size, Buffer.data()) != EFI_SUCCESS) Fail("read");
      if (Size == 0) break;
      ++Entries;
    }
    if (Entries != State.range(0) + 2) Fail("entries");
  }
  Dir->Close(Dir);
  Root->Close(Root);
  State.SetItemsProcessed(State.iterations() * State.range(0));
  State.SetComplexityN(State.range(0));
}

#define VOLUME_SIZES ->Arg(1000)->Arg(3000)->Arg(10000)->Arg(20000)
BENCHMARK(BM_ListOneFile) VOLUME_SIZES->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_DeleteFolder) VOLUME_SIZES->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_ReadFolder) VOLUME_SIZES->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
