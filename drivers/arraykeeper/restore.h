// The restore of a stored RAID configuration onto the live controller, its
// single steps, and the verify of the live adapter against a stored
// document: the parts of arraykeeper's SetInstance and VerifyInstance that
// talk to the controller.
//
// consumes RAID_MGMT_PROTOCOL (the caller's, never opened here),
// NORV_XML_PROTOCOL (raid_support.h) and the result log (result_log.h, the
// raidlog library); produces nothing.
//
// Restore (RaidRestore): reads the live adapter and disks, refuses a
// controller with other PCI ids, maps every stored disk to a live disk (first
// by place, then any free disk that is large enough and of the same kind),
// then wipes the controller (reset, clear foreign, remove the key) or keeps
// its virtual disks, applies the stored adapter settings, creates the stored
// virtual disks on the mapped disks and marks the hot spares again. Each
// step appends an Operation to the result log. Steps done stay done.
//
// Ownership: the stored configuration stays the caller's and is not changed
// (commands are built on copies of its records); every answer of the service
// is handed back before the call returns; the log tree is the caller's.
#pragma once

#include "drivers/arraykeeper/raid_answer.h"
#include "drivers/arraykeeper/raidconfig.h"
#include "drivers/arraykeeper/result_log.h"
#include "drivers/arraykeeper/run_mode.h"
#include "norv_xml.h"
#include "raid_mgmt.h"
#include "support/pool.h"
#include "zyn_component.h"

namespace raidconfig {

// ---------------------------------------------------------------------------
// Restore engine

// Restores Stored (a parsed stored document) onto the controller of Service
// in the mode of Flags; *LogRoot receives the RaidRestore log (LogRoot NULL:
// no log). The log holds every Operation up to a failure.
// EFI_INVALID_PARAMETER: Service or Stored NULL or without an adapter, or a
//   stored virtual disk naming a disk the stored configuration lacks.
// EFI_UNSUPPORTED: the live adapter's PCI ids differ from the stored ones.
// EFI_NOT_FOUND: the live adapter answered no record.
// EFI_DEVICE_ERROR: the live adapter's or disks' answer is malformed (the
//   restore stops before any change).
// Otherwise the failing step's status (reset, clear foreign, key removal; an
// adapter or hot-spare change only with RUN_MODE_STOP_ON_ERROR).
// EFI_OUT_OF_RESOURCES.
EFI_STATUS RaidRestore(RAID_MGMT_PROTOCOL* Service, RAID_CONFIG* Stored, UINT32 Flags,
                       XML_NODE** LogRoot);

// One Get of every object of ObjectType (Revision 2), logged as "GetLive";
// Answer holds it (nothing after any error: what was held and an answer
// that fails are handed back).
// EFI_NOT_FOUND: a well-formed answer without records (Size 0).
// EFI_DEVICE_ERROR: a malformed answer (RaidAnswer::Fetch), logged as the failure
// of its GetLive. EFI_INVALID_PARAMETER: Service NULL. Otherwise the call's
// failure.
EFI_STATUS GetObject(RAID_MGMT_PROTOCOL* Service, UINT32 ObjectType, RaidAnswer& Answer,
                     XML_NODE** LogRoot);

// Checks the PCI ids of the live and stored adapters and builds the disk map:
// one UINT32 per stored disk, 0 unmapped, else the live ObjectID + 1; *PdMap
// stays NULL without live or without stored disks. The map is pool memory,
// the caller's.
// EFI_UNSUPPORTED: the ids differ. EFI_OUT_OF_RESOURCES.
EFI_STATUS ValidateRestore(const RAID_OBJECT_RECORD* LiveAdapter, const RAID_OBJECT_RECORD* LivePds,
                           UINT32 LivePdCount, const RAID_CONFIG* Stored, UINT32** PdMap);

// Fills PdMap (zeroed, Stored->PDCount entries) in two passes: by place
// (enclosure, slot, port) with size, SSD, protocol and FDE fitting, then the
// still unmapped stored disks onto live disks not yet taken.
EFI_STATUS MapPDsRestoreToCurrent(const RAID_OBJECT_RECORD* LivePds, UINT32 LivePdCount,
                                  const RAID_CONFIG* Stored, UINT32* PdMap);

// ---------------------------------------------------------------------------
// Restore steps

// Adapter-wide wipes: one command each (Revision 2, Adapter, no OIDs, no
// object): Delete (reset the configuration), Clear (foreign configuration),
// SecureErase (the controller's key). They log nothing themselves.
EFI_STATUS ResetConfig(RAID_MGMT_PROTOCOL* Service);
EFI_STATUS ClearForeign(RAID_MGMT_PROTOCOL* Service);
EFI_STATUS DeleteKey(RAID_MGMT_PROTOCOL* Service);

// Sends Config's adapter record as a Change of the adapter; with a LogRoot
// logs "ChangeAdapter".
// EFI_INVALID_PARAMETER: Service or Config NULL or without an adapter.
// Otherwise the command's status.
EFI_STATUS ChangeAdapter(RAID_MGMT_PROTOCOL* Service, RAID_CONFIG* Config, XML_NODE** LogRoot);

// The virtual disks of one Get (Revision 2), to tell which one a Create
// made: the checked answer, handed back when the list leaves scope.
struct VdList {
  RaidAnswer Answer;

