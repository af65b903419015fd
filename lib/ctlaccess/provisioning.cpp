#include "lib/ctlaccess/provisioning.h"

#include "lib/ctlaccess/status.h"
#include "support/efi_lib.h"
#include "support/memory.h"
#include "support/print.h"
#include "support/string.h"
#include "support/toolkit/stdio.h"

// The default update-server host name: a setting of the deployment, which the
// library only writes as a default (never reads). Empty unless the build
// defines it.
#ifndef CTLACCESS_UPDATE_SERVER_HOST
#define CTLACCESS_UPDATE_SERVER_HOST ""
#endif

namespace {

// Reads the volatile record into *Record (zero-filled first, so a short
// variable leaves zeros behind it); *Size receives the size GetVariable
// answered, the size every write-back uses.
EFI_STATUS ReadVolatileRecord(PROVISIONING_ENV_VOLATILE_RECORD* Record, UINTN* Size) {
  ZeroMem(Record, sizeof(*Record));
  *Size = sizeof(*Record);
  return gRT->GetVariable(kProvisioningEnvVolatileVarName, &gProvisioningEnvVolatileVarGuid,
                          nullptr, Size, Record);
}

EFI_STATUS WriteVolatileRecord(const PROVISIONING_ENV_VOLATILE_RECORD* Record, UINTN Size) {
  return gRT->SetVariable(kProvisioningEnvVolatileVarName, &gProvisioningEnvVolatileVarGuid,
                          kProvisioningEnvVolatileVarAttributes, Size, Record);
}

// Which way a busy-counter change goes.
enum class BusyStep { Raise, Lower };

// The read-modify-write of the busy counter.
EFI_STATUS StepBusy(BusyStep Step) {
  PROVISIONING_ENV_VOLATILE_RECORD Record;
  UINTN Size;
  EFI_STATUS Status = ReadVolatileRecord(&Record, &Size);
  if (EFI_ERROR(Status)) {
    toolkit::printf("Getting PROVISIONING_ENV_VOLATILE_VAR failed %X\n", Low32(Status));
    return Status;
  }
  if (Step == BusyStep::Raise) {
    // Saturates: a counter that wrapped to 0 would let the keep-alive send
    // in the middle of a command.
    if (Record.BusyCounter != 0xFF) ++Record.BusyCounter;
  } else if (Record.BusyCounter != 0) {
    --Record.BusyCounter;
  }
  Status = WriteVolatileRecord(&Record, Size);
  if (EFI_ERROR(Status)) {
    toolkit::printf("Setting PROVISIONING_ENV_VOLATILE_VAR failed %X\n", Low32(Status));
  }
  return Status;
}

}  // namespace

// ---------------------------------------------------------------------------
// PROVISIONING_ENV_VAR

PROVISIONING_ENV_RECORD* GetProvisioningEnvVar(PROVISIONING_ENV_RECORD* Buffer) {
  ZeroMem(Buffer, sizeof(*Buffer));
  UINTN Size = sizeof(*Buffer);
  EFI_STATUS Status =
      gRT->GetVariable(kProvisioningEnvVarName, &gProvisioningEnvVarGuid, nullptr, &Size, Buffer);
  if (EFI_ERROR(Status)) {
    toolkit::fprintf(toolkit::stderr, "\nGetting PROVISIONING_ENV_VAR failed %X", Low32(Status));
    return nullptr;
  }
  return Buffer;
}

EFI_STATUS SetProvisioningEnvVar(const PROVISIONING_ENV_RECORD* Buffer) {
  EFI_STATUS Status = gRT->SetVariable(kProvisioningEnvVarName, &gProvisioningEnvVarGuid,
                                       kProvisioningEnvVarAttributes, sizeof(*Buffer), Buffer);
  if (EFI_ERROR(Status)) {
    toolkit::fprintf(toolkit::stderr, "\nSetting PROVISIONING_ENV_VAR failed %X", Low32(Status));
  }
  return Status;
}

EFI_STATUS InitProvisioningEnvVar() {
  PROVISIONING_ENV_RECORD Record;
  if (GetProvisioningEnvVar(&Record) != nullptr) return EFI_SUCCESS;

  // Absent, or not a record we can read: start again from the defaults.
  ZeroMem(&Record, sizeof(Record));
  AsciiStrCpyS(Record.ProvisioningFile, sizeof(Record.ProvisioningFile), kDefaultProvisioningFile);
  AsciiStrCpyS(Record.UpdateServer, sizeof(Record.UpdateServer), CTLACCESS_UPDATE_SERVER_HOST);
  EFI_STATUS Status = SetProvisioningEnvVar(&Record);
  if (Failed(Status)) {
    toolkit::printf("\nSetting PROVISIONING_ENV_VAR failed %X \n", Low32(Status));
  }
  return Status;
}

