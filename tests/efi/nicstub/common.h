// What the test-only network-card stand-in (nicstub.efi) and its probe
// (nicprobe.efi) share in real firmware: the card they look for, the
// variable store of its Wake on LAN form, and the configuration header
// naming that store.
#pragma once

#include "uefi/hii_packages.h"
#include "uefi/protocol/hii.h"
#include "uefi/protocol/pci_io.h"
#include "uefi/uefi.h"

namespace nicstub {

// The Wake on LAN store (the simulated adapters' default store).
inline constexpr EFI_GUID kStoreGuid = {
    0x3A7C52E4, 0x91B0, 0x4C6D, {0xA5, 0x1E, 0x54, 0x4E, 0x58, 0x57, 0x4F, 0x4C}};
inline constexpr CHAR8 kStoreName[] = "NicConfig";
inline constexpr UINT16 kStoreId = 1;
inline constexpr UINT16 kStoreSize = 64;
inline constexpr UINT16 kWakeOnLanOffset = 0x1A;

// The first PCI function of vendor 0x8086 whose class is network (0x02):
// its handle, ids (vendor, device) and location; nullptr when none.
EFI_HANDLE FindNetworkCard(UINT16 Ids[2], UINTN Location[3]);

// Bytes of a device path, its end node included.
UINTN PathSize(const EFI_DEVICE_PATH_PROTOCOL* Path);

// "GUID=<hex>&NAME=<hex>" of the store, and with Path "&PATH=<hex>" after
// it, lower-case, into Out (Count characters); false when it does not fit.
bool StoreHeader(CHAR16* Out, UINTN Count, const EFI_DEVICE_PATH_PROTOCOL* Path);

}  // namespace nicstub
