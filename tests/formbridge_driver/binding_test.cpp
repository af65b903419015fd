// Which controllers each mode accepts, where the interface goes, the record
// Start fills, and what Start and Stop leave behind.
#include "sim/config_table.h"
#include "sim/smbios.h"
#include "tests/formbridge_driver/formbridge_driver_test.h"

namespace formbridge_test {
namespace {

using sim::NicHiiPlace;

enum class Where { Nowhere, Controller, HiiHandle };

struct AdapterCase {
  const char* What;
  sim::NicCardSpec Card;
  Where Full;
  Where Xr;
};

std::vector<AdapterCase> Cases() {
  return {
      {"network adapter of vendor 0x8086", Card(0x8086, 0x1572, u"NIC.Slot.1-1"), Where::Controller,
       Where::Controller},
      {"network adapter of vendor 0x14E4", Card(0x14E4, 0x16AE, u"NIC.Integrated.1-1"),
       Where::Controller, Where::Controller},
      {"Fibre Channel adapter of vendor 0x1077", Card(0x1077, 0x2532, u"FC.Slot.2-1"),
       Where::Controller, Where::Controller},
      {"network adapter of vendor 0x1077", Card(0x1077, 0x8020, u"NIC.Slot.3-1"), Where::Controller,
       Where::Nowhere},
      {"unaccepted vendor (Supported passes, Start refuses)", Card(0x1234, 0x0001, u"NIC.Slot.4-1"),
       Where::Nowhere, Where::Nowhere},
      {"RAID FQDD", Card(0x8086, 0x1572, u"RAID.Integrated.1-1"), Where::Nowhere, Where::Nowhere},
      {"FQDD class as a substring", Card(0x8086, 0x1572, u"Embedded.NIC.1-1"), Where::Controller,
       Where::Controller},
      {"no HII Config Access", Card(0x8086, 0x1572, u"NIC.Slot.5-1", 3, NicHiiPlace::None),
       Where::Nowhere, Where::Nowhere},
      {"no package list (XR mode does not ask the database)",
       Card(0x8086, 0x1572, u"NIC.Slot.6-1", 3, NicHiiPlace::Controller, false), Where::Nowhere,
       Where::Controller},
      // The controller is a child below the function; HII Config Access sits
      // on the function, along the controller's path. XR mode asks the
      // location for the rest of the path past that handle, which no
      // instance knows.
      {"HII Config Access along the path",
       Card(0x8086, 0x1572, u"NIC.Slot.7-1", 3, NicHiiPlace::Parent), Where::HiiHandle,
       Where::Nowhere},
  };
}

// A table that is not one of ours, with room in front of it where a record
// would begin (the signature there is not "rBNc").
ZYN_COMPONENT_PROTOCOL* ForeignTable() {
  static UINT8 Block[sizeof(formbridge::nic_bios_convert) + 16] = {};
  return reinterpret_cast<ZYN_COMPONENT_PROTOCOL*>(
      Block + offsetof(formbridge::nic_bios_convert, ComponentProtocol));
}

sim::NicConfig AllCases() {
  sim::NicConfig Config;
  for (const AdapterCase& C : Cases()) Config.Cards.push_back(C.Card);
  Config.SystemSetup = sim::SystemSetupSpec{};
  return Config;
}

class ModeTest : public FormbridgeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ModeTest, AcceptsTheControllersOfItsMode) {
  const bool Full = GetParam();
  Boot(AllCases(), Full);
  Sim.Handles().ConnectAll();
  const std::vector<AdapterCase> Table = Cases();
  for (size_t N = 0; N < Table.size(); ++N) {
    const sim::NicAdapters::Port& P = Adapters->PortAt(N);
    const Where Expected = Full ? Table[N].Full : Table[N].Xr;
    EFI_HANDLE Want = Expected == Where::Nowhere     ? nullptr
                      : Expected == Where::HiiHandle ? P.HiiHandle()
                                                     : P.Controller();
    EXPECT_EQ(InterfaceHandle(N), Want) << Table[N].What;
    if (Want == nullptr) continue;
    formbridge::nic_bios_convert* R = RecordOn(Want);
    ASSERT_NE(R, nullptr) << Table[N].What;
    EXPECT_EQ(+R->Controller, P.Controller()) << Table[N].What;
    EXPECT_EQ(+R->Handle, Want) << Table[N].What;
    // The one open Start made: HII Config Access BY_DRIVER on the handle.
    auto Opens = Sim.Handles().Opens(Want, gEfiHiiConfigAccessProtocolGuid);
    ASSERT_EQ(Opens.size(), 1u) << Table[N].What;
    EXPECT_EQ(Opens[0].Attributes, EFI_OPEN_PROTOCOL_BY_DRIVER);
    EXPECT_EQ(Opens[0].ControllerHandle, Want);
  }
  // The system setup only in full mode.
  EFI_HANDLE Setup = Adapters->SystemSetupHandle();
  EXPECT_EQ(On<ZYN_COMPONENT_PROTOCOL>(Setup) != nullptr, Full);
  // No PCI I/O stays open after Supported and Start.
  size_t PciOpens = 0;
  for (const auto& P : Adapters->Ports()) {
    for (const auto& E : Sim.Handles().Opens(P->PciHandle, gEfiPciIoProtocolGuid)) {
      PciOpens += E.AgentHandle == Image;
    }
  }
  EXPECT_EQ(PciOpens, 0u);
}

INSTANTIATE_TEST_SUITE_P(FullAndXr, ModeTest, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "Full" : "Xr"; });