EFI_STATUS GetTolvaHandle(UINT8* Handle) {
  PROVISIONING_ENV_RECORD Record;
  if (GetProvisioningEnvVar(&Record) == nullptr) return EFI_NOT_FOUND;
  Handle[0] = Record.TolvaHandle[0];
  Handle[1] = Record.TolvaHandle[1];
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// PROVISIONING_ENV_VOLATILE_VAR

EFI_STATUS InitProvisioningEnvVolatileVar() {
  PROVISIONING_ENV_VOLATILE_RECORD Record;
  UINTN Size;
  EFI_STATUS Status = ReadVolatileRecord(&Record, &Size);
  if (!EFI_ERROR(Status)) return EFI_SUCCESS;

  // The first tool of a boot gets here (EFI_NOT_FOUND).
  toolkit::printf("\nGetting PROVISIONING_ENV_VOLATILE_VAR failed %X\n", Low32(Status));
  ZeroMem(&Record, sizeof(Record));
  Status = WriteVolatileRecord(&Record, sizeof(Record));
  if (EFI_ERROR(Status)) {
    toolkit::printf("\nSetting PROVISIONING_ENV_VOLATILE_VAR failed %X", Low32(Status));
  }
  return Status;
}

EFI_STATUS GetProvisioningErrorCode(UINT32* Code) {
  PROVISIONING_ENV_VOLATILE_RECORD Record;
  UINTN Size;
  EFI_STATUS Status = ReadVolatileRecord(&Record, &Size);
  if (EFI_ERROR(Status)) {
    toolkit::fprintf(toolkit::stderr, "\nGetting PROVISIONING_ENV_VOLATILE_VAR failed %X",
                     Low32(Status));
    return Status;
  }
  *Code = Record.ErrorCode;
  return EFI_SUCCESS;
}

EFI_STATUS SetProvisioningErrorCode(UINT32 Code, BOOLEAN Overwrite) {
  PROVISIONING_ENV_VOLATILE_RECORD Record;
  UINTN Size;
  EFI_STATUS Status = ReadVolatileRecord(&Record, &Size);
  if (EFI_ERROR(Status)) {
    toolkit::fprintf(toolkit::stderr, "\nGetting PROVISIONING_ENV_VOLATILE_VAR failed %X",
                     Low32(Status));
    return Status;
  }
  // The first failure of a boot is the one the framework reads.
  if (!Overwrite && Record.ErrorCode != 0) return EFI_SUCCESS;
  Record.ErrorCode = Code;
  Status = WriteVolatileRecord(&Record, Size);
  if (EFI_ERROR(Status)) {
    toolkit::fprintf(toolkit::stderr, "\nSetting PROVISIONING_ENV_VOLATILE_VAR failed %X",
                     Low32(Status));
  }
  return Status;
}

EFI_STATUS ForceProvisioningErrorCode(UINT32 Code) {
  return SetProvisioningErrorCode(Code, TRUE);
}

EFI_STATUS ReadProvisioningEnvVolatileVar(PROVISIONING_ENV_VOLATILE_RECORD* Record, UINTN* Size) {
  return ReadVolatileRecord(Record, Size);
}

EFI_STATUS WriteProvisioningEnvVolatileVar(const PROVISIONING_ENV_VOLATILE_RECORD* Record,
                                           UINTN Size) {
  return WriteVolatileRecord(Record, Size);
}

EFI_STATUS SetBusy() {
  return StepBusy(BusyStep::Raise);
}

EFI_STATUS ReleaseBusy() {
  return StepBusy(BusyStep::Lower);
}

EFI_STATUS CheckBusy(UINT8* Counter) {
  PROVISIONING_ENV_VOLATILE_RECORD Record;
  UINTN Size;
  EFI_STATUS Status = ReadVolatileRecord(&Record, &Size);
  if (EFI_ERROR(Status)) {
    toolkit::printf("Getting PROVISIONING_ENV_VOLATILE_VAR failed %X\n", Low32(Status));
    return Status;
  }
  if (Counter != nullptr) *Counter = Record.BusyCounter;
  return EFI_SUCCESS;
}
