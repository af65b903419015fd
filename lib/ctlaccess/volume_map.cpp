// Volume map names and the two ways the library runs shell command lines.
#include "lib/ctlaccess/volume_map.h"

#include "lib/ctlaccess/capture.h"
#include "lib/ctlaccess/status.h"
#include "support/efi_lib.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"
#include "support/toolkit/stdio.h"
#include "support/toolkit/stdlib.h"
#include "support/volume_label.h"

constinit EFI_SHELL_ENVIRONMENT* gShellEnvironment = nullptr;
constinit EFI_SHELL_ENVIRONMENT2* gShellEnvironment2 = nullptr;
constinit EFI_HANDLE gShellEnvironment2Handle = nullptr;
constinit BOOLEAN gShellEnvironment2Found = FALSE;
constinit EFI_SHELL_PROTOCOL* gUefiShell = nullptr;
constinit EFI_HANDLE gUefiShellImage = nullptr;

namespace {

// Labels are compared on at most their first 6 characters.
constexpr UINTN kLabelCompareChars = 6;
// GetInfo buffers: GetVolumeLabel's and FileExistsOnVolume's.
constexpr UINTN kLabelInfoBytes = 136;
constexpr UINTN kExistsInfoBytes = 296;
// "map NAME fsN:" is formatted into at most this many characters.
constexpr UINTN kMapCommandChars = 60;

bool SameLabel(const CHAR16* First, const CHAR16* Second) {
  return StrnCmp(First, Second, kLabelCompareChars) == 0;
}

// A buffer of Bytes bytes for a file-system information record, aligned for
// its 64-bit fields.
template <UINTN Bytes>
struct InfoBuffer {
  UINT64 Words[(Bytes + 7) / 8];
  // Reads Root's label into the buffer (ReadVolumeLabel with Bytes of room).
  EFI_STATUS ReadLabel(EFI_FILE_PROTOCOL* Root, const CHAR16** Label) {
    UINTN Room = Bytes;
    return ReadVolumeLabel(Root, Words, &Room, Label);
  }
};

// Runs "map NAME FSNAME:" through system(); true when it succeeded.
bool RunMapCommand(const CHAR16* Name, const CHAR16* FsName) {
  char Command[kMapCommandChars + 1];
  toolkit::snprintf(Command, sizeof(Command), "map %ls %ls:", Name, FsName);
  return toolkit::system(Command) == 0;
}

// Keeps the UEFI Shell protocol (NULL when there is none) and the image
// handle for its Execute; true when it was found.
bool KeepUefiShell(EFI_HANDLE ImageHandle) {
  gUefiShellImage = ImageHandle;
  if (EFI_ERROR(LocateProtocol(&gUefiShell))) gUefiShell = nullptr;
  return gUefiShell != nullptr;
}

bool IsFsDigit(CHAR16 Char) {
  return Char >= u'0' && Char <= u'9';
}

// True for "fsN" (any case) in the Count characters at Name.
bool IsFsName(const CHAR16* Name, UINTN Count) {
  if (Count < 3 || (Name[0] != u'f' && Name[0] != u'F') || (Name[1] != u's' && Name[1] != u'S')) {
    return false;
  }
  for (UINTN I = 2; I < Count; ++I) {
    if (!IsFsDigit(Name[I])) return false;
  }
  return true;
}

// GetVolumeFsName through the UEFI Shell protocol (the path pointer is
// passed as a copy: the shell moves it).
CHAR16* UefiShellFsName(EFI_DEVICE_PATH_PROTOCOL* Volume) {
  if (gUefiShell == nullptr || Volume == nullptr) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL* Rest = Volume;
  const CHAR16* Names = gUefiShell->GetMapFromDevicePath(&Rest);
  if (Names == nullptr) return nullptr;
  const CHAR16* First = nullptr;
  UINTN FirstCount = 0;
  for (const CHAR16* At = Names; *At != 0;) {
    UINTN Count = 0;
    while (At[Count] != 0 && At[Count] != u';') ++Count;
    UINTN NameCount = Count > 0 && At[Count - 1] == u':' ? Count - 1 : Count;
    if (IsFsName(At, NameCount)) {
      CHAR16* Name = AllocateZeroArray<CHAR16>(NameCount + 1);
      if (Name == nullptr) return nullptr;
      Name[0] = u'f';
      Name[1] = u's';
      CopyMem(Name + 2, At + 2, (NameCount - 2) * sizeof(CHAR16));
      return Name;
    }
    if (First == nullptr && NameCount > 0) {
      First = At;
      FirstCount = NameCount;
    }
    At += Count;
    if (*At == u';') ++At;
  }
  if (First == nullptr) return nullptr;
  CHAR16* Name = AllocateZeroArray<CHAR16>(FirstCount + 1);
  if (Name != nullptr) CopyMem(Name, First, FirstCount * sizeof(CHAR16));
  return Name;
}

// Copies Name into Out when it has fewer characters than Room.
VOID SetName(CHAR16* Out, UINTN Room, const CHAR16* Name) {
  if (Out != nullptr && StrLen(Name) < Room) StrCpyS(Out, Room, Name);
}

}  // namespace

