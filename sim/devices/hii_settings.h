// sim::HiiSettings: the settings behind one device's HII forms (an adapter
// function or the system setup), as the simulated HII converter
// (sim/devices/form_converter.h) reads and writes them.
//
// A device has forms; a form has a title and settings. A setting has a name
// (its HII prompt; the system setup's settings carry attribute names), a
// type, its current value, what values it can take, and flags:
//   OneOf     one of Values (Suppressed values are hidden from the possible
//             values but still accepted);
//   Numeric   a decimal number from Minimum to Maximum;
//   String    a text of Minimum to Maximum characters;
//   Password  a secret of Minimum to Maximum characters; its value is never
//             shown (the trees carry an empty value, reports a mask) and is
//             set only through SetBIOSPassword;
//   Subtitle  a heading without a value.
// A setting with SuppressIf is suppressed while the setting it names holds
// "Disabled".
//
// The device's HII Config Access table is embedded in a HiiSettingsAccess
// record, so whoever finds Config Access on a handle finds the settings
// (FromAccess, which knows only attached records and reads nothing of any
// other table). HiiSecretName: the values that never reach a log or a
// report.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "uefi/protocol/hii.h"
#include "uefi/uefi.h"

namespace sim {

enum class HiiSettingType { OneOf, Numeric, String, Password, Subtitle };

struct HiiSettingSpec {
  std::string Name;
  HiiSettingType Type = HiiSettingType::OneOf;
  std::string Value;
  std::vector<std::string> Values;            // OneOf
  std::vector<std::string> SuppressedValues;  // OneOf values hidden from the possible values
  UINT64 Minimum = 0;                         // Numeric: value; String, Password: length
  UINT64 Maximum = 0xFFFFFFFF;
  bool ReadOnly = false;
  bool Suppressed = false;
  std::optional<std::string> MappingSource;  // a MappingSource element with this text
  std::optional<std::string> SuppressIf;     // the controlling setting's name
};

struct HiiFormSpec {
  std::string Title;
  std::vector<HiiSettingSpec> Settings;
};

struct HiiSettingsSpec {
  std::optional<std::string> DisplayTitle;  // unset: the device's name
  std::vector<HiiFormSpec> Forms;
};

// Whether a setting's value is a secret: a Password, or a name that ends in
// "ChapPwd", "Password" or "Secret" (a trailing ':' and blanks ignored).
bool HiiSecretName(const std::string& Name);

constexpr const char* kHiiMask = "********";

class HiiSettings {
 public:
  HiiSettings(std::string Fqdd, std::string DeviceName, bool SystemSetup, HiiSettingsSpec Spec);

  const std::string& Fqdd() const { return Fqdd_; }
  const std::string& DisplayTitle() const { return DisplayTitle_; }
  bool SystemSetup() const { return SystemSetup_; }
  const std::vector<HiiFormSpec>& Forms() const { return Forms_; }

  // The first setting of that exact name, or nullptr.
  HiiSettingSpec* Find(const std::string& Name);
  const HiiSettingSpec* Find(const std::string& Name) const;
  // Whether the setting is suppressed now (its own flag, or its SuppressIf).
  bool SuppressedNow(const HiiSettingSpec& Setting) const;
  // Why Value cannot be written into Setting, or nullopt when it can.
  std::optional<std::string> Refusal(const HiiSettingSpec& Setting, const std::string& Value) const;
  // The value as reports and logs show it (secrets masked, "" kept).
  static std::string Shown(const HiiSettingSpec& Setting, const std::string& Value);

  // Settings in form order as "name" -> shown value (headings left out).
  std::vector<std::pair<std::string, std::string>> Report() const;

 private:
  std::string Fqdd_;
  std::string DisplayTitle_;
  bool SystemSetup_;
  std::vector<HiiFormSpec> Forms_;
};

// A Config Access table with the settings behind it. Attach makes the
// settings findable from the table until Detach (or the record's end).
struct HiiSettingsAccess {
  EFI_HII_CONFIG_ACCESS_PROTOCOL Protocol{};
  HiiSettings* Settings = nullptr;

  HiiSettingsAccess() = default;
  ~HiiSettingsAccess() { Detach(); }
  HiiSettingsAccess(const HiiSettingsAccess&) = delete;
  HiiSettingsAccess& operator=(const HiiSettingsAccess&) = delete;

  void Attach(HiiSettings* To);
  void Detach();

  // The settings behind a Config Access table, or nullptr when the table is
  // not an attached record.
  static HiiSettings* FromAccess(const EFI_HII_CONFIG_ACCESS_PROTOCOL* Access);
};

}  // namespace sim
