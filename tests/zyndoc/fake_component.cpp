// The test-only component publisher and location service.
#include "tests/zyndoc/fake_component.h"

#include <cstddef>
#include <cstring>

#include "device_location.h"
#include "drivers/formbridge/documents.h"
#include "drivers/formbridge/routines.h"
#include "drivers/formbridge/zyndoc/zyndoc.h"
#include "sim/handles.h"
#include "sim/machine.h"
#include "support/pool.h"
#include "support/string.h"

namespace {

constexpr UINT32 kSignature = 0x4B414646;  // "FFAK"

// The static_assert keeps the protocol table at offset 0 of Table, so the pointer the engine
// passes back can be read as the whole Table. A table without this fake's signature gives nullptr,
// and every member maps that to EFI_INVALID_PARAMETER.
FakeComponent::Record* RecordOf(ZYN_COMPONENT_PROTOCOL* This) {
  static_assert(offsetof(FakeComponent::Table, Zyn) == 0);
  if (This == nullptr) return nullptr;
  auto* Published = reinterpret_cast<FakeComponent::Table*>(This);
  return Published->Signature == kSignature ? Published->Owner : nullptr;
}

// The text between <Tag> and </Tag>, or "" (host copy).
std::string Between(const char* Text, const std::string& Tag) {
  if (Text == nullptr) return "";
  std::string S(Text);
  size_t Open = S.find("<" + Tag + ">");
  if (Open == std::string::npos) return "";
  // Steps past the opening tag: for Tag "Value" that is 7 characters, the length of "<Value>", so
  // Open lands on the first character of the content.
  Open += Tag.size() + 2;
  // The closing tag is searched only after the opening one; a missing close gives "" rather than
  // the rest of the text.
  size_t Close = S.find("</" + Tag + ">", Open);
  return Close == std::string::npos ? "" : S.substr(Open, Close - Open);
}

// The Package attribute's value, or "".
std::string PackageOf(const char* Text) {
  if (Text == nullptr) return "";
  std::string S(Text);
  size_t At = S.find("Package=\"");
  if (At == std::string::npos) return "";
  // 9 is the length of Package=" so At points at the first character of the value.
  At += 9;
  // Without a closing quote, find gives npos and substr returns the rest of the text.
  return S.substr(At, S.find('"', At) - At);
}

// A block counts as holding text whenever Data is set; Size and Kind are not looked at.
bool BlockText(const ZYN_DATA_BLOCK& Block) {
  return Block.Data != nullptr;
}

const char* TextOf(const ZYN_DATA_BLOCK& Block) {
  return static_cast<const char*>(Block.Data);
}

// A pool text in Block.
EFI_STATUS PutText(const std::string& Text, ZYN_DATA_BLOCK* Block) {
  // The copy includes the terminator, while TextToBlock is given the length without it. On
  // allocation failure Block is left untouched.
  auto* Copy = static_cast<CHAR8*>(AllocateCopyPool(Text.size() + 1, Text.c_str()));
  if (Copy == nullptr) return EFI_OUT_OF_RESOURCES;
  return zyndoc::TextToBlock(Copy, Text.size(), Block);
}

// The configuration tree of the component: one form with one setting.
XML_NODE* ConfigTree(NORV_XML_PROTOCOL* Xml, const std::string& Setting) {
  // The setting is spliced in as is. The Form's children come in the fixed order Title,
  // DisplayTitle, ConfigItem, which StatusText relies on.
  std::string Text =
      "<?xml version=\"1.0\"?><Form><Title>Main</Title><DisplayTitle>Fake NIC</DisplayTitle>"
      "<ConfigItem Type=\"Option\"><Name>WakeOnLan</Name><ValueStruct><Value>" +
      Setting + "</Value></ValueStruct></ConfigItem></Form>";
  XML_NODE* Tree = nullptr;
  // A parse failure yields nullptr, which the callers' XmlTree wrappers report through their
  // boolean test.
  if (EFI_ERROR(Xml->XML_ParseDoc(Xml, Text.c_str(), &Tree))) return nullptr;
  return Tree;
}

// Instance ZYN_INSTANCE_POSSIBLE gets a possible-values document; every other instance gets an
// adapter document with fixed inventory. Only the device number (the slot) and the firmware text
// come from the record.
EFI_STATUS BuildDocument(FakeComponent::Record* Rec, UINT32 Instance, ZYN_DATA_BLOCK* Result) {
  NORV_XML_PROTOCOL* Xml = Rec->Xml;
  zyndoc::XmlTree Tree(Xml, ConfigTree(Xml, Rec->Config.Setting));
  if (!Tree) return EFI_OUT_OF_RESOURCES;
  zyndoc::XmlTree Root(Xml);
  EFI_STATUS Status;
  if (Instance == ZYN_INSTANCE_POSSIBLE) {
    Status = formbridge::NewPossibleValuesDocument(Xml, Tree.Get(), Root.Receive());
  } else {
    formbridge::AdapterInventory Info{};
    Info.MarketingName = "Fake NIC";
    Info.Wwn = "00:11:22:33:44:55";
    Info.VendorId = 0x14E4;
    Info.DeviceId = 0x1657;
    Info.Bus = 0x18;
    Info.Device = Rec->Slot;
    Info.SlotType = Info.SlotLength = Info.DataBusWidth = formbridge::kSlotUnknown;
    // This points into Config.Firmware, so the config must stay unchanged until NewAdapterDocument
    // returns.
    Info.FirmwareVersion = Rec->Config.Firmware.c_str();
    Status = formbridge::NewAdapterDocument(Xml, &Info, Tree.Get(), Root.Receive());
  }
  // On failure Tree still owns the configuration tree and frees it on return.
  if (EFI_ERROR(Status)) return Status;
  Tree.Release();  // the document's now
  // Root keeps the document and frees it when BuildDocument returns; only the serialized text
  // leaves through Result.
  return zyndoc::DocumentToBlock(Xml, Root.Get(), Result);
}

// Stored must be non-null. Its pair's Second holds the run mode text, and restore is detected by a
// plain substring search. A null pair or an empty Second means normal mode.
bool RestoreMode(const ZYN_DATA_BLOCK* Stored) {
  const ZYN_DATA_PAIR* Pair = static_cast<const ZYN_DATA_PAIR*>(Stored->Data);
  return Pair != nullptr && BlockText(Pair->Second) &&
         AsciiStrStr(TextOf(Pair->Second), kZynRunModeRestore) != nullptr;
}

EFI_STATUS EFIAPI FakeIdentify(ZYN_COMPONENT_PROTOCOL* This, ZYN_COMPONENT_IDENTITY* Identity) {
  FakeComponent::Record* Rec = RecordOf(This);
  if (Rec == nullptr || Identity == nullptr) return EFI_INVALID_PARAMETER;
  // Each member logs itself first, so Calls shows refused requests as well as answered ones.
  Rec->Calls.push_back("IdentifyInstance");
  Identity->Kind = Rec->Config.Kind;
  Identity->Class = Rec->Config.Class;
  Identity->Tag = ZYN_IDENTITY_TAG;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeGet(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                          ZYN_DATA_BLOCK* Result) {
  FakeComponent::Record* Rec = RecordOf(This);
  if (Rec == nullptr || Param == nullptr || Result == nullptr) return EFI_INVALID_PARAMETER;
  // Logged before any check, so a rejected revision or unknown instance still appears in Calls.
  Rec->Calls.push_back("GetInstance " + std::to_string(Param->Instance));
  const FakeComponentConfig& C = Rec->Config;
  // The switches are tried in this order: revision, static text, error-with-text, and then the
  // normal instance dispatch.
  if (C.RequireRevision && Param->Revision != 1) return EFI_INVALID_PARAMETER;
  if (C.ReturnsStaticText) {
    // A static array, not pool memory, handed out as the result. Its Size counts the terminator.
    static char Static[] = "<?xml version=\"1.0\"?><zynComponent/>";
    *Result = {ZYN_BLOCK_TEXT, UINT32(sizeof(Static)), Static};
    return EFI_SUCCESS;
  }
  // Only the current instance fails this way. PutText's own status is dropped, so Result may hold
  // a pool text alongside EFI_DEVICE_ERROR.
  if (C.ErrorWithText && Param->Instance == ZYN_INSTANCE_CURRENT) {
    PutText("<partial/>", Result);
    return EFI_DEVICE_ERROR;
  }
  // Both current-instance numbers are answered with the same document.
  bool Current =
      Param->Instance == ZYN_INSTANCE_CURRENT || Param->Instance == ZYN_INSTANCE_CURRENT_ALT;
  if (!Current && !(C.AnswersPossible && Param->Instance == ZYN_INSTANCE_POSSIBLE)) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = BuildDocument(Rec, Param->Instance, Result);
  if (EFI_ERROR(Status)) return Status;
  // The fault switches alter the finished block, so the text itself stays valid.
  if (C.WrongSize) Result->Size += 1;
  if (C.WrongKind) Result->Kind = 2;
  // From a current instance the next is ZYN_INSTANCE_POSSIBLE; from the possible one it is
  // ZYN_INSTANCE_NONE. With WritesNext off, NextInstance keeps whatever the caller put there.
  if (C.WritesNext) Param->NextInstance = Current ? ZYN_INSTANCE_POSSIBLE : ZYN_INSTANCE_NONE;
  return EFI_SUCCESS;
}

// Compares the setting of a document with the component's; for a pending
// check, the status text goes into Status.
EFI_STATUS StatusText(FakeComponent::Record* Rec, const char* Pending, ZYN_DATA_BLOCK* Into) {
  NORV_XML_PROTOCOL* Xml = Rec->Xml;
  // Only the Value of the pending text is used; it is rebuilt into a fresh config tree, so both
  // trees have the same shape.
  zyndoc::XmlTree Previous(Xml, ConfigTree(Xml, Between(Pending, "Value")));
  zyndoc::XmlTree Now(Xml, ConfigTree(Xml, Rec->Config.Setting));
  if (!Previous || !Now) return EFI_OUT_OF_RESOURCES;
  // Previous's Form children are Title, DisplayTitle and ConfigItem, so two steps along the child
  // list reach the ConfigItem. The same path is used on Now below.
  const XML_NODE* Item = Previous->child->next->next;  // Title, DisplayTitle, ConfigItem
  zyndoc::XmlTree Status(Xml);
  XML_NODE* Root = nullptr;
  EFI_STATUS Result = formbridge::AppendStatusChange(Xml, &Root, formbridge::SettingName(Item),
                                                     Item, Now->child->next->next, 0);
  // Status takes Root before the error check, so the wrapper frees whatever was built on either
  // path.
  Status.Reset(Root);
  if (EFI_ERROR(Result)) return Result;
  return formbridge::StatusToBlock(Xml, Status.Get(), Into);
}

EFI_STATUS EFIAPI FakeVerify(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                             ZYN_DATA_BLOCK* Stored, ZYN_DATA_BLOCK* New, UINT32* pExtStatus) {
  FakeComponent::Record* Rec = RecordOf(This);
  if (Rec == nullptr || Param == nullptr || Stored == nullptr || pExtStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The log names which shape of New arrived: empty means stored-mode verify, and a pair means
  // pending verify.
  Rec->Calls.push_back(ZynBlockIsEmpty(New)   ? "VerifyInstance stored"
                       : ZynBlockHasPair(New) ? "VerifyInstance pending"
                                              : "VerifyInstance neither");
  // Without ResetsExtStatus the bits are only ORed in. A caller seeding 0x100 therefore still sees
  // 0x100 when nothing is found.
  if (Rec->Config.ResetsExtStatus) *pExtStatus = 0;
  auto* Pair = static_cast<ZYN_DATA_PAIR*>(Stored->Data);
  if (Pair == nullptr) return EFI_INVALID_PARAMETER;
  // Restore mode succeeds before any argument of New is looked at.
  if (RestoreMode(Stored)) return EFI_SUCCESS;
  if (ZynBlockIsEmpty(New)) {
    if (!BlockText(Pair->First)) return EFI_INVALID_PARAMETER;
    // The text is copied to the host first, because the next step may free Pair->First.
    std::string StoredText = TextOf(Pair->First);
    if (Rec->Config.TakesStoredText) {
      FreePool(Pair->First.Data);
      Pair->First = {0, 0, nullptr};
    }
    // Only the Value content is compared; any other difference in the stored document goes
    // unnoticed.
    bool Changed = Between(StoredText.c_str(), "Value") != Rec->Config.Setting;
    if (Changed) {
      *pExtStatus |= ZYN_CONFIGURATION_CHANGE;
      // The stored document comes back for the engine to keep.
      if (Rec->Config.TakesStoredText && EFI_ERROR(PutText(StoredText, &Pair->First))) {
        return EFI_OUT_OF_RESOURCES;
      }
    }
    // Package and Live are compared as strings, character by character. A stored text without the
    // attribute gives "", which is less than any non-empty Live and so sets
    // ZYN_PLUGGED_FIRMWARE_HIGHER.
    std::string Package = PackageOf(StoredText.c_str());
    std::string Live = Rec->Config.Firmware.substr(0, formbridge::kAdapterPackageLength);
    if (Package < Live) *pExtStatus |= ZYN_PLUGGED_FIRMWARE_HIGHER;
    if (Package > Live) *pExtStatus |= ZYN_PLUGGED_FIRMWARE_LOWER;
    return EFI_SUCCESS;
  }
  // A non-empty New that is not a pair is accepted with no check and no status bit.
  if (!ZynBlockHasPair(New)) return EFI_SUCCESS;
  *pExtStatus |= ZYN_REQUEST_WARM_RESET;
  // The warm-reset bit is set before the pair is checked, so an invalid pair still reports it.
  ZYN_DATA_PAIR* NewPair = ZynBlockPair(New);
  if (NewPair == nullptr || !BlockText(NewPair->Second)) return EFI_INVALID_PARAMETER;
  // A pending setting equal to the current one needs no status text, so New.First is left as it
  // was.
  if (Between(TextOf(NewPair->Second), "Value") == Rec->Config.Setting) return EFI_SUCCESS;
  return StatusText(Rec, TextOf(NewPair->Second), &NewPair->First);
}

EFI_STATUS EFIAPI FakeSet(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                          ZYN_DATA_BLOCK* Stored, ZYN_DATA_BLOCK* New) {
  FakeComponent::Record* Rec = RecordOf(This);
  if (Rec == nullptr || Param == nullptr || Stored == nullptr || New == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto* Pair = static_cast<ZYN_DATA_PAIR*>(Stored->Data);
  if (Pair == nullptr) return EFI_INVALID_PARAMETER;
  // The run mode is read before SetFreesInputs can free Stored's texts.
  const bool Restore = RestoreMode(Stored);
  Rec->Calls.push_back(std::string("SetInstance ") + (Restore ? "restore " : "normal ") +
                       (ZynBlockIsEmpty(New)   ? "stored"
                        : ZynBlockHasPair(New) ? "new"
                                               : "neither"));
  // Only two shapes are accepted: New empty (take the stored document) or New a pair (take the
  // pending one).
  if (!ZynBlockIsEmpty(New) && !ZynBlockHasPair(New)) return EFI_INVALID_PARAMETER;
  ZYN_DATA_PAIR* NewPair = ZynBlockPair(New);
  const ZYN_DATA_BLOCK& Source = NewPair != nullptr ? NewPair->Second : Pair->First;
  if (!BlockText(Source)) return EFI_INVALID_PARAMETER;
  std::string Value = Between(TextOf(Source), "Value");
  // A source with no Value tag also gives "" and is refused before anything changes.
  if (Value.empty()) return EFI_INVALID_PARAMETER;
  Rec->Config.Setting = Value;
  // The setting is already copied into Config, so freeing the texts loses nothing. The pointers
  // are left dangling for the engine to detect any reuse.
  if (Rec->Config.SetFreesInputs) {
    // Freed, not emptied: the caller no longer uses them.
    FreePool(Pair->First.Data);
    FreePool(Pair->Second.Data);
    if (NewPair != nullptr) FreePool(NewPair->Second.Data);
  }
  // A fault switch: a text written into the caller's run mode block, with PutText's status
  // dropped.
  if (Rec->Config.WritesIntoRunMode) PutText("<RunMode/>", &Pair->Second);
  std::string Status =
      std::string("<Status><Applied>") + (Restore ? "Restore" : "Normal") + "</Applied></Status>";
  // The status goes into New.First for a pair; when New was empty it goes into New itself.
  ZYN_DATA_BLOCK* Into = NewPair != nullptr ? &NewPair->First : New;
  if (Rec->Config.StatusSizeAndDataOnly) {
    // As the converter and the RAID driver hand a status text back.
    auto* Copy = static_cast<CHAR8*>(AllocateCopyPool(Status.size() + 1, Status.c_str()));
    if (Copy == nullptr) return EFI_OUT_OF_RESOURCES;
    // Size counts the terminator, and Kind keeps whatever the caller had there.
    Into->Size = UINT32(Status.size() + 1);
    Into->Data = Copy;
    return EFI_SUCCESS;
  }
  return PutText(Status, Into);
}

// ---------------------------------------------------------------------------
// Location service

// The device number of the first PCI node of Path, or -1.
int SlotOf(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  // Walks raw device path nodes: byte 0 is the type, byte 1 the subtype, and bytes 2 and 3 a
  // little-endian length.
  const auto* Node = reinterpret_cast<const UINT8*>(Path);
  for (int Guard = 0; Guard < 16; ++Guard) {
    UINT16 Length = UINT16(Node[2] | (Node[3] << 8));
    // Type 0x7F or a length under the 4-byte header ends the walk, so a zero-length node cannot
    // loop forever.
    if (Node[0] == 0x7F || Length < 4) return -1;
    // In a PCI node the device number follows the 4-byte header and the function byte. For the
    // path the constructor builds, PciRoot is skipped and Pci(Slot, 0) gives Slot.
    if (Node[0] == HARDWARE_DEVICE_PATH && Node[1] == 1) return Node[5];
    Node += Length;
  }
  return -1;
}

// (size + 1) * 2 bytes, so the UTF-16 terminator from c_str is copied too.
CHAR16* PoolWide(const std::u16string& Text) {
  return static_cast<CHAR16*>(AllocateCopyPool((Text.size() + 1) * 2, Text.c_str()));
}

std::u16string Wide(const std::string& Text) {
  // Each byte becomes one UTF-16 unit, so only ASCII text comes out unchanged.
  return std::u16string(Text.begin(), Text.end());
}

// Callers pass the address of a pointer for Reserved: a NULL one is refused
// here so that a caller passing NULL is seen.
EFI_STATUS EFIAPI FakeGetLocation(DEVICE_LOCATION_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* Path,
                                  CHAR8* Language, CHAR16** Name, CHAR16** Fqdd, VOID** Reserved) {
  if (This == nullptr || Path == nullptr || Language == nullptr || Name == nullptr ||
      Reserved == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  int Slot = SlotOf(Path);
  // A path without a PCI node in its first 16 nodes cannot be named, and neither output is
  // written.
  if (Slot < 0) return EFI_UNSUPPORTED;
  *Name = PoolWide(Wide("Fake NIC in slot " + std::to_string(Slot)));
  // Fqdd is optional while Name is required. Slot 2 gives "Fake NIC in slot 2" and
  // "NIC.Slot.2-1-1".
  if (Fqdd != nullptr) *Fqdd = PoolWide(Wide("NIC.Slot." + std::to_string(Slot) + "-1-1"));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeGetFqdd(DEVICE_LOCATION_PROTOCOL*, EFI_DEVICE_PATH_PROTOCOL*, CHAR8*,
                              CHAR16**, VOID**) {
  // The second entry of the table always refuses.
  return EFI_UNSUPPORTED;
}

CHAR8 gLanguages[] = "en-US";
// One global table shared by every FakeLocationService; each installs the same pointer.
DEVICE_LOCATION_PROTOCOL gLocation = {FakeGetLocation, FakeGetFqdd, gLanguages};

}  // namespace

FakeComponent::FakeComponent(NORV_XML_PROTOCOL* Xml, FakeComponentConfig Config, UINT8 Slot) {
  // The table is filled before installation, so the engine never finds a half-built interface.
  Record_.Published.Zyn = {FakeIdentify, FakeGet, FakeSet, FakeVerify,
                           ZYN_COMPONENT_PROTOCOL_REVISION};
  Record_.Published.Signature = kSignature;
  // Owner points into this object, which is why copying is deleted and the object must not move
  // while installed.
  Record_.Published.Owner = &Record_;
  Record_.Xml = Xml;
  Record_.Config = std::move(Config);
  Record_.Slot = Slot;
  // Path_ is a member because the installed device path points into its bytes.
  Path_ = sim::dp::Join({sim::dp::PciRoot(), sim::dp::Pci(Slot, 0)});
  sim::HandleDatabase& Handles = sim::Machine::Current().Handles();
  Handles.InstallProtocol(&Handle_, gEfiDevicePathProtocolGuid, sim::dp::AsPath(Path_));
  Handles.InstallProtocol(&Handle_, gZynComponentProtocolGuid, &Record_.Published.Zyn);
}

FakeComponent::~FakeComponent() {
  sim::HandleDatabase& Handles = sim::Machine::Current().Handles();
  // Uninstalled in the reverse order of installation, with the same interface pointers that were
  // installed.
  Handles.UninstallProtocol(Handle_, gZynComponentProtocolGuid, &Record_.Published.Zyn);
  Handles.UninstallProtocol(Handle_, gEfiDevicePathProtocolGuid, sim::dp::AsPath(Path_));
}

std::string FakeComponent::CurrentDocument() {
  ZYN_DATA_BLOCK Block{};
  // Built directly, not through GetInstance, so nothing is logged and the GetInstance fault
  // switches do not apply.
  if (EFI_ERROR(BuildDocument(&Record_, ZYN_INSTANCE_CURRENT, &Block))) return "(fail)";
  std::string Text(static_cast<const char*>(Block.Data));
  FreePool(Block.Data);
  return Text;
}

FakeLocationService::FakeLocationService() {
  // Every instance installs the same gLocation table on its own handle.
  sim::Machine::Current().Handles().InstallProtocol(&Handle_, gDeviceLocationProtocolGuid,
                                                    &gLocation);
}

FakeLocationService::~FakeLocationService() {
  sim::Machine::Current().Handles().UninstallProtocol(Handle_, gDeviceLocationProtocolGuid,
                                                      &gLocation);
}
