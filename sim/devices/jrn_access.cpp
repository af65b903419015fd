// The simulated journal access service: inventories kept, logs fetched.
#include "sim/devices/jrn_access.h"

#include <algorithm>
#include <cstdio>

#include "sim/handles.h"
#include "sim/machine.h"
#include "sim/thunk.h"
#include "support/print.h"

namespace sim {

namespace {

// Every live JrnAccess, added by the constructor and removed by the destructor; From searches it
// to map a protocol table back to its service.
std::vector<JrnAccess*>& Instances() {
  static std::vector<JrnAccess*> All;
  return All;
}

std::string Text(const CHAR8* Value) {
  // A null pointer prints as "<null>", so describing a record never dereferences it.
  return Value != nullptr ? std::string(Value) : std::string("<null>");
}

std::string StatusText(EFI_STATUS Status) {
  std::string Out;
  // Each CHAR16 is narrowed to a char; a null string from StatusToString yields "".
  for (const CHAR16* C = StatusToString(Status); C != nullptr && *C != 0; ++C) Out += char(*C);
  return Out;
}

std::string Hex(UINT64 Value, int Digits) {
  char Buffer[32];
  // Digits is a minimum width, zero-padded and uppercase: Hex(0xA, 2) is "0A", and Hex(0x12345, 4)
  // is "12345", not truncated.
  std::snprintf(Buffer, sizeof Buffer, "%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Buffer;
}

}  // namespace

JrnAccess::JrnAccess(Machine& Owner, JrnAccessConfig Config)
    : Owner_(Owner), Events_(std::move(Config.Events)) {
  Protocol_.Version = Config.Version;
  // The table points at thunks that forward to the member functions; NullWriteMember and then
  // Missing clear members, so either can remove WriteToInventoryLogV1.
  Protocol_.WriteToInventoryLogV1 =
      Config.NullWriteMember ? nullptr : Forward<&JrnAccess::WriteList>;
  Protocol_.WriteToInventoryLogFromQV1 = Forward<&JrnAccess::WriteQueue>;
  Protocol_.RetrieveEventLogV1 = Forward<&JrnAccess::RetrieveEvents>;
  Protocol_.RetrieveInventoryLogV1 = Forward<&JrnAccess::RetrieveInventory>;
  for (Op Member : Config.Missing) {
    switch (Member) {
      case Op::WriteList:
        Protocol_.WriteToInventoryLogV1 = nullptr;
        break;
      case Op::WriteQueue:
        Protocol_.WriteToInventoryLogFromQV1 = nullptr;
        break;
      case Op::RetrieveEvents:
        Protocol_.RetrieveEventLogV1 = nullptr;
        break;
      case Op::RetrieveInventory:
        Protocol_.RetrieveInventoryLogV1 = nullptr;
        break;
    }
  }
  // Registered before installing, so From finds the service as soon as the table is published.
  Instances().push_back(this);
  if (Config.Install) {
    EFI_STATUS Status =
        Owner_.Handles().InstallProtocol(&Handle_, gJrnAccessProtocolGuid, &Protocol_);
    // A failed install leaves Handle_ null, which keeps the destructor from uninstalling.
    if (EFI_ERROR(Status)) Handle_ = nullptr;
  }
}

JrnAccess::~JrnAccess() {
  // Uninstalled only when installed and the machine is still booted; the registry entry is removed
  // in every case.
  if (Handle_ != nullptr && Owner_.Booted()) {
    Owner_.Handles().UninstallProtocol(Handle_, gJrnAccessProtocolGuid, &Protocol_);
  }
  auto& All = Instances();
  All.erase(std::remove(All.begin(), All.end(), this), All.end());
}

JrnAccess* JrnAccess::From(JRN_ACCESS_PROTOCOL* This) {
  for (JrnAccess* Service : Instances()) {
    if (&Service->Protocol_ == This) return Service;
  }
  return nullptr;
}

void JrnAccess::Fail(Op Which, EFI_STATUS Status) {
  // Passing EFI_SUCCESS clears a fault instead of storing it.
  if (Status == EFI_SUCCESS) {
    Faults_.erase(Which);
  } else {
    Faults_[Which] = Status;
  }
}

bool JrnAccess::TakeFault(Op Which, EFI_STATUS* Status) const {
  // The fault is read, not removed, so it answers every later call of that member until
  // Fail(Which, EFI_SUCCESS) clears it.
  auto It = Faults_.find(Which);
  if (It == Faults_.end()) return false;
  *Status = It->second;
  return true;
}

std::string JrnAccess::Describe(const JRN_DEVICE_RECORD& R) {
  std::string Line;
  if (R.Kind == JRN_DEVICE_COMPONENT) {
    Line = "component " + std::to_string(R.Id1) + " \"" + Text(R.Name) + "\"";
    // For a component, Id3 holds the address of a CHAR8 text and a non-zero Id2 adds " BIOS": Id1
    // 5, Name "Disk", Id2 1 and Id3 0 give `component 5 "Disk" BIOS:` before the applications.
    if (R.Id3 != 0) Line += " at \"" + Text(reinterpret_cast<const CHAR8*>(R.Id3)) + "\"";
    if (R.Id2 != 0) Line += " BIOS";
  } else {
    // Id1, Id2, Id3 and SubDevice print as four hex digits, Bus and Device as two, Function as
    // one: Id1 0x8086 and Id2 0x1572 start the line "pci 8086:1572".
    Line = "pci " + Hex(R.Id1, 4) + ":" + Hex(R.Id2, 4) + " sub " + Hex(R.Id3, 4) + ":" +
           Hex(R.SubDevice, 4) + " at " + Hex(R.Bus, 2) + ":" + Hex(R.Device, 2) + "." +
           Hex(R.Function, 1) + " \"" + Text(R.Name) + "\"";
  }
  Line += ":";
  UINTN Count = 0;
  // The walk stops after kMaxChain nodes so a looped chain ends; a null Application prints
  // "<null>".
  for (const JRN_APPLICATION_NODE* N = R.Applications; N != nullptr && Count < kMaxChain;
       N = N->Next, ++Count) {
    if (Count != 0) Line += ",";
    if (N->Application == nullptr) {
      Line += " <null>";
      continue;
    }
    Line += " " + Text(N->Application->Type) + " " + Text(N->Application->Version);
  }
  if (Count == 0) Line += " no applications";
  return Line;
}

EFI_STATUS JrnAccess::Keep(const char* Member, const std::vector<const JRN_DEVICE_RECORD*>& Devices,
                           bool Valid) {
  EFI_STATUS Status = EFI_SUCCESS;
  // An empty list is invalid; each record is still checked for a known Kind, a Name and a bounded
  // application chain.
  if (Devices.empty()) Valid = false;
  for (const JRN_DEVICE_RECORD* R : Devices) {
    if ((R->Kind != JRN_DEVICE_COMPONENT && R->Kind != JRN_DEVICE_PCI) || R->Name == nullptr) {
      Valid = false;
    }
    UINTN Apps = 0;
    // Counting stops past kMaxChain, so a cyclic chain is caught without looping forever.
    for (const JRN_APPLICATION_NODE* N = R->Applications; N != nullptr; N = N->Next) {
      if (++Apps > kMaxChain) {
        Valid = false;
        break;
      }
    }
  }
  UINTN Removed = 0;
  // An invalid call leaves the inventory and events as they were.
  if (!Valid) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    // A valid call replaces the whole inventory; records with Removed set are counted but not
    // kept, so three devices with one removed leave two and the event "Inventory updated: 2
    // devices".
    Inventory_.clear();
    for (const JRN_DEVICE_RECORD* R : Devices) {
      if (R->Removed != 0) {
        ++Removed;
        continue;
      }
      Inventory_.push_back(Describe(*R));
    }
    Events_.push_back("Inventory updated: " + std::to_string(Inventory_.size()) + " devices");
  }
  // Logged on both outcomes, with the number of devices passed rather than kept.
  Calls_.push_back(std::string(Member) + ": " + std::to_string(Devices.size()) + " devices, " +
                   std::to_string(Removed) + " removed: " + StatusText(Status));
  return Status;
}

EFI_STATUS JrnAccess::WriteList(JRN_DEVICE_RECORD** List) {
  EFI_STATUS Status;
  // An injected fault returns before the list is read and logs only the status.
  if (TakeFault(Op::WriteList, &Status)) {
    Calls_.push_back("WriteToInventoryLogV1: " + StatusText(Status));
    return Status;
  }
  std::vector<const JRN_DEVICE_RECORD*> Devices;
  bool Valid = List != nullptr;
  // The list ends at its first null; an entry at index kMaxChain means too many and refuses the
  // call, and a null List reaches Keep with no devices.
  for (UINTN I = 0; Valid && List[I] != nullptr; ++I) {
    if (I >= kMaxChain) {
      Valid = false;
      break;
    }
    Devices.push_back(List[I]);
  }
  return Keep("WriteToInventoryLogV1", Devices, Valid);
}

EFI_STATUS JrnAccess::WriteQueue(JRN_DEVICE_QUEUE_ENTRY* Queue) {
  EFI_STATUS Status;
  if (TakeFault(Op::WriteQueue, &Status)) {
    Calls_.push_back("WriteToInventoryLogFromQV1: " + StatusText(Status));
    return Status;
  }
  std::vector<const JRN_DEVICE_RECORD*> Devices;
  bool Valid = Queue != nullptr;
  // The queue is followed through Next; more than kMaxChain entries is refused, which also ends a
  // looped queue.
  for (const JRN_DEVICE_QUEUE_ENTRY* E = Queue; Valid && E != nullptr; E = E->Next) {
    if (Devices.size() >= kMaxChain) {
      Valid = false;
      break;
    }
    Devices.push_back(&E->Device);
  }
  return Keep("WriteToInventoryLogFromQV1", Devices, Valid);
}

EFI_STATUS JrnAccess::RetrieveEvents() {
  EFI_STATUS Status = EFI_SUCCESS;
  // Under a fault nothing is added to Retrieved_, but the call is still logged with the fault's
  // status.
  if (!TakeFault(Op::RetrieveEvents, &Status)) {
    Retrieved_.push_back("events: " + std::to_string(Events_.size()));
  }
  Calls_.push_back("RetrieveEventLogV1: " + StatusText(Status));
  return Status;
}

EFI_STATUS JrnAccess::RetrieveInventory() {
  EFI_STATUS Status = EFI_SUCCESS;
  if (!TakeFault(Op::RetrieveInventory, &Status)) {
    // The count is the inventory's current size, set by the last valid write.
    Retrieved_.push_back("inventory: " + std::to_string(Inventory_.size()));
  }
  Calls_.push_back("RetrieveInventoryLogV1: " + StatusText(Status));
  return Status;
}

}  // namespace sim
