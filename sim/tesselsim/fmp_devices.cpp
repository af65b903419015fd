/*
 * Turns the "fmp" value of machine.json into the configuration of the simulated Firmware
 * Management stores and their fault switches, builds the stores and reports their final state.
 * ReadFmp walks the "instances" list, and ReadInstance reads each entry with help from
 * ReadDescriptor, Check, Status and MemberName, appending to one FmpScenarioConfig. Any bad value
 * stops the read through Fail, which Reading turns into false plus an error text. SetupFmp then
 * constructs FmpDevices, refuses the setup if the devices report findings right away, sets the
 * fault switches and registers FmpState as the "fmp" report section.
 */
#include "sim/tesselsim/fmp_devices.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "sim/hex.h"
#include "sim/machine.h"
#include "sim/tesselsim/json_read.h"
#include "sim/utf8.h"

namespace tesselsim {

using namespace json;

namespace {

using sim::Hex;

using Op = sim::FmpDevices::Op;

// A text in UTF-8 (characters of the Basic Multilingual Plane) as UTF-16.
std::u16string Text(const Json& Value, const std::string& Path) {
  if (!Value.is_string()) Expected(Path, "a text", Value);
  const std::string& In = Value.get_ref<const std::string&>();
  std::u16string Out;
  // Decodes one- to three-byte UTF-8 sequences by hand; any byte that is not a lead of those
  // lengths falls to the else branch and fails.
  for (size_t I = 0; I < In.size();) {
    unsigned char B = static_cast<unsigned char>(In[I]);
    UINT32 C = 0;
    size_t More = 0;
    if (B < 0x80) {
      C = B;
    } else if ((B & 0xE0) == 0xC0) {
      C = B & 0x1F;
      More = 1;
    } else if ((B & 0xF0) == 0xE0) {
      C = B & 0x0F;
      More = 2;
    } else {
      Fail(Path, "only characters of the Basic Multilingual Plane");
    }
    // The last byte of the sequence, at I + More, must lie inside the text: a lone C3 at the end
    // gives 0 + 1 >= 1 and fails, while C3 A9 passes.
    if (I + More >= In.size()) Fail(Path, "not UTF-8");
    for (size_t K = 1; K <= More; ++K) {
      unsigned char X = static_cast<unsigned char>(In[I + K]);
      if ((X & 0xC0) != 0x80) Fail(Path, "not UTF-8");
      // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
      C = (C << 6) | (X & 0x3F);
    }
    // NUL is refused whatever bytes produced it, including C0 80, which decodes to 0 here.
    if (C == 0) Fail(Path, "a text without NUL characters");
    // Code points in the surrogate range are refused because a single char16_t holding one would
    // be an unpaired surrogate.
    if (C >= 0xD800 && C <= 0xDFFF) Fail(Path, "not UTF-8");
    Out += char16_t(C);
    I += More + 1;
  }
  return Out;
}

// "system" (the system firmware's image type) or a GUID.
EFI_GUID TypeGuid(const Json& Value, const std::string& Path) {
  // Only the exact text "system" maps to the system firmware's type GUID; any other value goes to
  // the GUID reader.
  if (Value.is_string() && Value.get<std::string>() == "system") {
    return sim::kSystemFirmwareImageTypeGuid;
  }
  return Guid(Value, Path);
}

// A status: a name ("device_error", ...) or a number.
EFI_STATUS Status(const Json& Value, const std::string& Path) {
  return EfiStatus(Value, Path);
}

// A CheckImage answer: "valid", "invalid", "invalid_type", "invalid_old",
// "valid_with_vendor_code", "not_updatable" (EFI_SUCCESS with 0),
// {"updatable": N} or {"status": S}.
sim::FmpCheckAnswer Check(const Json& Value, const std::string& Path) {
  // The object form needs exactly one of the two keys; comparing the two null tests catches both
  // "neither" and "both".
  if (Value.is_object()) {
    CheckKeys(Value, Path, {"updatable", "status"});
    const Json* U = Find(Value, "updatable");
    const Json* S = Find(Value, "status");
    if ((U == nullptr) == (S == nullptr))
      Fail(Path, "expected {\"updatable\": N} or {\"status\": S}");
    if (U != nullptr)
      return {EFI_SUCCESS, UINT32(Number(*U, Member(Path, "updatable"), 0xFFFFFFFF))};
    EFI_STATUS St = Status(*S, Member(Path, "status"));
    // A success status is refused here so that every successful answer has a single spelling, the
    // "updatable" form.
    if (St == EFI_SUCCESS) Fail(Member(Path, "status"), "a success is an \"updatable\" answer");
    return {St, 0};
  }
  // The same loop matches the word and builds the list of accepted words for the error text.
  static const std::pair<std::string_view, UINT32> kWords[] = {
      {"valid", IMAGE_UPDATABLE_VALID},
      {"invalid", IMAGE_UPDATABLE_INVALID},
      {"invalid_type", IMAGE_UPDATABLE_INVALID_TYPE},
      {"invalid_old", IMAGE_UPDATABLE_INVALID_OLD},
      {"valid_with_vendor_code", IMAGE_UPDATABLE_VALID_WITH_VENDOR_CODE},
      {"not_updatable", 0},
  };
  if (!Value.is_string()) Fail(Path, "expected a CheckImage answer, found " + Show(Value));
  std::string List;
  for (const auto& [Word, Updatable] : kWords) {
    if (Value.get<std::string>() == Word) return {EFI_SUCCESS, Updatable};
    List += (List.empty() ? "" : ", ") + std::string(Word);
  }
  // Fail leaves the function here, so no value follows it.
  Fail(Path, Show(Value) + " is not one of " + List + ", {\"updatable\": N}, {\"status\": S}");
}

// Accepts only the texts that OpName gives for these six members; a value that is not a string
// falls through to the same error with the list.
Op MemberName(const Json& Value, const std::string& Path) {
  static const Op kOps[] = {Op::GetImageInfo, Op::GetImage,       Op::SetImage,
                            Op::CheckImage,   Op::GetPackageInfo, Op::SetPackageInfo};
  std::string List;
  for (Op O : kOps) {
    if (Value.is_string() && Value.get<std::string>() == sim::FmpDevices::OpName(O)) return O;
    List += (List.empty() ? "" : ", ") + std::string(sim::FmpDevices::OpName(O));
  }
  Fail(Path, Show(Value) + " is not one of " + List);
}

// "index" is required and runs from 1 to 255; every other key left out keeps the FmpImageSpec
// default.
sim::FmpImageSpec ReadDescriptor(const Json& E, const std::string& Path) {
  CheckKeys(E, Path,
            {"type", "index", "image_id", "id_name", "version", "version_name", "size",
             "attributes_supported", "attributes_setting", "lowest_supported_version",
             "hardware_instance", "flash_version", "flash_version_name", "null_version_name"});
  sim::FmpImageSpec S;
  const Json* Index = Find(E, "index");
  if (Index == nullptr) Fail(Path, "\"index\" is required");
  S.Index = UINT8(Number(*Index, Member(Path, "index"), 0xFF));
  if (S.Index == 0) Fail(Member(Path, "index"), "image indexes start at 1");
  if (const Json* X = Find(E, "type")) S.TypeId = TypeGuid(*X, Member(Path, "type"));
  if (const Json* X = Find(E, "image_id"))
    S.ImageId = Number(*X, Member(Path, "image_id"), UINT64(-1));
  if (const Json* X = Find(E, "id_name")) S.IdName = Text(*X, Member(Path, "id_name"));
  if (const Json* X = Find(E, "version"))
    S.Version = UINT32(Number(*X, Member(Path, "version"), 0xFFFFFFFF));
  if (const Json* X = Find(E, "version_name"))
    S.VersionName = Text(*X, Member(Path, "version_name"));
  if (const Json* X = Find(E, "size")) S.Size = Number(*X, Member(Path, "size"), UINT64(-1));
  if (const Json* X = Find(E, "attributes_supported"))
    S.AttributesSupported = Number(*X, Member(Path, "attributes_supported"), UINT64(-1));
  if (const Json* X = Find(E, "attributes_setting"))
    S.AttributesSetting = Number(*X, Member(Path, "attributes_setting"), UINT64(-1));
  if (const Json* X = Find(E, "lowest_supported_version"))
    S.LowestSupportedVersion =
        UINT32(Number(*X, Member(Path, "lowest_supported_version"), 0xFFFFFFFF));
  if (const Json* X = Find(E, "hardware_instance"))
    S.HardwareInstance = Number(*X, Member(Path, "hardware_instance"), UINT64(-1));
  if (const Json* X = Find(E, "flash_version"))
    S.FlashVersion = UINT32(Number(*X, Member(Path, "flash_version"), 0xFFFFFFFF));
  if (const Json* X = Find(E, "flash_version_name"))
    S.FlashVersionName = Text(*X, Member(Path, "flash_version_name"));
  if (const Json* X = Find(E, "null_version_name"))
    S.NullVersionName = Bool(*X, Member(Path, "null_version_name"));
  return S;
}

// Place is the entry's position in "instances"; it sets the default PCI device and the Instance of
// every fault read here.
void ReadInstance(const Json& E, const std::string& Path, size_t Place, FmpScenarioConfig* Out) {
  CheckKeys(E, Path,
            {"install", "pci_device", "pci_function", "descriptors", "descriptor_size",
             "descriptor_version", "descriptor_count", "package_version", "package_version_name",
             "flash_package_version_name", "check_image", "check_image_default", "set_image",
             "set_image_default", "abort_reason", "faults"});
  sim::FmpInstanceSpec S;
  // The default device is 0x10 + Place, so the third entry (Place 2) gets 0x12.
  S.PciDevice = UINT8(0x10 + Place);
  if (const Json* X = Find(E, "install")) S.Install = Bool(*X, Member(Path, "install"));
  if (const Json* X = Find(E, "pci_device"))
    S.PciDevice = UINT8(Number(*X, Member(Path, "pci_device"), 31));
  if (const Json* X = Find(E, "pci_function"))
    S.PciFunction = UINT8(Number(*X, Member(Path, "pci_function"), 7));
  // An explicit "pci_device" is already capped at 31, so this only fires on the default: from the
  // seventeenth entry on (0x10 + 16 = 0x20), "pci_device" must be given.
  if (S.PciDevice > 31)
    Fail(Member(Path, "pci_device"), "by default 0x10 + the place; give one from 0 to 31");
  if (const Json* X = Find(E, "descriptors")) {
    std::string P = Member(Path, "descriptors");
    if (!X->is_array()) Expected(P, "a list", *X);
    // Indexes are distinct values from 1 to 255, so no more than 255 descriptors can be valid.
    if (X->size() > 255) Fail(P, "at most 255 descriptors");
    // A given list replaces the default images; an empty list leaves the instance with none.
    S.Images.clear();
    std::set<UINT8> Seen;
    for (size_t I = 0; I < X->size(); ++I) {
      std::string DPath = Item(P, I);
      sim::FmpImageSpec D = ReadDescriptor((*X)[I], DPath);
      // The set rejects a second descriptor with the same index, naming the later one.
      if (!Seen.insert(D.Index).second) Fail(DPath, "another descriptor has that index");
      S.Images.push_back(std::move(D));
    }
  }
  if (const Json* X = Find(E, "descriptor_size"))
    S.DescriptorSize = Number(*X, Member(Path, "descriptor_size"), 4096);
  if (const Json* X = Find(E, "descriptor_version"))
    S.DescriptorVersion = UINT32(Number(*X, Member(Path, "descriptor_version"), 0xFFFFFFFF));
  // The reported count is stored apart from the descriptor list and need not match its length.
  if (const Json* X = Find(E, "descriptor_count"))
    S.ReportedCount = UINT8(Number(*X, Member(Path, "descriptor_count"), 0xFF));
  if (const Json* X = Find(E, "package_version"))
    S.PackageVersion = UINT32(Number(*X, Member(Path, "package_version"), 0xFFFFFFFF));
  if (const Json* X = Find(E, "package_version_name"))
    S.PackageVersionName = Text(*X, Member(Path, "package_version_name"));
  if (const Json* X = Find(E, "flash_package_version_name"))
    S.FlashPackageVersionName = Text(*X, Member(Path, "flash_package_version_name"));
  // The scripted answers are appended in list order; "check_image_default" is kept in a separate
  // field.
  if (const Json* X = Find(E, "check_image")) {
    std::string P = Member(Path, "check_image");
    if (!X->is_array()) Expected(P, "a list of answers", *X);
    for (size_t I = 0; I < X->size(); ++I) {
      S.CheckScript.push_back(Check((*X)[I], Item(P, I)));
    }
  }
  if (const Json* X = Find(E, "check_image_default"))
    S.CheckDefault = Check(*X, Member(Path, "check_image_default"));
  if (const Json* X = Find(E, "set_image")) {
    std::string P = Member(Path, "set_image");
    if (!X->is_array()) Expected(P, "a list of statuses", *X);
    for (size_t I = 0; I < X->size(); ++I) {
      S.SetScript.push_back(Status((*X)[I], Item(P, I)));
    }
  }
  if (const Json* X = Find(E, "set_image_default"))
    S.SetDefault = Status(*X, Member(Path, "set_image_default"));
  if (const Json* X = Find(E, "abort_reason"))
    S.AbortReason = Text(*X, Member(Path, "abort_reason"));
  // Faults go straight into Out->Faults, tagged with Place, not into the instance spec S.
  if (const Json* X = Find(E, "faults")) {
    std::string P = Member(Path, "faults");
    if (!X->is_array()) Expected(P, "a list", *X);
    std::set<Op> Members;
    for (size_t I = 0; I < X->size(); ++I) {
      std::string FPath = Item(P, I);
      const Json& F = (*X)[I];
      CheckKeys(F, FPath, {"member", "status", "at", "from"});
      FmpFaultSpec Fault;
      Fault.Instance = Place;
      const Json* M = Find(F, "member");
      if (M == nullptr) Fail(FPath, "\"member\" is required");
      Fault.Member = MemberName(*M, Member(FPath, "member"));
      // The set is local to this instance, so two instances may each switch the same member.
      if (!Members.insert(Fault.Member).second) Fail(FPath, "one fault switch per member");
      if (const Json* Y = Find(F, "status")) Fault.Status = Status(*Y, Member(FPath, "status"));
      const Json* At = Find(F, "at");
      const Json* From = Find(F, "from");
      if ((At == nullptr) == (From == nullptr)) Fail(FPath, "expected \"at\": N or \"from\": N");
      Fault.Once = At != nullptr;
      // "at" makes a one-call switch (Once) and "from" a lasting one; both take a call number up
      // to 2^32.
      Fault.Call = Number(At != nullptr ? *At : *From, Member(FPath, At != nullptr ? "at" : "from"),
                          UINT64(1) << 32);
      if (Fault.Call == 0) Fail(FPath, "calls are counted from 1");
      Out->Faults.push_back(Fault);
    }
  }
  // Compared only with entries already appended, so of two clashing entries the later one is named
  // in the error.
  for (const sim::FmpInstanceSpec& Other : Out->Device.Instances) {
    if (Other.PciDevice == S.PciDevice && Other.PciFunction == S.PciFunction) {
      Fail(Path, "another instance has that PCI device and function");
    }
  }
  Out->Device.Instances.push_back(std::move(S));
}

// Without "instances" the default device configuration is kept; with a list it is cleared first,
// so an empty list means no instances.
void ReadFmp(const Json& V, FmpScenarioConfig* Out) {
  CheckKeys(V, "", {"instances"});
  const Json* X = Find(V, "instances");
  if (X == nullptr) return;  // the default: one instance, one system-firmware image
  if (!X->is_array()) Expected("instances", "a list", *X);
  Out->Device.Instances.clear();
  for (size_t I = 0; I < X->size(); ++I) {
    ReadInstance((*X)[I], Item("instances", I), I, Out);
  }
}

// Uppercase registry form: 36 characters plus the terminator fit in 40, and the first two Data4
// bytes come before the fourth dash.
std::string GuidText(const EFI_GUID& G) {
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1,
                G.Data2, G.Data3, G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4],
                G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

}  // namespace

bool ReadFmpConfig(const Json& Value, FmpScenarioConfig* Out, std::string* Error) {
  return Reading("fmp", Error, [&] { ReadFmp(Value, Out); });
}

// Reports each instance's images with their current versions, then one entry per flash the devices
// hold, then the call lines, and findings only when there are any.
Json FmpState(const sim::FmpDevices& Devices) {
  Json State = Json::object();
  Json Instances = Json::array();
  for (size_t I = 0; I < Devices.Count(); ++I) {
    Json Images = Json::array();
    for (const sim::FmpDevices::ImageState& S : Devices.Images(I)) {
      Json E = Json::object();
      E["index"] = S.Index;
      E["type"] = GuidText(S.TypeId);
      E["version"] = Hex(S.Version);
      E["version_name"] = sim::Utf8Of(S.VersionName);
      // Pending fields appear only while a pending version exists; the pending name falls back to
      // the current one.
      if (S.PendingVersion) {
        E["pending_version"] = Hex(*S.PendingVersion);
        E["pending_version_name"] = sim::Utf8Of(S.PendingVersionName.value_or(S.VersionName));
      }
      Images.push_back(std::move(E));
    }
    Json E = Json::object();
    E["images"] = std::move(Images);
    Instances.push_back(std::move(E));
  }
  State["instances"] = std::move(Instances);
  Json Flashed = Json::array();
  for (const sim::FmpDevices::Flash& F : Devices.Flashes()) {
    Json E = Json::object();
    E["instance"] = F.Instance;
    E["index"] = F.ImageIndex;
    E["size"] = F.Bytes.size();
    // The flashed bytes are reported by size and CRC-32, not byte by byte.
    E["crc32"] = Hex(sim::Machine::Crc32(F.Bytes.data(), F.Bytes.size()));
    E["status"] = Hex(F.Status);
    // An absent vendor code is written as JSON null.
    E["vendor_code"] = F.VendorCode ? Json(FormatHex(F.VendorCodeBytes)) : Json();
    Flashed.push_back(std::move(E));
  }
  State["flashed"] = std::move(Flashed);
  State["calls"] = Devices.CallLines();
  if (!Devices.Findings().empty()) State["findings"] = Devices.Findings();
  return State;
}

// Once selects FailAt, which switches that call only; otherwise FailFrom switches that call and
// every later one.
void ApplyFmpFaults(sim::FmpDevices& Devices, const std::vector<FmpFaultSpec>& Faults) {
  for (const FmpFaultSpec& F : Faults) {
    if (F.Once) {
      Devices.FailAt(F.Instance, F.Member, F.Call, F.Status);
    } else {
      Devices.FailFrom(F.Instance, F.Member, F.Call, F.Status);
    }
  }
}

bool SetupFmp(DeviceSetup& Setup, const Json& Config, std::string* Error) {
  FmpScenarioConfig C;
  if (!ReadFmpConfig(Config, &C, Error)) return false;
  auto Devices = std::make_shared<sim::FmpDevices>(Setup.Machine, std::move(C.Device));
  // Findings present right after construction make the setup fail with the first one; the devices
  // are then neither kept nor reported.
  if (!Devices->Findings().empty()) {
    *Error = Devices->Findings().front();
    return false;
  }
  ApplyFmpFaults(*Devices, C.Faults);
  Setup.AddStateReporter("fmp", [Devices] { return FmpState(*Devices); });
  Setup.Keep(Devices);
  return true;
}

}  // namespace tesselsim
