// raidrestore's private header: pieces the restore engine, its steps and the
// verify share.
#pragma once

#include "drivers/arraykeeper/restore.h"
#include "support/pool.h"

namespace raidconfig {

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

// The live adapter: one Get (Revision 2) held in Adapter, its first record
// the adapter's. A failed call answers its status; a malformed answer
// EFI_DEVICE_ERROR, one without a record EFI_NOT_FOUND (both handed back at
// once, Adapter then holds nothing).
inline EFI_STATUS GetLiveAdapter(RAID_MGMT_PROTOCOL* Service, RaidAnswer& Adapter) {
  RAID_MGMT_COMMAND Command =
      MakeCommand(RAID_COMMAND_REVISION_OBJECT, RAID_METHOD_GET, RAID_OBJECT_ADAPTER);
  EFI_STATUS Status = Adapter.Fetch(Service, &Command, RAID_OBJECT_ADAPTER);
  if (EFI_ERROR(Status)) return Status;
  if (Adapter.Count() == 0) {
    Adapter.Reset();
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

}  // namespace raidconfig
