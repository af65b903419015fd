// The pool on its own: fills, alignment, fault switches, bad frees,
// quarantine, pages and the memory map.
#include "sim/pool.h"

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/testing/machine_test.h"
#include "support/pool.h"

#if defined(__SANITIZE_ADDRESS__)
#define POOL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// GCC signals AddressSanitizer with __SANITIZE_ADDRESS__ and Clang signals it through
// __has_feature. The __has_feature test sits in its own nested #if because a compiler without
// __has_feature cannot parse the call inside the same condition as the defined() check.
#define POOL_TEST_ASAN 1
#endif
#endif
#ifndef POOL_TEST_ASAN
// With neither signal the macro is 0, so the #if blocks that call the sanitizer interface drop out
// and the tests build without it.
#define POOL_TEST_ASAN 0
#endif
// A constexpr copy of the macro lets ordinary expressions, such as the mode list in the damage
// test, branch on it. The #if form is still needed where sanitizer-only calls must not be
// compiled.
constexpr bool kUnderAddressSanitizer = POOL_TEST_ASAN;

namespace sim {
namespace {

// Both host-memory modes, looped over by the bad-free and damage tests so each check runs once per
// mode.
constexpr Pool::HostMemory kModes[] = {Pool::HostMemory::PerBlock, Pool::HostMemory::Recycled};

// Used only as a SCOPED_TRACE label, so a failing expectation says which mode it ran in.
const char* ModeName(Pool::HostMemory Mode) {
  return Mode == Pool::HostMemory::PerBlock ? "host memory per block" : "recycled host memory";
}

// Fixture with one shared pool on a virtual clock. Tests that need a pool per case or a different
// mode build a local Pool with its own VirtualClock instead.
class PoolTest : public ::testing::Test {
 protected:
  VirtualClock Clock;
  // Declared after Clock because members initialise in declaration order and the pool is built
  // from the clock.
  Pool P{Clock};

  // True if any recorded finding contains Part as a substring. It reads Findings() and leaves the
  // list in place, while TakeFindings is used where a test needs the list emptied.
  bool HasFinding(const std::string& Part) {
    std::vector<std::string> All = P.Findings();
    return std::any_of(All.begin(), All.end(),
                       [&](const std::string& F) { return F.find(Part) != std::string::npos; });
  }
};

TEST_F(PoolTest, NewBlocksAreAlignedUniqueAndFilledWithTheFreshPattern) {
  // Zero appears twice so two zero-byte blocks must still get distinct addresses. The other sizes
  // straddle multiples of 8, and one is just over 64 KiB.
  const UINTN kSizes[] = {0, 0, 1, 7, 8, 15, 16, 100, 4096, 65537};
  std::set<VOID*> Seen;
  std::vector<VOID*> Blocks;
  for (UINTN Size : kSizes) {
    VOID* Buffer = nullptr;
    ASSERT_EQ(P.Allocate(EfiBootServicesData, Size, &Buffer), EFI_SUCCESS) << Size;
    ASSERT_NE(Buffer, nullptr);
    EXPECT_EQ(uintptr_t(Buffer) % 8, 0u) << Size;
    // set::insert reports false in .second when the address is already in the set, which would
    // mean a live block was handed out twice.
    EXPECT_TRUE(Seen.insert(Buffer).second) << "size " << Size << " reused a live address";
    const auto* Bytes = static_cast<const UINT8*>(Buffer);
    // For size 0 the loop does not run, so only the address checks apply.
    for (UINTN I = 0; I < Size; ++I) ASSERT_EQ(Bytes[I], Pool::kFreshByte) << Size << "@" << I;
    Blocks.push_back(Buffer);
  }
  // Counting after every allocation and before any free shows the pool tracks each block, the
  // empty ones included.
  EXPECT_EQ(P.LiveCount(), Blocks.size());
  for (VOID* Buffer : Blocks) EXPECT_EQ(P.Free(Buffer), EFI_SUCCESS);
  EXPECT_EQ(P.LiveCount(), 0u);
  EXPECT_EQ(P.LiveBytes(), 0u);
  EXPECT_TRUE(P.Findings().empty());
}

TEST_F(PoolTest, AllocateChecksTypeBufferAndSize) {
  struct Case {
    const char* Name;
    UINT32 Type;
    UINTN Size;
    bool NullBuffer;
    EFI_STATUS Expected;
  };
  // The UEFI OEM range (from 0x70000000) and OS range (from 0x80000000) are accepted. The value
  // just below the OEM range, EfiMaxMemoryType, and the conventional, persistent and unaccepted
  // types are rejected. Any size above kMaxBlockSize, up to the top of UINTN, must fail as out of
  // resources.
  const Case kCases[] = {
      {"boot services data", EfiBootServicesData, 16, false, EFI_SUCCESS},
      {"loader data", EfiLoaderData, 16, false, EFI_SUCCESS},
      {"runtime data", EfiRuntimeServicesData, 16, false, EFI_SUCCESS},
      {"ACPI reclaim", EfiACPIReclaimMemory, 16, false, EFI_SUCCESS},
      {"OEM type", 0x70000000, 16, false, EFI_SUCCESS},
      {"OS type", 0x80000001, 16, false, EFI_SUCCESS},
      {"conventional", EfiConventionalMemory, 16, false, EFI_INVALID_PARAMETER},
      {"persistent", EfiPersistentMemory, 16, false, EFI_INVALID_PARAMETER},
      {"unaccepted", EfiUnacceptedMemoryType, 16, false, EFI_INVALID_PARAMETER},
      {"first past the known types", EfiMaxMemoryType, 16, false, EFI_INVALID_PARAMETER},
      {"last before OEM", 0x6FFFFFFF, 16, false, EFI_INVALID_PARAMETER},
      {"NULL buffer", EfiBootServicesData, 16, true, EFI_INVALID_PARAMETER},
      {"largest", EfiBootServicesData, Pool::kMaxBlockSize + 1, false, EFI_OUT_OF_RESOURCES},
      {"SIZE_MAX", EfiBootServicesData, ~UINTN(0), false, EFI_OUT_OF_RESOURCES},
      {"SIZE_MAX - 40", EfiBootServicesData, ~UINTN(0) - 40, false, EFI_OUT_OF_RESOURCES},
  };
  for (const Case& C : kCases) {
    // A non-null sentinel, so on EFI_OUT_OF_RESOURCES the test can see that Allocate wrote nullptr
    // back rather than leaving the buffer untouched.
    VOID* Buffer = reinterpret_cast<VOID*>(0x1234);
    EFI_STATUS Status =
        P.Allocate(EFI_MEMORY_TYPE(C.Type), C.Size, C.NullBuffer ? nullptr : &Buffer);
    EXPECT_EQ(Status, C.Expected) << C.Name;
    // Successful cases are freed at once, so each case starts from an empty pool and the final
    // LiveCount check holds.
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ(P.Free(Buffer), EFI_SUCCESS) << C.Name;
    } else if (Status == EFI_OUT_OF_RESOURCES) {
      EXPECT_EQ(Buffer, nullptr) << C.Name;
    }
  }
  EXPECT_EQ(P.LiveCount(), 0u);
}

// A small "firmware" routine: three allocations, cleaned up on any failure.
EFI_STATUS BuildThree(Pool& P, VOID** Out) {
  VOID* A = nullptr;
  VOID* B = nullptr;
  VOID* C = nullptr;
  // Each failure path frees exactly what was allocated before it, so a failed call leaves no live
  // block; the sweep test checks this with LiveCount.
  EFI_STATUS Status = P.Allocate(EfiBootServicesData, 10, &A);
  if (EFI_ERROR(Status)) return Status;
  Status = P.Allocate(EfiBootServicesData, 20, &B);
  if (EFI_ERROR(Status)) {
    P.Free(A);
    return Status;
  }
  Status = P.Allocate(EfiBootServicesData, 30, &C);
  // B is a temporary on both paths, so it is freed before C's status is looked at. A is freed on
  // both paths too, and only C reaches *Out.
  P.Free(B);
  if (EFI_ERROR(Status)) {
    P.Free(A);
    return Status;
  }
  P.Free(A);
  *Out = C;
  return EFI_SUCCESS;
}

TEST_F(PoolTest, FailAtSweepFailsEachAllocationOnceUntilTheCallSucceeds) {
  // FailAt(N) fails the Nth allocation after arming, and BuildThree makes three. So N = 1, 2 and 3
  // fail A, B and C in turn, and N = 4 lies past the last request and lets the call succeed, as
  // the check after the loop expects.
  UINTN N = 1;
  for (;; ++N) {
    // Bounds the loop, so a pool that never lets the call succeed ends the test instead of
    // spinning.
    ASSERT_LT(N, 10u) << "the sweep never reached a success";
    P.FailAt(N);
    VOID* Out = nullptr;
    EFI_STATUS Status = BuildThree(P, &Out);
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ(P.Free(Out), EFI_SUCCESS);
      break;
    }
    // Each failing round must report out of resources, leave Out at nullptr and leave nothing
    // live, which is the cleanup rule BuildThree keeps.
    ASSERT_EQ(Status, EFI_OUT_OF_RESOURCES) << N;
    ASSERT_EQ(Out, nullptr) << N;
    ASSERT_EQ(P.LiveCount(), 0u) << N;
  }
  EXPECT_EQ(N, 4u);
  // Disarms the switch, which was armed at 4 and was not reached by the three requests of the last
  // round.
  P.FailAt(0);
  EXPECT_TRUE(P.Findings().empty());
}

