// sim::Pylon: the simulated management controller and its IPMI transport.
//
// The controller answers the IPMI requests firmware code sends through
// KWTP_PROTOCOL (include/kwtp.h), which it installs on a handle of its own
// (with an ACPI IPMI device path) when PylonConfig::Transport is set; a
// machine without the transport is a valid machine too.
//
// What it answers (request bytes after the command; replies without the
// completion code, as the transport hands them over):
//
//   NetFn 0x30 (OEM)
//     0xA2 managed-storage partitions, byte 0 the sub-function; bytes 1-2
//          carry the session handle and every reply starts with them
//          0  begin session (0, 0, time-out lo, hi)   -> h0, h1, 0, 0, 0
//          1  end session / 2 keep-alive              -> h0, h1, 0, 0
//          3  partition bitmaps                       -> h0, h1, S0, S1, 0, 0, D0, D1
//          4  partition info (type 0 / 0x80, index)   -> h0, h1, type, index, label[6], state
//          5  attach / 6 detach (S0, S1 at 3-4, D0, D1 at 7-8) -> h0, h1, 0, 0
//          7  create dynamic (size lo, hi in 32 KiB units, label[6], type) -> h0, h1, index lo, hi
//          8  delete dynamic (D0, D1 at 7-8)          -> h0, h1, 0, 0
//          10 operation status (sub-function at 3)    -> h0, h1, state (0 done, 2 running, 1
//          failed) 11 access type (masks as attach, access at 11: 1 read/write, 0 read-only) -> h0,
//          h1, 0, 0
//     0xA9 bond: 0 query -> state; 1 issue (validation 0/1/2) -> state
//          (0 bonded, 1 not bonded, 2 pending)
//     0xAA journal: 1 update, 11 query, 14 dependency check (D0, D1, 0, 0) -> nothing;
//          21 status -> 0 when idle; while a journal command runs the busy code;
//          else the completion code of the last journal command when it failed
//          or was refused without being carried out (a fault switch's
//          completion code included), until one is carried out
//     0xB0 power-supply identity (0x0A, entity instance) -> the configured bytes
//     0xBF controller version -> major, minor, extra bytes
//   NetFn 0x06 0x59 Get System Info Parameters (get flag, parameter, set, block)
//          -> revision 0x11, then the parameter's data (0xDD set 2: system type at byte 10)
//   NetFn 0x0A storage: 0x20 SDR repository info, 0x22 reserve SDR, 0x23 get SDR,
//          0x11 read FRU data; NetFn 0x04 0x2D sensor reading (their tables can
//          be built from a list of fans and power supplies: pylon_sensors.h)
//
// Bitmaps and masks: byte 0 holds partitions 8-15, byte 1 partitions 0-7, bit
// 0 of each byte the lowest of its half. Partition states: 1 attached to the
// host, 2 known and not attached, 3 damaged, 0 absent; byte 10 of the info
// reply is the state in bits 0-1 and the access type in bit 4.
//
// Failures as a controller gives them: a non-zero completion code becomes
// EFI_DEVICE_ERROR with the code in Response[0] (0xC1 unknown command, 0xC7
// short request, 0xCC a field names nothing, 0xCB data not present, 0xD5 not
// possible in the present state (a partition attached when the controller
// needs it, or damaged), 0xC4 no room, 0xC0 a journal command still running).
// A partition command that arrives while another partition operation runs
// answers EFI_NOT_READY without a reply. A reply longer than the caller's
// room is cut to the room.
//
// Partitions are real volumes: each partition has a host folder (its
// storage). Attaching adds a volume with the partition's label through
// Machine::Volumes() (appearing at once, after N polls, at the next USB
// reconnect or "connect -r", as configured); detaching removes it, and while
// detached the controller works on the folder itself. The journal commands
// read the request the host staged on the detached partition ("input.xml",
// for the dependency check "package.xml") and write their answers there:
// "output.xml", the gzip file "output.xml.gz", or an empty "output.xml" and
// "FactInv.xml".
//
// Long operations (attach, detach, create, access type, delete, the journal
// commands) can complete later in virtual time (Deferral): the command
// answers as configured (by default EFI_TIMEOUT without a reply), the status
// queries report "running", and the effect happens when the machine's clock
// reaches the end (a host alarm, so a Stall or a wait gets there).
//
// Fault switches replace the reply of matching commands (time-out, completion
// code, not ready, no reply, any status, a reply cut short) for the next N
// calls or from the N-th call on; GetBmcStatus has its own. Every call is logged with its exact
// bytes: the test oracle.
//
// The controller belongs to one boot of one machine: build it after Boot and
// destroy it before Shutdown (its destructor removes the volumes it added and
// uninstalls the transport; after Shutdown it only deletes its folders).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kwtp.h"
#include "sim/volumes.h"

