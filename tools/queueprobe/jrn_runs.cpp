// The journal test runs of "queueprobe jrn": canned device inventories
// handed to the journal access service, and the controller's event and
// inventory logs fetched through it.
#include "support/print.h"
#include "tools/queueprobe/queueprobe.h"

namespace queueprobe {

namespace {

constexpr const CHAR8* kTrue = "TRUE";

// The canned applications and their lists.
constexpr JRN_APPLICATION kBiosApp = {"BIOS", "0.2.0", "Tessel System BIOS"};
constexpr JRN_APPLICATION kControllerApp = {"FRMW", "1.44", "Tessel MC-20 Firmware"};
constexpr JRN_APPLICATION kDiskApp = {"FRMW", "S206", "Tessel SX-9120 Firmware"};
constexpr JRN_APPLICATION kBackplaneApp = {"FRMW", "1.05", "Tessel BP-12 Firmware"};
constexpr JRN_APPLICATION kNicApp = {"FRMW", "1.34", "Tessel NX-5720 Boot Code"};
constexpr JRN_APPLICATION kRaidApp = {"FRMW", "6.0.1-0039", "Tessel RC-755 Firmware"};
constexpr JRN_APPLICATION kRaidOptionApp = {"APP", "5.0.1-0024", "Tessel RC-755 Option ROM"};
constexpr JRN_APPLICATION kRaid3App = {"FRMW", "6.1.0-0084", "Tessel RC-760 Firmware"};

// Each node holds one application and the next node, and nullptr ends a list. kRaidWithOption is
// the only two-node list: the RAID firmware, then kRaidOptionTail.
constexpr JRN_APPLICATION_NODE kBiosList = {&kBiosApp, nullptr};
constexpr JRN_APPLICATION_NODE kControllerList = {&kControllerApp, nullptr};
constexpr JRN_APPLICATION_NODE kDiskList = {&kDiskApp, nullptr};
constexpr JRN_APPLICATION_NODE kBackplaneList = {&kBackplaneApp, nullptr};
constexpr JRN_APPLICATION_NODE kNicList = {&kNicApp, nullptr};
constexpr JRN_APPLICATION_NODE kRaidList = {&kRaidApp, nullptr};
constexpr JRN_APPLICATION_NODE kRaidOptionTail = {&kRaidOptionApp, nullptr};
constexpr JRN_APPLICATION_NODE kRaidWithOption = {&kRaidApp, &kRaidOptionTail};
constexpr JRN_APPLICATION_NODE kRaid3List = {&kRaid3App, nullptr};

// PCI ids of the canned RAID controllers (invented).
constexpr UINT64 kRaidVendor = 0x1E3A;
// Both canned controllers share the vendor and subdevice ids; only the device id tells the two
// kinds apart.
constexpr UINT64 kRaidDevice = 0x0073;
constexpr UINT64 kRaid3Device = 0x0079;
constexpr UINT64 kRaidSubDevice = 0x1F51;

// Carries a text's address in a UINT64 id field, so such a field holds a pointer, not a number.
UINT64 TextField(const CHAR8* Text) {
  return reinterpret_cast<UINT64>(Text);
}

// Builds a component record. Id1 holds the numeric component id, and Id2 carries kTrue only for
// the BIOS record, 0 otherwise. Id3 carries the location text, which is nullptr for the BIOS and
// the controller. Every other field, Removed included, stays zero from the empty initializer.
JRN_DEVICE_RECORD ComponentDevice(const CHAR8* Name, UINT64 ComponentId,
                                  const JRN_APPLICATION_NODE* Apps, const CHAR8* Where,
                                  bool Bios = false) {
  JRN_DEVICE_RECORD R = {};
  R.Kind = JRN_DEVICE_COMPONENT;
  R.Applications = Apps;
  R.Name = Name;
  R.Id1 = ComponentId;
  R.Id2 = Bios ? TextField(kTrue) : 0;
  R.Id3 = TextField(Where);
  return R;
}

// Builds a PCI record on bus Bus. The vendor goes in both Id1 and Id3, and Device in Id2. Present
// always points at kTrue. Apps may be nullptr, which R1None and R3None use for a controller with
// no application list.
JRN_DEVICE_RECORD PciDevice(const CHAR8* Name, UINT64 Device, UINT64 Bus,
                            const JRN_APPLICATION_NODE* Apps) {
  JRN_DEVICE_RECORD R = {};
  R.Kind = JRN_DEVICE_PCI;
  R.Applications = Apps;
  R.Name = Name;
  R.Id1 = kRaidVendor;
  R.Id2 = Device;
  R.Id3 = kRaidVendor;
  R.SubDevice = kRaidSubDevice;
  R.Bus = Bus;
  R.Present = TextField(kTrue);
  return R;
}

// The canned devices, rebuilt for each run (a test marks one removed).
struct Devices {
  // Devices is built afresh on RunTest's stack for each call, so a Removed mark set by test 9 or
  // 19 never carries into a later run.
  JRN_DEVICE_RECORD Bios = ComponentDevice("Tessel System BIOS", 159, &kBiosList, nullptr, true);
  JRN_DEVICE_RECORD Controller =
      ComponentDevice("Tessel MC-20 Management Controller", 20137, &kControllerList, nullptr);
  // Disk0 and Disk1 share component id 25227 and differ only in their location text.
  JRN_DEVICE_RECORD Disk0 =
      ComponentDevice("Tessel SX-9120 Disk", 25227, &kDiskList, "CtrlId 0 DeviceId 0");
  JRN_DEVICE_RECORD Disk1 =
      ComponentDevice("Tessel SX-9120 Disk", 25227, &kDiskList, "CtrlId 0 DeviceId 1");
  JRN_DEVICE_RECORD Backplane = ComponentDevice("Tessel BP-12 Backplane", 11204, &kBackplaneList,
                                                "CtrlId 0 DeviceId 20 Backplane");
  JRN_DEVICE_RECORD Nic = ComponentDevice("Tessel NX-5720 Adapter", 13313, &kNicList, "BComFam");
  // R1, R1App and R1None are the same controller on bus 6 with three application lists: the
  // firmware alone, the firmware then the option ROM, and none. R3 and R3None pair up likewise on
  // bus 8.
  JRN_DEVICE_RECORD R1 = PciDevice("Tessel RC-755 Controller", kRaidDevice, 6, &kRaidList);
  JRN_DEVICE_RECORD R1App = PciDevice("Tessel RC-755 Controller", kRaidDevice, 6, &kRaidWithOption);
  JRN_DEVICE_RECORD R1None = PciDevice("Tessel RC-755 Controller", kRaidDevice, 6, nullptr);
  JRN_DEVICE_RECORD R2 = PciDevice("Tessel RC-755 Controller", kRaidDevice, 7, &kRaidList);
  JRN_DEVICE_RECORD R3 = PciDevice("Tessel RC-760 Controller", kRaid3Device, 8, &kRaid3List);
  JRN_DEVICE_RECORD R3None = PciDevice("Tessel RC-760 Controller", kRaid3Device, 8, nullptr);
};

// List has kMaxList slots plus one more that stays nullptr, so every list built here ends with a
// null entry. The largest sample, nine records, fits.
constexpr UINTN kMaxList = 10;

VOID PrintJrnHelp() {
  Print(u"queueprobe jrn test usage:\n");
  Print(u"  test=1:  JRN WriteInventory of NULL pointer \n");
  Print(u"  test=2:  JRN WriteInventory of single ComponentID device\n");
  Print(u"  test=3:  JRN WriteInventory of single PCI device\n");
  Print(u"  test=4:  JRN WriteInventory of sample 1 complete inventory\n");
  Print(u"  test=5:  JRN WriteInventory of sample 2 complete inventory\n");
  Print(u"  test=6:  JRN WriteInventory of smp 3 compl inventory (App vary)\n");
  Print(u"  test=7:  JRN WriteInventory of smp 4 compl inventory (NULL app lst)\n");
  Print(u"  test=9:  JRN WriteInventory of sample 1 compl minus one\n");
  Print(u"  test=11:  JRN WriteInventory of NULL first Device pointer \n");
  Print(u"  test=14:  JRN WriteInventoryFromQ of sample 1 compl invent\n");
  Print(u"  test=19:  JRN WriteInventoryFromQ of samp 1 compl minus 1\n");
  Print(u"  test=21:  JRN RetrieveEventLogV1 \n");
  Print(u"  test=22:  JRN RetrieveInventoryLogV1 \n");
}

// Prints only on failure, and the message has no line break of its own.
VOID Check(const CHAR16* Member, EFI_STATUS Status) {
  if (EFI_ERROR(Status)) Print(u"%s returns status = %X", Member, UINT32(Status));
}

// A member the table lacks answers EFI_UNSUPPORTED (reported as any failing
// call is); only WriteToInventoryLogV1 is checked when the service is found.
template <typename Member, typename... Args>
EFI_STATUS Call(Member Function, Args... Arguments) {
  // Function is a member of the service table. A null member gives EFI_UNSUPPORTED instead of a
  // call through null, and Check reports it like any refused call.
  return Function != nullptr ? Function(Arguments...) : EFI_UNSUPPORTED;
}

// List is passed as it is, nullptr included (test 1), and this member is called without the null
// check that Call makes.
VOID WriteList(JRN_ACCESS_PROTOCOL* P, JRN_DEVICE_RECORD** List) {
  Check(u"WriteToInventoryLogV1", P->WriteToInventoryLogV1(P, List));
}

VOID RunTest(JRN_ACCESS_PROTOCOL* P, UINT32 TestId, UINT32 Flags) {
  Devices D;
  // Zero-initialized, so after Fill copies N records the entry at N is nullptr and ends the list.
  // Test 11 passes it untouched, so it ends at its first slot.
  JRN_DEVICE_RECORD* List[kMaxList + 1] = {};
  // Sample 1: the eight devices of a complete inventory.
  JRN_DEVICE_RECORD* Sample1[] = {&D.Bios,  &D.Controller, &D.R1,        &D.R2,
                                  &D.Disk0, &D.Disk1,      &D.Backplane, &D.Nic};
  // Copies at most kMaxList pointers, so the final slot is never written. For example, Count 9
  // fills List[0] to List[8], and List[9] stays nullptr.
  auto Fill = [&List](JRN_DEVICE_RECORD* const* Items, UINTN Count) {
    for (UINTN I = 0; I < Count && I < kMaxList; ++I) List[I] = Items[I];
  };
  switch (TestId) {
    case 0:
      // The help text appears only when Flags is 0.
      if (Flags == 0) PrintJrnHelp();
      return;
    case 1:
      WriteList(P, nullptr);
      return;
    case 2:
      List[0] = &D.Bios;
      WriteList(P, List);
      return;
    case 3:
      List[0] = &D.R1;
      WriteList(P, List);
      return;
    case 4:
    case 9:
      // Tests 4 and 9 send the same eight records; test 9 first marks Disk0 removed.
      if (TestId == 9) D.Disk0.Removed = 1;
      Fill(Sample1, 8);
      WriteList(P, List);
      return;
    case 5:
    case 6:
    case 7: {
      // Test 5 uses R1 and R3, test 6 uses R1App and R3None, and test 7 uses R1None and R3. R2
      // keeps its list in all three.
      JRN_DEVICE_RECORD* R1 = TestId == 6 ? &D.R1App : TestId == 7 ? &D.R1None : &D.R1;
      JRN_DEVICE_RECORD* R3 = TestId == 6 ? &D.R3None : &D.R3;
      JRN_DEVICE_RECORD* Sample2[] = {&D.Bios, &D.Controller, &D.Disk0,     R1,    &D.R2,
                                      R3,      &D.Disk1,      &D.Backplane, &D.Nic};
      Fill(Sample2, 9);
      WriteList(P, List);
      return;
    }
    case 11:
      // The list ends at once.
      WriteList(P, List);
      return;
    case 14:
    case 19: {
      if (TestId == 19) D.Disk0.Removed = 1;
      // Each entry takes a copy of a Sample1 record and is chained through Next, with the last
      // entry's Next set to nullptr. The copies are taken after the Removed mark, so test 19 sends
      // Disk0 as removed.
      JRN_DEVICE_QUEUE_ENTRY Queue[8] = {};
      for (UINTN I = 0; I < 8; ++I) {
        Queue[I].Device = *Sample1[I];
        Queue[I].Next = I + 1 < 8 ? &Queue[I + 1] : nullptr;
      }
      Check(u"WriteToInventoryLogFromQV1", Call(P->WriteToInventoryLogFromQV1, P, Queue));
      return;
    }
    case kTestQueryEvents:
      Print(u"Query Events\n");
      Check(u"RetrieveEventLogV1", Call(P->RetrieveEventLogV1, P));
      return;
    case kTestQueryInventory:
      Print(u"Query Inventory\n");
      Check(u"RetrieveInventoryLogV1", Call(P->RetrieveInventoryLogV1, P));
      return;
    default:
      Print(u"Unimplemented.\n");
      return;
  }
}

}  // namespace

// Runs one test and always answers EFI_SUCCESS, whatever the service returned; a failure shows
// only through Check's printout. Start and End bracket just RunTest for TraceTimes.
EFI_STATUS sendJRNWriteInventory(JRN_ACCESS_PROTOCOL* Protocol, UINT32 TestId, UINT32 Flags) {
  Trace(u"%a: Entering JRN Access Session with version %d: \n", "sendJRNWriteInventory",
        UINT32(Protocol->Version));
  EFI_TIME Start = Now();
  RunTest(Protocol, TestId, Flags);
  EFI_TIME End = Now();
  Trace(u"%a: Back from JRN Access Session: %r\n", "sendJRNWriteInventory", EFI_SUCCESS);
  TraceTimes(Start, End);
  return EFI_SUCCESS;
}

}  // namespace queueprobe
