// The driver model: ConnectController and DisconnectController over the
// Driver Binding protocols in the handle database.
#include <algorithm>
#include <set>

#include "sim/handles.h"
#include "sim/images.h"
#include "sim/machine.h"
#include "sim/volumes.h"

namespace sim {

namespace {

bool Contains(const std::vector<EFI_HANDLE>& Handles, EFI_HANDLE Handle) {
  return std::find(Handles.begin(), Handles.end(), Handle) != Handles.end();
}

}  // namespace

std::vector<EFI_HANDLE> HandleDatabase::ChildrenOf(EFI_HANDLE Controller, EFI_HANDLE Agent) const {
  std::vector<EFI_HANDLE> Children;
  HandleRecord* Record = Lookup(Controller);
  if (Record == nullptr) return Children;
  for (auto& Entry : Record->Protocols) {
    for (const OpenEntry& Open : Entry->Opens) {
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) == 0) continue;
      if (Agent != nullptr && Open.Agent != Agent) continue;
      if (IsHandle(Open.Controller) && !Contains(Children, Open.Controller)) {
        Children.push_back(Open.Controller);
      }
    }
  }
  return Children;
}

std::vector<EFI_HANDLE> HandleDatabase::DriversManaging(EFI_HANDLE Controller) const {
  std::vector<EFI_HANDLE> Agents;
  HandleRecord* Record = Lookup(Controller);
  if (Record == nullptr) return Agents;
  for (auto& Entry : Record->Protocols) {
    for (const OpenEntry& Open : Entry->Opens) {
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 && !Contains(Agents, Open.Agent)) {
        Agents.push_back(Open.Agent);
      }
    }
  }
  return Agents;
}

// The drivers to try, in order: those of the DriverImageHandle list first (a
// handle carrying a Driver Binding, or an image whose bindings name it), then
// every other binding, highest Version first.
std::vector<HandleDatabase::Binding> HandleDatabase::BindingsInOrder(
    EFI_HANDLE* DriverImageHandles) const {
  std::vector<Binding> All;
  for (EFI_HANDLE Handle : HandlesWith(gEfiDriverBindingProtocolGuid)) {
    auto* Protocol =
        static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(Find(Handle, gEfiDriverBindingProtocolGuid));
    if (Protocol != nullptr) All.push_back({Handle, Protocol});
  }
  std::vector<Binding> Ordered;
  auto Take = [&](auto&& Wanted) {
    for (auto It = All.begin(); It != All.end();) {
      if (Wanted(*It)) {
        Ordered.push_back(*It);
        It = All.erase(It);
      } else {
        ++It;
      }
    }
  };
  if (DriverImageHandles != nullptr) {
    for (EFI_HANDLE* Image = DriverImageHandles; *Image != nullptr; ++Image) {
      EFI_HANDLE Wanted = *Image;
      Take([Wanted](const Binding& B) {
        return B.Handle == Wanted || B.Protocol->ImageHandle == Wanted;
      });
    }
  }
  std::stable_sort(All.begin(), All.end(), [](const Binding& A, const Binding& B) {
    return A.Protocol->Version > B.Protocol->Version;
  });
  Ordered.insert(Ordered.end(), All.begin(), All.end());
  return Ordered;
}

bool HandleDatabase::StillInstalled(const Binding& B) const {
  return Find(B.Handle, gEfiDriverBindingProtocolGuid) == B.Protocol;
}

