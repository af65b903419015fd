// jobvault's traces: formatted here, handed to the debug service as the
// argument of "%s", so no text from outside ever acts as a format.
#include "drivers/jobvault/jobvault.h"
#include "support/print.h"

namespace jobvault {

namespace {

// Long enough for the longest trace: a 254-byte file line with its prefix.
constexpr UINTN kTraceChars = 512;

VOID Send(UINT32 Level, const CHAR8* Module, const CHAR16* Format, va_list Args) {
  NORV_DEBUG_PROTOCOL* Debug = gState.Debug;
  if (Debug == nullptr || Debug->Log == nullptr) return;
  CHAR16 Text[kTraceChars];
  UnicodeVSPrint(Text, sizeof Text, Format, Args);
  Debug->Log(Level, Module, u"%s", Text);
}

}  // namespace

VOID Trace(UINT32 Level, const CHAR16* Format, ...) {
  if (gState.Debug == nullptr) return;
  va_list Args;
  va_start(Args, Format);
  Send(Level, "jobvault", Format, Args);
  va_end(Args);
}

VOID TraceFileRoutine(UINT32 Level, const CHAR8* Module, const CHAR16* Format, va_list Args) {
  Send(Level, Module, Format, Args);
}

}  // namespace jobvault
