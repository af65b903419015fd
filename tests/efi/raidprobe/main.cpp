// raidprobe: a test application for arraykeeper in real firmware.
//
// It publishes RAID_MGMT_PROTOCOL and the name interface for one controller
// of its own (an adapter supporting RAID 1, three loose disks, one virtual
// disk on the first two), loads arraykeeper.efi from the volume it was
// loaded from, starts it and connects the controller. It prints the
// controller's name, every ZYN_COMPONENT_PROTOCOL instance's identity and
// GetInstance document, unloads the driver and checks that no instance is
// left, that nobody holds the service open any more and that every answer
// came back through FreeBuffer. It then takes its controller away. The last
// line is "raidprobe: OK", or "raidprobe: FAILED <step> <status>" and the
// image returns that status.
#include "raid_mgmt.h"
#include "support/efi_lib.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"
#include "tests/efi/probe_steps.h"
#include "uefi/protocol/loaded_image.h"
#include "zyn_component.h"

namespace raidprobe {
namespace {

// ---------------------------------------------------------------------------
// The controller

constexpr UINT32 kDiskCount = 3;
constexpr UINT32 kRaid1 = 0x4;

struct Controller {
  RAID_MGMT_PROTOCOL Main;
  RAID_MGMT_NAME_PROTOCOL Name;
  INTN Outstanding;  // answers handed out and not yet back
  UINTN Misuse;      // hand-backs of something that was no answer
};

constinit Controller gController = {};

CHAR16* Text(const CHAR16* Value) {
  return static_cast<CHAR16*>(AllocateCopyPool(StrSize(Value), Value));
}

// Frees what a record points to, by its type.
VOID FreeRecordTexts(RAID_OBJECT_RECORD& R) {
  FreePool(R.Name.Get());
  FreePool(R.FQDD.Get());
  if (R.ObjectType == RAID_OBJECT_ADAPTER) {
    FreePool(R.Adapter.FirmwareVersion.Get());
    FreePool(R.Adapter.RAIDLevelParams.Get());
    for (UINT32 I = 0; I < RAID_RATE_COUNT; ++I) FreePool(R.Adapter.Rates[I].Name.Get());
  } else if (R.ObjectType == RAID_OBJECT_PD) {
    FreePool(R.Pd.VDs.Get());
  } else if (R.ObjectType == RAID_OBJECT_VD) {
    FreePool(R.Vd.PDs.Get());
  }
}

VOID FillAdapter(RAID_OBJECT_RECORD& R) {
  R.ObjectType = RAID_OBJECT_ADAPTER;
  R.Name.Set(Text(u"Tessel RC-310 Test RAID Controller"));
  R.ObjVersion = 1;
  R.FQDD.Set(Text(u"RAID.Slot.3-1"));
  RAID_ADAPTER_FIELDS& A = R.Adapter;
  A.WWN = 0x5000A1B2C3D4E531;
  A.VendorID = 0x1000;
  A.DeviceID = 0x0031;
  A.SubvendorID = 0x7E55;
  A.SubdeviceID = 0x1F31;
  A.Bus = 3;
  A.EmbeddedAndIndex = 1 << 1;
  A.SupportedRAIDLevels = kRaid1;
  A.SupportedDiskProtocols = 0x20;
  A.MaxLDs = 16;
  A.MaxPDsPerSpan = 8;
  A.MaxSpansPerLD = 1;
  A.FirmwareVersion.Set(Text(u"3.1.0.0007"));
  auto* Level = static_cast<RAID_LEVEL_DESC*>(AllocateZeroPool(sizeof(RAID_LEVEL_DESC)));
  if (Level != nullptr) {
    Level->RAIDLevel = kRaid1;
    Level->MinDisks = 2;
    Level->MaxDisks = 2;
    Level->StripeSize = 0x80;
  }
  A.RAIDLevelParams.Set(Level);
  A.UncertifiedMode = 0x81;
  A.PatrolReadMode = 0x88;
  A.Rates[0].Name.Set(Text(u"Rebuild Rate"));
  A.Rates[0].EditableAndValue = RaidRateByte(true, 30);
}

VOID FillDisk(RAID_OBJECT_RECORD& R, UINT32 Id) {
  R.ObjectType = RAID_OBJECT_PD;
  R.ObjectID = Id;
  CHAR16 Buffer[64];
  UnicodeSPrint(Buffer, sizeof Buffer, u"Physical Disk 0:%d", Id);
  R.Name.Set(Text(Buffer));
  R.ObjVersion = 1;
  UnicodeSPrint(Buffer, sizeof Buffer, u"Disk.Direct.%d-0:RAID.Slot.3-1", Id);
  R.FQDD.Set(Text(Buffer));
  RAID_PD_FIELDS& D = R.Pd;
  D.DeviceID = Id;
  D.EnclosureObjectID = RAID_NO_ENCLOSURE;
  D.EnclosureDeviceID = RAID_NO_ENCLOSURE;
  D.Size = 500000;
  D.State = Id < 2 ? RAID_STATE_ONLINE : RAID_STATE_READY;
  D.UsedSize = Id < 2 ? D.Size : 0;
  D.FreeSize = D.Size - D.UsedSize;
  D.WWN = 0x5000C50000003100 + Id;
  D.Protocol = 0x20;
  D.Slot = UINT8(Id);
  CopyMem(D.ManufactureName, "TESSEL  ", 8);
  CopyMem(D.ModelName, "TS-HD500", 8);
  CopyMem(D.SerialNumber, "TS31000", 7);
  D.SerialNumber[7] = CHAR8('0' + Id);
  if (Id < 2) {
    auto* Vds = static_cast<UINT32*>(AllocateZeroPool(sizeof(UINT32)));
    D.VDs.Set(Vds);
    D.VDCount = Vds != nullptr ? 1 : 0;
  }
}

VOID FillVd(RAID_OBJECT_RECORD& R) {
  R.ObjectType = RAID_OBJECT_VD;
  R.Name.Set(Text(u"Mirror"));
  R.ObjVersion = 1;
  R.FQDD.Set(Text(u"Disk.Virtual.0:RAID.Slot.3-1"));
  RAID_VD_FIELDS& V = R.Vd;
  V.RAIDLevel = kRaid1;
  V.Size = 500000;
  V.State = RAID_STATE_ONLINE;
  V.StripeSize = 0x80;
  V.SpanDepth = 1;
  V.PDsPerSpan = 2;
  auto* Pds = static_cast<UINT32*>(AllocateZeroPool(2 * sizeof(UINT32)));
  if (Pds != nullptr) Pds[1] = 1;
  V.PDs.Set(Pds);
  V.PDCount = Pds != nullptr ? 2 : 0;
}

// Get of every object of a type: records in one pool block.
EFI_STATUS Answer(const RAID_MGMT_COMMAND* Command, RAID_MGMT_RESPONSE* Response) {
  if (Command->Command != RAID_METHOD_GET) return EFI_UNSUPPORTED;
  UINT32 Count = 0;
  switch (Command->ObjectType) {
    case RAID_OBJECT_ADAPTER:
      Count = 1;
      break;
    case RAID_OBJECT_PD:
      Count = kDiskCount;
      break;
    case RAID_OBJECT_VD:
      Count = 1;
      break;
    case RAID_OBJECT_ENCLOSURE:
      Count = 0;
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  ZeroMem(Response, sizeof *Response);
  if (Count == 0) return EFI_SUCCESS;
  auto* Records = AllocateZeroArray<RAID_OBJECT_RECORD>(Count);
  if (Records == nullptr) return EFI_OUT_OF_RESOURCES;
  for (UINT32 I = 0; I < Count; ++I) {
    if (Command->ObjectType == RAID_OBJECT_ADAPTER) FillAdapter(Records[I]);
    if (Command->ObjectType == RAID_OBJECT_PD) FillDisk(Records[I], I);
    if (Command->ObjectType == RAID_OBJECT_VD) FillVd(Records[I]);
  }
  Response->Size = Count * RAID_RECORD_SIZE;
  Response->Data = Records;
  ++gController.Outstanding;
  return EFI_SUCCESS;
}

VOID GiveBack(VOID* Buffer, UINT32 Count) {
  if (Buffer == nullptr) {
    ++gController.Misuse;
    return;
  }
  auto* Records = static_cast<RAID_OBJECT_RECORD*>(Buffer);
  for (UINT32 I = 0; I < Count; ++I) FreeRecordTexts(Records[I]);
  FreePool(Buffer);
  --gController.Outstanding;
}

EFI_STATUS EFIAPI Execute(RAID_MGMT_PROTOCOL* This, RAID_MGMT_COMMAND* Command,
                          RAID_MGMT_RESPONSE* Response) {
  if (This == nullptr || Command == nullptr || Response == nullptr) return EFI_INVALID_PARAMETER;
  // No key on this controller.
  if (Command->Command == RAID_METHOD_GET_KEY_ID) return EFI_NOT_FOUND;
  return Answer(Command, Response);
}
EFI_STATUS EFIAPI Reserved(RAID_MGMT_PROTOCOL*) {
  return EFI_UNSUPPORTED;
}
VOID EFIAPI FreeBuffer(RAID_MGMT_PROTOCOL*, VOID* Buffer, UINT32 Count) {
  GiveBack(Buffer, Count);
}
EFI_STATUS EFIAPI NameExecute(RAID_MGMT_NAME_PROTOCOL* This, RAID_MGMT_COMMAND* Command,
                              RAID_MGMT_RESPONSE* Response) {
  if (This == nullptr || Command == nullptr || Response == nullptr) return EFI_INVALID_PARAMETER;
  if (Command->ObjectType != RAID_OBJECT_ADAPTER) return EFI_UNSUPPORTED;
  return Answer(Command, Response);
}
EFI_STATUS EFIAPI NameReserved(RAID_MGMT_NAME_PROTOCOL*) {
  return EFI_UNSUPPORTED;
}
VOID EFIAPI NameFreeBuffer(RAID_MGMT_NAME_PROTOCOL*, VOID* Buffer, UINT32 Count) {
  GiveBack(Buffer, Count);
}

// ---------------------------------------------------------------------------
// The probe

constexpr CHAR8 kProbe[] = "raidprobe";

// Agents holding the service open by driver (firmware may keep entries of
// its own HandleProtocol calls too, which are not counted).
UINTN Openers(EFI_HANDLE Handle) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Info = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Handle, const_cast<EFI_GUID*>(&gRaidMgmtProtocolGuid),
                                             &Info, &Count))) {
    return 0;
  }
  UINTN ByDriver = 0;
  for (UINTN I = 0; I < Count; ++I) {
    if ((Info[I].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) ++ByDriver;
  }
  FreePool(Info);
  return ByDriver;
}

