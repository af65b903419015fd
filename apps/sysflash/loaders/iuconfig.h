// The input document of the update tools ("puinput.xml"): one or more
// Wrapper elements, under any enclosing element, describing the component to
// update. LoadIUConfig reads it into a tree of plain records; FreeIUConfig
// releases the tree. Only attributes are kept, never element text.
//
// Every text is a UTF-16 pool string owned by its record; an absent
// attribute leaves its field NULL. Element and attribute names are compared
// without regard to case (CompareNoCase).
#pragma once

#include "apps/sysflash/loaders/xmlstack.h"
#include "uefi/base.h"

// Node types of a Varlist.
inline constexpr UINT16 kVarText = 0;  // a plain string (freed with FreePool)
inline constexpr UINT16 kVarDevice = 1;
inline constexpr UINT16 kVarPciInfo = 2;
inline constexpr UINT16 kVarWrapper = 3;
inline constexpr UINT16 kVarApplication = 4;
inline constexpr UINT16 kVarFmpInfo = 5;

// A singly linked list of records of the types above, in document order.
struct Varlist {
  VOID* Record;
  UINT16 Type;
  Varlist* Next;
};

struct PCIInfo {
  CHAR16* DeviceID;     // deviceID (hexadecimal text)
  CHAR16* VendorID;     // vendorID
  CHAR16* SubVendorID;  // subVendorID
  CHAR16* SubDeviceID;  // subDeviceID
};

struct FmpInfo {
  CHAR16* VendorCode;      // vendorcode
  CHAR16* VendorCodeType;  // vendorcodetype
  CHAR16* FileExtension;   // FileExtension
};

struct Application {
  // The name attributes of the file elements, in document order, as a name
  // stack of kind kNameStackFiles; a file without name holds an empty slot
  // (NULL item).
  NameStack* Files;
  CHAR16* Name;       // name
  CHAR16* Partition;  // partition
  CHAR16* Volume;     // volume
  CHAR16* Path;       // path
};

struct Device {
  CHAR16* ComponentId;              // componentId
  CHAR16* FieldService;             // fieldService
  Varlist* PciInfos;                // kVarPciInfo nodes
  Varlist* FmpInfos;                // kVarFmpInfo nodes
  struct Application* Application;  // the last Application of the Device, or NULL
};

struct Wrapper {
  Varlist* Devices;            // kVarDevice nodes
  CHAR16* InventorySupported;  // supported of Inventory
  CHAR16* InventorySource;     // source of Inventory
  CHAR16* UpdateSupported;     // supported of update
  CHAR16* UpdateRollback;      // rollback of update
  CHAR16* ValidationNeeded;    // validationNeeded of update
  CHAR16* Name;                // name
  CHAR16* FilePathName;        // filePathName
  CHAR16* DigitalSignature;    // digitalSignature
  CHAR16* Timeout;             // timeout
  UINT8 NativeRollback;        // 1 when nativeRollback is "TRUE" (any case)
};

struct IUConfig {
  Varlist* Wrappers;  // kVarWrapper nodes; the update flows use the first
};

// Reads the input document at Path (UTF-8 shell path). Returns the tree, or
// NULL on any failure (the driver's messages on standard error, "Error
// allocating memory for IUConfig\n" when the root cannot be allocated); a
// partly built tree is freed.
IUConfig* LoadIUConfig(const CHAR8* Path);
// Frees the whole tree. NULL is ignored.
VOID FreeIUConfig(IUConfig* Config);

// Appends a node for Record at the tail of Head. Returns Head, or the new
// node when the list was empty; NULL when the node could not be allocated
// ("Error Allocating Memory for the Varlist\n" on standard output), in which
// case Head and Record are untouched and still the caller's.
Varlist* AppendVarList(Varlist* Head, VOID* Record, UINT16 Type);
// Frees every node and its record by the node's type.
VOID FreeVarList(Varlist* Head);

VOID FreeWrapper(Wrapper* Record);  // its strings and Devices
VOID FreeDevice(Device* Record);    // its strings, lists and Application
VOID FreePCIInfo(PCIInfo* Record);
VOID FreeFmpInfo(FmpInfo* Record);
VOID FreeApplication(Application* Record);  // each file name once, the stack, its strings
