// sim::HandleDatabase: handles, protocol interfaces, opens, protocol notifies
// and the driver model (ConnectController / DisconnectController).
//
// Handles are addresses inside a reserved, inaccessible host region: they are
// never confused with protocol pointers (dereferencing one faults), never
// reused while the machine runs, and a handle that went away answers
// EFI_INVALID_PARAMETER. The database keeps its records in host memory; only
// buffers handed to callers (LocateHandleBuffer, OpenProtocolInformation,
// ProtocolsPerHandle) come from the pool.
#pragma once

#include <cstdarg>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uefi/uefi.h"

namespace sim {

class Machine;

// "LoadedImage", "DevicePath"... for the GUIDs the system knows, else the
// registry form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
std::string GuidText(const EFI_GUID& Guid);

class HandleDatabase {
 public:
  explicit HandleDatabase(Machine& Owner);
  ~HandleDatabase();
  HandleDatabase(const HandleDatabase&) = delete;
  HandleDatabase& operator=(const HandleDatabase&) = delete;

  // The current machine's handle database (what the services tables reach).
  static HandleDatabase& Current();
  // Writes the protocol handler, open/close, locate and driver-model services.
  void InstallServices(EFI_SYSTEM_TABLE& St, EFI_BOOT_SERVICES& Bs, EFI_RUNTIME_SERVICES& Rt);

  // ---- Host API (devices, the console, tests) ---------------------------

