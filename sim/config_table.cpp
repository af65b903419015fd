/*
 * Keeps the configuration table as two parallel vectors, the entries and the host objects that own
 * their memory, and mirrors the entries into the system table. InstallOwned looks an entry up by
 * GUID, then adds, replaces or removes it. After each change it republishes the array pointer, the
 * entry count and the header CRC, and signals the event group named by the GUID. Publish does
 * nothing until InstallServices has supplied the system table, so tables installed earlier first
 * appear when that call publishes.
 */
#include "sim/config_table.h"

#include <utility>

#include "sim/events.h"
#include "sim/machine.h"
#include "sim/thunk.h"

namespace sim {

ConfigTables::ConfigTables(EventSystem* Events) : Events_(Events) {}

void ConfigTables::Publish() {
  // Before InstallServices there is no system table to update; entries still accumulate and show
  // up at the next Publish.
  if (St_ == nullptr) return;
  St_->NumberOfTableEntries = Entries_.size();
  // The pointer aims into the vector's storage, which push_back or erase may move, so Publish must
  // run after every change.
  St_->ConfigurationTable = Entries_.empty() ? nullptr : Entries_.data();
  // The system table changed: its CRC follows, as firmware keeps it.
  if (St_->Hdr.HeaderSize != 0) {
    // The CRC field is zeroed before the CRC is computed over the header, so the old value never
    // feeds into the new one.
    St_->Hdr.CRC32 = 0;
    St_->Hdr.CRC32 = Machine::Crc32(St_, St_->Hdr.HeaderSize);
  }
}

EFI_STATUS ConfigTables::Install(const EFI_GUID* Guid, VOID* Table) {
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  return InstallOwned(*Guid, Table, nullptr);
}

EFI_STATUS ConfigTables::InstallOwned(const EFI_GUID& Guid, VOID* Table,
                                      std::shared_ptr<void> Owner) {
  // Linear search; Index equal to size() afterwards means the GUID is not installed.
  UINTN Index = 0;
  while (Index < Entries_.size() && Entries_[Index].VendorGuid != Guid) ++Index;
  // The previous owner is released only after the entry changed.
  std::shared_ptr<void> Previous;
  if (Table == nullptr) {
    if (Index == Entries_.size()) return EFI_NOT_FOUND;
    // Previous is destroyed only when this function returns, which is after Publish and
    // SignalGroup have run.
    Previous = std::move(Owners_[Index]);
    Entries_.erase(Entries_.begin() + Index);
    Owners_.erase(Owners_.begin() + Index);
  } else if (Index == Entries_.size()) {
    Entries_.push_back({Guid, Table});
    Owners_.push_back(std::move(Owner));
  } else {
    Entries_[Index].VendorTable = Table;
    Previous = std::exchange(Owners_[Index], std::move(Owner));
  }
  Publish();
  // Whoever waits for this table hears of the change.
  if (Events_ != nullptr) Events_->SignalGroup(Guid);
  return EFI_SUCCESS;
}

VOID* ConfigTables::Find(const EFI_GUID& Guid) const {
  for (const EFI_CONFIGURATION_TABLE& Entry : Entries_) {
    // Returns the first match; duplicates cannot arise because installing a known GUID replaces
    // its entry.
    if (Entry.VendorGuid == Guid) return Entry.VendorTable;
  }
  return nullptr;
}

ConfigTables& ConfigTables::Current() {
  return Machine::Current().Config();
}

void ConfigTables::InstallServices(EFI_SYSTEM_TABLE& St, EFI_BOOT_SERVICES& Bs,
                                   EFI_RUNTIME_SERVICES& Rt) {
  (void)Rt;
  St_ = &St;
  Bs.InstallConfigurationTable = Forward<&ConfigTables::Install>;
  Publish();
}

}  // namespace sim
