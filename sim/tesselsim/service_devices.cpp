/*
 * Sets up the "jrn" and "compression" device kinds from their JSON values. Each setup reads
 * everything inside json::Reading into a service config, an instance count and a list of
 * (operation, status) faults. Only when reading succeeds does it build Count instances from the
 * same config, arm every fault on each instance, pass each instance to Setup.Keep and register a
 * state reporter. The reporter captures the instances by shared_ptr. The jrn report shows the
 * first instance only, while the compression report joins the calls of all instances.
 */
#include "sim/tesselsim/service_devices.h"

#include <memory>
#include <utility>
#include <vector>

#include "sim/devices/compression.h"
#include "sim/devices/jrn_access.h"
#include "sim/tesselsim/json_read.h"

namespace tesselsim {

namespace {

// {"install": bool, ...} for each of Count instances: "count" installs that
// many services (for runs that look for exactly one).
UINT64 ReadCount(const Json& Config) {
  // Without "count" there is one instance. A given count may be at most 4.
  if (const Json* X = json::Find(Config, "count")) return json::Number(*X, "count", 4);
  return 1;
}

}  // namespace

// {"install": true, "version": 2, "count": 1, "null_write": false,
//  "missing": ["RetrieveEventLogV1", ...], "events": ["..."],
//  "fail": {"WriteToInventoryLogV1": "device_error", ...}}
bool SetupJrn(DeviceSetup& Setup, const Json& Config, std::string* Error) {
  // These defaults stand when the JSON leaves the keys out, and Count starts at 1, the same
  // default ReadCount uses.
  sim::JrnAccessConfig C;
  UINT64 Count = 1;
  std::vector<std::pair<sim::JrnAccess::Op, EFI_STATUS>> Faults;
  // Nothing is built until the whole value has been read: a bad key anywhere makes the setup
  // return false with no service created.
  bool Ok = json::Reading("jrn", Error, [&] {
    json::CheckKeys(Config, "",
                    {"install", "version", "count", "null_write", "missing", "events", "fail"});
    if (const Json* X = json::Find(Config, "install")) C.Install = json::Bool(*X, "install");
    if (const Json* X = json::Find(Config, "version")) {
      C.Version = json::Number(*X, "version", ~UINT64(0));
    }
    if (const Json* X = json::Find(Config, "null_write")) {
      C.NullWriteMember = json::Bool(*X, "null_write");
    }
    if (const Json* X = json::Find(Config, "missing")) {
      // These names map to sim::JrnOp here but to sim::JrnAccess::Op in kMembers below. The two
      // tables must list the same four names.
      C.Missing =
          json::ChoiceList<sim::JrnOp>(*X, "missing",
                                       {{"WriteToInventoryLogV1", sim::JrnOp::WriteList},
                                        {"WriteToInventoryLogFromQV1", sim::JrnOp::WriteQueue},
                                        {"RetrieveEventLogV1", sim::JrnOp::RetrieveEvents},
                                        {"RetrieveInventoryLogV1", sim::JrnOp::RetrieveInventory}});
    }
    Count = ReadCount(Config);
    if (const Json* X = json::Find(Config, "events")) {
      // "events" must be a list, and each item must be text. The texts are kept in list order in
      // C.Events.
      if (!X->is_array()) json::Expected("events", "a list of texts", *X);
      for (size_t I = 0; I < X->size(); ++I) {
        C.Events.push_back(json::String((*X)[I], json::Item("events", I)));
      }
    }
    if (const Json* X = json::Find(Config, "fail")) {
      // Unknown names under "fail" are rejected first. The loop then reads only the names that are
      // present.
      json::CheckKeys(*X, "fail",
                      {"WriteToInventoryLogV1", "WriteToInventoryLogFromQV1", "RetrieveEventLogV1",
                       "RetrieveInventoryLogV1"});
      const std::pair<const char*, sim::JrnAccess::Op> kMembers[] = {
          {"WriteToInventoryLogV1", sim::JrnAccess::Op::WriteList},
          {"WriteToInventoryLogFromQV1", sim::JrnAccess::Op::WriteQueue},
          {"RetrieveEventLogV1", sim::JrnAccess::Op::RetrieveEvents},
          {"RetrieveInventoryLogV1", sim::JrnAccess::Op::RetrieveInventory},
      };
      // Faults are collected in kMembers order, not in the order the JSON lists them.
      for (const auto& [Name, Which] : kMembers) {
        if (const Json* S = json::Find(*X, Name)) {
          Faults.emplace_back(Which, json::EfiStatus(*S, json::Member("fail", Name)));
        }
      }
    }
  });
  if (!Ok) return false;
  std::vector<std::shared_ptr<sim::JrnAccess>> Services;
  for (UINT64 I = 0; I < Count; ++I) {
    // Every instance is built from the same C, so all of them share the missing operations, the
    // version and the events.
    auto Service = std::make_shared<sim::JrnAccess>(Setup.Machine, C);
    // Every fault is armed on every instance: with "count": 2 and one "fail" entry, both instances
    // fail that operation.
    for (const auto& [Which, Status] : Faults) Service->Fail(Which, Status);
    Services.push_back(Service);
    Setup.Keep(Service);
  }
  Setup.AddStateReporter("jrn", [Services] {
    Json State = Json::object();
    // With no instances (count 0) the report is an empty object.
    if (Services.empty()) return State;
    // Only the first instance's protocol version, logs and calls are reported, even when "count"
    // installed several.
    sim::JrnAccess& First = *Services.front();
    State["version"] = First.Protocol()->Version;
    State["inventory"] = First.Inventory();
    State["events"] = First.Events();
    State["retrieved"] = First.Retrieved();
    State["calls"] = First.Calls();
    return State;
  });
  return true;
}

// {"install": true, "revision": 1, "count": 1, "missing": ["ZipDecompress", ...],
//  "fail": {"Compress": "device_error", ...}}
bool SetupCompression(DeviceSetup& Setup, const Json& Config, std::string* Error) {
  // The compression setup reads the same way as SetupJrn, with "revision" in place of the version
  // and six operations.
  sim::CompressionConfig C;
  UINT64 Count = 1;
  std::vector<std::pair<sim::CompressionService::Op, EFI_STATUS>> Faults;
  bool Ok = json::Reading("compression", Error, [&] {
    json::CheckKeys(Config, "", {"install", "revision", "count", "missing", "fail"});
    if (const Json* X = json::Find(Config, "install")) C.Install = json::Bool(*X, "install");
    if (const Json* X = json::Find(Config, "revision")) {
      C.Revision = json::Number(*X, "revision", ~UINT64(0));
    }
    // The count is read before the lists so that a bad count is reported first.
    Count = ReadCount(Config);
    using Op = sim::CompressionOp;
    if (const Json* X = json::Find(Config, "missing")) {
      C.Missing = json::ChoiceList<Op>(*X, "missing",
                                       {{"Compress", Op::Compress},
                                        {"Decompress", Op::Decompress},
                                        {"GZipCompress", Op::GZipCompress},
                                        {"GZipDecompress", Op::GZipDecompress},
                                        {"ZipCompress", Op::ZipCompress},
                                        {"ZipDecompress", Op::ZipDecompress}});
    }
    if (const Json* X = json::Find(Config, "fail")) {
      json::CheckKeys(*X, "fail",
                      {"Compress", "Decompress", "GZipCompress", "GZipDecompress", "ZipCompress",
                       "ZipDecompress"});
      // Each operation's key is the name OpName gives it. Those names must match the CheckKeys
      // list above, or a listed key would pass the check and never be read.
      for (Op Which : {Op::Compress, Op::Decompress, Op::GZipCompress, Op::GZipDecompress,
                       Op::ZipCompress, Op::ZipDecompress}) {
        const char* Name = sim::CompressionService::OpName(Which);
        if (const Json* S = json::Find(*X, Name)) {
          Faults.emplace_back(Which, json::EfiStatus(*S, json::Member("fail", Name)));
        }
      }
    }
  });
  if (!Ok) return false;
  std::vector<std::shared_ptr<sim::CompressionService>> Services;
  for (UINT64 I = 0; I < Count; ++I) {
    auto Service = std::make_shared<sim::CompressionService>(Setup.Machine, C);
    // As with jrn, every fault is armed on every instance.
    for (const auto& [Which, Status] : Faults) Service->Fail(Which, Status);
    Services.push_back(Service);
    Setup.Keep(Service);
  }
  Setup.AddStateReporter("compression", [Services] {
    Json State = Json::object();
    Json Calls = Json::array();
    // Calls are joined instance by instance: all of the first instance's calls, then all of the
    // second's. They are not merged in time order.
    for (const auto& Service : Services) {
      for (const std::string& Call : Service->Calls()) Calls.push_back(Call);
    }
    State["calls"] = std::move(Calls);
    return State;
  });
  return true;
}

}  // namespace tesselsim