namespace sim {

class Machine;

namespace ipmi {
constexpr UINT8 kNetFnSensor = 0x04;
constexpr UINT8 kNetFnApp = 0x06;
constexpr UINT8 kNetFnStorage = 0x0A;
constexpr UINT8 kNetFnOem = 0x30;

constexpr UINT8 kCmdGetSystemInfo = 0x59;  // NetFn 0x06
constexpr UINT8 kCmdSensorReading = 0x2D;  // NetFn 0x04
constexpr UINT8 kCmdReadFru = 0x11;        // NetFn 0x0A
constexpr UINT8 kCmdSdrInfo = 0x20;
constexpr UINT8 kCmdReserveSdr = 0x22;
constexpr UINT8 kCmdGetSdr = 0x23;
constexpr UINT8 kCmdPartition = 0xA2;  // NetFn 0x30
constexpr UINT8 kCmdBond = 0xA9;
constexpr UINT8 kCmdJournal = 0xAA;
constexpr UINT8 kCmdPsuIdentity = 0xB0;
constexpr UINT8 kCmdVersion = 0xBF;

// Sub-functions of kCmdPartition.
constexpr UINT8 kPartBeginSession = 0;
constexpr UINT8 kPartEndSession = 1;
constexpr UINT8 kPartKeepAlive = 2;
constexpr UINT8 kPartBitmaps = 3;
constexpr UINT8 kPartInfo = 4;
constexpr UINT8 kPartAttach = 5;
constexpr UINT8 kPartDetach = 6;
constexpr UINT8 kPartCreate = 7;
constexpr UINT8 kPartDelete = 8;
constexpr UINT8 kPartStatus = 10;
constexpr UINT8 kPartAccess = 11;
// Sub-functions of kCmdJournal.
constexpr UINT8 kJrnUpdate = 1;
constexpr UINT8 kJrnQuery = 11;
constexpr UINT8 kJrnDependency = 14;
constexpr UINT8 kJrnStatus = 21;
// Sub-functions of kCmdBond.
constexpr UINT8 kBondQuery = 0;
constexpr UINT8 kBondIssue = 1;

// Completion codes.
constexpr UINT8 kCcBusyRetry = 0x02;  // the controller's own "busy, try again"
constexpr UINT8 kCcParameterNotSupported = 0x80;
constexpr UINT8 kCcNodeBusy = 0xC0;
constexpr UINT8 kCcInvalidCommand = 0xC1;
constexpr UINT8 kCcOutOfSpace = 0xC4;
constexpr UINT8 kCcReservationCancelled = 0xC5;
constexpr UINT8 kCcLengthInvalid = 0xC7;
constexpr UINT8 kCcNotPresent = 0xCB;
constexpr UINT8 kCcInvalidData = 0xCC;
constexpr UINT8 kCcNotInPresentState = 0xD5;
constexpr UINT8 kCcUnspecified = 0xFF;
}  // namespace ipmi

enum class PartitionState : UINT8 { Absent = 0, Attached = 1, Detached = 2, Damaged = 3 };

// One partition of the controller's managed storage.
struct PartitionSpec {
  std::string Label;  // 1 to 6 characters
  UINT8 Index = 0;    // 0 - 15, within its kind
  bool Dynamic = false;
  // Attached: its volume is added when the controller is built. Absent: the
  // partition is left out (how a scenario removes one of the defaults).
  PartitionState State = PartitionState::Detached;
  // The partition's storage. Empty: the folder of an existing volume with
  // the same label (that volume then counts as the attached partition), else
  // a new empty scratch folder the controller deletes at the end.
  std::filesystem::path HostFolder;
  UINT32 SizeKiB = 0;  // the volume's size; 0: what the volume manager picks
  UINT8 Type = 0;      // a dynamic partition's type
  UINT8 Access = 1;    // 1 read/write, 0 read-only
  // How its volume appears when attached; unset: PylonConfig's.
  std::optional<Appearance> When;
  UINT32 Polls = 0;
};

// The long operations that can complete later.
enum class Operation {
  Attach,
  Detach,
  Create,
  AccessType,
  Delete,
  JournalUpdate,
  JournalQuery,
  JournalDependency,
};

// How a long operation completes. DelayNs 0: before the command answers.
struct Deferral {
  UINT64 DelayNs = 0;
  // The answer while it runs: EFI_SUCCESS (accepted), EFI_TIMEOUT, or an
  // error; with Code not 0 the reply is that completion code.
  EFI_STATUS Answer = EFI_TIMEOUT;
  UINT8 Code = 0;
  // The operation ends without effect; the status query then reports 1
  // (journal: the status command answers kCcUnspecified).
  bool FailsAtEnd = false;
};

// How the controller leaves a journal answer on the partition.
enum class AnswerForm {
  Plain,             // output.xml
  Gzip,              // output.xml.gz
  EmptyWithFactInv,  // an empty output.xml and FactInv.xml with the document
  None,              // no answer file at all
};
struct JournalAnswer {
  AnswerForm Form = AnswerForm::Plain;
  std::string Document;
};

// What a fault switch makes a command answer.
enum class FaultKind {
  Timeout,         // EFI_TIMEOUT, no reply
  CompletionCode,  // EFI_DEVICE_ERROR, Response[0] = Code
  NotReady,        // EFI_NOT_READY, no reply
  NoReply,         // EFI_DEVICE_ERROR, no reply
  Status,          // Status, no reply
  ShortReply,      // the command is carried out; a successful reply is cut to Length bytes
};
struct Fault {
  FaultKind Kind = FaultKind::Timeout;
  UINT8 Code = 0;
  EFI_STATUS Status = EFI_DEVICE_ERROR;
  // The controller still carries the command out; only its answer is lost
  // or replaced (a reply that never made it back).
  bool Executes = false;
  UINT8 Length = 0;  // ShortReply: the bytes that are left

