/*
 * Reads the "location" device kind into scenario instances, and in SetupLocation builds one
 * LocationInstance on the machine for each of them. All reading is finished before any instance is
 * made, so a bad key leaves the machine untouched. The instances live in a shared vector that is
 * captured by a "location" state reporter, which lists each instance's recorded calls, and is also
 * handed to Setup.Keep.
 */
#include "sim/tesselsim/location_devices.h"

#include <memory>

#include "sim/shell_impl.h"
#include "sim/tesselsim/json_read.h"

namespace tesselsim {

using namespace json;

namespace {

// A status: one of the names an instance's fault is usually given, or a
// number ("0x8000000000000007").
EFI_STATUS FaultStatus(const Json& Value, const std::string& Path) {
  // A string without a leading "0x" must be one of the seven names below. A "0x..." string or a
  // JSON number goes to Number. A decimal string such as "7" is refused by Choice as not one of
  // the names.
  if (Value.is_string() && Value.get<std::string>().rfind("0x", 0) != 0) {
    return Choice<EFI_STATUS>(Value, Path,
                              {{"unsupported", EFI_UNSUPPORTED},
                               {"invalid_parameter", EFI_INVALID_PARAMETER},
                               {"device_error", EFI_DEVICE_ERROR},
                               {"not_found", EFI_NOT_FOUND},
                               {"access_denied", EFI_ACCESS_DENIED},
                               {"out_of_resources", EFI_OUT_OF_RESOURCES},
                               {"not_ready", EFI_NOT_READY}});
  }
  return Number(Value, Path, UINT64(-1));
}

// A device path is given either raw in "hex", with an end node appended, or as a PCI device and
// function under a PCI root. Exactly one of "hex" and "pci_device" must be present, and both
// "name" and "fqdd" are required.
sim::LocationDevice ReadDevice(const Json& V, const std::string& Path) {
  CheckKeys(V, Path, {"pci_device", "pci_function", "hex", "name", "fqdd"});
  sim::LocationDevice D;
  const Json* Hex = Find(V, "hex");
  const Json* Device = Find(V, "pci_device");
  // Equal nullness means both keys were given or neither was.
  if ((Hex == nullptr) == (Device == nullptr)) {
    Fail(Path, "a device needs \"pci_device\" or \"hex\" (one of the two)");
  }
  if (Hex != nullptr) {
    // "pci_function" is refused next to "hex", because the hex bytes already spell out the whole
    // path.
    if (Find(V, "pci_function") != nullptr) Fail(Path, "\"pci_function\" goes with \"pci_device\"");
    D.Path = json::Hex(*Hex, Member(Path, "hex"));
    sim::dp::Bytes End = sim::dp::End();
    // Appending the end node means "hex" holds only the nodes that come before it.
    D.Path.insert(D.Path.end(), End.begin(), End.end());
  } else {
    UINT8 Function = 0;
    if (const Json* F = Find(V, "pci_function")) {
      // The function is held to 0..7 and the device to 0..31, the ranges of PCI addressing. The
      // function defaults to 0.
      Function = UINT8(Number(*F, Member(Path, "pci_function"), 7));
    }
    D.Path = sim::dp::Join(
        {sim::dp::PciRoot(),
         sim::dp::Pci(UINT8(Number(*Device, Member(Path, "pci_device"), 31)), Function)});
  }
  // The first letter of the key picks which field it fills.
  for (const char* Key : {"name", "fqdd"}) {
    const Json* X = Find(V, Key);
    if (X == nullptr) Fail(Path, std::string("a device needs \"") + Key + "\"");
    (Key[0] == 'n' ? D.Name : D.Fqdd) = sim::Utf16Of(String(*X, Member(Path, Key)));
  }
  return D;
}

void ReadInstances(const Json& V, std::vector<LocationScenarioInstance>* Out) {
  CheckKeys(V, "", {"instances"});
  const Json* List = Find(V, "instances");
  // A missing "instances" key leaves *Out as it was, so an empty object gives no instances.
  if (List == nullptr) return;
  if (!List->is_array()) Expected("instances", "a list", *List);
  for (size_t I = 0; I < List->size(); ++I) {
    std::string Path = Item("instances", I);
    const Json& E = (*List)[I];
    CheckKeys(E, Path,
              {"devices", "languages", "null_language", "install", "fail", "open_failure"});
    LocationScenarioInstance S;
    if (const Json* X = Find(E, "devices")) {
      if (!X->is_array()) Expected(Member(Path, "devices"), "a list", *X);
      for (size_t J = 0; J < X->size(); ++J) {
        S.Config.Devices.push_back(ReadDevice((*X)[J], Item(Member(Path, "devices"), J)));
      }
    }
    if (const Json* X = Find(E, "languages")) {
      S.Config.SupportedLanguages = String(*X, Member(Path, "languages"));
    }
    if (const Json* X = Find(E, "null_language")) {
      S.Config.AcceptNullLanguage = Bool(*X, Member(Path, "null_language"));
    }
    if (const Json* X = Find(E, "install")) S.Config.Install = Bool(*X, Member(Path, "install"));
    // "fail" and "open_failure" keep the struct's EFI_SUCCESS when absent.
    if (const Json* X = Find(E, "fail")) S.Fail = FaultStatus(*X, Member(Path, "fail"));
    if (const Json* X = Find(E, "open_failure")) {
      S.OpenFailure = FaultStatus(*X, Member(Path, "open_failure"));
    }
    Out->push_back(std::move(S));
  }
}

}  // namespace

bool ReadLocationConfig(const Json& Value, std::vector<LocationScenarioInstance>* Out,
                        std::string* Error) {
  // Paths are relative to the "location" value itself, and "value" names the whole value.
  return Reading("value", Error, [&] { ReadInstances(Value, Out); });
}

bool SetupLocation(DeviceSetup& Setup, const Json& Config, std::string* Error) {
  std::vector<LocationScenarioInstance> Specs;
  if (!ReadLocationConfig(Config, &Specs, Error)) return false;
  // Shared, so the reporter lambda and Setup.Keep both hold the instances.
  auto Instances = std::make_shared<std::vector<std::unique_ptr<sim::LocationInstance>>>();
  for (LocationScenarioInstance& S : Specs) {
    auto Instance = std::make_unique<sim::LocationInstance>(Setup.Machine, std::move(S.Config));
    // FailWith is called even with EFI_SUCCESS, while FailOpen is called only for a status other
    // than success.
    Instance->FailWith(S.Fail);
    if (S.OpenFailure != EFI_SUCCESS) Instance->FailOpen(S.OpenFailure);
    Instances->push_back(std::move(Instance));
  }
  // Reports each instance's calls in creation order, each described by LocationInstance::Describe.
  Setup.AddStateReporter("location", [Instances] {
    Json List = Json::array();
    for (const auto& Instance : *Instances) {
      Json Calls = Json::array();
      for (const auto& Call : Instance->Calls())
        Calls.push_back(sim::LocationInstance::Describe(Call));
      Json E = Json::object();
      E["calls"] = std::move(Calls);
      List.push_back(std::move(E));
    }
    Json State = Json::object();
    State["instances"] = std::move(List);
    return State;
  });
  Setup.Keep(Instances);
  return true;
}

}  // namespace tesselsim
