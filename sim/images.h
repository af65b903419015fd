// sim::ImageManager: LoadImage, StartImage, Exit, UnloadImage over host builds
// of the deliverables.
//
// Each deliverable's host build registers its entry point under its file
// name ("markupcore.efi") with a static ImageRegistrar in sim/images/. The
// registry is process-wide; the images loaded from it belong to one machine.
//
// LoadImage finds the deliverable by name:
//   - SourceBuffer, when given, holds the file name (ASCII or UTF-16LE, an
//     optional terminator): the "file contents" of an image in a scenario
//     volume. When it names nothing registered, the device path decides.
//   - DevicePath: the base name of its last file-path node (after the last
//     '\' or '/'), compared without regard to case.
// The Loaded Image protocol and the Loaded Image Device Path protocol are
// installed on the new image handle; DeviceHandle is the handle whose device
// path is the longest prefix of DevicePath (a file system first), FilePath the
// rest. Host processes share globals, so a deliverable that is still loaded is
// not loaded a second time: EFI_ACCESS_DENIED, with a message on stderr.
//
// StartImage calls the entry point. Exit returns to StartImage with a jump (it
// may be called from any depth of the image's own code). An application is
// unloaded when it returns; a driver whose entry point fails is unloaded.
// Unloading closes what the image still had open and records, as findings for
// the leak report, the protocols it installed and left installed.
#pragma once

#include <csetjmp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uefi/uefi.h"

namespace sim {

class Machine;

enum class ImageKind { Driver, Application };

// One deliverable in the process-wide registry.
struct RegisteredImage {
  std::string FileName;
  EFI_IMAGE_ENTRY_POINT Entry;
  ImageKind Kind;
};

// Adds a deliverable to the registry at static-initialisation time:
//   static sim::ImageRegistrar Reg("markupcore.efi", MarkupCoreEntry, sim::ImageKind::Driver);
// Registering a name twice aborts: two builds would claim one file.
struct ImageRegistrar {
  ImageRegistrar(const char* FileName, EFI_IMAGE_ENTRY_POINT Entry, ImageKind Kind);
};

// The registered deliverable named FileName (case-insensitive), or nullptr.
const RegisteredImage* FindRegisteredImage(const std::string& FileName);
// Every registered file name, sorted.
std::vector<std::string> RegisteredImageNames();

class ImageManager {
 public:
  explicit ImageManager(Machine& Owner);
  ~ImageManager();
  ImageManager(const ImageManager&) = delete;
  ImageManager& operator=(const ImageManager&) = delete;

  // The current machine's image manager.
  static ImageManager& Current();
  // Bs.LoadImage, StartImage, Exit, UnloadImage.
  void InstallServices(EFI_SYSTEM_TABLE& St, EFI_BOOT_SERVICES& Bs, EFI_RUNTIME_SERVICES& Rt);

  // ---- Host API ----------------------------------------------------------

  // Loads a registered deliverable as a child of the firmware image, with a
  // file-path device path "\FileName". A non-empty CommandLine becomes the
  // LoadOptions (UTF-16, NUL-terminated; the size counts the terminator), as
  // the shell passes a tool its command line.
  EFI_STATUS LoadImageByName(const std::string& FileName, EFI_HANDLE* Image,
                             const std::u16string& CommandLine = {});
  // StartImage; ExitData (optional) receives the text the image passed to Exit.
  EFI_STATUS StartImageByHandle(EFI_HANDLE Image, std::u16string* ExitData = nullptr);
  // UnloadImage.
  EFI_STATUS UnloadImageByHandle(EFI_HANDLE Image);
  // Replaces the LoadOptions of a loaded image (before it starts).
  // EFI_INVALID_PARAMETER: not an image.
  EFI_STATUS SetLoadOptions(EFI_HANDLE Image, const std::u16string& CommandLine);
  EFI_STATUS SetLoadOptionsBytes(EFI_HANDLE Image, const void* Data, UINT32 Size);

  // The image whose code runs now (entry point, Unload, a driver binding
  // member, or test code in a Scope), or nullptr for the machine itself.
  EFI_HANDLE RunningImage() const { return Running_.empty() ? nullptr : Running_.back(); }
  // The firmware's own image (the parent of images the host loads).
  EFI_HANDLE FirmwareImage() const { return FirmwareImage_; }
  bool IsImage(EFI_HANDLE Image) const;
  bool IsStarted(EFI_HANDLE Image) const;
  // The loaded image of FileName, or nullptr.
  EFI_HANDLE FindLoaded(const std::string& FileName) const;
  std::vector<EFI_HANDLE> LoadedImages() const;
  // "markupcore.efi", "firmware", "the machine" (nullptr) or "image #n".
  std::string NameOf(EFI_HANDLE Image) const;
  // What unloaded images left behind (protocols, opens).
  const std::vector<std::string>& Findings() const { return Findings_; }
  std::vector<std::string> TakeFindings();

  // Makes Image the running image while the scope lives: code of a test (or
  // of the machine) acting on behalf of an image.
  class Scope {
   public:
    explicit Scope(EFI_HANDLE Image);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    ImageManager* Manager_;
    size_t Depth_;
  };

  // ---- The boot services -------------------------------------------------
  EFI_STATUS LoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                       EFI_DEVICE_PATH_PROTOCOL* DevicePath, void* SourceBuffer, UINTN SourceSize,
                       EFI_HANDLE* ImageHandle);
  EFI_STATUS StartImage(EFI_HANDLE ImageHandle, UINTN* ExitDataSize, CHAR16** ExitData);
  EFI_STATUS Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                  CHAR16* ExitData);
  EFI_STATUS UnloadImage(EFI_HANDLE ImageHandle);

 private:
  struct Image {
    EFI_HANDLE Handle = nullptr;
    const RegisteredImage* Registered = nullptr;  // nullptr for the firmware image
    EFI_LOADED_IMAGE_PROTOCOL Loaded{};
    std::vector<UINT8> FullPath;  // the Loaded Image Device Path
    std::vector<UINT8> FilePath;  // Loaded.FilePath
    std::vector<UINT8> Options;   // Loaded.LoadOptions
    bool Started = false;
  };
  struct StartFrame {
    EFI_HANDLE Image;
    std::jmp_buf Jump;
    size_t RunningDepth;
    EFI_STATUS Status = EFI_SUCCESS;
    UINTN ExitDataSize = 0;
    CHAR16* ExitData = nullptr;
  };

  Image* Lookup(EFI_HANDLE Handle) const;
  // Calls the entry point; Exit jumps back into this frame.
  static void RunEntry(StartFrame* Frame, EFI_IMAGE_ENTRY_POINT Entry, EFI_SYSTEM_TABLE* St);
  const RegisteredImage* Resolve(EFI_DEVICE_PATH_PROTOCOL* DevicePath, const void* SourceBuffer,
                                 UINTN SourceSize, EFI_STATUS* Status) const;
  // Removes the image: closes its opens, uninstalls Loaded Image and its
  // device path, records what it left behind.
  void Discard(EFI_HANDLE Handle, const char* Why);

  Machine& Owner_;
  std::map<EFI_HANDLE, std::unique_ptr<Image>> Images_;
  std::vector<EFI_HANDLE> Running_;
  std::vector<StartFrame*> Frames_;
  std::map<EFI_HANDLE, std::string> Names_;  // every image ever loaded, for reports
  std::vector<std::string> Findings_;
  EFI_HANDLE FirmwareImage_ = nullptr;
};

}  // namespace sim
