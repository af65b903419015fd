// formbridge's controller lookups: the HII package list of a device path and
// the firmware package version of a multi-function card found through
// another handle of the card.
#include "drivers/formbridge/formbridge.h"
#include "drivers/formbridge/xr.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"
#include "uefi/protocol/firmware_management.h"

namespace formbridge {

namespace {

// The module tag that DevicePathToHiiHandle traces under; callers of DevicePathToHiiHandleIn pass
// their own.
constexpr CHAR8 kHiiModule[] = "DevicePathToHiiHandle";
constexpr CHAR8 kFwModule[] = "GetFWVersion";

// The first size ListPackageLists is asked with.
constexpr UINTN kHiiListProbe = 4096;

// GetFWVersion accepts a card only if it reports this device ID together with kVendor1077.
constexpr UINT16 kCnaDeviceId = 0x8020;

}  // namespace

UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  // The largest UINTN is passed as the bound, so this caller adds no limit of its own to the walk.
  return DevicePathSizeWithin(DevicePath, ~UINTN(0));
}

EFI_HII_HANDLE DevicePathToHiiHandle(EFI_HII_DATABASE_PROTOCOL* HiiDatabase,
                                     EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  return DevicePathToHiiHandleIn(HiiDatabase, DevicePath, kHiiModule);
}

EFI_HII_HANDLE DevicePathToHiiHandleIn(EFI_HII_DATABASE_PROTOCOL* HiiDatabase,
                                       EFI_DEVICE_PATH_PROTOCOL* DevicePath, const CHAR8* Module) {
  // Any failure leaves Found null, because FindHiiHandleOfPath clears it before it checks
  // anything, so callers need only test the returned handle.
  EFI_HII_HANDLE Found = nullptr;
  // The status is dropped here; only the handle is passed on.
  FindHiiHandleOfPath(HiiDatabase, DevicePath, Module, &Found);
  return Found;
}

