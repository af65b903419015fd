// formbridge's full-mode documents and the routines behind its members
// (full_documents.cpp: identity and GetInstance; full_verify.cpp:
// VerifyInstance; full_set.cpp: SetInstance). They reach the device through
// the HII converter (gDriver.Converter) and build documents with zyndoc
// through gXml; every text they return is new pool memory owned by the
// caller.
#pragma once

#include "drivers/formbridge/formbridge.h"
#include "drivers/formbridge/zyndoc/zyndoc.h"

namespace formbridge {

// The device's trees from the converter (HiiToNode); Possible or Current may
// be NULL: that tree is freed at once. EFI_UNSUPPORTED: no HiiToNode.
// Otherwise HiiToNode's error, traced under Module with ErrorFormat (which
// takes the status's low 32 bits).
EFI_STATUS TreesOf(const nic_bios_convert* Record, const CHAR8* Module, const CHAR16* ErrorFormat,
                   zyndoc::XmlTree* Possible, zyndoc::XmlTree* Current);

// The three documents of GetInstance, as new 8-bit texts with the
// declaration. EFI_INVALID_PARAMETER: Record or Text NULL, or no converter.
EFI_STATUS GetCurrentValuesForBIOS(const nic_bios_convert* Record, CHAR8** Text);
EFI_STATUS GetCurrentValuesForNIC(const nic_bios_convert* Record, CHAR8** Text);
EFI_STATUS GetPossibleValuesForHIIDevices(const nic_bios_convert* Record, CHAR8** Text);

// The adapter (system-setup) current-values document around Tree. Tree is
// taken on every path: it belongs to *Document on success, freed otherwise.
EFI_STATUS CreateInventoryXMLForNIC(XML_NODE* Tree, const CHAR16* Version,
                                    const nic_bios_convert* Record, XML_NODE** Document);
EFI_STATUS CreateInventoryXMLForBIOS(XML_NODE* Tree, const nic_bios_convert* Record,
                                     XML_NODE** Document);

// A new copy of the text of the last node (in ReadMAC's order) from Node on
// whose text holds "MAC:" or "Default MAC Address:", or NULL.
CHAR8* ReadMAC(XML_NODE* Node);
// A new copy of everything after the first ": " of Text. EFI_NOT_FOUND: no
// ": "; EFI_INVALID_PARAMETER: NULL argument.
EFI_STATUS DecodeMACAddress(const CHAR8* Text, CHAR8** Decoded);

// Maps the attribute names of a configuration back to HII prompts (and
// vendor names) in place, marking translated ones with MappingSource
// "Plugin".
EFI_STATUS SetConfigData(XML_NODE* Node, const nic_bios_convert* Record);

}  // namespace formbridge
