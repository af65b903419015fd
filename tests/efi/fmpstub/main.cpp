// fmpstub: a test-only driver for real firmware that plays the firmware
// stores OVMF does not have, as the simulated ones do (sim/devices/fmp.h):
// EFI_FIRMWARE_MANAGEMENT_PROTOCOL instances whose SetImage keeps the bytes
// it is given and whose new version is reported only after a reset.
//
//   "system"  the system firmware: one image (index 1) of the system-firmware
//             image type, on a handle of its own (a vendor device path)
//   "raid"    a RAID controller's store: two images (index 1 firmware,
//             index 2 option ROM) and a package version, on the handle of
//             QEMU's emulated SATA controller (PCI vendor 0x8086, device
//             0x2922), so its real PCI ids identify it
//
// Files on the driver's volume, in \fmpstore\ (NAME is "system" or "raid"):
//   NAME.ver    the running version name (absent: the built-in one); a
//               successful SetImage replaces it with NAME.next's text, which
//               the next boot, not this one, reports
//   NAME.next   the version name a flashed image brings (absent: the same)
//   NAME.fail   present: SetImage refuses with EFI_DEVICE_ERROR, for the
//               image index the file names (a digit), or every image when
//               it names none
//   NAME-I.bin  written here: the bytes SetImage was given for image I
#include "support/efi_lib.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"
#include "tests/efi/standin/files.h"
#include "uefi/device_path.h"
#include "uefi/protocol/firmware_management.h"
#include "uefi/protocol/pci_io.h"

namespace {

constexpr EFI_GUID kSystemFirmwareType = {
    0xB1FF281A, 0x918F, 0x4603, {0xB8, 0xD2, 0x12, 0x5E, 0x02, 0x29, 0x9D, 0x50}};
constexpr EFI_GUID kRaidFirmwareType = {
    0x3E0B5B0E, 0x6D25, 0x4C3A, {0x9D, 0x1C, 0x52, 0x41, 0x49, 0x44, 0x46, 0x57}};

struct Store {
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL Protocol;  // first: the protocol is the store
  const CHAR16* Name;
  UINT8 Images;
  const EFI_GUID* Type;
  CHAR16 Version[40];  // the running version name (every image and the package)
};

constinit Store gStores[2] = {};

// A vendor device path node and the end node: the system store's handle.
struct VendorPath {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
  EFI_DEVICE_PATH_PROTOCOL End;
};
constinit VendorPath gSystemPath = {
    {HARDWARE_DEVICE_PATH, 4, {20, 0}},
    {0x5F3C9D2A, 0x7B41, 0x4E6C, {0x9A, 0x12, 0x46, 0x4D, 0x50, 0x53, 0x54, 0x42}},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};

Store* StoreOf(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This) {
  for (Store& S : gStores) {
    if (This == &S.Protocol) return &S;
  }
  return nullptr;
}

// NAME.<Suffix>'s text (ASCII, up to the first line end) into Out.
bool ReadName(const Store& S, const CHAR16* Suffix, CHAR16* Out, UINTN Room) {
  CHAR16 Path[48];
  UnicodeSPrint(Path, sizeof(Path), u"\\fmpstore\\%s.%s", S.Name, Suffix);
  UINT8* Data = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(standin::ReadFile(Path, &Data, &Size))) return false;
  UINTN Length = 0;
  while (Length < Size && Length + 1 < Room / sizeof(CHAR16) && Data[Length] != '\n' &&
         Data[Length] != '\r') {
    Out[Length] = CHAR16(Data[Length]);
    ++Length;
  }
  Out[Length] = 0;
  FreePool(Data);
  return true;
}

