# toolkitprobe in QEMU + OVMF (tests/efi/toolkitprobe/ovmf-test.sh).
fs0:
toolkitprobe.efi sample.xml "two words"
echo %lasterror%
reset -s
