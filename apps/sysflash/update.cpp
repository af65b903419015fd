// The update flow of "/u" and "/r", the image file search, the rollback of
// the staged package, and the steps the update and the post-update
// validation both take (the run frame with its closing unmount, the input
// document, the firmware handle and interface, the journal record).
#include "apps/sysflash/loaders/loaders.h"
#include "apps/sysflash/sysflash.h"
#include "apps/sysflash/updateflow/updateflow.h"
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

using updateflow::kRamDisk;

const EFI_FIRMWARE_IMAGE_DESCRIPTOR* FindSystemFirmwareDescriptor(
    const UINT8* Info, UINTN Size, const updateflow::ImageInfoHeader& Header) {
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
    Status = HandleProtocol(Handle, &Fmp);
    if (EFI_ERROR(Status) || Fmp == nullptr) {
      toolkit::printf("%s", Texts.NoInterface);
      SetProvisioningErrorCode(ERR_FMP_ACCESS, FALSE);
      continue;
    }
    PoolPtr<UINT8> Info;
    UINTN Size = 0;
    updateflow::ImageInfoHeader Header = {};
    const updateflow::ImageInfoTexts InfoTexts = {
        "Error allocating memory for ImageInfo in UpdateFunction().. \n",
        "\nError allocating memory for ImageInfo in GetNICInventoryInfo().. \n",
        Texts.GetImageInfoFailed,
    };
    Status = updateflow::ReadImageInfo(Fmp, InfoTexts, Info, Size, Header, nullptr);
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

namespace {

// The first ".hdr" file with a plain name ends the search with a copy of
// its name. The name becomes part of the "cp" command line that stages the
// image on the RAM disk, so no other name is taken.
BOOLEAN TakeImageFile(const CHAR16* Name, VOID* Context, EFI_STATUS* Status) {
  if (!updateflow::IsPlainName(Name)) return FALSE;
  const CHAR16* Extension = updateflow::ExtensionOf(Name);
  if (Extension == nullptr || StriCmp(Extension, u".hdr") != 0) return FALSE;
  CHAR8** FileName = static_cast<CHAR8**>(Context);
  *FileName = AllocSPrintf("%ls", Name);
  *Status = EFI_SUCCESS;
  if (*FileName == nullptr) {
    toolkit::printf("Memory allocation failed for BinFileName in GetBinFileName() \n");
    *Status = EFI_OUT_OF_RESOURCES;
  }
  return TRUE;
}

}  // namespace

const updateflow::VolumeTexts kVolumeTexts = {
    "Memory allocation failed for fileSysInfo \n",
    TRUE,
    nullptr,
    "Memory allocation failed in GetBinFileName() for mbVolumeLabel \n",
    "Memory allocation failed in GetBinFileName() for FileName \n",
};

EFI_STATUS GetBinFileName(CHAR8** FileName) {
  *FileName = nullptr;
  return updateflow::WalkPackageFiles(gRun.ComponentId, kVolumeTexts, TakeImageFile, FileName);
}

EFI_STATUS RollbackLogic(const CHAR8* FsName) {
  return updateflow::RollbackPackage(
      FsName, gRun.ComponentId, "Error allocating memory in RollbackLogic().. \n", kVolumeTexts);
}

namespace {

constexpr FlowTexts kUpdateTexts = {
    "Memory Allocation Failed in UpdateFunction()\n",
    "Error in parsing the InputXmlFile \n",
    "Component id is missing in the puinput.xml exiting from udpate function.... \n",
    "Memory allocation failed in UpdateFunction() \n",
    {
        "Error: LocateHandleBuffer failed in sysflash\n",
        "Error: Get Firmware managment interface failed \n",
        "Error in GetImageInfo \n",
        FALSE,
    },
    "Error in getting the BIOS Handle \n",
    "Error: Get Firmware managment interface through BIOSHandle failed \n",
    "Error in BIOSJRNUpdate() \n",
};

// Runs the dependency check on the package's "Package.xml" (unless "/s").
// WRAPPER_ERROR when the path cannot be built or the check fails.
EFI_STATUS CheckPackageDependencies() {
  PoolPtr<CHAR8> PkgPath(AllocSPrintf("frmw:\\%s\\current\\Package.xml", gRun.ComponentId));
  if (!PkgPath) {
    toolkit::fprintf(toolkit::stderr, "\nError allocating memory in sysflash for Pkgxml \n");
    return WRAPPER_ERROR;
  }
  if (!gOptions.SkipDepCheck &&
      Failed(DependencyCheck(PkgPath.Get(), u"BIOS", TRUE, gRun.ComponentId, TRUE))) {
    toolkit::printf("Dependency check has failed in sysflash\n");
    return WRAPPER_ERROR;
  }
  return EFI_SUCCESS;
}

// Finds the image file of the package, copies it to the RAM disk (deleting
// any copy an earlier run left there first) and reads it into Image.
// WRAPPER_ERROR when the copy fails; otherwise the failing step's status.
EFI_STATUS StageImage(PoolPtr<UINT8>& Image, UINTN& ImageSize) {
  EFI_STATUS Status = GetBinFileName(&gRun.ImageFileName);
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

  static constexpr updateflow::FileReadTexts kReadTexts = {
      "failed to open update bin file\n",
      "Error while file seek in UpdateFunction().. \n",
      "Error while getting file length in UpdateFunction().. \n",
      "Error allocating memory in UpdateFunction().. \n",
      "Error while file read in UpdateFunction().. \n",
      WRAPPER_ERROR,
  };
  Status = updateflow::ReadWholeFile(BinPath.Get(), kReadTexts, Image, ImageSize);
  if (Failed(Status)) return Status;
  return EFI_SUCCESS;
}

// Checks Image and sets it when the check finds it updatable (or, with
// "/f", whatever the check said); gRun.Updated tells whether it was set.
// The set's status, the check's error, or EFI_ABORTED for an image the
// check refused without "/f".
EFI_STATUS FlashImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* Fmp, const UINT8* Image, UINTN ImageSize) {
  UINT32 Updatable = 0;
  CHAR16* AbortReason = nullptr;
  EFI_STATUS Status = Fmp->CheckImage(Fmp, gRun.ImageIndex, Image, ImageSize, &Updatable);
  if (Status == EFI_SUCCESS && Updatable == IMAGE_UPDATABLE_VALID) {
    Status = Fmp->SetImage(Fmp, gRun.ImageIndex, Image, ImageSize, nullptr,
                           updateflow::IgnoreProgress, &AbortReason);
    toolkit::printf(Status == EFI_SUCCESS ? "Success: Set Image Passed \n"
                                          : "Failed: Set Image Failed \n");
  } else {
    toolkit::printf("Check Image Failed\n");
    if (gOptions.Force) {
      Status = Fmp->SetImage(Fmp, gRun.ImageIndex, Image, ImageSize, nullptr,
                             updateflow::IgnoreProgress, &AbortReason);
    } else if (!EFI_ERROR(Status)) {
      Status = EFI_ABORTED;
    }
  }
  if (AbortReason != nullptr) FreePool(AbortReason);

  gRun.Updated = !EFI_ERROR(Status);
  if (!gRun.Updated) toolkit::printf("Error in flashing image \n");
  return Status;
}

// After a flash: writes the journal record unless validationNeeded is
// "FALSE". EFI_SUCCESS or BIOSJRNUpdate's status.
EFI_STATUS RecordUpdate() {
  const CHAR16* Validation = gRun.UsedWrapper->ValidationNeeded;
  if (Validation != nullptr && StriCmp(Validation, u"FALSE") == 0) return EFI_SUCCESS;
  return WriteJournalRecord(kUpdateTexts);
}

// After a failed flash (FlashStatus): puts the previous package back when
// rollback is "TRUE". Answers FlashStatus whatever the rollback did.
EFI_STATUS RollbackAfterFailedFlash(EFI_STATUS FlashStatus) {
  const CHAR16* Rollback = gRun.UsedWrapper->UpdateRollback;
  if (Rollback != nullptr && StriCmp(Rollback, u"TRUE") == 0) {
    if (Failed(RollbackLogic(gRun.FsName))) {
      toolkit::printf("Error in Rollback logic() \n");
    } else {
      toolkit::printf("Success in Rollback logic() \n");
    }
  }
  return FlashStatus;
}

// The update once the component id is known: finds or mounts "TOL022",
// runs the dependency check (unless "/s"), selects the system-firmware
// handle, stages the image file, checks and sets it; then, after a flash,
// writes the journal record or, after a failed one, puts the previous
// package back. The result is the failing step's status or the flash's.
// The caller unmounts "TOL022" and releases the run record.
EFI_STATUS RunUpdate() {
  EFI_STATUS Status = updateflow::MountPackagePartition(
      "Mount partition of frmw failed in sysflash\n", "Unable to Mount Partition in sysflash\n",
      TRUE, &gRun.FsName, &gRun.MountedHere);
  if (Failed(Status)) return Status;
  Status = CheckPackageDependencies();
  if (Failed(Status)) return Status;
  Status = SelectFirmwareHandle(kUpdateTexts, nullptr);
  if (Failed(Status)) return Status;
  PoolPtr<UINT8> Image;
  UINTN ImageSize = 0;
  Status = StageImage(Image, ImageSize);
  if (Failed(Status)) return Status;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL* Fmp = nullptr;
  Status = OpenFirmwareInterface(kUpdateTexts, &Fmp);
  if (Failed(Status)) return Status;
  Status = FlashImage(Fmp, Image.Get(), ImageSize);
  return gRun.Updated ? RecordUpdate() : RollbackAfterFailedFlash(Status);
}

}  // namespace

