// The restore engine: the live configuration, the validation with the disk
// map, and the order of the steps.
#include "drivers/arraykeeper/restore_internal.h"
#include "support/pool.h"

namespace raidconfig {

namespace {

// Module name used in the traces of the restore engine.
constexpr const CHAR8* kModule = "RaidRestore";

// What a restore read of the controller: the service's answers and the disk
// map, handed back and freed when the restore is over.
struct LiveConfig {
  RaidAnswer Adapter;
  RaidAnswer Pds;
  UINT32 PdCount = 0;  // the whole records of the disk answer
  // Filled by ValidateRestore through Receive(): one entry per stored disk, freed with the live
  // configuration.
  PoolPtr<UINT32> PdMap;

  LiveConfig() = default;
  // Copying is deleted so that the answers and the map are handed back exactly once.
  LiveConfig(const LiveConfig&) = delete;
  LiveConfig& operator=(const LiveConfig&) = delete;
  // The release of the live configuration, traced as ever under
  // "_FreeCurrentCfg"; the members go after it.
  ~LiveConfig() { Trace(kTrace, "_FreeCurrentCfg", u"Entered."); }
};

// The adapter is read first, and its failure stops before the disks. A disk answer of
// EFI_NOT_FOUND is no error: Pds then holds nothing and PdCount stays 0.
EFI_STATUS GetCurrentConfig(RAID_MGMT_PROTOCOL* Service, LiveConfig& Live, XML_NODE** LogRoot) {
  constexpr const CHAR8* kGet = "_GetCurrentConfig";
  Trace(kTrace, kGet, u"Entered.");
  EFI_STATUS Status = GetObject(Service, RAID_OBJECT_ADAPTER, Live.Adapter, LogRoot);
  if (EFI_ERROR(Status)) {
    Trace(kCritical, kGet, u"Could not get current adapter info");
  } else {
    Status = GetObject(Service, RAID_OBJECT_PD, Live.Pds, LogRoot);
    if (Status == EFI_NOT_FOUND) {
      Status = EFI_SUCCESS;  // no live disks
    } else if (EFI_ERROR(Status)) {
      Trace(kCritical, kGet, u"Could not get current PD info");
    } else {
      // The count comes from the answer's byte size; only a successful disk answer sets it.
      Live.PdCount = RaidRecordCount(Live.Pds.Size());
    }
  }
  Trace(kTrace, kGet, u"Exit. %r", Status);
  return Status;
}

BOOLEAN SameSsd(const RAID_PD_FIELDS& A, const RAID_PD_FIELDS& B) {
  // Only the SSD bit is compared; other attribute bits may differ.
  return (A.Attributes & RAID_PD_ATTR_SSD) == (B.Attributes & RAID_PD_ATTR_SSD);
}

// A live disk that can hold what the stored disk held: as large, the same
// kind (SSD or not, protocol).
BOOLEAN Fits(const RAID_PD_FIELDS& Stored, const RAID_PD_FIELDS& Live) {
  return Live.Size >= Stored.Size && SameSsd(Stored, Live) && Live.Protocol == Stored.Protocol;
}

BOOLEAN FdeKept(const RAID_PD_FIELDS& Stored, const RAID_PD_FIELDS& Live) {
  // A stored disk without FDE accepts any live disk; a stored FDE disk needs a live FDE disk.
  return (Stored.Attributes & RAID_PD_ATTR_FDE) == 0 || (Live.Attributes & RAID_PD_ATTR_FDE) != 0;
}

BOOLEAN Mapped(const UINT32* PdMap, UINT32 Count, UINT32 Entry) {
  // A linear scan. Entries hold ObjectID + 1, so a zero entry means unmapped and never matches a
  // live disk.
  for (UINT32 I = 0; I < Count; ++I) {
    if (PdMap[I] == Entry) return TRUE;
  }
  return FALSE;
}

// Whether the stored adapter settings differ from the live ones: the six mode
// bytes, then every named live rate must have a stored rate of the same name
// and value.
BOOLEAN SettingsDiffer(const RAID_ADAPTER_FIELDS& Live, const RAID_ADAPTER_FIELDS& Stored) {
  // One differing mode byte is enough to send the stored settings.
  if (Live.UncertifiedMode != Stored.UncertifiedMode ||
      Live.LoadBalanceMode != Stored.LoadBalanceMode || Live.LearnMode != Stored.LearnMode ||
      Live.CheckConsistencyMode != Stored.CheckConsistencyMode ||
      Live.PatrolReadMode != Stored.PatrolReadMode || Live.CopyBackMode != Stored.CopyBackMode) {
    Trace(kTrace, kModule, u"Attributes did not match !!!");
    return TRUE;
  }
  // Only live rates are walked. A stored rate without a live partner does not count; a live "X" of
  // 30 against a stored "X" of 40 does.
  for (UINT32 I = 0; I < RAID_RATE_COUNT; ++I) {
    const CHAR16* Name = Live.Rates[I].Name.Get();
    const UINT8 Value = RaidRateValue(Live.Rates[I].EditableAndValue);
    Trace(kTrace, kModule, u"Rate[%u].Name   = %S", I, Name);
    Trace(kTrace, kModule, u"Rate[%u].Value  = %d\n", I, Value);
    // An unnamed live rate has nothing to match and is skipped.
    if (Name == nullptr) continue;
    BOOLEAN Partner = FALSE;
    for (UINT32 J = 0; J < RAID_RATE_COUNT && !Partner; ++J) {
      const CHAR16* Other = Stored.Rates[J].Name.Get();
      Partner = Other != nullptr && WideCompare(Name, Other) == 0 &&
                RaidRateValue(Stored.Rates[J].EditableAndValue) == Value;
    }
    if (!Partner) return TRUE;
  }
  return FALSE;
}

}  // namespace

EFI_STATUS GetObject(RAID_MGMT_PROTOCOL* Service, UINT32 ObjectType, RaidAnswer& Answer,
                     XML_NODE** LogRoot) {
  // Reset first, so Answer holds nothing from an earlier call whatever this call returns.
  Answer.Reset();
  if (Service == nullptr) return EFI_INVALID_PARAMETER;
  RAID_MGMT_COMMAND Command =
      MakeCommand(RAID_COMMAND_REVISION_OBJECT, RAID_METHOD_GET, ObjectType);
  // The call is traced as it returns, before its answer is checked. A
  // malformed answer is logged as the failure it is; it and an answer
  // without records go back at once.
  EFI_STATUS Status = Answer.Fetch(Service, &Command, ObjectType, [&](EFI_STATUS Called) {
    Trace(kTrace, "_GetObject", u"_GetObject objtype = %x status %r", ObjectType, Called);
  });
  // Logged before the status is checked, so a failed Get also appears in the log.
  RestoreLogAddProgressNode("GetLive", Status, &Command, LogRoot);
  if (EFI_ERROR(Status)) return Status;
  // A well-formed answer without records is handed back and reported as EFI_NOT_FOUND, which
  // GetCurrentConfig treats as no disks.
  if (Answer.Count() == 0) {
    Answer.Reset();
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

// PdMap must be zeroed with Stored->PDCount entries, because the second pass reads 0 as unmapped.
// Missing inputs leave it untouched and still answer success.
EFI_STATUS MapPDsRestoreToCurrent(const RAID_OBJECT_RECORD* LivePds, UINT32 LivePdCount,
                                  const RAID_CONFIG* Stored, UINT32* PdMap) {
  constexpr const CHAR8* kMap = "_MapPDsRestoreToCurrent";
  Trace(kTrace, kMap, u"Entered.");
  if (LivePds == nullptr || Stored == nullptr || Stored->PDs == nullptr || PdMap == nullptr) {
    Trace(kTrace, kMap, u"Exit. %r", EFI_SUCCESS);
    return EFI_SUCCESS;
  }
  // By place: the disk in the same enclosure, slot and port, when it fits.
  for (UINT32 S = 0; S < Stored->PDCount; ++S) {
    const RAID_PD_FIELDS& Want = Stored->PDs[S].Pd;
    for (UINT32 L = 0; L < LivePdCount; ++L) {
      const RAID_PD_FIELDS& Have = LivePds[L].Pd;
      // Foreign disks are only traced; they can still be chosen.
      if (Have.SecureState == RAID_SECURE_STATE_FOREIGN) {
        Trace(kTrace, kMap, u"Foreign Disk detected");
      }
      // The first live disk at the same place that also fits wins.
      if (Have.EnclosureObjectID == Want.EnclosureObjectID && Have.Slot == Want.Slot &&
          Have.Port == Want.Port && Fits(Want, Have) && FdeKept(Want, Have)) {
        // The +1 keeps live ObjectID 0 apart from unmapped: ObjectID 5 is stored as 6, and the
        // steps subtract 1.
        PdMap[S] = LivePds[L].ObjectID + 1;
        Trace(kTrace, kMap, u" 1: pdMap [ %x ] =  %x", S, PdMap[S]);
        break;
      }
    }
  }
  // The rest: the first free live disk that fits.
  for (UINT32 S = 0; S < Stored->PDCount; ++S) {
    // Stored disks placed in the first pass are skipped.
    if (PdMap[S] != 0) continue;
    const RAID_PD_FIELDS& Want = Stored->PDs[S].Pd;
    for (UINT32 L = 0; L < LivePdCount; ++L) {
      const RAID_PD_FIELDS& Have = LivePds[L].Pd;
      // Mapped scans the whole map, so a live disk taken in either pass is not given again.
      if (Mapped(PdMap, Stored->PDCount, LivePds[L].ObjectID + 1) || !Fits(Want, Have)) continue;
      Trace(kTrace, kMap, u" 2 restore pd secureState = %x, driveattributes = %x ",
            Want.SecureState, Want.Attributes);
      Trace(kTrace, kMap, u"  2 current pd secureState = %x, driveattributes = %x ",
            Have.SecureState, Have.Attributes);
      // FDE is checked after the traces, so rejected candidates are still traced.
      if (!FdeKept(Want, Have)) continue;
      PdMap[S] = LivePds[L].ObjectID + 1;
      Trace(kTrace, kMap, u" 2: pdMap [ %x ] =  %x", S, PdMap[S]);
      break;
    }
  }
  Trace(kTrace, kMap, u"Exit. %r", EFI_SUCCESS);
  return EFI_SUCCESS;
}

EFI_STATUS ValidateRestore(const RAID_OBJECT_RECORD* LiveAdapter, const RAID_OBJECT_RECORD* LivePds,
                           UINT32 LivePdCount, const RAID_CONFIG* Stored, UINT32** PdMap) {
  constexpr const CHAR8* kValidate = "_ValidateRestore";
  Trace(kTrace, kValidate, u"Entered.");
  // LivePds may be NULL; only the two adapters are required.
  if (LiveAdapter == nullptr || Stored == nullptr || Stored->Adapter == nullptr ||
      PdMap == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *PdMap = nullptr;
  const RAID_ADAPTER_FIELDS& L = LiveAdapter->Adapter;
  const RAID_ADAPTER_FIELDS& S = Stored->Adapter->Adapter;
  // All four PCI ids must match, or nothing is changed.
  if (L.DeviceID != S.DeviceID || L.SubdeviceID != S.SubdeviceID || L.VendorID != S.VendorID ||
      L.SubvendorID != S.SubvendorID) {
    Trace(kCritical, kValidate, u"PCI information does not match");
    return EFI_UNSUPPORTED;
  }
  Trace(kTrace, kValidate, u"curPdCount = %x, restorePdCount = %x , restoreVdCount = %x",
        LivePdCount, Stored->PDCount, Stored->VDCount);
  // Without disks on either side no map is made, and *PdMap stays NULL; every virtual-disk member
  // then counts as unmapped.
  if (LivePds != nullptr && LivePdCount != 0 && Stored->PDs != nullptr && Stored->PDCount != 0) {
    UINT32* Map = AllocateZeroArray<UINT32>(Stored->PDCount);
    if (Map == nullptr) {
      Trace(kCritical, kValidate, u"Out of memoryfor pdMap");
      return EFI_OUT_OF_RESOURCES;
    }
    // Its status is not read: past the input checks it only answers success.
    MapPDsRestoreToCurrent(LivePds, LivePdCount, Stored, Map);
    *PdMap = Map;
  }
  return EFI_SUCCESS;
}

namespace {

// The restore from the live read on (RaidRestore's steps); whatever was read
// of the controller goes back on every way out.
EFI_STATUS RestoreFrom(RAID_MGMT_PROTOCOL* Service, RAID_CONFIG* Stored, UINT32 Flags,
                       XML_NODE** LogRoot) {
  // Live is destroyed on every return, handing back the answers and the map.
  LiveConfig Live;
  EFI_STATUS Status = GetCurrentConfig(Service, Live, LogRoot);
  if (EFI_ERROR(Status)) {
    Trace(kCritical, kModule, u"Could not get current config info");
    return Status;
  }
  // The view points into Live's records, so RaidRestore clears it once they are gone.
  SetCurrentPdView(Live.Pds.Records(), Live.PdCount);

  // Receive() gives ValidateRestore the address to store the map in.
  Status = ValidateRestore(Live.Adapter.Records(), Live.Pds.Records(), Live.PdCount, Stored,
                           Live.PdMap.Receive());
  // This command is only for the log; it carries the disk count, the map and the stored
  // configuration, and is logged even on failure.
  RAID_MGMT_COMMAND Validation =
      MakeCommand(0, 0, RAID_OBJECT_VALIDATION, Live.PdCount, Live.PdMap.Get(), Stored);
  RestoreLogAddProgressNode("Validate", Status, &Validation, LogRoot);
  if (EFI_ERROR(Status)) {
    Trace(kCritical, kModule, u"_ValidateForRestore failed ");
    return Status;
  }

  // Safe to read here: validation succeeded only with an adapter record present.
  const RAID_ADAPTER_FIELDS& LiveFields = Live.Adapter.Records()->Adapter;
  BOOLEAN ApplySettings = TRUE;
  // Without PRESERVE_VD the wipe runs in this order: reset, clear foreign, remove the key. The
  // settings are then always applied.
  if ((Flags & RUN_MODE_PRESERVE_VD) == 0) {
    Trace(kTrace, kModule, u"reset config");
    Status = ResetConfig(Service);
    RestoreLogAddProgressNode("ResetConfig", Status, nullptr, LogRoot);
    if (EFI_ERROR(Status)) {
      Trace(kCritical, kModule, u"ResetConfig failed ");
      return Status;
    }
    Status = ClearForeign(Service);
    // EFI_NOT_FOUND means there was no foreign configuration to clear.
    if (Status == EFI_NOT_FOUND) Status = EFI_SUCCESS;  // nothing foreign
    RestoreLogAddProgressNode("ClearForeignConfig", Status, nullptr, LogRoot);
    if (EFI_ERROR(Status)) {
      Trace(kCritical, kModule, u"ClearForeign failed ");
      return Status;
    }
    // The key is removed only when the live adapter reports one.
    if ((LiveFields.Attributes & RAID_ADAPTER_ATTR_HAS_SECURITY_KEY) != 0) {
      Status = DeleteKey(Service);
      RestoreLogAddProgressNode("RemoveCtrlKey", Status, nullptr, LogRoot);
      if (EFI_ERROR(Status)) {
        Trace(kCritical, kModule, u"Delete Key failed");
        return Status;
      }
    }
  } else {
    Trace(kTrace, kModule, u"Entered PreserveVDConfig");
    // With PRESERVE_VD the settings are sent only when they differ from the live ones.
    ApplySettings = SettingsDiffer(LiveFields, Stored->Adapter->Adapter);
  }

  // An adapter without the HIDES_PDS bit is treated as SAS and never receives ChangeAdapter.
  const BOOLEAN Sas = (LiveFields.Attributes & RAID_ADAPTER_ATTR_HIDES_PDS) == 0;
  if (Sas) Trace(kTrace, kModule, u"SAS Controller Detected...!");
  if (ApplySettings) {
    if (Sas) {
      Trace(kTrace, kModule, u"Its a SAS controller, No Change to controller ...!");
    } else {
      Status = ChangeAdapter(Service, Stored, LogRoot);
      if (EFI_ERROR(Status)) {
        Trace(kCritical, kModule, u"change ADAPTER failed....");
        // A failed adapter change ends the restore only with STOP_ON_ERROR.
        if ((Flags & RUN_MODE_STOP_ON_ERROR) != 0) {
          Trace(kTrace, kModule, u"Stopping further processing as StopOnError is true");
          return Status;
        }
      }
    }
  }

  // Filled while virtual disks are created and read by ChangePDs, so dedicated spares name the new
  // ids.
  RestoreVdIds NewIds;
  Status = CreateOrChangeVDs(Service, Live.Adapter.Records(), Stored, Flags, Live.PdMap.Get(),
                             LogRoot, &NewIds);
  if (EFI_ERROR(Status)) {
    Trace(kCritical, kModule, u"_CreateOrChangeVDs failed ");
    return Status;
  }
  // Spares are marked only after a wipe; with PRESERVE_VD the disks keep their roles.
  if ((Flags & RUN_MODE_PRESERVE_VD) == 0) {
    Status = ChangePDs(Service, Stored, Live.PdMap.Get(), Flags, LogRoot, &NewIds);
    if (EFI_ERROR(Status)) {
      Trace(kCritical, kModule, u"_ChangePDs failed ");
      return Status;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS RaidRestore(RAID_MGMT_PROTOCOL* Service, RAID_CONFIG* Stored, UINT32 Flags,
                       XML_NODE** LogRoot) {
  Trace(kTrace, kModule, u"Entered.");
  // Checked before the shared disk view is touched.
  if (Service == nullptr || Stored == nullptr || Stored->Adapter == nullptr) {
    Trace(kTrace, kModule, u"Exit. %r", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  // Cleared first, so nothing from an earlier restore is seen while this one reads the controller.
  SetCurrentPdView(nullptr, 0);
  RestoreLogInit(Flags, LogRoot);
  EFI_STATUS Status = RestoreFrom(Service, Stored, Flags, LogRoot);
  // The live disks went back with the live configuration.
  SetCurrentPdView(nullptr, 0);
  Trace(kTrace, kModule, u"Exit. %r", Status);
  return Status;
}

}  // namespace raidconfig
