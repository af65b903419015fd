// The simulated network and Fibre Channel adapters and the system setup.
#include "sim/devices/nic_adapters.h"

#include <cstdio>
#include <cstring>

#include "sim/device_paths.h"
#include "sim/handles.h"
#include "sim/hex.h"
#include "sim/hii/package_builder.h"
#include "sim/machine.h"
#include "sim/thunk.h"
#include "sim/utf8.h"

namespace sim {

namespace {

// Size of each port's simulated PCI configuration space, which bounds ConfigRead. kChildController
// is the controller number in a child handle's path, and kFmpController is the child controller
// given to firmware management instances.
constexpr UINT32 kConfigSize = 256;
constexpr UINT32 kChildController = 0;
constexpr UINT32 kFmpController = 0x10;

// Stores the value little-endian: 0x8086 puts 0x86 at Offset and 0x80 at Offset + 1.
void Put16(UINT8* Config, UINT32 Offset, UINT16 Value) {
  Config[Offset] = UINT8(Value);
  Config[Offset + 1] = UINT8(Value >> 8);
}

// Each package list gets a GUID of its own (the same for the same place).
EFI_GUID ListGuid(UINT32 Number) {
  // Number is ORed into the first field, so the same number always gives the same GUID. Ports use
  // 1, 2, ... in the order their lists are added, and the system setup uses 0xFFFF.
  return {0x6E1C0000u | Number, 0x4A11, 0x4B7C, {0x9F, 0x21, 0x4E, 0x49, 0x43, 0x48, 0x49, 0x49}};
}

void StubAccess(EFI_HII_CONFIG_ACCESS_PROTOCOL& A) {
  Stub(A.ExtractConfig);
  Stub(A.RouteConfig);
  // The table's two members are stubbed and Callback is left NULL.
  A.Callback = nullptr;
}

std::u16string Widen(const std::string& Text) {
  // Each byte becomes one UTF-16 unit, so only ASCII text comes through unchanged; UTF-8 sequences
  // are not decoded.
  return std::u16string(Text.begin(), Text.end());
}

std::u16string Decimal(unsigned Value, int Digits = 1) {
  char Text[16];
  // Digits is a minimum width padded with zeros: Decimal(6, 2) gives "06".
  std::snprintf(Text, sizeof Text, "%0*u", Digits, Value);
  return Widen(Text);
}

// The Wake on LAN stores, declared in the form set's scope before the form.
void WakeOnLanStores(hii::FormPackage& F, const std::optional<NicWakeOnLanSpec>& W) {
  if (!W) return;
  // The spec's opcode picks the store kind, and any other opcode declares a buffer store; stores
  // are declared in spec order.
  for (const NicStoreSpec& Store : W->Stores) {
    if (Store.OpCode == EFI_IFR_VARSTORE_EFI_OP) {
      F.VarStoreEfi(Store.Id, Store.Guid, 0x7, Store.Size, Store.Name);
    } else if (Store.OpCode == EFI_IFR_VARSTORE_NAME_VALUE_OP) {
      F.VarStoreNameValue(Store.Id, Store.Guid);
    } else {
      F.VarStore(Store.Guid, Store.Id, Store.Size, Store.Name);
    }
  }
}

// The one-of question on the store it names, in the form.
void WakeOnLanQuestion(hii::FormPackage& F, hii::StringPackage& S,
                       const std::optional<NicWakeOnLanSpec>& Spec) {
  if (!Spec || !Spec->Question) return;
  const NicWakeOnLanSpec& W = *Spec;
  const EFI_STRING_ID Prompt = S.Add(u"Wake on LAN");
  const EFI_STRING_ID Help = S.Add(u"Lets a network packet wake the system from a sleep state.");
  const EFI_STRING_ID Off = S.Add(u"Disabled");
  const EFI_STRING_ID On = S.Add(u"Enabled");
  // Widths other than 2, 4 or 8 fall back to a one-byte numeric.
  UINT8 Size = EFI_IFR_NUMERIC_SIZE_1;
  if (W.Width == 2) Size = EFI_IFR_NUMERIC_SIZE_2;
  if (W.Width == 4) Size = EFI_IFR_NUMERIC_SIZE_4;
  if (W.Width == 8) Size = EFI_IFR_NUMERIC_SIZE_8;
  hii::Question Q;
  Q.Prompt = Prompt;
  Q.Help = Help;
  Q.QuestionId = 0x1000;
  // Without an explicit QuestionStore, the question uses the last store declared, or id 0 when
  // there is none; the constructor derives the same store for the initial value.
  Q.VarStoreId = W.QuestionStore.value_or(W.Stores.empty() ? 0 : W.Stores.back().Id);
  Q.VarOffset = W.Offset;
  Q.QuestionFlags = EFI_IFR_FLAG_RESET_REQUIRED;
  // The flags combine the storage size with decimal display; the range is 0 to 1, with Disabled as
  // 0 and Enabled as 1 and the default.
  F.OneOf(Q, UINT8(Size | EFI_IFR_DISPLAY_UINT_DEC), 0, 1, 0);
  F.Option(Off, 0, Size, 0);
  F.Option(On, EFI_IFR_OPTION_DEFAULT, Size, 1);
  F.End();
}

}  // namespace

std::u16string NicDefaultMac(UINT8 Device, UINT8 Function) {
  char Text[24];
  // The device and function fill the last two bytes in hexadecimal: device 3, function 1 gives
  // 02:54:53:00:03:01.
  std::snprintf(Text, sizeof Text, "02:54:53:00:%02X:%02X", Device, Function);
  return Widen(Text);
}

std::vector<UINT8> NicPackageList(const NicCardSpec& Card, const NicFormsSpec& Forms,
                                  const EFI_GUID& ListGuid, UINT8 Device, UINT8 Function) {
  // When no style is given, vendor 0x14E4 gets the Vendor14E4 layout and every other vendor gets
  // the Vendor8086 layout.
  const NicFormStyle Style = Forms.Style.value_or(
      Card.VendorId == 0x14E4 ? NicFormStyle::Vendor14E4 : NicFormStyle::Vendor8086);
  const std::u16string Mac = Forms.Mac.empty() ? NicDefaultMac(Device, Function) : Forms.Mac;
  const std::u16string Model = Widen(Card.Model);
  hii::StringPackage S(Forms.Language);
  hii::FormPackage F;
  if (Style == NicFormStyle::Vendor8086) {
    const EFI_STRING_ID Title =
        S.Add(Forms.Title.empty() ? Model + u" Server Adapter" : Forms.Title);
    const EFI_STRING_ID Page = S.Add(u"Port Configuration");
    const EFI_STRING_ID MacText = S.Add(u"Default MAC Address: " + Mac);
    // For example, "PCI Bus 6 Device 3 Function 0", unpadded.
    const EFI_STRING_ID Where = S.Add(u"PCI Bus " + Decimal(Card.Bus) + u" Device " +
                                      Decimal(Device) + u" Function " + Decimal(Function));
    F.FormSet(kNicFormSetGuid, Title, Title);
    WakeOnLanStores(F, Forms.WakeOnLan);
    F.Form(1, Page).Subtitle(Title, Title).Text(MacText, MacText, 0).Text(Where, Where, 0);
  } else {
    const EFI_STRING_ID Title = S.Add(Forms.Title.empty() ? Model + u" - " + Mac : Forms.Title);
    const EFI_STRING_ID Page = S.Add(u"Main Configuration Page");
    const EFI_STRING_ID MacHelp = S.Add(u"Permanent MAC Address");
    const EFI_STRING_ID MacText = S.Add(Mac);
    const EFI_STRING_ID WhereHelp = S.Add(u"Bus:Dev:Func");
    const EFI_STRING_ID Where =
        S.Add(Decimal(Card.Bus, 2) + u":" + Decimal(Device, 2) + u":" + Decimal(Function, 2));
    F.FormSet(kNicFormSetGuid, Title, Title);
    WakeOnLanStores(F, Forms.WakeOnLan);
    F.Form(1, Page).Subtitle(Page, Page);
    F.Text(MacHelp, MacHelp, MacText).Text(WhereHelp, WhereHelp, Where);
  }
  // In both styles the stores come after the form set and before the form, and the question comes
  // after the form's text lines.
  WakeOnLanQuestion(F, S, Forms.WakeOnLan);
  F.EndAll();
  // The extra strings are added after the form is built, so their ids follow those the form uses.
  for (const std::u16string& Text : Forms.Strings) S.Add(Text);
  return hii::PackageList(ListGuid).Add(S.Build()).Add(F.Build()).Build();
}

struct NicAdapters::Thunks {
  static EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                   UINT32 Offset, UINTN Count, VOID* Buffer) {
    // PciRead only resolves the port; ConfigRead does the checks and records the call.
    Port* P = From(This);
    if (P == nullptr) return EFI_INVALID_PARAMETER;
    return P->Device->ConfigRead(*P, Width, Offset, Count, Buffer);
  }
  static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL* This, UINTN* Segment, UINTN* Bus,
                                       UINTN* Device, UINTN* Function) {
    Port* P = From(This);
    if (P == nullptr) return EFI_INVALID_PARAMETER;
    EFI_STATUS Status = EFI_SUCCESS;
    // A NULL output is recorded too. The segment is always 0, the bus comes from the card and the
    // device is the port's PCI device number.
    if (Segment == nullptr || Bus == nullptr || Device == nullptr || Function == nullptr) {
      Status = EFI_INVALID_PARAMETER;
    } else {
      *Segment = 0;
      *Bus = P->Device->Config_.Cards[P->Card].Bus;
      *Device = P->PciDevice;
      *Function = P->Spec.Function;
    }
    P->Device->Calls_.push_back(P->Device->Tag(*P) + " GetLocation -> " + Hex(Status));
    return Status;
  }
};

