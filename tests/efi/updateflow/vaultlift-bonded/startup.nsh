# vaultlift and bondprobe in QEMU + OVMF (tests/efi/updateflow/run.sh
# vaultlift-bonded): the controller stand-in holds each bond report pending
# for 2.5 s; flow.nsh runs in OVMF's shell started again with -nonest
# (shellnonest.efi), so the tools' "set -v BOND_STATUS" runs in the shell
# that runs flow.nsh and its echo sees the variable.
fs0:
load pylonstub.efi
shellnonest.efi flow.nsh
reset -s
