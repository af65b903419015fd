// sim::ScsiDisks: SCSI devices behind a SCSI controller, each published as
// firmware's SCSI bus driver publishes it: a handle with a device path
// (PciRoot/Pci(dev,fn)/Scsi(target,lun)) and EFI_SCSI_IO_PROTOCOL
// (include/uefi/protocol/scsi_io.h), whose ExecuteScsiCommand is a
// pass-through to the device.
//
// What a device answers (6-byte CDBs, data-in only):
//
//   INQUIRY (0x12), EVPD 0: the standard inquiry data (36 bytes: device
//     type, version 6, response format 2, vendor 8-15, product 16-31,
//     revision 32-35, blank-padded).
//   INQUIRY, EVPD 1: page 0x00 (the pages it has), 0x80 (unit serial
//     number) and, on a disk configured with it, the vendor page 0xDC (290
//     bytes: vendor 4-11, product 12-27, revision 28-31, serial 32-51, SAS
//     addresses 60-67 and 68-75 most significant byte first, width 76-79,
//     height 80-83, device id 84-91, manufacturing year 244-247, week
//     248-249, day 250-251, the tag 260-283).
//   A page it does not have, as configured (MissingPage): CHECK CONDITION
//     (EFI_SUCCESS, target status 0x02, nothing transferred and the buffer
//     zeroed, sense ILLEGAL REQUEST / invalid field in CDB: what the
//     emulated disks of common virtual machines do), EFI_DEVICE_ERROR, or
//     the standard data as if the EVPD bit were clear.
//   Any other operation code: CHECK CONDITION, invalid command operation code.
//
// The allocation length of the CDB (bytes 3-4) bounds the transfer. An
// allocation length larger than the packet's InTransferLength is a data
// overrun (StrictAllocation, on by default): EFI_DEVICE_ERROR with host
// adapter status 0x12 and nothing transferred, as those emulated disks
// answer. On return InTransferLength holds the bytes transferred and
// SenseDataLength the sense bytes written.
//
// Fault switches replace the answer of matching commands (ExecuteScsiCommand
// failing with a status, a target status or host-adapter status that is not
// good with a zeroed buffer, a transfer cut short) for the next N commands
// or from the N-th on, or answer the page asked for under another page
// code. Every command is logged with its CDB (the oracle).
//
// Build it after Boot and destroy it before Shutdown.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "uefi/protocol/scsi_io.h"

namespace sim {

class Machine;

enum class MissingPage {
  CheckCondition,  // EFI_SUCCESS, target status CHECK CONDITION, zeroed buffer
  DeviceError,     // EFI_DEVICE_ERROR
  IgnoresEvpd,     // the standard data, as if EVPD were clear
};

// The vendor page 0xDC's fields (texts are blank-padded to their width and
// cut at it).
struct ScsiPageDC {
  std::string Serial;  // 20
  UINT64 SasAddress1 = 0;
  UINT64 SasAddress2 = 0;
  std::string Width;     // 4
  std::string Height;    // 4
  std::string DeviceId;  // 8
  std::string Year;      // 4
  std::string Week;      // 2
  std::string Day;       // 2
  std::string Tag;       // 24; bytes 3-7 of it are the part number
};

struct ScsiDiskSpec {
  UINT8 DeviceType = EFI_SCSI_IO_TYPE_DISK;
  UINT16 Target = 0;
  UINT16 Lun = 0;
  std::string Vendor = "TESSEL";    // 8
  std::string Product = "SX-9120";  // 16
  std::string Revision = "A100";    // 4
  std::string UnitSerial = "0000";  // page 0x80
  bool HasPageDC = false;
  ScsiPageDC PageDC;
  MissingPage Missing = MissingPage::CheckCondition;
  bool StrictAllocation = true;
};

struct ScsiConfig {
  UINT8 PciDevice = 0x03;
  UINT8 PciFunction = 0;
  std::vector<ScsiDiskSpec> Disks;
};

// What a fault switch makes a command answer.
enum class ScsiFaultKind {
  Status,         // ExecuteScsiCommand answers Status, nothing transferred
  TargetStatus,   // EFI_SUCCESS, the target status Code, zeroed buffer, nothing transferred
  HostStatus,     // EFI_SUCCESS, the host-adapter status Code, zeroed buffer, nothing transferred
  ShortTransfer,  // the command is carried out; only Length bytes come back
  PageCode        // the command is carried out; byte 1 of the data (an EVPD
                  // page's code) comes back as Code: a whole answer of
                  // another page (a device that answers the page it has
                  // for any page asked)
};
struct ScsiFault {
  ScsiFaultKind Kind = ScsiFaultKind::Status;
  EFI_STATUS Status = EFI_DEVICE_ERROR;
  UINT8 Code = 0;
  UINT32 Length = 0;
};
// Which commands a switch counts.
enum class ScsiCommandMatch { Any, Standard, PageDC };

class ScsiDisks {
 public:
  static constexpr UINT32 kSignature = Signature32('s', 'c', 's', 'i');

