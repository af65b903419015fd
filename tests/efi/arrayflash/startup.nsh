# arrayflash in QEMU + OVMF (tests/efi/ovmf-test.sh --image arrayflash.efi ...):
# the command line on a real UEFI Shell 2.x. OVMF has no management
# controller and no RAID controller, so only the tool's own checks run.
fs0:
arrayflash.efi /q puinput.xml
echo %lasterror%
arrayflash.efi /u puinput.xml /u
echo %lasterror%
arrayflash.efi /u none.xml /s
echo %lasterror%
reset -s
