// sim::UsbHostControllers: the machine's USB host controllers and the USB bus
// driver that manages them.
//
// Each controller sits on a handle of its own with a PCI device path and the
// USB2 Host Controller protocol, the older USB Host Controller protocol, or
// both (include/uefi/protocol/usb_host_controller.h). A simulated USB bus
// driver (a Driver Binding of the firmware image, on a handle of its own)
// opens the controller's protocol BY_DRIVER when it is connected, as the real
// bus driver does, so:
//
//   - DisconnectController(controller, NULL, NULL) stops the bus driver on
//     it (its devices are gone);
//   - a later ConnectController(controller, ...) starts it again: the devices
//     are enumerated again, which is a USB reconnect. The device then calls
//     Machine::Volumes().NoteUsbReconnect(), so volumes configured to appear
//     after a USB reconnect (sim::Appearance::AfterUsbReconnect, the
//     controller's partitions with "appear": "usb_reconnect") appear;
//   - "connect -r" on a connected controller changes nothing (the driver
//     answers EFI_ALREADY_STARTED).
//
// No USB device is simulated behind the ports: transfers time out
// (EFI_TIMEOUT with EFI_USB_ERR_TIMEOUT), the isochronous ones are
// EFI_UNSUPPORTED, and the root-hub ports report nothing connected.
//
// Every start and stop of the bus driver is logged with its virtual time (the
// test oracle). Fault switch: StopRefuses makes the next stops fail, so the
// disconnect answers EFI_DEVICE_ERROR and the controller stays connected.
//
// Build it after Boot and destroy it before Shutdown.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "uefi/protocol/driver_binding.h"
#include "uefi/protocol/usb_host_controller.h"

namespace sim {

class Machine;

struct UsbHostControllerSpec {
  bool Usb2 = true;   // EFI_USB2_HC_PROTOCOL
  bool Usb1 = false;  // EFI_USB_HC_PROTOCOL
  UINT8 PciDevice = 0x14;
  UINT8 PciFunction = 0;
  UINT8 Ports = 4;
  UINT8 MaxSpeed = EFI_USB_SPEED_HIGH;
};

struct UsbHostConfig {
  // By default one USB 2 controller (an EHCI or xHCI controller as the
  // firmware of a server publishes it).
  std::vector<UsbHostControllerSpec> Controllers = {UsbHostControllerSpec{}};
  // Connect the bus driver to every controller when the device is built, as
  // the firmware's boot does.
  bool ConnectAtBoot = true;
};

class UsbHostControllers {
 public:
  static constexpr UINT32 kSignature = Signature32('u', 's', 'b', 'h');

  enum class Action { Start, Stop };
  struct Event {
    UINT64 AtNs;
    size_t Controller;  // index in the configuration
    Action What;
    EFI_STATUS Status;
    bool Reconnect;  // a start after a stop: the devices were enumerated again
  };

  UsbHostControllers(Machine& Owner, UsbHostConfig Config = {});
  ~UsbHostControllers();
  UsbHostControllers(const UsbHostControllers&) = delete;
  UsbHostControllers& operator=(const UsbHostControllers&) = delete;

  size_t Count() const { return Controllers_.size(); }
  EFI_HANDLE Handle(size_t Index) const { return Controllers_[Index]->Handle; }
  // True while the bus driver manages the controller.
  bool Connected(size_t Index) const { return Controllers_[Index]->Connected; }
  // Starts that followed a stop, over all controllers.
  UINT64 Reconnects() const { return Reconnects_; }
  // The handle of the bus driver's Driver Binding.
  EFI_HANDLE DriverHandle() const { return DriverHandle_; }

  const std::vector<Event>& Log() const { return Log_; }
  void ClearLog() { Log_.clear(); }
  // The Log as lines: "controller 0 stop", "controller 0 start (reconnect)".
  std::vector<std::string> LogLines() const;
  // Misuse noticed (an install the machine refused).
  const std::vector<std::string>& Findings() const { return Findings_; }

  // The next Count stops of the bus driver fail with EFI_DEVICE_ERROR.
  void StopRefuses(UINT32 Count) { StopRefusals_ = Count; }

 private:
  struct Controller;
  struct Usb2Record {
    EFI_USB2_HC_PROTOCOL Protocol;
    UINT32 Signature;
    Controller* Owner;
  };
  struct Usb1Record {
    EFI_USB_HC_PROTOCOL Protocol;
    UINT32 Signature;
    Controller* Owner;
  };
  struct Controller {
    UsbHostControllerSpec Spec;
    size_t Index = 0;
    EFI_HANDLE Handle = nullptr;
    std::vector<UINT8> Path;
    Usb2Record Usb2{};
    Usb1Record Usb1{};
    EFI_USB_HC_STATE State = EfiUsbHcStateOperational;
    bool Connected = false;
    bool EverStopped = false;
  };
  struct BindingRecord {
    EFI_DRIVER_BINDING_PROTOCOL Protocol;
    UINT32 Signature;
    UsbHostControllers* Owner;
  };

  // The Driver Binding and protocol members (usb_host.cpp).
  struct Thunks;
  friend struct Thunks;

  static std::vector<UsbHostControllers*>& Live();
  Controller* ByHandle(EFI_HANDLE Handle) const;
  void Note(const Controller& C, Action What, EFI_STATUS Status, bool Reconnect);

  Machine& Owner_;
  UsbHostConfig Config_;
  std::vector<std::unique_ptr<Controller>> Controllers_;
  BindingRecord Binding_{};
  EFI_HANDLE DriverHandle_ = nullptr;
  UINT64 Reconnects_ = 0;
  UINT32 StopRefusals_ = 0;
  std::vector<Event> Log_;
  std::vector<std::string> Findings_;
};

}  // namespace sim
