fs0:
load markupcore.efi
connect -r
drivers
reset -s
