#include "sim/pool.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/clock.h"
#include "sim/events.h"
#include "sim/hex.h"
#include "sim/machine.h"
#include "sim/thunk.h"

namespace sim {
namespace {

constexpr UINT32 kLiveSignature = Signature32('p', 'h', 'd', '0');
constexpr UINT32 kFreedSignature = Signature32('p', 'h', 'd', 'F');
constexpr UINT8 kGuardByte = 0xFD;
constexpr UINTN kGuardSize = 16;
constexpr UINT64 kGuardWord = 0x0101010101010101ULL * kGuardByte;  // eight guard bytes
constexpr UINT64 kHeaderGuard = 0xFDFDFDFDFDFDFDFDULL;

// The header in front of every pool block, in the block's own memory (as
// firmware pools keep theirs): a stray write before the block damages it.
struct PoolHeader {
  UINT32 Signature;
  UINT32 Type;
  UINT64 Size;
  UINT64 Number;
  UINT64 Guard;  // kHeaderGuard, right before the block
};
static_assert(sizeof(PoolHeader) == 32, "keeps the block 16-byte aligned");

constexpr UINT64 EFI_MEMORY_UC = 0x1;
constexpr UINT64 EFI_MEMORY_WC = 0x2;
constexpr UINT64 EFI_MEMORY_WT = 0x4;
constexpr UINT64 EFI_MEMORY_WB = 0x8;
constexpr UINT64 EFI_MEMORY_RUNTIME = 0x8000000000000000ULL;
constexpr UINT64 kCacheable = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;

std::string Milliseconds(UINT64 Ns) {
  char Text[48];
  std::snprintf(Text, sizeof Text, "%" PRIu64 ".%03" PRIu64 " ms", Ns / 1'000'000,
                (Ns / 1000) % 1000);
  return Text;
}

std::string Preview(const UINT8* Bytes, UINTN Size) {
  UINTN Count = std::min<UINTN>(Size, 16);
  std::string Hex;
  std::string Ascii;
  for (UINTN I = 0; I < Count; ++I) {
    char Two[4];
    std::snprintf(Two, sizeof Two, "%02X", Bytes[I]);
    if (I != 0) Hex += ' ';
    Hex += Two;
    Ascii += (Bytes[I] >= 0x20 && Bytes[I] < 0x7F) ? char(Bytes[I]) : '.';
  }
  if (Count == 0) return "(empty)";
  return Hex + (Size > Count ? " ..." : "") + " |" + Ascii + "|";
}

// The offset of the first byte of Bytes[0, Length) that is not Value, or
// Length. Compares eight bytes at a time: whole quarantined blocks of a
// megabyte are checked this way.
UINTN FirstDifferent(const UINT8* Bytes, UINTN Length, UINT8 Value) {
  const UINT64 Word = 0x0101010101010101ULL * Value;
  UINTN I = 0;
  for (; I + sizeof(UINT64) <= Length; I += sizeof(UINT64)) {
    UINT64 Here;
    std::memcpy(&Here, Bytes + I, sizeof Here);
    if (Here != Word) break;
  }
  for (; I < Length; ++I) {
    if (Bytes[I] != Value) return I;
  }
  return Length;
}

// The header and guard of a block in a recycled slot stay poisoned under
// AddressSanitizer while the block lives; the pool reads and writes them
// with these copies, which the sanitizer does not instrument (constant
// sizes, copied inline: never a call it would intercept). Elsewhere they
// are plain copies.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOL_RAW_ACCESS 1
#endif
#endif
#ifdef POOL_RAW_ACCESS
#define POOL_RAW __attribute__((no_sanitize("address", "undefined")))
#define POOL_COPY(To, From, Size) \
  __builtin_memcpy_inline(static_cast<void*>(To), static_cast<const void*>(From), Size)
#else
#define POOL_RAW
#define POOL_COPY(To, From, Size) std::memcpy(To, From, Size)
#endif

constexpr UINT64 kGuardWords[2] = {kGuardWord, kGuardWord};

POOL_RAW void PutHeader(UINT8* Raw, const PoolHeader& Header) {
  POOL_COPY(Raw, &Header, sizeof(PoolHeader));
}

POOL_RAW PoolHeader GetHeader(const UINT8* Raw) {
  PoolHeader Header;
  POOL_COPY(&Header, Raw, sizeof(PoolHeader));
  return Header;
}

POOL_RAW void PutGuard(UINT8* Guard) {
  POOL_COPY(Guard, kGuardWords, sizeof kGuardWords);
}

POOL_RAW void GetGuard(const UINT8* Guard, UINT64 (&Words)[2]) {
  POOL_COPY(Words, Guard, sizeof Words);
}

// Fills Length bytes at At with Value. Under the sanitizer the stores are
// not checked and never become a memset call (which it would check): the
// pool fills only blocks it has just laid out.
#ifdef POOL_RAW_ACCESS
POOL_RAW __attribute__((no_builtin("memset"))) void PutFill(UINT8* At, UINTN Length, UINT8 Value) {
  const UINT64 Word = 0x0101010101010101ULL * Value;
  UINTN I = 0;
  for (; I + sizeof Word <= Length; I += sizeof Word) POOL_COPY(At + I, &Word, sizeof Word);
  for (; I < Length; ++I) At[I] = Value;
}
#else
void PutFill(UINT8* At, UINTN Length, UINT8 Value) {
  std::memset(At, Value, Length);
}
#endif

}  // namespace

struct Pool::Block {
  UINT64 Number;
  UINTN Size;
  EFI_MEMORY_TYPE Type;
  EFI_HANDLE Image;
  UINT64 At;  // virtual time of the allocation
  bool Pages;
  bool Mapped;  // Raw comes from mmap (pages placed below a maximum)
  UINT8 Class;  // size class of a recycled slot, or kOwnMemory
  UINT8* Raw;   // what the host allocated (or the slot)
  UINTN RawSize;
  UINT8* User;  // what firmware code got
  Block* Prev;  // live list, oldest first
  Block* Next;
};

namespace {

constexpr UINT8 kOwnMemory = 0xFF;

// The size class whose slots hold RawSize bytes, or kOwnMemory.
UINT8 ClassFor(UINTN RawSize) {
  if (RawSize > Pool::kRecycledMax) return kOwnMemory;
  if (RawSize <= Pool::kRecycledMin) return 0;
  // The bit length of RawSize - 1 is the exponent of the class's slot size.
  static_assert(Pool::kRecycledMin == 64, "class 0 holds 2^6 bytes");
  return UINT8(64 - __builtin_clzll(UINT64(RawSize - 1)) - 6);
}

// The index slot where the search for Address starts (Mask + 1 slots).
UINTN HomeSlot(UINTN Address, UINTN Mask) {
  return UINTN((UINT64(Address >> 4) * 0x9E3779B97F4A7C15ULL) >> 32) & Mask;
}

}  // namespace

Pool::Pool(VirtualClock& Clock) : Clock_(Clock), Index_(256, IndexSlot{0, nullptr}) {}

Pool::~Pool() {
  while (Oldest_ != nullptr) {
    Block* B = Oldest_;
    Unlink(B);
    Release(B);
  }
  for (Block* B : Quarantine_) Release(B);
  for (Block* B : Spare_) delete B;
  for (UINT8* Slab : Slabs_) {
    ASAN_UNPOISON_MEMORY_REGION(Slab, kSlabBytes);
    std::free(Slab);
  }
}

// The oldest free slot of a size class (poisoned); a new slab when none is
// left. nullptr when the host has no memory.
UINT8* Pool::TakeSlot(UINTN Class) {
  FreeSlots& List = Free_[Class];
  if (List.Count == 0) {
    auto* Slab = static_cast<UINT8*>(std::aligned_alloc(16, kSlabBytes));
    if (Slab == nullptr) return nullptr;
    Slabs_.push_back(Slab);
    ASAN_POISON_MEMORY_REGION(Slab, kSlabBytes);
    const UINTN SlotBytes = kRecycledMin << Class;
    for (UINTN Offset = 0; Offset + SlotBytes <= kSlabBytes; Offset += SlotBytes) {
      GiveSlot(Class, Slab + Offset);
    }
  }
  UINT8* Slot = List.Ring[List.Head];
  List.Head = (List.Head + 1) & (List.Ring.size() - 1);
  --List.Count;
  return Slot;
}

// Puts a released slot at the back of its class's free list. The ring
// holds a power of two of entries, so positions wrap with a mask.
void Pool::GiveSlot(UINTN Class, UINT8* Slot) {
  FreeSlots& List = Free_[Class];
  if (List.Count == List.Ring.size()) {
    // A ring twice the size, oldest first from index 0.
    std::vector<UINT8*> Larger(std::max<UINTN>(64, 2 * List.Ring.size()));
    for (UINTN I = 0; I < List.Count; ++I) {
      Larger[I] = List.Ring[(List.Head + I) & (List.Ring.size() - 1)];
    }
    List.Ring.swap(Larger);
    List.Head = 0;
  }
  List.Ring[(List.Head + List.Count) & (List.Ring.size() - 1)] = Slot;
  ++List.Count;
}

// Under AddressSanitizer: poisons a recycled slot, all but the block itself
// while it is live. Nothing for blocks in their own host memory.
void Pool::Fence(const Block* B, bool Live) const {
  if (B->Class == kOwnMemory) return;
  ASAN_POISON_MEMORY_REGION(B->Raw, B->RawSize);
  if (Live) ASAN_UNPOISON_MEMORY_REGION(B->User, B->Size);
}

// Opens a recycled slot to the pool's own reads and writes (headers,
// guards, fills); Fence closes it again.
void Pool::Expose(const Block* B) const {
  if (B->Class == kOwnMemory) return;
  ASAN_UNPOISON_MEMORY_REGION(B->Raw, B->RawSize);
}

template <typename Fn>
void Pool::ForEachLive(Fn&& Visit) const {
  for (const Block* B = Oldest_; B != nullptr; B = B->Next) Visit(B);
}

Pool::Block* Pool::FindLive(UINTN Address) const {
  const UINTN Mask = Index_.size() - 1;
  for (UINTN I = HomeSlot(Address, Mask);; I = (I + 1) & Mask) {
    const IndexSlot& Slot = Index_[I];
    if (Slot.B == nullptr) return nullptr;
    if (Slot.Address == Address) return Slot.B;
  }
}

// Doubles the index when it is half full, so probe runs stay short.
void Pool::GrowIndex() {
  std::vector<IndexSlot> Old(Index_.size() * 2, IndexSlot{0, nullptr});
  Old.swap(Index_);
  const UINTN Mask = Index_.size() - 1;
  for (const IndexSlot& Slot : Old) {
    if (Slot.B == nullptr) continue;
    UINTN I = HomeSlot(Slot.Address, Mask);
    while (Index_[I].B != nullptr) I = (I + 1) & Mask;
    Index_[I] = Slot;
  }
}

// Adds a new block to the live list (as the newest) and to the index.
void Pool::Link(Block* B) {
  if (2 * (LiveCount_ + 1) > Index_.size()) GrowIndex();
  const UINTN Mask = Index_.size() - 1;
  UINTN I = HomeSlot(uintptr_t(B->User), Mask);
  while (Index_[I].B != nullptr) I = (I + 1) & Mask;
  Index_[I] = IndexSlot{uintptr_t(B->User), B};
  B->Prev = Newest_;
  B->Next = nullptr;
  (Newest_ != nullptr ? Newest_->Next : Oldest_) = B;
  Newest_ = B;
  ++LiveCount_;
}

// Takes a live block out of the list and the index. The slots after its
// own move back where their searches would otherwise stop early.
void Pool::Unlink(Block* B) {
  const UINTN Mask = Index_.size() - 1;
  UINTN Hole = HomeSlot(uintptr_t(B->User), Mask);
  while (Index_[Hole].B != B) Hole = (Hole + 1) & Mask;
  Index_[Hole] = IndexSlot{0, nullptr};
  for (UINTN I = (Hole + 1) & Mask; Index_[I].B != nullptr; I = (I + 1) & Mask) {
    const UINTN Home = HomeSlot(Index_[I].Address, Mask);
    // Index_[I] may fill the hole unless its home lies cyclically in (Hole, I].
    const bool HomeAfterHole = Hole <= I ? (Home > Hole && Home <= I) : (Home > Hole || Home <= I);
    if (HomeAfterHole) continue;
    Index_[Hole] = Index_[I];
    Index_[I] = IndexSlot{0, nullptr};
    Hole = I;
  }
  (B->Prev != nullptr ? B->Prev->Next : Oldest_) = B->Next;
  (B->Next != nullptr ? B->Next->Prev : Newest_) = B->Prev;
  B->Prev = B->Next = nullptr;
  --LiveCount_;
}

bool Pool::ValidType(EFI_MEMORY_TYPE Type) {
  UINT32 Value = UINT32(Type);
  // OEM (0x70000000...) and OS (0x80000000...) types are the caller's to use.
  if (Value >= 0x70000000) return true;
  if (Value >= EfiMaxMemoryType) return false;
  return Type != EfiConventionalMemory && Type != EfiPersistentMemory &&
         Type != EfiUnacceptedMemoryType;
}

const char* Pool::TypeName(EFI_MEMORY_TYPE Type) {
  static const char* const kNames[] = {"EfiReservedMemoryType",
                                       "EfiLoaderCode",
                                       "EfiLoaderData",
                                       "EfiBootServicesCode",
                                       "EfiBootServicesData",
                                       "EfiRuntimeServicesCode",
                                       "EfiRuntimeServicesData",
                                       "EfiConventionalMemory",
                                       "EfiUnusableMemory",
                                       "EfiACPIReclaimMemory",
                                       "EfiACPIMemoryNVS",
                                       "EfiMemoryMappedIO",
                                       "EfiMemoryMappedIOPortSpace",
                                       "EfiPalCode",
                                       "EfiPersistentMemory",
                                       "EfiUnacceptedMemoryType"};
  if (UINT32(Type) < sizeof kNames / sizeof kNames[0]) return kNames[Type];
  if (UINT32(Type) >= 0x80000000) return "OS memory type";
  if (UINT32(Type) >= 0x70000000) return "OEM memory type";
  return "invalid memory type";
}

void Pool::FailAt(UINT64 N) {
  FailAt_ = N == 0 ? 0 : Requests_ + N;
}

void Pool::FailFrom(UINT64 N) {
  FailFrom_ = N == 0 ? 0 : Requests_ + N;
}

// Counts a request with valid parameters and applies the fault switches and
// the size bound. EFI_OUT_OF_RESOURCES when the request must fail.
EFI_STATUS Pool::Admit(UINTN Size) {
  ++Requests_;
  if (FailAt_ != 0 && Requests_ == FailAt_) {
    FailAt_ = 0;
    return EFI_OUT_OF_RESOURCES;
  }
  if (FailFrom_ != 0 && Requests_ >= FailFrom_) return EFI_OUT_OF_RESOURCES;
  if (Size > kMaxBlockSize) return EFI_OUT_OF_RESOURCES;
  return EFI_SUCCESS;
}

template <typename Fn>
void Pool::ForEachFilled(UINTN Size, Fn&& Visit) const {
  if (FillChecks_ == FillChecks::Full || Size <= kSampledWhole) {
    Visit(UINTN(0), Size);
    return;
  }
  Visit(UINTN(0), kSampleBytes);
  for (UINTN Offset = kSampleStride; Offset < Size - 2 * kSampleBytes; Offset += kSampleStride) {
    Visit(Offset, kSampleBytes);
  }
  Visit(Size - kSampleBytes, kSampleBytes);
}

Pool::Block* Pool::NewBlock(EFI_MEMORY_TYPE Type, UINTN Size, bool Pages, UINTN Alignment,
                            UINT64 MaxAddress) {
  Block* B;
  if (Spare_.empty()) {
    B = new Block{};
  } else {
    // Every member is set below (field by field: a whole-record clear
    // would be a checked memset per block).
    B = Spare_.back();
    Spare_.pop_back();
  }
  B->Mapped = false;
  B->Raw = nullptr;
  B->RawSize = 0;
  B->User = nullptr;
  B->Prev = B->Next = nullptr;
  B->Number = Requests_;
  B->Size = Size;
  B->Type = Type;
  B->Image = ImageQuery_ ? ImageQuery_() : nullptr;
  B->At = Clock_.Now();
  B->Pages = Pages;
  B->Class = kOwnMemory;
  if (Pages) {
    // The guard sits in one more page after the block.
    B->RawSize = Size + kPageSize;
    B->Raw = static_cast<UINT8*>(std::aligned_alloc(Alignment, B->RawSize));
    if (B->Raw != nullptr && UINT64(uintptr_t(B->Raw)) + Size - 1 > MaxAddress) {
      std::free(B->Raw);
      // Below 2 GiB is what the host can promise.
      void* Low = mmap(nullptr, B->RawSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
      B->Raw = nullptr;
      if (Low != MAP_FAILED) {
        if (UINT64(uintptr_t(Low)) + Size - 1 <= MaxAddress) {
          B->Raw = static_cast<UINT8*>(Low);
          B->Mapped = true;
        } else {
          munmap(Low, B->RawSize);
        }
      }
    }
    if (B->Raw == nullptr) {
      Spare_.push_back(B);
      return nullptr;
    }
    B->User = B->Raw;
  } else {
    B->RawSize = sizeof(PoolHeader) + Size + kGuardSize;
    const UINT8 Class = ClassFor(B->RawSize);
    if (HostMemory_ == HostMemory::Recycled && Class != kOwnMemory) {
      // The slot stays poisoned but for the block itself, opened before
      // its fill; the header and guard are written past the poison.
      B->Raw = TakeSlot(Class);
      if (B->Raw != nullptr) {
        B->Class = Class;
        B->RawSize = kRecycledMin << Class;
        ASAN_UNPOISON_MEMORY_REGION(B->Raw + sizeof(PoolHeader), Size);
      }
    } else {
      B->Raw = static_cast<UINT8*>(std::malloc(B->RawSize));
    }
    if (B->Raw == nullptr) {
      Spare_.push_back(B);
      return nullptr;
    }
    B->User = B->Raw + sizeof(PoolHeader);
    PutHeader(B->Raw, PoolHeader{kLiveSignature, UINT32(Type), Size, B->Number, kHeaderGuard});
  }
  ForEachFilled(Size,
                [&](UINTN Offset, UINTN Length) { PutFill(B->User + Offset, Length, kFreshByte); });
  PutGuard(B->User + Size);
  Link(B);
  LiveBytes_ += Size;
  ++MapKey_;
  return B;
}

EFI_STATUS Pool::Allocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
  if (Buffer == nullptr || !ValidType(Type)) return EFI_INVALID_PARAMETER;
  *Buffer = nullptr;
  EFI_STATUS Status = Admit(Size);
  if (EFI_ERROR(Status)) return Status;
  Block* B = NewBlock(Type, Size, false, 16, ~UINT64(0));
  if (B == nullptr) return EFI_OUT_OF_RESOURCES;
  *Buffer = B->User;
  return EFI_SUCCESS;
}

EFI_STATUS Pool::AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                               EFI_PHYSICAL_ADDRESS* Memory) {
  if (Memory == nullptr || UINT32(Type) >= MaxAllocateType || !ValidType(MemoryType)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 MaxAddress = ~UINT64(0);
  if (Type == AllocateMaxAddress) {
    MaxAddress = *Memory;
  } else if (Type == AllocateAddress) {
    if ((*Memory & (kPageSize - 1)) != 0) return EFI_INVALID_PARAMETER;
    // The host cannot promise a chosen address.
    return EFI_NOT_FOUND;
  }
  if (Pages == 0) return EFI_INVALID_PARAMETER;
  UINTN Size;
  if (__builtin_mul_overflow(Pages, kPageSize, &Size)) Size = ~UINTN(0);  // too large
  EFI_STATUS Status = Admit(Size);
  if (EFI_ERROR(Status)) return Status;
  Block* B = NewBlock(MemoryType, Size, true, kPageSize, MaxAddress);
  if (B == nullptr) return Type == AllocateMaxAddress ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES;
  *Memory = uintptr_t(B->User);
  return EFI_SUCCESS;
}

std::string Pool::Name(const Block* B) const {
  return std::string(B->Pages ? "page block #" : "pool block #") + std::to_string(B->Number) +
         " (" + std::to_string(B->Size) + " bytes of " + TypeName(B->Type) + ")";
}

void Pool::AddFinding(std::string Line) {
  Findings_.push_back(std::move(Line));
}

std::vector<std::string> Pool::TakeFindings() {
  std::vector<std::string> Out;
  Out.swap(Findings_);
  return Out;
}

bool Pool::CheckGuard(const Block* B, bool Live) {
  Expose(B);
  bool Intact = GuardIntact(B, Live);
  Fence(B, Live);
  return Intact;
}

bool Pool::GuardIntact(const Block* B, bool Live) {
  // Two words first (the guard may sit at any byte offset); the first
  // damaged byte is looked for only when they differ.
  static_assert(kGuardSize == 2 * sizeof(UINT64), "the guard is two words");
  UINT64 Words[2];
  GetGuard(B->User + B->Size, Words);
  if (Words[0] != kGuardWord || Words[1] != kGuardWord) {
    UINT8 Guard[kGuardSize];
    std::memcpy(Guard, Words, kGuardSize);
    for (UINTN I = 0; I < kGuardSize; ++I) {
      if (Guard[I] != kGuardByte) {
        AddFinding(Name(B) + ": written past its end (guard byte " + std::to_string(I) + " is " +
                   Hex(Guard[I]) + ")");
        return false;
      }
    }
  }
  if (!B->Pages) {
    const PoolHeader Header = GetHeader(B->Raw);
    UINT32 Expected = Live ? kLiveSignature : kFreedSignature;
    if (Header.Signature != Expected || Header.Size != B->Size || Header.Number != B->Number ||
        Header.Guard != kHeaderGuard) {
      AddFinding(Name(B) + ": header in front of the block overwritten");
      return false;
    }
  }
  return true;
}

bool Pool::CheckFreedFill(const Block* B) {
  Expose(B);
  bool Intact = true;
  ForEachFilled(B->Size, [&](UINTN Offset, UINTN Length) {
    if (!Intact) return;
    UINTN At = FirstDifferent(B->User + Offset, Length, kFreedByte);
    if (At != Length) {
      AddFinding(Name(B) + ": written after it was freed (offset " + std::to_string(Offset + At) +
                 ")");
      Intact = false;
    }
  });
  Fence(B, false);
  return Intact;
}

// Frees the host memory of a block that left quarantine (or the machine).
void Pool::Release(Block* B) {
  if (B->Class != kOwnMemory) {
    // All of the slot but the block is poisoned already (a quarantined
    // block's whole slot is).
    ASAN_POISON_MEMORY_REGION(B->User, B->Size);
    GiveSlot(B->Class, B->Raw);
  } else if (B->Mapped) {
    munmap(B->Raw, B->RawSize);
  } else {
    std::free(B->Raw);
  }
  Spare_.push_back(B);
}

// Moves a freed block into quarantine, releasing the oldest ones beyond the
// bounds after checking they stayed untouched.
void Pool::Retire(Block* B) {
  const bool Quarantined = QuarantineMaxBlocks_ != 0 && QuarantineMaxBytes_ != 0;
  if (Quarantined) {
    CheckGuard(B, true);
  } else {
    // Header and guard are read past the poison; the block is poisoned as
    // its slot is released just below.
    GuardIntact(B, true);
  }
  Unlink(B);
  LiveBytes_ -= B->Size;
  ++MapKey_;
  if (!Quarantined) {
    // No quarantine: the guard was checked, nothing can be written to the
    // block before it goes.
    Release(B);
    return;
  }
  // Damage already reported is repaired, so quarantine checks see only new.
  Expose(B);
  ForEachFilled(B->Size, [&](UINTN Offset, UINTN Length) {
    std::memset(B->User + Offset, kFreedByte, Length);
  });
  std::memset(B->User + B->Size, kGuardByte, kGuardSize);
  if (!B->Pages) {
    PoolHeader Header{kFreedSignature, UINT32(B->Type), B->Size, B->Number, kHeaderGuard};
    std::memcpy(B->Raw, &Header, sizeof Header);
  }
  Fence(B, false);
  Quarantine_.push_back(B);
  QuarantineBytes_ += B->Size;
  TrimQuarantine();
}

// Releases the oldest freed blocks beyond the quarantine's bounds, checking
// first that nothing wrote to them after they were freed.
void Pool::TrimQuarantine() {
  while (!Quarantine_.empty() &&
         (Quarantine_.size() > QuarantineMaxBlocks_ || QuarantineBytes_ > QuarantineMaxBytes_)) {
    Block* Old = Quarantine_.front();
    Quarantine_.pop_front();
    QuarantineBytes_ -= Old->Size;
    if (CheckGuard(Old, false)) CheckFreedFill(Old);
    Release(Old);
  }
}

void Pool::SetQuarantine(UINTN Blocks, UINTN Bytes) {
  QuarantineMaxBlocks_ = Blocks;
  QuarantineMaxBytes_ = Bytes;
  // Applies the new bounds at once.
  TrimQuarantine();
}

void Pool::FlushQuarantine() {
  UINTN Blocks = QuarantineMaxBlocks_;
  UINTN Bytes = QuarantineMaxBytes_;
  SetQuarantine(0, 0);
  QuarantineMaxBlocks_ = Blocks;
  QuarantineMaxBytes_ = Bytes;
}

UINTN Pool::CheckAll() {
  UINTN Before = Findings_.size();
  ForEachLive([&](const Block* B) { CheckGuard(B, true); });
  for (Block* B : Quarantine_) {
    if (CheckGuard(B, false)) CheckFreedFill(B);
  }
  return Findings_.size() - Before;
}

EFI_STATUS Pool::Free(VOID* Buffer) {
  if (Buffer == nullptr) {
    AddFinding("FreePool(NULL)");
    return EFI_INVALID_PARAMETER;
  }
  UINTN Address = uintptr_t(Buffer);
  if (Block* B = FindLive(Address)) {
    if (B->Pages) {
      AddFinding("FreePool of " + Name(B) + ", which came from AllocatePages");
      return EFI_INVALID_PARAMETER;
    }
    Retire(B);
    return EFI_SUCCESS;
  }
  for (const Block* B : Quarantine_) {
    if (uintptr_t(B->User) == Address) {
      AddFinding("FreePool of " + Name(B) + ", already freed");
      return EFI_INVALID_PARAMETER;
    }
  }
  // Blocks do not overlap: at most one holds Address.
  const Block* Inside = nullptr;
  ForEachLive([&](const Block* B) {
    if (Address > uintptr_t(B->User) && Address < uintptr_t(B->User) + B->Size) Inside = B;
  });
  if (Inside != nullptr) {
    AddFinding("FreePool of a pointer " + std::to_string(Address - uintptr_t(Inside->User)) +
               " bytes inside " + Name(Inside));
    return EFI_INVALID_PARAMETER;
  }
  AddFinding("FreePool of " + Hex(Address) + ", which the pool never handed out");
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS Pool::FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  Block* B = FindLive(UINTN(Memory));
  if (B == nullptr || !B->Pages) {
    bool Freed = std::any_of(Quarantine_.begin(), Quarantine_.end(),
                             [&](const Block* B) { return uintptr_t(B->User) == Memory; });
    AddFinding("FreePages of " + Hex(Memory) +
               (Freed ? ", already freed" : ", which AllocatePages never returned"));
    return (Memory & (kPageSize - 1)) != 0 ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
  }
  if (Pages != B->Size / kPageSize) {
    AddFinding("FreePages of " + Name(B) + " with " + std::to_string(Pages) + " pages");
    return EFI_INVALID_PARAMETER;
  }
  Retire(B);
  return EFI_SUCCESS;
}

EFI_STATUS Pool::GetMemoryMap(UINTN* MemoryMapSize, EFI_MEMORY_DESCRIPTOR* MemoryMap, UINTN* MapKey,
                              UINTN* DescriptorSize, UINT32* DescriptorVersion) {
  if (MemoryMapSize == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_MEMORY_DESCRIPTOR> Map = {
      {EfiConventionalMemory, 0x0, 0, 0xA0, kCacheable},
      {EfiReservedMemoryType, 0xA0000, 0, 0x60, EFI_MEMORY_UC},
      {EfiConventionalMemory, 0x100000, 0, 0x3F00, kCacheable},
      {EfiBootServicesCode, 0x4000000, 0, 0x400, kCacheable},
      {EfiBootServicesData, 0x4400000, 0, 0x800, kCacheable},
      {EfiRuntimeServicesCode, 0x7E00000, 0, 0x80, kCacheable | EFI_MEMORY_RUNTIME},
      {EfiRuntimeServicesData, 0x7E80000, 0, 0x80, kCacheable | EFI_MEMORY_RUNTIME},
      {EfiACPIReclaimMemory, 0x7F00000, 0, 0x40, kCacheable},
      {EfiACPIMemoryNVS, 0x7F40000, 0, 0xC0, kCacheable},
      {EfiMemoryMappedIO, 0xFFC00000, 0, 0x400, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME},
  };
  ForEachLive([&](const Block* B) {
    if (B->Pages) {
      Map.push_back({UINT32(B->Type), uintptr_t(B->User), 0, B->Size / kPageSize, kCacheable});
    }
  });
  std::stable_sort(Map.begin(), Map.end(),
                   [](const auto& A, const auto& B) { return A.PhysicalStart < B.PhysicalStart; });
  UINTN Needed = Map.size() * kDescriptorSize;
  if (DescriptorSize != nullptr) *DescriptorSize = kDescriptorSize;
  if (DescriptorVersion != nullptr) *DescriptorVersion = 1;
  if (*MemoryMapSize < Needed) {
    *MemoryMapSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (MemoryMap == nullptr) return EFI_INVALID_PARAMETER;
  auto* Out = reinterpret_cast<UINT8*>(MemoryMap);
  std::memset(Out, 0, Needed);
  for (UINTN I = 0; I < Map.size(); ++I) {
    std::memcpy(Out + I * kDescriptorSize, &Map[I], sizeof(EFI_MEMORY_DESCRIPTOR));
  }
  *MemoryMapSize = Needed;
  if (MapKey != nullptr) *MapKey = MapKey_;
  return EFI_SUCCESS;
}

bool Pool::IsLiveBlock(const VOID* Address) const {
  const Block* B = FindLive(uintptr_t(Address));
  return B != nullptr && !B->Pages;
}

bool Pool::HoldsBlocksOf(EFI_HANDLE Image) const {
  bool Holds = false;
  ForEachLive([&](const Block* B) { Holds = Holds || B->Image == Image; });
  return Holds;
}

std::vector<Pool::BlockInfo> Pool::LiveBlocks() const {
  std::vector<BlockInfo> Out;
  ForEachLive([&](const Block* B) {
    Out.push_back({B->Size, B->Number, B->Type, B->Image, B->User, B->Pages});
  });
  return Out;
}

std::vector<std::string> Pool::DescribeLive(
    const std::function<std::string(EFI_HANDLE)>& NameOf) const {
  std::vector<const Block*> Blocks;
  ForEachLive([&](const Block* B) { Blocks.push_back(B); });
  std::vector<std::string> Out;
  for (const Block* B : Blocks) {
    std::string Owner = "the machine";
    if (B->Image != nullptr)
      Owner = NameOf ? NameOf(B->Image) : "image " + Hex(uintptr_t(B->Image));
    Out.push_back(Name(B) + " allocated by " + Owner + " at " + Milliseconds(B->At) + ": " +
                  Preview(B->User, B->Size));
  }
  return Out;
}

// --- The boot services -------------------------------------------------------

namespace {

// Raises the TPL to TPL_NOTIFY around a memory service, as firmware takes its
// memory lock; the restore runs notifications pending above the caller's TPL.
class MemoryLock {
 public:
  MemoryLock() : Events_(Machine::Current().Events()) {
    // Above TPL_NOTIFY firmware would stop on its lock assertion; the pool
    // serves the call and the thunk records the misuse.
    if (Events_.CurrentTpl() <= TPL_NOTIFY) {
      Old_ = Events_.RaiseTpl(TPL_NOTIFY);
      Raised_ = true;
    }
  }
  ~MemoryLock() {
    if (Raised_) Events_.RestoreTpl(Old_);
  }
  bool Raised() const { return Raised_; }
  EFI_TPL Tpl() const { return Events_.CurrentTpl(); }

 private:
  EventSystem& Events_;
  EFI_TPL Old_ = TPL_APPLICATION;
  bool Raised_ = false;
};

}  // namespace

Pool& Pool::Current() {
  return Machine::Current().Pool();
}

EFI_STATUS Pool::LockedAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
  MemoryLock Lock;
  if (!Lock.Raised()) {
    AddFinding(std::string("AllocatePool at ") + EventSystem::TplName(Lock.Tpl()));
  }
  return Allocate(Type, Size, Buffer);
}

EFI_STATUS Pool::LockedFreePool(VOID* Buffer) {
  MemoryLock Lock;
  if (!Lock.Raised()) {
    AddFinding(std::string("FreePool at ") + EventSystem::TplName(Lock.Tpl()));
  }
  return Free(Buffer);
}

EFI_STATUS Pool::LockedAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                     UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory) {
  MemoryLock Lock;
  if (!Lock.Raised()) {
    AddFinding(std::string("AllocatePages at ") + EventSystem::TplName(Lock.Tpl()));
  }
  return AllocatePages(Type, MemoryType, Pages, Memory);
}

EFI_STATUS Pool::LockedFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  MemoryLock Lock;
  if (!Lock.Raised()) {
    AddFinding(std::string("FreePages at ") + EventSystem::TplName(Lock.Tpl()));
  }
  return FreePages(Memory, Pages);
}

