// vaultlift: reports the outcome of a managed-storage upgrade to the
// controller (the bond command), records it in the journal, and publishes it
// in the shell variable BOND_STATUS (docs/bond.md).
#pragma once

#include "uefi/uefi.h"

// How many one-second rounds the bond wait asks the controller while it
// answers "pending" before the upgrade counts as not bonded (a setting of the
// deployment).
#ifndef VAULTLIFT_BOND_WAIT_ROUNDS
#define VAULTLIFT_BOND_WAIT_ROUNDS 120
#endif

namespace vaultlift {

inline constexpr UINT32 kBondWaitRounds = VAULTLIFT_BOND_WAIT_ROUNDS;

// The validation status from the shell variable TOLVA_VALIDATION_STATUS:
// "SUCCESS" 0, "WARNINGS" 1, anything else (absent too) 2.
UINT8 ReadValidationStatus();
// Issues the bond with Validation until the controller answers a state other
// than "pending", at most MaxRounds rounds a second apart. A round that sent
// nothing, or a wait that ran out, counts as not bonded (1). Returns the
// final state.
UINT8 WaitForBond(UINT8 Validation, UINT32 MaxRounds);
// Runs "set -v BOND_STATUS <Value>"; 0, or WRAPPER_ERROR after the message.
int PublishBondStatus(const CHAR16* Value);

int main(int Argc, CHAR16** Argv);

}  // namespace vaultlift

extern "C" EFI_STATUS EFIAPI vaultliftEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
