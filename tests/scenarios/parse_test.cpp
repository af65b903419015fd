// machine.json: valid descriptions read into the records they describe, and
// invalid ones refused with a message that names the place.
#include <gtest/gtest.h>

#include <string>

#include "sim/tesselsim/scenario.h"

namespace {

using tesselsim::ParseScenario;
using tesselsim::Scenario;

// Name becomes the suffix of each generated test name, so every row's name must be unique and made
// only of letters, digits and underscores, as gtest requires.
struct Case {
  const char* Name;
  const char* Json;
  const char* Error;  // nullptr: valid; else a part of the message
};

const Case kCases[] = {
    {"Empty", "{}", nullptr},
    {"EveryKey", R"({
      "firmware": {"vendor": "V", "revision": 65536},
      "rtc": {"start": "2024-02-29 23:59:59", "frozen": true, "timezone": -60},
      "variables": [{"name": "A", "guid": "global", "hex": "00"}],
      "smbios": {"version": "2.4", "system": {"manufacturer": "M"}, "oem": [{"type": 200}],
                 "slots": [{"designation": "Slot 3", "id": 3, "bus": 3, "type": 170, "width": 11,
                            "length": 4, "device": 0, "function": 0}],
                 "onboard": [{"designation": "NIC 1", "type": 133, "bus": 1, "device": 0,
                              "function": 0}]},
      "volumes": {"R": {"ramfs": true}},
      "drivers": {"load": ["x.efi"], "connect_all": true},
      "shell": {"variables": {"a": "b"}, "current_volume": "R"},
      "keys": ["y\n", {"text": "n", "at_ms": 5}],
      "devices": {"pylon": {}},
      "limits": {"time_ms": 10}})",
     nullptr},
    {"DriversAsList", R"({"drivers": ["a.efi", "b.efi"]})", nullptr},
    {"RevisionAsHexText", R"({"firmware": {"revision": "0xFFFFFFFF"}})", nullptr},
    {"AttributesAsNumber",
     R"({"variables": [{"name": "A", "guid": "global", "attributes": 3, "hex": "01"}]})", nullptr},
    {"AppearAfterPolls", R"({"volumes": {"U": {"appear": {"after_polls": 3}}}})", nullptr},
    {"CurrentVolumeByFsName", R"({"volumes": {"U": {}}, "shell": {"current_volume": "fs0"}})",
     nullptr},

    // Typos and unknown keys.
    {"UnknownTopLevelKey", R"({"volumse": {}})",
     "unknown key \"volumse\" (did you mean \"volumes\"?)"},
    {"UnknownKeyFarAway", R"({"colour": 1})", "known keys: firmware, rtc"},
    {"UnknownNestedKey", R"({"rtc": {"frozn": true}})",
     "rtc: unknown key \"frozn\" (did you mean \"frozen\"?)"},
    {"UnknownVariableKey",
     R"({"variables": [{"name": "A", "guid": "global", "hex": "00", "data": "1"}]})",
     "variables[0]: unknown key \"data\""},
    {"UnknownVolumeKey", R"({"volumes": {"FS0": {"readonly": true}}})",
     "volumes.FS0: unknown key \"readonly\" (did you mean \"read_only\"?)"},
    {"UnknownSystemKey", R"({"smbios": {"system": {"serial_number": "1"}}})",
     "smbios.system: unknown key \"serial_number\""},
    {"DuplicateKey", R"({"rtc": {"frozen": true, "frozen": false}})", "\"frozen\" is given twice"},
    {"DuplicateKeyEscaped", R"({"shell": {"variables": {"ab": "1", "\u0061\u0062": "2"}}})",
     "the key \"ab\" is given twice in one object"},
    {"DuplicateKeyAfterANestedObject",
     R"({"volumes": {"U": {"read_only": true}, "V": {"read_only": true}}, "volumes": {}})",
     "the key \"volumes\" is given twice in one object"},
    {"DuplicateKeyInAListItem",
     R"({"variables": [{"name": "A", "guid": "global", "hex": "00"},
                       {"name": "B", "hex": "00", "guid": "global", "name": "C"}]})",
     "the key \"name\" is given twice in one object"},
    {"SameKeysInSiblingObjectsAndValues",
     R"({"shell": {"variables": {"a": "a", "b": "x\",\"a", "c\"": "}"}}})", nullptr},

    // Syntax and types.
    {"NotJson", "{\n  \"rtc\": {,}\n}", "not valid JSON at line 2"},
    {"NotAnObject", "[]", "expected an object, found a list"},
    {"WrongType", R"({"rtc": {"frozen": "yes"}})",
     "rtc.frozen: expected true or false, found a string"},
    {"NegativeNumber", R"({"limits": {"time_ms": -1}})",
     "limits.time_ms: expected a number from 0"},
    {"CommandLimit", R"({"limits": {"commands": "0x10", "time_ms": 5}})", nullptr},
    {"CommandLimitTypo", R"({"limits": {"command": 5}})",
     "limits: unknown key \"command\" (did you mean \"commands\"?)"},
    {"CommandLimitZero", R"({"limits": {"commands": 0}})",
     "limits.commands: a run needs at least 1 command line"},
    {"CommandLimitTooLarge", R"({"limits": {"commands": 100000001}})",
     "limits.commands: 100000001 is out of range"},
    {"NestedTooDeeply",
     "{\"devices\": {\"x\": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
     "[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}}",
     "objects and lists nest deeper than 64 levels at line 1, column 81"},
    {"BracketsInStringsDoNotNest",
     "{\"shell\": {\"variables\": {\"a\": \"[[[[[[[[[[[[[[[[[[[[[[[[[[[["
     "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\\\"{{\"}}}",
     nullptr},
    {"RevisionTooLarge", R"({"firmware": {"revision": 4294967296}})",
     "firmware.revision: 4294967296 is out of range"},
    {"RevisionNotANumber", R"({"firmware": {"revision": "0xZZ"}})",
     "firmware.revision: expected a number"},

    // Variables.
    {"BadHexOddDigits", R"({"variables": [{"name": "A", "guid": "global", "hex": "abc"}]})",
     "variables[0].hex: bad hex \"abc\""},
    {"BadHexLetter", R"({"variables": [{"name": "A", "guid": "global", "hex": "0g"}]})",
     "variables[0].hex: bad hex"},
    {"BadHexSpaceInByte", R"({"variables": [{"name": "A", "guid": "global", "hex": "0 1"}]})",
     "variables[0].hex: bad hex"},
    {"BadGuid",
     R"({"variables": [{"name": "A", "guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8", "hex": "00"}]})",
     "variables[0].guid: \"8BE4DF61-93CA-11D2-AA0D-00E098032B8\" is not a GUID"},
    {"GuidWithoutDashes",
     R"({"variables": [{"name": "A", "guid": "8BE4DF6193CA11D2AA0D00E098032B8C1234", "hex": "00"}]})",
     "is not a GUID"},
    {"NoName", R"({"variables": [{"guid": "global", "hex": "00"}]})",
     "variables[0]: \"name\" is missing"},
    {"EmptyName", R"({"variables": [{"name": "", "guid": "global", "hex": "00"}]})",
     "a variable needs a name"},
    {"NoGuid", R"({"variables": [{"name": "A", "hex": "00"}]})", "\"guid\" is missing"},
    {"HexAndText", R"({"variables": [{"name": "A", "guid": "global", "hex": "00", "text": "x"}]})",
     "exactly one of \"hex\" or \"text\""},
    {"NoData", R"({"variables": [{"name": "A", "guid": "global"}]})",
     "exactly one of \"hex\" or \"text\""},
    {"EmptyData", R"({"variables": [{"name": "A", "guid": "global", "hex": ""}]})", "needs data"},
    {"UnknownAttribute",
     R"({"variables": [{"name": "A", "guid": "global", "attributes": "NV|XX", "hex": "00"}]})",
     "unknown attribute \"XX\""},
    {"WithoutBootAccess",
     R"({"variables": [{"name": "A", "guid": "global", "attributes": "NV", "hex": "00"}]})",
     "needs BS"},
    {"AuthenticatedBits",
     R"({"variables": [{"name": "A", "guid": "global", "attributes": 50, "hex": "00"}]})",
     "cannot be preset"},
    {"SameVariableTwice",
     R"({"variables": [{"name": "A", "guid": "global", "hex": "00"}, {"name": "A", "guid": "global", "hex": "01"}]})",
     "variables[1]: the variable is defined twice"},

    // Clock.
    {"NoSuchDay", R"({"rtc": {"start": "2023-02-29 00:00:00"}})",
     "rtc.start: \"2023-02-29 00:00:00\" is not a valid date"},
    {"NotADate", R"({"rtc": {"start": "yesterday"}})", "is not a date and time"},
    {"TrailingText", R"({"rtc": {"start": "2024-01-01 00:00:00Z"}})", "is not a date and time"},
    {"TimezoneWithoutStart", R"({"rtc": {"timezone": 60}})", "rtc.timezone: needs \"start\""},
    {"TimezoneOutOfRange", R"({"rtc": {"start": "2024-01-01 00:00:00", "timezone": 5000}})",
     "rtc.timezone: expected minutes"},

    // SMBIOS.
    {"SmbiosVersion3", R"({"smbios": {"version": "3.0"}})",
     "smbios.version: \"3.0\" is not an SMBIOS 2.x version"},
    {"SlotDeviceTooHigh", R"({"smbios": {"slots": [{"id": 3, "device": 32}]}})",
     "smbios.slots[0].device: 32 is out of range"},
    {"OnboardHasNoId", R"({"smbios": {"onboard": [{"id": 1}]}})",
     "smbios.onboard[0]: unknown key \"id\""},
    {"OemTypeTooLow", R"({"smbios": {"oem": [{"type": 1}]}})",
     "smbios.oem[0].type: OEM structures have types 128 - 255"},
    {"OemTypeTooHigh", R"({"smbios": {"oem": [{"type": 256}]}})",
     "smbios.oem[0].type: 256 is out of range"},
    {"OemBadHex", R"({"smbios": {"oem": [{"type": 130, "hex": "zz"}]}})",
     "smbios.oem[0].hex: bad hex"},
    {"OemEmptyString", R"({"smbios": {"oem": [{"type": 130, "strings": ["a", ""]}]}})",
     "smbios.oem[0].strings[1]: an empty string"},
    {"BadUuid", R"({"smbios": {"system": {"uuid": "1234"}}})",
     "smbios.system.uuid: \"1234\" is not a GUID"},

    // Volumes.
    {"BadAppear", R"({"volumes": {"U": {"appear": "later"}}})",
     "volumes.U.appear: \"later\": expected \"boot\""},
    {"BadAppearObject", R"({"volumes": {"U": {"appear": {"after_poll": 3}}}})",
     "volumes.U.appear: unknown key \"after_poll\""},
    {"BadLabel", R"({"volumes": {"my disk": {}}})", "volumes.my disk: a label is 1 - 32 letters"},
    {"FolderOutside", R"({"volumes": {"U": {"folder": "../etc"}}})",
     "must be a folder inside the scenario folder"},
    {"AbsoluteFolder", R"({"volumes": {"U": {"folder": "/etc"}}})",
     "must be a folder inside the scenario folder"},
    {"RamDiskWithFolder", R"({"volumes": {"R": {"ramfs": true, "folder": "x"}}})",
     "volumes.R.folder: the RAM disk starts empty"},
    {"LabelsDifferingInCase", R"({"volumes": {"Data": {}, "DATA": {}}})",
     "volumes.DATA: the label of volumes.Data again (labels ignore case)"},
    {"LabelWithADot", R"({"volumes": {"..": {}}})", "volumes...: a label is 1 - 32 letters"},
    {"FolderWithNul", R"({"volumes": {"U": {"folder": "a\u0000b"}}})",
     "must be a folder inside the scenario folder"},
    {"TwoRamDisks", R"({"volumes": {"R": {"ramfs": true}, "S": {"ramfs": true}}})",
     "volumes: the machine has one RAM disk"},

    // Drivers, shell, keys, devices.
    {"DriversNotAList", R"({"drivers": {"load": "x.efi"}})",
     "drivers.load: expected a list of image names"},
    {"DriverNameNotText", R"({"drivers": [1]})", "drivers[0]: expected a string"},
    {"ShellVariableNotText", R"({"shell": {"variables": {"a": 1}}})",
     "shell.variables.a: expected a string"},
    {"CurrentVolumeUnknown", R"({"volumes": {"U": {}}, "shell": {"current_volume": "V"}})",
     "no volume is labelled \"V\""},
    {"KeyWithoutText", R"({"keys": [{"at_ms": 1}]})", "keys[0]: \"text\" is missing"},
    {"KeyNotValidUtf8", "{\"keys\": [\"\xC3\"]}", "not valid JSON"},
    {"NumberOverflow", R"({"rtc": {"frozen": 1E1702}})",
     "not valid JSON: number overflow parsing '1E1702'"},
    {"DeviceNotAnObject", R"({"devices": {"pylon": 1}})",
     "devices.pylon: expected an object or a list"},
    {"DeviceKindTypo", R"({"devices": {"pylnn": {}}})",
     "devices: unknown device kind \"pylnn\" (did you mean \"pylon\"?); known kinds: pylon, "
     "debug"},
    {"DeviceKindUnknown", R"({"devices": {"flash": {}}})",
     "devices: unknown device kind \"flash\"; known kinds: pylon"},

    // Volume faults, the pool, the time limit.
    {"VolumeFaults", R"({"volumes": {"U": {"faults": [{"call": "Write", "at": 2},
       {"call": "Open", "from": 1, "status": "no_media"}], "short_write": {"at": 1, "bytes": 10},
       "size_kib": 64, "refuse_renames": true, "attributes": {"a.txt": "hidden|system"}}}})",
     nullptr},
    {"RenameRefusalStatus", R"({"volumes": {"U": {"refuse_renames": "write_protected"}}})",
     nullptr},
    {"RamDiskFaults", R"({"volumes": {"R": {"ramfs": true, "size_kib": 8,
       "faults": [{"call": "Flush", "at": 1, "status": "0x8000000000000007"}]}}})",
     nullptr},
    {"FaultKeyTypo", R"({"volumes": {"U": {"fautls": []}}})",
     "volumes.U: unknown key \"fautls\" (did you mean \"faults\"?)"},
    {"FaultCallUnknown", R"({"volumes": {"U": {"faults": [{"call": "Rename", "at": 1}]}}})",
     "volumes.U.faults[0].call: \"Rename\" is not one of OpenVolume, Open, Read"},
    {"FaultWithoutCount", R"({"volumes": {"U": {"faults": [{"call": "Read"}]}}})",
     "volumes.U.faults[0]: expected \"at\": N or \"from\": N"},
    {"FaultAtAndFrom", R"({"volumes": {"U": {"faults": [{"call": "Read", "at": 1, "from": 2}]}}})",
     "expected \"at\": N or \"from\": N"},
    {"FaultAtZero", R"({"volumes": {"U": {"faults": [{"call": "Read", "at": 0}]}}})",
     "calls are counted from 1"},
    {"FaultStatusTypo",
     R"({"volumes": {"U": {"faults": [{"call": "Read", "at": 1, "status": "device_eror"}]}}})",
     "\"device_eror\" is not a status name (did you mean \"device_error\"?)"},
    {"ShortWriteWithoutBytes", R"({"volumes": {"U": {"short_write": {"at": 1}}}})",
     "volumes.U.short_write: expected {\"at\": N, \"bytes\": B}"},
    {"SizeZero", R"({"volumes": {"U": {"size_kib": 0}}})", "volumes.U.size_kib: a volume holds"},
    {"RenameRefusalSuccess", R"({"volumes": {"U": {"refuse_renames": "success"}}})",
     "true, false or a failing status"},
    {"AttributeUnknown", R"({"volumes": {"U": {"attributes": {"a": "hidden|secret"}}}})",
     "volumes.U.attributes.a: \"secret\" is not one of read_only, hidden, system, archive"},
    {"RamDiskAttributes", R"({"volumes": {"R": {"ramfs": true, "attributes": {"a": "hidden"}}}})",
     "the RAM disk starts empty"},
    {"PoolFaults",
     R"({"pool": {"faults": [{"image": "a.efi", "at": 3}, {"image": "b.efi", "from": 1}]}})",
     nullptr},
    {"PoolTypo", R"({"pool": {"fault": []}})",
     "pool: unknown key \"fault\" (did you mean \"faults\"?)"},
    {"PoolWithoutImage", R"({"pool": {"faults": [{"at": 1}]}})",
     "pool.faults[0]: \"image\" is missing"},
    {"PoolTwicePerImage",
     R"({"pool": {"faults": [{"image": "a.efi", "at": 1}, {"image": "a.efi", "at": 2}]}})",
     "pool.faults[1]: one fault switch per image"},
    {"LimitsTypo", R"({"limits": {"time_sm": 5}})",
     "limits: unknown key \"time_sm\" (did you mean \"time_ms\"?)"},
};

