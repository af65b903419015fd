// Steps both update tools take in their flows (see updateflow.h).
#include "apps/sysflash/updateflow/updateflow.h"

#include "apps/sysflash/loaders/formatters.h"
#include "lib/ctlaccess/partitions.h"
#include "lib/ctlaccess/provisioning.h"
#include "lib/ctlaccess/status.h"
#include "lib/ctlaccess/volume_map.h"
#include "support/efi_lib.h"
#include "support/file_info.h"
#include "support/memory.h"
#include "support/scoped.h"
#include "support/string.h"
#include "support/toolkit/stdlib.h"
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

// Runs one shell command line made from Format; 0 or the command's result.
EFI_STATUS RunCommand(EFI_STATUS* Result, const CHAR8* Format, const CHAR8* A, const CHAR8* B,
                      const CHAR8* C = nullptr, const CHAR8* D = nullptr) {
  PoolPtr<CHAR8> Line(AllocSPrintf(Format, A, B, C, D));
  if (!Line) return EFI_OUT_OF_RESOURCES;
  *Result = EFI_STATUS(UINT32(toolkit::system(Line.Get())));
  return EFI_SUCCESS;
}

// How deep the folders of a package are compared; a deeper package is not
// taken for a whole copy (so "previous" is kept).
constexpr UINTN kPackageDepth = 8;

BOOLEAN IsDotEntry(const CHAR16* Name) {
  return StrCmp(Name, u".") == 0 || StrCmp(Name, u"..") == 0;
}

// Two blocks of kCompareChunk bytes the content compare reads into, one
// per side; NULL blocks compare names, kinds and sizes only.
struct CompareBlocks {
  UINT8* From;
  UINT8* To;
};

// Reads File from its position into Block until Room bytes came or the file
// ended (a Read may answer fewer bytes than asked before the end);
// *Got is the count. EFI_DEVICE_ERROR when a Read claims more than it was
// asked for; Read's error.
EFI_STATUS ReadChunk(EFI_FILE_PROTOCOL* File, UINT8* Block, UINTN Room, UINTN* Got) {
  *Got = 0;
  while (*Got < Room) {
    UINTN Size = Room - *Got;
    EFI_STATUS Status = File->Read(File, &Size, Block + *Got);
    if (EFI_ERROR(Status)) return Status;
    if (Size == 0) break;
    if (Size > Room - *Got) return EFI_DEVICE_ERROR;
    *Got += Size;
  }
  return EFI_SUCCESS;
}

// Compares the bytes of two files opened at their start, chunk by chunk;
// both must hold exactly Size bytes. The reads are bounded by Size: a file
// that yields more than its record says differs. EFI_SUCCESS;
// EFI_VOLUME_CORRUPTED on a difference; a failing Read's status.
EFI_STATUS SameBytes(EFI_FILE_PROTOCOL* From, EFI_FILE_PROTOCOL* To, UINT64 Size,
                     const CompareBlocks& Blocks) {
  UINT64 Left = Size;
  for (;;) {
    UINTN FromGot = 0;
    EFI_STATUS Status = ReadChunk(From, Blocks.From, kCompareChunk, &FromGot);
    if (EFI_ERROR(Status)) return Status;
    UINTN ToGot = 0;
    Status = ReadChunk(To, Blocks.To, kCompareChunk, &ToGot);
    if (EFI_ERROR(Status)) return Status;
    if (FromGot != ToGot || FromGot > Left) return EFI_VOLUME_CORRUPTED;
    if (CompareMem(Blocks.From, Blocks.To, FromGot) != 0) return EFI_VOLUME_CORRUPTED;
    Left -= FromGot;
    // A chunk that is not full is the end of both files.
    if (FromGot < kCompareChunk) return Left == 0 ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
  }
}

