// sim::NicAdapters: network and Fibre Channel adapters and the system-setup
// controller, as the configuration converter finds them.
//
// A card is a PCI device with one or more functions. Each function is a
// handle with the device path PciRoot(0)/Pci(device,function) and PCI I/O:
// Pci.Read reads its 256-byte configuration space (vendor, device,
// subsystem vendor and subsystem ids; every width, as the RAID controllers
// do) and GetLocation answers segment 0 and the card's bus, device and the
// function. Where the function's HII Config Access sits (NicHiiPlace):
//   Controller - on the function's handle, which is the controller the
//                location service names;
//   Parent     - on the function's handle, while the controller the
//                location service names is a child handle
//                PciRoot(0)/Pci(d,f)/Ctrl(0) with only its device path (the
//                HII handle lies along the controller's path);
//   None       - nowhere.
// Each function with Config Access registers a package list in the
// machine's HII database (sim/devices/hii_database.h) for the handle that
// carries it, unless told not to: a minimal one, whose ExtractConfig and
// RouteConfig answer EFI_UNSUPPORTED, or, with NicFormsSpec, the forms its
// vendor's driver publishes (NicPackageList below) and a Config Access
// (sim/devices/hii_config_access.h) that keeps the variable stores' bytes.
//
// Forms by vendor style:
//   8086 - a string package holding the texts the inventory is read from:
//          the title (with "Server Adapter"), "Default MAC Address: <mac>",
//          "PCI Bus <bus> Device <dev> Function <fn>" (decimal); the form
//          set, a form, a subtitle and text statements naming them;
//   14E4 - a form set titled "<model> - <mac>" and text statements whose
//          help is "Permanent MAC Address" or "Bus:Dev:Func" and whose
//          second text is the MAC or "BB:DD:FF" (decimal, two digits each);
//   both - unless left out, the Wake on LAN form: its variable stores
//          (buffer, EFI or name/value opcodes) and a one-of question
//          "Wake on LAN" (options Disabled 0, Enabled 1) at an offset and
//          width of the store its question names.
// The machine's HII string service and configuration routing
// (sim/devices/hii_services.h) sit on the database's handle unless told not
// to be there.
//
// A function with a package version name gets a firmware store (the FMP of
// sim/devices/fmp.h) on a child handle PciRoot(0)/Pci(d,f)/Ctrl(0x10),
// whose GetPackageInfo answers that name: what the firmware-version lookup
// of a multi-function card finds through another handle of the card; with
// PackageOnFunction the store sits on the function's own handle instead. A
// function with vendor 0x14E4 forms also carries that store's protocol on
// its own handle, where the adapter's driver publishes it for the direct-HII
// inventory reader.
//
// The system setup is a handle with a vendor device path and HII Config
// Access and no PCI I/O anywhere on its path, with its own package list.
//
// Behind each HII Config Access stand the device's settings
// (sim/devices/hii_settings.h, found from the table with
// HiiSettingsAccess::FromAccess), which the simulated HII converter reads
// and writes.
//
// One location instance (sim/devices/location_instance.h) answers every
// controller's display name and FQDD (the FQDD decides what the converter
// accepts). The HII database is built by the device unless one is given.
//
// Build it after Boot and destroy it before Shutdown.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/device_paths.h"
#include "sim/devices/fmp.h"
#include "sim/devices/hii_config_access.h"
#include "sim/devices/hii_database.h"
#include "sim/devices/hii_services.h"
#include "sim/devices/hii_settings.h"
#include "sim/devices/location_instance.h"
#include "uefi/protocol/hii.h"
#include "uefi/protocol/pci_io.h"

