# formbridge's direct-HII mode in QEMU + OVMF with an emulated network card
# of vendor 0x8086 (tests/efi/ovmf-test.sh --nic e1000,...): tolvaprobe
# publishes TOLVA_ACCESS_TABLE, devlocator the location service, nicstub
# what the card's option-ROM driver would; nicprobe reads it back through
# OVMF's HII services, then again once formbridge has bound the card.
fs0:
load tolvaprobe.efi
load devlocator.efi
load nicstub.efi
connect -r
nicprobe.efi
load formbridge.efi
connect -r
dh -p EBE4C5A4-7CBB-423C-9555-F08996B54A77
nicprobe.efi
echo %lasterror%
reset -s
