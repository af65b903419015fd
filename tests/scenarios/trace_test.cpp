// --trace: every services-table call is logged and still reaches the member
// it wrapped; removing the trace puts the original members back.
#include "sim/tesselsim/trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/ctlaccess/provisioning.h"
#include "norv_debug.h"
#include "sim/device_paths.h"
#include "sim/testing/machine_test.h"

namespace {

// An application that leaves through Exit from inside its entry point.
EFI_STATUS EFIAPI ExitProbeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  // Exit is not expected to come back here: control returns to the StartImage that started the
  // image, with EFI_ABORTED as that call's status.
  SystemTable->BootServices->Exit(ImageHandle, EFI_ABORTED, 0, nullptr);
  return EFI_SUCCESS;  // not reached
}
// The registrar is constructed at namespace scope under this name, and
// ExitIsLoggedAndStartImageStillEnds loads the image by the same name.
sim::ImageRegistrar ExitProbe("trace-exit-probe.efi", ExitProbeEntry, sim::ImageKind::Application);

// Written into the Stall member while the trace is on, to show that RemoveTrace keeps a member the
// trace did not set.
EFI_STATUS EFIAPI OtherStall(UINTN) {
  return EFI_SUCCESS;
}

class TraceTest : public SimMachineTest {
 protected:
  // The tables are copied before InstallTrace changes their members. Tests compare against these
  // copies to tell wrapped members from the originals and to check what RemoveTrace puts back.
  void SetUp() override {
    SimMachineTest::SetUp();
    // tmpfile opens a file for both writing and reading, which Text reads back.
    Log = std::tmpfile();
    ASSERT_NE(Log, nullptr);
    Before = *Sim.BootServices();
    BeforeRt = *Sim.RuntimeServices();
    tesselsim::InstallTrace(Sim, Log);
  }
  void TearDown() override {
    // The trace is removed before Log is closed, so no traced call can write to a closed stream.
    // This also runs after RemoveRestoresTheMembersAndTheChecksum has already removed the trace
    // itself.
    tesselsim::RemoveTrace(Sim);
    std::fclose(Log);
    SimMachineTest::TearDown();
  }
  std::string Text() {
    // The flush moves buffered trace output into the file and rewind goes back to its start. Each
    // call therefore returns the whole log so far, not only the part since the last read.
    std::fflush(Log);
    std::rewind(Log);
    std::string Out;
    char Buffer[4096];
    for (size_t N; (N = std::fread(Buffer, 1, sizeof(Buffer), Log)) > 0;) Out.append(Buffer, N);
    return Out;
  }
  void ExpectLine(const std::string& Text, const std::string& Part) {
    EXPECT_NE(Text.find(Part), std::string::npos) << "missing: " << Part << "\nin:\n" << Text;
  }

  std::FILE* Log = nullptr;
  EFI_BOOT_SERVICES Before{};
  EFI_RUNTIME_SERVICES BeforeRt{};
};

