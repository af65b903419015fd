// The post-update validation: the version the system firmware reports
// against the version of the package in "current".
#include <string>
#include <vector>

#include "tests/sysflash/sysflash_fixture.h"

namespace sysflashtest {
namespace {

// Adds two helpers to SysflashTest: Validate runs the post-update check on a freshly written input
// document, and Firmware installs firmware-management devices whose first image of the first
// instance reports the given version name.
class PostUpdateTest : public SysflashTest {
 protected:
  // Writes Doc first, then clears the console and the command log, so Printed and Commands see
  // only what BIOSPostUpdate itself produces; the default Doc carries component "159" and no
  // rollback attribute.
  EFI_STATUS Validate(const InputDoc& Doc = {}) {
    std::u16string Path = PutDoc(Doc);
    ClearConsole();
    ClearCommands();
    return sysflash::BIOSPostUpdate(Path.c_str());
  }
  // Firmware reporting VersionName.
  void Firmware(const std::u16string& VersionName) {
    sim::FmpConfig Config;
    Config.Instances[0].Images[0].VersionName = VersionName;
    // VersionComparison expects this value printed as "Package Version (Int) : 102", the hex
    // digits with no prefix, on every case, matching or not.
    Config.Instances[0].PackageVersion = 0x102;
    AddFmp(Config);
  }
};

// Each case stages a manifest whose vendorVersion is Package and firmware reporting Firmware;
// Matches says whether validation passes. The cases show that letter case is ignored ("1.5.2A"
// against "1.5.2a"), while a trailing blank or an empty firmware name makes a mismatch.
TEST_F(PostUpdateTest, VersionComparison) {
  struct Case {
    const char* Name;
    std::u16string Firmware;
    std::string Package;
    std::string Rollback;
    bool Matches;
  };
  const std::vector<Case> Cases = {
      {"same", u"1.5.2", "1.5.2", "", true},
      {"case differs", u"1.5.2A", "1.5.2a", "", true},
      {"trailing blank", u"1.5.2", "1.5.2 ", "", false},
      {"older firmware", u"1.5.1", "1.5.2", "", false},
      {"empty firmware name", u"", "1.5.2", "", false},
  };
  // StartWithPackage at the top and ForgetPackage at the bottom give every case a fresh partition
  // and package, so no case sees files left by the one before.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    StartWithPackage();
    Stage("159", C.Package);
    Firmware(C.Firmware);
    InputDoc Doc;
    Doc.Rollback = C.Rollback;
    EFI_STATUS Status = Validate(Doc);
    EXPECT_TRUE(Printed("Package Version (Int) \t\t: 102\n")) << Out();
    // A mismatch without a rollback attribute ends in kWrapper and "Rollback not supported"; a
    // match returns some other status and prints the success line.
    if (C.Matches) {
      EXPECT_TRUE(Printed("Postvalidation success \n")) << Out();
      EXPECT_FALSE(Printed("Rollback not supported \n"));
      EXPECT_NE(Status, kWrapper) << Out();
    } else {
      EXPECT_FALSE(Printed("Postvalidation success \n"));
      EXPECT_TRUE(Printed("Rollback not supported \n")) << Out();
      EXPECT_EQ(Status, kWrapper);
    }
    // Whatever the outcome, the partition this run mounted is detached again.
    EXPECT_FALSE(Attached());
    ForgetPackage();
  }
}

// current holds 2.0.0 while the firmware reports 1.0.0, so validation fails; with rollback "True"
// the previous folder replaces current entirely (NEW.hdr gone, OLD.hdr and the 1.0.0 manifest in)
// and previous itself is removed. The status stays kWrapper although the rollback succeeded.
TEST_F(PostUpdateTest, MismatchWithRollbackRestoresThePreviousPackage) {
  StartWithPackage();
  Stage("159", "2.0.0", "NEW.hdr", "NEW");
  HostPut("TOL022/159/previous/Package.xml", Manifest("1.0.0"));
  HostPut("TOL022/159/previous/OLD.hdr", "OLD");
  Firmware(u"1.0.0");
  InputDoc Doc;
  Doc.Rollback = "True";
  EXPECT_EQ(Validate(Doc), kWrapper) << Out();
  EXPECT_FALSE(Printed("Error in Rollback logic() in BIOSPostUpdate() \n")) << Out();
  EXPECT_EQ(HostGet("TOL022/159/current/Package.xml"), Manifest("1.0.0"));
  EXPECT_EQ(HostGet("TOL022/159/current/OLD.hdr"), "OLD");
  EXPECT_FALSE(HostHas("TOL022/159/current/NEW.hdr"));
  EXPECT_FALSE(HostHas("TOL022/159/previous"));
}

// Rollback "TRUE" with no previous folder: the move fails, the rollback error is printed, current
// keeps NEW.hdr, and no shell command issued contains "del".
TEST_F(PostUpdateTest, MismatchWithRollbackButNoPreviousKeepsCurrent) {
  StartWithPackage();
  Stage("159", "2.0.0", "NEW.hdr", "NEW");
  Firmware(u"1.0.0");
  InputDoc Doc;
  Doc.Rollback = "TRUE";
  EXPECT_EQ(Validate(Doc), kWrapper) << Out();
  EXPECT_TRUE(Printed("Unable to move the contents of Previous folder to Current folder \n"))
      << Out();
  EXPECT_TRUE(Printed("Error in Rollback logic() in BIOSPostUpdate() \n")) << Out();
  EXPECT_EQ(HostGet("TOL022/159/current/NEW.hdr"), "NEW");
  for (const std::string& Line : Commands()) EXPECT_EQ(Line.find("del"), std::string::npos) << Line;
}

// Each case takes away one prerequisite of the check. Code is the value ErrorCode must report
// afterwards, 0 where none is recorded; every failure must also leave the partition detached.
TEST_F(PostUpdateTest, FailuresEndWithTheirMessageAndLeaveThePartitionUnmounted) {
  struct Case {
    const char* Name;
    bool WithDocument;
    bool WithManifest;
    bool WithFmp;
    std::string ComponentId;
    std::string Printed;
    EFI_STATUS Expected;
    UINT32 Code;
  };
  const std::vector<Case> Cases = {
      {"damaged partition", true, true, true, "159",
       "Unable to Mount Partition in BIOSPostUpdate()\n", EFI_VOLUME_CORRUPTED, ERR_TOLVA_MOUNT},
      {"document missing", false, true, true, "159",
       "Error in parsing the InputXmlFile in BIOSPostUpdate()\n", kWrapper, 0},
      {"component id not plain", true, true, true, "1 59",
       "Component id is missing in the puinput.xml exiting from postupdate.... \n", kWrapper, 0},
      {"no manifest", true, false, true, "159",
       "Unable to open Package.xml in the current folder in BIOSPostUpdate() \n", kWrapper, 0},
      {"no firmware management", true, true, false, "159",
       "Error: LocateHandleBuffer failed in BIOSPostUpdate() \n", EFI_NOT_FOUND, ERR_FMP_ACCESS},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    StartWithPackage();
    // Only the mount case damages the partition, and its Code doubles as the switch.
    if (C.Code == ERR_TOLVA_MOUNT) Controller->SetState("TOL022", sim::PartitionState::Damaged);
    if (C.WithManifest) Stage("159", "1.0.0");
    if (C.WithFmp) Firmware(u"1.0.0");
    EFI_STATUS Status;
    if (C.WithDocument) {
      InputDoc Doc;
      Doc.ComponentId = C.ComponentId;
      Status = Validate(Doc);
    } else {
      // Without a document the tool gets a path that was never written; the console and command
      // log are cleared here as Validate would.
      ClearConsole();
      ClearCommands();
      Status = sysflash::BIOSPostUpdate(u"fs9:\\none.xml");
    }
    EXPECT_EQ(Status, C.Expected) << Out();
    EXPECT_TRUE(Printed(C.Printed)) << Out();
    EXPECT_EQ(ErrorCode(), C.Code);
    EXPECT_FALSE(Attached());
    // When Package.xml cannot be opened, at least three "map -u" commands must have been issued
    // during the run.
    if (!C.WithManifest) {
      size_t Maps = 0;
      for (const std::string& Line : Commands()) Maps += Line == "map -u";
      EXPECT_GE(Maps, 3u);
    }
    ForgetPackage();
  }
}

TEST_F(PostUpdateTest, TheShellSeesTheSignExtendedFailure) {
  StartWithPackage();
  Stage("159", "2.0.0");
  Firmware(u"1.0.0");
  std::u16string Doc = PutDoc(InputDoc{});
  ClearConsole();
  // The tool fails with the 32-bit kWrapper (0xB0000001); through the shell it arrives
  // sign-extended to 64 bits as 0xFFFFFFFFB0000001.
  EXPECT_EQ(Sim.Shell().Execute(u"sysflash.efi /q " + Doc), 0xFFFFFFFFB0000001ull) << Out();
  EXPECT_TRUE(Printed("Rollback not supported \n")) << Out();
}

}  // namespace
}  // namespace sysflashtest

