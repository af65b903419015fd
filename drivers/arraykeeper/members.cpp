// arraykeeper's read-only members: IdentifyInstance and GetInstance (the live
// configuration as a component document), and VerifyInstance's entry.
#include "drivers/arraykeeper/arraykeeper.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/string.h"

namespace arraykeeper {

namespace {

// One Get of every object of a type: the records and their count.
struct Answer {
  RAID_OBJECT_RECORD* Records = nullptr;
  UINT32 Count = 0;
};

// Get (Revision 2) of ObjectType; a failed call gives no records.
EFI_STATUS GetAll(RAID_MGMT_PROTOCOL* Service, UINT32 ObjectType, RAID_MGMT_RESPONSE* Response) {
  return SendSimple(Service, RAID_COMMAND_REVISION_OBJECT, RAID_METHOD_GET, ObjectType, Response);
}

EFI_STATUS Exit(const CHAR8* Module, EFI_STATUS Status) {
  Trace(NORV_LOG_TRACE, Module, u"Exit. %r", Status);
  return Status;
}

}  // namespace

EFI_STATUS EFIAPI RAIDZYNIdentify_Live(ZYN_COMPONENT_PROTOCOL* This,
                                       ZYN_COMPONENT_IDENTITY* Identity) {
  constexpr CHAR8 kModule[] = "RAIDZYNIdentify_Live";
  Trace(NORV_LOG_TRACE, kModule, u"Entered.");
  if (This == nullptr || Identity == nullptr) return Exit(kModule, EFI_INVALID_PARAMETER);
  Identity->Kind = ZYN_KIND_COMPONENT;
  Identity->Class = ZYN_CLASS_RAID;
  Identity->Tag = ZYN_IDENTITY_TAG;
  return Exit(kModule, EFI_SUCCESS);
}

EFI_STATUS EFIAPI RAIDZYNGet_Live(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                  ZYN_DATA_BLOCK* Data) {
  constexpr CHAR8 kModule[] = "RAIDZYNGet_Live";
  Trace(NORV_LOG_TRACE, kModule, u"Entered.");
  if (This == nullptr || Param == nullptr || Data == nullptr ||
      Param->Revision != ZYN_COMPONENT_PROTOCOL_REVISION) {
    return Exit(kModule, EFI_INVALID_PARAMETER);
  }
  if (Param->Instance != 0) return Exit(kModule, EFI_NOT_FOUND);
  Trace(NORV_LOG_TRACE, kModule, u"Get_live parameter Instance %d, Revision %d", Param->Instance,
        Param->Revision);
  RAID_MGMT_PROTOCOL* Service = ServiceOf(This);
  if (Service == nullptr) return Exit(kModule, EFI_INVALID_PARAMETER);

  RAID_MGMT_RESPONSE Response = {};
  EFI_STATUS Status = GetAll(Service, RAID_OBJECT_ADAPTER, &Response);
  if (EFI_ERROR(Status)) return Exit(kModule, Status);
  if (Response.Data == nullptr || Response.Size < RAID_RECORD_SIZE) {
    Trace(NORV_LOG_CRITICAL, kModule, u"Adapter returned no data");
    // An answer without a whole record goes back with its count of 0.
    HandBack(Service, Response.Data, 0);
    return Exit(kModule, EFI_NOT_FOUND);
  }
  RAID_CONFIG Live = {};
  Live.Adapter = static_cast<RAID_OBJECT_RECORD*>(Response.Data);

  // Enclosures, disks and virtual disks are optional: a failure gives none.
  Answer Parts[3];
  constexpr UINT32 kTypes[3] = {RAID_OBJECT_ENCLOSURE, RAID_OBJECT_PD, RAID_OBJECT_VD};
  VOID* Short[3] = {};
  for (UINTN I = 0; I < 3; ++I) {
    if (EFI_ERROR(GetAll(Service, kTypes[I], &Response))) continue;
    Parts[I].Count = RaidRecordCount(Response.Size);
    if (Parts[I].Count == 0) {
      Short[I] = Response.Data;  // nothing to read; handed back with 0
    } else {
      Parts[I].Records = static_cast<RAID_OBJECT_RECORD*>(Response.Data);
    }
    if (Parts[I].Records == nullptr) Parts[I].Count = 0;
  }
  Live.EnclosureCount = Parts[0].Count;
  Live.Enclosures = Parts[0].Records;
  Live.PDCount = Parts[1].Count;
  Live.PDs = Parts[1].Records;
  Live.VDCount = Parts[2].Count;
  Live.VDs = Parts[2].Records;

  // The key id: an 8-bit text; a failure gives none.
  VOID* KeyText = nullptr;
  if (!EFI_ERROR(SendSimple(Service, RAID_COMMAND_REVISION_OBJECT, RAID_METHOD_GET_KEY_ID,
                            RAID_OBJECT_ADAPTER, &Response))) {
    KeyText = Response.Data;
  }
  RAID_KEY_RECORD* Key = nullptr;
  if (KeyText != nullptr) {
    NewKeyRecord(static_cast<const CHAR8*>(KeyText), Response.Size, &Key);
    if (Key != nullptr) {
      Trace(NORV_LOG_TRACE, kModule, u"Keyid=%a", Key->KeyID);
      Live.Key = Key;
    }
  }

  CHAR8* Text = nullptr;
  Status = cacheToXML(&Live, &Text);

  // The service's answers go back with their record counts.
  HandBack(Service, Live.Adapter, 1);
  for (UINTN I = 0; I < 3; ++I) {
    HandBack(Service, Parts[I].Records, Parts[I].Count);
    HandBack(Service, Short[I], 0);
  }
  HandBack(Service, KeyText, 1);
  if (Key != nullptr) WipeAndFree(Key, sizeof *Key);

  if (EFI_ERROR(Status)) return Exit(kModule, Status);
  Data->Kind = ZYN_BLOCK_TEXT;
  if (Text == nullptr) {
    Data->Size = 0;
    Data->Data = nullptr;
    return Exit(kModule, EFI_DEVICE_ERROR);
  }
  Data->Size = UINT32(AsciiStrLen(Text) + 1);
  Data->Data = Text;
  Trace(NORV_LOG_TRACE, kModule, u"Returning a buffer of size %d", Data->Size);
  return Exit(kModule, EFI_SUCCESS);
}

EFI_STATUS EFIAPI RAIDZYNVerify(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                ZYN_DATA_BLOCK* Stored, ZYN_DATA_BLOCK* New, UINT32* pExtStatus) {
  constexpr CHAR8 kModule[] = "RAIDZYNVerify";
  Trace(NORV_LOG_TRACE, kModule, u"Entered.");
  EFI_STATUS Status = RaidVerify(ServiceOf(This), Param, Stored, New, pExtStatus);
  return Exit(kModule, Status);
}

}  // namespace arraykeeper
