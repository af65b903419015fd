// JobVaultTest: a machine with volume "TOL001", the simulated access table
// and debug service, and jobvault.efi loaded and connected; short ways to
// drive the protocol and to look at the queues and the job file.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drivers/jobvault/jobvault.h"
#include "sim/devices/debug_service.h"
#include "sim/devices/tolva_access.h"
#include "sim/handles.h"
#include "sim/testing/driver_image_test.h"
#include "sim/testing/volume_helpers.h"
#include "sim/utf8.h"
#include "sim/volumes.h"

class JobVaultTest : public WithScratchVolumes<DriverImageTest> {
 protected:
  using Base = WithScratchVolumes<DriverImageTest>;

  void SetUp() override {
    Base::SetUp();
    Vol = AddFolder("TOL001", "tol001");
    Table = std::make_unique<sim::TolvaAccess>(Sim);
    sim::DebugServiceConfig Config;
    Config.Level = NORV_LOG_THEYVE_GONE_TO_PLAID;  // record everything
    Config.Targets = {};                           // print nothing
    Debug = std::make_unique<sim::DebugService>(Sim, Config);
    if (LoadAtSetUp) Load();
  }
  void TearDown() override {
    if (Image != nullptr) {
      if (jobvault::gState.FileOpened && Ssib != nullptr) {
        Vol->Faults().Clear();
        for (UINT8 Q = 1; Q <= 5; ++Q) Ssib->PurgeQSSIB(Ssib, Q);
      }
      EXPECT_EQ(Unload(), EFI_SUCCESS);
    }
    Debug.reset();
    Table.reset();
    Base::TearDown();
  }

  // Loads and starts jobvault.efi and connects it to a controller of the
  // test's own; Ssib is the published table.
  void Load() {
    ASSERT_EQ(LoadDriver("jobvault.efi"), EFI_SUCCESS);
    Controller = NewController();
    ASSERT_EQ(gBS->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
    Ssib = Sim.Handles().Find<ZYN_SSIB_PROTOCOL>(Controller);
    ASSERT_NE(Ssib, nullptr);
  }
  EFI_STATUS Open() { return Ssib->OpenSSIB(Ssib); }
  EFI_STATUS Flush() { return Ssib->FlushSSIB(Ssib); }
  // Adds a job with all five attributes; answers the status, *Handle the
  // handle.
  EFI_STATUS Add(UINT8 Queue, UINT16 BlockId, const char* Command, UINT64* Handle = nullptr) {
    UINT64 Ignored = 0;
    return Ssib->AddToQSSIB(Ssib, Queue, BlockId, 0, 1, 300, 0, 1, Command,
                            Handle != nullptr ? Handle : &Ignored);
  }

  // The job file as the host sees it; "<none>" when missing.
  std::string FileText(const std::string& Path = "Tools/Main.ssib") {
    std::string Text;
    return Vol->ReadFile(Path, &Text) ? Text : "<none>";
  }
  void PutFile(const std::string& Text, const std::string& Path = "Tools/Main.ssib") {
    ASSERT_TRUE(Vol->WriteFile(Path, Text));
  }

  // A queue's records, one line each: "M 7" for a marker; "J id=0 blk=7
  // f=0x1f rr=1 rt=2 to=300 arc=0 rc=1 job=- cmd=..." for a job.
  static std::vector<std::string> Describe(UINT8 Queue) {
    std::vector<std::string> Out;
    const jobvault::SSIB_QHDR& Q = jobvault::gState.Queues[Queue];
    for (UINTN I = 0; I < Q.Count; ++I) {
      const SSIB_RECORD* R = Q.Items[I];
      if (R == nullptr) continue;
      if (R->IsBlockIdMarker) {
        Out.push_back("M " + std::to_string(R->BLOCK_ID));
        continue;
      }
      char Flags[8];
      std::snprintf(Flags, sizeof Flags, "0x%02x", R->Flags);
      Out.push_back("J id=" + std::to_string(R->Id) + " blk=" + std::to_string(R->BLOCK_ID) +
                    " f=" + Flags + " rr=" + std::to_string(R->REBOOT_REQUIRED) + " rt=" +
                    std::to_string(R->REBOOT_TYPE) + " to=" + std::to_string(R->TIMEOUT_VALUE) +
                    " arc=" + std::to_string(R->ACCEPTABLE_RETURN_CODE) +
                    " rc=" + std::to_string(R->RETRY_COUNT) +
                    " job=" + (R->JOB_ID != nullptr ? R->JOB_ID : "-") + " cmd=" + R->COMMAND_LINE);
    }
    return Out;
  }
  static size_t TotalRecords() {
    size_t N = 0;
    for (UINT8 Q = 0; Q <= 5; ++Q) N += jobvault::gState.Queues[Q].Count;
    return N;
  }

  // Traces the driver wrote, as "module|level|text".
  std::vector<std::string> Traces() const {
    std::vector<std::string> Out;
    for (const auto& R : Debug->Records()) {
      char Level[16];
      std::snprintf(Level, sizeof Level, "%X", R.Level);
      Out.push_back(R.Module + "|" + Level + "|" + sim::Utf8Of(R.Text));
    }
    return Out;
  }
  bool Traced(const std::string& Line) const {
    for (const std::string& T : Traces()) {
      if (T == Line) return true;
    }
    return false;
  }

  bool LoadAtSetUp = true;
  sim::Volume* Vol = nullptr;
  std::unique_ptr<sim::TolvaAccess> Table;
  std::unique_ptr<sim::DebugService> Debug;
  EFI_HANDLE Controller = nullptr;
  ZYN_SSIB_PROTOCOL* Ssib = nullptr;
};
