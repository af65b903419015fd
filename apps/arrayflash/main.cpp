// arrayflash's entry point, command line and dispatch.
#include "apps/arrayflash/arrayflash.h"
#include "lib/ctlaccess/ipmi.h"
#include "support/efi_lib.h"
#include "support/toolkit/startup.h"
#include "support/toolkit/stdio.h"

namespace arrayflash {

constinit flowsteps::OptionFlags gOptions = {};
constinit EFI_HANDLE gArrayflashImage = nullptr;
constinit EFI_SYSTEM_TABLE* gArrayflashSystemTable = nullptr;

VOID ResetOptions() {
  gOptions = {};
}

namespace {

using Flags = flowsteps::OptionFlags;

// The options: letter, the flag that marks it given, the flags it sets.
// "/r" is an update with force: it tests the force flag and sets both.
// "/s" is no option of this tool.
constexpr flowsteps::OptionRule kOptions[] = {
    {'u', &Flags::Update, &Flags::Update, nullptr},
    {'r', &Flags::Force, &Flags::Update, &Flags::Force},
    {'q', &Flags::PostUpdate, &Flags::PostUpdate, nullptr},
};

}  // namespace

EFI_STATUS ParseRAIDCommandLine(int Argc, CHAR16** Argv) {
  return flowsteps::ParseOptions(Argc, Argv, kOptions, gOptions);
}

int main(int Argc, CHAR16** Argv) {
  InitializeLib(gArrayflashImage, gArrayflashSystemTable);
  if (Failed(ParseRAIDCommandLine(Argc, Argv))) {
    toolkit::printf("Error in parsing command line \n");
    return int(WRAPPER_ERROR);
  }
  // The library starts before the argument count is looked at, so its
  // failure is reported even for a bad command line.
  EFI_STATUS Status = InitializeIPMILib(gArrayflashImage, gArrayflashSystemTable);
  if (Failed(Status)) {
    toolkit::printf("IPMI Library not initialized\n");
    return int(Status);
  }
  if (gOptions.Update) {
    if (Argc >= 3) return int(RAIDUpdateFunction(Argv[2]));
    toolkit::wprintf(u"Invalid Arguments!!!! \n");
    return int(WRAPPER_ERROR);
  }
  // The post-update check takes one more argument, which it does not use.
  if (gOptions.PostUpdate && Argc >= 4) return int(RAIDPostUpdate(Argv[2]));
  toolkit::wprintf(u"\n");
  toolkit::wprintf(u"Invalid Arguments!!!! \n");
  return int(WRAPPER_ERROR);
}

}  // namespace arrayflash

// The image entry: the toolkit builds the argument vector and calls main.
extern "C" EFI_STATUS EFIAPI arrayflashEntry(EFI_HANDLE ImageHandle,
                                             EFI_SYSTEM_TABLE* SystemTable) {
  arrayflash::gArrayflashImage = ImageHandle;
  arrayflash::gArrayflashSystemTable = SystemTable;
  arrayflash::ResetOptions();
  // Every run leaves the record empty; nothing of an earlier machine is freed.
  arrayflash::gRun = arrayflash::RunState{};
  EFI_STATUS Status = toolkit::ToolkitMain(ImageHandle, SystemTable, arrayflash::main);
  // Nothing of this run is kept for the next image that shares the globals.
  arrayflash::gArrayflashImage = nullptr;
  arrayflash::gArrayflashSystemTable = nullptr;
  return Status;
}
