// Shared fixture of the chassiscensus tests: a machine with the simulated
// controller (its chassis built from fans and power supplies, or from raw
// records), the XML service when a test needs documents, and
// chassiscensus.efi loaded through its real entry. TearDown unloads what is
// still loaded, so the machine's leak check sees everything given back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "drivers/chassiscensus/chassiscensus.h"
#include "sim/devices/pylon.h"
#include "sim/devices/pylon_sensors.h"
#include "sim/testing/machine_test.h"
#include "support/pool.h"

namespace chassis_test {

using Bytes = std::vector<UINT8>;

// A protocol of the tests' own, so a controller is a handle that stays.
inline constexpr EFI_GUID kTestDeviceGuid = {
    0x7A41C9E2, 0x55D0, 0x4B6B, {0x9E, 0x21, 0x3C, 0x70, 0x1F, 0x8D, 0x44, 0x92}};

inline std::string Narrow(const CHAR16* Text) {
  std::string Out;
  if (Text == nullptr) return "(null)";
  for (; *Text != 0; ++Text) Out += char(*Text);
  return Out;
}

// What an instance holds, as the tests compare it.
struct Part {
  UINT8 Kind = 0;
  std::string Name;
  UINT8 Index = 0;
  UINT32 ComponentId = 0;
  std::string Serial;
  std::string Firmware;
  bool operator==(const Part&) const = default;
};

inline std::ostream& operator<<(std::ostream& Out, const Part& P) {
  return Out << "{" << int(P.Kind) << ", \"" << P.Name << "\", " << int(P.Index) << ", "
             << P.ComponentId << ", \"" << P.Serial << "\", \"" << P.Firmware << "\"}";
}

inline Part Fan(const std::string& Name, UINT8 Index) {
  return {chassiscensus::kKindFan, Name, Index, 0, "", ""};
}
inline Part Psu(const std::string& Name, UINT8 Index, UINT32 ComponentId, const std::string& Serial,
                const std::string& Firmware) {
  return {chassiscensus::kKindPsu, Name, Index, ComponentId, Serial, Firmware};
}

class ChassisTest : public SimMachineTest {
 protected:
  void TearDown() override {
    if (Image != nullptr) {
      EXPECT_EQ(Unload(), EFI_SUCCESS);
    }
    if (XmlImage != nullptr) {
      EXPECT_EQ(Sim.Images().UnloadImageByHandle(XmlImage), EFI_SUCCESS);
    }
    chassiscensus::gKwtp = nullptr;
    Controller.reset();
    SimMachineTest::TearDown();
  }

  sim::Pylon& StartController(sim::PylonConfig Config = {}) {
    Controller.reset();
    Controller = std::make_unique<sim::Pylon>(Sim, std::move(Config));
    return *Controller;
  }
  sim::Pylon& StartChassis(const sim::ChassisSpec& Chassis) {
    sim::PylonConfig Config;
    sim::AddChassis(Config, Chassis);
    return StartController(std::move(Config));
  }
  // A controller whose repository holds Records as they are.
  sim::Pylon& StartRecords(std::vector<Bytes> Records) {
    sim::PylonConfig Config;
    Config.Sdr = std::move(Records);
    return StartController(std::move(Config));
  }

  EFI_STATUS Load() { return LoadAndStart("chassiscensus.efi", &Image); }
  EFI_STATUS Unload() {
    EFI_STATUS Status = Sim.Images().UnloadImageByHandle(Image);
    if (Status == EFI_SUCCESS) Image = nullptr;
    return Status;
  }
  // markupcore loaded and connected, so NORV_XML_PROTOCOL exists.
  void StartXml() {
    ASSERT_EQ(LoadAndStart("markupcore.efi", &XmlImage), EFI_SUCCESS);
    EFI_HANDLE Device = nullptr;
    ASSERT_EQ(Sim.Handles().InstallProtocol(&Device, kTestDeviceGuid, &DeviceToken), EFI_SUCCESS);
    ASSERT_EQ(gBS->ConnectController(Device, nullptr, nullptr, FALSE), EFI_SUCCESS);
  }
  // Points the driver's transport at the controller, for tests that call the
  // command functions directly.
  void UseController() { chassiscensus::gKwtp = Controller->Protocol(); }

  std::vector<EFI_HANDLE> Instances() {
    return Sim.Handles().HandlesWith(chassiscensusInstanceGuid);
  }
  chassiscensus::CHASSIS_COMPONENT_RECORD* Record(EFI_HANDLE Handle) {
    return static_cast<chassiscensus::CHASSIS_COMPONENT_RECORD*>(
        Sim.Handles().Find(Handle, chassiscensusInstanceGuid));
  }
  ZYN_COMPONENT_PROTOCOL* Component(EFI_HANDLE Handle) {
    return Sim.Handles().Find<ZYN_COMPONENT_PROTOCOL>(Handle);
  }
  DEVICE_LOCATION_PROTOCOL* Location(EFI_HANDLE Handle) {
    return static_cast<DEVICE_LOCATION_PROTOCOL*>(
        Sim.Handles().Find(Handle, gDeviceLocationInstanceProtocolGuid));
  }
  EFI_DEVICE_PATH_PROTOCOL* Path(EFI_HANDLE Handle) {
    return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(
        Sim.Handles().Find(Handle, gEfiDevicePathProtocolGuid));
  }

  // Every published instance, in publishing order.
  std::vector<Part> Census() {
    std::vector<Part> Out;
    for (EFI_HANDLE Handle : Instances()) {
      const auto& Key = Record(Handle)->Key;
      Part P;
      P.Kind = Key.Kind;
      P.Name = Narrow(Key.Name);
      P.Index = Key.Index;
      P.ComponentId = Key.ComponentId;
      P.Serial = Key.Serial != nullptr ? Key.Serial : "";
      P.Firmware = Key.Firmware != nullptr ? Key.Firmware : "";
      Out.push_back(P);
    }
    return Out;
  }

  // The instance's GetInstance text ("(error <status>)" when it fails).
  std::string Document(EFI_HANDLE Handle) {
    ZYN_COMPONENT_PROTOCOL* Zyn = Component(Handle);
    ZYN_INSTANCE_PARAM Param = {1, 0, 0};
    ZYN_DATA_BLOCK Result = {0, 0, nullptr};
    EFI_STATUS Status = Zyn->GetInstance(Zyn, &Param, &Result);
    if (EFI_ERROR(Status)) return "(error " + std::to_string(Status & 0xFF) + ")";
    std::string Text(static_cast<const char*>(Result.Data));
    EXPECT_EQ(Result.Kind, 1u);
    EXPECT_EQ(Result.Size, Text.size() + 1);
    FreePool(Result.Data);
    return Text;
  }

  std::unique_ptr<sim::Pylon> Controller;
  EFI_HANDLE Image = nullptr;
  EFI_HANDLE XmlImage = nullptr;
  int DeviceToken = 0;
};

// The fan and power-supply words of the default chassis.
inline constexpr char kPsuName[] = "PWR SPLY,750W,RDNT,TESSEL";

}  // namespace chassis_test