// The record is packed: its fields are compared as values (+field), never
// bound to references at unaligned addresses.
TEST_F(FormbridgeTest, RecordOfAnAdapterAndOfTheSystemSetup) {
  sim::NicConfig Config;
  sim::NicCardSpec C = Card(0x14E4, 0x16AE, u"NIC.Slot.2-1", 0x17);
  C.SubVendorId = 0x1F3D;
  C.SubDeviceId = 0x0A21;
  C.PciDevice = 0x09;
  sim::NicFunctionSpec Second = C.Functions[0];
  Second.Function = 1;
  Second.Fqdd = u"NIC.Slot.2-2";
  C.Functions.push_back(Second);
  Config.Cards = {C};
  Config.SystemSetup = sim::SystemSetupSpec{};
  Boot(Config, true);
  Sim.Handles().ConnectAll();

  for (size_t Port = 0; Port < 2; ++Port) {
    EFI_HANDLE H = Adapters->PortAt(Port).PciHandle;
    formbridge::nic_bios_convert* R = RecordOn(H);
    ASSERT_NE(R, nullptr);
    EXPECT_EQ(+R->Signature, UINTN(0x634E4272));  // "rBNc", zero above
    EXPECT_EQ(CompareMem(&R->Signature, "rBNc", 4), 0);
    EXPECT_EQ(+R->Kind, 2u);
    EXPECT_EQ(+R->Class, ZYN_CLASS_NIC);
    EXPECT_EQ(+R->Tag, ZYN_IDENTITY_TAG);
    EXPECT_EQ(+R->ConfigAccess, On<EFI_HII_CONFIG_ACCESS_PROTOCOL>(H));
    EXPECT_EQ(sim::dp::Size(R->DevicePath), Adapters->PortAt(Port).PciPath.size());
    const formbridge::ZYNC_PRIVATE_DATA& Pci = R->ZYNCPrivateData;
    EXPECT_EQ(+Pci.VendorId, 0x14E4);
    EXPECT_EQ(+Pci.DeviceId, 0x168E);  // substituted
    EXPECT_EQ(+Pci.SubvendorId, 0x1F3D);
    EXPECT_EQ(+Pci.SubdeviceId, 0x0A21);
    EXPECT_EQ(+Pci.Bus, 0x17);
    EXPECT_EQ(+Pci.Device, 0x09);
    EXPECT_EQ(+Pci.Function, int(Port));
    // No SMBIOS slot describes it: "unknown".
    EXPECT_EQ(+Pci.SlotType, 2);
    EXPECT_EQ(+Pci.SlotLen, 2);
    EXPECT_EQ(+Pci.SlotDataBusWidth, 2);
    EXPECT_EQ(+R->ComponentProtocol.Revision, 1u);
    EXPECT_EQ(+R->ComponentProtocol.GetInstance, &formbridge::GetInstance);
  }
  formbridge::nic_bios_convert* Setup = RecordOn(Adapters->SystemSetupHandle());
  ASSERT_NE(Setup, nullptr);
  EXPECT_EQ(+Setup->Kind, 1u);
  EXPECT_EQ(+Setup->Class, ZYN_CLASS_BIOS);
  EXPECT_EQ(+Setup->ConfigAccess, nullptr);
  EXPECT_EQ(+Setup->Handle, Adapters->SystemSetupHandle());
  EXPECT_EQ(+Setup->ZYNCPrivateData.VendorId, 0);
  // The system setup holds no open.
  EXPECT_TRUE(Sim.Handles().Opens(Setup->Handle, gEfiHiiConfigAccessProtocolGuid).empty());
  // A table that is not one of ours has no record.
  EXPECT_EQ(formbridge::BNC_ZYN_FROM_THIS(ForeignTable()), nullptr);
  EXPECT_EQ(formbridge::BNC_ZYN_FROM_THIS(nullptr), nullptr);
}

