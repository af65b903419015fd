# sysflash /u twice with SetImage refused and "previous" a file, in QEMU +
# OVMF (tests/efi/updateflow/run.sh sysflash-rollback-file).
# The stand-ins first: the controller (with its message box) and the
# firmware stores; then the flow runs in OVMF's shell started again with
# -nonest (shellnonest.efi), so the tools' command lines run in the shell
# the tools run in and the map names they set stay.
fs0:
load pylonstub.efi
load fmpstub.efi
shellnonest.efi flow.nsh
reset -s
