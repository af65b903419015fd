// GunzipBuffer on a simulated machine: round trips against zlib's gzip
// writer, concatenated members, the output cap, corrupt and hostile input,
// bombs, and running out of pool at every allocation.
#include "support/gunzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sim/testing/machine_test.h"
#include "support/pool.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr UINTN kCap = UINTN(16) << 20;  // what the controller access library passes

// Header fields zlib's gzip writer can set.
struct HeaderFields {
  std::string Name;
  std::string Comment;
  std::string Extra;
  bool HeaderCrc = false;
};

// Data as one gzip member, written by zlib.
Bytes Gzip(const std::string& Data, int Level = Z_DEFAULT_COMPRESSION,
           const HeaderFields* Fields = nullptr) {
  // Builds one gzip member in a single deflate call and checks that the call finishes the stream.
  z_stream Stream{};
  // Window bits 15 + 16 make zlib write a gzip wrapper instead of a zlib one.
  EXPECT_EQ(deflateInit2(&Stream, Level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  gz_header Header{};
  // Local copies keep the buffers the header points at alive until deflate has written them.
  std::string Name, Comment, Extra;
  if (Fields != nullptr) {
    Name = Fields->Name;
    Comment = Fields->Comment;
    Extra = Fields->Extra;
    // Empty fields become Z_NULL, so zlib leaves them out of the header.
    Header.name = Name.empty() ? Z_NULL : reinterpret_cast<Bytef*>(Name.data());
    Header.comment = Comment.empty() ? Z_NULL : reinterpret_cast<Bytef*>(Comment.data());
    Header.extra = Extra.empty() ? Z_NULL : reinterpret_cast<Bytef*>(Extra.data());
    Header.extra_len = uInt(Extra.size());
    Header.hcrc = Fields->HeaderCrc ? 1 : 0;
    EXPECT_EQ(deflateSetHeader(&Stream, &Header), Z_OK);
  }
  // The 1024 bytes of slack beyond deflateBound let one Z_FINISH call reach Z_STREAM_END.
  Bytes Out(deflateBound(&Stream, uLong(Data.size())) + 1024);
  Stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
  Stream.avail_in = uInt(Data.size());
  Stream.next_out = Out.data();
  Stream.avail_out = uInt(Out.size());
  EXPECT_EQ(deflate(&Stream, Z_FINISH), Z_STREAM_END);
  Out.resize(Stream.total_out);
  deflateEnd(&Stream);
  return Out;
}

Bytes Join(std::initializer_list<Bytes> Parts) {
  Bytes All;
  for (const Bytes& Part : Parts) All.insert(All.end(), Part.begin(), Part.end());
  return All;
}

std::string Noise(size_t Size, uint32_t Seed) {
  // Seeded, so each run sees the same bytes; each draw's low byte becomes one character.
  std::mt19937 Random(Seed);
  std::string Text(Size, '\0');
  for (char& C : Text) C = char(Random());
  return Text;
}

std::string Xml(size_t Records) {
  std::string Text = "<?xml version=\"1.0\"?>\n<RVMInventory>\n";
  for (size_t I = 0; I < Records; ++I) {
    Text += "  <Component id=\"" + std::to_string(I) + "\" name=\"Disk &amp; co\">" +
            std::to_string(I * 7919 % 104729) + "</Component>\n";
  }
  return Text + "</RVMInventory>\n";
}

// Overwrites the 4-byte little-endian value at Offset (negative: from the end).
Bytes WithLe32(Bytes Data, long Offset, uint32_t Value) {
  // In a gzip member, -4 addresses the trailer's length field and -8 its CRC-32.
  size_t At = Offset < 0 ? Data.size() + Offset : size_t(Offset);
  for (int I = 0; I < 4; ++I) Data[At + I] = uint8_t(Value >> (8 * I));
  return Data;
}

Bytes Flipped(Bytes Data, long Offset, uint8_t Mask = 0x01) {
  Data[Offset < 0 ? Data.size() + Offset : size_t(Offset)] ^= Mask;
  return Data;
}

Bytes Truncated(Bytes Data, size_t Size) {
  // Never grows the data; a size past the end leaves it whole.
  Data.resize(std::min(Size, Data.size()));
  return Data;
}

struct Result {
  EFI_STATUS Status;
  std::string Text;
  bool OutputNull;
};

class GunzipTest : public SimMachineTest {
 protected:
  // Runs GunzipBuffer, checks what every outcome promises (a live pool block
  // with a terminator on success; NULL and 0 on error), frees the output.
  Result Gunzip(const Bytes& Data, UINTN MaxOutput = kCap) {
    // Output and Size are preset to junk, so an error path must clear both.
    VOID* Output = reinterpret_cast<VOID*>(uintptr_t(0x1234));
    UINTN Size = 99;
    Result R;
    // Empty input still comes through a valid pointer (NULL has its own test).
    static const uint8_t kNothing = 0;
    const uint8_t* In = Data.empty() ? &kNothing : Data.data();
    R.Status = GunzipBuffer(In, Data.size(), MaxOutput, &Output, &Size);
    R.OutputNull = Output == nullptr;
    if (R.Status == EFI_SUCCESS) {
      EXPECT_NE(Output, nullptr);
      EXPECT_TRUE(Sim.Pool().IsLiveBlock(Output));
      EXPECT_LE(Size, MaxOutput);
      const auto* Text = static_cast<const char*>(Output);
      R.Text.assign(Text, Size);
      // Reads one byte past Size, so a successful output is one byte longer than its data.
      EXPECT_EQ(Text[Size], '\0') << "no terminator after the output";
      FreePool(Output);
    } else {
      EXPECT_EQ(Output, nullptr);
      EXPECT_EQ(Size, 0u);
    }
    // Every allocation, including those on error paths, must have been freed by now.
    EXPECT_EQ(Sim.Pool().LiveCount(), 0u);
    return R;
  }
};

TEST_F(GunzipTest, RoundTripsWhatZlibWrites) {
  // The length is given explicitly so the NUL inside the extra field is kept.
  const HeaderFields kAllFields{"output.xml", "journal answer", std::string("AB\x04\0xyzw", 8),
                                true};
  const HeaderFields kNameOnly{"output.xml", "", "", false};
  struct Case {
    const char* Name;
    std::string Data;
    int Level;
    const HeaderFields* Fields;
  };
  const Case kCases[] = {
      {"empty", "", Z_DEFAULT_COMPRESSION, nullptr},
      {"one byte", "x", Z_DEFAULT_COMPRESSION, nullptr},
      {"short text", "<RVMInventory/>", Z_BEST_COMPRESSION, nullptr},
      {"stored blocks", Xml(50), Z_NO_COMPRESSION, nullptr},
      {"inventory", Xml(20000), Z_DEFAULT_COMPRESSION, nullptr},
      {"fastest", Xml(20000), Z_BEST_SPEED, nullptr},
      {"embedded zero bytes", std::string("a\0b\0\0c", 6), Z_DEFAULT_COMPRESSION, nullptr},
      {"incompressible 1 MiB", Noise(1 << 20, 7), Z_DEFAULT_COMPRESSION, nullptr},
      {"repetitive 4 MiB", std::string(4 << 20, 'A'), Z_BEST_COMPRESSION, nullptr},
      {"name, comment, extra, header CRC", Xml(10), Z_DEFAULT_COMPRESSION, &kAllFields},
      {"file name", Xml(10), Z_DEFAULT_COMPRESSION, &kNameOnly},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    Result R = Gunzip(Gzip(C.Data, C.Level, C.Fields));
    ASSERT_EQ(R.Status, EFI_SUCCESS);
    EXPECT_EQ(R.Text.size(), C.Data.size());
    // EXPECT_TRUE on == means a failure does not print the multi-megabyte strings.
    EXPECT_TRUE(R.Text == C.Data);
  }
}

TEST_F(GunzipTest, JoinsConcatenatedMembers) {
  const std::string A = Xml(3000), B = "<Tail/>", C = Noise(70000, 3);
  struct Case {
    const char* Name;
    Bytes Data;
    std::string Expected;
  };
  const Case kCases[] = {
      {"two members", Join({Gzip(A), Gzip(B)}), A + B},
      // The last member's length field is far below the total: the output grows.
      {"large then tiny", Join({Gzip(C), Gzip(A), Gzip("z")}), C + A + "z"},
      {"empty members around", Join({Gzip(""), Gzip(B), Gzip("")}), B},
  };
  for (const Case& Each : kCases) {
    SCOPED_TRACE(Each.Name);
    Result R = Gunzip(Each.Data);
    ASSERT_EQ(R.Status, EFI_SUCCESS);
    EXPECT_TRUE(R.Text == Each.Expected);
  }
}

TEST_F(GunzipTest, OutputIsCappedAtMaxOutput) {
  const Bytes AtCap = Gzip(std::string(kCap, 'x'), Z_BEST_SPEED);
  const Bytes OverCap = Gzip(std::string(kCap + 1, 'x'), Z_BEST_SPEED);
  const Bytes Half = Gzip(std::string(kCap / 2, 'y'), Z_BEST_SPEED);
  struct Case {
    const char* Name;
    Bytes Data;
    UINTN MaxOutput;
    EFI_STATUS Expected;
    UINTN ExpectedSize;
  };
  const Case kCases[] = {
      {"exactly the cap", AtCap, kCap, EFI_SUCCESS, kCap},
      {"one byte over", OverCap, kCap, EFI_BAD_BUFFER_SIZE, 0},
      {"two members reach the cap", Join({Half, Half}), kCap, EFI_SUCCESS, kCap},
      {"two members pass it by one", Join({Half, Half, Gzip("!")}), kCap, EFI_BAD_BUFFER_SIZE, 0},
      // A length field claiming less than the truth does not let more through.
      {"understated length, over", WithLe32(OverCap, -4, 1), kCap, EFI_BAD_BUFFER_SIZE, 0},
      {"understated length, at", WithLe32(AtCap, -4, 0), kCap, EFI_COMPROMISED_DATA, 0},
      {"cap of 0, empty payload", Gzip(""), 0, EFI_SUCCESS, 0},
      {"cap of 0, one byte", Gzip("a"), 0, EFI_BAD_BUFFER_SIZE, 0},
      {"small cap, one byte over", Gzip(std::string(1001, 'q')), 1000, EFI_BAD_BUFFER_SIZE, 0},
      {"small cap, at it", Gzip(std::string(1000, 'q')), 1000, EFI_SUCCESS, 1000},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    Result R = Gunzip(C.Data, C.MaxOutput);
    EXPECT_EQ(R.Status, C.Expected);
    EXPECT_EQ(R.Text.size(), C.ExpectedSize);
  }
}

TEST_F(GunzipTest, RefusesCorruptAndTruncatedData) {
  const Bytes Good = Gzip(Xml(200));
  const HeaderFields kName{"n.xml", "", "", true};
  const Bytes Named = Gzip(Xml(20), Z_DEFAULT_COMPRESSION, &kName);
  const std::string Plain = Xml(5);
  struct Case {
    const char* Name;
    Bytes Data;
  };
  const Case kCases[] = {
      {"nothing", {}},
      {"header only", Truncated(Good, 10)},
      {"one byte short of a member", Truncated(Good, 17)},
      {"half", Truncated(Good, Good.size() / 2)},
      {"trailer cut by one byte", Truncated(Good, Good.size() - 1)},
      {"trailer missing", Truncated(Good, Good.size() - 8)},
      {"plain XML", Bytes(Plain.begin(), Plain.end())},
      {"first magic byte", Flipped(Good, 0)},
      {"second magic byte", Flipped(Good, 1)},
      {"method not deflate", Flipped(Good, 2, 0x0F)},
      {"reserved flag", Flipped(Good, 3, 0x80)},
      {"CRC-32", Flipped(Good, -8)},
      {"length field off by one", Flipped(Good, -4)},
      {"length field huge", WithLe32(Good, -4, 0xFFFFFFFF)},
      {"deflate block type", Flipped(Good, 10, 0x06)},
      {"deflate data", Flipped(Good, long(Good.size() / 2), 0x5A)},
      {"trailing garbage", Join({Good, Bytes{0x00}})},
      {"trailing zeros", Join({Good, Bytes(512, 0)})},
      {"second member cut", Join({Good, Truncated(Good, 30)})},
      {"second member bad CRC", Join({Good, Flipped(Good, -8)})},
      {"file name without end", Truncated(Named, 20)},
      {"extra field longer than the data", WithLe32(Flipped(Good, 3, 0x04), 10, 0xFFF0)},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    Result R = Gunzip(C.Data);
    EXPECT_EQ(R.Status, EFI_COMPROMISED_DATA);
  }
}

TEST_F(GunzipTest, NullArgumentsAreInvalidParameters) {
  const Bytes Good = Gzip("abc");
  // An unchanged allocation count shows that the arguments are checked before anything is
  // allocated.
  const UINT64 Before = Sim.Pool().AllocationCount();
  VOID* Output = reinterpret_cast<VOID*>(uintptr_t(0x1234));
  UINTN Size = 7;
  // Even when the input is null, the outputs that are given are cleared.
  EXPECT_EQ(GunzipBuffer(nullptr, Good.size(), kCap, &Output, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Output, nullptr);
  EXPECT_EQ(Size, 0u);
  // Output is already null from the call before, and the call is still refused.
  EXPECT_EQ(GunzipBuffer(nullptr, 0, kCap, &Output, &Size), EFI_INVALID_PARAMETER);
  Size = 7;
  EXPECT_EQ(GunzipBuffer(Good.data(), Good.size(), kCap, nullptr, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Size, 0u);
  Output = reinterpret_cast<VOID*>(uintptr_t(0x1234));
  EXPECT_EQ(GunzipBuffer(Good.data(), Good.size(), kCap, &Output, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Output, nullptr);
  EXPECT_EQ(Sim.Pool().AllocationCount(), Before);
}

// Records the largest AllocatePool request while it is installed.
class LargestRequest {
 public:
  // Swaps the boot services' AllocatePool for Spy until destruction. The state lives in static
  // members because the EFIAPI function pointer cannot carry an object, so only one spy may be
  // live at a time.
  LargestRequest() : Saved_(gBS->AllocatePool) {
    Original_ = Saved_;
    Largest_ = 0;
    gBS->AllocatePool = Spy;
  }
  // Restores the saved pointer, so later allocations no longer go through Spy.
  ~LargestRequest() { gBS->AllocatePool = Saved_; }
  UINTN Largest() const { return Largest_; }

 private:
  static EFI_STATUS EFIAPI Spy(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
    // Records the size and forwards every request to the saved AllocatePool, so allocation behaves
    // as before.
    Largest_ = std::max(Largest_, Size);
    return Original_(Type, Size, Buffer);
  }
  static inline EFI_ALLOCATE_POOL Original_ = nullptr;
  static inline UINTN Largest_ = 0;
  EFI_ALLOCATE_POOL Saved_;
};

TEST_F(GunzipTest, BombsAreRefusedWithoutBuffersBeyondTheCap) {
  // 256 MiB of zeros in about 250 KiB, whatever its length field says.
  static const Bytes Bomb = Gzip(std::string(UINTN(256) << 20, '\0'), Z_BEST_COMPRESSION);
  // Makes sure the bomb really is small input with huge output.
  ASSERT_LT(Bomb.size(), UINTN(300) << 10);
  struct Case {
    const char* Name;
    Bytes Data;
  };
  const Case kCases[] = {
      {"honest length field", Bomb},
      {"length field 0", WithLe32(Bomb, -4, 0)},
      {"length field at the cap", WithLe32(Bomb, -4, uint32_t(kCap))},
      {"length field all ones", WithLe32(Bomb, -4, 0xFFFFFFFF)},
      {"behind a small member", Join({Gzip("<a/>"), Bomb})},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    LargestRequest Spy;
    Result R = Gunzip(C.Data);
    EXPECT_EQ(R.Status, EFI_BAD_BUFFER_SIZE);
    // No request may exceed kCap + 1: the capped output plus its terminator.
    EXPECT_LE(Spy.Largest(), kCap + 1);
  }
}

TEST_F(GunzipTest, TrustedLengthFieldMeansOneExactBuffer) {
  const std::string Data = Xml(5000);
  LargestRequest Spy;
  const UINT64 Before = Sim.Pool().AllocationCount();
  Result R = Gunzip(Gzip(Data));
  ASSERT_EQ(R.Status, EFI_SUCCESS);
  // The decompressor's block and one output block of the right size.
  EXPECT_EQ(Sim.Pool().AllocationCount() - Before, 2u);
  // The output buffer is sized from the trusted length field plus one byte for the terminator.
  EXPECT_EQ(Spy.Largest(), Data.size() + 1);
}

TEST_F(GunzipTest, EveryAllocationFailureIsOutOfResources) {
  const std::string Big = Noise(300000, 11);
  struct Case {
    const char* Name;
    Bytes Data;
    std::string Expected;
  };
  const Case kCases[] = {
      {"one member", Gzip(Xml(100)), Xml(100)},
      {"members that make it grow", Join({Gzip(Big), Gzip("end")}), Big + "end"},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    // FailAt(N) makes the Nth allocation fail, and N grows until a run succeeds. Every earlier run
    // must report EFI_OUT_OF_RESOURCES with no output, and Gunzip also checks that no blocks are
    // left live. ASSERT_LT bounds the loop.
    for (UINT64 N = 1;; ++N) {
      SCOPED_TRACE(N);
      ASSERT_LT(N, 100u);
      Sim.Pool().FailAt(N);
      Result R = Gunzip(C.Data);
      if (R.Status == EFI_SUCCESS) {
        EXPECT_TRUE(R.Text == C.Expected);
        EXPECT_GE(N, 3u) << "the decompressor and at least one output buffer";
        break;
      }
      ASSERT_EQ(R.Status, EFI_OUT_OF_RESOURCES);
      ASSERT_TRUE(R.OutputNull);
    }
    // Reset to 0 before the next case and the tests that follow.
    Sim.Pool().FailAt(0);
  }
}

}  // namespace
