// arraykeeper's read-only members: IdentifyInstance and GetInstance (the live
// configuration as a component document), and VerifyInstance's entry.
#include "drivers/arraykeeper/arraykeeper.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/string.h"

namespace arraykeeper {

using namespace raidconfig;

namespace {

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

  // Every answer goes back when the member returns, whatever follows.
  RaidAnswer Parts[4];  // adapter, enclosures, disks, virtual disks
  constexpr UINT32 kTypes[4] = {RAID_OBJECT_ADAPTER, RAID_OBJECT_ENCLOSURE, RAID_OBJECT_PD,
                                RAID_OBJECT_VD};
  // The adapter is needed; enclosures, disks and virtual disks are optional
  // (a Get the controller refuses gives none). A malformed answer, or a Get
  // that ran out of memory, fails the read: a document written without the
  // disks would be stored, and restored, as a controller without them.
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN I = 0; I < 4 && !EFI_ERROR(Status); ++I) {
    EFI_STATUS Got = FetchAll(Service, RAID_COMMAND_REVISION_OBJECT, kTypes[I], Parts[I]);
    if (EFI_ERROR(Got) && !Parts[I].Malformed()) {
      if (I == 0 || Got == EFI_OUT_OF_RESOURCES) Status = Got;
      continue;
    }
    Status = Got;
    if (I == 0 && !EFI_ERROR(Status) && Parts[0].Count() == 0) {
      Trace(NORV_LOG_CRITICAL, kModule, u"Adapter returned no data");
      Status = EFI_NOT_FOUND;
    }
  }
  if (EFI_ERROR(Status)) return Exit(kModule, Status);
  // Records() is NULL for a part without records.
  RAID_CONFIG Live = {};
  Live.Adapter = Parts[0].Records();
  Live.EnclosureCount = Parts[1].Count();
  Live.Enclosures = Parts[1].Records();
  Live.PDCount = Parts[2].Count();
  Live.PDs = Parts[2].Records();
  Live.VDCount = Parts[3].Count();
  Live.VDs = Parts[3].Records();

  // The key id: an 8-bit text; a refusal or a text that is no key id gives
  // none, running out of memory fails the read as above.
  RaidAnswer KeyText;
  RAID_KEY_RECORD* Key = nullptr;
  Status = SendSimple(Service, RAID_COMMAND_REVISION_OBJECT, RAID_METHOD_GET_KEY_ID,
                      RAID_OBJECT_ADAPTER, KeyText);
  if (!EFI_ERROR(Status) && KeyText) {
    Status = NewKeyRecord(static_cast<const CHAR8*>(KeyText.Data()), KeyText.Size(), &Key);
    if (Key != nullptr) {
      Trace(NORV_LOG_TRACE, kModule, u"Keyid=%a", Key->KeyID);
      Live.Key = Key;
    }
  }
  if (Status == EFI_OUT_OF_RESOURCES) return Exit(kModule, Status);

  CHAR8* Text = nullptr;
  Status = cacheToXML(&Live, &Text);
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
