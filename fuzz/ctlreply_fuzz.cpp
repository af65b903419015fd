// Fuzzer of the controller access library (lib/ctlaccess) over a transport
// whose every answer comes from the input: partition bitmaps and partition
// info in the partition search, the operation status polls, journal status
// and journal commands with their status polls, the controller version and
// the system type.
//
// Input: byte 0 picks the label searched for; then one answer per
// SendIpmiCommand: a byte whose low two bits choose success (0), a
// completion code with the reply (1), EFI_TIMEOUT (2) or EFI_NOT_READY (3)
// without one, a length byte (cut to the caller's room, as a transport
// does) and that many reply bytes. Once the input is used up every command
// answers EFI_DEVICE_ERROR without a reply. Whatever the answers, each call
// must return, leave the busy counter as it found it and the pool as it
// began.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_machine.h"
#include "lib/ctlaccess/ctlaccess.h"
#include "sim/console.h"
#include "sim/machine.h"
#include "sim/pool.h"
#include "support/efi_lib.h"
#include "support/toolkit/stdlib.h"

namespace {

struct Script {
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  size_t At = 0;
  size_t Sends = 0;
  UINT8 Byte() { return At < Size ? Data[At++] : 0; }
};
Script gScript;

// Enough for a search of all 32 partitions and every poll, and few enough
// that a run of busy answers cannot keep a caller polling for long.
constexpr size_t kMaxSends = 256;

EFI_STATUS EFIAPI Send(KWTP_PROTOCOL*, UINT8, UINT8, UINT8, UINT8*, UINT8, UINT8* Response,
                       UINT8* ResponseSize) {
  Script& S = gScript;
  const UINT8 Room = *ResponseSize;
  *ResponseSize = 0;
  if (S.At >= S.Size || ++S.Sends > kMaxSends) return EFI_DEVICE_ERROR;
  const UINT8 Kind = S.Byte() & 3;
  UINT8 Length = S.Byte();
  if (Kind >= 2) return Kind == 2 ? EFI_TIMEOUT : EFI_NOT_READY;
  if (Length > Room) Length = Room;
  for (UINT8 I = 0; I < Length; ++I) Response[I] = S.Byte();
  *ResponseSize = Length;
  return Kind == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI Status(KWTP_PROTOCOL*, UINT32* State) {
  *State = 0;
  return EFI_SUCCESS;
}

KWTP_PROTOCOL gTransport = {0x00010000, Send, Status};

struct Harness {
  sim::Machine Machine;
  UINTN Baseline = 0;

  Harness() {
    Machine.Boot();
    InitializeLib(nullptr, Machine.SystemTable());
    fuzzsim::PrepareForFuzzing(Machine);
    fuzzsim::StopLogs(Machine);
    if (EFI_ERROR(InitProvisioningEnvVar()) || EFI_ERROR(InitProvisioningEnvVolatileVar())) {
      std::fprintf(stderr, "ctlreply fuzz: no provisioning variables\n");
      std::abort();
    }
    gKWTP = &gTransport;
    Baseline = Machine.Pool().LiveCount();
  }
};

Harness& Get() {
  static Harness* H = new Harness();
  return *H;
}

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "ctlreply fuzz: %s\n", What);
  std::abort();
}

UINT8 Busy() {
  UINT8 Counter = 0;
  CheckBusy(&Counter);
  return Counter;
}

// Runs one call and checks the busy counter did not move.
template <typename Fn>
void Step(const char* Name, Fn&& Call) {
  const UINT8 Before = Busy();
  Call();
  if (Busy() != Before) Fail(Name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Harness& H = Get();
  static const CHAR8* const kLabels[] = {"TOL022", "JRNLOG", "TOL001", "SCR001", ""};
  gScript = {Data, Size, 0, 0};
  const CHAR8* Label = kLabels[gScript.Byte() % 5];

  Step("IsPartitionMounted", [&] {
    CHAR8* MapName = nullptr;
    EFI_STATUS Status = IsPartitionMounted(Label, &MapName);
    if (Status == EFI_SUCCESS) {
      if (MapName == nullptr) Fail("mounted without a map name");
      toolkit::free(MapName);
    } else if (MapName != nullptr) {
      Fail("a map name with an error");
    }
  });
  Step("PollPartitionStatus", [&] {
    UINTN Rounds = 0;
    PollPartitionStatus(TOLVA_ATTACH, (Size & 1) != 0, &Rounds);
    if (Rounds > kPartitionStatusPolls) Fail("more polls than the bound");
  });
  Step("GetJRNStatus", [&] {
    UINT8 Code = 0;
    GetJRNStatus(&Code);
  });
  Step("QueryCurrentRecords", [&] { QueryCurrentRecords(0, 1); });
  Step("CreateDynamicPartition", [&] {
    const UINT8 SizeUnits[2] = {32, 0};
    UINT8 Index[2] = {};
    CreateDynamicPartition(SizeUnits, "JRNLOG", 0x40, Index);
  });
  Step("GetPylonVersion", [&] {
    UINT8 Major = 0, Minor = 0;
    GetPylonVersion(&Major, &Minor);
  });
  Step("GetSystemType", [&] {
    UINT8 Type = 0;
    GetSystemType(&Type);
  });

  fuzzsim::CheckPool(H.Machine, H.Baseline, "ctlreply fuzz");
  fuzzsim::ForgetLogs(H.Machine);
  return 0;
}
