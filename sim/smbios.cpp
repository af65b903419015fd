/*
 * Encodes SMBIOS structures as byte vectors and concatenates them with a closing end-of-table
 * structure. Install then maps one region below 4 GiB, writes the table at offset 32 and the 2.1
 * entry point (which names the table by a 32-bit address) at offset 0, and hands the mapping to
 * the configuration table entry. Add keeps NextHandle_ above every handle it has given out, so the
 * end-of-table structure gets an unused handle. Raw structures count toward the structure total
 * and the largest size, but never move NextHandle_.
 */
#include "sim/smbios.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "sim/config_table.h"

namespace sim {
namespace {

// A mapping must end at or below this, so every byte can be named by a 32-bit address.
constexpr UINT64 k4GiB = 0x100000000ULL;

// Little-endian: 0xE800 appends 0x00 then 0xE8.
void Put16(std::vector<UINT8>& Out, UINT16 Value) {
  Out.push_back(UINT8(Value));
  Out.push_back(UINT8(Value >> 8));
}

}  // namespace

// --- LowMemory -------------------------------------------------------------------

std::shared_ptr<LowMemory> LowMemory::Map(UINTN Size) {
  // Rounds up to whole pages: 5000 gives 8192. A size of 0 rounds to 0 and becomes one page.
  UINTN Rounded = (Size + 4095) & ~UINTN(4095);
  if (Rounded == 0) Rounded = 4096;
  void* Data = mmap(nullptr, Rounded, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  // The flag alone is not relied on: a mapping that ends past 4 GiB is released and counts as a
  // failure.
  if (Data != MAP_FAILED && uintptr_t(Data) + Rounded > k4GiB) {
    munmap(Data, Rounded);
    Data = MAP_FAILED;
  }
  // Where MAP_32BIT is not honoured, hints in the low 4 GiB usually are.
  for (UINT64 Hint = 0x40000000; Data == MAP_FAILED && Hint < k4GiB; Hint += 0x40000000) {
    // Tries hints at 1, 2 and 3 GiB. Without MAP_FIXED the kernel may place the mapping elsewhere,
    // so its end is checked again.
    Data = mmap(reinterpret_cast<void*>(Hint), Rounded, PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Data != MAP_FAILED && uintptr_t(Data) + Rounded > k4GiB) {
      munmap(Data, Rounded);
      Data = MAP_FAILED;
    }
  }
  if (Data == MAP_FAILED) return nullptr;
  return std::shared_ptr<LowMemory>(new LowMemory(static_cast<UINT8*>(Data), Rounded));
}

// Unmaps the rounded size. Shared ownership keeps the region alive while any holder, such as the
// installed configuration entry, remains.
LowMemory::~LowMemory() {
  munmap(Data_, Size_);
}

// --- SmbiosBuilder -----------------------------------------------------------------

SmbiosBuilder::SmbiosBuilder(UINT8 Major, UINT8 Minor) : Major_(Major), Minor_(Minor) {}

// Sums modulo 256 and returns the complement. A sum of 0x30 gives 0xD0, and a sum of 0 gives
// UINT8(0x100), which is 0.
UINT8 SmbiosBuilder::Checksum(const UINT8* Bytes, UINTN Length) {
  UINT8 Sum = 0;
  for (UINTN I = 0; I < Length; ++I) Sum = UINT8(Sum + Bytes[I]);
  return UINT8(0x100 - Sum);
}

// Each call appends, so equal texts get separate numbers. The number is the new string count.
UINT8 SmbiosBuilder::StringRef(std::vector<std::string>& Strings, const std::string& Text) {
  if (Text.empty()) return 0;
  Strings.push_back(Text);
  return UINT8(Strings.size());
}

std::vector<UINT8> SmbiosBuilder::Encode(UINT8 Type, UINT16 Handle,
                                         const std::vector<UINT8>& Formatted,
                                         const std::vector<std::string>& Strings) {
  // Capped at 251 so the length byte (4 + Length) fits: 20 formatted bytes give a length of 24.
  UINTN Length = std::min<UINTN>(Formatted.size(), 251);
  std::vector<UINT8> Out = {Type, UINT8(4 + Length)};
  Put16(Out, Handle);
  Out.insert(Out.end(), Formatted.begin(), Formatted.begin() + Length);
  for (const std::string& S : Strings) {
    Out.insert(Out.end(), S.begin(), S.end());
    Out.push_back(0);
  }
  // The string set ends with an empty string; without strings that is two
  // zero bytes.
  if (Strings.empty()) Out.push_back(0);
  // Final terminator. Strings "A" and "B" end as 'A' 0 'B' 0 0.
  Out.push_back(0);
  return Out;
}

UINT16 SmbiosBuilder::Add(UINT8 Type, std::vector<UINT8> Formatted,
                          std::vector<std::string> Strings, UINT16 Handle) {
  // An explicit handle of 5 moves NextHandle_ to 6, so a later automatic handle is 6.
  if (Handle == 0xFFFF) Handle = NextHandle_;
  NextHandle_ = std::max<UINT16>(NextHandle_, UINT16(Handle + 1));
  Encoded_.push_back(Encode(Type, Handle, Formatted, Strings));
  return Handle;
}

void SmbiosBuilder::AddRaw(std::vector<UINT8> Bytes) {
  Encoded_.push_back(std::move(Bytes));
}

UINT16 SmbiosBuilder::AddBiosInformation(const std::string& Vendor, const std::string& Version,
                                         const std::string& ReleaseDate) {
  std::vector<std::string> Strings;
  std::vector<UINT8> F;
  F.push_back(StringRef(Strings, Vendor));
  F.push_back(StringRef(Strings, Version));
  Put16(F, 0xE800);  // starting address segment
  F.push_back(StringRef(Strings, ReleaseDate));
  F.push_back(0x0F);  // ROM size: 1 MiB
  // Characteristics: PCI, upgradeable, selectable boot.
  const UINT64 Characteristics = (1ULL << 7) | (1ULL << 11) | (1ULL << 16);
  // Eight bytes, low first. Bits 7, 11 and 16 give 0x80, 0x08, 0x01, then five zeros.
  for (int I = 0; I < 8; ++I) F.push_back(UINT8(Characteristics >> (8 * I)));
  F.push_back(0x01);  // ACPI
  F.push_back(0x0C);  // targeted content distribution, UEFI
  F.push_back(1);     // BIOS release 1.0
  F.push_back(0);
  F.push_back(0xFF);  // no embedded controller
  F.push_back(0xFF);
  return Add(0, std::move(F), std::move(Strings));
}

UINT16 SmbiosBuilder::AddSystemInformation(const SystemInformation& Info) {
  std::vector<std::string> Strings;
  std::vector<UINT8> F;
  F.push_back(StringRef(Strings, Info.Manufacturer));
  F.push_back(StringRef(Strings, Info.ProductName));
  F.push_back(StringRef(Strings, Info.Version));
  F.push_back(StringRef(Strings, Info.SerialNumber));
  // The UUID's first three fields are little-endian, as in EFI_GUID.
  UINT8 Uuid[16];
  std::memcpy(Uuid, &Info.Uuid, sizeof Uuid);
  F.insert(F.end(), Uuid, Uuid + sizeof Uuid);
  F.push_back(Info.WakeUpType);
  F.push_back(StringRef(Strings, Info.SkuNumber));
  F.push_back(StringRef(Strings, Info.Family));
  return Add(1, std::move(F), std::move(Strings));
}

UINT16 SmbiosBuilder::AddSystemSlot(const SystemSlot& Slot) {
  std::vector<std::string> Strings;
  std::vector<UINT8> F;
  F.push_back(StringRef(Strings, Slot.Designation));
  F.push_back(Slot.SlotType);
  F.push_back(Slot.DataBusWidth);
  F.push_back(Slot.CurrentUsage);
  F.push_back(Slot.SlotLength);
  Put16(F, Slot.SlotId);
  F.push_back(0x0C);  // characteristics 1: 3.3 V
  F.push_back(0x01);  // characteristics 2: PME
  Put16(F, 0);        // segment group
  F.push_back(Slot.Bus);
  // Device 3, function 1 gives (3 << 3) | 1 = 0x19.
  F.push_back(UINT8(((Slot.Device & 0x1F) << 3) | (Slot.Function & 0x07)));
  return Add(9, std::move(F), std::move(Strings));
}

UINT16 SmbiosBuilder::AddOnboardDevice(const OnboardDevice& Device) {
  std::vector<std::string> Strings;
  std::vector<UINT8> F;
  F.push_back(StringRef(Strings, Device.Designation));
  F.push_back(Device.DeviceType);
  F.push_back(Device.Instance);
  Put16(F, 0);  // segment group
  F.push_back(Device.Bus);
  F.push_back(UINT8(((Device.Device & 0x1F) << 3) | (Device.Function & 0x07)));
  return Add(41, std::move(F), std::move(Strings));
}

UINT16 SmbiosBuilder::AddOem(UINT8 Type, std::vector<UINT8> Formatted,
                             std::vector<std::string> Strings) {
  return Add(Type, std::move(Formatted), std::move(Strings));
}

std::vector<UINT8> SmbiosBuilder::BuildTable() const {
  std::vector<UINT8> Table;
  for (const auto& S : Encoded_) Table.insert(Table.end(), S.begin(), S.end());
  // Empty area and no strings make 6 bytes, matching the starting Largest in BuildEntryPoint.
  std::vector<UINT8> End = Encode(kEndOfTable, NextHandle_, {}, {});
  Table.insert(Table.end(), End.begin(), End.end());
  return Table;
}

std::vector<UINT8> SmbiosBuilder::BuildEntryPoint(const std::vector<UINT8>& Table,
                                                  UINT32 TableAddress) const {
  UINTN Largest = 6;  // the end-of-table structure
  for (const auto& S : Encoded_) Largest = std::max(Largest, S.size());
  // Byte 4 is a zero placeholder for the overall checksum, filled in last.
  std::vector<UINT8> E = {'_', 'S', 'M', '_', 0, UINT8(kEntryPointLength), Major_, Minor_};
  Put16(E, UINT16(std::min<UINTN>(Largest, 0xFFFF)));
  E.push_back(0);           // entry point revision
  E.insert(E.end(), 5, 0);  // formatted area
  E.insert(E.end(), {'_', 'D', 'M', 'I', '_', 0});
  // Install rejects tables over 0xFFFF bytes, so this length does not truncate.
  Put16(E, UINT16(Table.size()));
  for (int I = 0; I < 4; ++I) E.push_back(UINT8(TableAddress >> (8 * I)));
  Put16(E, UINT16(StructureCount()));
  // Version 2.8 gives 0x28.
  E.push_back(UINT8((Major_ << 4) | (Minor_ & 0x0F)));
  // The intermediate checksum covers the 15 bytes from "_DMI_" onward. It must be set before the
  // overall checksum, which sums byte 0x15 too.
  E[0x15] = Checksum(&E[0x10], 0x0F);
  E[0x04] = Checksum(E.data(), E.size());
  return E;
}

EFI_STATUS SmbiosBuilder::Install(ConfigTables& Config) const {
  std::vector<UINT8> Table = BuildTable();
  if (Table.size() > 0xFFFF) return EFI_OUT_OF_RESOURCES;
  // The entry point is 31 bytes. A page-aligned base makes offset 32 16-byte aligned.
  constexpr UINTN kTableOffset = 32;  // the entry point first, 16-byte aligned
  std::shared_ptr<LowMemory> Memory = LowMemory::Map(kTableOffset + Table.size());
  if (Memory == nullptr) return EFI_OUT_OF_RESOURCES;
  UINT8* Base = Memory->Data();
  std::memcpy(Base + kTableOffset, Table.data(), Table.size());
  // The truncation to 32 bits keeps the address, since Map only returns regions ending at or below
  // 4 GiB.
  std::vector<UINT8> Entry = BuildEntryPoint(Table, UINT32(uintptr_t(Base + kTableOffset)));
  std::memcpy(Base, Entry.data(), Entry.size());
  // Moving Memory into the entry ties the mapping's lifetime to it.
  return Config.InstallOwned(gEfiSmbiosTableGuid, Base, std::move(Memory));
}

}  // namespace sim
