// Builds an SMBIOS 2.x table for the simulated machine and installs it as a
// configuration table.
//
// A structure is its type, handle, formatted area (the bytes after the
// four-byte header) and string set; strings are numbered from 1 in the order
// given, and an empty string is string number 0 (none). Build lays the
// structures out with their string sets and the end-of-table structure;
// Install places the 2.1 entry point ("_SM_" with the "_DMI_" intermediate
// anchor, both checksums) and the table in one mapping below 4 GiB, since the
// entry point holds a 32-bit table address, and installs the entry point
// under gEfiSmbiosTableGuid.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "uefi/uefi.h"

namespace sim {

class ConfigTables;

class SmbiosBuilder {
 public:
  static constexpr UINT8 kEndOfTable = 127;
  static constexpr UINTN kEntryPointLength = 0x1F;

  // Major.minor of the table, 2.0 - 2.9 (2.8 by default).
  explicit SmbiosBuilder(UINT8 Major = 2, UINT8 Minor = 8);

  // Adds a structure: Formatted is the area after the four-byte header (at
  // most 251 bytes; more is cut), Strings its non-empty strings. Handle
  // 0xFFFF picks the next free handle. Returns the handle.
  UINT16 Add(UINT8 Type, std::vector<UINT8> Formatted, std::vector<std::string> Strings = {},
             UINT16 Handle = 0xFFFF);
  // Adds bytes as they are, header and strings included (malformed
  // structures for parser tests).
  void AddRaw(std::vector<UINT8> Bytes);
  // Type 0, BIOS information.
  UINT16 AddBiosInformation(const std::string& Vendor, const std::string& Version,
                            const std::string& ReleaseDate);
  // Type 1, system information.
  struct SystemInformation {
    std::string Manufacturer;
    std::string ProductName;
    std::string Version;
    std::string SerialNumber;
    EFI_GUID Uuid{};
    UINT8 WakeUpType = 6;  // power switch
    std::string SkuNumber;
    std::string Family;
  };
  UINT16 AddSystemInformation(const SystemInformation& Info);
  // Type 9, system slot (the 2.6 layout, 0x11 bytes): Designation, slot
  // type, data bus width, current usage, length, slot id, then segment 0,
  // Bus and device/function number (Device << 3 | Function).
  struct SystemSlot {
    std::string Designation;
    UINT8 SlotType = 0xA5;      // PCI Express
    UINT8 DataBusWidth = 0x0D;  // x16
    UINT8 CurrentUsage = 0x04;  // in use
    UINT8 SlotLength = 0x04;    // long
    UINT16 SlotId = 0;
    UINT8 Bus = 0;
    UINT8 Device = 0;
    UINT8 Function = 0;
  };
  UINT16 AddSystemSlot(const SystemSlot& Slot);
  // Type 41, onboard device (0x0B bytes): Designation, device type
  // (enabled bit set), instance, segment 0, Bus, device/function number.
  struct OnboardDevice {
    std::string Designation;
    UINT8 DeviceType = 0x85;  // Ethernet, enabled
    UINT8 Instance = 1;
    UINT8 Bus = 0;
    UINT8 Device = 0;
    UINT8 Function = 0;
  };
  UINT16 AddOnboardDevice(const OnboardDevice& Device);
  // An OEM structure (type 128 - 255) with bytes and strings.
  UINT16 AddOem(UINT8 Type, std::vector<UINT8> Formatted, std::vector<std::string> Strings);

  // Appends the string Text to Strings and returns its number for a
  // formatted area (0 for an empty Text).
  static UINT8 StringRef(std::vector<std::string>& Strings, const std::string& Text);

  // The structure table: every structure, then the end of table.
  std::vector<UINT8> BuildTable() const;
  // The 2.1 entry point for a table of the given bytes at TableAddress.
  std::vector<UINT8> BuildEntryPoint(const std::vector<UINT8>& Table, UINT32 TableAddress) const;
  UINTN StructureCount() const { return Encoded_.size() + 1; }  // with the end

  // Maps the entry point and the table below 4 GiB and installs the entry
  // point under gEfiSmbiosTableGuid; the mapping lives as long as the entry.
  // EFI_OUT_OF_RESOURCES: no memory below 4 GiB, or the table exceeds 64 KiB.
  EFI_STATUS Install(ConfigTables& Config) const;

  static UINT8 Checksum(const UINT8* Bytes, UINTN Length);  // the byte that sums to 0

 private:
  // One structure: header, formatted area, string set.
  static std::vector<UINT8> Encode(UINT8 Type, UINT16 Handle, const std::vector<UINT8>& Formatted,
                                   const std::vector<std::string>& Strings);
  std::vector<std::vector<UINT8>> Encoded_;
  UINT8 Major_;
  UINT8 Minor_;
  UINT16 NextHandle_ = 0;
};

// One mapping below 4 GiB (host memory that 32-bit table addresses can name).
class LowMemory {
 public:
  // NULL on failure.
  static std::shared_ptr<LowMemory> Map(UINTN Size);
  ~LowMemory();
  LowMemory(const LowMemory&) = delete;
  LowMemory& operator=(const LowMemory&) = delete;
  UINT8* Data() const { return Data_; }
  UINTN Size() const { return Size_; }

 private:
  LowMemory(UINT8* Data, UINTN Size) : Data_(Data), Size_(Size) {}
  UINT8* Data_;
  UINTN Size_;
};

}  // namespace sim
