// sim::FormConverter: the two outside protocols the configuration converter
// looks for, each on a handle of its own:
//   - CONVERTER_FULL_MODE_PROTOCOL: its presence selects full mode; nothing
//     of it is called;
//   - HII_CONVERTER_PROTOCOL (include/hii_converter.h): a scriptable HII
//     converter over the settings of the simulated devices
//     (sim/devices/hii_settings.h).
//
// The converter finds a device's settings through the HII Config Access on
// the device handle it is given (a HiiSettingsAccess record, as the
// simulated adapters and system setup install it); SetBIOSPassword works on
// the system setup, the first handle whose Config Access has settings
// marked as system setup. Trees are built as texts and parsed with the
// XML service (NORV_XML_PROTOCOL, located at each call), so they are pool
// trees the caller frees with XML_FreeNode.
//
//   HiiToNode      the possible-values and current-values trees:
//                  ConfigData > ConfigDataEntry FQDD=<fqdd> > Form per form:
//                  Title, DisplayTitle (first form only), then a ConfigItem
//                  (attributes Type, ReadOnly, Suppressed) per setting:
//                  Name, MappingSource (when the setting has one),
//                  current values: CommitIndex "0" and one ValueStruct
//                  (attribute Suppressed) > Value; possible values: one
//                  ValueStruct per OneOf value (hidden ones Suppressed
//                  "true"), or Minimum and Maximum (Numeric) or MinLength
//                  and MaxLength (String, Password), then Dependencies >
//                  SuppressIf Name=<setting> "Disabled" for a setting with
//                  SuppressIf. A Password's Value is empty; a Subtitle has
//                  only its Name.
//   NodeToHii      every ConfigItem under the configuration node (its name
//                  the text of its Name child, its value the first child of
//                  its first ValueStruct): a setting whose value differs and
//                  can be written goes into the converted data, in
//                  CommitIndex order ("1", "2", "3", then the rest); equal
//                  values, headings and Password settings are passed over;
//                  an unknown name, a read-only setting asked to change, a
//                  value the setting cannot take or an item without a value
//                  becomes a StatusChange of the error tree (Name, Value,
//                  StatusCode, StatusDescription); the error tree pointer
//                  may be NULL (refusals then show only in the status and
//                  the log). Status: EFI_SUCCESS;
//                  EFI_NOT_FOUND when only unknown names were refused;
//                  EFI_ABORTED when another setting was refused (the rest
//                  converted). No change: data NULL. The data is a pool
//                  CHAR16 text, "<FQDD>: Name=Value; Name=Value" in commit
//                  order, secrets masked; it stays the converter's (the
//                  caller never frees it).
//   NodeSaveToHii  applies converted data it made for that device (else
//                  EFI_INVALID_PARAMETER) and returns a status tree, one
//                  StatusChange per setting written (Name, PreviousSettings >
//                  Value, NewSettings > Value, StatusCode 0,
//                  StatusDescription "Configuration applied."), or with
//                  QuietSave no status tree (NULL). The data is
//                  consumed; data never saved is dropped when the next
//                  NodeToHii of that device makes new data, or with the
//                  converter.
//   SetBIOSPassword  for SysPassword and SetupPassword items of the
//                  configuration whose CommitIndex is absent or a non-zero
//                  number: sets the system setup's Password setting to the
//                  item's value when the setting is empty or the item's
//                  Old... item (OldSysPassword, OldSetupPassword) holds the
//                  present password. Refusals (old password wrong, length,
//                  no such setting) go to the error tree; status
//                  EFI_ACCESS_DENIED when one was refused, EFI_NOT_FOUND
//                  when the configuration asks for no password.
//
// Failures: a scripted failure makes a member return its status at once
// with nothing returned (per member, optionally per device FQDD, for a
// number of calls or for good). Every call is logged ("NodeToHii
// NIC.Slot.1-1: 1 converted, 1 refused -> Aborted", followed by a line per
// setting; calls that repeat the line before are counted on it); the values
// of secret settings (HiiSecretName, Password) are masked in the log.
//
// Host control: SetFullMode and SetConverter install or remove either at
// any time (a driver that looks again finds the new state). Build it after
// Boot and destroy it before Shutdown.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hii_converter.h"
#include "sim/devices/hii_settings.h"

