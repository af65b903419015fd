// Shared fixture of the formbridge driver tests: a machine with the
// managed-storage access table, markupcore and devlocator loaded and bound,
// the full-mode switch and converter (sim/devices/form_converter.h) and the
// simulated adapters (sim/devices/nic_adapters.h), then formbridge.efi.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "drivers/formbridge/formbridge.h"
#include "sim/devices/form_converter.h"
#include "sim/devices/nic_adapters.h"
#include "sim/devices/tolva_access.h"
#include "sim/testing/driver_image_test.h"

namespace formbridge_test {

// A card of one function.
inline sim::NicCardSpec Card(UINT16 Vendor, UINT16 Device, std::u16string Fqdd, UINT8 Bus = 3,
                             sim::NicHiiPlace Hii = sim::NicHiiPlace::Controller,
                             bool PackageList = true) {
  sim::NicCardSpec C;
  C.VendorId = Vendor;
  C.DeviceId = Device;
  C.Bus = Bus;
  sim::NicFunctionSpec F;
  F.Fqdd = std::move(Fqdd);
  F.Hii = Hii;
  F.PackageList = PackageList;
  C.Functions = {F};
  return C;
}

class FormbridgeTest : public DriverImageTest {
 protected:
  void SetUp() override {
    DriverImageTest::SetUp();
    Access = std::make_unique<sim::TolvaAccess>(Sim);
    ASSERT_EQ(LoadAndStart("markupcore.efi", &Markup), EFI_SUCCESS);
    ASSERT_EQ(LoadAndStart("devlocator.efi", &Locator), EFI_SUCCESS);
    // Both publish their single table on the first controller offered.
    ASSERT_EQ(gBS->ConnectController(NewController(), nullptr, nullptr, FALSE), EFI_SUCCESS);
  }
  void TearDown() override {
    if (Image != nullptr) {
      EXPECT_EQ(Unload(), EFI_SUCCESS);
    }
    Adapters.reset();
    Converter.reset();
    for (EFI_HANDLE* Other : {&Locator, &Markup}) {
      if (*Other != nullptr) {
        EXPECT_EQ(Sim.Images().UnloadImageByHandle(*Other), EFI_SUCCESS);
      }
      *Other = nullptr;
    }
    Access.reset();
    DriverImageTest::TearDown();
  }

  // Builds the adapters and the mode switch, then loads formbridge.
  void Boot(sim::NicConfig Config, bool FullMode, bool WithConverter = true) {
    Converter = std::make_unique<sim::FormConverter>(
        Sim, sim::FormConverterConfig{FullMode, WithConverter});
    Adapters = std::make_unique<sim::NicAdapters>(Sim, std::move(Config));
    ASSERT_TRUE(Adapters->Findings().empty());
    ASSERT_EQ(LoadDriver("formbridge.efi"), EFI_SUCCESS);
  }

  // The handle that carries formbridge's interface for port N, or nullptr.
  EFI_HANDLE InterfaceHandle(size_t N) {
    const sim::NicAdapters::Port& P = Adapters->PortAt(N);
    for (EFI_HANDLE H : {P.PciHandle, P.ChildHandle}) {
      if (H != nullptr && On<ZYN_COMPONENT_PROTOCOL>(H) != nullptr) return H;
    }
    return nullptr;
  }
  formbridge::nic_bios_convert* RecordOn(EFI_HANDLE Handle) {
    return formbridge::BNC_ZYN_FROM_THIS(On<ZYN_COMPONENT_PROTOCOL>(Handle));
  }
  // Every open formbridge holds anywhere.
  size_t OpensOfDriver() {
    size_t Count = 0;
    for (EFI_HANDLE H : Sim.Handles().AllHandles()) {
      for (const EFI_GUID* G : {&gEfiHiiConfigAccessProtocolGuid, &gEfiPciIoProtocolGuid}) {
        for (const auto& E : Sim.Handles().Opens(H, *G)) Count += E.AgentHandle == Image;
      }
    }
    return Count;
  }

  std::unique_ptr<sim::TolvaAccess> Access;
  std::unique_ptr<sim::FormConverter> Converter;
  std::unique_ptr<sim::NicAdapters> Adapters;
  EFI_HANDLE Markup = nullptr;
  EFI_HANDLE Locator = nullptr;
};

}  // namespace formbridge_test
