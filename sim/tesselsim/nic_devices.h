// The "adapters" and "converter" device kinds of machine.json: network and
// Fibre Channel adapters with the system setup, the HII database and their
// location instance (sim/devices/nic_adapters.h), and the configuration
// converter's full-mode switch and placeholder HII converter
// (sim/devices/form_converter.h). docs/scenarios.md lists their keys.
#pragma once

#include <string>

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

}  // namespace tesselsim
