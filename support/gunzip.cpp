// GunzipBuffer over libdeflate's one-shot gzip decompressor. libdeflate needs
// the whole output buffer up front, so the size is guessed, and the
// decompression starts over in a larger buffer when the guess was short.
#include "support/gunzip.h"

#include <libdeflate.h>

#include "support/memory.h"
#include "support/pool.h"

namespace {

// The smallest input that can hold a gzip member: the 10-byte header and the
// 8-byte trailer (CRC-32, then the length modulo 2^32).
constexpr UINTN kGzipMinSize = 18;
// Deflate writes at most 258 bytes for 2 bits of input, so no member gives
// more than this many bytes of output per byte of input.
constexpr UINTN kDeflateMaxRatio = 1032;
// The first buffer when the length field cannot be believed.
constexpr UINTN kFirstGuess = UINTN(64) << 10;

// libdeflate's allocator, routed to the pool.
void* DeflateAllocate(size_t Size) {
  return AllocatePool(Size);
}
void DeflateFree(void* Buffer) {
  FreePool(Buffer);
}

// Owns a decompressor; frees it when it leaves scope.
class Decompressor {
 public:
  // The pool's allocator is installed on every use: it is a global setting
  // of libdeflate, allowed only while no decompressor exists, which holds
  // since each call frees its own before returning.
  Decompressor() {
    libdeflate_set_memory_allocator(DeflateAllocate, DeflateFree);
    Handle_ = libdeflate_alloc_decompressor();
  }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  ~Decompressor() { libdeflate_free_decompressor(Handle_); }
  libdeflate_decompressor* Get() const { return Handle_; }

 private:
  libdeflate_decompressor* Handle_ = nullptr;
};

enum class Inflated { Done, NeedsRoom, Corrupt };

// Decompresses every member of In into Out (Capacity bytes); *Produced is
// the total on Done.
Inflated InflateMembers(libdeflate_decompressor* Handle, const UINT8* In, UINTN InSize, UINT8* Out,
                        UINTN Capacity, UINTN* Produced) {
  UINTN Offset = 0;
  UINTN Total = 0;
  do {
    size_t Used = 0;
    size_t Made = 0;
    libdeflate_result Result = libdeflate_gzip_decompress_ex(
        Handle, In + Offset, InSize - Offset, Out + Total, Capacity - Total, &Used, &Made);
    if (Result == LIBDEFLATE_INSUFFICIENT_SPACE) return Inflated::NeedsRoom;
    if (Result != LIBDEFLATE_SUCCESS) return Inflated::Corrupt;
    Offset += Used;
    Total += Made;
  } while (Offset < InSize);
  *Produced = Total;
  return Inflated::Done;
}

// The first output size to try: the last member's length field when it is
// within MaxOutput and what deflate can make of the input (it is exact for
// the usual single member), else a small start to grow from (the field is
// garbage in truncated data, and answering a bomb needs no big buffer first).
UINTN FirstCapacity(const UINT8* In, UINTN InSize, UINTN MaxOutput) {
  const UINT8* Field = In + InSize - 4;
  const UINTN Claimed =
      UINTN(Field[0]) | UINTN(Field[1]) << 8 | UINTN(Field[2]) << 16 | UINTN(Field[3]) << 24;
  UINTN Possible;
  if (!CheckedMul(InSize, kDeflateMaxRatio, &Possible)) Possible = ~UINTN(0);
  if (Claimed <= MaxOutput && Claimed <= Possible) return Claimed;
  UINTN Guess = kFirstGuess < Possible ? kFirstGuess : Possible;
  return Guess < MaxOutput ? Guess : MaxOutput;
}

}  // namespace

EFI_STATUS GunzipBuffer(const VOID* Compressed, UINTN CompressedSize, UINTN MaxOutput,
                        VOID** Output, UINTN* OutputSize) {
  if (Output != nullptr) *Output = nullptr;
  if (OutputSize != nullptr) *OutputSize = 0;
  if (Compressed == nullptr || Output == nullptr || OutputSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (CompressedSize < kGzipMinSize) return EFI_COMPROMISED_DATA;
  const auto* In = static_cast<const UINT8*>(Compressed);

  Decompressor Inflater;
  if (Inflater.Get() == nullptr) return EFI_OUT_OF_RESOURCES;

  UINTN Capacity = FirstCapacity(In, CompressedSize, MaxOutput);
  for (;;) {
    // One byte more than the output for the terminator.
    UINTN BlockSize;
    if (!CheckedAdd(Capacity, 1, &BlockSize)) return EFI_OUT_OF_RESOURCES;
    PoolPtr<UINT8> Block(static_cast<UINT8*>(AllocatePool(BlockSize)));
    if (!Block) return EFI_OUT_OF_RESOURCES;

    UINTN Produced = 0;
    switch (InflateMembers(Inflater.Get(), In, CompressedSize, Block.Get(), Capacity, &Produced)) {
      case Inflated::Done:
        Block[Produced] = 0;
        *OutputSize = Produced;
        *Output = Block.Release();
        return EFI_SUCCESS;
      case Inflated::Corrupt:
        return EFI_COMPROMISED_DATA;
      case Inflated::NeedsRoom:
        break;
    }
    if (Capacity >= MaxOutput) return EFI_BAD_BUFFER_SIZE;
    // Start over in a buffer twice as large (the short one is freed first,
    // so no more than one output buffer is ever held).
    Capacity = Capacity < kFirstGuess ? kFirstGuess : Capacity;
    Capacity = Capacity <= MaxOutput / 2 ? Capacity * 2 : MaxOutput;
  }
}
