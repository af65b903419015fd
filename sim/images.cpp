#include "sim/images.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/device_paths.h"
#include "sim/handles.h"
#include "sim/machine.h"
#include "sim/pool.h"
#include "sim/thunk.h"

namespace sim {

// ---------------------------------------------------------------------------
// The registry

namespace {

std::string Lower(std::string Text) {
  for (char& C : Text) C = char(std::tolower(static_cast<unsigned char>(C)));
  return Text;
}

std::map<std::string, RegisteredImage>& Registry() {
  static std::map<std::string, RegisteredImage> Images;
  return Images;
}

// The part after the last '\' or '/'.
std::string BaseName(const std::string& Path) {
  size_t Slash = Path.find_last_of("\\/");
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// ASCII text of a UTF-16 name; empty when it holds anything else.
std::string Narrow(const std::u16string& Text) {
  std::string Out;
  for (char16_t C : Text) {
    if (C == 0 || C > 0x7E || C < 0x20) return {};
    Out.push_back(char(C));
  }
  return Out;
}

std::u16string Widen(const std::string& Text) {
  std::u16string Out;
  for (char C : Text) Out.push_back(char16_t(static_cast<unsigned char>(C)));
  return Out;
}

// The file name a source buffer holds: ASCII or UTF-16LE text, optionally
// terminated (NUL, line end). Empty when it is anything else.
std::string NameInBuffer(const void* Buffer, UINTN Size) {
  const UINT8* Bytes = static_cast<const UINT8*>(Buffer);
  if (Size == 0 || Size > 4096) return {};
  bool Wide = Size >= 2 && Size % 2 == 0 && Bytes[1] == 0;
  std::u16string Text;
  if (Wide) {
    for (UINTN I = 0; I + 1 < Size; I += 2)
      Text.push_back(char16_t(Bytes[I] | (Bytes[I + 1] << 8)));
  } else {
    for (UINTN I = 0; I < Size; ++I) Text.push_back(Bytes[I]);
  }
  while (!Text.empty() && (Text.back() == 0 || Text.back() == u'\n' || Text.back() == u'\r' ||
                           Text.back() == u' ')) {
    Text.pop_back();
  }
  return BaseName(Narrow(Text));
}

}  // namespace

ImageRegistrar::ImageRegistrar(const char* FileName, EFI_IMAGE_ENTRY_POINT Entry, ImageKind Kind) {
  std::string Key = Lower(FileName);
  if (Registry().count(Key) != 0) {
    std::fprintf(stderr, "sim: the image %s is registered twice\n", FileName);
    std::abort();
  }
  Registry().emplace(Key, RegisteredImage{FileName, Entry, Kind});
}

const RegisteredImage* FindRegisteredImage(const std::string& FileName) {
  auto It = Registry().find(Lower(FileName));
  return It == Registry().end() ? nullptr : &It->second;
}

std::vector<std::string> RegisteredImageNames() {
  std::vector<std::string> Names;
  for (const auto& [Key, Image] : Registry()) Names.push_back(Image.FileName);
  return Names;
}

ImageManager& ImageManager::Current() {
  return Machine::Current().Images();
}

void ImageManager::InstallServices(EFI_SYSTEM_TABLE& St, EFI_BOOT_SERVICES& Bs,
                                   EFI_RUNTIME_SERVICES& Rt) {
  (void)St;
  (void)Rt;
  Bs.LoadImage = Forward<&ImageManager::LoadImage>;
  Bs.StartImage = Forward<&ImageManager::StartImage>;
  Bs.Exit = Forward<&ImageManager::Exit>;
  Bs.UnloadImage = Forward<&ImageManager::UnloadImage>;
}

// ---------------------------------------------------------------------------
// Records

ImageManager::ImageManager(Machine& Owner) : Owner_(Owner) {
  // The firmware's own image: the parent of what the host loads, and the
  // agent of HandleProtocol.
  auto Firmware = std::make_unique<Image>();
  Firmware->Handle = Owner_.Handles().CoreHandle();
  Firmware->Started = true;
  Firmware->Loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Firmware->Loaded.SystemTable = Owner_.SystemTable();
  Firmware->Loaded.ImageCodeType = EfiBootServicesCode;
  Firmware->Loaded.ImageDataType = EfiBootServicesData;
  FirmwareImage_ = Firmware->Handle;
  Owner_.Handles().InstallProtocol(&Firmware->Handle, gEfiLoadedImageProtocolGuid,
                                   &Firmware->Loaded);
  Names_[FirmwareImage_] = "firmware";
  Images_.emplace(FirmwareImage_, std::move(Firmware));
}

ImageManager::~ImageManager() = default;

ImageManager::Image* ImageManager::Lookup(EFI_HANDLE Handle) const {
  if (Handle == nullptr) return nullptr;
  auto It = Images_.find(Handle);
  return It == Images_.end() ? nullptr : It->second.get();
}

bool ImageManager::IsImage(EFI_HANDLE Image) const {
  return Lookup(Image) != nullptr;
}

bool ImageManager::IsStarted(EFI_HANDLE Image) const {
  const ImageManager::Image* Record = Lookup(Image);
  return Record != nullptr && Record->Started;
}

EFI_HANDLE ImageManager::FindLoaded(const std::string& FileName) const {
  const RegisteredImage* Wanted = FindRegisteredImage(FileName);
  if (Wanted == nullptr) return nullptr;
  for (const auto& [Handle, Record] : Images_) {
    if (Record->Registered == Wanted) return Handle;
  }
  return nullptr;
}

std::vector<EFI_HANDLE> ImageManager::LoadedImages() const {
  std::vector<EFI_HANDLE> Handles;
  for (const auto& [Handle, Record] : Images_) {
    if (Handle != FirmwareImage_) Handles.push_back(Handle);
  }
  return Handles;
}

std::string ImageManager::NameOf(EFI_HANDLE Image) const {
  if (Image == nullptr) return "the machine";
  auto It = Names_.find(Image);
  if (It != Names_.end()) return It->second;
  return "image " + Owner_.Handles().HandleName(Image);
}

std::vector<std::string> ImageManager::TakeFindings() {
  std::vector<std::string> Out;
  Out.swap(Findings_);
  return Out;
}

ImageManager::Scope::Scope(EFI_HANDLE Image) : Manager_(nullptr), Depth_(0) {
  if (!Machine::HasCurrent() || !Machine::Current().HasImages()) return;
  Manager_ = &Machine::Current().Images();
  Depth_ = Manager_->Running_.size();
  Manager_->Running_.push_back(Image);
}

ImageManager::Scope::~Scope() {
  if (Manager_ != nullptr && Manager_->Running_.size() > Depth_) Manager_->Running_.resize(Depth_);
}

void ImageManager::Discard(EFI_HANDLE Handle, const char* Why) {
  Image* Record = Lookup(Handle);
  if (Record == nullptr || Handle == FirmwareImage_) return;
  HandleDatabase& Db = Owner_.Handles();
  std::string Name = NameOf(Handle);

  // Opens the image (or the bindings it published) still holds end with it.
  std::vector<EFI_HANDLE> Agents{Handle};
  for (EFI_HANDLE BindingHandle : Db.HandlesWith(gEfiDriverBindingProtocolGuid)) {
    auto* Binding = Db.Find<EFI_DRIVER_BINDING_PROTOCOL>(BindingHandle);
    if (Binding != nullptr && Binding->ImageHandle == Handle && BindingHandle != Handle) {
      Agents.push_back(BindingHandle);
    }
  }
  for (EFI_HANDLE Agent : Agents) {
    for (const std::string& Line : Db.CloseOpensOf(Agent)) {
      Findings_.push_back(Name + " " + Why + " while it still had " + Line + " open");
    }
  }

  {
    Scope AsMachine(nullptr);
    void* PathInterface = Record->FullPath.empty() ? nullptr : Record->FullPath.data();
    Db.UninstallProtocol(Handle, gEfiLoadedImageDevicePathProtocolGuid, PathInterface);
    if (EFI_ERROR(Db.UninstallProtocol(Handle, gEfiLoadedImageProtocolGuid, &Record->Loaded))) {
      Findings_.push_back(Name + ": its Loaded Image protocol could not be removed (held open)");
    }
  }
  const std::vector<std::string> Left = Db.ProtocolsInstalledBy(Handle);
  for (const std::string& Line : Left) {
    Findings_.push_back(Name + " " + Why + " with " + Line + " still installed");
  }
  Images_.erase(Handle);
  // The name stays for reports only while something is charged to the image
  // (a machine that loads a driver for every fuzz input would otherwise keep
  // one name per load).
  if (Left.empty() && !Owner_.Pool().HoldsBlocksOf(Handle)) Names_.erase(Handle);
}

// ---------------------------------------------------------------------------
// Services

const RegisteredImage* ImageManager::Resolve(EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                             const void* SourceBuffer, UINTN SourceSize,
                                             EFI_STATUS* Status) const {
  if (SourceBuffer != nullptr) {
    std::string Name = NameInBuffer(SourceBuffer, SourceSize);
    if (!Name.empty()) {
      if (const RegisteredImage* Found = FindRegisteredImage(Name)) return Found;
    }
  }
  std::string Name;
  if (DevicePath != nullptr) {
    Name = BaseName(Narrow(dp::LastFileName(DevicePath)));
    if (!Name.empty()) {
      if (const RegisteredImage* Found = FindRegisteredImage(Name)) return Found;
    }
  }
  if (!Name.empty()) {
    std::fprintf(stderr, "sim: LoadImage: no deliverable named %s is registered\n", Name.c_str());
  }
  // Contents given but not understood (OVMF answers EFI_UNSUPPORTED for a
  // file that is no PE32+ image), or nothing to load at that path.
  *Status = SourceBuffer != nullptr ? EFI_UNSUPPORTED : EFI_NOT_FOUND;
  return nullptr;
}

// LoadImage. EFI_INVALID_PARAMETER: ImageHandle NULL, ParentImageHandle not an
// image, or a malformed DevicePath; EFI_NOT_FOUND: neither DevicePath nor
// SourceBuffer, or no registered deliverable at that path; EFI_UNSUPPORTED:
// SourceBuffer names no registered deliverable; EFI_ACCESS_DENIED: the
// deliverable is already loaded.
EFI_STATUS ImageManager::LoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                   EFI_DEVICE_PATH_PROTOCOL* DevicePath, void* SourceBuffer,
                                   UINTN SourceSize, EFI_HANDLE* ImageHandle) {
  (void)BootPolicy;
  if (ImageHandle == nullptr || Lookup(ParentImageHandle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (DevicePath == nullptr && SourceBuffer == nullptr) return EFI_NOT_FOUND;
  if (DevicePath != nullptr && dp::Size(DevicePath) == 0) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = EFI_SUCCESS;
  const RegisteredImage* Registered = Resolve(DevicePath, SourceBuffer, SourceSize, &Status);
  if (Registered == nullptr) return Status;
  for (const auto& [Handle, Record] : Images_) {
    if (Record->Registered == Registered) {
      std::fprintf(stderr,
                   "sim: LoadImage: %s is already loaded (image %s); it cannot be loaded twice "
                   "because its host build has one set of globals\n",
                   Registered->FileName.c_str(), Owner_.Handles().HandleName(Handle).c_str());
      return EFI_ACCESS_DENIED;
    }
  }

  HandleDatabase& Db = Owner_.Handles();
  auto Record = std::make_unique<Image>();
  Record->Registered = Registered;
  EFI_HANDLE Device = nullptr;
  if (DevicePath != nullptr) {
    Record->FullPath = dp::Copy(DevicePath);
    // The device is the file system (or else any device) whose path is the
    // longest prefix; the file path is what remains.
    EFI_DEVICE_PATH_PROTOCOL* Rest = DevicePath;
    if (EFI_ERROR(Db.LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Rest, &Device))) {
      Rest = DevicePath;
      Device = nullptr;
      if (EFI_ERROR(Db.LocateDevicePath(&gEfiDevicePathProtocolGuid, &Rest, &Device))) {
        Rest = DevicePath;
        Device = nullptr;
      }
    }
    Record->FilePath = dp::Copy(Rest);
  }
  EFI_LOADED_IMAGE_PROTOCOL& Loaded = Record->Loaded;
  Loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Loaded.ParentHandle = ParentImageHandle;
  Loaded.SystemTable = Owner_.SystemTable();
  Loaded.DeviceHandle = Device;
  Loaded.FilePath = Record->FilePath.empty()
                        ? nullptr
                        : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Record->FilePath.data());
  Loaded.ImageBase = reinterpret_cast<void*>(Registered->Entry);
  Loaded.ImageSize = 0;
  bool Application = Registered->Kind == ImageKind::Application;
  Loaded.ImageCodeType = Application ? EfiLoaderCode : EfiBootServicesCode;
  Loaded.ImageDataType = Application ? EfiLoaderData : EfiBootServicesData;

  // The protocols of an image handle are the machine's, not the loader's.
  Scope AsMachine(nullptr);
  EFI_HANDLE Handle = nullptr;
  void* PathInterface = Record->FullPath.empty() ? nullptr : Record->FullPath.data();
  Status = Db.InstallMultipleProtocolInterfaces(
      &Handle, {{&gEfiLoadedImageProtocolGuid, &Record->Loaded},
                {&gEfiLoadedImageDevicePathProtocolGuid, PathInterface}});
  if (EFI_ERROR(Status)) return Status;
  Names_[Handle] = Registered->FileName;
  Images_.emplace(Handle, std::move(Record));
  *ImageHandle = Handle;
  return EFI_SUCCESS;
}

void ImageManager::RunEntry(StartFrame* Frame, EFI_IMAGE_ENTRY_POINT Entry, EFI_SYSTEM_TABLE* St) {
  // Exit jumps back here from whatever depth of the image's code.
  if (setjmp(Frame->Jump) == 0) Frame->Status = Entry(Frame->Image, St);
}

// StartImage. EFI_INVALID_PARAMETER: not an image, or already started.
// Otherwise the image's status (from its entry point or Exit); ExitData, when
// asked for, gets the pool text the image passed to Exit (else it is freed).
EFI_STATUS ImageManager::StartImage(EFI_HANDLE ImageHandle, UINTN* ExitDataSize,
                                    CHAR16** ExitData) {
  Image* Record = Lookup(ImageHandle);
  if (Record == nullptr || Record->Started) return EFI_INVALID_PARAMETER;
  Record->Started = true;
  EFI_IMAGE_ENTRY_POINT Entry = Record->Registered->Entry;
  bool Application = Record->Registered->Kind == ImageKind::Application;

  auto Frame = std::make_unique<StartFrame>();
  StartFrame* F = Frame.get();
  F->Image = ImageHandle;
  F->RunningDepth = Running_.size();
  Frames_.push_back(F);
  Running_.push_back(ImageHandle);
  {
    // Host code may end a run by throwing through the image (a runner's time
    // limit): the image stops running on that path too.
    struct Stopped {
      ImageManager& Self;
      size_t Depth;
      ~Stopped() {
        Self.Running_.resize(Depth);
        Self.Frames_.pop_back();
      }
    } Stop{*this, F->RunningDepth};
    RunEntry(F, Entry, Owner_.SystemTable());
  }

  EFI_STATUS Status = F->Status;
  if (ExitDataSize != nullptr && ExitData != nullptr) {
    *ExitDataSize = F->ExitDataSize;
    *ExitData = F->ExitData;
  } else if (F->ExitData != nullptr) {
    Owner_.Pool().Free(F->ExitData);
  }
  if (Lookup(ImageHandle) != nullptr && (Application || EFI_ERROR(Status))) {
    Discard(ImageHandle, Application ? "returned" : "failed to start");
  }
  return Status;
}

// Exit: ends the running image's StartImage with ExitStatus (does not return).
// EFI_SUCCESS: the image had not started and is unloaded; EFI_INVALID_PARAMETER:
// not an image, or not the image running now.
EFI_STATUS ImageManager::Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                              CHAR16* ExitData) {
  Image* Record = Lookup(ImageHandle);
  if (Record == nullptr || ImageHandle == FirmwareImage_) return EFI_INVALID_PARAMETER;
  if (!Record->Started) {
    Discard(ImageHandle, "exited before starting");
    return EFI_SUCCESS;
  }
  if (Frames_.empty() || Frames_.back()->Image != ImageHandle) return EFI_INVALID_PARAMETER;
  StartFrame* F = Frames_.back();
  F->Status = ExitStatus;
  F->ExitDataSize = ExitData != nullptr ? ExitDataSize : 0;
  F->ExitData = ExitData;
  std::longjmp(F->Jump, 1);
}