namespace sim {

class Machine;

// The image type the adapters' firmware stores report (not the system
// firmware's, so the update tools pass them over).
inline constexpr EFI_GUID kNicImageTypeGuid = {
    0x5C1A7E21, 0x0B4D, 0x4E0F, {0x8A, 0x3B, 0x4E, 0x49, 0x43, 0x46, 0x57, 0x31}};
// The system setup's device path node.
inline constexpr EFI_GUID kSystemSetupPathGuid = {
    0x7B4F52A1, 0x33C6, 0x4D0E, {0x9E, 0x51, 0x53, 0x45, 0x54, 0x55, 0x50, 0x31}};

// The Wake on LAN store's GUID unless another is given.
inline constexpr EFI_GUID kNicStoreGuid = {
    0x3A7C52E4, 0x91B0, 0x4C6D, {0xA5, 0x1E, 0x54, 0x4E, 0x58, 0x57, 0x4F, 0x4C}};
// The adapters' form sets.
inline constexpr EFI_GUID kNicFormSetGuid = {
    0x3A7C52E5, 0x91B0, 0x4C6D, {0xA5, 0x1E, 0x54, 0x4E, 0x58, 0x46, 0x52, 0x4D}};

enum class NicHiiPlace { Controller, Parent, None };
enum class NicFormStyle { Vendor8086, Vendor14E4 };

// One variable store of the Wake on LAN form.
struct NicStoreSpec {
  EFI_GUID Guid = kNicStoreGuid;
  std::string Name = "NicConfig";
  UINT16 Id = 1;
  UINT16 Size = 64;
  UINT8 OpCode = EFI_IFR_VARSTORE_OP;  // or _EFI_OP, _NAME_VALUE_OP
};

struct NicWakeOnLanSpec {
  std::vector<NicStoreSpec> Stores = {NicStoreSpec{}};
  bool Question = true;                 // the one-of question
  std::optional<UINT16> QuestionStore;  // unset: the last store's id
  UINT16 Offset = 0x1A;
  UINT8 Width = 1;   // 1, 2, 4 or 8
  UINT64 Value = 1;  // in the named store at Offset, Width bytes
};

struct NicFormsSpec {
  std::optional<NicFormStyle> Style;  // unset: by the card's vendor (14E4, else 8086)
  std::u16string Title;               // empty: by the style
  std::u16string Mac;                 // empty: 02:54:53:00:<device>:<function>
  std::string Language = "en-US";
  std::vector<std::u16string> Strings;  // more texts at the end of the string package
  std::optional<NicWakeOnLanSpec> WakeOnLan = NicWakeOnLanSpec{};
  std::optional<EFI_STATUS> ExtractStatus;  // every ExtractConfig answers it
  std::optional<EFI_STATUS> RouteStatus;    // every RouteConfig answers it
};

struct NicFunctionSpec {
  UINT8 Function = 0;
  std::u16string Fqdd;  // the location service's answer
  std::u16string Name = u"Tessel Network Port";
  NicHiiPlace Hii = NicHiiPlace::Controller;
  bool PackageList = true;                           // registered in the HII database
  std::optional<std::u16string> PackageVersionName;  // a firmware store answers it
  bool PackageOnFunction = false;     // the store sits on the function's handle, not a child
  HiiSettingsSpec Settings;           // behind its HII Config Access
  std::optional<NicFormsSpec> Forms;  // unset: a minimal package list
};

struct NicCardSpec {
  std::string Model = "Tessel NX-5720";  // for reports
  UINT16 VendorId = 0x8086;
  UINT16 DeviceId = 0x1572;
  UINT16 SubVendorId = 0x1F3D;
  UINT16 SubDeviceId = 0x0001;
  UINT8 Bus = 0x03;
  std::optional<UINT8> PciDevice;  // unset: 0x03 + the card's place in the list
  std::vector<NicFunctionSpec> Functions;
};

struct SystemSetupSpec {
  std::u16string Fqdd = u"BIOS.Setup.1";
  std::u16string Name = u"System Setup";
  bool ConfigAccess = true;
  bool PackageList = true;
  HiiSettingsSpec Settings;  // behind its HII Config Access
};

struct NicConfig {
  std::vector<NicCardSpec> Cards;
  std::optional<SystemSetupSpec> SystemSetup;
  // The location instance's SupportedLanguages word.
  std::optional<std::string> Languages = std::string("en-US");
  bool HiiStrings = true;  // the string service on the database's handle
  bool HiiRouting = true;  // the configuration routing there
};

// The package list a function's driver registers with Forms (ListGuid its
// GUID; Bus, Device, Function where the function sits).
std::vector<UINT8> NicPackageList(const NicCardSpec& Card, const NicFormsSpec& Forms,
                                  const EFI_GUID& ListGuid, UINT8 Device, UINT8 Function);
// The MAC text of a function without one given.
std::u16string NicDefaultMac(UINT8 Device, UINT8 Function);

class NicAdapters {
 public:
  static constexpr UINT32 kSignature = Signature32('s', 'n', 'i', 'c');

