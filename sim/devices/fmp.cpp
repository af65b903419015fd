// The simulated firmware stores: descriptors, scripted checks and writes,
// pending versions applied by a reset, fault switches.
#include "sim/devices/fmp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/clock.h"
#include "sim/device_paths.h"
#include "sim/handles.h"
#include "sim/machine.h"
#include "sim/pool.h"

namespace sim {

namespace {

// Fills every byte past sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR) when the configured DescriptorSize
// is larger, so a caller that steps by sizeof reads these bytes instead of the next descriptor.
constexpr UINT8 kPadding = 0xA5;  // fills a descriptor's tail beyond sizeof

// Shared list of every constructed FmpDevices, used because the thunks receive only This. The
// constructor adds the device, the destructor removes it, and From searches the list to map a
// table back to its instance.
std::vector<FmpDevices*>& Live() {
  static std::vector<FmpDevices*> Devices;
  return Devices;
}

// Upper-case hex with a 0x prefix, as used for statuses in CallLines. 24 chars hold "0x", 16
// digits and the terminator.
std::string Hex(UINT64 Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

}  // namespace

// These entry points use the firmware calling convention and fill every table. Each resolves This
// to its Instance and forwards to the owning device. A null, foreign or cleared table answers
// EFI_INVALID_PARAMETER and is not logged as a call.
struct FmpDevices::Thunks {
  static EFI_STATUS EFIAPI GetImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This,
                                        UINTN* ImageInfoSize, EFI_FIRMWARE_IMAGE_DESCRIPTOR* Info,
                                        UINT32* DescriptorVersion, UINT8* DescriptorCount,
                                        UINTN* DescriptorSize, UINT32* PackageVersion,
                                        CHAR16** PackageVersionName) {
    Instance* I = From(This);
    if (I == nullptr) return EFI_INVALID_PARAMETER;
    return I->Device->GetImageInfo(*I, ImageInfoSize, Info, DescriptorVersion, DescriptorCount,
                                   DescriptorSize, PackageVersion, PackageVersionName);
  }
  static EFI_STATUS EFIAPI GetImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINT8 Index,
                                    VOID* Image, UINTN* ImageSize) {
    Instance* I = From(This);
    if (I == nullptr) return EFI_INVALID_PARAMETER;
    return I->Device->GetImage(*I, Index, Image, ImageSize);
  }
  static EFI_STATUS EFIAPI SetImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINT8 Index,
                                    const VOID* Image, UINTN ImageSize, const VOID* VendorCode,
                                    EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress,
                                    CHAR16** AbortReason) {
    Instance* I = From(This);
    if (I == nullptr) return EFI_INVALID_PARAMETER;
    return I->Device->SetImage(*I, Index, Image, ImageSize, VendorCode, Progress, AbortReason);
  }
  static EFI_STATUS EFIAPI CheckImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINT8 Index,
                                      const VOID* Image, UINTN ImageSize, UINT32* ImageUpdatable) {
    Instance* I = From(This);
    if (I == nullptr) return EFI_INVALID_PARAMETER;
    return I->Device->CheckImage(*I, Index, Image, ImageSize, ImageUpdatable);
  }
  static EFI_STATUS EFIAPI GetPackageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This,
                                          UINT32* PackageVersion, CHAR16** PackageVersionName,
                                          UINT32* NameMaxLen, UINT64* AttributesSupported,
                                          UINT64* AttributesSetting) {
    Instance* I = From(This);
    if (I == nullptr) return EFI_INVALID_PARAMETER;
    return I->Device->GetPackageInfo(*I, PackageVersion, PackageVersionName, NameMaxLen,
                                     AttributesSupported, AttributesSetting);
  }
  // SetPackageInfo ignores all its arguments. It still counts the call and honours a fault switch;
  // otherwise it logs and answers EFI_UNSUPPORTED.
  static EFI_STATUS EFIAPI SetPackageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, const VOID*,
                                          UINTN, const VOID*, UINT32, const CHAR16*) {
    Instance* I = From(This);
    if (I == nullptr) return EFI_INVALID_PARAMETER;
    FmpDevices& D = *I->Device;
    Call C{I->Number, Op::SetPackageInfo};
    EFI_STATUS Status;
    if (D.TakeFault(*I, Op::SetPackageInfo, &Status)) {
      C.Injected = true;
      C.Status = Status;
      return D.Note(C);
    }
    C.Status = EFI_UNSUPPORTED;
    return D.Note(C);
  }
};

