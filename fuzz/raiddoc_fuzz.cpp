// Fuzzer of the RAID document reader and writer. The input's first byte
// picks the number of configuration slots (1 to 4), the rest is the
// document text. Whatever the reader accepts, the writer must write; the
// written document must read back; and from the second writing on, two
// rounds of reading and writing give the same text again (the first round
// may trim texts, and the writer puts OID lists last entry first, so a
// round reverses them). A failed read leaves Count 0. The pool ends as it
// began.
#include <cstdint>
#include <cstring>

#include "fuzz/raid_harness.h"
#include "support/pool.h"

namespace {

using raidfuzz::Fail;

// Written documents stay in the pool blocks the writer gives (the pool's
// guards watch them while they are read back and compared).
using Written = PoolPtr<CHAR8>;

// Writes Config; a failure is a finding (no allocation fails here).
Written WriteOrFail(const RAID_CONFIG* Config) {
  CHAR8* Text = nullptr;
  if (raidconfig::cacheToXML(Config, &Text) != EFI_SUCCESS || Text == nullptr) {
    Fail("raiddoc", "writer failed on a configuration the reader accepted");
  }
  return Written(Text);
}

// One round: the written text read back and written again.
Written Round(const Written& Text) {
  raidfuzz::Slots Back(Text.Get(), std::strlen(Text.Get()), 1);
  if (Back.Status != EFI_SUCCESS || Back.Count != 1) {
    std::fprintf(stderr, "status %llx count %u\n%s\n", (unsigned long long)Back.Status, Back.Count,
                 Text.Get());
    Fail("raiddoc", "written document did not read back");
  }
  return WriteOrFail(Back.Configs[0]);
}

bool Same(const Written& A, const Written& B) {
  return std::strcmp(A.Get(), B.Get()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  raidfuzz::Harness& H = raidfuzz::Get();
  if (Size == 0) return 0;
  const UINT32 Capacity = 1 + Data[0] % 4;
  {
    raidfuzz::Slots Read(reinterpret_cast<const char*>(Data + 1), Size - 1, Capacity);
    if (EFI_ERROR(Read.Status) && Read.Count != 0) {
      std::fprintf(stderr, "status %llx count %u\n", (unsigned long long)Read.Status, Read.Count);
      Fail("raiddoc", "failure with a count");
    }
    if (Read.Count > Capacity) Fail("raiddoc", "count above the capacity");
    for (UINT32 I = 0; I < Read.Count; ++I) {
      const RAID_CONFIG* C = Read.Configs[I];
      if (C == nullptr || C->Adapter == nullptr) Fail("raiddoc", "counted slot without adapter");
      const Written First = WriteOrFail(C);
      const Written Second = Round(First);
      // A round's result depends on its text alone, so once a round gives
      // back a text seen before, the rounds after it repeat: the fourth
      // writing is proven equal to the second when the second equals the
      // first, or the third equals either.
      if (Same(First, Second)) continue;
      const Written Third = Round(Second);
      if (Same(Third, First) || Same(Third, Second)) continue;
      if (!Same(Round(Third), Second)) Fail("raiddoc", "documents differ after two more rounds");
    }
  }
  fuzzsim::CheckPool(H.Machine, H.Baseline, "raiddoc");
  return 0;
}
