// devlocator: the system's device-location service, a UEFI boot-service
// driver.
//
// consumes DEVICE_LOCATION_INSTANCE_PROTOCOL (every instance, read afresh on
// each call); produces DEVICE_LOCATION_PROTOCOL (one instance system-wide,
// on the first controller the driver is started for).
//
// The driver's own records: the driver-binding and Component Name 2 tables
// on the image handle, and one TableRecord per DEVICE_LOCATION_PROTOCOL table
// that Start allocated. Stop uninstalls a table but keeps its memory (a
// caller may still hold the pointer); Unload frees every record once none is
// installed.
#pragma once

#include "device_location.h"
#include "support/pool.h"
#include "support/table_publisher.h"
#include "uefi/uefi.h"

namespace devlocator {

// ---------------------------------------------------------------------------
// Driver state

constexpr UINT32 kTableSignature = Signature32('d', 'l', 'o', 'c');
constexpr UINT32 kBindingVersion = 0x0A;

// The size of every string buffer the driver hands out (its driver name and
// the fallback answers).
constexpr UINTN kAnswerBufferSize = 60;

// One table Start allocated; the publisher links it. The published table is
// Table: three pointer-sized words, zeroed at allocation.
struct TableRecord {
  PublishedTable Link;
  UINT32 Signature;
  DEVICE_LOCATION_PROTOCOL Table;
};
// The publisher frees a record through its link.
static_assert(offsetof(TableRecord, Link) == 0);

extern constinit TablePublisher gPublisher;
extern constinit EFI_DRIVER_BINDING_PROTOCOL gBinding;
extern constinit EFI_COMPONENT_NAME2_PROTOCOL gComponentName2;

// A new zeroed pool buffer of kAnswerBufferSize bytes holding Text (which
// must fit); NULL when the pool is exhausted.
CHAR16* NewAnswer(const CHAR16* Text);

// ---------------------------------------------------------------------------
// Driver model (driver.cpp, entry.cpp)

EFI_STATUS EFIAPI devlocatorBindingSupported(EFI_DRIVER_BINDING_PROTOCOL* This,
                                             EFI_HANDLE Controller,
                                             EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI devlocatorBindingStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                         EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI devlocatorBindingStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                        UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer);
EFI_STATUS EFIAPI devlocatorGetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language,
                                          CHAR16** DriverName);
EFI_STATUS EFIAPI devlocatorGetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This,
                                              EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                              const CHAR8* Language, CHAR16** ControllerName);
EFI_STATUS EFIAPI devlocatorUnload(EFI_HANDLE ImageHandle);

// ---------------------------------------------------------------------------
// The two members (location.cpp): each asks the instances in turn and falls
// back to the integrated RAID controller's answers.

// The fallback answers, for a device no instance answers for.
inline constexpr CHAR16 kFallbackName[] = u"SAS Integrated RAID";
inline constexpr CHAR16 kFallbackFqdd[] = u"RAID.Integrated.1-1";

EFI_STATUS EFIAPI DlpGetLocation(DEVICE_LOCATION_PROTOCOL* This,
                                 EFI_DEVICE_PATH_PROTOCOL* DevicePath, CHAR8* Language,
                                 CHAR16** Name, CHAR16** Fqdd, VOID** Reserved);
EFI_STATUS EFIAPI DlpGetFqdd(DEVICE_LOCATION_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                             CHAR8* Language, CHAR16** Fqdd, VOID** Reserved);

}  // namespace devlocator

extern "C" EFI_STATUS EFIAPI devlocatorInitialize(EFI_HANDLE ImageHandle,
                                                  EFI_SYSTEM_TABLE* SystemTable);
