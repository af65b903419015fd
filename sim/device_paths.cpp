/*
 * Builds and inspects device paths as raw bytes. Each builder goes through Node, which puts a
 * header holding type, subtype and total length in front of the payload. Join and Append
 * concatenate nodes and end with an end node. Size walks the node lengths up to the end node, with
 * a cap. Copy, Append and LastFileName use Size, so malformed input becomes an empty result.
 */
#include "sim/device_paths.h"

#include <cstring>

namespace sim::dp {

namespace {
// Size gives 0 once the running total passes 1 MiB, so a path without an end node stops being
// walked.
constexpr UINTN kMaxPath = UINTN(1) << 20;
}

Bytes Node(UINT8 Type, UINT8 SubType, const void* Data, UINTN Size) {
  Bytes Out(sizeof(EFI_DEVICE_PATH_PROTOCOL) + Size);
  auto* Header = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Out.data());
  Header->Type = Type;
  Header->SubType = SubType;
  // The length covers header plus payload; Pci, for example, gives 4 + 2 = 6 bytes.
  SetDevicePathNodeLength(Header, Out.size());
  if (Size != 0) std::memcpy(Out.data() + sizeof(EFI_DEVICE_PATH_PROTOCOL), Data, Size);
  return Out;
}

Bytes Pci(UINT8 Device, UINT8 Function) {
  // The payload stores Function before Device, the reverse of the argument order.
  UINT8 Data[2] = {Function, Device};
  return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, Data, sizeof(Data));
}

Bytes Acpi(UINT32 Hid, UINT32 Uid) {
  UINT32 Data[2] = {Hid, Uid};
  return Node(ACPI_DEVICE_PATH, ACPI_DP, Data, sizeof(Data));
}

Bytes PciRoot() {
  return Acpi(0x0A0341D0, 0);  // PNP0A03
}

Bytes Controller(UINT32 Number) {
  return Node(HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, &Number, sizeof(Number));
}

Bytes Vendor(const EFI_GUID& Guid, UINT8 Type, const Bytes& Data) {
  Bytes Body(sizeof(EFI_GUID) + Data.size());
  std::memcpy(Body.data(), &Guid, sizeof(EFI_GUID));
  if (!Data.empty()) std::memcpy(Body.data() + sizeof(EFI_GUID), Data.data(), Data.size());
  // Messaging and media types get their own vendor subtypes; every other Type gets the hardware
  // vendor subtype.
  UINT8 SubType = Type == MESSAGING_DEVICE_PATH ? MSG_VENDOR_DP
                  : Type == MEDIA_DEVICE_PATH   ? MEDIA_VENDOR_DP
                                                : HW_VENDOR_DP;
  return Node(Type, SubType, Body.data(), Body.size());
}

Bytes Usb(UINT8 ParentPort, UINT8 Interface) {
  UINT8 Data[2] = {ParentPort, Interface};
  return Node(MESSAGING_DEVICE_PATH, MSG_USB_DP, Data, sizeof(Data));
}

Bytes Scsi(UINT16 Pun, UINT16 Lun) {
  UINT16 Data[2] = {Pun, Lun};
  return Node(MESSAGING_DEVICE_PATH, MSG_SCSI_DP, Data, sizeof(Data));
}

Bytes FilePath(const std::u16string& Path) {
  std::u16string Text = Path;
  // The terminator is part of the node: u"A" gives a 4-byte payload and a node length of 8.
  Text.push_back(u'\0');
  return Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Text.data(), Text.size() * sizeof(CHAR16));
}

Bytes End() {
  return Node(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, nullptr, 0);
}

Bytes Join(std::initializer_list<Bytes> Nodes) {
  Bytes Out;
  // Nodes are copied as given; an end node among them ends the path early.
  for (const Bytes& N : Nodes) Out.insert(Out.end(), N.begin(), N.end());
  Bytes Tail = End();
  Out.insert(Out.end(), Tail.begin(), Tail.end());
  return Out;
}

UINTN Size(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  if (Path == nullptr) return 0;
  const UINT8* Start = reinterpret_cast<const UINT8*>(Path);
  const UINT8* At = Start;
  for (;;) {
    auto* Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(At);
    UINTN Length = DevicePathNodeLength(Node);
    // A length shorter than a header would never advance or would overlap, so the path is treated
    // as malformed.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return 0;
    At += Length;
    if (UINTN(At - Start) > kMaxPath) return 0;
    // The returned size includes the end node.
    if (IsDevicePathEnd(Node)) return UINTN(At - Start);
  }
}

Bytes Copy(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  UINTN Length = Size(Path);
  // For a NULL or malformed path Length is 0, which gives an empty vector.
  const UINT8* Start = reinterpret_cast<const UINT8*>(Path);
  return Bytes(Start, Start + Length);
}

Bytes Append(const EFI_DEVICE_PATH_PROTOCOL* Path, const Bytes& More) {
  Bytes Out = Copy(Path);
  // Removes the trailing end node, one header long, so that More continues the path; an empty copy
  // of a NULL or malformed Path stays empty.
  if (Out.size() >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    Out.resize(Out.size() - sizeof(EFI_DEVICE_PATH_PROTOCOL));
  }
  Out.insert(Out.end(), More.begin(), More.end());
  // More may be bare nodes or a whole path with its own end node.
  UINTN At = 0;
  bool Ended = false;
  // Walks More only to learn whether its last node is an end node; Ended is true only when that
  // end node finishes exactly at More's last byte.
  while (At + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= More.size()) {
    auto* Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(More.data() + At);
    UINTN Length = DevicePathNodeLength(Node);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) break;
    At += Length;
    Ended = IsDevicePathEnd(Node) && At == More.size();
  }
  if (!Ended) {
    Bytes Tail = End();
    Out.insert(Out.end(), Tail.begin(), Tail.end());
  }
  return Out;
}

std::u16string LastFileName(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  std::u16string Name;
  UINTN Total = Size(Path);
  if (Total == 0) return Name;
  const UINT8* At = reinterpret_cast<const UINT8*>(Path);
  const UINT8* Stop = At + Total;
  while (At < Stop) {
    auto* Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(At);
    UINTN Length = DevicePathNodeLength(Node);
    if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_FILEPATH_DP) {
      // Each file-path node replaces the name found so far, so the last one wins.
      Name.clear();
      // Nodes are unaligned: copy the text code unit by code unit.
      for (UINTN I = sizeof(EFI_DEVICE_PATH_PROTOCOL); I + 1 < Length; I += 2) {
        char16_t Unit;
        std::memcpy(&Unit, At + I, sizeof(Unit));
        if (Unit == 0) break;
        Name.push_back(Unit);
      }
    }
    At += Length;
  }
  return Name;
}

}  // namespace sim::dp
