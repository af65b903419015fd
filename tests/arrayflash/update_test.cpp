// The update flow: the matching controllers, the result of a run over
// several of them, the rollback, the package version and the flow's own
// failures.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/pool.h"
#include "support/toolkit/stdio.h"
#include "tests/arrayflash/arrayflash_fixture.h"

namespace arrayflashtest {
namespace {

class UpdateTest : public ArrayflashTest {
 protected:
  // Package "2.0.0" staged (and "1.0.0" as previous when asked) for one
  // controller that rejects every image.
  void StartWithRejectedImage(bool Attached, bool WithPrevious) {
    StartWithPackage(Attached);
    Stage("2.0.0");
    if (WithPrevious) StagePrevious("1.0.0");
    sim::RaidControllerSpec Spec = RaidSpec();
    Spec.Fmp.SetDefault = EFI_DEVICE_ERROR;
    AddRaid({Spec});
  }
  // Runs Check, one of the shared rollback checks (PackageTest), with
  // component "25114" and this tool's rollback on the attached package
  // partition, the run record holding the component id.
  template <typename CheckFn>
  void CheckRollback(CheckFn Check) {
    StartWithPackage(/*Attached=*/true);
    arrayflash::gRun.ComponentId = static_cast<CHAR8*>(AllocateCopyPool(6, "25114"));
    Check("25114",
          [](const std::string& FsName) { return arrayflash::RAIDRollbackLogic(FsName.c_str()); });
    arrayflash::ReleaseRun();
  }
};

TEST_F(UpdateTest, UpdatesTheMatchingControllerAndUnmountsAgain) {
  StartWithPackage();
  Stage("51.16.0-4076", {{"fw.rom", "ROM"}, {"ctl.fw", "FW"}});
  auto& R = AddRaid({RaidSpec(2)});
  EXPECT_EQ(Update(), EFI_SUCCESS) << Out();
  EXPECT_EQ(Flashes(), (std::vector<std::string>{"0:1:FW", "0:2:ROM"}));
  // The driver is asked for the controller's name once the writes passed.
  EXPECT_EQ(NameCalls(), 1u);
  EXPECT_FALSE(Printed("Package level version info")) << Out();
  EXPECT_FALSE(Attached());
  EXPECT_EQ(ErrorCode(), 0u);
  // The ids were read with 16-bit fill reads.
  EXPECT_EQ(R.Calls()[0], "raid0 Pci.Read width=9 offset=0x0 count=1 -> 0x0");
}

TEST_F(UpdateTest, WhichControllersMatch) {
  struct Case {
    const char* Name;
    std::vector<DeviceDoc> Devices;
    std::vector<std::string> Flashes;
    EFI_STATUS Status;
  };
  PciIds First;  // the first controller's ids
  PciIds Plain = {"1000", "16", "7E55", "1fe0"};
  PciIds Second = {"0x1000", "0x0A75", "0x7E55", "0x2171"};
  PciIds Nobody = {"0x5A5A", "0x0016", "0x7E55", "0x1FE0"};
  PciIds NoSubDevice = First;
  NoSubDevice.SubDevice.clear();
  const std::vector<Case> Cases = {
      {"one device, first controller", {{{First}}}, {"0:1:ROM"}, EFI_SUCCESS},
      {"ids without prefix", {{{Plain}}}, {"0:1:ROM"}, EFI_SUCCESS},
      {"both controllers", {{{First}}, {{Second}}}, {"0:1:ROM", "1:1:ROM"}, EFI_SUCCESS},
      {"second only", {{{Second}}}, {"1:1:ROM"}, EFI_SUCCESS},
      // A handle whose ids match two Devices is updated once per match.
      {"two devices, one controller", {{{First}}, {{Plain}}}, {"0:1:ROM", "0:1:ROM"}, EFI_SUCCESS},
      {"a second PCIInfo is not used", {{{Nobody, First}}}, {}, kWrapper},
      {"an id missing", {{{NoSubDevice}}}, {}, kWrapper},
      {"a device without PCIInfo", {{{}}}, {}, kWrapper},
      {"nobody", {{{Nobody}}}, {}, kWrapper},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    StartWithPackage();
    Stage("1.0.1");
    sim::RaidControllerSpec Other = RaidSpec();
    Other.DeviceId = 0x0A75;
    Other.SubDeviceId = 0x2171;
    AddRaid({RaidSpec(), Other});
    InputDoc Doc;
    Doc.Devices = C.Devices;
    EXPECT_EQ(Update(Doc), C.Status) << Out();
    EXPECT_EQ(Flashes(), C.Flashes) << Out();
    EXPECT_EQ(Printed("No RAID controller matches the input document \n"), C.Flashes.empty());
    EXPECT_FALSE(Attached());
    ForgetPackage();
  }
}

TEST_F(UpdateTest, HandlesWithoutReadableIdsAreSkipped) {
  struct Case {
    const char* Name;
    sim::RaidFmpPlace Place;
    bool FailAll;
    std::optional<UINT32> FailOffset;
    std::string Printed;
  };
  const std::vector<Case> Cases = {
      {"no PCI I/O", sim::RaidFmpPlace::NoPciIo, false, std::nullopt,
       "PCI IO isn't on firmware handle...\nError: Couldn't find PCI IO parent!\n"},
      {"every read fails", sim::RaidFmpPlace::Controller, true, std::nullopt, ""},
      // The first controller's ids stay in no one's way: the second one,
      // identical but for its unreadable subsystem id, is not flashed.
      {"the subsystem id fails", sim::RaidFmpPlace::Controller, false, PCI_SUBSYSTEM_ID_OFFSET, ""},
      {"PCI I/O on the parent", sim::RaidFmpPlace::Child, false, std::nullopt,
       "PCI IO isn't on firmware handle...\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    StartWithPackage();
    Stage("1.0.1");
    sim::RaidControllerSpec Broken = RaidSpec();
    Broken.FmpPlace = C.Place;
    Broken.FailAllReads = C.FailAll;
    Broken.FailReadOffset = C.FailOffset;
    AddRaid({RaidSpec(), Broken});
    EXPECT_EQ(Update(), EFI_SUCCESS) << Out();
    std::vector<std::string> Expected = {"0:1:ROM"};
    if (C.Place == sim::RaidFmpPlace::Child) Expected.push_back("1:1:ROM");
    EXPECT_EQ(Flashes(), Expected);
    EXPECT_TRUE(Printed(C.Printed)) << Out();
    ForgetPackage();
  }
}

TEST_F(UpdateTest, TheFirstFailureIsTheResultAndTheLastAttemptDecidesTheRollback) {
  struct Case {
    const char* Name;
    EFI_STATUS First, Second;  // SetImage of each controller
    std::string Rollback;
    EFI_STATUS Status;
    bool RolledBack;
  };
  const std::vector<Case> Cases = {
      {"both pass", EFI_SUCCESS, EFI_SUCCESS, "TRUE", EFI_SUCCESS, false},
      // A later success does not hide the first failure, and clears the
      // failure the rollback follows.
      {"first fails", EFI_DEVICE_ERROR, EFI_SUCCESS, "TRUE", kWrapper, false},
      {"second fails", EFI_SUCCESS, EFI_DEVICE_ERROR, "true", kWrapper, true},
      {"second fails, no rollback", EFI_SUCCESS, EFI_DEVICE_ERROR, "", kWrapper, false},
      {"second fails, rollback NO", EFI_SUCCESS, EFI_DEVICE_ERROR, "NO", kWrapper, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    StartWithPackage();
    Stage("2.0.0");
    StagePrevious("1.0.0");
    sim::RaidControllerSpec A = RaidSpec(), B = RaidSpec();
    A.Fmp.SetDefault = C.First;
    B.DeviceId = 0x0A75;
    B.Fmp.SetDefault = C.Second;
    AddRaid({A, B});
    InputDoc Doc;
    Doc.Devices = {DeviceDoc{}, DeviceDoc{{PciIds{"0x1000", "0x0A75", "0x7E55", "0x1FE0"}}}};
    Doc.Rollback = C.Rollback;
    EXPECT_EQ(Update(Doc), C.Status) << Out();
    EXPECT_EQ(Raid->Fmp().Flashes().size(), 2u);
    EXPECT_EQ(HostHas("TOL022/25114/previous"), !C.RolledBack);
    EXPECT_EQ(HostHas("TOL022/25114/current/old.rom"), C.RolledBack);
    EXPECT_FALSE(Printed("Error in Rollback logic() in  RAIDUpdateFunction()\n")) << Out();
    ForgetPackage();
  }
}

TEST_F(UpdateTest, ARollbackWithoutPreviousDeletesNothing) {
  StartWithRejectedImage(/*Attached=*/false, /*WithPrevious=*/false);
  // An empty "previous" is no package either.
  std::filesystem::create_directories(Scratch / "TOL022/25114/previous");
  InputDoc Doc;
  Doc.Rollback = "TRUE";
  EXPECT_EQ(Update(Doc), kWrapper) << Out();
  EXPECT_TRUE(
      Printed("Unable to move the contents of Previous folder to Current folder \n"
              "Error in Rollback logic() in  RAIDUpdateFunction()\n"))
      << Out();
  EXPECT_TRUE(HostHas("TOL022/25114/current/ctl.rom"));
  EXPECT_TRUE(HostHas("TOL022/25114/current/Package.xml"));
  for (const std::string& Line : Commands()) EXPECT_EQ(Line.rfind("del", 0), std::string::npos);
}

TEST_F(UpdateTest, ARollbackStopsAtTheFirstFailingCommand) {
  StartWithRejectedImage(/*Attached=*/true, /*WithPrevious=*/true);
  // "current" can be emptied, but nothing can be written back into it.
  sim::Volume* Package = Sim.Volumes().Find("TOL022");
  ASSERT_NE(Package, nullptr);
  Package->Faults().FailFrom(sim::FileCall::Write, 1, EFI_DEVICE_ERROR);
  InputDoc Doc;
  Doc.Rollback = "TRUE";
  EXPECT_EQ(Update(Doc), kWrapper) << Out();
  Package->Faults().Clear();
  EXPECT_TRUE(
      Printed("Unable to move the contents of Previous folder to Current folder \n"
              "Error in Rollback logic() in  RAIDUpdateFunction()\n"))
      << Out();
  // "previous" is kept: the package is not lost.
  EXPECT_TRUE(HostHas("TOL022/25114/previous/Package.xml"));
  EXPECT_TRUE(HostHas("TOL022/25114/previous/old.rom"));
  // The first two commands ran; the last one, which removes "previous", not.
  std::vector<std::string> Rollback;
  for (const std::string& Line : Commands()) {
    if (Line.rfind("del ", 0) == 0 || Line.rfind("cp -q -r", 0) == 0) Rollback.push_back(Line);
  }
  ASSERT_EQ(Rollback.size(), 2u);
  EXPECT_EQ(Rollback[0].rfind("del -q ", 0), 0u);
  EXPECT_TRUE(Rollback[0].ends_with("\\25114\\current\\*")) << Rollback[0];
  EXPECT_EQ(Rollback[1].rfind("cp -q -r ", 0), 0u);
}

TEST_F(UpdateTest, ARollbackOnAFullVolumeKeepsPrevious) {
  StartWithRejectedImage(/*Attached=*/true, /*WithPrevious=*/true);
  // "previous" needs more room than emptying "current" gives back.
  HostPut("TOL022/25114/previous/big.rom", std::string(3 * 4096 + 1, 'B'));
  const PackageTree Former = TreeOf(Scratch / "TOL022/25114/previous");
  sim::Volume* Package = Sim.Volumes().Find("TOL022");
  ASSERT_NE(Package, nullptr);
  Package->SetFreeSpace(0);
  InputDoc Doc;
  Doc.Rollback = "TRUE";
  EXPECT_EQ(Update(Doc), kWrapper) << Out();
  EXPECT_TRUE(
      Printed("Unable to move the contents of Previous folder to Current folder \n"
              "Error in Rollback logic() in  RAIDUpdateFunction()\n"))
      << Out();
  EXPECT_EQ(TreeOf(Scratch / "TOL022/25114/previous"), Former);
}

// Whatever file call or allocation fails during a rollback, the former
// package stays whole somewhere, and success means it is whole in
// "current". A package with folders is compared folder by folder.
TEST_F(UpdateTest, ARollbackUnderFaultsAlwaysLeavesAWholePackage) {
  CheckRollback([&](const std::string& Id, auto Rollback) {
    SweepRollback(
        Id,
        [&] {
          Stage("2.0.0", {{"new.rom", "NEW-ROM"}});
          StagePrevious("1.0.0");
          HostPut("TOL022/25114/previous/opt/notes.txt", "NOTES");
          HostPut("TOL022/25114/previous/opt/deep/table.bin", std::string(5000, 'T'));
        },
        Rollback);
  });
}

// A read-only file in the former package stops the shell's delete of
// "previous"; the package is never lost to the next rollback.
TEST_F(UpdateTest, RollbacksPastAReadOnlyFileKeepThePackage) {
  CheckRollback([&](const std::string& Id, auto Rollback) {
    ExpectRollbacksPastAReadOnlyFile(
        Id,
        [&] {
          Stage("2.0.0", {{"new.rom", "NEW-ROM"}});
          StagePrevious("1.0.0");
          HostPut("TOL022/25114/previous/README", "former");
          HostPut("TOL022/25114/previous/tools/flash.cfg", "CFG");
        },
        "README", Rollback);
  });
}

// A file named "previous" is no package, whatever its bytes, nor a folder
// that cannot say it is one: the rollback deletes nothing.
TEST_F(UpdateTest, ARollbackFromANonFolderDeletesNothing) {
  CheckRollback([&](const std::string& Id, auto Rollback) {
    ExpectNoRollbackFromANonFolder(
        Id,
        [&] {
          Stage("2.0.0", {{"new.rom", "NEW-ROM"}});
        },
        Rollback);
  });
}

// Names without a dot and folders come back whole, and a file of the
// rejected package with the size of the former one's is not taken for it.
TEST_F(UpdateTest, ARollbackRestoresEveryEntryByteForByte) {
  CheckRollback([&](const std::string& Id, auto Rollback) { ExpectWholeRollbacks(Id, Rollback); });
}

// A volume whose file-system information cannot be read is reported in
// this tool's words, by the image file search and by the look into
// "previous" before the rollback alike.
TEST_F(UpdateTest, TheVolumeSearchesSpeakThisToolsMessages) {
  StartWithRejectedImage(/*Attached=*/true, /*WithPrevious=*/true);
  sim::Volume* RamDisk = Sim.Volumes().Find("ramfs");
  ASSERT_NE(RamDisk, nullptr);
  RamDisk->Faults().FailFrom(sim::FileCall::GetInfo, 1, EFI_DEVICE_ERROR);
  InputDoc Doc;
  Doc.Rollback = "TRUE";
  EXPECT_EQ(Update(Doc), kWrapper) << Out();
  RamDisk->Faults().Clear();
  EXPECT_TRUE(HostHas("TOL022/25114/current/old.rom")) << Out();
  // Once for the image file search, once for the rollback.
  size_t Reports = 0;
  const std::string Text = Out();
  const std::string Line = Crlf("Error in GetInfo() \n");
  for (size_t At = Text.find(Line); At != std::string::npos; At = Text.find(Line, At + 1)) {
    ++Reports;
  }
  EXPECT_EQ(Reports, 2u) << Text;
  EXPECT_FALSE(Printed("GetInfo() Status =")) << Text;
  EXPECT_FALSE(Printed("GetBinFileName()")) << Text;
}

TEST_F(UpdateTest, TheDriverMustStillNameTheController) {
  struct Case {
    const char* Name;
    std::string Validation;
    std::optional<std::u16string> ControllerName;
    sim::RaidNameProtocol Protocol;
    EFI_STATUS Status;
    size_t NameCalls;
  };
  const std::vector<Case> Cases = {
      {"named", "", u"Tessel RC-965i", sim::RaidNameProtocol::ComponentName2, EFI_SUCCESS, 1},
      {"named through Component Name", "TRUE", u"Tessel RC-965i",
       sim::RaidNameProtocol::ComponentName, EFI_SUCCESS, 1},
      {"no name", "", std::nullopt, sim::RaidNameProtocol::ComponentName2, kWrapper, 1},
      {"no name protocol", "", u"Tessel RC", sim::RaidNameProtocol::None, kWrapper, 0},
      // Without validation the name is not asked for.
      {"validation not needed", "false", std::nullopt, sim::RaidNameProtocol::ComponentName2,
       EFI_SUCCESS, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    StartWithPackage();
    Stage("1.0.1");
    sim::RaidConfig Config;
    Config.Controllers = {RaidSpec()};
    Config.Controllers[0].Name = C.ControllerName;
    Config.NameProtocol = C.Protocol;
    AddRaid(Config);
    InputDoc Doc;
    Doc.Validation = C.Validation;
    EXPECT_EQ(Update(Doc), C.Status) << Out();
    EXPECT_EQ(Printed("Error in getting ControllerName\n"), C.Status != EFI_SUCCESS) << Out();
    EXPECT_EQ(NameCalls(), C.NameCalls);
    EXPECT_EQ(Raid->Fmp().Flashes().size(), 1u);
    ForgetPackage();
  }
}

TEST_F(UpdateTest, FailuresBeforeTheControllers) {
  struct Case {
    const char* Name;
    std::function<void(UpdateTest&)> Arrange;
    InputDoc Doc;
    EFI_STATUS Status;
    std::string Printed;
    UINT32 Code;
  };
  InputDoc Unsafe;
  Unsafe.ComponentId = "..";
  InputDoc Spaced;
  Spaced.ComponentId = "25114 del";
  auto NoPackage = [](UpdateTest& T) {
    T.StartWithPackage();
    T.AddRaid({RaidSpec()});
  };
  const std::vector<Case> Cases = {
      {"no manifest version",
       [](UpdateTest& T) {
         T.StartWithPackage();
         T.Stage("");
         T.AddRaid({RaidSpec()});
       },
       {},
       kWrapper,
       "Error in getting package version\n",
       0},
      {"no manifest",
       [](UpdateTest& T) {
         T.StartWithPackage();
         T.HostPut("TOL022/25114/current/ctl.rom", "ROM");
         T.AddRaid({RaidSpec()});
       },
       {},
       kWrapper,
       "Error in getting the interface swcomponent in RAIDUpdateFunction() \n"
       "Error in getting package version\n",
       0},
      {"component id not a plain name", NoPackage, Unsafe, kWrapper,
       "Component id is missing in the puinput.xml exiting from udpate function.... \n", 0},
      {"component id with blanks", NoPackage, Spaced, kWrapper,
       "Component id is missing in the puinput.xml exiting from udpate function.... \n", 0},
      {"no firmware-management handle",
       [](UpdateTest& T) {
         T.StartWithPackage();
         T.Stage("1.0.1");
       },
       {},
       EFI_NOT_FOUND,
       "Error: LocateHandleBuffer failed \n",
       ERR_FMP_ACCESS},
      {"partition damaged",
       [](UpdateTest& T) {
         T.StartWithPackage();
         T.Controller->SetState("TOL022", sim::PartitionState::Damaged);
         T.AddRaid({RaidSpec()});
       },
       {},
       EFI_NOT_READY,
       "Unable to Mount Partition \n",
       ERR_TOLVA_MOUNT},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    C.Arrange(*this);
    EFI_STATUS Status = Update(C.Doc);
    if (C.Code == ERR_TOLVA_MOUNT) {
      EXPECT_TRUE(EFI_ERROR(Status)) << Out();
    } else {
      EXPECT_EQ(Status, C.Status) << Out();
    }
    EXPECT_TRUE(Printed(C.Printed)) << Out();
    EXPECT_EQ(ErrorCode(), C.Code);
    EXPECT_TRUE(Raid == nullptr || Raid->Fmp().Flashes().empty());
    EXPECT_FALSE(Attached());
    ForgetPackage();
  }
}

TEST_F(UpdateTest, TheManifestOpenIsRetriedThenReadFromAFreshRamDiskCopy) {
  struct Case {
    const char* Name;
    UINT64 FailedOpens;  // of the package volume, from the run's start
    bool Always;         // every open fails (the copy too)
    EFI_STATUS Status;
    size_t Maps;
  };
  const std::vector<Case> Cases = {
      {"second try", 1, false, EFI_SUCCESS, 1},
      {"from the RAM disk", 3, false, EFI_SUCCESS, 3},
      {"no copy either", 0, true, kWrapper, 3},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    StartWithPackage(/*Attached=*/true);
    Stage("3.1.0");
    AddRaid({RaidSpec()});
    // A copy left by an earlier run must never be what is read.
    sim::Volume* RamDisk = Sim.Volumes().Find("ramfs");
    ASSERT_NE(RamDisk, nullptr);
    ASSERT_TRUE(RamDisk->WriteFile("Package.xml", Manifest("0.0.1")));
    sim::Volume* Package = Sim.Volumes().Find("TOL022");
    ASSERT_NE(Package, nullptr);
    for (UINT64 N = 1; N <= C.FailedOpens; ++N) {
      Package->Faults().FailAt(sim::FileCall::Open, N, EFI_DEVICE_ERROR);
    }
    if (C.Always) Package->Faults().FailFrom(sim::FileCall::Open, 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(Update(), C.Status) << Out();
    Package->Faults().Clear();
    size_t Maps = 0;
    for (const std::string& Line : Commands()) Maps += Line == "map -u";
    EXPECT_EQ(Maps, C.Maps);
    EXPECT_EQ(Printed("Unable to open Package.xml in the current folder \n"), C.Maps == 3) << Out();
    std::string Copy;
    if (C.Maps == 3 && RamDisk->ReadFile("Package.xml", &Copy)) {
      EXPECT_EQ(Copy.find("0.0.1"), std::string::npos) << Copy;
    }
    EXPECT_EQ(Raid->Fmp().Flashes().size(), C.Status == EFI_SUCCESS ? 1u : 0u);
    ForgetPackage();
  }
}

// Every allocation of an update failing in turn ends the run cleanly, and
// success is only ever reported with every image written.
TEST_F(UpdateTest, EachFailingAllocationEndsCleanly) {
  const std::vector<std::string> All = {"0:1:C", "0:2:R1", "0:3:R2+vc"};
  PackageTree Clean;
  SweepAllocations(
      [this] {
        StartWithPackage();
        Stage("2.0.0", {{"r1.rom", "R1"}, {"r2.rom", "R2"}, {"c.fw", "C"}});
        StagePrevious("1.0.0");
        AddRaid({RaidSpec(3)});
        InputDoc Doc;
        Doc.Rollback = "TRUE";
        return PutDoc(Doc);
      },
      [](const std::u16string& Path) { return arrayflash::RAIDUpdateFunction(Path.c_str()); },
      [&](EFI_STATUS Status, UINT64 N) {
        // The whole run succeeds; a failing allocation may still let it
        // succeed, but then with every image written and the package
        // folders as the clean run left them. A failure answers a status
        // the header documents.
        const PackageTree Package = TreeOf(Scratch / "TOL022" / "25114");
        if (N == 0) {
          EXPECT_EQ(Status, EFI_SUCCESS) << Out();
          Clean = Package;
        }
        if (Status == EFI_SUCCESS) {
          EXPECT_EQ(Flashes(), All) << Out();
          EXPECT_EQ(Package, Clean);
        } else {
          EXPECT_TRUE(Status == EFI_OUT_OF_RESOURCES || Status == kWrapper) << Out();
        }
      });
}

}  // namespace
}  // namespace arrayflashtest