// Offers Controller to each driver once: the first whose Supported accepts
// it is started, then the offer begins again from the top with the drivers
// not yet asked (a started driver may make the controller interesting to
// others). EFI_SUCCESS when some driver started, else EFI_NOT_FOUND.
EFI_STATUS HandleDatabase::ConnectSingle(EFI_HANDLE Controller, EFI_HANDLE* DriverImageHandles,
                                         EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  std::vector<Binding> Order = BindingsInOrder(DriverImageHandles);
  std::vector<bool> Asked(Order.size(), false);
  bool AnyStarted = false;
  bool Found;
  do {
    Found = false;
    for (size_t I = 0; I < Order.size(); ++I) {
      if (Asked[I]) continue;
      const Binding& B = Order[I];
      if (!StillInstalled(B) || !IsHandle(Controller)) {
        Asked[I] = true;
        continue;
      }
      EFI_STATUS Status;
      {
        ImageManager::Scope Running(B.Protocol->ImageHandle);
        Status = B.Protocol->Supported(B.Protocol, Controller, RemainingDevicePath);
      }
      if (EFI_ERROR(Status)) continue;
      Asked[I] = true;
      Found = true;
      {
        ImageManager::Scope Running(B.Protocol->ImageHandle);
        Status = B.Protocol->Start(B.Protocol, Controller, RemainingDevicePath);
      }
      if (!EFI_ERROR(Status)) AnyStarted = true;
      break;
    }
  } while (Found);
  return AnyStarted ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// ConnectController. EFI_INVALID_PARAMETER: ControllerHandle is not a handle;
// EFI_NOT_FOUND: no driver binding exists, or none started on the controller.
// Recursive connects the children of the controller the same way afterwards
// (whatever the controller's own status).
EFI_STATUS HandleDatabase::ConnectController(EFI_HANDLE ControllerHandle,
                                             EFI_HANDLE* DriverImageHandle,
                                             EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath,
                                             BOOLEAN Recursive) {
  if (Lookup(ControllerHandle) == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = ConnectSingle(ControllerHandle, DriverImageHandle, RemainingDevicePath);
  if (Recursive) {
    for (EFI_HANDLE Child : ChildrenOf(ControllerHandle, nullptr)) {
      if (IsHandle(Child)) ConnectController(Child, nullptr, nullptr, TRUE);
    }
  }
  return Status;
}

// DisconnectController: each driver managing ControllerHandle (or only
// DriverImageHandle) stops its children (or only ChildHandle), then, when it
// has no child left, the controller itself. EFI_SUCCESS also when no driver
// manages the controller; EFI_NOT_FOUND when DriverImageHandle is given and
// does not manage it (as the reference firmware answers, though the UEFI text
// allows EFI_SUCCESS there). EFI_INVALID_PARAMETER: a handle argument is not a
// handle, or ChildHandle is not a child of ControllerHandle; EFI_DEVICE_ERROR:
// no driver could be stopped.
EFI_STATUS HandleDatabase::DisconnectController(EFI_HANDLE ControllerHandle,
                                                EFI_HANDLE DriverImageHandle,
                                                EFI_HANDLE ChildHandle) {
  if (Lookup(ControllerHandle) == nullptr) return EFI_INVALID_PARAMETER;
  if (DriverImageHandle != nullptr && !IsHandle(DriverImageHandle)) return EFI_INVALID_PARAMETER;
  if (ChildHandle != nullptr && !IsHandle(ChildHandle)) return EFI_INVALID_PARAMETER;

  std::vector<EFI_HANDLE> Drivers = DriversManaging(ControllerHandle);
  if (DriverImageHandle != nullptr) {
    // The agent of a BY_DRIVER open is the binding handle; accept the image
    // handle named in the binding as well.
    std::vector<EFI_HANDLE> Selected;
    for (EFI_HANDLE Agent : Drivers) {
      auto* Protocol =
          static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(Find(Agent, gEfiDriverBindingProtocolGuid));
      if (Agent == DriverImageHandle ||
          (Protocol != nullptr && Protocol->ImageHandle == DriverImageHandle)) {
        Selected.push_back(Agent);
      }
    }
    Drivers.swap(Selected);
    if (Drivers.empty()) return EFI_NOT_FOUND;
  }
  if (Drivers.empty()) return EFI_SUCCESS;
  if (ChildHandle != nullptr) {
    bool IsChild = false;
    for (EFI_HANDLE Agent : Drivers)
      IsChild |= Contains(ChildrenOf(ControllerHandle, Agent), ChildHandle);
    if (!IsChild) return EFI_INVALID_PARAMETER;
  }

  UINTN Stopped = 0;
  for (EFI_HANDLE Agent : Drivers) {
    if (!IsHandle(Agent) || !IsHandle(ControllerHandle)) continue;
    auto* Protocol =
        static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(Find(Agent, gEfiDriverBindingProtocolGuid));
    if (Protocol == nullptr) continue;  // not a driver: nothing can make it let go
    std::vector<EFI_HANDLE> Children = ChildrenOf(ControllerHandle, Agent);
    if (ChildHandle != nullptr) {
      if (!Contains(Children, ChildHandle)) continue;
      Children.assign(1, ChildHandle);
    }
    EFI_STATUS Status = EFI_SUCCESS;
    if (!Children.empty()) {
      ImageManager::Scope Running(Protocol->ImageHandle);
      Status = Protocol->Stop(Protocol, ControllerHandle, Children.size(), Children.data());
    }
    if (!EFI_ERROR(Status) && IsHandle(ControllerHandle) &&
        ChildrenOf(ControllerHandle, Agent).empty() &&
        Contains(DriversManaging(ControllerHandle), Agent) && StillInstalled({Agent, Protocol})) {
      ImageManager::Scope Running(Protocol->ImageHandle);
      Status = Protocol->Stop(Protocol, ControllerHandle, 0, nullptr);
    }
    if (!EFI_ERROR(Status)) ++Stopped;
  }
  return Stopped > 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Connects every handle, then the handles that appeared meanwhile, until no
// new handle appears.
EFI_STATUS HandleDatabase::ConnectAll() {
  // Volumes waiting for "connect -r" appear first, so drivers see them.
  if (Owner_.HasVolumes()) Owner_.Volumes().NoteConnectAll();
  std::set<EFI_HANDLE> Seen;
  bool AnyStarted = false;
  for (;;) {
    std::vector<EFI_HANDLE> Fresh;
    for (EFI_HANDLE Handle : AllHandles()) {
      if (Seen.insert(Handle).second) Fresh.push_back(Handle);
    }
    if (Fresh.empty()) break;
    for (EFI_HANDLE Handle : Fresh) {
      if (IsHandle(Handle) && ConnectController(Handle, nullptr, nullptr, TRUE) == EFI_SUCCESS) {
        AnyStarted = true;
      }
    }
  }
  return AnyStarted ? EFI_SUCCESS : EFI_NOT_FOUND;
}

}  // namespace sim
