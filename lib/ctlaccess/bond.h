// The bond report tools' additions to the controller access library: the
// controller's bond command, the managed-storage session with its
// keep-alive timer, the journal event document and the shell-command runner.
//
// A session runs from BeginTolvaSession to EndTolvaSession: the controller's
// session handle is kept in PROVISIONING_ENV_VAR (bytes 138 and 139) and the
// keep-alive timer's event in PROVISIONING_ENV_VOLATILE_VAR (bytes 8 - 15).
// While the session runs the timer fires every 5 seconds and sends the
// session watchdog sub-function, unless a command of the main flow holds the
// busy counter (every library command raises it around its transport use).
// The timer's notify function lives in the tool's image: the event is also
// kept in gKeepAliveEvent, and every tool calls CloseKeepAliveTimer before it
// exits, whatever path it took.
//
// Messages go to standard output, except RecordEventInJrn's (standard error)
// and ExecuteShellCommand's (the console). Statuses print as the hexadecimal
// digits of their low 32 bits.
#pragma once

#include "uefi/uefi.h"

// ---------------------------------------------------------------------------
// The bond command (NetFn 0x30) and the session sub-functions of
// CMD_TOLVA_PARTITION.

inline constexpr UINT8 CMD_BOND = 0xA9;
inline constexpr UINT8 BOND_QUERY = 0;
inline constexpr UINT8 BOND_ISSUE = 1;
inline constexpr UINT8 TOLVA_BEGIN_SESSION = 0;
inline constexpr UINT8 TOLVA_END_SESSION = 1;
inline constexpr UINT8 TOLVA_SESSION_WATCHDOG = 2;

// Validation status sent with the bond issue.
inline constexpr UINT8 TOLVA_VALIDATION_SUCCESS = 0;
inline constexpr UINT8 TOLVA_VALIDATION_WARNINGS = 1;
inline constexpr UINT8 TOLVA_VALIDATION_FAILED = 2;
// Bond states the controller answers.
inline constexpr UINT8 BOND_STATE_BONDED = 0;
inline constexpr UINT8 BOND_STATE_NOT_BONDED = 1;
inline constexpr UINT8 BOND_STATE_PENDING = 2;

// The session time-out BeginDefaultTolvaSession asks for, in seconds.
inline constexpr UINT16 kDefaultTolvaSessionTimeout = 255;
// The keep-alive period in 100 ns units (5 seconds).
inline constexpr UINT64 kKeepAlivePeriod = 50000000;
// The keep-alive reads and writes UEFI variables, which are callable only up
// to TPL_CALLBACK: its notify function runs there.
inline constexpr EFI_TPL kKeepAliveTpl = TPL_CALLBACK;

// The keep-alive timer this image created (NULL when none is open).
extern EFI_EVENT gKeepAliveEvent;

// ---------------------------------------------------------------------------
// The bond command

// Reports Validation to the controller (sub-function 1, through the retrying
// sender: 10 retries a second apart) and stores the bond state it answers in
// *State. Without a transport, or when the transport check or SetBusy fails,
// nothing is sent and *State stays as it was; *Sent (optional) tells whether
// the command went out. A failure without a reply sets *State to 1. A
// successful answer without a state byte counts as no reply
// (EFI_DEVICE_ERROR). Returns the send status (EFI_SUCCESS without a
// transport) or the SetBusy / ReleaseBusy failure.
EFI_STATUS IssueBond(UINT8 Validation, UINT8* State, BOOLEAN* Sent = nullptr);
// Asks for the bond state (sub-function 0) into *State; no reply leaves
// *State unchanged. Otherwise as IssueBond.
EFI_STATUS CheckForBond(UINT8* State);

// ---------------------------------------------------------------------------
// The managed-storage session

// Opens a session (time-out in seconds, 0: none), stores the handle the
// controller answers (without a transport 0x12, 0x34) in PROVISIONING_ENV_VAR
// and, when Timeout is not 0, starts the keep-alive timer and records it in
// PROVISIONING_ENV_VOLATILE_VAR. The timer is started only when the record
// could be read, and closed again when it could not be written back. A reply
// shorter than the two handle bytes is EFI_DEVICE_ERROR (nothing stored).
EFI_STATUS BeginTolvaSession(UINT16 Timeout);
// BeginTolvaSession(255).
EFI_STATUS BeginDefaultTolvaSession();
// Closes the keep-alive timer (after clearing it from the record), sends the
// end of the session with the stored handle and clears the handle.
EFI_STATUS EndTolvaSession();
// The keep-alive: EFI_ACCESS_DENIED at once (nothing sent, nothing printed)
// while the busy counter is not 0; otherwise sends the watchdog sub-function
// with the stored handle (nothing without a transport) and answers the send
// status. Raises no counter and writes no variable.
EFI_STATUS ResetTolvaSessionWatchDog();

// CreateEvent (timer, plus notify-signal when Notify is not NULL) and
// SetTimer; an event whose SetTimer fails is closed. *Event is NULL on
// failure.
EFI_STATUS CreateTimerEvent(EFI_EVENT* Event, EFI_EVENT_NOTIFY Notify, VOID* Context,
                            EFI_TIMER_DELAY Type, UINT64 Period, EFI_TPL Level);
// Closes the event in *Slot (when there is one) and clears the slot.
VOID CloseTimerEvent(EFI_EVENT* Slot);
// The keep-alive timer's notify function (ignores the watchdog's result).
VOID EFIAPI SessionWatchDogNotify(EFI_EVENT Event, VOID* Context);
// What a tool runs on its way out: closes gKeepAliveEvent when it is still
// open and clears it from PROVISIONING_ENV_VOLATILE_VAR when it is recorded
// there. Safe to call at any time, any number of times.
VOID CloseKeepAliveTimer();

// ---------------------------------------------------------------------------
// The journal event and the shell-command runner

// Records the event Message with Severity (its low 8 bits, in decimal) in the
// controller's journal inside a default session: writes the event document
// to "ramfs:\input.xml" and hands it to JRN_Update_Current_Records. Ends the
// session only when it began. Returns the journal's 16-bit result, or
// EFI_OUT_OF_RESOURCES when the document could not be written or read.
EFI_STATUS RecordEventInJrn(const CHAR8* Message, UINT8 Severity);

// Runs CommandLine through the shell environment 2 instance (the first that
// passes InitShellEnvironment2's test, searched at each call), or, on a UEFI
// Shell 2.x that publishes none, through the UEFI Shell protocol.
// EFI_ABORTED (after "Aborting the execution of the SHELL Command ...") when
// there is neither; otherwise the command's status. ImageHandle is the parent
// image only for the UEFI Shell protocol (when the library kept none).
EFI_STATUS ExecuteShellCommand(EFI_HANDLE ImageHandle, const CHAR16* CommandLine,
                               BOOLEAN DebugOutput);
