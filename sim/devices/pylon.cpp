// The simulated management controller: the transport, the partition, bond,
// version and system-information commands, fault switches and deferred
// completion. The journal commands and the answer files are in
// pylon_journal.cpp; the SDR, sensor, FRU and power-supply identity commands
// in pylon_sensors.cpp.
#include "sim/devices/pylon.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "sim/clock.h"
#include "sim/device_paths.h"
#include "sim/events.h"
#include "sim/handles.h"
#include "sim/machine.h"

namespace sim {

namespace {

// ACPI ids: the PCI root bridge (PNP0A03) and the IPMI system interface
// (IPI0001), compressed the EISA way.
constexpr UINT32 kIpmiHid = 0x00012609;

// Gives operation names for the notes of failed or deferred operations; a value outside the
// enumerators gets the generic "operation".
const char* OperationName(Operation Op) {
  switch (Op) {
    case Operation::Attach:
      return "attach";
    case Operation::Detach:
      return "detach";
    case Operation::Create:
      return "create";
    case Operation::AccessType:
      return "access type";
    case Operation::Delete:
      return "delete";
    case Operation::JournalUpdate:
      return "journal update";
    case Operation::JournalQuery:
      return "journal query";
    case Operation::JournalDependency:
      return "journal dependency check";
  }
  return "operation";
}

// Divides operations into the journal family and the partition family. Busy checks and Perform's
// completion bookkeeping rely on this split: journal results go to JournalFailure_, and the others
// go to OpState_.
bool IsJournal(Operation Op) {
  return Op == Operation::JournalUpdate || Op == Operation::JournalQuery ||
         Op == Operation::JournalDependency;
}

// The journal commands that carry something out (update, query, dependency
// check), not the status query.
bool IsJournalCommand(UINT8 NetFn, UINT8 Command, const std::vector<UINT8>& Request) {
  // The first request byte is the sub-function, so an empty request is never counted as a journal
  // command.
  if (NetFn != ipmi::kNetFnOem || Command != ipmi::kCmdJournal || Request.empty()) return false;
  return Request[0] == ipmi::kJrnUpdate || Request[0] == ipmi::kJrnQuery ||
         Request[0] == ipmi::kJrnDependency;
}

// Prints at least two hex digits and more when the value needs them: 5 gives "0x05" and 0x1234
// gives "0x1234".
std::string Hex2(UINT32 Value) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "0x%02X", Value);
  return Text;
}

// A partition's bit in the two-byte layout: byte 0 partitions 8-15, byte 1
// partitions 0-7.
void SetBit(UINT8 Mask[2], UINT8 Index) {
  // For example, index 3 sets bit 3 of Mask[1] (0x08) and index 10 sets bit 2 of Mask[0] (0x04).
  // AddPartitionAt keeps indexes at 15 or below, so the shift stays within a byte.
  if (Index < 8) {
    Mask[1] |= UINT8(1u << Index);
  } else {
    Mask[0] |= UINT8(1u << (Index - 8));
  }
}

// This is the inverse of SetBit and yields indexes in ascending order; Mask {0x01, 0x02} gives 1
// and 8.
std::vector<UINT8> IndexesOf(const UINT8 Mask[2]) {
  std::vector<UINT8> Out;
  for (UINT8 I = 0; I < 16; ++I) {
    UINT8 Byte = I < 8 ? Mask[1] : Mask[0];
    if (Byte & (1u << (I % 8))) Out.push_back(I);
  }
  return Out;
}

// Labels match exactly, with case significant.
bool SameLabel(const std::string& A, const std::string& B) {
  return A == B;
}

}  // namespace

// Any matches every command. Otherwise NetFn and command must both match, and a Sub of zero or
// more must also equal the first request byte, so an empty request never matches a switch that
// names a sub-function.
bool CommandMatch::Matches(UINT8 InNetFn, UINT8 InCommand,
                           const std::vector<UINT8>& Request) const {
  if (Any) return true;
  if (InNetFn != NetFn || InCommand != Command) return false;
  return Sub < 0 || (!Request.empty() && Request[0] == UINT8(Sub));
}

// Produces seven static partitions at indexes 0 to 6, each with its label and otherwise the
// default PartitionSpec fields.
std::vector<PartitionSpec> PylonConfig::DefaultPartitions() {
  static const char* const kLabels[] = {"TOL001", "TOL002", "TOL003", "TOL004",
                                        "TOL005", "TOL021", "TOL022"};
  std::vector<PartitionSpec> Out;
  for (UINT8 I = 0; I < 7; ++I) {
    PartitionSpec S;
    S.Label = kLabels[I];
    S.Index = I;
    Out.push_back(S);
  }
  return Out;
}

// ---------------------------------------------------------------------------
// Construction

Pylon::Pylon(Machine& Owner, PylonConfig Config) : Owner_(Owner), Config_(std::move(Config)) {
  Record_.Protocol.Revision = Config_.Revision;
  Record_.Protocol.SendIpmiCommand = SendThunk;
  Record_.Protocol.GetBmcStatus = StatusThunk;
  Record_.Signature = kSignature;
  Record_.Owner = this;
  // Registration comes before anything else can reach the table, so From recognises it as soon as
  // it is installed.
  LiveControllers().push_back(this);
  // Session handles start at FirstSessionHandle, and 0 is treated as 1; together with the wrap in
  // begin-session, handle 0 is never issued.
  NextSession_ = Config_.FirstSessionHandle != 0 ? Config_.FirstSessionHandle : 1;
  BondState_ = Config_.BondState;

  // Boot partitions that are refused become findings instead of stopping construction. AtBoot
  // makes any volume of an attached partition appear immediately.
  for (const PartitionSpec& Spec : Config_.Partitions) {
    std::string Error;
    if (!AddPartitionAt(Spec, /*AtBoot=*/true, &Error)) Findings_.push_back(Error);
  }
  if (Config_.Transport) {
    Path_ = dp::Join({dp::PciRoot(), dp::Pci(0x1F, 0), dp::Acpi(kIpmiHid, 0)});
    EFI_STATUS Status = Owner_.Handles().InstallMultipleProtocolInterfaces(
        &Handle_, {{&gEfiDevicePathProtocolGuid, dp::AsPath(Path_)},
                   {&gKwtpProtocolGuid, &Record_.Protocol}});
    // A failed install leaves Handle_ null, so the destructor skips the uninstall and the
    // transport simply does not exist.
    if (EFI_ERROR(Status)) {
      Findings_.push_back("pylon: the transport could not be installed");
      Handle_ = nullptr;
    }
  }
}

