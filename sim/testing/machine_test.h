// SimMachineTest: a GoogleTest fixture that boots a simulated machine per test.
//
//   class MarkupCoreTest : public SimMachineTest {};
//   TEST_F(MarkupCoreTest, ParsesEmptyDocument) {
//     EFI_HANDLE Image;
//     ASSERT_EQ(LoadAndStart("markupcore.efi", &Image), EFI_SUCCESS);
//     ...
//     ASSERT_EQ(Sim.Images().UnloadImageByHandle(Image), EFI_SUCCESS);
//   }
//
// SetUp boots Sim and points gST/gBS/gRT at its tables, so test code can call
// firmware functions directly. TearDown shuts the machine down and fails the
// test with the leak report when anything is left behind (pool blocks,
// protocols of unloaded images, armed timers, misuse the machine noticed).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sim/clock.h"
#include "sim/config_table.h"
#include "sim/console.h"
#include "sim/device_paths.h"
#include "sim/events.h"
#include "sim/handles.h"
#include "sim/images.h"
#include "sim/machine.h"
#include "sim/pool.h"
#include "sim/variables.h"
#include "support/efi_lib.h"

class SimMachineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads a registered deliverable and starts it.
  EFI_STATUS LoadAndStart(const std::string& FileName, EFI_HANDLE* Image,
                          const std::u16string& CommandLine = {});
  // Runs Body with Image as the running image (allocations and installs are
  // charged to it).
  template <typename Fn>
  void RunAs(EFI_HANDLE Image, Fn&& Body) {
    sim::ImageManager::Scope As(Image);
    Body();
  }
  // Shuts the machine down now and returns what it reports; TearDown then
  // has nothing left to check (for tests about the leak report itself).
  sim::LeakReport ShutdownNow();

  sim::Machine Sim;
};
