// Simple File System protocol, the File protocol and its information records.
#pragma once

#include "uefi/tables.h"

// A volume's handle carries this protocol; its OpenVolume hands back the root directory as an
// EFI_FILE_PROTOCOL, and every other file is then reached by Open with a path relative to a
// directory that is already open.
inline constexpr EFI_GUID gEfiSimpleFileSystemProtocolGuid = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
// Passed as InformationType to GetInfo or SetInfo to read or write the EFI_FILE_INFO record of one
// open file.
inline constexpr EFI_GUID gEfiFileInfoGuid = {
    0x09576E92, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
// Selects the EFI_FILE_SYSTEM_INFO record of the whole volume; GetInfo with it can be called on
// any file open on that volume, the root included.
inline constexpr EFI_GUID gEfiFileSystemInfoGuid = {
    0x09576E93, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
// Selects the EFI_FILE_SYSTEM_VOLUME_LABEL record, which carries only the label string.
inline constexpr EFI_GUID gEfiFileSystemVolumeLabelInfoIdGuid = {
    0xDB47D7D3, 0xFE81, 0x11D3, {0x9A, 0x35, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

constexpr UINT64 EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION = 0x00010000;
constexpr UINT64 EFI_FILE_PROTOCOL_REVISION = 0x00010000;
// A file whose Revision is at least EFI_FILE_PROTOCOL_REVISION2 also fills OpenEx, ReadEx, WriteEx
// and FlushEx; at EFI_FILE_PROTOCOL_REVISION only the members up to Flush are defined, so check
// Revision before calling an Ex member.
constexpr UINT64 EFI_FILE_PROTOCOL_REVISION2 = 0x00020000;

// Open modes
constexpr UINT64 EFI_FILE_MODE_READ = 0x0000000000000001ULL;
constexpr UINT64 EFI_FILE_MODE_WRITE = 0x0000000000000002ULL;
// Modes are OR-ed in a fixed set: READ, READ|WRITE, or READ|WRITE|CREATE, the last being
// 0x8000000000000003 because CREATE is the top bit.
constexpr UINT64 EFI_FILE_MODE_CREATE = 0x8000000000000000ULL;

// File attributes
constexpr UINT64 EFI_FILE_READ_ONLY = 0x01;
constexpr UINT64 EFI_FILE_HIDDEN = 0x02;
constexpr UINT64 EFI_FILE_SYSTEM = 0x04;
constexpr UINT64 EFI_FILE_RESERVED = 0x08;
constexpr UINT64 EFI_FILE_DIRECTORY = 0x10;
constexpr UINT64 EFI_FILE_ARCHIVE = 0x20;
// The OR of every attribute above except EFI_FILE_RESERVED: 0x01|0x02|0x04|0x10|0x20 = 0x37.
constexpr UINT64 EFI_FILE_VALID_ATTR = 0x37;

struct EFI_FILE_PROTOCOL;
struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;

// Passed to the Ex members: the call returns at once and Event is signalled when the transfer
// ends, after which Status holds the result and BufferSize the number of bytes moved.
struct EFI_FILE_IO_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  UINTN BufferSize;
  VOID* Buffer;
};

using EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME =
    EFI_STATUS(EFIAPI*)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME OpenVolume;
};
// One 8-byte Revision plus one function pointer.
static_assert(sizeof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL) == 16);

using EFI_FILE_OPEN = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle,
                                          const CHAR16* FileName, UINT64 OpenMode,
                                          UINT64 Attributes);
using EFI_FILE_CLOSE = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This);
using EFI_FILE_DELETE = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This);
using EFI_FILE_READ = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer);
using EFI_FILE_WRITE = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize,
                                           const VOID* Buffer);
using EFI_FILE_GET_POSITION = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, UINT64* Position);
using EFI_FILE_SET_POSITION = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, UINT64 Position);
using EFI_FILE_GET_INFO = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This,
                                              const EFI_GUID* InformationType, UINTN* BufferSize,
                                              VOID* Buffer);
