// LoadImage, StartImage, Exit and UnloadImage with test images registered
// here (an application and a driver whose behaviour each test sets).
#include <cstring>
#include <string>

#include "sim/testing/machine_test.h"
#include "support/pool.h"

namespace {

using sim::dp::Bytes;

// Drives the simulated LoadImage, StartImage, Exit and UnloadImage boot services against two
// images registered by name: an application (AppEntry) and a driver (DriverEntry). Before loading,
// each test sets the gApp and gDriver control globals to choose how those entry points behave.
// While they run, the entry points record what they observe in gAppSaw and counters, and they
// install protocols under kDriverGuid. The tests then check handles, pool ownership and the
// findings the machine reports. ImagesTest::SetUp resets every global, because the globals outlive
// each test and the entry points read them while the image runs.
constexpr EFI_GUID kDriverGuid = {0xE1E1E1E1, 1, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};

// An interface body to install under kDriverGuid; tests compare installed interfaces by address,
// so only the identity of each instance matters.
struct Dummy {
  UINT32 Value;
};

// ---- The test application -------------------------------------------------

struct AppControl {
  // Status AppEntry returns when it does not call Exit.
  EFI_STATUS Return = EFI_SUCCESS;
  int ExitDepth = -1;  // >= 0: call Exit that many frames down
  EFI_STATUS ExitStatus = EFI_SUCCESS;
  // Text handed to Exit; ExitFrom copies it into pool with its terminator, and when this is null
  // Exit gets size 0 and no data.
  const char16_t* ExitText = nullptr;
  // When set, AppEntry installs gAppInterface on a new handle and never removes it, so the
  // protocol is still there after the application returns.
  bool LeaveProtocol = false;
};
// These are globals because the entry points are plain functions called by the simulator;
// ImagesTest::SetUp resets them before each test.
AppControl gApp;
// What AppEntry observed on its last run, read back by the tests after StartImage returns.
struct AppSaw {
  std::u16string Options;
  UINT32 OptionsSize = 0;
  EFI_HANDLE Parent = nullptr;
  EFI_HANDLE Device = nullptr;
  Bytes FilePath;
  EFI_SYSTEM_TABLE* SystemTable = nullptr;
  EFI_HANDLE Running = nullptr;
  // Counts entries, so a test can tell whether the entry point ran at all; it stays 0 after Exit
  // of an unstarted image.
  int Runs = 0;
} gAppSaw;
// Installed by the application when LeaveProtocol is set; it is distinct from gDriverInterface, so
// each uninstall names the right interface.
Dummy gAppInterface{5};

// Recurses Depth frames before calling Exit, so tests can check that Exit unwinds back to
// StartImage from a nested call; with Depth 6 there are seven ExitFrom frames on the stack.
void ExitFrom(int Depth, EFI_HANDLE Image) {
  if (Depth > 0) {
    ExitFrom(Depth - 1, Image);
    return;
  }
  CHAR16* Data = nullptr;
  UINTN Size = 0;
  if (gApp.ExitText != nullptr) {
    // Size in bytes, terminator included: u"gave up" has 7 units, so (7 + 1) * 2 = 16, which is
    // the size the depth test expects back.
    Size = (std::char_traits<char16_t>::length(gApp.ExitText) + 1) * sizeof(CHAR16);
    // Copied into pool because the data passes to StartImage's caller, which frees it; the depth
    // test does so with FreePool.
    Data = static_cast<CHAR16*>(AllocateCopyPool(Size, gApp.ExitText));
  }
  gBS->Exit(Image, gApp.ExitStatus, Size, Data);
  // Reached only if Exit comes back to its caller instead of ending the image, which the tests
  // treat as a failure.
  ADD_FAILURE() << "Exit returned";
}

// Application entry point: counts the run, snapshots its loaded image record and the machine's
// running image, optionally leaves a protocol behind, then either exits at the chosen depth or
// returns gApp.Return.
EFI_STATUS EFIAPI AppEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* St) {
  ++gAppSaw.Runs;
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  EXPECT_EQ(St->BootServices->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid,
                                             reinterpret_cast<void**>(&Loaded)),
            EFI_SUCCESS);
  gAppSaw.OptionsSize = Loaded->LoadOptionsSize;
  gAppSaw.Options.clear();
  // LoadOptions may be null when no options were set; OptionsSize is kept separately so tests can
  // check that it includes the terminator.
  if (Loaded->LoadOptions != nullptr)
    gAppSaw.Options = static_cast<const char16_t*>(Loaded->LoadOptions);
  gAppSaw.Parent = Loaded->ParentHandle;
  gAppSaw.Device = Loaded->DeviceHandle;
  // Copies the path out, so the tests can compare it after the image is gone.
  gAppSaw.FilePath = sim::dp::Copy(Loaded->FilePath);
  gAppSaw.SystemTable = Loaded->SystemTable;
  // Read during the run; tests expect the image's own handle here, and null once StartImage has
  // returned.
  gAppSaw.Running = sim::Machine::Current().RunningImage();
  if (gApp.LeaveProtocol) {
    EFI_HANDLE Handle = nullptr;
    // Handle starts null, so a new handle is created rather than the image handle being reused.
    St->BootServices->InstallProtocolInterface(&Handle, &kDriverGuid, EFI_NATIVE_INTERFACE,
                                               &gAppInterface);
  }
  // With ExitDepth set, Exit ends the image and the return below is never reached.
  if (gApp.ExitDepth >= 0) ExitFrom(gApp.ExitDepth, Image);
  return gApp.Return;
}