// The device registers in Live before any instance exists; From only walks Instances_, so an empty
// device is harmless.
FmpDevices::FmpDevices(Machine& Owner, FmpConfig Config) : Owner_(Owner) {
  Live().push_back(this);
  HandleDatabase& Db = Owner_.Handles();
  // N is the instance number used in call lines, findings and the default PCI device. For example,
  // instance 2 gets Pci(0x12, function).
  for (size_t N = 0; N < Config.Instances.size(); ++N) {
    auto I = std::make_unique<Instance>();
    I->Device = this;
    I->Number = N;
    I->Spec = std::move(Config.Instances[N]);
    for (const FmpImageSpec& S : I->Spec.Images) {
      Image Img;
      Img.Spec = S;
      Img.IdName = S.IdName;
      Img.VersionName = S.VersionName;
      Img.Version = S.Version;
      Img.Content = S.Content;
      // LastAttemptVersion starts at the running version, and LastAttemptStatus keeps its success
      // default, so a fresh image reports its current version as the last attempt.
      Img.LastAttemptVersion = S.Version;
      I->Images.push_back(std::move(Img));
    }
    // ImageIndex and DescriptorCount are UINT8, so images beyond 255 are dropped with a finding.
    // For example, 300 configured images keep the first 255.
    if (I->Images.size() > 0xFF) {
      Findings_.push_back("fmp" + std::to_string(N) + ": more than 255 images");
      I->Images.resize(0xFF);
    }
    // From accepts this table only while the signature holds; the destructor zeroes it.
    I->Table.Signature = kSignature;
    I->Table.Owner = I.get();
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL& P = I->Table.Protocol;
    P.GetImageInfo = Thunks::GetImageInfo;
    P.GetImage = Thunks::GetImage;
    P.SetImage = Thunks::SetImage;
    P.CheckImage = Thunks::CheckImage;
    P.GetPackageInfo = Thunks::GetPackageInfo;
    P.SetPackageInfo = Thunks::SetPackageInfo;
    // Path owns the device path bytes handed to the handle database. It and the table live in a
    // heap Instance owned by unique_ptr, so their addresses stay put when Instances_ grows.
    I->Path = dp::Join(
        {dp::PciRoot(), dp::Pci(I->Spec.PciDevice.value_or(UINT8(0x10 + N)), I->Spec.PciFunction)});
    if (I->Spec.ChildController) {
      I->Path = dp::Append(dp::AsPath(I->Path), dp::Controller(*I->Spec.ChildController));
    }
    std::vector<std::pair<const EFI_GUID*, void*>> Pairs = {
        {&gEfiDevicePathProtocolGuid, dp::AsPath(I->Path)}};
    // With OnHandle the path pair is dropped because the handle keeps its own path. Handle is
    // preset so the install adds to that handle instead of creating one.
    if (I->Spec.OnHandle != nullptr) {
      Pairs.clear();
      I->Handle = I->Spec.OnHandle;
    }
    // With Install false only the path goes on. With OnHandle as well, Pairs is empty and nothing
    // is installed; the handle is kept as given.
    if (I->Spec.Install) Pairs.push_back({&gEfiFirmwareManagementProtocolGuid, &P});
    // On refusal Handle is cleared so the destructor skips the uninstall. The table is still
    // built, so Protocol(N) can be called directly.
    if (!Pairs.empty() && EFI_ERROR(Db.InstallMultipleProtocolInterfaces(&I->Handle, Pairs))) {
      Findings_.push_back("fmp" + std::to_string(N) + ": the machine refused the install");
      I->Handle = nullptr;
    }
    Instances_.push_back(std::move(I));
  }
}

