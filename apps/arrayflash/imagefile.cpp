// The image files of one RAID controller: which files of the package's
// "current" folder its descriptor count needs, and their check and write.
//
//   count 1: a ".rom" to descriptor 0
//   count 2: the ".fw" to descriptor 0, a ".rom" to descriptor 1
//   count 3: the ".fw" to descriptor 0, then the ".rom" that CheckImage
//            accepts for descriptor 1 there and the other to descriptor 2
//   other counts are never satisfied.
#include "apps/arrayflash/arrayflash.h"
#include "apps/sysflash/loaders/loaders.h"
#include "apps/sysflash/updateflow/updateflow.h"
#include "support/efi_lib.h"
#include "support/pool.h"
#include "support/string.h"
#include "support/toolkit/stdio.h"
#include "uefi/protocol/simple_file_system.h"

namespace arrayflash {

namespace {

// The image index that gets a vendor code, and the code it gets.
constexpr UINT8 kVendorCodeIndex = 3;
constexpr UINT32 kVendorCode = 1;

BOOLEAN Complete(UINT8 Count, const ImageFiles& Files) {
  switch (Count) {
    case 1:
      return Files.Rom[0] != nullptr;
    case 2:
      return Files.Rom[0] != nullptr && Files.Firmware != nullptr;
    case 3:
      return Files.Rom[0] != nullptr && Files.Rom[1] != nullptr && Files.Firmware != nullptr;
    default:
      return FALSE;
  }
}

// Notes one archive file of the folder in Files. EFI_OUT_OF_RESOURCES.
EFI_STATUS TakeName(const CHAR16* Name, ImageFiles* Files) {
  const CHAR16* Extension = updateflow::ExtensionOf(Name);
  if (Extension == nullptr) return EFI_SUCCESS;
  if (StriCmp(Extension, u".rom") == 0) {
    // A third ROM is ignored.
    CHAR8** Slot = Files->Rom[0] == nullptr   ? &Files->Rom[0]
                   : Files->Rom[1] == nullptr ? &Files->Rom[1]
                                              : nullptr;
    if (Slot == nullptr) return EFI_SUCCESS;
    *Slot = AllocSPrintf("%ls", Name);
    if (*Slot == nullptr) {
      toolkit::printf("Memory allocation failed for ROMFileName in GetRAIDBinFileName() \n");
      return EFI_OUT_OF_RESOURCES;
    }
  } else if (StriCmp(Extension, u".fw") == 0) {
    // A later firmware file replaces an earlier one.
    CHAR8* Copy = AllocSPrintf("%ls", Name);
    if (Copy == nullptr) {
      toolkit::printf("Memory allocation failed for BinFileName in GetRAIDBinFileName() \n");
      return EFI_OUT_OF_RESOURCES;
    }
    if (Files->Firmware != nullptr) FreePool(Files->Firmware);
    Files->Firmware = Copy;
  }
  return EFI_SUCCESS;
}

// CheckImage of Bytes for ImageIndex: TRUE when it passed (EFI_SUCCESS and
// valid). Prints the rejection; *Status and *Updatable get the answer.
BOOLEAN CheckPassed(UINT8 ImageIndex, const UINT8* Bytes, UINTN Size, EFI_STATUS* Status) {
  UINT32 Updatable = 0;
  *Status = gRun.Fmp->CheckImage(gRun.Fmp, ImageIndex, Bytes, Size, &Updatable);
  if (*Status == EFI_SUCCESS && Updatable == IMAGE_UPDATABLE_VALID) return TRUE;
  toolkit::printf("Check Image Failed\n");
  toolkit::printf("ImgValidCheck = %0x\n", Updatable);
  return FALSE;
}

}  // namespace

const updateflow::VolumeTexts kVolumeTexts = {
    "Memory allocation failed for fileSysInfo in GetRAIDBinFileName()\n",
    FALSE,
    "Error in GetInfo() \n",
    "Memory allocation failed in GetRAIDBinFileName() for mbVolumeLabel\n",
    "Memory allocation failed in GetRAIDBinFileName() for FileName \n",
};

VOID FreeImageFiles(ImageFiles* Files) {
  if (Files->Rom[0] != nullptr) FreePool(Files->Rom[0]);
  if (Files->Rom[1] != nullptr) FreePool(Files->Rom[1]);
  if (Files->Firmware != nullptr) FreePool(Files->Firmware);
  *Files = ImageFiles{};
}

EFI_STATUS GetRAIDBinFileName(UINT8 DescriptorCount, ImageFiles* Files) {
  struct Search {
    UINT8 Count;
    ImageFiles* Files;
  } Context = {DescriptorCount, Files};
  // Each file is noted; the search ends once the count's files are there.
  // Any name counts ("fw image v2.FW", "opt rom (2).Rom"): it reaches only
  // the file open of ReadFileIntoBuffer, never a shell command line.
  updateflow::PackageFileVisitor Visit = [](const CHAR16* Name, VOID* Raw,
                                            EFI_STATUS* Status) -> BOOLEAN {
    auto* S = static_cast<Search*>(Raw);
    *Status = TakeName(Name, S->Files);
    return EFI_ERROR(*Status) || Complete(S->Count, *S->Files);
  };
  return updateflow::WalkPackageFiles(gRun.ComponentId, kVolumeTexts, Visit, &Context);
}

EFI_STATUS ReadFileIntoBuffer(const CHAR8* FsName, const CHAR8* FileName, PoolPtr<UINT8>& Bytes,
                              UINTN& Size) {
  Size = 0;
  PoolPtr<CHAR8> Path(AllocSPrintf("%s:\\%s\\current\\%s", FsName, gRun.ComponentId, FileName));
  if (!Path) {
    toolkit::printf("Memory allocation failed for BinFilePath in RAIDUpdateFunction() \n");
    return EFI_OUT_OF_RESOURCES;
  }
  static constexpr updateflow::FileReadTexts kTexts = {
      "failed to open update bin file in RAIDUpdateFunction()\n",
      "Error while file seek in RAIDUpdateFunction().. \n",
      "Error while getting file length in UpdateFunction().. \n",
      "Error allocating memory in RAIDUpdateFunction().. \n",
      "Error while file read in RAIDUpdateFunction().. \n",
      EFI_DEVICE_ERROR,
  };
  return updateflow::ReadWholeFile(Path.Get(), kTexts, Bytes, Size);
}

EFI_STATUS CheckAndSetImage(const CHAR8* FileName, UINT8 ImageIndex, const CHAR8* FsName) {
  PoolPtr<UINT8> Bytes;
  UINTN Size = 0;
  if (Failed(ReadFileIntoBuffer(FsName, FileName, Bytes, Size)) || Size == 0) {
    toolkit::printf("Error in ReadFileIntoBuffer() for KORA controller \n");
    return WRAPPER_ERROR;
  }
  EFI_STATUS CheckStatus = EFI_SUCCESS;
  BOOLEAN Passed = CheckPassed(ImageIndex, Bytes.Get(), Size, &CheckStatus);

  PoolPtr<UINT32> VendorCode;
  if (ImageIndex == kVendorCodeIndex) {
    VendorCode.Reset(static_cast<UINT32*>(AllocateZeroPool(sizeof(UINT32))));
    if (!VendorCode) {
      toolkit::printf("Memory Allocation Failed in RAIDUpdateFunction()\n");
      return EFI_OUT_OF_RESOURCES;
    }
    *VendorCode = kVendorCode;
    toolkit::printf("Setting vendor code\n");
  }

  EFI_STATUS Status = EFI_SUCCESS;
  CHAR16* AbortReason = nullptr;
  if (Passed || gOptions.Force) {
    Status = gRun.Fmp->SetImage(gRun.Fmp, ImageIndex, Bytes.Get(), Size, VendorCode.Get(),
                                updateflow::IgnoreProgress, &AbortReason);
    if (Passed && EFI_ERROR(Status)) {
      toolkit::printf("ERROR: Set Image for FW file\n");
      Status = WRAPPER_ERROR;
    }
  } else {
    Status = EFI_ERROR(CheckStatus) ? CheckStatus : EFI_ABORTED;
  }
  if (AbortReason != nullptr) FreePool(AbortReason);
  if (VendorCode) {
    VendorCode.Reset();
    toolkit::printf("freeing vendor code\n");
  }
  return Status;
}

EFI_STATUS CheckAndUpdateFwFile(UINT8 DescriptorCount, UINTN DescriptorSize, const CHAR8* FsName) {
  gRun.Updated = FALSE;
  ImageFiles Files = {};
  struct FilesOwner {
    ImageFiles* Files;
    ~FilesOwner() { FreeImageFiles(Files); }
  } Owner{&Files};

  EFI_STATUS Status = GetRAIDBinFileName(DescriptorCount, &Files);
  if (EFI_ERROR(Status)) {
    toolkit::printf("Error in GetRAIDBinFileName() \n");
    return Status;
  }
  if (DescriptorCount <= 1) {
    if (Files.Rom[0] != nullptr) {
      Status = CheckAndSetImage(Files.Rom[0], ImageIndexOf(0, DescriptorSize), FsName);
      if (Failed(Status)) {
        toolkit::printf("Error in ROM file updattion for KORA in CheckAndUpdateFwFile()\n");
      } else {
        toolkit::printf("ROM file updattion Success in CheckAndUpdateFwFile()\n");
        gRun.Updated = TRUE;
      }
    }
    return Status;
  }
  if (Files.Rom[0] == nullptr || Files.Firmware == nullptr) {
    toolkit::printf("Error in getting the update file names for SAS controller\n");
    return Status;
  }
  // The controller firmware first: a failure stops before any ROM is written.
  Status = CheckAndSetImage(Files.Firmware, ImageIndexOf(0, DescriptorSize), FsName);
  if (Failed(Status)) {
    toolkit::printf("Error in Fw file updation in CheckAndUpdateFwFile() \n");
    return Status;
  }
  if (DescriptorCount == 2) {
    Status = CheckAndSetImage(Files.Rom[0], ImageIndexOf(1, DescriptorSize), FsName);
    if (Failed(Status)) {
      toolkit::printf("Error in ROM file updattion in CheckAndUpdateFwFile()\n");
    } else {
      gRun.Updated = TRUE;
    }
    return Status;
  }
  // Three images: the ROM that descriptor 1 accepts goes there, the other
  // one to descriptor 2.
  PoolPtr<UINT8> Bytes;
  UINTN Size = 0;
  if (Failed(ReadFileIntoBuffer(FsName, Files.Rom[0], Bytes, Size)) || Size == 0) {
    toolkit::printf("Error in ReadFileIntoBuffer() for Wren SAS controller \n");
    return WRAPPER_ERROR;
  }
  CHAR8* First = Files.Rom[0];
  CHAR8* Second = Files.Rom[1];
  EFI_STATUS CheckStatus = EFI_SUCCESS;
  if (!CheckPassed(ImageIndexOf(1, DescriptorSize), Bytes.Get(), Size, &CheckStatus)) {
    First = Files.Rom[1];
    Second = Files.Rom[0];
  }
  Bytes.Reset();
  Status = CheckAndSetImage(First, ImageIndexOf(1, DescriptorSize), FsName);
  if (Failed(Status)) {
    toolkit::printf("Error in ROM file updation in CheckAndUpdateFwFile()\n");
    return Status;
  }
  gRun.Updated = TRUE;
  Status = CheckAndSetImage(Second, ImageIndexOf(2, DescriptorSize), FsName);
  if (Failed(Status)) {
    toolkit::printf("Error in ROM file updation in CheckAndUpdateFwFile()\n");
    gRun.Updated = FALSE;
  }
  return Status;
}

}  // namespace arrayflash
