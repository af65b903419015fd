// AllocSPrintf and AllocSWPrintf: a measuring pass of the toolkit's
// formatter, then the text in a block of that size.
#include "apps/sysflash/formatters.h"

#include <stdarg.h>

#include "support/pool.h"
#include "support/toolkit/stdio.h"

namespace {

constexpr UINTN kIntMax = 0x7FFFFFFF;
// The first trial size of a wide text, in UTF-16 units.
constexpr UINTN kFirstWideTrial = 256;

// The wide text of Format in a block of exactly its size. C's vswprintf
// cannot measure (it answers -1 for a text that does not fit), so the
// measuring pass formats into a trial block, doubled until the text fits;
// the text is then moved into a block of its own size.
CHAR16* FormatWide(const CHAR16* Format, va_list Args) {
  for (UINTN Trial = kFirstWideTrial;; Trial *= 2) {
    PoolPtr<CHAR16> Scratch(AllocateZeroArray<CHAR16>(Trial));
    if (!Scratch) return nullptr;
    va_list Copy;
    va_copy(Copy, Args);
    int Length = toolkit::vswprintf(Scratch.Get(), Trial, Format, Copy);
    va_end(Copy);
    if (Length >= 0) {
      UINTN Bytes = (UINTN(Length) + 1) * sizeof(CHAR16);
      return static_cast<CHAR16*>(AllocateCopyPool(Bytes, Scratch.Get()));
    }
    if (Trial > kIntMax) return nullptr;
  }
}

}  // namespace

CHAR8* AllocSPrintf(const CHAR8* Format, ...) {
  if (Format == nullptr) return nullptr;
  va_list Args;
  va_start(Args, Format);
  va_list Measure;
  va_copy(Measure, Args);
  int Length = toolkit::vsnprintf(nullptr, 0, Format, Measure);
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

CHAR16* AllocSWPrintf(const CHAR16* Format, ...) {
  if (Format == nullptr) return nullptr;
  va_list Args;
  va_start(Args, Format);
  CHAR16* Text = FormatWide(Format, Args);
  va_end(Args);
  return Text;
}