Pylon::~Pylon() {
  // Leaving the live list first means From no longer resolves this table while teardown runs.
  auto& Live = LiveControllers();
  Live.erase(std::remove(Live.begin(), Live.end(), this), Live.end());
  if (Owner_.Booted()) {
    // Pending deferred operations are cancelled, because their callbacks capture this and would
    // otherwise run against a destroyed controller.
    for (const Running& R : Running_) Owner_.Events().CancelAlarm(R.Alarm);
    for (Partition& P : Partitions_) {
      std::string Ignored;
      if (P.VolumeOurs) RemoveVolumeFor(P, &Ignored);
    }
    if (Handle_ != nullptr) {
      Owner_.Handles().UninstallMultipleProtocolInterfaces(
          Handle_, {{&gEfiDevicePathProtocolGuid, dp::AsPath(Path_)},
                    {&gKwtpProtocolGuid, &Record_.Protocol}});
    }
  }
  // Scratch folders the controller made are removed even when the machine is no longer booted,
  // since they live on the host.
  for (Partition& P : Partitions_) {
    if (P.OwnFolder) Owner_.RemoveScratchFolder(P.Folder);
  }
}

// ---------------------------------------------------------------------------
// The protocol

// A table the controller did not install may sit anywhere (a caller's copy on
// its stack): it is looked up among the live controllers before anything
// around it is read.
Pylon* Pylon::From(KWTP_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  for (Pylon* P : LiveControllers()) {
    if (&P->Record_.Protocol == This) {
      return P->Record_.Signature == kSignature ? P->Record_.Owner : nullptr;
    }
  }
  return nullptr;
}

// A function-local static, so the registry exists before the first controller registers, whatever
// the order of static initialisation.
std::vector<Pylon*>& Pylon::LiveControllers() {
  static std::vector<Pylon*> Live;
  return Live;
}

EFI_STATUS EFIAPI Pylon::SendThunk(KWTP_PROTOCOL* This, UINT8 NetFn, UINT8 Lun, UINT8 Command,
                                   UINT8* Request, UINT8 RequestSize, UINT8* Response,
                                   UINT8* ResponseSize) {
  // A table that no live controller owns is answered with EFI_INVALID_PARAMETER, and nothing
  // behind it is read.
  Pylon* Self = From(This);
  if (Self == nullptr) return EFI_INVALID_PARAMETER;
  return Self->SendIpmiCommand(NetFn, Lun, Command, Request, RequestSize, Response, ResponseSize);
}

EFI_STATUS EFIAPI Pylon::StatusThunk(KWTP_PROTOCOL* This, UINT32* State) {
  Pylon* Self = From(This);
  if (Self == nullptr) return EFI_INVALID_PARAMETER;
  return Self->GetBmcStatus(State);
}

// Every matching switch counts the call in Seen, but only the first one that fires supplies the
// fault. A switch fires while First <= Seen <= Last, and a Last of 0 means no end. For example,
// First 1 and Last 2 fail the next two matching calls. Once Seen reaches a non-zero Last, the
// switch is exhausted and removed.
bool Pylon::TakeSwitch(std::vector<Switch>& Switches, UINT8 NetFn, UINT8 Command,
                       const std::vector<UINT8>& Request, Fault* Out) {
  bool Fired = false;
  for (Switch& S : Switches) {
    if (!S.Match.Matches(NetFn, Command, Request)) continue;
    ++S.Seen;
    bool Fires = S.Seen >= S.First && (S.Last == 0 || S.Seen <= S.Last);
    if (Fires && !Fired) {
      *Out = S.F;
      Fired = true;
    }
  }
  Switches.erase(std::remove_if(Switches.begin(), Switches.end(),
                                [](const Switch& S) { return S.Last != 0 && S.Seen >= S.Last; }),
                 Switches.end());
  return Fired;
}

