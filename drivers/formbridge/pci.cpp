// formbridge's PCI routines: ids, location, the accepted vendors and the
// device-id substitutions.
#include "drivers/formbridge/formbridge.h"
#include "support/scoped.h"

namespace formbridge {

namespace {

// Handle's PCI I/O for one use: opened with GET_PROTOCOL by the binding's
// handle (closed again when the scope ends) when This is given, else
// through HandleProtocol.
class PciAccess {
 public:
  // Status_ keeps the open's result. Callers check Status() before Read16 or ->.
  PciAccess(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Handle) : This_(This), Handle_(Handle) {
    if (This != nullptr) {
      Status_ = OpenProtocol(Handle, &Pci_, This->DriverBindingHandle, Handle,
                             EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    } else {
      Status_ = HandleProtocol(Handle, &Pci_);
    }
  }
  PciAccess(const PciAccess&) = delete;
  PciAccess& operator=(const PciAccess&) = delete;
  // Only a successful OpenProtocol is closed. The HandleProtocol route, and a failed open (Status_
  // stays an error, or EFI_NOT_STARTED), have nothing to close.
  ~PciAccess() {
    if (This_ != nullptr && !EFI_ERROR(Status_)) {
      gBS->CloseProtocol(Handle_, &gEfiPciIoProtocolGuid, This_->DriverBindingHandle, Handle_);
    }
  }
  EFI_STATUS Status() const { return Status_; }
  EFI_PCI_IO_PROTOCOL* operator->() const { return Pci_; }

  // Reads one 16-bit value from PCI configuration space at Offset.
  EFI_STATUS Read16(UINT32 Offset, UINT16* Value) const {
    return Pci_->Pci.Read(Pci_, EfiPciIoWidthUint16, Offset, 1, Value);
  }

 private:
  EFI_DRIVER_BINDING_PROTOCOL* This_;
  EFI_HANDLE Handle_;
  EFI_PCI_IO_PROTOCOL* Pci_ = nullptr;
  EFI_STATUS Status_ = EFI_NOT_STARTED;
};

}  // namespace

EFI_STATUS GetPciIds(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Handle, UINT16* VendorId,
                     UINT16* DeviceId, UINT16* SubvendorId, UINT16* SubdeviceId) {
  if (VendorId == nullptr || DeviceId == nullptr || SubvendorId == nullptr ||
      SubdeviceId == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PciAccess Pci(This, Handle);
  if (EFI_ERROR(Pci.Status())) return Pci.Status();
  struct {
    UINT32 Offset;
    UINT16* Out;
  } const Reads[] = {{PCI_VENDOR_ID_OFFSET, VendorId},
                     {PCI_DEVICE_ID_OFFSET, DeviceId},
                     {PCI_SUBSYSTEM_VENDOR_ID_OFFSET, SubvendorId},
                     {PCI_SUBSYSTEM_ID_OFFSET, SubdeviceId}};
  // The ids are read in table order. On a failure, the earlier outputs keep their ids, the failing
  // one is 0, and the later ones keep the caller's values.
  for (const auto& Read : Reads) {
    // A failed read leaves no stale id behind.
    *Read.Out = 0;
    EFI_STATUS Status = Pci.Read16(Read.Offset, Read.Out);
    if (EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS GetPciLocation(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Handle, UINT8* Bus,
                          UINT8* Device, UINT8* Function) {
  if (Bus == nullptr || Device == nullptr || Function == nullptr) return EFI_INVALID_PARAMETER;
  PciAccess Pci(This, Handle);
  if (EFI_ERROR(Pci.Status())) return Pci.Status();
  UINTN Segment = 0;
  UINTN B = 0;
  UINTN D = 0;
  UINTN F = 0;
  // The segment is dropped. Bus, device and function fit UINT8 by PCI's ranges (bus up to 255,
  // device up to 31, function up to 7).
  EFI_STATUS Status = Pci->GetLocation(Pci.operator->(), &Segment, &B, &D, &F);
  if (EFI_ERROR(Status)) return Status;
  *Bus = static_cast<UINT8>(B);
  *Device = static_cast<UINT8>(D);
  *Function = static_cast<UINT8>(F);
  return EFI_SUCCESS;
}

BOOLEAN IsIntelOrBroadcomNic(EFI_DRIVER_BINDING_PROTOCOL* This,
                             EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  if (DevicePath == nullptr) return FALSE;
  EFI_HANDLE PciHandle = nullptr;
  // LocateDevicePath moves only this function's copy of DevicePath. Any failure, like a failed id
  // read below, answers FALSE.
  if (EFI_ERROR(gBS->LocateDevicePath(&gEfiPciIoProtocolGuid, &DevicePath, &PciHandle))) {
    return FALSE;
  }
  UINT16 Vendor = 0;
  UINT16 Device = 0;
  UINT16 Subvendor = 0;
  UINT16 Subdevice = 0;
  if (EFI_ERROR(GetPciIds(This, PciHandle, &Vendor, &Device, &Subvendor, &Subdevice))) {
    return FALSE;
  }
  // Only the vendor id decides; the other ids are read and dropped.
  return Vendor == kVendor8086 || Vendor == kVendor14E4;
}

BOOLEAN IsAcceptedVendor(UINT16 VendorId) {
  // Linear search over five vendors; any other id gives FALSE.
  constexpr UINT16 kAccepted[] = {kVendor14E4, kVendor8086, kVendor1077, kVendor19A2, kVendor10DF};
  for (UINT16 Vendor : kAccepted) {
    if (Vendor == VendorId) return TRUE;
  }
  return FALSE;
}

UINT16 SubstituteDeviceId(UINT16 VendorId, UINT16 DeviceId) {
  struct Substitution {
    UINT16 Vendor;
    UINT16 From;
    UINT16 To;
  };
  // Example: vendor 0x14E4 with device 0x1663 gives 0x1662. The same device id under vendor 0x8086
  // matches no entry and comes back unchanged, as does every unlisted pair.
  constexpr Substitution kSubstitutions[] = {{kVendor14E4, 0x1663, 0x1662},
                                             {kVendor14E4, 0x16AE, 0x168E}};
  for (const Substitution& S : kSubstitutions) {
    if (S.Vendor == VendorId && S.From == DeviceId) return S.To;
  }
  return DeviceId;
}

}  // namespace formbridge