  struct Command {
    UINT64 AtNs = 0;
    size_t Disk = 0;
    std::vector<UINT8> Cdb;
    UINT32 Room = 0;  // InTransferLength on entry
    EFI_STATUS Status = EFI_SUCCESS;
    UINT8 TargetStatus = 0;
    UINT8 HostStatus = 0;
    UINT32 Transferred = 0;
    bool Injected = false;
  };

  ScsiDisks(Machine& Owner, ScsiConfig Config);
  ~ScsiDisks();
  ScsiDisks(const ScsiDisks&) = delete;
  ScsiDisks& operator=(const ScsiDisks&) = delete;

  size_t Count() const { return Disks_.size(); }
  EFI_HANDLE Handle(size_t Index) const { return Disks_[Index]->Handle; }
  EFI_SCSI_IO_PROTOCOL* Protocol(size_t Index) { return &Disks_[Index]->Protocol.Protocol; }
  const ScsiDiskSpec& Spec(size_t Index) const { return Disks_[Index]->Spec; }

  const std::vector<Command>& Log() const { return Log_; }
  void ClearLog() { Log_.clear(); }
  // The log as lines: "disk 0: INQUIRY EVPD page 0xDC, allocation 290, room
  // 290 -> Success, target 0x00, host 0x00, 290 bytes".
  std::vector<std::string> LogLines() const;
  const std::vector<std::string>& Findings() const { return Findings_; }

  // The next Count matching commands of disk Disk answer F.
  void FailNext(size_t Disk, ScsiCommandMatch Match, UINT32 Count, const ScsiFault& F);
  // Every matching command of disk Disk from the N-th from now on answers F.
  void FailFrom(size_t Disk, ScsiCommandMatch Match, UINT64 N, const ScsiFault& F);

  // The data the device holds: its standard inquiry data and its page 0xDC.
  static std::vector<UINT8> StandardData(const ScsiDiskSpec& Spec);
  static std::vector<UINT8> PageDCData(const ScsiDiskSpec& Spec);

 private:
  struct Disk;
  struct ScsiRecord {
    EFI_SCSI_IO_PROTOCOL Protocol;
    UINT32 Signature;
    Disk* Owner;
  };
  struct Switch {
    ScsiCommandMatch Match;
    ScsiFault F;
    UINT64 Seen = 0;
    UINT64 First = 1;
    UINT64 Last = 0;  // 0: no end
  };
  struct Disk {
    ScsiDiskSpec Spec;
    size_t Index = 0;
    ScsiDisks* Owner = nullptr;
    EFI_HANDLE Handle = nullptr;
    std::vector<UINT8> Path;
    UINT8 TargetBytes[16] = {};
    ScsiRecord Protocol{};
    std::vector<Switch> Switches;
  };
  struct Thunks;
  friend struct Thunks;

  static std::vector<ScsiDisks*>& Live();
  static Disk* From(EFI_SCSI_IO_PROTOCOL* This);
  EFI_STATUS Execute(Disk& D, EFI_SCSI_IO_SCSI_REQUEST_PACKET* Packet);

  Machine& Owner_;
  ScsiConfig Config_;
  std::vector<std::unique_ptr<Disk>> Disks_;
  std::vector<Command> Log_;
  std::vector<std::string> Findings_;
};

}  // namespace sim
