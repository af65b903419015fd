// PROGRESS_BAR_INTERFACE: the platform's progress bar and message box.
//
// Published by the platform (on the host, sim::ProgressBar). The update
// tools find it by GUID and show a message box through its first member;
// the other members drive the progress bar itself.
//
//   MessageBox shows Title, Text and Prompt (each may be NULL) in a box.
//     The caller waits for the user's key itself (ShowUserMessage reads it
//     from the console); callers do not rely on the status.
//   UpdateProgress shows Percent (0 - 100) of the work named by Title.
//     EFI_INVALID_PARAMETER: Percent above 100.
//   CloseProgress takes the progress bar off the screen.
#pragma once

#include "uefi/guid_of.h"
#include "uefi/tables.h"

inline constexpr EFI_GUID gProgressBarInterfaceGuid = {
    0x4D0A53E1, 0x946B, 0x47F0, {0xB5, 0xC7, 0x63, 0xE1, 0x9D, 0x18, 0xB4, 0x26}};

struct PROGRESS_BAR_INTERFACE;

using PROGRESS_BAR_MESSAGE_BOX = EFI_STATUS(EFIAPI*)(PROGRESS_BAR_INTERFACE* This,
                                                     const CHAR16* Title, const CHAR16* Text,
                                                     const CHAR16* Prompt);
using PROGRESS_BAR_UPDATE = EFI_STATUS(EFIAPI*)(PROGRESS_BAR_INTERFACE* This, const CHAR16* Title,
                                                UINTN Percent);
using PROGRESS_BAR_CLOSE = EFI_STATUS(EFIAPI*)(PROGRESS_BAR_INTERFACE* This);

struct PROGRESS_BAR_INTERFACE {
  PROGRESS_BAR_MESSAGE_BOX MessageBox;
  PROGRESS_BAR_UPDATE UpdateProgress;
  PROGRESS_BAR_CLOSE CloseProgress;
};
static_assert(offsetof(PROGRESS_BAR_INTERFACE, MessageBox) == 0);
static_assert(offsetof(PROGRESS_BAR_INTERFACE, UpdateProgress) == 8);
static_assert(offsetof(PROGRESS_BAR_INTERFACE, CloseProgress) == 16);
static_assert(sizeof(PROGRESS_BAR_INTERFACE) == 24);

EFI_DECLARE_GUID_OF(PROGRESS_BAR_INTERFACE, gProgressBarInterfaceGuid);