// ---- The test driver ------------------------------------------------------

struct DriverControl {
  // Status DriverEntry returns after it has installed its protocol and allocated its block; an
  // error status therefore leaves both behind.
  EFI_STATUS EntryStatus = EFI_SUCCESS;
  // When false no Unload is set, and UnloadImage of the started driver is expected to answer
  // EFI_UNSUPPORTED.
  bool SetUnload = true;
  // An error status makes DriverUnload refuse before touching anything, so the driver stays
  // loaded.
  EFI_STATUS UnloadStatus = EFI_SUCCESS;
  // Skips the uninstall in DriverUnload, so the protocol outlives the image and is reported as a
  // finding.
  bool UnloadLeavesProtocol = false;
};
DriverControl gDriver;
Dummy gDriverInterface{9};
// The 40-byte block DriverEntry allocates while it runs; the pool charges it to the driver image,
// and DriverUnload frees it.
void* gDriverBlock = nullptr;
// Counts calls to DriverUnload, refused ones included.
int gUnloadCalls = 0;

// Undoes what DriverEntry did, protocol first and then the pool block, unless gDriver says to
// refuse or to leave the protocol.
EFI_STATUS EFIAPI DriverUnload(EFI_HANDLE Image) {
  ++gUnloadCalls;
  // Refusing before anything else keeps the protocol and block in place, so a test can retry the
  // unload after setting the status to success.
  if (EFI_ERROR(gDriver.UnloadStatus)) return gDriver.UnloadStatus;
  if (!gDriver.UnloadLeavesProtocol) {
    EXPECT_EQ(gBS->UninstallProtocolInterface(Image, &kDriverGuid, &gDriverInterface), EFI_SUCCESS);
  }
  FreePool(gDriverBlock);
  gDriverBlock = nullptr;
  return EFI_SUCCESS;
}