// UnloadImage. EFI_INVALID_PARAMETER: not an image; EFI_UNSUPPORTED: started
// and without an Unload function; else Unload's error, or EFI_SUCCESS with
// the image gone.
EFI_STATUS ImageManager::UnloadImage(EFI_HANDLE ImageHandle) {
  Image* Record = Lookup(ImageHandle);
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  if (ImageHandle == FirmwareImage_) return EFI_UNSUPPORTED;
  if (!Record->Started) {
    Discard(ImageHandle, "unloaded");
    return EFI_SUCCESS;
  }
  if (Record->Loaded.Unload == nullptr) return EFI_UNSUPPORTED;
  EFI_STATUS Status;
  {
    Scope AsImage(ImageHandle);
    Status = Record->Loaded.Unload(ImageHandle);
  }
  if (EFI_ERROR(Status)) return Status;
  Discard(ImageHandle, "unloaded");
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// Host API

EFI_STATUS ImageManager::LoadImageByName(const std::string& FileName, EFI_HANDLE* Image,
                                         const std::u16string& CommandLine) {
  if (Image == nullptr) return EFI_INVALID_PARAMETER;
  dp::Bytes Path = dp::Join({dp::FilePath(u"\\" + Widen(FileName))});
  EFI_STATUS Status = LoadImage(FALSE, FirmwareImage_, dp::AsPath(Path), nullptr, 0, Image);
  if (EFI_ERROR(Status) || CommandLine.empty()) return Status;
  return SetLoadOptions(*Image, CommandLine);
}

EFI_STATUS ImageManager::StartImageByHandle(EFI_HANDLE Image, std::u16string* ExitData) {
  UINTN Size = 0;
  CHAR16* Data = nullptr;
  EFI_STATUS Status = StartImage(Image, &Size, &Data);
  if (Data != nullptr) {
    if (ExitData != nullptr) {
      ExitData->clear();
      for (UINTN I = 0; I < Size / sizeof(CHAR16) && Data[I] != 0; ++I)
        ExitData->push_back(Data[I]);
    }
    Owner_.Pool().Free(Data);
  } else if (ExitData != nullptr) {
    ExitData->clear();
  }
  return Status;
}

EFI_STATUS ImageManager::UnloadImageByHandle(EFI_HANDLE Image) {
  return UnloadImage(Image);
}

EFI_STATUS ImageManager::SetLoadOptions(EFI_HANDLE Image, const std::u16string& CommandLine) {
  std::u16string Text = CommandLine;
  Text.push_back(u'\0');
  return SetLoadOptionsBytes(Image, Text.data(), UINT32(Text.size() * sizeof(CHAR16)));
}

EFI_STATUS ImageManager::SetLoadOptionsBytes(EFI_HANDLE Image, const void* Data, UINT32 Size) {
  ImageManager::Image* Record = Lookup(Image);
  if (Record == nullptr || Image == FirmwareImage_) return EFI_INVALID_PARAMETER;
  const UINT8* Bytes = static_cast<const UINT8*>(Data);
  Record->Options.assign(Bytes, Bytes + Size);
  Record->Loaded.LoadOptions = Record->Options.empty() ? nullptr : Record->Options.data();
  Record->Loaded.LoadOptionsSize = Size;
  return EFI_SUCCESS;
}

}  // namespace sim
