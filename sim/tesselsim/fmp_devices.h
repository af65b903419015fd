// The "fmp" device kind of machine.json: the simulated firmware stores
// behind the Firmware Management protocol (sim/devices/fmp.h).
// docs/scenarios.md lists its keys.
#pragma once

#include <string>
#include <vector>

#include "sim/devices/fmp.h"
#include "sim/tesselsim/devices.h"

namespace tesselsim {

// A scenario's fault switch of one member.
struct FmpFaultSpec {
  size_t Instance = 0;
  sim::FmpDevices::Op Member = sim::FmpDevices::Op::GetImageInfo;
  EFI_STATUS Status = EFI_DEVICE_ERROR;
  UINT64 Call = 1;    // the member's call number
  bool Once = false;  // "at": that call only; "from": it and every later one
};

struct FmpScenarioConfig {
  sim::FmpConfig Device;
  std::vector<FmpFaultSpec> Faults;
};

// Reads an "fmp" value into *Out. False with *Error naming the key.
bool ReadFmpConfig(const Json& Value, FmpScenarioConfig* Out, std::string* Error);
// What the state report shows of them at the end of a run.
Json FmpState(const sim::FmpDevices& Devices);
// Sets the scenario's fault switches on the stores.
void ApplyFmpFaults(sim::FmpDevices& Devices, const std::vector<FmpFaultSpec>& Faults);
// The DeviceKinds() row.
bool SetupFmp(DeviceSetup& Setup, const Json& Config, std::string* Error);

}  // namespace tesselsim
