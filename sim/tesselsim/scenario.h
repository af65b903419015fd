// A scenario: the description of a simulated machine (machine.json in a
// scenario folder) read into plain records.
//
// The parser is strict: an unknown key, a value of the wrong type, bad hex, a
// malformed GUID or date is an error naming the place ("variables[1].guid"),
// so a typo never passes silently. Only the "devices" object is open: device
// kinds the runner does not know are kept and warned about, since later
// device simulations add their kinds. docs/scenarios.md describes every key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sim/volumes.h"
#include "uefi/uefi.h"

namespace tesselsim {

// Keys keep the order they were written in (volumes, shell variables, state).
using Json = nlohmann::ordered_json;

struct FirmwareSpec {
  std::optional<std::u16string> Vendor;  // St.FirmwareVendor
  std::optional<UINT32> Revision;        // St.FirmwareRevision
};

struct RtcSpec {
  std::optional<EFI_TIME> Start;  // the calendar time at boot
  bool Frozen = false;            // keeps answering Start while virtual time passes
};

struct VariableSpec {
  std::u16string Name;
  EFI_GUID Guid{};
  UINT32 Attributes = 0;
  std::vector<UINT8> Data;
  bool ReadOnly = false;  // SetVariable answers EFI_WRITE_PROTECTED
};

struct OemStructureSpec {
  UINT8 Type = 0x80;         // 128 - 255
  std::vector<UINT8> Bytes;  // the formatted area after the four-byte header
  std::vector<std::string> Strings;
};

// Type 9 (system slot) or 41 (onboard device) at a PCI location.
struct SlotStructureSpec {
  std::string Designation;
  UINT8 Type = 0;  // slot type (type 9) or device type (type 41)
  UINT8 Width = 0x0D;
  UINT8 Length = 0x04;
  UINT16 Id = 0;
  UINT8 Bus = 0, Device = 0, Function = 0;
};

struct SmbiosSpec {
  bool Present = false;
  UINT8 Major = 2;
  UINT8 Minor = 8;
  // Type 0, when a vendor, version or date is given.
  std::optional<std::string> BiosVendor, BiosVersion, BiosDate;
  // Type 1.
  std::string Manufacturer, Product, Version, Serial, Sku, Family;
  EFI_GUID Uuid{};
  std::vector<OemStructureSpec> Oem;
  std::vector<SlotStructureSpec> Slots;    // type 9
  std::vector<SlotStructureSpec> Onboard;  // type 41
};

// When a volume shows up in the machine.
enum class Appearance { Boot, AfterPolls, UsbReconnect, ConnectAll };

// A fault switch of a volume: the N-th call of a class (or every call from
// the N-th on) answers Status.
struct VolumeFaultSpec {
  sim::FileCall Call = sim::FileCall::Write;
  UINT64 N = 1;
  bool From = false;
  EFI_STATUS Status = EFI_DEVICE_ERROR;
};

struct VolumeSpec {
  std::string Label;   // the volume's label ("FS0", "USBKEY")
  std::string Folder;  // sub-folder of the scenario folder (default: the label)
  bool ReadOnly = false;
  bool Ram = false;  // the RAM disk: starts empty, no folder
  Appearance Appear = Appearance::Boot;
  UINT32 Polls = 0;  // for Appearance::AfterPolls
  std::vector<VolumeFaultSpec> Faults;
  UINT64 ShortWriteAt = 0;  // the Write that is cut short (0: none)
  UINT64 ShortWriteBytes = 0;
  UINT64 SizeBytes = 0;                    // the volume's size (0: the default)
  EFI_STATUS RenameRefusal = EFI_SUCCESS;  // renames answer this (EFI_SUCCESS: allowed)
  std::vector<std::pair<std::string, UINT64>> Attributes;  // path, EFI_FILE_* bits
};

struct DriversSpec {
  std::vector<std::string> Load;  // registered image names, loaded and started in order
  bool ConnectAll = false;        // connect every controller after loading them
};

struct ShellSpec {
  std::vector<std::pair<std::string, std::string>> Variables;  // in the order given
  std::string CurrentVolume;                                   // "" leaves the shell's default
};

struct KeySpec {
  std::u16string Text;  // '\n' types Enter
  UINT64 AtNs = 0;      // virtual time to type them at (0: queued at boot)
};

struct DeviceSpec {
  std::string Kind;
  Json Config;
};

// Allocations of a named image that fail: its N-th (or from its N-th on).
struct PoolFaultSpec {
  std::string Image;  // "jobvault.efi"
  UINT64 N = 1;
  bool From = false;
};

// Command lines a run may execute unless limits.commands says otherwise.
inline constexpr UINT64 kDefaultCommandLimit = 100000;

struct LimitsSpec {
  UINT64 TimeNs = 0;  // virtual time the run may take; 0: the default (kDefaultTimeLimitNs)
  // Command lines the shell may run (nested ones included), so a script that
  // loops without waiting ends too.
  UINT64 Commands = kDefaultCommandLimit;
};
// The virtual time a run may take when limits.time_ms is not given.
inline constexpr UINT64 kDefaultTimeLimitNs = 24ULL * 3600 * 1000000000ULL;

struct Scenario {
  std::filesystem::path Folder;  // the scenario folder (empty for a text-only parse)
  FirmwareSpec Firmware;
  RtcSpec Rtc;
  std::vector<VariableSpec> Variables;
  SmbiosSpec Smbios;
  std::vector<VolumeSpec> Volumes;  // in the order given
  // False when machine.json has no "volumes": LoadScenario then makes every
  // sub-folder but expect/ a volume labelled with its name.
  bool VolumesGiven = false;
  DriversSpec Drivers;
  ShellSpec Shell;
  std::vector<KeySpec> Keys;
  std::vector<DeviceSpec> Devices;
  std::vector<PoolFaultSpec> PoolFaults;
  LimitsSpec Limits;
  // The bytes of startup.nsh (LoadScenario reads it); none: the folder has
  // no script.
  std::optional<std::string> Script;
};

// machine.json's objects and lists nest at most this deep.
inline constexpr size_t kMaxJsonDepth = 64;

// Reads a machine description from JSON text. Returns false with *Error set
// to a message naming the place of the first problem.
bool ParseScenario(const std::string& Text, Scenario* Out, std::string* Error);
// Reads Folder/machine.json (an absent file is an empty description) and
// Folder/startup.nsh, and checks that each volume's folder exists inside the
// scenario folder (scenario_files.h: regular files of bounded size, no
// symbolic links). Same errors, prefixed with the file.
bool LoadScenario(const std::filesystem::path& Folder, Scenario* Out, std::string* Error);

// Helpers the parser uses, for the state report and tests.
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (any case) into a GUID.
bool ParseGuid(const std::string& Text, EFI_GUID* Guid);
std::string FormatGuid(const EFI_GUID& Guid);
// Hex digits, optionally separated by spaces, into bytes.
bool ParseHex(const std::string& Text, std::vector<UINT8>* Bytes);
std::string FormatHex(const std::vector<UINT8>& Bytes);
// UTF-8 to UTF-16 and back (false / U+FFFD for malformed text).
bool Utf8ToUtf16(const std::string& Text, std::u16string* Out);
std::string Utf16ToUtf8(const std::u16string& Text);

}  // namespace tesselsim
