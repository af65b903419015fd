// The update tools' failure value and their status test, used by the tools
// and by this library's own steps alike.
#pragma once

#include "uefi/uefi.h"

// The update tools' generic failure value (a positive 64-bit value inside
// the tools).
inline constexpr UINTN WRAPPER_ERROR = 0xB0000001;

// TRUE when a step of the update tools failed: anything but EFI_SUCCESS.
// WRAPPER_ERROR is positive as an EFI_STATUS, so EFI_ERROR does not see it;
// the tools test the statuses of their own steps (and of this library's
// calls) with Failed(). A status straight from a UEFI service or protocol is
// tested with EFI_ERROR, as UEFI code does.
inline constexpr BOOLEAN Failed(EFI_STATUS Status) {
  return Status != EFI_SUCCESS;
}
