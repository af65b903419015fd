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
  bool Ok = json::Reading("tolva", Error, [&] {
    json::CheckKeys(Config, "", {"install", "labels"});
    if (const Json* X = json::Find(Config, "install")) C.Install = json::Bool(*X, "install");
    if (const Json* X = json::Find(Config, "labels")) {
      if (!X->is_array()) json::Expected("labels", "a list of labels", *X);
      std::vector<std::string> Labels;
      for (size_t I = 0; I < X->size(); ++I) {
        std::string Path = json::Item("labels", I);
        Labels.push_back(json::String((*X)[I], Path));
        if (Labels.back().empty()) json::Fail(Path, "expected a label, found an empty text");
      }
      C.Labels = std::move(Labels);
    }
  });
  if (!Ok) return false;
  auto Table = std::make_shared<sim::TolvaAccess>(Setup.Machine, std::move(C));
  Setup.AddStateReporter("tolva", [Table] {
    Json State = Json::object();
    Json Calls = Json::array();
    for (const sim::TolvaAccess::Call& Call : Table->Calls()) {
      char Status[32];
      std::snprintf(Status, sizeof Status, "0x%llx", static_cast<unsigned long long>(Call.Status));
      Calls.push_back(Call.Label + ": " + Status);
    }
    State["installed"] = Table->Installed();
    State["opens"] = std::move(Calls);
    return State;
  });
  Setup.Keep(Table);
  return true;
}

}  // namespace tesselsim
