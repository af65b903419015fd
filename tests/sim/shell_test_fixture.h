// ShellTest: a booted machine, a scratch host folder for volumes, and short
// ways to run command lines in the machine's shell and read what they
// printed.
#pragma once

#include <string>

#include "sim/shell.h"
#include "sim/testing/machine_test.h"
#include "sim/testing/volume_helpers.h"
#include "sim/volumes.h"

class ShellTest : public WithScratchVolumes<SimMachineTest> {
 protected:
  sim::Shell& Shell() { return Sim.Shell(); }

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
};
