// AllocSPrintf and AllocSWPrintf: a measuring pass of the toolkit's
// formatter, then the text in a block of exactly that size.
#include "apps/sysflash/loaders/formatters.h"

#include <stdarg.h>

#include "support/pool.h"
#include "support/toolkit/stdio.h"

// A va_list can be walked only once, so the measuring pass uses a copy. For "%s" with "ab",
// _vscprintf gives 2 and the block is 3 bytes with the terminator. A negative length gives NULL.
CHAR8* AllocSPrintf(const CHAR8* Format, ...) {
  if (Format == nullptr) return nullptr;
  va_list Args;
  va_start(Args, Format);
  va_list Measure;
  va_copy(Measure, Args);
  int Length = toolkit::_vscprintf(Format, Measure);
  va_end(Measure);
  CHAR8* Text = nullptr;
  if (Length >= 0) {
    UINTN Size = UINTN(Length) + 1;
    Text = static_cast<CHAR8*>(AllocateZeroPool(Size));
    if (Text != nullptr) toolkit::vsnprintf(Text, Size, Format, Args);
  }
  va_end(Args);
  return Text;
}

// Here the length and Count are in CHAR16 units, not bytes. AllocateZeroArray sizes the block by
// element.
CHAR16* AllocSWPrintf(const CHAR16* Format, ...) {
  if (Format == nullptr) return nullptr;
  va_list Args;
  va_start(Args, Format);
  va_list Measure;
  va_copy(Measure, Args);
  int Length = toolkit::_vscwprintf(Format, Measure);
  va_end(Measure);
  CHAR16* Text = nullptr;
  if (Length >= 0) {
    UINTN Count = UINTN(Length) + 1;
    Text = AllocateZeroArray<CHAR16>(Count);
    if (Text != nullptr) toolkit::vswprintf(Text, Count, Format, Args);
  }
  va_end(Args);
  return Text;
}
