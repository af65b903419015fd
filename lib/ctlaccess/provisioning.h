// Shared state of the controller access library, kept in two UEFI variables
// so that the tools run one after another in a boot (and the scripts around
// them) see the same values:
//
//   PROVISIONING_ENV_VAR (non-volatile): provisioning defaults and the
//     handle of the open managed-storage session.
//   PROVISIONING_ENV_VOLATILE_VAR (volatile, gone at reset): the busy
//     counter that keeps the session keep-alive off the transport while a
//     command is in flight, the keep-alive timer's event, and the error code
//     that tells the update framework why a tool failed.
//
// Every routine prints its failures at once, on standard output or standard
// error as each comment says. Statuses print as the hexadecimal digits of
// their low 32 bits ("E" for EFI_NOT_FOUND).
#pragma once

#include "uefi/uefi.h"

// ---------------------------------------------------------------------------
// The variables

inline constexpr EFI_GUID gProvisioningEnvVarGuid = {
    0x4C4AC96B, 0xDD0A, 0x447E, {0x81, 0x18, 0x10, 0x59, 0x00, 0xDA, 0x86, 0x29}};
inline constexpr EFI_GUID gProvisioningEnvVolatileVarGuid = {
    0x7AEEC9D6, 0x45E8, 0x4CDB, {0x8E, 0xF1, 0x30, 0x99, 0xA6, 0x00, 0x23, 0x71}};
inline constexpr const CHAR16* kProvisioningEnvVarName = u"PROVISIONING_ENV_VAR";
inline constexpr const CHAR16* kProvisioningEnvVolatileVarName = u"PROVISIONING_ENV_VOLATILE_VAR";
// Non-volatile, boot-service access.
inline constexpr UINT32 kProvisioningEnvVarAttributes = 3;
// Boot-service access only: lives until the next reset.
inline constexpr UINT32 kProvisioningEnvVolatileVarAttributes = 2;

// The data of PROVISIONING_ENV_VAR. Only the defaults and the session handle
// are written by the library; only the session handle is read.
struct PROVISIONING_ENV_RECORD {
  UINT32 Reserved0;
  UINT32 Reserved1;
  UINT8 Reserved2;
  CHAR8 ProvisioningFile[128];  // NUL-terminated and NUL-padded
  UINT8 Reserved3;
  UINT8 TolvaHandle[2];     // reply bytes 0 and 1 of the session begin
  CHAR8 UpdateServer[128];  // NUL-padded
  CHAR8 Extra[128];         // NUL-padded, carried for the environment
};
static_assert(sizeof(PROVISIONING_ENV_RECORD) == 396);
static_assert(offsetof(PROVISIONING_ENV_RECORD, ProvisioningFile) == 9);
static_assert(offsetof(PROVISIONING_ENV_RECORD, Reserved3) == 137);
static_assert(offsetof(PROVISIONING_ENV_RECORD, TolvaHandle) == 138);
static_assert(offsetof(PROVISIONING_ENV_RECORD, UpdateServer) == 140);
static_assert(offsetof(PROVISIONING_ENV_RECORD, Extra) == 268);

// The data of PROVISIONING_ENV_VOLATILE_VAR, all zero when created.
struct PROVISIONING_ENV_VOLATILE_RECORD {
  UINT8 Reserved0;
  UINT8 BusyCounter;  // controller commands in flight
  UINT8 Reserved1[6];
  UINT64 KeepAliveEvent;  // the session keep-alive timer's EFI_EVENT; 0: none
  UINT32 ErrorCode;       // 0: no error recorded
  UINT8 Reserved2[20];
};
static_assert(sizeof(PROVISIONING_ENV_VOLATILE_RECORD) == 40);
static_assert(offsetof(PROVISIONING_ENV_VOLATILE_RECORD, BusyCounter) == 1);
static_assert(offsetof(PROVISIONING_ENV_VOLATILE_RECORD, KeepAliveEvent) == 8);
static_assert(offsetof(PROVISIONING_ENV_VOLATILE_RECORD, ErrorCode) == 16);

// The provisioning file name of the default record.
inline constexpr const CHAR8* kDefaultProvisioningFile = "talonprov.ssib";

// ---------------------------------------------------------------------------
// Error codes at offset 16 of the volatile record. The first code stored in a
// boot stays, except that ForceProvisioningErrorCode replaces it.

