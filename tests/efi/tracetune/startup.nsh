# tracetune in QEMU + OVMF (tests/efi/ovmf-test.sh --image tracetune.efi
# --image debugstub.efi): no service yet (Not Found), the state (Invalid
# Parameter: showing it is no request), a level inside the CRITICAL band, a
# target enabled, an unknown one refused. The 2.2 shell answers "-?" itself
# for every command, so the tool's help never shows here.
fs0:
tracetune.efi -level 8
echo %lasterror%
load debugstub.efi
tracetune.efi
echo %lasterror%
tracetune.efi -level 0x80000001
tracetune.efi -enable serial
tracetune.efi -disable NoSuchTargetNameLongerThan16
echo %lasterror%
tracetune.efi
tracetune.efi -level 2048
tracetune.efi -frobnicate x
tracetune.efi -?
reset -s
