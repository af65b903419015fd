// The handle database: protocol interfaces on handles, opens, locate services
// and protocol notifies. The driver model lives in driver_model.cpp.
#include "sim/handles.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "compression.h"
#include "device_location.h"
#include "hii_converter.h"
#include "jrn_access.h"
#include "kwtp.h"
#include "norv_calling_interface.h"
#include "norv_debug.h"
#include "norv_xml.h"
#include "progress_bar.h"
#include "raid_mgmt.h"
#include "sim/events.h"
#include "sim/images.h"
#include "sim/machine.h"
#include "sim/pool.h"
#include "sim/shell.h"
#include "sim/thunk.h"
#include "sim/volumes.h"
#include "tolva_access.h"
#include "uefi/protocol/firmware_management.h"
#include "uefi/protocol/hii.h"
#include "uefi/protocol/pci_io.h"
#include "uefi/protocol/scsi_io.h"
#include "uefi/protocol/shell.h"
#include "uefi/protocol/shell_environment.h"
#include "uefi/protocol/shell_interface.h"
#include "uefi/protocol/shell_parameters.h"
#include "uefi/protocol/usb_host_controller.h"
#include "zyn_component.h"
#include "zyn_ssib.h"

namespace sim {

namespace {

// Handles and registration keys are 16 bytes apart in a reserved range that
// is never readable or writable. Only address space is reserved, so it is
// large: a fuzzer's one machine loads and unloads drivers for hours and
// never reuses a handle (4G of them).
constexpr UINTN kRegionSize = UINTN(64) << 30;
constexpr UINTN kTokenStride = 16;

constexpr UINT32 kDriverOpens = EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE |
                                EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;

struct KnownGuid {
  const EFI_GUID* Guid;
  const char* Name;
};
const KnownGuid kKnownGuids[] = {
    {&gEfiDevicePathProtocolGuid, "DevicePath"},
    {&gEfiLoadedImageProtocolGuid, "LoadedImage"},
    {&gEfiLoadedImageDevicePathProtocolGuid, "LoadedImageDevicePath"},
    {&gEfiDriverBindingProtocolGuid, "DriverBinding"},
    {&gEfiComponentName2ProtocolGuid, "ComponentName2"},
    {&gEfiComponentNameProtocolGuid, "ComponentName"},
    {&gEfiSimpleTextInProtocolGuid, "SimpleTextIn"},
    {&gEfiSimpleTextOutProtocolGuid, "SimpleTextOut"},
    {&gEfiSimpleFileSystemProtocolGuid, "SimpleFileSystem"},
    {&gEfiUnicodeCollation2ProtocolGuid, "UnicodeCollation2"},
    {&gEfiUnicodeCollationProtocolGuid, "UnicodeCollation"},
    {&gNorvXmlProtocolGuid, "NorvXml"},
    // The other standard protocols, information types, tables and groups.
    {&gEfiPciIoProtocolGuid, "PciIo"},
    {&gEfiScsiIoProtocolGuid, "ScsiIo"},
    {&gEfiUsb2HcProtocolGuid, "Usb2Hc"},
    {&gEfiUsbHcProtocolGuid, "UsbHc"},
    {&gEfiFirmwareManagementProtocolGuid, "FirmwareManagement"},
    {&gEfiHiiDatabaseProtocolGuid, "HiiDatabase"},
    {&gEfiHiiConfigAccessProtocolGuid, "HiiConfigAccess"},
    {&gEfiHiiStringProtocolGuid, "HiiString"},
    {&gEfiHiiConfigRoutingProtocolGuid, "HiiConfigRouting"},
    {&gEfiShellProtocolGuid, "Shell"},
    {&gEfiShellParametersProtocolGuid, "ShellParameters"},
    {&gEfiShellEnvironmentProtocolGuid, "ShellEnvironment2"},
    {&gEfiShellEnvironment2ExtGuid, "ShellEnvironment2Ext"},
    {&gEfiShellInterfaceGuid, "ShellInterface"},
    {&gEfiFileInfoGuid, "FileInfo"},
    {&gEfiFileSystemInfoGuid, "FileSystemInfo"},
    {&gEfiFileSystemVolumeLabelInfoIdGuid, "FileSystemVolumeLabelInfo"},
    {&gEfiGlobalVariableGuid, "GlobalVariable"},
    {&gEfiSmbiosTableGuid, "SmbiosTable"},
    {&gEfiSmbios3TableGuid, "Smbios3Table"},
    {&kExitBootServicesGroup, "ExitBootServicesGroup"},
    {&kVirtualAddressChangeGroup, "VirtualAddressChangeGroup"},
    {&kShellVariableGuid, "ShellVariable"},
    // The platform's services and the system's own protocols.
    {&gNorvDebugProtocolGuid, "NorvDebug"},
    {&gNorvCallingInterfaceProtocolGuid, "NorvCallingInterface"},
    {&gKwtpProtocolGuid, "Kwtp"},
    {&gJrnAccessProtocolGuid, "JrnAccess"},
    {&gCompressionProtocolGuid, "Compression"},
    {&gProgressBarInterfaceGuid, "ProgressBar"},
    {&gHiiConverterProtocolGuid, "HiiConverter"},
    {&gConverterFullModeProtocolGuid, "ConverterFullMode"},
    {&gRaidMgmtProtocolGuid, "RaidMgmt"},
    {&gRaidMgmtNameProtocolGuid, "RaidMgmtName"},
    {&gTolvaAccessTableGuid, "TolvaAccessTable"},
    {&gDeviceLocationProtocolGuid, "DeviceLocation"},
    {&gDeviceLocationInstanceProtocolGuid, "DeviceLocationInstance"},
    {&gZynComponentProtocolGuid, "ZynComponent"},
    {&gZynSsibProtocolGuid, "ZynSsib"},
};

const char* OpenName(UINT32 Attributes) {
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
      return "BY_HANDLE_PROTOCOL";
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
      return "GET_PROTOCOL";
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      return "TEST_PROTOCOL";
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      return "BY_CHILD_CONTROLLER";
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
      return "BY_DRIVER";
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      return "EXCLUSIVE";
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      return "BY_DRIVER|EXCLUSIVE";
    default:
      return "?";
  }
}

// Bytes of the first instance of Path, its end node excluded; false when a
// node is malformed or the path runs on past any sane size.
bool InstanceSize(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN* Size) {
  constexpr UINTN kMaxPath = UINTN(1) << 20;
  const UINT8* Start = reinterpret_cast<const UINT8*>(Path);
  const UINT8* Node = Start;
  for (;;) {
    auto* Header = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Node);
    if (IsDevicePathEndType(Header)) {
      *Size = UINTN(Node - Start);
      return true;
    }
    UINTN Length = DevicePathNodeLength(Header);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return false;
    Node += Length;
    if (UINTN(Node - Start) > kMaxPath) return false;
  }
}

}  // namespace

