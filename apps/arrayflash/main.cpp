// arrayflash's entry point and command line; the dispatch is the update
// tools' shared one (apps/sysflash/updateflow/tool_main.h).
#include "apps/arrayflash/arrayflash.h"
#include "apps/sysflash/updateflow/tool_main.h"

namespace arrayflash {

constinit updateflow::OptionFlags gOptions = {};
constinit EFI_HANDLE gArrayflashImage = nullptr;
constinit EFI_SYSTEM_TABLE* gArrayflashSystemTable = nullptr;

VOID ResetOptions() {
  gOptions = {};
}

namespace {

// The update tools' options; "/s" is no option of this tool.
constexpr updateflow::OptionRule kOptions[] = {updateflow::kUpdateOption, updateflow::kForceOption,
                                               updateflow::kPostUpdateOption};

}  // namespace

EFI_STATUS ParseRAIDCommandLine(int Argc, CHAR16** Argv) {
  return updateflow::ParseOptions(Argc, Argv, kOptions, gOptions);
}

namespace {

constexpr updateflow::UpdateTool kTool = {
    &gArrayflashImage,
    &gArrayflashSystemTable,
    &gOptions,
    ParseRAIDCommandLine,
    "IPMI Library not initialized\n",
    // The post-update check takes one more argument, which it does not use.
    4,
    RAIDUpdateFunction,
    RAIDPostUpdate,
};

}  // namespace

int main(int Argc, CHAR16** Argv) {
  return updateflow::UpdateToolMain(kTool, Argc, Argv);
}

}  // namespace arrayflash

// The image entry: the toolkit builds the argument vector and calls main.
extern "C" EFI_STATUS EFIAPI arrayflashEntry(EFI_HANDLE ImageHandle,
                                             EFI_SYSTEM_TABLE* SystemTable) {
  // Every run leaves the record empty; nothing of an earlier machine is freed.
  arrayflash::gRun = arrayflash::RunState{};
  return updateflow::RunUpdateToolImage(arrayflash::kTool, ImageHandle, SystemTable,
                                        arrayflash::main);
}