// Start's slot fields in full mode: by bus and device (function 0), else by
// the slot number in the FQDD; an onboard device found by location keeps
// "unknown"; nothing found keeps "unknown".
TEST_F(FormbridgeTest, SlotOfAnAdapterFromTheSmbiosTables) {
  sim::SmbiosBuilder Smbios;
  sim::SmbiosBuilder::SystemSlot ByBus;
  ByBus.Designation = "Slot 1";
  ByBus.SlotType = 0xA6;
  ByBus.DataBusWidth = 0x0B;
  ByBus.SlotLength = 0x03;
  ByBus.SlotId = 1;
  ByBus.Bus = 0x18;
  ByBus.Device = 3;
  Smbios.AddSystemSlot(ByBus);
  sim::SmbiosBuilder::SystemSlot ById = ByBus;
  ById.Designation = "Slot 6";
  ById.SlotType = 0xB0;
  ById.SlotId = 6;
  ById.Bus = 0x70;
  ById.Device = 0;
  Smbios.AddSystemSlot(ById);
  sim::SmbiosBuilder::OnboardDevice Onboard;
  Onboard.Designation = "Embedded NIC 1";
  Onboard.Bus = 0x3B;
  Onboard.Device = 5;
  Smbios.AddOnboardDevice(Onboard);
  ASSERT_EQ(Smbios.Install(Sim.Config()), EFI_SUCCESS);

  struct Case {
    const char* What;
    sim::NicCardSpec Card;
    UINT8 Type, Length, Width;
  };
  std::vector<Case> Cases = {
      {"by bus and device", Card(0x8086, 0x1572, u"NIC.Slot.1-1", 0x18), 0xA6, 0x03, 0x0B},
      {"by the FQDD's slot number", Card(0x8086, 0x1572, u"NIC.Slot.6-1", 0x42), 0xB0, 0x03, 0x0B},
      {"onboard device", Card(0x14E4, 0x16AE, u"NIC.Integrated.1-1", 0x3B), 2, 2, 2},
      {"not described", Card(0x8086, 0x1572, u"NIC.Slot.9-1", 0x55), 2, 2, 2},
  };
  sim::NicConfig Config;
  for (size_t N = 0; N < Cases.size(); ++N) {
    Cases[N].Card.PciDevice = UINT8(N == 2 ? 5 : 3 + N);
    Config.Cards.push_back(Cases[N].Card);
  }
  Boot(Config, true);
  Sim.Handles().ConnectAll();
  for (size_t N = 0; N < Cases.size(); ++N) {
    formbridge::nic_bios_convert* R = RecordOn(Adapters->PortAt(N).PciHandle);
    ASSERT_NE(R, nullptr) << Cases[N].What;
    EXPECT_EQ(+R->ZYNCPrivateData.SlotType, Cases[N].Type) << Cases[N].What;
    EXPECT_EQ(+R->ZYNCPrivateData.SlotLen, Cases[N].Length) << Cases[N].What;
    EXPECT_EQ(+R->ZYNCPrivateData.SlotDataBusWidth, Cases[N].Width) << Cases[N].What;
  }
}

