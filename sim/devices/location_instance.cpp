// The simulated location instances of outside drivers: answer for their own
// device paths, record every call, fail on demand.
#include "sim/devices/location_instance.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/handles.h"
#include "sim/machine.h"
#include "sim/shell_impl.h"
#include "sim/utf8.h"

namespace sim {

namespace {

// Registry of every constructed instance, in construction order. The constructor appends and the
// destructor erases, and both From and RefusedOpen search it, so only a pointer into a live
// instance is ever trusted. A function-local static, so it exists before the first instance is
// built.
std::vector<LocationInstance*>& LiveInstances() {
  static std::vector<LocationInstance*> Live;
  return Live;
}

// The machine's own members while the open filter is in front of them.
struct OpenFilter {
  // Owner is nullptr while no filter is installed; otherwise it and the two saved members are the
  // machine's own services that the filter forwards to.
  Machine* Owner = nullptr;
  EFI_HANDLE_PROTOCOL HandleProtocol = nullptr;
  EFI_OPEN_PROTOCOL OpenProtocol = nullptr;
};
OpenFilter& Filter() {
  static OpenFilter F;
  return F;
}

// The status a refusing instance sets for Handle and Protocol, if any.
std::optional<EFI_STATUS> RefusedOpen(EFI_HANDLE Handle, const EFI_GUID* Protocol) {
  // Only requests for the location instance GUID can be refused; a NULL Protocol or any other GUID
  // goes straight to the machine. The first live instance on Handle with a non-success OpenFailure
  // decides the status.
  if (Protocol == nullptr ||
      std::memcmp(Protocol, &gDeviceLocationInstanceProtocolGuid, sizeof(EFI_GUID)) != 0) {
    return std::nullopt;
  }
  for (LocationInstance* I : LiveInstances()) {
    if (I->Handle() == Handle && I->OpenFailure() != EFI_SUCCESS) return I->OpenFailure();
  }
  return std::nullopt;
}

EFI_STATUS EFIAPI FilteredHandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                         VOID** Interface) {
  // The refusal also clears *Interface, so a caller that ignores the status still gets no table.
  if (auto Status = RefusedOpen(Handle, Protocol)) {
    if (Interface != nullptr) *Interface = nullptr;
    return *Status;
  }
  return Filter().HandleProtocol(Handle, Protocol, Interface);
}

EFI_STATUS EFIAPI FilteredOpenProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                       VOID** Interface, EFI_HANDLE AgentHandle,
                                       EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  if (auto Status = RefusedOpen(Handle, Protocol)) {
    if (Interface != nullptr) *Interface = nullptr;
    return *Status;
  }
  return Filter().OpenProtocol(Handle, Protocol, Interface, AgentHandle, ControllerHandle,
                               Attributes);
}

// Puts the filter in front of Owner's services while some instance refuses
// opens, and takes it away (when the members are still the filter's) once
// none does.
void UpdateFilter(Machine& Owner) {
  // The filter is wanted while at least one live instance has a non-success OpenFailure.
  bool Wanted = std::any_of(LiveInstances().begin(), LiveInstances().end(),
                            [](LocationInstance* I) { return I->OpenFailure() != EFI_SUCCESS; });
  OpenFilter& F = Filter();
  // A filter left from a machine that was shut down is forgotten.
  if (F.Owner != nullptr && F.Owner != &Owner) F = {};
  EFI_BOOT_SERVICES* Bs = Owner.BootServices();
  // Members are saved only when no filter is in place; saving again would store the filter's own
  // functions as the originals and make forwarding call itself.
  if (Wanted && F.Owner == nullptr) {
    F = {&Owner, Bs->HandleProtocol, Bs->OpenProtocol};
    Bs->HandleProtocol = FilteredHandleProtocol;
    Bs->OpenProtocol = FilteredOpenProtocol;
  } else if (!Wanted && F.Owner == &Owner) {
    // Only members that still point at the filter are restored, so a member that other code has
    // since replaced is left alone.
    if (Bs->HandleProtocol == FilteredHandleProtocol) Bs->HandleProtocol = F.HandleProtocol;
    if (Bs->OpenProtocol == FilteredOpenProtocol) Bs->OpenProtocol = F.OpenProtocol;
    F = {};
  } else {
    // Nothing was changed, so the table checksums are not touched.
    return;
  }
  // The boot services table was edited in place, so its checksums are refreshed.
  Owner.RefreshTableCrcs();
}

