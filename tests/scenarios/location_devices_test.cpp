// The "location" device kind of machine.json: descriptions read into the
// location instances' configuration (or refused naming the place), and the
// instances built on a machine with their state report.
#include "sim/tesselsim/location_devices.h"

#include <gtest/gtest.h>

#include "sim/testing/machine_test.h"
#include "tests/scenarios/descriptions.h"

namespace tesselsim {
namespace {

// Each row is read into a fresh list of instances, and errors are matched as substrings.
TEST(LocationDevicesTest, Descriptions) {
  // The "EveryKey" row must stay at index 1, because it is parsed again below.
  const DescriptionCase kCases[] = {
      {"Empty", "{}", nullptr},
      {"EveryKey",
       R"({"instances": [{"devices": [{"pci_device": 28, "pci_function": 1, "name": "NIC",
                                       "fqdd": "NIC.Slot.1-1-1"},
                                      {"hex": "01 01 06 00 00 03", "name": "n", "fqdd": "f"}],
                          "languages": "en-US", "null_language": false, "install": false,
                          "fail": "access_denied", "open_failure": "0x8000000000000007"}]})",
       nullptr},
      {"InstancesNotAList", R"({"instances": {}})", "instances: expected a list"},
      {"UnknownKey", R"({"instances": [{"langauges": "en-US"}]})", "instances[0]"},
      {"NoPathKey", R"({"instances": [{"devices": [{"name": "n", "fqdd": "f"}]}]})",
       "instances[0].devices[0]: a device needs \"pci_device\" or \"hex\""},
      {"BothPathKeys",
       R"({"instances": [{"devices": [{"pci_device": 1, "hex": "01", "name": "n", "fqdd": "f"}]}]})",
       "one of the two"},
      {"FunctionWithHex",
       R"({"instances": [{"devices": [{"hex": "01", "pci_function": 1, "name": "n", "fqdd": "f"}]}]})",
       "\"pci_function\" goes with \"pci_device\""},
      {"DeviceTooLarge",
       R"({"instances": [{"devices": [{"pci_device": 32, "name": "n", "fqdd": "f"}]}]})",
       "devices[0].pci_device"},
      {"NoFqdd", R"({"instances": [{"devices": [{"pci_device": 1, "name": "n"}]}]})",
       "a device needs \"fqdd\""},
      {"NameNotText",
       R"({"instances": [{"devices": [{"pci_device": 1, "name": 5, "fqdd": "f"}]}]})",
       "devices[0].name"},
      {"BadStatusWord", R"({"instances": [{"fail": "broken"}]})", "instances[0].fail"},
      {"NullLanguageNotBool", R"({"instances": [{"null_language": "no"}]})",
       "instances[0].null_language"},
  };
  // A new list for each row keeps one row's instances from affecting another's.
  ExpectDescriptions(kCases, [](const Json& Value, std::string* Error) {
    std::vector<LocationScenarioInstance> Out;
    return ReadLocationConfig(Value, &Out, Error);
  });

  std::vector<LocationScenarioInstance> Out;
  std::string Error;
  ASSERT_TRUE(ReadLocationConfig(Json::parse(kCases[1].Json), &Out, &Error));
  ASSERT_EQ(Out.size(), 1u);
  const sim::LocationInstanceConfig& C = Out[0].Config;
  ASSERT_EQ(C.Devices.size(), 2u);
  // pci_device 28 with pci_function 1 becomes PciRoot followed by Pci(28,1).
  EXPECT_EQ(C.Devices[0].Path, sim::dp::Join({sim::dp::PciRoot(), sim::dp::Pci(28, 1)}));
  EXPECT_EQ(C.Devices[0].Name, u"NIC");
  EXPECT_EQ(C.Devices[0].Fqdd, u"NIC.Slot.1-1-1");
  // Hex bytes are taken as they stand, and the end node bytes 7F FF 04 00 are appended.
  EXPECT_EQ(C.Devices[1].Path, (sim::dp::Bytes{1, 1, 6, 0, 0, 3, 0x7F, 0xFF, 4, 0}))
      << "the end node is added";
  EXPECT_EQ(C.SupportedLanguages, std::optional<std::string>("en-US"));
  EXPECT_FALSE(C.AcceptNullLanguage);
  EXPECT_FALSE(C.Install);
  // "fail" takes a status word and "open_failure" takes raw hex. Here 0x8000000000000007 reads
  // back as EFI_DEVICE_ERROR.
  EXPECT_EQ(Out[0].Fail, EFI_ACCESS_DENIED);
  EXPECT_EQ(Out[0].OpenFailure, EFI_DEVICE_ERROR);
}

