// The machine as a whole: boot, tables, teardown and the leak report.
#include "sim/testing/machine_test.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "sim/volumes.h"

namespace {

// Checks the simulated machine as a whole through the booted Sim of SimMachineTest: the system,
// boot and runtime service tables, the CRC service, the leak report at shutdown, booting and
// shutting down a Machine directly, the scratch folder behind RAM disks, and ExitBootServices.
// Shutdown goes through ShutdownNow or Machine::Shutdown, whose LeakReport tells whether anything
// was left allocated or armed.
class MachineTest : public SimMachineTest {};

TEST_F(MachineTest, TablesCarrySignaturesRevisionAndValidCrcs) {
  struct Case {
    EFI_TABLE_HEADER* Hdr;
    UINT64 Signature;
    UINT32 Size;
  } Cases[] = {
      {&Sim.SystemTable()->Hdr, EFI_SYSTEM_TABLE_SIGNATURE, sizeof(EFI_SYSTEM_TABLE)},
      {&Sim.BootServices()->Hdr, EFI_BOOT_SERVICES_SIGNATURE, sizeof(EFI_BOOT_SERVICES)},
      {&Sim.RuntimeServices()->Hdr, EFI_RUNTIME_SERVICES_SIGNATURE, sizeof(EFI_RUNTIME_SERVICES)},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(C.Hdr->Signature, C.Signature);
    EXPECT_EQ(C.Hdr->Revision, EFI_2_70_SYSTEM_TABLE_REVISION);
    EXPECT_EQ(C.Hdr->HeaderSize, C.Size);
    // The CRC is computed over the table with the CRC field zero.
    std::vector<UINT8> Copy(reinterpret_cast<UINT8*>(C.Hdr),
                            reinterpret_cast<UINT8*>(C.Hdr) + C.Size);
    // The CRC field is zeroed in a copy, so the live table is left untouched, and the result is
    // compared with the stored value.
    UINT32 Stored = C.Hdr->CRC32;
    std::memset(Copy.data() + offsetof(EFI_TABLE_HEADER, CRC32), 0, 4);
    UINT32 Computed = 0;
    ASSERT_EQ(gBS->CalculateCrc32(Copy.data(), Copy.size(), &Computed), EFI_SUCCESS);
    EXPECT_EQ(Computed, Stored);
  }
  EXPECT_EQ(gST->BootServices, Sim.BootServices());
  EXPECT_EQ(gST->RuntimeServices, Sim.RuntimeServices());
  EXPECT_NE(gST->ConOut, nullptr);
  EXPECT_NE(gST->ConIn, nullptr);
  EXPECT_NE(gST->StdErr, nullptr);
}

TEST_F(MachineTest, EveryServiceIsCallable) {
  // No member is left NULL: missing services answer EFI_UNSUPPORTED.
  auto* Members =
      reinterpret_cast<void**>(reinterpret_cast<UINT8*>(gBS) + sizeof(EFI_TABLE_HEADER));
  // The table after its header is treated as an array of function pointers; Count is how many
  // pointers fit in the rest of the structure.
  UINTN Count = (sizeof(EFI_BOOT_SERVICES) - sizeof(EFI_TABLE_HEADER)) / sizeof(void*);
  for (UINTN I = 0; I < Count; ++I) {
    // Reserved need not be set, so it is skipped.
    if (&Members[I] == reinterpret_cast<void**>(&gBS->Reserved)) continue;
    EXPECT_NE(Members[I], nullptr) << "boot service member " << I;
  }
  Members = reinterpret_cast<void**>(reinterpret_cast<UINT8*>(gRT) + sizeof(EFI_TABLE_HEADER));
  Count = (sizeof(EFI_RUNTIME_SERVICES) - sizeof(EFI_TABLE_HEADER)) / sizeof(void*);
  for (UINTN I = 0; I < Count; ++I) EXPECT_NE(Members[I], nullptr) << "runtime member " << I;
  // A service the simulator does not provide still has an entry, and that entry answers
  // EFI_UNSUPPORTED.
  EXPECT_EQ(gRT->SetVirtualAddressMap(0, 0, 0, nullptr), EFI_UNSUPPORTED);
}

TEST_F(MachineTest, CalculateCrc32) {
  struct Case {
    const char* Data;
    UINTN Size;
    bool NullOut;
    EFI_STATUS Status;
    UINT32 Crc;
  } Cases[] = {
      {"123456789", 9, false, EFI_SUCCESS, 0xCBF43926},
      {"a", 1, false, EFI_SUCCESS, 0xE8B7BE43},
      {"123456789", 0, false, EFI_INVALID_PARAMETER, 0},
      {nullptr, 4, false, EFI_INVALID_PARAMETER, 0},
      {"123456789", 9, true, EFI_INVALID_PARAMETER, 0},
  };
  // Zero size, null data or a null output pointer are each rejected; 0xCBF43926 is the usual
  // CRC-32 check value for "123456789".
  for (const Case& C : Cases) {
    UINT32 Crc = 0;
    EXPECT_EQ(gBS->CalculateCrc32(C.Data, C.Size, C.NullOut ? nullptr : &Crc), C.Status);
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(Crc, C.Crc);
    }
  }
}

