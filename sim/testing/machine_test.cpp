/*
 * Boots a simulated machine for each test and hands its system table to InitializeLib. TearDown
 * reports leaks as a test failure, and TearDown and ShutdownNow both clear gST, gBS and gRT after
 * shutdown.
 */
#include "sim/testing/machine_test.h"

void SimMachineTest::SetUp() {
  Sim.Boot();
  InitializeLib(nullptr, Sim.SystemTable());
}

void SimMachineTest::TearDown() {
  // After ShutdownNow the machine is no longer booted, so this check is skipped.
  if (Sim.Booted()) {
    sim::LeakReport Report = Sim.Shutdown();
    if (!Report.Clean()) ADD_FAILURE() << "The machine reports: " << Report.Text();
  }
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
}

EFI_STATUS SimMachineTest::LoadAndStart(const std::string& FileName, EFI_HANDLE* Image,
                                        const std::u16string& CommandLine) {
  EFI_STATUS Status = Sim.Images().LoadImageByName(FileName, Image, CommandLine);
  if (EFI_ERROR(Status)) return Status;
  return Sim.Images().StartImageByHandle(*Image);
}

sim::LeakReport SimMachineTest::ShutdownNow() {
  sim::LeakReport Report = Sim.Shutdown();
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
  return Report;
}