VOID ShowName(EFI_HANDLE Driver, EFI_HANDLE Handle) {
  EFI_COMPONENT_NAME2_PROTOCOL* Names = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Driver, &gEfiComponentName2ProtocolGuid,
                                    reinterpret_cast<VOID**>(&Names)))) {
    Print(u"raidprobe: no component name\n");
    return;
  }
  CHAR16* Name = nullptr;
  EFI_STATUS Status = Names->GetControllerName(Names, Handle, nullptr, "en-US", &Name);
  if (EFI_ERROR(Status)) {
    Print(u"raidprobe: controller name %r\n", Status);
  } else {
    Print(u"raidprobe: controller name [%s]\n", Name);
  }
}

// Prints one instance: class, document.
VOID Show(UINTN Number, EFI_HANDLE Handle) {
  ZYN_COMPONENT_PROTOCOL* Zyn = efiprobe::ShowIdentity(kProbe, Number, Handle);
  if (Zyn == nullptr) return;
  ZYN_INSTANCE_PARAM Param = {ZYN_COMPONENT_PROTOCOL_REVISION, 0, 0};
  PoolPtr<CHAR8> Document;
  efiprobe::ShowDocument(kProbe, Number, Zyn, &Param, Document, nullptr);
}

EFI_STATUS Probe(EFI_HANDLE ImageHandle, const CHAR8** Step) {
  *Step = "InstallProtocol";
  gController = {};
  gController.Main = {Execute, Reserved, FreeBuffer, RAID_COMMAND_REVISION_OBJECT};
  gController.Name = {NameExecute, NameReserved, NameFreeBuffer, RAID_COMMAND_REVISION_OBJECT};
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &Handle, &gRaidMgmtProtocolGuid, &gController.Main, &gRaidMgmtNameProtocolGuid,
      &gController.Name, static_cast<VOID*>(nullptr));
  if (EFI_ERROR(Status)) return Status;
  Print(u"raidprobe: controller published\n");

  EFI_HANDLE Driver = nullptr;
  Status = efiprobe::StartSibling(kProbe, ImageHandle, u"\\arraykeeper.efi", &Driver, Step);
  if (!EFI_ERROR(Status)) {
    *Step = "ConnectController";
    Status = gBS->ConnectController(Handle, nullptr, nullptr, FALSE);
    Print(u"raidprobe: connect %r, service opened by %d driver\n", Status, UINT32(Openers(Handle)));
  }
  if (!EFI_ERROR(Status)) {
    ShowName(Driver, Handle);
    efiprobe::ShowInstances(kProbe, Show);
    *Step = "UnloadImage";
    UINTN Left = 0;
    Status = efiprobe::UnloadDriver(Driver, &Left);
    Print(
        u"raidprobe: unload %r, %d instances left, service opened by %d driver, %d answers out, "
        u"%d misuses\n",
        Status, UINT32(Left), UINT32(Openers(Handle)), UINT32(gController.Outstanding),
        UINT32(gController.Misuse));
    if (!EFI_ERROR(Status) && (Left != 0 || Openers(Handle) != 0 || gController.Outstanding != 0 ||
                               gController.Misuse != 0)) {
      Status = EFI_ABORTED;
    }
  }
  gBS->UninstallMultipleProtocolInterfaces(Handle, &gRaidMgmtProtocolGuid, &gController.Main,
                                           &gRaidMgmtNameProtocolGuid, &gController.Name,
                                           static_cast<VOID*>(nullptr));
  return Status;
}

}  // namespace
}  // namespace raidprobe

// Prints what the probe found and "raidprobe: OK", or "raidprobe: FAILED
// <step> <status>"; returns the status of the step that failed.
extern "C" EFI_STATUS EFIAPI raidprobeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  return efiprobe::RunProbe(raidprobe::kProbe, ImageHandle, SystemTable, raidprobe::Probe);
}
