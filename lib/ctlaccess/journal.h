// The journal record exchange with the management controller.
//
// The controller keeps a journal of records (inventory, update results,
// events). The tools hand it documents, and read its answers, through the
// small dynamic partition "JRNLOG", mapped on the host as "iram": the request
// is written to "iram:\input.xml", the partition is detached so that the
// controller can use it, the journal command is sent and, for a query, the
// partition is attached again and the answer taken off it ("output.xml", the
// gzip file "output.xml.gz", or an empty "output.xml" and "FactInv.xml"). A
// query's answer ends up in "ramfs:\inventory.xml" whatever form it came in.
//
// Streams are the toolkit's file streams. All messages go to standard
// output; statuses print as the hexadecimal digits of their low 32 bits.
#pragma once

#include "lib/ctlaccess/status.h"  // WRAPPER_ERROR, which some calls answer
#include "support/toolkit/stdio.h"
#include "uefi/uefi.h"

// The partition of the exchange: label, type, and its map name on the host.
inline constexpr const CHAR8* kJournalPartitionLabel = "JRNLOG";
inline constexpr UINT8 kJournalPartitionType = 0x40;
// The largest decompressed answer the library accepts.
inline constexpr UINTN kJournalAnswerMaxBytes = 16 * 1024 * 1024;

// Creates (when needed), attaches and maps "JRNLOG" (1024 x SizeMegabytes
// kilobytes), writes Input (when not NULL) into "iram:\input.xml" or else
// deletes that file, then detaches the partition and waits for its volume
// to go. The request is on the detached partition for the controller.
// EFI_NO_RESPONSE: the detach was never confirmed. Otherwise the failing
// step's status (a failed copy of the request included, after the partition
// has been detached).
EFI_STATUS PrepareJRNLibFunc(toolkit::FILE* Input /* optional */, UINTN SizeMegabytes);

// For a query (Query 1; anything else does nothing and succeeds): attaches
// "JRNLOG" again, takes the controller's answer into "ramfs:\inventory.xml"
// (and the plain or FactInv answer also into Output), deletes the request
// and the answer files from the partition and detaches it.
// EFI_NO_MAPPING: the attach was never confirmed. EFI_NOT_FOUND: the
// controller left no answer (or an empty one). EFI_NO_RESPONSE: the last
// detach was never confirmed. Otherwise the failing step's status.
EFI_STATUS EndJRNLibFunc(toolkit::FILE* Output /* optional */, UINTN Query);

// Hands Input to the controller's records (journal update). 0 on success,
// else the low 16 bits of the failing status. The partition stays detached.
UINT16 JRN_Update_Current_Records(toolkit::FILE* Input);

// Sends the query Input and writes the answer into Output (and
// "ramfs:\inventory.xml"). 0 on success, else the low 16 bits of the failing
// status.
UINT16 JRN_Query_Current_Records(toolkit::FILE* Input, toolkit::FILE* Output);

// Asks the journal for the inventory of the component ComponentId: writes
// the query document to "ramfs:\Input.xml" and the answer to
// "ramfs:\OutputJRN.xml" (and "ramfs:\inventory.xml"). The component id is
// escaped (&, <, >, ") in the document. 0 on success, else WRAPPER_ERROR.
UINTN QueryJRNInventory(const CHAR8* ComponentId);

// Decompresses the gzip file Source (a path such as L"iram:\output.xml.gz")
// into the folder Destination (such as L"ramfs:\") as "output.xml". The
// output may not exceed kJournalAnswerMaxBytes. Answers 0 on success,
// otherwise the low 32 bits of the failing status (never 0).
int UncompressGzFile(const CHAR16* Source, const CHAR16* Destination);

// Copies the whole of Source (from its start) to Destination at its current
// position and flushes Destination; neither stream is closed, and a 0-byte
// Source copies nothing and succeeds.
// EFI_INVALID_PARAMETER: a stream is NULL. EFI_UNSUPPORTED: Source cannot be
// measured. EFI_BAD_BUFFER_SIZE: no buffer for it. WRAPPER_ERROR (after
// "Error reading the file content \n"): a short read. EFI_DEVICE_ERROR: a
// short write.
EFI_STATUS CopyFileContent(toolkit::FILE* Source, toolkit::FILE* Destination);