NicAdapters::NicAdapters(Machine& Owner, NicConfig Config, HiiDatabase* Database)
    : Owner_(Owner), Config_(std::move(Config)), Database_(Database) {
  // Without a shared database the adapters make their own, which the destructor releases last.
  if (Database_ == nullptr) {
    OwnDatabase_ = std::make_unique<HiiDatabase>(Owner_);
    Database_ = OwnDatabase_.get();
  }
  if (Config_.HiiStrings) Strings_ = std::make_unique<HiiStrings>(Owner_, *Database_);
  if (Config_.HiiRouting) Routing_ = std::make_unique<HiiRouting>(Owner_, *Database_);
  HandleDatabase& Db = Owner_.Handles();
  LocationInstanceConfig Where;
  Where.SupportedLanguages = Config_.Languages;
  FmpConfig Stores;
  // Cleared so that the firmware management devices hold only the instances built below.
  Stores.Instances.clear();
  UINT32 ListNumber = 0;

  for (size_t C = 0; C < Config_.Cards.size(); ++C) {
    const NicCardSpec& Card = Config_.Cards[C];
    for (const NicFunctionSpec& F : Card.Functions) {
      auto P = std::make_unique<Port>();
      P->Device = this;
      P->Card = C;
      P->Spec = F;
      // The default device number is 0x03 plus the card index, so card 0 is device 3 and card 1 is
      // device 4.
      P->PciDevice = Card.PciDevice.value_or(UINT8(0x03 + C));
      Put16(P->Config, PCI_VENDOR_ID_OFFSET, Card.VendorId);
      Put16(P->Config, PCI_DEVICE_ID_OFFSET, Card.DeviceId);
      Put16(P->Config, PCI_SUBSYSTEM_VENDOR_ID_OFFSET, Card.SubVendorId);
      Put16(P->Config, PCI_SUBSYSTEM_ID_OFFSET, Card.SubDeviceId);
      P->Config[0x0B] = 0x02;  // class: network
      P->PciPath = dp::Join({dp::PciRoot(), dp::Pci(P->PciDevice, F.Function)});

      // From casts the PCI I/O pointer back to this record, so the signature and owner must be set
      // before the protocol is installed.
      P->Pci.Signature = kSignature;
      P->Pci.Owner = P.get();
      EFI_PCI_IO_PROTOCOL& Io = P->Pci.Protocol;
      Stub(Io.PollMem);
      Stub(Io.PollIo);
      Stub(Io.Mem.Read);
      Stub(Io.Mem.Write);
      Stub(Io.Io.Read);
      Stub(Io.Io.Write);
      Io.Pci.Read = Thunks::PciRead;
      Stub(Io.Pci.Write);
      Stub(Io.CopyMem);
      Stub(Io.Map);
      Stub(Io.Unmap);
      Stub(Io.AllocateBuffer);
      Stub(Io.FreeBuffer);
      Stub(Io.Flush);
      Io.GetLocation = Thunks::GetLocation;
      Stub(Io.Attributes);
      Stub(Io.GetBarAttributes);
      Stub(Io.SetBarAttributes);
      StubAccess(P->Access.Protocol);
      P->Settings =
          std::make_unique<HiiSettings>(Utf8Of(F.Fqdd), Utf8Of(F.Name), false, F.Settings);
      P->Access.Attach(P->Settings.get());
      if (F.Forms) {
        std::vector<HiiVarStore> Kept;
        if (const auto& W = F.Forms->WakeOnLan) {
          // The same store rule as WakeOnLanQuestion, so the starting Value lands where the form's
          // question reads. It is written little-endian and clipped to the store: Width 2, Offset
          // 4, Value 0x0102 gives Bytes[4] = 0x02 and Bytes[5] = 0x01.
          const UINT16 Named =
              W->QuestionStore.value_or(W->Stores.empty() ? 0 : W->Stores.back().Id);
          for (const NicStoreSpec& Store : W->Stores) {
            HiiVarStore K{Store.Guid, std::u16string(Store.Name.begin(), Store.Name.end()),
                          std::vector<UINT8>(Store.Size)};
            if (W->Question && Store.Id == Named) {
              for (size_t I = 0; I < W->Width && W->Offset + I < K.Bytes.size(); ++I) {
                K.Bytes[W->Offset + I] = UINT8(W->Value >> (8 * I));
              }
            }
            Kept.push_back(std::move(K));
          }
        }
        // The store holder is named with the port's tag and given the PCI path; the configured
        // statuses make every call of that member fail.
        P->Stores = std::make_unique<HiiConfigAccess>(Owner_, Tag(*P), std::move(Kept));
        P->Stores->SetPath(P->PciPath);
        if (F.Forms->ExtractStatus) {
          P->Stores->FailAlways(HiiConfigAccess::Op::ExtractConfig, *F.Forms->ExtractStatus);
        }
        if (F.Forms->RouteStatus) {
          P->Stores->FailAlways(HiiConfigAccess::Op::RouteConfig, *F.Forms->RouteStatus);
        }
      }

      // The PCI handle always carries the path and PCI I/O, and config access only when HII is
      // placed somewhere. A refusal is noted and the handle nulled, so the later steps skip it.
      std::vector<std::pair<const EFI_GUID*, void*>> Pairs = {
          {&gEfiDevicePathProtocolGuid, dp::AsPath(P->PciPath)}, {&gEfiPciIoProtocolGuid, &Io}};
      if (F.Hii != NicHiiPlace::None)
        Pairs.push_back({&gEfiHiiConfigAccessProtocolGuid, P->AccessProtocol()});
      if (EFI_ERROR(Db.InstallMultipleProtocolInterfaces(&P->PciHandle, Pairs))) {
        Findings_.push_back(Tag(*P) + ": the machine refused the PCI function");
        P->PciHandle = nullptr;
      }
      if (F.Hii == NicHiiPlace::Parent) {
        // The child's path is the PCI path plus a controller node with number 0.
        P->ChildPath = dp::Append(dp::AsPath(P->PciPath), dp::Controller(kChildController));
        if (EFI_ERROR(Db.InstallMultipleProtocolInterfaces(
                &P->ChildHandle, {{&gEfiDevicePathProtocolGuid, dp::AsPath(P->ChildPath)}}))) {
          Findings_.push_back(Tag(*P) + ": the machine refused the child controller");
          P->ChildHandle = nullptr;
        }
      }
      // ListNumber advances only when a list is attempted, so GUIDs count such lists from 1. The
      // list is registered on the PCI handle even when HII sits on the child; without forms a
      // minimal list is used.
      if (F.Hii != NicHiiPlace::None && F.PackageList && P->PciHandle != nullptr) {
        const EFI_GUID Guid = ListGuid(++ListNumber);
        P->PackageList =
            Database_->Add(F.Forms ? NicPackageList(Card, *F.Forms, Guid, P->PciDevice, F.Function)
                                   : HiiDatabase::MinimalPackageList(Guid),
                           P->PciHandle);
        if (P->PackageList == nullptr) {
          Findings_.push_back(Tag(*P) + ": the HII database refused the package list");
        }
      }
      // The location entry uses the child path for Parent and the PCI path otherwise, and it is
      // added even when the install failed.
      Where.Devices.push_back(
          {F.Hii == NicHiiPlace::Parent ? P->ChildPath : P->PciPath, F.Name, F.Fqdd});
      if (F.PackageVersionName) {
        FmpInstanceSpec Store;
        Store.PciDevice = P->PciDevice;
        Store.PciFunction = F.Function;
        Store.ChildController = kFmpController;
        if (F.PackageOnFunction) Store.OnHandle = P->PciHandle;
        FmpImageSpec Image;
        Image.TypeId = kNicImageTypeGuid;
        Image.IdName = u"Adapter Firmware";
        Image.VersionName = *F.PackageVersionName;
        Store.Images = {Image};
        Store.PackageVersion = 1;
        Store.PackageVersionName = F.PackageVersionName;
        // FmpInstance is the port's index among the instances handed to FmpDevices below.
        P->FmpInstance = Stores.Instances.size();
        Stores.Instances.push_back(std::move(Store));
      }
      Ports_.push_back(std::move(P));
    }
  }
  // The firmware management devices exist only if some port asked for them. Their protocol is also
  // installed on the PCI handle of ports that have forms in the Vendor14E4 style and no
  // PackageOnFunction; FunctionFmp remembers it for the uninstall.
  if (!Stores.Instances.empty()) {
    Fmp_ = std::make_unique<FmpDevices>(Owner_, std::move(Stores));
    for (const std::string& F : Fmp_->Findings()) Findings_.push_back(F);
    for (auto& P : Ports_) {
      if (!P->FmpInstance || P->PciHandle == nullptr || !P->Spec.Forms || P->Spec.PackageOnFunction)
        continue;
      const NicFormStyle Style = P->Spec.Forms->Style.value_or(
          Config_.Cards[P->Card].VendorId == 0x14E4 ? NicFormStyle::Vendor14E4
                                                    : NicFormStyle::Vendor8086);
      if (Style != NicFormStyle::Vendor14E4) continue;
      EFI_FIRMWARE_MANAGEMENT_PROTOCOL* Fmp = Fmp_->Protocol(*P->FmpInstance);
      if (Fmp != nullptr &&
          !EFI_ERROR(Db.InstallProtocol(&P->PciHandle, gEfiFirmwareManagementProtocolGuid, Fmp))) {
        P->FunctionFmp = Fmp;
      }
    }
  }

  if (Config_.SystemSetup) {
    const SystemSetupSpec& S = *Config_.SystemSetup;
    // The setup's device path is one vendor node; its settings are built with the flag true, and
    // ports build theirs with false.
    SetupPath_ = dp::Join({dp::Vendor(kSystemSetupPathGuid)});
    StubAccess(SetupAccess_.Protocol);
    SetupSettings_ =
        std::make_unique<HiiSettings>(Utf8Of(S.Fqdd), Utf8Of(S.Name), true, S.Settings);
    SetupAccess_.Attach(SetupSettings_.get());
    std::vector<std::pair<const EFI_GUID*, void*>> Pairs = {
        {&gEfiDevicePathProtocolGuid, dp::AsPath(SetupPath_)}};
    if (S.ConfigAccess) Pairs.push_back({&gEfiHiiConfigAccessProtocolGuid, &SetupAccess_.Protocol});
    if (EFI_ERROR(Db.InstallMultipleProtocolInterfaces(&SetupHandle_, Pairs))) {
      Findings_.push_back("setup: the machine refused the system setup");
      SetupHandle_ = nullptr;
    }
    if (S.PackageList && SetupHandle_ != nullptr) {
      SetupPackageList_ =
          Database_->Add(HiiDatabase::MinimalPackageList(ListGuid(0xFFFF)), SetupHandle_);
    }
    // Setup is added after every port, so the location instance lists the ports first.
    Where.Devices.push_back({SetupPath_, S.Name, S.Fqdd});
  }
  // Built last, so it answers for every path gathered above, setup included.
  Location_ = std::make_unique<LocationInstance>(Owner_, std::move(Where));
}

