/*
 * Turns the JSON settings of a scenario into the setup of two simulated devices: a Pylon
 * controller and a debug service. It then builds each device on the machine and reports its state
 * back as JSON. For the controller, SetupPylon runs ReadPylonConfig, which fills a
 * sim::PylonConfig through ReadPylon and its helpers and then checks the fault lists with no
 * controller. It then constructs sim::Pylon and runs ReadFaults again to arm those faults on it.
 * SetupDebug follows the same shape through ReadDebugConfig. Every reader reports a bad value
 * through Fail with a dotted path such as "partitions[2].label", and the Reading wrapper turns
 * that into the bool result and the Error text.
 */
#include "sim/tesselsim/controller_devices.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string_view>
#include <system_error>

#include "sim/devices/pylon_sensors.h"
#include "sim/tesselsim/json_read.h"
#include "sim/tesselsim/scenario_files.h"
#include "support/print.h"

namespace tesselsim {

using namespace json;

namespace {

// A status: a name ("timeout", "device_error", ...) or a number.
EFI_STATUS Status(const Json& Value, const std::string& Path) {
  // A non-empty string whose first character is not a digit is looked up as a name, so "timeout"
  // gives EFI_TIMEOUT. Anything else goes to Number, including a string that begins with a digit.
  // The cast to unsigned char keeps std::isdigit defined for bytes above 127.
  if (Value.is_string() && !Value.get<std::string>().empty() &&
      !std::isdigit(static_cast<unsigned char>(Value.get<std::string>()[0]))) {
    return Choice<EFI_STATUS>(Value, Path,
                              {{"success", EFI_SUCCESS},
                               {"timeout", EFI_TIMEOUT},
                               {"device_error", EFI_DEVICE_ERROR},
                               {"not_ready", EFI_NOT_READY},
                               {"unsupported", EFI_UNSUPPORTED},
                               {"no_response", EFI_NO_RESPONSE},
                               {"aborted", EFI_ABORTED},
                               {"access_denied", EFI_ACCESS_DENIED},
                               {"invalid_parameter", EFI_INVALID_PARAMETER},
                               {"not_found", EFI_NOT_FOUND}});
  }
  // The limit is the full 64-bit range, so a raw EFI_STATUS with its top bit set is accepted as a
  // number.
  return Number(Value, Path, UINT64(-1));
}

// "immediately", {"after_polls": N}, "usb_reconnect", "connect_all".
void Appear(const Json& Value, const std::string& Path, sim::Appearance* When, UINT32* Polls) {
  // The object form may hold only "after_polls", which CheckKeys enforces. The count is capped at
  // 0xFFFFFFFF, so the UINT32 cast keeps it whole.
  if (Value.is_object()) {
    CheckKeys(Value, Path, {"after_polls"});
    const Json* N = Find(Value, "after_polls");
    if (N == nullptr) Fail(Path, "expected {\"after_polls\": N}");
    *When = sim::Appearance::AfterPolls;
    *Polls = UINT32(Number(*N, Member(Path, "after_polls"), 0xFFFFFFFF));
    // Returns before the string choice; the string forms below set Polls to 0, so a count left by
    // an earlier setting does not survive a switch to "immediately".
    return;
  }
  *When = Choice<sim::Appearance>(Value, Path,
                                  {{"immediately", sim::Appearance::Immediately},
                                   {"usb_reconnect", sim::Appearance::AfterUsbReconnect},
                                   {"connect_all", sim::Appearance::AfterConnectAll}});
  *Polls = 0;
}

// A file or folder inside the scenario folder (no link on the way).
std::filesystem::path Inside(const std::filesystem::path& Scenario, const std::string& Relative,
                             EntryKind Wanted, const std::string& Where) {
  std::filesystem::path Out;
  std::string Why;
  // FindInside fills Out on success and Why on failure, and Why is reported at Where, the JSON
  // path of the setting.
  if (!FindInside(Scenario, Relative, Wanted, &Out, &Why)) Fail(Where, Why);
  return Out;
}

// Resolves Relative to a file inside the scenario folder, then reads it whole. A read failure
// quotes the relative name ahead of the reason, as in "\"q.xml\" <reason>".
std::string ReadText(const std::filesystem::path& Scenario, const std::string& Relative,
                     const std::string& Where) {
  std::filesystem::path Path = Inside(Scenario, Relative, EntryKind::File, Where);
  std::string Text, Why;
  if (!ReadInputFile(Path, &Text, &Why)) Fail(Where, "\"" + Relative + "\" " + Why);
  return Text;
}

// Starts from Default, so any key left out keeps the earlier answer; ReadPylon passes in the
// current answer to be changed.
sim::JournalAnswer Answer(const Json& V, const std::string& P,
                          const std::filesystem::path& Scenario, sim::JournalAnswer Default) {
  CheckKeys(V, P, {"form", "document", "file"});
  if (const Json* X = Find(V, "form")) {
    Default.Form = Choice<sim::AnswerForm>(*X, Member(P, "form"),
                                           {{"plain", sim::AnswerForm::Plain},
                                            {"gzip", sim::AnswerForm::Gzip},
                                            {"factinv", sim::AnswerForm::EmptyWithFactInv},
                                            {"none", sim::AnswerForm::None}});
  }
  // Both keys would set Document, so giving both is refused instead of letting one silently win.
  if (Find(V, "document") && Find(V, "file")) Fail(P, "give \"document\" or \"file\", not both");
  if (const Json* X = Find(V, "document")) Default.Document = String(*X, Member(P, "document"));
  if (const Json* X = Find(V, "file")) {
    std::string Where = Member(P, "file");
    // The file is read now, while the settings are read; later edits to it do not reach the
    // controller.
    Default.Document = ReadText(Scenario, String(*X, Where), Where);
  }
  return Default;
}

// Precondition: V holds "kind", because it is dereferenced without a check; ReadFaults checks this
// before calling.
sim::Fault ReadFault(const Json& V, const std::string& P) {
  sim::Fault F;
  F.Kind = Choice<sim::FaultKind>(*Find(V, "kind"), Member(P, "kind"),
                                  {{"timeout", sim::FaultKind::Timeout},
                                   {"completion_code", sim::FaultKind::CompletionCode},
                                   {"not_ready", sim::FaultKind::NotReady},
                                   {"no_reply", sim::FaultKind::NoReply},
                                   {"status", sim::FaultKind::Status},
                                   {"short_reply", sim::FaultKind::ShortReply}});
  if (const Json* X = Find(V, "code")) F.Code = UINT8(Number(*X, Member(P, "code"), 0xFF));
  if (const Json* X = Find(V, "length")) {
    // "length" is refused for any other kind, even though it is read after "code".
    if (F.Kind != sim::FaultKind::ShortReply)
      Fail(Member(P, "length"), "only a short_reply takes it");
    F.Length = UINT8(Number(*X, Member(P, "length"), 0xFF));
  }
  // Set before "executes" is read, so a short_reply executes by default but an explicit "executes"
  // still overrides it.
  if (F.Kind == sim::FaultKind::ShortReply) F.Executes = true;
  // Checked after "code" is read, so an explicit "code": 0 is refused along with a missing code
  // whenever F.Code starts at 0.
  if (F.Kind == sim::FaultKind::CompletionCode && F.Code == 0) {
    Fail(P, "a completion_code fault needs a non-zero \"code\"");
  }
  if (const Json* X = Find(V, "status")) F.Status = Status(*X, Member(P, "status"));
  if (const Json* X = Find(V, "executes")) F.Executes = Bool(*X, Member(P, "executes"));
  return F;
}

// "command" is either an object {"netfn": N, "cmd": M} for one exact command or one of the names
// below. The optional "sub" then narrows it to a sub-function.
sim::CommandMatch ReadMatch(const Json& V, const std::string& P) {
  sim::CommandMatch M;
  const Json* C = Find(V, "command");
  if (C == nullptr) Fail(P, "needs \"command\"");
  std::string Where = Member(P, "command");
  if (C->is_object()) {
    CheckKeys(*C, Where, {"netfn", "cmd"});
    // CheckKeys only rejects unknown keys, so the two required ones are tested here before they
    // are dereferenced.
    if (!Find(*C, "netfn") || !Find(*C, "cmd")) Fail(Where, "needs \"netfn\" and \"cmd\"");
    M = sim::CommandMatch::Of(UINT8(Number(*Find(*C, "netfn"), Member(Where, "netfn"), 0xFF)),
                              UINT8(Number(*Find(*C, "cmd"), Member(Where, "cmd"), 0xFF)));
  } else {
    M = Choice<sim::CommandMatch>(*C, Where,
                                  {{"any", sim::CommandMatch::All()},
                                   {"partition", sim::CommandMatch::Partition()},
                                   {"journal", sim::CommandMatch::Journal()},
                                   {"bond", sim::CommandMatch::Bond()},
                                   {"version", sim::CommandMatch::Version()},
                                   {"system_info", sim::CommandMatch::SystemInfo()},
                                   {"sdr_info", sim::CommandMatch::SdrInfo()},
                                   {"reserve_sdr", sim::CommandMatch::ReserveSdr()},
                                   {"get_sdr", sim::CommandMatch::GetSdr()},
                                   {"sensor_reading", sim::CommandMatch::SensorReading()},
                                   {"read_fru", sim::CommandMatch::ReadFru()},
                                   {"psu_identity", sim::CommandMatch::PsuIdentity()}});
  }
  // "any" sets M.Any and matches every command, so a sub-function on it is refused; any other
  // match takes a value from 0 to 255.
  if (const Json* S = Find(V, "sub")) {
    if (M.Any) Fail(Member(P, "sub"), "\"any\" takes no sub-function");
    M.Sub = INT32(Number(*S, Member(P, "sub"), 0xFF));
  }
  return M;
}

// "next": N calls from now, or "from": the N-th call on.
void Counts(const Json& V, const std::string& P, bool* From, UINT64* N) {
  const Json* Next = Find(V, "next");
  const Json* Start = Find(V, "from");
  // The two null tests are equal when both keys are given or neither is, and both cases fail.
  if ((Next == nullptr) == (Start == nullptr)) Fail(P, "give exactly one of \"next\" and \"from\"");
  *From = Start != nullptr;
  *N = Number(*(Start ? Start : Next), Member(P, *From ? "from" : "next"), 0xFFFFFFFF);
  // Zero is refused in both forms, so "next": 1 means the very next matching call and "from": 1
  // means every call from the first on.
  if (*N == 0) Fail(Member(P, *From ? "from" : "next"), "must be at least 1");
}

// A number from 0 to 255; used for every one-byte field.
UINT8 Byte(const Json& Value, const std::string& Path) {
  return UINT8(Number(Value, Path, 0xFF));
}

// Merges one entry into List. An entry whose label is already in List updates that spec, and any
// other label is appended. Keys left out keep the earlier values.
void ReadPartition(const Json& E, const std::string& Path, const std::filesystem::path& Scenario,
                   const std::filesystem::path& CopyTo, std::vector<sim::PartitionSpec>* List) {
  CheckKeys(
      E, Path,
      {"label", "index", "dynamic", "state", "folder", "size_kib", "type", "access", "appear"});
  const Json* L = Find(E, "label");
  if (L == nullptr) Fail(Path, "needs \"label\"");
  std::string Label = String(*L, Member(Path, "label"));
  // The label also names the partition's folder in the scratch folder.
  if (!IsPlainName(Label, 6))
    Fail(Member(Path, "label"), "a label is 1 - 6 letters, digits, '_' or '-', found " + Show(*L));
  // An entry with the label of a default partition changes that partition.
  auto It = std::find_if(List->begin(), List->end(),
                         [&](const sim::PartitionSpec& S) { return S.Label == Label; });
  // S starts as a copy of the existing spec, so only the keys given in E change it.
  sim::PartitionSpec S;
  if (It != List->end()) S = *It;
  S.Label = Label;
  // State is read before the index check, because a new partition marked "absent" may leave out
  // "index".
  if (const Json* X = Find(E, "state")) {
    S.State = Choice<sim::PartitionState>(*X, Member(Path, "state"),
                                          {{"attached", sim::PartitionState::Attached},
                                           {"detached", sim::PartitionState::Detached},
                                           {"damaged", sim::PartitionState::Damaged},
                                           {"absent", sim::PartitionState::Absent}});
  }
  if (const Json* X = Find(E, "index")) {
    // Index is capped at 15.
    S.Index = UINT8(Number(*X, Member(Path, "index"), 15));
  } else if (It == List->end() && S.State != sim::PartitionState::Absent) {
    Fail(Path, "a new partition needs \"index\"");
  }
  if (const Json* X = Find(E, "dynamic")) S.Dynamic = Bool(*X, Member(Path, "dynamic"));
  if (const Json* X = Find(E, "folder")) {
    std::string Where = Member(Path, "folder");
    std::filesystem::path From = Inside(Scenario, String(*X, Where), EntryKind::Folder, Where);
    // The scenario folder is never written: the partition works on a copy
    // (links stay links, which the volume and the controller do not follow).
    std::filesystem::path To = CopyTo / Label;
    std::error_code Ec;
    // Errors from these two calls land in Ec and are not checked; CopyTree reports its own failure
    // through Why.
    std::filesystem::create_directories(CopyTo, Ec);
    // Clears a copy left by an earlier entry for the same label, so the new copy does not mix with
    // the old files.
    std::filesystem::remove_all(To, Ec);  // an earlier entry for the same label
    std::string Why;
    if (!CopyTree(From, To, &Why)) Fail(Where, Why);
    // The partition is served from the copy under CopyTo, never from the scenario folder itself.
    S.HostFolder = To;
  }
  if (const Json* X = Find(E, "size_kib"))
    S.SizeKiB = UINT32(Number(*X, Member(Path, "size_kib"), 0xFFFFFFFF));
  if (const Json* X = Find(E, "type")) S.Type = Byte(*X, Member(Path, "type"));
  // Access is 0 or 1, matching PylonState, which only reports access when it is not 1.
  if (const Json* X = Find(E, "access")) S.Access = UINT8(Number(*X, Member(Path, "access"), 1));
  if (const Json* X = Find(E, "appear")) {
    sim::Appearance When;
    // Appear writes the poll count straight into S; the appearance goes through the local When
    // first.
    Appear(*X, Member(Path, "appear"), &When, &S.Polls);
    S.When = When;
  }
  // It still points at the matched entry because List was not changed since the search.
  if (It != List->end()) {
    *It = S;
  } else {
    List->push_back(S);
  }
}

// "chassis": {"fans": N or a list, "psus": M or a list}; counts take the
// defaults of sim::ChassisSpec::Default, list entries change them.
void ReadChassis(const Json& V, sim::PylonConfig* Out) {
  // Count gives 0 for an absent key, the number itself (at most 16) for a number, and the length
  // (at most 16) for a list. For example, "fans": [{}, {"reading": 40}] asks Default for two fans
  // and then sets the second fan's reading to 40.
  const std::string P = "chassis";
  CheckKeys(V, P, {"fans", "psus"});
  const Json* Fans = Find(V, "fans");
  const Json* Psus = Find(V, "psus");
  auto Count = [&](const Json* X, const std::string& Where) -> UINT32 {
    if (X == nullptr) return 0;
    if (!X->is_array()) return UINT32(Number(*X, Where, 16));
    if (X->size() > 16) Fail(Where, "at most 16 entries");
    return UINT32(X->size());
  };
  sim::ChassisSpec C =
      sim::ChassisSpec::Default(Count(Fans, Member(P, "fans")), Count(Psus, Member(P, "psus")));
  if (Fans != nullptr && Fans->is_array()) {
    for (size_t I = 0; I < Fans->size(); ++I) {
      std::string Path = Item(Member(P, "fans"), I);
      const Json& E = (*Fans)[I];
      CheckKeys(E, Path, {"id", "sensor", "reading", "flags"});
      // Relies on Default having built one fan per list item, since it was given the list's
      // length.
      sim::FanSpec& F = C.Fans[I];
      if (const Json* X = Find(E, "id")) {
        F.IdString = String(*X, Member(Path, "id"));
        // The limits count bytes of the std::string, not characters: 31 for a fan ID, 30 for a FRU
        // name, 14 for a serial and 8 for firmware text.
        if (F.IdString.size() > 31) Fail(Member(Path, "id"), "an ID string has at most 31 bytes");
      }
      if (const Json* X = Find(E, "sensor")) F.Sensor = Byte(*X, Member(Path, "sensor"));
      if (const Json* X = Find(E, "reading")) F.Reading = Byte(*X, Member(Path, "reading"));
      if (const Json* X = Find(E, "flags")) F.Flags = Byte(*X, Member(Path, "flags"));
    }
  }
  if (Psus != nullptr && Psus->is_array()) {
    for (size_t I = 0; I < Psus->size(); ++I) {
      std::string Path = Item(Member(P, "psus"), I);
      const Json& E = (*Psus)[I];
      CheckKeys(E, Path,
                {"instance", "fru_id", "name", "serial", "component_id", "firmware", "identity",
                 "locator"});
      sim::PsuSpec& S = C.Psus[I];
      if (const Json* X = Find(E, "instance")) S.Instance = Byte(*X, Member(Path, "instance"));
      if (const Json* X = Find(E, "fru_id")) S.FruId = Byte(*X, Member(Path, "fru_id"));
      if (const Json* X = Find(E, "name")) {
        S.Name = String(*X, Member(Path, "name"));
        if (S.Name.size() > 30) Fail(Member(Path, "name"), "a FRU name has at most 30 bytes");
      }
      if (const Json* X = Find(E, "serial")) {
        S.Serial = String(*X, Member(Path, "serial"));
        if (S.Serial.size() > 14) Fail(Member(Path, "serial"), "a serial has at most 14 bytes");
      }
      if (const Json* X = Find(E, "component_id"))
        S.ComponentId = UINT32(Number(*X, Member(Path, "component_id"), 0xFFFFFFFF));
      if (const Json* X = Find(E, "firmware")) {
        S.Firmware = String(*X, Member(Path, "firmware"));
        if (S.Firmware.size() > 8)
          Fail(Member(Path, "firmware"), "a firmware text has at most 8 bytes");
      }
      if (const Json* X = Find(E, "identity")) S.Identity = Bool(*X, Member(Path, "identity"));
      if (const Json* X = Find(E, "locator")) S.Locator = Bool(*X, Member(Path, "locator"));
    }
  }
  // The finished chassis goes into Out before the raw "sdr", "sensors", "fru" and "psu_identity"
  // keys are read, which is the order the comment above the call relies on.
  sim::AddChassis(*Out, C);
}

// Reads the top-level controller object into Out, changing only the fields whose keys are present.
// P is empty because these keys sit at the root, so their paths are their bare names.
void ReadPylon(const Json& V, const std::filesystem::path& Scenario,
               const std::filesystem::path& CopyTo, sim::PylonConfig* Out) {
  const std::string P;
  CheckKeys(V, P,
            {"transport",
             "revision",
             "version",
             "version_extra",
             "system_type",
             "system_info",
             "partitions",
             "appear",
             "dynamic_capacity_kib",
             "deferred",
             "journal",
             "bond",
             "session",
             "bmc_state",
             "incomplete_after_timeout",
             "latency_us",
             "timeout_ms",
             "faults",
             "bmc_status_faults",
             "sdr",
             "sensors",
             "fru",
             "psu_identity",
             "chassis"});
  if (const Json* X = Find(V, "transport")) Out->Transport = Bool(*X, "transport");
  // The revision may use the full 64 bits.
  if (const Json* X = Find(V, "revision")) Out->Revision = Number(*X, "revision", UINT64(-1));
  if (const Json* X = Find(V, "version")) {
    std::string Text = String(*X, "version");
    unsigned Major, Minor;
    int Used = 0;
    // %n stores how many characters were used, and comparing it with the length refuses trailing
    // text. "1.2" is accepted, "1.2x" uses 3 of 4 characters and fails, and "300.1" fails the 255
    // limit.
    if (std::sscanf(Text.c_str(), "%u.%u%n", &Major, &Minor, &Used) != 2 ||
        size_t(Used) != Text.size() || Major > 255 || Minor > 255) {
      Fail("version", "\"" + Text + "\" is not MAJOR.MINOR (0 - 255 each)");
    }
    Out->VersionMajor = UINT8(Major);
    Out->VersionMinor = UINT8(Minor);
  }
  if (const Json* X = Find(V, "version_extra")) Out->VersionExtra = Hex(*X, "version_extra");
  if (const Json* X = Find(V, "system_type")) Out->SystemType = Byte(*X, "system_type");
  if (const Json* X = Find(V, "system_info")) {
    if (!X->is_array()) Fail("system_info", "expected a list");
    for (size_t I = 0; I < X->size(); ++I) {
      std::string Path = Item("system_info", I);
      const Json& E = (*X)[I];
      CheckKeys(E, Path, {"parameter", "set", "hex"});
      if (!Find(E, "parameter") || !Find(E, "hex")) Fail(Path, "needs \"parameter\" and \"hex\"");
      // "set" defaults to 0. Entries are keyed by the (parameter, set) pair, so a later entry with
      // the same pair replaces the earlier one.
      UINT8 Set = Find(E, "set") ? Byte(*Find(E, "set"), Member(Path, "set")) : 0;
      Out->SystemInfo[{Byte(*Find(E, "parameter"), Member(Path, "parameter")), Set}] =
          Hex(*Find(E, "hex"), Member(Path, "hex"));
    }
  }
  if (const Json* X = Find(V, "partitions")) {
    if (!X->is_array()) Fail("partitions", "expected a list");
    for (size_t I = 0; I < X->size(); ++I) {
      // Entries are applied in order. A later entry with a label already read finds that partition
      // in Out->Partitions and changes it.
      ReadPartition((*X)[I], Item("partitions", I), Scenario, CopyTo, &Out->Partitions);
    }
  }
  if (const Json* X = Find(V, "appear")) Appear(*X, "appear", &Out->When, &Out->Polls);
  if (const Json* X = Find(V, "dynamic_capacity_kib")) {
    Out->DynamicCapacityKiB = UINT32(Number(*X, "dynamic_capacity_kib", 0xFFFFFFFF));
  }
  if (const Json* X = Find(V, "deferred")) {
    static const std::pair<std::string_view, sim::Operation> kOps[] = {
        {"attach", sim::Operation::Attach},
        {"detach", sim::Operation::Detach},
        {"create", sim::Operation::Create},
        {"access_type", sim::Operation::AccessType},
        {"delete", sim::Operation::Delete},
        {"journal_update", sim::Operation::JournalUpdate},
        {"journal_query", sim::Operation::JournalQuery},
        {"journal_dependency", sim::Operation::JournalDependency}};
    if (!X->is_object()) Fail("deferred", "expected an object");
    // Each key names one operation and maps to its own deferral object.
    for (auto It = X->begin(); It != X->end(); ++It) {
      std::string Path = Member("deferred", It.key());
      auto Op = std::find_if(std::begin(kOps), std::end(kOps),
                             [&](const auto& E) { return E.first == It.key(); });
      if (Op == std::end(kOps)) {
        Fail(Path,
             "unknown operation (attach, detach, create, access_type, delete, "
             "journal_update, journal_query, journal_dependency)");
      }
      CheckKeys(*It, Path, {"delay_ms", "answer", "code", "fails"});
      sim::Deferral D;
      if (const Json* Y = Find(*It, "delay_ms"))
        D.DelayNs = Number(*Y, Member(Path, "delay_ms"), 1ULL << 40) * 1'000'000;
      if (const Json* Y = Find(*It, "answer")) D.Answer = Status(*Y, Member(Path, "answer"));
      if (const Json* Y = Find(*It, "code")) D.Code = Byte(*Y, Member(Path, "code"));
      if (const Json* Y = Find(*It, "fails")) D.FailsAtEnd = Bool(*Y, Member(Path, "fails"));
      // D starts fresh, so each operation's deferral is replaced whole, not merged with what Out
      // held.
      Out->Deferrals[Op->second] = D;
    }
  }
  if (const Json* X = Find(V, "journal")) {
    CheckKeys(*X, "journal", {"query", "dependency", "result", "busy_code"});
    if (const Json* Y = Find(*X, "query")) {
      // The current answer is passed as the default, so "query": {"form": "gzip"} changes the form
      // and keeps the document.
      Out->QueryAnswer = Answer(*Y, "journal.query", Scenario, Out->QueryAnswer);
    }
    if (const Json* Y = Find(*X, "dependency")) {
      Out->DependencyAnswer = Answer(*Y, "journal.dependency", Scenario, Out->DependencyAnswer);
    }
    if (const Json* Y = Find(*X, "result")) {
      CheckKeys(*Y, "journal.result", {"update", "query", "dependency"});
      if (const Json* Z = Find(*Y, "update"))
        Out->JournalResult[sim::ipmi::kJrnUpdate] = Byte(*Z, "journal.result.update");
      if (const Json* Z = Find(*Y, "query"))
        Out->JournalResult[sim::ipmi::kJrnQuery] = Byte(*Z, "journal.result.query");
      if (const Json* Z = Find(*Y, "dependency")) {
        Out->JournalResult[sim::ipmi::kJrnDependency] = Byte(*Z, "journal.result.dependency");
      }
    }
    if (const Json* Y = Find(*X, "busy_code")) Out->JournalBusyCode = Byte(*Y, "journal.busy_code");
  }
  if (const Json* X = Find(V, "bond")) {
    CheckKeys(*X, "bond", {"state", "pending_ms"});
    // The bond state runs from 0 to 2; pending_ms uses the same 2^40 cap and scaling as delay_ms.
    if (const Json* Y = Find(*X, "state")) Out->BondState = UINT8(Number(*Y, "bond.state", 2));
    if (const Json* Y = Find(*X, "pending_ms"))
      Out->BondPendingNs = Number(*Y, "bond.pending_ms", 1ULL << 40) * 1'000'000;
  }
  if (const Json* X = Find(V, "session")) {
    CheckKeys(*X, "session", {"first_handle", "strict"});
    if (const Json* Y = Find(*X, "first_handle")) {
      Out->FirstSessionHandle = UINT16(Number(*Y, "session.first_handle", 0xFFFF));
      // Checked after the cast, so 0 is refused here while values above 0xFFFF are already refused
      // by Number.
      if (Out->FirstSessionHandle == 0) Fail("session.first_handle", "0 is not a handle");
    }
    if (const Json* Y = Find(*X, "strict")) Out->StrictSessionHandle = Bool(*Y, "session.strict");
  }
  if (const Json* X = Find(V, "bmc_state"))
    Out->BmcState = UINT32(Number(*X, "bmc_state", 0xFFFFFFFF));
  if (const Json* X = Find(V, "incomplete_after_timeout")) {
    Out->IncompleteAfterTimeout = Bool(*X, "incomplete_after_timeout");
  }
  if (const Json* X = Find(V, "latency_us"))
    Out->LatencyNs = Number(*X, "latency_us", 1ULL << 40) * 1000;
  if (const Json* X = Find(V, "timeout_ms"))
    Out->TimeoutNs = Number(*X, "timeout_ms", 1ULL << 40) * 1'000'000;
  // The chassis's records come first; the raw "sdr" records follow them and
  // the raw sensors, FRU areas and identities replace the chassis's.
  if (const Json* X = Find(V, "chassis")) ReadChassis(*X, Out);
  if (const Json* X = Find(V, "sdr")) {
    if (!X->is_array()) Fail("sdr", "expected a list of hex records");
    // Raw records are appended after any records the chassis added, never replacing them.
    for (size_t I = 0; I < X->size(); ++I) Out->Sdr.push_back(Hex((*X)[I], Item("sdr", I)));
  }
  if (const Json* X = Find(V, "sensors")) {
    if (!X->is_object()) Fail("sensors", "expected an object keyed by sensor number");
    for (auto It = X->begin(); It != X->end(); ++It) {
      std::string Path = Member("sensors", It.key());
      // An object key is always a string, so it is wrapped in a Json value for Byte to read as a
      // sensor number from 0 to 255.
      UINT8 Number8 = Byte(Json(It.key()), Path);
      CheckKeys(*It, Path, {"reading", "flags", "states"});
      sim::SensorReading R;
      if (const Json* Y = Find(*It, "reading")) R.Reading = Byte(*Y, Member(Path, "reading"));
      if (const Json* Y = Find(*It, "flags")) R.Flags = Byte(*Y, Member(Path, "flags"));
      if (const Json* Y = Find(*It, "states")) R.States = Byte(*Y, Member(Path, "states"));
      // Replaces any reading already held for that sensor number, including one the chassis set.
      Out->Sensors[Number8] = R;
    }
  }
  // "fru" and "psu_identity" share one shape, an object of number keys to hex data, so one loop
  // reads both.
  for (const char* Key : {"fru", "psu_identity"}) {
    const Json* X = Find(V, Key);
    if (X == nullptr) continue;
    if (!X->is_object()) Fail(Key, "expected an object keyed by number, of hex data");
    // Picks the destination map from the key name; any key other than "fru" lands in PsuIdentity.
    auto& Map = std::string_view(Key) == "fru" ? Out->Fru : Out->PsuIdentity;
    for (auto It = X->begin(); It != X->end(); ++It) {
      std::string Path = Member(Key, It.key());
      // Replaces any entry already held for that number.
      Map[Byte(Json(It.key()), Path)] = Hex(*It, Path);
    }
  }
}

// The fault switches: checked (Controller NULL) or armed.
void ReadFaults(const Json& V, sim::Pylon* Controller) {
  // With a null Controller, every entry is still parsed and checked in full and nothing is armed;
  // ReadPylonConfig relies on this to check the switches early.
  if (const Json* X = Find(V, "faults")) {
    if (!X->is_array()) Fail("faults", "expected a list");
    for (size_t I = 0; I < X->size(); ++I) {
      std::string Path = Item("faults", I);
      const Json& E = (*X)[I];
      CheckKeys(E, Path,
                {"command", "sub", "kind", "code", "status", "executes", "length", "next", "from"});
      // Checked before ReadFault, which dereferences "kind" without testing it.
      if (!Find(E, "kind")) Fail(Path, "needs \"kind\"");
      sim::CommandMatch M = ReadMatch(E, Path);
      sim::Fault F = ReadFault(E, Path);
      bool From;
      UINT64 N;
      Counts(E, Path, &From, &N);
      // Parsing comes before this test, so the checking pass catches every error the arming pass
      // would.
      if (Controller == nullptr) continue;
      if (From) {
        Controller->FailFrom(M, N, F);
      } else {
        // Counts caps N at 0xFFFFFFFF, so the UINT32 cast keeps its value.
        Controller->FailNext(M, UINT32(N), F);
      }
    }
  }
  if (const Json* X = Find(V, "bmc_status_faults")) {
    if (!X->is_array()) Fail("bmc_status_faults", "expected a list");
    for (size_t I = 0; I < X->size(); ++I) {
      std::string Path = Item("bmc_status_faults", I);
      const Json& E = (*X)[I];
      CheckKeys(E, Path, {"status", "next", "from"});
      EFI_STATUS S =
          Find(E, "status") ? Status(*Find(E, "status"), Member(Path, "status")) : EFI_DEVICE_ERROR;
      bool From;
      UINT64 N;
      Counts(E, Path, &From, &N);
      if (Controller == nullptr) continue;
      if (From) {
        Controller->FailBmcStatusFrom(N, S);
      } else {
        Controller->FailBmcStatusNext(UINT32(N), S);
      }
    }
  }
}

// Uses the same split as Status: a name that does not start with a digit is looked up, and
// anything else is read as a 32-bit number.
UINT32 Level(const Json& Value, const std::string& Path) {
  if (Value.is_string() && !Value.get<std::string>().empty() &&
      !std::isdigit(static_cast<unsigned char>(Value.get<std::string>()[0]))) {
    return Choice<UINT32>(Value, Path,
                          {{"plaid", NORV_LOG_THEYVE_GONE_TO_PLAID},
                           {"ludicrously_verbose", NORV_LOG_LUDICROUSLY_VERBOSE},
                           {"ridiculously_verbose", NORV_LOG_RIDICULOUSLY_VERBOSE},
                           {"ioctls", NORV_LOG_IOCTLS},
                           {"trace", NORV_LOG_TRACE},
                           {"warning", NORV_LOG_WARNING},
                           {"critical", NORV_LOG_CRITICAL},
                           {"always", NORV_LOG_ALWAYS}});
  }
  return UINT32(Number(Value, Path, 0xFFFFFFFF));
}

const char* StateName(sim::PartitionState S) {
  switch (S) {
    case sim::PartitionState::Attached:
      return "attached";
    case sim::PartitionState::Detached:
      return "detached";
    case sim::PartitionState::Damaged:
      return "damaged";
    case sim::PartitionState::Absent:
      return "absent";
  }
  // Reached only for a value outside the four named states.
  return "?";
}

// "Success", "Time out", ... as %r prints it, or the number.
std::string StatusWord(EFI_STATUS Status) {
  // A null name means no text is known for the status, and the number is shown instead.
  const CHAR16* Name = StatusToString(Status);
  if (Name == nullptr) {
    char Text[24];
    // "0x" plus at most 16 hex digits and the terminator need 19 bytes, so 24 is enough.
    std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Status));
    return Text;
  }
  std::string Out;
  // Each CHAR16 unit is narrowed to char, which keeps ASCII names as they are.
  for (; *Name != 0; ++Name) Out.push_back(char(*Name));
  return Out;
}

