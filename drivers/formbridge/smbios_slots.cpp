#include "drivers/formbridge/routines.h"

namespace formbridge {

EFI_STATUS InitSlotSmbiosTable() {
  return EFI_UNSUPPORTED;
}
VOID ResetSlotSmbiosTable() {}
EFI_STATUS InitInventorySmbiosTable() {
  return EFI_UNSUPPORTED;
}
VOID ResetInventorySmbiosTable() {}
CHAR8* GetSmbiosString(UINT8**, UINT16) {
  return nullptr;
}
EFI_STATUS GetSmbiosStructureByHandle(UINT16*, UINT8**, UINT16*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS GetSmbiosStructuresByType(UINT8, UINT8***, UINT16**, UINT16*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS CopySmbiosStructureByHandle(UINT16*, UINT8*, UINT16*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS GetSlotDataByBusDevFn(UINT8, UINT8, UINT8, UINT16*, UINT8*, UINT8*, UINT8*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS GetSlotDataBySlotId(UINT16, UINT8*, UINT8*, UINT8*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS GetSlotIdFromFqdd(EFI_HANDLE, UINT16*) {
  return EFI_UNSUPPORTED;
}

}  // namespace formbridge
