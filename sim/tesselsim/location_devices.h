// The "location" device kind of machine.json: the location instances that
// outside drivers publish for their devices (sim/devices/location_instance.h).
// docs/scenarios.md lists its keys.
#pragma once

#include <string>
#include <vector>

#include "sim/devices/location_instance.h"
#include "sim/tesselsim/devices.h"

namespace tesselsim {

// One instance as a scenario describes it: the device's configuration and
// its fault switches.
struct LocationScenarioInstance {
  sim::LocationInstanceConfig Config;
  EFI_STATUS Fail = EFI_SUCCESS;         // every call answers this
  EFI_STATUS OpenFailure = EFI_SUCCESS;  // its handle refuses to hand the table out
};

// Reads a "location" value into *Out. False with *Error naming the key.
bool ReadLocationConfig(const Json& Value, std::vector<LocationScenarioInstance>* Out,
                        std::string* Error);
// The DeviceKinds() row.
bool SetupLocation(DeviceSetup& Setup, const Json& Config, std::string* Error);

}  // namespace tesselsim
