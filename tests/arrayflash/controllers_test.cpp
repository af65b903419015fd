// The simulated RAID controllers and the tool's view of them: PCI I/O
// reads, the match of a firmware-management handle with the Devices of the
// input document, and the controller name through the driver's name
// protocol.
#include <optional>
#include <string>
#include <vector>

#include "apps/sysflash/loaders/iuconfig.h"
#include "sim/testing/fault_sweep.h"
#include "sim/utf8.h"
#include "support/pool.h"
#include "tests/arrayflash/arrayflash_fixture.h"
#include "uefi/protocol/component_name2.h"

namespace arrayflashtest {
namespace {

// Every test in this suite builds its controllers with AddRaid and reaches the last set through
// Raid; the loops reset Raid, and gRun where it was touched, so each case starts with no
// controller and no cached PCI I/O.
class RaidDeviceTest : public ArrayflashTest {};

TEST_F(RaidDeviceTest, ConfigurationReadsInEveryWidth) {
  // The four IDs land little-endian in configuration space: vendor 0x1000 at 0x00 reads back as 00
  // 10 and the subsystem vendor 0x7E55 at 0x2C as 55 7E.
  sim::RaidControllerSpec Spec;
  Spec.VendorId = 0x1000;
  Spec.DeviceId = 0x0A75;
  Spec.SubVendorId = 0x7E55;
  Spec.SubDeviceId = 0x2171;
  auto& R = AddRaid({Spec});
  EFI_PCI_IO_PROTOCOL* Pci = R.PciIo(0);
  // Each case names a width, start offset and count, and the exact four bytes expected afterward.
  struct Case {
    EFI_PCI_IO_PROTOCOL_WIDTH Width;
    UINT32 Offset;
    UINTN Count;
    EFI_STATUS Status;
    std::vector<UINT8> Bytes;  // what the buffer holds after the read
  };
  const std::vector<Case> Cases = {
      {EfiPciIoWidthUint16, 0x00, 2, EFI_SUCCESS, {0x00, 0x10, 0x75, 0x0A}},
      {EfiPciIoWidthFillUint16, 0x2C, 1, EFI_SUCCESS, {0x55, 0x7E, 0xEE, 0xEE}},
      // Fill keeps the buffer address: the last register read stays.
      {EfiPciIoWidthFillUint16, 0x2C, 2, EFI_SUCCESS, {0x71, 0x21, 0xEE, 0xEE}},
      // Fifo keeps the device address.
      {EfiPciIoWidthFifoUint16, 0x2E, 2, EFI_SUCCESS, {0x71, 0x21, 0x71, 0x21}},
      {EfiPciIoWidthUint32, 0x2C, 1, EFI_SUCCESS, {0x55, 0x7E, 0x71, 0x21}},
      {EfiPciIoWidthUint8, 0x0B, 1, EFI_SUCCESS, {0x01, 0xEE, 0xEE, 0xEE}},
      // Hostile: past the end, misaligned, a width beyond the last, nothing.
      {EfiPciIoWidthUint16, 0xFE, 2, EFI_UNSUPPORTED, {0xEE, 0xEE, 0xEE, 0xEE}},
      {EfiPciIoWidthUint32, 0x100, 1, EFI_UNSUPPORTED, {0xEE, 0xEE, 0xEE, 0xEE}},
      {EfiPciIoWidthUint16, 0x01, 1, EFI_UNSUPPORTED, {0xEE, 0xEE, 0xEE, 0xEE}},
      {EfiPciIoWidthMaximum, 0x00, 1, EFI_INVALID_PARAMETER, {0xEE, 0xEE, 0xEE, 0xEE}},
      {EfiPciIoWidthUint16, 0x00, 0, EFI_UNSUPPORTED, {0xEE, 0xEE, 0xEE, 0xEE}},
      {EfiPciIoWidthUint16, 0x00, UINTN(-1), EFI_UNSUPPORTED, {0xEE, 0xEE, 0xEE, 0xEE}},
      // Counts whose span wraps to nothing.
      {EfiPciIoWidthUint16, 0x00, UINTN(1) << 63, EFI_UNSUPPORTED, {0xEE, 0xEE, 0xEE, 0xEE}},
      {EfiPciIoWidthFillUint64, 0x00, UINTN(1) << 61, EFI_UNSUPPORTED, {0xEE, 0xEE, 0xEE, 0xEE}},
  };
  // Worked wrap cases: a count of 1<<63 at two bytes each spans 2^64 bytes, and 1<<61 at eight
  // bytes does too; both wrap to zero and must still be refused.
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Width) + "@" + std::to_string(C.Offset));
    // Filled with 0xEE so any byte a refused read touched would show in the comparison.
    std::vector<UINT8> Buffer(4, 0xEE);
    EXPECT_EQ(Pci->Pci.Read(Pci, C.Width, C.Offset, C.Count, Buffer.data()), C.Status);
    EXPECT_EQ(Buffer, C.Bytes);
  }
  // A null buffer is refused before any register is read.
  EXPECT_EQ(Pci->Pci.Read(Pci, EfiPciIoWidthUint16, 0, 1, nullptr), EFI_INVALID_PARAMETER);
  // Seeded with 9 so each output is proven written by GetLocation, not left over.
  UINTN Segment = 9, Bus = 9, Device = 9, Function = 9;
  EXPECT_EQ(Pci->GetLocation(Pci, &Segment, &Bus, &Device, &Function), EFI_SUCCESS);
  EXPECT_EQ(Segment, 0u);
  EXPECT_EQ(Bus, 0x18u);
  EXPECT_EQ(Device, 0x08u);
  EXPECT_EQ(Function, 0u);
  // The simulated PCI I/O has no Flush, and the tool must not rely on one.
  EXPECT_EQ(Pci->Flush(Pci), EFI_UNSUPPORTED);
}

