/*
 * Implements the simulated USB host controllers and the bus driver that manages them. The protocol
 * and Driver Binding members receive only their This pointer, so Thunks map it back to a
 * controller or device by searching every live instance that the Live registry holds. The
 * constructor installs the binding, then one handle per controller, and can connect them.
 * Supported and Start go through the handle database's BY_DRIVER open on the controller's bus
 * protocol. Start and Stop flip the controller's Connected and EverStopped flags and log each
 * attempt, and a start after a stop tells the volumes that USB was reconnected.
 */
#include "sim/devices/usb_host.h"

#include <algorithm>

#include "sim/clock.h"
#include "sim/device_paths.h"
#include "sim/handles.h"
#include "sim/images.h"
#include "sim/machine.h"
#include "sim/volumes.h"

namespace sim {

namespace {}  // namespace

// Holds every function whose address goes into a protocol table, so each one has to find its
// controller from the This pointer alone.
struct UsbHostControllers::Thunks {
  // Record is Usb2Record or Usb1Record, and Member selects which record of a Controller to check.
  // One search therefore serves both protocols.
  template <typename Record, typename Protocol>
  static Controller* From(Protocol* This, Record Controller::*Member) {
    if (This == nullptr) return nullptr;
    // Linear search over every controller of every live device. A pointer matches only if it is
    // the exact address of a record's Protocol field. A match whose Signature is not kSignature
    // yields nullptr rather than its Owner.
    for (UsbHostControllers* Device : Live()) {
      for (const auto& C : Device->Controllers_) {
        Record& R = (*C).*Member;
        if (&R.Protocol == This) return R.Signature == kSignature ? R.Owner : nullptr;
      }
    }
    return nullptr;
  }
  static Controller* From2(EFI_USB2_HC_PROTOCOL* This) { return From(This, &Controller::Usb2); }
  static Controller* From1(EFI_USB_HC_PROTOCOL* This) { return From(This, &Controller::Usb1); }

  // Looks up the device whose Binding_ field sits at This, so a binding of another driver never
  // resolves here.
  static UsbHostControllers* FromBinding(EFI_DRIVER_BINDING_PROTOCOL* This) {
    for (UsbHostControllers* Device : Live()) {
      if (&Device->Binding_.Protocol == This && Device->Binding_.Signature == kSignature) {
        return Device;
      }
    }
    return nullptr;
  }

  // ---- The bus driver ----------------------------------------------------

  // Supported: one of this device's controllers that the driver does not
  // manage yet (the open answers EFI_ALREADY_STARTED when it does).
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Handle,
                                     EFI_DEVICE_PATH_PROTOCOL*) {
    UsbHostControllers* Self = FromBinding(This);
    if (Self == nullptr) return EFI_UNSUPPORTED;
    Controller* C = Self->ByHandle(Handle);
    if (C == nullptr) return EFI_UNSUPPORTED;
    HandleDatabase& Db = Self->Owner_.Handles();
    // The open is only a probe. It is closed again right away, so Supported leaves no open behind
    // and Start can take the protocol itself.
    void* Interface = nullptr;
    EFI_STATUS Status = Db.OpenProtocol(Handle, &BusGuid(*C), &Interface, Self->DriverHandle_,
                                        Handle, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(Status)) return Status;
    Db.CloseProtocol(Handle, &BusGuid(*C), Self->DriverHandle_, Handle);
    return EFI_SUCCESS;
  }

