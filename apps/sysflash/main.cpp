// sysflash's entry point and command line; the dispatch is the update
// tools' shared one (updateflow/tool_main.h).
#include "apps/sysflash/sysflash.h"
#include "apps/sysflash/updateflow/tool_main.h"
#include "apps/sysflash/updateflow/updateflow.h"

namespace sysflash {

constinit updateflow::OptionFlags gOptions = {};
constinit EFI_HANDLE gSysflashImage = nullptr;
constinit EFI_SYSTEM_TABLE* gSysflashSystemTable = nullptr;

VOID ResetOptions() {
  gOptions = {};
}

namespace {

// The update tools' options and "/s": no dependency check.
constexpr updateflow::OptionRule kOptions[] = {
    updateflow::kUpdateOption,
    updateflow::kForceOption,
    updateflow::kPostUpdateOption,
    {'s', &updateflow::OptionFlags::SkipDepCheck, &updateflow::OptionFlags::SkipDepCheck, nullptr},
};

}  // namespace

EFI_STATUS ParseCommandLine(int Argc, CHAR16** Argv) {
  return updateflow::ParseOptions(Argc, Argv, kOptions, gOptions);
}

namespace {

constexpr updateflow::UpdateTool kTool = {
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
  return updateflow::UpdateToolMain(kTool, Argc, Argv);
}

}  // namespace sysflash

// The image entry: the toolkit builds the argument vector and calls main.
extern "C" EFI_STATUS EFIAPI sysflashEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  return updateflow::RunUpdateToolImage(sysflash::kTool, ImageHandle, SystemTable, sysflash::main);
}