std::string GuidText(const EFI_GUID& Guid) {
  for (const KnownGuid& Known : kKnownGuids) {
    if (*Known.Guid == Guid) return Known.Name;
  }
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1,
                Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3],
                Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

// ---------------------------------------------------------------------------
// The services tables: each member forwards to the method of the same name;
// the variadic installs read their pairs here, which no forwarding can.

namespace {

// The variadic services take (GUID pointer, interface) pairs up to a NULL
// GUID pointer, passed the Microsoft x64 way.
std::vector<std::pair<const EFI_GUID*, void*>> TakePairs(__builtin_ms_va_list& Args) {
  std::vector<std::pair<const EFI_GUID*, void*>> Pairs;
  for (;;) {
    const EFI_GUID* Guid = __builtin_va_arg(Args, const EFI_GUID*);
    if (Guid == nullptr) break;
    void* Interface = __builtin_va_arg(Args, void*);
    Pairs.emplace_back(Guid, Interface);
  }
  return Pairs;
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfacesThunk(EFI_HANDLE* Handle, ...) {
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  auto Pairs = TakePairs(Args);
  __builtin_ms_va_end(Args);
  return HandleDatabase::Current().InstallMultipleProtocolInterfaces(Handle, Pairs);
}
EFI_STATUS EFIAPI UninstallMultipleProtocolInterfacesThunk(EFI_HANDLE Handle, ...) {
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  auto Pairs = TakePairs(Args);
  __builtin_ms_va_end(Args);
  return HandleDatabase::Current().UninstallMultipleProtocolInterfaces(Handle, Pairs);
}

}  // namespace

HandleDatabase& HandleDatabase::Current() {
  return Machine::Current().Handles();
}

void HandleDatabase::InstallServices(EFI_SYSTEM_TABLE& St, EFI_BOOT_SERVICES& Bs,
                                     EFI_RUNTIME_SERVICES& Rt) {
  (void)St;
  (void)Rt;
  Bs.InstallProtocolInterface = Forward<&HandleDatabase::InstallProtocolInterface>;
  Bs.ReinstallProtocolInterface = Forward<&HandleDatabase::ReinstallProtocolInterface>;
  Bs.UninstallProtocolInterface = Forward<&HandleDatabase::UninstallProtocolInterface>;
  Bs.HandleProtocol = Forward<&HandleDatabase::HandleProtocol>;
  Bs.RegisterProtocolNotify = Forward<&HandleDatabase::RegisterProtocolNotify>;
  Bs.LocateHandle = Forward<&HandleDatabase::LocateHandle>;
  Bs.LocateDevicePath = Forward<&HandleDatabase::LocateDevicePath>;
  Bs.ConnectController = Forward<&HandleDatabase::ConnectController>;
  Bs.DisconnectController = Forward<&HandleDatabase::DisconnectController>;
  Bs.OpenProtocol = Forward<&HandleDatabase::OpenProtocol>;
  Bs.CloseProtocol = Forward<&HandleDatabase::CloseProtocol>;
  Bs.OpenProtocolInformation = Forward<&HandleDatabase::OpenProtocolInformation>;
  Bs.ProtocolsPerHandle = Forward<&HandleDatabase::ProtocolsPerHandle>;
  Bs.LocateHandleBuffer = Forward<&HandleDatabase::LocateHandleBuffer>;
  Bs.LocateProtocol = Forward<&HandleDatabase::LocateProtocol>;
  Bs.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfacesThunk;
  Bs.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfacesThunk;
}

// ---------------------------------------------------------------------------
// Records

HandleDatabase::HandleDatabase(Machine& Owner) : Owner_(Owner) {
  Region_ =
      mmap(nullptr, kRegionSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (Region_ == MAP_FAILED) {
    std::fprintf(stderr, "sim: cannot reserve the handle address range\n");
    std::abort();
  }
  RegionSize_ = kRegionSize;
  CoreHandle_ = NewHandle(true);
}

HandleDatabase::~HandleDatabase() {
  Handles_.clear();
  Notifies_.clear();
  munmap(Region_, RegionSize_);
}

void* HandleDatabase::NewToken() {
  UINTN Offset = NextToken_++ * kTokenStride;
  if (Offset >= RegionSize_) {
    std::fprintf(stderr, "sim: out of handle addresses\n");
    std::abort();
  }
  return static_cast<UINT8*>(Region_) + Offset;
}

EFI_HANDLE HandleDatabase::NewHandle(bool Permanent) {
  auto Record = std::make_unique<HandleRecord>();
  Record->Handle = NewToken();
  Record->Number = NextHandleNumber_++;
  Record->Permanent = Permanent;
  EFI_HANDLE Handle = Record->Handle;
  Handles_.emplace(Handle, std::move(Record));
  return Handle;
}

HandleDatabase::HandleRecord* HandleDatabase::Lookup(EFI_HANDLE Handle) const {
  if (Handle == nullptr) return nullptr;
  auto It = Handles_.find(Handle);
  return It == Handles_.end() ? nullptr : It->second.get();
}

HandleDatabase::ProtocolEntry* HandleDatabase::FindEntry(HandleRecord& Record,
                                                         const EFI_GUID& Guid) {
  for (auto& Entry : Record.Protocols) {
    if (Entry->Guid == Guid) return Entry.get();
  }
  return nullptr;
}

HandleDatabase::ProtocolEntry* HandleDatabase::FindEntry(EFI_HANDLE Handle,
                                                         const EFI_GUID& Guid) const {
  HandleRecord* Record = Lookup(Handle);
  return Record == nullptr ? nullptr : FindEntry(*Record, Guid);
}

HandleDatabase::NotifyRecord* HandleDatabase::LookupNotify(void* Registration) const {
  if (Registration == nullptr) return nullptr;
  auto It = Notifies_.find(Registration);
  return It == Notifies_.end() ? nullptr : It->second.get();
}

void HandleDatabase::RemoveIfEmpty(EFI_HANDLE Handle) {
  HandleRecord* Record = Lookup(Handle);
  if (Record != nullptr && Record->Protocols.empty() && !Record->Permanent) Handles_.erase(Handle);
}

std::vector<HandleDatabase::HandleRecord*> HandleDatabase::Ordered() const {
  std::vector<HandleRecord*> Records;
  Records.reserve(Handles_.size());
  for (auto& [Handle, Record] : Handles_) Records.push_back(Record.get());
  std::sort(Records.begin(), Records.end(),
            [](const HandleRecord* A, const HandleRecord* B) { return A->Number < B->Number; });
  return Records;
}

// ---------------------------------------------------------------------------
// Host API

EFI_HANDLE HandleDatabase::CreateHandle() {
  return NewHandle(false);
}

void HandleDatabase::DestroyHandle(EFI_HANDLE Handle) {
  RemoveIfEmpty(Handle);
}

EFI_STATUS HandleDatabase::InstallProtocol(EFI_HANDLE* Handle, const EFI_GUID& Protocol,
                                           void* Interface) {
  return InstallProtocolInterface(Handle, &Protocol, EFI_NATIVE_INTERFACE, Interface);
}

EFI_STATUS HandleDatabase::UninstallProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol,
                                             void* Interface) {
  return UninstallProtocolInterface(Handle, &Protocol, Interface);
}

EFI_STATUS HandleDatabase::ReinstallProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol,
                                             void* OldInterface, void* NewInterface) {
  return ReinstallProtocolInterface(Handle, &Protocol, OldInterface, NewInterface);
}

