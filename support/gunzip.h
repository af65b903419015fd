// Gzip decompression of a whole buffer into pool memory (libdeflate inside).
#pragma once

#include "uefi/base.h"

// Decompresses the gzip data Compressed[0..CompressedSize) into a new pool
// block. The data is one gzip member or several concatenated (their outputs
// are joined, as gzip does); each member's CRC-32 and length are checked, and
// bytes after the last member that are not a member themselves make the data
// corrupt. The output is sized from the last member's length field when that
// is plausible, else grown by doubling, never beyond MaxOutput.
// On success *Output is a pool block the caller frees with FreePool: its
// *OutputSize bytes (0 for an empty payload) followed by one zero byte, so a
// text answer reads as a string. On every error *Output is NULL and
// *OutputSize 0 (when they are not NULL).
// EFI_INVALID_PARAMETER: Compressed, Output or OutputSize is NULL.
// EFI_COMPROMISED_DATA: not gzip data, or corrupt, truncated, or failing its
//   CRC-32 or length check.
// EFI_BAD_BUFFER_SIZE: the output would be larger than MaxOutput bytes.
// EFI_OUT_OF_RESOURCES: the pool has no room for the work or the output.
EFI_STATUS GunzipBuffer(const VOID* Compressed, UINTN CompressedSize, UINTN MaxOutput,
                        VOID** Output, UINTN* OutputSize);
