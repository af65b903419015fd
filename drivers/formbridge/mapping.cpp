#include "drivers/formbridge/routines.h"

namespace formbridge {

EFI_STATUS readTableIntoMemory() {
  return EFI_UNSUPPORTED;
}
NAME_MAPPING_ARRAY* newNameMappingArray(INT16) {
  return nullptr;
}
VOID freeNameMappingArray(NAME_MAPPING_ARRAY*) {}
const CHAR8* mapNorvName(const CHAR8*) {
  return nullptr;
}
CHAR8* mapVendorName(const CHAR8*, XML_NODE*) {
  return nullptr;
}
EFI_STATUS FindNodeByName(XML_NODE*, const CHAR8*, XML_NODE**) {
  return EFI_UNSUPPORTED;
}
BOOLEAN IsMappedInHII(XML_NODE*) {
  return TRUE;
}

}  // namespace formbridge
