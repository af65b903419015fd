// The SCSI inquiries, the printed report and the controller name.
//
// Every command is a 6-byte INQUIRY read whose allocation length equals the
// buffer it is read into: some targets (the emulated disks of common virtual
// machines among them) answer an allocation length larger than the buffer
// with EFI_DEVICE_ERROR, a data overrun. A command counts as done only when
// ExecuteScsiCommand succeeded *and* both the target and the host adapter
// report good status: those disks answer an unknown vendor page with
// EFI_SUCCESS, target status CHECK CONDITION and a zeroed buffer, which must
// lead to the standard report, never to an empty page report.
#include "drivers/diskcensus/diskcensus.h"
#include "support/memory.h"
#include "support/print.h"

namespace diskcensus {

namespace {

constexpr UINT8 kInquiry = 0x12;
constexpr UINT8 kEvpd = 0x01;

// Sends one INQUIRY (EVPD flag and page) into Data (Bytes bytes, at most
// 0xFFFF); Needed is the fewest bytes that make an answer.
EFI_STATUS Inquiry(EFI_SCSI_IO_PROTOCOL* ScsiIo, UINT8 Flags, UINT8 PageCode, UINT8* Data,
                   UINT32 Bytes, UINT32 Needed, UINT8* Sense, UINT8 SenseBytes) {
  if (ScsiIo == nullptr || Data == nullptr || Bytes > 0xFFFF) return EFI_INVALID_PARAMETER;
  UINT8 Cdb[6] = {kInquiry, Flags, PageCode, UINT8(Bytes >> 8), UINT8(Bytes), 0};
  ZeroMem(Data, Bytes);
  EFI_SCSI_IO_SCSI_REQUEST_PACKET Packet = {};
  Packet.InDataBuffer = Data;
  Packet.SenseData = Sense;
  Packet.Cdb = Cdb;
  Packet.InTransferLength = Bytes;
  Packet.CdbLength = sizeof Cdb;
  Packet.DataDirection = EFI_SCSI_IO_DATA_DIRECTION_READ;
  Packet.SenseDataLength = Sense != nullptr ? SenseBytes : 0;
  EFI_STATUS Status = ScsiIo->ExecuteScsiCommand(ScsiIo, &Packet, nullptr);
  if (EFI_ERROR(Status)) return Status;
  if (Packet.TargetStatus != EFI_SCSI_IO_STATUS_TARGET_GOOD ||
      Packet.HostAdapterStatus != EFI_SCSI_IO_STATUS_HOST_ADAPTER_OK ||
      Packet.InTransferLength < Needed || Packet.InTransferLength > Bytes) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

// A fixed-width text field, copied with its width and terminated.
template <UINTN Width>
struct Field {
  CHAR8 Text[Width + 1];
  explicit Field(const UINT8* At) {
    CopyMem(Text, At, Width);
    Text[Width] = 0;
  }
};

template <UINTN Width>
Field<Width> TextAt(const UINT8* Data, UINTN Offset) {
  return Field<Width>(Data + Offset);
}

// Eight bytes stored most significant first.
UINT64 BigEndian64(const UINT8* At) {
  UINT64 Value = 0;
  for (UINTN I = 0; I < 8; ++I) Value = (Value << 8) | At[I];
  return Value;
}

void PrintPageDC(const UINT8* Page) {
  Print(u"DC Page\n");
  Print(u"Vendor             = %a\n", TextAt<8>(Page, 4).Text);
  Print(u"Product            = %a\n", TextAt<16>(Page, 12).Text);
  Print(u"Rev                = %a\n", TextAt<4>(Page, 28).Text);
  Print(u"Serial Number      = %a\n", TextAt<20>(Page, 32).Text);
  Print(u"Width              = %a\n", TextAt<4>(Page, 76).Text);
  Print(u"Height             = %a\n", TextAt<4>(Page, 80).Text);
  Print(u"Device ID          = %a\n", TextAt<8>(Page, 84).Text);
  Print(u"KTAG               = %a\n", TextAt<24>(Page, 260).Text);
  Print(u"Part Number        = %a\n", TextAt<5>(Page, 263).Text);
  Print(u"SAS Address 1      = %lX\n", BigEndian64(Page + 60));
  Print(u"SAS Address 2      = %lX\n", BigEndian64(Page + 68));
  Print(u"Manufacturing Day  = %a\n", TextAt<2>(Page, 250).Text);
  Print(u"Manufacturing Week = %a\n", TextAt<2>(Page, 248).Text);
  Print(u"Manufacturing Year = %a\n", TextAt<4>(Page, 244).Text);
}

void PrintStandard(const UINT8* Data) {
  Print(u"Standard Inquiry\n");
  Print(u"Vendor  = %a\n", TextAt<8>(Data, 8).Text);
  Print(u"Product = %a\n", TextAt<16>(Data, 16).Text);
  Print(u"Rev     = %a\n", TextAt<4>(Data, 32).Text);
}

// Appends the bytes of a field up to and including its first blank (at most
// Width) to Name at *At, one CHAR16 per byte.
void AppendUpToBlank(const UINT8* Data, UINTN Width, CHAR16* Name, UINTN* At) {
  for (UINTN I = 0; I < Width; ++I) {
    Name[(*At)++] = Data[I];
    if (Data[I] == ' ') return;
  }
}

}  // namespace

EFI_STATUS ScsiInquiryPageDC(EFI_SCSI_IO_PROTOCOL* ScsiIo, UINT8* Page) {
  EFI_STATUS Status =
      Inquiry(ScsiIo, kEvpd, kPageDC, Page, kPageDCBytes, kPageDCNeeded, nullptr, 0);
  if (EFI_ERROR(Status)) return Status;
  // A target that ignores the EVPD bit answers its standard data.
  if (Page[1] != kPageDC) return EFI_DEVICE_ERROR;
  return EFI_SUCCESS;
}

EFI_STATUS ScsiStandardInquiry(EFI_SCSI_IO_PROTOCOL* ScsiIo, UINT8* Data, UINT32 Bytes,
                               UINT8* Sense, UINT8 SenseBytes) {
  return Inquiry(ScsiIo, 0, 0, Data, Bytes, kStandardNeeded, Sense, SenseBytes);
}

EFI_STATUS PrintInquiryReport(EFI_SCSI_IO_PROTOCOL* ScsiIo) {
  UINT8 Page[kPageDCBytes];
  if (!EFI_ERROR(ScsiInquiryPageDC(ScsiIo, Page))) {
    PrintPageDC(Page);
  } else {
    UINT8 Data[kStandardStartBytes];
    EFI_STATUS Status = ScsiStandardInquiry(ScsiIo, Data, sizeof Data, nullptr, 0);
    if (EFI_ERROR(Status)) return Status;
    PrintStandard(Data);
  }
  Print(u"\n");
  return EFI_SUCCESS;
}

VOID BuildControllerName(const UINT8* Data, CHAR16* Name) {
  UINTN At = 0;
  AppendUpToBlank(Data + 8, 8, Name, &At);
  AppendUpToBlank(Data + 16, 16, Name, &At);
  AppendUpToBlank(Data + 32, 4, Name, &At);
  Name[At] = 0;
}

}  // namespace diskcensus
