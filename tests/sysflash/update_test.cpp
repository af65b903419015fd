// The update flow: the image of the staged package flashed through the
// system firmware's Firmware Management protocol, its failures, the image
// file search and the rollback.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/pool.h"
#include "support/toolkit/stdio.h"
#include "tests/sysflash/sysflash_fixture.h"

namespace sysflashtest {
namespace {

// Adds Update, which runs UpdateFunction on a freshly written input document, and CheckRollback,
// which hands RollbackLogic to PackageTest's shared rollback checks.
class UpdateTest : public SysflashTest {
 protected:
  // Unlike PostUpdateTest::Validate, only the console is cleared here, not the command log.
  EFI_STATUS Update(const InputDoc& Doc = {}) {
    std::u16string Path = PutDoc(Doc);
    ClearConsole();
    return sysflash::UpdateFunction(Path.c_str());
  }
  // Runs Check, one of the shared rollback checks (PackageTest), with
  // component "159" and this tool's rollback on the attached package
  // partition, the run record holding the component id.
  template <typename CheckFn>
  void CheckRollback(CheckFn Check) {
    StartWithPackage(/*Attached=*/true);
    // Four bytes: the three digits of "159" and the terminating NUL.
    sysflash::gRun.ComponentId = static_cast<CHAR8*>(AllocateCopyPool(4, "159"));
    Check("159", [](const std::string& FsName) { return sysflash::RollbackLogic(FsName.c_str()); });
    sysflash::ReleaseRun();
  }
};

// Default FMP config: one device with one image. The staged BIOS.hdr must be flashed once, byte
// for byte, at image index 1 with no vendor code, and the partition this run mounted must be
// detached with no error code recorded.
TEST_F(UpdateTest, FlashesTheStagedImageAndUnmountsAgain) {
  StartWithPackage();
  Stage("159", "1.2.0", "BIOS.hdr", "IMAGE-BYTES");
  auto& Devices = AddFmp();
  EXPECT_EQ(Update(), EFI_SUCCESS) << Out();
  EXPECT_TRUE(Printed("Success: Set Image Passed \n")) << Out();
  ASSERT_EQ(Devices.Flashes().size(), 1u);
  EXPECT_EQ(std::string(Devices.Flashes()[0].Bytes.begin(), Devices.Flashes()[0].Bytes.end()),
            "IMAGE-BYTES");
  EXPECT_EQ(Devices.Flashes()[0].ImageIndex, 1);
  EXPECT_FALSE(Devices.Flashes()[0].VendorCode);
  // The image stays on the RAM disk; the partition this run mounted is gone.
  EXPECT_NE(Sim.Volumes().Find("ramfs"), nullptr);
  EXPECT_FALSE(Attached());
  EXPECT_EQ(ErrorCode(), 0u);
}

// The partition is attached before the run and RefreshMappings lets the shell see it; the tool
// must leave attached what it did not attach itself.
TEST_F(UpdateTest, APartitionAttachedBeforeTheRunStaysAttached) {
  StartWithPackage(/*Attached=*/true);
  Stage("159", "1.2.0");
  AddFmp();
  Sim.Shell().RefreshMappings();
  EXPECT_EQ(Update(), EFI_SUCCESS) << Out();
  EXPECT_TRUE(Attached());
}

// The Detach deferral is set to fail at the end, so the unmount fails only after the flash. The
// update status stays EFI_SUCCESS; the failure is printed and recorded as ERR_TOLVA_UNMOUNT.
TEST_F(UpdateTest, AFailedUnmountIsReportedAndLeavesTheResult) {
  sim::Pylon& P = StartWithPackage();
  Stage("159", "1.2.0");
  AddFmp();
  sim::Deferral Never;
  Never.Answer = EFI_SUCCESS;
  Never.FailsAtEnd = true;
  P.SetDeferral(sim::Operation::Detach, Never);
  EXPECT_EQ(Update(), EFI_SUCCESS) << Out();
  EXPECT_TRUE(Printed("TOL022 partition unmounted failed\n")) << Out();
  EXPECT_EQ(ErrorCode(), ERR_TOLVA_UNMOUNT);
  EXPECT_EQ(Fmp->Flashes().size(), 1u);
}

TEST_F(UpdateTest, ValidationNeededDecidesTheJournalRecord) {
  struct Case {
    std::string Validation;  // empty: absent
    bool Recorded;
  };
  // Only "FALSE" in any letter case suppresses the journal request; "NO" and an absent attribute
  // both lead to one.
  const std::vector<Case> Cases = {{"FALSE", false}, {"false", false}, {"NO", true}, {"", true}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Validation);
    sim::Pylon& P = StartWithPackage();
    Stage("159", "1.2.0");
    AddFmp();
    InputDoc Doc;
    Doc.Validation = C.Validation;
    EFI_STATUS Status = Update(Doc);
    EXPECT_EQ(Status, EFI_SUCCESS) << Out();
    EXPECT_EQ(Fmp->Flashes().size(), 1u);
    EXPECT_EQ(!P.JournalRequests().empty(), C.Recorded) << Out();
    ForgetPackage();
  }
}

// Two instances: the first has only a foreign image type. The second (PCI device 0x11, descriptors
// 200 bytes wide) holds a foreign image at index 1 and a default-type image at index 3. The flash
// must land on instance 1 with image index 3, which requires stepping by the reported descriptor
// size and matching on type.
TEST_F(UpdateTest, TheSecondHandleWithAWideDescriptorIsChosen) {
  StartWithPackage();
  Stage("159", "1.2.0");
  sim::FmpConfig Config;
  sim::FmpInstanceSpec Other;
  Other.Images[0].TypeId = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
  sim::FmpInstanceSpec Bios;
  Bios.PciDevice = 0x11;
  Bios.DescriptorSize = 200;
  sim::FmpImageSpec Extra;
  Extra.TypeId = Other.Images[0].TypeId;
  Extra.Index = 1;
  Bios.Images = {Extra, sim::FmpImageSpec{}};
  Bios.Images[1].Index = 3;
  Config.Instances = {Other, Bios};
  auto& Devices = AddFmp(Config);
  EXPECT_EQ(Update(), EFI_SUCCESS) << Out();
  ASSERT_EQ(Devices.Flashes().size(), 1u);
  EXPECT_EQ(Devices.Flashes()[0].Instance, 1u);
  EXPECT_EQ(Devices.Flashes()[0].ImageIndex, 3);
}

TEST_F(UpdateTest, ImageInfoLargerThanTheFirstBlockIsReadAgain) {
  StartWithPackage();
  Stage("159", "1.2.0");
  sim::FmpConfig Config;
  Config.Instances[0].Images.clear();
  // Only image 9 keeps the default type id, so it is the one that must be flashed.
  for (UINT8 I = 1; I <= 9; ++I) {
    sim::FmpImageSpec Image;
    Image.Index = I;
    if (I < 9) Image.TypeId = {0x5, 0x6, 0x7, {I, 1, 2, 3, 4, 5, 6, 7}};
    Config.Instances[0].Images.push_back(Image);
  }
  auto& Devices = AddFmp(Config);
  EXPECT_EQ(Update(), EFI_SUCCESS) << Out();
  // 9 descriptors of 120 bytes do not fit 880: a second call with the size
  // the device asked for.
  std::vector<UINTN> Sizes;
  for (const auto& C : Devices.Calls()) {
    if (C.Member == sim::FmpDevices::Op::GetImageInfo) Sizes.push_back(C.Size);
  }
  EXPECT_EQ(Sizes, (std::vector<UINTN>{880, 9 * sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR)}));
  ASSERT_EQ(Devices.Flashes().size(), 1u);
  EXPECT_EQ(Devices.Flashes()[0].ImageIndex, 9);
}