// A new pool copy of Text; nullptr when the pool is exhausted.
CHAR16* PoolCopy(Machine& Owner, const std::u16string& Text) {
  VOID* Buffer = nullptr;
  // The size includes the terminator, and memcpy copies the null from c_str: "NIC" takes (3 + 1) *
  // 2 = 8 bytes.
  UINTN Size = (Text.size() + 1) * sizeof(CHAR16);
  if (EFI_ERROR(Owner.BootServices()->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return nullptr;
  }
  std::memcpy(Buffer, Text.c_str(), Size);
  return static_cast<CHAR16*>(Buffer);
}

}  // namespace

LocationInstance::LocationInstance(Machine& Owner, LocationInstanceConfig Config)
    : Owner_(Owner), Config_(std::move(Config)) {
  // Languages_ owns the text that SupportedLanguages points to; the class cannot be copied, so the
  // pointer stays valid for the instance's life.
  Record_.Table.GetLocation = GetLocationThunk;
  Record_.Table.GetFqdd = GetFqddThunk;
  if (Config_.SupportedLanguages) {
    Languages_ = *Config_.SupportedLanguages;
    Record_.Table.SupportedLanguages = Languages_.data();
  }
  Record_.Signature = kSignature;
  Record_.Owner = this;
  LiveInstances().push_back(this);
  if (Config_.Install) {
    EFI_STATUS Status = Owner_.Handles().InstallProtocol(
        &Handle_, gDeviceLocationInstanceProtocolGuid, &Record_.Table);
    // When install fails, Handle_ stays nullptr, so RefusedOpen never matches this instance and
    // the destructor skips the uninstall.
    if (EFI_ERROR(Status)) Handle_ = nullptr;
  }
}

LocationInstance::~LocationInstance() {
  if (Handle_ != nullptr && Owner_.Booted()) {
    Owner_.Handles().UninstallProtocol(Handle_, gDeviceLocationInstanceProtocolGuid,
                                       &Record_.Table);
  }
  auto& Live = LiveInstances();
  // The instance leaves the registry before the filter is updated, so its own OpenFailure no
  // longer keeps the filter in place.
  Live.erase(std::remove(Live.begin(), Live.end(), this), Live.end());
  if (Owner_.Booted()) UpdateFilter(Owner_);
}

void LocationInstance::FailOpen(EFI_STATUS Status) {
  // The status is set before the filter is updated; EFI_SUCCESS from the last refusing instance
  // takes the filter away.
  OpenFailure_ = Status;
  UpdateFilter(Owner_);
}

LocationInstance* LocationInstance::From(DEVICE_LOCATION_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  for (LocationInstance* I : LiveInstances()) {
    // This is compared with the address of each live instance's table, so a stale or foreign
    // pointer yields nullptr without being dereferenced; the signature is checked as well.
    if (&I->Record_.Table == This) {
      return I->Record_.Signature == kSignature ? I->Record_.Owner : nullptr;
    }
  }
  return nullptr;
}

EFI_STATUS LocationInstance::Log(Op Member, EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                 const CHAR8* Language, EFI_STATUS Status, bool Injected) {
  Call C;
  C.Member = Member;
  C.Path = DevicePath == nullptr ? "(null)" : Utf8Of(DevicePathText(DevicePath));
  if (Language != nullptr) C.Language = std::string(Language);
  C.Status = Status;
  C.Injected = Injected;
  Calls_.push_back(std::move(C));
  // Returns Status, so callers can answer and record in one step.
  return Status;
}

const LocationDevice* LocationInstance::Answerer(Op Member, EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                                 const CHAR8* Language, bool HasOutputs,
                                                 EFI_STATUS* Status) {
  // A one-shot FailNext for this member wins over FailWith and is erased once used. For example,
  // after FailWith(EFI_DEVICE_ERROR) and FailNext(GetFqdd, EFI_NOT_FOUND), the next GetFqdd
  // answers EFI_NOT_FOUND and later ones answer EFI_DEVICE_ERROR. Faults are applied before the
  // argument checks, so even a NULL path gets the injected status.
  auto Next = FailNext_.find(Member);
  if (Next != FailNext_.end() || FailWith_ != EFI_SUCCESS) {
    EFI_STATUS Injected = FailWith_;
    if (Next != FailNext_.end()) {
      Injected = Next->second;
      FailNext_.erase(Next);
    }
    *Status = Log(Member, DevicePath, Language, Injected, true);
    return nullptr;
  }
  if (DevicePath == nullptr || !HasOutputs ||
      (Language == nullptr && !Config_.AcceptNullLanguage)) {
    *Status = Log(Member, DevicePath, Language, EFI_INVALID_PARAMETER);
    return nullptr;
  }
  // The whole path is compared byte for byte; an empty copy never matches, and with duplicate
  // paths the first device listed answers.
  dp::Bytes Asked = dp::Copy(DevicePath);
  for (const LocationDevice& D : Config_.Devices) {
    if (!Asked.empty() && D.Path == Asked) return &D;
  }
  *Status = Log(Member, DevicePath, Language, EFI_UNSUPPORTED);
  return nullptr;
}

