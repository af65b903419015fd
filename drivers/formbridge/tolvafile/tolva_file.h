// tolvafile: files on the managed-storage volumes, named by the volume's
// label ("TOL001") and a path on it, reached through TOLVA_ACCESS_TABLE.
//
// consumes TOLVA_ACCESS_TABLE (the including driver finds it at its entry and
// hands it over with SetAccessTable); produces nothing.
//
// The state the routines keep between calls, the access table pointer and
// the trace hook, lives in a Volumes object that the including driver owns as
// one of its own globals. Two drivers built with this library and loaded in
// one machine (formbridge with no hook, jobvault tracing to
// NORV_DEBUG_PROTOCOL) therefore never see each other's table or traces, as
// on real firmware where each image carries its own copy. Outside text
// (labels, paths) only ever reaches a trace as an argument of a fixed format.
#pragma once

#include <stdarg.h>

#include "tolva_access.h"
#include "uefi/uefi.h"

namespace tolva {

// ---------------------------------------------------------------------------
// Set-up

// Receives each trace: its level (NORV_LOG_*), the routine's name as module,
// a fixed format and its arguments (firmware print syntax).
using TraceHook = VOID (*)(UINT32 Level, const CHAR8* Module, const CHAR16* Format, va_list Args);

// Looks TOLVA_ACCESS_TABLE up in SystemTable's configuration table.
// EFI_INVALID_PARAMETER: SystemTable or Table NULL.
// EFI_NOT_FOUND: no entries, or none with the table's GUID (or a NULL one);
//   *Table is NULL.
EFI_STATUS FindAccessTable(const EFI_SYSTEM_TABLE* SystemTable, TOLVA_ACCESS_TABLE** Table);

// ---------------------------------------------------------------------------
// Open modes

// The open modes by mode text: "r" READ, "w" READ | WRITE | CREATE, any other
// text 0 (which the file system refuses).
UINT64 OpenModeOf(const CHAR8* Mode);

// ---------------------------------------------------------------------------
// The routines that keep state: one Volumes object per including driver
// image (a constinit global of that driver), never shared between drivers.

class Volumes {
 public:
  constexpr Volumes() = default;

  // The hook the routines trace through; NULL (the start) traces nothing.
  VOID SetTraceHook(TraceHook Hook) { Trace_ = Hook; }

  // The table the routines open volumes through; NULL forgets it.
  VOID SetAccessTable(TOLVA_ACCESS_TABLE* Table) { Access_ = Table; }
  TOLVA_ACCESS_TABLE* AccessTable() const { return Access_; }

  // Opens Path on the volume labelled Label. Path's parts are separated by '\'
  // or '/'; empty parts are skipped, so an empty Path (or "\") gives the root
  // folder. In "w" mode a missing part is created: as a folder when a later
  // part follows, as a file when it is the last; an existing file is opened as
  // it is (not shortened).
  // EFI_SUCCESS: *File is the open file; the caller closes it (tolva_fclose)
  //   or deletes it (unlink).
  // EFI_INVALID_PARAMETER: Label, Path, Mode or File NULL.
  // EFI_NOT_READY: no access table was set.
  // EFI_OUT_OF_RESOURCES: no memory for the walk.
  // Otherwise the status of OpenTolvaVolume, OpenVolume or the first Open that
  //   failed (EFI_NOT_FOUND: a part does not exist in "r" mode).
  // On every failure *File is NULL, every handle opened on the way is closed,
  // and whatever this call created (folders, the file) is deleted again.
  // VolumeOpened (optional) tells whether the volume opened, so a caller can
  // tell a missing file (EFI_NOT_FOUND with *VolumeOpened TRUE) from a label
  // the table does not know.
  EFI_STATUS OpenFile(const CHAR16* Label, const CHAR16* Path, const CHAR8* Mode,
                      EFI_FILE_PROTOCOL** File, BOOLEAN* VolumeOpened = nullptr) const;

  // OpenFile's file, or NULL on any failure.
  EFI_FILE_PROTOCOL* tolva_fopen(const CHAR16* Label, const CHAR16* Path, const CHAR8* Mode) const;

  // The file's size in bytes (GetInfo with EFI_FILE_INFO, asked again with the
  // size GetInfo asks for when 1024 bytes are too few).
  // EFI_INVALID_PARAMETER: File or Size NULL. EFI_OUT_OF_RESOURCES: no memory
  // for the record. Otherwise the status of GetInfo; *Size is 0 on failure.
  EFI_STATUS GetFileSize(EFI_FILE_PROTOCOL* File, UINT64* Size) const;

  // GetFileSize's size, 0 when it cannot be read (or File is NULL). Callers
  // that must tell an empty file from an unreadable one use GetFileSize.
  UINT64 getSize(EFI_FILE_PROTOCOL* File) const;

  // Reads up to ElementSize x Count bytes into Buffer; answers the number of
  // whole elements read. 0 when ElementSize or Count is 0, the product
  // overflows, File or Buffer is NULL, or the Read fails (whatever count the
  // failed Read left).
  UINTN fread(VOID* Buffer, UINTN ElementSize, UINTN Count, EFI_FILE_PROTOCOL* File) const;

 private:
  VOID Trace(UINT32 Level, const CHAR8* Module, const CHAR16* Format, ...) const;

  TOLVA_ACCESS_TABLE* Access_ = nullptr;
  TraceHook Trace_ = nullptr;
};

// ---------------------------------------------------------------------------
// Writing, writing, closing

// Writes Bytes bytes of Buffer and flushes them to the medium.
// EFI_SUCCESS: every byte was written and the Flush succeeded.
// EFI_INVALID_PARAMETER: File NULL, or Buffer NULL with Bytes above 0.
// EFI_VOLUME_FULL: the Write reported success but wrote fewer bytes.
// Otherwise the status of the Write or of the Flush that failed.
EFI_STATUS WriteAndFlush(EFI_FILE_PROTOCOL* File, const VOID* Buffer, UINTN Bytes);

// Writes ElementSize x Count bytes and flushes; answers Count when all of it
// was written and flushed, else the whole elements the Write reported
// written, and 0 when the Write or the Flush failed (nothing is known safe).
UINTN tolva_fwrite(const VOID* Buffer, UINTN ElementSize, UINTN Count, EFI_FILE_PROTOCOL* File);

// Deletes the file; the handle is closed whatever the outcome.
// EFI_SUCCESS: the file is gone. EFI_INVALID_PARAMETER: File NULL.
// EFI_WARN_DELETE_FAILURE (a warning, not an error by EFI_ERROR): the file
// is still there; callers that need it gone test for EFI_SUCCESS.
EFI_STATUS unlink(EFI_FILE_PROTOCOL* File);

// Gives the open file the name NewName in its own folder (SetInfo of
// EFI_FILE_INFO with everything else as GetInfo reported it). File must be
// open for writing.
// EFI_INVALID_PARAMETER: File or NewName NULL, or NewName empty.
// EFI_OUT_OF_RESOURCES: no memory for the record.
// Otherwise the status of GetInfo or SetInfo (EFI_ACCESS_DENIED: the name is
// taken).
EFI_STATUS Rename(EFI_FILE_PROTOCOL* File, const CHAR16* NewName);

// Closes the file (NULL is ignored).
VOID tolva_fclose(EFI_FILE_PROTOCOL* File);

}  // namespace tolva