FmpDevices::~FmpDevices() {
  // Uninstalls only while the machine is booted; otherwise it skips the handle database and just
  // invalidates the tables.
  if (Owner_.Booted()) {
    for (auto& I : Instances_) {
      if (I->Handle == nullptr) continue;
      std::vector<std::pair<const EFI_GUID*, void*>> Pairs = {
          {&gEfiDevicePathProtocolGuid, dp::AsPath(I->Path)}};
      // Mirrors the constructor's pairs, so exactly the interfaces that were installed come off.
      if (I->Spec.OnHandle != nullptr) Pairs.clear();
      if (I->Spec.Install)
        Pairs.push_back({&gEfiFirmwareManagementProtocolGuid, &I->Table.Protocol});
      if (!Pairs.empty()) Owner_.Handles().UninstallMultipleProtocolInterfaces(I->Handle, Pairs);
    }
  }
  for (auto& I : Instances_) I->Table.Signature = 0;
  auto& Devices = Live();
  Devices.erase(std::remove(Devices.begin(), Devices.end(), this), Devices.end());
}

// Linear search over every live device's instances by table address. A matching table whose
// signature was cleared gives nullptr rather than a later match.
FmpDevices::Instance* FmpDevices::From(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  for (FmpDevices* Device : Live()) {
    for (auto& I : Device->Instances_) {
      if (&I->Table.Protocol == This) return I->Table.Signature == kSignature ? I.get() : nullptr;
    }
  }
  return nullptr;
}

const char* FmpDevices::OpName(Op Which) {
  switch (Which) {
    case Op::GetImageInfo:
      return "GetImageInfo";
    case Op::GetImage:
      return "GetImage";
    case Op::SetImage:
      return "SetImage";
    case Op::CheckImage:
      return "CheckImage";
    case Op::GetPackageInfo:
      return "GetPackageInfo";
    case Op::SetPackageInfo:
      return "SetPackageInfo";
  }
  return "?";
}

bool FmpDevices::TakeFault(Instance& I, Op Which, EFI_STATUS* Status) {
  // Every call is counted before faults are checked, so numbering is 1-based and includes calls a
  // fault answered. For example, FailAt N=3 after two calls: the third call gets Number 3 >= From
  // 3, answers, and the Once switch is erased.
  UINT64 Number = ++I.CallCount[Which];
  auto It = I.Faults.find(Which);
  if (It == I.Faults.end() || Number < It->second.From) return false;
  *Status = It->second.Status;
  if (It->second.Once) I.Faults.erase(It);
  return true;
}

FmpDevices::Image* FmpDevices::FindImage(Instance& I, UINT8 Index) {
  // Matches the configured ImageIndex, not the vector position. With duplicate indices the first
  // wins; an unknown index gives nullptr.
  for (Image& Img : I.Images) {
    if (Img.Spec.Index == Index) return &Img;
  }
  return nullptr;
}

EFI_STATUS FmpDevices::Note(Call C) {
  // Time is stamped when the call is logged, i.e. when it ends. Returning the status lets every
  // member finish with return Note(C).
  C.AtNs = Owner_.Clock().Now();
  Calls_.push_back(C);
  return C.Status;
}

CHAR16* FmpDevices::PoolCopy(const std::u16string& Text) {
  VOID* Buffer = nullptr;
  // Counts the terminator too: "1.0" needs (3 + 1) * 2 = 8 bytes. The block comes from the
  // machine's pool, and the caller frees it.
  UINTN Bytes = (Text.size() + 1) * sizeof(CHAR16);
  if (EFI_ERROR(Owner_.Pool().Allocate(EfiBootServicesData, Bytes, &Buffer))) return nullptr;
  std::memcpy(Buffer, Text.c_str(), Bytes);
  return static_cast<CHAR16*>(Buffer);
}

