// SysflashTest: a booted machine for sysflash's tests, with the controller
// access library's storage fixture (toolkit, shell support, scratch volumes,
// RAM disk) and short ways to stage a package on "TOL022", write an input
// document, add firmware-management devices and run the tool.
#pragma once

#include <memory>
#include <string>

#include "apps/sysflash/sysflash.h"
#include "sim/devices/fmp.h"
#include "tests/ctlaccess/package_fixture.h"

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

class SysflashTest : public ctltest::PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    sysflash::ResetOptions();
    sysflash::gOptions.SkipDepCheck = TRUE;
    // What the entry point keeps for the flows (the library's start-up).
    sysflash::gSysflashImage = Sim.Images().FirmwareImage();
    sysflash::gSysflashSystemTable = Sim.SystemTable();
  }
  void TearDown() override {
    Fmp.reset();
    sysflash::ResetOptions();
    sysflash::gSysflashImage = nullptr;
    sysflash::gSysflashSystemTable = nullptr;
    PackageTest::TearDown();
  }

 public:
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
  std::u16string PutDoc(const InputDoc& Doc) { return PutDocText(Doc.Text()); }

  std::unique_ptr<sim::FmpDevices> Fmp;

 protected:
  void ForgetDevices() override { Fmp.reset(); }
};

}  // namespace sysflashtest
