// ZYN_SSIB_PROTOCOL: the job queue.
//
// One instance system-wide (the jobvault driver publishes it). A job is one
// shell command line with reboot, time-out, return-code and retry
// attributes. Between an open and a flush the jobs live in five numbered
// queues; the flush writes them to a job file on a managed-storage volume
// (by default "Tools\Main.ssib" on "TOL001") and forgets them; the next open
// reads that file back into the backlog queue (5).
//
// The table is packed: the members after Revision are not 8-byte aligned.
#pragma once

#include "uefi/guid_of.h"
#include "uefi/tables.h"

inline constexpr EFI_GUID gZynSsibProtocolGuid = {
    0x60B7F631, 0x23E3, 0x44AB, {0x98, 0x34, 0x0A, 0xBD, 0x04, 0x4B, 0xA5, 0x74}};

constexpr UINT32 ZYN_SSIB_PROTOCOL_REVISION = 4;

// Queue numbers: 1 to 4 take jobs through the add members; the backlog (5)
// holds the jobs read from the file at open. 0 is a number only.
constexpr UINT8 SSIB_QUEUE_FIRST = 1;
constexpr UINT8 SSIB_QUEUE_LAST_ADD = 4;
constexpr UINT8 BACKLOG = 5;
constexpr UINT8 SSIB_QUEUE_COUNT = 6;  // 0 to 5

// SSIB_RECORD.Flags: which optional attributes are present.
constexpr UINT8 SSIB_FLAG_REBOOT_REQUIRED = 0x01;
constexpr UINT8 SSIB_FLAG_REBOOT_TYPE = 0x02;
constexpr UINT8 SSIB_FLAG_TIMEOUT_VALUE = 0x04;
constexpr UINT8 SSIB_FLAG_ACCEPTABLE_RETURN_CODE = 0x08;
constexpr UINT8 SSIB_FLAG_RETRY_COUNT = 0x10;
constexpr UINT8 SSIB_FLAG_JOB_ID = 0x20;  // input of X2AddToQSSIB only
constexpr UINT8 SSIB_FLAG_ALL_ATTRIBUTES = 0x1F;

// One job or one block-id marker, owned by the driver.
struct SSIB_RECORD {
  UINT16 Id;        // given at add time; 0 for records read from the file
  UINT16 BLOCK_ID;  // 0xFFFF: no block number given
  UINT8 REBOOT_REQUIRED;
  UINT8 REBOOT_TYPE;
  UINT16 TIMEOUT_VALUE;  // 300 when a file block does not give it
  UINT64 ACCEPTABLE_RETURN_CODE;
  UINT16 RETRY_COUNT;     // 1 when a file block does not give it
  UINT8 IsBlockIdMarker;  // 1: a marker line of the file (only BLOCK_ID counts)
  UINT8 Flags;
  CHAR8* JOB_ID;        // a driver-owned copy, or NULL
  CHAR8* COMMAND_LINE;  // a driver-owned copy; never NULL in a job record
};

constexpr UINT16 SSIB_NO_BLOCK_ID = 0xFFFF;

// The job handle the add members return and RmvFrQSSIB takes: bits 0-7 the
// queue, 8-15 the mark 0xDC, 16-31 the record's Id, 32-63 zero (ignored).
using SSIB_JOB_HANDLE = UINT64;
constexpr UINT8 SSIB_HANDLE_MARK = 0xDC;
constexpr SSIB_JOB_HANDLE SsibJobHandle(UINT8 Queue, UINT16 Id) {
  return SSIB_JOB_HANDLE(Queue) | (SSIB_JOB_HANDLE(SSIB_HANDLE_MARK) << 8) |
         (SSIB_JOB_HANDLE(Id) << 16);
}

struct ZYN_SSIB_PROTOCOL;

// Every member: EFI_INVALID_PARAMETER for a NULL This; EFI_DEVICE_ERROR for a
// member other than open and flush while no job file is open.
using ZYN_SSIB_OPEN = EFI_STATUS(EFIAPI*)(ZYN_SSIB_PROTOCOL* This);
using ZYN_SSIB_GET = EFI_STATUS(EFIAPI*)(ZYN_SSIB_PROTOCOL* This, UINT8 Queue);
using ZYN_SSIB_ADD = EFI_STATUS(EFIAPI*)(ZYN_SSIB_PROTOCOL* This, UINT8 Queue, UINT16 BlockId,
                                         UINT8 RebootType, UINT8 RebootRequired,
                                         UINT16 TimeoutValue, UINT64 AcceptableReturnCode,
                                         UINT16 RetryCount, const CHAR8* CommandLine,
                                         UINT64* Handle);
