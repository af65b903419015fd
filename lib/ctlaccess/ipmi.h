// The controller's OEM command set, sent through KWTP_PROTOCOL, and the
// library's start-up.
//
// Every command runs the same frame (GetPylonVersion and GetSystemType skip
// the session handle):
//   SetBusy; the session handle (partition commands); the request with a
//   zeroed reply buffer; the transport check (CheckBmcStatus); the send and
//   its retry or poll rules; ReleaseBusy, whose failure replaces the status.
// The busy counter is back at its old value when a command returns, on
// every path that got past SetBusy.
//
// Without a transport (gKWTP NULL) nothing is sent: each command takes a
// fixed reply and succeeds, so a tool runs its whole flow on a machine
// without a controller (partition 0 is the only partition; its info reports
// the label "JRNLOG" attached; journal commands succeed). GetPylonVersion and
// GetSystemType then succeed with their outputs untouched: callers
// initialise them.
//
// All messages go to standard output. Statuses print as the hexadecimal
// digits of their low 32 bits.
#pragma once

#include "kwtp.h"
#include "uefi/uefi.h"

// ---------------------------------------------------------------------------
// Commands and records

inline constexpr UINT8 IPMI_NETFN_OEM = 0x30;
inline constexpr UINT8 IPMI_NETFN_APP = 0x06;
inline constexpr UINT8 CMD_JRN = 0xAA;              // byte 0: the sub-function
inline constexpr UINT8 CMD_TOLVA_PARTITION = 0xA2;  // byte 0: the sub-function
inline constexpr UINT8 CMD_PYLON_VERSION = 0xBF;
inline constexpr UINT8 CMD_GET_SYSTEM_INFO = 0x59;  // NetFn 0x06

// Journal sub-functions.
inline constexpr UINT8 JRN_UPDATE_RECORDS = 1;
inline constexpr UINT8 JRN_QUERY_RECORDS = 11;
inline constexpr UINT8 JRN_QUERY_DEPENDENCY = 14;
inline constexpr UINT8 JRN_STATUS = 21;

// Partition sub-functions (0 - 2, the session, belong to the bond tools).
inline constexpr UINT8 TOLVA_PARTITION_INDEX_INFO = 3;
inline constexpr UINT8 TOLVA_PARTITION_INFO = 4;
inline constexpr UINT8 TOLVA_ATTACH = 5;
inline constexpr UINT8 TOLVA_DETACH = 6;
inline constexpr UINT8 TOLVA_CREATE_DYNAMIC = 7;
inline constexpr UINT8 TOLVA_PARTITION_STATUS = 10;
inline constexpr UINT8 TOLVA_ACCESS_TYPE = 11;

// Partition types of GetPartitionInfo.
inline constexpr UINT8 TOLVA_STATIC_PARTITION = 0;
inline constexpr UINT8 TOLVA_DYNAMIC_PARTITION = 0x80;

// What a journal operation hands to SendJrnCommand.
struct JRN_COMMAND_DESCRIPTOR {
  UINT8 SubFunction;
  UINT8 RequestLength;     // 5
  UINT8 ReplyRoom;         // the transport stores the reply length here
  UINT8 PollDelaySeconds;  // between status polls
  UINT8 PollCount;         // number of status polls
};
static_assert(sizeof(JRN_COMMAND_DESCRIPTOR) == 5);

// ---------------------------------------------------------------------------
// Library state

// The transport, or NULL when the platform has none.
extern KWTP_PROTOCOL* gKWTP;
// The partition masks of the last partition search (byte 0: partitions 8-15,
// byte 1: partitions 0-7, bit 0 the lowest of its half). The partition layer
// sets them; the attach, detach and access-type commands send them; every
// journal command sends gDynamicPartitionMask.
extern UINT8 gStaticPartitionMask[2];
extern UINT8 gDynamicPartitionMask[2];