// Driver entry point: allocates a block, installs gDriverInterface on its own image handle, sets
// Unload if asked, and returns the chosen status.
EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* St) {
  InitializeLib(Image, St);
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  gBS->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<void**>(&Loaded));
  gDriverBlock = AllocatePool(40);
  // Handle is not null, so the protocol goes onto the image handle itself; that is why the handle
  // survives a failed start.
  EFI_HANDLE Handle = Image;
  EXPECT_EQ(
      gBS->InstallProtocolInterface(&Handle, &kDriverGuid, EFI_NATIVE_INTERFACE, &gDriverInterface),
      EFI_SUCCESS);
  // Unload is set on the loaded image record that UnloadImage consults; the unload-status test
  // reinstalls it the same way.
  if (gDriver.SetUnload) Loaded->Unload = DriverUnload;
  return gDriver.EntryStatus;
}

// Registered under file names that LoadImage matches against paths and buffers; the tests expect
// the application to go when its entry returns and the driver to stay resident.
sim::ImageRegistrar gAppRegistrar("imagetest-app.efi", AppEntry, sim::ImageKind::Application);
sim::ImageRegistrar gDriverRegistrar("imagetest-driver.efi", DriverEntry, sim::ImageKind::Driver);

class ImagesTest : public SimMachineTest {
 protected:
  // Resets the file-level globals, which would otherwise carry one test's settings into the next.
  void SetUp() override {
    SimMachineTest::SetUp();
    gApp = {};
    gAppSaw = {};
    gDriver = {};
    gUnloadCalls = 0;
  }
  // The firmware's own image handle, used as the parent of every load.
  EFI_HANDLE Firmware() { return Sim.Images().FirmwareImage(); }
};