// Runs each row of kCases as its own test.
class ParseTable : public ::testing::TestWithParam<Case> {};

// A row with no error must parse. Any other row must fail with a message that contains its
// fragment, and the whole message is printed when it does not.
TEST_P(ParseTable, AcceptsOrNamesTheProblem) {
  const Case& C = GetParam();
  Scenario S;
  std::string Error;
  bool Ok = ParseScenario(C.Json, &S, &Error);
  if (C.Error == nullptr) {
    EXPECT_TRUE(Ok) << Error;
  } else {
    EXPECT_FALSE(Ok);
    EXPECT_NE(Error.find(C.Error), std::string::npos) << "message: " << Error;
  }
}

// The name generator gives names such as
// Descriptions/ParseTable.AcceptsOrNamesTheProblem/NoSuchDay, so a failure points straight at its
// row.
INSTANTIATE_TEST_SUITE_P(Descriptions, ParseTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& Info) {
                           return Info.param.Name;
                         });

// The reverse of the table: one accepted description, then a check of how each key was converted.
TEST(ParseScenario, ReadsEveryKeyIntoItsRecord) {
  Scenario S;
  std::string Error;
  ASSERT_TRUE(ParseScenario(R"({
      "firmware": {"vendor": "Vendor é", "revision": "0x10002"},
      "rtc": {"start": "2025-01-15T09:30:00", "frozen": true},
      "variables": [
        {"name": "Lang", "guid": "global", "attributes": "BS,RT", "hex": "65 6E"},
        {"name": "Tag", "guid": "5a4c6e3b-1d2f-4e8a-9b7c-0d1e2f3a4b5c", "text": "Ab", "read_only": true}],
      "smbios": {"system": {"serial": "S1", "uuid": "4C4C4544-0031-3210-8052-B2C04F123456"},
                 "bios": {"vendor": "B"}, "oem": [{"type": 130, "hex": "0102", "strings": ["s"]}],
                 "slots": [{"designation": "Slot 3", "id": 3, "bus": 4, "device": 2, "width": 11}],
                 "onboard": [{"designation": "NIC 1", "bus": 1, "function": 1}]},
      "volumes": {"USB": {"folder": "stick", "read_only": true, "appear": "usb_reconnect"},
                  "FS0": {"appear": {"after_polls": 2}}, "RAM": {"ramfs": true}},
      "drivers": {"load": ["markupcore.efi"], "connect_all": true},
      "shell": {"variables": {"z": "1", "a": "2"}, "current_volume": "FS0"},
      "keys": ["y\n", {"text": "q", "at_ms": 250}],
      "devices": {"pylon": {"present": true}},
      "limits": {"time_ms": 1500}})",
                            &S, &Error))
      << Error;
  // UTF-8 text becomes UTF-16, and "é" survives the conversion.
  EXPECT_EQ(*S.Firmware.Vendor, u"Vendor é");
  // The revision may be hex text: "0x10002" reads as 0x10002.
  EXPECT_EQ(*S.Firmware.Revision, 0x10002u);
  // The start time also accepts a "T" between date and time; the table rows use a space.
  ASSERT_TRUE(S.Rtc.Start.has_value());
  EXPECT_EQ(S.Rtc.Start->Year, 2025);
  EXPECT_EQ(S.Rtc.Start->Hour, 9);
  // Without "timezone", the time carries EFI_UNSPECIFIED_TIMEZONE.
  EXPECT_EQ(S.Rtc.Start->TimeZone, EFI_UNSPECIFIED_TIMEZONE);
  EXPECT_TRUE(S.Rtc.Frozen);

  ASSERT_EQ(S.Variables.size(), 2u);
  EXPECT_EQ(S.Variables[0].Name, u"Lang");
  // "global" names the EFI global variable GUID.
  EXPECT_TRUE(S.Variables[0].Guid == gEfiGlobalVariableGuid);
  // Attribute names here are separated by commas; the table's "NV|XX" row shows "|" splitting too,
  // since there only XX is refused.
  EXPECT_EQ(S.Variables[0].Attributes,
            EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  // The space between "65" and "6E" is allowed because it falls between bytes.
  EXPECT_EQ(S.Variables[0].Data, (std::vector<UINT8>{0x65, 0x6E}));
  // Lower-case GUID text is accepted. Data1 holds the first group, 5a4c6e3b, and Data4[7] holds
  // the last byte, 5c.
  EXPECT_EQ(S.Variables[1].Guid.Data1, 0x5A4C6E3Bu);
  EXPECT_EQ(S.Variables[1].Guid.Data4[7], 0x5C);
  // With no "attributes" given, a variable gets NV, BS and RT.
  EXPECT_EQ(S.Variables[1].Attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                           EFI_VARIABLE_RUNTIME_ACCESS);
  // "text" is stored as UTF-16LE with a terminating null: "Ab" becomes 'A',0,'b',0,0,0, six bytes.
  EXPECT_EQ(S.Variables[1].Data, (std::vector<UINT8>{'A', 0, 'b', 0, 0, 0}));
  EXPECT_TRUE(S.Variables[1].ReadOnly);

  // Giving any smbios key marks SMBIOS as present.
  EXPECT_TRUE(S.Smbios.Present);
  EXPECT_EQ(S.Smbios.Serial, "S1");
  EXPECT_EQ(S.Smbios.Uuid.Data1, 0x4C4C4544u);
  EXPECT_EQ(*S.Smbios.BiosVendor, "B");
  ASSERT_EQ(S.Smbios.Oem.size(), 1u);
  EXPECT_EQ(S.Smbios.Oem[0].Type, 130);
  EXPECT_EQ(S.Smbios.Oem[0].Bytes, (std::vector<UINT8>{1, 2}));
  ASSERT_EQ(S.Smbios.Slots.size(), 1u);
  EXPECT_EQ(S.Smbios.Slots[0].Designation, "Slot 3");
  EXPECT_EQ(S.Smbios.Slots[0].Id, 3);
  EXPECT_EQ(S.Smbios.Slots[0].Type, 0xA5);  // a PCI Express slot unless given
  EXPECT_EQ(S.Smbios.Slots[0].Bus, 4);
  EXPECT_EQ(S.Smbios.Slots[0].Device, 2);
  EXPECT_EQ(S.Smbios.Slots[0].Width, 11);
  ASSERT_EQ(S.Smbios.Onboard.size(), 1u);
  // An onboard device without "type" gets 0x85, the same value the table's EveryKey row writes as
  // 133.
  EXPECT_EQ(S.Smbios.Onboard[0].Type, 0x85);
  EXPECT_EQ(S.Smbios.Onboard[0].Function, 1);

  ASSERT_EQ(S.Volumes.size(), 3u);  // in the order written
  EXPECT_EQ(S.Volumes[0].Label, "USB");
  EXPECT_EQ(S.Volumes[0].Folder, "stick");
  EXPECT_TRUE(S.Volumes[0].ReadOnly);
  EXPECT_EQ(S.Volumes[0].Appear, tesselsim::Appearance::UsbReconnect);
  EXPECT_EQ(S.Volumes[1].Folder, "FS0");  // the label by default
  EXPECT_EQ(S.Volumes[1].Appear, tesselsim::Appearance::AfterPolls);
  // {"after_polls": 2} selects AfterPolls and records the count.
  EXPECT_EQ(S.Volumes[1].Polls, 2u);
  EXPECT_TRUE(S.Volumes[2].Ram);
  // The RAM disk has no folder, unlike FS0, whose folder defaults to its label.
  EXPECT_TRUE(S.Volumes[2].Folder.empty());
  // This flag records that "volumes" was written, which is separate from the list being non-empty.
  EXPECT_TRUE(S.VolumesGiven);

  EXPECT_EQ(S.Drivers.Load, std::vector<std::string>{"markupcore.efi"});
  EXPECT_TRUE(S.Drivers.ConnectAll);
  // Shell variables keep their written order, so "z" stays ahead of "a" rather than being sorted.
  ASSERT_EQ(S.Shell.Variables.size(), 2u);
  EXPECT_EQ(S.Shell.Variables[0].first, "z");  // in the order written
  EXPECT_EQ(S.Shell.CurrentVolume, "FS0");
  ASSERT_EQ(S.Keys.size(), 2u);
  // A key given as a plain string is typed at time 0.
  EXPECT_EQ(S.Keys[0].Text, u"y\n");
  EXPECT_EQ(S.Keys[0].AtNs, 0u);
  // at_ms is stored in nanoseconds: 250 ms becomes 250,000,000 ns.
  EXPECT_EQ(S.Keys[1].AtNs, 250'000'000u);
  ASSERT_EQ(S.Devices.size(), 1u);
  EXPECT_EQ(S.Devices[0].Kind, "pylon");
  // A device's settings stay as raw JSON, to be read by the device kind.
  EXPECT_EQ(S.Devices[0].Config["present"], true);
  // 1500 ms becomes 1,500,000,000 ns.
  EXPECT_EQ(S.Limits.TimeNs, 1'500'000'000u);
}

// A value of the wrong type is shown as a short excerpt, however large or
// deep it is.
TEST(ParseScenario, MessagesShowBoundedExcerpts) {
  // 100,001 elements once the loop has run.
  std::string LongList = "1";
  for (int I = 0; I < 100000; ++I) LongList += ",1";
  std::string Accents;  // two-byte characters: the cut falls inside one
  for (int I = 0; I < 30; ++I) Accents += "\xC3\xA9";
  // Five values of the wrong type for a boolean: a 1 MiB string; 62 nested lists, which with the
  // root and rtc objects reach 64 levels, the deepest accepted; a long list; an object holding
  // that list; and 30 two-byte characters.
  const std::string kValues[] = {
      "\"" + std::string(1 << 20, 'x') + "\"",
      std::string(62, '[') + std::string(62, ']'),
      "[" + LongList + "]",
      "{\"a\": [" + LongList + "]}",
      "\"" + Accents + "\"",
  };
  for (const std::string& Value : kValues) {
    Scenario S;
    std::string Error;
    ASSERT_FALSE(ParseScenario(R"({"rtc": {"frozen": )" + Value + "}}", &S, &Error));
    // rfind with position 0 can only match at the start, so this checks that the message begins
    // with the prefix.
    EXPECT_EQ(Error.rfind("rtc.frozen: expected true or false, found ", 0), 0u) << Error;
    // The 120-byte bound holds however large the value is. Each message must end in "...", so even
    // the 60-byte accent string gets cut.
    EXPECT_LE(Error.size(), 120u) << Error;
    EXPECT_EQ(Error.substr(Error.size() - 3), "...") << Error;
  }
}

// Reads volume fault switches, short writes, size, rename refusal, file attributes and pool
// faults, and checks each converted value.
TEST(ParseScenario, ReadsTheFaultSwitches) {
  Scenario S;
  std::string Error;
  ASSERT_TRUE(ParseScenario(R"({
    "volumes": {"U": {"faults": [{"call": "SetInfo", "from": 4, "status": "device_error"},
                                 {"call": "Read", "at": 2, "status": "volume_corrupted"}],
                      "short_write": {"at": 3, "bytes": "0x10"}, "size_kib": 12,
                      "refuse_renames": true, "attributes": {"d/a.txt": ["hidden", "archive"]}}},
    "pool": {"faults": [{"image": "jobvault.efi", "from": 7}]}})",
                            &S, &Error))
      << Error;
  ASSERT_EQ(S.Volumes.size(), 1u);
  const tesselsim::VolumeSpec& V = S.Volumes[0];
  ASSERT_EQ(V.Faults.size(), 2u);
  // "from": 4 sets From and stores 4 as N.
  EXPECT_EQ(V.Faults[0].Call, sim::FileCall::SetInfo);
  EXPECT_TRUE(V.Faults[0].From);
  EXPECT_EQ(V.Faults[0].N, 4u);
  EXPECT_EQ(V.Faults[1].Call, sim::FileCall::Read);
  // "at" leaves From false.
  EXPECT_FALSE(V.Faults[1].From);
  EXPECT_EQ(V.Faults[1].Status, EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(V.ShortWriteAt, 3u);
  // "bytes" accepts hex text: "0x10" is 16.
  EXPECT_EQ(V.ShortWriteBytes, 16u);
  // size_kib 12 becomes 12 × 1024 = 12288 bytes.
  EXPECT_EQ(V.SizeBytes, 12u * 1024);
  // true means EFI_ACCESS_DENIED. A table row gives a status name such as write_protected instead,
  // and "success" is refused there.
  EXPECT_EQ(V.RenameRefusal, EFI_ACCESS_DENIED);
  ASSERT_EQ(V.Attributes.size(), 1u);
  EXPECT_EQ(V.Attributes[0].first, "d/a.txt");
  // The attributes may be a list of names as well as "hidden|system" text; the names are ORed into
  // file attribute bits.
  EXPECT_EQ(V.Attributes[0].second, UINT64(EFI_FILE_HIDDEN | EFI_FILE_ARCHIVE));
  ASSERT_EQ(S.PoolFaults.size(), 1u);
  EXPECT_EQ(S.PoolFaults[0].Image, "jobvault.efi");
  EXPECT_TRUE(S.PoolFaults[0].From);
  // "from": 7 for the image: the From flag is set and N is 7.
  EXPECT_EQ(S.PoolFaults[0].N, 7u);
}