TEST_F(TraceTest, LogsCallsWithArgumentsStatusAndNesting) {
  // A changed AllocatePool shows InstallTrace replaced the member in gBS.
  EXPECT_NE(gBS->AllocatePool, Before.AllocatePool);
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(LoadAndStart("markupcore.efi", &Image), EFI_SUCCESS);

  // A device path on a new handle gives ConnectController a controller. The calls markupcore makes
  // while it is connected then appear nested in the log.
  auto Path = sim::dp::Join({sim::dp::PciRoot(), sim::dp::Pci(0x1F, 0)});
  EFI_HANDLE Controller = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Controller, &gEfiDevicePathProtocolGuid,
                                          EFI_NATIVE_INTERFACE, sim::dp::AsPath(Path)),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  ASSERT_EQ(gBS->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Controller, &gEfiDevicePathProtocolGuid,
                                            sim::dp::AsPath(Path)),
            EFI_SUCCESS);
  VOID* Missing = nullptr;
  EXPECT_EQ(gBS->LocateProtocol(&gEfiSimpleFileSystemProtocolGuid, nullptr, &Missing),
            EFI_NOT_FOUND);
  UINT32 Attributes = 0;
  UINTN Size = 0;
  EXPECT_EQ(
      gRT->GetVariable(u"NoSuchVariable", &gEfiGlobalVariableGuid, &Attributes, &Size, nullptr),
      EFI_NOT_FOUND);
  ASSERT_EQ(Sim.Images().UnloadImageByHandle(Image), EFI_SUCCESS);

  std::string T = Text();
  // Each line names the image that made the call. GUIDs appear by name, handles as "#" and a
  // number, and pointers in hex. After the status come the values written through output
  // arguments, as "*arg1=#".
  ExpectLine(T, "markupcore.efi: InstallMultipleProtocolInterfaces(");
  ExpectLine(T, "DriverBinding, ");
  ExpectLine(T, ", NULL) = Success, *arg1=#");
  ExpectLine(T, "InstallProtocolInterface(");
  ExpectLine(T, ", DevicePath, 0, 0x");
  // Supported and Start run inside ConnectController: their calls are
  // indented under it and its status comes on a line of its own.
  ExpectLine(T, ", NULL, NULL, TRUE) ...\n  markupcore.efi: ");
  ExpectLine(T, "  markupcore.efi: InstallMultipleProtocolInterfaces(0x");
  ExpectLine(T, "= ConnectController Success\n");
  ExpectLine(T, "LocateProtocol(SimpleFileSystem, NULL, 0x");
  ExpectLine(T, ") = Not Found\n");
  // The variable name is printed in quotes and its GUID by name.
  ExpectLine(T, "GetVariable(\"NoSuchVariable\", GlobalVariable, 0x");
  EXPECT_GT(tesselsim::TracedCalls(), 10u);
}

TEST_F(TraceTest, ExitIsLoggedAndStartImageStillEnds) {
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Sim.Images().LoadImageByName("trace-exit-probe.efi", &Image), EFI_SUCCESS);
  // StartImage returns the status the image passed to Exit.
  EXPECT_EQ(gBS->StartImage(Image, nullptr, nullptr), EFI_ABORTED);
  // The log goes on at the right depth after the jump.
  VOID* Missing = nullptr;
  EXPECT_EQ(gBS->LocateProtocol(&gEfiSimpleFileSystemProtocolGuid, nullptr, &Missing),
            EFI_NOT_FOUND);
  std::string T = Text();
  ExpectLine(T, "StartImage(#");
  // Exit is logged one level in, under StartImage. It is marked "(does not return)" because no
  // status line can follow it.
  ExpectLine(T, "  trace-exit-probe.efi: Exit(#");
  ExpectLine(T, ", NULL) (does not return)\n");
  // After the jump the depth is back at zero. StartImage's status line comes next, and the test's
  // own LocateProtocol, shown as made by "the machine", starts at the left margin.
  ExpectLine(T, "= StartImage Aborted\nthe machine: LocateProtocol(");
}

