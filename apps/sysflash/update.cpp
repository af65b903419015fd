// The update flow of "/u" and "/r", the image file search, the rollback of
// the staged package and the unmount step the flows end with.
#include "apps/sysflash/fmpwalk.h"
#include "apps/sysflash/formatters.h"
#include "apps/sysflash/sysflash.h"
#include "lib/ctlaccess/partitions.h"
#include "lib/ctlaccess/provisioning.h"
#include "support/efi_lib.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/scoped.h"
#include "support/string.h"
#include "support/toolkit/stdio.h"
#include "support/toolkit/stdlib.h"
#include "uefi/protocol/firmware_management.h"
#include "uefi/protocol/simple_file_system.h"

namespace sysflash {

namespace {

// Room of the first GetInfo (file-system information) and Read (directory
// entry) calls; larger records are read again into a block of their size.
constexpr UINTN kFileSystemInfoRoom = 128 + 1;
constexpr UINTN kFileInfoRoom = 148;
constexpr const CHAR8* kRamDisk = "ramfs:\\";

// Closes an open file or directory when it leaves scope.
class FileCloser {
 public:
  FileCloser() = default;
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  ~FileCloser() { Reset(); }
  EFI_FILE_PROTOCOL* Get() const { return File_; }
  EFI_FILE_PROTOCOL** Receive() {
    Reset();
    return &File_;
  }
  void Reset() {
    if (File_ != nullptr) File_->Close(File_);
    File_ = nullptr;
  }

 private:
  EFI_FILE_PROTOCOL* File_ = nullptr;
};

// Closes a toolkit stream when it leaves scope.
class StreamCloser {
 public:
  explicit StreamCloser(toolkit::FILE* Stream) : Stream_(Stream) {}
  StreamCloser(const StreamCloser&) = delete;
  StreamCloser& operator=(const StreamCloser&) = delete;
  ~StreamCloser() {
    if (Stream_ != nullptr) toolkit::fclose(Stream_);
  }
  toolkit::FILE* Get() const { return Stream_; }