  static Fault Timeout() { return {FaultKind::Timeout}; }
  static Fault CompletionCode(UINT8 Code) { return {FaultKind::CompletionCode, Code}; }
  static Fault NotReady() { return {FaultKind::NotReady}; }
  static Fault NoReply() { return {FaultKind::NoReply}; }
  static Fault WithStatus(EFI_STATUS Status) { return {FaultKind::Status, 0, Status}; }
  static Fault ShortReply(UINT8 Length) {
    return {FaultKind::ShortReply, 0, EFI_SUCCESS, true, Length};
  }
};

// Which commands a fault switch counts.
struct CommandMatch {
  bool Any = false;  // every command
  UINT8 NetFn = 0;
  UINT8 Command = 0;
  INT32 Sub = -1;  // request byte 0; -1: any

  static CommandMatch All() { return {true}; }
  static CommandMatch Of(UINT8 NetFn, UINT8 Command, INT32 Sub = -1) {
    return {false, NetFn, Command, Sub};
  }
  static CommandMatch Partition(INT32 Sub = -1) {
    return Of(ipmi::kNetFnOem, ipmi::kCmdPartition, Sub);
  }
  static CommandMatch Journal(INT32 Sub = -1) {
    return Of(ipmi::kNetFnOem, ipmi::kCmdJournal, Sub);
  }
  static CommandMatch Bond(INT32 Sub = -1) { return Of(ipmi::kNetFnOem, ipmi::kCmdBond, Sub); }
  static CommandMatch Version() { return Of(ipmi::kNetFnOem, ipmi::kCmdVersion); }
  static CommandMatch SystemInfo() { return Of(ipmi::kNetFnApp, ipmi::kCmdGetSystemInfo); }
  static CommandMatch SdrInfo() { return Of(ipmi::kNetFnStorage, ipmi::kCmdSdrInfo); }
  static CommandMatch ReserveSdr() { return Of(ipmi::kNetFnStorage, ipmi::kCmdReserveSdr); }
  static CommandMatch GetSdr() { return Of(ipmi::kNetFnStorage, ipmi::kCmdGetSdr); }
  static CommandMatch SensorReading() { return Of(ipmi::kNetFnSensor, ipmi::kCmdSensorReading); }
  static CommandMatch ReadFru() { return Of(ipmi::kNetFnStorage, ipmi::kCmdReadFru); }
  static CommandMatch PsuIdentity() { return Of(ipmi::kNetFnOem, ipmi::kCmdPsuIdentity); }
  bool Matches(UINT8 NetFn, UINT8 Command, const std::vector<UINT8>& Request) const;
};

struct SensorReading {
  UINT8 Reading = 0;
  UINT8 Flags = 0xC0;  // bit 7 events, bit 6 scanning, bit 5 unavailable
  UINT8 States = 0;
};

struct PylonConfig {
  bool Transport = true;         // install KWTP_PROTOCOL
  UINT64 Revision = 0x00010000;  // KWTP_PROTOCOL.Revision
  UINT8 VersionMajor = 1;
  UINT8 VersionMinor = 30;
  std::vector<UINT8> VersionExtra = {0, 0};  // reply bytes after major and minor
  UINT8 SystemType = 10;
  // Further Get System Info parameters: (parameter, set selector) -> the
  // data after the revision byte. (0xDD, 2) is built from SystemType unless
  // given here.
  std::map<std::pair<UINT8, UINT8>, std::vector<UINT8>> SystemInfo;