inline constexpr UINT32 ERR_TOLVA_MOUNT = 3056;         // a partition could not be mounted
inline constexpr UINT32 ERR_JRN_RECORD_UPDATE = 3057;   // the journal record update failed
inline constexpr UINT32 ERR_FMP_ACCESS = 3058;          // no firmware-management protocol
inline constexpr UINT32 ERR_TOLVA_UNMOUNT = 3073;       // a partition could not be unmounted
inline constexpr UINT32 ERR_TOLVA_UPGRADE_FAILED = 50;  // the storage upgrade was not confirmed

// ---------------------------------------------------------------------------
// PROVISIONING_ENV_VAR

// Fills Buffer with the variable (zero-filled first, so a shorter variable
// leaves zeros behind it) and answers Buffer; NULL when GetVariable fails
// (absent, or larger than the record), after printing
// "\nGetting PROVISIONING_ENV_VAR failed %X" on standard error.
PROVISIONING_ENV_RECORD* GetProvisioningEnvVar(PROVISIONING_ENV_RECORD* Buffer);
// Writes the record with attributes 3; a failure prints
// "\nSetting PROVISIONING_ENV_VAR failed %X" on standard error.
EFI_STATUS SetProvisioningEnvVar(const PROVISIONING_ENV_RECORD* Buffer);
// EFI_SUCCESS when the variable can be read (left as it is); otherwise writes
// the default record and answers that status (a failure also prints
// "\nSetting PROVISIONING_ENV_VAR failed %X \n" on standard output).
EFI_STATUS InitProvisioningEnvVar();
// Copies the session handle (bytes 138 and 139, in that order) into
// Handle[0..1]. EFI_NOT_FOUND when the variable cannot be read.
EFI_STATUS GetTolvaHandle(UINT8* Handle);

// ---------------------------------------------------------------------------
// PROVISIONING_ENV_VOLATILE_VAR. Every change reads the whole record, changes
// its field and writes the record back with the size the read returned.

// EFI_SUCCESS when the variable can be read (left as it is); otherwise prints
// "\nGetting PROVISIONING_ENV_VOLATILE_VAR failed %X\n" on standard output,
// writes 40 zero bytes and answers that status (a failure prints
// "\nSetting PROVISIONING_ENV_VOLATILE_VAR failed %X" on standard output).
EFI_STATUS InitProvisioningEnvVolatileVar();
// The stored error code. A read failure prints "\nGetting
// PROVISIONING_ENV_VOLATILE_VAR failed %X" on standard error, leaves *Code as
// it is and answers the status.
EFI_STATUS GetProvisioningErrorCode(UINT32* Code);
// Stores Code unless Overwrite is FALSE and a code is stored already (then
// EFI_SUCCESS without writing). Failures print "\nGetting
// PROVISIONING_ENV_VOLATILE_VAR failed %X" or "\nSetting
// PROVISIONING_ENV_VOLATILE_VAR failed %X" on standard error.
EFI_STATUS SetProvisioningErrorCode(UINT32 Code, BOOLEAN Overwrite);
// SetProvisioningErrorCode(Code, TRUE).
EFI_STATUS ForceProvisioningErrorCode(UINT32 Code);

// The whole record, for the changes the session makes: Read zero-fills
// *Record first and answers GetVariable's status, with the size it answered
// in *Size; Write writes Size bytes back. Neither prints.
EFI_STATUS ReadProvisioningEnvVolatileVar(PROVISIONING_ENV_VOLATILE_RECORD* Record, UINTN* Size);
EFI_STATUS WriteProvisioningEnvVolatileVar(const PROVISIONING_ENV_VOLATILE_RECORD* Record,
                                           UINTN Size);

// Busy counter. SetBusy adds one (staying at 255 when it is there already);
// ReleaseBusy subtracts one when it is not 0; both write the record back
// either way. CheckBusy stores the counter in *Counter (when not NULL).
// Failures print "Getting PROVISIONING_ENV_VOLATILE_VAR failed %X\n" or
// "Setting PROVISIONING_ENV_VOLATILE_VAR failed %X\n" on standard output and
// answer the variable call's status.
EFI_STATUS SetBusy();
EFI_STATUS ReleaseBusy();
EFI_STATUS CheckBusy(UINT8* Counter /* optional */);