VOID InitializeVolumeLib(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  gShellEnvironment = nullptr;
  if (EFI_ERROR(LocateProtocol(&gShellEnvironment))) {
    gShellEnvironment = nullptr;
    if (!KeepUefiShell(ImageHandle)) Print(u"\nInitializeVolumeLib failed\n");
  }
}

EFI_STATUS InitShellEnvironment2(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  gShellEnvironment2 = nullptr;
  gShellEnvironment2Handle = nullptr;
  gShellEnvironment2Found = FALSE;

  HandleBuffer Handles;
  EFI_STATUS Status = HandleBuffer::Locate(ByProtocol, &gEfiShellEnvironmentProtocolGuid, Handles);
  if (!EFI_ERROR(Status)) {
    for (EFI_HANDLE Handle : Handles) {
      EFI_SHELL_ENVIRONMENT2* Env = nullptr;
      Status = HandleProtocol(Handle, &Env);
      if (EFI_ERROR(Status) || Env == nullptr) continue;
      if (CompareMem(&Env->SESGuid, &gEfiShellEnvironment2ExtGuid, sizeof(EFI_GUID)) != 0 ||
          Env->MajorVersion == 0) {
        continue;
      }
      gShellEnvironment2 = Env;
      gShellEnvironment2Handle = Handle;
      gShellEnvironment2Found = TRUE;
      Status = EFI_SUCCESS;
      break;
    }
    // Every instance refused: none was found, whatever the last query said.
    if (!gShellEnvironment2Found && !EFI_ERROR(Status)) Status = EFI_NOT_FOUND;
  }
  // A UEFI Shell 2.x has no environment: its own protocol runs the lines.
  if (!gShellEnvironment2Found && KeepUefiShell(ImageHandle)) Status = EFI_SUCCESS;
  if (Failed(Status)) Print(u"Initialization of shell environment 2 failed, Status: \n");
  return Status;
}

EFI_STATUS ExecuteShellEnv2Command(const CHAR16* CommandLine) {
  if (!gShellEnvironment2Found || gShellEnvironment2 == nullptr) {
    if (gUefiShell != nullptr) {
      if (CommandLine == nullptr) return EFI_INVALID_PARAMETER;
      EFI_HANDLE Parent = gUefiShellImage;
      EFI_STATUS CommandStatus = EFI_SUCCESS;
      EFI_STATUS Status =
          gUefiShell->Execute(&Parent, const_cast<CHAR16*>(CommandLine), nullptr, &CommandStatus);
      return EFI_ERROR(Status) ? Status : CommandStatus;
    }
    Print(u"Shell Environment 2 was not properly initialized.\n");
    return EFI_ABORTED;
  }
  if (CommandLine == nullptr) return EFI_INVALID_PARAMETER;
  return gShellEnvironment2->Execute(gShellEnvironment2Handle, const_cast<CHAR16*>(CommandLine),
                                     FALSE);
}

