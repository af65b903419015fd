// The settings behind a device's HII forms.
#include "sim/devices/hii_settings.h"

#include <algorithm>
#include <map>

namespace sim {

namespace {

bool EndsWith(const std::string& Text, const std::string& Tail) {
  return Text.size() >= Tail.size() &&
         Text.compare(Text.size() - Tail.size(), Tail.size(), Tail) == 0;
}

// A whole decimal number, or nullopt.
std::optional<UINT64> Decimal(const std::string& Text) {
  // Nineteen digits at most keep Value within UINT64, since 9999999999999999999 is below 2^64; a
  // sign, a blank, an empty text or a 20-digit text gives nullopt.
  if (Text.empty() || Text.size() > 19) return std::nullopt;
  UINT64 Value = 0;
  for (char C : Text) {
    if (C < '0' || C > '9') return std::nullopt;
    // Digits accumulate left to right, so "042" goes 0, 4, 42; leading zeros are accepted.
    Value = Value * 10 + UINT64(C - '0');
  }
  return Value;
}

}  // namespace

bool HiiSecretName(const std::string& Name) {
  // Trailing ':' and ' ' are stripped first, so "CHAP Password: " is tested as "CHAP Password" and
  // matches; the suffix test is case-sensitive.
  std::string Bare = Name;
  while (!Bare.empty() && (Bare.back() == ':' || Bare.back() == ' ')) Bare.pop_back();
  return EndsWith(Bare, "ChapPwd") || EndsWith(Bare, "Password") || EndsWith(Bare, "Secret");
}

// DisplayTitle_ falls back to DeviceName when the spec sets no title; the spec's forms are moved
// in.
HiiSettings::HiiSettings(std::string Fqdd, std::string DeviceName, bool SystemSetup,
                         HiiSettingsSpec Spec)
    : Fqdd_(std::move(Fqdd)),
      DisplayTitle_(Spec.DisplayTitle.value_or(DeviceName)),
      SystemSetup_(SystemSetup),
      Forms_(std::move(Spec.Forms)) {}

HiiSettingSpec* HiiSettings::Find(const std::string& Name) {
  for (HiiFormSpec& F : Forms_) {
    for (HiiSettingSpec& S : F.Settings) {
      // Headings are skipped, so a Subtitle sharing a setting's name never shadows it; the first
      // match in form order wins.
      if (S.Type != HiiSettingType::Subtitle && S.Name == Name) return &S;
    }
  }
  return nullptr;
}

const HiiSettingSpec* HiiSettings::Find(const std::string& Name) const {
  // Forwards to the non-const search, which writes nothing.
  return const_cast<HiiSettings*>(this)->Find(Name);
}

bool HiiSettings::SuppressedNow(const HiiSettingSpec& Setting) const {
  if (Setting.Suppressed) return true;
  if (!Setting.SuppressIf) return false;
  const HiiSettingSpec* Control = Find(*Setting.SuppressIf);
  // Only the exact text "Disabled" suppresses; a SuppressIf naming no setting leaves this one
  // shown, and the controlling setting's own suppression is not consulted.
  return Control != nullptr && Control->Value == "Disabled";
}

// Only the type's rule on Value is checked here; ReadOnly and suppression are not.
std::optional<std::string> HiiSettings::Refusal(const HiiSettingSpec& Setting,
                                                const std::string& Value) const {
  switch (Setting.Type) {
    case HiiSettingType::Subtitle:
      return "a heading holds no value";
    case HiiSettingType::OneOf:
      if (std::find(Setting.Values.begin(), Setting.Values.end(), Value) == Setting.Values.end()) {
        return "not one of the setting's values";
      }
      return std::nullopt;
    case HiiSettingType::Numeric: {
      std::optional<UINT64> N = Decimal(Value);
      if (!N) return "not a decimal number";
      // Minimum and Maximum bound the number itself: "600" with Maximum 512 is "out of range",
      // while "-1" already fails as not decimal.
      if (*N < Setting.Minimum || *N > Setting.Maximum) return "out of range";
      return std::nullopt;
    }
    case HiiSettingType::String:
    case HiiSettingType::Password:
      // Lengths count the bytes of Value, so with Minimum 8 a 7-character text is refused.
      if (Value.size() < Setting.Minimum || Value.size() > Setting.Maximum) {
        return "length out of range";
      }
      return std::nullopt;
  }
  return std::nullopt;
}

std::string HiiSettings::Shown(const HiiSettingSpec& Setting, const std::string& Value) {
  // An empty value stays empty even for a secret, so an unset password reads "" rather than the
  // mask.
  if (Value.empty()) return Value;
  if (Setting.Type == HiiSettingType::Password || HiiSecretName(Setting.Name)) return kHiiMask;
  return Value;
}

std::vector<std::pair<std::string, std::string>> HiiSettings::Report() const {
  std::vector<std::pair<std::string, std::string>> Out;
  for (const HiiFormSpec& F : Forms_) {
    for (const HiiSettingSpec& S : F.Settings) {
      if (S.Type == HiiSettingType::Subtitle) continue;
      Out.emplace_back(S.Name, Shown(S, S.Value));
    }
  }
  return Out;
}

namespace {

// The attached records, by the address of their table.
std::map<const EFI_HII_CONFIG_ACCESS_PROTOCOL*, HiiSettingsAccess*>& Attached() {
  // One map for the whole process, keyed by the table's address, so a record must stay in place
  // while attached.
  static std::map<const EFI_HII_CONFIG_ACCESS_PROTOCOL*, HiiSettingsAccess*> Records;
  return Records;
}

}  // namespace

void HiiSettingsAccess::Attach(HiiSettings* To) {
  Settings = To;
  // Attaching the same record again overwrites its entry rather than adding one.
  Attached()[&Protocol] = this;
}

void HiiSettingsAccess::Detach() {
  Attached().erase(&Protocol);
  Settings = nullptr;
}

HiiSettings* HiiSettingsAccess::FromAccess(const EFI_HII_CONFIG_ACCESS_PROTOCOL* Access) {
  auto It = Attached().find(Access);
  // An unknown table gives nullptr without being read; a record attached with nullptr also gives
  // nullptr.
  return It == Attached().end() ? nullptr : It->second->Settings;
}

}  // namespace sim