EFI_STATUS LocationInstance::GetLocation(EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                         const CHAR8* Language, CHAR16** Name, CHAR16** Fqdd) {
  EFI_STATUS Status = EFI_SUCCESS;
  const LocationDevice* D =
      Answerer(Op::GetLocation, DevicePath, Language, Name != nullptr && Fqdd != nullptr, &Status);
  // Answerer has already recorded a failure, so the call is recorded only once; on success nothing
  // is recorded yet.
  if (D == nullptr) return Status;
  CHAR16* NewName = PoolCopy(Owner_, D->Name);
  // Fqdd is copied only if Name was, and on failure Name is freed, so the caller's outputs are
  // untouched and nothing stays allocated.
  CHAR16* NewFqdd = NewName == nullptr ? nullptr : PoolCopy(Owner_, D->Fqdd);
  if (NewFqdd == nullptr) {
    if (NewName != nullptr) Owner_.BootServices()->FreePool(NewName);
    return Log(Op::GetLocation, DevicePath, Language, EFI_OUT_OF_RESOURCES);
  }
  *Name = NewName;
  *Fqdd = NewFqdd;
  return Log(Op::GetLocation, DevicePath, Language, EFI_SUCCESS);
}

EFI_STATUS LocationInstance::GetFqdd(EFI_DEVICE_PATH_PROTOCOL* DevicePath, const CHAR8* Language,
                                     CHAR16** Fqdd) {
  EFI_STATUS Status = EFI_SUCCESS;
  const LocationDevice* D = Answerer(Op::GetFqdd, DevicePath, Language, Fqdd != nullptr, &Status);
  if (D == nullptr) return Status;
  CHAR16* NewFqdd = PoolCopy(Owner_, D->Fqdd);
  // On an exhausted pool, *Fqdd is left as it was.
  if (NewFqdd == nullptr) return Log(Op::GetFqdd, DevicePath, Language, EFI_OUT_OF_RESOURCES);
  *Fqdd = NewFqdd;
  return Log(Op::GetFqdd, DevicePath, Language, EFI_SUCCESS);
}

std::string LocationInstance::Describe(const Call& C) {
  char Status[24];
  // The status is printed in hexadecimal, for example 0x0 for EFI_SUCCESS.
  std::snprintf(Status, sizeof(Status), "0x%llX", static_cast<unsigned long long>(C.Status));
  return std::string(C.Member == Op::GetLocation ? "GetLocation " : "GetFqdd ") + C.Path +
         " language=" + (C.Language ? *C.Language : "NULL") + " -> " + Status +
         (C.Injected ? " (injected)" : "");
}

EFI_STATUS EFIAPI LocationInstance::GetLocationThunk(DEVICE_LOCATION_PROTOCOL* This,
                                                     EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                                     CHAR8* Language, CHAR16** Name, CHAR16** Fqdd,
                                                     VOID** Reserved) {
  (void)Reserved;
  // An unknown This answers EFI_INVALID_PARAMETER without a record, since there is no instance to
  // record it in; Reserved is ignored.
  LocationInstance* I = From(This);
  return I == nullptr ? EFI_INVALID_PARAMETER : I->GetLocation(DevicePath, Language, Name, Fqdd);
}

EFI_STATUS EFIAPI LocationInstance::GetFqddThunk(DEVICE_LOCATION_PROTOCOL* This,
                                                 EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                                 CHAR8* Language, CHAR16** Fqdd, VOID** Reserved) {
  (void)Reserved;
  LocationInstance* I = From(This);
  return I == nullptr ? EFI_INVALID_PARAMETER : I->GetFqdd(DevicePath, Language, Fqdd);
}

}  // namespace sim
