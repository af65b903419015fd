// The fixture of the service test tools' tests: a machine with the services
// the tools drive (a recording job queue, the simulated journal access,
// debug and compression services), and the tools run through the shell.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/devices/compression.h"
#include "sim/devices/debug_service.h"
#include "sim/devices/jrn_access.h"
#include "sim/shell.h"
#include "sim/testing/machine_test.h"
#include "sim/testing/volume_helpers.h"
#include "zyn_ssib.h"

namespace servicetools {

// A job queue that records each call as one line ("Add 1 5 0/0/0/0/0 \"echo
// Hello\"", "Rmv 0x1DC01", ...) and answers with the handles it makes.
class RecordingQueue {
 public:
  explicit RecordingQueue(sim::Machine& M);
  ~RecordingQueue();
  std::vector<std::string> Calls;
  EFI_STATUS Answer = EFI_SUCCESS;  // what every member answers
  ZYN_SSIB_PROTOCOL* Protocol() { return &Table_; }

 private:
  static RecordingQueue* Current;
  static UINT64 NextHandle(UINT8 Queue);
  static EFI_STATUS EFIAPI Open(ZYN_SSIB_PROTOCOL*);
  static EFI_STATUS EFIAPI Get(ZYN_SSIB_PROTOCOL*, UINT8);
  static EFI_STATUS EFIAPI Add(ZYN_SSIB_PROTOCOL*, UINT8, UINT16, UINT8, UINT8, UINT16, UINT64,
                               UINT16, const CHAR8*, UINT64*);
  static EFI_STATUS EFIAPI Remove(ZYN_SSIB_PROTOCOL*, UINT64);
  static EFI_STATUS EFIAPI Purge(ZYN_SSIB_PROTOCOL*, UINT8);
  static EFI_STATUS EFIAPI Flush(ZYN_SSIB_PROTOCOL*);
  static EFI_STATUS EFIAPI XAdd(ZYN_SSIB_PROTOCOL*, UINT8, UINT16, UINT8, UINT8, UINT16, UINT64,
                                UINT16, UINT8, const CHAR8*, UINT64*);
  static EFI_STATUS EFIAPI XOpen(ZYN_SSIB_PROTOCOL*, const CHAR16*, const CHAR16*);
  static EFI_STATUS EFIAPI XFlush(ZYN_SSIB_PROTOCOL*, const CHAR16*, const CHAR16*);
  static EFI_STATUS EFIAPI X2Add(ZYN_SSIB_PROTOCOL*, UINT8, UINT16, UINT8, UINT8, UINT16, UINT64,
                                 UINT16, const CHAR8*, UINT8, const CHAR8*, UINT64*);

  sim::Machine& M_;
  ZYN_SSIB_PROTOCOL Table_{};
  EFI_HANDLE Handle_ = nullptr;
  UINT16 Ids_ = 0;
};

class ServiceToolsTest : public WithScratchVolumes<SimMachineTest> {
 public:
  void TearDown() override {
    Queue.reset();
    Jrn.reset();
    Jrn2.reset();
    Debug.reset();
    Compression.reset();
    WithScratchVolumes<SimMachineTest>::TearDown();
  }

  void AddQueue() { Queue = std::make_unique<RecordingQueue>(Sim); }
  void AddJrn(sim::JrnAccessConfig C = {}) { Jrn = std::make_unique<sim::JrnAccess>(Sim, C); }
  void AddSecondJrn() { Jrn2 = std::make_unique<sim::JrnAccess>(Sim); }
  void AddDebug(sim::DebugServiceConfig C = {}) {
    Debug = std::make_unique<sim::DebugService>(Sim, C);
  }
  void AddCompression() { Compression = std::make_unique<sim::CompressionService>(Sim); }

  // Runs one shell line and answers its status; Out() has what it printed.
  EFI_STATUS Run(const std::string& Line) {
    Sim.Console().Out().ClearTranscript();
    return Sim.Shell().Execute(Line);
  }
  // The console since the last Run, without carriage returns.
  std::string Out() {
    std::string Text = Sim.Console().Out().Utf8();
    std::string Plain;
    for (char C : Text) {
      if (C != '\r') Plain += C;
    }
    return Plain;
  }

  std::unique_ptr<RecordingQueue> Queue;
  std::unique_ptr<sim::JrnAccess> Jrn;
  std::unique_ptr<sim::JrnAccess> Jrn2;
  std::unique_ptr<sim::DebugService> Debug;
  std::unique_ptr<sim::CompressionService> Compression;
};

}  // namespace servicetools