// Malformed descriptor lists: a size of 0, a size of 12 (smaller than the descriptor type), and a
// count of 250 against a buffer holding far fewer. Each must end in "Error in getting the BIOS
// Handle" with nothing flashed.
TEST_F(UpdateTest, DescriptorWalkStaysInsideTheBuffer) {
  struct Case {
    const char* Name;
    UINTN DescriptorSize;
    std::optional<UINT8> ReportedCount;
  };
  const std::vector<Case> Cases = {
      {"size 0", 0, std::nullopt},
      {"too small for the type", 12, std::nullopt},
      {"count beyond the buffer", sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR), UINT8(250)},
  };
  StartWithPackage();
  Stage("159", "1.2.0");
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    sim::FmpConfig Config;
    Config.Instances[0].DescriptorSize = C.DescriptorSize;
    Config.Instances[0].ReportedCount = C.ReportedCount;
    // With a foreign type on its only image, the walk finds no match there and has to go on toward
    // the reported count.
    if (C.ReportedCount) {
      Config.Instances[0].Images[0].TypeId = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
    }
    AddFmp(Config);
    EXPECT_EQ(Update(), kWrapper) << Out();
    EXPECT_TRUE(Printed("Error in getting the BIOS Handle \n")) << Out();
    EXPECT_TRUE(Fmp->Flashes().empty());
    // The devices are dropped after each case so the next AddFmp installs fresh ones, while the
    // staged package stays for all cases.
    Fmp.reset();
  }
}