TEST_F(RaidDeviceTest, ReadFaultsLeaveTheBufferAlone) {
  auto& R = AddRaid({RaidSpec(), RaidSpec()});
  // From the reads below, controller 0 fails any offset, while controller 1 fails only reads that
  // touch 0x2E.
  R.FailReads(0, true);
  R.FailReads(1, false, 0x2E);
  UINT16 Value = 0xBEEF;
  EFI_PCI_IO_PROTOCOL* First = R.PciIo(0);
  EXPECT_EQ(First->Pci.Read(First, EfiPciIoWidthFillUint16, 0, 1, &Value), EFI_DEVICE_ERROR);
  // A failed read leaves the caller's value as it was: 0xBEEF survives.
  EXPECT_EQ(Value, 0xBEEF);
  EFI_PCI_IO_PROTOCOL* Second = R.PciIo(1);
  EXPECT_EQ(Second->Pci.Read(Second, EfiPciIoWidthFillUint16, 0x2C, 1, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0x7E55);
  EXPECT_EQ(Second->Pci.Read(Second, EfiPciIoWidthFillUint16, 0x2E, 1, &Value), EFI_DEVICE_ERROR);
  EXPECT_EQ(Value, 0x7E55);
  // A read across the failing offset fails too.
  UINT32 Wide = 0;
  // Reading 32 bits at 0x2C covers 0x2C to 0x2F, so it reaches the failing 0x2E and fails as a
  // whole.
  EXPECT_EQ(Second->Pci.Read(Second, EfiPciIoWidthUint32, 0x2C, 1, &Wide), EFI_DEVICE_ERROR);
}

// GetFmpPciIo and GetPciDeviceIds for every place of the firmware interface.
TEST_F(RaidDeviceTest, PciIoOfTheFirmwareHandle) {
  struct Case {
    const char* Name;
    sim::RaidFmpPlace Place;
    EFI_STATUS Status;
    const char* Printed;
  };
  const std::vector<Case> Cases = {
      {"on the controller", sim::RaidFmpPlace::Controller, EFI_SUCCESS, ""},
      {"on a child", sim::RaidFmpPlace::Child, EFI_SUCCESS, "PCI IO isn't on firmware handle...\n"},
      {"nowhere", sim::RaidFmpPlace::NoPciIo, EFI_NOT_FOUND,
       "PCI IO isn't on firmware handle...\nError: Couldn't find PCI IO parent!\n"},
  };
  // With the firmware interface on a child, the PCI I/O is found on the parent after a message;
  // with no PCI I/O anywhere both messages print and the look-up fails.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    sim::RaidControllerSpec Spec = RaidSpec();
    Spec.FmpPlace = C.Place;
    auto& R = AddRaid({Spec});
    ClearConsole();
    EXPECT_EQ(arrayflash::GetFmpPciIo(R.FmpHandle(0)), C.Status);
    EXPECT_TRUE(Printed(C.Printed)) << Out();
    if (C.Status == EFI_SUCCESS) {
      // GetFmpPciIo leaves its result in the shared gRun, and GetPciDeviceIds reads through that
      // pointer, so the two must run in this order.
      EXPECT_EQ(arrayflash::gRun.PciIo, R.PciIo(0));
      arrayflash::PciIdentity Ids;
      EXPECT_EQ(arrayflash::GetPciDeviceIds(&Ids), EFI_SUCCESS);
      EXPECT_EQ(Ids.VendorId, 0x1000);
      EXPECT_EQ(Ids.DeviceId, 0x0016);
      EXPECT_EQ(Ids.SubVendorId, 0x7E55);
      EXPECT_EQ(Ids.SubDeviceId, 0x1FE0);
      EXPECT_EQ(Ids.Bus, 0x18u);
      EXPECT_EQ(Ids.Device, 0x08u);
    } else {
      EXPECT_EQ(arrayflash::gRun.PciIo, nullptr);
    }
    // gRun is global; without this reset the next case would start with the previous controller's
    // PciIo.
    arrayflash::gRun = arrayflash::RunState{};
    Raid.reset();
  }
}

