// The "usb_host" device kind of machine.json: descriptions read into the
// controllers' configuration (or refused naming the place), and the device
// built on a machine with its state report.
#include "sim/tesselsim/usb_host_devices.h"

#include <gtest/gtest.h>

#include "sim/testing/machine_test.h"
#include "sim/volumes.h"
#include "tests/scenarios/descriptions.h"

namespace tesselsim {
namespace {

// Each case pairs a description with the error it should give, or nullptr where it is read without
// error. Errors name the path of the bad value, such as controllers[0].pci_device.
TEST(UsbHostDevicesTest, Descriptions) {
  const DescriptionCase kCases[] = {
      {"Empty", "{}", nullptr},
      {"EveryKey",
       R"({"connect_at_boot": false, "controllers": [{"usb2": true, "usb1": true,
           "pci_device": 29, "pci_function": 7, "ports": 8}, {"usb2": false, "usb1": true}]})",
       nullptr},
      {"UnknownKey", R"({"controlers": []})", "unknown key \"controlers\""},
      {"NotAList", R"({"controllers": {}})", "controllers: expected a list"},
      {"NoProtocol", R"({"controllers": [{"usb2": false}]})",
       "controllers[0]: a controller needs \"usb2\" or \"usb1\""},
      {"DeviceTooLarge", R"({"controllers": [{"pci_device": 32}]})",
       "controllers[0].pci_device: expected a number from 0 to 31"},
      {"SamePciAddress", R"({"controllers": [{"pci_device": 20}, {"pci_device": 20}]})",
       "controllers[1]: another controller has that PCI device and function"},
      {"UnknownControllerKey", R"({"controllers": [{"speed": 2}]})",
       "controllers[0]: unknown key \"speed\""},
      {"BadBool", R"({"connect_at_boot": 1})", "connect_at_boot: expected true or false"},
  };
  ExpectDescriptions(kCases, [](const Json& Value, std::string* Error) {
    sim::UsbHostConfig Config;
    return ReadUsbHostConfig(Value, &Config, Error);
  });

  sim::UsbHostConfig Config;
  std::string Error;
  // kCases[1] is read again to check the values it sets, not just that it is accepted.
  ASSERT_TRUE(ReadUsbHostConfig(Json::parse(kCases[1].Json), &Config, &Error));
  EXPECT_FALSE(Config.ConnectAtBoot);
  ASSERT_EQ(Config.Controllers.size(), 2u);
  EXPECT_TRUE(Config.Controllers[0].Usb1);
  EXPECT_EQ(Config.Controllers[0].PciDevice, 29);
  EXPECT_EQ(Config.Controllers[0].PciFunction, 7);
  EXPECT_EQ(Config.Controllers[0].Ports, 8);
  EXPECT_FALSE(Config.Controllers[1].Usb2);
  // The second controller names no pci_device and gets 0x15, although the first one names 29. The
  // default therefore does not follow the previous controller's number.
  EXPECT_EQ(Config.Controllers[1].PciDevice, 0x15) << "by default one device after another";
}

class UsbHostDeviceSetupTest : public SimMachineTest {};

TEST_F(UsbHostDeviceSetupTest, BuildsTheControllersAndReportsReconnects) {
  DeviceSetup Setup(Sim, ".", ".");
  std::string Error;
  ASSERT_TRUE(SetupUsbHost(Setup, Json::parse(R"({"controllers": [{"usb2": true}]})"), &Error))
      << Error;
  sim::VolumeSpec Late = sim::VolumeSpec::RamDiskSpec("LATE");
  Late.When = sim::Appearance::AfterUsbReconnect;
  ASSERT_NE(Sim.Volumes().AddVolume(Late), nullptr);

  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiUsb2HcProtocolGuid, nullptr, &Count, &Handles),
            EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  // Disconnecting and then connecting the one USB2 controller counts as one reconnect. That makes
  // LATE present and the report show 1.
  EXPECT_EQ(gBS->DisconnectController(Handles[0], nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gBS->ConnectController(Handles[0], nullptr, nullptr, TRUE), EFI_SUCCESS);
  // LocateHandleBuffer allocates the handle array, and the caller frees it.
  gBS->FreePool(Handles);
  EXPECT_TRUE(Sim.Volumes().Find("LATE")->Present());

  ASSERT_EQ(Setup.Reporters().size(), 1u);
  EXPECT_EQ(Setup.Reporters()[0].first, "usb_host");
  // second is called here, so the report reflects the state after the reconnect.
  EXPECT_EQ(Setup.Reporters()[0].second().dump(),
            R"({"controllers":[{"connected":true}],"reconnects":1})");
  Setup.Release();
}

}  // namespace
}  // namespace tesselsim
