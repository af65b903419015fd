// The configuration table of the simulated machine (InstallConfigurationTable).
//
// The array St.ConfigurationTable points to is host memory owned by this
// class and rebuilt on every change, with St.NumberOfTableEntries kept in
// step (and the system table CRC refreshed). Installing, replacing or
// removing a table signals the event group named by its GUID, as firmware
// does. Host code can hand over the memory behind a table (InstallOwned) so
// it lives exactly as long as the entry.
#pragma once

#include <memory>
#include <vector>

#include "uefi/uefi.h"

namespace sim {

class EventSystem;

class ConfigTables {
 public:
  // Events may be NULL (no group is signalled), for tests of this class alone.
  explicit ConfigTables(EventSystem* Events = nullptr);
  ConfigTables(const ConfigTables&) = delete;
  ConfigTables& operator=(const ConfigTables&) = delete;

  // InstallConfigurationTable: adds, replaces (same GUID), or with Table NULL
  // removes. EFI_INVALID_PARAMETER: Guid NULL; EFI_NOT_FOUND: removing a GUID
  // that is not installed.
  EFI_STATUS Install(const EFI_GUID* Guid, VOID* Table);
  // Installs Table and keeps Owner alive until the entry is replaced or
  // removed (or the machine goes).
  EFI_STATUS InstallOwned(const EFI_GUID& Guid, VOID* Table, std::shared_ptr<void> Owner);
  // The table installed under Guid, or NULL.
  VOID* Find(const EFI_GUID& Guid) const;
  UINTN Count() const { return Entries_.size(); }
  const EFI_CONFIGURATION_TABLE* Entries() const { return Entries_.data(); }

  // The current machine's configuration tables.
  static ConfigTables& Current();
  // Bs.InstallConfigurationTable; St.ConfigurationTable from now on.
  void InstallServices(EFI_SYSTEM_TABLE& St, EFI_BOOT_SERVICES& Bs, EFI_RUNTIME_SERVICES& Rt);

 private:
  void Publish();

  EventSystem* Events_;
  EFI_SYSTEM_TABLE* St_ = nullptr;
  std::vector<EFI_CONFIGURATION_TABLE> Entries_;
  std::vector<std::shared_ptr<void>> Owners_;  // parallel to Entries_
};

}  // namespace sim
