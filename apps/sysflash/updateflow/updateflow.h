// updateflow, as the update tools include it: the steps both update
// tools (sysflash, arrayflash) take in their flows: the option parser, plain
// names, the component id, the "TOL022" mount and unmount, the package
// folders on that volume (image file search; the rollback, rollback.cpp),
// the manifest open with "map -u" retries, GetImageInfo into a grown block
// and the read of a whole image file. Each tool passes its own messages; the behaviour is the
// same. The steps' failure test, Failed(), stands next to WRAPPER_ERROR
// (lib/ctlaccess/status.h).
//
// consumes EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, EFI_FIRMWARE_MANAGEMENT_PROTOCOL,
// the shell (map, cp, del) and the controller access library's partitions.
#pragma once

#include "apps/sysflash/loaders/loaders.h"
#include "lib/ctlaccess/status.h"
#include "support/pool.h"
#include "support/scoped.h"
#include "support/toolkit/stdio.h"
#include "support/toolkit/stdlib.h"
#include "uefi/protocol/firmware_management.h"
#include "uefi/protocol/simple_file_system.h"
#include "uefi/uefi.h"

namespace updateflow {

// Label of the managed-storage partition holding the staged packages.
inline constexpr const CHAR8* kPackageLabel = "TOL022";
// Room of the first GetImageInfo call.
inline constexpr UINTN kImageInfoRoom = 880;
// The RAM-disk folder the tools copy files to.
inline constexpr const CHAR8* kRamDisk = "ramfs:\\";

// ---- Command line ---------------------------------------------------------

// The flags of an update tool's command line. A run starts with all of
// them clear; only the option parser sets them.
struct OptionFlags {
  BOOLEAN Update;        // "/u" or "/r"
  BOOLEAN Force;         // "/r": set images that CheckImage rejects
  BOOLEAN PostUpdate;    // "/q"
  BOOLEAN SkipDepCheck;  // "/s" (sysflash): no dependency check
};

// One option of a tool's table: its letter (lower case), the flag that
// tells it was given already, and the flags it sets (Also may be NULL).
struct OptionRule {
  CHAR8 Letter;
  BOOLEAN OptionFlags::*Given;
  BOOLEAN OptionFlags::*Sets;
  BOOLEAN OptionFlags::*Also;
};

// Sets Flags from Argv[1..Argc-1] by the tool's Rules: an argument counts
// when it begins with "/" and its second character is a rule's letter
// (either case); only the first two characters matter. Each recognised
// option overwrites the result: EFI_SUCCESS when it newly sets its flags,
// EFI_INVALID_PARAMETER when its Given flag was set already. Every other
// argument is ignored.
EFI_STATUS ParseOptions(int Argc, CHAR16** Argv, const OptionRule* Rules, UINTN RuleCount,
                        OptionFlags& Flags);
template <UINTN N>
EFI_STATUS ParseOptions(int Argc, CHAR16** Argv, const OptionRule (&Rules)[N], OptionFlags& Flags) {
  return ParseOptions(Argc, Argv, Rules, N, Flags);
}

// ---- Names ---------------------------------------------------------------

// TRUE for a character of a plain name: a letter, a digit, '-', '_' or '.'.
template <typename Char>
constexpr BOOLEAN IsPlainChar(Char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-' ||
         C == '_' || C == '.';
}

// TRUE when Name (8-bit or UTF-16) can stand as a folder or file name in a
// shell command line: plain characters only, not empty, "." or "..".
template <typename Char>
constexpr BOOLEAN IsPlainName(const Char* Name) {
  if (Name == nullptr || Name[0] == 0) return FALSE;
  if (Name[0] == '.' && (Name[1] == 0 || (Name[1] == '.' && Name[2] == 0))) return FALSE;
  for (const Char* P = Name; *P != 0; ++P) {
    if (!IsPlainChar(*P)) return FALSE;
  }
  return TRUE;
}

// The first Wrapper of Config (*Used, NULL when there is none) and a pool
// copy (8-bit) of the component id of its first Device in *ComponentId.
// WRAPPER_ERROR after printing Missing when there is no plain component id;
// EFI_OUT_OF_RESOURCES after printing NoMemory.
EFI_STATUS TakeComponentId(IUConfig* Config, Wrapper** Used, CHAR8** ComponentId,
                           const CHAR8* Missing, const CHAR8* NoMemory);

// ---- Scoped owners --------------------------------------------------------

namespace detail {
inline VOID CloseStream(toolkit::FILE* Stream) {
  toolkit::fclose(Stream);
}
}  // namespace detail

// A toolkit stream, closed when it leaves scope.
using StreamHandle = Owned<toolkit::FILE, &detail::CloseStream>;

// A map name the partition library hands out (toolkit malloc), freed when
// it leaves scope.
using MapNameHandle = Owned<CHAR8, &toolkit::free>;

// ---- The package partition -------------------------------------------------

// Finds or mounts "TOL022": a pool copy of its file-system name in *FsName,
// *MountedHere set when this call mounted it. A failed mount prints
// MountFailed (when not NULL) and answers WRAPPER_ERROR or, without
// MountFailureIsWrapperError, the mount's status; another error of the
// look-up prints OtherError, leaves ERR_TOLVA_MOUNT (unless a code is
// stored) and answers it; a mount without a file-system name prints
// "Error in getting the file system name ...\n" and answers WRAPPER_ERROR;
// EFI_OUT_OF_RESOURCES.
EFI_STATUS MountPackagePartition(const CHAR8* MountFailed, const CHAR8* OtherError,
                                 BOOLEAN MountFailureIsWrapperError, CHAR8** FsName,
                                 BOOLEAN* MountedHere);

// Unmounts the partition Label; a failure other than "not found" or "not
// mapped" is printed and leaves ERR_TOLVA_UNMOUNT when no code is stored.
VOID UnmountPartitionWithErrorCode(const CHAR8* Label);

// ---- Package folders -------------------------------------------------------

// The messages of the volume search, which differ between the tools.
struct VolumeTexts {
  const CHAR8* InfoNoMemory;    // no block for the file-system information
  BOOLEAN InfoErrorWithStatus;  // "Error in GetInfo() Status = %0x" (else InfoError)
  const CHAR8* InfoError;       // a failed GetInfo, without its status
  const CHAR8* LabelNoMemory;   // no copy of the volume label
  const CHAR8* FolderNoMemory;  // no path of the folder
};

// Opens the root of the volume labelled "TOL022" into Root. EFI_NOT_FOUND
// when no volume carries the label; EFI_OUT_OF_RESOURCES; a failed re-read
// of the file-system information.
EFI_STATUS OpenPackageVolume(FileHandle& Root, const VolumeTexts& Texts);

// Opens "\<ComponentId>\<Folder>" of Root into Dir, read-only unless Mode
// says otherwise. EFI_OUT_OF_RESOURCES (after Texts.FolderNoMemory); Open's
// error.
EFI_STATUS OpenPackageFolder(FileHandle& Root, FileHandle& Dir, const CHAR8* ComponentId,
                             const CHAR8* Folder, const VolumeTexts& Texts,
                             UINT64 Mode = EFI_FILE_MODE_READ);

// Reads the next directory entry of Dir into Entry (a pool block of Room
// bytes, grown when the entry does not fit); the name always ends inside the
// block. End is set (with EFI_SUCCESS) only when Read succeeds with no
// bytes, the end of the directory; every Read error is answered as it came,
// EFI_NOT_FOUND too, so a walk never takes a failing volume for the end.
// EFI_DEVICE_ERROR when Read gives bytes but less than a record;
// EFI_OUT_OF_RESOURCES; Read's error.
EFI_STATUS ReadEntry(EFI_FILE_PROTOCOL* Dir, PoolPtr<EFI_FILE_INFO>& Entry, UINTN& Room,
                     BOOLEAN& End);

// Room of the first directory-entry read.
inline constexpr UINTN kFileInfoRoom = 148;

// The extension of Name: from its last '.', or NULL without one.
const CHAR16* ExtensionOf(const CHAR16* Name);

// Visits one file of a package folder; TRUE ends the walk with *Status.
using PackageFileVisitor = BOOLEAN (*)(const CHAR16* Name, VOID* Context, EFI_STATUS* Status);

// Calls Visit with the name of each archive-only file (attribute exactly
// EFI_FILE_ARCHIVE) of "\<ComponentId>\current" on the "TOL022" volume, in
// directory order, until Visit answers TRUE; its *Status is then the result.
// Names come as the volume holds them (blanks, parentheses and all): a
// visitor that puts a name on a shell command line must refuse names that
// are not plain (IsPlainName) itself. EFI_NOT_FOUND at the end of the
// folder, without the volume or without a component id; the folder's Open
// error after "Handle for directory not found ()\n"; EFI_OUT_OF_RESOURCES;
// a failed Read's status.
EFI_STATUS WalkPackageFiles(const CHAR8* ComponentId, const VolumeTexts& Texts,
                            PackageFileVisitor Visit, VOID* Context);

// ---- The rollback (rollback.cpp) -----------------------------------------

// Bytes each side of the package compare (SamePackage) reads at a time.
inline constexpr UINTN kCompareChunk = 0x10000;

// Checks that "current" of ComponentId on the volume Root holds exactly
// what "previous" holds: the same names, folders (up to eight levels deep)
// and files, every file with the same bytes, both ways (so neither an entry
// left out of a copy nor one left over from the rejected package passes).
// Files are read in chunks of kCompareChunk bytes into two pool blocks.
// EFI_SUCCESS; EFI_VOLUME_CORRUPTED on a difference; EFI_OUT_OF_RESOURCES;
// the status of a call that could not look (Open, Read, GetInfo), which
// the caller takes for a difference too.
EFI_STATUS SamePackage(FileHandle& Root, const CHAR8* ComponentId, const VolumeTexts& Texts);

// Puts the package of "previous" back in "current" of ComponentId on FsName
// and removes "previous", in six steps; the first that fails ends the
// rollback with its message (NoMemory instead for EFI_OUT_OF_RESOURCES)
// and its status:
// 1. the look into "previous": a folder (as its own file information says)
//    showing an entry other than "." and "..". Missing, empty, a file of
//    that name or a folder whose information cannot be read: nothing is
//    deleted; "Unable to move the contents of Previous folder to Current
//    folder \n", EFI_NOT_FOUND or the failing GetInfo's or Read's status.
// 2. empty "current": "del -q <fs>:\<id>\current\*" ("Unable to delete the
//    contents of Current folder \n", the command's result);
// 3. copy: "cp -q -r <fs>:\<id>\previous\* <fs>:\<id>\current" ("Unable to
//    move the contents of Previous folder to Current folder \n", its result);
// 4. check: SamePackage finds "previous" whole in "current" (else the same
//    message, EFI_VOLUME_CORRUPTED or the failing call's status, "previous"
//    kept);
// 5. move aside: "previous" renamed, in one step, to "removing-<n>" (the
//    first n from 1 naming nothing yet);
// 6. delete: "del -q <fs>:\<id>\removing-<n>".
// A failing move aside or delete prints "Unable to delete the contents of Previous
// folder \n". So no folder named "previous" is ever left partial: a delete
// that stops part-way leaves its remnant under the other name. The looks
// into "previous" print the calling tool's volume-search Texts.
// EFI_SUCCESS.
EFI_STATUS RollbackPackage(const CHAR8* FsName, const CHAR8* ComponentId, const CHAR8* NoMemory,
                           const VolumeTexts& Texts);

// ---- The manifest ----------------------------------------------------------

// Opens the manifest at Path for reading up to three times, running "map -u"
// after each failed open (a volume attached just now may not be mapped
// yet). TRUE when an open succeeded.
BOOLEAN OpenManifestWithRetries(const CHAR8* Path);

// ---- Firmware management ---------------------------------------------------

// What GetImageInfo reports besides the descriptors.
struct ImageInfoHeader {
  UINT32 DescriptorVersion;
  UINT8 DescriptorCount;
  UINTN DescriptorSize;
  UINT32 PackageVersion;
};

// The messages of ReadImageInfo.
struct ImageInfoTexts {
  const CHAR8* NoMemory;      // the first block
  const CHAR8* GrowNoMemory;  // the block of the reported size
  const CHAR8* Failed;        // GetImageInfo's error (NULL: none printed)
};

// GetImageInfo into a zeroed block of kImageInfoRoom bytes, again into a
// zeroed one of the reported size when that is too small. *Size is what the
// device filled, never more than the block. The package version name goes to
// *PackageName (the caller frees it) when PackageName is not NULL, else it
// is freed here. EFI_OUT_OF_RESOURCES; GetImageInfo's error.
EFI_STATUS ReadImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* Fmp, const ImageInfoTexts& Texts,
                         PoolPtr<UINT8>& Info, UINTN& Size, ImageInfoHeader& Header,
                         CHAR16** PackageName /* optional */);

// A progress routine for SetImage that does nothing.
EFI_STATUS EFIAPI IgnoreProgress(UINTN Completion);

// ---- Whole files -----------------------------------------------------------

// The messages of ReadWholeFile.
struct FileReadTexts {
  const CHAR8* OpenFailed;
  const CHAR8* SeekFailed;
  const CHAR8* LengthFailed;
  const CHAR8* NoMemory;
  const CHAR8* ReadFailed;
  EFI_STATUS ReadFailure;  // the status of a short or failed read
};

// Reads the file at Path (a shell path) as a byte stream into a zeroed pool
// block of its size + 1 bytes. WRAPPER_ERROR (open, seek, a size that does
// not fit a signed 32-bit value); EFI_OUT_OF_RESOURCES; Texts.ReadFailure
// when fewer bytes than the size, or none, could be read (so an empty file
// fails).
EFI_STATUS ReadWholeFile(const CHAR8* Path, const FileReadTexts& Texts, PoolPtr<UINT8>& Bytes,
                         UINTN& Size);

}  // namespace updateflow