  // A new handle without protocols. It stays valid until the last protocol
  // installed on it is removed (or DestroyHandle while still empty).
  EFI_HANDLE CreateHandle();
  // Removes a handle that never got (or no longer has) protocols.
  void DestroyHandle(EFI_HANDLE Handle);
  // InstallProtocolInterface with EFI_NATIVE_INTERFACE: a NULL *Handle gets a
  // new handle. Statuses as the boot service.
  EFI_STATUS InstallProtocol(EFI_HANDLE* Handle, const EFI_GUID& Protocol, void* Interface);
  EFI_STATUS UninstallProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol, void* Interface);
  EFI_STATUS ReinstallProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol, void* OldInterface,
                               void* NewInterface);
  // The interface of Protocol on Handle, or nullptr. Records no open.
  void* Find(EFI_HANDLE Handle, const EFI_GUID& Protocol) const;
  template <typename T>
  T* Find(EFI_HANDLE Handle) const {
    return static_cast<T*>(Find(Handle, kGuidOf<T>));
  }
  // True for a handle that exists now.
  bool IsHandle(EFI_HANDLE Handle) const;
  // Handles with at least one protocol, in creation order.
  std::vector<EFI_HANDLE> AllHandles() const;
  // Handles carrying Protocol, in creation order.
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& Protocol) const;
  // A short stable name for reports: "#12".
  std::string HandleName(EFI_HANDLE Handle) const;
  // The open entries of Protocol on Handle (empty when not installed).
  std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Opens(EFI_HANDLE Handle,
                                                         const EFI_GUID& Protocol) const;
  // The agent the firmware core uses for HandleProtocol.
  EFI_HANDLE CoreHandle() const { return CoreHandle_; }

  // Protocols still installed by Image (the image that was running when each
  // was installed): "<guid> on #n" lines.
  std::vector<std::string> ProtocolsInstalledBy(EFI_HANDLE Image) const;
  // Closes every open whose agent is Agent; returns "<guid> on #n (BY_DRIVER)"
  // lines for the opens a driver must have closed itself (BY_DRIVER,
  // EXCLUSIVE, BY_CHILD_CONTROLLER).
  std::vector<std::string> CloseOpensOf(EFI_HANDLE Agent);
  // Drops the protocol notify registrations of a closed event.
  void ForgetEvent(EFI_EVENT Event);

  // Connects every handle recursively, until no new handle appears (the
  // shell's "connect -r"). EFI_SUCCESS when some driver started anywhere.
  EFI_STATUS ConnectAll();

  // ---- The boot services (the tables forward here) --------------------
  EFI_STATUS InstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                      EFI_INTERFACE_TYPE InterfaceType, void* Interface);
  EFI_STATUS UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                        void* Interface);
  EFI_STATUS ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                        void* OldInterface, void* NewInterface);
  // The (GUID, interface) pairs of the variadic call, without the final NULL.
  EFI_STATUS InstallMultipleProtocolInterfaces(
      EFI_HANDLE* Handle, const std::vector<std::pair<const EFI_GUID*, void*>>& Pairs);
  EFI_STATUS UninstallMultipleProtocolInterfaces(
      EFI_HANDLE Handle, const std::vector<std::pair<const EFI_GUID*, void*>>& Pairs);
  EFI_STATUS HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, void** Interface);
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID* Protocol, EFI_EVENT Event, void** Registration);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                          void* SearchKey, UINTN* BufferSize, EFI_HANDLE* Buffer);
  EFI_STATUS LocateDevicePath(const EFI_GUID* Protocol, EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                              EFI_HANDLE* Device);
  EFI_STATUS OpenProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, void** Interface,
                          EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes);
  EFI_STATUS CloseProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, EFI_HANDLE AgentHandle,
                           EFI_HANDLE ControllerHandle);
  EFI_STATUS OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** EntryBuffer,
                                     UINTN* EntryCount);
  EFI_STATUS ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID*** ProtocolBuffer,
                                UINTN* ProtocolBufferCount);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                                void* SearchKey, UINTN* NoHandles, EFI_HANDLE** Buffer);
  EFI_STATUS LocateProtocol(const EFI_GUID* Protocol, void* Registration, void** Interface);
  EFI_STATUS ConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE* DriverImageHandle,
                               EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath, BOOLEAN Recursive);
  EFI_STATUS DisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                  EFI_HANDLE ChildHandle);

 private:
  struct OpenEntry {
    EFI_HANDLE Agent;
    EFI_HANDLE Controller;
    UINT32 Attributes;
    UINT32 OpenCount;
  };
  struct ProtocolEntry {
    EFI_GUID Guid;
    void* Interface;
    EFI_HANDLE InstalledBy;  // the image running at install time, or nullptr
    std::vector<OpenEntry> Opens;
  };
  struct HandleRecord {
    EFI_HANDLE Handle;
    UINT64 Number;  // creation order, also the "#n" name
    bool Permanent = false;
    std::vector<std::unique_ptr<ProtocolEntry>> Protocols;  // install order
  };
  struct NotifyRecord {
    EFI_GUID Guid;
    EFI_EVENT Event;
    std::deque<std::pair<EFI_HANDLE, void*>> Pending;  // installs not yet located
  };

  void* NewToken();
  EFI_HANDLE NewHandle(bool Permanent);
  HandleRecord* Lookup(EFI_HANDLE Handle) const;
  static ProtocolEntry* FindEntry(HandleRecord& Record, const EFI_GUID& Guid);
  ProtocolEntry* FindEntry(EFI_HANDLE Handle, const EFI_GUID& Guid) const;
  NotifyRecord* LookupNotify(void* Registration) const;
  void DropStale(NotifyRecord& Notify) const;
  std::vector<HandleRecord*> Ordered() const;
  void RemoveIfEmpty(EFI_HANDLE Handle);
  void QueueNotifies(EFI_HANDLE Handle, const EFI_GUID& Guid, void* Interface);
  void FlushSignals();
  EFI_STATUS AddInterface(EFI_HANDLE* Handle, const EFI_GUID& Guid, void* Interface,
                          EFI_HANDLE InstalledBy);
  // Stops the BY_DRIVER users of an interface and forgets its plain opens;
  // EFI_ACCESS_DENIED (after reconnecting) when a user would not let go.
  EFI_STATUS ReleaseInterface(EFI_HANDLE Handle, const EFI_GUID& Guid);
  EFI_STATUS RemoveInterface(EFI_HANDLE Handle, const EFI_GUID& Guid, void* Interface,
                             bool KeepEmptyHandle, EFI_HANDLE* InstalledBy);
  bool DevicePathInstalled(const EFI_DEVICE_PATH_PROTOCOL* Path) const;
  std::vector<EFI_HANDLE> Search(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                                 void* SearchKey, EFI_STATUS* Status);
  // Driver model (driver_model.cpp).
  struct Binding {
    EFI_HANDLE Handle;  // where the Driver Binding protocol is installed
    EFI_DRIVER_BINDING_PROTOCOL* Protocol;
  };
  std::vector<Binding> BindingsInOrder(EFI_HANDLE* DriverImageHandles) const;
  bool StillInstalled(const Binding& B) const;
  EFI_STATUS ConnectSingle(EFI_HANDLE Controller, EFI_HANDLE* DriverImageHandles,
                           EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
  // Children a driver (Agent, or any when nullptr) created on Controller: the
  // handles that opened Controller's protocols BY_CHILD_CONTROLLER.
  std::vector<EFI_HANDLE> ChildrenOf(EFI_HANDLE Controller, EFI_HANDLE Agent) const;
  // The agents holding a protocol of Controller BY_DRIVER, in open order.
  std::vector<EFI_HANDLE> DriversManaging(EFI_HANDLE Controller) const;

  Machine& Owner_;
  void* Region_ = nullptr;  // reserved address range the handles point into
  UINTN RegionSize_ = 0;
  UINTN NextToken_ = 1;
  UINT64 NextHandleNumber_ = 1;
  std::map<EFI_HANDLE, std::unique_ptr<HandleRecord>> Handles_;
  std::map<void*, std::unique_ptr<NotifyRecord>> Notifies_;
  std::vector<EFI_EVENT> Signals_;  // notify events to signal once consistent
  int Defer_ = 0;                   // >0 while a multiple install is in progress
  EFI_HANDLE CoreHandle_ = nullptr;
};

}  // namespace sim
