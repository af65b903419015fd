// The simulated network and Fibre Channel adapters and the system setup.
#include "sim/devices/nic_adapters.h"

#include <cstdio>
#include <cstring>

#include "sim/handles.h"
#include "sim/machine.h"
#include "sim/thunk.h"
#include "sim/utf8.h"

namespace sim {

namespace {

constexpr UINT32 kPciRootHid = 0x0A0341D0;  // PNP0A03
constexpr UINT32 kConfigSize = 256;
constexpr UINT32 kChildController = 0;
constexpr UINT32 kFmpController = 0x10;

std::string Hex(UINT64 Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

void Put16(UINT8* Config, UINT32 Offset, UINT16 Value) {
  Config[Offset] = UINT8(Value);
  Config[Offset + 1] = UINT8(Value >> 8);
}

// Each package list gets a GUID of its own (the same for the same place).
EFI_GUID ListGuid(UINT32 Number) {
  return {0x6E1C0000u | Number, 0x4A11, 0x4B7C, {0x9F, 0x21, 0x4E, 0x49, 0x43, 0x48, 0x49, 0x49}};
}

void StubAccess(EFI_HII_CONFIG_ACCESS_PROTOCOL& A) {
  Stub(A.ExtractConfig);
  Stub(A.RouteConfig);
  A.Callback = nullptr;
}

}  // namespace

struct NicAdapters::Thunks {
  static EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                   UINT32 Offset, UINTN Count, VOID* Buffer) {
    Port* P = From(This);
    if (P == nullptr) return EFI_INVALID_PARAMETER;
    return P->Device->ConfigRead(*P, Width, Offset, Count, Buffer);
  }
  static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL* This, UINTN* Segment, UINTN* Bus,
                                       UINTN* Device, UINTN* Function) {
    Port* P = From(This);
    if (P == nullptr) return EFI_INVALID_PARAMETER;
    EFI_STATUS Status = EFI_SUCCESS;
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
  if (Database_ == nullptr) {
    OwnDatabase_ = std::make_unique<HiiDatabase>(Owner_);
    Database_ = OwnDatabase_.get();
  }
  HandleDatabase& Db = Owner_.Handles();
  LocationInstanceConfig Where;
  Where.SupportedLanguages = Config_.Languages;
  FmpConfig Stores;
  Stores.Instances.clear();
  UINT32 ListNumber = 0;

  for (size_t C = 0; C < Config_.Cards.size(); ++C) {
    const NicCardSpec& Card = Config_.Cards[C];
    for (const NicFunctionSpec& F : Card.Functions) {
      auto P = std::make_unique<Port>();
      P->Device = this;
      P->Card = C;
      P->Spec = F;
      P->PciDevice = Card.PciDevice.value_or(UINT8(0x03 + C));
      Put16(P->Config, PCI_VENDOR_ID_OFFSET, Card.VendorId);
      Put16(P->Config, PCI_DEVICE_ID_OFFSET, Card.DeviceId);
      Put16(P->Config, PCI_SUBSYSTEM_VENDOR_ID_OFFSET, Card.SubVendorId);
      Put16(P->Config, PCI_SUBSYSTEM_ID_OFFSET, Card.SubDeviceId);
      P->Config[0x0B] = 0x02;  // class: network
      P->PciPath = dp::Join({dp::Acpi(kPciRootHid, 0), dp::Pci(P->PciDevice, F.Function)});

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

      std::vector<std::pair<const EFI_GUID*, void*>> Pairs = {
          {&gEfiDevicePathProtocolGuid, dp::AsPath(P->PciPath)}, {&gEfiPciIoProtocolGuid, &Io}};
      if (F.Hii != NicHiiPlace::None)
        Pairs.push_back({&gEfiHiiConfigAccessProtocolGuid, &P->Access.Protocol});
      if (EFI_ERROR(Db.InstallMultipleProtocolInterfaces(&P->PciHandle, Pairs))) {
        Findings_.push_back(Tag(*P) + ": the machine refused the PCI function");
        P->PciHandle = nullptr;
      }
      if (F.Hii == NicHiiPlace::Parent) {
        P->ChildPath = dp::Append(dp::AsPath(P->PciPath), dp::Controller(kChildController));
        if (EFI_ERROR(Db.InstallMultipleProtocolInterfaces(
                &P->ChildHandle, {{&gEfiDevicePathProtocolGuid, dp::AsPath(P->ChildPath)}}))) {
          Findings_.push_back(Tag(*P) + ": the machine refused the child controller");
          P->ChildHandle = nullptr;
        }
      }
      if (F.Hii != NicHiiPlace::None && F.PackageList && P->PciHandle != nullptr) {
        P->PackageList =
            Database_->Add(HiiDatabase::MinimalPackageList(ListGuid(++ListNumber)), P->PciHandle);
      }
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
        P->FmpInstance = Stores.Instances.size();
        Stores.Instances.push_back(std::move(Store));
      }
      Ports_.push_back(std::move(P));
    }
  }
  if (!Stores.Instances.empty()) {
    Fmp_ = std::make_unique<FmpDevices>(Owner_, std::move(Stores));
    for (const std::string& F : Fmp_->Findings()) Findings_.push_back(F);
  }

