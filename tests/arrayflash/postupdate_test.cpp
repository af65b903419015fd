// The post-update check: each matching controller's package version name
// against the version of the package in "current", the name its driver
// gives, and the rollback of a disagreement.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/arrayflash/arrayflash_fixture.h"

namespace arrayflashtest {
namespace {

// The table pins the rule VersionAgrees keeps: ignoring letter case, the controller's name must
// equal the package version or be a leading part of it that stops right before a dot, so "25.5.0"
// agrees with "25.5.0.0018" while "25.5.0" against "25.5.01" and "25.5." do not; an empty or
// missing name never agrees, and a trailing blank breaks agreement.
TEST(VersionAgreesTest, NameAgreesWhenEqualOrAWholeLeadingPart) {
  struct Case {
    const char* Package;
    const char* Controller;  // nullptr: the controller reports no name
    bool Agrees;
  };
  const std::vector<Case> Cases = {
      {"25.5.0.0018", "25.5.0", true},
      {"25.5.0.0018", "25.6", false},
      {"25.5.0.0018", "25.5.0.0018", true},
      {"25.5.0.0018", "25.5.0.0018.1", false},
      // A prefix must end where a field ends.
      {"25.5.01", "25.5.0", false},
      {"25.5.0", "25.5.", false},
      {"51.16.0-4076", "51.16.0-4076", true},
      {"1.5.2A", "1.5.2a", true},
      {"V2.0", "v2", true},
      {"25.5.0", "", false},
      {"25.5.0", nullptr, false},
      {"", "", false},
      {"25.5.0", "25.5.0 ", false},
  };
  for (const Case& C : Cases) {
    // A null Controller is printed as "(none)", since building a std::string from a null pointer
    // is undefined.
    SCOPED_TRACE(std::string(C.Package) + " / " + (C.Controller ? C.Controller : "(none)"));
    // bool() turns whatever VersionAgrees returns into a bool so it compares with Agrees.
    EXPECT_EQ(bool(arrayflash::VersionAgrees(reinterpret_cast<const CHAR8*>(C.Package),
                                             reinterpret_cast<const CHAR8*>(C.Controller))),
              C.Agrees);
  }
  // A missing package version never agrees either, even against a non-empty controller name.
  EXPECT_FALSE(arrayflash::VersionAgrees(nullptr, reinterpret_cast<const CHAR8*>("1")));
}

// The fixture adds nothing to ArrayflashTest; it only groups the post-update cases under their own
// name.
class PostUpdateTest : public ArrayflashTest {};

// Each case stages package "25.5.0.0018-a" with "25.4.0" as previous. A reported name like "25.6"
// disagrees and answers kWrapper; a Rollback text of "true" or "TRUE" then restores previous,
// while an empty one prints "Rollback not supported". An agreeing name still fails when the driver
// gives no controller name, and then nothing is rolled back.
TEST_F(PostUpdateTest, AgreementNameAndRollback) {
  struct Case {
    const char* Name;
    std::u16string Reported;  // package version name of the controller
    std::string Rollback;
    std::optional<std::u16string> ControllerName;
    EFI_STATUS Status;
    std::string Printed;
    bool RolledBack;
  };
  const std::vector<Case> Cases = {
      {"agrees", u"25.5.0", "", u"Tessel RC", EFI_SUCCESS, "", false},
      {"agrees, letter case", u"25.5.0.0018-A", "TRUE", u"Tessel RC", EFI_SUCCESS, "", false},
      {"disagrees, no rollback", u"25.6", "", u"Tessel RC", kWrapper, "Rollback not supported \n",
       false},
      {"disagrees, rollback", u"25.6", "true", u"Tessel RC", kWrapper, "", true},
      {"empty name disagrees", u"", "TRUE", u"Tessel RC", kWrapper, "", true},
      {"agrees, no controller name", u"25.5.0", "TRUE", std::nullopt, kWrapper,
       "Error in getting ControllerName\n", false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    StartWithPackage();
    Stage("25.5.0.0018-a");
    StagePrevious("25.4.0");
    sim::RaidControllerSpec Spec = RaidSpec(1, C.Reported);
    Spec.Name = C.ControllerName;
    AddRaid({Spec});
    InputDoc Doc;
    Doc.Rollback = C.Rollback;
    EXPECT_EQ(Check(Doc), C.Status) << Out();
    EXPECT_TRUE(Printed(C.Printed)) << Out();
    // A rollback shows on the host: "previous" is gone and its old.rom now sits in "current".
    EXPECT_EQ(HostHas("TOL022/25114/previous"), !C.RolledBack) << Out();
    EXPECT_EQ(HostHas("TOL022/25114/current/old.rom"), C.RolledBack);
    // The check never writes an image, whatever its outcome.
    EXPECT_TRUE(Raid->Fmp().Flashes().empty());
    // The package partition is detached again on every path.
    EXPECT_FALSE(Attached());
    ForgetPackage();
  }
}

// NameCalls shows the driver is asked only for the name of an agreeing controller. A disagreement
// does not stop the loop, since "first disagrees" still names the second, and the rollback waits
// until every controller was seen.
TEST_F(PostUpdateTest, SeveralControllers) {
  struct Case {
    const char* Name;
    std::u16string First, Second;  // version names
    bool SecondNamed;
    EFI_STATUS Status;
    bool RolledBack;
    size_t NameCalls;
  };
  const std::vector<Case> Cases = {
      {"both agree", u"2.0.0", u"2.0", true, EFI_SUCCESS, false, 2},
      // One disagreement is enough for the rollback.
      {"first disagrees", u"1.9", u"2.0.0", true, kWrapper, true, 1},
      {"second disagrees", u"2.0.0", u"1.9", true, kWrapper, true, 1},
      // An agreeing controller without a name ends the run before any
      // rollback.
      {"first disagrees, second unnamed", u"1.9", u"2.0.0", false, kWrapper, false, 1},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    StartWithPackage();
    Stage("2.0.0");
    StagePrevious("1.9");
    sim::RaidControllerSpec A = RaidSpec(1, C.First), B = RaidSpec(2, C.Second);
    B.SubDeviceId = 0x1FE1;
    // Without a name the second controller cannot pass, which ends the run before the rollback of
    // the first one's disagreement.
    if (!C.SecondNamed) B.Name.reset();
    AddRaid({A, B});
    InputDoc Doc;
    Doc.Rollback = "TRUE";
    // The second entry picks controller B by its sub device id 0x1FE1 set above.
    Doc.Devices = {DeviceDoc{}, DeviceDoc{{PciIds{"0x1000", "0x0016", "0x7E55", "0x1FE1"}}}};
    EXPECT_EQ(Check(Doc), C.Status) << Out();
    EXPECT_EQ(HostHas("TOL022/25114/current/old.rom"), C.RolledBack) << Out();
    EXPECT_EQ(NameCalls(), C.NameCalls);
    ForgetPackage();
  }
}

// A package version of 0xFFFFFFFF counts as unsupported and still passes. A missing version name
// is a disagreement, here with no Rollback text. A bad ReportedCount makes GetImageInfo fail, and
// its EFI_BAD_BUFFER_SIZE is passed up unchanged.
TEST_F(PostUpdateTest, ControllersThatCannotBeChecked) {
  struct Case {
    const char* Name;
    std::function<void(sim::RaidControllerSpec&)> Change;
    EFI_STATUS Status;
    std::string Printed;
  };
  const std::vector<Case> Cases = {
      {"no package version", [](sim::RaidControllerSpec& S) { S.Fmp.PackageVersion = 0xFFFFFFFF; },
       EFI_SUCCESS, "Package level version info is not supported by the implementation\n"},
      {"no package version name",
       [](sim::RaidControllerSpec& S) { S.Fmp.PackageVersionName.reset(); }, kWrapper,
       "Rollback not supported \n"},
      {"image information fails", [](sim::RaidControllerSpec& S) { S.Fmp.ReportedCount = 9; },
       EFI_BAD_BUFFER_SIZE, "Error in GetImageInfo in RAIDPostUpdate() \n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    StartWithPackage();
    Stage("2.0.0");
    sim::RaidControllerSpec Spec = RaidSpec(1, u"2.0.0");
    // Change edits the spec before AddRaid, so each case differs from an agreeing controller in
    // one field only.
    C.Change(Spec);
    AddRaid({Spec});
    EXPECT_EQ(Check(), C.Status) << Out();
    EXPECT_TRUE(Printed(C.Printed)) << Out();
    ForgetPackage();
  }
}

// Staging "" gives a manifest without a version. Only the missing controller answers a status of
// its own, EFI_NOT_FOUND, rather than kWrapper.
TEST_F(PostUpdateTest, FailuresBeforeTheControllers) {
  struct Case {
    const char* Name;
    bool Manifest, Devices;
    std::string Version;
    EFI_STATUS Status;
    std::string Printed;
  };
  const std::vector<Case> Cases = {
      {"no manifest version", true, true, "", kWrapper, "Error in getting package version\n"},
      {"no manifest", false, true, "", kWrapper,
       "Error in getting the interface swcomponent in RAIDUpdateFunction() \n"},
      {"no controller", true, false, "1.0", EFI_NOT_FOUND, "Error: LocateHandleBuffer failed \n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    StartWithPackage();
    if (C.Manifest) Stage(C.Version);
    if (C.Devices) AddRaid({RaidSpec(1, u"1.0")});
    EXPECT_EQ(Check(), C.Status) << Out();
    EXPECT_TRUE(Printed(C.Printed)) << Out();
    EXPECT_FALSE(Attached());
    ForgetPackage();
  }
  // The console is cleared so that Printed below sees only this last run's output.
  ClearConsole();
  // The document path names no file, so the run ends at parsing with kWrapper.
  EXPECT_EQ(arrayflash::RAIDPostUpdate(u"fs9:\\none.xml"), kWrapper);
  EXPECT_TRUE(Printed("Error in parsing the InputXmlFile in RAIDPostUpdate() \n")) << Out();
}

// The road of one update: written, the machine restarts, then checked.
TEST_F(PostUpdateTest, AnUpdateThenARestartThenTheCheck) {
  StartWithPackage();
  Stage("25.5.0.0018", {{"r1.rom", "R1"}, {"r2.rom", "R2"}, {"c.fw", "C"}});
  sim::RaidControllerSpec Spec = RaidSpec(3, u"25.4.1");
  // After the pending flash is applied the controller reports "25.5.0", which agrees with
  // "25.5.0.0018".
  Spec.Fmp.FlashPackageVersionName = u"25.5.0";
  AddRaid({Spec});
  ASSERT_EQ(Update(), EFI_SUCCESS) << Out();
  // Before the restart the controller still runs the old version.
  EXPECT_EQ(Check(), kWrapper) << Out();
  EXPECT_TRUE(Printed("Rollback not supported \n")) << Out();
  // This stands in for the restart; only now does the check see the new name.
  Raid->Fmp().ApplyPendingAfterReset();
  EXPECT_EQ(Check(), EFI_SUCCESS) << Out();
}

// Every allocation of a check failing in turn ends the run cleanly; a
// disagreeing controller is never reported as checked.
TEST_F(PostUpdateTest, EachFailingAllocationEndsCleanly) {
  const std::filesystem::path Base = Scratch / "TOL022" / "25114";
  // Former holds the previous tree as staged, for ExpectAWholePackage to compare each faulted run
  // against.
  PackageTree Former;
  struct {
    EFI_STATUS Status = EFI_SUCCESS;
    std::string Printed;
    PackageTree Current;
  } Clean;
  // Setup stages a fresh package and returns the document path, the second lambda runs the check,
  // and the last one judges each outcome; the N == 0 run is taken as the reference.
  SweepAllocations(
      [&] {
        StartWithPackage();
        Stage("2.0.0");
        StagePrevious("1.0.0");
        Former = TreeOf(Base / "previous");
        // The controller reports "1.0.0" against package "2.0.0" and disagrees, so no run may
        // answer EFI_SUCCESS.
        AddRaid({RaidSpec(1, u"1.0.0")});
        InputDoc Doc;
        Doc.Rollback = "TRUE";
        return PutDoc(Doc);
      },
      [](const std::u16string& Path) { return arrayflash::RAIDPostUpdate(Path.c_str()); },
      [&](EFI_STATUS Status, UINT64 N) {
        EXPECT_NE(Status, EFI_SUCCESS) << Out();
        const PackageTree Current = TreeOf(Base / "current");
        const PackageTree Previous = TreeOf(Base / "previous");
        if (N == 0) {
          EXPECT_EQ(Status, kWrapper);
          EXPECT_TRUE(HostHas("TOL022/25114/current/old.rom"));
          EXPECT_TRUE(Previous.empty());
          // The reference keeps its status, its failure lines and the "current" tree its rollback
          // left.
          Clean = {Status, FailureLines(Out()), Current};
          return;
        }
        // The package is whole somewhere. A run that answers as the clean
        // one and tells of no failure left what it left (the package
        // rolled back); any other answers a status its header documents.
        ExpectAWholePackage(Base, Former, Status);
        // A run that ends exactly like the reference must also have left the same "current" and an
        // emptied "previous".
        if (Status == Clean.Status && FailureLines(Out()) == Clean.Printed) {
          EXPECT_EQ(Current, Clean.Current);
          EXPECT_TRUE(Previous.empty());
        } else {
          // Any other run must answer one of the two failure statuses a faulted check can give.
          EXPECT_TRUE(Status == kWrapper || Status == EFI_OUT_OF_RESOURCES) << Out();
        }
      });
}

}  // namespace
}  // namespace arrayflashtest
