// formbridge: the configuration converter driver. One ZYN_COMPONENT_PROTOCOL
// instance per accepted controller (system setup, network adapter, Fibre
// Channel adapter), embedded in a nic_bios_convert record and installed on
// the handle that carries the controller's HII Config Access.
//
// consumes TOLVA_ACCESS_TABLE (required at load), NORV_DEBUG_PROTOCOL
// (optional traces), CONVERTER_FULL_MODE_PROTOCOL (its presence selects full
// mode at every Supported and Start), NORV_XML_PROTOCOL and
// HII_CONVERTER_PROTOCOL (full mode), DEVICE_LOCATION_PROTOCOL, the HII
// database, HII Config Access, PCI I/O, the Firmware Management protocol and
// the SMBIOS table; produces ZYN_COMPONENT_PROTOCOL, the driver binding and
// Component Name 2.
//
// Ownership: every record lives from its Start to the Stop or unload that
// uninstalls its interface; the driver keeps the list of its records, so
// unload removes the ones no Stop reached (the system setup holds no
// BY_DRIVER open, so the firmware never calls Stop for it).
#pragma once

#include "drivers/formbridge/routines.h"
#include "drivers/formbridge/tolvafile/tolva_file.h"
#include "hii_converter.h"
#include "support/pool.h"
#include "uefi/protocol/hii.h"
#include "uefi/protocol/pci_io.h"

namespace formbridge {

// ---------------------------------------------------------------------------
// Driver-wide state (gDebug, gXml, nameMappingArray: routines.h)

struct DriverState {
  EFI_HANDLE ImageHandle;
  HII_CONVERTER_PROTOCOL* Converter;  // full mode; NULL until found
  nic_bios_convert** Records;         // every record whose interface is installed
  UINTN RecordCount;
  UINTN RecordCapacity;
};
extern constinit DriverState gDriver;
extern constinit EFI_DRIVER_BINDING_PROTOCOL gBinding;
extern constinit EFI_COMPONENT_NAME2_PROTOCOL gComponentName2;

inline constexpr UINT32 kBindingVersion = 0x0A;
inline constexpr CHAR16 kDriverName[] = u"Norv formbridge Driver";
inline constexpr UINTN kDriverNameBufferSize = 60;

// Whether CONVERTER_FULL_MODE_PROTOCOL exists now.
BOOLEAN IsFullMode();

// Full mode's references: locates NORV_XML_PROTOCOL and the converter again
// when either is NULL. EFI_SUCCESS when both are known, else EFI_NOT_READY
// (the members then answer without calling through NULL).
EFI_STATUS FullModeReferences();

// The record whose interface This is, or NULL (not one of ours).
nic_bios_convert* BNC_ZYN_FROM_THIS(const ZYN_COMPONENT_PROTOCOL* This);

// The record list: Remember adds (EFI_OUT_OF_RESOURCES when it cannot
// grow), Forget removes, FindRecord finds the one Start made for Controller
// or installed on it.
EFI_STATUS RememberRecord(nic_bios_convert* Record);
VOID ForgetRecord(nic_bios_convert* Record);
nic_bios_convert* FindRecord(EFI_HANDLE Controller);

// Uninstalls the record's interface from the handle it was installed on,
// closes the HII Config Access open it made, forgets and frees it.
// The uninstall's failure is returned with the record kept.
EFI_STATUS RemoveRecord(nic_bios_convert* Record);

// ---------------------------------------------------------------------------
// Image, binding, name

EFI_STATUS EFIAPI formbridgeUnload(EFI_HANDLE ImageHandle);
EFI_STATUS EFIAPI bindingSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI bindingStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI bindingStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                              UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer);
EFI_STATUS EFIAPI formbridgeGetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language,
                                          CHAR16** DriverName);
EFI_STATUS EFIAPI formbridgeGetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This,
                                              EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                              const CHAR8* Language, CHAR16** ControllerName);

// ---------------------------------------------------------------------------
// PCI routines

inline constexpr UINT16 kVendor14E4 = 0x14E4;
inline constexpr UINT16 kVendor8086 = 0x8086;
inline constexpr UINT16 kVendor1077 = 0x1077;
inline constexpr UINT16 kVendor19A2 = 0x19A2;
inline constexpr UINT16 kVendor10DF = 0x10DF;

// Reads vendor, device, subsystem vendor and subsystem ids (configuration
// offsets 0x00, 0x02, 0x2C, 0x2E) through Handle's PCI I/O: opened with
// GET_PROTOCOL by the binding's handle and closed again when This is given,
// through HandleProtocol otherwise. The status of the open (or of a read).
EFI_STATUS GetPciIds(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Handle, UINT16* VendorId,
                     UINT16* DeviceId, UINT16* SubvendorId, UINT16* SubdeviceId);
// Bus, device and function from PCI I/O GetLocation (segment dropped).
EFI_STATUS GetPciLocation(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Handle, UINT8* Bus,
                          UINT8* Device, UINT8* Function);