// Checks that every entry of the folder From (but "." and "..") is in the
// folder To under the same name, a folder where it is a folder (its
// entries checked the same way) and a file of the same size where it is a
// file, with the same bytes when Blocks has blocks. EFI_SUCCESS;
// EFI_VOLUME_CORRUPTED on a difference (or folders deeper than
// kPackageDepth); EFI_OUT_OF_RESOURCES; a failing call's status.
EFI_STATUS EntriesAlsoIn(EFI_FILE_PROTOCOL* From, EFI_FILE_PROTOCOL* To, UINTN Depth,
                         const CompareBlocks& Blocks) {
  if (Depth > kPackageDepth) return EFI_VOLUME_CORRUPTED;
  UINTN Room = kFileInfoRoom;
  PoolPtr<EFI_FILE_INFO> Entry(static_cast<EFI_FILE_INFO*>(AllocateZeroPool(Room)));
  if (!Entry) return EFI_OUT_OF_RESOURCES;
  for (;;) {
    BOOLEAN End = FALSE;
    EFI_STATUS Status = ReadEntry(From, Entry, Room, End);
    if (EFI_ERROR(Status)) return Status;
    if (End) return EFI_SUCCESS;
    if (IsDotEntry(Entry->FileName)) continue;
    FileHandle Twin;
    Status = To->Open(To, Twin.Receive(), Entry->FileName, EFI_FILE_MODE_READ, 0);
    if (Status == EFI_NOT_FOUND) return EFI_VOLUME_CORRUPTED;
    if (EFI_ERROR(Status)) return Status;
    if (Twin.Get() == nullptr) return EFI_DEVICE_ERROR;
    PoolPtr<EFI_FILE_INFO> TwinInfo;
    Status = ReadFileInfo(Twin.Get(), TwinInfo);
    if (EFI_ERROR(Status)) return Status;
    BOOLEAN Folder = (Entry->Attribute & EFI_FILE_DIRECTORY) != 0;
    if (Folder != ((TwinInfo->Attribute & EFI_FILE_DIRECTORY) != 0)) return EFI_VOLUME_CORRUPTED;
    if (!Folder && Entry->FileSize != TwinInfo->FileSize) return EFI_VOLUME_CORRUPTED;
    if (!Folder && Blocks.From == nullptr) continue;
    FileHandle Inner;
    Status = From->Open(From, Inner.Receive(), Entry->FileName, EFI_FILE_MODE_READ, 0);
    if (EFI_ERROR(Status)) return Status;
    if (Inner.Get() == nullptr) return EFI_DEVICE_ERROR;
    Status = Folder ? EntriesAlsoIn(Inner.Get(), Twin.Get(), Depth + 1, Blocks)
                    : SameBytes(Inner.Get(), Twin.Get(), Entry->FileSize, Blocks);
    if (EFI_ERROR(Status)) return Status;
  }
}

// How many names a "previous" being removed may take (MovePreviousAside).
constexpr UINTN kMovedNames = 100;