 private:
  toolkit::FILE* Stream_;
};

BOOLEAN IsPlainChar(CHAR16 Char) {
  return (Char >= u'a' && Char <= u'z') || (Char >= u'A' && Char <= u'Z') ||
         (Char >= u'0' && Char <= u'9') || Char == u'-' || Char == u'_' || Char == u'.';
}

// The volume labelled kPackageLabel: its root in *Root. EFI_NOT_FOUND when
// no volume carries the label; EFI_OUT_OF_RESOURCES; a failed re-read of the
// file-system information.
EFI_STATUS OpenPackageVolume(FileCloser& Root) {
  HandleBuffer Handles;
  EFI_STATUS Status = HandleBuffer::Locate(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, Handles);
  if (EFI_ERROR(Status)) {
    toolkit::printf("Error: In getting handles for file system protocol \n");
    return Status;
  }
  for (EFI_HANDLE Handle : Handles) {
    EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
    Status =
        gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID**>(&Path));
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
      Status = gBS->HandleProtocol(Volume, &gEfiSimpleFileSystemProtocolGuid,
                                   reinterpret_cast<VOID**>(&Fs));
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
    // Two bytes beyond the room stay zero: the label always ends inside the
    // block, whatever the volume wrote.
    UINTN Size = kFileSystemInfoRoom;
    PoolPtr<UINT8> Info(static_cast<UINT8*>(AllocateZeroPool(Size + sizeof(CHAR16))));
    if (!Info) {
      toolkit::printf("Memory allocation failed for fileSysInfo \n");
      return EFI_OUT_OF_RESOURCES;
    }
    Size = kFileSystemInfoRoom - 1;
    Status = Root.Get()->GetInfo(Root.Get(), &gEfiFileSystemInfoGuid, &Size, Info.Get());
    if (EFI_ERROR(Status)) {
      toolkit::printf("Error in GetInfo() Status = %0x", UINT32(Status));
      if (Status == EFI_BUFFER_TOO_SMALL) {
        UINTN Needed = Size;
        Info.Reset(static_cast<UINT8*>(AllocateZeroPool(Needed + 1 + sizeof(CHAR16))));
        if (!Info) {
          toolkit::printf("Memory allocation failed for the fileSysInfo after reallocation \n");
          return EFI_OUT_OF_RESOURCES;
        }
        Size = Needed;
        Status = Root.Get()->GetInfo(Root.Get(), &gEfiFileSystemInfoGuid, &Size, Info.Get());
        if (EFI_ERROR(Status)) {
          toolkit::printf("Error in reading the file \n");
          return Status;
        }
      } else {
        SetMem(Info.Get(), kFileSystemInfoRoom + sizeof(CHAR16), 0);
        Size = 0;
      }
    }
    const CHAR16* Label = u"";
    if (Size > SIZE_OF_EFI_FILE_SYSTEM_INFO) {
      Label = reinterpret_cast<EFI_FILE_SYSTEM_INFO*>(Info.Get())->VolumeLabel;
    }
    PoolPtr<CHAR8> Narrow(AllocSPrintf("%ls", Label));
    if (!Narrow) {
      toolkit::printf("Memory allocation failed in GetBinFileName() for mbVolumeLabel \n");
      return EFI_OUT_OF_RESOURCES;
    }
    if (AsciiStriCmp(Narrow.Get(), kPackageLabel) == 0) return EFI_SUCCESS;
    Root.Reset();
  }
  return EFI_NOT_FOUND;
}

// Reads the next directory entry of Dir into *Entry (a pool block, grown
// when the entry does not fit). EFI_NOT_FOUND at the end of the directory.
EFI_STATUS ReadEntry(EFI_FILE_PROTOCOL* Dir, PoolPtr<EFI_FILE_INFO>& Entry, UINTN& Room) {
  UINTN Size = Room;
  SetMem(Entry.Get(), Room, 0);
  EFI_STATUS Status = Dir->Read(Dir, &Size, Entry.Get());
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Entry.Reset(static_cast<EFI_FILE_INFO*>(AllocateZeroPool(Size + sizeof(CHAR16))));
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
  if (Size < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16)) return EFI_NOT_FOUND;
  // The name ends inside the block whatever the volume wrote.
  reinterpret_cast<CHAR16*>(reinterpret_cast<UINT8*>(Entry.Get()))[(Room / sizeof(CHAR16)) - 1] = 0;
  return EFI_SUCCESS;
}

// Opens "\<component id>\<Folder>" on the package volume read-only.
EFI_STATUS OpenPackageFolder(FileCloser& Root, FileCloser& Dir, const CHAR8* ComponentId,
                             const CHAR8* Folder) {
  PoolPtr<CHAR16> Path(AllocSWPrintf(u"\\%s\\%s", ComponentId, Folder));
  if (!Path) {
    toolkit::printf("Memory allocation failed in GetBinFileName() for FileName \n");
    return EFI_OUT_OF_RESOURCES;
  }
  return Root.Get()->Open(Root.Get(), Dir.Receive(), Path.Get(), EFI_FILE_MODE_READ, 0);
}

// Runs one shell command line made from Format; 0 or the command's result.
EFI_STATUS RunCommand(EFI_STATUS* Result, const CHAR8* Format, const CHAR8* A, const CHAR8* B,
                      const CHAR8* C = nullptr, const CHAR8* D = nullptr) {
  PoolPtr<CHAR8> Line(AllocSPrintf(Format, A, B, C, D));
  if (!Line) return EFI_OUT_OF_RESOURCES;
  *Result = EFI_STATUS(UINT32(toolkit::system(Line.Get())));
  return EFI_SUCCESS;
}

