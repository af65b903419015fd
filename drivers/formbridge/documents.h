// formbridge's documents: the adapter, system-setup and possible-values
// documents its members return and the status documents of its checks,
// built from zyndoc's pieces (zyndoc/zyndoc.h) on the same terms: the XML
// service serialises them, every function that fails leaves nothing
// allocated and nothing linked into the caller's tree, and OUT arguments
// are written only on success unless a function says otherwise.
#pragma once

#include "drivers/formbridge/zyndoc/zyndoc.h"
#include "norv_xml.h"
#include "uefi/uefi.h"
#include "zyn_component.h"

namespace formbridge {

// ---------------------------------------------------------------------------
// Words of the documents

// The system setup's component id.
inline constexpr CHAR8 kSystemSetupComponentId[] = "159";
// An adapter's firmware version is cut after this many characters.
constexpr UINTN kAdapterPackageLength = 11;

inline constexpr CHAR8 kStatusRoot[] = "Status";
inline constexpr CHAR8 kStatusChange[] = "StatusChange";
// Description of a differing setting found by a pending-document check.
inline constexpr CHAR8 kConfigurationChangeDetected[] = "Configuration change detected.";

// ---------------------------------------------------------------------------
// The three component documents

// What an adapter's current-values inventory shows.
struct AdapterInventory {
  const CHAR8* MarketingName;  // the configuration tree's DisplayTitle text, or NULL
  const CHAR8* Wwn;            // permanent MAC address or WWN; NULL: none found
  UINT16 VendorId;             // the four PCI ids, written "%04x"
  UINT16 DeviceId;
  UINT16 SubvendorId;
  UINT16 SubdeviceId;
  UINT32 Bus;  // PCI location, written "%x"
  UINT32 Device;
  UINT32 Function;
  UINT32 SlotType;    // SMBIOS slot data, "%x"; kSlotUnknown (routines.h)
  UINT32 SlotLength;  // when the slot is not described
  UINT32 DataBusWidth;
  const CHAR8* FirmwareVersion;  // cut to kAdapterPackageLength; NULL: no Package
};

// What the system setup's inventory shows (SMBIOS types 1 and 0).
struct SystemSetupInventory {
  const CHAR8* ProductName;   // MarketingName
  const CHAR8* SerialNumber;  // WWN
  const CHAR8* BiosVersion;   // Firmware Package, whole
};

// zynComponent > Inventory (MarketingName, WWN, Identifier > PCIID >
// VendorID DeviceID SubvendorID SubdeviceID, PCILocation > PCIBus PCIDevice
// PCIFunction SlotType SlotLen DataBusWidth; Firmware Package) and
// Configuration holding Tree. Tree as in AppendConfiguration: the document's
// on success, the caller's on failure. *Root receives the document; Fault
// (optional) the piece that could not be made.
// EFI_INVALID_PARAMETER: Xml, Info or Root is NULL. EFI_OUT_OF_RESOURCES.
EFI_STATUS NewAdapterDocument(NORV_XML_PROTOCOL* Xml, const AdapterInventory* Info, XML_NODE* Tree,
                              XML_NODE** Root, zyndoc::BuildFault* Fault = nullptr);

// zynComponent > Inventory (MarketingName, WWN, Identifier > ComponentID
// "159", Firmware Package) and Configuration holding Tree. Statuses and
// ownership as NewAdapterDocument.
EFI_STATUS NewSystemSetupDocument(NORV_XML_PROTOCOL* Xml, const SystemSetupInventory* Info,
                                  XML_NODE* Tree, XML_NODE** Root,
                                  zyndoc::BuildFault* Fault = nullptr);

// zynComponent > Configuration holding Tree; no Inventory. Statuses and
// ownership as NewAdapterDocument.
EFI_STATUS NewPossibleValuesDocument(NORV_XML_PROTOCOL* Xml, XML_NODE* Tree, XML_NODE** Root,
                                     zyndoc::BuildFault* Fault = nullptr);

// ---------------------------------------------------------------------------
// Status documents

// Appends one StatusChange to *Status, creating the Status root first when
// *Status is NULL: Name (text Name), PreviousSettings (a copy of Previous
// with its subtree, without its following siblings), NewSettings (the same
// of Current), StatusCode (Code, "%x"), StatusDescription (Description).
// On failure the entry is not added and a Status root this call created is
// freed again (*Status is then NULL as it was); earlier entries stay.
// EFI_INVALID_PARAMETER: Xml, Status, Previous, Current or Description is
// NULL. EFI_OUT_OF_RESOURCES.
EFI_STATUS AppendStatusChange(NORV_XML_PROTOCOL* Xml, XML_NODE** Status, const CHAR8* Name,
                              const XML_NODE* Previous, const XML_NODE* Current, UINT32 Code,
                              const CHAR8* Description = kConfigurationChangeDetected);

// The first child's text of a ConfigItem (its setting name), or NULL.
const CHAR8* SettingName(const XML_NODE* Item);

// A status text: Status serialised, then copied from its first "<Status>"
// to its end (so without the declaration) into Block. Block is written only
// on success. EFI_NOT_FOUND: the text holds no "<Status>" (a Status root
// without entries is written "<Status/>"). Other statuses as DocumentToBlock.
EFI_STATUS StatusToBlock(NORV_XML_PROTOCOL* Xml, XML_NODE* Status, ZYN_DATA_BLOCK* Block);

}  // namespace formbridge