// The library's start-up; every tool calls it first. Keeps the firmware
// tables, initialises the volume and shell support, finds the transport
// (printing "gKWTP not found, Status value (1) = 0x%X\n" when there is none)
// and creates both provisioning variables when they are absent.
// EFI_SUCCESS also without a transport; otherwise the LocateProtocol status.
// The variables' failures are printed and do not change the result.
EFI_STATUS InitializeIPMILib(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// The transport check before a command: clears the state, asks
// GetBmcStatus, prints "\t A previous transaction did not complete, or too
// many soft failure were detected\n" for state 2 (the command may still be
// sent) and answers GetBmcStatus's status (not EFI_SUCCESS: do not send).
// EFI_SUCCESS without a transport.
EFI_STATUS CheckBmcStatus();

// ---------------------------------------------------------------------------
// Commands

// Sends Command with NetFn 0x30, LUN 0, between SetBusy and ReleaseBusy,
// after the transport check (whose failure is answered silently). Retries
// EFI_TIMEOUT and EFI_DEVICE_ERROR with completion code 2 up to Retries
// times, DelaySeconds apart; any other failure prints the completion code and
// the status and stops. Answers the last send's status (EFI_SUCCESS without a
// transport, the check's status when it failed) and stores in *ReplyLength
// the bytes of the last reply (the room is *ReplyLength on entry; 0 when
// nothing was sent). A ReleaseBusy failure replaces the status.
EFI_STATUS SendIpmiCommandWithRetry(UINT8 Command, UINT8* Request, UINT8 RequestLength,
                                    UINT8* Reply, UINT8* ReplyLength, UINT32 Retries,
                                    UINT32 DelaySeconds);
// The same without the failure lines, for a command that prints its own
// (the bond command): its failure is then told once.
EFI_STATUS SendIpmiCommandWithRetryQuietly(UINT8 Command, UINT8* Request, UINT8 RequestLength,
                                           UINT8* Reply, UINT8* ReplyLength, UINT32 Retries,
                                           UINT32 DelaySeconds);

// Journal status (sub-function 21), through the retrying sender. *Code is
// set to 1 (no reply) first; a failure with a reply stores its completion
// code there.
EFI_STATUS GetJRNStatus(UINT8* Code);
// Sends a journal operation (sub-function, Data0, Data1, 0, 0) and, after
// EFI_DEVICE_ERROR or EFI_TIMEOUT, polls GetJRNStatus as the descriptor says.
EFI_STATUS SendJrnCommand(JRN_COMMAND_DESCRIPTOR* Descriptor, UINT8 Data0, UINT8 Data1);
// Sub-functions 1, 11 and 14 with the two data bytes (the dynamic mask); a
// failure prints "<name> failed Status = 0x%X \n".
EFI_STATUS UpdateXMLRecords(UINT8 Data0, UINT8 Data1);
EFI_STATUS QueryCurrentRecords(UINT8 Data0, UINT8 Data1);
EFI_STATUS QueryDependency(UINT8 Data0, UINT8 Data1);

// Partition bitmaps: StaticBitmap[0..1] and DynamicBitmap[0..1] (reply bytes
// 2-3 and 6-7).
EFI_STATUS GetTolvaPartitionIndexInfo(UINT8* StaticBitmap, UINT8* DynamicBitmap);
// The partition's 6-character label (Label[0..5], not terminated) and its
// state as a character ('0' absent, '1' attached, '2' detached, '3' damaged).
EFI_STATUS GetPartitionInfo(UINT8 Type, UINT8 Index, CHAR8* Label, CHAR8* State);
// Masks of two bytes each.
EFI_STATUS AttachPartitions(const UINT8* StaticMask, const UINT8* DynamicMask);
EFI_STATUS DetachPartitions(const UINT8* StaticMask, const UINT8* DynamicMask);
// Size[0..1] in 32 KiB units, low byte first; Label[0..5]. *Index (two
// bytes) receives reply bytes 2-3. After EFI_DEVICE_ERROR or EFI_TIMEOUT it
// polls the operation status (sub-function 7) up to 10 times, a second
// apart, and answers EFI_DEVICE_ERROR when no poll saw it finished. Other
// failures (EFI_NOT_READY: another partition operation runs; the transport
// check's status) are answered as they are.
EFI_STATUS CreateDynamicPartition(const UINT8* Size, const CHAR8* Label, UINT8 Type, UINT8* Index);
// State of the last operation of SubFunction (0 when it has finished).
EFI_STATUS GetTolvaPartitionStatus(UINT8 SubFunction, UINT8* State);
// Access 1 read/write, 0 read-only. Polls (sub-function 11) and answers
// like CreateDynamicPartition.
EFI_STATUS ChangePartitionAccessType(const UINT8* StaticMask, const UINT8* DynamicMask,
                                     UINT8 Access);
// Controller firmware version; up to three attempts. EFI_DEVICE_ERROR for a
// reply shorter than two bytes.
EFI_STATUS GetPylonVersion(UINT8* Major, UINT8* Minor);
// System type (byte 10 of Get System Info parameter 0xDD, set 2); up to
// three attempts. EFI_DEVICE_ERROR for a reply shorter than 11 bytes.
EFI_STATUS GetSystemType(UINT8* Type);
