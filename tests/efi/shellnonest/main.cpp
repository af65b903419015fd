// shellnonest: a test-only application for the OVMF runs of the update
// tools. It starts the UEFI Shell it was started from (the firmware's own
// shell image, found through its parent's Loaded Image) once more, with
// "-nonest" and the rest of its command line:
//
//   shellnonest.efi flow.nsh   runs "Shell.efi -nonest -exit flow.nsh"
//
// A UEFI Shell 2.x started without -nonest runs every Execute line in a
// nested shell with a map table of its own, so the map names a tool sets
// and the volumes it maps are gone when the line ends; the update tools
// need the shell their command lines run in to be the one they run in.
// OVMF starts its shell without options and refuses to set "nonesting"
// afterwards, hence this step.
#include "support/efi_lib.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"
#include "uefi/device_path.h"
#include "uefi/protocol/shell_parameters.h"

namespace {

UINTN PathSize(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  UINTN Size = 0;
  const UINT8* At = reinterpret_cast<const UINT8*>(Path);
  for (;;) {
    const auto* Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(At + Size);
    UINTN Length = UINTN(Node->Length[0] | (Node->Length[1] << 8));
    Size += Length;
    if (Node->Type == END_DEVICE_PATH_TYPE || Length < 4) return Size;
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI shellnonestMain(EFI_HANDLE ImageHandle,
                                             EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  EFI_LOADED_IMAGE_PROTOCOL* Self = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL* Shell = nullptr;
  EFI_DEVICE_PATH_PROTOCOL* Volume = nullptr;
  EFI_STATUS Status = HandleProtocol(ImageHandle, &Self);
  if (!EFI_ERROR(Status)) Status = HandleProtocol(Self->ParentHandle, &Shell);
  if (!EFI_ERROR(Status)) Status = HandleProtocol(Shell->DeviceHandle, &Volume);
  if (EFI_ERROR(Status)) {
    Print(u"shellnonest: the shell's image not found - %r\n", Status);
    return Status;
  }
  // The shell's file: its volume's path without the end node, then its own.
  UINTN Head = PathSize(Volume) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  UINTN Tail = PathSize(Shell->FilePath);
  PoolPtr<UINT8> Path(static_cast<UINT8*>(AllocatePool(Head + Tail)));
  if (!Path) return EFI_OUT_OF_RESOURCES;
  CopyMem(Path.Get(), Volume, Head);
  CopyMem(Path.Get() + Head, Shell->FilePath, Tail);

  // The command line: our arguments after the shell's options.
  EFI_SHELL_PARAMETERS_PROTOCOL* Parameters = nullptr;
  CHAR16 Line[256] = u"Shell.efi -nonest -exit";
  if (!EFI_ERROR(HandleProtocol(ImageHandle, &Parameters))) {
    for (UINTN I = 1; I < Parameters->Argc; ++I) {
      StrCatS(Line, 256, u" ");
      StrCatS(Line, 256, Parameters->Argv[I]);
    }
  }
  EFI_HANDLE Image = nullptr;
  Status =
      gBS->LoadImage(FALSE, ImageHandle, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path.Get()),
                     nullptr, 0, &Image);
  if (EFI_ERROR(Status)) {
    Print(u"shellnonest: LoadImage - %r\n", Status);
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  Status = HandleProtocol(Image, &Loaded);
  if (EFI_ERROR(Status)) {
    gBS->UnloadImage(Image);
    return Status;
  }
  Loaded->LoadOptions = Line;
  Loaded->LoadOptionsSize = UINT32(StrSize(Line));
  Status = gBS->StartImage(Image, nullptr, nullptr);
  Print(u"shellnonest: the shell ended - %r\n", Status);
  return Status;
}
