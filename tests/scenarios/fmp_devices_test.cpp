// The "fmp" device kind of machine.json: descriptions read into the firmware
// stores' configuration (or refused naming the place), and the device built
// on a machine with its state report.
#include "sim/tesselsim/fmp_devices.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "sim/tesselsim/run.h"
#include "sim/testing/machine_test.h"
#include "tests/scenarios/descriptions.h"

namespace tesselsim {
namespace {

// Each row is read into a fresh configuration. Errors are matched as substrings, which lets a row
// check only the path part, such as "instances[0].descriptors[1]".
TEST(FmpDevicesTest, Descriptions) {
  // The "EveryKey" row must stay at index 1, because it is parsed again below and checked field by
  // field.
  const DescriptionCase kCases[] = {
      {"Empty", "{}", nullptr},
      {"EveryKey",
       R"({"instances": [{"install": true, "pci_device": 28, "pci_function": 2,
           "descriptors": [{"type": "system", "index": 1, "image_id": 5, "id_name": "BIOS",
             "version": "0x10500", "version_name": "1.5.0", "size": 16777216,
             "attributes_supported": 15, "attributes_setting": 3,
             "lowest_supported_version": 1, "hardware_instance": 0,
             "flash_version": 66818, "flash_version_name": "1.5.2"},
             {"type": "01234567-89AB-CDEF-0123-456789ABCDEF", "index": 2}],
           "descriptor_size": 200, "descriptor_version": 3, "descriptor_count": 9,
           "package_version": 7, "package_version_name": "pkg",
           "check_image": ["valid", "invalid", "invalid_type", "invalid_old", "not_updatable",
                           "valid_with_vendor_code", {"updatable": 64}, {"status": "device_error"}],
           "check_image_default": "invalid",
           "set_image": ["success", "device_error", "0x8000000000000015"],
           "set_image_default": "aborted", "abort_reason": "refused",
           "faults": [{"member": "GetImageInfo", "at": 2, "status": "timeout"},
                      {"member": "SetImage", "from": 3}]},
          {"install": false}]})",
       nullptr},
      {"UnknownTopKey", R"({"instance": []})", "unknown key \"instance\""},
      {"InstancesNotAList", R"({"instances": {}})", "instances"},
      {"UnknownInstanceKey", R"({"instances": [{"check": []}]})",
       "instances[0]: unknown key \"check\""},
      {"UnknownDescriptorKey", R"({"instances": [{"descriptors": [{"index": 1, "ver": 2}]}]})",
       "instances[0].descriptors[0]: unknown key \"ver\""},
      {"NoIndex", R"({"instances": [{"descriptors": [{"version": 2}]}]})", "\"index\" is required"},
      {"IndexZero", R"({"instances": [{"descriptors": [{"index": 0}]}]})",
       "image indexes start at 1"},
      {"SameIndex", R"({"instances": [{"descriptors": [{"index": 1}, {"index": 1}]}]})",
       "descriptors[1]: another descriptor has that index"},
      {"BadGuid", R"({"instances": [{"descriptors": [{"index": 1, "type": "B1FF281A"}]}]})",
       "descriptors[0].type"},
      {"VersionTooLarge",
       R"({"instances": [{"descriptors": [{"index": 1, "version": 4294967296}]}]})",
       "descriptors[0].version"},
      {"NameNotText", R"({"instances": [{"descriptors": [{"index": 1, "version_name": 15}]}]})",
       "descriptors[0].version_name"},
      {"BadCheckWord", R"({"instances": [{"check_image": ["maybe"]}]})",
       "instances[0].check_image[0]"},
      {"CheckSuccessStatus", R"({"instances": [{"check_image": [{"status": "success"}]}]})",
       "a success is an \"updatable\" answer"},
      {"CheckBothKeys",
       R"({"instances": [{"check_image": [{"status": "timeout", "updatable": 1}]}]})",
       "expected {\"updatable\": N} or {\"status\": S}"},
      {"BadStatusName", R"({"instances": [{"set_image": ["broken"]}]})",
       "instances[0].set_image[0]"},
      {"SetNotAList", R"({"instances": [{"set_image": "success"}]})", "instances[0].set_image"},
      {"DescriptorSizeTooLarge", R"({"instances": [{"descriptor_size": 4097}]})",
       "descriptor_size"},
      {"SamePciAddress", R"({"instances": [{"pci_device": 16}, {"pci_device": 16}]})",
       "instances[1]: another instance has that PCI device and function"},
      {"FaultUnknownMember", R"({"instances": [{"faults": [{"member": "Flash", "at": 1}]}]})",
       "faults[0].member"},
      {"FaultAtAndFrom",
       R"({"instances": [{"faults": [{"member": "SetImage", "at": 1, "from": 2}]}]})",
       "expected \"at\": N or \"from\": N"},
      {"FaultCallZero", R"({"instances": [{"faults": [{"member": "SetImage", "from": 0}]}]})",
       "calls are counted from 1"},
      {"TwoFaultsOneMember",
       R"({"instances": [{"faults": [{"member": "SetImage", "at": 1},
                                      {"member": "SetImage", "at": 2}]}]})",
       "one fault switch per member"},
      {"BadUtf8", "{\"instances\": [{\"abort_reason\": \"\\u0000\"}]}", "abort_reason"},
  };
  // A new config for each row keeps one row's instances from leaking into the next one's duplicate
  // checks.
  ExpectDescriptions(kCases, [](const Json& Value, std::string* Error) {
    FmpScenarioConfig Config;
    return ReadFmpConfig(Value, &Config, Error);
  });

  FmpScenarioConfig Config;
  std::string Error;
  // kCases[1] is the "EveryKey" description.
  ASSERT_TRUE(ReadFmpConfig(Json::parse(kCases[1].Json), &Config, &Error));
  ASSERT_EQ(Config.Device.Instances.size(), 2u);
  const sim::FmpInstanceSpec& I = Config.Device.Instances[0];
  EXPECT_EQ(I.PciDevice, 28);
  EXPECT_EQ(I.PciFunction, 2);
  ASSERT_EQ(I.Images.size(), 2u);
  // The word "system" stands for sim::kSystemFirmwareImageTypeGuid.
  EXPECT_TRUE(I.Images[0].TypeId == sim::kSystemFirmwareImageTypeGuid);
  // Numbers may be given as hex text or as decimal. "0x10500" gives 0x10500, and flash_version
  // 66818 is 0x10502 (65536 + 1280 + 2).
  EXPECT_EQ(I.Images[0].Version, 0x10500u);
  EXPECT_EQ(I.Images[0].VersionName, u"1.5.0");
  EXPECT_EQ(I.Images[0].FlashVersion, 0x10502u);
  EXPECT_EQ(I.Images[0].FlashVersionName, u"1.5.2");
  // The GUID text maps field by field: 8 hex digits form the first field, the next two groups form
  // the 16-bit fields, and the last 16 digits become the bytes in order.
  const EFI_GUID kOther = {
      0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  EXPECT_TRUE(I.Images[1].TypeId == kOther);
  // descriptor_count 9 is stored as ReportedCount even though only two descriptors are listed; the
  // count is kept apart from the list.
  EXPECT_EQ(I.DescriptorSize, 200u);
  EXPECT_EQ(I.ReportedCount, 9);
  // There is one script entry per check_image word. "not_updatable" (entry 4) answers EFI_SUCCESS
  // with Updatable 0, {"updatable": 64} sets the raw value, and {"status": ...} sets the status.
  ASSERT_EQ(I.CheckScript.size(), 8u);
  EXPECT_EQ(I.CheckScript[4].Status, EFI_SUCCESS);
  EXPECT_EQ(I.CheckScript[4].Updatable, 0u);
  EXPECT_EQ(I.CheckScript[6].Updatable, 64u);
  EXPECT_EQ(I.CheckScript[7].Status, EFI_DEVICE_ERROR);
  // The default word "invalid" maps to an updatable answer, not to a status.
  EXPECT_EQ(I.CheckDefault.Updatable, IMAGE_UPDATABLE_INVALID);
  // Status words and raw hex text can be mixed in one list.
  EXPECT_EQ(I.SetScript,
            (std::vector<EFI_STATUS>{EFI_SUCCESS, EFI_DEVICE_ERROR, 0x8000000000000015}));
  EXPECT_EQ(I.SetDefault, EFI_ABORTED);
  ASSERT_EQ(Config.Faults.size(), 2u);
  // "at" gives a one-shot fault. The second fault names no status and gets device_error.
  EXPECT_TRUE(Config.Faults[0].Once);
  EXPECT_EQ(Config.Faults[0].Status, EFI_TIMEOUT);
  EXPECT_EQ(Config.Faults[1].Member, sim::FmpDevices::Op::SetImage);
  EXPECT_EQ(Config.Faults[1].Status, EFI_DEVICE_ERROR) << "device_error by default";
  EXPECT_FALSE(Config.Device.Instances[1].Install);
  // Instance 1 gives no pci_device and gets 0x11, even though instance 0 took 28.
  EXPECT_EQ(Config.Device.Instances[1].PciDevice, 0x11) << "by default one device after another";
}

