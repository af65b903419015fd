// The simulated firmware stores: descriptors of any size, the size probe,
// scripted CheckImage and SetImage answers, the version a reset brings, and
// the fault switches.
#include "sim/devices/fmp.h"

#include <cstring>
#include <memory>
#include <vector>

#include "sim/handles.h"
#include "sim/testing/machine_test.h"

namespace {

// A type GUID distinct from sim::kSystemFirmwareImageTypeGuid, given to the images around the
// system firmware one so that only that one should carry the "System Firmware" name.
constexpr EFI_GUID kOtherType = {0x11111111, 0x2222, 0x3333, {4, 5, 6, 7, 8, 9, 10, 11}};

// Every Completion value handed to RecordProgress, in call order; SetImage tests clear it first so
// the whole sequence can be compared, such as {1, 100}.
std::vector<UINTN> gProgress;
// Progress callback passed to SetImage; it returns EFI_SUCCESS each time, so the device is never
// told to stop.
EFI_STATUS EFIAPI RecordProgress(UINTN Completion) {
  gProgress.push_back(Completion);
  return EFI_SUCCESS;
}

// Fixture that owns the simulated FMP devices in Fmp; each test fills an FmpConfig and calls Start
// before touching P().
class FmpTest : public SimMachineTest {
 protected:
  // Fmp is released before the base TearDown so the devices, built on Sim, go away while the
  // machine they were installed into still exists.
  void TearDown() override {
    Fmp.reset();
    SimMachineTest::TearDown();
  }
  // Builds the devices from Config and fails on any finding the device set reports about it,
  // printing the first one.
  void Start(sim::FmpConfig Config = {}) {
    Fmp = std::make_unique<sim::FmpDevices>(Sim, std::move(Config));
    ASSERT_TRUE(Fmp->Findings().empty()) << Fmp->Findings().front();
  }
  // The protocol table of one instance, the first by default; only valid after Start.
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL* P(size_t Instance = 0) { return Fmp->Protocol(Instance); }

  // GetImageInfo into a buffer of exactly the size the probe asks for.
  struct Info {
    // Status of the second GetImageInfo call, or of the probe when the probe did not answer
    // EFI_BUFFER_TOO_SMALL, in which case Buffer stays empty and At must not be used.
    EFI_STATUS Status = EFI_SUCCESS;
    std::vector<UINT8> Buffer;
    UINT32 Version = 0;
    UINT8 Count = 0;
    // The descriptor size the device reports, which is the stride between descriptors in Buffer.
    UINTN Size = 0;
    UINT32 Package = 0;
    // Finds descriptor N at N * Size bytes rather than N * sizeof, so a device with Size 200 has
    // descriptor 1 at byte 200 and descriptor 2 at byte 400.
    const EFI_FIRMWARE_IMAGE_DESCRIPTOR& At(UINTN N) const {
      return *reinterpret_cast<const EFI_FIRMWARE_IMAGE_DESCRIPTOR*>(Buffer.data() + N * Size);
    }
  };
  // Two calls: a probe with BufferSize 0 and no buffer, which must answer EFI_BUFFER_TOO_SMALL
  // with the needed size, then a read into a zeroed buffer of that size; any other probe answer is
  // returned at once.
  Info GetInfo(size_t Instance = 0) {
    Info Out;
    UINTN BufferSize = 0;
    Out.Status = P(Instance)->GetImageInfo(P(Instance), &BufferSize, nullptr, &Out.Version,
                                           &Out.Count, &Out.Size, &Out.Package, nullptr);
    if (Out.Status != EFI_BUFFER_TOO_SMALL) return Out;
    // Room for the stride beyond the last one, so a reader can look at the tail.
    Out.Buffer.assign(BufferSize + 8, 0);
    // BufferSize still holds the probe's answer, so the device sees exactly the room it asked for
    // and may write back a new size.
    Out.Status = P(Instance)->GetImageInfo(
        P(Instance), &BufferSize,
        reinterpret_cast<EFI_FIRMWARE_IMAGE_DESCRIPTOR*>(Out.Buffer.data()), &Out.Version,
        &Out.Count, &Out.Size, &Out.Package, nullptr);
    return Out;
  }
  // Size grows with the index, 0x1000 per step, so image 2 reports 0x2000 as the descriptor test
  // expects.
  static sim::FmpImageSpec ImageSpec(UINT8 Index, const EFI_GUID& Type, UINT32 Version,
                                     std::u16string Name) {
    sim::FmpImageSpec S;
    S.Index = Index;
    S.TypeId = Type;
    S.Version = Version;
    S.VersionName = std::move(Name);
    S.Size = 0x1000 * Index;
    return S;
  }