EFI_STATUS FindHiiHandleOfPath(EFI_HII_DATABASE_PROTOCOL* HiiDatabase,
                               EFI_DEVICE_PATH_PROTOCOL* DevicePath, const CHAR8* Module,
                               EFI_HII_HANDLE* Found) {
  *Found = nullptr;
  // Found was cleared just above, so even these early returns leave the caller a null handle.
  if (HiiDatabase == nullptr || DevicePath == nullptr) return EFI_NOT_FOUND;
  const UINTN Size = DevicePathSize(DevicePath);
  // A path that measures zero bytes cannot be matched byte for byte, so the search stops here.
  if (Size == 0) return EFI_NOT_FOUND;

  HandleBuffer Handles;
  EFI_STATUS Status = HandleBuffer::Locate(ByProtocol, &gEfiDevicePathProtocolGuid, Handles);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, Module, u"ERROR LocateHandleBuffer. Status:%x\n", Low32(Status));
    // Only a shortage of memory reaches the caller as it is; every other failure to list handles
    // is reported as EFI_NOT_FOUND.
    return Status == EFI_OUT_OF_RESOURCES ? Status : EFI_NOT_FOUND;
  }
  Trace(NORV_LOG_TRACE, Module, u"SUCCESS LocateHandleBuffer. Status:%x\n", Low32(Status));

  EFI_HANDLE Device = nullptr;
  for (EFI_HANDLE Handle : Handles) {
    EFI_DEVICE_PATH_PROTOCOL* Path = DevicePathOf(Handle, &Status);
    // Sizes are compared first so that CompareMem reads Size bytes only from paths at least that
    // long; a match needs the same length and the same bytes.
    if (Path == nullptr || DevicePathSize(Path) != Size ||
        CompareMem(Path, DevicePath, Size) != 0) {
      continue;
    }
    Trace(NORV_LOG_TRACE, Module, u"SUCCESS EfiCompareMem & Size == BufferSize. Status:%x\n",
          Low32(Status));
    Device = Handle;
    break;
  }
  // The handle buffer is released before the package lists are read. Device keeps only the handle
  // value.
  Handles.Reset();
  if (Device == nullptr) return EFI_NOT_FOUND;

  HiiListing Lists;
  // The first attempt gives 4096 bytes of room, which holds 512 handles where a handle is 8 bytes;
  // a larger database is listed again at the size it reports.
  Status = ListPackageListHandles(HiiDatabase, kHiiListProbe, Lists);
  if (Lists.Regrown) {
    Trace(NORV_LOG_TRACE, Module, u"ListPackageLists EFI_BUFFER_TOO_SMALL. Status:%x\n",
          Low32(EFI_BUFFER_TOO_SMALL));
  }
  // This is tested before Status so that a failed allocation stays EFI_OUT_OF_RESOURCES instead of
  // becoming EFI_NOT_FOUND below.
  if (Lists.NoMemory) return EFI_OUT_OF_RESOURCES;
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, Module, u"ERROR ListPackageLists. Status:%x\n", Low32(Status));
    return EFI_NOT_FOUND;
  }
  Trace(NORV_LOG_TRACE, Module, u"SUCCESS ListPackageLists. Status:%x\n", Low32(Status));

  for (UINTN I = 0; I < Lists.Count; ++I) {
    EFI_HANDLE Driver = nullptr;
    // GetPackageListHandle gives the driver handle a package list was registered with; the first
    // list whose handle equals Device wins.
    if (EFI_ERROR(HiiDatabase->GetPackageListHandle(HiiDatabase, Lists.Handles[I], &Driver)) ||
        Driver != Device) {
      continue;
    }
    *Found = Lists.Handles[I];
    Trace(NORV_LOG_TRACE, Module, u"SUCCESS GetPackageListHandle. HiiHandle Matched:%x\n",
          Low32(*Found));
    break;
  }
  Trace(NORV_LOG_TRACE, Module, u"Exiting. HiiHandle:%x\n", Low32(*Found));
  return *Found != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS ListPackageListHandles(EFI_HII_DATABASE_PROTOCOL* HiiDatabase, UINTN FirstRoom,
                                  HiiListing& Listing) {
  // With FirstRoom below one handle, the first call writes into this local slot, so the database
  // always gets a valid pointer. It then reports the size it needs and the function retries at
  // that size.
  EFI_HII_HANDLE Slot = nullptr;
  EFI_HII_HANDLE* Into = &Slot;
  UINTN Room = FirstRoom;
  // For example, FirstRoom 4096 allocates 4096 zeroed bytes.
  if (Room >= sizeof(EFI_HII_HANDLE)) {
    Listing.Handles.Reset(static_cast<EFI_HII_HANDLE*>(AllocateZeroPool(Room)));
    Listing.NoMemory = !Listing.Handles;
    // Listing.Count stays at its prior value on these early returns; callers test NoMemory first.
    if (Listing.NoMemory) return EFI_OUT_OF_RESOURCES;
    Into = Listing.Handles.Get();
  }
  UINTN Length = Room;
  EFI_STATUS Status =
      HiiDatabase->ListPackageLists(HiiDatabase, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Length, Into);
  // The retry uses exactly the length the database just reported. If that call also reports too
  // small, the error branch below drops the buffer and returns the status.
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Listing.Regrown = TRUE;
    Room = Length;
    Listing.Handles.Reset(static_cast<EFI_HII_HANDLE*>(AllocateZeroPool(Room)));
    Listing.NoMemory = !Listing.Handles;
    if (Listing.NoMemory) return EFI_OUT_OF_RESOURCES;
    Status = HiiDatabase->ListPackageLists(HiiDatabase, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Length,
                                           Listing.Handles.Get());
  }
  // On any failure no handle buffer is left in Listing.
  if (EFI_ERROR(Status)) {
    Listing.Handles.Reset();
    return Status;
  }
  // A length beyond the room given is not believed: only the room was filled.
  Listing.Count = (Length < Room ? Length : Room) / sizeof(EFI_HII_HANDLE);
  // For example, with 8-byte handles, Length 24 and Room 4096 give Count 3.
  return EFI_SUCCESS;
}

