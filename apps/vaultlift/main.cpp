// vaultlift's entry point and flow.
#include "apps/vaultlift/vaultlift.h"
#include "lib/ctlaccess/bond.h"
#include "lib/ctlaccess/ipmi.h"
#include "lib/ctlaccess/provisioning.h"
#include "lib/ctlaccess/status.h"
#include "lib/ctlaccess/volume_map.h"
#include "support/efi_lib.h"
#include "support/print.h"
#include "support/string.h"
#include "support/toolkit/startup.h"
#include "support/toolkit/stdio.h"
#include "uefi/protocol/shell.h"
#include "uefi/protocol/shell_environment.h"

namespace vaultlift {

namespace {

// Set by vaultliftEntry before ToolkitMain runs main and cleared once it returns;
// PublishBondStatus hands gImage to ExecuteShellCommand, so it has to be set first.
constinit EFI_HANDLE gImage = nullptr;
constinit EFI_SYSTEM_TABLE* gSystemTable = nullptr;

constexpr UINTN kValueChars = 10;
// "set -v BOND_STATUS " is 19 characters; adding "FALSE" makes 24, plus the terminator, well
// inside 50.
constexpr UINTN kCommandChars = 50;
// Stall takes microseconds, so each pending round waits one second.
constexpr UINT32 kSecond = 1000000;

// The shell's value of Name (its own string), from the older environment or
// the UEFI Shell protocol; NULL when unknown.
const CHAR16* ShellVariable(const CHAR16* Name) {
  // GetEnv takes a non-const pointer; when both shells are present, the older environment answers.
  CHAR16* Key = const_cast<CHAR16*>(Name);
  if (gShellEnvironment != nullptr) return gShellEnvironment->GetEnv(Key);
  if (gUefiShell != nullptr) return gUefiShell->GetEnv(Key);
  return nullptr;
}

}  // namespace

UINT8 ReadValidationStatus() {
  const CHAR16* Value = ShellVariable(u"TOLVA_VALIDATION_STATUS");
  if (Value == nullptr) return TOLVA_VALIDATION_FAILED;
  // StrCmp is an exact, case-sensitive match, so "success" or "Success" falls through to FAILED.
  if (StrCmp(Value, u"SUCCESS") == 0) return TOLVA_VALIDATION_SUCCESS;
  if (StrCmp(Value, u"WARNINGS") == 0) return TOLVA_VALIDATION_WARNINGS;
  return TOLVA_VALIDATION_FAILED;
}

UINT8 WaitForBond(UINT8 Validation, UINT32 MaxRounds) {
  UINT8 State = BOND_STATE_PENDING;
  // Round starts at 1 and is checked after each issue, so MaxRounds 120 issues the bond at most
  // 120 times with 119 stalls; MaxRounds 0 still issues it once.
  for (UINT32 Round = 1;; ++Round) {
    BOOLEAN Sent = FALSE;
    IssueBond(Validation, &State, &Sent);
    // Any settled state, bonded or not, is returned unchanged.
    if (State != BOND_STATE_PENDING) return State;
    // Nothing went out (no transport, a failed check): no answer will come.
    if (!Sent) return BOND_STATE_NOT_BONDED;
    if (Round >= MaxRounds) {
      toolkit::printf("Bond state still pending after %u rounds \n", Round);
      return BOND_STATE_NOT_BONDED;
    }
    // Reached only after a sent, still-pending round, so the final round returns without waiting.
    gBS->Stall(kSecond);
  }
}

int PublishBondStatus(const CHAR16* Value) {
  CHAR16 Command[kCommandChars] = {};
  StrCpyS(Command, kCommandChars, u"set -v BOND_STATUS ");
  StrCatS(Command, kCommandChars, Value);
  if (EFI_ERROR(ExecuteShellCommand(gImage, Command, FALSE))) {
    toolkit::fprintf(toolkit::stderr, "error in setting BOND env variable \n");
    // main returns this value as its own result.
    return int(WRAPPER_ERROR);
  }
  return 0;
}

int main(int, CHAR16**) {
  CHAR16 Value[kValueChars] = {};
  // A failed IPMI start skips the bond, the journal and the provisioning error code, and publishes
  // FALSE alone.
  EFI_STATUS Status = InitializeIPMILib(gImage, gSystemTable);
  if (Status != EFI_SUCCESS) {
    toolkit::printf("\n InitializeIPMILib Error, Status: 0x%X", Low32(Status));
    StrCpyS(Value, kValueChars, u"FALSE");
    return PublishBondStatus(Value);
  }
  UINT8 State = WaitForBond(ReadValidationStatus(), kBondWaitRounds);
  if (State == BOND_STATE_BONDED) {
    toolkit::printf("TOLVA Upgrade Success \n");
    StrCpyS(Value, kValueChars, u"TRUE");
    // A journal failure is only reported; the published value stays TRUE.
    if (RecordEventInJrn(reinterpret_cast<const CHAR8*>("Pylon Sprig Upgrade - Success"), 2) != 0) {
      toolkit::fprintf(toolkit::stderr, "JRN \"TOLVA Upgrade - Success\" event update failed \n");
    }
  } else {
    toolkit::printf("TOLVA Upgrade Failed \n");
    StrCpyS(Value, kValueChars, u"FALSE");
    if (RecordEventInJrn(reinterpret_cast<const CHAR8*>("Pylon Sprig Upgrade - Failed"), 1) != 0) {
      toolkit::fprintf(toolkit::stderr, "JRN \"TOLVA Upgrade - Failed\" event update failed \n");
    }
    // Only the failure path forces the provisioning error code.
    ForceProvisioningErrorCode(ERR_TOLVA_UPGRADE_FAILED);
  }
  // The session ended inside the event; a timer left by a failed end stops here.
  CloseKeepAliveTimer();
  // Publishing comes last, so BOND_STATUS reflects the bond outcome even when the journal write
  // failed.
  return PublishBondStatus(Value);
}

}  // namespace vaultlift

extern "C" EFI_STATUS EFIAPI vaultliftEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  vaultlift::gImage = ImageHandle;
  vaultlift::gSystemTable = SystemTable;
  // Each run starts with no keep-alive event recorded before main can create one.
  gKeepAliveEvent = nullptr;
  EFI_STATUS Status = toolkit::ToolkitMain(ImageHandle, SystemTable, vaultlift::main);
  // No notify function may stay armed inside an image that has exited.
  CloseKeepAliveTimer();
  vaultlift::gImage = nullptr;
  vaultlift::gSystemTable = nullptr;
  return Status;
}
