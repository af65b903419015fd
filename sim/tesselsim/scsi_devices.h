// The "scsi" device kind of machine.json: SCSI devices behind a SCSI
// controller, each with EFI_SCSI_IO_PROTOCOL (sim/devices/scsi_disk.h).
// docs/scenarios.md lists its keys.
#pragma once

#include <string>

#include "sim/devices/scsi_disk.h"
#include "sim/tesselsim/devices.h"

namespace tesselsim {

// Reads a "scsi" value into *Out (faults are checked, not armed). False with
// *Error naming the key.
bool ReadScsiConfig(const Json& Value, sim::ScsiConfig* Out, std::string* Error);
// What the state report shows at the end of a run: the disks and every
// command they were sent.
Json ScsiState(const sim::ScsiDisks& Disks);
// The DeviceKinds() row.
bool SetupScsi(DeviceSetup& Setup, const Json& Config, std::string* Error);

}  // namespace tesselsim
