// The post-update validation of "/q": after the restart that made a new
// system-firmware image take effect, the version the firmware reports is
// compared with the version of the package in "current".
#include "apps/sysflash/loaders/loaders.h"
#include "apps/sysflash/loaders/xmlstack.h"
#include "apps/sysflash/sysflash.h"
#include "apps/sysflash/updateflow/updateflow.h"
#include "support/efi_lib.h"
#include "support/pool.h"
#include "support/scoped.h"
#include "support/string.h"
#include "support/toolkit/stdio.h"

namespace sysflash {

namespace {

constexpr FlowTexts kPostUpdateTexts = {
    "Memory Allocation Failed in BIOSPostUpdate() for g_InputXmlFilembs\n",
    "Error in parsing the InputXmlFile in BIOSPostUpdate()\n",
    "Component id is missing in the puinput.xml exiting from postupdate.... \n",
    "Memory allocation failed in BIOSPostUpdate() \n",
    {
        "Error: LocateHandleBuffer failed in BIOSPostUpdate() \n",
        "Error: Get Firmware managment interface failed in BIOSPostUpdate() \n",
        "Error in GetImageInfo in BIOSPostUpdate() \n",
        TRUE,
    },
    "Error in getting the BIOS Handle in Post update function \n",
    "Error: Get Firmware managment interface through BIOSHandle failed in BIOSPostUpdate() \n",
    "Error in BIOSJRNUpdate() in BIOSPostUpdate() \n",
};

// The validation once "TOL022" is found or mounted: loads the input
// document and takes the component id, opens the staged package's manifest
// (with "map -u" retries) and loads it, selects the system-firmware handle
// and compares its version name with the manifest's vendorVersion. Equal
// versions get the journal record (its status is the result); different
// ones the rollback (when rollback is "TRUE") and WRAPPER_ERROR. The caller
// unmounts "TOL022" and releases the run record.
EFI_STATUS RunPostUpdate(const CHAR8* Path) {
  EFI_STATUS Status = LoadRunDocument(Path, kPostUpdateTexts);
  if (Failed(Status)) return Status;

  PoolPtr<CHAR8> PkgPath(
      AllocSPrintf("%s:\\%s\\current\\Package.xml", gRun.FsName, gRun.ComponentId));
  if (!PkgPath) {
    toolkit::printf("\n Error in memory allocation for pkgxml in Biospostupdate\n");
    return EFI_OUT_OF_RESOURCES;
  }
  // A volume attached just now may not be mapped yet: refresh the map and
  // try again.
  BOOLEAN Opened = updateflow::OpenManifestWithRetries(PkgPath.Get());
  if (!Opened) {
    toolkit::printf("Unable to open Package.xml in the current folder in BIOSPostUpdate() \n");
    return WRAPPER_ERROR;
  }
  OwnedPkgXml Package(LoadPkgXml(PkgPath.Get()));
  if (!Package) {
    toolkit::printf("Error in getting the interface swcomponent in BIOSPostUpdate() \n");
    return WRAPPER_ERROR;
  }

  PoolPtr<CHAR16> VersionName;
  Status = SelectFirmwareHandle(kPostUpdateTexts, VersionName.Receive());
  if (Failed(Status)) return Status;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL* Fmp = nullptr;
  Status = OpenFirmwareInterface(kPostUpdateTexts, &Fmp);
  if (Failed(Status)) return Status;

  // A missing version on either side never matches.
  if (Package->VendorVersion != nullptr && VersionName &&
      CompareNoCase(Package->VendorVersion, VersionName.Get()) == 0) {
    toolkit::printf("Postvalidation success \n");
    return WriteJournalRecord(kPostUpdateTexts);
  }
  const CHAR16* Rollback = gRun.UsedWrapper->UpdateRollback;
  if (Rollback == nullptr || StriCmp(Rollback, u"TRUE") != 0) {
    // The firmware does not run the package's version: that is a failed
    // update even when nothing can be restored.
    toolkit::printf("Rollback not supported \n");
    return WRAPPER_ERROR;
  }
  if (Failed(RollbackLogic(gRun.FsName))) {
    toolkit::printf("Error in Rollback logic() in BIOSPostUpdate() \n");
  }
  return WRAPPER_ERROR;
}

}  // namespace

EFI_STATUS BIOSPostUpdate(const CHAR16* DocumentPath) {
  // The partition comes first, so a document that fails to load still
  // leaves "TOL022" unmounted again when this run mounted it.
  return RunFlow(DocumentPath, kPostUpdateTexts, [](const CHAR8* Path) -> EFI_STATUS {
    EFI_STATUS Status = updateflow::MountPackagePartition(
        nullptr, "Unable to Mount Partition in BIOSPostUpdate()\n", FALSE, &gRun.FsName,
        &gRun.MountedHere);
    if (!Failed(Status)) Status = RunPostUpdate(Path);
    return Status;
  });
}

}  // namespace sysflash