TEST_F(PoolTest, FaultSwitchesCountRequestsFromNow) {
  struct Case {
    const char* Name;
    bool From;  // FailFrom instead of FailAt
    UINT64 N;
    std::vector<EFI_STATUS> Expected;  // of five requests in a row
  };
  // Each case makes five requests after arming. FailAt(N) fails only the Nth, FailAt(0) fails
  // none, and FailFrom(N) fails the Nth and every one after it.
  const Case kCases[] = {
      {"FailAt(1) fires on the next request only",
       false,
       1,
       {EFI_OUT_OF_RESOURCES, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS}},
      {"FailAt(3)",
       false,
       3,
       {EFI_SUCCESS, EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_SUCCESS, EFI_SUCCESS}},
      {"FailAt(0) disarms",
       false,
       0,
       {EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS}},
      {"FailFrom(2) keeps failing",
       true,
       2,
       {EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
        EFI_OUT_OF_RESOURCES}},
  };
  for (const Case& C : kCases) {
    // Requests made before arming do not count.
    VOID* Before = nullptr;
    // This allocation and free come before arming, so they must not shift the point the switch
    // counts from.
    ASSERT_EQ(P.Allocate(EfiBootServicesData, 1, &Before), EFI_SUCCESS);
    ASSERT_EQ(P.Free(Before), EFI_SUCCESS);
    if (C.From) {
      P.FailFrom(C.N);
    } else {
      P.FailAt(C.N);
    }
    // AllocationCount grows by one per request whether it fails or not, so five requests must add
    // exactly five.
    UINT64 CountBefore = P.AllocationCount();
    for (size_t I = 0; I < C.Expected.size(); ++I) {
      VOID* Buffer = nullptr;
      EFI_STATUS Status = P.Allocate(EfiBootServicesData, 8, &Buffer);
      EXPECT_EQ(Status, C.Expected[I]) << C.Name << ", request " << I + 1;
      if (Status == EFI_SUCCESS) P.Free(Buffer);
    }
    EXPECT_EQ(P.AllocationCount(), CountBefore + C.Expected.size()) << C.Name;
    // Both switches are disarmed so the next case's pre-arming allocation succeeds.
    P.FailFrom(0);
    P.FailAt(0);
  }
  EXPECT_EQ(P.LiveCount(), 0u);
}