EFI_STATUS Pool::LockedGetMemoryMap(UINTN* MemoryMapSize, EFI_MEMORY_DESCRIPTOR* MemoryMap,
                                    UINTN* MapKey, UINTN* DescriptorSize,
                                    UINT32* DescriptorVersion) {
  MemoryLock Lock;
  return GetMemoryMap(MemoryMapSize, MemoryMap, MapKey, DescriptorSize, DescriptorVersion);
}

VOID Pool::CopyMem(VOID* Destination, const VOID* Source, UINTN Length) {
  if (Length != 0) std::memmove(Destination, Source, Length);
}

VOID Pool::SetMem(VOID* Buffer, UINTN Size, UINT8 Value) {
  if (Size != 0) std::memset(Buffer, Value, Size);
}

void Pool::InstallServices(EFI_SYSTEM_TABLE& St, EFI_BOOT_SERVICES& Bs, EFI_RUNTIME_SERVICES& Rt) {
  (void)St;
  (void)Rt;
  Bs.AllocatePool = Forward<&Pool::LockedAllocatePool>;
  Bs.FreePool = Forward<&Pool::LockedFreePool>;
  Bs.AllocatePages = Forward<&Pool::LockedAllocatePages>;
  Bs.FreePages = Forward<&Pool::LockedFreePages>;
  Bs.GetMemoryMap = Forward<&Pool::LockedGetMemoryMap>;
  Bs.CopyMem = Forward<&Pool::CopyMem>;
  Bs.SetMem = Forward<&Pool::SetMem>;
}

}  // namespace sim
