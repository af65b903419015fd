// The SMBIOS reader of formbridge: an adapter's slot data (system slots,
// type 9, and onboard devices, type 41) for the controller record, and the
// structure lookups the system-setup inventory reads types 0 and 1 with.
//
// Two sets of state are kept: the slot set (loaded once, forgotten by
// ResetSlotSmbiosTable after each Start) and the inventory set (looked up
// again by every InitInventorySmbiosTable).
//
// Nothing in the table is trusted: every byte read lies inside the
// structure table's length, a string scan that runs to the table's end ends
// the walk there, a field is read only when the structure's formatted
// length covers it, and walks step by position, so a table with more than
// 255 structures, or with repeated handles, is walked once to its end.
#include "drivers/formbridge/routines.h"
#include "support/efi_lib.h"
#include "support/pool.h"
#include "support/scoped.h"
#include "support/string.h"

namespace formbridge {

namespace {

// Entry point (2.x) fields.
constexpr UINTN kEpLength = 0x05;
constexpr UINTN kEpTableLength = 0x16;
constexpr UINTN kEpTableAddress = 0x18;
constexpr UINTN kEpStructureCount = 0x1C;
constexpr UINTN kEpMinLength = 0x1E;

constexpr UINTN kHeaderLength = 4;

// Type 9, System Slots.
constexpr UINT8 kTypeSystemSlots = 9;
constexpr UINTN kSlotType = 0x05;
constexpr UINTN kSlotDataBusWidth = 0x06;
constexpr UINTN kSlotLength = 0x08;
constexpr UINTN kSlotId = 0x09;
constexpr UINTN kSlotBus = 0x0F;
constexpr UINTN kSlotDevFn = 0x10;

// Type 41, Onboard Devices Extended Information.
constexpr UINT8 kTypeOnboardDevice = 41;
constexpr UINTN kOnboardReference = 0x04;
constexpr UINTN kOnboardBus = 0x09;
constexpr UINTN kOnboardDevFn = 0x0A;

struct SmbiosSet {
  const UINT8* EntryPoint;
  UINT8* Table;
  UINTN TableLength;
  UINT16 StructureCount;
  bool Loaded;
};

constinit SmbiosSet gSlotSet = {};
constinit SmbiosSet gInventorySet = {};

UINT16 ReadWord(const UINT8* P) {
  return static_cast<UINT16>(P[0] | (P[1] << 8));
}
UINT32 ReadDword(const UINT8* P) {
  return static_cast<UINT32>(P[0]) | (static_cast<UINT32>(P[1]) << 8) |
         (static_cast<UINT32>(P[2]) << 16) | (static_cast<UINT32>(P[3]) << 24);
}

// Finds the 2.x entry point in the configuration table.
EFI_STATUS FindEntryPoint(SmbiosSet* Set) {
  *Set = {};
  const auto* Ep = static_cast<const UINT8*>(FindConfigurationTable(gST, gEfiSmbiosTableGuid));
  if (Ep == nullptr) return EFI_NOT_FOUND;
  if (CompareMem(Ep, "_SM_", 4) != 0 || Ep[kEpLength] < kEpMinLength) return EFI_NOT_FOUND;
  Set->EntryPoint = Ep;
  Set->TableLength = ReadWord(Ep + kEpTableLength);
  Set->Table = reinterpret_cast<UINT8*>(static_cast<UINTN>(ReadDword(Ep + kEpTableAddress)));
  Set->StructureCount = ReadWord(Ep + kEpStructureCount);
  if (Set->Table == nullptr) Set->TableLength = 0;
  return EFI_SUCCESS;
}

const UINT8* TableEnd(const SmbiosSet& Set) {
  return Set.Table + Set.TableLength;
}

// String N of the structure at *Position, inside Set's table. NULL for N 0;
// when the string set ends before string N, *Position moves to the byte
// after its extra NUL (the next structure) and the answer is NULL. A scan
// that reaches the table's end moves *Position to the end and gives NULL.
CHAR8* StringOf(const SmbiosSet& Set, UINT8** Position, UINT16 N) {
  if (Position == nullptr || *Position == nullptr || N == 0) return nullptr;
  const UINT8* End = TableEnd(Set);
  UINT8* S = *Position;
  if (S < Set.Table || S + kHeaderLength > End) {
    *Position = const_cast<UINT8*>(End);
    return nullptr;
  }
  UINTN Formatted = S[1] < kHeaderLength ? kHeaderLength : S[1];
  if (Formatted > static_cast<UINTN>(End - S)) {
    *Position = const_cast<UINT8*>(End);
    return nullptr;
  }
  UINT8* P = S + Formatted;
  for (UINT16 I = 1;; ++I) {
    // P is the start of string I; it must end inside the table.
    UINT8* Q = P;
    while (Q < End && *Q != 0) ++Q;
    if (Q >= End) {
      *Position = const_cast<UINT8*>(End);
      return nullptr;
    }
    if (I == N) return reinterpret_cast<CHAR8*>(P);
    P = Q + 1;
    if (P >= End) {
      *Position = const_cast<UINT8*>(End);
      return nullptr;
    }
    if (*P == 0) {
      *Position = P + 1;
      return nullptr;
    }
  }
}

// The structure after S (or the table's end) and S's whole length.
UINT8* NextStructure(const SmbiosSet& Set, UINT8* S) {
  UINT8* Next = S;
  StringOf(Set, &Next, 0xFFFF);
  return Next;
}

// Whether a structure header starts at S.
bool HeaderFits(const SmbiosSet& Set, const UINT8* S) {
  return S >= Set.Table && S + kHeaderLength <= TableEnd(Set);
}

// How many bytes of S's formatted area may be read: its Length byte, cut to
// the structure's extent in the table.
UINTN Covered(const UINT8* S, const UINT8* Next) {
  UINTN Extent = static_cast<UINTN>(Next - S);
  return S[1] < Extent ? S[1] : Extent;
}

// Finds the structure named *Handle (0xFFFF: the first) in Set's table.
EFI_STATUS FindByHandle(const SmbiosSet& Set, UINT16* Handle, UINT8** Structure, UINT16* Length) {
  UINT8* S = Set.Table;
  while (S != nullptr && HeaderFits(Set, S)) {
    UINT8* Next = NextStructure(Set, S);
    if (*Handle == kSmbiosFirstHandle || ReadWord(S + 2) == *Handle) {
      *Structure = S;
      UINTN Whole = static_cast<UINTN>(Next - S);
      *Length = Whole > 0xFFFF ? 0xFFFF : static_cast<UINT16>(Whole);
      *Handle = HeaderFits(Set, Next) ? ReadWord(Next + 2) : kSmbiosFirstHandle;
      return EFI_SUCCESS;
    }
    S = Next;
  }
  *Handle = kSmbiosFirstHandle;
  return EFI_NOT_FOUND;
}

// Walks the slot set's structures in table order, at most its structure
// count, and calls Visit(S, Covered) on each until Visit answers true.
template <typename Visitor>
void WalkSlotSet(Visitor Visit) {
  UINT8* S = gSlotSet.Table;
  for (UINTN Seen = 0; Seen < gSlotSet.StructureCount && S != nullptr && HeaderFits(gSlotSet, S);
       ++Seen) {
    UINT8* Next = NextStructure(gSlotSet, S);
    if (Visit(S, Covered(S, Next))) return;
    S = Next;
  }
}

}  // namespace

EFI_STATUS InitSlotSmbiosTable() {
  if (gSlotSet.Loaded) return EFI_SUCCESS;
  EFI_STATUS Status = FindEntryPoint(&gSlotSet);
  if (EFI_ERROR(Status)) return Status;
  gSlotSet.Loaded = true;
  return EFI_SUCCESS;
}

VOID ResetSlotSmbiosTable() {
  gSlotSet = {};
}

EFI_STATUS InitInventorySmbiosTable() {
  return FindEntryPoint(&gInventorySet);
}

VOID ResetInventorySmbiosTable() {
  gInventorySet = {};
}

CHAR8* GetSmbiosString(UINT8** position, UINT16 N) {
  return StringOf(gInventorySet, position, N);
}

EFI_STATUS GetSmbiosStructureByHandle(UINT16* handle, UINT8** structure, UINT16* length) {
  if (handle == nullptr || structure == nullptr || length == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FindByHandle(gInventorySet, handle, structure, length);
}

// Steps by position rather than by handle, so a table that repeats a
// handle cannot send the walk round in a circle.
EFI_STATUS GetSmbiosStructuresByType(UINT8 type, UINT8*** pointers, UINT16** lengths,
                                     UINT16* count) {
  if (count == nullptr) return EFI_INVALID_PARAMETER;
  if ((pointers == nullptr) != (lengths == nullptr)) return EFI_INVALID_PARAMETER;
  const SmbiosSet& Set = gInventorySet;
  UINTN Found = 0;
  for (UINT8* S = Set.Table; S != nullptr && HeaderFits(Set, S); S = NextStructure(Set, S)) {
    if (S[0] == type) ++Found;
  }
  // Structures take at least six bytes of a table of at most 64 KiB.
  *count = static_cast<UINT16>(Found);
  if (pointers == nullptr) return EFI_SUCCESS;

  PoolPtr<UINT8*> Pointers(AllocateZeroArray<UINT8*>(Found));
  if (!Pointers && Found != 0) return EFI_OUT_OF_RESOURCES;
  PoolPtr<UINT16> Lengths(AllocateZeroArray<UINT16>(Found));
  if (!Lengths && Found != 0) return EFI_OUT_OF_RESOURCES;
  UINTN I = 0;
  for (UINT8* S = Set.Table; I < Found && S != nullptr && HeaderFits(Set, S);) {
    UINT8* Next = NextStructure(Set, S);
    if (S[0] == type) {
      Pointers[I] = S;
      UINTN Whole = static_cast<UINTN>(Next - S);
      Lengths[I] = Whole > 0xFFFF ? 0xFFFF : static_cast<UINT16>(Whole);
      ++I;
    }
    S = Next;
  }
  *pointers = Pointers.Release();
  *lengths = Lengths.Release();
  return EFI_SUCCESS;
}

EFI_STATUS CopySmbiosStructureByHandle(UINT16* handle, UINT8* buffer, UINT16* length) {
  if (handle == nullptr || length == nullptr) return EFI_INVALID_PARAMETER;
  if (*handle == kSmbiosFirstHandle) {
    *handle =
        HeaderFits(gSlotSet, gSlotSet.Table) ? ReadWord(gSlotSet.Table + 2) : kSmbiosFirstHandle;
    return EFI_INVALID_PARAMETER;
  }
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  UINT16 Capacity = *length;
  UINT8* Structure = nullptr;
  UINT16 Whole = 0;
  EFI_STATUS Status = FindByHandle(gSlotSet, handle, &Structure, &Whole);
  if (EFI_ERROR(Status)) return Status;
  CopyMem(buffer, Structure, Whole < Capacity ? Whole : Capacity);
  *length = Whole;
  return EFI_SUCCESS;
}

EFI_STATUS GetSlotDataByBusDevFn(UINT8 bus, UINT8 device, UINT8 function, UINT16* slotId,
                                 UINT8* slotType, UINT8* slotLength, UINT8* dataBusWidth) {
  if (slotId == nullptr || slotType == nullptr || slotLength == nullptr ||
      dataBusWidth == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!gSlotSet.Loaded) return EFI_UNSUPPORTED;
  *slotId = 0xFFFF;
  if (gSlotSet.StructureCount == 0) return EFI_NOT_FOUND;
  UINT8 DevFn = static_cast<UINT8>(((device & 0x1F) << 3) | (function & 0x07));

  WalkSlotSet([&](const UINT8* S, UINTN Fields) {
    if (S[0] == kTypeOnboardDevice && Fields > kOnboardDevFn && S[kOnboardBus] == bus &&
        S[kOnboardDevFn] == DevFn) {
      *slotId = S[kOnboardReference];
      return true;
    }
    if (S[0] == kTypeSystemSlots && Fields > kSlotDevFn && S[kSlotBus] == bus &&
        S[kSlotDevFn] == DevFn) {
      *slotId = ReadWord(S + kSlotId);
      *slotType = S[kSlotType];
      *slotLength = S[kSlotLength];
      *dataBusWidth = S[kSlotDataBusWidth];
      return true;
    }
    return false;
  });
  return *slotId != 0xFFFF ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS GetSlotDataBySlotId(UINT16 slotId, UINT8* slotType, UINT8* slotLength,
                               UINT8* dataBusWidth) {
  if (slotType == nullptr || slotLength == nullptr || dataBusWidth == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!gSlotSet.Loaded) return EFI_UNSUPPORTED;
  if (gSlotSet.StructureCount == 0) return EFI_NOT_FOUND;
  bool Found = false;
  WalkSlotSet([&](const UINT8* S, UINTN Fields) {
    if (S[0] != kTypeSystemSlots || Fields < kSlotId + 2 || ReadWord(S + kSlotId) != slotId) {
      return false;
    }
    *slotType = S[kSlotType];
    *slotLength = S[kSlotLength];
    *dataBusWidth = S[kSlotDataBusWidth];
    Found = true;
    return true;
  });
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS GetSlotIdFromFqdd(EFI_HANDLE controller, UINT16* slotId) {
  if (controller == nullptr || slotId == nullptr) return EFI_INVALID_PARAMETER;
  EFI_DEVICE_PATH_PROTOCOL* Path = DevicePathOf(controller);
  if (Path == nullptr) return EFI_UNSUPPORTED;
  DEVICE_LOCATION_PROTOCOL* Location = nullptr;
  if (EFI_ERROR(LocateProtocol(&Location)) || Location == nullptr) return EFI_UNSUPPORTED;
  PoolPtr<CHAR16> Name;
  PoolPtr<CHAR16> Fqdd;
  EFI_STATUS Status = Location->GetLocation(Location, Path, Location->SupportedLanguages,
                                            Name.Receive(), Fqdd.Receive(), nullptr);
  if (EFI_ERROR(Status) || !Fqdd) return EFI_UNSUPPORTED;

  const CHAR16* Text = Fqdd.Get();
  if (StrStr(Text, u"NIC.Slot.") == nullptr && StrStr(Text, u"NIC.Mezzanine.") == nullptr &&
      StrStr(Text, u"FC.Slot.") == nullptr && StrStr(Text, u"FC.Mezzanine.") == nullptr) {
    return EFI_NOT_FOUND;
  }
  const CHAR16* LastDot = nullptr;
  for (const CHAR16* C = Text; *C != 0; ++C) {
    if (*C == u'.') LastDot = C;
  }
  // The slot words hold a '.', so LastDot is set.
  UINT32 Value = 0;
  UINTN Digits = 0;
  for (const CHAR16* C = LastDot + 1; *C >= u'0' && *C <= u'9'; ++C, ++Digits) {
    Value = Value * 10 + static_cast<UINT32>(*C - u'0');
    if (Value > 0xFFFF) return EFI_NOT_FOUND;
  }
  if (Digits == 0) return EFI_NOT_FOUND;
  *slotId = static_cast<UINT16>(Value);
  return EFI_SUCCESS;
}

}  // namespace formbridge
