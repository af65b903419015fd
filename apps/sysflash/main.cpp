// sysflash's entry point, command line and dispatch.
#include "apps/sysflash/sysflash.h"
#include "apps/sysflash/updateflow/flowsteps.h"
#include "lib/ctlaccess/ipmi.h"
#include "support/efi_lib.h"
#include "support/toolkit/startup.h"
#include "support/toolkit/stdio.h"

namespace sysflash {

constinit flowsteps::OptionFlags gOptions = {};
constinit EFI_HANDLE gSysflashImage = nullptr;
constinit EFI_SYSTEM_TABLE* gSysflashSystemTable = nullptr;

VOID ResetOptions() {
  gOptions = {};
}

namespace {

using Flags = flowsteps::OptionFlags;

// The options: letter, the flag that marks it given, the flags it sets.
// "/r" is an update with force: it tests the force flag and sets both.
constexpr flowsteps::OptionRule kOptions[] = {
    {'u', &Flags::Update, &Flags::Update, nullptr},
    {'r', &Flags::Force, &Flags::Update, &Flags::Force},
    {'q', &Flags::PostUpdate, &Flags::PostUpdate, nullptr},
    {'s', &Flags::SkipDepCheck, &Flags::SkipDepCheck, nullptr},
};

}  // namespace

EFI_STATUS ParseCommandLine(int Argc, CHAR16** Argv) {
  return flowsteps::ParseOptions(Argc, Argv, kOptions, gOptions);
}

int main(int Argc, CHAR16** Argv) {
  InitializeLib(gSysflashImage, gSysflashSystemTable);
  if (Failed(ParseCommandLine(Argc, Argv))) {
    toolkit::printf("Error in parsing command line \n");
    return int(WRAPPER_ERROR);
  }
  // The library starts before the argument count is looked at, so its
  // failure is reported even for a bad command line.
  EFI_STATUS Status = InitializeIPMILib(gSysflashImage, gSysflashSystemTable);
  if (Failed(Status)) {
    toolkit::printf("IPMI Library not initialized \n");
    return int(Status);
  }
  if (gOptions.Update) {
    if (Argc >= 3) return int(UpdateFunction(Argv[2]));
    toolkit::wprintf(u"Invalid Arguments!!!! \n");
    return int(WRAPPER_ERROR);
  }
  if (gOptions.PostUpdate && Argc >= 3) return int(BIOSPostUpdate(Argv[2]));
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
