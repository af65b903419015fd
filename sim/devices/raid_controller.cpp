// The simulated RAID controllers: PCI I/O with the identity registers, the
// firmware stores of sim/devices/fmp.h, and the driver's controller names.
#include "sim/devices/raid_controller.h"

#include <cstdio>
#include <cstring>

#include "sim/device_paths.h"
#include "sim/handles.h"
#include "sim/hex.h"
#include "sim/machine.h"
#include "sim/thunk.h"

namespace sim {

namespace {

// Size of the configuration space that ConfigRead serves. It matches the 256-byte
// Controller::Config array, and every bounds check in ConfigRead is made against it.
constexpr UINT32 kConfigSize = 256;

// Stores the value least significant byte first, the PCI configuration-space order: a vendor id of
// 0x1000 gives Config[0] = 0x00 and Config[1] = 0x10.
void Put16(UINT8* Config, UINT32 Offset, UINT16 Value) {
  Config[Offset] = UINT8(Value);
  Config[Offset + 1] = UINT8(Value >> 8);
}

}  // namespace

FmpInstanceSpec RaidControllerSpec::DefaultFmp() {
  FmpInstanceSpec S;
  FmpImageSpec Image;
  Image.TypeId = kRaidImageTypeGuid;
  Image.IdName = u"RAID Controller Firmware";
  Image.Size = 0x200000;
  S.Images = {Image};
  return S;
}

// Each EFIAPI entry point maps its table pointer back to the owner through From and answers
// EFI_INVALID_PARAMETER when the signature does not match. It then hands the call to a member
// function that does the work and the logging.
struct RaidControllers::Thunks {
  static EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                   UINT32 Offset, UINTN Count, VOID* Buffer) {
    Controller* C = From(This);
    if (C == nullptr) return EFI_INVALID_PARAMETER;
    return C->Device->ConfigRead(*C, Width, Offset, Count, Buffer);
  }
  // Configuration writes are always refused. The call is still logged with its width, offset and
  // count, and the caller's buffer is never read.
  static EFI_STATUS EFIAPI PciWrite(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                    UINT32 Offset, UINTN Count, VOID*) {
    Controller* C = From(This);
    if (C == nullptr) return EFI_INVALID_PARAMETER;
    C->Device->Note("raid" + std::to_string(C->Number) +
                    " Pci.Write width=" + std::to_string(UINT32(Width)) + " offset=" + Hex(Offset) +
                    " count=" + std::to_string(Count) + " -> EFI_UNSUPPORTED");
    return EFI_UNSUPPORTED;
  }
  // The outcome is logged whether or not the call succeeds, and a null output pointer means
  // nothing is written. Device comes from the resolved PciDevice, not from the spec's optional
  // value.
  static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL* This, UINTN* Segment, UINTN* Bus,
                                       UINTN* Device, UINTN* Function) {
    Controller* C = From(This);
    if (C == nullptr) return EFI_INVALID_PARAMETER;
    EFI_STATUS Status = EFI_SUCCESS;
    if (Segment == nullptr || Bus == nullptr || Device == nullptr || Function == nullptr) {
      Status = EFI_INVALID_PARAMETER;
    } else {
      *Segment = C->Spec.Segment;
      *Bus = C->Spec.Bus;
      *Device = C->PciDevice;
      *Function = C->Spec.PciFunction;
    }
    C->Device->Note("raid" + std::to_string(C->Number) + " GetLocation -> " + Hex(Status));
    return Status;
  }
  // Only the one string from Language() is accepted, compared as a whole NUL-terminated string.
  // The name handed out points into Config_.DriverName, so it stays valid while this object lives.
  static EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language,
                                         CHAR16** Name) {
    RaidControllers* D = From(This);
    if (D == nullptr || Language == nullptr || Name == nullptr) return EFI_INVALID_PARAMETER;
    if (std::strcmp(reinterpret_cast<const char*>(Language),
                    reinterpret_cast<const char*>(D->Language())) != 0) {
      return EFI_UNSUPPORTED;
    }
    *Name = D->Config_.DriverName.data();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This,
                                             EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                             const CHAR8* Language, CHAR16** Name) {
    RaidControllers* D = From(This);
    if (D == nullptr) return EFI_INVALID_PARAMETER;
    return D->ControllerName(ControllerHandle, ChildHandle, Language, Name);
  }
};

