// The single controller operations of the restore.
#include "drivers/arraykeeper/restore.h"

namespace raidconfig {

EFI_STATUS ResetConfig(RAID_MGMT_PROTOCOL*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS ClearForeign(RAID_MGMT_PROTOCOL*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS DeleteKey(RAID_MGMT_PROTOCOL*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS ChangeAdapter(RAID_MGMT_PROTOCOL*, RAID_CONFIG*, XML_NODE**) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS CreateOrChangeVDs(RAID_MGMT_PROTOCOL*, const RAID_OBJECT_RECORD*, RAID_CONFIG*, UINT32,
                             const UINT32*, XML_NODE**) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS ChangePDs(RAID_MGMT_PROTOCOL*, RAID_CONFIG*, const UINT32*, UINT32, XML_NODE**) {
  return EFI_UNSUPPORTED;
}

}  // namespace raidconfig