TEST_F(TraceTest, VariadicInstallsPassEveryPairOn) {
  // The addresses of these bytes serve as interface pointers. The eight GUIDs differ only in their
  // first field, so each pair names its own protocol.
  static UINT8 Interfaces[8];
  EFI_GUID Guids[8];
  for (UINT32 I = 0; I < 8; ++I) Guids[I] = {0x7E57A000 + I, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // Two pairs go through the table member itself, eight through the database.
  EFI_HANDLE Small = nullptr;
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&Small, &Guids[0], &Interfaces[0], &Guids[1],
                                                   &Interfaces[1], nullptr),
            EFI_SUCCESS);
  EFI_HANDLE Large = nullptr;
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(
                &Large, &Guids[0], &Interfaces[0], &Guids[1], &Interfaces[1], &Guids[2],
                &Interfaces[2], &Guids[3], &Interfaces[3], &Guids[4], &Interfaces[4], &Guids[5],
                &Interfaces[5], &Guids[6], &Interfaces[6], &Guids[7], &Interfaces[7], nullptr),
            EFI_SUCCESS);
  // Finding the last pair on Large shows all eight pairs reached the handle database, not only the
  // first ones.
  EXPECT_EQ(Sim.Handles().Find(Large, Guids[7]), &Interfaces[7]);
  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(Small, &Guids[0], &Interfaces[0], &Guids[1],
                                                     &Interfaces[1], nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(
                Large, &Guids[0], &Interfaces[0], &Guids[1], &Interfaces[1], &Guids[2],
                &Interfaces[2], &Guids[3], &Interfaces[3], &Guids[4], &Interfaces[4], &Guids[5],
                &Interfaces[5], &Guids[6], &Interfaces[6], &Guids[7], &Interfaces[7], nullptr),
            EFI_SUCCESS);
  // Once every pair is uninstalled, no protocol is left on Large, so it is no longer a handle.
  EXPECT_FALSE(Sim.Handles().IsHandle(Large));
  // A pair with the wrong interface fails as it would without the trace.
  EFI_HANDLE Again = nullptr;
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&Again, &Guids[0], &Interfaces[0], nullptr),
            EFI_SUCCESS);
  // Guids[0] was installed with Interfaces[0], so naming Interfaces[1] fails with
  // EFI_INVALID_PARAMETER. The pair stays installed, and the next call removes it.
  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(Again, &Guids[0], &Interfaces[1], nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(Again, &Guids[0], &Interfaces[0], nullptr),
            EFI_SUCCESS);
  ExpectLine(Text(), "UninstallMultipleProtocolInterfaces(#");
}

TEST_F(TraceTest, RemoveRestoresTheMembersAndTheChecksum) {
  tesselsim::RemoveTrace(Sim);
  EXPECT_EQ(gBS->AllocatePool, Before.AllocatePool);
  EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces, Before.InstallMultipleProtocolInterfaces);
  EXPECT_EQ(gBS->CreateEventEx, Before.CreateEventEx);
  EXPECT_EQ(gRT->GetVariable, BeforeRt.GetVariable);
  EXPECT_EQ(gRT->QueryVariableInfo, BeforeRt.QueryVariableInfo);
  // The header CRC32 is computed over HeaderSize bytes with that field set to zero. A match shows
  // the stored checksum fits the table as restored.
  EFI_BOOT_SERVICES Copy = *gBS;
  Copy.Hdr.CRC32 = 0;
  EXPECT_EQ(sim::Machine::Crc32(&Copy, Copy.Hdr.HeaderSize), gBS->Hdr.CRC32);
  // A member written while the trace was on stays as it was written.
  tesselsim::InstallTrace(Sim, Log);
  gBS->Stall = OtherStall;
  // FreePool, untouched since InstallTrace, goes back to its original while Stall keeps what was
  // written.
  tesselsim::RemoveTrace(Sim);
  EXPECT_EQ(gBS->Stall, &OtherStall);
  EXPECT_EQ(gBS->FreePool, Before.FreePool);
  // Putting the original Stall back leaves the table as SetUp found it, for TearDown and the tests
  // after this one.
  gBS->Stall = Before.Stall;
}

// Every GUID goes by its name where it has one: the machine's protocols and
// the platform's services, the system's own variables; others as GUIDs.
TEST(GuidName, NamesWhatTheRunnerKnows) {
  struct Case {
    EFI_GUID Guid;
    const char* Name;
  };
  const Case kCases[] = {
      {gNorvDebugProtocolGuid, "NorvDebug"},
      {gEfiDevicePathProtocolGuid, "DevicePath"},
      {gProvisioningEnvVolatileVarGuid, "ProvisioningEnvVolatile"},
      {{0x5A4C6E3B, 0x1D2F, 0x4E8A, {0x9B, 0x7C, 0x0D, 0x1E, 0x2F, 0x3A, 0x4B, 0x5C}},
       "5A4C6E3B-1D2F-4E8A-9B7C-0D1E2F3A4B5C"},
  };
  // The unknown GUID prints in groups of 8-4-4-4-12 uppercase hex digits, with the last two groups
  // taken from its eight bytes in order.
  for (const Case& C : kCases) EXPECT_EQ(tesselsim::GuidName(C.Guid), C.Name);
}

}  // namespace
