// formbridge's image entry, unload, component name, mode and record list.
#include "drivers/formbridge/formbridge.h"
#include "support/driver_model.h"
#include "support/efi_lib.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/record.h"
#include "support/scoped.h"
#include "uefi/protocol/loaded_image.h"

namespace formbridge {

// gDriver holds the image handle, the converter and the record list with its count and capacity;
// it starts zeroed.
constinit DriverState gDriver = {};

// The two trailing nulls are the binding's image and binding handles; RemoveRecord later reads
// DriverBindingHandle from this table.
constinit EFI_DRIVER_BINDING_PROTOCOL gBinding = {bindingSupported, bindingStart, bindingStop,
                                                  kBindingVersion,  nullptr,      nullptr};

constinit EFI_COMPONENT_NAME2_PROTOCOL gComponentName2 = {formbridgeGetDriverName,
                                                          formbridgeGetControllerName, "en-US"};

namespace {

constexpr CHAR8 kModule[] = "formbridge";

VOID RemoveDriverModel(EFI_HANDLE ImageHandle) {
  UninstallDriverModel(ImageHandle, &gBinding, &gComponentName2);
}

// Forgets what the image knew, so a later load starts afresh.
VOID ClearDriverState() {
  // Nulling the mapping pointer lets the check in formbridgeInitialize load the table again on the
  // next load.
  freeNameMappingArray(nameMappingArray);
  nameMappingArray = nullptr;
  FreePool(gDriver.Records);
  // The record array was freed just above, so resetting gDriver also zeroes the count and capacity
  // that pointed into it.
  gDriver = {};
  gDebug = nullptr;
  gXml = nullptr;
  gFiles.SetAccessTable(nullptr);
}

}  // namespace

// Full mode is decided only by whether the protocol can be located; the interface itself is never
// used.
BOOLEAN IsFullMode() {
  CONVERTER_FULL_MODE_PROTOCOL* FullMode = nullptr;
  return !EFI_ERROR(LocateProtocol(&FullMode));
}

EFI_STATUS FullModeReferences() {
  // Only the references still missing are looked up, so a converter not found at load can be
  // picked up later; EFI_NOT_READY is returned while either one is still null.
  if (gXml == nullptr) LocateProtocol(&gXml);
  if (gDriver.Converter == nullptr) LocateProtocol(&gDriver.Converter);
  return gXml != nullptr && gDriver.Converter != nullptr ? EFI_SUCCESS : EFI_NOT_READY;
}

nic_bios_convert* BNC_ZYN_FROM_THIS(const ZYN_COMPONENT_PROTOCOL* This) {
  return RecordFrom<&nic_bios_convert::ComponentProtocol>(
      This, static_cast<UINT32>(kNicBiosConvertSignature));
}

EFI_STATUS RememberRecord(nic_bios_convert* Record) {
  // The capacity doubles from 8 (8, 16, 32, …); the new array is zeroed, so unused slots stay
  // null.
  if (gDriver.RecordCount == gDriver.RecordCapacity) {
    const UINTN Capacity = gDriver.RecordCapacity == 0 ? 8 : gDriver.RecordCapacity * 2;
    auto** Grown = AllocateZeroArray<nic_bios_convert*>(Capacity);
    if (Grown == nullptr) return EFI_OUT_OF_RESOURCES;
    if (gDriver.RecordCount > 0) {
      CopyMem(Grown, gDriver.Records, gDriver.RecordCount * sizeof(nic_bios_convert*));
    }
    FreePool(gDriver.Records);
    gDriver.Records = Grown;
    gDriver.RecordCapacity = Capacity;
  }
  gDriver.Records[gDriver.RecordCount++] = Record;
  return EFI_SUCCESS;
}

VOID ForgetRecord(nic_bios_convert* Record) {
  for (UINTN I = 0; I < gDriver.RecordCount; ++I) {
    if (gDriver.Records[I] != Record) continue;
    // The last record moves into the freed slot, so order is not kept: [A, B, C] with A forgotten
    // becomes [C, B]. A record that is not in the list changes nothing.
    gDriver.Records[I] = gDriver.Records[--gDriver.RecordCount];
    gDriver.Records[gDriver.RecordCount] = nullptr;
    return;
  }
}

nic_bios_convert* FindRecord(EFI_HANDLE Controller) {
  for (UINTN I = 0; I < gDriver.RecordCount; ++I) {
    nic_bios_convert* Record = gDriver.Records[I];
    // A record matches by its controller or by its own handle, and the first match wins.
    if (Record->Controller == Controller || Record->Handle == Controller) return Record;
  }
  return nullptr;
}

EFI_STATUS RemoveRecord(nic_bios_convert* Record) {
  EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(
      Record->Handle, &gZynComponentProtocolGuid, &Record->ComponentProtocol,
      static_cast<VOID*>(nullptr));
  // If uninstalling fails, the record stays listed and allocated, so a later Stop or unload can
  // try again.
  if (EFI_ERROR(Status)) return Status;
  // The configuration access protocol is closed only when the record holds it, with the binding
  // handle as agent.
  if (Record->ConfigAccess != nullptr) {
    gBS->CloseProtocol(Record->Handle, &gEfiHiiConfigAccessProtocolGuid,
                       gBinding.DriverBindingHandle, Record->Handle);
  }
  ForgetRecord(Record);
  // A caller that kept the table finds no record behind it.
  ZeroMem(Record, sizeof *Record);
  FreePool(Record);
  return EFI_SUCCESS;
}

// Any language: a new 60-byte pool buffer with the driver's name.
EFI_STATUS EFIAPI formbridgeGetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language,
                                          CHAR16** DriverName) {
  if (This == nullptr || Language == nullptr || DriverName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return NewDriverName(kDriverName, sizeof kDriverName, kDriverNameBufferSize, DriverName);
}

EFI_STATUS EFIAPI formbridgeGetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This,
                                              EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                              const CHAR8* Language, CHAR16** ControllerName) {
  (void)This;
  (void)ControllerHandle;
  (void)ChildHandle;
  (void)Language;
  // Every argument is ignored and the answer comes from NoControllerName.
  return NoControllerName(ControllerName);
}

