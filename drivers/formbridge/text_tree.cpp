#include "drivers/formbridge/routines.h"

namespace formbridge {

INTN strcmpNoCase(const CHAR8*, const CHAR8*) {
  return 1;
}
CHAR8* GetStringBeforeChar(const CHAR8*, CHAR8) {
  return nullptr;
}
INTN CompareVersionStrings(const CHAR8*, const CHAR8*) {
  return 0;
}
EFI_STATUS FindNodeByExactName(const CHAR8*, XML_NODE*, XML_NODE**) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS FindNodeByNameAndContents(const CHAR8*, const CHAR8*, XML_NODE*, XML_NODE**) {
  return EFI_UNSUPPORTED;
}

}  // namespace formbridge
