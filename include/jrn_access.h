// JRN_ACCESS_PROTOCOL: the platform's journal access service.
//
// It takes device inventories for the management controller's inventory log
// and fetches the controller's event and inventory logs. Callers read the
// version word first: tables below version 2 are obsolete and their members
// are not called.
//
// Inventory input: a device list is an array of JRN_DEVICE_RECORD pointers
// ended by NULL; a device queue is a chain of JRN_DEVICE_QUEUE_ENTRY. Each
// device carries a chain of application-list nodes (firmware, BIOS or
// application versions), or NULL.
#pragma once

#include "uefi/guid_of.h"
#include "uefi/tables.h"

inline constexpr EFI_GUID gJrnAccessProtocolGuid = {
    0x6B5E89AF, 0x5B74, 0x4EDE, {0xA2, 0x68, 0x8D, 0x76, 0x03, 0x40, 0x41, 0x55}};

// The first table version whose members may be called.
constexpr UINT64 JRN_ACCESS_MIN_VERSION = 2;

// JRN_DEVICE_RECORD.Kind.
constexpr UINT8 JRN_DEVICE_COMPONENT = 1;  // known by its component id
constexpr UINT8 JRN_DEVICE_PCI = 2;        // known by its PCI ids and location

// One application (firmware image, BIOS, option application) of a device.
struct JRN_APPLICATION {
  const CHAR8* Type;  // "BIOS", "FRMW" or "APP"
  const CHAR8* Version;
  const CHAR8* Name;
};

struct JRN_APPLICATION_NODE {
  const JRN_APPLICATION* Application;
  const JRN_APPLICATION_NODE* Next;  // NULL ends the list
};

// One device, 88 bytes. The meaning of the numbered fields depends on Kind:
//   Kind 1: Id1 component id; Id2 for the BIOS a pointer to "TRUE", else 0;
//           Id3 a location or family text or 0.
//   Kind 2: Id1 PCI vendor, Id2 PCI device, Id3 PCI sub-vendor, SubDevice,
//           Bus, Device, Function, and Present a pointer to "TRUE".
// Removed is 1 for a device that has left the system since the last
// inventory (the service drops it from the log), else 0.
struct JRN_DEVICE_RECORD {
  UINT8 Kind;
  UINT8 Removed;
  UINT8 Reserved[6];
  const JRN_APPLICATION_NODE* Applications;
  const CHAR8* Name;
  UINT64 Id1;
  UINT64 Id2;
  UINT64 Id3;
  UINT64 SubDevice;
  UINT64 Bus;
  UINT64 Device;
  UINT64 Function;
  UINT64 Present;
};
static_assert(offsetof(JRN_DEVICE_RECORD, Removed) == 1);
static_assert(offsetof(JRN_DEVICE_RECORD, Applications) == 8);
static_assert(offsetof(JRN_DEVICE_RECORD, Name) == 16);
static_assert(offsetof(JRN_DEVICE_RECORD, Id1) == 24);
static_assert(offsetof(JRN_DEVICE_RECORD, Id3) == 40);
static_assert(offsetof(JRN_DEVICE_RECORD, SubDevice) == 48);
static_assert(offsetof(JRN_DEVICE_RECORD, Bus) == 56);
static_assert(offsetof(JRN_DEVICE_RECORD, Present) == 80);
static_assert(sizeof(JRN_DEVICE_RECORD) == 88);

struct JRN_DEVICE_QUEUE_ENTRY {
  JRN_DEVICE_QUEUE_ENTRY* Next;  // NULL ends the queue
  JRN_DEVICE_RECORD Device;
};
static_assert(offsetof(JRN_DEVICE_QUEUE_ENTRY, Device) == 8);

struct JRN_ACCESS_PROTOCOL;

// Replaces the controller's inventory with the devices of List (NULL-ended).
// EFI_INVALID_PARAMETER: This or List NULL, or a record of an unknown Kind.
using JRN_WRITE_INVENTORY = EFI_STATUS(EFIAPI*)(JRN_ACCESS_PROTOCOL* This,
                                                JRN_DEVICE_RECORD** List);
// The same with the devices of a queue.
using JRN_WRITE_INVENTORY_FROM_QUEUE = EFI_STATUS(EFIAPI*)(JRN_ACCESS_PROTOCOL* This,
                                                           JRN_DEVICE_QUEUE_ENTRY* Queue);
// Fetches the controller's event or inventory log into the service.
using JRN_RETRIEVE_LOG = EFI_STATUS(EFIAPI*)(JRN_ACCESS_PROTOCOL* This);
using JRN_RESERVED_MEMBER = VOID*;

struct JRN_ACCESS_PROTOCOL {
  UINT64 Version;
  JRN_RESERVED_MEMBER Reserved1;
  JRN_RESERVED_MEMBER Reserved2;
  JRN_WRITE_INVENTORY WriteToInventoryLogV1;
  JRN_WRITE_INVENTORY_FROM_QUEUE WriteToInventoryLogFromQV1;
  JRN_RESERVED_MEMBER Reserved5;
  JRN_RESERVED_MEMBER Reserved6;
  JRN_RETRIEVE_LOG RetrieveEventLogV1;
  JRN_RETRIEVE_LOG RetrieveInventoryLogV1;
};
static_assert(offsetof(JRN_ACCESS_PROTOCOL, WriteToInventoryLogV1) == 24);
static_assert(offsetof(JRN_ACCESS_PROTOCOL, WriteToInventoryLogFromQV1) == 32);
static_assert(offsetof(JRN_ACCESS_PROTOCOL, RetrieveEventLogV1) == 56);
static_assert(offsetof(JRN_ACCESS_PROTOCOL, RetrieveInventoryLogV1) == 64);

EFI_DECLARE_GUID_OF(JRN_ACCESS_PROTOCOL, gJrnAccessProtocolGuid);