  // Sends the Get and checks its answer (RaidAnswer::Fetch). A failed call
  // answers its status, a malformed answer EFI_DEVICE_ERROR (Malformed());
  // either leaves the list empty.
  EFI_STATUS Fetch(RAID_MGMT_PROTOCOL* Service);
  BOOLEAN Malformed() const { return Answer.Malformed(); }
  // The virtual disks listed, and their records.
  UINT32 Count() const { return Answer.Count(); }
  const RAID_OBJECT_RECORD* Records() const { return Answer.Records(); }
  // Whether the list holds the virtual disk ObjectId.
  BOOLEAN Lists(UINT32 ObjectId) const;
};

// The ObjectIDs the controller gave the stored virtual disks a restore
// created: Count pairs at Entries (freed with the list).
struct RESTORE_VD_ID {
  UINT32 StoredID;  // the virtual disk's ObjectID in the document
  UINT32 LiveID;    // the ObjectID of the virtual disk made from it
};
struct RestoreVdIds {
  PoolPtr<RESTORE_VD_ID> Entries;
  UINT32 Count = 0;
};

// Creates the stored virtual disks on the mapped disks (nothing with
// RUN_MODE_PRESERVE_VD). A virtual disk that cannot be made (cachecade on a
// controller without it, an unmapped member, a refusal) is logged as a failed
// "CreateVD" and skipped. With NewIds and a dedicated hot spare among the
// stored disks, each Create is framed by a Get of the virtual disks and the
// new disk's ObjectID goes into *NewIds (what it held before is dropped).
// EFI_INVALID_PARAMETER: a member that is no stored disk (ends the restore).
// EFI_OUT_OF_RESOURCES: no memory for a member list or the id map, or a Get
// framing a Create answered it (the new id cannot be told; a Create already
// sent is logged first).
EFI_STATUS CreateOrChangeVDs(RAID_MGMT_PROTOCOL* Service, const RAID_OBJECT_RECORD* LiveAdapter,
                             RAID_CONFIG* Stored, UINT32 Flags, const UINT32* PdMap,
                             XML_NODE** LogRoot, RestoreVdIds* NewIds = nullptr);

// Marks the stored hot spares (dedicated or global) on their mapped live
// disks, one "ChangePD" each. A dedicated spare goes with a copy of its
// record whose virtual disks found in NewIds name their new ObjectIDs (the
// others stay as stored). A failure ends it only with RUN_MODE_STOP_ON_ERROR
// (its status); EFI_OUT_OF_RESOURCES for a copy; EFI_INVALID_PARAMETER
// without a service or a stored configuration; EFI_SUCCESS otherwise.
EFI_STATUS ChangePDs(RAID_MGMT_PROTOCOL* Service, RAID_CONFIG* Stored, const UINT32* PdMap,
                     UINT32 Flags, XML_NODE** LogRoot, const RestoreVdIds* NewIds = nullptr);

// ---------------------------------------------------------------------------
// Verify

// The pair a Stored argument of SetInstance or VerifyInstance carries: Data
// of a block whose Size is exactly the pair's (the engine passes {1, 32,
// pair}); NULL otherwise. A text block in its place (the form a direct-HII
// component takes its stored document in) is refused rather than read as a
// pair, whose bytes would be taken for pointers. A text of 31 characters
// has the pair's size, and its bytes tell it apart: its first zero byte is
// its last, while a pair's size fields and pointers have zero high bytes
// well before that.
inline ZYN_DATA_PAIR* StoredPair(const ZYN_DATA_BLOCK* Stored) {
  if (Stored == nullptr || Stored->Size != ZYN_DATA_PAIR_SIZE || Stored->Data == nullptr) {
    return nullptr;
  }
  const auto* Bytes = static_cast<const UINT8*>(Stored->Data);
  UINT32 FirstZero = 0;
  while (FirstZero < ZYN_DATA_PAIR_SIZE && Bytes[FirstZero] != 0) ++FirstZero;
  if (FirstZero == ZYN_DATA_PAIR_SIZE - 1) return nullptr;
  return static_cast<ZYN_DATA_PAIR*>(Stored->Data);
}

// The VerifyInstance answer for the controller of Service (NULL when the
// component has no service): *ExtStatus receives ZYN_PART_REPLACEMENT,
// ZYN_CONFIGURATION_CHANGE and ZYN_PLUGGED_FIRMWARE_LOWER/HIGHER from a
// comparison of the live adapter with the adapter of Stored's first document.
// Nothing is compared while New carries a pending document. The caller's
// texts are not freed. *ExtStatus is 0 on every error.
// EFI_INVALID_PARAMETER: Param, Stored, ExtStatus or Service NULL; Stored
//   without a pair or without a stored text; a pending New of 32 bytes or
//   more without a document.
// EFI_ABORTED: the stored text does not parse. EFI_NOT_FOUND: no adapter
// record. EFI_DEVICE_ERROR: a malformed adapter answer. Otherwise the failure
// of Get Adapter.
EFI_STATUS RaidVerify(RAID_MGMT_PROTOCOL* Service, ZYN_INSTANCE_PARAM* Param,
                      ZYN_DATA_BLOCK* Stored, ZYN_DATA_BLOCK* New, UINT32* ExtStatus);

// Compares two firmware versions field by field (fields end at '.' or '-',
// at most 31 characters, read as decimal; a missing field is 0): -1 when A
// is lower, 1 when higher, 0 when equal.
INTN CompareFirmwareVersions(const CHAR16* A, const CHAR16* B);

}  // namespace raidconfig