EFI_STATUS EFIAPI GetImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINTN* ImageInfoSize,
                               EFI_FIRMWARE_IMAGE_DESCRIPTOR* ImageInfo, UINT32* DescriptorVersion,
                               UINT8* DescriptorCount, UINTN* DescriptorSize,
                               UINT32* PackageVersion, CHAR16** PackageVersionName) {
  Store* S = StoreOf(This);
  if (S == nullptr || ImageInfoSize == nullptr) return EFI_INVALID_PARAMETER;
  UINTN Needed = S->Images * sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
  if (*ImageInfoSize < Needed) {
    *ImageInfoSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (ImageInfo == nullptr || DescriptorVersion == nullptr || DescriptorCount == nullptr ||
      DescriptorSize == nullptr || PackageVersion == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *ImageInfoSize = Needed;
  *DescriptorVersion = EFI_FIRMWARE_IMAGE_DESCRIPTOR_VERSION;
  *DescriptorCount = S->Images;
  *DescriptorSize = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
  *PackageVersion = 1;
  if (PackageVersionName != nullptr) *PackageVersionName = StrDup(S->Version);
  for (UINT8 I = 0; I < S->Images; ++I) {
    EFI_FIRMWARE_IMAGE_DESCRIPTOR& D = ImageInfo[I];
    ZeroMem(&D, sizeof(D));
    D.ImageIndex = UINT8(I + 1);
    D.ImageTypeId = *S->Type;
    D.ImageId = I + 1;
    D.ImageIdName = const_cast<CHAR16*>(I == 0 ? u"Firmware" : u"Option ROM");
    D.Version = 1;
    D.VersionName = S->Version;
    D.Size = 0x1000000;
    D.AttributesSupported = IMAGE_ATTRIBUTE_IMAGE_UPDATABLE | IMAGE_ATTRIBUTE_RESET_REQUIRED;
    D.AttributesSetting = IMAGE_ATTRIBUTE_IMAGE_UPDATABLE | IMAGE_ATTRIBUTE_RESET_REQUIRED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINT8, VOID*, UINTN*) {
  return StoreOf(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SetImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINT8 Index, const VOID* Image,
                           UINTN ImageSize, const VOID*,
                           EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress,
                           CHAR16** AbortReason) {
  Store* S = StoreOf(This);
  if (S == nullptr || Image == nullptr || Index == 0 || Index > S->Images) {
    return EFI_INVALID_PARAMETER;
  }
  if (AbortReason != nullptr) *AbortReason = nullptr;
  CHAR16 Fail[8];
  if (ReadName(*S, u"fail", Fail, sizeof(Fail)) &&
      (Fail[0] < u'1' || Fail[0] > u'9' || UINT8(Fail[0] - u'0') == Index)) {
    Print(u"fmpstub: %s image %d refused\n", S->Name, Index);
    return EFI_DEVICE_ERROR;
  }
  if (Progress != nullptr) Progress(1);
  CHAR16 Path[48];
  UnicodeSPrint(Path, sizeof(Path), u"\\fmpstore\\%s-%d.bin", S->Name, Index);
  EFI_STATUS Status = standin::WriteFile(Path, Image, ImageSize);
  CHAR16 Next[40];
  if (!ReadName(*S, u"next", Next, sizeof(Next))) StrCpyS(Next, 40, S->Version);
  CHAR8 Text[40];
  UINTN Length = 0;
  while (Next[Length] != 0 && Length < sizeof(Text)) {
    Text[Length] = CHAR8(Next[Length]);
    ++Length;
  }
  UnicodeSPrint(Path, sizeof(Path), u"\\fmpstore\\%s.ver", S->Name);
  if (!EFI_ERROR(Status)) Status = standin::WriteFile(Path, Text, Length);
  if (Progress != nullptr) Progress(100);
  Print(u"fmpstub: %s image %d: %d bytes written - %r\n", S->Name, Index, ImageSize, Status);
  return EFI_ERROR(Status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS EFIAPI CheckImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINT8 Index, const VOID* Image,
                             UINTN, UINT32* ImageUpdatable) {
  Store* S = StoreOf(This);
  if (S == nullptr || Image == nullptr || ImageUpdatable == nullptr || Index == 0 ||
      Index > S->Images) {
    return EFI_INVALID_PARAMETER;
  }
  *ImageUpdatable = IMAGE_UPDATABLE_VALID;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetPackageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINT32* PackageVersion,
                                 CHAR16** PackageVersionName, UINT32* MaxLength, UINT64* Supported,
                                 UINT64* Setting) {
  Store* S = StoreOf(This);
  if (S == nullptr) return EFI_INVALID_PARAMETER;
  if (PackageVersion != nullptr) *PackageVersion = 1;
  if (PackageVersionName != nullptr) *PackageVersionName = StrDup(S->Version);
  if (MaxLength != nullptr) *MaxLength = 40;
  if (Supported != nullptr) *Supported = 0;
  if (Setting != nullptr) *Setting = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetPackageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL*, const VOID*, UINTN, const VOID*,
                                 UINT32, const CHAR16*) {
  return EFI_UNSUPPORTED;
}

void Prepare(Store& S, const CHAR16* Name, UINT8 Images, const EFI_GUID* Type,
             const CHAR16* Version) {
  S.Protocol = {GetImageInfo, GetImage, SetImage, CheckImage, GetPackageInfo, SetPackageInfo};
  S.Name = Name;
  S.Images = Images;
  S.Type = Type;
  if (!ReadName(S, u"ver", S.Version, sizeof(S.Version))) StrCpyS(S.Version, 40, Version);
}

// The handle of the PCI function with these ids, or NULL; *Subsystem its
// subsystem vendor and subsystem ids.
EFI_HANDLE PciFunction(UINT16 Vendor, UINT16 Device, UINT16* Subsystem) {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(
          gBS->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &Count, &Handles))) {
    return nullptr;
  }
  EFI_HANDLE Found = nullptr;
  for (UINTN I = 0; I < Count && Found == nullptr; ++I) {
    EFI_PCI_IO_PROTOCOL* Pci = nullptr;
    if (EFI_ERROR(HandleProtocol(Handles[I], &Pci))) continue;
    UINT16 Ids[2] = {};
    if (EFI_ERROR(Pci->Pci.Read(Pci, EfiPciIoWidthUint16, 0, 2, Ids))) continue;
    if (Ids[0] != Vendor || Ids[1] != Device) continue;
    if (EFI_ERROR(Pci->Pci.Read(Pci, EfiPciIoWidthUint16, 0x2C, 2, Subsystem))) continue;
    Found = Handles[I];
  }
  FreePool(Handles);
  return Found;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI fmpstubMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  EFI_STATUS Status = standin::UseVolumeOf(ImageHandle);
  if (EFI_ERROR(Status)) return Status;
  Prepare(gStores[0], u"system", 1, &kSystemFirmwareType, u"2.4.1");
  Prepare(gStores[1], u"raid", 2, &kRaidFirmwareType, u"52.21.0-4606");
  EFI_HANDLE System = nullptr;
  Status = gBS->InstallMultipleProtocolInterfaces(&System, &gEfiDevicePathProtocolGuid,
                                                  &gSystemPath, &gEfiFirmwareManagementProtocolGuid,
                                                  &gStores[0].Protocol, nullptr);
  Print(u"fmpstub: system firmware %s - %r\n", gStores[0].Version, Status);
  if (EFI_ERROR(Status)) return Status;
  UINT16 Subsystem[2] = {};
  EFI_HANDLE Sata = PciFunction(0x8086, 0x2922, Subsystem);
  Status = Sata == nullptr
               ? EFI_NOT_FOUND
               : gBS->InstallProtocolInterface(&Sata, &gEfiFirmwareManagementProtocolGuid,
                                               EFI_NATIVE_INTERFACE, &gStores[1].Protocol);
  Print(u"fmpstub: RAID controller (PCI 8086:2922 %04X:%04X) %s - %r\n", Subsystem[0], Subsystem[1],
        gStores[1].Version, Status);
  return Status;
}
