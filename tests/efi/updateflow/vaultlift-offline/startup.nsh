# vaultlift and bondprobe in QEMU + OVMF without a controller
# (tests/efi/updateflow/run.sh vaultlift-offline): no stand-in is loaded,
# so there is no IPMI transport. flow.nsh runs in OVMF's shell started
# again with -nonest (shellnonest.efi), so the tools' "set -v BOND_STATUS"
# runs in the shell that runs flow.nsh.
fs0:
shellnonest.efi flow.nsh
reset -s
