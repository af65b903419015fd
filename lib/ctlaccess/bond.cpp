// The bond command, the managed-storage session with its keep-alive, the
// journal event and the shell-command runner.
//
// The keep-alive is the only code that runs beside a tool's main flow: a
// periodic timer whose notify function interrupts the flow inside any Stall
// or TPL drop. It never raises the busy counter and never writes a variable;
// it sends nothing while the counter is raised (a main-flow command is on
// the transport), so the two never meet on the controller. Its event is
// created at TPL_CALLBACK because the notify function reads variables.
#include "lib/ctlaccess/bond.h"

#include "lib/ctlaccess/ipmi.h"
#include "lib/ctlaccess/journal.h"
#include "lib/ctlaccess/provisioning.h"
#include "lib/ctlaccess/status.h"
#include "lib/ctlaccess/volume_map.h"
#include "support/efi_lib.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"
#include "support/toolkit/stdio.h"
#include "uefi/protocol/shell.h"
#include "uefi/protocol/shell_environment.h"

constinit EFI_EVENT gKeepAliveEvent = nullptr;

namespace {

// The bond issue goes through the retrying sender: 10 retries a second apart.
constexpr UINT32 kBondRetries = 10;
constexpr UINT32 kBondRetryDelaySeconds = 1;
// Reply room of every bond and session command.
constexpr UINT8 kReplyRoom = 20;
// The session handle without a transport.
constexpr UINT8 kOfflineHandle[2] = {0x12, 0x34};

// The journal event document, in its four pieces.
constexpr const char* kEventFile = "ramfs:\\input.xml";
constexpr const char* kEventHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr const char* kEventRecordsOpen = "<Records>\n";
constexpr const char* kEventElement =
    "<Event AgentID=\"2\" Severity=\"%d\"> \n<Message> \n%s \n</Message> \n"
    "<MessageID>usr001</MessageID>\n <MessageArguments /> \n</Event> \n";
constexpr const char* kEventRecordsClose = "</Records>\n";

EFI_STATUS Send(UINT8 Command, UINT8* Request, UINT8 RequestLength, UINT8* Reply, UINT8* Length) {
  *Length = kReplyRoom;
  EFI_STATUS Status = gKWTP->SendIpmiCommand(gKWTP, IPMI_NETFN_OEM, 0, Command, Request,
                                             RequestLength, Reply, Length);
  // A transport that claims more than the room gave us is cut to the room.
  if (*Length > kReplyRoom) *Length = kReplyRoom;
  return Status;
}

// The failure lines of a direct session send.
void PrintSessionSendFailure(EFI_STATUS Status, const UINT8* Reply, UINT8 Length) {
  if (Length == 0) {
    toolkit::printf("\nSendIpmiCommand (no response) Status: 0x%X\n", Low32(Status));
    return;
  }
  toolkit::printf("\nSendIpmiCommand error completion code: 0x%X\n", Reply[0]);
  toolkit::printf("\nSendIpmiCommand EFI Status: 0x%X\n", Low32(Status));
}

// Which bond sub-function a round sends, and its texts.
struct BondCommand {
  UINT8 SubFunction;
  const char* StatusBefore;
  // No reply: TRUE sets the state to "not bonded", FALSE leaves it.
  bool NoReplyMeansNotBonded;
};

EFI_STATUS BondRound(const BondCommand& Command, UINT8 Validation, UINT8* State, BOOLEAN* Sent) {
  if (Sent != nullptr) *Sent = FALSE;
  EFI_STATUS Status = SetBusy();
  if (EFI_ERROR(Status)) {
    toolkit::printf("SetBusy failed, Status = 0x%X\n", Low32(Status));
    return Status;
  }
  if (gKWTP != nullptr) {
    Status = CheckBmcStatus();
    if (Failed(Status)) {
      toolkit::printf(Command.StatusBefore, Low32(Status));
    } else {
      UINT8 Request[2] = {Command.SubFunction, Validation};
      UINT8 RequestLength = Command.SubFunction == BOND_ISSUE ? 2 : 1;
      UINT8 Reply[kReplyRoom] = {};
      UINT8 Length = kReplyRoom;
      // The round prints the failure itself, once.
      Status = SendIpmiCommandWithRetryQuietly(CMD_BOND, Request, RequestLength, Reply, &Length,
                                               kBondRetries, kBondRetryDelaySeconds);
      if (Sent != nullptr) *Sent = TRUE;
      if (Length > kReplyRoom) Length = kReplyRoom;
      // An answer without the state byte tells nothing: no reply.
      if (Status == EFI_SUCCESS && Length == 0) Status = EFI_DEVICE_ERROR;
      if (Status == EFI_SUCCESS) {
        *State = Reply[0];
      } else if (Length != 0) {
        *State = Reply[0];
        toolkit::printf("SendIpmiCommand error completion code: 0x%X\n", Reply[0]);
        toolkit::printf("SendIpmiCommand EFI Status: 0x%X\n", Low32(Status));
      } else {
        if (Command.NoReplyMeansNotBonded) *State = BOND_STATE_NOT_BONDED;
        toolkit::printf("SendIpmiCommand (no response) Status: 0x%X\n", Low32(Status));
      }
    }
  }
  EFI_STATUS Released = ReleaseBusy();
  if (EFI_ERROR(Released)) {
    toolkit::printf("ReleaseBusy failed, Status = 0x%X\n", Low32(Released));
    return Released;
  }
  return Status;
}

// Writes the session handle bytes into PROVISIONING_ENV_VAR.
EFI_STATUS StoreTolvaHandle(UINT8 H0, UINT8 H1) {
  PROVISIONING_ENV_RECORD Record;
  if (GetProvisioningEnvVar(&Record) == nullptr) return EFI_NOT_FOUND;
  Record.TolvaHandle[0] = H0;
  Record.TolvaHandle[1] = H1;
  return SetProvisioningEnvVar(&Record);
}

// Starts the keep-alive and records it. The timer runs only when it is
// recorded: a record that cannot be read starts none, one that cannot be
// written back closes it again.
EFI_STATUS StartKeepAlive() {
  PROVISIONING_ENV_VOLATILE_RECORD Record;
  UINTN Size;
  EFI_STATUS Status = ReadProvisioningEnvVolatileVar(&Record, &Size);
  if (EFI_ERROR(Status)) {
    toolkit::printf("\nGetting PROVISIONING_ENV_VOLATILE_VAR failed %X\n", Low32(Status));
    return Status;
  }
  // A second session of this image replaces the first one's timer.
  CloseTimerEvent(&gKeepAliveEvent);
  EFI_EVENT Event = nullptr;
  Status = CreateTimerEvent(&Event, SessionWatchDogNotify, nullptr, TimerPeriodic, kKeepAlivePeriod,
                            kKeepAliveTpl);
  if (EFI_ERROR(Status)) return Status;
  Record.KeepAliveEvent = reinterpret_cast<UINTN>(Event);
  Status = WriteProvisioningEnvVolatileVar(&Record, Size);
  if (EFI_ERROR(Status)) {
    toolkit::printf("\nSetting PROVISIONING_ENV_VOLATILE_VAR failed %X\n", Low32(Status));
    CloseTimerEvent(&Event);
    return Status;
  }
  gKeepAliveEvent = Event;
  return EFI_SUCCESS;
}

// Finds the first shell environment 2 instance, as InitShellEnvironment2
// tests them. EFI_NOT_FOUND (or the search's error) when there is none.
EFI_STATUS FindShellEnvironment2(EFI_SHELL_ENVIRONMENT2** Env, EFI_HANDLE* Handle) {
  HandleBuffer Handles;
  EFI_STATUS Status = HandleBuffer::Locate(ByProtocol, &gEfiShellEnvironmentProtocolGuid, Handles);
  if (EFI_ERROR(Status)) return Status;
  for (EFI_HANDLE Candidate : Handles) {
    EFI_SHELL_ENVIRONMENT2* Found = nullptr;
    Status = HandleProtocol(Candidate, &Found);
    if (EFI_ERROR(Status) || Found == nullptr) continue;
    if (CompareMem(&Found->SESGuid, &gEfiShellEnvironment2ExtGuid, sizeof(EFI_GUID)) != 0 ||
        Found->MajorVersion == 0) {
      continue;
    }
    *Env = Found;
    *Handle = Candidate;
    return EFI_SUCCESS;
  }
  return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
}

}  // namespace

