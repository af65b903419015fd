// ToolkitTest: a booted machine with the toolkit initialised for the
// firmware image, a scratch host folder for volumes, and short ways to set
// up volumes, run shell command lines and look at files from the host.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sim/shell.h"
#include "sim/testing/machine_test.h"
#include "sim/volumes.h"
#include "support/toolkit/startup.h"

class ToolkitTest : public SimMachineTest {
 protected:
  void SetUp() override {
    SimMachineTest::SetUp();
    toolkit::InitializeToolkit(Sim.Images().FirmwareImage(), Sim.SystemTable());
    std::string Template = (std::filesystem::temp_directory_path() / "tessel-toolkit-XXXXXX");
    ASSERT_NE(::mkdtemp(Template.data()), nullptr);
    Scratch = Template;
  }
  void TearDown() override {
    SimMachineTest::TearDown();
    std::error_code Ignored;
    std::filesystem::remove_all(Scratch, Ignored);
  }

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

  // A volume over Scratch/Sub (made when missing).
  sim::Volume* AddFolder(const std::string& Label, const std::string& Sub, bool ReadOnly = false) {
    std::filesystem::create_directories(Scratch / Sub);
    sim::VolumeSpec Spec = sim::VolumeSpec::Folder(Label, Scratch / Sub);
    Spec.ReadOnly = ReadOnly;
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

  // Runs a command line in the machine's shell; expects it to succeed.
  void Shell(const std::string& Line) { EXPECT_EQ(Sim.Shell().Execute(Line), EFI_SUCCESS) << Line; }

  // The console output so far, and forgetting it.
  std::string ConsoleOut() { return Sim.Console().OutUtf8(); }
  std::string ConsoleErr() { return Sim.Console().ErrUtf8(); }
  void ClearConsole() {
    Sim.Console().Out().ClearTranscript();
    Sim.Console().Err().ClearTranscript();
  }

  std::filesystem::path Scratch;
};