  // Null until Start; tests that Start more than once reset it between rounds so each round builds
  // fresh devices.
  std::unique_ptr<sim::FmpDevices> Fmp;
};

TEST_F(FmpTest, InstancesSitOnHandlesWithPciPaths) {
  sim::FmpConfig Config;
  // Three entries; the third keeps its handle and device path but not the FMP protocol.
  Config.Instances.resize(3);
  // Instances 0 and 1 take the default device 0x10 + their place.
  Config.Instances[2].PciDevice = 0x17;
  // With Install false the handle gets a device path only, which the HandleProtocol check at the
  // end shows by answering EFI_UNSUPPORTED.
  Config.Instances[2].Install = false;
  Start(Config);
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  // Only the two installed instances are found, and in instance order.
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiFirmwareManagementProtocolGuid, nullptr,
                                    &Count, &Handles),
            EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Handles[0], Fmp->Handle(0));
  EXPECT_EQ(Handles[1], Fmp->Handle(1));
  gBS->FreePool(Handles);
  // Each instance, including the uninstalled one, has a device path on its handle.
  for (size_t I = 0; I < 3; ++I) {
    SCOPED_TRACE(I);
    EXPECT_NE(Sim.Handles().Find(Fmp->Handle(I), gEfiDevicePathProtocolGuid), nullptr);
  }
  // The PCI node is the second node of the handle's path, reached with NextDevicePathNode from the
  // first; its Device field is what the config set.
  auto PciOf = [&](size_t I) {
    auto* Path = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(
        Sim.Handles().Find(Fmp->Handle(I), gEfiDevicePathProtocolGuid));
    return reinterpret_cast<const PCI_DEVICE_PATH*>(NextDevicePathNode(Path))->Device;
  };
  EXPECT_EQ(PciOf(0), 0x10);
  EXPECT_EQ(PciOf(1), 0x11);
  EXPECT_EQ(PciOf(2), 0x17);
  VOID* Interface = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Fmp->Handle(1), &gEfiFirmwareManagementProtocolGuid, &Interface),
            EFI_SUCCESS);
  // HandleProtocol hands back the same table that Protocol(1) returns, not a copy.
  EXPECT_EQ(Interface, P(1));
  EXPECT_EQ(gBS->HandleProtocol(Fmp->Handle(2), &gEfiFirmwareManagementProtocolGuid, &Interface),
            EFI_UNSUPPORTED);
}

