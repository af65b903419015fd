// The information record of an open file, with the size probe written once.
#pragma once

#include "support/pool.h"
#include "uefi/protocol/simple_file_system.h"

// File's EFI_FILE_INFO in a new zeroed pool block: GetInfo is asked without
// room, then into a block of the size it asked for; a record that grew in
// between (EFI_BUFFER_TOO_SMALL with a larger size) is read again into a
// block of its new size, up to three reads in all. *BlockSize (optional)
// receives the block's size in bytes; *NoMemory (optional) tells a block
// that could not be had from a GetInfo that failed.
// EFI_DEVICE_ERROR: the probe succeeded without room, or asked for less than
// a record. EFI_OUT_OF_RESOURCES: no block. Otherwise GetInfo's error (also
// EFI_BUFFER_TOO_SMALL when the record kept growing, or a read asked for no
// more than its block). Info is empty after any error.
EFI_STATUS ReadFileInfo(EFI_FILE_PROTOCOL* File, PoolPtr<EFI_FILE_INFO>& Info,
                        UINTN* BlockSize = nullptr, BOOLEAN* NoMemory = nullptr);