EFI_STATUS FmpDevices::GetImageInfo(Instance& I, UINTN* ImageInfoSize,
                                    EFI_FIRMWARE_IMAGE_DESCRIPTOR* Info, UINT32* DescriptorVersion,
                                    UINT8* DescriptorCount, UINTN* DescriptorSize,
                                    UINT32* PackageVersion, CHAR16** PackageVersionName) {
  Call C{I.Number, Op::GetImageInfo};
  // Logs the buffer size as the caller gave it, before it is overwritten with Needed.
  C.Size = ImageInfoSize != nullptr ? *ImageInfoSize : 0;
  // A fault switch answers before any argument check, so even null pointers get the injected
  // status and nothing is written.
  if (TakeFault(I, Op::GetImageInfo, &C.Status)) {
    C.Injected = true;
    return Note(C);
  }
  const UINTN Stride = I.Spec.DescriptorSize;
  // Two images at stride 0x60 need 0xC0 bytes. With no images Needed is 0, and a null Info passes
  // the check below.
  const UINTN Needed = I.Images.size() * Stride;
  if (ImageInfoSize == nullptr) {
    C.Status = EFI_INVALID_PARAMETER;
    return Note(C);
  }
  // Too small: only *ImageInfoSize is written, with the size needed, and the call can be retried.
  if (*ImageInfoSize < Needed) {
    *ImageInfoSize = Needed;
    C.Status = EFI_BUFFER_TOO_SMALL;
    return Note(C);
  }
  if ((Info == nullptr && Needed != 0) || DescriptorVersion == nullptr ||
      DescriptorCount == nullptr || DescriptorSize == nullptr || PackageVersion == nullptr) {
    C.Status = EFI_INVALID_PARAMETER;
    return Note(C);
  }
  // The name copy is made before any output is written, so EFI_OUT_OF_RESOURCES leaves the
  // caller's buffer and pointers untouched. Without a configured name, *PackageVersionName becomes
  // NULL.
  CHAR16* Name = nullptr;
  if (PackageVersionName != nullptr && I.Spec.PackageVersionName) {
    Name = PoolCopy(*I.Spec.PackageVersionName);
    if (Name == nullptr) {
      C.Status = EFI_OUT_OF_RESOURCES;
      return Note(C);
    }
  }
  UINT8* Base = reinterpret_cast<UINT8*>(Info);
  // Descriptors are written per configured image. DescriptorCount may instead report
  // ReportedCount, and the UINT8 cast of the image count is exact thanks to the 255 cap.
  for (size_t N = 0; N < I.Images.size(); ++N) {
    Image& Img = I.Images[N];
    EFI_FIRMWARE_IMAGE_DESCRIPTOR D{};
    D.ImageIndex = Img.Spec.Index;
    D.ImageTypeId = Img.Spec.TypeId;
    D.ImageId = Img.Spec.ImageId;
    // ImageIdName and VersionName point at strings held by the Image itself; the caller does not
    // own them.
    D.ImageIdName = Img.IdName.data();
    D.Version = Img.Version;
    D.VersionName = Img.Spec.NullVersionName ? nullptr : Img.VersionName.data();
    D.Size = Img.Spec.Size;
    D.AttributesSupported = Img.Spec.AttributesSupported;
    D.AttributesSetting = Img.Spec.AttributesSetting;
    D.Compatibilities = 0;
    D.LowestSupportedImageVersion = Img.Spec.LowestSupportedVersion;
    D.LastAttemptVersion = Img.LastAttemptVersion;
    D.LastAttemptStatus = Img.LastAttemptStatus;
    D.HardwareInstance = Img.Spec.HardwareInstance;
    D.Dependencies = nullptr;
    UINT8* At = Base + N * Stride;
    // A smaller stride truncates each descriptor. For example, stride 0x40 copies only its first
    // 0x40 bytes.
    std::memcpy(At, &D, std::min<UINTN>(Stride, sizeof D));
    if (Stride > sizeof D) std::memset(At + sizeof D, kPadding, Stride - sizeof D);
  }
  *ImageInfoSize = Needed;
  *DescriptorVersion = I.Spec.DescriptorVersion;
  *DescriptorCount = I.Spec.ReportedCount.value_or(UINT8(I.Images.size()));
  *DescriptorSize = Stride;
  *PackageVersion = I.Spec.PackageVersion;
  if (PackageVersionName != nullptr) *PackageVersionName = Name;
  C.Status = EFI_SUCCESS;
  return Note(C);
}

