// sim::ScsiDisks: what a simulated SCSI device answers, as a table of
// requests (the emulated disks' ways included), and the variable services'
// TPL rule.
#include "sim/devices/scsi_disk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/testing/machine_test.h"

namespace {

// One row of the inquiry table: the command sent to a disk built from Spec, and the status,
// adapter bytes, transfer length and sense key expected back.
struct Request {
  const char* Name;
  sim::ScsiDiskSpec Spec;
  std::vector<UINT8> Cdb;
  // Bytes offered in the data buffer and passed as InTransferLength; the buffer gets one extra
  // guard byte beyond this.
  UINT32 Room;
  // Sense buffer size; zero sends a null sense pointer.
  UINT8 SenseRoom;
  EFI_STATUS Status;
  UINT8 Target;
  UINT8 Host;
  // Expected InTransferLength after the call, which the device overwrites with the bytes it
  // actually moved.
  UINT32 Transferred;
  UINT8 SenseKey;  // 0: no sense expected
};

// Disk spec that serves page 0xDC, whose SasAddress1 is checked byte by byte at offsets 60 and 67
// of the answer.
sim::ScsiDiskSpec WithPage() {
  sim::ScsiDiskSpec S;
  S.HasPageDC = true;
  S.PageDC.SasAddress1 = 0x500A0B0C0D0E0F10ull;
  return S;
}

// Disk spec lacking page 0xDC, answering a request for it the way How selects.
sim::ScsiDiskSpec Missing(sim::MissingPage How) {
  sim::ScsiDiskSpec S;
  S.Missing = How;
  return S;
}

class ScsiDiskTest : public SimMachineTest {};

TEST_F(ScsiDiskTest, AnswersInquiriesAsConfigured) {
  const std::vector<UINT8> Standard36 = {0x12, 0, 0, 0, 36, 0};
  // EVPD request for page 0xDC; allocation bytes 3 and 4 give 0x01 * 256 + 0x22 = 290.
  const std::vector<UINT8> Page290 = {0x12, 1, 0xDC, 0x01, 0x22, 0};
  // Each disk answers with at most its room; an allocation of 0xFF against a room of 36 fails as
  // an overrun (host 0x12, nothing moved), and a disk that ignores EVPD returns the 36-byte
  // standard data.
  const Request Cases[] = {
      {"standard", {}, Standard36, 36, 0, EFI_SUCCESS, 0, 0, 36, 0},
      {"allocation larger than the room: data overrun",
       {},
       {0x12, 0, 0, 0, 0xFF, 0},
       36,
       0,
       EFI_DEVICE_ERROR,
       0,
       0x12,
       0,
       0},
      {"allocation smaller than the data",
       {},
       {0x12, 0, 0, 0, 8, 0},
       36,
       0,
       EFI_SUCCESS,
       0,
       0,
       8,
       0},
      {"page 0xDC", WithPage(), Page290, 290, 0, EFI_SUCCESS, 0, 0, 290, 0},
      {"missing page: check condition", Missing(sim::MissingPage::CheckCondition), Page290, 290, 18,
       EFI_SUCCESS, 2, 0, 0, 5},
      {"missing page: device error", Missing(sim::MissingPage::DeviceError), Page290, 290, 0,
       EFI_DEVICE_ERROR, 0, 0, 0, 0},
      {"missing page: EVPD ignored", Missing(sim::MissingPage::IgnoresEvpd), Page290, 290, 0,
       EFI_SUCCESS, 0, 0, 36, 0},
      {"unknown command", {}, {0x00, 0, 0, 0, 0, 0}, 0, 18, EFI_SUCCESS, 2, 0, 0, 5},
      {"CDB too short", {}, {0x12, 0, 0}, 36, 0, EFI_INVALID_PARAMETER, 0, 0, 0, 0},
  };
  for (const Request& C : Cases) {
    SCOPED_TRACE(C.Name);
    sim::ScsiConfig Config;
    Config.Disks = {C.Spec};
    // A fresh disk set per case, so no row's faults or state leak into the next.
    sim::ScsiDisks Disks(Sim, Config);
    EFI_SCSI_IO_PROTOCOL* Io = Disks.Protocol(0);
    // Filling with 0xAA makes any write at index Room, one past the offered length, detectable.
    std::vector<UINT8> Data(C.Room + 1, 0xAA);
    std::vector<UINT8> Cdb = C.Cdb;
    UINT8 Sense[18] = {};
    EFI_SCSI_IO_SCSI_REQUEST_PACKET Packet = {};
    Packet.InDataBuffer = Data.data();
    Packet.Cdb = Cdb.data();
    Packet.CdbLength = UINT8(Cdb.size());
    Packet.InTransferLength = C.Room;
    Packet.SenseData = C.SenseRoom ? Sense : nullptr;
    Packet.SenseDataLength = C.SenseRoom;
    EXPECT_EQ(Io->ExecuteScsiCommand(Io, &Packet, nullptr), C.Status);
    EXPECT_EQ(Packet.TargetStatus, C.Target);
    EXPECT_EQ(Packet.HostAdapterStatus, C.Host);
    EXPECT_EQ(Packet.InTransferLength, C.Transferred);
    EXPECT_EQ(Data[C.Room], 0xAA);  // never past the room
    // Target status 2 is the check condition these rows expect.
    if (C.Target == 2) {
      // The emulated disks' check condition: a zeroed buffer and sense data.
      EXPECT_EQ(std::vector<UINT8>(Data.begin(), Data.begin() + C.Room),
                std::vector<UINT8>(C.Room, 0));
      EXPECT_EQ(Sense[2], C.SenseKey);
    }
    // Only a disk that serves page 0xDC and moved at least 36 bytes has page data to check;
    // SasAddress1 lies big-endian in bytes 60 to 67, so byte 60 is 0x50 and byte 67 is 0x10.
    if (C.Transferred >= 36 && Cdb[2] == 0xDC && C.Spec.HasPageDC) {
      EXPECT_EQ(Data[1], 0xDC);
      EXPECT_EQ(Data[60], 0x50);
      EXPECT_EQ(Data[67], 0x10);
    }
  }
}

TEST_F(ScsiDiskTest, DeviceTypeLocationAndFaults) {
  sim::ScsiConfig Config;
  sim::ScsiDiskSpec Enclosure;
  Enclosure.DeviceType = EFI_SCSI_IO_TYPE_ENCLOSURE;
  Enclosure.Target = 5;
  Enclosure.Lun = 2;
  Config.Disks = {Enclosure};
  sim::ScsiDisks Disks(Sim, Config);
  EFI_SCSI_IO_PROTOCOL* Io = Disks.Protocol(0);
  UINT8 Type = 0;
  ASSERT_EQ(Io->GetDeviceType(Io, &Type), EFI_SUCCESS);
  EXPECT_EQ(Type, EFI_SCSI_IO_TYPE_ENCLOSURE);
  // GetDeviceLocation writes the target id through TargetPtr into this caller-owned array, so
  // Target[0] carries the configured 5.
  UINT8 Target[16] = {};
  UINT8* TargetPtr = Target;
  UINT64 Lun = 0;
  ASSERT_EQ(Io->GetDeviceLocation(Io, &TargetPtr, &Lun), EFI_SUCCESS);
  EXPECT_EQ(Target[0], 5);
  EXPECT_EQ(Lun, 2u);

  // Arms a timeout for the next standard inquiry on disk 0; the second call below succeeding shows
  // the fault is used up after one command.
  Disks.FailNext(0, sim::ScsiCommandMatch::Standard, 1,
                 {sim::ScsiFaultKind::Status, EFI_TIMEOUT, 0, 0});
  UINT8 Data[36];
  UINT8 Cdb[6] = {0x12, 0, 0, 0, 36, 0};
  EFI_SCSI_IO_SCSI_REQUEST_PACKET Packet = {};
  Packet.InDataBuffer = Data;
  Packet.Cdb = Cdb;
  Packet.CdbLength = 6;
  Packet.InTransferLength = 36;
  EXPECT_EQ(Io->ExecuteScsiCommand(Io, &Packet, nullptr), EFI_TIMEOUT);
  // The failed call left InTransferLength at 0 (the log shows 0 bytes), so it must be reset before
  // resending.
  Packet.InTransferLength = 36;
  EXPECT_EQ(Io->ExecuteScsiCommand(Io, &Packet, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Disks.LogLines(),
            (std::vector<std::string>{
                "disk 0: INQUIRY standard, allocation 36, room 36 -> Time out, target 0x00, host "
                "0x00, 0 bytes (injected)",
                "disk 0: INQUIRY standard, allocation 36, room 36 -> Success, target 0x00, host "
                "0x00, 36 bytes"}));
}

// Variable services may be called up to TPL_CALLBACK: GetVariable at TPL_CALLBACK records nothing,
// while SetVariable at TPL_NOTIFY records exactly one finding.
TEST_F(ScsiDiskTest, VariableCallsAboveCallbackAreFindings) {
  UINTN Size = 0;
  EFI_GUID Guid = {};
  EFI_TPL Old = gBS->RaiseTPL(TPL_CALLBACK);
  gRT->GetVariable(const_cast<CHAR16*>(u"X"), &Guid, nullptr, &Size, nullptr);
  gBS->RestoreTPL(Old);
  EXPECT_TRUE(Sim.Variables().Findings().empty());
  Old = gBS->RaiseTPL(TPL_NOTIFY);
  gRT->SetVariable(const_cast<CHAR16*>(u"X"), &Guid, 3, 1, const_cast<char*>("x"));
  gBS->RestoreTPL(Old);
  auto Findings = Sim.Variables().TakeFindings();
  ASSERT_EQ(Findings.size(), 1u);
  EXPECT_EQ(Findings[0],
            "SetVariable(X) called at TPL_NOTIFY, above TPL_CALLBACK (variable services are "
            "callable only up to TPL_CALLBACK)");
}

}  // namespace
