/*
 * Reads the "tolva" device config inside json::Reading, where any json::Fail or json::Expected
 * ends the read and SetupTolva returns false. It then builds a shared TolvaAccess on the machine
 * and arms the parsed fault switches on it. Last, it registers a state reporter that lists whether
 * the table was installed and each recorded open call as its label and hex status.
 */
#include "sim/tesselsim/tolva_devices.h"

#include <cstdio>
#include <memory>

#include "sim/devices/tolva_access.h"
#include "sim/tesselsim/json_read.h"

namespace tesselsim {

// {"install": true, "labels": ["TOL001", ...]}: both keys optional; without
// "labels" every volume of the machine is known by its label. The state
// report lists each OpenTolvaVolume call as "LABEL: 0x<status>".
bool SetupTolva(DeviceSetup& Setup, const Json& Config, std::string* Error) {
  sim::TolvaAccessConfig C;
  // One parsed fault switch. N is the call number from the config, and From is true when it was
  // given as "from" rather than "at".
  struct LabelFault {
    std::string Label;
    UINT64 N;
    bool From;
    EFI_STATUS Status;
  };
  std::vector<LabelFault> Faults;
  bool Ok = json::Reading("tolva", Error, [&] {
    json::CheckKeys(Config, "", {"install", "labels", "faults"});
    // {"label": "TOL001", "status": "device_error", "at": N | "from": N}
    if (const Json* X = json::Find(Config, "faults")) {
      if (!X->is_array()) json::Expected("faults", "a list of fault switches", *X);
      for (size_t I = 0; I < X->size(); ++I) {
        std::string Path = json::Item("faults", I);
        const Json& E = (*X)[I];
        json::CheckKeys(E, Path, {"label", "status", "at", "from"});
        // Defaults: status EFI_DEVICE_ERROR when "status" is absent. N is always overwritten
        // below.
        LabelFault F{"", 1, false, EFI_DEVICE_ERROR};
        const Json* Label = json::Find(E, "label");
        if (Label == nullptr) json::Fail(Path, "\"label\" is missing");
        F.Label = json::String(*Label, json::Member(Path, "label"));
        if (F.Label.empty()) json::Fail(json::Member(Path, "label"), "name a label");
        if (const Json* S = json::Find(E, "status"))
          F.Status = json::EfiStatus(*S, json::Member(Path, "status"));
        const Json* At = json::Find(E, "at");
        const Json* From = json::Find(E, "from");
        // Exactly one of "at" and "from" must be given; both or neither fails.
        if ((At == nullptr) == (From == nullptr))
          json::Fail(Path, "expected \"at\": N or \"from\": N");
        F.From = From != nullptr;
        // The number is bounded by the 2^32 limit passed to json::Number, and 0 is rejected next.
        F.N = json::Number(F.From ? *From : *At, json::Member(Path, F.From ? "from" : "at"),
                           UINT64(1) << 32);
        if (F.N == 0) json::Fail(Path, "calls are counted from 1");
        // Each label may carry one switch; a second entry naming the same label fails.
        for (const LabelFault& Earlier : Faults) {
          if (Earlier.Label == F.Label) json::Fail(Path, "one fault switch per label");
        }
        Faults.push_back(F);
      }
    }
    if (const Json* X = json::Find(Config, "install")) C.Install = json::Bool(*X, "install");
    if (const Json* X = json::Find(Config, "labels")) {
      if (!X->is_array()) json::Expected("labels", "a list of labels", *X);
      std::vector<std::string> Labels;
      for (size_t I = 0; I < X->size(); ++I) {
        std::string Path = json::Item("labels", I);
        Labels.push_back(json::String((*X)[I], Path));
        if (Labels.back().empty()) json::Fail(Path, "expected a label, found an empty text");
      }
      // A given "labels" list replaces C.Labels as is, including an empty list.
      C.Labels = std::move(Labels);
    }
  });
  if (!Ok) return false;
  auto Table = std::make_shared<sim::TolvaAccess>(Setup.Machine, std::move(C));
  // Switches are armed in config order once the table exists.
  for (const LabelFault& F : Faults) Table->FailLabel(F.Label, F.N, F.From, F.Status);
  Setup.AddStateReporter("tolva", [Table] {
    Json State = Json::object();
    Json Calls = Json::array();
    for (const sim::TolvaAccess::Call& Call : Table->Calls()) {
      char Status[32];
      // Status as unpadded lowercase hex, so an open of TOL001 returning 0 lists as "TOL001: 0x0".
      std::snprintf(Status, sizeof Status, "0x%llx", static_cast<unsigned long long>(Call.Status));
      Calls.push_back(Call.Label + ": " + Status);
    }
    State["installed"] = Table->Installed();
    State["opens"] = std::move(Calls);
    return State;
  });
  // The reporter lambda also holds its own shared reference to Table.
  Setup.Keep(Table);
  return true;
}

}  // namespace tesselsim
