// The "adapters", "converter" and "calling_interface" device kinds of
// machine.json: network and Fibre Channel adapters with the system setup,
// the settings behind their forms, the HII database and their location
// instance (sim/devices/nic_adapters.h), the configuration converter's
// full-mode switch and the simulated HII converter
// (sim/devices/form_converter.h), and the platform's calling interface
// (sim/devices/calling_interface.h). docs/scenarios.md lists their keys.
#pragma once

#include <string>

#include "sim/devices/calling_interface.h"
#include "sim/devices/form_converter.h"
#include "sim/devices/nic_adapters.h"
#include "sim/tesselsim/devices.h"

namespace tesselsim {

// Reads an "adapters" value into *Out. False with *Error naming the key.
bool ReadAdaptersConfig(const Json& Value, sim::NicConfig* Out, std::string* Error);
// What the state report shows: per function its path, FQDD and the handle
// that carries a ZYN_COMPONENT_PROTOCOL instance; the system setup's; the
// package lists of the HII database.
Json AdaptersState(sim::Machine& Machine, const sim::NicAdapters& Adapters);
// The DeviceKinds() rows.
bool SetupAdapters(DeviceSetup& Setup, const Json& Config, std::string* Error);
bool SetupConverter(DeviceSetup& Setup, const Json& Config, std::string* Error);
bool SetupCallingInterface(DeviceSetup& Setup, const Json& Config, std::string* Error);

}  // namespace tesselsim
