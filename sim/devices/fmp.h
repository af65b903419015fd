// sim::FmpDevices: firmware stores behind EFI_FIRMWARE_MANAGEMENT_PROTOCOL
// (include/uefi/protocol/firmware_management.h).
//
// Each instance sits on a handle of its own with a PCI device path
// (PciRoot(0)/Pci(device,function)) and one Firmware Management protocol. An
// instance holds one or more images, each with its image type GUID, 1-based
// ImageIndex, version number, VersionName and size.
//
// GetImageInfo writes one descriptor per image, DescriptorSize bytes apart.
// DescriptorSize is configurable: larger than sizeof(descriptor) the gap is
// filled with 0xA5 bytes (so a caller stepping by sizeof reads garbage);
// smaller, each descriptor is cut to that many bytes. A buffer smaller than
// count * DescriptorSize answers EFI_BUFFER_TOO_SMALL with the size needed.
// ImageIdName and VersionName point into the device (the caller frees
// neither); a configured PackageVersionName is handed out in pool memory
// that the caller frees, without one *PackageVersionName is set to NULL.
//
// CheckImage answers from a script, one answer per call, then a default
// (EFI_SUCCESS with IMAGE_UPDATABLE_VALID unless configured). An answer is a
// status and, with EFI_SUCCESS, the ImageUpdatable value (which may be 0,
// "not updatable", or INVALID, INVALID_TYPE, INVALID_OLD).
//
// SetImage keeps the exact bytes it was given (with the index, the virtual
// time and the status it answered) and answers from its own script, then a
// default (EFI_SUCCESS). It reports progress 1 and 100 through the caller's
// callback. On success the image gets a pending version (FlashVersion /
// FlashVersionName of the image, or the current version + 1 and the same
// name): GetImageInfo keeps reporting the running version until the machine
// is reset. A simulated reset is the host call ApplyPendingAfterReset(): the
// runner (or a test) calls it where the machine restarts; the scenario
// runner ends a run at "reset", so its state report shows both the current
// and the pending version. A failed SetImage can hand out AbortReason (pool
// memory the caller frees) when one is configured.
//
// GetImage answers the bytes of the image (the configured Content, or the
// bytes of the last flash applied by a reset); an image with neither answers
// EFI_UNSUPPORTED. GetPackageInfo answers the package version and name;
// SetPackageInfo answers EFI_UNSUPPORTED.
//
// Fault switches per instance and member: FailNext (the next call), FailAt
// (the member's N-th call on that instance, counted from the device's start)
// and FailFrom (that call and every later one) answer a status and do
// nothing else.
// Every call is logged with its virtual time (the test oracle).
//
// A table that is not one of this device's answers EFI_INVALID_PARAMETER.
// Build it after Boot and destroy it before Shutdown.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "uefi/protocol/firmware_management.h"

