// NORV_DEBUG_PROTOCOL: the platform's logging service.
//
// One instance system-wide. Its members take no This pointer: the service
// keeps its state itself. Callers locate it by GUID when they want to trace
// and stay silent when it is absent.
//
// The current level is a threshold: Log passes a message on to the enabled
// targets when the message's level is at or above it (an equal level is
// logged), so NORV_LOG_ALWAYS always passes and a threshold of
// NORV_LOG_THEYVE_GONE_TO_PLAID lets everything through.
#pragma once

#include "uefi/guid_of.h"
#include "uefi/tables.h"

inline constexpr EFI_GUID gNorvDebugProtocolGuid = {
    0xF50F3C1A, 0xE995, 0x4D59, {0x86, 0x34, 0xD5, 0x7C, 0x5A, 0xC6, 0xD6, 0xAF}};

// Levels, from the most verbose up.
constexpr UINT32 NORV_LOG_THEYVE_GONE_TO_PLAID = 0x0;
constexpr UINT32 NORV_LOG_LUDICROUSLY_VERBOSE = 0x8;
constexpr UINT32 NORV_LOG_RIDICULOUSLY_VERBOSE = 0x80;
constexpr UINT32 NORV_LOG_IOCTLS = 0x800;
constexpr UINT32 NORV_LOG_TRACE = 0x800000;
constexpr UINT32 NORV_LOG_WARNING = 0x8000000;
constexpr UINT32 NORV_LOG_CRITICAL = 0x80000000;
constexpr UINT32 NORV_LOG_ALWAYS = 0xFFFFFFFF;

// Target types.
constexpr UINT32 NORV_DEBUG_TARGET_CONSOLE = 1;
constexpr UINT32 NORV_DEBUG_TARGET_SERIAL = 2;
constexpr UINT32 NORV_DEBUG_TARGET_FILE = 3;
constexpr UINT32 NORV_DEBUG_TARGET_IPMI = 4;
constexpr UINT32 NORV_DEBUG_TARGET_NETWORK = 5;

constexpr UINTN NORV_DEBUG_TARGET_NAME_SIZE = 16;
constexpr UINTN NORV_DEBUG_TARGET_ARGS_SIZE = 255;

// One output of the service ("Console", "Serial", ...). Name and Args are
// NUL-terminated when shorter than their arrays.
struct DEBUG_TARGET {
  UINT32 Type;
  CHAR8 Name[NORV_DEBUG_TARGET_NAME_SIZE];
  BOOLEAN Enabled;
  CHAR8 Args[NORV_DEBUG_TARGET_ARGS_SIZE];
};
static_assert(offsetof(DEBUG_TARGET, Name) == 4);
static_assert(offsetof(DEBUG_TARGET, Enabled) == 20);
static_assert(offsetof(DEBUG_TARGET, Args) == 21);
static_assert(sizeof(DEBUG_TARGET) == 276);

// The current threshold.
using NORV_DEBUG_GET_LOG_LEVEL = UINT32(EFIAPI*)(VOID);
// Sets the threshold.
using NORV_DEBUG_SET_LOG_LEVEL = EFI_STATUS(EFIAPI*)(UINT32 Level);
// The service's own array of targets; callers read it and never free it.
// EFI_INVALID_PARAMETER: Count or Targets NULL.
using NORV_DEBUG_GET_TARGETS = EFI_STATUS(EFIAPI*)(UINTN* Count, DEBUG_TARGET** Targets);
// Enables or disables the target named Target->Name (Type is not looked at);
// non-empty Args replace the target's. EFI_INVALID_PARAMETER: Target NULL;
// EFI_NOT_FOUND: no target has that name.
using NORV_DEBUG_SET_TARGET = EFI_STATUS(EFIAPI*)(const DEBUG_TARGET* Target);
// Formats Format (firmware print syntax: %a %s %c %d %i %u %x %X %p %g %r,
// with flags, width, precision and 'l') and hands the text, with Module, to
// the enabled targets when Level passes the threshold.
using NORV_DEBUG_LOG = EFI_STATUS(EFIAPI*)(UINT32 Level, const CHAR8* Module, const CHAR16* Format,
                                           ...);

struct NORV_DEBUG_PROTOCOL {
  UINT32 Version;
  NORV_DEBUG_GET_LOG_LEVEL GetLogLevel;
  NORV_DEBUG_SET_LOG_LEVEL SetLogLevel;
  NORV_DEBUG_GET_TARGETS GetTargets;
  NORV_DEBUG_SET_TARGET SetTarget;
  NORV_DEBUG_LOG Log;
};
static_assert(offsetof(NORV_DEBUG_PROTOCOL, GetLogLevel) == 8);
static_assert(offsetof(NORV_DEBUG_PROTOCOL, SetLogLevel) == 16);
static_assert(offsetof(NORV_DEBUG_PROTOCOL, GetTargets) == 24);
static_assert(offsetof(NORV_DEBUG_PROTOCOL, SetTarget) == 32);
static_assert(offsetof(NORV_DEBUG_PROTOCOL, Log) == 40);
static_assert(sizeof(NORV_DEBUG_PROTOCOL) == 48);

EFI_DECLARE_GUID_OF(NORV_DEBUG_PROTOCOL, gNorvDebugProtocolGuid);