TEST_F(MachineTest, LeftPoolBlockIsReportedAtShutdown) {
  void* Block = nullptr;
  ASSERT_EQ(gBS->AllocatePool(EfiBootServicesData, 24, &Block), EFI_SUCCESS);
  sim::LeakReport Report = ShutdownNow();
  ASSERT_FALSE(Report.Clean());
  EXPECT_NE(Report.Text().find("24 bytes"), std::string::npos) << Report.Text();
  // ShutdownNow also ends the current machine.
  EXPECT_FALSE(sim::Machine::HasCurrent());
}

TEST_F(MachineTest, ArmedTimerIsReportedAtShutdown) {
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer), EFI_SUCCESS);
  ASSERT_EQ(gBS->SetTimer(Timer, TimerPeriodic, 100000), EFI_SUCCESS);
  sim::LeakReport Report = ShutdownNow();
  EXPECT_FALSE(Report.Clean());
}

// A Machine can boot, shut down cleanly and boot again as the current machine; leaving scope while
// it is booted shuts it down.
TEST(MachineLifetime, BootsAgainAfterShutdownAndDestructorShutsDown) {
  {
    sim::Machine M;
    M.Boot();
    EXPECT_TRUE(sim::Machine::HasCurrent());
    EXPECT_TRUE(M.Shutdown().Clean());
    EXPECT_FALSE(sim::Machine::HasCurrent());
    M.Boot();
    EXPECT_EQ(&sim::Machine::Current(), &M);
  }
  EXPECT_FALSE(sim::Machine::HasCurrent());
}

// The RAM disk's folder is made under the scratch base and goes when the
// machine shuts down, or at exit when it never does (a fuzz harness's
// machine lives as long as the process).
class MachineScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string Template =
        (std::filesystem::temp_directory_path() / "machine-base-XXXXXX").string();
    // mkdtemp replaces the Xs in place to make a unique folder, which becomes this test's scratch
    // base.
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    Base = Template;
  }
  // Removes the base and anything the test left in it.
  void TearDown() override { std::filesystem::remove_all(Base); }
  std::filesystem::path Base;
};

TEST_F(MachineScratchTest, TheRamDiskFolderIsUnderTheBaseAndGoesAtShutdown) {
  sim::Machine M;
  M.SetScratchBase(Base);
  M.Boot();
  sim::Volume* Ram = M.Volumes().AddVolume(sim::VolumeSpec::RamDiskSpec());
  ASSERT_NE(Ram, nullptr);
  // The RAM disk's folder is a direct child of the base.
  EXPECT_EQ(Ram->HostFolder().parent_path(), Base);
  EXPECT_TRUE(M.Shutdown().Clean());
  // Shutdown removed the RAM disk's folder, leaving the base empty.
  EXPECT_TRUE(std::filesystem::is_empty(Base));
}

TEST_F(MachineScratchTest, AMachineNeverShutDownLeavesNoFolderAtExit) {
  // The death-test child keeps a booted machine with a RAM disk and exits with 0 only if the
  // folder was made; the parent then finds the base empty, so the folder went when the process
  // exited.
  EXPECT_EXIT(
      {
        auto* Kept = new sim::Machine();  // never destroyed, as a harness keeps it
        Kept->SetScratchBase(Base);
        Kept->Boot();
        bool Added = Kept->Volumes().AddVolume(sim::VolumeSpec::RamDiskSpec()) != nullptr;
        std::exit(Added && !std::filesystem::is_empty(Base) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(std::filesystem::is_empty(Base));
}

TEST_F(MachineTest, ExitBootServicesChecksImageAndMapKey) {
  EFI_HANDLE Firmware = Sim.Images().FirmwareImage();
  UINTN Key = Sim.Pool().MapKey();
  EXPECT_EQ(gBS->ExitBootServices(nullptr, Key), EFI_INVALID_PARAMETER);
  // A stale map key (Key + 1) is rejected.
  EXPECT_EQ(gBS->ExitBootServices(Firmware, Key + 1), EFI_INVALID_PARAMETER);
  EFI_BOOT_SERVICES* Bs = gBS;
  ASSERT_EQ(Bs->ExitBootServices(Firmware, Key), EFI_SUCCESS);
  EXPECT_TRUE(Sim.BootServicesExited());
  // Once boot services are exited, the system table no longer points to boot services or console
  // output.
  EXPECT_EQ(gST->BootServices, nullptr);
  EXPECT_EQ(gST->ConOut, nullptr);
}

}  // namespace