namespace sim {

class Machine;

// The image type of the system firmware (the update tool looks for it).
inline constexpr EFI_GUID kSystemFirmwareImageTypeGuid = {
    0xB1FF281A, 0x918F, 0x4603, {0xB8, 0xD2, 0x12, 0x5E, 0x02, 0x29, 0x9D, 0x50}};

struct FmpImageSpec {
  EFI_GUID TypeId = kSystemFirmwareImageTypeGuid;
  UINT8 Index = 1;  // ImageIndex, 1-based
  UINT64 ImageId = 1;
  std::u16string IdName = u"System Firmware";
  UINT32 Version = 1;
  std::u16string VersionName = u"1.0.0";
  UINTN Size = 0x1000000;  // the Size the descriptor reports
  UINT64 AttributesSupported = IMAGE_ATTRIBUTE_IMAGE_UPDATABLE | IMAGE_ATTRIBUTE_RESET_REQUIRED;
  UINT64 AttributesSetting = IMAGE_ATTRIBUTE_IMAGE_UPDATABLE | IMAGE_ATTRIBUTE_RESET_REQUIRED;
  UINT32 LowestSupportedVersion = 0;
  UINT64 HardwareInstance = 0;
  // What a successful SetImage makes the next boot report; unset: Version + 1
  // and the same VersionName.
  std::optional<UINT32> FlashVersion;
  std::optional<std::u16string> FlashVersionName;
  // GetImageInfo writes VersionName as NULL (a store that has no name for
  // its version).
  bool NullVersionName = false;
  // What GetImage answers before any flash; unset: EFI_UNSUPPORTED.
  std::optional<std::vector<UINT8>> Content;
};

// One CheckImage answer: Updatable is written only when Status is EFI_SUCCESS.
struct FmpCheckAnswer {
  EFI_STATUS Status = EFI_SUCCESS;
  UINT32 Updatable = IMAGE_UPDATABLE_VALID;
};

struct FmpInstanceSpec {
  bool Install = true;             // install the protocol (false: a handle with the path only)
  std::optional<UINT8> PciDevice;  // when unset: 0x10 + the place in the list
  UINT8 PciFunction = 0;
  // Set: the path ends with Ctrl(N) below Pci() (a child handle of the PCI
  // function, as a driver creates one).
  std::optional<UINT32> ChildController;
  // Set: the protocol goes on this existing handle (the path keys above are
  // not used; the handle keeps its own path).
  EFI_HANDLE OnHandle = nullptr;
  std::vector<FmpImageSpec> Images = {FmpImageSpec{}};
  UINTN DescriptorSize = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
  UINT32 DescriptorVersion = EFI_FIRMWARE_IMAGE_DESCRIPTOR_VERSION;
  // The DescriptorCount reported; unset: the number of images. A count above
  // the images written is a device that lies about its buffer.
  std::optional<UINT8> ReportedCount;
  UINT32 PackageVersion = 0xFFFFFFFF;  // "not supported"
  std::optional<std::u16string> PackageVersionName;
  // Set: what a successful SetImage makes the next boot report as the
  // package version name (unset: the name stays).
  std::optional<std::u16string> FlashPackageVersionName;
  // CheckImage answers, one per call, then CheckDefault.
  std::vector<FmpCheckAnswer> CheckScript;
  FmpCheckAnswer CheckDefault;
  // SetImage statuses, one per call, then SetDefault.
  std::vector<EFI_STATUS> SetScript;
  EFI_STATUS SetDefault = EFI_SUCCESS;
  // Handed out as AbortReason by a failing SetImage.
  std::optional<std::u16string> AbortReason;
};

struct FmpConfig {
  // One instance with one system-firmware image by default.
  std::vector<FmpInstanceSpec> Instances = {FmpInstanceSpec{}};
};

class FmpDevices {
 public:
  static constexpr UINT32 kSignature = Signature32('f', 'm', 'p', 'd');

  enum class Op { GetImageInfo, GetImage, SetImage, CheckImage, GetPackageInfo, SetPackageInfo };

  // One call as firmware code made it.
  struct Call {
    size_t Instance = 0;
    Op Member = Op::GetImageInfo;
    UINT8 ImageIndex = 0;  // GetImage, SetImage, CheckImage
    UINTN Size = 0;        // the image size, or GetImageInfo's buffer size as given
    EFI_STATUS Status = EFI_SUCCESS;
    UINT32 Updatable = 0;   // CheckImage's answer (with EFI_SUCCESS)
    bool Injected = false;  // a fault switch answered it
    UINT64 AtNs = 0;
  };

  // One SetImage that reached the store (not a fault switch's).
  struct Flash {
    size_t Instance = 0;
    UINT8 ImageIndex = 0;
    std::vector<UINT8> Bytes;
    bool VendorCode = false;  // a vendor code was passed
    // What it pointed at: the bytes of its pool block (at most 64), or the
    // four bytes there when it is not a pool block.
    std::vector<UINT8> VendorCodeBytes;
    EFI_STATUS Status = EFI_SUCCESS;
    UINT64 AtNs = 0;
  };

  // What an image reports now and what it will report after a reset.
  struct ImageState {
    UINT8 Index = 0;
    EFI_GUID TypeId{};
    UINT32 Version = 0;
    std::u16string VersionName;
    std::optional<UINT32> PendingVersion;
    std::optional<std::u16string> PendingVersionName;
  };

  FmpDevices(Machine& Owner, FmpConfig Config = {});
  ~FmpDevices();
  FmpDevices(const FmpDevices&) = delete;
  FmpDevices& operator=(const FmpDevices&) = delete;

  size_t Count() const { return Instances_.size(); }
  EFI_HANDLE Handle(size_t Instance) const { return Instances_[Instance]->Handle; }
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL* Protocol(size_t Instance) {
    return &Instances_[Instance]->Table.Protocol;
  }

