// The simulated USB host controllers: their protocols, the bus driver that
// holds them, and the reconnect that makes waiting USB volumes appear.
#include "sim/devices/usb_host.h"

#include <memory>

#include "sim/handles.h"
#include "sim/testing/machine_test.h"
#include "sim/volumes.h"

namespace {

// Each test starts from the booted machine of SimMachineTest and adds the USB host controllers on
// top of it with Start; a late volume is added only after Start.
class UsbHostTest : public SimMachineTest {
 protected:
  // The controllers are destroyed first, so they uninstall their handles while the simulated
  // machine that holds those handles still exists.
  void TearDown() override {
    Usb.reset();
    SimMachineTest::TearDown();
  }
  // An ASSERT inside this helper returns only from Start, so a test whose configuration produced
  // findings fails but its body still runs with Usb already set.
  void Start(sim::UsbHostConfig Config = {}) {
    Usb = std::make_unique<sim::UsbHostControllers>(Sim, std::move(Config));
    ASSERT_TRUE(Usb->Findings().empty()) << Usb->Findings().front();
  }
  // The volume is registered but held back; the tests show it becomes Present only when a
  // controller that was already started is stopped and started again, not on a plain connect.
  // Callers check the returned pointer for null.
  sim::Volume* AddLateRamDisk(const std::string& Label) {
    sim::VolumeSpec Spec = sim::VolumeSpec::RamDiskSpec(Label);
    Spec.When = sim::Appearance::AfterUsbReconnect;
    return Sim.Volumes().AddVolume(Spec);
  }
  // Connect runs only when the disconnect succeeded; otherwise the disconnect's status is returned
  // and the controller keeps its state. TRUE asks for a recursive connect.
  EFI_STATUS Reconnect(EFI_HANDLE Controller) {
    EFI_STATUS Status = gBS->DisconnectController(Controller, nullptr, nullptr);
    if (EFI_ERROR(Status)) return Status;
    return gBS->ConnectController(Controller, nullptr, nullptr, TRUE);
  }

  // Owned by the fixture; resetting it removes the device, which
  // RemovingTheDeviceUninstallsEverything relies on.
  std::unique_ptr<sim::UsbHostControllers> Usb;
};

// The three controllers cover USB2 only, USB1 only and both; Held names the protocol the bus
// driver opens, and the third row shows that the USB2 protocol is the one opened when both are
// installed.
TEST_F(UsbHostTest, ControllersCarryTheirProtocolsAndAreManagedByTheBusDriver) {
  sim::UsbHostConfig Config;
  Config.Controllers = {{.Usb2 = true, .Usb1 = false, .PciDevice = 0x14},
                        {.Usb2 = false, .Usb1 = true, .PciDevice = 0x1D},
                        {.Usb2 = true, .Usb1 = true, .PciDevice = 0x1A}};
  Start(Config);
  const struct {
    bool Usb2, Usb1;
    const EFI_GUID* Held;
  } kExpected[] = {{true, false, &gEfiUsb2HcProtocolGuid},
                   {false, true, &gEfiUsbHcProtocolGuid},
                   {true, true, &gEfiUsb2HcProtocolGuid}};
  ASSERT_EQ(Usb->Count(), 3u);
  for (size_t I = 0; I < 3; ++I) {
    SCOPED_TRACE(I);
    EFI_HANDLE H = Usb->Handle(I);
    EXPECT_EQ(Sim.Handles().Find(H, gEfiUsb2HcProtocolGuid) != nullptr, kExpected[I].Usb2);
    EXPECT_EQ(Sim.Handles().Find(H, gEfiUsbHcProtocolGuid) != nullptr, kExpected[I].Usb1);
    EXPECT_NE(Sim.Handles().Find(H, gEfiDevicePathProtocolGuid), nullptr);
    // Exactly one open on the held protocol, made BY_DRIVER from the bus driver's own handle, is
    // what makes the controller count as managed.
    auto Opens = Sim.Handles().Opens(H, *kExpected[I].Held);
    ASSERT_EQ(Opens.size(), 1u);
    EXPECT_EQ(Opens[0].AgentHandle, Usb->DriverHandle());
    EXPECT_EQ(Opens[0].Attributes, EFI_OPEN_PROTOCOL_BY_DRIVER);
    EXPECT_TRUE(Usb->Connected(I));
  }
  // Starting at boot is a first start, so it counts as no reconnect.
  EXPECT_EQ(Usb->Reconnects(), 0u);

  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  // Rows 0 and 2 install the USB2 protocol, giving 2 handles; the caller frees the returned
  // buffer.
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiUsb2HcProtocolGuid, nullptr, &Count, &Handles),
            EFI_SUCCESS);
  EXPECT_EQ(Count, 2u);
  gBS->FreePool(Handles);
}

