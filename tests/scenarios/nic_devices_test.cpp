// The "adapters" device kind's settings behind the forms: descriptions read
// into the functions' and system setup's settings, or refused naming the
// place.
#include "sim/tesselsim/nic_devices.h"

#include <gtest/gtest.h>

#include "sim/testing/machine_test.h"
#include "tests/scenarios/descriptions.h"

namespace tesselsim {
namespace {

// Wraps one function's "settings" text into a whole adapters description: one card holding one
// function named NIC.Slot.1-1, plus a system_setup whose form list is empty. Each case therefore
// varies only the function's settings. The text is spliced in without escaping, so every caller
// passes a JSON object.
std::string Adapters(const std::string& Settings) {
  return R"({"cards": [{"functions": [{"fqdd": "NIC.Slot.1-1", "settings": )" + Settings +
         R"(}]}], "system_setup": {"settings": {"forms": []}}})";
}

TEST(NicDevicesTest, SettingsDescriptions) {
  // Each refusal case pairs a description with a fragment of the message it expects. NoName spells
  // out the full path, cards[0].functions[0].settings.forms[0].settings[0], that the reader puts
  // in front of its reason. OneOfWithoutValues gives no "type" and still expects the one_of
  // message. In ValueNotAllowed, "9" lies outside min 1 and max 4.
  const DescriptionCase kCases[] = {
      {"EveryKey", Adapters(R"({"display_title": "Port 1", "forms": [{"title": "Main",
          "settings": [{"name": "Link Speed", "type": "one_of", "value": "AutoNeg",
                        "values": ["AutoNeg", "1Gbps"], "suppressed_values": ["1Gbps"],
                        "read_only": false, "suppressed": false, "mapping_source": "HII",
                        "suppress_if": "Wake On LAN"},
                       {"name": "VLAN ID", "type": "numeric", "value": "1", "min": 1,
                        "max": 4094},
                       {"name": "Heading", "type": "subtitle"},
                       {"name": "Secret", "type": "password", "max": 8}]}]})"),
       nullptr},
      {"NoName", Adapters(R"({"forms": [{"title": "t", "settings": [{"value": "x"}]}]})"),
       "cards[0].functions[0].settings.forms[0].settings[0]: a setting needs \"name\""},
      {"UnknownType",
       Adapters(R"({"forms": [{"title": "t", "settings": [{"name": "n", "type": "checkbox"}]}]})"),
       "settings[0].type"},
      {"OneOfWithoutValues",
       Adapters(R"({"forms": [{"title": "t", "settings": [{"name": "n", "value": "x"}]}]})"),
       "a one_of setting needs its list of values"},
      {"ValueNotAllowed", Adapters(R"({"forms": [{"title": "t", "settings": [{"name": "n",
          "type": "numeric", "value": "9", "min": 1, "max": 4}]}]})"),
       "\"9\" cannot be its value: out of range"},
      {"FormWithoutTitle", Adapters(R"({"forms": [{"settings": []}]})"), "a form needs \"title\""},
      {"UnknownKey", Adapters(R"({"froms": []})"), "settings"},
  };
  // The NicConfig is declared inside the lambda, so each case reads into a fresh one and nothing
  // carries over from the previous case.
  ExpectDescriptions(kCases, [](const Json& Value, std::string* Error) {
    sim::NicConfig Out;
    return ReadAdaptersConfig(Value, &Out, Error);
  });

  // The lambda throws its output away, so EveryKey is read again here to check where each key
  // landed.
  sim::NicConfig Out;
  std::string Error;
  // kCases[0] is the EveryKey case.
  ASSERT_TRUE(ReadAdaptersConfig(Json::parse(kCases[0].Json), &Out, &Error)) << Error;
  const sim::HiiSettingsSpec& S = Out.Cards[0].Functions[0].Settings;
  EXPECT_EQ(S.DisplayTitle, std::optional<std::string>("Port 1"));
  ASSERT_EQ(S.Forms.size(), 1u);
  // The subtitle and password settings give no value, and they must still be kept, in their
  // written positions 2 and 3.
  ASSERT_EQ(S.Forms[0].Settings.size(), 4u);
  const sim::HiiSettingSpec& Speed = S.Forms[0].Settings[0];
  EXPECT_EQ(Speed.Values, (std::vector<std::string>{"AutoNeg", "1Gbps"}));
  EXPECT_EQ(Speed.SuppressedValues, (std::vector<std::string>{"1Gbps"}));
  EXPECT_EQ(Speed.MappingSource, std::optional<std::string>("HII"));
  EXPECT_EQ(Speed.SuppressIf, std::optional<std::string>("Wake On LAN"));
  // "value" is written as the text "1", while "min" and "max" are JSON numbers; the bounds come
  // back as unsigned numbers.
  EXPECT_EQ(S.Forms[0].Settings[1].Minimum, 1u);
  EXPECT_EQ(S.Forms[0].Settings[1].Maximum, 4094u);
  EXPECT_EQ(S.Forms[0].Settings[2].Type, sim::HiiSettingType::Subtitle);
  EXPECT_EQ(S.Forms[0].Settings[3].Type, sim::HiiSettingType::Password);
  // A system_setup whose forms list is empty must still produce a SystemSetup, which is how
  // present-but-empty differs from absent.
  ASSERT_TRUE(Out.SystemSetup.has_value());
  EXPECT_TRUE(Out.SystemSetup->Settings.Forms.empty());
}