  // ---- The oracle ---------------------------------------------------------
  const std::vector<Call>& Calls() const { return Calls_; }
  const std::vector<Flash>& Flashes() const { return Flashes_; }
  std::vector<ImageState> Images(size_t Instance) const;
  // The Calls as lines: "fmp0 CheckImage index=1 size=4096 -> EFI_SUCCESS
  // updatable=0x1".
  std::vector<std::string> CallLines() const;
  // Misuse noticed (an install the machine refused).
  const std::vector<std::string>& Findings() const { return Findings_; }
  void ClearCalls() { Calls_.clear(); }

  // ---- Host control --------------------------------------------------------
  // A simulated reset: every pending version becomes the running one (and a
  // flashed image's bytes what GetImage answers). The scripts go on where
  // they were.
  void ApplyPendingAfterReset();
  // Appends CheckImage answers / SetImage statuses to an instance's script.
  void ScriptCheck(size_t Instance, FmpCheckAnswer Answer);
  void ScriptSet(size_t Instance, EFI_STATUS Status);
  // Fault switches (one per member and instance; a new one replaces it):
  // the next call of Which on the instance answers Status; its N-th call
  // (1-based, all its calls on the instance counted) only; or its N-th call
  // and every later one.
  void FailNext(size_t Instance, Op Which, EFI_STATUS Status);
  void FailAt(size_t Instance, Op Which, UINT64 N, EFI_STATUS Status);
  void FailFrom(size_t Instance, Op Which, UINT64 N, EFI_STATUS Status);

  static const char* OpName(Op Which);

 private:
  struct Instance;
  struct Record {
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL Protocol;
    UINT32 Signature;
    Instance* Owner;
  };
  struct Image {
    FmpImageSpec Spec;
    std::u16string IdName;  // stable storage the descriptors point at
    std::u16string VersionName;
    UINT32 Version = 0;
    std::optional<UINT32> PendingVersion;
    std::optional<std::u16string> PendingVersionName;
    std::optional<std::vector<UINT8>> PendingContent;
    std::optional<std::vector<UINT8>> Content;
    UINT32 LastAttemptVersion = 0;
    UINT32 LastAttemptStatus = LAST_ATTEMPT_STATUS_SUCCESS;
  };
  struct Fault {
    EFI_STATUS Status;
    UINT64 From;  // the call number from which it answers
    bool Once;
  };
  struct Instance {
    FmpDevices* Device = nullptr;
    size_t Number = 0;
    FmpInstanceSpec Spec;
    std::vector<Image> Images;
    EFI_HANDLE Handle = nullptr;
    std::vector<UINT8> Path;
    Record Table{};
    size_t CheckNext = 0;
    size_t SetNext = 0;
    std::map<Op, UINT64> CallCount;
    std::map<Op, Fault> Faults;
    std::optional<std::u16string> PendingPackageName;  // applied by a reset
  };

  struct Thunks;
  friend struct Thunks;

  static Instance* From(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This);
  // Counts the call and answers a fault switch's status when one applies.
  bool TakeFault(Instance& I, Op Which, EFI_STATUS* Status);
  Image* FindImage(Instance& I, UINT8 Index);
  EFI_STATUS Note(Call C);

  EFI_STATUS GetImageInfo(Instance& I, UINTN* ImageInfoSize, EFI_FIRMWARE_IMAGE_DESCRIPTOR* Info,
                          UINT32* DescriptorVersion, UINT8* DescriptorCount, UINTN* DescriptorSize,
                          UINT32* PackageVersion, CHAR16** PackageVersionName);
  EFI_STATUS GetImage(Instance& I, UINT8 Index, VOID* Image, UINTN* ImageSize);
  EFI_STATUS SetImage(Instance& I, UINT8 Index, const VOID* Image, UINTN ImageSize,
                      const VOID* VendorCode,
                      EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress, CHAR16** AbortReason);
  EFI_STATUS CheckImage(Instance& I, UINT8 Index, const VOID* Image, UINTN ImageSize,
                        UINT32* ImageUpdatable);
  EFI_STATUS GetPackageInfo(Instance& I, UINT32* PackageVersion, CHAR16** PackageVersionName,
                            UINT32* NameMaxLen, UINT64* AttributesSupported,
                            UINT64* AttributesSetting);
  // Pool copy of Text for the caller; nullptr when the pool refuses.
  CHAR16* PoolCopy(const std::u16string& Text);

  Machine& Owner_;
  std::vector<std::unique_ptr<Instance>> Instances_;
  std::vector<Call> Calls_;
  std::vector<Flash> Flashes_;
  std::vector<std::string> Findings_;
};

}  // namespace sim
