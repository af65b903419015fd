// The "raid_mgmt" device kind of machine.json: RAID controllers behind the
// RAID management service (sim/devices/raid_service.h) with their live
// configuration. docs/raid-service.md lists its keys.
#pragma once

#include <string>

#include "sim/devices/raid_service.h"
#include "sim/tesselsim/devices.h"

namespace tesselsim {

// Reads a "raid_mgmt" value into *Out. False with *Error naming the key.
bool ReadRaidServiceConfig(const Json& Value, sim::RaidServiceConfig* Out, std::string* Error);
// What the state report shows at the end of a run: each controller's live
// configuration and answers still out, every command, the findings.
Json RaidServiceState(const sim::RaidService& Service);
// The DeviceKinds() row.
bool SetupRaidService(DeviceSetup& Setup, const Json& Config, std::string* Error);

}  // namespace tesselsim