// CheckImage's answer decides the outcome. IMAGE_UPDATABLE_INVALID aborts with EFI_ABORTED unless
// Force is set, in which case the flash goes ahead and succeeds. A CheckImage error status is
// returned as it came. A valid check followed by a failing SetImage returns SetImage's status.
TEST_F(UpdateTest, CheckImageAnswers) {
  struct Case {
    const char* Name;
    sim::FmpCheckAnswer Check;
    bool Force;
    EFI_STATUS Set;
    EFI_STATUS Expected;
    size_t Flashes;
    std::vector<std::string> Printed;
  };
  const std::vector<Case> Cases = {
      {"invalid without force",
       {EFI_SUCCESS, IMAGE_UPDATABLE_INVALID},
       false,
       EFI_SUCCESS,
       EFI_ABORTED,
       0,
       {"Check Image Failed\n", "Error in flashing image \n"}},
      {"invalid with force",
       {EFI_SUCCESS, IMAGE_UPDATABLE_INVALID},
       true,
       EFI_SUCCESS,
       EFI_SUCCESS,
       1,
       {"Check Image Failed\n"}},
      {"error without force",
       {EFI_SECURITY_VIOLATION, 0},
       false,
       EFI_SUCCESS,
       EFI_SECURITY_VIOLATION,
       0,
       {"Check Image Failed\n", "Error in flashing image \n"}},
      {"valid, SetImage fails",
       {EFI_SUCCESS, IMAGE_UPDATABLE_VALID},
       false,
       EFI_DEVICE_ERROR,
       EFI_DEVICE_ERROR,
       0,
       {"Failed: Set Image Failed \n", "Error in flashing image \n"}},
  };
  StartWithPackage();
  Stage("159", "1.2.0");
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    sim::FmpConfig Config;
    Config.Instances[0].CheckDefault = C.Check;
    Config.Instances[0].SetDefault = C.Set;
    AddFmp(Config);
    // Force is a global option; it is reset after the loop so later code starts without it.
    sysflash::gOptions.Force = C.Force ? TRUE : FALSE;
    EXPECT_EQ(Update(), C.Expected) << Out();
    for (const std::string& Text : C.Printed) EXPECT_TRUE(Printed(Text)) << Text << "\n" << Out();
    size_t Good = 0;
    // Only flashes that succeeded are counted, since a failing SetImage may still be recorded in
    // Flashes.
    for (const auto& F : Fmp->Flashes()) Good += F.Status == EFI_SUCCESS;
    EXPECT_EQ(Good, C.Flashes);
    Fmp.reset();
  }
  sysflash::gOptions.Force = FALSE;
}

