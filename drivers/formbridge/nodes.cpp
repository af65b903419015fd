#include "drivers/formbridge/routines.h"

namespace formbridge {

EFI_STATUS createNode(const CHAR8*, XML_NODE**) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS createNodeWithContents(const CHAR8*, const CHAR8*, XML_NODE**) {
  return EFI_UNSUPPORTED;
}
XML_ATTRIBUTE* createAttribute(const CHAR8*, const CHAR8*) {
  return nullptr;
}
EFI_STATUS addAttributeToNode(const CHAR8*, const CHAR8*, XML_NODE*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS releaseNode(XML_NODE*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS copyNodeTree(XML_NODE*, XML_NODE**) {
  return EFI_UNSUPPORTED;
}

}  // namespace formbridge
