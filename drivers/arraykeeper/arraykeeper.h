// arraykeeper: the RAID configuration component driver.
//
// A UEFI driver-model driver that binds every controller handle carrying
// RAID_MGMT_PROTOCOL and installs one ZYN_COMPONENT_PROTOCOL on it, through
// which the configuration engine reads the controller's live configuration
// as a component document (GetInstance), applies command lists, restores a
// stored configuration or applies the stored adapter settings again
// (SetInstance), and asks what changed (VerifyInstance). Two controller
// models are bound without an instance (the service stays open by the
// driver).
//
// consumes RAID_MGMT_PROTOCOL (by driver, per controller), the name
// interface under the second GUID (GetControllerName), NORV_XML_PROTOCOL,
// NORV_DEBUG_PROTOCOL (optional: traces); produces ZYN_COMPONENT_PROTOCOL
// per controller, Driver Binding and Component Name 2 on the image.
#pragma once

#include "drivers/arraykeeper/raid_answer.h"
#include "drivers/arraykeeper/raidconfig.h"
#include "drivers/arraykeeper/restore.h"
#include "drivers/arraykeeper/result_log.h"
#include "raid_mgmt.h"
#include "support/record.h"
#include "zyn_component.h"

namespace arraykeeper {

constexpr UINT32 kBindingVersion = 0x0A;
constexpr UINT32 kPrivateSignature = Signature32('r', 'Z', 'Y', 'N');

// Per controller: allocated zero-filled in Start, freed in Stop. Only the
// driver reads it, through RecordFrom's check of the 4-byte signature (the
// four bytes after it are alignment padding, zero like the rest).
struct RAID_ZYN_PRIVATE {
  UINT32 Signature;  // "rZYN"
  RAID_MGMT_PROTOCOL* RaidMgmt;
  ZYN_COMPONENT_PROTOCOL Component;
};

// The private record behind a published table; NULL for NULL or a table
// that is not one of ours.
RAID_ZYN_PRIVATE* PrivateFrom(const ZYN_COMPONENT_PROTOCOL* This);
// The service behind This, or NULL (no record or no service).
RAID_MGMT_PROTOCOL* ServiceOf(const ZYN_COMPONENT_PROTOCOL* This);

// ---------------------------------------------------------------------------
// Driver-wide state

extern constinit EFI_DRIVER_BINDING_PROTOCOL gBinding;
extern constinit EFI_COMPONENT_NAME2_PROTOCOL gComponentName2;

// Whether the adapter's PCI ids are one of the models bound without an
// instance (ids of the platform vendor, a build setting:
// ARRAYKEEPER_PLATFORM_VENDOR_ID); Message (optional) receives the console
// line.
BOOLEAN IsSkippedModel(const RAID_OBJECT_RECORD& Adapter, const CHAR16** Message);

// ---------------------------------------------------------------------------
// Driver binding and names

EFI_STATUS EFIAPI arraykeeperBindingSupported(EFI_DRIVER_BINDING_PROTOCOL* This,
                                              EFI_HANDLE Controller,
                                              EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI arraykeeperBindingStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                          EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI arraykeeperBindingStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                         UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer);
EFI_STATUS EFIAPI arraykeeperGetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This,
                                           const CHAR8* Language, CHAR16** DriverName);
EFI_STATUS EFIAPI arraykeeperGetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This,
                                               EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                               const CHAR8* Language, CHAR16** ControllerName);
EFI_STATUS EFIAPI arraykeeperUnload(EFI_HANDLE ImageHandle);

// Frees the name GetControllerName keeps for Controller (Stop: the
// controller is no longer managed); nothing when none is kept.
VOID ForgetControllerName(EFI_HANDLE Controller);

// ---------------------------------------------------------------------------
// The component members

EFI_STATUS EFIAPI RAIDZYNIdentify_Live(ZYN_COMPONENT_PROTOCOL* This,
                                       ZYN_COMPONENT_IDENTITY* Identity);
EFI_STATUS EFIAPI RAIDZYNGet_Live(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                  ZYN_DATA_BLOCK* Data);
EFI_STATUS EFIAPI RAIDZYNSet_Live(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                  ZYN_DATA_BLOCK* Stored, ZYN_DATA_BLOCK* New);
EFI_STATUS EFIAPI RAIDZYNVerify(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                ZYN_DATA_BLOCK* Stored, ZYN_DATA_BLOCK* New, UINT32* pExtStatus);

// ---------------------------------------------------------------------------
// Service helpers

// One Execute of {Revision, Method, ObjectType, no OIDs, no object}, its
// answer held in Answer unchecked (nothing after a failed call).
EFI_STATUS SendSimple(RAID_MGMT_PROTOCOL* Service, UINT32 Revision, UINT32 Method,
                      UINT32 ObjectType, raidconfig::RaidAnswer& Answer);

// One Get of every object of ObjectType ({Revision, Get, ObjectType, no
// OIDs, no object}), its answer checked and held in Answer
// (RaidAnswer::Fetch: a malformed answer is EFI_DEVICE_ERROR and handed
// back; nothing is held after an error).
EFI_STATUS FetchAll(RAID_MGMT_PROTOCOL* Service, UINT32 Revision, UINT32 ObjectType,
                    raidconfig::RaidAnswer& Answer);

// The disk whose FQDD equals Fqdd exactly: in Config's PDs (a pointer into
// the array), or with Config NULL asked of the controller (a pool copy with
// its own Name and FQDD and no VDs list, handed back with FreeBuffer and a
// count of 1). NULL when not found, for a NULL Fqdd or out of memory.
RAID_OBJECT_RECORD* FindPDByFQDD(RAID_MGMT_PROTOCOL* Service, RAID_CONFIG* Config,
                                 const CHAR16* Fqdd);

// The controller's disk whose FQDD equals Fqdd exactly, asked of Service as
// FindPDByFQDD does: Copy holds the pool copy (nothing after any error).
// EFI_NOT_FOUND: no such disk, or the Get failed. EFI_DEVICE_ERROR: the
// disk answer is malformed. EFI_INVALID_PARAMETER: Service or Fqdd NULL.
// EFI_OUT_OF_RESOURCES.
EFI_STATUS FindLivePd(RAID_MGMT_PROTOCOL* Service, const CHAR16* Fqdd,
                      raidconfig::RaidAnswer& Copy);

}  // namespace arraykeeper

extern "C" EFI_STATUS EFIAPI arraykeeperInitialize(EFI_HANDLE ImageHandle,
                                                   EFI_SYSTEM_TABLE* SystemTable);
