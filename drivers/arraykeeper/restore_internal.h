// Pieces the restore engine, its steps and the verify share.
#pragma once

#include "drivers/arraykeeper/internal.h"
#include "drivers/arraykeeper/restore.h"

namespace raidconfig {

// Runs one command block on Service. Response (optional) receives the answer;
// without one a local block is used (commands that answer nothing).
inline EFI_STATUS Send(RAID_MGMT_PROTOCOL* Service, RAID_MGMT_COMMAND* Command,
                       RAID_MGMT_RESPONSE* Response = nullptr) {
  RAID_MGMT_RESPONSE Local{};
  return Service->Execute(Service, Command, Response != nullptr ? Response : &Local);
}

// A command block: Revision, Method, ObjectType, the OIDs and the object.
inline RAID_MGMT_COMMAND MakeCommand(UINT32 Revision, UINT32 Method, UINT32 ObjectType,
                                     UINT32 OidCount = 0, UINT32* Oids = nullptr,
                                     VOID* Object = nullptr) {
  RAID_MGMT_COMMAND C{};
  C.Revision = Revision;
  C.Command = Method;
  C.ObjectType = ObjectType;
  C.OidCount = OidCount;
  C.Oids = Oids;
  C.Object = Object;
  return C;
}

// Hands an answer of Size bytes back: Count = its whole records (an answer
// shorter than a record goes back with 0). NULL Data: nothing.
inline VOID HandBack(RAID_MGMT_PROTOCOL* Service, VOID* Data, UINT32 Size) {
  if (Service != nullptr && Data != nullptr) {
    Service->FreeBuffer(Service, Data, RaidRecordCount(Size));
  }
}

// The live adapter: one Get (Revision 2) whose first record is kept in
// *Adapter (the service's answer; hand it back with a count of 1). A failed
// call answers its status; a malformed answer EFI_DEVICE_ERROR, one without
// a record EFI_NOT_FOUND (both handed back at once).
inline EFI_STATUS GetLiveAdapter(RAID_MGMT_PROTOCOL* Service, RAID_OBJECT_RECORD** Adapter) {
  *Adapter = nullptr;
  RAID_MGMT_COMMAND Command =
      MakeCommand(RAID_COMMAND_REVISION_OBJECT, RAID_METHOD_GET, RAID_OBJECT_ADAPTER);
  RAID_MGMT_RESPONSE Response{};
  EFI_STATUS Status = Send(Service, &Command, &Response);
  if (EFI_ERROR(Status)) return Status;
  UINT32 Count = 0;
  Status = CheckAnswer(Response, RAID_OBJECT_ADAPTER, &Count);
  if (EFI_ERROR(Status) || Count == 0) {
    HandBack(Service, Response.Data, Response.Size);
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  *Adapter = static_cast<RAID_OBJECT_RECORD*>(Response.Data);
  return EFI_SUCCESS;
}

}  // namespace raidconfig
