/*
 * Fallback definitions of the lookup routines: no title has a pair table, no adapter key is
 * supported, the map and string functions return their input unchanged, and both record
 * conversions answer EFI_UNSUPPORTED.
 */
#include "drivers/formbridge/routines.h"

namespace formbridge {

const XR_NAME_PAIR* XrPairTableFor(const CHAR8*) {
  return nullptr;
}
BOOLEAN IsSupportedAdapterKey(UINT64) {
  return FALSE;
}
const CHAR8* getXRMapString(const CHAR8* s, const XR_NAME_PAIR*) {
  return s;
}
const CHAR8* getHiiMapString(const CHAR8* s, const XR_NAME_PAIR*) {
  return s;
}
const CHAR8* getXRString(const CHAR8* s, const CHAR8*, BOOLEAN*) {
  return s;
}
const CHAR8* getHiiString(const CHAR8* s, const CHAR8*, BOOLEAN*) {
  return s;
}
EFI_STATUS hiiToXR(const CHAR8*, const CHAR8*, const nic_bios_convert*, const CHAR8**, BOOLEAN*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS XRToHii(const CHAR8*, const CHAR8*, const nic_bios_convert*, const CHAR8**, BOOLEAN*) {
  return EFI_UNSUPPORTED;
}

}  // namespace formbridge