  // Start: takes the controller; a start after a stop enumerates the devices
  // again, which is when USB volumes waiting for a reconnect appear.
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Handle,
                                 EFI_DEVICE_PATH_PROTOCOL*) {
    UsbHostControllers* Self = FromBinding(This);
    if (Self == nullptr) return EFI_UNSUPPORTED;
    Controller* C = Self->ByHandle(Handle);
    if (C == nullptr) return EFI_UNSUPPORTED;
    void* Interface = nullptr;
    EFI_STATUS Status = Self->Owner_.Handles().OpenProtocol(
        Handle, &BusGuid(*C), &Interface, Self->DriverHandle_, Handle, EFI_OPEN_PROTOCOL_BY_DRIVER);
    // EverStopped is never cleared. For example, a start at boot is not a reconnect, then a stop
    // followed by a start makes Reconnects_ 1, and a second stop and start makes it 2.
    bool Reconnect = !EFI_ERROR(Status) && C->EverStopped;
    if (!EFI_ERROR(Status)) C->Connected = true;
    if (Reconnect) ++Self->Reconnects_;
    // Every start attempt is logged, a failed open included. The log entry comes before the
    // volumes are told, so the start is recorded first.
    Self->Note(*C, Action::Start, Status, Reconnect);
    if (Reconnect) Self->Owner_.Volumes().NoteUsbReconnect();
    return Status;
  }

  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Handle, UINTN,
                                EFI_HANDLE*) {
    UsbHostControllers* Self = FromBinding(This);
    if (Self == nullptr) return EFI_UNSUPPORTED;
    Controller* C = Self->ByHandle(Handle);
    if (C == nullptr) return EFI_UNSUPPORTED;
    EFI_STATUS Status = EFI_SUCCESS;
    // Each stop call uses up one refusal. After StopRefuses(2), the first two stops answer
    // EFI_DEVICE_ERROR and leave Connected true, and the third closes the open.
    if (Self->StopRefusals_ > 0) {
      --Self->StopRefusals_;
      Status = EFI_DEVICE_ERROR;
    } else {
      // The child count and child list are ignored. This driver opens nothing BY_CHILD_CONTROLLER,
      // so DisconnectController finds no children and only calls the Stop with zero children.
      Status =
          Self->Owner_.Handles().CloseProtocol(Handle, &BusGuid(*C), Self->DriverHandle_, Handle);
      if (!EFI_ERROR(Status)) {
        C->Connected = false;
        C->EverStopped = true;
      }
    }
    // Logged whether it was refused or not. A refused or failed stop shows as "controller N stop
    // failed" in LogLines.
    Self->Note(*C, Action::Stop, Status, false);
    return Status;
  }

  // ---- USB2 Host Controller ----------------------------------------------

  static EFI_STATUS EFIAPI GetCapability2(EFI_USB2_HC_PROTOCOL* This, UINT8* MaxSpeed,
                                          UINT8* PortNumber, UINT8* Is64BitCapable) {
    Controller* C = From2(This);
    if (C == nullptr || MaxSpeed == nullptr || PortNumber == nullptr || Is64BitCapable == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *MaxSpeed = C->Spec.MaxSpeed;
    *PortNumber = C->Spec.Ports;
    *Is64BitCapable = 1;
    return EFI_SUCCESS;
  }
  // Shared by Reset2 and Reset1. C is null when This did not resolve.
  static EFI_STATUS Reset(Controller* C, UINT16 Attributes) {
    if (C == nullptr) return EFI_INVALID_PARAMETER;
    constexpr UINT16 kKnown = EFI_USB_HC_RESET_GLOBAL | EFI_USB_HC_RESET_HOST_CONTROLLER |
                              EFI_USB_HC_RESET_GLOBAL_WITH_DEBUG | EFI_USB_HC_RESET_HOST_WITH_DEBUG;
    // Zero, or any bit outside the four reset kinds, is rejected before the debug check. For
    // example, GLOBAL|HOST_CONTROLLER passes and halts the controller.
    if (Attributes == 0 || (Attributes & ~kKnown) != 0) return EFI_INVALID_PARAMETER;
    if (Attributes & (EFI_USB_HC_RESET_GLOBAL_WITH_DEBUG | EFI_USB_HC_RESET_HOST_WITH_DEBUG)) {
      return EFI_UNSUPPORTED;
    }
    C->State = EfiUsbHcStateHalt;
    return EFI_SUCCESS;
  }
  static EFI_STATUS GetState(Controller* C, EFI_USB_HC_STATE* State) {
    if (C == nullptr || State == nullptr) return EFI_INVALID_PARAMETER;
    *State = C->State;
    return EFI_SUCCESS;
  }
  static EFI_STATUS SetState(Controller* C, EFI_USB_HC_STATE State) {
    // Any state below EfiUsbHcStateMaximum may follow any other; no transition order is enforced.
    if (C == nullptr || State >= EfiUsbHcStateMaximum) return EFI_INVALID_PARAMETER;
    C->State = State;
    return EFI_SUCCESS;
  }
  static EFI_STATUS PortStatus(Controller* C, UINT8 Port, EFI_USB_PORT_STATUS* Status) {
    // Ports are numbered from zero. With the default Ports = 4, ports 0 to 3 are valid and 4
    // answers EFI_INVALID_PARAMETER.
    if (C == nullptr || Status == nullptr || Port >= C->Spec.Ports) return EFI_INVALID_PARAMETER;
    // Powered, nothing connected.
    Status->PortStatus = 0x0100;
    Status->PortChangeStatus = 0;
    return EFI_SUCCESS;
  }
  // Serves both SetRootHubPortFeature and ClearRootHubPortFeature. Once the port is in range, any
  // feature is accepted and nothing changes.
  static EFI_STATUS PortFeature(Controller* C, UINT8 Port, EFI_USB_PORT_FEATURE) {
    if (C == nullptr || Port >= C->Spec.Ports) return EFI_INVALID_PARAMETER;
    return EFI_SUCCESS;
  }
  // Nothing answers behind the ports.
  static EFI_STATUS NoDevice(UINT32* TransferResult) {
    if (TransferResult != nullptr) *TransferResult = EFI_USB_ERR_TIMEOUT;
    return EFI_TIMEOUT;
  }

  static EFI_STATUS EFIAPI Reset2(EFI_USB2_HC_PROTOCOL* This, UINT16 Attributes) {
    return Reset(From2(This), Attributes);
  }
  static EFI_STATUS EFIAPI GetState2(EFI_USB2_HC_PROTOCOL* This, EFI_USB_HC_STATE* State) {
    return GetState(From2(This), State);
  }
  static EFI_STATUS EFIAPI SetState2(EFI_USB2_HC_PROTOCOL* This, EFI_USB_HC_STATE State) {
    return SetState(From2(This), State);
  }
  static EFI_STATUS EFIAPI Control2(EFI_USB2_HC_PROTOCOL* This, UINT8, UINT8, UINTN,
                                    EFI_USB_DEVICE_REQUEST* Request, EFI_USB_DATA_DIRECTION, VOID*,
                                    UINTN*, UINTN, EFI_USB2_HC_TRANSACTION_TRANSLATOR*,
                                    UINT32* TransferResult) {
    // The unresolved This and the pointers the transfer needs are checked first. Only then does
    // the transfer time out.
    if (From2(This) == nullptr || Request == nullptr || TransferResult == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return NoDevice(TransferResult);
  }
  static EFI_STATUS EFIAPI Bulk2(EFI_USB2_HC_PROTOCOL* This, UINT8, UINT8, UINT8, UINTN, UINT8,
                                 VOID**, UINTN* DataLength, UINT8* DataToggle, UINTN,
                                 EFI_USB2_HC_TRANSACTION_TRANSLATOR*, UINT32* TransferResult) {
    if (From2(This) == nullptr || DataLength == nullptr || DataToggle == nullptr ||
        TransferResult == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return NoDevice(TransferResult);
  }
  static EFI_STATUS EFIAPI AsyncInterrupt2(EFI_USB2_HC_PROTOCOL* This, UINT8, UINT8, UINT8, UINTN,
                                           BOOLEAN, UINT8*, UINTN, UINTN,
                                           EFI_USB2_HC_TRANSACTION_TRANSLATOR*,
                                           EFI_ASYNC_USB_TRANSFER_CALLBACK, VOID*) {
    // Asynchronous and isochronous transfers return EFI_UNSUPPORTED only once This resolves.
    // Otherwise they return EFI_INVALID_PARAMETER.
    return From2(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI SyncInterrupt2(EFI_USB2_HC_PROTOCOL* This, UINT8, UINT8, UINT8, UINTN,
                                          VOID*, UINTN* DataLength, UINT8* DataToggle, UINTN,
                                          EFI_USB2_HC_TRANSACTION_TRANSLATOR*,
                                          UINT32* TransferResult) {
    if (From2(This) == nullptr || DataLength == nullptr || DataToggle == nullptr ||
        TransferResult == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return NoDevice(TransferResult);
  }
  static EFI_STATUS EFIAPI Isochronous2(EFI_USB2_HC_PROTOCOL* This, UINT8, UINT8, UINT8, UINTN,
                                        UINT8, VOID**, UINTN, EFI_USB2_HC_TRANSACTION_TRANSLATOR*,
                                        UINT32*) {
    return From2(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI AsyncIsochronous2(EFI_USB2_HC_PROTOCOL* This, UINT8, UINT8, UINT8, UINTN,
                                             UINT8, VOID**, UINTN,
                                             EFI_USB2_HC_TRANSACTION_TRANSLATOR*,
                                             EFI_ASYNC_USB_TRANSFER_CALLBACK, VOID*) {
    return From2(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI PortStatus2(EFI_USB2_HC_PROTOCOL* This, UINT8 Port,
                                       EFI_USB_PORT_STATUS* Status) {
    return PortStatus(From2(This), Port, Status);
  }
  static EFI_STATUS EFIAPI PortFeature2(EFI_USB2_HC_PROTOCOL* This, UINT8 Port,
                                        EFI_USB_PORT_FEATURE Feature) {
    return PortFeature(From2(This), Port, Feature);
  }

  // ---- USB Host Controller -----------------------------------------------

  static EFI_STATUS EFIAPI Reset1(EFI_USB_HC_PROTOCOL* This, UINT16 Attributes) {
    return Reset(From1(This), Attributes);
  }
  static EFI_STATUS EFIAPI GetState1(EFI_USB_HC_PROTOCOL* This, EFI_USB_HC_STATE* State) {
    return GetState(From1(This), State);
  }
  static EFI_STATUS EFIAPI SetState1(EFI_USB_HC_PROTOCOL* This, EFI_USB_HC_STATE State) {
    return SetState(From1(This), State);
  }
  static EFI_STATUS EFIAPI Control1(EFI_USB_HC_PROTOCOL* This, UINT8, BOOLEAN, UINT8,
                                    EFI_USB_DEVICE_REQUEST* Request, EFI_USB_DATA_DIRECTION, VOID*,
                                    UINTN*, UINTN, UINT32* TransferResult) {
    if (From1(This) == nullptr || Request == nullptr || TransferResult == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return NoDevice(TransferResult);
  }
  static EFI_STATUS EFIAPI Bulk1(EFI_USB_HC_PROTOCOL* This, UINT8, UINT8, UINT8, VOID*,
                                 UINTN* DataLength, UINT8* DataToggle, UINTN,
                                 UINT32* TransferResult) {
    if (From1(This) == nullptr || DataLength == nullptr || DataToggle == nullptr ||
        TransferResult == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return NoDevice(TransferResult);
  }
  static EFI_STATUS EFIAPI AsyncInterrupt1(EFI_USB_HC_PROTOCOL* This, UINT8, UINT8, BOOLEAN, UINT8,
                                           BOOLEAN, UINT8*, UINTN, UINTN,
                                           EFI_ASYNC_USB_TRANSFER_CALLBACK, VOID*) {
    return From1(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI SyncInterrupt1(EFI_USB_HC_PROTOCOL* This, UINT8, UINT8, BOOLEAN, UINT8,
                                          VOID*, UINTN* DataLength, UINT8* DataToggle, UINTN,
                                          UINT32* TransferResult) {
    if (From1(This) == nullptr || DataLength == nullptr || DataToggle == nullptr ||
        TransferResult == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return NoDevice(TransferResult);
  }
  static EFI_STATUS EFIAPI Isochronous1(EFI_USB_HC_PROTOCOL* This, UINT8, UINT8, UINT8, VOID*,
                                        UINTN, UINT32*) {
    return From1(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI AsyncIsochronous1(EFI_USB_HC_PROTOCOL* This, UINT8, UINT8, UINT8, VOID*,
                                             UINTN, EFI_ASYNC_USB_TRANSFER_CALLBACK, VOID*) {
    return From1(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI PortNumber1(EFI_USB_HC_PROTOCOL* This, UINT8* PortNumber) {
    Controller* C = From1(This);
    if (C == nullptr || PortNumber == nullptr) return EFI_INVALID_PARAMETER;
    *PortNumber = C->Spec.Ports;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI PortStatus1(EFI_USB_HC_PROTOCOL* This, UINT8 Port,
                                       EFI_USB_PORT_STATUS* Status) {
    return PortStatus(From1(This), Port, Status);
  }
  static EFI_STATUS EFIAPI PortFeature1(EFI_USB_HC_PROTOCOL* This, UINT8 Port,
                                        EFI_USB_PORT_FEATURE Feature) {
    return PortFeature(From1(This), Port, Feature);
  }

  // A controller that has both protocols is driven through the USB2 one. Supported, Start and Stop
  // open and close that same protocol.
  static const EFI_GUID& BusGuid(const Controller& C) {
    return C.Spec.Usb2 ? gEfiUsb2HcProtocolGuid : gEfiUsbHcProtocolGuid;
  }

  // Both records are filled for every controller, whatever its spec says. The constructor installs
  // only those the spec enables, and the Signature and Owner set here are what From checks.
  static void Fill(Controller& C) {
    EFI_USB2_HC_PROTOCOL& P2 = C.Usb2.Protocol;
    P2.GetCapability = GetCapability2;
    P2.Reset = Reset2;
    P2.GetState = GetState2;
    P2.SetState = SetState2;
    P2.ControlTransfer = Control2;
    P2.BulkTransfer = Bulk2;
    P2.AsyncInterruptTransfer = AsyncInterrupt2;
    P2.SyncInterruptTransfer = SyncInterrupt2;
    P2.IsochronousTransfer = Isochronous2;
    P2.AsyncIsochronousTransfer = AsyncIsochronous2;
    P2.GetRootHubPortStatus = PortStatus2;
    P2.SetRootHubPortFeature = PortFeature2;
    // The clear member reuses the set thunk, since neither one changes any state.
    P2.ClearRootHubPortFeature = PortFeature2;
    P2.MajorRevision = 2;
    P2.MinorRevision = 0;
    C.Usb2.Signature = kSignature;
    C.Usb2.Owner = &C;

    EFI_USB_HC_PROTOCOL& P1 = C.Usb1.Protocol;
    P1.Reset = Reset1;
    P1.GetState = GetState1;
    P1.SetState = SetState1;
    P1.ControlTransfer = Control1;
    P1.BulkTransfer = Bulk1;
    P1.AsyncInterruptTransfer = AsyncInterrupt1;
    P1.SyncInterruptTransfer = SyncInterrupt1;
    P1.IsochronousTransfer = Isochronous1;
    P1.AsyncIsochronousTransfer = AsyncIsochronous1;
    P1.GetRootHubPortNumber = PortNumber1;
    P1.GetRootHubPortStatus = PortStatus1;
    P1.SetRootHubPortFeature = PortFeature1;
    P1.ClearRootHubPortFeature = PortFeature1;
    P1.MajorRevision = 1;
    P1.MinorRevision = 1;
    C.Usb1.Signature = kSignature;
    C.Usb1.Owner = &C;
  }
};

std::vector<UsbHostControllers*>& UsbHostControllers::Live() {
  // A function-local static shared by all instances. It is what lets the thunks map a This pointer
  // back to its object.
  static std::vector<UsbHostControllers*> Devices;
  return Devices;
}

UsbHostControllers::UsbHostControllers(Machine& Owner, UsbHostConfig Config)
    : Owner_(Owner), Config_(std::move(Config)) {
  // Registered first, so that Supported and Start can resolve this device while the constructor's
  // own ConnectController calls run.
  Live().push_back(this);
  HandleDatabase& Db = Owner_.Handles();

  Binding_.Protocol.Supported = Thunks::Supported;
  Binding_.Protocol.Start = Thunks::Start;
  Binding_.Protocol.Stop = Thunks::Stop;
  Binding_.Protocol.Version = 0x10;
  Binding_.Signature = kSignature;
  Binding_.Owner = this;
  if (EFI_ERROR(
          Db.InstallProtocol(&DriverHandle_, gEfiDriverBindingProtocolGuid, &Binding_.Protocol))) {
    Findings_.push_back("usb_host: the bus driver's binding could not be installed");
    // A null DriverHandle_ later skips the boot-time connect and the uninstall in the destructor.
    DriverHandle_ = nullptr;
  }
  // The bus driver is part of the firmware image.
  Binding_.Protocol.ImageHandle = Owner_.Images().FirmwareImage();
  Binding_.Protocol.DriverBindingHandle = DriverHandle_;

  for (size_t I = 0; I < Config_.Controllers.size(); ++I) {
    // Each controller is heap-allocated so its address, and those of its protocol records, stay
    // put when Controllers_ grows. The handle database and the records' Owner pointers keep those
    // addresses.
    auto C = std::make_unique<Controller>();
    C->Spec = Config_.Controllers[I];
    C->Index = I;
    Thunks::Fill(*C);
    C->Path = dp::Join({dp::PciRoot(), dp::Pci(C->Spec.PciDevice, C->Spec.PciFunction)});
    std::vector<std::pair<const EFI_GUID*, void*>> Pairs = {
        {&gEfiDevicePathProtocolGuid, dp::AsPath(C->Path)}};
    if (C->Spec.Usb2) Pairs.push_back({&gEfiUsb2HcProtocolGuid, &C->Usb2.Protocol});
    if (C->Spec.Usb1) Pairs.push_back({&gEfiUsbHcProtocolGuid, &C->Usb1.Protocol});
    // Pairs of size 1 hold only the device path, meaning neither Usb1 nor Usb2 is set. Such a
    // controller is not installed and is reported as having no protocol.
    if (Pairs.size() == 1 || EFI_ERROR(Db.InstallMultipleProtocolInterfaces(&C->Handle, Pairs))) {
      Findings_.push_back("usb_host: controller " + std::to_string(I) +
                          (Pairs.size() == 1 ? " has no protocol" : " could not be installed"));
      // A null Handle keeps ByHandle from ever returning this controller and makes the destructor
      // skip it.
      C->Handle = nullptr;
    }
    Controllers_.push_back(std::move(C));
  }
  if (Config_.ConnectAtBoot && DriverHandle_ != nullptr) {
    // A null-terminated list. BindingsInOrder offers this driver first, then every other binding.
    // The connect is not recursive.
    EFI_HANDLE Drivers[] = {DriverHandle_, nullptr};
    for (const auto& C : Controllers_) {
      if (C->Handle != nullptr) Db.ConnectController(C->Handle, Drivers, nullptr, FALSE);
    }
  }
}

UsbHostControllers::~UsbHostControllers() {
  // Without a booted machine there is no handle database left to clean, so only the registry entry
  // is removed.
  if (Owner_.Booted()) {
    HandleDatabase& Db = Owner_.Handles();
    for (const auto& C : Controllers_) {
      if (C->Handle == nullptr || !Db.IsHandle(C->Handle)) continue;
      // Disconnecting first lets the bus driver's Stop release its BY_DRIVER open before the
      // protocols it opened are uninstalled.
      if (C->Connected) Db.DisconnectController(C->Handle, DriverHandle_, nullptr);
      std::vector<std::pair<const EFI_GUID*, void*>> Pairs = {
          {&gEfiDevicePathProtocolGuid, dp::AsPath(C->Path)}};
      if (C->Spec.Usb2) Pairs.push_back({&gEfiUsb2HcProtocolGuid, &C->Usb2.Protocol});
      if (C->Spec.Usb1) Pairs.push_back({&gEfiUsbHcProtocolGuid, &C->Usb1.Protocol});
      Db.UninstallMultipleProtocolInterfaces(C->Handle, Pairs);
    }
    if (DriverHandle_ != nullptr && Db.IsHandle(DriverHandle_)) {
      Db.UninstallProtocol(DriverHandle_, gEfiDriverBindingProtocolGuid, &Binding_.Protocol);
    }
  }
  auto& Devices = Live();
  // Removed last, so thunks called during the disconnect above can still resolve this device.
  Devices.erase(std::remove(Devices.begin(), Devices.end(), this), Devices.end());
}

UsbHostControllers::Controller* UsbHostControllers::ByHandle(EFI_HANDLE Handle) const {
  for (const auto& C : Controllers_) {
    // Skipping null handles means a null Handle argument never matches a controller whose install
    // failed.
    if (C->Handle != nullptr && C->Handle == Handle) return C.get();
  }
  return nullptr;
}

void UsbHostControllers::Note(const Controller& C, Action What, EFI_STATUS Status, bool Reconnect) {
  // The event is stamped with the machine clock's virtual time and the controller's configuration
  // index.
  Log_.push_back({Owner_.Clock().Now(), C.Index, What, Status, Reconnect});
}

std::vector<std::string> UsbHostControllers::LogLines() const {
  std::vector<std::string> Lines;
  for (const Event& E : Log_) {
    std::string Line = "controller " + std::to_string(E.Controller) +
                       (E.What == Action::Start ? " start" : " stop");
    // Reconnect is only set on a successful start, so one line never carries both "(reconnect)"
    // and "failed".
    if (E.Reconnect) Line += " (reconnect)";
    if (EFI_ERROR(E.Status)) Line += " failed";
    Lines.push_back(Line);
  }
  return Lines;
}

}  // namespace sim
