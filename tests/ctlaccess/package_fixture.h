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

// A tool's argument vector as the start-up code builds it: the program name,
// then Args, then NULL.
class ArgVector {
 public:
  ArgVector(std::u16string Program, const std::vector<std::u16string>& Args) {
    Storage_.push_back(std::move(Program));
    Storage_.insert(Storage_.end(), Args.begin(), Args.end());
    for (auto& S : Storage_) Pointers_.push_back(S.data());
    Pointers_.push_back(nullptr);
  }
  int Argc() const { return int(Storage_.size()); }
  CHAR16** Argv() { return Pointers_.data(); }

 private:
  std::vector<std::u16string> Storage_;
  std::vector<CHAR16*> Pointers_;
};

// One command line of a tool run by the shell: what it must print and the
// exit status the shell must see.
struct ShellRun {
  std::string Line;
  std::string Printed;
  EFI_STATUS Exit;
};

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
  // Runs each line through the shell and checks what it printed, its exit
  // status and "lasterror" (the status without its error bit).
  void ExpectShellRuns(const std::vector<ShellRun>& Runs) {
    for (const ShellRun& R : Runs) {
      SCOPED_TRACE(R.Line);
      ClearConsole();
      EXPECT_EQ(Sim.Shell().Execute(R.Line), R.Exit);
      EXPECT_TRUE(Printed(R.Printed)) << Out();
      EXPECT_EQ(Sim.Shell().LastError(), R.Exit & ~(1ull << 63));
    }
  }
  // Ends one case of a table or one run of an allocation sweep: the tool
  // fixture's devices, the controller and its transport, the staged
  // package and the error code the run left; the next case starts as the
  // test did.
  void ForgetPackage() {
    ForgetDevices();
    Controller.reset();
    gKWTP = nullptr;
    std::filesystem::remove_all(Scratch / "TOL022");
    PutVolatile(std::vector<UINT8>(40, 0));
  }
  // The error code left in PROVISIONING_ENV_VOLATILE_VAR.
  UINT32 ErrorCode() {
    auto Bytes = VolatileBytes();
    if (Bytes.size() < 20) return 0xEEEEEEEE;
    return UINT32(Bytes[16]) | UINT32(Bytes[17]) << 8 | UINT32(Bytes[18]) << 16 |
           UINT32(Bytes[19]) << 24;
  }

  sim::Volume* Docs = nullptr;

 protected:
  // Drops the simulated devices a tool fixture added (ForgetPackage).
  virtual void ForgetDevices() {}
};

}  // namespace ctltest