EFI_STATUS Pylon::SendIpmiCommand(UINT8 NetFn, UINT8 Lun, UINT8 Command, const UINT8* Request,
                                  UINT8 RequestSize, UINT8* Response, UINT8* ResponseSize) {
  Exchange E;
  E.AtNs = Owner_.Clock().Now();
  E.NetFn = NetFn;
  E.Lun = Lun;
  E.Command = Command;
  // Room is captured before validation so that even a refused exchange logs the buffer size the
  // caller offered.
  if (ResponseSize != nullptr) E.Room = *ResponseSize;
  // ResponseSize is required; Response may be NULL only when it offers no room, and Request may be
  // NULL only with a size of 0.
  if (ResponseSize == nullptr || (Response == nullptr && *ResponseSize != 0) ||
      (Request == nullptr && RequestSize != 0)) {
    E.Status = EFI_INVALID_PARAMETER;
    E.Note = "refused: bad parameters";
    if (KeepLog_) Log_.push_back(std::move(E));
    return EFI_INVALID_PARAMETER;
  }
  if (Request != nullptr) E.Request.assign(Request, Request + RequestSize);
  if (InCall_) {
    // A second request while one is in flight (from a timer notification
    // that interrupted the first): a real interface loses both.
    Findings_.push_back("pylon: re-entrant SendIpmiCommand (NetFn " + Hex2(NetFn) + ", command " +
                        Hex2(Command) + ") at " + std::to_string(E.AtNs) + " ns");
    *ResponseSize = 0;
    E.Status = EFI_DEVICE_ERROR;
    E.Note = "refused: another request is in flight";
    if (KeepLog_) Log_.push_back(std::move(E));
    return EFI_DEVICE_ERROR;
  }
  // InCall_ stays set through the latency Advance at the end, so a timer callback that sends
  // during that time is caught as re-entrant.
  InCall_ = true;

  Fault F;
  // Switches are consulted before dispatch, so a fault that does not execute keeps the command's
  // effects from happening.
  bool Injected = TakeSwitch(Switches_, NetFn, Command, E.Request, &F);
  Reply R;
  bool Shorten = Injected && F.Kind == FaultKind::ShortReply;
  // The command runs when no fault is injected, when the fault is marked Executes, or for
  // ShortReply, which by definition lets the command run.
  if (!Injected || F.Executes || Shorten) R = Dispatch(NetFn, Lun, Command, E.Request);
  if (Shorten) {
    // The command is carried out; a reply that made it back is cut.
    if (!R.NoReply && R.Code == 0 && R.Data.size() > F.Length) {
      R.Data.resize(F.Length);
      if (KeepLog_) {
        R.Note += (R.Note.empty() ? "" : "; ") + std::string("fault injected: reply cut to ") +
                  std::to_string(F.Length) + " bytes";
      }
    }
  } else if (Injected) {
    // The executed command's note is saved before the reply is replaced, so the log still shows
    // what happened before the fault hid the answer.
    std::string Done = R.Note;
    R = Reply{};
    R.NoReply = true;
    switch (F.Kind) {
      case FaultKind::Timeout:
        R.Status = EFI_TIMEOUT;
        break;
      case FaultKind::CompletionCode:
        R.NoReply = false;
        // A zero fault code becomes kCcUnspecified, so an injected completion code never reads as
        // success.
        R.Code = F.Code != 0 ? F.Code : ipmi::kCcUnspecified;
        // A journal command refused and not carried out: the journal status
        // reports the refusal, as after one the controller refused itself.
        if (!F.Executes && IsJournalCommand(NetFn, Command, E.Request)) JournalFailure_ = R.Code;
        break;
      case FaultKind::NotReady:
        R.Status = EFI_NOT_READY;
        break;
      case FaultKind::NoReply:
        R.Status = EFI_DEVICE_ERROR;
        break;
      case FaultKind::Status:
        R.Status = F.Status;
        break;
      case FaultKind::ShortReply:
        break;
    }
    R.Note = "fault injected" + (Done.empty() ? std::string() : " after: " + Done);
  }

  // Room is the caller's buffer size; each branch below overwrites *ResponseSize with the number
  // of bytes actually returned.
  UINT8 Room = *ResponseSize;
  EFI_STATUS Status;
  if (R.NoReply) {
    *ResponseSize = 0;
    Status = R.Status;
  } else if (R.Code != 0) {
    *ResponseSize = 0;
    // A completion code occupies one byte when the caller left room for it; the status is
    // EFI_DEVICE_ERROR either way.
    if (Room >= 1) {
      Response[0] = R.Code;
      *ResponseSize = 1;
    }
    Status = EFI_DEVICE_ERROR;
  } else {
    // A reply longer than the buffer is truncated and still succeeds: with room 3 and 5 data
    // bytes, 3 bytes are copied and the note records the cut.
    UINTN N = std::min<UINTN>(Room, R.Data.size());
    std::copy_n(R.Data.begin(), N, Response);
    *ResponseSize = UINT8(N);
    Status = EFI_SUCCESS;
    if (N < R.Data.size() && KeepLog_) {
      R.Note += (R.Note.empty() ? "" : "; ") + std::string("reply cut to ") + std::to_string(Room) +
                " of " + std::to_string(R.Data.size()) + " bytes";
    }
  }
  // Arms a one-shot flag so that the next GetBmcStatus reports the incomplete state after a
  // timed-out exchange.
  if (Status == EFI_TIMEOUT && Config_.IncompleteAfterTimeout) IncompletePending_ = true;

  if (KeepLog_) {
    E.Status = Status;
    E.Response.assign(Response, Response + *ResponseSize);
    E.Injected = Injected;
    E.Note = std::move(R.Note);
    Log_.push_back(std::move(E));
  }

  // The time the exchange takes on the wire; timers may fire meanwhile (with
  // this request still in flight).
  UINT64 Spend = Status == EFI_TIMEOUT ? Config_.TimeoutNs : Config_.LatencyNs;
  // Advancing the clock can fire timers while the request still counts as in flight, which is
  // exactly when re-entrant sends are refused.
  if (Spend != 0) Owner_.Events().Advance(Spend);
  InCall_ = false;
  return Status;
}