// TRUE when a PCI I/O handle lies along DevicePath and its vendor id is
// 0x8086 or 0x14E4.
BOOLEAN IsIntelOrBroadcomNic(EFI_DRIVER_BINDING_PROTOCOL* This,
                             EFI_DEVICE_PATH_PROTOCOL* DevicePath);
// Whether adapters of VendorId are served.
BOOLEAN IsAcceptedVendor(UINT16 VendorId);
// The device id the record keeps: vendor 0x14E4's 0x1663 -> 0x1662 and
// 0x16AE -> 0x168E; every other id unchanged.
UINT16 SubstituteDeviceId(UINT16 VendorId, UINT16 DeviceId);

// ---------------------------------------------------------------------------
// Controller lookups

// Bytes of DevicePath up to and including its end-of-entire-path node.
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
// The HII handle of the package list registered for the handle whose whole
// device path equals DevicePath, or NULL.
EFI_HII_HANDLE DevicePathToHiiHandle(EFI_HII_DATABASE_PROTOCOL* HiiDatabase,
                                     EFI_DEVICE_PATH_PROTOCOL* DevicePath);
// The same lookup tracing under Module's name.
EFI_HII_HANDLE DevicePathToHiiHandleIn(EFI_HII_DATABASE_PROTOCOL* HiiDatabase,
                                       EFI_DEVICE_PATH_PROTOCOL* DevicePath, const CHAR8* Module);
// The same lookup telling why nothing was found: EFI_SUCCESS with *Found;
// EFI_OUT_OF_RESOURCES when a handle buffer or listing could not be
// allocated; EFI_NOT_FOUND for everything else (no such device path, a failed
// listing, no package list of that handle). *Found is NULL unless it succeeds.
EFI_STATUS FindHiiHandleOfPath(EFI_HII_DATABASE_PROTOCOL* HiiDatabase,
                               EFI_DEVICE_PATH_PROTOCOL* DevicePath, const CHAR8* Module,
                               EFI_HII_HANDLE* Found);

// What ListPackageListHandles found, and how: the callers trace each their
// own way.
struct HiiListing {
  PoolPtr<EFI_HII_HANDLE> Handles;  // Count handles (NULL when there are none)
  UINTN Count = 0;
  BOOLEAN Regrown = FALSE;   // the first room was too small: listed again
  BOOLEAN NoMemory = FALSE;  // a room could not be allocated
};
// The handles of every package list in HiiDatabase (all package types, no
// GUID): listed into a zeroed block of FirstRoom bytes (a room too small for
// one handle only learns the size, and needs no block), then, when the
// database answers EFI_BUFFER_TOO_SMALL, once more into one of the size it
// asks for. Listing is a new HiiListing.
// EFI_OUT_OF_RESOURCES (Listing.NoMemory); otherwise ListPackageLists'
// status (EFI_NOT_FOUND: no package list; EFI_BUFFER_TOO_SMALL again: the
// lists grew between the calls). Listing.Handles is empty after any error.
EFI_STATUS ListPackageListHandles(EFI_HII_DATABASE_PROTOCOL* HiiDatabase, UINTN FirstRoom,
                                  HiiListing& Listing);
// The package version name of the vendor 0x1077 device 0x8020 function with
// these subsystem ids on Bus, through the Firmware Management protocol of a
// handle whose path leads to it. *Version gets a new pool text only when one
// is found (callers set it to NULL first and free it).
EFI_STATUS GetFWVersion(UINT16 SubdeviceId, UINT16 SubvendorId, UINT8 Bus, CHAR16** Version);

// ---------------------------------------------------------------------------
// Members (full mode: full_members.h for their routines; XR mode: xr.h).
// While the XML protocol or the converter is missing, full mode's
// GetInstance answers its failure status for the document asked for and
// SetInstance and VerifyInstance answer EFI_NOT_READY.

EFI_STATUS EFIAPI IdentifyInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_COMPONENT_IDENTITY* Identity);
EFI_STATUS EFIAPI GetInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                              ZYN_DATA_BLOCK* Result);
EFI_STATUS EFIAPI SetInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                              ZYN_DATA_BLOCK* Stored, ZYN_DATA_BLOCK* New);
EFI_STATUS EFIAPI VerifyInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                 ZYN_DATA_BLOCK* Stored, ZYN_DATA_BLOCK* New, UINT32* pExtStatus);

EFI_STATUS EFIAPI XR_IdentifyInstance(ZYN_COMPONENT_PROTOCOL* This,
                                      ZYN_COMPONENT_IDENTITY* Identity);
EFI_STATUS EFIAPI XR_GetInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                 ZYN_DATA_BLOCK* Result);
EFI_STATUS EFIAPI XR_SetInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                 ZYN_DATA_BLOCK* Stored, ZYN_DATA_BLOCK* New);
EFI_STATUS EFIAPI XR_VerifyInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                    ZYN_DATA_BLOCK* Stored, ZYN_DATA_BLOCK* New,
                                    UINT32* pExtStatus);

}  // namespace formbridge

// The image entry.
extern "C" EFI_STATUS EFIAPI formbridgeInitialize(EFI_HANDLE ImageHandle,
                                                  EFI_SYSTEM_TABLE* SystemTable);