  // Database: the HII database to register in (one the device builds when
  // nullptr; it is then installed on a handle of its own).
  NicAdapters(Machine& Owner, NicConfig Config, HiiDatabase* Database = nullptr);
  ~NicAdapters();
  NicAdapters(const NicAdapters&) = delete;
  NicAdapters& operator=(const NicAdapters&) = delete;

  // One function as the machine holds it.
  struct Port {
    NicAdapters* Device = nullptr;
    size_t Card = 0;
    NicFunctionSpec Spec;
    UINT8 PciDevice = 0;
    UINT8 Config[256] = {};
    EFI_HANDLE PciHandle = nullptr;    // PCI I/O (and Config Access unless None)
    EFI_HANDLE ChildHandle = nullptr;  // Parent: the controller
    dp::Bytes PciPath;
    dp::Bytes ChildPath;
    EFI_HII_HANDLE PackageList = nullptr;
    std::optional<size_t> FmpInstance;
    // The store's protocol also installed on PciHandle (vendor 0x14E4 forms).
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL* FunctionFmp = nullptr;
    struct PciRecord {
      EFI_PCI_IO_PROTOCOL Protocol;
      UINT32 Signature;
      Port* Owner;
    } Pci{};
    HiiSettingsAccess Access;  // the settings, without forms
    std::unique_ptr<HiiSettings> Settings;
    std::unique_ptr<HiiConfigAccess> Stores;  // with forms: the stores' bytes
    EFI_HII_CONFIG_ACCESS_PROTOCOL* AccessProtocol() {
      return Stores != nullptr ? Stores->Protocol() : &Access.Protocol;
    }
    // The controller the location service names.
    EFI_HANDLE Controller() const { return ChildHandle != nullptr ? ChildHandle : PciHandle; }
    // The handle carrying Config Access (nullptr for None).
    EFI_HANDLE HiiHandle() const { return Spec.Hii == NicHiiPlace::None ? nullptr : PciHandle; }
  };

  const std::vector<std::unique_ptr<Port>>& Ports() const { return Ports_; }
  const Port& PortAt(size_t Index) const { return *Ports_[Index]; }
  const NicCardSpec& Card(size_t Index) const { return Config_.Cards[Index]; }
  EFI_HANDLE SystemSetupHandle() const { return SetupHandle_; }
  // The settings behind the system setup's forms (nullptr without one).
  HiiSettings* SystemSetupSettings() const { return SetupSettings_.get(); }
  HiiDatabase& Database() { return *Database_; }
  HiiStrings* Strings() { return Strings_.get(); }
  HiiRouting* Routing() { return Routing_.get(); }
  // A function's Config Access with forms (nullptr without).
  HiiConfigAccess* ConfigAccess(size_t Port) { return Ports_[Port]->Stores.get(); }
  LocationInstance& Location() { return *Location_; }
  FmpDevices* Fmp() { return Fmp_.get(); }

  // What the machine refused while the device was built.
  const std::vector<std::string>& Findings() const { return Findings_; }
  // "nic0.1 Pci.Read width=1 offset=0x0 count=1 -> 0x0"
  const std::vector<std::string>& Calls() const { return Calls_; }

  static Port* From(EFI_PCI_IO_PROTOCOL* This);

 private:
  struct Thunks;
  EFI_STATUS ConfigRead(Port& P, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                        VOID* Buffer);
  std::string Tag(const Port& P) const;

  Machine& Owner_;
  NicConfig Config_;
  std::unique_ptr<HiiDatabase> OwnDatabase_;
  HiiDatabase* Database_ = nullptr;
  std::unique_ptr<HiiStrings> Strings_;
  std::unique_ptr<HiiRouting> Routing_;
  std::vector<std::unique_ptr<Port>> Ports_;
  std::unique_ptr<FmpDevices> Fmp_;
  std::unique_ptr<LocationInstance> Location_;
  EFI_HANDLE SetupHandle_ = nullptr;
  dp::Bytes SetupPath_;
  HiiSettingsAccess SetupAccess_;
  std::unique_ptr<HiiSettings> SetupSettings_;
  EFI_HII_HANDLE SetupPackageList_ = nullptr;
  std::vector<std::string> Findings_;
  std::vector<std::string> Calls_;
};

}  // namespace sim