EFI_STATUS Pylon::GetBmcStatus(UINT32* State) {
  Exchange E;
  E.AtNs = Owner_.Clock().Now();
  E.StatusCall = true;
  if (State == nullptr) {
    E.Status = EFI_INVALID_PARAMETER;
    if (KeepLog_) Log_.push_back(E);
    return EFI_INVALID_PARAMETER;
  }
  Fault F;
  // Status switches are counted against a dummy command of NetFn 0, command 0 and an empty
  // request.
  if (TakeSwitch(StatusSwitches_, 0, 0, {}, &F)) {
    E.Status = F.Status;
    E.Injected = true;
    if (KeepLog_) Log_.push_back(E);
    return F.Status;
  }
  *State = IncompletePending_ ? KWTP_BMC_STATE_INCOMPLETE : Config_.BmcState;
  IncompletePending_ = false;
  E.State = *State;
  if (KeepLog_) Log_.push_back(E);
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// Fault switches

void Pylon::FailNext(const CommandMatch& Match, UINT32 Count, const Fault& F) {
  // A count of zero adds nothing; otherwise First 1 and Last Count fail the next Count matching
  // calls, after which the switch is removed.
  if (Count == 0) return;
  Switches_.push_back({Match, F, 0, 1, Count});
}

void Pylon::FailFrom(const CommandMatch& Match, UINT64 N, const Fault& F) {
  // Fails every matching call from the Nth one onward and is never exhausted; N 0 counts as 1.
  // With N 3, calls 1 and 2 pass and calls 3 and later fail.
  Switches_.push_back({Match, F, 0, N == 0 ? 1 : N, 0});
}

void Pylon::FailBmcStatusNext(UINT32 Count, EFI_STATUS Status) {
  if (Count == 0) return;
  StatusSwitches_.push_back({CommandMatch::All(), Fault::WithStatus(Status), 0, 1, Count});
}

void Pylon::FailBmcStatusFrom(UINT64 N, EFI_STATUS Status) {
  StatusSwitches_.push_back({CommandMatch::All(), Fault::WithStatus(Status), 0, N == 0 ? 1 : N, 0});
}

void Pylon::ClearFaults() {
  Switches_.clear();
  StatusSwitches_.clear();
}

// Only commands that were logged appear here (KeepLog_), and status calls are left out.
std::vector<Pylon::Exchange> Pylon::Commands(const CommandMatch& Match) const {
  std::vector<Exchange> Out;
  for (const Exchange& E : Log_) {
    if (!E.StatusCall && Match.Matches(E.NetFn, E.Command, E.Request)) Out.push_back(E);
  }
  return Out;
}

// ---------------------------------------------------------------------------
// Dispatch

Pylon::Reply Pylon::Dispatch(UINT8 NetFn, UINT8 Lun, UINT8 Command,
                             const std::vector<UINT8>& Request) {
  // The controller serves the system interface's LUN 0 only.
  if (Lun != 0) return Cc(ipmi::kCcInvalidCommand, "LUN " + std::to_string(Lun));
  // An unknown NetFn, or an unknown command within a known NetFn, ends at the invalid-command
  // reply below.
  switch (NetFn) {
    case ipmi::kNetFnOem:
      switch (Command) {
        case ipmi::kCmdPartition:
          return DoPartition(Request);
        case ipmi::kCmdJournal:
          return DoJournal(Request);
        case ipmi::kCmdBond:
          return DoBond(Request);
        case ipmi::kCmdVersion: {
          Reply R;
          // The reply is the major byte, the minor byte, and then any extra configured bytes, in
          // that order.
          R.Data = {Config_.VersionMajor, Config_.VersionMinor};
          R.Data.insert(R.Data.end(), Config_.VersionExtra.begin(), Config_.VersionExtra.end());
          R.Note = "version " + std::to_string(Config_.VersionMajor) + "." +
                   std::to_string(Config_.VersionMinor);
          return R;
        }
        case ipmi::kCmdPsuIdentity:
          return DoPsuIdentity(Request);
      }
      break;
    case ipmi::kNetFnApp:
      if (Command == ipmi::kCmdGetSystemInfo) return DoSystemInfo(Request);
      break;
    case ipmi::kNetFnStorage:
      return DoStorage(Command, Request);
    case ipmi::kNetFnSensor:
      return DoSensor(Command, Request);
  }
  return Cc(ipmi::kCcInvalidCommand, "unknown command");
}

// A completion-code reply carries no data bytes; SendIpmiCommand returns only the code byte.
Pylon::Reply Pylon::Cc(UINT8 Code, std::string Note) {
  Reply R;
  R.Code = Code;
  R.Note = std::move(Note);
  return R;
}

// A reply that never arrives: the caller gets EFI_NOT_READY and zero bytes.
Pylon::Reply Pylon::NotReady(std::string Note) {
  Reply R;
  R.NoReply = true;
  R.Status = EFI_NOT_READY;
  R.Note = std::move(Note);
  return R;
}

Pylon::Reply Pylon::DoSystemInfo(const std::vector<UINT8>& Request) {
  // The request needs four bytes. Bit 7 of byte 0 asks for the parameter revision alone. Bytes 1
  // and 2 form the lookup key, and a configured entry takes precedence over the built-in (0xDD, 2)
  // answer.
  if (Request.size() < 4) return Cc(ipmi::kCcLengthInvalid);
  Reply R;
  R.Data = {0x11};                  // parameter revision
  if (Request[0] & 0x80) return R;  // revision only
  auto Key = std::make_pair(Request[1], Request[2]);
  auto It = Config_.SystemInfo.find(Key);
  if (It != Config_.SystemInfo.end()) {
    R.Data.insert(R.Data.end(), It->second.begin(), It->second.end());
  } else if (Key == std::make_pair(UINT8(0xDD), UINT8(2))) {
    // Set selector, eight bytes the system does not use, the system type.
    R.Data.insert(R.Data.end(), {0x02, 0, 0, 0, 0, 0, 0, 0, 0, Config_.SystemType, 0});
    R.Note = "system type " + std::to_string(Config_.SystemType);
  } else {
    return Cc(ipmi::kCcParameterNotSupported, "parameter not supported");
  }
  return R;
}

Pylon::Reply Pylon::DoBond(const std::vector<UINT8>& Request) {
  // The first byte picks query or issue; an issue also needs the validation byte, which may be 0,
  // 1 or 2.
  if (Request.empty()) return Cc(ipmi::kCcLengthInvalid);
  Reply R;
  switch (Request[0]) {
    case ipmi::kBondQuery:
      R.Data = {BondState()};
      R.Note = "bond state " + std::to_string(R.Data[0]);
      return R;
    case ipmi::kBondIssue: {
      if (Request.size() < 2) return Cc(ipmi::kCcLengthInvalid);
      UINT8 Validation = Request[1];
      if (Validation > 2) return Cc(ipmi::kCcInvalidData, "validation status out of range");
      BondReports_.push_back(Validation);
      // A successful validation (with or without warnings) bonds the new
      // storage; anything else leaves it unbonded.
      UINT8 Final = Validation <= 1 ? 0 : 1;
      // A report with the same outcome as the one already pending or settled changes nothing. A
      // different outcome starts a new transition.
      if (BondPending_ && Final == BondFinal_) {
        // The same report again while the bond is being made (or once it
        // is made): the controller goes on with the one it has.
        R.Data = {BondState()};
        R.Note = "bond report " + std::to_string(Validation) + " again, state " +
                 std::to_string(R.Data[0]);
        return R;
      }
      // With a pending time, the state reads 2 until Now reaches BondSettlesAt_; without one, the
      // final state applies at once.
      if (Config_.BondPendingNs != 0) {
        BondState_ = 2;
        BondPending_ = true;
        BondFinal_ = Final;
        BondSettlesAt_ = Owner_.Clock().Now() + Config_.BondPendingNs;
      } else {
        BondState_ = Final;
        BondPending_ = false;
      }
      R.Data = {BondState()};
      R.Note = "bond report " + std::to_string(Validation) + ", state " + std::to_string(R.Data[0]);
      return R;
    }
  }
  return Cc(ipmi::kCcInvalidData, "unknown bond sub-function");
}

// The state settles lazily from the clock and no alarm is involved: with a settle time of 5000 ns,
// a query at 4999 ns reads 2 and one at 5000 ns reads the final state. BondState_ itself is not
// rewritten.
UINT8 Pylon::BondState() const {
  if (BondPending_ && Owner_.Clock().Now() >= BondSettlesAt_) return BondFinal_;
  return BondState_;
}

// ---------------------------------------------------------------------------
// Partitions

Pylon::Partition* Pylon::FindByLabel(const std::string& Label) {
  for (Partition& P : Partitions_) {
    if (SameLabel(P.Spec.Label, Label)) return &P;
  }
  return nullptr;
}

const Pylon::Partition* Pylon::FindByLabel(const std::string& Label) const {
  // The const overload reuses the mutable search; nothing is modified.
  return const_cast<Pylon*>(this)->FindByLabel(Label);
}

// Static and dynamic partitions have separate index spaces, so the same index may exist once in
// each.
Pylon::Partition* Pylon::FindByIndex(bool Dynamic, UINT8 Index) {
  for (Partition& P : Partitions_) {
    if (P.Spec.Dynamic == Dynamic && P.Spec.Index == Index) return &P;
  }
  return nullptr;
}

// The static mask is read before the dynamic one, and a NULL mask is skipped. Unknown is set if
// any bit names an empty slot, yet the partitions that do exist are still returned.
std::vector<Pylon::Partition*> Pylon::Named(const UINT8* StaticMask, const UINT8* DynamicMask,
                                            bool* Unknown) {
  std::vector<Partition*> Out;
  *Unknown = false;
  for (int Kind = 0; Kind < 2; ++Kind) {
    const UINT8* Mask = Kind == 0 ? StaticMask : DynamicMask;
    if (Mask == nullptr) continue;
    for (UINT8 Index : IndexesOf(Mask)) {
      Partition* P = FindByIndex(Kind == 1, Index);
      if (P == nullptr) {
        *Unknown = true;
      } else {
        Out.push_back(P);
      }
    }
  }
  return Out;
}

// The two mask bytes are packed with Mask[0] (partitions 8 to 15) in the low byte. Static
// partitions 0 to 6 give Mask[1] 0x7F and therefore 0x7F00.
UINT16 Pylon::Bitmap(bool Dynamic) const {
  UINT8 Mask[2] = {0, 0};
  for (const Partition& P : Partitions_) {
    if (P.Spec.Dynamic == Dynamic) SetBit(Mask, P.Spec.Index);
  }
  return UINT16(Mask[0] | (Mask[1] << 8));
}

std::optional<Pylon::PartitionView> Pylon::Find(const std::string& Label) const {
  const Partition* P = FindByLabel(Label);
  if (P == nullptr) return std::nullopt;
  // Returns a copy of the spec and folder, not a handle into the live partition.
  return PartitionView{P->Spec, P->Folder};
}

std::vector<Pylon::PartitionView> Pylon::Partitions() const {
  std::vector<PartitionView> Out;
  for (const Partition& P : Partitions_) Out.push_back({P.Spec, P.Folder});
  return Out;
}

bool Pylon::SetState(const std::string& Label, PartitionState State) {
  Partition* P = FindByLabel(Label);
  // Only the recorded state changes; volumes are left alone. Absent is refused because removing a
  // partition goes through AddPartition with an Absent spec.
  if (P == nullptr || State == PartitionState::Absent) return false;
  P->Spec.State = State;
  return true;
}

UINT8 Pylon::OperationState(UINT8 Sub) const {
  auto It = OpState_.find(Sub);
  // A sub-function never run reads 0. Perform sets 0 for success, 1 for failure and 2 while an
  // operation is deferred.
  return It == OpState_.end() ? 0 : It->second;
}

bool Pylon::AddPartition(const PartitionSpec& Spec, std::string* Error) {
  std::string Ignored;
  // Host-side additions are not boot-time, so any volume follows the partition's or the
  // controller's appearance setting.
  return AddPartitionAt(Spec, /*AtBoot=*/false, Error != nullptr ? Error : &Ignored);
}

bool Pylon::AddPartitionAt(const PartitionSpec& Spec, bool AtBoot, std::string* Error) {
  std::string Where = "pylon: partition \"" + Spec.Label + "\": ";
  // A label needs 1 to 6 characters, matching the six label bytes of the info and create commands.
  if (Spec.Label.empty() || Spec.Label.size() > 6) {
    *Error = Where + "a label has 1 to 6 characters";
    return false;
  }
  if (Spec.Index > 15) {
    *Error = Where + "index above 15";
    return false;
  }
  // An existing partition with the same label is torn down first, and the index check comes after
  // that. This lets a spec replace a partition at its own index and lets an Absent spec act as a
  // delete.
  if (Partition* Old = FindByLabel(Spec.Label)) {
    if (Old->VolumeOurs && !RemoveVolumeFor(*Old, Error)) return false;
    if (Old->OwnFolder) Owner_.RemoveScratchFolder(Old->Folder);
    // The partition is erased by its offset in the vector; Old must not be used after this.
    Partitions_.erase(Partitions_.begin() + (Old - Partitions_.data()));
  }
  if (Spec.State == PartitionState::Absent) return true;
  if (FindByIndex(Spec.Dynamic, Spec.Index) != nullptr) {
    *Error = Where + "index " + std::to_string(Spec.Index) + " is taken";
    return false;
  }
  Partition P;
  P.Spec = Spec;
  // A volume already carrying the label is adopted as the partition's attached storage, with no
  // folder prepared and no new volume added.
  Volume* Existing = Owner_.HasVolumes() ? Owner_.Volumes().Find(Spec.Label) : nullptr;
  if (Existing != nullptr) {
    // A volume with the partition's label is the attached partition.
    P.Folder = Existing->HostFolder();
    P.Spec.State = PartitionState::Attached;
  } else if (!PrepareFolder(P, Error)) {
    return false;
  }
  Partitions_.push_back(std::move(P));
  // Added is taken after the push_back, because the push may reallocate and move earlier elements.
  Partition& Added = Partitions_.back();
  if (Existing == nullptr && Added.Spec.State == PartitionState::Attached) {
    if (!AddVolumeFor(Added, AtBoot, Error)) {
      // A volume that is refused leaves the partition recorded but detached, and the call reports
      // failure.
      Added.Spec.State = PartitionState::Detached;
      return false;
    }
  }
  return true;
}

bool Pylon::PrepareFolder(Partition& P, std::string* Error) {
  // A given host folder must already be a directory. Without one, a scratch folder is made and
  // owned, to be removed on replacement or destruction.
  if (!P.Spec.HostFolder.empty()) {
    std::error_code Ec;
    if (!std::filesystem::is_directory(P.Spec.HostFolder, Ec)) {
      *Error = "pylon: partition \"" + P.Spec.Label + "\": no folder " + P.Spec.HostFolder.string();
      return false;
    }
    P.Folder = P.Spec.HostFolder;
    return true;
  }
  if (!Owner_.MakeScratchFolder("tessel-pylon", &P.Folder)) {
    *Error = "pylon: partition \"" + P.Spec.Label + "\": no scratch folder";
    return false;
  }
  P.OwnFolder = true;
  return true;
}

bool Pylon::AddVolumeFor(Partition& P, bool AtBoot, std::string* Error) {
  VolumeSpec V = VolumeSpec::Folder(P.Spec.Label, P.Folder);
  // Access 0 makes the volume read-only; a SizeKiB of 64 becomes 65536 bytes, and 0 leaves the
  // size to the volume.
  V.ReadOnly = P.Spec.Access == 0;
  if (P.Spec.SizeKiB != 0) V.VolumeSize = UINT64(P.Spec.SizeKiB) * 1024;
  // Boot partitions appear immediately. Otherwise the partition's own timing is used, and failing
  // that the controller's default.
  if (AtBoot) {
    V.When = Appearance::Immediately;
  } else if (P.Spec.When) {
    V.When = *P.Spec.When;
    V.Polls = P.Spec.Polls;
  } else {
    V.When = Config_.When;
    V.Polls = Config_.Polls;
  }
  std::string Why;
  if (Owner_.Volumes().AddVolume(V, &Why) == nullptr) {
    *Error = "pylon: the volume of \"" + P.Spec.Label + "\" was refused: " + Why;
    Findings_.push_back(*Error);
    return false;
  }
  P.VolumeOurs = true;
  return true;
}

bool Pylon::RemoveVolumeFor(Partition& P, std::string* Error) {
  // VolumeOurs is cleared first and restored only on a real failure. A volume that is already
  // gone, or EFI_NOT_FOUND, counts as removed.
  P.VolumeOurs = false;
  Volume* V = Owner_.Volumes().Find(P.Spec.Label);
  if (V == nullptr) return true;
  EFI_STATUS Status = Owner_.Volumes().RemoveVolume(V);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    *Error = "pylon: the volume of \"" + P.Spec.Label + "\" could not be removed";
    Findings_.push_back(*Error);
    P.VolumeOurs = true;
    return false;
  }
  return true;
}

