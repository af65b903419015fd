// The entry and dispatch both update tools (sysflash, arrayflash) share:
// the image entry keeps the image and system table for one run; main
// parses the options, starts the IPMI library and runs the update ("/u",
// "/r") or the post-update check ("/q"). Each tool passes its own table:
// option parser, actions, the one message that differs and the arguments
// "/q" needs.
#pragma once

#include "apps/sysflash/updateflow/updateflow.h"
#include "support/toolkit/startup.h"

namespace updateflow {

// The options both tools take: "/u" an update; "/r" an update with force
// (it tests the force flag and sets both); "/q" the post-update check.
inline constexpr OptionRule kUpdateOption = {'u', &OptionFlags::Update, &OptionFlags::Update,
                                             nullptr};
inline constexpr OptionRule kForceOption = {'r', &OptionFlags::Force, &OptionFlags::Update,
                                            &OptionFlags::Force};
inline constexpr OptionRule kPostUpdateOption = {'q', &OptionFlags::PostUpdate,
                                                 &OptionFlags::PostUpdate, nullptr};

// One update tool as its entry and main see it; every pointer is the
// tool's own (a constexpr table: an image runs no static constructors).
struct UpdateTool {
  EFI_HANDLE* Image;               // the image handle of the run
  EFI_SYSTEM_TABLE** SystemTable;  // the system table of the run
  OptionFlags* Options;            // cleared at entry, set by ParseCommandLine
  EFI_STATUS (*ParseCommandLine)(int Argc, CHAR16** Argv);
  const CHAR8* IpmiNotStarted;  // printed when the IPMI library does not start
  int PostUpdateArgc;           // the least Argc of "/q" (the program name counted)
  EFI_STATUS (*Update)(const CHAR16* DocumentPath);      // "/u", "/r"
  EFI_STATUS (*PostUpdate)(const CHAR16* DocumentPath);  // "/q"
};

// The image entry: keeps ImageHandle and SystemTable in the tool's globals
// and clears its options, has the toolkit call Main with the argument
// vector, then clears the globals again (nothing of a run is kept for the
// next image that shares them). Answers ToolkitMain's status.
EFI_STATUS RunUpdateToolImage(const UpdateTool& Tool, EFI_HANDLE ImageHandle,
                              EFI_SYSTEM_TABLE* SystemTable, toolkit::ToolMain Main);

// The tool's main. A command line ParseCommandLine refuses prints "Error in
// parsing command line \n"; then the IPMI library starts before the
// argument count is looked at, so its failure (IpmiNotStarted, answering
// its status) is reported even for a bad command line. "/u" or "/r" with a
// path runs Update(Argv[2]) ("Invalid Arguments!!!! \n" without one); "/q"
// with PostUpdateArgc arguments runs PostUpdate(Argv[2]); anything else
// prints "\nInvalid Arguments!!!! \n". Answers the action's status, or
// WRAPPER_ERROR.
int UpdateToolMain(const UpdateTool& Tool, int Argc, CHAR16** Argv);

}  // namespace updateflow
