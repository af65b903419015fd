// SysflashTest: a booted machine for sysflash's tests, with the controller
// access library's storage fixture (toolkit, shell support, scratch volumes,
// RAM disk) and short ways to stage a package on "TOL022", write an input
// document, add firmware-management devices and run the tool.
#pragma once

#include <memory>
#include <string>

#include "apps/sysflash/sysflash.h"
#include "sim/devices/fmp.h"
#include "tests/ctlaccess/storage_fixture.h"

namespace sysflashtest {

using ctltest::Crlf;

// An input document with one Wrapper and one Device. Attribute texts are
// put in as they are (a test may hand hostile ones).
struct InputDoc {
  std::string ComponentId = "159";
  bool WithComponentId = true;
  std::string Rollback;              // "rollback" of update; empty: absent
  std::string Validation = "FALSE";  // "validationNeeded"; empty: absent
  std::string Name = "BIOS";

  std::string Text() const {
    std::string Update = "<update supported=\"TRUE\"";
    if (!Rollback.empty()) Update += " rollback=\"" + Rollback + "\"";
    if (!Validation.empty()) Update += " validationNeeded=\"" + Validation + "\"";
    Update += "/>";
    std::string Device =
        WithComponentId ? "<Device componentId=\"" + ComponentId + "\"/>" : "<Device/>";
    return "<?xml version=\"1.0\"?>\n<Wrappers><Wrapper name=\"" + Name + "\">" + Device + Update +
           "</Wrapper></Wrappers>\n";
  }
};

inline std::string Manifest(const std::string& Version) {
  return "<?xml version=\"1.0\"?>\n<SoftwareComponent vendorVersion=\"" + Version +
         "\"><Name><Display>BIOS</Display></Name></SoftwareComponent>\n";
}

// The update tools' generic failure value, as main returns it.
constexpr EFI_STATUS kWrapper = 0xB0000001;

class SysflashTest : public ctltest::StorageTest {
 public:
  // Public, so a test's table of set-up steps can reach them.
  using CtlAccessTest::Controller;
  using WithScratchVolumes::HostPut;
  using WithScratchVolumes::Scratch;

 protected:
  void SetUp() override {
    StorageTest::SetUp();
    sysflash::ResetOptions();
    sysflash::SkipDepCheckFlag = TRUE;
    // What the entry point keeps for the flows (the library's start-up).
    sysflash::gSysflashImage = Sim.Images().FirmwareImage();
    sysflash::gSysflashSystemTable = Sim.SystemTable();
    AddRamfs();
    Docs = AddFolder("DOCS");
  }
  void TearDown() override {
    Fmp.reset();
    sysflash::ResetOptions();
    sysflash::gSysflashImage = nullptr;
    sysflash::gSysflashSystemTable = nullptr;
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
  // A staged package: current\Package.xml and an image file.
  void Stage(const std::string& Id, const std::string& Version,
             const std::string& ImageName = "BIOS.hdr", const std::string& Image = "IMAGE-BYTES") {
    HostPut("TOL022/" + Id + "/current/Package.xml", Manifest(Version));
    if (!ImageName.empty()) HostPut("TOL022/" + Id + "/current/" + ImageName, Image);
  }
  sim::FmpDevices& AddFmp(sim::FmpConfig Config = {}) {
    Fmp = std::make_unique<sim::FmpDevices>(Sim, std::move(Config));
    return *Fmp;
  }
  // Writes the input document to DOCS and answers its shell path.
  std::u16string PutDoc(const InputDoc& Doc) {
    HostPut("DOCS/puinput.xml", Doc.Text());
    Sim.Shell().RefreshMappings();
    return Sim.Shell().FsNameOf(Docs->Handle()) + u":\\puinput.xml";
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

  // Ends one run of an allocation sweep: no devices, no transport, no package.
  void ForgetPackage() {
    Fmp.reset();
    Controller.reset();
    gKWTP = nullptr;
    std::filesystem::remove_all(Scratch / "TOL022");
  }

  sim::Volume* Docs = nullptr;
  std::unique_ptr<sim::FmpDevices> Fmp;
};

}  // namespace sysflashtest
