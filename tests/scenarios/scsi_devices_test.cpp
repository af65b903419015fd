// The "scsi" device kind of machine.json: descriptions read into the disks'
// configuration (or refused naming the place), and the faults armed on the
// machine's disks.
#include "sim/tesselsim/scsi_devices.h"

#include <gtest/gtest.h>

#include "tests/scenarios/descriptions.h"

namespace tesselsim {
namespace {

// The cases pair a description with nullptr when it must be accepted, or with text the refusal has
// to contain: "SameAddress" is refused at disks[1] because disks[0] already holds target 1 with
// the same LUN, and "NextAndFrom" because one fault may set only one of the two.
TEST(ScsiDevicesTest, Descriptions) {
  const DescriptionCase kCases[] = {
      {"Empty", "{}", nullptr},
      {"EveryKey",
       R"({"pci_device": 4, "pci_function": 1, "disks": [
           {"type": 0, "target": 2, "lun": 1, "vendor": "TESSEL", "product": "SX-9120 SAS",
            "revision": "A100", "unit_serial": "U1", "missing_page": "ignores_evpd",
            "strict_allocation": false,
            "page_dc": {"serial": "S", "sas_address_1": "0x500A0B0C0D0E0F10", "sas_address_2": 1,
                        "width": "3.5", "height": "1.0", "device_id": "D", "year": "2026",
                        "week": "14", "day": "03", "tag": "K1 P7Q2R"},
            "faults": [{"command": "page_dc", "kind": "target_status", "code": "0x02", "next": 2},
                       {"kind": "status", "status": "timeout", "from": 3}]}]})",
       nullptr},
      {"UnknownKey", R"({"disk": []})", "unknown key \"disk\""},
      {"VendorTooLong", R"({"disks": [{"vendor": "TESSELIOX"}]})",
       "disks[0].vendor: at most 8 characters"},
      {"SameAddress", R"({"disks": [{"target": 1}, {"target": 1}]})",
       "disks[1]: another disk has that target and LUN"},
      {"BadMissingPage", R"({"disks": [{"missing_page": "silent"}]})",
       "disks[0].missing_page: \"silent\" is not one of"},
      {"FaultWithoutKind", R"({"disks": [{"faults": [{"next": 1}]}]})",
       "disks[0].faults[0]: needs \"kind\""},
      {"NextAndFrom", R"({"disks": [{"faults": [{"kind": "status", "next": 1, "from": 2}]}]})",
       "\"next\" or \"from\", not both"},
      {"UnknownPageKey", R"({"disks": [{"page_dc": {"serial_number": "S"}}]})",
       "unknown key \"serial_number\""},
  };
  // Each case reads into its own fresh ScsiConfig, so no disks carry over from one case into the
  // next case's duplicate-address check.
  ExpectDescriptions(kCases, [](const Json& Value, std::string* Error) {
    sim::ScsiConfig Config;
    return ReadScsiConfig(Value, &Config, Error);
  });

  // The "EveryKey" description (kCases[1]) is read again to check that values land in the right
  // fields and not only that it is accepted.
  sim::ScsiConfig Config;
  std::string Error;
  // ASSERT rather than EXPECT, so a refusal stops here, with its message printed, before Disks[0]
  // is read.
  ASSERT_TRUE(ReadScsiConfig(Json::parse(kCases[1].Json), &Config, &Error)) << Error;
  EXPECT_EQ(Config.PciDevice, 4);
  EXPECT_EQ(Config.PciFunction, 1);
  // Must hold before the next line indexes Disks[0].
  ASSERT_EQ(Config.Disks.size(), 1u);
  const sim::ScsiDiskSpec& D = Config.Disks[0];
  EXPECT_EQ(D.Target, 2);
  EXPECT_EQ(D.Lun, 1);
  EXPECT_EQ(D.Product, "SX-9120 SAS");
  // Set because the description carries a "page_dc" object.
  EXPECT_TRUE(D.HasPageDC);
  // The address is given as hex text "0x500A0B0C0D0E0F10" and comes out as the 64-bit number,
  // while "sas_address_2" is given as a plain number.
  EXPECT_EQ(D.PageDC.SasAddress1, 0x500A0B0C0D0E0F10ull);
  // The tag keeps its inner space unchanged.
  EXPECT_EQ(D.PageDC.Tag, "K1 P7Q2R");
  // The text "ignores_evpd" maps to the IgnoresEvpd enumerator, and "strict_allocation": false
  // turns the flag off.
  EXPECT_EQ(D.Missing, sim::MissingPage::IgnoresEvpd);
  EXPECT_FALSE(D.StrictAllocation);
}

}  // namespace
}  // namespace tesselsim
