// sysflash's entry point and command line; the dispatch is the update
// tools' shared one (updateflow/tool_main.h).
#include "apps/sysflash/sysflash.h"
#include "apps/sysflash/updateflow/flowsteps.h"
#include "apps/sysflash/updateflow/tool_main.h"

namespace sysflash {

constinit flowsteps::OptionFlags gOptions = {};
constinit EFI_HANDLE gSysflashImage = nullptr;
constinit EFI_SYSTEM_TABLE* gSysflashSystemTable = nullptr;

VOID ResetOptions() {
  gOptions = {};
}

namespace {

// The update tools' options and "/s": no dependency check.
constexpr flowsteps::OptionRule kOptions[] = {
    flowsteps::kUpdateOption,
    flowsteps::kForceOption,
    flowsteps::kPostUpdateOption,
    {'s', &flowsteps::OptionFlags::SkipDepCheck, &flowsteps::OptionFlags::SkipDepCheck, nullptr},
};

}  // namespace

EFI_STATUS ParseCommandLine(int Argc, CHAR16** Argv) {
  return flowsteps::ParseOptions(Argc, Argv, kOptions, gOptions);
}

namespace {

constexpr flowsteps::UpdateTool kTool = {
    &gSysflashImage,
    &gSysflashSystemTable,
    &gOptions,
    ParseCommandLine,
    "IPMI Library not initialized \n",
    3,  // "sysflash.efi /q <document>"
    UpdateFunction,
    BIOSPostUpdate,
};

}  // namespace

int main(int Argc, CHAR16** Argv) {
  return flowsteps::UpdateToolMain(kTool, Argc, Argv);
}

}  // namespace sysflash

// The image entry: the toolkit builds the argument vector and calls main.
extern "C" EFI_STATUS EFIAPI sysflashEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  return flowsteps::RunUpdateToolImage(sysflash::kTool, ImageHandle, SystemTable, sysflash::main);
}
