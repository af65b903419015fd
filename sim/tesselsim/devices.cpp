#include "sim/tesselsim/devices.h"

#include "sim/tesselsim/controller_devices.h"

namespace tesselsim {

std::span<const DeviceKind> DeviceKinds() {
  // One row per device kind; each device simulation adds its own:
  //   {"flash", SetupFlash},
  static const std::vector<DeviceKind> kKinds = {
      {"pylon", SetupPylon},
      {"debug", SetupDebug},
  };
  return kKinds;
}

const DeviceKind* FindDeviceKind(const std::string& Name) {
  for (const DeviceKind& Kind : DeviceKinds()) {
    if (Name == Kind.Name) return &Kind;
  }
  return nullptr;
}

}  // namespace tesselsim
