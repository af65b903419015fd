// sim::TolvaAccess: the simulated managed-storage access table
// (include/tolva_access.h).
//
// It installs TOLVA_ACCESS_TABLE in the machine's configuration table and
// answers OpenTolvaVolume(Label, &Fs, NULL, TRUE) with the Simple File System
// protocol of the machine's volume that has that label (sim/volumes.h,
// labels compared without regard to ASCII case): EFI_NOT_FOUND for a label no
// volume has (a removed volume included, or one Labels, when set, does not
// list), EFI_NO_MEDIA for a volume that has not appeared yet,
// EFI_INVALID_PARAMETER for a NULL Label or FileSystem. Every call is logged (the test oracle).
// Faults of the table itself come from its own switches; faults of the file calls behind it come
// from the volume's switches (Volume::Faults()).
//
// The members have no context pointer, so they reach the one table that is
// installed now: two at a time is a setup error (the second aborts). Build
// it after Boot and destroy it before Shutdown.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "include/tolva_access.h"  // (this folder has a tolva_access.h of its own)

namespace sim {

class Machine;

struct TolvaAccessConfig {
  // Install the table in the configuration table (false: build it but leave
  // it out, for "no table" runs).
  bool Install = true;
  // When set, only these labels are known to the table (others:
  // EFI_NOT_FOUND, even when a volume has them).
  std::optional<std::vector<std::string>> Labels;
};

class TolvaAccess {
 public:
  struct Call {
    std::string Label;  // UTF-8; "<null>" for a NULL label
    bool ReservedNull;
    BOOLEAN Flag;
    EFI_STATUS Status;
  };

  TolvaAccess(Machine& Owner, TolvaAccessConfig Config = {});
  ~TolvaAccess();
  TolvaAccess(const TolvaAccess&) = delete;
  TolvaAccess& operator=(const TolvaAccess&) = delete;

  TOLVA_ACCESS_TABLE* Table() { return &Table_; }
  bool Installed() const { return Installed_; }
  // Removes the entry from the configuration table (the table memory stays
  // until the object goes).
  void Uninstall();

  // ---- The oracle ---------------------------------------------------------
  const std::vector<Call>& Calls() const { return Calls_; }
  // Whether calls are logged (they are by default). A fuzzer that reads no
  // log turns this off so a machine serving every input does not grow; the
  // calls are still answered and counted against the fault switches.
  void KeepCalls(bool Keep) { KeepCalls_ = Keep; }

  // ---- Fault switches of OpenTolvaVolume ---------------------------------
  // The N-th call from now (N >= 1) answers Status, once.
  void FailAt(UINT64 N, EFI_STATUS Status);
  // Every call from the N-th on answers Status (N = 0 turns it off).
  void FailFrom(UINT64 N, EFI_STATUS Status);
  // Per label (compared without regard to ASCII case): the N-th call for
  // Label from now answers Status, once (From false), or that call and every
  // later one for Label (From true). Calls for other labels are not counted.
  // A new switch for a label replaces its old one; N = 0 removes it.
  void FailLabel(const std::string& Label, UINT64 N, bool From, EFI_STATUS Status);
  // Opens succeed but hand out a NULL file system (a broken publisher).
  void GiveNullFileSystem(bool On) { NullFs_ = On; }

  // ---- The member (the table forwards here) -------------------------------
  // The one table (its member has no This pointer).
  static TolvaAccess& Current();
  EFI_STATUS OpenTolvaVolume(const CHAR16* Label, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL** FileSystem,
                             VOID* Reserved, BOOLEAN Flag);

 private:
  Machine& Owner_;
  TolvaAccessConfig Config_;
  TOLVA_ACCESS_TABLE Table_{};
  bool Installed_ = false;
  std::vector<Call> Calls_;
  bool KeepCalls_ = true;
  UINT64 Seen_ = 0;  // calls counted since the last switch was set
  UINT64 AtN_ = 0;
  EFI_STATUS AtStatus_ = EFI_SUCCESS;
  UINT64 FromN_ = 0;
  EFI_STATUS FromStatus_ = EFI_SUCCESS;
  bool NullFs_ = false;
  struct LabelSwitch {
    std::string Label;
    UINT64 Seen = 0;  // calls for the label since the switch was set
    UINT64 N = 0;
    bool From = false;
    EFI_STATUS Status = EFI_SUCCESS;
  };
  std::vector<LabelSwitch> LabelSwitches_;
};

}  // namespace sim
