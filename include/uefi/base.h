// UEFI base types, status codes and GUIDs.
//
// Written from the published UEFI interface layouts. Every table built on these
// types is binary-identical on the host build and on the x86-64 firmware target:
// EFIAPI is the Microsoft x64 calling convention on both.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------
// Calling convention and parameter annotations

#define EFIAPI __attribute__((ms_abi))

#define IN
#define OUT
#define OPTIONAL
#define CONST const

// ---------------------------------------------------------------------------
// Base types

using UINT8 = uint8_t;
using UINT16 = uint16_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using INT8 = int8_t;
using INT16 = int16_t;
using INT32 = int32_t;
using INT64 = int64_t;
using UINTN = uint64_t;
using INTN = int64_t;
using CHAR8 = char;
using CHAR16 = char16_t;
using BOOLEAN = uint8_t;
using VOID = void;

static_assert(sizeof(UINTN) == 8 && sizeof(void*) == 8, "x86-64 only");
static_assert(sizeof(CHAR16) == 2, "UTF-16 code unit");

#ifndef TRUE
#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)
#endif

#ifndef NULL
#define NULL nullptr
#endif

using EFI_STATUS = UINTN;
using EFI_HANDLE = VOID*;
using EFI_EVENT = VOID*;
using EFI_TPL = UINTN;
using EFI_LBA = UINT64;
using EFI_PHYSICAL_ADDRESS = UINT64;
using EFI_VIRTUAL_ADDRESS = UINT64;

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

// Two GUIDs are equal when all sixteen bytes are.
constexpr bool operator==(const EFI_GUID& A, const EFI_GUID& B) {
  if (A.Data1 != B.Data1 || A.Data2 != B.Data2 || A.Data3 != B.Data3) return false;
  for (int I = 0; I < 8; ++I) {
    if (A.Data4[I] != B.Data4[I]) return false;
  }
  return true;
}
constexpr bool operator!=(const EFI_GUID& A, const EFI_GUID& B) {
  return !(A == B);
}

// ---------------------------------------------------------------------------
// Status codes

constexpr UINTN kMaxBit = 0x8000000000000000ULL;
constexpr EFI_STATUS EncodeError(UINTN Code) {
  return kMaxBit | Code;
}
constexpr EFI_STATUS EncodeWarning(UINTN Code) {
  return Code;
}

#define EFIERR(a) (kMaxBit | (a))
#define EFI_ERROR(a) (((INTN)(EFI_STATUS)(a)) < 0)

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = EncodeError(1);
constexpr EFI_STATUS EFI_INVALID_PARAMETER = EncodeError(2);
constexpr EFI_STATUS EFI_UNSUPPORTED = EncodeError(3);
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EncodeError(4);
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EncodeError(5);
constexpr EFI_STATUS EFI_NOT_READY = EncodeError(6);
constexpr EFI_STATUS EFI_DEVICE_ERROR = EncodeError(7);
constexpr EFI_STATUS EFI_WRITE_PROTECTED = EncodeError(8);
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EncodeError(9);
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = EncodeError(10);
constexpr EFI_STATUS EFI_VOLUME_FULL = EncodeError(11);
constexpr EFI_STATUS EFI_NO_MEDIA = EncodeError(12);
constexpr EFI_STATUS EFI_MEDIA_CHANGED = EncodeError(13);
constexpr EFI_STATUS EFI_NOT_FOUND = EncodeError(14);
constexpr EFI_STATUS EFI_ACCESS_DENIED = EncodeError(15);
constexpr EFI_STATUS EFI_NO_RESPONSE = EncodeError(16);
constexpr EFI_STATUS EFI_NO_MAPPING = EncodeError(17);
constexpr EFI_STATUS EFI_TIMEOUT = EncodeError(18);
constexpr EFI_STATUS EFI_NOT_STARTED = EncodeError(19);
constexpr EFI_STATUS EFI_ALREADY_STARTED = EncodeError(20);
constexpr EFI_STATUS EFI_ABORTED = EncodeError(21);
constexpr EFI_STATUS EFI_ICMP_ERROR = EncodeError(22);
constexpr EFI_STATUS EFI_TFTP_ERROR = EncodeError(23);
constexpr EFI_STATUS EFI_PROTOCOL_ERROR = EncodeError(24);
constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = EncodeError(25);
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = EncodeError(26);
constexpr EFI_STATUS EFI_CRC_ERROR = EncodeError(27);
constexpr EFI_STATUS EFI_END_OF_MEDIA = EncodeError(28);
constexpr EFI_STATUS EFI_END_OF_FILE = EncodeError(31);
constexpr EFI_STATUS EFI_INVALID_LANGUAGE = EncodeError(32);
constexpr EFI_STATUS EFI_COMPROMISED_DATA = EncodeError(33);
constexpr EFI_STATUS EFI_IP_ADDRESS_CONFLICT = EncodeError(34);
constexpr EFI_STATUS EFI_HTTP_ERROR = EncodeError(35);

constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = EncodeWarning(1);
constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = EncodeWarning(2);
constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE = EncodeWarning(3);
constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = EncodeWarning(4);
constexpr EFI_STATUS EFI_WARN_STALE_DATA = EncodeWarning(5);
constexpr EFI_STATUS EFI_WARN_FILE_SYSTEM = EncodeWarning(6);
constexpr EFI_STATUS EFI_WARN_RESET_REQUIRED = EncodeWarning(7);

// ---------------------------------------------------------------------------
// Task priority levels

constexpr EFI_TPL TPL_APPLICATION = 4;
constexpr EFI_TPL TPL_CALLBACK = 8;
constexpr EFI_TPL TPL_NOTIFY = 16;
constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

// ---------------------------------------------------------------------------
// Small helpers every component uses

// The containing record of a member, as firmware drivers recover their
// private record from the protocol table they installed.
#define RECORD_FROM(Pointer, Type, Field) \
  reinterpret_cast<Type*>(reinterpret_cast<UINT8*>(Pointer) - offsetof(Type, Field))

// Four-character signatures of private records.
constexpr UINT32 Signature32(char A, char B, char C, char D) {
  return UINT32(UINT8(A)) | (UINT32(UINT8(B)) << 8) | (UINT32(UINT8(C)) << 16) |
         (UINT32(UINT8(D)) << 24);
}