// The fixture supplies Sim, which every DeviceSetup in this test is built on.
class NicDeviceSetupTest : public SimMachineTest {};

// The converter's failures and the calling interface's answers as
// machine.json gives them, or refused naming the place.
TEST_F(NicDeviceSetupTest, ConverterAndCallingInterface) {
  // Setup points at SetupConverter or SetupCallingInterface, which share this signature. A null
  // Error means the case must be accepted; otherwise Error is a fragment the message must contain.
  struct Case {
    const char* Name;
    bool (*Setup)(DeviceSetup&, const Json&, std::string*);
    const char* Json;
    const char* Error;
  };
  // Interface accepts the negative result -3. ResultNotANumber gives the same value as text and is
  // refused. ResultTooLarge gives 4294967296, which is 2^32 and one past the largest 32-bit
  // unsigned value.
  const Case kCases[] = {
      {"Failures", SetupConverter,
       R"({"fail": [{"member": "NodeToHii", "status": "aborted", "fqdd": "NIC.Slot.1-1",
                     "count": 2}, {"member": "SetBIOSPassword"}]})",
       nullptr},
      {"UnknownMember", SetupConverter, R"({"fail": [{"member": "NodeToXml"}]})", "fail[0].member"},
      {"NoMember", SetupConverter, R"({"fail": [{"status": "aborted"}]})",
       "a failure needs \"member\""},
      {"ZeroCount", SetupConverter, R"({"fail": [{"member": "HiiToNode", "count": 0}]})",
       "fail[0].count"},
      {"Interface", SetupCallingInterface,
       R"({"install": true, "service_tag": "ABC1234", "status": "success", "result": -3})",
       nullptr},
      {"ResultNotANumber", SetupCallingInterface, R"({"result": "-3"})", "result"},
      {"ResultTooLarge", SetupCallingInterface, R"({"result": 4294967296})", "result"},
  };
  for (const Case& C : kCases) {
    // Labels any failure inside this loop iteration with the case name.
    SCOPED_TRACE(C.Name);
    // Each case builds its own DeviceSetup, so state installed by one case does not reach the
    // next.
    DeviceSetup Setup(Sim, {}, {});
    std::string Error;
    bool Ok = C.Setup(Setup, Json::parse(C.Json), &Error);
    if (C.Error == nullptr) {
      EXPECT_TRUE(Ok) << Error;
    } else {
      EXPECT_FALSE(Ok);
      EXPECT_NE(Error.find(C.Error), std::string::npos) << Error;
    }
    // Release runs on every case, accepted or refused, before the next DeviceSetup is built.
    Setup.Release();
  }

  // Repeats the Interface case (kCases[4]) on a setup that stays alive, so the installed protocol
  // can be called.
  DeviceSetup Setup(Sim, {}, {});
  std::string Error;
  ASSERT_TRUE(SetupCallingInterface(Setup, Json::parse(kCases[4].Json), &Error)) << Error;
  // LocateProtocol succeeding shows that "install": true published the protocol. The const_cast is
  // needed because the boot-services call takes a non-const GUID pointer.
  NORV_CALLING_INTERFACE_PROTOCOL* Service = nullptr;
  ASSERT_EQ(gBS->LocateProtocol(const_cast<EFI_GUID*>(&gNorvCallingInterfaceProtocolGuid), nullptr,
                                reinterpret_cast<VOID**>(&Service)),
            EFI_SUCCESS);
  // The buffer starts zeroed. The command, function and ARG1 values are the call's inputs, and
  // only cbRES1 is checked afterwards.
  NORV_CALLING_INTERFACE_BUFFER B{};
  B.cbCommand = 11;
  B.cbFunction = 3;
  B.cbARG1 = 0x31323334;
  EXPECT_EQ(Service->ExecuteCommand(Service, &B), EFI_SUCCESS);
  // The configured result -3 comes back in cbRES1 and is read as a signed 32-bit value.
  EXPECT_EQ(INT32(B.cbRES1), -3);
  // The first reporter's JSON state carries the configured service tag and one entry per
  // ExecuteCommand call, so exactly one entry appears here.
  Json State = Setup.Reporters()[0].second();
  EXPECT_EQ(State["service_tag"], "ABC1234");
  EXPECT_EQ(State["commands"].size(), 1u);
  Setup.Release();
}

}  // namespace
}  // namespace tesselsim