// ---------------------------------------------------------------------------
// The bond command

EFI_STATUS IssueBond(UINT8 Validation, UINT8* State, BOOLEAN* Sent) {
  static constexpr BondCommand kIssue = {BOND_ISSUE, "BStatus Before IssueBond: 0x%X\n", true};
  return BondRound(kIssue, Validation, State, Sent);
}

EFI_STATUS CheckForBond(UINT8* State) {
  static constexpr BondCommand kQuery = {BOND_QUERY, "BStatus Before CheckForBond: 0x%X\n", false};
  return BondRound(kQuery, 0, State, nullptr);
}

// ---------------------------------------------------------------------------
// The session

EFI_STATUS BeginTolvaSession(UINT16 Timeout) {
  EFI_STATUS Status = SetBusy();
  if (EFI_ERROR(Status)) {
    toolkit::printf("\nSetBusy failed, Status = 0x%X\n", Low32(Status));
    return Status;
  }
  UINT8 Reply[kReplyRoom] = {};
  UINT8 Length = 0;
  bool Answered = true;
  if (gKWTP == nullptr) {
    Reply[0] = kOfflineHandle[0];
    Reply[1] = kOfflineHandle[1];
  } else {
    Status = CheckBmcStatus();
    if (Failed(Status)) {
      toolkit::printf("\nStatus Before BeginTolvaSession: 0x%X \n", Low32(Status));
      Answered = false;
    } else {
      UINT8 Request[6] = {TOLVA_BEGIN_SESSION, 0, UINT8(Timeout), UINT8(Timeout >> 8), 0, 0};
      Status = Send(CMD_TOLVA_PARTITION, Request, sizeof(Request), Reply, &Length);
      // Without both handle bytes there is no session to keep.
      if (Status == EFI_SUCCESS && Length < 2) {
        Status = EFI_DEVICE_ERROR;
        Length = 0;
      }
      if (EFI_ERROR(Status)) {
        PrintSessionSendFailure(Status, Reply, Length);
        Answered = false;
      }
    }
  }
  if (Answered) {
    Status = StoreTolvaHandle(Reply[0], Reply[1]);
    if (Status == EFI_SUCCESS && Timeout != 0) Status = StartKeepAlive();
  }
  EFI_STATUS Released = ReleaseBusy();
  if (EFI_ERROR(Released)) {
    toolkit::printf("\nReleaseBusy failed, Status = 0x%X\n", Low32(Released));
    return Released;
  }
  return Status;
}