  // The partitions; by default the static table TOL001 - TOL005, TOL021 and
  // TOL022 at indexes 0 - 6, detached.
  std::vector<PartitionSpec> Partitions = DefaultPartitions();
  Appearance When = Appearance::Immediately;  // how attached volumes appear
  UINT32 Polls = 0;
  UINT32 DynamicCapacityKiB = 64 * 1024;  // room for dynamic partitions

  std::map<Operation, Deferral> Deferrals;

  JournalAnswer QueryAnswer = {AnswerForm::Plain, DefaultInventory()};
  JournalAnswer DependencyAnswer = {AnswerForm::Plain, DefaultDependencyOutput()};
  // Journal sub-function -> the completion code it ends with (0: success).
  std::map<UINT8, UINT8> JournalResult;
  UINT8 JournalBusyCode = ipmi::kCcNodeBusy;  // the status command while one runs

  UINT8 BondState = 1;  // before any report: not bonded
  // A report stays "pending" this long (the same report again, meanwhile or
  // later, does not start the wait again).
  UINT64 BondPendingNs = 0;
  UINT16 FirstSessionHandle = 0x0101;  // h0 is the high byte
  // Only the open session's handle is accepted by the partition commands
  // (otherwise kCcInvalidData); by default any handle is.
  bool StrictSessionHandle = false;

  UINT32 BmcState = 0;
  bool IncompleteAfterTimeout = false;  // state 2 once after a time-out
  UINT64 LatencyNs = 0;                 // virtual time each command takes
  UINT64 TimeoutNs = 0;                 // virtual time a time-out takes

