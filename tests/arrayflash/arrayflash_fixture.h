// ArrayflashTest: a booted machine for arrayflash's tests, with the
// controller access library's storage fixture (toolkit, shell support,
// scratch volumes, RAM disk) and short ways to stage a RAID package on
// "TOL022", write an input document naming controllers by PCI ids, add
// simulated RAID controllers and run the tool's flows.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "apps/arrayflash/arrayflash.h"
#include "sim/devices/raid_controller.h"
#include "tests/ctlaccess/package_fixture.h"

namespace arrayflashtest {

using ctltest::Crlf;

// One PCIInfo element; an empty text leaves its attribute out.
struct PciIds {
  std::string Vendor = "0x1000";
  std::string Device = "0x0016";
  std::string SubVendor = "0x7E55";
  std::string SubDevice = "0x1FE0";
};

struct DeviceDoc {
  std::vector<PciIds> PciInfos = {PciIds{}};
};

// An input document with one Wrapper. Attribute texts are put in as they
// are (a test may hand hostile ones).
struct InputDoc {
  std::string ComponentId = "25114";
  std::vector<DeviceDoc> Devices = {DeviceDoc{}};
  std::string Rollback;    // "rollback" of update; empty: absent
  std::string Validation;  // "validationNeeded"; empty: absent

