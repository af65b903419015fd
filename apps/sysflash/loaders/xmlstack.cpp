// The element-name stack, the text buffer, case-insensitive names and
// attribute look-ups of the document loaders.
#include "apps/sysflash/loaders/xmlstack.h"

#include "support/memory.h"
#include "support/pool.h"
#include "support/string.h"
#include "support/toolkit/stdio.h"
#include "support/toolkit/string.h"

// ---- Name stack --------------------------------------------------------------

NameStack* CreateNameStack(UINT32 Kind) {
  PoolPtr<NameStack> Stack(static_cast<NameStack*>(AllocateZeroPool(sizeof(NameStack))));
  if (!Stack) return nullptr;
  Stack->Items = AllocateZeroArray<CHAR16*>(kNameStackGrowth);
  if (Stack->Items == nullptr) return nullptr;
  Stack->Capacity = kNameStackGrowth;
  Stack->Top = -1;
  Stack->Kind = Kind;
  Stack->Growth = kNameStackGrowth;
  return Stack.Release();
}

INT32 PushStackItem(NameStack* Stack, CHAR16* Item) {
  if (Stack == nullptr || Stack->Top == 0x7FFFFFFF) return -1;
  UINT32 Next = UINT32(Stack->Top + 1);
  if (Next >= Stack->Capacity) {
    if (Stack->Capacity > 0xFFFFFFFFu - Stack->Growth) return -1;
    UINT32 Capacity = Stack->Capacity + Stack->Growth;
    CHAR16** Items = AllocateZeroArray<CHAR16*>(Capacity);
    if (Items == nullptr) return -1;
    CopyMem(Items, Stack->Items, sizeof(CHAR16*) * Stack->Capacity);
    FreePool(Stack->Items);
    Stack->Items = Items;
    Stack->Capacity = Capacity;
  }
  Stack->Items[Next] = Item;
  Stack->Top = INT32(Next);
  return Stack->Top;
}

CHAR16* GetStackItem(const NameStack* Stack, INT32 Index) {
  if (Stack == nullptr || Index < 0 || Index > Stack->Top) return nullptr;
  return Stack->Items[Index];
}

INT32 PopStackItem(NameStack* Stack) {
  if (Stack == nullptr || Stack->Top < 0 || Stack->Items[Stack->Top] == nullptr) return -1;
  FreePool(Stack->Items[Stack->Top]);
  Stack->Items[Stack->Top] = nullptr;
  return --Stack->Top;
}

VOID FreeNameStack(NameStack* Stack) {
  if (Stack == nullptr) return;
  // Empty slots (NULL items) may sit below the top, so every slot is freed
  // rather than popped.
  for (INT32 I = 0; I <= Stack->Top; ++I) FreePool(Stack->Items[I]);
  FreePool(Stack->Items);
  FreePool(Stack);
}

// ---- Text buffer -------------------------------------------------------------

namespace {

bool IsXmlSpace(CHAR16 Char) {
  return Char == u' ' || Char == u'\t' || Char == u'\r' || Char == u'\n';
}

// The text without its surrounding XML white space: [*Start, *End).
void Trimmed(const TextBuffer* Buffer, UINTN* Start, UINTN* End) {
  *Start = 0;
  *End = Buffer->Text != nullptr ? Buffer->Length : 0;
  while (*Start < *End && IsXmlSpace(Buffer->Text[*Start])) ++*Start;
  while (*End > *Start && IsXmlSpace(Buffer->Text[*End - 1])) --*End;
}

}  // namespace

VOID AppendText(TextBuffer* Buffer, const CHAR16* Chars, UINTN Count) {
  if (Count == 0) return;
  UINTN Needed;
  if (!CheckedAdd(Buffer->Length, Count, &Needed) || !CheckedAdd(Needed, 1, &Needed)) {
    toolkit::fprintf(toolkit::stderr, "Memory allocation failed\n");
    Buffer->Dropped = TRUE;
    return;
  }
  if (Needed > Buffer->Capacity) {
    // Grows geometrically, so a long text arriving line by line is not
    // copied once per line.
    UINTN Capacity = Buffer->Text == nullptr ? kTextBufferFirstSize : Buffer->Capacity;
    while (Capacity < Needed) Capacity = Capacity > MAX_UINTN / 2 ? Needed : Capacity * 2;
    CHAR16* Text = AllocateZeroArray<CHAR16>(Capacity);
    if (Text == nullptr) {
      toolkit::fprintf(toolkit::stderr, "Memory allocation failed\n");
      Buffer->Dropped = TRUE;
      return;
    }
    if (Buffer->Text != nullptr) CopyMem(Text, Buffer->Text, Buffer->Length * sizeof(CHAR16));
    FreePool(Buffer->Text);
    Buffer->Text = Text;
    Buffer->Capacity = Capacity;
  }
  CopyMem(Buffer->Text + Buffer->Length, Chars, Count * sizeof(CHAR16));
  Buffer->Length += Count;
  Buffer->Text[Buffer->Length] = 0;
}

VOID ResetText(TextBuffer* Buffer) {
  FreePool(Buffer->Text);
  Buffer->Text = nullptr;
  Buffer->Capacity = 0;
  Buffer->Length = 0;
  Buffer->Dropped = FALSE;
}

bool TextEquals(const TextBuffer* Buffer, const CHAR16* Expected) {
  if (Buffer->Dropped || Expected == nullptr) return false;
  UINTN Length = StrLen(Expected);
  UINTN Have = Buffer->Text != nullptr ? Buffer->Length : 0;
  if (Have != Length) return false;
  return Length == 0 || CompareMem(Buffer->Text, Expected, Length * sizeof(CHAR16)) == 0;
}

bool TrimmedTextIsBinaryZero(const TextBuffer* Buffer) {
  if (Buffer->Dropped) return false;
  UINTN Start, End;
  Trimmed(Buffer, &Start, &End);
  if (Start == End) return false;
  for (UINTN I = Start; I < End; ++I) {
    if (Buffer->Text[I] != u'0') return false;  // '1' is a value other than 0; others no number
  }
  return true;
}

// ---- Names and attributes ------------------------------------------------------

INTN CompareNoCase(const CHAR16* First, const CHAR16* Second) {
  if (First == nullptr) return Second == nullptr ? -1 : -INTN(toolkit::towlower(*Second)) - 1;
  if (Second == nullptr) return INTN(toolkit::towlower(*First)) + 1;
  for (;; ++First, ++Second) {
    CHAR16 A = toolkit::towlower(*First);
    CHAR16 B = toolkit::towlower(*Second);
    if (A != B || A == 0) return INTN(A) - INTN(B);
  }
}

const CHAR16* FindAttribute(const CHAR16* const* Attributes, const CHAR16* Name,
                            AttributePick Pick) {
  if (Attributes == nullptr) return nullptr;
  const CHAR16* Found = nullptr;
  for (UINTN I = 0; Attributes[I] != nullptr && Attributes[I + 1] != nullptr; I += 2) {
    if (CompareNoCase(Attributes[I], Name) != 0) continue;
    Found = Attributes[I + 1];
    if (Pick == AttributePick::First) break;
  }
  return Found;
}

bool CopyAttribute(const CHAR16* const* Attributes, const CHAR16* Name, AttributePick Pick,
                   CHAR16** Field) {
  const CHAR16* Value = FindAttribute(Attributes, Name, Pick);
  if (Value == nullptr) return true;
  CHAR16* Copy = StrDup(Value);
  if (Copy == nullptr) return false;
  FreePool(*Field);
  *Field = Copy;
  return true;
}
