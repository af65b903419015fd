// PackageTest: the storage fixture as the update tools' tests use it: the
// RAM disk, a "DOCS" folder for input documents, the controller with the
// "TOL022" partition over a scratch folder (where a test stages packages),
// and short ways to read what a run left (the partition's state, the error
// code, what was printed).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/ctlaccess/storage_fixture.h"

namespace ctltest {

class PackageTest : public StorageTest {
 public:
  // Public, so a test's table of set-up steps can reach them.
  using CtlAccessTest::Controller;
  using WithScratchVolumes::HostPut;
  using WithScratchVolumes::Scratch;

 protected:
  void SetUp() override {
    StorageTest::SetUp();
    AddRamfs();
    Docs = AddFolder("DOCS");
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
  // Writes an input document to DOCS and answers its shell path.
  std::u16string PutDocText(const std::string& Text) {
    HostPut("DOCS/puinput.xml", Text);
    Sim.Shell().RefreshMappings();
    return Sim.Shell().FsNameOf(Docs->Handle()) + u":\\puinput.xml";
  }
  bool Printed(const std::string& Text) { return Out().find(Crlf(Text)) != std::string::npos; }
  // The package partition is attached (the run mounted it and left it so).
  bool Attached() {
    auto P = Controller->Find("TOL022");
    return P && P->Spec.State == sim::PartitionState::Attached;
  }
  // The error code left in PROVISIONING_ENV_VOLATILE_VAR.
  UINT32 ErrorCode() {
    auto Bytes = VolatileBytes();
    if (Bytes.size() < 20) return 0xEEEEEEEE;
    return UINT32(Bytes[16]) | UINT32(Bytes[17]) << 8 | UINT32(Bytes[18]) << 16 |
           UINT32(Bytes[19]) << 24;
  }

  sim::Volume* Docs = nullptr;
};

}  // namespace ctltest
