// system(): a command line run by a child shell image.
#include "support/efi_lib.h"
#include "support/memory.h"
#include "support/scoped.h"
#include "support/string.h"
#include "support/toolkit/internal.h"
#include "support/toolkit/stdio.h"
#include "support/toolkit/stdlib.h"
#include "uefi/protocol/shell.h"
#include "uefi/protocol/shell_environment.h"

namespace toolkit {

namespace {

constexpr CHAR16 kDefaultShell[] = u"nshell.efi";

bool IsBlank(CHAR16 C) {
  return C == u' ' || C == u'\t';
}

// The start of the base name of Path (after its last '\', '/' or ':').
const CHAR16* BaseName(const CHAR16* Path) {
  const CHAR16* Base = Path;
  for (const CHAR16* P = Path; *P != 0; ++P) {
    if (*P == u'\\' || *P == u'/' || *P == u':') Base = P + 1;
  }
  return Base;
}

// Loads the image at DevicePath as a child of the tool. A load refused for
// security leaves a handle behind, which goes.
EFI_STATUS LoadFrom(EFI_DEVICE_PATH_PROTOCOL* DevicePath, EFI_HANDLE* Image) {
  if (DevicePath == nullptr) return EFI_OUT_OF_RESOURCES;
  *Image = nullptr;
  EFI_STATUS Status = gBS->LoadImage(FALSE, internal::gImageHandle, DevicePath, nullptr, 0, Image);
  if (EFI_ERROR(Status) && *Image != nullptr) {
    gBS->UnloadImage(*Image);
    *Image = nullptr;
  }
  return Status;
}

// The folder of the running tool's image on its volume: the image's device
// path with "<folder>\Name" as its file path. NULL when the image says
// nothing of where it came from.
EFI_DEVICE_PATH_PROTOCOL* BesideTheTool(const CHAR16* Name) {
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  if (internal::gImageHandle == nullptr ||
      EFI_ERROR(HandleProtocol(internal::gImageHandle, &Loaded)) || Loaded == nullptr ||
      Loaded->DeviceHandle == nullptr || Loaded->FilePath == nullptr) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL* Device = nullptr;
  if (EFI_ERROR(HandleProtocol(Loaded->DeviceHandle, &Device))) {
    return nullptr;
  }
  PoolPtr<CHAR16> ToolPath;
  if (EFI_ERROR(internal::FilePathText(Loaded->FilePath, ToolPath))) return nullptr;
  // Keep the folder with its last '\' and put the name after it.
  UINTN Folder = 0;
  for (UINTN I = 0; ToolPath[I] != 0; ++I) {
    if (ToolPath[I] == u'\\') Folder = I + 1;
  }
  UINTN NameLength = StrLen(Name);
  PoolPtr<CHAR16> Path(AllocateZeroArray<CHAR16>(Folder + NameLength + 1));
  if (!Path) return nullptr;
  CopyMem(Path.Get(), ToolPath.Get(), Folder * sizeof(CHAR16));
  CopyMem(Path.Get() + Folder, Name, NameLength * sizeof(CHAR16));
  return internal::AppendFilePath(Device, Path.Get());
}

// Loads the shell image File: where the shell path leads; for a bare file
// name also beside the tool, then by the name alone. Each next place is
// tried only when the image was not found in the one before.
EFI_STATUS LoadShellImage(const CHAR16* File, EFI_HANDLE* Image) {
  EFI_STATUS Status = EFI_NOT_FOUND;
  internal::ResolvedPath Where;
  if (!EFI_ERROR(internal::ResolvePath(File, &Where))) {
    Status = LoadFrom(Where.DevicePath.Get(), Image);
    if (Status != EFI_NOT_FOUND) return Status;
  }
  const CHAR16* Name = BaseName(File);
  if (Name != File || Name[0] == 0) return EFI_NOT_FOUND;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Beside(BesideTheTool(Name));
  if (Beside) {
    Status = LoadFrom(Beside.Get(), Image);
    if (Status != EFI_NOT_FOUND) return Status;
  }
  PoolPtr<CHAR16> Rooted(AllocateZeroArray<CHAR16>(StrLen(Name) + 2));
  if (!Rooted) return EFI_OUT_OF_RESOURCES;
  Rooted[0] = u'\\';
  CopyMem(Rooted.Get() + 1, Name, StrLen(Name) * sizeof(CHAR16));
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Bare(internal::AppendFilePath(nullptr, Rooted.Get()));
  return LoadFrom(Bare.Get(), Image);
}

// Whether a shell is there to run command lines.
bool ShellPresent() {
  if (gBS == nullptr) return false;
  EFI_SHELL_ENVIRONMENT2* Environment = nullptr;
  EFI_SHELL_PROTOCOL* Shell = nullptr;
  return !EFI_ERROR(LocateProtocol(&Environment)) || !EFI_ERROR(LocateProtocol(&Shell));
}

// Runs Command through the UEFI Shell protocol's Execute, the tool's image
// as the parent. A UEFI Shell 2.x built into the firmware has no image file
// to start; its Execute runs the line in a nested shell, or in the running
// shell itself when the shell variable "nonesting" is "True".
int ExecuteInUefiShell(const CHAR16* Command) {
  EFI_SHELL_PROTOCOL* Shell = nullptr;
  if (EFI_ERROR(LocateProtocol(&Shell)) || Shell == nullptr || internal::gImageHandle == nullptr) {
    Errno = EFI_NOT_FOUND;
    return -1;
  }
  PoolPtr<CHAR16> Line(StrDup(Command));
  if (!Line) {
    Errno = EFI_OUT_OF_RESOURCES;
    return -1;
  }
  EFI_HANDLE Parent = internal::gImageHandle;
  EFI_STATUS CommandStatus = EFI_SUCCESS;
  EFI_STATUS Status = Shell->Execute(&Parent, Line.Get(), nullptr, &CommandStatus);
  if (EFI_ERROR(Status)) {
    Errno = Status;
    return -1;
  }
  if (CommandStatus == EFI_SUCCESS) return 0;
  INT32 Low = INT32(UINT32(CommandStatus));
  return Low != 0 ? Low : -1;
}

}  // namespace

int _wsystem(const CHAR16* Command) {
  if (Command == nullptr) return ShellPresent() ? 1 : 0;
  if (gBS == nullptr) {
    Errno = EFI_NOT_READY;
    return -1;
  }
  // "SHELL": the image file, then options for it.
  PoolPtr<CHAR16> Variable;
  EFI_STATUS Status = internal::GetShellVariable(u"SHELL", Variable);
  if (Status == EFI_OUT_OF_RESOURCES) {
    Errno = Status;
    return -1;
  }
  const CHAR16* Spec = kDefaultShell;
  if (Variable) {
    const CHAR16* P = Variable.Get();
    while (IsBlank(*P)) ++P;
    if (*P != 0) Spec = P;
  }
  UINTN FileLength = 0;
  while (Spec[FileLength] != 0 && !IsBlank(Spec[FileLength])) ++FileLength;
  const CHAR16* Options = Spec + FileLength;
  while (IsBlank(*Options)) ++Options;
  UINTN OptionsLength = StrLen(Options);
  while (OptionsLength != 0 && IsBlank(Options[OptionsLength - 1])) --OptionsLength;
  PoolPtr<CHAR16> File(AllocateZeroArray<CHAR16>(FileLength + 1));
  if (!File) {
    Errno = EFI_OUT_OF_RESOURCES;
    return -1;
  }
  CopyMem(File.Get(), Spec, FileLength * sizeof(CHAR16));

  // LoadOptions: "<image name> [<options>] <command line>".
  const CHAR16* Name = BaseName(File.Get());
  UINTN NameLength = StrLen(Name);
  UINTN CommandLength = StrLen(Command);
  UINTN Count = NameLength + 1 + CommandLength + 1;
  if (OptionsLength != 0) Count += OptionsLength + 1;
  PoolPtr<CHAR16> Line(AllocateZeroArray<CHAR16>(Count));
  if (!Line) {
    Errno = EFI_OUT_OF_RESOURCES;
    return -1;
  }
  UINTN At = 0;
  CopyMem(Line.Get(), Name, NameLength * sizeof(CHAR16));
  At += NameLength;
  Line[At++] = u' ';
  if (OptionsLength != 0) {
    CopyMem(Line.Get() + At, Options, OptionsLength * sizeof(CHAR16));
    At += OptionsLength;
    Line[At++] = u' ';
  }
  CopyMem(Line.Get() + At, Command, CommandLength * sizeof(CHAR16));

  EFI_HANDLE Image = nullptr;
  Status = LoadShellImage(File.Get(), &Image);
  // No shell image file anywhere and no "SHELL" naming one: the running
  // UEFI Shell 2.x runs the line itself.
  if (Status == EFI_NOT_FOUND && Spec == kDefaultShell) return ExecuteInUefiShell(Command);
  if (EFI_ERROR(Status)) {
    Errno = Status;
    return -1;
  }
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  Status = HandleProtocol(Image, &Loaded);
  if (EFI_ERROR(Status) || Loaded == nullptr) {
    gBS->UnloadImage(Image);
    Errno = EFI_ERROR(Status) ? Status : EFI_LOAD_ERROR;
    return -1;
  }
  Loaded->LoadOptions = Line.Get();
  Loaded->LoadOptionsSize = UINT32(StrSize(Line.Get()));
  UINTN ExitDataSize = 0;
  CHAR16* ExitData = nullptr;
  // An application is unloaded when it returns; the command line is ours
  // to free afterwards.
  Status = gBS->StartImage(Image, &ExitDataSize, &ExitData);
  FreePool(ExitData);
  if (Status == EFI_SUCCESS) return 0;
  INT32 Low = INT32(UINT32(Status));
  return Low != 0 ? Low : -1;
}

int system(const char* Command) {
  if (Command == nullptr) return _wsystem(nullptr);
  PoolPtr<CHAR16> Wide(internal::WidenUtf8(Command));
  if (!Wide) {
    Errno = EFI_OUT_OF_RESOURCES;
    return -1;
  }
  return _wsystem(Wide.Get());
}

}  // namespace toolkit
