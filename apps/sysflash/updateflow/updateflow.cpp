// Steps both update tools take in their flows (see updateflow.h).
#include "apps/sysflash/updateflow/updateflow.h"

#include "apps/sysflash/loaders/formatters.h"
#include "lib/ctlaccess/partitions.h"
#include "lib/ctlaccess/provisioning.h"
#include "lib/ctlaccess/status.h"
#include "lib/ctlaccess/volume_map.h"
#include "support/efi_lib.h"
#include "support/memory.h"
#include "support/scoped.h"
#include "support/string.h"
#include "support/volume_label.h"

namespace updateflow {

namespace {

// Room of the first GetInfo (file-system information) call; a larger record
// is read again into a block of its size. Each block is a few bytes larger
// than its room, so that even a room of 0 gets one.
constexpr UINTN kFileSystemInfoRoom = 128;
constexpr UINTN kSpareInfoBytes = 3;

// How often the manifest is tried, with a "map -u" after each failed open.
constexpr int kManifestOpenTries = 3;

const OptionRule* FindOption(CHAR16 Char, const OptionRule* Rules, UINTN RuleCount) {
  // A character beyond ASCII is no option letter (its low byte could look
  // like one).
  if (Char > 0x7F) return nullptr;
  CHAR8 Letter = CHAR8(Char);
  if (Letter >= 'A' && Letter <= 'Z') Letter = CHAR8(Letter - 'A' + 'a');
  for (UINTN Index = 0; Index < RuleCount; ++Index) {
    if (Rules[Index].Letter == Letter) return &Rules[Index];
  }
  return nullptr;
}

}  // namespace

EFI_STATUS ParseOptions(int Argc, CHAR16** Argv, const OptionRule* Rules, UINTN RuleCount,
                        OptionFlags& Flags) {
  EFI_STATUS Result = EFI_SUCCESS;
  for (int Index = 1; Index < Argc; ++Index) {
    const CHAR16* Arg = Argv[Index];
    if (Arg == nullptr || Arg[0] == 0 || Arg[1] == 0) continue;
    // Only the first two characters count: "/uXYZ" is "/u".
    const OptionRule* Rule = FindOption(Arg[1], Rules, RuleCount);
    if (Rule == nullptr || Arg[0] != u'/') continue;
    // Each recognised option overwrites the result, so a repeated option
    // fails the parse only when no later option newly sets a flag.
    if (Flags.*Rule->Given) {
      Result = EFI_INVALID_PARAMETER;
      continue;
    }
    Flags.*Rule->Sets = TRUE;
    if (Rule->Also != nullptr) Flags.*Rule->Also = TRUE;
    Result = EFI_SUCCESS;
  }
  return Result;
}

EFI_STATUS TakeComponentId(IUConfig* Config, Wrapper** Used, CHAR8** ComponentId,
                           const CHAR8* Missing, const CHAR8* NoMemory) {
  *Used = nullptr;
  *ComponentId = nullptr;
  const CHAR16* Id = nullptr;
  if (Config != nullptr && Config->Wrappers != nullptr) {
    *Used = static_cast<Wrapper*>(Config->Wrappers->Record);
    if (*Used != nullptr && (*Used)->Devices != nullptr) {
      auto* First = static_cast<Device*>((*Used)->Devices->Record);
      if (First != nullptr) Id = First->ComponentId;
    }
  }
  // The id becomes part of folder paths in shell command lines.
  if (!IsPlainName(Id)) {
    toolkit::printf("%s", Missing);
    return WRAPPER_ERROR;
  }
  *ComponentId = AllocSPrintf("%ls", Id);
  if (*ComponentId == nullptr) {
    toolkit::printf("%s", NoMemory);
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

EFI_STATUS MountPackagePartition(const CHAR8* MountFailed, const CHAR8* OtherError,
                                 BOOLEAN MountFailureIsWrapperError, CHAR8** FsName,
                                 BOOLEAN* MountedHere) {
  *FsName = nullptr;
  MapNameHandle MapName;
  EFI_STATUS Status = IsPartitionMounted(kPackageLabel, MapName.Receive());
  if (Status == EFI_NO_MAPPING) {
    Status = MountPartition(kPackageLabel, MapName.Receive());
    if (EFI_ERROR(Status)) {
      if (MountFailed != nullptr) toolkit::printf("%s", MountFailed);
      return MountFailureIsWrapperError ? WRAPPER_ERROR : Status;
    }
    *MountedHere = TRUE;
  } else if (EFI_ERROR(Status)) {
    toolkit::printf("%s", OtherError);
    SetProvisioningErrorCode(ERR_TOLVA_MOUNT, FALSE);
    return Status;
  }
  // A mount without a file-system name gives nothing to flash from.
  if (!MapName) {
    toolkit::wprintf(u"Error in getting the file system name ...\n");
    return WRAPPER_ERROR;
  }
  *FsName = AllocSPrintf("%s", MapName.Get());
  return *FsName != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

VOID UnmountPartitionWithErrorCode(const CHAR8* Label) {
  EFI_STATUS Status = UnmountPartition(Label);
  if (Status == EFI_SUCCESS || Status == EFI_NOT_FOUND || Status == EFI_NO_MAPPING) return;
  toolkit::printf("%s partition unmounted failed\n", Label);
  SetProvisioningErrorCode(ERR_TOLVA_UNMOUNT, FALSE);
}

EFI_STATUS OpenPackageVolume(FileHandle& Root, const VolumeTexts& Texts) {
  HandleBuffer Handles;
  EFI_STATUS Status = HandleBuffer::Locate(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, Handles);
  if (EFI_ERROR(Status)) {
    toolkit::printf("Error: In getting handles for file system protocol \n");
    return Status;
  }
  for (EFI_HANDLE Handle : Handles) {
    EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
    Status = HandleProtocol(Handle, &Path);
    if (EFI_ERROR(Status) || Path == nullptr) {
      toolkit::printf("Error in getting device path interface \n");
      continue;
    }
    // The Simple File System interface of the handle the device path leads to.
    EFI_DEVICE_PATH_PROTOCOL* Remaining = Path;
    EFI_HANDLE Volume = nullptr;
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Fs = nullptr;
    Status = gBS->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Remaining, &Volume);
    if (!EFI_ERROR(Status)) {
      Status = HandleProtocol(Volume, &Fs);
    }
    if (EFI_ERROR(Status) || Fs == nullptr) {
      toolkit::printf("Error in LibDevicePathToInterface() to get the volume interface \n");
      continue;
    }
    // The root kept from the previous volume is closed here, once.
    Root.Reset();
    Status = Fs->OpenVolume(Fs, Root.Receive());
    if (EFI_ERROR(Status) || Root.Get() == nullptr) {
      toolkit::printf("Error in openvolume() to get the RootDir \n");
      continue;
    }
    UINTN Room = kFileSystemInfoRoom;
    PoolPtr<UINT8> Info(static_cast<UINT8*>(AllocateZeroPool(Room + kSpareInfoBytes)));
    if (!Info) {
      toolkit::printf("%s", Texts.InfoNoMemory);
      return EFI_OUT_OF_RESOURCES;
    }
    const CHAR16* Label = nullptr;
    Status = ReadVolumeLabel(Root.Get(), Info.Get(), &Room, &Label);
    if (EFI_ERROR(Status)) {
      if (Texts.InfoErrorWithStatus) {
        toolkit::printf("Error in GetInfo() Status = %0x", UINT32(Status));
      } else {
        toolkit::printf("%s", Texts.InfoError);
      }
      if (Status != EFI_BUFFER_TOO_SMALL) {
        // A volume whose information cannot be read has no label.
        Label = u"";
      } else {
        // A record larger than the room is read again into a block of the
        // size the volume asked for.
        UINTN Bytes = 0;
        if (!CheckedAdd(Room, kSpareInfoBytes, &Bytes)) Bytes = 0;
        Info.Reset(Bytes == 0 ? nullptr : static_cast<UINT8*>(AllocateZeroPool(Bytes)));
        if (!Info) {
          toolkit::printf("Memory allocation failed for the fileSysInfo after reallocation \n");
          return EFI_OUT_OF_RESOURCES;
        }
        Status = ReadVolumeLabel(Root.Get(), Info.Get(), &Room, &Label);
        if (EFI_ERROR(Status)) {
          toolkit::printf("Error in reading the file \n");
          return Status;
        }
      }
    }
    PoolPtr<CHAR8> Narrow(AllocSPrintf("%ls", Label));
    if (!Narrow) {
      toolkit::printf("%s", Texts.LabelNoMemory);
      return EFI_OUT_OF_RESOURCES;
    }
    if (AsciiStriCmp(Narrow.Get(), kPackageLabel) == 0) return EFI_SUCCESS;
    Root.Reset();
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS OpenPackageFolder(FileHandle& Root, FileHandle& Dir, const CHAR8* ComponentId,
                             const CHAR8* Folder, const VolumeTexts& Texts, UINT64 Mode) {
  PoolPtr<CHAR16> Path(AllocSWPrintf(u"\\%s\\%s", ComponentId, Folder));
  if (!Path) {
    toolkit::printf("%s", Texts.FolderNoMemory);
    return EFI_OUT_OF_RESOURCES;
  }
  return Root.Get()->Open(Root.Get(), Dir.Receive(), Path.Get(), Mode, 0);
}

EFI_STATUS ReadEntry(EFI_FILE_PROTOCOL* Dir, PoolPtr<EFI_FILE_INFO>& Entry, UINTN& Room,
                     BOOLEAN& End) {
  End = FALSE;
  UINTN Size = Room;
  SetMem(Entry.Get(), Room, 0);
  EFI_STATUS Status = Dir->Read(Dir, &Size, Entry.Get());
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // The size is the volume's word: one that leaves no room for the
    // terminator is refused like one the pool cannot give.
    UINTN Bytes = 0;
    if (!CheckedAdd(Size, sizeof(CHAR16), &Bytes)) Bytes = 0;
    Entry.Reset(Bytes == 0 ? nullptr : static_cast<EFI_FILE_INFO*>(AllocateZeroPool(Bytes)));
    if (!Entry) {
      toolkit::printf("memory allocation failed for FileInfo \n");
      return EFI_OUT_OF_RESOURCES;
    }
    Room = Size;
    Status = Dir->Read(Dir, &Size, Entry.Get());
    if (EFI_ERROR(Status)) {
      toolkit::printf("Error in reading the file \n");
      return Status;
    }
  }
  if (EFI_ERROR(Status)) return Status;
  // Only a Read that succeeds with no bytes ends the directory.
  if (Size == 0) {
    End = TRUE;
    return EFI_SUCCESS;
  }
  // A volume that reports more than the room it was given (after asking
  // for less than a record) has given no whole entry: a broken answer, not
  // the end of the directory.
  if (Size > Room) Size = Room;
  if (Size < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16)) return EFI_DEVICE_ERROR;
  // The name ends inside the block whatever the volume wrote.
  reinterpret_cast<CHAR16*>(reinterpret_cast<UINT8*>(Entry.Get()))[(Room / sizeof(CHAR16)) - 1] = 0;
  return EFI_SUCCESS;
}

const CHAR16* ExtensionOf(const CHAR16* Name) {
  const CHAR16* Dot = nullptr;
  for (const CHAR16* P = Name; *P != 0; ++P) {
    if (*P == u'.') Dot = P;
  }
  return Dot;
}

EFI_STATUS WalkPackageFiles(const CHAR8* ComponentId, const VolumeTexts& Texts,
                            PackageFileVisitor Visit, VOID* Context) {
  if (ComponentId == nullptr) return EFI_NOT_FOUND;
  FileHandle Root;
  EFI_STATUS Status = OpenPackageVolume(Root, Texts);
  if (EFI_ERROR(Status)) return Status;
  FileHandle Dir;
  Status = OpenPackageFolder(Root, Dir, ComponentId, "current", Texts);
  if (Status == EFI_OUT_OF_RESOURCES) return Status;
  if (EFI_ERROR(Status) || Dir.Get() == nullptr) {
    toolkit::printf("Handle for directory not found ()\n");
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  UINTN Room = kFileInfoRoom;
  PoolPtr<EFI_FILE_INFO> Entry(static_cast<EFI_FILE_INFO*>(AllocateZeroPool(Room)));
  if (!Entry) {
    toolkit::printf("memory allocation failed for FileInfo \n");
    return EFI_OUT_OF_RESOURCES;
  }
  for (;;) {
    BOOLEAN End = FALSE;
    Status = ReadEntry(Dir.Get(), Entry, Room, End);
    if (EFI_ERROR(Status)) return Status;
    if (End) return EFI_NOT_FOUND;
    if (Entry->Attribute != EFI_FILE_ARCHIVE) continue;
    if (Visit(Entry->FileName, Context, &Status)) return Status;
  }
}

BOOLEAN OpenManifestWithRetries(const CHAR8* Path) {
  for (int Tries = kManifestOpenTries; Tries > 0; --Tries) {
    toolkit::FILE* Manifest = toolkit::fopen(Path, "r");
    if (Manifest != nullptr) {
      toolkit::fclose(Manifest);
      return TRUE;
    }
    if (EFI_ERROR(ExecuteShellEnv2Command(u"map -u"))) {
      toolkit::wprintf(u"\n Error in Partition Table Update\n");
    }
  }
  return FALSE;
}

EFI_STATUS ReadImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* Fmp, const ImageInfoTexts& Texts,
                         PoolPtr<UINT8>& Info, UINTN& Size, ImageInfoHeader& Header,
                         CHAR16** PackageName) {
  if (PackageName != nullptr) *PackageName = nullptr;
  Size = kImageInfoRoom;
  Info.Reset(static_cast<UINT8*>(AllocateZeroPool(Size)));
  if (!Info) {
    toolkit::printf("%s", Texts.NoMemory);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Room = Size;
  CHAR16* Name = nullptr;
  EFI_STATUS Status =
      Fmp->GetImageInfo(Fmp, &Size, reinterpret_cast<EFI_FIRMWARE_IMAGE_DESCRIPTOR*>(Info.Get()),
                        &Header.DescriptorVersion, &Header.DescriptorCount, &Header.DescriptorSize,
                        &Header.PackageVersion, &Name);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // A name handed out with the refusal is not kept.
    if (Name != nullptr) FreePool(Name);
    Name = nullptr;
    Info.Reset(static_cast<UINT8*>(AllocateZeroPool(Size)));
    if (!Info) {
      toolkit::printf("%s", Texts.GrowNoMemory);
      return EFI_OUT_OF_RESOURCES;
    }
    Room = Size;
    Status =
        Fmp->GetImageInfo(Fmp, &Size, reinterpret_cast<EFI_FIRMWARE_IMAGE_DESCRIPTOR*>(Info.Get()),
                          &Header.DescriptorVersion, &Header.DescriptorCount,
                          &Header.DescriptorSize, &Header.PackageVersion, &Name);
  }
  if (EFI_ERROR(Status) || PackageName == nullptr) {
    if (Name != nullptr) FreePool(Name);
    Name = nullptr;
  }
  if (EFI_ERROR(Status)) {
    if (Texts.Failed != nullptr) toolkit::printf("%s", Texts.Failed);
    return Status;
  }
  if (PackageName != nullptr) *PackageName = Name;
  // The walk never reads past what the device filled nor past the block.
  if (Size > Room) Size = Room;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IgnoreProgress(UINTN /*Completion*/) {
  return EFI_SUCCESS;
}

EFI_STATUS ReadWholeFile(const CHAR8* Path, const FileReadTexts& Texts, PoolPtr<UINT8>& Bytes,
                         UINTN& Size) {
  Size = 0;
  StreamHandle Stream(toolkit::fopen(Path, "rb"));
  if (Stream.Get() == nullptr) {
    toolkit::printf("%s", Texts.OpenFailed);
    return WRAPPER_ERROR;
  }
  if (toolkit::fseek(Stream.Get(), 0, SEEK_END) != 0) {
    toolkit::printf("%s", Texts.SeekFailed);
    return WRAPPER_ERROR;
  }
  long Position = toolkit::ftell(Stream.Get());
  // The size must fit a signed 32-bit value with room for the extra byte.
  if (Position < 0 || Position >= 0x7FFFFFFF) {
    toolkit::printf("%s", Texts.LengthFailed);
    return WRAPPER_ERROR;
  }
  UINTN FileSize = UINTN(Position);
  if (toolkit::fseek(Stream.Get(), 0, SEEK_SET) != 0) {
    toolkit::printf("%s", Texts.SeekFailed);
    return WRAPPER_ERROR;
  }
  Bytes.Reset(static_cast<UINT8*>(AllocateZeroPool(FileSize + 1)));
  if (!Bytes) {
    toolkit::printf("%s", Texts.NoMemory);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Read = toolkit::fread(Bytes.Get(), 1, FileSize, Stream.Get());
  if (Read == 0 || Read != FileSize) {
    Bytes.Reset();
    toolkit::printf("%s", Texts.ReadFailed);
    return Texts.ReadFailure;
  }
  Size = FileSize;
  return EFI_SUCCESS;
}

}  // namespace updateflow
