// ToolkitTest: a booted machine with the toolkit initialised for the
// firmware image, a scratch host folder for volumes, and short ways to set
// up volumes, run shell command lines and look at files from the host.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sim/shell.h"
#include "sim/testing/machine_test.h"
#include "sim/testing/volume_helpers.h"
#include "sim/volumes.h"
#include "support/toolkit/startup.h"

class ToolkitTest : public WithScratchVolumes<SimMachineTest> {
 protected:
  void SetUp() override {
    WithScratchVolumes::SetUp();
    toolkit::InitializeToolkit(Sim.Images().FirmwareImage(), Sim.SystemTable());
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
};
