# loaderprobe in QEMU + OVMF (tests/efi/ovmf-test.sh --image loaderprobe.efi ...).
fs0:
loaderprobe.efi input.xml
loaderprobe.efi missing.xml
echo %lasterror%
reset -s
