# formprobe over one adapter port and the system setup, with the simulated
# HII converter behind their forms: the list, the adapter's current values
# and its component document, the system setup's possible-values document;
# set mode with the enable set on the adapter (the rows it has no setting
# for are reported); the enable set on the system setup chosen by its list
# index, first refused by the converter's conversion (printed, nothing
# saved, its status returned), then written; the disable set by name,
# which sets both back; an option taken as identifier (nothing
# selected: Not Found).
fs0:
load markupcore.efi
load devlocator.efi
connect -r
formprobe.efi -?
formprobe.efi
formprobe.efi NIC.Embedded.1-1
formprobe.efi NIC.Embedded.1-1 -f
formprobe.efi BIOS.Setup.1 -pf
formprobe.efi NIC.Embedded.1-1 -s -e
echo %lasterror%
formprobe.efi 9 -s -e
echo %lasterror%
formprobe.efi 9 -s -e
formprobe.efi BIOS.Setup.1 -s
formprobe.efi -s
echo %lasterror%
formprobe.efi NIC.Embedded.1-1 -c
reset -s
