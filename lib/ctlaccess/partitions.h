// Managed-storage partitions.
//
// The management controller's flash storage is divided into partitions; an
// attached partition shows up on the host as a USB mass-storage device and
// then as a file-system volume labelled with the partition's 6-character
// label. These routines find a partition by label (setting
// gStaticPartitionMask / gDynamicPartitionMask, which the attach, detach and
// access-type commands then send), attach and map it, detach it, create a
// dynamic partition, change its access type, and wait for the host's
// file-system volumes to appear or go, reconnecting the USB host controllers
// when they do not.
//
// Waiting is polling with stalls: status polls one second apart, a four
// second pause after EFI_NOT_READY, the file-system count once a second.
// All messages go to standard output; statuses print as the hexadecimal
// digits of their low 32 bits.
#pragma once

#include "uefi/uefi.h"

// One slot of STATIC_PARTITION_TABLE: a label (NULL for an empty slot), the
// partition index and its mask in the bitmap layout of the partition
// commands (byte 0: partitions 8-15, byte 1: partitions 0-7).
struct STATIC_PARTITION_ENTRY {
  const CHAR8* Label;
  UINT8 Index;
  UINT8 Mask[2];
};

inline constexpr UINTN kStaticPartitionSlots = 16;
inline constexpr STATIC_PARTITION_ENTRY STATIC_PARTITION_TABLE[kStaticPartitionSlots] = {
    {"TOL001", 0, {0x00, 0x01}},  // slot 0
    {"TOL002", 1, {0x00, 0x02}},  // slot 1
    {"TOL003", 2, {0x00, 0x04}},  // slot 2
    {"TOL004", 3, {0x00, 0x08}},  // slot 3
    {"TOL005", 4, {0x00, 0x10}},  // slot 4
    {"TOL021", 5, {0x00, 0x20}},  // slot 5
    {"TOL022", 6, {0x00, 0x40}},  // slot 6; slots 7 - 15 are empty
};

// Labels are compared on their first 6 characters.
inline constexpr UINTN kPartitionLabelLength = 6;
// Room for the map name IsPartitionMounted asks MapVolumeLabel for.
inline constexpr UINTN kPartitionMapNameChars = 20;

// Rounds of the status polls and of the file-system handle-count wait.
inline constexpr UINTN kPartitionStatusPolls = 10;
inline constexpr UINTN kFileSystemWaitRounds = 4;
// A round of the handle-count wait also ends after this many polls, so a
// clock that stands still or skips its deadline cannot stall the tool.
inline constexpr UINTN kFileSystemWaitPollsPerRound = 60;

// Finds the partition labelled Label and reports its state:
//   EFI_SUCCESS           attached and mapped; *MapName is a new string with
//                         its map name, from the toolkit's malloc (free it
//                         with toolkit::free)
//   EFI_NO_MAPPING        known but not attached, or attached without a map
//                         name after five tries
//   EFI_VOLUME_CORRUPTED  damaged
//   EFI_NOT_FOUND         absent, not found, or no session handle
// Table labels are asked by their slot; other labels are looked for among
// the static partitions outside the table, then the dynamic ones. *MapName
// is set to NULL first (MapName may be NULL when no name is wanted).
EFI_STATUS IsPartitionMounted(const CHAR8* Label, CHAR8** MapName /* optional */);

// Attaches the partition when it is not attached, waits for its volume,
// gives it access type 1 (read/write) and answers the final
// IsPartitionMounted (with *MapName on success). "TOL021" accepts a volume
// count that does not change. Failures of the steps are printed and
// answered; EFI_NO_MAPPING when the attach was never confirmed.
EFI_STATUS MountPartition(const CHAR8* Label, CHAR8** MapName /* optional */);

// Detaches an attached and mapped partition (deleting its map name first)
// and waits for its volume to go. Any IsPartitionMounted result but
// EFI_SUCCESS is answered as it is, without a detach (EFI_NO_MAPPING for a
// partition that is not attached). EFI_NO_RESPONSE: the detach was never
// confirmed. Otherwise the wait's status.
EFI_STATUS UnmountPartition(const CHAR8* Label);

// Creates the dynamic partition Label (SizeKiB kilobytes, sent in 32 KiB
// units; Type) when no partition has that label, then mounts it when Mount is
// set (answering MountPartition's status, *MapName on success). Without
// Mount: EFI_SUCCESS once the partition exists. EFI_NOT_FOUND: the create
// was not confirmed, or the partition is still not found afterwards.
EFI_STATUS CreateAndAttachDynamicPartition(UINT16 SizeKiB, const CHAR8* Label, UINT8 Type,
                                           BOOLEAN Mount, CHAR8** MapName /* optional */);

// Sets the access type (1 read/write, 0 read-only) of an attached and mapped
// partition. IsPartitionMounted's status when that is not EFI_SUCCESS;
// otherwise ChangePartitionAccessType's.
EFI_STATUS ChangeDriveAccess(const CHAR8* Label, UINT8 Access);

// The number of handles that carry the Simple File System protocol (0 when
// none or when the search fails).
UINTN FileSystemHandleCount();

// Waits for the number of file-system handles to become Expected: polls once
// a second in up to four rounds, reconnecting the USB host controllers after
// each round that did not get there. The first round ends 30 seconds after
// the call, each later one when the real-time clock next shows the same
// seconds value (at once when it still does); a round also ends after
// kFileSystemWaitPollsPerRound polls.
// EFI_SUCCESS: the count is Expected. EFI_NO_MAPPING: it never got there.
// EFI_OUT_OF_RESOURCES: no handle buffer. ReconnectUsbControllers's error
// when no host controller could be reconnected.
EFI_STATUS CheckUpdateOfFileSysNumHandle(UINTN Expected);

// Disconnects and reconnects (recursively) every USB host controller, USB2
// ones first, in two passes, with 100 ms pauses.
// EFI_SUCCESS: some controller was reconnected. EFI_NOT_FOUND: the platform
// has no USB host controller. Otherwise the last ConnectController error.
EFI_STATUS ReconnectUsbControllers();

// Polls GetTolvaPartitionStatus(SubFunction) up to kPartitionStatusPolls
// times, one second apart, until a query succeeds with state 0.
// AnyStateButPendingFails: a state other than 0 and 2 ends the polling as
// failed. *Rounds receives the rounds made.
// EFI_SUCCESS: state 0 was reached; EFI_NOT_READY otherwise.
EFI_STATUS PollPartitionStatus(UINT8 SubFunction, BOOLEAN AnyStateButPendingFails, UINTN* Rounds);

// Detaches the dynamic partition of the last search (gDynamicPartitionMask,
// no static one). EFI_NOT_READY is tried once more after a second; a
// time-out or device error, there or then, is followed by status polls.
// NoResponse (a format taking the rounds made) is printed when the polls do
// not succeed: EFI_NO_RESPONSE. Any other failure of the detach is printed
// and answered.
EFI_STATUS DetachDynamicPartition(const CHAR8* NoResponse);
