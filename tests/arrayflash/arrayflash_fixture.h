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
#include "tests/ctlaccess/storage_fixture.h"

namespace arrayflashtest {

using ctltest::Crlf;

// One PCIInfo element; an empty text leaves its attribute out.
struct PciIds {
  std::string Vendor = "0x1000";
  std::string Device = "0x0016";
  std::string SubVendor = "0x1028";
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

class ArrayflashTest : public ctltest::StorageTest {
 public:
  using CtlAccessTest::Controller;
  using WithScratchVolumes::HostPut;
  using WithScratchVolumes::Scratch;

 protected:
  void SetUp() override {
    StorageTest::SetUp();
    arrayflash::ResetOptions();
    arrayflash::gArrayflashImage = Sim.Images().FirmwareImage();
    arrayflash::gArrayflashSystemTable = Sim.SystemTable();
    AddRamfs();
    Docs = AddFolder("DOCS");
  }
  void TearDown() override {
    Raid.reset();
    arrayflash::ResetOptions();
    arrayflash::gArrayflashImage = nullptr;
    arrayflash::gArrayflashSystemTable = nullptr;
    StorageTest::TearDown();
  }

 public:
  // The controller with "TOL022" over Scratch/TOL022, detached (the flow
  // mounts it) or attached.
  sim::Pylon& StartWithPackage(bool Attached = false) {
    std::filesystem::create_directories(Scratch / "TOL022");
    sim::PylonConfig Config;
    for (auto& P : Config.Partitions) {
      if (P.Label == "TOL022") {
        P.HostFolder = Scratch / "TOL022";
        if (Attached) P.State = sim::PartitionState::Attached;
      }
    }
    sim::Pylon& P = StartController(std::move(Config));
    Sim.Shell().RefreshMappings();
    return P;
  }
  // A staged package: current\Package.xml and the image files (name, bytes)
  // in creation order.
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
  std::u16string PutDoc(const InputDoc& Doc) {
    HostPut("DOCS/puinput.xml", Doc.Text());
    Sim.Shell().RefreshMappings();
    return Sim.Shell().FsNameOf(Docs->Handle()) + u":\\puinput.xml";
  }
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
  bool Printed(const std::string& Text) { return Out().find(Crlf(Text)) != std::string::npos; }
  // The package partition is attached (the run mounted it and left it so).
  bool Attached() {
    auto P = Controller->Find("TOL022");
    return P && P->Spec.State == sim::PartitionState::Attached;
  }
  UINT32 ErrorCode() {
    auto Bytes = VolatileBytes();
    if (Bytes.size() < 20) return 0xEEEEEEEE;
    return UINT32(Bytes[16]) | UINT32(Bytes[17]) << 8 | UINT32(Bytes[18]) << 16 |
           UINT32(Bytes[19]) << 24;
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
    for (const std::string& Line : Raid->Calls()) N += Line.find("GetControllerName") != std::string::npos;
    return N;
  }
  // Ends one case of a table: no devices, no transport, no package.
  void ForgetPackage() {
    Raid.reset();
    Controller.reset();
    gKWTP = nullptr;
    std::filesystem::remove_all(Scratch / "TOL022");
    PutVolatile(std::vector<UINT8>(40, 0));
  }

  sim::Volume* Docs = nullptr;
  std::unique_ptr<sim::RaidControllers> Raid;
};

}  // namespace arrayflashtest