using EFI_FILE_SET_INFO = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This,
                                              const EFI_GUID* InformationType, UINTN BufferSize,
                                              const VOID* Buffer);
using EFI_FILE_FLUSH = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This);
using EFI_FILE_OPEN_EX = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle,
                                             const CHAR16* FileName, UINT64 OpenMode,
                                             UINT64 Attributes, EFI_FILE_IO_TOKEN* Token);
using EFI_FILE_READ_EX = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token);
using EFI_FILE_WRITE_EX = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token);
using EFI_FILE_FLUSH_EX = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token);

// One open file or directory; every function takes the handle itself as its first argument. Close
// releases the handle and Delete closes it as well, so neither may be followed by further calls on
// it. Read on a directory returns one EFI_FILE_INFO record per call.
struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_FILE_OPEN Open;
  EFI_FILE_CLOSE Close;
  EFI_FILE_DELETE Delete;
  EFI_FILE_READ Read;
  EFI_FILE_WRITE Write;
  EFI_FILE_GET_POSITION GetPosition;
  EFI_FILE_SET_POSITION SetPosition;
  EFI_FILE_GET_INFO GetInfo;
  EFI_FILE_SET_INFO SetInfo;
  EFI_FILE_FLUSH Flush;
  EFI_FILE_OPEN_EX OpenEx;
  EFI_FILE_READ_EX ReadEx;
  EFI_FILE_WRITE_EX WriteEx;
  EFI_FILE_FLUSH_EX FlushEx;
};
static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 0x08);
static_assert(offsetof(EFI_FILE_PROTOCOL, GetInfo) == 0x40);
static_assert(offsetof(EFI_FILE_PROTOCOL, Flush) == 0x50);
// Revision plus fourteen 8-byte function pointers: 15 × 8 = 0x78.
static_assert(sizeof(EFI_FILE_PROTOCOL) == 0x78);

using EFI_FILE_HANDLE = EFI_FILE_PROTOCOL*;

struct EFI_FILE_INFO {
  // Example: for the name A.TXT, 5 characters plus NUL make 12 bytes, so Size is 80 + 12 = 92.
  UINT64 Size;  // size of the whole record, file name included
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
  CHAR16 FileName[1];  // NUL-terminated
};
// sizeof(EFI_FILE_INFO) rounds up to 88 because of FileName[1] and 8-byte alignment, so buffer
// sizes and Size arithmetic use this offset instead.
constexpr UINTN SIZE_OF_EFI_FILE_INFO = 80;  // offset of FileName
static_assert(offsetof(EFI_FILE_INFO, CreateTime) == 24);
static_assert(offsetof(EFI_FILE_INFO, Attribute) == 72);
static_assert(offsetof(EFI_FILE_INFO, FileName) == SIZE_OF_EFI_FILE_INFO);

struct EFI_FILE_SYSTEM_INFO {
  UINT64 Size;  // size of the whole record, label included
  BOOLEAN ReadOnly;
  // Aligned to 8, so 7 padding bytes follow ReadOnly and VolumeSize sits at 16.
  UINT64 VolumeSize;
  UINT64 FreeSpace;
  UINT32 BlockSize;
  CHAR16 VolumeLabel[1];  // NUL-terminated
};
// BlockSize ends at 36 and the label follows with no padding, while sizeof the struct rounds up to
// 40; size buffers from this constant plus the label's bytes.
constexpr UINTN SIZE_OF_EFI_FILE_SYSTEM_INFO = 36;  // offset of VolumeLabel
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, VolumeSize) == 16);
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, BlockSize) == 32);
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, VolumeLabel) == SIZE_OF_EFI_FILE_SYSTEM_INFO);

// No size field: the label's length is known only from the BufferSize given to or returned by
// GetInfo and SetInfo.
struct EFI_FILE_SYSTEM_VOLUME_LABEL {
  CHAR16 VolumeLabel[1];
};