// Each Arrange builds its situation on a freshly started package and returns the document to use.
// Code is the value ErrorCode must report, 0 where none is recorded. Every failure must leave the
// partition detached and, where devices exist, nothing flashed.
TEST_F(UpdateTest, FailuresEndWithTheirMessageAndStatus) {
  struct Case {
    const char* Name;
    std::function<InputDoc(UpdateTest&)> Arrange;
    std::string Printed;
    EFI_STATUS Expected;
    UINT32 Code;
  };
  auto Staged = [](UpdateTest& T) {
    T.Stage("159", "1.2.0");
    T.AddFmp();
    return InputDoc{};
  };
  // Every rejected component id ends in this same message, whether it is absent, "..", holds a
  // command or holds a backslash.
  const std::string Missing =
      "Component id is missing in the puinput.xml exiting from udpate function.... \n";
  const std::vector<Case> Cases = {
      {"no component id",
       [&](UpdateTest& T) {
         InputDoc D = Staged(T);
         D.WithComponentId = false;
         return D;
       },
       Missing, kWrapper, 0},
      {"component id leaving its folder",
       [&](UpdateTest& T) {
         InputDoc D = Staged(T);
         D.ComponentId = "..";
         return D;
       },
       Missing, kWrapper, 0},
      {"component id with a command",
       [&](UpdateTest& T) {
         InputDoc D = Staged(T);
         // The XML parser turns &amp; into &, so the parsed id carries a shell command separator.
         D.ComponentId = "159 &amp; del fs0:\\*";
         return D;
       },
       Missing, kWrapper, 0},
      {"component id with a path",
       [&](UpdateTest& T) {
         InputDoc D = Staged(T);
         D.ComponentId = "a\\b";
         return D;
       },
       Missing, kWrapper, 0},
      {"damaged partition",
       [&](UpdateTest& T) {
         T.Controller->SetState("TOL022", sim::PartitionState::Damaged);
         return Staged(T);
       },
       "Unable to Mount Partition in sysflash\n", EFI_VOLUME_CORRUPTED, ERR_TOLVA_MOUNT},
      {"no firmware management",
       [](UpdateTest& T) {
         T.Stage("159", "1.2.0");
         return InputDoc{};
       },
       "Error: LocateHandleBuffer failed in sysflash\n", EFI_NOT_FOUND, ERR_FMP_ACCESS},
      {"GetImageInfo fails",
       [&](UpdateTest& T) {
         InputDoc D = Staged(T);
         // The next GetImageInfo call fails with EFI_DEVICE_ERROR, and that status must come back
         // unchanged.
         T.Fmp->FailNext(0, sim::FmpDevices::Op::GetImageInfo, EFI_DEVICE_ERROR);
         return D;
       },
       "Error in GetImageInfo \n", EFI_DEVICE_ERROR, 0},
      {"no image file",
       [](UpdateTest& T) {
         // An empty image name makes Stage write only the manifest, so current holds no image
         // file.
         T.Stage("159", "1.2.0", "");
         T.AddFmp();
         return InputDoc{};
       },
       "Error in GetBinFileName() \n", EFI_NOT_FOUND, 0},
      {"no package folder",
       [](UpdateTest& T) {
         // Nothing is staged, so the component folder "159" does not exist on the partition.
         T.AddFmp();
         return InputDoc{};
       },
       "Handle for directory not found ()\n", EFI_NOT_FOUND, 0},
      {"empty image",
       [](UpdateTest& T) {
         // A zero-byte image fails the read and ends in the generic kWrapper.
         T.Stage("159", "1.2.0", "BIOS.hdr", "");
         T.AddFmp();
         return InputDoc{};
       },
       "Error while file read in UpdateFunction().. \n", kWrapper, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    StartWithPackage();
    InputDoc Doc = C.Arrange(*this);
    EXPECT_EQ(Update(Doc), C.Expected) << Out();
    EXPECT_TRUE(Printed(C.Printed)) << Out();
    EXPECT_EQ(ErrorCode(), C.Code);
    EXPECT_FALSE(Attached());
    // Fmp is null in the "no firmware management" case, where no flash list exists to check.
    if (Fmp) {
      EXPECT_TRUE(Fmp->Flashes().empty());
    }
    ForgetPackage();
  }
}

// No package is started: the missing document must fail the run before any partition work.
TEST_F(UpdateTest, MissingDocument) {
  ClearConsole();
  EXPECT_EQ(sysflash::UpdateFunction(u"fs9:\\none.xml"), kWrapper);
  EXPECT_TRUE(Printed("Error in parsing the InputXmlFile \n")) << Out();
}

TEST_F(UpdateTest, AFailedCopyToTheRamDiskFailsTheUpdate) {
  // Something the copy cannot replace stands where the image goes (a
  // folder holding a file), so the copy fails and nothing is flashed.
  StartWithPackage();
  Stage("159", "1.2.0", "BIOS.hdr", "NEW");
  AddFmp();
  // mkdir goes through the shell's mapping name for the RAM disk, while the file inside is written
  // through toolkit's "ramfs:" path.
  std::u16string Ram = Sim.Shell().FsNameOf(Ramfs->Handle());
  ASSERT_EQ(Sim.Shell().Execute(u"mkdir " + Ram + u":\\BIOS.hdr"), EFI_SUCCESS);
  toolkit::FILE* Inner = toolkit::fopen("ramfs:\\BIOS.hdr\\old", "wb");
  ASSERT_NE(Inner, nullptr);
  toolkit::fputs("OLD", Inner);
  toolkit::fclose(Inner);
  EXPECT_EQ(Update(), kWrapper) << Out();
  EXPECT_TRUE(Printed("failed to open update bin file\n")) << Out();
  EXPECT_TRUE(Fmp->Flashes().empty());
  EXPECT_FALSE(Attached());
}

// ---------------------------------------------------------------------------
// The image file search

TEST_F(UpdateTest, BinFileNameChoosesTheFirstPlainArchiveHdr) {
  // The search accepts a file whose extension after the last dot is "hdr" in any letter case. It
  // skips folders and names holding a blank or "&", and a rejected name does not stop it from
  // finding a plain one beside it.
  struct Case {
    const char* Name;
    std::vector<std::string> Files;  // in creation order
    std::vector<std::string> Folders;
    const char* Expected;  // nullptr: EFI_NOT_FOUND
  };
  const std::vector<Case> Cases = {
      {"upper-case extension", {"BIOS.HDR"}, {}, "BIOS.HDR"},
      {"extension after the last dot", {"bios.hdr.bak"}, {}, nullptr},
      {"backup beside the image", {"bios.hdr.bak", "image.hdr"}, {}, "image.hdr"},
      {"no extension", {"hdr"}, {}, nullptr},
      {"folder named like an image", {}, {"dir.hdr"}, nullptr},
      {"blank in the name", {"my bios.hdr"}, {}, nullptr},
      {"ampersand in the name", {"a&b.hdr"}, {}, nullptr},
      {"plain beside hostile", {"x y.hdr", "ok.hdr"}, {}, "ok.hdr"},
  };
  StartWithPackage(/*Attached=*/true);
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Each case rebuilds current from nothing on the attached partition, so files from the
    // previous case cannot be chosen.
    std::filesystem::remove_all(Scratch / "TOL022/159");
    std::filesystem::create_directories(Scratch / "TOL022/159/current");
    for (const auto& F : C.Files) HostPut("TOL022/159/current/" + F, "x");
    for (const auto& D : C.Folders)
      std::filesystem::create_directories(Scratch / "TOL022/159/current" / D);
    // Any run record left by the previous case is cleared before the component id is set again.
    sysflash::ReleaseRun();
    sysflash::gRun.ComponentId = static_cast<CHAR8*>(AllocateCopyPool(4, "159"));
    CHAR8* Name = nullptr;
    EFI_STATUS Status = sysflash::GetBinFileName(&Name);
    // A failed search must leave Name null; a found name is owned by the caller and freed here
    // with FreePool.
    if (C.Expected == nullptr) {
      EXPECT_EQ(Status, EFI_NOT_FOUND);
      EXPECT_EQ(Name, nullptr);
    } else {
      EXPECT_EQ(Status, EFI_SUCCESS);
      EXPECT_STREQ(Name, C.Expected);
    }
    if (Name != nullptr) FreePool(Name);
    sysflash::ReleaseRun();
  }
}

