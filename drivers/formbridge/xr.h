// formbridge's direct-HII mode (XR mode): without the converter and the XML
// service, the members read an adapter's HII package list and its HII Config
// Access themselves, build their document from pieces and read a stored
// document with a parse-only parser of their own.
//
// consumes the HII database and string protocols, the adapter's HII Config
// Access and Firmware Management protocols, NORV_DEBUG_PROTOCOL (traces).
//
// Every walk over HII data stays inside the package (and package list) it
// reads: lengths that are zero, shorter than their header or run past their
// container end the walk; string blocks are stepped over by their own sizes
// and a block of an unknown type ends the walk; every text copied out of a
// package is cut at its container and terminated.
#pragma once

#include "drivers/formbridge/formbridge.h"
#include "support/pool.h"
#include "uefi/hii_packages.h"

namespace formbridge {

// ---------------------------------------------------------------------------
// Records

inline constexpr UINTN kMarketingNameChars = 255;
inline constexpr UINTN kMacChars = 49;
inline constexpr UINTN kFirmwareVersionChars = 19;

// The adapter inventory one GetInstance gathers. Texts are terminated and
// hold at most their capacity; a longer value is cut.
struct nic_inv_attributes {
  CHAR16 MarketingName[kMarketingNameChars + 1];
  CHAR16 MAC[kMacChars + 1];
  UINT64 PCIBus;
  UINT64 PCIDevice;
  UINT64 PCIFunction;
  CHAR16 FirmwareVersion[kFirmwareVersionChars + 1];
};

// The adapter configuration: the Wake on LAN setting (a byte value).
struct cfg_attributes {
  UINT32 WakeOnLAN;
};

// What ParseXMLBlob takes out of a stored document (MAC only in Inventory).
struct cache {
  cfg_attributes* CfgAttributes;
  nic_inv_attributes* InvAttributes;
};
VOID FreeCache(cache* Cache);

// Copies Source (at most SourceChars characters, stopping at a NUL) into
// Destination[0, Capacity] and terminates it there. A cut that would split
// a surrogate pair leaves out its first half too.
VOID CopyCapped(CHAR16* Destination, UINTN Capacity, const CHAR16* Source, UINTN SourceChars);

// ---------------------------------------------------------------------------
// Package access

inline constexpr UINTN kPackageListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
inline constexpr UINTN kLanguageTagOffset = offsetof(EFI_HII_STRING_PACKAGE_HDR, Language);
inline constexpr UINT8 kPackageTypeForms = EFI_HII_PACKAGE_FORMS;
inline constexpr UINT8 kPackageTypeStrings = EFI_HII_PACKAGE_STRINGS;

// An exported package list: its first list's bytes, bounded by the smaller of
// the export's size and the list's own length.
struct PackageList {
  const UINT8* Bytes;
  UINTN Length;
};
// A package inside a list: its bytes and its length (header included).
struct Package {
  const UINT8* Bytes;
  UINTN Length;
};

// The list an export of Size bytes holds (Length 0 when it is shorter than
// a list header).
PackageList PackageListOf(const VOID* Export, UINTN Size);

// Visits the packages of List in order; Visit returns FALSE to stop. A
// package whose length is shorter than its header or runs past the list
// ends the walk.
template <typename F>
VOID ForEachPackage(const PackageList& List, F&& Visit);

UINT8 PackageType(const Package& P);
// The first forms package, or {NULL, 0}.
Package FindFormPackage(const PackageList& List);

// The expression opcodes: 0x12-0x17, 0x2A-0x59, 0x5E.
BOOLEAN IsIfrExpressionOpcode(UINT8 Opcode);

// One opcode of a form package: its bytes and its length (header included).
struct IfrOpcode {
  const UINT8* Bytes;
  UINTN Length;
  UINT8 Op() const { return Bytes[0]; }
  // The UINT16 at Offset, or 0 when the opcode is shorter.
  UINT16 U16(UINTN Offset) const;
};
// Visits every opcode of Form in order (from after its package header); an
// opcode whose length is below its 2-byte header or runs past the package
// ends the walk. Visit returns FALSE to stop.
template <typename F>
VOID ForEachOpcode(const Package& Form, F&& Visit);

// The string package of List whose language tag matches Language ("en-US"
// matches en-US, en-US;fr-FR, en and the empty tag), or {NULL, 0} in *Found.
// A string package whose header size is smaller than its header or larger
// than the package is passed over. EFI_OUT_OF_RESOURCES: no memory for the
// tag's copy.
EFI_STATUS FindStringPackage(const PackageList& List, const CHAR8* Language, Package* Found);
// The language tag of a string package as a new terminated pool text in Tag
// (read within the package's header size). EFI_NOT_FOUND: a package too
// short for its header, or a header size smaller than the header or larger
// than the package; EFI_OUT_OF_RESOURCES.
EFI_STATUS CopyLanguageTag(const Package& Strings, PoolPtr<CHAR8>& Tag);
// The language match of the package's tag Tag and the requested Language.
BOOLEAN LanguageMatches(const CHAR8* Tag, const CHAR8* Language);

// What one string block gave: a UCS-2 text (Text, Chars characters, not
// terminated and possibly unaligned inside the package) or nothing.
struct StringBlock {
  UINT8 Type;
  const UINT8* Text;  // NULL for blocks without a UCS-2 text
  UINTN Chars;
};
// Walks the string blocks of a string package from its StringInfoOffset to
// its end block. Every block is stepped over by its own size: UCS-2 and SCSU
// texts to their NUL, counted text blocks text by text, fixed blocks by their
// size, extended blocks by their Length. A block of an unknown type, a block
// that runs past the package or an extended block shorter than its header
// ends the walk. Visit is called once per UCS-2 text (blocks of several
// texts: once each) and once for every other block with Text NULL.
template <typename F>
VOID ForEachStringBlock(const Package& Strings, F&& Visit);

// Bytes of a device path up to and including its end node, read within
// Limit bytes; 0 when a node is shorter than its header or the path leaves
// Limit before its end node.
UINTN DevicePathSizeWithin(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN Limit);

// The HII handle whose package list was registered for the handle carrying
// exactly DevicePath, or NULL.
EFI_HII_HANDLE XR_DevicePathToHiiHandle(EFI_HII_DATABASE_PROTOCOL* HiiDatabase,
                                        EFI_DEVICE_PATH_PROTOCOL* DevicePath);
// The same lookup with its status: EFI_OUT_OF_RESOURCES when it ran out of
// memory, EFI_NOT_FOUND when there is no such handle (FindHiiHandleOfPath).
EFI_STATUS XrHiiHandleOfPath(EFI_HII_DATABASE_PROTOCOL* HiiDatabase,
                             EFI_DEVICE_PATH_PROTOCOL* DevicePath, EFI_HII_HANDLE* Found);
// The HII handle whose package list's driver handle is Driver. Errors: the
// listing's or a query's status (traced in Module), EFI_NOT_FOUND.
EFI_STATUS HiiHandleOfDriver(EFI_HII_DATABASE_PROTOCOL* HiiDatabase, EFI_HANDLE Driver,
                             const CHAR8* Module, UINT32 TooSmallLevel, UINT32 SuccessLevel,
                             EFI_HII_HANDLE* Found);
// The trace of the size an export needs, as most readers write it.
inline constexpr CHAR16 kBufferSizeTrace[] = u"Buffer size: %d\n";
// The package list of Handle as a new pool buffer (*Size its bytes). When
// the first call reports the buffer too small, traces TooSmall (a format
// taking the size needed) at TooSmallLevel. Errors: ExportPackageLists's,
// EFI_OUT_OF_RESOURCES.
EFI_STATUS ExportPackageList(EFI_HII_DATABASE_PROTOCOL* HiiDatabase, EFI_HII_HANDLE Handle,
                             const CHAR8* Module, UINT32 TooSmallLevel, const CHAR16* TooSmall,
                             VOID** Export, UINTN* Size);

// ---------------------------------------------------------------------------
// Inventory readers

// Vendor 0x14E4: the text statements and form set title of the adapter's
// first form package (through the string service) and the firmware version
// of its Firmware Management protocol.
EFI_STATUS GetInvValuesForBRCM(nic_inv_attributes* Inv, EFI_HANDLE Handle);
// Vendor 0x8086: every UCS-2 text of the string package.
VOID DisplayStringPackage(const Package& Strings, nic_inv_attributes* Inv);
// Chars characters of String (need not be terminated).
VOID ParseForIntelNICInventory(const CHAR16* String, UINTN Chars, nic_inv_attributes* Inv);

// Decimal reading of Text[Offset, Chars): leading blanks skipped, digits up
// to the first other character; 0 when none (or Offset is past the end);
// all ones beyond 64 bits.
UINT64 DecimalAt(const CHAR16* Text, UINTN Chars, UINTN Offset);

// ---------------------------------------------------------------------------
// Wake on LAN

// The variable store the Wake on LAN question names, and the question.
struct VARSTORE_RECORD {
  UINT8 Type;  // 0: a buffer store (its name goes into the header)
  UINT16 VarStoreId;
  EFI_GUID Guid;
  CHAR16 Name[128];  // terminated; a longer name is refused
  UINT16 Size;
  CHAR16* ConfigHdr;  // pool text from InitializeConfigHdr
};
struct WakeOnLanQuestion {
  UINT16 QuestionId;
  UINT16 VarStoreId;
  UINT16 VarOffset;
  UINT8 Width;  // 1, 2, 4 or 8
};

// The last one-of question of Form and the variable store it names.
// EFI_NOT_FOUND: no one-of question, or no store of that id that a request
// can address (a buffer or EFI variable store).
EFI_STATUS FindWakeOnLanStore(const Package& Form, WakeOnLanQuestion* Question,
                              VARSTORE_RECORD* Store);

// ConfigHdr: "GUID=...&NAME=...&PATH=..." (lower-case hex). *StrBufferLen
// (bytes) always gets the size needed; EFI_BUFFER_TOO_SMALL when it was
// smaller (nothing written).
EFI_STATUS ConstructConfigHdr(CHAR16* ConfigHdr, UINTN* StrBufferLen, const EFI_GUID* Guid,
                              const CHAR16* Name, EFI_HANDLE DriverHandle);
EFI_STATUS InitializeConfigHdr(EFI_HANDLE DriverHandle, VARSTORE_RECORD* Store);
// Header + "&OFFSET=" + offset + "&WIDTH=" + width [+ "&VALUE=" + value in
// 2 x width digits], allocated at its exact size. NULL when out of memory.
CHAR16* BuildConfigRequest(const CHAR16* ConfigHdr, const WakeOnLanQuestion& Question,
                           const UINT64* Value);
// The low 8 bits of the hexadecimal number after the first "&VALUE=" of
// Response. EFI_NOT_FOUND: no "&VALUE=".
EFI_STATUS ReadConfigValue(const CHAR16* Response, UINT32* Value);

EFI_STATUS GetWAKEONLANValuesForINTEL(UINT32* WakeOnLAN, EFI_HANDLE Handle);
// EFI_INVALID_PARAMETER also when WakeOnLAN does not fit the question's width.
EFI_STATUS SetConfigForINTEL(UINT32 WakeOnLAN, EFI_HANDLE Handle,
                             EFI_DEVICE_PATH_PROTOCOL* DevicePath);

// ---------------------------------------------------------------------------
// The XR document

// The document of an adapter of VendorId (0x14E4 or 0x8086) as a new UTF-8
// pool text, sized to fit; values escaped. NULL when out of memory.
// WakeOnLAN is read for 0x8086 only.
CHAR8* BuildXrDocument(const nic_bios_convert* Record, const nic_inv_attributes* Inv,
                       const cfg_attributes* Cfg);

// ---------------------------------------------------------------------------
// The document parser

// A tree of the stored document (entities decoded), or NULL (no declaration,
// no element, out of memory). Free it with FreeXrTree.
XML_NODE* parseDoc(const CHAR8* Text);
VOID FreeXrTree(XML_NODE* Root);
EFI_STATUS parseString(const XML_NODE* Node, const CHAR8* Name, CHAR16** Text);
EFI_STATUS parseInt(const XML_NODE* Node, const CHAR8* Name, UINT32* Value);
// Reads the first Size bytes of Text (up to a NUL) as an XR document. On
// EFI_SUCCESS *Cache is a new cache, or NULL when the document carries no
// Wake on LAN value.
EFI_STATUS ParseXMLBlob(const CHAR8* Text, UINTN Size, cache** Cache);

}  // namespace formbridge

#include "drivers/formbridge/xr_walks.h"