// *Version is written only after a matching card's package name has been copied; the new string
// belongs to the caller.
EFI_STATUS GetFWVersion(UINT16 SubdeviceId, UINT16 SubvendorId, UINT8 Bus, CHAR16** Version) {
  if (Version == nullptr) return EFI_INVALID_PARAMETER;
  Trace(NORV_LOG_CRITICAL, kFwModule, u"CNA: Entering Function\n");
  HandleBuffer Handles;
  EFI_STATUS Status = HandleBuffer::Locate(ByProtocol, &gEfiDevicePathProtocolGuid, Handles);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kFwModule, u"CNA: FAILURE with LocateHandleBuffer\n");
    return Status;
  }

  PoolPtr<CHAR16> PackageName;
  for (EFI_HANDLE Handle : Handles) {
    EFI_DEVICE_PATH_PROTOCOL* Path = DevicePathOf(Handle, &Status);
    if (Path == nullptr) {
      Trace(NORV_LOG_CRITICAL, kFwModule,
            u"Device Path Error in handle:%x Status: %r check other handles\n", Low32(Handle),
            Status);
      continue;
    }
    EFI_HANDLE PciHandle = nullptr;
    // LocateDevicePath walks Path toward the nearest handle carrying PCI I/O, so a handle beneath
    // a PCI function resolves to that function.
    Status = gBS->LocateDevicePath(&gEfiPciIoProtocolGuid, &Path, &PciHandle);
    if (EFI_ERROR(Status)) {
      Trace(NORV_LOG_CRITICAL, kFwModule,
            u"CNA: FAILURE with LocateDevicePath- PCI HANDLE check other handles %x\n",
            Low32(Status));
      continue;
    }
    EFI_PCI_IO_PROTOCOL* Pci = nullptr;
    Status = HandleProtocol(PciHandle, &Pci);
    if (EFI_ERROR(Status)) {
      Trace(NORV_LOG_CRITICAL, kFwModule,
            u"CNA: FAILURE in Accessing PCIIo Info  %x check other handles\n", Low32(Status));
      continue;
    }
    UINT16 Vendor = 0;
    UINT16 Device = 0;
    UINT16 Subvendor = 0;
    UINT16 Subdevice = 0;
    Pci->Pci.Read(Pci, EfiPciIoWidthUint16, PCI_VENDOR_ID_OFFSET, 1, &Vendor);
    Pci->Pci.Read(Pci, EfiPciIoWidthUint16, PCI_DEVICE_ID_OFFSET, 1, &Device);
    Pci->Pci.Read(Pci, EfiPciIoWidthUint16, PCI_SUBSYSTEM_VENDOR_ID_OFFSET, 1, &Subvendor);
    Pci->Pci.Read(Pci, EfiPciIoWidthUint16, PCI_SUBSYSTEM_ID_OFFSET, 1, &Subdevice);
    UINTN Segment = 0;
    UINTN OnBus = 0;
    UINTN Dev = 0;
    UINTN Function = 0;
    Status = Pci->GetLocation(Pci, &Segment, &OnBus, &Dev, &Function);
    // A card counts only if its location could be read and vendor, device, subsystem IDs and bus
    // all agree with the arguments.
    if (EFI_ERROR(Status) || Vendor != kVendor1077 || Device != kCnaDeviceId ||
        Subdevice != SubdeviceId || Subvendor != SubvendorId || OnBus != Bus) {
      continue;
    }
    Trace(NORV_LOG_CRITICAL, kFwModule,
          u" Versioning:CNA: Its a Qlogic PCI device with VendorID %x SDevID=%x Bus=%x and "
          u"Handle %x,To Validate fwmgmt protocol\n",
          static_cast<UINT32>(kVendor1077), static_cast<UINT32>(SubvendorId),
          static_cast<UINT32>(Bus), Low32(Handle));

    EFI_FIRMWARE_MANAGEMENT_PROTOCOL* Fmp = nullptr;
    // Firmware management is looked up on the original Handle, not PciHandle, so the version can
    // come from another handle of the same card.
    Status = HandleProtocol(Handle, &Fmp);
    if (EFI_ERROR(Status)) {
      Trace(NORV_LOG_CRITICAL, kFwModule, u"CNA: FAILURE Handle FWMgmt protocol %x\n",
            Low32(Status));
      continue;
    }
    UINT32 PackageVersion = 0;
    UINT32 NameMax = 0;
    UINT64 Supported = 0;
    UINT64 Setting = 0;
    // The name is emptied before each call so that nothing from an earlier handle remains in it.
    PackageName.Reset();
    Status = Fmp->GetPackageInfo(Fmp, &PackageVersion, PackageName.Receive(), &NameMax, &Supported,
                                 &Setting);
    if (EFI_ERROR(Status)) {
      PackageName.Release();  // a failed call hands nothing out
      Trace(NORV_LOG_CRITICAL, kFwModule, u"CNA: FAILURE in Collecting FW package\n");
      continue;
    }
    // A call that succeeds without a name moves on to the next handle instead of ending the
    // search.
    if (!PackageName) continue;
    *Version = StrDup(PackageName.Get());
    if (*Version == nullptr) {
      Trace(NORV_LOG_CRITICAL, kFwModule, u"Could not allocate memory for PackageVersionStr\n");
      return EFI_OUT_OF_RESOURCES;
    }
    // Only this path sets success explicitly after a copy; the loop ends at the first card that
    // yields a name.
    Status = EFI_SUCCESS;
    break;
  }
  Trace(NORV_LOG_CRITICAL, kFwModule,
        u"Exiting with GetFWVersion with Package version string to be sent=%s\n", *Version);
  return Status;
}

}  // namespace formbridge