// Only a stop followed by a start releases the waiting volume, and the log marks the second start
// as a reconnect.
TEST_F(UsbHostTest, DisconnectThenConnectIsAReconnectThatShowsWaitingVolumes) {
  Start();
  sim::Volume* Late = AddLateRamDisk("TOL022");
  ASSERT_NE(Late, nullptr);
  EXPECT_FALSE(Late->Present());

  EFI_HANDLE H = Usb->Handle(0);
  ASSERT_EQ(gBS->DisconnectController(H, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Usb->Connected(0));
  EXPECT_FALSE(Late->Present()) << "a disconnect alone enumerates nothing";
  ASSERT_EQ(gBS->ConnectController(H, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_TRUE(Usb->Connected(0));
  EXPECT_TRUE(Late->Present());
  EXPECT_EQ(Usb->Reconnects(), 1u);
  EXPECT_EQ(Usb->LogLines(), (std::vector<std::string>{"controller 0 start", "controller 0 stop",
                                                       "controller 0 start (reconnect)"}));
}

// The driver is already attached, so ConnectController finds nothing new to start and answers
// EFI_NOT_FOUND; neither that call nor a connect of every handle counts as a reconnect, writes to
// the cleared log or releases the volume.
TEST_F(UsbHostTest, ConnectingAConnectedControllerChangesNothing) {
  Start();
  sim::Volume* Late = AddLateRamDisk("LATE");
  ASSERT_NE(Late, nullptr);
  Usb->ClearLog();
  EXPECT_EQ(gBS->ConnectController(Usb->Handle(0), nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  Sim.Handles().ConnectAll();  // "connect -r"
  EXPECT_EQ(Usb->Reconnects(), 0u);
  EXPECT_TRUE(Usb->Log().empty());
  EXPECT_FALSE(Late->Present());
}

// With ConnectAtBoot false, the controller's first start is not a reconnect, so it leaves the
// volume waiting; only the later stop and start releases it.
TEST_F(UsbHostTest, ControllersNotConnectedAtBootCountNoReconnectOnTheirFirstStart) {
  sim::UsbHostConfig Config;
  Config.ConnectAtBoot = false;
  Start(Config);
  sim::Volume* Late = AddLateRamDisk("LATE");
  EXPECT_FALSE(Usb->Connected(0));
  EXPECT_EQ(gBS->ConnectController(Usb->Handle(0), nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Usb->Reconnects(), 0u);
  EXPECT_FALSE(Late->Present());
  EXPECT_EQ(Reconnect(Usb->Handle(0)), EFI_SUCCESS);
  EXPECT_TRUE(Late->Present());
}

// StopRefuses(1) makes one stop fail with EFI_DEVICE_ERROR; the driver stays attached, so a
// connect finds nothing to do, and the next full reconnect succeeds because the single refusal was
// used up.
TEST_F(UsbHostTest, ARefusedStopLeavesTheControllerConnected) {
  Start();
  sim::Volume* Late = AddLateRamDisk("LATE");
  Usb->StopRefuses(1);
  EXPECT_EQ(gBS->DisconnectController(Usb->Handle(0), nullptr, nullptr), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Usb->Connected(0));
  EXPECT_EQ(gBS->ConnectController(Usb->Handle(0), nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_FALSE(Late->Present());
  EXPECT_EQ(Reconnect(Usb->Handle(0)), EFI_SUCCESS) << "the switch fired once";
  EXPECT_TRUE(Late->Present());
  EXPECT_EQ(Usb->LogLines().back(), "controller 0 start (reconnect)");
}

// With nothing plugged in, the capability and state calls succeed, port status shows no device,
// and transfers time out.
TEST_F(UsbHostTest, ProtocolMembersAnswerAsAControllerWithNothingPluggedIn) {
  sim::UsbHostConfig Config;
  Config.Controllers = {{.Usb2 = true, .Usb1 = true, .Ports = 6}};
  Start(Config);
  auto* Usb2 = Sim.Handles().Find<EFI_USB2_HC_PROTOCOL>(Usb->Handle(0));
  auto* Usb1 = Sim.Handles().Find<EFI_USB_HC_PROTOCOL>(Usb->Handle(0));
  ASSERT_NE(Usb2, nullptr);
  ASSERT_NE(Usb1, nullptr);
  EXPECT_EQ(Usb2->MajorRevision, 2);
  EXPECT_EQ(Usb1->MajorRevision, 1);

  // The outputs start at values the calls must overwrite, so a member that returned success
  // without writing them would fail the checks.
  UINT8 Speed = 0xFF, Ports = 0, Is64 = 0;
  EXPECT_EQ(Usb2->GetCapability(Usb2, &Speed, &Ports, &Is64), EFI_SUCCESS);
  EXPECT_EQ(Speed, EFI_USB_SPEED_HIGH);
  EXPECT_EQ(Ports, 6);
  EXPECT_EQ(Usb1->GetRootHubPortNumber(Usb1, &Ports), EFI_SUCCESS);
  EXPECT_EQ(Ports, 6);

  EFI_USB_HC_STATE State = EfiUsbHcStateMaximum;
  EXPECT_EQ(Usb2->GetState(Usb2, &State), EFI_SUCCESS);
  EXPECT_EQ(State, EfiUsbHcStateOperational);
  EXPECT_EQ(Usb2->SetState(Usb2, EfiUsbHcStateSuspend), EFI_SUCCESS);
  // EfiUsbHcStateMaximum is the enum's end marker, not a state, so SetState rejects it.
  EXPECT_EQ(Usb1->SetState(Usb1, EfiUsbHcStateMaximum), EFI_INVALID_PARAMETER);
  // A reset with no attribute bits is invalid, the host reset with debug is not supported, and a
  // global reset succeeds.
  EXPECT_EQ(Usb2->Reset(Usb2, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Usb2->Reset(Usb2, EFI_USB_HC_RESET_HOST_WITH_DEBUG), EFI_UNSUPPORTED);
  EXPECT_EQ(Usb1->Reset(Usb1, EFI_USB_HC_RESET_GLOBAL), EFI_SUCCESS);

  // Both fields start at 0xFFFF, so a cleared low bit shows that the call wrote the status.
  EFI_USB_PORT_STATUS Port = {0xFFFF, 0xFFFF};
  // Root-hub port numbers start at 0: with 6 ports, 5 is the last valid port and 6 is out of
  // range.
  EXPECT_EQ(Usb2->GetRootHubPortStatus(Usb2, 5, &Port), EFI_SUCCESS);
  EXPECT_EQ(Port.PortStatus & 0x0001, 0) << "nothing connected";
  EXPECT_EQ(Usb2->GetRootHubPortStatus(Usb2, 6, &Port), EFI_INVALID_PARAMETER);

  // The request goes to device address 1, which nothing answers, so the call returns EFI_TIMEOUT
  // and also sets the transfer result to EFI_USB_ERR_TIMEOUT.
  EFI_USB_DEVICE_REQUEST Request = {0x80, 6, 0x0100, 0, 18};
  UINT8 Data[18];
  UINTN Length = sizeof(Data);
  UINT32 Result = 0;
  EXPECT_EQ(Usb2->ControlTransfer(Usb2, 1, EFI_USB_SPEED_HIGH, 64, &Request, EfiUsbDataIn, Data,
                                  &Length, 1000, nullptr, &Result),
            EFI_TIMEOUT);
  EXPECT_EQ(Result, EFI_USB_ERR_TIMEOUT);
  // Result is cleared so that the next check sees what the USB1 call wrote, not the earlier value.
  Result = 0;
  EXPECT_EQ(Usb1->ControlTransfer(Usb1, 1, FALSE, 8, &Request, EfiUsbDataIn, Data, &Length, 1000,
                                  &Result),
            EFI_TIMEOUT);
  EXPECT_EQ(Result, EFI_USB_ERR_TIMEOUT);
  // Isochronous transfers answer EFI_UNSUPPORTED even when the data buffers are null.
  EXPECT_EQ(Usb2->IsochronousTransfer(Usb2, 1, 1, EFI_USB_SPEED_HIGH, 64, 1, nullptr, 0, nullptr,
                                      &Result),
            EFI_UNSUPPORTED);

  // A table the device did not install.
  EFI_USB2_HC_PROTOCOL Copy = *Usb2;
  // The copy holds the same function pointers at a different address; only the table installed on
  // the handle is accepted as This.
  EXPECT_EQ(Copy.GetState(&Copy, &State), EFI_INVALID_PARAMETER);
}

// Destroying the controllers object removes both the controller handle and the driver handle, so
// neither is a handle afterwards.
TEST_F(UsbHostTest, RemovingTheDeviceUninstallsEverything) {
  Start();
  EFI_HANDLE H = Usb->Handle(0);
  EFI_HANDLE Driver = Usb->DriverHandle();
  Usb.reset();
  EXPECT_FALSE(Sim.Handles().IsHandle(H));
  EXPECT_FALSE(Sim.Handles().IsHandle(Driver));
}

}  // namespace
