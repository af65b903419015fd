// chassisprobe: a test application for chassiscensus in real firmware.
//
// It publishes KWTP_PROTOCOL with a controller of its own (two fan sensors,
// "FAN 1 RPM" and "FAN MOD 1A RPM", and one power supply), loads
// chassiscensus.efi from the volume it was loaded from and starts it, and
// prints, for every ZYN_COMPONENT_PROTOCOL instance: its class, the name and
// FQDD its location instance gives for its device path, its inventory
// document (when NORV_XML_PROTOCOL is there), and its verify result against
// that document. It then unloads the driver, checks that no instance is
// left, and takes its transport away. The last line is "chassisprobe: OK",
// or "chassisprobe: FAILED <step> <status>" and the image returns that
// status.
#include "device_location.h"
#include "kwtp.h"
#include "support/efi_lib.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"
#include "tests/efi/probe_steps.h"
#include "uefi/protocol/loaded_image.h"
#include "zyn_component.h"

namespace chassisprobe {
namespace {

// ---------------------------------------------------------------------------
// The controller

constexpr UINTN kRecordCount = 4;
constexpr UINTN kRecordRoom = 64;
constexpr UINT8 kCcNotPresent = 0xCB;
constexpr UINT8 kCcInvalidCommand = 0xC1;
constexpr UINT8 kCcLength = 0xC7;

struct Controller {
  KWTP_PROTOCOL Kwtp;
  UINT8 Records[kRecordCount][kRecordRoom];
  UINT8 Lengths[kRecordCount];
  UINT8 Fru[64];
  UINT8 Identity[23];
  UINT16 Reservation;
};

constinit Controller gController = {};

VOID PutText(UINT8* At, const CHAR8* Text) {
  for (; *Text != '\0'; ++Text) *At++ = UINT8(*Text);
}

// A full sensor record of a fan with its ID string.
UINT8 FanRecord(UINT8* R, UINT8 Sensor, const CHAR8* Id) {
  UINT8 Length = UINT8(AsciiStrLen(Id));
  R[2] = 0x51;
  R[3] = 0x01;
  R[7] = Sensor;
  R[8] = 0x1D;
  R[12] = 0x04;
  R[47] = UINT8(0xC0 | Length);
  PutText(R + 48, Id);
  R[4] = UINT8(48 + Length - 5);
  return UINT8(48 + Length);
}

VOID BuildController() {
  ZeroMem(&gController, sizeof gController);
  Controller& C = gController;
  C.Lengths[0] = FanRecord(C.Records[0], 0x30, "FAN 1 RPM");
  C.Lengths[1] = FanRecord(C.Records[1], 0x31, "FAN MOD 1A RPM");
  // A compact sensor of a power supply, entity 0x0A instance 1.
  UINT8* R = C.Records[2];
  R[2] = 0x51;
  R[3] = 0x02;
  R[7] = 0x60;
  R[8] = 0x0A;
  R[9] = 1;
  R[12] = 0x08;
  R[4] = 32 - 5;
  C.Lengths[2] = 32;
  // Its FRU device locator: FRU device 1.
  R = C.Records[3];
  R[2] = 0x51;
  R[3] = 0x11;
  R[6] = 1;
  R[7] = 0x80;
  R[12] = 0x0A;
  R[13] = 1;
  R[4] = 16 - 5;
  C.Lengths[3] = 16;
  for (UINTN I = 0; I < kRecordCount; ++I) {
    C.Records[I][0] = UINT8(I + 1);  // record ids 1 - 4
  }
  SetMem(C.Fru + 19, 30, ' ');
  PutText(C.Fru + 19, "PWR SPLY,750W,RDNT,TESSEL");
  PutText(C.Fru + 50, "CN17977D0AD001");
  C.Identity[0] = 0x0A;
  C.Identity[1] = 1;
  const UINT32 ComponentId = 31251;
  for (UINTN I = 0; I < 4; ++I) C.Identity[6 + I] = UINT8(ComponentId >> (8 * I));
  PutText(C.Identity + 10, "00.1D.7D");
}

// Stores Data (cut to the room) as the reply.
EFI_STATUS Reply(const UINT8* Data, UINTN Size, UINT8* Response, UINT8* ResponseSize) {
  UINTN N = Size < *ResponseSize ? Size : *ResponseSize;
  CopyMem(Response, Data, N);
  *ResponseSize = UINT8(N);
  return EFI_SUCCESS;
}

EFI_STATUS Fail(UINT8 Code, UINT8* Response, UINT8* ResponseSize) {
  if (*ResponseSize == 0) return EFI_DEVICE_ERROR;
  Response[0] = Code;
  *ResponseSize = 1;
  return EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI Send(KWTP_PROTOCOL* This, UINT8 NetFn, UINT8 Lun, UINT8 Command, UINT8* Request,
                       UINT8 RequestSize, UINT8* Response, UINT8* ResponseSize) {
  (void)This;
  if (ResponseSize == nullptr || (Response == nullptr && *ResponseSize != 0) ||
      (Request == nullptr && RequestSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  Controller& C = gController;
  UINT8 Data[64];
  if (Lun != 0) return Fail(kCcInvalidCommand, Response, ResponseSize);
  if (NetFn == 0x0A && Command == 0x20) {  // repository information
    ZeroMem(Data, 14);
    Data[0] = 0x51;
    Data[1] = kRecordCount;
    return Reply(Data, 14, Response, ResponseSize);
  }
  if (NetFn == 0x0A && Command == 0x22) {  // reservation
    ++C.Reservation;
    Data[0] = UINT8(C.Reservation);
    Data[1] = UINT8(C.Reservation >> 8);
    return Reply(Data, 2, Response, ResponseSize);
  }
  if (NetFn == 0x0A && Command == 0x23) {  // a piece of a record
    if (RequestSize < 6) return Fail(kCcLength, Response, ResponseSize);
    UINTN Id = UINTN(Request[2] | (Request[3] << 8));
    UINTN Index = Id == 0 ? 0 : Id - 1;
    if (Index >= kRecordCount || Request[4] > C.Lengths[Index]) {
      return Fail(kCcNotPresent, Response, ResponseSize);
    }
    UINTN Next = Index + 1 < kRecordCount ? Index + 2 : 0xFFFF;
    UINTN Count = C.Lengths[Index] - Request[4];
    if (Count > Request[5]) Count = Request[5];
    if (Count > sizeof Data - 2) Count = sizeof Data - 2;
    Data[0] = UINT8(Next);
    Data[1] = UINT8(Next >> 8);
    CopyMem(Data + 2, C.Records[Index] + Request[4], Count);
    return Reply(Data, 2 + Count, Response, ResponseSize);
  }
  if (NetFn == 0x04 && Command == 0x2D) {  // sensor reading
    if (RequestSize < 1) return Fail(kCcLength, Response, ResponseSize);
    if (Request[0] != 0x30 && Request[0] != 0x31)
      return Fail(kCcNotPresent, Response, ResponseSize);
    Data[0] = Request[0] == 0x30 ? 0x50 : 0x60;
    Data[1] = 0xC0;
    Data[2] = 0;
    return Reply(Data, 3, Response, ResponseSize);
  }
  if (NetFn == 0x0A && Command == 0x11) {  // FRU data
    if (RequestSize < 4) return Fail(kCcLength, Response, ResponseSize);
    if (Request[0] != 1) return Fail(kCcNotPresent, Response, ResponseSize);
    UINTN Offset = UINTN(Request[1] | (Request[2] << 8));
    UINTN Count = Offset < sizeof C.Fru ? sizeof C.Fru - Offset : 0;
    if (Count > Request[3]) Count = Request[3];
    if (Count > sizeof Data - 1) Count = sizeof Data - 1;
    Data[0] = UINT8(Count);
    CopyMem(Data + 1, C.Fru + Offset, Count);
    return Reply(Data, 1 + Count, Response, ResponseSize);
  }
  if (NetFn == 0x30 && Command == 0xB0) {  // power-supply identity
    if (RequestSize < 2) return Fail(kCcLength, Response, ResponseSize);
    if (Request[0] != 0x0A || Request[1] != 1) return Fail(kCcNotPresent, Response, ResponseSize);
    return Reply(C.Identity, sizeof C.Identity, Response, ResponseSize);
  }
  return Fail(kCcInvalidCommand, Response, ResponseSize);
}

EFI_STATUS EFIAPI BmcStatus(KWTP_PROTOCOL* This, UINT32* State) {
  (void)This;
  if (State == nullptr) return EFI_INVALID_PARAMETER;
  *State = 0;
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// The probe

constexpr CHAR8 kProbe[] = "chassisprobe";

// Prints one instance: class, location, document, verify.
VOID Show(UINTN Number, EFI_HANDLE Handle) {
  ZYN_COMPONENT_PROTOCOL* Zyn = efiprobe::ShowIdentity(kProbe, Number, Handle);
  if (Zyn == nullptr) return;

  DEVICE_LOCATION_PROTOCOL* Location = nullptr;
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(Handle, &gDeviceLocationInstanceProtocolGuid,
                                     reinterpret_cast<VOID**>(&Location))) &&
      !EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid,
                                     reinterpret_cast<VOID**>(&Path)))) {
    PoolPtr<CHAR16> Name;
    PoolPtr<CHAR16> Fqdd;
    EFI_STATUS Status = Location->GetLocation(Location, Path, Location->SupportedLanguages,
                                              Name.Receive(), Fqdd.Receive(), nullptr);
    if (EFI_ERROR(Status)) {
      Print(u"chassisprobe: %d: location %r\n", UINT32(Number), Status);
    } else {
      Print(u"chassisprobe: %d: location [%s] [%s]\n", UINT32(Number), Name.Get(), Fqdd.Get());
    }
  }

  ZYN_INSTANCE_PARAM Param = {ZYN_COMPONENT_PROTOCOL_REVISION, 0, 0};
  PoolPtr<CHAR8> Document;
  UINT32 Size = 0;
  if (EFI_ERROR(efiprobe::ShowDocument(kProbe, Number, Zyn, &Param, Document, &Size))) return;

  // Verify against that document in a normal run.
  CHAR8 RunMode[] = "<RunMode><Mode>Normal</Mode></RunMode>";
  ZYN_DATA_PAIR Pair = {{1, Size, Document.Get()}, {1, sizeof RunMode, RunMode}};
  ZYN_DATA_BLOCK Stored = {1, sizeof Pair, &Pair};
  UINT32 Flags = 0;
  EFI_STATUS Status = Zyn->VerifyInstance(Zyn, &Param, &Stored, nullptr, &Flags);
  Print(u"chassisprobe: %d: verify %r, flags 0x%x\n", UINT32(Number), Status, Flags);
}

// Runs the probe. On failure *Step names the call that failed.
EFI_STATUS Probe(EFI_HANDLE ImageHandle, const CHAR8** Step) {
  *Step = "InstallProtocol";
  BuildController();
  gController.Kwtp = {0x00010000, Send, BmcStatus};
  EFI_HANDLE Transport = nullptr;
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &Transport, &gKwtpProtocolGuid, &gController.Kwtp, static_cast<VOID*>(nullptr));
  if (EFI_ERROR(Status)) return Status;
  Print(u"chassisprobe: transport published\n");

  EFI_HANDLE Driver = nullptr;
  Status = efiprobe::StartSibling(kProbe, ImageHandle, u"\\chassiscensus.efi", &Driver, Step);
  if (!EFI_ERROR(Status)) {
    efiprobe::ShowInstances(kProbe, Show);
    *Step = "UnloadImage";
    UINTN Left = 0;
    Status = efiprobe::UnloadDriver(Driver, &Left);
    Print(u"chassisprobe: unload %r, %d instances left\n", Status, UINT32(Left));
  }
  gBS->UninstallMultipleProtocolInterfaces(Transport, &gKwtpProtocolGuid, &gController.Kwtp,
                                           static_cast<VOID*>(nullptr));
  return Status;
}

}  // namespace
}  // namespace chassisprobe

// Prints what the probe found and "chassisprobe: OK", or "chassisprobe:
// FAILED <step> <status>"; returns the status of the step that failed.
extern "C" EFI_STATUS EFIAPI chassisprobeMain(EFI_HANDLE ImageHandle,
                                              EFI_SYSTEM_TABLE* SystemTable) {
  return efiprobe::RunProbe(chassisprobe::kProbe, ImageHandle, SystemTable, chassisprobe::Probe);
}
