// nshell.efi: the shell image a tool's system() starts. It runs the command
// line of its LoadOptions in the machine's shell (same map table, variables
// and current directory) and returns the command's status.
#include "sim/device_paths.h"
#include "sim/images.h"
#include "sim/machine.h"
#include "sim/shell.h"

namespace {

EFI_STATUS EFIAPI NShellEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  EFI_STATUS Status = SystemTable->BootServices->HandleProtocol(
      ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID**>(&Loaded));
  if (EFI_ERROR(Status)) return Status;
  std::u16string Line;
  const auto* Options = static_cast<const CHAR16*>(Loaded->LoadOptions);
  for (UINT32 I = 0; Options != nullptr && I < Loaded->LoadOptionsSize / sizeof(CHAR16); ++I) {
    if (Options[I] == 0) break;
    Line.push_back(Options[I]);
  }
  std::u16string File = sim::dp::LastFileName(Loaded->FilePath);
  size_t Sep = File.find_last_of(u"\\/");
  if (Sep != std::u16string::npos) File = File.substr(Sep + 1);
  return sim::Machine::Current().Shell().RunShellImage(Line, File);
}

sim::ImageRegistrar Registration("nshell.efi", NShellEntry, sim::ImageKind::Application);

}  // namespace
