/*
 * Parses the "usb_host" device config into sim::UsbHostConfig inside json::Reading, so any Fail
 * ends the read with a false result. SetupUsbHost builds shared UsbHostControllers from it and
 * treats any findings present right after construction as a setup error, using the first one as
 * the message. Otherwise it registers a reporter with each controller's connected flag, the
 * reconnect count, and the findings list when not empty.
 */
#include "sim/tesselsim/usb_host_devices.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "sim/tesselsim/json_read.h"

namespace tesselsim {

using namespace json;

namespace {

UINT8 Byte(const Json& Value, const std::string& Path, UINT8 Max = 0xFF) {
  // Accepts only unsigned JSON numbers up to Max. For pci_device (Max 31), 32 fails, and -1 fails
  // as not unsigned.
  if (!Value.is_number_unsigned() || Value.get<UINT64>() > Max) {
    Fail(Path, "expected a number from 0 to " + std::to_string(Max) + ", found " + Show(Value));
  }
  return UINT8(Value.get<UINT64>());
}

void ReadUsbHost(const Json& V, sim::UsbHostConfig* Out) {
  CheckKeys(V, "", {"controllers", "connect_at_boot"});
  if (const Json* X = Find(V, "connect_at_boot")) Out->ConnectAtBoot = Bool(*X, "connect_at_boot");
  if (const Json* X = Find(V, "controllers")) {
    if (!X->is_array()) Expected("controllers", "a list", *X);
    // A given "controllers" list replaces any controllers already in Out; an empty list leaves
    // none.
    Out->Controllers.clear();
    for (size_t I = 0; I < X->size(); ++I) {
      std::string Path = Item("controllers", I);
      const Json& E = (*X)[I];
      CheckKeys(E, Path, {"usb2", "usb1", "pci_device", "pci_function", "ports"});
      sim::UsbHostControllerSpec S;
      if (const Json* Y = Find(E, "usb2")) S.Usb2 = Bool(*Y, Member(Path, "usb2"));
      if (const Json* Y = Find(E, "usb1")) S.Usb1 = Bool(*Y, Member(Path, "usb1"));
      if (!S.Usb2 && !S.Usb1) Fail(Path, "a controller needs \"usb2\" or \"usb1\"");
      // Default PCI device is 0x14 plus the list index, so the third controller (I = 2) gets 0x16
      // unless "pci_device" is given.
      S.PciDevice = UINT8(0x14 + I);
      if (const Json* Y = Find(E, "pci_device"))
        S.PciDevice = Byte(*Y, Member(Path, "pci_device"), 31);
      if (const Json* Y = Find(E, "pci_function"))
        S.PciFunction = Byte(*Y, Member(Path, "pci_function"), 7);
      if (const Json* Y = Find(E, "ports")) S.Ports = Byte(*Y, Member(Path, "ports"));
      // Rejects a controller whose device and function equal an earlier one's. This includes an
      // explicit pci_device that matches another entry's default.
      for (const sim::UsbHostControllerSpec& Other : Out->Controllers) {
        if (Other.PciDevice == S.PciDevice && Other.PciFunction == S.PciFunction) {
          Fail(Path, "another controller has that PCI device and function");
        }
      }
      Out->Controllers.push_back(S);
    }
  }
}

}  // namespace

bool ReadUsbHostConfig(const Json& Value, sim::UsbHostConfig* Out, std::string* Error) {
  return Reading("value", Error, [&] { ReadUsbHost(Value, Out); });
}

Json UsbHostState(const sim::UsbHostControllers& Controllers) {
  Json State = Json::object();
  Json List = Json::array();
  for (size_t I = 0; I < Controllers.Count(); ++I) {
    Json E = Json::object();
    E["connected"] = Controllers.Connected(I);
    List.push_back(std::move(E));
  }
  State["controllers"] = std::move(List);
  State["reconnects"] = Controllers.Reconnects();
  // "findings" is left out when there are none.
  if (!Controllers.Findings().empty()) State["findings"] = Controllers.Findings();
  return State;
}

bool SetupUsbHost(DeviceSetup& Setup, const Json& Config, std::string* Error) {
  sim::UsbHostConfig C;
  if (!ReadUsbHostConfig(Config, &C, Error)) return false;
  auto Controllers = std::make_shared<sim::UsbHostControllers>(Setup.Machine, std::move(C));
  if (!Controllers->Findings().empty()) {
    *Error = Controllers->Findings().front();
    return false;
  }
  Setup.AddStateReporter("usb_host", [Controllers] { return UsbHostState(*Controllers); });
  Setup.Keep(Controllers);
  return true;
}

}  // namespace tesselsim