TEST_F(ImagesTest, LoadImageFindsTheDeliverable) {
  Bytes ByName = sim::dp::Join({sim::dp::FilePath(u"\\imagetest-app.efi")});
  Bytes InFolders = sim::dp::Join({sim::dp::FilePath(u"\\EFI\\Tools\\IMAGETEST-APP.EFI")});
  // Only the last file-path node names the file; the earlier nodes are folders.
  Bytes SplitNodes =
      sim::dp::Join({sim::dp::FilePath(u"\\EFI"), sim::dp::FilePath(u"imagetest-app.efi")});
  Bytes Unknown = sim::dp::Join({sim::dp::FilePath(u"\\nothing.efi")});
  Bytes NoFile = sim::dp::Join({sim::dp::Pci(1, 0)});
  Bytes Malformed = {0x04, 0x04, 0x02, 0x00};  // a node shorter than its header
  // The buffer holds a registered name; sizeof counts the terminating zero as well.
  const char Ascii[] = "imagetest-app.efi";
  // The UTF-16 form carries a trailing CRLF, which matching must ignore.
  const char16_t Wide[] = u"imagetest-app.efi\r\n";
  const char Garbage[] = "MZ\x90\x00\x03";
  struct Case {
    const char* Name;
    Bytes* Path;
    const void* Source;
    UINTN SourceSize;
    EFI_STATUS Status;
  } Cases[] = {
      {"file path", &ByName, nullptr, 0, EFI_SUCCESS},
      {"folders and case", &InFolders, nullptr, 0, EFI_SUCCESS},
      {"name in the last of several nodes", &SplitNodes, nullptr, 0, EFI_SUCCESS},
      {"ASCII name in the buffer", nullptr, Ascii, sizeof(Ascii), EFI_SUCCESS},
      {"UTF-16 name in the buffer", nullptr, Wide, sizeof(Wide), EFI_SUCCESS},
      {"unknown contents, known path", &ByName, Garbage, sizeof(Garbage), EFI_SUCCESS},
      {"unknown contents", nullptr, Garbage, sizeof(Garbage), EFI_UNSUPPORTED},
      {"unknown contents, unknown path", &Unknown, Garbage, sizeof(Garbage), EFI_UNSUPPORTED},
      {"empty buffer", nullptr, Ascii, 0, EFI_UNSUPPORTED},
      {"unknown file", &Unknown, nullptr, 0, EFI_NOT_FOUND},
      {"no file node", &NoFile, nullptr, 0, EFI_NOT_FOUND},
      {"nothing at all", nullptr, nullptr, 0, EFI_NOT_FOUND},
      {"malformed path", &Malformed, nullptr, 0, EFI_INVALID_PARAMETER},
  };
  // A known path wins over unrecognised contents. Unrecognised or empty contents give
  // EFI_UNSUPPORTED. With no buffer, a path that names nothing gives EFI_NOT_FOUND. Each loaded
  // image is unloaded again without being started.
  for (const Case& C : Cases) {
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(gBS->LoadImage(FALSE, Firmware(), C.Path ? sim::dp::AsPath(*C.Path) : nullptr,
                             const_cast<void*>(C.Source), C.SourceSize, &Image),
              C.Status)
        << C.Name;
    if (C.Status == EFI_SUCCESS) {
      EXPECT_TRUE(Sim.Images().IsImage(Image)) << C.Name;
      // Not started: unloading simply removes it.
      EXPECT_EQ(gBS->UnloadImage(Image), EFI_SUCCESS) << C.Name;
      // The handle itself must go, not just the image record.
      EXPECT_FALSE(Sim.Handles().IsHandle(Image)) << C.Name;
    } else {
      EXPECT_EQ(Image, nullptr) << C.Name;
    }
  }
  Dummy NotAnImage{};
  EFI_HANDLE Image;
  // Argument checks: a null out-pointer, a parent that is not a handle, and a handle that is not
  // an image each give EFI_INVALID_PARAMETER.
  EXPECT_EQ(gBS->LoadImage(FALSE, Firmware(), sim::dp::AsPath(ByName), nullptr, 0, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->LoadImage(FALSE, &NotAnImage, sim::dp::AsPath(ByName), nullptr, 0, &Image),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(
      gBS->LoadImage(FALSE, gST->ConsoleOutHandle, sim::dp::AsPath(ByName), nullptr, 0, &Image),
      EFI_INVALID_PARAMETER);
}

// Loads from a full device path below a volume with a file system, then checks that the loaded
// image record splits the path into the volume handle and the remaining file path.
TEST_F(ImagesTest, LoadedImageDescribesWhereTheImageCameFrom) {
  // A file system at PciRoot()/Pci(1,0); the image below it.
  Bytes VolumePath = sim::dp::Join({sim::dp::PciRoot(), sim::dp::Pci(1, 0)});
  Dummy FileSystem{};
  EFI_HANDLE Volume = nullptr;
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(
                &Volume, &gEfiDevicePathProtocolGuid, sim::dp::AsPath(VolumePath),
                &gEfiSimpleFileSystemProtocolGuid, &FileSystem, nullptr),
            EFI_SUCCESS);
  Bytes File = sim::dp::Join({sim::dp::FilePath(u"\\tools\\imagetest-app.efi")});
  // Full is the volume path with the file node appended; only the File part should reach FilePath.
  Bytes Full = sim::dp::Append(sim::dp::AsPath(VolumePath), File);
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(gBS->LoadImage(FALSE, Firmware(), sim::dp::AsPath(Full), nullptr, 0, &Image),
            EFI_SUCCESS);
  auto* ImagePath = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(
      Sim.Handles().Find(Image, gEfiLoadedImageDevicePathProtocolGuid));
  EXPECT_EQ(sim::dp::Copy(ImagePath), Full);
  ASSERT_EQ(Sim.Images().SetLoadOptions(Image, u"imagetest-app.efi -v name"), EFI_SUCCESS);
  ASSERT_EQ(gBS->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gAppSaw.Device, Volume);
  EXPECT_EQ(gAppSaw.FilePath, File);
  EXPECT_EQ(gAppSaw.Parent, Firmware());
  EXPECT_EQ(gAppSaw.SystemTable, gST);
  EXPECT_EQ(gAppSaw.Options, u"imagetest-app.efi -v name");
  // The size counts the terminator: 25 characters plus one, times 2, is 52 bytes.
  EXPECT_EQ(gAppSaw.OptionsSize, sizeof(u"imagetest-app.efi -v name"));
  EXPECT_EQ(gAppSaw.Running, Image);
  EXPECT_EQ(Sim.RunningImage(), nullptr);
  // Removes the volume's protocols, so the test ends without the extra handle.
  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(
                Volume, &gEfiDevicePathProtocolGuid, sim::dp::AsPath(VolumePath),
                &gEfiSimpleFileSystemProtocolGuid, &FileSystem, nullptr),
            EFI_SUCCESS);
}

