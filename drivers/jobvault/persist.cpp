// Reading the job file at open and replacing it at flush.
//
// The flush never deletes the only copy of the jobs before the new one is
// safe on the volume. For a job file "Tools\Main.ssib" it uses two names
// beside it:
//
//   Main.ssib.tmp  the new content while it is written (never read);
//   Main.ssib.new  the new content once it is complete and flushed.
//
// With an old file present: write .tmp (one Write per record, then one
// Flush, each checked), rename it to .new, delete Main.ssib (the delete must
// succeed), rename .new to Main.ssib. Without one: write .tmp and rename it
// to Main.ssib. A stop at any point leaves either the old file or the
// complete new one where the open looks: Main.ssib, or, when it is missing,
// Main.ssib.new.
//
// Other readers of the volume look for Main.ssib only, so a flush must not
// end with the jobs under .new alone. When a rename fails (a refused
// SetInfo, no memory for its record; some file-system drivers refuse every
// rename), the file that should have been renamed is written directly from
// the queues in memory instead: .new when .tmp cannot become it, and, once
// the old file is deleted, Main.ssib itself, after which .new goes. Only
// when that direct write fails too do the jobs stay under .new for the next
// open. A direct write is not atomic: a stop in the middle of the direct
// write of Main.ssib leaves it cut short, a window that a volume which
// renames never opens.
#include "drivers/formbridge/tolvafile/tolva_file.h"
#include "drivers/jobvault/jobvault.h"
#include "support/scoped.h"
#include "support/string.h"