// SimMachineTest supplies Sim and the boot services behind gBS.
class FmpDeviceSetupTest : public SimMachineTest {};

TEST_F(FmpDeviceSetupTest, ReportsFlashesAndPendingVersions) {
  DeviceSetup Setup(Sim, ".", ".");
  std::string Error;
  // The first instance gives only a type and an index, so it shows the descriptor defaults. The
  // second fails its second SetImage call.
  ASSERT_TRUE(SetupFmp(Setup, Json::parse(R"({"instances": [
      {"descriptors": [{"type": "01234567-89AB-CDEF-0123-456789ABCDEF", "index": 1}]},
      {"descriptors": [{"index": 1, "version": 2, "version_name": "1.5.0",
                        "flash_version": 3, "flash_version_name": "1.5.2"}],
       "check_image": ["not_updatable"],
       "faults": [{"member": "SetImage", "at": 2, "status": "device_error"}]}]})"),
                       &Error))
      << Error;
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  // Count 2 shows that both instances installed. Handles[1] is taken to be the second instance, so
  // handle order must follow install order.
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiFirmwareManagementProtocolGuid, nullptr,
                                    &Count, &Handles),
            EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL* Fmp = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Handles[1], &gEfiFirmwareManagementProtocolGuid,
                                reinterpret_cast<VOID**>(&Fmp)),
            EFI_SUCCESS);
  // The handle buffer belongs to the caller; the protocol pointer stays usable after the buffer is
  // freed.
  gBS->FreePool(Handles);
  const UINT8 Image[] = {'a', 'b', 'c'};
  // The value 0xFF would show if CheckImage left its output untouched.
  UINT32 Updatable = 0xFF;
  EXPECT_EQ(Fmp->CheckImage(Fmp, 1, Image, sizeof Image, &Updatable), EFI_SUCCESS);
  EXPECT_EQ(Updatable, 0u);
  // The fault set "at": 2 fires only on the second call, so the first SetImage succeeds.
  EXPECT_EQ(Fmp->SetImage(Fmp, 1, Image, sizeof Image, nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Fmp->SetImage(Fmp, 1, Image, sizeof Image, nullptr, nullptr, nullptr),
            EFI_DEVICE_ERROR);

  // Each reporter pairs a kind name with a callable that builds that kind's state.
  ASSERT_EQ(Setup.Reporters().size(), 1u);
  EXPECT_EQ(Setup.Reporters()[0].first, "fmp");
  Json State = Setup.Reporters()[0].second();
  // A descriptor with no version reports 0x1 and "1.0.0", and one with no type gets the type
  // shown. A flash_version shows as pending_version.
  EXPECT_EQ(State["instances"].dump(),
            R"([{"images":[{"index":1,"type":"01234567-89AB-CDEF-0123-456789ABCDEF",)"
            R"("version":"0x1","version_name":"1.0.0"}]},)"
            R"({"images":[{"index":1,"type":"B1FF281A-918F-4603-B8D2-125E02299D50",)"
            R"("version":"0x2","version_name":"1.5.0",)"
            R"("pending_version":"0x3","pending_version_name":"1.5.2"}]}])");
  // CRC-32 of "abc".
  EXPECT_EQ(State["flashed"].dump(),
            R"([{"instance":1,"index":1,"size":3,"crc32":"0x352441C2","status":"0x0",)"
            R"("vendor_code":null}])");
  // Calls are logged in order, prefixed with the instance number, and an injected status is marked
  // "(injected)".
  EXPECT_EQ(State["calls"].dump(),
            R"(["fmp1 CheckImage index=1 size=3 -> 0x0 updatable=0x0",)"
            R"("fmp1 SetImage index=1 size=3 -> 0x0",)"
            R"x("fmp1 SetImage index=1 size=3 -> 0x8000000000000007 (injected)"])x");
  // With nothing to report, the "findings" key is left out entirely.
  EXPECT_FALSE(State.contains("findings"));
  Setup.Release();
}

