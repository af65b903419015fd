// The SMBIOS slot and inventory reader over tables built for each test:
// slot lookups by location and by slot id (types 9 and 41), handle walks,
// strings, truncated and malformed structures, tables of more than 255
// structures, and the slot number taken from an FQDD.
#include "sim/smbios.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/formbridge/routines_test.h"

namespace formbridge_test {
namespace {

using namespace formbridge;
using sim::SmbiosBuilder;

class SmbiosTest : public RoutinesTest {
 protected:
  void Install(const SmbiosBuilder& Builder) {
    ASSERT_EQ(Builder.Install(Sim.Config()), EFI_SUCCESS);
  }
  // Installs Table as it is (no end-of-table structure added) with Count as
  // the entry point's structure count.
  void InstallRaw(const std::vector<UINT8>& Table, UINT16 Count) {
    // The first 32 bytes hold the entry point and the table follows them. Low memory is used
    // because the entry point records the table's address in 32 bits, as the UINT32 cast below
    // shows.
    auto Memory = sim::LowMemory::Map(32 + Table.size());
    ASSERT_NE(Memory, nullptr);
    std::memcpy(Memory->Data() + 32, Table.data(), Table.size());
    SmbiosBuilder Builder;
    std::vector<UINT8> Entry =
        Builder.BuildEntryPoint(Table, UINT32(uintptr_t(Memory->Data() + 32)));
    // Bytes 0x1C and 0x1D of the 2.x entry point are its little-endian structure count. They are
    // overwritten after the build so a test can give a count that disagrees with the table, such
    // as 0xFFFF or 1 below.
    Entry[0x1C] = UINT8(Count);
    Entry[0x1D] = UINT8(Count >> 8);
    std::memcpy(Memory->Data(), Entry.data(), Entry.size());
    // Base is taken before Memory is moved into the configuration table, which then owns the
    // mapping.
    UINT8* Base = Memory->Data();
    ASSERT_EQ(Sim.Config().InstallOwned(gEfiSmbiosTableGuid, Base, std::move(Memory)), EFI_SUCCESS);
  }
  // Id starts at 0x1234 and the three bytes at kSlotUnknown so a test can tell whether a lookup
  // wrote them.
  struct Slot {
    EFI_STATUS Status;
    UINT16 Id = 0x1234;
    UINT8 Type = kSlotUnknown, Length = kSlotUnknown, Width = kSlotUnknown;
  };
  Slot ByBus(UINT8 Bus, UINT8 Device, UINT8 Function = 0) {
    Slot S;
    S.Status = GetSlotDataByBusDevFn(Bus, Device, Function, &S.Id, &S.Type, &S.Length, &S.Width);
    return S;
  }
  Slot ById(UINT16 Id) {
    Slot S;
    S.Status = GetSlotDataBySlotId(Id, &S.Type, &S.Length, &S.Width);
    return S;
  }
};

// Slot N gets the designation "Slot N". Width 0x0B and length 0x03 are fixed, and the type
// defaults to 0xA5 so that 0xAA and 0xB0 stand out.
SmbiosBuilder::SystemSlot SlotAt(UINT16 Id, UINT8 Bus, UINT8 Device, UINT8 Type = 0xA5) {
  SmbiosBuilder::SystemSlot S;
  S.Designation = "Slot " + std::to_string(Id);
  S.SlotId = Id;
  S.Bus = Bus;
  S.Device = Device;
  S.SlotType = Type;
  S.DataBusWidth = 0x0B;
  S.SlotLength = 0x03;
  return S;
}

TEST_F(SmbiosTest, SlotLookups) {
  SmbiosBuilder B;
  B.AddBiosInformation("Tessel", "1.2.3", "01/02/2026");
  B.AddSystemSlot(SlotAt(1, 2, 0));
  B.AddSystemSlot(SlotAt(3, 3, 0, 0xAA));
  SmbiosBuilder::OnboardDevice Nic;
  Nic.Designation = "Embedded NIC 1";
  Nic.Bus = 1;
  Nic.Device = 0;
  B.AddOnboardDevice(Nic);
  // A 2.1 slot (no bus fields), followed by strings whose bytes sit where
  // the bus and device/function numbers would be: never read as such.
  B.Add(9, {1, 0xA5, 0x0B, 4, 3, 7, 0, 0x0C, 1}, {"xxAB"});
  Install(B);

  EXPECT_EQ(ByBus(3, 0).Status, EFI_UNSUPPORTED);  // not loaded yet
  ASSERT_EQ(InitSlotSmbiosTable(), EFI_SUCCESS);
  ASSERT_EQ(InitSlotSmbiosTable(), EFI_SUCCESS);

  Slot S = ByBus(3, 0);
  EXPECT_EQ(S.Status, EFI_SUCCESS);
  EXPECT_EQ(S.Id, 3);
  EXPECT_EQ(S.Type, 0xAA);
  EXPECT_EQ(S.Width, 0x0B);
  EXPECT_EQ(S.Length, 0x03);

  S = ByBus(1, 0);  // onboard: the designation's string number, slot data kept
  EXPECT_EQ(S.Status, EFI_SUCCESS);
  EXPECT_EQ(S.Id, 1);
  EXPECT_EQ(S.Type, kSlotUnknown);
  EXPECT_EQ(S.Length, kSlotUnknown);
  EXPECT_EQ(S.Width, kSlotUnknown);

  S = ByBus(3, 1);
  EXPECT_EQ(S.Status, EFI_NOT_FOUND);
  // A miss writes 0xFFFF over the 0x1234 the caller passed in.
  EXPECT_EQ(S.Id, 0xFFFF);
  EXPECT_EQ(S.Type, kSlotUnknown);
  // The 2.1 slot is 4 header bytes plus 9 data bytes, 13 in all, so its strings "xxAB" start at
  // offset 0x0D. That puts 'A' at 0x0F and 'B' at 0x10, where a longer slot keeps its bus and
  // device/function bytes, and asking for exactly that location must still miss.
  EXPECT_EQ(ByBus('A', 'B' >> 3, 'B' & 7).Status, EFI_NOT_FOUND);

  EXPECT_EQ(ById(3).Type, 0xAA);
  EXPECT_EQ(ById(3).Status, EFI_SUCCESS);
  // The 2.1 slot's id is the word at offsets 9 and 10, which are the data bytes 7 and 0, so id 7
  // matches.
  EXPECT_EQ(ById(7).Status, EFI_SUCCESS);  // the 2.1 slot covers its id
  // 4 is that slot's current-usage byte at offset 7, not an id, so the lookup must miss.
  S = ById(4);
  EXPECT_EQ(S.Status, EFI_NOT_FOUND);
  EXPECT_EQ(S.Type, kSlotUnknown);

  UINT16 Id;
  UINT8 A, L, W;
  EXPECT_EQ(GetSlotDataByBusDevFn(3, 0, 0, nullptr, &A, &L, &W), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetSlotDataBySlotId(3, &A, nullptr, &W), EFI_INVALID_PARAMETER);
  // After the reset, both lookups answer EFI_UNSUPPORTED again, as they did before the first load.
  ResetSlotSmbiosTable();
  EXPECT_EQ(GetSlotDataByBusDevFn(3, 0, 0, &Id, &A, &L, &W), EFI_UNSUPPORTED);
  EXPECT_EQ(ById(3).Status, EFI_UNSUPPORTED);
}

TEST_F(SmbiosTest, NoTable) {
  EXPECT_EQ(InitSlotSmbiosTable(), EFI_NOT_FOUND);
  EXPECT_EQ(ByBus(3, 0).Status, EFI_UNSUPPORTED);
  EXPECT_EQ(InitInventorySmbiosTable(), EFI_NOT_FOUND);
  UINT16 Count = 7;
  // Counting by type needs no arrays and still answers without a table, writing 0 over the 7
  // passed in.
  EXPECT_EQ(GetSmbiosStructuresByType(0, nullptr, nullptr, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 0);
}

TEST_F(SmbiosTest, MoreThan255Structures) {
  SmbiosBuilder B;
  // 300 OEM structures of type 200 come first, so the slot is the 301st structure and both lookups
  // must walk past 255 structures; all 300 are counted below.
  for (int I = 0; I < 300; ++I) B.AddOem(200, {UINT8(I)}, {"oem"});
  B.AddSystemSlot(SlotAt(5, 9, 2));
  Install(B);
  ASSERT_EQ(InitSlotSmbiosTable(), EFI_SUCCESS);
  EXPECT_EQ(ByBus(9, 2).Id, 5);
  EXPECT_EQ(ByBus(9, 3).Status, EFI_NOT_FOUND);
  EXPECT_EQ(ById(5).Status, EFI_SUCCESS);
  ASSERT_EQ(InitInventorySmbiosTable(), EFI_SUCCESS);
  UINT16 Count = 0;
  EXPECT_EQ(GetSmbiosStructuresByType(200, nullptr, nullptr, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 300);
}

TEST_F(SmbiosTest, InventoryWalksAndStrings) {
  SmbiosBuilder B;
  B.AddBiosInformation("Tessel", "2.4.1", "03/04/2026");
  SmbiosBuilder::SystemInformation Info;
  Info.Manufacturer = "Tessel Labs";
  Info.ProductName = "TS-2000";
  Info.SerialNumber = "SN42";
  UINT16 System = B.AddSystemInformation(Info);
  // This type 130 structure has two data bytes and no strings; it serves below as the empty-text
  // case and as the walk's third structure.
  UINT16 Bare = B.Add(130, {1, 2});  // no strings
  Install(B);
  ASSERT_EQ(InitInventorySmbiosTable(), EFI_SUCCESS);

  UINT8** Pointers = nullptr;
  UINT16* Lengths = nullptr;
  UINT16 Count = 0;
  ASSERT_EQ(GetSmbiosStructuresByType(1, &Pointers, &Lengths, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 1);
  UINT8* Position = Pointers[0];
  // In a type 1 structure, offset 5 holds the product name's string number and offset 7 the serial
  // number's.
  EXPECT_STREQ(GetSmbiosString(&Position, Position[5]), "TS-2000");
  EXPECT_STREQ(GetSmbiosString(&Position, Position[7]), "SN42");
  // String number 0 names no string and gives null.
  EXPECT_EQ(GetSmbiosString(&Position, 0), nullptr);
  UINT8* Structure = Pointers[0];
  EXPECT_EQ(GetSmbiosString(&Position, 9), nullptr);  // past the last: moved on
  // Position lands one whole Lengths[0] past the structure's start, so the lengths handed out
  // include the string set.
  EXPECT_EQ(Position, Structure + Lengths[0]);
  EXPECT_EQ(Position[0], 130);
  EXPECT_STREQ(GetSmbiosString(&Position, 1), "");  // no strings: an empty text
  // The caller owns both arrays from GetSmbiosStructuresByType and frees them with FreePool.
  FreePool(Pointers);
  FreePool(Lengths);

  // Pointers and Lengths go together: giving one without the other, or giving no Count, is
  // refused.
  EXPECT_EQ(GetSmbiosStructuresByType(1, &Pointers, nullptr, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetSmbiosStructuresByType(1, nullptr, &Lengths, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetSmbiosStructuresByType(1, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  Sim.Pool().FailAt(2);
  EXPECT_EQ(GetSmbiosStructuresByType(1, &Pointers, &Lengths, &Count), EFI_OUT_OF_RESOURCES);
  Sim.Pool().FailAt(0);

  // Handle walk: 0xFFFF is the first; each answer names the next.
  UINT16 Handle = kSmbiosFirstHandle;
  UINT16 Length = 0;
  ASSERT_EQ(GetSmbiosStructureByHandle(&Handle, &Structure, &Length), EFI_SUCCESS);
  // The first answer is the first structure, type 0, and Handle now names the type 1 structure
  // after it.
  EXPECT_EQ(Structure[0], 0);
  EXPECT_EQ(Handle, System);
  ASSERT_EQ(GetSmbiosStructureByHandle(&Handle, &Structure, &Length), EFI_SUCCESS);
  EXPECT_EQ(Structure[0], 1);
  EXPECT_EQ(Handle, Bare);
  // The third answer is the Bare structure; the fourth is the end-of-table structure, after which
  // Handle is back at kSmbiosFirstHandle.
  ASSERT_EQ(GetSmbiosStructureByHandle(&Handle, &Structure, &Length), EFI_SUCCESS);
  ASSERT_EQ(GetSmbiosStructureByHandle(&Handle, &Structure, &Length), EFI_SUCCESS);
  EXPECT_EQ(Structure[0], SmbiosBuilder::kEndOfTable);
  EXPECT_EQ(Handle, kSmbiosFirstHandle);  // the last one
  Handle = 0x4321;
  // An unknown handle misses and also resets Handle to kSmbiosFirstHandle.
  EXPECT_EQ(GetSmbiosStructureByHandle(&Handle, &Structure, &Length), EFI_NOT_FOUND);
  EXPECT_EQ(Handle, kSmbiosFirstHandle);
  EXPECT_EQ(GetSmbiosStructureByHandle(nullptr, &Structure, &Length), EFI_INVALID_PARAMETER);

  // The slot set's copy.
  ASSERT_EQ(InitSlotSmbiosTable(), EFI_SUCCESS);
  UINT8 Buffer[8] = {};
  Handle = kSmbiosFirstHandle;
  Length = sizeof Buffer;
  EXPECT_NE(CopySmbiosStructureByHandle(&Handle, Buffer, &Length), EFI_SUCCESS);
  EXPECT_EQ(Handle, 0);  // replaced by the first structure's handle, nothing copied
  EXPECT_EQ(Buffer[1], 0);
  EXPECT_NE(CopySmbiosStructureByHandle(&Handle, nullptr, &Length), EFI_SUCCESS);
  ASSERT_EQ(CopySmbiosStructureByHandle(&Handle, Buffer, &Length), EFI_SUCCESS);
  EXPECT_GT(Length, sizeof Buffer);  // the whole length; only the buffer's size copied
  EXPECT_EQ(Buffer[0], 0);
  EXPECT_EQ(Handle, System);
}

// Malformed tables: strings that run to the table's end, a Length byte past
// it, a Length below the header, repeated handles. Every walk ends.
TEST_F(SmbiosTest, MalformedTables) {
  struct Case {
    const char* Name;
    std::vector<UINT8> Table;
    UINT16 Type9;  // structures of type 9 counted
  } Cases[] = {
      {"unterminated strings",
       {9, 0x11, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 'a', 'b'},
       1},
      {"length past the end", {9, 0xF0, 1, 0, 0, 0}, 1},
      {"length below the header", {9, 0x00, 1, 0, 0, 0, 9, 4, 2, 0, 0, 0}, 2},
      {"repeated handles", {9, 4, 5, 0, 0, 0, 9, 4, 5, 0, 0, 0, 9, 4, 5, 0, 0, 0}, 3},
      {"a lone byte", {9}, 0},
  };
  for (const Case& C : Cases) {
    // A count of 0xFFFF leaves only the table's own bytes to end each walk.
    InstallRaw(C.Table, 0xFFFF);
    ASSERT_EQ(InitInventorySmbiosTable(), EFI_SUCCESS) << C.Name;
    UINT16 Count = 0;
    EXPECT_EQ(GetSmbiosStructuresByType(9, nullptr, nullptr, &Count), EFI_SUCCESS) << C.Name;
    EXPECT_EQ(Count, C.Type9) << C.Name;
    // Reset so the slot set is loaded again from this case's table.
    ResetSlotSmbiosTable();
    ASSERT_EQ(InitSlotSmbiosTable(), EFI_SUCCESS);
    // No malformed structure yields a slot, either by location or by id.
    EXPECT_EQ(ByBus(0, 0).Status, EFI_NOT_FOUND) << C.Name;
    EXPECT_EQ(ById(0x0201).Status, EFI_NOT_FOUND) << C.Name;
  }
  // The unterminated structure's string 1 is not handed out.
  InstallRaw(Cases[0].Table, 1);
  ASSERT_EQ(InitInventorySmbiosTable(), EFI_SUCCESS);
  UINT16 Handle = kSmbiosFirstHandle, Length = 0;
  UINT8* Structure = nullptr;
  ASSERT_EQ(GetSmbiosStructureByHandle(&Handle, &Structure, &Length), EFI_SUCCESS);
  EXPECT_EQ(Length, Cases[0].Table.size());
  UINT8* Position = Structure;
  // String 1 would be "ab", but it has no terminating zero before the table ends, so it is not
  // returned.
  EXPECT_EQ(GetSmbiosString(&Position, 1), nullptr);
}

// The entry point's structure count ends the slot walks even when more
// structures follow.
TEST_F(SmbiosTest, StructureCountEndsSlotWalks) {
  SmbiosBuilder B;
  B.AddSystemSlot(SlotAt(1, 1, 0));
  B.AddSystemSlot(SlotAt(2, 2, 0));
  std::vector<UINT8> Table = B.BuildTable();
  // A count of 1 stops the slot walks after the first slot, so the second slot, at bus 2, is never
  // seen.
  InstallRaw(Table, 1);
  ASSERT_EQ(InitSlotSmbiosTable(), EFI_SUCCESS);
  EXPECT_EQ(ByBus(1, 0).Status, EFI_SUCCESS);
  EXPECT_EQ(ByBus(2, 0).Status, EFI_NOT_FOUND);
  InstallRaw(Table, 0);
  // Reset so the new table with a count of 0 is read; after that, neither lookup finds any slot.
  ResetSlotSmbiosTable();
  ASSERT_EQ(InitSlotSmbiosTable(), EFI_SUCCESS);
  EXPECT_EQ(ByBus(1, 0).Status, EFI_NOT_FOUND);
  EXPECT_EQ(ById(1).Status, EFI_NOT_FOUND);
}

// ---------------------------------------------------------------------------
// GetSlotIdFromFqdd over a location table of the test's own.

std::u16string gFqdd;
EFI_STATUS gLocationStatus = EFI_SUCCESS;

EFI_STATUS EFIAPI FakeGetLocation(DEVICE_LOCATION_PROTOCOL*, EFI_DEVICE_PATH_PROTOCOL* Path, CHAR8*,
                                  CHAR16** Name, CHAR16** Fqdd, VOID**) {
  if (Path == nullptr || Name == nullptr || Fqdd == nullptr) return EFI_INVALID_PARAMETER;
  if (EFI_ERROR(gLocationStatus)) return gLocationStatus;
  *Name = static_cast<CHAR16*>(AllocateCopyPool(sizeof(u"Slot"), u"Slot"));
  *Fqdd = static_cast<CHAR16*>(AllocateCopyPool((gFqdd.size() + 1) * 2, gFqdd.c_str()));
  return EFI_SUCCESS;
}

class FqddTest : public RoutinesTest {
 protected:
  void SetUp() override {
    RoutinesTest::SetUp();
    gLocationStatus = EFI_SUCCESS;
    // Controller carries a PCI device path, while Bare carries only a test protocol and so has no
    // device path at all.
    Path = sim::dp::Join({sim::dp::PciRoot(), sim::dp::Pci(2, 0)});
    ASSERT_EQ(gBS->InstallProtocolInterface(&Controller, &gEfiDevicePathProtocolGuid,
                                            EFI_NATIVE_INTERFACE, Path.data()),
              EFI_SUCCESS);
    ASSERT_EQ(gBS->InstallProtocolInterface(&Bare, &gEfiCallerIdGuidForTests, EFI_NATIVE_INTERFACE,
                                            nullptr),
              EFI_SUCCESS);
  }
  void InstallLocation() {
    ASSERT_EQ(gBS->InstallProtocolInterface(&LocationHandle, &gDeviceLocationProtocolGuid,
                                            EFI_NATIVE_INTERFACE, &Location),
              EFI_SUCCESS);
  }
  static constexpr EFI_GUID gEfiCallerIdGuidForTests = {
      0x2A7F3C11, 0x5D0E, 0x4B8A, {0x91, 0x3C, 0x6E, 0x22, 0x10, 0x44, 0x7B, 0x01}};

  sim::dp::Bytes Path;
  EFI_HANDLE Controller = nullptr;
  EFI_HANDLE Bare = nullptr;
  EFI_HANDLE LocationHandle = nullptr;
  CHAR8 Language[6] = "en-US";
  // The location service pairs FakeGetLocation with the test's language string. It is a fixture
  // member, so each test that installs it uninstalls it before the fixture goes away.
  DEVICE_LOCATION_PROTOCOL Location = {FakeGetLocation, nullptr, Language};
};

TEST_F(FqddTest, SlotNumberFromTheFqdd) {
  UINT16 Slot = 0;
  EXPECT_EQ(GetSlotIdFromFqdd(Controller, &Slot), EFI_UNSUPPORTED);  // no location service
  InstallLocation();
  // The cases take the slot number from the digits after the FQDD's last '.', up to the first
  // non-digit: "12-2-1" gives 12 and "2B-1" gives 2. Integrated and Embedded names, no digits, a
  // number above 65535 and lower-case text are all not found.
  struct Case {
    std::u16string Fqdd;
    EFI_STATUS Status;
    UINT16 Slot;  // 0: untouched
  } Cases[] = {
      {u"NIC.Slot.3-1-1", EFI_SUCCESS, 3},
      {u"NIC.Slot.12-2-1", EFI_SUCCESS, 12},  // every digit after the last '.'
      {u"FC.Mezzanine.2B-1", EFI_SUCCESS, 2},
      {u"Board.NIC.Mezzanine.1.4", EFI_SUCCESS, 4},
      {u"NIC.Integrated.1-1-1", EFI_NOT_FOUND, 0},
      {u"NIC.Embedded.1-1-1", EFI_NOT_FOUND, 0},
      {u"NIC.Slot.x-1", EFI_NOT_FOUND, 0},
      {u"NIC.Slot.", EFI_NOT_FOUND, 0},
      {u"NIC.Slot.70000-1", EFI_NOT_FOUND, 0},
      {u"nic.slot.3-1-1", EFI_NOT_FOUND, 0},
  };
  for (const Case& C : Cases) {
    gFqdd = C.Fqdd;
    // Reset each round so an unchanged 0 shows that a failing lookup did not write Slot.
    Slot = 0;
    EXPECT_EQ(GetSlotIdFromFqdd(Controller, &Slot), C.Status) << sim::Utf8Of(C.Fqdd);
    EXPECT_EQ(Slot, C.Slot) << sim::Utf8Of(C.Fqdd);
  }
  // A failing location service is reported as EFI_UNSUPPORTED, the same as having none.
  gLocationStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(GetSlotIdFromFqdd(Controller, &Slot), EFI_UNSUPPORTED);
  EXPECT_EQ(GetSlotIdFromFqdd(Bare, &Slot), EFI_UNSUPPORTED);  // no device path
  EXPECT_EQ(GetSlotIdFromFqdd(nullptr, &Slot), EFI_INVALID_PARAMETER);
  ASSERT_EQ(
      gBS->UninstallProtocolInterface(LocationHandle, &gDeviceLocationProtocolGuid, &Location),
      EFI_SUCCESS);
}

// Start's order: by location first, then the slot number from the FQDD.
TEST_F(FqddTest, FallsBackToTheSlotNumber) {
  InstallLocation();
  SmbiosBuilder B;
  B.AddSystemSlot(SlotAt(3, 7, 0, 0xB0));
  ASSERT_EQ(B.Install(Sim.Config()), EFI_SUCCESS);
  ASSERT_EQ(InitSlotSmbiosTable(), EFI_SUCCESS);
  UINT16 Id;
  UINT8 Type = kSlotUnknown, Length = kSlotUnknown, Width = kSlotUnknown;
  // No slot sits at bus 4, so the lookup by location misses; slot number 3 from the FQDD then
  // finds the slot by id instead.
  EXPECT_EQ(GetSlotDataByBusDevFn(4, 0, 0, &Id, &Type, &Length, &Width), EFI_NOT_FOUND);
  gFqdd = u"NIC.Slot.3-1-1";
  UINT16 Slot = 0;
  ASSERT_EQ(GetSlotIdFromFqdd(Controller, &Slot), EFI_SUCCESS);
  EXPECT_EQ(GetSlotDataBySlotId(Slot, &Type, &Length, &Width), EFI_SUCCESS);
  EXPECT_EQ(Type, 0xB0);
  ASSERT_EQ(
      gBS->UninstallProtocolInterface(LocationHandle, &gDeviceLocationProtocolGuid, &Location),
      EFI_SUCCESS);
}

}  // namespace
}  // namespace formbridge_test
