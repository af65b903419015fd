// Fuzzer of the scenario runner's reader of machine.json (sim/tesselsim):
// the description itself and the values of the device kinds whose readers
// touch nothing outside (fmp, raid, raid_mgmt, location, usb_host, debug; "pylon"
// copies partition folders and is left out). Any text must either read or
// fail with a message; no exception may escape a reader. Nothing boots.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/tesselsim/controller_devices.h"
#include "sim/tesselsim/fmp_devices.h"
#include "sim/tesselsim/location_devices.h"
#include "sim/tesselsim/raid_devices.h"
#include "sim/tesselsim/raid_service_devices.h"
#include "sim/tesselsim/scenario.h"
#include "sim/tesselsim/usb_host_devices.h"

namespace {

[[noreturn]] void Fail(const char* What, const std::string& Detail) {
  std::fprintf(stderr, "machinejson fuzz: %s: %s\n", What, Detail.c_str());
  std::abort();
}

// Runs a device reader; a failure must say what failed.
template <typename Fn>
void Device(const char* Kind, Fn&& Read) {
  std::string Error;
  if (!Read(&Error) && Error.empty()) Fail("a device reader failed without a message", Kind);
}

void ReadDevice(const tesselsim::DeviceSpec& Spec) {
  const tesselsim::Json& Value = Spec.Config;
  if (Spec.Kind == "fmp") {
    tesselsim::FmpScenarioConfig Out;
    Device("fmp", [&](std::string* E) { return tesselsim::ReadFmpConfig(Value, &Out, E); });
  } else if (Spec.Kind == "raid") {
    tesselsim::RaidScenarioConfig Out;
    Device("raid", [&](std::string* E) { return tesselsim::ReadRaidConfig(Value, &Out, E); });
  } else if (Spec.Kind == "raid_mgmt") {
    sim::RaidServiceConfig Out;
    Device("raid_mgmt",
           [&](std::string* E) { return tesselsim::ReadRaidServiceConfig(Value, &Out, E); });
  } else if (Spec.Kind == "location") {
    std::vector<tesselsim::LocationScenarioInstance> Out;
    Device("location",
           [&](std::string* E) { return tesselsim::ReadLocationConfig(Value, &Out, E); });
  } else if (Spec.Kind == "usb_host") {
    sim::UsbHostConfig Out;
    Device("usb_host",
           [&](std::string* E) { return tesselsim::ReadUsbHostConfig(Value, &Out, E); });
  } else if (Spec.Kind == "debug") {
    sim::DebugServiceConfig Out;
    Device("debug", [&](std::string* E) { return tesselsim::ReadDebugConfig(Value, &Out, E); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  tesselsim::Scenario Scenario;
  std::string Error;
  if (!tesselsim::ParseScenario(Text, &Scenario, &Error)) {
    if (Error.empty()) Fail("refused without a message", Text);
    return 0;
  }
  if (!Error.empty()) Fail("read with a message", Error);
  // What was read writes back as it was read.
  for (const tesselsim::VariableSpec& V : Scenario.Variables) {
    EFI_GUID Again{};
    if (!tesselsim::ParseGuid(tesselsim::FormatGuid(V.Guid), &Again) ||
        std::memcmp(&Again, &V.Guid, sizeof Again) != 0) {
      Fail("a GUID does not read back", tesselsim::FormatGuid(V.Guid));
    }
    std::vector<UINT8> Bytes;
    if (!tesselsim::ParseHex(tesselsim::FormatHex(V.Data), &Bytes) || Bytes != V.Data) {
      Fail("bytes do not read back", tesselsim::FormatHex(V.Data));
    }
  }
  for (const tesselsim::DeviceSpec& Spec : Scenario.Devices) ReadDevice(Spec);
  return 0;
}