// A registered name can have only one loaded image at a time; a second load is denied, and leaves
// its out-handle null, until the first image is gone.
TEST_F(ImagesTest, ADeliverableLoadsOnceAtATime) {
  EFI_HANDLE First = nullptr, Second = nullptr;
  ASSERT_EQ(Sim.Images().LoadImageByName("imagetest-app.efi", &First), EFI_SUCCESS);
  EXPECT_EQ(Sim.Images().LoadImageByName("imagetest-app.efi", &Second), EFI_ACCESS_DENIED);
  EXPECT_EQ(Second, nullptr);
  // FindLoaded matches the name regardless of case.
  EXPECT_EQ(Sim.Images().FindLoaded("IMAGETEST-APP.EFI"), First);
  ASSERT_EQ(Sim.Images().StartImageByHandle(First), EFI_SUCCESS);
  // The application is gone once it returns; it can be loaded again.
  EXPECT_FALSE(Sim.Images().IsImage(First));
  // The third argument becomes the load options the application sees.
  ASSERT_EQ(Sim.Images().LoadImageByName("imagetest-app.efi", &Second, u"again"), EFI_SUCCESS);
  ASSERT_EQ(Sim.Images().StartImageByHandle(Second), EFI_SUCCESS);
  EXPECT_EQ(gAppSaw.Options, u"again");
  EXPECT_EQ(gAppSaw.Runs, 2);
}