// ---------------------------------------------------------------------------
// Rollback

TEST_F(UpdateTest, FailedFlashWithRollbackRestoresThePreviousPackage) {
  // SetImage fails with EFI_DEVICE_ERROR and rollback "true" (lower case) restores previous into
  // current and removes previous. The update still returns the flash's status, not the rollback's.
  StartWithPackage();
  Stage("159", "2.0.0", "BIOS.hdr", "NEW");
  HostPut("TOL022/159/previous/Package.xml", Manifest("1.0.0"));
  HostPut("TOL022/159/previous/OLD.hdr", "OLD");
  sim::FmpConfig Config;
  Config.Instances[0].SetDefault = EFI_DEVICE_ERROR;
  AddFmp(Config);
  InputDoc Doc;
  Doc.Rollback = "true";
  EXPECT_EQ(Update(Doc), EFI_DEVICE_ERROR) << Out();
  EXPECT_TRUE(Printed("Success in Rollback logic() \n")) << Out();
  EXPECT_EQ(HostGet("TOL022/159/current/OLD.hdr"), "OLD");
  EXPECT_FALSE(HostHas("TOL022/159/current/BIOS.hdr"));
  EXPECT_EQ(HostGet("TOL022/159/current/Package.xml"), Manifest("1.0.0"));
  EXPECT_FALSE(HostHas("TOL022/159/previous"));
}

