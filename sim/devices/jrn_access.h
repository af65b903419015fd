// sim::JrnAccess: the simulated journal access service behind
// JRN_ACCESS_PROTOCOL (include/jrn_access.h).
//
// It installs the protocol on a handle of its own. An inventory write
// replaces the inventory the service keeps with the written devices, less
// those marked removed, and adds an entry to the controller's event log;
// the retrieval members fetch the event log or the kept inventory (what
// was fetched is recorded). Every call is logged with its answer: the test
// oracle.
//
// Checks: a NULL This or list, a list that ends at once, a record of an
// unknown kind or without a name, and a queue or application chain longer
// than kMaxChain (a loop) answer EFI_INVALID_PARAMETER and keep nothing.
//
// Several instances may exist at once (each on its own handle), for runs
// that look for exactly one. Build them after Boot and destroy them before
// Shutdown.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "include/jrn_access.h"  // (this folder has a jrn_access.h of its own)

namespace sim {

class Machine;

// The table's members (and the calls the fault switch counts).
enum class JrnOp { WriteList, WriteQueue, RetrieveEvents, RetrieveInventory };

struct JrnAccessConfig {
  bool Install = true;
  UINT64 Version = 2;
  // Publish a table without WriteToInventoryLogV1 (a broken publisher).
  bool NullWriteMember = false;
  // Members published as NULL (WriteList: WriteToInventoryLogV1, ...).
  std::vector<JrnOp> Missing;
  // The controller's event log at boot, one text per event.
  std::vector<std::string> Events;
};

class JrnAccess {
 public:
  static constexpr UINTN kMaxChain = 1024;
  using Op = JrnOp;

  JrnAccess(Machine& Owner, JrnAccessConfig Config = {});
  ~JrnAccess();
  JrnAccess(const JrnAccess&) = delete;
  JrnAccess& operator=(const JrnAccess&) = delete;

  JRN_ACCESS_PROTOCOL* Protocol() { return &Protocol_; }
  EFI_HANDLE Handle() const { return Handle_; }

  // ---- The oracle ---------------------------------------------------------
  // The kept inventory, one line per device (Describe).
  const std::vector<std::string>& Inventory() const { return Inventory_; }
  const std::vector<std::string>& Events() const { return Events_; }
  // One line per call: "WriteToInventoryLogV1: 8 devices, 1 removed: Success".
  const std::vector<std::string>& Calls() const { return Calls_; }
  // What the retrieval members fetched: "events: 3", "inventory: 7".
  const std::vector<std::string>& Retrieved() const { return Retrieved_; }
  // A device record as one line, e.g.
  // `component 159 "Tessel System BIOS" BIOS: BIOS 0.2.0` or
  // `pci 1E3A:0073 sub 1E3A:1F51 at 06:00.0 "Tessel RC-755 Controller": FRMW 6.0.1-0039`.
  static std::string Describe(const JRN_DEVICE_RECORD& Record);

  // ---- Fault switch ---------------------------------------------------------
  // Every call of Which answers Status from now on (EFI_SUCCESS turns it
  // off); the call keeps and fetches nothing.
  void Fail(Op Which, EFI_STATUS Status);

  // ---- The members (the protocol's table forwards here) -------------------
  static JrnAccess* From(JRN_ACCESS_PROTOCOL* This);
  EFI_STATUS WriteList(JRN_DEVICE_RECORD** List);
  EFI_STATUS WriteQueue(JRN_DEVICE_QUEUE_ENTRY* Queue);
  EFI_STATUS RetrieveEvents();
  EFI_STATUS RetrieveInventory();

 private:
  // Keeps the devices (or refuses them all); logs the call as Member.
  EFI_STATUS Keep(const char* Member, const std::vector<const JRN_DEVICE_RECORD*>& Devices,
                  bool Valid);
  bool TakeFault(Op Which, EFI_STATUS* Status) const;

  Machine& Owner_;
  JRN_ACCESS_PROTOCOL Protocol_{};
  EFI_HANDLE Handle_ = nullptr;
  std::vector<std::string> Inventory_;
  std::vector<std::string> Events_;
  std::vector<std::string> Calls_;
  std::vector<std::string> Retrieved_;
  std::map<Op, EFI_STATUS> Faults_;
};

}  // namespace sim