// Renames "previous" of ComponentId on the volume Root, within its folder,
// to the first "removing-<n>" (n from 1) that names nothing yet, so that
// what an earlier delete left under such a name stays out of the way; the
// name in Moved. A rename is one directory-entry change: "previous" is
// either whole or gone. EFI_ACCESS_DENIED when every name is taken;
// EFI_OUT_OF_RESOURCES; the failing call's status (Open, GetInfo,
// SetInfo), "previous" then kept.
EFI_STATUS MovePreviousAside(FileHandle& Root, const CHAR8* ComponentId, const VolumeTexts& Texts,
                             PoolPtr<CHAR8>& Moved) {
  FileHandle Previous;
  EFI_STATUS Status = OpenPackageFolder(Root, Previous, ComponentId, "previous", Texts,
                                        EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
  if (EFI_ERROR(Status)) return Status;
  if (Previous.Get() == nullptr) return EFI_DEVICE_ERROR;
  PoolPtr<EFI_FILE_INFO> Info;
  Status = ReadFileInfo(Previous.Get(), Info);
  if (EFI_ERROR(Status)) return Status;
  for (UINTN Number = 1; Number <= kMovedNames; ++Number) {
    Moved.Reset(AllocSPrintf("removing-%u", unsigned(Number)));
    if (!Moved) return EFI_OUT_OF_RESOURCES;
    FileHandle Taken;
    Status = OpenPackageFolder(Root, Taken, ComponentId, Moved.Get(), Texts);
    if (Status == EFI_SUCCESS) continue;
    if (Status != EFI_NOT_FOUND) return Status;
    PoolPtr<CHAR16> Name(AllocSWPrintf(u"%s", Moved.Get()));
    if (!Name) return EFI_OUT_OF_RESOURCES;
    const UINTN Size = SIZE_OF_EFI_FILE_INFO + StrSize(Name.Get());
    PoolPtr<EFI_FILE_INFO> Renamed(static_cast<EFI_FILE_INFO*>(AllocateZeroPool(Size)));
    if (!Renamed) return EFI_OUT_OF_RESOURCES;
    CopyMem(Renamed.Get(), Info.Get(), SIZE_OF_EFI_FILE_INFO);
    CopyMem(Renamed->FileName, Name.Get(), StrSize(Name.Get()));
    Renamed->Size = Size;
    return Previous.Get()->SetInfo(Previous.Get(), &gEfiFileInfoGuid, Size, Renamed.Get());
  }
  Moved.Reset();
  return EFI_ACCESS_DENIED;
}

// Looks into "previous" of ComponentId on the volume Root: EFI_SUCCESS when
// it is a folder (as its own information says) showing an entry other than
// "." and "..". EFI_NOT_FOUND when it cannot be opened, is empty or is no
// folder: a file named "previous" opens too, and a Read of it gives its
// bytes, which must never pass for directory records. EFI_OUT_OF_RESOURCES;
// the status of a GetInfo or Read that failed.
EFI_STATUS LookIntoPrevious(FileHandle& Root, const CHAR8* ComponentId, const VolumeTexts& Texts) {
  FileHandle Dir;
  if (OpenPackageFolder(Root, Dir, ComponentId, "previous", Texts) != EFI_SUCCESS ||
      Dir.Get() == nullptr) {
    return EFI_NOT_FOUND;
  }
  PoolPtr<EFI_FILE_INFO> Info;
  EFI_STATUS Status = ReadFileInfo(Dir.Get(), Info);
  if (EFI_ERROR(Status)) return Status;
  if ((Info->Attribute & EFI_FILE_DIRECTORY) == 0) return EFI_NOT_FOUND;
  UINTN Room = kFileInfoRoom;
  PoolPtr<EFI_FILE_INFO> Entry(static_cast<EFI_FILE_INFO*>(AllocateZeroPool(Room)));
  if (!Entry) return EFI_OUT_OF_RESOURCES;
  for (;;) {
    BOOLEAN End = FALSE;
    Status = ReadEntry(Dir.Get(), Entry, Room, End);
    if (EFI_ERROR(Status)) return Status;
    if (End) return EFI_NOT_FOUND;
    if (!IsDotEntry(Entry->FileName)) return EFI_SUCCESS;
  }
}

}  // namespace

EFI_STATUS SamePackage(FileHandle& Root, const CHAR8* ComponentId, const VolumeTexts& Texts) {
  FileHandle Previous;
  EFI_STATUS Status = OpenPackageFolder(Root, Previous, ComponentId, "previous", Texts);
  if (EFI_ERROR(Status)) return Status;
  FileHandle Current;
  Status = OpenPackageFolder(Root, Current, ComponentId, "current", Texts);
  if (Status == EFI_NOT_FOUND) return EFI_VOLUME_CORRUPTED;
  if (EFI_ERROR(Status)) return Status;
  if (Previous.Get() == nullptr || Current.Get() == nullptr) return EFI_DEVICE_ERROR;
  PoolPtr<UINT8> FromBlock(static_cast<UINT8*>(AllocatePool(kCompareChunk)));
  PoolPtr<UINT8> ToBlock(static_cast<UINT8*>(AllocatePool(kCompareChunk)));
  if (!FromBlock || !ToBlock) return EFI_OUT_OF_RESOURCES;
  // "previous" is walked first, every file's bytes compared with its twin;
  // then "current", for what "previous" lacks (names, kinds and sizes
  // suffice there: every file both hold was compared already).
  Status = EntriesAlsoIn(Previous.Get(), Current.Get(), 0, {FromBlock.Get(), ToBlock.Get()});
  if (EFI_ERROR(Status)) return Status;
  return EntriesAlsoIn(Current.Get(), Previous.Get(), 0, {nullptr, nullptr});
}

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