// "drivers" is valid, but "bogus" fails the parse. Load must still hold kept.efi, so nothing from
// a failed parse may be written into the output.
TEST(ParseScenario, LeavesTheOutputAloneOnFailure) {
  Scenario S;
  S.Drivers.Load = {"kept.efi"};
  std::string Error;
  EXPECT_FALSE(ParseScenario(R"({"drivers": ["new.efi"], "bogus": 1})", &S, &Error));
  EXPECT_EQ(S.Drivers.Load, std::vector<std::string>{"kept.efi"});
}

// Ok is whether ParseHex must accept Text; Bytes is what it must produce, and is used only when Ok
// is true.
struct HexCase {
  const char* Text;
  bool Ok;
  std::vector<UINT8> Bytes;
};

// Digits come in pairs. Whitespace, newlines included, may sit only between bytes or around the
// whole text, and empty text is zero bytes. An odd digit, a split pair, a 0x prefix, non-hex
// letters and dashes are refused.
TEST(ParseHex, PairsOfDigitsWithSpacesBetweenBytes) {
  const HexCase kHex[] = {
      {"", true, {}},
      {"00ff", true, {0x00, 0xFF}},
      {"0A bC\n12", true, {0x0A, 0xBC, 0x12}},
      {"  01  ", true, {0x01}},
      {"1", false, {}},
      {"0 1", false, {}},
      {"0x01", false, {}},
      {"gg", false, {}},
      {"01-02", false, {}},
  };
  for (const HexCase& C : kHex) {
    // Seeding 0xEE checks that success replaces the contents rather than appending: the "" row
    // must end empty.
    std::vector<UINT8> Bytes{0xEE};
    EXPECT_EQ(tesselsim::ParseHex(C.Text, &Bytes), C.Ok) << C.Text;
    // After a refusal the contents are not checked.
    if (C.Ok) {
      EXPECT_EQ(Bytes, C.Bytes) << C.Text;
    }
  }
}