// A missing previous folder and an empty one both count as no package: the rollback fails and
// current stays exactly as staged.
TEST_F(UpdateTest, RollbackWithoutAPreviousPackageDeletesNothing) {
  for (bool MakeEmptyFolder : {false, true}) {
    SCOPED_TRACE(MakeEmptyFolder ? "empty previous" : "no previous");
    StartWithPackage();
    Stage("159", "2.0.0", "BIOS.hdr", "NEW");
    if (MakeEmptyFolder) std::filesystem::create_directories(Scratch / "TOL022/159/previous");
    sim::FmpConfig Config;
    Config.Instances[0].SetDefault = EFI_DEVICE_ERROR;
    AddFmp(Config);
    InputDoc Doc;
    Doc.Rollback = "TRUE";
    EXPECT_EQ(Update(Doc), EFI_DEVICE_ERROR) << Out();
    EXPECT_TRUE(Printed("Unable to move the contents of Previous folder to Current folder \n"))
        << Out();
    EXPECT_TRUE(Printed("Error in Rollback logic() \n")) << Out();
    EXPECT_EQ(HostGet("TOL022/159/current/BIOS.hdr"), "NEW");
    EXPECT_EQ(HostGet("TOL022/159/current/Package.xml"), Manifest("2.0.0"));
    ForgetPackage();
  }
}

// Whatever file call or allocation fails during a rollback, the former
// package stays whole somewhere, and success means it is whole in
// "current" (the step arrayflash takes too).
TEST_F(UpdateTest, RollbackUnderFaultsAlwaysLeavesAWholePackage) {
  CheckRollback([&](const std::string& Id, auto Rollback) {
    SweepRollback(
        Id,
        [&] {
          Stage("159", "2.0.0", "BIOS.hdr", "NEW");
          HostPut("TOL022/159/previous/Package.xml", Manifest("1.0.0"));
          // More than one compare chunk: a Read fails in the middle of a file too.
          HostPut("TOL022/159/previous/OLD.hdr",
                  std::string(updateflow::kCompareChunk + 6000, 'O'));
          HostPut("TOL022/159/previous/tools/flash.cfg", "CFG");
        },
        Rollback);
  });
}

// Names without a dot and folders come back whole, and a file of the
// rejected package with the size of the former one's is not taken for it.
TEST_F(UpdateTest, RollbackRestoresEveryEntryByteForByte) {
  CheckRollback([&](const std::string& Id, auto Rollback) { ExpectWholeRollbacks(Id, Rollback); });
}

// The check before "previous" is removed: every entry of either folder is
// in the other, and every file holds the same bytes, whatever the chunk it
// differs in.
TEST_F(UpdateTest, TheWholePackageCheckComparesEveryByte) {
  StartWithPackage(/*Attached=*/true);
  constexpr UINTN kChunk = updateflow::kCompareChunk;
  // The sizes sit on chunk boundaries: one.chunk is exactly one chunk, and big.bin spans two full
  // chunks plus 5 bytes.
  const PackageTree Package = {
      {"Package.xml", Manifest("1.0.0")},
      {"README", "former"},
      {"EMPTY", ""},
      {"one.chunk", std::string(kChunk, 'C')},
      {"big.bin", std::string(2 * kChunk + 5, 'B')},
      {"docs/", ""},
      {"docs/deep/", ""},
      {"docs/deep/guide", "GUIDE"},
  };
  auto Current = [&](const std::string& Path) { return "TOL022/159/current/" + Path; };
  // Rewrites one file in current with byte At raised by one and the length unchanged, so only a
  // comparison of contents can find the change.
  auto Swap = [&](const std::string& Path, UINTN At) {
    return [=, this] {
      std::string Bytes = Package.at(Path);
      Bytes[At] = char(Bytes[At] + 1);
      HostPut(Current(Path), Bytes);
    };
  };
  struct Case {
    const char* What;
    std::function<void()> Change;  // applied to "current"
    EFI_STATUS Expected;
  };
  const std::vector<Case> Cases = {
      {"the same package", [] {}, EFI_SUCCESS},
      {"a byte of a name without a dot", Swap("README", 0), EFI_VOLUME_CORRUPTED},
      {"the last byte of a whole chunk", Swap("one.chunk", kChunk - 1), EFI_VOLUME_CORRUPTED},
      {"the first byte of the second chunk", Swap("big.bin", kChunk), EFI_VOLUME_CORRUPTED},
      {"the last byte of the last chunk", Swap("big.bin", 2 * kChunk + 4), EFI_VOLUME_CORRUPTED},
      {"a byte two folders down", Swap("docs/deep/guide", 4), EFI_VOLUME_CORRUPTED},
      {"a file only in current", [&] { HostPut(Current("CHANGES"), "NEW"); }, EFI_VOLUME_CORRUPTED},
      {"a folder only in current",
       [&] { std::filesystem::create_directories(Scratch / Current("notes")); },
       EFI_VOLUME_CORRUPTED},
      {"a file missing from current",
       [&] { std::filesystem::remove(Scratch / Current("docs/deep/guide")); },
       EFI_VOLUME_CORRUPTED},
      {"a folder where previous has a file",
       [&] {
         std::filesystem::remove(Scratch / Current("README"));
         std::filesystem::create_directories(Scratch / Current("README"));
       },
       EFI_VOLUME_CORRUPTED},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    // Each case starts from identical trees in previous and current before its one change is
    // applied.
    std::filesystem::remove_all(Scratch / "TOL022/159");
    PutTree("TOL022/159/previous", Package);
    PutTree("TOL022/159/current", Package);
    C.Change();
    {
      // The scope closes Root before the open-file count is checked, so any handle still open must
      // come from SamePackage itself.
      FileHandle Root;
      ASSERT_EQ(updateflow::OpenPackageVolume(Root, sysflash::kVolumeTexts), EFI_SUCCESS);
      EXPECT_EQ(updateflow::SamePackage(Root, "159", sysflash::kVolumeTexts), C.Expected);
    }
    EXPECT_EQ(Sim.Volumes().OpenFileCount(), 0u);
    // SamePackage must not modify previous, whether the check passes or fails.
    EXPECT_TRUE(TreeOf(Scratch / "TOL022/159/previous") == Package) << "the check changed nothing";
  }
}

