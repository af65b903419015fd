# toolkitprobe in QEMU + OVMF (tests/efi/ovmf-test.sh --image toolkitprobe.efi ...).
fs0:
toolkitprobe.efi sample.xml "two words"
echo %lasterror%
reset -s
