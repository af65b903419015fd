/*
 * Maps each kind named under "devices" in machine.json to the function that reads its value and
 * builds its simulated devices, and defines one kind here, the progress bar. DeviceKinds holds the
 * table as a function-local static vector, and FindDeviceKind looks a name up in it.
 * SetupProgressBar first reads its whole value inside json::Reading, and only after a successful
 * read does it build the service. It then registers a reporter that captures its own shared_ptr
 * and hands the service to DeviceSetup::Keep.
 */
#include "sim/tesselsim/devices.h"

#include <memory>

#include "sim/devices/progress_bar.h"
#include "sim/tesselsim/controller_devices.h"
#include "sim/tesselsim/fmp_devices.h"
#include "sim/tesselsim/json_read.h"
#include "sim/tesselsim/location_devices.h"
#include "sim/tesselsim/nic_devices.h"
#include "sim/tesselsim/raid_devices.h"
#include "sim/tesselsim/raid_service_devices.h"
#include "sim/tesselsim/scsi_devices.h"
#include "sim/tesselsim/service_devices.h"
#include "sim/tesselsim/tolva_devices.h"
#include "sim/tesselsim/usb_host_devices.h"

namespace tesselsim {

namespace {

// The "progress_bar" kind: the platform's progress bar and message box
// (sim/devices/progress_bar.h).
bool SetupProgressBar(DeviceSetup& Setup, const Json& Config, std::string* Error) {
  // Starts from the ProgressBarConfig defaults, so every key left out keeps its default value.
  sim::ProgressBarConfig C;
  bool Ok = json::Reading("progress_bar", Error, [&] {
    json::CheckKeys(Config, "", {"install", "answer", "key_after_ms", "key"});
    if (const Json* X = json::Find(Config, "install")) C.Install = json::Bool(*X, "install");
    if (const Json* X = json::Find(Config, "answer")) {
      // The bound is the full UINT64 range, so any non-negative integer the reader accepts is
      // taken.
      C.MessageBoxAnswer = json::Number(*X, "answer", ~UINT64(0));
    }
    if (const Json* X = json::Find(Config, "key_after_ms")) {
      // Milliseconds become nanoseconds; the bound ~0/1000000 keeps the product inside 64 bits, so
      // the largest accepted value times 1000000 cannot wrap.
      C.KeyAfterNs = json::Number(*X, "key_after_ms", ~UINT64(0) / 1000000) * 1000000;
    }
    if (const Json* X = json::Find(Config, "key")) {
      std::string Key = json::String(*X, "key");
      if (Key.empty()) json::Fail("key", "expected a key, found an empty text");
      // Clearing makes the given key replace the default one instead of being appended to it.
      C.Key.clear();
      for (unsigned char Ch : Key) {
        // Only bytes below 0x80 pass, so each byte is one whole character and widening it to
        // char16_t is exact: "y" becomes u"y".
        if (Ch >= 0x80) json::Fail("key", "ASCII keys only, found " + json::Show(*X));
        C.Key += char16_t(Ch);
      }
    }
  });
  if (!Ok) return false;
  auto Service = std::make_shared<sim::ProgressBar>(Setup.Machine, std::move(C));
  // The lambda holds its own copy of the shared_ptr, so the service outlives any release order
  // between reporters and kept devices.
  Setup.AddStateReporter("progress_bar", [Service] {
    Json State = Json::object();
    Json Shown = Json::array();
    for (const sim::ProgressBar::Call& Call : Service->Calls()) {
      Shown.push_back(sim::ProgressBar::Describe(Call));
    }
    State["shown"] = std::move(Shown);
    // A Progress() without a value is reported as JSON null rather than omitted.
    State["progress"] = Service->Progress() ? Json(*Service->Progress()) : Json(nullptr);
    return State;
  });
  Setup.Keep(Service);
  return true;
}

}  // namespace

// The static vector is built once on first call; the returned span points into it and stays valid
// for the rest of the program.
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
      {"raid_mgmt", SetupRaidService},
      {"scsi", SetupScsi},
      {"adapters", SetupAdapters},
      {"converter", SetupConverter},
      {"calling_interface", SetupCallingInterface},
      {"jrn", SetupJrn},
      {"compression", SetupCompression},
  };
  return kKinds;
}

// Exact, case-sensitive match; the first row with that name wins, and nullptr tells the caller the
// kind is unknown.
const DeviceKind* FindDeviceKind(const std::string& Name) {
  for (const DeviceKind& Kind : DeviceKinds()) {
    if (Name == Kind.Name) return &Kind;
  }
  return nullptr;
}

}  // namespace tesselsim
