// Test-only probes: the steps the driver probes share. A probe loads the
// driver under test from its own volume and starts it, prints every
// ZYN_COMPONENT_PROTOCOL instance (identity, then document), unloads the
// driver and counts the instances left; its last line is "<probe>: OK" or
// "<probe>: FAILED <step> <status>". Every line starts with the probe's
// name.
#pragma once

#include "support/efi_lib.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "tests/efi/sibling_path.h"
#include "zyn_component.h"

namespace efiprobe {

// Loads FileName (u"\\name.efi") from the probe's volume into *Driver and
// starts it, printing "<Probe>: name.efi started: <status>". *Step names the
// call that failed: "LoadImage" or "StartImage".
inline EFI_STATUS StartSibling(const CHAR8* Probe, EFI_HANDLE ImageHandle, const CHAR16* FileName,
                               EFI_HANDLE* Driver, const CHAR8** Step) {
  *Step = "LoadImage";
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path;
  EFI_STATUS Status = SiblingPath(ImageHandle, FileName, Path);
  if (!EFI_ERROR(Status)) {
    Status = gBS->LoadImage(FALSE, ImageHandle, Path.Get(), nullptr, 0, Driver);
  }
  if (EFI_ERROR(Status)) return Status;
  *Step = "StartImage";
  Status = gBS->StartImage(*Driver, nullptr, nullptr);
  Print(u"%a: %s started: %r\n", Probe, FileName + 1, Status);
  return Status;
}

// Prints "<Probe>: N instances", then calls Show(N, Handle) for every
// instance, numbered from 1.
inline VOID ShowInstances(const CHAR8* Probe, VOID (*Show)(UINTN Number, EFI_HANDLE Handle)) {
  HandleBuffer Handles;
  HandleBuffer::Locate(ByProtocol, &gZynComponentProtocolGuid, Handles);
  Print(u"%a: %d instances\n", Probe, UINT32(Handles.Count()));
  for (UINTN I = 0; I < Handles.Count(); ++I) Show(I + 1, Handles[I]);
}

// The instance's table, its identity printed as "<Probe>: N: identity
// <status>, class 0x<class>"; NULL, with nothing printed, when Handle
// carries none.
inline ZYN_COMPONENT_PROTOCOL* ShowIdentity(const CHAR8* Probe, UINTN Number, EFI_HANDLE Handle) {
  ZYN_COMPONENT_PROTOCOL* Zyn = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gZynComponentProtocolGuid,
                                    reinterpret_cast<VOID**>(&Zyn)))) {
    return nullptr;
  }
  ZYN_COMPONENT_IDENTITY Identity = {};
  EFI_STATUS Status = Zyn->IdentifyInstance(Zyn, &Identity);
  Print(u"%a: %d: identity %r, class 0x%lX\n", Probe, UINT32(Number), Status, Identity.Class);
  return Zyn;
}

// The instance's document for Param in Document (*Size bytes; Size may be
// NULL), printed as "<Probe>: N: <document>"; or "<Probe>: N: document
// <status>" and that status.
inline EFI_STATUS ShowDocument(const CHAR8* Probe, UINTN Number, ZYN_COMPONENT_PROTOCOL* Zyn,
                               ZYN_INSTANCE_PARAM* Param, PoolPtr<CHAR8>& Document, UINT32* Size) {
  ZYN_DATA_BLOCK Result = {0, 0, nullptr};
  EFI_STATUS Status = Zyn->GetInstance(Zyn, Param, &Result);
  if (EFI_ERROR(Status)) {
    Print(u"%a: %d: document %r\n", Probe, UINT32(Number), Status);
    return Status;
  }
  Document.Reset(static_cast<CHAR8*>(Result.Data));
  if (Size != nullptr) *Size = Result.Size;
  Print(u"%a: %d: %a\n", Probe, UINT32(Number), Document.Get());
  return EFI_SUCCESS;
}

// Unloads Driver: the status of UnloadImage; *Left the instances still
// there afterwards.
inline EFI_STATUS UnloadDriver(EFI_HANDLE Driver, UINTN* Left) {
  EFI_STATUS Status = gBS->UnloadImage(Driver);
  HandleBuffer Handles;
  HandleBuffer::Locate(ByProtocol, &gZynComponentProtocolGuid, Handles);
  *Left = Handles.Count();
  return Status;
}

// The probe's entry: runs Run(ImageHandle, &Step) and prints "<Probe>: OK",
// or "<Probe>: FAILED <step> <status>"; returns the status of the step that
// failed.
inline EFI_STATUS RunProbe(const CHAR8* Probe, EFI_HANDLE ImageHandle,
                           EFI_SYSTEM_TABLE* SystemTable,
                           EFI_STATUS (*Run)(EFI_HANDLE ImageHandle, const CHAR8** Step)) {
  InitializeLib(ImageHandle, SystemTable);
  const CHAR8* Step = "";
  EFI_STATUS Status = Run(ImageHandle, &Step);
  if (EFI_ERROR(Status)) {
    Print(u"%a: FAILED %a %r\n", Probe, Step, Status);
  } else {
    Print(u"%a: OK\n", Probe);
  }
  return Status;
}

}  // namespace efiprobe
