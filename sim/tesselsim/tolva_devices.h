// The "tolva" device kind of machine.json: the simulated managed-storage
// access table (sim/devices/tolva_access.h) over the scenario's volumes.
// docs/scenarios.md lists its keys.
#pragma once

#include <string>

#include "sim/tesselsim/devices.h"

namespace tesselsim {

// The DeviceKinds() row.
bool SetupTolva(DeviceSetup& Setup, const Json& Config, std::string* Error);

}  // namespace tesselsim