// The kind in a whole run: named under "devices", reported at the end, and a
// description it refuses stops the run before it starts.
TEST(FmpDevicesRunTest, MachineJsonBuildsTheStoresAndTheStateShowsThem) {
  namespace fs = std::filesystem;
  // mkdtemp fills the XXXXXX in place, so it needs the string's writable buffer; Folder takes the
  // filled-in name.
  std::string Template = (fs::temp_directory_path() / "tesselsim-fmp-XXXXXX").string();
  ASSERT_NE(mkdtemp(Template.data()), nullptr);
  fs::path Folder = Template;
  struct Case {
    const char* Name;
    const char* Machine;
    bool Runs;
  };
  const Case kCases[] = {
      {"Valid",
       R"({"devices": {"fmp": {"instances": [{"descriptors": [{"index": 2,
           "version_name": "1.5.0"}]}]}}})",
       true},
      {"Invalid", R"({"devices": {"fmp": {"instances": [{"descriptors": [{"index": 0}]}]}}})",
       false},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    // Both cases share one folder, and each case overwrites the two files before loading.
    std::ofstream(Folder / "machine.json", std::ios::binary) << C.Machine;
    // A startup script of just "reset" ends the run at once, as the "ended_by" check shows.
    std::ofstream(Folder / "startup.nsh", std::ios::binary) << "reset\n";
    Scenario S;
    std::string Error;
    ASSERT_TRUE(LoadScenario(Folder, &S, &Error)) << Error;
    RunResult R = RunScenario(S, {});
    if (!C.Runs) {
      // A refused description fails the run at setup, and the reader's message is carried into
      // R.Error.
      EXPECT_EQ(R.ExitStatus, kExitSetupFailed);
      EXPECT_NE(R.Error.find("image indexes start at 1"), std::string::npos) << R.Error;
      continue;
    }
    EXPECT_EQ(R.ExitStatus, 0) << R.Error;
    EXPECT_EQ(R.State["run"]["ended_by"], "reset");
    const Json& Fmp = R.State["devices"]["fmp"];
    // The image index is reported exactly as given, here 2.
    EXPECT_EQ(Fmp["instances"][0]["images"][0]["index"], 2);
    EXPECT_EQ(Fmp["instances"][0]["images"][0]["version_name"], "1.5.0");
    EXPECT_TRUE(Fmp["flashed"].empty());
    EXPECT_TRUE(R.State["left_behind"].empty());
  }
  fs::remove_all(Folder);
}

}  // namespace
}  // namespace tesselsim