TEST_F(RaidDeviceTest, AFailedReadClearsEveryId) {
  auto& R = AddRaid({RaidSpec()});
  // Only the subsystem ID read fails; the vendor and device reads before it succeed.
  R.FailReads(0, false, PCI_SUBSYSTEM_ID_OFFSET);
  ASSERT_EQ(arrayflash::GetFmpPciIo(R.FmpHandle(0)), EFI_SUCCESS);
  // Seeded nonzero so the checks below show that even IDs read before the failure are zeroed.
  arrayflash::PciIdentity Ids = {0x1000, 0x0016, 0x7E55, 0x1FE0, 1, 2, 3, 4};
  EXPECT_EQ(arrayflash::GetPciDeviceIds(&Ids), EFI_DEVICE_ERROR);
  EXPECT_EQ(Ids.VendorId, 0);
  EXPECT_EQ(Ids.DeviceId, 0);
  EXPECT_EQ(Ids.SubVendorId, 0);
  EXPECT_EQ(Ids.SubDeviceId, 0);
  arrayflash::gRun = arrayflash::RunState{};
}

// Each PCI ID field is hex text with an optional 0x or 0X prefix and leading zeros; "0x01000" is
// 0x1000 and matches, while "0x11000" needs more than sixteen bits and does not.
TEST(DeviceMatchTest, IdsAreHexadecimalTextOfSixteenBits) {
  struct Case {
    const char16_t* Vendor;  // nullptr: absent
    bool Matches;
  };
  const std::vector<Case> Cases = {
      {u"0x1000", true},  {u"1000", true},     {u"0X1000", true},
      {u"0x01000", true}, {u"01000", true},    {u"0x1001", false},
      {u"", false},       {u"0x", false},      {u"zz", false},
      {u"10zz", false},   {u"0x11000", false}, {u"1000 ", false},
      {u"-1000", false},  {nullptr, false},    {u"FFFFFFFFFFFFFFFFFFFF", false},
  };
  arrayflash::PciIdentity Ids = {0x1000, 0x0016, 0x7E55, 0x1FE0, 0, 0, 0, 0};
  for (const Case& C : Cases) {
    SCOPED_TRACE(
        C.Vendor != nullptr
            ? std::string(C.Vendor, C.Vendor + std::char_traits<char16_t>::length(C.Vendor))
            : "absent");
    std::u16string Vendor = C.Vendor != nullptr ? C.Vendor : u"";
    // The device ID "16" has no prefix yet reads as hex 0x16, which equals 0x0016, and "1fe0"
    // shows lower case is accepted.
    std::u16string DeviceId = u"16", SubVendor = u"0x7E55", SubDevice = u"1fe0";
    // An absent vendor is passed as a null pointer, not as empty text, since the two are separate
    // cases.
    PCIInfo Info = {DeviceId.data(), C.Vendor != nullptr ? Vendor.data() : nullptr,
                    SubVendor.data(), SubDevice.data()};
    // A single-node list: the next pointer is null.
    Varlist Node = {&Info, kVarPciInfo, nullptr};
    Device Record = {};
    Record.PciInfos = &Node;
    EXPECT_EQ(bool(arrayflash::DeviceMatches(&Record, Ids)), C.Matches);
  }
}