EFI_STATUS BeginDefaultTolvaSession() {
  return BeginTolvaSession(kDefaultTolvaSessionTimeout);
}

EFI_STATUS EndTolvaSession() {
  EFI_STATUS Status = SetBusy();
  if (EFI_ERROR(Status)) {
    toolkit::printf("\nSetBusy failed, Status = 0x%X\n", Low32(Status));
    return Status;
  }
  // Without a handle the end still goes out, with 0, 0.
  UINT8 Handle[2] = {0, 0};
  EFI_STATUS HandleStatus = GetTolvaHandle(Handle);
  if (EFI_ERROR(HandleStatus)) {
    Handle[0] = Handle[1] = 0;
    toolkit::printf("\nGetTolvaHandle failed, Status = 0x%X\n", Low32(HandleStatus));
  }

  [&] {
    if (gKWTP != nullptr) {
      Status = CheckBmcStatus();
      if (Failed(Status)) {
        toolkit::printf("\nBStatus Before EndTolvaSession: 0x%X \n", Low32(Status));
        return;
      }
    }
    PROVISIONING_ENV_VOLATILE_RECORD Record;
    UINTN Size;
    Status = ReadProvisioningEnvVolatileVar(&Record, &Size);
    if (EFI_ERROR(Status)) {
      toolkit::printf("\nGetting PROVISIONING_ENV_VOLATILE_VAR failed %X\n", Low32(Status));
      return;
    }
    // Only this image's timer is closed: a timer another image recorded
    // was closed by that image on its way out, and its handle is stale.
    CloseTimerEvent(&gKeepAliveEvent);
    if (Record.KeepAliveEvent != 0) {
      Record.KeepAliveEvent = 0;
      Status = WriteProvisioningEnvVolatileVar(&Record, Size);
      if (EFI_ERROR(Status)) {
        toolkit::printf("\nSetting PROVISIONING_ENV_VOLATILE_VAR failed %X\n", Low32(Status));
        return;
      }
    }
    if (gKWTP != nullptr) {
      UINT8 Request[5] = {TOLVA_END_SESSION, Handle[0], Handle[1], 0, 0};
      UINT8 Reply[kReplyRoom] = {};
      UINT8 Length = 0;
      Status = Send(CMD_TOLVA_PARTITION, Request, sizeof(Request), Reply, &Length);
      if (EFI_ERROR(Status)) {
        PrintSessionSendFailure(Status, Reply, Length);
        return;
      }
    }
    Status = StoreTolvaHandle(0, 0);
  }();

  EFI_STATUS Released = ReleaseBusy();
  if (EFI_ERROR(Released)) {
    toolkit::printf("\nReleaseBusy failed, Status = 0x%X\n", Low32(Released));
    return Released;
  }
  return Status;
}

