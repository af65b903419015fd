// arraykeeper's SetInstance: the run mode, the stored document, and the
// dispatch to a command list, a restore or an adapter-only change. The
// command list runs here in full: object ids of the stored document become
// the live controller's, virtual disks the list creates are remembered so
// later commands can name them, and the list stops at the first failure
// with the log of everything up to it.
//
// The caller's texts: the run-mode text is freed once the arguments are
// valid (whatever the outcome), the stored text and the command-list text
// once they are parsed; each freed block is left {Size 0, Data NULL}. Texts
// of a call refused before those steps stay the caller's.
#include "drivers/arraykeeper/arraykeeper.h"
#include "drivers/formbridge/zyndoc/zyndoc.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"

namespace arraykeeper {

using namespace raidconfig;

namespace {

constexpr CHAR8 kModule[] = "RAIDZYNSet_Live";

// Virtual disks a command list created: at most this many are remembered.
constexpr UINT32 kLdMapCapacity = 65;
// A disk's VDs entry with any of these bits names a virtual disk of the same
// list by its Create command's TargetID.
constexpr UINT32 kPlaceholderBits = 0x0FF00000;

struct LD_MAP_ENTRY {
  UINT32 DocumentTargetID;
  UINT32 LiveObjectID;
};

struct LdMap {
  LD_MAP_ENTRY Entries[kLdMapCapacity];
  UINT32 Count;
};

EFI_STATUS Exit(EFI_STATUS Status) {
  Trace(NORV_LOG_TRACE, kModule, u"Exit. %r", Status);
  return Status;
}

// Frees a text the member took over and leaves its block empty.
VOID TakeText(ZYN_DATA_BLOCK& Block, BOOLEAN Secret) {
  if (Secret) {
    WipeAndFreeText(static_cast<CHAR8*>(Block.Data));
  } else {
    FreePool(Block.Data);
  }
  Block.Data = nullptr;
  Block.Size = 0;
}

// ParseXMLBlob of Text into one configuration (Config holds nothing after a
// failure).
EFI_STATUS ParseOne(const CHAR8* Text, OwnedConfig& Config) {
  UINT32 Count = 1;
  EFI_STATUS Status = ParseXMLBlob(Text, Config.Receive(), &Count);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_WARNING, kModule, u"Parse XML blob returned error %r", Status);
    Config.Reset();
    return Status;
  }
  return Config ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

BOOLEAN NeedsTranslation(const RAID_MGMT_COMMAND& Command) {
  if (Command.OidCount == 0 || Command.Oids == nullptr) return FALSE;
  if (Command.Command == RAID_METHOD_CREATE) return TRUE;
  return Command.Command == RAID_METHOD_CHANGE &&
         (Command.ObjectType == RAID_OBJECT_ADAPTER || Command.ObjectType == RAID_OBJECT_PD ||
          Command.ObjectType == RAID_OBJECT_VD);
}

const RAID_OBJECT_RECORD* StoredPd(const RAID_CONFIG* Stored, UINT32 ObjectId) {
  if (Stored == nullptr || Stored->PDs == nullptr) return nullptr;
  for (UINT32 I = 0; I < Stored->PDCount; ++I) {
    if (Stored->PDs[I].ObjectID == ObjectId) return &Stored->PDs[I];
  }
  return nullptr;
}

// The live disks one command's OIDs were translated to, as the log names
// them: each live ObjectID with the FQDD it was found by (the stored disk's
// text, which the live disk's FQDD equals exactly and which outlives the
// command).
class Translation {
 public:
  // Room for Count disks. EFI_OUT_OF_RESOURCES.
  EFI_STATUS Reserve(UINT32 Count) {
    Count_ = 0;
    Entries_.Reset(AllocateZeroArray<TRANSLATED_PD>(Count));
    return Entries_ ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  VOID Add(UINT32 ObjectId, const CHAR16* Fqdd) { Entries_[Count_++] = {ObjectId, Fqdd}; }
  // What the log names the command's disks by.
  TranslatedPds View() const { return {Entries_.Get(), Count_}; }

 private:
  PoolPtr<TRANSLATED_PD> Entries_;
  UINT32 Count_ = 0;
};

// The stored disks a command names become the live disks with the same FQDD;
// each lookup's copy goes back as soon as its ObjectID is read.
// EFI_NOT_FOUND: a stored disk has no live disk (traced with its FQDD).
// EFI_DEVICE_ERROR: the controller's disk answer is malformed.
// EFI_OUT_OF_RESOURCES.
EFI_STATUS TranslateOids(RAID_MGMT_PROTOCOL* Service, const RAID_CONFIG* Stored,
                         RAID_MGMT_COMMAND& Command, Translation& Live) {
  EFI_STATUS Status = Live.Reserve(Command.OidCount);
  if (EFI_ERROR(Status)) return Status;
  for (UINT32 I = 0; I < Command.OidCount; ++I) {
    const RAID_OBJECT_RECORD* Disk = StoredPd(Stored, Command.Oids[I]);
    if (Disk == nullptr) continue;
    const CHAR16* Fqdd = Disk->FQDD.Get();
    RaidAnswer Found;
    EFI_STATUS Status = Fqdd != nullptr ? FindLivePd(Service, Fqdd, Found) : EFI_NOT_FOUND;
    if (Status == EFI_NOT_FOUND) {
      Trace(NORV_LOG_WARNING, kModule, u"Couldn't find PD %s", Fqdd != nullptr ? Fqdd : u"");
    }
    if (EFI_ERROR(Status)) return Status;
    Command.Oids[I] = Found.Records()->ObjectID;
    Live.Add(Command.Oids[I], Fqdd);
  }
  return EFI_SUCCESS;
}

// VDs entries of a Change PD's disk record that name a virtual disk of this
// list become its live ObjectID.
VOID TranslatePlaceholders(RAID_MGMT_COMMAND& Command, const LdMap& Map) {
  if (Command.Command != RAID_METHOD_CHANGE || Command.ObjectType != RAID_OBJECT_PD ||
      Command.OidCount == 0 || Command.Object == nullptr) {
    return;
  }
  auto* Disk = static_cast<RAID_OBJECT_RECORD*>(Command.Object);
  UINT32* Vds = Disk->Pd.VDs.Get();
  if (Disk->Pd.VDCount == 0 || Vds == nullptr) return;
  for (UINT32 I = 0; I < Disk->Pd.VDCount; ++I) {
    if ((Vds[I] & kPlaceholderBits) == 0) continue;
    for (UINT32 J = 0; J < Map.Count; ++J) {
      if (Map.Entries[J].DocumentTargetID == Vds[I]) {
        Vds[I] = Map.Entries[J].LiveObjectID;
        break;
      }
    }
  }
}

VOID SetRevision(RAID_MGMT_COMMAND& Command) {
  if (Command.ObjectType == RAID_OBJECT_ADAPTER || Command.ObjectType == RAID_OBJECT_VD) {
    Command.Revision = RAID_COMMAND_REVISION_OBJECT;
  }
  if (Command.Command == RAID_METHOD_LOCK || Command.Command == RAID_METHOD_REKEY) {
    Command.Revision = RAID_COMMAND_REVISION_SECURE;
  }
}

// After a successful Create of a virtual disk: the new disk goes into the map
// under its document TargetID. Answers the status of the second Get
// (EFI_DEVICE_ERROR for a malformed answer).
EFI_STATUS RememberNewVd(RAID_MGMT_PROTOCOL* Service, const RAID_MGMT_COMMAND& Command,
                         const VdList& Before, LdMap& Map) {
  VdList After;
  EFI_STATUS Status = After.Fetch(Service);
  if (!EFI_ERROR(Status)) {
    if (After.Count() != Before.Count() + 1) {
      Trace(NORV_LOG_WARNING, kModule,
            u"Error! Couldn't create LD map! New Count = %x, Old Count = %x", After.Count(),
            Before.Count());
    } else if (Command.Object != nullptr && Map.Count < kLdMapCapacity) {
      for (UINT32 I = 0; I < After.Count(); ++I) {
        if (Before.Lists(After.Records()[I].ObjectID)) continue;
        const auto* Record = static_cast<const RAID_OBJECT_RECORD*>(Command.Object);
        Map.Entries[Map.Count++] = {Record->Vd.TargetID, After.Records()[I].ObjectID};
        break;
      }
    }
  }
  return Status;
}

// Runs the command list of Commands against the controller; the log of every
// command run goes into New.First.
EFI_STATUS RunCommandList(RAID_MGMT_PROTOCOL* Service, RAID_CONFIG* Stored, RAID_CONFIG* Commands,
                          ZYN_DATA_BLOCK* New) {
  // The log tree, freed when the list ends (the caller gets its text).
  zyndoc::XmlTree Log(XmlService());
  XML_NODE** Root = Log.Receive();
  ConfigLogInit(Root);
  if (Stored != nullptr) {
    SetCurrentPdView(Stored->PDs, Stored->PDCount);
  } else {
    SetCurrentPdView(nullptr, 0);
  }
  Trace(NORV_LOG_TRACE, kModule, u"g_curPdArray\t   = %x, g_curPdCount = %d", Low32(g_curPdArray),
        g_curPdCount);
  PoolPtr<LdMap> Map(AllocateZeroArray<LdMap>(1));
  EFI_STATUS Status = Map ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;

  for (UINT32 I = 0; !EFI_ERROR(Status) && I < Commands->CommandCount; ++I) {
    RAID_MGMT_COMMAND& Command = Commands->Commands[I];
    Translation Live;
    if (NeedsTranslation(Command)) Status = TranslateOids(Service, Stored, Command, Live);
    if (!EFI_ERROR(Status)) {
      TranslatePlaceholders(Command, *Map);
      SetRevision(Command);
      Trace(NORV_LOG_TRACE, kModule, u"Command Block follows");
      Trace(NORV_LOG_TRACE, kModule, u"REVISION\t   = %x", Command.Revision);
      Trace(NORV_LOG_TRACE, kModule, u"CMD \t\t   = %x", Command.Command);
      Trace(NORV_LOG_TRACE, kModule, u"OBJTYPE \t   = %x", Command.ObjectType);
      Trace(NORV_LOG_TRACE, kModule, u"OID_LIST_COUNT = %x", Command.OidCount);
      const BOOLEAN CreatesVd =
          Command.Command == RAID_METHOD_CREATE && Command.ObjectType == RAID_OBJECT_VD;
      // A malformed list of the virtual disks before a Create stops the list
      // before the Create is sent.
      VdList Before;
      if (CreatesVd && EFI_ERROR(Before.Fetch(Service)) && Before.Malformed()) {
        Status = EFI_DEVICE_ERROR;
      }
      if (!EFI_ERROR(Status)) {
        Status = RunCommand(Service, &Command);
        if (CreatesVd && !EFI_ERROR(Status)) Status = RememberNewVd(Service, Command, Before, *Map);
      }
    }
    // The operation is logged also when its disks could not be found, so the
    // log shows where the list stopped.
    RestoreLogAddProgressNode(nullptr, Status, &Command, Root, Live.View());
    if (EFI_ERROR(Status)) {
      Trace(NORV_LOG_WARNING, kModule, u"Error returned from command %d status %r", I, Status);
    }
  }
  updateResultLog(New, Log.Get(), LogKind::Config);
  SetCurrentPdView(nullptr, 0);
  return Status;
}

}  // namespace

EFI_STATUS FindLivePd(RAID_MGMT_PROTOCOL* Service, const CHAR16* Fqdd, RaidAnswer& Copy) {
  Copy.Reset();
  if (Service == nullptr || Fqdd == nullptr) return EFI_INVALID_PARAMETER;
  RaidAnswer Disks;
  // A failed Get finds no disk; a malformed answer is an error.
  EFI_STATUS Status = FetchAll(Service, Service->Revision, RAID_OBJECT_PD, Disks);
  if (EFI_ERROR(Status)) return Disks.Malformed() ? Status : EFI_NOT_FOUND;
  const UINT32 Count = Disks.Count();
  const RAID_OBJECT_RECORD* Records = Disks.Records();
  for (UINT32 I = 0; I < Count; ++I) {
    const CHAR16* Found = Records[I].FQDD.Get();
    if (Found == nullptr || StrCmp(Found, Fqdd) != 0) continue;
    PoolPtr<RAID_OBJECT_RECORD> Made(
        static_cast<RAID_OBJECT_RECORD*>(AllocateCopyPool(sizeof Records[I], &Records[I])));
    if (!Made) return EFI_OUT_OF_RESOURCES;
    Made->Name.Set(nullptr);
    Made->FQDD.Set(nullptr);
    Made->Pd.VDs.Set(nullptr);
    Made->Pd.VDCount = 0;
    PoolPtr<CHAR16> Name(WideDuplicate(Records[I].Name.Get()));
    PoolPtr<CHAR16> FqddCopy(WideDuplicate(Found));
    if ((Records[I].Name.Get() != nullptr && !Name) || !FqddCopy) return EFI_OUT_OF_RESOURCES;
    Made->Name.Set(Name.Release());
    Made->FQDD.Set(FqddCopy.Release());
    // From here FreeBuffer frees the copy with its texts.
    Copy = RaidAnswer(Service, Made.Release());
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

RAID_OBJECT_RECORD* FindPDByFQDD(RAID_MGMT_PROTOCOL* Service, RAID_CONFIG* Config,
                                 const CHAR16* Fqdd) {
  if (Fqdd == nullptr) return nullptr;
  if (Config != nullptr) {
    for (UINT32 I = 0; Config->PDs != nullptr && I < Config->PDCount; ++I) {
      const CHAR16* Found = Config->PDs[I].FQDD.Get();
      if (Found != nullptr && StrCmp(Found, Fqdd) == 0) return &Config->PDs[I];
    }
    return nullptr;
  }
  // The copy is the caller's to hand back (count 1).
  RaidAnswer Copy;
  FindLivePd(Service, Fqdd, Copy);
  return static_cast<RAID_OBJECT_RECORD*>(Copy.Release());
}

EFI_STATUS EFIAPI RAIDZYNSet_Live(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                  ZYN_DATA_BLOCK* Stored, ZYN_DATA_BLOCK* New) {
  Trace(NORV_LOG_TRACE, kModule, u"Entered.");
  if (This == nullptr || Param == nullptr || Stored == nullptr ||
      Param->Revision != ZYN_COMPONENT_PROTOCOL_REVISION) {
    return Exit(EFI_INVALID_PARAMETER);
  }
  if (Param->Instance != 0) return Exit(EFI_NOT_FOUND);
  RAID_MGMT_PROTOCOL* Service = ServiceOf(This);
  if (Service == nullptr) return Exit(EFI_INVALID_PARAMETER);

  // The run mode.
  Trace(NORV_LOG_TRACE, kModule, u"Restore Operation Start - Parse RunTime XML");
  // Stored must carry the pair: a text block in its place is never read as
  // one, and nothing of the caller's is taken.
  ZYN_DATA_PAIR* Pair = StoredPair(Stored);
  if (Pair == nullptr || !ZynBlockHoldsText(Pair->Second)) {
    return Exit(EFI_INVALID_PARAMETER);
  }
  Trace(NORV_LOG_TRACE, kModule, u"Before parseRunTimeXML");
  UINT32 Flags = 0;
  EFI_STATUS Status = parseRunTimeXML(static_cast<const CHAR8*>(Pair->Second.Data), &Flags);
  TakeText(Pair->Second, FALSE);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_WARNING, kModule, u"Error in RunTime Parsing %r", Status);
    return Exit(Status);
  }
  Trace(NORV_LOG_TRACE, kModule, u"RunTime Parsing = %r", Status);
  if ((Flags & RUN_MODE_RESTORE) != 0) {
    Trace(NORV_LOG_TRACE, kModule, u"runModeFlag is RESTORE %x ", Flags);
  } else if ((Flags & RUN_MODE_NORMAL) != 0) {
    Trace(NORV_LOG_TRACE, kModule, u"runModeFlag is NORMAL %x, should not come here...", Flags);
  } else {
    Trace(NORV_LOG_TRACE, kModule, u"Wrong Mode, should not come here... %x", Flags);
    return Exit(EFI_INVALID_PARAMETER);
  }

  // The stored document.
  OwnedConfig StoredConfig;
  if (Pair->First.Size != 0) {
    Trace(NORV_LOG_TRACE, kModule, u"Restore Operation: Parse Config XML");
    if (Pair->First.Data != nullptr) {
      // A stored text that does not end within its block is never parsed.
      if (!ZynBlockHoldsText(Pair->First)) return Exit(EFI_INVALID_PARAMETER);
      Trace(NORV_LOG_TRACE, kModule, u"Parsing Old XML blob");
      Status = ParseOne(static_cast<const CHAR8*>(Pair->First.Data), StoredConfig);
      TakeText(Pair->First, FALSE);
      if (EFI_ERROR(Status)) return Exit(Status);
    }
  }

  if (New == nullptr || New->Size == 0) {
    if ((Flags & RUN_MODE_RESTORE) != 0) {
      Trace(NORV_LOG_TRACE, kModule, u"Restore case: runModeFlag = %x ", Flags);
      if (!StoredConfig) return Exit(EFI_INVALID_PARAMETER);
      zyndoc::XmlTree Log(XmlService());
      Status = RaidRestore(Service, StoredConfig.Get(), Flags, Log.Receive());
      SetCurrentPdView(nullptr, 0);
      // The log goes into New itself (only when New was passed empty).
      updateResultLog(New, Log.Get(), LogKind::Restore);
      if (EFI_ERROR(Status)) {
        Trace(NORV_LOG_CRITICAL, kModule, u"Restore failed ");
        return Exit(Status);
      }
      Trace(NORV_LOG_TRACE, kModule, u"Successfully performed Restore operation");
      return Exit(EFI_SUCCESS);
    }
    Trace(NORV_LOG_TRACE, kModule, u"Part Replacement or Config Change with olddata provided");
    if (!StoredConfig) return Exit(EFI_INVALID_PARAMETER);
    Status = ChangeAdapter(Service, StoredConfig.Get(), nullptr);
    if (EFI_ERROR(Status)) {
      Trace(NORV_LOG_CRITICAL, kModule, u"_ChangeAdapter for Part Replacement failed ");
      return Exit(Status);
    }
    Trace(NORV_LOG_TRACE, kModule, u"Successfully Changed Adapter for Part Replacement");
    return Exit(EFI_SUCCESS);
  }
  if (New->Size < ZYN_DATA_PAIR_SIZE) return Exit(EFI_SUCCESS);

  // A command list.
  Trace(NORV_LOG_TRACE, kModule, u"Config Change with olddata and newdata provided");
  ZYN_DATA_PAIR* NewPair = ZynBlockPair(New);
  if (NewPair == nullptr || !ZynBlockHoldsText(NewPair->Second)) {
    return Exit(EFI_INVALID_PARAMETER);
  }
  OwnedConfig Commands;
  Status = ParseOne(static_cast<const CHAR8*>(NewPair->Second.Data), Commands);
  // The list may carry pass phrases.
  TakeText(NewPair->Second, TRUE);
  if (!EFI_ERROR(Status) && Commands->CommandCount != 0) {
    Status = RunCommandList(Service, StoredConfig.Get(), Commands.Get(), New);
  }
  return Exit(Status);
}

}  // namespace arraykeeper
