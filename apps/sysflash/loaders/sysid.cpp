// GetSystemId: the SMBIOS type 208 structure's system id.
#include "apps/sysflash/loaders/sysid.h"

#include "support/efi_lib.h"
#include "support/memory.h"
#include "support/pool.h"

namespace {

// Offsets in the 2.x entry point.
constexpr UINTN kEntryLength = 0x05;
constexpr UINTN kTableLength = 0x16;
constexpr UINTN kTableAddress = 0x18;
constexpr UINTN kStructureCount = 0x1C;
constexpr UINTN kEntryMinimum = 0x1E;  // through the structure count
// A structure's header: type, formatted length, handle.
constexpr UINTN kHeaderLength = 4;
// The system id's offset in the type 208 structure.
constexpr UINTN kSystemIdOffset = 8;

UINT16 Word(const UINT8* Bytes) {
  return UINT16(Bytes[0] | (UINT16(Bytes[1]) << 8));
}
UINT32 Dword(const UINT8* Bytes) {
  return UINT32(Word(Bytes)) | (UINT32(Word(Bytes + 2)) << 16);
}

}  // namespace

EFI_STATUS InitSmbiosTable(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE* SystemTable,
                           SmbiosReader* Reader) {
  Reader->SystemTable = SystemTable;
  Reader->EntryPoint =
      static_cast<const UINT8*>(FindConfigurationTable(SystemTable, gEfiSmbiosTableGuid));
  return Reader->EntryPoint != nullptr ? EFI_SUCCESS : kSmbiosNoTable;
}

EFI_STATUS CopySmbiosEntryPoint(const SmbiosReader* Reader, UINT8** Copy) {
  *Copy = nullptr;
  const UINT8* Entry = Reader->EntryPoint;
  if (Entry == nullptr) return kSmbiosNoTable;
  // The anchor is checked before the length byte is trusted.
  if (Entry[0] != '_' || Entry[1] != 'S' || Entry[2] != 'M' || Entry[3] != '_') {
    return kSmbiosNoStructure;
  }
  UINTN Length = Entry[kEntryLength];
  if (Length < kEntryMinimum) return kSmbiosNoStructure;
  *Copy = static_cast<UINT8*>(AllocateCopyPool(Length, Entry));
  return *Copy != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

UINTN GetSmbiosStructureLength(const UINT8* Structure, UINTN Available) {
  if (Available < kHeaderLength) return 0;
  UINTN Formatted = Structure[1];
  if (Formatted < kHeaderLength || Formatted > Available) return 0;
  // The string set ends with two NULs (a structure without strings has just
  // the two); the first two NULs in a row after the formatted area end it.
  for (UINTN I = Formatted; I + 1 < Available; ++I) {
    if (Structure[I] == 0 && Structure[I + 1] == 0) return I + 2;
  }
  return 0;
}

EFI_STATUS FindSmbiosStructure(const SmbiosReader* Reader, UINT8 Type, UINT16 Handle,
                               UINT8** Structure, UINTN* Length, UINT16* Position) {
  *Structure = nullptr;
  *Length = 0;
  UINT8* EntryCopy = nullptr;
  EFI_STATUS Status = CopySmbiosEntryPoint(Reader, &EntryCopy);
  if (EFI_ERROR(Status)) return Status;
  UINTN TableLength = Word(EntryCopy + kTableLength);
  UINTN TableAddress = Dword(EntryCopy + kTableAddress);
  UINTN Count = Word(EntryCopy + kStructureCount);
  FreePool(EntryCopy);

  const auto* Table = reinterpret_cast<const UINT8*>(TableAddress);
  UINTN Offset = 0;
  if (*Position != kSmbiosFromStart && Handle == kSmbiosAnyHandle) Offset = *Position;
  *Position = kSmbiosFromStart;
  if (Table == nullptr) return kSmbiosNoStructure;

  for (UINTN Passed = 0; Passed < Count && Offset < TableLength; ++Passed) {
    const UINT8* Here = Table + Offset;
    UINTN Full = GetSmbiosStructureLength(Here, TableLength - Offset);
    if (Full == 0) break;  // cut off or unterminated: the table ends here
    if (Here[0] == Type && (Handle == kSmbiosAnyHandle || Word(Here + 2) == Handle)) {
      *Structure = static_cast<UINT8*>(AllocateCopyPool(Full, Here));
      if (*Structure == nullptr) return EFI_BUFFER_TOO_SMALL;
      *Length = Full;
      *Position = UINT16(Offset + Full);
      return EFI_SUCCESS;
    }
    Offset += Full;
  }
  return kSmbiosNoStructure;
}

EFI_STATUS GetSystemId(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable, UINT16* Id) {
  if (SystemTable == nullptr || Id == nullptr) return EFI_INVALID_PARAMETER;
  SmbiosReader Reader;
  EFI_STATUS Status = InitSmbiosTable(ImageHandle, SystemTable, &Reader);
  if (EFI_ERROR(Status)) return Status;
  UINT8* Structure = nullptr;
  UINTN Length = 0;
  UINT16 Position = kSmbiosFromStart;
  Status = FindSmbiosStructure(&Reader, kSmbiosSystemIdType, kSmbiosAnyHandle, &Structure, &Length,
                               &Position);
  if (EFI_ERROR(Status)) return Status;
  // The formatted area must reach the id's two bytes.
  if (Structure[1] < kSystemIdOffset + 2) {
    FreePool(Structure);
    return kSmbiosNoStructure;
  }
  *Id = Word(Structure + kSystemIdOffset);
  FreePool(Structure);
  return EFI_SUCCESS;
}
