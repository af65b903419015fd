// Owning and releasing what the reader builds: object records with their
// texts and OID lists, command objects, key records and whole
// configurations. Every release leaves the released pointer NULL.
#include "drivers/arraykeeper/raidconfig_internal.h"

namespace raidconfig {

namespace {

// Frees the block a RAID_PTR field names and clears the field.
template <typename T>
VOID FreeField(RAID_PTR<T>& Field) {
  // Clearing the field even when it already held null means a second release of the same record
  // frees nothing twice.
  T* Block = Field.Get();
  if (Block != nullptr) FreePool(Block);
  Field.Set(nullptr);
}

}  // namespace

// Frees the two texts every record owns, then only the blocks of the member its ObjectType
// selects; the record itself stays allocated. A type outside the three cases loses only Name and
// FQDD.
VOID ReleaseRecordContents(RAID_OBJECT_RECORD* Record) {
  if (Record == nullptr) return;
  FreeField(Record->Name);
  FreeField(Record->FQDD);
  switch (Record->ObjectType) {
    case RAID_OBJECT_ADAPTER:
      FreeField(Record->Adapter.FirmwareVersion);
      FreeField(Record->Adapter.RAIDLevelParams);
      // Each adapter rate owns its own name text, so every rate is freed one by one.
      for (RAID_RATE& Rate : Record->Adapter.Rates) FreeField(Rate.Name);
      break;
    case RAID_OBJECT_PD:
      FreeField(Record->Pd.VDs);
      // The count is zeroed along with its list, so the record never claims entries it no longer
      // holds.
      Record->Pd.VDCount = 0;
      break;
    case RAID_OBJECT_VD:
      FreeField(Record->Vd.PDs);
      Record->Vd.PDCount = 0;
      break;
    default:
      break;
  }
}

// Releases the contents of Count records, then the array block itself, so Records must be the
// start of one pool block. With Count 0 only the block goes; Service is not read.
EFI_STATUS OfflineFree(VOID* Service, RAID_OBJECT_RECORD* Records, UINT32 Count) {
  (void)Service;
  Trace(kTrace, "OfflineFree", u"Entered.");
  if (Records == nullptr) {
    Trace(kTrace, "OfflineFree", u"Exit. %r", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  // Contents go before the array: freeing the block first would leave this loop reading freed
  // records.
  for (UINT32 I = 0; I < Count; ++I) ReleaseRecordContents(&Records[I]);
  FreePool(Records);
  Trace(kTrace, "OfflineFree", u"Exit. %r", EFI_SUCCESS);
  return EFI_SUCCESS;
}

RAID_COMMAND_OBJECT* NewCommandObject(CommandObjectKind Kind) {
  // A zeroed block starts every RAID_PTR field as null, which is the state ReleaseRecordContents
  // expects; the result is NULL when no memory is left.
  auto* Object = static_cast<RAID_COMMAND_OBJECT*>(AllocateZeroPool(sizeof(RAID_COMMAND_OBJECT)));
  if (Object != nullptr) Object->Kind = Kind;
  return Object;
}

VOID FreeCommandObject(VOID* Block) {
  auto* Object = static_cast<RAID_COMMAND_OBJECT*>(Block);
  if (Object == nullptr) return;
  // Only a Record-kind object owns nested blocks; other kinds are a flat block.
  if (Object->Kind == CommandObjectKind::Record) ReleaseRecordContents(&Object->Record);
  // Whatever it held, the block is zeroed: a key's pass phrase must not stay
  // in free pool memory.
  WipeAndFree(Object, sizeof(RAID_COMMAND_OBJECT));
}

// Stops at kMaxKeyIdLength even without a terminator; for example "abc" answers 3.
UINTN KeyIdLength(const CHAR8* KeyId) {
  UINTN Length = 0;
  while (Length < kMaxKeyIdLength && KeyId[Length] != '\0') ++Length;
  return Length;
}

EFI_STATUS NewKeyRecord(const CHAR8* Text, UINTN Size, RAID_KEY_RECORD** Key) {
  if (Text == nullptr || Key == nullptr) return EFI_INVALID_PARAMETER;
  UINTN Length = 0;
  // The loop stops at Size or at the first NUL. A text of exactly kMaxKeyIdLength characters
  // passes; one more character still inside Size fails before anything is allocated.
  while (Length < Size && Text[Length] != '\0') {
    if (Length == kMaxKeyIdLength) return EFI_BAD_BUFFER_SIZE;
    ++Length;
  }
  auto* Record = static_cast<RAID_KEY_RECORD*>(AllocateZeroPool(sizeof(RAID_KEY_RECORD)));
  if (Record == nullptr) return EFI_OUT_OF_RESOURCES;
  // The rest of KeyID keeps its zeros from the allocation; with Size 0 the id is empty.
  CopyMem(Record->KeyID, Text, Length);
  *Key = Record;
  return EFI_SUCCESS;
}

// Mask picks the parts to release. Each chosen part has its pointer and count reset even when it
// was already empty; unchosen parts and Config itself stay.
VOID FreeRaidConfig(RAID_CONFIG* Config, UINT32 Mask) {
  if (Config == nullptr) return;
  if ((Mask & kFreeAdapter) != 0 && Config->Adapter != nullptr) {
    // The adapter is a single record.
    OfflineFree(nullptr, Config->Adapter, 1);
    Config->Adapter = nullptr;
  }
  if ((Mask & kFreeEnclosures) != 0) {
    if (Config->Enclosures != nullptr)
      OfflineFree(nullptr, Config->Enclosures, Config->EnclosureCount);
    Config->Enclosures = nullptr;
    Config->EnclosureCount = 0;
  }
  if ((Mask & kFreeKey) != 0) {
    // The key record is wiped, not just freed, like a command object.
    WipeAndFree(Config->Key, sizeof(RAID_KEY_RECORD));
    Config->Key = nullptr;
  }
  if ((Mask & kFreeCommands) != 0) {
    if (Config->Commands != nullptr) {
      for (UINT32 I = 0; I < Config->CommandCount; ++I) {
        RAID_MGMT_COMMAND& Command = Config->Commands[I];
        // Each command owns its OID array and its object; FreeCommandObject returns at once on
        // null.
        if (Command.Oids != nullptr) FreePool(Command.Oids);
        FreeCommandObject(Command.Object);
        Command.Oids = nullptr;
        Command.Object = nullptr;
      }
      FreePool(Config->Commands);
    }
    Config->Commands = nullptr;
    Config->CommandCount = 0;
  }
  if ((Mask & kFreeVds) != 0) {
    if (Config->VDs != nullptr) OfflineFree(nullptr, Config->VDs, Config->VDCount);
    Config->VDs = nullptr;
    Config->VDCount = 0;
  }
  if ((Mask & kFreePds) != 0) {
    if (Config->PDs != nullptr) OfflineFree(nullptr, Config->PDs, Config->PDCount);
    Config->PDs = nullptr;
    Config->PDCount = 0;
  }
}

// All parts go first, then the RAID_CONFIG block itself, which must be a pool block.
VOID ReleaseConfig(RAID_CONFIG* Config) {
  if (Config == nullptr) return;
  FreeRaidConfig(Config, kFreeAll);
  FreePool(Config);
}

}  // namespace raidconfig
