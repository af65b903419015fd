// The debug test runs of "queueprobe dbg": the level read and set, and one
// message logged, through the debug service.
#include "support/print.h"
#include "tools/queueprobe/queueprobe.h"

namespace queueprobe {

namespace {

VOID RunTest(NORV_DEBUG_PROTOCOL* P, UINT32 TestId, UINT32 Value) {
  switch (TestId) {
    case 0:
      Print(u"queueprobe dbg test usage:\n");
      Print(u"  test=1:  GetLevel \n");
      Print(u"  test=2:  Log\n");
      Print(u"  test=3:  SetLevel \n");
      return;
    case 1: {
      UINT32 Level = P->GetLogLevel();
      Print(u"DebugProtocol says level = 0x%X or %d\n", Level, Level);
      return;
    }
    case 2:
      P->Log(NORV_LOG_WARNING, "sendDebugCommand", u"Sample output");
      return;
    case 3: {
      // A table without the member refuses like a service that answers so.
      EFI_STATUS Status = P->SetLogLevel != nullptr ? P->SetLogLevel(Value) : EFI_UNSUPPORTED;
      if (EFI_ERROR(Status)) {
        Trace(u"%a: Status = %x \n", "PrintError", UINT32(Status));
      } else {
        Print(u"Debug level = 0x%X or %d\n", Value, Value);
      }
      return;
    }
    default:
      Print(u"Unimplemented.\n");
      return;
  }
}

}  // namespace

EFI_STATUS sendDebugCommand(NORV_DEBUG_PROTOCOL* Protocol, UINT32 TestId, UINT32 Value) {
  Trace(u"%a: Entering Norv Debug Session with version %d: \n", "sendDebugCommand",
        Protocol->Version);
  EFI_TIME Start = Now();
  RunTest(Protocol, TestId, Value);
  EFI_TIME End = Now();
  Trace(u"%a: Back from Norv Debug Session: %r\n", "sendDebugCommand", EFI_SUCCESS);
  TraceTimes(Start, End);
  return EFI_SUCCESS;
}

}  // namespace queueprobe