// GetImageInfo into a zeroed block of kImageInfoRoom bytes, again into one
// of the reported size when that is too small.
EFI_STATUS ReadImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* Fmp, const FmpWalkTexts& Texts,
                         PoolPtr<UINT8>& Info, UINTN& Size, ImageInfoHeader& Header) {
  Size = kImageInfoRoom;
  Info.Reset(static_cast<UINT8*>(AllocateZeroPool(Size)));
  if (!Info) {
    toolkit::printf("Error allocating memory for ImageInfo in UpdateFunction().. \n");
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Room = Size;
  CHAR16* PackageName = nullptr;
  EFI_STATUS Status =
      Fmp->GetImageInfo(Fmp, &Size, reinterpret_cast<EFI_FIRMWARE_IMAGE_DESCRIPTOR*>(Info.Get()),
                        &Header.DescriptorVersion, &Header.DescriptorCount, &Header.DescriptorSize,
                        &Header.PackageVersion, &PackageName);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Info.Reset(static_cast<UINT8*>(AllocateZeroPool(Size)));
    if (!Info) {
      toolkit::printf("\nError allocating memory for ImageInfo in GetNICInventoryInfo().. \n");
      return EFI_OUT_OF_RESOURCES;
    }
    Room = Size;
    Status =
        Fmp->GetImageInfo(Fmp, &Size, reinterpret_cast<EFI_FIRMWARE_IMAGE_DESCRIPTOR*>(Info.Get()),
                          &Header.DescriptorVersion, &Header.DescriptorCount,
                          &Header.DescriptorSize, &Header.PackageVersion, &PackageName);
  }
  if (PackageName != nullptr) FreePool(PackageName);
  if (EFI_ERROR(Status)) {
    toolkit::printf("%s", Texts.GetImageInfoFailed);
    return Status;
  }
  // The walk never reads past what the device filled nor past the block.
  if (Size > Room) Size = Room;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IgnoreProgress(UINTN /*Completion*/) {
  return EFI_SUCCESS;
}

}  // namespace

BOOLEAN IsPlainName(const CHAR16* Id) {
  if (Id == nullptr || Id[0] == 0) return FALSE;
  if (StrCmp(Id, u".") == 0 || StrCmp(Id, u"..") == 0) return FALSE;
  for (const CHAR16* P = Id; *P != 0; ++P) {
    if (!IsPlainChar(*P)) return FALSE;
  }
  return TRUE;
}

const EFI_FIRMWARE_IMAGE_DESCRIPTOR* FindSystemFirmwareDescriptor(const UINT8* Info, UINTN Size,
                                                                  const ImageInfoHeader& Header) {
  if (Info == nullptr || Header.DescriptorSize == 0) return nullptr;
  const UINTN Needed = offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageTypeId) + sizeof(EFI_GUID);
  if (Header.DescriptorSize < Needed) return nullptr;
  for (UINTN Index = 0; Index < Header.DescriptorCount; ++Index) {
    UINTN Offset = Index * Header.DescriptorSize;
    if (Offset > Size || Size - Offset < Needed) return nullptr;
    const auto* Descriptor = reinterpret_cast<const EFI_FIRMWARE_IMAGE_DESCRIPTOR*>(Info + Offset);
    EFI_GUID Type;
    CopyMem(&Type, Info + Offset + offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageTypeId),
            sizeof(Type));
    if (CompareMem(&Type, &kSystemFirmwareImageType, sizeof(Type)) == 0) return Descriptor;
  }
  return nullptr;
}

