// The simulated shell's interfaces to firmware code: the shell environment
// protocol, the standard files of shell tools, and starting a tool with its
// shell interface and shell parameters.
#include <algorithm>
#include <cstring>

#include "sim/device_paths.h"
#include "sim/handles.h"
#include "sim/images.h"
#include "sim/machine.h"
#include "sim/shell_impl.h"
#include "sim/thunk.h"

namespace sim {

namespace {

constexpr UINT32 kEnvSignature = Signature32('s', 'e', 'n', 'v');
constexpr UINT32 kFileSignature = Signature32('s', 'c', 'f', 'l');

// A pool copy of Text for a caller to free; NULL when the pool is exhausted.
CHAR16* PoolCopy(const std::u16string& Text) {
  VOID* Buffer = nullptr;
  UINTN Size = (Text.size() + 1) * sizeof(CHAR16);
  if (EFI_ERROR(
          Machine::Current().BootServices()->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return nullptr;
  }
  std::memcpy(Buffer, Text.c_str(), Size);
  return static_cast<CHAR16*>(Buffer);
}

}  // namespace

// ---- Shell environment members ---------------------------------------------

// Execute: runs CommandLine in the machine's shell. EFI_INVALID_PARAMETER:
// CommandLine NULL; otherwise the command's status.
EFI_STATUS Shell::Impl::EnvExecute(EFI_HANDLE ParentImageHandle, CHAR16* CommandLine,
                                   BOOLEAN DebugOutput) {
  (void)ParentImageHandle;
  (void)DebugOutput;
  if (CommandLine == nullptr) return EFI_INVALID_PARAMETER;
  return Self.Execute(std::u16string(CommandLine));
}

// GetEnv: the value of a variable (the shell's string), or NULL.
CHAR16* Shell::Impl::EnvGetEnv(CHAR16* Name) {
  if (Name == nullptr) return nullptr;
  auto Value = Self.GetVariable(Name);
  if (!Value) return nullptr;
  return const_cast<CHAR16*>(KeepString(Name, *Value));
}

// CurDir: "fs0:\dir" of the current volume (DeviceName NULL) or of the named
// one, as a pool string the caller frees; NULL when there is none.
CHAR16* Shell::Impl::EnvCurDir(CHAR16* DeviceName) {
  EnsureMap();
  if (DeviceName == nullptr) {
    std::u16string Dir = Cwd();
    return Dir.empty() ? nullptr : PoolCopy(Dir);
  }
  Mapping* E = FindMapping(DeviceName);
  if (E == nullptr) return nullptr;
  return PoolCopy(E->Name + u":" + DirOf(E->Handle));
}

// BatchIsActive (both protocols): TRUE while a script runs.
BOOLEAN Shell::Impl::BatchIsActive() {
  return Scripts.empty() ? FALSE : TRUE;
}

// NameToPath: the device path of a file or folder named as the shell names
// it ("frmw:\dir\file", "fs0:x" relative to that volume's current folder,
// or a path relative to the current directory): the volume's device path
// followed by one file-path node holding the absolute path on the volume. A
// pool copy the caller frees; NULL for an unknown map name, a relative path
// without a current volume, or a volume without a device path. The file need
// not exist.
EFI_DEVICE_PATH_PROTOCOL* Shell::Impl::EnvNameToPath(CHAR16* Path) {
  if (Path == nullptr) return nullptr;
  VolumePath Where;
  if (EFI_ERROR(ResolvePath(Path, &Where, NamedPath::FromFolder))) return nullptr;
  auto* VolumeDp = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(
      M.Handles().Find(Where.Volume, gEfiDevicePathProtocolGuid));
  if (VolumeDp == nullptr) return nullptr;
  dp::Bytes Full = dp::Append(VolumeDp, dp::FilePath(Where.Path));
  VOID* Buffer = nullptr;
  if (EFI_ERROR(M.BootServices()->AllocatePool(EfiBootServicesData, Full.size(), &Buffer))) {
    return nullptr;
  }
  std::memcpy(Buffer, Full.data(), Full.size());
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(Buffer);
}

// GetFsName: the fsN name of the volume whose device path is DevPath (or a
// prefix of it), as a pool string the caller frees; NULL for a path that
// leads to no mapped volume. ConsistMapping does not change the answer.
CHAR16* Shell::Impl::EnvGetFsName(EFI_DEVICE_PATH_PROTOCOL* DevPath, BOOLEAN ConsistMapping) {
  (void)ConsistMapping;
  if (DevPath == nullptr || dp::Size(DevPath) == 0) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL* Rest = DevPath;
  EFI_HANDLE Volume = nullptr;
  if (EFI_ERROR(M.Handles().LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Rest, &Volume))) {
    return nullptr;
  }
  std::u16string Name = Self.FsNameOf(Volume);
  return Name.empty() ? nullptr : PoolCopy(Name);
}

// ---- UEFI Shell protocol members ------------------------------------------------

// Execute: runs CommandLine in the machine's shell and puts the command's
// status into *StatusCode (optional). As a UEFI Shell 2.x starts the line in
// a child shell image of *ParentImageHandle: EFI_INVALID_PARAMETER for a
// NULL ParentImageHandle or CommandLine, or a parent that is no loaded
// image; EFI_UNSUPPORTED for an Environment (not simulated). Otherwise
// EFI_SUCCESS, whatever the command answered.
EFI_STATUS Shell::Impl::UefiExecute(EFI_HANDLE* ParentImageHandle, CHAR16* CommandLine,
                                    CHAR16** Environment, EFI_STATUS* StatusCode) {
  if (ParentImageHandle == nullptr || CommandLine == nullptr) return EFI_INVALID_PARAMETER;
  if (*ParentImageHandle == nullptr ||
      M.Handles().Find(*ParentImageHandle, gEfiLoadedImageProtocolGuid) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Environment != nullptr) return EFI_UNSUPPORTED;
  EFI_STATUS Status = Self.Execute(std::u16string(CommandLine));
  if (StatusCode != nullptr) *StatusCode = Status;
  return EFI_SUCCESS;
}

// GetEnv: the value of a variable (the shell's string), or NULL.
const CHAR16* Shell::Impl::UefiGetEnv(const CHAR16* Name) {
  return EnvGetEnv(const_cast<CHAR16*>(Name));
}

// GetMapFromDevicePath: every name of the mapped volume whose device path is
// exactly *DevicePath, each with its colon and joined by ';': the fsN name
// first as the 2.x shell shows it ("FS0:"), then the other names as given
// ("FS0:;frmw:"). The shell's string (valid until the next call); *DevicePath
// then points at its end node. NULL for NULL, a path that names no mapped
// volume or a prefix of one.
const CHAR16* Shell::Impl::UefiGetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL** DevicePath) {
  if (DevicePath == nullptr || *DevicePath == nullptr) return nullptr;
  UINTN Size = dp::Size(*DevicePath);
  if (Size == 0) return nullptr;
  EnsureMap();
  std::u16string Names;
  std::u16string Aliases;
  for (const Mapping& E : Map) {
    auto* VolumeDp = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(
        M.Handles().Find(E.Handle, gEfiDevicePathProtocolGuid));
    if (VolumeDp == nullptr || dp::Size(VolumeDp) != Size ||
        std::memcmp(VolumeDp, *DevicePath, Size) != 0) {
      continue;
    }
    std::u16string& Into = E.Alias ? Aliases : Names;
    if (!Into.empty()) Into += u";";
    Into += (E.Alias ? E.Name : DisplayName(E.Name)) + u":";
  }
  if (!Aliases.empty()) Names += (Names.empty() ? u"" : u";") + Aliases;
  if (Names.empty()) return nullptr;
  *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(
      reinterpret_cast<UINT8*>(*DevicePath) + Size - sizeof(EFI_DEVICE_PATH_PROTOCOL));
  return KeepString(
      u"\x01"
      u"map",
      Names);
}

