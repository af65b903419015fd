# shellprobe in QEMU + OVMF (tests/efi/ovmf-test.sh --image shellprobe.efi ...).
fs0:
shellprobe.efi
echo %lasterror%
map
reset -s
