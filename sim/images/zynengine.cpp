// zynengine.efi: the configuration engine's view of the machine, for
// scenarios (a host-only shell application).
//
//   zynengine [-instance N] [-seed N] [-mode Restore|Normal] [-servicetag TAG]
//             [-stoponerror] [-nopreservevd] [-runmode FILE] [STEP ...]
//   STEP: -get N | -store | -keep FILE | -verify | -pending FILE | -set FILE |
//         -restore | -restoretext FILE
//
// For every ZYN_COMPONENT_PROTOCOL instance (or only the N-th, -instance),
// in handle order: its identity, its location name and FQDD (asked of
// DEVICE_LOCATION_PROTOCOL with the instance handle's device path, when that
// service exists), and every document of the engine's walk. Then the steps,
// in the order given, each printed with its result:
//   -get N      GetInstance of instance N (1: the current values again, 2:
//               the possible values);
//   -store      keeps the current-values document just read as the
//               instance's stored document: the non-volatile UEFI variable
//               ZynStored<n> (n: the instance's number) under
//               kZynEngineStoreGuid, so it survives a reset and shows in the
//               scenario's state;
//   -keep F     makes the document in file F the instance's stored document
//               for the steps after it (an earlier boot's document, such as
//               one from another card or another firmware), without
//               writing ZynStored<n>;
//   -verify     VerifyInstance against the stored document (New empty);
//               pExtStatus starts at the -seed value and is carried from
//               call to call (without -seed it is zeroed before each call);
//   -pending F  VerifyInstance of the pending document in file F;
//   -set F      SetInstance with the new document in file F;
//   -restore    SetInstance with the stored document and New empty;
//   -restoretext F  SetInstance with the document in file F passed in Stored
//               itself as a text (the direct-HII members' form), New empty.
// The stored document is the instance's ZynStored<n> when it exists, else the
// current-values document of this walk. Every VerifyInstance and SetInstance
// passes the run-mode document built from -mode (default Normal),
// -servicetag (sets SetServiceTag), -stoponerror and -nopreservevd, or the
// text of the file -runmode names (passed as it is, for run-mode documents
// the options cannot write). FILE is a
// shell path ("fs0:\new.xml", or relative to the current directory). Misuse
// the engine noticed is printed last. Exits with EFI_SUCCESS, or
// EFI_INVALID_PARAMETER for a bad command line (or a FILE that cannot be
// read).
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "sim/devices/config_engine.h"
#include "sim/hex.h"
#include "sim/images.h"
#include "sim/machine.h"
#include "sim/shell.h"
#include "sim/utf8.h"
#include "sim/volumes.h"

