// debugstub: a test-only driver for real firmware that publishes
// NORV_DEBUG_PROTOCOL as the simulated debug service answers it: version
// 0x10000, level NORV_LOG_WARNING, five targets (Console enabled, Serial,
// File, IPMI, Network) found by name without regard to case. A message at
// or above the level is printed on the console as "[module] text" while the
// Console target is enabled; the other targets keep nothing.
#include <stdarg.h>

#include "norv_debug.h"
#include "support/efi_lib.h"
#include "support/print.h"
#include "support/string.h"

namespace {

constexpr UINTN kTargetCount = 5;

constinit UINT32 gLevel = NORV_LOG_WARNING;
constinit DEBUG_TARGET gTargets[kTargetCount] = {
    {NORV_DEBUG_TARGET_CONSOLE, "Console", 1, ""}, {NORV_DEBUG_TARGET_SERIAL, "Serial", 0, ""},
    {NORV_DEBUG_TARGET_FILE, "File", 0, ""},       {NORV_DEBUG_TARGET_IPMI, "IPMI", 0, ""},
    {NORV_DEBUG_TARGET_NETWORK, "Network", 0, ""},
};

UINT32 EFIAPI GetLogLevel() {
  return gLevel;
}

EFI_STATUS EFIAPI SetLogLevel(UINT32 Level) {
  gLevel = Level;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetTargets(UINTN* Count, DEBUG_TARGET** Targets) {
  if (Count == nullptr || Targets == nullptr) return EFI_INVALID_PARAMETER;
  *Count = kTargetCount;
  *Targets = gTargets;
  return EFI_SUCCESS;
}

bool SameName(const CHAR8* A, const CHAR8* B) {
  for (UINTN I = 0; I < NORV_DEBUG_TARGET_NAME_SIZE; ++I) {
    if (AsciiCharToUpper(A[I]) != AsciiCharToUpper(B[I])) return false;
    if (A[I] == 0) return true;
  }
  return true;
}

EFI_STATUS EFIAPI SetTarget(const DEBUG_TARGET* Target) {
  if (Target == nullptr) return EFI_INVALID_PARAMETER;
  for (DEBUG_TARGET& T : gTargets) {
    if (!SameName(T.Name, Target->Name)) continue;
    T.Enabled = Target->Enabled != 0 ? 1 : 0;
    if (Target->Args[0] != 0) {
      UINTN N = 0;
      for (; N + 1 < NORV_DEBUG_TARGET_ARGS_SIZE && Target->Args[N] != 0; ++N) {
        T.Args[N] = Target->Args[N];
      }
      T.Args[N] = 0;
    }
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI Log(UINT32 Level, const CHAR8* Module, const CHAR16* Format, ...) {
  if (Format == nullptr) return EFI_INVALID_PARAMETER;
  if (Level < gLevel || !gTargets[0].Enabled) return EFI_SUCCESS;
  Print(u"[%a] ", Module);
  va_list Args;
  va_start(Args, Format);
  VPrint(Format, Args);
  va_end(Args);
  return EFI_SUCCESS;
}

constinit NORV_DEBUG_PROTOCOL gProtocol = {0x00010000, GetLogLevel, SetLogLevel,
                                           GetTargets, SetTarget,   Log};

}  // namespace

extern "C" EFI_STATUS EFIAPI debugstubMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status =
      gBS->InstallMultipleProtocolInterfaces(&Handle, &gNorvDebugProtocolGuid, &gProtocol, nullptr);
  Print(u"debugstub: NORV_DEBUG_PROTOCOL - %r\n", Status);
  return Status;
}
