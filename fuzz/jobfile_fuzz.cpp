// Fuzzer of jobvault's job file reader on a simulated machine. The input's
// first byte picks how many bytes each Read hands out (short reads must read
// the same), the rest is the file. The reader must never fail on content;
// what it keeps must be records the writer can write; and written and read
// again, round after round, the records must come back exactly as first
// read (the writer never cuts a value). The pool ends as it began.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "drivers/jobvault/jobvault.h"
#include "fuzz/fuzz_machine.h"
#include "sim/machine.h"
#include "sim/pool.h"
#include "support/efi_lib.h"

namespace {

// A file in host memory: Read, Write, Flush and nothing else.
struct MemFile {
  EFI_FILE_PROTOCOL Protocol{};
  std::string Data;
  size_t Position = 0;
  size_t Chunk = 512;

  MemFile() {
    Protocol.Read = Read;
    Protocol.Write = Write;
    Protocol.Flush = Flush;
  }
  static MemFile* Of(EFI_FILE_PROTOCOL* This) { return reinterpret_cast<MemFile*>(This); }
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL* This, UINTN* Size, VOID* Buffer) {
    MemFile* F = Of(This);
    size_t N = F->Data.size() - F->Position;
    if (N > *Size) N = *Size;
    if (N > F->Chunk) N = F->Chunk;
    std::copy_n(F->Data.data() + F->Position, N, static_cast<char*>(Buffer));
    F->Position += N;
    *Size = N;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL* This, UINTN* Size, const VOID* Buffer) {
    Of(This)->Data.append(static_cast<const char*>(Buffer), *Size);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL*) { return EFI_SUCCESS; }
};

struct Harness {
  sim::Machine Machine;
  UINTN Baseline = 0;
  Harness() {
    Machine.Boot();
    InitializeLib(nullptr, Machine.SystemTable());
    fuzzsim::PrepareForFuzzing(Machine);
    Baseline = Machine.Pool().LiveCount();
  }
};

Harness& Get() {
  static Harness* H = new Harness();
  return *H;
}

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "jobfile fuzz: %s\n", What);
  std::abort();
}

// Reads File into the backlog; answers the records as text.
std::vector<std::string> ReadAll(MemFile& File) {
  jobvault::LineReader Reader;
  jobvault::StartReader(&Reader, &File.Protocol);
  if (jobvault::Parse_SSIB_File(&Reader, BACKLOG) != EFI_SUCCESS) Fail("reader failed on content");
  std::vector<std::string> Out;
  const jobvault::SSIB_QHDR& Q = jobvault::gState.Queues[BACKLOG];
  for (UINTN I = 0; I < Q.Count; ++I) {
    const SSIB_RECORD* R = Q.Items[I];
    if (R == nullptr) Fail("empty slot");
    if (R->Id != 0 || (R->Flags & ~SSIB_FLAG_ALL_ATTRIBUTES) != 0) Fail("id or flags");
    if (R->IsBlockIdMarker) {
      Out.push_back("M" + std::to_string(R->BLOCK_ID));
      continue;
    }
    if (R->COMMAND_LINE == nullptr || R->COMMAND_LINE[0] == 0) Fail("job without command line");
    if (R->BLOCK_ID == SSIB_NO_BLOCK_ID) Fail("job without block number");
    for (const CHAR8* P = R->COMMAND_LINE; *P != 0; ++P) {
      if (*P == '\r' || *P == '\n' || UINT8(*P) >= 0x80) Fail("line break or high byte kept");
    }
    Out.push_back("J" + std::to_string(R->BLOCK_ID) + "," + std::to_string(R->Flags) + "," +
                  std::to_string(R->REBOOT_REQUIRED) + "," + std::to_string(R->REBOOT_TYPE) + "," +
                  std::to_string(R->TIMEOUT_VALUE) + "," +
                  std::to_string(R->ACCEPTABLE_RETURN_CODE) + "," + std::to_string(R->RETRY_COUNT) +
                  "," + (R->JOB_ID ? R->JOB_ID : "-") + "|" + R->COMMAND_LINE);
  }
  return Out;
}

// Writes the backlog to a new file and empties it.
MemFile WriteBacklog() {
  MemFile Out;
  jobvault::SSIB_QHDR& Q = jobvault::gState.Queues[BACKLOG];
  if (Q.Count > 0 && jobvault::Write_SSIB_List(&Out.Protocol, Q.Items, Q.Count) != EFI_SUCCESS) {
    Fail("writer failed");
  }
  jobvault::Purge_SSIB_QHdr(&Q);
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Harness& H = Get();
  if (Size == 0) return 0;
  MemFile File;
  File.Chunk = 1 + Data[0] % 64 * 9;  // 1 to 568 bytes a Read
  File.Data.assign(reinterpret_cast<const char*>(Data + 1), Size - 1);
  const std::vector<std::string> Read = ReadAll(File);
  MemFile First = WriteBacklog();
  const std::vector<std::string> Once = ReadAll(First);
  if (Once.size() != Read.size()) Fail("records lost when written");
  if (Once != Read) Fail("records changed when written");
  MemFile Second = WriteBacklog();
  if (ReadAll(Second) != Read) Fail("records changed between two rounds");
  jobvault::Purge_SSIB_QHdr(&jobvault::gState.Queues[BACKLOG]);
  fuzzsim::CheckPool(H.Machine, H.Baseline, "jobfile fuzz");
  return 0;
}
