// sysflash's entry point, command line and dispatch.
#include "apps/sysflash/sysflash.h"
#include "lib/ctlaccess/ipmi.h"
#include "support/efi_lib.h"
#include "support/toolkit/startup.h"
#include "support/toolkit/stdio.h"

namespace sysflash {

constinit BOOLEAN UpdateFlag = FALSE;
constinit BOOLEAN ForceFlag = FALSE;
constinit BOOLEAN PostUpdateFlag = FALSE;
constinit BOOLEAN SkipDepCheckFlag = FALSE;
constinit EFI_HANDLE gSysflashImage = nullptr;
constinit EFI_SYSTEM_TABLE* gSysflashSystemTable = nullptr;

VOID ResetOptions() {
  UpdateFlag = FALSE;
  ForceFlag = FALSE;
  PostUpdateFlag = FALSE;
  SkipDepCheckFlag = FALSE;
}

namespace {

// An option letter, the flag that tells it was given already, and the flags
// it sets ("/r" is an update with force).
struct OptionRule {
  CHAR8 Letter;
  BOOLEAN* Given;
  BOOLEAN* Sets[2];
};

constexpr OptionRule kOptions[] = {
    {'u', &UpdateFlag, {&UpdateFlag, nullptr}},
    {'r', &ForceFlag, {&UpdateFlag, &ForceFlag}},
    {'q', &PostUpdateFlag, {&PostUpdateFlag, nullptr}},
    {'s', &SkipDepCheckFlag, {&SkipDepCheckFlag, nullptr}},
};

const OptionRule* FindOption(CHAR16 Char) {
  // A character beyond ASCII is no option letter (its low byte could look
  // like one).
  if (Char > 0x7F) return nullptr;
  CHAR8 Letter = CHAR8(Char);
  if (Letter >= 'A' && Letter <= 'Z') Letter = CHAR8(Letter - 'A' + 'a');
  for (const OptionRule& Rule : kOptions) {
    if (Rule.Letter == Letter) return &Rule;
  }
  return nullptr;
}

}  // namespace

EFI_STATUS ParseCommandLine(int Argc, CHAR16** Argv) {
  EFI_STATUS Result = EFI_SUCCESS;
  for (int Index = 1; Index < Argc; ++Index) {
    const CHAR16* Arg = Argv[Index];
    if (Arg == nullptr || Arg[0] == 0 || Arg[1] == 0) continue;
    // Only the first two characters count: "/uXYZ" is "/u".
    const OptionRule* Rule = FindOption(Arg[1]);
    if (Rule == nullptr || Arg[0] != u'/') continue;
    // Each recognised option overwrites the result, so a repeated option
    // fails the parse only when no later option newly sets a flag.
    if (*Rule->Given) {
      Result = EFI_INVALID_PARAMETER;
      continue;
    }
    for (BOOLEAN* Flag : Rule->Sets) {
      if (Flag != nullptr) *Flag = TRUE;
    }
    Result = EFI_SUCCESS;
  }
  return Result;
}

int main(int Argc, CHAR16** Argv) {
  InitializeLib(gSysflashImage, gSysflashSystemTable);
  if (EFI_ERROR(ParseCommandLine(Argc, Argv))) {
    toolkit::printf("Error in parsing command line \n");
    return int(WRAPPER_ERROR);
  }
  // The library starts before the argument count is looked at, so its
  // failure is reported even for a bad command line.
  EFI_STATUS Status = InitializeIPMILib(gSysflashImage, gSysflashSystemTable);
  if (Status != EFI_SUCCESS) {
    toolkit::printf("IPMI Library not initialized \n");
    return int(Status);
  }
  if (UpdateFlag) {
    if (Argc >= 3) return int(UpdateFunction(Argv[2]));
    toolkit::wprintf(u"Invalid Arguments!!!! \n");
    return int(WRAPPER_ERROR);
  }
  if (PostUpdateFlag && Argc >= 3) return int(BIOSPostUpdate(Argv[2]));
  toolkit::wprintf(u"\n");
  toolkit::wprintf(u"Invalid Arguments!!!! \n");
  return int(WRAPPER_ERROR);
}

}  // namespace sysflash

// The image entry: the toolkit builds the argument vector and calls main.
extern "C" EFI_STATUS EFIAPI sysflashEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  sysflash::gSysflashImage = ImageHandle;
  sysflash::gSysflashSystemTable = SystemTable;
  sysflash::ResetOptions();
  EFI_STATUS Status = toolkit::ToolkitMain(ImageHandle, SystemTable, sysflash::main);
  // Nothing of this run is kept for the next image that shares the globals.
  sysflash::gSysflashImage = nullptr;
  sysflash::gSysflashSystemTable = nullptr;
  return Status;
}
