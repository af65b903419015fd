// A driver's traces through the platform's debug service. The text is
// formatted here and handed to Log as the argument of "%s": Log formats its
// own Format, so text from outside (a document, a device, a file name) that
// reached it as the format could read arguments that were never passed.
#pragma once

#include <stdarg.h>

#include "norv_debug.h"
#include "support/print.h"

// How a trace is formatted: UnicodeVSPrint, or DriverVSPrint for a driver
// whose traces follow the driver dialect ("%x" upper case, "%S").
using TraceFormatter = UINTN (*)(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format,
                                 va_list Args);

// Formats Format with Args into kChars characters (a longer text is cut) and
// hands it to Debug->Log at Level under Module as "%s"; nothing when Debug
// or its Log is NULL.
template <UINTN kChars, TraceFormatter Formatter = &UnicodeVSPrint>
VOID DebugTraceV(NORV_DEBUG_PROTOCOL* Debug, UINT32 Level, const CHAR8* Module,
                 const CHAR16* Format, va_list Args) {
  if (Debug == nullptr || Debug->Log == nullptr) return;
  CHAR16 Text[kChars];
  Formatter(Text, sizeof Text, Format, Args);
  Debug->Log(Level, Module, u"%s", Text);
}