TEST_F(PoolTest, BadFreesAnswerInvalidParameterAndAreReported) {
  struct Case {
    const char* Name;
    int Kind;
    EFI_STATUS Expected;
    const char* Finding;
  };
  // The bad pointers are: a second free, a pointer into the block, the first byte past its 24
  // bytes, a stack address the pool never saw, NULL, and a page allocation handed to the pool
  // free.
  enum { kDouble, kInterior, kOnePastEnd, kForeign, kNull, kPageBlock };
  const Case kCases[] = {
      {"double free", kDouble, EFI_INVALID_PARAMETER, "already freed"},
      {"interior pointer", kInterior, EFI_INVALID_PARAMETER, "3 bytes inside pool block"},
      {"one past the end", kOnePastEnd, EFI_INVALID_PARAMETER, "never handed out"},
      {"stack address", kForeign, EFI_INVALID_PARAMETER, "never handed out"},
      {"NULL", kNull, EFI_INVALID_PARAMETER, "FreePool(NULL)"},
      {"page block", kPageBlock, EFI_INVALID_PARAMETER, "came from AllocatePages"},
  };
  for (const Case& C : kCases)
    for (Pool::HostMemory Mode : kModes) {
      SCOPED_TRACE(ModeName(Mode));
      // A fresh pool per case and mode, so each case must produce exactly one finding of its own.
      VirtualClock LocalClock;
      Pool Local(LocalClock);
      Local.SetHostMemory(Mode);
      VOID* Buffer = nullptr;
      ASSERT_EQ(Local.Allocate(EfiBootServicesData, 24, &Buffer), EFI_SUCCESS);
      auto* Bytes = static_cast<UINT8*>(Buffer);
      EFI_PHYSICAL_ADDRESS Page = 0;
      UINT64 OnStack = 0;
      EFI_STATUS Status = EFI_SUCCESS;
      switch (C.Kind) {
        case kDouble:
          ASSERT_EQ(Local.Free(Buffer), EFI_SUCCESS);
          Status = Local.Free(Buffer);
          break;
        case kInterior:
          // Three bytes in, matching the "3 bytes inside pool block" finding, which names the
          // block the pointer falls in.
          Status = Local.Free(Bytes + 3);
          break;
        case kOnePastEnd:
          // The first byte past a 24-byte block does not count as inside it; the expected finding
          // treats it as an address never handed out.
          Status = Local.Free(Bytes + 24);
          break;
        case kForeign:
          Status = Local.Free(&OnStack);
          break;
        case kNull:
          Status = Local.Free(nullptr);
          break;
        case kPageBlock:
          ASSERT_EQ(Local.AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Page),
                    EFI_SUCCESS);
          Status = Local.Free(reinterpret_cast<VOID*>(Page));
          // Releases the page block through the page service, leaving only the pool block to clean
          // up.
          EXPECT_EQ(Local.FreePages(Page, 1), EFI_SUCCESS);
          break;
      }
      EXPECT_EQ(Status, C.Expected) << C.Name;
      std::vector<std::string> Findings = Local.TakeFindings();
      ASSERT_EQ(Findings.size(), 1u) << C.Name;
      EXPECT_NE(Findings[0].find(C.Finding), std::string::npos) << C.Name << ": " << Findings[0];
      // Every case except the double free still holds the original block, which must free cleanly
      // so LiveCount ends at zero.
      if (C.Kind != kDouble) {
        EXPECT_EQ(Local.Free(Buffer), EFI_SUCCESS) << C.Name;
      }
      EXPECT_EQ(Local.LiveCount(), 0u) << C.Name;
    }
}

TEST_F(PoolTest, FreedBlocksAreQuarantinedWithTheFreedPattern) {
  // Quarantine bounded at two blocks, the bound the comment on C's free relies on.
  P.SetQuarantine(2, 1 << 20);
  VOID* A = nullptr;
  VOID* B = nullptr;
  VOID* C = nullptr;
  ASSERT_EQ(P.Allocate(EfiBootServicesData, 32, &A), EFI_SUCCESS);
  ASSERT_EQ(P.Allocate(EfiBootServicesData, 32, &B), EFI_SUCCESS);
  ASSERT_EQ(P.Allocate(EfiBootServicesData, 32, &C), EFI_SUCCESS);
  // Writes a distinct pattern first, so finding kFreedByte afterwards shows the free overwrote the
  // contents.
  std::memset(A, 0x11, 32);
  ASSERT_EQ(P.Free(A), EFI_SUCCESS);
  // Still host memory the pool holds: a stale reader sees the freed pattern.
  const auto* Stale = static_cast<const UINT8*>(A);
  for (int I = 0; I < 32; ++I) ASSERT_EQ(Stale[I], Pool::kFreedByte) << I;
  // Only A has been freed, so one block waits in quarantine.
  EXPECT_EQ(P.QuarantinedCount(), 1u);
  ASSERT_EQ(P.Free(B), EFI_SUCCESS);
  ASSERT_EQ(P.Free(C), EFI_SUCCESS);  // A leaves quarantine: bound of two blocks
  EXPECT_EQ(P.QuarantinedCount(), 2u);
  EXPECT_TRUE(P.Findings().empty());
  // A block that left quarantine is no longer recognised as freed.
  EXPECT_EQ(P.Free(B), EFI_INVALID_PARAMETER);
  // B is one of the two blocks still held after C's free pushed A out. Its second free is
  // therefore reported as already freed and answered with EFI_INVALID_PARAMETER.
  EXPECT_TRUE(HasFinding("already freed"));
}