namespace sysflashtest {
namespace {

// Every allocation of a validation failing in turn ends the run without a
// crash and never reports a mismatch as a validated version.
TEST_F(PostUpdateTest, EachFailingAllocationEndsCleanly) {
  // Manifest 1.0.0 against firmware 2.0.0 is always a mismatch, so the fault-free run ends in
  // kWrapper and no injected failure may turn it into success.
  auto Arrange = [this]() {
    StartWithPackage();
    Stage("159", "1.0.0");
    Firmware(u"2.0.0");
    return PutDoc(InputDoc{});
  };
  const std::filesystem::path Base = Scratch / "TOL022" / "159";
  std::u16string Doc = Arrange();
  ClearConsole();
  // Total counts the allocations of the fault-free run; the loop then fails allocation N of a
  // fresh run for each N from 1 to Total, so a run of 40 allocations yields 40 faulty runs.
  UINT64 Start = Sim.Pool().AllocationCount();
  ASSERT_EQ(sysflash::BIOSPostUpdate(Doc.c_str()), kWrapper) << Out();
  const UINT64 Total = Sim.Pool().AllocationCount() - Start;
  // The failure lines and package tree of the fault-free run are the baseline for faulty runs that
  // end the same way.
  const std::string CleanFailures = FailureLines(Out());
  const PackageTree CleanPackage = TreeOf(Base);
  ForgetPackage();
  for (UINT64 N = 1; N <= Total; ++N) {
    SCOPED_TRACE("allocation " + std::to_string(N) + " of " + std::to_string(Total));
    Doc = Arrange();
    ClearConsole();
    Sim.Pool().FailAt(N);
    EFI_STATUS Status = sysflash::BIOSPostUpdate(Doc.c_str());
    // Injection is cleared straight after the run, before the checks, ForgetPackage and the next
    // Arrange allocate.
    Sim.Pool().FailAt(0);
    EXPECT_NE(Status, EFI_SUCCESS) << Out();
    EXPECT_FALSE(Printed("Postvalidation success \n")) << Out();
    // A run that answers as the fault-free one and tells of no other
    // failure left the package as it did (any failure status is one the
    // tool documents).
    if (Status == kWrapper && FailureLines(Out()) == CleanFailures) {
      EXPECT_EQ(TreeOf(Base), CleanPackage) << Out();
    }
    ForgetPackage();
  }
}

}  // namespace
}  // namespace sysflashtest