// The firmware stores are built before any PCI I/O is installed. The Controller placement puts PCI
// I/O on the store's own handle, and the Child placement opens PCI I/O on behalf of the store
// handle; both are taken from Fmp_ below.
RaidControllers::RaidControllers(Machine& Owner, RaidConfig Config)
    : Owner_(Owner), Config_(std::move(Config)) {
  HandleDatabase& Db = Owner_.Handles();
  EFI_BOOT_SERVICES* Bs = Owner_.BootServices();

  // The firmware stores first: one instance per controller, placed on the
  // controller's PCI function (or a child of it).
  FmpConfig Stores;
  // Starts from an empty instance list so that instance N in FmpDevices is controller N, which
  // every Fmp_->Handle(N) call here relies on.
  Stores.Instances.clear();
  for (size_t N = 0; N < Config_.Controllers.size(); ++N) {
    auto C = std::make_unique<Controller>();
    C->Device = this;
    C->Number = N;
    C->Spec = Config_.Controllers[N];
    // An unset device number becomes 0x08 plus the controller's place in the list: the third
    // controller (N = 2) sits at device 0x0A.
    C->PciDevice = C->Spec.PciDevice.value_or(UINT8(0x08 + N));
    Put16(C->Config, PCI_VENDOR_ID_OFFSET, C->Spec.VendorId);
    Put16(C->Config, PCI_DEVICE_ID_OFFSET, C->Spec.DeviceId);
    Put16(C->Config, PCI_SUBSYSTEM_VENDOR_ID_OFFSET, C->Spec.SubVendorId);
    Put16(C->Config, PCI_SUBSYSTEM_ID_OFFSET, C->Spec.SubDeviceId);
    C->Config[0x0B] = 0x01;  // class: mass storage
    C->Config[0x0A] = 0x04;  // subclass: RAID
    // The store spec is a copy whose PCI location is overwritten from the controller, so the
    // firmware handle's path matches the PCI function whatever the caller put there.
    FmpInstanceSpec Store = C->Spec.Fmp;
    Store.PciDevice = C->PciDevice;
    Store.PciFunction = C->Spec.PciFunction;
    Store.ChildController.reset();
    // A child store is child controller 0 of the PCI function. For the other placements, any child
    // set in the spec was dropped by the reset above.
    if (C->Spec.FmpPlace == RaidFmpPlace::Child) Store.ChildController = 0;
    Stores.Instances.push_back(std::move(Store));
    Controllers_.push_back(std::move(C));
  }
  Fmp_ = std::make_unique<FmpDevices>(Owner_, std::move(Stores));
  for (const std::string& F : Fmp_->Findings()) Findings_.push_back(F);

  // The driver's handle and its name protocol.
  Name_.Signature = kSignature;
  Name_.Owner = this;
  Name_.Protocol.GetDriverName = Thunks::GetDriverName;
  Name_.Protocol.GetControllerName = Thunks::GetControllerName;
  Name_.Protocol.SupportedLanguages = Language();
  // The name protocol goes onto a new handle that InstallProtocol creates. With no name protocol
  // the driver still needs a handle to act as the agent in OpenProtocol.
  if (Config_.NameProtocol != RaidNameProtocol::None) {
    const EFI_GUID& Guid = Config_.NameProtocol == RaidNameProtocol::ComponentName2
                               ? gEfiComponentName2ProtocolGuid
                               : gEfiComponentNameProtocolGuid;
    if (EFI_ERROR(Db.InstallProtocol(&DriverHandle_, Guid, &Name_.Protocol))) {
      Findings_.push_back("raid: the machine refused the driver's name protocol");
    }
  } else {
    DriverHandle_ = Db.CreateHandle();
  }

  for (auto& CPtr : Controllers_) {
    Controller& C = *CPtr;
    C.Table.Signature = kSignature;
    C.Table.Owner = &C;
    EFI_PCI_IO_PROTOCOL& P = C.Table.Protocol;
    // Configuration reads and the location are simulated; the rest is not.
    Stub(P.PollMem);
    Stub(P.PollIo);
    Stub(P.Mem.Read);
    Stub(P.Mem.Write);
    Stub(P.Io.Read);
    Stub(P.Io.Write);
    P.Pci = {Thunks::PciRead, Thunks::PciWrite};
    Stub(P.CopyMem);
    Stub(P.Map);
    Stub(P.Unmap);
    Stub(P.AllocateBuffer);
    Stub(P.FreeBuffer);
    Stub(P.Flush);
    P.GetLocation = Thunks::GetLocation;
    Stub(P.Attributes);
    Stub(P.GetBarAttributes);
    Stub(P.SetBarAttributes);
    const std::string Tag = "raid" + std::to_string(C.Number);
    EFI_HANDLE Store = Fmp_->Handle(C.Number);
    // NoPciIo controllers get no PCI I/O, so PciHandle stays null; the destructor skips them and
    // ControllerName never matches them.
    if (C.Spec.FmpPlace == RaidFmpPlace::NoPciIo) continue;
    if (C.Spec.FmpPlace == RaidFmpPlace::Controller) {
      // PCI I/O joins the store's existing handle. A store without a handle counts as a refusal,
      // and a refused install leaves PciHandle null.
      C.PciHandle = Store;
      if (C.PciHandle == nullptr ||
          EFI_ERROR(Db.InstallProtocol(&C.PciHandle, gEfiPciIoProtocolGuid, &P))) {
        Findings_.push_back(Tag + ": the machine refused PCI I/O");
        C.PciHandle = nullptr;
        continue;
      }
    } else {
      // The Child placement gets a handle of its own carrying the PciRoot/Pci(d,f) path and PCI
      // I/O. The installed path interface points into C.Path, so that vector must stay unchanged
      // while it is installed.
      C.Path = dp::Join({dp::PciRoot(), dp::Pci(C.PciDevice, C.Spec.PciFunction)});
      if (EFI_ERROR(Db.InstallMultipleProtocolInterfaces(
              &C.PciHandle,
              {{&gEfiDevicePathProtocolGuid, dp::AsPath(C.Path)}, {&gEfiPciIoProtocolGuid, &P}}))) {
        Findings_.push_back(Tag + ": the machine refused the PCI function");
        C.PciHandle = nullptr;
        continue;
      }
      // Tells the destructor to remove the path and PCI I/O together rather than PCI I/O alone.
      C.PathInstalled = true;
    }
    // The driver manages the controller (and, for a child store, its child).
    VOID* Interface = nullptr;
    // Opening BY_DRIVER with DriverHandle_ as the agent records the driver as the manager of the
    // controller in the open-protocol information. A failure only adds a finding.
    if (EFI_ERROR(Bs->OpenProtocol(C.PciHandle, &gEfiPciIoProtocolGuid, &Interface, DriverHandle_,
                                   C.PciHandle, EFI_OPEN_PROTOCOL_BY_DRIVER))) {
      Findings_.push_back(Tag + ": the driver could not open PCI I/O");
    }
    // The BY_CHILD_CONTROLLER open names the store handle as the child, which is how the store
    // leads back to the driver. It is skipped when FmpDevices gave no handle.
    if (C.Spec.FmpPlace == RaidFmpPlace::Child && Store != nullptr &&
        EFI_ERROR(Bs->OpenProtocol(C.PciHandle, &gEfiPciIoProtocolGuid, &Interface, DriverHandle_,
                                   Store, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER))) {
      Findings_.push_back(Tag + ": the driver could not open PCI I/O for its child");
    }
  }
}

