// The update flow of "/u" and "/r": the package partition, the package's
// version, then every matching controller's image writes and, when the last
// one failed and the document allows it, the rollback of the package.
#include "apps/arrayflash/arrayflash.h"
#include "apps/sysflash/loaders/loaders.h"
#include "apps/sysflash/updateflow/updateflow.h"
#include "support/efi_lib.h"
#include "support/pool.h"
#include "support/string.h"
#include "support/toolkit/stdio.h"
#include "support/toolkit/stdlib.h"

namespace arrayflash {

constinit RunState gRun = {};

VOID ReleaseRun() {
  if (gRun.Config != nullptr) FreeIUConfig(gRun.Config);
  if (gRun.ComponentId != nullptr) FreePool(gRun.ComponentId);
  if (gRun.FsName != nullptr) FreePool(gRun.FsName);
  if (gRun.PackageVersion != nullptr) FreePool(gRun.PackageVersion);
  if (gRun.ImageInfo != nullptr) FreePool(gRun.ImageInfo);
  gRun = RunState{};
}

EFI_STATUS GetComponentID() {
  return updateflow::TakeComponentId(
      gRun.Config, &gRun.UsedWrapper, &gRun.ComponentId,
      "Component id is missing in the puinput.xml exiting from udpate function.... \n",
      "Memory allocation failed in GetComponentID() \n");
}

EFI_STATUS GetPackageVersion(const CHAR8* FsName, CHAR8** Version) {
  *Version = nullptr;
  PoolPtr<CHAR8> PkgPath(
      AllocSPrintf("%s:\\%s\\current\\%s", FsName, gRun.ComponentId, "Package.xml"));
  if (!PkgPath) {
    toolkit::printf("Memory allocation failed for PkgXml\n");
    return EFI_OUT_OF_RESOURCES;
  }
  OwnedPkgXml Package;
  if (updateflow::OpenManifestWithRetries(PkgPath.Get())) {
    Package.Reset(LoadPkgXml(PkgPath.Get()));
  } else {
    toolkit::printf("Unable to open Package.xml in the current folder \n");
    PoolPtr<CHAR8> Copy(AllocSPrintf("cp -q %s %s", PkgPath.Get(), updateflow::kRamDisk));
    if (!Copy) {
      toolkit::printf("Memory allocation failed for CopyPkgFileToRamfs \n");
      return EFI_OUT_OF_RESOURCES;
    }
    PoolPtr<CHAR8> RamPath(AllocSPrintf("%s%s", updateflow::kRamDisk, "Package.xml"));
    if (!RamPath) {
      toolkit::printf("Memory allocation failed for ConfigFilePath \n");
      return EFI_OUT_OF_RESOURCES;
    }
    // A manifest left on the RAM disk by an earlier run is never read.
    toolkit::remove(RamPath.Get());
    if (toolkit::system(Copy.Get()) == 0) Package.Reset(LoadPkgXml(RamPath.Get()));
  }
  if (!Package) {
    toolkit::printf("Error in getting the interface swcomponent in RAIDUpdateFunction() \n");
    return WRAPPER_ERROR;
  }
  if (Package->VendorVersion != nullptr) {
    *Version = AllocSPrintf("%ls", Package->VendorVersion);
    if (*Version == nullptr) {
      toolkit::printf("Memory allocation failed for PkgVersion \n");
      return EFI_OUT_OF_RESOURCES;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS RAIDRollbackLogic(const CHAR8* FsName) {
  return updateflow::RollbackPackage(FsName, gRun.ComponentId,
                                     "Error allocating memory in RAIDRollbackLogic().. \n",
                                     kVolumeTexts);
}

namespace {

// What the walk over the controllers keeps.
struct UpdateWalk {
  EFI_STATUS Result;  // the first failure of a matched controller, else 0
};

VOID NoteFailure(UpdateWalk* Walk, EFI_STATUS Status) {
  if (Failed(Status) && !Failed(Walk->Result)) Walk->Result = Status;
}

// One matched controller: its image information, its image writes and the
// check that its driver still answers.
WalkStep UpdateController(EFI_HANDLE Handle, VOID* Context) {
  auto* Walk = static_cast<UpdateWalk*>(Context);
  updateflow::ImageInfoHeader Header;
  EFI_STATUS Status = GetRAIDInventoryInfo(Handle, &Header, nullptr);
  if (Failed(Status)) {
    toolkit::printf("Error in GetImageInfo in RAIDUpdateFunction() \n");
    NoteFailure(Walk, Status);
    return WalkStep::NextHandle;
  }
  if (Header.PackageVersion == 0xFFFFFFFF) {
    toolkit::printf("Package level version info is not supported by the implementation \n");
  }
  Status = CheckAndUpdateFwFile(Header.DescriptorCount, Header.DescriptorSize, gRun.FsName);
  if (Failed(Status)) {
    toolkit::printf("Error in FindImageNameAndupdate() in RAIDUpdateFunction() \n");
    gRun.Failed = TRUE;
    NoteFailure(Walk, Status);
    return WalkStep::NextHandle;
  }
  gRun.Failed = FALSE;
  if (gRun.Updated) {
    const CHAR16* Validation = gRun.UsedWrapper->ValidationNeeded;
    if (Validation != nullptr && StriCmp(Validation, u"FALSE") == 0) return WalkStep::NextHandle;
    // The controller's name is the sign that its driver still answers.
    PoolPtr<CHAR16> Name;
    if (Failed(GetControllerName(Handle, Name.Receive())) || !Name) {
      toolkit::printf("Error in getting ControllerName\n");
      NoteFailure(Walk, WRAPPER_ERROR);
      return WalkStep::NextHandle;
    }
  }
  if (gRun.ImageInfo != nullptr) FreePool(gRun.ImageInfo);
  gRun.ImageInfo = nullptr;
  return WalkStep::NextDevice;
}

// The walk and the rollback of the update; the package is mounted and its
// version known.
EFI_STATUS RunUpdate() {
  UpdateWalk Walk = {EFI_SUCCESS};
  BOOLEAN Matched = FALSE;
  EFI_STATUS Status = WalkMatchingControllers(UpdateController, &Walk, &Matched);
  if (EFI_ERROR(Status)) return Status;
  if (!Matched) {
    toolkit::printf("No RAID controller matches the input document \n");
    return WRAPPER_ERROR;
  }
  // The rollback follows the last controller attempted.
  const CHAR16* Rollback = gRun.UsedWrapper->UpdateRollback;
  if (gRun.Failed && Rollback != nullptr && StriCmp(Rollback, u"TRUE") == 0) {
    if (Failed(RAIDRollbackLogic(gRun.FsName))) {
      toolkit::printf("Error in Rollback logic() in  RAIDUpdateFunction()\n");
    }
  }
  return Walk.Result;
}

}  // namespace

EFI_STATUS RunFlow(const CHAR16* DocumentPath, const FlowTexts& Texts, EFI_STATUS (*Body)()) {
  ReleaseRun();
  PoolPtr<CHAR8> Path(AllocSPrintf("%ls", DocumentPath));
  if (!Path) {
    toolkit::printf("%s", Texts.PathNoMemory);
    return EFI_OUT_OF_RESOURCES;
  }
  gRun.Config = LoadIUConfig(Path.Get());
  if (gRun.Config == nullptr) {
    toolkit::printf("%s", Texts.ParseFailed);
    return WRAPPER_ERROR;
  }
  EFI_STATUS Status = GetComponentID();
  if (Status == EFI_OUT_OF_RESOURCES) toolkit::printf("%s", Texts.IdNoMemory);
  if (!Failed(Status)) {
    Status = updateflow::MountPackagePartition("Mount partition of frmw failed in arrayflash \n",
                                               "Unable to Mount Partition \n", TRUE, &gRun.FsName,
                                               &gRun.MountedHere);
  }
  if (!Failed(Status)) {
    Status = GetPackageVersion(gRun.FsName, &gRun.PackageVersion);
    if (Failed(Status) || gRun.PackageVersion == nullptr) {
      toolkit::printf("Error in getting package version\n");
      // A package without a version is nothing to install or check against.
      if (!Failed(Status)) Status = WRAPPER_ERROR;
    }
  }
  if (!Failed(Status)) Status = Body();
  if (gRun.MountedHere) updateflow::UnmountPartitionWithErrorCode(updateflow::kPackageLabel);
  ReleaseRun();
  return Status;
}

EFI_STATUS RAIDUpdateFunction(const CHAR16* DocumentPath) {
  static constexpr FlowTexts kTexts = {
      "Memory Allocation Failed in RAIDUpdateFunction()\n",
      "Error in parsing the InputXmlFile \n",
      "Error in getting the Component ID \n",
  };
  return RunFlow(DocumentPath, kTexts, RunUpdate);
}

}  // namespace arrayflash
