// formprobe: the HII converter test tool (docs/servicetools.md). Its
// routines, shared by the tool's main flow and its tests.
#pragma once

#include "drivers/formbridge/attrnames/attrnames.h"
#include "hii_converter.h"
#include "norv_xml.h"
#include "uefi/uefi.h"

namespace formprobe {

// The XML service the routines create, print and free nodes with; the main
// flow sets it after locating the service (tests set it themselves).
extern constinit NORV_XML_PROTOCOL* gXml;

// The identifier as a hexadecimal number: leading blanks, then leading '0'
// characters, then one 'x' or 'X' are skipped; hexadecimal digits of either
// case are read up to the first other character. A value beyond 64 bits
// gives 0xFFFFFFFFFFFFFFFF; NULL gives 0.
UINT64 ParseHexIdentifier(const CHAR16* Text);
// TRUE when ParseHexIdentifier reads the whole of Text and at least one
// character of it (so "C7", "0xC7" and "00" qualify; "BIOS.Setup.1", "-s"
// and "" do not).
BOOLEAN IsWholeHexIdentifier(const CHAR16* Text);

// A new node named Name with no attribute, child or sibling.
EFI_STATUS NewProbeNode(const CHAR8* Name, XML_NODE** Node);
// The first node of Tree (depth first: node, children, following siblings)
// whose contents equal Text exactly; *Found is left untouched when none.
EFI_STATUS FindNodeByContents(XML_NODE* Tree, const CHAR8* Text, XML_NODE** Found);

// Sets the value of the setting Name of the form titled Title in the
// current-values Tree to a copy of Value, printing the change. EFI_SUCCESS
// also when the tree has no such setting with a value (nothing changes: a
// device offers only some of a set's settings); EFI_OUT_OF_RESOURCES when
// the copy cannot be made.
EFI_STATUS UpdateNode(const CHAR8* Title, const CHAR8* Name, const CHAR8* Value, XML_NODE* Tree);

// The attribute-name lookups of the form titled Title. LookupPromptMap: the
// attribute name of the first pair whose prompt equals Text, else Text.
using PromptPair = formbridge::XR_NAME_PAIR;
const CHAR8* LookupPromptMap(const CHAR8* Text, const PromptPair* Pairs);
const CHAR8* MapPromptByTitle(const CHAR8* Text, const CHAR8* Title);
EFI_STATUS MapConfigName(const CHAR8* Text, const CHAR8* Title, const CHAR8** Answer);
// Renames the Name nodes of Tree to their attribute names, form by form.
// The run-wide rename state (forms seen, the current form title) lasts
// until ResetRenameState, which frees the title copy.
EFI_STATUS RenameConfigNames(XML_NODE* Tree);
VOID ResetRenameState();

// The component documents: DataXML > zynComponent > [Inventory >
// MarketingName, WWN, Identifier > PCIBus PCIDevice PCIFunction]
// Configuration > Tree (renamed). On success Tree belongs to *Document;
// on failure it stays the caller's.
EFI_STATUS BuildZynCurrentDocument(XML_NODE* Tree, XML_NODE** Document);
EFI_STATUS BuildZynPossibleDocument(XML_NODE* Tree, XML_NODE** Document);

// One row of a test value set; a set ends with a row whose Title is NULL.
struct TestValue {
  const CHAR8* Title;
  const CHAR8* Name;
  const CHAR8* Value;
};
enum class DeviceKind { None, SystemSetup, Adapter };
// The enable or disable set of Kind; NULL for DeviceKind::None.
const TestValue* TestValueSet(DeviceKind Kind, BOOLEAN Enable);

// The tool: formprobe [Identifier] [options].
EFI_STATUS formprobeMain(UINTN Argc, CHAR16** Argv);

}  // namespace formprobe
