// The device simulations a scenario can add, by kind: the extension point of
// the "devices" key of machine.json.
//
// Each kind is a row of DeviceKinds() (devices.cpp) with a function that reads
// the kind's value from machine.json, builds its devices on the booted
// machine, keeps them alive through DeviceSetup::Keep, and registers a state
// reporter for what they hold at the end of the run:
//
//   bool SetupFlash(DeviceSetup& Setup, const Json& Config, std::string* Error) {
//     auto Flash = std::make_shared<sim::FlashDevice>(Setup.Machine, ...);
//     Setup.AddStateReporter("flash", [Flash] { return Flash->State(); });
//     Setup.Keep(Flash);
//     return true;
//   }
//
// A kind the table does not have stops the run before anything boots (a
// misspelt kind is named with the nearest known one), as an unknown key does.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim/tesselsim/scenario.h"

namespace sim {
class Machine;
}

namespace tesselsim {

// What a device kind's setup gets: the machine, the scenario folder and its
// scratch copy, and where to leave its devices and reporters.
class DeviceSetup {
 public:
  DeviceSetup(sim::Machine& M, std::filesystem::path Folder, std::filesystem::path Scratch)
      : Machine(M), ScenarioFolder(std::move(Folder)), ScratchFolder(std::move(Scratch)) {}

  sim::Machine& Machine;
  const std::filesystem::path ScenarioFolder;  // read only
  const std::filesystem::path ScratchFolder;   // a device may keep files here

  // Keeps a device alive until the end of the run (destroyed in reverse
  // order, after the state is printed and before the machine shuts down).
  void Keep(std::shared_ptr<void> Device) { Devices_.push_back(std::move(Device)); }
  // Adds a section to the state report: Report is called once at the end of
  // the script and answers what the device holds now.
  void AddStateReporter(std::string Name, std::function<Json()> Report) {
    Reporters_.emplace_back(std::move(Name), std::move(Report));
  }

  const std::vector<std::pair<std::string, std::function<Json()>>>& Reporters() const {
    return Reporters_;
  }
  // Drops the devices, newest first.
  void Release() {
    Reporters_.clear();
    while (!Devices_.empty()) Devices_.pop_back();
  }

 private:
  std::vector<std::shared_ptr<void>> Devices_;
  std::vector<std::pair<std::string, std::function<Json()>>> Reporters_;
};

struct DeviceKind {
  const char* Name;  // the key under "devices"
  // Builds the devices; false with *Error when the value is not valid.
  bool (*Setup)(DeviceSetup& Setup, const Json& Config, std::string* Error);
};

// Every device kind a scenario can name.
std::span<const DeviceKind> DeviceKinds();
// The kind called Name, or nullptr.
const DeviceKind* FindDeviceKind(const std::string& Name);

}  // namespace tesselsim
