/*
 * Reads the "raid" value of machine.json into a RaidScenarioConfig, builds the simulated RAID
 * controllers from it and reports their state at the end of a run. ReadRaidConfig runs ReadRaid
 * inside Reading, so a failure raised by any reader below ends as false with *Error set. ReadRaid
 * keeps the default controller list unless "controllers" is given, and ReadController appends one
 * spec per entry, moving that controller's firmware-store faults into Out->Faults. SetupRaid then
 * builds the device, refuses it on findings, applies those faults and registers the "raid" state
 * reporter.
 */
#include "sim/tesselsim/raid_devices.h"

#include <memory>
#include <utility>

#include "sim/tesselsim/json_read.h"

namespace tesselsim {

using namespace json;

namespace {

// Reads one controller at index Place and appends it to Out->Device.Controllers. Its PCI device
// and function must differ from those of every controller read before it.
void ReadController(const Json& E, const std::string& Path, size_t Place, RaidScenarioConfig* Out) {
  CheckKeys(E, Path,
            {"vendor_id", "device_id", "sub_vendor_id", "sub_device_id", "segment", "bus",
             "pci_device", "pci_function", "fmp_place", "name", "fail_reads", "fail_read_offset",
             "read_failure", "fmp"});
  sim::RaidControllerSpec S;
  auto Id = [&](const char* Key, UINT16* Field) {
    if (const Json* X = Find(E, Key)) *Field = UINT16(Number(*X, Member(Path, Key), 0xFFFF));
  };
  Id("vendor_id", &S.VendorId);
  Id("device_id", &S.DeviceId);
  Id("sub_vendor_id", &S.SubVendorId);
  Id("sub_device_id", &S.SubDeviceId);
  if (const Json* X = Find(E, "segment"))
    S.Segment = UINT32(Number(*X, Member(Path, "segment"), 0xFFFF));
  if (const Json* X = Find(E, "bus")) S.Bus = UINT8(Number(*X, Member(Path, "bus"), 0xFF));
  // Default PCI device comes from the place: place 0 gives 0x08, place 3 gives 0x0B.
  S.PciDevice = UINT8(0x08 + Place);
  if (const Json* X = Find(E, "pci_device"))
    S.PciDevice = UINT8(Number(*X, Member(Path, "pci_device"), 31));
  // An explicit "pci_device" is already capped at 31 by Number, so only the default can land here:
  // place 24 gives 0x20, which is 32.
  if (*S.PciDevice > 31)
    Fail(Member(Path, "pci_device"), "by default 0x08 + the place; give one from 0 to 31");
  if (const Json* X = Find(E, "pci_function"))
    S.PciFunction = UINT8(Number(*X, Member(Path, "pci_function"), 7));
  if (const Json* X = Find(E, "fmp_place")) {
    S.FmpPlace = Choice<sim::RaidFmpPlace>(*X, Member(Path, "fmp_place"),
                                           {{"controller", sim::RaidFmpPlace::Controller},
                                            {"child", sim::RaidFmpPlace::Child},
                                            {"no_pci_io", sim::RaidFmpPlace::NoPciIo}});
  }
  if (const Json* X = Find(E, "name")) {
    // A null name clears the spec's name, while a string replaces it.
    if (X->is_null()) {
      S.Name.reset();
    } else {
      S.Name = Printable16(*X, Member(Path, "name"));
    }
  }
  if (const Json* X = Find(E, "fail_reads")) S.FailAllReads = Bool(*X, Member(Path, "fail_reads"));
  if (const Json* X = Find(E, "fail_read_offset"))
    S.FailReadOffset = UINT32(Number(*X, Member(Path, "fail_read_offset"), 0xFF));
  if (const Json* X = Find(E, "read_failure")) {
    S.ReadFailure = Choice<EFI_STATUS>(*X, Member(Path, "read_failure"),
                                       {{"device_error", EFI_DEVICE_ERROR},
                                        {"unsupported", EFI_UNSUPPORTED},
                                        {"not_ready", EFI_NOT_READY},
                                        {"timeout", EFI_TIMEOUT}});
  }
  if (const Json* X = Find(E, "fmp")) {
    // The firmware stores take the keys of one "fmp" instance; their PCI
    // place is the controller's.
    std::string P = Member(Path, "fmp");
    if (!X->is_object()) Expected(P, "an object", *X);
    // These keys would place the stores on their own, and the controller's PCI place governs them
    // instead, so they are refused.
    for (const char* Key : {"install", "pci_device", "pci_function"}) {
      if (Find(*X, Key) != nullptr) Fail(Member(P, Key), "the controller places its stores");
    }
    FmpScenarioConfig Stores;
    std::string Error;
    // Wrapping the object as {"instances": [X]} lets ReadFmpConfig read it as a single instance,
    // which is taken out again below.
    Json Wrapped = Json::object();
    Wrapped["instances"] = Json::array({*X});
    if (!ReadFmpConfig(Wrapped, &Stores, &Error)) {
      // "instances[0].key: ..." names the key inside this controller's stores.
      std::string Inner = Error.rfind("instances[0]", 0) == 0 ? Error.substr(12) : ": " + Error;
      // For an Error of "instances[0].version: too big", Inner is ".version: too big", so the key
      // part is appended to P and the message after ": " is "too big". An Error without that
      // prefix becomes ": " + Error, giving Colon 0, so P is kept and the whole Error is the
      // message.
      size_t Colon = Inner.find(": ");
      Fail(P + Inner.substr(0, Colon),
           Colon == std::string::npos ? Inner : Inner.substr(Colon + 2));
    }
    S.Fmp = std::move(Stores.Device.Instances[0]);
    for (FmpFaultSpec F : Stores.Faults) {
      // Faults are read against instance 0 of the wrapper, so each one is retagged with this
      // controller's place.
      F.Instance = Place;
      Out->Faults.push_back(F);
    }
  }
  // Only controllers already pushed are compared, so a clash is reported on the later of the two
  // entries.
  for (const sim::RaidControllerSpec& Other : Out->Device.Controllers) {
    if (Other.PciDevice == S.PciDevice && Other.PciFunction == S.PciFunction) {
      Fail(Path, "another controller has that PCI device and function");
    }
  }
  Out->Device.Controllers.push_back(std::move(S));
}

// "controllers" is read last, after the driver-wide name settings.
void ReadRaid(const Json& V, RaidScenarioConfig* Out) {
  CheckKeys(V, "", {"controllers", "name_protocol", "driver_name"});
  if (const Json* X = Find(V, "name_protocol")) {
    Out->Device.NameProtocol =
        Choice<sim::RaidNameProtocol>(*X, "name_protocol",
                                      {{"component_name2", sim::RaidNameProtocol::ComponentName2},
                                       {"component_name", sim::RaidNameProtocol::ComponentName},
                                       {"none", sim::RaidNameProtocol::None}});
  }
  if (const Json* X = Find(V, "driver_name"))
    Out->Device.DriverName = Printable16(*X, "driver_name");
  const Json* X = Find(V, "controllers");
  if (X == nullptr) return;  // the default: one controller, one image
  if (!X->is_array()) Expected("controllers", "a list", *X);
  // A given list replaces the default entirely; an empty list leaves no controllers. Each entry's
  // index becomes its place.
  Out->Device.Controllers.clear();
  for (size_t I = 0; I < X->size(); ++I) {
    ReadController((*X)[I], Item("controllers", I), I, Out);
  }
}

}  // namespace

bool ReadRaidConfig(const Json& Value, RaidScenarioConfig* Out, std::string* Error) {
  return Reading("raid", Error, [&] { ReadRaid(Value, Out); });
}

// The FMP state of the controllers' stores, with their PCI I/O calls added under "pci_calls".
Json RaidState(const sim::RaidControllers& Devices) {
  Json State = FmpState(Devices.Fmp());
  State["pci_calls"] = Devices.Calls();
  return State;
}

bool SetupRaid(DeviceSetup& Setup, const Json& Config, std::string* Error) {
  RaidScenarioConfig C;
  if (!ReadRaidConfig(Config, &C, Error)) return false;
  // Devices is shared, so the state reporter and Setup.Keep both hold it for the rest of the run.
  auto Devices = std::make_shared<sim::RaidControllers>(Setup.Machine, std::move(C.Device));
  if (!Devices->Findings().empty()) {
    *Error = Devices->Findings().front();
    return false;
  }
  // Faults are applied only after the findings check, so a refused device never gets them.
  ApplyFmpFaults(Devices->Fmp(), C.Faults);
  Setup.AddStateReporter("raid", [Devices] { return RaidState(*Devices); });
  Setup.Keep(Devices);
  return true;
}

}  // namespace tesselsim
