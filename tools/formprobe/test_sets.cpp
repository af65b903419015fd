// formprobe's test value sets: the settings set mode changes, in the order
// they are applied, for a network adapter (HII prompts) and for the system
// setup (attribute names), each with an enable and a disable set.
#include "tools/formprobe/formprobe.h"

namespace formprobe {

namespace {

// The initiator names set mode writes.
#ifndef FORMPROBE_ISCSI_NAME_ENABLE
#define FORMPROBE_ISCSI_NAME_ENABLE "iqn.2026-01.lab.tessel:probe-enable"
#endif
#ifndef FORMPROBE_ISCSI_NAME_DISABLE
// A definition given to the build before this point takes the place of this default, as with the
// enable name above; only the disable set writes it.
#define FORMPROBE_ISCSI_NAME_DISABLE "iqn.2026-01.lab.tessel:probe-disable"
#endif

// Form titles the adapter rows are filed under; UpdateNode compares them case by case against a
// Form's first child, so a title that differs by a letter or a blank matches no form and its rows
// change nothing.
constexpr CHAR8 kMba[] = "MBA Configuration Menu";
// The four iSCSI titles and the secondary device title are also ones the rename step hands to the
// configuration converter's tables, while kMba selects the short version-name pairs.
constexpr CHAR8 kGeneral[] = "iSCSI General Parameters";
constexpr CHAR8 kInitiator[] = "iSCSI Initiator Parameters";
constexpr CHAR8 kFirst[] = "iSCSI First Target Parameters";
constexpr CHAR8 kSecond[] = "iSCSI Second Target Parameters";
constexpr CHAR8 kSecondary[] = "Secondary Device";

// Each row is title, HII prompt, value, applied top to bottom; prompts keep their trailing colons
// because they are matched whole against a ConfigItem's first child, and a prompt the device's
// tree lacks is skipped, not reported.
constexpr TestValue kAdapterEnable[] = {
    {kMba, "Legacy Boot Protocol", "PXE"},
    {kMba, "Link Speed", "AutoNeg"},
    {kMba, "Preboot WOL", "Enabled"},
    {kMba, "WOL Link Speed", "AutoNeg"},
    {kMba, "VLAN Mode", "Enabled"},
    {kMba, "VLAN ID(0..4095)", "0"},
    {kGeneral, "TCP/IP Parameters via DHCP:", "Enabled"},
    {kGeneral, "IP Autoconfiguration:", "Enabled"},
    {kGeneral, "iSCSI Parameters via DHCP:", "Enabled"},
    {kGeneral, "CHAP Authentication:", "Enabled"},
    {kGeneral, "Boot to iSCSI Target:", "Enabled"},
    {kGeneral, "DHCP Vendor ID:", "BRCM ISAN"},
    {kGeneral, "Link Up Delay Time:", "0"},
    {kGeneral, "Use TCP Timestamp:", "Enabled"},
    {kGeneral, "Target as First HDD:", "Enabled"},
    {kGeneral, "LUN Busy Retry Count:", "0"},
    {kGeneral, "IP Version:", "IPv4"},
    {kGeneral, "Windows HBA Boot Mode:", "Enabled"},
    {kInitiator, "IP Address:", "1.1.1.1"},
    {kInitiator, "Subnet Mask:", "0.0.0.1"},
    {kInitiator, "Subnet Mask Prefix:", "0.0.0.1"},
    {kInitiator, "Default Gateway:", "1.1.1.2"},
    {kInitiator, "Primary DNS:", "1.1.1.3"},
    {kInitiator, "Secondary DNS:", "1.1.1.4"},
    {kInitiator, "iSCSI Name:", FORMPROBE_ISCSI_NAME_ENABLE},
    {kFirst, "Connect:", "Enabled"},
    {kFirst, "IP Address:", "1.1.1.1"},
    {kFirst, "TCP Port:", "3261"},
    {kFirst, "Boot LUN:", "0"},
    {kSecond, "Connect:", "Enabled"},
    {kSecond, "IP Address:", "1.1.1.1"},
    {kSecond, "TCP Port:", "3261"},
    {kSecond, "Boot LUN:", "0"},
    {kSecondary, "Secondary Device", "00:00:00:00:00:01"},
    {kSecondary, "Use Independent Target Portal", "Enabled"},
    {kSecondary, "Use Independent Target Name", "Enabled"},
    {nullptr, nullptr, nullptr},
};

// Holds the same titles and prompts in the same order as the enable set, so row N of each touches
// one setting; where both rows carry one value, such as "Link Up Delay Time:" at "0", switching
// modes leaves that setting as it was.
constexpr TestValue kAdapterDisable[] = {
    {kMba, "Legacy Boot Protocol", "iSCSI"},
    {kMba, "Link Speed", "10Mbps Half"},
    {kMba, "Preboot WOL", "Disabled"},
    {kMba, "WOL Link Speed", "10Mbps Half"},
    {kMba, "VLAN Mode", "Disabled"},
    {kMba, "VLAN ID(0..4095)", "1"},
    {kGeneral, "TCP/IP Parameters via DHCP:", "Disabled"},
    {kGeneral, "IP Autoconfiguration:", "Disabled"},
    {kGeneral, "iSCSI Parameters via DHCP:", "Disabled"},
    {kGeneral, "CHAP Authentication:", "Disabled"},
    {kGeneral, "Boot to iSCSI Target:", "Disabled"},
    {kGeneral, "DHCP Vendor ID:", "BRCM IVAN"},
    {kGeneral, "Link Up Delay Time:", "0"},
    {kGeneral, "Use TCP Timestamp:", "Disabled"},
    {kGeneral, "Target as First HDD:", "Disabled"},
    {kGeneral, "LUN Busy Retry Count:", "0"},
    {kGeneral, "IP Version:", "IPv6"},
    {kGeneral, "Windows HBA Boot Mode:", "Disabled"},
    {kInitiator, "IP Address:", "1.1.1.1"},
    {kInitiator, "Subnet Mask:", "0.0.0.1"},
    {kInitiator, "Subnet Mask Prefix:", "0.0.0.1"},
    {kInitiator, "Default Gateway:", "1.1.1.2"},
    {kInitiator, "Primary DNS:", "1.1.1.3"},
    {kInitiator, "Secondary DNS:", "1.1.1.4"},
    {kInitiator, "iSCSI Name:", FORMPROBE_ISCSI_NAME_DISABLE},
    {kFirst, "Connect:", "Disabled"},
    {kFirst, "IP Address:", "1.1.1.2"},
    {kFirst, "TCP Port:", "3260"},
    {kFirst, "Boot LUN:", "0"},
    {kSecond, "Connect:", "Disabled"},
    {kSecond, "IP Address:", "1.1.1.2"},
    {kSecond, "TCP Port:", "3260"},
    {kSecond, "Boot LUN:", "2"},
    {kSecondary, "Secondary Device", "00:00:00:00:00:00"},
    {kSecondary, "Use Independent Target Portal", "Disabled"},
    {kSecondary, "Use Independent Target Name", "Disabled"},
    {nullptr, nullptr, nullptr},
};

// The system setup's rows use attribute group and attribute names rather than prompts, so they are
// compared with the tree's names after the rename step has run on it.
constexpr CHAR8 kMem[] = "MemSettings";
constexpr CHAR8 kProc[] = "ProcSettings";
constexpr CHAR8 kSata[] = "SataSettings";
constexpr CHAR8 kBoot[] = "BootSettings";
constexpr CHAR8 kBiosBoot[] = "BiosBootSettings";
constexpr CHAR8 kDevices[] = "IntegratedDevices";
constexpr CHAR8 kSerial[] = "SerialCommTitle";

// Rows go through the same title-then-name search as the adapter rows; a name listed twice, as
// "EmbNic1" is, is simply written a second time with the same value.
constexpr TestValue kSetupEnable[] = {
    {kMem, "MemTest", "Enabled"},
    {kMem, "MemOpMode", "SpareMode"},
    {kMem, "NodeInterleave", "Enabled"},
    {kProc, "LogicalProc", "Enabled"},
    {kProc, "ProcVirtualization", "Enabled"},
    {kProc, "ProcExecuteDisable", "Enabled"},
    {kProc, "ProcCores", "All"},
    {kProc, "ProcC1E", "Enabled"},
    {kProc, "ProcTurboMode", "Enabled"},
    {kProc, "ProcCStates", "Enabled"},
    {kSata, "EmbSata", "AtaMode"},
    {kSata, "SataPortA", "Auto"},
    {kSata, "SataPortB", "Auto"},
    {kSata, "SataPortC", "Auto"},
    {kSata, "SataPortD", "Auto"},
    {kBoot, "BootMode", "Bios"},
    {kBoot, "BootSeqRetry", "Enabled"},
    {kBiosBoot, "BootSeq", "NIC.Embedded.2-1"},
    {kDevices, "IntegratedSas", "Enabled"},
    {kDevices, "IntegratedRaid", "Enabled"},
    {kDevices, "UsbPorts", "Enabled"},
    {kDevices, "InternalUsb", "Enabled"},
    {kDevices, "InternalSdCard", "Enabled"},
    {kDevices, "EmbNic1Nic2", "Enabled"},
    {kDevices, "EmbNic1", "Enabled"},
    {kDevices, "EmbNic1", "Enabled"},
    {kDevices, "OsWatchdogTimer", "Enabled"},
    {kDevices, "IoatEngine", "Enabled"},
    {kDevices, "EmbVideo", "Enabled"},
    {kSerial, "SerialComm", "OnNoConRedir"},
    {kSerial, "SerialPortAddress", "Serial1Com1Serial2Com2"},
    {kSerial, "ExtSerialConnector", "Serial1"},
    {kSerial, "FailSafeBaud", "115200"},
    {nullptr, nullptr, nullptr},
};

// Mirrors kSetupEnable row for row; the serial rows give "SerialPortAddress" a value taken from
// the "SerialComm" choices, and it is written as it stands.
constexpr TestValue kSetupDisable[] = {
    {kMem, "MemTest", "Disabled"},
    {kMem, "MemOpMode", "OptimizerMode"},
    {kMem, "NodeInterleave", "Disabled"},
    {kProc, "LogicalProc", "Disabled"},
    {kProc, "ProcVirtualization", "Disabled"},
    {kProc, "ProcExecuteDisable", "Disabled"},
    {kProc, "ProcCores", "One"},
    {kProc, "ProcC1E", "Disabled"},
    {kProc, "ProcTurboMode", "Disabled"},
    {kProc, "ProcCStates", "Disabled"},
    {kSata, "EmbSata", "Off"},
    {kSata, "SataPortA", "Off"},
    {kSata, "SataPortB", "Off"},
    {kSata, "SataPortC", "Off"},
    {kSata, "SataPortD", "Off"},
    {kBoot, "BootMode", "Uefi"},
    {kBoot, "BootSeqRetry", "Disabled"},
    {kBiosBoot, "BootSeq", "NIC.Embedded.1-1"},
    {kDevices, "IntegratedSas", "Disabled"},
    {kDevices, "IntegratedRaid", "Disabled"},
    {kDevices, "UsbPorts", "Disabled"},
    {kDevices, "InternalUsb", "Disabled"},
    {kDevices, "InternalSdCard", "Disabled"},
    {kDevices, "EmbNic1Nic2", "Disabled"},
    {kDevices, "EmbNic1", "Disabled"},
    {kDevices, "EmbNic1", "Disabled"},
    {kDevices, "OsWatchdogTimer", "Disabled"},
    {kDevices, "IoatEngine", "Disabled"},
    {kDevices, "EmbVideo", "Disabled"},
    {kSerial, "SerialComm", "OnConRedirCom1"},
    {kSerial, "SerialPortAddress", "OnConRedirCom1"},
    {kSerial, "ExtSerialConnector", "Serial2"},
    {kSerial, "FailSafeBaud", "19200"},
    {nullptr, nullptr, nullptr},
};

// Counts include the closing null row: the adapter sets have 36 settings plus the terminator, 37,
// and the setup sets 33 plus one, 34; adding or removing a row in one set without its partner
// fails the build here.
static_assert(sizeof(kAdapterEnable) / sizeof(TestValue) == 37);
static_assert(sizeof(kAdapterDisable) / sizeof(TestValue) == 37);
static_assert(sizeof(kSetupEnable) / sizeof(TestValue) == 34);
static_assert(sizeof(kSetupDisable) / sizeof(TestValue) == 34);

}  // namespace

// Returns a table ended by a row whose fields are all null, so a caller walks until Title is null;
// the pointer refers to static storage and is never freed.
const TestValue* TestValueSet(DeviceKind Kind, BOOLEAN Enable) {
  switch (Kind) {
    case DeviceKind::Adapter:
      return Enable ? kAdapterEnable : kAdapterDisable;
    case DeviceKind::SystemSetup:
      return Enable ? kSetupEnable : kSetupDisable;
    // DeviceKind::None has no table; it falls through to the null return below, as does any value
    // outside the listed kinds, so callers must check for nullptr before walking.
    case DeviceKind::None:
      break;
  }
  return nullptr;
}

}  // namespace formprobe
