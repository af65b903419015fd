// NORV_CALLING_INTERFACE_PROTOCOL: the platform firmware's calling interface,
// an outside service that runs one command per call. The caller fills a
// command buffer (command, function and four argument words); the service
// runs the command and writes four result words back into the same buffer.
// The buffer stays the caller's; the service keeps no reference to it.
//
// Command 11, function 3 writes the system's service tag: the first seven
// tag characters packed into cbARG1 (characters 0 to 3, character 0 in the
// low byte) and cbARG2 (characters 4 to 6, high byte 0).
#pragma once

#include "uefi/guid_of.h"
#include "uefi/tables.h"

inline constexpr EFI_GUID gNorvCallingInterfaceProtocolGuid = {
    0xC915D6C2, 0x6841, 0x43B6, {0x8F, 0x9B, 0x50, 0x15, 0xC1, 0x82, 0x9C, 0x6F}};

// The command that writes the service tag.
constexpr UINT16 NORV_CI_COMMAND_SERVICE_TAG = 11;
constexpr UINT16 NORV_CI_FUNCTION_SET_SERVICE_TAG = 3;
// Characters of the service tag that are sent.
constexpr UINTN NORV_CI_SERVICE_TAG_LENGTH = 7;

// cbRES1, read as a signed 32-bit value: 0 the request succeeded; -1, -2 and
// -3 the request failed; any other value is neither.
constexpr INT32 CALLING_INTERFACE_REQUEST_SUCCESS = 0;
constexpr INT32 CALLING_INTERFACE_REQUEST_ERROR_1 = -1;
constexpr INT32 CALLING_INTERFACE_REQUEST_ERROR_2 = -2;
constexpr INT32 CALLING_INTERFACE_REQUEST_ERROR_3 = -3;

constexpr bool CallingInterfaceRequestError(INT32 Result) {
  return Result == CALLING_INTERFACE_REQUEST_ERROR_1 ||
         Result == CALLING_INTERFACE_REQUEST_ERROR_2 || Result == CALLING_INTERFACE_REQUEST_ERROR_3;
}

// The command buffer: 36 bytes, little-endian, zero-filled before use.
struct NORV_CALLING_INTERFACE_BUFFER {
  UINT16 cbCommand;
  UINT16 cbFunction;
  UINT32 cbARG1;
  UINT32 cbARG2;
  UINT32 cbARG3;
  UINT32 cbARG4;
  UINT32 cbRES1;  // result code (CALLING_INTERFACE_REQUEST_*)
  UINT32 cbRES2;
  UINT32 cbRES3;
  UINT32 cbRES4;
};
static_assert(offsetof(NORV_CALLING_INTERFACE_BUFFER, cbFunction) == 2);
static_assert(offsetof(NORV_CALLING_INTERFACE_BUFFER, cbARG1) == 4);
static_assert(offsetof(NORV_CALLING_INTERFACE_BUFFER, cbARG2) == 8);
static_assert(offsetof(NORV_CALLING_INTERFACE_BUFFER, cbARG3) == 12);
static_assert(offsetof(NORV_CALLING_INTERFACE_BUFFER, cbARG4) == 16);
static_assert(offsetof(NORV_CALLING_INTERFACE_BUFFER, cbRES1) == 20);
static_assert(offsetof(NORV_CALLING_INTERFACE_BUFFER, cbRES2) == 24);
static_assert(offsetof(NORV_CALLING_INTERFACE_BUFFER, cbRES3) == 28);
static_assert(offsetof(NORV_CALLING_INTERFACE_BUFFER, cbRES4) == 32);
static_assert(sizeof(NORV_CALLING_INTERFACE_BUFFER) == 36);

struct NORV_CALLING_INTERFACE_PROTOCOL;

// Runs the command in *cmdBuffer and writes its results there. An error
// status: the command did not run (the result words are not meaningful).
using NORV_CALLING_INTERFACE_EXECUTE_COMMAND = EFI_STATUS(EFIAPI*)(
    NORV_CALLING_INTERFACE_PROTOCOL* This, NORV_CALLING_INTERFACE_BUFFER* cmdBuffer);

struct NORV_CALLING_INTERFACE_PROTOCOL {
  NORV_CALLING_INTERFACE_EXECUTE_COMMAND ExecuteCommand;
};
static_assert(offsetof(NORV_CALLING_INTERFACE_PROTOCOL, ExecuteCommand) == 0);

EFI_DECLARE_GUID_OF(NORV_CALLING_INTERFACE_PROTOCOL, gNorvCallingInterfaceProtocolGuid);