  // Standard commands: SDR records (ids 1, 2, ... are written into bytes
  // 0-1 of each), sensor readings, FRU areas, power-supply identities (the
  // reply data of 0x30/0xB0 by entity instance).
  std::vector<std::vector<UINT8>> Sdr;
  std::map<UINT8, SensorReading> Sensors;
  std::map<UINT8, std::vector<UINT8>> Fru;
  std::map<UINT8, std::vector<UINT8>> PsuIdentity;

  static std::vector<PartitionSpec> DefaultPartitions();
  static std::string DefaultInventory();
  static std::string DefaultDependencyOutput();
};

class Pylon {
 public:
  static constexpr UINT32 kSignature = Signature32('p', 'y', 'l', 'n');

  // One transport call as firmware code made it.
  struct Exchange {
    UINT64 AtNs = 0;
    bool StatusCall = false;  // GetBmcStatus (then only Status and State count)
    UINT8 NetFn = 0;
    UINT8 Lun = 0;
    UINT8 Command = 0;
    std::vector<UINT8> Request;
    UINT8 Room = 0;  // *ResponseSize on entry
    EFI_STATUS Status = EFI_SUCCESS;
    std::vector<UINT8> Response;  // the bytes stored
    UINT32 State = 0;
    bool Injected = false;  // a fault switch gave the answer
    std::string Note;       // what the controller did ("attach TOL022")
  };
  // A journal request the controller took from the partition.
  struct JournalRequest {
    UINT8 Sub;
    std::string Document;
    UINT64 AtNs;
  };
  struct PartitionView {
    PartitionSpec Spec;
    std::filesystem::path Folder;  // where its files are
  };

  Pylon(Machine& Owner, PylonConfig Config = {});
  ~Pylon();
  Pylon(const Pylon&) = delete;
  Pylon& operator=(const Pylon&) = delete;

  KWTP_PROTOCOL* Protocol() { return &Record_.Protocol; }
  EFI_HANDLE Handle() const { return Handle_; }
  const PylonConfig& Config() const { return Config_; }
  // The tables of the standard commands (Sdr, Sensors, Fru, PsuIdentity),
  // which are read at each command and may change between commands: one
  // controller then stands for many chassis (a fuzzer keeps one for all its
  // inputs). The rest of the configuration takes effect at construction.
  PylonConfig& StandardTables() { return Config_; }

  // ---- The oracle -------------------------------------------------------
  const std::vector<Exchange>& Log() const { return Log_; }
  // The SendIpmiCommand calls matching Match, in order.
  std::vector<Exchange> Commands(const CommandMatch& Match) const;
  void ClearLog() { Log_.clear(); }
  // Whether calls are logged (they are by default). A fuzzer that reads no
  // log turns this off: every call is still served and counted against the
  // fault switches, and misuse still adds findings.
  void KeepLog(bool Keep) { KeepLog_ = Keep; }
  const std::vector<JournalRequest>& JournalRequests() const { return Journal_; }
  // Misuse the controller noticed: re-entrant transport calls, volumes the
  // machine refused.
  const std::vector<std::string>& Findings() const { return Findings_; }

  // ---- Partitions ---------------------------------------------------------
  std::optional<PartitionView> Find(const std::string& Label) const;
  std::vector<PartitionView> Partitions() const;
  // Adds (or replaces, by label) a partition; an attached one gets its volume.
  bool AddPartition(const PartitionSpec& Spec, std::string* Error = nullptr);
  // Forces a state without the volume side (a damaged partition).
  bool SetState(const std::string& Label, PartitionState State);
  // State of the last operation of a partition sub-function (0, 1 or 2).
  UINT8 OperationState(UINT8 Sub) const;