EFI_STATUS RollbackPackage(const CHAR8* FsName, const CHAR8* ComponentId, const CHAR8* NoMemory,
                           const VolumeTexts& Texts) {
  // Nothing in "current" is deleted unless "previous" holds a package to
  // put in its place. The volume stays open for the check of the copy.
  FileHandle Root;
  EFI_STATUS Look = EFI_NOT_FOUND;  // EFI_SUCCESS once "previous" shows an entry
  if (ComponentId != nullptr && FsName != nullptr &&
      OpenPackageVolume(Root, Texts) == EFI_SUCCESS) {
    Look = LookIntoPrevious(Root, ComponentId, Texts);
  }
  static constexpr const CHAR8* kCopyFailed =
      "Unable to move the contents of Previous folder to Current folder \n";
  static constexpr const CHAR8* kDeleteFailed =
      "Unable to delete the contents of Previous folder \n";
  if (Look != EFI_SUCCESS) {
    toolkit::printf("%s", Look == EFI_OUT_OF_RESOURCES ? NoMemory : kCopyFailed);
    return Look;
  }
  struct Step {
    const CHAR8* Format;
    const CHAR8* Failure;
  };
  // "*", not "*.*": the UEFI Shell 2.2 matches "*.*" only against names
  // that hold a dot, so a README or a "docs" folder would stay in "current"
  // and none would come back from "previous". "*" matches every name,
  // with a dot or without, folders included; in an empty folder it names
  // nothing and succeeds.
  static constexpr Step kSteps[] = {
      {"del -q %s:\\%s\\current\\*", "Unable to delete the contents of Current folder \n"},
      {"cp -q -r %s:\\%s\\previous\\* %s:\\%s\\current", kCopyFailed},
  };
  for (const Step& S : kSteps) {
    EFI_STATUS Result = 0;
    if (RunCommand(&Result, S.Format, FsName, ComponentId, FsName, ComponentId) != EFI_SUCCESS) {
      toolkit::printf("%s", NoMemory);
      return EFI_OUT_OF_RESOURCES;
    }
    if (Result != 0) {
      toolkit::printf("%s", S.Failure);
      return Result;
    }
  }
  // The copy is checked here, byte for byte, whatever the shell answered: a
  // copy that left a file out or an entry of the rejected package in (a
  // shell that skips what it cannot read, or matches fewer names than
  // asked, and still reports success) must not cost the only whole package.
  EFI_STATUS Status = SamePackage(Root, ComponentId, Texts);
  if (Status == EFI_OUT_OF_RESOURCES) {
    toolkit::printf("%s", NoMemory);
    return Status;
  }
  if (EFI_ERROR(Status)) {
    toolkit::printf("%s", kCopyFailed);
    return Status;
  }
  // "previous" leaves in one step, a rename, and only then is deleted: a
  // delete that stops part-way (a read-only file, a failing volume) leaves
  // its remnant under a name no rollback takes for a package.
  PoolPtr<CHAR8> Moved;
  Status = MovePreviousAside(Root, ComponentId, Texts, Moved);
  Root.Reset();
  if (Status == EFI_OUT_OF_RESOURCES) {
    toolkit::printf("%s", NoMemory);
    return Status;
  }
  if (EFI_ERROR(Status)) {
    toolkit::printf("%s", kDeleteFailed);
    return Status;
  }
  EFI_STATUS Result = 0;
  if (RunCommand(&Result, "del -q %s:\\%s\\%s", FsName, ComponentId, Moved.Get()) != EFI_SUCCESS) {
    toolkit::printf("%s", NoMemory);
    return EFI_OUT_OF_RESOURCES;
  }
  if (Result != 0) {
    toolkit::printf("%s", kDeleteFailed);
    return Result;
  }
  return 0;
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
