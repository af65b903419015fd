// The post-update validation of "/q": after the restart that made a new
// system-firmware image take effect, the version the firmware reports is
// compared with the version of the package in "current".
#include "apps/sysflash/flowsteps.h"
#include "apps/sysflash/fmpwalk.h"
#include "apps/sysflash/formatters.h"
#include "apps/sysflash/sysflash.h"
#include "apps/sysflash/xmlstack.h"
#include "lib/ctlaccess/provisioning.h"
#include "support/efi_lib.h"
#include "support/pool.h"
#include "support/scoped.h"
#include "support/string.h"
#include "support/toolkit/stdio.h"

namespace sysflash {

namespace {

// Steps 3 to 13 of the validation; the caller cleans up.
EFI_STATUS RunPostUpdate(const CHAR8* Path) {
  gRun.Config = LoadIUConfig(Path);
  if (gRun.Config == nullptr) {
    toolkit::printf("Error in parsing the InputXmlFile in BIOSPostUpdate()\n");
    return WRAPPER_ERROR;
  }
  EFI_STATUS Status =
      TakeComponentId("Component id is missing in the puinput.xml exiting from postupdate.... \n",
                      "Memory allocation failed in BIOSPostUpdate() \n");
  if (Status != EFI_SUCCESS) return Status;

  PoolPtr<CHAR8> PkgPath(
      AllocSPrintf("%s:\\%s\\current\\Package.xml", gRun.FsName, gRun.ComponentId));
  if (!PkgPath) {
    toolkit::printf("\n Error in memory allocation for pkgxml in Biospostupdate\n");
    return EFI_OUT_OF_RESOURCES;
  }
  // A volume attached just now may not be mapped yet: refresh the map and
  // try again.
  BOOLEAN Opened = flowsteps::OpenManifestWithRetries(PkgPath.Get());
  if (!Opened) {
    toolkit::printf("Unable to open Package.xml in the current folder in BIOSPostUpdate() \n");
    return WRAPPER_ERROR;
  }
  swComponent* Package = LoadPkgXml(PkgPath.Get());
  if (Package == nullptr) {
    toolkit::printf("Error in getting the interface swcomponent in BIOSPostUpdate() \n");
    return WRAPPER_ERROR;
  }
  struct PackageOwner {
    swComponent* Record;
    ~PackageOwner() { FreePkgXml(Record); }
  } PackageGuard{Package};

  static constexpr FmpWalkTexts kTexts = {
      "Error: LocateHandleBuffer failed in BIOSPostUpdate() \n",
      "Error: Get Firmware managment interface failed in BIOSPostUpdate() \n",
      "Error in GetImageInfo in BIOSPostUpdate() \n",
      TRUE,
  };
  PoolPtr<CHAR16> VersionName;
  Status =
      FindSystemFirmwareHandle(kTexts, &gRun.FmpHandle, &gRun.ImageIndex, VersionName.Receive());
  if (EFI_ERROR(Status)) return Status;
  if (gRun.FmpHandle == nullptr) {
    toolkit::printf("Error in getting the BIOS Handle in Post update function \n");
    return WRAPPER_ERROR;
  }

  VOID* Fmp = nullptr;
  Status = gBS->HandleProtocol(gRun.FmpHandle, &gEfiFirmwareManagementProtocolGuid, &Fmp);
  if (EFI_ERROR(Status) || Fmp == nullptr) {
    toolkit::printf(
        "Error: Get Firmware managment interface through BIOSHandle failed in BIOSPostUpdate() \n");
    SetProvisioningErrorCode(ERR_FMP_ACCESS, FALSE);
    return WRAPPER_ERROR;
  }

  // A missing version on either side never matches.
  if (Package->VendorVersion != nullptr && VersionName &&
      CompareNoCase(Package->VendorVersion, VersionName.Get()) == 0) {
    toolkit::printf("Postvalidation success \n");
    Status = BIOSJRNUpdate(gRun.UsedWrapper->Name, gRun.FsName);
    if (EFI_ERROR(Status)) toolkit::printf("Error in BIOSJRNUpdate() in BIOSPostUpdate() \n");
    return Status;
  }
  const CHAR16* Rollback = gRun.UsedWrapper->UpdateRollback;
  if (Rollback == nullptr || StriCmp(Rollback, u"TRUE") != 0) {
    // The firmware does not run the package's version: that is a failed
    // update even when nothing can be restored.
    toolkit::printf("Rollback not supported \n");
    return WRAPPER_ERROR;
  }
  if (RollbackLogic(gRun.FsName) != 0) {
    toolkit::printf("Error in Rollback logic() in BIOSPostUpdate() \n");
  }
  return WRAPPER_ERROR;
}

}  // namespace

EFI_STATUS BIOSPostUpdate(const CHAR16* DocumentPath) {
  ReleaseRun();
  PoolPtr<CHAR8> Path(AllocSPrintf("%ls", DocumentPath));
  if (!Path) {
    toolkit::printf("Memory Allocation Failed in BIOSPostUpdate() for g_InputXmlFilembs\n");
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status =
      MountPackagePartition(nullptr, "Unable to Mount Partition in BIOSPostUpdate()\n", FALSE);
  if (Status == EFI_SUCCESS) Status = RunPostUpdate(Path.Get());
  if (gRun.MountedHere) UnmountPartitionWithErrorCode(kPackageLabel);
  ReleaseRun();
  return Status;
}

}  // namespace sysflash
