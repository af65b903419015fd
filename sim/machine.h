// sim::Machine: one simulated UEFI machine in boot-services time.
//
// It owns, in this order of construction: the virtual clock, the pool, events
// and TPL, the handle database (with the driver model), variables and the
// real-time clock, the console, the configuration table, the volumes and the
// image registry; devices that later work adds plug in after those. Tearing
// it down reverses the order and reports what firmware code left behind.
//
// UEFI services carry no context pointer, so the functions in the tables
// (sim/thunk.h) reach the machine that is current (set by Boot, cleared by
// Shutdown).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "uefi/uefi.h"

namespace sim {

class VirtualClock;
class Pool;
class EventSystem;
class HandleDatabase;
class VariableStore;
class RealTimeClock;
class Console;
class ConfigTables;
class ImageManager;
class VolumeManager;
class Shell;

// What Shutdown found left behind by firmware code.
struct LeakReport {
  std::vector<std::string> Findings;  // one line each: pool blocks, protocols, timers
  bool Clean() const { return Findings.empty(); }
  std::string Text() const;
};

class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Makes this machine the current one and fills its tables. One machine is
  // current at a time.
  void Boot();
  // Tears the machine down and reports what is left behind.
  LeakReport Shutdown();

  static Machine& Current();
  static bool HasCurrent();
  bool Booted() const { return Booted_; }

  EFI_SYSTEM_TABLE* SystemTable() { return &St_; }
  EFI_BOOT_SERVICES* BootServices() { return &Bs_; }
  EFI_RUNTIME_SERVICES* RuntimeServices() { return &Rt_; }

  VirtualClock& Clock() { return *Clock_; }
  sim::Pool& Pool() { return *Pool_; }
  EventSystem& Events() { return *Events_; }
  HandleDatabase& Handles() { return *Handles_; }
  VariableStore& Variables() { return *Variables_; }
  RealTimeClock& Rtc() { return *Rtc_; }
  sim::Console& Console() { return *Console_; }
  ConfigTables& Config() { return *Config_; }
  VolumeManager& Volumes() { return *Volumes_; }
  bool HasVolumes() const { return Volumes_ != nullptr; }
  ImageManager& Images() { return *Images_; }
  bool HasImages() const { return Images_ != nullptr; }
  sim::Shell& Shell() { return *Shell_; }

  // The image whose code runs now, or nullptr (also before the image manager
  // exists): what the pool charges new blocks to.
  EFI_HANDLE RunningImage() const;
  // A name for an image handle in reports ("markupcore.efi", "the machine").
  std::string ImageName(EFI_HANDLE Image) const;

  // CRC-32 (the IEEE 802.3 polynomial, reflected), as CalculateCrc32 answers.
  static UINT32 Crc32(const void* Data, UINTN Size);
  // Recomputes the CRC32 of the three table headers; a component that changes
  // a table after boot (configuration tables, console handles) calls it.
  void RefreshTableCrcs();
  // CloseEvent of the boot services table: the event system closes the
  // event, and on success the handle database forgets its protocol notifies.
  EFI_STATUS CloseEvent(EFI_EVENT Event);

  // True once ExitBootServices succeeded.
  bool BootServicesExited() const { return BootServicesExited_; }

  // ---- Host folders of the machine's parts ----
  // Where MakeScratchFolder makes folders: the system's temporary folder
  // unless set (a runner points it into its own scratch folder).
  void SetScratchBase(std::filesystem::path Folder) { ScratchBase_ = std::move(Folder); }
  // Makes a new private folder "<Prefix>-XXXXXX" under the scratch base for
  // a part of the machine (the RAM disk, a controller's partitions); false
  // when it cannot. The part removes it with RemoveScratchFolder; a folder
  // still there when the process exits while this machine is booted is
  // removed then (a harness that never shuts its machine down leaves none).
  bool MakeScratchFolder(const std::string& Prefix, std::filesystem::path* Out);
  void RemoveScratchFolder(const std::filesystem::path& Folder);

 private:
  EFI_SYSTEM_TABLE St_{};
  EFI_BOOT_SERVICES Bs_{};
  EFI_RUNTIME_SERVICES Rt_{};

  std::unique_ptr<VirtualClock> Clock_;
  std::unique_ptr<sim::Pool> Pool_;
  std::unique_ptr<EventSystem> Events_;
  std::unique_ptr<HandleDatabase> Handles_;
  std::unique_ptr<VariableStore> Variables_;
  std::unique_ptr<RealTimeClock> Rtc_;
  std::unique_ptr<sim::Console> Console_;
  std::unique_ptr<ConfigTables> Config_;
  std::unique_ptr<VolumeManager> Volumes_;
  std::unique_ptr<ImageManager> Images_;
  std::unique_ptr<sim::Shell> Shell_;
  bool Booted_ = false;
  bool BootServicesExited_ = false;
  std::filesystem::path ScratchBase_;
  std::vector<std::filesystem::path> ScratchFolders_;  // made and not yet removed
  static void RemoveScratchFoldersAtExit();

  // CalculateCrc32 of the boot services table (needs no machine).
  static EFI_STATUS CalculateCrc32(const VOID* Data, UINTN DataSize, UINT32* Crc32);
  EFI_STATUS ExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey);
  void FillUnsupported();
};

}  // namespace sim