  // ---- Journal, session, bond ---------------------------------------------
  void SetQueryAnswer(JournalAnswer Answer) { Config_.QueryAnswer = std::move(Answer); }
  void SetDependencyAnswer(JournalAnswer Answer) { Config_.DependencyAnswer = std::move(Answer); }
  // Answers queries from the request document instead of QueryAnswer.
  void SetQueryResponder(std::function<JournalAnswer(const std::string& Request)> Responder) {
    Responder_ = std::move(Responder);
  }
  void SetJournalResult(UINT8 Sub, UINT8 Code) { Config_.JournalResult[Sub] = Code; }
  void SetDeferral(Operation Op, Deferral D) { Config_.Deferrals[Op] = D; }
  // False once the session ended or expired (no keep-alive within its
  // time-out).
  bool SessionOpen() const;
  UINT16 SessionHandle() const { return Session_; }
  UINT16 SessionTimeoutSeconds() const { return SessionTimeout_; }
  UINT64 KeepAlives() const { return KeepAlives_; }
  // Sessions the controller closed because no keep-alive came in time.
  UINT64 ExpiredSessions() const { return Expired_; }
  UINT8 BondState() const;
  const std::vector<UINT8>& BondReports() const { return BondReports_; }
  void SetVersion(UINT8 Major, UINT8 Minor) {
    Config_.VersionMajor = Major;
    Config_.VersionMinor = Minor;
  }
  void SetSystemType(UINT8 Type) { Config_.SystemType = Type; }

  // ---- Fault switches -----------------------------------------------------
  // The next Count calls matching Match answer F.
  void FailNext(const CommandMatch& Match, UINT32 Count, const Fault& F);
  // Every matching call from the N-th from now on (N >= 1) answers F.
  void FailFrom(const CommandMatch& Match, UINT64 N, const Fault& F);
  // GetBmcStatus: the next Count calls, or every call from the N-th on.
  void FailBmcStatusNext(UINT32 Count, EFI_STATUS Status);
  void FailBmcStatusFrom(UINT64 N, EFI_STATUS Status);
  void SetBmcState(UINT32 State) { Config_.BmcState = State; }
  void ClearFaults();

  // ---- The protocol members (the EFIAPI thunks forward here) -------------
  EFI_STATUS SendIpmiCommand(UINT8 NetFn, UINT8 Lun, UINT8 Command, const UINT8* Request,
                             UINT8 RequestSize, UINT8* Response, UINT8* ResponseSize);
  EFI_STATUS GetBmcStatus(UINT32* State);

 private:
  struct Record {
    KWTP_PROTOCOL Protocol;
    UINT32 Signature;
    Pylon* Owner;
  };
  struct Partition {
    PartitionSpec Spec;
    std::filesystem::path Folder;
    bool OwnFolder = false;   // a scratch folder the controller made
    bool VolumeOurs = false;  // the controller added the volume now standing for it
  };
  struct Reply {
    UINT8 Code = 0;
    std::vector<UINT8> Data;
    EFI_STATUS Status = EFI_SUCCESS;  // a transport status without a reply (Code 0, no data)
    bool NoReply = false;
    std::string Note;
  };
  struct Switch {
    CommandMatch Match;
    Fault F;
    UINT64 Seen = 0;   // matching calls since it was set
    UINT64 First = 1;  // the first call it fires on
    UINT64 Last = 0;   // the last (0: no end)
  };
  struct Running {
    Operation Op;
    UINT8 Sub;
    UINT64 Alarm;
  };

  static Pylon* From(KWTP_PROTOCOL* This);
  static std::vector<Pylon*>& LiveControllers();
  // Counts one call against every switch; the first that fires gives *Out.
  static bool TakeSwitch(std::vector<Switch>& Switches, UINT8 NetFn, UINT8 Command,
                         const std::vector<UINT8>& Request, Fault* Out);
  static Reply Cc(UINT8 Code, std::string Note = {});
  static Reply NotReady(std::string Note);
  static EFI_STATUS EFIAPI SendThunk(KWTP_PROTOCOL* This, UINT8 NetFn, UINT8 Lun, UINT8 Command,
                                     UINT8* Request, UINT8 RequestSize, UINT8* Response,
                                     UINT8* ResponseSize);
  static EFI_STATUS EFIAPI StatusThunk(KWTP_PROTOCOL* This, UINT32* State);

