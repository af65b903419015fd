// arraykeeper's driver binding: Supported, Start and Stop.
#include "drivers/arraykeeper/arraykeeper.h"
#include "support/efi_lib.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/scoped.h"

namespace arraykeeper {

using namespace raidconfig;

namespace {

VOID CloseService(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller) {
  gBS->CloseProtocol(Controller, &gRaidMgmtProtocolGuid, This->DriverBindingHandle, Controller);
}

}  // namespace

EFI_STATUS EFIAPI arraykeeperBindingSupported(EFI_DRIVER_BINDING_PROTOCOL* This,
                                              EFI_HANDLE Controller,
                                              EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  (void)RemainingDevicePath;
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  if (!EFI_ERROR(OpenProtocol<ZYN_COMPONENT_PROTOCOL>(Controller, nullptr,
                                                      This->DriverBindingHandle, Controller,
                                                      EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
    return EFI_ALREADY_STARTED;
  }
  return OpenProtocol<RAID_MGMT_PROTOCOL>(Controller, nullptr, This->DriverBindingHandle,
                                          Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

EFI_STATUS EFIAPI arraykeeperBindingStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                          EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  (void)RemainingDevicePath;
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  PrintConsole(u"Entered Binding start\n");
  PoolPtr<RAID_ZYN_PRIVATE> Private(AllocateZeroArray<RAID_ZYN_PRIVATE>(1));
  if (!Private) return EFI_OUT_OF_RESOURCES;
  Private->Signature = kPrivateSignature;

  // Closed again on every way out but the two that bind.
  OpenedProtocol<RAID_MGMT_PROTOCOL> Service;
  EFI_STATUS Status = Service.Open(Controller, This->DriverBindingHandle);
  if (EFI_ERROR(Status)) {
    PrintConsole(u"Couldnt open RAID Mgmt Protocol\n");
    return Status;
  }
  if (!Service) return EFI_UNSUPPORTED;
  Private->RaidMgmt = Service.Get();

  PrintConsole(u"About to do get Adapter");
  // Goes back on every way out, before the service is closed.
  RaidAnswer Answer;
  Status = FetchAll(Service.Get(), RAID_COMMAND_REVISION_OBJECT, RAID_OBJECT_ADAPTER, Answer);
  if (EFI_ERROR(Status) || Answer.Count() == 0) {
    PrintConsole(u"Adapter didnt return any data");
    return EFI_UNSUPPORTED;
  }
  const RAID_OBJECT_RECORD* Adapter = Answer.Records();
  PrintConsole(u"Adapter VendorID : %x\n", UINT32(Adapter->Adapter.VendorID));
  PrintConsole(u"Adapter DeviceID : %x\n", UINT32(Adapter->Adapter.DeviceID));
  PrintConsole(u"Adapter SubVendorID : %x\n", UINT32(Adapter->Adapter.SubvendorID));
  PrintConsole(u"Adapter SubDeviceID : %x\n", UINT32(Adapter->Adapter.SubdeviceID));

  const CHAR16* Message = nullptr;
  if (IsSkippedModel(*Adapter, &Message)) {
    // Bound without an instance: the service stays open by the driver, so
    // no other driver takes the controller; Stop closes it.
    PrintConsole(u"%s", Message);
    Service.Keep();
    return EFI_SUCCESS;
  }

  Private->Component.IdentifyInstance = RAIDZYNIdentify_Live;
  Private->Component.GetInstance = RAIDZYNGet_Live;
  Private->Component.SetInstance = RAIDZYNSet_Live;
  Private->Component.VerifyInstance = RAIDZYNVerify;
  Private->Component.Revision = ZYN_COMPONENT_PROTOCOL_REVISION;
  EFI_HANDLE Handle = Controller;
  Status = gBS->InstallMultipleProtocolInterfaces(&Handle, &gZynComponentProtocolGuid,
                                                  &Private->Component, static_cast<VOID*>(nullptr));
  if (EFI_ERROR(Status)) return Status;
  // Installed: from here on, Stop closes the service and frees the record.
  Service.Keep();
  Private.Release();
  return EFI_SUCCESS;
}

// Removes the component and lets go of the service. A controller bound
// without a component (a skipped model) only has the service to close.
EFI_STATUS EFIAPI arraykeeperBindingStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                         UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer) {
  (void)NumberOfChildren;
  (void)ChildHandleBuffer;
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  ZYN_COMPONENT_PROTOCOL* Component = nullptr;
  EFI_STATUS Status = OpenProtocol(Controller, &Component, This->DriverBindingHandle, Controller,
                                   EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  RAID_ZYN_PRIVATE* Private = PrivateFrom(Component);
  if (EFI_ERROR(Status) || Private == nullptr) {
    CloseService(This, Controller);
    ForgetControllerName(Controller);
    return EFI_SUCCESS;
  }
  Status = gBS->UninstallMultipleProtocolInterfaces(Controller, &gZynComponentProtocolGuid,
                                                    Component, static_cast<VOID*>(nullptr));
  if (EFI_ERROR(Status)) return Status;
  CloseService(This, Controller);
  ForgetControllerName(Controller);
  // A caller that kept the table finds no record behind it.
  ZeroMem(Private, sizeof *Private);
  FreePool(Private);
  return EFI_SUCCESS;
}

}  // namespace arraykeeper