EFI_STATUS ResetTolvaSessionWatchDog() {
  UINT8 Counter = 0;
  EFI_STATUS Status = CheckBusy(&Counter);
  if (EFI_ERROR(Status)) {
    toolkit::printf("\nCheckBusy failed, Status = 0x%X\n", Low32(Status));
    return Status;
  }
  // A command of the main flow is on the transport.
  if (Counter != 0) return EFI_ACCESS_DENIED;
  UINT8 Handle[2] = {0, 0};
  Status = GetTolvaHandle(Handle);
  if (EFI_ERROR(Status)) return Status;
  if (gKWTP == nullptr) return EFI_SUCCESS;
  Status = CheckBmcStatus();
  if (Failed(Status)) return Status;
  UINT8 Request[5] = {TOLVA_SESSION_WATCHDOG, Handle[0], Handle[1], 0, 0};
  UINT8 Reply[kReplyRoom] = {};
  UINT8 Length = 0;
  Status = Send(CMD_TOLVA_PARTITION, Request, sizeof(Request), Reply, &Length);
  if (EFI_ERROR(Status)) {
    if (Length != 0) {
      toolkit::printf("ResetTolvaSessionWatchDog SendIpmiCommand error code: 0x%X\n", Reply[0]);
    } else {
      toolkit::printf("ResetTolvaSessionWatchDog SendIpmiCommand Status: 0x%X\n", Low32(Status));
    }
  }
  return Status;
}

// ---------------------------------------------------------------------------
// The timer

EFI_STATUS CreateTimerEvent(EFI_EVENT* Event, EFI_EVENT_NOTIFY Notify, VOID* Context,
                            EFI_TIMER_DELAY Type, UINT64 Period, EFI_TPL Level) {
  if (Event == nullptr) return EFI_INVALID_PARAMETER;
  *Event = nullptr;
  UINT32 EventType = Notify != nullptr ? (EVT_TIMER | EVT_NOTIFY_SIGNAL) : EVT_TIMER;
  EFI_EVENT Created = nullptr;
  EFI_STATUS Status = gBS->CreateEvent(EventType, Level, Notify, Context, &Created);
  if (EFI_ERROR(Status)) return Status;
  Status = gBS->SetTimer(Created, Type, Period);
  if (EFI_ERROR(Status)) {
    gBS->CloseEvent(Created);
    return Status;
  }
  *Event = Created;
  return EFI_SUCCESS;
}

VOID CloseTimerEvent(EFI_EVENT* Slot) {
  if (Slot == nullptr || *Slot == nullptr) return;
  gBS->CloseEvent(*Slot);
  *Slot = nullptr;
}

VOID EFIAPI SessionWatchDogNotify(EFI_EVENT, VOID*) {
  ResetTolvaSessionWatchDog();
}

VOID CloseKeepAliveTimer() {
  if (gKeepAliveEvent == nullptr) return;
  EFI_EVENT Ours = gKeepAliveEvent;
  CloseTimerEvent(&gKeepAliveEvent);
  PROVISIONING_ENV_VOLATILE_RECORD Record;
  UINTN Size;
  if (EFI_ERROR(ReadProvisioningEnvVolatileVar(&Record, &Size))) return;
  if (Record.KeepAliveEvent != reinterpret_cast<UINTN>(Ours)) return;
  Record.KeepAliveEvent = 0;
  WriteProvisioningEnvVolatileVar(&Record, Size);
}

