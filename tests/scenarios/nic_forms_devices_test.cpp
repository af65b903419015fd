// The "forms" of an "adapters" function in machine.json: read into the
// adapter's forms description, or refused naming the key.
#include <gtest/gtest.h>

#include "sim/tesselsim/nic_devices.h"
#include "tests/scenarios/descriptions.h"

namespace tesselsim {
namespace {

// Builds an adapters description with one card (vendor_id 0x14E4) and one function whose "forms"
// is the given text. Extra lands after the cards list but inside the top-level object, so it must
// start with a comma, as EveryKey's hii_strings/hii_routing text does.
std::string Adapters(const std::string& Forms, const std::string& Extra = "") {
  return R"({"cards": [{"vendor_id": "0x14E4", "functions": [{"fqdd": "NIC.Slot.1-1", "forms": )" +
         Forms + "}]}]" + Extra + "}";
}

TEST(NicFormsDevicesTest, Descriptions) {
  // Empty forms ({}) and an explicit null wake_on_lan are both accepted. A width of 3 is refused
  // because only 1, 2, 4 or 8 is allowed. A name of 101 characters passes the 100 limit by one.
  // The typo "wake_on_lam" is reported at "forms", and "broken" is not a status name.
  const DescriptionCase kCases[] = {
      {"Empty", Adapters("{}"), nullptr},
      {"EveryKey",
       Adapters(R"({"style": "8086", "title": "Tessel NX-5720 Server Adapter",
                    "mac": "02:54:53:00:00:01", "language": "en-US", "strings": ["x"],
                    "wake_on_lan": {"stores": [{"guid": "3A7C52E4-91B0-4C6D-A51E-544E58574F4C",
                                                "name": "Wol", "id": 3, "size": 8, "kind": "efi"}],
                                    "question": true, "question_store": 3, "offset": 2,
                                    "width": 2, "value": 1},
                    "extract_config": "device_error", "route_config": "access_denied"})",
                ", \"hii_strings\": false, \"hii_routing\": false"),
       nullptr},
      {"NoWakeOnLan", Adapters(R"({"wake_on_lan": null})"), nullptr},
      {"BadStyle", Adapters(R"({"style": "1077"})"), "forms.style"},
      {"BadWidth", Adapters(R"({"wake_on_lan": {"width": 3}})"), "wake_on_lan.width: 1, 2, 4 or 8"},
      {"BadKind", Adapters(R"({"wake_on_lan": {"stores": [{"kind": "device"}]}})"),
       "stores[0].kind"},
      {"LongName",
       Adapters(R"({"wake_on_lan": {"stores": [{"name": ")" + std::string(101, 'n') + R"("}]}})"),
       "stores[0].name: at most 100"},
      {"UnknownKey", Adapters(R"({"wake_on_lam": {}})"), "forms"},
      {"BadStatus", Adapters(R"({"route_config": "broken"})"), "forms.route_config"},
  };
  // Same reader wrapper as the settings test: a fresh NicConfig for each case.
  ExpectDescriptions(kCases, [](const Json& Value, std::string* Error) {
    sim::NicConfig Out;
    return ReadAdaptersConfig(Value, &Out, Error);
  });
  sim::NicConfig Out;
  std::string Error;
  // kCases[1] is EveryKey, read again to inspect its fields.
  ASSERT_TRUE(ReadAdaptersConfig(Json::parse(kCases[1].Json), &Out, &Error)) << Error;
  // These two flags come from the Extra text at the top level, not from the function's forms.
  EXPECT_FALSE(Out.HiiStrings);
  EXPECT_FALSE(Out.HiiRouting);
  // Forms is dereferenced without a check because a function that gives "forms" must yield a
  // value.
  const sim::NicFormsSpec& F = *Out.Cards[0].Functions[0].Forms;
  // "8086" selects Vendor8086, while the BadStyle case shows that "1077" is refused.
  EXPECT_EQ(F.Style, sim::NicFormStyle::Vendor8086);
  // The MAC stays text, converted to UTF-16.
  EXPECT_EQ(F.Mac, u"02:54:53:00:00:01");
  ASSERT_TRUE(F.WakeOnLan);
  ASSERT_EQ(F.WakeOnLan->Stores.size(), 1u);
  EXPECT_EQ(F.WakeOnLan->Stores[0].Name, "Wol");
  // Store kind "efi" becomes the IFR opcode for an EFI variable store.
  EXPECT_EQ(F.WakeOnLan->Stores[0].OpCode, EFI_IFR_VARSTORE_EFI_OP);
  EXPECT_EQ(F.WakeOnLan->QuestionStore, std::optional<UINT16>(3));
  EXPECT_EQ(F.WakeOnLan->Width, 2);
  // Status names map to EFI codes: device_error to EFI_DEVICE_ERROR, access_denied to
  // EFI_ACCESS_DENIED.
  EXPECT_EQ(F.ExtractStatus, std::optional<EFI_STATUS>(EFI_DEVICE_ERROR));
  EXPECT_EQ(F.RouteStatus, std::optional<EFI_STATUS>(EFI_ACCESS_DENIED));
  // An explicit null wake_on_lan leaves WakeOnLan empty while Forms itself is still present.
  sim::NicConfig Plain;
  ASSERT_TRUE(ReadAdaptersConfig(Json::parse(kCases[2].Json), &Plain, &Error));
  EXPECT_FALSE(Plain.Cards[0].Functions[0].Forms->WakeOnLan);
}

}  // namespace
}  // namespace tesselsim
