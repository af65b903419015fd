// The RAID controllers of a run: the firmware-management handles, their PCI
// identity and the Devices of the input document they match, their image
// information and the name their driver gives them.
#include "apps/arrayflash/arrayflash.h"
#include "apps/sysflash/loaders/loaders.h"
#include "apps/sysflash/updateflow/updateflow.h"
#include "lib/ctlaccess/provisioning.h"
#include "support/efi_lib.h"
#include "support/pool.h"
#include "support/scoped.h"
#include "support/string.h"
#include "support/toolkit/stdio.h"
#include "uefi/protocol/component_name2.h"

namespace arrayflash {

namespace {

// Reads one 16-bit register of configuration space into *Value.
EFI_STATUS ReadConfig16(EFI_PCI_IO_PROTOCOL* PciIo, UINT32 Offset, UINT16* Value) {
  // The fill form of the 16-bit width, as the tool has always read them.
  return PciIo->Pci.Read(PciIo, EfiPciIoWidthFillUint16, Offset, 1, Value);
}

// *Value from Text: hexadecimal digits only (a "0x" prefix allowed) and no
// more than 16 bits. FALSE for anything else.
BOOLEAN ParseId(const CHAR16* Text, UINT16* Value) {
  if (Text == nullptr) return FALSE;
  const CHAR16* End = nullptr;
  UINTN Number = 0;
  if (StrHexToUintnS(Text, &End, &Number) != EFI_SUCCESS) return FALSE;
  if (End == Text || *End != 0 || Number > 0xFFFF) return FALSE;
  // The parser skips leading blanks; a digitless "0x" leaves End at the 'x'.
  *Value = UINT16(Number);
  return TRUE;
}

BOOLEAN IdIs(const CHAR16* Text, UINT16 Register) {
  UINT16 Value = 0;
  return ParseId(Text, &Value) && Value == Register;
}

// Asks the name protocol of Driver for the name of Controller (and Child).
// A pool copy, or NULL.
CHAR16* AskDriver(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child, BOOLEAN* NoMemory) {
  struct Choice {
    const EFI_GUID* Guid;
    const CHAR8* Language;
  };
  static constexpr Choice kChoices[] = {
      {&gEfiComponentName2ProtocolGuid, "en-US"},
      {&gEfiComponentNameProtocolGuid, "eng"},
  };
  for (const Choice& C : kChoices) {
    // Component Name has Component Name 2's table under its own GUID, so
    // the look-up goes by the GUID of the row.
    EFI_COMPONENT_NAME2_PROTOCOL* Names = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Driver, C.Guid, reinterpret_cast<VOID**>(&Names))) ||
        Names == nullptr) {
      continue;
    }
    CHAR16* Name = nullptr;
    if (EFI_ERROR(Names->GetControllerName(Names, Controller, Child, C.Language, &Name)) ||
        Name == nullptr) {
      continue;
    }
    // The name belongs to the driver; the caller gets a copy of its own.
    CHAR16* Copy = AllocSWPrintf(u"%ls", Name);
    if (Copy == nullptr) *NoMemory = TRUE;
    return Copy;
  }
  return nullptr;
}

// The drivers that opened a protocol of Owner with Attribute (for
// ControllerOf when it is not NULL) are asked for the name of (Controller,
// Child). A pool copy, or NULL; a list that could not be had for want of
// memory sets *NoMemory (a driver it would have named may be missing).
CHAR16* AskOpeners(EFI_HANDLE Owner, UINT32 Attribute, EFI_HANDLE ControllerOf,
                   EFI_HANDLE Controller, EFI_HANDLE Child, BOOLEAN* NoMemory) {
  EFI_GUID** Guids = nullptr;
  UINTN GuidCount = 0;
  EFI_STATUS Status = gBS->ProtocolsPerHandle(Owner, &Guids, &GuidCount);
  if (EFI_ERROR(Status)) {
    if (Status == EFI_OUT_OF_RESOURCES) *NoMemory = TRUE;
    return nullptr;
  }
  PoolPtr<EFI_GUID*> GuidOwner(Guids);
  for (UINTN G = 0; G < GuidCount && !*NoMemory; ++G) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
    UINTN EntryCount = 0;
    Status = gBS->OpenProtocolInformation(Owner, Guids[G], &Entries, &EntryCount);
    if (EFI_ERROR(Status)) {
      if (Status == EFI_OUT_OF_RESOURCES) *NoMemory = TRUE;
      continue;
    }
    PoolPtr<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> EntryOwner(Entries);
    for (UINTN E = 0; E < EntryCount; ++E) {
      if ((Entries[E].Attributes & Attribute) == 0) continue;
      if (ControllerOf != nullptr && Entries[E].ControllerHandle != ControllerOf) continue;
      CHAR16* Name = AskDriver(Entries[E].AgentHandle, Controller, Child, NoMemory);
      if (Name != nullptr || *NoMemory) return Name;
    }
  }
  return nullptr;
}

}  // namespace

