// sim::RaidControllers: RAID controllers as the update tool finds them: a PCI
// function with PCI I/O (configuration space with the vendor, device,
// subsystem vendor and subsystem ids), the controller's firmware stores
// behind EFI_FIRMWARE_MANAGEMENT_PROTOCOL (sim/devices/fmp.h, one instance
// per controller, one or more image descriptors), and the controller's
// driver, which manages the controller and reports its name through
// Component Name 2 or Component Name.
//
// Where the firmware-management interface sits (FmpPlace):
//   Controller - on the PCI function's handle itself, beside PCI I/O;
//   Child      - on a child handle (PciRoot(0)/Pci(d,f)/Ctrl(0)) that the
//                driver created; PCI I/O only on the parent;
//   NoPciIo    - on a handle of its own with no PCI I/O anywhere on its path.
//
// The driver is one handle with the name protocol (no driver binding: the
// controllers count as started when the device is built). It opens each
// controller's PCI I/O BY_DRIVER, and BY_CHILD_CONTROLLER for a child
// firmware handle, so the drivers managing a handle can be found through the
// open-protocol information. GetControllerName answers the controller's
// name (driver-owned storage) for the controller handle, with or without its
// child; a controller without a name, another handle or an unsupported
// language answers EFI_UNSUPPORTED.
//
// PCI I/O: Pci.Read reads the 256-byte configuration space in every width
// (Fifo forms keep the device address, Fill forms the buffer address);
// GetLocation answers segment, bus, device and function. Every other member
// answers EFI_UNSUPPORTED. Fault switches per controller: every
// configuration read fails, or only reads that touch one offset; a failed
// read leaves the caller's buffer untouched (a caller that does not clear it
// keeps what it held before).
//
// Every PCI I/O and name call is logged (the test oracle). Build it after
// Boot and destroy it before Shutdown.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/devices/fmp.h"
#include "uefi/protocol/component_name2.h"
#include "uefi/protocol/pci_io.h"

namespace sim {

class Machine;

// The image type a RAID controller's descriptors report (any GUID that is
// not the system firmware's; the update tool does not look at it).
inline constexpr EFI_GUID kRaidImageTypeGuid = {
    0x3E0B5B0E, 0x6D25, 0x4C3A, {0x9D, 0x1C, 0x52, 0x41, 0x49, 0x44, 0x46, 0x57}};

enum class RaidFmpPlace { Controller, Child, NoPciIo };
enum class RaidNameProtocol { ComponentName2, ComponentName, None };

struct RaidControllerSpec {
  UINT16 VendorId = 0x1000;
  UINT16 DeviceId = 0x0016;
  UINT16 SubVendorId = 0x7E55;
  UINT16 SubDeviceId = 0x1FE0;
  UINT32 Segment = 0;
  UINT8 Bus = 0x18;
  std::optional<UINT8> PciDevice;  // when unset: 0x08 + the place in the list
  UINT8 PciFunction = 0;
  RaidFmpPlace FmpPlace = RaidFmpPlace::Controller;
  // The firmware stores: images, package version, CheckImage and SetImage
  // scripts (its PciDevice, PciFunction and ChildController are set here).
  // The default: one image, index 1, version name "1.0.0".
  FmpInstanceSpec Fmp = DefaultFmp();
  // What the driver calls the controller; unset: it has no name for it.
  std::optional<std::u16string> Name = u"RAID Controller";
  // Configuration reads: every one fails with ReadFailure, or only those
  // touching FailReadOffset.
  bool FailAllReads = false;
  std::optional<UINT32> FailReadOffset;
  EFI_STATUS ReadFailure = EFI_DEVICE_ERROR;

  static FmpInstanceSpec DefaultFmp();
};

struct RaidConfig {
  std::vector<RaidControllerSpec> Controllers = {RaidControllerSpec{}};
  RaidNameProtocol NameProtocol = RaidNameProtocol::ComponentName2;
  std::u16string DriverName = u"RAID Controller Driver";
};

class RaidControllers {
 public:
  static constexpr UINT32 kSignature = Signature32('r', 'a', 'i', 'd');

  RaidControllers(Machine& Owner, RaidConfig Config = {});
  ~RaidControllers();
  RaidControllers(const RaidControllers&) = delete;
  RaidControllers& operator=(const RaidControllers&) = delete;

  size_t Count() const { return Controllers_.size(); }
  // The firmware stores (instance N is controller N).
  FmpDevices& Fmp() { return *Fmp_; }
  const FmpDevices& Fmp() const { return *Fmp_; }
  // The handle with PCI I/O (nullptr for NoPciIo) and the firmware handle.
  EFI_HANDLE PciHandle(size_t Controller) const { return Controllers_[Controller]->PciHandle; }
  EFI_HANDLE FmpHandle(size_t Controller) const { return Fmp_->Handle(Controller); }
  EFI_HANDLE DriverHandle() const { return DriverHandle_; }
  EFI_PCI_IO_PROTOCOL* PciIo(size_t Controller) {
    return &Controllers_[Controller]->Table.Protocol;
  }

  // The calls as lines: "raid0 Pci.Read width=9 offset=0x2C count=1 ->
  // EFI_SUCCESS", "raid1 GetControllerName child=yes lang=en-US ->
  // EFI_SUCCESS".
  const std::vector<std::string>& Calls() const { return Calls_; }
  // Misuse noticed (an install the machine refused).
  const std::vector<std::string>& Findings() const { return Findings_; }
  void ClearCalls() { Calls_.clear(); }

  // Host control: a controller's name (unset: none) and read faults.
  void SetName(size_t Controller, std::optional<std::u16string> Name);
  void FailReads(size_t Controller, bool All, std::optional<UINT32> Offset = std::nullopt,
                 EFI_STATUS Status = EFI_DEVICE_ERROR);

 private:
  struct Controller;
  struct PciRecord {
    EFI_PCI_IO_PROTOCOL Protocol;
    UINT32 Signature;
    Controller* Owner;
  };
  struct Controller {
    RaidControllers* Device = nullptr;
    size_t Number = 0;
    RaidControllerSpec Spec;
    UINT8 PciDevice = 0;
    UINT8 Config[256] = {};
    EFI_HANDLE PciHandle = nullptr;  // the handle with PCI I/O
    std::vector<UINT8> Path;         // its device path (Child only)
    bool PathInstalled = false;      // PciHandle carries Path (Child only)
    PciRecord Table{};
  };
  struct NameRecord {
    EFI_COMPONENT_NAME2_PROTOCOL Protocol;
    UINT32 Signature;
    RaidControllers* Owner;
  };
  struct Thunks;
  friend struct Thunks;

  static Controller* From(EFI_PCI_IO_PROTOCOL* This);
  static RaidControllers* From(EFI_COMPONENT_NAME2_PROTOCOL* This);
  EFI_STATUS ConfigRead(Controller& C, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                        VOID* Buffer);
  EFI_STATUS ControllerName(EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                            const CHAR8* Language, CHAR16** Name);
  const CHAR8* Language() const;
  void Note(std::string Line) { Calls_.push_back(std::move(Line)); }

  Machine& Owner_;
  RaidConfig Config_;
  std::vector<std::unique_ptr<Controller>> Controllers_;
  std::unique_ptr<FmpDevices> Fmp_;
  EFI_HANDLE DriverHandle_ = nullptr;
  NameRecord Name_{};
  std::vector<std::string> Calls_;
  std::vector<std::string> Findings_;
};

}  // namespace sim
