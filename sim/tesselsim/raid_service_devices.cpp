/*
 * Reads the "raid_mgmt" value of machine.json into a sim::RaidServiceConfig, builds the simulated
 * RAID management service from it and reports what the service saw. ReadService reads each
 * controller with ReadController. That function takes the sections in a fixed order because later
 * sections index earlier ones: "fill" rebuilds the whole state first, disks name enclosures,
 * locked, foreign, virtual and hot-spare entries name disks, and hot spares name virtual disks.
 * The small readers (Level, Levels, Indexes, Passphrase, ReadAdapter, ReadEnclosure, ReadDisk,
 * ReadFault) each write one part of the controller state or stop with Fail. SetupRaidService
 * refuses the configuration when the constructed service reports findings, and otherwise registers
 * a reporter built on RaidServiceState.
 */
#include "sim/tesselsim/raid_service_devices.h"

#include <memory>
#include <utility>

#include "sim/tesselsim/json_read.h"

namespace tesselsim {

using namespace json;

namespace {

// The longest name the service answers in UTF-16.
constexpr size_t kNameChars = 255;

// Names accepted for a RAID level and the single bit each one stands for; Level turns "RAID 5"
// into 0x40.
constexpr std::pair<std::string_view, UINT32> kLevels[] = {
    {"Volume", 0x1},     {"RAID 0", 0x2},     {"RAID 1", 0x4},     {"RAID 2", 0x8},
    {"RAID 3", 0x10},    {"RAID 4", 0x20},    {"RAID 5", 0x40},    {"RAID 6", 0x80},
    {"RAID 7", 0x100},   {"RAID 8", 0x200},   {"RAID 9", 0x400},   {"RAID 10", 0x800},
    {"RAID 30", 0x1000}, {"RAID 50", 0x2000}, {"RAID 60", 0x4000}, {"RAID 1c", 0x8000},
    {"RAID 5c", 0x10000}};

// A RAID level: its name ("RAID 5") or its bit.
UINT32 Level(const Json& Value, const std::string& Path) {
  // A name from kLevels returns its bit. Any other string must begin with "0x" and is handed to
  // Number with the rest, so "RAID 11" fails while "0x40" does not.
  if (Value.is_string()) {
    std::string Name = Value.get<std::string>();
    for (const auto& [N, Bit] : kLevels) {
      if (Name == N) return Bit;
    }
    if (Name.rfind("0x", 0) != 0) Fail(Path, "\"" + Name + "\" is not a RAID level");
  }
  return UINT32(Number(Value, Path, 0xFFFFFFFF));
}

// A mask of levels: a number or a list of levels.
UINT32 Levels(const Json& Value, const std::string& Path) {
  // A list ORs its levels together: ["RAID 1", "RAID 5"] gives 0x4 | 0x40 = 0x44, and an empty
  // list gives 0. A non-list is read as the whole mask.
  if (!Value.is_array()) return UINT32(Number(Value, Path, 0xFFFFFFFF));
  UINT32 Mask = 0;
  for (size_t I = 0; I < Value.size(); ++I) Mask |= Level(Value[I], Item(Path, I));
  return Mask;
}

// Reads a list of indexes, each below Limit, reporting the bad item as "no <What> N". With Limit
// 4, [0, 4] fails on item 1 with "no disk 4". Duplicates are kept as given.
std::vector<size_t> Indexes(const Json& Value, const std::string& Path, size_t Limit,
                            const char* What) {
  if (!Value.is_array()) Expected(Path, "a list", Value);
  std::vector<size_t> Out;
  for (size_t I = 0; I < Value.size(); ++I) {
    UINT64 N = Number(Value[I], Item(Path, I), 0xFFFF);
    if (N >= Limit) Fail(Item(Path, I), std::string("no ") + What + " " + std::to_string(N));
    Out.push_back(size_t(N));
  }
  return Out;
}

std::vector<UINT8> Passphrase(const Json& Value, const std::string& Path) {
  // Text is capped at RAID_PASSPHRASE_SIZE - 1 characters and returned as its bytes, without any
  // added terminator.
  std::string Text = Printable(Value, Path, RAID_PASSPHRASE_SIZE - 1);
  if (Text.empty()) Fail(Path, "expected a pass phrase, found an empty text");
  return std::vector<UINT8>(Text.begin(), Text.end());
}

// Takes no CheckKeys of its own because its keys sit in the controller object, whose key list
// ReadController checks. A key that is absent leaves the field as the caller set it, which may be
// a "fill" default.
void ReadAdapter(const Json& E, const std::string& Path, sim::RaidAdapterSpec* A) {
  auto Id16 = [&](const char* Key, UINT16* Field) {
    if (const Json* X = Find(E, Key)) *Field = UINT16(Number(*X, Member(Path, Key), 0xFFFF));
  };
  Id16("vendor_id", &A->VendorId);
  Id16("device_id", &A->DeviceId);
  Id16("sub_vendor_id", &A->SubVendorId);
  Id16("sub_device_id", &A->SubDeviceId);
  if (const Json* X = Find(E, "name")) {
    if (X->is_null()) {
      // Null clears the optional name, as it does for "firmware_version" below; a string sets it,
      // up to kNameChars.
      A->Name.reset();
    } else {
      A->Name = Printable16(*X, Member(Path, "name"), kNameChars);
    }
  }
  if (const Json* X = Find(E, "fqdd")) A->Fqdd = Printable16(*X, Member(Path, "fqdd"), kNameChars);
  if (const Json* X = Find(E, "obj_version"))
    A->ObjVersion = UINT32(Number(*X, Member(Path, "obj_version"), 0xFFFFFFFF));
  if (const Json* X = Find(E, "wwn")) A->Wwn = Number(*X, Member(Path, "wwn"), ~UINT64(0));
  if (const Json* X = Find(E, "firmware_version")) {
    if (X->is_null()) {
      A->FirmwareVersion.reset();
    } else {
      A->FirmwareVersion = Printable16(*X, Member(Path, "firmware_version"), kNameChars);
    }
  }
  if (const Json* X = Find(E, "raid_levels"))
    A->SupportedRaidLevels = Levels(*X, Member(Path, "raid_levels"));
  if (const Json* X = Find(E, "attributes"))
    A->Attributes = UINT32(Number(*X, Member(Path, "attributes"), 0xFFFFFFFF));
  if (const Json* X = Find(E, "max_lds"))
    A->MaxLds = UINT32(Number(*X, Member(Path, "max_lds"), 0xFFFFFFFF));
  if (const Json* X = Find(E, "modes")) {
    std::string P = Member(Path, "modes");
    // Each mode is one byte, from 0 to 255, and the mode keys are checked separately from the
    // controller's keys.
    CheckKeys(*X, P,
              {"security", "uncertified", "load_balance", "learn", "check_consistency",
               "patrol_read", "copy_back"});
    auto Mode = [&](const char* Key, UINT8* Field) {
      if (const Json* Y = Find(*X, Key)) *Field = UINT8(Number(*Y, Member(P, Key), 0xFF));
    };
    Mode("security", &A->SecurityMode);
    Mode("uncertified", &A->UncertifiedMode);
    Mode("load_balance", &A->LoadBalanceMode);
    Mode("learn", &A->LearnMode);
    Mode("check_consistency", &A->CheckConsistencyMode);
    Mode("patrol_read", &A->PatrolReadMode);
    Mode("copy_back", &A->CopyBackMode);
  }
  if (const Json* X = Find(E, "rates")) {
    std::string P = Member(Path, "rates");
    if (!X->is_array()) Expected(P, "a list", *X);
    // RAID_RATE_COUNT bounds the list; the message states it as 8.
    if (X->size() > RAID_RATE_COUNT) Fail(P, "at most 8 rates");
    // All rate slots are cleared first, so slots past the list's end, and null entries, stay empty
    // rather than keeping earlier rates.
    A->Rates = {};
    for (size_t I = 0; I < X->size(); ++I) {
      const Json& R = (*X)[I];
      std::string RP = Item(P, I);
      if (R.is_null()) continue;  // an empty slot
      CheckKeys(R, RP, {"name", "editable", "value"});
      const Json* Name = Find(R, "name");
      if (Name == nullptr) Fail(RP, "a rate needs a name");
      A->Rates[I].Name = Printable16(*Name, Member(RP, "name"), kNameChars);
      if (const Json* Y = Find(R, "editable"))
        A->Rates[I].Editable = Bool(*Y, Member(RP, "editable"));
      if (const Json* Y = Find(R, "value"))
        A->Rates[I].Value = UINT8(Number(*Y, Member(RP, "value"), 127));
    }
  }
}

// Only the keys given change *S; the caller has already set a default DeviceId.
void ReadEnclosure(const Json& E, const std::string& Path, sim::RaidEnclosureSpec* S) {
  CheckKeys(E, Path,
            {"device_id", "slots", "position", "port", "multipath", "service_tag", "asset_tag",
             "revision"});
  if (const Json* X = Find(E, "device_id"))
    S->DeviceId = UINT32(Number(*X, Member(Path, "device_id"), 0xFFFFFFFF));
  if (const Json* X = Find(E, "slots"))
    S->SlotCount = UINT8(Number(*X, Member(Path, "slots"), 255));
  if (const Json* X = Find(E, "position"))
    S->Position = UINT8(Number(*X, Member(Path, "position"), 255));
  if (const Json* X = Find(E, "port")) S->Port = UINT8(Number(*X, Member(Path, "port"), 127));
  if (const Json* X = Find(E, "multipath")) S->Multipath = Bool(*X, Member(Path, "multipath"));
  if (const Json* X = Find(E, "service_tag"))
    S->ServiceTag = Printable(*X, Member(Path, "service_tag"), 10);
  if (const Json* X = Find(E, "asset_tag"))
    S->AssetTag = Printable(*X, Member(Path, "asset_tag"), 10);
  if (const Json* X = Find(E, "revision")) S->Revision = Printable(*X, Member(Path, "revision"), 4);
}

// Enclosures is the number of enclosures the controller already has, so the "enclosure" index must
// point at one read or filled earlier. Null detaches the disk from any enclosure.
void ReadDisk(const Json& E, const std::string& Path, size_t Enclosures, sim::RaidDiskSpec* S) {
  CheckKeys(E, Path,
            {"enclosure", "port", "slot", "size", "state", "protocol", "ssd", "fde", "vendor",
             "model", "revision", "serial", "locked"});
  if (const Json* X = Find(E, "enclosure")) {
    if (X->is_null()) {
      S->Enclosure.reset();
    } else {
      UINT64 N = Number(*X, Member(Path, "enclosure"), 0xFFFF);
      if (N >= Enclosures) Fail(Member(Path, "enclosure"), "no enclosure " + std::to_string(N));
      S->Enclosure = size_t(N);
    }
  }
  if (const Json* X = Find(E, "port")) S->Port = UINT8(Number(*X, Member(Path, "port"), 255));
  if (const Json* X = Find(E, "slot")) S->Slot = UINT8(Number(*X, Member(Path, "slot"), 255));
  if (const Json* X = Find(E, "size")) S->Size = Number(*X, Member(Path, "size"), ~UINT64(0));
  if (const Json* X = Find(E, "state")) {
    S->State = Choice<UINT64>(*X, Member(Path, "state"),
                              {{"ready", RAID_STATE_READY},
                               {"failed", RAID_STATE_FAILED},
                               {"foreign", RAID_STATE_FOREIGN},
                               {"offline", RAID_STATE_OFFLINE}});
  }
  if (const Json* X = Find(E, "protocol")) {
    S->Protocol = Choice<UINT32>(*X, Member(Path, "protocol"), {{"sas", 0x20}, {"sata", 0x10}});
  }
  // A true value sets the attribute bit and a false one clears it, so false can remove a bit the
  // disk already had.
  auto Flag = [&](const char* Key, UINT8 Bit) {
    if (const Json* X = Find(E, Key)) {
      if (Bool(*X, Member(Path, Key))) {
        S->Attributes |= Bit;
      } else {
        S->Attributes &= UINT8(~Bit);
      }
    }
  };
  Flag("ssd", RAID_PD_ATTR_SSD);
  Flag("fde", RAID_PD_ATTR_FDE);
  if (const Json* X = Find(E, "vendor")) S->Vendor = Printable(*X, Member(Path, "vendor"), 8);
  if (const Json* X = Find(E, "model")) S->Model = Printable(*X, Member(Path, "model"), 16);
  if (const Json* X = Find(E, "revision")) S->Revision = Printable(*X, Member(Path, "revision"), 4);
  if (const Json* X = Find(E, "serial")) S->Serial = Printable(*X, Member(Path, "serial"), 20);
  if (const Json* X = Find(E, "locked")) {
    std::string P = Member(Path, "locked");
    CheckKeys(*X, P, {"key_id", "passphrase"});
    const Json* Phrase = Find(*X, "passphrase");
    if (Phrase == nullptr) Fail(P, "a locked disk needs the pass phrase of its key");
    S->LockPassphrase = Passphrase(*Phrase, Member(P, "passphrase"));
    // The key id is reset to empty before the optional "key_id", so a lock without one never keeps
    // an older id.
    S->LockKeyId = "";
    if (const Json* Y = Find(*X, "key_id")) S->LockKeyId = Printable(*Y, Member(P, "key_id"), 255);
  }
}

// Reads one injected fault. Only the given keys change the spec.
sim::RaidFaultSpec ReadFault(const Json& F, const std::string& Path) {
  CheckKeys(F, Path, {"interface", "method", "object", "kind", "status", "size", "at", "from"});
  sim::RaidFaultSpec S;
  if (const Json* X = Find(F, "interface")) {
    // "management" selects the management interface, stored as false, and "name" selects the name
    // interface, stored as true.
    S.NameInterface =
        Choice<bool>(*X, Member(Path, "interface"), {{"management", false}, {"name", true}});
  }
  if (const Json* X = Find(F, "method")) {
    // A method name is looked up by scanning codes 1 through 0x107 with MethodName, and the first
    // matching code wins. Numbers and "0x" strings go to Number instead.
    if (X->is_string() && X->get<std::string>().rfind("0x", 0) != 0) {
      std::string Name = X->get<std::string>();
      for (UINT32 Code = 1; Code <= 0x107 && !S.Command; ++Code) {
        const char* N = sim::RaidService::MethodName(Code);
        if (N != nullptr && Name == N) S.Command = Code;
      }
      if (!S.Command) Fail(Member(Path, "method"), "\"" + Name + "\" is not a method");
    } else {
      S.Command = UINT32(Number(*X, Member(Path, "method"), 0xFFFFFFFF));
    }
  }
  if (const Json* X = Find(F, "object")) {
    S.ObjectType = Choice<UINT32>(*X, Member(Path, "object"),
                                  {{"adapter", RAID_OBJECT_ADAPTER},
                                   {"connector", RAID_OBJECT_CONNECTOR},
                                   {"enclosure", RAID_OBJECT_ENCLOSURE},
                                   {"pd", RAID_OBJECT_PD},
                                   {"vd", RAID_OBJECT_VD},
                                   {"battery", RAID_OBJECT_BATTERY}});
  }
  if (const Json* X = Find(F, "kind")) {
    S.What =
        Choice<sim::RaidFaultSpec::Kind>(*X, Member(Path, "kind"),
                                         {{"status", sim::RaidFaultSpec::Kind::Status},
                                          {"short_size", sim::RaidFaultSpec::Kind::ShortSize},
                                          {"long_size", sim::RaidFaultSpec::Kind::LongSize},
                                          {"null_data", sim::RaidFaultSpec::Kind::NullData},
                                          {"null_arrays", sim::RaidFaultSpec::Kind::NullArrays}});
  }
  if (const Json* X = Find(F, "status")) S.Status = EfiStatus(*X, Member(Path, "status"));
  if (const Json* X = Find(F, "size"))
    S.Size = UINT32(Number(*X, Member(Path, "size"), 0xFFFFFFFF));
  const Json* At = Find(F, "at");
  const Json* From = Find(F, "from");
  // "at" gives one call number, and "from" gives the first of a run of calls and sets From.
  if (At != nullptr && From != nullptr) Fail(Path, "give \"at\" or \"from\", not both");
  if (At != nullptr) S.At = Number(*At, Member(Path, "at"), ~UINT64(0));
  if (From != nullptr) {
    S.At = Number(*From, Member(Path, "from"), ~UINT64(0));
    S.From = true;
  }
  // A given "at" or "from" of 0 is refused, since call numbers start at 1.
  if (S.At == 0) Fail(Path, "calls count from 1");
  return S;
}

void ReadController(const Json& E, const std::string& Path, sim::RaidControllerState* S) {
  // This list also covers the keys ReadAdapter reads, since ReadAdapter does no check of its own.
  CheckKeys(E, Path, {"name",          "fqdd",          "obj_version",
                      "wwn",           "vendor_id",     "device_id",
                      "sub_vendor_id", "sub_device_id", "firmware_version",
                      "raid_levels",   "attributes",    "max_lds",
                      "modes",         "rates",         "fill",
                      "enclosures",    "disks",         "locked_disks",
                      "foreign_disks", "virtual_disks", "hot_spares",
                      "key",           "faults",        "pci_device",
                      "pci_function",  "revision",      "name_interface"});
  // "fill" must come first because it replaces all of *S with a generated state: by default 1
  // enclosure of 12 disks. The sections read after it then change or extend that state.
  if (const Json* X = Find(E, "fill")) {
    std::string P = Member(Path, "fill");
    CheckKeys(*X, P, {"enclosures", "disks_per_enclosure"});
    size_t Enclosures = 1, Disks = 12;
    if (const Json* Y = Find(*X, "enclosures"))
      Enclosures = size_t(Number(*Y, Member(P, "enclosures"), 16));
    if (const Json* Y = Find(*X, "disks_per_enclosure"))
      Disks = size_t(Number(*Y, Member(P, "disks_per_enclosure"), 255));
    *S = sim::RaidControllerState::Filled(Enclosures, Disks);
  }
  ReadAdapter(E, Path, &S->Adapter);
  if (const Json* X = Find(E, "enclosures")) {
    std::string P = Member(Path, "enclosures");
    if (!X->is_array()) Expected(P, "a list", *X);
    for (size_t I = 0; I < X->size(); ++I) {
      sim::RaidEnclosureSpec Enc;
      // Default device ids continue from the enclosures already present: with 2 filled ones, the
      // first listed enclosure gets 0x22.
      Enc.DeviceId = UINT32(0x20 + S->Enclosures.size());
      ReadEnclosure((*X)[I], Item(P, I), &Enc);
      S->Enclosures.push_back(Enc);
    }
  }
  if (const Json* X = Find(E, "disks")) {
    std::string P = Member(Path, "disks");
    if (!X->is_array()) Expected(P, "a list", *X);
    for (size_t I = 0; I < X->size(); ++I) {
      sim::RaidDiskSpec D;
      // Disks are read after enclosures so that their "enclosure" index can name any enclosure
      // listed above.
      ReadDisk((*X)[I], Item(P, I), S->Enclosures.size(), &D);
      S->Disks.push_back(D);
    }
  }
  if (const Json* X = Find(E, "locked_disks")) {
    std::string P = Member(Path, "locked_disks");
    if (!X->is_array()) Expected(P, "a list", *X);
    for (size_t I = 0; I < X->size(); ++I) {
      const Json& L = (*X)[I];
      std::string LP = Item(P, I);
      CheckKeys(L, LP, {"disk", "key_id", "passphrase"});
      const Json* Disk = Find(L, "disk");
      const Json* Phrase = Find(L, "passphrase");
      // Unlike a disk's own "locked", this form names an existing disk by index, which can be a
      // filled disk or one listed above.
      if (Disk == nullptr || Phrase == nullptr) Fail(LP, "needs \"disk\" and \"passphrase\"");
      UINT64 N = Number(*Disk, Member(LP, "disk"), 0xFFFF);
      if (N >= S->Disks.size()) Fail(Member(LP, "disk"), "no disk " + std::to_string(N));
      S->Disks[N].LockPassphrase = Passphrase(*Phrase, Member(LP, "passphrase"));
      S->Disks[N].LockKeyId = "";
      if (const Json* Y = Find(L, "key_id"))
        S->Disks[N].LockKeyId = Printable(*Y, Member(LP, "key_id"), 255);
    }
  }
  if (const Json* X = Find(E, "foreign_disks")) {
    // Each listed disk index is set to the foreign state. The indexes are checked against the
    // current disk count.
    for (size_t N : Indexes(*X, Member(Path, "foreign_disks"), S->Disks.size(), "disk")) {
      S->Disks[N].State = RAID_STATE_FOREIGN;
    }
  }
  if (const Json* X = Find(E, "virtual_disks")) {
    std::string P = Member(Path, "virtual_disks");
    if (!X->is_array()) Expected(P, "a list", *X);
    for (size_t I = 0; I < X->size(); ++I) {
      const Json& V = (*X)[I];
      std::string VP = Item(P, I);
      CheckKeys(V, VP, {"name", "level", "disks", "size", "secured"});
      sim::RaidVirtualDiskSpec Spec;
      if (const Json* Y = Find(V, "name"))
        Spec.Name = Printable16(*Y, Member(VP, "name"), kNameChars);
      if (const Json* Y = Find(V, "level")) Spec.RaidLevel = Level(*Y, Member(VP, "level"));
      const Json* Disks = Find(V, "disks");
      if (Disks == nullptr) Fail(VP, "a virtual disk needs its disks");
      // "disks" is required and may name any disk, including a foreign or locked one; no further
      // check is made here.
      Spec.Disks = Indexes(*Disks, Member(VP, "disks"), S->Disks.size(), "disk");
      if (const Json* Y = Find(V, "size")) Spec.Size = Number(*Y, Member(VP, "size"), ~UINT64(0));
      if (const Json* Y = Find(V, "secured")) Spec.Secured = Bool(*Y, Member(VP, "secured"));
      S->VirtualDisks.push_back(Spec);
    }
  }
  if (const Json* X = Find(E, "hot_spares")) {
    std::string P = Member(Path, "hot_spares");
    if (!X->is_array()) Expected(P, "a list", *X);
    for (size_t I = 0; I < X->size(); ++I) {
      const Json& H = (*X)[I];
      std::string HP = Item(P, I);
      CheckKeys(H, HP, {"disk", "kind", "virtual_disks"});
      sim::RaidHotSpareSpec Spec;
      const Json* Disk = Find(H, "disk");
      if (Disk == nullptr) Fail(HP, "a hot spare needs its disk");
      UINT64 N = Number(*Disk, Member(HP, "disk"), 0xFFFF);
      if (N >= S->Disks.size()) Fail(Member(HP, "disk"), "no disk " + std::to_string(N));
      Spec.Disk = size_t(N);
      if (const Json* Y = Find(H, "kind")) {
        Spec.Kind = Choice<UINT8>(
            *Y, Member(HP, "kind"),
            {{"global", RAID_HOTSPARE_GLOBAL}, {"dedicated", RAID_HOTSPARE_DEDICATED}});
      }
      // Read after virtual_disks, so each index must name a virtual disk given in this same
      // controller.
      if (const Json* Y = Find(H, "virtual_disks")) {
        Spec.VirtualDisks =
            Indexes(*Y, Member(HP, "virtual_disks"), S->VirtualDisks.size(), "virtual disk");
      }
      S->HotSpares.push_back(Spec);
    }
  }
  if (const Json* X = Find(E, "key")) {
    std::string P = Member(Path, "key");
    CheckKeys(*X, P, {"key_id", "passphrase", "mode"});
    sim::RaidKeySpec K;
    if (const Json* Y = Find(*X, "key_id")) K.KeyId = Printable(*Y, Member(P, "key_id"), 255);
    const Json* Phrase = Find(*X, "passphrase");
    if (Phrase == nullptr) Fail(P, "a key needs a pass phrase");
    K.Passphrase = Passphrase(*Phrase, Member(P, "passphrase"));
    if (const Json* Y = Find(*X, "mode")) {
      K.Mode = Choice<UINT16>(*Y, Member(P, "mode"),
                              {{"lkm", RAID_KEY_MODE_LKM}, {"zqm", RAID_KEY_MODE_ZQM}});
    }
    // A given key replaces any key the fill or default state had.
    S->Key = K;
  }
  if (const Json* X = Find(E, "faults")) {
    std::string P = Member(Path, "faults");
    if (!X->is_array()) Expected(P, "a list", *X);
    // Faults are kept in the order given.
    for (size_t I = 0; I < X->size(); ++I) S->Faults.push_back(ReadFault((*X)[I], Item(P, I)));
  }
  // A pci_device left at 0 means ReadService uses the default 0x18 plus the controller's index.
  if (const Json* X = Find(E, "pci_device"))
    S->PciDevice = UINT8(Number(*X, Member(Path, "pci_device"), 31));
  if (const Json* X = Find(E, "pci_function"))
    S->PciFunction = UINT8(Number(*X, Member(Path, "pci_function"), 7));
  if (const Json* X = Find(E, "revision"))
    S->Revision = UINT32(Number(*X, Member(Path, "revision"), 0xFFFFFFFF));
  if (const Json* X = Find(E, "name_interface"))
    S->NameInterface = Bool(*X, Member(Path, "name_interface"));
}

// A given list replaces the default controller list, and an empty list leaves none. Each entry is
// read into a fresh RaidControllerState before the PCI clash check.
void ReadService(const Json& V, sim::RaidServiceConfig* Out) {
  CheckKeys(V, "", {"controllers"});
  const Json* X = Find(V, "controllers");
  if (X == nullptr) return;  // the default: one controller, no disks
  if (!X->is_array()) Expected("controllers", "a list", *X);
  Out->Controllers.clear();
  for (size_t I = 0; I < X->size(); ++I) {
    sim::RaidControllerState S;
    ReadController((*X)[I], Item("controllers", I), &S);
    for (const sim::RaidControllerState& Other : Out->Controllers) {
      // Both sides use the default 0x18 + index when their device is 0. For example, controller 0
      // without "pci_device" is 0x18, so a controller 1 with "pci_device" 0x18 and the same
      // function fails.
      UINT8 Mine = S.PciDevice != 0 ? S.PciDevice : UINT8(0x18 + I);
      // Other's index is recovered from its address in the vector, for its own default device
      // number.
      size_t J = size_t(&Other - Out->Controllers.data());
      UINT8 Theirs = Other.PciDevice != 0 ? Other.PciDevice : UINT8(0x18 + J);
      if (Mine == Theirs && S.PciFunction == Other.PciFunction) {
        Fail(Item("controllers", I), "another controller has that PCI device and function");
      }
    }
    Out->Controllers.push_back(std::move(S));
  }
}

}  // namespace

bool ReadRaidServiceConfig(const Json& Value, sim::RaidServiceConfig* Out, std::string* Error) {
  return Reading("raid_mgmt", Error, [&] { ReadService(Value, Out); });
}

// One "configuration" entry per controller, then every command the service recorded, in order.
// "outstanding" and "findings" appear only when they are not empty.
Json RaidServiceState(const sim::RaidService& Service) {
  Json State = Json::object();
  Json Controllers = Json::array();
  for (size_t I = 0; I < Service.Count(); ++I) {
    Json C = Json::object();
    C["configuration"] = Service.DescribeState(I);
    Controllers.push_back(std::move(C));
  }
  State["controllers"] = std::move(Controllers);
  Json Commands = Json::array();
  for (const sim::RaidService::Command& C : Service.Commands()) {
    Commands.push_back(sim::RaidService::Describe(C));
  }
  State["commands"] = std::move(Commands);
  std::vector<std::string> Out = Service.Outstanding();
  if (!Out.empty()) State["outstanding"] = Out;
  if (!Service.Findings().empty()) State["findings"] = Service.Findings();
  return State;
}

bool SetupRaidService(DeviceSetup& Setup, const Json& Config, std::string* Error) {
  sim::RaidServiceConfig C;
  if (!ReadRaidServiceConfig(Config, &C, Error)) return false;
  // The service is shared between the reporter and Setup.Keep, and a finding raised while building
  // it turns into the setup error.
  auto Service = std::make_shared<sim::RaidService>(Setup.Machine, std::move(C));
  if (!Service->Findings().empty()) {
    *Error = Service->Findings().front();
    return false;
  }
  Setup.AddStateReporter("raid_mgmt", [Service] { return RaidServiceState(*Service); });
  Setup.Keep(Service);
  return true;
}

}  // namespace tesselsim