EFI_STATUS FmpDevices::GetImage(Instance& I, UINT8 Index, VOID* Out, UINTN* ImageSize) {
  Call C{I.Number, Op::GetImage, Index};
  C.Size = ImageSize != nullptr ? *ImageSize : 0;
  if (TakeFault(I, Op::GetImage, &C.Status)) {
    C.Injected = true;
    return Note(C);
  }
  Image* Img = FindImage(I, Index);
  // The checks run in this order: bad index or null size, then no content, then size, then a null
  // Out. So with 4 bytes of content, *ImageSize 0 and Out null, the caller gets
  // EFI_BUFFER_TOO_SMALL and 4.
  if (ImageSize == nullptr || Img == nullptr) {
    C.Status = EFI_INVALID_PARAMETER;
  } else if (!Img->Content) {
    C.Status = EFI_UNSUPPORTED;
  } else if (*ImageSize < Img->Content->size()) {
    *ImageSize = Img->Content->size();
    C.Status = EFI_BUFFER_TOO_SMALL;
  } else if (Out == nullptr) {
    C.Status = EFI_INVALID_PARAMETER;
  } else {
    // Empty content succeeds with size 0 and no copy.
    if (!Img->Content->empty()) std::memcpy(Out, Img->Content->data(), Img->Content->size());
    *ImageSize = Img->Content->size();
    C.Status = EFI_SUCCESS;
  }
  return Note(C);
}

EFI_STATUS FmpDevices::SetImage(Instance& I, UINT8 Index, const VOID* Bytes, UINTN ImageSize,
                                const VOID* VendorCode,
                                EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress,
                                CHAR16** AbortReason) {
  Call C{I.Number, Op::SetImage, Index, ImageSize};
  if (TakeFault(I, Op::SetImage, &C.Status)) {
    C.Injected = true;
    return Note(C);
  }
  Image* Img = FindImage(I, Index);
  // A null Bytes is accepted with size 0, giving a flash of zero bytes.
  if (Img == nullptr || (Bytes == nullptr && ImageSize != 0)) {
    C.Status = EFI_INVALID_PARAMETER;
    return Note(C);
  }
  // Cleared up front so that success, and a failure without a configured reason, leave
  // *AbortReason NULL.
  if (AbortReason != nullptr) *AbortReason = nullptr;
  // One script entry is used per call that passes the checks; faults and invalid parameters do not
  // advance SetNext. For example, a script {EFI_DEVICE_ERROR} fails the first real SetImage and
  // the default answers the next.
  EFI_STATUS Status =
      I.SetNext < I.Spec.SetScript.size() ? I.Spec.SetScript[I.SetNext++] : I.Spec.SetDefault;
  Flash F;
  F.Instance = I.Number;
  F.ImageIndex = Index;
  const UINT8* Data = static_cast<const UINT8*>(Bytes);
  if (ImageSize != 0) F.Bytes.assign(Data, Data + ImageSize);
  F.VendorCode = VendorCode != nullptr;
  if (VendorCode != nullptr) {
    // Records four bytes unless VendorCode is exactly the start of a live pool block, in which
    // case it records the block's size capped at 64.
    UINTN Size = 4;
    for (const Pool::BlockInfo& Block : Owner_.Pool().LiveBlocks()) {
      if (Block.Address == VendorCode) Size = std::min<UINTN>(Block.Size, 64);
    }
    const UINT8* Code = static_cast<const UINT8*>(VendorCode);
    F.VendorCodeBytes.assign(Code, Code + Size);
  }
  F.Status = Status;
  F.AtNs = Owner_.Clock().Now();
  // Progress 1 is reported on both outcomes; 100 is reported only on success.
  if (Progress != nullptr) Progress(1);
  if (!EFI_ERROR(Status)) {
    if (Progress != nullptr) Progress(100);
    // The running version is unchanged until a reset. For example, Version 7 gives pending 8, and
    // a second SetImage before the reset again computes 7 + 1, overwriting the pending state.
    Img->PendingVersion = Img->Spec.FlashVersion.value_or(Img->Version + 1);
    Img->PendingVersionName = Img->Spec.FlashVersionName.value_or(Img->VersionName);
    Img->PendingContent = F.Bytes;
    if (I.Spec.FlashPackageVersionName) I.PendingPackageName = I.Spec.FlashPackageVersionName;
    Img->LastAttemptVersion = *Img->PendingVersion;
    Img->LastAttemptStatus = LAST_ATTEMPT_STATUS_SUCCESS;
  } else {
    // A failed flash still records the version it would have produced, alongside an unsuccessful
    // status.
    Img->LastAttemptVersion = Img->Spec.FlashVersion.value_or(Img->Version + 1);
    Img->LastAttemptStatus = LAST_ATTEMPT_STATUS_ERROR_UNSUCCESSFUL;
    if (AbortReason != nullptr && I.Spec.AbortReason) *AbortReason = PoolCopy(*I.Spec.AbortReason);
  }
  // A Flash entry exists for success and failure alike, but not for fault-switch or
  // invalid-parameter answers.
  Flashes_.push_back(std::move(F));
  C.Status = Status;
  return Note(C);
}

