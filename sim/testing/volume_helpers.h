// WithScratchVolumes<Fixture>: adds to a machine fixture (SimMachineTest or
// one derived from it) a scratch host folder for volumes, made in SetUp and
// removed in TearDown after the machine has shut down, and short ways to
// put and look at host files under it and to add folder and RAM-disk
// volumes to the machine.
//
//   class ShellTest : public WithScratchVolumes<SimMachineTest> {};
//   TEST_F(ShellTest, Lists) {
//     HostPut("a/x.txt", "hello");
//     AddFolder("A", "a");
//     ...
//   }
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "sim/volumes.h"

template <typename Fixture>
class WithScratchVolumes : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    std::string Template = (std::filesystem::temp_directory_path() / "tessel-scratch-XXXXXX");
    ASSERT_NE(::mkdtemp(Template.data()), nullptr);
    Scratch = Template;
  }
  void TearDown() override {
    Fixture::TearDown();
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

  // A volume over Scratch/Sub (made when missing), read-only when asked.
  sim::Volume* AddFolder(const std::string& Label, const std::string& Sub, bool ReadOnly = false) {
    sim::VolumeSpec Spec = FolderSpec(Label, Sub);
    Spec.ReadOnly = ReadOnly;
    return AddVolume(Spec);
  }
  // A volume over Scratch/Sub (made when missing), appearing as When says.
  sim::Volume* AddFolder(const std::string& Label, const std::string& Sub, sim::Appearance When) {
    sim::VolumeSpec Spec = FolderSpec(Label, Sub);
    Spec.When = When;
    return AddVolume(Spec);
  }
  // A RAM-disk volume.
  sim::Volume* AddRam(const std::string& Label = "ramfs") {
    return AddVolume(sim::VolumeSpec::RamDiskSpec(Label));
  }

  std::filesystem::path Scratch;

 private:
  sim::VolumeSpec FolderSpec(const std::string& Label, const std::string& Sub) {
    std::filesystem::create_directories(Scratch / Sub);
    return sim::VolumeSpec::Folder(Label, Scratch / Sub);
  }
  sim::Volume* AddVolume(const sim::VolumeSpec& Spec) {
    std::string Error;
    sim::Volume* V = this->Sim.Volumes().AddVolume(Spec, &Error);
    EXPECT_NE(V, nullptr) << Error;
    return V;
  }
};