using ZYN_SSIB_REMOVE = EFI_STATUS(EFIAPI*)(ZYN_SSIB_PROTOCOL* This, UINT64 Handle);
using ZYN_SSIB_PURGE = EFI_STATUS(EFIAPI*)(ZYN_SSIB_PROTOCOL* This, UINT8 Queue);
using ZYN_SSIB_FLUSH = EFI_STATUS(EFIAPI*)(ZYN_SSIB_PROTOCOL* This);
using ZYN_SSIB_XADD = EFI_STATUS(EFIAPI*)(ZYN_SSIB_PROTOCOL* This, UINT8 Queue, UINT16 BlockId,
                                          UINT8 RebootType, UINT8 RebootRequired,
                                          UINT16 TimeoutValue, UINT64 AcceptableReturnCode,
                                          UINT16 RetryCount, UINT8 Flags, const CHAR8* CommandLine,
                                          UINT64* Handle);
using ZYN_SSIB_XOPEN = EFI_STATUS(EFIAPI*)(ZYN_SSIB_PROTOCOL* This, const CHAR16* Label,
                                           const CHAR16* Path);
using ZYN_SSIB_XFLUSH = EFI_STATUS(EFIAPI*)(ZYN_SSIB_PROTOCOL* This, const CHAR16* Label,
                                            const CHAR16* Path);
using ZYN_SSIB_X2ADD = EFI_STATUS(EFIAPI*)(ZYN_SSIB_PROTOCOL* This, UINT8 Queue, UINT16 BlockId,
                                           UINT8 RebootType, UINT8 RebootRequired,
                                           UINT16 TimeoutValue, UINT64 AcceptableReturnCode,
                                           UINT16 RetryCount, const CHAR8* JobId, UINT8 Flags,
                                           const CHAR8* CommandLine, UINT64* Handle);

#pragma pack(push, 1)
struct ZYN_SSIB_PROTOCOL {
  ZYN_SSIB_OPEN OpenSSIB;       // XOpenSSIB of "TOL001", "Tools\Main.ssib"
  ZYN_SSIB_GET GetSSIB;         // not offered: EFI_UNSUPPORTED while open
  ZYN_SSIB_ADD AddToQSSIB;      // XAddToQSSIB with Flags 0x1F
  ZYN_SSIB_REMOVE RmvFrQSSIB;   // removes the job a handle names
  ZYN_SSIB_PURGE PurgeQSSIB;    // drops every job of one queue (0 to 5)
  ZYN_SSIB_FLUSH FlushSSIB;     // XFlushSSIB of "TOL001", "Tools\Main.ssib"
  UINT32 Revision;              // ZYN_SSIB_PROTOCOL_REVISION
  ZYN_SSIB_XADD XAddToQSSIB;    // adds a job to queue 1 to 4 (no job id)
  ZYN_SSIB_XOPEN XOpenSSIB;     // reads a job file into the backlog
  ZYN_SSIB_XFLUSH XFlushSSIB;   // writes queues 1 to 5 to a job file, empties them
  ZYN_SSIB_X2ADD X2AddToQSSIB;  // adds a job, with a job id when Flags has 0x20
};
#pragma pack(pop)
static_assert(offsetof(ZYN_SSIB_PROTOCOL, OpenSSIB) == 0);
static_assert(offsetof(ZYN_SSIB_PROTOCOL, GetSSIB) == 8);
static_assert(offsetof(ZYN_SSIB_PROTOCOL, AddToQSSIB) == 16);
static_assert(offsetof(ZYN_SSIB_PROTOCOL, RmvFrQSSIB) == 24);
static_assert(offsetof(ZYN_SSIB_PROTOCOL, PurgeQSSIB) == 32);
static_assert(offsetof(ZYN_SSIB_PROTOCOL, FlushSSIB) == 40);
static_assert(offsetof(ZYN_SSIB_PROTOCOL, Revision) == 48);
static_assert(offsetof(ZYN_SSIB_PROTOCOL, XAddToQSSIB) == 52);
static_assert(offsetof(ZYN_SSIB_PROTOCOL, XOpenSSIB) == 60);
static_assert(offsetof(ZYN_SSIB_PROTOCOL, XFlushSSIB) == 68);
static_assert(offsetof(ZYN_SSIB_PROTOCOL, X2AddToQSSIB) == 76);
static_assert(sizeof(ZYN_SSIB_PROTOCOL) == 84);

EFI_DECLARE_GUID_OF(ZYN_SSIB_PROTOCOL, gZynSsibProtocolGuid);
