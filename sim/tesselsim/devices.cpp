#include "sim/tesselsim/devices.h"

#include <memory>

#include "sim/devices/progress_bar.h"
#include "sim/tesselsim/controller_devices.h"
#include "sim/tesselsim/fmp_devices.h"
#include "sim/tesselsim/raid_devices.h"
#include "sim/tesselsim/location_devices.h"
#include "sim/tesselsim/tolva_devices.h"
#include "sim/tesselsim/usb_host_devices.h"

namespace tesselsim {

namespace {

// The "progress_bar" kind: the platform's progress bar and message box
// (sim/devices/progress_bar.h).
bool SetupProgressBar(DeviceSetup& Setup, const Json& Config, std::string* Error) {
  sim::ProgressBarConfig C;
  auto Bad = [Error](const std::string& Key, const std::string& Message) {
    *Error = "progress_bar." + Key + ": " + Message;
    return false;
  };
  if (!Config.is_object()) {
    *Error = "progress_bar: expected an object";
    return false;
  }
  for (auto It = Config.begin(); It != Config.end(); ++It) {
    const std::string& Key = It.key();
    const Json& V = It.value();
    if (Key == "install") {
      if (!V.is_boolean()) return Bad(Key, "expected true or false");
      C.Install = V.get<bool>();
    } else if (Key == "answer") {
      if (!V.is_number_unsigned()) return Bad(Key, "expected a status number");
      C.MessageBoxAnswer = V.get<UINT64>();
    } else if (Key == "key_after_ms") {
      if (!V.is_number_unsigned()) return Bad(Key, "expected milliseconds");
      C.KeyAfterNs = V.get<UINT64>() * 1000000;
    } else if (Key == "key") {
      if (!V.is_string() || V.get<std::string>().empty()) return Bad(Key, "expected a text");
      C.Key.clear();
      for (unsigned char Ch : V.get<std::string>()) {
        if (Ch >= 0x80) return Bad(Key, "ASCII keys only");
        C.Key += char16_t(Ch);
      }
    } else {
      return Bad(Key, "unknown key (install, answer, key_after_ms, key)");
    }
  }
  auto Service = std::make_shared<sim::ProgressBar>(Setup.Machine, std::move(C));
  Setup.AddStateReporter("progress_bar", [Service] {
    Json State = Json::object();
    Json Shown = Json::array();
    for (const sim::ProgressBar::Call& Call : Service->Calls()) {
      Shown.push_back(sim::ProgressBar::Describe(Call));
    }
    State["shown"] = std::move(Shown);
    State["progress"] = Service->Progress() ? Json(*Service->Progress()) : Json(nullptr);
    return State;
  });
  Setup.Keep(Service);
  return true;
}

}  // namespace

std::span<const DeviceKind> DeviceKinds() {
  // One row per device kind; each device simulation adds its own:
  //   {"flash", SetupFlash},
  static const std::vector<DeviceKind> kKinds = {
      {"pylon", SetupPylon},
      {"debug", SetupDebug},
      {"usb_host", SetupUsbHost},
      {"progress_bar", SetupProgressBar},
      {"fmp", SetupFmp},
      {"raid", SetupRaid},
      {"location", SetupLocation},
      {"tolva", SetupTolva},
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