// The probe answers the size of count * DescriptorSize; the descriptors are
// DescriptorSize apart, padded with 0xA5 beyond sizeof, cut below it.
TEST_F(FmpTest, GetImageInfoSteppedByDescriptorSize) {
  // Strides equal to, above and below sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR), each with its own
  // DescriptorVersion that must be reported back unchanged.
  const struct {
    UINTN DescriptorSize;
    UINT32 DescriptorVersion;
  } kCases[] = {{sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR), 4}, {200, 5}, {112, 3}, {88, 1}};
  for (const auto& Case : kCases) {
    SCOPED_TRACE(Case.DescriptorSize);
    sim::FmpConfig Config;
    // Image 2 is the system firmware one, so At(1) is the descriptor whose fields are checked in
    // full.
    Config.Instances[0].Images = {
        ImageSpec(1, kOtherType, 7, u"7.0"),
        ImageSpec(2, sim::kSystemFirmwareImageTypeGuid, 0x10203, u"1.2.3"),
        ImageSpec(3, kOtherType, 9, u"nine")};
    Config.Instances[0].DescriptorSize = Case.DescriptorSize;
    Config.Instances[0].DescriptorVersion = Case.DescriptorVersion;
    Config.Instances[0].PackageVersion = 0x55;
    Start(Config);
    // One byte short of three descriptors; with a stride of 200 the call gets 599 and must answer
    // EFI_BUFFER_TOO_SMALL with 600.
    UINTN BufferSize = 3 * Case.DescriptorSize - 1;
    std::vector<UINT8> Small(BufferSize);
    UINT32 Version;
    UINT8 Count;
    UINTN Size;
    UINT32 Package;
    EXPECT_EQ(P()->GetImageInfo(P(), &BufferSize,
                                reinterpret_cast<EFI_FIRMWARE_IMAGE_DESCRIPTOR*>(Small.data()),
                                &Version, &Count, &Size, &Package, nullptr),
              EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(BufferSize, 3 * Case.DescriptorSize);

    Info I = GetInfo();
    ASSERT_EQ(I.Status, EFI_SUCCESS);
    EXPECT_EQ(I.Count, 3);
    EXPECT_EQ(I.Size, Case.DescriptorSize);
    EXPECT_EQ(I.Version, Case.DescriptorVersion);
    EXPECT_EQ(I.Package, 0x55u);
    // At(1) reads at one stride, so these checks pass only if the device lays descriptors out at
    // DescriptorSize.
    const EFI_FIRMWARE_IMAGE_DESCRIPTOR& D = I.At(1);
    EXPECT_EQ(D.ImageIndex, 2);
    EXPECT_TRUE(D.ImageTypeId == sim::kSystemFirmwareImageTypeGuid);
    EXPECT_EQ(D.Version, 0x10203u);
    EXPECT_EQ(std::u16string(D.VersionName), u"1.2.3");
    // The config never sets ImageIdName; the device derives this name from the system firmware
    // type.
    EXPECT_EQ(std::u16string(D.ImageIdName), u"System Firmware");
    EXPECT_EQ(D.Size, 0x2000u);
    // The updatable attribute must be set in AttributesSetting; only that bit is compared.
    EXPECT_EQ(D.AttributesSetting & IMAGE_ATTRIBUTE_IMAGE_UPDATABLE,
              IMAGE_ATTRIBUTE_IMAGE_UPDATABLE);
    EXPECT_EQ(I.At(2).ImageIndex, 3);
    // The bytes just past sizeof lie inside descriptor 0's stride, where the device writes 0xA5
    // padding.
    if (Case.DescriptorSize > sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR)) {
      // A caller stepping by sizeof lands in the padding.
      const UINT8* Wrong = I.Buffer.data() + sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
      EXPECT_EQ(Wrong[0], 0xA5);
      EXPECT_EQ(Wrong[4], 0xA5);
    }
    // ImageIndex is the first descriptor field, so the byte at DescriptorSize is descriptor 1's
    // index, 2.
    if (Case.DescriptorSize < sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR)) {
      // The next descriptor starts where this one was cut.
      EXPECT_EQ(I.Buffer[Case.DescriptorSize], 2);
    }
    // Reset so the next Start builds devices with the next stride instead of adding to these.
    Fmp.reset();
  }
}

