// Fuzzer of the update tools' walks over firmware-management descriptors:
// sysflash's search for the system-firmware descriptor (on every handle
// and on a block alone) and arrayflash's image-info read with the image
// indexes its image choice reads. The device on the one firmware-management
// handle answers GetImageInfo from the input.
//
// Input: byte 0 flags (bit 0: the first call is refused as too small,
// bit 1: 2^63 added to the descriptor size, so products wrap; bit 2: the
// system-firmware type planted in one descriptor, bit 3: descriptors carry
// a version name); bytes 1-2 the size asked for when refused; byte 3 the
// descriptor count; bytes 4-7 the descriptor size; bytes 8-9 the bytes the
// device fills; byte 10 the descriptor the type is planted in; the rest is
// the image-info block. The device keeps to the room it is given, as a
// device must; what it reports (sizes, count) is not checked by anyone but
// the walks. The pool ends as it began.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "apps/arrayflash/arrayflash.h"
#include "apps/sysflash/sysflash.h"
#include "fuzz/fuzz_machine.h"
#include "sim/console.h"
#include "sim/handles.h"
#include "sim/machine.h"
#include "sim/pool.h"
#include "support/efi_lib.h"
#include "support/pool.h"
#include "support/string.h"

namespace {

constexpr size_t kHeader = 11;
CHAR16 kVersionText[] = u"2.14.1";
CHAR16 kIdName[] = u"System Firmware";

struct Answer {
  UINT8 Flags = 0;
  UINTN Asked = 0;
  UINT8 Count = 0;
  UINTN DescriptorSize = 0;
  UINTN Filled = 0;
  UINT8 Planted = 0;
  std::vector<UINT8> Block;
  int Calls = 0;
};
Answer gAnswer;

// Writes Value at Offset of the block when it fits in Filled.
template <typename T>
void Put(UINT8* Info, UINTN Filled, UINTN Offset, const T& Value) {
  if (Offset <= Filled && Filled - Offset >= sizeof(T))
    std::memcpy(Info + Offset, &Value, sizeof(T));
}

// What the device writes into a block of Room bytes: the input's bytes,
// then its own pointers (its strings or NULL) at each descriptor's place
// and the planted type. Pointers go only where descriptors are wide enough
// not to overlap the next one's pointers (the walks read none in narrower
// ones), and nothing goes where the place would not fit in a UINTN.
UINTN Produce(UINT8* Info, UINTN Room) {
  const Answer& A = gAnswer;
  const UINTN Filled = A.Filled < Room ? A.Filled : Room;
  // Whole copies, not a loop per byte: this harness is instrumented, and a
  // comparison per byte of a 64 KiB block would cost more than the walks.
  const UINTN Given = A.Block.size() < Filled ? A.Block.size() : Filled;
  if (Given != 0) std::memcpy(Info, A.Block.data(), Given);
  if (Filled > Given) std::memset(Info + Given, 0, Filled - Given);
  constexpr UINTN kPointersEnd = offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, VersionName) + 8;
  for (UINTN Index = 0; Index < A.Count && A.DescriptorSize >= kPointersEnd; ++Index) {
    UINTN Base = 0;
    if (__builtin_mul_overflow(Index, A.DescriptorSize, &Base) || Base >= Filled) break;
    Put(Info, Filled, Base + offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageIdName),
        (A.Flags & 8) != 0 ? kIdName : nullptr);
    Put(Info, Filled, Base + offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, VersionName),
        (A.Flags & 8) != 0 ? kVersionText : nullptr);
    if (A.DescriptorSize >= sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR)) {
      Put(Info, Filled, Base + offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, Dependencies),
          static_cast<void*>(nullptr));
    }
  }
  UINTN Base = 0;
  if ((A.Flags & 4) != 0 && A.Count != 0 &&
      !__builtin_mul_overflow(UINTN(A.Planted % A.Count), A.DescriptorSize, &Base)) {
    Put(Info, Filled, Base + offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageTypeId),
        sysflash::kSystemFirmwareImageType);
  }
  return Filled;
}

EFI_STATUS EFIAPI GetImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL*, UINTN* ImageInfoSize,
                               EFI_FIRMWARE_IMAGE_DESCRIPTOR* ImageInfo, UINT32* DescriptorVersion,
                               UINT8* DescriptorCount, UINTN* DescriptorSize,
                               UINT32* PackageVersion, CHAR16** PackageVersionName) {
  Answer& A = gAnswer;
  if ((A.Flags & 1) != 0 && A.Calls++ == 0) {
    *ImageInfoSize = A.Asked;
    return EFI_BUFFER_TOO_SMALL;
  }
  *ImageInfoSize = Produce(reinterpret_cast<UINT8*>(ImageInfo), *ImageInfoSize);
  *DescriptorVersion = 3;
  *DescriptorCount = A.Count;
  *DescriptorSize = A.DescriptorSize;
  *PackageVersion = 0x0102;
  if (PackageVersionName != nullptr) {
    *PackageVersionName = static_cast<CHAR16*>(AllocateCopyPool(sizeof u"pkg", u"pkg"));
  }
  return EFI_SUCCESS;
}

