// COMPRESSION_PROTOCOL: the platform's compression service.
//
// Buffer members compress or decompress In into a pool buffer the service
// allocates (*Out, freed by the caller with FreePool) of *OutSize bytes:
// plain (a zlib stream) and gzip. The zip members work on open files: the
// archive of one file, and the files of an archive written into a folder.
#pragma once

#include "uefi/guid_of.h"
#include "uefi/protocol/simple_file_system.h"
#include "uefi/tables.h"

inline constexpr EFI_GUID gCompressionProtocolGuid = {
    0x4D2E4CB2, 0x859D, 0x4DAE, {0x9D, 0x6E, 0x4F, 0xE4, 0xC2, 0x65, 0xF0, 0xD4}};

struct COMPRESSION_PROTOCOL;

// EFI_INVALID_PARAMETER: This, Out or OutSize NULL, or In NULL with InSize
// not 0; EFI_COMPROMISED_DATA: the input is not in the member's format;
// EFI_OUT_OF_RESOURCES: no pool for the output.
using COMPRESSION_BUFFER = EFI_STATUS(EFIAPI*)(COMPRESSION_PROTOCOL* This, VOID* In, UINTN InSize,
                                               VOID** Out, UINTN* OutSize);
// In is read from its start; the archive (or the archive's files) are
// written through Out. EFI_INVALID_PARAMETER for NULL arguments; read and
// write failures as the files answer them.
using COMPRESSION_FILE = EFI_STATUS(EFIAPI*)(COMPRESSION_PROTOCOL* This, EFI_FILE_PROTOCOL* In,
                                             EFI_FILE_PROTOCOL* Out);
using COMPRESSION_RESERVED_MEMBER = VOID*;

struct COMPRESSION_PROTOCOL {
  UINT64 Revision;
  COMPRESSION_BUFFER Compress;
  COMPRESSION_BUFFER Decompress;
  COMPRESSION_BUFFER GZipCompress;
  COMPRESSION_BUFFER GZipDecompress;
  COMPRESSION_RESERVED_MEMBER Reserved5;
  COMPRESSION_RESERVED_MEMBER Reserved6;
  COMPRESSION_FILE ZipCompress;
  COMPRESSION_FILE ZipDecompress;  // Out: an open folder
};
static_assert(offsetof(COMPRESSION_PROTOCOL, Compress) == 8);
static_assert(offsetof(COMPRESSION_PROTOCOL, Decompress) == 16);
static_assert(offsetof(COMPRESSION_PROTOCOL, GZipCompress) == 24);
static_assert(offsetof(COMPRESSION_PROTOCOL, GZipDecompress) == 32);
static_assert(offsetof(COMPRESSION_PROTOCOL, ZipCompress) == 56);
static_assert(offsetof(COMPRESSION_PROTOCOL, ZipDecompress) == 64);

EFI_DECLARE_GUID_OF(COMPRESSION_PROTOCOL, gCompressionProtocolGuid);