TEST(DeviceMatchTest, OnlyTheFirstPciInfoCounts) {
  arrayflash::PciIdentity Ids = {0x1000, 0x0016, 0x7E55, 0x1FE0, 0, 0, 0, 0};
  std::u16string Good[4] = {u"0x0016", u"0x1000", u"0x7E55", u"0x1FE0"};
  std::u16string Bad[4] = {u"0x0017", u"0x1000", u"0x7E55", u"0x1FE0"};
  PCIInfo Matching = {Good[0].data(), Good[1].data(), Good[2].data(), Good[3].data()};
  PCIInfo Other = {Bad[0].data(), Bad[1].data(), Bad[2].data(), Bad[3].data()};
  Varlist Second = {&Matching, kVarPciInfo, nullptr};
  // First holds device 0x0017 and links to Second, which would match; the match looks no further
  // than the first node.
  Varlist First = {&Other, kVarPciInfo, &Second};
  Device Record = {};
  Record.PciInfos = &First;
  EXPECT_FALSE(arrayflash::DeviceMatches(&Record, Ids));
  Record.PciInfos = &Second;
  EXPECT_TRUE(arrayflash::DeviceMatches(&Record, Ids));
  Record.PciInfos = nullptr;
  EXPECT_FALSE(arrayflash::DeviceMatches(&Record, Ids));
  // A null device record or a null PciInfos list gives no match rather than a crash.
  EXPECT_FALSE(arrayflash::DeviceMatches(nullptr, Ids));
}

// The ways a controller is named, or not, that the name tests run through.
struct NameCase {
  const char* Name;
  sim::RaidNameProtocol Protocol;
  sim::RaidFmpPlace Place;
  std::optional<std::u16string> ControllerName;
  EFI_STATUS Status;

  // The machine's RAID controllers named this way.
  sim::RaidConfig Config() const {
    sim::RaidConfig Out;
    Out.NameProtocol = Protocol;
    Out.Controllers[0].FmpPlace = Place;
    Out.Controllers[0].Name = ControllerName;
    return Out;
  }
};
// Three ways succeed: the name through either name protocol, or through a firmware interface on a
// child handle. The rest report EFI_NOT_FOUND: the driver has no name, there is no name protocol,
// or there is no PCI I/O.
const NameCase kNameCases[] = {
    {"component name 2", sim::RaidNameProtocol::ComponentName2, sim::RaidFmpPlace::Controller,
     u"Tessel RC-755 Front", EFI_SUCCESS},
    {"component name", sim::RaidNameProtocol::ComponentName, sim::RaidFmpPlace::Controller,
     u"Tessel RC-755 Front", EFI_SUCCESS},
    {"child firmware handle", sim::RaidNameProtocol::ComponentName2, sim::RaidFmpPlace::Child,
     u"Tessel RC-755 Front", EFI_SUCCESS},
    {"no name for it", sim::RaidNameProtocol::ComponentName2, sim::RaidFmpPlace::Controller,
     std::nullopt, EFI_NOT_FOUND},
    {"no name protocol", sim::RaidNameProtocol::None, sim::RaidFmpPlace::Controller,
     u"Tessel RC-755 Front", EFI_NOT_FOUND},
    {"no driver", sim::RaidNameProtocol::ComponentName2, sim::RaidFmpPlace::NoPciIo,
     u"Tessel RC-755 Front", EFI_NOT_FOUND},
};

