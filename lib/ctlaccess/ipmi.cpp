#include "lib/ctlaccess/ipmi.h"

#include "lib/ctlaccess/provisioning.h"
#include "lib/ctlaccess/status.h"
#include "lib/ctlaccess/volume_map.h"
#include "support/efi_lib.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/toolkit/stdio.h"

constinit KWTP_PROTOCOL* gKWTP = nullptr;
constinit UINT8 gStaticPartitionMask[2] = {0, 0};
constinit UINT8 gDynamicPartitionMask[2] = {0, 0};

namespace {

// The controller's completion code for "busy, try again".
constexpr UINT8 kCompletionBusy = 2;
// What GetJRNStatus reports when no reply came.
constexpr UINT8 kJrnNoReply = 1;
// The retrying sender's use by the commands: 10 retries, a second apart.
constexpr UINT32 kCommandRetries = 10;
constexpr UINT32 kRetryDelaySeconds = 1;
// Status polls of the create and access-type commands.
constexpr UINT32 kPartitionPolls = 10;
// Attempts of the version and system-type queries.
constexpr UINT32 kQueryAttempts = 3;
// Reply rooms.
constexpr UINT8 kJournalReplyRoom = 10;
constexpr UINT8 kPartitionReplyRoom = 20;

// The texts around the frame.
constexpr const char* kSetBusyFailed = "SetBusy failed, Status = 0x%X\n";
constexpr const char* kSetBusyFailedNl = "\nSetBusy failed, Status = 0x%X\n";
constexpr const char* kReleaseBusyFailed = "ReleaseBusy failed, Status = 0x%X\n";
constexpr const char* kReleaseBusyFailedNl = "\nReleaseBusy failed, Status = 0x%X\n";
constexpr const char* kHandleFailed = "GetTolvaHandle failed, Status = 0x%X\n";
constexpr const char* kHandleFailedNl = "\nGetTolvaHandle failed, Status = 0x%X\n";

void SleepSeconds(UINT32 Seconds) {
  gBS->Stall(static_cast<UINTN>(Seconds) * 1000000);
}

// Runs Body between SetBusy and ReleaseBusy. A SetBusy failure is printed
// and answered before anything else; a ReleaseBusy failure is printed and
// replaces Body's status.
template <typename BodyFn>
EFI_STATUS Framed(const char* SetBusyFailed, const char* ReleaseBusyFailed, BodyFn&& Body) {
  EFI_STATUS Status = SetBusy();
  if (EFI_ERROR(Status)) {
    toolkit::printf(SetBusyFailed, Low32(Status));
    return Status;
  }
  Status = Body();
  EFI_STATUS Released = ReleaseBusy();
  if (EFI_ERROR(Released)) {
    toolkit::printf(ReleaseBusyFailed, Low32(Released));
    return Released;
  }
  return Status;
}

// The transport check before a send; a failure prints the command's
// status-before message (when it has one).
EFI_STATUS CheckBeforeSend(const char* StatusBefore) {
  EFI_STATUS Status = CheckBmcStatus();
  if (Failed(Status) && StatusBefore != nullptr) {
    toolkit::printf(StatusBefore, Low32(Status));
  }
  return Status;
}

EFI_STATUS Send(UINT8 NetFn, UINT8 Command, UINT8* Request, UINT8 RequestLength, UINT8* Reply,
                UINT8* ReplyLength) {
  return gKWTP->SendIpmiCommand(gKWTP, NetFn, 0, Command, Request, RequestLength, Reply,
                                ReplyLength);
}

enum class FailureLines { Full, CodeOnly };

// What a command prints for a failed send.
void PrintSendFailure(EFI_STATUS Status, const UINT8* Reply, UINT8 ReplyLength,
                      FailureLines Lines = FailureLines::Full) {
  if (ReplyLength == 0) {
    toolkit::printf("\nSendIpmiCommand (no response) Status: 0x%X\n", Low32(Status));
    return;
  }
  toolkit::printf("\nSendIpmiCommand error completion code: 0x%X\n", Reply[0]);
  if (Lines == FailureLines::Full) {
    toolkit::printf("\nSendIpmiCommand EFI Status: 0x%X\n", Low32(Status));
  }
}

bool WorthPolling(EFI_STATUS Status) {
  return Status == EFI_DEVICE_ERROR || Status == EFI_TIMEOUT;
}

// The session handle for a partition command. A failure prints Message;
// Handle then stays 0, 0.
EFI_STATUS ReadSessionHandle(UINT8* Handle, const char* Message) {
  Handle[0] = 0;
  Handle[1] = 0;
  EFI_STATUS Status = GetTolvaHandle(Handle);
  if (EFI_ERROR(Status)) toolkit::printf(Message, Low32(Status));
  return Status;
}

// A partition command: the transport check, then the retrying sender (a
// failed send printed). Without a transport the reply is left as the caller
// prepared it.
EFI_STATUS RetriedPartitionCommand(const char* StatusBefore, UINT8* Request, UINT8 RequestLength,
                                   UINT8* Reply) {
  if (gKWTP == nullptr) return EFI_SUCCESS;
  EFI_STATUS Status = CheckBeforeSend(StatusBefore);
  if (Failed(Status)) return Status;
  UINT8 Length = kPartitionReplyRoom;
  Status = SendIpmiCommandWithRetry(CMD_TOLVA_PARTITION, Request, RequestLength, Reply, &Length,
                                    kCommandRetries, kRetryDelaySeconds);
  if (EFI_ERROR(Status)) PrintSendFailure(Status, Reply, Length);
  return Status;
}

// The layout attach, detach and access type share: sub-function, session
// handle, static mask, 0, 0, dynamic mask, 0, 0 (11 bytes).
void FillMaskRequest(UINT8* Request, UINT8 SubFunction, const UINT8* Handle,
                     const UINT8* StaticMask, const UINT8* DynamicMask) {
  const UINT8 Bytes[11] = {SubFunction,    Handle[0], Handle[1], StaticMask[0],
                           StaticMask[1],  0,         0,         DynamicMask[0],
                           DynamicMask[1], 0,         0};
  CopyMem(Request, Bytes, sizeof(Bytes));
}

// What a single send came to.
struct SendResult {
  EFI_STATUS Status;
  UINT8 Length;  // reply bytes
  bool Sent;     // false: the transport check failed (and printed)
};

// A partition command sent once, after the transport check.
SendResult DirectPartitionCommand(const char* StatusBefore, UINT8* Request, UINT8 RequestLength,
                                  UINT8* Reply) {
  SendResult Result = {CheckBeforeSend(StatusBefore), 0, false};
  if (Failed(Result.Status)) return Result;
  Result.Sent = true;
  Result.Length = kPartitionReplyRoom;
  Result.Status =
      Send(IPMI_NETFN_OEM, CMD_TOLVA_PARTITION, Request, RequestLength, Reply, &Result.Length);
  return Result;
}

// Up to kPartitionPolls rounds of a one-second sleep and a status query of
// SubFunction; true at the first round that finds the operation finished.
bool PollPartitionOperation(UINT8 SubFunction) {
  for (UINT32 Round = 0; Round < kPartitionPolls; ++Round) {
    SleepSeconds(1);
    UINT8 State = 0xFF;
    if (GetTolvaPartitionStatus(SubFunction, &State) == EFI_SUCCESS && State == 0) return true;
  }
  return false;
}

// The create and access-type commands: a direct send, then status polls of
// the same sub-function after a time-out or device error (EFI_DEVICE_ERROR
// when none saw it finished). *ReplyCounts tells whether the send's own
// reply stands (not after a failed check or a failure without polls).
EFI_STATUS PolledPartitionCommand(const char* StatusBefore, UINT8* Request, UINT8 RequestLength,
                                  UINT8* Reply, bool* ReplyCounts) {
  *ReplyCounts = true;
  if (gKWTP == nullptr) return EFI_SUCCESS;
  SendResult Result = DirectPartitionCommand(StatusBefore, Request, RequestLength, Reply);
  if (Result.Status == EFI_SUCCESS) return EFI_SUCCESS;
  if (!Result.Sent || !WorthPolling(Result.Status)) {
    *ReplyCounts = false;
    if (Result.Sent) PrintSendFailure(Result.Status, Reply, Result.Length);
    return Result.Status;
  }
  return PollPartitionOperation(Request[0]) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Attach and detach: one send, no retry.
EFI_STATUS OnceSentPartitionCommand(const char* StatusBefore, UINT8* Request, UINT8 RequestLength,
                                    FailureLines Lines) {
  UINT8 Reply[kPartitionReplyRoom] = {};
  if (gKWTP == nullptr) return EFI_SUCCESS;
  SendResult Result = DirectPartitionCommand(StatusBefore, Request, RequestLength, Reply);
  if (Result.Sent && EFI_ERROR(Result.Status)) {
    PrintSendFailure(Result.Status, Reply, Result.Length, Lines);
  }
  return Result.Status;
}

// A journal operation with the values every journal command uses.
EFI_STATUS JournalOperation(UINT8 SubFunction, UINT8 Data0, UINT8 Data1, const char* FailedText) {
  JRN_COMMAND_DESCRIPTOR Descriptor = {SubFunction, 5, kJournalReplyRoom, 1, 10};
  EFI_STATUS Status = SendJrnCommand(&Descriptor, Data0, Data1);
  if (Failed(Status)) toolkit::printf(FailedText, Low32(Status));
  return Status;
}

}  // namespace

// ---------------------------------------------------------------------------
// Start-up and the transport check

EFI_STATUS InitializeIPMILib(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  // A new image starts from clean library state.
  gKWTP = nullptr;
  ZeroMem(gStaticPartitionMask, sizeof(gStaticPartitionMask));
  ZeroMem(gDynamicPartitionMask, sizeof(gDynamicPartitionMask));

  // Their failures are printed by them; the library works without them.
  InitializeVolumeLib(ImageHandle, SystemTable);
  InitShellEnvironment2(ImageHandle, SystemTable);

  EFI_STATUS Status = LocateProtocol(&gKWTP);
  if (Failed(Status)) {
    // Every command then takes its fixed reply.
    toolkit::printf("gKWTP not found, Status value (1) = 0x%X\n", Low32(Status));
    gKWTP = nullptr;
  }
  if (Failed(InitProvisioningEnvVar())) {
    toolkit::printf("\nError in initialization of Provisioning Environment Variable\n");
  }
  if (Failed(InitProvisioningEnvVolatileVar())) {
    toolkit::printf("\nError in initialization of Provisioning Environment Volatile Variable\n");
  }
  return gKWTP == nullptr ? EFI_SUCCESS : Status;
}

EFI_STATUS CheckBmcStatus() {
  if (gKWTP == nullptr) return EFI_SUCCESS;
  UINT32 State = 0;
  EFI_STATUS Status = gKWTP->GetBmcStatus(gKWTP, &State);
  if (Failed(Status)) return Status;
  if (State == KWTP_BMC_STATE_INCOMPLETE) {
    toolkit::printf(
        "\t A previous transaction did not complete, or too many soft failure were detected\n");
  }
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// The retrying sender

namespace {

EFI_STATUS RetryingSend(UINT8 Command, UINT8* Request, UINT8 RequestLength, UINT8* Reply,
                        UINT8* ReplyLength, UINT32 Retries, UINT32 DelaySeconds, bool Report) {
  const UINT8 Room = *ReplyLength;
  UINT8 Length = 0;
  EFI_STATUS Status = Framed(kSetBusyFailed, kReleaseBusyFailed, [&]() -> EFI_STATUS {
    if (gKWTP == nullptr) return EFI_SUCCESS;
    EFI_STATUS Sent = CheckBmcStatus();
    if (Failed(Sent)) return Sent;
    Length = Room;
    Sent = Send(IPMI_NETFN_OEM, Command, Request, RequestLength, Reply, &Length);
    for (UINT32 Retry = 0; Failed(Sent) && Retry < Retries; ++Retry) {
      bool Busy = Sent == EFI_DEVICE_ERROR && Length != 0 && Reply[0] == kCompletionBusy;
      if (Sent != EFI_TIMEOUT && !Busy) {
        if (Report) {
          toolkit::printf("\nSendIpmiCommand error completion code: 0x%X\n",
                          Length != 0 ? Reply[0] : 0);
          toolkit::printf("\nSendIpmiCommand EFI Status: 0x%X\n", Low32(Sent));
        }
        break;
      }
      SleepSeconds(DelaySeconds);
      Length = Room;
      Sent = Send(IPMI_NETFN_OEM, Command, Request, RequestLength, Reply, &Length);
    }
    return Sent;
  });
  *ReplyLength = Length;
  return Status;
}

}  // namespace

EFI_STATUS SendIpmiCommandWithRetry(UINT8 Command, UINT8* Request, UINT8 RequestLength,
                                    UINT8* Reply, UINT8* ReplyLength, UINT32 Retries,
                                    UINT32 DelaySeconds) {
  return RetryingSend(Command, Request, RequestLength, Reply, ReplyLength, Retries, DelaySeconds,
                      true);
}

EFI_STATUS SendIpmiCommandWithRetryQuietly(UINT8 Command, UINT8* Request, UINT8 RequestLength,
                                           UINT8* Reply, UINT8* ReplyLength, UINT32 Retries,
                                           UINT32 DelaySeconds) {
  return RetryingSend(Command, Request, RequestLength, Reply, ReplyLength, Retries, DelaySeconds,
                      false);
}

// ---------------------------------------------------------------------------
// Journal command

EFI_STATUS GetJRNStatus(UINT8* Code) {
  *Code = kJrnNoReply;
  return Framed(kSetBusyFailed, "\nReleaseBusy failed, Status = 0x%X \n", [&]() -> EFI_STATUS {
    UINT8 Request[3] = {JRN_STATUS, 0, 0};
    UINT8 Reply[kJournalReplyRoom] = {};
    if (gKWTP == nullptr) return EFI_SUCCESS;
    EFI_STATUS Status = CheckBeforeSend("BStatus Before GetJRNStatus: 0x%X \n");
    if (Failed(Status)) return Status;
    UINT8 Length = sizeof(Reply);
    Status = SendIpmiCommandWithRetry(CMD_JRN, Request, sizeof(Request), Reply, &Length,
                                      kCommandRetries, kRetryDelaySeconds);
    if (EFI_ERROR(Status)) {
      PrintSendFailure(Status, Reply, Length);
      if (Length != 0) *Code = Reply[0];
    }
    return Status;
  });
}

EFI_STATUS SendJrnCommand(JRN_COMMAND_DESCRIPTOR* Descriptor, UINT8 Data0, UINT8 Data1) {
  return Framed(kSetBusyFailedNl, kReleaseBusyFailedNl, [&]() -> EFI_STATUS {
    const UINT8 SubFunction = Descriptor->SubFunction;
    const UINT8 RequestLength = Descriptor->RequestLength;
    PoolPtr<UINT8> Request(static_cast<UINT8*>(AllocateZeroPool(RequestLength)));
    if (!Request) {
      toolkit::printf("\nMemory allocation failed for command data in SendJrnCommand \n ");
      return EFI_OUT_OF_RESOURCES;
    }
    PoolPtr<UINT8> Reply(static_cast<UINT8*>(AllocateZeroPool(Descriptor->ReplyRoom)));
    if (!Reply) {
      toolkit::printf("\nMemory allocation failed for response data in SendJrnCommand \n ");
      return EFI_OUT_OF_RESOURCES;
    }
    const UINT8 Fields[3] = {SubFunction, Data0, Data1};
    for (UINTN Index = 0; Index < RequestLength && Index < sizeof(Fields); ++Index) {
      Request[Index] = Fields[Index];
    }
    for (UINTN Index = 0; Index < RequestLength; ++Index) {
      toolkit::printf("0x%X \n", Request[Index]);
    }
    if (gKWTP == nullptr) return EFI_SUCCESS;

    EFI_STATUS Status = CheckBeforeSend(
        SubFunction == JRN_QUERY_DEPENDENCY ? "\nStatus Before QueryDependency: 0x%X \n" : nullptr);
    if (Failed(Status)) return Status;
    // The transport leaves the reply length in the descriptor.
    Status = Send(IPMI_NETFN_OEM, CMD_JRN, Request.Get(), RequestLength, Reply.Get(),
                  &Descriptor->ReplyRoom);
    if (Status == EFI_SUCCESS) return EFI_SUCCESS;
    if (!WorthPolling(Status)) {
      PrintSendFailure(Status, Reply.Get(), Descriptor->ReplyRoom);
      return Status;
    }
    // The controller is still at it: ask the journal status until it is done.
    UINT32 Rounds = 0;
    while (Rounds < Descriptor->PollCount) {
      SleepSeconds(Descriptor->PollDelaySeconds);
      ++Rounds;
      UINT8 Code = kJrnNoReply;
      Status = GetJRNStatus(&Code);
      if (Status == EFI_SUCCESS) return EFI_SUCCESS;
      if (Code == kJrnNoReply) {
        toolkit::printf("TOLVA failed after 0x%X retry for Command 0x%X\n", Rounds, SubFunction);
        return Status;
      }
    }
    toolkit::printf("Command failed after 0x%X retry for Command 0x%X\n", Rounds, SubFunction);
    return Status;
  });
}

EFI_STATUS UpdateXMLRecords(UINT8 Data0, UINT8 Data1) {
  return JournalOperation(JRN_UPDATE_RECORDS, Data0, Data1,
                          "UpdateXMLRecords failed Status = 0x%X \n");
}

EFI_STATUS QueryCurrentRecords(UINT8 Data0, UINT8 Data1) {
  return JournalOperation(JRN_QUERY_RECORDS, Data0, Data1,
                          "QueryCurrentRecords failed Status = 0x%X \n");
}

EFI_STATUS QueryDependency(UINT8 Data0, UINT8 Data1) {
  return JournalOperation(JRN_QUERY_DEPENDENCY, Data0, Data1,
                          "QueryDependency failed Status = 0x%X \n");
}

// ---------------------------------------------------------------------------
// Partition command

EFI_STATUS GetTolvaPartitionIndexInfo(UINT8* StaticBitmap, UINT8* DynamicBitmap) {
  return Framed(kSetBusyFailed, kReleaseBusyFailedNl, [&]() -> EFI_STATUS {
    UINT8 Handle[2];
    EFI_STATUS Status = ReadSessionHandle(Handle, kHandleFailed);
    if (EFI_ERROR(Status)) return Status;
    UINT8 Request[5] = {TOLVA_PARTITION_INDEX_INFO, Handle[0], Handle[1], 0, 0};
    UINT8 Reply[kPartitionReplyRoom] = {};
    // Without a transport: static partition 0 only.
    const UINT8 Fixed[] = {Handle[0], Handle[1], 0x00, 0x01};
    if (gKWTP == nullptr) CopyMem(Reply, Fixed, sizeof(Fixed));
    Status = RetriedPartitionCommand("\nBStatus Before GetTolvaPartitionIndexInfo: 0x%X \n",
                                     Request, sizeof(Request), Reply);
    if (Failed(Status)) return Status;
    CopyMem(StaticBitmap, &Reply[2], 2);
    CopyMem(DynamicBitmap, &Reply[6], 2);
    return EFI_SUCCESS;
  });
}

EFI_STATUS GetPartitionInfo(UINT8 Type, UINT8 Index, CHAR8* Label, CHAR8* State) {
  return Framed(kSetBusyFailedNl, kReleaseBusyFailedNl, [&]() -> EFI_STATUS {
    UINT8 Handle[2];
    EFI_STATUS Status = ReadSessionHandle(Handle, kHandleFailedNl);
    if (EFI_ERROR(Status)) return Status;
    UINT8 Request[7] = {TOLVA_PARTITION_INFO, Handle[0], Handle[1], Type, Index, 0, 0};
    UINT8 Reply[kPartitionReplyRoom] = {};
    // Without a transport every partition reads as "JRNLOG", attached.
    const UINT8 Fixed[] = {Handle[0], Handle[1], 0, 0, 'J', 'R', 'N', 'L', 'O', 'G', 0x49};
    if (gKWTP == nullptr) CopyMem(Reply, Fixed, sizeof(Fixed));
    Status = RetriedPartitionCommand("\nBStatus Before GetPartitionInfo: 0x%X \n", Request,
                                     sizeof(Request), Reply);
    if (Failed(Status)) return Status;
    CopyMem(Label, &Reply[4], 6);
    *State = static_cast<CHAR8>('0' + (Reply[10] & 3));
    return EFI_SUCCESS;
  });
}

EFI_STATUS AttachPartitions(const UINT8* StaticMask, const UINT8* DynamicMask) {
  return Framed(kSetBusyFailedNl, kReleaseBusyFailedNl, [&]() -> EFI_STATUS {
    UINT8 Handle[2];
    EFI_STATUS Status = ReadSessionHandle(Handle, kHandleFailedNl);
    if (EFI_ERROR(Status)) return Status;
    UINT8 Request[11];
    FillMaskRequest(Request, TOLVA_ATTACH, Handle, StaticMask, DynamicMask);
    return OnceSentPartitionCommand("\nBStatus Before AttachPartitions: 0x%X \n", Request,
                                    sizeof(Request), FailureLines::Full);
  });
}

EFI_STATUS DetachPartitions(const UINT8* StaticMask, const UINT8* DynamicMask) {
  return Framed(kSetBusyFailedNl, kReleaseBusyFailedNl, [&]() -> EFI_STATUS {
    // Without a session handle the detach still goes out, with 0, 0.
    UINT8 Handle[2];
    ReadSessionHandle(Handle, kHandleFailedNl);
    UINT8 Request[11];
    FillMaskRequest(Request, TOLVA_DETACH, Handle, StaticMask, DynamicMask);
    return OnceSentPartitionCommand("\nBStatus Before DetachPartitions: 0x%X \n", Request,
                                    sizeof(Request), FailureLines::CodeOnly);
  });
}

EFI_STATUS CreateDynamicPartition(const UINT8* Size, const CHAR8* Label, UINT8 Type, UINT8* Index) {
  return Framed(kSetBusyFailedNl, kReleaseBusyFailedNl, [&]() -> EFI_STATUS {
    UINT8 Handle[2];
    ReadSessionHandle(Handle, kHandleFailedNl);
    UINT8 Request[12] = {TOLVA_CREATE_DYNAMIC, Handle[0], Handle[1], Size[0], Size[1]};
    CopyMem(&Request[5], Label, 6);
    Request[11] = Type;
    // Without a transport the new partition is index 0.
    UINT8 Reply[kPartitionReplyRoom] = {Handle[0], Handle[1], 0, 0};
    bool ReplyCounts;
    EFI_STATUS Status = PolledPartitionCommand("\nBStatus Before CreateDynamicPartition: 0x%X \n",
                                               Request, sizeof(Request), Reply, &ReplyCounts);
    if (ReplyCounts) CopyMem(Index, &Reply[2], 2);
    return Status;
  });
}

EFI_STATUS GetTolvaPartitionStatus(UINT8 SubFunction, UINT8* State) {
  return Framed(kSetBusyFailedNl, kReleaseBusyFailedNl, [&]() -> EFI_STATUS {
    UINT8 Handle[2];
    ReadSessionHandle(Handle, kHandleFailedNl);
    UINT8 Request[6] = {TOLVA_PARTITION_STATUS, Handle[0], Handle[1], SubFunction, 0, 0};
    // Without a transport every operation has finished.
    UINT8 Reply[kPartitionReplyRoom] = {Handle[0], Handle[1], 0, 0};
    EFI_STATUS Status = RetriedPartitionCommand("\nStatus Before GetTolvaPartitionStatus: 0x%X \n",
                                                Request, sizeof(Request), Reply);
    if (Failed(Status)) return Status;
    *State = Reply[2];
    return EFI_SUCCESS;
  });
}

EFI_STATUS ChangePartitionAccessType(const UINT8* StaticMask, const UINT8* DynamicMask,
                                     UINT8 Access) {
  return Framed(kSetBusyFailedNl, kReleaseBusyFailedNl, [&]() -> EFI_STATUS {
    UINT8 Handle[2];
    ReadSessionHandle(Handle, kHandleFailedNl);
    UINT8 Request[14] = {};
    FillMaskRequest(Request, TOLVA_ACCESS_TYPE, Handle, StaticMask, DynamicMask);
    Request[11] = Access;
    UINT8 Reply[kPartitionReplyRoom] = {Handle[0], Handle[1], 0, 0};
    bool ReplyCounts;
    return PolledPartitionCommand("\nBStatus Before ChangePartitionAccessType: 0x%X \n", Request,
                                  sizeof(Request), Reply, &ReplyCounts);
  });
}

// ---------------------------------------------------------------------------
// Version and system type

namespace {

// Sends a query up to kQueryAttempts times in a row with a cleared reply;
// the first success with at least MinLength reply bytes leaves the reply in
// Reply. Nothing is printed for a failed attempt.
EFI_STATUS QueryWithAttempts(UINT8 NetFn, UINT8 Command, UINT8* Request, UINT8 RequestLength,
                             UINT8* Reply, UINT8 Room, UINT8 MinLength) {
  if (gKWTP == nullptr) return EFI_SUCCESS;
  EFI_STATUS Status = CheckBmcStatus();
  if (Failed(Status)) return Status;
  for (UINT32 Attempt = 0; Attempt < kQueryAttempts; ++Attempt) {
    ZeroMem(Reply, Room);
    UINT8 Length = Room;
    Status = Send(NetFn, Command, Request, RequestLength, Reply, &Length);
    if (EFI_ERROR(Status)) continue;
    // A reply too short to hold the result is no result.
    if (Length < MinLength) {
      Status = EFI_DEVICE_ERROR;
      continue;
    }
    return Status;
  }
  return Status;
}

}  // namespace

EFI_STATUS GetPylonVersion(UINT8* Major, UINT8* Minor) {
  constexpr UINT8 kRoom = 4;
  PoolPtr<UINT8> Request(static_cast<UINT8*>(AllocateZeroPool(1)));
  PoolPtr<UINT8> Reply(static_cast<UINT8*>(AllocateZeroPool(kRoom)));
  if (!Request || !Reply) return EFI_OUT_OF_RESOURCES;
  return Framed(kSetBusyFailed, kReleaseBusyFailed, [&]() -> EFI_STATUS {
    bool Sent = gKWTP != nullptr;
    EFI_STATUS Status = QueryWithAttempts(IPMI_NETFN_OEM, CMD_PYLON_VERSION, Request.Get(), 1,
                                          Reply.Get(), kRoom, 2);
    // Without a transport the outputs stay as the caller set them.
    if (Sent && !EFI_ERROR(Status)) {
      *Major = Reply[0];
      *Minor = Reply[1];
    }
    return Status;
  });
}

EFI_STATUS GetSystemType(UINT8* Type) {
  constexpr UINT8 kRoom = 12;
  // Get parameter 0xDD, set selector 2, block 0.
  PoolPtr<UINT8> Request(static_cast<UINT8*>(AllocateZeroPool(4)));
  PoolPtr<UINT8> Reply(static_cast<UINT8*>(AllocateZeroPool(kRoom)));
  if (!Request || !Reply) return EFI_OUT_OF_RESOURCES;
  Request[1] = 0xDD;
  Request[2] = 2;
  return Framed(kSetBusyFailed, kReleaseBusyFailed, [&]() -> EFI_STATUS {
    bool Sent = gKWTP != nullptr;
    EFI_STATUS Status = QueryWithAttempts(IPMI_NETFN_APP, CMD_GET_SYSTEM_INFO, Request.Get(), 4,
                                          Reply.Get(), kRoom, 11);
    if (Sent && !EFI_ERROR(Status)) *Type = Reply[10];
    return Status;
  });
}