EFI_STATUS FindSystemFirmwareHandle(const FmpWalkTexts& Texts, EFI_HANDLE* Selected,
                                    UINT8* ImageIndex, CHAR16** VersionName) {
  *Selected = nullptr;
  if (VersionName != nullptr) *VersionName = nullptr;
  HandleBuffer Handles;
  EFI_STATUS Status =
      HandleBuffer::Locate(ByProtocol, &gEfiFirmwareManagementProtocolGuid, Handles);
  if (EFI_ERROR(Status)) {
    toolkit::printf("%s", Texts.LocateFailed);
    SetProvisioningErrorCode(ERR_FMP_ACCESS, FALSE);
    return Status;
  }
  for (EFI_HANDLE Handle : Handles) {
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL* Fmp = nullptr;
    Status = gBS->HandleProtocol(Handle, &gEfiFirmwareManagementProtocolGuid,
                                 reinterpret_cast<VOID**>(&Fmp));
    if (EFI_ERROR(Status) || Fmp == nullptr) {
      toolkit::printf("%s", Texts.NoInterface);
      SetProvisioningErrorCode(ERR_FMP_ACCESS, FALSE);
      continue;
    }
    PoolPtr<UINT8> Info;
    UINTN Size = 0;
    ImageInfoHeader Header = {};
    Status = ReadImageInfo(Fmp, Texts, Info, Size, Header);
    if (EFI_ERROR(Status)) return Status;
    if (Texts.PrintPackageVersion) {
      toolkit::printf("Package Version (Int) \t\t: %X\n", Header.PackageVersion);
    }
    const EFI_FIRMWARE_IMAGE_DESCRIPTOR* Found =
        FindSystemFirmwareDescriptor(Info.Get(), Size, Header);
    if (Found == nullptr) continue;
    *Selected = Handle;
    *ImageIndex = *reinterpret_cast<const UINT8*>(Found);
    if (VersionName != nullptr) {
      // VersionName lies inside the descriptor only from offset 56 on.
      const UINTN End = offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, VersionName) + sizeof(CHAR16*);
      const UINT8* Base = reinterpret_cast<const UINT8*>(Found);
      CHAR16* Name = nullptr;
      if (Header.DescriptorSize >= End && UINTN(Base - Info.Get()) + End <= Size) {
        CopyMem(&Name, Base + offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, VersionName), sizeof(Name));
      }
      if (Name != nullptr) {
        *VersionName = AllocSWPrintf(u"%ls", Name);
        if (*VersionName == nullptr) return EFI_OUT_OF_RESOURCES;
      }
    }
    return EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}

VOID ReleaseRun() {
  if (gRun.Config != nullptr) FreeIUConfig(gRun.Config);
  if (gRun.ComponentId != nullptr) FreePool(gRun.ComponentId);
  if (gRun.FsName != nullptr) FreePool(gRun.FsName);
  if (gRun.ImageFileName != nullptr) FreePool(gRun.ImageFileName);
  gRun = RunState{};
}