TEST_F(FmpTest, GetImageInfoHostileParametersAndLyingDevices) {
  sim::FmpConfig Config;
  Config.Instances.resize(3);
  Config.Instances[1].PciDevice = 0x11;
  // A device reporting a descriptor size of 0.
  Config.Instances[1].DescriptorSize = 0;
  Config.Instances[2].PciDevice = 0x12;
  // A device claiming nine descriptors while holding the default image list.
  Config.Instances[2].ReportedCount = 9;
  Start(Config);
  // Zeroed so nothing from an earlier call can look like a written descriptor.
  UINT8 Buffer[512] = {};
  auto* Desc = reinterpret_cast<EFI_FIRMWARE_IMAGE_DESCRIPTOR*>(Buffer);
  UINTN BufferSize = sizeof Buffer;
  UINT32 Version;
  UINT8 Count = 0;
  // Starts at 1 so a device setting it to 0 is visible.
  UINTN Size = 1;
  UINT32 Package;
  // No size pointer, no buffer, no outputs.
  EXPECT_EQ(P()->GetImageInfo(P(), nullptr, Desc, &Version, &Count, &Size, &Package, nullptr),
            EFI_INVALID_PARAMETER);
  // A null buffer is refused when BufferSize is already large enough; only the zero-size probe may
  // pass no buffer.
  EXPECT_EQ(
      P()->GetImageInfo(P(), &BufferSize, nullptr, &Version, &Count, &Size, &Package, nullptr),
      EFI_INVALID_PARAMETER);
  EXPECT_EQ(P()->GetImageInfo(P(), &BufferSize, Desc, &Version, nullptr, &Size, &Package, nullptr),
            EFI_INVALID_PARAMETER);
  // A device reporting descriptor size 0 still counts its image.
  BufferSize = sizeof Buffer;
  // Instance 1 answers success with Size 0 and Count 1 but writes no bytes, so BufferSize comes
  // back 0.
  EXPECT_EQ(P(1)->GetImageInfo(P(1), &BufferSize, Desc, &Version, &Count, &Size, &Package, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(Count, 1);
  EXPECT_EQ(BufferSize, 0u);
  // A device reporting more descriptors than it wrote.
  BufferSize = sizeof Buffer;
  // Instance 2 reports nine in Count while BufferSize covers one descriptor; callers must bound
  // reads by BufferSize, not Count.
  EXPECT_EQ(P(2)->GetImageInfo(P(2), &BufferSize, Desc, &Version, &Count, &Size, &Package, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Count, 9);
  EXPECT_EQ(BufferSize, sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR));
  // Not one of the device's tables.
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL Fake = *P();
  EXPECT_EQ(Fake.GetImageInfo(&Fake, &BufferSize, Desc, &Version, &Count, &Size, &Package, nullptr),
            EFI_INVALID_PARAMETER);
}

TEST_F(FmpTest, PackageVersionNameIsPoolMemoryForTheCaller) {
  sim::FmpConfig Config;
  Config.Instances.resize(2);
  Config.Instances[1].PciDevice = 0x11;
  Config.Instances[1].PackageVersion = 0x0102;
  Config.Instances[1].PackageVersionName = u"Pkg 1.2";
  Start(Config);
  UINT8 Buffer[256];
  UINTN BufferSize = sizeof Buffer;
  UINT32 Version, Package;
  UINT8 Count;
  UINTN Size;
  // A non-null value so that its reset to nullptr by instance 0 can be seen.
  CHAR16* Name = reinterpret_cast<CHAR16*>(1);
  auto* Desc = reinterpret_cast<EFI_FIRMWARE_IMAGE_DESCRIPTOR*>(Buffer);
  ASSERT_EQ(P()->GetImageInfo(P(), &BufferSize, Desc, &Version, &Count, &Size, &Package, &Name),
            EFI_SUCCESS);
  // Instance 0 has no package name configured, so the name comes back null.
  EXPECT_EQ(Name, nullptr);
  BufferSize = sizeof Buffer;
  ASSERT_EQ(P(1)->GetImageInfo(P(1), &BufferSize, Desc, &Version, &Count, &Size, &Package, &Name),
            EFI_SUCCESS);
  ASSERT_NE(Name, nullptr);
  EXPECT_EQ(std::u16string(Name), u"Pkg 1.2");
  EXPECT_EQ(Package, 0x0102u);
  // The name is pool memory that now belongs to the caller.
  gBS->FreePool(Name);

  UINT32 MaxLen;
  UINT64 Supported, Setting;
  // Instance 0, with no package name configured, does not support GetPackageInfo.
  EXPECT_EQ(P()->GetPackageInfo(P(), &Package, &Name, &MaxLen, &Supported, &Setting),
            EFI_UNSUPPORTED);
  ASSERT_EQ(P(1)->GetPackageInfo(P(1), &Package, &Name, &MaxLen, &Supported, &Setting),
            EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"Pkg 1.2");
  gBS->FreePool(Name);
  // Without the pool, the name cannot be handed out.
  Sim.Pool().FailAt(1);
  // The first pool allocation fails, so no name can be returned and the call answers
  // EFI_OUT_OF_RESOURCES.
  EXPECT_EQ(P(1)->GetPackageInfo(P(1), &Package, &Name, &MaxLen, &Supported, &Setting),
            EFI_OUT_OF_RESOURCES);
  // SetPackageInfo is refused even by the instance that has package information.
  EXPECT_EQ(P(1)->SetPackageInfo(P(1), nullptr, 0, nullptr, 1, u"x"), EFI_UNSUPPORTED);
}

TEST_F(FmpTest, CheckImageAnswersItsScriptThenTheDefault) {
  sim::FmpConfig Config;
  // Six scripted answers taken in order by accepted calls; when they run out CheckDefault answers
  // every later call.
  Config.Instances[0].CheckScript = {{EFI_SUCCESS, IMAGE_UPDATABLE_VALID},
                                     {EFI_SUCCESS, IMAGE_UPDATABLE_INVALID},
                                     {EFI_SUCCESS, IMAGE_UPDATABLE_INVALID_TYPE},
                                     {EFI_SUCCESS, IMAGE_UPDATABLE_INVALID_OLD},
                                     {EFI_SUCCESS, 0},
                                     {EFI_SECURITY_VIOLATION, 0}};
  Config.Instances[0].CheckDefault = {EFI_SUCCESS, IMAGE_UPDATABLE_VALID_WITH_VENDOR_CODE};
  Start(Config);
  // 16 bytes with only the first three set; the call line records size=16.
  const UINT8 Image[16] = {1, 2, 3};
  const struct {
    UINT8 Index;
    const void* Bytes;
    bool Out;
    EFI_STATUS Status;
    UINT32 Updatable;  // 0xFFFFFFFF: left as it was
  } kCases[] = {
      {1, Image, true, EFI_SUCCESS, IMAGE_UPDATABLE_VALID},
      {2, Image, true, EFI_INVALID_PARAMETER, 0xFFFFFFFF},    // no image 2: script untouched
      {1, Image, false, EFI_INVALID_PARAMETER, 0xFFFFFFFF},   // no ImageUpdatable
      {1, nullptr, true, EFI_INVALID_PARAMETER, 0xFFFFFFFF},  // no image bytes
      {1, Image, true, EFI_SUCCESS, IMAGE_UPDATABLE_INVALID},
      {1, Image, true, EFI_SUCCESS, IMAGE_UPDATABLE_INVALID_TYPE},
      {1, Image, true, EFI_SUCCESS, IMAGE_UPDATABLE_INVALID_OLD},
      {1, Image, true, EFI_SUCCESS, 0},  // success, but not updatable
      {1, Image, true, EFI_SECURITY_VIOLATION, 0xFFFFFFFF},
      {1, Image, true, EFI_SUCCESS, IMAGE_UPDATABLE_VALID_WITH_VENDOR_CODE},
      {1, Image, true, EFI_SUCCESS, IMAGE_UPDATABLE_VALID_WITH_VENDOR_CODE},
  };
  // Rows 2 to 4 fail parameter checks and leave the script where it was, so row 5 gets the second
  // script entry; row 9 gets the sixth and rows 10 and 11 the default.
  size_t Row = 0;
  for (const auto& Case : kCases) {
    SCOPED_TRACE(Row++);
    // Preset to 0xFFFFFFFF so rows that must not write it can be told apart from rows that write
    // 0.
    UINT32 Updatable = 0xFFFFFFFF;
    EXPECT_EQ(
        P()->CheckImage(P(), Case.Index, Case.Bytes, sizeof Image, Case.Out ? &Updatable : nullptr),
        Case.Status);
    EXPECT_EQ(Updatable, Case.Updatable);
  }
  // Every call is logged, including the three refused for bad parameters.
  ASSERT_EQ(Fmp->Calls().size(), std::size(kCases));
  EXPECT_EQ(Fmp->CallLines()[0], "fmp0 CheckImage index=1 size=16 -> 0x0 updatable=0x1");
  // CheckImage never writes to the flash record.
  EXPECT_TRUE(Fmp->Flashes().empty());
}

TEST_F(FmpTest, SetImageKeepsTheBytesAndTheNextBootReportsTheNewVersion) {
  sim::FmpConfig Config;
  sim::FmpImageSpec Second = ImageSpec(2, sim::kSystemFirmwareImageTypeGuid, 0x10500, u"1.5.0");
  // The version a successful flash makes pending; the image keeps reporting 0x10500 until a reset.
  Second.FlashVersion = 0x10502;
  Second.FlashVersionName = u"1.5.2";
  Config.Instances[0].Images = {ImageSpec(1, kOtherType, 3, u"3"), Second};
  Start(Config);
  std::vector<UINT8> Image(5000);
  // Each byte is its position times 7, truncated to 8 bits, so shifted or truncated copies do not
  // compare equal.
  for (size_t I = 0; I < Image.size(); ++I) Image[I] = UINT8(I * 7);
  UINTN Size = 0;
  // GetImage has nothing to return before anything is flashed.
  EXPECT_EQ(P()->GetImage(P(), 2, nullptr, &Size), EFI_UNSUPPORTED);  // nothing flashed yet

  // Moves the simulated clock to 1,000,000 ns, which the flash record must carry in AtNs.
  Sim.Events().Advance(1'000'000);
  gProgress.clear();
  // Non-null so the device's reset of it to nullptr on success can be seen.
  CHAR16* Abort = reinterpret_cast<CHAR16*>(1);
  ASSERT_EQ(P()->SetImage(P(), 2, Image.data(), Image.size(), nullptr, RecordProgress, &Abort),
            EFI_SUCCESS);
  EXPECT_EQ(Abort, nullptr);
  // Progress is reported as 1 then 100, nothing between.
  EXPECT_EQ(gProgress, (std::vector<UINTN>{1, 100}));
  ASSERT_EQ(Fmp->Flashes().size(), 1u);
  const sim::FmpDevices::Flash& F = Fmp->Flashes()[0];
  EXPECT_EQ(F.ImageIndex, 2);
  EXPECT_EQ(F.Bytes, Image);
  EXPECT_EQ(F.AtNs, 1'000'000u);
  EXPECT_EQ(F.Status, EFI_SUCCESS);
  // No vendor code was passed, so the record marks none.
  EXPECT_FALSE(F.VendorCode);

  // Still the running version until the reset, with the attempt recorded.
  Info Before = GetInfo();
  ASSERT_EQ(Before.Status, EFI_SUCCESS);
  // The descriptor still shows the running 0x10500 while LastAttemptVersion already shows the
  // flashed 0x10502.
  EXPECT_EQ(Before.At(1).Version, 0x10500u);
  EXPECT_EQ(std::u16string(Before.At(1).VersionName), u"1.5.0");
  EXPECT_EQ(Before.At(1).LastAttemptVersion, 0x10502u);
  EXPECT_EQ(Before.At(1).LastAttemptStatus, LAST_ATTEMPT_STATUS_SUCCESS);
  auto States = Fmp->Images(0);
  ASSERT_EQ(States.size(), 2u);
  EXPECT_EQ(States[1].PendingVersion, 0x10502u);
  EXPECT_EQ(States[1].PendingVersionName, u"1.5.2");
  // Image 1 was not flashed, so it has no pending version.
  EXPECT_FALSE(States[0].PendingVersion);

  // Promotes each pending version and name to running and clears the pending fields, as a reboot
  // would.
  Fmp->ApplyPendingAfterReset();
  Info After = GetInfo();
  EXPECT_EQ(After.At(1).Version, 0x10502u);
  EXPECT_EQ(std::u16string(After.At(1).VersionName), u"1.5.2");
  EXPECT_EQ(After.At(0).Version, 3u);
  EXPECT_FALSE(Fmp->Images(0)[1].PendingVersion);
  // GetImage answers the flashed bytes, after a size probe.
  Size = 10;
  // A 10-byte size is too small; the answer is the full 5000.
  EXPECT_EQ(P()->GetImage(P(), 2, nullptr, &Size), EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(Size, Image.size());
  std::vector<UINT8> Read(Size);
  EXPECT_EQ(P()->GetImage(P(), 2, Read.data(), &Size), EFI_SUCCESS);
  EXPECT_EQ(Read, Image);
}

TEST_F(FmpTest, FailedSetImageLeavesTheVersionAndMayGiveAReason) {
  sim::FmpConfig Config;
  // Answers for accepted SetImage calls, taken in order; refused calls leave it untouched.
  Config.Instances[0].SetScript = {EFI_DEVICE_ERROR, EFI_SECURITY_VIOLATION};
  // Handed out only when the call fails and the caller passed a pointer for it.
  Config.Instances[0].AbortReason = u"bad signature";
  Start(Config);
  const UINT8 Image[4] = {9, 8, 7, 6};
  const struct {
    UINT8 Index;
    const void* Bytes;
    bool WantReason;
    EFI_STATUS Status;
    bool Recorded;
    bool Reason;
  } kCases[] = {
      {3, Image, true, EFI_INVALID_PARAMETER, false, false},  // no such image
      {1, nullptr, true, EFI_INVALID_PARAMETER, false, false},
      {1, Image, true, EFI_DEVICE_ERROR, true, true},
      {1, Image, false, EFI_SECURITY_VIOLATION, true, false},
  };
  size_t Row = 0;
  for (const auto& Case : kCases) {
    SCOPED_TRACE(Row++);
    // The number of flash records before the call; accepted calls add one whether they succeed or
    // fail.
    size_t Flashes = Fmp->Flashes().size();
    CHAR16* Reason = nullptr;
    EXPECT_EQ(P()->SetImage(P(), Case.Index, Case.Bytes, sizeof Image, nullptr, nullptr,
                            Case.WantReason ? &Reason : nullptr),
              Case.Status);
    EXPECT_EQ(Fmp->Flashes().size(), Flashes + (Case.Recorded ? 1 : 0));
    if (Case.Reason) {
      ASSERT_NE(Reason, nullptr);
      EXPECT_EQ(std::u16string(Reason), u"bad signature");
      gBS->FreePool(Reason);
    } else {
      EXPECT_EQ(Reason, nullptr);
    }
  }
  // The first record is row 3's failed attempt, which still keeps the bytes it was given.
  EXPECT_EQ(Fmp->Flashes()[0].Bytes, std::vector<UINT8>(Image, Image + 4));
  EXPECT_FALSE(Fmp->Images(0)[0].PendingVersion);
  Info I = GetInfo();
  // A failed flash leaves the running version at 1 and marks the last attempt as unsuccessful.
  EXPECT_EQ(I.At(0).Version, 1u);
  EXPECT_EQ(I.At(0).LastAttemptStatus, LAST_ATTEMPT_STATUS_ERROR_UNSUCCESSFUL);
  // Nothing was pending, so a reset changes nothing.
  Fmp->ApplyPendingAfterReset();
  EXPECT_EQ(GetInfo().At(0).Version, 1u);
  // The script is spent: the default answers, with the next version.
  ASSERT_EQ(P()->SetImage(P(), 1, Image, sizeof Image, Image, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Fmp->Flashes().back().VendorCode);
  EXPECT_EQ(Fmp->Images(0)[0].PendingVersion, 2u);
  EXPECT_EQ(Fmp->Images(0)[0].PendingVersionName, u"1.0.0");
}

// Each member's fault switches: FailAt and FailNext answer once, FailFrom
// every call from its number on. A refused call does nothing.
TEST_F(FmpTest, FaultSwitchesForEveryMember) {
  using Op = sim::FmpDevices::Op;
  // Eight zero bytes, enough for SetImage and CheckImage to accept.
  const UINT8 Image[8] = {};
  UINT8 Buffer[512];
  // Makes one call of the chosen member with arguments that succeed when no fault is armed, and
  // returns its status.
  auto Call = [&](Op Which) -> EFI_STATUS {
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL* F = P();
    UINTN Size = sizeof Buffer;
    UINT32 U32 = 0;
    UINT8 Count;
    UINTN DescSize;
    UINT64 A, B;
    CHAR16* Name = nullptr;
    EFI_STATUS S = EFI_SUCCESS;
    switch (Which) {
      case Op::GetImageInfo:
        S = F->GetImageInfo(F, &Size, reinterpret_cast<EFI_FIRMWARE_IMAGE_DESCRIPTOR*>(Buffer),
                            &U32, &Count, &DescSize, &U32, nullptr);
        break;
      case Op::GetImage:
        S = F->GetImage(F, 1, Buffer, &Size);
        break;
      case Op::SetImage:
        S = F->SetImage(F, 1, Image, sizeof Image, nullptr, nullptr, nullptr);
        break;
      case Op::CheckImage:
        S = F->CheckImage(F, 1, Image, sizeof Image, &U32);
        break;
      case Op::GetPackageInfo:
        // U32 serves as both the package version and the maximum name length out parameter.
        S = F->GetPackageInfo(F, &U32, &Name, &U32, &A, &B);
        // A successful GetPackageInfo hands out a pool name that must be freed on every call.
        if (Name != nullptr) gBS->FreePool(Name);
        break;
      case Op::SetPackageInfo:
        // All nulls; this member answers EFI_UNSUPPORTED when not faulted, which is the normal
        // status in kCases.
        S = F->SetPackageInfo(F, nullptr, 0, nullptr, 0, nullptr);
        break;
    }
    return S;
  };
  const struct {
    Op Which;
    EFI_STATUS Normal;
  } kCases[] = {{Op::GetImageInfo, EFI_SUCCESS},   {Op::GetImage, EFI_SUCCESS},
                {Op::SetImage, EFI_SUCCESS},       {Op::CheckImage, EFI_SUCCESS},
                {Op::GetPackageInfo, EFI_SUCCESS}, {Op::SetPackageInfo, EFI_UNSUPPORTED}};
  for (const auto& Case : kCases) {
    SCOPED_TRACE(sim::FmpDevices::OpName(Case.Which));
    sim::FmpConfig Config;
    // 32 bytes of content so GetImage has something to return into the 512-byte buffer.
    Config.Instances[0].Images[0].Content = std::vector<UINT8>(32, 0x5A);
    // Setting a package version makes GetPackageInfo succeed here, unlike the unconfigured
    // instance 0 in the package test.
    Config.Instances[0].PackageVersion = 1;
    Start(Config);
    // Call numbers count from Start for each member; the second call of this member answers
    // EFI_NO_MEDIA.
    Fmp->FailAt(0, Case.Which, 2, EFI_NO_MEDIA);
    EXPECT_EQ(Call(Case.Which), Case.Normal);   // call 1
    EXPECT_EQ(Call(Case.Which), EFI_NO_MEDIA);  // call 2
    EXPECT_EQ(Call(Case.Which), Case.Normal);
    Fmp->FailNext(0, Case.Which, EFI_DEVICE_ERROR);
    EXPECT_EQ(Call(Case.Which), EFI_DEVICE_ERROR);  // call 4
    EXPECT_EQ(Call(Case.Which), Case.Normal);
    // From call 7 on, every call answers EFI_TIMEOUT.
    Fmp->FailFrom(0, Case.Which, 7, EFI_TIMEOUT);
    EXPECT_EQ(Call(Case.Which), Case.Normal);  // call 6
    EXPECT_EQ(Call(Case.Which), EFI_TIMEOUT);  // call 7
    EXPECT_EQ(Call(Case.Which), EFI_TIMEOUT);
    ASSERT_EQ(Fmp->Calls().size(), 8u);
    for (size_t N = 0; N < 8; ++N) {
      // Zero-based entries 1, 3, 6 and 7 are calls 2, 4, 7 and 8, the four that were faulted.
      EXPECT_EQ(Fmp->Calls()[N].Injected, N == 1 || N == 3 || N >= 6) << N;
    }
    // A refused SetImage reached nothing.
    if (Case.Which == Op::SetImage) {
      // Eight calls, four faulted, so only four SetImage calls reached the flash record.
      EXPECT_EQ(Fmp->Flashes().size(), 4u);
    }
    // Fresh devices for the next member, so its call numbers start again at 1.
    Fmp.reset();
  }
}

TEST_F(FmpTest, CallLinesNameEveryCall) {
  Start();
  const UINT8 Image[3] = {};
  UINT32 Updatable;
  P()->CheckImage(P(), 1, Image, 3, &Updatable);
  Fmp->FailNext(0, sim::FmpDevices::Op::SetImage, EFI_DEVICE_ERROR);
  P()->SetImage(P(), 1, Image, 3, nullptr, nullptr, nullptr);
  UINTN Size = 0;
  // A bare probe with no outputs is still logged, with its size and status.
  P()->GetImageInfo(P(), &Size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // A faulted call keeps its line, marked injected after the status.
  EXPECT_EQ(Fmp->CallLines(), (std::vector<std::string>{
                                  "fmp0 CheckImage index=1 size=3 -> 0x0 updatable=0x1",
                                  "fmp0 SetImage index=1 size=3 -> 0x8000000000000007 (injected)",
                                  "fmp0 GetImageInfo size=0 -> 0x8000000000000005"}));
}

}  // namespace