EFI_STATUS FmpDevices::CheckImage(Instance& I, UINT8 Index, const VOID* Bytes, UINTN ImageSize,
                                  UINT32* ImageUpdatable) {
  Call C{I.Number, Op::CheckImage, Index, ImageSize};
  if (TakeFault(I, Op::CheckImage, &C.Status)) {
    C.Injected = true;
    return Note(C);
  }
  if (FindImage(I, Index) == nullptr || ImageUpdatable == nullptr ||
      (Bytes == nullptr && ImageSize != 0)) {
    C.Status = EFI_INVALID_PARAMETER;
    return Note(C);
  }
  // Same scheme as SetImage: CheckNext advances only on calls past the checks, then CheckDefault
  // answers.
  FmpCheckAnswer A = I.CheckNext < I.Spec.CheckScript.size() ? I.Spec.CheckScript[I.CheckNext++]
                                                             : I.Spec.CheckDefault;
  C.Status = A.Status;
  // Other statuses leave *ImageUpdatable as the caller had it, and the logged Updatable stays 0.
  if (A.Status == EFI_SUCCESS) {
    *ImageUpdatable = A.Updatable;
    C.Updatable = A.Updatable;
  }
  return Note(C);
}

EFI_STATUS FmpDevices::GetPackageInfo(Instance& I, UINT32* PackageVersion,
                                      CHAR16** PackageVersionName, UINT32* NameMaxLen,
                                      UINT64* AttributesSupported, UINT64* AttributesSetting) {
  Call C{I.Number, Op::GetPackageInfo};
  if (TakeFault(I, Op::GetPackageInfo, &C.Status)) {
    C.Injected = true;
    return Note(C);
  }
  if (PackageVersion == nullptr || PackageVersionName == nullptr || NameMaxLen == nullptr ||
      AttributesSupported == nullptr || AttributesSetting == nullptr) {
    C.Status = EFI_INVALID_PARAMETER;
    return Note(C);
  }
  // EFI_UNSUPPORTED needs both the 0xFFFFFFFF version and no name. A name alone makes the call
  // succeed while reporting 0xFFFFFFFF.
  if (I.Spec.PackageVersion == 0xFFFFFFFF && !I.Spec.PackageVersionName) {
    C.Status = EFI_UNSUPPORTED;
    return Note(C);
  }
  CHAR16* Name = nullptr;
  if (I.Spec.PackageVersionName) {
    Name = PoolCopy(*I.Spec.PackageVersionName);
    if (Name == nullptr) {
      C.Status = EFI_OUT_OF_RESOURCES;
      return Note(C);
    }
  }
  *PackageVersion = I.Spec.PackageVersion;
  *PackageVersionName = Name;
  *NameMaxLen = 0;  // the name cannot be changed
  *AttributesSupported = 0;
  *AttributesSetting = 0;
  C.Status = EFI_SUCCESS;
  return Note(C);
}

// ---------------------------------------------------------------------------
// Host side

