// A stand-in for the driver's result log, so the restore is tested on its
// own: each Operation is recorded as "name:errorcode" (the status without its
// top bit, lower-case hexadecimal), the root is a bare RaidRestore element.
#include "tests/raidrestore/restore_test.h"

std::vector<std::string> gRecordedOperations;
RAID_OBJECT_RECORD* gRecordedPdView = nullptr;
UINT32 gRecordedPdCount = 0;

namespace raidconfig {

VOID SetCurrentPdView(RAID_OBJECT_RECORD* Pds, UINT32 Count) {
  gRecordedPdView = Pds;
  gRecordedPdCount = Count;
}

VOID RestoreLogInit(UINT32, XML_NODE** Root) {
  if (Root == nullptr) return;
  FreeNode(*Root);
  *Root = NewNode("RaidRestore");
  gRecordedOperations.clear();
}

VOID RestoreLogAddProgressNode(const CHAR8* Name, EFI_STATUS Status, RAID_MGMT_COMMAND* Command,
                               XML_NODE** Root) {
  if (Root == nullptr || *Root == nullptr) return;
  char Code[20];
  std::snprintf(Code, sizeof Code, "%llx",
                static_cast<unsigned long long>(Status & ~(EFI_STATUS(1) << 63)));
  std::string Line = Name != nullptr ? Name : "method " + std::to_string(Command->Command);
  gRecordedOperations.push_back(Line + ":" + Code);
}

}  // namespace raidconfig

std::vector<std::string> RecordedOperations(XML_NODE*) {
  return gRecordedOperations;
}