namespace sim {

class Machine;

enum class ConverterMember { HiiToNode, NodeToHii, NodeSaveToHii, SetBIOSPassword };

// "HiiToNode", ...
const char* ConverterMemberName(ConverterMember Member);

struct ConverterFailure {
  ConverterMember Member = ConverterMember::HiiToNode;
  EFI_STATUS Status = EFI_DEVICE_ERROR;
  std::optional<std::string> Fqdd;  // unset: every device
  std::optional<UINT32> Count;      // unset: every call; else that many calls
};

struct FormConverterConfig {
  FormConverterConfig(bool WithFullMode = true, bool WithConverter = true)
      : FullMode(WithFullMode), Converter(WithConverter) {}
  bool FullMode = true;
  bool Converter = true;
  // NodeSaveToHii writes and returns no status tree.
  bool QuietSave = false;
  std::vector<ConverterFailure> Failures;
  // Members of HII_CONVERTER_PROTOCOL published as NULL (a broken
  // publisher).
  std::vector<ConverterMember> Missing;
};

class FormConverter {
 public:
  static constexpr UINT32 kSignature = Signature32('s', 'h', 'c', 'v');

  FormConverter(Machine& Owner, FormConverterConfig Config = {});
  ~FormConverter();
  FormConverter(const FormConverter&) = delete;
  FormConverter& operator=(const FormConverter&) = delete;

  // Installs or removes the protocol; EFI_SUCCESS when it is as asked.
  EFI_STATUS SetFullMode(bool On);
  EFI_STATUS SetConverter(bool On);
  bool FullMode() const { return FullModeHandle_ != nullptr; }
  bool Converter() const { return ConverterHandle_ != nullptr; }
  HII_CONVERTER_PROTOCOL* Table() { return &Record_.Table; }

  // Scripted failures, tried in the order added.
  void Fail(ConverterFailure Failure) { Failures_.push_back(std::move(Failure)); }
  void ClearFailures() { Failures_.clear(); }
  void SetQuietSave(bool On) { QuietSave_ = On; }

  // Every call, in order, secrets masked; a line repeated at once is
  // shown once with "(N calls)" after it.
  std::vector<std::string> Log() const;
  void ClearLog() { Log_.clear(); }
  // Converted data made and not yet saved.
  size_t PendingData() const { return Pending_.size(); }

 private:
  struct Thunks;
  struct Data;
  struct Record {
    HII_CONVERTER_PROTOCOL Table;
    UINT32 Signature;
    FormConverter* Owner;
  };
  static FormConverter* From(HII_CONVERTER_PROTOCOL* This);

  EFI_STATUS HiiToNode(EFI_HANDLE Device, XML_NODE** Possible, XML_NODE** Current);
  EFI_STATUS NodeToHii(EFI_HANDLE Device, XML_NODE* Config, VOID** Converted, XML_NODE** ErrorTree);
  EFI_STATUS NodeSaveToHii(EFI_HANDLE Device, VOID* Converted, XML_NODE** StatusTree);
  EFI_STATUS SetBIOSPassword(XML_NODE* Config, XML_NODE** ErrorTree);

  HiiSettings* SettingsOf(EFI_HANDLE Device);
  HiiSettings* SystemSetup();
  // The scripted failure for the member and device, used up by one call.
  std::optional<EFI_STATUS> Scripted(ConverterMember Member, const std::string& Fqdd);
  // Parses Text with the XML service into *Tree.
  EFI_STATUS Parse(const std::string& Text, XML_NODE** Tree);

  Machine& Owner_;
  CONVERTER_FULL_MODE_PROTOCOL FullModeTable_{};
  Record Record_{};
  EFI_HANDLE FullModeHandle_ = nullptr;
  EFI_HANDLE ConverterHandle_ = nullptr;
  std::vector<ConverterFailure> Failures_;
  bool QuietSave_ = false;
  // Appends a log line, or counts it again when it repeats the last one.
  void Note(std::string Line);

  std::vector<std::pair<std::string, size_t>> Log_;
  std::vector<std::unique_ptr<Data>> Pending_;
};

}  // namespace sim
