// Device path nodes: the generic header and the node types the system builds.
#pragma once

#include "uefi/base.h"

struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];  // little-endian length of the whole node, header included
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);

inline constexpr EFI_GUID gEfiDevicePathProtocolGuid = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline constexpr EFI_GUID gEfiLoadedImageDevicePathProtocolGuid = {
    0xBC62157E, 0x3E33, 0x4FEC, {0x99, 0x20, 0x2D, 0x3B, 0x36, 0xD7, 0x50, 0xDF}};

// Node types
constexpr UINT8 HARDWARE_DEVICE_PATH = 0x01;
constexpr UINT8 ACPI_DEVICE_PATH = 0x02;
constexpr UINT8 MESSAGING_DEVICE_PATH = 0x03;
constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
constexpr UINT8 BBS_DEVICE_PATH = 0x05;
constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;

// Sub-types
constexpr UINT8 HW_PCI_DP = 0x01;
constexpr UINT8 HW_VENDOR_DP = 0x04;
constexpr UINT8 HW_CONTROLLER_DP = 0x05;
constexpr UINT8 ACPI_DP = 0x01;
constexpr UINT8 MSG_SCSI_DP = 0x02;
constexpr UINT8 MSG_USB_DP = 0x05;
constexpr UINT8 MSG_MAC_ADDR_DP = 0x0B;
constexpr UINT8 MSG_VENDOR_DP = 0x0A;
constexpr UINT8 MSG_SAS_EX_DP = 0x16;
constexpr UINT8 MEDIA_HARDDRIVE_DP = 0x01;
constexpr UINT8 MEDIA_VENDOR_DP = 0x03;
constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;
constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;
constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;
constexpr UINT8 END_INSTANCE_DEVICE_PATH_SUBTYPE = 0x01;

#pragma pack(push, 1)
struct PCI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
};
static_assert(sizeof(PCI_DEVICE_PATH) == 6);

struct ACPI_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
};
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12);

struct CONTROLLER_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ControllerNumber;
};
static_assert(sizeof(CONTROLLER_DEVICE_PATH) == 8);

struct VENDOR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20);

struct USB_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
};
static_assert(sizeof(USB_DEVICE_PATH) == 6);

struct SCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 Pun;
  UINT16 Lun;
};
static_assert(sizeof(SCSI_DEVICE_PATH) == 8);

struct HARDDRIVE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 PartitionNumber;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
  UINT8 Signature[16];
  UINT8 MBRType;
  UINT8 SignatureType;
};
static_assert(sizeof(HARDDRIVE_DEVICE_PATH) == 42);

// A file path node: the header followed by a NUL-terminated UTF-16 path.
struct FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  CHAR16 PathName[1];
};
constexpr UINTN SIZE_OF_FILEPATH_DEVICE_PATH = 4;
#pragma pack(pop)

// Node accessors. A node's length is read byte-wise: nodes are not aligned.
inline UINT8 DevicePathType(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return Node->Type;
}
inline UINT8 DevicePathSubType(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return Node->SubType;
}
inline UINTN DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return UINTN(Node->Length[0]) | (UINTN(Node->Length[1]) << 8);
}
inline void SetDevicePathNodeLength(EFI_DEVICE_PATH_PROTOCOL* Node, UINTN Length) {
  Node->Length[0] = UINT8(Length);
  Node->Length[1] = UINT8(Length >> 8);
}
inline EFI_DEVICE_PATH_PROTOCOL* NextDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(
      const_cast<UINT8*>(reinterpret_cast<const UINT8*>(Node)) + DevicePathNodeLength(Node));
}
inline bool IsDevicePathEndType(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return Node->Type == END_DEVICE_PATH_TYPE;
}
inline bool IsDevicePathEnd(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}
inline void SetDevicePathEndNode(EFI_DEVICE_PATH_PROTOCOL* Node) {
  Node->Type = END_DEVICE_PATH_TYPE;
  Node->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength(Node, sizeof(EFI_DEVICE_PATH_PROTOCOL));
}
