// Ownership on every path: each member is called with every allocation
// failing in turn until it succeeds. Whatever it answers, the engine finds
// no misuse (no text returned with an error, no text over one it did not
// free, sizes matching), the caller's texts are freed exactly once, and the
// pool check at the end of the test finds nothing left.
#include <gtest/gtest.h>

#include <functional>

#include "tests/formbridge_driver/full_mode_test.h"

namespace formbridge_test {
namespace {

class FullSweepTest : public FullModeTest {};

TEST_F(FullSweepTest, EveryAllocationFailingInTurn) {
  BootFull();
  InstallSmbios();
  ASSERT_EQ(Calling.Install(Sim), EFI_SUCCESS);
  AddPackageInfo(u"FFV14.0.20");
  const std::string Forms =
      FormText("MBA Configuration Menu", ItemText("Link Speed", "AutoNeg", "NotMapped") +
                                             ItemText("Link Speed", "AutoNeg", "NotMapped") +
                                             ItemText("VLAN Mode", "Enabled", "NotMapped") +
                                             ItemText("MacAddr", "00:10:18:AA:BB:CC"));
  Hii.Default.Current = Forms;
  Hii.Default.Possible = Forms;
  Hii.NodeToHiiStatus = EFI_NOT_FOUND;
  Hii.NodeToHiiErrors = "<Status><StatusChange><Name>VLanMode</Name></StatusChange></Status>";
  const std::string Live = Engine->Get(AdapterHandle(), 0).Result->Text;
  std::string Changed = Live;
  Changed.replace(Changed.find("AutoNeg"), 7, "10G");
  const std::string Setup = Engine->Get(SetupHandle(), 0).Result->Text;

  struct Case {
    const char* What;
    std::function<EFI_STATUS()> Call;
  } Cases[] = {
      {"adapter current values", [&] { return Engine->Get(AdapterHandle(), 0).Status; }},
      {"adapter possible values", [&] { return Engine->Get(AdapterHandle(), 2).Status; }},
      {"system setup current values", [&] { return Engine->Get(SetupHandle(), 0).Status; }},
      {"stored verify",
       [&] {
         return Engine
             ->Verify(AdapterHandle(), sim::StoredArgument{false, Changed, std::nullopt},
                      sim::NewArgument{sim::NewArgument::Shape::Empty, std::nullopt, 0})
             .Status;
       }},
      {"pending verify", [&] { return Engine->VerifyPending(AdapterHandle(), Changed).Status; }},
      {"apply", [&] { return Engine->Apply(AdapterHandle(), Changed).Status; }},
      {"restore with service tag",
       [&] {
         return Engine
             ->Set(SetupHandle(),
                   sim::StoredArgument{false, Setup, sim::ZynRunModeText(true, true, "ABCDEFG")},
                   sim::NewArgument{sim::NewArgument::Shape::Empty, std::nullopt, 0})
             .Status;
       }},
  };
  for (const Case& C : Cases) {
    bool Succeeded = false;
    for (UINT64 N = 1; N < 5000 && !Succeeded; ++N) {
      Sim.Pool().FailAt(N);
      EFI_STATUS Status = C.Call();
      Sim.Pool().FailAt(0);
      Succeeded = Status == EFI_SUCCESS;
      // The engine's own arguments failing to allocate is no misuse.
      std::vector<std::string> Findings = Engine->TakeFindings();
      std::erase_if(Findings, [](const std::string& F) {
        return F.find("the engine could not allocate") != std::string::npos;
      });
      ASSERT_TRUE(Findings.empty())
          << C.What << " failing allocation " << N << ": " << ::testing::PrintToString(Findings);
    }
    EXPECT_TRUE(Succeeded) << C.What;
    Sim.Console().Out().ClearTranscript();
  }
}

}  // namespace
}  // namespace formbridge_test