void* HandleDatabase::Find(EFI_HANDLE Handle, const EFI_GUID& Protocol) const {
  ProtocolEntry* Entry = FindEntry(Handle, Protocol);
  return Entry == nullptr ? nullptr : Entry->Interface;
}

bool HandleDatabase::IsHandle(EFI_HANDLE Handle) const {
  return Lookup(Handle) != nullptr;
}

std::vector<EFI_HANDLE> HandleDatabase::AllHandles() const {
  std::vector<EFI_HANDLE> Result;
  for (HandleRecord* Record : Ordered()) {
    if (!Record->Protocols.empty()) Result.push_back(Record->Handle);
  }
  return Result;
}

std::vector<EFI_HANDLE> HandleDatabase::HandlesWith(const EFI_GUID& Protocol) const {
  std::vector<EFI_HANDLE> Result;
  for (HandleRecord* Record : Ordered()) {
    if (FindEntry(*Record, Protocol) != nullptr) Result.push_back(Record->Handle);
  }
  return Result;
}

std::string HandleDatabase::HandleName(EFI_HANDLE Handle) const {
  HandleRecord* Record = Lookup(Handle);
  if (Record == nullptr) return Handle == nullptr ? "NULL" : "a stale handle";
  return "#" + std::to_string(Record->Number);
}

std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> HandleDatabase::Opens(
    EFI_HANDLE Handle, const EFI_GUID& Protocol) const {
  std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Result;
  if (ProtocolEntry* Entry = FindEntry(Handle, Protocol)) {
    for (const OpenEntry& Open : Entry->Opens) {
      Result.push_back({Open.Agent, Open.Controller, Open.Attributes, Open.OpenCount});
    }
  }
  return Result;
}

std::vector<std::string> HandleDatabase::ProtocolsInstalledBy(EFI_HANDLE Image) const {
  std::vector<std::string> Lines;
  if (Image == nullptr) return Lines;
  for (HandleRecord* Record : Ordered()) {
    for (auto& Entry : Record->Protocols) {
      if (Entry->InstalledBy == Image) {
        Lines.push_back(GuidText(Entry->Guid) + " on " + HandleName(Record->Handle));
      }
    }
  }
  return Lines;
}

