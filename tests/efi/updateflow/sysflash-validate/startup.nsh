# sysflash /u, a reset, then sysflash /q in QEMU + OVMF
# (tests/efi/updateflow/run.sh sysflash-validate). The machine restarts at
# the reset and runs this script again: the stand-ins load with the state
# the first boot left on the disk (the package partition's image, the
# firmware store's new version), and flow.nsh runs /q this time.
fs0:
load pylonstub.efi
load fmpstub.efi
shellnonest.efi flow.nsh
reset -s