  if (Config_.SystemSetup) {
    const SystemSetupSpec& S = *Config_.SystemSetup;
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
    Where.Devices.push_back({SetupPath_, S.Name, S.Fqdd});
  }
  Location_ = std::make_unique<LocationInstance>(Owner_, std::move(Where));
}

NicAdapters::~NicAdapters() {
  const bool Booted = Owner_.Booted();
  HandleDatabase* Db = Booted ? &Owner_.Handles() : nullptr;
  Location_.reset();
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
    if (!Booted) break;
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
      Pairs.push_back({&gEfiHiiConfigAccessProtocolGuid, &P->Access.Protocol});
    }
    Db->UninstallMultipleProtocolInterfaces(P->PciHandle, Pairs);
  }
  for (auto& P : Ports_) {
    P->Pci.Signature = 0;
    P->Access.Detach();
  }
  SetupAccess_.Detach();
  OwnDatabase_.reset();
}

NicAdapters::Port* NicAdapters::From(EFI_PCI_IO_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  auto* Record = reinterpret_cast<Port::PciRecord*>(This);
  return Record->Signature == kSignature ? Record->Owner : nullptr;
}

std::string NicAdapters::Tag(const Port& P) const {
  return "nic" + std::to_string(P.Card) + "." + std::to_string(P.Spec.Function);
}

EFI_STATUS NicAdapters::ConfigRead(Port& P, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                   UINTN Count, VOID* Buffer) {
  EFI_STATUS Status = EFI_SUCCESS;
  const UINT32 Kind = UINT32(Width) / 4;  // 0 plain, 1 fifo, 2 fill
  const UINT32 Size = 1u << (UINT32(Width) % 4);
  const UINT64 First = Offset;
  const UINT64 Span = Kind == 1 ? Size : UINT64(Size) * Count;
  if (Width >= EfiPciIoWidthMaximum || Buffer == nullptr) {
    Status = EFI_INVALID_PARAMETER;
  } else if (Offset % Size != 0 || Count == 0 || First > kConfigSize ||
             (Kind != 1 && Count > kConfigSize / Size) || Span > kConfigSize - First) {
    Status = EFI_UNSUPPORTED;
  } else {
    auto* Out = static_cast<UINT8*>(Buffer);
    for (UINTN I = 0; I < Count; ++I) {
      const UINT32 At = Kind == 1 ? Offset : UINT32(Offset + I * Size);
      std::memcpy(Kind == 2 ? Out : Out + I * Size, P.Config + At, Size);
    }
  }
  Calls_.push_back(Tag(P) + " Pci.Read width=" + std::to_string(UINT32(Width)) + " offset=" +
                   Hex(Offset) + " count=" + std::to_string(Count) + " -> " + Hex(Status));
  return Status;
}

}  // namespace sim
