# formbridge in QEMU + OVMF (tests/efi/ovmf-test.sh --image formbridge.efi ...):
# tolvaprobe publishes TOLVA_ACCESS_TABLE, devlocator the location service;
# formbridge loads (XR mode: no full-mode protocol in OVMF), is offered
# every handle and binds none (no adapter answers a network or Fibre
# Channel FQDD), and unloads cleanly.
fs0:
load tolvaprobe.efi
load devlocator.efi
connect -r
load formbridge.efi
connect -r
drivers
dh -p EBE4C5A4-7CBB-423C-9555-F08996B54A77
unload -n B9
drivers
reset -s
