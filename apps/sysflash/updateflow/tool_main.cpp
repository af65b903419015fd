/*
 * Stores the image handle and system table where the tool's main can reach them, clears the
 * options, and runs the toolkit main between that setup and a reset of both slots. The main parses
 * the command line, starts IPMI, then hands Argv[2] to Update or PostUpdate.
 */
#include "apps/sysflash/updateflow/tool_main.h"

#include "lib/ctlaccess/ipmi.h"
#include "support/efi_lib.h"
#include "support/toolkit/stdio.h"

namespace updateflow {

EFI_STATUS RunUpdateToolImage(const UpdateTool& Tool, EFI_HANDLE ImageHandle,
                              EFI_SYSTEM_TABLE* SystemTable, toolkit::ToolMain Main) {
  *Tool.Image = ImageHandle;
  *Tool.SystemTable = SystemTable;
  *Tool.Options = {};
  // Main runs inside this call and reads the handle and table stored just above.
  EFI_STATUS Status = toolkit::ToolkitMain(ImageHandle, SystemTable, Main);
  *Tool.Image = nullptr;
  *Tool.SystemTable = nullptr;
  return Status;
}

int UpdateToolMain(const UpdateTool& Tool, int Argc, CHAR16** Argv) {
  InitializeLib(*Tool.Image, *Tool.SystemTable);
  if (Failed(Tool.ParseCommandLine(Argc, Argv))) {
    toolkit::printf("Error in parsing command line \n");
    return int(WRAPPER_ERROR);
  }
  EFI_STATUS Status = InitializeIPMILib(*Tool.Image, *Tool.SystemTable);
  if (Failed(Status)) {
    toolkit::printf("%s", Tool.IpmiNotStarted);
    return int(Status);
  }
  // Update wins over PostUpdate; with fewer than three arguments Argv[2] does not exist.
  if (Tool.Options->Update) {
    if (Argc >= 3) return int(Tool.Update(Argv[2]));
    toolkit::wprintf(u"Invalid Arguments!!!! \n");
    return int(WRAPPER_ERROR);
  }
  // A PostUpdate request below the tool's own minimum count falls through to the invalid-arguments
  // message.
  if (Tool.Options->PostUpdate && Argc >= Tool.PostUpdateArgc) {
    return int(Tool.PostUpdate(Argv[2]));
  }
  toolkit::wprintf(u"\n");
  toolkit::wprintf(u"Invalid Arguments!!!! \n");
  return int(WRAPPER_ERROR);
}

}  // namespace updateflow
