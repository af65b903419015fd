// The label of an open volume, read from its file-system information.
#pragma once

#include "uefi/protocol/simple_file_system.h"

// Reads the EFI_FILE_SYSTEM_INFO of the volume whose root is Root into Block
// (*Room bytes) and points *Label at the label: inside Block, ended at its
// first NUL within the size the volume reports (taken as at most *Room). A
// label that fills that size without a NUL gives its last character to the
// terminator; a record no larger than its fixed part has an empty label.
// *Room receives the size GetInfo reported.
// EFI_BUFFER_TOO_SMALL: the record needs *Room bytes (a caller may read again
// into a block that large). Otherwise GetInfo's error. *Label is NULL after
// any error.
EFI_STATUS ReadVolumeLabel(EFI_FILE_PROTOCOL* Root, VOID* Block, UINTN* Room, const CHAR16** Label);
