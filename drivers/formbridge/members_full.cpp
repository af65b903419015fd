// formbridge's full-mode members (through the HII converter and the XML
// protocol). Placeholders until the full mode's documents are built: each
// checks its record and the full-mode references, then answers
// EFI_UNSUPPORTED.
#include "drivers/formbridge/formbridge.h"

namespace formbridge {

namespace {

// EFI_INVALID_PARAMETER: not one of our tables; EFI_NOT_READY: the XML
// protocol or the converter cannot be found; else EFI_UNSUPPORTED.
EFI_STATUS NotBuiltYet(ZYN_COMPONENT_PROTOCOL* This) {
  if (BNC_ZYN_FROM_THIS(This) == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = FullModeReferences();
  if (EFI_ERROR(Status)) return Status;
  return EFI_UNSUPPORTED;
}

}  // namespace

EFI_STATUS EFIAPI IdentifyInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_COMPONENT_IDENTITY* Identity) {
  (void)Identity;
  return NotBuiltYet(This);
}

EFI_STATUS EFIAPI GetInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                              ZYN_DATA_BLOCK* Result) {
  (void)Param;
  (void)Result;
  return NotBuiltYet(This);
}

EFI_STATUS EFIAPI SetInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                              ZYN_DATA_BLOCK* Stored, ZYN_DATA_BLOCK* New) {
  (void)Param;
  (void)Stored;
  (void)New;
  return NotBuiltYet(This);
}

EFI_STATUS EFIAPI VerifyInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                 ZYN_DATA_BLOCK* Stored, ZYN_DATA_BLOCK* New, UINT32* pExtStatus) {
  (void)Param;
  (void)Stored;
  (void)New;
  (void)pExtStatus;
  return NotBuiltYet(This);
}

}  // namespace formbridge