std::string JournalName(UINT8 Sub) {
  switch (Sub) {
    case sim::ipmi::kJrnUpdate:
      return "update";
    case sim::ipmi::kJrnQuery:
      return "query";
    case sim::ipmi::kJrnDependency:
      return "dependency";
  }
  // A sub-function without a name is shown as a decimal number.
  return std::to_string(Sub);
}

}  // namespace

// Fills Out from Value and checks the fault switches without arming them. Partition folders are
// copied under CopyTo. The result is false with Error set when any value is refused.
bool ReadPylonConfig(const Json& Value, const std::filesystem::path& ScenarioFolder,
                     const std::filesystem::path& CopyTo, sim::PylonConfig* Out,
                     std::string* Error) {
  return Reading("value", Error, [&] {
    ReadPylon(Value, ScenarioFolder, CopyTo, Out);
    // The switches are checked here too, so a bad one fails before the
    // machine gets a controller.
    ReadFaults(Value, nullptr);
  });
}

bool ReadDebugConfig(const Json& Value, sim::DebugServiceConfig* Out, std::string* Error) {
  // A target's type is its position here plus 1: Console is 1 and Network is 5, matching the
  // 1-based loop in DebugState.
  static const char* const kNames[] = {"Console", "Serial", "File", "IPMI", "Network"};
  return Reading("value", Error, [&] {
    CheckKeys(Value, "", {"install", "version", "level", "targets", "missing"});
    if (const Json* X = Find(Value, "missing")) {
      Out->Missing = ChoiceList<sim::DebugMember>(*X, "missing",
                                                  {{"GetLogLevel", sim::DebugMember::GetLogLevel},
                                                   {"SetLogLevel", sim::DebugMember::SetLogLevel},
                                                   {"GetTargets", sim::DebugMember::GetTargets},
                                                   {"SetTarget", sim::DebugMember::SetTarget},
                                                   {"Log", sim::DebugMember::Log}});
    }
    if (const Json* X = Find(Value, "install")) Out->Install = Bool(*X, "install");
    if (const Json* X = Find(Value, "version"))
      Out->Version = UINT32(Number(*X, "version", 0xFFFFFFFF));
    if (const Json* X = Find(Value, "level")) Out->Level = Level(*X, "level");
    if (const Json* X = Find(Value, "targets")) {
      if (!X->is_object()) Fail("targets", "expected an object keyed by target name");
      for (auto It = X->begin(); It != X->end(); ++It) {
        std::string Path = Member("targets", It.key());
        auto Name = std::find(std::begin(kNames), std::end(kNames), It.key());
        if (Name == std::end(kNames))
          Fail(Path, "unknown target (Console, Serial, File, IPMI, Network)");
        // For example, "IPMI" is at index 3, so it gets type 4.
        UINT32 Type = UINT32(Name - std::begin(kNames)) + 1;
        sim::DebugTargetConfig T;
        // true or false is shorthand that sets only Enabled; the object form can also carry args.
        if (It->is_boolean()) {
          T.Enabled = It->get<bool>();
        } else {
          CheckKeys(*It, Path, {"enabled", "args"});
          if (const Json* Y = Find(*It, "enabled")) T.Enabled = Bool(*Y, Member(Path, "enabled"));
          if (const Json* Y = Find(*It, "args")) {
            T.Args = String(*Y, Member(Path, "args"));
            // Args must be shorter than NORV_DEBUG_TARGET_ARGS_SIZE.
            if (T.Args.size() >= NORV_DEBUG_TARGET_ARGS_SIZE)
              Fail(Member(Path, "args"), "at most 254 characters");
          }
        }
        // Each target named replaces its whole entry in Targets.
        Out->Targets[Type] = T;
      }
    }
  });
}

