// The "raid" device kind of machine.json: RAID controllers with PCI I/O, the
// firmware stores behind the Firmware Management protocol and the driver's
// controller names (sim/devices/raid_controller.h). docs/scenarios.md lists
// its keys.
#pragma once

#include <string>

#include "sim/devices/raid_controller.h"
#include "sim/tesselsim/devices.h"
#include "sim/tesselsim/fmp_devices.h"

namespace tesselsim {

struct RaidScenarioConfig {
  sim::RaidConfig Device;
  std::vector<FmpFaultSpec> Faults;  // Instance: the controller's place
};

// Reads a "raid" value into *Out. False with *Error naming the key.
bool ReadRaidConfig(const Json& Value, RaidScenarioConfig* Out, std::string* Error);
// What the state report shows of them at the end of a run.
Json RaidState(const sim::RaidControllers& Devices);
// The DeviceKinds() row.
bool SetupRaid(DeviceSetup& Setup, const Json& Config, std::string* Error);

}  // namespace tesselsim