EFI_STATUS GetVolumeLabel(EFI_DEVICE_PATH_PROTOCOL* DevicePath, CHAR16* Label) {
  if (Label == nullptr) return EFI_INVALID_PARAMETER;
  Label[0] = 0;

  EFI_DEVICE_PATH_PROTOCOL* Rest = DevicePath;
  EFI_HANDLE Device = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* FileSystem = nullptr;
  EFI_STATUS Status =
      DevicePath == nullptr
          ? EFI_INVALID_PARAMETER
          : gBS->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Rest, &Device);
  if (!EFI_ERROR(Status)) Status = HandleProtocol(Device, &FileSystem);
  if (!EFI_ERROR(Status) && FileSystem == nullptr) Status = EFI_NOT_FOUND;
  if (EFI_ERROR(Status)) {
    Print(u"\nLibDevicePathToInterface failed, Status = 0x%X\n", Low32(Status));
    return Status;
  }

  FileHandle Root;
  Status = FileSystem->OpenVolume(FileSystem, Root.Receive());
  if (!EFI_ERROR(Status) && !Root) Status = EFI_VOLUME_CORRUPTED;
  if (EFI_ERROR(Status)) {
    toolkit::printf("\nEFI_VOLUME_CORRUPTED, Status = 0x%X\n", Low32(Status));
    return Status;
  }

  InfoBuffer<kLabelInfoBytes> Buffer;
  const CHAR16* Found = nullptr;
  Status = Buffer.ReadLabel(Root.Get(), &Found);
  if (EFI_ERROR(Status)) {
    toolkit::printf("\nCould not get volume info, Status = 0x%X\n", Low32(Status));
    return Status;
  }
  UINTN I = 0;
  for (; I + 1 < kVolumeLabelChars && Found[I] != 0; ++I) Label[I] = Found[I];
  Label[I] = 0;
  Root->Flush(Root.Get());
  return EFI_SUCCESS;
}

CHAR16* GetVolumeFsName(EFI_DEVICE_PATH_PROTOCOL* Volume) {
  if (gShellEnvironment != nullptr) return gShellEnvironment->GetFsName(Volume, FALSE);
  return UefiShellFsName(Volume);
}

VOID MapVolumeLabel(const CHAR16* Label, CHAR16* MapName, UINTN Room) {
  if (Label == nullptr) return;
  HandleBuffer FileSystems;
  EFI_STATUS Status =
      HandleBuffer::Locate(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, FileSystems);
  if (EFI_ERROR(Status)) {
    Print(u"Could not Locate Handle Buffer, Status = 0x%X\n", Low32(Status));
    return;
  }

  EFI_DEVICE_PATH_PROTOCOL* Volume = nullptr;
  for (EFI_HANDLE Handle : FileSystems) {
    EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
    Status = HandleProtocol(Handle, &Path);
    if (EFI_ERROR(Status)) {
      toolkit::printf("Could not get device path, Status = 0x%X\n", Low32(Status));
      return;
    }
    if (Path == nullptr) {
      toolkit::printf("Device path is incorrect\n");
      continue;
    }
    CHAR16 Found[kVolumeLabelChars] = {};
    GetVolumeLabel(Path, Found);
    if (SameLabel(Found, Label)) {
      Volume = Path;
      break;
    }
  }
  if (Volume == nullptr) return;

  PoolPtr<CHAR16> FsName(GetVolumeFsName(Volume));
  if (!FsName) {
    toolkit::printf("Drive name not found, Status = 0x%X\n", Low32(EFI_NOT_FOUND));
    return;
  }
  if (StrLen(FsName.Get()) >= Room) return;

  const CHAR16* Wanted = nullptr;
  for (const VOLUME_MAP_ENTRY& Row : VOLUME_MAP_TABLE) {
    if (!SameLabel(Row.VolumeLabel, Label)) {
      toolkit::printf("Did not map, wrong partition name: %ls\n", Row.VolumeLabel);
      continue;
    }
    Wanted = Row.MapName;
    break;
  }
  // A label without a row becomes its own map name.
  if (Wanted == nullptr) Wanted = Label;
  if (RunMapCommand(Wanted, FsName.Get())) {
    SetName(MapName, Room, Wanted);
  } else {
    // The volume keeps only its file-system name: hand that out, never a
    // name that does not lead anywhere.
    toolkit::printf("Could not map %ls: to %ls. trying to return FSName = %ls.\n", Wanted,
                    FsName.Get(), FsName.Get());
    SetName(MapName, Room, FsName.Get());
  }
}

