// VerifyInstance: the live adapter against the stored document's adapter.
#include "drivers/arraykeeper/restore.h"

namespace raidconfig {

EFI_STATUS RaidVerify(RAID_MGMT_PROTOCOL*, ZYN_INSTANCE_PARAM*, ZYN_DATA_BLOCK*, ZYN_DATA_BLOCK*,
                      UINT32* ExtStatus) {
  if (ExtStatus != nullptr) *ExtStatus = 0;
  return EFI_UNSUPPORTED;
}

INTN CompareFirmwareVersions(const CHAR16*, const CHAR16*) {
  return 0;
}

}  // namespace raidconfig
