// Fuzzer of the update tools' SMBIOS reader
// (apps/sysflash/loaders/sysid.h): the system id and walks of every
// structure of a type from one position to the next, as a slot walk does,
// over a hostile structure table.
//
// Input: byte 0 the entry point's length byte, bytes 1-2 its structure
// count, byte 3 flags (bit 0: a damaged anchor, bit 1: table address 0),
// byte 4 the type walked besides 9 (slots) and 208 (system id); the rest
// is the structure table. The table ends where an inaccessible page
// begins, so a read past its length faults. The id must be what a plain
// reference walk finds; each structure a walk returns must be a whole
// structure of its type; the pool must end as it began.
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apps/sysflash/loaders/sysid.h"
#include "fuzz/fuzz_machine.h"
#include "sim/machine.h"
#include "sim/pool.h"
#include "support/efi_lib.h"
#include "support/pool.h"

namespace {

constexpr size_t kHeader = 5;
constexpr size_t kTableRoom = 0x10000;
constexpr size_t kPage = 4096;

struct Harness {
  sim::Machine Machine;
  UINTN Baseline = 0;
  EFI_SYSTEM_TABLE Table{};
  EFI_CONFIGURATION_TABLE Entry{};
  UINT8* Region = nullptr;      // entry point page, table room, inaccessible page
  UINT8* EntryPoint = nullptr;  // 256 bytes

  Harness() {
    Machine.Boot();
    InitializeLib(nullptr, Machine.SystemTable());
    fuzzsim::PrepareForFuzzing(Machine);
    // The entry point holds a 32-bit table address.
    void* Low = mmap(nullptr, kPage + kTableRoom + kPage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (Low == MAP_FAILED) std::abort();
    Region = static_cast<UINT8*>(Low);
    if (mprotect(Region + kPage + kTableRoom, kPage, PROT_NONE) != 0) std::abort();
    EntryPoint = Region;
    Table = *Machine.SystemTable();
    Entry.VendorGuid = gEfiSmbiosTableGuid;
    Entry.VendorTable = EntryPoint;
    Table.NumberOfTableEntries = 1;
    Table.ConfigurationTable = &Entry;
    Baseline = Machine.Pool().LiveCount();
  }
};

Harness& Get() {
  static Harness* H = new Harness();
  return *H;
}

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "smbios fuzz: %s\n", What);
  std::abort();
}

UINT16 Word(const UINT8* Bytes) {
  return UINT16(Bytes[0] | (Bytes[1] << 8));
}

// The reference: the whole structure's length, or 0 when it does not fit.
size_t StructureLength(const UINT8* Here, size_t Left) {
  if (Left < 4 || Here[1] < 4 || Here[1] > Left) return 0;
  for (size_t I = Here[1]; I + 1 < Left; ++I) {
    if (Here[I] == 0 && Here[I + 1] == 0) return I + 2;
  }
  return 0;
}

// The reference walk for the system id: true with *Id when the first type
// 208 structure in the walk holds one.
bool ReferenceId(const UINT8* Table, size_t Length, size_t Count, UINT16* Id) {
  size_t Offset = 0;
  for (size_t Passed = 0; Passed < Count && Offset < Length; ++Passed) {
    size_t Full = StructureLength(Table + Offset, Length - Offset);
    if (Full == 0) return false;
    if (Table[Offset] == kSmbiosSystemIdType) {
      if (Table[Offset + 1] < 10) return false;
      *Id = Word(Table + Offset + 8);
      return true;
    }
    Offset += Full;
  }
  return false;
}

// Walks every structure of Type from the start; each must be whole. A
// structure takes six bytes at least, so a walk that returns more than
// Length / 6 of them does not end.
void Walk(const SmbiosReader& Reader, UINT8 Type, size_t Length) {
  UINT16 Position = kSmbiosFromStart;
  for (size_t Steps = 0;; ++Steps) {
    if (Steps > Length / 6) Fail("the walk does not end");
    UINT8* Structure = nullptr;
    UINTN Length = 0;
    EFI_STATUS Status =
        FindSmbiosStructure(&Reader, Type, kSmbiosAnyHandle, &Structure, &Length, &Position);
    if (Status == kSmbiosNoStructure) {
      if (Structure != nullptr || Position != kSmbiosFromStart) Fail("outputs after the end");
      return;
    }
    if (Status != EFI_SUCCESS) Fail("an undocumented status");
    if (Structure == nullptr || Structure[0] != Type) Fail("a structure of another type");
    if (GetSmbiosStructureLength(Structure, Length) != Length) Fail("a structure not whole");
    // By its handle (a search from the start, which may stop at the table's
    // structure count before a walk from a later position does).
    UINT16 AtHandle = kSmbiosFromStart;
    UINT8* Again = nullptr;
    UINTN AgainLength = 0;
    const UINT16 Handle = Word(Structure + 2);
    if (Handle != kSmbiosAnyHandle && FindSmbiosStructure(&Reader, Type, Handle, &Again,
                                                          &AgainLength, &AtHandle) == EFI_SUCCESS) {
      if (Again[0] != Type || Word(Again + 2) != Handle) Fail("another structure");
      FreePool(Again);
    }
    FreePool(Structure);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Harness& H = Get();
  if (Size < kHeader || Size - kHeader > kTableRoom - 1) return 0;
  const size_t Length = Size - kHeader;
  UINT8* Table = H.Region + kPage + kTableRoom - Length;
  std::memcpy(Table, Data + kHeader, Length);
  const UINT16 Count = Word(Data + 1);
  const UINT8 Flags = Data[3];

  UINT8* E = H.EntryPoint;
  std::memset(E, 0, 256);
  std::memcpy(E, (Flags & 1) != 0 ? "_SN_" : "_SM_", 4);
  E[5] = Data[0];
  E[0x16] = UINT8(Length);
  E[0x17] = UINT8(Length >> 8);
  const UINT32 Address = (Flags & 2) != 0 ? 0 : UINT32(uintptr_t(Table));
  std::memcpy(E + 0x18, &Address, sizeof Address);
  E[0x1C] = Data[1];
  E[0x1D] = Data[2];
  const bool Valid = (Flags & 3) == 0 && Data[0] >= 0x1E;

  UINT16 Id = 0;
  EFI_STATUS Status = GetSystemId(nullptr, &H.Table, &Id);
  UINT16 Expected = 0;
  const bool Found = Valid && ReferenceId(Table, Length, Count, &Expected);
  if (Found != (Status == EFI_SUCCESS)) Fail("the id found or missed unlike the reference");
  if (Found && Id != Expected) Fail("another id than the reference");
  if (!Found && Status != kSmbiosNoStructure) Fail("an undocumented status");

  SmbiosReader Reader;
  if (InitSmbiosTable(nullptr, &H.Table, &Reader) != EFI_SUCCESS) Fail("no table");
  Walk(Reader, 9, Length);
  Walk(Reader, Data[4], Length);
  fuzzsim::CheckPool(H.Machine, H.Baseline, "smbios fuzz");
  return 0;
}
