// The simulated progress bar and message box: what it records, its
// statuses, the operator's key it types, and its fault switch.
#include "sim/devices/progress_bar.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "sim/clock.h"
#include "sim/console.h"
#include "sim/testing/machine_test.h"
#include "support/scoped.h"

namespace sim {
namespace {

// Nanoseconds per millisecond. The simulated clock counts in nanoseconds, so 250 * kMs is the 250
// ms the key test expects to pass.
constexpr UINT64 kMs = 1'000'000ULL;

class ProgressBarTest : public SimMachineTest {};

// The protocol can be found only while a bar with Install left on is alive. The inner block ends
// Bar's life, so the lookup after it must fail again.
TEST_F(ProgressBarTest, FoundByGuidOnlyWhenInstalled) {
  {
    ProgressBar Bar(Sim);
    PROGRESS_BAR_INTERFACE* Found = nullptr;
    EXPECT_EQ(LocateProtocol(&Found), EFI_SUCCESS);
    EXPECT_EQ(Found, Bar.Interface());
    EXPECT_NE(Bar.Handle(), nullptr);
  }
  PROGRESS_BAR_INTERFACE* Found = nullptr;
  EXPECT_EQ(LocateProtocol(&Found), EFI_NOT_FOUND);
  // With Install off the object still exists, but it neither publishes the interface nor gets a
  // handle.
  ProgressBarConfig NotInstalled;
  NotInstalled.Install = false;
  ProgressBar Hidden(Sim, NotInstalled);
  EXPECT_EQ(LocateProtocol(&Found), EFI_NOT_FOUND);
  EXPECT_EQ(Hidden.Handle(), nullptr);
}

// The configured answer is what every MessageBox call returns until a fault is armed. Null strings
// are stored as absent optionals and empty strings as empty ones, which is how Describe can print
// "(none)" apart from "".
TEST_F(ProgressBarTest, MessageBoxesAreRecordedAsGiven) {
  ProgressBarConfig Config;
  Config.MessageBoxAnswer = EFI_ABORTED;
  ProgressBar Bar(Sim, Config);
  PROGRESS_BAR_INTERFACE* P = Bar.Interface();
  EXPECT_EQ(P->MessageBox(P, u"Title", u"Text\nline 2", u"Press any key"), EFI_ABORTED);
  EXPECT_EQ(P->MessageBox(P, nullptr, u"", nullptr), EFI_ABORTED);
  // FailNext covers one MessageBox call only. The refused box is logged in Calls with Refused set,
  // but it is left out of MessageBoxes.
  Bar.FailNext(ProgressBar::Op::MessageBox, EFI_DEVICE_ERROR);
  EXPECT_EQ(P->MessageBox(P, u"refused", nullptr, nullptr), EFI_DEVICE_ERROR);

  auto Boxes = Bar.MessageBoxes();
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_EQ(*Boxes[0].Title, u"Title");
  EXPECT_EQ(*Boxes[0].Text, u"Text\nline 2");
  EXPECT_EQ(*Boxes[0].Prompt, u"Press any key");
  EXPECT_FALSE(Boxes[1].Title.has_value());
  EXPECT_EQ(*Boxes[1].Text, u"");
  EXPECT_FALSE(Boxes[1].Prompt.has_value());
  // Calls holds all three calls, the refused one included, in call order.
  ASSERT_EQ(Bar.Calls().size(), 3u);
  EXPECT_TRUE(Bar.Calls()[2].Refused);
  EXPECT_EQ(ProgressBar::Describe(Bar.Calls()[0]),
            "message box: title=\"Title\", text=\"Text\nline 2\", prompt=\"Press any key\"");
  EXPECT_EQ(ProgressBar::Describe(Bar.Calls()[1]),
            "message box: title=(none), text=\"\", prompt=(none)");
  // Nothing is typed unless asked.
  EXPECT_EQ(Sim.Console().In().PendingKeys(), 0u);
}

// The key is not queued when the box returns. It arrives KeyAfterNs later in virtual time, so
// waiting on ConIn must move the clock forward by exactly 250 ms.
TEST_F(ProgressBarTest, TypesTheOperatorsKeyAfterABox) {
  ProgressBarConfig Config;
  Config.KeyAfterNs = 250 * kMs;
  Config.Key = u"y";
  ProgressBar Bar(Sim, Config);
  PROGRESS_BAR_INTERFACE* P = Bar.Interface();
  UINT64 Start = Sim.Clock().Now();
  EXPECT_EQ(P->MessageBox(P, nullptr, u"Continue?", u"y/n"), EFI_SUCCESS);
  EXPECT_EQ(Sim.Console().In().PendingKeys(), 0u);
  UINTN Index = 0;
  // WaitForEvent is what advances the virtual clock to the moment the simulated operator types.
  ASSERT_EQ(gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index), EFI_SUCCESS);
  EXPECT_EQ(Sim.Clock().Now() - Start, 250 * kMs);
  EFI_INPUT_KEY Key = {};
  EXPECT_EQ(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'y');
}

// Steps run in order against one bar. Shown is the percentage the bar shows afterwards:
// out-of-range values such as 101 and the UINTN maximum are refused and keep the last good value,
// a refused close keeps 100, and only a successful close clears it to nullopt.
TEST_F(ProgressBarTest, Progress) {
  ProgressBar Bar(Sim);
  PROGRESS_BAR_INTERFACE* P = Bar.Interface();
  struct Step {
    const char* Name;
    std::function<EFI_STATUS()> Call;
    EFI_STATUS Status;
    std::optional<UINTN> Shown;
  };
  const Step Steps[] = {
      {"start", [&] { return P->UpdateProgress(P, u"Updating", 0); }, EFI_SUCCESS, 0},
      {"half", [&] { return P->UpdateProgress(P, u"Updating", 50); }, EFI_SUCCESS, 50},
      {"over 100", [&] { return P->UpdateProgress(P, nullptr, 101); }, EFI_INVALID_PARAMETER, 50},
      {"huge", [&] { return P->UpdateProgress(P, nullptr, ~UINTN(0)); }, EFI_INVALID_PARAMETER, 50},
      {"done", [&] { return P->UpdateProgress(P, nullptr, 100); }, EFI_SUCCESS, 100},
      {"refused close",
       [&] {
         // Armed inside the step so that it hits this close alone; the next step's close then
         // succeeds.
         Bar.FailNext(ProgressBar::Op::CloseProgress, EFI_DEVICE_ERROR);
         return P->CloseProgress(P);
       },
       EFI_DEVICE_ERROR, 100},
      {"close", [&] { return P->CloseProgress(P); }, EFI_SUCCESS, std::nullopt},
  };
  for (const Step& S : Steps) {
    SCOPED_TRACE(S.Name);
    EXPECT_EQ(S.Call(), S.Status);
    EXPECT_EQ(Bar.Progress(), S.Shown);
  }
  // Calls()[1] is the "half" step, which recorded the title and 50.
  EXPECT_EQ(ProgressBar::Describe(Bar.Calls()[1]), "progress: title=\"Updating\", 50%");
  EXPECT_TRUE(Bar.MessageBoxes().empty());

  // A table that is not the service's.
  PROGRESS_BAR_INTERFACE Copy = *P;
  // Copy holds the same function pointers but is not the installed table, so the service refuses
  // it by its This pointer.
  EXPECT_EQ(Copy.MessageBox(&Copy, nullptr, u"x", nullptr), EFI_INVALID_PARAMETER);
  // A null This is refused the same way.
  EXPECT_EQ(Copy.CloseProgress(nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace sim
