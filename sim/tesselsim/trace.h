// Call tracing of a booted machine: every member of the boot services and
// runtime services tables is replaced by a thunk of the member's own type that
// logs the call (the running image, the name, the arguments in short form)
// and forwards to the member it replaced, then logs the status and the
// pointers the call handed out.
//
//   InstallTrace(Machine, stderr);  // after Boot (and after anything that
//   ...                             // writes table members itself)
//   RemoveTrace(Machine);           // before Shutdown
//
// A call made while another is running is indented under it; a call without
// nested calls is one line:
//
//   markupcore.efi: AllocatePool(EfiBootServicesData, 104, 0x7FFC4F5A6C68) = Success,
//   *arg3=0x55AF6A939340 the machine: ConnectController(#2, NULL, NULL, TRUE) ...
//     markupcore.efi: LocateProtocol(NorvXml, NULL, 0x7FFC4F5A6DB8) = Success, *arg3=0x55AF6A939358
//   = ConnectController Not Found
//
// Exit does not return to its caller (it jumps back to StartImage): it is
// logged when called, and the StartImage it ends logs its status as usual.
#pragma once

#include <cstdio>
#include <string>

#include "uefi/uefi.h"

namespace sim {
class Machine;
}

namespace tesselsim {

// Wraps every member of Machine's boot and runtime services tables; lines go
// to Out. One machine is traced at a time.
void InstallTrace(sim::Machine& Machine, std::FILE* Out);
// Puts the original members back (before the machine shuts down).
void RemoveTrace(sim::Machine& Machine);
// Calls logged since InstallTrace.
unsigned long long TracedCalls();

// A GUID as the runner prints and traces it: by name where it has one (the
// machine's protocols, tables and groups, and the system's own variables:
// "NorvXml", "ProvisioningEnv"), else as XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX.
std::string GuidName(const EFI_GUID& Guid);

}  // namespace tesselsim
