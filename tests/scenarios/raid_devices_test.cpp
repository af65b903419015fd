// The "raid" device kind of machine.json: descriptions read into the RAID
// controllers' configuration (or refused naming the place), and the
// controllers built on a machine with their state report.
#include "sim/tesselsim/raid_devices.h"

#include <gtest/gtest.h>

#include "sim/testing/machine_test.h"
#include "tests/scenarios/descriptions.h"
#include "uefi/protocol/pci_io.h"

namespace tesselsim {
namespace {

// ExpectDescriptions gets the cases and a reader that reads each into a fresh RaidScenarioConfig;
// a case's Error is a part of the message, mostly the key path, such as controllers[0].vendor_id.
// The EveryKey description is then read again to check where its values land.
TEST(RaidDevicesTest, Descriptions) {
  const DescriptionCase kCases[] = {
      {"Empty", "{}", nullptr},
      {"EveryKey",
       R"({"name_protocol": "component_name", "driver_name": "RAID Driver",
           "controllers": [{"vendor_id": "0x1000", "device_id": 2677, "sub_vendor_id": "0x7E55",
             "sub_device_id": "0x0755", "segment": 1, "bus": 24, "pci_device": 3,
             "pci_function": 1, "fmp_place": "child", "name": "Tessel RC-755",
             "fail_reads": false, "fail_read_offset": 46, "read_failure": "timeout",
             "fmp": {"descriptors": [{"index": 1}, {"index": 2}], "package_version": 7,
                     "package_version_name": "52.21.0", "flash_package_version_name": "52.26.0",
                     "set_image": ["success", "device_error"],
                     "faults": [{"member": "CheckImage", "at": 2}]}},
             {"name": null, "fmp_place": "no_pci_io"}]})",
       nullptr},
      {"UnknownTopKey", R"({"controller": []})", "unknown key \"controller\""},
      {"ControllersNotAList", R"({"controllers": {}})", "controllers"},
      {"BadProtocol", R"({"name_protocol": "cn3"})", "name_protocol"},
      {"IdTooLarge", R"({"controllers": [{"vendor_id": "0x10000"}]})", "controllers[0].vendor_id"},
      {"BadPlace", R"({"controllers": [{"fmp_place": "parent"}]})", "controllers[0].fmp_place"},
      {"NameNotAscii", "{\"controllers\": [{\"name\": \"H\\u00e9\"}]}", "controllers[0].name"},
      {"SamePciAddress", R"({"controllers": [{"pci_device": 9}, {}]})",
       "controllers[1]: another controller has that PCI device and function"},
      {"StoreKeyOfTheController", R"({"controllers": [{"fmp": {"pci_device": 3}}]})",
       "controllers[0].fmp.pci_device: the controller places its stores"},
      {"BadStoreKey", R"({"controllers": [{"fmp": {"check": []}}]})",
       "controllers[0].fmp: unknown key \"check\""},
      {"BadDescriptor", R"({"controllers": [{"fmp": {"descriptors": [{"index": 0}]}}]})",
       "controllers[0].fmp.descriptors[0].index"},
  };
  // The reader returns ReadRaidConfig's result; each case's Config is dropped afterwards.
  ExpectDescriptions(kCases, [](const Json& Value, std::string* Error) {
    RaidScenarioConfig Config;
    return ReadRaidConfig(Value, &Config, Error);
  });
  RaidScenarioConfig Config;
  std::string Error;
  ASSERT_TRUE(ReadRaidConfig(Json::parse(kCases[1].Json), &Config, &Error)) << Error;
  EXPECT_EQ(Config.Device.NameProtocol, sim::RaidNameProtocol::ComponentName);
  EXPECT_EQ(Config.Device.DriverName, u"RAID Driver");
  ASSERT_EQ(Config.Device.Controllers.size(), 2u);
  const sim::RaidControllerSpec& A = Config.Device.Controllers[0];
  // device_id is given as the number 2677 and sub_device_id as the text "0x0755"; both forms are
  // read as numbers.
  EXPECT_EQ(A.DeviceId, 2677);
  EXPECT_EQ(A.SubDeviceId, 0x0755);
  EXPECT_EQ(A.PciDevice, 3);
  EXPECT_EQ(A.FmpPlace, sim::RaidFmpPlace::Child);
  EXPECT_EQ(A.Name, u"Tessel RC-755");
  EXPECT_EQ(A.FailReadOffset, 46u);
  // "timeout" becomes EFI_TIMEOUT, and two descriptors become two images.
  EXPECT_EQ(A.ReadFailure, EFI_TIMEOUT);
  EXPECT_EQ(A.Fmp.Images.size(), 2u);
  EXPECT_EQ(A.Fmp.FlashPackageVersionName, u"52.26.0");
  const sim::RaidControllerSpec& B = Config.Device.Controllers[1];
  EXPECT_FALSE(B.Name.has_value());
  // B names no pci_device and gets 9, which is also why SamePciAddress fails: its second
  // controller, left to the default, lands on the 9 the first one named.
  EXPECT_EQ(B.PciDevice, 0x09) << "by default one device after another";
  ASSERT_EQ(Config.Faults.size(), 1u);
  // The fault written in the first controller's fmp is moved out to Config.Faults with Instance 0,
  // the first controller's.
  EXPECT_EQ(Config.Faults[0].Instance, 0u);
  EXPECT_EQ(Config.Faults[0].Member, sim::FmpDevices::Op::CheckImage);
}

