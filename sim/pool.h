// The pool and page allocator of the simulated machine.
//
// Every block handed to firmware code carries a header (size, memory type,
// allocation number, the image that was running) and a guard after its end.
// New blocks are filled with kFreshByte so code that reads memory it never
// wrote sees garbage; freed blocks are filled with kFreedByte and kept in a
// bounded quarantine before they are really released, so a write after free
// is caught when the block leaves quarantine and a double free is recognised.
// Both fills cover every byte unless SetFillChecks(FillChecks::Sampled) says
// otherwise (fuzzers, where whole-block fills of large blocks cost more than
// the code under test); guards and headers are always checked whole.
// Frees of pointers the pool never handed out (interior, foreign, double)
// answer EFI_INVALID_PARAMETER and add a line to Findings(), which the
// machine's leak report includes.
//
// The pool keeps its bookkeeping in host memory; only the blocks themselves
// count. The class works without a machine (host calls), which is how its own
// tests use it; the EFIAPI services in the boot services table also raise the
// TPL to TPL_NOTIFY around each call and restore it, as firmware does, so
// notifications pending above the caller's TPL run when it drops.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "uefi/uefi.h"

namespace sim {

class VirtualClock;

class Pool {
 public:
  static constexpr UINT8 kFreshByte = 0xAF;  // fill of new blocks
  static constexpr UINT8 kFreedByte = 0xDF;  // fill of freed blocks
  static constexpr UINTN kPageSize = 4096;
  // Requests above this answer EFI_OUT_OF_RESOURCES (no host allocation).
  static constexpr UINTN kMaxBlockSize = UINTN(1) << 30;

  // What one live block looks like from the host.
  struct BlockInfo {
    UINTN Size;     // bytes asked for (pages * kPageSize for pages)
    UINT64 Number;  // allocation number, 1 for the first request
    EFI_MEMORY_TYPE Type;
    EFI_HANDLE Image;  // image running when it was allocated, or NULL
    VOID* Address;
    bool Pages;  // from AllocatePages
  };

  explicit Pool(VirtualClock& Clock);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // --- Services (also reached through the tables) -------------------------

