fs0:
load markupcore.efi
connect -r
raidprobe.efi
echo %lasterror%
reset -s
