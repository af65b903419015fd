// formbridge's XR-mode members (the driver reads the HII database itself).
// Placeholders until the XR mode's documents are built: each checks its
// record and answers EFI_UNSUPPORTED.
#include "drivers/formbridge/formbridge.h"

namespace formbridge {

namespace {

EFI_STATUS NotBuiltYet(ZYN_COMPONENT_PROTOCOL* This) {
  return BNC_ZYN_FROM_THIS(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

}  // namespace

EFI_STATUS EFIAPI XR_IdentifyInstance(ZYN_COMPONENT_PROTOCOL* This,
                                      ZYN_COMPONENT_IDENTITY* Identity) {
  (void)Identity;
  return NotBuiltYet(This);
}

EFI_STATUS EFIAPI XR_GetInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                 ZYN_DATA_BLOCK* Result) {
  (void)Param;
  (void)Result;
  return NotBuiltYet(This);
}

EFI_STATUS EFIAPI XR_SetInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                 ZYN_DATA_BLOCK* Stored, ZYN_DATA_BLOCK* New) {
  (void)Param;
  (void)Stored;
  (void)New;
  return NotBuiltYet(This);
}

EFI_STATUS EFIAPI XR_VerifyInstance(ZYN_COMPONENT_PROTOCOL* This, ZYN_INSTANCE_PARAM* Param,
                                    ZYN_DATA_BLOCK* Stored, ZYN_DATA_BLOCK* New,
                                    UINT32* pExtStatus) {
  (void)Param;
  (void)Stored;
  (void)New;
  (void)pExtStatus;
  return NotBuiltYet(This);
}

}  // namespace formbridge
