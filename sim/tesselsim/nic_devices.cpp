/*
 * Reads the "adapters", "converter" and "calling_interface" device kinds and builds each one on
 * the machine, registering a state reporter for it. The adapters reader walks the cards, their PCI
 * functions, and each function's HII settings and forms, and throws on the first unknown key or
 * out-of-range value with its full key path. NicAdapters is built only after a clean read, and its
 * first finding, if any, becomes the error. AdaptersState turns the built ports back into JSON:
 * device path text, which handle carries the component interface, which images open HII Config
 * Access by driver, setting values, and variable store bytes in hex.
 */
#include "sim/tesselsim/nic_devices.h"

#include <memory>

#include "sim/handles.h"
#include "sim/images.h"
#include "sim/machine.h"
#include "sim/shell_impl.h"
#include "sim/tesselsim/json_read.h"
#include "sim/utf8.h"
#include "zyn_component.h"

namespace tesselsim {

using namespace json;

namespace {

// A setting needs a non-empty name, and "type" keeps the spec's default when absent. After all
// keys are read, a one_of setting needs values, and every setting other than a subtitle must have
// a value that passes Refusal on an HiiSettings built with empty arguments.
sim::HiiSettingSpec ReadSetting(const Json& E, const std::string& Path) {
  CheckKeys(E, Path,
            {"name", "type", "value", "values", "suppressed_values", "min", "max", "read_only",
             "suppressed", "mapping_source", "suppress_if"});
  sim::HiiSettingSpec S;
  const Json* Name = Find(E, "name");
  if (Name == nullptr) Fail(Path, "a setting needs \"name\"");
  S.Name = String(*Name, Member(Path, "name"));
  if (S.Name.empty()) Fail(Member(Path, "name"), "a setting needs a name");
  if (const Json* X = Find(E, "type")) {
    S.Type = Choice<sim::HiiSettingType>(*X, Member(Path, "type"),
                                         {{"one_of", sim::HiiSettingType::OneOf},
                                          {"numeric", sim::HiiSettingType::Numeric},
                                          {"string", sim::HiiSettingType::String},
                                          {"password", sim::HiiSettingType::Password},
                                          {"subtitle", sim::HiiSettingType::Subtitle}});
  }
  if (const Json* X = Find(E, "value")) S.Value = String(*X, Member(Path, "value"));
  // Reads an optional list of strings into Out and names each bad item by its index, such as
  // "values[1]" under the setting's path.
  auto Words = [&](const char* Key, std::vector<std::string>* Out) {
    const Json* List = Find(E, Key);
    if (List == nullptr) return;
    if (!List->is_array()) Expected(Member(Path, Key), "a list of texts", *List);
    for (size_t I = 0; I < List->size(); ++I) {
      Out->push_back(String((*List)[I], Item(Member(Path, Key), I)));
    }
  };
  Words("values", &S.Values);
  Words("suppressed_values", &S.SuppressedValues);
  // "min" and "max" are each held to 32 bits.
  if (const Json* X = Find(E, "min")) S.Minimum = Number(*X, Member(Path, "min"), 0xFFFFFFFF);
  if (const Json* X = Find(E, "max")) S.Maximum = Number(*X, Member(Path, "max"), 0xFFFFFFFF);
  if (const Json* X = Find(E, "read_only")) S.ReadOnly = Bool(*X, Member(Path, "read_only"));
  if (const Json* X = Find(E, "suppressed")) S.Suppressed = Bool(*X, Member(Path, "suppressed"));
  if (const Json* X = Find(E, "mapping_source")) {
    S.MappingSource = String(*X, Member(Path, "mapping_source"));
  }
  if (const Json* X = Find(E, "suppress_if")) {
    S.SuppressIf = String(*X, Member(Path, "suppress_if"));
  }
  // Checked after every key is read, so the type's default also needs a list of values when it is
  // one_of.
  if (S.Type == sim::HiiSettingType::OneOf && S.Values.empty()) {
    Fail(Member(Path, "values"), "a one_of setting needs its list of values");
  }
  if (S.Type != sim::HiiSettingType::Subtitle) {
    sim::HiiSettings Check("", "", false, {});
    if (std::optional<std::string> Why = Check.Refusal(S, S.Value)) {
      Fail(Member(Path, "value"), "\"" + S.Value + "\" cannot be its value: " + *Why);
    }
  }
  return S;
}

// Every key is optional, and absent ones keep the NicStoreSpec defaults. The name is held to 100
// bytes, the id and size to 16 bits, and "kind" picks the IFR varstore opcode.
sim::NicStoreSpec ReadStore(const Json& E, const std::string& Path) {
  CheckKeys(E, Path, {"guid", "name", "id", "size", "kind"});
  sim::NicStoreSpec S;
  if (const Json* X = Find(E, "guid")) S.Guid = Guid(*X, Member(Path, "guid"));
  if (const Json* X = Find(E, "name")) {
    S.Name = String(*X, Member(Path, "name"));
    if (S.Name.size() > 100) Fail(Member(Path, "name"), "at most 100 characters");
  }
  if (const Json* X = Find(E, "id")) S.Id = UINT16(Number(*X, Member(Path, "id"), 0xFFFF));
  if (const Json* X = Find(E, "size")) S.Size = UINT16(Number(*X, Member(Path, "size"), 0xFFFF));
  if (const Json* X = Find(E, "kind")) {
    S.OpCode = Choice<UINT8>(*X, Member(Path, "kind"),
                             {{"buffer", EFI_IFR_VARSTORE_OP},
                              {"efi", EFI_IFR_VARSTORE_EFI_OP},
                              {"name_value", EFI_IFR_VARSTORE_NAME_VALUE_OP}});
  }
  return S;
}

sim::HiiSettingsSpec ReadSettings(const Json& E, const std::string& Path) {
  CheckKeys(E, Path, {"display_title", "forms"});
  sim::HiiSettingsSpec Out;
  if (const Json* X = Find(E, "display_title")) {
    Out.DisplayTitle = String(*X, Member(Path, "display_title"));
  }
  const Json* Forms = Find(E, "forms");
  if (Forms == nullptr) return Out;
  if (!Forms->is_array()) Expected(Member(Path, "forms"), "a list", *Forms);
  for (size_t I = 0; I < Forms->size(); ++I) {
    const Json& F = (*Forms)[I];
    const std::string At = Item(Member(Path, "forms"), I);
    CheckKeys(F, At, {"title", "settings"});
    sim::HiiFormSpec Form;
    const Json* Title = Find(F, "title");
    if (Title == nullptr) Fail(At, "a form needs \"title\"");
    Form.Title = String(*Title, Member(At, "title"));
    if (const Json* List = Find(F, "settings")) {
      if (!List->is_array()) Expected(Member(At, "settings"), "a list", *List);
      for (size_t J = 0; J < List->size(); ++J) {
        Form.Settings.push_back(ReadSetting((*List)[J], Item(Member(At, "settings"), J)));
      }
    }
    Out.Forms.push_back(std::move(Form));
  }
  return Out;
}

sim::NicWakeOnLanSpec ReadWakeOnLan(const Json& E, const std::string& Path) {
  CheckKeys(E, Path, {"stores", "question", "question_store", "offset", "width", "value"});
  sim::NicWakeOnLanSpec W;
  if (const Json* List = Find(E, "stores")) {
    if (!List->is_array()) Expected(Member(Path, "stores"), "a list", *List);
    // A given "stores" list replaces the default stores rather than adding to them, so an empty
    // list leaves no stores.
    W.Stores.clear();
    for (size_t I = 0; I < List->size(); ++I) {
      W.Stores.push_back(ReadStore((*List)[I], Item(Member(Path, "stores"), I)));
    }
  }
  if (const Json* X = Find(E, "question")) W.Question = Bool(*X, Member(Path, "question"));
  if (const Json* X = Find(E, "question_store")) {
    W.QuestionStore = UINT16(Number(*X, Member(Path, "question_store"), 0xFFFF));
  }
  if (const Json* X = Find(E, "offset")) {
    W.Offset = UINT16(Number(*X, Member(Path, "offset"), 0xFFFF));
  }
  if (const Json* X = Find(E, "width")) {
    W.Width = UINT8(Number(*X, Member(Path, "width"), 8));
    // Number allows 0 to 8, and this keeps only 1, 2, 4 and 8. For example, 3 passes Number but
    // fails here.
    if (W.Width != 1 && W.Width != 2 && W.Width != 4 && W.Width != 8) {
      Fail(Member(Path, "width"), "1, 2, 4 or 8");
    }
  }
  // "value" may use the whole 64-bit range.
  if (const Json* X = Find(E, "value")) W.Value = Number(*X, Member(Path, "value"), ~UINT64(0));
  return W;
}

sim::NicFormsSpec ReadForms(const Json& E, const std::string& Path) {
  CheckKeys(E, Path,
            {"style", "title", "mac", "language", "strings", "wake_on_lan", "extract_config",
             "route_config"});
  sim::NicFormsSpec F;
  if (const Json* X = Find(E, "style")) {
    F.Style = Choice<sim::NicFormStyle>(
        *X, Member(Path, "style"),
        {{"8086", sim::NicFormStyle::Vendor8086}, {"14E4", sim::NicFormStyle::Vendor14E4}});
  }
  if (const Json* X = Find(E, "title")) F.Title = Printable16(*X, Member(Path, "title"));
  if (const Json* X = Find(E, "mac")) F.Mac = Printable16(*X, Member(Path, "mac"));
  if (const Json* X = Find(E, "language")) F.Language = String(*X, Member(Path, "language"));
  // Each string in the list must be printable ASCII and is widened to UTF-16 like the title and
  // mac.
  if (const Json* List = Find(E, "strings")) {
    if (!List->is_array()) Expected(Member(Path, "strings"), "a list", *List);
    for (size_t I = 0; I < List->size(); ++I) {
      F.Strings.push_back(Printable16((*List)[I], Item(Member(Path, "strings"), I)));
    }
  }
  if (const Json* X = Find(E, "wake_on_lan")) {
    // null removes wake-on-LAN from the forms. An object is read onto a fresh NicWakeOnLanSpec, so
    // any key it leaves out takes that spec's default.
    if (X->is_null()) {
      F.WakeOnLan.reset();
    } else {
      F.WakeOnLan = ReadWakeOnLan(*X, Member(Path, "wake_on_lan"));
    }
  }
  if (const Json* X = Find(E, "extract_config")) {
    // Both config statuses accept any status name or number through EfiStatus.
    F.ExtractStatus = EfiStatus(*X, Member(Path, "extract_config"));
  }
  if (const Json* X = Find(E, "route_config")) {
    F.RouteStatus = EfiStatus(*X, Member(Path, "route_config"));
  }
  return F;
}

// Place, the function's index in the card's list, becomes its PCI function number unless
// "function" gives one from 0 to 7. "fqdd" is required, and the texts stored as UTF-16 are held to
// printable ASCII.
sim::NicFunctionSpec ReadFunction(const Json& E, const std::string& Path, size_t Place) {
  CheckKeys(E, Path,
            {"function", "fqdd", "name", "hii", "package_list", "package_version", "package_on",
             "settings", "forms"});
  sim::NicFunctionSpec F;
  F.Function = UINT8(Place);
  if (const Json* X = Find(E, "function"))
    F.Function = UINT8(Number(*X, Member(Path, "function"), 7));
  const Json* Fqdd = Find(E, "fqdd");
  if (Fqdd == nullptr) Fail(Path, "a function needs \"fqdd\"");
  F.Fqdd = Printable16(*Fqdd, Member(Path, "fqdd"));
  if (const Json* X = Find(E, "name")) F.Name = Printable16(*X, Member(Path, "name"));
  if (const Json* X = Find(E, "hii")) {
    F.Hii = Choice<sim::NicHiiPlace>(*X, Member(Path, "hii"),
                                     {{"controller", sim::NicHiiPlace::Controller},
                                      {"parent", sim::NicHiiPlace::Parent},
                                      {"none", sim::NicHiiPlace::None}});
  }
  if (const Json* X = Find(E, "package_list"))
    F.PackageList = Bool(*X, Member(Path, "package_list"));
  if (const Json* X = Find(E, "package_version")) {
    F.PackageVersionName = Printable16(*X, Member(Path, "package_version"));
  }
  if (const Json* X = Find(E, "package_on")) {
    // "package_on" maps "child" to false and "function" to true for PackageOnFunction.
    F.PackageOnFunction =
        Choice<bool>(*X, Member(Path, "package_on"), {{"child", false}, {"function", true}});
  }
  if (const Json* X = Find(E, "settings")) F.Settings = ReadSettings(*X, Member(Path, "settings"));
  if (const Json* X = Find(E, "forms")) F.Forms = ReadForms(*X, Member(Path, "forms"));
  return F;
}

// The PCI device defaults to 0x03 plus the card's place in the list, and the four ids are each
// held to 16 bits.
sim::NicCardSpec ReadCard(const Json& E, const std::string& Path, size_t Place) {
  CheckKeys(E, Path,
            {"model", "vendor_id", "device_id", "sub_vendor_id", "sub_device_id", "bus",
             "pci_device", "functions"});
  sim::NicCardSpec C;
  if (const Json* X = Find(E, "model")) C.Model = String(*X, Member(Path, "model"));
  auto Id = [&](const char* Key, UINT16* Field) {
    if (const Json* X = Find(E, Key)) *Field = UINT16(Number(*X, Member(Path, Key), 0xFFFF));
  };
  Id("vendor_id", &C.VendorId);
  Id("device_id", &C.DeviceId);
  Id("sub_vendor_id", &C.SubVendorId);
  Id("sub_device_id", &C.SubDeviceId);
  if (const Json* X = Find(E, "bus")) C.Bus = UINT8(Number(*X, Member(Path, "bus"), 0xFF));
  C.PciDevice = UINT8(0x03 + Place);
  if (const Json* X = Find(E, "pci_device")) {
    C.PciDevice = UINT8(Number(*X, Member(Path, "pci_device"), 31));
  }
  // Also checked for the default: the card at place 29 gets 0x03 + 29 = 32, so it needs an
  // explicit "pci_device".
  if (*C.PciDevice > 31)
    Fail(Member(Path, "pci_device"), "by default 0x03 + the place; give one from 0 to 31");
  const Json* List = Find(E, "functions");
  // "functions" is required and must be a non-empty list. A wrong kind gets this message rather
  // than the one from Expected.
  if (List == nullptr || !List->is_array() || List->empty()) {
    Fail(Member(Path, "functions"), "a card needs a list of one or more functions");
  }
  for (size_t I = 0; I < List->size(); ++I) {
    C.Functions.push_back(ReadFunction((*List)[I], Item(Member(Path, "functions"), I), I));
  }
  return C;
}

void ReadAdapters(const Json& V, sim::NicConfig* Out) {
  // Top-level paths have no prefix, and Reading names the whole value "adapters".
  CheckKeys(V, "", {"cards", "system_setup", "languages", "hii_strings", "hii_routing"});
  if (const Json* X = Find(V, "hii_strings")) Out->HiiStrings = Bool(*X, "hii_strings");
  if (const Json* X = Find(V, "hii_routing")) Out->HiiRouting = Bool(*X, "hii_routing");
  if (const Json* List = Find(V, "cards")) {
    if (!List->is_array()) Expected("cards", "a list", *List);
    for (size_t I = 0; I < List->size(); ++I) {
      Out->Cards.push_back(ReadCard((*List)[I], Item("cards", I), I));
    }
  }
  if (const Json* S = Find(V, "system_setup")) {
    CheckKeys(*S, "system_setup", {"fqdd", "name", "config_access", "package_list", "settings"});
    sim::SystemSetupSpec Setup;
    if (const Json* X = Find(*S, "fqdd")) Setup.Fqdd = Printable16(*X, "system_setup.fqdd");
    if (const Json* X = Find(*S, "name")) Setup.Name = Printable16(*X, "system_setup.name");
    if (const Json* X = Find(*S, "config_access")) {
      Setup.ConfigAccess = Bool(*X, "system_setup.config_access");
    }
    if (const Json* X = Find(*S, "package_list")) {
      Setup.PackageList = Bool(*X, "system_setup.package_list");
    }
    if (const Json* X = Find(*S, "settings")) {
      Setup.Settings = ReadSettings(*X, "system_setup.settings");
    }
    // Assigned only when "system_setup" is present, so its absence leaves SystemSetup as the
    // config already had it.
    Out->SystemSetup = Setup;
  }
  if (const Json* X = Find(V, "languages")) {
    // null clears the optional languages, and a string sets them.
    if (X->is_null()) {
      Out->Languages.reset();
    } else {
      Out->Languages = String(*X, "languages");
    }
  }
}

std::string PathText(const sim::dp::Bytes& Path) {
  // An empty path prints as empty text. Otherwise a copy is converted, so Path itself is left as
  // it is.
  if (Path.empty()) return "";
  sim::dp::Bytes Copy = Path;
  return sim::Utf8Of(sim::DevicePathText(sim::dp::AsPath(Copy)));
}

// Where the component interface for a controller sits, and which image
// holds HII Config Access open there, added to B.
void Binding(sim::Machine& M, EFI_HANDLE Controller, EFI_HANDLE HiiHandle, Json& B) {
  std::string Where = "none";
  // The controller is checked first. The HII handle counts only when it is a different handle from
  // the controller.
  if (Controller != nullptr && M.Handles().Find<ZYN_COMPONENT_PROTOCOL>(Controller) != nullptr) {
    Where = "controller";
  } else if (HiiHandle != nullptr && HiiHandle != Controller &&
             M.Handles().Find<ZYN_COMPONENT_PROTOCOL>(HiiHandle) != nullptr) {
    Where = "hii_handle";
  }
  B["interface"] = Where;
  Json Opened = Json::array();
  if (HiiHandle != nullptr) {
    for (const auto& E : M.Handles().Opens(HiiHandle, gEfiHiiConfigAccessProtocolGuid)) {
      // Only opens with BY_DRIVER among their attributes are listed, each named by the image of
      // its agent.
      if (E.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) {
        Opened.push_back(M.Images().NameOf(E.AgentHandle));
      }
    }
  }
  B["config_access_by_driver"] = std::move(Opened);
}

// The settings behind a device's forms, secrets masked; nothing without any.
void Settings(const sim::HiiSettings* Device, Json& B) {
  // A device with no forms gets no "settings" key at all, rather than an empty object.
  if (Device == nullptr || Device->Forms().empty()) return;
  Json Values = Json::object();
  for (const auto& [Name, Value] : Device->Report()) Values[Name] = Value;
  B["settings"] = std::move(Values);
}

}  // namespace

bool ReadAdaptersConfig(const Json& Value, sim::NicConfig* Out, std::string* Error) {
  return Reading("adapters", Error, [&] { ReadAdapters(Value, Out); });
}

Json AdaptersState(sim::Machine& M, const sim::NicAdapters& Adapters) {
  Json Functions = Json::array();
  for (const auto& P : Adapters.Ports()) {
    const sim::NicCardSpec& Card = Adapters.Card(P->Card);
    Json F = Json::object();
    F["card"] = Card.Model;
    F["fqdd"] = sim::Utf8Of(P->Spec.Fqdd);
    // Uses the child's path when the port has a child handle, and otherwise the PCI function's
    // path.
    F["path"] = PathText(P->ChildHandle != nullptr ? P->ChildPath : P->PciPath);
    Binding(M, P->Controller(), P->HiiHandle(), F);
    Settings(P->Settings.get(), F);
    if (P->Stores != nullptr) {
      Json Stores = Json::array();
      for (const sim::HiiVarStore& S : P->Stores->Stores()) {
        std::string Bytes;
        for (UINT8 B : S.Bytes) {
          // Each byte becomes two lower-case hex digits, high nibble first: 0xA5 gives "a5".
          static const char kDigits[] = "0123456789abcdef";
          Bytes += kDigits[B >> 4];
          Bytes += kDigits[B & 15];
        }
        Json Store = Json::object();
        Store["name"] = sim::Utf8Of(S.Name);
        Store["bytes"] = Bytes;
        Stores.push_back(std::move(Store));
      }
      F["stores"] = std::move(Stores);
    }
    Functions.push_back(std::move(F));
  }
  Json State = Json::object();
  State["functions"] = std::move(Functions);
  if (Adapters.SystemSetupHandle() != nullptr) {
    Json Setup = Json::object();
    Binding(M, Adapters.SystemSetupHandle(), Adapters.SystemSetupHandle(), Setup);
    Settings(Adapters.SystemSetupSettings(), Setup);
    State["system_setup"] = std::move(Setup);
  }
  const auto& Lists = const_cast<sim::NicAdapters&>(Adapters).Database().Lists();
  // Only the number of package lists in the database is reported.
  State["package_lists"] = Lists.size();
  return State;
}

bool SetupAdapters(DeviceSetup& Setup, const Json& Config, std::string* Error) {
  sim::NicConfig C;
  if (!ReadAdaptersConfig(Config, &C, Error)) return false;
  auto Adapters = std::make_shared<sim::NicAdapters>(Setup.Machine, std::move(C));
  // The adapters' own findings also fail setup, and only the first of them is returned as the
  // error.
  if (!Adapters->Findings().empty()) {
    *Error = Adapters->Findings().front();
    return false;
  }
  sim::Machine* M = &Setup.Machine;
  // The reporter shares ownership of the adapters with Keep.
  Setup.AddStateReporter("adapters", [Adapters, M] { return AdaptersState(*M, *Adapters); });
  Setup.Keep(Adapters);
  return true;
}

bool SetupConverter(DeviceSetup& Setup, const Json& Config, std::string* Error) {
  sim::FormConverterConfig C;
  // Reading's root is "converter", so top-level paths are plain key names.
  bool Ok = Reading("converter", Error, [&] {
    CheckKeys(Config, "", {"full_mode", "converter", "quiet_save", "missing", "fail"});
    if (const Json* X = Find(Config, "full_mode")) C.FullMode = Bool(*X, "full_mode");
    if (const Json* X = Find(Config, "converter")) C.Converter = Bool(*X, "converter");
    if (const Json* X = Find(Config, "quiet_save")) C.QuietSave = Bool(*X, "quiet_save");
    if (const Json* X = Find(Config, "missing")) {
      // "missing" is a list of member names, each checked against the same four names as a
      // failure's "member".
      C.Missing = ChoiceList<sim::ConverterMember>(
          *X, "missing",
          {{"HiiToNode", sim::ConverterMember::HiiToNode},
           {"NodeToHii", sim::ConverterMember::NodeToHii},
           {"NodeSaveToHii", sim::ConverterMember::NodeSaveToHii},
           {"SetBIOSPassword", sim::ConverterMember::SetBIOSPassword}});
    }
    if (const Json* List = Find(Config, "fail")) {
      if (!List->is_array()) Expected("fail", "a list", *List);
      for (size_t I = 0; I < List->size(); ++I) {
        const Json& E = (*List)[I];
        const std::string At = Item("fail", I);
        CheckKeys(E, At, {"member", "status", "fqdd", "count"});
        sim::ConverterFailure F;
        const Json* Which = Find(E, "member");
        if (Which == nullptr) Fail(At, "a failure needs \"member\"");
        F.Member = Choice<sim::ConverterMember>(
            *Which, Member(At, "member"),
            {{"HiiToNode", sim::ConverterMember::HiiToNode},
             {"NodeToHii", sim::ConverterMember::NodeToHii},
             {"NodeSaveToHii", sim::ConverterMember::NodeSaveToHii},
             {"SetBIOSPassword", sim::ConverterMember::SetBIOSPassword}});
        // "status" uses the full table of status names. "fqdd" and "count" are optional.
        if (const Json* X = Find(E, "status")) F.Status = EfiStatus(*X, Member(At, "status"));
        if (const Json* X = Find(E, "fqdd")) F.Fqdd = String(*X, Member(At, "fqdd"));
        if (const Json* X = Find(E, "count")) {
          F.Count = UINT32(Number(*X, Member(At, "count"), 0xFFFFFFFF));
          // 0 is refused because leaving "count" out already means every call.
          if (*F.Count == 0) Fail(Member(At, "count"), "give 1 or more (leave it out: every call)");
        }
        C.Failures.push_back(std::move(F));
      }
    }
  });
  if (!Ok) return false;
  auto Converter = std::make_shared<sim::FormConverter>(Setup.Machine, C);
  Setup.AddStateReporter("converter", [Converter] {
    Json State = Json::object();
    State["full_mode"] = Converter->FullMode();
    State["converter"] = Converter->Converter();
    // Shown once the converter was called.
    if (!Converter->Log().empty()) State["log"] = Converter->Log();
    // "pending_data" is shown only when it is non-zero.
    if (Converter->PendingData() != 0) State["pending_data"] = Converter->PendingData();
    return State;
  });
  Setup.Keep(Converter);
  return true;
}

bool SetupCallingInterface(DeviceSetup& Setup, const Json& Config, std::string* Error) {
  sim::CallingInterfaceConfig C;
  // Reads and builds the calling interface. Its "result" must be a JSON integer within INT32's
  // range.
  bool Ok = Reading("calling_interface", Error, [&] {
    CheckKeys(Config, "", {"install", "service_tag", "status", "result"});
    if (const Json* X = Find(Config, "install")) C.Install = Bool(*X, "install");
    if (const Json* X = Find(Config, "service_tag")) C.ServiceTag = String(*X, "service_tag");
    if (const Json* X = Find(Config, "status")) C.Status = EfiStatus(*X, "status");
    if (const Json* X = Find(Config, "result")) {
      // INT32(0x80000000) is the lowest INT32, -2147483648. Both bounds are compared as INT64 and
      // are inclusive.
      if (!X->is_number_integer() || X->get<INT64>() < INT32(0x80000000) ||
          X->get<INT64>() > 0x7FFFFFFF) {
        Expected("result", "a 32-bit signed whole number", *X);
      }
      C.Result = INT32(X->get<INT64>());
    }
  });
  if (!Ok) return false;
  auto Service = std::make_shared<sim::CallingInterface>(Setup.Machine, C);
  // Reports whether the interface is installed, its service tag, and each command it received, as
  // described by CallingInterface::Describe.
  Setup.AddStateReporter("calling_interface", [Service] {
    Json State = Json::object();
    State["installed"] = Service->Installed();
    State["service_tag"] = Service->ServiceTag();
    Json Commands = Json::array();
    for (const sim::CallingInterfaceCommand& Command : Service->Commands()) {
      Commands.push_back(sim::CallingInterface::Describe(Command));
    }
    State["commands"] = std::move(Commands);
    return State;
  });
  Setup.Keep(Service);
  return true;
}

}  // namespace tesselsim