EFI_STATUS TakeComponentId(const CHAR8* Missing, const CHAR8* NoMemory) {
  gRun.UsedWrapper = nullptr;
  const CHAR16* Id = nullptr;
  if (gRun.Config->Wrappers != nullptr) {
    gRun.UsedWrapper = static_cast<Wrapper*>(gRun.Config->Wrappers->Record);
    if (gRun.UsedWrapper != nullptr && gRun.UsedWrapper->Devices != nullptr) {
      auto* First = static_cast<Device*>(gRun.UsedWrapper->Devices->Record);
      if (First != nullptr) Id = First->ComponentId;
    }
  }
  // The id becomes part of folder paths in shell command lines.
  if (!IsPlainName(Id)) {
    toolkit::printf("%s", Missing);
    return WRAPPER_ERROR;
  }
  gRun.ComponentId = AllocSPrintf("%ls", Id);
  if (gRun.ComponentId == nullptr) {
    toolkit::printf("%s", NoMemory);
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

EFI_STATUS KeepFsName(CHAR8* MapName) {
  if (MapName == nullptr) return EFI_NOT_FOUND;
  gRun.FsName = AllocSPrintf("%s", MapName);
  toolkit::free(MapName);
  return gRun.FsName != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS GetBinFileName(CHAR8** FileName) {
  *FileName = nullptr;
  if (gRun.ComponentId == nullptr) return EFI_NOT_FOUND;
  FileCloser Root;
  EFI_STATUS Status = OpenPackageVolume(Root);
  if (EFI_ERROR(Status)) return Status;
  FileCloser Dir;
  Status = OpenPackageFolder(Root, Dir, gRun.ComponentId, "current");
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
    Status = ReadEntry(Dir.Get(), Entry, Room);
    if (EFI_ERROR(Status)) return Status;
    // Archive files only; a name that is not plain never reaches a command line.
    if (Entry->Attribute != EFI_FILE_ARCHIVE || !IsPlainName(Entry->FileName)) continue;
    const CHAR16* Dot = nullptr;
    for (const CHAR16* P = Entry->FileName; *P != 0; ++P) {
      if (*P == u'.') Dot = P;
    }
    if (Dot == nullptr || StriCmp(Dot, u".hdr") != 0) continue;
    *FileName = AllocSPrintf("%ls", Entry->FileName);
    if (*FileName == nullptr) {
      toolkit::printf("Memory allocation failed for BinFileName in GetBinFileName() \n");
      return EFI_OUT_OF_RESOURCES;
    }
    return EFI_SUCCESS;
  }
}

EFI_STATUS RollbackLogic(const CHAR8* FsName) {
  // Nothing in "current" is deleted unless "previous" holds a package to
  // put in its place.
  BOOLEAN HasPrevious = FALSE;
  if (gRun.ComponentId != nullptr && FsName != nullptr) {
    FileCloser Root;
    if (OpenPackageVolume(Root) == EFI_SUCCESS) {
      FileCloser Dir;
      if (OpenPackageFolder(Root, Dir, gRun.ComponentId, "previous") == EFI_SUCCESS &&
          Dir.Get() != nullptr) {
        UINTN Room = kFileInfoRoom;
        PoolPtr<EFI_FILE_INFO> Entry(static_cast<EFI_FILE_INFO*>(AllocateZeroPool(Room)));
        if (!Entry) {
          toolkit::printf("Error allocating memory in RollbackLogic().. \n");
          return EFI_OUT_OF_RESOURCES;
        }
        while (!HasPrevious && ReadEntry(Dir.Get(), Entry, Room) == EFI_SUCCESS) {
          if (StrCmp(Entry->FileName, u".") != 0 && StrCmp(Entry->FileName, u"..") != 0) {
            HasPrevious = TRUE;
          }
        }
      }
    }
  }
  if (!HasPrevious) {
    toolkit::printf("Unable to move the contents of Previous folder to Current folder \n");
    return EFI_NOT_FOUND;
  }
  struct Step {
    const CHAR8* Format;
    const CHAR8* Failure;
  };
  static constexpr Step kSteps[] = {
      {"del -q %s:\\%s\\current\\*.*", "Unable to delete the contents of Current folder \n"},
      {"cp -q -r %s:\\%s\\previous\\*.* %s:\\%s\\current",
       "Unable to move the contents of Previous folder to Current folder \n"},
      {"del -q %s:\\%s\\previous", "Unable to delete the contents of Previous folder \n"},
  };
  for (const Step& S : kSteps) {
    EFI_STATUS Result = 0;
    if (RunCommand(&Result, S.Format, FsName, gRun.ComponentId, FsName, gRun.ComponentId) !=
        EFI_SUCCESS) {
      toolkit::printf("Error allocating memory in RollbackLogic().. \n");
      return EFI_OUT_OF_RESOURCES;
    }
    if (Result != 0) {
      toolkit::printf("%s", S.Failure);
      return Result;
    }
  }
  return 0;
}

VOID UnmountPartitionWithErrorCode(const CHAR8* Label) {
  EFI_STATUS Status = UnmountPartition(Label);
  if (Status == EFI_SUCCESS || Status == EFI_NOT_FOUND || Status == EFI_NO_MAPPING) return;
  toolkit::printf("%s partition unmounted failed\n", Label);
  SetProvisioningErrorCode(ERR_TOLVA_UNMOUNT, FALSE);
}

EFI_STATUS MountPackagePartition(const CHAR8* MountFailed, const CHAR8* OtherError,
                                 BOOLEAN MountFailureIsWrapperError) {
  CHAR8* MapName = nullptr;
  EFI_STATUS Status = IsPartitionMounted(kPackageLabel, &MapName);
  if (Status == EFI_NO_MAPPING) {
    Status = MountPartition(kPackageLabel, &MapName);
    if (EFI_ERROR(Status)) {
      if (MapName != nullptr) toolkit::free(MapName);
      if (MountFailed != nullptr) toolkit::printf("%s", MountFailed);
      return MountFailureIsWrapperError ? WRAPPER_ERROR : Status;
    }
    gRun.MountedHere = TRUE;
  } else if (EFI_ERROR(Status)) {
    if (MapName != nullptr) toolkit::free(MapName);
    toolkit::printf("%s", OtherError);
    SetProvisioningErrorCode(ERR_TOLVA_MOUNT, FALSE);
    return Status;
  }
  // A mount without a file-system name gives nothing to flash from.
  if (MapName == nullptr) {
    toolkit::wprintf(u"Error in getting the file system name ...\n");
    return WRAPPER_ERROR;
  }
  return KeepFsName(MapName);
}

namespace {

// Steps 4 to 17 of the update; the caller cleans up.
EFI_STATUS RunUpdate() {
  EFI_STATUS Status = MountPackagePartition("Mount partition of frmw failed in sysflash\n",
                                            "Unable to Mount Partition in sysflash\n", TRUE);
  if (Status != EFI_SUCCESS) return Status;

  PoolPtr<CHAR8> PkgPath(AllocSPrintf("frmw:\\%s\\current\\Package.xml", gRun.ComponentId));
  if (!PkgPath) {
    toolkit::fprintf(toolkit::stderr, "\nError allocating memory in sysflash for Pkgxml \n");
    return WRAPPER_ERROR;
  }
  if (!SkipDepCheckFlag &&
      DependencyCheck(PkgPath.Get(), u"BIOS", TRUE, gRun.ComponentId, TRUE) != 0) {
    toolkit::printf("Dependency check has failed in sysflash\n");
    return WRAPPER_ERROR;
  }

  static constexpr FmpWalkTexts kTexts = {
      "Error: LocateHandleBuffer failed in sysflash\n",
      "Error: Get Firmware managment interface failed \n",
      "Error in GetImageInfo \n",
      FALSE,
  };
  Status = FindSystemFirmwareHandle(kTexts, &gRun.FmpHandle, &gRun.ImageIndex, nullptr);
  if (EFI_ERROR(Status)) return Status;
  if (gRun.FmpHandle == nullptr) {
    toolkit::printf("Error in getting the BIOS Handle \n");
    return WRAPPER_ERROR;
  }

  Status = GetBinFileName(&gRun.ImageFileName);
  if (EFI_ERROR(Status)) {
    toolkit::printf("Error in GetBinFileName() \n");
    return Status;
  }

  PoolPtr<CHAR8> BinPath(AllocSPrintf("%s%s", kRamDisk, gRun.ImageFileName));
  if (!BinPath) {
    toolkit::printf("Memory allocation failed for BinFilePath \n");
    return EFI_OUT_OF_RESOURCES;
  }
  PoolPtr<CHAR8> Copy(AllocSPrintf("cp -q %s:\\%s\\current\\%s %s", gRun.FsName, gRun.ComponentId,
                                   gRun.ImageFileName, kRamDisk));
  if (!Copy) {
    toolkit::printf("Memory allocation failed for CopyBinFileToRamfs \n");
    return EFI_OUT_OF_RESOURCES;
  }
  // An image left on the RAM disk by an earlier run is never flashed.
  toolkit::remove(BinPath.Get());
  if (toolkit::system(Copy.Get()) != 0) {
    toolkit::printf("failed to open update bin file\n");
    return WRAPPER_ERROR;
  }

  StreamCloser Stream(toolkit::fopen(BinPath.Get(), "rb"));
  if (Stream.Get() == nullptr) {
    toolkit::printf("failed to open update bin file\n");
    return WRAPPER_ERROR;
  }
  if (toolkit::fseek(Stream.Get(), 0, SEEK_END) != 0) {
    toolkit::printf("Error while file seek in UpdateFunction().. \n");
    return WRAPPER_ERROR;
  }
  long Position = toolkit::ftell(Stream.Get());
  // The size must fit a signed 32-bit value with room for the extra byte.
  if (Position < 0 || Position >= 0x7FFFFFFF) {
    toolkit::printf("Error while getting file length in UpdateFunction().. \n");
    return WRAPPER_ERROR;
  }
  UINTN ImageSize = UINTN(Position);
  if (toolkit::fseek(Stream.Get(), 0, SEEK_SET) != 0) {
    toolkit::printf("Error while file seek in UpdateFunction().. \n");
    return WRAPPER_ERROR;
  }
  PoolPtr<UINT8> Image(static_cast<UINT8*>(AllocateZeroPool(ImageSize + 1)));
  if (!Image) {
    toolkit::printf("Error allocating memory in UpdateFunction().. \n");
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Read = toolkit::fread(Image.Get(), 1, ImageSize, Stream.Get());
  if (Read == 0 || Read != ImageSize) {
    toolkit::printf("Error while file read in UpdateFunction().. \n");
    return WRAPPER_ERROR;
  }

  EFI_FIRMWARE_MANAGEMENT_PROTOCOL* Fmp = nullptr;
  Status = gBS->HandleProtocol(gRun.FmpHandle, &gEfiFirmwareManagementProtocolGuid,
                               reinterpret_cast<VOID**>(&Fmp));
  if (EFI_ERROR(Status) || Fmp == nullptr) {
    toolkit::printf("Error: Get Firmware managment interface through BIOSHandle failed \n");
    SetProvisioningErrorCode(ERR_FMP_ACCESS, FALSE);
    return WRAPPER_ERROR;
  }

  UINT32 Updatable = 0;
  CHAR16* AbortReason = nullptr;
  Status = Fmp->CheckImage(Fmp, gRun.ImageIndex, Image.Get(), ImageSize, &Updatable);
  if (Status == EFI_SUCCESS && Updatable == IMAGE_UPDATABLE_VALID) {
    Status = Fmp->SetImage(Fmp, gRun.ImageIndex, Image.Get(), ImageSize, nullptr, IgnoreProgress,
                           &AbortReason);
    toolkit::printf(Status == EFI_SUCCESS ? "Success: Set Image Passed \n"
                                          : "Failed: Set Image Failed \n");
  } else {
    toolkit::printf("Check Image Failed\n");
    if (ForceFlag) {
      Status = Fmp->SetImage(Fmp, gRun.ImageIndex, Image.Get(), ImageSize, nullptr, IgnoreProgress,
                             &AbortReason);
    } else if (!EFI_ERROR(Status)) {
      Status = EFI_ABORTED;
    }
  }
  if (AbortReason != nullptr) FreePool(AbortReason);

  gRun.Updated = !EFI_ERROR(Status);
  if (!gRun.Updated) toolkit::printf("Error in flashing image \n");

  if (gRun.Updated) {
    const CHAR16* Validation = gRun.UsedWrapper->ValidationNeeded;
    if (Validation != nullptr && StriCmp(Validation, u"FALSE") == 0) return EFI_SUCCESS;
    Status = BIOSJRNUpdate(gRun.UsedWrapper->Name, gRun.FsName);
    if (EFI_ERROR(Status)) toolkit::printf("Error in BIOSJRNUpdate() \n");
    return Status;
  }
  const CHAR16* Rollback = gRun.UsedWrapper->UpdateRollback;
  if (Rollback != nullptr && StriCmp(Rollback, u"TRUE") == 0) {
    if (RollbackLogic(gRun.FsName) != 0) {
      toolkit::printf("Error in Rollback logic() \n");
    } else {
      toolkit::printf("Success in Rollback logic() \n");
    }
  }
  return Status;
}

}  // namespace

EFI_STATUS UpdateFunction(const CHAR16* DocumentPath) {
  ReleaseRun();
  PoolPtr<CHAR8> Path(AllocSPrintf("%ls", DocumentPath));
  if (!Path) {
    toolkit::printf("Memory Allocation Failed in UpdateFunction()\n");
    return EFI_OUT_OF_RESOURCES;
  }
  gRun.Config = LoadIUConfig(Path.Get());
  if (gRun.Config == nullptr) {
    toolkit::printf("Error in parsing the InputXmlFile \n");
    return WRAPPER_ERROR;
  }
  EFI_STATUS Status = TakeComponentId(
      "Component id is missing in the puinput.xml exiting from udpate function.... \n",
      "Memory allocation failed in UpdateFunction() \n");
  if (Status == EFI_SUCCESS) Status = RunUpdate();
  if (gRun.MountedHere) UnmountPartitionWithErrorCode(kPackageLabel);
  ReleaseRun();
  return Status;
}

}  // namespace sysflash
