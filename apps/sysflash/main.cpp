// sysflash's entry point, command line and dispatch.
#include "apps/sysflash/flowsteps.h"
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

// "/r" is an update with force: it tests the force flag and sets both.
constexpr flowsteps::OptionRule kOptions[] = {
    {'u', &UpdateFlag, {&UpdateFlag, nullptr}},
    {'r', &ForceFlag, {&UpdateFlag, &ForceFlag}},
    {'q', &PostUpdateFlag, {&PostUpdateFlag, nullptr}},
    {'s', &SkipDepCheckFlag, {&SkipDepCheckFlag, nullptr}},
};

}  // namespace

EFI_STATUS ParseCommandLine(int Argc, CHAR16** Argv) {
  return flowsteps::ParseOptions(Argc, Argv, kOptions, sizeof(kOptions) / sizeof(kOptions[0]));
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