namespace {

using sim::Hex;

// Vendor GUID of the stored documents.
constexpr EFI_GUID kZynEngineStoreGuid = {
    0x6A1C4E2B, 0x7D39, 0x4F0A, {0x9E, 0x52, 0x3B, 0x8C, 0x71, 0xD4, 0x20, 0x5F}};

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

// A file named the way the shell names it, read from its volume. False
// when there is no such file.
bool ReadShellFile(const std::string& Name, std::string* Contents) {
  sim::Machine& M = sim::Machine::Current();
  std::string Path = Name;
  if (Path.find(':') == std::string::npos) {
    std::string Cwd = sim::Utf8Of(M.Shell().CurrentDirectory());  // "fs0:\dir"
    if (Cwd.empty()) return false;
    if (!Path.empty() && Path[0] == '\\') {
      Path = Cwd.substr(0, Cwd.find(':') + 1) + Path;
    } else {
      Path = Cwd + (Cwd.back() == '\\' ? "" : "\\") + Path;
    }
  }
  size_t Colon = Path.find(':');
  std::optional<EFI_HANDLE> Volume = M.Shell().Resolve(Path.substr(0, Colon + 1));
  sim::Volume* V = Volume ? M.Volumes().FindByHandle(*Volume) : nullptr;
  if (V == nullptr) return false;
  std::string Inside = Path.substr(Colon + 1);
  for (char& C : Inside) C = C == '\\' ? '/' : C;
  while (!Inside.empty() && Inside[0] == '/') Inside.erase(0, 1);
  return V->ReadFile(Inside, Contents);
}

struct Step {
  enum class Kind { Get, Store, Keep, Verify, Pending, Set, Restore, RestoreText };
  explicit Step(Kind K) : What(K) {}
  Kind What;
  UINT32 Instance = 0;   // Get
  std::string File;      // Keep, Pending, Set, RestoreText
  std::string Document;  // read from File
};

struct CommandLine {
  bool Ok = true;
  std::optional<size_t> Only;  // -instance N (1-based)
  std::optional<UINT32> Seed;
  bool Restore = false;
  bool SetServiceTag = false;
  std::string ServiceTag;
  bool StopOnError = false;
  bool PreserveVD = true;
  bool RunModeGiven = false;               // one of -mode, -servicetag, -stoponerror, -nopreservevd
  std::optional<std::string> RunModeText;  // -runmode FILE
  std::vector<Step> Steps;
};

constexpr const char* kUsage =
    "usage: zynengine [-instance N] [-seed N] [-mode Restore|Normal] [-servicetag TAG] "
    "[-stoponerror] [-nopreservevd] [-runmode FILE] [-get N | -store | -keep FILE | -verify | "
    "-pending FILE | -set FILE | -restore | -restoretext FILE] ...";

std::optional<UINT64> Number(const std::string& Text) {
  if (Text.empty()) return std::nullopt;
  char* End = nullptr;
  unsigned long long V = std::strtoull(Text.c_str(), &End, 0);
  if (End == nullptr || *End != '\0') return std::nullopt;
  return V;
}

CommandLine Parse(EFI_SYSTEM_TABLE* St, const std::vector<std::string>& Args) {
  CommandLine C;
  auto Bad = [&](const std::string& Why) {
    Say(St, "zynengine: " + Why + " (" + kUsage + ")");
    C.Ok = false;
  };
  // The first word is the command itself.
  for (size_t I = 1; I < Args.size() && C.Ok; ++I) {
    const std::string& A = Args[I];
    bool HasValue = I + 1 < Args.size();
    const std::string Value = HasValue ? Args[I + 1] : std::string();
    auto NeedValue = [&] {
      if (!HasValue) Bad(A + " needs a value");
      ++I;
      return HasValue;
    };
    if (A == "-verify") {
      C.Steps.emplace_back(Step::Kind::Verify);
    } else if (A == "-store") {
      C.Steps.emplace_back(Step::Kind::Store);
    } else if (A == "-restore") {
      C.Steps.emplace_back(Step::Kind::Restore);
    } else if (A == "-get") {
      if (!NeedValue()) break;
      std::optional<UINT64> N = Number(Value);
      if (!N || *N > 0xFFFFFFFF) {
        Bad("-get needs an instance number");
      } else {
        Step S(Step::Kind::Get);
        S.Instance = UINT32(*N);
        C.Steps.push_back(S);
      }
    } else if (A == "-pending" || A == "-set" || A == "-keep" || A == "-restoretext") {
      if (!NeedValue()) break;
      Step S(A == "-set"           ? Step::Kind::Set
             : A == "-keep"        ? Step::Kind::Keep
             : A == "-restoretext" ? Step::Kind::RestoreText
                                   : Step::Kind::Pending);
      S.File = Value;
      if (!ReadShellFile(Value, &S.Document)) {
        Bad("cannot read " + Value);
      } else {
        C.Steps.push_back(S);
      }
    } else if (A == "-instance") {
      if (!NeedValue()) break;
      std::optional<UINT64> N = Number(Value);
      if (!N || *N == 0) {
        Bad("-instance needs a number from 1");
      } else {
        C.Only = size_t(*N);
      }
    } else if (A == "-seed") {
      if (!NeedValue()) break;
      std::optional<UINT64> N = Number(Value);
      if (!N || *N > 0xFFFFFFFF) {
        Bad("-seed needs a 32-bit number");
      } else {
        C.Seed = UINT32(*N);
      }
    } else if (A == "-mode") {
      if (!NeedValue()) break;
      C.RunModeGiven = true;
      if (Value == "Restore" || Value == "restore") {
        C.Restore = true;
      } else if (Value == "Normal" || Value == "normal") {
        C.Restore = false;
      } else {
        Bad("-mode is Restore or Normal");
      }
    } else if (A == "-servicetag") {
      if (!NeedValue()) break;
      C.SetServiceTag = true;
      C.ServiceTag = Value;
      C.RunModeGiven = true;
    } else if (A == "-runmode") {
      if (!NeedValue()) break;
      std::string Text;
      if (!ReadShellFile(Value, &Text)) {
        Bad("cannot read " + Value);
      } else {
        C.RunModeText = Text;
        C.RunModeGiven = true;
      }
    } else if (A == "-stoponerror") {
      C.StopOnError = true;
      C.RunModeGiven = true;
    } else if (A == "-nopreservevd") {
      C.PreserveVD = false;
      C.RunModeGiven = true;
    } else {
      Bad("unknown option " + A);
    }
  }
  return C;
}

std::u16string StoreName(size_t Number) {
  std::string Name = "ZynStored" + std::to_string(Number);
  return std::u16string(Name.begin(), Name.end());
}

// The instance's stored document, or nothing.
std::optional<std::string> LoadStored(EFI_SYSTEM_TABLE* St, size_t Number) {
  std::u16string Name = StoreName(Number);
  UINTN Size = 0;
  EFI_STATUS Status = St->RuntimeServices->GetVariable(
      Name.data(), const_cast<EFI_GUID*>(&kZynEngineStoreGuid), nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return std::nullopt;
  std::string Text(Size, '\0');
  Status = St->RuntimeServices->GetVariable(
      Name.data(), const_cast<EFI_GUID*>(&kZynEngineStoreGuid), nullptr, &Size, Text.data());
  if (EFI_ERROR(Status)) return std::nullopt;
  Text.resize(Size);
  return Text;
}

EFI_STATUS SaveStored(EFI_SYSTEM_TABLE* St, size_t Number, const std::string& Document) {
  std::u16string Name = StoreName(Number);
  return St->RuntimeServices->SetVariable(
      Name.data(), const_cast<EFI_GUID*>(&kZynEngineStoreGuid),
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
      Document.size(), const_cast<char*>(Document.data()));
}

// The current-values text of the walk just made, or nothing.
std::optional<std::string> CurrentValues(const sim::EngineComponent& Component) {
  for (const sim::EngineDocument& Doc : Component.Documents) {
    if (Doc.Status == EFI_SUCCESS && Doc.Result && Doc.Result->Pool &&
        (Doc.Instance == ZYN_INSTANCE_CURRENT || Doc.Instance == ZYN_INSTANCE_CURRENT_ALT)) {
      return Doc.Result->Text;
    }
  }
  return std::nullopt;
}

void RunStep(EFI_SYSTEM_TABLE* St, sim::ConfigEngine& Engine, EFI_HANDLE Handle, size_t Number,
             const sim::EngineComponent& Component, const CommandLine& C, const Step& S) {
  const std::string Seed = C.Seed ? " (seed " + Hex(*C.Seed) + ")" : "";
  auto Verified = [&](const std::string& What, const sim::MemberCall& Call) {
    Say(St, "  VerifyInstance" + What + ": " + sim::ConfigEngine::StatusName(Call.Status) +
                ", pExtStatus " + Hex(Call.ExtStatusOut) + Seed);
    PrintText(St, "Stored.First", Call.StoredFirst);
    PrintText(St, "New.First", Call.NewFirst);
    PrintText(St, "New", Call.NewItself);
  };
  auto WasSet = [&](const std::string& What, const sim::MemberCall& Call) {
    Say(St, "  SetInstance" + What + ": " + sim::ConfigEngine::StatusName(Call.Status));
    PrintText(St, "Stored.First", Call.StoredFirst);
    PrintText(St, "New.First", Call.NewFirst);
    PrintText(St, "New", Call.NewItself);
  };
  const bool HasStored = Engine.Kept(Handle).has_value();
  switch (S.What) {
    case Step::Kind::Get: {
      sim::EngineDocument Doc = Engine.Get(Handle, S.Instance);
      std::string Line = "  GetInstance " + std::to_string(S.Instance) + ": " +
                         sim::ConfigEngine::StatusName(Doc.Status);
      if (Doc.NextInstance) Line += ", NextInstance " + Hex(*Doc.NextInstance);
      if (Doc.Result && Doc.Result->HasData) Line += ", Size " + std::to_string(Doc.Result->Size);
      Say(St, Line);
      if (Doc.Result && Doc.Result->Pool) {
        Say(St, "    " + sim::ConfigEngine::Printable(Doc.Result->Text));
      }
      return;
    }
    case Step::Kind::Store: {
      std::optional<std::string> Current = CurrentValues(Component);
      if (!Current) {
        Say(St, "  Store: no current-values document to keep");
        return;
      }
      EFI_STATUS Status = SaveStored(St, Number, *Current);
      if (!EFI_ERROR(Status)) Engine.Keep(Handle, *Current);
      Say(St, "  Store: " + std::to_string(Current->size()) + " bytes as ZynStored" +
                  std::to_string(Number) + ": " + sim::ConfigEngine::StatusName(Status));
      return;
    }
    case Step::Kind::Keep:
      Engine.Keep(Handle, S.Document);
      Say(St, "  Keep: " + std::to_string(S.Document.size()) + " bytes from " + S.File +
                  " as the stored document");
      return;
    case Step::Kind::Verify:
      if (!HasStored) {
        Say(St, "  VerifyInstance: no current-values document to verify against");
        return;
      }
      Verified("", Engine.VerifyStored(Handle));
      return;
    case Step::Kind::Pending:
      Verified(" (pending " + S.File + ")", Engine.VerifyPending(Handle, S.Document));
      return;
    case Step::Kind::Set:
      WasSet(" (new " + S.File + ")", Engine.Apply(Handle, S.Document));
      return;
    case Step::Kind::Restore:
      if (!HasStored) {
        Say(St, "  SetInstance (restore): no stored document to restore");
        return;
      }
      WasSet(" (restore)", Engine.Restore(Handle));
      return;
    case Step::Kind::RestoreText:
      WasSet(" (restore text " + S.File + ")", Engine.RestoreText(Handle, S.Document));
      return;
  }
}

EFI_STATUS EFIAPI ZynEngineEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  CommandLine C = Parse(SystemTable, Words(ImageHandle, SystemTable));
  if (!C.Ok) return EFI_INVALID_PARAMETER;
  sim::ConfigEngine Engine(sim::Machine::Current());
  Engine.Options().RunMode = C.RunModeText
                                 ? *C.RunModeText
                                 : sim::ZynRunModeText(C.Restore, C.SetServiceTag, C.ServiceTag,
                                                       C.StopOnError, C.PreserveVD);
  if (C.Seed) {
    Engine.Options().ExtStatus = sim::ExtStatusPolicy::Carry;
    Engine.Options().ExtStatusSeed = *C.Seed;
  }
  std::vector<EFI_HANDLE> Handles = Engine.Instances();
  if (Handles.empty()) {
    Say(SystemTable, "zynengine: no component instances");
    return EFI_SUCCESS;
  }
  Say(SystemTable, "zynengine: " + std::to_string(Handles.size()) + " component instance" +
                       (Handles.size() == 1 ? "" : "s"));
  if (C.Only && *C.Only > Handles.size()) {
    Say(SystemTable, "zynengine: there is no instance " + std::to_string(*C.Only));
    return EFI_SUCCESS;
  }
  bool ShowRunMode = C.RunModeGiven;
  for (const Step& S : C.Steps) {
    ShowRunMode = ShowRunMode || S.What == Step::Kind::Set || S.What == Step::Kind::Restore ||
                  S.What == Step::Kind::Pending;
  }
  if (ShowRunMode) {
    Say(SystemTable,
        "zynengine: run mode " + sim::ConfigEngine::Printable(Engine.Options().RunMode));
  }
  for (size_t Number = 1; Number <= Handles.size(); ++Number) {
    if (C.Only && *C.Only != Number) continue;
    EFI_HANDLE Handle = Handles[Number - 1];
    std::optional<std::string> Stored = LoadStored(SystemTable, Number);
    if (Stored) Engine.Keep(Handle, *Stored);
    sim::EngineComponent Component = Engine.Survey(Handle);
    for (const std::string& Line : sim::ConfigEngine::Describe(Component, Number)) {
      Say(SystemTable, Line);
    }
    if (Stored) {
      Say(SystemTable, "  Stored: " + std::to_string(Stored->size()) + " bytes from ZynStored" +
                           std::to_string(Number));
    }
    for (const Step& S : C.Steps) RunStep(SystemTable, Engine, Handle, Number, Component, C, S);
  }
  for (const std::string& Finding : Engine.Findings()) {
    Say(SystemTable, "zynengine: " + Finding);
  }
  return EFI_SUCCESS;
}

sim::ImageRegistrar Registration("zynengine.efi", ZynEngineEntry, sim::ImageKind::Application);

}  // namespace
