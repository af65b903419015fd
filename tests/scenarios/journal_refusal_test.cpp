// A journal update the simulated controller refuses, end to end: the
// example runs sysflash twice with a fault switch on the update, and the
// controller's journal status tells the refusal to sysflash's status polls.
// A refusal of the next update fails the first run only, a refusal from the
// first on fails both, and a fault that still carries the update out fails
// neither.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sim/tesselsim/run.h"
#include "sim/tesselsim/scenario.h"

namespace {

namespace fs = std::filesystem;
using tesselsim::Json;

const fs::path kExample = fs::path(TESSEL_SOURCE_DIR) / "examples" / "sysflash-journal-refused";

size_t Occurrences(const std::string& Text, const std::string& What) {
  size_t Count = 0;
  for (size_t At = Text.find(What); At != std::string::npos; At = Text.find(What, At + 1)) {
    ++Count;
  }
  return Count;
}

// The error code of the volatile provisioning record (bytes 16-19), or -1.
long ErrorCode(const Json& State) {
  for (const Json& V : State["variables"]) {
    if (V["name"] != "PROVISIONING_ENV_VOLATILE_VAR") continue;
    const std::string Hex = V["hex"];
    long Code = 0;
    for (int I = 3; I >= 0; --I)
      Code = Code * 256 + std::stol(Hex.substr((16 + I) * 3, 2), nullptr, 16);
    return Code;
  }
  return -1;
}

TEST(JournalRefusalTest, ARefusedUpdateIsPrintedAndStoresItsErrorCode) {
  struct Case {
    const char* Name;
    const char* Fault;
    size_t FailedRuns;  // runs that print the failed update
    size_t Records;     // update records the controller took
    long Code;          // the stored error code
  };
  const Case kCases[] = {
      {"refused once (next 1)",
       R"({"command": "journal", "sub": 1, "kind": "completion_code", "code": "0xC1", "next": 1})",
       1, 1, 3057},
      {"refused for good (from 1)",
       R"({"command": "journal", "sub": 1, "kind": "completion_code", "code": "0xC1", "from": 1})",
       2, 0, 3057},
      {"carried out, its reply replaced",
       R"({"command": "journal", "sub": 1, "kind": "completion_code", "code": "0xC1", "next": 1,
           "executes": true})",
       0, 2, 0},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    tesselsim::Scenario S;
    std::string Error;
    ASSERT_TRUE(tesselsim::LoadScenario(kExample, &S, &Error)) << Error;
    bool Armed = false;
    for (tesselsim::DeviceSpec& D : S.Devices) {
      if (D.Kind != "pylon") continue;
      D.Config["faults"] = Json::array({Json::parse(C.Fault)});
      Armed = true;
    }
    ASSERT_TRUE(Armed);
    tesselsim::RunResult R = tesselsim::RunScenario(S, {});
    ASSERT_FALSE(R.State.is_null()) << R.Error;
    EXPECT_EQ(R.ExitStatus, tesselsim::kExitClean) << R.Error;

    EXPECT_EQ(Occurrences(R.Console, "UpdateXMLRecords failed Status = 0x7 \n"), C.FailedRuns);
    EXPECT_EQ(Occurrences(R.Console, "Command failed after 0xA retry for Command 0x1\n"),
              C.FailedRuns);
    EXPECT_EQ(
        Occurrences(R.Console, "JRN_Update_Current_Records, failed Status value (JRN1) = 0x7"),
        C.FailedRuns);
    // The failure is recorded, not returned: each run ends with 0.
    EXPECT_EQ(Occurrences(R.Console, "sysflash ended with 0x0\n"), 2u);
    EXPECT_EQ(ErrorCode(R.State), C.Code);

    const Json& Pylon = R.State["devices"]["pylon"];
    size_t Records = 0;
    for (const Json& J : Pylon["journal"]) Records += J["command"] == "update";
    EXPECT_EQ(Records, C.Records);
    // Each refused update's ten status polls answered its completion code.
    size_t RefusedPolls = 0;
    for (const Json& Line : Pylon["requests"]) {
      const std::string Text = Line;
      RefusedPolls += Text.find("Cmd 0xAA [15 00 00] -> cc 0xC1") != std::string::npos;
    }
    EXPECT_EQ(RefusedPolls, 10 * C.FailedRuns);
  }
}

}  // namespace
