#include "sim/tesselsim/tolva_devices.h"

#include <cstdio>
#include <memory>

#include "sim/devices/tolva_access.h"

namespace tesselsim {

// {"install": true, "labels": ["TOL001", ...]}: both keys optional; without
// "labels" every volume of the machine is known by its label. The state
// report lists each OpenTolvaVolume call as "LABEL: 0x<status>".
bool SetupTolva(DeviceSetup& Setup, const Json& Config, std::string* Error) {
  sim::TolvaAccessConfig C;
  auto Bad = [Error](const std::string& Key, const std::string& Message) {
    *Error = "tolva." + Key + ": " + Message;
    return false;
  };
  if (!Config.is_object()) {
    *Error = "tolva: expected an object";
    return false;
  }
  for (auto It = Config.begin(); It != Config.end(); ++It) {
    const std::string& Key = It.key();
    const Json& V = It.value();
    if (Key == "install") {
      if (!V.is_boolean()) return Bad(Key, "expected true or false");
      C.Install = V.get<bool>();
    } else if (Key == "labels") {
      if (!V.is_array()) return Bad(Key, "expected an array of labels");
      std::vector<std::string> Labels;
      for (const Json& L : V) {
        if (!L.is_string() || L.get<std::string>().empty()) return Bad(Key, "expected labels");
        Labels.push_back(L.get<std::string>());
      }
      C.Labels = std::move(Labels);
    } else {
      return Bad(Key, "unknown key (install, labels)");
    }
  }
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
