// The full-mode switch and the simulated HII converter.
#include "sim/devices/form_converter.h"

#include <algorithm>

#include "norv_xml.h"
#include "sim/devices/config_engine.h"
#include "sim/handles.h"
#include "sim/machine.h"

namespace sim {

namespace {

// Keeps *Handle as the record of whether Guid is installed: it returns at once when the protocol
// is already in the asked state, and it updates *Handle only after the install or uninstall
// succeeds. A failed uninstall therefore leaves the handle recorded, and a later call can try
// again.
EFI_STATUS Switch(Machine& Owner, EFI_HANDLE* Handle, const EFI_GUID& Guid, void* Table, bool On) {
  HandleDatabase& Db = Owner.Handles();
  if (On == (*Handle != nullptr)) return EFI_SUCCESS;
  if (On) {
    EFI_HANDLE New = nullptr;
    EFI_STATUS Status = Db.InstallProtocol(&New, Guid, Table);
    if (!EFI_ERROR(Status)) *Handle = New;
    return Status;
  }
  EFI_STATUS Status = Db.UninstallProtocol(*Handle, Guid, Table);
  if (!EFI_ERROR(Status)) *Handle = nullptr;
  return Status;
}

std::string Status(EFI_STATUS S) {
  return ConfigEngine::StatusName(S);
}

// Text and attribute values as the XML service reads them back.
std::string Escaped(const std::string& Text) {
  // Escapes the four characters that would break element text or a double-quoted attribute, so
  // "a<b" becomes "a&lt;b". Apostrophes pass through unchanged, since every attribute written here
  // is double-quoted.
  std::string Out;
  for (char C : Text) {
    switch (C) {
      case '&':
        Out += "&amp;";
        break;
      case '<':
        Out += "&lt;";
        break;
      case '>':
        Out += "&gt;";
        break;
      case '"':
        Out += "&quot;";
        break;
      default:
        Out += C;
    }
  }
  return Out;
}

// Empty text gives a self-closing element, so Element("Value", "") is "<Value/>". Readers here
// treat a ValueStruct child without contents as the empty value, not as a missing one.
std::string Element(const std::string& Name, const std::string& Text) {
  if (Text.empty()) return "<" + Name + "/>";
  return "<" + Name + ">" + Escaped(Text) + "</" + Name + ">";
}

// Returns "OneOf" for any value outside the five listed types.
const char* TypeName(HiiSettingType Type) {
  switch (Type) {
    case HiiSettingType::OneOf:
      return "OneOf";
    case HiiSettingType::Numeric:
      return "Numeric";
    case HiiSettingType::String:
      return "String";
    case HiiSettingType::Password:
      return "Password";
    case HiiSettingType::Subtitle:
      return "Subtitle";
  }
  return "OneOf";
}

const char* Flag(bool On) {
  return On ? "true" : "false";
}

// One of the two trees of a device, as a text.
std::string TreeText(const HiiSettings& Device, bool Possible) {
  std::string T = "<?xml version=\"1.0\"?><ConfigData><ConfigDataEntry FQDD=\"" +
                  Escaped(Device.Fqdd()) + "\">";
  bool First = true;
  for (const HiiFormSpec& F : Device.Forms()) {
    T += "<Form>" + Element("Title", F.Title);
    // The device's DisplayTitle goes only into the first form.
    if (First) T += Element("DisplayTitle", Device.DisplayTitle());
    First = false;
    for (const HiiSettingSpec& S : F.Settings) {
      // A Subtitle is always reported ReadOnly "true", whatever its ReadOnly flag.
      T += std::string("<ConfigItem Type=\"") + TypeName(S.Type) + "\" ReadOnly=\"" +
           Flag(S.ReadOnly || S.Type == HiiSettingType::Subtitle) + "\" Suppressed=\"" +
           Flag(Device.SuppressedNow(S)) + "\">" + Element("Name", S.Name);
      if (S.MappingSource) T += Element("MappingSource", *S.MappingSource);
      // Subtitle items end after Name and MappingSource, with no ValueStruct in either tree.
      if (S.Type == HiiSettingType::Subtitle) {
        T += "</ConfigItem>";
        continue;
      }
      if (!Possible) {
        // A Password's present value is emptied, so the current tree shows it as "<Value/>" and
        // never as text.
        const std::string Value = S.Type == HiiSettingType::Password ? "" : S.Value;
        T += "<CommitIndex>0</CommitIndex><ValueStruct Suppressed=\"false\">" +
             Element("Value", Value) + "</ValueStruct>";
      } else if (S.Type == HiiSettingType::OneOf) {
        // Each OneOf value gets its own ValueStruct, marked Suppressed when it appears in
        // SuppressedValues.
        for (const std::string& V : S.Values) {
          bool Hidden = std::find(S.SuppressedValues.begin(), S.SuppressedValues.end(), V) !=
                        S.SuppressedValues.end();
          T += std::string("<ValueStruct Suppressed=\"") + Flag(Hidden) + "\">" +
               Element("Value", V) + "</ValueStruct>";
        }
      } else {
        // Numeric and String/Password share Minimum and Maximum; only the element names differ.
        // For example, a String with Minimum 0 and Maximum 32 gives
        // "<MinLength>0</MinLength><MaxLength>32</MaxLength>".
        const bool Number = S.Type == HiiSettingType::Numeric;
        T += "<ValueStruct Suppressed=\"false\">" +
             Element(Number ? "Minimum" : "MinLength", std::to_string(S.Minimum)) +
             Element(Number ? "Maximum" : "MaxLength", std::to_string(S.Maximum)) +
             "</ValueStruct>";
      }
      // Dependencies appear only in the possible-values tree, always with the text "Disabled".
      if (Possible && S.SuppressIf) {
        T += "<Dependencies><SuppressIf Name=\"" + Escaped(*S.SuppressIf) +
             "\">Disabled</SuppressIf></Dependencies>";
      }
      T += "</ConfigItem>";
    }
    T += "</Form>";
  }
  return T + "</ConfigDataEntry></ConfigData>";
}

// Null-safe: a null node or a node without a name never matches.
bool Named(const XML_NODE* Node, const char* Name) {
  return Node != nullptr && Node->name != nullptr && std::string(Node->name) == Name;
}

// Returns the first direct child with that name. A null Node yields nullptr, so calls such as
// Text(Child(...)) can be chained without checks.
const XML_NODE* Child(const XML_NODE* Node, const char* Name) {
  for (const XML_NODE* C = Node != nullptr ? Node->child : nullptr; C != nullptr; C = C->next) {
    if (Named(C, Name)) return C;
  }
  return nullptr;
}

// Separates "absent" (nullopt) from text, so callers can tell a missing element from one with
// contents.
std::optional<std::string> Text(const XML_NODE* Node) {
  if (Node == nullptr || Node->contents == nullptr) return std::nullopt;
  return std::string(Node->contents);
}

// Node must be non-null, because it is dereferenced before the loop. Its only caller passes items
// collected by Items.
const char* Attribute(const XML_NODE* Node, const char* Name) {
  for (const XML_ATTRIBUTE* A = Node->attributes; A != nullptr; A = A->next) {
    if (A->name != nullptr && std::string(A->name) == Name) return A->value;
  }
  return nullptr;
}

// Every ConfigItem of Node's subtree (Node included), in document order.
void Items(const XML_NODE* Node, std::vector<const XML_NODE*>* Out, UINTN Depth = 0) {
  if (Node == nullptr || Depth > 512) return;
  if (Named(Node, "ConfigItem")) {
    Out->push_back(Node);
    return;
  }
  for (const XML_NODE* C = Node->child; C != nullptr; C = C->next) Items(C, Out, Depth + 1);
}

// The commit order of an item: 1, 2, 3 as written, everything else after.
UINT32 CommitRank(const XML_NODE* Item) {
  std::optional<std::string> Index = Text(Child(Item, "CommitIndex"));
  if (Index == std::optional<std::string>("1")) return 1;
  if (Index == std::optional<std::string>("2")) return 2;
  if (Index == std::optional<std::string>("3")) return 3;
  return 4;
}

// A nullopt Value omits the Value element, while an empty string writes "<Value/>".
std::string Entry(const std::string& Name, const std::optional<std::string>& Value, UINT32 Code,
                  const std::string& Description) {
  std::string T = "<StatusChange>" + Element("Name", Name);
  if (Value) T += Element("Value", *Value);
  return T + Element("StatusCode", std::to_string(Code)) +
         Element("StatusDescription", Description) + "</StatusChange>";
}

// Refusal codes of the error trees.
constexpr UINT32 kUnknownSetting = 1;
// Codes 1 to 3 are used by NodeToHii and code 4 by SetBIOSPassword. NodeToHii's NOT_FOUND result
// depends on every refusal there being kUnknownSetting.
constexpr UINT32 kReadOnly = 2;
constexpr UINT32 kValueRefused = 3;
constexpr UINT32 kPasswordRefused = 4;

}  // namespace

// Returns "?" for a value outside the enum.
const char* ConverterMemberName(ConverterMember Member) {
  switch (Member) {
    case ConverterMember::HiiToNode:
      return "HiiToNode";
    case ConverterMember::NodeToHii:
      return "NodeToHii";
    case ConverterMember::NodeSaveToHii:
      return "NodeSaveToHii";
    case ConverterMember::SetBIOSPassword:
      return "SetBIOSPassword";
  }
  return "?";
}

// Converted data: the settings to write into one device, in commit order.
// Text, the pool text handed out as the data, is freed with the record.
struct FormConverter::Data {
  explicit Data(Machine& M) : Owner(M) {}
  // The pool text is freed only while the machine reports being booted. Otherwise the record is
  // dropped without calling FreePool.
  ~Data() {
    if (Text != nullptr && Owner.Booted()) Owner.BootServices()->FreePool(Text);
  }
  Data(const Data&) = delete;
  Data& operator=(const Data&) = delete;
  Machine& Owner;
  // NodeSaveToHii accepts the data only for this same handle.
  EFI_HANDLE Device = nullptr;
  // Handed to the caller as the converted data; NodeSaveToHii finds this record by comparing
  // pointers with it.
  CHAR16* Text = nullptr;
  struct Change {
    std::string Name;
    std::string Value;
  };
  // Already in commit order, as sorted by NodeToHii.
  std::vector<Change> Changes;
};

// EFIAPI entry points placed in the published table. Each one maps This back to its FormConverter
// through From and answers EFI_INVALID_PARAMETER when This is not a live record.
struct FormConverter::Thunks {
  static EFI_STATUS EFIAPI HiiToNode(HII_CONVERTER_PROTOCOL* This, EFI_HANDLE Device,
                                     XML_NODE** Possible, XML_NODE** Current) {
    FormConverter* C = From(This);
    return C == nullptr ? EFI_INVALID_PARAMETER : C->HiiToNode(Device, Possible, Current);
  }
  static EFI_STATUS EFIAPI NodeToHii(HII_CONVERTER_PROTOCOL* This, EFI_HANDLE Device,
                                     XML_NODE* Config, VOID** Converted, XML_NODE** ErrorTree) {
    FormConverter* C = From(This);
    return C == nullptr ? EFI_INVALID_PARAMETER
                        : C->NodeToHii(Device, Config, Converted, ErrorTree);
  }
  static EFI_STATUS EFIAPI NodeSaveToHii(HII_CONVERTER_PROTOCOL* This, EFI_HANDLE Device,
                                         VOID* Converted, XML_NODE** StatusTree) {
    FormConverter* C = From(This);
    return C == nullptr ? EFI_INVALID_PARAMETER : C->NodeSaveToHii(Device, Converted, StatusTree);
  }
  static EFI_STATUS EFIAPI SetBIOSPassword(HII_CONVERTER_PROTOCOL* This, XML_NODE* Config,
                                           XML_NODE** ErrorTree) {
    FormConverter* C = From(This);
    return C == nullptr ? EFI_INVALID_PARAMETER : C->SetBIOSPassword(Config, ErrorTree);
  }
};

// The table is filled, then the Missing members are set to NULL, and the signature and owner are
// stored, all before SetConverter installs the table. A caller that finds the protocol therefore
// sees it complete and resolvable.
FormConverter::FormConverter(Machine& Owner, FormConverterConfig Config)
    : Owner_(Owner), Failures_(std::move(Config.Failures)) {
  Record_.Table.Revision = 1;
  Record_.Table.HiiToNode = Thunks::HiiToNode;
  Record_.Table.NodeToHii = Thunks::NodeToHii;
  Record_.Table.NodeSaveToHii = Thunks::NodeSaveToHii;
  Record_.Table.SetBIOSPassword = Thunks::SetBIOSPassword;
  for (ConverterMember Member : Config.Missing) {
    switch (Member) {
      case ConverterMember::HiiToNode:
        Record_.Table.HiiToNode = nullptr;
        break;
      case ConverterMember::NodeToHii:
        Record_.Table.NodeToHii = nullptr;
        break;
      case ConverterMember::NodeSaveToHii:
        Record_.Table.NodeSaveToHii = nullptr;
        break;
      case ConverterMember::SetBIOSPassword:
        Record_.Table.SetBIOSPassword = nullptr;
        break;
    }
  }
  Record_.Signature = kSignature;
  Record_.Owner = this;
  QuietSave_ = Config.QuietSave;
  SetFullMode(Config.FullMode);
  SetConverter(Config.Converter);
}

// The signature is cleared first, so calls through a table pointer kept by a driver resolve to
// nullptr. Pending data is dropped whether or not the machine is booted, because Data's destructor
// checks that itself; the protocols are uninstalled only while booted.
FormConverter::~FormConverter() {
  Record_.Signature = 0;
  Pending_.clear();
  if (!Owner_.Booted()) return;
  SetFullMode(false);
  SetConverter(false);
}

EFI_STATUS FormConverter::SetFullMode(bool On) {
  return Switch(Owner_, &FullModeHandle_, gConverterFullModeProtocolGuid, &FullModeTable_, On);
}

EFI_STATUS FormConverter::SetConverter(bool On) {
  // The installed interface is the address of Record_.Table, the first member of Record, which
  // From relies on to cast back.
  return Switch(Owner_, &ConverterHandle_, gHiiConverterProtocolGuid, &Record_.Table, On);
}

// Casts the interface back to its enclosing Record and accepts it only if the signature matches. A
// table that was copied elsewhere, or one belonging to a destroyed converter, yields nullptr.
FormConverter* FormConverter::From(HII_CONVERTER_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  auto* R = reinterpret_cast<Record*>(This);
  return R->Signature == kSignature ? R->Owner : nullptr;
}

// Rejects null or unknown handles before looking up the handle's Config Access protocol and
// turning it into its settings.
HiiSettings* FormConverter::SettingsOf(EFI_HANDLE Device) {
  if (Device == nullptr || !Owner_.Handles().IsHandle(Device)) return nullptr;
  return HiiSettingsAccess::FromAccess(
      Owner_.Handles().Find<EFI_HII_CONFIG_ACCESS_PROTOCOL>(Device));
}

// Takes the first handle in HandlesWith order whose settings report SystemSetup.
HiiSettings* FormConverter::SystemSetup() {
  for (EFI_HANDLE H : Owner_.Handles().HandlesWith(gEfiHiiConfigAccessProtocolGuid)) {
    HiiSettings* S = SettingsOf(H);
    if (S != nullptr && S->SystemSetup()) return S;
  }
  return nullptr;
}

// Consecutive identical lines share one entry with a count. For example, three equal calls in a
// row become one entry of count 3, which Log shows as "... (3 calls)".
void FormConverter::Note(std::string Line) {
  if (!Log_.empty() && Log_.back().first == Line) {
    ++Log_.back().second;
    return;
  }
  Log_.emplace_back(std::move(Line), 1);
}

std::vector<std::string> FormConverter::Log() const {
  std::vector<std::string> Out;
  for (const auto& [Line, Count] : Log_) {
    Out.push_back(Count == 1 ? Line : Line + " (" + std::to_string(Count) + " calls)");
  }
  return Out;
}

// The first failure, in order added, whose member matches and whose Fqdd is unset or equal wins. A
// set Count is decremented and the entry is removed when it reaches zero, so Count 2 fails two
// calls; an unset Count fails every call.
std::optional<EFI_STATUS> FormConverter::Scripted(ConverterMember Member, const std::string& Fqdd) {
  for (auto It = Failures_.begin(); It != Failures_.end(); ++It) {
    if (It->Member != Member || (It->Fqdd && *It->Fqdd != Fqdd)) continue;
    EFI_STATUS S = It->Status;
    if (It->Count && --*It->Count == 0) Failures_.erase(It);
    return S;
  }
  return std::nullopt;
}

// The XML service is located on every call, so its removal or reinstallation is seen immediately.
// Its absence gives EFI_NOT_READY.
EFI_STATUS FormConverter::Parse(const std::string& Text, XML_NODE** Tree) {
  NORV_XML_PROTOCOL* Xml = nullptr;
  EFI_STATUS S = Owner_.BootServices()->LocateProtocol(const_cast<EFI_GUID*>(&gNorvXmlProtocolGuid),
                                                       nullptr, reinterpret_cast<VOID**>(&Xml));
  if (EFI_ERROR(S) || Xml == nullptr) return EFI_NOT_READY;
  return Xml->XML_ParseDoc(Xml, Text.c_str(), Tree);
}

// Both outputs are cleared first, so every failure return, scripted ones included, hands back NULL
// trees.
EFI_STATUS FormConverter::HiiToNode(EFI_HANDLE Device, XML_NODE** Possible, XML_NODE** Current) {
  if (Possible != nullptr) *Possible = nullptr;
  if (Current != nullptr) *Current = nullptr;
  HiiSettings* D = SettingsOf(Device);
  // Who names the device in the log and keys scripted failures by FQDD; a handle without settings
  // is logged by its handle name.
  const std::string Who = D != nullptr ? D->Fqdd() : Owner_.Handles().HandleName(Device);
  auto Done = [&](EFI_STATUS S, const std::string& What = "") {
    Note("HiiToNode " + Who + ": " + Status(S) + What);
    return S;
  };
  if (Possible == nullptr && Current == nullptr) return Done(EFI_INVALID_PARAMETER);
  if (D == nullptr) return Done(EFI_NOT_FOUND, " (no HII forms on the handle)");
  if (std::optional<EFI_STATUS> S = Scripted(ConverterMember::HiiToNode, Who)) {
    return Done(*S, " (scripted)");
  }
  XML_NODE* P = nullptr;
  XML_NODE* C = nullptr;
  EFI_STATUS S = EFI_SUCCESS;
  // The possible tree is parsed first, and the current tree only if that succeeded.
  if (Possible != nullptr) S = Parse(TreeText(*D, true), &P);
  if (!EFI_ERROR(S) && Current != nullptr) S = Parse(TreeText(*D, false), &C);
  // The possible tree already built is freed, so a failed call returns no trees at all.
  if (EFI_ERROR(S)) {
    NORV_XML_PROTOCOL* Xml = nullptr;
    if (P != nullptr && !EFI_ERROR(Owner_.BootServices()->LocateProtocol(
                            const_cast<EFI_GUID*>(&gNorvXmlProtocolGuid), nullptr,
                            reinterpret_cast<VOID**>(&Xml)))) {
      Xml->XML_FreeNode(Xml, P);
    }
    return Done(S);
  }
  if (Possible != nullptr) *Possible = P;
  if (Current != nullptr) *Current = C;
  return Done(EFI_SUCCESS);
}

EFI_STATUS FormConverter::NodeToHii(EFI_HANDLE Device, XML_NODE* Config, VOID** Converted,
                                    XML_NODE** ErrorTree) {
  // Outputs are cleared first; the ErrorTree pointer is optional, while Config and Converted are
  // required.
  if (Converted != nullptr) *Converted = nullptr;
  if (ErrorTree != nullptr) *ErrorTree = nullptr;
  HiiSettings* D = SettingsOf(Device);
  const std::string Who = D != nullptr ? D->Fqdd() : Owner_.Handles().HandleName(Device);
  std::vector<std::string> Lines;
  auto Done = [&](EFI_STATUS S, const std::string& What) {
    Note("NodeToHii " + Who + ": " + What + (What.empty() ? "" : " -> ") + Status(S));
    for (std::string& L : Lines) Note("  " + std::move(L));
    return S;
  };
  if (Config == nullptr || Converted == nullptr) {
    return Done(EFI_INVALID_PARAMETER, "");
  }
  if (D == nullptr) return Done(EFI_NOT_FOUND, "no HII forms on the handle");
  if (std::optional<EFI_STATUS> S = Scripted(ConverterMember::NodeToHii, Who)) {
    return Done(*S, "scripted");
  }
  // Data this device never saved is dropped.
  std::erase_if(Pending_, [&](const std::unique_ptr<Data>& P) { return P->Device == Device; });

  std::vector<const XML_NODE*> List;
  Items(Config, &List);
  // Stable sort by CommitRank. For example, items A (no index), B ("2") and C ("1") come out in
  // the order C, B, A.
  std::stable_sort(List.begin(), List.end(), [](const XML_NODE* A, const XML_NODE* B) {
    return CommitRank(A) < CommitRank(B);
  });
  auto Made = std::make_unique<Data>(Owner_);
  Made->Device = Device;
  std::string Errors;
  std::vector<std::string> Shown;
  bool OnlyUnknown = true;
  UINTN Refused = 0;
  for (const XML_NODE* Item : List) {
    const std::string Name = Text(Child(Item, "Name")).value_or("");
    const XML_NODE* Values = Child(Item, "ValueStruct");
    // The value is the first child of the first ValueStruct. A child without contents counts as
    // "", while a missing ValueStruct or child leaves nullopt, which is refused below as "No value
    // given."
    std::optional<std::string> Value =
        Values != nullptr && Values->child != nullptr ? Text(Values->child) : std::nullopt;
    if (Values != nullptr && Values->child != nullptr && !Value) Value = "";
    const char* Type = Attribute(Item, "Type");
    // Subtitle items are skipped before the lookup, so even an unknown heading name is not
    // refused.
    if (Type != nullptr && std::string(Type) == "Subtitle") continue;
    HiiSettingSpec* S = D->Find(Name);
    // Masks the echoed value when the setting is a Password or has a secret name and the value is
    // non-empty. Any code other than kUnknownSetting clears OnlyUnknown.
    auto Refuse = [&](UINT32 Code, const std::string& Why) {
      const bool Secret =
          (S != nullptr && S->Type == HiiSettingType::Password) || HiiSecretName(Name);
      std::optional<std::string> Shown = Value;
      if (Shown && Secret && !Shown->empty()) Shown = kHiiMask;
      Errors += Entry(Name, Shown, Code, Why);
      Lines.push_back("refuse " + Name + ": " + Why);
      ++Refused;
      OnlyUnknown = OnlyUnknown && Code == kUnknownSetting;
    };
    if (S == nullptr) {
      Refuse(kUnknownSetting, "Setting not found.");
      continue;
    }
    // Passwords are skipped before the value check, so a Password item without a value is not
    // refused here.
    if (S->Type == HiiSettingType::Password) {
      Lines.push_back("pass over " + Name + ": set by SetBIOSPassword");
      continue;
    }
    if (!Value) {
      Refuse(kValueRefused, "No value given.");
      continue;
    }
    // An unchanged value is skipped before the read-only check, so echoing a read-only setting's
    // current value is not refused.
    if (*Value == S->Value) continue;
    if (S->ReadOnly) {
      Refuse(kReadOnly, "Setting is read-only.");
      continue;
    }
    if (std::optional<std::string> Why = D->Refusal(*S, *Value)) {
      Refuse(kValueRefused, "Value not accepted: " + *Why + ".");
      continue;
    }
    const std::string Index = Text(Child(Item, "CommitIndex")).value_or("none");
    Lines.push_back("convert " + Name + " = " + HiiSettings::Shown(*S, *Value) + " (commit " +
                    Index + ")");
    Made->Changes.push_back({Name, *Value});
    Shown.push_back(Name + "=" + HiiSettings::Shown(*S, *Value));
  }
  // Refusals do not stop conversion of the other items. For example, one unknown name and one
  // read-only change give EFI_ABORTED, while two unknown names give EFI_NOT_FOUND.
  EFI_STATUS Result = Refused == 0 ? EFI_SUCCESS : OnlyUnknown ? EFI_NOT_FOUND : EFI_ABORTED;
  if (Refused != 0 && ErrorTree != nullptr) {
    XML_NODE* Tree = nullptr;
    // If the error tree cannot be built, the call returns with no data; Made is destroyed before
    // any pool text is allocated.
    EFI_STATUS S = Parse("<?xml version=\"1.0\"?><Status>" + Errors + "</Status>", &Tree);
    if (EFI_ERROR(S)) {
      Lines.clear();
      return Done(S, "error tree not built");
    }
    *ErrorTree = Tree;
  }
  const std::string Note =
      std::to_string(Made->Changes.size()) + " converted, " + std::to_string(Refused) + " refused";
  // With no changes nothing is allocated, *Converted stays NULL and Made is discarded.
  if (!Made->Changes.empty()) {
    // "<FQDD>: Name=Value; Name=Value", secrets masked.
    std::string Line = D->Fqdd() + ":";
    for (size_t I = 0; I < Shown.size(); ++I) Line += (I == 0 ? " " : "; ") + Shown[I];
    VOID* Block = nullptr;
    EFI_STATUS S = Owner_.BootServices()->AllocatePool(EfiBootServicesData,
                                                       (Line.size() + 1) * sizeof(CHAR16), &Block);
    // When allocation fails, the error tree already built is freed and cleared, so the call
    // returns no outputs at all.
    if (EFI_ERROR(S)) {
      Lines.clear();
      if (ErrorTree != nullptr && *ErrorTree != nullptr) {
        NORV_XML_PROTOCOL* Xml = nullptr;
        if (!EFI_ERROR(
                Owner_.BootServices()->LocateProtocol(const_cast<EFI_GUID*>(&gNorvXmlProtocolGuid),
                                                      nullptr, reinterpret_cast<VOID**>(&Xml)))) {
          Xml->XML_FreeNode(Xml, *ErrorTree);
        }
        *ErrorTree = nullptr;
      }
      return Done(S, "data not built");
    }
    Made->Text = static_cast<CHAR16*>(Block);
    // Each byte is widened on its own, so "a" becomes 0x0061 and each byte of a multibyte sequence
    // becomes a separate CHAR16.
    for (size_t I = 0; I < Line.size(); ++I) Made->Text[I] = CHAR16(UINT8(Line[I]));
    Made->Text[Line.size()] = 0;
    *Converted = Made->Text;
    // The converter keeps ownership through Pending_; *Converted is only a view of Text.
    Pending_.push_back(std::move(Made));
  }
  return Done(Result, Note);
}

EFI_STATUS FormConverter::NodeSaveToHii(EFI_HANDLE Device, VOID* Converted, XML_NODE** StatusTree) {
  if (StatusTree != nullptr) *StatusTree = nullptr;
  HiiSettings* D = SettingsOf(Device);
  const std::string Who = D != nullptr ? D->Fqdd() : Owner_.Handles().HandleName(Device);
  std::vector<std::string> Lines;
  auto Done = [&](EFI_STATUS S, const std::string& What) {
    Note("NodeSaveToHii " + Who + ": " + What + (What.empty() ? "" : " -> ") + Status(S));
    for (std::string& L : Lines) Note("  " + std::move(L));
    return S;
  };
  // The data is matched by pointer identity with the Text of a pending record.
  auto It = std::find_if(Pending_.begin(), Pending_.end(),
                         [&](const std::unique_ptr<Data>& P) { return P->Text == Converted; });
  // A StatusTree pointer is required. Records are pending only after Text is set, so a NULL
  // Converted never matches and is logged as "no data".
  if (StatusTree == nullptr || It == Pending_.end() || (*It)->Device != Device) {
    return Done(EFI_INVALID_PARAMETER, Converted == nullptr ? "no data" : "");
  }
  if (D == nullptr) return Done(EFI_NOT_FOUND, "no HII forms on the handle");
  // A scripted failure returns before the record is taken, so the data stays pending for a later
  // save.
  if (std::optional<EFI_STATUS> S = Scripted(ConverterMember::NodeSaveToHii, Who)) {
    return Done(*S, "scripted");
  }
  // Taking the record out ends its pending state; its pool text is freed when Taken goes out of
  // scope at return.
  std::unique_ptr<Data> Taken = std::move(*It);
  Pending_.erase(It);
  std::string Entries;
  UINTN Written = 0;
  for (const Data::Change& C : Taken->Changes) {
    HiiSettingSpec* S = D->Find(C.Name);
    // A change whose setting can no longer be found is skipped without a status entry.
    if (S == nullptr) continue;
    const std::string Before = HiiSettings::Shown(*S, S->Value);
    S->Value = C.Value;
    const std::string After = HiiSettings::Shown(*S, S->Value);
    Entries += "<StatusChange>" + Element("Name", C.Name) + "<PreviousSettings>" +
               Element("Value", Before) + "</PreviousSettings><NewSettings>" +
               Element("Value", After) + "</NewSettings>" + Element("StatusCode", "0") +
               Element("StatusDescription", "Configuration applied.") + "</StatusChange>";
    Lines.push_back("write " + C.Name + ": " + Before + " -> " + After);
    ++Written;
  }
  // The values are already written here; with QuietSave the *StatusTree output stays NULL.
  if (QuietSave_) return Done(EFI_SUCCESS, std::to_string(Written) + " written, no status tree");
  XML_NODE* Tree = nullptr;
  // If parsing the status tree fails, the settings stay written but the call returns the parse
  // error.
  EFI_STATUS S = Parse("<?xml version=\"1.0\"?><Status>" + Entries + "</Status>", &Tree);
  if (!EFI_ERROR(S)) *StatusTree = Tree;
  return Done(S, std::to_string(Written) + " written");
}

EFI_STATUS FormConverter::SetBIOSPassword(XML_NODE* Config, XML_NODE** ErrorTree) {
  if (ErrorTree != nullptr) *ErrorTree = nullptr;
  // Works on the system setup rather than on a handle given by the caller.
  HiiSettings* D = SystemSetup();
  const std::string Who = D != nullptr ? D->Fqdd() : "system setup";
  std::vector<std::string> Lines;
  auto Done = [&](EFI_STATUS S, const std::string& What) {
    Note("SetBIOSPassword " + Who + ": " + What + (What.empty() ? "" : " -> ") + Status(S));
    for (std::string& L : Lines) Note("  " + std::move(L));
    return S;
  };
  // Unlike NodeToHii, an ErrorTree pointer is required here.
  if (Config == nullptr || ErrorTree == nullptr) return Done(EFI_INVALID_PARAMETER, "");
  if (D == nullptr) return Done(EFI_NOT_FOUND, "no system setup");
  if (std::optional<EFI_STATUS> S = Scripted(ConverterMember::SetBIOSPassword, Who)) {
    return Done(*S, "scripted");
  }
  std::vector<const XML_NODE*> List;
  Items(Config, &List);
  // Finds the first item with that name. Asked is true when CommitIndex is absent or consists only
  // of digits with at least one non-zero digit: "2" and "007" ask, while "0", "00", "" and "1a" do
  // not. The value is "" for a contentless child and nullopt when there is no ValueStruct child;
  // the function returns false when no item matches.
  auto ValueOf = [&](const std::string& Name, bool* Asked,
                     std::optional<std::string>* Value) -> bool {
    for (const XML_NODE* Item : List) {
      if (Text(Child(Item, "Name")) != std::optional<std::string>(Name)) continue;
      std::optional<std::string> Index = Text(Child(Item, "CommitIndex"));
      if (Asked != nullptr) {
        *Asked = !Index || (!Index->empty() && Index->find_first_not_of('0') != std::string::npos &&
                            Index->find_first_not_of("0123456789") == std::string::npos);
      }
      const XML_NODE* Values = Child(Item, "ValueStruct");
      *Value = Values != nullptr && Values->child != nullptr
                   ? std::optional<std::string>(Text(Values->child).value_or(""))
                   : std::nullopt;
      return true;
    }
    return false;
  };
  std::string Errors;
  UINTN Set = 0;
  UINTN Refused = 0;
  // SysPassword is handled before SetupPassword, each one independently.
  for (const char* Name : {"SysPassword", "SetupPassword"}) {
    bool Asked = false;
    std::optional<std::string> New;
    // A password that is not present, or not asked for, is skipped and counts neither as set nor
    // as refused.
    if (!ValueOf(Name, &Asked, &New) || !Asked) continue;
    std::optional<std::string> Old;
    const bool HasOld = ValueOf(std::string("Old") + Name, nullptr, &Old);
    HiiSettingSpec* S = D->Find(Name);
    std::string Why;
    if (S == nullptr || S->Type != HiiSettingType::Password) {
      Why = "Setting not found.";
    } else if (!New) {
      Why = "No value given.";
    } else if (!S->Value.empty() && (!HasOld || !Old || *Old != S->Value)) {
      Why = "Old password does not match.";
    } else if (std::optional<std::string> Bad = D->Refusal(*S, *New)) {
      Why = "Password not accepted: " + *Bad + ".";
    }
    if (!Why.empty()) {
      // Password refusals never echo a value, not even a masked one.
      Errors += Entry(Name, std::nullopt, kPasswordRefused, Why);
      Lines.push_back("refuse " + std::string(Name) + ": " + Why);
      ++Refused;
      continue;
    }
    // Each password is written at once, so SysPassword stays set even if SetupPassword is then
    // refused.
    S->Value = *New;
    // An empty new value clears the password and is logged as "clear".
    Lines.push_back(std::string(New->empty() ? "clear " : "set ") + Name);
    ++Set;
  }
  // NOT_FOUND is returned only when neither password was asked for.
  if (Set == 0 && Refused == 0) return Done(EFI_NOT_FOUND, "no password asked for");
  if (Refused != 0) {
    XML_NODE* Tree = nullptr;
    EFI_STATUS S = Parse("<?xml version=\"1.0\"?><Status>" + Errors + "</Status>", &Tree);
    // Passwords already set stay set when the error tree cannot be built.
    if (EFI_ERROR(S)) return Done(S, "error tree not built");
    *ErrorTree = Tree;
  }
  // Any refusal gives EFI_ACCESS_DENIED, even when the other password was set.
  return Done(Refused != 0 ? EFI_ACCESS_DENIED : EFI_SUCCESS,
              std::to_string(Set) + " set, " + std::to_string(Refused) + " refused");
}

}  // namespace sim
