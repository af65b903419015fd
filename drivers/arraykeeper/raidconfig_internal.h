// Pieces shared by the reader and writer files of the raidconfig library.
#pragma once

#include "drivers/arraykeeper/raidconfig.h"
#include "support/memory.h"
#include "support/pool.h"

namespace raidconfig {

// Arrays the reader builds grow by doubling: an array of Count entries has
// room for the next power of two at or above Count, so an append needs a
// new block only when Count is 0 or a power of two. Appending n entries
// costs O(n), and each array stays one block of consecutive entries.
constexpr bool NeedsGrowth(UINTN Count) {
  return (Count & (Count - 1)) == 0;
}

// Makes room for entry Count (the array holds Count entries). The new room
// is zero-filled. FALSE when out of memory (the array is unchanged).
template <typename T>
bool MakeRoom(T** Array, UINTN Count) {
  if (!NeedsGrowth(Count) && *Array != nullptr) return true;
  const UINTN Capacity = Count == 0 ? 1 : Count * 2;
  T* Grown = AllocateZeroArray<T>(Capacity);
  if (Grown == nullptr) return false;
  if (*Array != nullptr) {
    CopyMem(Grown, *Array, Count * sizeof(T));
    FreePool(*Array);
  }
  *Array = Grown;
  return true;
}

// The element readers with their reading rule (raid_support.h): parseAdapter,
// parseEnclosure, parsePD and parseVD read stored documents; a command
// list's objects are read as commands.
EFI_STATUS ReadAdapterElement(XML_NODE* Adapter, RAID_CONFIG* Config, Reading R);
EFI_STATUS ReadEnclosureElement(XML_NODE* Enclosure, RAID_OBJECT_RECORD* Record,
                                RAID_CONFIG* Config, Reading R);
EFI_STATUS ReadPdElement(XML_NODE* Pd, RAID_OBJECT_RECORD* Record, Reading R);
EFI_STATUS ReadVdElement(XML_NODE* Vd, RAID_OBJECT_RECORD* Record, Reading R);

// The key id of a key record or bare key-id text: its bytes up to the first
// zero, at most 255; answers the length.
UINTN KeyIdLength(const CHAR8* KeyId);
constexpr UINTN kMaxKeyIdLength = RAID_KEY_ID_SIZE - 1;

}  // namespace raidconfig

namespace raidconfig {

// Appends children to one element in O(1) each (the writers build
// documents of thousands of elements). The first failure sticks: later
// calls do nothing and Status() reports it, so a writer adds its children
// one after another and checks once at the end.
struct Builder {
  XML_NODE* Parent;
  XML_NODE* Last;  // Parent's last child, or NULL
  EFI_STATUS Failure;

  // Starts appending after Parent's existing children.
  static Builder For(XML_NODE* Parent);

  EFI_STATUS Status() const { return Failure; }
  VOID Fail(EFI_STATUS Status) {
    if (!EFI_ERROR(Failure)) Failure = Status;
  }
  // A child named Name whose text is a copy of Text (NULL: no text);
  // *Child (optional) receives it, NULL after a failure.
  VOID Text(const CHAR8* Name, const CHAR8* Text, XML_NODE** Child = nullptr);
  // The first Length bytes of Text (stopping at a zero byte) as the text.
  VOID Bytes(const CHAR8* Name, const CHAR8* Text, UINTN Length);
  // Every decimal digit of Value.
  VOID Decimal(const CHAR8* Name, UINT64 Value);
  // Value in upper-case hexadecimal, zero-padded to Digits digits.
  VOID Hex(const CHAR8* Name, UINT64 Value, UINTN Digits);
  // The name of Value in Table ("Unknown" when it has none).
  VOID Enum(const CHAR8* Name, UINT64 Value, const RAID_ENUM_ENTRY* Table);
  // A UTF-16 text as 8-bit text (low byte of each unit); NULL: no text.
  VOID Wide(const CHAR8* Name, const CHAR16* Text);
  // An element without text to fill: a new Builder for it (a failed one
  // when the element could not be made).
  Builder Container(const CHAR8* Name);
  // Links a node made elsewhere as the next child.
  VOID Link(XML_NODE* Child);
};

// The PCI identity of an adapter record (PCIID and its six children).
VOID AddPciId(Builder& Parent, const RAID_OBJECT_RECORD* Record);

// The object writers on a builder: each appends its element as Outer's next
// child (Element, optional, receives it) and answers Outer's status.
EFI_STATUS WriteAdapter(Builder& Outer, const RAID_OBJECT_RECORD* Record, XML_NODE** Element);
EFI_STATUS WriteEnclosure(Builder& Outer, const RAID_OBJECT_RECORD* Record, XML_NODE** Element);
EFI_STATUS WritePd(Builder& Outer, const RAID_OBJECT_RECORD* Record);
EFI_STATUS WriteVd(Builder& Outer, const RAID_OBJECT_RECORD* Record);

}  // namespace raidconfig