RaidControllers::~RaidControllers() {
  // With the machine shut down the handle database is left alone. Otherwise each open is closed
  // before the interfaces it refers to are uninstalled.
  if (Owner_.Booted()) {
    HandleDatabase& Db = Owner_.Handles();
    EFI_BOOT_SERVICES* Bs = Owner_.BootServices();
    for (auto& CPtr : Controllers_) {
      Controller& C = *CPtr;
      if (C.PciHandle == nullptr) continue;
      // The driver lets go of the controller before PCI I/O goes away.
      if (C.Spec.FmpPlace == RaidFmpPlace::Child && Fmp_->Handle(C.Number) != nullptr) {
        Bs->CloseProtocol(C.PciHandle, &gEfiPciIoProtocolGuid, DriverHandle_,
                          Fmp_->Handle(C.Number));
      }
      Bs->CloseProtocol(C.PciHandle, &gEfiPciIoProtocolGuid, DriverHandle_, C.PciHandle);
      if (C.PathInstalled) {
        Db.UninstallMultipleProtocolInterfaces(C.PciHandle,
                                               {{&gEfiDevicePathProtocolGuid, dp::AsPath(C.Path)},
                                                {&gEfiPciIoProtocolGuid, &C.Table.Protocol}});
      } else {
        Db.UninstallProtocol(C.PciHandle, gEfiPciIoProtocolGuid, &C.Table.Protocol);
      }
    }
    // The driver handle goes the way it was made: destroyed when it was created bare, otherwise
    // emptied by uninstalling its name protocol.
    if (DriverHandle_ != nullptr) {
      if (Config_.NameProtocol == RaidNameProtocol::None) {
        Db.DestroyHandle(DriverHandle_);
      } else {
        const EFI_GUID& Guid = Config_.NameProtocol == RaidNameProtocol::ComponentName2
                                   ? gEfiComponentName2ProtocolGuid
                                   : gEfiComponentNameProtocolGuid;
        Db.UninstallProtocol(DriverHandle_, Guid, &Name_.Protocol);
      }
    }
  }
  // The stores go only after PCI I/O is removed, since in the Controller placement PCI I/O sat on
  // a store's handle. Clearing the signatures then makes From reject any call still made through a
  // table.
  Fmp_.reset();
  for (auto& C : Controllers_) C->Table.Signature = 0;
  Name_.Signature = 0;
}