TEST_F(PoolTest, DamageIsFoundWhenTheBlockIsFreedOrLeavesQuarantine) {
  struct Case {
    const char* Name;
    int Offset;  // from the start of the block; written before or after free
    bool AfterFree;
    const char* Finding;
  };
  // The block is 16 bytes, so offsets 16 to 31 are guard bytes 0 to 15 (offset minus 16; 23 gives
  // guard byte 7). Offset -1 hits the header in front of the block, and offset 5 is written only
  // after the free.
  const Case kCases[] = {
      {"one byte past the end", 16, false, "written past its end (guard byte 0"},
      {"eight bytes past the end", 23, false, "guard byte 7"},
      {"nine bytes past the end", 24, false, "guard byte 8"},
      {"the last guard byte", 31, false, "guard byte 15"},
      {"just before the block", -1, false, "header in front of the block overwritten"},
      {"write after free", 5, true, "written after it was freed (offset 5)"},
  };
  // Under AddressSanitizer these writes to a recycled slot are reported by
  // the sanitizer itself (RecycledSlotsAreFencedAndComeBackLast).
  const std::vector<Pool::HostMemory> Modes =
      kUnderAddressSanitizer ? std::vector<Pool::HostMemory>{Pool::HostMemory::PerBlock}
                             : std::vector<Pool::HostMemory>(std::begin(kModes), std::end(kModes));
  for (const Case& C : kCases)
    for (Pool::HostMemory Mode : Modes) {
      SCOPED_TRACE(ModeName(Mode));
      VirtualClock LocalClock;
      Pool Local(LocalClock);
      Local.SetHostMemory(Mode);
      VOID* Buffer = nullptr;
      ASSERT_EQ(Local.Allocate(EfiBootServicesData, 16, &Buffer), EFI_SUCCESS);
      auto* Bytes = static_cast<UINT8*>(Buffer);
      // Damage done before the free is found by Free's own check. Damage done after it can only be
      // found when the block leaves quarantine.
      if (!C.AfterFree) Bytes[C.Offset] = 0x00;
      EXPECT_EQ(Local.Free(Buffer), EFI_SUCCESS) << C.Name;
      if (C.AfterFree) Bytes[C.Offset] = 0x00;
      // Forces every quarantined block out and checked now, so the write-after-free finding
      // appears within the test.
      Local.FlushQuarantine();
      std::vector<std::string> Findings = Local.TakeFindings();
      ASSERT_EQ(Findings.size(), 1u) << C.Name;
      EXPECT_NE(Findings[0].find(C.Finding), std::string::npos) << C.Name << ": " << Findings[0];
    }
}

// Sampled fills: a large block is filled and checked at its edges and at
// one stretch every kSampleStride bytes; a write there after the free is
// found, one between the stretches is not; small blocks stay whole.
TEST_F(PoolTest, SampledFillsCoverEdgesAndStrides) {
  // Three strides long, so the block has edges, a stride's stretch in the middle and gaps between
  // stretches.
  constexpr UINTN kLarge = 3 * Pool::kSampleStride;
  struct Case {
    const char* Name;
    UINTN Size;
    UINTN Offset;  // written after the free
    bool Found;
  };
  // The small block is exactly kSampledWhole bytes and is checked whole. In the large block,
  // offset 3 and the last byte hit the edges, and kSampleStride + 5 lands in a stride's stretch.
  // kSampleStride / 2 falls between stretches and is expected to go unnoticed.
  const Case kCases[] = {
      {"small block, anywhere", Pool::kSampledWhole, Pool::kSampledWhole / 2, true},
      {"first bytes", kLarge, 3, true},
      {"last bytes", kLarge, kLarge - 1, true},
      {"a stride's stretch", kLarge, Pool::kSampleStride + 5, true},
      {"between stretches", kLarge, Pool::kSampleStride / 2, false},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    VirtualClock LocalClock;
    Pool Local(LocalClock);
    Local.SetFillChecks(Pool::FillChecks::Sampled);
    VOID* Buffer = nullptr;
    ASSERT_EQ(Local.Allocate(EfiBootServicesData, C.Size, &Buffer), EFI_SUCCESS);
    auto* Bytes = static_cast<UINT8*>(Buffer);
    // Only the two edge bytes are checked for the fresh pattern, the part sampled filling covers
    // for every size.
    EXPECT_EQ(Bytes[0], Pool::kFreshByte);
    EXPECT_EQ(Bytes[C.Size - 1], Pool::kFreshByte);
    ASSERT_EQ(Local.Free(Buffer), EFI_SUCCESS);
    Bytes[C.Offset] = 0;
    Local.FlushQuarantine();
    // One finding when the write hit a checked byte, none when it fell between stretches.
    EXPECT_EQ(Local.TakeFindings().size(), C.Found ? 1u : 0u);
  }
}

