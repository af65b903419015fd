// formbridge's driver-wide state and its trace path.
#include "drivers/formbridge/routines.h"
#include "support/debug_trace.h"

namespace formbridge {

constinit NORV_DEBUG_PROTOCOL* gDebug = nullptr;
constinit tolva::Volumes gFiles;
constinit NORV_XML_PROTOCOL* gXml = nullptr;
constinit NAME_MAPPING_ARRAY* nameMappingArray = nullptr;
constinit XML_NODE* findPredecessorNode = nullptr;

namespace {
// Long enough for the longest trace: a 511-character mapping line and its text.
constexpr UINTN kTraceChars = 768;
}  // namespace

VOID TraceV(UINT32 Level, const CHAR8* Module, const CHAR16* Format, va_list Args) {
  DebugTraceV<kTraceChars>(gDebug, Level, Module, Format, Args);
}

BOOLEAN TracesReach(UINT32 Level) {
  NORV_DEBUG_PROTOCOL* Debug = gDebug;
  return Debug != nullptr && Debug->GetLogLevel != nullptr && Debug->GetLogLevel() <= Level;
}

VOID Trace(UINT32 Level, const CHAR8* Module, const CHAR16* Format, ...) {
  if (gDebug == nullptr) return;
  va_list Args;
  va_start(Args, Format);
  TraceV(Level, Module, Format, Args);
  va_end(Args);
}

}  // namespace formbridge
