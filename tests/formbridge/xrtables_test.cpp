// The attribute-name tables and the supported-adapter list: both directions,
// title selection, the isMapped rule, range ends, NULL handling and traces.
#include <gtest/gtest.h>

#include <string>

#include "tests/formbridge/routines_test.h"

namespace formbridge_test {
namespace {

using namespace formbridge;

// Short alias that keeps the case tables on one line; most keys below pair it as the subvendor, so
// neighbouring keys differ only in the subdevice.
constexpr UINT16 PV = kPlatformVendorId;

// Builds a zeroed record with only the four PCI ids set; in the cases below the mapping outcome
// changes with these ids alone, so every other field can stay zero.
nic_bios_convert Adapter(UINT16 Vendor, UINT16 Device, UINT16 Subvendor, UINT16 Subdevice) {
  nic_bios_convert R{};
  R.ZYNCPrivateData.VendorId = Vendor;
  R.ZYNCPrivateData.DeviceId = Device;
  R.ZYNCPrivateData.SubvendorId = Subvendor;
  R.ZYNCPrivateData.SubdeviceId = Subdevice;
  return R;
}

class XrTablesTest : public RoutinesTest {};

// Each case runs hiiToXR when ToXr is set, else XRToHii; a name changes only when the title
// selects a table holding it and the adapter is listed, e.g. Link Speed becomes LnkSpeed for
// subdevice 0x0236 or 0x0237 but stays for 0x0234 or 0x0238, and a lower-case title or a null
// title leaves it unmapped.
TEST_F(XrTablesTest, BothDirections) {
  const nic_bios_convert Listed = Adapter(0x14E4, 0x1639, PV, 0x0236);
  struct Case {
    bool ToXr;
    nic_bios_convert Record;
    const char* Title;
    const char* Input;
    const char* Expected;
    BOOLEAN Mapped;
  } Cases[] = {
      {true, Listed, "MBA Configuration Menu", "Link Speed", "LnkSpeed", TRUE},
      {true, Adapter(0x14E4, 0x1639, PV, 0x0238), "MBA Configuration Menu", "Link Speed",
       "Link Speed", FALSE},
      {true, Adapter(0x14E4, 0x1639, PV, 0x0234), "MBA Configuration Menu", "Link Speed",
       "Link Speed", FALSE},
      {true, Adapter(0x14E4, 0x1639, PV, 0x0237), "MBA Configuration Menu", "Link Speed",
       "LnkSpeed", TRUE},
      {true, Listed, "Port Configuration", "Default MAC Address", "MacAddr", TRUE},
      {false, Listed, "Port Configuration", "MacAddr", "Default MAC Address", TRUE},
      {false, Listed, "Broadcom Main Configuration Page", "MacAddr", "Permanent MAC Address", TRUE},
      {true, Listed, "Firmware Image Menu", "L2FW", "L2FW", FALSE},
      {true, Listed, "mba configuration menu", "Link Speed", "Link Speed", FALSE},
      {false, Listed, "Port Configuration", "Bus", "PCI Bus", TRUE},
      {true, Listed, "Broadcom Main Configuration Page", "Bus", "Bus", FALSE},
      {true, Listed, "iSCSI First Target Parameters", "IP Address:", "FirstTgtIpAddress", TRUE},
      {true, Listed, "iSCSI Second Target Parameters", "IP Address:", "SecondTgtIpAddress", TRUE},
      {true, Listed, "Device Configuration", "link speed", "link speed", FALSE},
      {true, Listed, nullptr, "Link Speed", "Link Speed", FALSE},
      // A device id read as 0x16AE is recorded as 0x168E, which is not listed.
      {true, Adapter(0x14E4, 0x168E, PV, 0x0236), "MBA Configuration Menu", "Link Speed",
       "Link Speed", FALSE},
      {true, Adapter(0x8086, 0x10C9, 0x8086, 0xA04C), "Port Configuration", "Wake On LAN",
       "WakeOnLan", TRUE},
      {true, Adapter(0x8086, 0x10C9, 0x8086, 0xA04D), "Port Configuration", "Wake On LAN",
       "Wake On LAN", FALSE},
      {true, Adapter(0x14E4, 0x16AC, 0x152D, 0x01BB), "Secondary Device", "Secondary Device",
       "SecondaryDeviceMacAddr", TRUE},
  };
  for (const Case& C : Cases) {
    const CHAR8* Result = nullptr;
    // Starts at 2, neither TRUE nor FALSE, so the check below proves the call wrote Mapped on
    // every path.
    BOOLEAN Mapped = 2;
    EFI_STATUS Status = C.ToXr ? hiiToXR(C.Input, C.Title, &C.Record, &Result, &Mapped)
                               : XRToHii(C.Input, C.Title, &C.Record, &Result, &Mapped);
    // Names the case in failure messages; a null title is printed as "(null)" because streaming a
    // null char pointer is undefined.
    std::string Name = std::string(C.Title ? C.Title : "(null)") + " / " + C.Input;
    ASSERT_EQ(Status, EFI_SUCCESS) << Name;
    EXPECT_STREQ(Result, C.Expected) << Name;
    EXPECT_EQ(Mapped, C.Mapped) << Name;
  }
}

// Title lookup is exact ("Port configuration" finds nothing); with no table the map functions hand
// back the very pointer they were given, and a null input gives null.
TEST_F(XrTablesTest, PlainLookupsAndNulls) {
  const XR_NAME_PAIR* Port = XrPairTableFor("Port Configuration");
  ASSERT_NE(Port, nullptr);
  EXPECT_EQ(XrPairTableFor("Port configuration"), nullptr);
  EXPECT_EQ(XrPairTableFor(nullptr), nullptr);
  EXPECT_STREQ(getXRMapString("PCI Bus", Port), "Bus");
  EXPECT_STREQ(getHiiMapString("Device", Port), "Device");
  const CHAR8* Text = "x";
  EXPECT_EQ(getXRMapString(Text, nullptr), Text);
  EXPECT_EQ(getHiiMapString(Text, nullptr), Text);
  EXPECT_EQ(getXRMapString(nullptr, Port), nullptr);
  EXPECT_EQ(getHiiMapString(nullptr, Port), nullptr);

  // Preset to TRUE so that FALSE afterwards proves a null input clears it.
  BOOLEAN Mapped = TRUE;
  EXPECT_EQ(getXRString(nullptr, "Port Configuration", &Mapped), nullptr);
  EXPECT_FALSE(Mapped);
  Mapped = TRUE;
  EXPECT_EQ(getHiiString(Text, nullptr, &Mapped), Text);
  EXPECT_FALSE(Mapped);
  // A name the port table holds maps back to its HII text and sets Mapped.
  EXPECT_STREQ(getHiiString("AltMacAddr", "Port Configuration", &Mapped), "Alternate MAC Address");
  EXPECT_TRUE(Mapped);

  nic_bios_convert Record = Adapter(0x14E4, 0x1639, PV, 0x0236);
  // Result is preset to Text; it must still equal Text after both rejected calls, so a call
  // refused for a null input or record leaves the output alone.
  const CHAR8* Result = Text;
  EXPECT_EQ(hiiToXR(nullptr, "Port Configuration", &Record, &Result, &Mapped),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(XRToHii("Bus", "Port Configuration", nullptr, &Result, &Mapped), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Result, Text);
}

// Each listed key matches only with all four ids; a neighbouring subdevice or another subvendor is
// not listed.
TEST_F(XrTablesTest, SupportedListHasItsKeys) {
  struct Case {
    UINT16 V, D, SV, SD;
    bool Listed;
  } Cases[] = {
      {0x14E4, 0x1639, PV, 0x0235, true},      {0x14E4, 0x1639, PV, 0x0237, true},
      {0x14E4, 0x1639, PV, 0x0238, false},     {0x14E4, 0x163B, PV, 0x048A, true},
      {0x14E4, 0x163B, PV, 0x048B, false},     {0x14E4, 0x164E, 0x14E4, 0x1023, true},
      {0x14E4, 0x163A, 0x105B, 0x0CFF, true},  {0x14E4, 0x163A, PV, 0x0CFF, false},
      {0x8086, 0x1514, 0x8086, 0x000B, true},  {0x8086, 0x1514, PV, 0x000B, false},
      {0x1077, 0x8020, 0x1077, 0x0001, false},
  };
  for (const Case& C : Cases) {
    // Comparing with FALSE turns the BOOLEAN into a bool for the comparison.
    EXPECT_EQ(IsSupportedAdapterKey(AdapterKey(C.V, C.D, C.SV, C.SD)) != FALSE, C.Listed)
        << std::hex << C.V << ":" << C.D << " " << C.SV << ":" << C.SD;
  }
  // The key packs vendor, device, subvendor and subdevice, highest first: 0x14E4, 0x1639, 0x1234,
  // 0x5678 give 0x14E4163912345678.
  EXPECT_EQ(AdapterKey(0x14E4, 0x1639, 0x1234, 0x5678), 0x14E4163912345678ull);
}

// A null title is traced and the call still succeeds; the input text "%s" appears in the trace
// exactly as given.
TEST_F(XrTablesTest, TracesAtTheVerboseLevel) {
  StartDebug();
  nic_bios_convert Record = Adapter(0x14E4, 0x1639, PV, 0x0236);
  const CHAR8* Result = nullptr;
  BOOLEAN Mapped = FALSE;
  EXPECT_EQ(hiiToXR("%s", nullptr, &Record, &Result, &Mapped), EFI_SUCCESS);
  EXPECT_EQ(Traces(), "hiiToXR: Input: %s\nhiiToXR: hiiToXR: formTitle is NULL\n");
  // Every record, not only the first, must carry the verbose level.
  for (const auto& R : Debug->Records()) EXPECT_EQ(R.Level, NORV_LOG_LUDICROUSLY_VERBOSE);
}

}  // namespace
}  // namespace formbridge_test
