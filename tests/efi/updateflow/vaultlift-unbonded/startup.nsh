# vaultlift and bondprobe in QEMU + OVMF (tests/efi/updateflow/run.sh
# vaultlift-unbonded): flow.nsh runs in OVMF's shell started again with
# -nonest (shellnonest.efi), so the tools' "set -v BOND_STATUS" runs in the
# shell that runs flow.nsh.
fs0:
load pylonstub.efi
shellnonest.efi flow.nsh
reset -s