EFI_STATUS FileExistsOnVolume(const CHAR16* Label, const CHAR16* FileName) {
  if (Label == nullptr || FileName == nullptr) return EFI_NOT_FOUND;
  HandleBuffer FileSystems;
  EFI_STATUS Status =
      HandleBuffer::Locate(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, FileSystems);
  if (EFI_ERROR(Status)) {
    Print(u"Error locating file system protocol = 0x%X\n", Low32(Status));
    return EFI_NOT_FOUND;
  }

  UINTN Wanted = StrLen(Label);
  for (EFI_HANDLE Handle : FileSystems) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* FileSystem = nullptr;
    Status = HandleProtocol(Handle, &FileSystem);
    if (EFI_ERROR(Status) || FileSystem == nullptr) {
      // A volume that cannot be reached is passed over.
      toolkit::printf("Error locating File System protocol\n");
      continue;
    }
    FileHandle Root;
    Status = FileSystem->OpenVolume(FileSystem, Root.Receive());
    if (EFI_ERROR(Status) || !Root) {
      toolkit::printf("Error Opening Volume\n");
      continue;
    }
    InfoBuffer<kExistsInfoBytes> Buffer;
    const CHAR16* Found = nullptr;
    Status = Buffer.ReadLabel(Root.Get(), &Found);
    if (EFI_ERROR(Status)) {
      toolkit::printf("Unable to retrieve Volume Info, Status = %X\n", Low32(Status));
      continue;
    }
    if (StrLen(Found) != Wanted) {
      toolkit::printf("Mismatch in Volume Info and VolLabel len\n");
      continue;
    }
    if (StrCmp(Found, Label) != 0) continue;

    FileHandle File;
    Status = Root->Open(Root.Get(), File.Receive(), FileName, EFI_FILE_MODE_READ, 0);
    if (EFI_ERROR(Status)) {
      toolkit::printf("Unable to Open file %ls in volume %ls, Status = %X\n", FileName, Found,
                      Low32(Status));
      return EFI_NOT_FOUND;
    }
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

VOID DeletePartitionMap(const CHAR8* FsName) {
  PoolPtr<CHAR16> Name(AsciiToUnicodeDup(FsName));
  // The name with its colon: a UEFI Shell 2.x finds no mapping by the bare
  // name, and the name would stay, leading nowhere once the volume is gone.
  UINTN Length = Name ? StrLen(Name.Get()) : 0;
  bool HasColon = Length != 0 && Name[Length - 1] == u':';
  PoolPtr<CHAR16> Command(Name ? PoolPrint(HasColon ? u"map -d %s" : u"map -d %s:", Name.Get())
                               : nullptr);
  if (!Command || toolkit::_wsystem(Command.Get()) != 0) {
    toolkit::printf("\nDeletePartitionMap failed.\n");
  }
}

VOID UpdatePartitionTableMap() {
  // "map -u" lists the new table; the tools keep it off the screen.
  bool ConOut = !EFI_ERROR(StartConOutCapture(nullptr));
  bool StdErr = !EFI_ERROR(StartStdErrCapture(nullptr));
  EFI_STATUS Status = ExecuteShellEnv2Command(u"map -u");
  if (StdErr) StopStdErrCapture(nullptr, nullptr);
  if (ConOut) StopConOutCapture(nullptr, nullptr);
  // Printed once the console is back, so it is seen.
  if (EFI_ERROR(Status)) toolkit::printf("\n Error in Partition Table Update\n");
}
