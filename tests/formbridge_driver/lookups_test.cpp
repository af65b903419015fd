// The PCI routines, the HII package list of a device path and the firmware
// package version of a multi-function card.
#include "tests/formbridge_driver/formbridge_driver_test.h"

namespace formbridge_test {
namespace {

constexpr EFI_GUID kOtherList = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};

TEST_F(FormbridgeTest, PciIdsAndLocationWithAndWithoutTheBinding) {
  sim::NicConfig Config;
  sim::NicCardSpec C = Card(0x14E4, 0x1663, u"NIC.Slot.1-1", 0x21);
  C.SubVendorId = 0x1F3D;
  C.SubDeviceId = 0x0B07;
  C.PciDevice = 0;
  C.Functions[0].Function = 3;
  Config.Cards = {C};
  Boot(Config, false);
  EFI_HANDLE H = Adapters->PortAt(0).PciHandle;
  EFI_HANDLE Setup = NewController();
  for (EFI_DRIVER_BINDING_PROTOCOL* This :
       {Binding(), static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(nullptr)}) {
    RunAs(Image, [&] {
      UINT16 Ids[4] = {};
      ASSERT_EQ(formbridge::GetPciIds(This, H, &Ids[0], &Ids[1], &Ids[2], &Ids[3]), EFI_SUCCESS);
      EXPECT_EQ(Ids[0], 0x14E4);
      EXPECT_EQ(Ids[1], 0x1663);  // the routine reads; Start substitutes
      EXPECT_EQ(Ids[2], 0x1F3D);
      EXPECT_EQ(Ids[3], 0x0B07);
      UINT8 Bus = 0;
      UINT8 Device = 0xFF;
      UINT8 Function = 0;
      ASSERT_EQ(formbridge::GetPciLocation(This, H, &Bus, &Device, &Function), EFI_SUCCESS);
      EXPECT_EQ(Bus, 0x21);
      EXPECT_EQ(Device, 0);
      EXPECT_EQ(Function, 3);
      // Not a PCI function: the open's failure.
      EXPECT_EQ(formbridge::GetPciIds(This, Setup, &Ids[0], &Ids[1], &Ids[2], &Ids[3]),
                EFI_UNSUPPORTED);
    });
    EXPECT_EQ(OpensOfDriver(), 0u);  // the GET_PROTOCOL open is closed again
  }
}

TEST(FormbridgeIds, AcceptedVendorsAndSubstitutions) {
  struct Case {
    UINT16 Vendor, Device;
    bool Accepted;
    UINT16 Kept;
  } const Cases[] = {
      {0x14E4, 0x1663, true, 0x1662}, {0x14E4, 0x16AE, true, 0x168E},
      {0x14E4, 0x1662, true, 0x1662}, {0x8086, 0x1663, true, 0x1663},
      {0x1077, 0x16AE, true, 0x16AE}, {0x19A2, 0x0714, true, 0x0714},
      {0x10DF, 0xE200, true, 0xE200}, {0x1234, 0x16AE, false, 0x16AE},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(formbridge::IsAcceptedVendor(C.Vendor) != FALSE, C.Accepted) << C.Vendor;
    EXPECT_EQ(formbridge::SubstituteDeviceId(C.Vendor, C.Device), C.Kept) << C.Vendor;
  }
}

TEST_F(FormbridgeTest, IsIntelOrBroadcomNicByTheFunctionAlongThePath) {
  sim::NicConfig Config;
  Config.Cards = {Card(0x8086, 0x1572, u"NIC.Slot.1-1"), Card(0x14E4, 0x16AE, u"NIC.Slot.2-1"),
                  Card(0x1077, 0x8020, u"NIC.Slot.3-1"),
                  Card(0x14E4, 0x16AE, u"NIC.Slot.4-1", 3, sim::NicHiiPlace::Parent)};
  Boot(Config, false);
  const bool Expected[] = {true, true, false, true};
  for (size_t N = 0; N < 4; ++N) {
    sim::dp::Bytes Path = Adapters->PortAt(N).ChildPath.empty() ? Adapters->PortAt(N).PciPath
                                                                : Adapters->PortAt(N).ChildPath;
    RunAs(Image, [&] {
      EXPECT_EQ(formbridge::IsIntelOrBroadcomNic(Binding(), sim::dp::AsPath(Path)) != FALSE,
                Expected[N])
          << N;
    });
  }
  sim::dp::Bytes Elsewhere = sim::dp::Join({sim::dp::PciRoot(), sim::dp::Pci(0x1F, 0)});
  EXPECT_FALSE(formbridge::IsIntelOrBroadcomNic(Binding(), sim::dp::AsPath(Elsewhere)));
  EXPECT_EQ(OpensOfDriver(), 0u);
}

TEST_F(FormbridgeTest, DevicePathToHiiHandle) {
  sim::NicConfig Config;
  Config.Cards = {Card(0x8086, 0x1572, u"NIC.Slot.1-1"),
                  Card(0x8086, 0x1572, u"NIC.Slot.2-1", 3, sim::NicHiiPlace::Controller, false)};
  Boot(Config, false);
  sim::HiiDatabase& Db = Adapters->Database();
  const sim::NicAdapters::Port& First = Adapters->PortAt(0);
  sim::dp::Bytes Whole = First.PciPath;
  sim::dp::Bytes Prefix = sim::dp::Join({sim::dp::PciRoot()});
  sim::dp::Bytes NoList = Adapters->PortAt(1).PciPath;
  sim::dp::Bytes Nobody = sim::dp::Join({sim::dp::PciRoot(), sim::dp::Pci(0x1E, 7)});
  // A later handle with the same path and a list of its own is not the
  // device's handle: only the first handle with the whole path counts.
  sim::dp::Bytes Twin = First.PciPath;
  EFI_HANDLE TwinHandle = nullptr;
  ASSERT_EQ(
      Sim.Handles().InstallProtocol(&TwinHandle, gEfiDevicePathProtocolGuid, sim::dp::AsPath(Twin)),
      EFI_SUCCESS);
  EFI_HII_HANDLE TwinList = Db.Add(sim::HiiDatabase::MinimalPackageList(kOtherList), TwinHandle);
  // A handle whose path has a node shorter than a node header, with a list:
  // no path matches it, malformed or not.
  sim::dp::Bytes Broken = {1, 1, 2, 0, 0x7F, 0xFF, 4, 0};
  sim::dp::Bytes OtherBroken = {2, 1, 3, 0, 0x7F, 0xFF, 4, 0};
  EFI_HANDLE BrokenHandle = nullptr;
  ASSERT_EQ(Sim.Handles().InstallProtocol(&BrokenHandle, gEfiDevicePathProtocolGuid,
                                          sim::dp::AsPath(Broken)),
            EFI_SUCCESS);
  EFI_HII_HANDLE BrokenList =
      Db.Add(sim::HiiDatabase::MinimalPackageList(kOtherList), BrokenHandle);
  struct Case {
    const char* What;
    sim::dp::Bytes* Path;
    EFI_HII_HANDLE Expected;
  } const Cases[] = {{"the whole path", &Whole, First.PackageList},
                     {"a prefix of the path", &Prefix, nullptr},
                     {"a handle without a list", &NoList, nullptr},
                     {"no handle", &Nobody, nullptr},
                     {"a node shorter than its header", &OtherBroken, nullptr},
                     {"the malformed handle's own path", &Broken, nullptr}};
  for (const Case& C : Cases) {
    EXPECT_EQ(formbridge::DevicePathToHiiHandle(Db.Protocol(), sim::dp::AsPath(*C.Path)),
              C.Expected)
        << C.What;
  }
  // More lists than the first 4096 bytes hold: asked again with the size
  // the database wants.
  std::vector<EFI_HII_HANDLE> Extra;
  for (int I = 0; I < 600; ++I)
    Extra.push_back(Db.Add(sim::HiiDatabase::MinimalPackageList(kOtherList), TwinHandle));
  sim::dp::Bytes Setup = Whole;
  Db.ClearCalls();
  EXPECT_EQ(formbridge::DevicePathToHiiHandle(Db.Protocol(), sim::dp::AsPath(Setup)),
            First.PackageList);
  ASSERT_EQ(Db.Calls().size(), 3u);  // too small, listed, the first list's driver handle
  EXPECT_NE(Db.Calls()[0].find("0x8000000000000005"), std::string::npos);
  for (EFI_HII_HANDLE H : Extra) Db.Remove(H);
  // A failing list is no match.
  Db.FailNext(sim::HiiDatabase::Op::ListPackageLists, EFI_DEVICE_ERROR);
  EXPECT_EQ(formbridge::DevicePathToHiiHandle(Db.Protocol(), sim::dp::AsPath(Setup)), nullptr);
  Db.Remove(TwinList);
  Db.Remove(BrokenList);
  EXPECT_EQ(Sim.Handles().UninstallProtocol(BrokenHandle, gEfiDevicePathProtocolGuid,
                                            sim::dp::AsPath(Broken)),
            EFI_SUCCESS);
  EXPECT_EQ(Sim.Handles().UninstallProtocol(TwinHandle, gEfiDevicePathProtocolGuid,
                                            sim::dp::AsPath(Twin)),
            EFI_SUCCESS);
}

// A database that fills the room it is given and then claims more.
EFI_STATUS EFIAPI OverclaimingList(const EFI_HII_DATABASE_PROTOCOL*, UINT8, const EFI_GUID*,
                                   UINTN* Length, EFI_HII_HANDLE* Handles) {
  constexpr UINTN kTwo = 2 * sizeof(EFI_HII_HANDLE);
  if (*Length < kTwo) {
    *Length = kTwo;
    return EFI_BUFFER_TOO_SMALL;
  }
  Handles[0] = Handles[1] = reinterpret_cast<EFI_HII_HANDLE>(0x10);
  *Length = 4096;
  return EFI_SUCCESS;
}

// The listing both HII handle lookups share: a room too small for a handle
// only learns the size, a room too small for the lists is grown once, and a
// failure leaves no handles behind.
TEST_F(FormbridgeTest, ListPackageListHandles) {
  sim::NicConfig Config;
  Config.Cards = {Card(0x8086, 0x1572, u"NIC.Slot.1-1"), Card(0x8086, 0x1572, u"NIC.Slot.2-1")};
  Boot(Config, false);
  sim::HiiDatabase& Db = Adapters->Database();
  ASSERT_GE(Db.Lists().size(), 2u);
  struct Case {
    UINTN FirstRoom;
    bool Regrown;
    size_t Calls;
  } const Cases[] = {{1, true, 2}, {sizeof(EFI_HII_HANDLE), true, 2}, {4096, false, 1}};
  for (const Case& C : Cases) {
    Db.ClearCalls();
    formbridge::HiiListing Listing;
    ASSERT_EQ(formbridge::ListPackageListHandles(Db.Protocol(), C.FirstRoom, Listing), EFI_SUCCESS)
        << C.FirstRoom;
    ASSERT_EQ(Listing.Count, Db.Lists().size()) << C.FirstRoom;
    for (size_t I = 0; I < Listing.Count; ++I) EXPECT_EQ(Listing.Handles[I], Db.Lists()[I].Handle);
    EXPECT_EQ(bool(Listing.Regrown), C.Regrown) << C.FirstRoom;
    EXPECT_EQ(Db.Calls().size(), C.Calls) << C.FirstRoom;
  }

  Db.FailNext(sim::HiiDatabase::Op::ListPackageLists, EFI_DEVICE_ERROR);
  formbridge::HiiListing Failed;
  EXPECT_EQ(formbridge::ListPackageListHandles(Db.Protocol(), 4096, Failed), EFI_DEVICE_ERROR);
  EXPECT_FALSE(Failed.Handles);
  EXPECT_FALSE(Failed.NoMemory);

  for (UINTN FirstRoom : {UINTN(1), UINTN(4096)}) {
    formbridge::HiiListing Starved;
    Sim.Pool().FailAt(1);
    EXPECT_EQ(formbridge::ListPackageListHandles(Db.Protocol(), FirstRoom, Starved),
              EFI_OUT_OF_RESOURCES);
    Sim.Pool().FailAt(0);
    EXPECT_TRUE(Starved.NoMemory);
    EXPECT_EQ(bool(Starved.Regrown), FirstRoom == 1);  // the byte room needs no block
    EXPECT_FALSE(Starved.Handles);
  }

  // A length beyond the room is not believed.
  EFI_HII_DATABASE_PROTOCOL Overclaiming = *Db.Protocol();
  Overclaiming.ListPackageLists = OverclaimingList;
  formbridge::HiiListing Claimed;
  ASSERT_EQ(formbridge::ListPackageListHandles(&Overclaiming, 1, Claimed), EFI_SUCCESS);
  EXPECT_EQ(Claimed.Count, 2u);
}

TEST_F(FormbridgeTest, GetFWVersionFindsTheCardOnItsBus) {
  sim::NicConfig Config;
  auto Cna = [](UINT8 Bus, std::optional<std::u16string> Name, UINT16 Device = 0x8020) {
    sim::NicCardSpec C = Card(0x1077, Device, u"NIC.Slot.1-1", Bus);
    C.SubVendorId = 0x1F3D;
    C.SubDeviceId = 0x0C11;
    sim::NicFunctionSpec Fc = C.Functions[0];
    Fc.Function = 2;
    Fc.Fqdd = u"FC.Slot.1-1";
    Fc.PackageVersionName = Name;
    C.Functions.push_back(Fc);
    return C;
  };
  Config.Cards = {Cna(5, u"07.15.02"), Cna(4, u"08.01.09"), Cna(6, std::nullopt),
                  Cna(7, u"09.00.00", 0x2532)};
  Boot(Config, false);
  struct Case {
    UINT8 Bus;
    UINT16 Subdevice;
    const char16_t* Expected;  // nullptr: Version stays NULL
  } const Cases[] = {
      {4, 0x0C11, u"08.01.09"},                        // skips bus 5's card with the same ids
      {5, 0x0C11, u"07.15.02"}, {6, 0x0C11, nullptr},  // no package version name
      {7, 0x0C11, nullptr},                            // not device 0x8020
      {4, 0x0C12, nullptr},                            // other subsystem
  };
  for (const Case& C : Cases) {
    CHAR16* Version = nullptr;
    EFI_STATUS Status = formbridge::GetFWVersion(C.Subdevice, 0x1F3D, C.Bus, &Version);
    EXPECT_FALSE(EFI_ERROR(Status)) << int(C.Bus);
    if (C.Expected == nullptr) {
      EXPECT_EQ(Version, nullptr) << int(C.Bus);
    } else {
      ASSERT_NE(Version, nullptr) << int(C.Bus);
      EXPECT_EQ(std::u16string(Version), C.Expected);
      FreePool(Version);
    }
  }
  CHAR16* Version = nullptr;
  Sim.Pool().FailAt(3);  // the handle buffer, the package name, then the copy
  EXPECT_EQ(formbridge::GetFWVersion(0x0C11, 0x1F3D, 4, &Version), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Version, nullptr);
}

}  // namespace
}  // namespace formbridge_test