// GetDevicePathFromFilePath: as the environment's NameToPath.
EFI_DEVICE_PATH_PROTOCOL* Shell::Impl::UefiGetDevicePathFromFilePath(const CHAR16* Path) {
  return EnvNameToPath(const_cast<CHAR16*>(Path));
}

// GetCurDir: "fs0:\dir" of the current volume (NULL) or of the named one, as
// the shell's string; NULL when there is none.
const CHAR16* Shell::Impl::UefiGetCurDir(const CHAR16* FileSystemMapping) {
  EnsureMap();
  std::u16string Dir;
  if (FileSystemMapping == nullptr) {
    Dir = Cwd();
  } else if (Mapping* E = FindMapping(FileSystemMapping)) {
    Dir = E->Name + u":" + DirOf(E->Handle);
  }
  if (Dir.empty()) return nullptr;
  return KeepString(
      u"\x01"
      u"cwd",
      Dir);
}

// ---- Standard files of shell tools -------------------------------------------

Shell::Impl::ConsoleFile* Shell::Impl::ConsoleFile::From(EFI_FILE_PROTOCOL* This) {
  auto* F = reinterpret_cast<ConsoleFile*>(This);
  return (F != nullptr && F->Signature == kFileSignature) ? F : nullptr;
}

EFI_STATUS Shell::Impl::ConsoleFile::Close() {
  return EFI_SUCCESS;
}

