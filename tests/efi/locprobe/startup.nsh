fs0:
load -nc devlocator.efi
drivers
connect -r
drivers
locprobe.efi
locprobe.efi 1c.0
echo %lasterror%
unload -n B7
locprobe.efi
reset -s