// Builds a JSON snapshot of the controller: partitions, session, bond, the journal documents
// received, a text line for each logged command, and any findings.
Json PylonState(const sim::Pylon& Controller) {
  Json State = Json::object();
  Json Partitions = Json::array();
  for (const sim::Pylon::PartitionView& P : Controller.Partitions()) {
    Json E = Json::object();
    E["label"] = P.Spec.Label;
    E["kind"] = P.Spec.Dynamic ? "dynamic" : "static";
    E["index"] = P.Spec.Index;
    E["state"] = StateName(P.Spec.State);
    // Access 1 is left out, so only a non-default value appears.
    if (P.Spec.Access != 1) E["access"] = P.Spec.Access;
    Partitions.push_back(std::move(E));
  }
  State["partitions"] = std::move(Partitions);
  Json Session = Json::object();
  Session["open"] = Controller.SessionOpen();
  // A handle is shown only while a session is open.
  if (Controller.SessionOpen()) Session["handle"] = Controller.SessionHandle();
  Session["keep_alives"] = Controller.KeepAlives();
  Session["expired"] = Controller.ExpiredSessions();
  State["session"] = std::move(Session);
  Json Bond = Json::object();
  Bond["state"] = Controller.BondState();
  Bond["reports"] = Controller.BondReports();
  State["bond"] = std::move(Bond);
  Json Journal = Json::array();
  for (const sim::Pylon::JournalRequest& R : Controller.JournalRequests()) {
    Json E = Json::object();
    E["command"] = JournalName(R.Sub);
    E["document"] = R.Document;
    Journal.push_back(std::move(E));
  }
  State["journal"] = std::move(Journal);
  // Every command firmware code sent (GetBmcStatus polls left out): virtual
  // time, NetFn, command, request bytes, and the completion code (or the
  // status when no reply came).
  Json Requests = Json::array();
  for (const sim::Pylon::Exchange& X : Controller.Log()) {
    // Status polls are skipped, so the list holds only the commands firmware code sent.
    if (X.StatusCall) continue;
    char Head[80];
    // AtNs is split into whole and thousandths of a millisecond: 12,345,678 ns prints as "12.345
    // ms".
    std::snprintf(Head, sizeof Head, "%llu.%03llu ms NetFn 0x%02X Cmd 0x%02X",
                  static_cast<unsigned long long>(X.AtNs / 1000000),
                  static_cast<unsigned long long>(X.AtNs / 1000 % 1000), X.NetFn, X.Command);
    std::string Line = Head;
    if (!X.Request.empty()) Line += " [" + FormatHex(X.Request) + "]";
    // A reply carries its data on success and the completion code alone
    // on an error.
    if (X.Status == EFI_SUCCESS || (X.Status == EFI_DEVICE_ERROR && !X.Response.empty())) {
      char Code[16];
      std::snprintf(Code, sizeof Code, " -> cc 0x%02X",
                    X.Status == EFI_SUCCESS ? 0 : unsigned(X.Response[0]));
      Line += Code;
    } else {
      // Any other status is shown by name, as no reply came.
      Line += " -> " + StatusWord(X.Status) + ", no reply";
    }
    if (X.Injected) Line += " (injected)";
    Requests.push_back(std::move(Line));
  }
  State["requests"] = std::move(Requests);
  // "findings" appears only when there are some.
  if (!Controller.Findings().empty()) State["findings"] = Controller.Findings();
  return State;
}