NicAdapters::~NicAdapters() {
  const bool Booted = Owner_.Booted();
  HandleDatabase* Db = Booted ? &Owner_.Handles() : nullptr;
  // The location instance goes first, which also removes any open filter it had in place.
  // Protocols installed on the PCI handles come off before Fmp_ is destroyed.
  Location_.reset();
  for (auto& P : Ports_) {
    if (Booted && P->FunctionFmp != nullptr) {
      Db->UninstallMultipleProtocolInterfaces(
          P->PciHandle, {{&gEfiFirmwareManagementProtocolGuid, P->FunctionFmp}});
    }
  }
  Fmp_.reset();
  if (SetupHandle_ != nullptr && Booted) {
    if (SetupPackageList_ != nullptr) Database_->Remove(SetupPackageList_);
    std::vector<std::pair<const EFI_GUID*, void*>> Pairs = {
        {&gEfiDevicePathProtocolGuid, dp::AsPath(SetupPath_)}};
    if (Config_.SystemSetup->ConfigAccess) {
      Pairs.push_back({&gEfiHiiConfigAccessProtocolGuid, &SetupAccess_.Protocol});
    }
    Db->UninstallMultipleProtocolInterfaces(SetupHandle_, Pairs);
  }
  for (auto& P : Ports_) {
    // All handle and database work needs a booted machine; Booted does not change inside the loop.
    if (!Booted) break;
    // A port's package list is removed before the handle it was registered on.
    if (P->PackageList != nullptr) Database_->Remove(P->PackageList);
    if (P->ChildHandle != nullptr) {
      Db->UninstallMultipleProtocolInterfaces(
          P->ChildHandle, {{&gEfiDevicePathProtocolGuid, dp::AsPath(P->ChildPath)}});
    }
    if (P->PciHandle == nullptr) continue;
    std::vector<std::pair<const EFI_GUID*, void*>> Pairs = {
        {&gEfiDevicePathProtocolGuid, dp::AsPath(P->PciPath)},
        {&gEfiPciIoProtocolGuid, &P->Pci.Protocol}};
    if (P->Spec.Hii != NicHiiPlace::None) {
      Pairs.push_back({&gEfiHiiConfigAccessProtocolGuid, P->AccessProtocol()});
    }
    Db->UninstallMultipleProtocolInterfaces(P->PciHandle, Pairs);
  }
  for (auto& P : Ports_) {
    // A zero signature makes From return nullptr for any call that still reaches this port's
    // protocol, booted or not.
    P->Pci.Signature = 0;
    P->Access.Detach();
  }
  SetupAccess_.Detach();
  // Routing and strings are released before the database they were built on.
  Routing_.reset();
  Strings_.reset();
  OwnDatabase_.reset();
}