class RaidDeviceSetupTest : public SimMachineTest {};

// Two controllers: the first with device_id "0x0A75" and a fault on SetImage at the first call,
// the second with fmp_place child; two PCI I/O handles and two firmware management handles are
// expected.
TEST_F(RaidDeviceSetupTest, BuildsTheControllersAndReportsTheirCalls) {
  DeviceSetup Setup(Sim, ".", ".");
  std::string Error;
  ASSERT_TRUE(SetupRaid(Setup, Json::parse(R"({"controllers": [
      {"device_id": "0x0A75", "fmp": {"faults": [{"member": "SetImage", "at": 1}]}},
      {"fmp_place": "child"}]})"),
                        &Error))
      << Error;
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &Count, &Handles),
            EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EFI_PCI_IO_PROTOCOL* Pci = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Handles[0], &gEfiPciIoProtocolGuid, reinterpret_cast<VOID**>(&Pci)),
            EFI_SUCCESS);
  gBS->FreePool(Handles);
  UINT16 Id = 0;
  // Offset 2 of PCI configuration space holds the device ID, so one 16-bit read returns the
  // configured 0x0A75.
  EXPECT_EQ(Pci->Pci.Read(Pci, EfiPciIoWidthUint16, 2, 1, &Id), EFI_SUCCESS);
  EXPECT_EQ(Id, 0x0A75);
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiFirmwareManagementProtocolGuid, nullptr,
                                    &Count, &Handles),
            EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL* Fmp = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Handles[0], &gEfiFirmwareManagementProtocolGuid,
                                reinterpret_cast<VOID**>(&Fmp)),
            EFI_SUCCESS);
  gBS->FreePool(Handles);
  const UINT8 Image[] = {'a'};
  // The SetImage fault at 1 hits this, the first SetImage call, so it fails whatever the image
  // holds.
  EXPECT_EQ(Fmp->SetImage(Fmp, 1, Image, sizeof Image, nullptr, nullptr, nullptr),
            EFI_DEVICE_ERROR);

  // One reporter, named after the kind, covers both controllers.
  ASSERT_EQ(Setup.Reporters().size(), 1u);
  EXPECT_EQ(Setup.Reporters()[0].first, "raid");
  Json State = Setup.Reporters()[0].second();
  // The report lists the one configuration read under raid0, with its width, offset, count and
  // returned status, and the SetImage call under fmp0, marked injected.
  EXPECT_EQ(State["pci_calls"].dump(), R"(["raid0 Pci.Read width=1 offset=0x2 count=1 -> 0x0"])");
  EXPECT_EQ(State["calls"].dump(),
            R"x(["fmp0 SetImage index=1 size=1 -> 0x8000000000000007 (injected)"])x");
  // One entry per controller in instances.
  EXPECT_EQ(State["instances"].size(), 2u);
  Setup.Release();
}

}  // namespace
}  // namespace tesselsim
