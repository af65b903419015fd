// The rollback both update tools share (see updateflow.h): the package of
// "previous" put back in "current", checked, and "previous" removed, in
// named steps.
#include "apps/sysflash/updateflow/updateflow.h"
#include "lib/ctlaccess/status.h"
#include "support/efi_lib.h"
#include "support/file_info.h"
#include "support/memory.h"
#include "support/scoped.h"
#include "support/string.h"
#include "support/toolkit/stdlib.h"

namespace updateflow {

namespace {

// ---- The check of the copy (SamePackage) ---------------------------------

// How deep the folders of a package are compared; a deeper package is not
// taken for a whole copy (so "previous" is kept).
constexpr UINTN kPackageDepth = 8;

BOOLEAN IsDotEntry(const CHAR16* Name) {
  return StrCmp(Name, u".") == 0 || StrCmp(Name, u"..") == 0;
}

// Two blocks of kCompareChunk bytes the content compare reads into, one
// per side; NULL blocks compare names, kinds and sizes only.
struct CompareBlocks {
  UINT8* From;
  UINT8* To;
};

// Reads File from its position into Block until Room bytes came or the file
// ended (a Read may answer fewer bytes than asked before the end);
// *Got is the count. EFI_DEVICE_ERROR when a Read claims more than it was
// asked for; Read's error.
EFI_STATUS ReadChunk(EFI_FILE_PROTOCOL* File, UINT8* Block, UINTN Room, UINTN* Got) {
  *Got = 0;
  while (*Got < Room) {
    UINTN Size = Room - *Got;
    EFI_STATUS Status = File->Read(File, &Size, Block + *Got);
    if (EFI_ERROR(Status)) return Status;
    if (Size == 0) break;
    if (Size > Room - *Got) return EFI_DEVICE_ERROR;
    *Got += Size;
  }
  return EFI_SUCCESS;
}

// Compares the bytes of two files opened at their start, chunk by chunk;
// both must hold exactly Size bytes. The reads are bounded by Size: a file
// that yields more than its record says differs. EFI_SUCCESS;
// EFI_VOLUME_CORRUPTED on a difference; a failing Read's status.
EFI_STATUS SameBytes(EFI_FILE_PROTOCOL* From, EFI_FILE_PROTOCOL* To, UINT64 Size,
                     const CompareBlocks& Blocks) {
  UINT64 Left = Size;
  for (;;) {
    UINTN FromGot = 0;
    EFI_STATUS Status = ReadChunk(From, Blocks.From, kCompareChunk, &FromGot);
    if (EFI_ERROR(Status)) return Status;
    UINTN ToGot = 0;
    Status = ReadChunk(To, Blocks.To, kCompareChunk, &ToGot);
    if (EFI_ERROR(Status)) return Status;
    if (FromGot != ToGot || FromGot > Left) return EFI_VOLUME_CORRUPTED;
    if (CompareMem(Blocks.From, Blocks.To, FromGot) != 0) return EFI_VOLUME_CORRUPTED;
    Left -= FromGot;
    // A chunk that is not full is the end of both files.
    if (FromGot < kCompareChunk) return Left == 0 ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
  }
}

// Checks that every entry of the folder From (but "." and "..") is in the
// folder To under the same name, a folder where it is a folder (its
// entries checked the same way) and a file of the same size where it is a
// file, with the same bytes when Blocks has blocks. EFI_SUCCESS;
// EFI_VOLUME_CORRUPTED on a difference (or folders deeper than
// kPackageDepth); EFI_OUT_OF_RESOURCES; a failing call's status.
EFI_STATUS EntriesAlsoIn(EFI_FILE_PROTOCOL* From, EFI_FILE_PROTOCOL* To, UINTN Depth,
                         const CompareBlocks& Blocks) {
  if (Depth > kPackageDepth) return EFI_VOLUME_CORRUPTED;
  UINTN Room = kFileInfoRoom;
  PoolPtr<EFI_FILE_INFO> Entry(static_cast<EFI_FILE_INFO*>(AllocateZeroPool(Room)));
  if (!Entry) return EFI_OUT_OF_RESOURCES;
  for (;;) {
    BOOLEAN End = FALSE;
    EFI_STATUS Status = ReadEntry(From, Entry, Room, End);
    if (EFI_ERROR(Status)) return Status;
    if (End) return EFI_SUCCESS;
    if (IsDotEntry(Entry->FileName)) continue;
    FileHandle Twin;
    Status = To->Open(To, Twin.Receive(), Entry->FileName, EFI_FILE_MODE_READ, 0);
    if (Status == EFI_NOT_FOUND) return EFI_VOLUME_CORRUPTED;
    if (EFI_ERROR(Status)) return Status;
    if (Twin.Get() == nullptr) return EFI_DEVICE_ERROR;
    PoolPtr<EFI_FILE_INFO> TwinInfo;
    Status = ReadFileInfo(Twin.Get(), TwinInfo);
    if (EFI_ERROR(Status)) return Status;
    BOOLEAN Folder = (Entry->Attribute & EFI_FILE_DIRECTORY) != 0;
    if (Folder != ((TwinInfo->Attribute & EFI_FILE_DIRECTORY) != 0)) return EFI_VOLUME_CORRUPTED;
    if (!Folder && Entry->FileSize != TwinInfo->FileSize) return EFI_VOLUME_CORRUPTED;
    if (!Folder && Blocks.From == nullptr) continue;
    FileHandle Inner;
    Status = From->Open(From, Inner.Receive(), Entry->FileName, EFI_FILE_MODE_READ, 0);
    if (EFI_ERROR(Status)) return Status;
    if (Inner.Get() == nullptr) return EFI_DEVICE_ERROR;
    Status = Folder ? EntriesAlsoIn(Inner.Get(), Twin.Get(), Depth + 1, Blocks)
                    : SameBytes(Inner.Get(), Twin.Get(), Entry->FileSize, Blocks);
    if (EFI_ERROR(Status)) return Status;
  }
}

// ---- The steps ----------------------------------------------------------

// The look into "previous": opens the "TOL022" volume into Root
// (kept open for the check of the copy) and answers EFI_SUCCESS when
// "previous" of ComponentId there is a folder (as its own information
// says) showing an entry other than "." and "..". EFI_NOT_FOUND when the
// volume or the folder cannot be opened, or "previous" is empty or no
// folder: a file named "previous" opens too, and a Read of it gives its
// bytes, which must never pass for directory records. EFI_OUT_OF_RESOURCES;
// the status of a GetInfo or Read that failed.
EFI_STATUS LookIntoPrevious(FileHandle& Root, const CHAR8* ComponentId, const VolumeTexts& Texts) {
  if (Failed(OpenPackageVolume(Root, Texts))) return EFI_NOT_FOUND;
  FileHandle Dir;
  if (Failed(OpenPackageFolder(Root, Dir, ComponentId, "previous", Texts)) ||
      Dir.Get() == nullptr) {
    return EFI_NOT_FOUND;
  }
  PoolPtr<EFI_FILE_INFO> Info;
  EFI_STATUS Status = ReadFileInfo(Dir.Get(), Info);
  if (EFI_ERROR(Status)) return Status;
  if ((Info->Attribute & EFI_FILE_DIRECTORY) == 0) return EFI_NOT_FOUND;
  UINTN Room = kFileInfoRoom;
  PoolPtr<EFI_FILE_INFO> Entry(static_cast<EFI_FILE_INFO*>(AllocateZeroPool(Room)));
  if (!Entry) return EFI_OUT_OF_RESOURCES;
  for (;;) {
    BOOLEAN End = FALSE;
    Status = ReadEntry(Dir.Get(), Entry, Room, End);
    if (EFI_ERROR(Status)) return Status;
    if (End) return EFI_NOT_FOUND;
    if (!IsDotEntry(Entry->FileName)) return EFI_SUCCESS;
  }
}

// Runs the shell command line made from Format and the names A to D.
// EFI_OUT_OF_RESOURCES when the line cannot be made; else the command's
// result, a 32-bit value widened without sign (0 on success), so never
// taken for EFI_OUT_OF_RESOURCES.
EFI_STATUS RunCommand(const CHAR8* Format, const CHAR8* A, const CHAR8* B, const CHAR8* C = nullptr,
                      const CHAR8* D = nullptr) {
  PoolPtr<CHAR8> Line(AllocSPrintf(Format, A, B, C, D));
  if (!Line) return EFI_OUT_OF_RESOURCES;
  return EFI_STATUS(UINT32(toolkit::system(Line.Get())));
}

// "*", not "*.*", in the two commands below: the UEFI Shell 2.2 matches
// "*.*" only against names that hold a dot, so a README or a "docs" folder
// would stay in "current" and none would come back from "previous". "*"
// matches every name, with a dot or without, folders included; in an
// empty folder it names nothing and succeeds.

// Empty "current": "del -q <fs>:\<id>\current\*". RunCommand's answer.
EFI_STATUS EmptyCurrent(const CHAR8* FsName, const CHAR8* ComponentId) {
  return RunCommand("del -q %s:\\%s\\current\\*", FsName, ComponentId);
}

// The copy: "cp -q -r <fs>:\<id>\previous\* <fs>:\<id>\current".
// RunCommand's answer.
EFI_STATUS CopyPrevious(const CHAR8* FsName, const CHAR8* ComponentId) {
  return RunCommand("cp -q -r %s:\\%s\\previous\\* %s:\\%s\\current", FsName, ComponentId, FsName,
                    ComponentId);
}

// The check is SamePackage (above).

// How many names a "previous" being removed may take (MovePreviousAside).
constexpr UINTN kMovedNames = 100;

// Move aside: renames "previous" of ComponentId on the volume Root,
// within its folder, to the first "removing-<n>" (n from 1) that names
// nothing yet, so that what an earlier delete left under such a name stays
// out of the way; the name in Moved. A rename is one directory-entry
// change: "previous" is either whole or gone. EFI_ACCESS_DENIED when every
// name is taken; EFI_OUT_OF_RESOURCES; the failing call's status (Open,
// GetInfo, SetInfo), "previous" then kept.
EFI_STATUS MovePreviousAside(FileHandle& Root, const CHAR8* ComponentId, const VolumeTexts& Texts,
                             PoolPtr<CHAR8>& Moved) {
  FileHandle Previous;
  EFI_STATUS Status = OpenPackageFolder(Root, Previous, ComponentId, "previous", Texts,
                                        EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
  if (EFI_ERROR(Status)) return Status;
  if (Previous.Get() == nullptr) return EFI_DEVICE_ERROR;
  PoolPtr<EFI_FILE_INFO> Info;
  Status = ReadFileInfo(Previous.Get(), Info);
  if (EFI_ERROR(Status)) return Status;
  for (UINTN Number = 1; Number <= kMovedNames; ++Number) {
    Moved.Reset(AllocSPrintf("removing-%u", unsigned(Number)));
    if (!Moved) return EFI_OUT_OF_RESOURCES;
    FileHandle Taken;
    Status = OpenPackageFolder(Root, Taken, ComponentId, Moved.Get(), Texts);
    if (!EFI_ERROR(Status)) continue;
    if (Status != EFI_NOT_FOUND) return Status;
    PoolPtr<CHAR16> Name(AllocSWPrintf(u"%s", Moved.Get()));
    if (!Name) return EFI_OUT_OF_RESOURCES;
    const UINTN Size = SIZE_OF_EFI_FILE_INFO + StrSize(Name.Get());
    PoolPtr<EFI_FILE_INFO> Renamed(static_cast<EFI_FILE_INFO*>(AllocateZeroPool(Size)));
    if (!Renamed) return EFI_OUT_OF_RESOURCES;
    CopyMem(Renamed.Get(), Info.Get(), SIZE_OF_EFI_FILE_INFO);
    CopyMem(Renamed->FileName, Name.Get(), StrSize(Name.Get()));
    Renamed->Size = Size;
    Status = Previous.Get()->SetInfo(Previous.Get(), &gEfiFileInfoGuid, Size, Renamed.Get());
    return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
  }
  Moved.Reset();
  return EFI_ACCESS_DENIED;
}

// Delete: "del -q <fs>:\<id>\<Moved>", the folder "previous" was
// renamed to. RunCommand's answer.
EFI_STATUS DeleteMoved(const CHAR8* FsName, const CHAR8* ComponentId, const CHAR8* Moved) {
  return RunCommand("del -q %s:\\%s\\%s", FsName, ComponentId, Moved);
}

// Prints why a step of the rollback failed, NoMemory for
// EFI_OUT_OF_RESOURCES and Failure otherwise, and answers Status.
EFI_STATUS StepFailed(EFI_STATUS Status, const CHAR8* Failure, const CHAR8* NoMemory) {
  toolkit::printf("%s", Status == EFI_OUT_OF_RESOURCES ? NoMemory : Failure);
  return Status;
}

}  // namespace

EFI_STATUS SamePackage(FileHandle& Root, const CHAR8* ComponentId, const VolumeTexts& Texts) {
  FileHandle Previous;
  EFI_STATUS Status = OpenPackageFolder(Root, Previous, ComponentId, "previous", Texts);
  if (EFI_ERROR(Status)) return Status;
  FileHandle Current;
  Status = OpenPackageFolder(Root, Current, ComponentId, "current", Texts);
  if (Status == EFI_NOT_FOUND) return EFI_VOLUME_CORRUPTED;
  if (EFI_ERROR(Status)) return Status;
  if (Previous.Get() == nullptr || Current.Get() == nullptr) return EFI_DEVICE_ERROR;
  PoolPtr<UINT8> FromBlock(static_cast<UINT8*>(AllocatePool(kCompareChunk)));
  PoolPtr<UINT8> ToBlock(static_cast<UINT8*>(AllocatePool(kCompareChunk)));
  if (!FromBlock || !ToBlock) return EFI_OUT_OF_RESOURCES;
  // "previous" is walked first, every file's bytes compared with its twin;
  // then "current", for what "previous" lacks (names, kinds and sizes
  // suffice there: every file both hold was compared already).
  Status = EntriesAlsoIn(Previous.Get(), Current.Get(), 0, {FromBlock.Get(), ToBlock.Get()});
  if (EFI_ERROR(Status)) return Status;
  return EntriesAlsoIn(Current.Get(), Previous.Get(), 0, {nullptr, nullptr});
}

EFI_STATUS RollbackPackage(const CHAR8* FsName, const CHAR8* ComponentId, const CHAR8* NoMemory,
                           const VolumeTexts& Texts) {
  static constexpr const CHAR8* kCopyFailed =
      "Unable to move the contents of Previous folder to Current folder \n";
  static constexpr const CHAR8* kEmptyFailed = "Unable to delete the contents of Current folder \n";
  static constexpr const CHAR8* kDeleteFailed =
      "Unable to delete the contents of Previous folder \n";
  // Without both names no command can name the folders: nothing to put back.
  if (FsName == nullptr || ComponentId == nullptr) {
    return StepFailed(EFI_NOT_FOUND, kCopyFailed, NoMemory);
  }
  // Nothing in "current" is deleted unless "previous" holds a package to
  // put in its place.
  FileHandle Root;
  EFI_STATUS Status = LookIntoPrevious(Root, ComponentId, Texts);
  if (Failed(Status)) return StepFailed(Status, kCopyFailed, NoMemory);
  Status = EmptyCurrent(FsName, ComponentId);
  if (Failed(Status)) return StepFailed(Status, kEmptyFailed, NoMemory);
  Status = CopyPrevious(FsName, ComponentId);
  if (Failed(Status)) return StepFailed(Status, kCopyFailed, NoMemory);
  // The copy is checked here, byte for byte, whatever the shell answered: a
  // copy that left a file out or an entry of the rejected package in (a
  // shell that skips what it cannot read, or matches fewer names than
  // asked, and still reports success) must not cost the only whole package.
  Status = SamePackage(Root, ComponentId, Texts);
  if (Failed(Status)) return StepFailed(Status, kCopyFailed, NoMemory);
  // "previous" leaves in one step, a rename, and only then is deleted: a
  // delete that stops part-way (a read-only file, a failing volume) leaves
  // its remnant under a name no rollback takes for a package. The volume is
  // closed before the shell deletes.
  PoolPtr<CHAR8> Moved;
  Status = MovePreviousAside(Root, ComponentId, Texts, Moved);
  Root.Reset();
  if (Failed(Status)) return StepFailed(Status, kDeleteFailed, NoMemory);
  Status = DeleteMoved(FsName, ComponentId, Moved.Get());
  if (Failed(Status)) return StepFailed(Status, kDeleteFailed, NoMemory);
  return EFI_SUCCESS;
}

}  // namespace updateflow