// An application that returns without calling Exit passes its status through StartImage with no
// exit data.
TEST_F(ImagesTest, StartImageStatuses) {
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Sim.Images().LoadImageByName("imagetest-app.efi", &Image), EFI_SUCCESS);
  gApp.Return = EFI_NOT_READY;
  // Size and Data start with junk values, so the test sees StartImage clear them.
  UINTN Size = 5;
  CHAR16* Data = reinterpret_cast<CHAR16*>(&Size);
  EXPECT_EQ(gBS->StartImage(Image, &Size, &Data), EFI_NOT_READY);
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(Data, nullptr);
  // The returned application has been unloaded, so its handle is gone and a second StartImage on
  // it is invalid.
  EXPECT_FALSE(Sim.Handles().IsHandle(Image));
  Dummy NotAnImage{};
  EXPECT_EQ(gBS->StartImage(Image, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->StartImage(&NotAnImage, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->StartImage(Firmware(), nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->StartImage(gST->ConsoleOutHandle, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

// Exit called from the entry point, or several frames below it, must surface as StartImage's
// return with the Exit status.
TEST_F(ImagesTest, ExitReturnsToStartImageFromAnyDepth) {
  struct Case {
    const char* Name;
    int Depth;
    EFI_STATUS Status;
    const char16_t* Text;
    bool WantData;
  } Cases[] = {
      {"from the entry", 0, EFI_SUCCESS, nullptr, true},
      {"deep, with text", 6, EFI_ABORTED, u"gave up", true},
      {"text nobody asked for is freed", 3, EFI_WARN_STALE_DATA, u"unread", false},
  };
  for (const Case& C : Cases) {
    EFI_HANDLE Image = nullptr;
    ASSERT_EQ(Sim.Images().LoadImageByName("imagetest-app.efi", &Image), EFI_SUCCESS);
    gApp.ExitDepth = C.Depth;
    gApp.ExitStatus = C.Status;
    gApp.ExitText = C.Text;
    UINTN Size = 0;
    CHAR16* Data = nullptr;
    EXPECT_EQ(gBS->StartImage(Image, C.WantData ? &Size : nullptr, C.WantData ? &Data : nullptr),
              C.Status)
        << C.Name;
    // Exit data comes back only when the caller asked for both size and data; it is the pool copy
    // ExitFrom made, so the test frees it.
    if (C.WantData && C.Text != nullptr) {
      ASSERT_NE(Data, nullptr) << C.Name;
      EXPECT_EQ(std::u16string(Data), C.Text) << C.Name;
      EXPECT_EQ(Size, (std::char_traits<char16_t>::length(C.Text) + 1) * 2) << C.Name;
      FreePool(Data);
    } else if (C.WantData) {
      EXPECT_EQ(Data, nullptr) << C.Name;
    }
    // Whatever the depth, the application is unloaded and no image is left running.
    EXPECT_FALSE(Sim.Images().IsImage(Image)) << C.Name;
    EXPECT_EQ(Sim.RunningImage(), nullptr) << C.Name;
  }
  // The host API hands the text over as a string.
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Sim.Images().LoadImageByName("imagetest-app.efi", &Image), EFI_SUCCESS);
  // Fields follow AppControl's order: return status, Exit two frames down, Exit status, text, no
  // protocol left behind.
  gApp = {EFI_SUCCESS, 2, EFI_PROTOCOL_ERROR, u"bad input", false};
  std::u16string Text;
  // StartImageByHandle hands the exit data to the host as a string.
  EXPECT_EQ(Sim.Images().StartImageByHandle(Image, &Text), EFI_PROTOCOL_ERROR);
  EXPECT_EQ(Text, u"bad input");
}

// Exit is valid only for the image now running or for one loaded but never started; anything else
// gives EFI_INVALID_PARAMETER.
TEST_F(ImagesTest, ExitOnlyForTheRunningOrAnUnstartedImage) {
  EFI_HANDLE Driver = nullptr;
  ASSERT_EQ(LoadAndStart("imagetest-driver.efi", &Driver), EFI_SUCCESS);
  // Resident, but not running now.
  EXPECT_EQ(gBS->Exit(Driver, EFI_SUCCESS, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->Exit(nullptr, EFI_SUCCESS, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->Exit(Firmware(), EFI_SUCCESS, 0, nullptr), EFI_INVALID_PARAMETER);
  // Exit of an image that never started unloads it.
  EFI_HANDLE App = nullptr;
  ASSERT_EQ(Sim.Images().LoadImageByName("imagetest-app.efi", &App), EFI_SUCCESS);
  // Exit of an unstarted image unloads it without running its entry point, so Runs stays 0.
  EXPECT_EQ(gBS->Exit(App, EFI_SUCCESS, 0, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Sim.Images().IsImage(App));
  EXPECT_EQ(gAppSaw.Runs, 0);
  ASSERT_EQ(gBS->UnloadImage(Driver), EFI_SUCCESS);
}

// A started driver stays loaded, with its protocol and pool block, until UnloadImage calls its
// Unload.
TEST_F(ImagesTest, DriverStaysResidentUntilUnloaded) {
  EFI_HANDLE Driver = nullptr;
  ASSERT_EQ(LoadAndStart("imagetest-driver.efi", &Driver), EFI_SUCCESS);
  EXPECT_TRUE(Sim.Images().IsStarted(Driver));
  EXPECT_EQ(Sim.Handles().Find(Driver, kDriverGuid), &gDriverInterface);
  // Its allocations are charged to it.
  std::vector<sim::Pool::BlockInfo> Blocks = Sim.Pool().LiveBlocks();
  // Exactly one live block: the 40 bytes DriverEntry allocated, charged to the driver's image.
  ASSERT_EQ(Blocks.size(), 1u);
  EXPECT_EQ(Blocks[0].Image, Driver);
  EXPECT_EQ(Blocks[0].Size, 40u);

  ASSERT_EQ(gBS->UnloadImage(Driver), EFI_SUCCESS);
  EXPECT_EQ(gUnloadCalls, 1);
  EXPECT_FALSE(Sim.Handles().IsHandle(Driver));
  // A second unload finds no image behind the handle.
  EXPECT_EQ(gBS->UnloadImage(Driver), EFI_INVALID_PARAMETER);
  // No findings, because DriverUnload removed the protocol and freed the block.
  EXPECT_TRUE(Sim.Images().Findings().empty());
}

// UnloadImage passes on Unload's refusal and leaves the image loaded; without an Unload function
// it answers EFI_UNSUPPORTED.
TEST_F(ImagesTest, UnloadImageStatuses) {
  struct Case {
    const char* Name;
    bool SetUnload;
    EFI_STATUS UnloadStatus;
    EFI_STATUS Status;
  } Cases[] = {
      {"no Unload function", false, EFI_SUCCESS, EFI_UNSUPPORTED},
      {"Unload refuses", true, EFI_ACCESS_DENIED, EFI_ACCESS_DENIED},
      {"Unload succeeds", true, EFI_SUCCESS, EFI_SUCCESS},
  };
  for (const Case& C : Cases) {
    // Reset in each case, because the cleanup below changes gDriver.
    gDriver = {};
    gDriver.SetUnload = C.SetUnload;
    gDriver.UnloadStatus = C.UnloadStatus;
    EFI_HANDLE Driver = nullptr;
    ASSERT_EQ(LoadAndStart("imagetest-driver.efi", &Driver), EFI_SUCCESS) << C.Name;
    EXPECT_EQ(gBS->UnloadImage(Driver), C.Status) << C.Name;
    // The image survives exactly when unloading failed.
    EXPECT_EQ(Sim.Images().IsImage(Driver), C.Status != EFI_SUCCESS) << C.Name;
    if (C.Status != EFI_SUCCESS) {
      // Clean up the way the driver would have.
      gDriver.UnloadStatus = EFI_SUCCESS;
      EFI_LOADED_IMAGE_PROTOCOL* Loaded = Sim.Handles().Find<EFI_LOADED_IMAGE_PROTOCOL>(Driver);
      // Installing Unload here is what lets the no-Unload case be retried successfully.
      Loaded->Unload = DriverUnload;
      ASSERT_EQ(gBS->UnloadImage(Driver), EFI_SUCCESS) << C.Name;
    }
  }
  EXPECT_EQ(gBS->UnloadImage(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->UnloadImage(gST->ConsoleOutHandle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->UnloadImage(Firmware()), EFI_UNSUPPORTED);
}

// A driver whose entry fails is unloaded, but what it installed and allocated stays behind and
// must appear in the shutdown report.
TEST_F(ImagesTest, FailedDriverIsUnloadedAndWhatItLeftIsReported) {
  gDriver.EntryStatus = EFI_DEVICE_ERROR;
  EFI_HANDLE Driver = nullptr;
  EXPECT_EQ(LoadAndStart("imagetest-driver.efi", &Driver), EFI_DEVICE_ERROR);
  EXPECT_FALSE(Sim.Images().IsImage(Driver));
  // Its own protocol keeps the handle alive: a leak.
  EXPECT_EQ(Sim.Handles().Find(Driver, kDriverGuid), &gDriverInterface);
  // The loaded image protocol is gone even though the handle survives.
  EXPECT_EQ(Sim.Handles().Find(Driver, gEfiLoadedImageProtocolGuid), nullptr);
  sim::LeakReport Report = ShutdownNow();
  std::string Text = Report.Text();
  EXPECT_NE(
      Text.find("imagetest-driver.efi failed to start with E1E1E1E1-0001-4000-8000-000000000001"),
      std::string::npos)
      << Text;
  EXPECT_NE(Text.find("40 bytes"), std::string::npos) << Text;
  // Differing first and last positions mean the image name occurs at least twice in the report.
  EXPECT_NE(Text.find("imagetest-driver.efi"), Text.rfind("imagetest-driver.efi")) << Text;
}

TEST_F(ImagesTest, UnloadLeavingAProtocolIsAFinding) {
  gDriver.UnloadLeavesProtocol = true;
  EFI_HANDLE Driver = nullptr;
  ASSERT_EQ(LoadAndStart("imagetest-driver.efi", &Driver), EFI_SUCCESS);
  ASSERT_EQ(gBS->UnloadImage(Driver), EFI_SUCCESS);
  std::vector<std::string> Findings = Sim.Images().TakeFindings();
  // Exactly one finding: the protocol left on the driver's handle after a successful unload.
  ASSERT_EQ(Findings.size(), 1u);
  EXPECT_NE(Findings[0].find("unloaded with E1E1E1E1"), std::string::npos) << Findings[0];
  // The protocol is still on the handle, so the test can remove it itself.
  EXPECT_EQ(gBS->UninstallProtocolInterface(Driver, &kDriverGuid, &gDriverInterface), EFI_SUCCESS);
}

TEST_F(ImagesTest, ApplicationLeavingAProtocolIsAFinding) {
  gApp.LeaveProtocol = true;
  EFI_HANDLE App = nullptr;
  ASSERT_EQ(LoadAndStart("imagetest-app.efi", &App), EFI_SUCCESS);
  std::vector<std::string> Findings = Sim.Images().TakeFindings();
  ASSERT_EQ(Findings.size(), 1u);
  EXPECT_NE(Findings[0].find("imagetest-app.efi returned with"), std::string::npos) << Findings[0];
  // The protocol sits on a handle the application created, so the test finds it by GUID rather
  // than by the image handle.
  std::vector<EFI_HANDLE> Left = Sim.Handles().HandlesWith(kDriverGuid);
  ASSERT_EQ(Left.size(), 1u);
  EXPECT_EQ(gBS->UninstallProtocolInterface(Left[0], &kDriverGuid, &gAppInterface), EFI_SUCCESS);
}

TEST_F(ImagesTest, RegistryKnowsTheTestImages) {
  std::vector<std::string> Names = sim::RegisteredImageNames();
  EXPECT_NE(std::find(Names.begin(), Names.end(), "imagetest-app.efi"), Names.end());
  // Lookup of registered names ignores case.
  ASSERT_NE(sim::FindRegisteredImage("ImageTest-Driver.EFI"), nullptr);
  EXPECT_EQ(sim::FindRegisteredImage("ImageTest-Driver.EFI")->Kind, sim::ImageKind::Driver);
  EXPECT_EQ(sim::FindRegisteredImage("absent.efi"), nullptr);
}

// RunAs makes the driver the running image while the lambda runs, so pool allocations inside it
// are charged to the driver; afterwards no image is running.
TEST_F(ImagesTest, RunAsChargesTheImage) {
  EFI_HANDLE Driver = nullptr;
  ASSERT_EQ(LoadAndStart("imagetest-driver.efi", &Driver), EFI_SUCCESS);
  void* Block = nullptr;
  RunAs(Driver, [&] {
    EXPECT_EQ(Sim.RunningImage(), Driver);
    Block = AllocatePool(8);
  });
  EXPECT_EQ(Sim.RunningImage(), nullptr);
  bool Found = false;
  for (const auto& Info : Sim.Pool().LiveBlocks()) {
    // Found ends up telling whether the block at Block's address belongs to the driver.
    if (Info.Address == Block) Found = Info.Image == Driver;
  }
  EXPECT_TRUE(Found);
  // Freed before unloading, so no driver block is left behind.
  FreePool(Block);
  ASSERT_EQ(gBS->UnloadImage(Driver), EFI_SUCCESS);
}

}  // namespace
