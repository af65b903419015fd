// The "pylon" and "debug" device kinds of machine.json: the simulated
// management controller (sim/devices/pylon.h) and the simulated debug service
// (sim/devices/debug_service.h). docs/scenarios.md lists their keys.
#pragma once

#include <string>

#include "sim/devices/debug_service.h"
#include "sim/devices/pylon.h"
#include "sim/tesselsim/devices.h"

namespace tesselsim {

// Reads a "pylon" value into *Out. Partition folders are copied from the
// scenario folder into CopyTo (one sub-folder per label). False with *Error
// naming the key.
bool ReadPylonConfig(const Json& Value, const std::filesystem::path& ScenarioFolder,
                     const std::filesystem::path& CopyTo, sim::PylonConfig* Out,
                     std::string* Error);
bool ReadDebugConfig(const Json& Value, sim::DebugServiceConfig* Out, std::string* Error);

// What the state report shows of them at the end of a run.
Json PylonState(const sim::Pylon& Controller);
Json DebugState(const sim::DebugService& Service);

// The DeviceKinds() rows.
bool SetupPylon(DeviceSetup& Setup, const Json& Config, std::string* Error);
bool SetupDebug(DeviceSetup& Setup, const Json& Config, std::string* Error);

}  // namespace tesselsim
