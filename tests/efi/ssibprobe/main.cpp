// ssibprobe: a test application that drives ZYN_SSIB_PROTOCOL one member per
// run and prints what it answered. The same image runs in QEMU + OVMF and,
// registered as "ssibprobe.efi", in simulated scenarios.
//
//   ssibprobe open [LABEL PATH]          OpenSSIB, or XOpenSSIB
//   ssibprobe add QUEUE BLOCK COMMAND    AddToQSSIB (reboot 0/0, 300, 0, 1)
//   ssibprobe addjob QUEUE BLOCK FLAGS JOBID COMMAND   X2AddToQSSIB
//   ssibprobe remove HANDLE              RmvFrQSSIB (HANDLE in hex)
//   ssibprobe purge QUEUE                PurgeQSSIB
//   ssibprobe get QUEUE                  GetSSIB
//   ssibprobe flush [LABEL PATH]         FlushSSIB, or XFlushSSIB
//
// Prints "ssibprobe: <member>: <status>" (and the handle an add returned)
// and exits with the member's status. Numbers are decimal, FLAGS and HANDLE
// hexadecimal.
#include "support/efi_lib.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"
#include "uefi/protocol/shell_parameters.h"
#include "zyn_ssib.h"

namespace {

constexpr UINTN kMaxText = 256;

// Narrows an argument into Out (kMaxText characters at most).
bool Narrow(const CHAR16* Arg, CHAR8* Out) {
  return !EFI_ERROR(UnicodeStrToAsciiStr(Arg, Out, kMaxText));
}

EFI_STATUS Usage() {
  Print(u"ssibprobe: usage: open|add|addjob|remove|purge|get|flush ...\n");
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS Report(const CHAR16* Member, EFI_STATUS Status) {
  Print(u"ssibprobe: %s: %r\n", Member, Status);
  return Status;
}

EFI_STATUS Run(ZYN_SSIB_PROTOCOL* Ssib, UINTN Argc, CHAR16** Argv) {
  if (Argc < 2) return Usage();
  const CHAR16* Verb = Argv[1];
  if (StrCmp(Verb, u"open") == 0 && (Argc == 2 || Argc == 4)) {
    return Report(u"open",
                  Argc == 2 ? Ssib->OpenSSIB(Ssib) : Ssib->XOpenSSIB(Ssib, Argv[2], Argv[3]));
  }
  if (StrCmp(Verb, u"flush") == 0 && (Argc == 2 || Argc == 4)) {
    return Report(u"flush",
                  Argc == 2 ? Ssib->FlushSSIB(Ssib) : Ssib->XFlushSSIB(Ssib, Argv[2], Argv[3]));
  }
  if (StrCmp(Verb, u"add") == 0 && Argc == 5) {
    CHAR8 Command[kMaxText];
    if (!Narrow(Argv[4], Command)) return Usage();
    UINT64 Handle = 0;
    EFI_STATUS Status =
        Ssib->AddToQSSIB(Ssib, UINT8(StrDecimalToUintn(Argv[2])),
                         UINT16(StrDecimalToUintn(Argv[3])), 0, 0, 300, 0, 1, Command, &Handle);
    Print(u"ssibprobe: add: %r handle 0x%lX\n", Status, Handle);
    return Status;
  }
  if (StrCmp(Verb, u"addjob") == 0 && Argc == 7) {
    CHAR8 JobId[kMaxText];
    CHAR8 Command[kMaxText];
    if (!Narrow(Argv[5], JobId) || !Narrow(Argv[6], Command)) return Usage();
    UINT64 Handle = 0;
    EFI_STATUS Status = Ssib->X2AddToQSSIB(Ssib, UINT8(StrDecimalToUintn(Argv[2])),
                                           UINT16(StrDecimalToUintn(Argv[3])), 0, 0, 300, 0, 1,
                                           JobId, UINT8(StrHexToUintn(Argv[4])), Command, &Handle);
    Print(u"ssibprobe: addjob: %r handle 0x%lX\n", Status, Handle);
    return Status;
  }
  if (StrCmp(Verb, u"remove") == 0 && Argc == 3) {
    return Report(u"remove", Ssib->RmvFrQSSIB(Ssib, StrHexToUintn(Argv[2])));
  }
  if (StrCmp(Verb, u"purge") == 0 && Argc == 3) {
    return Report(u"purge", Ssib->PurgeQSSIB(Ssib, UINT8(StrDecimalToUintn(Argv[2]))));
  }
  if (StrCmp(Verb, u"get") == 0 && Argc == 3) {
    return Report(u"get", Ssib->GetSSIB(Ssib, UINT8(StrDecimalToUintn(Argv[2]))));
  }
  return Usage();
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ssibprobeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  EFI_SHELL_PARAMETERS_PROTOCOL* Parameters = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiShellParametersProtocolGuid,
                                    reinterpret_cast<VOID**>(&Parameters)))) {
    Print(u"ssibprobe: no shell parameters\n");
    return EFI_UNSUPPORTED;
  }
  ZYN_SSIB_PROTOCOL* Ssib = nullptr;
  if (EFI_ERROR(LocateProtocol(&Ssib))) {
    Print(u"ssibprobe: no job queue\n");
    return EFI_NOT_FOUND;
  }
  return Run(Ssib, Parameters->Argc, Parameters->Argv);
}
