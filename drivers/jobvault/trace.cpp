// jobvault's traces: formatted here, handed to the debug service as the
// argument of "%s", so no text from outside ever acts as a format.
#include "drivers/jobvault/jobvault.h"
#include "support/debug_trace.h"

namespace jobvault {

namespace {

// Long enough for the longest trace: a 254-byte file line with its prefix.
constexpr UINTN kTraceChars = 512;

}  // namespace

VOID Trace(UINT32 Level, const CHAR16* Format, ...) {
  if (gState.Debug == nullptr) return;
  va_list Args;
  va_start(Args, Format);
  DebugTraceV<kTraceChars>(gState.Debug, Level, "jobvault", Format, Args);
  va_end(Args);
}

VOID TraceFileRoutine(UINT32 Level, const CHAR8* Module, const CHAR16* Format, va_list Args) {
  DebugTraceV<kTraceChars>(gState.Debug, Level, Module, Format, Args);
}

}  // namespace jobvault
