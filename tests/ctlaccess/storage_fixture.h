// StorageTest: the controller access library's managed-storage tests on a
// booted machine with the simulated shell: the toolkit initialised for the
// firmware image (so system() starts nshell.efi), the library's shell state
// found, a scratch folder for host-folder volumes, and short ways to add
// volumes, map the RAM disk as "ramfs", read the shell's command log and
// what was printed since a mark.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sim/devices/usb_host.h"
#include "sim/shell.h"
#include "sim/testing/volume_helpers.h"
#include "sim/volumes.h"
#include "support/toolkit/startup.h"
#include "support/toolkit/stdlib.h"
#include "tests/ctlaccess/ctlaccess_sim.h"

namespace ctltest {

inline std::string Narrow(const std::u16string& Text) {
  std::string Out;
  for (char16_t C : Text) Out += C < 0x80 ? char(C) : '?';
  return Out;
}

class StorageTest : public WithScratchVolumes<CtlAccessTest> {
 protected:
  void SetUp() override {
    WithScratchVolumes::SetUp();
    toolkit::InitializeToolkit(Sim.Images().FirmwareImage(), Sim.SystemTable());
    StartShellSupport();
  }
  void TearDown() override {
    Usb.reset();
    WithScratchVolumes::TearDown();
    gShellEnvironment = nullptr;
    gShellEnvironment2 = nullptr;
    gShellEnvironment2Handle = nullptr;
    gShellEnvironment2Found = FALSE;
    gUefiShell = nullptr;
    gUefiShellImage = nullptr;
  }

  // What a tool's start-up does for the volume and shell routines.
  void StartShellSupport() {
    InitializeVolumeLib(nullptr, Sim.SystemTable());
    InitShellEnvironment2(nullptr, Sim.SystemTable());
    ClearConsole();
  }

  // A host-folder volume over Scratch/Label (made when missing).
  sim::Volume* AddFolder(const std::string& Label,
                         sim::Appearance When = sim::Appearance::Immediately) {
    return WithScratchVolumes::AddFolder(Label, Label, When);
  }
  // The RAM disk, mapped as "ramfs:" as the environment's start-up does.
  sim::Volume* AddRamfs() {
    Ramfs = AddRam("ramfs");
    Sim.Shell().RefreshMappings();
    EXPECT_EQ(Sim.Shell().Execute(u"map ramfs " + Sim.Shell().FsNameOf(Ramfs->Handle()) + u":"),
              EFI_SUCCESS);
    Sim.Shell().ClearCommandLog();
    ClearConsole();
    return Ramfs;
  }
  // USB host controllers (one USB 2 controller unless told).
  sim::UsbHostControllers& AddUsb(sim::UsbHostConfig Config = {}) {
    Usb = std::make_unique<sim::UsbHostControllers>(Sim, std::move(Config));
    return *Usb;
  }

  std::string FsName(const sim::Volume* V) { return Narrow(Sim.Shell().FsNameOf(V->Handle())); }
  // The volume a shell name leads to ("iram", "frmw"), or nullptr.
  EFI_HANDLE Mapped(const std::string& Name) {
    auto H = Sim.Shell().Resolve(Name);
    return H ? *H : nullptr;
  }

  // The shell's command lines since the last ClearCommands.
  std::vector<std::string> Commands() {
    std::vector<std::string> Out;
    for (const std::u16string& Line : Sim.Shell().CommandLog()) Out.push_back(Narrow(Line));
    return Out;
  }
  void ClearCommands() { Sim.Shell().ClearCommandLog(); }

  // Forgets the controller's log, the shell's command log and the console.
  void ClearLogs() {
    if (Controller) Controller->ClearLog();
    ClearCommands();
    ClearConsole();
  }

  // Console output since Mark().
  void Mark() { Mark_ = Out().size(); }
  std::string Since() {
    std::string All = Out();
    return Mark_ <= All.size() ? All.substr(Mark_) : All;
  }

  sim::Volume* Ramfs = nullptr;
  std::unique_ptr<sim::UsbHostControllers> Usb;

 private:
  size_t Mark_ = 0;
};

}  // namespace ctltest