std::vector<std::string> HandleDatabase::CloseOpensOf(EFI_HANDLE Agent) {
  std::vector<std::string> Lines;
  if (Agent == nullptr) return Lines;
  for (HandleRecord* Record : Ordered()) {
    for (auto& Entry : Record->Protocols) {
      auto& Opens = Entry->Opens;
      for (const OpenEntry& Open : Opens) {
        if (Open.Agent == Agent && (Open.Attributes & kDriverOpens) != 0) {
          Lines.push_back(GuidText(Entry->Guid) + " on " + HandleName(Record->Handle) + " (" +
                          OpenName(Open.Attributes) + ")");
        }
      }
      Opens.erase(std::remove_if(Opens.begin(), Opens.end(),
                                 [Agent](const OpenEntry& Open) { return Open.Agent == Agent; }),
                  Opens.end());
    }
  }
  return Lines;
}

void HandleDatabase::ForgetEvent(EFI_EVENT Event) {
  for (auto It = Notifies_.begin(); It != Notifies_.end();) {
    if (It->second->Event == Event) {
      It = Notifies_.erase(It);
    } else {
      ++It;
    }
  }
  Signals_.erase(std::remove(Signals_.begin(), Signals_.end(), Event), Signals_.end());
}

// ---------------------------------------------------------------------------
// Install, uninstall, reinstall

void HandleDatabase::QueueNotifies(EFI_HANDLE Handle, const EFI_GUID& Guid, void* Interface) {
  for (auto& [Key, Notify] : Notifies_) {
    if (Notify->Guid != Guid) continue;
    Notify->Pending.emplace_back(Handle, Interface);
    if (std::find(Signals_.begin(), Signals_.end(), Notify->Event) == Signals_.end()) {
      Signals_.push_back(Notify->Event);
    }
  }
}

void HandleDatabase::FlushSignals() {
  // Signalled once the database is consistent: a notify function may call
  // back into it.
  std::vector<EFI_EVENT> Signals;
  Signals.swap(Signals_);
  for (EFI_EVENT Event : Signals) Owner_.Events().SignalEvent(Event);
}

EFI_STATUS HandleDatabase::AddInterface(EFI_HANDLE* Handle, const EFI_GUID& Guid, void* Interface,
                                        EFI_HANDLE InstalledBy) {
  HandleRecord* Record = nullptr;
  if (*Handle != nullptr) {
    Record = Lookup(*Handle);
    if (Record == nullptr) return EFI_INVALID_PARAMETER;
    if (FindEntry(*Record, Guid) != nullptr) return EFI_INVALID_PARAMETER;
  } else {
    *Handle = NewHandle(false);
    Record = Lookup(*Handle);
  }
  auto Entry = std::make_unique<ProtocolEntry>();
  Entry->Guid = Guid;
  Entry->Interface = Interface;
  Entry->InstalledBy = InstalledBy;
  Record->Protocols.push_back(std::move(Entry));
  QueueNotifies(*Handle, Guid, Interface);
  return EFI_SUCCESS;
}