// ---------------------------------------------------------------------------
// The journal event

EFI_STATUS RecordEventInJrn(const CHAR8* Message, UINT8 Severity) {
  EFI_STATUS Began = BeginDefaultTolvaSession();
  EFI_STATUS Result = EFI_SUCCESS;
  [&] {
    toolkit::FILE* Out = toolkit::fopen(kEventFile, "w");
    if (Out == nullptr) {
      toolkit::fprintf(toolkit::stderr,
                       "Error in opening input.xml File in ramfs for event update \n");
      Result = EFI_OUT_OF_RESOURCES;
      return;
    }
    toolkit::fputs(kEventHead, Out);
    toolkit::fputs(kEventRecordsOpen, Out);
    const char* Text = Message != nullptr ? reinterpret_cast<const char*>(Message) : "";
    int Severe = Severity;
    int Needed = toolkit::_scprintf(kEventElement, Severe, Text);
    PoolPtr<char> Element(Needed >= 0 ? static_cast<char*>(AllocatePool(UINTN(Needed) + 1))
                                      : nullptr);
    if (!Element) {
      toolkit::fprintf(toolkit::stderr,
                       "Error allocating memory for string in RecordEventInJrn \n");
      toolkit::fclose(Out);
      Result = EFI_OUT_OF_RESOURCES;
      return;
    }
    toolkit::snprintf(Element.Get(), UINTN(Needed) + 1, kEventElement, Severe, Text);
    toolkit::fwrite(Element.Get(), 1, UINTN(Needed), Out);
    toolkit::fputs(kEventRecordsClose, Out);
    toolkit::fclose(Out);

    toolkit::FILE* In = toolkit::fopen(kEventFile, "r");
    if (In == nullptr) {
      toolkit::fprintf(toolkit::stderr, "Error in opening input.xml File in read mode \n");
      Result = EFI_OUT_OF_RESOURCES;
      return;
    }
    UINT16 Journal = JRN_Update_Current_Records(In);
    toolkit::fclose(In);
    if (Journal != 0) toolkit::fprintf(toolkit::stderr, "Error in JRN_Update_Current_Records()\n");
    Result = Journal;
  }();
  if (Began == EFI_SUCCESS) EndTolvaSession();
  return Result;
}

// ---------------------------------------------------------------------------
// The shell-command runner

EFI_STATUS ExecuteShellCommand(EFI_HANDLE ImageHandle, const CHAR16* CommandLine,
                               BOOLEAN DebugOutput) {
  EFI_SHELL_ENVIRONMENT2* Env = nullptr;
  EFI_HANDLE EnvHandle = nullptr;
  EFI_STATUS Status = FindShellEnvironment2(&Env, &EnvHandle);
  EFI_SHELL_PROTOCOL* UefiShell = nullptr;
  if (EFI_ERROR(Status) && EFI_ERROR(LocateProtocol(&UefiShell))) UefiShell = nullptr;
  if (EFI_ERROR(Status) && UefiShell == nullptr) {
    Print(u"Aborting the execution of the SHELL Command %s, Status = %X\n", CommandLine,
          Low32(Status));
    return EFI_ABORTED;
  }
  if (CommandLine == nullptr) return EFI_INVALID_PARAMETER;
  Print(u"About to execute the following command %s\n", CommandLine);
  CHAR16* Line = const_cast<CHAR16*>(CommandLine);
  if (Env != nullptr) {
    Status = Env->Execute(EnvHandle, Line, DebugOutput);
  } else {
    // A UEFI Shell 2.x runs the line itself; the command's status counts.
    EFI_HANDLE Parent = gUefiShellImage != nullptr ? gUefiShellImage : ImageHandle;
    EFI_STATUS CommandStatus = EFI_SUCCESS;
    Status = UefiShell->Execute(&Parent, Line, nullptr, &CommandStatus);
    if (!EFI_ERROR(Status)) Status = CommandStatus;
  }
  Print(u"Executed command - Status = %X\n", Low32(Status));
  return Status;
}