// Without a quarantine a freed block is released at once: nothing waits,
// and a second free is still found (as a pointer the pool does not hold).
TEST_F(PoolTest, NoQuarantineReleasesAtOnce) {
  // A bound of zero blocks and zero bytes, so a free releases the block at once.
  P.SetQuarantine(0, 0);
  VOID* Buffer = nullptr;
  ASSERT_EQ(P.Allocate(EfiBootServicesData, 64, &Buffer), EFI_SUCCESS);
  // Index 64 is the first byte past a 64-byte block, inside the guard that Free checks.
  static_cast<UINT8*>(Buffer)[64] = 0;  // past the end: the guard
  ASSERT_EQ(P.Free(Buffer), EFI_SUCCESS);
  EXPECT_EQ(P.QuarantinedCount(), 0u);
  EXPECT_TRUE(HasFinding("written past its end"));
  // Clears the overrun finding, so the count below sees only the second free's.
  P.TakeFindings();
  EXPECT_EQ(P.Free(Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(P.TakeFindings().size(), 1u);
}

TEST_F(PoolTest, CheckAllFindsAnOverrunOfALiveBlock) {
  VOID* Buffer = nullptr;
  ASSERT_EQ(P.Allocate(EfiLoaderData, 3, &Buffer), EFI_SUCCESS);
  // CheckAll returns how many live blocks it found damaged; an intact block gives 0.
  EXPECT_EQ(P.CheckAll(), 0u);
  static_cast<UINT8*>(Buffer)[3] = 'x';
  // One byte past a 3-byte block lands in the guard. The finding names the block by number, size
  // and memory type.
  EXPECT_EQ(P.CheckAll(), 1u);
  EXPECT_TRUE(HasFinding("pool block #1 (3 bytes of EfiLoaderData): written past its end"));
  P.TakeFindings();
  // With the guard byte restored, Free's own check finds nothing and the test ends with no
  // findings.
  static_cast<UINT8*>(Buffer)[3] = 0xFD;  // the guard byte back
  EXPECT_EQ(P.Free(Buffer), EFI_SUCCESS);
  EXPECT_TRUE(P.Findings().empty());
}

TEST_F(PoolTest, PagesAreAlignedTrackedAndFreedByCount) {
  struct Case {
    const char* Name;
    EFI_ALLOCATE_TYPE Type;
    UINT32 MemoryType;
    UINTN Pages;
    EFI_PHYSICAL_ADDRESS In;
    EFI_STATUS Expected;
  };
  // AllocateMaxAddress needs the whole run at or below In, and the 0xFFF limit is expected to give
  // EFI_NOT_FOUND. An aligned chosen address also gives EFI_NOT_FOUND, while an unaligned one,
  // zero pages, an out-of-range allocate type and conventional memory are invalid.
  const Case kCases[] = {
      {"one page", AllocateAnyPages, EfiBootServicesData, 1, 0, EFI_SUCCESS},
      {"three pages of loader data", AllocateAnyPages, EfiLoaderData, 3, 0, EFI_SUCCESS},
      {"below 4 GiB", AllocateMaxAddress, EfiBootServicesData, 2, 0xFFFFFFFF, EFI_SUCCESS},
      {"below 4 KiB", AllocateMaxAddress, EfiBootServicesData, 1, 0xFFF, EFI_NOT_FOUND},
      {"a chosen address", AllocateAddress, EfiBootServicesData, 1, 0x100000, EFI_NOT_FOUND},
      {"a chosen unaligned address", AllocateAddress, EfiBootServicesData, 1, 0x100001,
       EFI_INVALID_PARAMETER},
      {"no pages", AllocateAnyPages, EfiBootServicesData, 0, 0, EFI_INVALID_PARAMETER},
      {"too many pages", AllocateAnyPages, EfiBootServicesData, ~UINTN(0) / 2, 0,
       EFI_OUT_OF_RESOURCES},
      {"bad allocate type", MaxAllocateType, EfiBootServicesData, 1, 0, EFI_INVALID_PARAMETER},
      {"conventional memory", AllocateAnyPages, EfiConventionalMemory, 1, 0, EFI_INVALID_PARAMETER},
  };
  for (const Case& C : kCases) {
    // In carries the limit or the chosen address for the two address-based types; for
    // AllocateAnyPages it is 0.
    EFI_PHYSICAL_ADDRESS Memory = C.In;
    EFI_STATUS Status = P.AllocatePages(C.Type, EFI_MEMORY_TYPE(C.MemoryType), C.Pages, &Memory);
    EXPECT_EQ(Status, C.Expected) << C.Name;
    if (Status != EFI_SUCCESS) continue;
    EXPECT_EQ(Memory % Pool::kPageSize, 0u) << C.Name;
    if (C.Type == AllocateMaxAddress) {
      // The last byte of the run (start + pages * kPageSize - 1) must not pass the limit. For
      // example, two pages under 0xFFFFFFFF must end at or before it.
      EXPECT_LE(Memory + C.Pages * Pool::kPageSize - 1, C.In);
    }
    const auto* Bytes = reinterpret_cast<const UINT8*>(Memory);
    EXPECT_EQ(Bytes[0], Pool::kFreshByte) << C.Name;
    EXPECT_EQ(Bytes[C.Pages * Pool::kPageSize - 1], Pool::kFreshByte) << C.Name;
    // Page blocks appear in the live list, marked by Pages and sized in bytes as pages times
    // kPageSize.
    std::vector<Pool::BlockInfo> Live = P.LiveBlocks();
    ASSERT_EQ(Live.size(), 1u) << C.Name;
    EXPECT_TRUE(Live[0].Pages);
    EXPECT_EQ(Live[0].Size, C.Pages * Pool::kPageSize);
    // A wrong page count is refused and leaves the block live, so the call with the right count
    // still succeeds. A third call then finds nothing at that address.
    EXPECT_EQ(P.FreePages(Memory, C.Pages + 1), EFI_INVALID_PARAMETER) << C.Name;
    EXPECT_EQ(P.FreePages(Memory, C.Pages), EFI_SUCCESS) << C.Name;
    EXPECT_EQ(P.FreePages(Memory, C.Pages), EFI_NOT_FOUND) << C.Name;
    std::vector<std::string> Findings = P.TakeFindings();
    // Two findings, in order: the wrong count, whose text names the count given, then the repeated
    // free.
    ASSERT_EQ(Findings.size(), 2u) << C.Name;
    EXPECT_NE(Findings[0].find("with " + std::to_string(C.Pages + 1) + " pages"),
              std::string::npos);
    EXPECT_NE(Findings[1].find("already freed"), std::string::npos);
  }
  EXPECT_EQ(P.LiveCount(), 0u);
}

TEST_F(PoolTest, MemoryMapAnswersItsSizeThenListsPageBlocks) {
  EFI_PHYSICAL_ADDRESS Page = 0;
  // A page block gives the map an entry the test can look up by its address.
  ASSERT_EQ(P.AllocatePages(AllocateAnyPages, EfiLoaderData, 2, &Page), EFI_SUCCESS);

  UINTN Size = 0;
  UINTN Key = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  // A null size pointer is invalid before any buffer is considered.
  EXPECT_EQ(P.GetMemoryMap(nullptr, nullptr, &Key, &DescriptorSize, &Version),
            EFI_INVALID_PARAMETER);
  // A size of zero gets EFI_BUFFER_TOO_SMALL, with the needed size and the descriptor size written
  // back.
  ASSERT_EQ(P.GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(DescriptorSize, Pool::kDescriptorSize);
  ASSERT_GT(Size, 0u);
  ASSERT_EQ(Size % DescriptorSize, 0u);
  // One byte short must still be refused, and the size written back must be the full need again,
  // since the map has not changed.
  UINTN TooSmall = Size - 1;
  std::vector<UINT8> Buffer(Size);
  auto* Map = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(Buffer.data());
  EXPECT_EQ(P.GetMemoryMap(&TooSmall, Map, &Key, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(TooSmall, Size);
  UINTN Enough = Size;
  // A large enough size with a null map pointer is invalid rather than treated as a size query.
  EXPECT_EQ(P.GetMemoryMap(&Enough, nullptr, &Key, &DescriptorSize, &Version),
            EFI_INVALID_PARAMETER);
  ASSERT_EQ(P.GetMemoryMap(&Enough, Map, &Key, &DescriptorSize, &Version), EFI_SUCCESS);
  EXPECT_EQ(Version, 1u);
  // The key returned with the map equals the pool's current MapKey.
  EXPECT_EQ(Key, P.MapKey());

  bool FoundPages = false;
  UINT64 Previous = 0;
  // Steps by the reported DescriptorSize, as UEFI map readers must, not by sizeof, and copies each
  // entry out with memcpy.
  for (UINTN Offset = 0; Offset < Enough; Offset += DescriptorSize) {
    EFI_MEMORY_DESCRIPTOR D;
    std::memcpy(&D, Buffer.data() + Offset, sizeof D);
    // Entries must come in nondecreasing order of start address, and none may be empty.
    EXPECT_GE(D.PhysicalStart, Previous);
    EXPECT_GT(D.NumberOfPages, 0u);
    Previous = D.PhysicalStart;
    if (D.PhysicalStart == Page) {
      FoundPages = true;
      EXPECT_EQ(D.Type, UINT32(EfiLoaderData));
      EXPECT_EQ(D.NumberOfPages, 2u);
    }
  }
  EXPECT_TRUE(FoundPages);

  ASSERT_EQ(P.FreePages(Page, 2), EFI_SUCCESS);
  // Freeing the pages changes the map, so the key taken before must no longer match.
  EXPECT_NE(P.MapKey(), Key) << "the map changed, so must its key";
}

TEST_F(PoolTest, LiveBlocksDescribeSizeTypeNumberImageAndContent) {
  int ImageToken = 0;
  // The block allocated while the query returns the token's address is charged to that handle.
  P.SetImageQuery([&] { return static_cast<EFI_HANDLE>(&ImageToken); });
  VOID* Named = nullptr;
  ASSERT_EQ(P.Allocate(EfiBootServicesData, 5, &Named), EFI_SUCCESS);
  std::memcpy(Named, "hello", 5);
  // Cleared before the second allocation, which is then charged to no image.
  P.SetImageQuery(nullptr);
  VOID* Anonymous = nullptr;
  ASSERT_EQ(P.Allocate(EfiRuntimeServicesData, 40, &Anonymous), EFI_SUCCESS);

  std::vector<Pool::BlockInfo> Live = P.LiveBlocks();
  ASSERT_EQ(Live.size(), 2u);
  // Block numbers count from 1 in allocation order.
  EXPECT_EQ(Live[0].Number, 1u);
  EXPECT_EQ(Live[0].Image, static_cast<EFI_HANDLE>(&ImageToken));
  EXPECT_EQ(Live[1].Image, nullptr);
  EXPECT_EQ(Live[1].Type, EfiRuntimeServicesData);

  // The callback turns a recorded image into a name; the block with no image is described as
  // allocated by the machine.
  std::vector<std::string> Lines =
      P.DescribeLive([](EFI_HANDLE) { return std::string("app.efi"); });
  ASSERT_EQ(Lines.size(), 2u);
  // Each line gives the number, size, type, owner and allocation time, then the content as hex and
  // as text between bars. The clock never advanced, so the time is 0.000 ms.
  EXPECT_EQ(Lines[0],
            "pool block #1 (5 bytes of EfiBootServicesData) allocated by app.efi at 0.000 ms: "
            "68 65 6C 6C 6F |hello|");
  EXPECT_NE(Lines[1].find("pool block #2 (40 bytes of EfiRuntimeServicesData) allocated by the "
                          "machine"),
            std::string::npos);
  // The 40-byte block was never written, so its content shows a repeated byte, and its line
  // contains " ... |" where the 5-byte block showed all its bytes.
  EXPECT_NE(Lines[1].find("AF AF AF"), std::string::npos);
  EXPECT_NE(Lines[1].find(" ... |"), std::string::npos);
  EXPECT_EQ(P.Free(Named), EFI_SUCCESS);
  EXPECT_EQ(P.Free(Anonymous), EFI_SUCCESS);
}

// Recycled host memory: a freed block's slot comes back only after every
// other free slot of its size class; blocks of every size stay aligned,
// filled and separate; under AddressSanitizer everything around a live
// block and all of a freed one is poisoned.
TEST_F(PoolTest, RecycledSlotsAreFencedAndComeBackLast) {
  // With no quarantine a freed slot is free for reuse at once, so the order slots come back in is
  // visible.
  P.SetQuarantine(0, 0);
  P.SetHostMemory(Pool::HostMemory::Recycled);
  // One slab of the smallest class holds this many slots.
  constexpr UINTN kSlots = Pool::kSlabBytes / Pool::kRecycledMin;
  std::vector<VOID*> Seen;
  // Runs kSlots + 1 rounds, each freeing its block. The first kSlots rounds must get different
  // slots, and the extra round must get back the first slot, the one freed longest ago.
  for (UINTN Round = 0; Round <= kSlots; ++Round) {
    VOID* Buffer = nullptr;
    ASSERT_EQ(P.Allocate(EfiBootServicesData, 8, &Buffer), EFI_SUCCESS);
    Seen.push_back(Buffer);
    ASSERT_EQ(P.Free(Buffer), EFI_SUCCESS);
  }
  // Leaves out the last round, which is expected to repeat the first.
  std::set<VOID*> Distinct(Seen.begin(), Seen.end() - 1);
  EXPECT_EQ(Distinct.size(), kSlots);
  EXPECT_EQ(Seen.back(), Seen.front());

  // kRecycledMax - 48 is the largest size that passes the Size + 48 check below, and kRecycledMax
  // - 47 the smallest that fails it.
  for (UINTN Size : {UINTN(0), UINTN(1), UINTN(15), UINTN(16), UINTN(100), UINTN(4000),
                     Pool::kRecycledMax - 48, Pool::kRecycledMax - 47, UINTN(20000)}) {
    SCOPED_TRACE(Size);
    VOID* A = nullptr;
    VOID* B = nullptr;
    ASSERT_EQ(P.Allocate(EfiBootServicesData, Size, &A), EFI_SUCCESS);
    ASSERT_EQ(P.Allocate(EfiBootServicesData, Size, &B), EFI_SUCCESS);
    auto* Bytes = static_cast<UINT8*>(A);
    // Recycled blocks are expected to be 16-byte aligned, stricter than the 8 checked by the first
    // test.
    EXPECT_EQ(uintptr_t(A) % 16, 0u);
    EXPECT_NE(A, B);
    EXPECT_TRUE(P.IsLiveBlock(A));
    if (Size > 0) {
      EXPECT_EQ(Bytes[0], Pool::kFreshByte);
      EXPECT_EQ(Bytes[Size - 1], Pool::kFreshByte);
      // Filling A completely and then reading B's first byte checks that the two blocks do not
      // overlap.
      std::memset(A, 0x5A, Size);
      EXPECT_EQ(static_cast<UINT8*>(B)[0], Pool::kFreshByte);
    }
#if POOL_TEST_ASAN
    // Only sizes where Size + 48 is at most kRecycledMax get poison checks. The byte before the
    // block and the 16 bytes after it must be poisoned, and the block's last byte must not be.
    if (Size + 48 <= Pool::kRecycledMax) {
      EXPECT_TRUE(__asan_address_is_poisoned(Bytes - 1));
      EXPECT_TRUE(__asan_address_is_poisoned(Bytes + Size));
      EXPECT_TRUE(__asan_address_is_poisoned(Bytes + Size + 15));
      if (Size > 0) {
        EXPECT_FALSE(__asan_address_is_poisoned(Bytes + Size - 1));
      }
    }
#endif
    EXPECT_EQ(P.Free(A), EFI_SUCCESS);
#if POOL_TEST_ASAN
    if (Size > 0) {
      // After the free even the block's first byte is poisoned, so a stale read is caught by the
      // sanitizer.
      EXPECT_TRUE(__asan_address_is_poisoned(Bytes));
    }
#endif
    EXPECT_EQ(P.Free(B), EFI_SUCCESS);
    // With no quarantine, A's pointer is no longer held once it is freed, so a second free is
    // refused and recorded once.
    EXPECT_EQ(P.Free(A), EFI_INVALID_PARAMETER);
    EXPECT_EQ(P.TakeFindings().size(), 1u);
  }
  EXPECT_EQ(P.LiveCount(), 0u);
  EXPECT_TRUE(P.Findings().empty());
}

// Thousands of blocks freed in a scrambled order: every live block is still
// found by its address, every freed one is told apart, interior pointers
// name their block, and the live list keeps allocation order.
TEST_F(PoolTest, ManyBlocksStayFoundWhileOthersComeAndGo) {
  P.SetQuarantine(0, 0);
  // 3000 blocks of sizes 8 to 207 (8 + I % 200).
  constexpr int kCount = 3000;
  std::vector<UINT8*> Blocks(kCount);
  for (int I = 0; I < kCount; ++I) {
    VOID* Buffer = nullptr;
    ASSERT_EQ(P.Allocate(EfiBootServicesData, 8 + I % 200, &Buffer), EFI_SUCCESS);
    Blocks[I] = static_cast<UINT8*>(Buffer);
  }
  // Two of every three go, in an order unrelated to their addresses.
  std::vector<bool> Freed(kCount, false);
  // 1237 shares no factor with 3000 (3000 = 2^3 * 3 * 5^3, and 1237 is odd and not a multiple of 3
  // or 5). Stepping by it mod 3000 therefore visits every index exactly once in 3000 steps, in a
  // scrambled order: 0, 1237, 2474, 711 and so on.
  for (int Step = 0, I = 0; Step < kCount; ++Step, I = (I + 1237) % kCount) {
    // Indices divisible by 3 stay live, which is the 1000 blocks LiveCount expects.
    if (I % 3 == 0) continue;
    ASSERT_EQ(P.Free(Blocks[I]), EFI_SUCCESS) << I;
    Freed[I] = true;
  }
  EXPECT_EQ(P.LiveCount(), UINTN(kCount / 3));
  for (int I = 0; I < kCount; ++I) {
    if (Freed[I]) {
      EXPECT_FALSE(P.IsLiveBlock(Blocks[I])) << I;
      // With no quarantine a freed block is forgotten, so freeing it again reads as an address
      // never handed out.
      EXPECT_EQ(P.Free(Blocks[I]), EFI_INVALID_PARAMETER);
      std::vector<std::string> Findings = P.TakeFindings();
      ASSERT_EQ(Findings.size(), 1u);
      EXPECT_NE(Findings[0].find("never handed out"), std::string::npos) << Findings[0];
      continue;
    }
    EXPECT_TRUE(P.IsLiveBlock(Blocks[I])) << I;
    EXPECT_EQ(P.Free(Blocks[I] + 5), EFI_INVALID_PARAMETER);
    std::vector<std::string> Findings = P.TakeFindings();
    ASSERT_EQ(Findings.size(), 1u);
    EXPECT_NE(Findings[0].find("5 bytes inside pool block #" + std::to_string(I + 1) + " "),
              std::string::npos)
        << Findings[0];
  }
  std::vector<Pool::BlockInfo> Live = P.LiveBlocks();
  ASSERT_EQ(Live.size(), UINTN(kCount / 3));
  for (UINTN K = 0; K < Live.size(); ++K) {
    // Kept block K was allocated at index 3K, so its number is 3K + 1, which shows the live list
    // stays in allocation order despite the frees.
    EXPECT_EQ(Live[K].Number, 3 * K + 1);
    EXPECT_EQ(Live[K].Address, Blocks[3 * K]);
  }
  // Freeing the rest in reverse leaves nothing, and no finding on the way.
  for (int I = kCount - 1; I >= 0; --I) {
    if (!Freed[I]) {
      ASSERT_EQ(P.Free(Blocks[I]), EFI_SUCCESS) << I;
    }
  }
  EXPECT_EQ(P.LiveCount(), 0u);
  EXPECT_EQ(P.LiveBytes(), 0u);
  EXPECT_TRUE(P.Findings().empty());
}
// --- Through a booted machine ------------------------------------------------------

class PoolServicesTest : public SimMachineTest {};

TEST_F(PoolServicesTest, BootServicesReachThePoolAndChargeTheRunningImage) {
  EFI_HANDLE Image = Sim.Images().FirmwareImage();
  VOID* Buffer = nullptr;
  // AllocatePool through the boot services table reaches the machine's pool, and the block is
  // charged to the image RunAs made current.
  RunAs(Image, [&] { ASSERT_EQ(gBS->AllocatePool(EfiLoaderData, 12, &Buffer), EFI_SUCCESS); });
  std::vector<Pool::BlockInfo> Live = Sim.Pool().LiveBlocks();
  ASSERT_EQ(Live.size(), 1u);
  EXPECT_EQ(Live[0].Image, Image);
  EXPECT_EQ(Live[0].Type, EfiLoaderData);
  EXPECT_EQ(gBS->FreePool(Buffer), EFI_SUCCESS);
  EXPECT_EQ(Sim.Events().CurrentTpl(), TPL_APPLICATION) << "the pool restored the TPL";

  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ(gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &Pages), EFI_SUCCESS);
  EXPECT_EQ(gBS->FreePages(Pages, 2), EFI_SUCCESS);

  // Size starts at zero, so only the too-small answer is expected; Key, DescriptorSize and Version
  // are outputs only.
  UINTN Size = 0, Key, DescriptorSize;
  UINT32 Version;
  EXPECT_EQ(gBS->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version),
            EFI_BUFFER_TOO_SMALL);
  char Bytes[4] = "abc";
  char Copy[4] = {};
  // Copying four bytes carries the terminator across, and setting three bytes to 'z' leaves it in
  // place, so both results compare as C strings.
  gBS->CopyMem(Copy, Bytes, 4);
  EXPECT_STREQ(Copy, "abc");
  gBS->SetMem(Copy, 3, 'z');
  EXPECT_STREQ(Copy, "zzz");
}

TEST_F(PoolServicesTest, TheSupportAllocatorSweepsCleanly) {
  // AllocateCopyPool through gBS: one allocation, so the sweep fails once.
  for (UINTN N = 1;; ++N) {
    // AllocateCopyPool makes one allocation, so FailAt(1) fails it and FailAt(2) lies past it. The
    // bound ends the test if a copy never succeeds.
    ASSERT_LT(N, 4u);
    Sim.Pool().FailAt(N);
    VOID* Copy = AllocateCopyPool(6, "hello");
    if (Copy != nullptr) {
      EXPECT_STREQ(static_cast<const char*>(Copy), "hello");
      FreePool(Copy);
      EXPECT_EQ(N, 2u);
      break;
    }
    // A null return must leave nothing live, whichever request failed.
    ASSERT_EQ(Sim.Pool().LiveCount(), 0u);
  }
}

TEST_F(PoolServicesTest, AllocatingAboveTplNotifyIsAFinding) {
  // At TPL_HIGH_LEVEL every pool call is recorded as a finding, yet the calls themselves still
  // succeed.
  EFI_TPL Old = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  VOID* Buffer = nullptr;
  EXPECT_EQ(gBS->AllocatePool(EfiBootServicesData, 8, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(gBS->FreePool(Buffer), EFI_SUCCESS);
  // The double free yields two findings in order: one for the TPL, then one for the repeated free.
  EXPECT_EQ(gBS->FreePool(Buffer), EFI_INVALID_PARAMETER);
  gBS->RestoreTPL(Old);
  EXPECT_EQ(Sim.Pool().TakeFindings(),
            (std::vector<std::string>{"AllocatePool at TPL_HIGH_LEVEL",
                                      "FreePool at TPL_HIGH_LEVEL", "FreePool at TPL_HIGH_LEVEL",
                                      "FreePool of pool block #1 (8 bytes of EfiBootServicesData), "
                                      "already freed"}));
}

TEST_F(PoolServicesTest, LeakReportNamesTheBlocksLeftBehind) {
  VOID* Leaked = nullptr;
  ASSERT_EQ(gBS->AllocatePool(EfiBootServicesData, 4, &Leaked), EFI_SUCCESS);
  std::memcpy(Leaked, "leak", 4);
  // ShutdownNow ends the machine and reports the block still live, in the same form DescribeLive
  // uses.
  LeakReport Report = ShutdownNow();
  ASSERT_EQ(Report.Findings.size(), 1u) << Report.Text();
  EXPECT_EQ(Report.Findings[0],
            "pool block #1 (4 bytes of EfiBootServicesData) allocated by the machine at "
            "0.000 ms: 6C 65 61 6B |leak|");
}

}  // namespace
}  // namespace sim