// InstallProtocolInterface. EFI_INVALID_PARAMETER: Handle or Protocol NULL,
// InterfaceType not native, *Handle not a handle, or Protocol already on it.
EFI_STATUS HandleDatabase::InstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                                    EFI_INTERFACE_TYPE InterfaceType,
                                                    void* Interface) {
  if (Handle == nullptr || Protocol == nullptr) return EFI_INVALID_PARAMETER;
  if (InterfaceType != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = AddInterface(Handle, *Protocol, Interface, Owner_.RunningImage());
  if (EFI_ERROR(Status)) return Status;
  if (Defer_ == 0) FlushSignals();
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::ReleaseInterface(EFI_HANDLE Handle, const EFI_GUID& Guid) {
  bool Disconnected = false;
  std::set<EFI_HANDLE> Tried;
  // Ask each driver using the interface to stop; a driver that refuses keeps
  // its open, and the interface stays.
  for (;;) {
    ProtocolEntry* Entry = FindEntry(Handle, Guid);
    if (Entry == nullptr) return EFI_SUCCESS;
    EFI_HANDLE Agent = nullptr;
    for (const OpenEntry& Open : Entry->Opens) {
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 && Tried.count(Open.Agent) == 0) {
        Agent = Open.Agent;
        break;
      }
    }
    if (Agent == nullptr) break;
    Tried.insert(Agent);
    Disconnected = true;
    DisconnectController(Handle, Agent, nullptr);
  }
  ProtocolEntry* Entry = FindEntry(Handle, Guid);
  if (Entry == nullptr) return EFI_SUCCESS;
  bool Held = std::any_of(Entry->Opens.begin(), Entry->Opens.end(), [](const OpenEntry& Open) {
    return (Open.Attributes & kDriverOpens) != 0;
  });
  if (Held) {
    if (Disconnected) ConnectController(Handle, nullptr, nullptr, TRUE);
    return EFI_ACCESS_DENIED;
  }
  // Plain opens (HandleProtocol, GET_PROTOCOL) hold nothing: they go with it.
  Entry->Opens.clear();
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::RemoveInterface(EFI_HANDLE Handle, const EFI_GUID& Guid, void* Interface,
                                           bool KeepEmptyHandle, EFI_HANDLE* InstalledBy) {
  HandleRecord* Record = Lookup(Handle);
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  for (auto It = Record->Protocols.begin(); It != Record->Protocols.end(); ++It) {
    if ((*It)->Guid == Guid && (*It)->Interface == Interface) {
      if (InstalledBy != nullptr) *InstalledBy = (*It)->InstalledBy;
      Record->Protocols.erase(It);
      if (!KeepEmptyHandle) RemoveIfEmpty(Handle);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// UninstallProtocolInterface. EFI_INVALID_PARAMETER: Handle not a handle or
// Protocol NULL; EFI_NOT_FOUND: Interface is not Protocol's interface on
// Handle; EFI_ACCESS_DENIED: a driver using it would not stop.
EFI_STATUS HandleDatabase::UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                      void* Interface) {
  if (Protocol == nullptr || Lookup(Handle) == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolEntry* Entry = FindEntry(Handle, *Protocol);
  if (Entry == nullptr || Entry->Interface != Interface) return EFI_NOT_FOUND;
  EFI_GUID Guid = *Protocol;  // Protocol may point into what the drivers free
  EFI_STATUS Status = ReleaseInterface(Handle, Guid);
  if (EFI_ERROR(Status)) return Status;
  return RemoveInterface(Handle, Guid, Interface, false, nullptr);
}

// ReinstallProtocolInterface. Statuses as UninstallProtocolInterface; the
// drivers that were stopped and any others are connected afterwards.
EFI_STATUS HandleDatabase::ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                      void* OldInterface, void* NewInterface) {
  if (Protocol == nullptr || Lookup(Handle) == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolEntry* Entry = FindEntry(Handle, *Protocol);
  if (Entry == nullptr || Entry->Interface != OldInterface) return EFI_NOT_FOUND;
  EFI_GUID Guid = *Protocol;
  EFI_STATUS Status = ReleaseInterface(Handle, Guid);
  if (EFI_ERROR(Status)) return Status;
  Entry = FindEntry(Handle, Guid);
  if (Entry == nullptr || Entry->Interface != OldInterface) return EFI_NOT_FOUND;
  Entry->Interface = NewInterface;
  QueueNotifies(Handle, Guid, NewInterface);
  if (Defer_ == 0) FlushSignals();
  ConnectController(Handle, nullptr, nullptr, TRUE);
  return EFI_SUCCESS;
}

bool HandleDatabase::DevicePathInstalled(const EFI_DEVICE_PATH_PROTOCOL* Path) const {
  if (Path == nullptr) return false;
  UINTN Size;
  if (!InstanceSize(Path, &Size)) return false;
  for (HandleRecord* Record : Ordered()) {
    ProtocolEntry* Entry = FindEntry(*Record, gEfiDevicePathProtocolGuid);
    if (Entry == nullptr || Entry->Interface == nullptr) continue;
    auto* Existing = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Entry->Interface);
    UINTN ExistingSize;
    if (!InstanceSize(Existing, &ExistingSize) || ExistingSize != Size) continue;
    if (std::memcmp(Existing, Path, Size) == 0) return true;
  }
  return false;
}

// InstallMultipleProtocolInterfaces: all pairs or none. EFI_INVALID_PARAMETER:
// Handle NULL, *Handle not a handle, or a protocol already on the handle;
// EFI_ALREADY_STARTED: the device path given is already some handle's.
EFI_STATUS HandleDatabase::InstallMultipleProtocolInterfaces(
    EFI_HANDLE* Handle, const std::vector<std::pair<const EFI_GUID*, void*>>& Pairs) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  if (*Handle != nullptr && Lookup(*Handle) == nullptr) return EFI_INVALID_PARAMETER;
  for (const auto& [Guid, Interface] : Pairs) {
    if (*Guid == gEfiDevicePathProtocolGuid &&
        DevicePathInstalled(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Interface))) {
      return EFI_ALREADY_STARTED;
    }
  }
  EFI_HANDLE Original = *Handle;
  EFI_HANDLE Image = Owner_.RunningImage();
  std::vector<std::pair<EFI_GUID, void*>> Done;
  ++Defer_;
  EFI_STATUS Status = EFI_SUCCESS;
  for (const auto& [Guid, Interface] : Pairs) {
    Status = AddInterface(Handle, *Guid, Interface, Image);
    if (EFI_ERROR(Status)) break;
    Done.emplace_back(*Guid, Interface);
  }
  --Defer_;
  if (EFI_ERROR(Status)) {
    // Nothing ran in between (notifications were held back), so the
    // interfaces installed so far have no users.
    for (auto It = Done.rbegin(); It != Done.rend(); ++It) {
      RemoveInterface(*Handle, It->first, It->second, true, nullptr);
    }
    if (Original == nullptr && *Handle != nullptr) RemoveIfEmpty(*Handle);
    *Handle = Original;
    if (Defer_ == 0) Signals_.clear();
    return Status;
  }
  if (Defer_ == 0) FlushSignals();
  return EFI_SUCCESS;
}

// UninstallMultipleProtocolInterfaces: all pairs or none.
// EFI_INVALID_PARAMETER: a pair is not installed on Handle, or could not be
// removed (in use by a driver that would not stop).
EFI_STATUS HandleDatabase::UninstallMultipleProtocolInterfaces(
    EFI_HANDLE Handle, const std::vector<std::pair<const EFI_GUID*, void*>>& Pairs) {
  if (Lookup(Handle) == nullptr) return EFI_INVALID_PARAMETER;
  struct Removed {
    EFI_GUID Guid;
    void* Interface;
    EFI_HANDLE InstalledBy;
  };
  std::vector<Removed> Done;
  bool Failed = false;
  for (const auto& [Guid, Interface] : Pairs) {
    EFI_GUID Copy = *Guid;
    ProtocolEntry* Entry = FindEntry(Handle, Copy);
    if (Entry == nullptr || Entry->Interface != Interface ||
        EFI_ERROR(ReleaseInterface(Handle, Copy))) {
      Failed = true;
      break;
    }
    EFI_HANDLE InstalledBy = nullptr;
    if (EFI_ERROR(RemoveInterface(Handle, Copy, Interface, true, &InstalledBy))) {
      Failed = true;
      break;
    }
    Done.push_back({Copy, Interface, InstalledBy});
  }
  if (!Failed) {
    RemoveIfEmpty(Handle);
    return EFI_SUCCESS;
  }
  // Put back what was removed, as it was (owner and order), then let the
  // drivers that were stopped start again.
  HandleRecord* Record = Lookup(Handle);
  for (auto It = Done.rbegin(); It != Done.rend(); ++It) {
    auto Entry = std::make_unique<ProtocolEntry>();
    Entry->Guid = It->Guid;
    Entry->Interface = It->Interface;
    Entry->InstalledBy = It->InstalledBy;
    Record->Protocols.push_back(std::move(Entry));
  }
  if (!Done.empty()) ConnectController(Handle, nullptr, nullptr, TRUE);
  return EFI_INVALID_PARAMETER;
}

// ---------------------------------------------------------------------------
// Open and close

// HandleProtocol: an open BY_HANDLE_PROTOCOL by the firmware.
EFI_STATUS HandleDatabase::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                          void** Interface) {
  return OpenProtocol(Handle, Protocol, Interface, CoreHandle_, nullptr,
                      EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

// OpenProtocol. EFI_INVALID_PARAMETER: Protocol NULL, Interface NULL (unless
// TEST_PROTOCOL), Handle not a handle, unknown Attributes, or the agent or
// controller handle the attributes need is not a handle; EFI_UNSUPPORTED:
// Handle lacks Protocol; EFI_ALREADY_STARTED: the agent holds it BY_DRIVER
// (the interface is returned); EFI_ACCESS_DENIED: another agent holds it
// BY_DRIVER, or anyone holds it EXCLUSIVE, or a BY_DRIVER user would not stop
// for an EXCLUSIVE open.
EFI_STATUS HandleDatabase::OpenProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                        void** Interface, EFI_HANDLE AgentHandle,
                                        EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  const bool Test = Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
  if (!Test) {
    if (Interface == nullptr) return EFI_INVALID_PARAMETER;
    *Interface = nullptr;
  }
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  if (Lookup(Handle) == nullptr) return EFI_INVALID_PARAMETER;
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      if (!IsHandle(AgentHandle) || !IsHandle(ControllerHandle) || Handle == ControllerHandle) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (!IsHandle(AgentHandle) || !IsHandle(ControllerHandle)) return EFI_INVALID_PARAMETER;
      break;
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (!IsHandle(AgentHandle)) return EFI_INVALID_PARAMETER;
      break;
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  EFI_GUID Guid = *Protocol;
  ProtocolEntry* Entry = FindEntry(Handle, Guid);
  if (Entry == nullptr) return EFI_UNSUPPORTED;

  const bool ByDriver = (Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
  const bool Exclusive = (Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0;
  if (ByDriver || Exclusive) {
    bool HeldExclusive = false;
    bool HeldByDriver = false;
    for (const OpenEntry& Open : Entry->Opens) {
      if (ByDriver && (Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 &&
          Open.Agent == AgentHandle) {
        *Interface = Entry->Interface;
        return EFI_ALREADY_STARTED;
      }
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0) {
        HeldExclusive = true;
      } else if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
        HeldByDriver = true;
      }
    }
    if (HeldExclusive) return EFI_ACCESS_DENIED;
    if (HeldByDriver) {
      if (!Exclusive) return EFI_ACCESS_DENIED;
      // An exclusive open takes the protocol from the drivers using it.
      std::set<EFI_HANDLE> Tried;
      for (;;) {
        Entry = FindEntry(Handle, Guid);
        if (Entry == nullptr) return EFI_UNSUPPORTED;
        EFI_HANDLE Agent = nullptr;
        for (const OpenEntry& Open : Entry->Opens) {
          if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 &&
              Tried.count(Open.Agent) == 0) {
            Agent = Open.Agent;
            break;
          }
        }
        if (Agent == nullptr) break;
        Tried.insert(Agent);
        DisconnectController(Handle, Agent, nullptr);
      }
      Entry = FindEntry(Handle, Guid);
      if (Entry == nullptr) return EFI_UNSUPPORTED;
      for (const OpenEntry& Open : Entry->Opens) {
        if ((Open.Attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE)) != 0) {
          return EFI_ACCESS_DENIED;
        }
      }
    }
  }

  if (!Test) {
    bool Counted = false;
    for (OpenEntry& Open : Entry->Opens) {
      if (Open.Agent == AgentHandle && Open.Controller == ControllerHandle &&
          Open.Attributes == Attributes) {
        ++Open.OpenCount;
        Counted = true;
        break;
      }
    }
    if (!Counted) Entry->Opens.push_back({AgentHandle, ControllerHandle, Attributes, 1});
    *Interface = Entry->Interface;
  }
  return EFI_SUCCESS;
}

// CloseProtocol. EFI_INVALID_PARAMETER: Handle or AgentHandle not a handle,
// ControllerHandle given and not a handle, Protocol NULL; EFI_NOT_FOUND:
// Handle lacks Protocol, or AgentHandle/ControllerHandle have not opened it.
EFI_STATUS HandleDatabase::CloseProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                         EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle) {
  if (Protocol == nullptr || Lookup(Handle) == nullptr || !IsHandle(AgentHandle)) {
    return EFI_INVALID_PARAMETER;
  }
  if (ControllerHandle != nullptr && !IsHandle(ControllerHandle)) return EFI_INVALID_PARAMETER;
  ProtocolEntry* Entry = FindEntry(Handle, *Protocol);
  if (Entry == nullptr) return EFI_NOT_FOUND;
  auto& Opens = Entry->Opens;
  auto Rest = std::remove_if(Opens.begin(), Opens.end(), [&](const OpenEntry& Open) {
    return Open.Agent == AgentHandle && Open.Controller == ControllerHandle;
  });
  if (Rest == Opens.end()) return EFI_NOT_FOUND;
  Opens.erase(Rest, Opens.end());
  return EFI_SUCCESS;
}