// Read of the standard input: the keys typed, up to a line end (given as
// "\n") or a full buffer, as UTF-16. 0 bytes when no key can come any more.
EFI_STATUS Shell::Impl::ConsoleFile::Read(UINTN* BufferSize, VOID* Buffer) {
  if (BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  if (Stream != 0) return EFI_UNSUPPORTED;
  if (Buffer == nullptr && *BufferSize != 0) return EFI_INVALID_PARAMETER;
  EFI_SYSTEM_TABLE* St = Machine::Current().SystemTable();
  UINTN Room = *BufferSize / sizeof(CHAR16);
  UINTN Got = 0;
  auto* Out = static_cast<CHAR16*>(Buffer);
  while (Got < Room && St->ConIn != nullptr) {
    EFI_INPUT_KEY Key;
    EFI_STATUS Status = St->ConIn->ReadKeyStroke(St->ConIn, &Key);
    if (Status == EFI_NOT_READY) {
      UINTN Index;
      EFI_EVENT Wait = St->ConIn->WaitForKey;
      if (EFI_ERROR(St->BootServices->WaitForEvent(1, &Wait, &Index))) break;
      continue;
    }
    if (EFI_ERROR(Status)) break;
    if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN || Key.UnicodeChar == CHAR_LINEFEED) {
      Out[Got++] = u'\n';
      break;
    }
    if (Key.UnicodeChar != 0) Out[Got++] = Key.UnicodeChar;
  }
  *BufferSize = Got * sizeof(CHAR16);
  return EFI_SUCCESS;
}

