// Fuzzer of formbridge's XR-mode document reader on a simulated machine: the
// input is a stored document (exactly its bytes, no NUL behind them) given
// to ParseXMLBlob with its size. A document read with a value must give a
// terminated MAC address; the XR document written from what was read must
// read back to the same values; on an error nothing is handed out; the pool
// ends as it began.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "drivers/formbridge/xr.h"
#include "fuzz/formbridge_harness.h"
#include "support/efi_lib.h"
#include "support/string.h"

namespace {

using namespace formbridge;

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "xrdoc: %s\n", What);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  fuzzsim::FormbridgeMachine& H = fuzzsim::Formbridge();
  cache* Read = reinterpret_cast<cache*>(0x1);
  const EFI_STATUS Status = ParseXMLBlob(reinterpret_cast<const CHAR8*>(Data), Size, &Read);
  if (EFI_ERROR(Status)) {
    if (Read != reinterpret_cast<cache*>(0x1)) Fail("a cache handed out on an error");
  } else if (Read != nullptr) {
    bool Terminated = false;
    for (CHAR16 C : Read->InvAttributes->MAC) Terminated = Terminated || C == 0;
    if (!Terminated) Fail("MAC not terminated");

    // Written again and read back: the same values.
    nic_bios_convert Record{};
    Record.ZYNCPrivateData.VendorId = kVendor8086;
    CHAR8* Again = BuildXrDocument(&Record, Read->InvAttributes, Read->CfgAttributes);
    if (Again == nullptr) Fail("the document was not written");
    cache* Second = nullptr;
    if (ParseXMLBlob(Again, AsciiStrLen(Again) + 1, &Second) != EFI_SUCCESS || Second == nullptr) {
      Fail("the written document does not read back");
    }
    if (Second->CfgAttributes->WakeOnLAN != Read->CfgAttributes->WakeOnLAN) Fail("WakeOnLAN");
    if (StrCmp(Second->InvAttributes->MAC, Read->InvAttributes->MAC) != 0) {
      // Text the reader decoded from malformed UTF-8 became U+FFFD, which
      // is written and read as itself: the MAC must match exactly.
      Fail("MAC");
    }
    FreeCache(Second);
    FreePool(Again);
    FreeCache(Read);
  }
  H.Finish("xrdoc");
  return 0;
}
