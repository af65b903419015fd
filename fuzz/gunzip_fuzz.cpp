// Fuzzer of GunzipBuffer on a simulated machine. Each input is given to it
// twice: as it is (whatever the outcome, the status is one it documents, the
// output follows its promises and the pool ends as it began), and as the
// payload of a gzip member zlib writes, which must come back byte for byte.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "sim/machine.h"
#include "sim/pool.h"
#include "support/efi_lib.h"
#include "support/gunzip.h"
#include "support/pool.h"

namespace {

// Small enough that a bomb costs little per run (a block this size stays in
// the sanitizer's size classes, not a fresh mapping each time), large enough
// for any payload under libFuzzer's -max_len and for one doubling past the
// first 64 KiB guess.
constexpr UINTN kMaxOutput = UINTN(128) << 10;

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
  std::fprintf(stderr, "gunzip fuzz: %s\n", What);
  std::abort();
}

// A gzip member of Data from zlib. One stream serves every input, reset
// each time, with the smallest window and hash: building a stream's state
// per input cost more than the decompression under test.
std::vector<uint8_t> Gzip(const uint8_t* Data, size_t Size) {
  static z_stream* Stream = [] {
    auto* New = new z_stream{};
    if (deflateInit2(New, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 9 + 16, 1, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
      Fail("deflateInit2");
    }
    return New;
  }();
  if (deflateReset(Stream) != Z_OK) Fail("deflateReset");
  std::vector<uint8_t> Out(deflateBound(Stream, uLong(Size)) + 64);
  Stream->next_in = const_cast<Bytef*>(Data);
  Stream->avail_in = uInt(Size);
  Stream->next_out = Out.data();
  Stream->avail_out = uInt(Out.size());
  if (deflate(Stream, Z_FINISH) != Z_STREAM_END) Fail("deflate");
  Out.resize(Stream->total_out);
  return Out;
}

// Runs GunzipBuffer and checks its promises; when Expected is given, the
// call must succeed with exactly those bytes.
void Check(Harness& H, const uint8_t* Data, size_t Size, const std::vector<uint8_t>* Expected) {
  static const uint8_t kNothing = 0;
  VOID* Output = reinterpret_cast<VOID*>(uintptr_t(1));
  UINTN OutputSize = 1;
  EFI_STATUS Status =
      GunzipBuffer(Size == 0 ? &kNothing : Data, Size, kMaxOutput, &Output, &OutputSize);
  if (Status == EFI_SUCCESS) {
    if (Output == nullptr || !H.Machine.Pool().IsLiveBlock(Output)) Fail("output not a pool block");
    if (OutputSize > kMaxOutput) Fail("output over the cap");
    if (static_cast<const uint8_t*>(Output)[OutputSize] != 0) Fail("no terminator");
    if (Expected != nullptr &&
        (OutputSize != Expected->size() ||
         (OutputSize != 0 && std::memcmp(Output, Expected->data(), OutputSize) != 0))) {
      Fail("round trip differs");
    }
    FreePool(Output);
  } else {
    if (Expected != nullptr) Fail("zlib's gzip refused");
    if (Status != EFI_COMPROMISED_DATA && Status != EFI_BAD_BUFFER_SIZE)
      Fail("undocumented status");
    if (Output != nullptr || OutputSize != 0) Fail("outputs not cleared on error");
  }
  fuzzsim::CheckPool(H.Machine, H.Baseline, "gunzip fuzz");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Harness& H = Get();
  Check(H, Data, Size, nullptr);
  const std::vector<uint8_t> Payload(Data, Data + Size);
  const std::vector<uint8_t> Member = Gzip(Data, Size);
  Check(H, Member.data(), Member.size(), &Payload);
  fuzzsim::ForgetLogs(H.Machine);
  return 0;
}