bool Pylon::PartitionBusy() const {
  // Any running non-journal operation makes the partition side busy; JournalBusy below is its
  // counterpart.
  for (const Running& R : Running_) {
    if (!IsJournal(R.Op)) return true;
  }
  return false;
}

bool Pylon::JournalBusy() const {
  for (const Running& R : Running_) {
    if (IsJournal(R.Op)) return true;
  }
  return false;
}

bool Pylon::SessionLive() const {
  if (!SessionOpen_) return false;
  // A time-out of 0 keeps the session alive forever. With 30 s, it stays live while no more than
  // 30,000,000,000 ns have passed since the last keep-alive.
  if (SessionTimeout_ == 0) return true;
  return Owner_.Clock().Now() - LastKeepAliveNs_ <= UINT64(SessionTimeout_) * 1'000'000'000ULL;
}

bool Pylon::SessionOpen() const {
  return SessionLive();
}

// Called at the start of every partition command, so an expired session is closed and counted
// before the handle is checked.
void Pylon::CheckSession() {
  if (SessionOpen_ && !SessionLive()) {
    SessionOpen_ = false;
    ++Expired_;
  }
}

Pylon::Reply Pylon::PartitionReply(const std::vector<UINT8>& Request,
                                   std::vector<UINT8> Payload) const {
  Reply R;
  // The session handle bytes 1 and 2 are echoed ahead of the payload; callers have already ensured
  // that the request holds at least three bytes.
  R.Data = {Request[1], Request[2]};
  R.Data.insert(R.Data.end(), Payload.begin(), Payload.end());
  return R;
}