// Write of standard output or error: the bytes are UTF-16 text.
EFI_STATUS Shell::Impl::ConsoleFile::Write(UINTN* BufferSize, const VOID* Buffer) {
  if (BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  if (Stream == 0) return EFI_UNSUPPORTED;
  if (Buffer == nullptr && *BufferSize != 0) return EFI_INVALID_PARAMETER;
  EFI_SYSTEM_TABLE* St = Machine::Current().SystemTable();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Con = Stream == 1 ? St->ConOut : St->StdErr;
  std::u16string Text;
  const auto* Bytes = static_cast<const UINT8*>(Buffer);
  for (UINTN I = 0; I + 1 < *BufferSize; I += 2) {
    char16_t C = char16_t(Bytes[I] | (Bytes[I + 1] << 8));
    if (C != 0) Text.push_back(C);
  }
  if (Con != nullptr && !Text.empty()) Con->OutputString(Con, Text.c_str());
  return EFI_SUCCESS;
}

namespace {

void FillFile(Shell::Impl::ConsoleFile& F, int Stream) {
  using File = Shell::Impl::ConsoleFile;
  EFI_FILE_PROTOCOL& P = F.Protocol;
  P.Revision = EFI_FILE_PROTOCOL_REVISION;
  Stub(P.Open);
  P.Close = Forward<&File::Close>;
  Stub<EFI_WARN_DELETE_FAILURE>(P.Delete);
  P.Read = Forward<&File::Read>;
  P.Write = Forward<&File::Write>;
  Stub(P.GetPosition);
  Stub(P.SetPosition);
  Stub(P.GetInfo);
  Stub(P.SetInfo);
  Stub<EFI_SUCCESS>(P.Flush);
  Stub(P.OpenEx);
  Stub(P.ReadEx);
  Stub(P.WriteEx);
  Stub(P.FlushEx);
  F.Signature = kFileSignature;
  F.Stream = Stream;
}

bool EndsWith(const std::u16string& Text, const char16_t* Suffix) {
  const std::u16string_view S(Suffix);
  return Text.size() >= S.size() &&
         SameText(std::u16string_view(Text).substr(Text.size() - S.size()), S);
}

std::u16string ScriptTextOf(const std::vector<UINT8>& Data) {
  std::u16string Text;
  if (Data.size() >= 2 && Data[0] == 0xFF && Data[1] == 0xFE) {
    for (size_t I = 2; I + 1 < Data.size(); I += 2) {
      Text.push_back(char16_t(Data[I] | (Data[I + 1] << 8)));
    }
    return Text;
  }
  return Utf16Of(std::string(Data.begin(), Data.end()));
}

}  // namespace

void Shell::Impl::FillProtocols() {
  EFI_SHELL_ENVIRONMENT2& E = Env.Protocol;
  E.Execute = Forward<&Impl::EnvExecute>;
  E.GetEnv = Forward<&Impl::EnvGetEnv>;
  Stub(E.GetMap);
  Stub(E.AddCmd);
  Stub(E.AddProt);
  Stub(E.GetProt);
  E.CurDir = Forward<&Impl::EnvCurDir>;
  Stub(E.FileMetaArg);
  Stub(E.FreeFileList);
  Stub(E.NewShell);
  E.BatchIsActive = Forward<&Impl::BatchIsActive>;
  Stub(E.FreeResources);
  E.SESGuid = gEfiShellEnvironment2ExtGuid;
  E.MajorVersion = EFI_SHELL_ENVIRONMENT2_MAJOR_VERSION;
  E.MinorVersion = EFI_SHELL_ENVIRONMENT2_MINOR_VERSION;
  Stub(E.EnablePageBreak);
  Stub(E.DisablePageBreak);
  Stub(E.GetPageBreak);
  Stub(E.SetKeyFilter);
  Stub(E.GetKeyFilter);
  Stub(E.GetExecutionBreak);
  Stub(E.IncrementShellNestingLevel);
  Stub(E.DecrementShellNestingLevel);
  Stub<TRUE>(E.IsRootShell);
  Stub(E.CloseConsoleProxy);
  Stub(E.HandleEnumerator.Init);
  Stub(E.HandleEnumerator.Next);
  Stub(E.HandleEnumerator.Skip);
  Stub<UINTN(0)>(E.HandleEnumerator.Reset);
  Stub(E.HandleEnumerator.Close);
  Stub<UINTN(0)>(E.HandleEnumerator.GetNum);
  Stub(E.ProtocolInfoEnumerator.Init);
  Stub(E.ProtocolInfoEnumerator.Next);
  Stub(E.ProtocolInfoEnumerator.Skip);
  Stub(E.ProtocolInfoEnumerator.Reset);
  Stub(E.ProtocolInfoEnumerator.Close);
  Stub(E.GetDeviceName);
  Stub(E.GetShellMode);
  E.NameToPath = Forward<&Impl::EnvNameToPath>;
  E.GetFsName = Forward<&Impl::EnvGetFsName>;
  Stub(E.FileMetaArgNoWildCard);
  Stub(E.DelDupFileArg);
  Stub(E.GetFsDevicePath);
  Env.Signature = kEnvSignature;
  EFI_SHELL_PROTOCOL& U = UefiShell.Protocol;
  // What the simulated UEFI Shell does not provide: EFI_UNSUPPORTED, NULL,
  // FALSE, or nothing.
  Stub(U.SetEnv);
  Stub(U.GetAlias);
  Stub(U.SetAlias);
  Stub(U.GetHelpText);
  Stub(U.GetDevicePathFromMap);
  Stub(U.GetFilePathFromDevicePath);
  Stub(U.SetMap);
  Stub(U.SetCurDir);
  Stub(U.OpenFileList);
  Stub(U.FreeFileList);
  Stub(U.RemoveDupInFileList);
  Stub(U.EnablePageBreak);
  Stub(U.DisablePageBreak);
  Stub(U.GetPageBreak);
  Stub(U.GetDeviceName);
  Stub(U.GetFileInfo);
  Stub(U.SetFileInfo);
  Stub(U.OpenFileByName);
  Stub(U.CloseFile);
  Stub(U.CreateFile);
  Stub(U.ReadFile);
  Stub(U.WriteFile);
  Stub(U.DeleteFile);
  Stub(U.DeleteFileByName);
  Stub(U.GetFilePosition);
  Stub(U.SetFilePosition);
  Stub(U.FlushFile);
  Stub(U.FindFiles);
  Stub(U.FindFilesInDir);
  Stub(U.GetFileSize);
  Stub(U.OpenRoot);
  Stub(U.OpenRootByHandle);
  Stub(U.RegisterGuidName);
  Stub(U.GetGuidName);
  Stub(U.GetGuidFromName);
  Stub(U.GetEnvEx);
  U.Execute = Forward<&Impl::UefiExecute>;
  U.GetEnv = Forward<&Impl::UefiGetEnv>;
  U.GetMapFromDevicePath = Forward<&Impl::UefiGetMapFromDevicePath>;
  U.GetDevicePathFromFilePath = Forward<&Impl::UefiGetDevicePathFromFilePath>;
  U.GetCurDir = Forward<&Impl::UefiGetCurDir>;
  U.BatchIsActive = Forward<&Impl::BatchIsActive>;
  Stub<TRUE>(U.IsRootShell);
  U.ExecutionBreak = nullptr;
  U.MajorVersion = EFI_SHELL_MAJOR_VERSION;
  U.MinorVersion = EFI_SHELL_MINOR_VERSION;
  UefiShell.Signature = Signature32('u', 's', 'h', 'l');
  FillFile(StdIn, 0);
  FillFile(StdOut, 1);
  FillFile(StdErr, 2);
}

// ---- Running tools and scripts from volumes ----------------------------------

EFI_STATUS Shell::Impl::LoadFromVolume(const VolumePath& Where, EFI_HANDLE* Image) {
  std::vector<UINT8> Data;
  EFI_STATUS Status = files::ReadAll(Where, &Data);
  if (EFI_ERROR(Status)) return Status;
  auto* VolumeDp = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(
      M.Handles().Find(Where.Volume, gEfiDevicePathProtocolGuid));
  dp::Bytes Full = VolumeDp != nullptr ? dp::Append(VolumeDp, dp::FilePath(Where.Path))
                                       : dp::Join({dp::FilePath(Where.Path)});
  return M.BootServices()->LoadImage(FALSE, ParentImage(), dp::AsPath(Full),
                                     Data.empty() ? nullptr : Data.data(), Data.size(), Image);
}

EFI_STATUS Shell::Impl::StartTool(EFI_HANDLE Image, const std::u16string& Line,
                                  std::vector<Word>& Words) {
  M.Images().SetLoadOptions(Image, Line);
  std::vector<std::u16string> Strings;
  std::vector<EFI_SHELL_ARG_INFO> Info;
  for (const Word& W : Words) {
    Strings.push_back(W.Text);
    Info.push_back({W.Attributes});
  }
  std::vector<CHAR16*> Argv;
  for (std::u16string& S : Strings) Argv.push_back(S.data());
  Argv.push_back(nullptr);
  EFI_SHELL_INTERFACE Interface{};
  Interface.ImageHandle = Image;
  Interface.Info = M.Handles().Find<EFI_LOADED_IMAGE_PROTOCOL>(Image);
  Interface.Argv = Argv.data();
  Interface.Argc = Strings.size();
  Interface.StdIn = &StdIn.Protocol;
  Interface.StdOut = &StdOut.Protocol;
  Interface.StdErr = &StdErr.Protocol;
  Interface.ArgInfo = Info.data();
  Interface.EchoOn = EchoOn ? TRUE : FALSE;
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{Argv.data(), Strings.size(), &StdIn.Protocol,
                                           &StdOut.Protocol, &StdErr.Protocol};
  EFI_STATUS Status;
  {
    // The shell's own protocols on the tool's handle, not the tool's.
    ImageManager::Scope AsMachine(nullptr);
    Status = M.Handles().InstallMultipleProtocolInterfaces(
        &Image,
        {{&gEfiShellInterfaceGuid, &Interface}, {&gEfiShellParametersProtocolGuid, &Parameters}});
  }
  if (EFI_ERROR(Status)) {
    M.Images().UnloadImageByHandle(Image);
    return Status;
  }
  Status = M.Images().StartImageByHandle(Image);
  if (M.Handles().IsHandle(Image)) {
    ImageManager::Scope AsMachine(nullptr);
    M.Handles().UninstallMultipleProtocolInterfaces(
        Image,
        {{&gEfiShellInterfaceGuid, &Interface}, {&gEfiShellParametersProtocolGuid, &Parameters}});
  }
  return Status;
}

// As the UEFI Shell 2.2 looks for a program: the name as given, then with
// ".nsh", then with ".efi"; each first where the name says (from the current
// folder when relative), then, for a name without a volume, in each folder
// of the path in turn. Each folder is read once a name: most names looked
// for are in none of them.
bool Shell::Impl::FindProgram(const std::u16string& Name, VolumePath* Where) {
  const size_t Sep = Name.find_last_of(u":\\/");
  const std::u16string Leaf = Sep == std::u16string::npos ? Name : Name.substr(Sep + 1);
  if (Leaf.empty()) return false;
  std::u16string Dir = Sep == std::u16string::npos ? std::u16string() : Name.substr(0, Sep + 1);
  // "fs0:x" is x in fs0's current folder.
  if (Dir.empty() || Dir.back() == u':') Dir.push_back(u'.');
  struct Place {
    VolumePath Folder;
    bool Read = false;
    std::vector<FileEntry> Entries;
  };
  std::vector<Place> Places;
  auto Add = [&](const std::u16string& Text) {
    VolumePath Folder;
    if (EFI_ERROR(ResolvePath(Text, &Folder, NamedPath::FromFolder))) return;
    for (const Place& P : Places) {
      if (P.Folder.Volume == Folder.Volume && SameText(P.Folder.Path, Folder.Path)) return;
    }
    Places.push_back({std::move(Folder), false, {}});
  };
  Add(Dir);
  if (Name.find(u':') == std::u16string::npos) {
    const std::u16string Path = ProgramPath();
    const std::u16string_view Rest = std::u16string_view(Dir).substr(Dir[0] == u'\\' ? 1 : 0);
    for (size_t Start = 0; Start < Path.size();) {
      const size_t End = std::min(Path.find(u';', Start), Path.size());
      std::u16string Folder = Path.substr(Start, End - Start);
      Start = End + 1;
      if (Folder.empty()) continue;
      if (Folder.back() != u'\\') Folder.push_back(u'\\');
      Add(Folder.append(Rest));
    }
  }
  for (const char16_t* Extension : {u"", u".nsh", u".efi"}) {
    const std::u16string File = Leaf + Extension;
    for (Place& P : Places) {
      if (!P.Read) {
        P.Read = true;
        // A folder that cannot be read (or is none) holds nothing.
        if (EFI_ERROR(files::List(P.Folder, &P.Entries))) P.Entries.clear();
      }
      for (const FileEntry& E : P.Entries) {
        if (E.Directory || E.Name.size() != File.size() || !SameText(E.Name, File)) continue;
        *Where = P.Folder.Child(E.Name);
        return true;
      }
    }
  }
  return false;
}

EFI_STATUS Shell::Impl::RunExternal(const std::u16string& Line, std::vector<Word>& Words) {
  const std::u16string& Name = Words[0].Text;
  VolumePath Where;
  if (FindProgram(Name, &Where)) {
    if (EndsWith(Where.Path, u".nsh")) {
      std::vector<UINT8> Data;
      EFI_STATUS Status = files::ReadAll(Where, &Data);
      if (EFI_ERROR(Status)) return Status;
      // %0 is the script's full path, %1... the arguments as typed.
      std::vector<std::u16string> Args = TypedWords(Line);
      if (Args.empty()) Args.emplace_back();
      Args[0] = Where.Text();
      Status = RunScriptText(ScriptTextOf(Data), std::move(Args));
      // The script's last command set "lasterror" already.
      KeepLastError = true;
      return Status;
    }
    EFI_HANDLE Image = nullptr;
    EFI_STATUS Status = LoadFromVolume(Where, &Image);
    if (EFI_ERROR(Status)) {
      ReportLineError(Status, "program did not load");
      return Status;
    }
    return StartTool(Image, Line, Words);
  }
  // A bare name may also name a registered deliverable on no volume.
  const bool Bare = Name.find_first_of(u":\\/") == std::u16string::npos;
  const bool HasDot = Name.find(u'.') != std::u16string::npos;
  const std::u16string File = HasDot ? Name : Name + u".efi";
  if (Bare && EndsWith(File, u".efi") && FindRegisteredImage(Utf8Of(File)) != nullptr) {
    dp::Bytes Path = dp::Join({dp::FilePath(u"\\" + File)});
    EFI_HANDLE Image = nullptr;
    EFI_STATUS Status =
        M.BootServices()->LoadImage(FALSE, ParentImage(), dp::AsPath(Path), nullptr, 0, &Image);
    if (EFI_ERROR(Status)) {
      ReportLineError(Status, "program did not load");
      return Status;
    }
    return StartTool(Image, Line, Words);
  }
  Out(u"'" + Name +
      u"' is not recognized as an internal or external command, operable program, or script "
      u"file.\n");
  return EFI_NOT_FOUND;
}

}  // namespace sim