// OpenProtocolInformation: a pool array the caller frees.
// EFI_INVALID_PARAMETER: Handle not a handle, NULL pointers; EFI_NOT_FOUND:
// Handle lacks Protocol; EFI_OUT_OF_RESOURCES: the pool is exhausted.
EFI_STATUS HandleDatabase::OpenProtocolInformation(
    EFI_HANDLE Handle, const EFI_GUID* Protocol, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** EntryBuffer,
    UINTN* EntryCount) {
  if (Protocol == nullptr || EntryBuffer == nullptr || EntryCount == nullptr ||
      Lookup(Handle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ProtocolEntry* Entry = FindEntry(Handle, *Protocol);
  if (Entry == nullptr) return EFI_NOT_FOUND;
  UINTN Count = Entry->Opens.size();
  // Always a block the caller can free, even with no entries.
  UINTN Bytes = std::max<UINTN>(Count, 1) * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY);
  void* Buffer = nullptr;
  if (EFI_ERROR(Owner_.Pool().Allocate(EfiBootServicesData, Bytes, &Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto* Out = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY*>(Buffer);
  for (UINTN I = 0; I < Count; ++I) {
    const OpenEntry& Open = Entry->Opens[I];
    Out[I] = {Open.Agent, Open.Controller, Open.Attributes, Open.OpenCount};
  }
  *EntryBuffer = Out;
  *EntryCount = Count;
  return EFI_SUCCESS;
}

// ProtocolsPerHandle: a pool array of GUID pointers (into the database) the
// caller frees. EFI_INVALID_PARAMETER: Handle not a handle, NULL pointers;
// EFI_OUT_OF_RESOURCES: the pool is exhausted.
EFI_STATUS HandleDatabase::ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID*** ProtocolBuffer,
                                              UINTN* ProtocolBufferCount) {
  HandleRecord* Record = Lookup(Handle);
  if (Record == nullptr || ProtocolBuffer == nullptr || ProtocolBufferCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Count = Record->Protocols.size();
  void* Buffer = nullptr;
  if (EFI_ERROR(Owner_.Pool().Allocate(EfiBootServicesData,
                                       std::max<UINTN>(Count, 1) * sizeof(EFI_GUID*), &Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto* Out = static_cast<EFI_GUID**>(Buffer);
  for (UINTN I = 0; I < Count; ++I) Out[I] = &Record->Protocols[I]->Guid;
  *ProtocolBuffer = Out;
  *ProtocolBufferCount = Count;
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// Locate

// RegisterProtocolNotify: Event is signalled each time Protocol is installed
// (or reinstalled); *Registration is the key for LocateHandle/LocateProtocol.
// EFI_INVALID_PARAMETER: a NULL argument.
EFI_STATUS HandleDatabase::RegisterProtocolNotify(const EFI_GUID* Protocol, EFI_EVENT Event,
                                                  void** Registration) {
  if (Protocol == nullptr || Event == nullptr || Registration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto Notify = std::make_unique<NotifyRecord>();
  Notify->Guid = *Protocol;
  Notify->Event = Event;
  void* Key = NewToken();
  Notifies_.emplace(Key, std::move(Notify));
  *Registration = Key;
  return EFI_SUCCESS;
}

// Drops the head entries of a registration whose interface is gone.
void HandleDatabase::DropStale(NotifyRecord& Notify) const {
  while (!Notify.Pending.empty()) {
    auto [Handle, Interface] = Notify.Pending.front();
    ProtocolEntry* Entry = FindEntry(Handle, Notify.Guid);
    if (Entry != nullptr && Entry->Interface == Interface) return;
    Notify.Pending.pop_front();
  }
}

std::vector<EFI_HANDLE> HandleDatabase::Search(EFI_LOCATE_SEARCH_TYPE SearchType,
                                               const EFI_GUID* Protocol, void* SearchKey,
                                               EFI_STATUS* Status) {
  *Status = EFI_SUCCESS;
  switch (SearchType) {
    case ::AllHandles:
      return AllHandles();
    case ::ByProtocol:
      if (Protocol == nullptr) break;
      return HandlesWith(*Protocol);
    case ::ByRegisterNotify: {
      NotifyRecord* Notify = LookupNotify(SearchKey);
      if (Notify == nullptr) break;
      DropStale(*Notify);
      // One handle per call: the next one installed since the last call.
      if (Notify->Pending.empty()) return {};
      return {Notify->Pending.front().first};
    }
  }
  *Status = EFI_INVALID_PARAMETER;
  return {};
}

// A search for file systems is a poll of the volumes: some appear only after
// a number of polls, as a USB stick that takes its time.
static void NoteVolumePoll(Machine& Owner, EFI_LOCATE_SEARCH_TYPE SearchType,
                           const EFI_GUID* Protocol) {
  if (SearchType == ::ByProtocol && Protocol != nullptr &&
      *Protocol == gEfiSimpleFileSystemProtocolGuid && Owner.HasVolumes()) {
    Owner.Volumes().NotePoll();
  }
}

// LocateHandle. EFI_INVALID_PARAMETER: SearchType unknown, BufferSize NULL,
// Protocol NULL for ByProtocol, SearchKey not a registration for
// ByRegisterNotify, or Buffer NULL while *BufferSize is large enough;
// EFI_NOT_FOUND: no handle matches (*BufferSize is 0); EFI_BUFFER_TOO_SMALL:
// *BufferSize is set to the size needed.
EFI_STATUS HandleDatabase::LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                                        void* SearchKey, UINTN* BufferSize, EFI_HANDLE* Buffer) {
  if (BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  NoteVolumePoll(Owner_, SearchType, Protocol);
  EFI_STATUS Status;
  std::vector<EFI_HANDLE> Found = Search(SearchType, Protocol, SearchKey, &Status);
  if (EFI_ERROR(Status)) return Status;
  if (Found.empty()) {
    *BufferSize = 0;
    return EFI_NOT_FOUND;
  }
  UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(Buffer, Found.data(), Needed);
  *BufferSize = Needed;
  if (SearchType == ::ByRegisterNotify) LookupNotify(SearchKey)->Pending.pop_front();
  return EFI_SUCCESS;
}

// LocateHandleBuffer: a pool array the caller frees. EFI_INVALID_PARAMETER:
// NULL NoHandles or Buffer, or as LocateHandle; EFI_NOT_FOUND: no handle
// matches; EFI_OUT_OF_RESOURCES: the pool is exhausted.
EFI_STATUS HandleDatabase::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType,
                                              const EFI_GUID* Protocol, void* SearchKey,
                                              UINTN* NoHandles, EFI_HANDLE** Buffer) {
  if (NoHandles == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  *NoHandles = 0;
  *Buffer = nullptr;
  NoteVolumePoll(Owner_, SearchType, Protocol);
  EFI_STATUS Status;
  std::vector<EFI_HANDLE> Found = Search(SearchType, Protocol, SearchKey, &Status);
  if (EFI_ERROR(Status)) return Status;
  if (Found.empty()) return EFI_NOT_FOUND;
  void* Block = nullptr;
  if (EFI_ERROR(
          Owner_.Pool().Allocate(EfiBootServicesData, Found.size() * sizeof(EFI_HANDLE), &Block))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(Block, Found.data(), Found.size() * sizeof(EFI_HANDLE));
  *Buffer = static_cast<EFI_HANDLE*>(Block);
  *NoHandles = Found.size();
  if (SearchType == ::ByRegisterNotify) LookupNotify(SearchKey)->Pending.pop_front();
  return EFI_SUCCESS;
}

// LocateProtocol: the first interface of Protocol, or with Registration the
// next one installed since the last call. EFI_INVALID_PARAMETER: Protocol or
// Interface NULL; EFI_NOT_FOUND: none (also for an unknown Registration).
EFI_STATUS HandleDatabase::LocateProtocol(const EFI_GUID* Protocol, void* Registration,
                                          void** Interface) {
  if (Interface == nullptr) return EFI_INVALID_PARAMETER;
  *Interface = nullptr;
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  if (Registration != nullptr) {
    NotifyRecord* Notify = LookupNotify(Registration);
    if (Notify == nullptr) return EFI_NOT_FOUND;
    DropStale(*Notify);
    if (Notify->Pending.empty()) return EFI_NOT_FOUND;
    *Interface = Notify->Pending.front().second;
    Notify->Pending.pop_front();
    return EFI_SUCCESS;
  }
  for (HandleRecord* Record : Ordered()) {
    if (ProtocolEntry* Entry = FindEntry(*Record, *Protocol)) {
      *Interface = Entry->Interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// LocateDevicePath: among the handles with Protocol, the one whose device
// path is the longest prefix of *DevicePath; *DevicePath moves past it.
// EFI_INVALID_PARAMETER: Protocol, DevicePath or *DevicePath NULL, or a match
// with Device NULL; EFI_NOT_FOUND: no handle's path is a prefix.
EFI_STATUS HandleDatabase::LocateDevicePath(const EFI_GUID* Protocol,
                                            EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                            EFI_HANDLE* Device) {
  if (Protocol == nullptr || DevicePath == nullptr || *DevicePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_DEVICE_PATH_PROTOCOL* Source = *DevicePath;
  UINTN SourceSize;
  if (!InstanceSize(Source, &SourceSize)) return EFI_NOT_FOUND;
  EFI_HANDLE Best = nullptr;
  UINTN BestSize = 0;
  for (EFI_HANDLE Handle : HandlesWith(*Protocol)) {
    auto* Path =
        static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Find(Handle, gEfiDevicePathProtocolGuid));
    if (Path == nullptr) continue;
    UINTN Size;
    if (!InstanceSize(Path, &Size) || Size > SourceSize) continue;
    // Equal bytes mean equal node headers, so the match ends on a node
    // boundary of the source as well.
    if (std::memcmp(Path, Source, Size) != 0) continue;
    if (Best == nullptr || Size > BestSize) {
      Best = Handle;
      BestSize = Size;
    }
  }
  if (Best == nullptr) return EFI_NOT_FOUND;
  if (Device == nullptr) return EFI_INVALID_PARAMETER;
  *Device = Best;
  *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(
      const_cast<UINT8*>(reinterpret_cast<const UINT8*>(Source)) + BestSize);
  return EFI_SUCCESS;
}

}  // namespace sim