  Reply Dispatch(UINT8 NetFn, UINT8 Lun, UINT8 Command, const std::vector<UINT8>& Request);
  Reply DoPartition(const std::vector<UINT8>& Request);
  Reply DoJournal(const std::vector<UINT8>& Request);
  Reply DoBond(const std::vector<UINT8>& Request);
  Reply DoSystemInfo(const std::vector<UINT8>& Request);
  // The SDR, sensor, FRU and power-supply identity commands (pylon_sensors.cpp).
  Reply DoStorage(UINT8 Command, const std::vector<UINT8>& Request);
  Reply DoSensor(UINT8 Command, const std::vector<UINT8>& Request);
  Reply DoPsuIdentity(const std::vector<UINT8>& Request);

  // Partition helpers (pylon.cpp).
  Partition* FindByLabel(const std::string& Label);
  const Partition* FindByLabel(const std::string& Label) const;
  Partition* FindByIndex(bool Dynamic, UINT8 Index);
  std::vector<Partition*> Named(const UINT8* StaticMask, const UINT8* DynamicMask, bool* Unknown);
  UINT16 Bitmap(bool Dynamic) const;
  bool AddPartitionAt(const PartitionSpec& Spec, bool AtBoot, std::string* Error);
  bool PrepareFolder(Partition& P, std::string* Error);
  bool AddVolumeFor(Partition& P, bool AtBoot, std::string* Error);
  bool RemoveVolumeFor(Partition& P, std::string* Error);
  // Runs Effect (which answers a completion code, 0 for success) now, or
  // later as the operation's Deferral says, and answers Done (or what the
  // deferral answers). Sub is the partition sub-function whose status
  // query reports the operation.
  Reply Perform(Operation Op, UINT8 Sub, Reply Done, std::function<UINT8()> Effect);
  bool PartitionBusy() const;
  bool JournalBusy() const;
  bool SessionLive() const;
  void CheckSession();
  Reply PartitionReply(const std::vector<UINT8>& Request, std::vector<UINT8> Payload) const;

  // Journal helpers (pylon_journal.cpp).
  bool ReadRequestFile(const Partition& P, const std::string& Name, std::string* Text) const;
  bool WriteAnswer(const Partition& P, const JournalAnswer& Answer, std::string* Error);

  Machine& Owner_;
  PylonConfig Config_;
  Record Record_{};
  EFI_HANDLE Handle_ = nullptr;
  std::vector<UINT8> Path_;
  std::vector<Partition> Partitions_;
  std::map<UINT8, UINT8> OpState_;  // partition sub-function -> 0 / 1 / 2
  std::vector<Running> Running_;
  // The completion code of the last journal command that failed or was
  // refused (0: it was carried out); the status command answers it.
  UINT8 JournalFailure_ = 0;
  std::function<JournalAnswer(const std::string&)> Responder_;
  std::vector<JournalRequest> Journal_;
  bool SessionOpen_ = false;
  UINT16 Session_ = 0;
  UINT16 NextSession_ = 0;
  UINT16 SessionTimeout_ = 0;
  UINT64 LastKeepAliveNs_ = 0;
  UINT64 KeepAlives_ = 0;
  UINT64 Expired_ = 0;
  UINT8 BondState_ = 1;
  bool BondPending_ = false;  // BondState_ turns into BondFinal_ at BondSettlesAt_
  UINT8 BondFinal_ = 1;
  UINT64 BondSettlesAt_ = 0;
  std::vector<UINT8> BondReports_;
  UINT16 Reservation_ = 0;
  std::vector<Switch> Switches_;
  std::vector<Switch> StatusSwitches_;  // GetBmcStatus (Match unused, F.Status the answer)
  bool IncompletePending_ = false;
  bool InCall_ = false;
  std::vector<Exchange> Log_;
  bool KeepLog_ = true;
  std::vector<std::string> Findings_;
};

}  // namespace sim
