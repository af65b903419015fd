/*
 * Shell-side helpers for the tools: reading the image's argument vector, turning on shell page
 * breaks, parsing a 32-bit number from a command-line word, and giving a handle its place in the
 * handle database. GetArguments and EnablePageBreak each try one shell protocol and fall back to a
 * second one. ParseUint32 checks the first character itself, then lets the library converter read
 * the rest and rejects any leftover text. The functions share no state and can be called in any
 * order.
 */
#include "tools/common/shellapp.h"

#include "support/efi_lib.h"
#include "support/scoped.h"
#include "support/string.h"
#include "uefi/protocol/shell.h"
#include "uefi/protocol/shell_environment.h"
#include "uefi/protocol/shell_interface.h"
#include "uefi/protocol/shell_parameters.h"

namespace toolshell {

EFI_STATUS GetArguments(EFI_HANDLE ImageHandle, UINTN* Argc, CHAR16*** Argv) {
  if (Argc == nullptr || Argv == nullptr) return EFI_INVALID_PARAMETER;
  EFI_SHELL_PARAMETERS_PROTOCOL* Parameters = nullptr;
  // The Shell Parameters protocol wins when both are installed. Argv is handed out as the protocol
  // holds it, so the caller must not free it.
  if (!EFI_ERROR(HandleProtocol(ImageHandle, &Parameters)) && Parameters != nullptr) {
    *Argc = Parameters->Argc;
    *Argv = Parameters->Argv;
    return EFI_SUCCESS;
  }
  EFI_SHELL_INTERFACE* Interface = nullptr;
  if (!EFI_ERROR(HandleProtocol(ImageHandle, &Interface)) && Interface != nullptr) {
    *Argc = Interface->Argc;
    *Argv = Interface->Argv;
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

VOID EnablePageBreak() {
  EFI_SHELL_ENVIRONMENT2* Env = nullptr;
  // The environment is used only when its SESGuid is the extended-environment GUID and its major
  // version is at least 1. Otherwise the UEFI Shell protocol is tried, and with neither present
  // the call does nothing.
  if (!EFI_ERROR(LocateProtocol(&Env)) && Env != nullptr &&
      Env->SESGuid == gEfiShellEnvironment2ExtGuid && Env->MajorVersion >= 1) {
    Env->EnablePageBreak(0, FALSE);
    return;
  }
  EFI_SHELL_PROTOCOL* Shell = nullptr;
  if (!EFI_ERROR(LocateProtocol(&Shell)) && Shell != nullptr) Shell->EnablePageBreak();
}

EFI_STATUS ParseUint32(const CHAR16* Text, BOOLEAN Hex, UINT32* Value) {
  if (Text == nullptr || Value == nullptr) return EFI_INVALID_PARAMETER;
  const CHAR16* Digits = Text;
  // Digits skips the prefix only for the first-digit test below. The converter is handed the whole
  // Text, prefix included.
  if (Hex && Digits[0] == u'0' && (Digits[1] == u'x' || Digits[1] == u'X')) Digits += 2;
  // The converters skip leading blanks: the text must start with a digit.
  CHAR16 First = Digits[0];
  bool Digit = (First >= u'0' && First <= u'9') ||
               (Hex && ((First >= u'a' && First <= u'f') || (First >= u'A' && First <= u'F')));
  // This rejects a leading blank or sign ("-1", " 12") that the converter would otherwise skip or
  // accept.
  if (!Digit) return EFI_INVALID_PARAMETER;
  UINTN Number = 0;
  const CHAR16* End = nullptr;
  EFI_STATUS Status =
      Hex ? StrHexToUintnS(Text, &End, &Number) : StrDecimalToUintnS(Text, &End, &Number);
  // *End must be the terminator, so decimal "12a" fails at 'a'. Any value above 0xFFFFFFFF fails,
  // for example 4294967296.
  if (EFI_ERROR(Status) || *End != 0 || Number > UINTN(~UINT32(0))) return EFI_INVALID_PARAMETER;
  *Value = UINT32(Number);
  return EFI_SUCCESS;
}

UINTN HandleNumber(EFI_HANDLE Handle) {
  HandleBuffer All;
  if (EFI_ERROR(HandleBuffer::Locate(AllHandles, nullptr, All))) return 0;
  // Numbering is 1-based: the first handle in the buffer gives 1, which leaves 0 free to mean not
  // found or a failed Locate.
  for (UINTN I = 0; I < All.Count(); ++I) {
    if (All[I] == Handle) return I + 1;
  }
  return 0;
}

}  // namespace toolshell
