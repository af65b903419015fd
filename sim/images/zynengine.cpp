// zynengine.efi: the configuration engine's view of the machine, for
// scenarios (a host-only shell application).
//
//   zynengine [-verify]
//
// For every ZYN_COMPONENT_PROTOCOL instance, in handle order: its identity,
// its location name and FQDD (asked of DEVICE_LOCATION_PROTOCOL with the
// instance handle's device path, when that service exists), and every
// document of the engine's walk. With -verify it then calls VerifyInstance
// against the current-values document it just read and prints the status,
// pExtStatus and any text the member returned. Misuse the engine noticed is
// printed last. Exits with EFI_SUCCESS, or EFI_INVALID_PARAMETER for an
// unknown option.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "sim/devices/config_engine.h"
#include "sim/images.h"
#include "sim/machine.h"

namespace {

void Say(EFI_SYSTEM_TABLE* St, const std::string& Line) {
  std::u16string Wide(Line.begin(), Line.end());
  Wide += u"\r\n";
  St->ConOut->OutputString(St->ConOut, Wide.data());
}

std::vector<std::string> Words(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* St) {
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  std::vector<std::string> Out;
  if (EFI_ERROR(St->BootServices->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid,
                                                 reinterpret_cast<VOID**>(&Loaded)))) {
    return Out;
  }
  const auto* Options = static_cast<const CHAR16*>(Loaded->LoadOptions);
  std::string Word;
  for (UINT32 I = 0; Options != nullptr && I < Loaded->LoadOptionsSize / sizeof(CHAR16); ++I) {
    CHAR16 C = Options[I];
    if (C == 0) break;
    if (C == u' ' || C == u'\t') {
      if (!Word.empty()) Out.push_back(Word);
      Word.clear();
    } else {
      Word += C < 0x80 ? char(C) : '?';
    }
  }
  if (!Word.empty()) Out.push_back(Word);
  return Out;
}

void PrintText(EFI_SYSTEM_TABLE* St, const char* Label,
               const std::optional<sim::ReturnedText>& Text) {
  if (!Text || !Text->HasData) return;
  Say(St, std::string("    ") + Label + ": " +
              (Text->Pool ? sim::ConfigEngine::Printable(Text->Text) : "(not pool memory)"));
}

EFI_STATUS EFIAPI ZynEngineEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  bool Verify = false;
  std::vector<std::string> Args = Words(ImageHandle, SystemTable);
  // The first word is the command itself.
  for (size_t I = 1; I < Args.size(); ++I) {
    if (Args[I] == "-verify") {
      Verify = true;
    } else {
      Say(SystemTable, "zynengine: unknown option " + Args[I] + " (usage: zynengine [-verify])");
      return EFI_INVALID_PARAMETER;
    }
  }
  sim::ConfigEngine Engine(sim::Machine::Current());
  std::vector<EFI_HANDLE> Handles = Engine.Instances();
  if (Handles.empty()) {
    Say(SystemTable, "zynengine: no component instances");
    return EFI_SUCCESS;
  }
  Say(SystemTable, "zynengine: " + std::to_string(Handles.size()) + " component instance" +
                       (Handles.size() == 1 ? "" : "s"));
  UINTN Number = 0;
  for (EFI_HANDLE Handle : Handles) {
    sim::EngineComponent Component = Engine.Survey(Handle);
    for (const std::string& Line : sim::ConfigEngine::Describe(Component, ++Number)) {
      Say(SystemTable, Line);
    }
    if (!Verify) continue;
    if (!Engine.Kept(Handle)) {
      Say(SystemTable, "  VerifyInstance: no current-values document to verify against");
      continue;
    }
    sim::MemberCall Call = Engine.VerifyStored(Handle);
    char Flags[16];
    std::snprintf(Flags, sizeof(Flags), "0x%X", Call.ExtStatusOut);
    Say(SystemTable, "  VerifyInstance: " + sim::ConfigEngine::StatusName(Call.Status) +
                         ", pExtStatus " + Flags);
    PrintText(SystemTable, "Stored.First", Call.StoredFirst);
    PrintText(SystemTable, "New", Call.NewItself);
  }
  for (const std::string& Finding : Engine.Findings()) {
    Say(SystemTable, "zynengine: " + Finding);
  }
  return EFI_SUCCESS;
}

sim::ImageRegistrar Registration("zynengine.efi", ZynEngineEntry, sim::ImageKind::Application);

}  // namespace
