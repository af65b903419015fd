// markupcore: the system's XML service, a UEFI boot-service driver.
//
// consumes nothing; produces NORV_XML_PROTOCOL (one instance system-wide, on
// the first controller the driver is started for).
//
// The driver's own records: the driver-binding and Component Name 2 tables
// on the image handle, and one TableRecord per NORV_XML_PROTOCOL table that
// Start allocated. Stop uninstalls a table but keeps its memory (a caller may
// still hold the pointer); Unload frees every record once none is installed.
#pragma once

#include "drivers/markupcore/parser/parser.h"
#include "norv_xml.h"
#include "support/pool.h"
#include "support/table_publisher.h"
#include "uefi/uefi.h"

namespace markupcore {

// ---------------------------------------------------------------------------
// Driver state

constexpr UINT32 kTableSignature = Signature32('m', 'x', 'm', 'l');
constexpr UINT32 kBindingVersion = 0x0A;

// One table Start allocated; the publisher links it.
struct TableRecord {
  PublishedTable Link;
  UINT32 Signature;
  NORV_XML_PROTOCOL Xml;
};

extern constinit TablePublisher gPublisher;
extern constinit EFI_DRIVER_BINDING_PROTOCOL gBinding;
extern constinit EFI_COMPONENT_NAME2_PROTOCOL gComponentName2;

// ---------------------------------------------------------------------------
// Driver model (driver.cpp, entry.cpp)

EFI_STATUS EFIAPI XmlBindingSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI XmlBindingStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI XmlBindingStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                 UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer);
EFI_STATUS EFIAPI markupcoreGetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language,
                                          CHAR16** DriverName);
EFI_STATUS EFIAPI markupcoreGetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This,
                                              EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                              const CHAR8* Language, CHAR16** ControllerName);
EFI_STATUS EFIAPI markupcoreUnload(EFI_HANDLE ImageHandle);

// Fills a record's table with Revision 1 and the nine members in table order
// and marks the record with the driver's signature, which the members check.
VOID FillRecord(TableRecord* Record);

// ---------------------------------------------------------------------------
// The nine members (protocol.cpp). Any NULL pointer argument, or a This that
// is not the Xml member of a TableRecord with the driver's signature:
// EFI_INVALID_PARAMETER with nothing changed.

EFI_STATUS EFIAPI XML_ParseDoc(NORV_XML_PROTOCOL* This, const VOID* Text, XML_NODE** Root);
EFI_STATUS EFIAPI XML_DumpNode(NORV_XML_PROTOCOL* This, XML_NODE* Node);
EFI_STATUS EFIAPI XML_NodeToXML(NORV_XML_PROTOCOL* This, XML_NODE* Node, CHAR8** Text);
EFI_STATUS EFIAPI XML_CreateXMLNode(NORV_XML_PROTOCOL* This, const CHAR8* Name, XML_NODE** Node);
EFI_STATUS EFIAPI XML_FreeNode(NORV_XML_PROTOCOL* This, XML_NODE* Node);
EFI_STATUS EFIAPI XML_FreeAttribute(NORV_XML_PROTOCOL* This, XML_ATTRIBUTE* Attribute);
EFI_STATUS EFIAPI XML_FindAttribute(NORV_XML_PROTOCOL* This, XML_NODE* Node, const CHAR8* Name,
                                    XML_ATTRIBUTE** Attribute);
EFI_STATUS EFIAPI XML_FindChildNode(NORV_XML_PROTOCOL* This, XML_NODE* Node, const CHAR8* Name,
                                    XML_NODE** Found);
EFI_STATUS EFIAPI XML_FindSiblingNode(NORV_XML_PROTOCOL* This, XML_NODE* Node, const CHAR8* Name,
                                      XML_NODE** Found);

// ---------------------------------------------------------------------------
// Serialiser (serialise.cpp) and dump (dump.cpp); the parser and the tree
// freeing are the parser library's (parser/parser.h)

// docToText: the declaration followed by Node's chain. EFI_SUCCESS with *Text
// a new pool text; EFI_OUT_OF_RESOURCES with *Text NULL.
EFI_STATUS docToText(const XML_NODE* Node, CHAR8** Text);

// Prints Node's chain in the dump format.
VOID DumpChain(const XML_NODE* Node);

}  // namespace markupcore

extern "C" EFI_STATUS EFIAPI markupcoreInitialize(EFI_HANDLE ImageHandle,
                                                  EFI_SYSTEM_TABLE* SystemTable);
