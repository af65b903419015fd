# formprobe in QEMU + OVMF (tests/efi/ovmf-test.sh --image formprobe.efi
# --image devlocator.efi): OVMF has neither the device location service nor
# the HII converter. Without devlocator the first lookup fails, with it the
# second; each is printed and its status returned. The 2.2 shell answers
# "-?" itself.
fs0:
formprobe.efi
echo %lasterror%
load devlocator.efi
formprobe.efi
echo %lasterror%
formprobe.efi 0 -s -e
echo %lasterror%
formprobe.efi -?
reset -s
