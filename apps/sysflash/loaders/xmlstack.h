// What the update tools' document loaders share: the element-name stack,
// the growable text buffer, case-insensitive name comparison and attribute
// look-ups. Texts are UTF-16, every string a pool allocation.
#pragma once

#include "uefi/base.h"

// ---- Name stack --------------------------------------------------------------
// An array of owned strings with a top index. The kind is stored, not
// interpreted.

inline constexpr UINT32 kNameStackFiles = 1;     // an Application's file names
inline constexpr UINT32 kNameStackElements = 2;  // the open elements of a load
inline constexpr UINT32 kNameStackGrowth = 250;  // first size and growth step

struct NameStack {
  CHAR16** Items;   // Capacity slots; every slot above Top is NULL
  UINT32 Capacity;  // slots
  INT32 Top;        // index of the top item, -1 when empty
  UINT32 Kind;
  UINT32 Growth;  // slots added when the stack is full
};

// A new empty stack of 250 slots; NULL when the pool is exhausted.
NameStack* CreateNameStack(UINT32 Kind);
// Pushes Item (which may be NULL: an empty slot) and hands it to the stack.
// Returns the new top index, or -1 when the stack could not grow; the item
// is then not stored and stays the caller's.
INT32 PushStackItem(NameStack* Stack, CHAR16* Item);
// The item at Index, or NULL unless 0 <= Index <= Top.
CHAR16* GetStackItem(const NameStack* Stack, INT32 Index);
// Frees the top item, clears its slot and returns the new top index; -1
// without popping when the stack is empty or its top slot is empty.
INT32 PopStackItem(NameStack* Stack);
// Frees the items still held, the slot array and the stack. NULL is ignored.
VOID FreeNameStack(NameStack* Stack);

// ---- Text buffer -------------------------------------------------------------
// Character data collected between two tags. Absent (Text NULL) until the
// first piece arrives; created with 30 characters, grown as needed. Lengths
// are UINTN: a text may be as long as the document.

inline constexpr UINTN kTextBufferFirstSize = 30;

struct TextBuffer {
  CHAR16* Text;     // NUL-terminated, or NULL
  UINTN Capacity;   // characters, terminator included
  UINTN Length;     // characters without the terminator
  BOOLEAN Dropped;  // a piece was dropped (out of memory) since the last reset
};

// Appends Count characters. When the buffer cannot grow, prints "Memory
// allocation failed\n" on standard error, drops the piece and sets Dropped,
// so a text that decides something can be refused as incomplete.
VOID AppendText(TextBuffer* Buffer, const CHAR16* Chars, UINTN Count);
// Frees the text; the buffer is absent and empty again.
VOID ResetText(TextBuffer* Buffer);
// True when the whole text, white space included, equals Expected exactly
// (code unit by code unit, so " 04d2" and "04d2 " differ from "04d2"). No
// text collected equals only "". A dropped piece makes the text unequal to
// everything, as does a NULL Expected.
bool TextEquals(const TextBuffer* Buffer, const CHAR16* Expected);
// True when the text, without leading and trailing XML white space, is a
// base-2 number (one or more of '0' and '1', nothing else) whose value is 0.
// An empty text, other characters or a dropped piece give false.
bool TrimmedTextIsBinaryZero(const TextBuffer* Buffer);

// ---- Names and attributes ------------------------------------------------------

// Compares two UTF-16 strings with each character folded to lower case by
// the toolkit's towlower: 0 when equal, else the difference of the first
// differing folded characters. NULL is unequal to everything (NULL included).
INTN CompareNoCase(const CHAR16* First, const CHAR16* Second);

// Which attribute counts when a name appears more than once (in different
// case: expat refuses exact repeats).
enum class AttributePick { First, Last };

// The value of the attribute Name (compared with CompareNoCase) in expat's
// NULL-terminated name/value array, or NULL when absent.
const CHAR16* FindAttribute(const CHAR16* const* Attributes, const CHAR16* Name,
                            AttributePick Pick);
// Replaces *Field with a pool copy of the attribute's value (freeing the old
// one) when the attribute is present; leaves *Field alone when it is not.
// False only when the copy could not be allocated (*Field is then unchanged).
bool CopyAttribute(const CHAR16* const* Attributes, const CHAR16* Name, AttributePick Pick,
                   CHAR16** Field);