// The table is the first member of PciRecord, so the protocol pointer is also the record's
// address. The signature check rejects tables this class did not build or has already torn down.
RaidControllers::Controller* RaidControllers::From(EFI_PCI_IO_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  auto* Record = reinterpret_cast<PciRecord*>(This);
  return Record->Signature == kSignature ? Record->Owner : nullptr;
}

RaidControllers* RaidControllers::From(EFI_COMPONENT_NAME2_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  auto* Record = reinterpret_cast<NameRecord*>(This);
  return Record->Signature == kSignature ? Record->Owner : nullptr;
}

// Component Name uses ISO 639-2 codes and Component Name 2 uses RFC 4646 codes. With no name
// protocol the value is "en-US".
const CHAR8* RaidControllers::Language() const {
  return reinterpret_cast<const CHAR8*>(
      Config_.NameProtocol == RaidNameProtocol::ComponentName ? "eng" : "en-US");
}

EFI_STATUS RaidControllers::ConfigRead(Controller& C, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                       UINT32 Offset, UINTN Count, VOID* Buffer) {
  EFI_STATUS Status = EFI_SUCCESS;
  // Width packs the kind and the size. EfiPciIoWidthFillUint16 (9) gives Kind 2 (fill) and Size 1
  // << 1 = 2; EfiPciIoWidthUint32 (2) gives Kind 0 and Size 4.
  const UINT32 Kind = UINT32(Width) / 4;  // 0 plain, 1 fifo, 2 fill
  const UINT32 Size = 1u << (UINT32(Width) % 4);
  // The bytes the read touches in configuration space.
  UINT64 First = Offset;
  // A fifo read touches only Size bytes at Offset however often it repeats. Plain and fill reads
  // touch Size * Count bytes from Offset.
  UINT64 Span = Kind == 1 ? Size : UINT64(Size) * Count;
  if (Width >= EfiPciIoWidthMaximum || Buffer == nullptr) {
    Status = EFI_INVALID_PARAMETER;
  } else if (Offset % Size != 0) {
    Status = EFI_UNSUPPORTED;
  } else if (Count == 0 || First > kConfigSize || (Kind != 1 && Count > kConfigSize / Size) ||
             Span > kConfigSize - First) {
    // The count is bounded first: a huge one wraps the span to nothing.
    Status = EFI_UNSUPPORTED;
  } else if (C.Spec.FailAllReads || (C.Spec.FailReadOffset && *C.Spec.FailReadOffset >= First &&
                                     *C.Spec.FailReadOffset < First + Span)) {
    // A fault matches when FailReadOffset lies in [First, First + Span). With offset 0x2C, a
    // 4-byte read at 0x2C fails, and so does a 1-byte read at 0x2F. The buffer is not written.
    Status = C.Spec.ReadFailure;
  } else {
    auto* Out = static_cast<UINT8*>(Buffer);
    for (UINTN I = 0; I < Count; ++I) {
      // Fifo reads copy from the same offset each time. Fill reads write every element to the
      // start of the buffer, so only the last one remains.
      const UINT32 From = Kind == 1 ? Offset : UINT32(Offset + I * Size);
      UINT8* To = Kind == 2 ? Out : Out + I * Size;
      std::memcpy(To, C.Config + From, Size);
    }
  }
  Note("raid" + std::to_string(C.Number) + " Pci.Read width=" + std::to_string(UINT32(Width)) +
       " offset=" + Hex(Offset) + " count=" + std::to_string(Count) + " -> " + Hex(Status));
  return Status;
}

