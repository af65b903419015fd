// jobvault: the job queue, a UEFI boot-service driver.
//
// consumes TOLVA_ACCESS_TABLE (found at the entry; the driver does not load
// without it), NORV_DEBUG_PROTOCOL (looked up at every open; optional);
// produces ZYN_SSIB_PROTOCOL (one instance, on the first controller the
// driver is started for).
//
// The driver-wide state: the open flag, the five queues, the record counter,
// the instrumentation flag and the debug protocol, all plain variables (one
// processor, boot-services context, no locks).
#pragma once

#include <stdarg.h>

#include "drivers/formbridge/tolvafile/tolva_file.h"
#include "norv_debug.h"
#include "support/pool.h"
#include "tolva_access.h"
#include "uefi/uefi.h"
#include "zyn_ssib.h"

namespace jobvault {

// ---------------------------------------------------------------------------
// Internal status codes of the store and the file layer. SSIB_ClampStatus
// turns them into what the members return.
constexpr EFI_STATUS SSIB_EOF = 0x00300009;
constexpr EFI_STATUS SSIB_BLOCK_KEPT_AT_EOF = 0x00300003;
constexpr EFI_STATUS SSIB_INVALID_BLOCK = 0x00300004;
constexpr EFI_STATUS SSIB_WRITE_ERROR = 0x8000000000300002ULL;

// Trace levels of the driver.
constexpr UINT32 kLevelEntry = 0x800800;
constexpr UINT32 kLevelWarning = 0x08000000;
constexpr UINT32 kLevelFile = 0x800400;
constexpr UINT32 kLevelAdded = 0x800100;
constexpr UINT32 kLevelStep = 0x800040;
constexpr UINT32 kLevelLine = 0x800010;
constexpr UINT32 kLevelDetail = 0x800004;

// The defaults of OpenSSIB and FlushSSIB.
inline constexpr CHAR16 kDefaultLabel[] = u"TOL001";
inline constexpr CHAR16 kDefaultPath[] = u"Tools\\Main.ssib";

// The file's line limits: a line the writer makes from an added job holds at
// most 159 characters with its CR LF, so an added command line may have 140
// characters and a job id 146. The reader's room is 254 bytes a line (CR and
// bytes above 0x7F not counted); a longer line is never read.
constexpr UINTN kMaxCommandLine = 140;
constexpr UINTN kMaxJobId = 146;
constexpr UINTN kReadLineSize = 255;

// The vendor GUID of the ssibInstrument variable.
inline constexpr EFI_GUID kInstrumentVariableGuid = {
    0x47C7B224, 0xC42A, 0x11D2, {0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// ---------------------------------------------------------------------------
// Driver state

// One queue: pointers to records in insertion order at 0 .. Count-1.
struct SSIB_QHDR {
  SSIB_RECORD** Items;  // NULL until the first insertion
  UINTN Capacity;
  UINTN Count;
};

constexpr UINTN kQueueGrowth = 64;

struct DriverState {
  EFI_HANDLE ImageHandle;
  ZYN_SSIB_PROTOCOL* Table;  // the published table, once Start installed it
  EFI_HANDLE TableHandle;
  BOOLEAN FileOpened;
  UINT16 RecordCounter;
  BOOLEAN Instrument;
  NORV_DEBUG_PROTOCOL* Debug;
  SSIB_QHDR Queues[SSIB_QUEUE_COUNT];
  // The managed-storage file routines' table and trace hook: this image's own.
  tolva::Volumes Files;
};
extern constinit DriverState gState;
extern constinit EFI_DRIVER_BINDING_PROTOCOL gBinding;
extern constinit EFI_COMPONENT_NAME2_PROTOCOL gComponentName2;

// ---------------------------------------------------------------------------
// Tracing (trace.cpp): through gState.Debug with the module "jobvault" when
// the debug protocol was found at the last open; nothing otherwise. Format is
// always one of the driver's own texts; outside text only comes as an
// argument.
VOID Trace(UINT32 Level, const CHAR16* Format, ...);
// The tolvafile routines' hook: the same service, with the routine's name as
// module.
VOID TraceFileRoutine(UINT32 Level, const CHAR8* Module, const CHAR16* Format, va_list Args);

// ---------------------------------------------------------------------------
// The store (store.cpp)

// Appends Record to queue Queue (1 to 5); the store owns it on success.
// EFI_INVALID_PARAMETER: NULL Record or Queue outside 1 to 5.
// EFI_OUT_OF_RESOURCES: the queue could not grow (it is unchanged).
EFI_STATUS Insert_PriQ(SSIB_RECORD* Record, UINT8 Queue);
// Removes and frees the record at Position and closes the gap.
// EFI_INVALID_PARAMETER: NULL Queue, Position above Count, or Position equal
// to Count in a queue that holds records. EFI_SUCCESS (nothing changed) for
// an empty queue.
EFI_STATUS Remove_SSIB_Index(SSIB_QHDR* Queue, UINTN Position);
// Frees every record of the queue and its array. EFI_INVALID_PARAMETER: NULL.
EFI_STATUS Purge_SSIB_QHdr(SSIB_QHDR* Queue);
// Purges queues 1 to 5 in order; stops at the first failure.
EFI_STATUS Free_SSIB_PriQ_Buffers();
// Internal codes (Status & 0x3FFF0000 == 0x00300000) become EFI_ABORTED
// (errors) or EFI_SUCCESS; any other status is returned as it is.
EFI_STATUS SSIB_ClampStatus(EFI_STATUS Status);
// Frees a record with its texts (NULL is ignored).
VOID FreeRecord(SSIB_RECORD* Record);
// True when any of queues 1 to 5 holds a record.
BOOLEAN AnyRecords();

// ---------------------------------------------------------------------------
// The job file (jobfile.cpp)

// Reads lines from an open file through a 512-byte buffer. A failed Read is
// kept in Status and ends the reading.
struct LineReader {
  EFI_FILE_PROTOCOL* File;
  UINT8 Buffer[512];
  UINTN Length;    // bytes in Buffer
  UINTN Position;  // next byte to take
  BOOLEAN Ended;
  EFI_STATUS Status;  // the Read that failed, or EFI_SUCCESS
  // The last line returned was cut: the file ended before its line end, or
  // it did not fit the buffer (the rest of it was skipped). The writer ends
  // every line and keeps it within the reader's room, so a cut line is never
  // taken as what the file says.
  BOOLEAN LineCut;
};
VOID StartReader(LineReader* Reader, EFI_FILE_PROTOCOL* File);

// The next line in Buffer (at most Size-1 bytes, terminated); NULL at the end
// of the file or after a failed Read (Reader->Status tells which). A longer
// line gives its first Size-1 bytes and the rest of it is skipped, never read
// as a line of its own; Reader->LineCut tells whether the line was whole.
CHAR8* ssibGetLine(CHAR8* Buffer, UINTN Size, LineReader* Reader);

// Reads one line into Line (kReadLineSize bytes) and splits it. *Value is
// NULL when the line has no value. EFI_SUCCESS, SSIB_EOF, the status of a
// failed Read, or EFI_INVALID_PARAMETER for a NULL argument.
EFI_STATUS Parse_Line(LineReader* Reader, CHAR8* Line, CHAR8** Tag, CHAR8** Value);

// Reads the whole file into the backlog. EFI_INVALID_PARAMETER: Queue is not
// 5 or Reader NULL. Resource failures and failed Reads are returned;
// content is never a failure.
EFI_STATUS Parse_SSIB_File(LineReader* Reader, UINT8 Queue);
// Reads one block after its "SSIB_BLK" line (Queue 5): EFI_SUCCESS,
// SSIB_INVALID_BLOCK, SSIB_BLOCK_KEPT_AT_EOF, or a failure. A block with a
// cut line (its "SSIB_BLK" line included, as Reader->LineCut tells on
// entry) is incomplete.
EFI_STATUS ReadSSIBBlock(LineReader* Reader, UINT8 Queue);

// Writes Count records (empty slots skipped), each record formatted in
// memory and written in one call with its status checked; the caller
// flushes the file once after its last list. EFI_INVALID_PARAMETER: NULL
// File or Records, or Count 0. SSIB_WRITE_ERROR: a Write failed or wrote
// short.
EFI_STATUS Write_SSIB_List(EFI_FILE_PROTOCOL* File, SSIB_RECORD** Records, UINTN Count);

// The decimal reading of the file: blanks skipped, digits to the first
// non-digit, all ones beyond 64 bits, 0 without digits.
UINT64 ReadDecimal(const CHAR8* Text);

// Seconds between two times as the timing lines give them.
UINT32 TimingDiff(const EFI_TIME& Start, const EFI_TIME& End);

// ---------------------------------------------------------------------------
// Open and flush (persist.cpp)

// Reads ssibInstrument and looks the debug protocol up.
VOID SSIB_LoadSettings();
// Reads the job file into the backlog. EFI_SUCCESS also when the file does
// not exist. Any other failure to open, size or read the file is returned.
EFI_STATUS XRead_SSIB_Files(const CHAR16* Label, const CHAR16* Path);
// Replaces the job file with queues 1 to 5 (or the backlog alone); a rename
// the volume does not make is replaced by a direct write of that file.
// EFI_SUCCESS: the job file holds the new content. SSIB_WRITE_ERROR: the
// new content could not be written completely (the old file is untouched);
// EFI_OUT_OF_RESOURCES: a file could not be opened or the old one could not
// be deleted (the old file is untouched); EFI_ABORTED: after the old file
// was deleted the new content could neither be renamed nor written to the
// job file's name, and stays complete under that name plus ".new" (the next
// open reads it from there).
EFI_STATUS XOutput_SSIB_PriQ(BOOLEAN BacklogOnly, const CHAR16* Label, const CHAR16* Path);

// ---------------------------------------------------------------------------
// Members (protocol.cpp), driver model (driver.cpp, entry.cpp)
VOID FillTable(ZYN_SSIB_PROTOCOL* Table);

EFI_STATUS EFIAPI jobvaultBindingSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                           EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI jobvaultBindingStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                       EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI jobvaultBindingStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                      UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer);
EFI_STATUS EFIAPI jobvaultGetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language,
                                        CHAR16** DriverName);
EFI_STATUS EFIAPI jobvaultGetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This,
                                            EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                            const CHAR8* Language, CHAR16** ControllerName);
EFI_STATUS EFIAPI jobvaultUnload(EFI_HANDLE ImageHandle);

}  // namespace jobvault

extern "C" EFI_STATUS EFIAPI jobvaultInitialize(EFI_HANDLE ImageHandle,
                                                EFI_SYSTEM_TABLE* SystemTable);