EFI_STATUS GetFmpPciIo(EFI_HANDLE Handle) {
  gRun.PciIo = nullptr;
  EFI_PCI_IO_PROTOCOL* PciIo = nullptr;
  EFI_STATUS Status = HandleProtocol(Handle, &PciIo);
  if (!EFI_ERROR(Status) && PciIo != nullptr) {
    gRun.PciIo = PciIo;
    return EFI_SUCCESS;
  }
  toolkit::printf("PCI IO isn't on firmware handle...\n");
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  Status = HandleProtocol(Handle, &Path);
  if (EFI_ERROR(Status) || Path == nullptr) {
    toolkit::printf("Error: No device path on firmware handle!\n");
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  EFI_HANDLE Parent = nullptr;
  Status = gBS->LocateDevicePath(&gEfiPciIoProtocolGuid, &Path, &Parent);
  if (EFI_ERROR(Status) || Parent == nullptr) {
    toolkit::printf("Error: Couldn't find PCI IO parent!\n");
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  Status = HandleProtocol(Parent, &PciIo);
  if (EFI_ERROR(Status)) return Status;
  if (PciIo == nullptr) return EFI_NOT_FOUND;
  gRun.PciIo = PciIo;
  return EFI_SUCCESS;
}

EFI_STATUS GetPciDeviceIds(PciIdentity* Ids) {
  // Cleared first: a failed read must never leave another controller's ids.
  *Ids = PciIdentity{};
  if (gRun.PciIo == nullptr) return EFI_NOT_FOUND;
  struct Register {
    UINT32 Offset;
    UINT16* Value;
  };
  const Register Registers[] = {
      {PCI_VENDOR_ID_OFFSET, &Ids->VendorId},
      {PCI_DEVICE_ID_OFFSET, &Ids->DeviceId},
      {PCI_SUBSYSTEM_VENDOR_ID_OFFSET, &Ids->SubVendorId},
      {PCI_SUBSYSTEM_ID_OFFSET, &Ids->SubDeviceId},
  };
  for (const Register& R : Registers) {
    EFI_STATUS Status = ReadConfig16(gRun.PciIo, R.Offset, R.Value);
    if (EFI_ERROR(Status)) {
      *Ids = PciIdentity{};
      return Status;
    }
  }
  // The location only describes the controller; the match does not use it.
  if (EFI_ERROR(gRun.PciIo->GetLocation(gRun.PciIo, &Ids->Segment, &Ids->Bus, &Ids->Device,
                                        &Ids->Function))) {
    Ids->Segment = Ids->Bus = Ids->Device = Ids->Function = 0;
  }
  return EFI_SUCCESS;
}

BOOLEAN DeviceMatches(const Device* Record, const PciIdentity& Ids) {
  if (Record == nullptr || Record->PciInfos == nullptr) return FALSE;
  // Only the first PCIInfo of a Device counts.
  const auto* Info = static_cast<const PCIInfo*>(Record->PciInfos->Record);
  if (Info == nullptr) return FALSE;
  return IdIs(Info->VendorID, Ids.VendorId) && IdIs(Info->DeviceID, Ids.DeviceId) &&
         IdIs(Info->SubVendorID, Ids.SubVendorId) && IdIs(Info->SubDeviceID, Ids.SubDeviceId);
}

EFI_STATUS WalkMatchingControllers(MatchVisitor Visit, VOID* Context, BOOLEAN* Matched) {
  *Matched = FALSE;
  HandleBuffer Handles;
  EFI_STATUS Status =
      HandleBuffer::Locate(ByProtocol, &gEfiFirmwareManagementProtocolGuid, Handles);
  if (EFI_ERROR(Status)) {
    toolkit::printf("Error: LocateHandleBuffer failed \n");
    SetProvisioningErrorCode(ERR_FMP_ACCESS, FALSE);
    return Status;
  }
  for (EFI_HANDLE Handle : Handles) {
    if (Failed(GetFmpPciIo(Handle))) continue;
    PciIdentity Ids;
    if (Failed(GetPciDeviceIds(&Ids))) continue;
    WalkStep Step = WalkStep::NextDevice;
    for (Varlist* Node = gRun.UsedWrapper != nullptr ? gRun.UsedWrapper->Devices : nullptr;
         Node != nullptr && Step == WalkStep::NextDevice; Node = Node->Next) {
      if (!DeviceMatches(static_cast<const Device*>(Node->Record), Ids)) continue;
      *Matched = TRUE;
      Step = Visit(Handle, Context);
    }
    if (Step == WalkStep::Stop) break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS GetRAIDInventoryInfo(EFI_HANDLE Handle, updateflow::ImageInfoHeader* Header,
                                CHAR16** PackageVersionName) {
  if (PackageVersionName != nullptr) *PackageVersionName = nullptr;
  gRun.Fmp = nullptr;
  if (gRun.ImageInfo != nullptr) FreePool(gRun.ImageInfo);
  gRun.ImageInfo = nullptr;
  gRun.ImageInfoSize = 0;
  *Header = updateflow::ImageInfoHeader{};
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL* Fmp = nullptr;
  EFI_STATUS Status = HandleProtocol(Handle, &Fmp);
  if (EFI_ERROR(Status) || Fmp == nullptr) {
    toolkit::printf(
        "Error in getting the norv firmware management protocol instance through "
        "NorvFwMgmtHandle \n");
    SetProvisioningErrorCode(ERR_FMP_ACCESS, FALSE);
    return WRAPPER_ERROR;
  }
  gRun.Fmp = Fmp;
  static constexpr updateflow::ImageInfoTexts kTexts = {
      "Error allocating memory for ImageInfo in GetRAIDInventoryInfo()..\n",
      "\nError allocating memory for ImageInfo in GetNICInventoryInfo().. \n",
      nullptr,
  };
  PoolPtr<UINT8> Info;
  UINTN Size = 0;
  PoolPtr<CHAR16> Name;
  Status = updateflow::ReadImageInfo(Fmp, kTexts, Info, Size, *Header,
                                     PackageVersionName != nullptr ? Name.Receive() : nullptr);
  if (EFI_ERROR(Status)) return Status;
  // The image choice reads the ImageIndex (first byte) of up to three
  // descriptors: they must lie inside what the device filled.
  UINTN Needed = Header->DescriptorCount < 3 ? Header->DescriptorCount : 3;
  if (Needed > 0 && (Header->DescriptorSize == 0 || Size == 0 ||
                     Needed - 1 > (Size - 1) / Header->DescriptorSize)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  gRun.ImageInfo = Info.Release();
  gRun.ImageInfoSize = Size;
  if (PackageVersionName != nullptr) *PackageVersionName = Name.Release();
  return EFI_SUCCESS;
}

UINT8 ImageIndexOf(UINTN Number, UINTN DescriptorSize) {
  return gRun.ImageInfo[Number * DescriptorSize];
}

EFI_STATUS GetControllerName(EFI_HANDLE Handle, CHAR16** Name) {
  *Name = nullptr;
  BOOLEAN NoMemory = FALSE;
  // The drivers managing Handle itself.
  *Name = AskOpeners(Handle, EFI_OPEN_PROTOCOL_BY_DRIVER, nullptr, Handle, nullptr, &NoMemory);
  if (*Name == nullptr && !NoMemory) {
    // Handle as a child: the drivers that created it opened its parent's
    // protocols BY_CHILD_CONTROLLER for it.
    HandleBuffer All;
    const EFI_STATUS Status = HandleBuffer::Locate(AllHandles, nullptr, All);
    if (Status == EFI_OUT_OF_RESOURCES) NoMemory = TRUE;
    if (!EFI_ERROR(Status)) {
      for (EFI_HANDLE Parent : All) {
        if (Parent == Handle) continue;
        *Name = AskOpeners(Parent, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, Handle, Parent, Handle,
                           &NoMemory);
        if (*Name != nullptr || NoMemory) break;
      }
    }
  }
  if (NoMemory) return EFI_OUT_OF_RESOURCES;
  return *Name != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

}  // namespace arrayflash