  // AllocatePool. EFI_INVALID_PARAMETER: Buffer is NULL or Type may not be
  // allocated; EFI_OUT_OF_RESOURCES: Size is too large or a fault switch
  // fired (*Buffer is then NULL). Size 0 gives a unique block.
  EFI_STATUS Allocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer);
  // FreePool. EFI_INVALID_PARAMETER (and a finding): NULL, a pointer the pool
  // never returned, the inside of a block, a page block or a block already freed.
  EFI_STATUS Free(VOID* Buffer);
  // AllocatePages: AllocateAnyPages, or AllocateMaxAddress when the host can
  // place the pages at or below *Memory. EFI_INVALID_PARAMETER: bad Type,
  // MemoryType or Memory, or Pages 0; EFI_NOT_FOUND: AllocateAddress (the host cannot map
  // a chosen address), or no room below the maximum; EFI_OUT_OF_RESOURCES:
  // too many pages or a fault switch fired.
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                           EFI_PHYSICAL_ADDRESS* Memory);
  // FreePages. EFI_NOT_FOUND (and a finding): no page block starts at Memory;
  // EFI_INVALID_PARAMETER (and a finding): Pages differs from the allocation.
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  // GetMemoryMap: a small plausible map (fixed low memory, conventional
  // memory and one descriptor per live page block). EFI_BUFFER_TOO_SMALL with
  // *MemoryMapSize set to the size needed; EFI_INVALID_PARAMETER: a NULL
  // pointer. Descriptors are kDescriptorSize apart (larger than the record,
  // as on real firmware, so callers must step by *DescriptorSize).
  static constexpr UINTN kDescriptorSize = 48;
  EFI_STATUS GetMemoryMap(UINTN* MemoryMapSize, EFI_MEMORY_DESCRIPTOR* MemoryMap, UINTN* MapKey,
                          UINTN* DescriptorSize, UINT32* DescriptorVersion);
  // The key GetMemoryMap would answer now; it changes with every allocation
  // and free.
  UINTN MapKey() const { return MapKey_; }

  // --- Fault switches -----------------------------------------------------

  // The N-th allocation request from now on fails with EFI_OUT_OF_RESOURCES
  // (N = 1: the next one); fires once. 0 disarms.
  void FailAt(UINT64 N);
  // Every allocation request from the N-th on fails, until FailFrom(0).
  void FailFrom(UINT64 N);

  // --- Host view ----------------------------------------------------------

  // Live blocks (pool and pages), oldest first.
  UINTN LiveCount() const { return LiveCount_; }
  std::vector<BlockInfo> LiveBlocks() const;
  // Allocation requests with valid parameters so far, failed ones included.
  // A block's Number is the value this had after its request.
  UINT64 AllocationCount() const { return Requests_; }
  // Bytes held by live blocks.
  UINTN LiveBytes() const { return LiveBytes_; }
  // True when Address is the start of a live pool block.
  bool IsLiveBlock(const VOID* Address) const;
  // True when a live block is charged to Image.
  bool HoldsBlocksOf(EFI_HANDLE Image) const;

  // The image charged with new blocks (the running one); the machine sets it.
  void SetImageQuery(std::function<EFI_HANDLE()> Query) { ImageQuery_ = std::move(Query); }
  // One line per live block: "pool block #12: 48 bytes of EfiBootServicesData
  // allocated by <image> at 1.5 ms: 41 42 43 ... |ABC...|". NameOf turns the
  // image handle into a name (optional).
  std::vector<std::string> DescribeLive(
      const std::function<std::string(EFI_HANDLE)>& NameOf = {}) const;
  // Misuse found so far: bad frees, guard overwrites, writes after free.
  std::vector<std::string> Findings() const { return Findings_; }
  // Returns the findings and forgets them (for tests that provoke them).
  std::vector<std::string> TakeFindings();

  // How much of a block the fills cover. Full (the default, what tests use):
  // every byte of a new block gets kFreshByte, every byte of a freed block
  // kFreedByte, and all of it is checked when the block leaves quarantine.
  // Sampled: blocks up to kSampledWhole bytes as Full; in larger ones only
  // the first and last kSampleBytes and kSampleBytes at the start of every
  // kSampleStride bytes between them are filled and checked (the rest of a
  // new block holds whatever the host allocator left there). The stride is
  // wider than a page, so a large block costs a few touched pages, not a
  // page fault for each.
  enum class FillChecks { Full, Sampled };
  static constexpr UINTN kSampledWhole = 8192;
  static constexpr UINTN kSampleBytes = 256;
  static constexpr UINTN kSampleStride = 65536;
  void SetFillChecks(FillChecks Mode) { FillChecks_ = Mode; }
  FillChecks FillCheckMode() const { return FillChecks_; }

  // Where the host memory of pool blocks comes from. PerBlock (the default,
  // what tests use): each block (header, block, guard) is one host
  // allocation, given back when the block is released. Recycled (fuzzers,
  // where a host allocation per block costs more than the code under test):
  // blocks whose header, block and guard fit in kRecycledMax bytes take a
  // slot of a power-of-two size class, carved from kSlabBytes host slabs
  // that the pool keeps until it is destroyed; a released slot joins the
  // back of its class's free list, so it is handed out again only after
  // every other free slot of its class. Under AddressSanitizer every byte
  // of a slot outside a live block (header, guard, the rest of the slot,
  // free slots) is poisoned, so a stray read or write there is reported as
  // it happens; the pool's own checks (guards, headers, fills, findings)
  // work as with PerBlock (it reads and writes headers and guards past the
  // poison). Larger blocks and page blocks always take their own host
  // allocation. Blocks keep the memory they were made with when the mode
  // changes. The classes reach 64 KiB so that documents and their copies
  // reuse warm memory too instead of fresh pages from the host.
  enum class HostMemory { PerBlock, Recycled };
  static constexpr UINTN kRecycledMin = 64;
  static constexpr UINTN kRecycledMax = 65536;
  static constexpr UINTN kSlabBytes = 65536;
  void SetHostMemory(HostMemory Mode) { HostMemory_ = Mode; }
  HostMemory HostMemoryMode() const { return HostMemory_; }

  // Quarantine bounds: freed blocks wait until more than Blocks blocks or
  // Bytes bytes are waiting, then the oldest is checked and released.
  // With 0 blocks or 0 bytes a freed block is released at once, after its
  // guard check (what fuzzers under the sanitizer want: the host allocator's
  // own quarantine then reports any later access).
  void SetQuarantine(UINTN Blocks, UINTN Bytes);
  UINTN QuarantinedCount() const { return Quarantine_.size(); }
  // Checks and releases every quarantined block now.
  void FlushQuarantine();
  // Checks the guards of every live block and the fill of every quarantined
  // one; adds findings for damage. Returns the number of new findings.
  UINTN CheckAll();

  static const char* TypeName(EFI_MEMORY_TYPE Type);
  // True when AllocatePool and AllocatePages accept Type.
  static bool ValidType(EFI_MEMORY_TYPE Type);

  // --- The services as the boot services table calls them ----------------

  // The current machine's pool.
  static Pool& Current();
  // The services above under the memory lock: the TPL is raised to
  // TPL_NOTIFY around the call and restored after it (which runs the
  // notifications pending above the caller's TPL). A call above TPL_NOTIFY
  // is served and adds a finding ("AllocatePool at TPL_HIGH_LEVEL");
  // GetMemoryMap takes the lock without the finding.
  EFI_STATUS LockedAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer);
  EFI_STATUS LockedFreePool(VOID* Buffer);
  EFI_STATUS LockedAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                 EFI_PHYSICAL_ADDRESS* Memory);
  EFI_STATUS LockedFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  EFI_STATUS LockedGetMemoryMap(UINTN* MemoryMapSize, EFI_MEMORY_DESCRIPTOR* MemoryMap,
                                UINTN* MapKey, UINTN* DescriptorSize, UINT32* DescriptorVersion);
  // CopyMem (overlapping ranges allowed) and SetMem.
  static VOID CopyMem(VOID* Destination, const VOID* Source, UINTN Length);
  static VOID SetMem(VOID* Buffer, UINTN Size, UINT8 Value);

  // Bs.AllocatePool, FreePool, AllocatePages, FreePages, GetMemoryMap,
  // CopyMem, SetMem.
  void InstallServices(EFI_SYSTEM_TABLE& St, EFI_BOOT_SERVICES& Bs, EFI_RUNTIME_SERVICES& Rt);

 private:
  struct Block;
  EFI_STATUS Admit(UINTN Size);
  Block* NewBlock(EFI_MEMORY_TYPE Type, UINTN Size, bool Pages, UINTN Alignment, UINT64 MaxAddress);
  void Retire(Block* B);
  void Release(Block* B);
  bool CheckGuard(const Block* B, bool Live);
  bool GuardIntact(const Block* B, bool Live);
  bool CheckFreedFill(const Block* B);
  void TrimQuarantine();
  // Calls Visit(Offset, Length) for each stretch of a Size-byte block the
  // fills cover.
  template <typename Fn>
  void ForEachFilled(UINTN Size, Fn&& Visit) const;
  std::string Name(const Block* B) const;
  void AddFinding(std::string Line);
  // The live block whose user address is Address, or nullptr.
  Block* FindLive(UINTN Address) const;
  void Link(Block* B);
  void Unlink(Block* B);
  void GrowIndex();
  // Calls Visit(B) for every live block, oldest first.
  template <typename Fn>
  void ForEachLive(Fn&& Visit) const;

  VirtualClock& Clock_;
  // Live blocks: a list in allocation order and an index by user address
  // (open addressing with linear probing, a power-of-two number of slots,
  // B nullptr for a free slot; each slot keeps its block's address, so a
  // search reads no bookkeeping record but the one it finds). Bookkeeping
  // records are kept for reuse, so serving a block costs one host
  // allocation, for the block itself.
  Block* Oldest_ = nullptr;
  Block* Newest_ = nullptr;
  UINTN LiveCount_ = 0;
  struct IndexSlot {
    UINTN Address;
    Block* B;
  };
  std::vector<IndexSlot> Index_;
  std::vector<Block*> Spare_;
  // Recycled host memory: one free list per size class (kRecycledMin << C),
  // each a ring of slot addresses, oldest first.
  struct FreeSlots {
    std::vector<UINT8*> Ring;
    UINTN Head = 0;
    UINTN Count = 0;
  };
  static constexpr UINTN kClassCount = 11;
  static_assert((kRecycledMin << (kClassCount - 1)) == kRecycledMax, "classes up to the max");
  static_assert(kRecycledMax <= kSlabBytes, "a slab holds a slot of every class");
  HostMemory HostMemory_ = HostMemory::PerBlock;
  FreeSlots Free_[kClassCount];
  std::vector<UINT8*> Slabs_;
  UINT8* TakeSlot(UINTN Class);
  void GiveSlot(UINTN Class, UINT8* Slot);
  void Fence(const Block* B, bool Live) const;
  void Expose(const Block* B) const;
  std::deque<Block*> Quarantine_;
  UINTN QuarantineBytes_ = 0;
  UINTN QuarantineMaxBlocks_ = 512;
  UINTN QuarantineMaxBytes_ = UINTN(16) << 20;
  FillChecks FillChecks_ = FillChecks::Full;
  UINT64 Requests_ = 0;
  UINT64 FailAt_ = 0;    // absolute request number, 0 = off
  UINT64 FailFrom_ = 0;  // absolute request number, 0 = off
  UINTN LiveBytes_ = 0;
  UINTN MapKey_ = 1;
  std::vector<std::string> Findings_;
  std::function<EFI_HANDLE()> ImageQuery_;
};

}  // namespace sim
