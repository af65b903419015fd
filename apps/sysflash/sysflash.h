// sysflash: the system-firmware update tool (private header).
//
// consumes KWTP_PROTOCOL (through lib/ctlaccess), EFI_FIRMWARE_MANAGEMENT_PROTOCOL,
// PROGRESS_BAR_INTERFACE (message boxes), the shell (cp, del, mkdir, map);
// produces nothing.
//
// The update flow keeps a few values from its start to its end (the input
// document, the component id, the "TOL022" volume, the chosen firmware
// handle); they live in one run-wide record, gRun, reset at the start of
// each run. The journal record (jrnrecord.cpp) and the dependency check
// (depcheck.cpp) read it.
#pragma once

#include "apps/sysflash/loaders/loaders.h"
#include "apps/sysflash/updateflow/updateflow.h"
#include "lib/ctlaccess/status.h"
#include "support/toolkit/stdio.h"
#include "support/version.h"
#include "uefi/protocol/firmware_management.h"
#include "uefi/uefi.h"

namespace sysflash {

// ---- Command line, update flow, post-update validation (main.cpp,
//      update.cpp, postupdate.cpp) --------------------------------------

// WRAPPER_ERROR (lib/ctlaccess/status.h), the generic failure value, is
// positive as an EFI_STATUS: EFI_ERROR does not see it, so the flows test
// their steps with Failed() (beside it).

// The option flags ("/u", "/r", "/q", "/s"), set only by ParseCommandLine
// and read for the rest of the run.
extern updateflow::OptionFlags gOptions;

// The image handle and system table the entry point was started with.
extern EFI_HANDLE gSysflashImage;
extern EFI_SYSTEM_TABLE* gSysflashSystemTable;

// Clears the option flags (a new run starts with all of them false).
VOID ResetOptions();

// Sets the option flags from Argv[1..Argc-1]. EFI_SUCCESS, or
// EFI_INVALID_PARAMETER when the last recognised option repeats one that is
// set already.
EFI_STATUS ParseCommandLine(int Argc, CHAR16** Argv);

// The tool's main (the toolkit's start-up code calls it).
int main(int Argc, CHAR16** Argv);

// The update flow of "/u" and "/r": dependency check, firmware-management
// handle of the system firmware, image from the staged package, CheckImage
// and SetImage, then the journal record or the rollback. An EFI_STATUS or
// WRAPPER_ERROR.
EFI_STATUS UpdateFunction(const CHAR16* DocumentPath);

// The post-update validation of "/q": the version the system firmware
// reports against the staged package's. An EFI_STATUS or WRAPPER_ERROR.
EFI_STATUS BIOSPostUpdate(const CHAR16* DocumentPath);

// The messages of this tool's searches for the "TOL022" volume (the image
// file, the look into "previous" before a rollback).
extern const updateflow::VolumeTexts kVolumeTexts;

// The name (8-bit, a new pool string in *FileName) of the image file in
// <TOL022 volume>:\<component id>\current: the first archive-only entry whose
// name is a plain file name, ending at the first one with extension ".hdr".
// EFI_NOT_FOUND when the volume or a qualifying file is missing.
EFI_STATUS GetBinFileName(CHAR8** FileName);

// Puts the package of "previous" back in "current" on the volume FsName;
// once "current" holds all of it, "previous" is moved aside in one step and
// removed. 0, EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND when "previous" is missing
// or empty (nothing is deleted then), EFI_VOLUME_CORRUPTED when the copy in
// "current" is not whole ("previous" kept), or the failing command's result.
EFI_STATUS RollbackLogic(const CHAR8* FsName);

// The run-wide values of one update or post-update run.
struct RunState {
  IUConfig* Config;      // the loaded input document (owned), or NULL
  Wrapper* UsedWrapper;  // its first Wrapper (inside Config), or NULL
  CHAR8* ComponentId;    // 8-bit component id (pool, owned), or NULL
  CHAR8* FsName;         // file-system name of "TOL022" (pool, owned), or NULL
  BOOLEAN MountedHere;   // TRUE when this run mounted "TOL022"
  EFI_HANDLE FmpHandle;  // the selected firmware-management handle
  UINT8 ImageIndex;      // ImageIndex of the selected descriptor
  CHAR8* ImageFileName;  // image file name (pool, owned), or NULL
  BOOLEAN Updated;       // the final SetImage status was not an error
};

// The one run record (defined in jrnrecord.cpp). Zero-initialised; each
// run resets it.
extern constinit RunState gRun;

// Frees what gRun holds and clears it.
VOID ReleaseRun();

// ---- Firmware-management walk (update.cpp) ---------------------------------

// The image type of the system firmware.
inline constexpr EFI_GUID kSystemFirmwareImageType = {
    0xB1FF281A, 0x918F, 0x4603, {0xB8, 0xD2, 0x12, 0x5E, 0x02, 0x29, 0x9D, 0x50}};

// The messages of the walk, which differ between the update and the
// validation.
struct FmpWalkTexts {
  const CHAR8* LocateFailed;  // LocateHandleBuffer failed (error code 3058)
  const CHAR8* NoInterface;   // a handle without the interface (3058, next handle)
  const CHAR8* GetImageInfoFailed;
  BOOLEAN PrintPackageVersion;  // "Package Version (Int) ..." after each GetImageInfo
};

// The first descriptor of Info (Size bytes filled) whose ImageTypeId is the
// system firmware's, stepping DescriptorSize bytes at a time. NULL when none
// is, when DescriptorSize is 0 or too small to hold the type, or when a
// descriptor would lie beyond Size.
const EFI_FIRMWARE_IMAGE_DESCRIPTOR* FindSystemFirmwareDescriptor(
    const UINT8* Info, UINTN Size, const updateflow::ImageInfoHeader& Header);

// Walks the firmware-management handles in order until one reports the
// system-firmware image: its handle and ImageIndex, and (VersionName not
// NULL) a pool copy of the descriptor's VersionName (NULL when it has none).
// EFI_SUCCESS with *Selected NULL: no handle does. LocateHandleBuffer's or
// GetImageInfo's error; EFI_OUT_OF_RESOURCES. The image-info block is
// allocated per handle.
EFI_STATUS FindSystemFirmwareHandle(const FmpWalkTexts& Texts, EFI_HANDLE* Selected,
                                    UINT8* ImageIndex, CHAR16** VersionName);

// ---- Steps of both flows (update.cpp) ---------------------------------------

// The messages of the steps the update and the validation both take, which
// differ between them.
struct FlowTexts {
  const CHAR8* PathNoMemory;  // no 8-bit copy of the document path
  const CHAR8* ParseFailed;   // the input document did not load
  const CHAR8* IdMissing;     // no plain component id
  const CHAR8* IdNoMemory;    // no copy of the component id
  FmpWalkTexts Walk;          // the firmware-management walk
  const CHAR8* NoHandle;      // no handle reports the system firmware
  const CHAR8* NoInterface;   // the selected handle has no interface
  const CHAR8* RecordFailed;  // the journal record failed
};

// One run of a flow: clears gRun, converts DocumentPath to 8-bit text and
// runs Body with it; then unmounts "TOL022" when the run mounted it and
// clears gRun again. Body's result; EFI_OUT_OF_RESOURCES (after
// Texts.PathNoMemory, nothing else done).
EFI_STATUS RunFlow(const CHAR16* DocumentPath, const FlowTexts& Texts,
                   EFI_STATUS (*Body)(const CHAR8* Path));

// Loads the input document at Path into gRun and takes its first Wrapper
// and component id. WRAPPER_ERROR (after Texts.ParseFailed, or
// Texts.IdMissing without a plain component id); EFI_OUT_OF_RESOURCES (after
// Texts.IdNoMemory).
EFI_STATUS LoadRunDocument(const CHAR8* Path, const FlowTexts& Texts);

// Selects the system-firmware handle and its image index into gRun (and the
// descriptor's VersionName into *VersionName when it is not NULL), walking
// with Texts.Walk. WRAPPER_ERROR (after Texts.NoHandle) when no handle has
// a system-firmware image; otherwise FindSystemFirmwareHandle's status.
EFI_STATUS SelectFirmwareHandle(const FlowTexts& Texts, CHAR16** VersionName /* optional */);

// The firmware management interface of the selected handle in *Fmp.
// WRAPPER_ERROR (after Texts.NoInterface, error code 3058 unless one is
// stored) when the handle has none.
EFI_STATUS OpenFirmwareInterface(const FlowTexts& Texts, EFI_FIRMWARE_MANAGEMENT_PROTOCOL** Fmp);

// Writes the journal record of the used Wrapper (BIOSJRNUpdate); its status,
// after Texts.RecordFailed when that is an error.
EFI_STATUS WriteJournalRecord(const FlowTexts& Texts);

// ---- Journal record (jrnrecord.cpp) ---------------------------------------

// Writes the Records document for the component's newly installed version
// ("ramfs:\input.xml", built whole in memory, values escaped) and hands it
// to the controller's journal. Display is the Wrapper's name (optional),
// FsName the "TOL022" file-system name. 0; EFI_OUT_OF_RESOURCES;
// WRAPPER_ERROR (manifest not loaded, file not written). A failed journal
// update is printed and recorded (error code 3057 unless one is stored) but
// still answers 0.
EFI_STATUS BIOSJRNUpdate(const CHAR16* Display /* optional */, const CHAR8* FsName);

// A growing 8-bit text in pool memory (the journal record is built whole
// before it is written). Text is NUL-terminated once anything was appended;
// the owner frees it with FreePool.
struct TextBuffer {
  CHAR8* Text;
  UINTN Length;    // bytes, terminator not counted
  UINTN Capacity;  // bytes allocated
};

// Appends Text (NULL appends nothing). EFI_OUT_OF_RESOURCES leaves Buffer
// as it was.
EFI_STATUS AppendText(TextBuffer* Buffer, const CHAR8* Text);

// Appends Value as an XML attribute value: '&', '<', '>' and '"' become
// entity references, every other byte is copied. NULL appends "(null)".
// EFI_OUT_OF_RESOURCES leaves Buffer as it was.
EFI_STATUS AppendEscaped(TextBuffer* Buffer, const CHAR8* Value);

// Appends the versionCompatibilities block of the controller's saved answer
// ("frmw:\<ComponentId>\depoutput\output.xml") to Document; the block is
// built apart and appended whole, so a failure adds nothing. When no answer
// was saved it asks the controller first; a failure of that check other
// than EFI_UNSUPPORTED shows the power-cycle message and halts
// (PowerCycleHalt). The saved answer is deleted once it has been loaded.
// 0 (also when nothing is added); EFI_OUT_OF_RESOURCES; WRAPPER_ERROR
// (the saved answer could not be copied or read); EFI_INVALID_PARAMETER (a
// component id that is not a plain name); the status of a failed
// PROGRESS_BAR_INTERFACE lookup; EFI_ABORTED when a host halt hook ended
// the halt.
EFI_STATUS createdepinput(TextBuffer* Document, const CHAR8* PkgPath,
                          const CHAR16* ComponentType /* optional */, const CHAR8* ComponentId);

// The halt after an internal error: stalls one second at a time for ever.
// Host builds can end it: when gPowerCycleHaltHook is set, it is called
// after each stall and a TRUE answer returns from the halt.
VOID PowerCycleHalt();
using PowerCycleHaltHook = BOOLEAN (*)();
extern constinit PowerCycleHaltHook gPowerCycleHaltHook;

// ---- Dependency check (depcheck.cpp) --------------------------------------

// 0 when the controller can run the dependency check; EFI_UNSUPPORTED when
// its system type or firmware version cannot; WRAPPER_ERROR when either
// cannot be read; InitializeIPMILib's status.
EFI_STATUS IsVCCheckSupported();

// Asks whether the package at PkgPath may be installed: through the
// controller ("JRNLOG" exchange) when it can check, else (AllowFallback)
// with PackageDepCheck. SaveAnswer keeps a passing answer in
// "frmw:\<ComponentId>\depoutput" for the journal record. 0: proceed.
// WRAPPER_ERROR: refused (after a message box and a key) or the answer could
// not be read; EFI_UNSUPPORTED: no check possible and no fallback; the
// failing step's status otherwise.
EFI_STATUS DependencyCheck(const CHAR8* PkgPath, const CHAR16* ComponentType /* optional */,
                           BOOLEAN SaveAnswer, const CHAR8* ComponentId, BOOLEAN AllowFallback);

// The tool's own check when the controller cannot run one: an upgrade
// (installed version orders before the package's by CompareVersions, or no
// installed version) is refused when the manifest lists the running
// system's id. 0: proceed; WRAPPER_ERROR: refused or an input missing;
// EFI_OUT_OF_RESOURCES; the status of a failed PROGRESS_BAR_INTERFACE lookup.
EFI_STATUS PackageDepCheck(const CHAR8* PkgPath, const CHAR8* ComponentId,
                           const CHAR16* ComponentType /* optional */);

}  // namespace sysflash