// The controller name through the drivers that manage the handle.
TEST_F(RaidDeviceTest, ControllerNameThroughTheManagingDriver) {
  for (const NameCase& C : kNameCases) {
    SCOPED_TRACE(C.Name);
    auto& R = AddRaid(C.Config());
    // The simulator's findings must be empty; the subscript is evaluated only when that assertion
    // fails.
    ASSERT_TRUE(R.Findings().empty()) << R.Findings()[0];
    PoolPtr<CHAR16> Name;
    EXPECT_EQ(arrayflash::GetControllerName(R.FmpHandle(0), Name.Receive()), C.Status);
    if (C.Status == EFI_SUCCESS) {
      ASSERT_TRUE(Name);
      EXPECT_EQ(std::u16string(Name.Get()), *C.ControllerName);
      // A pool copy: the driver's own text stays where it is.
      EXPECT_TRUE(Sim.Pool().IsLiveBlock(Name.Get()));
    } else {
      // On failure the out-parameter stays null, so the caller has nothing to free.
      EXPECT_FALSE(Name);
    }
    Name.Reset();
    Raid.reset();
  }
}

// Every allocation of the look-up failing in turn: no name and
// EFI_OUT_OF_RESOURCES, whether the name is found or not. A list the
// look-up could not have may have held the driver that names it.
TEST_F(RaidDeviceTest, ControllerNameUnderEachFailingAllocation) {
  for (const NameCase& C : kNameCases) {
    SCOPED_TRACE(C.Name);
    auto& R = AddRaid(C.Config());
    // The text the observe step should yield on a clean run: the controller's name, or "(none)"
    // when it has none.
    const std::u16string Clean = C.ControllerName.value_or(u"(none)");
    PoolPtr<CHAR16> Name;
    // Setup is empty; the call fills Name, and the observe step turns it into UTF-8 and frees it,
    // so no run leaks into the next.
    const sim::SweepSteps Steps = {
        {},
        [&] { return arrayflash::GetControllerName(R.FmpHandle(0), Name.Receive()); },
        [&] {
          std::string Text = Name ? sim::Utf8Of(std::u16string(Name.Get())) : "(none)";
          Name.Reset();
          return Text;
        }};
    // A clean run first, with no allocation failing, pins down the expected status and text.
    EXPECT_EQ(Steps.Call(), C.Status);
    EXPECT_EQ(Steps.Observe(), C.Status == EFI_SUCCESS ? sim::Utf8Of(Clean) : "(none)");
    sim::SweepAgainstCleanRun(Sim.Pool(), sim::Allocations(Sim.Pool()), Steps,
                              {{EFI_OUT_OF_RESOURCES}, "(none)", false});
    Raid.reset();
  }
}