namespace jobvault {

namespace {

bool IsSeparator(CHAR16 C) {
  return C == u'\\' || C == u'/';
}

// A new pool text: Path followed by Suffix. Separators at the end of Path
// name no part (the open skips them), so they are left out: the suffix goes
// on the file's own name.
CHAR16* PathWithSuffix(const CHAR16* Path, const CHAR16* Suffix) {
  UINTN PathLength = StrLen(Path);
  while (PathLength > 0 && IsSeparator(Path[PathLength - 1])) --PathLength;
  const UINTN SuffixLength = StrLen(Suffix);
  CHAR16* Joined = AllocateZeroArray<CHAR16>(PathLength + SuffixLength + 1);
  if (Joined == nullptr) return nullptr;
  CopyMem(Joined, Path, PathLength * sizeof(CHAR16));
  CopyMem(Joined + PathLength, Suffix, SuffixLength * sizeof(CHAR16));
  return Joined;
}

// The last part of a path (what a rename in its folder takes).
const CHAR16* LeafOf(const CHAR16* Path) {
  const CHAR16* Leaf = Path;
  for (const CHAR16* P = Path; *P != 0; ++P) {
    if (IsSeparator(*P) && P[1] != 0) Leaf = P + 1;
  }
  return Leaf;
}

// Deletes the file and gives up the handle (the Delete closes it whatever
// its outcome). EFI_SUCCESS only when the file is gone.
EFI_STATUS Delete(FileHandle& File) {
  return tolva::unlink(File.Release());
}

// Whether Path exists on the volume. EFI_SUCCESS with *Present set; any
// failure other than a missing file on a volume that opened is returned.
EFI_STATUS Probe(const CHAR16* Label, const CHAR16* Path, BOOLEAN* Present) {
  *Present = FALSE;
  FileHandle File;
  BOOLEAN VolumeOpened = FALSE;
  EFI_STATUS Status = gState.Files.OpenFile(Label, Path, "r", File.Receive(), &VolumeOpened);
  if (Status == EFI_NOT_FOUND && VolumeOpened) return EFI_SUCCESS;
  if (EFI_ERROR(Status)) return Status;
  *Present = TRUE;
  return EFI_SUCCESS;
}

// Deletes Path when it exists. EFI_SUCCESS: it is gone (or was never
// there); EFI_ACCESS_DENIED: the delete did not remove it; otherwise the
// failure to open it.
EFI_STATUS RemoveFile(const CHAR16* Label, const CHAR16* Path) {
  BOOLEAN Present;
  EFI_STATUS Status = Probe(Label, Path, &Present);
  if (EFI_ERROR(Status) || !Present) return Status;
  FileHandle File;
  Status = gState.Files.OpenFile(Label, Path, "w", File.Receive());
  if (EFI_ERROR(Status)) return Status;
  // Anything but success (a warning included) leaves the file there.
  return Delete(File) == EFI_SUCCESS ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}

// Opens Path for writing as an empty file: opening does not shorten a file,
// so one that has content is deleted and created again.
EFI_STATUS OpenEmpty(const CHAR16* Label, const CHAR16* Path, FileHandle& File) {
  EFI_STATUS Status = gState.Files.OpenFile(Label, Path, "w", File.Receive());
  if (EFI_ERROR(Status)) return Status;
  UINT64 Size = 0;
  Status = gState.Files.GetFileSize(File.Get(), &Size);
  if (!EFI_ERROR(Status) && Size == 0) return EFI_SUCCESS;
  if (Delete(File) != EFI_SUCCESS) return EFI_ACCESS_DENIED;
  return gState.Files.OpenFile(Label, Path, "w", File.Receive());
}

// What one flush writes and where: the job file's path (without separators
// at its end) and the two names beside it; the first queue written (1, or
// the backlog alone).
struct FlushPlan {
  const CHAR16* Label;
  const CHAR16* MainPath;
  const CHAR16* TmpPath;
  const CHAR16* NewPath;
  UINT8 FirstQueue;
};

// Writes the plan's queues, from the first to the backlog, into File (one
// Write per record) and flushes it once: the file only counts once it is
// renamed into place, so flushes between records would buy nothing.
// SSIB_WRITE_ERROR: a Write or the Flush failed or wrote short.
EFI_STATUS WriteQueues(const FlushPlan& Plan, EFI_FILE_PROTOCOL* File) {
  for (UINT8 Queue = Plan.FirstQueue; Queue <= BACKLOG; ++Queue) {
    SSIB_QHDR& Q = gState.Queues[Queue];
    if (Q.Count == 0) continue;
    if (EFI_ERROR(Write_SSIB_List(File, Q.Items, Q.Count))) return SSIB_WRITE_ERROR;
  }
  return EFI_ERROR(File->Flush(File)) ? SSIB_WRITE_ERROR : EFI_SUCCESS;
}

// The direct path: Path written from the queues in memory, from empty. On
// success File is Path, open. EFI_OUT_OF_RESOURCES: Path could not be opened
// empty; SSIB_WRITE_ERROR: a write failed (what was written is deleted
// again).
EFI_STATUS WriteDirect(const FlushPlan& Plan, const CHAR16* Path, FileHandle& File) {
  if (EFI_ERROR(OpenEmpty(Plan.Label, Path, File))) {
    Trace(kLevelWarning, u"XOutput_SSIB_PriQ receives ERROR from tolva_fopen.");
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = WriteQueues(Plan, File.Get());
  if (EFI_ERROR(Status)) Delete(File);
  return Status;
}

// Gives the complete content in File (open) the name of Path: a rename, or,
// when the volume does not rename it (a refused SetInfo, no memory for the
// record; some file-system drivers never rename), File deleted and Path
// written directly. On success File is Path, open. Otherwise WriteDirect's
// status, with neither file left.
EFI_STATUS RenameOrWrite(const FlushPlan& Plan, FileHandle& File, const CHAR16* Path) {
  EFI_STATUS Status = tolva::Rename(File.Get(), LeafOf(Path));
  if (!EFI_ERROR(Status)) return EFI_SUCCESS;
  Trace(kLevelWarning, u"XOutput_SSIB_PriQ could not rename %s: %r.", Path, Status);
  Delete(File);
  return WriteDirect(Plan, Path, File);
}

// Deletes the job file (and a .new left beside it) for a flush that has no
// jobs to write, so no empty job file is left behind.
EFI_STATUS CommitEmpty(const FlushPlan& Plan) {
  BOOLEAN OldPresent;
  if (EFI_ERROR(Probe(Plan.Label, Plan.MainPath, &OldPresent))) {
    Trace(kLevelWarning, u"XOutput_SSIB_PriQ receives ERROR from tolva_fopen.");
    return EFI_OUT_OF_RESOURCES;
  }
  // With the job file present a .new beside it is stale; it must go first,
  // or the open would read it once the job file is gone.
  if (EFI_ERROR(RemoveFile(Plan.Label, Plan.NewPath))) return EFI_OUT_OF_RESOURCES;
  if (!OldPresent) return EFI_SUCCESS;
  Trace(kLevelStep,
        u"      XOutput_SSIB_PriQ deletes Main.ssib because it previously had content.");
  if (EFI_ERROR(RemoveFile(Plan.Label, Plan.MainPath))) {
    Trace(kLevelWarning,
          u"XOutput_SSIB_PriQ returns error because unlink was not able to delete Main.ssib.");
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// Puts the complete new content (Tmp, open) in the job file's place; see the
// top of this file. Every file this opens is closed or deleted on every path.
EFI_STATUS Commit(const FlushPlan& Plan, FileHandle& Tmp) {
  BOOLEAN OldPresent;
  if (EFI_ERROR(Probe(Plan.Label, Plan.MainPath, &OldPresent))) {
    Trace(kLevelWarning, u"XOutput_SSIB_PriQ receives ERROR from tolva_fopen.");
    Delete(Tmp);
    return EFI_OUT_OF_RESOURCES;
  }
  if (!OldPresent) {
    // Nothing to replace (a .new left by an earlier flush may be what the
    // open read; the new job file makes it stale at once).
    EFI_STATUS Status = RenameOrWrite(Plan, Tmp, Plan.MainPath);
    if (EFI_ERROR(Status)) return Status;
    Tmp.Reset();
    RemoveFile(Plan.Label, Plan.NewPath);  // a leftover is never read
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(RemoveFile(Plan.Label, Plan.NewPath))) {
    Delete(Tmp);
    return EFI_OUT_OF_RESOURCES;
  }
  // From here on Tmp is the complete copy under .new.
  EFI_STATUS Status = RenameOrWrite(Plan, Tmp, Plan.NewPath);
  if (EFI_ERROR(Status)) return Status;
  Trace(kLevelStep,
        u"      XOutput_SSIB_PriQ deletes Main.ssib because it previously had content.");
  if (EFI_ERROR(RemoveFile(Plan.Label, Plan.MainPath))) {
    Trace(kLevelWarning,
          u"XOutput_SSIB_PriQ returns error because unlink was not able to delete Main.ssib.");
    Delete(Tmp);  // the old file stays the job file
    return EFI_OUT_OF_RESOURCES;
  }
  Status = tolva::Rename(Tmp.Get(), LeafOf(Plan.MainPath));
  if (!EFI_ERROR(Status)) return EFI_SUCCESS;
  Trace(kLevelWarning, u"XOutput_SSIB_PriQ could not rename %s: %r.", Plan.NewPath, Status);
  // Other readers of the volume look for the job file under its own name
  // only: write it directly, then the copy under .new goes. A .new whose
  // delete fails is stale beside the job file and never read.
  FileHandle Main;
  if (!EFI_ERROR(WriteDirect(Plan, Plan.MainPath, Main))) {
    Delete(Tmp);
    return EFI_SUCCESS;
  }
  // The jobs are safe under .new, where the next open finds them.
  return EFI_ABORTED;
}

}  // namespace

VOID SSIB_LoadSettings() {
  // Four bytes: one character and its terminator; a longer value does not
  // fit and leaves instrumentation off.
  CHAR16 Value[2] = {0, 0};
  UINTN Size = sizeof Value;
  UINT32 Attributes = 0;
  EFI_STATUS Status =
      gRT->GetVariable(u"ssibInstrument", &kInstrumentVariableGuid, &Attributes, &Size, Value);
  gState.Instrument =
      !EFI_ERROR(Status) && Size >= sizeof(CHAR16) && Value[0] >= u'1' && Value[0] <= u'9';
  if (EFI_ERROR(LocateProtocol(&gState.Debug))) gState.Debug = nullptr;
}

EFI_STATUS XRead_SSIB_Files(const CHAR16* Label, const CHAR16* Path) {
  Trace(kLevelFile, u"  XRead_SSIB_Files entered");
  FileHandle File;
  BOOLEAN VolumeOpened = FALSE;
  EFI_STATUS Status = gState.Files.OpenFile(Label, Path, "r", File.Receive(), &VolumeOpened);
  if (Status == EFI_NOT_FOUND && VolumeOpened) {
    // A flush that stopped after deleting the old file left the complete
    // new content under ".new".
    PoolPtr<CHAR16> NewPath(PathWithSuffix(Path, u".new"));
    if (!NewPath) return EFI_OUT_OF_RESOURCES;
    Status = gState.Files.OpenFile(Label, NewPath.Get(), "r", File.Receive(), &VolumeOpened);
    if (Status == EFI_NOT_FOUND && VolumeOpened) {
      Trace(kLevelAdded,
            u"    XRead_SSIB_Files error tolva_fopen of %s: file does not exist--not a problem.",
            Path);
      return EFI_SUCCESS;
    }
  }
  if (EFI_ERROR(Status)) {
    Trace(kLevelWarning, u"    XRead_SSIB_Files error tolva_fopen of %s: %r.", Path, Status);
    return Status;
  }
  UINT64 Size = 0;
  Status = gState.Files.GetFileSize(File.Get(), &Size);
  if (EFI_ERROR(Status) || Size == 0) return Status;
  LineReader Reader;
  StartReader(&Reader, File.Get());
  return Parse_SSIB_File(&Reader, BACKLOG);
}

EFI_STATUS XOutput_SSIB_PriQ(BOOLEAN BacklogOnly, const CHAR16* Label, const CHAR16* Path) {
  Trace(kLevelFile, u"  XOutput_SSIB_PriQ entered.");
  Trace(kLevelStep, u"      XOutput_SSIB_PriQ is about to tolva_fopen(%s:%s).", Label, Path);
  // The job file's path without separators at its end, so that its last
  // part is the name a rename gives.
  PoolPtr<CHAR16> MainPath(PathWithSuffix(Path, u""));
  PoolPtr<CHAR16> TmpPath(PathWithSuffix(Path, u".tmp"));
  PoolPtr<CHAR16> NewPath(PathWithSuffix(Path, u".new"));
  if (!MainPath || !TmpPath || !NewPath) return EFI_OUT_OF_RESOURCES;
  const FlushPlan Plan = {Label, MainPath.Get(), TmpPath.Get(), NewPath.Get(),
                          BacklogOnly ? BACKLOG : SSIB_QUEUE_FIRST};
  BOOLEAN AnyJobs = FALSE;
  for (UINT8 Queue = Plan.FirstQueue; Queue <= BACKLOG; ++Queue) {
    AnyJobs = AnyJobs || gState.Queues[Queue].Count > 0;
  }
  // Nothing to write: the job file goes, and no file or folder is made.
  if (!AnyJobs) return CommitEmpty(Plan);
  FileHandle Tmp;
  if (EFI_ERROR(OpenEmpty(Label, Plan.TmpPath, Tmp))) {
    Trace(kLevelWarning, u"XOutput_SSIB_PriQ receives ERROR from tolva_fopen.");
    return EFI_OUT_OF_RESOURCES;
  }
  Trace(kLevelStep, u"      XOutput_SSIB_PriQ successfully opens %s.", Plan.TmpPath);
  if (EFI_ERROR(WriteQueues(Plan, Tmp.Get()))) {
    Delete(Tmp);
    return SSIB_WRITE_ERROR;
  }
  return Commit(Plan, Tmp);
}

}  // namespace jobvault
