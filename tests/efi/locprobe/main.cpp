// locprobe: a test application for the device-location service. It locates
// DEVICE_LOCATION_PROTOCOL and asks both members about devices, printing the
// answers line by line:
//
//   locprobe.efi            the device of the volume it was loaded from
//   locprobe.efi 1c.0 3.0   PciRoot(0)/Pci(0x1C,0x0), PciRoot(0)/Pci(0x3,0x0)
//
// GetLocation gets the language the table names (its SupportedLanguages
// word), as the system's callers pass it; GetFqdd gets "en-US". The last line
// is "locprobe: OK", or "locprobe: FAILED <step> <status>" and the image
// returns that status.
#include "device_location.h"
#include "support/efi_lib.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"
#include "uefi/protocol/loaded_image.h"
#include "uefi/protocol/shell_parameters.h"

namespace locprobe {
namespace {

// PciRoot(0)/Pci(Device,Function) and the end node.
struct PciDevicePath {
  EFI_DEVICE_PATH_PROTOCOL AcpiHeader;
  UINT32 Hid;
  UINT32 Uid;
  EFI_DEVICE_PATH_PROTOCOL PciHeader;
  UINT8 Function;
  UINT8 Device;
  EFI_DEVICE_PATH_PROTOCOL End;
};
static_assert(offsetof(PciDevicePath, PciHeader) == 12);
static_assert(offsetof(PciDevicePath, End) == 18);

PciDevicePath MakePciPath(UINT8 Device, UINT8 Function) {
  PciDevicePath Path = {};
  Path.AcpiHeader = {ACPI_DEVICE_PATH, ACPI_DP, {12, 0}};
  Path.Hid = 0x0A0341D0;  // PNP0A03, the PCI root bridge
  Path.PciHeader = {HARDWARE_DEVICE_PATH, HW_PCI_DP, {6, 0}};
  Path.Function = Function;
  Path.Device = Device;
  Path.End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  return Path;
}

// "DD.F" in hexadecimal: a PCI device (up to 0x1F) and function (up to 7).
// EFI_INVALID_PARAMETER for anything else.
EFI_STATUS ParsePciWord(const CHAR16* Word, UINT8* Device, UINT8* Function) {
  const CHAR16* End = nullptr;
  UINTN Value = 0;
  if (EFI_ERROR(StrHexToUintnS(Word, &End, &Value)) || End == Word || *End != u'.' ||
      Value > 0x1F) {
    return EFI_INVALID_PARAMETER;
  }
  *Device = static_cast<UINT8>(Value);
  const CHAR16* Rest = End + 1;
  if (EFI_ERROR(StrHexToUintnS(Rest, &End, &Value)) || End == Rest || *End != u'\0' || Value > 7) {
    return EFI_INVALID_PARAMETER;
  }
  *Function = static_cast<UINT8>(Value);
  return EFI_SUCCESS;
}

// Asks both members about Path and prints what they answer under Label.
VOID Ask(DEVICE_LOCATION_PROTOCOL* Dlp, const CHAR16* Label, EFI_DEVICE_PATH_PROTOCOL* Path) {
  VOID* Reserved = nullptr;
  PoolPtr<CHAR16> Name;
  PoolPtr<CHAR16> Fqdd;
  EFI_STATUS Status = Dlp->GetLocation(Dlp, Path, Dlp->SupportedLanguages, Name.Receive(),
                                       Fqdd.Receive(), &Reserved);
  if (EFI_ERROR(Status)) {
    Print(u"locprobe: %s: GetLocation %r\n", Label, Status);
  } else {
    Print(u"locprobe: %s: GetLocation %r, name [%s], FQDD [%s]\n", Label, Status, Name.Get(),
          Fqdd.Get());
  }
  CHAR8 English[sizeof(kDeviceLocationLanguage)];
  CopyMem(English, kDeviceLocationLanguage, sizeof(English));
  Status = Dlp->GetFqdd(Dlp, Path, English, Fqdd.Receive(), &Reserved);
  if (EFI_ERROR(Status)) {
    Print(u"locprobe: %s: GetFqdd %r\n", Label, Status);
  } else {
    Print(u"locprobe: %s: GetFqdd %r, FQDD [%s]\n", Label, Status, Fqdd.Get());
  }
}

// The device path of the volume the image was loaded from.
EFI_STATUS OwnVolumePath(EFI_HANDLE ImageHandle, EFI_DEVICE_PATH_PROTOCOL** Path) {
  EFI_LOADED_IMAGE_PROTOCOL* Image = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid,
                                          reinterpret_cast<VOID**>(&Image));
  if (EFI_ERROR(Status)) return Status;
  return gBS->HandleProtocol(Image->DeviceHandle, &gEfiDevicePathProtocolGuid,
                             reinterpret_cast<VOID**>(Path));
}

// Runs the probe. On failure *Step names the call that failed.
EFI_STATUS Probe(EFI_HANDLE ImageHandle, const CHAR8** Step) {
  *Step = "LocateProtocol";
  DEVICE_LOCATION_PROTOCOL* Dlp = nullptr;
  EFI_STATUS Status = LocateProtocol(&Dlp);
  if (EFI_ERROR(Status)) return Status;
  Print(u"locprobe: DEVICE_LOCATION_PROTOCOL, supported languages %a\n", Dlp->SupportedLanguages);

  EFI_SHELL_PARAMETERS_PROTOCOL* Parameters = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiShellParametersProtocolGuid,
                                    reinterpret_cast<VOID**>(&Parameters))) ||
      Parameters->Argc < 2) {
    *Step = "OwnVolume";
    EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
    Status = OwnVolumePath(ImageHandle, &Path);
    if (EFI_ERROR(Status)) return Status;
    Ask(Dlp, u"own volume", Path);
    return EFI_SUCCESS;
  }
  *Step = "CommandLine";
  for (UINTN I = 1; I < Parameters->Argc; ++I) {
    UINT8 Device = 0;
    UINT8 Function = 0;
    Status = ParsePciWord(Parameters->Argv[I], &Device, &Function);
    if (EFI_ERROR(Status)) return Status;
    PciDevicePath Path = MakePciPath(Device, Function);
    Ask(Dlp, Parameters->Argv[I], &Path.AcpiHeader);
  }
  return EFI_SUCCESS;
}

}  // namespace
}  // namespace locprobe

// Prints what the probe found and "locprobe: OK", or "locprobe: FAILED
// <step> <status>"; returns the status of the step that failed (EFI_SUCCESS
// when none did).
extern "C" EFI_STATUS EFIAPI locprobeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  const CHAR8* Step = "";
  EFI_STATUS Status = locprobe::Probe(ImageHandle, &Step);
  if (EFI_ERROR(Status)) {
    Print(u"locprobe: FAILED %a %r\n", Step, Status);
  } else {
    Print(u"locprobe: OK\n");
  }
  return Status;
}