// The lists the look-up walks (a handle's protocols, a protocol's openers)
// end where their count says: past each one this test puts an opener that
// would name every controller "Trap".
namespace trap {

// A protocol GUID that exists only here: the trap protocol appended past the end of each handle's
// protocol list.
const EFI_GUID kGuid = {
    0x7e55a11c, 0x0f0e, 0x4d3b, {0x9a, 0x21, 0x5c, 0x0d, 0x4e, 0x1f, 0x6b, 0x02}};
// The handle that carries the trap name protocol, filled in by InstallProtocol.
EFI_HANDLE gDriver = nullptr;
EFI_HANDLE gTarget = nullptr;  // the handle whose name is looked up
// The real boot services, saved so the wrappers can call through and the test can restore them.
EFI_OPEN_PROTOCOL_INFORMATION gOpeners = nullptr;
EFI_PROTOCOLS_PER_HANDLE gProtocols = nullptr;
const CHAR16 kName[] = u"Trap";

EFI_STATUS EFIAPI DriverName(EFI_COMPONENT_NAME2_PROTOCOL*, const CHAR8*, CHAR16** Name) {
  *Name = const_cast<CHAR16*>(kName);
  return EFI_SUCCESS;
}
// Answers "Trap" for any controller and language, so a look-up that reached a trap entry would
// return "Trap" instead of the real name.
EFI_STATUS EFIAPI ControllerName(EFI_COMPONENT_NAME2_PROTOCOL*, EFI_HANDLE, EFI_HANDLE,
                                 const CHAR8*, CHAR16** Name) {
  *Name = const_cast<CHAR16*>(kName);
  return EFI_SUCCESS;
}
EFI_COMPONENT_NAME2_PROTOCOL gNames = {DriverName, ControllerName, "en-US"};

// The real answer in a block one slot longer; the slot past the count
// holds Last.
template <typename T>
EFI_STATUS Lengthen(T** Buffer, UINTN Count, const T& Last) {
  // A block of Count+1 entries: for Count 3, slots 0 to 2 hold the real answer and slot 3 holds
  // Last.
  T* Longer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, (Count + 1) * sizeof(T),
                                  reinterpret_cast<VOID**>(&Longer)))) {
    // On failure the real answer is freed and the caller gets EFI_OUT_OF_RESOURCES, as a failing
    // allocation in the real service would give.
    gBS->FreePool(*Buffer);
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN I = 0; I < Count; ++I) Longer[I] = (*Buffer)[I];
  Longer[Count] = Last;
  // The caller frees the longer block with FreePool as it would the real one.
  gBS->FreePool(*Buffer);
  *Buffer = Longer;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Openers(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** Entries, UINTN* Count) {
  // The trap opener: the trap driver opened the target by driver and by child controller, once,
  // which is what a look-up for the managing driver would follow.
  const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY Trap = {
      gDriver, gTarget, EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, 1};
  // Asked about the trap protocol itself, the answer is a one-entry list.
  if (Protocol != nullptr && *Protocol == kGuid) {
    // The trap protocol: its only opener is the trap driver.
    *Count = 0;
    *Entries = nullptr;
    if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, sizeof Trap,
                                    reinterpret_cast<VOID**>(Entries)))) {
      return EFI_OUT_OF_RESOURCES;
    }
    **Entries = Trap;
    *Count = 1;
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = gOpeners(Handle, Protocol, Entries, Count);
  if (EFI_ERROR(Status)) return Status;
  // Any other protocol gets the real openers with the trap entry placed past the count.
  return Lengthen(Entries, *Count, Trap);
}

EFI_STATUS EFIAPI Protocols(EFI_HANDLE Handle, EFI_GUID*** Guids, UINTN* Count) {
  EFI_STATUS Status = gProtocols(Handle, Guids, Count);
  if (EFI_ERROR(Status)) return Status;
  // The trap GUID sits one slot past the handle's real protocol count.
  return Lengthen(Guids, *Count, const_cast<EFI_GUID*>(&kGuid));
}

}  // namespace trap

TEST_F(RaidDeviceTest, ControllerNameReadsNoListPastItsCount) {
  ASSERT_EQ(
      Sim.Handles().InstallProtocol(&trap::gDriver, gEfiComponentName2ProtocolGuid, &trap::gNames),
      EFI_SUCCESS);
  // The boot services are swapped only around the loop and put back before the trap driver is
  // uninstalled.
  trap::gOpeners = gBS->OpenProtocolInformation;
  trap::gProtocols = gBS->ProtocolsPerHandle;
  gBS->OpenProtocolInformation = trap::Openers;
  gBS->ProtocolsPerHandle = trap::Protocols;
  for (const NameCase& C : kNameCases) {
    SCOPED_TRACE(C.Name);
    auto& R = AddRaid(C.Config());
    // The trap entries name the controller under test, so an overread would visibly change its
    // name.
    trap::gTarget = R.FmpHandle(0);
    PoolPtr<CHAR16> Name;
    EXPECT_EQ(arrayflash::GetControllerName(R.FmpHandle(0), Name.Receive()), C.Status);
    // The name is the real one or none; it is never "Trap".
    EXPECT_EQ(Name ? std::u16string(Name.Get()) : u"(none)",
              C.Status == EFI_SUCCESS ? *C.ControllerName : u"(none)");
    Name.Reset();
    Raid.reset();
  }
  gBS->OpenProtocolInformation = trap::gOpeners;
  gBS->ProtocolsPerHandle = trap::gProtocols;
  EXPECT_EQ(
      Sim.Handles().UninstallProtocol(trap::gDriver, gEfiComponentName2ProtocolGuid, &trap::gNames),
      EFI_SUCCESS);
}

}  // namespace
}  // namespace arrayflashtest