EFI_STATUS RaidControllers::ControllerName(EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                           const CHAR8* Language, CHAR16** Name) {
  EFI_STATUS Status = EFI_UNSUPPORTED;
  // Which starts past the end, so a call that matches no controller logs as "raid?".
  size_t Which = Controllers_.size();
  if (Language == nullptr || Name == nullptr) {
    Status = EFI_INVALID_PARAMETER;
  } else if (std::strcmp(reinterpret_cast<const char*>(Language),
                         reinterpret_cast<const char*>(this->Language())) == 0) {
    for (size_t N = 0; N < Controllers_.size(); ++N) {
      Controller& C = *Controllers_[N];
      if (C.PciHandle == nullptr || C.PciHandle != ControllerHandle) continue;
      // A child must be this controller's own firmware store.
      if (ChildHandle != nullptr &&
          (C.Spec.FmpPlace != RaidFmpPlace::Child || ChildHandle != Fmp_->Handle(N))) {
        // A child that is not this controller's own store ends the search with EFI_UNSUPPORTED.
        // Which is still unset here, so the log shows "raid?".
        break;
      }
      // A controller without a name answers EFI_UNSUPPORTED, but the log still names it.
      if (C.Spec.Name) {
        *Name = C.Spec.Name->data();
        Status = EFI_SUCCESS;
      }
      Which = N;
      break;
    }
  }
  Note((Which < Controllers_.size() ? "raid" + std::to_string(Which) : std::string("raid?")) +
       " GetControllerName child=" + (ChildHandle != nullptr ? "yes" : "no") +
       " lang=" + (Language != nullptr ? reinterpret_cast<const char*>(Language) : "(null)") +
       " -> " + Hex(Status));
  return Status;
}

void RaidControllers::SetName(size_t Controller, std::optional<std::u16string> Name) {
  Controllers_[Controller]->Spec.Name = std::move(Name);
}

// In ConfigRead, All takes precedence over Offset. Status is what every faulted read then returns.
void RaidControllers::FailReads(size_t Controller, bool All, std::optional<UINT32> Offset,
                                EFI_STATUS Status) {
  RaidControllerSpec& S = Controllers_[Controller]->Spec;
  S.FailAllReads = All;
  S.FailReadOffset = Offset;
  S.ReadFailure = Status;
}

}  // namespace sim
