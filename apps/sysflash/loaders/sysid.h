// The system's 16-bit id, read from the platform vendor's SMBIOS structure
// of type 208 (the little-endian word at offset 8 of the first such
// structure), for the update tools' dependency fallback.
//
// The reader walks the SMBIOS 2.x structure table of the entry point that
// the configuration table lists under the SMBIOS GUID (a system that
// publishes only the 3.x entry point has none for it). It trusts nothing in
// the table: the walk stays within the table's length and structure count,
// a structure whose header or string set does not fit, or that lacks its
// double-NUL end, ends the walk, and a structure too short to hold a field
// is not read. Nothing is cached: each call copies the entry point and the
// structure again. It prints nothing.
#pragma once

#include "uefi/uefi.h"

// Statuses of the reader (the tools' own numbering).
inline constexpr EFI_STATUS kSmbiosNoStructure = 0xC000000000030002;  // or a bad entry point
inline constexpr EFI_STATUS kSmbiosNoTable = 0xC000000000030004;

inline constexpr UINT8 kSmbiosSystemIdType = 208;
inline constexpr UINT16 kSmbiosAnyHandle = 0xFFFF;
inline constexpr UINT16 kSmbiosFromStart = 0xFFFF;  // a walk position: the first structure

// EFI_SUCCESS and *Id; EFI_INVALID_PARAMETER for a NULL SystemTable or Id;
// kSmbiosNoTable: no SMBIOS entry point in the configuration table;
// kSmbiosNoStructure: a bad entry point, no type 208 structure in the walk,
// or one too short to hold the id; EFI_BUFFER_TOO_SMALL: the structure
// could not be copied (pool exhausted).
EFI_STATUS GetSystemId(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable, UINT16* Id);

// ---- The reader's steps (used by GetSystemId; declared for tests) ----------

struct SmbiosReader {
  EFI_SYSTEM_TABLE* SystemTable;
  const UINT8* EntryPoint;  // as the configuration table lists it
};

// Finds the SMBIOS entry point in SystemTable's configuration table.
// kSmbiosNoTable when it is not there.
EFI_STATUS InitSmbiosTable(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable,
                           SmbiosReader* Reader);
// A pool copy of the entry point, as long as its own length byte says;
// kSmbiosNoStructure when the anchor is not "_SM_" or the entry point is
// too short for the table fields; EFI_OUT_OF_RESOURCES.
EFI_STATUS CopySmbiosEntryPoint(const SmbiosReader* Reader, UINT8** Copy);
// The length of the structure at Structure, formatted area, string set and
// its double NUL included, within the Available bytes left in the table; 0
// when its header, formatted area or string set does not fit or its
// formatted length is below the 4-byte header.
UINTN GetSmbiosStructureLength(const UINT8* Structure, UINTN Available);
// Walks the table for a structure of Type and Handle (kSmbiosAnyHandle: any)
// from *Position (kSmbiosFromStart: the first structure; another offset
// counts only with kSmbiosAnyHandle). On success *Structure is a pool copy
// of the whole structure (the caller frees it), *Length its length and
// *Position the offset after it. kSmbiosNoStructure (and *Position
// kSmbiosFromStart) when none matched; EFI_BUFFER_TOO_SMALL when the copy
// could not be allocated; the errors of CopySmbiosEntryPoint.
EFI_STATUS FindSmbiosStructure(const SmbiosReader* Reader, UINT8 Type, UINT16 Handle,
                               UINT8** Structure, UINTN* Length, UINT16* Position);
