// arrayflash: the RAID-controller firmware update tool (private header).
//
// consumes KWTP_PROTOCOL (through lib/ctlaccess), EFI_FIRMWARE_MANAGEMENT_PROTOCOL,
// EFI_PCI_IO_PROTOCOL, the Component Name 2 / Component Name protocols of the
// controllers' drivers, the shell (map, cp, del); produces nothing.
//
// One run walks every firmware-management handle whose PCI ids match a
// Device of the input document and updates (or, after the restart, checks)
// each match. The values kept from the start of a run to its end live in one
// run-wide record, gRun, reset at the start and at the end of each run.
#pragma once

#include "apps/sysflash/loaders/loaders.h"
#include "apps/sysflash/updateflow/updateflow.h"
#include "lib/ctlaccess/status.h"
#include "support/pool.h"
#include "uefi/protocol/firmware_management.h"
#include "uefi/protocol/pci_io.h"
#include "uefi/uefi.h"

namespace arrayflash {

// ---- Command line (main.cpp) ----------------------------------------------

// The option flags ("/u", "/r", "/q"; SkipDepCheck stays clear), set only
// by ParseRAIDCommandLine.
extern updateflow::OptionFlags gOptions;

// The image handle and system table the entry point was started with.
extern EFI_HANDLE gArrayflashImage;
extern EFI_SYSTEM_TABLE* gArrayflashSystemTable;

// Clears the option flags.
VOID ResetOptions();

// Sets the option flags from Argv[1..Argc-1] ("/u", "/r", "/q"; every other
// argument, "/s" included, is ignored). EFI_SUCCESS, or EFI_INVALID_PARAMETER
// when the last recognised option repeats one that is set already.
EFI_STATUS ParseRAIDCommandLine(int Argc, CHAR16** Argv);

// The tool's main (the toolkit's start-up code calls it).
int main(int Argc, CHAR16** Argv);

// ---- Run record ------------------------------------------------------------

struct RunState {
  IUConfig* Config;                       // the loaded input document (owned), or NULL
  Wrapper* UsedWrapper;                   // its first Wrapper (inside Config), or NULL
  CHAR8* ComponentId;                     // 8-bit component id (pool, owned), or NULL
  CHAR8* FsName;                          // file-system name of "TOL022" (pool, owned), or NULL
  BOOLEAN MountedHere;                    // TRUE when this run mounted "TOL022"
  CHAR8* PackageVersion;                  // the package's vendorVersion (pool, owned), or NULL
  EFI_PCI_IO_PROTOCOL* PciIo;             // PCI I/O of the current handle
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL* Fmp;  // firmware management of the current handle
  UINT8* ImageInfo;                       // image-info block of the current handle (pool, owned)
  UINTN ImageInfoSize;                    // bytes of it the device filled
  BOOLEAN Failed;                         // the last controller update attempted failed
  BOOLEAN Updated;                        // the last image writes of a controller succeeded
};

// The one run record. Zero-initialised; each run resets it.
extern constinit RunState gRun;

// Frees what gRun holds and clears it.
VOID ReleaseRun();

// ---- Update flow (update.cpp) ----------------------------------------------

// The update of "/u" and "/r": every controller whose PCI ids match a
// Device of the document gets the package's image files. 0 when every
// matched controller was updated; otherwise the first failure of a matched
// controller (a later success does not hide it); WRAPPER_ERROR when no
// controller matches; the failing step's status before the walk.
EFI_STATUS RAIDUpdateFunction(const CHAR16* DocumentPath);

// The messages of a flow's first steps, which differ between the flows.
struct FlowTexts {
  const CHAR8* PathNoMemory;  // the document path cannot be converted
  const CHAR8* ParseFailed;   // the document does not load
  const CHAR8* IdNoMemory;    // no memory for the component id
};

// The frame of both flows: the document, the component id, "TOL022" found
// or mounted, the package's version, then Body, then the unmount (when this
// run mounted it) and the release of the run record. A mount without a
// file-system name or a package without a version stop with WRAPPER_ERROR.
// Body's status, or the failing step's.
EFI_STATUS RunFlow(const CHAR16* DocumentPath, const FlowTexts& Texts, EFI_STATUS (*Body)());

// gRun.UsedWrapper and gRun.ComponentId from gRun.Config. 0;
// EFI_OUT_OF_RESOURCES; WRAPPER_ERROR (missing, or not a plain name).
EFI_STATUS GetComponentID();

// A new 8-bit copy of the vendorVersion of the package in "current" of the
// component on FsName (*Version NULL when the manifest has none). The
// manifest is read from the volume (three tries, "map -u" between them) or
// else from a fresh copy on the RAM disk. 0; EFI_OUT_OF_RESOURCES;
// WRAPPER_ERROR (no manifest could be read).
EFI_STATUS GetPackageVersion(const CHAR8* FsName, CHAR8** Version);

// Puts the package of "previous" back in "current" (the shared rollback: it
// checks that "previous" holds something, stops at the first failing
// command and removes "previous" only once "current" holds all of it). 0;
// EFI_NOT_FOUND; EFI_OUT_OF_RESOURCES; EFI_VOLUME_CORRUPTED (the copy is not
// whole); the failing command's result.
EFI_STATUS RAIDRollbackLogic(const CHAR8* FsName);

// ---- Post-update check (postupdate.cpp) -------------------------------------

// The check of "/q": each matched controller's package version name against
// the package's version. 0 when all agree and answer their name;
// WRAPPER_ERROR on a disagreement (after the rollback when the document
// allows it), a controller that agrees but has no name, or no matching
// controller; the first other failure of a matched controller.
EFI_STATUS RAIDPostUpdate(const CHAR16* DocumentPath);

// TRUE when the controller's version name agrees with the package version:
// not empty, and equal to it or a prefix of it followed by '.' (letter case
// ignored). NULL agrees with nothing.
BOOLEAN VersionAgrees(const CHAR8* PackageVersion, const CHAR8* ControllerVersion);

// ---- Controllers (controllers.cpp) ------------------------------------------

// The identity of a PCI function.
struct PciIdentity {
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT16 SubVendorId;
  UINT16 SubDeviceId;
  UINTN Segment;
  UINTN Bus;
  UINTN Device;
  UINTN Function;
};

// gRun.PciIo for Handle: its own PCI I/O, else that of the nearest handle on
// its device path. EFI_NOT_FOUND or the failing call's status (printed).
EFI_STATUS GetFmpPciIo(EFI_HANDLE Handle);

// The four ids of gRun.PciIo (16-bit configuration reads) and its location.
// *Ids is cleared first, so a failed read never leaves an earlier handle's
// ids behind. The first failing read's status (the ids are then not to be
// used); a failed GetLocation leaves the location zero.
EFI_STATUS GetPciDeviceIds(PciIdentity* Ids);

// TRUE when the first PCIInfo of Record names Ids: each of its four ids is
// hexadecimal text (a "0x" prefix allowed) equal to the register. A Device
// without a PCIInfo, or with an id missing or not a 16-bit hexadecimal
// number, matches nothing.
BOOLEAN DeviceMatches(const Device* Record, const PciIdentity& Ids);

// What to do after one match.
enum class WalkStep { NextDevice, NextHandle, Stop };

// Calls Visit for every (firmware-management handle, Device) match, handles
// in the order LocateHandleBuffer gives, Devices in document order. A handle
// without PCI I/O or whose ids cannot be read is skipped. *Matched tells
// whether any match was visited. LocateHandleBuffer's error (printed,
// ERR_FMP_ACCESS left); else EFI_SUCCESS.
using MatchVisitor = WalkStep (*)(EFI_HANDLE Handle, VOID* Context);
EFI_STATUS WalkMatchingControllers(MatchVisitor Visit, VOID* Context, BOOLEAN* Matched);

// gRun.Fmp, gRun.ImageInfo and gRun.ImageInfoSize for Handle, with what
// GetImageInfo reports besides; *PackageVersionName (optional) gets the
// package version name (the caller frees it). A block too short for the
// descriptors the image choice reads counts as a failed GetImageInfo
// (EFI_BAD_BUFFER_SIZE). 0; WRAPPER_ERROR (no interface; ERR_FMP_ACCESS
// left); EFI_OUT_OF_RESOURCES; GetImageInfo's error.
EFI_STATUS GetRAIDInventoryInfo(EFI_HANDLE Handle, updateflow::ImageInfoHeader* Header,
                                CHAR16** PackageVersionName /* optional */);

// The ImageIndex of descriptor Number of gRun.ImageInfo.
UINT8 ImageIndexOf(UINTN Number, UINTN DescriptorSize);

// A pool copy of the name ("en-US"; "eng" through Component Name) that a
// driver managing Handle gives it: the drivers that opened one of Handle's
// protocols BY_DRIVER are asked for (Handle, no child), then those that
// opened a protocol of another handle BY_CHILD_CONTROLLER for Handle are
// asked for (that handle, Handle). EFI_NOT_FOUND when no driver names it;
// EFI_OUT_OF_RESOURCES when a list of handles, protocols or openers, or the
// copy, could not be allocated (*Name NULL).
EFI_STATUS GetControllerName(EFI_HANDLE Handle, CHAR16** Name);

// ---- Image files (imagefile.cpp) --------------------------------------------

// The messages of this tool's searches for the "TOL022" volume (the image
// files, the look into "previous" before a rollback).
extern const updateflow::VolumeTexts kVolumeTexts;

// The image file names of the package's "current" folder (pool, 8-bit).
struct ImageFiles {
  CHAR8* Rom[2];    // the first two ".rom" files in directory order
  CHAR8* Firmware;  // the last ".fw" file read
};
VOID FreeImageFiles(ImageFiles* Files);

// Reads "current" of the component on the "TOL022" volume until the files
// DescriptorCount needs are found (1: a ROM; 2: a ROM and a firmware file;
// 3: two ROMs and a firmware file). Every archive-only file counts by its
// extension, whatever other characters its name holds: the names are only
// opened (ReadFileIntoBuffer), never put on a command line. EFI_SUCCESS; EFI_NOT_FOUND (the end of
// the folder, no such volume, or a count of 0 or above 3; names found so far stay in *Files);
// EFI_OUT_OF_RESOURCES; a failing call's status.
EFI_STATUS GetRAIDBinFileName(UINT8 DescriptorCount, ImageFiles* Files);

// Writes the package's image files to the controller of gRun.Fmp by its
// descriptor count; sets gRun.Updated when the writes succeeded. The last
// step's status.
EFI_STATUS CheckAndUpdateFwFile(UINT8 DescriptorCount, UINTN DescriptorSize, const CHAR8* FsName);

// Checks FileName with CheckImage and writes it to ImageIndex with SetImage
// (also when rejected, with "/r"); image index 3 gets the vendor code
// 1. 0; WRAPPER_ERROR (file unreadable or empty, SetImage failed after a
// passed check); EFI_ABORTED (rejected without force); CheckImage's error;
// a forced SetImage's status; EFI_OUT_OF_RESOURCES.
EFI_STATUS CheckAndSetImage(const CHAR8* FileName, UINT8 ImageIndex, const CHAR8* FsName);

// The whole of <FsName>:\<component id>\current\<FileName> in a pool block
// of Size + 1 bytes. 0; EFI_OUT_OF_RESOURCES; WRAPPER_ERROR (open, seek,
// length); EFI_DEVICE_ERROR (read, or an empty file).
EFI_STATUS ReadFileIntoBuffer(const CHAR8* FsName, const CHAR8* FileName, PoolPtr<UINT8>& Bytes,
                              UINTN& Size);

}  // namespace arrayflash