TEST_F(FormbridgeTest, XrModeLeavesLocationAndSlotAtZeroAndUsesItsMembers) {
  sim::NicConfig Config;
  Config.Cards = {Card(0x8086, 0x1572, u"NIC.Slot.1-1", 0x40)};
  Boot(Config, false);
  Sim.Handles().ConnectAll();
  formbridge::nic_bios_convert* R = RecordOn(Adapters->PortAt(0).PciHandle);
  ASSERT_NE(R, nullptr);
  EXPECT_EQ(+R->ZYNCPrivateData.Bus, 0);
  EXPECT_EQ(+R->ZYNCPrivateData.SlotType, 0);
  EXPECT_EQ(+R->ComponentProtocol.GetInstance, &formbridge::XR_GetInstance);
  // XR mode offers no VerifyInstance: every call fails and writes nothing.
  ZYN_INSTANCE_PARAM Param{1, 0, 0};
  ZYN_DATA_BLOCK Stored{};
  UINT32 ExtStatus = 0x2;
  EXPECT_EQ(R->ComponentProtocol.VerifyInstance(&R->ComponentProtocol, &Param, &Stored, nullptr,
                                                &ExtStatus),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(ExtStatus, 0x2u);
}

TEST_F(FormbridgeTest, SupportedAnswersAlreadyStartedOnceBound) {
  sim::NicConfig Config;
  Config.Cards = {Card(0x8086, 0x1572, u"NIC.Slot.1-1"),
                  Card(0x8086, 0x1572, u"NIC.Slot.7-1", 3, NicHiiPlace::Parent)};
  Boot(Config, true);
  Sim.Handles().ConnectAll();
  for (size_t N = 0; N < 2; ++N) {
    EXPECT_EQ(Binding()->Supported(Binding(), Adapters->PortAt(N).Controller(), nullptr),
              EFI_ALREADY_STARTED);
  }
  // The function handle that carries the second controller's interface too.
  EXPECT_EQ(Binding()->Supported(Binding(), Adapters->PortAt(1).PciHandle, nullptr),
            EFI_ALREADY_STARTED);
}

// Full mode's references: while the XML protocol or the converter is
// missing, GetInstance writes NextInstance and answers the status it gives
// when its document cannot be built, SetInstance and VerifyInstance answer
// EFI_NOT_READY; the members find the references again later.
TEST_F(FormbridgeTest, FullModeMembersWaitForTheirReferences) {
  sim::NicConfig Config;
  Config.Cards = {Card(0x8086, 0x1572, u"NIC.Slot.1-1")};
  Config.SystemSetup = sim::SystemSetupSpec{};
  Boot(Config, false);  // loaded in XR mode: neither reference is known
  Converter->SetFullMode(true);
  Sim.Handles().ConnectAll();
  formbridge::nic_bios_convert* R = RecordOn(Adapters->PortAt(0).PciHandle);
  formbridge::nic_bios_convert* Setup = RecordOn(Adapters->SystemSetupHandle());
  ASSERT_NE(R, nullptr);
  ASSERT_NE(Setup, nullptr);
  ZYN_COMPONENT_PROTOCOL* P = &R->ComponentProtocol;
  ASSERT_EQ(+P->GetInstance, &formbridge::GetInstance);
  Converter->SetConverter(false);

  struct Case {
    const char* What;
    ZYN_COMPONENT_PROTOCOL* Instance;
    UINT32 Asked;
    EFI_STATUS Status;
    UINT32 Next;
  } Cases[] = {
      {"adapter, current values", P, 0, EFI_UNSUPPORTED, 2},
      {"adapter, possible values", P, 2, EFI_UNSUPPORTED, ZYN_INSTANCE_NONE},
      {"adapter, no such instance", P, 3, EFI_UNSUPPORTED, 0x5A5A5A5A},
      {"system setup, current values", &Setup->ComponentProtocol, 1, EFI_INVALID_PARAMETER, 2},
      {"system setup, possible values", &Setup->ComponentProtocol, 2, EFI_UNSUPPORTED,
       ZYN_INSTANCE_NONE},
  };
  for (const Case& C : Cases) {
    ZYN_INSTANCE_PARAM Param{1, C.Asked, 0x5A5A5A5A};
    ZYN_DATA_BLOCK Result{};
    EXPECT_EQ(C.Instance->GetInstance(C.Instance, &Param, &Result), C.Status) << C.What;
    EXPECT_EQ(Param.NextInstance, C.Next) << C.What;
    EXPECT_EQ(Result.Data, nullptr) << C.What;
    EXPECT_EQ(Result.Size, 0u) << C.What;
  }

  ZYN_INSTANCE_PARAM Param{1, 0, 0};
  ZYN_DATA_BLOCK Result{};
  ZYN_DATA_PAIR Pair{};
  ZYN_DATA_BLOCK Stored{1, 32, &Pair};
  ZYN_COMPONENT_IDENTITY Identity{};
  UINT32 Flags = 0;
  EXPECT_EQ(P->SetInstance(P, &Param, &Stored, &Result), EFI_NOT_READY);
  EXPECT_EQ(P->VerifyInstance(P, &Param, &Stored, &Result, &Flags), EFI_NOT_READY);
  // The identity needs neither reference.
  EXPECT_EQ(P->IdentifyInstance(P, &Identity), EFI_SUCCESS);
  Converter->SetConverter(true);
  // A converter table without the members GetInstance calls gives no document.
  EXPECT_EQ(P->GetInstance(P, &Param, &Result), EFI_UNSUPPORTED);
  EXPECT_EQ(formbridge::GetInstance(ForeignTable(), &Param, &Result), EFI_INVALID_PARAMETER);
}

TEST_F(FormbridgeTest, FullModeWithoutConverterBindsNothing) {
  sim::NicConfig Config;
  Config.Cards = {Card(0x8086, 0x1572, u"NIC.Slot.1-1")};
  Config.SystemSetup = sim::SystemSetupSpec{};
  Boot(Config, true, false);
  Sim.Handles().ConnectAll();
  EXPECT_EQ(InterfaceHandle(0), nullptr);
  EXPECT_EQ(On<ZYN_COMPONENT_PROTOCOL>(Adapters->SystemSetupHandle()), nullptr);
  Converter->SetConverter(true);
  Sim.Handles().ConnectAll();
  EXPECT_NE(InterfaceHandle(0), nullptr);
}

TEST_F(FormbridgeTest, Names) {
  sim::NicConfig Config;
  Boot(Config, false);
  ExpectDriverName(u"Norv formbridge Driver", 60);
  ExpectNoControllerName(nullptr);
  EXPECT_EQ(Binding()->Version, 0x0Au);
}

}  // namespace
}  // namespace formbridge_test
