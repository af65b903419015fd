// jobvault.efi's life: the entry's need of TOLVA_ACCESS_TABLE, the binding,
// Component Name 2, and Unload.
#include <string>

#include "tests/jobvault/jobvault_test.h"

namespace {

class DriverTest : public JobVaultTest {
 protected:
  DriverTest() { LoadAtSetUp = false; }
};

// Without the table the entry fails before installing anything.
TEST_F(DriverTest, EntryWithoutTheAccessTableLeavesNothing) {
  Table->Uninstall();
  EFI_HANDLE Failed = nullptr;
  EXPECT_EQ(LoadAndStart("jobvault.efi", &Failed), EFI_NOT_FOUND);
  VOID* Interface = nullptr;
  EXPECT_EQ(gBS->LocateProtocol(&gEfiDriverBindingProtocolGuid, nullptr, &Interface),
            EFI_NOT_FOUND);
}

TEST_F(DriverTest, BindingStartsOnceAndStopIsRefused) {
  Load();
  EFI_HANDLE Second = NewController();
  EXPECT_EQ(Binding()->Supported(Binding(), Second, nullptr), EFI_ALREADY_STARTED);
  EXPECT_EQ(gBS->ConnectController(Second, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  EXPECT_EQ(Sim.Handles().Find<ZYN_SSIB_PROTOCOL>(Second), nullptr);
  EXPECT_EQ(Binding()->Stop(Binding(), Controller, 0, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(Binding()->Version, 0x10u);
}

// Start called for a second controller (a caller that skips Supported):
// EFI_ALREADY_STARTED, and the one table stays where it is, alone.
TEST_F(DriverTest, SecondStartInstallsNothing) {
  Load();
  ZYN_SSIB_PROTOCOL* const First = jobvault::gState.Table;
  EFI_HANDLE Second = NewController();
  const UINTN Live = Sim.Pool().LiveCount();
  EXPECT_EQ(Binding()->Start(Binding(), Second, nullptr), EFI_ALREADY_STARTED);
  EXPECT_EQ(Sim.Pool().LiveCount(), Live);
  EXPECT_EQ(Sim.Handles().Find<ZYN_SSIB_PROTOCOL>(Second), nullptr);
  EXPECT_EQ(Sim.Handles().Find<ZYN_SSIB_PROTOCOL>(Controller), First);
  EXPECT_EQ(jobvault::gState.Table, First);
  EXPECT_EQ(jobvault::gState.TableHandle, Controller);
}

TEST_F(DriverTest, NamesAFreshCopyEachCall) {
  Load();
  CHAR16* First = nullptr;
  CHAR16* Second = nullptr;
  ASSERT_EQ(Name2()->GetDriverName(Name2(), "en-US", &First), EFI_SUCCESS);
  ASSERT_EQ(Name2()->GetDriverName(Name2(), "fr-FR", &Second), EFI_SUCCESS);
  EXPECT_NE(First, Second);
  EXPECT_EQ(std::u16string(First), u"Norv jobvault Driver");
  EXPECT_EQ(std::u16string(Second), u"Norv jobvault Driver");
  EXPECT_STREQ(Name2()->SupportedLanguages, "en-US");
  gBS->FreePool(First);
  gBS->FreePool(Second);
  ExpectNoControllerName(Controller);
  Sim.Pool().FailAt(1);
  EXPECT_EQ(Name2()->GetDriverName(Name2(), "en-US", &First), EFI_OUT_OF_RESOURCES);
}

// Unload refuses while an open holds jobs not yet flushed; once flushed it
// uninstalls the table (clearing it) and the driver.
TEST_F(DriverTest, UnloadRefusedWithUnflushedJobs) {
  Load();
  ASSERT_EQ(Open(), EFI_SUCCESS);
  ASSERT_EQ(Add(1, 1, "a.efi"), EFI_SUCCESS);
  EXPECT_EQ(Unload(), EFI_ACCESS_DENIED);
  EXPECT_NE(Sim.Handles().Find<ZYN_SSIB_PROTOCOL>(Controller), nullptr);
  EXPECT_NE(Binding(), nullptr);
  ASSERT_EQ(Flush(), EFI_SUCCESS);
  EXPECT_EQ(Unload(), EFI_SUCCESS);
  EXPECT_EQ(Sim.Handles().Find<ZYN_SSIB_PROTOCOL>(Controller), nullptr);
  EXPECT_EQ(FileText().find("a.efi") != std::string::npos, true);
}

TEST_F(DriverTest, UnloadWhileOpenWithoutJobs) {
  Load();
  ASSERT_EQ(Open(), EFI_SUCCESS);
  EXPECT_EQ(Unload(), EFI_SUCCESS);
  EXPECT_FALSE(jobvault::gState.FileOpened);
}

TEST_F(DriverTest, UnloadBeforeAnyStart) {
  ASSERT_EQ(LoadAndStart("jobvault.efi", &Image), EFI_SUCCESS);
  EXPECT_EQ(Unload(), EFI_SUCCESS);
}

// The protocol is looked for before anything is installed, and the table
// keeps working across a reload in another open.
TEST_F(DriverTest, ReloadReadsWhatTheLastLoadFlushed) {
  Load();
  ASSERT_EQ(Open(), EFI_SUCCESS);
  ASSERT_EQ(Add(2, 4, "kept.efi"), EFI_SUCCESS);
  ASSERT_EQ(Flush(), EFI_SUCCESS);
  ASSERT_EQ(Unload(), EFI_SUCCESS);
  Load();
  ASSERT_EQ(Open(), EFI_SUCCESS);
  EXPECT_EQ(Describe(5),
            (std::vector<std::string>{
                "J id=0 blk=4 f=0x1f rr=1 rt=0 to=300 arc=0 rc=1 job=- cmd=kept.efi"}));
  ASSERT_EQ(Flush(), EFI_SUCCESS);
}

TEST_F(DriverTest, StartWithoutMemoryInstallsNothing) {
  ASSERT_EQ(LoadAndStart("jobvault.efi", &Image), EFI_SUCCESS);
  Controller = NewController();
  Sim.Pool().FailFrom(1);
  EXPECT_EQ(Binding()->Start(Binding(), Controller, nullptr), EFI_OUT_OF_RESOURCES);
  Sim.Pool().FailFrom(0);
  EXPECT_EQ(Sim.Handles().Find<ZYN_SSIB_PROTOCOL>(Controller), nullptr);
}

// An install the firmware refuses (the controller already carries a
// ZYN_SSIB_PROTOCOL of someone else): Start answers the install's status,
// frees its table and keeps nothing, so a later Start installs afresh.
TEST_F(DriverTest, StartWhoseInstallIsRefusedKeepsNothing) {
  ASSERT_EQ(LoadAndStart("jobvault.efi", &Image), EFI_SUCCESS);
  Controller = NewController();
  ZYN_SSIB_PROTOCOL Other = {};
  ASSERT_EQ(Sim.Handles().InstallProtocol(&Controller, gZynSsibProtocolGuid, &Other), EFI_SUCCESS);
  const UINTN Live = Sim.Pool().LiveCount();
  EXPECT_EQ(Binding()->Start(Binding(), Controller, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Sim.Pool().LiveCount(), Live);
  EXPECT_EQ(Sim.Handles().Find<ZYN_SSIB_PROTOCOL>(Controller), &Other);
  EXPECT_EQ(jobvault::gState.Table, nullptr);

  ASSERT_EQ(Sim.Handles().UninstallProtocol(Controller, gZynSsibProtocolGuid, &Other), EFI_SUCCESS);
  Controller = NewController();
  ASSERT_EQ(Binding()->Start(Binding(), Controller, nullptr), EFI_SUCCESS);
  EXPECT_NE(Sim.Handles().Find<ZYN_SSIB_PROTOCOL>(Controller), nullptr);
}

}  // namespace
