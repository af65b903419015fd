// The "jrn" and "compression" device kinds: the journal access service and
// the compression service the service test tools drive (docs/scenarios.md).
#pragma once

#include <string>

#include "sim/tesselsim/devices.h"

namespace tesselsim {

bool SetupJrn(DeviceSetup& Setup, const Json& Config, std::string* Error);
bool SetupCompression(DeviceSetup& Setup, const Json& Config, std::string* Error);

}  // namespace tesselsim
