# loaderprobe in QEMU + OVMF (tests/efi/loaderprobe/ovmf-test.sh).
fs0:
loaderprobe.efi input.xml
loaderprobe.efi missing.xml
echo %lasterror%
reset -s