std::vector<FmpDevices::ImageState> FmpDevices::Images(size_t Number) const {
  // Returns copies, so later flashes or resets do not change a snapshot already taken.
  std::vector<ImageState> Out;
  for (const Image& Img : Instances_[Number]->Images) {
    Out.push_back({Img.Spec.Index, Img.Spec.TypeId, Img.Version, Img.VersionName,
                   Img.PendingVersion, Img.PendingVersionName});
  }
  return Out;
}

void FmpDevices::ApplyPendingAfterReset() {
  for (auto& I : Instances_) {
    // A moved-from optional still holds a value, so the reset on the next line is what stops a
    // later reset from applying an empty name.
    if (I->PendingPackageName) I->Spec.PackageVersionName = std::move(I->PendingPackageName);
    I->PendingPackageName.reset();
    for (Image& Img : I->Images) {
      if (!Img.PendingVersion) continue;
      Img.Version = *Img.PendingVersion;
      Img.VersionName = Img.PendingVersionName.value_or(Img.VersionName);
      // Every successful flash sets PendingContent, even with zero bytes, so after the reset
      // GetImage answers the flashed bytes. An empty flash makes it succeed with size 0.
      if (Img.PendingContent) Img.Content = std::move(Img.PendingContent);
      Img.PendingVersion.reset();
      Img.PendingVersionName.reset();
      Img.PendingContent.reset();
    }
  }
}

void FmpDevices::ScriptCheck(size_t Number, FmpCheckAnswer Answer) {
  // CheckNext is kept, so answers appended after the script ran out are used in order on later
  // calls. For example, a script of one answer: call 2 gets the default, and an answer added now
  // serves call 3.
  Instances_[Number]->Spec.CheckScript.push_back(Answer);
}

void FmpDevices::ScriptSet(size_t Number, EFI_STATUS Status) {
  Instances_[Number]->Spec.SetScript.push_back(Status);
}

void FmpDevices::FailNext(size_t Number, Op Which, EFI_STATUS Status) {
  Instance& I = *Instances_[Number];
  // From is the current count + 1, so exactly the next call fires and the switch then erases
  // itself.
  I.Faults[Which] = Fault{Status, I.CallCount[Which] + 1, true};
}

void FmpDevices::FailAt(size_t Number, Op Which, UINT64 N, EFI_STATUS Status) {
  Instance& I = *Instances_[Number];
  // A call number already passed would never come: the switch stays off.
  if (N <= I.CallCount[Which]) {
    // This also removes any switch already set for Which on the instance.
    I.Faults.erase(Which);
    return;
  }
  I.Faults[Which] = Fault{Status, N, true};
}

void FmpDevices::FailFrom(size_t Number, Op Which, UINT64 N, EFI_STATUS Status) {
  // The switch is never erased. With N already passed, it fires from the next call, because
  // TakeFault compares Number >= From.
  Instances_[Number]->Faults[Which] = Fault{Status, N, false};
}

std::vector<std::string> FmpDevices::CallLines() const {
  std::vector<std::string> Lines;
  for (const Call& C : Calls_) {
    // The index is shown only for GetImage, SetImage and CheckImage, size for every member but the
    // two package ones, and updatable only for a successful CheckImage. Statuses appear as hex,
    // e.g. "fmp1 GetImage index=2 size=16 -> 0x0".
    std::string Line = "fmp" + std::to_string(C.Instance) + " " + OpName(C.Member);
    if (C.Member == Op::GetImage || C.Member == Op::SetImage || C.Member == Op::CheckImage) {
      Line += " index=" + std::to_string(C.ImageIndex);
    }
    if (C.Member != Op::GetPackageInfo && C.Member != Op::SetPackageInfo) {
      Line += " size=" + std::to_string(C.Size);
    }
    Line += " -> " + Hex(C.Status);
    if (C.Member == Op::CheckImage && C.Status == EFI_SUCCESS) {
      Line += " updatable=" + Hex(C.Updatable);
    }
    if (C.Injected) Line += " (injected)";
    Lines.push_back(Line);
  }
  return Lines;
}

}  // namespace sim
