// arraykeeper's image entry, unload, component name and service helpers.
#include "drivers/arraykeeper/arraykeeper.h"
#include "support/driver_model.h"
#include "support/efi_lib.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/scoped.h"

#ifndef ARRAYKEEPER_PLATFORM_VENDOR_ID
#define ARRAYKEEPER_PLATFORM_VENDOR_ID 0x7E55
#endif

namespace arraykeeper {

using namespace raidconfig;

namespace {
// The platform vendor's PCI vendor id.
constexpr UINT16 kPlatformVendorId = ARRAYKEEPER_PLATFORM_VENDOR_ID;
}  // namespace

constinit EFI_DRIVER_BINDING_PROTOCOL gBinding = {arraykeeperBindingSupported,
                                                  arraykeeperBindingStart,
                                                  arraykeeperBindingStop,
                                                  kBindingVersion,
                                                  nullptr,
                                                  nullptr};

constinit EFI_COMPONENT_NAME2_PROTOCOL gComponentName2 = {arraykeeperGetDriverName,
                                                          arraykeeperGetControllerName, "en-US"};

namespace {

constexpr CHAR16 kDriverName[] = u"Norv arraykeeperMgmt Driver";

// A controller's name as GetControllerName answered it: kept while the
// driver manages the controller, so a caller may hold the text that long;
// Stop frees it.
struct CONTROLLER_NAME {
  CONTROLLER_NAME* Next;
  EFI_HANDLE Controller;
  CHAR16* Name;
};

constinit CONTROLLER_NAME* gControllerNames = nullptr;

// The name kept for Controller, or NULL.
CONTROLLER_NAME* KeptName(EFI_HANDLE Controller) {
  for (CONTROLLER_NAME* Entry = gControllerNames; Entry != nullptr; Entry = Entry->Next) {
    if (Entry->Controller == Controller) return Entry;
  }
  return nullptr;
}

// Whether this driver manages Controller (holds its service by driver). A
// test open that succeeds is closed again at once.
BOOLEAN Manages(EFI_HANDLE Controller) {
  RAID_MGMT_PROTOCOL* Held = nullptr;
  EFI_STATUS Status = OpenProtocol(Controller, &Held, gBinding.DriverBindingHandle, Controller,
                                   EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (Status == EFI_SUCCESS) {
    gBS->CloseProtocol(Controller, &gRaidMgmtProtocolGuid, gBinding.DriverBindingHandle,
                       Controller);
  }
  return Status == EFI_ALREADY_STARTED;
}

// Forgets the located services and the kept names, so a later load starts
// afresh.
VOID ClearDriverState() {
  while (gControllerNames != nullptr) ForgetControllerName(gControllerNames->Controller);
  gDebug = nullptr;
  gXml = nullptr;
  SetCurrentPdView(nullptr, 0);
}

}  // namespace

RAID_ZYN_PRIVATE* PrivateFrom(const ZYN_COMPONENT_PROTOCOL* This) {
  return RecordFrom<&RAID_ZYN_PRIVATE::Component>(This, kPrivateSignature);
}

RAID_MGMT_PROTOCOL* ServiceOf(const ZYN_COMPONENT_PROTOCOL* This) {
  RAID_ZYN_PRIVATE* Private = PrivateFrom(This);
  return Private != nullptr ? Private->RaidMgmt : nullptr;
}

EFI_STATUS SendSimple(RAID_MGMT_PROTOCOL* Service, UINT32 Revision, UINT32 Method,
                      UINT32 ObjectType, RaidAnswer& Answer) {
  RAID_MGMT_COMMAND Command = {Revision, Method, ObjectType, 0, nullptr, nullptr, 0};
  return Answer.Send(Service, &Command);
}

EFI_STATUS FetchAll(RAID_MGMT_PROTOCOL* Service, UINT32 Revision, UINT32 ObjectType,
                    RaidAnswer& Answer) {
  RAID_MGMT_COMMAND Command = {Revision, RAID_METHOD_GET, ObjectType, 0, nullptr, nullptr, 0};
  return Answer.Fetch(Service, &Command, ObjectType);
}

BOOLEAN IsSkippedModel(const RAID_OBJECT_RECORD& Adapter, const CHAR16** Message) {
  const UINT16 Vendor = Adapter.Adapter.VendorID;
  const UINT16 Device = Adapter.Adapter.DeviceID;
  const UINT16 SubVendor = Adapter.Adapter.SubvendorID;
  const UINT16 SubDevice = Adapter.Adapter.SubdeviceID;
  if (Vendor == kPlatformVendorId && Device == 0x0016 && SubVendor == kPlatformVendorId &&
      SubDevice == 0x1F24) {
    if (Message != nullptr) {
      *Message = u"Found KORA Q3 Adapter (based on SAS Qr Adapter / Integrated\n";
    }
    return TRUE;
  }
  constexpr UINT16 kQ1Devices[] = {0x3A25, 0x3B24, 0x3B25};
  constexpr UINT16 kQ1SubDevices[] = {0x02A5, 0x02A6, 0x02A3, 0x02A4, 0x028C, 0x028D, 0x02F1};
  if (Vendor != 0x8086 || SubVendor != kPlatformVendorId) return FALSE;
  BOOLEAN DeviceMatches = FALSE;
  for (UINT16 Id : kQ1Devices) DeviceMatches = DeviceMatches || Id == Device;
  BOOLEAN SubMatches = FALSE;
  for (UINT16 Id : kQ1SubDevices) SubMatches = SubMatches || Id == SubDevice;
  if (!DeviceMatches || !SubMatches) return FALSE;
  if (Message != nullptr) *Message = u"Found KORA Q1 Adapter\n";
  return TRUE;
}

// Any language: a new zero-filled pool copy of the driver's name.
EFI_STATUS EFIAPI arraykeeperGetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This,
                                           const CHAR8* Language, CHAR16** DriverName) {
  if (This == nullptr || Language == nullptr || DriverName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return NewDriverName(kDriverName, sizeof kDriverName, 0, DriverName);
}

VOID ForgetControllerName(EFI_HANDLE Controller) {
  for (CONTROLLER_NAME** Link = &gControllerNames; *Link != nullptr; Link = &(*Link)->Next) {
    CONTROLLER_NAME* Entry = *Link;
    if (Entry->Controller != Controller) continue;
    *Link = Entry->Next;
    FreePool(Entry->Name);
    FreePool(Entry);
    return;
  }
}

// The adapter's name, asked of the name interface under the second GUID the
// first time and kept for the controller until Stop (the answer is handed
// back at once). EFI_UNSUPPORTED: a child, a controller this driver does not
// manage, no name interface, a failed or malformed answer or one without a
// record, no memory.
EFI_STATUS EFIAPI arraykeeperGetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This,
                                               EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                               const CHAR8* Language, CHAR16** ControllerName) {
  if (This == nullptr || ControllerHandle == nullptr || Language == nullptr ||
      ControllerName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (ChildHandle != nullptr || !Manages(ControllerHandle)) return EFI_UNSUPPORTED;
  const CONTROLLER_NAME* Kept = KeptName(ControllerHandle);
  if (Kept != nullptr) {
    *ControllerName = Kept->Name;
    return EFI_SUCCESS;
  }
  RAID_MGMT_NAME_PROTOCOL* Name = nullptr;
  if (EFI_ERROR(HandleProtocol(ControllerHandle, &Name)) || Name == nullptr) {
    return EFI_UNSUPPORTED;
  }
  RAID_MGMT_COMMAND Command = {
      RAID_COMMAND_REVISION_NAME, RAID_METHOD_GET, RAID_OBJECT_ADAPTER, 0, nullptr, nullptr, 0};
  NameAnswer Answer;
  if (EFI_ERROR(Answer.Fetch(Name, &Command, RAID_OBJECT_ADAPTER)) || Answer.Count() == 0) {
    return EFI_UNSUPPORTED;
  }
  PoolPtr<CHAR16> Copy(WideDuplicate(Answer.Records()->Name.Get()));
  if (!Copy) return EFI_UNSUPPORTED;
  auto* Entry = AllocateZeroArray<CONTROLLER_NAME>(1);
  if (Entry == nullptr) return EFI_UNSUPPORTED;
  *Entry = {gControllerNames, ControllerHandle, Copy.Release()};
  gControllerNames = Entry;
  *ControllerName = Entry->Name;
  return EFI_SUCCESS;
}

// Lets go of every controller, then removes the binding and name. A
// controller that refuses to let go keeps the driver loaded, so nothing the
// driver opened or installed is left behind by an unload.
EFI_STATUS EFIAPI arraykeeperUnload(EFI_HANDLE ImageHandle) {
  EFI_STATUS Status = DisconnectFromAllControllers(ImageHandle);
  if (EFI_ERROR(Status)) return Status;
  Status = UninstallDriverModel(ImageHandle, &gBinding, &gComponentName2);
  if (!EFI_ERROR(Status)) ClearDriverState();
  return Status;
}

}  // namespace arraykeeper

using namespace arraykeeper;

// Installs the binding and name on the image, sets the image's Unload and
// locates the debug service (optional).
extern "C" EFI_STATUS EFIAPI arraykeeperInitialize(EFI_HANDLE ImageHandle,
                                                   EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  // Host tests load the image many times in one process: start afresh (the
  // names a machine that went away kept are not freed into the new one).
  gControllerNames = nullptr;
  ClearDriverState();
  EFI_STATUS Status = InstallDriverModel(ImageHandle, &gBinding, &gComponentName2);
  if (EFI_ERROR(Status)) return Status;
  Status = SetImageUnload(ImageHandle, arraykeeperUnload);
  if (EFI_ERROR(Status)) return Status;
  NORV_DEBUG_PROTOCOL* Debug = nullptr;
  if (!EFI_ERROR(LocateProtocol(&Debug))) gDebug = Debug;
  return EFI_SUCCESS;
}
