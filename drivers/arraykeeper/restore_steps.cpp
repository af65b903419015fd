// The single controller operations of the restore: the adapter-wide wipes,
// the adapter settings, the virtual disks on the mapped disks and the hot
// spares.
#include "drivers/arraykeeper/restore_internal.h"
#include "support/pool.h"

namespace raidconfig {

namespace {

struct Wipe {
  const CHAR8* Module;
  UINT32 Method;
  const CHAR16* Done;
  const CHAR16* Failed;
};

// One adapter-wide command without OIDs or object.
EFI_STATUS RunWipe(RAID_MGMT_PROTOCOL* Service, const Wipe& W) {
  Trace(kTrace, W.Module, u"Entered.");
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  if (Service != nullptr) {
    RAID_MGMT_COMMAND Command =
        MakeCommand(RAID_COMMAND_REVISION_OBJECT, W.Method, RAID_OBJECT_ADAPTER);
    Status = RunCommand(Service, &Command);
  }
  if (EFI_ERROR(Status)) {
    Trace(kCritical, W.Module, W.Failed, Status);
  } else {
    Trace(kTrace, W.Module, W.Done);
  }
  Trace(kTrace, W.Module, u"Exit. %r", Status);
  return Status;
}

// The index of the stored disk whose ObjectID is Id, or -1.
INTN FindStoredPd(const RAID_CONFIG* Stored, UINT32 Id) {
  Trace(kTrace, "_findPdInRestore", u"Inside _findPdInRestore");
  for (UINT32 I = 0; I < Stored->PDCount; ++I) {
    if (Stored->PDs[I].ObjectID == Id) return INTN(I);
  }
  return -1;
}

BOOLEAN HasDedicatedSpare(const RAID_CONFIG* Stored) {
  for (UINT32 I = 0; Stored->PDs != nullptr && I < Stored->PDCount; ++I) {
    if (Stored->PDs[I].Pd.Hotspare == RAID_HOTSPARE_DEDICATED) return TRUE;
  }
  return FALSE;
}

// After a successful Create of the stored virtual disk StoredId: the one
// virtual disk the controller lists now and did not list in Before is the
// new one. A failed or malformed Get finds none. Answers the Get's status.
EFI_STATUS RememberNewVd(RAID_MGMT_PROTOCOL* Service, UINT32 StoredId, const VdList& Before,
                         RestoreVdIds& Ids) {
  VdList After;
  const EFI_STATUS Status = After.Fetch(Service);
  if (!EFI_ERROR(Status)) {
    if (After.Count() != Before.Count() + 1) {
      Trace(NORV_LOG_WARNING, "_CreateVD", u"Could not find the new VD, count %x before %x",
            After.Count(), Before.Count());
    } else {
      for (UINT32 I = 0; I < After.Count(); ++I) {
        if (Before.Lists(After.Records()[I].ObjectID)) continue;
        Ids.Entries[Ids.Count++] = {StoredId, After.Records()[I].ObjectID};
        break;
      }
    }
  }
  return Status;
}

// The end of the virtual-disk step when a Get of the virtual disks found no
// memory: the new ids cannot be told.
EFI_STATUS NoVdList(const CHAR8* Module) {
  Trace(kCritical, Module, u"Out of memory for the VD list");
  Trace(kTrace, Module, u"Exit. %r", EFI_OUT_OF_RESOURCES);
  return EFI_OUT_OF_RESOURCES;
}

// The ObjectID the virtual disk stored as Id got, or Id when none was made.
UINT32 LiveVdId(const RestoreVdIds& Ids, UINT32 Id) {
  for (UINT32 I = 0; I < Ids.Count; ++I) {
    if (Ids.Entries[I].StoredID == Id) return Ids.Entries[I].LiveID;
  }
  return Id;
}

}  // namespace

EFI_STATUS VdList::Fetch(RAID_MGMT_PROTOCOL* Service) {
  RAID_MGMT_COMMAND Command =
      MakeCommand(RAID_COMMAND_REVISION_OBJECT, RAID_METHOD_GET, RAID_OBJECT_VD);
  return Answer.Fetch(Service, &Command, RAID_OBJECT_VD);
}

BOOLEAN VdList::Lists(UINT32 ObjectId) const {
  for (UINT32 I = 0; I < Count(); ++I) {
    if (Records()[I].ObjectID == ObjectId) return TRUE;
  }
  return FALSE;
}

EFI_STATUS ResetConfig(RAID_MGMT_PROTOCOL* Service) {
  return RunWipe(Service, {"_ResetConfig", RAID_METHOD_DELETE, u"Successfully reset config",
                           u"Could not reset config, status %r"});
}

EFI_STATUS ClearForeign(RAID_MGMT_PROTOCOL* Service) {
  return RunWipe(Service,
                 {"_ClearForeign", RAID_METHOD_CLEAR, u"Successfully cleared foreign config",
                  u"Could not foreign config, status %r"});
}

EFI_STATUS DeleteKey(RAID_MGMT_PROTOCOL* Service) {
  return RunWipe(Service, {"_DeleteKey", RAID_METHOD_SECURE_ERASE, u"Successfully deleted key",
                           u"Could not delete key, status %r"});
}

EFI_STATUS ChangeAdapter(RAID_MGMT_PROTOCOL* Service, RAID_CONFIG* Config, XML_NODE** LogRoot) {
  constexpr const CHAR8* kModule = "_ChangeAdapter";
  Trace(kTrace, kModule, u"Entered.");
  if (Service == nullptr || Config == nullptr || Config->Adapter == nullptr) {
    Trace(kTrace, kModule, u"Exit. %r", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  RAID_MGMT_COMMAND Command = MakeCommand(RAID_COMMAND_REVISION_OBJECT, RAID_METHOD_CHANGE,
                                          RAID_OBJECT_ADAPTER, 0, nullptr, Config->Adapter);
  EFI_STATUS Status = RunCommand(Service, &Command);
  if (LogRoot != nullptr) RestoreLogAddProgressNode("ChangeAdapter", Status, &Command, LogRoot);
  if (EFI_ERROR(Status)) Trace(kCritical, kModule, u"Changes Adapter returned error %r", Status);
  Trace(kTrace, kModule, u"Exit. %r", Status);
  return Status;
}

EFI_STATUS CreateOrChangeVDs(RAID_MGMT_PROTOCOL* Service, const RAID_OBJECT_RECORD* LiveAdapter,
                             RAID_CONFIG* Stored, UINT32 Flags, const UINT32* PdMap,
                             XML_NODE** LogRoot, RestoreVdIds* NewIds) {
  constexpr const CHAR8* kModule = "_CreateOrChangeVDs";
  Trace(kTrace, kModule, u"Entered.");
  if (Service == nullptr || LiveAdapter == nullptr || Stored == nullptr) {
    Trace(kTrace, kModule, u"Exit. %r", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  if (Stored->VDCount != 0 && Stored->VDs != nullptr) {
    Trace(kTrace, kModule, u"restoreCfg->logicalDiskCount %x", Stored->VDCount);
  }
  if ((Flags & RUN_MODE_PRESERVE_VD) != 0 || Stored->VDCount == 0 || Stored->VDs == nullptr) {
    Trace(kTrace, kModule, u"Exit. %r", EFI_SUCCESS);
    return EFI_SUCCESS;
  }
  const BOOLEAN Cachecade =
      (LiveAdapter->Adapter.Attributes & RAID_ADAPTER_ATTR_CACHECADE_CAPABLE) != 0;
  // A dedicated spare names its virtual disks by ObjectID, and the controller
  // gives the disks made again its own: only then are the new ids read.
  const BOOLEAN Track = NewIds != nullptr && HasDedicatedSpare(Stored);
  if (Track) {
    NewIds->Count = 0;
    NewIds->Entries.Reset(AllocateZeroArray<RESTORE_VD_ID>(Stored->VDCount));
    if (!NewIds->Entries) {
      Trace(kCritical, kModule, u"Out of memory for the VD id map");
      Trace(kTrace, kModule, u"Exit. %r", EFI_OUT_OF_RESOURCES);
      return EFI_OUT_OF_RESOURCES;
    }
  }
  for (UINT32 V = 0; V < Stored->VDCount; ++V) {
    // The command carries a copy of the stored record: the stored
    // configuration is not changed, its texts and lists are only read.
    RAID_OBJECT_RECORD Record = Stored->VDs[V];
    const UINT32 Count = Record.Vd.PDCount;
    const UINT32* Members = Record.Vd.PDs.Get();
    if ((Record.Vd.Attributes & RAID_VD_ATTR_CACHECADE) != 0 && !Cachecade) {
      Trace(kCritical, kModule,
            u"Cannot create cachecade VD as controller is not cachecade capable");
      RAID_MGMT_COMMAND Refused = MakeCommand(0, 0, RAID_OBJECT_VD, 0, nullptr, &Record);
      RestoreLogAddProgressNode("CreateVD", EFI_UNSUPPORTED, &Refused, LogRoot);
      Trace(kTrace, kModule, u"VD creation failed");
      continue;
    }
    PoolPtr<UINT32> List(AllocateZeroArray<UINT32>(Count == 0 ? 1 : Count));
    if (!List) {
      Trace(kCritical, kModule, u"Out of memory for pdOids");
      Trace(kTrace, kModule, u"Exit. %r", EFI_OUT_OF_RESOURCES);
      return EFI_OUT_OF_RESOURCES;
    }
    // A member list without its array counts as members nobody can map.
    BOOLEAN Short = Count != 0 && Members == nullptr;
    for (UINT32 K = 0; K < Count && Members != nullptr; ++K) {
      INTN Index = FindStoredPd(Stored, Members[K]);
      if (Index < 0) {
        Trace(kCritical, kModule, u"Could not find VD pd in restore PD array");
        Trace(kTrace, kModule, u"Exit. %r", EFI_INVALID_PARAMETER);
        return EFI_INVALID_PARAMETER;
      }
      const UINT32 Entry = PdMap != nullptr ? PdMap[Index] : 0;
      if (Entry == 0) {
        Short = TRUE;
      } else {
        List[K] = Entry - 1;
      }
    }
    EFI_STATUS Status;
    if (!Short) {
      Record.Vd.Attributes &= ~RAID_VD_ATTR_FDE;  // the key is gone after the wipe
      RAID_MGMT_COMMAND Create = MakeCommand(RAID_COMMAND_REVISION_OBJECT, RAID_METHOD_CREATE,
                                             RAID_OBJECT_VD, Count, List.Get(), &Record);
      // A failed Get before the Create counts as no virtual disks; a
      // malformed one leaves the new id unknown (the spare then names the
      // stored one). A Get without memory tells nothing: the step ends
      // before the Create rather than have the spare name a wrong disk.
      VdList Before;
      BOOLEAN Known = FALSE;
      if (Track) {
        const EFI_STATUS Listed = Before.Fetch(Service);
        if (Listed == EFI_OUT_OF_RESOURCES) return NoVdList(kModule);
        Known = !EFI_ERROR(Listed) || !Before.Malformed();
      }
      Status = RunCommand(Service, &Create);
      EFI_STATUS Remembered = EFI_SUCCESS;
      if (Known && !EFI_ERROR(Status)) {
        Remembered = RememberNewVd(Service, Stored->VDs[V].ObjectID, Before, *NewIds);
      }
      RestoreLogAddProgressNode("CreateVD", Status, &Create, LogRoot);
      if (Remembered == EFI_OUT_OF_RESOURCES) return NoVdList(kModule);
      if (EFI_ERROR(Status))
        Trace(NORV_LOG_WARNING, "_CreateVD", u"Changes VDs returned error %r", Status);
    } else {
      Status = EFI_OUT_OF_RESOURCES;
      Trace(kCritical, kModule, u"Not enough PDs to create VD");
      RAID_MGMT_COMMAND Refused = MakeCommand(0, 0, RAID_OBJECT_VD, Count, List.Get(), &Record);
      RestoreLogAddProgressNode("CreateVD", Status, &Refused, LogRoot);
    }
    if (EFI_ERROR(Status)) Trace(kTrace, kModule, u"VD creation failed");
  }
  Trace(kTrace, kModule, u"Exit. %r", EFI_SUCCESS);
  return EFI_SUCCESS;
}

EFI_STATUS ChangePDs(RAID_MGMT_PROTOCOL* Service, RAID_CONFIG* Stored, const UINT32* PdMap,
                     UINT32 Flags, XML_NODE** LogRoot, const RestoreVdIds* NewIds) {
  constexpr const CHAR8* kModule = "_ChangePDs";
  Trace(kTrace, kModule, u"Entered.");
  if (Service == nullptr || Stored == nullptr) {
    Trace(kTrace, kModule, u"Exit. %r", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  for (UINT32 I = 0; PdMap != nullptr && Stored->PDs != nullptr && I < Stored->PDCount; ++I) {
    RAID_OBJECT_RECORD* Disk = &Stored->PDs[I];
    if (Disk->Pd.Hotspare == RAID_HOTSPARE_NONE || PdMap[I] == 0) continue;
    UINT32 Live = PdMap[I] - 1;
    // A dedicated spare goes with a copy naming the virtual disks by the ids
    // the controller gave them; the stored record is not changed.
    RAID_OBJECT_RECORD Copy{};
    RAID_OBJECT_RECORD* Sent = Disk;
    PoolPtr<UINT32> Vds;
    const UINT32* StoredVds = Disk->Pd.VDs.Get();
    if (Disk->Pd.Hotspare == RAID_HOTSPARE_DEDICATED && NewIds != nullptr && NewIds->Count != 0 &&
        Disk->Pd.VDCount != 0 && StoredVds != nullptr) {
      Vds = PoolPtr<UINT32>(AllocateZeroArray<UINT32>(Disk->Pd.VDCount));
      if (!Vds) {
        Trace(kCritical, kModule, u"Out of memory for the spare's VD list");
        Trace(kTrace, kModule, u"Exit. %r", EFI_OUT_OF_RESOURCES);
        return EFI_OUT_OF_RESOURCES;
      }
      for (UINT32 K = 0; K < Disk->Pd.VDCount; ++K) Vds.Get()[K] = LiveVdId(*NewIds, StoredVds[K]);
      Copy = *Disk;
      Copy.Pd.VDs.Set(Vds.Get());
      Sent = &Copy;
    }
    RAID_MGMT_COMMAND Change = MakeCommand(RAID_COMMAND_REVISION_OBJECT, RAID_METHOD_CHANGE,
                                           RAID_OBJECT_PD, 1, &Live, Sent);
    EFI_STATUS Status = RunCommand(Service, &Change);
    RestoreLogAddProgressNode("ChangePD", Status, &Change, LogRoot);
    if (EFI_ERROR(Status)) {
      Trace(kCritical, kModule, u"Changes PDs  returned error %r", Status);
      if ((Flags & RUN_MODE_STOP_ON_ERROR) != 0) {
        Trace(kTrace, kModule, u"Stopping further processing as StopOnError is true");
        Trace(kTrace, kModule, u"Exit. %r", Status);
        return Status;
      }
    }
  }
  Trace(kTrace, kModule, u"Exit. %r", EFI_SUCCESS);
  return EFI_SUCCESS;
}

}  // namespace raidconfig
