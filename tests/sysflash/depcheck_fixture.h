// DepCheckTest: a booted machine for sysflash's journal record and
// dependency check: the shell with the RAM disk ("ramfs") and the package
// volume "TOL022" mapped as "frmw", the controller (sim::Pylon) unless a
// test removes it, the message-box service (sim::ProgressBar) and an SMBIOS
// table with the system id 0x0235. The tool's run state points at component
// 159, as the update flow leaves it.
#pragma once

#include <string>
#include <vector>

#include "apps/sysflash/sysflash.h"
#include "sim/devices/progress_bar.h"
#include "sim/smbios.h"
#include "support/pool.h"
#include "support/string.h"
#include "tests/ctlaccess/storage_fixture.h"

namespace sysflashtest {

using ctltest::Crlf;

inline constexpr UINT64 kSecondNs = 1000000000ull;
inline constexpr UINT16 kSystemId = 0x0235;

// A manifest with a version and, optionally, the systems it names.
inline std::string Manifest(const std::string& Version,
                            const std::vector<std::string>& Systems = {}) {
  std::string Text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SoftwareComponent vendorVersion=\"" + Version +
      "\">\n<Name><Display>BIOS</Display></Name>\n<ComponentType value=\"BIOS\"/>\n";
  if (!Systems.empty()) {
    Text += "<SupportedSystems>\n";
    for (const std::string& S : Systems) Text += "<versionSystemID>" + S + "</versionSystemID>\n";
    Text += "</SupportedSystems>\n";
  }
  return Text + "</SoftwareComponent>\n";
}

// A controller answer (root versionCompatibilities): Status, source and the
// given inner elements.
inline std::string Answer(const std::string& Status, const std::string& Inner,
                          const std::string& SourceVersion = "2.4.3") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<versionCompatibilities>\n"
         "<source display=\"BIOS\" version=\"" +
         SourceVersion + "\"/>\n" + Inner + "<Status>" + Status +
         "</Status>\n</versionCompatibilities>\n";
}

// A journal inventory of component 159 with one installed version.
inline std::string Inventory(const std::string& Version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RVMInventory>\n"
         "<Device componentID=\"159\" display=\"BIOS\" TimeStamp=\"2024-01-01T00:00:00\">\n"
         "<Application componentType=\"BIOS\" version=\"" +
         Version + "\" display=\"BIOS\"/>\n</Device>\n</RVMInventory>\n";
}

class DepCheckTest : public ctltest::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    sysflash::gSysflashImage = Sim.Images().FirmwareImage();
    sysflash::gSysflashSystemTable = Sim.SystemTable();
    sysflash::gRun = {};
    sysflash::gRun.ComponentId = ComponentId;
    sysflash::gPowerCycleHaltHook = nullptr;
    AddRamfs();
    Package = AddFolder("TOL022");
    Sim.Shell().RefreshMappings();
    ASSERT_EQ(Sim.Shell().Execute(u"map frmw " + Sim.Shell().FsNameOf(Package->Handle()) + u":"),
              EFI_SUCCESS);
    sim::SmbiosBuilder Smbios;
    Smbios.AddBiosInformation("Tessel", "1.0", "01/02/2025");
    Smbios.AddOem(0xD0, {0x01, 0x02, 0x03, 0x04, UINT8(kSystemId), UINT8(kSystemId >> 8)}, {});
    ASSERT_EQ(Smbios.Install(Sim.Config()), EFI_SUCCESS);
    Bar = std::make_unique<sim::ProgressBar>(Sim);
    StartController();
    HostPut("TOL022/159/current/Package.xml", Manifest("2.4.3"));
    ClearLogs();
  }
  void TearDown() override {
    Bar.reset();
    sysflash::gRun = {};
    sysflash::gSysflashImage = nullptr;
    sysflash::gSysflashSystemTable = nullptr;
    sysflash::gPowerCycleHaltHook = nullptr;
    StorageTest::TearDown();
  }

  // The run without a controller: no transport at all.
  void RemoveController() {
    gKWTP = nullptr;
    Controller.reset();
  }

  // A file of the RAM disk, or "<absent>".
  std::string RamFile(const std::string& Name) {
    std::string Text;
    return Ramfs->ReadFile(Name, &Text) ? Text : "<absent>";
  }
  // A file on the journal partition's storage, or "<absent>".
  std::string ExchangeFile(const std::string& Name) {
    auto P = Controller->Find("JRNLOG");
    if (!P) return "<no partition>";
    std::ifstream In(P->Folder / Name, std::ios::binary);
    if (!In) return "<absent>";
    return std::string(std::istreambuf_iterator<char>(In), {});
  }
  bool Printed(const std::string& Text) { return Out().find(Crlf(Text)) != std::string::npos; }
  bool PrintedErr(const std::string& Text) { return Err().find(Crlf(Text)) != std::string::npos; }
  bool Ran(const std::string& Command) {
    auto Run = Commands();
    return std::find(Run.begin(), Run.end(), Command) != Run.end();
  }

  // The manifest path the update flow passes.
  const CHAR8* PkgPath() { return "frmw:\\159\\current\\Package.xml"; }

  // The journal partition ends the check detached, its volume gone.
  void ExpectDetached() {
    ASSERT_TRUE(Controller->Find("JRNLOG").has_value());
    EXPECT_EQ(Controller->Find("JRNLOG")->Spec.State, sim::PartitionState::Detached);
    EXPECT_EQ(Sim.Volumes().Find("JRNLOG"), nullptr);
  }

  CHAR8 ComponentId[4] = "159";
  sim::Volume* Package = nullptr;
  std::unique_ptr<sim::ProgressBar> Bar;
};

}  // namespace sysflashtest