EFI_STATUS RunFlow(const CHAR16* DocumentPath, const FlowTexts& Texts,
                   EFI_STATUS (*Body)(const CHAR8* Path)) {
  ReleaseRun();
  PoolPtr<CHAR8> Path(AllocSPrintf("%ls", DocumentPath));
  if (!Path) {
    toolkit::printf("%s", Texts.PathNoMemory);
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = Body(Path.Get());
  if (gRun.MountedHere) updateflow::UnmountPartitionWithErrorCode(updateflow::kPackageLabel);
  ReleaseRun();
  return Status;
}

EFI_STATUS LoadRunDocument(const CHAR8* Path, const FlowTexts& Texts) {
  gRun.Config = LoadIUConfig(Path);
  if (gRun.Config == nullptr) {
    toolkit::printf("%s", Texts.ParseFailed);
    return WRAPPER_ERROR;
  }
  return updateflow::TakeComponentId(gRun.Config, &gRun.UsedWrapper, &gRun.ComponentId,
                                     Texts.IdMissing, Texts.IdNoMemory);
}

EFI_STATUS SelectFirmwareHandle(const FlowTexts& Texts, CHAR16** VersionName) {
  EFI_STATUS Status =
      FindSystemFirmwareHandle(Texts.Walk, &gRun.FmpHandle, &gRun.ImageIndex, VersionName);
  if (EFI_ERROR(Status)) return Status;
  if (gRun.FmpHandle == nullptr) {
    toolkit::printf("%s", Texts.NoHandle);
    return WRAPPER_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS OpenFirmwareInterface(const FlowTexts& Texts, EFI_FIRMWARE_MANAGEMENT_PROTOCOL** Fmp) {
  EFI_STATUS Status = HandleProtocol(gRun.FmpHandle, Fmp);
  if (EFI_ERROR(Status) || *Fmp == nullptr) {
    toolkit::printf("%s", Texts.NoInterface);
    SetProvisioningErrorCode(ERR_FMP_ACCESS, FALSE);
    return WRAPPER_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS WriteJournalRecord(const FlowTexts& Texts) {
  EFI_STATUS Status = BIOSJRNUpdate(gRun.UsedWrapper->Name, gRun.FsName);
  if (EFI_ERROR(Status)) toolkit::printf("%s", Texts.RecordFailed);
  return Status;
}

EFI_STATUS UpdateFunction(const CHAR16* DocumentPath) {
  return RunFlow(DocumentPath, kUpdateTexts, [](const CHAR8* Path) -> EFI_STATUS {
    EFI_STATUS Status = LoadRunDocument(Path, kUpdateTexts);
    if (!Failed(Status)) Status = RunUpdate();
    return Status;
  });
}

}  // namespace sysflash