NicAdapters::Port* NicAdapters::From(EFI_PCI_IO_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  auto* Record = reinterpret_cast<Port::PciRecord*>(This);
  return Record->Signature == kSignature ? Record->Owner : nullptr;
}

std::string NicAdapters::Tag(const Port& P) const {
  // For example, "nic0.1" for function 1 of card 0.
  return "nic" + std::to_string(P.Card) + "." + std::to_string(P.Spec.Function);
}

EFI_STATUS NicAdapters::ConfigRead(Port& P, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                   UINTN Count, VOID* Buffer) {
  EFI_STATUS Status = EFI_SUCCESS;
  // The width enum is grouped in fours: Width 2 is a plain 4-byte read, 6 a FIFO 4-byte read, and
  // 10 a fill 4-byte read.
  const UINT32 Kind = UINT32(Width) / 4;  // 0 plain, 1 fifo, 2 fill
  const UINT32 Size = 1u << (UINT32(Width) % 4);
  const UINT64 First = Offset;
  // A FIFO read keeps rereading the same Size bytes, so its span does not grow with Count.
  const UINT64 Span = Kind == 1 ? Size : UINT64(Size) * Count;
  // Argument errors are checked before range errors. Bounding Count by kConfigSize / Size keeps
  // the span small: at Offset 0xFC, one 4-byte read fits exactly, but a count of 2 spans 8 > 4 and
  // is EFI_UNSUPPORTED.
  if (Width >= EfiPciIoWidthMaximum || Buffer == nullptr) {
    Status = EFI_INVALID_PARAMETER;
  } else if (Offset % Size != 0 || Count == 0 || First > kConfigSize ||
             (Kind != 1 && Count > kConfigSize / Size) || Span > kConfigSize - First) {
    Status = EFI_UNSUPPORTED;
  } else {
    auto* Out = static_cast<UINT8*>(Buffer);
    for (UINTN I = 0; I < Count; ++I) {
      // FIFO reads the same offset into successive buffer slots, fill reads successive offsets
      // into the same slot (the last one remains), and a plain read advances both.
      const UINT32 At = Kind == 1 ? Offset : UINT32(Offset + I * Size);
      std::memcpy(Kind == 2 ? Out : Out + I * Size, P.Config + At, Size);
    }
  }
  // Every call is recorded, failures included.
  Calls_.push_back(Tag(P) + " Pci.Read width=" + std::to_string(UINT32(Width)) + " offset=" +
                   Hex(Offset) + " count=" + std::to_string(Count) + " -> " + Hex(Status));
  return Status;
}

}  // namespace sim