Pylon::Reply Pylon::Perform(Operation Op, UINT8 Sub, Reply Done, std::function<UINT8()> Effect) {
  // Journal operations record their result code in JournalFailure_. Other operations set their
  // sub-function's state to 0 on success or 1 on failure.
  auto Finish = [this, Op, Sub](UINT8 Code) {
    if (IsJournal(Op)) {
      JournalFailure_ = Code;
    } else {
      OpState_[Sub] = Code == 0 ? 0 : 1;
    }
  };
  Deferral D;
  auto It = Config_.Deferrals.find(Op);
  if (It != Config_.Deferrals.end()) D = It->second;
  if (D.DelayNs == 0) {
    // With no delay the result is settled now; FailsAtEnd skips the effect entirely and fails with
    // kCcUnspecified.
    UINT8 Code = D.FailsAtEnd ? ipmi::kCcUnspecified : Effect();
    Finish(Code);
    if (Code != 0) return Cc(Code, std::string(OperationName(Op)) + " failed");
    return Done;
  }
  // A deferred operation first shows as in progress: its sub-function's state becomes 2, or the
  // journal failure is cleared.
  if (IsJournal(Op)) {
    JournalFailure_ = 0;
  } else {
    OpState_[Sub] = 2;
  }
  UINT64 At = Owner_.Clock().Now() + D.DelayNs;
  // The alarm id is known only after ScheduleAt returns, so the callback reads it through this
  // shared slot to remove its own Running_ entry.
  auto Slot = std::make_shared<UINT64>(0);
  bool Fails = D.FailsAtEnd;
  UINT64 Id = Owner_.Events().ScheduleAt(At, [this, Slot, Fails, Effect, Finish]() {
    Running_.erase(std::remove_if(Running_.begin(), Running_.end(),
                                  [&](const Running& R) { return R.Alarm == *Slot; }),
                   Running_.end());
    // The effect runs at completion time, so it acts on the state of the partitions then, not at
    // the time of the request.
    Finish(Fails ? ipmi::kCcUnspecified : Effect());
  });
  *Slot = Id;
  Running_.push_back({Op, Sub, Id});
  Done.Note += "; completes at " + std::to_string(At) + " ns";
  // A non-success answer still leaves the operation scheduled. The caller sees a completion code
  // or a missing reply while the work goes on.
  if (D.Answer == EFI_SUCCESS) return Done;
  Reply R;
  R.Note = Done.Note;
  if (D.Code != 0) {
    R.Code = D.Code;
  } else {
    R.NoReply = true;
    R.Status = D.Answer;
  }
  return R;
}