struct Harness {
  sim::Machine Machine;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL Fmp{};
  EFI_HANDLE Handle = nullptr;
  UINTN Baseline = 0;

  Harness() {
    Machine.Boot();
    InitializeLib(nullptr, Machine.SystemTable());
    fuzzsim::PrepareForFuzzing(Machine);
    fuzzsim::StopLogs(Machine);
    Fmp.GetImageInfo = GetImageInfo;
    if (EFI_ERROR(
            Machine.Handles().InstallProtocol(&Handle, gEfiFirmwareManagementProtocolGuid, &Fmp))) {
      std::abort();
    }
    Baseline = Machine.Pool().LiveCount();
  }
};

Harness& Get() {
  static Harness* H = new Harness();
  return *H;
}

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "fmpwalk fuzz: %s\n", What);
  std::abort();
}

UINTN Bytes(const uint8_t* Data, size_t Count) {
  UINTN Value = 0;
  for (size_t I = 0; I < Count; ++I) Value |= UINTN(Data[I]) << (8 * I);
  return Value;
}

void Sysflash() {
  static constexpr sysflash::FmpWalkTexts kTexts = {"locate failed\n", "no interface\n",
                                                    "GetImageInfo failed\n", TRUE};
  gAnswer.Calls = 0;
  EFI_HANDLE Selected = nullptr;
  UINT8 Index = 0;
  CHAR16* Version = nullptr;
  EFI_STATUS Status = sysflash::FindSystemFirmwareHandle(kTexts, &Selected, &Index, &Version);
  if (EFI_ERROR(Status)) {
    if (Selected != nullptr || Version != nullptr) Fail("outputs with an error");
    return;
  }
  if (Selected == nullptr && Version != nullptr) Fail("a version name without a handle");
  if (Version != nullptr) {
    if (StrCmp(Version, kVersionText) != 0) Fail("a version name the device never gave");
    FreePool(Version);
  }
}

// The descriptor search on an exact host copy of what the device filled,
// so a read past it is the sanitizer's.
void SysflashBlock() {
  const Answer& A = gAnswer;
  std::vector<UINT8> Copy(A.Filled);
  Produce(Copy.data(), Copy.size());
  const updateflow::ImageInfoHeader Header = {3, A.Count, A.DescriptorSize, 0};
  const EFI_FIRMWARE_IMAGE_DESCRIPTOR* Found =
      sysflash::FindSystemFirmwareDescriptor(Copy.data(), Copy.size(), Header);
  if (Found == nullptr) return;
  const auto* At = reinterpret_cast<const UINT8*>(Found);
  const UINTN End = offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageTypeId) + sizeof(EFI_GUID);
  if (At < Copy.data() || UINTN(At - Copy.data()) + End > Copy.size()) Fail("a descriptor outside");
  if ((At - Copy.data()) % A.DescriptorSize != 0) Fail("a descriptor between descriptors");
}

void Arrayflash(EFI_HANDLE Handle) {
  gAnswer.Calls = 0;
  updateflow::ImageInfoHeader Header{};
  CHAR16* Name = nullptr;
  EFI_STATUS Status = arrayflash::GetRAIDInventoryInfo(Handle, &Header, &Name);
  if (Status == EFI_SUCCESS) {
    const UINTN Needed = Header.DescriptorCount < 3 ? Header.DescriptorCount : 3;
    for (UINTN N = 0; N < Needed; ++N) {
      if (N * Header.DescriptorSize >= arrayflash::gRun.ImageInfoSize) Fail("an index outside");
      arrayflash::ImageIndexOf(N, Header.DescriptorSize);
    }
    if (Name == nullptr || StrCmp(Name, u"pkg") != 0) Fail("the package name lost");
    FreePool(Name);
  } else if (Name != nullptr) {
    Fail("a package name with an error");
  }
  arrayflash::ReleaseRun();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Harness& H = Get();
  if (Size < kHeader) return 0;
  Answer& A = gAnswer;
  A.Flags = Data[0];
  A.Asked = Bytes(Data + 1, 2);
  A.Count = Data[3];
  A.DescriptorSize = Bytes(Data + 4, 4);
  if ((A.Flags & 2) != 0) A.DescriptorSize += UINTN(1) << 63;
  A.Filled = Bytes(Data + 8, 2);
  A.Planted = Data[10];
  A.Block.assign(Data + kHeader, Data + Size);

  Sysflash();
  SysflashBlock();
  Arrayflash(H.Handle);
  fuzzsim::CheckPool(H.Machine, H.Baseline, "fmpwalk fuzz");
  fuzzsim::ForgetLogs(H.Machine);
  return 0;
}
