// The "usb_host" device kind of machine.json: the simulated USB host
// controllers (sim/devices/usb_host.h). docs/scenarios.md lists its keys.
#pragma once

#include <string>

#include "sim/devices/usb_host.h"
#include "sim/tesselsim/devices.h"

namespace tesselsim {

// Reads a "usb_host" value into *Out. False with *Error naming the key.
bool ReadUsbHostConfig(const Json& Value, sim::UsbHostConfig* Out, std::string* Error);
// What the state report shows of them at the end of a run.
Json UsbHostState(const sim::UsbHostControllers& Controllers);
// The DeviceKinds() row.
bool SetupUsbHost(DeviceSetup& Setup, const Json& Config, std::string* Error);

}  // namespace tesselsim