// Only the plain 8-4-4-4-12 form is accepted. Lower-case text reads the same, and FormatGuid
// writes it back in upper case.
TEST(ParseGuid, RegistryFormOnlyAndItReadsBack) {
  EFI_GUID G;
  ASSERT_TRUE(tesselsim::ParseGuid("8be4df61-93ca-11d2-aa0d-00e098032b8c", &G));
  EXPECT_TRUE(G == gEfiGlobalVariableGuid);
  EXPECT_EQ(tesselsim::FormatGuid(G), "8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
  // The refused forms: empty text, one digit short, one digit extra, misplaced dashes, braces, and
  // a non-hex last digit.
  for (const char* Bad :
       {"", "8BE4DF61-93CA-11D2-AA0D-00E098032B8", "8BE4DF61-93CA-11D2-AA0D-00E098032B8CC",
        "8BE4DF6193CA-11D2-AA0D-00E098032B8C-", "{8BE4DF61-93CA-11D2-AA0D-00E098032B8}",
        "8BE4DF61-93CA-11D2-AA0D-00E098032B8G"}) {
    EXPECT_FALSE(tesselsim::ParseGuid(Bad, &G)) << Bad;
  }
}

// The valid input's two-byte and four-byte characters must convert both ways. The emoji becomes a
// surrogate pair in UTF-16.
TEST(Utf8ToUtf16, RefusesMalformedText) {
  std::u16string Out;
  EXPECT_TRUE(tesselsim::Utf8ToUtf16("a\xC3\xA9\xF0\x9F\x98\x80", &Out));
  EXPECT_EQ(Out, u"aé\U0001F600");
  EXPECT_EQ(tesselsim::Utf16ToUtf8(Out), "a\xC3\xA9\xF0\x9F\x98\x80");
  // Each of these byte sequences breaks UTF-8's rules for well-formed text, so the conversion must
  // return false rather than guess.
  for (const char* Bad :
       {"\xC3", "\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xE2\x82"}) {
    EXPECT_FALSE(tesselsim::Utf8ToUtf16(Bad, &Out)) << Bad;
  }
  // In the other direction, a lone surrogate is not refused: it becomes the replacement character
  // U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(tesselsim::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