// Lets go of every controller, removes the instances no Stop removed (the
// system setup's among them), then the binding and name, and frees the
// mapping. An instance that cannot be uninstalled keeps the driver loaded
// with that status.
EFI_STATUS EFIAPI formbridgeUnload(EFI_HANDLE ImageHandle) {
  HandleBuffer Handles;
  EFI_STATUS Status = HandleBuffer::Locate(AllHandles, nullptr, Handles);
  if (EFI_ERROR(Status)) return Status;
  // Disconnect results are ignored; Stop removes the records of the controllers it lets go.
  for (EFI_HANDLE Handle : Handles) gBS->DisconnectController(Handle, ImageHandle, nullptr);
  Handles.Reset();

  while (gDriver.RecordCount > 0) {
    // Removing from the end lets ForgetRecord find the record in the last slot without moving any
    // other.
    Status = RemoveRecord(gDriver.Records[gDriver.RecordCount - 1]);
    if (EFI_ERROR(Status)) {
      Trace(NORV_LOG_CRITICAL, kModule, u"ERROR removing an instance at unload. Status:%r\n",
            Status);
      // On failure, the records not yet removed, the binding and the state all stay in place, so
      // the driver remains usable.
      return Status;
    }
  }
  Status = EFI_SUCCESS;
  // With a null image handle there is no driver model to uninstall, and the state is still
  // cleared.
  if (ImageHandle != nullptr) {
    Status = UninstallDriverModel(ImageHandle, &gBinding, &gComponentName2);
    if (EFI_ERROR(Status)) return Status;
  }
  ClearDriverState();
  return Status;
}

}  // namespace formbridge

using namespace formbridge;

// Installs the binding and name, finds the debug service, in full mode the
// XML protocol (required) and the converter, then TOLVA_ACCESS_TABLE
// (required), loads the vendor-name mapping and sets the image's Unload.
extern "C" EFI_STATUS EFIAPI formbridgeInitialize(EFI_HANDLE ImageHandle,
                                                  EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  // Host tests load the image many times in one process: start afresh.
  gDriver = {};
  gDebug = nullptr;
  gXml = nullptr;
  gFiles.SetAccessTable(nullptr);
  gDriver.ImageHandle = ImageHandle;

  // The driver model is installed first, so every later failure can undo it through
  // RemoveDriverModel or formbridgeUnload.
  EFI_STATUS Status = InstallDriverModel(ImageHandle, &gBinding, &gComponentName2);
  if (EFI_ERROR(Status)) return Status;

  // The debug service is optional and its status is ignored, so Trace calls may run without it.
  LocateProtocol(&gDebug);

  if (IsFullMode()) {
    Status = LocateProtocol(&gXml);
    if (EFI_ERROR(Status)) {
      Trace(NORV_LOG_CRITICAL, kModule, u"formbridge: ERROR locating XML Protocol. Status:%x\n",
            Low32(Status));
      RemoveDriverModel(ImageHandle);
      gDebug = nullptr;
      return Status;
    }
    // A missing converter is only traced; FullModeReferences can find it later.
    Status = LocateProtocol(&gDriver.Converter);
    if (EFI_ERROR(Status)) {
      Trace(NORV_LOG_CRITICAL, kModule, u"formbridge: ERROR locating HiiConverter. Status:%x\n",
            Low32(Status));
    }
  }

  TOLVA_ACCESS_TABLE* Access = nullptr;
  if (EFI_ERROR(tolva::FindAccessTable(SystemTable, &Access))) {
    // Unload undoes everything done so far, and the load then reports EFI_NOT_FOUND whatever the
    // lookup status was.
    formbridgeUnload(ImageHandle);
    return EFI_NOT_FOUND;
  }
  gFiles.SetAccessTable(Access);

  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  Status =
      OpenProtocol(ImageHandle, &Loaded, ImageHandle, ImageHandle, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    // ClearDriverState also drops the access table set just above, so a failed load leaves nothing
    // behind.
    RemoveDriverModel(ImageHandle);
    ClearDriverState();
    return Status;
  }

  Trace(NORV_LOG_CRITICAL, kModule, u"Tessel 1.5.1 Mapping Table Initalized n");
  // The mapping table is read only when none is loaded, and a read failure is only traced, so
  // loading carries on.
  if (nameMappingArray == nullptr) {
    Status = readTableIntoMemory();
    if (EFI_ERROR(Status)) {
      Trace(NORV_LOG_CRITICAL, kModule, u"ERROR Reading memory Status:%x\n", Low32(Status));
    }
  }
  // Unload is set last, so an image whose load failed never gets an unload routine.
  Loaded->Unload = formbridgeUnload;
  return EFI_SUCCESS;
}
