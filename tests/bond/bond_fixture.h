// BondTest: the bond report tools' tests on the update tools' storage
// fixture (RAM disk, shell, controller): short ways to start a controller
// in a given bond state, set TOLVA_VALIDATION_STATUS, run a tool through the
// shell and read what it left (BOND_STATUS, the journal events, the bond
// commands, the keep-alives).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/ctlaccess/bond.h"
#include "tests/ctlaccess/package_fixture.h"

namespace bondtest {

using ctltest::Crlf;
using ctltest::kSecondNs;

constexpr EFI_STATUS kWrapper = 0xB0000001;
// The exit status the shell sees for WRAPPER_ERROR (sign-extended).
constexpr EFI_STATUS kWrapperExit = 0xFFFFFFFFB0000001;

// A spy on the controller's transport: patches the installed protocol
// table in place (so firmware code that located it, a tool's image too, goes
// through the spy) and calls Hook after each send; the test uses it to change
// the machine in the middle of a step. The destructor puts the table back.
class TransportSpy {
 public:
  TransportSpy(KWTP_PROTOCOL* Installed,
               std::function<void(UINT8 Command, const UINT8* Request)> Hook)
      : Table_(Installed), Saved_(*Installed), Hook_(std::move(Hook)) {
    Installed->SendIpmiCommand = Send;
    Current() = this;
  }
  ~TransportSpy() {
    *Table_ = Saved_;
    Current() = nullptr;
  }
  TransportSpy(const TransportSpy&) = delete;
  TransportSpy& operator=(const TransportSpy&) = delete;

 private:
  static TransportSpy*& Current() {
    static TransportSpy* Spy = nullptr;
    return Spy;
  }
  static EFI_STATUS EFIAPI Send(KWTP_PROTOCOL* This, UINT8 NetFn, UINT8 Lun, UINT8 Command,
                                UINT8* Request, UINT8 RequestSize, UINT8* Response,
                                UINT8* ResponseSize) {
    TransportSpy* Self = Current();
    EFI_STATUS Status = Self->Saved_.SendIpmiCommand(This, NetFn, Lun, Command, Request,
                                                     RequestSize, Response, ResponseSize);
    Self->Hook_(Command, Request);
    return Status;
  }
  KWTP_PROTOCOL* Table_;
  KWTP_PROTOCOL Saved_;
  std::function<void(UINT8, const UINT8*)> Hook_;
};

class BondTest : public ctltest::PackageTest {
 protected:
  void TearDown() override {
    // A test that fails half-way must not leave the timer to the leak check.
    CloseKeepAliveTimer();
    PackageTest::TearDown();
  }

 public:
  using CtlAccessTest::EraseVolatile;
  using CtlAccessTest::PutVolatile;

  sim::Pylon& StartBond(UINT8 State = 1, UINT64 PendingNs = 0) {
    sim::PylonConfig Config;
    Config.BondState = State;
    Config.BondPendingNs = PendingNs;
    sim::Pylon& P = StartController(std::move(Config));
    Sim.Shell().RefreshMappings();
    return P;
  }
  void SetValidation(const std::u16string& Value) {
    ASSERT_EQ(Sim.Shell().SetVariable(u"TOLVA_VALIDATION_STATUS", Value, true), EFI_SUCCESS);
  }
  std::string BondStatus() {
    auto V = Sim.Shell().GetVariable(u"BOND_STATUS");
    return V ? ctltest::Narrow(*V) : "<unset>";
  }
  std::vector<sim::Pylon::Exchange> BondCommands() {
    return Controller->Commands(sim::CommandMatch::Bond());
  }
  std::vector<sim::Pylon::Exchange> KeepAlives() {
    return Controller->Commands(sim::CommandMatch::Partition(TOLVA_SESSION_WATCHDOG));
  }
  // The journal event documents the controller took.
  std::vector<std::string> Events() {
    std::vector<std::string> Out;
    if (!Controller) return Out;
    for (const auto& R : Controller->JournalRequests()) Out.push_back(R.Document);
    return Out;
  }
  static std::string EventDocument(const std::string& Message, int Severity) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Records>\n<Event AgentID=\"2\" "
           "Severity=\"" +
           std::to_string(Severity) + "\"> \n<Message> \n" + Message +
           " \n</Message> \n<MessageID>usr001</MessageID>\n <MessageArguments /> \n</Event> \n"
           "</Records>\n";
  }
  UINT64 RecordedTimer() {
    auto Bytes = VolatileBytes();
    UINT64 Value = 0;
    for (int I = 7; I >= 0; --I) Value = (Value << 8) | Bytes.at(8 + I);
    return Value;
  }
  std::vector<UINT8> Handle() {
    auto Bytes = EnvBytes();
    return {Bytes.at(138), Bytes.at(139)};
  }
};

}  // namespace bondtest