Json DebugState(const sim::DebugService& Service) {
  Json State = Json::object();
  State["level"] = Service.Level();
  Json Targets = Json::array();
  // Target types are 1-based, running from 1 through kTargetCount, as ReadDebugConfig numbers
  // them.
  for (UINT32 Type = 1; Type <= sim::DebugService::kTargetCount; ++Type) {
    if (Service.Target(Type).Enabled) Targets.push_back(Service.Target(Type).Name);
  }
  State["enabled_targets"] = std::move(Targets);
  State["log"] = Service.PassedLines();
  return State;
}

// The configuration is read and checked before the controller exists, so a bad value builds
// nothing. Faults are armed only after construction because FailNext and FailFrom need a live
// controller.
bool SetupPylon(DeviceSetup& Setup, const Json& Config, std::string* Error) {
  sim::PylonConfig C;
  // Partition folder copies go under ".pylon" in the scratch folder, one folder per label.
  std::filesystem::path CopyTo = Setup.ScratchFolder / ".pylon";
  if (!ReadPylonConfig(Config, Setup.ScenarioFolder, CopyTo, &C, Error)) return false;
  auto Controller = std::make_shared<sim::Pylon>(Setup.Machine, std::move(C));
  // The second pass of ReadFaults arms each switch on the new controller.
  if (!Reading("value", Error, [&] { ReadFaults(Config, Controller.get()); })) return false;
  // A finding the controller already holds after construction counts as a setup failure, and only
  // the first finding is reported.
  if (!Controller->Findings().empty()) {
    *Error = Controller->Findings().front();
    return false;
  }
  // The reporter copies the shared pointer, so the controller lives as long as the reporter does.
  Setup.AddStateReporter("pylon", [Controller] { return PylonState(*Controller); });
  Setup.Keep(Controller);
  return true;
}

// Same sequence as SetupPylon, without a fault pass: read and check, construct, then register a
// reporter and keep the service.
bool SetupDebug(DeviceSetup& Setup, const Json& Config, std::string* Error) {
  sim::DebugServiceConfig C;
  if (!ReadDebugConfig(Config, &C, Error)) return false;
  auto Service = std::make_shared<sim::DebugService>(Setup.Machine, std::move(C));
  Setup.AddStateReporter("debug", [Service] { return DebugState(*Service); });
  Setup.Keep(Service);
  return true;
}

}  // namespace tesselsim