Pylon::Reply Pylon::DoPartition(const std::vector<UINT8>& Request) {
  if (Request.empty()) return Cc(ipmi::kCcLengthInvalid);
  CheckSession();
  // Sub-function byte 0; every sub-function except begin-session also needs the two handle bytes
  // that follow it.
  UINT8 Sub = Request[0];
  UINT64 Now = Owner_.Clock().Now();

  if (Sub == ipmi::kPartBeginSession) {
    if (Request.size() < 4) return Cc(ipmi::kCcLengthInvalid);
    std::string Note = SessionOpen_ ? "session replaced; " : "";
    Session_ = NextSession_++;
    // Wrapping past 0xFFFF skips 0, so handle 0 is never issued.
    if (NextSession_ == 0) NextSession_ = 1;
    SessionOpen_ = true;
    // The time-out is little-endian in bytes 2 and 3, so 0x1E 0x00 means 30 s. The new handle is
    // returned big-endian, and an open session is replaced.
    SessionTimeout_ = UINT16(Request[2] | (Request[3] << 8));
    LastKeepAliveNs_ = Now;
    Reply R;
    R.Data = {UINT8(Session_ >> 8), UINT8(Session_), 0, 0, 0};
    R.Note = Note + "session " + Hex2(Session_) + " begun, time-out " +
             std::to_string(SessionTimeout_) + " s";
    return R;
  }
  if (Request.size() < 3) return Cc(ipmi::kCcLengthInvalid);
  // The handle is big-endian in bytes 1 and 2, so 0x00 0x05 is handle 5. Without strict checking,
  // a wrong handle is still served, but it cannot end or refresh the session.
  UINT16 Handle = UINT16((Request[1] << 8) | Request[2]);
  bool HandleOk = SessionOpen_ && Handle == Session_;
  if (Config_.StrictSessionHandle && !HandleOk) {
    return Cc(ipmi::kCcInvalidData, "session handle " + Hex2(Handle) + " is not open");
  }

  switch (Sub) {
    case ipmi::kPartEndSession: {
      Reply R = PartitionReply(Request, {0, 0});
      R.Note = HandleOk ? "session " + Hex2(Handle) + " ended" : "no such session";
      if (HandleOk) SessionOpen_ = false;
      return R;
    }
    case ipmi::kPartKeepAlive: {
      Reply R = PartitionReply(Request, {0, 0});
      ++KeepAlives_;
      // Every keep-alive is counted, but only one carrying the open handle postpones expiry.
      if (HandleOk) LastKeepAliveNs_ = Now;
      R.Note = HandleOk ? "keep-alive" : "keep-alive for no session";
      return R;
    }
    case ipmi::kPartBitmaps: {
      UINT16 S = Bitmap(false);
      UINT16 D = Bitmap(true);
      // Each mask is returned in the request's two-byte layout: static 8 to 15, static 0 to 7, two
      // zero bytes, then dynamic 8 to 15 and dynamic 0 to 7.
      return PartitionReply(Request, {UINT8(S), UINT8(S >> 8), 0, 0, UINT8(D), UINT8(D >> 8)});
    }
    case ipmi::kPartInfo: {
      if (Request.size() < 5) return Cc(ipmi::kCcLengthInvalid);
      UINT8 Type = Request[3];
      UINT8 Index = Request[4];
      // Type 0 selects a static slot and 0x80 a dynamic one.
      if ((Type != 0 && Type != 0x80) || Index > 15)
        return Cc(ipmi::kCcInvalidData, "no such slot");
      std::vector<UINT8> Payload = {Type, Index, 0, 0, 0, 0, 0, 0, 0};
      Partition* P = FindByIndex(Type == 0x80, Index);
      if (P != nullptr) {
        std::copy(P->Spec.Label.begin(), P->Spec.Label.end(), Payload.begin() + 2);
        // Bytes 2 to 7 hold the label, zero-padded. Byte 8 holds the state in bits 0 and 1 and the
        // access flag in bit 4.
        Payload[8] = UINT8((UINT8(P->Spec.State) & 3) | ((P->Spec.Access & 1) << 4));
      }
      Reply R = PartitionReply(Request, Payload);
      R.Note = P != nullptr ? "info " + P->Spec.Label : "info: empty slot";
      return R;
    }
    case ipmi::kPartAttach:
    case ipmi::kPartDetach:
    case ipmi::kPartAccess: {
      bool Access = Sub == ipmi::kPartAccess;
      // Attach and detach need 9 bytes and access needs 12. The static mask is in bytes 3 and 4,
      // the dynamic mask in bytes 7 and 8, and the access type in byte 11.
      if (Request.size() < (Access ? 12u : 9u)) return Cc(ipmi::kCcLengthInvalid);
      const UINT8 Static[2] = {Request[3], Request[4]};
      const UINT8 Dynamic[2] = {Request[7], Request[8]};
      bool Unknown;
      std::vector<Partition*> Targets = Named(Static, Dynamic, &Unknown);
      if (Unknown) return Cc(ipmi::kCcInvalidData, "a mask names no partition");
      if (Targets.empty()) return Cc(ipmi::kCcInvalidData, "no partition named");
      UINT8 AccessType = Access ? Request[11] : 0;
      if (Access && AccessType > 1) return Cc(ipmi::kCcInvalidData, "access type out of range");
      // Any running partition operation blocks all three sub-functions; attaching is also blocked
      // while a journal operation runs.
      if (PartitionBusy() || (Sub == ipmi::kPartAttach && JournalBusy())) {
        return NotReady("busy with an earlier operation");
      }
      std::vector<std::string> Labels;
      for (Partition* P : Targets) {
        // A damaged target refuses the whole request before anything is scheduled.
        if (Sub == ipmi::kPartAttach && P->Spec.State == PartitionState::Damaged) {
          return Cc(ipmi::kCcNotInPresentState, P->Spec.Label + " is damaged");
        }
        Labels.push_back(P->Spec.Label);
      }
      std::string List;
      for (const std::string& L : Labels) List += (List.empty() ? "" : " ") + L;
      Reply Done = PartitionReply(Request, {0, 0});
      Operation Op = Sub == ipmi::kPartAttach   ? Operation::Attach
                     : Sub == ipmi::kPartDetach ? Operation::Detach
                                                : Operation::AccessType;
      Done.Note = std::string(OperationName(Op)) + " " + List;
      if (Access) Done.Note += " to " + std::to_string(AccessType);
      // The effect captures labels and not pointers, because the partition vector may change
      // before a deferred run. A label that has gone by then fails the result, and the remaining
      // labels are still processed.
      return Perform(Op, Sub, Done, [this, Labels, Sub, AccessType]() -> UINT8 {
        UINT8 Result = 0;
        for (const std::string& L : Labels) {
          Partition* P = FindByLabel(L);
          if (P == nullptr) {
            Result = ipmi::kCcUnspecified;
            continue;
          }
          std::string Error;
          if (Sub == ipmi::kPartAttach) {
            // A partition that is already attached is skipped and counts as success.
            if (P->Spec.State == PartitionState::Attached) continue;
            if (!AddVolumeFor(*P, false, &Error)) {
              Result = ipmi::kCcUnspecified;
              continue;
            }
            P->Spec.State = PartitionState::Attached;
          } else if (Sub == ipmi::kPartDetach) {
            if (P->Spec.State != PartitionState::Attached) continue;
            if (!RemoveVolumeFor(*P, &Error)) {
              Result = ipmi::kCcUnspecified;
              continue;
            }
            P->Spec.State = PartitionState::Detached;
          } else {
            if (P->Spec.Access == AccessType) continue;
            P->Spec.Access = AccessType;
            // The host sees the storage go away and come back with the new
            // write protection, as a USB device enumerated again.
            if (P->Spec.State == PartitionState::Attached &&
                (!RemoveVolumeFor(*P, &Error) || !AddVolumeFor(*P, false, &Error))) {
              Result = ipmi::kCcUnspecified;
            }
          }
        }
        return Result;
      });
    }
    case ipmi::kPartCreate: {
      if (Request.size() < 12) return Cc(ipmi::kCcLengthInvalid);
      // The size in units is little-endian, and each unit is 32 KiB, so 4 units is 128 KiB. The
      // label occupies bytes 5 to 10 and stops at a zero byte; byte 11 is the type.
      UINT32 Units = UINT32(Request[3] | (Request[4] << 8));
      std::string Label;
      for (int I = 5; I < 11 && Request[I] != 0; ++I) Label += char(Request[I]);
      UINT8 Type = Request[11];
      if (Units == 0 || Label.empty()) return Cc(ipmi::kCcInvalidData, "no size or no label");
      if (FindByLabel(Label) != nullptr) return Cc(ipmi::kCcInvalidData, Label + " exists");
      if (PartitionBusy()) return NotReady("busy with an earlier operation");
      UINT64 Used = 0;
      for (const Partition& P : Partitions_) {
        if (P.Spec.Dynamic) Used += P.Spec.SizeKiB;
      }
      UINT32 SizeKiB = Units * 32;
      // Capacity is measured against the sum of the dynamic partitions' sizes.
      if (Used + SizeKiB > Config_.DynamicCapacityKiB) return Cc(ipmi::kCcOutOfSpace, "no room");
      int Index = -1;
      // The lowest free dynamic index is chosen at request time. The effect checks the label and
      // index again, because another create may have taken them before a deferred completion.
      for (int I = 0; I < 16 && Index < 0; ++I) {
        if (FindByIndex(true, UINT8(I)) == nullptr) Index = I;
      }
      if (Index < 0) return Cc(ipmi::kCcOutOfSpace, "no free dynamic slot");
      Reply Done = PartitionReply(Request, {UINT8(Index), 0});
      Done.Note = "create " + Label + " at dynamic " + std::to_string(Index);
      return Perform(Operation::Create, Sub, Done, [this, Label, Index, SizeKiB, Type]() -> UINT8 {
        PartitionSpec Spec;
        Spec.Label = Label;
        Spec.Index = UINT8(Index);
        Spec.Dynamic = true;
        Spec.SizeKiB = SizeKiB;
        Spec.Type = Type;
        std::string Error;
        if (FindByLabel(Label) != nullptr || FindByIndex(true, UINT8(Index)) != nullptr ||
            !AddPartitionAt(Spec, false, &Error)) {
          return ipmi::kCcUnspecified;
        }
        return 0;
      });
    }
    case ipmi::kPartDelete: {
      if (Request.size() < 9) return Cc(ipmi::kCcLengthInvalid);
      // Only dynamic partitions can be deleted, so only the dynamic mask in bytes 7 and 8 is read.
      const UINT8 Dynamic[2] = {Request[7], Request[8]};
      bool Unknown;
      std::vector<Partition*> Targets = Named(nullptr, Dynamic, &Unknown);
      if (Unknown || Targets.empty()) return Cc(ipmi::kCcInvalidData, "a mask names no partition");
      if (PartitionBusy() || JournalBusy()) return NotReady("busy with an earlier operation");
      std::vector<std::string> Labels;
      for (Partition* P : Targets) {
        // An attached partition refuses the whole delete; it has to be detached first.
        if (P->Spec.State == PartitionState::Attached) {
          return Cc(ipmi::kCcNotInPresentState, P->Spec.Label + " is attached");
        }
        Labels.push_back(P->Spec.Label);
      }
      Reply Done = PartitionReply(Request, {0, 0});
      Done.Note = "delete";
      for (const std::string& L : Labels) Done.Note += " " + L;
      return Perform(Operation::Delete, Sub, Done, [this, Labels]() -> UINT8 {
        for (const std::string& L : Labels) {
          PartitionSpec Gone;
          Gone.Label = L;
          Gone.State = PartitionState::Absent;
          std::string Error;
          // Each deletion goes through AddPartitionAt with an Absent spec, which removes the
          // partition's volume and scratch folder. The result is 0 whatever happens.
          AddPartitionAt(Gone, false, &Error);
        }
        return 0;
      });
    }
    case ipmi::kPartStatus: {
      if (Request.size() < 4) return Cc(ipmi::kCcLengthInvalid);
      // Byte 3 names the sub-function whose last operation is reported: 0 succeeded or never ran,
      // 1 failed, 2 still running.
      Reply R = PartitionReply(Request, {OperationState(Request[3])});
      R.Note = "status of " + std::to_string(Request[3]) + ": " + std::to_string(R.Data[2]);
      return R;
    }
  }
  return Cc(ipmi::kCcInvalidData, "unknown partition sub-function");
}

}  // namespace sim
