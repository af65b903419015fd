// tracetune: shows the debug service's version, level and targets, sets
// the level and enables or disables a target by name (docs/servicetools.md).
//
//   tracetune                    the state (ends with EFI_INVALID_PARAMETER)
//   tracetune -?                 help
//   tracetune -level LEVEL       0x... hexadecimal, else decimal; 32 bits
//   tracetune -enable NAME | -disable NAME
#include "norv_debug.h"
#include "support/efi_lib.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"
#include "tools/common/shellapp.h"

namespace tracetune {

namespace {

struct Band {
  UINT32 Level;
  const CHAR16* Exact;
  const CHAR16* Inside;  // "+ distance (level)"; NULL for the top band
};

constexpr Band kBands[] = {
    {NORV_LOG_THEYVE_GONE_TO_PLAID, u"NORV_LOG_THEYVE_GONE_TO_PLAID (0x00000000)\n",
     u"NORV_LOG_THEYVE_GONE_TO_PLAID + 0x%x (0x%08x)\n"},
    {NORV_LOG_LUDICROUSLY_VERBOSE, u"NORV_LOG_LUDICROUSLY_VERBOSE (0x00000008)\n",
     u"NORV_LOG_LUDICROUSLY_VERBOSE + 0x%x (0x%08x)\n"},
    {NORV_LOG_RIDICULOUSLY_VERBOSE, u"NORV_LOG_RIDICULOUSLY_VERBOSE (0x00000080)\n",
     u"NORV_LOG_RIDICULOUSLY_VERBOSE + 0x%x (0x%08x)\n"},
    {NORV_LOG_IOCTLS, u"NORV_LOG_IOCTLS (0x00000800)\n", u"NORV_LOG_IOCTLS + 0x%x (0x%08x)\n"},
    {NORV_LOG_TRACE, u"NORV_LOG_TRACE (0x00800000)\n", u"NORV_LOG_TRACE + 0x%x (0x%08x)\n"},
    {NORV_LOG_WARNING, u"NORV_LOG_WARNING (0x08000000)\n", u"NORV_LOG_WARNING + 0x%x (0x%08x)\n"},
    {NORV_LOG_CRITICAL, u"NORV_LOG_CRITICAL (0x80000000)\n",
     u"NORV_LOG_CRITICAL + 0x%x (0x%08x)\n"},
    {NORV_LOG_ALWAYS, u"NORV_LOG_ALWAYS (0xFFFFFFFF)\n", nullptr},
};

// The band line of Level: the highest band at or below it.
VOID PrintLevel(UINT32 Level) {
  const Band* Found = &kBands[0];
  for (const Band& B : kBands) {
    if (B.Level <= Level) Found = &B;
  }
  if (Level == Found->Level || Found->Inside == nullptr) {
    Print(Found->Exact);
  } else {
    Print(Found->Inside, Level - Found->Level, Level);
  }
}

VOID PrintType(UINT32 Type) {
  switch (Type) {
    case NORV_DEBUG_TARGET_CONSOLE:
      Print(u"Console\n");
      break;
    case NORV_DEBUG_TARGET_SERIAL:
      Print(u"Serial\n");
      break;
    case NORV_DEBUG_TARGET_FILE:
      Print(u"File\n");
      break;
    case NORV_DEBUG_TARGET_IPMI:
      Print(u"IPMI\n");
      break;
    case NORV_DEBUG_TARGET_NETWORK:
      Print(u"Network\n");
      break;
    default:
      Print(u"Unknown! %x\n", Type);
      break;
  }
}

// The version, the level and the targets. A table without GetLogLevel shows
// nothing (EFI_UNSUPPORTED); one without GetTargets is told like a failing
// GetTargets.
EFI_STATUS ShowState(NORV_DEBUG_PROTOCOL* Debug) {
  if (Debug->GetLogLevel == nullptr) return EFI_UNSUPPORTED;
  Print(u"Debug Protocol version %d found!\n", Debug->Version);
  Print(u"Debug level is ");
  PrintLevel(Debug->GetLogLevel());
  Print(u"Targets:\n");
  UINTN Count = 0;
  DEBUG_TARGET* Targets = nullptr;
  EFI_STATUS Status =
      Debug->GetTargets != nullptr ? Debug->GetTargets(&Count, &Targets) : EFI_UNSUPPORTED;
  if (EFI_ERROR(Status)) {
    Print(u"     Error none found %r!\n", Status);
    return Status;
  }
  if (Count == 0 || Targets == nullptr) Print(u"     No Targets Present\n");
  for (UINTN I = 0; Targets != nullptr && I < Count; ++I) {
    const DEBUG_TARGET& T = Targets[I];
    // The service's fields may fill their arrays without a terminator.
    CHAR8 Name[NORV_DEBUG_TARGET_NAME_SIZE + 1] = {};
    CHAR8 Args[NORV_DEBUG_TARGET_ARGS_SIZE + 1] = {};
    for (UINTN C = 0; C < NORV_DEBUG_TARGET_NAME_SIZE; ++C) Name[C] = T.Name[C];
    for (UINTN C = 0; C < NORV_DEBUG_TARGET_ARGS_SIZE; ++C) Args[C] = T.Args[C];
    Print(u"    Type    = ");
    PrintType(T.Type);
    Print(u"    Name    = %a\n", Name);
    Print(u"    Enabled = %s\n", T.Enabled ? u"True" : u"False");
    Print(u"    Args    = %a\n", Args);
    Print(u"\n");
  }
  // Showing the state is not a request.
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS SetTarget(NORV_DEBUG_PROTOCOL* Debug, const CHAR16* Name, bool Enable) {
  DEBUG_TARGET Target = {};
  Target.Type = 0;
  for (UINTN I = 0; I < NORV_DEBUG_TARGET_NAME_SIZE && Name[I] != 0; ++I) {
    Target.Name[I] = CHAR8(Name[I]);
  }
  Target.Enabled = Enable ? 1 : 0;
  EFI_STATUS Status = Debug->SetTarget != nullptr ? Debug->SetTarget(&Target) : EFI_UNSUPPORTED;
  if (EFI_ERROR(Status)) {
    CHAR8 Shown[NORV_DEBUG_TARGET_NAME_SIZE + 1] = {};
    for (UINTN I = 0; I < NORV_DEBUG_TARGET_NAME_SIZE; ++I) Shown[I] = Target.Name[I];
    Print(Enable ? u"Couldn't Enable Target %a - %r\n" : u"Couldn't Disable Target %a - %r\n",
          Shown, Status);
  }
  return Status;
}

VOID PrintHelp() {
  Print(u"tracetune.\n\n");
  Print(u"tracetune -?              = Print this help\n");
  Print(u"tracetune -level <level>  = Change the debug level\n");
  Print(u"tracetune -enable <name>  = Enable debug target\n");
  Print(u"tracetune -disable <name> = Disable debug target\n");
}

}  // namespace

EFI_STATUS tracetuneMain(UINTN Argc, CHAR16** Argv) {
  for (UINTN I = 1; I < Argc; ++I) {
    if (StrCmp(Argv[I], u"-?") == 0) {
      PrintHelp();
      return EFI_SUCCESS;
    }
  }
  NORV_DEBUG_PROTOCOL* Debug = nullptr;
  if (EFI_ERROR(LocateProtocol(&Debug)) || Debug == nullptr) return EFI_NOT_FOUND;
  if (Argc <= 1) return ShowState(Debug);
  if (Argc < 3) return EFI_INVALID_PARAMETER;
  const CHAR16* Option = Argv[1];
  bool Level = StrCmp(Option, u"-level") == 0;
  bool Enable = StrCmp(Option, u"-enable") == 0;
  bool Disable = StrCmp(Option, u"-disable") == 0;
  if (!Level && !Enable && !Disable) {
    Print(u"Unknown argument %s\n", Option);
    return EFI_INVALID_PARAMETER;
  }
  if (Argc > 3) {
    Print(u"Not enough parameters!\n");
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16* Value = Argv[2];
  if (Level) {
    // A level that is not wholly a 32-bit number would set another level
    // than the one meant (an empty text is 0: log everything).
    UINT32 Number = 0;
    if (EFI_ERROR(toolshell::ParseUint32(Value, StrnCmp(Value, u"0x", 2) == 0, &Number))) {
      PrintHelp();
      return EFI_INVALID_PARAMETER;
    }
    // The service's refusal (or its missing member) is the tool's answer.
    if (Debug->SetLogLevel == nullptr) return EFI_UNSUPPORTED;
    return Debug->SetLogLevel(Number);
  }
  return SetTarget(Debug, Value, Enable);
}

}  // namespace tracetune

extern "C" EFI_STATUS EFIAPI tracetuneEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  UINTN Argc = 0;
  CHAR16** Argv = nullptr;
  if (EFI_ERROR(toolshell::GetArguments(ImageHandle, &Argc, &Argv)) || Argc == 0) {
    return EFI_ABORTED;
  }
  return tracetune::tracetuneMain(Argc, Argv);
}