// A directory Read that fails, whatever its status (EFI_NOT_FOUND too), is
// never taken for the end of a folder: the check fails instead of passing
// without looking.
TEST_F(UpdateTest, TheWholePackageCheckFailsWhenAnyReadFails) {
  StartWithPackage(/*Attached=*/true);
  const PackageTree Package = {
      {"Package.xml", Manifest("1.0.0")},
      {"BIOS.hdr", "OLD"},
      {"docs/", ""},
      {"docs/guide", "GUIDE"},
  };
  PutTree("TOL022/159/previous", Package);
  PutTree("TOL022/159/current", Package);
  sim::Volume* Volume = Sim.Volumes().Find("TOL022");
  ASSERT_NE(Volume, nullptr);
  auto Check = [&] {
    FileHandle Root;
    EFI_STATUS Status = updateflow::OpenPackageVolume(Root, sysflash::kVolumeTexts);
    if (Status == EFI_SUCCESS) {
      Status = updateflow::SamePackage(Root, "159", sysflash::kVolumeTexts);
    }
    // Faults are cleared inside every check, so an injected failure never outlives the check it
    // was set for.
    Volume->Faults().Clear();
    return Status;
  };
  // Counts the Reads of one passing check; then each Read N in turn fails, first with
  // EFI_NOT_FOUND and then with EFI_DEVICE_ERROR, and every such check must fail and leave no file
  // open.
  const UINT64 Before = Volume->Faults().Calls(sim::FileCall::Read);
  ASSERT_EQ(Check(), EFI_SUCCESS);
  const UINT64 Reads = Volume->Faults().Calls(sim::FileCall::Read) - Before;
  ASSERT_GT(Reads, 0u);
  for (EFI_STATUS Failure : {EFI_NOT_FOUND, EFI_DEVICE_ERROR}) {
    for (UINT64 N = 1; N <= Reads; ++N) {
      SCOPED_TRACE("Read " + std::to_string(N) + " of " + std::to_string(Reads) + " answers " +
                   std::to_string(Failure));
      Volume->Faults().FailAt(sim::FileCall::Read, N, Failure);
      EXPECT_NE(Check(), EFI_SUCCESS);
      EXPECT_EQ(Sim.Volumes().OpenFileCount(), 0u);
    }
  }
}

