// The card search and the store's configuration header.
#include "tests/efi/nicstub/common.h"

#include "support/efi_lib.h"
#include "support/pool.h"
#include "uefi/device_path.h"

namespace nicstub {

EFI_HANDLE FindNetworkCard(UINT16 Ids[2], UINTN Location[3]) {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(
          gBS->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &Count, &Handles))) {
    return nullptr;
  }
  EFI_HANDLE Found = nullptr;
  // The loop stops at the first match. Ids is overwritten for each function it reads, so when none
  // matches Ids holds the last function read rather than zeros.
  for (UINTN I = 0; I < Count && Found == nullptr; ++I) {
    EFI_PCI_IO_PROTOCOL* Pci = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[I], &gEfiPciIoProtocolGuid,
                                      reinterpret_cast<VOID**>(&Pci)))) {
      continue;
    }
    UINT8 Class = 0;
    // Offset 0 gives the vendor and then the device id as two 16-bit reads. Offset 0x0B is the
    // base class byte.
    if (EFI_ERROR(Pci->Pci.Read(Pci, EfiPciIoWidthUint16, 0, 2, Ids)) ||
        EFI_ERROR(Pci->Pci.Read(Pci, EfiPciIoWidthUint8, 0x0B, 1, &Class))) {
      continue;
    }
    UINTN Segment = 0;
    // Segment is read but not returned. Location gets the bus, device and function.
    if (Ids[0] != 0x8086 || Class != 0x02 ||
        EFI_ERROR(Pci->GetLocation(Pci, &Segment, &Location[0], &Location[1], &Location[2]))) {
      continue;
    }
    Found = Handles[I];
  }
  FreePool(Handles);
  return Found;
}

UINTN PathSize(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  UINTN Size = 0;
  const EFI_DEVICE_PATH_PROTOCOL* Node = Path;
  while (!IsDevicePathEnd(Node)) {
    Size += DevicePathNodeLength(Node);
    Node = NextDevicePathNode(Node);
  }
  // The end node's length is added after the loop, so PciRoot(0)/Pci(...) gives 12 + 6 + 4 = 22
  // bytes.
  return Size + DevicePathNodeLength(Node);
}

bool StoreHeader(CHAR16* Out, UINTN Count, const EFI_DEVICE_PATH_PROTOCOL* Path) {
  static constexpr CHAR16 kDigits[] = u"0123456789abcdef";
  UINTN At = 0;
  // At counts every character, even past Count, so it ends as the full length needed. Writes stop
  // at Count - 1, which keeps room for the terminator.
  auto Put = [&](CHAR16 C) {
    if (At + 1 < Count) Out[At] = C;
    ++At;
  };
  auto Text = [&](const CHAR16* T) {
    while (*T != 0) Put(*T++);
  };
  auto Hex = [&](UINT64 Value, int Digits) {
    // Digits come out with the most significant nibble first, so Hex(0x4E, 2) gives "4e".
    for (int I = Digits - 1; I >= 0; --I) Put(kDigits[(Value >> (4 * I)) & 0xF]);
  };
  Text(kConfigGuidKey);
  const auto* G = reinterpret_cast<const UINT8*>(&kStoreGuid);
  for (UINTN I = 0; I < sizeof(EFI_GUID); ++I) Hex(G[I], 2);
  Text(kConfigNameKey);
  // Each name character takes four hex digits, so 'N' (0x4E) gives "004e".
  for (const CHAR8* N = kStoreName; *N != 0; ++N) Hex(UINT8(*N), 4);
  if (Path != nullptr) {
    Text(kConfigPathKey);
    const auto* P = reinterpret_cast<const UINT8*>(Path);
    for (UINTN I = 0, Size = PathSize(Path); I < Size; ++I) Hex(P[I], 2);
  }
  if (Count == 0) return false;
  // The terminator goes at At, or at the last slot when the text was cut short. The result is
  // false in that case, and also when Count is 0, where nothing is written.
  Out[At < Count ? At : Count - 1] = 0;
  return At < Count;
}

}  // namespace nicstub
