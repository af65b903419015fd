// CtlAccessTest: a booted simulated machine for the controller access
// library's tests. The library's functions are firmware code: tests call
// them directly (the fixture sets gST/gBS/gRT). SetUp creates both
// provisioning variables as a tool's start-up does and clears the console;
// a test that wants a controller builds it with StartController, which also
// points gKWTP at its transport (gKWTP is NULL otherwise: no transport).
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lib/ctlaccess/ctlaccess.h"
#include "sim/console.h"
#include "sim/devices/pylon.h"
#include "sim/testing/machine_test.h"
#include "sim/variables.h"

namespace ctltest {

// The console transcript form of a text the firmware printed: "\n" as
// "\r\n".
inline std::string Crlf(const std::string& Text) {
  std::string Out;
  for (char C : Text) {
    if (C == '\n') Out += '\r';
    Out += C;
  }
  return Out;
}

inline constexpr UINT64 kSecondNs = 1000000000ull;

class CtlAccessTest : public SimMachineTest {
 protected:
  void SetUp() override {
    SimMachineTest::SetUp();
    gKWTP = nullptr;
    ASSERT_EQ(InitProvisioningEnvVar(), EFI_SUCCESS);
    ASSERT_EQ(InitProvisioningEnvVolatileVar(), EFI_SUCCESS);
    ClearConsole();
  }
  void TearDown() override {
    gKWTP = nullptr;
    Controller.reset();
    SimMachineTest::TearDown();
  }

  sim::Pylon& StartController(sim::PylonConfig Config = {}) {
    Controller.reset();
    Controller = std::make_unique<sim::Pylon>(Sim, std::move(Config));
    gKWTP = Controller->Protocol();
    return *Controller;
  }

  std::string Out() { return Sim.Console().Out().Utf8(); }
  std::string Err() { return Sim.Console().Err().Utf8(); }
  void ClearConsole() {
    Sim.Console().Out().ClearTranscript();
    Sim.Console().Err().ClearTranscript();
  }
  UINT64 Now() { return Sim.Clock().Now(); }

  std::vector<UINT8> EnvBytes() {
    auto V = Sim.Variables().Find(kProvisioningEnvVarName, gProvisioningEnvVarGuid);
    return V ? V->Data : std::vector<UINT8>{};
  }
  std::vector<UINT8> VolatileBytes() {
    auto V = Sim.Variables().Find(kProvisioningEnvVolatileVarName, gProvisioningEnvVolatileVarGuid);
    return V ? V->Data : std::vector<UINT8>{};
  }
  void PutVolatile(std::vector<UINT8> Bytes) {
    Sim.Variables().Put(kProvisioningEnvVolatileVarName, gProvisioningEnvVolatileVarGuid,
                        kProvisioningEnvVolatileVarAttributes, std::move(Bytes));
  }
  void EraseVolatile() {
    Sim.Variables().Erase(kProvisioningEnvVolatileVarName, gProvisioningEnvVolatileVarGuid);
  }
  void EraseEnv() { Sim.Variables().Erase(kProvisioningEnvVarName, gProvisioningEnvVarGuid); }
  UINT8 BusyCounter() {
    auto Bytes = VolatileBytes();
    return Bytes.size() > 1 ? Bytes[1] : 0xEE;
  }
  void SetBusyCounter(UINT8 Value) {
    auto Bytes = VolatileBytes();
    Bytes.at(1) = Value;
    PutVolatile(Bytes);
  }
  // The session handle the partition commands send (bytes 138 and 139).
  void SetSessionHandle(UINT8 H0, UINT8 H1) {
    auto Bytes = EnvBytes();
    Bytes.at(138) = H0;
    Bytes.at(139) = H1;
    Sim.Variables().Put(kProvisioningEnvVarName, gProvisioningEnvVarGuid,
                        kProvisioningEnvVarAttributes, Bytes);
  }

  // The SetVariable calls made since MarkSets().
  void MarkSets() { SetMark_ = Sim.Variables().SetLog().size(); }
  std::vector<sim::VariableStore::SetRecord> Sets() {
    const auto& Log = Sim.Variables().SetLog();
    return {Log.begin() + std::min(SetMark_, Log.size()), Log.end()};
  }

  std::unique_ptr<sim::Pylon> Controller;

 private:
  size_t SetMark_ = 0;
};

}  // namespace ctltest
