/*
 * Emulates SCSI devices on a simulated machine. The constructor installs a handle for each
 * configured disk, carrying a device path and a SCSI I/O protocol whose function pointers are
 * static thunks. Each thunk maps its protocol pointer back to a Disk through From, which scans
 * every instance registered in Live() and checks the record's signature. ExecuteScsiCommand then
 * forwards to Execute. Execute records every command, applies the first firing fault switch,
 * builds the INQUIRY answer and copies no more than the allocation length and the buffer room. The
 * destructor uninstalls the handles and drops the instance from the registry.
 */
#include "sim/devices/scsi_disk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/clock.h"
#include "sim/device_paths.h"
#include "sim/handles.h"
#include "sim/machine.h"

namespace sim {

namespace {

constexpr UINT8 kInquiry = 0x12;
constexpr UINT8 kPageDC = 0xDC;
constexpr UINT32 kStandardBytes = 36;
constexpr UINT32 kPageDCBytes = 290;

// Sense keys and additional sense codes of the CHECK CONDITION answers.
constexpr UINT8 kSenseIllegalRequest = 0x05;
constexpr UINT8 kAscInvalidOpcode = 0x20;
constexpr UINT8 kAscInvalidField = 0x24;

// Copies Text into exactly Width bytes at Offset, cutting longer text and padding shorter text
// with spaces; the caller must make sure Offset + Width lies inside Data, as nothing is
// bounds-checked here.
void PutText(std::vector<UINT8>& Data, size_t Offset, const std::string& Text, size_t Width) {
  for (size_t I = 0; I < Width; ++I) Data[Offset + I] = I < Text.size() ? UINT8(Text[I]) : ' ';
}

// Stores Value most significant byte first: I = 0 shifts by 56, so 0x0102030405060708 becomes the
// bytes 01 02 03 04 05 06 07 08.
void PutBigEndian64(std::vector<UINT8>& Data, size_t Offset, UINT64 Value) {
  for (size_t I = 0; I < 8; ++I) Data[Offset + I] = UINT8(Value >> (56 - 8 * I));
}

// Every caller passes a byte value, whose "0x" plus two digits plus terminator fits the 8-char
// buffer.
std::string Hex2(UINT32 Value) {
  char Text[8];
  std::snprintf(Text, sizeof Text, "0x%02X", Value);
  return Text;
}

// Names the statuses the log is expected to show; any other status falls through to its hex value.
std::string StatusName(EFI_STATUS Status) {
  switch (Status) {
    case EFI_SUCCESS:
      return "Success";
    case EFI_DEVICE_ERROR:
      return "Device Error";
    case EFI_TIMEOUT:
      return "Time out";
    case EFI_NOT_READY:
      return "Not Ready";
    case EFI_INVALID_PARAMETER:
      return "Invalid Parameter";
    case EFI_BAD_BUFFER_SIZE:
      return "Bad Buffer Size";
    case EFI_UNSUPPORTED:
      return "Unsupported";
  }
  char Text[32];
  std::snprintf(Text, sizeof Text, "status 0x%llX", static_cast<unsigned long long>(Status));
  return Text;
}

// Fixed-format sense data: ILLEGAL REQUEST with Asc.
void PutSense(EFI_SCSI_IO_SCSI_REQUEST_PACKET* Packet, UINT8 Asc) {
  // Fixed-format current sense: response code 0x70, sense key in byte 2, additional length 10 in
  // byte 7 (18 bytes in all), the ASC in byte 12; the remaining bytes are zero.
  UINT8 Sense[18] = {0x70, 0, kSenseIllegalRequest, 0, 0, 0, 0, 10, 0, 0, 0, 0, Asc, 0};
  // With no sense buffer Room is 0, so nothing is copied and SenseDataLength becomes 0; an 8-byte
  // buffer gets only the first 8 sense bytes, and the length reported back is 8.
  UINT8 Room = Packet->SenseData != nullptr ? Packet->SenseDataLength : 0;
  UINT8 Length = std::min<UINT8>(Room, sizeof Sense);
  if (Length != 0) std::memcpy(Packet->SenseData, Sense, Length);
  Packet->SenseDataLength = Length;
}

}  // namespace

// Static entry points stored in each protocol. Each one resolves its Disk through From and answers
// EFI_INVALID_PARAMETER for a protocol pointer that belongs to no live disk.
struct ScsiDisks::Thunks {
  static EFI_STATUS EFIAPI GetDeviceType(EFI_SCSI_IO_PROTOCOL* This, UINT8* DeviceType) {
    Disk* D = From(This);
    if (D == nullptr || DeviceType == nullptr) return EFI_INVALID_PARAMETER;
    *DeviceType = D->Spec.DeviceType;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetDeviceLocation(EFI_SCSI_IO_PROTOCOL* This, UINT8** Target,
                                             UINT64* Lun) {
    Disk* D = From(This);
    if (D == nullptr || Target == nullptr || Lun == nullptr) return EFI_INVALID_PARAMETER;
    // The caller's buffer holds the target id (TARGET_MAX_BYTES, 16 bytes).
    if (*Target == nullptr) return EFI_INVALID_PARAMETER;
    // Copies all 16 bytes: the constructor put the target little-endian into bytes 0-1 and left
    // the rest zero.
    std::memcpy(*Target, D->TargetBytes, sizeof D->TargetBytes);
    *Lun = D->Spec.Lun;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Reset(EFI_SCSI_IO_PROTOCOL* This) {
    // ResetBus and ResetDevice both land here; nothing is reset, and switches, counters and the
    // log are left unchanged.
    return From(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ExecuteScsiCommand(EFI_SCSI_IO_PROTOCOL* This,
                                              EFI_SCSI_IO_SCSI_REQUEST_PACKET* Packet,
                                              EFI_EVENT Event) {
    Disk* D = From(This);
    if (D == nullptr || Packet == nullptr) return EFI_INVALID_PARAMETER;
    // Non-blocking commands are not simulated: the command runs at once and
    // the event is not signalled.
    (void)Event;
    return D->Owner->Execute(*D, Packet);
  }
};

// A function-local static, so the registry exists before the first instance is built; constructors
// append to it, destructors remove from it, and From searches it.
std::vector<ScsiDisks*>& ScsiDisks::Live() {
  static std::vector<ScsiDisks*> Devices;
  return Devices;
}

// Finds the disk by the address of its protocol structure, then checks the record's signature; a
// pointer belonging to no registered disk yields null.
ScsiDisks::Disk* ScsiDisks::From(EFI_SCSI_IO_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  for (ScsiDisks* Device : Live()) {
    for (const auto& D : Device->Disks_) {
      if (&D->Protocol.Protocol == This)
        return D->Protocol.Signature == kSignature ? D.get() : nullptr;
    }
  }
  return nullptr;
}

ScsiDisks::ScsiDisks(Machine& Owner, ScsiConfig Config)
    : Owner_(Owner), Config_(std::move(Config)) {
  Live().push_back(this);
  HandleDatabase& Db = Owner_.Handles();
  for (size_t I = 0; I < Config_.Disks.size(); ++I) {
    // Each Disk lives on the heap under a unique_ptr, so the protocol address handed to the handle
    // database stays fixed as Disks_ grows.
    auto D = std::make_unique<Disk>();
    D->Spec = Config_.Disks[I];
    D->Index = I;
    D->Owner = this;
    // Stores the 16-bit target little-endian: target 0x0102 gives bytes 02 01.
    D->TargetBytes[0] = UINT8(D->Spec.Target);
    D->TargetBytes[1] = UINT8(D->Spec.Target >> 8);
    EFI_SCSI_IO_PROTOCOL& P = D->Protocol.Protocol;
    P.GetDeviceType = Thunks::GetDeviceType;
    P.GetDeviceLocation = Thunks::GetDeviceLocation;
    P.ResetBus = Thunks::Reset;
    P.ResetDevice = Thunks::Reset;
    P.ExecuteScsiCommand = Thunks::ExecuteScsiCommand;
    P.IoAlign = 0;
    D->Protocol.Signature = kSignature;
    D->Protocol.Owner = D.get();
    D->Path = dp::Join({dp::PciRoot(), dp::Pci(Config_.PciDevice, Config_.PciFunction),
                        dp::Scsi(D->Spec.Target, D->Spec.Lun)});
    std::vector<std::pair<const EFI_GUID*, void*>> Pairs = {
        {&gEfiDevicePathProtocolGuid, dp::AsPath(D->Path)},
        {&gEfiScsiIoProtocolGuid, &D->Protocol.Protocol}};
    // A disk that fails to install is still kept, so indices keep matching the config, but it gets
    // a null handle and a finding; the destructor skips it.
    if (EFI_ERROR(Db.InstallMultipleProtocolInterfaces(&D->Handle, Pairs))) {
      Findings_.push_back("scsi: disk " + std::to_string(I) + " could not be installed");
      D->Handle = nullptr;
    }
    Disks_.push_back(std::move(D));
  }
}

ScsiDisks::~ScsiDisks() {
  // Uninstalls only while the machine is booted, and only handles the database still knows.
  if (Owner_.Booted()) {
    HandleDatabase& Db = Owner_.Handles();
    for (const auto& D : Disks_) {
      if (D->Handle == nullptr || !Db.IsHandle(D->Handle)) continue;
      std::vector<std::pair<const EFI_GUID*, void*>> Pairs = {
          {&gEfiDevicePathProtocolGuid, dp::AsPath(D->Path)},
          {&gEfiScsiIoProtocolGuid, &D->Protocol.Protocol}};
      Db.UninstallMultipleProtocolInterfaces(D->Handle, Pairs);
    }
  }
  auto& Devices = Live();
  // Removing this instance from the registry makes From stop resolving its disks.
  Devices.erase(std::remove(Devices.begin(), Devices.end(), this), Devices.end());
}

std::vector<UINT8> ScsiDisks::StandardData(const ScsiDiskSpec& Spec) {
  std::vector<UINT8> Data(kStandardBytes, 0);
  Data[0] = Spec.DeviceType & 0x1F;
  Data[2] = 0x06;  // SPC-4
  Data[3] = 0x02;  // response data format
  // The additional length counts the bytes after byte 4: 36 - 5 = 31.
  Data[4] = UINT8(kStandardBytes - 5);
  PutText(Data, 8, Spec.Vendor, 8);
  PutText(Data, 16, Spec.Product, 16);
  PutText(Data, 32, Spec.Revision, 4);
  return Data;
}

std::vector<UINT8> ScsiDisks::PageDCData(const ScsiDiskSpec& Spec) {
  std::vector<UINT8> Data(kPageDCBytes, 0);
  const ScsiPageDC& P = Spec.PageDC;
  Data[0] = Spec.DeviceType & 0x1F;
  Data[1] = kPageDC;
  // The page length counts the bytes after byte 3, stored big-endian: 290 - 4 = 286 = 0x011E,
  // giving 0x01 and 0x1E.
  Data[2] = UINT8((kPageDCBytes - 4) >> 8);
  Data[3] = UINT8(kPageDCBytes - 4);
  PutText(Data, 4, Spec.Vendor, 8);
  PutText(Data, 12, Spec.Product, 16);
  PutText(Data, 28, Spec.Revision, 4);
  PutText(Data, 32, P.Serial, 20);
  PutBigEndian64(Data, 60, P.SasAddress1);
  PutBigEndian64(Data, 68, P.SasAddress2);
  PutText(Data, 76, P.Width, 4);
  PutText(Data, 80, P.Height, 4);
  PutText(Data, 84, P.DeviceId, 8);
  PutText(Data, 244, P.Year, 4);
  PutText(Data, 248, P.Week, 2);
  PutText(Data, 250, P.Day, 2);
  PutText(Data, 260, P.Tag, 24);
  return Data;
}

EFI_STATUS ScsiDisks::Execute(Disk& D, EFI_SCSI_IO_SCSI_REQUEST_PACKET* Packet) {
  Command C;
  C.AtNs = Owner_.Clock().Now();
  C.Disk = D.Index;
  // The entry InTransferLength is kept for the log because Finish overwrites the packet field with
  // the count actually transferred.
  C.Room = Packet->InTransferLength;
  if (Packet->Cdb != nullptr && Packet->CdbLength != 0) {
    const UINT8* Cdb = static_cast<const UINT8*>(Packet->Cdb);
    C.Cdb.assign(Cdb, Cdb + Packet->CdbLength);
  }
  const UINT32 Room = Packet->InTransferLength;
  const UINT8 SenseRoom = Packet->SenseData != nullptr ? Packet->SenseDataLength : 0;
  // Finish writes the outcome into the packet, clears SenseDataLength unless the answer is CHECK
  // CONDITION, and appends the command to Log_, so every path, invalid parameters included, is
  // logged.
  auto Finish = [&](EFI_STATUS Status, UINT8 Target, UINT8 Host, UINT32 Transferred) {
    Packet->TargetStatus = Target;
    Packet->HostAdapterStatus = Host;
    Packet->InTransferLength = Transferred;
    Packet->OutTransferLength = 0;
    if (Target != EFI_SCSI_IO_STATUS_TARGET_CHECK_CONDITION) Packet->SenseDataLength = 0;
    C.Status = Status;
    C.TargetStatus = Target;
    C.HostStatus = Host;
    C.Transferred = Transferred;
    Log_.push_back(C);
    return Status;
  };
  // Clears the whole entry Room; used by answers that transfer nothing.
  auto ZeroBuffer = [&] {
    if (Packet->InDataBuffer != nullptr && Room != 0) std::memset(Packet->InDataBuffer, 0, Room);
  };

  // A CDB shorter than 6 bytes (or none), or a nonzero length with a null buffer, is rejected
  // before any fault switch is counted.
  if (C.Cdb.size() < 6 || (Room != 0 && Packet->InDataBuffer == nullptr) ||
      (SenseRoom != 0 && Packet->SenseData == nullptr)) {
    return Finish(EFI_INVALID_PARAMETER, 0, 0, 0);
  }
  const bool Evpd = (C.Cdb[1] & 1) != 0;
  const UINT8 Page = C.Cdb[2];
  const bool IsInquiry = C.Cdb[0] == kInquiry;

  // The fault switches.
  ScsiCommandMatch Kind = !IsInquiry                ? ScsiCommandMatch::Any
                          : Evpd && Page == kPageDC ? ScsiCommandMatch::PageDC
                          : !Evpd                   ? ScsiCommandMatch::Standard
                                                    : ScsiCommandMatch::Any;
  // Non-INQUIRY commands and EVPD pages other than 0xDC classify as Any, so only switches matching
  // Any count them; a Standard switch counts only EVPD-0 inquiries.
  const ScsiFault* Fired = nullptr;
  // Every matching switch advances Seen even after another has fired, so all counters stay in
  // step. The first switch in insertion order whose window First..Last covers Seen wins, with Last
  // 0 meaning no end.
  for (Switch& S : D.Switches) {
    if (S.Match != ScsiCommandMatch::Any && S.Match != Kind) continue;
    ++S.Seen;
    if (Fired == nullptr && S.Seen >= S.First && (S.Last == 0 || S.Seen <= S.Last)) Fired = &S.F;
  }
  std::optional<UINT32> CutTo;
  std::optional<UINT8> PageCodeAs;
  // Status, TargetStatus and HostStatus faults answer at once; ShortTransfer and PageCode only
  // alter the normal answer built below.
  if (Fired != nullptr) {
    C.Injected = true;
    switch (Fired->Kind) {
      case ScsiFaultKind::Status:
        return Finish(Fired->Status, 0, 0, 0);
      case ScsiFaultKind::TargetStatus:
        ZeroBuffer();
        return Finish(EFI_SUCCESS, Fired->Code, 0, 0);
      case ScsiFaultKind::HostStatus:
        ZeroBuffer();
        return Finish(EFI_SUCCESS, 0, Fired->Code, 0);
      case ScsiFaultKind::ShortTransfer:
        CutTo = Fired->Length;
        break;
      case ScsiFaultKind::PageCode:
        PageCodeAs = Fired->Code;
        break;
    }
  }

  // Any opcode other than INQUIRY returns EFI_SUCCESS with CHECK CONDITION and invalid-opcode
  // sense.
  if (!IsInquiry) {
    ZeroBuffer();
    PutSense(Packet, kAscInvalidOpcode);
    return Finish(EFI_SUCCESS, EFI_SCSI_IO_STATUS_TARGET_CHECK_CONDITION, 0, 0);
  }
  // The allocation length is big-endian in CDB bytes 3-4: 0x01 0x22 gives 290.
  const UINT32 Allocation = (UINT32(C.Cdb[3]) << 8) | C.Cdb[4];
  // When strict, asking for more than the buffer holds fails as an overrun before any data is
  // built; when not strict, the copy below is simply bounded by Room.
  if (Allocation > Room && D.Spec.StrictAllocation) {
    return Finish(EFI_DEVICE_ERROR, 0, EFI_SCSI_IO_STATUS_HOST_ADAPTER_DATA_OVERRUN_UNDERRUN, 0);
  }

  std::vector<UINT8> Data;
  if (!Evpd) {
    // A standard inquiry (EVPD clear) with a nonzero page code is an invalid field in the CDB.
    if (Page != 0) {
      ZeroBuffer();
      PutSense(Packet, kAscInvalidField);
      return Finish(EFI_SUCCESS, EFI_SCSI_IO_STATUS_TARGET_CHECK_CONDITION, 0, 0);
    }
    Data = StandardData(D.Spec);
  } else if (Page == 0x00) {
    // Page 0x00 lists 0x00 and 0x80, plus 0xDC when configured, so byte 3 becomes 2 or 3.
    Data = {UINT8(D.Spec.DeviceType & 0x1F), 0x00, 0, 0, 0x00, 0x80};
    if (D.Spec.HasPageDC) Data.push_back(kPageDC);
    Data[3] = UINT8(Data.size() - 4);
  } else if (Page == 0x80) {
    // Page 0x80 is a 4-byte header followed by the serial's raw bytes, unpadded.
    Data = {UINT8(D.Spec.DeviceType & 0x1F), 0x80, 0, UINT8(D.Spec.UnitSerial.size())};
    Data.insert(Data.end(), D.Spec.UnitSerial.begin(), D.Spec.UnitSerial.end());
  } else if (Page == kPageDC && D.Spec.HasPageDC) {
    Data = PageDCData(D.Spec);
  } else {
    // Pages the disk lacks, including 0xDC when HasPageDC is false, are answered as Spec.Missing
    // selects.
    switch (D.Spec.Missing) {
      case MissingPage::CheckCondition:
        ZeroBuffer();
        PutSense(Packet, kAscInvalidField);
        return Finish(EFI_SUCCESS, EFI_SCSI_IO_STATUS_TARGET_CHECK_CONDITION, 0, 0);
      case MissingPage::DeviceError:
        return Finish(EFI_DEVICE_ERROR, 0, 0, 0);
      case MissingPage::IgnoresEvpd:
        Data = StandardData(D.Spec);
        break;
    }
  }
  // The page code is overwritten after the data is built, so the body stays that of the page asked
  // for.
  if (PageCodeAs && Data.size() > 1) Data[1] = *PageCodeAs;
  // Count is the least of allocation, room and data size: a standard inquiry with allocation 255
  // and room 96 returns 36 bytes, and with allocation 16 it returns 16.
  UINT32 Count = std::min<UINT32>({Allocation, Room, UINT32(Data.size())});
  // A short-transfer fault can only shrink Count, never enlarge it.
  if (CutTo) Count = std::min(Count, *CutTo);
  if (Count != 0) std::memcpy(Packet->InDataBuffer, Data.data(), Count);
  return Finish(EFI_SUCCESS, EFI_SCSI_IO_STATUS_TARGET_GOOD, EFI_SCSI_IO_STATUS_HOST_ADAPTER_OK,
                Count);
}

void ScsiDisks::FailNext(size_t Disk, ScsiCommandMatch Match, UINT32 Count, const ScsiFault& F) {
  if (Disk >= Disks_.size() || Count == 0) return;
  // Seen 0, First 1 and Last Count make the switch fire on the next Count matching commands; a bad
  // disk index or Count 0 is ignored.
  Disks_[Disk]->Switches.push_back({Match, F, 0, 1, Count});
}

void ScsiDisks::FailFrom(size_t Disk, ScsiCommandMatch Match, UINT64 N, const ScsiFault& F) {
  if (Disk >= Disks_.size()) return;
  // N 0 is treated as 1, and Last 0 keeps the switch firing without end.
  Disks_[Disk]->Switches.push_back({Match, F, 0, N == 0 ? 1 : N, 0});
}

std::vector<std::string> ScsiDisks::LogLines() const {
  std::vector<std::string> Lines;
  for (const Command& C : Log_) {
    std::string Line = "disk " + std::to_string(C.Disk) + ": ";
    // Decodes only INQUIRY CDBs of at least 6 bytes; others show their opcode, or "none" when no
    // CDB was given.
    if (C.Cdb.size() >= 6 && C.Cdb[0] == kInquiry) {
      Line += (C.Cdb[1] & 1) ? "INQUIRY EVPD page " + Hex2(C.Cdb[2]) : "INQUIRY standard";
      Line += ", allocation " + std::to_string((UINT32(C.Cdb[3]) << 8) | C.Cdb[4]);
    } else {
      Line += "CDB " + (C.Cdb.empty() ? std::string("none") : Hex2(C.Cdb[0]));
    }
    Line += ", room " + std::to_string(C.Room) + " -> " + StatusName(C.Status) + ", target " +
            Hex2(C.TargetStatus) + ", host " + Hex2(C.HostStatus) + ", " +
            std::to_string(C.Transferred) + " bytes";
    if (C.Injected) Line += " (injected)";
    Lines.push_back(Line);
  }
  return Lines;
}

}  // namespace sim
