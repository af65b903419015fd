fs0:
load markupcore.efi
connect -r
chassisprobe.efi
echo %lasterror%
reset -s
