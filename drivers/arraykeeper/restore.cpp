// The restore engine: live configuration, validation, disk matching and the
// order of the steps.
#include "drivers/arraykeeper/restore.h"

namespace raidconfig {

EFI_STATUS RaidRestore(RAID_MGMT_PROTOCOL*, RAID_CONFIG*, UINT32, XML_NODE**) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS GetObject(RAID_MGMT_PROTOCOL*, UINT32, VOID**, UINT32*, XML_NODE**) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS ValidateRestore(const RAID_OBJECT_RECORD*, const RAID_OBJECT_RECORD*, UINT32,
                           const RAID_CONFIG*, UINT32**) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS MapPDsRestoreToCurrent(const RAID_OBJECT_RECORD*, UINT32, const RAID_CONFIG*, UINT32*) {
  return EFI_UNSUPPORTED;
}

VOID FreeCurrentCfg(RAID_MGMT_PROTOCOL*, RAID_OBJECT_RECORD*, RAID_OBJECT_RECORD*, UINT32,
                    UINT32*) {}

}  // namespace raidconfig
