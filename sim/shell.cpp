// The simulated shell: running command lines and scripts, variables, the map
// table and the current directory.
#include "sim/shell.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sim/events.h"
#include "sim/handles.h"
#include "sim/images.h"
#include "sim/machine.h"
#include "sim/shell_impl.h"
#include "sim/variables.h"

namespace sim {

namespace {

constexpr int kMaxDepth = 32;       // nested command lines (tools calling Execute, scripts)
constexpr size_t kMaxScripts = 16;  // nested scripts
constexpr UINT32 kNonVolatileAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kVolatileAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;

bool IsBlank(char16_t C) {
  return C == u' ' || C == u'\t';
}

// Text without its leading blanks and trailing blanks and line ends.
std::u16string_view TrimView(std::u16string_view Text) {
  size_t B = 0;
  size_t E = Text.size();
  while (B < E && IsBlank(Text[B])) ++B;
  while (E > B && (IsBlank(Text[E - 1]) || Text[E - 1] == u'\r' || Text[E - 1] == u'\n')) --E;
  return Text.substr(B, E - B);
}

// Where a line's comment starts (its size without one): at the first '#'
// that no '^' takes literally.
size_t CommentStart(std::u16string_view Line) {
  for (size_t I = Line.find_first_of(u"^#"); I != std::u16string_view::npos;
       I = Line.find_first_of(u"^#", I + 2)) {
    if (Line[I] == u'#') return I;
  }
  return Line.size();
}

// Names the shell computes itself; they are not UEFI variables. Variable
// names are case-sensitive, these ones too.
bool IsDynamic(const std::u16string& Name) {
  return Name == u"lasterror" || Name == u"cwd";
}

std::u16string ValueOf(const std::vector<UINT8>& Data) {
  std::u16string Value;
  for (size_t I = 0; I + 1 < Data.size(); I += 2) {
    char16_t C = char16_t(Data[I] | (Data[I + 1] << 8));
    if (C == 0) break;
    Value.push_back(C);
  }
  return Value;
}

bool QuotesBalanced(std::u16string_view Line) {
  bool Open = false;
  for (size_t I = Line.find_first_of(u"^\""); I != std::u16string_view::npos;
       I = Line.find_first_of(u"^\"", Line[I] == u'^' ? I + 2 : I + 1)) {
    if (Line[I] == u'"') Open = !Open;
  }
  return !Open;
}

// Lines of a script text (CR-LF or LF), a leading byte-order mark dropped.
// A line is a view of Text; a line with a CR in it is kept, without its
// CRs, in Store, which must not grow while the lines are in use.
std::vector<std::u16string_view> Lines(const std::u16string& Text,
                                       std::vector<std::u16string>* Store) {
  std::vector<std::u16string_view> Out;
  size_t I = (!Text.empty() && Text[0] == 0xFEFF) ? 1 : 0;
  Out.reserve(size_t(std::count(Text.begin() + I, Text.end(), u'\n')) + 1);
  Store->reserve(size_t(std::count(Text.begin() + I, Text.end(), u'\r')));
  const std::u16string_view All(Text);
  while (I < All.size()) {
    size_t End = All.find(u'\n', I);
    const bool Ended = End != std::u16string_view::npos;
    if (!Ended) End = All.size();
    std::u16string_view Line = All.substr(I, End - I);
    I = End + 1;
    if (Line.find(u'\r') != std::u16string_view::npos) {
      std::u16string Kept;
      for (char16_t C : Line) {
        if (C != u'\r') Kept.push_back(C);
      }
      if (!Ended && Kept.empty()) continue;
      Store->push_back(std::move(Kept));
      Line = Store->back();
    } else if (!Ended && Line.empty()) {
      continue;
    }
    Out.push_back(Line);
  }
  return Out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shell

Shell::Shell(Machine& Owner) : Owner_(Owner), Impl_(std::make_unique<Impl>(*this)) {}

Shell::~Shell() = default;

void Shell::InstallServices() {
  if (Handle_ != nullptr) return;
  if (Services_ == ShellServices::Environment) {
    Owner_.Handles().InstallProtocol(&Handle_, gEfiShellEnvironmentProtocolGuid,
                                     &Impl_->Env.Protocol);
  } else if (Services_ == ShellServices::UefiShell) {
    Owner_.Handles().InstallProtocol(&Handle_, gEfiShellProtocolGuid, &Impl_->UefiShell.Protocol);
  }
}

void Shell::RemoveServices() {
  if (Handle_ == nullptr) return;
  if (Services_ == ShellServices::Environment) {
    Owner_.Handles().UninstallProtocol(Handle_, gEfiShellEnvironmentProtocolGuid,
                                       &Impl_->Env.Protocol);
  } else if (Services_ == ShellServices::UefiShell) {
    Owner_.Handles().UninstallProtocol(Handle_, gEfiShellProtocolGuid, &Impl_->UefiShell.Protocol);
  }
  Handle_ = nullptr;
}

void Shell::SetServices(ShellServices Services) {
  if (Services == Services_) return;
  RemoveServices();
  Services_ = Services;
  InstallServices();
}

EFI_STATUS Shell::Execute(const std::u16string& CommandLine) {
  EFI_STATUS Status = Impl_->RunLine(CommandLine);
  Impl_->Finish();
  return Status;
}

EFI_STATUS Shell::Execute(const std::string& CommandLine) {
  return Execute(Utf16Of(CommandLine));
}

void Shell::SetCommandLimit(UINT64 Max) {
  Limited_ = Max != 0;
  CommandsLeft_ = Max;
  LimitReached_ = false;
}

EFI_STATUS Shell::RunScript(const std::u16string& ScriptText) {
  EFI_STATUS Status = Impl_->RunScriptText(ScriptText, {u"startup.nsh"}, true);
  Impl_->Finish();
  return Status;
}

EFI_STATUS Shell::RunScript(const std::string& ScriptText) {
  return RunScript(Utf16Of(ScriptText));
}

EFI_STATUS Shell::RunScriptFile(const std::string& HostPath) {
  std::ifstream In(HostPath, std::ios::binary);
  if (!In) return EFI_NOT_FOUND;
  std::stringstream Buffer;
  Buffer << In.rdbuf();
  std::string Bytes = Buffer.str();
  std::u16string Text;
  if (Bytes.size() >= 2 && UINT8(Bytes[0]) == 0xFF && UINT8(Bytes[1]) == 0xFE) {
    for (size_t I = 2; I + 1 < Bytes.size(); I += 2) {
      Text.push_back(char16_t(UINT8(Bytes[I]) | (UINT8(Bytes[I + 1]) << 8)));
    }
  } else {
    Text = Utf16Of(Bytes);
  }
  size_t Slash = HostPath.find_last_of("/\\");
  std::u16string Name = Utf16Of(Slash == std::string::npos ? HostPath : HostPath.substr(Slash + 1));
  EFI_STATUS Status = Impl_->RunScriptText(Text, {Name}, true);
  Impl_->Finish();
  return Status;
}

std::optional<std::u16string> Shell::GetVariable(const std::u16string& Name) const {
  // The UEFI shell prints "lasterror" from a 32-bit field: OVMF's shell shows
  // 0xB0000001 for a tool that exited with 0xFFFFFFFFB0000001.
  if (Name == u"lasterror") return StatusValueText(UINT32(LastError_));
  if (Name == u"cwd") return Impl_->ShownCwd();
  auto Found = Impl_->FindVar(Name);
  if (!Found) {
    // The path the shell looks for programs on, until one is set.
    if (Name == u"path") return Impl_->ProgramPath();
    return std::nullopt;
  }
  return Found->first;
}

EFI_STATUS Shell::SetVariable(const std::u16string& Name, const std::u16string& Value,
                              bool Volatile) {
  if (Value.empty()) return DeleteVariable(Name);
  return Impl_->SetVar(Name, Value, Volatile);
}

EFI_STATUS Shell::DeleteVariable(const std::u16string& Name) {
  return Impl_->DeleteVar(Name);
}

std::vector<Shell::Variable> Shell::Variables() const {
  std::vector<Variable> Out;
  for (const auto& V : Owner_.Variables().All()) {
    if (std::memcmp(&V.Guid, &kShellVariableGuid, sizeof(EFI_GUID)) != 0) continue;
    Out.push_back({V.Name, ValueOf(V.Data), (V.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0});
  }
  return Out;
}

std::vector<MapEntry> Shell::Mappings() {
  Impl_->EnsureMap();
  std::vector<MapEntry> Out;
  for (bool Aliases : {false, true}) {
    for (const auto& M : Impl_->Map) {
      if (M.Alias != Aliases) continue;
      Out.push_back({M.Name, M.Handle, M.Alias, Impl_->FsNameOf(M.Handle)});
    }
  }
  return Out;
}

std::optional<EFI_HANDLE> Shell::Resolve(const std::u16string& Name) {
  Impl_->EnsureMap();
  std::u16string Key = Name.substr(0, Name.find(u':'));
  Impl::Mapping* M = Impl_->FindMapping(Key);
  if (M == nullptr) return std::nullopt;
  return M->Handle;
}

std::optional<EFI_HANDLE> Shell::Resolve(const std::string& Name) {
  return Resolve(Utf16Of(Name));
}

std::u16string Shell::FsNameOf(EFI_HANDLE Volume) {
  Impl_->EnsureMap();
  return Impl_->FsNameOf(Volume);
}

void Shell::RefreshMappings() {
  Impl_->UpdateMap();
}

void Shell::ResetMappings() {
  Impl_->BuildDefaultMap();
}

std::u16string Shell::CurrentDirectory() {
  Impl_->EnsureMap();
  return Impl_->Cwd();
}

EFI_STATUS Shell::SetCurrentDirectory(const std::u16string& Path) {
  Impl_->EnsureMap();
  std::vector<Word> Words = {{u"cd"}, {Path}};
  if (Path.size() > 1 && Path.back() == u':' && Path.find(u':') == Path.size() - 1) {
    Impl::Mapping* M = Impl_->FindMapping(Path.substr(0, Path.size() - 1));
    if (M == nullptr ||
        Owner_.Handles().Find(M->Handle, gEfiSimpleFileSystemProtocolGuid) == nullptr) {
      return EFI_NOT_FOUND;
    }
    Impl_->CurVolume = M->Handle;
    Impl_->CurName = M->Name;
    return EFI_SUCCESS;
  }
  VolumePath Where;
  EFI_STATUS Status = Impl_->ResolvePath(Path, &Where, Impl::NamedPath::FromFolder);
  if (EFI_ERROR(Status)) return Status;
  FileEntry Entry;
  Status = files::Stat(Where, &Entry);
  if (EFI_ERROR(Status)) return Status;
  if (!Entry.Directory) return EFI_NOT_FOUND;
  Impl_->CurVolume = Where.Volume;
  Impl_->CurName = Where.MapName;
  Impl_->Dirs[Where.Volume] = Where.Path;
  return EFI_SUCCESS;
}

void Shell::SimulateReset() {
  Impl_->ResetState();
}

EFI_STATUS Shell::RunShellImage(const std::u16string& LoadOptions,
                                const std::u16string& ShellFileName) {
  std::u16string Line = LoadOptions;
  size_t Start = 0;
  while (Start < Line.size() && (Line[Start] == u' ' || Line[Start] == u'\t')) ++Start;
  size_t End = Start;
  bool Quoted = false;
  while (End < Line.size() && (Quoted || (Line[End] != u' ' && Line[End] != u'\t'))) {
    if (Line[End] == u'"') Quoted = !Quoted;
    ++End;
  }
  std::u16string First = Line.substr(Start, End - Start);
  First.erase(std::remove(First.begin(), First.end(), u'"'), First.end());
  size_t Sep = First.find_last_of(u":\\/");
  std::u16string Base = Sep == std::u16string::npos ? First : First.substr(Sep + 1);
  if (!Base.empty() && (SameText(Base, u"nshell.efi") || SameText(Base, u"nshell") ||
                        (!ShellFileName.empty() && SameText(Base, ShellFileName)))) {
    // The command line starts after the blanks that follow the image name.
    while (End < Line.size() && (Line[End] == u' ' || Line[End] == u'\t')) ++End;
    Line = Line.substr(End);
  }
  EFI_STATUS Status = Impl_->RunNested(Line);
  Impl_->Finish();
  return Status;
}

// ---------------------------------------------------------------------------
// Impl: state

Shell::Impl::Impl(Shell& Owner) : Self(Owner), M(Owner.Owner_) {
  FillProtocols();
}

Shell::Impl::~Impl() {
  if (KeyTimer != nullptr) M.Events().CloseEvent(KeyTimer);
}

Shell::Impl& Shell::Impl::Current() {
  return *Machine::Current().Shell().Impl_;
}

std::vector<EFI_HANDLE> Shell::Impl::FileSystemHandles() const {
  return M.Handles().HandlesWith(gEfiSimpleFileSystemProtocolGuid);
}

void Shell::Impl::EnsureMap() {
  if (MapReady) return;
  BuildDefaultMap();
  // As the 2.2 shell sets "path" when it starts: for each fsN name, its
  // \efi\tools\, \efi\boot\ and root folders.
  DefaultPath.clear();
  for (const Mapping& E : Map) {
    std::u16string Name = DisplayName(E.Name) + u":";
    for (const char16_t* Folder : {u"\\efi\\tools\\", u"\\efi\\boot\\", u"\\"}) {
      if (!DefaultPath.empty()) DefaultPath.push_back(u';');
      DefaultPath += Name + Folder;
    }
  }
}

std::u16string Shell::Impl::ProgramPath() {
  EnsureMap();
  if (auto Set = FindVar(u"path")) return Set->first;
  return DefaultPath;
}

void Shell::Impl::ReportLineError(EFI_STATUS Status, const char* Reason) {
  if (Scripts.empty()) {
    Out(u"Command Error Status: " + StatusName(Status) + u"\n");
    return;
  }
  PrintScriptError(Status);
  // A line a tool ran from the script's line leaves the script running.
  if (ScriptLineRuns()) StopScriptAt(Reason, Status);
}

void Shell::Impl::PrintScriptError(EFI_STATUS Status) {
  Out(u"Script Error Status: " + StatusName(Status) + u" (line number " + Dec(Scripts.back().Line) +
      u")\n");
}

bool Shell::Impl::ScriptLineRuns() const {
  return !Scripts.empty() && Scripts.back().LineDepth == Depth;
}

void Shell::Impl::StopScriptAt(const char* Reason, EFI_STATUS Status) {
  Frame& Script = Scripts.back();
  Script.Stop = Reason;
  Script.StopStatus = Status;
  StopScript = true;
}

void Shell::Impl::BuildDefaultMap() {
  Map.clear();
  NextFsNumber = 0;
  for (EFI_HANDLE H : FileSystemHandles()) {
    Map.push_back({u"fs" + Dec(NextFsNumber), H, false, NextFsNumber});
    ++NextFsNumber;
  }
  MapReady = true;
  if (CurVolume != nullptr && FsNameOf(CurVolume).empty()) {
    CurVolume = nullptr;
    CurName.clear();
  }
}

void Shell::Impl::UpdateMap() {
  if (!MapReady) {
    BuildDefaultMap();
    return;
  }
  std::vector<EFI_HANDLE> Present = FileSystemHandles();
  auto IsPresent = [&Present](EFI_HANDLE H) {
    for (EFI_HANDLE P : Present) {
      if (P == H) return true;
    }
    return false;
  };
  std::vector<Mapping> Kept;
  for (Mapping& E : Map) {
    if (IsPresent(E.Handle)) Kept.push_back(std::move(E));
  }
  Map = std::move(Kept);
  for (EFI_HANDLE H : Present) {
    bool Known = false;
    for (const Mapping& E : Map) Known = Known || E.Handle == H;
    if (Known) continue;
    Map.push_back({u"fs" + Dec(NextFsNumber), H, false, NextFsNumber});
    ++NextFsNumber;
  }
  if (CurVolume != nullptr && !IsPresent(CurVolume)) {
    CurVolume = nullptr;
    CurName.clear();
  }
  for (auto It = Dirs.begin(); It != Dirs.end();) {
    It = IsPresent(It->first) ? std::next(It) : Dirs.erase(It);
  }
}

Shell::Impl::Mapping* Shell::Impl::FindMapping(std::u16string_view Name) {
  std::u16string_view Key = Name;
  if (!Key.empty() && Key.back() == u':') Key.remove_suffix(1);
  if (Key.empty()) return nullptr;
  for (Mapping& E : Map) {
    if (SameText(E.Name, Key)) return &E;
  }
  return nullptr;
}

std::u16string Shell::Impl::FsNameOf(EFI_HANDLE Volume) {
  const Mapping* Best = nullptr;
  for (const Mapping& E : Map) {
    if (!E.Alias && E.Handle == Volume && (Best == nullptr || E.Number < Best->Number)) Best = &E;
  }
  return Best != nullptr ? Best->Name : std::u16string();
}

const std::u16string& Shell::Impl::DirOf(EFI_HANDLE Volume) const {
  static const std::u16string* const kRoot = new std::u16string(u"\\");
  auto It = Dirs.find(Volume);
  return It == Dirs.end() ? *kRoot : It->second;
}

std::u16string Shell::Impl::CwdName() {
  if (CurVolume == nullptr) return {};
  Mapping* E = FindMapping(CurName);
  return (E != nullptr && E->Handle == CurVolume) ? E->Name : FsNameOf(CurVolume);
}

std::u16string Shell::Impl::Cwd() {
  std::u16string Name = CwdName();
  if (Name.empty()) return {};
  return Name + u":" + DirOf(CurVolume);
}

std::u16string Shell::Impl::ShownCwd() {
  std::u16string Out;
  AppendShownCwd(&Out);
  return Out;
}

void Shell::Impl::AppendShownCwd(std::u16string* Out) {
  std::u16string Name = CwdName();
  if (Name.empty()) return;
  const std::u16string& Dir = DirOf(CurVolume);
  // Cwd() is Name + ":" + Dir; it is shown cut at its first colon, the part
  // before it as DisplayName shows it and a root folder left out.
  size_t Colon = Name.find(u':');
  std::u16string_view Path(Dir);
  std::u16string Rest;
  if (Colon != std::u16string::npos) {
    Rest = Name.substr(Colon + 1) + u":" + Dir;
    Path = Rest;
    Name.resize(Colon);
  }
  Out->append(DisplayName(Name));
  Out->push_back(u':');
  if (Path != u"\\") Out->append(Path);
}

EFI_STATUS Shell::Impl::ResolvePath(const std::u16string& Arg, VolumePath* Out, NamedPath Named) {
  EnsureMap();
  // '/' separates as '\\' does: only a path with one is copied to say so.
  std::u16string A;
  std::u16string_view Typed(Arg);
  if (Typed.find(u'/') != std::u16string_view::npos) {
    A = Arg;
    for (char16_t& C : A) {
      if (C == u'/') C = u'\\';
    }
    Typed = A;
  }
  size_t Colon = Typed.find(u':');
  EFI_HANDLE Volume;
  std::u16string Name;
  std::u16string_view Rest;
  bool ByName = false;
  bool FromRoot = false;
  if (Colon != std::u16string::npos) {
    Mapping* E = FindMapping(Typed.substr(0, Colon));
    if (E == nullptr) return EFI_NOT_FOUND;
    Volume = E->Handle;
    // Messages name the volume as it was typed ("fs1:\a"), as the UEFI
    // Shell 2.2 does.
    Name = Typed.substr(0, Colon);
    ByName = true;
    Rest = Typed.substr(Colon + 1);
    if (Rest.find(u':') != std::u16string_view::npos) return EFI_INVALID_PARAMETER;
    // "fs1:" alone is that volume's root, whatever its current folder, and
    // so is the start of "fs1:a.txt" for the commands.
    if (Rest.empty()) Rest = u"\\";
    FromRoot = Named == NamedPath::FromRoot;
  } else {
    if (CurVolume == nullptr) return EFI_NOT_FOUND;
    Volume = CurVolume;
    // The name Cwd() shows, up to its first colon.
    Name = CwdName();
    Name.resize(std::min(Name.size(), Name.find(u':')));
    Rest = Typed;
  }
  // The path is built part by part in place: ".." takes the last part back
  // off, "." and empty parts add nothing. A relative path goes on from the
  // volume's current folder.
  std::u16string& Path = Out->Path;
  Path.clear();
  const bool Relative = !FromRoot && (Rest.empty() || Rest[0] != u'\\');
  Path.reserve((Relative ? DirOf(Volume).size() + 1 : 0) + Rest.size());
  auto AddParts = [&Path](std::u16string_view Text) {
    size_t I = 0;
    while (I <= Text.size()) {
      size_t Next = Text.find(u'\\', I);
      if (Next == std::u16string_view::npos) Next = Text.size();
      std::u16string_view Part = Text.substr(I, Next - I);
      if (Part == u"..") {
        if (!Path.empty()) Path.resize(Path.rfind(u'\\'));
      } else if (!Part.empty() && Part != u".") {
        Path.push_back(u'\\');
        Path.append(Part);
      }
      I = Next + 1;
    }
  };
  if (Relative) AddParts(DirOf(Volume));
  AddParts(Rest);
  Out->Volume = Volume;
  Out->MapName = ByName ? std::move(Name) : DisplayName(Name);
  if (Path.empty()) Path = u"\\";
  return EFI_SUCCESS;
}

void Shell::Impl::ResetState() {
  M.Variables().Reset();
  MapReady = false;
  Map.clear();
  CurVolume = nullptr;
  CurName.clear();
  Dirs.clear();
  EchoOn = true;
}

// ---------------------------------------------------------------------------
// Impl: variables

std::optional<std::pair<std::u16string, bool>> Shell::Impl::FindVar(
    const std::u16string& Name) const {
  std::optional<VariableStore::Variable> V = M.Variables().Find(Name, kShellVariableGuid);
  if (!V) return std::nullopt;
  return std::make_pair(ValueOf(V->Data), (V->Attributes & EFI_VARIABLE_NON_VOLATILE) == 0);
}

EFI_STATUS Shell::Impl::SetVar(const std::u16string& Name, const std::u16string& Value,
                               bool Volatile) {
  if (Name.empty() || Name.find_first_of(u"\t%=") != std::u16string::npos) {
    return EFI_INVALID_PARAMETER;
  }
  if (IsDynamic(Name)) return EFI_ACCESS_DENIED;
  VariableStore& Store = M.Variables();
  if (std::optional<VariableStore::Variable> V = Store.Find(Name, kShellVariableGuid)) {
    // Another kind: the old variable goes first.
    UINT32 Wanted = Volatile ? kVolatileAttributes : kNonVolatileAttributes;
    if (V->Attributes != Wanted) {
      EFI_STATUS Status = Store.Set(V->Name.c_str(), &kShellVariableGuid, 0, 0, nullptr);
      if (EFI_ERROR(Status)) return Status;
    }
  }
  std::u16string Data = Value;
  Data.push_back(u'\0');
  return Store.Set(Name.c_str(), &kShellVariableGuid,
                   Volatile ? kVolatileAttributes : kNonVolatileAttributes,
                   Data.size() * sizeof(CHAR16), Data.data());
}

EFI_STATUS Shell::Impl::DeleteVar(const std::u16string& Name) {
  if (IsDynamic(Name)) return EFI_ACCESS_DENIED;
  if (!M.Variables().Find(Name, kShellVariableGuid)) return EFI_NOT_FOUND;
  return M.Variables().Set(Name.c_str(), &kShellVariableGuid, 0, 0, nullptr);
}

const CHAR16* Shell::Impl::KeepString(const std::u16string& Name, const std::u16string& Value) {
  const std::u16string& Key = Name;
  auto It = EnvStrings.find(Key);
  if (It != EnvStrings.end()) {
    if (*It->second == Value) return It->second->c_str();
    // A caller may still hold the old text: it stays until the shell goes.
    OldEnvStrings.push_back(std::move(It->second));
    It->second = std::make_unique<std::u16string>(Value);
    return It->second->c_str();
  }
  auto& Slot = EnvStrings[Key];
  Slot = std::make_unique<std::u16string>(Value);
  return Slot->c_str();
}

// ---------------------------------------------------------------------------
// Impl: running

void Shell::Impl::Out(std::u16string_view Text) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Con = M.SystemTable()->ConOut;
  if (Con == nullptr) return;
  // The wire text is built in the shell's buffer, taken while it is in use
  // (an output that comes back here gets a fresh one).
  std::u16string Wire = std::move(OutBuffer);
  Wire.clear();
  Wire.reserve(Text.size() + size_t(std::count(Text.begin(), Text.end(), u'\n')));
  // Copied a run at a time: each "\n" without a "\r" before it gets one.
  size_t From = 0;
  for (size_t I = Text.find(u'\n'); I != std::u16string_view::npos; I = Text.find(u'\n', I + 1)) {
    if (I != 0 && Text[I - 1] == u'\r') continue;
    Wire.append(Text.substr(From, I - From));
    Wire.push_back(u'\r');
    From = I;
  }
  Wire.append(Text.substr(From));
  Con->OutputString(Con, Wire.c_str());
  OutBuffer = std::move(Wire);
}

EFI_HANDLE Shell::Impl::ParentImage() const {
  EFI_HANDLE Running = M.RunningImage();
  return Running != nullptr ? Running : M.Images().FirmwareImage();
}

// '#' starts a comment wherever it stands, inside quotes too, as in the
// UEFI Shell 2.2; "^#" is a '#' of the text.
std::u16string Shell::Impl::StripComment(std::u16string Line) {
  Line.resize(CommentStart(Line));
  return Line;
}

std::u16string_view Shell::Impl::Prepare(std::u16string_view Line, std::u16string* Scratch) {
  std::u16string_view Text = Line.substr(0, CommentStart(Line));
  // Only a '%' can change the text: without one it is used where it stands.
  if (Text.find(u'%') != std::u16string_view::npos) {
    *Scratch = Substitute(std::u16string(Text));
    Text = *Scratch;
  }
  return TrimView(Text);
}

// %0 to %9 of the running script: the arguments as they were typed (quotes
// kept), "" for a missing one. The UEFI Shell 2.2 puts them in when it reads
// a script line, before echoing it; variables come later, when the line runs.
std::u16string Shell::Impl::SubstituteArguments(std::u16string Line) {
  // Without a '%' nothing changes.
  if (Scripts.empty() || Line.find(u'%') == std::u16string::npos) return Line;
  const auto& Args = Scripts.back().Args;
  std::u16string Out;
  Out.reserve(Line.size());
  for (size_t I = 0; I < Line.size(); ++I) {
    char16_t C = Line[I];
    if (C == u'^' && I + 1 < Line.size()) {
      Out.push_back(C);
      Out.push_back(Line[++I]);
      continue;
    }
    if (C == u'%' && I + 1 < Line.size() && Line[I + 1] >= u'0' && Line[I + 1] <= u'9') {
      size_t Index = Line[++I] - u'0';
      Out += Index < Args.size() ? Args[Index] : std::u16string(u"\"\"");
      continue;
    }
    Out.push_back(C);
  }
  return Out;
}

std::u16string Shell::Impl::Substitute(std::u16string Line) {
  // Without a '%' nothing changes.
  if (Line.find(u'%') == std::u16string::npos) return Line;
  std::u16string Out;
  Out.reserve(Line.size());
  for (size_t I = 0; I < Line.size();) {
    char16_t C = Line[I];
    if (C == u'^' && I + 1 < Line.size()) {
      Out.push_back(C);
      Out.push_back(Line[I + 1]);
      I += 2;
      continue;
    }
    if (C != u'%') {
      Out.push_back(C);
      ++I;
      continue;
    }
    size_t End = Line.find(u'%', I + 1);
    std::u16string_view Name = End == std::u16string::npos
                                   ? std::u16string_view()
                                   : std::u16string_view(Line).substr(I + 1, End - I - 1);
    if (Name.empty() || Name.find_first_of(u"\t\"") != std::u16string_view::npos) {
      Out.push_back(C);
      ++I;
      continue;
    }
    // A name may hold blanks ("%my var%"); an unknown one gives nothing,
    // but one with a blank stays as written, as in the UEFI Shell 2.2
    // ("50% and 60%" keeps its signs).
    auto Value = Self.GetVariable(std::u16string(Name));
    if (!Value && Name.find(u' ') != std::u16string_view::npos) {
      Out.push_back(C);
      ++I;
      continue;
    }
    if (Value) Out += *Value;
    I = End + 1;
  }
  return Out;
}

bool Shell::Impl::Refused() {
  if (!Self.Limited_ || Self.CommandsLeft_ != 0) return false;
  Self.LimitReached_ = true;
  StopAll = true;
  return true;
}

bool Shell::Impl::Log(std::u16string_view Line) {
  if (Refused()) return false;
  if (Self.Limited_) --Self.CommandsLeft_;
  Self.Log_.emplace_back(Line);
  Self.LogStatus_.push_back(EFI_SUCCESS);
  return true;
}

EFI_STATUS Shell::Impl::RunLine(std::u16string_view Line) {
  const size_t Logged = Self.Log_.size();
  if (!Log(Line)) return EFI_ABORTED;
  if (Depth >= kMaxDepth) {
    Out(u"Shell: command lines nested too deeply\n");
    Self.LogStatus_[Logged] = EFI_ABORTED;
    return EFI_ABORTED;
  }
  ++Depth;
  EnsureMap();
  // A command line is a CHAR16 text: it ends at its first NUL.
  std::u16string Scratch;
  std::u16string_view Prepared = Prepare(Line.substr(0, Line.find(u'\0')), &Scratch);
  if (!Prepared.empty() && Prepared[0] == u'@') Prepared = TrimView(Prepared.substr(1));
  // The text's room of the last line is used again, as the words' is.
  std::u16string Text = std::move(SpareText);
  Text.assign(Prepared);
  EFI_STATUS Status = EFI_SUCCESS;
  // The words' strings of the last line are filled again (a line run from
  // within this one finds none and makes its own).
  std::vector<Word> Words = std::move(SpareWords);
  SplitWords(Text, &Words);
  if (!Words.empty() && !QuotesBalanced(Text)) {
    // The UEFI Shell 2.2 runs nothing for a line whose quote is not closed
    // (a '#' inside quotes makes one) and leaves "lasterror" alone.
    Status = EFI_INVALID_PARAMETER;
  } else if (!Words.empty()) {
    KeepLastError = false;
    Status = Dispatch(Text, Words);
    // "lasterror" holds the status without its error bit, for built-in
    // commands and tools alike, as the UEFI shell keeps it.
    if (!KeepLastError) Self.LastError_ = Status & ~kMaxBit;
    KeepLastError = false;
  }
  --Depth;
  if (Logged < Self.LogStatus_.size()) Self.LogStatus_[Logged] = Status;
  SpareWords = std::move(Words);
  SpareText = std::move(Text);
  return Status;
}

bool Shell::Impl::PathExists(const std::u16string& Arg) {
  VolumePath Where;
  if (EFI_ERROR(ResolvePath(Arg, &Where))) return false;
  // A name beyond the FAT path bound is found through its folder's listing.
  FileEntry Entry;
  if (!HasWildcard(Where.Path)) {
    return !EFI_ERROR(files::Stat(Where, &Entry)) || FindListed(&Where, &Entry);
  }
  std::vector<std::u16string> Names;
  for (size_t I = 0; I < Where.Path.size();) {
    size_t Next = std::min(Where.Path.find(u'\\', I), Where.Path.size());
    if (Next > I) Names.push_back(Where.Path.substr(I, Next - I));
    I = Next + 1;
  }
  // The folders reached by the names so far, one name at a time.
  VolumePath Root = Where;
  Root.Path = u"\\";
  std::vector<VolumePath> Reached{Root};
  for (size_t N = 0; N < Names.size() && !Reached.empty(); ++N) {
    const bool Last = N + 1 == Names.size();
    std::vector<VolumePath> Next;
    for (const VolumePath& Folder : Reached) {
      if (!HasWildcard(Names[N])) {
        VolumePath Child = Folder.Child(Names[N]);
        const bool Found = !EFI_ERROR(files::Stat(Child, &Entry)) || FindListed(&Child, &Entry);
        if (Found && (Last || Entry.Directory)) {
          Next.push_back(std::move(Child));
        }
        continue;
      }
      std::vector<FileEntry> Entries;
      if (EFI_ERROR(files::List(Folder, &Entries, Last))) continue;
      for (const FileEntry& E : Entries) {
        if (!WildcardMatch(Names[N], E.Name) || !(Last || E.Directory)) continue;
        if (Last) return true;
        Next.push_back(Folder.Child(E.Name));
      }
    }
    Reached = std::move(Next);
  }
  return !Reached.empty();
}

void Shell::Impl::Finish() {
  if (Depth != 0) return;
  StopAll = false;
  StopScript = false;
  ResetPending = false;
  ExitStatus.reset();
  // The rooms kept from line to line go with the outermost command: the
  // shell ends a host call holding no more host memory than it began with.
  SpareWords = {};
  SpareText = {};
  SpareScriptWords = {};
  EchoBuffer = {};
  OutBuffer = {};
}

EFI_STATUS Shell::Impl::RunNested(const std::u16string& Line) {
  std::vector<Frame> Saved = std::move(Scripts);
  Scripts.clear();
  bool SavedEcho = EchoOn;
  EFI_STATUS Status = RunLine(Line);
  if (ExitStatus && !ResetPending) Status = *ExitStatus;
  Scripts = std::move(Saved);
  if (!ResetPending) {
    StopAll = false;
    StopScript = false;
    ExitStatus.reset();
    EchoOn = SavedEcho;
  }
  return Status;
}

EFI_STATUS Shell::Impl::Dispatch(const std::u16string& Line, std::vector<Word>& Words) {
  const std::u16string& First = Words[0].Text;
  if (Words.size() == 1 && First.size() > 1 && First.back() == u':' &&
      First.find(u':') == First.size() - 1) {
    EFI_STATUS Status = Self.SetCurrentDirectory(First);
    if (EFI_ERROR(Status)) {
      Out(u"'" + First + u"' is not a valid mapping.\n");
      // The UEFI Shell 2.2 gives up the script that names a volume it lacks,
      // with no "Script Error Status" line and "lasterror" as it was; the
      // script that called it goes on.
      if (ScriptLineRuns()) {
        KeepLastError = true;
        StopScriptAt("volume not mapped", EFI_INVALID_PARAMETER);
      }
      return EFI_INVALID_PARAMETER;
    }
    return EFI_SUCCESS;
  }
  if (Handler H = FindCommand(First)) {
    EFI_STATUS Status = (this->*H)(Words);
    // A built-in command aborted (a prompt answered "no" or "Cancel") ends
    // the script it is a line of, as in the UEFI Shell 2.2.
    if (Status == EFI_ABORTED && !Scripts.empty() && H != &Impl::CmdExit) {
      ReportLineError(Status, "command aborted");
    }
    return Status;
  }
  return RunExternal(Line, Words);
}

EFI_STATUS Shell::Impl::RunScriptText(const std::u16string& Text, std::vector<std::u16string> Args,
                                      bool Outer) {
  if (Scripts.size() >= kMaxScripts) {
    Out(u"Shell: scripts nested too deeply\n");
    // The refused call is the line's result: the caller's "lasterror" says so.
    Self.LastError_ = EFI_ABORTED & ~kMaxBit;
    return EFI_ABORTED;
  }
  EnsureMap();
  std::vector<std::u16string> Store;
  const std::vector<std::u16string_view> All = Lines(Text, &Store);
  Scripts.push_back({std::move(Args)});
  Scripts.back().Outer = Outer;
  ++Depth;
  EFI_STATUS Status = EFI_SUCCESS;
  // "if" blocks: whether the lines of each open block run.
  struct Block {
    bool Running;     // the lines of the current branch run
    bool Taken;       // a branch ran already
    bool ParentRuns;  // the enclosing block runs
  };
  std::vector<Block> Blocks;
  auto Runs = [&Blocks] { return Blocks.empty() || Blocks.back().Running; };
  // The words of the current line; their strings serve every line (a
  // script run from within this one finds none kept and makes its own).
  std::vector<Word> Words = std::move(SpareScriptWords);
  for (size_t Index = 0; Index < All.size() && !Stopping(); ++Index) {
    // The line as the shell echoes it: its comment gone and the script's
    // arguments put in, the rest (indentation, variables) as written.
    // A line is a CHAR16 text to the shell: it ends at its first NUL.
    // Views serve until a text changes: only a line with arguments or
    // variables to put in is copied.
    std::u16string_view Written = All[Index];
    Written = Written.substr(0, Written.find(u'\0'));
    std::u16string_view Shown = Written.substr(0, CommentStart(Written));
    std::u16string ShownText;
    if (!Scripts.empty() && Shown.find(u'%') != std::u16string_view::npos) {
      ShownText = SubstituteArguments(std::u16string(Shown));
      Shown = ShownText;
    }
    std::u16string_view Line = TrimView(Shown);
    if (Line.empty() || Line[0] == u':') continue;
    bool Quiet = Line[0] == u'@';
    if (Quiet) Line = TrimView(Line.substr(1));
    std::u16string Scratch;
    SplitWords(Prepare(Line, &Scratch), &Words);
    if (Words.empty()) continue;
    const std::u16string& Verb = Words[0].Text;
    auto Echo = [&] {
      if (!EchoOn || Quiet) return;
      std::u16string Text = std::move(EchoBuffer);
      Text.clear();
      AppendShownCwd(&Text);
      Text.append(Text.empty() ? u"Shell> " : u"\\> ");
      Text.append(Shown);
      Text.push_back(u'\n');
      Out(Text);
      EchoBuffer = std::move(Text);
    };
    if (SameText(Verb, u"if")) {
      if (!Runs()) {
        Blocks.push_back({false, true, false});
        continue;
      }
      // A line the limit refuses is neither echoed nor run.
      if (Refused()) break;
      Echo();
      Scripts.back().Line = Index + 1;
      const size_t Logged = Self.Log_.size();
      if (!Log(Line)) break;
      // if [/i] [not] A == B then | if [/i] [not] exist PATH then
      size_t I = 1;
      bool IgnoreCase = false;
      if (I < Words.size() && SameText(Words[I].Text, u"/i")) IgnoreCase = (++I, true);
      bool Negate = false;
      if (I < Words.size() && SameText(Words[I].Text, u"not")) Negate = (++I, true);
      if (Negate && I < Words.size() && SameText(Words[I].Text, u"/i")) {
        // "/i" after "not" is the first value to the UEFI Shell 2.2, and the
        // word after it no operator: a syntax error that ends the script.
        if (std::any_of(Words.begin() + I, Words.end(),
                        [](const Word& W) { return W.Text == u"=="; })) {
          Out(u"Syntax after ==\n");
        }
        const std::u16string Next = I + 1 < Words.size() ? Words[I + 1].Text : std::u16string();
        Out(u"Binary operator not found first in '" + Next + u"'\n");
        // The script's status stays that of the last command run.
        Self.LogStatus_[Logged] = EFI_ABORTED;
        Scripts.back().Line = Index + 1;
        Scripts.back().LineDepth = Depth;
        PrintScriptError(EFI_ABORTED);
        StopScriptAt("syntax error", EFI_ABORTED);
        break;
      }
      bool Result = false;
      bool Valid = false;
      if (I + 1 < Words.size() && SameText(Words[I].Text, u"exist")) {
        Result = PathExists(Words[I + 1].Text);
        Valid = I + 2 < Words.size() && SameText(Words[I + 2].Text, u"then");
      } else if (I + 3 < Words.size() && Words[I + 1].Text == u"==" &&
                 SameText(Words[I + 3].Text, u"then")) {
        Result = IfEqual(Words[I].Text, Words[I + 2].Text, IgnoreCase);
        Valid = true;
      }
      if (!Valid) {
        // The script ends there, "lasterror" as it was (the 2.2 shell's
        // "Script Error Status: Aborted").
        Out(std::u16string(u"if: Invalid argument - '").append(Line).append(u"'\n"));
        Status = EFI_ABORTED;
        Self.LogStatus_[Logged] = Status;
        PrintScriptError(Status);
        StopScriptAt("syntax error", Status);
        break;
      }
      Result = Result != Negate;
      Blocks.push_back({Result, Result, true});
      continue;
    }
    // As the UEFI Shell 2.2 echoes them: an "if" not taken goes on after
    // its "else" (not echoed) or past its "endif" (not echoed either); a
    // branch that ran echoes the "else" that ends it and the "endif".
    if (SameText(Verb, u"else")) {
      if (Blocks.empty()) {
        // Reached by a "goto" into a branch whose "if" did not run: as in
        // the UEFI Shell 2.2, the branch ends here and the script goes on
        // past its "endif", both echoed.
        Echo();
        Blocks.push_back({false, true, true});
        continue;
      }
      Block& B = Blocks.back();
      if (B.Running) Echo();
      B.Running = B.ParentRuns && !B.Taken;
      B.Taken = true;
      continue;
    }
    if (SameText(Verb, u"endif")) {
      if (!Blocks.empty()) {
        if (Blocks.back().ParentRuns && Blocks.back().Taken) Echo();
        Blocks.pop_back();
      }
      continue;
    }
    if (!Runs()) continue;
    if (Refused()) break;
    Echo();
    Scripts.back().Line = Index + 1;
    if (SameText(Verb, u"goto")) {
      if (!Log(Line)) break;
      std::u16string Label = Words.size() > 1 ? Words[1].Text : std::u16string();
      size_t Target = All.size();
      for (size_t K = 0; K < All.size(); ++K) {
        std::u16string_view L = TrimView(All[K]);
        if (!L.empty() && L[0] == u':' && SameText(TrimView(L.substr(1)), Label)) Target = K;
      }
      if (Target == All.size()) {
        // As the UEFI Shell 2.2 prints it; the script ends, "lasterror" as
        // it was.
        Out(u"No matching ':" + Label + u"' for 'Goto' statement found. Line: " + Dec(Index + 1) +
            u"\n");
        Status = EFI_ABORTED;
        Self.LogStatus_.back() = Status;
        PrintScriptError(Status);
        StopScriptAt("label not found", Status);
        break;
      }
      Blocks.clear();
      Index = Target;
      continue;
    }
    // RunLine counts one more level while the line runs.
    Scripts.back().LineDepth = Depth + 1;
    Status = RunLine(Line);
  }
  if (ExitStatus) {
    Status = *ExitStatus;
    // "exit /b" ends this script only; the caller goes on.
    if (!StopAll) ExitStatus.reset();
  }
  --Depth;
  if (const Frame& Done = Scripts.back(); Done.Stop != nullptr && Done.Line != 0) {
    std::u16string_view Written = All[Done.Line - 1];
    Written = Written.substr(0, Written.find(u'\0'));
    Self.Stops_.push_back({Done.Args.empty() ? std::u16string() : Done.Args[0], Done.Line,
                           std::u16string(TrimView(Written.substr(0, CommentStart(Written)))),
                           Done.Stop, Done.StopStatus, Done.Outer});
  }
  Scripts.pop_back();
  StopScript = false;
  SpareScriptWords = std::move(Words);
  return Status;
}

}  // namespace sim
