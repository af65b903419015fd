// ShellTest: a booted machine, a scratch host folder for volumes, and short
// ways to run command lines in the machine's shell and read what they
// printed.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sim/shell.h"
#include "sim/testing/machine_test.h"
#include "sim/volumes.h"

class ShellTest : public SimMachineTest {
 protected:
  void SetUp() override {
    SimMachineTest::SetUp();
    std::string Template = (std::filesystem::temp_directory_path() / "tessel-shelltest-XXXXXX");
    ASSERT_NE(::mkdtemp(Template.data()), nullptr);
    Scratch = Template;
  }
  void TearDown() override {
    SimMachineTest::TearDown();
    std::error_code Ignored;
    std::filesystem::remove_all(Scratch, Ignored);
  }

  sim::Shell& Shell() { return Sim.Shell(); }

  // A host file under the scratch folder (folders on the way are made).
  void HostPut(const std::string& Relative, const std::string& Contents) {
    std::filesystem::path Path = Scratch / Relative;
    std::filesystem::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary) << Contents;
  }
  std::string HostGet(const std::string& Relative) {
    std::ifstream In(Scratch / Relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
  }
  bool HostHas(const std::string& Relative) {
    struct stat St;
    return ::lstat((Scratch / Relative).c_str(), &St) == 0;
  }

  // A volume over Scratch/Sub (made when missing), appearing as When says.
  sim::Volume* AddFolder(const std::string& Label, const std::string& Sub,
                         sim::Appearance When = sim::Appearance::Immediately) {
    std::filesystem::create_directories(Scratch / Sub);
    sim::VolumeSpec Spec = sim::VolumeSpec::Folder(Label, Scratch / Sub);
    Spec.When = When;
    std::string Error;
    sim::Volume* V = Sim.Volumes().AddVolume(Spec, &Error);
    EXPECT_NE(V, nullptr) << Error;
    return V;
  }
  sim::Volume* AddRam(const std::string& Label = "ramfs") {
    std::string Error;
    sim::Volume* V = Sim.Volumes().AddVolume(sim::VolumeSpec::RamDiskSpec(Label), &Error);
    EXPECT_NE(V, nullptr) << Error;
    return V;
  }

  // Runs a command line and returns what it printed on the console.
  std::string Run(const std::string& Line, EFI_STATUS* Status = nullptr) {
    Sim.Console().Out().ClearTranscript();
    EFI_STATUS S = Shell().Execute(Line);
    if (Status != nullptr) *Status = S;
    return Sim.Console().OutUtf8();
  }
  // Runs a script text and returns what it printed.
  std::string Script(const std::string& Text, EFI_STATUS* Status = nullptr) {
    Sim.Console().Out().ClearTranscript();
    EFI_STATUS S = Shell().RunScript(Text);
    if (Status != nullptr) *Status = S;
    return Sim.Console().OutUtf8();
  }

  std::filesystem::path Scratch;
};