// SimMachineTest supplies Sim, its handle table and gBS.
class LocationDeviceSetupTest : public SimMachineTest {};

// The instances are installed in order, answer for their paths, and the
// state report lists each one's calls.
TEST_F(LocationDeviceSetupTest, BuildsTheInstancesAndReportsTheirCalls) {
  DeviceSetup Setup(Sim, {}, {});
  std::string Error;
  ASSERT_TRUE(SetupLocation(Setup, Json::parse(R"({"instances": [
      {"devices": [{"pci_device": 28, "name": "NIC", "fqdd": "NIC.Slot.1-1-1"}]},
      {"languages": "en-US", "fail": "device_error"}]})"),
                            &Error))
      << Error;
  // Handles come back in install order, so Handles[0] is the instance listed first.
  std::vector<EFI_HANDLE> Handles = Sim.Handles().HandlesWith(gDeviceLocationInstanceProtocolGuid);
  ASSERT_EQ(Handles.size(), 2u);
  auto* First = Sim.Handles().Find<DEVICE_LOCATION_INSTANCE_PROTOCOL>(Handles[0]);
  auto* Second = Sim.Handles().Find<DEVICE_LOCATION_INSTANCE_PROTOCOL>(Handles[1]);
  // An instance with no "languages" exposes a null SupportedLanguages.
  EXPECT_EQ(First->SupportedLanguages, nullptr);
  EXPECT_STREQ(Second->SupportedLanguages, "en-US");

  // The first instance gave pci_device 28 and no function, so its function defaults to 0 and this
  // path matches its device.
  sim::dp::Bytes Path = sim::dp::Join({sim::dp::PciRoot(), sim::dp::Pci(28, 0)});
  CHAR16* Fqdd = nullptr;
  // The returned FQDD string is allocated for the caller, who frees it with FreePool.
  ASSERT_EQ(First->GetFqdd(First, sim::dp::AsPath(Path), nullptr, &Fqdd, nullptr), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Fqdd), u"NIC.Slot.1-1-1");
  gBS->FreePool(Fqdd);
  // With "fail" set, GetFqdd answers that status for any path.
  EXPECT_EQ(Second->GetFqdd(Second, sim::dp::AsPath(Path), nullptr, &Fqdd, nullptr),
            EFI_DEVICE_ERROR);

  ASSERT_EQ(Setup.Reporters().size(), 1u);
  EXPECT_EQ(Setup.Reporters()[0].first, "location");
  Json State = Setup.Reporters()[0].second();
  // Each call is logged with its path as text, its language (NULL here) and its status.
  EXPECT_EQ(State["instances"][0]["calls"][0],
            "GetFqdd PciRoot(0x0)/Pci(0x1C,0x0) language=NULL -> 0x0");
  EXPECT_EQ(State["instances"][1]["calls"][0],
            "GetFqdd PciRoot(0x0)/Pci(0x1C,0x0) language=NULL -> 0x8000000000000007 (injected)");
  // Release uninstalls every instance it built, leaving no handle with the protocol.
  Setup.Release();
  EXPECT_TRUE(Sim.Handles().HandlesWith(gDeviceLocationInstanceProtocolGuid).empty());
}

}  // namespace
}  // namespace tesselsim
