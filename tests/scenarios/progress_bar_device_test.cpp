// The "progress_bar" device kind of machine.json: descriptions refused with
// the key named, and the device built on a machine with its state report.
#include <gtest/gtest.h>

#include "sim/console.h"
#include "sim/devices/progress_bar.h"
#include "sim/tesselsim/devices.h"
#include "sim/testing/machine_test.h"
#include "support/scoped.h"

namespace tesselsim {
namespace {

// The tests run on the machine SimMachineTest provides as Sim.
class ProgressBarDeviceTest : public SimMachineTest {};

// Each description goes to the kind's Setup on a fresh DeviceSetup; a valid one must succeed, and
// a refused one must fail with exactly the message, which names the key and what was found there.
TEST_F(ProgressBarDeviceTest, Descriptions) {
  const DeviceKind* Kind = FindDeviceKind("progress_bar");
  ASSERT_NE(Kind, nullptr);
  struct Case {
    const char* Json;
    const char* Error;  // nullptr: valid; else the message
  };
  const Case kCases[] = {
      {"{}", nullptr},
      {R"({"install": false, "answer": 0, "key_after_ms": 10, "key": "y"})", nullptr},
      {"[]", "progress_bar: expected an object, found a list []"},
      {R"({"instal": true})",
       "progress_bar: unknown key \"instal\" (did you mean \"install\"?); known keys: install, "
       "answer, key_after_ms, key"},
      {R"({"install": 1})", "install: expected true or false, found a number 1"},
      {R"({"answer": "error"})", "answer: expected a number, found \"error\""},
      {R"({"key_after_ms": -1})", "key_after_ms: expected a number from 0, found -1"},
      {R"({"key": ""})", "key: expected a key, found an empty text"},
      {R"({"key": "\u00e9"})", "key: ASCII keys only, found \"\u00e9\""},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Json);
    DeviceSetup Setup(Sim, ".", ".");
    std::string Error;
    bool Ok = Kind->Setup(Setup, Json::parse(C.Json), &Error);
    if (C.Error == nullptr) {
      EXPECT_TRUE(Ok) << Error;
    } else {
      EXPECT_FALSE(Ok);
      EXPECT_EQ(Error, C.Error);
    }
    // Released on both paths, so a device a case built is gone before the next case.
    Setup.Release();
  }
}

TEST_F(ProgressBarDeviceTest, BuildsTheServiceAndReportsWhatItShowed) {
  DeviceSetup Setup(Sim, ".", ".");
  std::string Error;
  // key_after_ms and key give the wait on ConIn below a key to end on.
  ASSERT_TRUE(FindDeviceKind("progress_bar")
                  ->Setup(Setup, Json::parse(R"({"key_after_ms": 100, "key": "\n"})"), &Error))
      << Error;
  PROGRESS_BAR_INTERFACE* Bar = nullptr;
  // The bar can be located only because Setup succeeded and published it.
  ASSERT_EQ(LocateProtocol(&Bar), EFI_SUCCESS);
  EXPECT_EQ(Bar->UpdateProgress(Bar, u"Flash", 40), EFI_SUCCESS);
  EXPECT_EQ(Bar->MessageBox(Bar, u"Update Failed", u"An internal error occurred", nullptr),
            EFI_SUCCESS);
  UINTN Index = 0;
  EXPECT_EQ(gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index), EFI_SUCCESS);

  ASSERT_EQ(Setup.Reporters().size(), 1u);
  EXPECT_EQ(Setup.Reporters()[0].first, "progress_bar");
  // The reporter lists each thing the bar showed, in order, and the last progress value, 40 from
  // UpdateProgress; a MessageBox with no prompt shows as prompt=(none).
  EXPECT_EQ(
      Setup.Reporters()[0].second().dump(),
      R"json({"shown":["progress: title=\"Flash\", 40%","message box: title=\"Update )json"
      R"json(Failed\", text=\"An internal error occurred\", prompt=(none)"],"progress":40})json");
  EFI_INPUT_KEY Key;
  // The key is read back out before the setup is released.
  gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
  Setup.Release();
}

}  // namespace
}  // namespace tesselsim
