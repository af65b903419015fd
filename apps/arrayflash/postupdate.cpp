// The post-update check of "/q": after the restart that follows an update,
// each matching controller's package version name is compared with the
// version of the package in "current"; a controller that runs it must also
// still answer its name.
#include "apps/arrayflash/arrayflash.h"
#include "apps/sysflash/loaders/loaders.h"
#include "apps/sysflash/updateflow/updateflow.h"
#include "support/efi_lib.h"
#include "support/pool.h"
#include "support/string.h"
#include "support/toolkit/stdio.h"

namespace arrayflash {

namespace {

CHAR8 Lower(CHAR8 Char) {
  return (Char >= 'A' && Char <= 'Z') ? CHAR8(Char - 'A' + 'a') : Char;
}

// What the walk over the controllers keeps.
struct CheckWalk {
  EFI_STATUS Result;  // the first failure of a matched controller, else 0
  BOOLEAN Stopped;    // a controller agreed but gave no name: the run ends
};

VOID NoteFailure(CheckWalk* Walk, EFI_STATUS Status) {
  if (Failed(Status) && !Failed(Walk->Result)) Walk->Result = Status;
}

WalkStep CheckController(EFI_HANDLE Handle, VOID* Context) {
  auto* Walk = static_cast<CheckWalk*>(Context);
  updateflow::ImageInfoHeader Header;
  PoolPtr<CHAR16> VersionName;
  EFI_STATUS Status = GetRAIDInventoryInfo(Handle, &Header, VersionName.Receive());
  if (Failed(Status)) {
    toolkit::printf("Error in GetImageInfo in RAIDPostUpdate() \n");
    NoteFailure(Walk, Status);
    return WalkStep::NextHandle;
  }
  if (Header.PackageVersion == 0xFFFFFFFF) {
    toolkit::printf("Package level version info is not supported by the implementation\n");
    return WalkStep::NextHandle;
  }
  PoolPtr<CHAR8> Narrow;
  if (VersionName) {
    Narrow.Reset(AllocSPrintf("%ls", VersionName.Get()));
    if (!Narrow) {
      toolkit::printf("Memory allocation error for mbsPackageVersion \n");
      NoteFailure(Walk, EFI_OUT_OF_RESOURCES);
      return WalkStep::NextHandle;
    }
  }
  if (!VersionAgrees(gRun.PackageVersion, Narrow.Get())) {
    const CHAR16* Rollback = gRun.UsedWrapper->UpdateRollback;
    if (Rollback == nullptr || StriCmp(Rollback, u"TRUE") != 0) {
      toolkit::printf("Rollback not supported \n");
    } else {
      gRun.Failed = TRUE;
    }
    // The controller does not run the package's version: a failed update
    // whether or not the package can be put back.
    NoteFailure(Walk, WRAPPER_ERROR);
    return WalkStep::NextDevice;
  }
  PoolPtr<CHAR16> Name;
  if (Failed(GetControllerName(Handle, Name.Receive())) || !Name) {
    toolkit::printf("Error in getting ControllerName\n");
    Walk->Stopped = TRUE;
    return WalkStep::Stop;
  }
  return WalkStep::NextDevice;
}

// The walk and the rollback of the check; the package is mounted and its
// version known.
EFI_STATUS RunPostUpdate() {
  CheckWalk Walk = {EFI_SUCCESS, FALSE};
  BOOLEAN Matched = FALSE;
  EFI_STATUS Status = WalkMatchingControllers(CheckController, &Walk, &Matched);
  if (EFI_ERROR(Status)) return Status;
  // A controller that runs the new version but whose driver gives no name
  // ends the run before any rollback.
  if (Walk.Stopped) return WRAPPER_ERROR;
  if (!Matched) {
    toolkit::printf("No RAID controller matches the input document \n");
    return WRAPPER_ERROR;
  }
  if (gRun.Failed) {
    if (Failed(RAIDRollbackLogic(gRun.FsName))) {
      toolkit::printf("Error in Rollback logic() in  RAIDPostUpdate() \n");
    }
    return WRAPPER_ERROR;
  }
  return Walk.Result;
}

}  // namespace

BOOLEAN VersionAgrees(const CHAR8* PackageVersion, const CHAR8* ControllerVersion) {
  if (PackageVersion == nullptr || ControllerVersion == nullptr || ControllerVersion[0] == 0) {
    return FALSE;
  }
  UINTN Index = 0;
  for (; ControllerVersion[Index] != 0; ++Index) {
    if (Lower(ControllerVersion[Index]) != Lower(PackageVersion[Index])) return FALSE;
  }
  // Equal, or a whole leading part of the package version ("25.5.0" of
  // "25.5.0.0018", not of "25.5.01").
  return PackageVersion[Index] == 0 || PackageVersion[Index] == '.';
}

EFI_STATUS RAIDPostUpdate(const CHAR16* DocumentPath) {
  static constexpr FlowTexts kTexts = {
      "Memory Allocation Failed in RAIDPostUpdate() for InputXmlFilembs\n",
      "Error in parsing the InputXmlFile in RAIDPostUpdate() \n",
      "Error in getting the Component ID in  RAIDPostUpdate() \n",
  };
  return RunFlow(DocumentPath, kTexts, RunPostUpdate);
}

}  // namespace arrayflash