  std::string Text() const {
    std::string Body;
    for (size_t I = 0; I < Devices.size(); ++I) {
      // The component id stands on the first Device, as the framework writes it.
      Body += I == 0 ? "<Device componentId=\"" + ComponentId + "\">" : "<Device>";
      for (const PciIds& P : Devices[I].PciInfos) {
        Body += "<PCIInfo";
        if (!P.Vendor.empty()) Body += " vendorID=\"" + P.Vendor + "\"";
        if (!P.Device.empty()) Body += " deviceID=\"" + P.Device + "\"";
        if (!P.SubVendor.empty()) Body += " subVendorID=\"" + P.SubVendor + "\"";
        if (!P.SubDevice.empty()) Body += " subDeviceID=\"" + P.SubDevice + "\"";
        Body += "/>";
      }
      Body += "</Device>";
    }
    std::string Update = "<update supported=\"TRUE\"";
    if (!Rollback.empty()) Update += " rollback=\"" + Rollback + "\"";
    if (!Validation.empty()) Update += " validationNeeded=\"" + Validation + "\"";
    Update += "/>";
    return "<?xml version=\"1.0\"?>\n<Wrappers><Wrapper name=\"RAID\">" + Body + Update +
           "</Wrapper></Wrappers>\n";
  }
};

// A package manifest; an empty version leaves vendorVersion out.
inline std::string Manifest(const std::string& Version) {
  std::string Attribute = Version.empty() ? "" : " vendorVersion=\"" + Version + "\"";
  return "<?xml version=\"1.0\"?>\n<SoftwareComponent" + Attribute +
         "><Name><Display>RAID</Display></Name></SoftwareComponent>\n";
}

// The update tools' generic failure value, as the flows return it.
constexpr EFI_STATUS kWrapper = 0xB0000001;

// A controller with Count image descriptors (indexes 1..Count) reporting
// VersionName as its package version name.
inline sim::RaidControllerSpec RaidSpec(UINT8 Count = 1, std::u16string VersionName = u"1.0.0") {
  sim::RaidControllerSpec Spec;
  Spec.Fmp.Images.clear();
  for (UINT8 I = 1; I <= Count; ++I) {
    sim::FmpImageSpec Image;
    Image.TypeId = sim::kRaidImageTypeGuid;
    Image.Index = I;
    Image.IdName = u"RAID image";
    Image.VersionName = VersionName;
    Spec.Fmp.Images.push_back(Image);
  }
  Spec.Fmp.PackageVersion = 0x100;
  Spec.Fmp.PackageVersionName = VersionName;
  return Spec;
}

class ArrayflashTest : public ctltest::PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    arrayflash::ResetOptions();
    arrayflash::gArrayflashImage = Sim.Images().FirmwareImage();
    arrayflash::gArrayflashSystemTable = Sim.SystemTable();
  }
  void TearDown() override {
    Raid.reset();
    arrayflash::ResetOptions();
    arrayflash::gArrayflashImage = nullptr;
    arrayflash::gArrayflashSystemTable = nullptr;
    PackageTest::TearDown();
  }

 public:
  // A staged package: current\Package.xml and the image files (name, bytes);
  // the volume lists a folder by name, letter case ignored.
  void Stage(const std::string& Version,
             const std::vector<std::pair<std::string, std::string>>& Files = {{"ctl.rom", "ROM"}},
             const std::string& Id = "25114") {
    HostPut("TOL022/" + Id + "/current/Package.xml", Manifest(Version));
    for (const auto& [Name, Bytes] : Files) HostPut("TOL022/" + Id + "/current/" + Name, Bytes);
  }
  // The former package in "previous".
  void StagePrevious(const std::string& Version, const std::string& Id = "25114") {
    HostPut("TOL022/" + Id + "/previous/Package.xml", Manifest(Version));
    HostPut("TOL022/" + Id + "/previous/old.rom", "OLD-ROM");
  }
  bool HostHas(const std::string& Path) { return std::filesystem::exists(Scratch / Path); }
  sim::RaidControllers& AddRaid(sim::RaidConfig Config = {}) {
    Raid = std::make_unique<sim::RaidControllers>(Sim, std::move(Config));
    return *Raid;
  }
  sim::RaidControllers& AddRaid(std::vector<sim::RaidControllerSpec> Specs) {
    sim::RaidConfig Config;
    Config.Controllers = std::move(Specs);
    return AddRaid(std::move(Config));
  }
  // Writes the input document to DOCS and answers its shell path.
  std::u16string PutDoc(const InputDoc& Doc) { return PutDocText(Doc.Text()); }
  EFI_STATUS Update(const InputDoc& Doc = {}) {
    std::u16string Path = PutDoc(Doc);
    ClearConsole();
    ClearCommands();
    return arrayflash::RAIDUpdateFunction(Path.c_str());
  }
  EFI_STATUS Check(const InputDoc& Doc = {}) {
    std::u16string Path = PutDoc(Doc);
    ClearConsole();
    ClearCommands();
    return arrayflash::RAIDPostUpdate(Path.c_str());
  }
  // The flashes as "controller:index:bytes" lines.
  std::vector<std::string> Flashes() {
    std::vector<std::string> Lines;
    for (const auto& F : Raid->Fmp().Flashes()) {
      Lines.push_back(std::to_string(F.Instance) + ":" + std::to_string(F.ImageIndex) + ":" +
                      std::string(F.Bytes.begin(), F.Bytes.end()) + (F.VendorCode ? "+vc" : ""));
    }
    return Lines;
  }
  // Name requests the driver answered or refused.
  size_t NameCalls() {
    size_t N = 0;
    for (const std::string& Line : Raid->Calls())
      N += Line.find("GetControllerName") != std::string::npos;
    return N;
  }
  // The allocation sweep: Arrange then Run once to count the allocations
  // and Check the whole run (N = 0), then again with allocation N = 1, 2, ...
  // of the run failing, each time Check(Status, N) and a clean slate.
  template <typename ArrangeFn, typename RunFn, typename CheckFn>
  void SweepAllocations(ArrangeFn Arrange, RunFn Run, CheckFn Check) {
    std::u16string Path = Arrange();
    UINT64 Start = Sim.Pool().AllocationCount();
    Check(Run(Path), UINT64(0));
    const UINT64 Total = Sim.Pool().AllocationCount() - Start;
    ForgetPackage();
    for (UINT64 N = 1; N <= Total; ++N) {
      SCOPED_TRACE("allocation " + std::to_string(N) + " of " + std::to_string(Total));
      Path = Arrange();
      ClearConsole();
      Sim.Pool().FailAt(N);
      EFI_STATUS Status = Run(Path);
      Sim.Pool().FailAt(0);
      EXPECT_EQ(arrayflash::gRun.Config, nullptr);
      // Whatever failed, one package copy is left.
      EXPECT_TRUE(HostHas("TOL022/25114/current/Package.xml") ||
                  HostHas("TOL022/25114/previous/Package.xml"))
          << Out();
      Check(Status, N);
      ForgetPackage();
    }
  }

  std::unique_ptr<sim::RaidControllers> Raid;

 protected:
  void ForgetDevices() override { Raid.reset(); }
};

}  // namespace arrayflashtest