// A read-only file in the former package stops the shell's delete of
// "previous"; the package is never lost to the next rollback (the step
// arrayflash takes too).
TEST_F(UpdateTest, RollbacksPastAReadOnlyFileKeepThePackage) {
  CheckRollback([&](const std::string& Id, auto Rollback) {
    ExpectRollbacksPastAReadOnlyFile(
        Id,
        [&] {
          Stage("159", "2.0.0", "BIOS.hdr", "NEW");
          // "README" below names the file the shared check makes read-only, so the shell's delete
          // of previous stops on it.
          HostPut("TOL022/159/previous/BIOS_2.4.1.hdr", "OLD");
          HostPut("TOL022/159/previous/Package.xml", Manifest("1.0.0"));
          HostPut("TOL022/159/previous/README", "former");
          HostPut("TOL022/159/previous/docs/guide.txt", "GUIDE");
        },
        "README", Rollback);
  });
}

// A file named "previous" is no package, whatever its bytes, nor a folder
// that cannot say it is one: the rollback deletes nothing (the step arrayflash takes too).
TEST_F(UpdateTest, ARollbackFromANonFolderDeletesNothing) {
  CheckRollback([&](const std::string& Id, auto Rollback) {
    ExpectNoRollbackFromANonFolder(
        Id, [&] { Stage("159", "2.0.0", "BIOS.hdr", "NEW"); }, Rollback);
  });
}

// Rollback "NO": no rollback is attempted, current keeps the rejected package and previous is left
// untouched.
TEST_F(UpdateTest, FailedFlashWithoutRollbackKeepsThePackage) {
  StartWithPackage();
  Stage("159", "2.0.0", "BIOS.hdr", "NEW");
  HostPut("TOL022/159/previous/OLD.hdr", "OLD");
  sim::FmpConfig Config;
  Config.Instances[0].SetDefault = EFI_DEVICE_ERROR;
  AddFmp(Config);
  InputDoc Doc;
  Doc.Rollback = "NO";
  EXPECT_EQ(Update(Doc), EFI_DEVICE_ERROR) << Out();
  EXPECT_FALSE(Printed("Rollback logic")) << Out();
  EXPECT_EQ(HostGet("TOL022/159/current/BIOS.hdr"), "NEW");
  EXPECT_EQ(HostGet("TOL022/159/previous/OLD.hdr"), "OLD");
}

}  // namespace
}  // namespace sysflashtest

namespace sysflashtest {
namespace {

// Every allocation of an update failing in turn: the run ends with a
// failure and no flash, or with success and the exact image flashed.
TEST_F(UpdateTest, EachFailingAllocationEndsCleanly) {
  // Each faulty run gets a freshly staged package, new devices and a new document, so no run sees
  // the leftovers of another.
  auto Arrange = [this]() {
    StartWithPackage();
    Stage("159", "1.2.0", "BIOS.hdr", "IMAGE-BYTES");
    AddFmp();
    return PutDoc(InputDoc{});
  };
  std::u16string Doc = Arrange();
  UINT64 Start = Sim.Pool().AllocationCount();
  ASSERT_EQ(sysflash::UpdateFunction(Doc.c_str()), EFI_SUCCESS) << Out();
  const UINT64 Total = Sim.Pool().AllocationCount() - Start;
  ForgetPackage();
  // Without at least one allocation the sweep below would test nothing.
  ASSERT_GT(Total, 0u);
  for (UINT64 N = 1; N <= Total; ++N) {
    SCOPED_TRACE("allocation " + std::to_string(N) + " of " + std::to_string(Total));
    Doc = Arrange();
    ClearConsole();
    Sim.Pool().FailAt(N);
    EFI_STATUS Status = sysflash::UpdateFunction(Doc.c_str());
    // Injection is cleared straight after the run, before the flashes are inspected and
    // ForgetPackage runs.
    Sim.Pool().FailAt(0);
    size_t Good = 0;
    for (const auto& F : Fmp->Flashes()) {
      if (F.Status != EFI_SUCCESS) continue;
      ++Good;
      EXPECT_EQ(std::string(F.Bytes.begin(), F.Bytes.end()), "IMAGE-BYTES");
    }
    // A run succeeds exactly when one good flash happened, and any good flash carries the staged
    // bytes, so a failing allocation may stop the update but never flashes other or cut-off bytes.
    EXPECT_EQ(Status == EFI_SUCCESS, Good == 1) << Out();
    EXPECT_LE(Good, 1u);
    ForgetPackage();
  }
}

}  // namespace
}  // namespace sysflashtest
