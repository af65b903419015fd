// Host helpers that build device paths as byte vectors, for devices and
// tests: nodes are appended with Join, which adds the end node.
//
//   auto Path = sim::dp::Join({sim::dp::PciRoot(), sim::dp::Pci(0, 1)});
//   EFI_DEVICE_PATH_PROTOCOL* P = sim::dp::AsPath(Path);
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "uefi/uefi.h"

namespace sim::dp {

using Bytes = std::vector<UINT8>;

// A node of Type/SubType with Data after its header.
Bytes Node(UINT8 Type, UINT8 SubType, const void* Data, UINTN Size);
Bytes Pci(UINT8 Device, UINT8 Function);
Bytes Acpi(UINT32 Hid, UINT32 Uid);
// The ACPI node of the PCI root bridge (PNP0A03, UID 0) every device path
// of the machine's PCI devices starts with.
Bytes PciRoot();
Bytes Controller(UINT32 Number);
Bytes Vendor(const EFI_GUID& Guid, UINT8 Type = HARDWARE_DEVICE_PATH, const Bytes& Data = {});
Bytes Usb(UINT8 ParentPort, UINT8 Interface);
Bytes Scsi(UINT16 Pun, UINT16 Lun);
// A file-path node holding Path and its terminator.
Bytes FilePath(const std::u16string& Path);
Bytes End();
// The nodes one after the other, then the end node.
Bytes Join(std::initializer_list<Bytes> Nodes);
// Path (whose end node is dropped) followed by More: bare nodes (an end node
// is added) or a whole path.
Bytes Append(const EFI_DEVICE_PATH_PROTOCOL* Path, const Bytes& More);

inline EFI_DEVICE_PATH_PROTOCOL* AsPath(Bytes& Path) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path.data());
}
// Bytes of a whole path, its end node included; 0 for a malformed path.
UINTN Size(const EFI_DEVICE_PATH_PROTOCOL* Path);
// A copy of a whole path; empty for a malformed one.
Bytes Copy(const EFI_DEVICE_PATH_PROTOCOL* Path);
// The text of the last file-path node, or empty.
std::u16string LastFileName(const EFI_DEVICE_PATH_PROTOCOL* Path);

}  // namespace sim::dp
