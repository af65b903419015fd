/*
 * Turns the "scsi" value of machine.json into a sim::ScsiConfig and a list of faults, then builds
 * the disks and registers their state report. ReadScsi goes through the "disks" list in order. For
 * each disk it reads the inquiry strings, the optional page DC and the disk's faults. Faults are
 * held as ArmedFault records tagged with the disk's list position, because the disks they arm do
 * not exist until sim::ScsiDisks is built from the finished config. SetupScsi reads first, then
 * builds the disks, then arms the faults, and stops at the first failure of any step.
 * ReadScsiConfig does the same reading but drops the faults.
 */
#include "sim/tesselsim/scsi_devices.h"

#include <memory>

#include "sim/tesselsim/json_read.h"

namespace tesselsim {

using namespace json;

namespace {

// Every key is optional, and one that is absent leaves that field of *P as it was. Text fields go
// through Printable with the width each one takes, such as 20 for the serial and 24 for the tag.
// The two SAS addresses may use the full 64-bit range.
void ReadPage(const Json& V, const std::string& Path, sim::ScsiPageDC* P) {
  CheckKeys(V, Path,
            {"serial", "sas_address_1", "sas_address_2", "width", "height", "device_id", "year",
             "week", "day", "tag"});
  auto Get = [&](const char* Key, std::string* Out, size_t Width) {
    if (const Json* X = Find(V, Key)) *Out = Printable(*X, Member(Path, Key), Width);
  };
  Get("serial", &P->Serial, 20);
  Get("width", &P->Width, 4);
  Get("height", &P->Height, 4);
  Get("device_id", &P->DeviceId, 8);
  Get("year", &P->Year, 4);
  Get("week", &P->Week, 2);
  Get("day", &P->Day, 2);
  Get("tag", &P->Tag, 24);
  if (const Json* X = Find(V, "sas_address_1"))
    P->SasAddress1 = Number(*X, Member(Path, "sas_address_1"), ~UINT64(0));
  if (const Json* X = Find(V, "sas_address_2"))
    P->SasAddress2 = Number(*X, Member(Path, "sas_address_2"), ~UINT64(0));
}

// One fault read from a disk's "faults" list, held until the disk exists. Disk is the disk's
// position in the "disks" list, not its target. When From is set, N is the first matching command
// that fails and FailFrom gets it. Otherwise N is the count passed to FailNext.
struct ArmedFault {
  size_t Disk;
  sim::ScsiCommandMatch Match;
  sim::ScsiFault F;
  bool From;
  UINT64 N;
};

// Without "command", "next" or "from", a fault matches any command with a count of 1, so {"kind":
// "status"} alone arms FailNext(disk, Any, 1, ...).
ArmedFault ReadFault(const Json& E, const std::string& Path, size_t Disk) {
  CheckKeys(E, Path, {"command", "kind", "status", "code", "length", "next", "from"});
  ArmedFault A{Disk, sim::ScsiCommandMatch::Any, {}, false, 1};
  if (const Json* X = Find(E, "command")) {
    A.Match = Choice<sim::ScsiCommandMatch>(*X, Member(Path, "command"),
                                            {{"any", sim::ScsiCommandMatch::Any},
                                             {"standard", sim::ScsiCommandMatch::Standard},
                                             {"page_dc", sim::ScsiCommandMatch::PageDC}});
  }
  // "kind" has no default: a fault without it is rejected here, before the dereference below.
  if (!Find(E, "kind")) Fail(Path, "needs \"kind\"");
  A.F.Kind = Choice<sim::ScsiFaultKind>(*Find(E, "kind"), Member(Path, "kind"),
                                        {{"status", sim::ScsiFaultKind::Status},
                                         {"target_status", sim::ScsiFaultKind::TargetStatus},
                                         {"host_status", sim::ScsiFaultKind::HostStatus},
                                         {"short_transfer", sim::ScsiFaultKind::ShortTransfer},
                                         {"page_code", sim::ScsiFaultKind::PageCode}});
  if (const Json* X = Find(E, "status")) A.F.Status = EfiStatus(*X, Member(Path, "status"));
  // The code is capped at 0xFF so that it fits UINT8. The length is capped at 0xFFFF even though
  // it is stored as UINT32.
  if (const Json* X = Find(E, "code")) A.F.Code = UINT8(Number(*X, Member(Path, "code"), 0xFF));
  if (const Json* X = Find(E, "length"))
    A.F.Length = UINT32(Number(*X, Member(Path, "length"), 0xFFFF));
  const Json* Next = Find(E, "next");
  const Json* From = Find(E, "from");
  // "next" and "from" pick the two arming modes, so naming both is an error rather than letting
  // one of them win.
  if (Next != nullptr && From != nullptr) Fail(Path, "\"next\" or \"from\", not both");
  if (From != nullptr) {
    A.From = true;
    A.N = Number(*From, Member(Path, "from"), ~UINT64(0));
    if (A.N == 0) Fail(Member(Path, "from"), "counts from 1");
  } else if (Next != nullptr) {
    // "next" is capped at 0xFFFFFFFF because SetupScsi narrows N to UINT32 when it calls FailNext.
    A.N = Number(*Next, Member(Path, "next"), 0xFFFFFFFF);
  }
  return A;
}

void ReadScsi(const Json& V, sim::ScsiConfig* Out, std::vector<ArmedFault>* Faults) {
  CheckKeys(V, "", {"pci_device", "pci_function", "disks"});
  // The limits 31 and 7 are the largest PCI device and function numbers.
  if (const Json* X = Find(V, "pci_device")) Out->PciDevice = UINT8(Number(*X, "pci_device", 31));
  if (const Json* X = Find(V, "pci_function"))
    Out->PciFunction = UINT8(Number(*X, "pci_function", 7));
  const Json* X = Find(V, "disks");
  // Without "disks", Out->Disks keeps whatever it held before.
  if (X == nullptr) return;
  if (!X->is_array()) Fail("disks", "expected a list");
  for (size_t I = 0; I < X->size(); ++I) {
    std::string Path = Item("disks", I);
    const Json& E = (*X)[I];
    CheckKeys(E, Path,
              {"type", "target", "lun", "vendor", "product", "revision", "unit_serial", "page_dc",
               "missing_page", "strict_allocation", "faults"});
    sim::ScsiDiskSpec S;
    // The target defaults to the disk's list position: the third entry gets target 2 unless it
    // gives "target".
    S.Target = UINT16(I);
    if (const Json* Y = Find(E, "type")) S.DeviceType = UINT8(Number(*Y, Member(Path, "type"), 31));
    if (const Json* Y = Find(E, "target"))
      S.Target = UINT16(Number(*Y, Member(Path, "target"), 0xFFFF));
    if (const Json* Y = Find(E, "lun")) S.Lun = UINT16(Number(*Y, Member(Path, "lun"), 0xFFFF));
    if (const Json* Y = Find(E, "vendor")) S.Vendor = Printable(*Y, Member(Path, "vendor"), 8);
    if (const Json* Y = Find(E, "product")) S.Product = Printable(*Y, Member(Path, "product"), 16);
    if (const Json* Y = Find(E, "revision"))
      S.Revision = Printable(*Y, Member(Path, "revision"), 4);
    if (const Json* Y = Find(E, "unit_serial"))
      S.UnitSerial = Printable(*Y, Member(Path, "unit_serial"), 64);
    if (const Json* Y = Find(E, "page_dc")) {
      S.HasPageDC = true;
      ReadPage(*Y, Member(Path, "page_dc"), &S.PageDC);
    }
    if (const Json* Y = Find(E, "missing_page")) {
      S.Missing = Choice<sim::MissingPage>(*Y, Member(Path, "missing_page"),
                                           {{"check_condition", sim::MissingPage::CheckCondition},
                                            {"device_error", sim::MissingPage::DeviceError},
                                            {"ignores_evpd", sim::MissingPage::IgnoresEvpd}});
    }
    if (const Json* Y = Find(E, "strict_allocation"))
      S.StrictAllocation = Bool(*Y, Member(Path, "strict_allocation"));
    // The check is against disks already accepted, so the later of two clashing entries is the one
    // the error names. For example, an entry at position 1 with "target": 0 clashes with entry 0
    // when both keep the same LUN.
    for (const sim::ScsiDiskSpec& Other : Out->Disks) {
      if (Other.Target == S.Target && Other.Lun == S.Lun)
        Fail(Path, "another disk has that target and LUN");
    }
    if (const Json* Y = Find(E, "faults")) {
      std::string FaultsPath = Member(Path, "faults");
      if (!Y->is_array()) Fail(FaultsPath, "expected a list");
      for (size_t K = 0; K < Y->size(); ++K) {
        // Each fault carries I, this disk's position in the list, which SetupScsi later passes to
        // FailFrom or FailNext.
        Faults->push_back(ReadFault((*Y)[K], Item(FaultsPath, K), I));
      }
    }
    Out->Disks.push_back(S);
  }
}

}  // namespace

// Faults are read and checked like any other key, then discarded with the local vector, so nothing
// is armed.
bool ReadScsiConfig(const Json& Value, sim::ScsiConfig* Out, std::string* Error) {
  std::vector<ArmedFault> Faults;
  return Reading("value", Error, [&] { ReadScsi(Value, Out, &Faults); });
}

// One object per disk with its identity, then every logged command line. "findings" appears only
// when the disks reported any.
Json ScsiState(const sim::ScsiDisks& Disks) {
  Json State = Json::object();
  Json List = Json::array();
  for (size_t I = 0; I < Disks.Count(); ++I) {
    const sim::ScsiDiskSpec& S = Disks.Spec(I);
    Json E = Json::object();
    E["target"] = S.Target;
    E["lun"] = S.Lun;
    E["type"] = S.DeviceType;
    E["vendor"] = S.Vendor;
    E["product"] = S.Product;
    E["page_dc"] = S.HasPageDC;
    List.push_back(std::move(E));
  }
  State["disks"] = std::move(List);
  State["commands"] = Disks.LogLines();
  if (!Disks.Findings().empty()) State["findings"] = Disks.Findings();
  return State;
}

bool SetupScsi(DeviceSetup& Setup, const Json& Config, std::string* Error) {
  sim::ScsiConfig C;
  std::vector<ArmedFault> Faults;
  if (!Reading("value", Error, [&] { ReadScsi(Config, &C, &Faults); })) return false;
  // Building the disks may produce findings about the config. The first one becomes *Error and the
  // setup fails before any fault is armed.
  auto Disks = std::make_shared<sim::ScsiDisks>(Setup.Machine, std::move(C));
  if (!Disks->Findings().empty()) {
    *Error = Disks->Findings().front();
    return false;
  }
  // Faults are armed only after the disks exist, and in the order they were read: disk by disk,
  // then in list order within each disk.
  for (const ArmedFault& A : Faults) {
    if (A.From) {
      Disks->FailFrom(A.Disk, A.Match, A.N, A.F);
    } else {
      Disks->FailNext(A.Disk, A.Match, UINT32(A.N), A.F);
    }
  }
  // The reporter's lambda holds its own shared_ptr, so the disks are still there when the report
  // is made at the end of the run. Keep holds a second reference.
  Setup.AddStateReporter("scsi", [Disks] { return ScsiState(*Disks); });
  Setup.Keep(Disks);
  return true;
}

}  // namespace tesselsim
