// The attribute-name tables: for the adapters of the supported-adapter list,
// the HII prompts of each form (by form title) and the attribute names the
// platform's documents use for them, in both directions (formbridge's
// lookups in xrnames.cpp leave adapters outside the list their prompts).
// All comparisons are exact; results point to the caller's text or a
// table's text and are never allocated.
#include "drivers/formbridge/attrnames/attrnames.h"
#include "support/string.h"

namespace formbridge {

namespace {

// Prompts of the main page, each paired with its attribute name, ending at the pair of NULLs that
// stops both lookups. Here "Dev" maps to "Device", while kPortConfiguration maps its own "Device"
// prompt to the same name.
constexpr XR_NAME_PAIR kBroadcomMain[] = {
    {"Chip Type", "ChipMdl"},
    {"Permanent MAC Address", "MacAddr"},
    {"Virtual MAC Address", "VirtMacAddr"},
    {"iSCSI MAC Address", "IscsiMacAddr"},
    {"Virtual iSCSI MAC Address", "VirtIscsiMacAddr"},
    {"Bus", "Bus"},
    {"Dev", "Device"},
    {"Func", "Function"},
    {"Blink LEDs", "BlnkLeds"},
    {nullptr, nullptr},
};

constexpr XR_NAME_PAIR kFirmwareImage[] = {
    {"Firmware Family Version", "FirmwareVer"},
    {"Bootcode", "BootcodeVer"},
    {"MBA", "MbaVer"},
    {"iSCSI Boot", "BootIscsiVer"},
    {"IPMI", "IpmiVer"},
    {"NCSI", "NcsiVer"},
    {"Modules PN", "ModulesPN"},
    {"L2FW", "L2FW"},
    {"UMP", "UmpVer"},
    {nullptr, nullptr},
};

constexpr XR_NAME_PAIR kMbaConfiguration[] = {
    {"Legacy Boot Protocol", "LegacyBootProto"},
    {"Option ROM", "BootOptionROM"},
    {"Link Speed", "LnkSpeed"},
    {"Preboot WOL", "WakeOnLan"},
    {"WOL Link Speed", "WakeOnLanLnkSpeed"},
    {"VLAN Mode", "VLanMode"},
    {"VLAN ID (0..4095)", "VLanId"},
    {"Boot Retry Count", "BootRetryCnt"},
    {nullptr, nullptr},
};

constexpr XR_NAME_PAIR kIscsiGeneral[] = {
    {"TCP/IP Parameters via DHCP:", "TcpIpViaDHCP"},
    {"IP Autoconfiguration:", "IpAutoConfig"},
    {"iSCSI Parameters via DHCP:", "IscsiViaDHCP"},
    {"CHAP Authentication:", "ChapAuthEnable"},
    {"Boot to iSCSI Target:", "IscsiTgtBoot"},
    {"DHCP Vendor ID:", "DhcpVendId"},
    {"Link Up Delay Time:", "LnkUpDelayTime"},
    {"Use TCP Timestamp:", "TcpTimestmp"},
    {"Target as First HDD:", "FirstHddTarget"},
    {"LUN Busy Retry Count:", "LunBusyRetryCnt"},
    {"IP Version:", "IpVer"},
    {"Windows HBA Boot Mode:", "WinHbaBootMode"},
    {nullptr, nullptr},
};

constexpr XR_NAME_PAIR kIscsiInitiator[] = {
    {"IP Address:", "IscsiInitiatorIpAddr"},
    {"Subnet Mask:", "IscsiInitiatorSubnet"},
    {"Subnet Mask Prefix:", "IscsiInitiatorSubnetPrefix"},
    {"Default Gateway:", "IscsiInitiatorGateway"},
    {"Primary DNS:", "IscsiInitiatorPrimDns"},
    {"Secondary DNS:", "IscsiInitiatorSecDns"},
    {"iSCSI Name:", "IscsiInitiatorName"},
    {"CHAP ID:", "IscsiInitiatorChapId"},
    {"CHAP Secret:", "IscsiInitiatorChapPwd"},
    {nullptr, nullptr},
};

// The prompts are the same as in kIscsiSecondTarget, so only the form title picks the table. For
// example, "Connect:" becomes "ConnectFirstTgt" here and "ConnectSecondTgt" there.
constexpr XR_NAME_PAIR kIscsiFirstTarget[] = {
    {"Connect:", "ConnectFirstTgt"},      {"IP Address:", "FirstTgtIpAddress"},
    {"TCP Port:", "FirstTgtTcpPort"},     {"Boot LUN:", "FirstTgtBootLun"},
    {"iSCSI Name:", "FirstTgtIscsiName"}, {"CHAP ID:", "FirstTgtChapId"},
    {"CHAP Secret:", "FirstTgtChapPwd"},  {nullptr, nullptr},
};

constexpr XR_NAME_PAIR kIscsiSecondTarget[] = {
    {"Connect:", "ConnectSecondTgt"},      {"IP Address:", "SecondTgtIpAddress"},
    {"TCP Port:", "SecondTgtTcpPort"},     {"Boot LUN:", "SecondTgtBootLun"},
    {"iSCSI Name:", "SecondTgtIscsiName"}, {"CHAP ID:", "SecondTgtChapId"},
    {"CHAP Secret:", "SecondTgtChapPwd"},  {nullptr, nullptr},
};

// The "Secondary Device" title of kForms also appears here as a prompt, but titles and prompts are
// looked up by separate functions and never meet.
constexpr XR_NAME_PAIR kSecondaryDevice[] = {
    {"Secondary Device", "SecondaryDeviceMacAddr"},
    {"Use Independent Target Portal", "UseIndTgtPortal"},
    {"Use Independent Target Name", "UseIndTgtName"},
    {nullptr, nullptr},
};

constexpr XR_NAME_PAIR kDeviceConfiguration[] = {
    {"Force SF Mode", "ForceSingleFuncMode"},
    {"LLDP Transmit Interval", "LldpTransmitInterval"},
    {nullptr, nullptr},
};

// "MacAddr", "Bus", "Device", "Function" and "WakeOnLan" are also names in other tables; each
// lookup searches only the one table it is given.
constexpr XR_NAME_PAIR kPortConfiguration[] = {
    {"Default MAC Address", "MacAddr"},
    {"Alternate MAC Address", "AltMacAddr"},
    {"UEFI Driver", "UefiDriver"},
    {"PCI Bus", "Bus"},
    {"Device", "Device"},
    {"Function", "Function"},
    {"Adapter PBA", "AdpPba"},
    {"Wake On LAN", "WakeOnLan"},
    {nullptr, nullptr},
};

// One row of kForms, linking a form title to the pair table that XrPairTableFor returns for it.
struct FormTable {
  // Compared exactly against the caller's form title.
  const CHAR8* Title;
  // Points to one of the NULL-terminated pair tables above.
  const XR_NAME_PAIR* Pairs;
};

// Tested in this order; the first equal title wins.
constexpr FormTable kForms[] = {
    {"Broadcom Main Configuration Page", kBroadcomMain},
    {"Firmware Image Menu", kFirmwareImage},
    {"MBA Configuration Menu", kMbaConfiguration},
    {"iSCSI General Parameters", kIscsiGeneral},
    {"iSCSI Initiator Parameters", kIscsiInitiator},
    {"iSCSI First Target Parameters", kIscsiFirstTarget},
    {"iSCSI Second Target Parameters", kIscsiSecondTarget},
    {"Secondary Device", kSecondaryDevice},
    {"Device Configuration", kDeviceConfiguration},
    {"Port Configuration", kPortConfiguration},
};

// One row of the supported-adapter list: subsystem ids First to Last
// (inclusive) under one vendor, device and subsystem vendor.
struct AdapterRange {
  // Vendor, Device and Subvendor must all equal the key's upper 48 bits before the range is
  // tested.
  UINT16 Vendor;
  UINT16 Device;
  UINT16 Subvendor;
  // First and Last bound the subsystem id inclusively; a row with First equal to Last admits
  // exactly one key.
  UINT16 First;
  UINT16 Last;
};

// A short alias of the build-selected platform vendor id, so that each adapter row fits on one
// line.
constexpr UINT16 PV = kPlatformVendorId;

// Rows are not required to be unique or ordered, because IsSupportedAdapterKey scans every row.
constexpr AdapterRange kSupportedAdapters[] = {
    {0x14E4, 0x1639, PV, 0x0235, 0x0237},     {0x14E4, 0x1639, PV, 0x029B, 0x029B},
    {0x14E4, 0x1639, PV, 0x02D3, 0x02D5},     {0x14E4, 0x1639, PV, 0x1F12, 0x1F12},
    {0x14E4, 0x1639, PV, 0x1F26, 0x1F26},     {0x14E4, 0x1639, 0x14E4, 0x0906, 0x0907},
    {0x14E4, 0x1639, 0x14E4, 0x1906, 0x1906}, {0x14E4, 0x1639, 0x14E4, 0x1917, 0x1917},

    {0x14E4, 0x163A, PV, 0x027B, 0x027B},     {0x14E4, 0x163A, PV, 0x0287, 0x0287},
    {0x14E4, 0x163A, PV, 0x029C, 0x029C},     {0x14E4, 0x163A, PV, 0x02DC, 0x02DC},
    {0x14E4, 0x163A, PV, 0x045D, 0x045D},     {0x14E4, 0x163A, PV, 0x045F, 0x045F},
    {0x14E4, 0x163A, PV, 0x04D6, 0x04D6},     {0x14E4, 0x163A, 0x105B, 0x0CFF, 0x0CFF},
    {0x14E4, 0x163A, 0x14E4, 0x0908, 0x0908},

    {0x14E4, 0x163B, PV, 0x028C, 0x028D},     {0x14E4, 0x163B, PV, 0x02A3, 0x02A5},
    {0x14E4, 0x163B, PV, 0x02F1, 0x02F1},     {0x14E4, 0x163B, PV, 0x0485, 0x0485},
    {0x14E4, 0x163B, PV, 0x0488, 0x048A},     {0x14E4, 0x163B, PV, 0x04DD, 0x04DD},

    {0x14E4, 0x164C, PV, 0x01B1, 0x01B3},     {0x14E4, 0x164C, PV, 0x01B8, 0x01B8},
    {0x14E4, 0x164C, PV, 0x01EA, 0x01EA},     {0x14E4, 0x164C, PV, 0x01F0, 0x01F0},
    {0x14E4, 0x164C, PV, 0x0205, 0x0205},     {0x14E4, 0x164C, PV, 0x020B, 0x020B},
    {0x14E4, 0x164C, PV, 0x0221, 0x0221},     {0x14E4, 0x164C, PV, 0x0223, 0x0223},
    {0x14E4, 0x164C, PV, 0x1F12, 0x1F12},     {0x14E4, 0x164C, PV, 0x1F25, 0x1F25},
    {0x14E4, 0x164C, 0x14E4, 0x0804, 0x0804}, {0x14E4, 0x164C, 0x14E4, 0x164C, 0x164C},

    {0x14E4, 0x164E, PV, 0x1F14, 0x1F14},     {0x14E4, 0x164E, 0x14E4, 0x1022, 0x1023},

    {0x14E4, 0x164F, PV, 0x02D3, 0x02D3},     {0x14E4, 0x164F, 0x14E4, 0x1113, 0x1113},
    {0x14E4, 0x164F, 0x14E4, 0x1123, 0x1123},

    {0x14E4, 0x165A, PV, 0x020F, 0x0210},     {0x14E4, 0x165A, PV, 0x0225, 0x0225},
    {0x14E4, 0x165A, PV, 0x028B, 0x028B},     {0x14E4, 0x165A, PV, 0x02A6, 0x02A6},
    {0x14E4, 0x165A, 0x14E4, 0x165A, 0x165A},

    {0x14E4, 0x16AC, PV, 0x01BB, 0x01BB},     {0x14E4, 0x16AC, PV, 0x0208, 0x0208},
    {0x14E4, 0x16AC, PV, 0x020C, 0x020C},     {0x14E4, 0x16AC, 0x105B, 0x0208, 0x0208},
    {0x14E4, 0x16AC, 0x152D, 0x01BB, 0x01BB},

    {0x8086, 0x105E, 0x8086, 0x135E, 0x135E}, {0x8086, 0x107D, 0x8086, 0x1084, 0x1084},
    {0x8086, 0x107E, 0x8086, 0x1085, 0x1085}, {0x8086, 0x10C7, 0x8086, 0xA16F, 0xA16F},
    {0x8086, 0x10C8, 0x8086, 0xA11C, 0xA11C}, {0x8086, 0x10C9, 0x8086, 0xA01C, 0xA01C},
    {0x8086, 0x10C9, 0x8086, 0xA04C, 0xA04C}, {0x8086, 0x10D6, 0x8086, 0x145A, 0x145A},
    {0x8086, 0x10D6, 0x8086, 0x147A, 0x147A}, {0x8086, 0x10E8, 0x8086, 0xA02C, 0xA02C},
    {0x8086, 0x10E8, 0x8086, 0xA03B, 0xA03B}, {0x8086, 0x10F1, 0x8086, 0xA21F, 0xA21F},
    {0x8086, 0x10F8, 0x8086, 0x000C, 0x000C}, {0x8086, 0x10FA, 0x8086, 0xA03C, 0xA03C},
    {0x8086, 0x10FB, 0x8086, 0x7A11, 0x7A11}, {0x8086, 0x150D, 0x8086, 0xA10C, 0xA10C},
    {0x8086, 0x1514, 0x8086, 0x000B, 0x000B},
};

// Counts the keys the list admits by summing each row's inclusive span; the row {..., 0x0235,
// 0x0237} alone adds 3.
constexpr UINTN KeyCount() {
  UINTN Count = 0;
  for (const AdapterRange& R : kSupportedAdapters) Count += UINTN(R.Last - R.First) + 1;
  return Count;
}
// Pins the total at compile time, so adding, removing or widening any row fails the build until
// this count is updated.
static_assert(KeyCount() == 81, "the supported-adapter list holds 81 keys");

// Counts the pairs before the NULL pair; it is evaluated at compile time in the static_assert
// below.
constexpr UINTN PairCount(const XR_NAME_PAIR* Pairs) {
  UINTN Count = 0;
  while (Pairs[Count].HiiPrompt != nullptr) ++Count;
  return Count;
}
// The pair index of the lookups is 8 bits wide.
static_assert(PairCount(kIscsiGeneral) < 256 && PairCount(kPortConfiguration) < 256);

// True only when both strings are byte-for-byte equal. Both arguments must be non-NULL, and the
// callers below make sure of that.
bool Equal(const CHAR8* A, const CHAR8* B) {
  return AsciiStrCmp(A, B) == 0;
}

}  // namespace

// A NULL or unknown title returns NULL, and getXRMapString and getHiiMapString treat a NULL table
// as leaving every name unchanged.
const XR_NAME_PAIR* XrPairTableFor(const CHAR8* formTitle) {
  if (formTitle == nullptr) return nullptr;
  // Searches kForms in order, so if two rows shared a title, the earlier row would win.
  for (const FormTable& Form : kForms) {
    if (Equal(Form.Title, formTitle)) return Form.Pairs;
  }
  return nullptr;
}

// Works on the 64-bit key built by AdapterKey, with the vendor id in bits 48 to 63 and the
// subsystem id in bits 0 to 15.
BOOLEAN IsSupportedAdapterKey(UINT64 Key) {
  for (const AdapterRange& R : kSupportedAdapters) {
    // Clearing the low 16 bits of Key leaves vendor, device and subvendor, which are compared with
    // the row built with subdevice 0. A mismatch moves on to the next row, because several rows
    // can share the same upper part.
    if (AdapterKey(R.Vendor, R.Device, R.Subvendor, 0) != (Key & ~UINT64(0xFFFF))) continue;
    // The low 16 bits of the key are the subsystem id. For example, AdapterKey(0x14E4, 0x1639, PV,
    // 0x0236) gives 0x0236, which lies in the first row's range 0x0235..0x0237.
    UINT16 Subdevice = static_cast<UINT16>(Key & 0xFFFF);
    if (Subdevice >= R.First && Subdevice <= R.Last) return TRUE;
  }
  return FALSE;
}

// Maps a prompt to its attribute name. A NULL prompt returns NULL, and a NULL table or an
// unmatched prompt returns the prompt unchanged, so the caller always gets text to use.
const CHAR8* getXRMapString(const CHAR8* hiiStr, const XR_NAME_PAIR* table) {
  if (hiiStr == nullptr) return nullptr;
  if (table == nullptr) return hiiStr;
  // The index is 8 bits wide, which is why the static_assert limits table sizes; the loop stops at
  // the NULL prompt of the terminating pair.
  for (UINT8 I = 0; table[I].HiiPrompt != nullptr; ++I) {
    // The first matching prompt wins, so a repeated prompt later in a table would never be
    // reached.
    if (Equal(table[I].HiiPrompt, hiiStr)) return table[I].XrName;
  }
  return hiiStr;
}

// Reverses getXRMapString, using the same NULL and fallback rules but matching on the attribute
// name.
const CHAR8* getHiiMapString(const CHAR8* name, const XR_NAME_PAIR* table) {
  if (name == nullptr) return nullptr;
  if (table == nullptr) return name;
  for (UINT8 I = 0; table[I].HiiPrompt != nullptr; ++I) {
    // Compares attribute names, but the loop still ends at the terminating pair's NULL prompt. The
    // first pair with a matching name gives its prompt.
    if (Equal(table[I].XrName, name)) return table[I].HiiPrompt;
  }
  return name;
}

}  // namespace formbridge
